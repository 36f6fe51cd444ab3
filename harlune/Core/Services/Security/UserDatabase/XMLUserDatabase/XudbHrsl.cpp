// Template-language functions of the user database: the password age, the
// privileges and the session variables of the user a page runs for. They are
// registered once the core start is complete, when the template language is there.
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"
#include "harlune/Packages/HRSL2/Service/HRSL2.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

// Null until the start-up callback has looked it up. XUDB_HRSL_CheckCall tests this pointer and
// the next before either is used.
const HRLN_HRSL2_IF* HRLN_XUDB_HRSL_g_pHRSL2 = nullptr;
const HRLN_OMUTILS_IF* HRLN_XUDB_HRSL_g_pOMUtils = nullptr;
// The order matters: HRLN_XUDB_HRSL_StartupComplete takes the OMUtils entry by its index 1. The
// clean-up releases the services through this same table.
HRLN_SERVICE_DEP HRLN_XUDB_HRSL_g_aServices[] = {
    HRLN_Dep("HRSL2", &HRLN_XUDB_HRSL_g_pHRSL2, HRLN_DEP_ON_USE),
    HRLN_Dep("OMUtils", &HRLN_XUDB_HRSL_g_pOMUtils, HRLN_DEP_ON_USE),
};

// Dereferences without a check, so it may be called only after XUDB_HRSL_CheckCall has passed or
// the start-up lookup has succeeded.
const HRLN_OMUTILS_IF& OM()
{
    return *HRLN_XUDB_HRSL_g_pOMUtils;
}

// The user the page runs for: nobody (anonymous) when it runs without a request.
HRESULT32 XUDB_HRSL_RequestUser(HRLN_HRSL2_RT_CTX* a_pCtx, HRLN_USER_HANDLE* a_phUser)
{
    // Starts as null so that a failed GetECB also gives handle 0. The handle is written in every
    // case, while the error still goes back to the caller.
    ECB* pECB = nullptr;
    const HRESULT32 result = HRLN_XUDB_HRSL_g_pHRSL2->GetECB(a_pCtx, &pECB);
    *a_phUser = pECB != nullptr ? pECB->hUser : 0;
    return HRLN_RETAG(result, MODULE_USERDB);
}

// The checks every query function makes first; the result is made empty on a
// missing context.
HRESULT32 XUDB_HRSL_CheckCall(const char* a_strFunction, HRLN_HRSL2_RT_CTX* a_pCtx, HRLN_OMU_VALUE* a_pvalResult)
{
    // Comes first because the clean-up of the result below already needs OM().
    if (HRLN_XUDB_HRSL_g_pOMUtils == nullptr || HRLN_XUDB_HRSL_g_pHRSL2 == nullptr) {
        return XUDB_NOT_INITIALIZED;
    }
    if (a_pCtx == nullptr) {
        if (a_pvalResult != nullptr) {
            OM().CleanupValue(a_pvalResult);
        }
        // The log entry carries the name passed in, so it names the template function that was
        // called and not this shared helper.
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, a_strFunction, XUDB_NULL_PARAM, " Null Parameter: a_pHrslCtxt\n");
        return XUDB_NULL_PARAM;
    }
    if (a_pvalResult == nullptr) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, a_strFunction, XUDB_NULL_PARAM, " Null Parameter: a_pvalResult\n");
        return XUDB_NULL_PARAM;
    }
    return XUDB_OK;
}

// Empties the result and returns the error under this module's tag. It needs a non-null result, so
// it is used only after XUDB_HRSL_CheckCall has passed.
HRESULT32 XUDB_HRSL_Fail(HRLN_OMU_VALUE* a_pvalResult, HRESULT32 a_result)
{
    OM().CleanupValue(a_pvalResult);
    return HRLN_RETAG(a_result, MODULE_USERDB);
}

// The checks of a query function, then the user of the request; the result
// is left empty after a failure.
HRESULT32 XUDB_HRSL_Begin(const char* a_strFunction, HRLN_HRSL2_RT_CTX* a_pCtx, HRLN_OMU_VALUE* a_pvalResult,
                          HRLN_USER_HANDLE* a_phUser)
{
    const HRESULT32 result = XUDB_HRSL_CheckCall(a_strFunction, a_pCtx, a_pvalResult);
    if (HRLN_IS_ERROR(result)) {
        // Returned directly and not through XUDB_HRSL_Fail, as the result pointer or the OMUtils
        // interface may be the very thing that is missing.
        return result;
    }
    const HRESULT32 resultUser = XUDB_HRSL_RequestUser(a_pCtx, a_phUser);
    return HRLN_IS_ERROR(resultUser) ? XUDB_HRSL_Fail(a_pvalResult, resultUser) : resultUser;
}

