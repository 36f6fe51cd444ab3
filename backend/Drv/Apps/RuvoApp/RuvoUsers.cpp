// "/ruvo" user endpoints: the own record, the user list, one user, adding,
// changing and deleting users, the change of a password.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/websrv2/src/DriveSideIf.h"
#include "backend/Drv/Apps/RuvoApp/RuvoInternal.h"
#include "backend/modules/src/CWebserverPrivilegeHandler.h"
#include "backend/utils/src/contents/ContentPrivilegeSet.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/String.h"

namespace {

// RUVOAPP_Endpoint_AddUser compares before it adds: with 64 names one more is accepted, with 65
// the request is refused.
constexpr uint32_t kMaxUsers = 65;  // "Anonymous" included
// Counted in bytes, not in characters of the encoded text. The Location buffer in
// RUVOAPP_Endpoint_AddUser relies on this limit.
constexpr size_t kMaxName = 100;
// Tested by both ways of changing a password before the database is asked, so that the client gets
// the length problem and not the general policy one.
constexpr size_t kMaxPassword = 120;
constexpr uint32_t kMaxGroups = 32;
// In seconds: 600 is still accepted, 601 is refused.
constexpr size_t kMaxInactivity = 600;
constexpr int32_t kDay = 86400;
constexpr const char* kNoAdminLeft =
    "There must be at least one user with Manage Users and Roles privilege who is not suspended! (disregarding Anonymous)\n";

const HRLN_STRING_IF& Str()
{
    return *HRLN_g_pMCB->pString;
}

// The result points into a_text and owns nothing. The text has to outlive it, and a view of a
// string that is assigned anew must be made again.
MSTR ViewOf(std::string_view a_text)
{
    return MSTR_View(a_text.data(), static_cast<uint32_t>(a_text.size()));
}

bool IsExtendedRole(std::string_view a_name)
{
    // Without the privilege handler no name counts as an extended role, so the long user object
    // then lists such groups too.
    CWebserverPrivilegeHandler* pRoles = Ruvo_Roles();
    return pRoles != nullptr && pRoles->getRoleMap().count(webstl::string(a_name)) != 0;
}

bool IsHostRole(std::string_view a_name)
{
    // Without the privilege handler every name is refused, and RUVOAPP_Endpoint_AddUser then
    // accepts no groups.
    CWebserverPrivilegeHandler* pRoles = Ruvo_Roles();
    return pRoles != nullptr && pRoles->isRole(webstl::string(a_name).c_str());
}

// The names of the users in the database's order.
webstl::vector<RuvoText> UserNames(bool* a_pbStarted = nullptr)
{
    webstl::vector<RuvoText> names;
    HRLN_XUDB_ENUM* pEnum = nullptr;
    const bool bStarted = !HRLN_IS_ERROR(RuvoUdb().EnumUserNames(Ruvo_System(), 0, &pEnum));
    MSTR* pmstrName = nullptr;
    // Each name is copied and its database string freed at once; the first error or null name ends
    // the list. a_pbStarted lets callers tell an empty list from an enumeration that could not be
    // opened.
    while (bStarted && !HRLN_IS_ERROR(RuvoUdb().NextUserName(pEnum, &pmstrName)) && pmstrName != nullptr) {
        names.push_back(Ruvo_Text(pmstrName));
        Str().Free(&pmstrName);
    }
    if (bStarted) {
        RuvoUdb().EnumClose(&pEnum);
    }
    if (a_pbStarted != nullptr) {
        *a_pbStarted = bStarted;
    }
    return names;
}

// Days until the password of the user expires, when that is within the pre-warning time.
bool WarningDays(std::string_view a_user, int32_t* a_pnDays)
{
    MSTR* pmstrWarning = nullptr;
    uint32_t bFound = 0;
    int32_t nWarning = 0;
    // A missing or unreadable PW_PREWARNING leaves the warning time at 0, and the last line then
    // accepts only results of 0 or less.
    if (!HRLN_IS_ERROR(RuvoUdb().GetGlobalAttribute(Ruvo_System(), "PW_PREWARNING", &pmstrWarning, &bFound)) && pmstrWarning != nullptr) {
        uint32_t unConsumed = 0;
        if (HRLN_IS_ERROR(Str().ToLong(pmstrWarning, &nWarning, &unConsumed))) {
            nWarning = 0;
        }
    }
    Str().Free(&pmstrWarning);
    const MSTR mstrUser = ViewOf(a_user);
    HRLN_TIME expiry{};
    HRLN_TIME now{};
    HRLN_TIME_PACKED packed{};
    int32_t nDiff = 0;
    // An empty expiry time ends here with false, as does a failure of any of the time calls; the
    // user object then has no warning member.
    if (HRLN_IS_ERROR(RuvoUdb().GetPasswordExpiry(Ruvo_System(), &mstrUser, &expiry)) ||
        HRLN_IS_ERROR(HRLN_g_pMCB->pTimer->Pack(&expiry, &packed)) || HRLN_g_pMCB->pTimer->IsEmptyP(&packed) != 0 ||
        HRLN_IS_ERROR(HRLN_g_pMCB->pTimer->GetSystemTime(&now)) ||
        HRLN_IS_ERROR(HRLN_g_pMCB->pTimer->DiffUnpacked(&now, &expiry, &nDiff))) {
        return false;
    }
    *a_pnDays = 1 - nDiff / kDay;
    return *a_pnDays <= nWarning / kDay;
}

// The "groups" array of a user object; the first failed privileges insert ends it (closed all the same).
HRESULT32 WriteGroups(HRLN_JSON_WRITER* a_pWriter, std::string_view a_name, bool a_bLong, HRLN_USER_HANDLE a_hUser)
{
    HRLN_XUDB_REALMS aGroups = nullptr;
    const std::lock_guard viewLock(HRLN_XUDB_Mutex());  // the list is the user database's own
    HRESULT32 result = RuvoUdb().GetRealmsByUsername(RuvoText(a_name).c_str(), &aGroups);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_FILE, "RUVOAPP_GetUser", HRLN_RETAG(result, MODULE_DRIVE), " Failed: Cannot get realms of user.\n");
    }
    result = RuvoJson().Writer_BeginNode(a_pWriter, "groups", HRLN_JSON_E_Type_Array);
    bool bInserted = true;
    // The login realm is kept out of the answer in both forms, the extended roles only in the long
    // one. bInserted stops the loop without turning result into an error, so the array is still
    // closed below.
    for (HRLN_XUDB_REALMS p = aGroups; p != nullptr && *p != nullptr && bInserted && !HRLN_IS_ERROR(result); ++p) {
        const std::string_view group(*p);
        if (group.empty() || HRLN_AsciiEqualNoCase(group, RUVO_LOGIN_REALM) || (a_bLong && IsExtendedRole(group))) {
            continue;
        }
        result = Ruvo_WriteRole(a_pWriter, group, a_hUser, &bInserted);
    }
    return HRLN_IS_ERROR(result) ? result : RuvoJson().Writer_EndNode(a_pWriter, HRLN_JSON_E_Type_Array);
}

