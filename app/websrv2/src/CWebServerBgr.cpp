#include "app/websrv2/src/CWebServerBgr.h"

#include "app/runtime/src/HostSocketIf.h"
#include "app/runtime/src/WebsrvHelp.h"
#include "app/websrv2/src/CWebSrvFacade.h"
#include "app/websrv2/src/CWebSrvLongBackground.h"
#include "app/websrv2/src/CWebsrvDeclare.h"
#include "app/websrv2/src/UserListCache.h"
#include "backend/cci/src/CciInterpreter.h"
#include "backend/modules/src/CWebServerCertHandler.h"
#include "backend/modules/src/CWebServerHRServices.h"
#include "harlune/Config/tqm/HrlnpSocket.h"
#include "harlune/Config/tqm/Startup/CoreStart.h"
#include "harlune/Core/HTTPCore/HttpCore.h"
#include "harlune/Core/Services/SockIF/SockIF.h"

namespace {

constexpr uint32_t TRACE_LEVEL = 4;
constexpr uint32_t HTTP_INIT_CALLBACK_ANSWER = 80;

// Device state numbers in which the server may run although the system does
// not report itself running.
bool stateAllowsServer(uint32_t a_unState)
{
    return a_unState == 1 || a_unState == 200 || a_unState == 250 || a_unState > 649;
}

CWebSrvFacade* facade()
{
    return CWebsrvDeclare::getInstance()->getFacade();
}

}  // namespace

CWebServerBgr::CWebServerBgr(uint32_t a_unDoNumber, HostRequestIf* a_pBackgroundIf)
    : m_unDoNumber(a_unDoNumber), m_commAccess(a_unDoNumber), m_pBackgroundIf(a_pBackgroundIf)
{
}

CWebServerBgr::~CWebServerBgr()
{
    stopServer();
}

uint32_t CWebServerBgr::eventBackgroundMethod()
{
    if (m_bBusy.exchange(true)) {
        return 0;
    }
    WebServerMainBSD();
    m_bBusy.store(false);
    return 0;
}

void CWebServerBgr::WebServerMainBSD()
{
    for (;;) {
        switch (decide()) {
        case TURN_ON:
            turnOn();
            continue;  // normally the first cyclic step follows in the same call
        case TURN_OFF:
            turnOff();
            return;
        case RESTART:
            restart();
            return;
        case CYCLIC_STEP:
            cyclicStep();
            return;
        case IDLE:
        default:
            restWhileOff();
            return;
        }
    }
}

CWebServerBgr::Action CWebServerBgr::nextAction(const DecisionInputs& a_in)
{
    const bool bReady = a_in.bDeviceStateKnown && (a_in.bSystemRunning || stateAllowsServer(a_in.unDeviceState));
    if (a_in.bEnabled && !a_in.bStartFailed) {
        if (a_in.bRunning) {
            return bReady ? CYCLIC_STEP : IDLE;
        }
        return a_in.bDeviceStateKnown && a_in.bInitAllowed && bReady ? TURN_ON : IDLE;
    }
    if (a_in.bRunning) {
        return a_in.bRestartRequested ? RESTART : TURN_OFF;
    }
    return IDLE;
}

CWebServerBgr::Action CWebServerBgr::decide()
{
    const bool bKnown = m_deviceState.isAvailable();
    const bool bInitAllowed = bKnown && m_deviceState.isInitAllowed() != 0;
    const bool bSystemRunning = bKnown && m_deviceState.isSystemRunning() != 0;
    const uint32_t unState = bKnown ? m_deviceState.getSmgState() : 0;
    std::lock_guard lock(m_flagsMutex);
    const DecisionInputs in{m_unEnabled.load() != 0,
                            m_unStartFailed.load() != 0,
                            m_unRunning != 0,
                            m_unRestartRequested.load() != 0,
                            bKnown,
                            bInitAllowed,
                            bSystemRunning,
                            unState};
    const Action action = nextAction(in);
    // A failed or stopped server waits for a restart request, which enables it again.
    if (m_unRunning == 0 && (!in.bEnabled || in.bStartFailed) && m_unRestartRequested.exchange(0) != 0) {
        m_unStartFailed.store(0);
        m_unEnabled.store(1);
    }
    return action;
}

