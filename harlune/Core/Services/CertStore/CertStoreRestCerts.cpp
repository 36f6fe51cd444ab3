// The certificate endpoints of "/certapi": description, creation, import,
// export, move, delete and trust chain of one certificate of a store.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "harlune/Core/HTTPService/HTTPService.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/Services/CertStore/CertStoreInternal.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Core/Services/SockSSL/SSL.h"
#include "harlune/Packages/JSON/Service/Json.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

// Counts the terminating zero: HRLN_CERTSTORE_STORE_SetExtension refuses a result of this length
// or more, so the longest name, an added ".CRT" included, has NAME_SIZE - 1 characters.
constexpr uint32_t NAME_SIZE = HRLN_CERTSTORE_MAX_CERTNAME_SIZE;
// Sizes aSan in CREATE_STATE. AddSubjectAltNames refuses the request at a seventeenth entry; it
// does not drop the surplus.
constexpr uint32_t MAX_SAN_ENTRIES = 16;
constexpr uint16_t ST_CERT_UNKNOWN_HASH = 0xE622;
constexpr const char* PASSWORD_HEADER = "x-hrcertapi-password";

// These three dereference the service pointers without a test, so the pointers must be set before
// a handler of this file runs.
const HRLN_JSON_IF& Json() { return *HRLN_CERTSTORE_g_pJSON; }
const HRLN_CERT_IF& Cert() { return *HRLN_CERTSTORE_g_pCert; }
const HRLN_STRING_IF& Str() { return *HRLN_CERTSTORE_String(); }

// Ties the word used in the query to the kind the Cert service works with and to the content type
// an export is sent with.
struct FORMAT {
    const char* strName;
    uint32_t unKind;
    const char* strContentType;
};
// The first row is the default that FormatByName returns when the request names no format, so PEM
// has to stay on top.
constexpr FORMAT FORMATS[] = {
    {"pem", HRLN_CERT_KIND_PEM, "application/x-pem-file"},
    {"der", HRLN_CERT_KIND_DER, "application/pkix-cert"},
    {"pkcs12", HRLN_CERT_KIND_PKCS12, "application/x-pkcs12"},
};

// Tells a missing format from a wrong one: no name yields PEM, an unknown name yields null, which
// ReadTransfer turns into a problem reply. Case does not matter, so "PKCS12" and "pkcs12" find the
// same row.
const FORMAT* FormatByName(const MSTR* a_pmstrName)
{
    if (a_pmstrName == nullptr || a_pmstrName->strContent == nullptr) {
        return &FORMATS[0];
    }
    for (const FORMAT& format : FORMATS) {
        if (Str().Strcmp(a_pmstrName, format.strName, HRLN_E_StringCompareMode_IgnoreCase) == 0) {
            return &format;
        }
    }
    return nullptr;
}

// A query parameter of the request, or null.
const MSTR* QueryParam(ECB* a_pECB, const char* a_strName, MSTR* a_pValue)
{
    *a_pValue = MSTR_EMPTY_VIEW();
    // No query string, a failed lookup and a value without content all count as "not given". The
    // order matters: GetURLParam is not reached without a query string.
    if (a_pECB->strQueryString == nullptr ||
        HRLN_IS_ERROR(HRLN_CERTSTORE_g_pHttp->GetURLParam(a_pECB->strQueryString, a_strName, a_pValue)) || a_pValue->strContent == nullptr) {
        return nullptr;
    }
    // The result is the caller's own a_pValue, so it may be used only as long as that variable
    // lives.
    return a_pValue;
}

// A flag is set by the word "true" alone, in upper or lower case. A missing parameter, "1" and
// "yes" all read as false.
bool QueryTrue(ECB* a_pECB, const char* a_strName)
{
    MSTR value;
    const MSTR* pValue = QueryParam(a_pECB, a_strName, &value);
    return pValue != nullptr && Str().Strcmp(pValue, "true", HRLN_E_StringCompareMode_IgnoreCase) == 0;
}

// A header that cannot be read comes back as the empty view, and whatever the failed call may have
// left in the value is discarded. Callers therefore need no error path for a missing header.
MSTR Header(ECB* a_pECB, const char* a_strName)
{
    MSTR value = MSTR_EMPTY_VIEW();
    if (HRLN_IS_ERROR(a_pECB->HTTP_GetHTTPHeader(a_pECB->ConnId, a_strName, &value)) || value.strContent == nullptr) {
        value = MSTR_EMPTY_VIEW();
    }
    return value;
}

// Sends the reply and returns CS_FAILED, so that a caller can end with "return Problem(...)". A
// caller further up that sees this error must clean up and return, not reply again.
HRESULT32 Problem(ECB** a_ppECB, HRLN_CERTSTORE_PROBLEM a_eProblem, HRLN_STRARG a_strDetail, HRLN_STRARG a_strInstance)
{
    HRLN_CERTSTORE_REST_SendProblem(a_ppECB, a_eProblem, a_strDetail, a_strInstance);
    return CS_FAILED;
}

// Store check and the certificate name with "CRT" when it has no extension.
HRESULT32 StoreAndName(ECB** a_ppECB, const REST_URL_PARAMS* a_pParams, char (&a_strName)[NAME_SIZE])
{
    // CheckStore is handed the ECB, and its error is passed on as it is: no second problem is sent
    // from here.
    HRESULT32 result = HRLN_CERTSTORE_REST_CheckStore(a_ppECB, &a_pParams->amstrValues[0], nullptr);
    if (HRLN_IS_ERROR(result)) {
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_CERTSTORE, " Failed: unknown store");
        return result;
    }
    // "server" becomes "server.CRT", while "server.pem" stays as it is. The handlers use this
    // completed name, not the one in the path, for all store calls.
    result = HRLN_CERTSTORE_STORE_SetExtension(&a_pParams->amstrValues[1], "CRT", a_strName, NAME_SIZE);
    if (HRLN_IS_ERROR(result)) {
        // An empty or overlong name cannot belong to a stored certificate, so it is reported as
        // not found, with the name as the client wrote it.
        return Problem(a_ppECB, HRLN_CERTSTORE_PB_CERT_NOT_FOUND, nullptr, &a_pParams->amstrValues[1]);
    }
    return CS_OK;
}

// The flags under which a certificate's CA is loaded: made, or renewed, as the
// TLS service would for its server certificate.
uint32_t CAFlags()
{
    const HRLN_SSL_IF* pSSL = nullptr;
    HRLN_SSL_SETTINGS settings{};
    // Without the TLS service there are no settings that allow making a CA, so no flag is set.
    if (HRLN_IS_ERROR(HRLN_LookUp(HRLN_g_pMCB, "SSL", &pSSL)) || pSSL == nullptr) {
        return 0;
    }
    const bool bRead = !HRLN_IS_ERROR(pSSL->GetSettings(&settings));
    // The settings are already copied into the local struct, so the interface can be given back
    // here, before they are evaluated and also when reading them failed.
    HRLN_Free(HRLN_g_pMCB, "SSL", &pSSL);
    if (!bRead || settings.bAutoCreateCACert == 0) {
        return 0;
    }
    // The foreign flag is added only on top of the create flag: with bAutoCreateCACert at 0 the
    // function has already returned 0, whatever bIgnoreForeignCerts says.
    return HRLN_CERTSTORE_REINIT_CREATE_CA | (settings.bIgnoreForeignCerts != 0 ? uint32_t{HRLN_CERTSTORE_REINIT_KEEP_FOREIGN} : 0u);
}

