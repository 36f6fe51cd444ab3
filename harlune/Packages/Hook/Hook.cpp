// Hooks and their subscribers: two fixed tables, chains in connection order.
#include "harlune/Packages/Hook/Hook.h"

#include <cstring>

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"

// One subscription. It is free with neither a facility nor a name, connected while it is in a
// hook's chain, and otherwise waiting for its hook. The record has no flag for being connected;
// InChain finds that out.
struct HRLN_HOOK_CALL_REC {
    uint32_t unFacility;  // 0 while a by-name subscription waits for its hook
    uint32_t unHook;
    HRLN_STRARG strName;  // set for subscriptions made by name
    void* pvCookie;
    HRLN_PFN_HOOK_CALLBACK pfnCallback;
    // Next subscriber of the same hook, in connection order.
    HRLN_HOOK_CALL_REC* pNext;
};

struct HRLN_HOOK_REC {
    uint32_t unFacility;  // 0 marks a free record
    uint32_t unHook;
    HRLN_STRARG strName;
    HRLN_STRARG strDescription;
    // Head of the chain of connected subscriptions; null when there are none.
    HRLN_HOOK_CALL_REC* pFirstCall;
};

namespace {

constexpr HRESULT32 HOOK_OK = HRLN_RESULT(ST_OK, MODULE_HOOK);
constexpr HRESULT32 HOOK_BAD_PARAM = HRLN_RESULT(ST_NULL_PARAM, MODULE_HOOK);
constexpr HRESULT32 HOOK_NOT_FOUND = HRLN_RESULT(ST_NOT_FOUND, MODULE_HOOK);
constexpr HRESULT32 HOOK_TABLE_FULL = HRLN_RESULT(ST_NO_MEMORY, MODULE_HOOK);
constexpr HRESULT32 HEALTH_OK = HRLN_RESULT(ST_OK, MODULE_H2);  // the health answer's own id

// Handles given to callers are addresses inside these two arrays, so a record must not move while
// its handle is in use.
HRLN_HOOK_REC HRLN_HOOK_g_aHooks[HRLN_HOOK_MAX_HOOKS];
HRLN_HOOK_CALL_REC HRLN_HOOK_g_aCalls[HRLN_HOOK_MAX_CALLS];
uint32_t HRLN_HOOK_g_unCallCount = 0;
// Set at the start of HRLN_HOOK_Cleanup and tested by AddCall. Initialize resets it.
bool HRLN_HOOK_g_bShuttingDown = false;
bool HRLN_HOOK_g_bCleanedUp = false;
MCB* HRLN_HOOK_g_pMCB = nullptr;

bool SameText(HRLN_STRARG a_a, HRLN_STRARG a_b)
{
    // Lengths are compared first, which keeps memcmp inside both texts. The comparison is
    // bytewise, so upper and lower case differ.
    const uint32_t unLength = MSTR_Len(a_a);
    return unLength == MSTR_Len(a_b) && std::memcmp(MSTR_Raw(a_a), MSTR_Raw(a_b), unLength) == 0;
}

bool CallInUse(const HRLN_HOOK_CALL_REC& a_call)
{
    // The facility alone is not enough: a by-name subscription that has not met its hook has
    // facility 0 but still owns its record.
    return a_call.unFacility != 0 || !a_call.strName.IsMissing();
}

// Hook and call handles are addresses of table records; anything else is refused.
template <class REC, size_t N>
bool IsRecordOf(const REC (&a_aTable)[N], const REC* a_p)
{
    const auto unAddress = reinterpret_cast<uintptr_t>(a_p);
    const auto unFirst = reinterpret_cast<uintptr_t>(&a_aTable[0]);
    // The remainder test refuses pointers into the middle of a record, such as one 8 bytes past
    // its start. Null fails the lower bound.
    return unAddress >= unFirst && unAddress < unFirst + sizeof(a_aTable) && (unAddress - unFirst) % sizeof(REC) == 0;
}

// Accepts the address of a record that is currently registered. It shows that the slot is in use,
// not which registration the handle came from.
HRESULT32 CheckHook(const HRLN_HOOK_REC* a_pHook)
{
    if (!IsRecordOf(HRLN_HOOK_g_aHooks, a_pHook)) {
        HRLN_FAIL(HRLN_LVL_WARNING, HOOK_BAD_PARAM, "Invalid hook handle given\n");
    }
    HRLN_GUARD_SCALAR(MODULE_HOOK, (a_pHook)->unFacility);
    return HOOK_OK;
}

HRESULT32 CheckCall(const HRLN_HOOK_CALL_REC* a_pCall)
{
    if (!IsRecordOf(HRLN_HOOK_g_aCalls, a_pCall)) {
        HRLN_FAIL(HRLN_LVL_WARNING, HOOK_BAD_PARAM, "Invalid call handle given\n");
    }
    // Uses CallInUse instead of the facility, so that the handle of a waiting by-name subscription
    // is valid too.
    if (!CallInUse(*a_pCall)) {
        HRLN_FAIL(HRLN_LVL_PARAM, HOOK_BAD_PARAM, " Scalar Parameter is zero: (pCall)->unFacility\n");
    }
    return HOOK_OK;
}

// The registered hook a subscription belongs to: by name, else by number.
HRLN_HOOK_REC* FindHookOf(const HRLN_HOOK_CALL_REC& a_call)
{
    for (HRLN_HOOK_REC& hook : HRLN_HOOK_g_aHooks) {
        if (hook.unFacility == 0) {
            continue;
        }
        // A named subscription is matched by name even after Connect has filled in its numbers. It
        // therefore follows its hook when the same name is registered again under other numbers.
        if (a_call.strName.IsMissing() ? (hook.unFacility == a_call.unFacility && hook.unHook == a_call.unHook)
                                       : SameText(hook.strName, a_call.strName)) {
            return &hook;
        }
    }
    return nullptr;
}

// Tells a connected subscription from a waiting one by looking for the record itself in the chain.
bool InChain(const HRLN_HOOK_REC& a_hook, const HRLN_HOOK_CALL_REC* a_pCall)
{
    for (const HRLN_HOOK_CALL_REC* p = a_hook.pFirstCall; p != nullptr; p = p->pNext) {
        if (p == a_pCall) {
            return true;
        }
    }
    return false;
}

// Appends the subscription to its hook's chain and tells it; false while the
// hook is not registered. The subscriber's answer goes to a_pAnswer.
bool Connect(HRLN_HOOK_CALL_REC* a_pCall, HRESULT32* a_pAnswer)
{
    HRLN_HOOK_REC* pHook = FindHookOf(*a_pCall);
    if (pHook == nullptr) {
        return false;
    }
    // Gives a by-name subscription the numbers of its hook. Disconnect and HRLN_HOOK_Call treat
    // facility 0 as a record not to be called, so this must happen before the callback.
    a_pCall->unFacility = pHook->unFacility;
    a_pCall->unHook = pHook->unHook;
    a_pCall->pNext = nullptr;
    // Walks to the null link at the end, so subscribers are called in the order they connected.
    // The record must not be in the chain yet: appending the last record again would link it to
    // itself. The callback comes after the linking, so a subscriber may unsubscribe from within
    // it.
    HRLN_HOOK_CALL_REC** ppLink = &pHook->pFirstCall;
    while (*ppLink != nullptr) {
        ppLink = &(*ppLink)->pNext;
    }
    *ppLink = a_pCall;
    *a_pAnswer = a_pCall->pfnCallback(a_pCall, HRLN_HOOK_REASON_CONNECTED, a_pCall->pvCookie, nullptr);
    return true;
}

// Takes a connected subscription out of its chain and tells the subscriber why. A waiting
// subscription yields HOOK_NOT_FOUND and gets no callback. The record stays in use; freeing it is
// up to the caller.
HRESULT32 Disconnect(HRLN_HOOK_CALL_REC* a_pCall, uint32_t a_unReason)
{
    HRLN_HOOK_REC* pHook = FindHookOf(*a_pCall);
    if (pHook == nullptr || !InChain(*pHook, a_pCall)) {
        return HOOK_NOT_FOUND;
    }
    HRLN_HOOK_CALL_REC** ppLink = &pHook->pFirstCall;
    while (*ppLink != a_pCall) {
        ppLink = &(*ppLink)->pNext;
    }
    *ppLink = a_pCall->pNext;
    // The record is fully unlinked before the callback runs. If the subscriber then unsubscribes
    // itself, the nested Disconnect finds nothing to unlink and the record is simply freed.
    // Nothing here touches the record after the callback.
    a_pCall->pNext = nullptr;
    if (a_pCall->unFacility != 0) {
        a_pCall->pfnCallback(a_pCall, a_unReason, a_pCall->pvCookie, nullptr);
    }
    return HOOK_OK;
}

void FreeCall(HRLN_HOOK_CALL_REC* a_pCall)
{
    // Makes a second free of the same record harmless and keeps the count from dropping twice. The
    // record must already be out of its chain, because clearing it also clears pNext.
    if (CallInUse(*a_pCall)) {
        *a_pCall = HRLN_HOOK_CALL_REC{};
        --HRLN_HOOK_g_unCallCount;
    }
}

// Takes the first free record and tries to connect it at once. A hook that is not registered yet
// is no error: the subscription waits, and HRLN_HOOK_Register connects it later.
HRESULT32 AddCall(uint32_t a_unFacility, uint32_t a_unHook, HRLN_STRARG a_strName, HRLN_PFN_HOOK_CALLBACK a_fpCallback,
                  void* a_pvCookie, HRLN_HOOK_CALL_HANDLE* a_ppCall)
{
    HRLN_GUARD_RUNNING(MODULE_HOOK, HRLN_HOOK_g_bShuttingDown);
    HRLN_HOOK_CALL_REC* pCall = nullptr;
    for (HRLN_HOOK_CALL_REC& call : HRLN_HOOK_g_aCalls) {
        if (!CallInUse(call)) {
            pCall = &call;
            break;
        }
    }
    if (pCall == nullptr) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_HOOK, "Cannot add another call. Raise HRLN_HOOK_MAX_CALLS!\n");
        return HOOK_TABLE_FULL;
    }
    *pCall = HRLN_HOOK_CALL_REC{a_unFacility, a_unHook, a_strName, a_pvCookie, a_fpCallback, nullptr};
    ++HRLN_HOOK_g_unCallCount;
    // A subscriber's answer to being connected does not undo its subscription.
    HRESULT32 answer = HOOK_OK;
    // The subscriber may be called in here, before the handle is written to a_ppCall. During that
    // call it has to use the handle passed to its callback.
    if (!Connect(pCall, &answer)) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_HOOK,
                 a_strName.IsMissing() ? " Failed: Cannot find hook\n" : " Failed: Cannot find hook by name\n");
    }
    *a_ppCall = pCall;
    return HOOK_OK;
}

