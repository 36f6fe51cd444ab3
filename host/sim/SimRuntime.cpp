/*
 * Plays the drive's runtime for a loaded module: it answers the module's request blocks, raises
 * the runtime's events on the registered applications and runs the module's background methods on
 * two threads. A request enters through a table of slot functions, which find the owning runtime
 * from the interface pointer and hand over to request(), where the operation code picks the
 * answer. What the module announces there is kept in lists that the event, background, parameter
 * and console methods use later. Event and console calls into the module are made with m_mutex
 * released, so the module may send requests from inside them, whereas background methods run under
 * m_bgMutex. Teardown goes the other way round from construction: saves and threads end first,
 * then the parts they use.
 */
#include "host/sim/SimRuntime.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>

#include "host/sim/SimCciEngine.h"
#include "host/sim/SimDrive.h"
#include "host/sim/SimKvtr.h"
#include "host/sim/SimParams.h"
#include "host/sim/SimSockets.h"

namespace fs = std::filesystem;

namespace {

// Applications handed over by every module loaded into this process.
std::mutex g_appsMutex;
// Shared by every runtime in the process, in order of registration and guarded by g_appsMutex. The
// pointers are not owned here, so they have to be dropped with forgetApplications before the
// objects behind them vanish.
std::vector<CAppOpiDeclare*> g_apps;

// The drive's interface addresses (four bytes each).
constexpr uint16_t kCommissioningInterface = 8911;
constexpr uint16_t kFieldbusInterface = 8931;

// By HostIfKind.
const char* const kIfNames[] = {"application", "memory", "trace", "error report", "unused"};

// Reads a block word as a C string. A null word becomes an empty string, which the name and tag
// requests then refuse.
std::string text(HostWord a_uw)
{
    const char* p = reinterpret_cast<const char*>(a_uw);
    return p ? std::string(p) : std::string();
}

// The services the module finds through HOST_OP_QUERY_LOCATOR. Each getter that names m_rt asks
// the runtime at the time of the call instead of keeping a pointer, so a lookup after setParams or
// setSockets is not tied to what existed when the locator was built.
class SimLocator : public ExtOpiWebIf {
public:
    // Storage and ruvo are kept as references, so both must outlive the locator; the runtime
    // passes its own members.
    explicit SimLocator(SimRuntime& a_rt, ExtOpiStoragePathIf& a_storage, ExtOpiWebRuvoIF& a_ruvo)
        : m_rt(a_rt), m_storage(a_storage), m_ruvo(a_ruvo)
    {
    }
    ExtOpiSocketIf* getSocketIf() override { return m_rt.sockets(); }
    ExtOpiParamIf* getParamIf() override { return m_rt.params(); }
    ExtOpiControlIf* getControlIf() override { return &m_rt.drive(); }
    ExtOpiJobIf* getJobIf() override { return &m_rt.jobs(); }
    ExtOpiTickIf* getTickIf() override { return &m_tick; }
    ExtOpiIdentityIf* getIdentityIf() override { return &m_rt.identity(); }
    ExtOpiFileIf* getFileIf() override { return &m_rt.files(); }
    ExtOpiDeviceStateIf* getDeviceStateIf() override { return &m_rt.deviceState(); }
    ExtOpiMediumIf* getMediumIf() override { return &m_rt.medium(); }
    ExtOpiDiagIf* getDiagIf() override { return &m_rt.diagnostics(); }
    ExtOpiOsIf* getOsIf() override { return &m_rt.os(); }
    ExtOpiStoragePathIf* getStoragePathIf() override { return &m_storage; }
    ExtOpiWebRuvoIF* getWebRuvoIf() override { return &m_ruvo; }

private:
    // Puts the runtime's clock behind the module's tick interface. A null date target is ignored.
    class Tick : public ExtOpiTickIf {
    public:
        explicit Tick(SimClock& a_clock) : m_clock(a_clock) {}
        uint32_t getTickMs() override { return m_clock.tickMs(); }
        void getDateTime(HostDateTime* a_pDate) override
        {
            if (a_pDate != nullptr) {
                *a_pDate = m_clock.dateTime();
            }
        }
        uint64_t getTickUs() override { return m_clock.tickUs(); }

    private:
        SimClock& m_clock;
    };

    SimRuntime& m_rt;
    ExtOpiStoragePathIf& m_storage;
    ExtOpiWebRuvoIF& m_ruvo;
    // Takes its clock through m_rt, and members are initialised in declaration order, so it has to
    // stay below m_rt.
    Tick m_tick{m_rt.clock()};
};

// A wanted directory is created if missing, returned as an absolute path and marked as not owned.
// Without one, a fresh temporary directory is made and marked as owned, which is what lets the
// destructor delete it. If that fails the path is empty and a_bOwn keeps the value it came with.
fs::path makeStateDir(const std::string& a_strWanted, bool& a_bOwn)
{
    if (!a_strWanted.empty()) {
        std::error_code ec;
        // The error code keeps a failure from throwing; the path is returned either way.
        fs::create_directories(a_strWanted, ec);
        a_bOwn = false;
        return fs::absolute(a_strWanted);
    }
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, so the pattern has to
    // be a writable string and holds the finished path afterwards.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/websrv2-state-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return fs::path();
    }
    a_bOwn = true;
    return fs::path(pattern);
}

}  // namespace

// Exported with C linkage and default visibility so that a module loaded at run time can bind to
// the plain name. Null is ignored. Duplicates are not filtered: a pointer registered twice gets
// each event twice.
extern "C" __attribute__((visibility("default"))) void registerOaApplication(CAppOpiDeclare* a_pApplication)
{
    if (a_pApplication == nullptr) {
        return;
    }
    std::lock_guard lock(g_appsMutex);
    g_apps.push_back(a_pApplication);
}

