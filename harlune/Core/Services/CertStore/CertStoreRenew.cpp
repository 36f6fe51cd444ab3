// Certificates the store makes itself: the renewal of a store's wanted
// certificates (ReInitCerts), one certificate from a template (GenerateCert),
// the issuing CA, the basic constraints by store kind and the comparison of
// alternative names.
#include <cstdio>
#include <cstring>

#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/CertStore/CertStoreInternal.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

// Raw and Len serve as a pair for "%.*s": Len gives the precision and Raw the pointer, so a string
// needs no terminating null. A missing string prints as nothing, since Raw replaces its null
// pointer with "".
const char* Raw(HRLN_STRARG a_s)
{
    return MSTR_Raw(a_s) != nullptr ? MSTR_Raw(a_s) : "";
}
int Len(HRLN_STRARG a_s)
{
    return static_cast<int>(MSTR_Len(a_s));
}

// The entry array holds twice this number, because an address takes two entries, one as IP and one
// as DNS name.
constexpr uint32_t HRLN_CERTSTORE_MAX_ALTNAMES = 32;
// Also the size of the buffers for common names read from certificates.
constexpr uint32_t HRLN_CERTSTORE_SERIAL_SIZE = 65;  // 64 characters
// snprintf returns the length it would have needed, so a result of 80 or more means the name was
// cut and is refused.
constexpr uint32_t HRLN_CERTSTORE_WANTED_SIZE = 80;  // a wanted name with its suffix, 79 characters

// Key usages of a CA certificate made with the CA store's renewal: serverAuth
// (extended) and digitalSignature, keyEncipherment, dataEncipherment, keyCertSign.
constexpr uint32_t HRLN_CERTSTORE_CA_EXT_KEY_USAGE = 1;
// The sum of the four usage bits: digitalSignature 1, keyEncipherment 4, dataEncipherment 8 and
// keyCertSign 32 give 45.
constexpr uint32_t HRLN_CERTSTORE_CA_KEY_USAGE = 45;

bool HRLN_CERTSTORE_LooksLikeIP(HRLN_STRARG a_strName)
{
    const char ch = MSTR_Len(a_strName) > 0 ? MSTR_Raw(a_strName)[0] : '\0';
    return (ch >= '0' && ch <= '9') || ch == '.';
}

// The alternative-name entries of the wanted addresses: an address as IP and as
// DNS name, any other name as DNS name, each entry once.
struct CertAltNames {
    // The values are views of the caller's strings, not copies, so the wanted names must outlive
    // this object and the extension made from it.
    CertSubfieldValue aValues[2 * HRLN_CERTSTORE_MAX_ALTNAMES];
    uint32_t unCount = 0;

    // Returns true when the entry is present afterwards, whether it was just added or was there
    // before. False means that the table is full.
    bool Add(uint32_t a_unKind, HRLN_STRARG a_strName)
    {
        // Kind and text must both match to count as a duplicate: the same address under kind 7 and
        // kind 2 makes two entries. A duplicate uses no slot, so it still succeeds when the table
        // is full.
        for (uint32_t i = 0; i < unCount; ++i) {
            if (aValues[i].unKind == a_unKind && HRLN_CERTSTORE_NameEquals(&aValues[i].mstrValue, a_strName)) {
                return true;
            }
        }
        if (unCount >= 2 * HRLN_CERTSTORE_MAX_ALTNAMES) {
            return false;
        }
        aValues[unCount++] = CertSubfieldValue{a_unKind, MSTR_View(MSTR_Raw(a_strName), MSTR_Len(a_strName))};
        return true;
    }
};

struct CertSanEntry {
    // Borrowed from the field value that HasSameDNSNames has read; it is valid until that value is
    // cleaned up.
    const char* strEntry;
    // Set once a wanted address matches this entry. Entries still false at the end are the ones
    // the certificate has too many.
    bool bFound;
};

// A certificate entry "DNS:<name>" or "IP Address:<address>" against an address.
bool HRLN_CERTSTORE_MatchSanEntry(CertSanEntry& a_entry, HRLN_STRARG a_strAddress, bool* a_pbIP)
{
    // The order matters: index 1 is what reports an entry as IP.
    static constexpr const char* PREFIXES[] = {"DNS:", "IP Address:"};
    const char* str = a_entry.strEntry;
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t unPrefix = HRLN_strlen(PREFIXES[i]);
        const MSTR mstrPrefix = MSTR_View(str, unPrefix);
        // The length is tested first, so the comparison does not read past the end of an entry
        // shorter than the prefix.
        if (HRLN_strlen(str) >= unPrefix && HRLN_CERTSTORE_NameEquals(&mstrPrefix, PREFIXES[i])) {
            if (HRLN_CERTSTORE_NameEquals(str + unPrefix, a_strAddress)) {
                a_entry.bFound = true;
                *a_pbIP = i == 1;
                return true;
            }
            // The prefix has matched and the name has not. No entry can start with both prefixes,
            // so the other one need not be tried.
            return false;
        }
    }
    return false;
}

// Whether an address is in the certificate (an address in both forms): logs what is missing.
bool HRLN_CERTSTORE_MatchAddress(CertSanEntry* a_aEntries, uint32_t a_unCount, HRLN_STRARG a_strAddress, const char* a_strNewFormat)
{
    bool bDNS = false;
    bool bIP = false;
    // The loop does not stop at the first match: an address can stand in the certificate as DNS
    // and as IP entry, and both must be marked as found. Otherwise the second would be counted as
    // no longer used.
    for (uint32_t i = 0; i < a_unCount; ++i) {
        bool bIsIP = false;
        if (HRLN_CERTSTORE_MatchSanEntry(a_aEntries[i], a_strAddress, &bIsIP)) {
            (bIsIP ? bIP : bDNS) = true;
        }
    }
    if (!bDNS && !bIP) {
        HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, a_strNewFormat, Len(a_strAddress), Raw(a_strAddress));
        return false;
    }
    if (HRLN_CERTSTORE_LooksLikeIP(a_strAddress) && !(bDNS && bIP)) {
        HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "  '%s' entry missing for '%.*s'\n", bDNS ? "IP" : "DNS", Len(a_strAddress),
                 Raw(a_strAddress));
        return false;
    }
    return true;
}

