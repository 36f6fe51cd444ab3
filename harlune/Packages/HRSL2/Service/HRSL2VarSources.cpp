// Variable sources: the registry, the finishing step that escapes every
// delivered text, the format of a value, and the sources that need no request
// head: PROCESS and DEFAULT (process variables through VarIF), XML, POST,
// SENDFILE and the security tokens. The sources that read the request (COOKIE,
// HTTP, URL, ORIG_URL) are in HRSL2VarsRequest.cpp.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Core/Services/VarIF/VarIF.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Runtime.h"

namespace {

// Returned when a name is already registered or the table is full, and by PrintValue when a value
// yields no raw data.
constexpr HRESULT32 SOURCE_REFUSED = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_HRSL);
constexpr HRESULT32 FORMAT_REFUSED = HRLN_RESULT(ST_MALFORMED, MODULE_HRSL);
constexpr uint32_t PRINTED_MAX = 100;  // a formatted process value: 99 characters

struct VARSOURCE {
    MSTR* pmstrName;
    HRLN_HRSL2_PFN_VARSOURCE pfnAccess;
    void* pvCookie;
};

// Entries below this count are live. Adding appends at the end and nothing removes a single entry,
// so positions stay stable until the release resets the count to 0.
uint32_t HRLN_HRSL2_g_unVarSources = 0;
VARSOURCE HRLN_HRSL2_g_aVarSources[HRLN_HRSL2_MAX_VARSOURCES];

// Compares length first, then bytes, so the match is case-sensitive and neither text has to end in
// NUL. A null stored name matches nothing, but a_str itself is not checked.
bool SameName(const MSTR* a_pmstr, const char* a_str, uint32_t a_unLength)
{
    return a_pmstr != nullptr && a_pmstr->unLength == a_unLength && std::memcmp(a_pmstr->strContent, a_str, a_unLength) == 0;
}

bool Named(const MSTR& a_mstr, const char* a_strName)
{
    const uint32_t unLength = static_cast<uint32_t>(std::strlen(a_strName));
    return a_mstr.strContent != nullptr && a_mstr.unLength == unLength && std::memcmp(a_mstr.strContent, a_strName, unLength) == 0;
}

// ---- security tokens ------------------------------------------------------------------------

struct TOKEN_ROW {
    const char* strName;
    // Takes an int length and then a pointer, in that order, because the token is printed by
    // length and not up to a NUL. A new row has to keep this argument pair.
    const char* strFormat;
};
// The row number is the token kind the user database knows.
constexpr TOKEN_ROW TOKEN_ROWS[] = {
    {"SingleUseToken", "SingleUseToken=%.*s"},
    {"MultiUseToken", "MultiUseToken=%.*s"},
    {"WebsocketToken", "%.*s"},
    {"RawSingleUseToken", "%.*s"},
    {"RawMultiUseToken", "%.*s"},
    {"FormSecToken", "<input type='hidden' name='MultiUseToken' value='%.*s'/>"},
};

// ---- process variables --------------------------------------------------------------------

// The one conversion a process value may be printed with, and the format
// rebuilt around it without length modifiers (the value is passed as int,
// unsigned, double or text, whatever the page wrote).
struct PRINT_FORMAT {
    // One byte is held back for the NUL, so at most 107 characters of format fit.
    char achFormat[PRINTED_MAX + 8];
    char chConversion;  // 0: no conversion
    uint32_t unType;    // the value type it asks for
};

// Copies the literal text and rebuilds the conversion without its length modifiers. For example
// "%05ld km" becomes "%05d km" with type I4, while "%.2lf" becomes "%.2f" with type R8 because of
// the 'l'. An empty or null format succeeds with chConversion 0, which the caller must test before
// it prints.
HRESULT32 ParsePrintFormat(const MSTR& a_format, PRINT_FORMAT* a_pOut)
{
    *a_pOut = PRINT_FORMAT{};
    const char* p = a_format.strContent != nullptr ? a_format.strContent : "";
    const char* pEnd = p + a_format.unLength;
    uint32_t unOut = 0;
    // Refuses a character once the terminator would no longer fit, so the store after the loop
    // stays inside the array.
    const auto put = [&](char a_ch) {
        if (unOut + 1 >= sizeof(a_pOut->achFormat)) {
            return false;
        }
        a_pOut->achFormat[unOut++] = a_ch;
        return true;
    };
    bool bLong = false;
    while (p < pEnd) {
        if (*p != '%') {
            // A NUL inside the format would end it early for snprintf, although the counted length
            // goes on, so it is refused.
            if (*p == '\0' || !put(*p)) {
                return FORMAT_REFUSED;
            }
            ++p;
            continue;
        }
        // Both percent signs are kept, since the text is still to run through snprintf, which
        // turns the pair into one.
        if (p + 1 < pEnd && p[1] == '%') {
            if (!put('%') || !put('%')) {
                return FORMAT_REFUSED;
            }
            p += 2;
            continue;
        }
        // Exactly one conversion, from a fixed set; no '*' and no 'n'.
        if (a_pOut->chConversion != 0 || !put('%')) {
            return FORMAT_REFUSED;
        }
        ++p;
        // Flags, width and precision are copied as written. The extra NUL test is needed because
        // strchr also finds the terminator of its own search string.
        while (p < pEnd && std::strchr("-+ #0123456789.", *p) != nullptr && *p != '\0') {
            if (!put(*p)) {
                return FORMAT_REFUSED;
            }
            ++p;
        }
        // Modifiers are dropped because the argument type is fixed by PrintValue, not by the page.
        // An 'l' is remembered, as it later selects double instead of float.
        while (p < pEnd && (*p == 'h' || *p == 'l' || *p == 'L' || *p == 'I')) {
            bLong = bLong || *p == 'l';
            ++p;
        }
        if (p >= pEnd || std::strchr("diuoxXceEfgGs", *p) == nullptr || *p == '\0') {
            return FORMAT_REFUSED;
        }
        a_pOut->chConversion = *p;
        put(*p);
        ++p;
    }
    a_pOut->achFormat[unOut] = '\0';
    // Without a conversion the default branch also sets I4. That has no effect, because
    // AccessProcessVariable looks at chConversion before it uses the type.
    switch (a_pOut->chConversion) {
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G': a_pOut->unType = bLong ? HRLN_VT_R8 : HRLN_VT_R4; break;
    case 's': a_pOut->unType = HRLN_VT_LPSTR; break;
    default: a_pOut->unType = HRLN_VT_I4; break;
    }
    return HRSL_OK;
}

