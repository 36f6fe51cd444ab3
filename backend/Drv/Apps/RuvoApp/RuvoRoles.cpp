// "/ruvo" roles and password rules: the role list of the host's role
// database, creating and deleting a role, reading and changing the rules.
#include <cstring>

#include "app/runtime/src/HostDeviceIdentityIf.h"
#include "app/websrv2/src/DriveSideIf.h"
#include "backend/Drv/Apps/RuvoApp/RuvoInternal.h"
#include "backend/modules/src/CWebserverPrivilegeHandler.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/String.h"

namespace {

// Seconds in a day; the stored ages are divided by it to get the days the interface shows.
constexpr size_t kDay = 86400;
// The upper bound in days for both the maximum age and the pre-warning.
constexpr size_t kMaxAgeDays = 365;

// The role list into a writer: the host's roles in its order, the extended
// roles hidden on the drives that filter them.
HRESULT32 WriteRoleList(HRLN_JSON_WRITER* a_pWriter, HRLN_USER_HANDLE a_hUser)
{
    HostDeviceIdentityIf identity;
    const bool bV515 = identity.isAvailable() && identity.isV515_3() != 0;
    // Three cases follow. With bV515 set, the extended roles are hidden except the fieldbus one;
    // with only the identity flag set, all extended roles are hidden; otherwise, also when no
    // identity is available, every role is listed.
    const bool bFilter = bV515 || (identity.isAvailable() && identity.getIdentityFlag() != 0);
    webstl::vector<const char*> names;
    CWebserverPrivilegeHandler* pRoles = Ruvo_Roles();
    CWebserverPrivilegeHandler::RoleMap extended;
    // Without a role handler the list of names stays empty and the answer is an empty array, not
    // an error.
    if (pRoles != nullptr) {
        extended = pRoles->getRoleMap();
        pRoles->listRoleNames(names);
    }
    HRESULT32 result = RuvoJson().Writer_BeginNode(a_pWriter, nullptr, HRLN_JSON_E_Type_Array);
    bool bInserted = true;
    for (const char* strName : names) {
        // Two ways to stop: an error is returned as such and leaves the array open, while a role
        // whose privileges could not be inserted just ends the list early.
        if (HRLN_IS_ERROR(result) || !bInserted) {
            break;
        }
        if (bFilter && extended.count(strName) != 0 && !(bV515 && HRLN_AsciiEqualNoCase(strName, "Drive Ext. Role Fieldbus"))) {
            continue;
        }
        result = Ruvo_WriteRole(a_pWriter, strName, a_hUser, &bInserted);
    }
    // Closed also after a failed insert: the answer stays a whole JSON document.
    return HRLN_IS_ERROR(result) ? result : RuvoJson().Writer_EndNode(a_pWriter, HRLN_JSON_E_Type_Array);
}

// The common ending of listing, creating and deleting roles, so all of them answer with the list
// as it stands now. Creating passes "201 Created", the others pass null for the status. Failures
// before the sending are answered here as a problem; after the sending, the caller's pointer is
// null.
HRESULT32 AnswerRoles(ECB** a_ppECB, const char* a_strStatus, const char* a_strFailure)
{
    RuvoAnswer answer;
    HRESULT32 result = answer.Created();
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_FILE, HRLN_RETAG(result, MODULE_DRIVE), " Failed: Creating JSON writer failed\n");
        return RuvoApp_MapError(a_ppECB, result, a_strFailure);
    }
    result = WriteRoleList(answer.W(), (*a_ppECB)->hUser);
    if (HRLN_IS_ERROR(result)) {
        return RuvoApp_MapError(a_ppECB, result, a_strFailure);
    }
    result = answer.Send(*a_ppECB, a_strStatus);
    *a_ppECB = nullptr;
    return result;
}

// ---- password rules ----------------------------------------------------------------------------------

struct PwRules {
    // The rules in the units of the interface: ages in whole days, and one flag for the two letter
    // attributes of the database.
    size_t unMinLength;
    size_t unMinNumbers;
    bool bUpperAndLower;
    size_t unMinSpecials;
    size_t unPreWarning;  // days
    size_t unMaxAge;      // days
    size_t unHistoryLen;
};

