// The service's own name tables as constant data: creation parameters, key
// types and the certificate-type bits.
#include "harlune/Core/Services/CertSrvc/CertSrvcInternal.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

// {name, id, object-model type the store uses; 0: no longer usable}.
const CertMapEntry HRLN_CERTS_g_aParamNames[] = {
    {"KeyLength", HRLN_CERT_PARAM_KEY_LENGTH, HRLN_VT_UINT},
    {"Hash", HRLN_CERT_PARAM_HASH, HRLN_VT_BLOB2},
    {"Country", HRLN_CERT_PARAM_COUNTRY, HRLN_VT_BLOB2},
    {"Province", HRLN_CERT_PARAM_PROVINCE, HRLN_VT_BLOB2},
    {"Locality", HRLN_CERT_PARAM_LOCALITY, HRLN_VT_BLOB2},
    {"Org", HRLN_CERT_PARAM_ORG, HRLN_VT_BLOB2},
    {"OrgUnit", HRLN_CERT_PARAM_ORG_UNIT, HRLN_VT_BLOB2},
    {"Email", HRLN_CERT_PARAM_EMAIL, HRLN_VT_BLOB2},
    {"CommonName", HRLN_CERT_PARAM_COMMON_NAME, HRLN_VT_BLOB2},
    {"Password", HRLN_CERT_PARAM_PASSWORD, HRLN_VT_BLOB2},
    {"CA", HRLN_CERT_PARAM_CA, HRLN_VT_BLOB2},
    {"CNisIP", HRLN_CERT_PARAM_CN_IS_IP, 0},
    {"KeyType", HRLN_CERT_PARAM_KEY_TYPE, HRLN_VT_BLOB2},
    {"Certificate", HRLN_CERT_PARAM_CERTIFICATE, HRLN_VT_BLOB2},
    {"PrivateKey", HRLN_CERT_PARAM_PRIVATE_KEY, HRLN_VT_BLOB2},
    {"AsCA", HRLN_CERT_PARAM_AS_CA, HRLN_VT_BOOL},
    {"DNSNames", HRLN_CERT_PARAM_DNS_NAMES, HRLN_VT_BLOB2},
    {"DC", HRLN_CERT_PARAM_DC, HRLN_VT_BLOB2},
    {"SelfSignedValidityDuration", HRLN_CERT_PARAM_SELF_SIGNED_VALIDITY, HRLN_VT_BLOB2},
    {"CASignedValidityDuration", HRLN_CERT_PARAM_CA_SIGNED_VALIDITY, HRLN_VT_BLOB2},
    {"SerialNumber", HRLN_CERT_PARAM_SERIAL_NUMBER, HRLN_VT_BLOB2},
    {nullptr, 0, 0},
};
// The parameter table above uses these three types and 0. The build stops if one of the constants
// changes, because the numbers 16, 38 and 8 would then no longer match what the table is meant to
// hand out.
static_assert(HRLN_VT_UINT == 16 && HRLN_VT_BLOB2 == 38 && HRLN_VT_BOOL == 8, "types of the creation parameters");

// {name, key kind}: creation makes RSA, DH and EC keys.
const CertMapEntry HRLN_CERTS_g_aKeyTypeNames[] = {
    {"EVP", HRLN_CERT_KEY_ANY, 0}, {"RSA", HRLN_CERT_KEY_RSA, 0}, {"DSA", HRLN_CERT_KEY_DSA, 0},
    {"DH", HRLN_CERT_KEY_DH, 0},   {"CSR", 5, 0},                 {"EC", 6, 0},
    {nullptr, 0, 0},
};

// Certificate type (field 16): {name, bit, mask}.
const CertMapEntry HRLN_CERTS_g_aCertTypeMap[] = {
    {"client", 0, 1}, {"server", 1, 2},    {"email", 2, 4},    {"objsign", 3, 8},
    {"reserved", 4, 16}, {"sslca", 5, 32}, {"emailca", 6, 64}, {"objca", 7, 128},
    {nullptr, 0, 0},
};

// Looks the id up in the parameter table. Both outputs are optional, so a caller may ask for the
// name or the type alone. An unknown id is an error; a parameter no longer usable still returns
// CERT_OK, so callers must look at the outputs too.
HRESULT32 HRLN_CERT_GetParamInfoForId(uint32_t a_unId, const char** a_pstrName, uint32_t* a_punType)
{
    // Clearing the outputs before the lookup leaves a null name and type 0 when the id is unknown.
    if (a_pstrName != nullptr) {
        *a_pstrName = nullptr;
    }
    if (a_punType != nullptr) {
        *a_punType = 0;
    }
    const CertMapEntry* pEntry = nullptr;
    const HRESULT32 result = HRLN_CERT_GetMapEntryById(HRLN_CERTS_g_aParamNames, a_unId, &pEntry);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Unknown Id for certificate parameters\n");
    }
    // A type of 0 withholds the name. HRLN_CERT_PARAM_KEY_LENGTH yields "KeyLength" and 16, while
    // HRLN_CERT_PARAM_CN_IS_IP yields a null name and 0.
    if (a_pstrName != nullptr && pEntry->unValue != 0) {
        *a_pstrName = pEntry->strName;
    }
    if (a_punType != nullptr) {
        *a_punType = pEntry->unValue;
    }
    return CERT_OK;
}

// The reverse lookup. The id is set to 0 first and written again just before the successful
// return, so it stays 0 on a failed lookup.
HRESULT32 HRLN_CERT_GetParamIdForName(HRLN_STRARG a_strName, uint32_t* a_punId)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_punId);
    *a_punId = 0;
    const CertMapEntry* pEntry = nullptr;
    const HRESULT32 result = HRLN_CERT_GetMapEntryByName(HRLN_CERTS_g_aParamNames, a_strName, 0, &pEntry);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // "CNisIP" is found in the table but has type 0, so it ends here with CERT_NULL_PARAM, whereas
    // an unknown name has already returned the lookup's own error.
    if (pEntry->unValue == 0) {
        // The name is printed with its length, so the message does not depend on a terminator.
        HRLN_FAIL(HRLN_LVL_WARNING, CERT_NULL_PARAM, "Param '%.*s' is DEPRECATED, cannot be used\n",
                  static_cast<int>(MSTR_Len(a_strName)), MSTR_Raw(a_strName));
    }
    *a_punId = pEntry->unNumber;
    return CERT_OK;
}
