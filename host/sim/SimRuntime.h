// The simulated controller runtime: everything a module meets on the
// controller, in one object.
//
//   - the request interfaces (application, memory, trace, error report) with
//     their dispatcher, the trace/console/assertion/error sinks (log()),
//   - the application framework: applications handed over with
//     registerOaApplication, drive objects, packages and their parameter
//     hooks, background methods, console commands, runtime events,
//   - the service locator with every interface behind it,
//   - a state folder with the drive letters (see SimFiles).
//
// In-process use (unit tests of the library): see host/inproc/SimInProcess.h,
// which also attaches the module's bridges and adapters to the runtime.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/runtime/api/HostApplication.h"
#include "app/runtime/api/HostLocator.h"
#include "app/runtime/api/HostRequest.h"
#include "host/sim/SimClock.h"
#include "host/sim/SimFiles.h"
#include "host/sim/SimLog.h"
#include "host/sim/SimServices.h"

class SimCciEngine;
class SimDrive;
class SimKvtr;
class SimParams;
class SimSockets;

struct SimOptions {
    std::string strStateDir;    // empty: a fresh temporary folder, removed at the end
    std::string strFactoryDir;  // content of B:/; empty: an empty B:/
    std::string strParamFile;   // parameter table; empty: no parameters
    uint32_t unTickStart = 0;   // tick at start (0xFFFFF000 tests the wrap)
    bool bHoldClock = false;    // the clock stands still until advanced
    FILE* pOutput = nullptr;    // where records are printed; null: kept only
    std::string strDevice{};    // device flavour: "w333", "v515_3", empty or "none": neither
    bool bSampleTraces = false; // the drive's trace folders get sample files when they hold none
    // The one address the controller listens on (network order): its interfaces
    // (p8911, p8931) report it. 0 (every address): they report what the table
    // and the drive's saved values say.
    uint32_t unListenAddress = 0;
    // The trace filter from the start on (SimLog::setFilter), so that the
    // start's own notes pass it or not as later ones do.
    uint32_t unTraceMask = SimLog::kDefaultMask;
    uint32_t unTraceLevel = 4;
};

// A drive object of the simulated drive.
class SimDoHandle : public CDoHandle {
public:
    explicit SimDoHandle(uint32_t a_unNumber) : m_unNumber(a_unNumber) {}
    virtual ~SimDoHandle() = default;
    uint32_t getDoNumber() override { return m_unNumber; }
    uint32_t getKind() override { return HOST_DO_KIND; }

private:
    uint32_t m_unNumber;
};

class SimRuntime {
public:
    explicit SimRuntime(const SimOptions& a_options = {});
    ~SimRuntime();
    SimRuntime(const SimRuntime&) = delete;
    SimRuntime& operator=(const SimRuntime&) = delete;

    // ---- what a module is handed ----
    HostRequestIf* application() { return &m_appIf.head; }
    ExtOpiWebIf* locator();

    // ---- services, for tests and the console ----
    const std::filesystem::path& stateDir() const { return m_stateDir; }
    // Why the parameter table was not loaded (empty: it was, or none was asked for).
    const std::string& paramLoadError() const { return m_strParamError; }
    SimClock& clock() { return m_clock; }
    SimFiles& files() { return *m_pFiles; }
    SimLog& log() { return m_log; }
    SimIdentity& identity() { return m_identity; }
    SimDeviceState& deviceState() { return m_deviceState; }
    SimMedium& medium() { return m_medium; }
    SimDiagnostics& diagnostics() { return m_diagnostics; }
    SimOsServices& os() { return m_os; }
    SimJobs& jobs() { return *m_pJobs; }
    SimParams* params() { return m_pParams.get(); }
    // The drive's command engine on the channel parameters of drive object 1.
    SimCciEngine& cci() { return *m_pCci; }
    // Panel control, message buffers and trace files of the drive.
    SimDrive& drive() { return *m_pDrive; }
    SimSockets* sockets() { return m_pSockets.get(); }
    // The runtime's caller of the module's user-management table.
    SimKvtr& kvtr() { return *m_pKvtr; }
    void setParams(std::unique_ptr<SimParams> a_pParams);
    void setSockets(std::unique_ptr<SimSockets> a_pSockets);

