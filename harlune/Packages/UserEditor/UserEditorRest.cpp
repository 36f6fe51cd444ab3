// "/userapi": the route table, the request dispatch, the OpenAPI document
// with its four body schemas, the hidden attribute names and the problem
// answers ("application/problem+json").
#include <cstring>

#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/HTTPService/RestProblem.h"
#include "harlune/Packages/UserEditor/UserEditorInternal.h"

namespace {

// Answers "/userapi" requests by matching method and path against a fixed route table.
// HRLN_UE_StartRest first turns the table's patterns into endpoint configurations, loads the body
// schemas from the OpenAPI document and reads the configured hidden names, all into
// HRLN_UE_g_Rest. HRLN_UE_OnNewRequest then only reads that state: it finds the row, checks the
// token of a DELETE, builds the parameter block and either calls the handler or starts reading the
// body. Failures in dispatch end in HRLN_UE_MapUserDataBaseError, which turns a result code into a
// problem answer. HRLN_UE_CleanupRest releases the state and needs the service interfaces to be
// still there.
constexpr const char* kOpenApiPath = "/schemas/HRLN_UserEditor.openapi.json";
// The %s takes the service's configuration name, so HRLN_UE_StartRest reads
// "/SERVERPAGES/CONFIGURATION_DATA/HR.UserEditor/HiddenAttributes/@Value".
constexpr const char* kHiddenSetting = "/SERVERPAGES/CONFIGURATION_DATA/%s/HiddenAttributes/@Value";

// Bodies are JSON of at most 10240 bytes. Every changing request needs the
// session's security token, POST and PUT as well as DELETE: the empty token
// field makes the body reading check the token headers.
constexpr HRLN_HTSRV_READREQUEST_OPTIONS kBodyOptions = {10240, "", nullptr, 0, nullptr};
// Body descriptors differ only in the callback that gets the parsed body. The schema is left null
// in the shared options, because schemas exist only after the start; the dispatcher sets it in a
// copy for each request.
constexpr REST_POST_CONFIG Body(HRLN_HTSRV_PFN_READ_COMPLETE a_pfnComplete)
{
    return REST_POST_CONFIG{a_pfnComplete, HRLN_HTSRV_E_RequestType_JSON, kBodyOptions};
}
// These are named objects because the route table and kSchemaBindings point to them and
// UE_SchemaOf compares the addresses. Two descriptors with equal contents would still be different
// bodies.
constexpr REST_POST_CONFIG kAddUser = Body(HRLN_UE_Endpoint_AddUser);
constexpr REST_POST_CONFIG kChangeUser = Body(HRLN_UE_Endpoint_ChangeUser);
constexpr REST_POST_CONFIG kAddUserGroups = Body(HRLN_UE_Endpoint_AddUserGroups);
constexpr REST_POST_CONFIG kAddGroups = Body(HRLN_UE_Endpoint_AddGroups);
constexpr REST_POST_CONFIG kSetGroupPrivileges = Body(HRLN_UE_Endpoint_SetGroupPrivileges);
constexpr REST_POST_CONFIG kSetGlobalAttrs = Body(HRLN_UE_Endpoint_SetGlobalAttrs);
constexpr REST_POST_CONFIG kAddGroupMaps = Body(HRLN_UE_Endpoint_AddGroupMaps);
constexpr REST_POST_CONFIG kUpdateGroupMap = Body(HRLN_UE_Endpoint_UpdateGroupMap);

// The handler signature of the route table's rows (REST_PFN_HANDLER takes the
// service's own parameter block).
using UE_HANDLER = HRESULT32 (*)(ECB* a_pECB, UserEditorParams* a_pParams);
// In each row exactly one of pfnHandler and pBody is set. The dispatcher tests pfnHandler first
// and otherwise dereferences pBody without a check, so a row with neither would crash there.
struct UE_ENDPOINT {
    uint32_t unMethod;
    const char* strPattern;
    // Must equal the number of {...} parts in strPattern: it decides how many matched values
    // UE_NewParams copies. "/userapi/users/{name}/groups/{group}" has 2.
    uint32_t unParamCount;
    UE_HANDLER pfnHandler;
    const REST_POST_CONFIG* pBody;
};

// The row index is also the index into HRLN_UE_g_Rest.apPatterns, and the first row that matches
// wins. Some handlers serve two rows: HRLN_UE_Endpoint_GetGroups gets a block with one value for
// "/userapi/users/{name}/groups" but a null block for "/userapi/groups", and
// HRLN_UE_Endpoint_GetGlobalAttrs is shared in the same way. POST and PUT of a user's groups use
// the same callback.
const UE_ENDPOINT UserEditorRouteTable[] = {
    {HRLN_HTTP_METHOD_GET, "/userapi/me", 0, HRLN_UE_Endpoint_GetMe, nullptr},
    {HRLN_HTTP_METHOD_GET, "/userapi/users", 0, HRLN_UE_Endpoint_ListUsers, nullptr},
    {HRLN_HTTP_METHOD_POST, "/userapi/users", 0, nullptr, &kAddUser},
    {HRLN_HTTP_METHOD_GET, "/userapi/users/{name}", 1, HRLN_UE_Endpoint_GetUser, nullptr},
    {HRLN_HTTP_METHOD_PUT, "/userapi/users/{name}", 1, nullptr, &kChangeUser},
    {HRLN_HTTP_METHOD_DELETE, "/userapi/users/{name}", 1, HRLN_UE_Endpoint_DeleteUser, nullptr},
    {HRLN_HTTP_METHOD_GET, "/userapi/users/{name}/groups", 1, HRLN_UE_Endpoint_GetGroups, nullptr},
    {HRLN_HTTP_METHOD_POST, "/userapi/users/{name}/groups", 1, nullptr, &kAddUserGroups},
    {HRLN_HTTP_METHOD_PUT, "/userapi/users/{name}/groups", 1, nullptr, &kAddUserGroups},
    {HRLN_HTTP_METHOD_DELETE, "/userapi/users/{name}/groups/{group}", 2, HRLN_UE_Endpoint_DeleteUserGroup, nullptr},
    {HRLN_HTTP_METHOD_GET, "/userapi/groups", 0, HRLN_UE_Endpoint_GetGroups, nullptr},
    {HRLN_HTTP_METHOD_POST, "/userapi/groups", 0, nullptr, &kAddGroups},
    {HRLN_HTTP_METHOD_DELETE, "/userapi/groups/{groupname}", 1, HRLN_UE_Endpoint_DeleteGroup, nullptr},
    {HRLN_HTTP_METHOD_GET, "/userapi/groups/{groupname}", 1, HRLN_UE_Endpoint_GetGroup, nullptr},
    {HRLN_HTTP_METHOD_PUT, "/userapi/groups/{groupname}/privileges", 1, nullptr, &kSetGroupPrivileges},
    {HRLN_HTTP_METHOD_GET, "/userapi/attributes", 0, HRLN_UE_Endpoint_GetGlobalAttrs, nullptr},
    {HRLN_HTTP_METHOD_GET, "/userapi/attributes/{attname}", 1, HRLN_UE_Endpoint_GetGlobalAttrs, nullptr},
    {HRLN_HTTP_METHOD_PUT, "/userapi/attributes", 0, nullptr, &kSetGlobalAttrs},
    {HRLN_HTTP_METHOD_GET, "/userapi/groupmappings", 0, HRLN_UE_Endpoint_GetGroupMaps, nullptr},
    {HRLN_HTTP_METHOD_POST, "/userapi/groupmappings", 0, nullptr, &kAddGroupMaps},
    {HRLN_HTTP_METHOD_GET, "/userapi/groupmappings/{remote_name}", 1, HRLN_UE_Endpoint_GetGroupMap, nullptr},
    {HRLN_HTTP_METHOD_PUT, "/userapi/groupmappings/{remote_name}", 1, nullptr, &kUpdateGroupMap},
    {HRLN_HTTP_METHOD_DELETE, "/userapi/groupmappings/{remote_name}", 1, HRLN_UE_Endpoint_DeleteGroupMap, nullptr},
};
constexpr uint32_t kEndpoints = sizeof(UserEditorRouteTable) / sizeof(UserEditorRouteTable[0]);
// Adding or removing a route has to change this number too, so that it can't happen unnoticed.
static_assert(kEndpoints == 23, "the user editor has 23 endpoints");

// The body descriptors whose bodies are validated, and where their schemas are.
struct UE_SCHEMA_BINDING {
    // Compared by address with the pBody of the matched route, so it has to point to the same
    // descriptor object as the route table.
    const REST_POST_CONFIG* pBody;
    // Path to the schema inside the OpenAPI document, where "~1" stands for a "/" within one key.
    // "paths/~1attributes/put" therefore means the key "/attributes" below "paths", then "put".
    // The document's path keys don't carry the "/userapi" prefix of the route table.
    const char* strPointer;
};
// Bodies that aren't listed here (kAddUser, kChangeUser, kAddUserGroups, kAddGroups) are read with
// a null schema.
constexpr UE_SCHEMA_BINDING kSchemaBindings[] = {
    {&kSetGlobalAttrs, "paths/~1attributes/put/requestBody/content/application~1json/schema"},
    {&kAddGroupMaps, "paths/~1groupmappings/post/requestBody/content/application~1json/schema"},
    {&kUpdateGroupMap, "paths/~1groupmappings~1{remote_name}/put/requestBody/content/application~1json/schema"},
    {&kSetGroupPrivileges, "paths/~1groups~1{groupname}~1privileges/put/requestBody/content/application~1json/schema"},
};
constexpr uint32_t kSchemas = sizeof(kSchemaBindings) / sizeof(kSchemaBindings[0]);

// Indexed by HRLN_UE_PROBLEM, so the rows must keep the order of the enum: value 0 is bad_request
// and value 10 is storage_failed. A new enum value needs its row at the same position, and nothing
// checks this at compile time.
const HRLN_UE_PROBLEM_ROW kProblems[] = {
    {"urn:com:korvane:harlune:usereditor:bad_request", "Bad Request", "400 bad request"},
    {"urn:com:korvane:harlune:usereditor:forbidden", "No access", "403 forbidden"},
    {"urn:com:korvane:harlune:usereditor:not_found", "Not found", "404 not found"},
    {"urn:com:korvane:harlune:usereditor:conflict", "Conflict", "409 conflict"},
    {"urn:com:korvane:harlune:usereditor:already_exists", "Already Exists", "413 already exists"},
    {"urn:com:korvane:harlune:usereditor:policy_not_matched", "Password Policy not matched", "400 bad request"},
    {"urn:com:korvane:harlune:usereditor:no_delete_user_access", "No DELETE access", "403 forbidden"},
    {"urn:com:korvane:harlune:usereditor:user_not_found", "User not found", "404 not found"},
    {"urn:com:korvane:harlune:usereditor:no_read_access", "No READ access", "403 forbidden"},
    {"urn:com:korvane:harlune:usereditor:no_write_access", "No WRITE access", "403 forbidden"},
    // The change could not be stored and was undone: the server's failure, not the client's.
    {"urn:com:korvane:harlune:usereditor:storage_failed", "Storage failed", "500 internal server error"},
};

// Credentials and digests are never shown nor set through the editor, whatever
// the configuration says: it can only add names. Names beginning with "A1-"
// are digests of further algorithms.
const char* const kAlwaysHidden[] = {"PASSWORD",   "HASHED_PASSWORD", "HASHED_A1",    "A1",     "A1-SHA256",
                                     "A1-SHA512",  "PW_HISTORY",      "OLD_PASSWORD", "Q5HASH"};

// What the start builds and requests read without a lock. It is filled before the application is
// registered and released after it is unregistered.
struct UE_REST_STATE {
    // Parallel to UserEditorRouteTable: entry i is the parsed pattern of row i.
    REST_ENDPOINT_CONFIG* apPatterns[kEndpoints];
    // Kept for as long as the schemas, which are created from its nodes.
    HRLN_JSON_PARAM* pOpenApi;
    // Parallel to kSchemaBindings; an entry stays null until UE_LoadSchemas has created it.
    HRLN_JSONS_SCHEMA* apSchemas[kSchemas];
    char** astrHidden;  // configured names, owned
    uint32_t unHidden;
};
UE_REST_STATE HRLN_UE_g_Rest{};

const HRLN_MEM_IF& UE_Mem()
{
    return *HRLN_g_pMCB->pMem;
}

// Null means that the body has no binding and is read without a schema. UE_NewParams and the body
// reading both get this same pointer.
HRLN_JSONS_SCHEMA* UE_SchemaOf(const REST_POST_CONFIG* a_pBody)
{
    for (uint32_t i = 0; i < kSchemas; ++i) {
        if (kSchemaBindings[i].pBody == a_pBody) {
            return HRLN_UE_g_Rest.apSchemas[i];
        }
    }
    return nullptr;
}

// The lengths are compared first, so a prefix is no match and memcmp stays within both texts: "A1"
// against "A1-SHA256" ends at 2 != 9. Upper and lower case differ.
bool UE_SameName(HRLN_STRARG a_strName, const char* a_strOther, uint32_t a_unLength)
{
    return MSTR_Len(a_strName) == a_unLength && std::memcmp(MSTR_Raw(a_strName), a_strOther, a_unLength) == 0;
}

// Reads the OpenAPI document with the system user's handle, since no request and so no caller
// exists at the start, and creates one schema per binding. One missing schema fails the whole
// start. What was already loaded stays in HRLN_UE_g_Rest for HRLN_UE_CleanupRest to release.
HRESULT32 UE_LoadSchemas()
{
    HRLN_USER_HANDLE hSystem = 0;
    HRESULT32 result = HRLN_UE_g_pAuth->GetSystemUserHandle(&hSystem);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_UE_g_pJSON->ParseFile(kOpenApiPath, hSystem, &HRLN_UE_g_Rest.pOpenApi);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_USEREDITOR_Initialize", HRLN_RETAG(result, MODULE_USEREDITOR), " Failed: Loading JSON failed\n");
    }
    for (uint32_t i = 0; i < kSchemas; ++i) {
        HRLN_JSON_PARAM* pNode = nullptr;
        result = HRLN_UE_g_pJSON->RJP_Get(HRLN_UE_g_Rest.pOpenApi, kSchemaBindings[i].strPointer, &pNode);
        // A pointer that leads nowhere skips Create and ends in the same failure as a schema that
        // can't be created.
        if (!HRLN_IS_ERROR(result)) {
            result = HRLN_UE_g_pJSONS->Create(pNode, &HRLN_UE_g_Rest.apSchemas[i]);
        }
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_USEREDITOR_Initialize", HRLN_RETAG(result, MODULE_USEREDITOR),
                         " Failed: Loading schema failed\n");
        }
    }
    return UE_OK;
}

