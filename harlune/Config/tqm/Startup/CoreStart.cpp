// Start and stop of the library core.
#include "harlune/Config/tqm/Startup/CoreStart.h"

#include "harlune/Config/tqm/HrlnpFile.h"
#include "harlune/Core/HarluneCore/ConfigInternal.h"
#include "harlune/Core/HarluneCore/CoreServices.h"
#include "harlune/Core/HarluneCore/CoreVars.h"
#include "harlune/Core/HarluneCore/HrlnEntries.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/McbCore.h"
#include "harlune/Core/Services/FileSys/FileSys.h"

namespace {

constexpr HRESULT32 CORE_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_CORE); }
constexpr HRESULT32 STOPPED = HRLN_RESULT(ST_ALREADY_DONE, MODULE_DEFAPP);
constexpr HRESULT32 STOP_REFUSED = HRLN_RESULT(ST_NOT_NOW, MODULE_DEFAPP);
constexpr HRESULT32 NEVER_STARTED = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_DEFAPP);

// The start-up phase of FileSys ends with the core start.
HRESULT32 EndFileSysStartup(MCB* a_pMCB)
{
    const HRLN_FILESYS_IF* pFileSys = nullptr;
    const HRESULT32 result = HRLN_LookUp(a_pMCB, "FileSys", &pFileSys);
    if (HRLN_IS_SUCCESS(result)) {
        pFileSys->ClearStateFlag(HRLN_FILESYS_CLEAR_STARTUP);
        HRLN_Free(a_pMCB, "FileSys", &pFileSys);
    }
    return result;
}

}  // namespace

HRESULT32 HRLN_CORE_Initialize(const HRLN_CORE_CONFIG* a_pConfig, MCB** a_ppMCB)
{
    if (a_pConfig == nullptr) {
        return CORE_RESULT(ST_NULL_PARAM);
    }
    HRLN_CORE_ResetConfiguration(a_pConfig->strSystemRoot, a_pConfig->strWWWRoot);
    HRESULT32 result = HRLN_MCB_InitFirstPart(a_pConfig->pfnTraceOutput, a_pConfig->pvTraceCookie, a_pConfig->unTraceLevel);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FATAL, result, " Failed: Cannot initialize MCB first part.\n");
    }
    MCB* pMCB = HRLN_MCB_Build();
    if (pMCB == nullptr) {
        return CORE_RESULT(ST_NOT_INITIALIZED);
    }
    HRLN_CORE_g_bShuttingDown = false;
    HRLN_CORE_g_bStopped = false;
    result = HRLN_CORE_StartCoreServices(pMCB);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    result = HRLN_InitializeStaticWeb(pMCB);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FATAL, HRLN_RETAG(result, MODULE_CORE), " Failed: Cannot initialize static portion of Harlune.\n");
    }
    HRLN_InitHarluneBasicVars(HRLN_CORE_g_ServerConfig.strSystemRoot, HRLN_CORE_g_ServerConfig.strWWWRoot);
    result = HRLN_MCB_StartupComplete();
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_ERROR, result, " Failed: Cannot complete the startup\n");
    }
    result = EndFileSysStartup(pMCB);
    if (a_ppMCB != nullptr) {
        *a_ppMCB = pMCB;
    }
    return result;
}

HRESULT32 HRLN_CORE_Shutdown(uint32_t a_unReason, uint32_t a_unForce)
{
    HRLN_CORE_g_bShuttingDown = true;
    MCB* pMCB = HRLN_g_pMCB;
    if (pMCB == nullptr) {
        // The MCB goes with the stop: a second stop finds it gone.
        return HRLN_CORE_g_bStopped ? STOPPED : NEVER_STARTED;
    }
    HRLN_CVP_Shutdown();
    HRLN_Free(pMCB, "SockIF", &HRLN_CORE_g_pSockIF);
    HRLN_Free(pMCB, "Authentication", &HRLN_CORE_g_pAuthentication);
    if (HRLN_CORE_g_bStopped) {
        return STOPPED;
    }
    if (a_unReason != 0 && a_unForce == 0) {
        return STOP_REFUSED;
    }
    HRLN_CORE_g_bStopped = true;
    HRLN_Free(pMCB, "OMUtils", &HRLN_CORE_g_pOMUtils);
    if (HRLN_CORE_g_pXML != nullptr) {
        HRLN_CORE_FreeConfiguration();
        HRLN_Free(pMCB, "XML", &HRLN_CORE_g_pXML);
    }
    // Unloading every module also frees the configured servers' strings.
    HRLN_CORE_StopCoreServices(pMCB);
    HRLNP_FileSystemExit();
    HRLN_MCB_Destroy();
    return STOPPED;
}
