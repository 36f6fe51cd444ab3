// The hash and cipher registries and the operations on their contexts, and the
// hexadecimal conversions.
#include <cstring>
#include <initializer_list>

#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/Services/CryptSrv/CryptSrvInternal.h"

// Dispatches hash and cipher calls to provider tables that are found by name. An Init function
// searches its registry, asks the service lookup on a miss, and stores the table in the context's
// pAlgo; later calls reach the provider through that pointer and hand it pData. The registries
// keep each provider's reference until HRLN_CRYPT_ReleaseProviders, so contexts must be finished
// before it runs. Most entry points refuse work once the shutdown flag is set, and provider
// results are retagged with this module. The conversions at the end use no provider; Base64 goes
// through an interface pointer.
bool HRLN_CRYPT_g_bShuttingDown = false;
// While this is null, both Base64 functions refuse to work; they test this pointer and not the
// shutdown flag.
const HRLN_BASE64_IF* HRLN_CRYPT_g_pBase64 = nullptr;
// In each registry astrNames and apTables run in parallel: the first unCount entries of both are
// valid and belong together by index.
HRLN_CRYPT_REGISTRY HRLN_CRYPT_g_hashes{};
HRLN_CRYPT_REGISTRY HRLN_CRYPT_g_ciphers{};

namespace {

constexpr HRESULT32 CRYPT_OK = HRLN_RESULT(ST_OK, MODULE_SECURITY);
constexpr HRESULT32 CRYPT_NULL_PARAM = HRLN_RESULT(ST_NULL_PARAM, MODULE_SECURITY);
constexpr HRESULT32 CRYPT_TOO_SMALL = HRLN_RESULT(ST_TOO_SMALL, MODULE_SECURITY);

// The two kinds of provider: their registry, table size and texts.
struct CRYPT_KIND {
    HRLN_CRYPT_REGISTRY* pRegistry;
    uint32_t unMax;
    // The size of the provider struct serves as its type mark: a table begins with a uintptr_t
    // holding its own size, which is compared with this value.
    uintptr_t unTableSize;
    // Logged when the registry is full.
    const char* strFullText;
    // Completes the message "service '...' does not provide a ...".
    const char* strNotProviderText;
};
const CRYPT_KIND HRLN_CRYPT_g_hashKind = {
    &HRLN_CRYPT_g_hashes, HRLN_CRYPTSRV_MAX_HASH_ALGOS, sizeof(HASH_ALGO_ENTRY),
    "(HRLN_CRYPT_g_unHashAlgoCount >= HRLN_CRYPTSRV_MAX_HASH_ALGOS) was TRUE:\n"
    "    Cannot load more Hash algos. Increase HRLN_CRYPTSRV_MAX_HASH_ALGOS\n",
    "Hash Algo"};
const CRYPT_KIND HRLN_CRYPT_g_cipherKind = {
    &HRLN_CRYPT_g_ciphers, HRLN_CRYPTSRV_MAX_CIPHER_ALGOS, sizeof(CIPHER_ALGO_ENTRY),
    "(HRLN_CRYPT_g_unCipherAlgoCount >= HRLN_CRYPTSRV_MAX_CIPHER_ALGOS) was TRUE:\n"
    "    Cannot load more cipher algos. Increase HRLN_CRYPTSRV_MAX_CIPHER_ALGOS\n",
    "Cipher Algo"};

// Compares a C string with a counted name, which need not end in a NUL. The lengths must agree
// first, so "abc" does not match "abcd"; case counts. A null registered name matches nothing, and
// for two empty names memcmp is skipped.
bool HRLN_CRYPT_SameName(const char* a_strRegistered, HRLN_STRARG a_strName)
{
    const uint32_t unLength = MSTR_Len(a_strName);
    return a_strRegistered != nullptr && std::strlen(a_strRegistered) == unLength &&
           (unLength == 0 || std::memcmp(a_strRegistered, MSTR_Raw(a_strName), unLength) == 0);
}

// Reads the size word at the start of the table to choose the struct. Anything that is not the
// cipher size is read as a hash table, so the table must have passed the size test in
// HRLN_CRYPT_Search.
const char* HRLN_CRYPT_TableName(const void* a_pTable)
{
    const auto unSize = *static_cast<const uintptr_t*>(a_pTable);
    return unSize == sizeof(CIPHER_ALGO_ENTRY) ? static_cast<const CIPHER_ALGO_ENTRY*>(a_pTable)->strName
                                               : static_cast<const HASH_ALGO_ENTRY*>(a_pTable)->strName;
}

// The provider table of a name: from the registry, or looked up as a service
// and registered when it is a provider of the kind.
HRESULT32 HRLN_CRYPT_Search(const CRYPT_KIND& a_kind, HRLN_STRARG a_strName, const void** a_ppTable)
{
    HRLN_CRYPT_REGISTRY& registry = *a_kind.pRegistry;
    // Registered names are found even when the registry is full; the limit below concerns new
    // providers alone.
    for (uint32_t i = 0; i < registry.unCount; ++i) {
        if (HRLN_CRYPT_SameName(registry.astrNames[i], a_strName)) {
            *a_ppTable = registry.apTables[i];
            return CRYPT_OK;
        }
    }
    // Tested before the lookup, so no service reference is taken that could not be stored.
    if (registry.unCount >= a_kind.unMax) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RESULT(ST_NO_MEMORY, MODULE_SECURITY), "%s", a_kind.strFullText);
    }
    const void* pTable = nullptr;
    // A successful lookup takes a reference. It is kept with the registered table and given back
    // in HRLN_CRYPT_ReleaseProviders.
    const HRESULT32 lookup = HRLN_g_pMCB->LookUpService(a_strName, &pTable);
    if (HRLN_IS_ERROR(lookup)) {
        return lookup;
    }
    // A service may exist under this name and still be something else, for example a cipher when a
    // hash is wanted. The size word decides before the table is used as a provider.
    if (*static_cast<const uintptr_t*>(pTable) != a_kind.unTableSize) {
        const HRESULT32 result = HRLN_RESULT(ST_NULL_PARAM, HRLN_MODULE(lookup));
        HRLN_BAILOUT(HRLN_LVL_WARNING, result, "service '%.*s' does not provide a %s", static_cast<int>(MSTR_Len(a_strName)),
                     MSTR_Raw(a_strName), a_kind.strNotProviderText);
        // Not kept: its reference goes back at once.
        HRLN_g_pMCB->FreeService(a_strName, &pTable);
        return result;
    }
    registry.apTables[registry.unCount] = pTable;
    // The name stored is the one in the provider's own table. Later searches compare against it,
    // and the release passes it to FreeService.
    registry.astrNames[registry.unCount] = HRLN_CRYPT_TableName(pTable);
    // Raised after both slots are filled, so the count never covers a half-written entry.
    ++registry.unCount;
    *a_ppTable = pTable;
    // Returns the lookup's own success code, which may carry another module; the Exists functions
    // retag it.
    return lookup;
}