// SetBasicConstraint: the basic constraints a store's certificate gets.
HRESULT32 HRLN_CERTSTORE_STORE_SetBasicConstraint(uint32_t a_unBehavior, CertHandle a_hCA, const CertParamSet* a_pSet,
                                                  CertExtensionList** a_ppExtensions)
{
    // The result depends on the kind of store and on whether an issuing CA was found. A CA store
    // refuses an issuing CA. An intermediate store, or the parameter set to "true", gives CA:TRUE
    // when there is an issuer. Other stores give CA:FALSE to a self-signed certificate. In the
    // remaining cases no extension is added and the result is CS_OK.
    const MSTR* pmstrAsCA = HRLN_CERTSTORE_GetParamValue(a_pSet, HRLN_CERT_PARAM_AS_CA);
    const bool bAsCASet = pmstrAsCA != nullptr && pmstrAsCA->unLength > 0;
    const bool bAsCA = bAsCASet && HRLN_CERTSTORE_NameEquals(pmstrAsCA, "true");
    const char* strConstraint = nullptr;
    if ((a_unBehavior & HRLN_CERTSTORE_CA) != 0) {
        if (a_hCA != nullptr) {
            HRLN_FAIL(HRLN_LVL_FILE, CS_INVALID, "bIsCA was FALSE:\n    non-CA cert may not be created within a CA-store\n");
        }
    } else if ((a_unBehavior & HRLN_CERTSTORE_INTERMEDIATE) != 0) {
        strConstraint = a_hCA != nullptr ? "critical,CA:TRUE" : nullptr;
    } else if (bAsCA) {
        strConstraint = a_hCA != nullptr ? "critical,CA:TRUE" : nullptr;
    } else if (a_hCA == nullptr) {
        strConstraint = "critical,CA:FALSE";
    }
    if (strConstraint == nullptr) {
        return CS_OK;
    }
    // The list keeps the value by reference until the certificate is made.
    static const CertSubfieldValue s_caTrue{HRLN_CERT_EXT_TEXT, MSTR_View("critical,CA:TRUE")};
    // Static like the value above, because a local one would be gone before the caller passes the
    // list to CreateCert.
    static const CertSubfieldValue s_caFalse{HRLN_CERT_EXT_TEXT, MSTR_View("critical,CA:FALSE")};
    const CertSubfieldValue* pValue = std::strcmp(strConstraint, "critical,CA:TRUE") == 0 ? &s_caTrue : &s_caFalse;
    const HRESULT32 result = HRLN_CERTSTORE_g_pCert->CreateExtensionEx(a_ppExtensions, HRLN_CERT_FIELD_BASIC_CONSTRAINTS, 1, pValue, 1);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_CERTSTORE), " Failed: cannot create extension\n");
    }
    return CS_OK;
}

// The checks of a loaded certificate in order; the reason of the first that fails, or null.
struct CertCheck {
    // Null means that the checks have passed. It points to string literals, so ReInitCerts can
    // still log it after the certificate is freed.
    const char* strReason = nullptr;
    // Keeps ReInitCerts from logging "still valid" for a certificate that was accepted in spite of
    // its dates.
    bool bOutOfDateIgnored = false;
};

// Compares length and bytes exactly. A missing parameter equals nothing, not even an empty text.
bool HRLN_CERTSTORE_TextIs(const char* a_str, const MSTR* a_pmstr)
{
    return a_pmstr != nullptr && a_pmstr->unLength == HRLN_strlen(a_str) && std::memcmp(a_pmstr->strContent, a_str, a_pmstr->unLength) == 0;
}

