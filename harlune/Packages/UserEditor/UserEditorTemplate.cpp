// The template-side view of the user database: "GetUserData" and the
// variable source "USER_EDITOR". Names and values come from users (a user may
// set his own REAL_NAME), so every one is XML-escaped before it goes into the
// fragment an administrator's page shows.
#include <cstring>

#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Packages/UserEditor/UserEditorInternal.h"

namespace {

// Builds small XML fragments about users for template pages. HRLN_USEREDITOR_GetUserData describes
// one user with his attributes and groups; the variable source hands "UserList" to
// HRLN_USEREDITOR_UserList, which lists the names. Both get the request from the template context,
// check the caller's access before reading data, write into a UE_Output and copy its text into the
// result. They differ in refusal: GetUserData leaves an empty text and reports success, UserList
// returns an error.
const char* const kUserAttributes[] = {"NAME",         "REAL_NAME",      "DESCRIPTION", "LANGUAGE",
                                       "PW_CHANGED",   "PW_MAX_AGE",     "PW_MIN_AGE",  "PW_PREWARNING",
                                       "PW_HISTORY_LEN", "PW_MIN_LEN",   "PW_CHAR_CLASSES"};
constexpr const char* kNoRequest = "pECB was HRLN_NULL Can only be called due a HTTP Request.\n";

const HRLN_STREAM_IF& UE_Strm()
{
    return *HRLN_g_pMCB->pStream;
}

const HRLN_OMUTILS_IF& UE_OM()
{
    return *HRLN_UE_g_pOMUtils;
}

// Closes the memory stream and the enumeration however the list ends.
struct UE_Output {
    // Initialized in the constructor and freed in the destructor, so an early return needs no
    // clean-up of its own.
    STRM stream{};
    // Stays null unless a list is enumerated; whoever opens an enumeration stores it here to have
    // it closed.
    HRLN_XUDB_ENUM* pEnum = nullptr;
    UE_Output() { UE_Strm().InitStream(&stream); }
    ~UE_Output()
    {
        UE_Strm().FreeStream(&stream);
        if (pEnum != nullptr) {
            HRLN_UE_g_pUdb->EnumClose(&pEnum);
        }
    }
    // A copy would free the same stream and close the same enumeration twice.
    UE_Output(const UE_Output&) = delete;
    UE_Output& operator=(const UE_Output&) = delete;

