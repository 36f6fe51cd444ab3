#include "backend/Drv/Apps/ParameterApp/ParameterApp.h"

#include <cstring>

#include "app/websrv2/src/DriveSideIf.h"
#include "backend/Drv/Apps/AppFrame/DrvAppFrame.h"
#include "backend/utils/src/contents/ContentPageFactory.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Packages/JSON/Service/Json.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

constexpr const char* SETUP_FUNCTIONS = "Setup_functions";
constexpr uint32_t RESULT_NOTFOUND = 1;

DrvApp g_params{"HRLN_ParameterApp_Initialize", DRV_LOGIN_USER, {}, {}};
const HRLN_JSON_IF* g_pJson = nullptr;
const HRLN_SERVICE_DEP g_aServices[] = {
    HRLN_Dep("Mem", &g_params.pMem),
    HRLN_Dep("HTTPService", &g_params.pHttp),
    HRLN_Dep("Authentication", &g_params.pAuth),
    HRLN_Dep("HRLN_JSON", &g_pJson),
    HRLN_Dep("QuorvantHTTPSrv", &g_params.pRest),
};

// A parsed JSON document, deleted at the end of the scope.
struct JsonRoot {
    HRLN_JSON_PARAM* p = nullptr;
    JsonRoot() = default;
    JsonRoot(const JsonRoot&) = delete;
    JsonRoot& operator=(const JsonRoot&) = delete;
    ~JsonRoot()
    {
        if (p != nullptr) {
            g_pJson->DeleteParam(&p);
        }
    }
};

HRLN_JSON_PARAM* Member(HRLN_JSON_PARAM* a_pParent, const char* a_strName)
{
    HRLN_JSON_PARAM* pMember = nullptr;
    return a_pParent != nullptr && HRLN_IS_SUCCESS(g_pJson->GetParam(a_pParent, a_strName, &pMember)) ? pMember : nullptr;
}

// The "Body" of the list "Setup_functions" (exact name), or null. The search
// ends at the first list without a header or a name, as the lists are read in order.
HRLN_JSON_PARAM* SetupFunctionsBody(HRLN_JSON_PARAM* a_pRoot)
{
    HRLN_JSON_PARAM* pLists = Member(a_pRoot, "UserDefinedLists");
    uint32_t unCount = 0;
    if (pLists == nullptr || HRLN_IS_ERROR(g_pJson->GetChildCount(pLists, &unCount))) {
        return nullptr;
    }
    for (uint32_t i = 0; i < unCount; ++i) {
        HRLN_JSON_PARAM* pList = nullptr;
        MSTR mstrName = MSTR_EMPTY_VIEW();
        if (HRLN_IS_ERROR(g_pJson->GetNthChild(pLists, i, &mstrName, &pList))) {
            return nullptr;
        }
        HRLN_JSON_PARAM* pHeader = Member(pList, "Header");
        if (pHeader == nullptr) {
            HRLN_LOG(HRLN_LVL_PARAM, MODULE_DRIVE, " Failed: Cannot parse Header");
            return nullptr;
        }
        MSTR mstrListName = MSTR_EMPTY_VIEW();
        if (HRLN_IS_ERROR(g_pJson->GetParamAs(pHeader, "ListName", HRLN_VT_BYTESTRING, &mstrListName))) {
            HRLN_LOG(HRLN_LVL_PARAM, MODULE_DRIVE, " Failed: No list name given");
            return nullptr;
        }
        if (mstrListName.unLength == std::strlen(SETUP_FUNCTIONS) &&
            std::memcmp(mstrListName.strContent, SETUP_FUNCTIONS, mstrListName.unLength) == 0) {
            return Member(pList, "Body");
        }
    }
    HRLN_LOG(HRLN_LVL_PARAM, MODULE_DRIVE, "isUdlFound was FALSE:\n    Udl not found");
    return nullptr;
}

// A number member that converts to the type, else false.
template <class T>
bool NumberMember(HRLN_JSON_PARAM* a_pObject, const char* a_strName, uint32_t a_unType, T* a_pValue)
{
    return HRLN_IS_SUCCESS(g_pJson->GetParamAs(a_pObject, a_strName, a_unType, a_pValue));
}

