// The variable built-ins GetVar, WriteVar, SetVar and ExistVar/ExistVariable:
// a request to a variable source by name. A failing access is reported in the
// page and the script goes on with an empty value.
#include "harlune/Packages/HRSL2/Service/HRSL2Runtime.h"

namespace {

// Carries the status ST_MALFORMED, so a wrong count passes through the "Syntax error." case of
// Report after Access has already given the page its own warning.
constexpr HRESULT32 BAD_COUNT = HRLN_RESULT(ST_MALFORMED, MODULE_HRSL);
constexpr const char* COUNT_LABEL = "GetVar/WriteVar/SetVar/ExistsVar";

// Writes the field only when the argument could be read as text, so a failed conversion leaves
// what NewRequest put there. An empty argument is no failure: HRSL_ArgText answers "" with length
// 0, and that replaces the preset.
HRESULT32 Fill(MSTR* a_pmstr, HRLN_OMU_VALUE* a_pValue)
{
    const char* strText = nullptr;
    uint32_t unLength = 0;
    const HRESULT32 result = HRSL_ArgText(a_pValue, &strText, &unLength);
    if (!HRLN_IS_ERROR(result)) {
        *a_pmstr = MSTR_View(strText, unLength);
    }
    return result;
}

// Steps 2 to 4 of an access: the request from the arguments, the source by
// name, the source's answer.
HRESULT32 Access(HRLN_HRSL2_RT_CTX* a_pCtx, const char* a_strLabel, int32_t a_nArgc, HRLN_OMU_VALUE* a_avalArgv,
                 HRLN_HRSL2_VAR_DATA* a_pData, HRLN_OMU_VALUE* a_pResult)
{
    // The upper bound also protects the loop below, which indexes the three entries of apField
    // with the argument number.
    if (a_nArgc < 1 || a_nArgc > 3) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, COUNT_LABEL, "Unexpected parameter count expected 1 to 3, got %d.\n",
                            static_cast<int>(a_nArgc));
        return BAD_COUNT;
    }
    // The array order is the order of the script's arguments. With one argument only the name is
    // filled, and source and format stay as NewRequest set them.
    MSTR* apField[] = {&a_pData->mstrName, &a_pData->mstrSource, &a_pData->mstrFormat};
    for (int32_t i = 0; i < a_nArgc; ++i) {
        const HRESULT32 result = Fill(apField[i], &a_avalArgv[i]);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    HRLN_HRSL2_PFN_VARSOURCE pfnSource = nullptr;
    void* pvCookie = nullptr;
    if (!HRLN_HRSL2_VARS_Find(a_pData->mstrSource, &pfnSource, &pvCookie)) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, a_strLabel, "Variable Source not found: %.*s.\n",
                            static_cast<int>(a_pData->mstrSource.unLength), a_pData->mstrSource.strContent);
        return HRSL_NOT_FOUND;
    }
    // The source writes straight into a_pResult, even if it then answers with an error, so a
    // caller has to clean or overwrite the result on failure.
    return HRLN_RETAG(pfnSource(a_pCtx, pvCookie, a_pData, a_pResult), MODULE_HRSL);
}

// Step 5: the page learns why an access failed.
void Report(HRLN_HRSL2_RT_CTX* a_pCtx, const char* a_strLabel, HRESULT32 a_result, const HRLN_HRSL2_VAR_DATA& a_data)
{
    const char* strFormat = nullptr;
    // Goes by the status half alone, so the module tagged into the result does not matter. Each
    // message must keep exactly one %.*s, because the single call below passes one length and one
    // pointer for all of them.
    switch (HRLN_STATUS(a_result)) {
    case ST_NOT_INITIALIZED: strFormat = "Called in unexpected state: %.*s.\n"; break;
    case ST_NOT_FOUND: strFormat = "item not found: %.*s.\n"; break;
    case ST_NULL_PARAM: strFormat = "Syntax error (internal): %.*s.\n"; break;
    case ST_MALFORMED: strFormat = "Syntax error.: %.*s\n"; break;
    // Other statuses stay silent, and returning here keeps a null format from reaching the call
    // below.
    default: return;
    }
    const MSTR& name = a_data.mstrName;
    // An access that failed before its first argument was read still has the initial name, so a
    // null pointer is replaced by "".
    HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, a_strLabel, strFormat, static_cast<int>(name.unLength),
                        name.strContent != nullptr ? name.strContent : "");
}

HRLN_HRSL2_VAR_DATA NewRequest()
{
    // The initialisers go by position. Reordering the fields of HRLN_HRSL2_VAR_DATA would move
    // "DEFAULT" into another field without a compile error.
    return HRLN_HRSL2_VAR_DATA{MSTR_NULL_STRING(), MSTR_View("DEFAULT"), MSTR_NULL_STRING(), MSTR_NULL_STRING()};
}

}  // namespace

