// The cipher-suite lists of the TLS context, built from the configured suite
// names: one list for TLS 1.2 (the library's cipher list, TLS 1.3 names
// included as configured) and one for TLS 1.3 (the library's cipher suites),
// with the checks against the key exchanges and protocols enabled.
#include <cstring>
#include <string_view>

#include "harlune/Config/tqm/CryptLib/CryptLibInternal.h"
#include "harlune/Core/HarluneCore/Mem.h"

namespace {

// Names go in through HRLN_CRYPTLIB_DefineSSLCipherSuites, which joins them into one
// colon-separated list and, where TLS 1.3 suites are wanted, allocates a second block but leaves
// it empty. HRLN_CRYPTLIB_FindUndefinedCipherSuites then applies the first list to a context,
// picks the TLS 1.3 names out of it into the second block and applies those too.
// HRLN_CRYPTLIB_CheckSSLCipherSuites comes last, since it reads what that step wrote. The lists
// are file-wide state shared by all contexts, so a new definition replaces them for later calls. A
// definition that ends with CIPHERS_WARNED has still installed its list.
constexpr HRESULT32 CIPHERS_WARNED = CRYPT_IGNORED;
constexpr size_t CIPHER_LIST_SPARE = 12;  // room for ":@STRENGTH" and the terminator

// Serves only to recognise TLS 1.3 names; the order here sets no preference, as the configured
// order is kept when the list is filled.
constexpr std::string_view HRLN_CryptLib_g_aTLS13Suites[] = {
    "TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256", "TLS_AES_128_GCM_SHA256",
    "TLS_AES_128_CCM_8_SHA256", "TLS_AES_128_CCM_SHA256",
};

// Both lists are Mem blocks, null until the first definition.
char* HRLN_CryptLib_g_pstrCipherSuites = nullptr;
// A null pointer also means that the library's own TLS 1.3 suites stay in force; an empty string
// means that the block is there but holds no names yet.
char* HRLN_CryptLib_g_pstrCipherSuites_TLSv13 = nullptr;
// Size of the allocated block, not of the text in it; it bounds each refill and has to change
// together with the pointer.
size_t HRLN_CryptLib_g_unCipherSuites_TLSv13Size = 0;

// A colon-separated list being written into a block of known size.
struct CIPHER_LIST {
    char* pstrStart;
    size_t unLength;
    size_t unCapacity;  // including the terminator
};

// Appends a whole name or nothing: one that would not leave room for the terminator is dropped,
// and the text so far stays intact. The colon is written only between names, so the list has no
// leading, trailing or doubled colon from here.
void HRLN_CRYPTLIB_AppendCipherName(std::string_view a_name, CIPHER_LIST& a_list)
{
    const size_t unSeparator = a_list.unLength > 0 ? 1 : 0;
    if (a_name.empty() || a_list.unLength + unSeparator + a_name.size() >= a_list.unCapacity) {
        return;
    }
    if (unSeparator != 0) {
        a_list.pstrStart[a_list.unLength++] = ':';
    }
    std::memcpy(a_list.pstrStart + a_list.unLength, a_name.data(), a_name.size());
    a_list.unLength += a_name.size();
    a_list.pstrStart[a_list.unLength] = '\0';
}

// Whether the suite's first occurrence of the key-exchange name stands as one
// word of it: at the start or after "-" or "_", and followed by "-" or "_",
// directly or after an "E" ("DHE-", "ECDHE_"). "ECDHE-..." is no DH suite.
HRESULT32 HRLN_CRYPTLIB_CheckCipher(std::string_view a_suite, std::string_view a_keyExchange, bool* a_pbFound)
{
    // An empty search text would be found at position 0 of any suite, so it is refused first.
    if (a_keyExchange.empty()) {
        HRLN_FAIL(HRLN_LVL_PARAM, CRYPT_NULL_PARAM, " Scalar Parameter is zero: unKENameLen\n");
    }
    const size_t unPos = a_suite.find(a_keyExchange);
    if (unPos == std::string_view::npos) {
        return CRYPT_OK;
    }
    // Searching "DH" in "ECDHE-RSA-AES128-SHA" hits position 2, after a "C", so it is no match. In
    // "DHE-RSA-AES128-SHA" it hits position 0, the rest "E-RSA-..." loses its "E" and starts with
    // "-", so it matches. The flag is only ever set, which is why callers start it at false.
    const auto isSeparator = [](char a_ch) { return a_ch == '-' || a_ch == '_'; };
    const bool bStartsWord = unPos == 0 || isSeparator(a_suite[unPos - 1]);
    std::string_view rest = a_suite.substr(unPos + a_keyExchange.size());
    if (!rest.empty() && rest.front() == 'E') {
        rest.remove_prefix(1);
    }
    if (bStartsWord && !rest.empty() && isSeparator(rest.front())) {
        *a_pbFound = true;
    }
    return CRYPT_OK;
}

bool HRLN_CRYPTLIB_HasTLS13Suite(std::string_view a_list)
{
    for (const std::string_view suite : HRLN_CryptLib_g_aTLS13Suites) {
        const size_t unPos = a_list.find(suite);
        if (unPos == std::string_view::npos) {
            continue;
        }
        const size_t unEnd = unPos + suite.size();
        // Both ends must lie on a colon or on the edge of the list, so that a table name inside a
        // longer entry does not count.
        if ((unPos == 0 || a_list[unPos - 1] == ':') && (unEnd == a_list.size() || a_list[unEnd] == ':')) {
            return true;
        }
    }
    return false;
}

bool HRLN_CRYPTLIB_IsTLS13Name(std::string_view a_name)
{
    for (const std::string_view suite : HRLN_CryptLib_g_aTLS13Suites) {
        if (suite == a_name) {
            return true;
        }
    }
    return false;
}

// First cipher of the stack with that library or standard name.
const SSL_CIPHER* HRLN_CRYPTLIB_FindCipher(STACK_OF(SSL_CIPHER) * a_pCiphers, std::string_view a_name)
{
    // A null stack reports -1 entries, so the loop is skipped and the answer is null.
    for (int i = 0; i < sk_SSL_CIPHER_num(a_pCiphers); ++i) {
        const SSL_CIPHER* pCipher = sk_SSL_CIPHER_value(a_pCiphers, i);
        const char* strStandard = SSL_CIPHER_standard_name(pCipher);
        // Configured names may take either form, such as "ECDHE-RSA-AES128-GCM-SHA256" or
        // "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"; the standard name can be null and is tested
        // before the comparison.
        if (a_name == SSL_CIPHER_get_name(pCipher) || (strStandard != nullptr && a_name == strStandard)) {
            return pCipher;
        }
    }
    return nullptr;
}

// Calls a_fn for every entry of a colon-separated list.
template <class FN>
void HRLN_CRYPTLIB_ForEachEntry(std::string_view a_list, FN a_fn)
{
    // "A::B" yields "A", an empty entry and "B", while "A:" yields just "A". Callers therefore
    // have to cope with empty entries before looking at the first character.
    while (!a_list.empty()) {
        const size_t unColon = a_list.find(':');
        a_fn(a_list.substr(0, unColon));
        // Without this exit, npos + 1 would wrap to 0, nothing would be removed and the loop would
        // not end.
        if (unColon == std::string_view::npos) {
            break;
        }
        a_list.remove_prefix(unColon + 1);
    }
}

HRESULT32 HRLN_CRYPTLIB_CheckCipherList(std::string_view a_list, STACK_OF(SSL_CIPHER) * a_pCiphers)
{
    HRESULT32 result = CRYPT_OK;
    HRLN_CRYPTLIB_ForEachEntry(a_list, [&](std::string_view a_entry) {
        // Entries starting with "@" are commands to the library, such as "@STRENGTH", and not
        // suites. The search goes on after a miss so that all undefined names reach the log.
        if ((a_entry.empty() || a_entry.front() != '@') && HRLN_CRYPTLIB_FindCipher(a_pCiphers, a_entry) == nullptr) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_PORT, "TLSLib: UNDEFINED cipher-suite found: '%.*s'\n",
                     static_cast<int>(a_entry.size()), a_entry.data());
            result = CRYPT_NOT_FOUND;
        }
    });
    return result;
}

