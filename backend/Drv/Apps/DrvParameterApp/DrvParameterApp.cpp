/*
 * Keeps the users' own parameter lists as one JSON document on the drive, sent out by GET as it
 * was stored. A POST is the guarded side: RequestReadCBSaveAllParamLists parses the body,
 * CheckHeaders gathers the list headers with CollectHeaders and tests them with CheckHeader, and
 * the body replaces the file after all of them have passed. What is stored is the body itself and
 * not a text rebuilt from the tree, so the checks have to cover whatever a reader could find in
 * it. checkListName and checkComment hold the character rules and can be called from outside.
 */
#include "backend/Drv/Apps/DrvParameterApp/DrvParameterApp.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "app/runtime/src/WebsrvHelp.h"
#include "app/websrv2/src/DriveSideIf.h"
#include "backend/Drv/Apps/AppFrame/DrvAppFrame.h"
#include "harlune/Config/tqm/HrlnpSystemData.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Packages/JSON/Service/Json.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

constexpr size_t MAX_NAME = 26;
constexpr size_t MAX_COMMENT = 200;
// Counted over all headers in the document, not only those in UserDefinedLists: 20 pass, 21 are
// refused.
constexpr uint32_t MAX_LISTS = 20;
constexpr uint32_t TRACE_MASK_UDL = 0x4000000;

HRESULT32 GetAllParamLists(ECB* a_pECB, REST_URL_PARAMS* a_pParams);
HRESULT32 RequestReadCBSaveAllParamLists(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_resLastError, uint32_t a_unType,
                                         void* a_pvBody);

const REST_POST_CONFIG kSave = {RequestReadCBSaveAllParamLists, HRLN_HTSRV_E_RequestType_Raw, {0, "", nullptr, 0, nullptr}};
const REST_ENDPOINT kEndpoints[] = {
    {"/DRVPARAMETERAPP/getallparamLists", 0, HRLN_HTTP_METHOD_GET, GetAllParamLists, nullptr},
    {"/DRVPARAMETERAPP/saveallparamLists", 0, HRLN_HTTP_METHOD_POST, nullptr, &kSave},
};
REST_ENDPOINT_CONFIG* g_apConfigs[std::size(kEndpoints)] = {};

// A login is enough to get past the app level; the handlers then ask for more themselves,
// privilege 1 to read the lists and 3 to store them.
DrvApp g_lists{"DrvParameterAppInitialize", DRV_LOGIN_USER, kEndpoints, g_apConfigs};
const HRLN_JSON_IF* g_pJson = nullptr;
const HRLN_SERVICE_DEP g_aServices[] = {
    HRLN_Dep("Mem", &g_lists.pMem),
    HRLN_Dep("HTTPService", &g_lists.pHttp),
    HRLN_Dep("Authentication", &g_lists.pAuth),
    HRLN_Dep("HRLN_JSON", &g_pJson),
    HRLN_Dep("QuorvantHTTPSrv", &g_lists.pRest),
};

// One result for each broken header rule, also returned by the two public check functions, so
// callers can't tell from it which rule failed.
constexpr HRESULT32 INVALID_HEADER = HRLN_RESULT(ST_BAD_REQUEST_HEAD, MODULE_DRIVE);

// Compares plain ASCII ranges, so the outcome does not depend on the locale. The bytes of a letter
// such as "ä" in UTF-8 lie outside all of them and are refused.
bool IsNameCharacter(char a_ch)
{
    return (a_ch >= 'A' && a_ch <= 'Z') || (a_ch >= 'a' && a_ch <= 'z') || (a_ch >= '0' && a_ch <= '9') || a_ch == '_';
}

// A member that is a JSON string, else false.
bool TextMember(HRLN_JSON_PARAM* a_pObject, const char* a_strKey, webstl::string& a_out)
{
    HRLN_JSON_PARAM* pMember = nullptr;
    if (HRLN_IS_ERROR(g_pJson->GetParam(a_pObject, a_strKey, &pMember)) || pMember == nullptr ||
        g_pJson->GetType(pMember) != HRLN_JSON_E_Type_String) {
        return false;
    }
    MSTR mstrText = MSTR_EMPTY_VIEW();
    if (HRLN_IS_ERROR(g_pJson->GetParamAs(a_pObject, a_strKey, HRLN_VT_BYTESTRING, &mstrText))) {
        return false;
    }
    a_out.assign(mstrText.strContent != nullptr ? mstrText.strContent : "", mstrText.unLength);
    return true;
}