// The parameter block of a request, made when its row has path values or a schema.
HRESULT32 UE_NewParams(const REST_URL_PARAMS& a_values, uint32_t a_unCount, HRLN_JSONS_SCHEMA* a_pSchema, UserEditorParams** a_ppParams)
{
    *a_ppParams = nullptr;
    // Handlers of routes without path values, such as "/userapi/me", therefore get a null
    // a_pParams and must not dereference it.
    if (a_unCount == 0 && a_pSchema == nullptr) {
        return UE_OK;
    }
    // Zeroed, so the places in amstrValues beyond unCount are empty rather than random.
    auto* pParams = static_cast<UserEditorParams*>(UE_Mem().NewZeroed(sizeof(UserEditorParams)));
    if (pParams == nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "HRLN_UE_OnNewRequest", UE_NO_MEMORY, " Memory Error:pParams\n");
    }
    pParams->pSchema = a_pSchema;
    pParams->unAllocated = 1;
    pParams->unCount = a_unCount;
    for (uint32_t i = 0; i < a_unCount; ++i) {
        // Copies the views, not the characters; the block must not be used once the request is
        // gone.
        pParams->amstrValues[i] = a_values.amstrValues[i];
    }
    *a_ppParams = pParams;
    return UE_OK;
}

}  // namespace

