// Values of decoded certificate extensions as ExtFieldValue records: single
// values of an extension (GetExtValue) and the elements of the extensions that
// are lists (GetExtArrayFieldValue), and their release.
#include <cstdio>
#include <cstring>

#include "harlune/Config/tqm/CryptLib/CryptLibInternal.h"
#include "harlune/Core/HarluneCore/Mem.h"

namespace {

// Reads one part of an X.509 extension into a caller's record, chosen by field id and sub-field
// number. HRLN_CRYPTLIB_GetExtValue works on a value the caller has already decoded, while
// HRLN_CRYPTLIB_GetExtArrayFieldValue decodes the extension itself and picks one list element by
// index. The helpers either store pointers into the decoded value or build a text or list and mark
// it in unFlags, which tells HRLN_CRYPTLIB_FreeFieldValue what to release. Borrowed pointers live
// only as long as the decoded value, so that value goes last, through HRLN_CRYPTLIB_FreeExtData
// with the same extension.
constexpr HRESULT32 CRYPT_INVALID_SUBFIELD = CRYPT_NOT_AVAILABLE;
// Answers an index past the end of the list, an access description without a location and a policy
// without qualifiers.
constexpr HRESULT32 CERT_NOT_FOUND = HRLN_RESULT(ST_NOT_FOUND, MODULE_CERT);
constexpr HRESULT32 CERT_NO_VALUE = HRLN_RESULT(ST_WRITE_FAILED, MODULE_CERT);

// Sub-fields of the single-valued extensions.
enum : uint32_t {
    // The numbers start again at 1 for each extension, so a sub-field means something only
    // together with its field id: 2 is the issuer, the path length, the excluded subtrees or the
    // mapping limit.
    SUB_AKID_KEY_ID = 1,
    SUB_AKID_ISSUER = 2,
    SUB_AKID_SERIAL = 3,
    SUB_BC_CA = 1,
    SUB_BC_PATH_LENGTH = 2,
    SUB_NC_PERMITTED = 1,
    SUB_NC_EXCLUDED = 2,
    SUB_PC_REQUIRE_EXPLICIT = 1,
    SUB_PC_INHIBIT_MAPPING = 2,
    // of the list elements
    SUB_FIRST = 1,   // issuer domain, access method, policy id
    SUB_SECOND = 2,  // subject domain, access location, qualifiers
};

// Kinds of the qualifier callback.
enum : uint32_t {
    QUALIFIER_USER_NOTICE = 1,
    QUALIFIER_NOTICE_REF = 2,
    QUALIFIER_EXPLICIT_TEXT = 3,
    QUALIFIER_CPS = 4,
    QUALIFIER_OTHER = 5,
};

// The flag is what tells a stored 0 from no number at all, so an integer result has to be set
// through here and not by writing nIntValue alone.
void HRLN_CRYPTLIB_SetInt(ExtFieldValue* a_pValue, int32_t a_nValue)
{
    a_pValue->nIntValue = a_nValue;
    a_pValue->unFlags |= EXTVAL_INT_VALID;
}

// An owned value list of CONF_VALUE entries, filled by a_toList for each of
// a_nCount elements.
template <class TO_LIST>
HRESULT32 HRLN_CRYPTLIB_OwnedList(int a_nCount, TO_LIST a_toList, ExtFieldValue* a_pValue)
{
    STACK_OF(CONF_VALUE)* pList = sk_CONF_VALUE_new_null();
    bool bOk = pList != nullptr;
    if (bOk) {
        // The list enters the record before it is filled. If an element fails later, the public
        // entry point frees the partly filled list through the record, so nothing is released
        // here.
        a_pValue->pValues = reinterpret_cast<OPENSSL_STACK*>(pList);
        a_pValue->unFlags |= EXTVAL_OWNS_LIST;
    }
    for (int i = 0; bOk && i < a_nCount; ++i) {
        bOk = a_toList(i, pList);
    }
    if (!bOk) {
        HRLN_FAIL_MEMORY(MODULE_PORT, "a_pValue->pValues");
    }
    return CRYPT_OK;
}

// Gives one list for all names. Each conversion appends to the list passed in, so the order of the
// names is kept, and an empty name set yields an empty owned list.
HRESULT32 HRLN_CRYPTLIB_NamesToList(const GENERAL_NAMES* a_pNames, ExtFieldValue* a_pValue)
{
    return HRLN_CRYPTLIB_OwnedList(
        sk_GENERAL_NAME_num(a_pNames),
        [&](int a_nIndex, STACK_OF(CONF_VALUE) * a_pList) {
            return i2v_GENERAL_NAME(nullptr, sk_GENERAL_NAME_value(a_pNames, a_nIndex), a_pList) != nullptr;
        },
        a_pValue);
}

// The value of the first name of a kind, as a Mem-service text.
HRESULT32 HRLN_CRYPTLIB_FirstNameOfKind(const GENERAL_NAMES* a_pNames, int a_nKind, ExtFieldValue* a_pValue)
{
    for (int i = 0; i < sk_GENERAL_NAME_num(a_pNames); ++i) {
        GENERAL_NAME* pName = sk_GENERAL_NAME_value(a_pNames, i);
        if (pName->type != a_nKind) {
            continue;
        }
        STACK_OF(CONF_VALUE)* pEntries = i2v_GENERAL_NAME(nullptr, pName, nullptr);
        // The entry count of a null list is -1, so a failed conversion also ends up as an empty
        // text and not as a null access.
        const CONF_VALUE* pFirst = sk_CONF_VALUE_num(pEntries) > 0 ? sk_CONF_VALUE_value(pEntries, 0) : nullptr;
        const char* strValue = pFirst != nullptr && pFirst->value != nullptr ? pFirst->value : "";
        // The text is copied before the entries are freed, because pFirst->value belongs to them.
        char* pstrValue = HRLN_CRYPTLIB_Mem()->NewString(strValue);
        sk_CONF_VALUE_pop_free(pEntries, X509V3_conf_free);
        if (pstrValue == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_PORT, "a_pValue->pstrValue");
        }
        a_pValue->pstrValue = pstrValue;
        a_pValue->unFlags |= EXTVAL_MEM_TEXT;
        return CRYPT_OK;
    }
    // No name of this kind is still a success; the caller recognises it by pstrValue, which was
    // not written.
    return CRYPT_OK;
}

