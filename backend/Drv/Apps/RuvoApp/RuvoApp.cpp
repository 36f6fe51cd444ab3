// "/ruvo": the route table, the request dispatch with each record's own
// privilege check, the problem answers and what several endpoints share.
#include "backend/Drv/Apps/RuvoApp/RuvoApp.h"

#include <cstring>

#include "app/websrv2/src/DriveSideIf.h"
#include "backend/Drv/Apps/RuvoApp/RuvoInternal.h"
#include "backend/modules/src/RestRouteGuard.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"

namespace {

// Bodies are JSON of at most 0x2800 bytes; the empty token field makes the
// body reading check the CSRF token of the request headers.
constexpr HRLN_HTSRV_READREQUEST_OPTIONS kBodyOptions = {0x2800, "", nullptr, 0, nullptr};
// Packs one completion callback with the JSON type and the shared kBodyOptions. The results below
// are file-scope constants because the table stores their addresses and ReadRequest is handed a
// pointer to tOptions.
constexpr REST_POST_CONFIG Body(HRLN_HTSRV_PFN_READ_COMPLETE a_pfnComplete)
{
    return REST_POST_CONFIG{a_pfnComplete, HRLN_HTSRV_E_RequestType_JSON, kBodyOptions};
}
constexpr REST_POST_CONFIG kAddUser = Body(RUVOAPP_Endpoint_AddUser);
constexpr REST_POST_CONFIG kChangeUser = Body(RUVOAPP_Endpoint_ChangeUser);
constexpr REST_POST_CONFIG kAddGroups = Body(RUVOAPP_Endpoint_AddGroups);
constexpr REST_POST_CONFIG kChangePassword = Body(RUVOAPP_Endpoint_ChangePassword);
constexpr REST_POST_CONFIG kChangePwRules = Body(RUVOAPP_Endpoint_ChangePwRules);
constexpr REST_POST_CONFIG kFirstSetup = Body(RUVOAPP_Endpoint_SetFirstSetupDone);
constexpr REST_POST_CONFIG kDisableAnon = Body(RUVOAPP_Endpoint_DisableAnon);
constexpr REST_POST_CONFIG kSecWiz = Body(RUVOAPP_Endpoint_SecWizSetup);

constexpr uint32_t GET = HRLN_HTTP_METHOD_GET;
constexpr uint32_t POST = HRLN_HTTP_METHOD_POST;
constexpr uint32_t PUT = HRLN_HTTP_METHOD_PUT;
constexpr uint32_t DEL = HRLN_HTTP_METHOD_DELETE;

// The row number is the key that ties a route to kAccess and g_apConfigs, so a row added or moved
// here must be added or moved at the same place in kAccess. A row has either a handler (GET,
// DELETE) or a body configuration (POST, PUT). The same path may stand in several rows as long as
// the method differs.
const REST_ENDPOINT kEndpoints[] = {
    {"/ruvo/me", 0, GET, RUVOAPP_Endpoint_GetMe, nullptr},
    {"/ruvo/users", 0, GET, RUVOAPP_Endpoint_ListUsers, nullptr},
    {"/ruvo/users", 0, POST, nullptr, &kAddUser},
    {"/ruvo/users/{name}", 1, GET, RUVOAPP_Endpoint_GetUserWrapper, nullptr},
    {"/ruvo/users/{name}", 1, PUT, nullptr, &kChangeUser},
    {"/ruvo/users/{name}", 1, DEL, RUVOAPP_Endpoint_DeleteUser, nullptr},
    {"/ruvo/groups", 0, GET, RUVOAPP_Endpoint_GetGroups, nullptr},
    {"/ruvo/groups", 0, POST, nullptr, &kAddGroups},
    {"/ruvo/groups/{groupname}", 1, DEL, RUVOAPP_Endpoint_DeleteGroup, nullptr},
    {"/ruvo/pwchange", 0, PUT, nullptr, &kChangePassword},
    {"/ruvo/pwrules", 0, GET, RUVOAPP_Endpoint_GetPwRules, nullptr},
    {"/ruvo/pwrules", 0, PUT, nullptr, &kChangePwRules},
    {"/ruvo/initsetup", 0, POST, nullptr, &kFirstSetup},
    {"/ruvo/disableanon", 0, POST, nullptr, &kDisableAnon},
    {"/ruvo/anoninfo", 0, GET, RUVOAPP_Endpoint_GetAnonInfo, nullptr},
    {"/ruvo/secwiz-setup", 0, POST, nullptr, &kSecWiz},
};
// The route guard's privilege of each record and whether it is open before the
// first setup: checked here again, so that a path the guard splits otherwise
// than the matching below cannot pass without it.
struct RuvoAccess {
    uint8_t unPrivilege;
    bool bOpenBeforeSetup;
};
// Read by row number: row 9, PUT "/ruvo/pwchange", needs privilege 1 at all times; row 15,
// "/ruvo/secwiz-setup", needs privilege 6 once the first setup is done and none before. The
// assertion below compares only the lengths, so a swapped pair would go unnoticed and give two
// routes each other's privilege.
constexpr RuvoAccess kAccess[] = {
    {0, true}, {9, false}, {9, false}, {9, false}, {9, false}, {9, false}, {9, false}, {9, false},
    {9, false}, {1, false}, {1, true}, {9, false}, {9, true}, {9, true}, {1, true}, {6, true},
};
static_assert(std::size(kAccess) == std::size(kEndpoints), "one access entry per record");
REST_ENDPOINT_CONFIG* g_apConfigs[std::size(kEndpoints)] = {};

struct RuvoProblemRow {
    const char* strType;
    const char* strTitle;
    const char* strStatus;
    const char* strErrorCode;
};
#define RUVO_URN "urn:com:korvane:ruvoapp:"
// Indexed by RUVO_PROBLEM, so the rows must keep the order of that enum: RP_MIN_LENGTH has the
// value 7 and picks the eighth row, error code "16". The error code alone does not identify a
// problem, since conflict and already_exists both carry "1"; the type tells them apart.
const RuvoProblemRow kProblems[] = {
    {RUVO_URN "must_have_not_suspended_user", "At least one user who is not suspended must exist", "400 bad request", "4"},
    {RUVO_URN "bad_request", "Bad Request", "400 bad request", "5"},
    {RUVO_URN "forbidden", "No access", "403 forbidden", "10"},
    {RUVO_URN "not_found", "Not found", "404 not found", "11"},
    {RUVO_URN "conflict", "Conflict", "409 conflict", "1"},
    {RUVO_URN "already_exists", "Already Exists", "413 already exists", "1"},
    {RUVO_URN "policy_not_matched", "Password Policy not matched", "400 bad request", "2"},
    {RUVO_URN "bad_request", "Wrong minimum length password rule request. It must be between 8-32", "400 bad request", "16"},
    {RUVO_URN "bad_request", "Wrong minimum numbers password rule request. It must be between 0-32", "400 bad request", "17"},
    {RUVO_URN "bad_request", "Wrong 'uppercase and lowercase letters needed' password rule request. It must be true or false",
     "400 bad request", "18"},
    {RUVO_URN "bad_request", "Wrong minimum special characters password rule request. It must be between 0-32", "400 bad request", "19"},
    {RUVO_URN "bad_request", "Wrong pre-warning password rule request", "400 bad request", "20"},
    {RUVO_URN "bad_request", "Wrong max age password rule request. It must be between 0-365", "400 bad request", "21"},
    {RUVO_URN "bad_request", "Wrong history length password rule request. It must be between 1-10", "400 bad request", "22"},
    {RUVO_URN "bad_request", "Wrong password rule request", "400 bad request", "15"},
    {RUVO_URN "bad_request", "Password change failed - old password and new password must be provided", "400 bad request", "23"},
    {RUVO_URN "bad_request", "Password change failed - wrong password length given", "400 bad request", "24"},
    {RUVO_URN "must_have_user_manager", "At least one user who has manage users privilege must exist (disregarding Anonymous)",
     "400 bad request", "3"},
    {RUVO_URN "bad_request", "Anonymous user can not be deleted", "400 bad request", "12"},
    {RUVO_URN "user_not_found", "User not found", "404 not found", "9"},
    {RUVO_URN "no_read_access", "No READ access", "403 forbidden", "6"},
    // The change could not be stored and was undone: the server's failure, not the client's.
    {RUVO_URN "storage_failed", "Storage failed", "500 internal server error", "0"},
};
#undef RUVO_URN
// RP_STORAGE_FAILED has to stay the last enumerator: this count and the range check in
// RUVOAPP_SendProblem both rest on it.
static_assert(std::size(kProblems) == RP_STORAGE_FAILED + 1, "one row per problem");

HRESULT32 RUVOAPP_OnNewRequest(ECB* a_pECB);
HRESULT32 cleanUpRuvoApp(uint32_t a_unArg1, uint32_t a_unArg2, const char*);

// The same list is handed to DrvApp_Start and DrvApp_Stop. RuvoJson() and RuvoUdb() dereference
// their pointers without a check, so no code that uses them may run before the services are
// connected.
const HRLN_SERVICE_DEP g_aServices[] = {
    HRLN_Dep("Mem", &g_ruvo.pMem),
    HRLN_Dep("HTTPService", &g_ruvo.pHttp),
    HRLN_Dep("Authentication", &g_ruvo.pAuth),
    HRLN_Dep("HRLN_JSON", &g_pRuvoJson),
    HRLN_Dep("UserDataBase", &g_pRuvoUdb),
    HRLN_Dep("QuorvantHTTPSrv", &g_ruvo.pRest),
    HRLN_Dep("CciParserSrv", &g_pRuvoCciParser),
    HRLN_Dep("ConnectionSrv", &g_pRuvoConnections),
};

void MarkRamToRom()
{
    // Without a drive side there is nothing to mark, and the request still succeeds.
    if (DriveSideIf* pSide = driveSide()) {
        pSide->setRamToRomPossible(true);
    }
}

// The record's privilege, unless it is open while the first setup is not
// done: a rule of the request (the argument is the record's row), asked
// again when it acts.
HRESULT32 PermittedRule(ECB* a_pECB, uintptr_t a_unRow)
{
    const RuvoAccess& access = kAccess[a_unRow];
    // Asked afresh for each request, so a row that is open before the setup closes as soon as the
    // setup is done. Privilege 0, as for "/ruvo/me", passes in both states.
    if (access.unPrivilege == 0 || (access.bOpenBeforeSetup && !Ruvo_FirstSetupDone())) {
        return RUVO_OK;
    }
    return HRLN_QUOR_PrivilegeRule(a_pECB, access.unPrivilege);
}

// Takes a request through fixed stages: admission, route match, privilege, CSRF token for DELETE,
// then either the handler at once or the reading of the body, whose callback answers later.
// Failures after admission are answered here through RuvoApp_MapError or RUVOAPP_SendProblem.
HRESULT32 RUVOAPP_OnNewRequest(ECB* a_pECB)
{
    HRESULT32 result = RUVO_OK;
    if (!DrvApp_Admit(g_ruvo, a_pECB, &result)) {
        return result;
    }
    if (HRLN_IS_ERROR(a_pECB->unError)) {
        return RuvoApp_MapError(&a_pECB, a_pECB->unError);
    }
    const uint32_t unMethod = HRLN_ECB_Method(a_pECB);
    MSTR amstrValues[REST_MAX_URL_PARAMS] = {};
    // The table size stands for "no row yet"; the loop ends at the first match.
    size_t unRow = std::size(kEndpoints);
    for (size_t i = 0; i < std::size(kEndpoints) && unRow == std::size(kEndpoints); ++i) {
        const REST_ENDPOINT& record = kEndpoints[i];
        // The method is compared before the path, so GET and POST on "/ruvo/users" reach different
        // rows. A known path with a method that no row has ends below as an unknown endpoint. A
        // row whose configuration slot is still null is passed over.
        if (record.unMethod == unMethod && record.unParamCount < 11 && g_apConfigs[i] != nullptr) {
            // Cleared before each try, so that values captured by a row that did not match cannot
            // show up in the next one.
            std::memset(amstrValues, 0, sizeof(amstrValues));
            if (!HRLN_IS_ERROR(g_ruvo.pHttp->MatchEndpoint(a_pECB->ConnId, g_apConfigs[i], REST_MAX_URL_PARAMS, amstrValues))) {
                unRow = i;
            }
        }
    }
    if (unRow == std::size(kEndpoints)) {
        HRLN_BAILOUT_AS(HRLN_LVL_FILE, __func__, HRLN_RESULT(ST_NOT_FOUND, 0x0100), " Failed: Unknown endpoint\n");
        return RuvoApp_MapError(&a_pECB, HRLN_RESULT(ST_NOT_FOUND, 0x0100));
    }
    const REST_ENDPOINT& record = kEndpoints[unRow];
    // The row number travels along as the rule's argument, which lets PermittedRule find the
    // privilege again when the rule is asked later. This comes before the token check and the body
    // reading, so a caller without the privilege causes neither.
    if (HRLN_IS_ERROR(HRLN_ECB_Admit(a_pECB, PermittedRule, unRow))) {
        HRLN_LOG(HRLN_LVL_FILE, MODULE_DRIVE, "RUVOAPP_OnNewRequest: privilege %u missing\n",
                 static_cast<unsigned>(kAccess[unRow].unPrivilege));
        return RUVOAPP_SendProblem(&a_pECB, RP_FORBIDDEN, nullptr, nullptr);
    }
    // The token of a POST or PUT is checked while its body is read. A DELETE goes straight to its
    // handler without that reading, so its token has to be checked here.
    if (unMethod == HRLN_HTTP_METHOD_DELETE) {
        const HRESULT32 check = g_ruvo.pAuth->CheckSecToken(a_pECB, a_pECB->hUser, nullptr, 0);
        if (HRLN_IS_ERROR(check)) {
            HRLN_BAILOUT_AS(HRLN_LVL_FILE, __func__, check, " Failed: DELETE request provides no CSRF token\n");
            return RuvoApp_MapError(&a_pECB, check);
        }
    }
    RestPathParamBlock* pBlock = nullptr;
    // Path values for a body callback must outlive this function's stack, hence a heap block.
    // Routes without a placeholder get none, and their callbacks see a null block.
    if (record.unParamCount != 0) {
        pBlock = static_cast<RestPathParamBlock*>(g_ruvo.pMem->NewZeroed(sizeof(RestPathParamBlock)));
        if (pBlock == nullptr) {
            HRLN_BAILOUT_AS(HRLN_LVL_PARAM, __func__, HRLN_RESULT(ST_NO_MEMORY, 0x0100), " Memory Error:pParams\n");
            return RuvoApp_MapError(&a_pECB, HRLN_RESULT(ST_NO_MEMORY, 0x0100));
        }
        // Tells the destructor of RuvoBody that the block is to be freed.
        pBlock->unHeap = 1;
        pBlock->unCount = record.unParamCount;
        for (uint32_t i = 0; i < record.unParamCount; ++i) {
            pBlock->amstrParams[i] = amstrValues[i];
        }
    }
    if (record.pfnHandler != nullptr) {
        // Handlers run before this function returns, so they get the values from the stack; the
        // heap block is not passed to them and is freed right after the call.
        REST_URL_PARAMS params{0, record.unParamCount, {}};
        for (uint32_t i = 0; i < record.unParamCount; ++i) {
            params.amstrValues[i] = amstrValues[i];
        }
        result = DrvApp_Guarded(a_pECB, [&] { return record.pfnHandler(a_pECB, record.unParamCount != 0 ? &params : nullptr); });
        g_ruvo.pMem->Free(pBlock);
        // A handler that returns an error leaves the answer to this place; one that has answered
        // by itself, even with a problem, returns success.
        if (HRLN_IS_ERROR(result)) {
            return RuvoApp_MapError(&a_pECB, result);
        }
        // Of the directly called handlers only DELETE changes stored data, so a GET leaves the
        // mark alone.
        if (unMethod == HRLN_HTTP_METHOD_DELETE) {
            MarkRamToRom();
        }
        return result;
    }
    // Catches a table row that was given neither a handler nor a body configuration.
    if (record.pPostConfig == nullptr) {
        g_ruvo.pMem->Free(pBlock);
        HRLN_BAILOUT_AS(HRLN_LVL_ERROR, __func__, HRLN_RESULT(ST_NOT_INITIALIZED, 0x0100),
                        " Endpoint configuration provides no endpoint callback\n");
        return RuvoApp_MapError(&a_pECB, HRLN_RESULT(ST_NOT_INITIALIZED, 0x0100));
    }
    // Once this succeeds, the block belongs to the completion callback, whose RuvoBody frees it;
    // touching pBlock afterwards would risk a use after free. If it fails, the block is still
    // owned here.
    result = g_ruvo.pHttp->ReadRequest(a_pECB, record.pPostConfig->unRequestType, &record.pPostConfig->tOptions,
                                       record.pPostConfig->pfnComplete, pBlock);
    if (HRLN_IS_ERROR(result)) {
        g_ruvo.pMem->Free(pBlock);
        return RuvoApp_MapError(&a_pECB, result);
    }
    // Set once the reading was accepted. The outcome of the callback is not known here, so a body
    // that is later refused sets the mark as well.
    MarkRamToRom();
    return result;
}

HRESULT32 cleanUpRuvoApp(uint32_t a_unArg1, uint32_t a_unArg2, const char*)
{
    // The wizard is stopped first, before DrvApp_Stop is given the service list that the rest of
    // the application works with.
    Ruvo_StopWizard();
    return DrvApp_Stop(g_ruvo, g_aServices, a_unArg1, a_unArg2);
}

}  // namespace

