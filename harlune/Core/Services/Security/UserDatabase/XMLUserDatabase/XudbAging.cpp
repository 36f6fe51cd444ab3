// Password ageing: when a password was changed, and whether it has expired,
// is due for a warning or is old enough to be changed again.
#include <cstdio>

#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"

namespace {

struct XUDB_AGE_FIELD {
    const char* strName;
    int32_t HRLN_XUDB_AGING::*pUser;
    uint32_t HRLN_XUDB_SETTINGS::*pGlobal;
};
constexpr XUDB_AGE_FIELD XUDB_AGE_FIELDS[] = {
    {"PW_MAX_AGE", &HRLN_XUDB_AGING::nMaxAge, &HRLN_XUDB_SETTINGS::unMaxAge},
    {"PW_MIN_AGE", &HRLN_XUDB_AGING::nMinAge, &HRLN_XUDB_SETTINGS::unMinAge},
    {"PW_PREWARNING", &HRLN_XUDB_AGING::nPrewarning, &HRLN_XUDB_SETTINGS::unPrewarning},
};

// Seconds since the password was last changed (a never changed one is very old).
int32_t XUDB_PasswordAge(const HRLN_XUDB_USER& a_user)
{
    HRLN_TIME tNow{};
    XUDB_Timer().GetSystemTime(&tNow);
    int32_t nSeconds = 0;
    XUDB_Timer().DiffUnpacked(&tNow, &a_user.tAging.tLastChange, &nSeconds);
    return nSeconds;
}

HRESULT32 XUDB_ParseInto(HRLN_STRARG a_mstrValue, int32_t* a_pnOut, const char* a_strFailure, const char* a_strLog)
{
    if (a_mstrValue.IsMissing()) {
        *a_pnOut = 0;
        return XUDB_OK;
    }
    int32_t nValue = 0;
    const HRESULT32 result = HRLN_XUDB_GetTimeValue(a_mstrValue, &nValue);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_XUDB_UpdateAgingConfig", result, "%s", a_strFailure);
    }
    *a_pnOut = nValue;
    HRLN_LOG(HRLN_LVL_FILE, MODULE_USERDB, a_strLog, static_cast<long>(nValue));
    return XUDB_OK;
}

}  // namespace

HRESULT32 HRLN_XUDB_GetTimeValue(HRLN_STRARG a_mstrText, int32_t* a_pnSeconds)
{
    int32_t nValue = 0;
    HRESULT32 result = XUDB_Str().ToLong(a_mstrText, &nValue, nullptr);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, HRLN_RETAG(result, MODULE_USERDB), " Failed: Parsing password time value from string failed\n");
    }
    if (nValue > 0) {
        uint32_t unSeconds = 0;
        result = XUDB_Timer().ToSeconds(a_mstrText, "s", &unSeconds);
        if (HRLN_IS_ERROR(result) || unSeconds > INT32_MAX) {
            HRLN_FAIL(HRLN_LVL_FILE, XUDB_NULL_PARAM, " Failed: Parsing password time value from string failed\n");
        }
        nValue = static_cast<int32_t>(unSeconds);
    }
    *a_pnSeconds = nValue;
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_LoadAgingConfig(HRLN_XUDB_USER* a_pUser)
{
    a_pUser->tAging = HRLN_XUDB_AGING{};
    MSTR* pmstrValue = HRLN_XUDB_ReadUserAttribute(a_pUser, "PW_CHANGED");
    if (pmstrValue != nullptr) {
        XUDB_Timer().FromString(pmstrValue, &a_pUser->tAging.tLastChange);
        XUDB_Str().Free(&pmstrValue);
    }
    for (const XUDB_AGE_FIELD& field : XUDB_AGE_FIELDS) {
        pmstrValue = HRLN_XUDB_ReadUserAttribute(a_pUser, field.strName);
        if (pmstrValue != nullptr) {
            HRLN_XUDB_GetTimeValue(pmstrValue, &(a_pUser->tAging.*field.pUser));
            XUDB_Str().Free(&pmstrValue);
        }
    }
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_UpdateAgingConfig(HRLN_XUDB_USER* a_pUser, HRLN_STRARG a_mstrAttribute, HRLN_STRARG a_mstrValue)
{
    XUDB_GUARD_PTR(a_pUser);
    HRLN_XUDB_AGING& aging = a_pUser->tAging;
    if (XUDB_Equals("PW_CHANGED", a_mstrAttribute)) {
        if (MSTR_Len(a_mstrValue) == 0) {
            aging.tLastChange = HRLN_TIME{};
            return XUDB_OK;
        }
        HRLN_TIME tChange{};
        const HRESULT32 result = XUDB_Timer().FromString(a_mstrValue, &tChange);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_FILE, HRLN_RETAG(result, MODULE_USERDB), " Failed: Parsing last change time from string failed\n");
        }
        aging.tLastChange = tChange;
        return XUDB_OK;
    }
    if (XUDB_Equals("PW_MAX_AGE", a_mstrAttribute)) {
        return XUDB_ParseInto(a_mstrValue, &aging.nMaxAge, " Failed: Parsing password max age from string failed\n",
                              "a_pUser->aging.loMaxPasswordAge: %ld\n");
    }
    if (XUDB_Equals("PW_MIN_AGE", a_mstrAttribute)) {
        return XUDB_ParseInto(a_mstrValue, &aging.nMinAge, " Failed: Parsing password min age from string failed\n",
                              "a_pUser->aging.loMinPasswordAge: %ld\n");
    }
    if (XUDB_Equals("PW_PREWARNING", a_mstrAttribute)) {
        HRLN_LOG(HRLN_LVL_FILE, MODULE_USERDB, "HRLN_XUDB_UpdateAgingConfig: %s %.*s\n", "PW_PREWARNING",
                 static_cast<int>(MSTR_Len(a_mstrValue)), MSTR_Raw(a_mstrValue) != nullptr ? MSTR_Raw(a_mstrValue) : "");
        if (a_mstrValue.IsMissing()) {
            HRLN_LOG(HRLN_LVL_FILE, MODULE_USERDB, "a_pUser->aging.loPrewarning RESET: 0\n");
        }
        return XUDB_ParseInto(a_mstrValue, &aging.nPrewarning, " Failed: Parsing password prewarning interval from string failed\n",
                              "a_pUser->aging.loPrewarning: %ld\n");
    }
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_SetPasswordChanged(HRLN_XUDB_USER* a_pUser)
{
    HRLN_TIME tNow{};
    XUDB_Timer().GetSystemTime(&tNow);
    a_pUser->tAging.tLastChange = tNow;
    char strTime[HRLN_TIME_MAX_TIME_STRING];
    uint32_t unSize = sizeof(strTime);
    HRESULT32 result = XUDB_Timer().ToStringBuffer(&tNow, strTime, &unSize);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_XUDB_StoreUserAttribute(a_pUser, "PW_CHANGED", strTime);
    }
    for (const XUDB_AGE_FIELD& field : XUDB_AGE_FIELDS) {
        const uint32_t unGlobal = HRLN_XUDB_g_Settings.*field.pGlobal;
        int32_t& nOwn = a_pUser->tAging.*field.pUser;
        if (unGlobal != 0 && nOwn == 0 && !HRLN_IS_ERROR(result)) {
            nOwn = static_cast<int32_t>(unGlobal);
            char strValue[16];
            std::snprintf(strValue, sizeof(strValue), "%lds", static_cast<long>(nOwn));
            result = HRLN_XUDB_StoreUserAttribute(a_pUser, field.strName, strValue);
        }
    }
    return HRLN_RETAG(result, MODULE_USERDB);
}