// A subtree's base as CONF_VALUE entries. An address range (address and
// mask, 8 or 32 bytes) is written here: the library's general-name conversion
// knows single addresses only and would show the range as invalid.
bool HRLN_CRYPTLIB_SubtreeToList(const GENERAL_NAME* a_pBase, STACK_OF(CONF_VALUE) * a_pList)
{
    const ASN1_OCTET_STRING* pAddress = a_pBase->type == GEN_IPADD ? a_pBase->d.iPAddress : nullptr;
    const int nLength = pAddress != nullptr ? ASN1_STRING_length(pAddress) : 0;
    // Names other than addresses have length 0 here, so they take the library's conversion
    // together with single addresses of 4 or 16 bytes.
    if (nLength != 8 && nLength != 32) {
        return i2v_GENERAL_NAME(nullptr, const_cast<GENERAL_NAME*>(a_pBase), a_pList) != nullptr;
    }
    const unsigned char* pby = ASN1_STRING_get0_data(pAddress);
    // Large enough for the longest range: two IPv6 texts of 39 characters, the slash and the
    // terminator make 80 of the 82 bytes.
    char strText[2 * 40 + 2] = {};
    size_t unPos = 0;
    const int nHalf = nLength / 2;
    for (int nPart = 0; nPart < 2; ++nPart) {
        const unsigned char* pbyPart = pby + nPart * nHalf;
        if (nPart == 1) {
            strText[unPos++] = '/';
        }
        if (nHalf == 4) {
            unPos += static_cast<size_t>(std::snprintf(strText + unPos, sizeof(strText) - unPos, "%d.%d.%d.%d", pbyPart[0],
                                                       pbyPart[1], pbyPart[2], pbyPart[3]));
        } else {
            for (int i = 0; i < 16; i += 2) {
                // Two bytes form one big-endian group: 0x20 and 0x01 give 0x2001, written as
                // "2001". Runs of zero groups are not shortened, so eight groups are always
                // written.
                unPos += static_cast<size_t>(std::snprintf(strText + unPos, sizeof(strText) - unPos, i == 0 ? "%X" : ":%X",
                                                           pbyPart[i] << 8 | pbyPart[i + 1]));
            }
        }
    }
    // The library creates a list only when the pointer is null. The list here exists already, so
    // the entry is appended to it and the changed address of the local parameter does not matter.
    return X509V3_add_value("IP Address", strText, &a_pList) == 1;
}

