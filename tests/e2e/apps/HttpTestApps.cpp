// The test applications behind /e2e/...:
//   /e2e/echo       query, cookie and X-Echo header parameters, the language and a global id, one per line
//   /e2e/redirect   ?to=<url>[&list=<whitelist>]: 302 when the whitelist allows it
//   /e2e/rest/...   a route table with path parameters, a JSON body with a CSRF check, bodies of any type
//   /e2e/send/...   the web-root file named by the rest of the path, as a whole response
//   /e2e/session    logs the test user "admin" (or ?user=user the plain "user") in once and answers the session's security token
//                   (single-use; with ?multi=1 the multi-use one)
//   /e2e/upload     multipart uploads into /e2e/upload as the administrator's session
// Any request with the header "X-E2E-Login: 1" (or "admin", "user") counts as a request of that session.
#include "tests/e2e/apps/HttpTestApps.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/HTTPService/HTTPService.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/FileSys/FileSys.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/UserDataBase.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/JSON/Service/Json.h"

namespace {

// HttpTestApps_Register fetches these interfaces and HttpTestApps_Unregister gives them back; the
// handlers use them without a null check and so rely on the look-ups having succeeded.
const HRLN_HTTPSERVICE_IF* g_pHttp = nullptr;
const HRLN_USERDATABASE_IF* g_pUserDB = nullptr;
const HRLN_AUTHENTICATION_IF* g_pAuth = nullptr;
const HRLN_FILESYS_IF* g_pFileSys = nullptr;
const HRLN_JSON_IF* g_pJSON = nullptr;
const HRLN_XML_IF* g_pXML = nullptr;

// The test sessions: the administrator "admin" and the plain user "user".
struct TEST_SESSION {
    const char* strName;
    const char* strPassword;
    // Zero means not logged in. Session fills the handle at first use, later requests share it,
    // and HttpTestApps_Unregister logs it out.
    HRLN_USER_HANDLE hUser;
};
// The administrator must stay the first entry, because Session maps the name "1" to it.
TEST_SESSION g_aSessions[] = {{"admin", "AdminPass1", 0}, {"user", "UserPass1", 0}};

// Handlers return this when they send nothing themselves, because a completion function answers
// later or no request is left to answer.
constexpr HRESULT32 OK = HRLN_RESULT(ST_OK, MODULE_NONE);

// Answers a text; the service frees it when it is out.
HRESULT32 SendText(ECB* a_pECB, const std::string& a_strText)
{
    // The response may go out after this function has returned, when the caller's string is gone,
    // so the service gets a copy from the library's own memory.
    char* strBody = HRLN_g_pMCB->pMem->NewStringFromBuffer(a_strText.data(), static_cast<uint32_t>(a_strText.size()));
    if (strBody == nullptr) {
        return a_pECB->HTTP_ErrorResponse(&a_pECB, HRLN_RESULT(ST_NO_MEMORY, MODULE_NONE), 0);
    }
    a_pECB->AddHeader(a_pECB->ConnId, HRLN_HTTP_E_AddHeader_Overwrite, "content-type", "text/plain");
    return g_pHttp->SendResponse(&a_pECB, HRLN_HTSRV_E_ResponseType_CString, nullptr, strBody, nullptr, nullptr);
}

// Copies the text, so that the caller may free the source at once; a null pointer or null content
// gives an empty string.
std::string Text(const MSTR* a_pmstr)
{
    return a_pmstr != nullptr && a_pmstr->strContent != nullptr ? std::string(a_pmstr->strContent, a_pmstr->unLength) : std::string();
}

// The session of a test user ("1" is the administrator); 0 when it cannot log in.
HRLN_USER_HANDLE Session(const std::string& a_strName = "admin")
{
    for (TEST_SESSION& session : g_aSessions) {
        if (a_strName == session.strName || (a_strName == "1" && &session == &g_aSessions[0])) {
            // A session that timed out while a slow test waited is logged in anew.
            if (session.hUser != 0 && HRLN_IS_ERROR(g_pUserDB->IsValidUserHandle(session.hUser, 0))) {
                // Clearing the stale handle makes the login below run again for this entry.
                session.hUser = 0;
            }
            if (session.hUser == 0) {
                // The new handle goes straight into the table, so the next request for this user
                // finds it and does not open a second session.
                g_pUserDB->LoginEx(session.strName, session.strPassword, 0, nullptr, &session.hUser);
            }
            return session.hUser;
        }
    }
    return 0;
}

// Makes the request run as the user named in its X-E2E-Login header; without the header, or with a
// name that Session does not know, the request stays as it is.
void ActAsSession(ECB* a_pECB)
{
    MSTR login = MSTR_EMPTY_VIEW();
    if (!HRLN_IS_ERROR(a_pECB->HTTP_GetHTTPHeader(a_pECB->ConnId, "X-E2E-Login", &login)) && login.strContent != nullptr) {
        const HRLN_USER_HANDLE hUser = Session(Text(&login));
        // The request holds a reference of its own; the core gives it back at the end.
        if (hUser != 0 && a_pECB->hUser != hUser && !HRLN_IS_ERROR(g_pUserDB->IsValidUserHandle(hUser, 1))) {
            a_pECB->hUser = hUser;
        }
    }
}

// Every request with the header runs as that test user (the applications of
// the drive check their users themselves).
HRESULT32 LoginExtension(void*, ECB* a_pECB, uint32_t)
{
    // A request that already has a user, from a session of its own for example, keeps that user
    // here.
    if (a_pECB != nullptr && a_pECB->hUser == 0) {
        ActAsSession(a_pECB);
    }
    // The extension only sets the user and never answers, so it reports the request as not taken
    // whether or not a login happened.
    return HRLN_RESULT(ST_NOT_TAKEN, MODULE_NONE);
}

// ---- parameters --------------------------------------------------------------------------------

HRESULT32 Echo(ECB* a_pECB)
{
    // Collects one line for each service call that succeeds, so a test recognises a failed call by
    // its missing line. A request with ?name=a and the header X-Echo: b gives "q name=a" and "h
    // X-Echo=b" from the loop, then the lines of the single look-ups.
    std::string strOut;
    HRLN_HTSRV_ENUM hEnum = nullptr;
    if (!HRLN_IS_ERROR(g_pHttp->EnumRequestParameter(a_pECB, HRLN_HTSRV_SOURCE_HEADER | HRLN_HTSRV_SOURCE_COOKIE | HRLN_HTSRV_SOURCE_QUERY,
                                                      nullptr, 1, &hEnum))) {
        MSTR* pName = nullptr;
        MSTR* pValue = nullptr;
        uint32_t unSource = 0;
        while (!HRLN_IS_ERROR(g_pHttp->GetNextParameter(hEnum, HRLN_HTSRV_SOURCE_COOKIE | HRLN_HTSRV_SOURCE_QUERY | HRLN_HTSRV_SOURCE_HEADER,
                                                         &pName, &pValue, &unSource))) {
            const std::string strName = Text(pName);
            // Clients add headers of their own, such as Host, which would make the answer vary; of
            // the headers only X-Echo is shown, in any letter case.
            if (unSource != HRLN_HTSRV_SOURCE_HEADER || HRLN_AsciiEqualNoCase(strName, "x-echo")) {
                const char* strTag = unSource == HRLN_HTSRV_SOURCE_QUERY ? "q" : unSource == HRLN_HTSRV_SOURCE_COOKIE ? "c" : "h";
                strOut += std::string(strTag) + " " + strName + "=" + Text(pValue) + "\n";
            }
            // Name and value belong to this round of the loop and are freed before the next call
            // overwrites the pointers.
            HRLN_g_pMCB->pString->Free(&pName);
            HRLN_g_pMCB->pString->Free(&pValue);
        }
        // The loop has run the enumeration to its end, so it is set back before the search; the
        // same goes for the header search after this one.
        g_pHttp->ResetParameterEnum(hEnum);
        MSTR* pFound = nullptr;
        if (!HRLN_IS_ERROR(g_pHttp->FindRequestParameter(hEnum, HRLN_HTSRV_SOURCE_QUERY, "name", &pFound, nullptr))) {
            strOut += "find name=" + Text(pFound) + "\n";
            HRLN_g_pMCB->pString->Free(&pFound);
        }
        g_pHttp->ResetParameterEnum(hEnum);
        if (!HRLN_IS_ERROR(g_pHttp->FindRequestParameter(hEnum, HRLN_HTSRV_SOURCE_HEADER, "X-ECHO", &pFound, nullptr))) {
            strOut += "find header X-ECHO=" + Text(pFound) + "\n";
            HRLN_g_pMCB->pString->Free(&pFound);
        }
        g_pHttp->FreeParameterEnum(&hEnum);
    }
    MSTR value = MSTR_EMPTY_VIEW();
    // The following calls do not use the enumeration, so their lines appear even when it could not
    // be made.
    if (!HRLN_IS_ERROR(g_pHttp->GetURLParam(a_pECB->strQueryString, "name", &value))) {
        strOut += "url name=" + Text(&value) + "\n";
    }
    if (!HRLN_IS_ERROR(g_pHttp->GetCookie(a_pECB, "lang", &value))) {
        strOut += "cookie lang=" + Text(&value) + "\n";
    }
    if (!HRLN_IS_ERROR(g_pHttp->GetLanguage(a_pECB, &value))) {
        strOut += "language=" + Text(&value) + "\n";
    }
    char strId[HRLN_HTSRV_GLOBAL_ID_SIZE];
    if (!HRLN_IS_ERROR(g_pHttp->WriteGlobalID(strId))) {
        strOut += std::string("gid=") + strId + "\n";
    }
    return SendText(a_pECB, strOut);
}

// Reads "to" and "list" from the query, has the service check the target and sends the redirect
// only if the check succeeds; otherwise the check's own result becomes the error response.
HRESULT32 Redirect(ECB* a_pECB)
{
    HRLN_HTSRV_ENUM hEnum = nullptr;
    std::string strTo;
    std::string strList;
    if (!HRLN_IS_ERROR(g_pHttp->EnumRequestParameter(a_pECB, HRLN_HTSRV_SOURCE_QUERY, nullptr, 1, &hEnum))) {
        MSTR* pValue = nullptr;
        if (!HRLN_IS_ERROR(g_pHttp->FindRequestParameter(hEnum, HRLN_HTSRV_SOURCE_QUERY, "to", &pValue, nullptr))) {
            strTo = Text(pValue);
            HRLN_g_pMCB->pString->Free(&pValue);
        }
        // The search for "to" has moved the enumeration on; without the reset, a "list" that
        // stands before "to" in the query could be missed.
        g_pHttp->ResetParameterEnum(hEnum);
        if (!HRLN_IS_ERROR(g_pHttp->FindRequestParameter(hEnum, HRLN_HTSRV_SOURCE_QUERY, "list", &pValue, nullptr))) {
            strList = Text(pValue);
            HRLN_g_pMCB->pString->Free(&pValue);
        }
        g_pHttp->FreeParameterEnum(&hEnum);
    }
    // This is a view into strTo, not a copy, so strTo must stay unchanged until the redirect has
    // been sent.
    const MSTR to = MSTR_View(strTo.c_str(), static_cast<uint32_t>(strTo.size()));
    // A missing and an empty "list" are treated alike: both use the check without a named
    // whitelist.
    const HRESULT32 check = strList.empty() ? g_pHttp->VerifyRedirect(a_pECB, &to, nullptr, 0)
                                            : g_pHttp->VerifyRedirectByName(a_pECB, &to, strList.c_str());
    if (HRLN_IS_ERROR(check)) {
        return a_pECB->HTTP_ErrorResponse(&a_pECB, check, 0);
    }
    return g_pHttp->SendObjectMoved(&a_pECB, &to, 1);
}

// ---- REST ----------------------------------------------------------------------------------------

std::string Values(const REST_URL_PARAMS* a_pParams)
{
    // Joins the path values with single spaces in pattern order: store 5 and cert 7 give "5 7".
    // Null parameters, which Rest passes for a route without any, give an empty text.
    std::string strOut;
    for (uint32_t i = 0; a_pParams != nullptr && i < a_pParams->unCount; ++i) {
        strOut += (i != 0 ? " " : "") + Text(&a_pParams->amstrValues[i]);
    }
    return strOut;
}

HRESULT32 ItemGet(ECB* a_pECB, REST_URL_PARAMS* a_pParams)
{
    return SendText(a_pECB, "item " + Values(a_pParams));
}

HRESULT32 ItemDelete(ECB* a_pECB, REST_URL_PARAMS* a_pParams)
{
    return SendText(a_pECB, "deleted " + Values(a_pParams));
}

HRESULT32 StoreCert(ECB* a_pECB, REST_URL_PARAMS* a_pParams)
{
    return SendText(a_pECB, "store cert " + Values(a_pParams));
}

// Turns a result into the error response; the handlers return its value directly, since the
// request is answered with it.
HRESULT32 Failed(ECB* a_pECB, HRESULT32 a_unResult)
{
    return a_pECB->HTTP_ErrorResponse(&a_pECB, a_unResult, 0);
}

// What a body came as, in one line.
HRESULT32 BodyRead(void*, ECB* a_pECB, HRESULT32 a_unResult, uint32_t a_unType, void* a_pvParsed)
{
    // Completion function of all three POST routes. Each case builds its text and releases the
    // parsed body with the call that fits its type; the result is looked at only afterwards, so a
    // body that comes with an error is released too.
    std::string strOut;
    switch (a_unType) {
    case HRLN_HTSRV_E_RequestType_Raw:
        strOut = std::string("raw ") + (a_pvParsed != nullptr ? static_cast<const char*>(a_pvParsed) : "");
        HRLN_g_pMCB->pMem->Free(a_pvParsed);
        break;
    case HRLN_HTSRV_E_RequestType_JSON: {
        auto* pRoot = static_cast<HRLN_JSON_PARAM*>(a_pvParsed);
        HRLN_JSON_PARAM* pName = nullptr;
        strOut = "json";
        if (pRoot != nullptr && !HRLN_IS_ERROR(g_pJSON->GetParam(pRoot, "name", &pName)) && pName != nullptr) {
            // The name is copied into the answer before DeleteParam below removes the tree it
            // belongs to.
            strOut += " name=" + Text(pName->pmstrValue);
        }
        g_pJSON->DeleteParam(&pRoot);
        break;
    }
    case HRLN_HTSRV_E_RequestType_XML: {
        auto sheet = static_cast<HRLN_XML_SHEET>(a_pvParsed);
        MSTR tag = MSTR_EMPTY_VIEW();
        if (sheet != nullptr) {
            g_pXML->GetTagName(g_pXML->GetRootNode(sheet), &tag);
        }
        // The tag's text is copied before the sheet is deleted; without a sheet the view is still
        // empty and the answer is "xml ".
        strOut = "xml " + Text(&tag);
        if (sheet != nullptr) {
            g_pXML->DeleteSheet(sheet);
        }
        break;
    }
    // Form fields arrive as a list of names and values; any type without a case of its own is also
    // read as such a list.
    default: {
        auto* pList = static_cast<HRLN_HTSRV_PARAM_LIST*>(a_pvParsed);
        strOut = "form";
        for (uint32_t i = 0; pList != nullptr && i < pList->unCount; ++i) {
            strOut += std::string(" ") + pList->aParams[i].strName + "=" + pList->aParams[i].strValue;
        }
        g_pHttp->FreeReadRequest(&pList);
        break;
    }
    }
    if (HRLN_IS_ERROR(a_unResult)) {
        return Failed(a_pECB, a_unResult);
    }
    return SendText(a_pECB, strOut);
}

// The three configurations differ in the type they ask for and in their options, and share
// BodyRead. With the Auto type, BodyRead learns from its type argument what the body was. They are
// constants of the whole program, so the pointers given to ReadRequest stay valid while a body is
// still arriving.
const REST_POST_CONFIG JSON_POST = {BodyRead, HRLN_HTSRV_E_RequestType_JSON, {64, "", nullptr, 0, nullptr}};
const REST_POST_CONFIG AUTO_POST = {BodyRead, HRLN_HTSRV_E_RequestType_Auto, {0, nullptr, nullptr, 0, nullptr}};
const REST_POST_CONFIG FORM_POST = {BodyRead, HRLN_HTSRV_E_RequestType_Form, {0, "token", nullptr, 0, nullptr}};

// A row has either a handler or a POST configuration, and Rest uses the configuration when the
// handler is null. The number after the pattern must equal its count of names in braces. One path
// may have several rows, one for each method.
const REST_ENDPOINT ROUTES[] = {
    {"/e2e/rest/items/{id}", 1, HRLN_HTTP_METHOD_GET, ItemGet, nullptr},
    {"/e2e/rest/items/{id}", 1, HRLN_HTTP_METHOD_DELETE, ItemDelete, nullptr},
    {"/e2e/rest/items", 0, HRLN_HTTP_METHOD_POST, nullptr, &JSON_POST},
    {"/e2e/rest/auto", 0, HRLN_HTTP_METHOD_POST, nullptr, &AUTO_POST},
    {"/e2e/rest/form", 0, HRLN_HTTP_METHOD_POST, nullptr, &FORM_POST},
    {"/e2e/rest/stores/{store}/certs/{cert}", 2, HRLN_HTTP_METHOD_GET, StoreCert, nullptr},
};
constexpr uint32_t ROUTE_COUNT = sizeof(ROUTES) / sizeof(ROUTES[0]);
// Entry i is the compiled pattern of ROUTES[i]; HttpTestApps_Register fills the array, and Rest
// relies on the shared index.
REST_ENDPOINT_CONFIG* g_apRoutes[ROUTE_COUNT] = {};

HRESULT32 Rest(ECB* a_pECB)
{
    // Usually LoginExtension has already set this user, and then the call changes nothing.
    ActAsSession(a_pECB);
    REST_URL_PARAMS params{1, 0, {}};
    bool bPathKnown = false;
    for (uint32_t i = 0; i < ROUTE_COUNT; ++i) {
        const REST_ENDPOINT& row = ROUTES[i];
        if (HRLN_IS_ERROR(g_pHttp->MatchEndpoint(a_pECB->ConnId, g_apRoutes[i], row.unParamCount, params.amstrValues))) {
            continue;
        }
        // Remembered for the final error: the path exists even if this row's method does not fit,
        // and a later row may still match both.
        bPathKnown = true;
        if (row.unMethod != HRLN_ECB_Method(a_pECB)) {
            continue;
        }
        if (row.pfnHandler != nullptr) {
            params.unCount = row.unParamCount;
            // The parameters live on this function's stack, so a handler must finish with them
            // before it returns; the handlers here copy them into their text at once.
            return row.pfnHandler(a_pECB, row.unParamCount != 0 ? &params : nullptr);
        }
        // On success the answer comes from BodyRead once the body is there. If reading cannot
        // start, the error is answered here instead.
        const HRESULT32 result =
            g_pHttp->ReadRequest(a_pECB, row.pPostConfig->unRequestType, &row.pPostConfig->tOptions, row.pPostConfig->pfnComplete, nullptr);
        return HRLN_IS_ERROR(result) ? Failed(a_pECB, result) : OK;
    }
    // PUT on /e2e/rest/items/5 matches the first two patterns but neither method, which gives
    // "method not allowed"; a path that fits no pattern gives "not found".
    return Failed(a_pECB, HRLN_RESULT(bPathKnown ? ST_METHOD_NOT_ALLOWED : ST_NOT_FOUND, MODULE_NONE));
}

// ---- files, sessions, uploads ---------------------------------------------------------------------

HRESULT32 Send(ECB* a_pECB)
{
    HRLN_FILESYS_FILE* pFile = nullptr;
    const std::string strRest = a_pECB->strPathInfo != nullptr ? a_pECB->strPathInfo : "";
    // Makes sure that the path starts with a slash: "a.txt" becomes "/a.txt", an empty rest
    // becomes "/", and "/a.txt" stays as it is.
    const std::string strPath = (strRest.empty() || strRest[0] != '/' ? "/" : "") + strRest;
    // The file is opened as the request's user, so the outcome can depend on the X-E2E-Login
    // header.
    const HRESULT32 result = g_pFileSys->FileOpen(strPath.c_str(), "rb", a_pECB->hUser, &pFile);
    if (HRLN_IS_ERROR(result)) {
        return Failed(a_pECB, result);
    }
    // The open file is handed over with the response and is not closed here.
    return g_pHttp->SendResponse(&a_pECB, HRLN_HTSRV_E_ResponseType_File, nullptr, pFile, nullptr, nullptr);
}

// Logs the chosen user in if needed and answers a token of that session. The request's own user is
// not changed; the caller uses the token in later requests.
HRESULT32 SessionToken(ECB* a_pECB)
{
    MSTR token = MSTR_EMPTY_VIEW();
    MSTR user = MSTR_EMPTY_VIEW();
    const std::string strUser =
        !HRLN_IS_ERROR(g_pHttp->GetURLParam(a_pECB->strQueryString, "user", &user)) && user.strContent != nullptr ? Text(&user) : "admin";
    const HRLN_USER_HANDLE hUser = Session(strUser);
    MSTR multi = MSTR_EMPTY_VIEW();
    // Only the presence of a value counts, not what it is: ?multi=0 asks for the multi-use token
    // as well.
    const bool bMulti = !HRLN_IS_ERROR(g_pHttp->GetURLParam(a_pECB->strQueryString, "multi", &multi)) && multi.strContent != nullptr;
    // Session gives 0 for an unknown name, so such a request ends as not authenticated without a
    // token being asked for.
    if (hUser == 0 || HRLN_IS_ERROR(g_pAuth->GetSecToken(hUser, bMulti ? 1 : 0, &token))) {
        return Failed(a_pECB, HRLN_RESULT(ST_NOT_AUTHENTICATED, MODULE_NONE));
    }
    return SendText(a_pECB, Text(&token));
}

// Called by the service with the outcome of an upload; without a request block there is nobody to
// answer.
HRESULT32 UploadDone(void*, ECB* a_pECB, uint32_t a_unState, HRESULT32 a_unResult, const char*, const char*)
{
    if (a_pECB == nullptr) {
        return OK;
    }
    if (a_unState != HRLN_HTSRV_COND_ALL_OK || HRLN_IS_ERROR(a_unResult)) {
        // An upload can end in another state than "all OK" while its result is no error; ST_FAILED
        // then stands in, so that the test still sees a failure.
        return Failed(a_pECB, HRLN_IS_ERROR(a_unResult) ? a_unResult : HRLN_RESULT(ST_FAILED, MODULE_NONE));
    }
    return SendText(a_pECB, "uploaded");
}

HRESULT32 Upload(ECB* a_pECB)
{
    HRLN_HTSRV_UPLOAD_INIT init{};
    init.unMode = HRLN_HTSRV_UPLOAD_FILES | HRLN_HTSRV_UPLOAD_GIVEN_USER;
    init.pECB = a_pECB;
    init.pfnComplete = UploadDone;
    // The upload runs as the administrator's session whatever user the request has, and the mode
    // flag above says that the user is given here.
    init.hUser = Session();
    const HRESULT32 result = g_pHttp->InitPostReceiving(&init, nullptr);
    // A started upload is answered later by UploadDone; only a failed start is answered at once.
    return HRLN_IS_ERROR(result) ? Failed(a_pECB, result) : OK;
}

struct APP {
    const char* strPath;
    HRLN_PFN_APP_REQUEST pfnRequest;
};
// Registration and removal both walk this table, so a new application needs only a row here.
constexpr APP APPS[] = {
    {"/e2e/echo", Echo},       {"/e2e/redirect", Redirect}, {"/e2e/rest", Rest},
    {"/e2e/send", Send},       {"/e2e/session", SessionToken}, {"/e2e/upload", Upload},
};

}  // namespace

