// The two static package lists: every package of the library, pre-registered
// and started in a fixed order, and the drive's own services and applications.
#include <iterator>

#include "harlune/Config/tqm/CryptLib/HrlnpCryptLib.h"
#include "harlune/Config/tqm/HrlnpFile.h"
#include "harlune/Config/tqm/Startup/CoreStart.h"
#include "harlune/Core/HTTPService/HTTPService.h"
#include "harlune/Core/HarluneCore/ConfigInternal.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/Services/CertSrvc/CertSrvc.h"
#include "harlune/Core/Services/CertStore/CertStore.h"
#include "harlune/Core/Services/CryptSrv/CryptSrv.h"
#include "harlune/Core/Services/DefApp/DefApp.h"
#include "harlune/Core/Services/FileSys/FileSys.h"
#include "harlune/Core/Services/MD5/MD5.h"
#include "harlune/Core/Services/SHA/SHA.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Core/Services/Security/FormLogin/FormLogin.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/UserDataBase.h"
#include "harlune/Core/Services/SockIF/SockIF.h"
#include "harlune/Core/Services/VarIF/VarIF.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Base64/Base64.h"
#include "harlune/Packages/Convert/Convert.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "harlune/Packages/ExternalFilesystem/ExtFS.h"
#include "harlune/Packages/H2/H2.h"
#include "harlune/Packages/HRSL2/CMS-Patcher/CmsPatcher.h"
#include "harlune/Packages/HRSL2/Service/HRSL2.h"
#include "harlune/Packages/HandleMgmt/HandleMgmt.h"
#include "harlune/Packages/Hook/Hook.h"
#include "harlune/Packages/Huffman/Huffman.h"
#include "harlune/Packages/IOStream/IOStream.h"
#include "harlune/Packages/JSON/Schema/JsonSchema.h"
#include "harlune/Packages/JSON/Service/Json.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"
#include "harlune/Packages/RUVO/RUVOLIB/RUVO.h"
#include "harlune/Packages/SSE/SSE.h"
#include "harlune/Packages/UserEditor/UserEditor.h"
#include "backend/Drv/Apps/CciApp/CciApp.h"
#include "backend/Drv/Apps/CdGroupApp/CdGroupApp.h"
#include "backend/Drv/Apps/ControlApp/ControlApp.h"
#include "backend/Drv/Apps/DiagnosticApp/DiagnosticApp.h"
#include "backend/Drv/Apps/DriveStatusApp/DriveStatusApp.h"
#include "backend/Drv/Apps/DrvParameterApp/DrvParameterApp.h"
#include "backend/Drv/Apps/HandbookApp/HandbookApp.h"
#include "backend/Drv/Apps/KPVSettings/KPVSettings.h"
#include "backend/Drv/Apps/MdpApp/MdpApp.h"
#include "backend/Drv/Apps/ParameterApp/ParameterApp.h"
#include "backend/Drv/Apps/RTCApp/RTCApp.h"
#include "backend/Drv/Apps/RestoreApp/RestoreApp.h"
#include "backend/Drv/Apps/RuvoApp/RuvoApp.h"
#include "backend/Drv/Apps/SetParamValueApp/SetParamValueApp.h"
#include "backend/Drv/Apps/SetupApp/SetupApp.h"
#include "backend/Drv/Apps/StatusApp/StatusApp.h"
#include "backend/Drv/Apps/SupportApp/SupportApp.h"
#include "backend/Drv/Apps/UpdateValuesApp/UpdateValuesApp.h"
#include "backend/Drv/Apps/WebAppSettings/WebAppSettingsApp.h"
#include "backend/Drv/Services/CciAppParseSrv/CciParserSrv.h"
#include "backend/Drv/Services/ConnectionSrv/ConnectionSrv.h"
#include "backend/Drv/Services/ParamAppAuthSrv/ParamAppAuthSrv.h"
#include "backend/Drv/Services/QuorvantHTTPSrv/QuorvantHTTPSrv.h"

namespace {

constexpr HRESULT32 CORE_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_CORE); }

struct STATIC_PACKAGE {
    const char* strName;
    HRLN_PFN_SERVICE_INIT pfnInitialize;
};