// The slot number is compiled into each instance, because the module's call carries only the
// interface pointer. That pointer is the address of a RequestIf's head, so the cast back to the
// whole object holds only while head is its first member.
template <uint32_t kSlot>
uint32_t SimRuntime::slot(HostRequestIf* a_pIf, const HostWord* a_pBlock, HostAnswer* a_pAnswer)
{
    RequestIf* pIf = reinterpret_cast<RequestIf*>(a_pIf);
    return pIf->pOwner->request(pIf->eWhich, kSlot, a_pBlock, a_pAnswer);
}

// Entry k is slot<k>, as the sequence runs from 0 upwards. The table is static and holds nothing
// of a particular runtime; the owner comes from the interface pointer on each call.
template <size_t... kSlots>
const HostRequestFn* SimRuntime::slotTable(std::index_sequence<kSlots...>)
{
    static const HostRequestFn table[] = {&SimRuntime::slot<kSlots>...};
    return table;
}

// The order of the steps matters: the files exist before the sockets that point to them, the
// parameter table is loaded before the saved values laid over it, and the listen address comes
// last so that it wins over both. makeStateDir sets m_bOwnStateDir while m_stateDir is being
// initialised; an initialiser of the flag would undo that if the flag were declared after
// m_stateDir.
SimRuntime::SimRuntime(const SimOptions& a_options)
    : m_options(a_options),
      m_stateDir(makeStateDir(a_options.strStateDir, m_bOwnStateDir)),
      m_clock(a_options.unTickStart, a_options.bHoldClock),
      m_medium(m_clock),
      m_diagnostics(m_clock),
      m_os(m_clock)
{
    m_log.setOutput(a_options.pOutput);
    m_log.setFilter(a_options.unTraceMask, a_options.unTraceLevel);
    m_pFiles = std::make_unique<SimFiles>(m_stateDir, a_options.strFactoryDir);
    setSockets(std::make_unique<SimSockets>());
    // The lookup asks the runtime's package list when it is called, so packages announced long
    // after this point are found without telling the parameters about them.
    m_pParams = std::make_unique<SimParams>(
        [this](uint16_t a_unDo, uint16_t a_unParam) { return packageOf(a_unDo, a_unParam); });
    if (!a_options.strParamFile.empty()) {
        std::string error;
        // A bad table does not stop the start. The message is logged and kept in m_strParamError
        // for whoever needs to know why parameters are absent.
        if (!m_pParams->load(a_options.strParamFile, error)) {
            m_log.host(m_clock.tickMs(), "parameter table not loaded: " + error);
            m_strParamError = error;
        }
    }
    // What the drive saved (SaveAllParameters) survives its restart; a save cut
    // short left its copy beside the last whole one.
    fs::path saved;
    if (m_pFiles->hostPath(SimCciEngine::SAVED_VALUES, saved)) {
        std::error_code ec;
        fs::remove(fs::path(saved.string() + SimParams::SAVING_SUFFIX), ec);
    }
    // Loaded after the table file, so that a saved value replaces the table's default and not the
    // reverse.
    if (!saved.empty() && fs::exists(saved)) {
        m_pParams->loadValues(saved.string());
        m_log.hostProgress(m_clock.tickMs(), "saved parameter values loaded");
    }
    // Zero leaves the addresses as the table or the saved file gave them. Otherwise the bytes are
    // taken in memory order, the lowest one to index 0, which is the written order for an address
    // kept in network byte order. They are stored as doubles because the table holds its values
    // that way, and store() runs no package hooks.
    if (a_options.unListenAddress != 0) {
        const auto* pbyAddress = reinterpret_cast<const uint8_t*>(&a_options.unListenAddress);
        const double adAddress[4] = {double(pbyAddress[0]), double(pbyAddress[1]), double(pbyAddress[2]), double(pbyAddress[3])};
        for (uint16_t unParam : {kCommissioningInterface, kFieldbusInterface}) {
            m_pParams->store(1, unParam, 0, adAddress, 4);
        }
    }
    m_pCci = std::make_unique<SimCciEngine>(*this);
    m_pKvtr = std::make_unique<SimKvtr>();
    m_pDrive = std::make_unique<SimDrive>(*this);
    if (!a_options.strDevice.empty() && !m_identity.setFlavour(a_options.strDevice)) {
        m_log.host(m_clock.tickMs(), "unknown device flavour " + a_options.strDevice);
    }
    if (a_options.bSampleTraces) {
        m_pDrive->writeSampleTraces();
    }
    // The controller keeps a folder for its server certificate's store file.
    fs::path certFolder;
    if (m_pFiles->hostPath(SimStoragePath::SERVER_CERTS_FOLDER, certFolder)) {
        std::error_code ec;
        fs::create_directories(certFolder, ec);
    }
    // What the drive recorded while it started.
    m_diagnostics.addEntry(0x00010001, 1, 0x00000001);
    m_diagnostics.addEntry(0x00010002, 1, 0x00020001);
    m_diagnostics.addEntry(0x00020010, 3, 0x00000320);
    // From here on, parameters the command channel owns are routed to it. The raw pointer must be
    // taken back before m_pCci is freed, which the destructor does.
    m_pParams->setDriveSide(m_pCci.get());
    // Lets the command channel move on before the device state is read. The callback reaches
    // m_pCci through this, so it too has to be cleared before the engine goes.
    m_deviceState.setBeforeRead([this] { m_pCci->advance(); });
    // The description is built when the job asks for it, from the parameters held at that moment,
    // not from a copy made here.
    m_pJobs = std::make_unique<SimJobs>(*m_pFiles, [this](const HostJobRecord& a_job) {
        return m_pParams->describeJson(a_job.punFilter, a_job.unFilterCount, a_job.unLanguage, a_job.unFileType);
    });
    m_pLocator = std::make_unique<SimLocator>(*this, m_storagePath, m_webRuvo);

    // One table serves all interfaces, each head carrying its own slot count. The application
    // interface sets the length, so no other interface may have more slots than it, or its count
    // would reach past the end of the table.
    constexpr uint32_t kMostSlots = HostSlotCount(HostIfKind::Application);
    const HostRequestFn* table = slotTable(std::make_index_sequence<kMostSlots>());
    auto requestIf = [&](HostIfKind a_eWhich) { return RequestIf{{table, HostSlotCount(a_eWhich)}, this, a_eWhich}; };
    m_appIf = requestIf(HostIfKind::Application);
    m_memoryIf = requestIf(HostIfKind::Memory);
    m_traceIf = requestIf(HostIfKind::Trace);
    m_errorIf = requestIf(HostIfKind::Error);
    // Interfaces without operations still get callable functions. request() refuses whatever comes
    // through them, since no served code belongs to HostIfKind::None.
    for (RequestIf& unused : m_unusedIf) {
        unused = requestIf(HostIfKind::None);
    }
}

