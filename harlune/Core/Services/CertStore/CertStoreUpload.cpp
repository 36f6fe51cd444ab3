// The form application "/CERTFILESACCESS": a multipart upload of a certificate
// file into a store (POST, with the session's multi-use token as the field
// "MultiUseToken" or the header) and the download of a stored certificate,
// with its key as PKCS#12 when asked (GET). Answers for the form page are
// short plain texts the page shows (the server's content policy runs no
// script of an answer).
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "harlune/Core/HTTPService/HTTPService.h"
#include "harlune/Core/HarluneCore/HrlnConfig.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/Services/CertStore/CertStoreInternal.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/UserDataBase.h"

namespace {

// Splits the work by HTTP method. For a POST, a CertUploadData record is created and handed to the
// HTTP service, which drives three callbacks with it: the part header picks the current field,
// blocks are appended to that field's stream, and completion checks the token, imports, saves,
// frees the record and answers. So a part's header must arrive before its blocks. A GET runs in
// one pass: query values go into EXPORT_REQUEST, the certificate is loaded past the access and
// protection checks, then converted and sent. A nulled ECB pointer tells Export that the answer
// has already gone out.
constexpr uint32_t MAX_UPLOAD = 1048576;
// Holds "ERROR: ", the message, a line feed and the NUL. The longest export message here has 60
// characters, so it takes 7 + 60 + 1 + 1 = 69 bytes; snprintf would cut a longer one.
constexpr uint32_t MESSAGE_SIZE = 160;
constexpr uint32_t SECURITY_EVENT_KIND = 22;
constexpr uint32_t SECURITY_EVENT_CODE = 2;
constexpr const char* MASTER_PREFIX = "_HRMASTER";
// Must equal the length of MASTER_PREFIX without its NUL, because it serves both as the compare
// length and as the offset of the text behind the prefix.
constexpr uint32_t MASTER_PREFIX_LENGTH = 9;
// Doubles as a marker: ExportCertificate compares results with this exact value to tell a
// protected certificate from a failed load.
constexpr HRESULT32 CS_DENIED = CS_RESULT(ST_FORBIDDEN);
constexpr HRESULT32 CS_BAD_MASTER = CS_RESULT(ST_BAD_STATE);

// The values index CertUploadData::atField. FIELD_NONE is 0, so a zeroed record starts with no
// field selected; its slot stays empty because the block callback refuses data for it.
enum : uint32_t { FIELD_NONE = 0, FIELD_FILE = 1, FIELD_PASSPHRASE = 2, FIELD_SAVEAS = 3, FIELD_STORE = 4, FIELD_TOKEN = 5, FIELD_COUNT = 6 };
// A token is a short text: more is no token.
constexpr uint32_t MAX_TOKEN_FIELD = 128;

// One upload, from the POST until its answer.
struct CertUploadData {
    STRM atField[FIELD_COUNT];  // the data of each field, joined over its blocks
    // Taken from the extension of the uploaded file name, 0 when that is unknown. For DER the
    // content is looked at again at import.
    uint32_t unFileKind;
    // Index of the field that incoming blocks belong to; set anew by each part header.
    uint32_t unCurrentField;
    // Once set it stays set, so a later part cannot undo it. The refusal waits until ImportUpload,
    // where the form gets a readable answer.
    bool bBadExtension;
    // Null while the body is being received; filled in on completion, where ImportUpload needs the
    // user handle from it.
    ECB* pECB;
};

const HRLN_CERT_IF& Cert() { return *HRLN_CERTSTORE_g_pCert; }
const HRLN_STREAM_IF& Strm() { return *HRLN_g_pMCB->pStream; }

// Without an authentication service nobody counts as administrator, so a missing service closes
// access instead of opening it.
bool IsAdministrator(const ECB* a_pECB)
{
    return HRLN_CERTSTORE_g_pAuthentication != nullptr && !HRLN_IS_ERROR(HRLN_CERTSTORE_g_pAuthentication->IsAdministrator(a_pECB->hUser));
}

// An empty field gives the empty view, so callers test unLength alone. The views belong to the
// record's streams and must not be used after HRLN_CERTSTORE_UPLOAD_FreeConnectionData.
MSTR FieldView(const CertUploadData* a_pData, uint32_t a_unField)
{
    const STRM& field = a_pData->atField[a_unField];
    return field.unStreamSize != 0 ? MSTR_View(field.strStream, field.unStreamSize) : MSTR_EMPTY_VIEW();
}

// Releases the field streams before the record that contains them. Null is accepted. The caller's
// pointer is not cleared, so it must not be used afterwards.
HRESULT32 HRLN_CERTSTORE_UPLOAD_FreeConnectionData(CertUploadData* a_pData)
{
    if (a_pData != nullptr) {
        for (STRM& field : a_pData->atField) {
            Strm().FreeStream(&field);
        }
        HRLN_CERTSTORE_MemDelete(a_pData);
    }
    return CS_OK;
}

// Called with the parameters of a part's header. It decides where the following blocks go and, for
// a file part, which kind of certificate is expected.
HRESULT32 HRLN_CERTSTORE_UPLOAD_SubHeaderCB(void* a_pvCookie, uint32_t, HRLN_HTSRV_PARAM* a_aParams, uint32_t a_unCount)
{
    auto* pData = static_cast<CertUploadData*>(a_pvCookie);
    // Reset first: a part without a known name would otherwise append its data to the field of the
    // part before it.
    pData->unCurrentField = FIELD_NONE;
    for (uint32_t i = 0; i < a_unCount; ++i) {
        const MSTR* pName = a_aParams[i].pmstrName;
        const MSTR* pValue = a_aParams[i].pmstrValue;
        if (pName == nullptr || pValue == nullptr) {
            continue;
        }
        // Names must match exactly in case. A part named "File" selects no field, and its data is
        // then refused by HRLN_CERTSTORE_UPLOAD_BlockRcvd.
        const auto Is = [](const MSTR* a_pmstr, const char* a_str) {
            return HRLN_CERTSTORE_String()->Strcmp(a_pmstr, a_str, HRLN_E_StringCompareMode_CaseSensitive) == 0;
        };
        // "filename" and "name" are handled independently of each other, so their order within the
        // header does not matter.
        if (Is(pName, "filename")) {
            uint32_t unKind = 0;
            // A kind of 0 is treated like an error. The callback still returns CS_OK, so the
            // upload runs on and the user gets the form's own message at the end.
            if (HRLN_IS_ERROR(HRLN_CERTSTORE_STORE_GetFileType(pValue, nullptr, 0, &unKind)) || unKind == 0) {
                HRLN_LOG(HRLN_LVL_WARNING, MODULE_CERTSTORE, " Failed: unknown extension for certfile\n");
                pData->bBadExtension = true;
            }
            pData->unFileKind = unKind;
        } else if (Is(pName, "name")) {
            pData->unCurrentField = Is(pValue, "file")            ? FIELD_FILE
                                    : Is(pValue, "passphrase")    ? FIELD_PASSPHRASE
                                    : Is(pValue, "saveas")        ? FIELD_SAVEAS
                                    : Is(pValue, "store")         ? FIELD_STORE
                                    : Is(pValue, "MultiUseToken") ? FIELD_TOKEN
                                                                  : FIELD_NONE;
        }
    }
    return CS_OK;
}

// A field's value may come in several blocks: they are joined.
HRESULT32 HRLN_CERTSTORE_UPLOAD_BlockRcvd(void* a_pvCookie, uint32_t, const char* a_pData, uint32_t a_unLength, uint32_t)
{
    auto* pData = static_cast<CertUploadData*>(a_pvCookie);
    // Checked before the field, so an empty part with an unknown name passes without an error.
    if (a_unLength == 0) {
        return CS_OK;
    }
    // Data for a part that named none of the five known fields makes the callback fail.
    if (pData->unCurrentField == FIELD_NONE) {
        HRLN_FAIL(HRLN_LVL_PARAM, CS_INVALID, "Invalid expecting: %zu\n", static_cast<size_t>(a_unLength));
    }
    // The limit applies to the joined value and not to a single block: with 100 bytes stored, a
    // block of 28 is still taken (128) and one of 29 is refused (129).
    if (pData->unCurrentField == FIELD_TOKEN && pData->atField[FIELD_TOKEN].unStreamSize + a_unLength > MAX_TOKEN_FIELD) {
        HRLN_FAIL(HRLN_LVL_PARAM, CS_INVALID, "Token field too long\n");
    }
    const HRESULT32 result = Strm().AppendString(&pData->atField[pData->unCurrentField], a_pData, a_unLength);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_MEMORY(MODULE_CERTSTORE, "pConnectionData->pmstrFilebuffer");
    }
    return CS_OK;
}