// The frame frees the path parameters after the handler.
HRESULT32 Done(REST_URL_PARAMS*, HRESULT32 a_result)
{
    // The parameters are left untouched on purpose: freeing them here would free them a second
    // time in the frame.
    return a_result;
}

// What import and export read alike: the store, the name, the key flag, the format and the password.
struct CERT_TRANSFER {
    char strName[NAME_SIZE];
    // Points into the path parameters of the request and is valid only as long as they are.
    const MSTR* pStore;
    uint32_t bKey;
    const FORMAT* pFormat;
    MSTR password;
};

// Reads in a fixed order: store and name first, then the key flag, the format and the password, so
// an unknown store is reported before a wrong format. On an error the reply has been dealt with,
// and the caller only releases what it holds. Import and export differ just in the parameter names
// and the detail text they pass.
HRESULT32 ReadTransfer(ECB** a_ppECB, const REST_URL_PARAMS* a_pParams, const char* a_strKeyParam, const char* a_strFormatParam,
                       const char* a_strFormatDetail, CERT_TRANSFER* a_pTransfer)
{
    const HRESULT32 result = StoreAndName(a_ppECB, a_pParams, a_pTransfer->strName);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    ECB* pECB = *a_ppECB;
    a_pTransfer->pStore = &a_pParams->amstrValues[0];
    a_pTransfer->bKey = QueryTrue(pECB, a_strKeyParam) ? 1 : 0;
    MSTR formatName;
    const MSTR* pFormatName = QueryParam(pECB, a_strFormatParam, &formatName);
    a_pTransfer->pFormat = FormatByName(pFormatName);
    if (a_pTransfer->pFormat == nullptr) {
        // pFormatName cannot be null here, because FormatByName answers a missing name with PEM.
        // The reply can therefore quote the word the client sent.
        return Problem(a_ppECB, HRLN_CERTSTORE_PB_INVALID_PARAM, a_strFormatDetail, pFormatName);
    }
    a_pTransfer->password = Header(pECB, PASSWORD_HEADER);
    return CS_OK;
}

// ---- creation -------------------------------------------------------------------------------------

struct EXTENSION {
    uint32_t unId;
    const char* strName;
    uint32_t bCritical;
};
// The row number is also the index into CREATE_STATE::abExtDefined, which has three elements: a
// fourth row needs a larger array there. The critical flag of the SubjectAltName row is not read,
// since that extension takes its own path through AddSubjectAltNames.
constexpr EXTENSION EXTENSIONS[] = {{19, "KeyUsage", 1}, {25, "ExtKeyUsage", 0}, {21, "SubjectAltName", 0}};
// Must equal the id in the SubjectAltName row, because AddExtension compares the two to choose the
// path.
constexpr uint32_t EXT_SAN = 21;
constexpr uint32_t SAN_KIND_IP = 7;

// Everything gathered while a creation body is read. It starts zeroed in
// HRLN_CERTSTORE_EP_CreateCert, and the helpers may leave it half filled on an error: the finish
// lambda there releases what was made.
struct CREATE_STATE {
    // Starts as a copy of the store's own parameters; values from the body are then laid over it.
    CertParamSet tSet;
    // Indexed by parameter id. The extra element is needed because SetCertParam accepts ids up to
    // and including HRLN_CERTSTORE_PARAM_COUNT.
    bool abDefined[HRLN_CERTSTORE_PARAM_COUNT + 1];
    bool abExtDefined[3];
    // Grows by one extension with each successful call of AddExtension that has something to add,
    // and is handed to HRLN_CERTSTORE_GenerateCert by address.
    CertExtensionList* pExtensions;
    CertSubfieldValue aSan[MAX_SAN_ENTRIES];
    // The joined DNS names. JoinDnsNames creates the string but does not free it; that is left to
    // finish.
    MSTR* pmstrJoined;
};

// Success promises a content pointer that is not null. JoinDnsNames relies on this when it passes
// the text to memchr and memcpy.
HRESULT32 NodeText(const HRLN_JSON_PARAM* a_pNode, MSTR* a_pText)
{
    *a_pText = MSTR_EMPTY_VIEW();
    const HRESULT32 result = Json().GetRawParam(a_pNode, HRLN_VT_BYTESTRING, a_pText);
    return HRLN_IS_ERROR(result) || a_pText->strContent == nullptr ? CS_INVALID : CS_OK;
}

// Stores one parameter in the set. The value comes either ready made in a_pValue, as from
// JoinDnsNames, or, when that is null, out of the JSON node, so one of the two must be given.
HRESULT32 HRLN_CERTSTORE_REST_SetCertParam(ECB** a_ppECB, const MSTR* a_pName, const MSTR* a_pValue, const HRLN_JSON_PARAM* a_pNode,
                                           CREATE_STATE* a_pState)
{
    MSTR value = MSTR_EMPTY_VIEW();
    if (a_pValue == nullptr) {
        if (HRLN_IS_ERROR(NodeText(a_pNode, &value))) {
            return Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "cannot get value", a_pName);
        }
        a_pValue = &value;
    }
    uint32_t unId = 0;
    const HRESULT32 lookup = Cert().GetParamIdForName(a_pName, &unId);
    // The upper bound is what keeps the index into abDefined within the array below.
    if (HRLN_IS_ERROR(lookup) || unId > HRLN_CERTSTORE_PARAM_COUNT) {
        return Problem(a_ppECB, HRLN_CERTSTORE_PB_UNKNOWN_PARAM, HRLN_HAS_STATUS(lookup, ST_NULL_PARAM) ? "deprecated certparam" : "unknown certparam",
                       a_pName);
    }
    // abDefined records what the body has set, not what the store supplied. The body may therefore
    // replace each store default once, and a second value for the same parameter is a conflict.
    if (a_pState->abDefined[unId]) {
        return Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "param already defined", a_pName);
    }
    a_pState->abDefined[unId] = true;
    if (HRLN_IS_ERROR(HRLN_CERTSTORE_CMN_UpdateCertParams(&a_pState->tSet, nullptr, unId, a_pValue))) {
        return Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "cannot store certparam", a_pName);
    }
    return CS_OK;
}

// The option that was not recognised goes to the log, while the reply names the extension it was
// found in.
HRESULT32 UnknownOption(ECB** a_ppECB, const MSTR* a_pName, const MSTR* a_pOption)
{
    // The text is printed with its length because an MSTR is not taken to end in a zero.
    HRLN_BAILOUT_AS(HRLN_LVL_FILE, "HRLN_CERTSTORE_REST_GetExtension", HRLN_CERTSTORE_NOT_FOUND, "%s : %.*s !\n", "unknown option",
                    static_cast<int>(a_pOption->unLength), a_pOption->strContent);
    return Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "unknown option", a_pName);
}

