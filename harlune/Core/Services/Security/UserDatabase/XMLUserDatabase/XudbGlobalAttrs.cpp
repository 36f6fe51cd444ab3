// Global attributes (the settings and any other name-value pair of the
// database), a user's effective attributes, and the must-change test.
#include <cstdio>

#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"

namespace {

HRESULT32 HRLN_XUDB_FreeEffectiveAttribute(uintptr_t /*a_unKey*/, void* a_pvElement)
{
    auto* pAttribute = static_cast<HRLN_XUDB_EFFECTIVE_ATTRIBUTE*>(a_pvElement);
    if (pAttribute != nullptr) {
        XUDB_Str().Free(&pAttribute->pmstrName);
        XUDB_Str().Free(&pAttribute->pmstrValue);
        XUDB_Mem().Free(pAttribute);
    }
    return XUDB_OK;
}

// Adds a name with its value, or replaces the value of a name already in the list.
HRESULT32 XUDB_PutAttribute(HRLN_LIST_HANDLE a_hList, MSTR** a_ppmstrName, MSTR** a_ppmstrValue, uint32_t a_unOrigin)
{
    void* pvElement = nullptr;
    HRLN_LIST_CURSOR cursor = nullptr;
    XUDB_List().SearchElementStateless(a_hList, reinterpret_cast<uintptr_t>(*a_ppmstrName), &cursor, &pvElement);
    auto* pAttribute = static_cast<HRLN_XUDB_EFFECTIVE_ATTRIBUTE*>(pvElement);
    if (pAttribute != nullptr) {
        XUDB_Str().Free(&pAttribute->pmstrValue);
        pAttribute->pmstrValue = *a_ppmstrValue;
        pAttribute->unOrigin = a_unOrigin;
        *a_ppmstrValue = nullptr;
        XUDB_Str().Free(a_ppmstrName);
        return XUDB_OK;
    }
    pAttribute = static_cast<HRLN_XUDB_EFFECTIVE_ATTRIBUTE*>(XUDB_Mem().NewZeroed(sizeof(HRLN_XUDB_EFFECTIVE_ATTRIBUTE)));
    if (pAttribute == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_USERDB, "pAttribute");
    }
    *pAttribute = {*a_ppmstrName, *a_ppmstrValue, a_unOrigin};
    const HRESULT32 result = XUDB_List().AddTail(a_hList, reinterpret_cast<uintptr_t>(pAttribute->pmstrName), pAttribute);
    if (HRLN_IS_ERROR(result)) {
        XUDB_Mem().Free(pAttribute);
        return HRLN_RETAG(result, MODULE_USERDB);
    }
    *a_ppmstrName = nullptr;
    *a_ppmstrValue = nullptr;
    return XUDB_OK;
}

HRESULT32 XUDB_FillEffective(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, HRLN_LIST_HANDLE a_hList)
{
    const bool bUser = !a_mstrUserName.IsMissing();
    void* pCursor = nullptr;
    HRESULT32 result = XUDB_OK;
    for (;;) {
        MSTR* pmstrName = nullptr;
        MSTR* pmstrValue = nullptr;
        result = HRLN_XUDB_GetNextGlobalAttribute(a_hUserHandle, &pmstrName, &pmstrValue, &pCursor);
        if (HRLN_IS_ERROR(result)) {
            break;
        }
        const HRLN_XUDB_SETTING_ROW* pRow = HRLN_XUDB_FindSetting(pmstrName);
        if (pRow != nullptr && (!bUser || pRow->bPerUser != 0)) {
            result = XUDB_PutAttribute(a_hList, &pmstrName, &pmstrValue, HRLN_XUDB_ORIGIN_GLOBAL);
        }
        XUDB_Str().Free(&pmstrName);
        XUDB_Str().Free(&pmstrValue);
        if (HRLN_IS_ERROR(result)) {
            XUDB_Mem().Delete(&pCursor);
            return result;
        }
    }
    // The end of the enumeration is no failure; a refused one is.
    if (!HRLN_HAS_STATUS(result, ST_NOT_FOUND)) {
        return result;
    }
    HRLN_XB_ATTR_CURSOR hCursor = nullptr;
    for (result = XUDB_OK; bUser;) {
        MSTR* pmstrName = nullptr;
        MSTR* pmstrValue = nullptr;
        result = HRLN_XUDB_GetNextUserAttribute(a_hUserHandle, a_mstrUserName, &pmstrName, &pmstrValue, &hCursor);
        if (HRLN_IS_ERROR(result)) {
            break;
        }
        result = XUDB_PutAttribute(a_hList, &pmstrName, &pmstrValue, HRLN_XUDB_ORIGIN_USER);
        XUDB_Str().Free(&pmstrName);
        XUDB_Str().Free(&pmstrValue);
        if (HRLN_IS_ERROR(result)) {
            XUDB_XB().FindCloseAttribute(&hCursor);
            return result;
        }
    }
    return !bUser || HRLN_HAS_STATUS(result, ST_NOT_FOUND) ? XUDB_OK : result;
}