uint32_t HRLN_XUDB_PasswordOldEnough(HRLN_STRARG a_mstrUserName)
{
    HRLN_XUDB_USER* pUser = nullptr;
    if (HRLN_IS_ERROR(HRLN_XUDB_GetUserEntry(a_mstrUserName, &pUser))) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_USERDB, " Failed: Cannot find user name in user database.\n");
        return 1;
    }
    return pUser->tAging.nMinAge <= 0 || pUser->tAging.nMinAge <= XUDB_PasswordAge(*pUser) ? 1 : 0;
}

namespace {

// Whether the password has reached the age limit of the field (0 when the
// user has no such limit).
HRESULT32 XUDB_AgeReached(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, int32_t HRLN_XUDB_AGING::*a_pLimit,
                          const char* a_strCaller, uint32_t* a_pbReached)
{
    *a_pbReached = 0;
    HRLN_XUDB_USER* pUser = nullptr;
    const HRESULT32 result = HRLN_XUDB_ReadableUser(a_hUserHandle, a_mstrUserName, a_strCaller, &pUser);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    const int32_t nLimit = pUser->tAging.*a_pLimit;
    *a_pbReached = nLimit > 0 && nLimit <= XUDB_PasswordAge(*pUser) ? 1 : 0;
    return XUDB_OK;
}

}  // namespace

HRESULT32 HRLN_XUDB_PasswordExpired(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, uint32_t* a_pbExpired)
{
    XUDB_GUARD_PTR(a_pbExpired);
    return XUDB_AgeReached(a_hUserHandle, a_mstrUserName, &HRLN_XUDB_AGING::nMaxAge, __func__, a_pbExpired);
}

HRESULT32 HRLN_XUDB_PasswordPrewarning(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, uint32_t* a_pbPrewarning)
{
    XUDB_GUARD_PTR(a_pbPrewarning);
    return XUDB_AgeReached(a_hUserHandle, a_mstrUserName, &HRLN_XUDB_AGING::nPrewarning, __func__, a_pbPrewarning);
}

HRESULT32 HRLN_XUDB_GetPasswordExpiry(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, HRLN_TIME* a_pExpiry)
{
    XUDB_GUARD_PTR(a_pExpiry);
    *a_pExpiry = HRLN_TIME{};
    HRLN_XUDB_USER* pUser = nullptr;
    const HRESULT32 result = HRLN_XUDB_ReadableUser(a_hUserHandle, a_mstrUserName, __func__, &pUser);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    if (pUser->tAging.nMaxAge < 1) {
        return XUDB_NOT_FOUND;
    }
    HRLN_TIME tExpiry = pUser->tAging.tLastChange;
    XUDB_Timer().AddSeconds(&tExpiry, pUser->tAging.nMaxAge);
    *a_pExpiry = tExpiry;
    return XUDB_OK;
}
