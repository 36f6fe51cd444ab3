// The JSON form of a certificate (its fields as the Cert service lists them,
// then "meta"), the "/certapi" address of a stored certificate, the JSON links
// of a trust chain, and the store's two text encoders.
#include <cstdio>
#include <cstring>

#include "harlune/Core/Services/CertStore/CertStoreInternal.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "harlune/Packages/JSON/Service/Json.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

// Turns a certificate into JSON by walking its fields by index and letting each field's counts
// choose the shape: an object for subfields, an array for several values, otherwise one plain
// value. Values pass through PrintStringArray, which fetches them from the Cert service, writes
// them and releases them, with PrintScalar writing the single elements. The issuer gets an extra
// URL, found by the store search and built from separately encoded path segments. The two encoders
// are created on demand and shared by later calls until HRLN_CERTSTORE_FreeEncoders drops them.
// Errors travel up as result codes and stop the walk over the fields.
constexpr uint16_t ST_CERT_NO_SUBFIELD = 0xE624;
// PrintSubFields takes this status, like the one above, as the end of the subfields and not as a
// failure.
constexpr uint16_t ST_CERT_NO_VALUE = 0xE625;
// Takes the place of a link: as the URL of an issuer object whose issuer was not found, and as a
// bare string from HRLN_CERTSTORE_PrintIncompleteChain.
constexpr const char* INCOMPLETE_CHAIN = "::INCOMPLETE_CHAIN::";

// Made on first use, by kind (HRLN_CERTSTORE_ENCODING).
HRLN_ESC_INSTANCE* g_apEncoders[2] = {};

// Both accessors dereference the service pointer without a test, so the JSON and Cert services
// must be connected before anything is printed.
const HRLN_JSON_IF& Json() { return *HRLN_CERTSTORE_g_pJSON; }
const HRLN_CERT_IF& Cert() { return *HRLN_CERTSTORE_g_pCert; }

HRESULT32 PrintScalar(HRLN_JSON_WRITER* a_pWriter, uint32_t a_unType, const char* a_strName, const void* a_pvData)
{
    if (a_unType == HRLN_VT_LPSTR) {
        const char* strText = a_pvData != nullptr ? static_cast<const char*>(a_pvData) : "";
        const char* pColon = std::strchr(strText, ':');
        // Only unnamed values, the elements of an array, are split, and only at the first colon:
        // "A:b:c" becomes {"A": "b:c"}. A named value keeps its colons as plain text.
        if (a_strName == nullptr && pColon != nullptr) {
            // "DNS:host" in a list becomes {"DNS": "host"}.
            const MSTR name = MSTR_View(strText, static_cast<uint32_t>(pColon - strText));
            HRESULT32 result = Json().Writer_BeginNode(a_pWriter, nullptr, HRLN_JSON_E_Type_Object);
            if (!HRLN_IS_ERROR(result)) {
                result = Json().Writer_WriteStringNode(a_pWriter, &name, pColon + 1);
            }
            return HRLN_IS_ERROR(result) ? result : Json().Writer_EndNode(a_pWriter, HRLN_JSON_E_Type_Object);
        }
        return Json().Writer_WriteStringNode(a_pWriter, a_strName, strText);
    }
    return Json().Writer_WriteNode(a_pWriter, a_strName, a_unType, a_pvData);
}

