/*
 * Owns the module's long-lived objects and answers the runtime's application events. One static
 * object registers itself while it is constructed; the system-ready event then collects the
 * runtime's interfaces. The event for a new drive object prepares the user database, the shared
 * objects and ports, the background objects, the package and the facade, in that order, since
 * later steps use what earlier ones made. A reset takes back the registrations and drops the
 * facade and the matching package, while store and load events move the user database and the
 * settings files. At unload the pooled objects must go before the pools.
 */
#include "app/websrv2/src/CWebsrvDeclare.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <string>

#include "app/runtime/src/CFsApi.h"
#include "app/runtime/src/HostDeviceIdentityIf.h"
#include "app/runtime/src/HostDeviceStateIf.h"
#include "app/runtime/src/HostOsServicesIf.h"
#include "app/runtime/src/ModuleExitList.h"
#include "app/runtime/src/WebHeap.h"
#include "app/runtime/src/WebsrvBuildInfo.h"
#include "app/runtime/src/WebsrvHelp.h"
#include "app/websrv2/src/CWebServerBgr.h"
#include "app/websrv2/src/CWebServerParamManager.h"
#include "app/websrv2/src/CWebSrvFacade.h"
#include "app/websrv2/src/CWebSrvLongBackground.h"
#include "app/websrv2/src/CWebSrvPkg.h"
#include "app/websrv2/src/RamToRomState.h"
#include "app/websrv2/src/UserListCache.h"
#include "app/websrv2/src/WebAppSettings.h"
#include "backend/cci/src/CciInterpreter.h"
#include "backend/cci/src/WebCciSequencer.h"
#include "backend/utils/src/contents/ConnectionList.h"
#include "harlune/Config/tqm/CryptLib/HrlnpCryptLib.h"
#include "harlune/Config/tqm/HrlnpConfig.h"

namespace {

constexpr const char* kDeclareFile = "/app/websrv2/src/websrvdeclare";
constexpr const char* kInstanceFile = "/_build-cortexr7-websrv2/gen/drve_instance_cpp";
constexpr uint32_t kLevel = 4;

// The removable-medium callback is registered once per module lifetime.
bool g_bMediumCallbackRegistered = false;

// The pool set's lock over the runtime's semaphores. Without a runtime (the
// module is being unloaded) there is nobody to lock against.
WebHeapSemaphore heapSemaphore()
{
    // The functions capture nothing and look the runtime up again on each call, so they stay
    // usable when it disappears. Creating and initialising then answer -1, while taking and giving
    // do nothing.
    WebHeapSemaphore sem{};
    sem.createSemaphore = [](void*, uintptr_t* a_ph) {
        HostOsServicesIf os;
        return os.isAvailable() ? os.createSemaphore(0, 0, a_ph, 0) : -1;
    };
    sem.initSemaphore = [](void*, uintptr_t a_h, uint32_t a_unCount) {
        HostOsServicesIf os;
        return os.isAvailable() ? os.initSemaphore(a_h, a_unCount) : -1;
    };
    sem.takeSemaphore = [](void*, uintptr_t a_h) {
        HostOsServicesIf os;
        if (os.isAvailable()) {
            os.takeSemaphore(a_h, 1);
        }
    };
    sem.giveSemaphore = [](void*, uintptr_t a_h) {
        HostOsServicesIf os;
        if (os.isAvailable()) {
            os.giveSemaphore(a_h);
        }
    };
    return sem;
}

// Lines of the error records of refused memory and of the assertions.
constexpr uint32_t kLinePackageEntry = 174;
constexpr uint32_t kLinePackageKind = 182;
constexpr uint32_t kLineNewDoInstance = 187;
constexpr uint32_t kLineConfigKind = 224;
constexpr uint32_t kLineBackground = 272;
constexpr uint32_t kLineLongBackground = 281;
constexpr uint32_t kLineResetKind = 303;
constexpr uint32_t kLinePackage = 459;
constexpr uint32_t kLineAnnounce = 482;
constexpr uint32_t kLineUserDbWorking = 198;
constexpr uint32_t kLineRamToRomState = 244;
constexpr uint32_t kLineUserListCache = 246;
constexpr uint32_t kLineWebAppSettings = 247;
constexpr uint32_t kLineConnectionList = 248;
constexpr uint32_t kLineSaveAllParam = 392;
constexpr uint32_t kLineUserDbPermanent = 405;

// A copy that leaves the target either complete or as it was (CFsApi's
// replacing steps): the runtime's drives do not rename onto an existing name.
// The user database holds password hashes: its copies are its owner's alone.
bool copyUserDatabase(const std::string& a_from, const std::string& a_to)
{
    const int32_t nCopy = CFsApi::copyFileReplacing(a_from.c_str(), a_to.c_str(), HOST_FS_MODE_PRIVATE);
    if (nCopy != WEBFS_COPY_OK) {
        hostTrace(TRACE_MASK_APP, 1, "copy of %s to %s failed (%d)", a_from.c_str(), a_to.c_str(), nCopy);
        return false;
    }
    return true;
}

}  // namespace

