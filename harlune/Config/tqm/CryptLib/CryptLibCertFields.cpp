// Certificate fields as the certificate service names them: the option and
// error maps, field ids to library objects and back, typed stacks,
// configuration values as text, verification contexts and certificate times.
#include <cstring>

#include "harlune/Config/tqm/CryptLib/CryptLibInternal.h"
#include "harlune/Config/tqm/HrlnpTime.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/Timer.h"

namespace {

// Translates between the certificate service's numbers and OpenSSL's, through constant tables that
// are searched from the front or indexed directly. The rest are helpers around OpenSSL objects:
// releasing stacks by kind, joining a configuration value into one text, setting up a verification
// context and computing a time from the runtime's clock. No state is kept between calls. The
// option and error maps are handed out as bare pointers, so each ends with a null name. In this
// first map the numbers are the bit position and its mask: keyCertSign is bit 5, hence 32.
constexpr CertMapEntry HRLN_CryptLib_g_aKeyUsageMap[] = {
    {"digitalSignature", 0, 1}, {"nonRepudiation", 1, 2}, {"keyEncipherment", 2, 4},
    {"dataEncipherment", 3, 8}, {"keyAgreement", 4, 16},  {"keyCertSign", 5, 32},
    {"cRLSign", 6, 64},         {"encipherOnly", 7, 128}, {"decipherOnly", 8, 256},
    {nullptr, 0, 0},
};

// The last number equals the library's name type except for otherName, where GEN_OTHERNAME is 0
// and 9 stands instead. As 0 is a valid type in the middle column, only the null name marks the
// end.
constexpr CertMapEntry HRLN_CryptLib_g_aGeneralNameMap[] = {
    {"otherName", GEN_OTHERNAME, 9}, {"email", GEN_EMAIL, 1}, {"DNS", GEN_DNS, 2}, {"dirName", GEN_DIRNAME, 4},
    {"URI", GEN_URI, 6},             {"IP", GEN_IPADD, 7},    {"RID", GEN_RID, 8}, {nullptr, 0, 0},
};

// The last column gives each usage a bit of its own, doubling from 1 to 256. The two entries with
// 0 have no bit and can be found by name or object id only.
constexpr CertMapEntry HRLN_CryptLib_g_aExtKeyUsageMap[] = {
    {"serverAuth", NID_server_auth, 1},
    {"clientAuth", NID_client_auth, 2},
    {"codeSigning", NID_code_sign, 4},
    {"emailProtection", NID_email_protect, 8},
    {"ipsecEndSystem", NID_ipsecEndSystem, 16},
    {"ipsecTunnel", NID_ipsecTunnel, 32},
    {"ipsecUser", NID_ipsecUser, 64},
    {"timeStamping", NID_time_stamp, 128},
    {"OCSPSigning", NID_OCSP_sign, 256},
    {"msSmartcardLogin", NID_ms_smartcard_login, 0},
    {"msEFS", NID_ms_efs, 0},
    {nullptr, 0, 0},
};
// Stops the build if the library numbers these objects differently, instead of letting the values
// in the table change unnoticed.
static_assert(NID_server_auth == 129 && NID_OCSP_sign == 180 && NID_ms_smartcard_login == 648 && NID_ms_efs == 138,
              "object ids of the extended key usages");

// The library part's prefix, the reason and the status the certificate
// service answers. Reasons as the library reports them (low 12 bits): the
// X509 and RSA reasons kept their numbers; the common reasons (empty prefix)
// are now 266 (nested ASN.1 error) and 256 (out of memory).
constexpr CertMapEntry HRLN_CryptLib_g_aCertErrorMap[] = {
    {"X509", X509_R_KEY_VALUES_MISMATCH, ST_KEY_MISMATCH},
    {"X509", X509_R_KEY_TYPE_MISMATCH, ST_KEY_TYPE_MISMATCH},
    {"X509", X509_R_UNKNOWN_KEY_TYPE, ST_UNSUPPORTED_KEY},
    {"X509", X509_R_BASE64_DECODE_ERROR, ST_NULL_PARAM},
    {"X509", 0, ST_NULL_PARAM},
    {"RSA", RSA_R_SSLV3_ROLLBACK_ATTACK, ST_CREDENTIALS},
    {"RSA", RSA_R_WRONG_SIGNATURE_LENGTH, ST_CREDENTIALS},
    {"RSA", RSA_R_INVALID_MESSAGE_LENGTH, ST_CREDENTIALS},
    {"RSA", RSA_R_BAD_SIGNATURE, ST_CREDENTIALS},
    {"RSA", RSA_R_ALGORITHM_MISMATCH, ST_CREDENTIALS},
    {"RSA", RSA_R_INVALID_DIGEST_LENGTH, ST_CREDENTIALS},
    {"RSA", RSA_R_UNKNOWN_ALGORITHM_TYPE, ST_UNSUPPORTED_KEY},
    {"RSA", RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE, ST_NULL_PARAM},
    {"RSA", RSA_R_DATA_TOO_LARGE, ST_NULL_PARAM},
    {"RSA", RSA_R_DATA_TOO_SMALL, ST_NULL_PARAM},
    {"RSA", RSA_R_THE_ASN1_OBJECT_IDENTIFIER_IS_NOT_KNOWN_FOR_THIS_MD, ST_UNSUPPORTED_KEY},
    {"RSA", RSA_R_INVALID_PADDING, ST_NULL_PARAM},
    {"RSA", RSA_R_UNKNOWN_PADDING_TYPE, ST_NULL_PARAM},
    {"RSA", RSA_R_PADDING_CHECK_FAILED, ST_NULL_PARAM},
    {"RSA", RSA_R_BAD_PAD_BYTE_COUNT, ST_NULL_PARAM},
    {"RSA", RSA_R_OAEP_DECODING_ERROR, ST_NULL_PARAM},
    {"RSA", RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY, ST_NULL_PARAM},
    {"RSA", 0, ST_CREDENTIALS},
    {"ASN1", 0, ST_MALFORMED},
    {"", ERR_R_NESTED_ASN1_ERROR & 0xFFF, ST_NO_MEMORY},
    {"", ERR_R_MALLOC_FAILURE & 0xFFF, ST_NO_MEMORY},
    {nullptr, 0, 0},
};

// Extension field ids of the certificate service and their library objects.
struct FIELD_NID {
    // Ids without a named constant stand in the table as plain numbers.
    uint32_t unFieldId;
    int nNid;
};
// Searched in both directions, with the first match winning, so a field id and an object id may
// each appear only once.
constexpr FIELD_NID HRLN_CryptLib_g_aExtensionNids[] = {
    {9, NID_netscape_base_url},
    {10, NID_netscape_revocation_url},
    {11, NID_netscape_ca_revocation_url},
    {12, NID_netscape_renewal_url},
    {13, NID_netscape_ca_policy_url},
    {14, NID_netscape_ssl_server_name},
    {15, NID_netscape_comment},
    {16, NID_netscape_cert_type},
    {HRLN_CERT_FIELD_AUTH_KEY_ID, NID_authority_key_identifier},
    {18, NID_subject_key_identifier},
    {HRLN_CERT_FIELD_KEY_USAGE, NID_key_usage},
    {HRLN_CERT_FIELD_POLICY_MAPPINGS, NID_policy_mappings},
    {HRLN_CERT_FIELD_SUBJECT_ALT_NAME, NID_subject_alt_name},
    {HRLN_CERT_FIELD_ISSUER_ALT_NAME, NID_issuer_alt_name},
    {HRLN_CERT_FIELD_BASIC_CONSTRAINTS, NID_basic_constraints},
    {HRLN_CERT_FIELD_NAME_CONSTRAINTS, NID_name_constraints},
    {HRLN_CERT_FIELD_EXT_KEY_USAGE, NID_ext_key_usage},
    {HRLN_CERT_FIELD_POLICY_CONSTRAINTS, NID_policy_constraints},
    {28, NID_inhibit_any_policy},
    {HRLN_CERT_FIELD_AUTHORITY_INFO_ACCESS, NID_info_access},
    {HRLN_CERT_FIELD_SUBJECT_INFO_ACCESS, NID_sinfo_access},
    {HRLN_CERT_FIELD_CERTIFICATE_POLICIES, NID_certificate_policies},
};
static_assert(NID_netscape_base_url == 72 && NID_name_constraints == 666 && NID_sinfo_access == 398,
              "object ids of the extension fields");

// Name attribute ids 1 to 16.
constexpr int HRLN_CryptLib_g_anNameEntryNids[] = {
    NID_commonName,    NID_organizationalUnitName, NID_organizationName, NID_localityName,
    NID_stateOrProvinceName, NID_countryName, NID_friendlyName, NID_serialNumber,
    NID_title,         NID_surname,                NID_givenName,        NID_initials,
    NID_pseudonym,     NID_generationQualifier,    NID_pkcs9_emailAddress, NID_domainComponent,
};
// The position in the table above is the attribute id, so entries must not be moved or inserted:
// id 7 is friendlyName and id 16 is domainComponent.
static_assert(NID_friendlyName == 156 && NID_pseudonym == 510 && NID_domainComponent == 391, "object ids of name attributes");

using OSSL_FREE_FN = void (*)(void*);
// Picks the function that releases one element, in the generic form the untyped stack expects.
// Null means an unknown kind, which the caller must check before using it.
OSSL_FREE_FN HRLN_CRYPTLIB_StackElementFree(uint32_t a_unKind)
{
    switch (a_unKind) {
    case HRLN_STACK_CONF_VALUE:
        return reinterpret_cast<OSSL_FREE_FN>(X509V3_conf_free);
    case HRLN_STACK_ASN1_OBJECT:
        return reinterpret_cast<OSSL_FREE_FN>(ASN1_OBJECT_free);
    case HRLN_STACK_X509_REVOKED:
        return reinterpret_cast<OSSL_FREE_FN>(X509_REVOKED_free);
    case HRLN_STACK_X509:
        return reinterpret_cast<OSSL_FREE_FN>(X509_free);
    case HRLN_STACK_X509_EXTENSION:
        return reinterpret_cast<OSSL_FREE_FN>(X509_EXTENSION_free);
    default:
        return nullptr;
    }
}

}  // namespace