    // ---- application framework ----
    // Applications handed over with registerOaApplication (process-wide).
    static std::vector<CAppOpiDeclare*> applications();
    static size_t applicationCount();
    // Forgets the applications registered from position a_unFirst on (their module is unloaded).
    static void forgetApplications(size_t a_unFirst);

    SimDoHandle* driveObject(uint32_t a_unNumber);  // made on first use

    uint32_t fireSystemReady();
    uint32_t fireNewDoInstance(uint32_t a_unDoNumber);
    uint32_t fireNewDoConfig(uint32_t a_unDoNumber, const uint32_t a_aunConfig[4]);
    uint32_t fireResetDo(uint32_t a_unDoNumber, uint32_t a_unKind = HOST_DO_KIND);
    // Save, load and their prepare events; a_pOut receives the first application's answer.
    uint32_t fireSaveAllParam(uint32_t a_unKind, const char* a_strDataPath, EvParamStoreOut* a_pOut = nullptr);
    uint32_t firePrepSaveAllParam(uint32_t a_unKind, const char* a_strDataPath, EvParamStoreOut* a_pOut = nullptr);
    uint32_t fireLoadAllParam(uint32_t a_unKind, const char* a_strDataPath, EvParamStoreOut* a_pOut = nullptr);
    uint32_t firePrepLoadAllParam(uint32_t a_unKind, const char* a_strDataPath, EvParamStoreOut* a_pOut = nullptr);
    // Waits for a save still running first: the drive finishes it before it stops.
    uint32_t fireSystemShutDown();
    // The drive's save of its parameters, as SaveAllParameters and the console's
    // "event save 2" run it: the drive's values to SimCciEngine::SAVED_VALUES, then
    // the save event that copies the applications' working copies (the RAM
    // drive) to permanent storage. Answers as fireSaveAllParam; a_pbSaved:
    // whether both were done.
    uint32_t saveAllParameters(EvParamStoreOut* a_pOut = nullptr, bool* a_pbSaved = nullptr);
    // The same on a task of its own, as the drive saves beside the module's
    // tasks (the command that asked polls for its end, never waits in it).
    std::shared_future<bool> startSaveAllParameters();
    // Until every save started so far has ended.
    void waitForSaves();
    // No save starts any more (it answers failure), and those started have ended.
    void closeSaves();

    struct Package {
        CAppDefaultPkg* pPackage;
        uint32_t unDoNumber;
        uint32_t unType;
        std::vector<uint16_t> params;
        bool bStarted;
    };
    std::vector<Package> packages();
    // The package that announced parameter a_unParam of a drive object, or null.
    CAppDefaultPkg* packageOf(uint32_t a_unDoNumber, uint16_t a_unParam);
    // Package reset of every package of a drive object (before a factory reset).
    void resetPackages(uint32_t a_unDoNumber);

    // Background methods: one call of every registered method of a kind.
    size_t runBackgroundOnce(uint32_t a_unKind);
    size_t backgroundCount(uint32_t a_unKind);
    // Calls the registered methods on their own tasks until stopBackground:
    // the cyclic ones with a pause between two calls, the long ones after a
    // cyclic call, at most once per a_unLongPauseMs.
    void startBackground(uint32_t a_unCyclicPauseMs = 5, uint32_t a_unLongPauseMs = 50);
    // Ends the module's wait for its sockets now: work was handed to it (a
    // command, an event, a job, a clock step) that it does in its cyclic call.
    void wakeModule();
    // Holds the tasks' calls (after the one running ends) so that a test can
    // make several changes between two calls; runBackgroundOnce still calls.
    void holdBackground(bool a_bHold);
    void stopBackground();

    // Console commands added with request 407. False when no command has the name.
    bool runConsoleCommand(const std::string& a_strName, const std::vector<std::string>& a_args);
    std::vector<std::string> consoleCommands();

    // Forgets every object of an unloaded module (packages, background
    // methods, console commands).
    void forgetModuleObjects();