// The one application object; its constructor hands it to the runtime.
static CWebsrvDeclare g_websrvDeclare;

// The pointer is never null, but what hangs on it can be: the background objects before the first
// drive object, the facade also after a reset. Callers have to test those.
CWebsrvDeclare* CWebsrvDeclare::getInstance()
{
    return &g_websrvDeclare;
}

namespace {

// A text parameter of drive object 1 (the drive's name or serial number).
bool readParamText(uint16_t a_unParam, char* a_strBuffer, uint32_t a_unSize)
{
    try {
        webstl::string text;
        // Size 0 has to be turned away before the subtraction below, where the unsigned value
        // would wrap round to a huge length.
        if (a_unSize == 0 || CWebServerParamManager::getInstance().getValueSysDOString(1, a_unParam, text) != WEB_ACC_OK) {
            return false;
        }
        // Keeps one byte for the terminator, which copy() does not write: a buffer of 8 takes at
        // most 7 characters, and longer text is cut.
        const size_t unCopy = std::min<size_t>(text.size(), a_unSize - 1);
        text.copy(a_strBuffer, unCopy);
        a_strBuffer[unCopy] = '\0';
        return true;
    } catch (const std::bad_alloc&) {
        return false;  // the pools are exhausted: the library keeps the configured text
    }
}

// The library's configuration asks the application object for the host's ports.
const HRLNP_HOST_CONFIG_IF g_hostConfig = {
    [] { return CWebsrvDeclare::getInstance()->getHttpPort(); },
    [] { return CWebsrvDeclare::getInstance()->getHttpsPort(); },
    readParamText,
};

// The entropy source's seed words: p9945 of drive object 1; a failed read leaves the word 0.
uint32_t readSeedWord(uint16_t a_unIndex)
{
    uint32_t unWord = 0;
    CWebServerParamManager::getInstance().readValue(1, 9945, a_unIndex, unWord);
    return unWord;
}

}  // namespace

CWebsrvDeclare::CWebsrvDeclare()
{
    // Registration with the runtime comes last, so that the port functions, the seed source and
    // the drive side are in place before the runtime knows the object.
    HRLNP_SetHostConfig(&g_hostConfig);
    HRLNP_OSSL_SetSeedSource(readSeedWord);
    setDriveSide(this);
    registerOaApplication(this);
}

CWebsrvDeclare::~CWebsrvDeclare()
{
    hostTrace(TRACE_MASK_APP, kLevel, "CWebsrvDeclare::~CWebsrvDeclare()");
    // Through the module-wide set: it is gone when the runtime is.
    HostInterfaceSet* pIfs = hostInterfaces();
    // The runtime holds the address of a member of this object, so the command has to be taken
    // back before the member's lifetime ends. The flag limits this to a command that was really
    // added.
    if (m_bCommandRegistered && pIfs != nullptr && pIfs->pTrace != nullptr) {
        const HostWord block[] = {HostOpWord(HOST_OP_REMOVE_COMMAND), reinterpret_cast<HostWord>(&m_consoleCmd)};
        HostSend(pIfs->pTrace, block, nullptr);
    }
    // The exit list may have released everything already. A second pass finds empty pointers and
    // an empty list and changes nothing.
    releaseObjects();
    // The drive side, like the interface set and the locator below, is cleared only while it is
    // still the one this object set; a pointer set by somebody else stays.
    if (driveSide() == this) {
        setDriveSide(nullptr);
    }
    HRLNP_OSSL_SetSeedSource(nullptr);
    HRLNP_SetHostConfig(nullptr);
    if (hostInterfaces() == m_pHostIfs) {
        setHostInterfaces(nullptr);
    }
    if (hostLocator() == m_pExtOpiWebIf) {
        setHostLocator(nullptr);
    }
    m_pHostIfs = nullptr;
    m_pExtOpiWebIf = nullptr;
}

void CWebsrvDeclare::releaseObjects()
{
    // A server still on stops while the facade and its services are there.
    if (m_pWebServerBgr) {
        m_pWebServerBgr->stopServer();
    }
    m_pRamToRomState.reset();
    m_pDoInstance.reset();
    m_pConnectionList.reset();
    m_pWebAppSettings.reset();
    m_pUserListCache.reset();
    m_pFacade.reset();
    m_pLongBackground.reset();
    m_pWebServerBgr.reset();
    // Swapping with an empty temporary also gives back the storage of the list, which clear()
    // would keep, so nothing of it is left when the pools go.
    webstl::vector<std::shared_ptr<PackageEntry>>().swap(m_packages);
}

void CWebsrvDeclare::releaseObjectsAtUnload(void* a_pSelf)
{
    // The exit list knows only a plain function and an untyped pointer. The cast is right because
    // add() is given this very class's pointer.
    static_cast<CWebsrvDeclare*>(a_pSelf)->releaseObjects();
}