HRESULT32 HRLN_HOOK_Subscribe(uint32_t a_unFacility, uint32_t a_unHook, HRLN_PFN_HOOK_CALLBACK a_fpCallback,
                              void* a_pvCookie, HRLN_HOOK_CALL_HANDLE* a_ppCall)
{
    HRLN_GUARD_PTR(MODULE_HOOK, a_ppCall);
    *a_ppCall = nullptr;
    // Facility 0 without a name would make the record look free, so it must be refused here.
    HRLN_GUARD_SCALAR(MODULE_HOOK, a_unFacility);
    HRLN_GUARD_SCALAR(MODULE_HOOK, a_unHook);
    HRLN_GUARD_FN(MODULE_HOOK, a_fpCallback);
    // The missing name marks a subscription that is matched by its numbers.
    return AddCall(a_unFacility, a_unHook, nullptr, a_fpCallback, a_pvCookie, a_ppCall);
}

HRESULT32 HRLN_HOOK_SubscribeByName(HRLN_STRARG a_strName, HRLN_PFN_HOOK_CALLBACK a_fpCallback, void* a_pvCookie,
                                    HRLN_HOOK_CALL_HANDLE* a_ppCall)
{
    HRLN_GUARD_PTR(MODULE_HOOK, a_ppCall);
    *a_ppCall = nullptr;
    HRLN_GUARD_PTR(MODULE_HOOK, a_strName);
    HRLN_GUARD_FN(MODULE_HOOK, a_fpCallback);
    // The zeros stand until Connect copies the numbers of the hook with this name.
    return AddCall(0, 0, a_strName, a_fpCallback, a_pvCookie, a_ppCall);
}