    // Components registered with request 8.
    std::vector<std::string> components();
    // Blocks the module holds from request 301.
    size_t allocatedBlocks();
    // Memory requests (301) are refused from now on, once a_ullStillGranted
    // more have been served, as when the controller's memory is exhausted;
    // allowMemory serves them again.
    void refuseMemory(uint64_t a_ullStillGranted = 0);
    void allowMemory();
    // Requests still served before refusals start; -1 while none are refused.
    int64_t memoryGrantsLeft();

    struct RequestIf {
        HostRequestIf head;  // first: the module sees only this
        SimRuntime* pOwner;
        HostIfKind eWhich;
    };

private:
    template <uint32_t kSlot>
    static uint32_t slot(HostRequestIf* a_pIf, const HostWord* a_pBlock, HostAnswer* a_pAnswer);
    template <size_t... kSlots>
    static const HostRequestFn* slotTable(std::index_sequence<kSlots...>);

    uint32_t request(HostIfKind a_eWhich, uint32_t a_unSlot, const HostWord* a_pBlock, HostAnswer* a_pAnswer);
    uint32_t eachApplication(const char* a_strEvent, const std::function<uint32_t(CAppOpiDeclare*)>& a_call);
    uint32_t storeEvent(const char* a_strEvent, uint32_t a_unKind, const char* a_strDataPath, EvParamStoreOut* a_pOut,
                        uint32_t (CAppOpiDeclare::*a_pfn)(const EvParamStoreIn*, EvParamStoreOut*));
    void backgroundTask(uint32_t a_unKind, uint32_t a_unPauseMs);
    size_t runBackgroundLocked(uint32_t a_unKind);

    SimOptions m_options;
    std::string m_strParamError;
    bool m_bOwnStateDir = false;  // before m_stateDir, whose making sets it
    std::filesystem::path m_stateDir;
    SimClock m_clock;
    SimLog m_log;
    std::unique_ptr<SimFiles> m_pFiles;
    SimIdentity m_identity;
    SimDeviceState m_deviceState;
    SimMedium m_medium;
    SimDiagnostics m_diagnostics;
    SimOsServices m_os;
    SimStoragePath m_storagePath;
    std::unique_ptr<SimJobs> m_pJobs;
    SimWebRuvo m_webRuvo;
    std::unique_ptr<SimKvtr> m_pKvtr;
    std::unique_ptr<SimParams> m_pParams;
    std::unique_ptr<SimCciEngine> m_pCci;
    std::unique_ptr<SimDrive> m_pDrive;
    std::unique_ptr<SimSockets> m_pSockets;
    std::unique_ptr<ExtOpiWebIf> m_pLocator;

    RequestIf m_appIf;
    RequestIf m_memoryIf;
    RequestIf m_traceIf;
    RequestIf m_errorIf;
    RequestIf m_unusedIf[4];

    std::mutex m_mutex;  // packages, commands, components, drive objects
    std::map<uint32_t, std::unique_ptr<SimDoHandle>> m_doHandles;
    std::vector<Package> m_packages;
    std::map<std::string, CHostConsoleCommand*> m_commands;
    std::vector<std::string> m_components;
    std::mutex m_memMutex;  // the memory service: its blocks and grants
    std::unordered_map<void*, size_t> m_blocks;
    int64_t m_llGrantsLeft = -1;

    struct Background {
        CAppDefaultTimeSlice* pObject;
        uint32_t unDoNumber;
        uint32_t unType;
        uint32_t unKind;
    };
    std::recursive_mutex m_bgMutex;  // held while a method runs, so unregistering waits for it
    std::vector<Background> m_background;
    std::atomic<bool> m_bBgRunning{false};
    std::atomic<bool> m_bBgHeld{false};
    std::vector<std::thread> m_bgThreads;
    std::mutex m_cycleMutex;  // the cyclic calls counted for the long task
    std::condition_variable m_cycleCv;
    uint64_t m_ullCycles = 0;
    bool m_bLongWaits = false;  // the long task waits for the next cyclic call
    std::mutex m_saveMutex;
    std::vector<std::shared_future<bool>> m_saves;  // started by startSaveAllParameters
    bool m_bSavesClosed = false;                     // under m_saveMutex: the runtime is going
};