// Asks for the list form of one value, then goes by the type that comes back: an array becomes a
// JSON array under a_strName, anything else a single scalar. A null a_strName is for use inside an
// open JSON array, as PrintField does.
HRESULT32 PrintStringArray(HRLN_JSON_WRITER* a_pWriter, CertHandle a_hCert, const char* a_strName, uint32_t a_unField, uint32_t a_unSubField,
                           uint32_t a_unValue)
{
    HRLN_OMU_VALUE value{};
    HRESULT32 result = Cert().GetFieldValue(a_hCert, a_unField | HRLN_CERT_FORM_LIST, a_unSubField, a_unValue, &value);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    void* pvData = nullptr;
    uint32_t unSize = 0;
    uint32_t unType = 0;
    result = HRLN_CERTSTORE_g_pOMUtils->GetRawValueEx(&value, &pvData, &unSize, &unType);
    if (!HRLN_IS_ERROR(result) && unType == HRLN_VT_ARRAY) {
        const auto* pArray = static_cast<const HRLN_OMU_ARRAY*>(pvData);
        if (pArray == nullptr || pArray->RawArray == nullptr) {
            HRLN_BAILOUT_AS(HRLN_LVL_FILE, "HRLN_CERTSTORE_PrintStringArray", CS_MISSING, "ppstrElem was HRLN_NULL inconsistent array value\n");
        } else {
            result = Json().Writer_BeginNode(a_pWriter, a_strName, HRLN_JSON_E_Type_Array);
            const auto* pBytes = static_cast<const uint8_t*>(pArray->RawArray);
            // The upper bound is inclusive: bounds 0 and 2 give three elements, and a lower bound
            // of 1 still starts at byte 0 because the offset counts from unLowerBound.
            for (uint32_t i = pArray->unLowerBound; i <= pArray->unUpperBound && !HRLN_IS_ERROR(result); ++i) {
                const uint8_t* pElement = pBytes + static_cast<size_t>(i - pArray->unLowerBound) * pArray->unElementSize;
                // A string element holds a pointer to its text, so it is read through once; for
                // other types PrintScalar gets the address of the element itself.
                const void* pvElement = pArray->unDataType == HRLN_VT_LPSTR ? *reinterpret_cast<const char* const*>(pElement)
                                                                           : static_cast<const void*>(pElement);
                result = PrintScalar(a_pWriter, pArray->unDataType, nullptr, pvElement);
            }
            if (!HRLN_IS_ERROR(result)) {
                result = Json().Writer_EndNode(a_pWriter, HRLN_JSON_E_Type_Array);
            }
        }
    } else if (!HRLN_IS_ERROR(result)) {
        result = PrintScalar(a_pWriter, unType, a_strName, pvData);
    }
    // Has to come after the writing, since pvData and the array elements were obtained from this
    // value.
    HRLN_CERTSTORE_g_pOMUtils->CleanupValue(&value);
    return result;
}

// Writes the subfields as one object, in index order, until the count is reached or the Cert
// service reports that there are no more. An "Issuer" field also gets a "URL" member as its last
// entry.
HRESULT32 PrintSubFields(HRLN_JSON_WRITER* a_pWriter, CertHandle a_hCert, const char* a_strName, uint32_t a_unField, uint32_t a_unCount)
{
    HRESULT32 result = Json().Writer_BeginNode(a_pWriter, a_strName, HRLN_JSON_E_Type_Object);
    for (uint32_t i = 0; i < a_unCount && !HRLN_IS_ERROR(result); ++i) {
        const char* strSubName = nullptr;
        result = Cert().GetSubFieldName(a_hCert, a_unField, i, &strSubName);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        // Kept apart from result, so that running out of subfields ends the loop but still lets
        // the object be completed and closed.
        const HRESULT32 value = PrintStringArray(a_pWriter, a_hCert, strSubName, a_unField, i, 0);
        if (HRLN_HAS_STATUS(value, ST_CERT_NO_SUBFIELD) || HRLN_HAS_STATUS(value, ST_CERT_NO_VALUE)) {
            break;
        }
    }
    if (!HRLN_IS_ERROR(result) && a_strName != nullptr && std::strcmp(a_strName, "Issuer") == 0) {
        CertIssuerLocation location{};
        // The return value is not needed: location starts zeroed, so an empty strCertName
        // afterwards means that no stored issuer was found.
        HRLN_CERTSTORE_FindIssuer(a_hCert, HRLN_CERTSTORE_REST_SystemUser(), &location, nullptr);
        if (location.strCertName[0] == '\0') {
            result = Json().WPrintf(a_pWriter, "URL: %M", HRLN_JSON_Str(INCOMPLETE_CHAIN));
        } else {
            result = HRLN_CERTSTORE_REST_PrintCertUrl(&location, a_pWriter);
        }
    }
    return HRLN_IS_ERROR(result) ? result : Json().Writer_EndNode(a_pWriter, HRLN_JSON_E_Type_Object);
}

