// HPACK contexts and their dynamic tables, and the integer representation.
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Packages/H2/HpackInternal.h"

// Keeps the HPACK dynamic table of a context as a ring of pointers to separately allocated
// entries, and codes the prefix integers of header blocks. Adding an entry evicts from the oldest
// end until the new one fits, grows the ring if needed, then steps the newest slot back by one;
// lookups count forward from that slot. Table changes raise the context's change counter, and
// setting or releasing the shared configuration raises a global one, so that a kept block can be
// recognised as outdated. A context starts without a ring and gets one with its first entry.
HRLN_HPACK_CONFIG HRLN_HPACK_g_Config = {};
uint32_t HRLN_HPACK_g_unLists = 0;

namespace {

// Position 0 is the newest entry and higher positions are older. The mask wraps the sum around the
// ring, which works because the slot count is a power of two; the ring must already exist.
HRLN_HPACK_Entry*& HRLN_HPACK_Slot(HRLN_HPACK_Context* a_pContext, uint32_t a_unPosition)
{
    return a_pContext->apEntries[(a_pContext->unNewest + a_unPosition) & (a_pContext->unSlots - 1)];
}

// Room for one more entry: the ring doubles (the entries keep their order,
// the newest in slot 0). A full ring of HRLN_HPACK_SLOTS never needs more: an
// entry takes at least 32 bytes of the 4096, so adding one evicts one.
bool HRLN_HPACK_MakeRoom(HRLN_HPACK_Context* a_pContext)
{
    if (a_pContext->unCount < a_pContext->unSlots || a_pContext->unSlots >= HRLN_HPACK_SLOTS) {
        return true;
    }
    // Sizes run 8, 16, 32, 64, 128, so the mask in the slot lookup stays valid.
    const uint32_t unSlots = a_pContext->unSlots == 0 ? HRLN_HPACK_FIRST_SLOTS : a_pContext->unSlots * 2;
    auto** apEntries = static_cast<HRLN_HPACK_Entry**>(HRLN_MEM_New(unSlots * sizeof(HRLN_HPACK_Entry*)));
    if (apEntries == nullptr) {
        return false;
    }
    // Copying by position straightens a ring that had wrapped. It needs the old array, count and
    // newest slot, so these are replaced only afterwards; a failed allocation leaves the table as
    // it was.
    for (uint32_t unPos = 0; unPos < a_pContext->unCount; ++unPos) {
        apEntries[unPos] = HRLN_HPACK_Slot(a_pContext, unPos);
    }
    HRLN_MEM_Free(a_pContext->apEntries);
    a_pContext->apEntries = apEntries;
    a_pContext->unSlots = unSlots;
    a_pContext->unNewest = 0;
    return true;
}

// Removes the oldest entry.
void HRLN_HPACK_EvictEntry(HRLN_HPACK_Context* a_pContext)
{
    if (a_pContext->unCount == 0) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_H2, "no entry to evict\n");
        return;
    }
    // Looked up before the count drops, since the oldest entry sits at count - 1. Being a
    // reference, it also lets the slot itself be cleared below.
    HRLN_HPACK_Entry*& pOldest = HRLN_HPACK_Slot(a_pContext, a_pContext->unCount - 1);
    a_pContext->unSize -= pOldest->unSize;
    --a_pContext->unCount;
    ++a_pContext->unChanges;
    HRLN_MEM_Free(pOldest);
    pOldest = nullptr;
}

// Drops entries from the oldest on until their sizes sum to at most the given size; 0 empties the
// table.
void HRLN_HPACK_EvictTo(HRLN_HPACK_Context* a_pContext, uint32_t a_unSize)
{
    while (a_pContext->unCount > 0 && a_pContext->unSize > a_unSize) {
        HRLN_HPACK_EvictEntry(a_pContext);
    }
}

}  // namespace

bool HRLN_HPACK_EqualNoCase(const char* a_p1, uint32_t a_unLen1, const char* a_p2, uint32_t a_unLen2)
{
    // Lengths are compared first, and two empty strings match without their pointers being used.
    return a_unLen1 == a_unLen2 &&
           (a_unLen1 == 0 || HRLN_AsciiEqualNoCase(std::string_view(a_p1, a_unLen1), std::string_view(a_p2, a_unLen2)));
}

HRESULT32 HRLN_H2_HPACK_Initialize(uint32_t a_unIncrementalCount, const HRLN_HPACK_FIELD* a_aIncremental,
                                   uint32_t a_unNeverIndexedCount, const HRLN_HPACK_FIELD* a_aNeverIndexed,
                                   const HRLN_HUFF_CODER* a_pCoder)
{
    // Checked before anything is stored, so a null coder leaves the previous configuration in
    // place.
    HRLN_GUARD_PTR(MODULE_H2, a_pCoder);
    HRLN_HPACK_g_Config = {a_unIncrementalCount, a_aIncremental, a_unNeverIndexedCount, a_aNeverIndexed, a_pCoder};
    ++HRLN_HPACK_g_unLists;
    HRLN_HPACK_ForgetForms();
    return HPACK_OK;
}