SimRuntime::~SimRuntime()
{
    // A save on its task of its own reads the drives and the parameters: it ends before they go,
    // and none starts after.
    closeSaves();
    // The threads use the sockets, the files and the module's objects, so they are joined before
    // any of these is released.
    stopBackground();
    m_pKvtr.reset();  // its task ends first
    // The device state and the parameters outlive the engine for a while, so their ways into it
    // are cut before it is freed.
    m_deviceState.setBeforeRead(nullptr);
    if (m_pParams) {
        m_pParams->setDriveSide(nullptr);
    }
    m_pCci.reset();
    m_pLocator.reset();
    m_pDrive.reset();
    m_pJobs.reset();
    // The socket callbacks hold a raw pointer to the files, so the sockets go before them.
    m_pSockets.reset();
    m_pParams.reset();
    m_pFiles.reset();
    // Only a temporary directory made here is deleted. One the caller named stays, and with it the
    // saved parameter values for the next start.
    if (m_bOwnStateDir) {
        std::error_code ec;
        fs::remove_all(m_stateDir, ec);
    }
    // Blocks the module never gave back stay allocated, so the leak checker names them.
    std::lock_guard lock(m_mutex);
    if (!m_blocks.empty()) {
        fprintf(stderr, "host: the module still holds %zu blocks\n", m_blocks.size());
    }
}

ExtOpiWebIf* SimRuntime::locator()
{
    return m_pLocator.get();
}

// Replaces the parameter service and connects the new one to the command channel, as the
// constructor did for the first. The old object is destroyed here, so pointers to it taken earlier
// end with this call. Null leaves the runtime without parameters.
void SimRuntime::setParams(std::unique_ptr<SimParams> a_pParams)
{
    m_pParams = std::move(a_pParams);
    if (m_pParams) {
        m_pParams->setDriveSide(m_pCci.get());
    }
}

// The callbacks copy the address of the files as it is now, so m_pFiles must exist before this is
// called and must not be replaced while these sockets live.
void SimRuntime::setSockets(std::unique_ptr<SimSockets> a_pSockets)
{
    m_pSockets = std::move(a_pSockets);
    if (m_pSockets != nullptr) {
        m_pSockets->onInput([pFiles = m_pFiles.get()] { pFiles->reportsDue(); });
        m_pSockets->watchChanges([pFiles = m_pFiles.get()](uint32_t& a_unGeneration) { return pFiles->changeReports(a_unGeneration); },
                                 [pFiles = m_pFiles.get()] { return pFiles->reportsAreDue(); });
    }
}