// Writes a setting's text to the root and takes it as the current value.
HRESULT32 XUDB_SetSettingValue(HRLN_USER_HANDLE a_hUserHandle, const HRLN_XUDB_SETTING_ROW& a_row, HRLN_STRARG a_mstrValue,
                               const char* a_strWriteFailure)
{
    const HRESULT32 result = HRLN_XUDB_internal_SetGlobalAttribute(a_hUserHandle, a_row.strKey, a_mstrValue);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_XUDB_SetGlobalAttribute", result, "%s", a_strWriteFailure);
    }
    return XUDB_OK;
}

}  // namespace

HRESULT32 HRLN_XUDB_GetGlobalAttribute(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrName, MSTR** a_ppmstrValue, uint32_t* a_pbFound)
{
    XUDB_GUARD_PTR(a_ppmstrValue);
    XUDB_GUARD_PTR(a_pbFound);
    *a_ppmstrValue = nullptr;
    *a_pbFound = 0;
    XUDB_GUARD_PTR(a_mstrName);
    XUDB_GUARD_RUNNING();
    HRESULT32 result = HRLN_XUDB_CheckAccess(a_hUserHandle, nullptr, nullptr, nullptr, HRLN_XUDB_ACCESS_ADMIN);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    const HRLN_XUDB_SETTING_ROW* pRow = HRLN_XUDB_FindSetting(a_mstrName);
    if (pRow == nullptr) {
        result = HRLN_RETAG(XUDB_XB().GetGlobalAttribute(HRLN_XUDB_g_hDB, a_mstrName, a_ppmstrValue), MODULE_USERDB);
        *a_pbFound = HRLN_IS_ERROR(result) ? 0 : 1;
        return HRLN_IS_ERROR(result) ? XUDB_NOT_FOUND : XUDB_OK;
    }
    if (pRow->unType == XUDB_SETTING_TEXT) {
        const MSTR* pmstrText = HRLN_XUDB_g_Settings.*pRow->pText;
        result = HRLN_RETAG(XUDB_Str().Copy(pmstrText != nullptr ? HRLN_STRARG(pmstrText) : HRLN_STRARG(""), a_ppmstrValue), MODULE_USERDB);
    } else {
        char strNumber[16];
        std::snprintf(strNumber, sizeof(strNumber), "%zu", static_cast<size_t>(HRLN_XUDB_g_Settings.*pRow->pNumber));
        result = HRLN_RETAG(XUDB_Str().Copy(strNumber, a_ppmstrValue), MODULE_USERDB);
    }
    *a_pbFound = HRLN_IS_ERROR(result) ? 0 : 1;
    return result;
}