// Each element is an object with the kind as member name and the text as value, such as {"IP
// Address": "..."}. The entries are collected in aSan and become one extension at the end, so a
// bad element leaves no partial extension behind.
HRESULT32 AddSubjectAltNames(ECB** a_ppECB, const MSTR* a_pName, HRLN_JSON_PARAM* a_pArray, CREATE_STATE* a_pState)
{
    uint32_t unCount = 0;
    for (HRLN_JSON_PARAM* pElement = a_pArray->value.object.pFirstChild; pElement != nullptr; pElement = pElement->pNext) {
        // An empty object is refused as well, since the code below takes its first member for
        // granted.
        if (pElement->eType != HRLN_JSON_E_Type_Object || pElement->value.object.pFirstChild == nullptr) {
            HRLN_BAILOUT_AS(HRLN_LVL_FILE, "HRLN_CERTSTORE_REST_GetExtension", HRLN_CERTSTORE_NOT_FOUND, "%s!\n", "JSON object required");
            return Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "JSON object required", a_pName);
        }
        // Tested before aSan is indexed: with 16 entries stored, unCount is 16 and a further
        // element would lie beyond the array.
        if (unCount == MAX_SAN_ENTRIES) {
            HRLN_BAILOUT_AS(HRLN_LVL_FILE, "HRLN_CERTSTORE_REST_GetExtension", CS_RESULT(ST_TOO_SMALL), "%s!\n", "too many entries");
            return Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "too many entries", a_pName);
        }
        // The first member alone is looked at; its name gives the kind and its value the text.
        const HRLN_JSON_PARAM* pMember = pElement->value.object.pFirstChild;
        const MSTR* pKind = pMember->pmstrName;
        CertSubfieldValue& entry = a_pState->aSan[unCount];
        if (pKind == nullptr) {
            return Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "JSON object required", a_pName);
        }
        // This kind is set directly; all other names are looked up by the Cert service.
        if (Str().Strcmp(pKind, "IP Address", HRLN_E_StringCompareMode_IgnoreCase) == 0) {
            entry.unKind = SAN_KIND_IP;
        } else if (HRLN_IS_ERROR(Cert().GetExtFieldOptionValue(EXT_SAN, pKind, &entry.unKind))) {
            return UnknownOption(a_ppECB, a_pName, pKind);
        }
        if (HRLN_IS_ERROR(NodeText(pMember, &entry.mstrValue))) {
            return Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "cannot get value", a_pName);
        }
        ++unCount;
    }
    // An empty array is accepted and simply adds no extension.
    if (unCount != 0 && HRLN_IS_ERROR(Cert().CreateExtensionEx(&a_pState->pExtensions, EXT_SAN, unCount, a_pState->aSan, 0))) {
        return Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, nullptr, a_pName);
    }
    return CS_OK;
}

// Finds the extension by name and then builds it in one of two ways: SubjectAltName from its list
// of entries, the others from option names combined into one bit mask.
HRESULT32 AddExtension(ECB** a_ppECB, const MSTR* a_pName, HRLN_JSON_PARAM* a_pArray, CREATE_STATE* a_pState)
{
    uint32_t unIndex = 0;
    while (unIndex < std::size(EXTENSIONS) && Str().Strcmp(a_pName, EXTENSIONS[unIndex].strName, HRLN_E_StringCompareMode_IgnoreCase) != 0) {
        ++unIndex;
    }
    // The search ran past the last row, so the name is neither a certificate parameter nor a known
    // extension.
    if (unIndex == std::size(EXTENSIONS)) {
        return Problem(a_ppECB, HRLN_CERTSTORE_PB_UNKNOWN_PARAM, "array element", a_pName);
    }
    // The mark belongs to the table row, not to the spelling, so "KeyUsage" followed by "keyusage"
    // counts as a double definition.
    if (a_pState->abExtDefined[unIndex]) {
        return Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "double definition", a_pName);
    }
    a_pState->abExtDefined[unIndex] = true;
    const EXTENSION& extension = EXTENSIONS[unIndex];
    if (extension.unId == EXT_SAN) {
        return AddSubjectAltNames(a_ppECB, a_pName, a_pArray, a_pState);
    }
    // Each option name yields a value, and the values are combined by OR: options worth 0x80 and
    // 0x20 would give 0xA0. Naming the same option twice changes nothing.
    uint32_t unBits = 0;
    for (HRLN_JSON_PARAM* pElement = a_pArray->value.object.pFirstChild; pElement != nullptr; pElement = pElement->pNext) {
        MSTR option = MSTR_EMPTY_VIEW();
        uint32_t unValue = 0;
        if (HRLN_IS_ERROR(NodeText(pElement, &option))) {
            return Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "cannot get value", a_pName);
        }
        if (HRLN_IS_ERROR(Cert().GetExtFieldOptionValue(extension.unId, &option, &unValue))) {
            return UnknownOption(a_ppECB, a_pName, &option);
        }
        unBits |= unValue;
    }
    // Without any bit, as with an empty array, no extension is made and the call still succeeds.
    if (unBits != 0 && HRLN_IS_ERROR(Cert().CreateExtension(&a_pState->pExtensions, extension.unId, unBits, extension.bCritical))) {
        return Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, nullptr, a_pName);
    }
    return CS_OK;
}

// DNS names given as an array become one value, separated by blanks.
HRESULT32 JoinDnsNames(ECB** a_ppECB, const MSTR* a_pName, HRLN_JSON_PARAM* a_pArray, CREATE_STATE* a_pState)
{
    // The first pass checks all names and adds up the room, one extra character each for the
    // separator; the second pass copies. For "web" and "mail" the total is 4 + 5 = 9 and 10 is
    // requested, while "web mail" with its zero takes 9.
    uint32_t unTotal = 0;
    for (HRLN_JSON_PARAM* pElement = a_pArray->value.object.pFirstChild; pElement != nullptr; pElement = pElement->pNext) {
        MSTR text = MSTR_EMPTY_VIEW();
        if (HRLN_IS_ERROR(NodeText(pElement, &text))) {
            return Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "cannot get value", a_pName);
        }
        // The blank separates the names in the joined value, so a name containing one would later
        // read as two names.
        if (std::memchr(text.strContent, ' ', text.unLength) != nullptr) {
            return Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "DNS name may not contain blanks", &text);
        }
        unTotal += text.unLength + 1;
    }
    if (HRLN_IS_ERROR(Str().Create(unTotal + 1, &a_pState->pmstrJoined))) {
        return CS_NO_MEMORY;
    }
    // From here on the length serves as the write position, so it has to start at zero.
    a_pState->pmstrJoined->unLength = 0;
    for (HRLN_JSON_PARAM* pElement = a_pArray->value.object.pFirstChild; pElement != nullptr; pElement = pElement->pNext) {
        MSTR text = MSTR_EMPTY_VIEW();
        // The result needs no check: the first pass has read the same node successfully, and
        // nothing has changed the tree since.
        NodeText(pElement, &text);
        MSTR* pJoined = a_pState->pmstrJoined;
        // Puts a blank between names but not in front of the first one.
        if (pJoined->unLength != 0) {
            pJoined->strContent[pJoined->unLength++] = ' ';
        }
        std::memcpy(pJoined->strContent + pJoined->unLength, text.strContent, text.unLength);
        pJoined->unLength += text.unLength;
        // The zero is written after each name and overwritten by the blank of the next one, so the
        // text is terminated after every round.
        pJoined->strContent[pJoined->unLength] = '\0';
    }
    // The joined text takes the place of the node, hence the null. The check for a second
    // definition happens in there, as for a plain value.
    return HRLN_CERTSTORE_REST_SetCertParam(a_ppECB, a_pName, a_pState->pmstrJoined, nullptr, a_pState);
}

