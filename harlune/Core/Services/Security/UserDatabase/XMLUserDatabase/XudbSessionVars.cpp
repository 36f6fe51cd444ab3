// Session variables: named texts of one session, or of the record every
// request without a login shares.
#include <mutex>

#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"

namespace {

// Keys and values of a variable list are counted strings the list owns.
HRESULT32 HRLN_XUDB_FreeSessionVar(uintptr_t a_unKey, void* a_pvElement)
{
    MSTR* pmstrKey = reinterpret_cast<MSTR*>(a_unKey);
    MSTR* pmstrValue = static_cast<MSTR*>(a_pvElement);
    XUDB_Str().Free(&pmstrKey);
    XUDB_Str().Free(&pmstrValue);
    return XUDB_OK;
}

HRESULT32 XUDB_NewVarList(HRLN_LIST_HANDLE* a_phList)
{
    return HRLN_RETAG(XUDB_List().NewList(HRLN_LIST_COMPARE_STRING, HRLN_XUDB_FreeSessionVar, nullptr, a_phList), MODULE_USERDB);
}

// Copies key and value and appends them to the list.
HRESULT32 XUDB_AddVar(HRLN_LIST_HANDLE a_hList, HRLN_STRARG a_mstrKey, HRLN_STRARG a_mstrValue)
{
    MSTR* pmstrKey = nullptr;
    MSTR* pmstrValue = nullptr;
    HRESULT32 result = XUDB_Str().CreateFromBuffer(MSTR_Raw(a_mstrKey) != nullptr ? MSTR_Raw(a_mstrKey) : "", MSTR_Len(a_mstrKey), &pmstrKey);
    if (!HRLN_IS_ERROR(result)) {
        result = XUDB_Str().CreateFromBuffer(MSTR_Raw(a_mstrValue) != nullptr ? MSTR_Raw(a_mstrValue) : "", MSTR_Len(a_mstrValue),
                                             &pmstrValue);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = XUDB_List().AddTail(a_hList, reinterpret_cast<uintptr_t>(pmstrKey), pmstrValue);
    }
    if (HRLN_IS_ERROR(result)) {
        XUDB_Str().Free(&pmstrKey);
        XUDB_Str().Free(&pmstrValue);
    }
    return HRLN_RETAG(result, MODULE_USERDB);
}

HRLN_XUDB_PFN_RIGHTS HRLN_XUDB_g_pfnRights = nullptr;

}  // namespace

void HRLN_XUDB_SetRightsResolver(HRLN_XUDB_PFN_RIGHTS a_pfnResolve)
{
    const std::lock_guard lock(HRLN_XUDB_Mutex());
    HRLN_XUDB_g_pfnRights = a_pfnResolve;
}

void HRLN_XUDB_RightsChanged()
{
    const std::lock_guard lock(HRLN_XUDB_Mutex());
    ++HRLN_XUDB_g_unRightsStamp;
}

HRESULT32 HRLN_XUDB_GetUserHandle(HRLN_USER_HANDLE a_hUserHandle, HRLN_XUDB_SESSION** a_ppSession)
{
    *a_ppSession = nullptr;
    if (a_hUserHandle == 0) {
        *a_ppSession = &HRLN_XUDB_g_NullSession;
        return XUDB_OK;
    }
    uint32_t unRecord = 0;
    const HRESULT32 result = HRLN_XUDB_UserHandleToUserIndex(a_hUserHandle, false, &unRecord, nullptr);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Fetching user index failed\n");
    }
    *a_ppSession = &HRLN_XUDB_g_aSessions[unRecord];
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_GetSessionAttribute(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_pmstrKey, const MSTR** a_ppmstrValue)
{
    XUDB_GUARD_PTR(a_ppmstrValue);
    *a_ppmstrValue = nullptr;
    XUDB_GUARD_PTR(a_pmstrKey);
    HRLN_XUDB_SESSION* pSession = nullptr;
    if (HRLN_IS_ERROR(HRLN_XUDB_GetUserHandle(a_hUserHandle, &pSession))) {
        return XUDB_NOT_FOUND;
    }
    // The variables were made from the tables as they were then (the
    // privileges at login): after any change they are made again before a
    // check reads them. The stamp moves first: the resolver reads and
    // writes variables of this session itself.
    if (pSession->unRightsStamp != HRLN_XUDB_g_unRightsStamp) {
        pSession->unRightsStamp = HRLN_XUDB_g_unRightsStamp;
        if (HRLN_XUDB_g_pfnRights != nullptr && pSession->hSessionVars != nullptr) {
            HRLN_XUDB_g_pfnRights(a_hUserHandle);
        }
    }
    if (pSession->hSessionVars == nullptr) {
        return XUDB_NOT_FOUND;
    }
    const MSTR mstrKey = XUDB_View(a_pmstrKey);
    void* pvValue = nullptr;
    HRLN_LIST_CURSOR cursor = nullptr;
    const HRESULT32 result =
        XUDB_List().SearchElementStateless(pSession->hSessionVars, reinterpret_cast<uintptr_t>(&mstrKey), &cursor, &pvValue);
    *a_ppmstrValue = static_cast<const MSTR*>(pvValue);
    return HRLN_RETAG(result, MODULE_USERDB);
}

