/*
 * Implements hash tables with a fixed number of element slots, where keys that fall into the same
 * bucket are linked into a chain. A table is one memory block with the header, the bucket heads
 * and the slots, so it takes one allocation and one free. Adding, removing and looking up share a
 * path: measure the key, hash it to a bucket, then walk that chain to a link. Iteration ignores
 * the chains and walks the slots by index. A key length of 0 marks a free slot, so empty keys
 * cannot be stored. Nothing here takes a lock, so callers must serialize access to a table.
 */
#include "harlune/Packages/HashTable2/HashTable2.h"

#include <cstring>

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/Mem.h"

namespace {

struct HT2_ELEMENT {
    const void* pvKey;
    uint32_t unKeyLen;  // 0: free
    void* pvValue;
    // Next element in the same bucket; null at the end of the chain.
    HT2_ELEMENT* pNext;
};

}  // namespace

struct HRLN_HT2_TABLE {
    HT2_ELEMENT** ppBuckets;
    uint32_t unBuckets;
    HT2_ELEMENT* pElements;
    uint32_t unElements;
    // Slots in use. It answers the element count without a scan and lets DeleteTable stop at the
    // last occupied bucket.
    uint32_t unUsed;
    // Slot index where the next search for a free slot begins. It affects speed only, since the
    // search wraps around and covers the whole pool, but it must stay below unElements.
    uint32_t unFreeHint;
    void* pReleaseCookie;
    HRLN_HT2_PFN_RELEASE pfnRelease;
};

namespace {

const HRLN_MEM_IF* HRLN_HT2_g_pMem = nullptr;
bool HRLN_HT2_g_bUnloaded = false;

// The entries are positional and must follow the member order of HRLN_HASHTABLE2_IF.
const HRLN_HASHTABLE2_IF HRLN_HT2_g_IF = {
    sizeof(HRLN_HASHTABLE2_IF),
    nullptr,
    HRLN_HT2_CreateTable,
    HRLN_HT2_DeleteTable,
    HRLN_HT2_GetElementCount,
    HRLN_HT2_AddElement,
    HRLN_HT2_RemoveElement,
    HRLN_HT2_LookupElement,
    HRLN_HT2_GetFirstElement,
    HRLN_HT2_GetNextElement,
    HRLN_HT2_GetLastElement,
    HRLN_HT2_GetPrevElement,
};

const HRLN_MEM_IF* Mem()
{
    // The fallback lets tables be created before HRLN_HT2_Initialize has stored an interface.
    return HRLN_HT2_g_pMem != nullptr ? HRLN_HT2_g_pMem : HRLN_MEM_GetInterface();
}

uint32_t RotateLeft4(uint32_t a_un)
{
    return (a_un << 4) | (a_un >> 28);
}

// Hashes the key four bytes at a time, starting from its length, and reduces the result to a
// bucket index. For the one-byte key "A", h starts as 1 and the tail gives t = 0x4100; 0x4100 ^
// 0x10 is 0x4110, or 16656, which lands in bucket 6 of 10. unBuckets must not be 0, which
// CreateTable ensures.
uint32_t BucketOf(const HRLN_HT2_TABLE* a_pTable, const void* a_pvKey, uint32_t a_unKeyLen)
{
    const auto* p = static_cast<const uint8_t*>(a_pvKey);
    // This affects logging only. The words below are put together from single bytes, so an
    // unaligned key hashes the same as an aligned one.
    if ((reinterpret_cast<uintptr_t>(p) & 3u) != 0 && a_unKeyLen > 256) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HASHTABLE2, "maximum hash buffer underflow.\n");
    }
    uint32_t h = a_unKeyLen;
    uint32_t i = 0;
    for (; i + 4 <= a_unKeyLen; i += 4) {
        const uint32_t w = static_cast<uint32_t>(p[i]) | (static_cast<uint32_t>(p[i + 1]) << 8) |
                           (static_cast<uint32_t>(p[i + 2]) << 16) | (static_cast<uint32_t>(p[i + 3]) << 24);
        h = w ^ RotateLeft4(h);
    }
    // One to three bytes remain. Each is merged and then shifted, so "ab" gives 0x616200. A byte
    // of 0x80 or more is sign-extended and sets the bits above it, overwriting earlier tail bytes;
    // such keys may share a bucket, but KeyEquals still tells them apart.
    if (i < a_unKeyLen) {
        uint32_t t = 0;
        for (; i < a_unKeyLen; ++i) {
            // The stored tables were filled with signed characters: keep their buckets.
            t = (t | static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(p[i])))) << 8;
        }
        h = t ^ RotateLeft4(h);
    }
    return h % a_pTable->unBuckets;
}