// Chooses the shape of a field from its two counts. Subfields win over values; with neither, the
// field is asked for as one value with index 0.
HRESULT32 PrintField(HRLN_JSON_WRITER* a_pWriter, CertHandle a_hCert, const char* a_strName, uint32_t a_unField)
{
    uint32_t unSubFields = 0;
    uint32_t unValues = 0;
    HRESULT32 result = Cert().GetSubFieldCount(a_hCert, a_unField, &unSubFields);
    if (!HRLN_IS_ERROR(result)) {
        result = Cert().GetFieldArrayCount(a_hCert, a_unField, &unValues);
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    if (unSubFields > 0) {
        return PrintSubFields(a_pWriter, a_hCert, a_strName, a_unField, unSubFields);
    }
    if (unValues == 0) {
        return PrintStringArray(a_pWriter, a_hCert, a_strName, a_unField, 0, 0);
    }
    result = Json().Writer_BeginNode(a_pWriter, a_strName, HRLN_JSON_E_Type_Array);
    for (uint32_t i = 0; i < unValues && !HRLN_IS_ERROR(result); ++i) {
        // The elements are unnamed, so a "DNS:host" text is split into an object here.
        result = PrintStringArray(a_pWriter, a_hCert, nullptr, a_unField, 0, i);
    }
    return HRLN_IS_ERROR(result) ? result : Json().Writer_EndNode(a_pWriter, HRLN_JSON_E_Type_Array);
}

}  // namespace

// Frees the encoders while the escaper service is still connected; without it the pointers are
// only forgotten. As they end up null, a later HRLN_CERTSTORE_Encode creates them again.
void HRLN_CERTSTORE_FreeEncoders()
{
    for (HRLN_ESC_INSTANCE*& pEncoder : g_apEncoders) {
        if (pEncoder != nullptr && HRLN_CERTSTORE_g_pEscaper != nullptr) {
            HRLN_CERTSTORE_g_pEscaper->FreeBuffer(&pEncoder);
        }
        pEncoder = nullptr;
    }
}

// Writes the encoded text, with its terminator, into the caller's buffer. a_eKind indexes both the
// encoder cache and the table of names, so it must be one of the two kinds.
HRESULT32 HRLN_CERTSTORE_Encode(HRLN_CERTSTORE_ENCODING a_eKind, const char* a_strText, char* a_strOut, uint32_t a_unSize)
{
    static constexpr const char* s_astrTable[2][2] = {{"WWW-URLENCODED_WITHOUT_PLUS", nullptr}, {"XML", "Attribute"}};
    HRLN_ESC_INSTANCE*& pEncoder = g_apEncoders[a_eKind];
    if (pEncoder == nullptr &&
        (HRLN_CERTSTORE_g_pEscaper == nullptr ||
         HRLN_IS_ERROR(HRLN_CERTSTORE_g_pEscaper->NewInstance(s_astrTable[a_eKind][0], s_astrTable[a_eKind][1], &pEncoder)))) {
        // Leaves the slot empty after a failed creation, so the next call tries again instead of
        // using a half-made encoder.
        pEncoder = nullptr;
        HRLN_FAIL(HRLN_LVL_PARAM, CS_MISSING, " Failed: Creating %s encoder failed\n", s_astrTable[a_eKind][0]);
    }
    MSTR encoded = MSTR_EMPTY_VIEW();
    uint32_t bChanged = 0;
    const HRESULT32 result = HRLN_CERTSTORE_g_pEscaper->EncodeEx(a_strText, pEncoder, 0, &encoded, &bChanged);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    const int nLength = std::snprintf(a_strOut, a_unSize, "%.*s", static_cast<int>(encoded.unLength), encoded.strContent != nullptr ? encoded.strContent : "");
    // Only a changed text comes in a buffer of its own that must be freed, and it is freed after
    // the copy above has read it.
    if (bChanged != 0) {
        HRLN_CERTSTORE_g_pEscaper->FreeBuffer(&encoded.strContent);
    }
    // snprintf returns the length the full text needs: 8 characters for an 8 byte buffer give 8,
    // but only 7 fit beside the terminator, so this is CS_INVALID.
    return nLength < 0 || static_cast<uint32_t>(nLength) >= a_unSize ? CS_INVALID : CS_OK;
}

