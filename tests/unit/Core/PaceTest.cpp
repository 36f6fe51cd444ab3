#include <gtest/gtest.h>

#include "harlune/Core/HarluneCore/HrlnPace.h"

namespace {

constexpr uint32_t kWindow = 2000;
constexpr uint32_t kMinRate = 100;  // bytes a second

// A client's bytes over time against the minimum rate: behind by how much at the end.
TEST(Pace, BytesBuyOnlyTheirTimeAtTheMinimumRate)
{
    struct Case {
        const char* strWhat;
        uint32_t unEveryMs;
        uint32_t unBytes;
        uint32_t unSteps;
        bool bBehind;
    };
    const Case cases[] = {
        {"a byte just inside each window is a trickle", 1900, 1, 20, true},
        {"a byte every 0.5 s is a trickle too", 500, 1, 100, true},
        {"the minimum rate keeps up", 1000, kMinRate, 60, false},
        {"a large burst then silence runs out after one window", 100000, 1000000, 1, true},
        {"faster than the minimum is on time", 100, 50, 300, false},
    };
    for (const Case& c : cases) {
        uint32_t unNow = 0xFFFFF000u;  // across the tick's wrap
        HRLN_Pace pace = HRLN_NewPace(unNow, kWindow);
        for (uint32_t i = 0; i < c.unSteps; ++i) {
            unNow += c.unEveryMs;
            const bool bLate = HRLN_PaceBehind(pace, unNow) > 0;
            HRLN_PaceMoved(&pace, c.unBytes, unNow, kMinRate, kWindow);
            if (bLate) {
                break;
            }
        }
        EXPECT_EQ(HRLN_PaceBehind(pace, unNow + c.unEveryMs) > 0, c.bBehind) << c.strWhat;
    }
}

TEST(Pace, NoAmountOfBytesBuysMoreThanOneWindow)
{
    HRLN_Pace pace = HRLN_NewPace(0, kWindow);
    HRLN_PaceMoved(&pace, 1u << 30, 10, kMinRate, kWindow);
    EXPECT_EQ(HRLN_PaceBehind(pace, 10 + kWindow), 0u);
    EXPECT_EQ(HRLN_PaceBehind(pace, 10 + kWindow + 1), 1u);
}

TEST(Pace, AStepOfTheTickByHalfItsRangeOrMoreLeavesNoCredit)
{
    for (const uint32_t unStep : {2200000000u, 0xF0000000u}) {
        HRLN_Pace pace = HRLN_NewPace(1000, kWindow);
        const uint32_t unNow = 1000 + unStep;
        HRLN_PaceRestamp(&pace, unNow, kWindow);
        EXPECT_EQ(HRLN_PaceBehind(pace, unNow + 1), 1u) << unStep;
        // A byte after the step buys its own time, not a window.
        pace = HRLN_NewPace(1000, kWindow);
        HRLN_PaceMoved(&pace, 1, unNow, kMinRate, kWindow);
        EXPECT_EQ(HRLN_PaceBehind(pace, unNow + 1000 / kMinRate + 1), 1u) << unStep;
    }
    // On time within its window, a pace is left as it is.
    HRLN_Pace pace = HRLN_NewPace(1000, kWindow);
    HRLN_PaceRestamp(&pace, 1000, kWindow);
    EXPECT_EQ(pace.unDueMs, 1000 + kWindow);
}

}  // namespace
