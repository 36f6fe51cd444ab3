// The field table and a handle's field description: which fields a
// certificate has, in certificate order, with their names, sub-fields,
// critical flags and value counts; the subject's names.
#include <iterator>

#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/CertSrvc/CertSrvcInternal.h"

namespace {

// Presents a certificate as one indexed list of fields: eight fixed ones, an entry for each
// extension, then two thumbprint entries. A constant table supplies names and sub-fields by field
// id. HRLN_CERT_GetFieldCount builds the list on first use and keeps it in the handle. Functions
// that take a field index read that list and fail until it exists, while the ById functions and
// HRLN_CERT_GetCertNames work from the table or from the certificate itself. Certificate content
// is reached through the library interface in HRLN_CERTS_g_pCryptLib.
constexpr const char* HRLN_CERT_UNKNOWN_NAME = "UNKNOWN";

// Issuer and Subject: the whole name, then the attributes 1 to 16 under the
// library's short names.
constexpr CertSubFieldDescr HRLN_CERTS_g_aNameSubFields[] = {
    {HRLN_CERT_NAME_DIRNAME, "DirName"},
    {1, nullptr}, {2, nullptr}, {3, nullptr}, {4, nullptr}, {5, nullptr}, {6, nullptr}, {7, nullptr}, {8, nullptr},
    {9, nullptr}, {10, nullptr}, {11, nullptr}, {12, nullptr}, {13, nullptr}, {14, nullptr}, {15, nullptr}, {16, nullptr},
};
// From here down to the policy table a sub-field's id is its position plus one: index 1 of
// Validity is id 2, "NotAfter". The name table above differs, since "DirName" takes position 0 and
// attribute n therefore stands at index n.
constexpr CertSubFieldDescr HRLN_CERTS_g_aValiditySubFields[] = {{1, "NotBefore"}, {2, "NotAfter"}};
constexpr CertSubFieldDescr HRLN_CERTS_g_aPubkeySubFields[] = {{1, "KeyAlgorithm"}, {2, "KeyLength"}, {3, "Key"}};
constexpr CertSubFieldDescr HRLN_CERTS_g_aAuthKeyIdSubFields[] = {{1, "Keyid"}, {2, "Issuer"}, {3, "Serial"}};
constexpr CertSubFieldDescr HRLN_CERTS_g_aPolicyMappingSubFields[] = {{1, "IssuerDomainPolicy"}, {2, "SubjectDomainPolicy"}};
constexpr CertSubFieldDescr HRLN_CERTS_g_aBasicConstraintsSubFields[] = {{1, "CA"}, {2, "Pathlen"}};
constexpr CertSubFieldDescr HRLN_CERTS_g_aNameConstraintsSubFields[] = {{1, "Permitted"}, {2, "Excluded"}};
constexpr CertSubFieldDescr HRLN_CERTS_g_aPolicyConstraintsSubFields[] = {{1, "RequiredExplicitPolicy"},
                                                                          {2, "InhibitPolicyMapping"}};
constexpr CertSubFieldDescr HRLN_CERTS_g_aInfoAccessSubFields[] = {{1, "Method"}, {2, "Location"}};
constexpr CertSubFieldDescr HRLN_CERTS_g_aPolicySubFields[] = {{1, "Id"}, {2, "Qualifier"}};

// Takes the sub-field array by reference so that N comes from the array itself; a sub-field added
// to a table changes the row's count without a second edit.
template <size_t N>
constexpr CertFieldRow Row(uint32_t a_unId, const char* a_strName, const CertSubFieldDescr (&a_aSubFields)[N])
{
    return CertFieldRow{a_unId, a_strName, a_aSubFields, static_cast<uint32_t>(N)};
}
// A row without sub-fields has a null array and a count of 0. Code that indexes the array must
// test the count first, as HRLN_CERT_SubFieldAt does.
constexpr CertFieldRow Row(uint32_t a_unId, const char* a_strName)
{
    return CertFieldRow{a_unId, a_strName, nullptr, 0};
}

// The row of id n stands at position n - 1; extension rows take the library's
// short name of their object.
constexpr CertFieldRow HRLN_CERTS_g_aFieldTable[] = {
    Row(1, "Version"),
    Row(2, "Serial"),
    Row(3, "SignatureAlgorithm"),
    Row(4, "Issuer", HRLN_CERTS_g_aNameSubFields),
    Row(5, "Validity", HRLN_CERTS_g_aValiditySubFields),
    Row(6, "Subject", HRLN_CERTS_g_aNameSubFields),
    Row(7, "Pubkey", HRLN_CERTS_g_aPubkeySubFields),
    Row(8, "Signature"),
    Row(9, nullptr),
    Row(10, nullptr),
    Row(11, nullptr),
    Row(12, nullptr),
    Row(13, nullptr),
    Row(14, nullptr),
    Row(15, nullptr),
    Row(16, nullptr),
    Row(17, nullptr, HRLN_CERTS_g_aAuthKeyIdSubFields),
    Row(18, nullptr),
    Row(19, nullptr),
    Row(20, nullptr, HRLN_CERTS_g_aPolicyMappingSubFields),
    Row(21, nullptr),
    Row(22, nullptr),
    Row(23, nullptr, HRLN_CERTS_g_aBasicConstraintsSubFields),
    Row(24, nullptr, HRLN_CERTS_g_aNameConstraintsSubFields),
    Row(25, nullptr),
    Row(26, nullptr),
    Row(27, nullptr, HRLN_CERTS_g_aPolicyConstraintsSubFields),
    Row(28, nullptr),
    Row(29, nullptr, HRLN_CERTS_g_aInfoAccessSubFields),
    Row(30, nullptr, HRLN_CERTS_g_aInfoAccessSubFields),
    Row(31, nullptr, HRLN_CERTS_g_aPolicySubFields),
    Row(32, "ThumbPrintAlgorithm"),
    Row(33, "ThumbPrint"),
    Row(0, nullptr),
};
// HRLN_CERT_FieldRow computes a position from the id, so a row left out or added in the middle
// would shift the ones after it. The check catches a changed number of rows, but not two rows that
// have changed places.
static_assert(std::size(HRLN_CERTS_g_aFieldTable) == 34, "ids 1 to 33 and a last row");

// Entries before and after the extensions: fields 1 to 8, then 32 and 33.
constexpr uint32_t HRLN_CERT_FIXED_FIELDS = 8;
// The eight fixed fields plus the two thumbprint entries: a certificate with 3 extensions gets 13
// entries.
constexpr uint32_t HRLN_CERT_DESCR_EXTRA = 10;

// Tells a list that has not been built (CERT_NOT_AVAILABLE) from an index past its end
// (CERT_NULL_PARAM). The record is dereferenced at once, so callers check the handle for null
// first. a_strCaller lets the message carry the name of the public function instead of this
// helper.
HRESULT32 HRLN_CERT_CheckIndex(const CertRecord* a_pCert, uint32_t a_unFieldIndex, const char* a_strCaller)
{
    if (a_pCert->paCertFields == nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, a_strCaller, CERT_NOT_AVAILABLE,
                     "a_pCert->paCertFields was HRLN_NULL GetFieldCount has NOT been called\n");
    }
    if (a_unFieldIndex >= a_pCert->unCountCertFields) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, a_strCaller, CERT_NULL_PARAM,
                     "(a_unFieldIndex < a_pCert->unCountCertFields) was FALSE:\n    Field index out of bounds\n");
    }
    return CERT_OK;
}