// "suspended" and "inactivity" of a body; a problem answered here ends the request (*a_ppECB null).
HRESULT32 SetAttributes(ECB** a_ppECB, HRLN_JSON_PARAM* a_pBody, std::string_view a_user)
{
    const MSTR mstrUser = ViewOf(a_user);
    const RuvoText instance(a_user);
    // A body that is no object has no members to visit and counts as success. Members are applied
    // in the body's order, so an earlier one may be stored already when a later one is refused;
    // the callers undo that.
    for (HRLN_JSON_PARAM* p = a_pBody != nullptr && a_pBody->eType == HRLN_JSON_E_Type_Object ? a_pBody->value.object.pFirstChild : nullptr;
         p != nullptr; p = p->pNext) {
        const MSTR* pmstrValue = HRLN_REST_TextOf(p);
        MSTR mstrName = MSTR_EMPTY_VIEW();
        if (pmstrValue == nullptr || HRLN_IS_ERROR(RuvoJson().GetName(p, &mstrName))) {
            continue;
        }
        const RuvoText name = Ruvo_Text(&mstrName);
        const RuvoText value = Ruvo_Text(pmstrValue);
        HRESULT32 result = RUVO_OK;
        if (HRLN_AsciiEqualNoCase(name, "suspended")) {
            const bool bSuspend = RUVOAPP_IsTrue(value);
            // Only suspending needs the administrator test; lifting a suspension goes straight to
            // the database.
            if (bSuspend && !RUVOAPP_ActiveAdminExists(Ruvo_System(), a_user)) {
                return RUVOAPP_SendProblem(a_ppECB, RP_MUST_HAVE_NOT_SUSPENDED, "There must be at least one user who is not suspended!\n",
                                           instance.c_str());
            }
            result = RuvoUdb().SetUserAttribute(Ruvo_System(), &mstrUser, "DEACTIVATED", bSuspend ? "TRUE" : "FALSE");
        } else if (HRLN_AsciiEqualNoCase(name, "inactivity")) {
            if (a_user == RUVO_ANONYMOUS) {
                return RUVOAPP_SendProblem(a_ppECB, RP_BAD_REQUEST, "Only suspended and privileges can be changed for Anonymous!\n",
                                           instance.c_str());
            }
            size_t unSeconds = 0;
            if (!Ruvo_ToSize(value, &unSeconds)) {
                HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "RUVOAPP_SetAttributes", RUVO_RESULT(ST_MALFORMED_REQUEST),
                                " Failed: Converting string to long (inactivity) failed.\n");
                return RUVO_RESULT(ST_MALFORMED_REQUEST);
            }
            // Answered as a problem through the connection, while text that is no number comes
            // back as an error for the caller to answer. Callers therefore have to test both the
            // result and *a_ppECB.
            if (unSeconds > kMaxInactivity) {
                return RUVOAPP_SendProblem(a_ppECB, RP_BAD_REQUEST, "Wrong value for inactivity!\n", instance.c_str());
            }
            // The session time-out that holds (milliseconds); the user database
            // keeps "inactivity" (seconds, what is shown) with it, whatever the
            // body's spelling. 0: the factory's time-out.
            char achMilliseconds[24];
            // A body value of 600 is stored as "600000", a value of 0 as "0".
            std::snprintf(achMilliseconds, sizeof(achMilliseconds), "%zu", unSeconds * 1000);
            result = RuvoUdb().SetUserAttribute(Ruvo_System(), &mstrUser, "INACTIVITY_TIMEOUT", achMilliseconds);
        }
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_FILE, "RUVOAPP_SetAttributes", HRLN_RETAG(result, MODULE_DRIVE), " Failed: Setting attribute failed\n");
        }
    }
    return RUVO_OK;
}

