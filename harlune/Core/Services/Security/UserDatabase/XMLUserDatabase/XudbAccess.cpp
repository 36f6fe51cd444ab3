// Access rules (who may read, change, delete or regroup a user, and manage
// groups), security events with the direct callback and the hook "SecEvent",
// and the service's other hooks.
#include <cstring>

#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"

namespace {

struct XUDB_HOOK_NAME {
    const char* strName;
    const char* strDescription;
};
// In the order of their ids 1 to 9.
constexpr XUDB_HOOK_NAME XUDB_HOOKS[9] = {
    {"SecEvent", "Any of the Security Events was triggered"},
    {"CreateUserEvent", "A new user shall be created in the system"},
    {"ChangePasswordEvent", "The password of a user shall be changed"},
    {"ChangeUserAttributeEvent", "An attribute of a certain user shall be changed"},
    {"DeleteUserEvent", "A user shall be deleted"},
    {"AddGroupEvent", "A user shall receive a new group"},
    {"DeleteGroupEvent", "A group membership shall be removed from the given user"},
    {"BeginLoginEvent", "Indicate the start of a new login process"},
    {"ValidatePasswordChangeEvent", "Indicate the result of password check when users change their own password"},
};

// Whether any user other than the system and the root user has the group.
bool XUDB_GroupUsedByOthers(HRLN_STRARG a_mstrGroup)
{
    for (uint32_t i = 0; i < HRLN_XUDB_REAL_MAX_USER_ENTRIES; ++i) {
        if (i != XUDB_SYSTEM && i != XUDB_ROOT && HRLN_XUDB_g_aUsers[i].strName[0] != '\0' &&
            HRLN_XUDB_UserHasRealm(&HRLN_XUDB_g_aUsers[i], a_mstrGroup)) {
            return true;
        }
    }
    return false;
}

// Kind 7: the administrator manages groups that are new, or that only he or
// the built-in users hold, or that he belongs to.
HRESULT32 XUDB_GroupAccess(HRLN_USER_HANDLE a_hUserHandle, const HRLN_XUDB_USER& a_caller, HRLN_STRARG a_mstrGroup)
{
    const HRESULT32 result = HRLN_XUDB_IsAdministrator(a_hUserHandle);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    if (MSTR_Len(a_mstrGroup) == 0 || HRLN_IS_ERROR(HRLN_XUDB_FindGroup(a_mstrGroup, nullptr, nullptr)) ||
        !XUDB_GroupUsedByOthers(a_mstrGroup)) {
        return XUDB_OK;
    }
    return HRLNP_XUDB_HasGroup(a_caller.strName, a_mstrGroup, HRLN_XUDB_g_pXB) != 0 ? XUDB_OK : XUDB_FORBIDDEN;
}

// Kind 3: changing a password. One's own needs the old password and the
// minimum age; another's the modify right.
HRESULT32 XUDB_PasswordAccess(HRLN_USER_HANDLE a_hUserHandle, ECB* a_pECB, const HRLN_XUDB_USER& a_caller, HRLN_STRARG a_mstrUserName,
                              HRLN_STRARG a_mstrOldPassword, bool a_bSelf)
{
    HRESULT32 result = HRLN_XUDB_CheckAccess(a_hUserHandle, a_pECB, a_mstrUserName, nullptr, HRLN_XUDB_ACCESS_MODIFY);
    if (HRLN_IS_ERROR(result) || !a_bSelf) {
        return result;
    }
    if (MSTR_Len(a_mstrOldPassword) == 0) {
        return XUDB_FORBIDDEN;
    }
    // The old password is verified like a login of the same client, so that
    // guessing it here counts for brute-force protection too.
    const HRLN_XUDB_CLIENT client = HRLN_XUDB_ClientOfRequest(a_pECB);
    result = HRLN_XUDB_internal_Login(a_caller.strName, a_mstrOldPassword, HRLN_XUDB_LOGIN_VERIFY_ONLY, client.pECB, nullptr,
                                      client.pECB == nullptr ? client.pvClientId : nullptr,
                                      client.pECB == nullptr ? client.unClientIdLength : 0, nullptr);
    result = HRLN_IS_ERROR(result) ? XUDB_FORBIDDEN : XUDB_OK;
    if (HRLN_XUDB_g_ahHooks[HRLN_XUDB_HOOK_VALIDATE_PASSWORD_CHANGE - 1] != nullptr) {
        HRLN_XUDB_VALIDATE_PASSWORD_CHANGE_EVENT record = {MSTR_View(a_caller.strName), XUDB_View(a_mstrOldPassword), a_pECB, result};
        result = HRLN_XUDB_RaiseHook(HRLN_XUDB_HOOK_VALIDATE_PASSWORD_CHANGE, &record, &record.hrResult);
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    return HRLN_XUDB_PasswordOldEnough(a_caller.strName) != 0 ? XUDB_OK : XUDB_FORBIDDEN;
}

}  // namespace

HRESULT32 HRLN_XUDB_CompareRealms(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName)
{
    if (HRLN_IS_ERROR(HRLN_XUDB_IsAdministrator(a_hUserHandle))) {
        HRLN_FAIL(HRLN_LVL_INFO, XUDB_FORBIDDEN, "Insufficient user rights.\n");
    }
    HRLN_XUDB_USER* pTarget = nullptr;
    if (MSTR_Len(a_mstrUserName) == 0 || HRLN_IS_ERROR(HRLN_XUDB_GetUserEntry(a_mstrUserName, &pTarget))) {
        return XUDB_OK;
    }
    HRLN_XUDB_USER* pCaller = nullptr;
    if (HRLN_IS_ERROR(HRLN_XUDB_GetUserEntryOfHandle(a_hUserHandle, nullptr, &pCaller)) || pCaller == nullptr) {
        return XUDB_FORBIDDEN;
    }
    // The administrator must belong to every group of the target.
    for (uint32_t s = 0; s < HRLN_XUDB_MAX_REALMS && pTarget->apRealms[s] != nullptr; ++s) {
        if (HRLNP_XUDB_HasGroup(pCaller->strName, pTarget->apRealms[s]->strName, HRLN_XUDB_g_pXB) == 0) {
            return XUDB_FORBIDDEN;
        }
    }
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_CheckAccess(HRLN_USER_HANDLE a_hUserHandle, ECB* a_pECB, HRLN_STRARG a_mstrUserName,
                                HRLN_STRARG a_mstrGroupOrPassword, int32_t a_nAccessType)
{
    XUDB_GUARD_RUNNING();
    if (HRLN_XUDB_IsSystemUser(a_hUserHandle) != 0) {
        return XUDB_OK;
    }
    if (a_nAccessType < HRLN_XUDB_ACCESS_READ || a_nAccessType > HRLN_XUDB_ACCESS_ADMIN2) {
        HRLN_FAIL(HRLN_LVL_ERROR, XUDB_NULL_PARAM, "Invalid access type: %d\n", static_cast<int>(a_nAccessType));
    }
    HRLN_XUDB_USER* pCaller = &HRLN_XUDB_g_aUsers[XUDB_ANONYMOUS];
    if (a_hUserHandle != 0) {
        const HRESULT32 result = HRLN_XUDB_GetUserEntryOfHandle(a_hUserHandle, nullptr, &pCaller);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    // Nobody logged in changes nothing, not even the record "Anonymous" itself.
    const bool bAnonymous = HRLN_XUDB_IsAnonymousUserEntry(pCaller);
    if (bAnonymous && (a_nAccessType == HRLN_XUDB_ACCESS_MODIFY || a_nAccessType == HRLN_XUDB_ACCESS_PASSWORD ||
                       a_nAccessType == HRLN_XUDB_ACCESS_DELETE || a_nAccessType == HRLN_XUDB_ACCESS_MEMBERSHIP)) {
        return XUDB_FORBIDDEN;
    }
    const bool bTarget = MSTR_Len(a_mstrUserName) > 0;
    const bool bSelf = bTarget && XUDB_Equals(pCaller->strName, a_mstrUserName);
    const bool bRoot = bTarget && HRLN_XUDB_IsRootUserName(a_mstrUserName);
    switch (a_nAccessType) {
    case HRLN_XUDB_ACCESS_READ:
        return !bTarget || bSelf ? XUDB_OK : HRLN_XUDB_CompareRealms(a_hUserHandle, a_mstrUserName);
    case HRLN_XUDB_ACCESS_MODIFY:
        if (!bTarget || bSelf) {
            return XUDB_OK;
        }
        return bRoot ? XUDB_PROTECTED : HRLN_XUDB_CompareRealms(a_hUserHandle, a_mstrUserName);
    case HRLN_XUDB_ACCESS_PASSWORD:
        return XUDB_PasswordAccess(a_hUserHandle, a_pECB, *pCaller, bTarget ? a_mstrUserName : HRLN_STRARG(pCaller->strName),
                                   a_mstrGroupOrPassword, !bTarget || bSelf);
    case HRLN_XUDB_ACCESS_ADMIN:
    case HRLN_XUDB_ACCESS_ADMIN2:
        return HRLN_XUDB_IsAdministrator(a_hUserHandle);
    case HRLN_XUDB_ACCESS_DELETE: {
        if (!bTarget || bSelf) {
            return XUDB_FORBIDDEN;
        }
        uint32_t unIndex = 0;
        if (HRLN_IS_ERROR(HRLN_XUDB_GetUserIndex(a_mstrUserName, &unIndex))) {
            return HRLN_XUDB_IsAdministrator(a_hUserHandle);
        }
        return bRoot ? XUDB_PROTECTED : HRLN_XUDB_CompareRealms(a_hUserHandle, a_mstrUserName);
    }
    case HRLN_XUDB_ACCESS_MEMBERSHIP: {
        HRESULT32 result = HRLN_XUDB_CompareRealms(a_hUserHandle, bTarget ? a_mstrUserName : HRLN_STRARG());
        if (!HRLN_IS_ERROR(result) && HRLNP_XUDB_HasGroup(pCaller->strName, a_mstrGroupOrPassword, HRLN_XUDB_g_pXB) == 0) {
            result = XUDB_FORBIDDEN;
        }
        return !HRLN_IS_ERROR(result) && bTarget && !bSelf && bRoot ? XUDB_PROTECTED : result;
    }
    default:
        return XUDB_GroupAccess(a_hUserHandle, *pCaller, a_mstrGroupOrPassword);
    }
}

HRESULT32 HRLN_XUDB_ExistGroup(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrGroupName, uint32_t* a_pbExists)
{
    XUDB_GUARD_PTR(a_pbExists);
    XUDB_GUARD_PTR(a_mstrGroupName);
    *a_pbExists = 0;
    const HRESULT32 result = HRLN_XUDB_CheckAccess(a_hUserHandle, nullptr, nullptr, a_mstrGroupName, HRLN_XUDB_ACCESS_GROUP);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    *a_pbExists = HRLN_IS_ERROR(HRLN_XUDB_FindGroup(a_mstrGroupName, nullptr, nullptr)) ? 0 : 1;
    return XUDB_OK;
}

// ---- events and hooks ----------------------------------------------------------------------------------

HRESULT32 HRLN_XUDB_RaiseSecurityEvent(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, ECB* a_pECB,
                                       const HRLN_SOCKADDR* a_pssRemoteAddress, const void* a_pvClientId,
                                       uint32_t a_unClientIdLen, uint32_t a_unKind, uint32_t a_unCode)
{
    // The direct callback and the subscribers see the same record.
    HRLN_XUDB_SECURITY_EVENT record{};
    record.hUser = a_hUserHandle;
    record.pECB = a_pECB;
    record.unKind = a_unKind;
    record.unCode = a_unCode;
    const HRLN_SOCKADDR* pAddress =
        a_pssRemoteAddress != nullptr ? a_pssRemoteAddress : HRLN_XUDB_ClientOfRequest(a_pECB).pRemoteAddress;
    if (pAddress != nullptr) {
        record.tRemoteAddress = *pAddress;
    }
    record.pvClientId = a_pvClientId != nullptr ? a_pvClientId : &record.tRemoteAddress;
    record.unClientIdLength = a_pvClientId != nullptr ? a_unClientIdLen : sizeof(record.tRemoteAddress);
    record.mstrUserName = XUDB_View(a_mstrUserName);
    HRESULT32 result = XUDB_OK;
    if (HRLN_XUDB_g_pSecEventCB != nullptr) {
        result = HRLN_RETAG(HRLN_XUDB_g_pSecEventCB(HRLN_XUDB_g_pSecEventCookie, &record), MODULE_USERDB);
        record.hrResult = 0;
    }
    HRLN_HOOK_HANDLE hHook = HRLN_XUDB_g_ahHooks[HRLN_XUDB_HOOK_SEC_EVENT - 1];
    if (hHook == nullptr || HRLN_XUDB_g_pHook == nullptr) {
        return result;
    }
    HRLN_XUDB_g_pHook->Call(hHook, &record);
    return record.hrResult != 0 ? HRLN_RETAG(record.hrResult, MODULE_USERDB) : result;
}

HRESULT32 HRLN_XUDB_Event(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, uint32_t a_unKind, uint32_t a_unCode)
{
    return HRLN_XUDB_RaiseSecurityEvent(a_hUserHandle, a_mstrUserName, nullptr, nullptr, nullptr, 0, a_unKind, a_unCode);
}

HRESULT32 HRLN_XUDB_HookSecurityEvent(HRLN_XUDB_PFN_SECURITY_EVENT a_pSecEventCB, void* a_pvCookie)
{
    if (a_pSecEventCB != nullptr && a_pSecEventCB == HRLN_XUDB_g_pSecEventCB) {
        HRLN_XUDB_g_pSecEventCookie = a_pvCookie;
        return XUDB_IGNORED;
    }
    if (a_pSecEventCB != nullptr && HRLN_XUDB_g_pSecEventCB != nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, XUDB_BAD_STATE,
                  "( a_pSecEventCB != HRLN_NULL ) && ( HRLN_XUDB_g_pSecEventCB != HRLN_NULL ) was TRUE:\n"
                  "    Security hook already applied, remove it first.\n");
    }
    if (a_pSecEventCB == nullptr && HRLN_XUDB_g_pSecEventCB == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, XUDB_BAD_STATE,
                  "( a_pSecEventCB == HRLN_NULL ) && ( HRLN_XUDB_g_pSecEventCB == HRLN_NULL ) was TRUE:\n"
                  "    No security hook subscribed, which could be deleted.\n");
    }
    HRLN_XUDB_g_pSecEventCB = a_pSecEventCB;
    HRLN_XUDB_g_pSecEventCookie = a_pvCookie;
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_RaiseHook(uint32_t a_unHook, void* a_pRecord, HRESULT32* a_phrResult)
{
    HRLN_HOOK_HANDLE hHook = HRLN_XUDB_g_ahHooks[a_unHook - 1];
    if (hHook != nullptr && HRLN_XUDB_g_pHook != nullptr) {
        HRLN_XUDB_g_pHook->Call(hHook, a_pRecord);
    }
    return HRLN_IS_ERROR(*a_phrResult) ? HRLN_RETAG(*a_phrResult, MODULE_USERDB) : XUDB_OK;
}

HRESULT32 HRLN_XUDB_RegisterHooks()
{
    if (HRLN_XUDB_g_pHook == nullptr) {
        return XUDB_IGNORED;
    }
    for (uint32_t i = 0; i < 9; ++i) {
        const HRESULT32 result = HRLN_XUDB_g_pHook->Register(HRLN_XUDB_HOOK_FACILITY, i + 1, XUDB_HOOKS[i].strName,
                                                             XUDB_HOOKS[i].strDescription, &HRLN_XUDB_g_ahHooks[i]);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RETAG(result, MODULE_USERDB), " Failed: Registering hook %s failed\n", XUDB_HOOKS[i].strName);
        }
    }
    return XUDB_OK;
}

void HRLN_XUDB_UnregisterHooks()
{
    for (HRLN_HOOK_HANDLE& hHook : HRLN_XUDB_g_ahHooks) {
        if (hHook != nullptr && HRLN_XUDB_g_pHook != nullptr) {
            HRLN_XUDB_g_pHook->Unregister(&hHook);
        }
        hHook = nullptr;
    }
}