// Converts the value in place to the type the format asks for, then prints its raw bytes. The
// caller's value has therefore changed type even when printing fails, so it should pass a copy it
// can discard.
HRESULT32 PrintValue(const PRINT_FORMAT& a_format, HRLN_OMU_VALUE* a_pValue, char* a_strOut, uint32_t a_unSize)
{
    HRESULT32 result = HRSL_OM().ConvertValue(a_pValue, a_format.unType);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    void* pRaw = nullptr;
    uint32_t unLength = 0;
    result = HRSL_OM().GetRawValue(a_pValue, &pRaw, &unLength);
    if (HRLN_IS_ERROR(result) || pRaw == nullptr) {
        return HRLN_IS_ERROR(result) ? result : SOURCE_REFUSED;
    }
    int nPrinted = -1;
    switch (a_format.unType) {
    case HRLN_VT_R4: {
        // The raw bytes are copied into a typed variable, so the pointer needs no particular
        // alignment.
        float f = 0.0F;
        std::memcpy(&f, pRaw, sizeof(f));
        nPrinted = std::snprintf(a_strOut, a_unSize, a_format.achFormat, static_cast<double>(f));
        break;
    }
    case HRLN_VT_R8: {
        double d = 0.0;
        std::memcpy(&d, pRaw, sizeof(d));
        nPrinted = std::snprintf(a_strOut, a_unSize, a_format.achFormat, d);
        break;
    }
    case HRLN_VT_LPSTR: {
        // The precision bounds the text when the format gives none.
        char achText[PRINTED_MAX];
        // The raw text comes with a length and need not end in NUL, so it is copied into a bounded
        // buffer first. A 250-character value is cut to 99 characters here and fits "%s", whereas
        // "x%s" would need 100 and ends in the size error below.
        std::snprintf(achText, sizeof(achText), "%.*s", static_cast<int>(unLength), static_cast<const char*>(pRaw));
        nPrinted = std::snprintf(a_strOut, a_unSize, a_format.achFormat, achText);
        break;
    }
    default: {
        int32_t n = 0;
        std::memcpy(&n, pRaw, sizeof(n));
        // The argument's signedness has to match the conversion: a stored -1 prints as 4294967295
        // with 'u' and as -1 with 'd'. The 'c' conversion also takes the int branch.
        if (std::strchr("uoxX", a_format.chConversion) != nullptr) {
            nPrinted = std::snprintf(a_strOut, a_unSize, a_format.achFormat, static_cast<unsigned>(n));
        } else {
            nPrinted = std::snprintf(a_strOut, a_unSize, a_format.achFormat, static_cast<int>(n));
        }
        break;
    }
    }
    // snprintf returns the length it wanted to write. With a buffer of 100, a result of 100
    // already means that the last character gave way to the NUL, so a cut text is reported and not
    // delivered.
    if (nPrinted < 0 || static_cast<uint32_t>(nPrinted) >= a_unSize) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HRSL2_VARS_VSProcess", HRLN_RESULT(ST_TOO_SMALL, MODULE_HRSL),
                     " Failed: Small buffer too small for value.\n");
    }
    return HRSL_OK;
}

// A POST parameter of the request, from the context that received the body
// (an inserted page's context does not hold it).
const MSTR* PostParameter(const HRLN_HRSL2_RT_CTX* a_pCtx, const char* a_strName)
{
    const uint32_t unName = static_cast<uint32_t>(std::strlen(a_strName));
    // Walks from the innermost context outwards and stops at the first one that holds the name. A
    // parameter found with a null value is returned as null, which the caller cannot tell from a
    // missing one.
    for (; a_pCtx != nullptr; a_pCtx = a_pCtx->pParent) {
        const HRLN_HRSL2_POST_DATA& post = a_pCtx->pPostData;
        for (uint32_t i = 0; i < post.unParameterCount; ++i) {
            if (SameName(post.apmstrName[i], a_strName, unName)) {
                return post.apmstrValue[i];
            }
        }
    }
    return nullptr;
}