// A plain cast without a check: the context must come from HRLN_HashInit or from a copy of such a
// context.
const HASH_ALGO_ENTRY* HRLN_CRYPT_Hash(const HRLN_CRYPT_CONTEXT& a_context)
{
    return static_cast<const HASH_ALGO_ENTRY*>(a_context.pAlgo);
}

// The counterpart for contexts from HRLN_CipherInit, equally unchecked.
const CIPHER_ALGO_ENTRY* HRLN_CRYPT_Cipher(const HRLN_CRYPT_CONTEXT& a_context)
{
    return static_cast<const CIPHER_ALGO_ENTRY*>(a_context.pAlgo);
}

// HRLN_FAIL logs and returns CRYPT_NULL_PARAM from here. Callers use it for optional provider
// entries that are not filled in.
HRESULT32 HRLN_CRYPT_MissingEntry(const char* a_strEntry)
{
    HRLN_FAIL(HRLN_LVL_PARAM, CRYPT_NULL_PARAM, " Function Pointer is NULL: %s\n", a_strEntry);
}

// The provider's encryption or decryption on a context.
HRESULT32 HRLN_CRYPT_RunCipher(const HRLN_CRYPT_CONTEXT& a_Context, bool a_bDecrypt, const uint8_t* a_pbyIn, uint32_t a_unLength,
                               uint8_t* a_pbyOut, uint32_t* a_punOutLength)
{
    // Shared by HRLN_CipherCrypt and HRLN_CipherDecrypt, which have already checked the shutdown
    // flag and both buffers.
    HRLN_GUARD_PTR(MODULE_SECURITY, a_Context.pAlgo);
    const CIPHER_ALGO_ENTRY* pAlgo = HRLN_CRYPT_Cipher(a_Context);
    // Both entries have the same signature, so one call below serves both directions.
    const auto pfnRun = a_bDecrypt ? pAlgo->fpDecrypt : pAlgo->fpCrypt;
    if (pfnRun == nullptr) {
        return HRLN_CRYPT_MissingEntry(a_bDecrypt ? "((CIPHER_ALGO_ENTRY)(a_Context.pAlgo))->fpDecrypt"
                                                  : "((CIPHER_ALGO_ENTRY)(a_Context.pAlgo))->fpCrypt");
    }
    return HRLN_RETAG(pfnRun(a_Context.pData, a_pbyIn, a_unLength, a_pbyOut, a_punOutLength), MODULE_SECURITY);
}