// Answers the short user object, with a status line and location when given.
HRESULT32 AnswerUser(ECB** a_ppECB, std::string_view a_name, const char* a_strStatus = nullptr, HRLN_STRARG a_strLocation = nullptr)
{
    // The object is built completely before anything is sent. On a failure up to that point
    // *a_ppECB stays set and the caller can still answer with an error.
    RuvoAnswer answer;
    HRESULT32 result = answer.Created();
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_FILE, HRLN_RETAG(result, MODULE_DRIVE), " Failed: Creating JSON writer failed\n");
        return HRLN_RETAG(result, MODULE_DRIVE);
    }
    result = RUVOAPP_GetUser(a_name, (*a_ppECB)->hUser, answer.W(), false);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The pointer is cleared whatever Send returns, because the connection must not be answered a
    // second time.
    result = answer.Send(*a_ppECB, a_strStatus, a_strLocation);
    *a_ppECB = nullptr;
    return result;
}

HRESULT32 GetUser(ECB* a_pECB, std::string_view a_name, bool a_bLong)
{
    RuvoAnswer answer;
    HRESULT32 result = answer.Created();
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_FILE, HRLN_RETAG(result, MODULE_DRIVE), " Failed: Creating JSON writer failed\n");
        return HRLN_RETAG(result, MODULE_DRIVE);
    }
    const RuvoText instance(a_name);
    result = RUVOAPP_GetUser(a_name, a_pECB->hUser, answer.W(), a_bLong);
    if (HRLN_IS_ERROR(result)) {
        // The database status is judged by the HTTP code it maps to: 404 becomes "User not found",
        // every other failure is reported as missing read access.
        if (HRLN_StatusToHttp(HRLN_STATUS(result)).unCode == 404) {
            return RUVOAPP_SendProblem(&a_pECB, RP_USER_NOT_FOUND, "User not found", instance.c_str());
        }
        return RUVOAPP_SendProblem(&a_pECB, RP_NO_READ_ACCESS, "No access to user", instance.c_str());
    }
    return answer.Send(a_pECB);
}

}  // namespace

// Writes one role object with its name, its protected flag and its privileges. *a_pbInserted is
// set only when the first parts were written, so the caller presets it. A failed privileges insert
// is reported through that flag alone and the function's result stays good.
HRESULT32 Ruvo_WriteRole(HRLN_JSON_WRITER* a_pWriter, std::string_view a_name, HRLN_USER_HANDLE a_hUser, bool* a_pbInserted)
{
    const MSTR mstrName = ViewOf(a_name);
    HRESULT32 result = RuvoJson().Writer_BeginNode(a_pWriter, nullptr, HRLN_JSON_E_Type_Object);
    if (!HRLN_IS_ERROR(result)) {
        result = RuvoJson().Writer_WriteStringNode(a_pWriter, "name", &mstrName);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = RuvoJson().Writer_WriteBoolNode(a_pWriter, "protected", RuvoUdb().IsProtectedGroup(&mstrName) != 0 ? 1 : 0);
    }
    if (!HRLN_IS_ERROR(result)) {
        ContentPrivilegeSet privileges(a_hUser);
        // The text holder keeps the generated privileges until they have been written and releases
        // them at the end of the block.
        const ContentText text(privileges.createRoleContent(a_name));
        *a_pbInserted = text != nullptr && !HRLN_IS_ERROR(RuvoJson().Writer_WriteJson(a_pWriter, "privileges", text.get()));
        if (!*a_pbInserted) {
            HRLN_BAILOUT_AS(HRLN_LVL_FILE, "RUVOAPP_WriteCdGroupList", RUVO_RESULT(ST_FAILED), " Failed: Adding privileges to object failed!");
        }
    }
    // Closed also after a failed insert: the answer stays a whole JSON document.
    return HRLN_IS_ERROR(result) ? result : RuvoJson().Writer_EndNode(a_pWriter, HRLN_JSON_E_Type_Object);
}