// The message for the form page and the status it comes with.
struct FORM_ANSWER {
    const char* strMessage;
    const char* strStatus;
};
constexpr const char* REFUSED = "400 Bad Request";

// The body's length is not passed, so the message must be NUL-terminated text. It need not outlive
// this call's caller beyond the send itself; Export passes a local buffer.
HRESULT32 SendFormAnswer(ECB* a_pECB, const FORM_ANSWER& a_answer)
{
    return a_pECB->HTTP_SendResponse(&a_pECB, a_answer.strMessage, a_answer.strStatus, "text/plain; charset=utf-8", nullptr, nullptr);
}

// The import of a complete upload.
FORM_ANSWER ImportUpload(CertUploadData* a_pData)
{
    const MSTR file = FieldView(a_pData, FIELD_FILE);
    const MSTR passphrase = FieldView(a_pData, FIELD_PASSPHRASE);
    const MSTR saveas = FieldView(a_pData, FIELD_SAVEAS);
    const MSTR store = FieldView(a_pData, FIELD_STORE);
    // The checks run from the file to its target names, and the first one that fails decides the
    // message. Nothing has been allocated yet, so these returns need no cleanup.
    if (a_pData->bBadExtension) {
        return {"Certificate import failed", REFUSED};
    }
    if (file.unLength == 0) {
        return {"Certificate import failed, no content", REFUSED};
    }
    // A passphrase is demanded for PKCS#12 alone. For the other kinds it is optional and is passed
    // on when present.
    if (a_pData->unFileKind == HRLN_CERT_KIND_PKCS12 && passphrase.unLength == 0) {
        return {"Certificate import failed, no passphrase", REFUSED};
    }
    if (saveas.unLength == 0) {
        return {"Certificate import failed, no SaveAs filename", REFUSED};
    }
    if (store.unLength == 0) {
        return {"Certificate import failed, no store name", REFUSED};
    }
    // Taken whole or not at all: a NUL or another control character would cut
    // or bend the name on its way to the drive.
    if (!HRLN_CERTSTORE_IsSafeName(&saveas) || !HRLN_CERTSTORE_IsSafeName(&store)) {
        return {"Certificate saving failed", REFUSED};
    }
    uint32_t unKind = a_pData->unFileKind;
    // The extension does not settle the kind here, so the content is handed over under a fixed
    // ".DER" name and the kind reported for it is used from now on.
    if (unKind == HRLN_CERT_KIND_DER) {
        HRLN_CERTSTORE_STORE_GetFileType("upload.DER", file.strContent, file.unLength, &unKind);
    }
    // Tested after the second look at the content, so a revocation list uploaded under a DER
    // extension is caught as well.
    if (unKind == HRLN_CERT_KIND_CRL) {
        return {"Certificate import failed, type NYI", REFUSED};
    }
    // The name keeps ".CRT" or gets it in place of its extension.
    char strSaveAs[HRLN_CERTSTORE_MAX_CERTNAME_SIZE];
    // The match is case-sensitive. "server.CRT" is kept; "server.pem" has its last dot at 6, so 6
    // characters remain and it becomes "server.CRT"; "server.crt" becomes "server.CRT" too;
    // "server" has no dot and gets ".CRT" appended.
    uint32_t unBase = saveas.unLength;
    if (memmem(saveas.strContent, saveas.unLength, ".CRT", 4) == nullptr) {
        const char* pDot = static_cast<const char*>(memrchr(saveas.strContent, '.', saveas.unLength));
        unBase = pDot != nullptr ? static_cast<uint32_t>(pDot - saveas.strContent) : saveas.unLength;
    }
    // unBase equals the full length both for a name that is kept and for one without a dot, so the
    // search for ".CRT" is needed again to tell them apart.
    const bool bKeep = unBase == saveas.unLength && memmem(saveas.strContent, saveas.unLength, ".CRT", 4) != nullptr;
    const int nLength = std::snprintf(strSaveAs, sizeof(strSaveAs), "%.*s%s", static_cast<int>(unBase), saveas.strContent, bKeep ? "" : ".CRT");
    // snprintf returns the length the full text would have had, so a result at or above the buffer
    // size means the name was cut. The name check is repeated because the finished name differs
    // from the one checked above.
    if (nLength < 0 || static_cast<uint32_t>(nLength) >= sizeof(strSaveAs) || !HRLN_CERTSTORE_IsSafeName(strSaveAs)) {
        return {"Certificate saving failed", REFUSED};
    }
    CertHandle hCert = nullptr;
    const HRESULT32 imported =
        Cert().ImportCert(nullptr, &file, nullptr, unKind, passphrase.unLength != 0 ? HRLN_STRARG(&passphrase) : HRLN_STRARG(), &hCert);
    // Success needs both a good result and a handle. A handle that came along with an error is
    // freed here, since no later code would do it.
    if (HRLN_IS_ERROR(imported) || hCert == nullptr) {
        if (hCert != nullptr) {
            Cert().FreeCert(&hCert);
        }
        // The one import error that gets its own text, so the user can tell a mistyped passphrase
        // from an unusable file.
        return {HRLN_HAS_STATUS(imported, ST_CREDENTIALS) ? "Invalid Passphrase" : "Certificate import failed", REFUSED};
    }
    // Success is assumed and then overwritten by the checks below; from here on each path reaches
    // the single FreeCert at the end.
    FORM_ANSWER answer = {"Certificate successfully imported!", "200 OK"};
    uint32_t bExists = 0;
    HRLN_CERTSTORE_ExistsCertInStore(&store, strSaveAs, a_pData->pECB->hUser, &bExists);
    // An existing certificate is not replaced. A protected name gets the same answer as an
    // existing one, even when nothing is stored under it.
    if (bExists != 0 || HRLN_CERTSTORE_IsProtected(&store, strSaveAs, 1) != 0) {
        answer = {"Certificate import failed, exists already", "409 Conflict"};
    } else if (HRLN_IS_ERROR(HRLN_CERTSTORE_SaveCert(hCert, &store, strSaveAs, 0, a_pData->pECB->hUser))) {
        answer = {"Certificate saving failed", "500 Internal Server Error"};
    }
    Cert().FreeCert(&hCert);
    return answer;
}