// One list header: its name and comment by the rules, the name not seen before.
HRESULT32 CheckHeader(HRLN_JSON_PARAM* a_pHeader, webstl::vector<webstl::string>& a_names)
{
    webstl::string name;
    webstl::string comment;
    // A header that is no object makes both flags false without a member being read, and so ends
    // as an invalid list name.
    const bool bObject = g_pJson->GetType(a_pHeader) == HRLN_JSON_E_Type_Object;
    const bool bName = bObject && TextMember(a_pHeader, "ListName", name);
    const bool bComment = bObject && TextMember(a_pHeader, "Comment", comment);
    // Traced before the checks, so that a refused header shows up as well; a member that was
    // missing or no string appears as empty text.
    hostTrace(TRACE_MASK_UDL, 4, "DRVPARAMETERAPP saveallparamlists: listname: %s, comment: %s", name.c_str(),
              comment.c_str());
    if (!bName || HRLN_IS_ERROR(checkListName(name))) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "RequestReadCBSaveAllParamLists", INVALID_HEADER,
                     " Failed: Saveparamlist failed, invalid listname.\n");
    }
    // The comment must be there, but it may be empty: "" passes and a header without "Comment"
    // does not.
    if (!bComment || HRLN_IS_ERROR(checkComment(comment))) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "RequestReadCBSaveAllParamLists", INVALID_HEADER,
                     " Failed: Saveparamlist failed, invalid comment.\n");
    }
    // The comparison is exact, so "Pump" and "pump" are two lists. A plain scan is enough because
    // CheckHeaders stops at 20 headers, which makes at most 190 comparisons.
    for (const webstl::string& other : a_names) {
        if (other == name) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "RequestReadCBSaveAllParamLists", HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE),
                         "Duplicate listname found\n");
        }
    }
    a_names.push_back(name);
    return HRLN_RESULT(ST_OK, MODULE_DRIVE);
}

// Every "Header" member anywhere in the document, in document order. A member
// named twice in one object is refused: readers differ in which of the two
// they take, so one of them would pass unchecked.
HRESULT32 CollectHeaders(HRLN_JSON_PARAM* a_pNode, webstl::vector<HRLN_JSON_PARAM*>& a_headers)
{
    const uint32_t unType = g_pJson->GetType(a_pNode);
    if (unType != HRLN_JSON_E_Type_Object && unType != HRLN_JSON_E_Type_Array) {
        return HRLN_RESULT(ST_OK, MODULE_DRIVE);
    }
    HRLN_JSON_CURSOR* pCursor = nullptr;
    if (HRLN_IS_ERROR(g_pJson->StartIteration(a_pNode, &pCursor))) {
        return HRLN_RESULT(ST_OK, MODULE_DRIVE);  // an empty container
    }
    // Holds the address of pCursor, so that the iteration is ended on each way out, including the
    // returns in the middle of the loop.
    const std::unique_ptr<HRLN_JSON_CURSOR*, void (*)(HRLN_JSON_CURSOR**)> cursor(
        &pCursor, [](HRLN_JSON_CURSOR** a_pp) { g_pJson->EndIteration(a_pp); });
    // Belongs to this one container, so the same name may appear in different objects; each list
    // can have its own "Header". The views copy nothing and rely on the parser's name texts
    // staying in place during the loop.
    webstl::vector<std::string_view> names;
    MSTR mstrName = MSTR_EMPTY_VIEW();
    HRLN_JSON_PARAM* pChild = nullptr;
    while (!HRLN_IS_ERROR(g_pJson->GetNextParam(pCursor, &mstrName, &pChild)) && pChild != nullptr) {
        if (unType == HRLN_JSON_E_Type_Object) {
            const std::string_view name(mstrName.strContent != nullptr ? mstrName.strContent : "", mstrName.unLength);
            // In {"Header":A,"Header":B} the second one stops the walk, and the whole document is
            // refused before any header has been checked. Array elements skip this test, as they
            // have no names to compare.
            if (std::find(names.begin(), names.end(), name) != names.end()) {
                HRLN_FAIL_AS(HRLN_LVL_PARAM, "RequestReadCBSaveAllParamLists", HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE),
                             " Failed: A member is given twice.\n");
            }
            names.push_back(name);
            if (name == "Header") {
                a_headers.push_back(pChild);
            }
        }
        const HRESULT32 result = CollectHeaders(pChild, a_headers);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        // Both are reset so that the next step can't be mistaken for this one: a call that sets no
        // child then ends the loop instead of visiting the old child again.
        pChild = nullptr;
        mstrName = MSTR_EMPTY_VIEW();
    }
    return HRLN_RESULT(ST_OK, MODULE_DRIVE);
}