// Walks the members of the body and picks a helper by the member's JSON type and by whether its
// name is a known parameter. The first error ends the walk, and parameters already stored stay in
// a_pState for the caller to release.
HRESULT32 ReadCreationBody(ECB** a_ppECB, HRLN_JSON_PARAM* a_pRoot, CREATE_STATE* a_pState)
{
    HRLN_JSON_CURSOR* pCursor = nullptr;
    if (a_pRoot->eType != HRLN_JSON_E_Type_Object || HRLN_IS_ERROR(Json().StartIteration(a_pRoot, &pCursor))) {
        return Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "format of certparams", nullptr);
    }
    HRESULT32 result = CS_OK;
    MSTR name = MSTR_EMPTY_VIEW();
    HRLN_JSON_PARAM* pNode = nullptr;
    // A failing GetNextParam is taken as the end of the members, not as an error, so the result
    // stays CS_OK. The test of *a_ppECB stops the loop once the request has been answered and its
    // ECB is gone.
    while (!HRLN_IS_ERROR(result) && *a_ppECB != nullptr && !HRLN_IS_ERROR(Json().GetNextParam(pCursor, &name, &pNode)) && pNode != nullptr) {
        uint32_t unId = 0;
        const HRESULT32 lookup = Cert().GetParamIdForName(&name, &unId);
        // Deprecated names are skipped, not refused, so a body that still carries them can create
        // a certificate. This has to come before the branches below, which would treat the failed
        // lookup as an unknown name.
        if (HRLN_HAS_STATUS(lookup, ST_NULL_PARAM)) {
            HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "ignored deprecated parameter '%.*s'\n", static_cast<int>(name.unLength), name.strContent);
            continue;
        }
        // An array under a name that is no parameter must be an extension. An array under a known
        // parameter other than the DNS names ends up in SetCertParam, like any single value, as
        // does an unknown name without an array, which is refused there.
        if (pNode->eType == HRLN_JSON_E_Type_Array && HRLN_IS_ERROR(lookup)) {
            result = AddExtension(a_ppECB, &name, pNode, a_pState);
        } else if (pNode->eType == HRLN_JSON_E_Type_Array && unId == HRLN_CERT_PARAM_DNS_NAMES) {
            result = JoinDnsNames(a_ppECB, &name, pNode, a_pState);
        } else {
            result = HRLN_CERTSTORE_REST_SetCertParam(a_ppECB, &name, nullptr, pNode, a_pState);
        }
    }
    // The loop has no return of its own, so the cursor is released after an error too.
    Json().EndIteration(&pCursor);
    return result;
}

// Passed to HRLN_CERTSTORE_GenerateCert with the request's ECB as cookie, so that the connection's
// watchdog can be triggered while the certificate is being made. The ECB must stay valid until
// that call returns.
HRESULT32 HRLN_CERTSTORE_REST_TriggerWatchdogCB(void* a_pvCookie)
{
    auto* pECB = static_cast<ECB*>(a_pvCookie);
    if (pECB != nullptr) {
        pECB->HTTP_TriggerWatchdog(pECB->ConnId);
    }
    return 0;
}

}  // namespace

HRESULT32 HRLN_CERTSTORE_STORE_SetExtension(HRLN_STRARG a_strName, const char* a_strExt, char* a_strOut, uint32_t a_unSize)
{
    const char* pchName = MSTR_Raw(a_strName);
    const uint32_t unLength = MSTR_Len(a_strName);
    if (pchName == nullptr || unLength == 0) {
        return CS_INVALID;
    }
    const bool bHasExt = std::memchr(pchName, '.', unLength) != nullptr;
    const int nLength = std::snprintf(a_strOut, a_unSize, "%.*s%s%s", static_cast<int>(unLength), pchName, bHasExt ? "" : ".",
                                      bHasExt ? "" : a_strExt);
    // snprintf returns the length it would have needed, so a value of a_unSize or more means the
    // text was cut. A cut name could match a different certificate, so it is emptied and refused.
    if (nLength < 0 || static_cast<uint32_t>(nLength) >= a_unSize || std::strlen(a_strOut) != static_cast<size_t>(nLength)) {
        a_strOut[0] = '\0';
        return CS_INVALID;
    }
    return CS_OK;
}

// Tries one key kind after the other and returns the name of the first that yields a handle, or
// null when none does. The names are literals, so the result needs no freeing.
const char* HRLN_CERTSTORE_KeyTypeOf(CertHandle a_hCert)
{
    struct KIND {
        uint32_t unKind;
        const char* strName;
    };
    // The order decides the answer. HRLN_CERT_KEY_ANY comes last, so a key reaches the name "EC"
    // only after RSA, DSA and DH have failed to match.
    static constexpr KIND KINDS[] = {{HRLN_CERT_KEY_RSA, "RSA"}, {HRLN_CERT_KEY_DSA, "DSA"}, {HRLN_CERT_KEY_DH, "DH"}, {HRLN_CERT_KEY_ANY, "EC"}};
    for (const KIND& kind : KINDS) {
        EVP_PKEY* pKey = nullptr;
        if (!HRLN_IS_ERROR(Cert().GetKeyHandle(a_hCert, kind.unKind, &pKey)) && pKey != nullptr) {
            return kind.strName;
        }
    }
    return nullptr;
}

