/*
 * Checks the port's calendar arithmetic, clock reading, tick counter and random numbers. Days and
 * months count from 0, and the year in a time record counts from 1600, so 424 stands for 2024. The
 * tests that read the clock or the tick hold the simulated clock and set it themselves, so real
 * time does not affect them; the others run without a simulation.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "harlune/Config/tqm/HrlnpTime.h"
#include "host/inproc/SimInProcess.h"

namespace {

TEST(PortTime, LeapYearsAndDayOfYear)
{
    struct Case {
        int16_t day;    // from 0
        int16_t month;  // from 0
        int16_t year;
        int16_t dayOfYear;
    };
    const Case cases[] = {
        {5, 2, 2024, 65},   // 6 March of a leap year
        {5, 2, 2100, 64},   // 2100 is no leap year
        {5, 2, 2000, 65},
        {5, 2, 424, 65},    // years counted from 1600 follow the same rule
        {28, 1, 2024, 59},  // 29 February: no day added before March
        {0, 0, 2023, 0},
        {30, 11, 2023, 364},
        {30, 11, 2024, 365},
        {3, 12, 2023, 337}, // a month above 11 counts as December
    };
    // For {5, 2, 2024} January and February give 31 + 28 = 59, the day adds 5 and the leap day 1,
    // which makes 65. In 2100 the last step falls away and 64 remains. Month 12 is treated as 11:
    // 334 + 3 = 337.
    for (const Case& c : cases) {
        int16_t dayOfYear = -1;
        EXPECT_EQ(HRLNP_TIME_GetDayOfYear(c.day, c.month, c.year, &dayOfYear), 0x00000040u);
        EXPECT_EQ(dayOfYear, c.dayOfYear) << c.day << "." << c.month << "." << c.year;
    }
    EXPECT_EQ(HRLNP_TIME_GetDayOfYear(1, 1, 2024, nullptr), 0xE6830040u);
    // 1600 is a multiple of 400, so a year and its distance from 1600 give the same answer. That
    // is why 0 and 400 are leap years here.
    for (int32_t year : {2024, 2000, 1600, 0, 400}) {
        EXPECT_EQ(HRLNP_TIME_IsLeapYear(year), 1) << year;
    }
    for (int32_t year : {2023, 2100, 1900, 500, 2022}) {
        EXPECT_EQ(HRLNP_TIME_IsLeapYear(year), 0) << year;
    }
}

TEST(PortTime, SystemTimeFromTheRuntimeDate)
{
    SimOptions options;
    // A held clock cannot move on between setting the date and reading it back.
    options.bHoldClock = true;
    SimInProcess sim(options);
    struct Case {
        uint32_t days;  // since 1970-01-01
        // 45296789 is 43200 s for 12 hours, 2040 s for 34 minutes, 56 s and 789 ms.
        uint32_t ms;    // of the day
        // Weekdays count from Sunday as 0. Day 0 of 1970 was a Thursday, 4, so day 19722, which
        // leaves 3 when divided by 7, gives 7 and wraps to 0.
        HRLN_TIME expect;
    };
    // {second, minute, hour, day, month, year - 1600, weekday, day of year, dst, dst minutes, ms, us, ns}
    const Case cases[] = {
        {19782, 45296789, {56, 34, 12, 28, 1, 424, 4, 59, 0, 0, 789, 0, 0}},  // Thu 2024-02-29 12:34:56.789
        {0, 0, {0, 0, 0, 0, 0, 370, 4, 0, 0, 0, 0, 0, 0}},                   // Thu 1970-01-01
        {47541, 86399999, {59, 59, 23, 0, 2, 500, 1, 59, 0, 0, 999, 0, 0}},  // Mon 2100-03-01 23:59:59.999
        {19722, 0, {0, 0, 0, 30, 11, 423, 0, 364, 0, 0, 0, 0, 0}},           // Sun 2023-12-31
    };
    for (const Case& c : cases) {
        sim.clock().setDateTime(HostDateTime{c.days, c.ms});
        HRLN_TIME t{};
        ASSERT_EQ(HRLNP_TIME_GetSystemTime(&t), 0x00000040u);
        // Compares the whole record, so the daylight saving, microsecond and nanosecond fields
        // must come out as 0 too.
        EXPECT_EQ(std::memcmp(&t, &c.expect, sizeof t), 0) << "day " << c.days << ": " << t.nYear << "-" << t.nMonth
                                                           << "-" << t.nDay << " dow " << t.nDayOfWeek << " doy "
                                                           << t.nDayOfYear;
    }
    EXPECT_EQ(HRLNP_TIME_GetSystemTime(nullptr), 0xE6830040u);
}

TEST(PortTime, SecondsOfACalendarValue)
{
    struct Case {
        HRLN_TIME time;
        // 64 bits wide, since 1900 lies below the 32-bit range: 25567 days before 1970 times 86400
        // is 2208988800.
        int64_t seconds;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 370, 0, 0, 0, 0, 0, 0, 0}, 0},
        {{56, 34, 12, 28, 1, 424, 0, 0, 0, 0, 0, 0, 0}, 1709210096},   // 2024-02-29 12:34:56
        {{7, 14, 3, 18, 0, 438, 0, 0, 0, 0, 0, 0, 0}, 2147483647},     // 2038-01-19 03:14:07
        {{0, 0, 0, 0, 0, 300, 0, 0, 0, 0, 0, 0, 0}, -2208988800},      // 1900-01-01
    };
    // The weekday and day of year are left at 0 in the inputs, even for 29 February, so the
    // seconds must come from the date and time fields alone.
    for (const Case& c : cases) {
        int64_t seconds = 0;
        EXPECT_EQ(HRLNP_TIME_mktime(&c.time, &seconds), 0x00000040u);
        EXPECT_EQ(seconds, c.seconds);
    }
    int64_t seconds = 0;
    EXPECT_EQ(HRLNP_TIME_mktime(nullptr, &seconds), 0xE6830040u);

    // The call reports success but writes none of the three values, so a caller must set them
    // beforehand.
    int32_t zone = 60;
    int32_t dst = 1;
    int32_t dstMinutes = 30;
    EXPECT_EQ(HRLNP_TIME_GetTimeZone(&zone, &dst, &dstMinutes), 0x00000040u);
    EXPECT_EQ(zone, 60);
    EXPECT_EQ(dst, 1);
    EXPECT_EQ(dstMinutes, 30);
}

TEST(PortTime, TickIsNeverZero)
{
    SimOptions options;
    options.unTickStart = 0;
    options.bHoldClock = true;
    SimInProcess sim(options);
    EXPECT_EQ(HRLNP_TIME_GetTickCount(), 1u);
    sim.clock().advanceMs(5);
    // Only 0 is replaced, by 1. The count is not shifted, so five milliseconds later it reads 5
    // and not 6.
    EXPECT_EQ(HRLNP_TIME_GetTickCount(), 5u);
    sim.clock().setTick(0xFFFFFFFFu);
    EXPECT_EQ(HRLNP_TIME_GetTickCount(), 0xFFFFFFFFu);
}

// The seed no longer decides the numbers: equal seeds give different draws.
TEST(PortTime, RandomNumbersComeFromTheSystem)
{
    auto draw = [] {
        // Seeds with the same number before each series; a generator that followed its seed would
        // return the same eight values twice.
        HRLNP_srand(1);
        std::vector<int32_t> values;
        for (int i = 0; i < 8; ++i) {
            values.push_back(HRLNP_rand());
            EXPECT_GE(values.back(), 0);
        }
        return values;
    };
    EXPECT_NE(draw(), draw());

    uint8_t bytes[64] = {};
    ASSERT_TRUE(HRLNP_RandomBytes(bytes, sizeof bytes));
    const std::set<uint8_t> distinct(std::begin(bytes), std::end(bytes));
    // 64 random bytes hold about 57 different values on average, so 16 is far below what chance
    // would give, while a constant or barely filled buffer fails.
    EXPECT_GT(distinct.size(), 16u);
}

}  // namespace
