// Certificate handles and their objects, the mapping of library errors and
// the name tables every concern of the package looks things up in.
#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/CertSrvc/CertSrvcInternal.h"

// Holders call this when they go out of scope. While no memory interface is set it does nothing,
// so destroying a holder late does not dereference null.
void HRLN_CERT_MEM_FREE::operator()(void* a_p) const
{
    if (HRLN_CERT_Mem() != nullptr) {
        HRLN_CERT_Mem()->Free(a_p);
    }
}

// The string interface wants the address of the pointer. Here that is the address of the
// parameter, so the holder's own pointer is not touched.
void HRLN_CERT_MSTR_FREE::operator()(MSTR* a_p) const
{
    if (HRLN_CERT_String() != nullptr) {
        HRLN_CERT_String()->Free(&a_p);
    }
}

HRLN_CERT_BIO_PTR HRLN_CERT_NewMemBio(const char* a_pbyData, uint32_t a_unLength)
{
    // BIO_new_mem_buf refuses a null buffer, so null data is replaced by this byte and gives an
    // empty BIO. Null data must therefore come with length 0. The BIO refers to the memory without
    // copying it, which is why the byte is static and why the caller's data must outlive the BIO.
    static const char s_chEmpty = 0;
    return HRLN_CERT_BIO_PTR(HRLN_CERTS_g_pCryptLib->BIO_new_mem_buf(a_pbyData != nullptr ? a_pbyData : &s_chEmpty,
                                                                     static_cast<int>(a_unLength)));
}

HRLN_CERT_BIO_PTR HRLN_CERT_NewGrowingBio()
{
    // A memory BIO made this way owns its buffer and extends it with each write, as export needs
    // because it does not know the size beforehand.
    return HRLN_CERT_BIO_PTR(HRLN_CERTS_g_pCryptLib->BIO_new(HRLN_CERTS_g_pCryptLib->BIO_s_mem()));
}

MSTR HRLN_CERT_BioBytes(BIO* a_pBio)
{
    char* pbyData = nullptr;
    const long lLength = HRLN_CERTS_g_pCryptLib->BIO_get_mem_data(a_pBio, &pbyData);
    // The result is a view into the BIO's own buffer, valid only until the BIO is written, read or
    // freed. A null pointer or a length of 0 or less gives an empty view.
    return MSTR_View(pbyData, pbyData != nullptr && lLength > 0 ? static_cast<uint32_t>(lLength) : 0);
}

void HRLN_CERT_ClearLibraryErrors()
{
    // ERR_get_error removes the oldest entry and answers 0 once the queue is empty. Callers drain
    // the queue so that a later failure is not mapped from a stale error.
    while (HRLN_CERTS_g_pCryptLib->ERR_get_error() != 0) {
    }
}

// ---- handles ------------------------------------------------------------------------

HRESULT32 HRLN_CERT_CreateCertObj(CertHandle* a_phCertificate)
{
    // The caller's variable is written only once the record exists, so it keeps its old value when
    // memory runs out. The new record is given back through HRLN_CERT_FreeCert.
    auto* pCert = static_cast<CertRecord*>(HRLN_CERT_Mem()->New(sizeof(CertRecord)));
    if (pCert == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CERT, "pCert");
    }
    *pCert = CertRecord{nullptr, 0, nullptr, 0, nullptr, 1, nullptr, 1, 1};
    *a_phCertificate = pCert;
    return CERT_OK;
}