void CWebServerBgr::restWhileOff()
{
    {
        std::lock_guard lock(m_flagsMutex);
        const bool bOff = m_unRunning == 0 && (m_unEnabled.load() == 0 || m_unStartFailed.load() != 0) &&
                          m_unRestartRequested.load() == 0;
        if (!bOff) {
            return;  // starting: the device state is looked at again at the next call
        }
    }
    // Switched off, only the runtime's hand-over (a parameter write, an event,
    // the stop) can change that: sleep in its select like the socket loop does,
    // instead of coming back at every cyclic call.
    HostSocketIf host;
    if (host.isAvailable()) {
        host.select(0, nullptr, nullptr, nullptr, SOCKET_LOOP_TIMEOUT_MS);
    }
}

void CWebServerBgr::enable(uint32_t a_unEnabled)
{
    std::lock_guard lock(m_flagsMutex);
    m_unStartFailed.store(0);
    if (a_unEnabled == 0) {
        // Else the waiting restart would run and enable the server again.
        m_unRestartRequested.store(0);
        m_unEnabled.store(0);
    } else if (m_unRestartRequested.load() == 0) {
        m_unEnabled.store(1);
    }
}

void CWebServerBgr::requestRestart()
{
    std::lock_guard lock(m_flagsMutex);
    if (m_unEnabled.load() != 0) {
        m_unEnabled.store(0);
        m_unRestartRequested.store(1);
    }
}

void CWebServerBgr::updateCommAccess(uint16_t a_unAccessSettings)
{
    if (m_commAccess.updateCommAccess(a_unAccessSettings) && m_unStartFailed.load() != 0) {
        requestRestart();
    }
}

uint32_t CWebServerBgr::tickMs()
{
    return m_tick.isAvailable() ? m_tick.getTickMs() : 0;
}

void CWebServerBgr::turnOn()
{
    hostTrace(TRACE_MASK_BACKGROUND, TRACE_LEVEL, "WebServerMainBSD -> TurnON");
    hostTrace(TRACE_MASK_BACKGROUND, TRACE_LEVEL, "[WEB] Core initialization - Start [%ld ms]", static_cast<long>(tickMs()));
    CWebSrvFacade* pFacade = facade();
    CWebServerHRServices* pServices = pFacade != nullptr ? pFacade->getServices() : nullptr;
    if (pServices == nullptr) {
        hostTrace(TRACE_MASK_BACKGROUND, 1, "[WEB] TurnON without the facade's services - start failed");
        failStart(false);
        return;
    }
    pServices->fillLibraryInitParams();
    if (m_unCoreInitialised == 0) {
        MCB* pMCB = nullptr;
        if (HRLN_IS_ERROR(HRLN_CORE_Initialize(&pServices->getLibraryInitParams(), &pMCB))) {
            hostTrace(TRACE_MASK_BACKGROUND, 1, "HRLN_CORE_Initialize() FAILED!");
            m_unCoreInitialised = 1;  // what was started goes again
            failStart(false);
            return;
        }
        hostTrace(TRACE_MASK_BACKGROUND, TRACE_LEVEL, "HRLN_CORE_Initialize() OK!");
        m_unCoreInitialised = 1;
    }
    if (m_unHttpInitialised == 0) {
        if (HRLN_IS_ERROR(HRLN_HTTP_Initialize(httpInitCallback, nullptr))) {
            hostTrace(TRACE_MASK_BACKGROUND, 1, "HRLN_HTTP_Initialize() FAILED!");
            if (HRLN_g_pMCB != nullptr) {
                HRLN_g_pMCB->unShutdownRequested = 1;
            }
            m_unHttpInitialised = 1;
            failStart(false);
            return;
        }
        hostTrace(TRACE_MASK_BACKGROUND, TRACE_LEVEL, "HRLN_HTTP_Initialize() OK!");
        m_unHttpInitialised = 1;
    }
    // Every acquisition is tried; without one of the services the server
    // cannot run without, it does not run at all rather than fail later.
    if (HRLN_IS_ERROR(pFacade->initServices())) {
        hostTrace(TRACE_MASK_BACKGROUND, 1, "[WEB] a library service the server needs is missing - start failed");
        failStart(true);
        return;
    }
    pFacade->subscribeToHooks();
    m_unRunning = 1;
    m_unStartFailed.store(0);
    hostTrace(TRACE_MASK_BACKGROUND, TRACE_LEVEL, "[WEB] Core initialization - End [%ld ms]", static_cast<long>(tickMs()));
}