// The list's parameters; false for an element whose drive object or number is none.
bool UdlElements(HRLN_JSON_PARAM* a_pBody, webstl::vector<UdlElement>& a_elements)
{
    uint32_t unCount = 0;
    if (a_pBody == nullptr || HRLN_IS_ERROR(g_pJson->GetArrayLength(a_pBody, &unCount))) {
        return true;
    }
    a_elements.assign(unCount, UdlElement{});
    for (uint32_t i = 0; i < unCount; ++i) {
        HRLN_JSON_PARAM* pElement = nullptr;
        UdlElement& element = a_elements[i];
        if (HRLN_IS_ERROR(g_pJson->GetArrayElement(a_pBody, i, &pElement)) ||
            !NumberMember(pElement, "DoNumber", HRLN_VT_UI2, &element.unDoNumber) ||
            !NumberMember(pElement, "ParameterNumber", HRLN_VT_UI2, &element.unParameterNumber)) {
            HRLN_LOG(HRLN_LVL_PARAM, MODULE_DRIVE, " Failed: invalid do number or paramId");
            return false;
        }
        if (NumberMember(pElement, "ParameterIndex", HRLN_VT_UI2, &element.unParameterIndex)) {
            element.byFlags |= ContentUdl::FLAG_INDEX;
        }
        if (NumberMember(pElement, "ParameterBit", HRLN_VT_UI2, &element.unParameterBit)) {
            element.byFlags |= ContentUdl::FLAG_BIT;
        }
    }
    return true;
}

// "c_functions" and "c_udl" from the user-defined lists file.
HRESULT32 UdlPage(std::string_view a_key, const webstl::string& a_token, ContentText& a_text)
{
    ContentPtr<ContentUdl> content;
    createUdlContent(content, a_token);
    if (content == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_NULL_PARAM, MODULE_DRIVE), " Null Parameter: pUdlContent.get()\n");
    }
    HRLN_USER_HANDLE hSystem = 0;
    if (HRLN_IS_ERROR(g_params.pAuth->GetSystemUserHandle(&hSystem))) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_NULL_PARAM, MODULE_DRIVE), " Failed: Cannot get system user handle");
    }
    JsonRoot root;
    if (HRLN_IS_ERROR(g_pJson->ParseFile(settingsFilePath(SETTINGS_USER_LISTS_WEB), hSystem, &root.p))) {
        root.p = nullptr;
    }
    HRLN_JSON_PARAM* pBody = SetupFunctionsBody(root.p);
    if (a_key == "c_functions") {
        a_text.reset(content->createFunctionsContent(pBody != nullptr));
    } else {
        webstl::vector<UdlElement> elements;
        if (!UdlElements(pBody, elements)) {
            HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE), " Failed: Cannot parse Udl content");
        }
        a_text.reset(content->createListContent(elements.empty() ? nullptr : elements.data(),
                                                static_cast<uint32_t>(elements.size())));
    }
    return HRLN_RESULT(ST_OK, MODULE_DRIVE);
}

HRESULT32 DoGetRequest(ECB* a_pECB)
{
    // The route guard checks privilege 1 for "/PARAMETERAPP" alone; every other path here is checked too.
    if (!DrvApp_Authorized(g_params, a_pECB, 1)) {
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_DRIVE, " Failed: User is not authorized\n");
        return HRLN_RESULT(ST_OK, MODULE_DRIVE);
    }
    MSTR mstrPage = MSTR_EMPTY_VIEW();
    if (a_pECB->strQueryString == nullptr || HRLN_IS_ERROR(g_params.pHttp->GetURLParam(a_pECB->strQueryString, "PAGE", &mstrPage)) ||
        mstrPage.strContent == nullptr) {
        const HRESULT32 result = HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE);
        HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Failed: Can't read GETREQUESTKEY_PAGE from url.\n");
        return DrvApp_Fail(a_pECB, result);
    }
    return DrvApp_Guarded(a_pECB, [&] {
        const webstl::string token = DrvApp_Token(g_params, a_pECB);
        const webstl::string key(mstrPage.strContent, mstrPage.unLength);
        ContentText text;
        uint32_t unFound = 0;
        if (key.size() > 2 && key[1] == '_' && (key == "c_functions" || key == "c_udl")) {
            const HRESULT32 result = UdlPage(key, token, text);
            if (HRLN_IS_ERROR(result)) {
                return DrvApp_Fail(a_pECB, result);
            }
            unFound = 1;
        } else if (key.size() > 2 && key[1] == '_') {
            PageContentHolder content;
            createPageContent(content, key[0], token);
            if (content == nullptr) {
                HRLN_LOG(HRLN_LVL_PARAM, MODULE_DRIVE, " Null Parameter: pContent.get()\n");
                return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_NULL_PARAM, MODULE_DRIVE));
            }
            text.reset(content->createContent(key.c_str(), static_cast<uint32_t>(key.size()), unFound));
        }
        if (unFound == 0) {
            const HRESULT32 result = HRLN_RESULT(ST_NOT_FOUND, MODULE_DRIVE);
            HRLN_BAILOUT(HRLN_LVL_PARAM, result, "successful was FALSE:\n    Page not found");
            return DrvApp_Fail(a_pECB, result);
        }
        if (text == nullptr) {
            HRLN_MEMORY_ERROR(MODULE_DRIVE, "strReturnedPage");
            return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_NO_MEMORY, MODULE_DRIVE));
        }
        return DrvApp_Send(a_pECB, text.get(), "application/json");
    });
}