bool KeyEquals(const HT2_ELEMENT* a_pElement, const void* a_pvKey, uint32_t a_unKeyLen)
{
    // The length is compared first, so memcmp stays within both keys and a key that is a prefix of
    // another does not match it.
    return a_pElement->unKeyLen == a_unKeyLen && std::memcmp(a_pElement->pvKey, a_pvKey, a_unKeyLen) == 0;
}

// The link that points at the element holding the key, or the null link at
// the end of the key's bucket chain.
HT2_ELEMENT** FindLink(HRLN_HT2_TABLE* a_pTable, const void* a_pvKey, uint32_t a_unKeyLen)
{
    // Working on links instead of elements lets AddElement append and RemoveElement unlink through
    // the same pointer, with no special case for the bucket head.
    HT2_ELEMENT** ppLink = &a_pTable->ppBuckets[BucketOf(a_pTable, a_pvKey, a_unKeyLen)];
    while (*ppLink != nullptr && !KeyEquals(*ppLink, a_pvKey, a_unKeyLen)) {
        ppLink = &(*ppLink)->pNext;
    }
    return ppLink;
}

uint32_t MeasureKey(const void* a_pvKey, uint32_t a_unKeyLen)
{
    // An empty string measures 0, which the callers handle as a missing key. A null key keeps its
    // length; the callers check for null beforehand.
    if (a_unKeyLen == HRLN_LEN_NUL_TERMINATED && a_pvKey != nullptr) {
        return static_cast<uint32_t>(std::strlen(static_cast<const char*>(a_pvKey)));
    }
    return a_unKeyLen;
}

HRESULT32 FindFreeElement(HRLN_HT2_TABLE* a_pTable, HT2_ELEMENT** a_ppEntry)
{
    *a_ppEntry = nullptr;
    // Probes each slot once, starting at the hint and wrapping around. With 4 slots and a hint of
    // 3 the order is 3, 0, 1, 2.
    for (uint32_t n = 0; n < a_pTable->unElements; ++n) {
        uint32_t i = a_pTable->unFreeHint + n;
        if (i >= a_pTable->unElements) {
            i -= a_pTable->unElements;
        }
        if (a_pTable->pElements[i].unKeyLen == 0) {
            *a_ppEntry = &a_pTable->pElements[i];
            (*a_ppEntry)->pNext = nullptr;
            // The slot is not reserved yet: it counts as free until the caller stores a key length
            // in it.
            a_pTable->unFreeHint = i + 1 < a_pTable->unElements ? i + 1 : 0;
            return HRLN_RESULT(ST_OK, MODULE_HASHTABLE2);
        }
    }
    HRLN_LOG(HRLN_LVL_INFO, MODULE_HASHTABLE2,
             "(*a_ppEntry) was HRLN_NULL Cannot store an additional entry. Raise a_unEntries on CreateTable()\n");
    return HRLN_RESULT(ST_NO_MEMORY, MODULE_HASHTABLE2);
}

// Reports the element to the owner, then clears its slot. It does not touch the link that leads to
// the element, so the caller must unlink it or drop the whole chain.
void ReleaseElement(HRLN_HT2_TABLE* a_pTable, HT2_ELEMENT* a_pElement)
{
    if (a_pTable->pfnRelease != nullptr) {
        // The callback runs before the slot is cleared, so it receives the stored key and value,
        // and the slot cannot be handed out again while it runs.
        a_pTable->pfnRelease(a_pTable->pReleaseCookie, a_pElement->pvKey, a_pElement->unKeyLen, a_pElement->pvValue);
    }
    a_pElement->pvKey = nullptr;
    a_pElement->unKeyLen = 0;
    a_pElement->pvValue = nullptr;
    a_pElement->pNext = nullptr;
    --a_pTable->unUsed;
    // Moves the next search toward the front of the pool: releasing slot 40 sets the hint to 2.
    a_pTable->unFreeHint = static_cast<uint32_t>(a_pElement - a_pTable->pElements) / 16;
}

// The value output must not be null; the iteration functions check it first. The key pointer
// handed out is the one given to AddElement, not a copy.
void SetOutputs(const HT2_ELEMENT* a_pElement, const void** a_ppvKey, uint32_t* a_punKeyLen, void** a_ppvValue)
{
    *a_ppvValue = a_pElement->pvValue;
    if (a_ppvKey != nullptr) {
        *a_ppvKey = a_pElement->pvKey;
    }
    if (a_punKeyLen != nullptr) {
        *a_punKeyLen = a_pElement->unKeyLen;
    }
}

}  // namespace