// Writes one user object into a_pWriter. The short form serves lists and other users; the long one
// adds the token, password state and session count for the own record. The handle a_hToken is the
// requesting session's and is used for the token and the role privileges, not to pick the user.
HRESULT32 RUVOAPP_GetUser(std::string_view a_name, HRLN_USER_HANDLE a_hToken, HRLN_JSON_WRITER* a_pWriter, bool a_bLong)
{
    const RuvoText name(a_name);
    const MSTR mstrName = ViewOf(a_name);
    // Tested before the first write, so an unknown user leaves nothing behind in the writer.
    // RUVOAPP_Endpoint_ListUsers depends on that.
    if (!Ruvo_UserExists(a_name)) {
        return RUVO_RESULT(ST_NOT_FOUND);
    }
    const bool bSuspended = Ruvo_Suspended(a_name);
    const HRLN_JSON_IF& json = RuvoJson();
    // A suspended Anonymous asking for its own record gets a fixed object with empty name, empty
    // token and no groups, so that a client without a login still receives a complete answer.
    if (a_bLong && name == RUVO_ANONYMOUS && bSuspended) {
        return json.WPrintf(a_pWriter,
                            "{ name: %M, logins: %S, inactivity: %S, suspended: %B, token: %M, ruvoEnabled: %B, pwExpired: %B, groups: [] }",
                            HRLN_JSON_Str(""), size_t{0}, size_t{0}, 0u, HRLN_JSON_Str(""), 1u, 0u);
    }
    bool bFound = false;
    // The stored NAME is preferred, as the requested name may be spelled differently; without that
    // attribute the name is shown as requested.
    RuvoText shown = Ruvo_UserAttribute(a_name, "NAME", &bFound);
    if (!bFound) {
        shown = name;
    }
    uint32_t unSessions = 0;
    RuvoUdb().GetActiveSessions(&mstrName, &unSessions);
    size_t unInactivity = 0;
    // A missing or unreadable value is shown as 0.
    if (!Ruvo_ToSize(Ruvo_UserAttribute(a_name, "inactivity"), &unInactivity)) {
        unInactivity = 0;
    }
    const MSTR mstrShown = ViewOf(shown);
    HRESULT32 result = json.Writer_BeginNode(a_pWriter, nullptr, HRLN_JSON_E_Type_Object);
    if (!HRLN_IS_ERROR(result)) {
        result = json.Writer_WriteStringNode(a_pWriter, "name", &mstrShown);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = json.Writer_WriteSizeNode(a_pWriter, "logins", unSessions);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = json.Writer_WriteULongNode(a_pWriter, "inactivity", static_cast<uint32_t>(unInactivity));
    }
    if (!HRLN_IS_ERROR(result)) {
        result = json.Writer_WriteBoolNode(a_pWriter, "suspended", bSuspended ? 1 : 0);
    }
    if (a_bLong && !HRLN_IS_ERROR(result)) {
        MSTR mstrToken = MSTR_EMPTY_VIEW();
        {
            const std::lock_guard viewLock(HRLN_XUDB_Mutex());  // the token is the session's own text
            // A failed lookup gives an empty token and not an error. The lock also covers the
            // write, since mstrToken is only a view.
            if (HRLN_IS_ERROR(RuvoUdb().GetSecToken(a_hToken, 1, &mstrToken))) {
                mstrToken = MSTR_EMPTY_VIEW();
            }
            result = json.Writer_WriteStringNode(a_pWriter, "token", &mstrToken);
        }
        bool bRuvo = false;
        for (const RuvoText& other : UserNames()) {
            // False only as long as the database holds no name besides Anonymous: the list
            // Anonymous alone gives false, Anonymous and one more user gives true.
            bRuvo = bRuvo || other != RUVO_ANONYMOUS;
        }
        if (!HRLN_IS_ERROR(result)) {
            result = json.Writer_WriteBoolNode(a_pWriter, "ruvoEnabled", bRuvo ? 1 : 0);
        }
        if (!HRLN_IS_ERROR(result)) {
            result = json.Writer_WriteBoolNode(a_pWriter, "pwExpired", HRLN_AsciiEqualNoCase(Ruvo_UserAttribute(a_name, "PW_EXPIRED"), "TRUE") ? 1 : 0);
        }
        int32_t nDays = 0;
        // The member is left out altogether when no warning is due, so clients must treat it as
        // optional.
        if (!HRLN_IS_ERROR(result) && WarningDays(shown, &nDays)) {
            result = json.Writer_WriteLongNode(a_pWriter, "warningDays", nDays);
        }
        if (!HRLN_IS_ERROR(result)) {
            const uint32_t unCount = g_pRuvoConnections != nullptr ? g_pRuvoConnections->GetCount(0) : 0;
            result = json.Writer_WriteULongNode(a_pWriter, "numSessions", unCount);
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = WriteGroups(a_pWriter, a_name, a_bLong, a_hToken);
    }
    // After an error the object stays open; the caller has to drop the writer's content and not
    // send it.
    return HRLN_IS_ERROR(result) ? result : json.Writer_EndNode(a_pWriter, HRLN_JSON_E_Type_Object);
}

HRESULT32 RUVOAPP_Endpoint_GetMe(ECB* a_pECB, REST_URL_PARAMS*)
{
    // The only use of the long form: the name comes from the connection and not from the request.
    return GetUser(a_pECB, Ruvo_OwnName(a_pECB), true);
}

HRESULT32 RUVOAPP_Endpoint_GetUserWrapper(ECB* a_pECB, REST_URL_PARAMS* a_pParams)
{
    if (a_pParams == nullptr || a_pParams->unCount < 1) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, __func__, HRLN_RESULT(ST_NULL_PARAM, 0x0100),
                     "pParams->unCount < 1 was TRUE:\n    No user name present in params\n");
    }
    return GetUser(a_pECB, Ruvo_Text(&a_pParams->amstrValues[0]), false);
}