// Carries the route table and the configuration slots into the shared application frame; both are
// arrays of the same length, matched by position.
DrvApp g_ruvo{"HRLN_RUVOAPP_Initialize", DRV_LOGIN_NONE, kEndpoints, g_apConfigs};
const HRLN_JSON_IF* g_pRuvoJson = nullptr;
const HRLN_USERDATABASE_IF* g_pRuvoUdb = nullptr;
const CONNECTIONSRV_IF* g_pRuvoConnections = nullptr;
const CCIPARSER_IF* g_pRuvoCciParser = nullptr;

// ---- answers ---------------------------------------------------------------------------------------

HRESULT32 RUVOAPP_SendProblem(ECB** a_ppECB, RUVO_PROBLEM a_eRow, HRLN_STRARG a_strDetail, HRLN_STRARG a_strInstance)
{
    // A value beyond the last row falls back to the plain bad-request row instead of reading past
    // the table: 21 is the last valid one, 22 gives row 1.
    const RuvoProblemRow& row = kProblems[a_eRow <= RP_STORAGE_FAILED ? a_eRow : RP_BAD_REQUEST];
    const HRLN_STRARG strDetail = HRLN_REST_ProblemDetail(a_ppECB != nullptr ? *a_ppECB : nullptr, row.strStatus, a_strDetail);
    MSTR* pmstrBody = nullptr;
    // The error code is written as a JSON string, "16" and not 16. A failure to build the text is
    // not handled here but passed on in made, together with the body.
    const HRESULT32 made = RuvoJson().SPrintf(&pmstrBody, "{ type: %M, title: %M, detail: %M, instance: %M, errorcode: %M }",
                                              HRLN_JSON_Str(row.strType), HRLN_JSON_Str(row.strTitle), HRLN_JSON_Str(strDetail),
                                              HRLN_JSON_Str(a_strInstance), HRLN_JSON_Str(row.strErrorCode));
    const HRESULT32 result = HRLN_REST_SendProblemText(a_ppECB, &pmstrBody, made, row.strStatus, MODULE_DRIVE);
    return HRLN_IS_ERROR(result) ? result : RUVO_OK;
}