void HRLN_H2_HPACK_Release()
{
    HRLN_HPACK_g_Config = {};
    ++HRLN_HPACK_g_unLists;
    HRLN_HPACK_ForgetForms();
}

HRESULT32 HRLN_H2_HPACK_NewContext(HRLN_HPACK_Context** a_ppContext)
{
    HRLN_GUARD_PTR(MODULE_H2, a_ppContext);
    *a_ppContext = static_cast<HRLN_HPACK_Context*>(HRLN_MEM_NewZeroed(sizeof(HRLN_HPACK_Context)));
    if (*a_ppContext == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_H2, "*a_ppContext");
    }
    (*a_ppContext)->unMaxSize = HRLN_HPACK_DEFAULT_TABLE_SIZE;
    (*a_ppContext)->unSmallestMax = HRLN_HPACK_DEFAULT_TABLE_SIZE;
    return HPACK_OK;
}

HRESULT32 HRLN_H2_HPACK_FreeContext(HRLN_HPACK_Context** a_ppContext)
{
    HRLN_GUARD_PTR(MODULE_H2, a_ppContext);
    if (*a_ppContext != nullptr) {
        // The entries are separate allocations reached through the ring, so they go before the
        // array does. The caller's pointer is nulled at the end, which makes a second call do
        // nothing.
        HRLN_HPACK_EvictTo(*a_ppContext, 0);
        HRLN_MEM_Free((*a_ppContext)->apEntries);
        HRLN_MEM_Free((*a_ppContext)->pbyLast);
        HRLN_MEM_Free(*a_ppContext);
        *a_ppContext = nullptr;
    }
    return HPACK_OK;
}

HRESULT32 HRLN_HPACK_ReduceTableSize(HRLN_HPACK_Context* a_pContext, uint32_t a_unNewMax)
{
    HRLN_GUARD_PTR(MODULE_H2, a_pContext);
    if (a_unNewMax > HRLN_HPACK_DEFAULT_TABLE_SIZE) {
        HRLN_FAIL(HRLN_LVL_WARNING, HPACK_COMPRESSION_ERROR, "Wrong new dynamic table size new=%zu old=%u\n",
                  static_cast<size_t>(a_unNewMax), a_pContext->unMaxSize);
    }
    HRLN_HPACK_EvictTo(a_pContext, a_unNewMax);
    // Raised even if nothing was evicted: a block kept from before lacks the size update now due
    // and must not be reused.
    ++a_pContext->unChanges;
    if (a_unNewMax != a_pContext->unMaxSize) {
        // Tracks the lowest maximum since the last block. Going 4096, 1024, 2048 keeps 1024 here
        // while the current maximum becomes 2048; a further step to 512 would replace it.
        a_pContext->unSmallestMax = a_pContext->bSizeUpdatePending && a_pContext->unSmallestMax < a_unNewMax
                                        ? a_pContext->unSmallestMax
                                        : a_unNewMax;
        a_pContext->bSizeUpdatePending = true;
    }
    a_pContext->unMaxSize = a_unNewMax;
    return HPACK_OK;
}

const HRLN_HPACK_Entry* HRLN_HPACK_DynamicEntry(const HRLN_HPACK_Context* a_pContext, uint32_t a_unIndex)
{
    // The first test keeps the subtraction from wrapping below zero. The second also covers an
    // empty table, whose ring may not exist yet.
    if (a_unIndex <= HRLN_HPACK_STATIC_COUNT || a_unIndex - HRLN_HPACK_STATIC_COUNT - 1 >= a_pContext->unCount) {
        return nullptr;
    }
    // Index 62 is position 0. With 8 slots and the newest in slot 7, index 63 gives (7 + 1) & 7,
    // slot 0.
    return a_pContext->apEntries[(a_pContext->unNewest + a_unIndex - HRLN_HPACK_STATIC_COUNT - 1) & (a_pContext->unSlots - 1)];
}

