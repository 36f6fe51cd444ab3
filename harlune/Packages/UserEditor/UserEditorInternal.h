// What the files of the user editor share; nobody else includes it.
#pragma once

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HTTPService/HTTPService.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/UserDataBase.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "harlune/Packages/HRSL2/Service/HRSL2.h"
#include "harlune/Packages/JSON/Schema/JsonSchema.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"
#include "harlune/Packages/UserEditor/UserEditor.h"

constexpr HRESULT32 UE_RESULT(uint16_t a_status)
{
    return HRLN_RESULT(a_status, MODULE_USEREDITOR);
}
constexpr HRESULT32 UE_OK = UE_RESULT(ST_OK);
constexpr HRESULT32 UE_NULL_PARAM = UE_RESULT(ST_NULL_PARAM);
constexpr HRESULT32 UE_NOT_INITIALIZED = UE_RESULT(ST_NOT_INITIALIZED);
constexpr HRESULT32 UE_NO_MEMORY = UE_RESULT(ST_NO_MEMORY);
constexpr HRESULT32 UE_CREDENTIALS = UE_RESULT(ST_CREDENTIALS);
constexpr HRESULT32 UE_NOT_AUTHENTICATED = UE_RESULT(ST_NOT_AUTHENTICATED);
constexpr HRESULT32 UE_NOT_FOUND = UE_RESULT(ST_NOT_FOUND);
constexpr HRESULT32 UE_MALFORMED_REQUEST = UE_RESULT(ST_MALFORMED_REQUEST);
constexpr HRESULT32 UE_CONFLICT = UE_RESULT(0xD571);

extern bool HRLN_UE_g_bShuttingDown;
extern const HRLN_AUTHENTICATION_IF* HRLN_UE_g_pAuth;
extern const HRLN_HRSL2_IF* HRLN_UE_g_pHRSL2;
extern const HRLN_OMUTILS_IF* HRLN_UE_g_pOMUtils;
extern const HRLN_USERDATABASE_IF* HRLN_UE_g_pUdb;
extern const HRLN_JSON_IF* HRLN_UE_g_pJSON;
extern const HRLN_HTTPSERVICE_IF* HRLN_UE_g_pHttp;
extern const HRLN_ESCAPER_IF* HRLN_UE_g_pEscaper;
extern const HRLN_JSONS_IF* HRLN_UE_g_pJSONS;

// ---- the REST part ("/userapi") ---------------------------------------------------------------

// What a request's handler gets: the body's schema and the path values (views
// of the request's path, valid as long as the request block).
struct UserEditorParams {
    HRLN_JSONS_SCHEMA* pSchema;
    uint32_t unAllocated;
    uint32_t unCount;
    MSTR amstrValues[REST_MAX_URL_PARAMS];
};

// The rows of the problem answers.
enum HRLN_UE_PROBLEM : uint32_t {
    HRLN_UE_PROBLEM_BAD_REQUEST,
    HRLN_UE_PROBLEM_FORBIDDEN,
    HRLN_UE_PROBLEM_NOT_FOUND,
    HRLN_UE_PROBLEM_CONFLICT,
    HRLN_UE_PROBLEM_ALREADY_EXISTS,
    HRLN_UE_PROBLEM_POLICY_NOT_MATCHED,
    HRLN_UE_PROBLEM_NO_DELETE_USER_ACCESS,
    HRLN_UE_PROBLEM_USER_NOT_FOUND,
    HRLN_UE_PROBLEM_NO_READ_ACCESS,
    HRLN_UE_PROBLEM_NO_WRITE_ACCESS,
    HRLN_UE_PROBLEM_STORAGE_FAILED,
};
struct HRLN_UE_PROBLEM_ROW {
    const char* strType;
    const char* strTitle;
    const char* strStatus;
};
const HRLN_UE_PROBLEM_ROW& HRLN_UE_ProblemRow(HRLN_UE_PROBLEM a_eProblem);
// The row a result code is answered with.
HRLN_UE_PROBLEM HRLN_UE_ProblemOf(HRESULT32 a_unCode);