// Fetches the interfaces, compiles the route patterns and only then registers the applications, so
// that a request finds everything its handler uses. The first error skips all later steps and is
// returned; what was done before it stays in place until HttpTestApps_Unregister.
HRESULT32 HttpTestApps_Register(MCB* a_pMCB)
{
    HRESULT32 result = HRLN_LookUp(a_pMCB, "HTTPService", &g_pHttp);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_LookUp(a_pMCB, "UserDataBase", &g_pUserDB);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_LookUp(a_pMCB, "Authentication", &g_pAuth);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_LookUp(a_pMCB, "FileSys", &g_pFileSys);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_LookUp(a_pMCB, "HRLN_JSON", &g_pJSON);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_LookUp(a_pMCB, "XML", &g_pXML);
    }
    for (uint32_t i = 0; i < ROUTE_COUNT && !HRLN_IS_ERROR(result); ++i) {
        // Compiling the patterns once here lets Rest match each request against the finished
        // configurations.
        result = g_pHttp->NewEndpointConfig(ROUTES[i].strPattern, &g_apRoutes[i]);
    }
    for (const APP& app : APPS) {
        if (!HRLN_IS_ERROR(result)) {
            result = a_pMCB->RegisterApplication(app.strPath, app.pfnRequest, nullptr, 0);
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = a_pMCB->RegisterExtension("e2e-login", LoginExtension, nullptr);
    }
    return result;
}