// Describes one certificate as JSON. What the certificate alone does not tell, such as the state
// of its key and whether it is valid and trusted, is worked out here and passed to the printer in
// meta.
HRESULT32 HRLN_CERTSTORE_EP_GetCertInfo(ECB** a_ppECB, REST_URL_PARAMS* a_pParams, void*)
{
    char strName[NAME_SIZE];
    HRESULT32 result = StoreAndName(a_ppECB, a_pParams, strName);
    if (HRLN_IS_ERROR(result)) {
        return Done(a_pParams, result);
    }
    const MSTR* pStore = &a_pParams->amstrValues[0];
    CertHandle hCert = nullptr;
    // Starts as not found, so a protected certificate, which is never loaded, gets the same reply
    // as a missing one.
    HRESULT32 load = HRLN_CERTSTORE_NOT_FOUND;
    if (HRLN_CERTSTORE_IsProtected(pStore, strName, 0) == 0) {
        load = HRLN_CERTSTORE_STORE_LoadCertFromStore(pStore, strName, &hCert);
    }
    // A key file is no certificate.
    if (HRLN_IS_ERROR(load) || !HRLN_CERTSTORE_HoldsCertificate(hCert)) {
        // A handle may exist even here, for instance when the file holds just a key, and must be
        // released before leaving.
        if (hCert != nullptr) {
            Cert().FreeCert(&hCert);
        }
        return Done(a_pParams, Problem(a_ppECB, HRLN_CERTSTORE_PB_CERT_NOT_FOUND, nullptr, strName));
    }
    uint32_t unBehavior = 0;
    // If the store's behaviour cannot be read, unBehavior stays 0 and the store counts as one
    // without issuers.
    HRLN_CERTSTORE_MGT_GetStoreInfo(pStore, &unBehavior, nullptr);
    const char* strKeyType = HRLN_CERTSTORE_KeyTypeOf(hCert);
    HRLN_CERTSTORE_REST_CertMeta meta{};
    // HRLN_CERTSTORE_KEY_UNREADABLE is a result that passes the error check above: the certificate
    // is usable but its key is not. It takes precedence over the key type found.
    meta.strKey = load == HRLN_CERTSTORE_KEY_UNREADABLE ? "INVALID" : strKeyType != nullptr ? "yes" : "no";
    // Without a key the type falls back to "RSA"; strKey is what says whether there is a key.
    meta.strKeyType = strKeyType != nullptr ? strKeyType : "RSA";
    // Valid means within its validity period now; the renewal threshold is the renewal's affair.
    meta.bValid = Cert().IsCertValid(hCert) != 0 && HRLN_CERTSTORE_IsInValidityPeriod(hCert, 0) ? 1 : 0;
    // Trusted needs validity first, then either a store with an issuer bit or a key of its own. An
    // expired certificate with a key gives 0, and so does a valid one without a key in a store
    // that has no issuer bit.
    meta.bTrusted = meta.bValid != 0 && ((unBehavior & HRLN_CERTSTORE_ISSUER_MASK) != 0 || strKeyType != nullptr) ? 1 : 0;
    HRLN_JSON_WRITER* pWriter = nullptr;
    result = HRLN_CERTSTORE_REST_GetJSONWriter(&pWriter);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_CERTSTORE_Print_Certificate(pWriter, hCert, &meta);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_CERTSTORE_REST_SendWriter(a_ppECB, &pWriter);
    }
    // Reached on success and on failure alike, so the writer and the certificate are released in
    // one place.
    HRLN_CERTSTORE_REST_FreeWriter(&pWriter);
    Cert().FreeCert(&hCert);
    return Done(a_pParams, result);
}

// Builds the parameter set from the store's defaults and the body, settles the file name, makes
// sure a CA is available and then generates the certificate. The handler owns the parsed body and
// deletes it on the way out.
HRESULT32 HRLN_CERTSTORE_EP_CreateCert(ECB** a_ppECB, REST_URL_PARAMS* a_pParams, void* a_pvBody)
{
    auto* pRoot = static_cast<HRLN_JSON_PARAM*>(a_pvBody);
    const MSTR* pStore = &a_pParams->amstrValues[0];
    // Zeroed so that finish can run at any point and tell by the null pointers what has not been
    // made yet.
    CREATE_STATE state{};
    CertHandle hCA = nullptr;
    CertHandle hNew = nullptr;
    // The one way out. In "finish(Problem(...))" the problem is sent before finish starts, so its
    // arguments may still point into the parameter set or the body that are released here.
    const auto finish = [&](HRESULT32 a_result) {
        if (state.pExtensions != nullptr) {
            Cert().FreeExtensions(&state.pExtensions);
        }
        if (hCA != nullptr) {
            Cert().FreeCert(&hCA);
        }
        if (hNew != nullptr) {
            Cert().FreeCert(&hNew);
        }
        Str().Free(&state.pmstrJoined);
        HRLN_CERTSTORE_CMN_FreeParams(&state.tSet);
        Json().DeleteParam(&pRoot);
        return Done(a_pParams, a_result);
    };
    const CertParamSet* pStoreSet = nullptr;
    if (HRLN_IS_ERROR(HRLN_CERTSTORE_MGT_GetStoreInfo(pStore, nullptr, &pStoreSet))) {
        return finish(Problem(a_ppECB, HRLN_CERTSTORE_PB_STORE_NOT_FOUND, nullptr, pStore));
    }
    // The store's set is only borrowed. Working on a copy keeps the values of this body out of the
    // store's defaults.
    HRESULT32 result = HRLN_CERTSTORE_CMN_CopyParams(pStoreSet, &state.tSet);
    if (!HRLN_IS_ERROR(result)) {
        result = ReadCreationBody(a_ppECB, pRoot, &state);
    }
    // A missing ECB means the request has already been answered, so there is nothing left to do
    // but release.
    if (HRLN_IS_ERROR(result) || *a_ppECB == nullptr) {
        return finish(result);
    }
    // The file is named after the certificate parameter or, failing that, the common name: a body
    // with just the common name "server" creates "server.CRT".
    const MSTR* pFile = HRLN_CERTSTORE_GetParamValue(&state.tSet, HRLN_CERT_PARAM_CERTIFICATE);
    if (pFile == nullptr || pFile->unLength == 0) {
        pFile = HRLN_CERTSTORE_GetParamValue(&state.tSet, HRLN_CERT_PARAM_COMMON_NAME);
    }
    if (pFile == nullptr || pFile->unLength == 0) {
        return finish(Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "neither common name nor filename defined for certificate", nullptr));
    }
    const MSTR* pKeyType = HRLN_CERTSTORE_GetParamValue(&state.tSet, HRLN_CERT_PARAM_KEY_TYPE);
    // A missing or empty key type is let through and left to the generation. A given one must be
    // RSA, EC or DH, and CSR is singled out merely for a clearer message.
    if (pKeyType != nullptr && pKeyType->unLength != 0) {
        // The store's own default is EC: every kind the Cert service makes is taken.
        if (Str().Strcmp(pKeyType, "CSR", HRLN_E_StringCompareMode_IgnoreCase) == 0) {
            return finish(Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "support for CSR is not configured", nullptr));
        }
        if (Str().Strcmp(pKeyType, "RSA", HRLN_E_StringCompareMode_IgnoreCase) != 0 &&
            Str().Strcmp(pKeyType, "EC", HRLN_E_StringCompareMode_IgnoreCase) != 0 &&
            Str().Strcmp(pKeyType, "DH", HRLN_E_StringCompareMode_IgnoreCase) != 0) {
            return finish(Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "unknown keytype", nullptr));
        }
    }
    char strFile[NAME_SIZE];
    // The name is checked in its final form, with the extension added, because that is what will
    // be written to the store.
    if (HRLN_IS_ERROR(HRLN_CERTSTORE_STORE_SetExtension(pFile, "CRT", strFile, sizeof(strFile))) || !HRLN_CERTSTORE_IsSafeName(strFile)) {
        return finish(Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "a cert param may have an illegal value", pFile));
    }
    const HRLN_USER_HANDLE hSystem = HRLN_CERTSTORE_REST_SystemUser();
    uint32_t bExists = 0;
    HRLN_CERTSTORE_ExistsCertInStore(pStore, strFile, hSystem, &bExists);
    // A protected name is reported as already existing, so the reply does not reveal which of the
    // two it was.
    if (bExists != 0 || HRLN_CERTSTORE_IsProtected(pStore, strFile, 1) != 0) {
        return finish(Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "cert already exists", strFile));
    }
    // The drive's CA is made (or renewed) when first needed, by the first HTTPS
    // client or by a certificate it is to sign, as the TLS service's settings allow.
    result = HRLN_CERTSTORE_STORE_GetCACert(&state.tSet, CAFlags(), hSystem, &hCA);
    // The CA is asked for after all checks of the request, since CAFlags may let the call make
    // one: a refused request should not leave a new CA behind. The handle is not passed on to the
    // generation; here it proves that a CA exists, and finish releases it.
    if (HRLN_IS_ERROR(result)) {
        return finish(Problem(a_ppECB, HRLN_CERTSTORE_REST_WriteProblem(result, HRLN_CERTSTORE_PB_NOT_FOUND),
                              "CA cert not found: the drive makes its own CA only with AutoCreateCACert (TLS settings); import one into the CA store",
                              nullptr));
    }
    HRLN_LOG(HRLN_LVL_INFO, MODULE_CERTSTORE, "Creating Cert '%.*s/%s'\n", static_cast<int>(pStore->unLength), pStore->strContent, strFile);
    // Holds one entry for each parameter the store knows, and the same count is passed to the
    // generation below.
    CertParamEntry aEntries[HRLN_CERTSTORE_PARAM_COUNT];
    HRLN_CERTSTORE_CMN_ToEntries(&state.tSet, aEntries);
    result = HRLN_CERTSTORE_GenerateCert(pStore, HRLN_CERTSTORE_PARAM_COUNT, aEntries, &state.pExtensions, hSystem,
                                         HRLN_CERTSTORE_REST_TriggerWatchdogCB, *a_ppECB, &hNew);
    if (!HRLN_IS_ERROR(result)) {
        return finish(HRLN_CERTSTORE_REST_SendEmpty(a_ppECB, "201 Created", nullptr));
    }
    // The next three results get their own text because the client can act on them; the rest is
    // left to WriteProblem.
    if (HRLN_HAS_STATUS(result, ST_PROTECTED)) {
        return finish(Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "cert not appropriate for destination store", pStore));
    }
    // Here the status speaks of a parameter's value. In the name lookup the same status marks a
    // deprecated parameter.
    if (HRLN_HAS_STATUS(result, ST_NULL_PARAM)) {
        return finish(Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "a cert param may have an illegal value", pStore));
    }
    if (HRLN_HAS_STATUS(result, ST_CERT_UNKNOWN_HASH)) {
        return finish(Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "hashname is unknown or not defined", pStore));
    }
    return finish(Problem(a_ppECB, HRLN_CERTSTORE_REST_WriteProblem(result, HRLN_CERTSTORE_PB_CONFLICT), "could not create cert", pStore));
}