// Serves one request block: word 0 carries the operation, the following words its arguments. The
// return value says only whether the request was served (0) or refused (1); results travel in
// a_pAnswer.
uint32_t SimRuntime::request(HostIfKind a_eWhich, uint32_t a_unSlot, const HostWord* a_pBlock, HostAnswer* a_pAnswer)
{
    // Read only for a record: most requests (memory, traces the filter drops) make none.
    const auto tick = [this] { return m_clock.tickMs(); };
    // The low 16 bits of word 0 must be 1. Anything else is not taken for a request block, and
    // none of its argument words is read.
    if (a_pBlock == nullptr || (a_pBlock[0] & 0xFFFF) != 1) {
        m_log.host(tick(), "request block without operation word refused");
        return 1;
    }
    const uint32_t unCode = HostOpCode(a_pBlock[0]);
    const HostOpSlot expected = HostSlotOf(unCode);
    // The code alone determines the interface and slot it belongs to, and the call must have come
    // through exactly that pair. A code of the memory interface sent through the trace interface
    // is refused even if the slot numbers agree.
    if (expected.eIf == HostIfKind::None || expected.eIf != a_eWhich || expected.unSlot != a_unSlot) {
        m_log.host(tick(), "request " + std::to_string(unCode) + " through slot " + std::to_string(a_unSlot) +
                               " of the " + kIfNames[static_cast<size_t>(a_eWhich)] + " interface refused");
        return 1;
    }
    // An operation whose result has nowhere to go counts as refused. Both returns carry the u
    // suffix because the lambda's return type is deduced and they have to agree.
    auto answer = [&](HostWord a_uwValue, HostWord a_uwExtra = 0) {
        if (a_pAnswer == nullptr) {
            return 1u;
        }
        a_pAnswer->uwValue = a_uwValue;
        a_pAnswer->uwExtra = a_uwExtra;
        return 0u;
    };
    switch (unCode) {
    case HOST_OP_ANNOUNCE_PACKAGE: {
        auto* pPackage = reinterpret_cast<CAppDefaultPkg*>(a_pBlock[1]);
        const auto* punParams = reinterpret_cast<const uint16_t*>(a_pBlock[5]);
        // A null list is accepted only together with a count of 0, which announces a package
        // without parameters.
        if (pPackage == nullptr || (punParams == nullptr && a_pBlock[4] != 0)) {
            return 1;
        }
        // The numbers are copied, so the module's array need not outlive the request.
        Package pkg{pPackage, static_cast<uint32_t>(a_pBlock[2]), static_cast<uint32_t>(a_pBlock[3]),
                    std::vector<uint16_t>(punParams, punParams + a_pBlock[4]), false};
        std::string list;
        for (uint16_t p : pkg.params) {
            list += " p" + std::to_string(p);
        }
        {
            std::lock_guard lock(m_mutex);
            m_packages.push_back(pkg);
        }
        m_log.hostProgress(tick(), "package announced: drive object " + std::to_string(pkg.unDoNumber) + ", type " +
                                       std::to_string(pkg.unType) + "," + list);
        // Called only once the package is listed and m_mutex is released: writes made during the
        // initialisation already find its hooks, and requests made from it can take the mutex.
        pPackage->eventPkgInit();
        return 0;
    }
    // The queries answer the address of an interface's head, which slot() turns back into the
    // whole RequestIf. Interfaces without operations get an object of m_unusedIf rather than null.
    case HOST_OP_QUERY_IF2: return answer(reinterpret_cast<HostWord>(&m_unusedIf[0].head));
    case HOST_OP_QUERY_ERROR_IF: return answer(reinterpret_cast<HostWord>(&m_errorIf.head));
    case HOST_OP_QUERY_MEMORY_IF: return answer(reinterpret_cast<HostWord>(&m_memoryIf.head));
    case HOST_OP_QUERY_TRACE_IF: return answer(reinterpret_cast<HostWord>(&m_traceIf.head));
    case HOST_OP_QUERY_IF6: return answer(reinterpret_cast<HostWord>(&m_unusedIf[1].head));
    case HOST_OP_QUERY_IF7: return answer(reinterpret_cast<HostWord>(&m_unusedIf[2].head));
    case HOST_OP_QUERY_IF18: return answer(reinterpret_cast<HostWord>(&m_unusedIf[3].head));
    case HOST_OP_QUERY_LOCATOR: return answer(reinterpret_cast<HostWord>(m_pLocator.get()));
    case HOST_OP_REGISTER_COMPONENT: {
        const std::string tag = text(a_pBlock[1]);
        if (tag.empty()) {
            return 1;
        }
        {
            std::lock_guard lock(m_mutex);
            m_components.push_back(tag);
        }
        m_log.hostProgress(tick(), "component registered: " + tag);
        return 0;
    }
    case HOST_OP_ERROR_REPORT:
    case HOST_OP_ASSERT:
        // The report is only recorded. An assertion of the module is answered like an error and
        // does not end the process.
        m_log.add(SimRecord{unCode == HOST_OP_ASSERT ? SimRecord::Kind::Assert : SimRecord::Kind::Error, tick(),
                            text(a_pBlock[1]), 0, 0, text(a_pBlock[2]), static_cast<uint32_t>(a_pBlock[3]),
                            static_cast<uint32_t>(a_pBlock[4])});
        return 0;
    case HOST_OP_ALLOC: {
        // The module's allocations come on every request: one lock of the
        // memory service's own for the grant and the record.
        std::lock_guard lock(m_memMutex);
        // Negative means no limit, 0 refuses, and a positive count falls by one with each block
        // granted. After refuseMemory(2) the count goes 2, 1, 0 and the third request is refused.
        if (m_llGrantsLeft == 0) {
            return 1;
        }
        // The nothrow form turns exhaustion into a refusal instead of an exception passing through
        // the module, and leaves the grant count untouched.
        void* p = ::operator new(static_cast<size_t>(a_pBlock[1]), std::nothrow);
        if (p == nullptr) {
            return 1;
        }
        if (m_llGrantsLeft > 0) {
            --m_llGrantsLeft;
        }
        m_blocks[p] = static_cast<size_t>(a_pBlock[1]);
        return answer(reinterpret_cast<HostWord>(p), HOST_POOL_DEFAULT);
    }
    case HOST_OP_FREE: {
        void* p = reinterpret_cast<void*>(a_pBlock[1]);
        if (p != nullptr) {
            {
                // The record goes before the memory does. Once the block is freed another thread
                // may be granted the same address, and erasing afterwards would remove that
                // thread's record. A pointer that is not in the map erases nothing.
                std::lock_guard lock(m_memMutex);
                m_blocks.erase(p);
            }
            // Also blocks that the C++ library allocated on the module's behalf.
            ::operator delete(p);
        }
        return 0;
    }
    case HOST_OP_REGISTER_BG: {
        auto* pObject = reinterpret_cast<CAppDefaultTimeSlice*>(a_pBlock[1]);
        const uint32_t unKind = static_cast<uint32_t>(a_pBlock[4]);
        if (pObject == nullptr || (unKind != HOST_BG_CYCLIC && unKind != HOST_BG_LONG)) {
            return 1;
        }
        // A background method that sends this request does so on the thread already holding
        // m_bgMutex, so the mutex has to be a recursive one.
        std::lock_guard lock(m_bgMutex);
        const auto it = std::find_if(m_background.begin(), m_background.end(),
                                     [&](const Background& b) { return b.pObject == pObject; });
        const Background bg{pObject, static_cast<uint32_t>(a_pBlock[2]), static_cast<uint32_t>(a_pBlock[3]), unKind};
        // An object is listed once. Registering it again replaces its entry, kind and drive object
        // included, and keeps its place in the order.
        if (it == m_background.end()) {
            m_background.push_back(bg);
        } else {
            *it = bg;
        }
        m_log.hostProgress(tick(), std::string(unKind == HOST_BG_CYCLIC ? "cyclic" : "long") +
                                       " background method registered for drive object " + std::to_string(bg.unDoNumber));
        return 0;
    }
    case HOST_OP_UNREGISTER_BG: {
        auto* pObject = reinterpret_cast<CAppDefaultTimeSlice*>(a_pBlock[1]);
        std::lock_guard lock(m_bgMutex);  // waits for a running call of the method
        const auto it = std::find_if(m_background.begin(), m_background.end(),
                                     [&](const Background& b) { return b.pObject == pObject; });
        if (it == m_background.end()) {
            return 1;
        }
        m_log.hostProgress(tick(), std::string(it->unKind == HOST_BG_CYCLIC ? "cyclic" : "long") +
                                       " background method unregistered");
        // A pass already under way skips the object as well, because runBackgroundLocked looks
        // into the live list before each call.
        m_background.erase(it);
        return 0;
    }
    case HOST_OP_CONSOLE:
        m_log.add(SimRecord{SimRecord::Kind::Console, tick(), "", 0, 0, text(a_pBlock[1]), 0, 0});
        return 0;
    // Uses the same two words and the same filter as HOST_OP_TRACE, so the module can find out
    // beforehand whether a text would be kept.
    case HOST_OP_TRACE_WANTED:
        if (a_pAnswer == nullptr) {
            return 1;
        }
        a_pAnswer->uwValue = m_log.accepts(static_cast<uint32_t>(a_pBlock[2]), static_cast<uint32_t>(a_pBlock[3])) ? 1 : 0;
        return 0;
    case HOST_OP_TRACE:
        // A filtered trace is a served request, not a refusal, and returns before the clock is
        // read.
        if (!m_log.accepts(static_cast<uint32_t>(a_pBlock[2]), static_cast<uint32_t>(a_pBlock[3]))) {
            return 0;
        }
        m_log.trace(tick(), reinterpret_cast<const char*>(a_pBlock[1]), static_cast<uint32_t>(a_pBlock[2]),
                    static_cast<uint32_t>(a_pBlock[3]), reinterpret_cast<const char*>(a_pBlock[4]));
        return 0;
    case HOST_OP_ADD_COMMAND: {
        const std::string name = text(a_pBlock[1]);
        auto* pCommand = reinterpret_cast<CHostConsoleCommand*>(a_pBlock[2]);
        if (name.empty() || pCommand == nullptr) {
            return 1;
        }
        {
            std::lock_guard lock(m_mutex);
            // A name added again gets the new command object; the earlier one is no longer
            // reachable by it.
            m_commands[name] = pCommand;
        }
        m_log.hostProgress(tick(), "console command added: " + name);
        return 0;
    }
    case HOST_OP_REMOVE_COMMAND: {
        auto* pCommand = reinterpret_cast<CHostConsoleCommand*>(a_pBlock[1]);
        std::lock_guard lock(m_mutex);
        // Commands are removed by object, not by name. Only the first match goes, so an object
        // added under two names needs two requests. Returning straight after the erase keeps the
        // invalid iterator from being advanced.
        for (auto it = m_commands.begin(); it != m_commands.end(); ++it) {
            if (it->second == pCommand) {
                m_commands.erase(it);
                return 0;
            }
        }
        return 1;
    }
    default:
        return 1;
    }
}