// Pre-registered in this order.
constexpr STATIC_PACKAGE STATIC_PACKAGES[] = {
    {"OMUtils", HRLN_InitializeOMUtils},
    {"VarIF", InitializeVarIFService},
    {"XML", HRLN_XML_InitializeXMLService},
    {"FileSys", InitializeFileSysService},
    {"HTTPService", HRLN_InitializeHTTPService},
    {"SockIF", HRLN_SOCKS_InitializeService},
    {"Cert", InitializeCertService},
    {"Hook", HRLN_HOOK_Initialize},
    {"PortCryptLib", HRLN_PortCryptLib_Initialize},
    {"PortTLSLib", HRLN_PortTLSLib_Initialize},
    {"CryptService", InitializeCryptService},
    {"MD5", HRLN_InitializeMD5Service},
    {"SHA", HRLN_SHA_Initialize},
    {"FormulaAuthentication", HRLN_AUTH_FORM_Initialize},
    {"Authentication", HRLN_HTTPSEC_InitializeService},
    {"UserDataBase", HRLN_XUDB_Initialize},
    {"ConvSrvc", InitializeConvSrvc},
    {"HandleMgmt", HRLN_HM_Initialize},
    {"HRSL2", HRLN_HRSL2_Initialize},
    {"Escaper", HRLN_ESC_Initialize},
    {"CERTSTORE", HRLN_InitializeCERTSTOREService},
    {"HR.UserEditor", HRLN_USEREDITOR_Initialize},
    {"CmsPatcher", HRLN_CMSP_Initialize},
    {"HRLN_JSON", HRLN_JSON_Initialize},
    {"XmlBackend", HRLN_XB_Initialize},
    {"HRLN_ExtFS", HRLN_EXTFS_Initialize},
    {"HRLN_IOStream", HRLN_IOSTREAM_Initialize},
    {"HRLN_Huffman", HRLN_HUFF_Initialize},
    {"HRLN_H2", HRLN_H2_Initialize},
    {"HRLN_SSE", HRLN_SSE_Initialize},
    {"HRLN_RUVO", HRLN_RUVO_Initialize},
    {"HRLN_JsonSchema", HRLN_JSONS_Initialize},
    {"HRLN_Base64", HRLN_Base64_Initialize},
};
static_assert(std::size(STATIC_PACKAGES) == 33, "the library holds 33 packages");

// Started in this order once the core's own services, the configuration and
// the default application are up; a package a lookup started already stays.
constexpr const char* LATER_PACKAGES[] = {
    "HTTPService", "OMUtils", "VarIF", "Cert", "Hook", "PortCryptLib", "PortTLSLib", "CERTSTORE", "CryptService", "MD5",
    "SHA", "FormulaAuthentication", "Authentication", "UserDataBase", "ConvSrvc", "HandleMgmt", "HRSL2", "Escaper",
    "HR.UserEditor", "CmsPatcher", "HRLN_JSON", "XmlBackend", "HRLN_ExtFS", "HRLN_IOStream", "HRLN_Huffman", "HRLN_H2",
    "HRLN_SSE", "HRLN_RUVO", "HRLN_JsonSchema", "HRLN_Base64",
};

constexpr HRLN_DRIVE_SERVICE DRIVE_SERVICES[] = {
    {"ParamAppAuthSrv", HRLN_InitializeParamAppAuthSrv},
    {"QuorvantHTTPSrv", HRLN_InitializeQuorvantHTTPSrv},
    {"CciParserSrv", HRLN_InitializeCciParserSrv},
    {"ConnectionSrv", HRLN_InitializeConnectionSrv},
};

constexpr HRLN_DRIVE_APPLICATION DRIVE_APPLICATIONS[] = {
    {"CCIApp", "/CCIAPP", HRLN_CciApp_Initialize},
    {"MdpApp", "/MdpApp", HRLN_MdpApp_Initialize},
    {"CDGROUPApp", "/CDGROUPAPP", HRLN_CdGroupApp_Initialize},
    {"ControlApp", "/CONTROLAPP", HRLN_ControlApp_Initialize},
    {"DiagnosticApp", "/DIAGNOSTICAPP", HRLN_DiagnosticApp_Initialize},
    {"DriveStatusApp", "/DRIVESTATUSAPP", HRLN_DriveStatusApp_Initialize},
    {"DrvParameterApp", "/DRVPARAMETERAPP", DrvParameterAppInitialize},
    {"PARAMETERApp", "/PARAMETERAPP", HRLN_ParameterApp_Initialize},
    {"RestoreApp", "/RESTOREAPP", InitializeRestoreApp},
    {"RTCApp", "/RTCAPP", InitializeRTCApp},
    {"SetParamValueApp", "/SETPARAMVALUE", HRLN_SetParamValue_Initialize},
    {"SetupApp", "/SETUPAPP", HRLN_SetupApp_Initialize},
    {"StatusApp", "/STATUSAPP", HRLN_StatusApp_Initialize},
    {"SupportApp", "/SUPPORTAPP", HRLN_SupportApp_Initialize},
    {"UpdateValuesApp", "/UPDATEVALUES", HRLN_UpdateValuesApp_Initialize},
    {"RUVOApp", "/ruvo", HRLN_RUVOAPP_Initialize},
    {"WebAppSettings", "/WEBAPPSETTINGS", HRLN_WebAppSettings_Initialize},
    {"KPVSettings", "/KPVSETTINGS", HRLN_KPVSettings_Initialize},
    {"HandbookApp", "/HANDBOOK", HandbookAppInitialize},
};