HRESULT32 RuvoApp_MapError(ECB** a_ppECB, HRESULT32 a_unCode, HRLN_STRARG a_strDetail)
{
    // With the request already answered or absent, nothing can be sent, and the code goes back to
    // the caller unchanged.
    if (a_ppECB == nullptr || *a_ppECB == nullptr) {
        return a_unCode;
    }
    // The starting value also serves any kind the switch does not name, so a new kind is answered
    // as a bad request until it gets its own case.
    RUVO_PROBLEM eRow = RP_BAD_REQUEST;
    switch (HRLN_REST_ProblemKindOf(a_unCode, MODULE_DRIVE)) {
    case RestProblemKind::PolicyNotMatched:
        eRow = RP_POLICY_NOT_MATCHED;
        break;
    case RestProblemKind::Forbidden:
        eRow = RP_FORBIDDEN;
        break;
    case RestProblemKind::NotFound:
        eRow = RP_NOT_FOUND;
        break;
    case RestProblemKind::Conflict:
        eRow = RP_CONFLICT;
        break;
    case RestProblemKind::AlreadyExists:
        eRow = RP_ALREADY_EXISTS;
        break;
    case RestProblemKind::StorageFailed:
        eRow = RP_STORAGE_FAILED;
        break;
    case RestProblemKind::NoMemory:
        // Short of memory, the request is refused by a separate function and not through
        // RUVOAPP_SendProblem, which has to format a JSON body first.
        return HRLN_REST_RefuseForMemory(a_ppECB, MODULE_DRIVE);
    case RestProblemKind::BadRequest:
        break;
    }
    return RUVOAPP_SendProblem(a_ppECB, eRow, a_strDetail, nullptr);
}

