// Service "HRLN_Huffman": a canonical-Huffman coder over byte strings whose
// built-in dictionary is the HTTP/2 header code (RFC 7541 Appendix B).
//
// The coder is built once (a decoding tree of at most 600 nodes) and then used
// read-only; the buffer functions below are what HPACK calls for every string,
// the service operations wrap them for callers that work with MSTRs.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

// One code of a caller-supplied dictionary.
struct HRLN_HUFF_DICT_ENTRY {
    uint32_t unSymbol;
    uint32_t unCode;    // right-aligned
    uint32_t unLength;  // bits, 1 to 32
};

struct HRLN_HUFF_SYMBOL {
    uint32_t unCode;    // right-aligned
    uint32_t unLength;  // 0: the symbol has no code
};

// A tree node: children by index (0 = none; the root is node 0 and never a
// child), a symbol on leaves.
struct HRLN_HUFF_NODE {
    uint16_t ausChild[2];
    int16_t sSymbol;  // -1 on inner nodes
};

constexpr uint32_t HRLN_HUFF_MAX_NODES = 600;
constexpr uint32_t HRLN_HUFF_MAX_SYMBOLS = 256;

struct HRLN_HUFF_CODER {
    HRLN_HUFF_SYMBOL aSymbols[HRLN_HUFF_MAX_SYMBOLS];
    uint32_t unEosCode;
    uint32_t unEosLength;
    uint32_t unShortest;  // bits of the shortest code
    uint32_t unNodes;
    HRLN_HUFF_NODE aNodes[HRLN_HUFF_MAX_NODES];
    bool bBuiltIn;  // the built-in dictionary: its codes looked up by the next bits
};

// The built-in dictionary: the 256 symbol codes and the end-of-string code of
// RFC 7541 Appendix B (index 256).
extern const HRLN_HUFF_SYMBOL HRLN_HUFF_g_aH2Codes[HRLN_HUFF_MAX_SYMBOLS + 1];

// The dictionary argument that asks for the built-in dictionary.
inline const HRLN_HUFF_DICT_ENTRY* HRLN_HUFF_BuiltInDictionary()
{
    return reinterpret_cast<const HRLN_HUFF_DICT_ENTRY*>(uintptr_t{1});
}

// ---- buffer functions (no allocation) ------------------------------------------
// Bytes that the encoding of a_unLength input bytes takes.
uint32_t HRLN_HUFF_EncodedLength(const HRLN_HUFF_CODER* a_pCoder, const uint8_t* a_pbyIn, uint32_t a_unLength);
// Writes the encoding (HRLN_HUFF_EncodedLength bytes, padded with the top bits
// of the end-of-string code) to a_pbyOut; answers its length.
uint32_t HRLN_HUFF_EncodeTo(const HRLN_HUFF_CODER* a_pCoder, const uint8_t* a_pbyIn, uint32_t a_unLength, uint8_t* a_pbyOut);
// Most bytes a_unLength packed bytes can decode to.
inline uint32_t HRLN_HUFF_MaxDecodedLength(const HRLN_HUFF_CODER* a_pCoder, uint32_t a_unLength)
{
    return static_cast<uint32_t>((static_cast<uint64_t>(a_unLength) * 8) / a_pCoder->unShortest);
}
// Decodes a_pbyIn; writes at most a_unCapacity bytes to a_pbyOut (which may be
// null to only check and count) and sets *a_punDecoded to the full decoded
// length. 0x604D013A at a clean end; 0xD3C4013A for a code that is not in the
// dictionary (the end-of-string code included), padding of 8 bits or more, or
// padding that is not the top of the end-of-string code.
HRESULT32 HRLN_HUFF_DecodeTo(const HRLN_HUFF_CODER* a_pCoder, const uint8_t* a_pbyIn, uint32_t a_unLength,
                             uint8_t* a_pbyOut, uint32_t a_unCapacity, uint32_t* a_punDecoded);

// ---- service operations ---------------------------------------------------------
HRESULT32 HRLN_HUFF_Create(const HRLN_HUFF_DICT_ENTRY* a_pDictionary, uint32_t a_unEntryCount, uint32_t a_unEosCode,
                           uint32_t a_unEosLength, HRLN_HUFF_CODER** a_ppCoder);
HRESULT32 HRLN_HUFF_Free(HRLN_HUFF_CODER** a_ppCoder);
// The output is a new buffer (Mem) in *a_pmstrOut that the caller frees.
HRESULT32 HRLN_HUFF_Encode(const HRLN_HUFF_CODER* a_pCoder, HRLN_STRARG a_strInput, MSTR* a_pmstrOut);
HRESULT32 HRLN_HUFF_Decode(const HRLN_HUFF_CODER* a_pCoder, HRLN_STRARG a_strPacked, MSTR* a_pmstrOut);

struct HRLN_HUFFMAN_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    decltype(&HRLN_HUFF_Create) Create;
    decltype(&HRLN_HUFF_Free) Free;
    decltype(&HRLN_HUFF_Encode) Encode;
    decltype(&HRLN_HUFF_Decode) Decode;
};
HRLN_SLOT_CHECK(HRLN_HUFFMAN_IF, Decode, 3);

HRESULT32 HRLN_HUFF_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