// Both answer the request (it is no longer the caller's afterwards) and
// return the sending result; a null detail or instance is JSON null.
HRESULT32 HRLN_UE_SendProblem(ECB** a_ppECB, HRLN_UE_PROBLEM a_eProblem, HRLN_STRARG a_strDetail, HRLN_STRARG a_strInstance);
HRESULT32 HRLN_UE_MapUserDataBaseError(ECB** a_ppECB, HRESULT32 a_unCode, HRLN_STRARG a_strDetail, HRLN_STRARG a_strInstance);

// Names of user attributes the editor never shows and never sets.
bool HRLN_UE_IsHiddenAttribute(HRLN_STRARG a_strName);
// The configured names (blank-separated) join the built-in ones; null: built-in only.
HRESULT32 HRLN_UE_SetHiddenAttributes(HRLN_STRARG a_strConfigured);
void HRLN_UE_FreeHiddenAttributes();

// Start steps 3 to 7 (patterns, OpenAPI document, schemas, hidden names) and their undoing.
HRESULT32 HRLN_UE_StartRest(MCB* a_pMCB);
void HRLN_UE_CleanupRest();
HRESULT32 HRLN_UE_OnNewRequest(ECB* a_pECB);

// Handlers of GET and DELETE (they answer the request themselves unless they
// return an error, which the dispatcher answers) and body callbacks of PUT
// and POST (they always answer).
HRESULT32 HRLN_UE_Endpoint_GetMe(ECB* a_pECB, UserEditorParams* a_pParams);
HRESULT32 HRLN_UE_Endpoint_ListUsers(ECB* a_pECB, UserEditorParams* a_pParams);
HRESULT32 HRLN_UE_Endpoint_GetUser(ECB* a_pECB, UserEditorParams* a_pParams);
HRESULT32 HRLN_UE_Endpoint_DeleteUser(ECB* a_pECB, UserEditorParams* a_pParams);
HRESULT32 HRLN_UE_Endpoint_GetGroups(ECB* a_pECB, UserEditorParams* a_pParams);
HRESULT32 HRLN_UE_Endpoint_DeleteUserGroup(ECB* a_pECB, UserEditorParams* a_pParams);
HRESULT32 HRLN_UE_Endpoint_DeleteGroup(ECB* a_pECB, UserEditorParams* a_pParams);
HRESULT32 HRLN_UE_Endpoint_GetGroup(ECB* a_pECB, UserEditorParams* a_pParams);
HRESULT32 HRLN_UE_Endpoint_GetGlobalAttrs(ECB* a_pECB, UserEditorParams* a_pParams);
HRESULT32 HRLN_UE_Endpoint_GetGroupMaps(ECB* a_pECB, UserEditorParams* a_pParams);
HRESULT32 HRLN_UE_Endpoint_GetGroupMap(ECB* a_pECB, UserEditorParams* a_pParams);
HRESULT32 HRLN_UE_Endpoint_DeleteGroupMap(ECB* a_pECB, UserEditorParams* a_pParams);

HRESULT32 HRLN_UE_Endpoint_AddUser(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_unResult, uint32_t a_unType, void* a_pvParsed);
HRESULT32 HRLN_UE_Endpoint_ChangeUser(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_unResult, uint32_t a_unType, void* a_pvParsed);
HRESULT32 HRLN_UE_Endpoint_AddUserGroups(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_unResult, uint32_t a_unType, void* a_pvParsed);
HRESULT32 HRLN_UE_Endpoint_AddGroups(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_unResult, uint32_t a_unType, void* a_pvParsed);
HRESULT32 HRLN_UE_Endpoint_SetGroupPrivileges(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_unResult, uint32_t a_unType,
                                              void* a_pvParsed);
HRESULT32 HRLN_UE_Endpoint_SetGlobalAttrs(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_unResult, uint32_t a_unType, void* a_pvParsed);
HRESULT32 HRLN_UE_Endpoint_AddGroupMaps(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_unResult, uint32_t a_unType, void* a_pvParsed);
HRESULT32 HRLN_UE_Endpoint_UpdateGroupMap(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_unResult, uint32_t a_unType, void* a_pvParsed);