// ---- problems ---------------------------------------------------------------------------------

const HRLN_UE_PROBLEM_ROW& HRLN_UE_ProblemRow(HRLN_UE_PROBLEM a_eProblem)
{
    // A value outside the table is answered as a bad request instead of reading past the end; with
    // 11 rows, 11 is the first such value.
    return kProblems[a_eProblem < std::size(kProblems) ? a_eProblem : HRLN_UE_PROBLEM_BAD_REQUEST];
}

// Codes without a case of their own become a bad request. The rows for missing delete, read and
// write access and for an unknown user are never chosen here: a caller who wants them has to pass
// them to HRLN_UE_SendProblem itself.
HRLN_UE_PROBLEM HRLN_UE_ProblemOf(HRESULT32 a_unCode)
{
    switch (HRLN_REST_ProblemKindOf(a_unCode, MODULE_USEREDITOR)) {
    case RestProblemKind::PolicyNotMatched:
        return HRLN_UE_PROBLEM_POLICY_NOT_MATCHED;
    case RestProblemKind::Forbidden:
        return HRLN_UE_PROBLEM_FORBIDDEN;
    case RestProblemKind::NotFound:
        return HRLN_UE_PROBLEM_NOT_FOUND;
    case RestProblemKind::Conflict:
        return HRLN_UE_PROBLEM_CONFLICT;
    case RestProblemKind::AlreadyExists:
        return HRLN_UE_PROBLEM_ALREADY_EXISTS;
    case RestProblemKind::StorageFailed:
        return HRLN_UE_PROBLEM_STORAGE_FAILED;
    default:
        return HRLN_UE_PROBLEM_BAD_REQUEST;
    }
}