// Takes the address of the pointer so that the list reads as undefined afterwards, even when the
// memory service is already gone and nothing is deleted.
void HRLN_CRYPTLIB_FreeList(char** a_ppstrList)
{
    if (HRLN_CryptLib_g_pMCB != nullptr && HRLN_CryptLib_g_pMCB->pMem != nullptr) {
        HRLN_CryptLib_g_pMCB->pMem->Delete(reinterpret_cast<void**>(a_ppstrList));
    }
    *a_ppstrList = nullptr;
}

}  // namespace

void HRLN_CRYPTLIB_FreeCipherSuiteLists()
{
    HRLN_CRYPTLIB_FreeList(&HRLN_CryptLib_g_pstrCipherSuites);
    HRLN_CRYPTLIB_FreeList(&HRLN_CryptLib_g_pstrCipherSuites_TLSv13);
    HRLN_CryptLib_g_unCipherSuites_TLSv13Size = 0;
}

// The pointers are lent: the next definition or clean-up ends their life, and
// HRLN_CRYPTLIB_FindUndefinedCipherSuites rewrites the TLS 1.3 text in place.
void HRLN_CRYPTLIB_GetCipherSuiteLists(const char** a_ppstrTLS12, const char** a_ppstrTLS13)
{
    *a_ppstrTLS12 = HRLN_CryptLib_g_pstrCipherSuites;
    *a_ppstrTLS13 = HRLN_CryptLib_g_pstrCipherSuites_TLSv13;
}