// The caller passes the code because the single-value path and the list path answer an unknown
// sub-field with different results.
HRESULT32 HRLN_CRYPTLIB_InvalidSubField(HRESULT32 a_result)
{
    HRLN_FAIL(HRLN_LVL_WARNING, a_result, "invalid subfield\n");
}

// Only lends pointers into a_pKeyId: no ownership flag is set, so releasing the record leaves them
// alone. Each part is optional in the extension, and an absent one comes back as a null pointer
// with CRYPT_OK.
HRESULT32 HRLN_CRYPTLIB_AuthorityKeyId(const AUTHORITY_KEYID* a_pKeyId, uint32_t a_unSubField, ExtFieldValue* a_pValue)
{
    switch (a_unSubField) {
    case SUB_AKID_KEY_ID:
        a_pValue->pItem = a_pKeyId->keyid;
        return CRYPT_OK;
    case SUB_AKID_ISSUER:
        // This is a stack of GENERAL_NAME, not of CONF_VALUE as in the owned lists. Setting
        // EXTVAL_OWNS_LIST for it would free the names with the wrong function.
        a_pValue->pValues = reinterpret_cast<OPENSSL_STACK*>(a_pKeyId->issuer);
        return CRYPT_OK;
    case SUB_AKID_SERIAL:
        a_pValue->pItem = a_pKeyId->serial;
        return CRYPT_OK;
    default:
        return HRLN_CRYPTLIB_InvalidSubField(CRYPT_INVALID_SUBFIELD);
    }
}

HRESULT32 HRLN_CRYPTLIB_BasicConstraints(const BASIC_CONSTRAINTS* a_pConstraints, uint32_t a_unSubField,
                                         ExtFieldValue* a_pValue)
{
    switch (a_unSubField) {
    case SUB_BC_CA:
        // Reduced to 0 or 1, since the library may hold any non-zero number for true, such as 255
        // from the encoded byte 0xFF.
        HRLN_CRYPTLIB_SetInt(a_pValue, a_pConstraints->ca != 0 ? 1 : 0);
        return CRYPT_OK;
    case SUB_BC_PATH_LENGTH:
        // A path length of 0 is a real limit, so an absent one is shown by leaving
        // EXTVAL_INT_VALID unset. The record must therefore arrive without that flag.
        if (a_pConstraints->pathlen != nullptr) {
            HRLN_CRYPTLIB_SetInt(a_pValue, static_cast<int32_t>(ASN1_INTEGER_get(a_pConstraints->pathlen)));
        }
        return CRYPT_OK;
    default:
        return HRLN_CRYPTLIB_InvalidSubField(CRYPT_INVALID_SUBFIELD);
    }
}