// The whole parsed document: every list has a header, and every header
// (wherever it stands) keeps the rules; a document without lists passes.
HRESULT32 CheckHeaders(HRLN_JSON_PARAM* a_pRoot)
{
    webstl::vector<HRLN_JSON_PARAM*> headers;
    // Goes first because it rules out double members. Only then is the "Header" that GetParam
    // finds in the loop below sure to be one of those collected here.
    HRESULT32 result = CollectHeaders(a_pRoot, headers);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HRLN_JSON_PARAM* pLists = nullptr;
    // A root without UserDefinedLists, or one that is an array, skips the structure test, yet
    // headers found anywhere in it are still checked below.
    if (g_pJson->GetType(a_pRoot) == HRLN_JSON_E_Type_Object &&
        !HRLN_IS_ERROR(g_pJson->GetParam(a_pRoot, "UserDefinedLists", &pLists)) && pLists != nullptr) {
        uint32_t unCount = 0;
        // A member that is present but of another type is an error and not an empty set:
        // {"UserDefinedLists":{}} is refused, {"UserDefinedLists":[]} passes with no rounds of the
        // loop.
        if (g_pJson->GetType(pLists) != HRLN_JSON_E_Type_Array || HRLN_IS_ERROR(g_pJson->GetArrayLength(pLists, &unCount))) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "RequestReadCBSaveAllParamLists", INVALID_HEADER, " Failed: UserDefinedLists is no array.\n");
        }
        for (uint32_t i = 0; i < unCount; ++i) {
            HRLN_JSON_PARAM* pList = nullptr;
            HRLN_JSON_PARAM* pHeader = nullptr;
            if (HRLN_IS_ERROR(g_pJson->GetArrayElement(pLists, i, &pList)) || pList == nullptr ||
                g_pJson->GetType(pList) != HRLN_JSON_E_Type_Object || HRLN_IS_ERROR(g_pJson->GetParam(pList, "Header", &pHeader)) ||
                pHeader == nullptr) {
                HRLN_FAIL_AS(HRLN_LVL_PARAM, "RequestReadCBSaveAllParamLists", INVALID_HEADER, " Failed: A list has no header.\n");
            }
        }
    }
    // Tested before the names, so a document with 21 headers gets this error even if one of them
    // is also invalid.
    if (headers.size() > MAX_LISTS) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "RequestReadCBSaveAllParamLists", HRLN_RESULT(ST_WRITE_FAILED, MODULE_DRIVE),
                     "Saveparamlist failed, max number of lists reached.\n");
    }
    webstl::vector<webstl::string> names;
    for (HRLN_JSON_PARAM* pHeader : headers) {
        result = CheckHeader(pHeader, names);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    return HRLN_RESULT(ST_OK, MODULE_DRIVE);
}

HRESULT32 GetAllParamLists(ECB* a_pECB, REST_URL_PARAMS*)
{
    if (!DrvApp_Authorized(g_lists, a_pECB, 1)) {
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_DRIVE, " Failed: User is not authorized\n");
        return HRLN_RESULT(ST_OK, MODULE_DRIVE);
    }
    void* pvText = nullptr;
    uint32_t unLength = 0;
    const HRESULT32 result = HRLNP_LoadFile(settingsFilePath(SETTINGS_USER_LISTS), g_lists.pMem->New, &pvText, &unLength);
    // Having no file is the normal state before the first save, so the page gets an empty object
    // and not an error.
    if (HRLN_HAS_STATUS(result, ST_NOT_FOUND)) {
        return DrvApp_Send(a_pECB, "{}", "application/json");
    }
    if (HRLN_IS_ERROR(result)) {
        g_lists.pMem->Free(pvText);
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "GetAllParamLists", HRLN_RETAG(result, MODULE_DRIVE),
                        " Failed: Could not read file length.\n");
        return DrvApp_Fail(a_pECB, HRLN_RETAG(result, MODULE_DRIVE));
    }
    const MSTR mstrText = MSTR_View(static_cast<const char*>(pvText), unLength);
    // The view only points into the loaded buffer, so the send has to come before the Free, and
    // its result is kept to be returned afterwards.
    const HRESULT32 sent = DrvApp_Send(a_pECB, &mstrText, "application/json");
    g_lists.pMem->Free(pvText);
    return sent;
}