// Reads the current rules, with the defaults 8 for the minimum length, 5 for the history and 0 for
// the rest when an attribute is absent or not a number.
PwRules StoredRules(HRLN_USER_HANDLE a_hSystem)
{
    PwRules rules{};
    rules.unMinLength = RUVOAPP_GetGlobalAttrNumber(a_hSystem, "PW_MIN_LEN", 8);
    rules.unMinNumbers = RUVOAPP_GetGlobalAttrNumber(a_hSystem, "PW_MIN_NUMERICS", 0);
    // One flag for two attributes: an upper count of 1 and a lower count of 0 already turn it on.
    rules.bUpperAndLower = RUVOAPP_GetGlobalAttrNumber(a_hSystem, "PW_MIN_UPPER", 0) + RUVOAPP_GetGlobalAttrNumber(a_hSystem, "PW_MIN_LOWER", 0) != 0;
    rules.unMinSpecials = RUVOAPP_GetGlobalAttrNumber(a_hSystem, "PW_MIN_SPECIALS", 0);
    // The division drops the remainder: 172800 gives 2 days, 100000 gives 1, and anything under
    // 86400 gives 0, which CheckRules treats as no limit.
    rules.unPreWarning = RUVOAPP_GetGlobalAttrNumber(a_hSystem, "PW_PREWARNING", 0) / kDay;
    rules.unMaxAge = RUVOAPP_GetGlobalAttrNumber(a_hSystem, "PW_MAX_AGE", 0) / kDay;
    rules.unHistoryLen = RUVOAPP_GetGlobalAttrNumber(a_hSystem, "PW_HISTORY_LEN", 5);
    return rules;
}

HRESULT32 RUVOAPP_GetPwRules(HRLN_USER_HANDLE a_hSystem, HRLN_JSON_WRITER* a_pWriter)
{
    const PwRules rules = StoredRules(a_hSystem);
    const HRLN_JSON_IF& json = RuvoJson();
    HRESULT32 result = json.Writer_BeginNode(a_pWriter, nullptr, HRLN_JSON_E_Type_Object);
    const struct {
        const char* strName;
        size_t unValue;
    } kNumbers[] = {{"minLength", rules.unMinLength}, {"minNumbers", rules.unMinNumbers}, {nullptr, 0},
                    {"minSpecials", rules.unMinSpecials}, {"preWarning", rules.unPreWarning}, {"maxAge", rules.unMaxAge},
                    {"historyLen", rules.unHistoryLen}};
    for (const auto& member : kNumbers) {
        if (HRLN_IS_ERROR(result)) {
            break;
        }
        result = member.strName != nullptr ? json.Writer_WriteSizeNode(a_pWriter, member.strName, member.unValue)
                                           : json.Writer_WriteBoolNode(a_pWriter, "upperAndLowerNeeded", rules.bUpperAndLower ? 1 : 0);
    }
    return HRLN_IS_ERROR(result) ? result : json.Writer_EndNode(a_pWriter, HRLN_JSON_E_Type_Object);
}

HRESULT32 AnswerRules(ECB** a_ppECB, HRLN_STRARG a_strFailure)
{
    RuvoAnswer answer;
    HRESULT32 result = answer.Created();
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_FILE, HRLN_RETAG(result, MODULE_DRIVE), " Failed: Creating JSON writer failed\n");
    } else {
        // The rules are read from the database again, so after a change the client sees what is
        // stored and not an echo of its request.
        result = RUVOAPP_GetPwRules(Ruvo_System(), answer.W());
    }
    if (HRLN_IS_ERROR(result)) {
        return RuvoApp_MapError(a_ppECB, result, a_strFailure);
    }
    result = answer.Send(*a_ppECB);
    *a_ppECB = nullptr;
    return result;
}

// The rule members of a body, each as text; null for a member not given.
struct RuleTexts {
    // These point into the parsed body and are valid only while the RuvoBody of the request
    // exists. Null or not also decides later which attributes are written, so a member left out
    // keeps its stored value.
    const MSTR* pmstrMinLength = nullptr;
    const MSTR* pmstrMinNumbers = nullptr;
    const MSTR* pmstrUpperLower = nullptr;
    const MSTR* pmstrMinSpecials = nullptr;
    const MSTR* pmstrPreWarning = nullptr;
    const MSTR* pmstrMaxAge = nullptr;
    const MSTR* pmstrHistoryLen = nullptr;
};