    HRESULT32 Write(const char* a_strText) { return UE_Strm().Write(&stream, a_strText, static_cast<uint32_t>(std::strlen(a_strText))); }
    // A text of a user, escaped for an XML attribute in either quotes.
    HRESULT32 WriteEscaped(const char* a_pText, uint32_t a_unLength)
    {
        // A null text is written as an empty one, whatever length came with it.
        const MSTR text = MSTR_View(a_pText != nullptr ? a_pText : "", a_pText != nullptr ? a_unLength : 0);
        MSTR escaped = MSTR_EMPTY_VIEW();
        uint32_t bChanged = 0;
        HRESULT32 result = HRLN_UE_g_pEscaper->Encode(&text, "XML", "Attribute", 0, &escaped, &bChanged);
        if (!HRLN_IS_ERROR(result)) {
            result = UE_Strm().Write(&stream, escaped.strContent, escaped.unLength);
        }
        // Only a changed text has a buffer of its own to free. This happens after the write, which
        // still reads from it, and also when the write failed.
        if (bChanged != 0) {
            HRLN_UE_g_pEscaper->FreeBuffer(&escaped.strContent);
        }
        return HRLN_RETAG(result, MODULE_USEREDITOR);
    }
    HRESULT32 WriteEscaped(const char* a_strText) { return WriteEscaped(a_strText, static_cast<uint32_t>(std::strlen(a_strText))); }
    // The whole text as the result, a text value of its own.
    HRESULT32 SetResult(HRLN_OMU_VALUE* a_pvalResult)
    {
        // Writing leaves the position at the end, and both calls below count from the current
        // position; without the reset the text would come out empty.
        UE_Strm().RESET(&stream);
        const uint32_t unLength = UE_Strm().StrLenFromActPos(&stream);
        // An empty stream is replaced by a literal, so InitValue always gets a real pointer.
        const char* pText = unLength != 0 ? UE_Strm().StringFromActPos(&stream) : "";
        return HRLN_RETAG(UE_OM().InitValue(a_pvalResult, pText, unLength, HRLN_VT_LPSTR, 1, 0), MODULE_USEREDITOR);
    }
};

// What a refused GetUserData leaves: the empty text, and success.
HRESULT32 UE_EmptyText(HRLN_OMU_VALUE* a_pvalResult)
{
    UE_OM().InitValue(a_pvalResult, "", 0, HRLN_VT_LPSTR, 1, 0);
    return UE_OK;
}

// The user a GetUserData without argument names: "User=" in the query up to
// the next "&", taken as it stands.
MSTR UE_UserOfQuery(const ECB* a_pECB)
{
    // Only the part after "?" is searched. "/page?User=ann&x=1" gives "ann"; without "?" or
    // "User=" the anonymous user is meant.
    const char* strQuery = a_pECB->strQueryString != nullptr ? std::strchr(a_pECB->strQueryString, '?') : nullptr;
    const char* strUser = strQuery != nullptr ? std::strstr(strQuery, "User=") : nullptr;
    if (strUser == nullptr) {
        return MSTR_View(HRLN_XUDB_ANONYMOUS);
    }
    strUser += std::strlen("User=");
    // Stops at "&" or at the end of the text. The view points into the request's query string and
    // lives no longer than that.
    return MSTR_View(strUser, static_cast<uint32_t>(std::strcspn(strUser, "&")));
}

bool UE_IsMember(HRLN_XUDB_REALMS a_aGroups, const char* a_strGroup)
{
    // The list ends with a null entry; a null list has no members. Names are compared exactly,
    // including case.
    for (; a_aGroups != nullptr && *a_aGroups != nullptr; ++a_aGroups) {
        if (std::strcmp(*a_aGroups, a_strGroup) == 0) {
            return true;
        }
    }
    return false;
}

HRESULT32 UE_GetECB(HRLN_HRSL2_RT_CTX* a_pCtx, ECB** a_ppECB)
{
    *a_ppECB = nullptr;
    if (a_pCtx != nullptr) {
        HRLN_UE_g_pHRSL2->GetECB(a_pCtx, a_ppECB);
    }
    // The pointer decides, not the result of GetECB: a missing context and a context without a
    // request both give UE_NOT_INITIALIZED.
    return *a_ppECB != nullptr ? UE_OK : UE_NOT_INITIALIZED;
}

}  // namespace