// A page writes process variables on a POST only when the form carried the
// user's valid token: another site's form cannot make the browser write them.
HRESULT32 CheckWriteToken(HRLN_HRSL2_RT_CTX* a_pCtx)
{
    ECB* pECB = a_pCtx->pECB;
    if (pECB == nullptr || HRLN_ECB_Method(pECB) != HRLN_HTTP_METHOD_POST) {
        return HRSL_OK;
    }
    const MSTR* pToken = PostParameter(a_pCtx, "MultiUseToken");
    const HRLN_AUTHENTICATION_IF* pAuth = HRSL_Auth();
    // A missing token, a missing authentication service and a rejected token end the same way, so
    // a write on a POST cannot go through merely because the check was not available.
    if (pToken == nullptr || pAuth == nullptr || pAuth->CheckSecToken == nullptr ||
        HRLN_IS_ERROR(pAuth->CheckSecToken(pECB, pECB->hUser, pToken, 0))) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_HRSL2_VARS_VSProcess", HRLN_RESULT(ST_FORBIDDEN, MODULE_HRSL),
                     " Failed: Writing variables on a POST needs a valid MultiUseToken.\n");
    }
    return HRSL_OK;
}

HRESULT32 AccessProcessVariable(HRLN_HRSL2_RT_CTX* a_pCtx, HRLN_HRSL2_VAR_DATA* a_pVarData, HRLN_OMU_VALUE* a_pResult)
{
    // Without the variable service the name counts as not found, so a page sees the same result as
    // for an unknown variable.
    const HRLN_VARIF_IF* varif = HRLN_HRSL2_g_pVarIF;
    if (varif == nullptr) {
        return HRSL_NOT_FOUND;
    }
    PRINT_FORMAT format;
    // The format is checked before anything is written, so a refused format leaves the variable
    // untouched.
    if (HRLN_IS_ERROR(ParsePrintFormat(a_pVarData->mstrFormat, &format))) {
        HRLN_FAIL_AS(HRLN_LVL_VERBOSE, "HRLN_HRSL2_VARS_VSProcess", FORMAT_REFUSED, "Format refused: one conversion of d i u o x X c e E f g G s.\n");
    }
    // The pointer decides, not the length: an empty but non-null value is a write of empty text,
    // and a null value is a read.
    const bool bWrite = a_pVarData->mstrValue.strContent != nullptr;
    if (bWrite) {
        const HRESULT32 allowed = CheckWriteToken(a_pCtx);
        if (HRLN_IS_ERROR(allowed)) {
            return allowed;
        }
    }
    // The array and the name in it are allocated because the transport takes them over once it
    // exists. The cleanup at the end depends on this.
    MSTR** amstrNames = static_cast<MSTR**>(HRSL_Mem().NewZeroed(sizeof(MSTR*)));
    if (amstrNames == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HRSL, "amstrNames");
    }
    HRESULT32 result = HRLN_RETAG(HRSL_Str().Copy(&a_pVarData->mstrName, &amstrNames[0]), MODULE_HRSL);
    HRLN_VARIF_TRANSPORT* pTransport = nullptr;
    // No name was stored at this point, so the array alone has to be given back.
    if (HRLN_IS_ERROR(result)) {
        HRSL_Mem().Free(amstrNames);
        return result;
    }
    result = varif->InitTransport(&pTransport, amstrNames, 1, 1, bWrite ? HRLN_VARIF_MODE_WRITE : HRLN_VARIF_MODE_READ);
    if (!HRLN_IS_ERROR(result)) {
        // The transport was built for one name with one property, so index 0 is the valid one on
        // both levels.
        HRLN_OMU_PROPERTY* pProperty = &pTransport->parrProperties[0].parr_Property[0];
        result = bWrite ? varif->InitProperty(pProperty, HRLN_OMU_PROP_VALUE, a_pVarData->mstrValue.strContent,
                                              a_pVarData->mstrValue.unLength, HRLN_VT_LPSTR, 1)
                        : varif->InitProperty(pProperty, HRLN_OMU_PROP_VALUE, nullptr, 0, HRLN_VT_EMPTY, 0);
        pTransport->hUser = HRLN_HRSL2_RequestUser(a_pCtx);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT_AS(HRLN_LVL_INFO, "HRLN_HRSL2_VARS_VSProcess", result, " Failed: Cannot initialize Transport structure.\n");
    } else {
        // Errors come on two levels. A failure of the whole call is passed on, while an error of
        // the single item, read or write, becomes HRSL_NOT_FOUND.
        result = varif->AccessVars(pTransport);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT_AS(HRLN_LVL_DEBUG, "HRLN_HRSL2_VARS_VSProcess", result, "AccessVars reports an error accessing: %.*s.\n",
                            static_cast<int>(a_pVarData->mstrName.unLength), a_pVarData->mstrName.strContent);
        } else if (HRLN_IS_ERROR(pTransport->phrItemErrors[0])) {
            HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HRSL, "Variable not found\n");
            result = HRSL_NOT_FOUND;
        }
    }
    if (!HRLN_IS_ERROR(result) && !bWrite) {
        HRLN_OMU_PROPERTY* pProperty = nullptr;
        HRESULT32 hrStatus = 0;
        // GetProperty also reports in two places, its return code and hrStatus, and both must be
        // good. A value that is empty or cannot become text is treated as not found.
        result = HRSL_OM().GetProperty(&pTransport->parrProperties[0], HRLN_OMU_PROP_VALUE, &pProperty, &hrStatus);
        if (!HRLN_IS_ERROR(result) && pProperty != nullptr && !HRLN_IS_ERROR(hrStatus) && HRSL_OM().HasValue(&pProperty->value) &&
            !HRLN_IS_ERROR(HRSL_OM().IsConvertable(&pProperty->value, HRLN_VT_LPSTR))) {
            // The value is copied out because the transport that holds the original is cleaned up
            // before this function returns.
            result = HRSL_OM().CopyValue(&pProperty->value, a_pResult);
        } else {
            HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HRSL, "Variable not found\n");
            result = HRSL_NOT_FOUND;
        }
        if (!HRLN_IS_ERROR(result) && format.chConversion == 0) {
            result = HRSL_OM().ConvertValue(a_pResult, HRLN_VT_LPSTR);
        } else if (!HRLN_IS_ERROR(result)) {
            char achPrinted[PRINTED_MAX];
            // The print buffer is local, and Finalize sets the printed text into a_pResult,
            // replacing the number or text that was converted there.
            result = PrintValue(format, a_pResult, achPrinted, sizeof(achPrinted));
            if (!HRLN_IS_ERROR(result)) {
                result = HRLN_HRSL2_VARS_Finalize(achPrinted, static_cast<uint32_t>(std::strlen(achPrinted)), a_pResult);
            }
        }
        // A failed conversion or print would otherwise leave a half-processed value in the result.
        if (HRLN_IS_ERROR(result)) {
            HRSL_OM().CleanupValue(a_pResult);
        }
    }
    // Tests the pointer and not the result, because initialising a property can fail after the
    // transport was created. Exactly one branch may free the names: doing both would free them
    // twice.
    if (pTransport != nullptr) {
        varif->CleanupTransport(&pTransport);
    } else {
        HRSL_Str().Free(&amstrNames[0]);
        HRSL_Mem().Free(amstrNames);
    }
    // Success codes other than HRSL_OK are folded into HRSL_OK, so callers see one success value.
    return HRLN_IS_ERROR(result) ? HRLN_RETAG(result, MODULE_HRSL) : HRSL_OK;
}

