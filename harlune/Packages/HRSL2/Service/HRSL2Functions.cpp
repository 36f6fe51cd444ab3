// The function registries (the global one in the option block, a small one per
// context), calling a registered function from C, and the registration of the
// built-in functions at start.
#include <iterator>

#include "harlune/Packages/HRSL2/Service/HRSL2Runtime.h"

namespace {

// Keeps tables that map a function name to a C routine and lets C code call an entry by name.
// HRLN_HRSL2_FNC_RegisterBuiltins feeds the BUILTINS list through HRLN_HRSL2_FNC_AddFunction into
// the table in HRLN_HRSL2_g_Config; a caller that passes a context adds to that context's own
// table instead. Both tables are filled at the end by Append, so an entry's place is its order of
// registration. HRLN_HRSL2_FNC_CallFunction searches the global table alone, so the built-ins must
// be registered before it can find them.
constexpr HRESULT32 REGISTRY_FULL = HRLN_RESULT(ST_NO_FREE_SLOT, MODULE_HRSL);

struct BUILTIN {
    const char* strName;
    HRLN_HRSL2_PFN_FUNCTION pfnFunction;
};

// In the order pages have always found them; names sharing one routine tell
// the names apart by the name they are called with.
constexpr BUILTIN BUILTINS[] = {
    {"GetVar", HRLN_HRSL2_FNC_GetVar},
    {"WriteVar", HRLN_HRSL2_FNC_WriteVar},
    {"ExistVariable", HRLN_HRSL2_FNC_ExistVar},
    {"ExistVar", HRLN_HRSL2_FNC_ExistVar},
    {"write", HRLN_HRSL2_FNC_Write},
    {"die", HRLN_HRSL2_FNC_Die},
    {"ShareRealm", HRLN_HRSL2_FNC_ShareRealm},
    {"IsAuthAlgo", HRLN_HRSL2_FNC_IsAuthAlgo},
    {"IsSSL", HRLN_HRSL2_FNC_IsSSL},
    {"ReplaceString", HRLN_HRSL2_FNC_ReplaceString},
    {"parseInt", HRLN_HRSL2_FNC_ParseInt},
    {"parseFloat", HRLN_HRSL2_FNC_ParseFloat},
    {"isNaN", HRLN_HRSL2_FNC_IsNaN},
    {"isFinite", HRLN_HRSL2_FNC_IsFinite},
    {"AddHTTPHeader", HRLN_HRSL2_FNC_AddHTTPHeader},
    {"ExistFile", HRLN_HRSL2_FNC_ExistFile},
    {"InsertFile", HRLN_HRSL2_FNC_InsertFile},
    {"GetParamFromInsertFile", HRLN_HRSL2_FNC_GetParamFromInsertFile},
    {"ReadFile", HRLN_HRSL2_FNC_InsertFile},
    {"DebugTrace", HRLN_HRSL2_FNC_DebugTrace},
    {"IsFramed", HRLN_HRSL2_FNC_IsFramed},
    {"WriteXMLData", HRLN_HRSL2_FNC_ProcessXMLData},
    {"ProcessXMLData", HRLN_HRSL2_FNC_ProcessXMLData},
    {"SetVar", HRLN_HRSL2_FNC_SetVar},
    {"EncodeString", HRLN_HRSL2_FNC_XCodeString},
    {"DecodeString", HRLN_HRSL2_FNC_XCodeString},
    {"Compile", HRLN_HRSL2_FNC_Compile},
    {"CreateGUID", HRLN_HRSL2_FNC_CreateGUID},
    {"GetLanguage", HRLN_HRSL2_FNC_GetLanguage},
    {"IsSafeRedirect", HRLN_HRSL2_FNC_SafeRedirect},
    {"SendRedirect", HRLN_HRSL2_FNC_SafeRedirect},
    {"WaitForWriteEvent", HRLN_HRSL2_FNC_WaitForWriteEvent},
    {"GetHarluneConfigParam", HRLN_HRSL2_FNC_GetConfigParam},
    {"GetSystemTime", HRLN_HRSL2_FNC_GetSystemTime},
    {"BeginResponse", HRLN_HRSL2_FNC_BeginResponse},
    {"AddHeader", HRLN_HRSL2_FNC_AddHeader},
    {"OldInsertF", HRLN_HRSL2_FNC_OldInsertF},
    {"GetRemoteAddress", HRLN_HRSL2_FNC_GetRemoteAddress},
};
// Counts names, not routines: five routines stand under two names each, so 38 rows lead to 33
// routines. Adding or removing a row means changing this number too.
static_assert(std::size(BUILTINS) == 38, "the language has 38 built-in functions");

// A registry keeps one record free: a table of n records takes n - 1.
HRESULT32 Append(uint32_t* a_punCount, HRLN_HRSL2_FUNCTION* a_astTable, uint32_t a_unSize, HRLN_STRARG a_strName,
                 HRLN_HRSL2_PFN_FUNCTION a_pfnFunction, uint32_t a_unFlags)
{
    // With a_unSize 4 the counts 0, 1 and 2 are accepted and a count of 3 is refused, so three
    // records get used.
    if (*a_punCount + 1 >= a_unSize) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_HRSL2_FNC_AddFunction", REGISTRY_FULL, "Cannot add more Functions.\n");
    }
    // Names already present are not looked for. The lookup takes the first match, so a later
    // record of the same name stays hidden behind the earlier one.
    a_astTable[(*a_punCount)++] = HRLN_HRSL2_FUNCTION{MSTR_View(MSTR_Raw(a_strName), MSTR_Len(a_strName)), a_pfnFunction, a_unFlags};
    return HRSL_OK;
}

}  // namespace