// The checks run from the dates over key, issuer and addresses to the names in the subject, and
// the first failure ends them. The caller decides what a reason leads to: keep the certificate or
// make a new one.
CertCheck HRLN_CERTSTORE_CheckCert(CertHandle a_hCert, CertHandle a_hCA, const CertParamSet* a_pSet, uint32_t a_unFlags,
                                   const CertAltNames& a_altNames, const HRLN_STRARG* a_astrAddresses, uint32_t a_unAddresses,
                                   HRLN_STRARG a_strName)
{
    CertCheck check;
    const HRLN_CERT_IF* pCert = HRLN_CERTSTORE_g_pCert;
    // The handle test passes any certificate: the dates decide, with the
    // renewal threshold. An ended certificate serves no client, whatever the
    // flags. The calendar goes both ways: one that starts after it (set back
    // past the certificate's start) serves none either, until the calendar
    // reaches it, which may be years.
    const CertTimeState eTime = HRLN_CERTSTORE_TimeState(a_hCert, HRLN_CERTSTORE_RenewalThreshold(), HRLN_CERTSTORE_START_TOLERANCE);
    if (pCert->IsCertValid(a_hCert) == 0 || eTime != CertTimeState::VALID) {
        // REINIT_IGNORE_TIME helps a certificate that passes IsCertValid and is neither VALID nor
        // ENDED. Such a certificate still goes through the checks below.
        if (pCert->IsCertValid(a_hCert) == 0 || eTime == CertTimeState::ENDED || (a_unFlags & HRLN_CERTSTORE_REINIT_IGNORE_TIME) == 0) {
            // ReInitCerts compares this text to tell a date failure from the others. Changing it
            // here alone would let REINIT_IGNORE_CHECKS keep certificates that are out of date.
            check.strReason = "cert out of date";
            return check;
        }
        HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "ReInitCerts: IGNORING out of date : %.*s\n", Len(a_strName), Raw(a_strName));
        check.bOutOfDateIgnored = true;
    }
    if (HRLN_IS_ERROR(pCert->VerifyCertKey(a_hCert))) {
        check.strReason = "cert key does not match";
    } else if (pCert->IsIssuer(a_hCert, a_hCA != nullptr ? a_hCA : a_hCert) == 0) {
        check.strReason = "wrong issuer for cert";
    } else if (a_altNames.unCount > 0 && HRLN_IS_ERROR(HRLN_CERTSTORE_HasSameDNSNames(a_hCert, a_pSet, a_astrAddresses, a_unAddresses))) {
        check.strReason = "an address has changed";
    } else {
        char strSerial[HRLN_CERTSTORE_SERIAL_SIZE];
        HRLN_CERTSTORE_NameText(a_hCert, HRLN_CERT_FIELD_SUBJECT, HRLN_CERT_NAME_SERIAL_NUMBER, strSerial, sizeof(strSerial));
        const MSTR* pmstrWanted = HRLN_CERTSTORE_GetParamValue(a_pSet, HRLN_CERT_PARAM_SERIAL_NUMBER);
        // An empty parameter means the same as a missing one: no serial number is wanted.
        const bool bWanted = pmstrWanted != nullptr && pmstrWanted->unLength > 0;
        if (strSerial[0] == '\0' && bWanted) {
            check.strReason = "serial number has been added";
        } else if (strSerial[0] != '\0' && !bWanted) {
            check.strReason = "serial number has been removed";
        } else if (bWanted && !HRLN_CERTSTORE_TextIs(strSerial, pmstrWanted)) {
            check.strReason = "serial number has changed";
        } else {
            // The drive's name is the subject's common name: a renamed drive gets a new certificate.
            char strCN[HRLN_CERTSTORE_SERIAL_SIZE];
            HRLN_CERTSTORE_NameText(a_hCert, HRLN_CERT_FIELD_SUBJECT, HRLN_CERT_NAME_COMMON_NAME, strCN, sizeof(strCN));
            // The wanted name comes from the parameters, not from a_strName. ReInitCerts sets it
            // to each certificate's own name, except with REINIT_ALTNAMES or without a list of
            // names, where the store's common name stays.
            if (!HRLN_CERTSTORE_TextIs(strCN, HRLN_CERTSTORE_GetParamValue(a_pSet, HRLN_CERT_PARAM_COMMON_NAME))) {
                check.strReason = "common name has changed";
            }
        }
    }
    return check;
}

}  // namespace

// ---- the issuing CA ----------------------------------------------------------------------------------------------------

HRESULT32 HRLN_CERTSTORE_STORE_GetCACert(const CertParamSet* a_pSet, uint32_t a_unFlags, HRLN_USER_HANDLE a_hUser, CertHandle* a_phCA)
{
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_phCA);
    *a_phCA = nullptr;
    const MSTR* pmstrCA = HRLN_CERTSTORE_GetParamValue(a_pSet, HRLN_CERT_PARAM_CA);
    // CS_OK with a null handle means self-signed. Callers pass this null on to CreateCert, so a CA
    // that cannot be loaded must come back as an error and not as null with success.
    if (pmstrCA == nullptr || pmstrCA->unLength == 0 || HRLN_CERTSTORE_NameEquals(pmstrCA, "selfsigned")) {
        return CS_OK;
    }
    // The parameter is "store/name" or just "name". For "Root/Main1", 10 characters long, the
    // store view has length 4 and the name view 10 - 4 - 1 = 5. The first slash separates, so a
    // further one would belong to the name.
    const char* pchSlash = static_cast<const char*>(std::memchr(pmstrCA->strContent, '/', pmstrCA->unLength));
    const MSTR mstrStore = MSTR_View(pmstrCA->strContent, pchSlash != nullptr ? static_cast<uint32_t>(pchSlash - pmstrCA->strContent) : 0);
    const MSTR mstrName = pchSlash != nullptr ? MSTR_View(pchSlash + 1, pmstrCA->unLength - mstrStore.unLength - 1) : *pmstrCA;
    // Without a slash the store argument is missing, and LoadCertEx is left with the behavior bits
    // for CA and intermediate stores.
    const HRLN_STRARG strStore = pchSlash != nullptr ? HRLN_STRARG(&mstrStore) : HRLN_STRARG();
    // Used before and after the renewal. It writes the handle straight to *a_phCA, so an earlier
    // one must be freed before the second call.
    const auto load = [&]() {
        HRESULT32 result = HRLN_CERTSTORE_STORE_LoadCertEx(strStore, HRLN_CERTSTORE_CA | HRLN_CERTSTORE_INTERMEDIATE, &mstrName, "CRT",
                                                           HRLN_CERTSTORE_KEY_REQUIRED, a_hUser, a_phCA);
        // A CA without its private key cannot sign, so it is freed and reported as not found,
        // although the load itself succeeded.
        if (!HRLN_IS_ERROR(result) && (*a_phCA == nullptr || (*a_phCA)->pEVPKey == nullptr)) {
            if (*a_phCA != nullptr) {
                HRLN_CERTSTORE_g_pCert->FreeCert(a_phCA);
            }
            result = HRLN_CERTSTORE_NOT_FOUND;
        }
        return result;
    };
    HRESULT32 result = load();
    // The dates of the CA are looked at just with REINIT_CREATE_CA, because that flag allows
    // something to be done about them. GenerateCert passes no flags and takes the CA as loaded.
    if (!HRLN_IS_ERROR(result) && ((a_unFlags & HRLN_CERTSTORE_REINIT_CREATE_CA) == 0 ||
                                   HRLN_CERTSTORE_TimeState(*a_phCA, HRLN_CERTSTORE_RenewalThreshold(), HRLN_CERTSTORE_START_TOLERANCE) ==
                                       CertTimeState::VALID)) {
        return CS_OK;
    }
    // Without the flag this point is reached by a failed load alone, so result holds an error
    // here.
    if ((a_unFlags & HRLN_CERTSTORE_REINIT_CREATE_CA) == 0) {
        HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: CA cert (with key) cannot be loaded\n");
    }
    // Missing, or the calendar has left it behind (or not reached it): what
    // it signs would not be trusted. Its own store's renewal decides.
    if (*a_phCA != nullptr) {
        HRLN_CERTSTORE_g_pCert->FreeCert(a_phCA);
    }
    // A store named in the parameter is the one to renew. Otherwise it is the first store in the
    // table with the CA behavior.
    const char* strCAStore = nullptr;
    if (pchSlash != nullptr) {
        const CertStoreRecord* pStore = HRLN_CERTSTORE_MGT_FindStore(&mstrStore);
        strCAStore = pStore != nullptr ? pStore->strName : nullptr;
    } else {
        for (uint32_t i = 0; i < HRLN_CERTSTORE_MGT_StoreCount() && strCAStore == nullptr; ++i) {
            if ((HRLN_CERTSTORE_MGT_StoreAt(i)->unBehavior & HRLN_CERTSTORE_CA) != 0) {
                strCAStore = HRLN_CERTSTORE_MGT_StoreAt(i)->strName;
            }
        }
    }
    if (strCAStore == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, CS_FAILED, "pmstrStore was HRLN_NULL no CA store defined!\n");
    }
    // The CA store's own certificate (named by its common name); key usages of a CA come with it.
    result = HRLN_CERTSTORE_ReInitCerts(strCAStore, a_hUser, (a_unFlags & ~HRLN_CERTSTORE_REINIT_CREATE_CA) | HRLN_CERTSTORE_REINIT_CA_USAGE,
                                        nullptr, 0, nullptr);
    if (!HRLN_IS_ERROR(result)) {
        // ReInitCerts hands back no certificate, so the CA is loaded again from the store.
        result = load();
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: CA cert (with key) cannot be loaded\n");
    }
    return CS_OK;
}