HRESULT32 HRLN_XUDB_SetGlobalAttribute(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrName, HRLN_STRARG a_mstrValue)
{
    XUDB_GUARD_PTR(a_mstrName);
    XUDB_GUARD_RUNNING();
    HRESULT32 result = HRLN_XUDB_IsAdministrator(a_hUserHandle);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Only Admins might change default attributes\n");
    }
    const HRLN_XUDB_SETTING_ROW* pRow = HRLN_XUDB_FindSetting(a_mstrName);
    if (pRow == nullptr) {
        result = HRLN_XUDB_internal_SetGlobalAttribute(a_hUserHandle, a_mstrName, a_mstrValue);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Writing global attribute to DB failed\n");
        }
        return XUDB_OK;
    }
    if (a_mstrValue.IsMissing()) {
        // Without its own value the setting falls back on the configuration.
        result = XUDB_SetSettingValue(a_hUserHandle, *pRow, nullptr, " Failed: Writing global attribute to DB failed\n");
        return HRLN_IS_ERROR(result) ? result : HRLN_XUDB_ReadSettingRow(pRow);
    }
    if (pRow->unType == XUDB_SETTING_TEXT) {
        result = XUDB_SetSettingValue(a_hUserHandle, *pRow, a_mstrValue, " Failed: Writing global MSTR attribute to DB failed\n");
        if (!HRLN_IS_ERROR(result)) {
            result = HRLN_XUDB_ReadSettingRow(pRow);
            if (HRLN_IS_ERROR(result)) {
                HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: Copying global MSTR attribute failed\n");
            }
        }
        return result;
    }
    uint32_t unValue = 0;
    if (pRow->unType == XUDB_SETTING_SIZE) {
        size_t unParsedValue = 0;
        uint32_t unParsed = 0;
        result = XUDB_Str().ToSizet(a_mstrValue, &unParsedValue, &unParsed);
        if (HRLN_IS_ERROR(result) || unParsedValue > UINT32_MAX) {
            HRLN_FAIL(HRLN_LVL_FILE, XUDB_NULL_PARAM, " Failed: Parsing string to SIZET failed\n");
        }
        if (unParsed != MSTR_Len(a_mstrValue)) {
            HRLN_FAIL(HRLN_LVL_FILE, XUDB_NULL_PARAM,
                      "unParsed != MSTR_Len( a_mstrAttributeValue ) was TRUE:\n    Attribute value has trailing characters\n");
        }
        unValue = static_cast<uint32_t>(unParsedValue);
        if (XUDB_Equals("PW_HISTORY_LEN", a_mstrName) && unValue < HRLN_XUDB_g_Settings.unHistoryLen) {
            HRLN_XUDB_ApplyHistoryLength(unValue);
        }
        result = XUDB_SetSettingValue(a_hUserHandle, *pRow, a_mstrValue, " Failed: Writing global SIZET attribute to DB failed\n");
    } else {
        int32_t nSeconds = 0;
        result = HRLN_XUDB_GetTimeValue(a_mstrValue, &nSeconds);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Parsing time value failed\n");
        }
        if (nSeconds < 0) {
            HRLN_FAIL(HRLN_LVL_FILE, XUDB_NULL_PARAM, "loValue < 0 was TRUE:\n    Invalid time value specified\n");
        }
        unValue = static_cast<uint32_t>(nSeconds);
        result = XUDB_SetSettingValue(a_hUserHandle, *pRow, a_mstrValue, " Failed: Writing global DATE attribute to DB failed\n");
    }
    if (!HRLN_IS_ERROR(result)) {
        HRLN_XUDB_g_Settings.*pRow->pNumber = unValue;
    }
    return result;
}

HRESULT32 HRLN_XUDB_EffectiveUserAttributes(HRLN_USER_HANDLE a_hUserHandle, HRLN_STRARG a_mstrUserName, HRLN_LIST_HANDLE* a_phAttributeList)
{
    XUDB_GUARD_PTR(a_phAttributeList);
    *a_phAttributeList = nullptr;
    XUDB_GUARD_RUNNING();
    HRESULT32 result =
        HRLN_RETAG(XUDB_List().NewList(HRLN_LIST_COMPARE_STRING, HRLN_XUDB_FreeEffectiveAttribute, nullptr, a_phAttributeList),
                   MODULE_USERDB);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Creating attribute list failed\n");
    }
    result = XUDB_FillEffective(a_hUserHandle, a_mstrUserName, *a_phAttributeList);
    if (HRLN_IS_ERROR(result)) {
        XUDB_List().DeleteList(a_phAttributeList, 1);
    }
    return result;
}

uint32_t HRLN_XUDB_MustChangePassword(HRLN_USER_HANDLE a_hUserHandle)
{
    HRLN_XUDB_USER* pUser = nullptr;
    if (a_hUserHandle == 0 || HRLN_IS_ERROR(HRLN_XUDB_GetUserEntryOfHandle(a_hUserHandle, nullptr, &pUser)) || pUser == nullptr) {
        return 0;
    }
    MSTR* pmstrValue = HRLN_XUDB_ReadUserAttribute(pUser, "MUST_CHANGE_PASSWORD");
    const bool bMust = pmstrValue != nullptr && XUDB_Equals("true", pmstrValue);
    XUDB_Str().Free(&pmstrValue);
    if (bMust) {
        return 1;
    }
    uint32_t bExpired = 0;
    HRLN_XUDB_PasswordExpired(HRLN_XUDB_SystemHandle(), pUser->strName, &bExpired);
    return bExpired;
}