uint8_t HRLN_CRYPT_Nibble(char a_ch)
{
    // Not validated: a character that is no hexadecimal digit counts as 0.
    const int nValue = HRLN_HexDigitValue(a_ch);
    // A negative digit value is folded to 0, so the result stays within 0 to 15 and can be shifted
    // and combined by HRLN_HEX2BIN.
    return static_cast<uint8_t>(nValue < 0 ? 0 : nValue);
}

}  // namespace

// Gives back the reference of each registered provider and empties both registries. Open contexts
// and the arrays handed out by HRLN_ListAlgos are not updated, so neither may be relied on
// afterwards.
void HRLN_CRYPT_ReleaseProviders()
{
    for (HRLN_CRYPT_REGISTRY* pRegistry : {&HRLN_CRYPT_g_hashes, &HRLN_CRYPT_g_ciphers}) {
        for (uint32_t i = 0; i < pRegistry->unCount; ++i) {
            // Without the control block there is nothing to give the reference back to; the
            // registry is still cleared.
            if (HRLN_g_pMCB != nullptr) {
                HRLN_g_pMCB->FreeService(pRegistry->astrNames[i], &pRegistry->apTables[i]);
            }
        }
        *pRegistry = HRLN_CRYPT_REGISTRY{};
    }
}

// ---- hashes -----------------------------------------------------------------------------

HRESULT32 HRLN_HashExists(HRLN_STRARG a_strAlgoName)
{
    HRLN_GUARD_RUNNING(MODULE_SECURITY, HRLN_CRYPT_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_strAlgoName);
    const void* pTable = nullptr;
    return HRLN_RETAG(HRLN_CRYPT_Search(HRLN_CRYPT_g_hashKind, a_strAlgoName, &pTable), MODULE_SECURITY);
}

// Overwrites the context without releasing what it held, so a context in use must be finished
// first. If the search fails, the context is left empty and later calls stop at their check of
// pAlgo.
HRESULT32 HRLN_HashInit(HRLN_STRARG a_strAlgoName, HRLN_CRYPT_CONTEXT* a_pContext)
{
    HRLN_GUARD_PTR(MODULE_SECURITY, a_strAlgoName);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pContext);
    HRLN_GUARD_RUNNING(MODULE_SECURITY, HRLN_CRYPT_g_bShuttingDown);
    *a_pContext = HRLN_CRYPT_CONTEXT{};
    const void* pTable = nullptr;
    const HRESULT32 search = HRLN_CRYPT_Search(HRLN_CRYPT_g_hashKind, a_strAlgoName, &pTable);
    if (HRLN_IS_ERROR(search)) {
        HRLN_FAIL(HRLN_LVL_INFO, search, " Failed: Hash not found\n");
    }
    // Set before fpInit runs, because the provider receives the context itself and adds its own
    // state to it.
    a_pContext->pAlgo = pTable;
    return HRLN_RETAG(HRLN_CRYPT_Hash(*a_pContext)->fpInit(a_pContext), MODULE_SECURITY);
}

