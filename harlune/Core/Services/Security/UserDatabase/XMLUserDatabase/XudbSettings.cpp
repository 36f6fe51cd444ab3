// The settings table: 20 settings read from the database's root attributes,
// else from WebCfg.xml, else their defaults; the protected groups made from one.
#include <cstdio>

#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"

using S = HRLN_XUDB_SETTINGS;

const HRLN_XUDB_SETTING_ROW HRLN_XUDB_g_aSettings[20] = {
    {"PHC_PARAMS", XUDB_SETTING_TEXT, 0, "i=1000", 0, &S::pmstrPhcParams, nullptr},
    {"PHC_ID", XUDB_SETTING_TEXT, 0, "pbkdf2-sha256", 0, &S::pmstrPhcId, nullptr},
    {"PW_MIN_NUMERICS", XUDB_SETTING_SIZE, 1, nullptr, 0, nullptr, &S::unMinNumerics},
    {"PW_MIN_SPECIALS", XUDB_SETTING_SIZE, 1, nullptr, 0, nullptr, &S::unMinSpecials},
    {"PW_MIN_UPPER", XUDB_SETTING_SIZE, 1, nullptr, 0, nullptr, &S::unMinUpper},
    {"PW_MIN_LOWER", XUDB_SETTING_SIZE, 1, nullptr, 0, nullptr, &S::unMinLower},
    {"PW_MIN_LEN", XUDB_SETTING_SIZE, 1, nullptr, 8, nullptr, &S::unMinLen},
    {"PW_CHAR_CLASSES", XUDB_SETTING_SIZE, 1, nullptr, 0, nullptr, &S::unCharClasses},
    {"GoodLoginFactor", XUDB_SETTING_SIZE, 0, nullptr, 50, nullptr, &S::unGoodLoginFactor},
    {"BadLoginFactor", XUDB_SETTING_SIZE, 0, nullptr, 200, nullptr, &S::unBadLoginFactor},
    {"BruteForceLevel", XUDB_SETTING_SIZE, 0, nullptr, 4000, nullptr, &S::unBruteForceLevel},
    {"MaxBruteForceLevel", XUDB_SETTING_SIZE, 0, nullptr, 10000, nullptr, &S::unMaxBruteForceLevel},
    {"MaxBlockDuration", XUDB_SETTING_TIME, 0, nullptr, 0, nullptr, &S::unMaxBlockDuration},
    {"PW_MAX_AGE", XUDB_SETTING_TIME, 1, nullptr, 0, nullptr, &S::unMaxAge},
    {"PW_MIN_AGE", XUDB_SETTING_TIME, 1, nullptr, 0, nullptr, &S::unMinAge},
    {"PW_PREWARNING", XUDB_SETTING_TIME, 1, nullptr, 0, nullptr, &S::unPrewarning},
    {"PW_HISTORY_LEN", XUDB_SETTING_SIZE, 1, nullptr, 5, nullptr, &S::unHistoryLen},
    {"INACTIVITY_TIMEOUT", XUDB_SETTING_SIZE, 1, nullptr, 30000, nullptr, &S::unInactivityTimeout},
    {"GLOBAL_TIMEOUT", XUDB_SETTING_SIZE, 1, nullptr, 0, nullptr, &S::unGlobalTimeout},
    {"PROTECTED_GROUPS", XUDB_SETTING_TEXT, 0, "", 0, &S::pmstrProtectedGroups, nullptr},
};