HRESULT32 Ruvo_SendStatus(ECB** a_ppECB, const char* a_strStatus)
{
    if (a_ppECB == nullptr || *a_ppECB == nullptr) {
        return RUVO_OK;
    }
    const HRESULT32 result = (*a_ppECB)->HTTP_SendResponse(a_ppECB, nullptr, a_strStatus, nullptr, nullptr, nullptr);
    // A failed send is logged and then reported as success, so callers cannot learn from the
    // result whether the status reached the client.
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_FILE, HRLN_RETAG(result, MODULE_DRIVE), " Failed: Sending response failed\n");
    }
    return RUVO_OK;
}

RuvoBody::~RuvoBody()
{
    // The parsed tree goes away here, and with it the texts that HRLN_REST_Member and similar
    // calls point to; whatever is needed after the callback must be copied first. The pointer is
    // null when the reading failed before parsing.
    if (m_pRoot != nullptr) {
        RuvoJson().DeleteParam(&m_pRoot);
    }
    if (m_pBlock != nullptr && m_pBlock->unHeap != 0) {
        g_ruvo.pMem->Free(m_pBlock);
    }
}

bool RuvoBody::Begin(ECB*& a_pECB, HRESULT32 a_unReadStatus, const char* a_strCaller) const
{
    if (a_pECB == nullptr) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, a_strCaller, RUVO_RESULT(ST_NULL_PARAM), " Null Parameter: pECB\n");
        return false;
    }
    HRESULT32 failure = RUVO_OK;
    // The first cause found wins: the read status, then the error on the request, then a missing
    // body. The pointer to the request is taken by reference, so after the answer below the
    // callback's own copy is null too and cannot be answered twice.
    if (HRLN_IS_ERROR(a_unReadStatus)) {
        HRLN_BAILOUT_AS(HRLN_LVL_INFO, a_strCaller, a_unReadStatus, " Failed: Upload handling reports an error\n");
        failure = a_unReadStatus;
    } else if (HRLN_IS_ERROR(a_pECB->unError)) {
        HRLN_BAILOUT_AS(HRLN_LVL_INFO, a_strCaller, a_pECB->unError, " Failed: Server reports an error\n");
        failure = a_pECB->unError;
    } else if (m_pRoot == nullptr) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, a_strCaller, RUVO_RESULT(ST_NULL_PARAM), " Null Parameter: pvParsedRequest\n");
        failure = RUVO_RESULT(ST_NULL_PARAM);
    }
    if (HRLN_IS_ERROR(failure)) {
        RuvoApp_MapError(&a_pECB, failure, HRLN_REST_BodyRefusal(a_unReadStatus));
        return false;
    }
    return true;
}