const HRLN_HASHTABLE2_IF* HRLN_HT2_GetInterface()
{
    return &HRLN_HT2_g_IF;
}

HRESULT32 HRLN_HT2_Initialize(HRLN_STRARG /*a_strServiceName*/, MCB* a_pMCB, uintptr_t /*a_hModule*/,
                              void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    // Core start brings this service up before Mem's table is in the MCB.
    HRLN_HT2_g_pMem = a_pMCB->pMem != nullptr ? a_pMCB->pMem : HRLN_MEM_GetInterface();
    HRLN_HT2_g_bUnloaded = false;
    return HRLN_RESULT(ST_OK, MODULE_HASHTABLE2);
}

HRESULT32 HRLN_HT2_Unload(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    // Nothing to release: the tables belong to their owners.
    return HRLN_CleanupStep(&HRLN_HT2_g_bUnloaded, a_unLoadCount, a_unForce, MODULE_HASHTABLE2).hrAnswer;
}

HRESULT32 HRLN_HT2_CreateTable(uint32_t a_unEntries, uint32_t a_unBuckets, HRLN_HT2_PFN_RELEASE a_pfnRelease,
                               void* a_pReleaseCookie, HRLN_HT2_TABLE** a_ppvTable)
{
    HRLN_GUARD_PTR(MODULE_HASHTABLE2, a_ppvTable);
    HRLN_GUARD_SCALAR(MODULE_HASHTABLE2, a_unBuckets);
    // Zero entries means one slot per bucket. More entries than buckets is allowed and merely
    // makes the chains longer.
    if (a_unEntries == 0) {
        a_unEntries = a_unBuckets;
    } else if (a_unEntries > a_unBuckets) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_HASHTABLE2,
                 "HashTable Service: WARNING! Less buckets than entries requested!\n");
    }
    // Computed in 64 bits so that large counts cannot wrap around. A size beyond 32 bits is
    // treated like a failed allocation. On a 64-bit build, 16 buckets and 16 entries need 56 + 128
    // + 512 = 696 bytes.
    const uint64_t size = sizeof(HRLN_HT2_TABLE) + static_cast<uint64_t>(a_unBuckets) * sizeof(HT2_ELEMENT*) +
                          static_cast<uint64_t>(a_unEntries) * sizeof(HT2_ELEMENT);
    auto* pTable = size <= UINT32_MAX ? static_cast<HRLN_HT2_TABLE*>(Mem()->NewZeroed(static_cast<uint32_t>(size)))
                                      : nullptr;
    if (pTable == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HASHTABLE2, "pTable");
    }
    // The bucket heads follow the header and the slots follow the bucket heads. Null heads, free
    // slots, the used count and the hint are not set here; they rely on the block being zeroed.
    pTable->ppBuckets = reinterpret_cast<HT2_ELEMENT**>(pTable + 1);
    pTable->unBuckets = a_unBuckets;
    pTable->pElements = reinterpret_cast<HT2_ELEMENT*>(pTable->ppBuckets + a_unBuckets);
    pTable->unElements = a_unEntries;
    pTable->pReleaseCookie = a_pReleaseCookie;
    pTable->pfnRelease = a_pfnRelease;
    *a_ppvTable = pTable;
    return HRLN_RESULT(ST_OK, MODULE_HASHTABLE2);
}

HRESULT32 HRLN_HT2_DeleteTable(HRLN_HT2_TABLE** a_ppvTable)
{
    HRLN_GUARD_PTR(MODULE_HASHTABLE2, a_ppvTable);
    HRLN_HT2_TABLE* pTable = *a_ppvTable;
    if (pTable == nullptr) {
        return HRLN_RESULT(ST_NULL_PARAM, MODULE_HASHTABLE2);
    }
    // Stops once no element is left, so trailing empty buckets are not visited.
    for (uint32_t b = 0; b < pTable->unBuckets && pTable->unUsed > 0; ++b) {
        HT2_ELEMENT* pElement = pTable->ppBuckets[b];
        while (pElement != nullptr) {
            // Read before the release, which clears pNext.
            HT2_ELEMENT* pNext = pElement->pNext;
            ReleaseElement(pTable, pElement);
            pElement = pNext;
        }
        pTable->ppBuckets[b] = nullptr;
    }
    // Frees the bucket heads and slots as well, since they lie in the same block.
    Mem()->Free(pTable);
    *a_ppvTable = nullptr;
    return HRLN_RESULT(ST_OK, MODULE_HASHTABLE2);
}