RuleTexts RuleMembers(HRLN_JSON_PARAM* a_pBody)
{
    RuleTexts texts;
    const struct {
        const char* strName;
        const MSTR** ppmstr;
    } kMembers[] = {{"minLength", &texts.pmstrMinLength},     {"minNumbers", &texts.pmstrMinNumbers},
                    {"upperAndLowerNeeded", &texts.pmstrUpperLower}, {"minSpecials", &texts.pmstrMinSpecials},
                    {"preWarning", &texts.pmstrPreWarning},   {"maxAge", &texts.pmstrMaxAge},
                    {"historyLen", &texts.pmstrHistoryLen}};
    // A body that is not an object yields no members, the same as an empty object.
    for (HRLN_JSON_PARAM* p = a_pBody->eType == HRLN_JSON_E_Type_Object ? a_pBody->value.object.pFirstChild : nullptr; p != nullptr;
         p = p->pNext) {
        MSTR mstrName = MSTR_EMPTY_VIEW();
        const MSTR* pmstrValue = HRLN_REST_TextOf(p);
        // A member without a text value is skipped and so counts as not given.
        if (pmstrValue == nullptr || HRLN_IS_ERROR(RuvoJson().GetName(p, &mstrName))) {
            continue;
        }
        for (const auto& member : kMembers) {
            // Names match without regard to case, and a later duplicate replaces an earlier one:
            // "maxAge" with 30 followed by "maxage" with 60 leaves 60. Unknown names match nothing
            // and are ignored.
            if (HRLN_AsciiEqualNoCase(Ruvo_Text(&mstrName), member.strName)) {
                *member.ppmstr = pmstrValue;
            }
        }
    }
    return texts;
}

struct RuleRefusal {
    RUVO_PROBLEM eRow;
    const char* strDetail;
};

// The first member that breaks its rule, or none (eRow RP_BAD_REQUEST, no detail).
bool CheckRules(const RuleTexts& a_texts, const PwRules& a_stored, PwRules* a_pNew, RuleRefusal* a_pRefusal)
{
    *a_pNew = a_stored;
    // The new set starts as a copy of the stored one, so the combined checks at the end see
    // complete rules even if the body gives a single member. After a refusal the set may be partly
    // changed and must not be used.
    const auto number = [](const MSTR* a_pmstr, size_t* a_punOut) { return Ruvo_ToSize(Ruvo_Text(a_pmstr), a_punOut); };
    const auto refuse = [&](RUVO_PROBLEM a_eRow, const char* a_strDetail) {
        *a_pRefusal = RuleRefusal{a_eRow, a_strDetail};
        return false;
    };
    if (a_texts.pmstrMinLength != nullptr) {
        if (!number(a_texts.pmstrMinLength, &a_pNew->unMinLength)) {
            return refuse(RP_MIN_LENGTH, "Password rules: wrong min. password length format (or negative)");
        }
        // Both ends are allowed: 8 and 32 pass, 7 and 33 are refused.
        if (a_pNew->unMinLength < 8 || a_pNew->unMinLength > 32) {
            return refuse(RP_MIN_LENGTH, "Password rules: wrong min. password length");
        }
    }
    // Only the format is checked here. The size is limited by the sum check further down, so 40
    // digits required is refused there, as RP_RULE.
    if (a_texts.pmstrMinNumbers != nullptr && !number(a_texts.pmstrMinNumbers, &a_pNew->unMinNumbers)) {
        return refuse(RP_MIN_NUMBERS, "Password rules: wrong min. numbers format (or negative)");
    }
    if (a_texts.pmstrUpperLower != nullptr) {
        a_pNew->bUpperAndLower = RUVOAPP_IsTrue(Ruvo_Text(a_texts.pmstrUpperLower));
    }
    if (a_texts.pmstrMinSpecials != nullptr && !number(a_texts.pmstrMinSpecials, &a_pNew->unMinSpecials)) {
        return refuse(RP_MIN_SPECIALS, "Password rules: wrong min. special characters format (or negative)");
    }
    if (a_texts.pmstrPreWarning != nullptr) {
        if (!number(a_texts.pmstrPreWarning, &a_pNew->unPreWarning)) {
            return refuse(RP_PREWARNING, "Password rules: wrong pw. prewarning format (or negative)");
        }
        if (a_pNew->unPreWarning > kMaxAgeDays) {
            return refuse(RP_PREWARNING, "Password rules: wrong pw. prewarning value");
        }
    }
    if (a_texts.pmstrMaxAge != nullptr) {
        if (!number(a_texts.pmstrMaxAge, &a_pNew->unMaxAge)) {
            return refuse(RP_MAX_AGE, "Password rules: wrong pw. max-age format (or negative)");
        }
        if (a_pNew->unMaxAge > kMaxAgeDays) {
            return refuse(RP_MAX_AGE, "Password rules: wrong pw. max-age value");
        }
    }
    if (a_texts.pmstrHistoryLen != nullptr) {
        if (!number(a_texts.pmstrHistoryLen, &a_pNew->unHistoryLen)) {
            return refuse(RP_HISTORY_LEN, "Password rules: wrong format for blocking recently used pw-s (or negative)");
        }
        // At least 1, so the history cannot be switched off by giving 0.
        if (a_pNew->unHistoryLen < 1 || a_pNew->unHistoryLen > 10) {
            return refuse(RP_HISTORY_LEN, "Password rules: wrong value for blocking recently used pw-s");
        }
    }
    // Upper and lower case together take two characters. With a length of 8, 4 numbers and 3
    // specials plus the letters need 9 and are refused; with 2 specials they need 8 and pass. The
    // check runs for every body, also one that changes only an age, so the stored rules have to
    // fit as well.
    if (a_pNew->unMinNumbers + a_pNew->unMinSpecials + (a_pNew->bUpperAndLower ? 2 : 0) > a_pNew->unMinLength) {
        return refuse(RP_RULE, "Password rules: min. length can not be smaller than min. numbers + min. specials");
    }
    // The refusal names the member the client sent. A given pre-warning is measured against the
    // new or stored maximum age: 40 days against 30 is refused, equal values pass, and 0 on either
    // side skips the comparison. If only the maximum age is given, it is measured against the
    // stored pre-warning: 10 against 14 is refused as RP_MAX_AGE.
    if (a_texts.pmstrPreWarning != nullptr) {
        if (a_pNew->unMaxAge != 0 && a_pNew->unPreWarning != 0 && a_pNew->unMaxAge < a_pNew->unPreWarning) {
            return refuse(RP_PREWARNING, "Password rules: wrong pw. prewarning value");
        }
    } else if (a_texts.pmstrMaxAge != nullptr && a_pNew->unMaxAge != 0 && a_stored.unPreWarning > a_pNew->unMaxAge) {
        return refuse(RP_MAX_AGE, "Password rules: wrong pw. max-age value");
    }
    return true;
}