// ---- the built-in sources -------------------------------------------------------------------

HRESULT32 VSProcess(HRLN_HRSL2_RT_CTX* a_pCtx, void*, HRLN_HRSL2_VAR_DATA* a_pVarData, HRLN_OMU_VALUE* a_pResult)
{
    // The name is tried in a fixed order: running template, scriptlet callback, WebsitePrefix,
    // security tokens, process variables. The first that succeeds answers, so an earlier stage
    // hides a process variable of the same name.
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pVarData);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pResult);
    if (a_pCtx->pRunningTemplate != nullptr) {
        // An error here is not reported. It means that the template does not supply the name, and
        // the search goes on.
        const HRESULT32 result = HRLN_HRSL2_TEMPL_ReplaceVariableCB(a_pCtx, a_pVarData, a_pResult);
        if (!HRLN_IS_ERROR(result)) {
            return HRLN_HRSL2_VARS_FinalizeValue(a_pResult);
        }
    }
    if (a_pCtx->pfnScriptletVar != nullptr &&
        !HRLN_IS_ERROR(a_pCtx->pfnScriptletVar(a_pCtx, a_pCtx->pvScriptletVarArg, a_pVarData, a_pResult))) {
        return HRSL_OK;
    }
    // Answered from the configuration, so this name works without the variable service being
    // asked. An unset prefix gives empty text and not an error.
    if (Named(a_pVarData->mstrName, "WebsitePrefix")) {
        const MSTR& prefix = HRLN_HRSL2_g_Config.mstrWebsitePrefix;
        return HRSL_SetText(a_pResult, prefix.strContent, prefix.strContent != nullptr ? prefix.unLength : 0);
    }
    // A name that is no token comes back as an error with a_pResult cleaned, and the search goes
    // on to the process variables. Without a request there is no user to take a token from, so the
    // step is skipped.
    if (a_pCtx->pECB != nullptr && !HRLN_IS_ERROR(HRLN_HRSL2_ProcessSecToken(HRLN_HRSL2_RequestUser(a_pCtx), a_pVarData, a_pResult))) {
        return HRSL_OK;
    }
    return AccessProcessVariable(a_pCtx, a_pVarData, a_pResult);
}

HRESULT32 VSXml(HRLN_HRSL2_RT_CTX* a_pCtx, void*, HRLN_HRSL2_VAR_DATA* a_pVarData, HRLN_OMU_VALUE* a_pResult)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    if (a_pCtx->pRunningTemplate == nullptr) {
        return HRSL_NOT_FOUND;
    }
    // Uses the same callback as VSProcess but does not fall back: what the template cannot supply
    // is an error for the page.
    const HRESULT32 result = HRLN_HRSL2_TEMPL_ReplaceVariableCB(a_pCtx, a_pVarData, a_pResult);
    return HRLN_IS_ERROR(result) ? result : HRLN_HRSL2_VARS_FinalizeValue(a_pResult);
}

