// The HandleMgmt service ("HandleMgmt"): safe arrays of fixed payload slots
// handed out as checked handles, so a stale handle never reaches a reused slot.
#pragma once

#include <cstring>

#include "harlune/Core/HarluneCore/HrlnMcb.h"

struct HRLN_HM_ARRAY;   // a safe array; its address is the array handle
struct HRLN_HM_CURSOR;  // an iteration in progress

// Handle word: generation bits 0-9, slot index bits 10-29, used bit 30, marked
// for deletion bit 31. Bit 30 is always set, so 0 is never a handle.
using HRLN_HM_HANDLE = uint32_t;

// Called before a slot's payload is cleared: (array, handle, payload, 0, cookie).
using HRLN_HM_PFN_RELEASE = HRESULT32 (*)(HRLN_HM_ARRAY* a_hArray, HRLN_HM_HANDLE a_hHandle, void* a_pvPayload,
                                          uint32_t a_unZero, void* a_pvCookie);

constexpr uint32_t HRLN_HM_MAX_HANDLE_COUNT = 65536;
constexpr uint32_t HRLN_HM_CLEANUP_INTERVAL = 100;  // ms between time-out sweeps

enum : uint32_t {
    HRLN_HM_LOCK_NONE = 0,
    HRLN_HM_LOCK_COUNT = 1,     // one lock word per slot
    HRLN_HM_LOCK_PLATFORM = 2,  // one platform lock object per slot
};

struct HRLN_HM_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    HRESULT32 (*CreateSafeArray)(uint32_t a_unCount, uint32_t a_unPayloadSize, uint32_t a_unTimeoutMs,
                                 HRLN_HM_PFN_RELEASE a_pfnRelease, uint32_t a_unLockType, void* a_pvCookie,
                                 HRLN_HM_ARRAY** a_ppArrayHandle);
    HRESULT32 (*FreeSafeArray)(HRLN_HM_ARRAY** a_ppArrayHandle);
    HRESULT32 (*Access)(HRLN_HM_ARRAY* a_hArrayHandle, HRLN_HM_HANDLE a_hHandle, void** a_ppvPayload);
    HRESULT32 (*Release)(HRLN_HM_ARRAY* a_hArrayHandle, HRLN_HM_HANDLE a_hHandle);
    HRESULT32 (*GetFreeSlot)(HRLN_HM_ARRAY* a_hArrayHandle, HRLN_HM_HANDLE* a_phHandle, void** a_ppvPayload);
    HRESULT32 (*Free)(HRLN_HM_ARRAY* a_hArrayHandle, HRLN_HM_HANDLE a_hHandle);
    HRESULT32 (*BeginIteration)(HRLN_HM_ARRAY* a_hArrayHandle, HRLN_HM_CURSOR** a_phCursor, void** a_ppvPayload,
                                HRLN_HM_HANDLE* a_phHandle);
    HRESULT32 (*NextIteration)(HRLN_HM_ARRAY* a_hArrayHandle, HRLN_HM_CURSOR* a_pCursor, void** a_ppvPayload,
                               HRLN_HM_HANDLE* a_phHandle);
    HRESULT32 (*EndIteration)(HRLN_HM_ARRAY* a_hArrayHandle, HRLN_HM_CURSOR** a_phCursor);
    HRESULT32 (*GetOldestSlot)(HRLN_HM_ARRAY* a_hArrayHandle, uint32_t a_unMinimumAgeMs, HRLN_HM_HANDLE* a_phHandle,
                               void** a_ppvPayload);
};

HRLN_SLOT_CHECK(HRLN_HM_IF, CreateSafeArray, 0);
HRLN_SLOT_CHECK(HRLN_HM_IF, GetOldestSlot, 9);
static_assert(sizeof(HRLN_HM_IF) == 12 * sizeof(void*), "the HandleMgmt table has 12 words");

// A slot taken for the time of one call: accessed when made, released when it
// goes out of scope, so the slot cannot be freed under its user. Get() is null
// when the array is missing or the handle stale.
template <class PAYLOAD>
class HRLN_HM_SlotAccess {
public:
    HRLN_HM_SlotAccess(const HRLN_HM_IF* a_pHM, HRLN_HM_ARRAY* a_pArray, HRLN_HM_HANDLE a_hHandle)
        : m_pHM(a_pHM), m_pArray(a_pArray), m_hHandle(a_hHandle)
    {
        void* pvPayload = nullptr;
        if (a_pHM != nullptr && a_pArray != nullptr && a_hHandle != 0 && !HRLN_IS_ERROR(a_pHM->Access(a_pArray, a_hHandle, &pvPayload))) {
            m_pPayload = static_cast<PAYLOAD*>(pvPayload);
        }
    }
    ~HRLN_HM_SlotAccess()
    {
        if (m_pPayload != nullptr) {
            m_pHM->Release(m_pArray, m_hHandle);
        }
    }
    HRLN_HM_SlotAccess(const HRLN_HM_SlotAccess&) = delete;
    HRLN_HM_SlotAccess& operator=(const HRLN_HM_SlotAccess&) = delete;
    PAYLOAD* operator->() const { return m_pPayload; }
    PAYLOAD* Get() const { return m_pPayload; }

private:
    const HRLN_HM_IF* m_pHM;
    HRLN_HM_ARRAY* m_pArray;
    HRLN_HM_HANDLE m_hHandle;
    PAYLOAD* m_pPayload = nullptr;
};