// An argument as text, converted in place (a view of the value's characters).
HRESULT32 XUDB_HRSL_ArgText(HRLN_OMU_VALUE* a_pValue, MSTR* a_pmstrText)
{
    // The conversion changes the argument itself, and the view points into it: the text is valid
    // only while the value is left alone. After an error pvText is still null and the view has
    // length 0.
    HRESULT32 result = OM().ConvertValue(a_pValue, HRLN_VT_LPSTR);
    void* pvText = nullptr;
    uint32_t unLength = 0;
    if (!HRLN_IS_ERROR(result)) {
        result = OM().GetRawValue(a_pValue, &pvText, &unLength);
    }
    *a_pmstrText = MSTR_View(static_cast<const char*>(pvText), pvText != nullptr ? unLength : 0);
    return HRLN_RETAG(result, MODULE_USERDB);
}

// The three password queries: asked as the system user, so that the access
// rule always passes, for the name of the request's user.
enum class XUDB_HRSL_PASSWORD { EXPIRED, PREWARNING, EXPIRY };

// Finds the request's user, asks the one query chosen by a_eQuery and converts the answer into a
// template value. The rights come from the system handle, while the name decides whose password is
// meant.
HRESULT32 XUDB_HRSL_PasswordQuery(const char* a_strFunction, XUDB_HRSL_PASSWORD a_eQuery, HRLN_HRSL2_RT_CTX* a_pCtx,
                                  HRLN_OMU_VALUE* a_pvalResult)
{
    HRLN_USER_HANDLE hUser = 0;
    HRESULT32 result = XUDB_HRSL_Begin(a_strFunction, a_pCtx, a_pvalResult, &hUser);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    MSTR mstrName = MSTR_View(HRLN_XUDB_ANONYMOUS);
    HRLN_XUDB_GetUserName(hUser, &mstrName, 0);  // no valid login: "Anonymous"
    const HRLN_USER_HANDLE hSystem = HRLN_XUDB_SystemHandle();
    uint32_t bAnswer = 0;
    HRLN_TIME tExpiry{};
    // Each case fills only its own answer: bAnswer for the two yes/no queries, tExpiry for the
    // date. The code below must read the one that matches a_eQuery.
    switch (a_eQuery) {
    case XUDB_HRSL_PASSWORD::EXPIRED:
        result = HRLN_XUDB_PasswordExpired(hSystem, &mstrName, &bAnswer);
        break;
    case XUDB_HRSL_PASSWORD::PREWARNING:
        result = HRLN_XUDB_PasswordPrewarning(hSystem, &mstrName, &bAnswer);
        break;
    case XUDB_HRSL_PASSWORD::EXPIRY:
        result = HRLN_XUDB_GetPasswordExpiry(hSystem, &mstrName, &tExpiry);
        break;
    }
    if (HRLN_IS_ERROR(result)) {
        return XUDB_HRSL_Fail(a_pvalResult, result);
    }
    if (a_eQuery == XUDB_HRSL_PASSWORD::EXPIRY) {
        // The date is packed first because the value is set from the bytes of the packed form,
        // with its size, as HRLN_VT_DATETIME.
        HRLN_TIME_PACKED tPacked{};
        XUDB_Timer().Pack(&tExpiry, &tPacked);
        result = OM().SetValue(a_pvalResult, &tPacked, sizeof(tPacked), HRLN_VT_DATETIME, 1, 0);
    } else {
        result = OM().SetValue(a_pvalResult, &bAnswer, sizeof(bAnswer), HRLN_VT_BOOL, 1, 0);
    }
    if (HRLN_IS_ERROR(result)) {
        return XUDB_HRSL_Fail(a_pvalResult, result);
    }
    // Raised only for EXPIRED with a positive answer, and only after the result was set. It names
    // the request's user, not the system handle used for the query.
    if (a_eQuery == XUDB_HRSL_PASSWORD::EXPIRED && bAnswer != 0) {
        HRLN_XUDB_RaiseSecurityEvent(hUser, nullptr, nullptr, nullptr, nullptr, 0, HRLN_XUDB_EVENT_PASSWORD_EXPIRED, 0);
    }
    return HRLN_RETAG(result, MODULE_USERDB);
}