// Decodes the uploaded body into a certificate and saves that to the store. The handler owns the
// body text and frees it on every way out.
HRESULT32 HRLN_CERTSTORE_EP_ImportCert(ECB** a_ppECB, REST_URL_PARAMS* a_pParams, void* a_pvBody)
{
    auto* pBody = static_cast<MSTR*>(a_pvBody);
    CertHandle hCert = nullptr;
    const auto finish = [&](HRESULT32 a_result) {
        if (hCert != nullptr) {
            Cert().FreeCert(&hCert);
        }
        Str().Free(&pBody);
        return Done(a_pParams, a_result);
    };
    CERT_TRANSFER transfer{};
    const HRESULT32 result = ReadTransfer(a_ppECB, a_pParams, "ImportKey", "ImportFormat", "unknown import format", &transfer);
    if (HRLN_IS_ERROR(result)) {
        return finish(result);
    }
    const char* strName = transfer.strName;
    const MSTR* pStore = transfer.pStore;
    const uint32_t bImportKey = transfer.bKey;
    const FORMAT* pFormat = transfer.pFormat;
    const MSTR& password = transfer.password;
    uint32_t unKind = 0;
    // Two kinds are in play: unKind is the type of the destination file and only has to be a known
    // one, while pFormat says how the uploaded body is encoded.
    if (HRLN_IS_ERROR(HRLN_CERTSTORE_STORE_GetFileType(strName, pBody->strContent, pBody->unLength, &unKind)) || unKind == 0 ||
        !HRLN_CERTSTORE_IsSafeName(strName)) {
        return finish(Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "unknown dst filename extension", strName));
    }
    const HRLN_USER_HANDLE hSystem = HRLN_CERTSTORE_REST_SystemUser();
    uint32_t bExists = 0;
    HRLN_CERTSTORE_ExistsCertInStore(pStore, strName, hSystem, &bExists);
    // Import does not overwrite: an existing certificate has to be deleted first.
    if (bExists != 0 || HRLN_CERTSTORE_IsProtected(pStore, strName, bImportKey) != 0) {
        return finish(Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "already exists", strName));
    }
    // Without the header there is no password at all, which is passed as null and not as an empty
    // password.
    HRESULT32 written = Cert().ImportCert(nullptr, static_cast<const MSTR*>(pBody), nullptr, pFormat->unKind,
                                          password.strContent != nullptr ? &password : nullptr, &hCert);
    if (HRLN_IS_ERROR(written)) {
        return finish(Problem(a_ppECB, HRLN_CERTSTORE_REST_WriteProblem(written, HRLN_CERTSTORE_PB_CONFLICT), "could not import cert", nullptr));
    }
    // What gets stored comes from the decoded certificate, not from the raw body, so a body that
    // cannot be decoded leaves nothing in the store.
    written = HRLN_CERTSTORE_SaveCertToStore(hCert, pStore, strName, 1, bImportKey, hSystem);
    if (HRLN_IS_ERROR(written)) {
        return finish(Problem(a_ppECB, HRLN_CERTSTORE_REST_WriteProblem(written, HRLN_CERTSTORE_PB_CONFLICT), "on storing", strName));
    }
    return finish(HRLN_CERTSTORE_REST_SendEmpty(a_ppECB, "200 OK", "text/plain"));
}