// Returns a copy, so that events are raised without holding g_appsMutex and an application may
// register another from inside one.
std::vector<CAppOpiDeclare*> SimRuntime::applications()
{
    std::lock_guard lock(g_appsMutex);
    return g_apps;
}

size_t SimRuntime::applicationCount()
{
    std::lock_guard lock(g_appsMutex);
    return g_apps.size();
}

void SimRuntime::forgetApplications(size_t a_unFirst)
{
    std::lock_guard lock(g_appsMutex);
    // Only ever shortens the list; without the test a larger number would make resize append null
    // pointers. With two applications known before a module adds a third, forgetting from 2 drops
    // just the third.
    if (a_unFirst < g_apps.size()) {
        g_apps.resize(a_unFirst);
    }
}

// A handle is created at the first request for its number and kept from then on, so the module
// gets the same pointer for a drive object in every event.
SimDoHandle* SimRuntime::driveObject(uint32_t a_unNumber)
{
    std::lock_guard lock(m_mutex);
    std::unique_ptr<SimDoHandle>& p = m_doHandles[a_unNumber];
    if (!p) {
        p = std::make_unique<SimDoHandle>(a_unNumber);
    }
    return p.get();
}

// Calls every application even after one has failed, and returns the first result that is not 0:
// answers of 0, 5 and 3 give 5. Without applications the result is 0.
uint32_t SimRuntime::eachApplication(const char* a_strEvent, const std::function<uint32_t(CAppOpiDeclare*)>& a_call)
{
    m_log.hostProgress(m_clock.tickMs(), std::string("event ") + a_strEvent);
    uint32_t unResult = 0;
    for (CAppOpiDeclare* pApp : applications()) {
        const uint32_t r = a_call(pApp);
        if (r != 0 && unResult == 0) {
            unResult = r;
        }
    }
    wakeModule();  // what the event asked of the background task starts now
    return unResult;
}

uint32_t SimRuntime::fireSystemReady()
{
    return eachApplication("eventSystemReady", [this](CAppOpiDeclare* a) { return a->eventSystemReady(application()); });
}

uint32_t SimRuntime::fireNewDoInstance(uint32_t a_unDoNumber)
{
    SimDoHandle* pDo = driveObject(a_unDoNumber);
    const uint32_t unResult = eachApplication(("eventNewDoInstance " + std::to_string(a_unDoNumber)).c_str(),
                                              [pDo](CAppOpiDeclare* a) { return a->eventNewDoInstance(pDo); });
    // Packages announced for the drive object start their cyclic operation.
    for (const Package& p : packages()) {
        if (p.unDoNumber == a_unDoNumber && !p.bStarted) {
            {
                std::lock_guard lock(m_mutex);
                // The package is looked up again by its pointer because p is a copy. It is marked
                // before the two calls below, so a nested or later event for the same drive object
                // does not start it again.
                for (Package& q : m_packages) {
                    if (q.pPackage == p.pPackage) {
                        q.bStarted = true;
                    }
                }
            }
            p.pPackage->eventStartCyclicOp();
            p.pPackage->eventCyclicOpStarted();
        }
    }
    return unResult;
}