// Completion callback and the end of the record's life: each path through it frees pData exactly
// once. After a successful InitPostReceiving no other code here does so.
HRESULT32 HRLN_CERTSTORE_UPLOAD_Loaded(void* a_pvCookie, ECB* a_pECB, uint32_t a_unReason, HRESULT32 a_unResult, const char*, const char*)
{
    auto* pData = static_cast<CertUploadData*>(a_pvCookie);
    // Without an ECB there is no one to answer, so just the record is released.
    if (a_pECB == nullptr) {
        return HRLN_CERTSTORE_UPLOAD_FreeConnectionData(pData);
    }
    HRESULT32 failure = CS_OK;
    // The three specific reasons are translated only when a_unResult itself is no error. If both
    // report a failure, the next branch takes over, answers with ST_MALFORMED_REQUEST and raises
    // the security event.
    if (!HRLN_IS_ERROR(a_unResult) && a_unReason == HRLN_HTSRV_COND_FILE_ERROR) {
        failure = CS_RESULT(ST_WRONG_STATE);
    } else if (!HRLN_IS_ERROR(a_unResult) && a_unReason == HRLN_HTSRV_COND_DISK_FULL) {
        failure = CS_RESULT(ST_DISK_FULL);
    } else if (!HRLN_IS_ERROR(a_unResult) && a_unReason == HRLN_HTSRV_COND_NO_RIGHTS) {
        failure = CS_RESULT(ST_CREDENTIALS);
    } else if (a_unReason != HRLN_HTSRV_COND_ALL_OK || HRLN_HAS_STATUS(a_unResult, ST_MALFORMED_REQUEST)) {
        failure = CS_RESULT(ST_MALFORMED_REQUEST);
        if (HRLN_CERTSTORE_g_pUserDB != nullptr) {
            HRLN_CERTSTORE_g_pUserDB->RaiseSecurityEvent(a_pECB->hUser, nullptr, a_pECB, nullptr, nullptr, 0, SECURITY_EVENT_KIND,
                                                         SECURITY_EVENT_CODE);
        }
    } else if (HRLN_IS_ERROR(a_unResult)) {
        failure = a_unResult;
    }
    if (HRLN_IS_ERROR(failure)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, failure, " Failed: Error indicated from caller\n");
        HRLN_CERTSTORE_UPLOAD_FreeConnectionData(pData);
        return a_pECB->HTTP_ErrorResponse(&a_pECB, failure, 0);
    }
    // ImportUpload reads the user handle through the record, so this must be set before it is
    // called.
    pData->pECB = a_pECB;
    // A new trusted certificate changes who the drive trusts: the form takes
    // the session's token like every other change (the field, else the header).
    const MSTR token = FieldView(pData, FIELD_TOKEN);
    // A missing authentication service refuses the import. With an empty token field a null
    // pointer is passed, which leaves the check to the header.
    const bool bToken = HRLN_CERTSTORE_g_pAuthentication != nullptr &&
                        !HRLN_IS_ERROR(HRLN_CERTSTORE_g_pAuthentication->CheckSecToken(a_pECB, a_pECB->hUser,
                                                                                       token.unLength != 0 ? &token : nullptr, 0));
    // The token is judged before any byte of the file is parsed as a certificate.
    const FORM_ANSWER answer = bToken ? ImportUpload(pData) : FORM_ANSWER{"Certificate import refused: no valid MultiUseToken", "403 Forbidden"};
    // The record can go before the answer is sent, because the answer points to string literals
    // and not into the upload's streams.
    HRLN_CERTSTORE_UPLOAD_FreeConnectionData(pData);
    SendFormAnswer(a_pECB, answer);
    // The status text doubles as the success flag: anything but "200 OK" is reported to the HTTP
    // service as CS_FAILED, although the form has had its answer.
    return std::strcmp(answer.strStatus, "200 OK") == 0 ? CS_OK : CS_FAILED;
}