HRESULT32 HRLN_XUDB_SetSessionAttribute(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_pmstrKey, HRLN_STRARG a_pmstrValue)
{
    HRLN_XUDB_SESSION* pSession = nullptr;
    if (a_pmstrValue.IsMissing()) {
        // Removing a variable succeeds whether it was there or not.
        if (!a_pmstrKey.IsMissing() && !HRLN_IS_ERROR(HRLN_XUDB_GetUserHandle(a_hUserHandle, &pSession)) &&
            pSession->hSessionVars != nullptr) {
            const MSTR mstrKey = XUDB_View(a_pmstrKey);
            XUDB_List().RemoveElement(pSession->hSessionVars, reinterpret_cast<uintptr_t>(&mstrKey), 1, 1);
        }
        return XUDB_OK;
    }
    XUDB_GUARD_PTR(a_pmstrKey);
    HRESULT32 result = HRLN_XUDB_GetUserHandle(a_hUserHandle, &pSession);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    if (pSession->hSessionVars == nullptr) {
        result = XUDB_NewVarList(&pSession->hSessionVars);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Creating session var list failed\n");
        }
    } else {
        const MSTR mstrKey = XUDB_View(a_pmstrKey);
        XUDB_List().RemoveElement(pSession->hSessionVars, reinterpret_cast<uintptr_t>(&mstrKey), 1, 1);
    }
    result = XUDB_AddVar(pSession->hSessionVars, a_pmstrKey, a_pmstrValue);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Adding session variable failed\n");
    }
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_GlobalSetSessionVar(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, HRLN_STRARG a_pmstrKey,
                                        HRLN_STRARG a_pmstrValue)
{
    HRESULT32 result = HRLN_XUDB_CheckAccess(a_hUserHandle, nullptr, a_mstrUserName, nullptr, HRLN_XUDB_ACCESS_MODIFY);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Insufficient user rights.\n");
    }
    uint32_t unUserIndex = 0;
    result = HRLN_XUDB_GetUserIndex(a_mstrUserName, &unUserIndex);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Resolving user index failed\n");
    }
    for (uint32_t r = 0; r < HRLN_XUDB_MAX_SESSIONS; ++r) {
        if (HRLN_XUDB_g_aSessions[r].unRefCount > 0 && HRLN_XUDB_g_aSessions[r].unUserIndex == unUserIndex) {
            HRLN_XUDB_SetSessionAttribute(XUDB_HandleOf(r), a_pmstrKey, a_pmstrValue);
        }
    }
    return result;
}

HRESULT32 HRLN_XUDB_CopySessionVars(HRLN_LIST_HANDLE a_hSource, HRLN_LIST_HANDLE* a_phCopy)
{
    *a_phCopy = nullptr;
    HRESULT32 result = XUDB_NewVarList(a_phCopy);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Creating session var list failed\n");
    }
    HRLN_LIST_CURSOR cursor = nullptr;
    uintptr_t unKey = 0;
    void* pvValue = nullptr;
    for (HRESULT32 r = XUDB_List().GetFirstElementStateless(a_hSource, &unKey, &pvValue, &cursor); !HRLN_IS_ERROR(r) && cursor != nullptr;
         r = XUDB_List().GetNextElementStateless(a_hSource, &unKey, &pvValue, &cursor)) {
        result = XUDB_AddVar(*a_phCopy, reinterpret_cast<const MSTR*>(unKey), static_cast<const MSTR*>(pvValue));
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Copying session variable failed\n");
        }
    }
    return XUDB_OK;
}
