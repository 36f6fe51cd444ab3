/*
 * Lets a client write one drive parameter through a JSON POST to /SETPARAMVALUE/. A new request
 * first picks the login level by drive model; the parsed body then goes to the upload callback,
 * which hands it to WriteValue. There the members are read as text, the two numbers are
 * range-checked and, on models outside the administrator group, the named parameter list must
 * permit the write before the drive package is called. The state shared by these steps is g_write
 * and the service pointers, tied to service names in one table used for both start and stop.
 */
#include "backend/Drv/Apps/SetParamValueApp/SetParamValueApp.h"

#include <cstdio>
#include <cstdlib>

#include "app/runtime/src/HostDeviceIdentityIf.h"
#include "app/websrv2/src/DriveSideIf.h"
#include "backend/Drv/Apps/AppFrame/DrvAppFrame.h"
#include "backend/Drv/Services/ParamAppAuthSrv/ParamAppAuthSrv.h"
#include "backend/Drv/Services/ParamAppAuthSrv/ParamListRules.h"
#include "harlune/Config/tqm/HrlnpSystemData.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Packages/JSON/Service/Json.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

constexpr uint32_t RIGHT_WRITE = 1;

// Declared ahead of its definition because kWrite below takes its address.
HRESULT32 SetParamValueAppUploadCompleted(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_resLastError, uint32_t a_unType,
                                          void* a_pvBody);

const REST_POST_CONFIG kWrite = {SetParamValueAppUploadCompleted, HRLN_HTSRV_E_RequestType_JSON, {0, "", nullptr, 0, nullptr}};
const REST_ENDPOINT kEndpoints[] = {
    {"/SETPARAMVALUE/", 0, HRLN_HTTP_METHOD_POST, nullptr, &kWrite},
};
// Sized from kEndpoints, so a new endpoint gets its slot without a second edit.
REST_ENDPOINT_CONFIG* g_apConfigs[std::size(kEndpoints)] = {};

// The login level given here is only a starting value: SETPARAMVALUE_OnNewRequest sets it again
// for each request.
DrvApp g_write{"HRLN_SetParamValue_Initialize", DRV_LOGIN_ADMIN, kEndpoints, g_apConfigs};
const HRLN_JSON_IF* g_pJson = nullptr;
const PARAMAPPAUTH_IF* g_pLists = nullptr;
// The handlers use g_pJson and g_pLists directly, and nothing else here assigns them, so both must
// be set through this table before a request arrives.
const HRLN_SERVICE_DEP g_aServices[] = {
    HRLN_Dep("Mem", &g_write.pMem),
    HRLN_Dep("HTTPService", &g_write.pHttp),
    HRLN_Dep("Authentication", &g_write.pAuth),
    HRLN_Dep("HRLN_JSON", &g_pJson),
    HRLN_Dep("QuorvantHTTPSrv", &g_write.pRest),
    HRLN_Dep("ParamAppAuthSrv", &g_pLists),
};

// Drive administrators write any parameter on these models; elsewhere the lists decide.
bool AdministratorModel()
{
    HostDeviceIdentityIf identity;
    // An unavailable identity counts as "not one of these models", so the write then has to pass
    // the list check.
    return identity.isAvailable() && (identity.isV515_3() != 0 || identity.isW333() != 0);
}

// A member as text (a JSON number by its text); missing is an error.
HRESULT32 TextMember(HRLN_JSON_PARAM* a_pRoot, const char* a_strKey, webstl::string& a_out)
{
    MSTR mstrText = MSTR_EMPTY_VIEW();
    const HRESULT32 result = g_pJson->GetParamAs(a_pRoot, a_strKey, HRLN_VT_BYTESTRING, &mstrText);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "SetParamValueAppUploadCompleted", HRLN_RETAG(result, MODULE_DRIVE),
                     " Failed: Reading parameter %s failed!", a_strKey);
    }
    a_out.assign(mstrText.strContent != nullptr ? mstrText.strContent : "", mstrText.unLength);
    return HRLN_RESULT(ST_OK, MODULE_DRIVE);
}

