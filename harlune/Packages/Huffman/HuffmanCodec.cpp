// The coder: building the decoding tree, and encoding and decoding over plain
// buffers.
#include <bit>
#include <cstring>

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

// The built-in code looked up by its next bits: a code of up to
// HUFF_PEEK_BITS bits (that of every character of a usual header but a few)
// is found in one look; a longer one walks the tree.
constexpr uint32_t HUFF_PEEK_BITS = 11;
struct HUFF_PEEK {
    uint8_t bySymbol;
    uint8_t byLength;  // 0: these bits start a longer code
};
struct HUFF_PEEKS {
    HUFF_PEEK aPeeks[1u << HUFF_PEEK_BITS];
};

HUFF_PEEKS HRLN_HUFF_BuildPeeks(const HRLN_HUFF_CODER& a_coder)
{
    HUFF_PEEKS peeks{};
    for (uint32_t unSymbol = 0; unSymbol < HRLN_HUFF_MAX_SYMBOLS; ++unSymbol) {
        const HRLN_HUFF_SYMBOL& code = a_coder.aSymbols[unSymbol];
        if (code.unLength == 0 || code.unLength > HUFF_PEEK_BITS) {
            continue;
        }
        const uint32_t unFree = HUFF_PEEK_BITS - code.unLength;
        for (uint32_t unTail = 0; unTail < (1u << unFree); ++unTail) {
            peeks.aPeeks[(code.unCode << unFree) | unTail] = HUFF_PEEK{static_cast<uint8_t>(unSymbol), static_cast<uint8_t>(code.unLength)};
        }
    }
    return peeks;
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
    static const HUFF_PEEKS s_peeks = HRLN_HUFF_BuildPeeks(a_coder);  // every built-in coder has the same code
    const HRLN_HUFF_NODE* aNodes = a_coder.aNodes;
    const uint32_t unCapacity = a_pbyOut != nullptr ? a_unCapacity : 0;
    uint64_t ulBits = 0;  // unread bits, right-aligned (bits above them are stale)
    uint32_t unBits = 0;
    uint32_t unIn = 0;
    uint32_t unDecoded = 0;
    for (;;) {
        // 30 bits or more unless the input ends: the longest code fits.
        if (unBits < 30) {
            if (a_unLength - unIn >= 8) {
                uint64_t ulWord = 0;
                std::memcpy(&ulWord, a_pbyIn + unIn, sizeof(ulWord));
                if constexpr (std::endian::native == std::endian::little) {
                    ulWord = __builtin_bswap64(ulWord);  // the input comes most significant bit first
                }
                const uint32_t unTaken = ((63 - unBits) >> 3) * 8;
                ulBits = (ulBits << unTaken) | (ulWord >> (64 - unTaken));
                unIn += unTaken / 8;
                unBits += unTaken;
            } else {
                while (unBits <= 56 && unIn < a_unLength) {
                    ulBits = (ulBits << 8) | a_pbyIn[unIn++];
                    unBits += 8;
                }
            }
        }
        const uint64_t ulPeek = unBits >= HUFF_PEEK_BITS ? ulBits >> (unBits - HUFF_PEEK_BITS) : ulBits << (HUFF_PEEK_BITS - unBits);
        const HUFF_PEEK peek = s_peeks.aPeeks[ulPeek & ((1u << HUFF_PEEK_BITS) - 1)];
        uint32_t unSymbol = peek.bySymbol;
        uint32_t unLength = peek.byLength;
        if (unLength == 0 && unBits >= HUFF_PEEK_BITS) {
            // A longer code: the tree from its root, as far as the input goes.
            uint32_t unNode = 0;
            for (uint32_t unWalked = 0; unLength == 0 && unWalked < unBits;) {
                const uint32_t unNext = aNodes[unNode].ausChild[(ulBits >> (unBits - 1 - unWalked)) & 1u];
                ++unWalked;
                if (unNext == 0) {
                    // Only the end-of-string code leaves the tree.
                    *a_punDecoded = unDecoded;
                    HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_HUFF_DecodeTo", HUFF_RESULT(ST_MALFORMED), "Invalid code in Huffman string\n");
                }
                if (aNodes[unNext].sSymbol >= 0) {
                    unSymbol = static_cast<uint32_t>(aNodes[unNext].sSymbol);
                    unLength = unWalked;
                }
                unNode = unNext;
            }
        }
        if (unLength == 0 || unLength > unBits) {
            break;  // the input ends within a code: its bits are the padding
        }
        if (unDecoded < unCapacity) {
            a_pbyOut[unDecoded] = static_cast<uint8_t>(unSymbol);
        }
        ++unDecoded;
        unBits -= unLength;
    }
    *a_punDecoded = unDecoded;
    const uint64_t ulPadding = unBits < 8 ? (uint64_t{1} << unBits) - 1 : 0;
    return HRLN_HUFF_CheckPadding(unBits, (ulBits & ulPadding) == ulPadding);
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