// The context is passed by value: the running state is reached through pData, so the copy leads to
// the same hash.
HRESULT32 HRLN_HashUpdate(HRLN_CRYPT_CONTEXT a_Context, const uint8_t* a_pbyValue, uint32_t a_unLength)
{
    HRLN_GUARD_RUNNING(MODULE_SECURITY, HRLN_CRYPT_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_Context.pAlgo);
    if (HRLN_CRYPT_Hash(a_Context)->fpUpdate == nullptr) {
        return HRLN_CRYPT_MissingEntry("((HASH_ALGO_ENTRY)(a_Context.pAlgo))->fpUpdate");
    }
    return HRLN_RETAG(HRLN_CRYPT_Hash(a_Context)->fpUpdate(a_Context.pData, a_pbyValue, a_unLength), MODULE_SECURITY);
}

// Ends the hash. The provider gets the context itself and not just pData, together with the size
// of the output buffer.
HRESULT32 HRLN_HashFinal(HRLN_CRYPT_CONTEXT* a_pContext, uint8_t* a_pbyBuffer, uint32_t a_unBufferSize)
{
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pContext);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pContext->pAlgo);
    HRLN_GUARD_RUNNING(MODULE_SECURITY, HRLN_CRYPT_g_bShuttingDown);
    const HRESULT32 result = HRLN_CRYPT_Hash(*a_pContext)->fpFinal(a_pContext, a_pbyBuffer, a_unBufferSize);
    // Cleared whether or not fpFinal succeeded, so a second call or a further update stops at the
    // null check instead of reaching the provider.
    a_pContext->pAlgo = nullptr;
    return HRLN_RETAG(result, MODULE_SECURITY);
}

// The return type leaves no room for an error code: 0 stands for shutdown, an empty context or a
// provider without this entry.
uint32_t HRLN_GetHashLen(HRLN_CRYPT_CONTEXT a_Context)
{
    HRLN_GUARD_RUNNING_RET(MODULE_SECURITY, HRLN_CRYPT_g_bShuttingDown, 0);
    if (a_Context.pAlgo == nullptr) {
        return 0;
    }
    if (HRLN_CRYPT_Hash(a_Context)->fpGetHashLen == nullptr) {
        HRLN_CRYPT_MissingEntry("((HASH_ALGO_ENTRY)(a_Context.pAlgo))->fpGetHashLen");
        return 0;
    }
    return HRLN_CRYPT_Hash(a_Context)->fpGetHashLen(a_Context.pData);
}

HRESULT32 HRLN_HashCopyContext(HRLN_CRYPT_CONTEXT* a_pOutContext, HRLN_CRYPT_CONTEXT a_InContext)
{
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pOutContext);
    HRLN_GUARD_RUNNING(MODULE_SECURITY, HRLN_CRYPT_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_InContext.pAlgo);
    // The copy must name the same provider before fpCopyContext fills in its state. The target's
    // former content is not released here.
    a_pOutContext->pAlgo = a_InContext.pAlgo;
    if (HRLN_CRYPT_Hash(a_InContext)->fpCopyContext == nullptr) {
        return CRYPT_OK;
    }
    return HRLN_RETAG(HRLN_CRYPT_Hash(a_InContext)->fpCopyContext(a_pOutContext, a_InContext.pData), MODULE_SECURITY);
}