uint32_t SimRuntime::fireNewDoConfig(uint32_t a_unDoNumber, const uint32_t a_aunConfig[4])
{
    // The event block lives on this stack frame, so the module may use the pointer only until its
    // handler returns.
    EvNewDoConfigIn in{driveObject(a_unDoNumber), {a_aunConfig[0], a_aunConfig[1], a_aunConfig[2], a_aunConfig[3]}};
    return eachApplication(("eventNewDoConfig " + std::to_string(a_unDoNumber)).c_str(),
                           [&in](CAppOpiDeclare* a) { return a->eventNewDoConfig(&in); });
}

uint32_t SimRuntime::fireResetDo(uint32_t a_unDoNumber, uint32_t a_unKind)
{
    const EvResetDoIn in{a_unDoNumber, a_unKind};
    const uint32_t unResult = eachApplication(("eventResetDo " + std::to_string(a_unDoNumber)).c_str(),
                                              [&in](CAppOpiDeclare* a) { return a->eventResetDo(&in); });
    // The module destroys the package objects of a reset drive object.
    std::lock_guard lock(m_mutex);
    // Done after the event, so the hooks can still be found while the module handles it, and done
    // whatever the applications answered, since a stale entry would lead a later parameter write
    // to a destroyed package.
    std::erase_if(m_packages, [&](const Package& p) { return p.unDoNumber == a_unDoNumber; });
    return unResult;
}

// Common body of the four save and load events; the member pointer selects which one is raised.
// Every application fills an answer of its own, but a_pOut receives only the first one's, and the
// others appear just in the log. A null path is passed on as it is.
uint32_t SimRuntime::storeEvent(const char* a_strEvent, uint32_t a_unKind, const char* a_strDataPath,
                                EvParamStoreOut* a_pOut,
                                uint32_t (CAppOpiDeclare::*a_pfn)(const EvParamStoreIn*, EvParamStoreOut*))
{
    const EvParamStoreIn in{a_unKind, a_strDataPath};
    bool bFirst = true;
    const std::string name = std::string(a_strEvent) + " kind " + std::to_string(a_unKind) +
                             (a_strDataPath ? std::string(" path ") + a_strDataPath : std::string());
    return eachApplication(name.c_str(), [&](CAppOpiDeclare* a) {
        EvParamStoreOut out{0, 0};
        const uint32_t r = (a->*a_pfn)(&in, &out);
        if (bFirst && a_pOut != nullptr) {
            *a_pOut = out;
        }
        bFirst = false;
        m_log.host(m_clock.tickMs(), std::string(a_strEvent) + " answered " + std::to_string(out.unResult) + ", " +
                                         std::to_string(out.unSecond));
        return r;
    });
}

uint32_t SimRuntime::fireSaveAllParam(uint32_t a_unKind, const char* a_strDataPath, EvParamStoreOut* a_pOut)
{
    return storeEvent("eventSaveAllParam", a_unKind, a_strDataPath, a_pOut, &CAppOpiDeclare::eventSaveAllParam);
}

uint32_t SimRuntime::firePrepSaveAllParam(uint32_t a_unKind, const char* a_strDataPath, EvParamStoreOut* a_pOut)
{
    return storeEvent("eventPrepSaveAllParam", a_unKind, a_strDataPath, a_pOut, &CAppOpiDeclare::eventPrepSaveAllParam);
}

uint32_t SimRuntime::fireLoadAllParam(uint32_t a_unKind, const char* a_strDataPath, EvParamStoreOut* a_pOut)
{
    return storeEvent("eventLoadAllParam", a_unKind, a_strDataPath, a_pOut, &CAppOpiDeclare::eventLoadAllParam);
}

uint32_t SimRuntime::firePrepLoadAllParam(uint32_t a_unKind, const char* a_strDataPath, EvParamStoreOut* a_pOut)
{
    return storeEvent("eventPrepLoadAllParam", a_unKind, a_strDataPath, a_pOut, &CAppOpiDeclare::eventPrepLoadAllParam);
}

// Saves in two halves: the simulated drive's values go to the file the constructor reads at the
// next start, then the module is told to save its own. The event is raised even if the file could
// not be written. The return value is the event's result alone; a failure of the file shows only
// in a_pbSaved, which needs the file, the event and the first application's answer all to be good.
uint32_t SimRuntime::saveAllParameters(EvParamStoreOut* a_pOut, bool* a_pbSaved)
{
    fs::path saved;
    bool bValues = m_pFiles->hostPath(SimCciEngine::SAVED_VALUES, saved);
    if (bValues) {
        std::error_code ec;
        fs::create_directories(saved.parent_path(), ec);
        bValues = !ec && m_pParams->saveValues(saved.string());
    }
    EvParamStoreOut out{0, 0};
    const uint32_t unResult = fireSaveAllParam(HOST_STORE_RAM2ROM, nullptr, &out);
    if (a_pOut != nullptr) {
        *a_pOut = out;
    }
    if (a_pbSaved != nullptr) {
        *a_pbSaved = bValues && unResult == 0 && out.unResult == 0;
    }
    return unResult;
}