HRESULT32 HRLN_HOOK_Unsubscribe(HRLN_HOOK_CALL_HANDLE* a_ppCall)
{
    HRLN_GUARD_PTR(MODULE_HOOK, a_ppCall);
    // The caller's handle is cleared even if it turns out to be invalid.
    HRLN_HOOK_CALL_REC* pCall = *a_ppCall;
    *a_ppCall = nullptr;
    const HRESULT32 result = CheckCall(pCall);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The answer is ignored because a waiting subscription is in no chain and still has to be
    // freed.
    Disconnect(pCall, HRLN_HOOK_REASON_UNSUBSCRIBED);
    FreeCall(pCall);  // nothing left to free when the subscriber freed itself meanwhile
    return HOOK_OK;
}

HRESULT32 HRLN_HOOK_GetCookie(HRLN_HOOK_CALL_HANDLE a_pCall, void** a_ppvCookie)
{
    HRLN_GUARD_PTR(MODULE_HOOK, a_ppvCookie);
    *a_ppvCookie = nullptr;
    const HRESULT32 result = CheckCall(a_pCall);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    *a_ppvCookie = a_pCall->pvCookie;
    return HOOK_OK;
}

HRESULT32 HRLN_HOOK_SetCookie(HRLN_HOOK_CALL_HANDLE a_pCall, void* a_pvCookie)
{
    const HRESULT32 result = CheckCall(a_pCall);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Takes effect with the next callback, since the cookie is read from the record at the time of
    // the call.
    a_pCall->pvCookie = a_pvCookie;
    return HOOK_OK;
}

