#include "app/websrv2/src/CWebSrvFacade.h"

#include <iterator>
#include <string>

#include "app/runtime/src/CFsApi.h"
#include "app/runtime/src/HostDeviceStateIf.h"
#include "app/runtime/src/HostInterfaceSet.h"
#include "app/runtime/src/ModuleAllocator.h"
#include "app/websrv2/src/CWebsrvDeclare.h"
#include "app/websrv2/src/CWebSrvPkg.h"
#include "app/websrv2/src/DriveSideIf.h"
#include "app/websrv2/src/WebAppSettings.h"
#include "backend/modules/src/CWebServerCertHandler.h"
#include "backend/modules/src/RestRouteGuard.h"
#include "backend/utils/src/contents/CAcxContentHandlerRtp.h"

namespace {

constexpr const char* kFacadeFile = "/app/websrv2/src/cwebsrvfacade";
constexpr uint32_t kLevel = 4;
constexpr uint32_t kResetModeFactory = 1;

constexpr uint32_t kCopyKinds[] = {SETTINGS_SUPPORT, SETTINGS_USER_LISTS, SETTINGS_DRIVE_STATUS, SETTINGS_DASHBOARD,
                                   SETTINGS_WEB_APP, SETTINGS_KPV};
static_assert(std::size(kCopyKinds) == CWebSrvFacade::COPIED_SETTINGS + 1);

// The file's place in the data path: the data path, a slash and the file name.
std::string permanentPath(const char* a_strDataPath, const char* a_strSettings)
{
    const std::string settings = a_strSettings;
    return a_strDataPath + settings.substr(settings.find_last_of('/'));
}

// The drive's role records go to the privilege handler of the running facade.
bool insertRoleOfFacade(const uint8_t* a_pbyBuffer, uint32_t a_unLength)
{
    CWebSrvFacade* pFacade = CWebsrvDeclare::getInstance()->getFacade();
    return pFacade != nullptr && pFacade->insertRole(a_pbyBuffer, a_unLength);
}

}  // namespace

CWebSrvFacade::CWebSrvFacade(CWebSrvPkg* a_pPackage)
    : m_pPackage(a_pPackage),
      m_pTimer(makePooledShared<CWebServerTimer>(kFacadeFile, __LINE__)),
      m_pExtension(makePooledShared<CWebServerHRExtension>(kFacadeFile, __LINE__)),
      m_pServices(makePooledShared<CWebServerHRServices>(kFacadeFile, __LINE__)),
      m_pPrivilegeHandler(makePooledShared<CWebserverPrivilegeHandler>(kFacadeFile, __LINE__))
{
    setContentFacade(&m_contents);
    CAcxContentHandlerRtp::setRoleInserter(insertRoleOfFacade);
}

uint8_t CWebSrvFacade::Contents::getAutoSave()
{
    const WebAppSettings* pSettings = CWebsrvDeclare::getInstance()->getWebAppSettings();
    return pSettings != nullptr ? pSettings->autoSave() : 0;
}

void CWebSrvFacade::Contents::getPrivilegesByUserHandle(uint32_t a_unUserHandle, webstl::set<uint32_t>& a_privileges)
{
    CWebserverPrivilegeHandler::PrivilegeSet privileges;
    if (m_facade.m_pPrivilegeHandler) {
        m_facade.m_pPrivilegeHandler->getPrivilegesByUserHandle(a_unUserHandle, privileges);
    }
    a_privileges.insert(privileges.begin(), privileges.end());
}

void CWebSrvFacade::Contents::getPrivilegesOfRole(std::string_view a_role, webstl::set<uint32_t>& a_privileges)
{
    CWebserverPrivilegeHandler::PrivilegeSet privileges;
    if (m_facade.m_pPrivilegeHandler) {
        const webstl::string role(a_role);
        m_facade.m_pPrivilegeHandler->getPrivilegesOfRole(role.c_str(), privileges);
    }
    a_privileges.insert(privileges.begin(), privileges.end());
}

CWebSrvFacade::~CWebSrvFacade()
{
    if (contentFacade() == &m_contents) {
        setContentFacade(nullptr);
        CAcxContentHandlerRtp::setRoleInserter(nullptr);
    }
}

bool CWebSrvFacade::initFacade()
{
    return m_pTimer && m_pExtension && m_pServices && m_pPrivilegeHandler;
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
    CWebServerHRExtension::setRouteGuard(
        [](ECB* a_pECB) { return static_cast<uint32_t>(RestRouteGuard(UrlPrivilegeTable, a_pECB)); });
    return m_pExtension ? m_pExtension->subscribeToHooks() : HRLN_RESULT(ST_NO_MEMORY, CWebServerHRServices::MODULE_HOST);
}

HRESULT32 CWebSrvFacade::unSubscribeToHooks()
{
    if (!m_pExtension || CWebServerHRServices::getHookService() == nullptr) {
        return HRLN_RESULT(ST_IGNORED, CWebServerHRServices::MODULE_HOST);
    }
    return m_pExtension->unSubscribeToHooks();
}