// ---- alternative names --------------------------------------------------------------------------------------------------

HRESULT32 HRLN_CERTSTORE_HasSameDNSNames(CertHandle a_hCert, const CertParamSet* a_pSet, const HRLN_STRARG* a_astrAddresses, uint32_t a_unCount)
{
    const HRLN_OMUTILS_IF* pOMU = HRLN_CERTSTORE_g_pOMUtils;
    HRLN_OMU_VALUE tValue{};
    // Compares in both directions: each wanted address must be in the certificate, and each entry
    // must be wanted. One difference either way gives NOT_FOUND, which CheckCert turns into a
    // changed address.
    HRESULT32 result = HRLN_CERTSTORE_g_pCert->GetFieldValueById(a_hCert, HRLN_CERT_FIELD_SUBJECT_ALT_NAME, 0, 0, &tValue);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_CERTSTORE), " Failed: could not get SAN extension\n");
    }
    void* pvRaw = nullptr;
    uint32_t unSize = 0;
    uint32_t unType = 0;
    pOMU->GetRawValueEx(&tValue, &pvRaw, &unSize, &unType);
    const auto* pArray = static_cast<const HRLN_OMU_ARRAY*>(pvRaw);
    if (unType != HRLN_VT_ARRAY || pArray == nullptr) {
        // The value must be cleaned up before HRLN_FAIL, which leaves the function. The same holds
        // for the two exits below.
        pOMU->CleanupValue(&tValue);
        HRLN_FAIL(HRLN_LVL_WARNING, CS_FAILED, "unDataType == HRLN_VT_ARRAY was FALSE:\n    not an array\n");
    }
    if (pArray->unDataType != HRLN_VT_LPSTR) {
        pOMU->CleanupValue(&tValue);
        HRLN_FAIL(HRLN_LVL_WARNING, CS_MISSING, "unDataType == HRLN_VT_LPSTR was FALSE:\n    not a string array.\n");
    }
    // Both bounds are inclusive: 0 to 2 gives 3 entries.
    const uint32_t unEntries = pArray->unUpperBound + 1 - pArray->unLowerBound;
    // One spare element keeps the size above zero for an empty array, so a null pointer means lack
    // of memory. The zeroed memory starts each bFound as false.
    auto* aEntries = static_cast<CertSanEntry*>(HRLN_CERTSTORE_Mem()->NewZeroed((unEntries + 1) * sizeof(CertSanEntry)));
    if (aEntries == nullptr) {
        pOMU->CleanupValue(&tValue);
        HRLN_FAIL_MEMORY(MODULE_CERTSTORE, "abFound");
    }
    const auto* apstr = static_cast<char* const*>(pArray->RawArray);
    for (uint32_t i = 0; i < unEntries; ++i) {
        // A null slot becomes an empty text. It matches no prefix and so counts as an entry no
        // longer used.
        aEntries[i].strEntry = apstr[i] != nullptr ? apstr[i] : "";
    }
    HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "CERTSTORE_HasSameDNSNames\n");
    uint32_t unNew = 0;
    for (uint32_t i = 0; i < a_unCount; ++i) {
        // Empty addresses are passed over and do not count as new.
        if (MSTR_Len(a_astrAddresses[i]) > 0 &&
            !HRLN_CERTSTORE_MatchAddress(aEntries, unEntries, a_astrAddresses[i], "  NEW IPAddress: '%.*s'\n")) {
            ++unNew;
        }
    }
    const MSTR* pmstrDNSNames = HRLN_CERTSTORE_GetParamValue(a_pSet, HRLN_CERT_PARAM_DNS_NAMES);
    const uint32_t unDNS = pmstrDNSNames != nullptr ? pmstrDNSNames->unLength : 0;
    for (uint32_t unStart = 0; unStart < unDNS;) {
        uint32_t unEnd = unStart;
        while (unEnd < unDNS && pmstrDNSNames->strContent[unEnd] != ' ') {
            const char ch = pmstrDNSNames->strContent[unEnd];
            if (ch == ',' || ch == ';' || ch == '\t') {
                HRLN_BAILOUT(HRLN_LVL_WARNING, CS_INVALID, " Failed: Separator for DNS names must be a blank!\n");
            }
            ++unEnd;
        }
        // Two blanks in a row, or one at the start, give an empty piece, which is skipped.
        if (unEnd > unStart) {
            const MSTR mstrName = MSTR_View(pmstrDNSNames->strContent + unStart, unEnd - unStart);
            if (!HRLN_CERTSTORE_MatchAddress(aEntries, unEntries, &mstrName, "  NEW entry from 'DNSNames': '%.*s'\n")) {
                ++unNew;
            }
        }
        unStart = unEnd + 1;
    }
    uint32_t unOld = 0;
    for (uint32_t i = 0; i < unEntries; ++i) {
        if (!aEntries[i].bFound) {
            HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "  NO MORE USED Entry: '%s'\n", aEntries[i].strEntry);
            ++unOld;
        }
    }
    // Freed after the last log line, since the entries' texts belong to tValue and are gone with
    // it.
    HRLN_CERTSTORE_MemDelete(aEntries);
    pOMU->CleanupValue(&tValue);
    // With DNS:drive1 and DNS:drive2 in the certificate and drive1 and drive3 wanted, there is one
    // old and one new entry, and the comparison fails.
    if (unNew > 0 || unOld > 0) {
        HRLN_FAIL(HRLN_LVL_FILE, HRLN_CERTSTORE_NOT_FOUND, "%u old entries (NO MORE used), %u new entries (NOT FOUND in cert) !\n", unOld,
                  unNew);
    }
    return CS_OK;
}