// Whoever forwards a request with its own variables would supply them; nobody does.
HRESULT32 VSSendFile(HRLN_HRSL2_RT_CTX* a_pCtx, void*, HRLN_HRSL2_VAR_DATA*, HRLN_OMU_VALUE*)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    // Separates a call without a request, which is a wrong call, from the normal case where the
    // variable is simply not there.
    return a_pCtx->pECB == nullptr ? HRSL_NULL_PARAM : HRSL_NOT_FOUND;
}

}  // namespace

// ---- registry ---------------------------------------------------------------------------------

HRESULT32 HRLN_HRSL2_VARS_AddVarSource(uintptr_t, HRLN_STRARG a_mstrVarsource, HRLN_HRSL2_PFN_VARSOURCE a_pFunctionCB, void* a_pvCookie)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_mstrVarsource);
    HRLN_GUARD_FN(MODULE_HRSL, a_pFunctionCB);
    const char* strName = MSTR_Raw(a_mstrVarsource);
    const uint32_t unName = MSTR_Len(a_mstrVarsource);
    // A second registration is refused and does not replace the first. To change a source's name,
    // use HRLN_HRSL2_VARS_RenameVarSource.
    for (uint32_t i = 0; i < HRLN_HRSL2_g_unVarSources; ++i) {
        if (SameName(HRLN_HRSL2_g_aVarSources[i].pmstrName, strName, unName)) {
            HRLN_FAIL(HRLN_LVL_WARNING, SOURCE_REFUSED, "Var source already registered.\n");
        }
    }
    if (HRLN_HRSL2_g_unVarSources >= HRLN_HRSL2_MAX_VARSOURCES) {
        HRLN_FAIL(HRLN_LVL_WARNING, SOURCE_REFUSED, "Cannot add more var sources, increase HRLN_HRSL2_MAX_VARSOURCES.\n");
    }
    // Fills the slot just past the live entries. The count goes up last, so if copying the name
    // fails the registry is as it was before.
    VARSOURCE& source = HRLN_HRSL2_g_aVarSources[HRLN_HRSL2_g_unVarSources];
    const HRESULT32 result = HRLN_RETAG(HRSL_Str().CreateFromBuffer(strName, unName, &source.pmstrName), MODULE_HRSL);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    source.pfnAccess = a_pFunctionCB;
    source.pvCookie = a_pvCookie;
    ++HRLN_HRSL2_g_unVarSources;
    return HRSL_OK;
}

// Changes the name alone; the callback, the cookie and the position in the table stay. The new
// name is allocated before the old one is freed, so when memory runs out the source keeps its old
// name.
HRESULT32 HRLN_HRSL2_VARS_RenameVarSource(HRLN_STRARG a_strOldName, HRLN_STRARG a_strNewName)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_strOldName);
    HRLN_GUARD_PTR(MODULE_HRSL, a_strNewName);
    for (uint32_t i = 0; i < HRLN_HRSL2_g_unVarSources; ++i) {
        VARSOURCE& source = HRLN_HRSL2_g_aVarSources[i];
        if (SameName(source.pmstrName, MSTR_Raw(a_strOldName), MSTR_Len(a_strOldName))) {
            MSTR* pNew = nullptr;
            const HRESULT32 result = HRLN_RETAG(HRSL_Str().CreateFromBuffer(MSTR_Raw(a_strNewName), MSTR_Len(a_strNewName), &pNew), MODULE_HRSL);
            if (HRLN_IS_ERROR(result)) {
                return result;
            }
            HRSL_Str().Free(&source.pmstrName);
            source.pmstrName = pNew;
            return HRSL_OK;
        }
    }
    HRLN_FAIL(HRLN_LVL_WARNING, HRSL_NOT_FOUND, "Var source not found.\n");
}

// Returns false for an unknown or null name and leaves both outputs untouched, so the caller must
// check the return value before it uses them. Names are case-sensitive.
bool HRLN_HRSL2_VARS_Find(const MSTR& a_mstrName, HRLN_HRSL2_PFN_VARSOURCE* a_ppfnSource, void** a_ppvCookie)
{
    for (uint32_t i = 0; a_mstrName.strContent != nullptr && i < HRLN_HRSL2_g_unVarSources; ++i) {
        const VARSOURCE& source = HRLN_HRSL2_g_aVarSources[i];
        if (SameName(source.pmstrName, a_mstrName.strContent, a_mstrName.unLength)) {
            *a_ppfnSource = source.pfnAccess;
            *a_ppvCookie = source.pvCookie;
            return true;
        }
    }
    return false;
}