HRESULT32 HRLN_CERTSTORE_REST_PrintCertUrl(const CertIssuerLocation* a_pInfo, HRLN_JSON_WRITER* a_pWriter)
{
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_pInfo);
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_pWriter);
    // No certificate name means nothing to link to: no member is written and the call still
    // succeeds.
    if (a_pInfo->strCertName[0] == '\0') {
        return CS_OK;
    }
    // URL encoding turns one byte into at most three, as a space into "%20", hence three times the
    // size of each name.
    char strStore[3 * HRLN_CERTSTORE_MAX_STORENAME_SIZE];
    char strCert[3 * HRLN_CERTSTORE_MAX_CERTNAME_SIZE];
    // Each segment encoded; the slashes between them stay.
    HRESULT32 result = HRLN_CERTSTORE_Encode(HRLN_CERTSTORE_ENC_URL, a_pInfo->strStoreName, strStore, sizeof(strStore));
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_CERTSTORE_Encode(HRLN_CERTSTORE_ENC_URL, a_pInfo->strCertName, strCert, sizeof(strCert));
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    char strUrl[HRLN_CERTSTORE_PATH_SIZE];
    std::snprintf(strUrl, sizeof(strUrl), "/certapi/stores/%s/certs/%s", strStore, strCert);
    return Json().WPrintf(a_pWriter, "URL: %M", HRLN_JSON_Str(strUrl));
}

// Writes one complete object. The caller chooses through a_pMeta whether the "meta" member is
// added; null leaves it out.
HRESULT32 HRLN_CERTSTORE_Print_Certificate(HRLN_JSON_WRITER* a_pWriter, CertHandle a_hCert, const HRLN_CERTSTORE_REST_CertMeta* a_pMeta)
{
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_pWriter);
    uint32_t unFields = 0;
    if (HRLN_IS_ERROR(Cert().GetFieldCount(a_hCert, &unFields))) {
        HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "no certificate fields!");
        // A certificate whose fields cannot be counted still gives an object, holding at most
        // "meta".
        unFields = 0;
    }
    HRESULT32 result = Json().Writer_BeginNode(a_pWriter, nullptr, HRLN_JSON_E_Type_Object);
    for (uint32_t i = 0; i < unFields && !HRLN_IS_ERROR(result); ++i) {
        const char* strName = nullptr;
        result = Cert().GetFieldName(a_hCert, i, &strName);
        if (!HRLN_IS_ERROR(result)) {
            result = PrintField(a_pWriter, a_hCert, strName, i);
        }
    }
    if (!HRLN_IS_ERROR(result) && a_pMeta != nullptr) {
        result = Json().WPrintf(a_pWriter, "meta: { key: %M, keyType: %M, valid: %B, trusted: %B }", HRLN_JSON_Str(a_pMeta->strKey),
                                HRLN_JSON_Str(a_pMeta->strKeyType), a_pMeta->bValid, a_pMeta->bTrusted);
    }
    return HRLN_IS_ERROR(result) ? result : Json().Writer_EndNode(a_pWriter, HRLN_JSON_E_Type_Object);
}

// Writes one unnamed object, so the caller must have an array open or be at the top level. "URL"
// is left out when a_pFound is null or has an empty certificate name.
HRESULT32 HRLN_CERTSTORE_PrintChainLink(HRLN_JSON_WRITER* a_pWriter, const char* a_strName, const CertIssuerLocation* a_pFound)
{
    HRESULT32 result = Json().Writer_BeginNode(a_pWriter, nullptr, HRLN_JSON_E_Type_Object);
    if (!HRLN_IS_ERROR(result)) {
        result = Json().Writer_WriteStringNode(a_pWriter, "NAME", a_strName);
    }
    if (!HRLN_IS_ERROR(result) && a_pFound != nullptr) {
        result = HRLN_CERTSTORE_REST_PrintCertUrl(a_pFound, a_pWriter);
    }
    return HRLN_IS_ERROR(result) ? result : Json().Writer_EndNode(a_pWriter, HRLN_JSON_E_Type_Object);
}

HRESULT32 HRLN_CERTSTORE_PrintIncompleteChain(HRLN_JSON_WRITER* a_pWriter)
{
    return Json().Writer_WriteStringNode(a_pWriter, nullptr, INCOMPLETE_CHAIN);
}
