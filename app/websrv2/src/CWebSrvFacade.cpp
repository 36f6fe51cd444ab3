#include "app/websrv2/src/CWebSrvFacade.h"

#include "app/websrv2/src/CWebServerCertHandler.h"
#include "app/websrv2/src/ModuleAllocator.h"

namespace {

constexpr const char* kFacadeFile = "/app/websrv2/src/cwebsrvfacade";


}  // namespace

CWebSrvFacade::CWebSrvFacade(CWebSrvPkg* a_pPackage)
    : m_pPackage(a_pPackage),
      m_pTimer(makePooledShared<CWebServerTimer>(kFacadeFile, __LINE__)),
      m_pExtension(makePooledShared<CWebServerHRExtension>(kFacadeFile, __LINE__)),
      m_pServices(makePooledShared<CWebServerHRServices>(kFacadeFile, __LINE__))
{
}

CWebSrvFacade::~CWebSrvFacade() = default;

bool CWebSrvFacade::initFacade()
{
    return m_pTimer && m_pExtension && m_pServices;
}

HRESULT32 CWebSrvFacade::initServices()
{
    return m_pServices ? m_pServices->initServices() : HRLN_RESULT(ST_NO_MEMORY, CWebServerHRServices::MODULE_HOST);
}

void CWebSrvFacade::cleanUpServices()
{
    if (m_pServices) {
        m_pServices->cleanUpServices();
    }
}

HRESULT32 CWebSrvFacade::subscribeToHooks()
{
    return m_pExtension ? m_pExtension->subscribeToHooks() : HRLN_RESULT(ST_NO_MEMORY, CWebServerHRServices::MODULE_HOST);
}

HRESULT32 CWebSrvFacade::unSubscribeToHooks()
{
    if (!m_pExtension || CWebServerHRServices::getHookService() == nullptr) {
        return HRLN_RESULT(ST_IGNORED, CWebServerHRServices::MODULE_HOST);
    }
    return m_pExtension->unSubscribeToHooks();
}

void CWebSrvFacade::timerStart(uint32_t a_unPoint)
{
    if (m_pTimer) {
        m_pTimer->start(a_unPoint);
    }
}

void CWebSrvFacade::timerStop(uint32_t a_unPoint)
{
    if (m_pTimer) {
        m_pTimer->stop(a_unPoint);
    }
}

void CWebSrvFacade::requestCertRegeneration()
{
    CWebServerCertHandler::setRegenerationTrigger();
}

uint32_t CWebSrvFacade::getCertRegenerationCount() const
{
    return CWebServerCertHandler::getRegenerationCount();
}