// Every type without option names of its own gets the error map, so the result is never null. The
// tables are static: callers walk them to the null name and do not free them.
const CertMapEntry* HRLN_CRYPTLIB_GetFieldOptionNames(uint32_t a_unFieldType)
{
    switch (a_unFieldType) {
    case HRLN_CERT_FIELD_KEY_USAGE:
        return HRLN_CryptLib_g_aKeyUsageMap;
    case HRLN_CERT_FIELD_SUBJECT_ALT_NAME:
    case HRLN_CERT_FIELD_ISSUER_ALT_NAME:
        return HRLN_CryptLib_g_aGeneralNameMap;
    case HRLN_CERT_FIELD_EXT_KEY_USAGE:
        return HRLN_CryptLib_g_aExtKeyUsageMap;
    default:
        return HRLN_CryptLib_g_aCertErrorMap;
    }
}

// An unknown id is reported and answered with NID_undef, which callers have to test for before
// they look up an extension.
int HRLN_CRYPTLIB_Extension2NID(uint32_t a_unFieldId)
{
    for (const FIELD_NID& entry : HRLN_CryptLib_g_aExtensionNids) {
        if (entry.unFieldId == a_unFieldId) {
            return entry.nNid;
        }
    }
    HRLN_BAILOUT(HRLN_LVL_ERROR, CRYPT_NULL_PARAM, "Unknown extension id: %zu\n", static_cast<size_t>(a_unFieldId));
    return NID_undef;
}

