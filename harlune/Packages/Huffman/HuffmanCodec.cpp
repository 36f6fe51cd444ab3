// The coder: building the decoding tree, and encoding and decoding over plain
// buffers.
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Packages/Huffman/Huffman.h"

namespace {

constexpr HRESULT32 HUFF_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_HUFFMAN); }

// Follows the code from its most significant bit, 1 to the right child and 0 to
// the left, creating missing nodes; the last node takes the symbol.
HRESULT32 HRLN_HUFF_InsertNode(HRLN_HUFF_CODER* a_pCoder, uint32_t a_unSymbol, uint32_t a_unCode, uint32_t a_unLength)
{
    uint32_t unNode = 0;
    for (uint32_t unBit = a_unLength; unBit-- > 0;) {
        if (a_pCoder->aNodes[unNode].sSymbol >= 0) {
            HRLN_FAIL(HRLN_LVL_ERROR, HUFF_RESULT(ST_NOT_INITIALIZED), "Parent has already a symbol assigned!\n");
        }
        const uint32_t unSide = (a_unCode >> unBit) & 1u;
        uint16_t& usChild = a_pCoder->aNodes[unNode].ausChild[unSide];
        if (usChild == 0) {
            if (a_pCoder->unNodes >= HRLN_HUFF_MAX_NODES) {
                if (unSide != 0) {
                    HRLN_FAIL_MEMORY(MODULE_HUFFMAN, "a_pParent->pRight");
                }
                HRLN_FAIL_MEMORY(MODULE_HUFFMAN, "a_pParent->pLeft");
            }
            usChild = static_cast<uint16_t>(a_pCoder->unNodes++);
            a_pCoder->aNodes[usChild] = HRLN_HUFF_NODE{{0, 0}, -1};
        }
        unNode = usChild;
    }
    HRLN_HUFF_NODE& leaf = a_pCoder->aNodes[unNode];
    if (leaf.sSymbol >= 0 || leaf.ausChild[0] != 0 || leaf.ausChild[1] != 0) {
        HRLN_FAIL(HRLN_LVL_ERROR, HUFF_RESULT(ST_NOT_INITIALIZED), "Parent has already a symbol assigned!\n");
    }
    leaf.sSymbol = static_cast<int16_t>(a_unSymbol);
    return HUFF_RESULT(ST_OK);
}

HRESULT32 HRLN_HUFF_AddCode(HRLN_HUFF_CODER* a_pCoder, uint32_t a_unSymbol, uint32_t a_unCode, uint32_t a_unLength)
{
    if (a_unSymbol >= HRLN_HUFF_MAX_SYMBOLS || a_unLength == 0 || a_unLength > 32 ||
        (a_unLength < 32 && (a_unCode >> a_unLength) != 0)) {
        HRLN_FAIL(HRLN_LVL_PARAM, HUFF_RESULT(ST_OUT_OF_RANGE), "Invalid dictionary entry for symbol %u\n", a_unSymbol);
    }
    a_pCoder->aSymbols[a_unSymbol] = HRLN_HUFF_SYMBOL{a_unCode, a_unLength};
    if (a_pCoder->unShortest == 0 || a_unLength < a_pCoder->unShortest) {
        a_pCoder->unShortest = a_unLength;
    }
    return HRLN_HUFF_InsertNode(a_pCoder, a_unSymbol, a_unCode, a_unLength);
}

// The built-in code read four bits at a time: for every inner node of its
// tree (the bits read since the last symbol) and every nibble, the inner node
// reached, the symbol finished on the way (its codes have 5 bits or more: at
// most one per nibble) and whether the bits left the tree, which only the
// end-of-string code does.
enum : uint8_t {
    HUFF_STEP_SYMBOL = 0x01,
    HUFF_STEP_INVALID = 0x02,
};
struct HUFF_STEP {
    uint8_t byNext;
    uint8_t bySymbol;
    uint8_t byFlags;
};
// With the end-of-string code the code is complete: 257 leaves, 256 inner nodes.
constexpr uint32_t HUFF_H2_INNER_NODES = HRLN_HUFF_MAX_SYMBOLS;
struct HUFF_NIBBLES {
    HUFF_STEP aSteps[HUFF_H2_INNER_NODES][16];
    uint8_t abyDepth[HUFF_H2_INNER_NODES];  // bits read since the last symbol
    bool abEosTop[HUFF_H2_INNER_NODES];     // those bits are the top of the end-of-string code
};