// Takes the user from its single argument or, with any other number of arguments, from the query.
// The fragment is written completely into a UE_Output first, so a failure on the way leaves no
// partial text in the result.
HRESULT32 HRLN_USEREDITOR_GetUserData(HRLN_HRSL2_RT_CTX* a_pCtx, uint32_t /*a_unFlags*/, const MSTR* /*a_pmstrName*/,
                                      int32_t a_nArgc, HRLN_OMU_VALUE* a_avalArgv, HRLN_OMU_VALUE* a_pvalResult)
{
    HRLN_GUARD_RUNNING(MODULE_USEREDITOR, HRLN_UE_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_USEREDITOR, a_pvalResult);
    ECB* pECB = nullptr;
    if (HRLN_IS_ERROR(UE_GetECB(a_pCtx, &pECB))) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, UE_NOT_INITIALIZED, "%s", kNoRequest);
        return UE_EmptyText(a_pvalResult);
    }
    MSTR mstrUser = MSTR_View(HRLN_XUDB_ANONYMOUS);
    if (a_nArgc == 1 && a_avalArgv != nullptr) {
        void* pvText = nullptr;
        uint32_t unLength = 0;
        // ConvertValue works on the argument itself, and mstrUser then views its text. If either
        // call fails, the anonymous user stays selected; the query isn't consulted.
        if (!HRLN_IS_ERROR(UE_OM().ConvertValue(&a_avalArgv[0], HRLN_VT_LPSTR)) &&
            !HRLN_IS_ERROR(UE_OM().GetRawValue(&a_avalArgv[0], &pvText, &unLength)) && pvText != nullptr) {
            mstrUser = MSTR_View(static_cast<const char*>(pvText), unLength);
        }
    } else {
        mstrUser = UE_UserOfQuery(pECB);
    }
    const HRLN_USERDATABASE_IF& udb = *HRLN_UE_g_pUdb;
    const HRLN_USER_HANDLE hCaller = pECB->hUser;
    // Read access to the named user is needed before anything about him is fetched. The name may
    // come straight from the query, so this check is what ties it to the caller's rights.
    if (HRLN_IS_ERROR(udb.CheckAccess(hCaller, pECB, &mstrUser, nullptr, HRLN_XUDB_ACCESS_READ))) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, UE_CREDENTIALS, "Illegal getUserDataRequest.\n");
        return UE_EmptyText(a_pvalResult);
    }
    UE_Output out;
    HRESULT32 result = out.Write("<?xml version=\"1.0\" standalone=\"yes\" ?>\r\n  <USER ");
    for (const char* strAttribute : kUserAttributes) {
        MSTR* pmstrValue = nullptr;
        uint32_t bFree = 0;
        // An attribute that is missing or can't be read is left out of the tag; the others are
        // still written.
        if (!HRLN_IS_ERROR(udb.GetUserAttribute(hCaller, &mstrUser, strAttribute, &pmstrValue, &bFree)) && pmstrValue != nullptr) {
            out.Write(strAttribute);
            out.Write("=\"");
            out.WriteEscaped(MSTR_Raw(pmstrValue), MSTR_Len(pmstrValue));
            result = out.Write("\"\r\n        ");
        }
        // The database says whether the value is the caller's to free. Tested outside the
        // condition above, so a value is released even when it wasn't written.
        if (bFree != 0) {
            HRLN_g_pMCB->pString->Free(&pmstrValue);
        }
    }
    out.Write(">\r\n");
    HRLN_XUDB_REALMS aCallerGroups = nullptr;
    HRLN_XUDB_REALMS aUserGroups = nullptr;
    // The group lists are the database's own: read under its lock.
    const std::lock_guard viewLock(HRLN_XUDB_Mutex());
    // The lock was taken after out was made, so it is released before the stream is freed. Both
    // lists are used only while it is held.
    if (HRLN_IS_ERROR(udb.GetRealms(hCaller, &aCallerGroups))) {
        return UE_EmptyText(a_pvalResult);
    }
    result = udb.GetRealmsByUsername(&mstrUser, &aUserGroups);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, HRLN_RETAG(result, MODULE_USEREDITOR), " Failed: Cannot get realms of user.\n");
        return UE_EmptyText(a_pvalResult);
    }
    // Only the caller's groups are listed; CHECKED marks the ones the user shares.
    for (HRLN_XUDB_REALMS pGroup = aCallerGroups; pGroup != nullptr && *pGroup != nullptr; ++pGroup) {
        out.Write("    <GROUP NAME=\"");
        out.WriteEscaped(*pGroup);
        if (UE_IsMember(aUserGroups, *pGroup)) {
            // The quote of the previous value is closed here and the new one left open for the
            // next piece. A shared group "staff" whose GroupIsRealm answer is set ends as <GROUP
            // NAME="staff" CHECKED="Yes" HAS_A1="Yes" />.
            out.Write("\" CHECKED=\"Yes");
            uint32_t bIsRealm = 0;
            // A failed query only leaves HAS_A1 out; the group is still listed.
            if (!HRLN_IS_ERROR(udb.GroupIsRealm(hCaller, &mstrUser, *pGroup, &bIsRealm)) && bIsRealm != 0) {
                out.Write("\" HAS_A1=\"Yes");
            }
        }
        out.Write("\" />\r\n");
    }
    result = out.Write("  </USER>\r\n");
    if (!HRLN_IS_ERROR(result)) {
        result = out.SetResult(a_pvalResult);
    }
    return HRLN_IS_ERROR(result) ? HRLN_RETAG(result, MODULE_USEREDITOR) : UE_OK;
}