// Both subtree lists are converted alike, one entry per base. The result is an owned copy and does
// not depend on a_pConstraints afterwards.
HRESULT32 HRLN_CRYPTLIB_NameConstraints(const NAME_CONSTRAINTS* a_pConstraints, uint32_t a_unSubField, ExtFieldValue* a_pValue)
{
    STACK_OF(GENERAL_SUBTREE)* pTrees = nullptr;
    switch (a_unSubField) {
    case SUB_NC_PERMITTED:
        pTrees = a_pConstraints->permittedSubtrees;
        break;
    case SUB_NC_EXCLUDED:
        pTrees = a_pConstraints->excludedSubtrees;
        break;
    default:
        return HRLN_CRYPTLIB_InvalidSubField(CRYPT_INVALID_SUBFIELD);
    }
    // An absent list gets its own result, which keeps it apart from a list that is present but
    // empty.
    if (pTrees == nullptr) {
        return CRYPT_NOT_FOUND;
    }
    return HRLN_CRYPTLIB_OwnedList(
        sk_GENERAL_SUBTREE_num(pTrees),
        [&](int a_nIndex, STACK_OF(CONF_VALUE) * a_pList) {
            return HRLN_CRYPTLIB_SubtreeToList(sk_GENERAL_SUBTREE_value(pTrees, a_nIndex)->base, a_pList);
        },
        a_pValue);
}

// As with the path length, an absent number succeeds without EXTVAL_INT_VALID, because 0 is a
// meaningful count of certificates here.
HRESULT32 HRLN_CRYPTLIB_PolicyConstraints(const POLICY_CONSTRAINTS* a_pConstraints, uint32_t a_unSubField,
                                          ExtFieldValue* a_pValue)
{
    const ASN1_INTEGER* pNumber = nullptr;
    switch (a_unSubField) {
    case SUB_PC_REQUIRE_EXPLICIT:
        pNumber = a_pConstraints->requireExplicitPolicy;
        break;
    case SUB_PC_INHIBIT_MAPPING:
        pNumber = a_pConstraints->inhibitPolicyMapping;
        break;
    default:
        return HRLN_CRYPTLIB_InvalidSubField(CRYPT_INVALID_SUBFIELD);
    }
    if (pNumber != nullptr) {
        HRLN_CRYPTLIB_SetInt(a_pValue, static_cast<int32_t>(ASN1_INTEGER_get(pNumber)));
    }
    return CRYPT_OK;
}

// The location of an access description: the first CONF_VALUE entry of the
// name as "kind:value".
HRESULT32 HRLN_CRYPTLIB_AccessLocation(X509_EXTENSION* a_pExtension, GENERAL_NAME* a_pLocation, ExtFieldValue* a_pValue)
{
    if (a_pLocation == nullptr) {
        return CERT_NOT_FOUND;
    }
    const X509V3_EXT_METHOD* pExtMethod = X509V3_EXT_get(a_pExtension);
    if (pExtMethod == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, CERT_NO_VALUE, "pExtMethod was HRLN_NULL No method found!\n");
    }
    STACK_OF(CONF_VALUE)* pEntries = i2v_GENERAL_NAME(const_cast<X509V3_EXT_METHOD*>(pExtMethod), a_pLocation, nullptr);
    // Stays the result when the conversion yields no entry at all.
    HRESULT32 result = CERT_NO_MEMORY;
    if (sk_CONF_VALUE_num(pEntries) > 0) {
        // The text is a new allocation, so the entries can be freed below in either case. The
        // status is moved to the certificate module, as HRLN_CRYPTLIB_ConfVal2String reports under
        // another one.
        result = HRLN_RETAG(HRLN_CRYPTLIB_ConfVal2String(sk_CONF_VALUE_value(pEntries, 0), &a_pValue->pstrValue), MODULE_CERT);
        if (!HRLN_IS_ERROR(result)) {
            a_pValue->unFlags |= EXTVAL_MEM_TEXT;
        }
    }
    sk_CONF_VALUE_pop_free(pEntries, X509V3_conf_free);
    return result;
}