// Works for hash and cipher contexts alike, since the table's size word tells which struct to
// read. The text belongs to the provider and must not be freed.
const char* HRLN_GetAlgoName(HRLN_CRYPT_CONTEXT a_Context)
{
    if (HRLN_CRYPT_g_bShuttingDown || a_Context.pAlgo == nullptr) {
        return nullptr;
    }
    return HRLN_CRYPT_TableName(a_Context.pAlgo);
}

// ---- ciphers ---------------------------------------------------------------------------

HRESULT32 HRLN_CipherExists(HRLN_STRARG a_strAlgoName)
{
    HRLN_GUARD_RUNNING(MODULE_SECURITY, HRLN_CRYPT_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_strAlgoName);
    const void* pTable = nullptr;
    return HRLN_RETAG(HRLN_CRYPT_Search(HRLN_CRYPT_g_cipherKind, a_strAlgoName, &pTable), MODULE_SECURITY);
}

// The two extra arguments go to the provider unchanged; their meaning is a matter of the chosen
// cipher. As with hashes, the old content of the context is overwritten and not released.
HRESULT32 HRLN_CipherInit(HRLN_STRARG a_strAlgoName, HRLN_CRYPT_CONTEXT* a_pContext, uintptr_t a_unArg1, uintptr_t a_unArg2)
{
    HRLN_GUARD_PTR(MODULE_SECURITY, a_strAlgoName);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pContext);
    HRLN_GUARD_RUNNING(MODULE_SECURITY, HRLN_CRYPT_g_bShuttingDown);
    *a_pContext = HRLN_CRYPT_CONTEXT{};
    const void* pTable = nullptr;
    const HRESULT32 search = HRLN_CRYPT_Search(HRLN_CRYPT_g_cipherKind, a_strAlgoName, &pTable);
    if (HRLN_IS_ERROR(search)) {
        HRLN_FAIL(HRLN_LVL_INFO, search, " Failed: Cipher not found\n");
    }
    a_pContext->pAlgo = pTable;
    return HRLN_RETAG(HRLN_CRYPT_Cipher(*a_pContext)->fpInit(a_pContext, a_unArg1, a_unArg2), MODULE_SECURITY);
}

// Has no shutdown check, so contexts can still be freed once the flag is set. It calls into the
// provider's table and therefore has to run before HRLN_CRYPT_ReleaseProviders.
HRESULT32 HRLN_CipherFree(HRLN_CRYPT_CONTEXT* a_pContext)
{
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pContext);
    HRESULT32 result = CRYPT_OK;
    // A context without provider state, or a provider without fpFree, has nothing to release and
    // counts as success.
    if (a_pContext->pAlgo != nullptr && a_pContext->pData != nullptr && HRLN_CRYPT_Cipher(*a_pContext)->fpFree != nullptr) {
        result = HRLN_RETAG(HRLN_CRYPT_Cipher(*a_pContext)->fpFree(a_pContext), MODULE_SECURITY);
    }
    // Makes a second call do nothing and return CRYPT_OK.
    a_pContext->pAlgo = nullptr;
    return result;
}

// The key is required, while a null IV is passed on for the provider to judge. The context comes
// by value here; the key ends up in the state behind pData.
HRESULT32 HRLN_CipherSetKey(HRLN_CRYPT_CONTEXT a_pContext, const uint8_t* a_pbyKey, uint32_t a_unKeyLength,
                            const uint8_t* a_pbyIV, uintptr_t a_unArg1, uintptr_t a_unArg2)
{
    HRLN_GUARD_RUNNING(MODULE_SECURITY, HRLN_CRYPT_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pbyKey);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pContext.pAlgo);
    if (HRLN_CRYPT_Cipher(a_pContext)->fpSetKey == nullptr) {
        return HRLN_CRYPT_MissingEntry("((CIPHER_ALGO_ENTRY)(a_pContext.pAlgo))->fpSetKey");
    }
    return HRLN_RETAG(HRLN_CRYPT_Cipher(a_pContext)->fpSetKey(a_pContext.pData, a_pbyKey, a_unKeyLength, a_pbyIV, a_unArg1,
                                                               a_unArg2),
                      MODULE_SECURITY);
}