HRESULT32 HRLN_USEREDITOR_VarSourceCB(HRLN_HRSL2_RT_CTX* a_pCtx, void* /*a_pvCookie*/, HRLN_HRSL2_VAR_DATA* a_pVarData,
                                      HRLN_OMU_VALUE* a_pvalResult)
{
    HRLN_GUARD_PTR(MODULE_USEREDITOR, a_pVarData);
    // Length and content must both match, so "UserList2" isn't taken for "UserList". For other
    // names the result value is left untouched and success is returned.
    if (MSTR_Len(&a_pVarData->mstrName) == std::strlen("UserList") &&
        std::memcmp(MSTR_Raw(&a_pVarData->mstrName), "UserList", std::strlen("UserList")) == 0) {
        return HRLN_RETAG(HRLN_USEREDITOR_UserList(a_pCtx, a_pvalResult), MODULE_USEREDITOR);
    }
    return UE_OK;
}

// Needs administrator access for the list as a whole and read access for each name in it. The text
// goes into a_pvalResult or, when that is null, directly into the page's output.
HRESULT32 HRLN_USEREDITOR_UserList(HRLN_HRSL2_RT_CTX* a_pCtx, HRLN_OMU_VALUE* a_pvalResult)
{
    HRLN_GUARD_RUNNING(MODULE_USEREDITOR, HRLN_UE_g_bShuttingDown);
    if (a_pCtx == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, UE_NULL_PARAM, " Null Parameter: a_pHRSLContext\n");
    }
    ECB* pECB = nullptr;
    if (HRLN_IS_ERROR(UE_GetECB(a_pCtx, &pECB))) {
        HRLN_FAIL(HRLN_LVL_WARNING, UE_NOT_INITIALIZED, "%s", kNoRequest);
    }
    const HRLN_USERDATABASE_IF& udb = *HRLN_UE_g_pUdb;
    const HRLN_USER_HANDLE hCaller = pECB->hUser;
    if (HRLN_IS_ERROR(udb.CheckAccess(hCaller, pECB, nullptr, nullptr, HRLN_XUDB_ACCESS_ADMIN))) {
        HRLN_FAIL(HRLN_LVL_PARAM, UE_NOT_AUTHENTICATED, "Edit User Database failed due lack of authorization.\n");
    }
    UE_Output out;
    HRESULT32 result = out.Write("<?xml version='1.0' standalone='yes' ?>\r\n  <USERLIST>\r\n");
    if (!HRLN_IS_ERROR(result)) {
        // The enumeration is stored in out, so it is closed on each way out of the function,
        // including the failures below.
        result = HRLN_RETAG(udb.EnumUserNames(hCaller, 0, &out.pEnum), MODULE_USEREDITOR);
    }
    // Any valid name is listed, however long: the stream grows as needed.
    for (MSTR* pmstrName = nullptr; !HRLN_IS_ERROR(result);) {
        udb.NextUserName(out.pEnum, &pmstrName);
        // The end of the list is recognized by an empty name, not by the result of NextUserName.
        if (MSTR_Len(pmstrName) == 0) {
            HRLN_g_pMCB->pString->Free(&pmstrName);
            break;
        }
        // A name the caller may not read is skipped silently. The result stays good, so the loop
        // goes on with the next one.
        if (!HRLN_IS_ERROR(udb.CheckAccess(hCaller, pECB, pmstrName, nullptr, HRLN_XUDB_ACCESS_READ))) {
            out.Write("    <USER Name='");
            out.WriteEscaped(MSTR_Raw(pmstrName), MSTR_Len(pmstrName));
            // A failed write ends the loop through its condition; the name is still freed below.
            result = out.Write("' />\r\n");
        }
        HRLN_g_pMCB->pString->Free(&pmstrName);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = out.Write("  </USERLIST>\r\n");
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RETAG(result, MODULE_USEREDITOR), " Failed: Writing the user list failed\n");
    }
    if (a_pvalResult == nullptr) {
        // Rewound so that WriteStream starts at the beginning of the fragment instead of its end.
        UE_Strm().RESET(&out.stream);
        result = HRLN_RETAG(HRLN_UE_g_pHRSL2->WriteStream(a_pCtx, &out.stream), MODULE_USEREDITOR);
    } else {
        result = out.SetResult(a_pvalResult);
    }
    return HRLN_IS_ERROR(result) ? result : UE_OK;
}