HUFF_NIBBLES HRLN_HUFF_BuildNibbles(const HRLN_HUFF_CODER& a_coder)
{
    // The coder's own tree: its nodes come after their parents, so one pass
    // hands each child its depth and whether it still follows the
    // end-of-string code.
    const HRLN_HUFF_NODE* aNodes = a_coder.aNodes;
    const uint32_t unNodes = a_coder.unNodes;
    uint8_t abyDepth[HRLN_HUFF_MAX_NODES] = {};
    bool abEosTop[HRLN_HUFF_MAX_NODES] = {};
    abEosTop[0] = true;
    const HRLN_HUFF_SYMBOL& eos = HRLN_HUFF_g_aH2Codes[HRLN_HUFF_MAX_SYMBOLS];
    for (uint32_t unNode = 0; unNode < unNodes; ++unNode) {
        if (aNodes[unNode].sSymbol >= 0) {
            continue;
        }
        const uint32_t unEosBit = (eos.unCode >> (eos.unLength - 1 - abyDepth[unNode])) & 1u;
        for (uint32_t unSide = 0; unSide < 2; ++unSide) {
            const uint16_t usChild = aNodes[unNode].ausChild[unSide];
            if (usChild != 0) {
                abyDepth[usChild] = static_cast<uint8_t>(abyDepth[unNode] + 1);
                abEosTop[usChild] = abEosTop[unNode] && unSide == unEosBit;
            }
        }
    }
    // Inner nodes numbered in node order: the root is 0.
    uint8_t abyInner[HRLN_HUFF_MAX_NODES] = {};
    uint16_t ausNode[HUFF_H2_INNER_NODES] = {};
    uint32_t unInner = 0;
    for (uint32_t unNode = 0; unNode < unNodes; ++unNode) {
        if (aNodes[unNode].sSymbol < 0) {
            abyInner[unNode] = static_cast<uint8_t>(unInner);
            ausNode[unInner++] = static_cast<uint16_t>(unNode);
        }
    }
    HUFF_NIBBLES nibbles{};
    for (uint32_t unFrom = 0; unFrom < HUFF_H2_INNER_NODES; ++unFrom) {
        nibbles.abyDepth[unFrom] = abyDepth[ausNode[unFrom]];
        nibbles.abEosTop[unFrom] = abEosTop[ausNode[unFrom]];
        for (uint32_t unNibble = 0; unNibble < 16; ++unNibble) {
            HUFF_STEP& step = nibbles.aSteps[unFrom][unNibble];
            uint32_t unNode = ausNode[unFrom];
            for (int nBit = 3; nBit >= 0 && (step.byFlags & HUFF_STEP_INVALID) == 0; --nBit) {
                const uint32_t unNext = aNodes[unNode].ausChild[(unNibble >> nBit) & 1u];
                if (unNext == 0) {
                    step.byFlags |= HUFF_STEP_INVALID;
                } else if (aNodes[unNext].sSymbol >= 0) {
                    step.byFlags |= HUFF_STEP_SYMBOL;
                    step.bySymbol = static_cast<uint8_t>(aNodes[unNext].sSymbol);
                    unNode = 0;
                } else {
                    unNode = unNext;
                }
            }
            step.byNext = abyInner[unNode];
        }
    }
    return nibbles;
}

// The end of the input: at most 7 bits after the last symbol, and those the
// top of the end-of-string code.
HRESULT32 HRLN_HUFF_CheckPadding(uint32_t a_unPadBits, bool a_bEosTop)
{
    if (a_unPadBits > 7) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_HUFF_DecodeTo", HUFF_RESULT(ST_MALFORMED),
                     "a_pCtxt->unSymbolLength > 7 was TRUE:\n    Padding too long!\n");
    }
    if (!a_bEosTop) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_HUFF_DecodeTo", HUFF_RESULT(ST_MALFORMED),
                     "( ( (a_pCtxt->byOrigValue ) & byPadBits ) != byPadBits ) was TRUE:\n    Invalid padding!\n");
    }
    return HUFF_RESULT(ST_LAST_ENTRY);
}

HRESULT32 HRLN_HUFF_DecodeBuiltIn(const HRLN_HUFF_CODER& a_coder, const uint8_t* a_pbyIn, uint32_t a_unLength, uint8_t* a_pbyOut, uint32_t a_unCapacity,
                                  uint32_t* a_punDecoded)
{
    static const HUFF_NIBBLES s_nibbles = HRLN_HUFF_BuildNibbles(a_coder);  // every built-in coder has the same tree
    uint32_t unState = 0;
    uint32_t unDecoded = 0;
    for (uint32_t i = 0; i < 2 * a_unLength; ++i) {
        const uint32_t unNibble = (i % 2 == 0 ? a_pbyIn[i / 2] >> 4 : a_pbyIn[i / 2]) & 0x0Fu;
        const HUFF_STEP& step = s_nibbles.aSteps[unState][unNibble];
        if ((step.byFlags & HUFF_STEP_SYMBOL) != 0) {
            if (a_pbyOut != nullptr && unDecoded < a_unCapacity) {
                a_pbyOut[unDecoded] = step.bySymbol;
            }
            ++unDecoded;
        }
        if ((step.byFlags & HUFF_STEP_INVALID) != 0) {
            *a_punDecoded = unDecoded;
            HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_HUFF_DecodeTo", HUFF_RESULT(ST_MALFORMED), "Invalid code in Huffman string\n");
        }
        unState = step.byNext;
    }
    *a_punDecoded = unDecoded;
    return HRLN_HUFF_CheckPadding(s_nibbles.abyDepth[unState], s_nibbles.abEosTop[unState]);
}

}  // namespace