// Starts an upload. The access check comes before the allocation and before any body data is
// accepted. CS_OK from here means that receiving was set up, not that a certificate was imported.
HRESULT32 Import(ECB* a_pECB)
{
    if (HRLN_IS_ERROR(HRLN_ECB_Admit(a_pECB, HRLN_CERTSTORE_REST_CheckAccess, 0))) {
        HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "Certificate import failed: Import only allowed for admins.\n");
        return a_pECB->HTTP_ErrorResponse(&a_pECB, CS_DENIED, 0);
    }
    // Zeroing matters: it sets the current field to FIELD_NONE, the kind to 0, bBadExtension to
    // false and pECB to null.
    auto* pData = static_cast<CertUploadData*>(HRLN_CERTSTORE_Mem()->NewZeroed(sizeof(CertUploadData)));
    if (pData == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_CERTSTORE, "pConnectionData");
        return a_pECB->HTTP_ErrorResponse(&a_pECB, CS_NO_MEMORY, 0);
    }
    // The streams are initialised before the callbacks can append to them and before any path that
    // calls FreeStream on them.
    for (STRM& field : pData->atField) {
        Strm().InitStream(&field);
    }
    HRLN_HTSRV_UPLOAD_INIT init{};
    init.unMode = HRLN_HTSRV_UPLOAD_BLOCKS;
    init.pECB = a_pECB;
    // The same pointer comes back as a_pvCookie in the three callbacks, which is how they share
    // one upload's state.
    init.pvCookie = pData;
    init.pfnPartHeader = HRLN_CERTSTORE_UPLOAD_SubHeaderCB;
    init.pfnBlock = HRLN_CERTSTORE_UPLOAD_BlockRcvd;
    init.pfnComplete = HRLN_CERTSTORE_UPLOAD_Loaded;
    // 1048576 bytes are 1 MiB. The limit is set for the body, so the other fields and the
    // multipart framing count along with the file.
    init.unMaxBodySize = MAX_UPLOAD;
    const HRESULT32 result = HRLN_CERTSTORE_g_pHttp->InitPostReceiving(&init, nullptr);
    // Ownership stays here only when the setup fails. After success the record belongs to the
    // completion callback and must not be touched in this function.
    if (HRLN_IS_ERROR(result)) {
        HRLN_CERTSTORE_UPLOAD_FreeConnectionData(pData);
        return a_pECB->HTTP_ErrorResponse(&a_pECB, result, 0);
    }
    return CS_OK;
}