// Loads a certificate and sends it in the wanted format as a download. A private key leaves the
// store only inside PKCS12, with a password, and for an administrator.
HRESULT32 HRLN_CERTSTORE_EP_ExportCert(ECB** a_ppECB, REST_URL_PARAMS* a_pParams, void*)
{
    CertHandle hCert = nullptr;
    MSTR* pmstrOut = nullptr;
    const auto finish = [&](HRESULT32 a_result) {
        if (hCert != nullptr) {
            Cert().FreeCert(&hCert);
        }
        Str().Free(&pmstrOut);
        return Done(a_pParams, a_result);
    };
    CERT_TRANSFER transfer{};
    const HRESULT32 result = ReadTransfer(a_ppECB, a_pParams, "ExportKey", "ExportFormat", "unknown export format", &transfer);
    if (HRLN_IS_ERROR(result)) {
        return finish(result);
    }
    const char* strName = transfer.strName;
    const MSTR* pStore = transfer.pStore;
    const uint32_t bExportKey = transfer.bKey;
    const FORMAT* pFormat = transfer.pFormat;
    const MSTR& password = transfer.password;
    ECB* pECB = *a_ppECB;
    // The download is named after the path, without the "CRT" that StoreAndName may have added,
    // unless ExportedName gives another name.
    MSTR exported = a_pParams->amstrValues[1];
    MSTR given;
    if (QueryParam(pECB, "ExportedName", &given) != nullptr) {
        exported = given;
    }
    // Together with the next check this ties the key to the format: PKCS12 needs ExportKey=true
    // and a password, while PEM and DER refuse ExportKey=true.
    if (pFormat->unKind == HRLN_CERT_KIND_PKCS12 && (bExportKey == 0 || password.unLength == 0)) {
        return finish(Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "PKCS12 requires 'exportKey' and 'password'", nullptr));
    }
    if (pFormat->unKind != HRLN_CERT_KIND_PKCS12 && bExportKey != 0) {
        return finish(Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "exportKey requires PKCS12 format", nullptr));
    }
    // A protected certificate is not even loaded.
    const bool bRefused = HRLN_CERTSTORE_IsProtected(pStore, strName, bExportKey) != 0 ||
                          (bExportKey != 0 && HRLN_IS_ERROR(HRLN_CERTSTORE_g_pAuthentication->IsAdministrator(pECB->hUser)));
    // A protected certificate, a key wanted by someone who is no administrator, a failed load and
    // a file without a certificate all get the same reply, so the client cannot tell them apart.
    if (bRefused || HRLN_IS_ERROR(HRLN_CERTSTORE_STORE_LoadCertFromStore(pStore, strName, &hCert)) ||
        !HRLN_CERTSTORE_HoldsCertificate(hCert)) {
        return finish(Problem(a_ppECB, HRLN_CERTSTORE_PB_CERT_NOT_FOUND, nullptr, strName));
    }
    // With bExportKey set the password is not empty, because the format checks above have let just
    // that combination through.
    const HRESULT32 exportResult = Cert().ExportCert(hCert, pFormat->unKind, bExportKey != 0 ? &password : nullptr, &pmstrOut);
    if (HRLN_IS_ERROR(exportResult) || pmstrOut == nullptr) {
        return finish(Problem(a_ppECB, HRLN_CERTSTORE_REST_WriteProblem(exportResult, HRLN_CERTSTORE_PB_CONFLICT), "could not export certificate",
                              strName));
    }
    // With an empty ExportedName the content is sent without a file name.
    if (exported.unLength != 0) {
        // The name comes from the query: nothing in it may end or break the header.
        char strFile[NAME_SIZE];
        uint32_t unFile = 0;
        // The + 1 keeps room for the zero; a longer name is cut off, not refused.
        for (uint32_t i = 0; i < exported.unLength && unFile + 1 < sizeof(strFile); ++i) {
            const char ch = exported.strContent[i];
            // Dropping the quote and the backslash keeps the quoted string whole: a"b\c.pem is
            // sent as abc.pem.
            if (!HRLN_IsControl(ch) && ch != '"' && ch != '\\') {
                strFile[unFile++] = ch;
            }
        }
        strFile[unFile] = '\0';
        // The fixed text around the name takes 23 characters and the zero one more, so 32 on top
        // of NAME_SIZE is enough for the longest name.
        char strDisposition[NAME_SIZE + 32];
        std::snprintf(strDisposition, sizeof(strDisposition), "attachment; filename=\"%s\"", strFile);
        pECB->BeginResponse(pECB->ConnId, "200 OK");
        // Scripts of another origin can read Content-Disposition only when it is named in this
        // header.
        pECB->AddHeader(pECB->ConnId, HRLN_HTTP_E_AddHeader_Overwrite, "Access-Control-Expose-Headers", "Content-Disposition");
        pECB->AddHeader(pECB->ConnId, HRLN_HTTP_E_AddHeader_Overwrite, "Content-Disposition", strDisposition);
    }
    *a_ppECB = nullptr;
    // The caller's pointer is cleared first and the local one used for sending, so that nobody up
    // the line answers the request again. finish frees the exported text after the send call has
    // returned.
    return finish(pECB->HTTP_SendResponse(&pECB, pmstrOut, "200 OK", pFormat->strContentType, nullptr, nullptr));
}