// The description entry at an index, checked as every index operation does.
HRESULT32 HRLN_CERT_Entry(CertHandle a_hCertificate, uint32_t a_unFieldIndex, const CertFieldDescr** a_ppEntry,
                          const char* a_strCaller)
{
    // On failure *a_ppEntry is left as it was, which is why callers start with a null pointer. On
    // success it points into the handle's own array and is not a copy.
    const HRESULT32 result = HRLN_CERT_CheckIndex(a_hCertificate, a_unFieldIndex, a_strCaller);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, a_strCaller, result, " Failed: could not get field descr\n");
    }
    *a_ppEntry = &a_hCertificate->paCertFields[a_unFieldIndex];
    return CERT_OK;
}

// The library's short name of a name attribute, or "UNKNOWN".
const char* HRLN_CERT_AttributeName(uint32_t a_unSubFieldId)
{
    const HRLN_PORTCRYPTLIB_IF* pCrypt = HRLN_CERTS_g_pCryptLib;
    // Without the library the NID stays undefined, so the next line reaches pCrypt only when it is
    // not null. Both an unknown attribute and a missing name end in the same fallback.
    const int nNid = pCrypt != nullptr ? pCrypt->NameEntry2NID(a_unSubFieldId) : NID_undef;
    const char* strName = nNid != NID_undef ? pCrypt->OBJ_nid2sn(nNid) : nullptr;
    return strName != nullptr ? strName : HRLN_CERT_UNKNOWN_NAME;
}