// Each qualifier of a policy goes to the caller's callback with the record
// filled for it.
HRESULT32 HRLN_CRYPTLIB_Print_Qualifiers(STACK_OF(POLICYQUALINFO) * a_pQualifiers, ExtFieldValue* a_pValue)
{
    // Set before the first callback, so that a text which a callback leaves in pstrValue is
    // released through the Mem service.
    a_pValue->unFlags |= EXTVAL_MEM_TEXT;
    if (a_pValue->pfExtValueCB == nullptr) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, CERT_NULL_PARAM, " Null Parameter: a_pValue->pfExtValueCB\n");
        return CERT_OK;
    }
    for (int i = 0; i < sk_POLICYQUALINFO_num(a_pQualifiers); ++i) {
        POLICYQUALINFO* pQualifier = sk_POLICYQUALINFO_value(a_pQualifiers, i);
        switch (OBJ_obj2nid(pQualifier->pqualid)) {
        case NID_id_qt_cps:
            // The same record serves every call and its pointers refer to the decoded policy, so a
            // callback has to use or copy what it needs before it returns.
            a_pValue->pItem = pQualifier->d.cpsuri;
            a_pValue->pfExtValueCB(QUALIFIER_CPS, a_pValue);
            break;
        case NID_id_qt_unotice: {
            const USERNOTICE* pNotice = pQualifier->d.usernotice;
            // Announces the notice before its parts, without filling the record for it. A notice
            // with a reference and a text leads to three calls, in the order 1, 2, 3.
            a_pValue->pfExtValueCB(QUALIFIER_USER_NOTICE, a_pValue);
            if (pNotice->noticeref != nullptr) {
                a_pValue->pValues = reinterpret_cast<OPENSSL_STACK*>(pNotice->noticeref->noticenos);
                a_pValue->pItem = pNotice->noticeref->organization;
                // The integer is the number of notice numbers; the numbers themselves are in
                // pValues as a stack of ASN1_INTEGER.
                HRLN_CRYPTLIB_SetInt(a_pValue, sk_ASN1_INTEGER_num(pNotice->noticeref->noticenos));
                a_pValue->pfExtValueCB(QUALIFIER_NOTICE_REF, a_pValue);
            }
            if (pNotice->exptext != nullptr) {
                a_pValue->pItem = pNotice->exptext;
                a_pValue->pfExtValueCB(QUALIFIER_EXPLICIT_TEXT, a_pValue);
            }
            break;
        }
        default:
            a_pValue->pItem = pQualifier->d.other;
            a_pValue->pfExtValueCB(QUALIFIER_OTHER, a_pValue);
            break;
        }
    }
    return CERT_OK;
}

// a_unFieldId decides what type a_pElement is cast to, so it has to match the extension the
// element was decoded from. Unknown sub-fields leave the switch and share the one failure at the
// end.
HRESULT32 HRLN_CRYPTLIB_ListElement(X509_EXTENSION* a_pExtension, uint32_t a_unFieldId, uint32_t a_unSubField,
                                    void* a_pElement, ExtFieldValue* a_pValue)
{
    switch (a_unFieldId) {
    case HRLN_CERT_FIELD_POLICY_MAPPINGS: {
        const auto* pMapping = static_cast<const POLICY_MAPPING*>(a_pElement);
        if (a_unSubField != SUB_FIRST && a_unSubField != SUB_SECOND) {
            break;
        }
        a_pValue->pItem = a_unSubField == SUB_FIRST ? pMapping->issuerDomainPolicy : pMapping->subjectDomainPolicy;
        return CERT_OK;
    }
    case HRLN_CERT_FIELD_AUTHORITY_INFO_ACCESS:
    case HRLN_CERT_FIELD_SUBJECT_INFO_ACCESS: {
        auto* pAccess = static_cast<ACCESS_DESCRIPTION*>(a_pElement);
        if (a_unSubField == SUB_FIRST) {
            a_pValue->pItem = pAccess->method;
            return CERT_OK;
        }
        if (a_unSubField == SUB_SECOND) {
            return HRLN_CRYPTLIB_AccessLocation(a_pExtension, pAccess->location, a_pValue);
        }
        break;
    }
    case HRLN_CERT_FIELD_CERTIFICATE_POLICIES: {
        auto* pPolicy = static_cast<POLICYINFO*>(a_pElement);
        if (a_unSubField == SUB_FIRST) {
            a_pValue->pItem = pPolicy->policyid;
            return CERT_OK;
        }
        if (a_unSubField == SUB_SECOND) {
            return pPolicy->qualifiers != nullptr ? HRLN_CRYPTLIB_Print_Qualifiers(pPolicy->qualifiers, a_pValue)
                                                  : CERT_NOT_FOUND;
        }
        break;
    }
    default:
        break;
    }
    return HRLN_CRYPTLIB_InvalidSubField(HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_CERT));
}

}  // namespace