// Frees an array unless HandleMgmt stopped first: its clean-up destroyed every
// array already (running their release callbacks) and refuses access since.
inline void HRLN_HM_FreeArrayIfAlive(const HRLN_HM_IF* a_pHM, HRLN_HM_ARRAY** a_ppArray)
{
    void* pvProbe = nullptr;
    if (a_pHM != nullptr && *a_ppArray != nullptr &&
        !HRLN_HAS_STATUS(a_pHM->Access(*a_ppArray, 0, &pvProbe), ST_SHUTTING_DOWN)) {
        a_pHM->FreeSafeArray(a_ppArray);
    }
    *a_ppArray = nullptr;
}

// Who of a full array gives way to a newcomer, so that no client holding
// entries keeps everyone else out: the peer that holds the most (the newcomer
// counted with its own peer's) gives up its oldest entry. A peer holding fewer
// than a_unLeast that way keeps its entries; a_unCount when nobody gives way.
struct HRLN_HM_HOLDER {
    const char* strPeer;  // null: the entry belongs to nobody yet and stays
    uint32_t unAge;       // the older gives way first
};
inline uint32_t HRLN_HM_PickGivingWay(const HRLN_HM_HOLDER* a_pHolders, uint32_t a_unCount, const char* a_strNewcomer,
                                      uint32_t a_unLeast)
{
    const auto samePeer = [](const char* a_strA, const char* a_strB) {
        return a_strA != nullptr && a_strB != nullptr && std::strcmp(a_strA, a_strB) == 0;
    };
    uint32_t unPick = a_unCount;
    uint32_t unMost = 0;
    // The arrays shared this way are small (a few dozen entries at most).
    for (uint32_t i = 0; i < a_unCount; ++i) {
        if (a_pHolders[i].strPeer == nullptr) {
            continue;
        }
        uint32_t unHeld = samePeer(a_pHolders[i].strPeer, a_strNewcomer) ? 1 : 0;
        for (uint32_t j = 0; j < a_unCount; ++j) {
            unHeld += samePeer(a_pHolders[j].strPeer, a_pHolders[i].strPeer) ? 1 : 0;
        }
        if (unHeld >= a_unLeast && (unHeld > unMost || (unHeld == unMost && a_pHolders[i].unAge > a_pHolders[unPick].unAge))) {
            unMost = unHeld;
            unPick = i;
        }
    }
    return unPick;
}

// The handle of the entry that gives way (0: none), by HRLN_HM_PickGivingWay;
// a_holderOf(payload) tells an entry's peer and age.
template <class PAYLOAD, class HOLDER_OF>
HRLN_HM_HANDLE HRLN_HM_WhoGivesWay(const HRLN_HM_IF* a_pHM, HRLN_HM_ARRAY* a_pArray, const char* a_strNewcomer, uint32_t a_unLeast,
                                   HOLDER_OF a_holderOf)
{
    constexpr uint32_t MAX_HOLDERS = 32;
    HRLN_HM_HANDLE ahEntries[MAX_HOLDERS] = {};
    HRLN_HM_HOLDER aHolders[MAX_HOLDERS] = {};
    uint32_t unCount = 0;
    HRLN_HM_CURSOR* pCursor = nullptr;
    void* pvPayload = nullptr;
    HRLN_HM_HANDLE hEntry = 0;
    for (HRESULT32 result = a_pHM->BeginIteration(a_pArray, &pCursor, &pvPayload, &hEntry);
         !HRLN_IS_ERROR(result) && pvPayload != nullptr && unCount < MAX_HOLDERS;
         result = a_pHM->NextIteration(a_pArray, pCursor, &pvPayload, &hEntry)) {
        ahEntries[unCount] = hEntry;
        aHolders[unCount++] = a_holderOf(*static_cast<const PAYLOAD*>(pvPayload));
    }
    if (pCursor != nullptr) {
        a_pHM->EndIteration(a_pArray, &pCursor);
    }
    const uint32_t unPick = HRLN_HM_PickGivingWay(aHolders, unCount, a_strNewcomer, a_unLeast);
    return unPick < unCount ? ahEntries[unPick] : 0;
}

HRESULT32 HRLN_HM_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