HRESULT32 HRLN_UE_SendProblem(ECB** a_ppECB, HRLN_UE_PROBLEM a_eProblem, HRLN_STRARG a_strDetail, HRLN_STRARG a_strInstance)
{
    // Both levels are checked because the pointer may be cleared once a request has been answered,
    // and row.strStatus can't be sent without one.
    if (a_ppECB == nullptr || *a_ppECB == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, UE_NULL_PARAM, " Null Parameter: *a_ppECB\n");
    }
    const HRLN_UE_PROBLEM_ROW& row = HRLN_UE_ProblemRow(a_eProblem);
    const HRLN_STRARG strDetail = HRLN_REST_ProblemDetail(*a_ppECB, row.strStatus, a_strDetail);
    MSTR* pmstrBody = nullptr;
    // The result isn't tested here but handed on with the body, so HRLN_REST_SendProblemText
    // learns of a failed formatting and the request is still dealt with in one place.
    const HRESULT32 made = HRLN_UE_g_pJSON->SPrintf(&pmstrBody, "{ type: %M, title: %M, detail: %M, instance: %M }", HRLN_JSON_Str(row.strType),
                                                    HRLN_JSON_Str(row.strTitle), HRLN_JSON_Str(strDetail), HRLN_JSON_Str(a_strInstance));
    return HRLN_REST_SendProblemText(a_ppECB, &pmstrBody, made, row.strStatus, MODULE_USEREDITOR);
}