HRESULT32 HRLN_HT2_GetElementCount(HRLN_HT2_TABLE* a_pvTable, uint32_t* a_punCount)
{
    HRLN_GUARD_PTR(MODULE_HASHTABLE2, a_punCount);
    *a_punCount = 0;
    HRLN_GUARD_PTR(MODULE_HASHTABLE2, a_pvTable);
    *a_punCount = a_pvTable->unUsed;
    return HRLN_RESULT(ST_OK, MODULE_HASHTABLE2);
}

// Stores a new key and leaves the table unchanged on failure. A key that is already present keeps
// its old value, and the release callback is not called for the rejected one.
HRESULT32 HRLN_HT2_AddElement(HRLN_HT2_TABLE* a_pvTable, const void* a_pvKey, uint32_t a_unKeyLen, void* a_pvValue)
{
    HRLN_GUARD_PTR(MODULE_HASHTABLE2, a_pvTable);
    HRLN_GUARD_PTR(MODULE_HASHTABLE2, a_pvKey);
    a_unKeyLen = MeasureKey(a_pvKey, a_unKeyLen);
    HRLN_GUARD_SCALAR(MODULE_HASHTABLE2, a_unKeyLen);

    HT2_ELEMENT** ppLink = FindLink(a_pvTable, a_pvKey, a_unKeyLen);
    if (*ppLink != nullptr) {
        return HRLN_RESULT(ST_ALREADY_REGISTERED, MODULE_HASHTABLE2);
    }
    HT2_ELEMENT* pElement = nullptr;
    // The search changes nothing but the free slot and the hint, so ppLink still points at the
    // null end of the chain afterwards.
    const HRESULT32 hr = FindFreeElement(a_pvTable, &pElement);
    if (HRLN_IS_ERROR(hr)) {
        HRLN_FAIL(HRLN_LVL_WARNING, hr, " Failed: Cannot find free entry\n");
    }
    pElement->pvKey = a_pvKey;
    pElement->unKeyLen = a_unKeyLen;
    pElement->pvValue = a_pvValue;
    *ppLink = pElement;
    ++a_pvTable->unUsed;
    return HRLN_RESULT(ST_OK, MODULE_HASHTABLE2);
}

HRESULT32 HRLN_HT2_RemoveElement(HRLN_HT2_TABLE* a_pvTable, const void* a_pvKey, uint32_t a_unKeyLen)
{
    HRLN_GUARD_PTR(MODULE_HASHTABLE2, a_pvTable);
    HRLN_GUARD_PTR(MODULE_HASHTABLE2, a_pvKey);
    a_unKeyLen = MeasureKey(a_pvKey, a_unKeyLen);
    HRLN_GUARD_SCALAR(MODULE_HASHTABLE2, a_unKeyLen);

    // The element is unlinked before it is released, so a lookup made from the release callback no
    // longer finds the key.
    HT2_ELEMENT** ppLink = FindLink(a_pvTable, a_pvKey, a_unKeyLen);
    HT2_ELEMENT* pElement = *ppLink;
    if (pElement != nullptr) {
        *ppLink = pElement->pNext;
        ReleaseElement(a_pvTable, pElement);
        return HRLN_RESULT(ST_OK, MODULE_HASHTABLE2);
    }
    HRLN_LOG(HRLN_LVL_INFO, MODULE_HASHTABLE2, "No entry with given key\n");
    return HRLN_RESULT(ST_NOT_FOUND, MODULE_HASHTABLE2);
}

HRESULT32 HRLN_HT2_LookupElement(HRLN_HT2_TABLE* a_pvTable, const void* a_pvKey, uint32_t a_unKeyLen,
                                 void** a_ppvValue)
{
    HRLN_GUARD_PTR(MODULE_HASHTABLE2, a_pvTable);
    HRLN_GUARD_PTR(MODULE_HASHTABLE2, a_ppvValue);
    *a_ppvValue = nullptr;
    HRLN_GUARD_PTR(MODULE_HASHTABLE2, a_pvKey);
    a_unKeyLen = MeasureKey(a_pvKey, a_unKeyLen);
    // An empty key cannot have been stored, so it is reported as not found instead of as a bad
    // parameter. A stored null value is told apart from a miss by the status.
    if (a_unKeyLen == 0) {
        return HRLN_RESULT(ST_NOT_FOUND, MODULE_HASHTABLE2);
    }
    const HT2_ELEMENT* pElement = *FindLink(a_pvTable, a_pvKey, a_unKeyLen);
    if (pElement == nullptr) {
        return HRLN_RESULT(ST_NOT_FOUND, MODULE_HASHTABLE2);
    }
    *a_ppvValue = pElement->pvValue;
    return HRLN_RESULT(ST_OK, MODULE_HASHTABLE2);
}