// There is no parameter for the output buffer's capacity, so the caller must provide enough room
// for what the cipher writes. a_punOutLength goes to the provider unchecked.
HRESULT32 HRLN_CipherCrypt(HRLN_CRYPT_CONTEXT a_Context, const uint8_t* a_pbyPlainText, uint32_t a_unLength,
                           uint8_t* a_pbyCipherText, uint32_t* a_punOutLength)
{
    HRLN_GUARD_RUNNING(MODULE_SECURITY, HRLN_CRYPT_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pbyPlainText);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pbyCipherText);
    return HRLN_CRYPT_RunCipher(a_Context, false, a_pbyPlainText, a_unLength, a_pbyCipherText, a_punOutLength);
}

// Same path as encryption with the direction flag set; the same rule for the output buffer
// applies.
HRESULT32 HRLN_CipherDecrypt(HRLN_CRYPT_CONTEXT a_Context, const uint8_t* a_pbyCipherText, uint32_t a_unLength,
                             uint8_t* a_pbyPlainText, uint32_t* a_punOutLength)
{
    HRLN_GUARD_RUNNING(MODULE_SECURITY, HRLN_CRYPT_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pbyPlainText);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pbyCipherText);
    return HRLN_CRYPT_RunCipher(a_Context, true, a_pbyCipherText, a_unLength, a_pbyPlainText, a_punOutLength);
}

// Returns 0 silently when there is no provider, no entry or a shutdown, so a caller should read 0
// as "not available" and not as a key length.
uint32_t HRLN_CipherGetKeyLen(HRLN_CRYPT_CONTEXT a_Context)
{
    if (HRLN_CRYPT_g_bShuttingDown || a_Context.pAlgo == nullptr || HRLN_CRYPT_Cipher(a_Context)->fpGetKeyLen == nullptr) {
        return 0;
    }
    return HRLN_CRYPT_Cipher(a_Context)->fpGetKeyLen(a_Context.pData);
}

// 0 has the same meaning as for the key length, though a provider may also report 0 itself.
uint32_t HRLN_CipherGetIVLen(HRLN_CRYPT_CONTEXT a_Context)
{
    if (HRLN_CRYPT_g_bShuttingDown || a_Context.pAlgo == nullptr || HRLN_CRYPT_Cipher(a_Context)->fpGetIVLen == nullptr) {
        return 0;
    }
    return HRLN_CRYPT_Cipher(a_Context)->fpGetIVLen(a_Context.pData);
}

// Lists what is registered so far, not what could be looked up: a provider appears after its first
// successful search. The name arrays are the registries' own memory and must not be changed or
// freed, while the counts are copies, so call again after new registrations.
HRESULT32 HRLN_ListAlgos(const char* const** a_ppHashAlgoNames, uint32_t* a_punHashAlgoCount,
                         const char* const** a_ppCipherAlgoNames, uint32_t* a_punCipherAlgoCount)
{
    HRLN_GUARD_PTR(MODULE_SECURITY, a_ppHashAlgoNames);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_punHashAlgoCount);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_ppCipherAlgoNames);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_punCipherAlgoCount);
    HRLN_GUARD_RUNNING(MODULE_SECURITY, HRLN_CRYPT_g_bShuttingDown);
    *a_ppHashAlgoNames = HRLN_CRYPT_g_hashes.astrNames;
    *a_punHashAlgoCount = HRLN_CRYPT_g_hashes.unCount;
    *a_ppCipherAlgoNames = HRLN_CRYPT_g_ciphers.astrNames;
    *a_punCipherAlgoCount = HRLN_CRYPT_g_ciphers.unCount;
    return CRYPT_OK;
}

// ---- hexadecimal text and Base64 -------------------------------------------------------------