// The folders of the drive's settings, made at the end of the drive start.
constexpr const char* DRIVE_FOLDERS[] = {
    "USER\\", "USER\\QUORVANT\\", "USER\\QUORVANT\\ES_DATA\\", "USER\\QUORVANT\\ES_DATA\\COMMON",
    "USER\\QUORVANT\\ES_DATA\\COMMON\\USER_LISTS", "USER\\QUORVANT\\ES_DATA\\WEB", "USER\\QUORVANT\\ES_DATA\\WEB\\SETTINGS",
};

// Starts a pre-registered package; a failure is logged with the text given.
HRESULT32 StartPackage(MCB* a_pMCB, const char* a_strName, const char* a_strFailure)
{
    const HRESULT32 result = a_pMCB->InitPreRegisteredService(a_strName);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_FATAL, result, " Failed: %s\n", a_strFailure);
    }
    return result;
}

// Looks a service the core holds up, unless it is held already.
template <class TABLE>
HRESULT32 HoldService(MCB* a_pMCB, const char* a_strName, const TABLE** a_ppTable)
{
    return HRLN_SVC_LookUpOne(a_pMCB, HRLN_Dep(a_strName, a_ppTable), "HRLN_InitializeStaticWeb");
}

// Steps 2 to 9 of the static start: those whose failure ends the core start.
HRESULT32 StartEssentials(MCB* a_pMCB)
{
    if (HRLN_IS_ERROR(HRLNP_FileSystemInit())) {
        HRLN_FAIL(HRLN_LVL_FATAL, CORE_RESULT(ST_PLATFORM), " Failed: Cannot initialize File System.\n");
    }
    HRESULT32 result = StartPackage(a_pMCB, "FileSys", "Cannot initialize file system service");
    if (HRLN_IS_SUCCESS(result)) {
        result = StartPackage(a_pMCB, "SockIF", "Cannot initialize Socket Service.");
    }
    if (HRLN_IS_SUCCESS(result)) {
        result = HoldService(a_pMCB, "SockIF", &HRLN_CORE_g_pSockIF);
    }
    if (HRLN_IS_SUCCESS(result)) {
        result = StartPackage(a_pMCB, "XML", "Cannot initialize XML Service.");
    }
    if (HRLN_IS_SUCCESS(result)) {
        result = HoldService(a_pMCB, "XML", &HRLN_CORE_g_pXML);
    }
    if (HRLN_IS_SUCCESS(result)) {
        result = HoldService(a_pMCB, "OMUtils", &HRLN_CORE_g_pOMUtils);
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // A configuration that cannot be read stops the server here.
    result = HRLN_CORE_ReadAndParseConfiguration();
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    InitializeDefAppService("DefAppService", a_pMCB, 0, nullptr);
    result = a_pMCB->InitApplication("DefApp", "/DefApp", InitializeDefApp, 0);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FATAL, result, " Failed: Cannot initialize Default Application Service.\n");
    }
    return HoldService(a_pMCB, "Authentication", &HRLN_CORE_g_pAuthentication);
}

}  // namespace

HRESULT32 HRLN_InitializeStaticWeb(MCB* a_pMCB)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pMCB);
    for (const STATIC_PACKAGE& package : STATIC_PACKAGES) {
        a_pMCB->PreRegisterService(package.strName, package.pfnInitialize);
    }
    const HRESULT32 result = StartEssentials(a_pMCB);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    for (const char* strName : LATER_PACKAGES) {
        a_pMCB->InitPreRegisteredService(strName);
    }
    HRLN_InitializeStaticQUORWeb(a_pMCB);
    HRLN_LOG(HRLN_LVL_INFO, MODULE_CORE, "Initialisation of static modules completed!\n");
    return CORE_RESULT(ST_OK);
}

HRESULT32 HRLN_InitializeStaticQUORWeb(MCB* a_pMCB)
{
    return HRLN_CORE_StartDriveServices(a_pMCB, DRIVE_SERVICES, std::size(DRIVE_SERVICES), DRIVE_APPLICATIONS,
                                        std::size(DRIVE_APPLICATIONS));
}

HRESULT32 HRLN_CORE_StartDriveServices(MCB* a_pMCB, const HRLN_DRIVE_SERVICE* a_aServices, size_t a_unServices,
                                       const HRLN_DRIVE_APPLICATION* a_aApplications, size_t a_unApplications)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pMCB);
    for (size_t i = 0; i < a_unServices; ++i) {
        const HRESULT32 result = a_aServices[i].pfnInitialize(a_aServices[i].strName, a_pMCB, 0, nullptr);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_CORE), " Failed: Initializing %s failed!",
                      a_aServices[i].strName);
        }
    }
    for (size_t i = 0; i < a_unApplications; ++i) {
        const HRLN_DRIVE_APPLICATION& app = a_aApplications[i];
        const HRESULT32 result = a_pMCB->InitApplication(app.strName, app.strPath, app.pfnInitialize, 0);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_CORE), " Failed: Initializing %s failed!", app.strName);
        }
    }
    for (const char* strFolder : DRIVE_FOLDERS) {
        HRLNP_MakeDir(strFolder);
    }
    return CORE_RESULT(ST_OK);
}