// ---- export --------------------------------------------------------------------------------------

struct EXPORT_REQUEST {
    // These pointers stay null for parameters the query does not have. Export owns the values and
    // frees them after ExportCertificate returns.
    MSTR* pmstrCertName;
    MSTR* pmstrStore;
    MSTR* pmstrPassphrase;
    MSTR* pmstrExportKey;
    MSTR* pmstrType;
};

// The outcome of an export: a message for the page, or a status alone.
struct EXPORT_FAILURE {
    // Null means that there is nothing to show: the load succeeded or the answer was already sent,
    // and result carries the status.
    const char* strMessage;
    HRESULT32 result;
};

// A null text matches nothing, so a missing "exportkey" counts as not "on".
bool EqualsNoCase(const MSTR* a_pmstr, const char* a_str)
{
    return a_pmstr != nullptr && HRLN_CERTSTORE_String()->Strcmp(a_pmstr, a_str, HRLN_E_StringCompareMode_IgnoreCase) == 0;
}

// The kind by "exporttype"; 0 when it names none.
uint32_t ExportKind(const MSTR* a_pType)
{
    // A missing type means PEM. An empty or unknown one falls through to 0 and is refused by
    // ExportCertificate.
    if (a_pType == nullptr || EqualsNoCase(a_pType, "pem") || EqualsNoCase(a_pType, "CRT")) {
        return HRLN_CERT_KIND_PEM;
    }
    if (EqualsNoCase(a_pType, "der") || EqualsNoCase(a_pType, "cer")) {
        return HRLN_CERT_KIND_DER;
    }
    if (EqualsNoCase(a_pType, "p12") || EqualsNoCase(a_pType, "pfx")) {
        return HRLN_CERT_KIND_PKCS12;
    }
    return 0;
}

// The name of the certificate that signs the server certificates.
void MasterName(char* a_strOut, uint32_t a_unSize)
{
    // The fallback is written first, so each early return below leaves a usable name in the
    // buffer.
    std::snprintf(a_strOut, a_unSize, "%s", "selfsigned.CRT");
    const MSTR* pmstrTemplate = nullptr;
    CertStoreTemplate* pTemplate = nullptr;
    // The option, its text and the template it names must all be there; the order lets each test
    // rely on the one before it.
    if (HRLN_IS_ERROR(HRLN_GetOption(HRLN_g_pMCB, HRLN_OPTION_SERVER_CERT_TEMPLATE, &pmstrTemplate)) || pmstrTemplate == nullptr ||
        pmstrTemplate->unLength == 0 || HRLN_IS_ERROR(HRLN_CERTSTORE_MGT_GetTemplate(pmstrTemplate, &pTemplate)) || pTemplate == nullptr) {
        return;
    }
    const MSTR* pCA = HRLN_CERTSTORE_GetParamValue(pTemplate->pCertParams, HRLN_CERT_PARAM_CA);
    if (pCA != nullptr && pCA->strContent != nullptr) {
        // The configured CA replaces the fallback. It may be a bare name or "store/name";
        // ExportCertificate splits it.
        std::snprintf(a_strOut, a_unSize, "%.*s", static_cast<int>(pCA->unLength), pCA->strContent);
    }
}