// The reverse search over the same table; 0 is the answer for an object that has no entry.
uint32_t HRLN_CRYPTLIB_NID2ExtensionId(int a_nNid)
{
    for (const FIELD_NID& entry : HRLN_CryptLib_g_aExtensionNids) {
        if (entry.nNid == a_nNid) {
            return entry.unFieldId;
        }
    }
    HRLN_BAILOUT(HRLN_LVL_WARNING, CRYPT_NULL_PARAM, "Unknown NID: %zu\n", static_cast<size_t>(a_nNid));
    return 0;
}

int HRLN_CRYPTLIB_NameEntry2NID(uint32_t a_unNameId)
{
    // Ids count from 1, so id 6 reads index 5, the country name. Id 0 has to be refused here,
    // because subtracting 1 from it would wrap around to a huge index.
    if (a_unNameId >= 1 && a_unNameId <= std::size(HRLN_CryptLib_g_anNameEntryNids)) {
        return HRLN_CryptLib_g_anNameEntryNids[a_unNameId - 1];
    }
    HRLN_BAILOUT(HRLN_LVL_ERROR, CRYPT_NULL_PARAM, "Unknown name id: %zu\n", static_cast<size_t>(a_unNameId));
    return NID_undef;
}

// Frees the elements and the stack. The kind must match what the stack holds, as the untyped stack
// cannot check it. With an unknown kind nothing is freed and the stack stays with the caller.
void HRLN_CRYPTLIB_Stack_typed_pop_free(uint32_t a_unKind, OPENSSL_STACK* a_pStack)
{
    const OSSL_FREE_FN pfnFree = HRLN_CRYPTLIB_StackElementFree(a_unKind);
    if (pfnFree == nullptr) {
        HRLN_BAILOUT(HRLN_LVL_ERROR, CRYPT_NULL_PARAM, "Unknown type: %zu\n", static_cast<size_t>(a_unKind));
        return;
    }
    OPENSSL_sk_pop_free(a_pStack, pfnFree);
}