// The duration text of a number of days: "90" gives "90d".
webstl::string Days(const MSTR* a_pmstr)
{
    // Works on the client's text and not on the parsed number, so CheckRules must have accepted
    // the text before; leading zeros are kept.
    return Ruvo_Text(a_pmstr) + "d";
}

// Writes one attribute per user; "Anonymous" has no password and is passed over by name.
HRESULT32 SetForUsers(std::initializer_list<std::pair<const char*, const char*>> a_attributes, const char* a_strFailure)
{
    HRLN_XUDB_ENUM* pEnum = nullptr;
    // Opened and written with the system handle, so the caller's own rights play no part in which
    // users are reached.
    HRESULT32 result = RuvoUdb().EnumUserNames(Ruvo_System(), 0, &pEnum);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    MSTR* pmstrName = nullptr;
    while (!HRLN_IS_ERROR(result)) {
        result = RuvoUdb().NextUserName(pEnum, &pmstrName);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT_AS(HRLN_LVL_FILE, "RUVOAPP_SetPwRules", result, " Failed: Getting next username in loop failed.\n");
            break;
        }
        // A null name with a successful result marks the end of the list.
        if (pmstrName == nullptr) {
            break;
        }
        if (pmstrName->unLength != 0 && Ruvo_Text(pmstrName) != RUVO_ANONYMOUS) {
            for (const auto& [strName, strValue] : a_attributes) {
                // After the first failed attribute the user's remaining ones are skipped and the
                // loop ends. Users handled before keep their new values; nothing is rolled back.
                if (!HRLN_IS_ERROR(result)) {
                    result = RuvoUdb().SetUserAttribute(Ruvo_System(), pmstrName, strName, strValue);
                }
            }
            if (HRLN_IS_ERROR(result)) {
                HRLN_BAILOUT_AS(HRLN_LVL_FILE, "RUVOAPP_SetPwRules", result, "%s", a_strFailure);
            }
        }
        HRLN_g_pMCB->pString->Free(&pmstrName);
    }
    RuvoUdb().EnumClose(&pEnum);
    return result;
}

// Accepts both the texts of the body and plain strings as the value. Failures are logged under the
// name of RUVOAPP_SetPwRules, the function that calls this.
HRESULT32 SetGlobal(const char* a_strName, HRLN_STRARG a_strValue, const char* a_strFailure)
{
    const HRESULT32 result = RuvoUdb().SetGlobalAttribute(Ruvo_System(), a_strName, a_strValue);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT_AS(HRLN_LVL_FILE, "RUVOAPP_SetPwRules", result, "%s", a_strFailure);
    }
    return result;
}