// Gives up one reference and nulls the caller's handle whether or not the record goes away. With a
// count of 2 it drops to 1 and the answer is CERT_IGNORED; with a count of 1 the record is freed
// and the answer is CERT_OK. A null handle is accepted.
HRESULT32 HRLN_CERT_FreeCert(CertHandle* a_phCertificate)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_phCertificate);
    CertRecord* pCert = *a_phCertificate;
    if (pCert == nullptr) {
        return CERT_OK;
    }
    *a_phCertificate = nullptr;
    if (--pCert->unRefCount > 0) {
        return CERT_IGNORED;
    }
    // The certificate and key can only be freed through the library adapter, so both are passed
    // over when it is null. The memory of the record itself is released below in either case.
    const HRLN_PORTCRYPTLIB_IF* pCrypt = HRLN_CERT_ReleaseLib();
    if (pCrypt != nullptr) {
        if (pCert->pX509Cert != nullptr) {
            pCrypt->X509_free(pCert->pX509Cert);
        }
        if (pCert->pEVPKey != nullptr) {
            pCrypt->EVP_PKEY_free(pCert->pEVPKey);
        }
    }
    // Delete takes the address of a void pointer, hence the copy. The fields and the thumbprint
    // hang on the record, so they must go before it does.
    void* pvFields = pCert->paCertFields;
    HRLN_CERT_Mem()->Delete(&pvFields);
    HRLN_CERT_String()->Free(&pCert->pmstrThumbPrint);
    HRLN_CERT_Mem()->Free(pCert);
    return CERT_OK;
}

// Each successful call adds a reference that needs its own HRLN_CERT_FreeCert, otherwise the
// record is never released.
HRESULT32 HRLN_CERT_PreserveCert(CertHandle a_hCertificate)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_hCertificate);
    ++a_hCertificate->unRefCount;
    return CERT_OK;
}

// The X509 pointer is lent without a new reference: the caller must not free it, and it is good
// only as long as the handle is. The output is nulled before the handle is checked, so a failure
// leaves no old pointer in it.
HRESULT32 HRLN_CERT_GetX509Handle(CertHandle a_hCertificate, X509** a_phX509Handle)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_phX509Handle);
    *a_phX509Handle = nullptr;
    HRLN_GUARD_PTR(MODULE_CERT, a_hCertificate);
    if (a_hCertificate->pX509Cert == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, CERT_NOT_FOUND, "a_hCertificate->pX509Cert was HRLN_NULL no cert\n");
    }
    *a_phX509Handle = a_hCertificate->pX509Cert;
    return CERT_OK;
}

// Lends the handle's key if it is of the wanted kind; as with the certificate, no reference is
// added. A handle without a key and a key of another kind both answer CERT_NOT_FOUND.
HRESULT32 HRLN_CERT_GetKeyHandle(CertHandle a_hCertificate, uint32_t a_unKeyKind, EVP_PKEY** a_phKeyHandle)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_phKeyHandle);
    *a_phKeyHandle = nullptr;
    HRLN_GUARD_PTR(MODULE_CERT, a_hCertificate);
    EVP_PKEY* pKey = a_hCertificate->pEVPKey;
    if (pKey == nullptr) {
        return CERT_NOT_FOUND;
    }
    // 0 means that any key type will do, -1 that the requested kind is unknown; other values are
    // library type ids to compare with.
    int nWanted = 0;
    switch (a_unKeyKind) {
    case HRLN_CERT_KEY_ANY:
        nWanted = 0;
        break;
    case HRLN_CERT_KEY_RSA:
        nWanted = EVP_PKEY_RSA;
        break;
    case HRLN_CERT_KEY_DSA:
        nWanted = EVP_PKEY_DSA;
        break;
    case HRLN_CERT_KEY_DH:
        nWanted = EVP_PKEY_DH;
        break;
    default:
        nWanted = -1;
        break;
    }
    const HRLN_PORTCRYPTLIB_IF* pCrypt = HRLN_CERTS_g_pCryptLib;
    // HRLN_CERT_KEY_ANY does not ask the library and so works without the adapter. For an RSA key
    // and HRLN_CERT_KEY_DSA, nWanted is EVP_PKEY_DSA, the library reports EVP_PKEY_RSA, and the
    // key is withheld.
    if (nWanted < 0 || (nWanted != 0 && (pCrypt == nullptr || pCrypt->EVP_PKEY_id(pKey) != nWanted))) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_CERT, "HRLN_CERT_GetKeyHandle: cert without key\n");
        return CERT_NOT_FOUND;
    }
    *a_phKeyHandle = pKey;
    return CERT_OK;
}