HRESULT32 HRLN_HPACK_AddEntry(HRLN_HPACK_Context* a_pContext, HRLN_HPACK_STR a_name, HRLN_HPACK_STR a_value)
{
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_H2, "HPACK_AddEntry for DT : '%.*s' = '%.*s'\n", static_cast<int>(a_name.unLength),
             a_name.p, static_cast<int>(a_value.unLength), a_value.p);
    // Summed in 64 bits so that two huge lengths can't wrap to a small size and pass the check
    // below.
    const uint64_t ulSize = uint64_t{a_name.unLength} + a_value.unLength + HRLN_HPACK_ENTRY_OVERHEAD;
    // An entry larger than the whole table empties it and is not stored. This is reported as
    // ignored, not as a failure.
    if (ulSize > a_pContext->unMaxSize) {
        HRLN_HPACK_EvictTo(a_pContext, 0);
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_H2,
                 "Current size of elements is larger than the maximum size of the dynamic table.\n");
        return HPACK_IGNORED;
    }
    const uint32_t unSize = static_cast<uint32_t>(ulSize);
    // One block holds the record and both texts: the size less the overhead of 32 is exactly the
    // name and value bytes.
    auto* pEntry = static_cast<HRLN_HPACK_Entry*>(HRLN_MEM_New(sizeof(HRLN_HPACK_Entry) + unSize - HRLN_HPACK_ENTRY_OVERHEAD));
    if (pEntry == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_H2, "*a_ppEntry");
    }
    char* pText = reinterpret_cast<char*>(pEntry + 1);
    if (a_name.unLength > 0) {
        std::memcpy(pText, a_name.p, a_name.unLength);
    }
    if (a_value.unLength > 0) {
        std::memcpy(pText + a_name.unLength, a_value.p, a_value.unLength);
    }
    pEntry->unSize = unSize;
    // The views point into the entry's own copy, so they last until the entry is evicted and don't
    // depend on the caller's buffers.
    pEntry->mstrName = MSTR_View(pText, a_name.unLength);
    pEntry->mstrValue = MSTR_View(pText + a_name.unLength, a_value.unLength);
    // Evicted only now (the name may be an entry's that goes), and before the
    // ring grows: a table that turns over at its size keeps its slots.
    HRLN_HPACK_EvictTo(a_pContext, a_pContext->unMaxSize - unSize);
    // On failure the new entry is freed, but the entries evicted above stay gone; the table
    // remains consistent, just smaller.
    if (!HRLN_HPACK_MakeRoom(a_pContext)) {
        HRLN_MEM_Free(pEntry);
        HRLN_FAIL_MEMORY(MODULE_H2, "a_pContext->apEntries");
    }
    // One slot back, adding the slot count first so that 0 doesn't underflow: with 8 slots, 0
    // becomes 7. The former newest entry thereby moves to position 1.
    a_pContext->unNewest = (a_pContext->unNewest + a_pContext->unSlots - 1) & (a_pContext->unSlots - 1);
    a_pContext->apEntries[a_pContext->unNewest] = pEntry;
    a_pContext->unSize += unSize;
    ++a_pContext->unCount;
    ++a_pContext->unChanges;
    return HPACK_OK;
}

// The pattern must leave the low prefix bits clear, and the buffer needs room for up to 6 bytes:
// the prefix byte and five groups of 7 bits.
uint32_t HRLN_H2_HPACK_EncodeInteger(uint32_t a_unValue, uint8_t a_byPattern, uint32_t a_unPrefix, uint8_t* a_pbyOut)
{
    const uint32_t unMax = (1u << a_unPrefix) - 1;
    if (a_unValue < unMax) {
        a_pbyOut[0] = static_cast<uint8_t>(a_byPattern | a_unValue);
        return 1;
    }
    // A full prefix announces more bytes, so a value equal to the prefix maximum still needs a
    // following 0. For 300 with a 7-bit prefix the rest is 173, written as 0xAD, 0x01.
    a_pbyOut[0] = static_cast<uint8_t>(a_byPattern | unMax);
    uint32_t unRest = a_unValue - unMax;
    uint32_t unWritten = 1;
    while (unRest >= 128) {
        a_pbyOut[unWritten++] = static_cast<uint8_t>(0x80 | (unRest & 0x7F));
        unRest >>= 7;
    }
    a_pbyOut[unWritten++] = static_cast<uint8_t>(unRest);
    return unWritten;
}

bool HRLN_H2_HPACK_DecodeInteger(const uint8_t* a_pbyIn, uint32_t a_unLength, uint32_t* a_punPos, uint32_t a_unPrefix,
                                 uint32_t* a_punValue)
{
    // Works on a copy of the position, so a failure leaves both the caller's position and value
    // untouched.
    uint32_t unPos = *a_punPos;
    if (unPos >= a_unLength) {
        return false;
    }
    const uint32_t unMax = (1u << a_unPrefix) - 1;
    // The mask strips the pattern bits that share the first byte.
    uint64_t ulValue = a_pbyIn[unPos++] & unMax;
    if (ulValue == unMax) {
        uint32_t unShift = 0;
        uint8_t byGroup = 0;
        do {
            // Groups beyond 32 bits are an error, not dropped: the value would be wrong.
            if (unPos >= a_unLength || unShift > 28) {
                return false;
            }
            byGroup = a_pbyIn[unPos++];
            // Low groups come first: 0xAD, 0x01 after a full 7-bit prefix gives 127 + 45 + 128 =
            // 300. The 64-bit sum can't overflow, as at most five groups are taken, at shifts 0 to
            // 28.
            ulValue += static_cast<uint64_t>(byGroup & 0x7F) << unShift;
            unShift += 7;
        } while ((byGroup & 0x80) != 0);
        // The fifth group can still carry bits above the 32nd, which the shift limit alone doesn't
        // catch.
        if (ulValue > UINT32_MAX) {
            return false;
        }
    }
    *a_punPos = unPos;
    *a_punValue = static_cast<uint32_t>(ulValue);
    return true;
}