HRESULT32 HRLN_HRSL2_VARS_Init()
{
    // Empties the registry so that Init can run again. Otherwise the built-in names would be
    // refused as duplicates. Sources that others added earlier are dropped as well and have to be
    // registered anew.
    HRLN_HRSL2_VARS_Release();
    struct BUILT_IN {
        const char* strName;
        HRLN_HRSL2_PFN_VARSOURCE pfn;
    };
    for (const BUILT_IN& source : {BUILT_IN{"COOKIE", HRLN_HRSL2_VARS_Cookie}, BUILT_IN{"HTTP", HRLN_HRSL2_VARS_Http},
                                   BUILT_IN{"XML", VSXml}}) {
        HRLN_HRSL2_VARS_AddVarSource(0, source.strName, source.pfn, nullptr);
    }
    // A missing variable service gives HRSL_BAD_STATE, yet the sources that do not depend on it
    // are still registered. The error therefore does not mean that the registry is empty.
    const HRESULT32 result = HRLN_HRSL2_g_pVarIF != nullptr ? HRSL_OK : HRSL_BAD_STATE;
    if (HRLN_IS_ERROR(result)) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_HRSL, "Variable Service not available no access to process variables from HRSL2.\n");
    } else {
        // Both names lead to the same function with the same null cookie, so they behave alike.
        HRLN_HRSL2_VARS_AddVarSource(0, "PROCESS", VSProcess, nullptr);
        HRLN_HRSL2_VARS_AddVarSource(0, "DEFAULT", VSProcess, nullptr);
    }
    for (const BUILT_IN& source : {BUILT_IN{"URL", HRLN_HRSL2_VARS_Url}, BUILT_IN{"SENDFILE", VSSendFile},
                                   BUILT_IN{"ORIG_URL", HRLN_HRSL2_VARS_Url}}) {
        HRLN_HRSL2_VARS_AddVarSource(0, source.strName, source.pfn, nullptr);
    }
    return result;
}

void HRLN_HRSL2_VARS_Release()
{
    // The names are freed while HRLN_g_pMCB is still set. The count is reset in either case, which
    // puts the old slots out of reach of the lookups.
    for (uint32_t i = 0; HRLN_g_pMCB != nullptr && i < HRLN_HRSL2_g_unVarSources; ++i) {
        HRSL_Str().Free(&HRLN_HRSL2_g_aVarSources[i].pmstrName);
    }
    HRLN_HRSL2_g_unVarSources = 0;
}

// ---- finishing and formats --------------------------------------------------------------------

HRESULT32 HRLN_HRSL2_VARS_Finalize(const char* a_strText, uint32_t a_unLength, HRLN_OMU_VALUE* a_pResult)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pResult);
    // Empty text needs no escaping, so it succeeds even when the escaper is not available.
    if (a_unLength == 0 || a_strText == nullptr) {
        return HRSL_SetText(a_pResult, "", 0);
    }
    // Text that cannot be escaped is refused and not delivered raw.
    if (HRLN_HRSL2_g_pEscaper == nullptr || HRLN_HRSL2_g_pURLEncoder == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRSL_BAD_STATE, " Failed: Encoding string failed\n");
    }
    const MSTR text = MSTR_View(a_strText, a_unLength);
    MSTR encoded = MSTR_EMPTY_VIEW();
    uint32_t bChanged = 0;
    HRESULT32 result = HRLN_HRSL2_g_pEscaper->EncodeEx(&text, HRLN_HRSL2_g_pURLEncoder, 0, &encoded, &bChanged);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_HRSL), " Failed: Encoding string failed\n");
    }
    // The text may lie in the result value itself: encoded first, set after.
    if (!bChanged) {
        // With nothing changed there is no buffer of the escaper to free, and the text may still
        // be the one inside a_pResult. The stream holds a separate copy, so setting the result
        // cannot pull the source away.
        STRM copy;
        HRSL_InitStream(&copy);
        result = HRLN_RETAG(HRSL_Strm().Write(&copy, encoded.strContent, encoded.unLength), MODULE_HRSL);
        if (!HRLN_IS_ERROR(result)) {
            result = HRSL_SetText(a_pResult, copy.strStream, copy.unStreamSize);
        }
        HRSL_Strm().FreeStream(&copy);
        return result;
    }
    // Here the encoded text lies in a buffer of the escaper, apart from the input. It is freed
    // after the result is set, whether or not that succeeded.
    result = HRSL_SetText(a_pResult, encoded.strContent, encoded.unLength);
    HRLN_HRSL2_g_pEscaper->FreeBuffer(&encoded.strContent);
    return result;
}

HRESULT32 HRLN_HRSL2_VARS_FinalizeValue(HRLN_OMU_VALUE* a_pValue)
{
    const char* strText = nullptr;
    uint32_t unLength = 0;
    // The text pointer can lead into a_pValue itself, which is then also the target. Finalize is
    // built to allow this.
    const HRESULT32 result = HRSL_ArgText(a_pValue, &strText, &unLength);
    return HRLN_IS_ERROR(result) ? result : HRLN_HRSL2_VARS_Finalize(strText, unLength, a_pValue);
}