// Runs saveAllParameters on a thread of its own. m_saveMutex is held from the check of the flag
// until the save is listed, so closeSaves either prevents a save or finds it in the list.
std::shared_future<bool> SimRuntime::startSaveAllParameters()
{
    std::lock_guard lock(m_saveMutex);
    if (m_bSavesClosed) {
        // The runtime is going: a save now would outlive what it reads.
        std::promise<bool> refused;
        // A refused save is a future that is already finished with false, so the caller handles it
        // like one that failed.
        refused.set_value(false);
        return refused.get_future().share();
    }
    std::shared_future<bool> save = std::async(std::launch::async, [this] {
                                         bool bSaved = false;
                                         saveAllParameters(nullptr, &bSaved);
                                         wakeModule();  // the command that asked hears of its end
                                         return bSaved;
                                     }).share();
    // A wait of zero only polls. Finished saves leave the list at each new start, which keeps it
    // from growing.
    std::erase_if(m_saves, [](const std::shared_future<bool>& a_save) {
        return a_save.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    // The list keeps its own reference. The last reference to a future made by std::async blocks
    // until the task ends, so without this a caller dropping the result would wait for the whole
    // save.
    m_saves.push_back(save);
    return save;
}

// Takes the list out first and waits without m_saveMutex, so new saves can start meanwhile; those
// are not waited for.
void SimRuntime::waitForSaves()
{
    std::vector<std::shared_future<bool>> saves;
    {
        std::lock_guard lock(m_saveMutex);
        saves.swap(m_saves);
    }
    for (const std::shared_future<bool>& save : saves) {
        save.wait();
    }
}

// The flag is set before the wait: the other way round, a save could start between the two and be
// missed. A second call finds nothing left to wait for.
void SimRuntime::closeSaves()
{
    {
        std::lock_guard lock(m_saveMutex);
        m_bSavesClosed = true;
    }
    waitForSaves();
}

uint32_t SimRuntime::fireSystemShutDown()
{
    // The module goes after this event: a save started later would call into it while it unloads.
    closeSaves();
    // Every listed package is told to stop, whether its cyclic operation was started or not.
    for (const Package& p : packages()) {
        p.pPackage->eventStopCyclicOp();
    }
    return eachApplication("eventSystemShutDown", [](CAppOpiDeclare* a) { return a->eventSystemShutDown(nullptr); });
}

// A copy, so callers can call into the packages without m_mutex. The package objects themselves
// remain the module's.
std::vector<SimRuntime::Package> SimRuntime::packages()
{
    std::lock_guard lock(m_mutex);
    return m_packages;
}

// Answers the hook lookup of the parameters. Drive object and number must both match, since the
// same number can be announced for several drive objects; null means the write has no hooks.
CAppDefaultPkg* SimRuntime::packageOf(uint32_t a_unDoNumber, uint16_t a_unParam)
{
    std::lock_guard lock(m_mutex);
    // The newest announcement wins: a drive object announced again replaces its package.
    for (auto it = m_packages.rbegin(); it != m_packages.rend(); ++it) {
        if (it->unDoNumber == a_unDoNumber &&
            std::find(it->params.begin(), it->params.end(), a_unParam) != it->params.end()) {
            return it->pPackage;
        }
    }
    return nullptr;
}

// Tells the packages to reset but leaves them listed, unlike fireResetDo.
void SimRuntime::resetPackages(uint32_t a_unDoNumber)
{
    for (const Package& p : packages()) {
        if (p.unDoNumber == a_unDoNumber) {
            p.pPackage->eventResetPkg();
        }
    }
}

// One pass on the calling thread, returning the number of methods called. It waits for a pass in
// progress and runs even while holdBackground is in effect.
size_t SimRuntime::runBackgroundOnce(uint32_t a_unKind)
{
    std::lock_guard lock(m_bgMutex);
    return runBackgroundLocked(a_unKind);
}

// The caller must hold m_bgMutex. The pass walks a copy because a method may register or
// unregister objects, which would invalidate iterators of the live list. An object added during
// the pass is first called in the next one.
size_t SimRuntime::runBackgroundLocked(uint32_t a_unKind)
{
    m_pFiles->reportsDue();  // what a timer of this call looks up is seen as it is now
    const std::vector<Background> snapshot = m_background;
    size_t unCalls = 0;
    for (const Background& b : snapshot) {
        // A method may unregister another one while it runs.
        const bool bStill = std::any_of(m_background.begin(), m_background.end(),
                                        [&](const Background& x) { return x.pObject == b.pObject; });
        if (bStill && b.unKind == a_unKind) {
            b.pObject->eventBackgroundMethod();
            ++unCalls;
        }
    }
    return unCalls;
}

size_t SimRuntime::backgroundCount(uint32_t a_unKind)
{
    std::lock_guard lock(m_bgMutex);
    return static_cast<size_t>(
        std::count_if(m_background.begin(), m_background.end(), [&](const Background& b) { return b.unKind == a_unKind; }));
}

// Body of both background threads. The cyclic thread makes a pass, raises m_ullCycles, wakes the
// long thread if that one waits for it, and pauses at the sockets. The long thread waits for a
// cycle it has not seen and for its own pause to run out before it makes a pass.
void SimRuntime::backgroundTask(uint32_t a_unKind, uint32_t a_unPauseMs)
{
    SimLog::deferFlushOnThisThread(true);
    uint64_t ullSeen = 0;
    // Dated back by one pause so that the first long pass is not delayed. With a pause of 100 ms
    // the first deadline is already reached at the start, and the next lies 100 ms after the first
    // pass begins.
    auto lastRun = std::chrono::steady_clock::now() - std::chrono::milliseconds(a_unPauseMs);
    while (m_bBgRunning.load()) {
        // Long methods run after a cyclic call, at most once a pause: a module
        // at rest, whose cyclic call sleeps until its next event, wakes them
        // no more often than that.
        if (a_unKind == HOST_BG_LONG) {
            std::unique_lock lock(m_cycleMutex);
            m_bLongWaits = true;
            m_cycleCv.wait(lock, [&] { return !m_bBgRunning.load() || m_ullCycles != ullSeen; });
            m_bLongWaits = false;
            // Only a stop ends this wait early. m_bLongWaits is already false, so cycles finishing
            // meanwhile do not even notify.
            m_cycleCv.wait_until(lock, lastRun + std::chrono::milliseconds(a_unPauseMs),
                                 [&] { return !m_bBgRunning.load(); });
            // Read after the pause, so cycles that ended during it count as seen: if the count
            // went from 5 to 9, one long pass covers them all.
            ullSeen = m_ullCycles;
            if (!m_bBgRunning.load()) {
                break;
            }
            lastRun = std::chrono::steady_clock::now();
        }
        {
            // The hold flag is read under the mutex, which is what holdBackground relies on. A
            // held thread skips the pass but keeps its rhythm, so it goes on by itself once
            // released.
            std::lock_guard lock(m_bgMutex);
            if (!m_bBgHeld.load()) {
                runBackgroundLocked(a_unKind);
            }
        }
        // Written out after m_bgMutex is released, so slow output does not hold up the other
        // thread or a registration.
        m_log.flush();
        if (a_unKind == HOST_BG_LONG) {
            continue;
        }
        bool bNotify = false;
        {
            std::lock_guard lock(m_cycleMutex);
            ++m_ullCycles;
            // Copied under the mutex and acted on after it. If the long thread is not waiting yet
            // no wake-up is lost, because it compares the raised count before it sleeps.
            bNotify = m_bLongWaits;
        }
        if (bNotify) {
            m_cycleCv.notify_all();
        }
        // A socket that became ready while the cyclic method was away ends the
        // pause: waiting in the runtime costs the client nothing.
        if (m_pSockets != nullptr) {
            m_pSockets->waitForActivity(a_unPauseMs);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(a_unPauseMs));
        }
    }
}

void SimRuntime::startBackground(uint32_t a_unCyclicPauseMs, uint32_t a_unLongPauseMs)
{
    // While the threads run, a further call changes nothing, not even the pauses. After
    // stopBackground they can be started again.
    if (m_bBgRunning.exchange(true)) {
        return;
    }
    m_bgThreads.emplace_back([this, a_unCyclicPauseMs] { backgroundTask(HOST_BG_CYCLIC, a_unCyclicPauseMs); });
    m_bgThreads.emplace_back([this, a_unLongPauseMs] { backgroundTask(HOST_BG_LONG, a_unLongPauseMs); });
}

void SimRuntime::wakeModule()
{
    if (m_pSockets != nullptr) {
        m_pSockets->wakeWaiters();
    }
}

void SimRuntime::holdBackground(bool a_bHold)
{
    // Set before the lock is taken. A running pass must end before the lock is had, and any later
    // one sees the flag, so after a hold returns the threads call no background method until it is
    // lifted.
    m_bBgHeld.store(a_bHold);
    std::lock_guard lock(m_bgMutex);  // a call that runs ends first
}

void SimRuntime::stopBackground()
{
    {
        // The flag changes under m_cycleMutex, otherwise the long thread could check it, miss the
        // notification and then fall asleep.
        std::lock_guard lock(m_cycleMutex);
        m_bBgRunning.store(false);
    }
    m_cycleCv.notify_all();
    // The cyclic thread may be pausing at the sockets, where the condition variable does not reach
    // it.
    wakeModule();
    // Must not run on a background thread, since a thread cannot join itself. Without started
    // threads the loop does nothing.
    for (std::thread& t : m_bgThreads) {
        t.join();
    }
    m_bgThreads.clear();
}

// Returns false only for an unknown name. The command runs after m_mutex is released, so it may
// itself add or remove commands.
bool SimRuntime::runConsoleCommand(const std::string& a_strName, const std::vector<std::string>& a_args)
{
    CHostConsoleCommand* pCommand = nullptr;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_commands.find(a_strName);
        if (it == m_commands.end()) {
            return false;
        }
        pCommand = it->second;
    }
    HostConsoleArgs args{};
    // Arguments beyond HOST_CONSOLE_MAX_ARGS are dropped without notice and the count is cut to
    // match. The pointers refer to the caller's strings, so the command may use them only until
    // execute returns.
    for (size_t i = 0; i < a_args.size() && i < HOST_CONSOLE_MAX_ARGS; ++i) {
        args.astrArg[i] = a_args[i].c_str();
    }
    args.unCount = std::min<size_t>(a_args.size(), HOST_CONSOLE_MAX_ARGS);
    pCommand->execute(&args);
    return true;
}