// The cursor is the index of the next slot to inspect. With slots 0 and 3 of 4 in use, the calls
// return slot 0 (cursor 1), slot 3 (cursor 4) and then ST_NOT_FOUND. Removing the element just
// returned does not disturb the walk, because it follows slots and not chains.
HRESULT32 HRLN_HT2_GetNextElement(HRLN_HT2_TABLE* a_pvTable, uint32_t* a_ppvCursor, const void** a_ppvKey,
                                  uint32_t* a_punKeyLen, void** a_ppvValue)
{
    HRLN_GUARD_PTR(MODULE_HASHTABLE2, a_pvTable);
    HRLN_GUARD_PTR(MODULE_HASHTABLE2, a_ppvCursor);
    HRLN_GUARD_PTR(MODULE_HASHTABLE2, a_ppvValue);
    *a_ppvValue = nullptr;
    for (uint32_t i = *a_ppvCursor; i < a_pvTable->unElements; ++i) {
        const HT2_ELEMENT* pElement = &a_pvTable->pElements[i];
        if (pElement->unKeyLen != 0) {
            SetOutputs(pElement, a_ppvKey, a_punKeyLen, a_ppvValue);
            *a_ppvCursor = i + 1;
            return HRLN_RESULT(ST_OK, MODULE_HASHTABLE2);
        }
    }
    return HRLN_RESULT(ST_NOT_FOUND, MODULE_HASHTABLE2);
}

HRESULT32 HRLN_HT2_GetFirstElement(HRLN_HT2_TABLE* a_pvTable, uint32_t* a_ppvCursor, const void** a_ppvKey,
                                   uint32_t* a_punKeyLen, void** a_ppvValue)
{
    HRLN_GUARD_PTR(MODULE_HASHTABLE2, a_ppvCursor);
    *a_ppvCursor = 0;
    return HRLN_HT2_GetNextElement(a_pvTable, a_ppvCursor, a_ppvKey, a_punKeyLen, a_ppvValue);
}

// Walks downward, and here the cursor is the first slot to inspect. After GetNextElement returned
// slot 2 the cursor is 3, so a switch to this function looks at slot 3 and then at slot 2 again.
HRESULT32 HRLN_HT2_GetPrevElement(HRLN_HT2_TABLE* a_pvTable, uint32_t* a_ppvCursor, const void** a_ppvKey,
                                  uint32_t* a_punKeyLen, void** a_ppvValue)
{
    HRLN_GUARD_PTR(MODULE_HASHTABLE2, a_pvTable);
    HRLN_GUARD_PTR(MODULE_HASHTABLE2, a_ppvCursor);
    HRLN_GUARD_PTR(MODULE_HASHTABLE2, a_ppvValue);
    *a_ppvValue = nullptr;
    if (*a_ppvCursor == HRLN_HT2_CURSOR_BEFORE_FIRST || a_pvTable->unElements == 0) {
        return HRLN_RESULT(ST_NOT_FOUND, MODULE_HASHTABLE2);
    }
    // A cursor past the end, as a finished forward walk leaves it, starts at the last slot.
    uint32_t i = *a_ppvCursor < a_pvTable->unElements ? *a_ppvCursor : a_pvTable->unElements - 1;
    for (;; --i) {
        const HT2_ELEMENT* pElement = &a_pvTable->pElements[i];
        if (pElement->unKeyLen != 0) {
            SetOutputs(pElement, a_ppvKey, a_punKeyLen, a_ppvValue);
            *a_ppvCursor = i - 1;  // wraps to "before index 0" after index 0
            return HRLN_RESULT(ST_OK, MODULE_HASHTABLE2);
        }
        // Tested before the decrement, because i is unsigned and would wrap around below 0.
        if (i == 0) {
            break;
        }
    }
    *a_ppvCursor = HRLN_HT2_CURSOR_BEFORE_FIRST;
    return HRLN_RESULT(ST_NOT_FOUND, MODULE_HASHTABLE2);
}

HRESULT32 HRLN_HT2_GetLastElement(HRLN_HT2_TABLE* a_pvTable, uint32_t* a_ppvCursor, const void** a_ppvKey,
                                  uint32_t* a_punKeyLen, void** a_ppvValue)
{
    // Checked here because the table is read before GetPrevElement can check it.
    HRLN_GUARD_PTR(MODULE_HASHTABLE2, a_pvTable);
    HRLN_GUARD_PTR(MODULE_HASHTABLE2, a_ppvCursor);
    *a_ppvCursor = a_pvTable->unElements - 1;
    return HRLN_HT2_GetPrevElement(a_pvTable, a_ppvCursor, a_ppvKey, a_punKeyLen, a_ppvValue);
}