// Answers CERT_NOT_AVAILABLE whatever the handle is; the output may be null and is cleared if
// given.
HRESULT32 HRLN_CERT_GetCRLHandle(CertHandle, void** a_ppCRL)
{
    if (a_ppCRL != nullptr) {
        *a_ppCRL = nullptr;
    }
    HRLN_FAIL(HRLN_LVL_FILE, CERT_NOT_AVAILABLE, "no CRL-support!\n");
}

// ---- library errors ------------------------------------------------------------------

HRESULT32 HRLN_CERT_MapErrorCode(const CertMapEntry* a_pMap, HRLN_STRARG a_strPrefix, unsigned long a_ulCode)
{
    // Tries three rows in turn: prefix with the exact reason, an empty name with the reason if it
    // is a common one, and the prefix with number 0 as its default. If none fits, the answer is
    // CERT_FAILED.
    if (a_ulCode == 0 || a_pMap == nullptr) {
        return CERT_FAILED;
    }
    // The table holds only the low 12 bits of a reason: 0x05800074 gives 0x074, which is 116.
    const uint32_t unReason = static_cast<uint32_t>(a_ulCode & 0xFFF);
    // In a system error the lower bits hold an errno value, so the common flag means nothing there
    // and must not be trusted.
    const bool bCommon = (a_ulCode & ERR_RFLAG_COMMON) != 0 && (a_ulCode & ERR_SYSTEM_FLAG) == 0;
    const char* strPrefix = MSTR_Raw(a_strPrefix) != nullptr ? MSTR_Raw(a_strPrefix) : "";
    const uint32_t unPrefix = MSTR_Len(a_strPrefix);
    // The lengths are compared first because HRLN_strnicmp looks at unPrefix characters only, and
    // a longer row name starting with the prefix would match too. A row with an empty name is a
    // common row; a null name ends the table.
    const auto find = [&](bool a_bWithPrefix, uint32_t a_unReason) -> const CertMapEntry* {
        for (const CertMapEntry* pRow = a_pMap; pRow->strName != nullptr; ++pRow) {
            const bool bPrefixMatches = a_bWithPrefix ? (unPrefix > 0 && std::strlen(pRow->strName) == unPrefix &&
                                                         HRLN_strnicmp(pRow->strName, strPrefix, unPrefix) == 0)
                                                      : pRow->strName[0] == '\0';
            if (bPrefixMatches && pRow->unNumber == a_unReason) {
                return pRow;
            }
        }
        return nullptr;
    };
    const CertMapEntry* pRow = find(true, unReason);
    if (pRow == nullptr && bCommon) {
        pRow = find(false, unReason);
    }
    if (pRow == nullptr) {
        pRow = find(true, 0);
    }
    return pRow != nullptr ? CERT_RESULT(static_cast<uint16_t>(pRow->unValue)) : CERT_FAILED;
}

// Logs the failure and turns the library's recorded error into a result. If nothing was recorded
// the code stays 0, which HRLN_CERT_MapErrorCode answers with CERT_FAILED.
HRESULT32 HRLN_CERT_MapOpenSSLError(const char* a_strText, uint32_t a_unLevel)
{
    const HRLN_PORTCRYPTLIB_IF* pCrypt = HRLN_CERTS_g_pCryptLib;
    if (pCrypt == nullptr) {
        return CERT_FAILED;
    }
    MSTR mstrPrefix = MSTR_EMPTY_VIEW();
    unsigned long ulCode = 0;
    pCrypt->LogOpenSSLError(a_strText, a_unLevel, &mstrPrefix, &ulCode);
    if (ulCode == 0) {
        HRLN_LOG(a_unLevel, MODULE_CERT, "%s : no error recorded by the library\n", a_strText != nullptr ? a_strText : "");
    }
    return HRLN_CERT_MapErrorCode(HRLN_CERTS_g_pErrorMap, &mstrPrefix, ulCode);
}