// Only the numbered attributes of the name table lack a name of their own; for those the sub-field
// id is looked up as a name attribute.
const char* HRLN_CERT_SubFieldName(const CertSubFieldDescr& a_subField)
{
    return a_subField.strName != nullptr ? a_subField.strName : HRLN_CERT_AttributeName(a_subField.unId);
}

// Fills a new array and hands it to the handle as the last step. The caller must already have
// checked the library pointer and pX509Cert, because both are used here without a test. Allocation
// is the one step that can fail the build, and it comes before the handle is touched, so a later
// HRLN_CERT_GetFieldCount can try again.
HRESULT32 HRLN_CERT_BuildFieldDescription(CertHandle a_hCertificate)
{
    const HRLN_PORTCRYPTLIB_IF* pCrypt = HRLN_CERTS_g_pCryptLib;
    X509* pX509 = a_hCertificate->pX509Cert;
    const int nExtensions = pCrypt->X509_get_ext_count(pX509);
    // A negative extension count is taken as 0, which keeps the conversion to unsigned from
    // producing a huge size; the list then has just the 10 standing entries.
    const uint32_t unCount = HRLN_CERT_DESCR_EXTRA + static_cast<uint32_t>(nExtensions > 0 ? nExtensions : 0);
    auto* paFields = static_cast<CertFieldDescr*>(HRLN_CERT_Mem()->NewZeroed(unCount * sizeof(CertFieldDescr)));
    if (paFields == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CERT, "pCertFields");
    }
    // Entry i takes table row i, so index 0 is field id 1, "Version". NID, value count and
    // critical flag are 0 because these fields are not extensions.
    for (uint32_t i = 0; i < HRLN_CERT_FIXED_FIELDS; ++i) {
        paFields[i] = CertFieldDescr{&HRLN_CERTS_g_aFieldTable[i], 0, 0, 0, HRLN_CERTS_g_aFieldTable[i].strName};
    }
    // Extension i goes to entry 8 + i whether it is recognised or not. HRLN_CERT_GetFieldValue
    // relies on this when it turns an index back into an extension position.
    for (int i = 0; i < nExtensions; ++i) {
        X509_EXTENSION* pExtension = pCrypt->X509_get_ext(pX509, i);
        const int nNid = pCrypt->OBJ_obj2nid(pCrypt->X509_EXTENSION_get_object(pExtension));
        const uint32_t unFieldId = nNid != NID_undef ? pCrypt->NID2ExtensionId(nNid) : 0;
        CertFieldDescr& entry = paFields[HRLN_CERT_FIXED_FIELDS + static_cast<uint32_t>(i)];
        // The entry starts as an unknown extension: no row, but with its NID and critical flag.
        // That is already a complete entry if no field id is found below.
        entry = CertFieldDescr{nullptr, nNid, 0, pCrypt->X509_EXTENSION_get_critical(pExtension) != 0 ? 1u : 0u,
                               HRLN_CERT_UNKNOWN_NAME};
        if (unFieldId == 0) {
            HRLN_LOG(HRLN_LVL_FILE, MODULE_CERT, "unFieldId > 0 was FALSE:\n    Unknown NID\n");
            // The entry stays in the list with a null row, so users of pRow have to allow for
            // null.
            continue;
        }
        entry.pRow = HRLN_CERT_FieldRow(unFieldId);
        const char* strName = pCrypt->OBJ_nid2sn(nNid);
        entry.strName = strName != nullptr ? strName : HRLN_CERT_UNKNOWN_NAME;
        // This count is looked up by id and reads pX509Cert, not the list, so it works before the
        // list is stored in the handle. Its result is not checked: the function clears the count
        // first, so a failure leaves 0. Single-value fields also keep 0, not 1.
        if (HRLN_CERT_IsMultiValueField(unFieldId)) {
            HRLN_CERT_GetFieldArrayCountById(a_hCertificate, unFieldId, &entry.unValueCount);
        }
    }
    for (uint32_t i = 0; i < 2; ++i) {
        // The id less one is the table position. With 3 extensions unCount is 13, so the two
        // thumbprint rows land at entries 11 and 12, right after the last extension at 10.
        const CertFieldRow& row = HRLN_CERTS_g_aFieldTable[HRLN_CERT_FIELD_THUMBPRINT_ALGORITHM - 1 + i];
        paFields[unCount - 2 + i] = CertFieldDescr{&row, 0, 0, 0, row.strName};
    }
    // A non-null paCertFields marks the list as built, so it is set only once every entry has been
    // filled.
    a_hCertificate->paCertFields = paFields;
    a_hCertificate->unCountCertFields = unCount;
    return CERT_OK;
}

}  // namespace