HRSL_BUILTIN(HRLN_HRSL2_FNC_GetVar)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pResult);
    HRLN_HRSL2_VAR_DATA data = NewRequest();
    HRESULT32 result = Access(a_pCtx, "GetVar", a_nArgc, a_avalArgv, &data, a_pResult);
    if (!HRLN_IS_ERROR(result)) {
        const HRESULT32 guarded = HRLN_HRSL2_VARS_GuardReferences(a_pCtx, a_pResult);
        // The guard's code replaces the source's only when it is an error, so a success code of
        // the source survives to the return at the end.
        result = HRLN_IS_ERROR(guarded) ? guarded : result;
    }
    if (HRLN_IS_ERROR(result)) {
        // The source or the guard may have failed with something already in a_pResult. Without the
        // cleanup the script would go on with that instead of an empty value.
        HRSL_OM().CleanupValue(a_pResult);
        Report(a_pCtx, "GetVar", result, data);
        return HRSL_OK;
    }
    return HRLN_RETAG(result, MODULE_HRSL);
}

// Fetches the value as GetVar does, then sends its text to the page. On success the value also
// remains in a_pResult as the call's own result, by then converted to text by HRSL_ArgText.
HRSL_BUILTIN(HRLN_HRSL2_FNC_WriteVar)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pResult);
    HRLN_HRSL2_VAR_DATA data = NewRequest();
    HRESULT32 result = Access(a_pCtx, "WriteVar", a_nArgc, a_avalArgv, &data, a_pResult);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_HRSL2_VARS_GuardReferences(a_pCtx, a_pResult);
    }
    if (!HRLN_IS_ERROR(result)) {
        const char* strText = nullptr;
        uint32_t unLength = 0;
        result = HRSL_ArgText(a_pResult, &strText, &unLength);
        if (!HRLN_IS_ERROR(result)) {
            // strText was obtained from a_pResult, so the output has to happen before any cleanup
            // of that value.
            result = HRLN_HRSL2_PAGE_OutputData(a_pCtx, strText, unLength);
            if (HRLN_IS_ERROR(result)) {
                HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error writing output.\n");
            }
        }
    }
    if (HRLN_IS_ERROR(result)) {
        HRSL_OM().CleanupValue(a_pResult);
        Report(a_pCtx, "WriteVar", result, data);
    }
    return HRSL_OK;
}

// The last argument is the new value and the ones before it go to Access. SetVar("a", "b", "c")
// has value "c", name "a" and source "b". Five arguments leave four for Access, which refuses
// them.
HRSL_BUILTIN(HRLN_HRSL2_FNC_SetVar)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pResult);
    HRLN_HRSL2_VAR_DATA data = NewRequest();
    // Starts as an error so that the branch with too few arguments, which only warns, still ends
    // as a failure in the result and the report.
    HRESULT32 result = HRSL_NULL_PARAM;
    if (a_nArgc < 2) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "SetVar", "Needs at least 2 Parameters, got %d.",
                            static_cast<int>(a_nArgc));
    } else {
        // The value must be in the request before Access runs, because Access calls the source
        // with it.
        result = Fill(&data.mstrValue, &a_avalArgv[a_nArgc - 1]);
        if (!HRLN_IS_ERROR(result)) {
            result = Access(a_pCtx, "SetVar", a_nArgc - 1, a_avalArgv, &data, a_pResult);
        }
    }
    // The status half of the source's answer; 0 for a plain success.
    HRSL_SetNumber(a_pResult, HRLN_VT_HEXCODE, HRLN_STATUS(result), 4);
    if (HRLN_IS_ERROR(result)) {
        Report(a_pCtx, "SetVar", result, data);
    }
    return HRSL_OK;
}

// Existence is tested by really fetching the variable, so the source does the full work of a read.
// The value is then overwritten by 1 or 0, and each kind of failure counts as 0, an unknown source
// included.
HRSL_BUILTIN(HRLN_HRSL2_FNC_ExistVar)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pResult);
    HRLN_HRSL2_VAR_DATA data = NewRequest();
    const HRESULT32 result = Access(a_pCtx, "ExistVar", a_nArgc, a_avalArgv, &data, a_pResult);
    HRSL_SetNumber(a_pResult, HRLN_VT_INT, HRLN_IS_ERROR(result) ? 0 : 1, 4);
    // A missing variable is an ordinary answer here and goes unreported. Only a call without
    // arguments is passed to Report.
    if (HRLN_IS_ERROR(result) && a_nArgc == 0) {
        Report(a_pCtx, "ExistVar", result, data);
    }
    return HRSL_OK;
}