HRESULT32 HRLN_UE_MapUserDataBaseError(ECB** a_ppECB, HRESULT32 a_unCode, HRLN_STRARG a_strDetail, HRLN_STRARG a_strInstance)
{
    // Lack of memory takes its own way out because HRLN_UE_SendProblem would first have to build a
    // JSON body, which needs memory itself.
    if (HRLN_REST_ProblemKindOf(a_unCode, MODULE_USEREDITOR) == RestProblemKind::NoMemory) {
        return HRLN_REST_RefuseForMemory(a_ppECB, MODULE_USEREDITOR);
    }
    return HRLN_UE_SendProblem(a_ppECB, HRLN_UE_ProblemOf(a_unCode), a_strDetail, a_strInstance);
}

// ---- hidden attributes ------------------------------------------------------------------------

bool HRLN_UE_IsHiddenAttribute(HRLN_STRARG a_strName)
{
    const char* pName = MSTR_Raw(a_strName);
    const uint32_t unName = MSTR_Len(a_strName);
    // A null name hides nothing; leaving here also keeps null out of the memcmp calls below.
    if (pName == nullptr) {
        return false;
    }
    for (const char* strHidden : kAlwaysHidden) {
        if (UE_SameName(a_strName, strHidden, static_cast<uint32_t>(std::strlen(strHidden)))) {
            return true;
        }
    }
    // "A1-MD5" is hidden by its first three characters. The bare "A1-" has length 3 and isn't
    // covered by this test.
    if (unName > 3 && std::memcmp(pName, "A1-", 3) == 0) {
        return true;
    }
    for (uint32_t i = 0; i < HRLN_UE_g_Rest.unHidden; ++i) {
        const char* strHidden = HRLN_UE_g_Rest.astrHidden[i];
        // The names in the list are zero-terminated, so their length is measured on each
        // comparison.
        if (strHidden != nullptr && UE_SameName(a_strName, strHidden, static_cast<uint32_t>(std::strlen(strHidden)))) {
            return true;
        }
    }
    return false;
}

