/*
 * Answers which handbook folder suits the device and the asked language. A request passes the
 * shared admission and GET checks in HANDBOOKAPP_OnNewRequest, must contain AVAILABLE, and then
 * reaches HandbookApp_DoGetRequest. That method gathers the language from the URL, the product
 * from the device identity and the names from the documentation folder, and lets
 * chooseHandbookFolder decide. A fit is answered as a small JSON object with the folder;
 * everything else goes through SendError with a numeric code. The service pointers in g_handbook
 * and g_pJson are shared by all requests and are wired through g_aServices at start.
 */
#include "backend/Drv/Apps/HandbookApp/HandbookApp.h"

#include <cstring>

#include "app/runtime/src/HostDeviceIdentityIf.h"
#include "app/runtime/src/HostStorageMediumIf.h"
#include "backend/Drv/Apps/AppFrame/DrvAppFrame.h"
#include "backend/Drv/Apps/HandbookApp/HandbookFolder.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"
#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/String.h"

namespace {

constexpr const char* KEY_AVAILABLE = "AVAILABLE";
constexpr const char* KEY_LANG = "LANG";
// Both keys are looked for only this far into the target, as the pages send them.
constexpr size_t QUERY_BOUND = std::char_traits<char>::length("/HANDBOOK") + std::char_traits<char>::length(KEY_AVAILABLE) +
                               std::char_traits<char>::length(KEY_LANG) + 8;
// The sum is 9 + 9 + 4 + 8. In "/HANDBOOK/AVAILABLE?LANG=DE-DE" the key LANG ends at character 24,
// so both keys lie inside the bound; a longer prefix before LANG can push it out and the request
// is then refused as a bad URL.
static_assert(QUERY_BOUND == 30);

// The two empty braces mean no endpoint table: requests are told apart by hand in
// HANDBOOKAPP_OnNewRequest.
DrvApp g_handbook{"HandbookAppInitialize", DRV_LOGIN_NONE, {}, {}};
const HRLN_JSON_IF* g_pJson = nullptr;
const HRLN_SERVICE_DEP g_aServices[] = {
    HRLN_Dep("HTTPService", &g_handbook.pHttp),
    HRLN_Dep("HRLN_JSON", &g_pJson),
};

HRESULT32 cleanUpHandbookApp(uint32_t a_unArg1, uint32_t a_unArg2, const char*)
{
    return DrvApp_Stop(g_handbook, g_aServices, a_unArg1, a_unArg2);
}

// 404 with the error code, and the fallback folder for code 1, printed by the JSON service.
HRESULT32 SendError(ECB* a_pECB, const HandbookChoice& a_choice)
{
    MSTR* pmstrBody = nullptr;
    const size_t unCode = a_choice.unCode;
    const HRESULT32 made = a_choice.unCode == HANDBOOK_FALLBACK
                               ? g_pJson->SPrintf(&pmstrBody, "{ errorCode: %S , folder: %M }", unCode,
                                                  HRLN_JSON_Str(a_choice.folder.c_str()))
                               : g_pJson->SPrintf(&pmstrBody, "{ errorCode: %S }", unCode);
    // Exactly one answer goes out, either the printed body or the failure of printing it. The body
    // may be freed only after DrvApp_Send has returned, because the send reads it.
    const HRESULT32 result = HRLN_IS_ERROR(made) ? DrvApp_Fail(a_pECB, HRLN_RETAG(made, MODULE_DRIVE))
                                                 : DrvApp_Send(a_pECB, pmstrBody, "application/json", "404 Not Found");
    HRLN_g_pMCB->pString->Free(&pmstrBody);
    return result;
}

HRESULT32 HandbookApp_DoGetRequest(ECB* a_pECB)
{
    // HANDBOOKAPP_OnNewRequest has already refused a null query string; the check keeps this
    // method usable by another caller.
    if (a_pECB->strQueryString == nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "DoGetRequest", DrvApp_Fail(a_pECB, HRLN_RESULT(ST_NULL_PARAM, MODULE_DRIVE)),
                     " Null Parameter: a_pECB->strQueryString\n");
    }
    if (HRLN_strnstr(a_pECB->strQueryString, KEY_LANG, QUERY_BOUND) == nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_ERROR, "DoGetRequest", DrvApp_Fail(a_pECB, HRLN_RESULT(ST_BAD_URL, MODULE_DRIVE)), "Invalid URL.\n");
    }
    MSTR mstrLanguage = MSTR_EMPTY_VIEW();
    const HRESULT32 result = g_handbook.pHttp->GetURLParam(a_pECB->strQueryString, KEY_LANG, &mstrLanguage);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "DoGetRequest", DrvApp_Fail(a_pECB, HRLN_RETAG(result, MODULE_DRIVE)),
                     " Failed: Getting GETREQUESTKEY_LANG from URL failed!\n");
    }
    // A null content pointer becomes "". An empty language is not refused here: it matches every
    // name in chooseHandbookFolder.
    const std::string_view language(mstrLanguage.strContent != nullptr ? mstrLanguage.strContent : "", mstrLanguage.unLength);
    HostDeviceIdentityIf identity;
    // The view points at string literals, so it stays valid after the identity object is gone. An
    // unavailable identity gives an empty product.
    const std::string_view product = identity.isAvailable()
                                         ? handbookProduct(identity.isW333() != 0, identity.isV515_3() != 0, identity.isPX42() != 0)
                                         : std::string_view();
    webstl::vector<webstl::string> names;
    HandbookChoice choice;
    // Preset for the case that the block below is skipped: without a product name the folder is
    // not read at all, and the client gets code 5.
    choice.unCode = HANDBOOK_NO_PRODUCT;
    if (!product.empty()) {
        HostStorageMediumIf medium;
        // The medium is asked for readiness only when its interface is available; otherwise the
        // list comes from B:/DOC/. A folder that cannot be opened gives code 0, the same as a
        // folder with nothing useful in it.
        if (listHandbookFolder(handbookFolder(medium.isAvailable() && medium.isMediumReady() != 0), names)) {
            choice = chooseHandbookFolder(product, language, names);
        } else {
            choice.unCode = HANDBOOK_NOTHING;
        }
    }
    if (!choice.bFound) {
        return SendError(a_pECB, choice);
    }
    ContentJsonWriter writer(60);
    writer.openLevel('{', "");
    writer.writeStringMember("folder", choice.folder.c_str());
    writer.closeLevel();
    return DrvApp_Send(a_pECB, writer.text(), "application/json");
}