// ---- shared operations -----------------------------------------------------------------------------

HRLN_USER_HANDLE Ruvo_System()
{
    // Stays 0 if the database does not supply a handle.
    HRLN_USER_HANDLE hSystem = 0;
    RuvoUdb().GetSystemUserHandle(&hSystem);
    return hSystem;
}

RuvoText Ruvo_OwnName(ECB* a_pECB)
{
    MSTR mstrName = MSTR_EMPTY_VIEW();
    // A failed lookup and an empty name are treated like a missing login, so the result is not
    // empty.
    if (a_pECB == nullptr || HRLN_IS_ERROR(RuvoUdb().GetUserName(a_pECB->hUser, &mstrName, 0)) || mstrName.unLength == 0) {
        return RuvoText(RUVO_ANONYMOUS);
    }
    return Ruvo_Text(&mstrName);
}

RuvoText RUVOAPP_GetNamedUser(ECB* a_pECB, HRLN_JSON_PARAM* a_pBody, bool* a_pbNamed)
{
    *a_pbNamed = true;
    MSTR mstrValue = MSTR_EMPTY_VIEW();
    // The query starts after the first question mark: "/ruvo/pwrules?name=anna" hands "name=anna"
    // to GetURLParam and gives "anna". It is tried first, so it wins over a "name" in the body.
    const char* pQuery = a_pECB->strQueryString != nullptr ? std::strchr(a_pECB->strQueryString, '?') : nullptr;
    if (pQuery != nullptr && !HRLN_IS_ERROR(g_ruvo.pHttp->GetURLParam(pQuery + 1, "name", &mstrValue))) {
        return Ruvo_Text(&mstrValue);
    }
    const MSTR* pmstrName = HRLN_REST_Member(RuvoJson(), a_pBody, "name");
    if (pmstrName != nullptr) {
        return Ruvo_Text(pmstrName);
    }
    *a_pbNamed = false;
    return {};
}