HRESULT32 HRLN_CRYPTLIB_DefineSSLCipherSuites(const MSTR* a_amstrNames, uint32_t a_unCount, uint32_t a_unFlags)
{
    if (a_unCount != 0) {
        HRLN_GUARD_PTR(MODULE_PORT, a_amstrNames);
    }
    // Each name is counted with its separator. One 22-character name gives 12 + 22 + 1 = 35 bytes;
    // name, colon and "@STRENGTH" take 32 and the terminator one more.
    size_t unSize = CIPHER_LIST_SPARE;
    for (uint32_t i = 0; i < a_unCount; ++i) {
        unSize += a_amstrNames[i].unLength + 1;
    }
    const HRLN_MEM_IF* pMem = HRLN_CRYPTLIB_Mem();
    auto* pstrCipherSuites = static_cast<char*>(pMem->New(static_cast<uint32_t>(unSize)));
    if (pstrCipherSuites == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_PORT, "pstrCipherSuites");
    }
    pstrCipherSuites[0] = '\0';
    CIPHER_LIST list{pstrCipherSuites, 0, unSize};
    HRESULT32 result = CRYPT_OK;
    const bool bCheck = (a_unFlags & HRLN_CIPHERS_CHECK) != 0;
    bool bFoundDH = false;
    bool bFoundECDH = false;
    size_t unAppended = 0;
    for (uint32_t i = 0; i < a_unCount; ++i) {
        // A null content pointer becomes an empty name, whatever its length says, and is then
        // ignored by the append.
        const std::string_view name(a_amstrNames[i].strContent != nullptr ? a_amstrNames[i].strContent : "",
                                    a_amstrNames[i].strContent != nullptr ? a_amstrNames[i].unLength : 0);
        bool bDH = false;
        bool bECDH = false;
        // Without HRLN_CIPHERS_CHECK both flags stay false and names are taken over unfiltered.
        if (bCheck) {
            HRLN_CRYPTLIB_CheckCipher(name, "DH", &bDH);
            if (bDH && (a_unFlags & HRLN_CIPHERS_DH) == 0) {
                HRLN_LOG(HRLN_LVL_WARNING, MODULE_PORT, "TLSLib: DH NOT enabled, but DH cipher-suite '%.*s' configured, SKIPPED !\n",
                         static_cast<int>(name.size()), name.data());
                result = CIPHERS_WARNED;
                continue;
            }
            HRLN_CRYPTLIB_CheckCipher(name, "ECDH", &bECDH);
            if (bECDH && (a_unFlags & HRLN_CIPHERS_ECDH) == 0) {
                HRLN_LOG(HRLN_LVL_WARNING, MODULE_PORT,
                         "TLSLib: ECDH NOT enabled, but ECDH cipher-suite '%.*s' configured, SKIPPED !\n",
                         static_cast<int>(name.size()), name.data());
                result = CIPHERS_WARNED;
                continue;
            }
        }
        HRLN_CRYPTLIB_AppendCipherName(name, list);
        bFoundDH = bFoundDH || bDH;
        bFoundECDH = bFoundECDH || bECDH;
        ++unAppended;
    }
    // Looks at the joined list, so suites skipped above no longer count.
    const bool bHasTLS13 = bCheck && HRLN_CRYPTLIB_HasTLS13Suite(std::string_view(list.pstrStart, list.unLength));
    // TLS 1.3 suite names do not state a key exchange, so with one of them configured a missing DH
    // or ECDH suite is no reason to warn.
    if (bCheck && !bHasTLS13) {
        if ((a_unFlags & HRLN_CIPHERS_DH) != 0 && !bFoundDH) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_PORT, "TLSLib: DH enabled, but no DH cipher-suites configured!\n");
            result = CIPHERS_WARNED;
        }
        if ((a_unFlags & HRLN_CIPHERS_ECDH) != 0 && !bFoundECDH) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_PORT, "TLSLib: ECDH enabled, but no ECDH cipher-suites configured!\n");
            result = CIPHERS_WARNED;
        }
    }
    HRLN_LOG(HRLN_LVL_FILE, MODULE_PORT, "TLSLib: %zu cipher-suites configured\n", unAppended);
    // Dropped before the cases below, so that a definition without TLS 1.3 does not leave the
    // names of an earlier one behind.
    HRLN_CRYPTLIB_FreeList(&HRLN_CryptLib_g_pstrCipherSuites_TLSv13);
    HRLN_CryptLib_g_unCipherSuites_TLSv13Size = 0;
    if ((a_unFlags & HRLN_CIPHERS_TLS13) == 0) {
        if (bHasTLS13) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_PORT, "TLSLib: TLSv13 protocol disabled but TLSv13 cipher-suites configured\n");
            result = CIPHERS_WARNED;
        }
    } else if (!bCheck || bHasTLS13) {
        // Filled by FindUndefinedCipherSuites from the names the library knows.
        auto* pstrTLS13 = static_cast<char*>(pMem->New(static_cast<uint32_t>(unSize)));
        if (pstrTLS13 == nullptr) {
            HRLN_MEMORY_ERROR(MODULE_PORT, "HRLN_CryptLib_g_pstrCipherSuites_TLSv13");
            // The new list is not installed yet and has to be released here; the TLS 1.2 list of
            // the earlier definition stays in place.
            pMem->Free(pstrCipherSuites);
            return CRYPT_NO_MEMORY;
        }
        pstrTLS13[0] = '\0';
        HRLN_CryptLib_g_pstrCipherSuites_TLSv13 = pstrTLS13;
        HRLN_CryptLib_g_unCipherSuites_TLSv13Size = unSize;
    } else {
        // The library keeps its own TLS 1.3 suites.
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_PORT, "TLSLib: NO cipher-suite defined for TLSv13!\n");
        result = CIPHERS_WARNED;
    }
    // Has to come last, because the library sorts what the list has selected up to that point.
    if ((a_unFlags & HRLN_CIPHERS_SORT_BY_STRENGTH) != 0) {
        HRLN_CRYPTLIB_AppendCipherName("@STRENGTH", list);
    }
    HRLN_CRYPTLIB_FreeList(&HRLN_CryptLib_g_pstrCipherSuites);
    HRLN_CryptLib_g_pstrCipherSuites = pstrCipherSuites;
    return result;
}