HRESULT32 HRLN_HRSL2_VARS_GuardReferences(HRLN_HRSL2_RT_CTX* a_pCtx, HRLN_OMU_VALUE* a_pValue)
{
    const char* strText = nullptr;
    uint32_t unLength = 0;
    // Text needs guarding just when the page is compiled a second time, since a delivered fragment
    // opener would then be read as code. Values that are null, not text or not readable are left
    // as they are, with success.
    if (!HRLN_HRSL2_PAGE_CompiledAgain(a_pCtx) || a_pValue == nullptr || a_pValue->unDataType != HRLN_VT_LPSTR ||
        HRLN_IS_ERROR(HRSL_ArgText(a_pValue, &strText, &unLength))) {
        return HRSL_OK;
    }
    uint32_t unFirst = 0;
    // Looks for the first opener before allocating anything, so the common text without one is
    // left alone at the cost of a scan.
    while (unFirst < unLength && !HRLN_HRSL2_FRGMT_OpensAt(strText, unLength, unFirst)) {
        ++unFirst;
    }
    if (unFirst == unLength) {
        return HRSL_OK;
    }
    STRM guarded;
    HRSL_InitStream(&guarded);
    HRESULT32 result = HRSL_Strm().Write(&guarded, strText, unFirst);
    // Just the character at which a fragment opens is replaced by a character reference. The test
    // runs on the source text and not on the output, so references already written are not
    // examined again.
    for (uint32_t i = unFirst; i < unLength && !HRLN_IS_ERROR(result); ++i) {
        result = HRLN_HRSL2_FRGMT_OpensAt(strText, unLength, i) ? HRLN_HRSL2_WriteCharReference(&guarded, strText[i])
                                                                : HRSL_Strm().Write(&guarded, &strText[i], 1);
    }
    result = HRLN_RETAG(result, MODULE_HRSL);
    // The value is set after the whole source has been read, because strText may point into it.
    if (!HRLN_IS_ERROR(result)) {
        result = HRSL_SetText(a_pValue, guarded.strStream, guarded.unStreamSize);
    }
    HRSL_Strm().FreeStream(&guarded);
    return result;
}

// Narrows the text by moving the pointer and the length; nothing is copied, so the result lives as
// long as the input. "?pattern" cuts before the first match, "[start,count]" takes a section, and
// a format that begins otherwise changes nothing.
void HRLN_HRSL2_VARS_ApplyFormat(const MSTR& a_format, const char** a_pstrText, uint32_t* a_punLength)
{
    const char* strFormat = a_format.strContent;
    const uint32_t unFormat = strFormat != nullptr ? a_format.unLength : 0;
    const char* strText = *a_pstrText;
    const uint32_t unText = *a_punLength;
    if (unFormat == 0 || strText == nullptr) {
        return;
    }
    if (strFormat[0] == '?') {
        const uint32_t unPattern = unFormat - 1;
        // With "?;" the text "text/html; charset" is cut to its first 9 characters, "text/html".
        // The bound keeps the comparison inside the text, and a bare "?" or a pattern that is not
        // found leaves it whole.
        for (uint32_t i = 0; unPattern > 0 && i + unPattern <= unText; ++i) {
            if (std::memcmp(strText + i, strFormat + 1, unPattern) == 0) {
                *a_punLength = i;
                return;
            }
        }
        return;
    }
    if (strFormat[0] != '[') {
        return;
    }
    // "[start]" or "[start,count]": decimal numbers, blanks, ',' and ']' between.
    uint32_t aunNumber[2] = {0, 0};
    // Counts finished numbers. A separator finishes one only after a digit, so blanks may repeat,
    // and in "[,5]" the 5 is the start and not the count.
    uint32_t unNumbers = 0;
    bool bInNumber = false;
    for (uint32_t i = 1; i < unFormat && unNumbers < 2; ++i) {
        const char ch = strFormat[i];
        if (ch >= '0' && ch <= '9') {
            // Digits are ignored once the number exceeds 100000000. The largest possible value is
            // thus 1000000009, which fits in 32 bits, so a long run of digits cannot wrap to a
            // small offset.
            aunNumber[unNumbers] = aunNumber[unNumbers] > 100000000 ? aunNumber[unNumbers] : aunNumber[unNumbers] * 10 + (ch - '0');
            bInNumber = true;
        } else if (std::strchr(" \t\r\n,]", ch) != nullptr && ch != '\0') {
            unNumbers += bInNumber ? 1 : 0;
            bInNumber = false;
            if (ch == ']') {
                break;
            }
        } else {
            break;
        }
    }
    // Counts a number that was still open when the loop ended, as in "[3" without a bracket or
    // "[3-5]", which stops at the '-' and means start 3.
    unNumbers += bInNumber && unNumbers < 2 ? 1 : 0;
    // Skipping stops at the first carriage return.
    const char* pReturn = static_cast<const char*>(std::memchr(strText, '\r', unText));
    const uint32_t unFirstReturn = pReturn != nullptr ? static_cast<uint32_t>(pReturn - strText) : unText;
    // Also limits the start to the text, because unFirstReturn is the text length when there is no
    // return. "[9]" on "ab", a return and "cd" starts at 2, on the return itself.
    const uint32_t unStart = aunNumber[0] < unFirstReturn ? aunNumber[0] : unFirstReturn;
    uint32_t unLength = unText - unStart;
    // Without a count the rest runs to the end of the text, returns included. With one it stops
    // before the next return: "[2,3]" on "abcdefg" gives "cde", but "[1,4]" on "ab", a return and
    // "cd" gives just "b".
    if (unNumbers >= 2) {
        const char* pNextReturn = static_cast<const char*>(std::memchr(strText + unStart, '\r', unLength));
        const uint32_t unToReturn = pNextReturn != nullptr ? static_cast<uint32_t>(pNextReturn - (strText + unStart)) : unLength;
        unLength = aunNumber[1] < unToReturn ? aunNumber[1] : unToReturn;
    }
    *a_pstrText = strText + unStart;
    *a_punLength = unLength;
}