RuvoText RUVOAPP_GetAccessedUser(ECB* a_pECB, HRLN_JSON_PARAM* a_pBody)
{
    bool bNamed = false;
    RuvoText name = RUVOAPP_GetNamedUser(a_pECB, a_pBody, &bNamed);
    // Decided by the flag and not by the text: a name that was given but is empty stays empty and
    // does not turn into the caller's own.
    return bNamed ? name : Ruvo_OwnName(a_pECB);
}

bool Ruvo_ToSize(std::string_view a_text, size_t* a_punValue)
{
    // The limit of 18 digits keeps the multiplication below from overflowing a 64-bit size_t.
    // "0012" gives 12, while "", "-1" and "5d" are refused, and on refusal the target is not
    // written.
    if (a_text.empty() || a_text.size() > 18) {
        return false;
    }
    size_t unValue = 0;
    for (char ch : a_text) {
        if (ch < '0' || ch > '9') {
            return false;
        }
        unValue = unValue * 10 + static_cast<size_t>(ch - '0');
    }
    *a_punValue = unValue;
    return true;
}

size_t RUVOAPP_GetGlobalAttrNumber(HRLN_USER_HANDLE a_hUser, const char* a_strName, size_t a_unDefault)
{
    MSTR* pmstrValue = nullptr;
    uint32_t bFound = 0;
    size_t unValue = a_unDefault;
    // The default survives a failed read, an absent attribute and a text that is not a plain
    // number.
    if (!HRLN_IS_ERROR(RuvoUdb().GetGlobalAttribute(a_hUser, a_strName, &pmstrValue, &bFound)) && pmstrValue != nullptr &&
        !Ruvo_ToSize(Ruvo_Text(pmstrValue), &unValue)) {
        unValue = a_unDefault;
    }
    HRLN_g_pMCB->pString->Free(&pmstrValue);
    return unValue;
}

