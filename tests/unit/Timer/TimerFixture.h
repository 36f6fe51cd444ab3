// The library core on a simulated controller whose clock stands still until a
// test moves it.
#pragma once

#include <gtest/gtest.h>

#include "TestCore.h"
#include "app/websrv2/src/HostTickIf.h"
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
        // Days from 1970-01-01, counted in 400-year eras from March.
        int64_t y = a_time.nYear + 1600 - (a_time.nMonth < 2 ? 1 : 0);
        const int64_t era = y / 400;
        const int64_t yoe = y - era * 400;
        const int64_t mp = (a_time.nMonth + 10) % 12;
        const int64_t doy = (153 * mp + 2) / 5 + a_time.nDay;
        const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        const int64_t days = era * 146097 + doe - 719468;
        const uint32_t ms = ((a_time.nHour * 60u + a_time.nMinute) * 60u + a_time.nSecond) * 1000u + a_time.nMilliSecond;
        m_sim.clock().setDateTime(HostDateTime{static_cast<uint32_t>(days), ms});
    }

    // Gives back the core's reference in early shutdown, which stops the service.
    void StopTimerService()
    {
        MCB* pMCB = m_core.Mcb();
        pMCB->unEarlyShutdown = 1;
        HRLN_Free(pMCB, "Timer", &pMCB->pTimer);
    }
};