// Frees the container only; the certificates or extensions in it still belong to whoever holds
// them. Other kinds are refused and their stack is left untouched.
void HRLN_CRYPTLIB_Stack_typed_free(uint32_t a_unKind, OPENSSL_STACK* a_pStack)
{
    if (a_unKind != HRLN_STACK_X509 && a_unKind != HRLN_STACK_X509_EXTENSION) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, CRYPT_NULL_PARAM, "Unknown type: %zu\n", static_cast<size_t>(a_unKind));
        return;
    }
    OPENSSL_sk_free(a_pStack);
}

// Joins name and value with a colon into a new text from the Mem service, which the caller
// releases there. The output is cleared before a_pConfVal is checked, so it is null after a
// failure.
HRESULT32 HRLN_CRYPTLIB_ConfVal2String(const CONF_VALUE* a_pConfVal, char** a_ppstrVal)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_ppstrVal);
    *a_ppstrVal = nullptr;
    HRLN_GUARD_PTR(MODULE_PORT, a_pConfVal);
    const char* strName = a_pConfVal->name;
    const char* strValue = a_pConfVal->value;
    const size_t unName = strName != nullptr ? std::strlen(strName) : 0;
    const size_t unValue = strValue != nullptr ? std::strlen(strValue) : 0;
    // The colon depends on the name being present, not on its length: without a name the text is
    // the value alone.
    const size_t unColon = strName != nullptr ? 1 : 0;
    // The name "DNS" with the value "host" needs 3 + 1 + 4 + 1 = 9 bytes, including the
    // terminator.
    auto* pstrVal = static_cast<char*>(HRLN_CRYPTLIB_Mem()->New(static_cast<uint32_t>(unName + unColon + unValue + 1)));
    if (pstrVal == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_PORT, "pstrVal");
    }
    // The empty text replaces a null pointer because memcpy must not be given one, even for a
    // length of 0.
    std::memcpy(pstrVal, strName != nullptr ? strName : "", unName);
    if (unColon != 0) {
        pstrVal[unName] = ':';
    }
    std::memcpy(pstrVal + unName + unColon, strValue != nullptr ? strValue : "", unValue);
    pstrVal[unName + unColon + unValue] = '\0';
    *a_ppstrVal = pstrVal;
    return CRYPT_OK;
}

HRESULT32 HRLN_CRYPTLIB_X509_STORE_CTX_prepare_verify(X509_STORE_CTX* a_pCtx, X509* a_pX509, unsigned long a_ulFlags,
                                                      STACK_OF(X509) * a_pTrusted, STACK_OF(X509_CRL) * a_pCRLs)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_pCtx);
    // Has to come first, since initialising resets the context and would discard the settings made
    // below. No store is given; trust comes from the stack alone.
    if (X509_STORE_CTX_init(a_pCtx, nullptr, nullptr, nullptr) != 1) {
        HRLN_FAIL(HRLN_LVL_WARNING, CRYPT_NOT_AVAILABLE, "X509_STORE_CTX_init failed\n");
    }
    X509_STORE_CTX_set_cert(a_pCtx, a_pX509);
    X509_STORE_CTX_set_flags(a_pCtx, a_ulFlags);
    // The context only borrows the stack and takes no references, so a_pTrusted has to stay alive
    // until the verification is over.
    X509_STORE_CTX_set0_trusted_stack(a_pCtx, a_pTrusted);
    // A CRL list is refused and not silently ignored, so a caller cannot mistake the result for a
    // check against it. The context is already initialised by then and remains the caller's to
    // clean up.
    if (a_pCRLs != nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, CRYPT_NOT_AVAILABLE, "no CRL support!\n");
    }
    return CRYPT_OK;
}

ASN1_TIME* HRLN_CRYPTLIB_X509_time_adj_ex(ASN1_TIME* a_pTime, int a_nOffsetDays, long a_lOffsetSeconds)
{
    // The runtime's calendar, not the machine's, in 64-bit seconds: certificate
    // dates lie beyond 2038.
    const HRLN_TIMER_IF* pTimer = HRLN_CRYPTLIB_Timer();
    HRLN_TIME now{};
    int64_t llSeconds = 0;
    // Each step needs the one before it: the service, then its calendar time, then the conversion
    // to seconds. If one fails, a_pTime is not changed.
    if (pTimer == nullptr || HRLN_IS_ERROR(pTimer->GetSystemTime(&now)) || HRLN_IS_ERROR(HRLNP_TIME_mktime(&now, &llSeconds))) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, CRYPT_NOT_AVAILABLE, "No calendar time\n");
        return nullptr;
    }
    time_t base = static_cast<time_t>(llSeconds);
    // Passing a base keeps the library from reading the machine's clock. Both offsets add up: 1
    // day and -60 seconds give a time 86340 seconds from now. With a null a_pTime the library
    // allocates the result, which the caller then owns.
    return X509_time_adj_ex(a_pTime, a_nOffsetDays, a_lOffsetSeconds, &base);
}