// Id 7 gives position 6, "Pubkey". Id 0 and ids above the thumbprint give null, so the last table
// row with id 0 is not returned and callers must test the result.
const CertFieldRow* HRLN_CERT_FieldRow(uint32_t a_unFieldId)
{
    return a_unFieldId >= 1 && a_unFieldId <= HRLN_CERT_FIELD_THUMBPRINT ? &HRLN_CERTS_g_aFieldTable[a_unFieldId - 1] : nullptr;
}

// The fields whose values are counted. HRLN_CERT_GetFieldArrayCountById treats the decoded
// extension of such a field as a library stack, so a field added here must decode to one.
// HRLN_CERT_FIELD_NONE also answers true and is turned away separately there.
bool HRLN_CERT_IsMultiValueField(uint32_t a_unFieldId)
{
    switch (a_unFieldId) {
    case HRLN_CERT_FIELD_POLICY_MAPPINGS:
    case HRLN_CERT_FIELD_NONE:
    case HRLN_CERT_FIELD_AUTHORITY_INFO_ACCESS:
    case HRLN_CERT_FIELD_SUBJECT_INFO_ACCESS:
    case HRLN_CERT_FIELD_CERTIFICATE_POLICIES:
        return true;
    default:
        return false;
    }
}

// Must come before the functions that take a field index, as it is what builds their list. Later
// calls on the same handle return the stored count without reading the certificate again. The
// output is cleared right after its own check, so every later failure leaves 0.
HRESULT32 HRLN_CERT_GetFieldCount(CertHandle a_hCertificate, uint32_t* a_punCount)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_punCount);
    *a_punCount = 0;
    HRLN_GUARD_PTR(MODULE_CERT, a_hCertificate);
    HRLN_GUARD_PTR(MODULE_CERT, a_hCertificate->pX509Cert);
    if (HRLN_CERTS_g_pCryptLib == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, CERT_NOT_AVAILABLE, "HRLN_CERTS_g_pCryptLib was HRLN_NULL PortCryptlib not available\n");
    }
    if (a_hCertificate->paCertFields == nullptr) {
        const HRESULT32 result = HRLN_CERT_BuildFieldDescription(a_hCertificate);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    *a_punCount = a_hCertificate->unCountCertFields;
    return CERT_OK;
}

namespace {

// One word of a description entry (the word is cleared first).
HRESULT32 HRLN_CERT_EntryWord(CertHandle a_hCertificate, uint32_t a_unFieldIndex, uint32_t CertFieldDescr::*a_pWord,
                              uint32_t* a_punOut, const char* a_strCaller, const char* a_strOutOfBounds)
{
    *a_punOut = 0;
    // A list that has not been built gives CERT_NULL_PARAM here, whereas HRLN_CERT_CheckIndex
    // answers CERT_NOT_AVAILABLE for the same state. The message names whichever of the two
    // pointers was null.
    if (a_hCertificate == nullptr || a_hCertificate->paCertFields == nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, a_strCaller, CERT_NULL_PARAM, " Null Parameter: %s\n",
                     a_hCertificate == nullptr ? "a_hCertificate" : "a_hCertificate->paCertFields");
    }
    if (a_unFieldIndex >= a_hCertificate->unCountCertFields) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, a_strCaller, CERT_NULL_PARAM, "(a_unFieldIndex < a_hCertificate->unCountCertFields) was FALSE:\n    %s\n",
                     a_strOutOfBounds);
    }
    *a_punOut = a_hCertificate->paCertFields[a_unFieldIndex].*a_pWord;
    return CERT_OK;
}

}  // namespace

// Returns the count stored when the list was built. 0 can mean a single-value field, an extension
// without a field id, or one whose values could not be counted.
HRESULT32 HRLN_CERT_GetFieldArrayCount(CertHandle a_hCertificate, uint32_t a_unFieldIndex, uint32_t* a_punCount)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_punCount);
    return HRLN_CERT_EntryWord(a_hCertificate, a_unFieldIndex, &CertFieldDescr::unValueCount, a_punCount, __func__,
                               "Index out of bounds");
}

// The flag is 0 or 1 as stored at build time; the fixed and thumbprint fields answer 0. Extensions
// without a field id still report their real flag.
HRESULT32 HRLN_CERT_IsCritical(CertHandle a_hCertificate, uint32_t a_unFieldIndex, uint32_t* a_pbCritical)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_pbCritical);
    return HRLN_CERT_EntryWord(a_hCertificate, a_unFieldIndex, &CertFieldDescr::bCritical, a_pbCritical, __func__,
                               "Field index out of bounds");
}