HRESULT32 HRLN_BIN2HEX(const uint8_t* a_pbySrcBin, uint32_t a_unSrcLength, uint32_t a_unDstHexSize, char* a_strDstHex)
{
    // Done before the checks, so after a refused call the caller still has a valid empty string,
    // provided there is room for one character.
    if (a_strDstHex != nullptr && a_unDstHexSize > 0) {
        a_strDstHex[0] = '\0';
    }
    HRLN_GUARD_RUNNING(MODULE_SECURITY, HRLN_CRYPT_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pbySrcBin);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_strDstHex);
    // Two digits per byte plus the NUL: 16 bytes need 33. The sum is made in 64 bits, since 2 *
    // 0x80000000 would wrap to 0 in 32 bits and let a small buffer pass.
    if (a_unDstHexSize < 2 * uint64_t{a_unSrcLength} + 1) {
        HRLN_FAIL(HRLN_LVL_WARNING, CRYPT_TOO_SMALL,
                     "a_unDstHexSize < (2* a_unSrcLength + 1) was TRUE:\n    Buffer too small\n");
    }
    static constexpr char s_achDigits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < a_unSrcLength; ++i) {
        // High nibble first: 0x3A gives '3' and then 'a'. The digits are lower case.
        a_strDstHex[2 * i] = s_achDigits[a_pbySrcBin[i] >> 4];
        a_strDstHex[2 * i + 1] = s_achDigits[a_pbySrcBin[i] & 0x0F];
    }
    a_strDstHex[2 * static_cast<size_t>(a_unSrcLength)] = '\0';
    return CRYPT_OK;
}

// Writes a_unHEXLen / 2 bytes and reports no count, so the caller derives it from the length. Text
// that is not hexadecimal does not fail; see HRLN_CRYPT_Nibble.
HRESULT32 HRLN_HEX2BIN(const char* a_strSrcHex, uint32_t a_unHEXLen, uint32_t a_unDstBinSize, uint8_t* a_pbyDstBin)
{
    HRLN_GUARD_RUNNING(MODULE_SECURITY, HRLN_CRYPT_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_strSrcHex);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pbyDstBin);
    if (a_unDstBinSize < a_unHEXLen / 2) {
        HRLN_FAIL(HRLN_LVL_WARNING, CRYPT_TOO_SMALL, "a_unDstBinSize < (a_unHEXLen/2) was TRUE:\n    Buffer too small\n");
    }
    // Works on whole pairs. "3A" gives 3 << 4 | 10 = 0x3A. With an odd length the last digit is
    // left out: "3A7" has length 3, needs 3 / 2 = 1 byte and yields 0x3A.
    for (uint32_t i = 0; i + 1 < a_unHEXLen; i += 2) {
        a_pbyDstBin[i / 2] = static_cast<uint8_t>(HRLN_CRYPT_Nibble(a_strSrcHex[i]) << 4 | HRLN_CRYPT_Nibble(a_strSrcHex[i + 1]));
    }
    return CRYPT_OK;
}

// The guard is given the missing interface as its shutdown condition, so a call before the pointer
// is set is refused in the same way as one after it is cleared.
HRESULT32 HRLN_CRYPT_Base64Encode(const void* a_pvData, uint32_t a_unLength, char** a_ppstrText, uint32_t* a_punTextLength)
{
    HRLN_GUARD_RUNNING(MODULE_SECURITY, HRLN_CRYPT_g_pBase64 == nullptr);
    return HRLN_CRYPT_g_pBase64->Encode(a_pvData, a_unLength, a_ppstrText, a_punTextLength);
}

HRESULT32 HRLN_CRYPT_Base64Decode(const char* a_strText, uint32_t a_unLength, uint8_t** a_ppbyData, uint32_t* a_punDataLength)
{
    HRLN_GUARD_RUNNING(MODULE_SECURITY, HRLN_CRYPT_g_pBase64 == nullptr);
    // The interface's result is returned as it is, without the retagging used for provider calls.
    return HRLN_CRYPT_g_pBase64->Decode(a_strText, a_unLength, a_ppbyData, a_punDataLength);
}