// a_pExtVal must be the decoded type that belongs to a_unFieldId, since the casts cannot check it.
// It remains the caller's and has to outlive borrowed results.
HRESULT32 HRLN_CRYPTLIB_GetExtValue(void* a_pExtVal, uint32_t a_unFieldId, uint32_t a_unSubField, ExtFieldValue* a_pValue)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_pValue);
    HRLN_GUARD_PTR(MODULE_PORT, a_pExtVal);
    HRESULT32 result = CRYPT_OK;
    switch (a_unFieldId) {
    case HRLN_CERT_FIELD_AUTH_KEY_ID:
        result = HRLN_CRYPTLIB_AuthorityKeyId(static_cast<const AUTHORITY_KEYID*>(a_pExtVal), a_unSubField, a_pValue);
        break;
    case HRLN_CERT_FIELD_SUBJECT_ALT_NAME:
    case HRLN_CERT_FIELD_ISSUER_ALT_NAME: {
        const auto* pNames = static_cast<const GENERAL_NAMES*>(a_pExtVal);
        // Apart from the value for all names, the sub-field is the library's own name type, for
        // example GEN_DNS.
        result = a_unSubField == HRLN_CERT_SUBFIELD_ALL_NAMES
                     ? HRLN_CRYPTLIB_NamesToList(pNames, a_pValue)
                     : HRLN_CRYPTLIB_FirstNameOfKind(pNames, static_cast<int>(a_unSubField), a_pValue);
        break;
    }
    case HRLN_CERT_FIELD_BASIC_CONSTRAINTS:
        result = HRLN_CRYPTLIB_BasicConstraints(static_cast<const BASIC_CONSTRAINTS*>(a_pExtVal), a_unSubField, a_pValue);
        break;
    case HRLN_CERT_FIELD_NAME_CONSTRAINTS:
        result = HRLN_CRYPTLIB_NameConstraints(static_cast<const NAME_CONSTRAINTS*>(a_pExtVal), a_unSubField, a_pValue);
        break;
    case HRLN_CERT_FIELD_POLICY_CONSTRAINTS:
        result = HRLN_CRYPTLIB_PolicyConstraints(static_cast<const POLICY_CONSTRAINTS*>(a_pExtVal), a_unSubField, a_pValue);
        break;
    default:
        break;  // no single value to read
    }
    // Drops whatever a helper stored before it failed, such as a half-filled list.
    if (HRLN_IS_ERROR(result)) {
        HRLN_CRYPTLIB_FreeFieldValue(a_pValue);
    }
    return result;
}