HRESULT32 HRLN_HUFF_Create(const HRLN_HUFF_DICT_ENTRY* a_pDictionary, uint32_t a_unEntryCount, uint32_t a_unEosCode,
                           uint32_t a_unEosLength, HRLN_HUFF_CODER** a_ppCoder)
{
    HRLN_GUARD_PTR(MODULE_HUFFMAN, a_pDictionary);
    HRLN_GUARD_PTR(MODULE_HUFFMAN, a_ppCoder);
    *a_ppCoder = nullptr;
    const bool bBuiltIn = a_pDictionary == HRLN_HUFF_BuiltInDictionary();
    if (!bBuiltIn && a_unEntryCount > HRLN_HUFF_MAX_SYMBOLS) {
        HRLN_FAIL(HRLN_LVL_PARAM, HUFF_RESULT(ST_OUT_OF_RANGE),
                  "a_unEntryCount > HRLN_ARRAY_ELEMENTS(pEncoder->aDictEntries) was TRUE:\n    Too many entries!\n");
    }
    auto* pCoder = static_cast<HRLN_HUFF_CODER*>(HRLN_MEM_NewZeroed(sizeof(HRLN_HUFF_CODER)));
    if (pCoder == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HUFFMAN, "pCoder");
    }
    pCoder->unNodes = 1;
    pCoder->aNodes[0] = HRLN_HUFF_NODE{{0, 0}, -1};
    HRESULT32 result = HUFF_RESULT(ST_OK);
    if (bBuiltIn) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HUFFMAN, "HRLN_HUFF_Create: use built-in H2 dictionary\n");
        for (uint32_t unSymbol = 0; unSymbol < HRLN_HUFF_MAX_SYMBOLS && !HRLN_IS_ERROR(result); ++unSymbol) {
            const HRLN_HUFF_SYMBOL& code = HRLN_HUFF_g_aH2Codes[unSymbol];
            result = HRLN_HUFF_AddCode(pCoder, unSymbol, code.unCode, code.unLength);
        }
        a_unEosCode = HRLN_HUFF_g_aH2Codes[HRLN_HUFF_MAX_SYMBOLS].unCode;
        a_unEosLength = HRLN_HUFF_g_aH2Codes[HRLN_HUFF_MAX_SYMBOLS].unLength;
        pCoder->bBuiltIn = true;
    } else {
        for (uint32_t i = 0; i < a_unEntryCount && !HRLN_IS_ERROR(result); ++i) {
            result = HRLN_HUFF_AddCode(pCoder, a_pDictionary[i].unSymbol, a_pDictionary[i].unCode, a_pDictionary[i].unLength);
        }
    }
    if (!HRLN_IS_ERROR(result) && pCoder->unShortest == 0) {
        pCoder->unShortest = 1;  // an empty dictionary decodes nothing
    }
    if (!HRLN_IS_ERROR(result) && (a_unEosLength == 0 || a_unEosLength > 32)) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, HUFF_RESULT(ST_OUT_OF_RANGE), "Invalid end-of-string code length %u\n", a_unEosLength);
        result = HUFF_RESULT(ST_OUT_OF_RANGE);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_MEM_Free(pCoder);
        return result;
    }
    pCoder->unEosCode = a_unEosCode;
    pCoder->unEosLength = a_unEosLength;
    *a_ppCoder = pCoder;
    return HUFF_RESULT(ST_OK);
}

HRESULT32 HRLN_HUFF_Free(HRLN_HUFF_CODER** a_ppCoder)
{
    HRLN_GUARD_PTR(MODULE_HUFFMAN, a_ppCoder);
    if (*a_ppCoder != nullptr) {
        HRLN_MEM_Free(*a_ppCoder);
        *a_ppCoder = nullptr;
    }
    return HUFF_RESULT(ST_OK);
}