void CWebSrvFacade::setSessionPrivileges(HRLN_USER_HANDLE a_hUser)
{
    if (m_pPrivilegeHandler) {
        m_pPrivilegeHandler->setSessionPrivileges(a_hUser);
    }
}

bool CWebSrvFacade::insertRole(const uint8_t* a_pbyBuffer, uint32_t a_unLength)
{
    if (!m_pPrivilegeHandler || !m_pPrivilegeHandler->insert(a_pbyBuffer, a_unLength)) {
        return false;
    }
    m_pPrivilegeHandler->setSessionPrivileges(0);
    return true;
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

DrivePackageIf* CWebSrvFacade::package() const
{
    return m_pPackage;
}

HostJobRecord* CWebSrvFacade::addMdpJob(const HostJobRecord* a_pJob)
{
    ExtOpiJobIf* pJobs = hostLocatorIf(&ExtOpiWebIf::getJobIf);
    return pJobs != nullptr ? pJobs->addJob(a_pJob) : nullptr;
}

uint32_t CWebSrvFacade::setLanguage(uint32_t a_unLanguage)
{
    hostTrace(TRACE_MASK_PKG, 3, "CWebSrvFacade::setLanguage() language:%ld", static_cast<long>(a_unLanguage));
    m_unLanguage = a_unLanguage;
    return 0;
}

const char* CWebSrvFacade::getSettingsFilePathForCopy(uint32_t a_unKind)
{
    return a_unKind < std::size(kCopyKinds) ? settingsFilePath(kCopyKinds[a_unKind]) : "";
}

CWebSrvFacade::JsonFileCache& CWebSrvFacade::getJsonFileCache()
{
    static JsonFileCache s_cache;
    return s_cache;
}

void CWebSrvFacade::deleteSettingsFiles()
{
    for (uint32_t k = 0; k < COPIED_SETTINGS; ++k) {
        const char* strPath = getSettingsFilePathForCopy(k);
        hostTrace(TRACE_MASK_APP, kLevel, "Deleting: %s", strPath);
        CFsApi::fsUnlink(strPath);
        // A replacement cut short would bring the file back at the next read.
        for (const char* strSuffix : {CFsApi::NEW_SUFFIX, CFsApi::OLD_SUFFIX}) {
            const std::string leftover = std::string(strPath) + strSuffix;
            if (CFsApi::fs_Exists(leftover.c_str()) == 0) {
                CFsApi::fsUnlink(leftover.c_str());
            }
        }
        hostTrace(TRACE_MASK_APP, kLevel, "%s deleted", strPath);
    }
    getJsonFileCache().clear();
}

void CWebSrvFacade::factoryReset()
{
    HostDeviceStateIf state;
    if (!state.isAvailable() || state.getResetMode() != kResetModeFactory) {
        return;
    }
    hostTrace(TRACE_MASK_APP, kLevel, "CWebsrvDeclare::eventResetDo - FACTORY RESET!!!");
    deleteSettingsFiles();
    CWebsrvDeclare::getInstance()->resetWebAppSettings();
}

void CWebSrvFacade::copySettingsToPermanent(const char* a_strDataPath)
try {
    for (uint32_t k = 0; k < COPIED_SETTINGS; ++k) {
        const char* strPath = getSettingsFilePathForCopy(k);
        std::string inUse;
        CFsApi::resolvePath(strPath, inUse, "r");
        const WEBFSRESULT result = CFsApi::fsCopy(inUse.c_str(), permanentPath(a_strDataPath, strPath).c_str());
        if (result != WEBFSRESULT::WEBFS_OK) {
            hostTrace(TRACE_MASK_APP, kLevel, "result of copying %s = %d", strPath, static_cast<int>(result));
        }
    }
}
WEBSRV_CATCH_MEMORY(kFacadeFile, __LINE__, )

void CWebSrvFacade::copySettingsFromPermanent(const char* a_strDataPath)
try {
    deleteSettingsFiles();
    for (uint32_t k = 0; k < COPIED_SETTINGS; ++k) {
        const char* strPath = getSettingsFilePathForCopy(k);
        std::string target;
        int32_t nResult = WEBFS_COPY_NO_TARGET;
        if (CFsApi::resolvePath(strPath, target, "w")) {
            // A copy cut short must not be taken for the settings.
            nResult = CFsApi::copyFileReplacing(permanentPath(a_strDataPath, strPath).c_str(), target.c_str());
        }
        if (nResult != WEBFS_COPY_OK) {
            hostTrace(TRACE_MASK_APP, kLevel, "result of copying %s = %d", strPath, static_cast<int>(nResult));
        }
    }
}
WEBSRV_CATCH_MEMORY(kFacadeFile, __LINE__, )

uint32_t CWebSrvFacade::getSettingsSize()
{
    uint64_t ullSize = 0;
    for (uint32_t k = 0; k < COPIED_SETTINGS; ++k) {
        HostFsStat stat{};
        if (CFsApi::fsStat(getSettingsFilePathForCopy(k), &stat) == WEBFSRESULT::WEBFS_OK) {
            ullSize += stat.ullSize;
        }
    }
    return ullSize > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ullSize);
}