// ---- name tables ---------------------------------------------------------------------

namespace {

// The first row of a map a predicate takes, or null.
template <class PRED>
const CertMapEntry* HRLN_CERT_FindRow(const CertMapEntry* a_pMap, PRED a_fnTakes)
{
    // The map must not be null and must end with a row whose name is null. Among duplicates the
    // earliest row wins.
    for (const CertMapEntry* pRow = a_pMap; pRow->strName != nullptr; ++pRow) {
        if (a_fnTakes(*pRow)) {
            return pRow;
        }
    }
    return nullptr;
}

}  // namespace

// Finds a row by its full name, ignoring case; a_unId narrows the search to one number, and 0
// accepts any number.
HRESULT32 HRLN_CERT_GetMapEntryByName(const CertMapEntry* a_pMap, HRLN_STRARG a_strName, uint32_t a_unId,
                                      const CertMapEntry** a_ppEntry)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_ppEntry);
    *a_ppEntry = nullptr;
    HRLN_GUARD_PTR(MODULE_CERT, a_pMap);
    HRLN_GUARD_PTR(MODULE_CERT, a_strName);
    const char* strName = MSTR_Raw(a_strName);
    const uint32_t unLength = MSTR_Len(a_strName);
    *a_ppEntry = HRLN_CERT_FindRow(a_pMap, [&](const CertMapEntry& a_row) {
        // Without the length test the name "ab" would also find a row "abc", as only two
        // characters would be compared.
        return std::strlen(a_row.strName) == unLength && HRLN_strnicmp(a_row.strName, strName, unLength) == 0 &&
               (a_unId == 0 || a_row.unNumber == a_unId);
    });
    if (*a_ppEntry == nullptr) {
        // The name comes with a length and need not be terminated, so the log prints exactly that
        // many characters.
        HRLN_FAIL(HRLN_LVL_VERBOSE, CERT_NOT_FOUND, "unknown name; %.*s\n", static_cast<int>(unLength), strName != nullptr ? strName : "");
    }
    return CERT_OK;
}

// Unlike the lookups by name and by value, a miss here answers CERT_NULL_PARAM. The output is null
// after a miss.
HRESULT32 HRLN_CERT_GetMapEntryById(const CertMapEntry* a_pMap, uint32_t a_unId, const CertMapEntry** a_ppEntry)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_ppEntry);
    HRLN_GUARD_PTR(MODULE_CERT, a_pMap);
    *a_ppEntry = HRLN_CERT_FindRow(a_pMap, [&](const CertMapEntry& a_row) { return a_row.unNumber == a_unId; });
    if (*a_ppEntry == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, CERT_NULL_PARAM, "unknown id\n");
    }
    return CERT_OK;
}

// A miss is not logged here. If several rows share a value, the first one supplies the name.
HRESULT32 HRLN_CERT_GetMapEntryByValue(const CertMapEntry* a_pMap, uint32_t a_unValue, const CertMapEntry** a_ppEntry)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_ppEntry);
    HRLN_GUARD_PTR(MODULE_CERT, a_pMap);
    *a_ppEntry = HRLN_CERT_FindRow(a_pMap, [&](const CertMapEntry& a_row) { return a_row.unValue == a_unValue; });
    return *a_ppEntry != nullptr ? CERT_OK : CERT_NOT_FOUND;
}