// ---- renewal ------------------------------------------------------------------------------------------------------------------

HRESULT32 HRLN_CERTSTORE_ReInitCerts(HRLN_STRARG a_strStore, HRLN_USER_HANDLE a_hUser, uint32_t a_unFlags, HRLN_STRARG a_strNameSuffix,
                                     uint32_t a_unNameCount, const HRLN_STRARG* a_astrNames)
{
    HRLN_GUARD_RUNNING(MODULE_CERTSTORE, HRLN_CERTSTORE_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_strStore);
    HRLN_LOG(HRLN_LVL_INFO, MODULE_CERTSTORE, "CERTSTORE_ReInitCerts '%.*s'\n", Len(a_strStore), Raw(a_strStore));
    const CertStoreRecord* pStore = HRLN_CERTSTORE_MGT_FindStore(a_strStore);
    if (pStore == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_CERTSTORE_NOT_FOUND, " Failed: invalid store name\n");
    }
    char strStore[HRLN_CERTSTORE_MAX_STORENAME_SIZE];
    // From here on this copy names the store; a_strStore is not read again.
    std::snprintf(strStore, sizeof(strStore), "%s", pStore->strName);
    const uint32_t unBehavior = pStore->unBehavior;
    const CertParamSet* pStoreParams = nullptr;
    HRESULT32 result = HRLN_CERTSTORE_MGT_GetStoreInfo(strStore, nullptr, &pStoreParams);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    const MSTR* pmstrCN = HRLN_CERTSTORE_GetParamValue(pStoreParams, HRLN_CERT_PARAM_COMMON_NAME);
    if (pmstrCN == nullptr || pmstrCN->unLength == 0) {
        HRLN_FAIL(HRLN_LVL_WARNING, CS_MISSING, "pmstrCN was HRLN_NULL common name not in params!\n");
    }
    CertHandle hCA = nullptr;
    // May renew the CA's store first by calling this function again. hCA stays null for a
    // self-signed store and must otherwise be freed on each way out.
    result = HRLN_CERTSTORE_STORE_GetCACert(pStoreParams, a_unFlags, a_hUser, &hCA);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    CertParamSet tParams{};
    // A copy of our own, because the loop below changes the common name for each certificate and
    // the store's parameters must keep theirs.
    result = HRLN_CERTSTORE_CMN_CopyParams(pStoreParams, &tParams);
    if (HRLN_IS_ERROR(result)) {
        if (hCA != nullptr) {
            HRLN_CERTSTORE_g_pCert->FreeCert(&hCA);
        }
        return result;
    }
    // One list for all certificates of this call. It is filled before the loop, used by each
    // CreateCert and freed after the loop.
    CertExtensionList* pExtensions = nullptr;
    HRLN_CERTSTORE_STORE_SetBasicConstraint(unBehavior, hCA, &tParams, &pExtensions);  // a refusal is logged there
    // Declared at this level because the extension list refers to its values until the last
    // certificate is made.
    CertAltNames altNames;
    HRLN_STRARG astrOne[1];
    const HRLN_STRARG* astrWanted = a_astrNames;
    uint32_t unWanted = a_unNameCount;
    // There are three cases. Without names, one certificate is made under the store's common name.
    // With REINIT_ALTNAMES and at least two names, one is made under the first name, with the rest
    // as its addresses. Otherwise each name gets its own certificate.
    const bool bNames = a_unNameCount > 0 && a_astrNames != nullptr;
    if (!bNames) {
        if ((a_unFlags & (HRLN_CERTSTORE_REINIT_CREATE_CA | HRLN_CERTSTORE_REINIT_CA_USAGE)) != 0 && (unBehavior & HRLN_CERTSTORE_CA) != 0) {
            HRLN_CERTSTORE_g_pCert->CreateExtension(&pExtensions, HRLN_CERT_FIELD_EXT_KEY_USAGE, HRLN_CERTSTORE_CA_EXT_KEY_USAGE, 1);
            HRLN_CERTSTORE_g_pCert->CreateExtension(&pExtensions, HRLN_CERT_FIELD_KEY_USAGE, HRLN_CERTSTORE_CA_KEY_USAGE, 1);
        }
        astrOne[0] = HRLN_CERTSTORE_GetParamValue(&tParams, HRLN_CERT_PARAM_COMMON_NAME);
        astrWanted = astrOne;
        unWanted = 1;
    } else if ((a_unFlags & HRLN_CERTSTORE_REINIT_ALTNAMES) != 0 && a_unNameCount >= 2) {
        for (uint32_t i = 1; i < a_unNameCount && !HRLN_IS_ERROR(result); ++i) {
            const bool bIP = HRLN_CERTSTORE_LooksLikeIP(a_astrNames[i]);
            // An empty address or a full table ends the whole call with CS_INVALID, before
            // anything in the store is touched.
            if (MSTR_Len(a_astrNames[i]) == 0 || (bIP && !altNames.Add(7, a_astrNames[i])) || !altNames.Add(2, a_astrNames[i])) {
                result = CS_INVALID;
                HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: invalid common name\n");
            }
        }
        if (!HRLN_IS_ERROR(result)) {
            result = HRLN_CERTSTORE_g_pCert->CreateExtensionEx(&pExtensions, HRLN_CERT_FIELD_SUBJECT_ALT_NAME, altNames.unCount, altNames.aValues, 0);
            if (HRLN_IS_ERROR(result)) {
                HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: cannot create 'SubjectAltName' extension\n");
            }
        }
        unWanted = 1;
    }
    // Emptied only after the CA, the parameters and the alternative names are ready: an error in
    // those steps skips this and leaves the old certificates in place.
    if (!HRLN_IS_ERROR(result) && (a_unFlags & HRLN_CERTSTORE_REINIT_EMPTY) != 0) {
        result = HRLN_CERTSTORE_EmptyStore(strStore, a_hUser);
    }
    bool bCreated = false;
    // Kept apart from result, which would end the loop. A name that fails is remembered here while
    // the remaining names still get their certificates.
    HRESULT32 resultFailed = CS_OK;
    for (uint32_t n = 0; n < unWanted && !HRLN_IS_ERROR(result); ++n) {
        char strName[HRLN_CERTSTORE_WANTED_SIZE];
        const int nLength = std::snprintf(strName, sizeof(strName), "%.*s%.*s", Len(astrWanted[n]), Raw(astrWanted[n]), Len(a_strNameSuffix),
                                          Raw(a_strNameSuffix));
        if (nLength < 0 || static_cast<uint32_t>(nLength) >= sizeof(strName) || !HRLN_CERTSTORE_IsSafeName(strName)) {
            resultFailed = CS_INVALID;  // never a certificate under a name cut short
            HRLN_BAILOUT(HRLN_LVL_WARNING, resultFailed, "invalid certificate name '%.*s'\n", Len(astrWanted[n]), Raw(astrWanted[n]));
            continue;
        }
        // Each named certificate's common name is its own name.
        if (bNames && (a_unFlags & HRLN_CERTSTORE_REINIT_ALTNAMES) == 0) {
            // Must come before CheckCert and ToEntries, which both read the common name from
            // tParams. With REINIT_ALTNAMES it is left alone: the first name then names the file,
            // and the subject keeps the store's common name.
            HRLN_CERTSTORE_CMN_UpdateCertParams(&tParams, nullptr, HRLN_CERT_PARAM_COMMON_NAME, strName);
        }
        const char* strReason = "cert not found";
        CertHandle hCert = nullptr;
        // After emptying there is nothing to compare, so the load is skipped and each wanted
        // certificate is made anew. A failed load also leads to a new one, with "cert not found"
        // as the reason.
        if ((a_unFlags & HRLN_CERTSTORE_REINIT_EMPTY) == 0 &&
            !HRLN_IS_ERROR(HRLN_CERTSTORE_STORE_LoadCertEx(strStore, HRLN_CERTSTORE_ANY, strName, "CRT", HRLN_CERTSTORE_KEY_IF_PRESENT,
                                                           a_hUser, &hCert))) {
            // The first name is the certificate's own, so the addresses start one further on.
            // Without names the count is given as 0, because 0 - 1 would wrap to a huge number.
            const CertCheck check = HRLN_CERTSTORE_CheckCert(hCert, hCA, &tParams, a_unFlags, altNames, bNames ? a_astrNames + 1 : nullptr,
                                                             bNames ? a_unNameCount - 1 : 0, strName);
            strReason = check.strReason;
            bool bKeep = strReason == nullptr;
            if (bKeep) {
                if (!check.bOutOfDateIgnored) {
                    HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "ReInitCerts: %s : %s\n", "still valid", strName);
                }
            } else if (std::strcmp(strReason, "cert out of date") != 0 && (a_unFlags & HRLN_CERTSTORE_REINIT_IGNORE_CHECKS) != 0) {
                HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "ReInitCerts: IGNORING %s : %s\n", strReason, strName);
                bKeep = true;
            } else if ((a_unFlags & HRLN_CERTSTORE_REINIT_KEEP_FOREIGN) != 0) {
                // Ours: issued by our CA, or (self-signed) under the wanted common name.
                char strIssuerCN[HRLN_CERTSTORE_SERIAL_SIZE];
                // Starts empty, and an empty name of our own counts as foreign below. When in
                // doubt, the existing certificate is kept.
                char strOurCN[HRLN_CERTSTORE_SERIAL_SIZE] = "";
                const MSTR* pmstrWantedCN = HRLN_CERTSTORE_GetParamValue(&tParams, HRLN_CERT_PARAM_COMMON_NAME);
                if (hCA != nullptr) {
                    HRLN_CERTSTORE_NameText(hCA, HRLN_CERT_FIELD_SUBJECT, HRLN_CERT_NAME_COMMON_NAME, strOurCN, sizeof(strOurCN));
                } else if (pmstrWantedCN != nullptr) {
                    std::snprintf(strOurCN, sizeof(strOurCN), "%.*s", Len(pmstrWantedCN), pmstrWantedCN->strContent);
                }
                const bool bRead = !HRLN_IS_ERROR(
                    HRLN_CERTSTORE_NameText(hCert, HRLN_CERT_FIELD_ISSUER, HRLN_CERT_NAME_COMMON_NAME, strIssuerCN, sizeof(strIssuerCN)));
                // This also covers certificates out of date: with REINIT_KEEP_FOREIGN one that
                // another issuer signed stays in the store, whatever reason CheckCert gave.
                if (!bRead || strOurCN[0] == '\0' || std::strcmp(strOurCN, strIssuerCN) != 0) {
                    HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "ReInitCerts: IGNORING foreign cert %s : %s\n", strReason, strName);
                    HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "ReInitCerts: %s : %s\n", "Cert invalid but ignored since not issued by us",
                             strName);
                    bKeep = true;
                }
            }
            // Freed before the decision, so that the continue below does not leave the handle
            // behind.
            HRLN_CERTSTORE_g_pCert->FreeCert(&hCert);
            if (bKeep) {
                continue;
            }
        }
        HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "ReInitCerts: %s : %s\n", strReason, strName);
        HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "ReInitCerts: CreateNew cert '%s'\n", strName);
        CertParamEntry aEntries[HRLN_CERTSTORE_PARAM_COUNT];
        // Built anew for each certificate, since the common name in tParams may have changed since
        // the last one.
        HRLN_CERTSTORE_CMN_ToEntries(&tParams, aEntries);
        CertHandle hNew = nullptr;
        HRESULT32 resultCreate = HRLN_CERTSTORE_g_pCert->CreateCert(hCA, HRLN_CERTSTORE_PARAM_COUNT, aEntries, pExtensions, nullptr, nullptr, &hNew);
        if (HRLN_IS_ERROR(resultCreate)) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_CERTSTORE, "Certificate cannot be created: %s\n", strName);
        } else {
            // Written beside the old pair and then put in its place: a failed save keeps the old certificate.
            resultCreate = HRLN_CERTSTORE_SaveCertToStore(hNew, strStore, strName, 1, 1, a_hUser);
            HRLN_CERTSTORE_g_pCert->FreeCert(&hNew);
        }
        if (HRLN_IS_ERROR(resultCreate)) {
            // An error from an earlier name is kept, so a later failure to create or save does not
            // replace it.
            resultFailed = HRLN_IS_ERROR(resultFailed) ? resultFailed : HRLN_RETAG(resultCreate, MODULE_CERTSTORE);
        } else {
            bCreated = true;
        }
    }
    HRLN_CERTSTORE_CMN_FreeParams(&tParams);
    if (pExtensions != nullptr) {
        HRLN_CERTSTORE_g_pCert->FreeExtensions(&pExtensions);
    }
    if (hCA != nullptr) {
        HRLN_CERTSTORE_g_pCert->FreeCert(&hCA);
    }
    // A wanted certificate that could not be made is an error, never success.
    if (HRLN_IS_ERROR(result) || HRLN_IS_ERROR(resultFailed)) {
        // An error that stopped the call goes before one that concerned a single name.
        return HRLN_IS_ERROR(result) ? result : resultFailed;
    }
    // CREATED tells the caller that at least one certificate is new; CS_OK means that all the
    // wanted ones were kept.
    return bCreated ? HRLN_CERTSTORE_CREATED : CS_OK;
}