uint32_t HRLN_HUFF_EncodedLength(const HRLN_HUFF_CODER* a_pCoder, const uint8_t* a_pbyIn, uint32_t a_unLength)
{
    uint64_t ulBits = 0;
    for (uint32_t i = 0; i < a_unLength; ++i) {
        ulBits += a_pCoder->aSymbols[a_pbyIn[i]].unLength;
    }
    return static_cast<uint32_t>((ulBits + 7) / 8);
}

uint32_t HRLN_HUFF_EncodeTo(const HRLN_HUFF_CODER* a_pCoder, const uint8_t* a_pbyIn, uint32_t a_unLength, uint8_t* a_pbyOut)
{
    const uint8_t* pbyStart = a_pbyOut;
    uint64_t ulPending = 0;  // bits not written yet, right-aligned (older bits above them are stale)
    uint32_t unPending = 0;  // their count, below 32 between symbols: a code of up to 32 bits fits beside them
    for (uint32_t i = 0; i < a_unLength; ++i) {
        const HRLN_HUFF_SYMBOL& code = a_pCoder->aSymbols[a_pbyIn[i]];
        ulPending = (ulPending << code.unLength) | code.unCode;
        unPending += code.unLength;
        if (unPending >= 32) {
            unPending -= 32;
            const auto unWord = static_cast<uint32_t>(ulPending >> unPending);
            a_pbyOut[0] = static_cast<uint8_t>(unWord >> 24);
            a_pbyOut[1] = static_cast<uint8_t>(unWord >> 16);
            a_pbyOut[2] = static_cast<uint8_t>(unWord >> 8);
            a_pbyOut[3] = static_cast<uint8_t>(unWord);
            a_pbyOut += 4;
        }
    }
    while (unPending >= 8) {
        unPending -= 8;
        *a_pbyOut++ = static_cast<uint8_t>(ulPending >> unPending);
    }
    if (unPending > 0) {
        // The free bits take the most significant bits of the end-of-string code.
        const uint32_t unFree = 8 - unPending;
        const uint32_t unPad = unFree <= a_pCoder->unEosLength
                                   ? (a_pCoder->unEosCode >> (a_pCoder->unEosLength - unFree)) & ((1u << unFree) - 1)
                                   : (1u << unFree) - 1;
        *a_pbyOut++ = static_cast<uint8_t>((ulPending << unFree) | unPad);
    }
    return static_cast<uint32_t>(a_pbyOut - pbyStart);
}

HRESULT32 HRLN_HUFF_DecodeTo(const HRLN_HUFF_CODER* a_pCoder, const uint8_t* a_pbyIn, uint32_t a_unLength,
                             uint8_t* a_pbyOut, uint32_t a_unCapacity, uint32_t* a_punDecoded)
{
    if (a_pCoder->bBuiltIn) {
        return HRLN_HUFF_DecodeBuiltIn(*a_pCoder, a_pbyIn, a_unLength, a_pbyOut, a_unCapacity, a_punDecoded);
    }
    const HRLN_HUFF_NODE* aNodes = a_pCoder->aNodes;
    uint32_t unNode = 0;
    uint32_t unSymbolLength = 0;  // bits read since the last symbol
    bool bPadBits = true;          // all of them match the end-of-string code so far
    uint32_t unDecoded = 0;
    for (uint32_t i = 0; i < a_unLength; ++i) {
        const uint32_t unByte = a_pbyIn[i];
        for (int nBit = 7; nBit >= 0; --nBit) {
            const uint32_t unSide = (unByte >> nBit) & 1u;
            const uint32_t unNext = aNodes[unNode].ausChild[unSide];
            if (unNext == 0) {
                *a_punDecoded = unDecoded;
                HRLN_FAIL(HRLN_LVL_WARNING, HUFF_RESULT(ST_MALFORMED), "Invalid code in Huffman string\n");
            }
            if (unSymbolLength < 32 && unSymbolLength < a_pCoder->unEosLength) {
                bPadBits = bPadBits && unSide == ((a_pCoder->unEosCode >> (a_pCoder->unEosLength - 1 - unSymbolLength)) & 1u);
            }
            ++unSymbolLength;
            const int32_t nSymbol = aNodes[unNext].sSymbol;
            if (nSymbol >= 0) {
                if (a_pbyOut != nullptr && unDecoded < a_unCapacity) {
                    a_pbyOut[unDecoded] = static_cast<uint8_t>(nSymbol);
                }
                ++unDecoded;
                unNode = 0;
                unSymbolLength = 0;
                bPadBits = true;
            } else {
                unNode = unNext;
            }
        }
    }
    *a_punDecoded = unDecoded;
    return HRLN_HUFF_CheckPadding(unSymbolLength, bPadBits);
}