// The first store (of a behaviour mask) that gives the certificate; its name goes out.
HRESULT32 LoadFromStores(uint32_t a_unMask, const char* a_strName, uint32_t a_unKeyMode, HRLN_USER_HANDLE a_hUser, char* a_strStore,
                         CertHandle* a_phCert)
{
    // Stores are tried in the order of the store table, so with equal names in two stores the
    // earlier store wins.
    for (uint32_t i = 0; i < HRLN_CERTSTORE_MGT_StoreCount(); ++i) {
        const CertStoreRecord* pStore = HRLN_CERTSTORE_MGT_StoreAt(i);
        if ((pStore->unBehavior & a_unMask) == 0) {
            continue;
        }
        // Written before the attempt because the load uses it; after success the caller finds the
        // matching store's name in it. The buffer must have HRLN_CERTSTORE_MAX_STORENAME_SIZE
        // bytes.
        std::snprintf(a_strStore, HRLN_CERTSTORE_MAX_STORENAME_SIZE, "%s", pStore->strName);
        if (!HRLN_IS_ERROR(HRLN_CERTSTORE_STORE_LoadCertEx(a_strStore, a_unMask, a_strName, "CRT", a_unKeyMode, a_hUser, a_phCert))) {
            return CS_OK;
        }
        // A handle left by a failed attempt is freed before the next store overwrites it.
        if (*a_phCert != nullptr) {
            Cert().FreeCert(a_phCert);
        }
    }
    // The errors of the individual stores are dropped: the caller sees an empty store name and one
    // common "not found".
    a_strStore[0] = '\0';
    return HRLN_CERTSTORE_NOT_FOUND;
}

// Loads the certificate of a "store/name" or a bare name searched in the stores of the mask; a protected one is refused.
EXPORT_FAILURE LoadForExport(const MSTR* a_pStore, const char* a_strName, uint32_t a_unMask, bool a_bKey, HRLN_USER_HANDLE a_hUser,
                             CertHandle* a_phCert)
{
    char strStore[HRLN_CERTSTORE_MAX_STORENAME_SIZE] = "";
    char strName[HRLN_CERTSTORE_MAX_CERTNAME_SIZE];
    // With the key wanted, the load is asked to require it, so a certificate stored without its
    // key is not quietly exported alone.
    const uint32_t unKeyMode = a_bKey ? HRLN_CERTSTORE_KEY_REQUIRED : HRLN_CERTSTORE_KEY_NONE;
    if (HRLN_IS_ERROR(HRLN_CERTSTORE_STORE_SetExtension(a_strName, "CRT", strName, sizeof(strName)))) {
        return {"loading certificate failed", CS_INVALID};
    }
    HRESULT32 result = CS_OK;
    // A given store is used alone; there is no fallback to a search through the others.
    if (a_pStore != nullptr && a_pStore->unLength != 0) {
        std::snprintf(strStore, sizeof(strStore), "%.*s", static_cast<int>(a_pStore->unLength), a_pStore->strContent);
        // Protected names are never loaded for export.
        if (HRLN_CERTSTORE_IsProtected(strStore, strName, a_bKey ? 1 : 0) != 0) {
            return {"Certificate unknown", CS_DENIED};
        }
        result = HRLN_CERTSTORE_STORE_LoadCertEx(strStore, a_unMask, strName, "CRT", unKeyMode, a_hUser, a_phCert);
    } else {
        result = LoadFromStores(a_unMask, strName, unKeyMode, a_hUser, strStore, a_phCert);
    }
    // For a bare name the store is known only after the search, so this is where its protection is
    // tested. The loaded handle must be freed, as the caller gets a refusal.
    if (!HRLN_IS_ERROR(result) && *a_phCert != nullptr && HRLN_CERTSTORE_IsProtected(strStore, strName, a_bKey ? 1 : 0) != 0) {
        Cert().FreeCert(a_phCert);
        return {"Certificate unknown", CS_DENIED};
    }
    if (HRLN_IS_ERROR(result) || *a_phCert == nullptr) {
        if (*a_phCert != nullptr) {
            Cert().FreeCert(a_phCert);
        }
        HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "\"%s\" BAILED OUT %08X_err: %s : '%s'.\n", "HRLN_CERTSTORE_UPLOAD_Export",
                 static_cast<unsigned>(result), "loading certificate failed", strName);
        // A good result without a handle is turned into CS_FAILED, so a failure message never
        // comes with a success code.
        return {"loading certificate failed", HRLN_IS_ERROR(result) ? result : CS_FAILED};
    }
    return {nullptr, CS_OK};
}