HRESULT32 RUVOAPP_Endpoint_ListUsers(ECB* a_pECB, REST_URL_PARAMS*)
{
    RuvoAnswer answer;
    HRESULT32 result = answer.Created();
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, HRLN_RETAG(result, MODULE_DRIVE), " Failed: Creating JSON writer failed\n");
    }
    bool bStarted = false;
    // The names are collected and the enumeration closed before the first user is read, so no
    // enumeration is open during the lookups below.
    const webstl::vector<RuvoText> names = UserNames(&bStarted);
    result = RuvoJson().Writer_BeginNode(answer.W(), nullptr, HRLN_JSON_E_Type_Array);
    if (!bStarted || HRLN_IS_ERROR(result)) {
        return RUVOAPP_SendProblem(&a_pECB, RP_NO_READ_ACCESS, "No access to users", nullptr);
    }
    for (const RuvoText& name : names) {
        if (!name.empty()) {
            // A user deleted since the names were read is simply missing from the array, because
            // RUVOAPP_GetUser returns before it writes anything.
            RUVOAPP_GetUser(name, a_pECB->hUser, answer.W(), false);
        }
    }
    RuvoJson().Writer_EndNode(answer.W(), HRLN_JSON_E_Type_Array);
    return answer.Send(a_pECB);
}

