// The library core on a simulated controller whose clock stands still until a
// test moves it.
#pragma once

#include <gtest/gtest.h>

#include "TestCore.h"
#include "app/runtime/src/HostTickIf.h"
#include "harlune/Config/tqm/HrlnpTime.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "host/inproc/SimInProcess.h"

class TimerFixture : public ::testing::Test {
protected:
    static SimOptions HeldClock()
    {
        SimOptions options;
        options.unTickStart = 5000;
        options.bHoldClock = true;
        return options;
    }

    SimInProcess m_sim{HeldClock()};
    TestCore m_core;
    const HRLN_TIMER_IF* m_pTimer = m_core.Mcb()->pTimer;

    void SetTick(uint32_t a_unTick) { m_sim.clock().setTick(a_unTick); }
    void Advance(uint32_t a_unMs) { m_sim.clock().advanceMs(a_unMs); }
    static uint32_t Tick() { return HostTickIf().getTickMs(); }

    // Sets the runtime's date to a time value (UTC).
    void SetSystemTime(const HRLN_TIME& a_time)
    {
        int64_t llSeconds = 0;
        ASSERT_FALSE(HRLN_IS_ERROR(HRLNP_TIME_mktime(&a_time, &llSeconds)));
        const auto unMs = static_cast<uint32_t>(llSeconds % 86400 * 1000 + a_time.nMilliSecond);
        m_sim.clock().setDateTime(HostDateTime{static_cast<uint32_t>(llSeconds / 86400), unMs});
    }

    // Gives back the core's reference in early shutdown, which stops the service.
    void StopTimerService()
    {
        MCB* pMCB = m_core.Mcb();
        pMCB->unEarlyShutdown = 1;
        HRLN_Free(pMCB, "Timer", &pMCB->pTimer);
    }
};
