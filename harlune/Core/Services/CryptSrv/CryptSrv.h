// "CryptService": the registry of hash and cipher algorithms. A caller asks
// for an algorithm by name ("MD5", "SHA1", "SHA256") and works on a context
// without knowing which package provides it; a name not known yet is looked
// up as a service of that name, whose table must be a provider table. Also
// bytes to hexadecimal text and back, and Base64 passed to "HRLN_Base64".
//
// A context lives from Init to Final: every Init is paired with one Final.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"
#include "harlune/Packages/Base64/Base64.h"

// Two words: the provider's data and the provider's table.
struct HRLN_CRYPT_CONTEXT {
    void* pData;
    const void* pAlgo;
};

// Table of a hash provider, registered under the algorithm's name. Its size
// word must be sizeof(HASH_ALGO_ENTRY).
struct HASH_ALGO_ENTRY {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    HRESULT32 (*fpInit)(HRLN_CRYPT_CONTEXT* a_pContext);
    uint32_t (*fpGetHashLen)(void* a_pData);
    // Ends the context whatever the answer; without a buffer the digest is dropped.
    HRESULT32 (*fpFinal)(HRLN_CRYPT_CONTEXT* a_pContext, uint8_t* a_pbyBuffer, uint32_t a_unBufferSize);
    HRESULT32 (*fpUpdate)(void* a_pData, const uint8_t* a_pbyValue, uint32_t a_unLength);
    HRESULT32 (*fpCopyContext)(HRLN_CRYPT_CONTEXT* a_pOutContext, void* a_pInData);
    HRESULT32 (*fpNotSupported)();
    const char* strName;
};
HRLN_SLOT_CHECK(HASH_ALGO_ENTRY, fpInit, 0);
HRLN_SLOT_CHECK(HASH_ALGO_ENTRY, strName, 6);

// Table of a cipher provider (none exists in this system). Its size word must
// be sizeof(CIPHER_ALGO_ENTRY).
struct CIPHER_ALGO_ENTRY {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    HRESULT32 (*fpInit)(HRLN_CRYPT_CONTEXT* a_pContext, uintptr_t a_unArg1, uintptr_t a_unArg2);
    HRESULT32 (*fpFree)(HRLN_CRYPT_CONTEXT* a_pContext);
    HRESULT32 (*fpSetKey)(void* a_pData, const uint8_t* a_pbyKey, uint32_t a_unKeyLength, const uint8_t* a_pbyIV,
                          uintptr_t a_unArg1, uintptr_t a_unArg2);
    HRESULT32 (*fpCrypt)(void* a_pData, const uint8_t* a_pbyIn, uint32_t a_unInLength, uint8_t* a_pbyOut,
                         uint32_t* a_punOutLength);
    HRESULT32 (*fpDecrypt)(void* a_pData, const uint8_t* a_pbyIn, uint32_t a_unInLength, uint8_t* a_pbyOut,
                           uint32_t* a_punOutLength);
    uint32_t (*fpGetKeyLen)(void* a_pData);
    uint32_t (*fpGetIVLen)(void* a_pData);
    const char* strName;
};
HRLN_SLOT_CHECK(CIPHER_ALGO_ENTRY, strName, 7);

constexpr uint32_t HRLN_CRYPTSRV_MAX_HASH_ALGOS = 6;
constexpr uint32_t HRLN_CRYPTSRV_MAX_CIPHER_ALGOS = 5;

HRESULT32 HRLN_CipherExists(HRLN_STRARG a_strAlgoName);
HRESULT32 HRLN_CipherInit(HRLN_STRARG a_strAlgoName, HRLN_CRYPT_CONTEXT* a_pContext, uintptr_t a_unArg1, uintptr_t a_unArg2);
HRESULT32 HRLN_CipherFree(HRLN_CRYPT_CONTEXT* a_pContext);
HRESULT32 HRLN_CipherSetKey(HRLN_CRYPT_CONTEXT a_pContext, const uint8_t* a_pbyKey, uint32_t a_unKeyLength,
                            const uint8_t* a_pbyIV, uintptr_t a_unArg1, uintptr_t a_unArg2);
HRESULT32 HRLN_CipherCrypt(HRLN_CRYPT_CONTEXT a_Context, const uint8_t* a_pbyPlainText, uint32_t a_unLength,
                           uint8_t* a_pbyCipherText, uint32_t* a_punOutLength);
HRESULT32 HRLN_CipherDecrypt(HRLN_CRYPT_CONTEXT a_Context, const uint8_t* a_pbyCipherText, uint32_t a_unLength,
                             uint8_t* a_pbyPlainText, uint32_t* a_punOutLength);