uint32_t CWebsrvDeclare::eventSystemReady(HostRequestIf* a_pApplication)
{
    m_hostIfs.pApplication = a_pApplication;
    // Failures are only noted during the queries, because the interface through which they are
    // reported is itself among those being asked for.
    uint32_t aunFailedLine[std::size(kHostInterfaceQueries)] = {};
    for (size_t i = 0; i < std::size(kHostInterfaceQueries); ++i) {
        const HostInterfaceQuery& q = kHostInterfaceQueries[i];
        // The member pointer in the table selects the slot of the set that is filled. A failed
        // query does not end the loop, so the remaining interfaces are still obtained.
        if (hostQueryInterface(a_pApplication, q.unCode, &(m_hostIfs.*q.pMember)) != 0) {
            // The fourth query, index 3, is noted as 123. As the numbers start at 120, 0 is free
            // to mean success.
            aunFailedLine[i] = 120 + static_cast<uint32_t>(i);
        }
    }
    m_pHostIfs = &m_hostIfs;
    setHostInterfaces(m_pHostIfs);
    // Reported once the trace interface is known (if it is).
    for (uint32_t unLine : aunFailedLine) {
        if (unLine != 0) {
            hostAssert(kInstanceFile, unLine);
        }
    }

    const HostWord component[] = {HostOpWord(HOST_OP_REGISTER_COMPONENT), reinterpret_cast<HostWord>(WEBSRV_COMPONENT_TAG),
                                  0, 0, 0};
    HostSend(a_pApplication, component, nullptr);

    // The locator is asked for once; a repeated event keeps the one already held.
    if (m_pExtOpiWebIf == nullptr) {
        if (hostQueryLocator(a_pApplication, &m_pExtOpiWebIf) != 0) {
            hostAssert(kDeclareFile, 162);
        }
        setHostLocator(m_pExtOpiWebIf);
    }
    hostTrace(TRACE_MASK_APP, kLevel, "CWebsrvDeclare::eventSystemReady()");

    const uint32_t unOffered = ModuleExitList::instance().offeredCount();
    // The comparison uses the number of destructors offered, which can exceed what the list has
    // room for. An overflow is reported here and the start goes on.
    if (unOffered > ModuleExitList::MAX_ENTRIES) {
        hostConsolePrintf("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
        hostConsolePrintf("Number of destructors of global variables is %d, maximum is set to %d",
                          static_cast<int>(unOffered), static_cast<int>(ModuleExitList::MAX_ENTRIES));
        hostConsolePrintf("Please increase the maximum value to ensure call of all destructors!\r\n\r\n");
        hostAssertId(WEBSRV_FILE_DECLARE, 176);
    }
    return 0;
}

uint32_t CWebsrvDeclare::eventNewDoInstance(CDoHandle* a_pDoHandle)
try {
    hostTrace(TRACE_MASK_APP, kLevel, "calling eventNewDoInstance...");
    hostConsolePrintf("Version: %s", getLibVersionText());
    // Only the first drive object gives the pools their lock and enters the release at unload. The
    // flag stays set for the rest of the event, because initOAModules also uses it to add the
    // console command once.
    if (m_bFirstStart != 0) {
        hostTrace(TRACE_MASK_APP, kLevel, "*** Initializing memory pool ***");
        WebHeap::getInstance().initSemaphore(heapSemaphore());
        // Objects that live in the pools go before the pools do at unload.
        ModuleExitList::instance().add(this, &releaseObjectsAtUnload);
    }
    copyUserDatabaseToWorkingDrive();
    // Loads the parameter descriptions and the ports. It has to run before initOAModules, which
    // reads p8394 and registers the background methods.
    initBaseSystemContext();
    initOAModules(a_pDoHandle);
    // The pointer is still empty here when the background object was refused memory in
    // initOAModules.
    if (m_pWebServerBgr) {
        m_pWebServerBgr->enable(1);
    }
    if (m_pDoInstance) {
        m_pDoInstance->triggerRam2Rom();
    }
    // Not reached when memory was refused with an exception above: the flag then stays set, and
    // the next drive object goes through the first-start steps again.
    m_bFirstStart = 0;
    return 0;
}
WEBSRV_CATCH_MEMORY(kDeclareFile, kLineNewDoInstance, 0)

void CWebsrvDeclare::recoverInterruptedSaves()
{
    // The folders the module keeps its data in (users, certificates, settings):
    // every file there is replaced through CFsApi's steps.
    for (const char* strFolder : {"C:/USER/QUORVANT", "C:/KORVANE/QUORVANT/WEBAPP/WEBCONF", "A:/USER/QUORVANT"}) {
        CFsApi::recoverFolder(strFolder);
    }
}

void CWebsrvDeclare::copyUserDatabaseToWorkingDrive()
try {
    // What a save cut short left behind goes first, within this step's own
    // memory report: the start goes on without it.
    recoverInterruptedSaves();
    // A copy cut short between its replacing steps left the last complete one
    // under another name: it gets its name back first.
    CFsApi::recoverFile(USERDB_WORKING);
    // fs_Exists answers 0 for a file that is there. An existing working copy is kept, so a further
    // drive object does not overwrite users changed since the start.
    if (CFsApi::fs_Exists(USERDB_WORKING) == 0) {
        return;
    }
    const char* strSource = USERDB_FACTORY;
    // Has to come before the test: a permanent copy still under its interim name would look
    // missing, and the factory users would be taken in its place.
    CFsApi::recoverFile(USERDB_PERMANENT);
    if (CFsApi::fs_Exists(USERDB_PERMANENT) == 0) {
        hostTrace(TRACE_MASK_APP, kLevel, "*** USERDATABASE.XML already exists, copy it to RAM ***");
        strSource = USERDB_PERMANENT;
    } else {
        hostTrace(TRACE_MASK_APP, kLevel, "*** Copy default USERDATABASE.XML into the USER directory on RAM ***");
    }
    CFsApi::fsMkdir(USERDB_WORKING_DIR, 256);
    std::string translated;
    CFsApi::resolvePath(strSource, translated, "r");
    hostTrace(TRACE_MASK_APP, kLevel, "translatedPath=%s", translated.c_str());
    // An empty result means that the path could not be translated. In both failures the start goes
    // on without a working copy.
    if (translated.empty() || !copyUserDatabase(translated, USERDB_WORKING)) {
        hostTrace(TRACE_MASK_APP, 0, "no working copy of USERDATABASE.XML");
        return;
    }
    hostTrace(TRACE_MASK_APP, kLevel, "USERDATABASE.XML copied to %s", USERDB_WORKING);
}
WEBSRV_CATCH_MEMORY(kDeclareFile, kLineUserDbWorking, )

void CWebsrvDeclare::initBaseSystemContext()
{
    // Each of these objects is made only when it is missing, so a further drive object keeps the
    // existing ones with their state, and an allocation refused earlier is tried again.
    if (!m_pDoInstance) {
        m_pDoInstance = cciMakeShared<CciInterpreter>(kDeclareFile, __LINE__);
    }
    if (!m_pRamToRomState) {
        m_pRamToRomState = makeSharedOrNull<RamToRomState>();
        if (!m_pRamToRomState) {
            hostReportRefusedMemory("RamToRomState", kDeclareFile, kLineRamToRomState);
            // The user list cache below is built with a pointer to this object, so the setup goes
            // no further without it.
            return;
        }
    }
    if (!m_pUserListCache) {
        m_pUserListCache = makeSharedOrNull<UserListCache>(m_pExtOpiWebIf ? m_pExtOpiWebIf->getTickIf() : nullptr,
                                                           &CWebServerParamManager::getInstance(),
                                                           m_pRamToRomState.get());
        if (!m_pUserListCache) {
            hostReportRefusedMemory("UserListCache", kDeclareFile, kLineUserListCache);
        }
    }
    if (!m_pWebAppSettings) {
        m_pWebAppSettings = makeSharedOrNull<WebAppSettings>();
        if (!m_pWebAppSettings) {
            hostReportRefusedMemory("WebAppSettings", kDeclareFile, kLineWebAppSettings);
        }
    }
    if (!m_pConnectionList) {
        m_pConnectionList = makeSharedOrNull<ConnectionList>();
        if (!m_pConnectionList) {
            hostReportRefusedMemory("ConnectionList", kDeclareFile, kLineConnectionList);
        }
    }
    if (m_pExtOpiWebIf != nullptr) {
        HostDeviceIdentityIf identity;
        if (identity.isAvailable()) {
            // Without a number m_unAdoNumber keeps its former value, and the descriptions below
            // are loaded for that one.
            if (identity.hasAdoNumber() != 0) {
                m_unAdoNumber = static_cast<uint16_t>(identity.getAdoClassNum(0));
            } else {
                hostTrace(TRACE_MASK_APP, 0, "Could not get ADO number!");
            }
        }
    }
    CWebServerParamManager& params = CWebServerParamManager::getInstance();
    // Depends on the number determined above and has to come before the port reads, which go
    // through the same parameter manager.
    params.reloadDescriptions(m_unAdoNumber);
    // Starts from the port held so far, so that a failed read which leaves its output alone
    // changes nothing; the failure is still reported. The HTTPS port is handled the same way.
    uint16_t unPort = getHttpPort();
    if (params.getValue(1, 8987, 0, unPort) != WEB_ACC_OK) {
        hostAssertId(WEBSRV_FILE_DECLARE, 259);
    }
    setHttpPort(unPort);
    unPort = getHttpsPort();
    if (params.getValue(1, 8987, 1, unPort) != WEB_ACC_OK) {
        hostAssertId(WEBSRV_FILE_DECLARE, 261);
    }
    setHttpsPort(unPort);
    hostTrace(TRACE_MASK_APP, kLevel, "CWebsrvDeclare::initBaseSystemContext - HTTP port = %d, HTTPS port = %d",
              getHttpPort(), getHttpsPort());
}

bool CWebsrvDeclare::createBackgroundObjects(CDoHandle* a_pDoHandle)
{
    if (!m_pWebServerBgr) {
        const uint32_t unDo = a_pDoHandle != nullptr ? a_pDoHandle->getDoNumber() : 0;
        HostRequestIf* pBackgroundIf = m_pHostIfs != nullptr ? m_pHostIfs->pMemory : nullptr;
        m_pWebServerBgr = makePooledShared<CWebServerBgr>(kDeclareFile, kLineBackground, unDo, pBackgroundIf);
        // With false, initOAModules stops before any package is announced, so the runtime never
        // sees a package without its background objects.
        if (!m_pWebServerBgr) {
            return false;
        }
        // A restriction saved in p8394 holds from the first start on; the
        // address-change trigger is the after-write's alone.
        uint16_t unAccess = 0;
        if (CWebServerParamManager::getInstance().getValue(1, CWebSrvPkg::PARAM_ACCESS, 0, unAccess) == WEB_ACC_OK) {
            // Clearing bit 0 keeps the interface bits and drops the trigger: a saved 3 is applied
            // as 2.
            m_pWebServerBgr->updateCommAccess(static_cast<uint16_t>(unAccess & ~1u));
        }
    }
    // Tested apart from the server object: if only this allocation was refused, the next drive
    // object makes up for it and leaves the existing server object alone.
    if (!m_pLongBackground) {
        m_pLongBackground = makePooledShared<CWebSrvLongBackground>(kDeclareFile, kLineLongBackground,
                                                                    m_pHostIfs != nullptr ? m_pHostIfs->pMemory : nullptr);
    }
    return m_pLongBackground != nullptr;
}

CWebsrvDeclare::PackageEntry::PackageEntry(HostInterfaceSet* a_pHostIfs, CDoHandle* a_pDoHandle)
    : pDoHandle(a_pDoHandle), pPackage(makePooledShared<CWebSrvPkg>(kDeclareFile, kLinePackage, a_pHostIfs, a_pDoHandle))
{
}

CWebSrvPkg* CWebsrvDeclare::PackageEntry::packageFor(uint32_t a_unType)
{
    // A type other than the module's own gives null, so callers have to test the result even for
    // an announced drive object.
    return a_unType == PACKAGE_TYPE ? pPackage.get() : nullptr;
}

void CWebsrvDeclare::announcePackage(CDoHandle* a_pDoHandle)
{
    if (a_pDoHandle == nullptr || a_pDoHandle->getKind() != HOST_DO_KIND) {
        hostAssert(kDeclareFile, kLinePackageKind);
        return;
    }
    std::shared_ptr<PackageEntry> pEntry = makePooledShared<PackageEntry>(kDeclareFile, kLinePackageEntry, m_pHostIfs, a_pDoHandle);
    // The entry makes its package in its constructor, where a refusal shows only as an empty
    // pointer; both allocations have to be tested.
    if (!pEntry || !pEntry->pPackage) {
        return;
    }
    // Stored before the announcement, so that the package is owned by the list when the runtime
    // gets its bare address. A refused announcement is reported, but the entry stays.
    m_packages.push_back(pEntry);
    // The package has two base classes, and the runtime receives only a word. The cast picks the
    // CAppDefaultPkg part; the address of the other base would be a different one.
    const HostWord block[] = {HostOpWord(HOST_OP_ANNOUNCE_PACKAGE),
                              reinterpret_cast<HostWord>(static_cast<CAppDefaultPkg*>(pEntry->pPackage.get())),
                              a_pDoHandle->getDoNumber(),
                              PACKAGE_TYPE,
                              std::size(CWebSrvPkg::PARAMETERS),
                              reinterpret_cast<HostWord>(CWebSrvPkg::PARAMETERS),
                              0,
                              2,
                              0, 0, 0, 0, 0, 0, 0};
    if (m_pHostIfs == nullptr || m_pHostIfs->pApplication == nullptr || HostSend(m_pHostIfs->pApplication, block, nullptr) != 0) {
        hostAssert(kDeclareFile, kLineAnnounce);
    }
}

CWebsrvDeclare::PackageEntry* CWebsrvDeclare::findEntry(uint32_t a_unDoNumber)
{
    // The first match wins. The pointer returned is not an owner and holds only until the entry is
    // erased by a reset or the list is released.
    for (const std::shared_ptr<PackageEntry>& pEntry : m_packages) {
        if (pEntry->pDoHandle != nullptr && pEntry->pDoHandle->getDoNumber() == a_unDoNumber) {
            return pEntry.get();
        }
    }
    return nullptr;
}

CWebSrvPkg* CWebsrvDeclare::getPackage(uint32_t a_unDoNumber, uint32_t a_unType)
{
    PackageEntry* pEntry = findEntry(a_unDoNumber);
    return pEntry != nullptr ? pEntry->packageFor(a_unType) : nullptr;
}

void CWebsrvDeclare::initOAModules(CDoHandle* a_pDoHandle)
{
    if (!createBackgroundObjects(a_pDoHandle)) {
        return;
    }
    hostTrace(TRACE_MASK_APP, kLevel, "*** WEBSERVER INIT AND START ***");
    announcePackage(a_pDoHandle);
    // Looked up in the list, because announcePackage returns nothing: null here means that the
    // kind was wrong or memory was refused.
    CWebSrvPkg* pPackage = a_pDoHandle != nullptr ? getPackage(a_pDoHandle->getDoNumber(), PACKAGE_TYPE) : nullptr;
    // An existing facade keeps the package it was made with. After a reset there is none, and the
    // new one gets the new package.
    if (!m_pFacade) {
        m_pFacade = makePooledShared<CWebSrvFacade>(kDeclareFile, __LINE__, pPackage);
    }
    if (pPackage != nullptr) {
        // The requests carry the addresses of the background objects, so they can be sent only
        // after createBackgroundObjects has succeeded.
        pPackage->registerMethod();
        pPackage->registerBgLongMethod();
    }
    if (m_bFirstStart != 0 && m_pHostIfs != nullptr && m_pHostIfs->pTrace != nullptr) {
        const HostWord block[] = {HostOpWord(HOST_OP_ADD_COMMAND), reinterpret_cast<HostWord>(CWebsrvConsoleCmd::NAME),
                                  reinterpret_cast<HostWord>(&m_consoleCmd)};
        // Remembered so that the destructor takes back only a command the runtime accepted.
        m_bCommandRegistered = HostSend(m_pHostIfs->pTrace, block, nullptr) == 0;
    }
    // A failure is only printed: the package stays announced, its methods stay registered, and the
    // facade object, if there is one, is kept.
    if (!m_pFacade || !m_pFacade->initFacade()) {
        hostConsolePrintf("CWebsrvDeclare::initOAModules - initFacade was not successful!");
    }
    ExtOpiFileIf* pFiles = m_pExtOpiWebIf ? m_pExtOpiWebIf->getFileIf() : nullptr;
    if (!g_bMediumCallbackRegistered && CFsApi::checkFileSystem() && pFiles != nullptr &&
        pFiles->isRemovableMediumSupported() != 0) {
        // Set before the attempt, so a refused registration is reported once and not repeated for
        // the next drive object.
        g_bMediumCallbackRegistered = true;
        hostTrace(TRACE_MASK_APP, kLevel, "registering mmc Callback");
        if (pFiles->registerRemovableMediumCallback(&webMgrOptionalRemovableMediumCallBack) == 0) {
            hostTrace(TRACE_MASK_APP, kLevel, "error: mmc callback - success: false");
        }
    }
}

void CWebsrvDeclare::webMgrOptionalRemovableMediumCallBack(int32_t a_nState)
{
    // A change of the medium is only traced; no state of the module depends on it.
    hostTrace(TRACE_MASK_APP, 3, "CWebsrvDeclare::webMgrOptionalRemovableMediumCallBack(): - state: %d", a_nState);
}

void CWebsrvDeclare::resetWebAppSettings()
{
    if (m_pWebAppSettings) {
        m_pWebAppSettings->read();
    }
}

uint32_t CWebsrvDeclare::getSmgState()
{
    HostDeviceStateIf state;
    // 0 is also the answer when the device state cannot be asked, so callers cannot tell the two
    // apart.
    const uint32_t unState = state.isAvailable() ? state.getSmgState() : 0;
    hostTrace(TRACE_MASK_APP, 3, "CWebsrvDeclare::getSmgState() - %d", static_cast<int>(unState));
    return unState;
}

DriveParamsIf& CWebsrvDeclare::params()
{
    return CWebServerParamManager::getInstance();
}

DriveFacadeIf* CWebsrvDeclare::facade()
{
    // Null before the first drive object and between a reset and the next one.
    return m_pFacade.get();
}

DriveSideIf::JsonFileCache& CWebsrvDeclare::jsonFileCache()
{
    return CWebSrvFacade::getJsonFileCache();
}

void CWebsrvDeclare::setCyclicWork(void (*a_pfnWork)())
{
    // The function is kept by the class, not by an object, so it can be set before the background
    // object exists.
    CWebServerBgr::setCyclicWork(a_pfnWork);
}

bool CWebsrvDeclare::isRamToRomPossible()
{
    // Without the state object the answer is no, which keeps callers from starting a store.
    return m_pRamToRomState != nullptr && m_pRamToRomState->isRamToRomPossible();
}

void CWebsrvDeclare::setRamToRomPossible(bool a_bPossible)
{
    if (m_pRamToRomState != nullptr) {
        m_pRamToRomState->setRamToRomPossible(a_bPossible);
    }
}

uint32_t CWebsrvDeclare::getUserLists(webstl::vector<uint16_t>& a_list,
                                      webstl::vector<webstl::vector<uint16_t>>& a_entries)
{
    // Without a cache the answer is 0 and both lists stay as the caller passed them. Otherwise the
    // entries are filled only after the list itself was read successfully.
    if (m_pUserListCache == nullptr) {
        return 0;
    }
    const uint32_t unResult = m_pUserListCache->getList(a_list);
    if (unResult == WEB_ACC_OK) {
        m_pUserListCache->getEntries(a_entries);
    }
    return unResult;
}

bool CWebsrvDeclare::readWebAppSettings(WebAppSettingsPatch& a_patch)
{
    // False means that the patch was not touched, so the caller must not read values from it.
    if (m_pWebAppSettings == nullptr) {
        return false;
    }
    m_pWebAppSettings->fillPatch(a_patch);
    return true;
}

uint32_t CWebsrvDeclare::writeWebAppSettings(const WebAppSettingsPatch& a_patch)
{
    if (m_pWebAppSettings == nullptr) {
        // Three answers: 0 when the patch was applied, 1 when applyPatch turned it down, 2 when
        // there is no settings object.
        return 2;
    }
    return m_pWebAppSettings->applyPatch(a_patch) ? 0 : 1;
}

uint32_t CWebsrvDeclare::eventNewDoConfig(const EvNewDoConfigIn* a_pIn)
{
    hostTrace(TRACE_MASK_APP, kLevel, "CWebsrvDeclare::eventNewDoConfig");
    CDoHandle* pDoHandle = a_pIn != nullptr ? a_pIn->pDoHandle : nullptr;
    // A missing event structure and a missing handle both end in a null entry, so behind the next
    // test neither pointer can be null.
    PackageEntry* pEntry = pDoHandle != nullptr ? findEntry(pDoHandle->getDoNumber()) : nullptr;
    if (pEntry == nullptr) {
        // Only announced drive objects carry a configuration.
        hostTrace(TRACE_MASK_APP, 1, "CWebsrvDeclare::eventNewDoConfig - drive object %u not announced, ignored",
                  pDoHandle != nullptr ? pDoHandle->getDoNumber() : 0);
        return 0;
    }
    if (pDoHandle->getKind() != HOST_DO_KIND) {
        // Only reported: the configuration is taken over all the same.
        hostAssert(kDeclareFile, kLineConfigKind);
    }
    // The length comes from the event's array, so the array in the entry must be at least as long.
    std::copy(std::begin(a_pIn->aunConfig), std::end(a_pIn->aunConfig), pEntry->aunConfig);
    pEntry->bConfigured = true;
    return 0;
}

uint32_t CWebsrvDeclare::eventResetDo(const EvResetDoIn* a_pIn)
{
    hostTrace(TRACE_MASK_APP, kLevel, "CWebsrvDeclare::eventResetDo");
    CWebSrvFacade::factoryReset();
    // Without a facade (gone with an earlier reset) there is nothing to unregister.
    CWebSrvPkg* pPackage = m_pFacade ? m_pFacade->getPackage() : nullptr;
    // Has to happen before the entry is erased below: the requests are sent through the package,
    // which the list keeps alive.
    if (pPackage != nullptr) {
        pPackage->unregisterMethod();
        pPackage->unregisterBgLongMethod();
    } else {
        hostTrace(TRACE_MASK_APP, 1, "CWebsrvDeclare::eventResetDo - no facade, nothing to unregister");
    }
    const uint32_t unDo = a_pIn != nullptr ? a_pIn->unDoNumber : 0;
    const auto it = std::find_if(m_packages.begin(), m_packages.end(), [&](const std::shared_ptr<PackageEntry>& p) {
        return p->pDoHandle != nullptr && p->pDoHandle->getDoNumber() == unDo;
    });
    // An unknown drive object and a wrong kind both leave the list as it is; the facade goes in
    // either case.
    if (it == m_packages.end()) {
        hostTrace(TRACE_MASK_APP, 1, "CWebsrvDeclare::eventResetDo - drive object %u not announced, nothing removed", unDo);
    } else if (a_pIn->unKind != HOST_DO_KIND) {
        hostAssert(kDeclareFile, kLineResetKind);
    } else {
        m_packages.erase(it);
    }
    // The facade holds a plain pointer to the package and must not outlive it. initOAModules makes
    // a new one with the next drive object.
    m_pFacade.reset();
    return 0;
}

bool CWebsrvDeclare::saveUserDatabaseToPermanent()
try {
    // Any answer but 0 means that there is no working file. That counts as success, so a store
    // request is not reported as failed for lack of users.
    if (CFsApi::fs_Exists(USERDB_WORKING) != 0) {
        return true;  // nothing to save
    }
    hostTrace(TRACE_MASK_APP, kLevel, "*** Copy USERDATABASE.XML from RAM to ROM ***");
    CFsApi::fsMkdir(USERDB_PERMANENT_DIR, 256);
    std::string translated;
    CFsApi::resolvePath(USERDB_PERMANENT, translated, "w");
    hostTrace(TRACE_MASK_APP, kLevel, "translatedPath=%s", translated.c_str());
    // The old permanent copy stays until the new one is complete.
    return !translated.empty() && copyUserDatabase(USERDB_WORKING, translated);
}
WEBSRV_CATCH_MEMORY(kDeclareFile, kLineUserDbPermanent, false)

uint32_t CWebsrvDeclare::eventSaveAllParam(const EvParamStoreIn* a_pIn, EvParamStoreOut* a_pOut)
try {
    hostTrace(TRACE_MASK_APP, kLevel, "CWebsrvDeclare::eventSaveAllParam");
    // Success is entered first and only the failing branches overwrite it, so a store kind not
    // handled below is answered with 0.
    if (a_pOut != nullptr) {
        a_pOut->unResult = 0;
    }
    if (a_pIn == nullptr) {
        return 0;
    }
    // The two kinds share nothing: this one copies the settings files to the path the runtime
    // names, the other saves the user database to its fixed place.
    if (a_pIn->unKind == HOST_STORE_DATA) {
        if (a_pIn->strDataPath == nullptr) {
            hostTrace(TRACE_MASK_APP, kLevel, "eventIn.dataPath is NULL");
            if (a_pOut != nullptr) {
                a_pOut->unResult = 1;
            }
        } else {
            CWebSrvFacade::copySettingsToPermanent(a_pIn->strDataPath);
        }
    } else if (a_pIn->unKind == HOST_STORE_RAM2ROM) {
        hostTrace(TRACE_MASK_APP, kLevel, "RAM2ROM");
        if (m_pUserListCache) {
            m_pUserListCache->refresh();
        }
        if (m_pRamToRomState) {
            m_pRamToRomState->setRamToRomPossible(false);
        }
        if (!saveUserDatabaseToPermanent() && a_pOut != nullptr) {
            a_pOut->unResult = 1;  // the runtime must not take a failed save for done
        }
    }
    return 0;
}
// The 0 entered at the start would otherwise stand, and the runtime would take a save that ran out
// of memory for done.
WEBSRV_ON_REFUSED_MEMORY(hostReportRefusedMemory(__func__, kDeclareFile, kLineSaveAllParam);
                         if (a_pOut != nullptr) { a_pOut->unResult = 1; } return 0;)

uint32_t CWebsrvDeclare::eventPrepLoadAllParam(const EvParamStoreIn*, EvParamStoreOut* a_pOut)
{
    hostTrace(TRACE_MASK_APP, kLevel, "CWebsrvDeclare::eventPrepLoadAllParam");
    if (a_pOut != nullptr) {
        // There is nothing to prepare for a load; the output is filled so that the runtime finds a
        // definite answer.
        a_pOut->unResult = 0;
    }
    return 0;
}

uint32_t CWebsrvDeclare::eventLoadAllParam(const EvParamStoreIn* a_pIn, EvParamStoreOut* a_pOut)
{
    hostTrace(TRACE_MASK_APP, kLevel, "CWebsrvDeclare::eventLoadAllParam");
    if (a_pOut != nullptr) {
        a_pOut->unResult = 0;
    }
    // Only the settings files are loaded here. The user database comes back at the start, in
    // copyUserDatabaseToWorkingDrive.
    if (a_pIn == nullptr || a_pIn->unKind != HOST_STORE_DATA) {
        return 0;
    }
    if (a_pIn->strDataPath == nullptr) {
        hostTrace(TRACE_MASK_APP, kLevel, "eventIn.dataPath is NULL");
        if (a_pOut != nullptr) {
            a_pOut->unResult = 1;
        }
        return 0;
    }
    // The files have to be in place before resetWebAppSettings reads, or the values of the old
    // file would be taken up again.
    CWebSrvFacade::copySettingsFromPermanent(a_pIn->strDataPath);
    // What the applications hold must not write the loaded file over later.
    resetWebAppSettings();
    return 0;
}

uint32_t CWebsrvDeclare::eventPrepSaveAllParam(const EvParamStoreIn*, EvParamStoreOut* a_pOut)
{
    hostTrace(TRACE_MASK_APP, kLevel, "CWebsrvDeclare::eventPrepSaveAllParam");
    // Gives the size of the settings files that exist at this moment. The user database is not
    // part of it, as it is saved under the other store kind.
    if (a_pOut != nullptr) {
        *a_pOut = EvParamStoreOut{CWebSrvFacade::getSettingsSize(), 0};
    }
    return 0;
}