// Returns a message for Export to send, or sends the answer itself. In the second case it nulls
// *a_ppECB, and Export must not answer again.
EXPORT_FAILURE ExportCertificate(ECB** a_ppECB, const EXPORT_REQUEST& a_request)
{
    const uint32_t unKind = ExportKind(a_request.pmstrType);
    if (unKind == 0) {
        return {"unknown or unsupported export type", CS_INVALID};
    }
    const bool bKey = EqualsNoCase(a_request.pmstrExportKey, "on");
    // Kept locally because *a_ppECB is nulled before the response is sent.
    ECB* pECB = *a_ppECB;
    // Asking for the key needs an administrator in each case, including the master certificate,
    // whose public part other users may fetch.
    if (bKey && !IsAdministrator(pECB)) {
        HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "Certificate access denied\n");
        return {"Access Denied", CS_DENIED};
    }
    if (bKey && (a_request.pmstrPassphrase == nullptr || a_request.pmstrPassphrase->unLength == 0)) {
        return {"Password required for exporting key", CS_INVALID};
    }
    const MSTR* pName = a_request.pmstrCertName;
    if (pName == nullptr || pName->unLength == 0) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_CERTSTORE, "Client didn't send the certname attribute\n");
        return {"Missing certificate filename", CS_INVALID};
    }
    char strName[HRLN_CERTSTORE_MAX_CERTNAME_SIZE];
    std::snprintf(strName, sizeof(strName), "%.*s", static_cast<int>(pName->unLength), pName->strContent);
    CertHandle hCert = nullptr;
    EXPORT_FAILURE failure{nullptr, CS_OK};
    // The length is tested first so that strncmp stays inside the value, which is a counted text.
    if (pName->unLength >= MASTER_PREFIX_LENGTH && std::strncmp(pName->strContent, MASTER_PREFIX, MASTER_PREFIX_LENGTH) == 0) {
        char strMaster[HRLN_CERTSTORE_PATH_SIZE];
        MasterName(strMaster, sizeof(strMaster));
        // For "_HRMASTER.name" the text at offset 9 is ".name": the client wants to know the
        // configured name and no certificate is loaded.
        const bool bNameOnly = std::strcmp(strName + MASTER_PREFIX_LENGTH, ".name") == 0;
        // Matches the bare word "selfsigned" from the template. The fallback "selfsigned.CRT"
        // differs from it and is looked up like any other certificate.
        const bool bSelfSigned = strcasecmp(strMaster, "selfsigned") == 0;
        if (bSelfSigned && !bNameOnly) {
            return {"no mastercert defined, selfsigned configured for servercerts", HRLN_CERTSTORE_NOT_FOUND};
        }
        if (bNameOnly) {
            *a_ppECB = nullptr;
            return {nullptr, pECB->HTTP_SendResponse(&pECB, bSelfSigned ? "selfsigned" : strMaster, nullptr, nullptr, "cache-control", "no-cache")};
        }
        // "CA/root.CRT" has its slash at 2, giving store "CA" and name "root.CRT". Without a slash
        // the stores with the CA behaviour are searched.
        const char* pSlash = std::strchr(strMaster, '/');
        const MSTR store = MSTR_View(strMaster, pSlash != nullptr ? static_cast<uint32_t>(pSlash - strMaster) : 0);
        failure = LoadForExport(pSlash != nullptr ? &store : nullptr, pSlash != nullptr ? pSlash + 1 : strMaster, HRLN_CERTSTORE_CA, bKey,
                                pECB->hUser, &hCert);
        // A refusal for protection passes unchanged to the common handling below; other failures
        // get a text that names the master certificate.
        if (failure.strMessage != nullptr && failure.result != CS_DENIED) {
            return {"configured mastercert not found", failure.result};
        }
        // Only the master certificate must be valid to be exported. The handle is freed here
        // because this return skips the common FreeCert.
        if (failure.strMessage == nullptr && Cert().IsCertValid(hCert) == 0) {
            Cert().FreeCert(&hCert);
            return {"configured mastercert is invalid", CS_BAD_MASTER};
        }
    } else {
        // Ordinary certificates are for administrators, even without their key.
        if (!IsAdministrator(pECB)) {
            HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "Certificate access denied\n");
            return {"Access Denied", CS_DENIED};
        }
        failure = LoadForExport(a_request.pmstrStore, strName, HRLN_CERTSTORE_ANY, bKey, pECB->hUser, &hCert);
    }
    if (failure.strMessage != nullptr) {
        if (failure.result == CS_DENIED) {
            HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "Certificate unkown\n");
        }
        return failure;
    }
    MSTR* pmstrOut = nullptr;
    // The passphrase is handed over for PKCS#12 with the key; the other types are exported without
    // one.
    const bool bWithKey = bKey && unKind == HRLN_CERT_KIND_PKCS12;
    const HRESULT32 result = Cert().ExportCert(hCert, unKind, bWithKey ? HRLN_STRARG(a_request.pmstrPassphrase) : HRLN_STRARG(), &pmstrOut);
    // Freed before the result is examined, so neither the failure path nor the success path has to
    // do it.
    Cert().FreeCert(&hCert);
    if (HRLN_IS_ERROR(result) || pmstrOut == nullptr) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_CERTSTORE, "exporting failed.\n");
        HRLN_CERTSTORE_String()->Free(&pmstrOut);
        return {"exporting certificate failed", CS_INVALID};
    }
    *a_ppECB = nullptr;
    // The ECB pointer was nulled first: even if sending fails, Export must not start a second
    // response. The send result travels back in the status.
    const HRESULT32 sent = pECB->HTTP_SendResponse(&pECB, pmstrOut, "200 OK", "application/octet-stream", "cache-control", "no-cache");
    HRLN_CERTSTORE_String()->Free(&pmstrOut);
    return {nullptr, sent};
}