// ---- one certificate from a template -------------------------------------------------------------------------------------

HRESULT32 HRLN_CERTSTORE_GenerateCert(HRLN_STRARG a_strStore, uint32_t a_unParamCount, const CertParamEntry* a_pParams,
                                      CertExtensionList** a_ppExtensions, HRLN_USER_HANDLE a_hUser, CertKeyGenProgressCallback a_pfnProgress,
                                      void* a_pvCookie, CertHandle* a_phCert)
{
    // The caller's extensions are ours from here, whatever the outcome.
    CertExtensionList* pExtensions = a_ppExtensions != nullptr ? *a_ppExtensions : nullptr;
    // The caller's pointer is cleared at once, so the list cannot be freed twice. This comes
    // before the first check because even a refused call takes the list over.
    if (a_ppExtensions != nullptr) {
        *a_ppExtensions = nullptr;
    }
    CertParamSet tParams{};
    CertHandle hCA = nullptr;
    CertHandle hNew = nullptr;
    // Each return of this function goes through here, because the list, the parameters and the
    // handles would otherwise leak. The macros that leave the function by themselves are therefore
    // not used; errors are logged and then returned with finish.
    const auto finish = [&](HRESULT32 a_result) {
        HRLN_CERTSTORE_CMN_FreeParams(&tParams);
        if (pExtensions != nullptr) {
            HRLN_CERTSTORE_g_pCert->FreeExtensions(&pExtensions);
        }
        if (hCA != nullptr) {
            HRLN_CERTSTORE_g_pCert->FreeCert(&hCA);
        }
        if (hNew != nullptr) {
            HRLN_CERTSTORE_g_pCert->FreeCert(&hNew);
        }
        return a_result;
    };
    if (HRLN_CERTSTORE_g_bShuttingDown) {
        return finish(CS_RESULT(ST_SHUTTING_DOWN));
    }
    if (a_phCert == nullptr || a_strStore.IsMissing()) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, CS_INVALID, " Null Parameter: a_phCert\n");
        return finish(CS_INVALID);
    }
    *a_phCert = nullptr;
    const CertStoreRecord* pStore = HRLN_CERTSTORE_MGT_FindStore(a_strStore);
    if (pStore == nullptr) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, HRLN_CERTSTORE_NOT_FOUND, " Failed: invalid store name\n");
        return finish(HRLN_CERTSTORE_NOT_FOUND);
    }
    const CertParamSet* pStoreParams = nullptr;
    HRESULT32 result = HRLN_CERTSTORE_MGT_GetStoreInfo(a_strStore, nullptr, &pStoreParams);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_CERTSTORE_CMN_CopyParams(pStoreParams, &tParams);
    }
    // The store's parameters are the template, and the caller's entries replace them one by one.
    // For an id given twice the later entry is applied last. Entries with id 0 are skipped.
    for (uint32_t i = 0; i < a_unParamCount && a_pParams != nullptr && !HRLN_IS_ERROR(result); ++i) {
        if (a_pParams[i].unId != 0) {
            result = HRLN_CERTSTORE_CMN_UpdateCertParams(&tParams, nullptr, a_pParams[i].unId, &a_pParams[i].mstrValue);
        }
    }
    // A CA that cannot be loaded fails the call: never a self-signed certificate in its place.
    if (!HRLN_IS_ERROR(result)) {
        // Reads the merged parameters, so the caller can choose another CA than the store's. No
        // flags are given, so a missing CA is not made here.
        result = HRLN_CERTSTORE_STORE_GetCACert(&tParams, 0, a_hUser, &hCA);
    }
    if (HRLN_IS_ERROR(result)) {
        return finish(result);
    }
    // The file is named by the certificate parameter, or by the common name if that is empty. With
    // neither there is nothing to save under.
    const MSTR* pmstrFile = HRLN_CERTSTORE_GetParamValue(&tParams, HRLN_CERT_PARAM_CERTIFICATE);
    if (pmstrFile == nullptr || pmstrFile->unLength == 0) {
        pmstrFile = HRLN_CERTSTORE_GetParamValue(&tParams, HRLN_CERT_PARAM_COMMON_NAME);
    }
    if (pmstrFile == nullptr || pmstrFile->unLength == 0) {
        HRLN_BAILOUT(HRLN_LVL_FILE, HRLN_CERTSTORE_NOT_FOUND, " Failed: no cert name!\n");
        return finish(HRLN_CERTSTORE_NOT_FOUND);
    }
    char strFile[HRLN_CERTSTORE_WANTED_SIZE];
    // A dot anywhere counts as an extension: "drive1" becomes "drive1.CRT", while "drive1.pem"
    // stays as it is. With the four added characters, a name without a dot may have at most 75.
    const bool bHasExt = std::memchr(pmstrFile->strContent, '.', pmstrFile->unLength) != nullptr;
    const int nLength = std::snprintf(strFile, sizeof(strFile), "%.*s%s", Len(pmstrFile), pmstrFile->strContent, bHasExt ? "" : ".CRT");
    if (nLength < 0 || static_cast<uint32_t>(nLength) >= sizeof(strFile) || !HRLN_CERTSTORE_IsSafeName(strFile)) {
        HRLN_BAILOUT(HRLN_LVL_FILE, CS_INVALID, "invalid certificate name\n");
        return finish(CS_INVALID);
    }
    HRLN_LOG(HRLN_LVL_INFO, MODULE_CERTSTORE, "CERTSTORE_GenerateCert '%s/%s'\n", pStore->strName, strFile);
    // Added to the caller's own extensions. A refusal, such as an issuing CA for a CA store, ends
    // the call before any key is made.
    result = HRLN_CERTSTORE_STORE_SetBasicConstraint(pStore->unBehavior, hCA, &tParams, &pExtensions);
    if (HRLN_IS_ERROR(result)) {
        return finish(result);
    }
    CertParamEntry aEntries[HRLN_CERTSTORE_PARAM_COUNT];
    HRLN_CERTSTORE_CMN_ToEntries(&tParams, aEntries);
    result = HRLN_CERTSTORE_g_pCert->CreateCert(hCA, HRLN_CERTSTORE_PARAM_COUNT, aEntries, pExtensions, a_pfnProgress, a_pvCookie, &hNew);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_FILE, result, "Certificate ' %s' cannot be created!\n", strFile);
        return finish(HRLN_RETAG(result, MODULE_CERTSTORE));
    }
    // Checked before saving, so a certificate that does not belong in this store is not written to
    // it.
    result = HRLN_CERTSTORE_STORE_CheckCACertDestination(pStore->strName, hNew);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_CERTSTORE_SaveCertToStore(hNew, pStore->strName, strFile, 0, 1, a_hUser);
    }
    if (HRLN_IS_ERROR(result)) {
        return finish(result);
    }
    *a_phCert = hNew;
    // The caller owns the certificate now. Without this line finish would free the handle just
    // given out.
    hNew = nullptr;
    return finish(CS_OK);
}