// HasPrivilege stops at the first privilege held, HasAllPrivileges at the first missing.
HRESULT32 XUDB_HRSL_Privileges(const char* a_strFunction, bool a_bAll, HRLN_HRSL2_RT_CTX* a_pCtx, int32_t a_nArgc,
                               HRLN_OMU_VALUE* a_avalArgv, HRLN_OMU_VALUE* a_pvalResult)
{
    HRLN_USER_HANDLE hUser = 0;
    HRESULT32 result = XUDB_HRSL_Begin(a_strFunction, a_pCtx, a_pvalResult, &hUser);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The start value is also the answer for an empty argument list: HasAllPrivileges() is true
    // and HasPrivilege() is false.
    uint32_t bAnswer = a_bAll ? 1 : 0;
    // A null array is accepted as long as there are no arguments, since the loop then never reads
    // it.
    if (a_nArgc > 0 && a_avalArgv == nullptr) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, a_strFunction, XUDB_NULL_PARAM, " Null Parameter: a_avalArgv\n");
        return XUDB_HRSL_Fail(a_pvalResult, XUDB_NULL_PARAM);
    }
    // The loop goes on only while the answer still has its start value. For HasAllPrivileges with
    // A, B and C where B is missing, the answer goes from 1 to 1 after A and to 0 after B, and C
    // is not asked.
    for (int32_t i = 0; i < a_nArgc && bAnswer == (a_bAll ? 1u : 0u); ++i) {
        MSTR mstrPrivilege{};
        result = XUDB_HRSL_ArgText(&a_avalArgv[i], &mstrPrivilege);
        if (HRLN_IS_ERROR(result)) {
            return XUDB_HRSL_Fail(a_pvalResult, result);
        }
        // Reduced to exactly 0 or 1, because the loop condition compares with those numbers and
        // any other non-zero value would end HasAllPrivileges early.
        bAnswer = HRLN_XUDB_UserHasPrivilege(hUser, &mstrPrivilege) != 0 ? 1 : 0;
    }
    OM().InitEmptyValue(a_pvalResult);
    result = OM().SetValue(a_pvalResult, &bAnswer, sizeof(bAnswer), HRLN_VT_BOOL, 1, 0);
    if (HRLN_IS_ERROR(result)) {
        return XUDB_HRSL_Fail(a_pvalResult, result);
    }
    return HRLN_RETAG(result, MODULE_USERDB);
}

// Gives all template functions the one signature that the table in HRLN_XUDB_HRSL_StartupComplete
// needs. Flags and function name are left unnamed because the bodies do not use them.
#define XUDB_HRSL_FUNCTION(name)                                                                               \
    HRESULT32 name(HRLN_HRSL2_RT_CTX* a_pCtx, uint32_t /*a_unFlags*/, const MSTR* /*a_pmstrName*/, int32_t a_nArgc, \
                   HRLN_OMU_VALUE* a_avalArgv, HRLN_OMU_VALUE* a_pvalResult)

}  // namespace

// Unlike XUDB_HRSL_ArgText this creates a string of its own, which the caller must free with
// XUDB_Str().Free. The argument is still converted to text in place. OMUtils must already be
// present, as it is not checked here.
HRESULT32 HRLN_XUDB_Val2MStr(HRLN_OMU_VALUE* a_valValue, MSTR** a_ppmstrOut)
{
    if (a_valValue == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, XUDB_NULL_PARAM, " Null Parameter: a_valValue\n");
    }
    HRESULT32 result = HRLN_RETAG(OM().ConvertValue(a_valValue, HRLN_VT_LPSTR), MODULE_USERDB);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: Error converting value to string.\n");
    }
    void* pvText = nullptr;
    uint32_t unLength = 0;
    result = HRLN_RETAG(OM().GetRawValue(a_valValue, &pvText, &unLength), MODULE_USERDB);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: Error getting raw value.\n");
    }
    // A value without characters becomes an empty string, so that CreateFromBuffer is never handed
    // a null buffer.
    result = HRLN_RETAG(XUDB_Str().CreateFromBuffer(pvText != nullptr ? static_cast<const char*>(pvText) : "",
                                                    pvText != nullptr ? unLength : 0, a_ppmstrOut),
                        MODULE_USERDB);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: Error writing harlune string.\n");
    }
    return XUDB_OK;
}

XUDB_HRSL_FUNCTION(HRLN_XUDB_HRSL_PasswordExpired)
{
    (void)a_nArgc;
    (void)a_avalArgv;
    // __func__ has to be taken here, since inside the shared query it would name the helper in the
    // log.
    return XUDB_HRSL_PasswordQuery(__func__, XUDB_HRSL_PASSWORD::EXPIRED, a_pCtx, a_pvalResult);
}

XUDB_HRSL_FUNCTION(HRLN_XUDB_HRSL_PasswordPrewarning)
{
    (void)a_nArgc;
    (void)a_avalArgv;
    return XUDB_HRSL_PasswordQuery(__func__, XUDB_HRSL_PASSWORD::PREWARNING, a_pCtx, a_pvalResult);
}