HRESULT32 HANDBOOKAPP_OnNewRequest(ECB* a_pECB)
{
    HRESULT32 result = 0;
    if (!DrvApp_Admit(g_handbook, a_pECB, &result)) {
        return result;
    }
    if (!DrvApp_GetOnly(a_pECB, MODULE_DRIVE, &result)) {
        return result;
    }
    // The null test has to stand first, as the search reads the string. A GET without AVAILABLE
    // near its start is answered as a method that is not allowed.
    if (a_pECB->strQueryString == nullptr || HRLN_strnstr(a_pECB->strQueryString, KEY_AVAILABLE, QUERY_BOUND) == nullptr) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_DRIVE, "Not Supported request!\n");
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_METHOD_NOT_ALLOWED, MODULE_DRIVE));
    }
    // Collecting the folder names can throw when memory is refused, so the work runs inside
    // DrvApp_Guarded.
    return DrvApp_Guarded(a_pECB, [&] { return HandbookApp_DoGetRequest(a_pECB); });
}

}  // namespace

HRESULT32 HandbookAppInitialize(const char*, const char* a_strApplicationPath, MCB* a_pMCB, uintptr_t a_unParam)
{
    return DrvApp_Start(g_handbook, g_aServices, a_strApplicationPath, a_pMCB, a_unParam, HANDBOOKAPP_OnNewRequest,
                        cleanUpHandbookApp);
}