// The writes of the rules given; the first failure ends them.
HRESULT32 RUVOAPP_SetPwRules(const RuleTexts& a_texts, const PwRules& a_rules)
{
    HRESULT32 result = RUVO_OK;
    // A new maximum age also sets the change time of every listed user to now, so that the age
    // counts from this moment: a password changed 100 days ago would otherwise already be past a
    // new limit of 30 days.
    if (a_texts.pmstrMaxAge != nullptr) {
        const webstl::string duration = Days(a_texts.pmstrMaxAge);
        result = SetGlobal("PW_MAX_AGE", duration.c_str(), " Failed: Setting global attribute failed\n");
        char strNow[64];
        uint32_t unSize = sizeof(strNow);
        if (!HRLN_IS_ERROR(result)) {
            result = HRLN_g_pMCB->pTimer->ToStringBuffer(nullptr, strNow, &unSize);
            if (HRLN_IS_ERROR(result)) {
                HRLN_BAILOUT_AS(HRLN_LVL_FILE, "RUVOAPP_SetPwRules", result, " Failed: Converting time string failed.\n");
            }
        }
        if (!HRLN_IS_ERROR(result)) {
            // Both attributes are written in one pass, so a user gets the new change time before
            // the new limit.
            result = SetForUsers({{"PW_CHANGED", strNow}, {"PW_MAX_AGE", duration.c_str()}},
                                 " Failed: Setting pw changed to current time for users failed.\n");
        }
    }
    // From here on each step runs only if the earlier ones succeeded. The number is stored as the
    // client wrote it, which is fine for Ruvo_ToSize: "08" reads back as 8.
    if (!HRLN_IS_ERROR(result) && a_texts.pmstrMinLength != nullptr) {
        result = SetGlobal("PW_MIN_LEN", a_texts.pmstrMinLength, " Failed: Setting global attribute min. length failed\n");
    }
    if (!HRLN_IS_ERROR(result) && a_texts.pmstrMinNumbers != nullptr) {
        result = SetGlobal("PW_MIN_NUMERICS", a_texts.pmstrMinNumbers, " Failed: Setting global attribute min. numbers failed\n");
    }
    if (!HRLN_IS_ERROR(result) && a_texts.pmstrUpperLower != nullptr) {
        // Taken from the checked rules, since the client's text is "true" or something else while
        // the database holds numbers. Both attributes get the same value, and StoredRules joins
        // them again.
        const char* strFlag = a_rules.bUpperAndLower ? "1" : "0";
        result = SetGlobal("PW_MIN_UPPER", strFlag, " Failed: Setting global attribute min. upper failed\n");
        if (!HRLN_IS_ERROR(result)) {
            result = SetGlobal("PW_MIN_LOWER", strFlag, " Failed: Setting global attribute min. lower failed\n");
        }
    }
    if (!HRLN_IS_ERROR(result) && a_texts.pmstrMinSpecials != nullptr) {
        result = SetGlobal("PW_MIN_SPECIALS", a_texts.pmstrMinSpecials, " Failed: Setting global attribute min. specials failed\n");
    }
    if (!HRLN_IS_ERROR(result) && a_texts.pmstrPreWarning != nullptr) {
        const webstl::string duration = Days(a_texts.pmstrPreWarning);
        result = SetGlobal("PW_PREWARNING", duration.c_str(), " Failed: Setting global attribute failed\n");
        // The users' own copies follow only after the global value was stored.
        if (!HRLN_IS_ERROR(result)) {
            result = SetForUsers({{"PW_PREWARNING", duration.c_str()}}, " Failed: Setting prewarning for users failed.\n");
        }
    }
    if (!HRLN_IS_ERROR(result) && a_texts.pmstrHistoryLen != nullptr) {
        result = SetGlobal("PW_HISTORY_LEN", a_texts.pmstrHistoryLen, " Failed: Setting global attribute history len failed\n");
    }
    if (!HRLN_IS_ERROR(result)) {
        // Written after every successful change, even if the body named no rule at all.
        result = SetGlobal("PW_CHAR_CLASSES", "0", " Failed: Setting global attribute character classes failed\n");
    }
    return result;
}

}  // namespace

HRESULT32 RUVOAPP_Endpoint_GetGroups(ECB* a_pECB, REST_URL_PARAMS*)
{
    return AnswerRoles(&a_pECB, nullptr, nullptr);
}