HRESULT32 HRLN_CRYPTLIB_GetExtArrayFieldValue(X509_EXTENSION* a_pExtension, uint32_t a_unFieldId, uint32_t a_unSubField,
                                              uint32_t a_unIndex, ExtFieldValue* a_pValue)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_pValue);
    HRLN_GUARD_PTR(MODULE_CERT, a_pExtension);
    // Each call decodes the whole extension anew. Null means that the library has no method for it
    // or could not decode its content.
    void* pExtArr = X509V3_EXT_d2i(a_pExtension);
    if (pExtArr == nullptr) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, CERT_NO_VALUE, "pExtArr was HRLN_NULL No extension value found!\n");
        HRLN_CRYPTLIB_FreeFieldValue(a_pValue);
        return CERT_NO_VALUE;
    }
    switch (a_unFieldId) {
    case HRLN_CERT_FIELD_POLICY_MAPPINGS:
    case HRLN_CERT_FIELD_AUTHORITY_INFO_ACCESS:
    case HRLN_CERT_FIELD_SUBJECT_INFO_ACCESS:
    case HRLN_CERT_FIELD_CERTIFICATE_POLICIES:
        break;
    default:
        // The value may not be a stack for other fields, so it is released before anything reads
        // it as one. The call succeeds with the record unchanged.
        HRLN_CRYPTLIB_FreeExtData(a_pExtension, pExtArr);
        return CERT_OK;
    }
    const auto* pStack = static_cast<const OPENSSL_STACK*>(pExtArr);
    // The index is compared unsigned before it is narrowed to int. With three elements, 0 to 2 are
    // valid and 3 gives CERT_NOT_FOUND, which lets a caller count up until the list ends.
    void* pElement = a_unIndex < static_cast<uint32_t>(OPENSSL_sk_num(pStack)) ? OPENSSL_sk_value(pStack, static_cast<int>(a_unIndex))
                                                                                : nullptr;
    const HRESULT32 result = pElement != nullptr
                                 ? HRLN_CRYPTLIB_ListElement(a_pExtension, a_unFieldId, a_unSubField, pElement, a_pValue)
                                 : CERT_NOT_FOUND;
    if (HRLN_IS_ERROR(result)) {
        HRLN_CRYPTLIB_FreeFieldValue(a_pValue);
        HRLN_CRYPTLIB_FreeExtData(a_pExtension, pExtArr);
        return result;
    }
    // The decoded value passes to the record because pItem may point into it.
    // HRLN_CRYPTLIB_FreeFieldValue does not release it; the caller does so with
    // HRLN_CRYPTLIB_FreeExtData.
    a_pValue->pExtData = pExtArr;
    return CERT_OK;
}

void HRLN_CRYPTLIB_FreeFieldValue(ExtFieldValue* a_pValue)
{
    if (a_pValue == nullptr) {
        return;
    }
    if (a_pValue->pstrValue != nullptr) {
        // The flags name the allocator. A text with neither flag is treated as borrowed: its
        // pointer is cleared and nothing is freed.
        if ((a_pValue->unFlags & EXTVAL_LIB_TEXT) != 0) {
            HRLN_CRYPTLIB_OPENSSL_free(a_pValue->pstrValue);
        } else if ((a_pValue->unFlags & EXTVAL_MEM_TEXT) != 0) {
            HRLN_CRYPTLIB_Mem()->Free(a_pValue->pstrValue);
        }
        a_pValue->pstrValue = nullptr;
    }
    // Lists lent from a decoded extension lack the flag and are left as they are. Clearing the
    // pointer keeps a second call from freeing the list again.
    if ((a_pValue->unFlags & EXTVAL_OWNS_LIST) != 0 && a_pValue->pValues != nullptr) {
        sk_CONF_VALUE_pop_free(reinterpret_cast<STACK_OF(CONF_VALUE)*>(a_pValue->pValues), X509V3_conf_free);
        a_pValue->pValues = nullptr;
    }
}

void HRLN_CRYPTLIB_FreeExtData(X509_EXTENSION* a_pExtension, void* a_pvData)
{
    if (a_pExtension == nullptr || a_pvData == nullptr) {
        return;
    }
    const X509V3_EXT_METHOD* pMethod = X509V3_EXT_get(a_pExtension);
    if (pMethod == nullptr) {
        return;
    }
    // Methods with an item template are decoded through it and must be freed through it; older
    // ones bring their own free function. The extension is needed only to find this method.
    if (pMethod->it != nullptr) {
        ASN1_item_free(static_cast<ASN1_VALUE*>(a_pvData), ASN1_ITEM_ptr(pMethod->it));
    } else if (pMethod->ext_free != nullptr) {
        pMethod->ext_free(a_pvData);
    }
}

// For a stack whose elements are decoded values of the same kind of extension. The elements go
// first, as the second step frees only the container.
void HRLN_CRYPTLIB_ExtValueStack_pop_free(X509_EXTENSION* a_pExtension, OPENSSL_STACK* a_pStack)
{
    if (a_pExtension == nullptr || a_pStack == nullptr) {
        return;
    }
    for (int i = 0; i < OPENSSL_sk_num(a_pStack); ++i) {
        HRLN_CRYPTLIB_FreeExtData(a_pExtension, OPENSSL_sk_value(a_pStack, i));
    }
    OPENSSL_sk_free(a_pStack);
}