std::vector<std::string> SimRuntime::consoleCommands()
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> names;
    for (const auto& [name, cmd] : m_commands) {
        names.push_back(name);
    }
    return names;
}

// Drops the pointers into the module without calling any of them. Taking m_bgMutex first waits for
// a background method that is still running. Registered applications and recorded memory blocks
// are not touched.
void SimRuntime::forgetModuleObjects()
{
    {
        std::lock_guard lock(m_bgMutex);
        m_background.clear();
    }
    std::lock_guard lock(m_mutex);
    m_packages.clear();
    m_commands.clear();
}

std::vector<std::string> SimRuntime::components()
{
    std::lock_guard lock(m_mutex);
    return m_components;
}

size_t SimRuntime::allocatedBlocks()
{
    std::lock_guard lock(m_memMutex);
    return m_blocks.size();
}

void SimRuntime::refuseMemory(uint64_t a_ullStillGranted)
{
    {
        std::lock_guard lock(m_memMutex);
        // Clamped because the counter is signed and negative means no limit: the largest 64-bit
        // number would otherwise turn into -1 and refuse nothing. Zero refuses from the next
        // request on.
        m_llGrantsLeft = static_cast<int64_t>(std::min<uint64_t>(a_ullStillGranted, INT64_MAX));
    }
    m_log.host(m_clock.tickMs(), "memory requests refused after " + std::to_string(a_ullStillGranted) + " more");
}

void SimRuntime::allowMemory()
{
    {
        std::lock_guard lock(m_memMutex);
        m_llGrantsLeft = -1;
    }
    m_log.host(m_clock.tickMs(), "memory requests served again");
}

// A negative result means that no limit is set.
int64_t SimRuntime::memoryGrantsLeft()
{
    std::lock_guard lock(m_memMutex);
    return m_llGrantsLeft;
}