XUDB_HRSL_FUNCTION(HRLN_XUDB_HRSL_GetPasswordExpiry)
{
    (void)a_nArgc;
    (void)a_avalArgv;
    return XUDB_HRSL_PasswordQuery(__func__, XUDB_HRSL_PASSWORD::EXPIRY, a_pCtx, a_pvalResult);
}

XUDB_HRSL_FUNCTION(HRLN_XUDB_HRSL_HasPrivilege)
{
    // With false the query starts at "no" and one privilege held is enough.
    return XUDB_HRSL_Privileges(__func__, false, a_pCtx, a_nArgc, a_avalArgv, a_pvalResult);
}

XUDB_HRSL_FUNCTION(HRLN_XUDB_HRSL_HasAllPrivileges)
{
    // With true the query starts at "yes" and one missing privilege is enough to turn it.
    return XUDB_HRSL_Privileges(__func__, true, a_pCtx, a_nArgc, a_avalArgv, a_pvalResult);
}

XUDB_HRSL_FUNCTION(HRLN_XUDB_HRSL2_GetSessionVar)
{
    // Tested before anything else, so a wrong argument count leaves the result value untouched.
    if (a_nArgc != 1 || a_avalArgv == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, XUDB_MALFORMED,
                  "a_nArgc != 1 was TRUE:\n    Unexpected parameter count: need ONE parameter.\n");
    }
    HRESULT32 result = XUDB_HRSL_CheckCall(__func__, a_pCtx, a_pvalResult);
    HRLN_USER_HANDLE hUser = 0;
    if (!HRLN_IS_ERROR(result)) {
        result = XUDB_HRSL_RequestUser(a_pCtx, &hUser);
    }
    MSTR* pmstrName = nullptr;
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_XUDB_Val2MStr(&a_avalArgv[0], &pmstrName);
    }
    // Points to a string held by the session, so it is not freed here, in contrast to pmstrName.
    const MSTR* pmstrValue = nullptr;
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_XUDB_GetSessionAttribute(hUser, pmstrName, &pmstrValue);
    }
    // A variable that is not set is no error: the result value is left as it came in and the call
    // reports success.
    if (!HRLN_IS_ERROR(result) && pmstrValue != nullptr) {
        OM().InitValue(a_pvalResult, MSTR_Raw(pmstrValue), MSTR_Len(pmstrValue), HRLN_VT_LPSTR, 1, 0);
    }
    XUDB_Str().Free(&pmstrName);
    return HRLN_RETAG(result, MODULE_USERDB);
}

XUDB_HRSL_FUNCTION(HRLN_XUDB_HRSL2_SetSessionVar)
{
    if (a_nArgc != 1 && a_nArgc != 2) {
        HRLN_FAIL(HRLN_LVL_INFO, XUDB_MALFORMED, "Unexpected parameter count: need ONE or TWO parameters.\n");
    }
    // A null argument array is turned into an error code here, so the conversions below can index
    // the array without a further test.
    HRESULT32 result = a_avalArgv != nullptr ? XUDB_HRSL_CheckCall(__func__, a_pCtx, a_pvalResult) : XUDB_NULL_PARAM;
    MSTR* pmstrValue = nullptr;
    MSTR* pmstrName = nullptr;
    // With one argument pmstrValue stays null, and null is then what reaches
    // HRLN_XUDB_SetSessionAttribute, so the variable is removed just as with an empty value.
    if (!HRLN_IS_ERROR(result) && a_nArgc == 2) {
        result = HRLN_XUDB_Val2MStr(&a_avalArgv[1], &pmstrValue);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_XUDB_Val2MStr(&a_avalArgv[0], &pmstrName);
    }
    HRLN_USER_HANDLE hUser = 0;
    if (!HRLN_IS_ERROR(result)) {
        result = XUDB_HRSL_RequestUser(a_pCtx, &hUser);
    }
    if (!HRLN_IS_ERROR(result)) {
        // An empty value removes the variable.
        result = HRLN_XUDB_SetSessionAttribute(hUser, pmstrName, MSTR_Len(pmstrValue) != 0 ? pmstrValue : nullptr);
        // The page gets the upper 16 bits of the result code with the lower half cleared:
        // 0x12345678 becomes 0x12340000. The value is set after a failed store too, so the page
        // can see the outcome.
        const uint32_t unHigh = static_cast<uint32_t>(result) & 0xFFFF0000u;
        OM().SetValue(a_pvalResult, &unHigh, sizeof(unHigh), HRLN_VT_HEXCODE, 1, 0);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_VERBOSE, result, " Failed: Setting session var failed.\n");
        }
    }
    // No step above returns early once the strings may exist, so both are released here on success
    // and on failure.
    XUDB_Str().Free(&pmstrName);
    XUDB_Str().Free(&pmstrValue);
    return HRLN_RETAG(result, MODULE_USERDB);
}