// Checks the whole request before it touches the database: name, password, duplicate, groups, then
// the number of users and the name's length. Only then is the account created, given its groups
// and attributes, and answered with 201 and its location.
HRESULT32 RUVOAPP_Endpoint_AddUser(void* a_pvBlock, ECB* a_pECB, HRESULT32 a_unRead, uint32_t, void* a_pvParsed)
{
    const RuvoBody body(a_pvBlock, a_pvParsed);
    if (!body.Begin(a_pECB, a_unRead, __func__)) {
        return RUVO_OK;
    }
    const HRLN_JSON_IF& json = RuvoJson();
    // A new user is named by the request, never the caller's own name.
    bool bNamed = false;
    const RuvoText name = RUVOAPP_GetNamedUser(a_pECB, body.Root(), &bNamed);
    const MSTR mstrName = ViewOf(name);
    const MSTR* pmstrPassword = HRLN_REST_Member(json, body.Root(), "password");
    const bool bNoPassword = pmstrPassword == nullptr || pmstrPassword->unLength == 0;
    HRLN_JSON_PARAM* pGroups = nullptr;
    // The entries point into the parsed body, which has to stay alive until the groups are added
    // below.
    webstl::vector<const MSTR*> groups;
    HRESULT32 result = RUVO_OK;
    // What the client is told beside the refusal (a group's name where one is wrong).
    webstl::string detail;
    if (name.empty()) {
        HRLN_LOG(HRLN_LVL_FILE, MODULE_DRIVE, "Empty username not allowed\n");
        result = RUVO_RESULT(ST_MALFORMED_REQUEST);
        detail = bNoPassword ? "The members name (or the query parameter name) and password are missing or empty"
                             : "The member name (or the query parameter name) is missing or empty";
    } else if (bNoPassword) {
        HRLN_LOG(HRLN_LVL_FILE, MODULE_DRIVE, "Empty password not allowed\n");
        result = RUVO_RESULT(ST_MALFORMED_REQUEST);
        detail = "The member password is missing or empty";
    } else if (Ruvo_UserExists(name)) {
        HRLN_LOG(HRLN_LVL_FILE, MODULE_DRIVE, "The user to create already exists!\n");
        result = RUVO_CONFLICT;
        detail = "A user of this name exists already";
    } else if (!HRLN_IS_ERROR(json.GetParam(body.Root(), "groups", &pGroups))) {
        for (HRLN_JSON_PARAM* p = pGroups->eType == HRLN_JSON_E_Type_Array ? pGroups->value.object.pFirstChild : nullptr; p != nullptr;
             p = p->pNext) {
            const MSTR* pmstrGroup = HRLN_REST_TextOf(p);
            // The first entry that is no text or no role known to the privilege handler ends the
            // check, and its name goes into the detail for the client.
            if (pmstrGroup == nullptr || !IsHostRole(Ruvo_Text(pmstrGroup))) {
                HRLN_LOG(HRLN_LVL_FILE, MODULE_DRIVE, "The group to join does not exist\n");
                result = RUVO_RESULT(ST_NOT_FOUND);
                detail = pmstrGroup == nullptr ? webstl::string("Every entry of groups must be a group name")
                                               : "The group " + Ruvo_Text(pmstrGroup) + " is not one of the drive's roles";
                break;
            }
            groups.push_back(pmstrGroup);
        }
        // For anything but an array the loop above did not run, so an earlier result is not
        // overwritten here.
        if (pGroups->eType != HRLN_JSON_E_Type_Array) {
            result = RUVO_RESULT(ST_MALFORMED_REQUEST);
            detail = "The member groups must be an array of group names";
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        bool bStarted = false;
        const size_t unUsers = UserNames(&bStarted).size();
        if (bStarted && unUsers >= kMaxUsers) {
            HRLN_LOG(HRLN_LVL_FILE, MODULE_DRIVE, "\"%s\" BAILED OUT %08X_err: Maximum %u users (with Anonymous) are allowed!\n", __func__,
                     RUVO_RESULT(ST_MALFORMED_REQUEST), kMaxUsers);
            result = RUVO_RESULT(ST_MALFORMED_REQUEST);
            detail = "The drive holds no more users";
        } else if (name.size() > kMaxName) {
            HRLN_LOG(HRLN_LVL_FILE, MODULE_DRIVE, "Wrong username\n");
            result = RUVO_RESULT(ST_MALFORMED_REQUEST);
            detail = "The user name is longer than 100 characters";
        }
    }
    if (HRLN_IS_ERROR(result)) {
        return RuvoApp_MapError(&a_pECB, result, detail.empty() ? nullptr : detail.c_str());
    }
    // A user whose later steps fail is taken out again: a refused request leaves no account behind.
    HRLN_XUDB_Transaction transaction(RuvoUdb());
    result = RuvoUdb().AddUser(Ruvo_System(), &mstrName, pmstrPassword, 0);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT_AS(HRLN_LVL_FILE, __func__, HRLN_RETAG(result, MODULE_DRIVE), " Failed: Adding user failed\n");
        return RuvoApp_MapError(&a_pECB, result);
    }
    // The first group the database refuses ends the loop, and the account is then removed below.
    for (const MSTR* pmstrGroup : groups) {
        result = RuvoUdb().AddRealm(Ruvo_System(), &mstrName, pmstrGroup, nullptr, 8);
        if (HRLN_IS_ERROR(result)) {
            break;
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = SetAttributes(&a_pECB, body.Root(), name);
    }
    // SetAttributes may have answered a problem itself, which shows only in the null connection;
    // this counts as a failure as well.
    if (HRLN_IS_ERROR(result) || a_pECB == nullptr) {
        transaction.Undo();
        RuvoUdb().DeleteUser(Ruvo_System(), &mstrName, 1);
        return RuvoApp_MapError(&a_pECB, result);
    }
    // The prefix "/ruvo/users/" takes 12 characters and the name at most 100, so 112 and the
    // terminator fit.
    char strLocation[160];
    std::snprintf(strLocation, sizeof(strLocation), "%s/%s/%.*s", "/ruvo", "users", static_cast<int>(name.size()), name.c_str());
    result = AnswerUser(&a_pECB, name, "201 Created", strLocation);
    return HRLN_IS_ERROR(result) ? RuvoApp_MapError(&a_pECB, result) : RUVO_OK;
}

// Applies the members of the body in a fixed order: attributes, groups, name, password, then the
// answer. Each stage runs only when the stages before it neither failed nor answered a problem,
// and the stages after the rename work with the new name.
HRESULT32 RUVOAPP_Endpoint_ChangeUser(void* a_pvBlock, ECB* a_pECB, HRESULT32 a_unRead, uint32_t, void* a_pvParsed)
{
    const RuvoBody body(a_pvBlock, a_pvParsed);
    if (!body.Begin(a_pECB, a_unRead, __func__)) {
        return RUVO_OK;
    }
    if (body.Block() == nullptr || body.Block()->unCount != 1) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, __func__, RUVO_RESULT(ST_WRITE_FAILED), "1 == pParams->unCount was FALSE:\n    Params unCount is not 1");
        return RuvoApp_MapError(&a_pECB, RUVO_RESULT(ST_WRITE_FAILED));
    }
    const HRLN_JSON_IF& json = RuvoJson();
    RuvoText name = Ruvo_Text(&body.Block()->amstrParams[0]);
    // Keeps the name the request was addressed to. Problem answers use it even after the rename,
    // which is undone in that case.
    const RuvoText instance = name;
    MSTR mstrName = ViewOf(name);
    if (!Ruvo_UserExists(name)) {
        HRLN_BAILOUT_AS(HRLN_LVL_FILE, __func__, RUVO_RESULT(ST_NOT_FOUND), " Failed: Fetching current user state failed\n");
        return RuvoApp_MapError(&a_pECB, RUVO_RESULT(ST_NOT_FOUND), "User modification failed");
    }
    // Any failure from here on returns the database to this point (rename included).
    HRLN_XUDB_Transaction transaction(RuvoUdb());
    // Without a saved state nothing could be taken back later, so the request ends before the
    // first change.
    HRESULT32 result = transaction.Saved();
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT_AS(HRLN_LVL_FILE, __func__, result, " Failed: Fetching current user state failed\n");
        return RuvoApp_MapError(&a_pECB, result, "User modification failed");
    }
    result = SetAttributes(&a_pECB, body.Root(), name);
    HRLN_JSON_PARAM* pGroups = nullptr;
    if (!HRLN_IS_ERROR(result) && a_pECB != nullptr && !HRLN_IS_ERROR(json.GetParam(body.Root(), "groups", &pGroups))) {
        webstl::vector<RuvoText> wanted;
        for (HRLN_JSON_PARAM* p = pGroups->eType == HRLN_JSON_E_Type_Array ? pGroups->value.object.pFirstChild : nullptr; p != nullptr;
             p = p->pNext) {
            wanted.push_back(Ruvo_Text(HRLN_REST_TextOf(p)));
        }
        bool bAdmin = false;
        for (const RuvoText& group : wanted) {
            bAdmin = bAdmin || HRLN_AsciiEqualNoCase(group, RUVO_ADMIN_ROLE);
        }
        HRLN_XUDB_REALMS aCurrent = nullptr;
        std::unique_lock viewLock(HRLN_XUDB_Mutex());  // the list is the user database's own, until copied
        // 32 groups are accepted, 33 are refused before any of them is applied.
        if (wanted.size() > kMaxGroups) {
            HRLN_BAILOUT_AS(HRLN_LVL_PARAM, __func__, RUVO_RESULT(ST_NULL_PARAM), "More than HRLN_XUDB_MAX_GROUPS realms specified.\n");
            result = RUVO_RESULT(ST_NULL_PARAM);
        } else if (!bAdmin && !RUVOAPP_ActiveAdminExists(Ruvo_System(), name)) {
            result = RUVOAPP_SendProblem(&a_pECB, RP_MUST_HAVE_USER_MANAGER, kNoAdminLeft, instance.c_str());
        } else if (!HRLN_IS_ERROR(RuvoUdb().GetRealmsByUsername(name.c_str(), &aCurrent)) && aCurrent != nullptr) {
            // Copied because the changes below alter the list that aCurrent points to. With the
            // copy made the lock can be released before the database is written.
            webstl::vector<RuvoText> current;
            for (HRLN_XUDB_REALMS p = aCurrent; *p != nullptr; ++p) {
                current.emplace_back(*p);
            }
            viewLock.unlock();
            for (const RuvoText& group : current) {
                // Only the difference is written: with A and B held and B and C wanted, A is
                // deleted, C is added and B is left alone.
                if (std::find(wanted.begin(), wanted.end(), group) == wanted.end()) {
                    RuvoUdb().DeleteRealm(Ruvo_System(), &mstrName, group.c_str());
                }
            }
            // A group the database refuses (the system's own) fails the change.
            for (auto it = wanted.begin(); it != wanted.end() && !HRLN_IS_ERROR(result); ++it) {
                if (std::find(current.begin(), current.end(), *it) == current.end()) {
                    result = RuvoUdb().AddRealm(Ruvo_System(), &mstrName, it->c_str(), nullptr, 8);
                }
            }
        }
    }
    const MSTR* pmstrNewName = HRLN_REST_Member(json, body.Root(), "name");
    if (!HRLN_IS_ERROR(result) && a_pECB != nullptr && pmstrNewName != nullptr) {
        if (pmstrNewName->unLength > kMaxName) {
            HRLN_LOG(HRLN_LVL_FILE, MODULE_DRIVE, "Wrong username\n");
            result = RUVO_RESULT(ST_MALFORMED_REQUEST);
        } else if (name != RUVO_ANONYMOUS) {
            // Until this call succeeds name keeps the old value, so a failed rename leaves the
            // later stages nothing to do under a name that does not exist.
            result = RuvoUdb().SetUserName(Ruvo_System(), &mstrName, pmstrNewName, nullptr);
            if (HRLN_IS_ERROR(result)) {
                HRLN_BAILOUT_AS(HRLN_LVL_FILE, __func__, result, " Failed: Failed to change username\n");
            } else {
                name = Ruvo_Text(pmstrNewName);
                // The view has to be made again together with name, because the old one points to
                // text that was just replaced.
                mstrName = ViewOf(name);
            }
        }
    }
    const MSTR* pmstrPassword = HRLN_REST_Member(json, body.Root(), "password");
    // As with the rename, a password for Anonymous is passed over.
    if (!HRLN_IS_ERROR(result) && a_pECB != nullptr && pmstrPassword != nullptr && name != RUVO_ANONYMOUS) {
        const MSTR* pmstrOld = HRLN_REST_Member(json, body.Root(), "oldpass");
        const MSTR mstrEmpty = MSTR_View("", 0);
        if (pmstrPassword->unLength > kMaxPassword) {
            result = RUVOAPP_SendProblem(&a_pECB, RP_PW_LENGTH, "Wrong password length", instance.c_str());
        } else if (HRLN_IS_ERROR(RuvoUdb().ChangePassword(Ruvo_System(), a_pECB, &mstrName, pmstrOld != nullptr ? pmstrOld : &mstrEmpty,
                                                          pmstrPassword))) {
            result = RUVOAPP_SendProblem(&a_pECB, RP_POLICY_NOT_MATCHED, "Changing password of other user failed\n", instance.c_str());
        } else {
            // The password was just renewed; with the old value RUVOAPP_GetUser would go on
            // reporting pwExpired.
            RuvoUdb().SetUserAttribute(Ruvo_System(), &mstrName, "PW_EXPIRED", "FALSE");
        }
    }
    bool bChanged = false;
    if (!HRLN_IS_ERROR(result) && a_pECB != nullptr) {
        result = AnswerUser(&a_pECB, name);
        // The change counts only when the answer was sent without an error. A null connection
        // alone is not enough, since a problem answer leaves it null too.
        bChanged = !HRLN_IS_ERROR(result) && a_pECB == nullptr;
    }
    // A problem answered on the way is a failure as well: every change goes back.
    if (!bChanged) {
        transaction.Undo();
        // A problem answer may come with a good result, so ST_FAILED takes its place to keep the
        // return path a failure.
        return RuvoApp_MapError(&a_pECB, HRLN_IS_ERROR(result) ? result : RUVO_RESULT(ST_FAILED), "User modification failed");
    }
    return RUVO_OK;
}