// Whether the wizard value converts to the type the key's kind takes.
bool ValueFitsKind(HRLN_JSON_PARAM* a_pValue, uint32_t a_unKind)
{
    constexpr uint32_t kTypes[] = {0, HRLN_VT_UI1, HRLN_VT_I1, HRLN_VT_UI2, HRLN_VT_I2, HRLN_VT_UI4, HRLN_VT_I4, HRLN_VT_R4, 0, 0, 0,
                                   HRLN_VT_BYTESTRING};
    if (a_unKind >= std::size(kTypes) || kTypes[a_unKind] == 0) {
        return false;
    }
    if (kTypes[a_unKind] == HRLN_VT_BYTESTRING) {
        return true;
    }
    uint64_t ullValue = 0;  // room for the widest of them
    return HRLN_IS_SUCCESS(g_pJson->GetRawParam(a_pValue, kTypes[a_unKind], &ullValue));
}

// The safety wizard's answer text: 200 for result 0, else 403; a key that is none is not found.
HRESULT32 SendWizardAnswer(ECB* a_pECB, ContentText& a_text, uint32_t a_unStatus)
{
    if (a_unStatus == RESULT_NOTFOUND) {
        const HRESULT32 result = HRLN_RESULT(ST_NOT_FOUND, MODULE_DRIVE);
        HRLN_BAILOUT(HRLN_LVL_PARAM, result, "Dbsi3ResultEnum::RESULT_NOTFOUND == result was TRUE:\n    Invalid value in json");
        return DrvApp_Fail(a_pECB, result);
    }
    if (a_text == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_DRIVE, "strReturnedPage");
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_NO_MEMORY, MODULE_DRIVE));
    }
    return DrvApp_Send(a_pECB, a_text.get(), "application/json", a_unStatus == 0 ? "200 OK" : "403 Forbidden");
}

HRESULT32 SafetyRequest(ECB* a_pECB, const char* a_strBody)
{
    const webstl::string token = DrvApp_Token(g_params, a_pECB);
    ContentPtr<ContentSafetyCommissioning> content;
    createSafetyContent(content, token);
    if (content == nullptr) {
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_DRIVE, " Null Parameter: pContent.get()\n");
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_NULL_PARAM, MODULE_DRIVE));
    }
    JsonRoot root;
    if (HRLN_IS_ERROR(g_pJson->Parse(a_strBody, &root.p)) || root.p == nullptr) {
        const HRESULT32 result = HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE);
        HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Failed: Parsing Json failed!");
        return DrvApp_Fail(a_pECB, result);
    }
    MSTR mstrParam = MSTR_EMPTY_VIEW();
    if (HRLN_IS_ERROR(g_pJson->GetParamAs(root.p, "param", HRLN_VT_BYTESTRING, &mstrParam))) {
        const HRESULT32 result = HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE);
        HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Failed: GetParamAs FAILED!!!");
        return DrvApp_Fail(a_pECB, result);
    }
    const webstl::string param(mstrParam.strContent != nullptr ? mstrParam.strContent : "", mstrParam.unLength);
    HRLN_JSON_PARAM* pValue = Member(root.p, "value");
    ContentText text;
    uint32_t unStatus = 0;
    if (param == "functions") {
        uint32_t unCount = 0;
        if (content->initSFunctions()) {
            if (pValue == nullptr || HRLN_IS_ERROR(g_pJson->GetArrayLength(pValue, &unCount))) {
                const HRESULT32 result = HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE);
                HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Failed: error parsing value array");
                return DrvApp_Fail(a_pECB, result);
            }
            for (uint32_t i = 0; i < unCount; ++i) {
                HRLN_JSON_PARAM* pName = nullptr;
                MSTR mstrName = MSTR_EMPTY_VIEW();
                g_pJson->GetArrayElement(pValue, i, &pName);
                const bool bText = pName != nullptr && HRLN_IS_SUCCESS(g_pJson->GetRawParam(pName, HRLN_VT_BYTESTRING, &mstrName));
                const webstl::string name(bText && mstrName.strContent != nullptr ? mstrName.strContent : "", mstrName.unLength);
                if (!bText || !content->setSFunction(name.c_str())) {
                    const HRESULT32 result = HRLN_RESULT(ST_NOT_FOUND, MODULE_DRIVE);
                    HRLN_BAILOUT(HRLN_LVL_PARAM, result,
                                 "pContent->setSFunction(MSTR_Raw(&mstrArrayElementValue)) was FALSE:\n    Invalid sFunction name");
                    return DrvApp_Fail(a_pECB, result);
                }
            }
        }
        text.reset(content->finalizeSFunction());
    } else if (pValue != nullptr) {
        MSTR mstrValue = MSTR_EMPTY_VIEW();
        g_pJson->GetRawParam(pValue, HRLN_VT_BYTESTRING, &mstrValue);
        const webstl::string value(mstrValue.strContent != nullptr ? mstrValue.strContent : "", mstrValue.unLength);
        if (!ValueFitsKind(pValue, content->getKeyKind(param.c_str()))) {
            text.reset(content->refuseRequest());
            unStatus = 2;
        } else {
            text.reset(content->setSafetyParameter(param.c_str(), value.c_str(), unStatus));
        }
    } else {
        uint32_t bReset = 0;
        const bool bRead = HRLN_IS_SUCCESS(g_pJson->GetParamAs(root.p, "reset", HRLN_VT_BOOL, &bReset));
        if (!bRead || bReset == 0) {
            const HRESULT32 result = HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE);
            HRLN_BAILOUT(HRLN_LVL_PARAM, result, "%s", bRead ? "Parameter reset" : " Failed: cant read JSONKEY_RESET argument");
            return DrvApp_Fail(a_pECB, result);
        }
        text.reset(content->setBicoParameter(param.c_str(), unStatus));
    }
    return SendWizardAnswer(a_pECB, text, unStatus);
}