HRESULT32 HRLN_UE_SetHiddenAttributes(HRLN_STRARG a_strConfigured)
{
    // The old list goes first, because the split overwrites both the pointer and the count. A
    // second call replaces the configured names rather than adding to them.
    HRLN_UE_FreeHiddenAttributes();
    if (a_strConfigured.IsMissing()) {
        return UE_OK;
    }
    // Splits at blanks, tabs and line ends: "SHOE_SIZE BADGE" hides two names. The array and its
    // texts then belong to HRLN_UE_g_Rest.
    return HRLN_RETAG(HRLN_g_pMCB->pString->CSplit(a_strConfigured, " \t\r\n", &HRLN_UE_g_Rest.unHidden, &HRLN_UE_g_Rest.astrHidden),
                      MODULE_USEREDITOR);
}

void HRLN_UE_FreeHiddenAttributes()
{
    // The texts are freed before the array that holds their addresses. The null test covers a
    // count that was set without a list.
    for (uint32_t i = 0; i < HRLN_UE_g_Rest.unHidden && HRLN_UE_g_Rest.astrHidden != nullptr; ++i) {
        UE_Mem().Free(HRLN_UE_g_Rest.astrHidden[i]);
    }
    UE_Mem().Delete(reinterpret_cast<void**>(&HRLN_UE_g_Rest.astrHidden));
    // With a count of 0 the loop in HRLN_UE_IsHiddenAttribute no longer touches the freed list.
    HRLN_UE_g_Rest.unHidden = 0;
}

// ---- start and clean-up -------------------------------------------------------------------------

HRESULT32 HRLN_UE_StartRest(MCB* a_pMCB)
{
    // Overwrites without freeing, so an earlier start must have been undone by
    // HRLN_UE_CleanupRest.
    HRLN_UE_g_Rest = UE_REST_STATE{};
    for (uint32_t i = 0; i < kEndpoints; ++i) {
        // A pattern that can't be parsed fails the start. The ones made before it stay in
        // apPatterns until the clean-up.
        const HRESULT32 result = HRLN_UE_g_pHttp->NewEndpointConfig(UserEditorRouteTable[i].strPattern, &HRLN_UE_g_Rest.apPatterns[i]);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "HRLN_USEREDITOR_Initialize", HRLN_RETAG(result, MODULE_USEREDITOR),
                         " Failed: Parsing endpoint config failed\n");
        }
    }
    HRESULT32 result = UE_LoadSchemas();
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    char strPath[256];
    std::snprintf(strPath, sizeof(strPath), kHiddenSetting, "HR.UserEditor");
    MSTR* pmstrHidden = nullptr;
    // The setting is optional. Without it, or when the split fails, the start still succeeds and
    // the built-in names stay hidden.
    if (!HRLN_IS_ERROR(a_pMCB->GetSetting(strPath, nullptr, &pmstrHidden)) && pmstrHidden != nullptr) {
        result = HRLN_UE_SetHiddenAttributes(pmstrHidden);
        if (HRLN_IS_ERROR(result)) {
            // A failed split may have left part of a list; dropping it returns to the built-in
            // names alone.
            HRLN_UE_FreeHiddenAttributes();
        }
    }
    a_pMCB->pString->Free(&pmstrHidden);
    return UE_OK;
}

// Also works after a start that failed halfway: objects that were never made are null and skipped,
// and so are those whose interface is missing.
void HRLN_UE_CleanupRest()
{
    HRLN_UE_FreeHiddenAttributes();
    // Iterates by reference so that Delete gets the address of the array's own entry. Schemas go
    // before the document they were created from.
    for (HRLN_JSONS_SCHEMA*& pSchema : HRLN_UE_g_Rest.apSchemas) {
        if (pSchema != nullptr && HRLN_UE_g_pJSONS != nullptr) {
            HRLN_UE_g_pJSONS->Delete(&pSchema);
        }
    }
    if (HRLN_UE_g_Rest.pOpenApi != nullptr && HRLN_UE_g_pJSON != nullptr) {
        HRLN_UE_g_pJSON->DeleteParam(&HRLN_UE_g_Rest.pOpenApi);
    }
    for (REST_ENDPOINT_CONFIG*& pPattern : HRLN_UE_g_Rest.apPatterns) {
        if (pPattern != nullptr && HRLN_UE_g_pHttp != nullptr) {
            HRLN_UE_g_pHttp->FreeEndpointConfig(&pPattern);
        }
    }
    HRLN_UE_g_Rest = UE_REST_STATE{};
}

// ---- dispatch ---------------------------------------------------------------------------------