HRESULT32 HRLN_HRSL2_ProcessSecToken(uintptr_t a_hUser, HRLN_HRSL2_VAR_DATA* a_pActualVarData, HRLN_OMU_VALUE* a_pResult)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pActualVarData);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pResult);
    uint32_t unKind = 0;
    // The index found here goes to GetSecToken as the token kind, so reordering the rows would
    // fetch the wrong kind of token.
    while (unKind < sizeof(TOKEN_ROWS) / sizeof(TOKEN_ROWS[0]) && !Named(a_pActualVarData->mstrName, TOKEN_ROWS[unKind].strName)) {
        ++unKind;
    }
    if (unKind == sizeof(TOKEN_ROWS) / sizeof(TOKEN_ROWS[0])) {
        HRSL_OM().CleanupValue(a_pResult);
        return HRSL_NOT_FOUND;
    }
    // With no user there is no token, but the name is still known: the page gets empty text, and
    // VSProcess does not look for a process variable.
    if (a_hUser == 0) {
        return HRSL_SetText(a_pResult, "", 0);
    }
    const HRLN_AUTHENTICATION_IF* pAuth = HRSL_Auth();
    MSTR token = MSTR_EMPTY_VIEW();
    // The token is the session's own text: read under the database's lock.
    const std::lock_guard viewLock(HRLN_XUDB_Mutex());
    if (pAuth == nullptr || HRLN_IS_ERROR(pAuth->GetSecToken(a_hUser, unKind, &token)) || token.strContent == nullptr) {
        HRSL_OM().CleanupValue(a_pResult);
        return HRSL_NO_MEMORY;
    }
    const TOKEN_ROW& row = TOKEN_ROWS[unKind];
    // The format length includes the four characters of "%.*s", so the buffer is slightly larger
    // than needed. A 32-character MultiUseToken gets 32 + 18 + 1 = 51 bytes and uses 47 with the
    // NUL.
    const uint32_t unSize = token.unLength + static_cast<uint32_t>(std::strlen(row.strFormat)) + 1;
    char* strBuffer = static_cast<char*>(HRSL_Mem().New(unSize));
    if (strBuffer == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HRSL, "strBuffer");
    }
    const int nLength = std::snprintf(strBuffer, unSize, row.strFormat, static_cast<int>(token.unLength), token.strContent);
    HRESULT32 result = HRSL_OK;
    if (nLength < 0 || static_cast<uint32_t>(nLength) >= unSize) {
        HRLN_BAILOUT(HRLN_LVL_INFO, HRSL_FAILED, " Failed: building token line failed\n");
        result = HRSL_FAILED;
    } else {
        // On success the buffer belongs to the result value and must not be freed here. It is
        // released below when building the line or setting the value fails.
        result = HRSL_OM().SetValue(a_pResult, strBuffer, static_cast<uint32_t>(nLength), HRLN_VT_LPSTR, 0, 1);
    }
    if (HRLN_IS_ERROR(result)) {
        HRSL_Mem().Free(strBuffer);
    }
    return result;
}

HRESULT32 HRLN_HRSL2_APP_VarSourcePost(HRLN_HRSL2_RT_CTX* a_pCtx, void*, HRLN_HRSL2_VAR_DATA* a_pVarData, HRLN_OMU_VALUE* a_pResult)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pVarData);
    const HRLN_HRSL2_POST_DATA& post = a_pCtx->pPostData;
    const MSTR& name = a_pVarData->mstrName;
    // Searches the parameters of this context alone, unlike PostParameter, which also climbs to
    // the parents. If a name was posted twice, the first one counts.
    for (uint32_t i = 0; name.strContent != nullptr && i < post.unParameterCount; ++i) {
        if (SameName(post.apmstrName[i], name.strContent, name.unLength)) {
            // A form value arrives URL-encoded, as a query value does; decoded,
            // then escaped like every other value taken from the request.
            const MSTR* pValue = post.apmstrValue[i];
            // A parameter that was sent without a value is delivered as empty text, which keeps it
            // apart from one that was not sent at all.
            const MSTR raw = pValue != nullptr && pValue->strContent != nullptr ? *pValue : MSTR_View("", 0);
            MSTR decoded = MSTR_EMPTY_VIEW();
            uint32_t bChanged = 0;
            HRESULT32 result = HRLN_HRSL2_g_pEscaper->internal_Decode(&raw, HRLN_HRSL2_g_pURLDecoder, 0, &decoded, &bChanged);
            if (!HRLN_IS_ERROR(result)) {
                result = HRLN_HRSL2_VARS_Finalize(decoded.strContent != nullptr ? decoded.strContent : "",
                                                  decoded.strContent != nullptr ? decoded.unLength : 0, a_pResult);
            }
            // The decoder's buffer exists just when it changed something. It is freed after
            // Finalize, which still reads from it.
            if (bChanged) {
                HRLN_HRSL2_g_pEscaper->FreeBuffer(&decoded.strContent);
            }
            return result;
        }
    }
    return HRSL_NOT_FOUND;
}