namespace {

// Completion callback registered by HRLN_XUDB_HRSL_Initialize. It looks up the two services and
// then adds the functions to the template language, in that order because AddFunction is called
// through the interface just found.
HRESULT32 HRLN_XUDB_HRSL_StartupComplete()
{
    if (HRLN_g_pMCB == nullptr) {
        return 0;
    }
    // The lookup is skipped if the pointer is already set.
    if (HRLN_XUDB_HRSL_g_pHRSL2 == nullptr &&
        HRLN_IS_ERROR(HRLN_LookUp(HRLN_g_pMCB, "HRSL2", &HRLN_XUDB_HRSL_g_pHRSL2))) {
        // The database serves on without its template functions.
        HRLN_XUDB_HRSL_g_pHRSL2 = nullptr;
        return XUDB_IGNORED;
    }
    // Needed before any function is registered, as every one of them works on its values through
    // OM().
    HRESULT32 result = HRLN_SVC_LookUpOne(HRLN_g_pMCB, HRLN_XUDB_HRSL_g_aServices[1], __func__);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Pages run them on the background task while the runtime may call the
    // database from its own: under the database's lock like every entry.
    static const struct {
        const char* strName;
        HRLN_HRSL2_PFN_FUNCTION pfn;
        const char* strFailure;
    } kFunctions[] = {
        {"PasswordExpired", HRLN_XUDB_Serialised<HRLN_XUDB_HRSL_PasswordExpired>::Call, " Failed: Registering HRSL Password Expired failed\n"},
        {"PasswordPrewarning", HRLN_XUDB_Serialised<HRLN_XUDB_HRSL_PasswordPrewarning>::Call, " Failed: Registering HRSL Password Prewarning failed\n"},
        {"GetPasswordExpiry", HRLN_XUDB_Serialised<HRLN_XUDB_HRSL_GetPasswordExpiry>::Call, " Failed: Registering HRSL Get Password Expiry failed\n"},
        {"HasPrivilege", HRLN_XUDB_Serialised<HRLN_XUDB_HRSL_HasPrivilege>::Call, " Failed: Registering HRSL User Has Privilege failed\n"},
        {"HasAllPrivileges", HRLN_XUDB_Serialised<HRLN_XUDB_HRSL_HasAllPrivileges>::Call, " Failed: Registering HRSL User Has All Privileges failed\n"},
        {"GetSessionVar", HRLN_XUDB_Serialised<HRLN_XUDB_HRSL2_GetSessionVar>::Call, " Failed: Registering HRSL GetSessionVar failed\n"},
        {"SetSessionVar", HRLN_XUDB_Serialised<HRLN_XUDB_HRSL2_SetSessionVar>::Call, " Failed: Registering HRSL SetSessionVar failed\n"},
    };
    // The first failed registration ends the loop and returns its error. Functions added before it
    // stay registered.
    for (const auto& f : kFunctions) {
        result = HRLN_XUDB_HRSL_g_pHRSL2->AddFunction(nullptr, f.strName, f.pfn, 0);
        if (HRLN_IS_ERROR(result)) {
            // The message is passed as an argument to "%s" and not as the format itself, so a
            // percent sign in it would be printed as it stands.
            HRLN_FAIL(HRLN_LVL_WARNING, result, "%s", f.strFailure);
        }
    }
    return XUDB_OK;
}

}  // namespace

HRESULT32 HRLN_XUDB_HRSL_Initialize(MCB* a_pMCB)
{
    // Cleared before the parameter check, so even a failed call leaves no old interface behind. It
    // also makes the start-up callback look up HRSL2 anew, since it does so only for a null
    // pointer.
    HRLN_XUDB_HRSL_g_pHRSL2 = nullptr;
    HRLN_XUDB_HRSL_g_pOMUtils = nullptr;
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    a_pMCB->RegisterCompletionCB(HRLN_XUDB_HRSL_StartupComplete);
    return XUDB_OK;
}

void HRLN_XUDB_HRSL_Cleanup()
{
    // Works on the whole table, so both services are covered no matter how far the start-up
    // callback got.
    HRLN_SVC_FreeAll(HRLN_g_pMCB, HRLN_XUDB_HRSL_g_aServices);
}