void CWebServerBgr::failStart(bool a_bReleaseServices)
{
    stopLibrary(false, a_bReleaseServices);
    m_unStartFailed.store(1);
}

void CWebServerBgr::stopLibrary(bool a_bUnsubscribeHooks, bool a_bReleaseServices)
{
    if (CWebSrvFacade* pFacade = facade()) {
        if (a_bUnsubscribeHooks) {
            pFacade->unSubscribeToHooks();
        }
        if (a_bReleaseServices) {
            pFacade->cleanUpServices();
        }
    }
    if (m_unHttpInitialised != 0) {
        HRLN_HTTP_Terminate();
    }
    if (m_unCoreInitialised != 0) {
        HRLN_CORE_Shutdown(0, 1);
    }
    if (m_unHttpInitialised != 0) {
        HRLN_HTTP_ResetConnTable();
    }
    m_unHttpInitialised = 0;
    m_unCoreInitialised = 0;
    m_unRunning = 0;
}

void CWebServerBgr::turnOff()
{
    hostTrace(TRACE_MASK_BACKGROUND, TRACE_LEVEL, "WebServerMainBSD -> TurnOFF");
    hostTrace(TRACE_MASK_BACKGROUND, TRACE_LEVEL, "[WEB] TurnOFF - Start: [%ld ms]", static_cast<long>(tickMs()));
    stopLibrary(true, true);
    hostTrace(TRACE_MASK_BACKGROUND, TRACE_LEVEL, "[WEB] TurnOFF - End [%ld ms]", static_cast<long>(tickMs()));
}

void CWebServerBgr::stopServer()
{
    if (m_unRunning != 0) {
        turnOff();
    }
}

void CWebServerBgr::restart()
{
    hostTrace(TRACE_MASK_BACKGROUND, TRACE_LEVEL, "WebServerMainBSD -> Restart");
    hostTrace(TRACE_MASK_BACKGROUND, TRACE_LEVEL, "[WEB] Restart - Start: [%ld ms]", static_cast<long>(tickMs()));
    {
        // Taken before the layer restarts: a change that comes meanwhile asks
        // for another restart, a switch-off for TurnOFF.
        std::lock_guard lock(m_flagsMutex);
        m_unStartFailed.store(0);
        m_unEnabled.store(1);
        m_unRestartRequested.store(0);
    }
    if (HRLN_IS_ERROR(HRLN_HTTP_Restart())) {
        // Nothing listens any more (a port another process holds): the rest
        // stops too, and the task waits as after a failed start, so that the
        // next request starts the server from the beginning.
        hostTrace(TRACE_MASK_BACKGROUND, 1, "HRLN_HTTP_Restart() FAILED!");
        stopLibrary(true, true);
        m_unStartFailed.store(1);
    }
    hostTrace(TRACE_MASK_BACKGROUND, TRACE_LEVEL, "[WEB] Restart - End [%ld ms]", static_cast<long>(tickMs()));
}