HRESULT32 RequestReadCBSaveAllParamLists(void*, ECB* a_pECB, HRESULT32 a_resLastError, uint32_t, void* a_pvBody)
{
    // Owns the body from the first line on, so the error and refusal paths below free it as well.
    const std::unique_ptr<char, void (*)(char*)> body(static_cast<char*>(a_pvBody), [](char* a_p) { g_lists.pMem->Free(a_p); });
    if (HRLN_IS_ERROR(a_resLastError) || a_pvBody == nullptr) {
        return DrvApp_FailBody(a_pECB, a_resLastError, "RequestReadCBSaveAllParamLists");
    }
    if (!DrvApp_Authorized(g_lists, a_pECB, 3)) {
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_DRIVE, " Failed: User is not authorized\n");
        return HRLN_RESULT(ST_OK, MODULE_DRIVE);
    }
    const uint32_t unLength = DrvApp_BodyLength(a_pECB, body.get());
    return DrvApp_Guarded(a_pECB,
        [&] {
            // The whole body is parsed: a header written any way the parser
            // accepts is checked, and what is no JSON (nothing at all, or a
            // text the parser would read only up to a NUL) is not stored for the pages.
            HRLN_JSON_PARAM* pRoot = nullptr;
            const MSTR mstrBody = MSTR_View(body.get(), unLength);
            const std::string_view text(body.get(), unLength);
            // A body of " \r\n" has no character outside the blanks and fails the first test. The
            // second one can see a NUL because the view runs over the full length and does not
            // stop there.
            const bool bText = text.find_first_not_of(" \t\r\n") != std::string_view::npos &&
                               text.find('\0') == std::string_view::npos;
            // A text refused above does not reach the parser: pRoot stays null, and the branch
            // below answers it like any other malformed body.
            HRESULT32 result = bText ? g_pJson->Parse(&mstrBody, &pRoot) : HRLN_RESULT(ST_MALFORMED, MODULE_DRIVE);
            if (HRLN_IS_ERROR(result) || pRoot == nullptr) {
                HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "RequestReadCBSaveAllParamLists", HRLN_RETAG(result, MODULE_DRIVE),
                                "Failed to parse UDL json.\n");
                return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE));
            }
            result = CheckHeaders(pRoot);
            // Deleted before the result is looked at, so that success and failure both release the
            // tree. The headers gathered from it were local to CheckHeaders and are gone by now.
            g_pJson->DeleteParam(&pRoot);
            if (HRLN_IS_ERROR(result)) {
                return DrvApp_Fail(a_pECB, result);
            }
            // Written whole beside the old file first: a full drive keeps every list and is an error.
            result = HRLNP_ReplaceFileData(settingsFilePath(SETTINGS_USER_LISTS), body.get(), unLength);
            if (HRLN_IS_ERROR(result)) {
                HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "RequestReadCBSaveAllParamLists", HRLN_RETAG(result, MODULE_DRIVE),
                                " Failed: Opening USERDEFINEDLISTS.JSON failed.\n");
                return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_WRITE_FAILED, MODULE_DRIVE));
            }
            return DrvApp_Send(a_pECB, "OK", "text/html");
        });
}

HRESULT32 DRVPARAMETERAPP_OnNewRequest(ECB* a_pECB)
{
    return DrvApp_OnRequest(g_lists, a_pECB);
}

HRESULT32 cleanUpDrvParameterApp(uint32_t a_unArg1, uint32_t a_unArg2, const char*)
{
    return DrvApp_Stop(g_lists, g_aServices, a_unArg1, a_unArg2);
}

}  // namespace

// Needs 1 to 26 characters: "Pump_1" passes, "Pump 1" fails at the space and a name of 27
// characters fails before its characters are read.
HRESULT32 checkListName(std::string_view a_name)
{
    if (a_name.empty() || a_name.size() > MAX_NAME) {
        return INVALID_HEADER;
    }
    for (char ch : a_name) {
        if (!IsNameCharacter(ch)) {
            return INVALID_HEADER;
        }
    }
    return HRLN_RESULT(ST_OK, MODULE_DRIVE);
}

// Allows what a name allows plus the space, up to 200 characters, and may be empty. "Motor 1 left"
// passes, while "Motor 1, left" fails at the comma, and so do tabs and line breaks.
HRESULT32 checkComment(std::string_view a_comment)
{
    if (a_comment.size() > MAX_COMMENT) {
        return INVALID_HEADER;
    }
    for (char ch : a_comment) {
        if (!IsNameCharacter(ch) && ch != ' ') {
            return INVALID_HEADER;
        }
    }
    return HRLN_RESULT(ST_OK, MODULE_DRIVE);
}

// Passes the request and cleanup callbacks with the service list that also fills g_pJson, which
// the save path needs to check a body.
HRESULT32 DrvParameterAppInitialize(const char*, const char* a_strApplicationPath, MCB* a_pMCB, uintptr_t a_unParam)
{
    return DrvApp_Start(g_lists, g_aServices, a_strApplicationPath, a_pMCB, a_unParam, DRVPARAMETERAPP_OnNewRequest,
                        cleanUpDrvParameterApp);
}
