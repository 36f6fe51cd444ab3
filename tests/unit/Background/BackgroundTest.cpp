// The background task's decision, the certificate regeneration state, the
// run-time measurement and the hook callbacks without their services.
#include <gtest/gtest.h>

#include "app/websrv2/src/CWebServerBgr.h"
#include "app/websrv2/src/CWebServerTimer.h"
#include "backend/modules/src/CWebServerCertHandler.h"
#include "backend/modules/src/CWebServerHRExtension.h"
#include "harlune/Packages/Hook/Hook.h"
#include "host/inproc/SimInProcess.h"
#include "host/sim/SimParams.h"
#include "TestCore.h"

namespace {

using Bgr = CWebServerBgr;

TEST(Background, NextActionTable)
{
    struct Case {
        Bgr::DecisionInputs in;  // enabled, failed, running, restart, known, init allowed, system running, state
        Bgr::Action expected;
    };
    const Case cases[] = {
        // Stopped and enabled: the device state decides.
        {{true, false, false, false, true, true, true, 0}, Bgr::TURN_ON},
        {{true, false, false, false, true, false, true, 700}, Bgr::IDLE},  // init not allowed
        {{true, false, false, false, true, true, false, 649}, Bgr::IDLE},
        {{true, false, false, false, true, true, false, 650}, Bgr::TURN_ON},
        {{true, false, false, false, true, true, false, 1}, Bgr::TURN_ON},
        {{true, false, false, false, true, true, false, 200}, Bgr::TURN_ON},
        {{true, false, false, false, true, true, false, 250}, Bgr::TURN_ON},
        {{true, false, false, false, true, true, false, 251}, Bgr::IDLE},
        {{true, false, false, false, false, true, true, 700}, Bgr::IDLE},  // no device state
        // Running and enabled.
        {{true, false, true, false, true, true, true, 0}, Bgr::CYCLIC_STEP},
        {{true, false, true, false, true, false, false, 700}, Bgr::CYCLIC_STEP},
        {{true, false, true, false, true, true, false, 100}, Bgr::IDLE},
        // Disabled or failed.
        {{false, false, true, true, true, true, true, 700}, Bgr::RESTART},
        {{false, false, true, false, true, true, true, 700}, Bgr::TURN_OFF},
        {{true, true, true, false, true, true, true, 700}, Bgr::TURN_OFF},
        {{false, false, false, true, true, true, true, 700}, Bgr::IDLE},
        {{true, true, false, false, true, true, true, 700}, Bgr::IDLE},
    };
    for (const Case& c : cases) {
        const Bgr::DecisionInputs& in = c.in;
        EXPECT_EQ(Bgr::nextAction(in), c.expected)
            << in.bEnabled << in.bStartFailed << in.bRunning << in.bRestartRequested << in.bDeviceStateKnown
            << in.bInitAllowed << in.bSystemRunning << " " << in.unDeviceState;
    }
}

// A restart request counts only while the server is enabled; a stopped or
// failed server takes it as the order to start again.
TEST(Background, RestartRequestsAndTheFailedState)
{
    SimInProcess sim;
    sim.runtime().deviceState().systemRunning = 0;
    sim.runtime().deviceState().smgState = 100;  // keeps the decision from starting anything
    CWebServerBgr bgr(1, nullptr);
    bgr.enable(1);
    bgr.requestRestart();
    bgr.requestRestart();
    EXPECT_FALSE(bgr.isEnabled());
    EXPECT_TRUE(bgr.isRestartRequested());
    EXPECT_EQ(bgr.decide(), Bgr::IDLE);
    EXPECT_TRUE(bgr.isEnabled()) << "the request enables it again";
    EXPECT_FALSE(bgr.isRestartRequested());

    bgr.enable(0);
    bgr.requestRestart();
    EXPECT_FALSE(bgr.isRestartRequested()) << "ignored while disabled";
    EXPECT_EQ(bgr.decide(), Bgr::IDLE);
    EXPECT_FALSE(bgr.isEnabled());

    // A switch-on keeps a waiting restart, which enables the server once it
    // has run; a switch-off drops it.
    bgr.enable(1);
    bgr.requestRestart();
    bgr.enable(1);
    EXPECT_TRUE(bgr.isRestartRequested());
    EXPECT_FALSE(bgr.isEnabled());
    bgr.enable(0);
    EXPECT_FALSE(bgr.isRestartRequested());
    EXPECT_EQ(bgr.decide(), Bgr::IDLE);
    EXPECT_FALSE(bgr.isEnabled());
}

TEST(CertHandler, RegenerationEnds)
{
    SimInProcess sim;
    SimParams& params = *sim.params();
    for (uint32_t unState : {CWebServerCertHandler::STATE_NO_ADDRESS, CWebServerCertHandler::STATE_IP_UNCHANGED}) {
        params.writeAsRuntime(1, 8394, 0, 0x23);
        CWebServerCertHandler::setRegenerationTrigger();
        CWebServerCertHandler::sslCertGenFinished(unState);
        double d = -1;
        ASSERT_TRUE(params.readAsRuntime(1, 8394, 0, d));
        EXPECT_EQ(d, 0) << "p8394 cleared after state " << unState;
        EXPECT_FALSE(CWebServerCertHandler::isRegenerationTriggered());
    }
    const uint32_t unCount = CWebServerCertHandler::getRegenerationCount();
    CWebServerCertHandler::sslCertGenFinished(CWebServerCertHandler::STATE_IP_CHANGED);
    CWebServerCertHandler::sslCertGenFinished(7);
    EXPECT_EQ(CWebServerCertHandler::getRegenerationCount(), unCount + 1);
    EXPECT_TRUE(sim.log().contains(SimRecord::Kind::Trace, "sslCertGenFinished() - unknown state!"));
}

TEST(Timer, OnlyTheSelectedPointRecords)
{
    SimOptions options;
    options.bHoldClock = true;
    SimInProcess sim(options);
    CWebServerTimer timer;
    timer.start(0);
    sim.clock().advanceMs(3);
    timer.stop(0);
    timer.start(1);  // the points the drive applications pass
    sim.clock().advanceMs(5);
    timer.stop(1);
    ASSERT_EQ(timer.sampleCount(), 1u);
    EXPECT_EQ(timer.sample(0), 3000u);
    for (int i = 0; i < 150; ++i) {
        timer.start(0);
        timer.stop(0);
    }
    EXPECT_EQ(timer.sampleCount(), CWebServerTimer::MAX_SAMPLES);
}

TEST(HRExtension, RouteGuardAnswers)
{
    struct Case {
        uint32_t unGuard;
        HRESULT32 expected;
    };
    const Case cases[] = {{0, 0}, {403, 0xD4510000u}, {404, 0xD4810000u}, {401, 0xE6B10000u}, {500, 0xE6B10000u}, {1, 0xE6B10000u}};
    for (const Case& c : cases) {
        EXPECT_EQ(CWebServerHRExtension::routeGuardAnswer(c.unGuard), c.expected) << c.unGuard;
    }
}

// The Hook service calls subscribers without data when they connect or go;
// a raise without its data is refused; the services the callbacks need are
// not held here, so they answer an error rather than reach for them.
TEST(HRExtension, CallbacksWithoutDataOrServices)
{
    TestCore core;
    using Ext = CWebServerHRExtension;
    struct Case {
        HRLN_PFN_HOOK_CALLBACK pfn;
        uint32_t unReason;
        HRESULT32 expected;
        const char* strRecord;  // the BAILED OUT record, if any
    };
    const Case cases[] = {
        {Ext::HeadersSecurityEventCB, 1, 0x12Au, nullptr},
        {Ext::HeadersSecurityEventCB, 4, 0xE683012Au, "\"HeadersSecurityEventCB\" BAILED OUT E683012A_err:  Null Parameter: a_pvHookData\n"},
        {Ext::DispatchSecurityEventCB, 2, 0x12Au, nullptr},
        {Ext::DispatchSecurityEventCB, 4, 0xE683012Au, "\"DispatchSecurityEventCB\" BAILED OUT E683012A_err:  Null Parameter: a_pvHookData\n"},
        {Ext::authenticationEventCB, 1, 0x50u, nullptr},
        {Ext::authenticationEventCB, 4, 0x50u, nullptr},
        {Ext::collectConnectionsCB, 1, 0xE6870050u, "\"collectConnectionsCb\" BAILED OUT E6870050_err:  Memory Error:pData\n"},
        {Ext::collectConnectionsCB, 3, 0xE6870050u, nullptr},
        {Ext::setPrivilegesCB, 2, 0xE6870050u, "\"setPrivilegesCB\" BAILED OUT E6870050_err:  Memory Error:pData\n"},
    };
    for (const Case& c : cases) {
        core.ClearTrace();
        EXPECT_EQ(c.pfn(nullptr, c.unReason, nullptr, nullptr), c.expected) << c.unReason;
        if (c.strRecord != nullptr) {
            EXPECT_TRUE(core.TraceContains(c.strRecord)) << core.TraceText();
        }
    }
    // An event with data while the Authentication service is not held.
    const struct {
        uintptr_t hSession;
        void* pECB;
        uint32_t unKind;
    } login{7, nullptr, Ext::SEC_LOGIN};
    EXPECT_EQ(Ext::authenticationEventCB(nullptr, 4, nullptr, const_cast<void*>(static_cast<const void*>(&login))),
              0xE6840050u);
    // A login of the runtime's own comes without a request: nothing to record, and no memory error.
    core.ClearTrace();
    for (HRLN_PFN_HOOK_CALLBACK pfn : {Ext::collectConnectionsCB, Ext::setPrivilegesCB}) {
        EXPECT_EQ(pfn(nullptr, 4, nullptr, const_cast<void*>(static_cast<const void*>(&login))), 0x50u);
    }
    EXPECT_FALSE(core.TraceContains("Memory Error")) << core.TraceText();
    EXPECT_EQ(Ext::loginCB(nullptr, nullptr, "a=b", "c=d", nullptr), 0xE6830050u);
    Ext extension;
    EXPECT_EQ(extension.subscribeToHooks(), 0xE6830115u) << "no Hook service";
    EXPECT_TRUE(core.TraceContains(" Null Parameter: CWebServerHRServices::getHookService()\n"));
}

}  // namespace