HRESULT32 HRLN_UE_OnNewRequest(ECB* a_pECB)
{
    if (a_pECB == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, UE_NULL_PARAM, " Null Parameter: a_pECB\n");
    }
    // A request that arrives with an error already set is answered with that error and never
    // reaches the route table.
    if (HRLN_IS_ERROR(a_pECB->unError)) {
        return HRLN_UE_MapUserDataBaseError(&a_pECB, a_pECB->unError, nullptr, nullptr);
    }
    const uint32_t unMethod = HRLN_ECB_Method(a_pECB);
    REST_URL_PARAMS values{1, 0, {}};
    const UE_ENDPOINT* pRow = nullptr;
    for (uint32_t i = 0; i < kEndpoints && pRow == nullptr; ++i) {
        const UE_ENDPOINT& row = UserEditorRouteTable[i];
        // The method is compared before the path, so a known path with another method counts as
        // unknown: DELETE on "/userapi/me" ends with UE_NOT_FOUND. The limit on unParamCount keeps
        // the later copy within amstrValues.
        if (row.unMethod == unMethod && row.unParamCount <= REST_MAX_URL_PARAMS &&
            !HRLN_IS_ERROR(HRLN_UE_g_pHttp->MatchEndpoint(a_pECB->ConnId, HRLN_UE_g_Rest.apPatterns[i], REST_MAX_URL_PARAMS,
                                                          values.amstrValues))) {
            pRow = &row;
        }
    }
    if (pRow == nullptr) {
        // HRLN_BAILOUT only reports, so the answer has to be sent explicitly.
        HRLN_BAILOUT(HRLN_LVL_FILE, UE_NOT_FOUND, " Failed: Unknown endpoint\n");
        return HRLN_UE_MapUserDataBaseError(&a_pECB, UE_NOT_FOUND, nullptr, nullptr);
    }
    if (unMethod == HRLN_HTTP_METHOD_DELETE) {
        // No body is read for a DELETE, so the token check that comes with body reading doesn't
        // happen and must be made here, before the handler can change anything.
        const HRESULT32 check = HRLN_UE_g_pAuth->CheckSecToken(a_pECB, a_pECB->hUser, nullptr, 0);
        if (HRLN_IS_ERROR(check)) {
            HRLN_BAILOUT(HRLN_LVL_FILE, HRLN_RETAG(check, MODULE_USEREDITOR), " Failed: DELETE request provides no CSRF token\n");
            return HRLN_UE_MapUserDataBaseError(&a_pECB, check, nullptr, nullptr);
        }
    }
    HRLN_JSONS_SCHEMA* pSchema = pRow->pBody != nullptr ? UE_SchemaOf(pRow->pBody) : nullptr;
    UserEditorParams* pParams = nullptr;
    HRESULT32 result = UE_NewParams(values, pRow->unParamCount, pSchema, &pParams);
    if (HRLN_IS_ERROR(result)) {
        return HRLN_UE_MapUserDataBaseError(&a_pECB, result, nullptr, nullptr);
    }
    if (pRow->pfnHandler != nullptr) {
        // The block is used only during the call; a handler that failed before
        // answering left the request to us.
        result = pRow->pfnHandler(a_pECB, pParams);
        UE_Mem().Free(pParams);
        // An error means that the handler hasn't answered and the answer is sent here. A handler
        // that has answered must return success, or the request would be answered twice.
        return HRLN_IS_ERROR(result) ? HRLN_UE_MapUserDataBaseError(&a_pECB, result, nullptr, nullptr) : result;
    }
    // kBodyOptions is constant and shared by the descriptors, so the schema goes into a local
    // copy.
    HRLN_HTSRV_READREQUEST_OPTIONS options = pRow->pBody->tOptions;
    options.pSchema = pSchema;
    // pParams travels as the callback's cookie. After a successful call it may still be in use, so
    // it isn't freed or touched here; only when the reading couldn't be started does it remain
    // ours.
    result = HRLN_UE_g_pHttp->ReadRequest(a_pECB, pRow->pBody->unRequestType, &options, pRow->pBody->pfnComplete, pParams);
    if (HRLN_IS_ERROR(result)) {
        UE_Mem().Free(pParams);
        return HRLN_UE_MapUserDataBaseError(&a_pECB, result, nullptr, nullptr);
    }
    return result;
}