namespace {

// The row of PROTECTED_GROUPS: its list is made along with it.
const HRLN_XUDB_SETTING_ROW& XUDB_ROW_PROTECTED_GROUPS = HRLN_XUDB_g_aSettings[19];

// The attribute of the section UserDataBase in WebCfg.xml; the default when it is not there.
HRESULT32 HRLN_XUDB_GetConfigText(const char* a_strKey, const char* a_strDefault, MSTR** a_ppmstrValue)
{
    char strPath[128];
    std::snprintf(strPath, sizeof(strPath), "/SERVERPAGES/CONFIGURATION_DATA/UserDataBase/@%s", a_strKey);
    const HRESULT32 result = HRLN_g_pMCB->GetSetting(strPath, a_strDefault, a_ppmstrValue);
    if (HRLN_IS_ERROR(result) || *a_ppmstrValue == nullptr) {
        XUDB_Str().Free(a_ppmstrValue);
        return HRLN_RETAG(XUDB_Str().Copy(a_strDefault, a_ppmstrValue), MODULE_USERDB);
    }
    return XUDB_OK;
}

// The root attribute of the database, else the configuration, else the default.
HRESULT32 HRLN_XUDB_ReadTextSetting(const char* a_strKey, const char* a_strDefault, MSTR** a_ppmstrValue)
{
    *a_ppmstrValue = nullptr;
    if (HRLN_XUDB_g_hDB != nullptr && !HRLN_IS_ERROR(XUDB_XB().GetGlobalAttribute(HRLN_XUDB_g_hDB, a_strKey, a_ppmstrValue)) &&
        *a_ppmstrValue != nullptr) {
        return XUDB_OK;
    }
    XUDB_Str().Free(a_ppmstrValue);
    return HRLN_XUDB_GetConfigText(a_strKey, a_strDefault, a_ppmstrValue);
}

HRESULT32 HRLN_XUDB_ReadSizeSetting(const char* a_strKey, uint32_t a_unDefault, uint32_t* a_punValue)
{
    *a_punValue = a_unDefault;
    MSTR* pmstrValue = nullptr;
    if (HRLN_XUDB_g_hDB != nullptr && !HRLN_IS_ERROR(XUDB_XB().GetGlobalAttribute(HRLN_XUDB_g_hDB, a_strKey, &pmstrValue)) &&
        pmstrValue != nullptr) {
        uint32_t unValue = 0;
        if (!HRLN_IS_ERROR(XUDB_ToNumber(pmstrValue, &unValue))) {
            *a_punValue = unValue;
        }
        XUDB_Str().Free(&pmstrValue);
        return XUDB_OK;
    }
    char strDefault[16];
    std::snprintf(strDefault, sizeof(strDefault), "%u", static_cast<unsigned>(a_unDefault));
    HRLN_XUDB_GetConfigText(a_strKey, strDefault, &pmstrValue);
    uint32_t unValue = 0;
    if (pmstrValue != nullptr && !HRLN_IS_ERROR(XUDB_ToNumber(pmstrValue, &unValue))) {
        *a_punValue = unValue;
    }
    XUDB_Str().Free(&pmstrValue);
    return XUDB_OK;
}

HRESULT32 HRLN_XUDB_GetDateOption(const char* a_strKey, uint32_t a_unDefault, uint32_t* a_punValue)
{
    *a_punValue = 0;
    char strDefault[16];
    std::snprintf(strDefault, sizeof(strDefault), "%us", static_cast<unsigned>(a_unDefault));
    MSTR* pmstrValue = nullptr;
    HRLN_XUDB_ReadTextSetting(a_strKey, strDefault, &pmstrValue);
    int32_t nSeconds = 0;
    if (pmstrValue != nullptr && !HRLN_IS_ERROR(HRLN_XUDB_GetTimeValue(pmstrValue, &nSeconds))) {
        if (nSeconds < 0) {
            HRLN_LOG(HRLN_LVL_FILE, MODULE_USERDB, "loTemp < 0 was TRUE:\n    Invalid time value specified\n");
            nSeconds = 0;
        }
        *a_punValue = static_cast<uint32_t>(nSeconds);
    }
    XUDB_Str().Free(&pmstrValue);
    return XUDB_OK;
}

HRESULT32 XUDB_ReadRow(const HRLN_XUDB_SETTING_ROW& a_row)
{
    S& settings = HRLN_XUDB_g_Settings;
    switch (a_row.unType) {
    case XUDB_SETTING_TEXT:
        XUDB_Str().Free(&(settings.*a_row.pText));
        return HRLN_XUDB_ReadTextSetting(a_row.strKey, a_row.strDefaultText, &(settings.*a_row.pText));
    case XUDB_SETTING_SIZE:
        return HRLN_XUDB_ReadSizeSetting(a_row.strKey, a_row.unDefault, &(settings.*a_row.pNumber));
    case XUDB_SETTING_TIME:
        return HRLN_XUDB_GetDateOption(a_row.strKey, a_row.unDefault, &(settings.*a_row.pNumber));
    default:
        break;
    }
    HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_XUDB_ParseConfig", XUDB_NOT_IMPLEMENTED, "MISSING TYPE IMPLEMENTATION: %d\n",
                 static_cast<int>(a_row.unType));
}

}  // namespace

HRESULT32 HRLN_XUDB_ReadSettings()
{
    HRLN_XUDB_FreeSettings();
    for (const HRLN_XUDB_SETTING_ROW& row : HRLN_XUDB_g_aSettings) {
        if (HRLN_IS_ERROR(XUDB_ReadRow(row))) {
            break;
        }
    }
    return HRLN_XUDB_BuildProtectedList();
}

HRESULT32 HRLN_XUDB_BuildProtectedList()
{
    S& settings = HRLN_XUDB_g_Settings;
    XUDB_Mem().Delete(reinterpret_cast<void**>(&settings.amstrProtected));
    settings.unProtected = 0;
    const HRESULT32 result = XUDB_ReadRow(XUDB_ROW_PROTECTED_GROUPS);
    if (HRLN_IS_ERROR(result) || settings.pmstrProtectedGroups == nullptr || settings.pmstrProtectedGroups->unLength == 0) {
        return result;
    }
    uint32_t unCount = 0;
    MSTR* amstrNames = nullptr;
    if (!HRLN_IS_ERROR(XUDB_Str().Split(settings.pmstrProtectedGroups, nullptr, &unCount, &amstrNames))) {
        settings.amstrProtected = amstrNames;
        settings.unProtected = amstrNames != nullptr ? unCount : 0;
    }
    return XUDB_OK;
}

void HRLN_XUDB_FreeSettings()
{
    S& settings = HRLN_XUDB_g_Settings;
    XUDB_Mem().Delete(reinterpret_cast<void**>(&settings.amstrProtected));
    for (const HRLN_XUDB_SETTING_ROW& row : HRLN_XUDB_g_aSettings) {
        if (row.pText != nullptr) {
            XUDB_Str().Free(&(settings.*row.pText));
        }
    }
    settings = S{};
}

const HRLN_XUDB_SETTING_ROW* HRLN_XUDB_FindSetting(HRLN_STRARG a_mstrName)
{
    for (const HRLN_XUDB_SETTING_ROW& row : HRLN_XUDB_g_aSettings) {
        if (XUDB_Equals(row.strKey, a_mstrName)) {
            return &row;
        }
    }
    return nullptr;
}

HRESULT32 HRLN_XUDB_ReadSettingRow(const HRLN_XUDB_SETTING_ROW* a_pRow)
{
    return a_pRow == &XUDB_ROW_PROTECTED_GROUPS ? HRLN_XUDB_BuildProtectedList() : XUDB_ReadRow(*a_pRow);
}