bool Ruvo_UserExists(std::string_view a_name)
{
    const MSTR mstrName = MSTR_View(a_name.data(), static_cast<uint32_t>(a_name.size()));
    // The fixed name is compared first, so "Anonymous" is accepted without asking the database.
    return a_name == RUVO_ANONYMOUS || RuvoUdb().ExistUser(Ruvo_System(), &mstrName) != 0;
}

bool Ruvo_FirstSetupDone()
{
    return IsFirstSetupDone();
}

bool RUVOAPP_IsTrue(std::string_view a_text)
{
    // "TRUE" and "True" count as well; every other text, including "1" and the empty one, is
    // false.
    return HRLN_AsciiEqualNoCase(a_text, "true");
}

bool Ruvo_Suspended(std::string_view a_user)
{
    const RuvoText value = Ruvo_UserAttribute(a_user, "DEACTIVATED");
    return HRLN_XUDB_IsDeactivatedValue(value.data(), static_cast<uint32_t>(value.size()));
}

RuvoText Ruvo_UserAttribute(std::string_view a_user, const char* a_strName, bool* a_pbFound)
{
    MSTR* pmstrValue = nullptr;
    // Set by the database when the text has to be released by the caller. The value is copied
    // before that happens, so the returned text does not depend on it.
    uint32_t bFree = 0;
    const MSTR mstrUser = MSTR_View(a_user.data(), static_cast<uint32_t>(a_user.size()));
    const bool bFound = !HRLN_IS_ERROR(RuvoUdb().GetUserAttribute(Ruvo_System(), &mstrUser, a_strName, &pmstrValue, &bFree)) &&
                        pmstrValue != nullptr;
    RuvoText value = bFound ? Ruvo_Text(pmstrValue) : RuvoText();
    if (bFree != 0) {
        HRLN_g_pMCB->pString->Free(&pmstrValue);
    }
    if (a_pbFound != nullptr) {
        *a_pbFound = bFound;
    }
    return value;
}

