#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "HeapExhausted.h"
#include "app/runtime/src/ModuleExitList.h"
#include "app/runtime/src/WebHeap.h"
#include "app/websrv2/src/CWebServerParamManager.h"
#include "app/websrv2/src/CWebsrvDeclare.h"
#include "app/websrv2/src/WebAppSettings.h"
#include "backend/cci/src/CciInterpreter.h"
#include "host/inproc/SimInProcess.h"

namespace {

// The application object is the module's one static object, so one test
// drives it: system ready and a first drive-object instance.
TEST(Application, SystemReadyAndFirstInstance)
{
    // More static destructors than the module's exit list holds.
    static int s_object;
    for (uint32_t i = 0; i <= ModuleExitList::MAX_ENTRIES; ++i) {
        ModuleExitList::instance().add(&s_object, [](void*) {});
    }
    SimInProcess sim;
    SimRuntime& rt = sim.runtime();
    CWebsrvDeclare* app = CWebsrvDeclare::getInstance();
    ASSERT_EQ(SimRuntime::applications(), std::vector<CAppOpiDeclare*>{app});

    rt.fireSystemReady();
    EXPECT_EQ(rt.components(), std::vector<std::string>{"WEBSRV2"});
    EXPECT_EQ(app->getExtOpiWebIf(), rt.locator());
    EXPECT_TRUE(sim.log().contains(SimRecord::Kind::Trace, "CWebsrvDeclare::eventSystemReady()"));
    EXPECT_TRUE(sim.log().contains(SimRecord::Kind::Console,
                                   "Number of destructors of global variables is 513, maximum is set to 512"));
    const std::vector<SimRecord> records = sim.log().records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const SimRecord& r) {
        return r.kind == SimRecord::Kind::Assert && r.unFileId == 6250 && r.unLine == 176;
    }));
    ModuleExitList::instance().finalize();  // room again for what the instance registers

    rt.fireNewDoInstance(1);
    // The pools lock with a runtime semaphore from now on.
    EXPECT_TRUE(WebHeap::getInstance().semaphoreValid());
    EXPECT_EQ(rt.os().semaphoreCount(), 1u);
    EXPECT_TRUE(std::filesystem::exists(sim.hostPath("A:/USER/QUORVANT/RUVO/USERDATABASE.XML")));
    EXPECT_EQ(app->getHttpPort(), 8080);
    EXPECT_EQ(app->getHttpsPort(), 8443);
    EXPECT_EQ(app->getAdoNumber(), rt.identity().adoNumber.load());
    ASSERT_NE(app->getRamToRomState(), nullptr);
    ASSERT_NE(app->getDoInstance(), nullptr);  // the command channel
    ASSERT_NE(app->getUserListCache(), nullptr);
    ASSERT_NE(app->getConnectionList(), nullptr);
    EXPECT_EQ(getCciInterpreter(), app->getDoInstance());
    EXPECT_EQ(rt.consoleCommands(), std::vector<std::string>{"websrv"});

    // Settings loaded from the data path are the ones in use.
    ASSERT_NE(app->getWebAppSettings(), nullptr);
    EXPECT_EQ(app->getWebAppSettings()->autoSave(), 1);
    std::filesystem::create_directories(sim.hostPath("C:/DATA"));
    std::ofstream(sim.hostPath("C:/DATA/WEBAPPSETTINGS.JSON")) << R"({"autoSave":0})";
    EvParamStoreOut out{1, 0};
    rt.fireLoadAllParam(5, "C:/DATA", &out);
    EXPECT_EQ(out.unResult, 0u);
    EXPECT_EQ(app->getWebAppSettings()->autoSave(), 0);

    // What an unload runs: the pooled objects go while the runtime is there.
    ModuleExitList::instance().finalize();
    EXPECT_EQ(app->getRamToRomState(), nullptr);
    EXPECT_EQ(app->getDoInstance(), nullptr);
    EXPECT_EQ(app->getUserListCache(), nullptr);
    EXPECT_EQ(app->getWebAppSettings(), nullptr);
    EXPECT_EQ(app->getConnectionList(), nullptr);
}

}  // namespace

namespace {

// The values of an array read live in pool-backed vectors: with the pools
// exhausted the read answers the memory status, and reads again once they are
// back.
TEST(ParamManager, ArrayReadWithThePoolsExhausted)
{
    SimInProcess sim;
    CWebServerParamManager& params = CWebServerParamManager::getInstance();
    webstl::vector<uint16_t> ports;
    webstl::vector<uint32_t> results;
    {
        HeapExhausted full;
        EXPECT_EQ(params.getValueArray(1, 8987, 0, 1, ports, uint32_t{0}), CWebServerParamManager::RESULT_NO_MEMORY);
        EXPECT_EQ(params.getValueArray(1, 8987, 0, 1, ports, &results), CWebServerParamManager::RESULT_NO_MEMORY);
        EXPECT_TRUE(ports.empty());
    }
    ASSERT_EQ(params.getValueArray(1, 8987, 0, 1, ports, &results), WEB_ACC_OK);
    EXPECT_EQ(ports, (webstl::vector<uint16_t>{8080, 8443}));
}

}  // namespace