HRESULT32 RUVOAPP_Endpoint_DeleteUser(ECB* a_pECB, REST_URL_PARAMS* a_pParams)
{
    if (a_pParams == nullptr || a_pParams->unCount != 1) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, __func__, HRLN_RESULT(ST_NULL_PARAM, 0x0100),
                     "pParams->unCount != 1 was TRUE:\n    DeleteUser receives one parameter: the username to delete\n");
    }
    const RuvoText name = Ruvo_Text(&a_pParams->amstrValues[0]);
    // The three refusals are tested before the database is touched. This one comes first, so
    // deleting the last administrator is answered as that even when users try to delete
    // themselves.
    if (!RUVOAPP_ActiveAdminExists(Ruvo_System(), name)) {
        return RUVOAPP_SendProblem(&a_pECB, RP_MUST_HAVE_USER_MANAGER, kNoAdminLeft, name.c_str());
    }
    if (name == RUVO_ANONYMOUS) {
        return RUVOAPP_SendProblem(&a_pECB, RP_ANONYMOUS_DELETE, "Anonymous user can not be deleted!\n", name.c_str());
    }
    if (name == Ruvo_OwnName(a_pECB)) {
        return RUVOAPP_SendProblem(&a_pECB, RP_FORBIDDEN, "Users can not delete themselves!\n", name.c_str());
    }
    const MSTR mstrName = ViewOf(name);
    const HRESULT32 result = RuvoUdb().DeleteUser(Ruvo_System(), &mstrName, 1);
    // A storage failure gets its own problem, as the user may well exist; all other errors are
    // answered as an unknown user.
    if (HRLN_HAS_STATUS(result, ST_WRITE_FAILED)) {
        return RUVOAPP_SendProblem(&a_pECB, RP_STORAGE_FAILED, "Deleting user failed", name.c_str());
    }
    if (HRLN_IS_ERROR(result)) {
        return RUVOAPP_SendProblem(&a_pECB, RP_USER_NOT_FOUND, "Deleting user failed", name.c_str());
    }
    return Ruvo_SendStatus(&a_pECB, "204 No Content");
}