// A null context selects the global table. Scripts search their context's table first, so a
// function added there hides a built-in of the same name for that context.
HRESULT32 HRLN_HRSL2_FNC_AddFunction(HRLN_HRSL2_RT_CTX* a_pCtx, HRLN_STRARG a_strName, HRLN_HRSL2_PFN_FUNCTION a_pfnFunction,
                                     uint32_t a_unFlags)
{
    if (a_pCtx == nullptr) {
        HRLN_HRSL2_CONFIG& c = HRLN_HRSL2_g_Config;
        return Append(&c.unFunctions, c.astExternalFunctions, HRLN_HRSL2_MAX_GLOBAL_FUNCTIONS, a_strName, a_pfnFunction, a_unFlags);
    }
    return Append(&a_pCtx->unFunctions, a_pCtx->astExternalFunctions, HRLN_HRSL2_MAX_CONTEXT_FUNCTIONS, a_strName, a_pfnFunction,
                  a_unFlags);
}

// Functions registered for the context itself are not found here, although the context is passed
// on to the routine.
HRESULT32 HRLN_HRSL2_FNC_CallFunction(HRLN_HRSL2_RT_CTX* a_hHRSLContext, HRLN_STRARG a_strName, int32_t a_nArgc,
                                      HRLN_OMU_VALUE* a_avalArgv, HRLN_OMU_VALUE* a_pResult)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_hHRSLContext);
    const HRLN_HRSL2_CONFIG& c = HRLN_HRSL2_g_Config;
    const MSTR name = MSTR_View(MSTR_Raw(a_strName), MSTR_Len(a_strName));
    HRLN_HRSL2_PFN_FUNCTION pfn = nullptr;
    uint32_t unFlags = 0;
    if (c.unFunctions == 0 || HRLN_IS_ERROR(HRLN_HRSL2_IL_FindFunction(c.unFunctions, c.astExternalFunctions, &name, &pfn, &unFlags))) {
        return HRSL_NOT_FOUND;
    }
    return HRLN_RETAG(pfn(a_hHRSLContext, unFlags, &name, a_nArgc, a_avalArgv, a_pResult), MODULE_HRSL);
}

HRESULT32 HRLN_HRSL2_FNC_RegisterBuiltins()
{
    for (const BUILTIN& builtin : BUILTINS) {
        const HRESULT32 result = HRLN_HRSL2_FNC_AddFunction(nullptr, builtin.strName, builtin.pfnFunction, 0);
        // A failed entry is logged and the loop goes on with the next name, so the answer is
        // HRSL_OK either way.
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Registering %s failed\n", builtin.strName);
        }
    }
    return HRSL_OK;
}