namespace {

// One thing of the description entry at an index, given to a_fnTake.
template <class TAKE>
HRESULT32 HRLN_CERT_FromEntry(CertHandle a_hCertificate, uint32_t a_unFieldIndex, const char* a_strCaller, TAKE a_fnTake)
{
    // Has to come before HRLN_CERT_Entry, which dereferences the handle without a test.
    HRLN_GUARD_PTR(MODULE_CERT, a_hCertificate);
    const CertFieldDescr* pEntry = nullptr;
    const HRESULT32 result = HRLN_CERT_Entry(a_hCertificate, a_unFieldIndex, &pEntry, a_strCaller);
    // a_fnTake runs only on success, so after a failure the caller's output keeps the default it
    // was given beforehand.
    if (!HRLN_IS_ERROR(result)) {
        a_fnTake(*pEntry);
    }
    return result;
}

}  // namespace

// The output is "UNKNOWN" before anything else can fail, so a caller that ignores the result still
// has a printable string. The name handed out is the pointer held by the entry, not a copy.
HRESULT32 HRLN_CERT_GetFieldName(CertHandle a_hCertificate, uint32_t a_unFieldIndex, const char** a_pstrFieldName)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_pstrFieldName);
    *a_pstrFieldName = HRLN_CERT_UNKNOWN_NAME;
    // A null handle is let through here so as not to be dereferenced; HRLN_CERT_FromEntry then
    // rejects it.
    if (a_hCertificate != nullptr) {
        HRLN_GUARD_PTR(MODULE_CERT, a_hCertificate->paCertFields);
    }
    return HRLN_CERT_FromEntry(a_hCertificate, a_unFieldIndex, __func__, [&](const CertFieldDescr& a_entry) {
        *a_pstrFieldName = a_entry.strName != nullptr ? a_entry.strName : HRLN_CERT_UNKNOWN_NAME;
    });
}

HRESULT32 HRLN_CERT_GetFieldId(CertHandle a_hCertificate, uint32_t a_unFieldIndex, uint32_t* a_punFieldId)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_punFieldId);
    *a_punFieldId = 0;
    // An extension without field id has no row: it answers 0, "no field".
    const HRESULT32 result = HRLN_CERT_FromEntry(a_hCertificate, a_unFieldIndex, __func__, [&](const CertFieldDescr& a_entry) {
        *a_punFieldId = a_entry.pRow != nullptr ? a_entry.pRow->unId : 0;
    });
    // The error code passes through unchanged; this step adds a message of its own to those
    // already logged below.
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: wrong field index\n");
    }
    return CERT_OK;
}

// Issuer and Subject answer 17, "DirName" and 16 attributes, whether or not the certificate holds
// them all. A field without sub-fields and an extension without a row both answer 0 with CERT_OK.
HRESULT32 HRLN_CERT_GetSubFieldCount(CertHandle a_hCertificate, uint32_t a_unFieldIndex, uint32_t* a_punCount)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_punCount);
    *a_punCount = 0;
    return HRLN_CERT_FromEntry(a_hCertificate, a_unFieldIndex, __func__, [&](const CertFieldDescr& a_entry) {
        *a_punCount = a_entry.pRow != nullptr ? a_entry.pRow->unSubFieldsCount : 0;
    });
}

namespace {

// The sub-field description at a position of an entry's row.
HRESULT32 HRLN_CERT_SubFieldAt(CertHandle a_hCertificate, uint32_t a_unFieldIndex, uint32_t a_unSubFieldIndex,
                               const CertSubFieldDescr** a_ppSubField, const char* a_strCaller)
{
    if (a_hCertificate == nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, a_strCaller, CERT_NULL_PARAM, " Null Parameter: a_hCertificate\n");
    }
    const CertFieldDescr* pEntry = nullptr;
    const HRESULT32 result = HRLN_CERT_Entry(a_hCertificate, a_unFieldIndex, &pEntry, a_strCaller);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    const CertFieldRow* pCertfieldDescr = pEntry->pRow;
    // An extension without a field id has no table row and therefore no sub-fields to choose from.
    if (pCertfieldDescr == nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, a_strCaller, CERT_NOT_AVAILABLE, "pCertfieldDescr was HRLN_NULL no field description\n");
    }
    // Also protects rows without sub-fields: their count is 0, so every index is refused before
    // the null array is used.
    if (a_unSubFieldIndex >= pCertfieldDescr->unSubFieldsCount) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, a_strCaller, CERT_NULL_PARAM,
                     "(a_unSubFieldIndex < pCertfieldDescr->unSubFieldsCount) was FALSE:\n    Subfield index out of bounds\n");
    }
    *a_ppSubField = &pCertfieldDescr->pSubFields[a_unSubFieldIndex];
    return CERT_OK;
}

}  // namespace