// Moves or renames a certificate. The source comes from the path and the destination from "DstUrl"
// in the body, which is split and checked here before either store is touched.
HRESULT32 HRLN_CERTSTORE_EP_MoveCerts(ECB** a_ppECB, REST_URL_PARAMS* a_pParams, void* a_pvBody)
{
    auto* pRoot = static_cast<HRLN_JSON_PARAM*>(a_pvBody);
    const auto finish = [&](HRESULT32 a_result) {
        Json().DeleteParam(&pRoot);
        return Done(a_pParams, a_result);
    };
    MSTR dstUrl = MSTR_EMPTY_VIEW();
    // The result is not checked: a missing value leaves the empty view, which fails the test of
    // the four parts below.
    Json().GetParamAs(pRoot, "DstUrl", HRLN_VT_BYTESTRING, &dstUrl);
    // "stores/<store>/certs/<name>" exactly.
    MSTR aParts[4] = {};
    // "stores/main/certs/web" yields four parts and leaves p null. A fifth part or a closing slash
    // leaves p set, and a leading slash makes the first part empty; all of these are refused.
    uint32_t unParts = 0;
    const char* p = dstUrl.strContent;
    const char* pEnd = p != nullptr ? p + dstUrl.unLength : p;
    while (p != nullptr && unParts < 4) {
        const char* pSlash = static_cast<const char*>(std::memchr(p, '/', static_cast<size_t>(pEnd - p)));
        aParts[unParts++] = MSTR_View(p, static_cast<uint32_t>((pSlash != nullptr ? pSlash : pEnd) - p));
        // Null means the text is used up; otherwise p stands behind the slash, at the end of the
        // text if nothing follows.
        p = pSlash != nullptr ? pSlash + 1 : nullptr;
    }
    if (dstUrl.strContent == nullptr) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "HRLN_CERTSTORE_EP_MatchEndpoint", CS_INVALID, " Failed: Splitting endpoint string failed\n");
    }
    // The name is checked here, the store in the second part by CheckStore further down.
    if (unParts != 4 || p != nullptr || Str().Strcmp(&aParts[0], "stores", HRLN_E_StringCompareMode_IgnoreCase) != 0 ||
        Str().Strcmp(&aParts[2], "certs", HRLN_E_StringCompareMode_IgnoreCase) != 0 || !HRLN_CERTSTORE_IsSafeName(&aParts[3])) {
        return finish(Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "'DstUrl' value not appropiate", &dstUrl));
    }
    const MSTR* pSource = &a_pParams->amstrValues[0];
    const MSTR* pDest = &aParts[1];
    // The second check does not run when the first fails, so at most one of them deals with the
    // reply.
    if (HRLN_IS_ERROR(HRLN_CERTSTORE_REST_CheckStore(a_ppECB, pSource, "source")) ||
        HRLN_IS_ERROR(HRLN_CERTSTORE_REST_CheckStore(a_ppECB, pDest, "destination"))) {
        return finish(HRLN_CERTSTORE_NOT_FOUND);
    }
    char strSourceName[NAME_SIZE];
    char strDestName[NAME_SIZE];
    if (HRLN_IS_ERROR(HRLN_CERTSTORE_STORE_SetExtension(&a_pParams->amstrValues[1], "CRT", strSourceName, sizeof(strSourceName)))) {
        return finish(Problem(a_ppECB, HRLN_CERTSTORE_PB_CERT_NOT_FOUND, nullptr, nullptr));
    }
    if (HRLN_IS_ERROR(HRLN_CERTSTORE_STORE_SetExtension(&aParts[3], "CRT", strDestName, sizeof(strDestName)))) {
        return finish(Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "'DstUrl' value not appropiate", &dstUrl));
    }
    // A protected destination is said to exist and a protected source not to be found, so neither
    // reply gives away the protection.
    if (HRLN_CERTSTORE_IsProtected(pDest, strDestName, 1) != 0) {
        return finish(Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "destination cert already exists", nullptr));
    }
    if (HRLN_CERTSTORE_IsProtected(pSource, strSourceName, 1) != 0) {
        return finish(Problem(a_ppECB, HRLN_CERTSTORE_PB_CERT_NOT_FOUND, nullptr, nullptr));
    }
    const HRESULT32 result = HRLN_CERTSTORE_STORE_moveCert(pSource, pDest, strSourceName, strDestName, 1, HRLN_CERTSTORE_REST_SystemUser());
    if (!HRLN_IS_ERROR(result)) {
        char strLocation[HRLN_CERTSTORE_PATH_SIZE];
        // The location carries the name as given in DstUrl, without an added "CRT". A request for
        // it still finds the certificate, because StoreAndName adds the extension again.
        std::snprintf(strLocation, sizeof(strLocation), "%s/%.*s/certs/%.*s", "/certapi/stores", static_cast<int>(pDest->unLength),
                      pDest->strContent, static_cast<int>(aParts[3].unLength), aParts[3].strContent);
        ECB* pECB = *a_ppECB;
        *a_ppECB = nullptr;
        return finish(pECB->HTTP_SendResponse(&pECB, "", "301 Moved Permanently", nullptr, "location", strLocation));
    }
    // Each expected result of the move gets its own reply, and what is left over goes through
    // WriteProblem.
    if (HRLN_HAS_STATUS(result, ST_ALREADY_REGISTERED)) {
        return finish(Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "destination cert already exists", nullptr));
    }
    if (HRLN_HAS_STATUS(result, ST_NOT_FOUND)) {
        return finish(Problem(a_ppECB, HRLN_CERTSTORE_PB_CERT_NOT_FOUND, nullptr, nullptr));
    }
    if (HRLN_HAS_STATUS(result, ST_SAME_TARGET)) {
        return finish(Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "different store/cert names required for renaming", nullptr));
    }
    if (HRLN_HAS_STATUS(result, ST_PROTECTED)) {
        return finish(Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "cert not appropriate for destination store", nullptr));
    }
    return finish(Problem(a_ppECB, HRLN_CERTSTORE_REST_WriteProblem(result, HRLN_CERTSTORE_PB_CONFLICT), nullptr, nullptr));
}

// Deletes under the system user, so the protection check below has to come first.
HRESULT32 HRLN_CERTSTORE_EP_DeleteCert(ECB** a_ppECB, REST_URL_PARAMS* a_pParams, void*)
{
    char strName[NAME_SIZE];
    const HRESULT32 result = StoreAndName(a_ppECB, a_pParams, strName);
    if (HRLN_IS_ERROR(result)) {
        return Done(a_pParams, result);
    }
    const MSTR* pStore = &a_pParams->amstrValues[0];
    // Reported as not found, exactly like a certificate that does not exist.
    if (HRLN_CERTSTORE_IsProtected(pStore, strName, 1) != 0) {
        return Done(a_pParams, Problem(a_ppECB, HRLN_CERTSTORE_PB_CERT_NOT_FOUND, nullptr, strName));
    }
    const HRESULT32 deleted = HRLN_CERTSTORE_DeleteCertFromStore(pStore, strName, HRLN_CERTSTORE_REST_SystemUser());
    if (!HRLN_IS_ERROR(deleted)) {
        return Done(a_pParams, HRLN_CERTSTORE_REST_SendEmpty(a_ppECB, "200 OK", nullptr));
    }
    return Done(a_pParams, Problem(a_ppECB, HRLN_CERTSTORE_REST_WriteProblem(deleted, HRLN_CERTSTORE_PB_CERT_NOT_FOUND), nullptr, strName));
}

// Writes the chain as a JSON array. The array is opened and closed here, and
// HRLN_CERTSTORE_STORE_GenXMTrustChain fills in what lies between.
HRESULT32 HRLN_CERTSTORE_EP_GetTrustChain(ECB** a_ppECB, REST_URL_PARAMS* a_pParams, void*)
{
    char strName[NAME_SIZE];
    HRESULT32 result = StoreAndName(a_ppECB, a_pParams, strName);
    if (HRLN_IS_ERROR(result)) {
        return Done(a_pParams, result);
    }
    const MSTR* pStore = &a_pParams->amstrValues[0];
    const HRLN_USER_HANDLE hSystem = HRLN_CERTSTORE_REST_SystemUser();
    if (HRLN_CERTSTORE_IsProtected(pStore, strName, 0) != 0) {
        return Done(a_pParams, Problem(a_ppECB, HRLN_CERTSTORE_PB_FORBIDDEN, "cannot get trustchain", strName));
    }
    // Asked beforehand so that a missing certificate gets its own reply. A not-found result of the
    // chain itself can then be reported as an incomplete chain.
    uint32_t bExists = 0;
    HRLN_CERTSTORE_ExistsCertInStore(pStore, strName, hSystem, &bExists);
    if (bExists == 0) {
        return Done(a_pParams, Problem(a_ppECB, HRLN_CERTSTORE_PB_CERT_NOT_FOUND, nullptr, strName));
    }
    HRLN_JSON_WRITER* pWriter = nullptr;
    result = HRLN_CERTSTORE_REST_GetJSONWriter(&pWriter);
    if (!HRLN_IS_ERROR(result)) {
        result = Json().Writer_BeginNode(pWriter, nullptr, HRLN_JSON_E_Type_Array);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_CERTSTORE_STORE_GenXMTrustChain(pStore, strName, HRLN_CERTSTORE_ANY, hSystem, nullptr, pWriter, nullptr);
        // Nothing has been sent yet, so the half-written array can be thrown away and a problem
        // sent in its place. This way out skips the release at the end and must free the writer
        // itself.
        if (HRLN_IS_ERROR(result)) {
            HRLN_CERTSTORE_REST_FreeWriter(&pWriter);
            return Done(a_pParams, Problem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT,
                                           HRLN_HAS_STATUS(result, ST_NOT_FOUND) ? "incomplete chain" : "cannot create chain", strName));
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = Json().Writer_EndNode(pWriter, HRLN_JSON_E_Type_Array);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_CERTSTORE_REST_SendWriter(a_ppECB, &pWriter);
    }
    HRLN_CERTSTORE_REST_FreeWriter(&pWriter);
    return Done(a_pParams, result);
}