// Adds a hook and connects the subscriptions that wait for it. Both the pair of numbers and the
// name must be unused; a clash in either one is answered with ST_NOT_INITIALIZED. The handle stays
// null unless the whole registration succeeds.
HRESULT32 HRLN_HOOK_Register(uint32_t a_unFacility, uint32_t a_unHook, HRLN_STRARG a_strName,
                             HRLN_STRARG a_strDescription, HRLN_HOOK_HANDLE* a_ppHook)
{
    HRLN_GUARD_PTR(MODULE_HOOK, a_ppHook);
    *a_ppHook = nullptr;
    HRLN_GUARD_PTR(MODULE_HOOK, a_strName);
    HRLN_GUARD_PTR(MODULE_HOOK, a_strDescription);
    HRLN_GUARD_SCALAR(MODULE_HOOK, a_unFacility);
    HRLN_GUARD_SCALAR(MODULE_HOOK, a_unHook);

    HRLN_HOOK_REC* pFree = nullptr;
    // The scan goes on after the first free record, because a duplicate may sit behind it: slot 0
    // can be free while slot 5 holds the same name.
    for (HRLN_HOOK_REC& hook : HRLN_HOOK_g_aHooks) {
        if (hook.unFacility == 0) {
            pFree = pFree != nullptr ? pFree : &hook;
        } else if ((hook.unFacility == a_unFacility && hook.unHook == a_unHook) || SameText(hook.strName, a_strName)) {
            const HRESULT32 result = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_HOOK);
            HRLN_FAIL(HRLN_LVL_WARNING, result, "Hook %zu for facility %zu already registered!\n",
                      static_cast<size_t>(a_unHook), static_cast<size_t>(a_unFacility));
        }
    }
    if (pFree == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, HOOK_TABLE_FULL,
                  "unEmpty == HRLN_HOOK_MAX_HOOKS was TRUE:\n"
                  "    No free slots in HRLN_HOOK_g_aHooks! Raise HRLN_HOOK_MAX_HOOKS!\n");
    }
    *pFree = HRLN_HOOK_REC{a_unFacility, a_unHook, a_strName, a_strDescription, nullptr};

    // Waiting subscriptions connect in record order; a refusal undoes the registration.
    for (HRLN_HOOK_CALL_REC& call : HRLN_HOOK_g_aCalls) {
        // InChain matters because a callback in this loop can add a subscription to the same hook.
        // AddCall connects that one at once, and if it landed in a later record the loop meets it
        // again; a second append would turn the chain into a loop.
        if (!CallInUse(call) || FindHookOf(call) != pFree || InChain(*pFree, &call)) {
            continue;
        }
        HRESULT32 result = HOOK_OK;
        // The hook was just found, so the return value adds nothing; the subscriber's own answer
        // decides.
        Connect(&call, &result);
        if (HRLN_IS_ERROR(result)) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_HOOK, " Failed: Connecting call failed\n");
            // Detaches the subscribers connected so far without calling them. Their records stay
            // in use and wait for the next registration. The next pointer is saved before it is
            // cleared.
            for (HRLN_HOOK_CALL_REC* p = pFree->pFirstCall; p != nullptr;) {
                HRLN_HOOK_CALL_REC* pNext = p->pNext;
                p->pNext = nullptr;
                p = pNext;
            }
            *pFree = HRLN_HOOK_REC{};
            return result;
        }
    }
    *a_ppHook = pFree;
    return HOOK_OK;
}