HRESULT32 HRLN_CERT_GetSubFieldId(CertHandle a_hCertificate, uint32_t a_unFieldIndex, uint32_t a_unSubFieldIndex,
                                  uint32_t* a_punSubFieldId)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_punSubFieldId);
    *a_punSubFieldId = 0;
    const CertSubFieldDescr* pSubField = nullptr;
    // The result is returned only after the output is set: on failure pSubField is still null and
    // the id becomes 0.
    const HRESULT32 result = HRLN_CERT_SubFieldAt(a_hCertificate, a_unFieldIndex, a_unSubFieldIndex, &pSubField, __func__);
    *a_punSubFieldId = pSubField != nullptr ? pSubField->unId : 0;
    return result;
}

// Unlike the id, the name falls back to "UNKNOWN" on failure. The same text can also come with
// CERT_OK when the library has no name for an attribute, so the result has to be looked at to tell
// the two apart.
HRESULT32 HRLN_CERT_GetSubFieldName(CertHandle a_hCertificate, uint32_t a_unFieldIndex, uint32_t a_unSubFieldIndex,
                                    const char** a_pstrSubFieldName)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_pstrSubFieldName);
    const CertSubFieldDescr* pSubField = nullptr;
    const HRESULT32 result = HRLN_CERT_SubFieldAt(a_hCertificate, a_unFieldIndex, a_unSubFieldIndex, &pSubField, __func__);
    *a_pstrSubFieldName = pSubField != nullptr ? HRLN_CERT_SubFieldName(*pSubField) : HRLN_CERT_UNKNOWN_NAME;
    return result;
}

// Needs no handle, since it searches the constant table: field 7 with sub-field 2 gives
// "KeyLength". On failure the output is null, not "UNKNOWN" as in HRLN_CERT_GetSubFieldName.
HRESULT32 HRLN_CERT_GetSubFieldNameById(uint32_t a_unFieldId, uint32_t a_unSubFieldId, const char** a_pstrSubFieldName)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_pstrSubFieldName);
    *a_pstrSubFieldName = nullptr;
    // The id may carry form bits outside the mask; they are removed because they would push it out
    // of the table's range.
    const CertFieldRow* pCertFieldDescr = HRLN_CERT_FieldRow(a_unFieldId & HRLN_CERT_FIELD_ID_MASK);
    if (pCertFieldDescr == nullptr || pCertFieldDescr->pSubFields == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERT_NOT_AVAILABLE, "pCertFieldDescr->pSubFields was HRLN_NULL no subfields\n");
    }
    // Compares ids instead of indexing by them, because position and id are not related in the
    // same way in every sub-field table.
    for (uint32_t i = 0; i < pCertFieldDescr->unSubFieldsCount; ++i) {
        if (pCertFieldDescr->pSubFields[i].unId == a_unSubFieldId) {
            *a_pstrSubFieldName = HRLN_CERT_SubFieldName(pCertFieldDescr->pSubFields[i]);
            return CERT_OK;
        }
    }
    HRLN_FAIL(HRLN_LVL_WARNING, CERT_NOT_FOUND, "pReqSubfield was HRLN_NULL subfield not found\n");
}

