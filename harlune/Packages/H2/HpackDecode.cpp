// The HPACK decoder: one header block into a field list.
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Packages/H2/HpackInternal.h"
#include "harlune/Packages/Huffman/Huffman.h"

namespace {

// Decoded bytes of a literal that did not fit the arena: an entry to add still
// needs them (name and value together fit here whenever the entry can fit a
// table at all).
struct HPACK_SCRATCH {
    char ach[HRLN_HPACK_DEFAULT_TABLE_SIZE];
    uint32_t unUsed;
};

struct HPACK_READER {
    const uint8_t* pbyIn;
    uint32_t unLength;
    uint32_t unPos;
    HRLN_HPACK_FIELDS* pFields;
    HPACK_SCRATCH* pScratch;
};

#define HPACK_FAIL(...) HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_H2_HPACK_DecodeHeader", HPACK_COMPRESSION_ERROR, __VA_ARGS__)

// A string literal (RFC 7541 section 5.2). p stays null when the decoded bytes
// fitted nowhere (the length is still right).
HRESULT32 HRLN_HPACK_DecodeString(HPACK_READER* a_pReader, HRLN_HPACK_STR* a_pStr)
{
    if (a_pReader->unPos >= a_pReader->unLength) {
        HPACK_FAIL(" Failed: Decoding string prefix failed\n");
    }
    const bool bHuffman = (a_pReader->pbyIn[a_pReader->unPos] & 0x80) != 0;
    uint32_t unLength = 0;
    if (!HRLN_H2_HPACK_DecodeInteger(a_pReader->pbyIn, a_pReader->unLength, &a_pReader->unPos, 7, &unLength)) {
        HPACK_FAIL(" Failed: Decoding string prefix failed\n");
    }
    if (unLength > a_pReader->unLength - a_pReader->unPos) {
        HPACK_FAIL(" Failed: Can not read to Stream!\n");
    }
    const uint8_t* pbyText = a_pReader->pbyIn + a_pReader->unPos;
    a_pReader->unPos += unLength;
    if (!bHuffman) {
        *a_pStr = {reinterpret_cast<const char*>(pbyText), unLength};
        return HPACK_OK;
    }
    HRLN_HPACK_FIELDS* pFields = a_pReader->pFields;
    HPACK_SCRATCH* pScratch = a_pReader->pScratch;
    uint8_t* pbyOut = nullptr;
    uint32_t unCapacity = 0;
    if (pFields->unArenaSize - pFields->unArenaUsed >= HRLN_HUFF_MaxDecodedLength(HRLN_HPACK_g_Config.pCoder, unLength)) {
        pbyOut = reinterpret_cast<uint8_t*>(pFields->pArena + pFields->unArenaUsed);
        unCapacity = pFields->unArenaSize - pFields->unArenaUsed;
    } else {
        pbyOut = reinterpret_cast<uint8_t*>(pScratch->ach + pScratch->unUsed);
        unCapacity = sizeof(pScratch->ach) - pScratch->unUsed;
    }
    uint32_t unDecoded = 0;
    if (HRLN_IS_ERROR(HRLN_HUFF_DecodeTo(HRLN_HPACK_g_Config.pCoder, pbyText, unLength, pbyOut, unCapacity, &unDecoded))) {
        HPACK_FAIL(" Failed: Decoding literal failed\n");
    }
    if (unDecoded > unCapacity) {
        *a_pStr = {nullptr, unDecoded};
    } else if (pbyOut == reinterpret_cast<uint8_t*>(pFields->pArena + pFields->unArenaUsed)) {
        pFields->unArenaUsed += unDecoded;
        *a_pStr = {reinterpret_cast<const char*>(pbyOut), unDecoded};
    } else {
        pScratch->unUsed += unDecoded;
        *a_pStr = {reinterpret_cast<const char*>(pbyOut), unDecoded};
    }
    return HPACK_OK;
}

// Name and value of an index: static entries 1 to 61 (with their value, empty
// from 17 on), dynamic entries from 62. a_pbDynamic tells that the strings
// live in the table and may go with the next insert.
HRESULT32 HRLN_HPACK_GetIndexed(const HRLN_HPACK_Context* a_pContext, uint32_t a_unIndex, HRLN_HPACK_FIELD* a_pField,
                                bool* a_pbDynamic)
{
    if (a_unIndex == 0) {
        HPACK_FAIL(" Scalar Parameter is zero: a_unIndex\n");
    }
    if (a_unIndex <= HRLN_HPACK_STATIC_COUNT) {
        *a_pField = HRLN_HPACK_StaticEntry(a_unIndex);
        *a_pbDynamic = false;
        return HPACK_OK;
    }
    const HRLN_HPACK_Entry* pEntry = HRLN_HPACK_DynamicEntry(a_pContext, a_unIndex);
    if (pEntry == nullptr) {
        HPACK_FAIL("dynamic %zu index out of range.\n", static_cast<size_t>(a_unIndex - HRLN_HPACK_STATIC_COUNT - 1));
    }
    *a_pField = {{pEntry->mstrName.strContent, pEntry->mstrName.unLength},
                 {pEntry->mstrValue.strContent, pEntry->mstrValue.unLength}};
    *a_pbDynamic = true;
    return HPACK_OK;
}

// Copies a string into the arena; false when it does not fit.
bool HRLN_HPACK_ToArena(HRLN_HPACK_FIELDS* a_pFields, HRLN_HPACK_STR* a_pStr)
{
    if (a_pStr->p == nullptr || a_pFields->unArenaSize - a_pFields->unArenaUsed < a_pStr->unLength) {
        return false;
    }
    char* pTarget = a_pFields->pArena + a_pFields->unArenaUsed;
    if (a_pStr->unLength > 0) {
        std::memcpy(pTarget, a_pStr->p, a_pStr->unLength);
    }
    a_pFields->unArenaUsed += a_pStr->unLength;
    a_pStr->p = pTarget;
    return true;
}

bool HRLN_HPACK_InArena(const HRLN_HPACK_FIELDS* a_pFields, const HRLN_HPACK_STR& a_str)
{
    return a_str.p >= a_pFields->pArena && a_str.p < a_pFields->pArena + a_pFields->unArenaSize;
}

bool HRLN_HPACK_InBlock(const HPACK_READER* a_pReader, const HRLN_HPACK_STR& a_str)
{
    const char* pBlock = reinterpret_cast<const char*>(a_pReader->pbyIn);
    return a_str.p >= pBlock && a_str.p < pBlock + a_pReader->unLength;
}

// Counts the field and keeps it while there is room; strings that do not stay
// put (table entries, the scratch) are copied to the arena first. Static table
// strings (a_bStaticName, a_bStaticValue) stay.
void HRLN_HPACK_EmitField(HPACK_READER* a_pReader, HRLN_HPACK_FIELD a_field, bool a_bStaticName, bool a_bStaticValue)
{
    HRLN_HPACK_FIELDS* pFields = a_pReader->pFields;
    ++pFields->unDecoded;
    pFields->ulListSize += uint64_t{a_field.name.unLength} + a_field.value.unLength + HRLN_HPACK_ENTRY_OVERHEAD;
    if (pFields->bTooLarge || pFields->unCount >= HRLN_HPACK_MAX_FIELDS) {
        pFields->bTooLarge = true;
        return;
    }
    const auto keep = [&](HRLN_HPACK_STR* a_pStr, bool a_bStatic) {
        const bool bStays = a_bStatic || HRLN_HPACK_InArena(pFields, *a_pStr) || HRLN_HPACK_InBlock(a_pReader, *a_pStr);
        return a_pStr->p != nullptr && (bStays || HRLN_HPACK_ToArena(pFields, a_pStr));
    };
    if (!keep(&a_field.name, a_bStaticName) || !keep(&a_field.value, a_bStaticValue)) {
        pFields->bTooLarge = true;
        return;
    }
    pFields->aFields[pFields->unCount++] = a_field;
}

// A literal field with an indexed or literal name; a_unPrefix is the width of
// the name index.
HRESULT32 HRLN_HPACK_DecodeLiteral(HRLN_HPACK_Context* a_pContext, HPACK_READER* a_pReader, uint32_t a_unPrefix,
                                   bool a_bAddToTable)
{
    uint32_t unIndex = 0;
    if (!HRLN_H2_HPACK_DecodeInteger(a_pReader->pbyIn, a_pReader->unLength, &a_pReader->unPos, a_unPrefix, &unIndex)) {
        HPACK_FAIL("Invalid prefix value\n");
    }
    a_pReader->pScratch->unUsed = 0;
    HRLN_HPACK_FIELD field{};
    bool bDynamicName = false;
    bool bStaticName = false;
    if (unIndex != 0) {
        HRLN_HPACK_FIELD indexed{};
        if (HRLN_IS_ERROR(HRLN_HPACK_GetIndexed(a_pContext, unIndex, &indexed, &bDynamicName))) {
            HPACK_FAIL(" Failed: Cannot fetch indexed name\n");
        }
        field.name = indexed.name;
        bStaticName = !bDynamicName;
    } else if (HRLN_IS_ERROR(HRLN_HPACK_DecodeString(a_pReader, &field.name))) {
        HPACK_FAIL(" Failed: Decoding header name failed\n");
    }
    if (HRLN_IS_ERROR(HRLN_HPACK_DecodeString(a_pReader, &field.value))) {
        HPACK_FAIL(" Failed: Decoding header value failed\n");
    }
    HRLN_HPACK_EmitField(a_pReader, field, bStaticName, false);
    if (a_bAddToTable) {
        const uint64_t ulSize = uint64_t{field.name.unLength} + field.value.unLength + HRLN_HPACK_ENTRY_OVERHEAD;
        if ((field.name.p == nullptr || field.value.p == nullptr) && ulSize <= a_pContext->unMaxSize) {
            // Cannot happen: such an entry fits the scratch.
            HPACK_FAIL(" Failed: Adding entry to dynamic table failed\n");
        }
        if (HRLN_IS_ERROR(HRLN_HPACK_AddEntry(a_pContext, field.name, field.value))) {
            HPACK_FAIL(" Failed: Adding entry to dynamic table failed\n");
        }
    }
    return HPACK_OK;
}

}  // namespace