// Accepts one to five decimal digits and nothing else: signs, spaces and "1.5" fail at the first
// non-digit. a_out is written only on success.
bool ToU16(const webstl::string& a_text, uint16_t& a_out)
{
    // Five digits reach at most 99999, so the sum below cannot overflow 32 bits. Leading zeros
    // count too: "00005" gives 5, while "000005" is refused.
    if (a_text.empty() || a_text.size() > 5) {
        return false;
    }
    uint32_t unValue = 0;
    for (char ch : a_text) {
        if (ch < '0' || ch > '9') {
            return false;
        }
        unValue = unValue * 10 + static_cast<uint32_t>(ch - '0');
    }
    // Catches the five-digit values that don't fit: "65535" passes, "65536" is refused here
    // instead of wrapping to 0 in the cast.
    if (unValue > 0xFFFF) {
        return false;
    }
    a_out = static_cast<uint16_t>(unValue);
    return true;
}

// The caller's write right on the named list, then the parameter in the list
// file on the drive object written: a right on a listed parameter of one drive
// object is no right on the same number of another.
HRESULT32 CheckListed(ECB* a_pECB, HRLN_JSON_PARAM* a_pRoot, uint16_t a_unParam, const webstl::string& a_index, uint16_t a_unDo)
{
    webstl::string listName;
    HRESULT32 result = TextMember(a_pRoot, "listname", listName);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Only a plain list file name reaches a path.
    if (!ParamList_IsFileName(listName)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "SetParamValueAppUploadCompleted", HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE),
                     " Failed: Invalid parameter list name.\n");
    }
    // Asked before the file is loaded, so a caller without the right gets the same failure whether
    // or not the list exists.
    result = g_pLists->CheckRights(a_pECB, listName.c_str(), RIGHT_WRITE);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "SetParamValueAppUploadCompleted", HRLN_RETAG(result, MODULE_DRIVE),
                     " Failed: User has no right to write parameter!\n");
    }
    // Nothing is inserted between the two parts, so PARAMLIST_FOLDER must bring its own trailing
    // separator.
    const webstl::string path = webstl::string(PARAMLIST_FOLDER) + listName;
    void* pvText = nullptr;
    uint32_t unLength = 0;
    // The buffer is allocated through g_write.pMem->New, so each path below has to release it with
    // the Free of the same pMem.
    result = HRLNP_LoadFile(path.c_str(), g_write.pMem->New, &pvText, &unLength);
    if (HRLN_IS_ERROR(result)) {
        g_write.pMem->Free(pvText);
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "SetParamValueAppUploadCompleted", HRLN_RETAG(result, MODULE_DRIVE),
                     " Failed: Can't find parameter list file.\n");
    }
    result = ParamList_CheckFile(*g_pJson, static_cast<const char*>(pvText), unLength, a_unParam, a_index, a_unDo);
    // The outcome is already held in result, so the text can go before the test and both exits are
    // covered by one Free.
    g_write.pMem->Free(pvText);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "SetParamValueAppUploadCompleted", HRLN_RETAG(result, MODULE_DRIVE),
                     " Failed: -> CheckParList() failed.\n");
    }
    return HRLN_RESULT(ST_OK, MODULE_DRIVE);
}