namespace {
std::atomic<void (*)()> g_pfnCyclicWork{nullptr};
constexpr const char* kBgrFile = "/app/websrv2/src/cwebserverbgr";

// One step of the background call behind a memory boundary: a refused
// allocation costs that step its round (and is reported), not the task nor
// the steps after it.
template <class STEP>
void runStep(const char* a_strWhere, uint32_t a_unLine, STEP&& a_step)
{
    catchRefusedMemory(std::forward<STEP>(a_step), [&] { hostReportRefusedMemory(a_strWhere, kBgrFile, a_unLine); });
}
}  // namespace

void CWebServerBgr::setCyclicWork(void (*a_pfnWork)())
{
    g_pfnCyclicWork.store(a_pfnWork);
}

void CWebServerBgr::cyclicStep()
{
    SOCK_SocketCheckRebind();
    CciInterpreter* pDoInstance = CWebsrvDeclare::getInstance()->getDoInstance();
    if (const HRLN_SOCKIF_IF* pSockIF = CWebServerHRServices::getSocketService()) {
        // The loop sleeps until a socket, a timer or the runtime's hand-over
        // wakes it; only a drive object with work shortens the step.
        const bool bDriveWork = pDoInstance != nullptr && pDoInstance->needsCycles();
        const int32_t nWaitMs = bDriveWork ? static_cast<int32_t>(CciInterpreter::CYCLE_MS) : SOCKET_LOOP_TIMEOUT_MS;
        runStep("socket loop", __LINE__, [&] { pSockIF->DoLoop(0, nWaitMs); });
    }
    if (pDoInstance != nullptr) {
        runStep("drive object", __LINE__, [&] { pDoInstance->cyclicUpdate(); });
    }
    if (void (*pfnWork)() = g_pfnCyclicWork.load()) {
        runStep("cyclic work", __LINE__, pfnWork);
    }
    if (CWebServerCertHandler::isRegenerationTriggered()) {
        runStep("address check", __LINE__, [&] { checkIpChange(); });
    }
    if (UserListCache* pUserLists = CWebsrvDeclare::getInstance()->getUserListCache()) {
        runStep("user lists", __LINE__, [&] { pUserLists->refreshGated(); });
    }
}

void CWebServerBgr::checkIpChange()
{
    uint32_t unIbn = m_unLastIbnAddress;
    m_commAccess.getIfIpAddress(0, unIbn);
    if (unIbn == 0) {
        hostTrace(TRACE_MASK_BACKGROUND, TRACE_LEVEL, "CWebSrvBackground - ibn ip invalid");
        CWebServerCertHandler::sslCertGenFinished(CWebServerCertHandler::STATE_NO_ADDRESS);
        return;
    }
    uint32_t unFb = 0;
    if (m_commAccess.isPnDevice()) {
        unFb = m_unLastFbAddress;
        m_commAccess.getIfIpAddress(1, unFb);
    }
    if (unIbn == m_unLastIbnAddress && unFb == m_unLastFbAddress) {
        hostTrace(TRACE_MASK_BACKGROUND, TRACE_LEVEL,
                  "CWebSrvBackground - IP did not change, no new certificate will be generated");
        CWebServerCertHandler::sslCertGenFinished(CWebServerCertHandler::STATE_IP_UNCHANGED);
        return;
    }
    m_unLastIbnAddress = unIbn;
    m_unLastFbAddress = unFb;
    hostTrace(TRACE_MASK_BACKGROUND, TRACE_LEVEL, "CWebSrvBackground - IP change, generating new certificate");
    if (CWebSrvLongBackground* pLong = CWebsrvDeclare::getInstance()->getLongBackground()) {
        pLong->requestRegeneration();
    }
}

uint32_t CWebServerBgr::httpInitCallback(void*, uint32_t)
{
    if (const HRLN_SOCKIF_IF* pSockIF = CWebServerHRServices::getSocketService()) {
        pSockIF->InterruptLoop(-1, HRLN_SOCKS_INTERRUPT_SHUTDOWN);
    }
    return HTTP_INIT_CALLBACK_ANSWER;
}