HRESULT32 RUVOAPP_Endpoint_AddGroups(void* a_pvBlock, ECB* a_pECB, HRESULT32 a_unRead, uint32_t, void* a_pvParsed)
{
    // Takes over the path block and the parsed body at once, so the early returns below free them
    // too.
    const RuvoBody body(a_pvBlock, a_pvParsed);
    if (!body.Begin(a_pECB, a_unRead, __func__)) {
        return RUVO_OK;
    }
    const MSTR* pmstrName = HRLN_REST_Member(RuvoJson(), body.Root(), "name");
    // A missing name is passed on as an empty one, which leaves the decision to the database; its
    // refusal is answered like any other.
    const MSTR mstrEmpty = MSTR_View("", 0);
    // A role the database refused is answered as such, not with the list as if it had been made.
    const HRESULT32 result = RuvoUdb().CreateGroup(Ruvo_System(), pmstrName != nullptr ? pmstrName : &mstrEmpty, 8, nullptr);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT_AS(HRLN_LVL_FILE, __func__, result, " Failed: Adding group failed\n");
        return RuvoApp_MapError(&a_pECB, result, "Adding groups failed");
    }
    return AnswerRoles(&a_pECB, "201 Created", "Adding groups failed");
}

HRESULT32 RUVOAPP_Endpoint_DeleteGroup(ECB* a_pECB, REST_URL_PARAMS* a_pParams)
{
    // The route has one placeholder, so the dispatcher hands over exactly one value; null is what
    // handlers of routes without placeholders get.
    if (a_pParams == nullptr || a_pParams->unCount != 1) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, __func__, RUVO_RESULT(ST_WRITE_FAILED), "1 == pParams->unCount was FALSE:\n    Params unCount is not 1");
    }
    const HRESULT32 result = RuvoUdb().DeleteGroup(Ruvo_System(), &a_pParams->amstrValues[0]);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT_AS(HRLN_LVL_FILE, __func__, result, " Failed: Illegal DeleteGroup request.\n");
        // Answered here, so the dispatcher receives the result of the sending and not the database
        // error.
        return RuvoApp_MapError(&a_pECB, result);
    }
    return AnswerRoles(&a_pECB, nullptr, nullptr);
}

HRESULT32 RUVOAPP_Endpoint_GetPwRules(ECB* a_pECB, REST_URL_PARAMS*)
{
    return AnswerRules(&a_pECB, nullptr);
}

HRESULT32 RUVOAPP_Endpoint_ChangePwRules(void* a_pvBlock, ECB* a_pECB, HRESULT32 a_unRead, uint32_t, void* a_pvParsed)
{
    const RuvoBody body(a_pvBlock, a_pvParsed);
    if (!body.Begin(a_pECB, a_unRead, __func__)) {
        return RUVO_OK;
    }
    // The user named in a refusal. The route "/ruvo/pwrules" has no placeholder, so the block is
    // null and the name comes from the query, the body or the caller's login. It is fetched before
    // anything is answered because it needs the request.
    const RuvoText instance = body.Block() != nullptr && body.Block()->unCount == 1 ? Ruvo_Text(&body.Block()->amstrParams[0])
                                                                                   : RUVOAPP_GetAccessedUser(a_pECB, body.Root());
    const RuleTexts texts = RuleMembers(body.Root());
    PwRules rules{};
    RuleRefusal refusal{RP_BAD_REQUEST, nullptr};
    // All members are checked before the first write, so a refused body leaves the stored rules
    // untouched.
    if (!CheckRules(texts, StoredRules(Ruvo_System()), &rules, &refusal)) {
        return RUVOAPP_SendProblem(&a_pECB, refusal.eRow, refusal.strDetail, instance.c_str());
    }
    // A write the database refused is answered as a failure, not as the rules that then stand.
    const HRESULT32 result = RUVOAPP_SetPwRules(texts, rules);
    // The writes end at the first failure, so rules written before it remain in force although the
    // client gets an error.
    if (HRLN_IS_ERROR(result)) {
        return RuvoApp_MapError(&a_pECB, result, "Password rules modification failed");
    }
    return AnswerRules(&a_pECB, "Password rules modification failed");
}

CWebserverPrivilegeHandler* Ruvo_Roles()
{
    // Looked up on each call and not kept, so the result follows the facade of the moment. Callers
    // must expect null, as WriteRoleList does.
    DriveFacadeIf* pFacade = DrvApp_Facade();
    return pFacade != nullptr ? pFacade->getPrivilegeHandler() : nullptr;
}