HRESULT32 HRLN_HOOK_Unregister(HRLN_HOOK_HANDLE* a_ppHook)
{
    HRLN_GUARD_PTR(MODULE_HOOK, a_ppHook);
    HRLN_HOOK_REC* pHook = *a_ppHook;
    *a_ppHook = nullptr;
    const HRESULT32 result = CheckHook(pHook);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The subscriptions stay and reconnect when the hook registers again.
    while (pHook->pFirstCall != nullptr) {
        // Removes the head, so the loop ends when the chain is empty. The hook record must still
        // be filled in at this point, because Disconnect looks it up by name or numbers.
        Disconnect(pHook->pFirstCall, HRLN_HOOK_REASON_UNREGISTERED);
    }
    *pHook = HRLN_HOOK_REC{};
    return HOOK_OK;
}

// Calls the connected subscribers in order until one answers ST_LAST_ENTRY. Other answers are
// dropped, and a valid hook yields HOOK_OK even without subscribers.
HRESULT32 HRLN_HOOK_Call(HRLN_HOOK_HANDLE a_pHook, void* a_pvData)
{
    HRESULT32 result = CheckHook(a_pHook);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The round is fixed before the first call, so a subscriber that unsubscribes
    // (itself or another) does not make later subscribers miss this raise.
    HRLN_HOOK_CALL_REC* apRound[HRLN_HOOK_MAX_CALLS];
    uint32_t unCount = 0;
    // With a chain of A, B and C, if A unsubscribes B, the round still holds three entries: B is
    // skipped below and C is called. Subscribers added during the round are not part of it.
    for (HRLN_HOOK_CALL_REC* p = a_pHook->pFirstCall; p != nullptr && unCount < HRLN_HOOK_MAX_CALLS; p = p->pNext) {
        apRound[unCount++] = p;
    }
    for (uint32_t unIndex = 0; unIndex < unCount; ++unIndex) {
        HRLN_HOOK_CALL_REC* pCall = apRound[unIndex];
        // The chain test also ends the round when a subscriber unregisters the hook, since that
        // empties the chain.
        if (pCall->unFacility == 0 || !InChain(*a_pHook, pCall)) {
            continue;  // removed by an earlier subscriber of this round
        }
        result = pCall->pfnCallback(pCall, HRLN_HOOK_REASON_RAISED, pCall->pvCookie, a_pvData);
        if (HRLN_HAS_STATUS(result, ST_LAST_ENTRY)) {
            break;
        }
    }
    return HOOK_OK;
}

// ---- health information ------------------------------------------------------------

HRESULT32 HRLN_HOOK_HealthInfoCB(HRLN_HOOK_CALL_HANDLE, uint32_t a_unReason, void*, void* a_pvData)
{
    // The callback also runs on connecting and disconnecting, when a_pvData is null, so the data
    // may be read only for a raise.
    if (a_unReason != HRLN_HOOK_REASON_RAISED) {
        return HEALTH_OK;
    }
    auto* pRequest = static_cast<HRLN_HEALTH_INFO_REQUEST*>(a_pvData);
    HRLN_GUARD_PTR_RET(MODULE_H2, pRequest, HRLN_RESULT(ST_NULL_PARAM, MODULE_H2));
    HRLN_GUARD_PTR_RET(MODULE_H2, pRequest->pJson, HRLN_RESULT(ST_NULL_PARAM, MODULE_H2));
    pRequest->NameSection(pRequest, "Hook", nullptr);
    const HRLN_JSON_IF* json = pRequest->pJson;
    HRLN_JSON_WRITER* hWriter = nullptr;
    const HRESULT32 result = json->Writer_Create(&hWriter, nullptr, nullptr, 0);
    if (HRLN_IS_ERROR(result)) {
        return HRLN_RETAG(result, MODULE_H2);
    }
    // Builds one object holding "availableHooks", with an object per registered hook under its
    // name: {"availableHooks":{name:{"facility":..,"hook ID":..,"hook description":..}}}. Each
    // begun node needs its matching end, innermost first.
    json->Writer_BeginNode(hWriter, nullptr, HRLN_JSON_E_Type_Object);
    json->Writer_BeginNode(hWriter, "availableHooks", HRLN_JSON_E_Type_Object);
    for (const HRLN_HOOK_REC& hook : HRLN_HOOK_g_aHooks) {
        if (hook.unFacility == 0) {
            continue;
        }
        json->Writer_BeginNode(hWriter, hook.strName, HRLN_JSON_E_Type_Object);
        json->Writer_WriteSizeNode(hWriter, "facility", hook.unFacility);
        json->Writer_WriteSizeNode(hWriter, "hook ID", hook.unHook);
        json->Writer_WriteStringNode(hWriter, "hook description", hook.strDescription);
        json->Writer_EndNode(hWriter, HRLN_JSON_E_Type_Object);
    }
    json->Writer_EndNode(hWriter, HRLN_JSON_E_Type_Object);
    json->Writer_EndNode(hWriter, HRLN_JSON_E_Type_Object);
    // Passes the finished writer to the request; it is not used here afterwards.
    pRequest->AddWriter(pRequest, "configuration", hWriter);
    return HRLN_RETAG(result, MODULE_H2);
}