HRESULT32 WriteValue(ECB* a_pECB, HRLN_JSON_PARAM* a_pRoot)
{
    const webstl::string token = DrvApp_Token(g_write, a_pECB);
    webstl::string number;
    webstl::string index;
    webstl::string bit;
    webstl::string doNumber;
    webstl::string value;
    // Each member the write needs, with the rule a client meets when it is missing.
    const struct {
        const char* strKey;
        webstl::string* pText;
        const char* strRule;
    } kMembers[] = {{"number", &number, "a parameter number (0 to 65535) is needed"},
                    {"index", &index, "the parameter's index is needed (0 for a single value)"},
                    {"bit", &bit, "a bit number, or null for the whole value, is needed"},
                    {"donum", &doNumber, "a drive object number (0 to 65535) is needed"},
                    {"value", &value, "the value to write is needed"}};
    for (const auto& member : kMembers) {
        if (HRLN_IS_ERROR(TextMember(a_pRoot, member.strKey, *member.pText))) {
            return DrvApp_BadMember(a_pECB, member.strKey, member.strRule);
        }
    }
    // Only the parameter and drive object numbers are converted; index, bit and value go on to the
    // drive package as text.
    uint16_t unParam = 0;
    if (!ToU16(number, unParam)) {
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_DRIVE, " Failed: Converting parameter number failed.\n");
        return DrvApp_BadMember(a_pECB, "number", "not a parameter number (a whole number from 0 to 65535)");
    }
    uint16_t unDo = 0;
    if (!ToU16(doNumber, unDo)) {
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_DRIVE, " Failed: Converting DO value failed.\n");
        return DrvApp_BadMember(a_pECB, "donum", "not a drive object number (a whole number from 0 to 65535)");
    }
    HRESULT32 result = HRLN_RESULT(ST_OK, MODULE_DRIVE);
    if (!AdministratorModel()) {
        // "listname" is read only on this path, so administrator models accept a body without it.
        // The index and numbers checked here are the same ones written below.
        result = CheckListed(a_pECB, a_pRoot, unParam, index, unDo);
        if (HRLN_IS_ERROR(result)) {
            return DrvApp_Fail(a_pECB, result);
        }
    }
    DriveFacadeIf* pFacade = DrvApp_Facade();
    // A missing facade and a missing package end in the same null test.
    DrivePackageIf* pPackage = pFacade != nullptr ? pFacade->package() : nullptr;
    if (pPackage == nullptr) {
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_DRIVE, " Null Parameter: pPackage\n");
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_NULL_PARAM, MODULE_DRIVE));
    }
    webstl::string answerText;
    const uint32_t unResult = pPackage->setParamValue(unParam, index.c_str(), bit.c_str(), unDo, value.c_str(), answerText,
                                                      DriveParamsIf::accessWord(token));
    // The largest 32-bit value, 4294967295, takes ten digits plus the terminator, so twelve
    // characters suffice.
    char szResult[12];
    std::snprintf(szResult, sizeof(szResult), "%u", unResult);
    // The body is the bare result number, itself valid JSON, so a client getting a 400 can still
    // read the code.
    return DrvApp_Send(a_pECB, szResult, "application/json", unResult == WEB_ACC_OK ? "200 OK" : "400 Bad Request");
}

HRESULT32 SetParamValueAppUploadCompleted(void*, ECB* a_pECB, HRESULT32 a_resLastError, uint32_t, void* a_pvBody)
{
    HRLN_JSON_PARAM* pRoot = static_cast<HRLN_JSON_PARAM*>(a_pvBody);
    const DrvAppJson root(g_pJson, pRoot);
    // A failed upload and an absent body both stop here, so WriteValue can rely on a non-null
    // root.
    if (HRLN_IS_ERROR(a_resLastError) || pRoot == nullptr) {
        return DrvApp_FailBody(a_pECB, a_resLastError, "SetParamValueAppUploadCompleted");
    }
    return DrvApp_Guarded(a_pECB, [&] { return WriteValue(a_pECB, pRoot); });
}

HRESULT32 SETPARAMVALUE_OnNewRequest(ECB* a_pECB)
{
    // The model decides between the administrator's login and the lists' rights.
    g_write.eLogin = AdministratorModel() ? DRV_LOGIN_ADMIN : DRV_LOGIN_NONE;
    // Must follow the assignment above, since the login level travels inside g_write. With
    // DRV_LOGIN_NONE, the rights check in CheckListed decides who may write.
    return DrvApp_OnRequest(g_write, a_pECB);
}

HRESULT32 cleanUpSetParamValue(uint32_t a_unArg1, uint32_t a_unArg2, const char*)
{
    return DrvApp_Stop(g_write, g_aServices, a_unArg1, a_unArg2);
}

}  // namespace

// Kept outside the unnamed namespace so that it can be linked from elsewhere; its name matches the
// string held in g_write.
HRESULT32 HRLN_SetParamValue_Initialize(const char*, const char* a_strApplicationPath, MCB* a_pMCB, uintptr_t a_unParam)
{
    return DrvApp_Start(g_write, g_aServices, a_strApplicationPath, a_pMCB, a_unParam, SETPARAMVALUE_OnNewRequest,
                        cleanUpSetParamValue);
}