// Reads the query, runs the export and turns a refusal into the page's answer.
HRESULT32 Export(ECB* a_pECB)
{
    HRLN_HTSRV_ENUM hEnum = nullptr;
    EXPORT_REQUEST request{};
    // If the enumeration cannot be opened, the values stay null and the export ends with "Missing
    // certificate filename".
    if (!HRLN_IS_ERROR(HRLN_CERTSTORE_g_pHttp->EnumRequestParameter(a_pECB, HRLN_HTSRV_SOURCE_QUERY, nullptr, 1, &hEnum))) {
        struct WANTED {
            const char* strName;
            MSTR** ppValue;
        };
        const WANTED wanted[] = {{"certname", &request.pmstrCertName},     {"srcstorage", &request.pmstrStore},
                                 {"passphrase", &request.pmstrPassphrase}, {"exportkey", &request.pmstrExportKey},
                                 {"exporttype", &request.pmstrType}};
        for (const WANTED& want : wanted) {
            // Each lookup starts again from the beginning, so the parameters may stand in the
            // query in another order than in this table.
            HRLN_CERTSTORE_g_pHttp->ResetParameterEnum(hEnum);
            HRLN_CERTSTORE_g_pHttp->FindRequestParameter(hEnum, HRLN_HTSRV_SOURCE_QUERY, want.strName, want.ppValue, nullptr);
        }
        HRLN_CERTSTORE_g_pHttp->FreeParameterEnum(&hEnum);
    }
    ECB* pECB = a_pECB;
    const EXPORT_FAILURE outcome = ExportCertificate(&pECB, request);
    // Freed on success and failure alike. The outcome stays usable, since its messages are
    // literals and not parts of these values.
    for (MSTR** ppValue : {&request.pmstrCertName, &request.pmstrStore, &request.pmstrPassphrase, &request.pmstrExportKey,
                           &request.pmstrType}) {
        HRLN_CERTSTORE_String()->Free(ppValue);
    }
    // Null means that ExportCertificate has sent the answer, so nothing more may be written to
    // this request.
    if (pECB == nullptr) {
        return outcome.result;
    }
    if (outcome.strMessage == nullptr) {
        return pECB->HTTP_ErrorResponse(&pECB, outcome.result, 0);
    }
    HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "CERTSTORE: %s !\n", outcome.strMessage);
    char strBody[MESSAGE_SIZE];
    std::snprintf(strBody, sizeof(strBody), "ERROR: %s\n", outcome.strMessage);
    // Each refusal goes to the page as 400, whatever its result code; the code itself is just
    // returned to the caller.
    SendFormAnswer(pECB, {strBody, REFUSED});
    return outcome.result;
}

}  // namespace

// Entry point for a new request. The results of Export and Import are dropped because both deal
// with the response themselves; for a POST it may still be pending when CS_OK is returned.
HRESULT32 HRLN_CERTSTORE_UPLOAD_OnNewRequest(ECB* a_pECB)
{
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_pECB);
    switch (HRLN_ECB_Method(a_pECB)) {
    case HRLN_HTTP_METHOD_GET:
        Export(a_pECB);
        return CS_OK;
    case HRLN_HTTP_METHOD_POST:
        Import(a_pECB);
        return CS_OK;
    default:
        return a_pECB->HTTP_ErrorResponse(&a_pECB, HRLN_RESULT(ST_NOT_IMPLEMENTED, MODULE_NONE), 0);
    }
}