// Turns indexes into ids and leaves the reading to HRLN_CERT_GetFieldValueById. Field index 4 with
// sub-field index 1 becomes field id 5, Validity, and sub-field id 2, "NotAfter". Extensions
// without a field id cannot go that way and are written out here as hex, with the sub-field and
// value indexes ignored.
HRESULT32 HRLN_CERT_GetFieldValue(CertHandle a_hCertificate, uint32_t a_unFieldIndex, uint32_t a_unSubFieldIndex,
                                  uint32_t a_unValueIndex, HRLN_OMU_VALUE* a_pOutValue)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_pOutValue);
    HRLN_GUARD_PTR(MODULE_CERT, a_hCertificate);
    // The field index also carries the wanted output form in the bits outside the mask. The two
    // parts are separated here because the bounds check must see the bare index.
    const uint32_t unForm = a_unFieldIndex & ~HRLN_CERT_FIELD_ID_MASK;
    const uint32_t unIndex = a_unFieldIndex & HRLN_CERT_FIELD_ID_MASK;
    const CertFieldDescr* pEntry = nullptr;
    const HRESULT32 result = HRLN_CERT_Entry(a_hCertificate, unIndex, &pEntry, __func__);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    const CertFieldRow* pRow = pEntry->pRow;
    if (pRow == nullptr) {
        // An extension without field id: its content as it stands.
        const HRLN_PORTCRYPTLIB_IF* pCrypt = HRLN_CERTS_g_pCryptLib;
        // Undoes the layout of the list: entry 9 is extension 1. The subtraction cannot wrap,
        // since the eight fixed entries have a row and do not get here.
        X509_EXTENSION* pExtension = pCrypt->X509_get_ext(a_hCertificate->pX509Cert,
                                                          static_cast<int>(unIndex - HRLN_CERT_FIXED_FIELDS));
        HRLN_ASN1_STRING_INFO info{};
        pCrypt->ASN1_STRING_get(pExtension != nullptr ? pCrypt->X509_EXTENSION_get_data(pExtension) : nullptr, &info);
        return HRLN_CERT_ByteArray2Hex(info.pbyData, static_cast<uint32_t>(info.nLength), unForm, a_pOutValue);
    }
    uint32_t unSubFieldId = 0;
    // A field without sub-fields accepts sub-field index 0 and goes on with sub-field id 0. Any
    // other index is sent to HRLN_CERT_SubFieldAt, which reports it as out of bounds.
    if (pRow->unSubFieldsCount > 0 || a_unSubFieldIndex > 0) {
        const CertSubFieldDescr* pSubField = nullptr;
        const HRESULT32 resultSub = HRLN_CERT_SubFieldAt(a_hCertificate, unIndex, a_unSubFieldIndex, &pSubField, __func__);
        if (HRLN_IS_ERROR(resultSub)) {
            return resultSub;
        }
        unSubFieldId = pSubField->unId;
    }
    // The form bits are joined to the field id again, so the wanted output form travels on with
    // it.
    return HRLN_CERT_GetFieldValueById(a_hCertificate, pRow->unId | unForm, unSubFieldId, a_unValueIndex, a_pOutValue);
}

// Counts the values by decoding the extension on each call. It does not need the field list, which
// lets the list's own build use it.
HRESULT32 HRLN_CERT_GetFieldArrayCountById(CertHandle a_hCertificate, uint32_t a_unFieldId, uint32_t* a_punCount)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_punCount);
    *a_punCount = 0;
    HRLN_GUARD_PTR(MODULE_CERT, a_hCertificate);
    const uint32_t unFieldId = a_unFieldId & HRLN_CERT_FIELD_ID_MASK;
    const HRLN_PORTCRYPTLIB_IF* pCrypt = HRLN_CERTS_g_pCryptLib;
    // A single-value field is an ordinary case, so it answers CERT_NOT_FOUND without a message.
    // HRLN_CERT_FIELD_NONE needs its own test because HRLN_CERT_IsMultiValueField accepts it.
    if (!HRLN_CERT_IsMultiValueField(unFieldId) || unFieldId == HRLN_CERT_FIELD_NONE || pCrypt == nullptr ||
        a_hCertificate->pX509Cert == nullptr) {
        return CERT_NOT_FOUND;
    }
    // Starting from -1 searches from the beginning, so the first extension with this NID is the
    // one counted.
    const int nIndex = pCrypt->X509_get_ext_by_NID(a_hCertificate->pX509Cert, pCrypt->Extension2NID(unFieldId), -1);
    if (nIndex < 0) {
        return CERT_NOT_FOUND;
    }
    X509_EXTENSION* pExtension = pCrypt->X509_get_ext(a_hCertificate->pX509Cert, nIndex);
    void* pExtStack = pCrypt->X509V3_EXT_d2i(pExtension);
    if (pExtStack == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERT_RESULT(ST_WRITE_FAILED), "pExtStack was HRLN_NULL No extension structure found!\n");
    }
    // The library's stack count can be negative, which is reported as 0 rather than converted to a
    // large unsigned number.
    const int nCount = pCrypt->OPENSSL_sk_num(0, static_cast<const OPENSSL_STACK*>(pExtStack));
    *a_punCount = nCount > 0 ? static_cast<uint32_t>(nCount) : 0;
    // The decoded structure belongs to this function and is released after the count has been
    // taken from it. A new early return between decoding and this line would have to release it
    // too.
    pCrypt->FreeExtData(pExtension, pExtStack);
    return CERT_OK;
}