// Removes the applications first, then the routes and sessions they work with, and the interfaces
// last, because freeing the routes and logging out still call them.
void HttpTestApps_Unregister(MCB* a_pMCB)
{
    for (const APP& app : APPS) {
        a_pMCB->UnregisterApplication(app.strPath);
    }
    for (REST_ENDPOINT_CONFIG*& pConfig : g_apRoutes) {
        // The service interface is null when its look-up failed; no pattern has been compiled
        // then.
        if (g_pHttp != nullptr) {
            g_pHttp->FreeEndpointConfig(&pConfig);
        }
    }
    for (TEST_SESSION& session : g_aSessions) {
        if (session.hUser != 0) {
            // A handle other than 0 can only come from Session, which has used the user database,
            // so that interface is present here.
            g_pUserDB->LogoutEx(session.hUser, nullptr);
            session.hUser = 0;
        }
    }
    // The interfaces go back in the reverse order of their look-up.
    HRLN_Free(a_pMCB, "XML", &g_pXML);
    HRLN_Free(a_pMCB, "HRLN_JSON", &g_pJSON);
    HRLN_Free(a_pMCB, "FileSys", &g_pFileSys);
    HRLN_Free(a_pMCB, "Authentication", &g_pAuth);
    HRLN_Free(a_pMCB, "UserDataBase", &g_pUserDB);
    HRLN_Free(a_pMCB, "HTTPService", &g_pHttp);
}