uint32_t HRLN_CipherGetKeyLen(HRLN_CRYPT_CONTEXT a_Context);
uint32_t HRLN_CipherGetIVLen(HRLN_CRYPT_CONTEXT a_Context);
// The provider's name (hash or cipher), null without one.
const char* HRLN_GetAlgoName(HRLN_CRYPT_CONTEXT a_Context);
// The registries' names (arrays of 6 and 5 entries, the first count filled).
HRESULT32 HRLN_ListAlgos(const char* const** a_ppHashAlgoNames, uint32_t* a_punHashAlgoCount,
                         const char* const** a_ppCipherAlgoNames, uint32_t* a_punCipherAlgoCount);
// Two lower-case digits per byte and a terminator.
HRESULT32 HRLN_BIN2HEX(const uint8_t* a_pbySrcBin, uint32_t a_unSrcLength, uint32_t a_unDstHexSize, char* a_strDstHex);
// Each pair of characters gives one byte, digits of either case; the
// characters are not validated (any other counts as 0); an odd last character
// is ignored.
HRESULT32 HRLN_HEX2BIN(const char* a_strSrcHex, uint32_t a_unHEXLen, uint32_t a_unDstBinSize, uint8_t* a_pbyDstBin);
HRESULT32 HRLN_HashExists(HRLN_STRARG a_strAlgoName);
HRESULT32 HRLN_HashInit(HRLN_STRARG a_strAlgoName, HRLN_CRYPT_CONTEXT* a_pContext);
HRESULT32 HRLN_HashUpdate(HRLN_CRYPT_CONTEXT a_Context, const uint8_t* a_pbyValue, uint32_t a_unLength);
HRESULT32 HRLN_HashFinal(HRLN_CRYPT_CONTEXT* a_pContext, uint8_t* a_pbyBuffer, uint32_t a_unBufferSize);
uint32_t HRLN_GetHashLen(HRLN_CRYPT_CONTEXT a_Context);
// The destination goes on independently of the source.
HRESULT32 HRLN_HashCopyContext(HRLN_CRYPT_CONTEXT* a_pOutContext, HRLN_CRYPT_CONTEXT a_InContext);
HRESULT32 HRLN_CRYPT_Base64Encode(const void* a_pvData, uint32_t a_unLength, char** a_ppstrText, uint32_t* a_punTextLength);
HRESULT32 HRLN_CRYPT_Base64Decode(const char* a_strText, uint32_t a_unLength, uint8_t** a_ppbyData,
                                  uint32_t* a_punDataLength);

struct HRLN_CRYPTSERVICE_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    decltype(&HRLN_CipherExists) CipherExists;
    decltype(&HRLN_CipherInit) CipherInit;
    decltype(&HRLN_CipherFree) CipherFree;
    decltype(&HRLN_CipherSetKey) CipherSetKey;
    decltype(&HRLN_CipherCrypt) CipherCrypt;
    decltype(&HRLN_CipherDecrypt) CipherDecrypt;
    decltype(&HRLN_CipherGetKeyLen) CipherGetKeyLen;
    decltype(&HRLN_CipherGetIVLen) CipherGetIVLen;
    decltype(&HRLN_GetAlgoName) GetAlgoName;
    decltype(&HRLN_ListAlgos) ListAlgos;
    decltype(&HRLN_BIN2HEX) BIN2HEX;
    decltype(&HRLN_HEX2BIN) HEX2BIN;
    decltype(&HRLN_HashExists) HashExists;
    decltype(&HRLN_HashInit) HashInit;
    decltype(&HRLN_HashUpdate) HashUpdate;
    decltype(&HRLN_HashFinal) HashFinal;
    decltype(&HRLN_GetHashLen) GetHashLen;
    decltype(&HRLN_HashCopyContext) HashCopyContext;
    decltype(&HRLN_CRYPT_Base64Encode) Base64Encode;
    decltype(&HRLN_CRYPT_Base64Decode) Base64Decode;
};
HRLN_SLOT_CHECK(HRLN_CRYPTSERVICE_IF, CipherExists, 0);
HRLN_SLOT_CHECK(HRLN_CRYPTSERVICE_IF, BIN2HEX, 10);
HRLN_SLOT_CHECK(HRLN_CRYPTSERVICE_IF, HashInit, 13);
HRLN_SLOT_CHECK(HRLN_CRYPTSERVICE_IF, Base64Decode, 19);

// Package initialiser of the static list ("CryptService") and its unload callback.
HRESULT32 InitializeCryptService(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
HRESULT32 HRLN_CRYPT_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce);