// Picks the map for an extension field. The kind stays 0 for the usage fields and is set only for
// the two alternative name fields, which share one map.
HRESULT32 HRLN_CERT_GetExtFieldMap(uint32_t a_unFieldId, const CertMapEntry** a_ppMap, uint32_t* a_punKind)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_ppMap);
    HRLN_GUARD_PTR(MODULE_CERT, a_punKind);
    *a_ppMap = nullptr;
    *a_punKind = 0;
    switch (a_unFieldId) {
    case HRLN_CERT_FIELD_KEY_USAGE:
        *a_ppMap = HRLN_CERTS_g_pKeyUsageMap;
        break;
    case HRLN_CERT_FIELD_EXT_KEY_USAGE:
        *a_ppMap = HRLN_CERTS_g_pExtKeyUsageMap;
        break;
    case HRLN_CERT_FIELD_SUBJECT_ALT_NAME:
    case HRLN_CERT_FIELD_ISSUER_ALT_NAME:
        *a_ppMap = HRLN_CERTS_g_pGeneralNameMap;
        *a_punKind = HRLN_CERT_MAP_GENERAL_NAMES;
        break;
    default:
        HRLN_FAIL(HRLN_LVL_WARNING, CERT_NOT_AVAILABLE, "unknown extension requested\n");
    }
    // The map pointers are globals that may still be null. Refusing that here lets callers walk
    // the map after a success without checking it.
    if (*a_ppMap == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, CERT_NOT_AVAILABLE, "HRLN_CERTS_g_pCryptLib was HRLN_NULL PortCryptlib not available\n");
    }
    return CERT_OK;
}

namespace {

// The row of an extension field's option map that a_fnFind picks; a_strFailure
// is logged when there is none.
template <class FIND>
HRESULT32 HRLN_CERT_OptionRow(uint32_t a_unFieldId, const char* a_strFailure, const char* a_strCaller, FIND a_fnFind,
                              const CertMapEntry** a_ppEntry)
{
    const CertMapEntry* pMap = nullptr;
    uint32_t unKind = 0;
    HRESULT32 result = HRLN_CERT_GetExtFieldMap(a_unFieldId, &pMap, &unKind);
    if (!HRLN_IS_ERROR(result)) {
        // The lookup runs only with a map that was found, so a_fnFind need not expect null. Either
        // failure is then logged once under the public caller's name and its code is passed on
        // unchanged.
        result = a_fnFind(pMap, a_ppEntry);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, a_strCaller, result, "%s", a_strFailure);
    }
    return CERT_OK;
}

}  // namespace

// The value is 0 after a failure, so the result, not the value, tells whether the option exists.
HRESULT32 HRLN_CERT_GetExtFieldOptionValue(uint32_t a_unFieldId, HRLN_STRARG a_strName, uint32_t* a_punValue)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_punValue);
    *a_punValue = 0;
    const CertMapEntry* pEntry = nullptr;
    const HRESULT32 result = HRLN_CERT_OptionRow(
        a_unFieldId, " Failed: Unknown extension field option\n", __func__,
        [&](const CertMapEntry* a_pMap, const CertMapEntry** a_ppEntry) { return HRLN_CERT_GetMapEntryByName(a_pMap, a_strName, 0, a_ppEntry); },
        &pEntry);
    // Success implies a row, because the lookup answers CERT_OK only after it has set the entry.
    if (!HRLN_IS_ERROR(result)) {
        *a_punValue = pEntry->unValue;
    }
    return result;
}

// The name handed out belongs to the map row; the caller must not free it.
HRESULT32 HRLN_CERT_GetExtFieldOptionName(uint32_t a_unFieldId, uint32_t a_unValue, const char** a_pstrName)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_pstrName);
    *a_pstrName = nullptr;
    const CertMapEntry* pEntry = nullptr;
    const HRESULT32 result = HRLN_CERT_OptionRow(
        a_unFieldId, " Failed: Unknown extension extension field option\n", __func__,
        [&](const CertMapEntry* a_pMap, const CertMapEntry** a_ppEntry) { return HRLN_CERT_GetMapEntryByValue(a_pMap, a_unValue, a_ppEntry); },
        &pEntry);
    if (!HRLN_IS_ERROR(result)) {
        *a_pstrName = pEntry->strName;
    }
    return result;
}