HRESULT32 UploadCompletedCB(void*, ECB* a_pECB, HRESULT32 a_resLastError, uint32_t, void* a_pvBody)
{
    const std::unique_ptr<char, void (*)(char*)> body(static_cast<char*>(a_pvBody), [](char* a_p) { g_params.pMem->Free(a_p); });
    if (HRLN_IS_ERROR(a_resLastError) || a_pvBody == nullptr) {
        return DrvApp_FailBody(a_pECB, a_resLastError, "UploadCompletedCB");
    }
    return DrvApp_Guarded(a_pECB, [&] { return SafetyRequest(a_pECB, body.get()); });
}

// The wizard's changes are checked for the session's security token like every other POST.
const HRLN_HTSRV_READREQUEST_OPTIONS kPostOptions = {0, "", nullptr, 0, nullptr};

HRESULT32 PARAMETERAPP_OnNewRequest(ECB* a_pECB)
{
    const uint32_t unMethod = a_pECB != nullptr ? HRLN_ECB_Method(a_pECB) : HRLN_HTTP_METHOD_GET;
    g_params.eLogin = unMethod == HRLN_HTTP_METHOD_POST ? DRV_LOGIN_ADMIN : DRV_LOGIN_USER;
    HRESULT32 result = HRLN_RESULT(ST_OK, MODULE_DRIVE);
    if (!DrvApp_Admit(g_params, a_pECB, &result)) {
        return result;
    }
    if (unMethod == HRLN_HTTP_METHOD_GET) {
        return DoGetRequest(a_pECB);
    }
    if (unMethod != HRLN_HTTP_METHOD_POST) {
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_DRIVE, "Only GET and POST allowed!");
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_METHOD_NOT_ALLOWED, MODULE_DRIVE));
    }
    result = g_params.pHttp->ReadRequest(a_pECB, HRLN_HTSRV_E_RequestType_Raw, &kPostOptions, UploadCompletedCB, nullptr);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_DRIVE), " Failed: Scheduling Post handling failed\n");
        return DrvApp_Fail(a_pECB, HRLN_RETAG(result, MODULE_DRIVE));
    }
    return HRLN_RESULT(ST_OK, MODULE_DRIVE);
}

HRESULT32 cleanUpParameterApp(uint32_t a_unArg1, uint32_t a_unArg2, const char*)
{
    return DrvApp_Stop(g_params, g_aServices, a_unArg1, a_unArg2);
}

}  // namespace

HRESULT32 HRLN_ParameterApp_Initialize(const char*, const char* a_strApplicationPath, MCB* a_pMCB, uintptr_t a_unParam)
{
    return DrvApp_Start(g_params, g_aServices, a_strApplicationPath, a_pMCB, a_unParam, PARAMETERAPP_OnNewRequest,
                        cleanUpParameterApp);
}