HRESULT32 RUVOAPP_Endpoint_ChangePassword(void* a_pvBlock, ECB* a_pECB, HRESULT32 a_unRead, uint32_t, void* a_pvParsed)
{
    const RuvoBody body(a_pvBlock, a_pvParsed);
    if (!body.Begin(a_pECB, a_unRead, __func__)) {
        return RUVO_OK;
    }
    // Exactly one parameter in the path names the user; otherwise RUVOAPP_GetAccessedUser works
    // the name out from the connection and the body.
    const RuvoText name = body.Block() != nullptr && body.Block()->unCount == 1 ? Ruvo_Text(&body.Block()->amstrParams[0])
                                                                               : RUVOAPP_GetAccessedUser(a_pECB, body.Root());
    const MSTR* pmstrNew = HRLN_REST_Member(RuvoJson(), body.Root(), "pass");
    const MSTR* pmstrOld = HRLN_REST_Member(RuvoJson(), body.Root(), "oldpass");
    // Both passwords are required here, while RUVOAPP_Endpoint_ChangeUser does without the old
    // one. An empty text that is present passes this test and is left to the database.
    if (pmstrNew == nullptr || pmstrOld == nullptr) {
        return RUVOAPP_SendProblem(&a_pECB, RP_PW_MISSING, "Changing password failed", name.c_str());
    }
    if (pmstrNew->unLength > kMaxPassword) {
        return RUVOAPP_SendProblem(&a_pECB, RP_PW_LENGTH, "Wrong password length", name.c_str());
    }
    const MSTR mstrName = ViewOf(name);
    // The requester's own handle is passed, so the database sees who asks for the change.
    if (HRLN_IS_ERROR(RuvoUdb().ChangePassword(a_pECB->hUser, a_pECB, &mstrName, pmstrOld, pmstrNew))) {
        return RUVOAPP_SendProblem(&a_pECB, RP_POLICY_NOT_MATCHED, "Changing own password failed\n", name.c_str());
    }
    // Done only after the change succeeded. If it fails, the new password is already in force
    // although the request is answered with an error.
    const HRESULT32 result = RuvoUdb().SetUserAttribute(Ruvo_System(), &mstrName, "PW_EXPIRED", "FALSE");
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT_AS(HRLN_LVL_FILE, __func__, result, " Failed: Setting user attribute PW expired in changing password failed\n");
        return RuvoApp_MapError(&a_pECB, result, "User modification failed");
    }
    return Ruvo_SendStatus(&a_pECB, "200 OK");
}