// Reads the flag from the certificate by field id, so the field list need not have been built. The
// two failures differ: CERT_NOT_AVAILABLE when the id maps to no extension NID, CERT_NOT_FOUND
// when this certificate does not have the extension.
HRESULT32 HRLN_CERT_GetCriticalById(CertHandle a_hCertificate, uint32_t a_unFieldId, uint32_t* a_pbCritical)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_pbCritical);
    *a_pbCritical = 0;
    HRLN_GUARD_PTR(MODULE_CERT, a_hCertificate);
    HRLN_GUARD_PTR(MODULE_CERT, a_hCertificate->pX509Cert);
    const HRLN_PORTCRYPTLIB_IF* pCrypt = HRLN_CERTS_g_pCryptLib;
    if (pCrypt == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, CERT_NOT_AVAILABLE, "HRLN_CERTS_g_pCryptLib was HRLN_NULL PortCryptlib not available\n");
    }
    const uint32_t unFieldId = a_unFieldId & HRLN_CERT_FIELD_ID_MASK;
    const int nNid = unFieldId != HRLN_CERT_FIELD_NONE ? pCrypt->Extension2NID(unFieldId) : NID_undef;
    if (nNid == NID_undef) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERT_NOT_AVAILABLE, "(iNId == HRLN_NID_undef) was TRUE:\n    Undefined Cert Extension Field ID!\n");
    }
    const int nIndex = pCrypt->X509_get_ext_by_NID(a_hCertificate->pX509Cert, nNid, -1);
    if (nIndex < 0) {
        HRLN_FAIL(HRLN_LVL_INFO, CERT_NOT_FOUND, "pExtension was HRLN_NULL extension not found\n");
    }
    *a_pbCritical = pCrypt->X509_EXTENSION_get_critical(pCrypt->X509_get_ext(a_hCertificate->pX509Cert, nIndex)) != 0 ? 1 : 0;
    return CERT_OK;
}

// Gives the chosen subject names; an output the caller does not want may be null. A name absent
// from the subject is left as an empty string and the call still returns CERT_OK, so callers test
// the string, not the result.
HRESULT32 HRLN_CERT_GetCertNames(CertHandle a_hCertificate, MSTR* a_pmstrCommonName, MSTR* a_pmstrEmail,
                                 MSTR* a_pmstrGivenName, MSTR* a_pmstrSurname)
{
    struct NAME_OUT {
        MSTR* pmstr;
        int nNid;
    };
    // Pairing each output with its NID lets one loop clear them and another fill them; a further
    // name needs just one more line here.
    const NAME_OUT aOutputs[] = {{a_pmstrCommonName, NID_commonName},
                                 {a_pmstrEmail, NID_pkcs9_emailAddress},
                                 {a_pmstrGivenName, NID_givenName},
                                 {a_pmstrSurname, NID_surname}};
    uint32_t unOutCount = 0;
    // Clears the outputs before the handle is checked, so they hold an empty string on every
    // failure after this point.
    for (const NAME_OUT& out : aOutputs) {
        if (out.pmstr != nullptr) {
            *out.pmstr = MSTR_View("", 0);
            ++unOutCount;
        }
    }
    // With no output given there is nothing to do, and the call is refused.
    HRLN_GUARD_SCALAR(MODULE_CERT, unOutCount);
    HRLN_GUARD_PTR(MODULE_CERT, a_hCertificate);
    const HRLN_PORTCRYPTLIB_IF* pCrypt = HRLN_CERTS_g_pCryptLib;
    // A missing library, a missing certificate and a missing subject all end as a null name and
    // share the one failure below.
    const X509_NAME* pX509Name =
        pCrypt != nullptr && a_hCertificate->pX509Cert != nullptr ? pCrypt->X509_get_subject_name(a_hCertificate->pX509Cert) : nullptr;
    if (pX509Name == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERT_NOT_AVAILABLE, "pX509Name was HRLN_NULL no subject name");
    }
    for (const NAME_OUT& out : aOutputs) {
        // An output that was not asked for gets -1, the same as an attribute that was not found,
        // so one test skips both. If the subject repeats an attribute, the first one is taken.
        const int nIndex = out.pmstr != nullptr ? pCrypt->X509_NAME_get_index_by_NID(pX509Name, out.nNid, -1) : -1;
        if (nIndex < 0) {
            continue;
        }
        HRLN_ASN1_STRING_INFO info{};
        pCrypt->ASN1_STRING_get(pCrypt->X509_NAME_ENTRY_get_data(pCrypt->X509_NAME_get_entry(pX509Name, nIndex)), &info);
        // Without data the output keeps its empty string. Otherwise the text is taken by its
        // stated length, not up to a closing zero.
        if (info.pbyData != nullptr) {
            *out.pmstr = MSTR_View(reinterpret_cast<const char*>(info.pbyData), static_cast<uint32_t>(info.nLength));
        }
    }
    return CERT_OK;
}