HRESULT32 HRLN_CRYPTLIB_FindUndefinedCipherSuites(SSL_CTX* a_pSSLCtx)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_pSSLCtx);
    if (HRLN_CryptLib_g_pstrCipherSuites == nullptr) {
        return CRYPT_OK;
    }
    // A failure is not fatal, since a configuration with TLS 1.3 names alone selects nothing here.
    // The error queue is cleared because a stale entry could be taken for the failure of a later
    // TLS call.
    if (SSL_CTX_set_cipher_list(a_pSSLCtx, HRLN_CryptLib_g_pstrCipherSuites) != 1) {
        HRLN_LOG(HRLN_LVL_FILE, MODULE_PORT, "TLSLib: NO TLSv1.2 ciphers could be selected!\n");
        ERR_clear_error();
    }
    if (HRLN_CryptLib_g_pstrCipherSuites_TLSv13 == nullptr) {
        return CRYPT_OK;
    }
    CIPHER_LIST tls13{HRLN_CryptLib_g_pstrCipherSuites_TLSv13, 0, HRLN_CryptLib_g_unCipherSuites_TLSv13Size};
    // Starting from empty lets the same block serve one context after another. It has the size of
    // the full list, so any selection from that fits.
    tls13.pstrStart[0] = '\0';
    STACK_OF(SSL_CIPHER)* pCiphers = SSL_CTX_get_ciphers(a_pSSLCtx);
    size_t unUnknown = 0;
    HRLN_CRYPTLIB_ForEachEntry(HRLN_CryptLib_g_pstrCipherSuites, [&](std::string_view a_entry) {
        if (a_entry.empty() || a_entry.front() == '@') {
            return;
        }
        const SSL_CIPHER* pCipher = HRLN_CRYPTLIB_FindCipher(pCiphers, a_entry);
        if (pCipher != nullptr) {
            if (std::strcmp(SSL_CIPHER_get_version(pCipher), "TLSv1.3") == 0) {
                HRLN_CRYPTLIB_AppendCipherName(a_entry, tls13);
            }
        } else if (HRLN_CRYPTLIB_IsTLS13Name(a_entry)) {
            // The library's default TLS 1.3 set omits the CCM suites, so a configured
            // "TLS_AES_128_CCM_SHA256" can be absent from the context's stack and is recognised by
            // the table instead.
            HRLN_CRYPTLIB_AppendCipherName(a_entry, tls13);
        } else {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_PORT, "TLSLib: unknown or unsupported ciphersuite '%.*s' ignored\n",
                     static_cast<int>(a_entry.size()), a_entry.data());
            ++unUnknown;
        }
    });
    if (unUnknown != 0) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, CRYPT_NULL_PARAM, "TLSLib: found %zu unknown or unsupported ciphersuites\n", unUnknown);
    }
    // Nothing is selected when an unchecked definition held no TLS 1.3 name. The block then stays
    // empty, which HRLN_CRYPTLIB_CheckSSLCipherSuites reports as using the defaults.
    const char* strTLS13 = tls13.unLength != 0 ? tls13.pstrStart : HRLN_TLS13_DEFAULT_SUITES;
    if (SSL_CTX_set_ciphersuites(a_pSSLCtx, strTLS13) != 1) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_PORT, "TLSLib: TLSv13 cipher-suites could not be defined!\n");
        ERR_clear_error();
    }
    return CRYPT_OK;
}

HRESULT32 HRLN_CRYPTLIB_CheckSSLCipherSuites(SSL_CTX* a_pSSLCtx)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_pSSLCtx);
    const char* strList = HRLN_CryptLib_g_pstrCipherSuites;
    if (HRLN_CryptLib_g_pstrCipherSuites_TLSv13 != nullptr) {
        if (HRLN_CryptLib_g_pstrCipherSuites_TLSv13[0] == '\0') {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_PORT, "TLSLib: TLSv1.3 configured but no ciphersuites defined, using defaults!\n");
            return CRYPT_OK;
        }
        // With TLS 1.3 names present only those are compared with the context; otherwise it is the
        // whole configured list.
        strList = HRLN_CryptLib_g_pstrCipherSuites_TLSv13;
    }
    if (strList == nullptr) {
        return CRYPT_OK;
    }
    if (HRLN_IS_ERROR(HRLN_CRYPTLIB_CheckCipherList(strList, SSL_CTX_get_ciphers(a_pSSLCtx)))) {
        HRLN_FAIL(HRLN_LVL_WARNING, CRYPT_NOT_FOUND,
                     " Failed: TLSLib: some configured ciphersuites not provided by this OpenSSL Version!\n");
    }
    return CRYPT_OK;
}