bool RUVOAPP_ActiveAdminExists(HRLN_USER_HANDLE a_hUser, std::string_view a_excluded)
{
    HRLN_XUDB_ENUM* pEnum = nullptr;
    // A list that cannot be opened gives the same result as no administrator at all, so a caller
    // that wants one to remain takes the cautious branch.
    if (HRLN_IS_ERROR(RuvoUdb().EnumUserNames(a_hUser, 0, &pEnum))) {
        return false;
    }
    bool bFound = false;
    MSTR* pmstrName = nullptr;
    while (!bFound && !HRLN_IS_ERROR(RuvoUdb().NextUserName(pEnum, &pmstrName)) && pmstrName != nullptr) {
        const RuvoText name = Ruvo_Text(pmstrName);
        HRLN_g_pMCB->pString->Free(&pmstrName);
        // The excluded name is compared exactly, with case, whereas the role below is compared
        // without regard to case.
        if (name.empty() || name == a_excluded || name == RUVO_ANONYMOUS) {
            continue;
        }
        HRLN_XUDB_REALMS aGroups = nullptr;
        const std::lock_guard viewLock(HRLN_XUDB_Mutex());  // the list is the user database's own
        if (HRLN_IS_ERROR(RuvoUdb().GetRealmsByUsername(name.c_str(), &aGroups))) {
            continue;
        }
        bool bAdmin = false;
        // The role list ends with a null pointer. The lock taken above lasts until the end of this
        // pass, so the list stays valid while it is walked.
        for (HRLN_XUDB_REALMS p = aGroups; p != nullptr && *p != nullptr && !bAdmin; ++p) {
            bAdmin = HRLN_AsciiEqualNoCase(*p, RUVO_ADMIN_ROLE);
        }
        // The suspension is looked up only for administrators; a suspended one does not count and
        // the search goes on.
        bFound = bAdmin && !Ruvo_Suspended(name);
    }
    HRLN_g_pMCB->pString->Free(&pmstrName);
    RuvoUdb().EnumClose(&pEnum);
    return bFound;
}

HRESULT32 HRLN_RUVOAPP_Initialize(const char*, const char* a_strApplicationPath, MCB* a_pMCB, uintptr_t a_unParam)
{
    return DrvApp_Start(g_ruvo, g_aServices, a_strApplicationPath, a_pMCB, a_unParam, RUVOAPP_OnNewRequest, cleanUpRuvoApp);
}