HRESULT32 HRLN_HPACK_DecodeBlock(HRLN_HPACK_Context* a_pContext, const uint8_t* a_pbyBlock, uint32_t a_unLength,
                                 HRLN_HPACK_FIELDS* a_pFields)
{
    HRLN_GUARD_PTR(MODULE_H2, a_pContext);
    HRLN_GUARD_PTR(MODULE_H2, a_pFields);
    HRLN_GUARD_PTR(MODULE_H2, HRLN_HPACK_g_Config.pCoder);
    if (a_unLength > 0) {
        HRLN_GUARD_PTR(MODULE_H2, a_pbyBlock);
    }
    a_pFields->unCount = 0;
    a_pFields->unDecoded = 0;
    a_pFields->ulListSize = 0;
    a_pFields->bTooLarge = false;
    a_pFields->unArenaUsed = 0;
    HPACK_SCRATCH scratch;
    HPACK_READER reader{a_pbyBlock, a_unLength, 0, a_pFields, &scratch};
    bool bFieldSeen = false;
    while (reader.unPos < a_unLength) {
        const uint8_t byFirst = a_pbyBlock[reader.unPos];
        if ((byFirst & 0x80) != 0) {
            uint32_t unIndex = 0;
            if (!HRLN_H2_HPACK_DecodeInteger(a_pbyBlock, a_unLength, &reader.unPos, 7, &unIndex)) {
                HPACK_FAIL("Invalid prefix value\n");
            }
            HRLN_HPACK_FIELD field{};
            bool bDynamic = false;
            if (HRLN_IS_ERROR(HRLN_HPACK_GetIndexed(a_pContext, unIndex, &field, &bDynamic))) {
                HPACK_FAIL(" Failed: Decoding header failed\n");
            }
            HRLN_HPACK_EmitField(&reader, field, !bDynamic, !bDynamic);
        } else if ((byFirst & 0xC0) == 0x40) {
            if (HRLN_IS_ERROR(HRLN_HPACK_DecodeLiteral(a_pContext, &reader, 6, true))) {
                return HPACK_COMPRESSION_ERROR;
            }
        } else if ((byFirst & 0xE0) == 0x20) {
            // Any number of updates may open a block (a lowered then raised
            // size gives two); none may follow a field.
            if (bFieldSeen) {
                HPACK_FAIL("Dynamic table size update is not the first literal but the %zu.\n",
                           static_cast<size_t>(a_pFields->unDecoded + 1));
            }
            uint32_t unSize = 0;
            if (!HRLN_H2_HPACK_DecodeInteger(a_pbyBlock, a_unLength, &reader.unPos, 5, &unSize) ||
                HRLN_IS_ERROR(HRLN_HPACK_ReduceTableSize(a_pContext, unSize))) {
                HPACK_FAIL(" Failed: Reducing table size failed\n");
            }
            a_pContext->bSizeUpdatePending = false;
            continue;
        } else if (HRLN_IS_ERROR(HRLN_HPACK_DecodeLiteral(a_pContext, &reader, 4, false))) {
            return HPACK_COMPRESSION_ERROR;
        }
        bFieldSeen = true;
    }
    return HPACK_OK;
}

#undef HPACK_FAIL