HRESULT32 HRLN_HOOK_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    // Set before the step is evaluated, so new subscriptions are refused even if this call does
    // not release anything yet.
    HRLN_HOOK_g_bShuttingDown = true;
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_HOOK_g_bCleanedUp, a_unLoadCount, a_unForce, MODULE_HOOK);
    if (!step.bReleaseNow) {
        return step.hrAnswer;
    }
    for (HRLN_HOOK_CALL_REC& call : HRLN_HOOK_g_aCalls) {
        if (CallInUse(call)) {
            // Disconnect comes first so that the subscriber is told about the shutdown while its
            // record and cookie are still valid. Waiting subscriptions are freed without a
            // callback.
            Disconnect(&call, HRLN_HOOK_REASON_SHUTDOWN);
            FreeCall(&call);
        }
    }
    HRLN_HOOK_g_unCallCount = 0;
    return step.hrAnswer;
}

// The entries are positional and must follow the member order of HRLN_HOOK_IF.
const HRLN_HOOK_IF HRLN_HOOK_g_Table = {
    sizeof(HRLN_HOOK_IF),       nullptr,
    HRLN_HOOK_Subscribe,        HRLN_HOOK_SubscribeByName,
    HRLN_HOOK_Unsubscribe,      HRLN_HOOK_GetCookie,
    HRLN_HOOK_SetCookie,        HRLN_HOOK_Register,
    HRLN_HOOK_Unregister,       HRLN_HOOK_Call,
};

}  // namespace

// Resets both tables and the flags before the service is announced, so a restart begins empty.
// Subscriptions from an earlier run are dropped without a callback.
HRESULT32 HRLN_HOOK_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void*)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    HRLN_HOOK_g_pMCB = a_pMCB;
    for (HRLN_HOOK_REC& hook : HRLN_HOOK_g_aHooks) {
        hook = HRLN_HOOK_REC{};
    }
    for (HRLN_HOOK_CALL_REC& call : HRLN_HOOK_g_aCalls) {
        call = HRLN_HOOK_CALL_REC{};
    }
    HRLN_HOOK_g_unCallCount = 0;
    HRLN_HOOK_g_bShuttingDown = false;
    HRLN_HOOK_g_bCleanedUp = false;

    const HRESULT32 result = HRLN_FINISH_START(HOOK_OK, a_pMCB, a_strServiceName, &HRLN_HOOK_g_Table, HRLN_HOOK_Cleanup,
                                               a_hModule, HRLN_LVL_INFO, " Failed: Registerservice failed.");
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HRLN_HOOK_CALL_HANDLE pHealth = nullptr;
    // This module subscribes to a hook by name like its other users and waits until
    // "GetHealthInfo" is registered. The handle is not kept; HRLN_HOOK_Cleanup frees the record
    // with the rest. The outcome does not affect the start.
    HRLN_HOOK_SubscribeByName("GetHealthInfo", HRLN_HOOK_HealthInfoCB, nullptr, &pHealth);
    return HOOK_OK;
}
