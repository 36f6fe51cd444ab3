// A simulated controller inside a test process, attached to the module's
// bridges and adapters (hostTrace, hostConsolePrintf, HostTickIf,
// HostOsServicesIf, HostStoragePathIf, CFsApi, ...) without loading the
// module. Each instance has a fresh state folder with the drive letters,
// removed again when it goes out of scope; B:/ is the project's data/ folder.
//
//   #include "host/inproc/SimInProcess.h"
//
//   TEST(Timer, FiresAcrossTheTickWrap)
//   {
//       SimOptions options;
//       options.unTickStart = 0xFFFFF000u;  // 4096 ms before the wrap
//       options.bHoldClock = true;          // time moves only when told
//       SimInProcess sim(options);
//       EXPECT_EQ(HostTickIf().getTickMs(), 0xFFFFF000u);
//       sim.clock().advanceMs(5000);
//       EXPECT_EQ(HostTickIf().getTickMs(), 904u);
//       EXPECT_TRUE(sim.log().contains(SimRecord::Kind::Trace, "..."));
//   }
//
// CMake: target_link_libraries(<test> PRIVATE websrv2_sim_inproc) or
// websrv2_unit_test(<Area> LINK websrv2_sim_inproc ...).
// One instance at a time per process.
#pragma once

#include "app/runtime/src/HostInterfaceSet.h"
#include "host/sim/SimRuntime.h"

class SimInProcess {
public:
    explicit SimInProcess(SimOptions a_options = SimOptions());
    ~SimInProcess();
    SimInProcess(const SimInProcess&) = delete;
    SimInProcess& operator=(const SimInProcess&) = delete;

    SimRuntime& runtime() { return m_runtime; }
    SimClock& clock() { return m_runtime.clock(); }
    SimFiles& files() { return m_runtime.files(); }
    SimLog& log() { return m_runtime.log(); }
    SimParams* params() { return m_runtime.params(); }

    // Host path of a drive path ("C:/USER/x"), for checking files directly.
    std::filesystem::path hostPath(const std::string& a_strDrivePath);

private:
    static SimOptions withDefaults(SimOptions a_options);

    SimRuntime m_runtime;
    HostInterfaceSet m_interfaces{};
};
