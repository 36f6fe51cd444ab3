// Calendar time values: HTTP dates, ctime text, calendar arithmetic, packing,
// comparison, zones, durations and expiry tests.
#include <cstring>
#include <string>

#include "TimerFixture.h"
#include "harlune/Core/HarluneCore/Stream.h"

namespace {

// Results shared by many checks. TIME_IGNORED does not mean that nothing happened: Compare returns
// it for unequal values and the additions return it together with a correct new date. Testing for
// TIME_OK alone would misread those calls.
constexpr HRESULT32 TIME_OK = 0x0000000B;
constexpr HRESULT32 TIME_IGNORED = 0x6063000B;
constexpr HRESULT32 TIME_INVALID = 0xD3C4000B;

// Takes calendar numbers as people write them and stores them the way HRLN_TIME counts: years from
// 1600, months and days from 0. So 1994-11-06 is kept as 394, 10, 5. The day of the week and of
// the year stay 0 and are not computed here, so they may not fit the date.
HRLN_TIME MakeTime(int a_nYear, int a_nMonth, int a_nDay, int a_nHour = 0, int a_nMinute = 0, int a_nSecond = 0,
                   int a_nMs = 0)
{
    HRLN_TIME t{};
    t.nYear = static_cast<int16_t>(a_nYear - 1600);
    t.nMonth = static_cast<int16_t>(a_nMonth - 1);
    t.nDay = static_cast<int16_t>(a_nDay - 1);
    t.nHour = static_cast<int16_t>(a_nHour);
    t.nMinute = static_cast<int16_t>(a_nMinute);
    t.nSecond = static_cast<int16_t>(a_nSecond);
    t.nMilliSecond = static_cast<int16_t>(a_nMs);
    return t;
}

class TimeTest : public TimerFixture {
protected:
    std::string HttpDate(const HRLN_TIME& a_time)
    {
        char strBuffer[HRLN_TIME_MAX_TIME_STRING];
        // In and out value: the buffer's size before the call, the length of the text without its
        // terminator after it.
        uint32_t unSize = sizeof(strBuffer);
        EXPECT_EQ(m_pTimer->ToStringBuffer(&a_time, strBuffer, &unSize), TIME_OK);
        return std::string(strBuffer, unSize);
    }
    // Date fields after arithmetic, as "YYYY-MM-DD hh:mm:ss.mmm".
    static std::string Show(const HRLN_TIME& t)
    {
        char str[64];
        // Turns the stored offsets back into calendar numbers. Weekday, day of year, daylight
        // saving and everything below milliseconds are left out, so tests that care about those
        // fields check them separately.
        std::snprintf(str, sizeof(str), "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.nYear + 1600, t.nMonth + 1, t.nDay + 1,
                      t.nHour, t.nMinute, t.nSecond, t.nMilliSecond);
        return str;
    }
};

// IMF-fixdate examples (RFC 7231 section 7.1.1.1) and calendar corner dates.
TEST_F(TimeTest, HttpDatesParseAndPrintBack)
{
    struct Case {
        const char* strDate;
        int nYear, nMonth, nDay, nHour, nMinute, nSecond, nDayOfWeek, nDayOfYear;
    };
    // Weekdays count from Sunday as 0 and days of the year from 0. The 29th of February 2000 and
    // the 1st of March 2100 both have day 59, because 2100 is not a leap year; the last day of
    // 2000 has 365.
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 1994, 11, 6, 8, 49, 37, 0, 309},
        {"Fri, 28 Jul 2023 10:15:00 GMT", 2023, 7, 28, 10, 15, 0, 5, 208},
        {"Tue, 29 Feb 2000 00:00:00 GMT", 2000, 2, 29, 0, 0, 0, 2, 59},
        {"Mon, 01 Mar 2100 12:00:00 GMT", 2100, 3, 1, 12, 0, 0, 1, 59},
        {"Sat, 01 Jan 1600 00:00:00 GMT", 1600, 1, 1, 0, 0, 0, 6, 0},
        {"Sat, 31 Dec 2022 23:59:59 GMT", 2022, 12, 31, 23, 59, 59, 6, 364},
        {"Sun, 31 Dec 2000 00:00:00 GMT", 2000, 12, 31, 0, 0, 0, 0, 365},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strDate);
        HRLN_TIME t{};
        ASSERT_EQ(m_pTimer->FromString(c.strDate, &t), TIME_OK);
        EXPECT_EQ(Show(t), Show(MakeTime(c.nYear, c.nMonth, c.nDay, c.nHour, c.nMinute, c.nSecond)));
        EXPECT_EQ(t.nDayOfWeek, c.nDayOfWeek);
        EXPECT_EQ(t.nDayOfYear, c.nDayOfYear);
        EXPECT_EQ(HttpDate(t), c.strDate);

        // An impossible weekday to begin with, so a call that wrote nothing would fail the
        // comparison. GetDayOfWeek expects the stored offsets, not calendar numbers.
        int16_t nDayOfWeek = -1;
        EXPECT_EQ(m_pTimer->GetDayOfWeek(t.nDay, t.nMonth, t.nYear, &nDayOfWeek), TIME_OK);
        EXPECT_EQ(nDayOfWeek, c.nDayOfWeek);

        // The packed variants have to read the same text and print it back unchanged.
        HRLN_TIME_PACKED packed{};
        ASSERT_EQ(m_pTimer->FromStringP(c.strDate, &packed), TIME_OK);
        char strBuffer[HRLN_TIME_MAX_TIME_STRING];
        uint32_t unSize = sizeof(strBuffer);
        EXPECT_EQ(m_pTimer->ToStringBufferP(&packed, strBuffer, &unSize), TIME_OK);
        EXPECT_EQ(std::string(strBuffer, unSize), c.strDate);
    }
}

TEST_F(TimeTest, HttpDateParsingRefusesBadTexts)
{
    // Month names are matched whole. In a joined list such as "JanFeb", the letters "anF" do occur
    // but start at offset 1, which is no multiple of three. Numbers need their full width, so "6
    // Nov" fails where "06 Nov" passes.
    const char* const cases[] = {
        "Sun, 06 Nov 1599 08:49:37 GMT",  // before the calendar's base year
        "Sun, 06 Xyz 1994 08:49:37 GMT",  // unknown month
        "Sun, 06 anF 1994 08:49:37 GMT",  // found, but not at a month boundary
        "Sun, 00 Nov 1994 08:49:37 GMT",  // day 0
        "Sun, 06 Nov 1994 24:00:00 GMT",  // hour out of range
        "Fri, 30 Feb 2024 00:00:00 GMT",  // no such day
        "Sunday, 06-Nov-94 08:49:37 GMT",
        "",
        // Names are whole, fields are digits, the zone is GMT.
        "Xyz, 06 J 1994 -0:-0:-0 ABC",
        "Sun, 06 J 1994 08:49:37 GMT",
        "Sun, 06 No 1994 08:49:37 GMT",
        "Sun, 06 ov 1994 08:49:37 GMT",
        "Xyz, 06 Nov 1994 08:49:37 GMT",
        "Sun, +6 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 08:-9:37 GMT",
        "Sun, 06 Nov 1994 08:49: 7 GMT",
        "Sun, 06 Nov 1994 08:49:37 ABC",
        "Sun, 06 Nov 1994 08:49:37",
        "Sun, 6 Nov 1994 08:49:37 GMT",
        "Sun,06 Nov 1994 08:49:37 GMT",
    };
    for (const char* strDate : cases) {
        SCOPED_TRACE(strDate);
        // Starts from a valid date whose stored year is 400. The zero expected afterwards
        // therefore proves that the failing call cleared the output.
        HRLN_TIME t = MakeTime(2000, 1, 1);
        EXPECT_EQ(m_pTimer->FromString(strDate, &t), TIME_INVALID);
        EXPECT_EQ(t.nYear, 0) << "output cleared";
    }
    // The date takes 29 characters, so the view ends right after "GMT" and the rest of the literal
    // must not be looked at.
    const MSTR view = MSTR_View("Sun, 06 Nov 1994 08:49:37 GMT trailing", 29);
    HRLN_TIME t{};
    EXPECT_EQ(m_pTimer->FromString(&view, &t), TIME_OK) << "a counted string is read to its length";
}

TEST_F(TimeTest, TextBuffersMustHoldTheWholeText)
{
    const HRLN_TIME t = MakeTime(2023, 7, 28, 10, 15, 0);
    char strBuffer[64];
    // One byte below the constant is refused, so callers should size their buffers by
    // HRLN_TIME_MAX_TIME_STRING.
    uint32_t unSize = HRLN_TIME_MAX_TIME_STRING - 1;
    EXPECT_EQ(m_pTimer->ToStringBuffer(&t, strBuffer, &unSize), 0xE687000Bu);

    unSize = sizeof(strBuffer);
    EXPECT_EQ(m_pTimer->CTime(&t, strBuffer, &unSize), TIME_OK);
    EXPECT_STREQ(strBuffer, "Fri Jul 28 10:15:00 2023");
    EXPECT_EQ(unSize, 24u);
    // The text has 24 characters and needs a 25th byte for its terminator, so 24 is one too few.
    // The size has to be set before each call, because the call before it stored a length there.
    unSize = 24;
    EXPECT_EQ(m_pTimer->CTime(&t, strBuffer, &unSize), 0xE687000Bu);

    char strOwned[HRLN_TIME_MAX_TIME_STRING];
    MSTR mstr = MSTR_View(strOwned, 0);
    // MSTR_View gives a read-only view. Clearing the flags makes it a writable destination over
    // strOwned, and ToString then sets the length, which starts at 0.
    mstr.byFlags = 0;
    EXPECT_EQ(m_pTimer->ToString(&t, &mstr), TIME_OK);
    EXPECT_EQ(std::string(mstr.strContent, mstr.unLength), "Fri, 28 Jul 2023 10:15:00 GMT");
}

TEST_F(TimeTest, NoTimeMeansNow)
{
    // Pins the fixture's clock, so that a null time, which stands for the present moment, has a
    // text known in advance.
    SetSystemTime(MakeTime(1994, 11, 6, 8, 49, 37));
    char strBuffer[HRLN_TIME_MAX_TIME_STRING];
    uint32_t unSize = sizeof(strBuffer);
    EXPECT_EQ(m_pTimer->ToStringBuffer(nullptr, strBuffer, &unSize), TIME_OK);
    EXPECT_STREQ(strBuffer, "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST_F(TimeTest, SystemTimeFollowsTheRuntimeDate)
{
    struct Case {
        HRLN_TIME date;
        int16_t nDayOfWeek;
        int16_t nDayOfYear;
    };
    // The order matters, since one timer serves the whole table. The same day comes twice in a row
    // with different times, then an earlier day follows, so a date part kept from the previous
    // case would show up as a wrong result.
    const Case cases[] = {
        {MakeTime(1970, 1, 1), 4, 0},
        {MakeTime(2000, 2, 29, 23, 59, 59, 999), 2, 59},
        {MakeTime(2100, 3, 1, 12), 1, 59},
        {MakeTime(2024, 12, 31, 6, 30), 2, 365},
        {MakeTime(2024, 12, 31, 23, 59, 59, 999), 2, 365},  // the same day again, later
        {MakeTime(1970, 1, 1, 0, 0, 1), 4, 0},              // an earlier day again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.date));
        SetSystemTime(c.date);
        HRLN_TIME now{};
        // The unpacked call reports a different success code from its packed counterpart below.
        ASSERT_EQ(m_pTimer->GetSystemTime(&now), 0x00000040u);
        EXPECT_EQ(Show(now), Show(c.date));
        EXPECT_EQ(now.nDayOfWeek, c.nDayOfWeek);
        EXPECT_EQ(now.nDayOfYear, c.nDayOfYear);
        EXPECT_EQ(now.nIsDst, 0);
        // The packed clock value goes through UnPack and must show the same date down to the
        // millisecond, as in the 999 ms cases.
        HRLN_TIME_PACKED packed{};
        EXPECT_EQ(m_pTimer->GetSystemTimeP(&packed), TIME_OK);
        HRLN_TIME unpacked{};
        m_pTimer->UnPack(&packed, &unpacked);
        EXPECT_EQ(Show(unpacked), Show(c.date));
    }
}

TEST_F(TimeTest, AdditionsCarryIntoRealDates)
{
    struct Case {
        const char* name;
        HRLN_TIME start;
        int64_t nAddMs;
        const char* strExpected;
        HRESULT32 unResult;
    };
    const int64_t DAY = 86400000;
    // The result depends on the amount added, not on whether the date changes. One second across
    // New Year returns TIME_OK, whereas adding a whole day or more returns TIME_IGNORED, with a
    // correct date in both cases.
    const Case cases[] = {
        {"into the next year", MakeTime(2023, 12, 31, 23, 59, 59), 1000, "2024-01-01 00:00:00.000", TIME_OK},
        {"month by month", MakeTime(2024, 1, 31), 30 * DAY, "2024-03-01 00:00:00.000", TIME_IGNORED},
        {"back month by month", MakeTime(2024, 3, 1), -30 * DAY, "2024-01-31 00:00:00.000", TIME_IGNORED},
        {"leap day", MakeTime(2024, 2, 28, 12), DAY, "2024-02-29 12:00:00.000", TIME_IGNORED},
        {"no leap day in 2100", MakeTime(2100, 2, 28, 12), DAY, "2100-03-01 12:00:00.000", TIME_IGNORED},
        {"a borrow through every field", MakeTime(2024, 1, 1), -1, "2023-12-31 23:59:59.999", TIME_OK},
        {"just under a day", MakeTime(2024, 1, 1), DAY - 1000, "2024-01-01 23:59:59.000", TIME_OK},
        {"a year of days", MakeTime(2023, 3, 15), 366 * DAY, "2024-03-15 00:00:00.000", TIME_IGNORED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HRLN_TIME t = c.start;
        HRESULT32 result = 0;
        // Whole seconds go through AddSeconds because 30 days are 2,592,000,000 ms, more than a
        // 32-bit signed argument can hold, but just 2,592,000 s. The remaining amount, -1 ms, goes
        // through AddTicks.
        if (c.nAddMs % 1000 == 0) {
            result = m_pTimer->AddSeconds(&t, static_cast<int32_t>(c.nAddMs / 1000));
        } else {
            result = m_pTimer->AddTicks(&t, static_cast<int32_t>(c.nAddMs), 0);
        }
        EXPECT_EQ(result, c.unResult);
        EXPECT_EQ(Show(t), c.strExpected);
        EXPECT_EQ(m_pTimer->CheckValid(&t), TIME_OK);
        // MakeTime left the weekday at 0, so the addition itself must have computed it.
        // GetDayOfWeek supplies the expected value from the new date.
        int16_t nDayOfWeek = -1;
        m_pTimer->GetDayOfWeek(t.nDay, t.nMonth, t.nYear, &nDayOfWeek);
        EXPECT_EQ(t.nDayOfWeek, nDayOfWeek);
    }
}

TEST_F(TimeTest, PackingKeepsEveryPackedField)
{
    HRLN_TIME t = MakeTime(2023, 7, 28, 10, 15, 42, 999);
    t.nMicroSecond = 456;
    t.nNanoSecond = 700;
    // Daylight saving has no place in the packed form: it is set here and must come back as 0. The
    // weekday is not carried either but worked out from the date, since t holds 0 and the result
    // is 5, a Friday.
    t.nIsDst = 1;
    t.nDstMinutes = 60;
    HRLN_TIME_PACKED packed{};
    ASSERT_EQ(m_pTimer->Pack(&t, &packed), TIME_OK);
    EXPECT_EQ(m_pTimer->IsEmptyP(&packed), 0u);
    HRLN_TIME back{};
    ASSERT_EQ(m_pTimer->UnPack(&packed, &back), TIME_OK);
    EXPECT_EQ(Show(back), Show(t));
    EXPECT_EQ(back.nMicroSecond, 456);
    EXPECT_EQ(back.nNanoSecond, 700);
    EXPECT_EQ(back.nIsDst, 0);
    EXPECT_EQ(back.nDayOfWeek, 5);

    EXPECT_EQ(m_pTimer->InitP(&packed), TIME_OK);
    EXPECT_EQ(m_pTimer->IsEmptyP(&packed), 1u);
    HRLN_TIME_PACKED broken{0, 60u << 10};  // second 60
    EXPECT_EQ(m_pTimer->UnPack(&broken, &back), TIME_INVALID);
    // 2624 is stored as 1024, the first value that ten bits cannot hold. The last year that fits
    // is 2623.
    HRLN_TIME late = MakeTime(2624, 1, 1);
    EXPECT_EQ(m_pTimer->Pack(&late, &packed), TIME_INVALID) << "ten bits of year";
}

TEST_F(TimeTest, ValidityChecksEveryField)
{
    struct Case {
        int16_t HRLN_TIME::*pField;
        int16_t nBad;
    };
    // Days and months count from 0, so 31 and 12 are the first values out of range. Each row
    // changes one field of an otherwise valid date through a member pointer, so a refusal can be
    // traced to that field.
    const Case cases[] = {
        {&HRLN_TIME::nSecond, 60},      {&HRLN_TIME::nMinute, -1},      {&HRLN_TIME::nHour, 24},
        {&HRLN_TIME::nDay, 31},         {&HRLN_TIME::nMonth, 12},       {&HRLN_TIME::nYear, -1},
        {&HRLN_TIME::nDayOfWeek, 7},    {&HRLN_TIME::nDayOfYear, 366},  {&HRLN_TIME::nIsDst, 2},
        {&HRLN_TIME::nMilliSecond, 1000}, {&HRLN_TIME::nMicroSecond, 1000}, {&HRLN_TIME::nNanoSecond, -1},
    };
    for (const Case& c : cases) {
        HRLN_TIME t = MakeTime(2023, 7, 28);
        t.*c.pField = c.nBad;
        EXPECT_EQ(m_pTimer->CheckValid(&t), TIME_INVALID) << c.nBad;
    }
    HRLN_TIME t = MakeTime(2023, 7, 28);
    // The daylight saving minutes are an exception: even -999 passes the check, so code that uses
    // them cannot rely on CheckValid to bound them.
    t.nDstMinutes = -999;
    EXPECT_EQ(m_pTimer->CheckValid(&t), TIME_OK);
    EXPECT_EQ(m_pTimer->CheckValid(nullptr), 0xE683000Bu);
}

TEST_F(TimeTest, CompareOrdersValuesOfOneDaylightSavingState)
{
    const HRLN_TIME a = MakeTime(2023, 7, 28, 10, 15, 0, 1);
    const HRLN_TIME b = MakeTime(2023, 7, 28, 10, 15, 0, 2);
    int32_t nResult = 9;
    EXPECT_EQ(m_pTimer->Compare(&a, &a, &nResult), TIME_OK);
    EXPECT_EQ(nResult, 0);
    // The order is found in nResult, as -1, 0 or 1 for the first value against the second. The
    // return code merely tells equal from unequal.
    EXPECT_EQ(m_pTimer->Compare(&a, &b, &nResult), TIME_IGNORED);
    EXPECT_EQ(nResult, -1);
    EXPECT_EQ(m_pTimer->Compare(&b, &a, &nResult), TIME_IGNORED);
    EXPECT_EQ(nResult, 1);
    HRLN_TIME summer = b;
    // Values with different daylight saving states are refused instead of being ordered, so they
    // need converting to one state first.
    summer.nIsDst = 1;
    EXPECT_EQ(m_pTimer->Compare(&a, &summer, &nResult), 0xE684000Bu);

    HRLN_TIME_PACKED pa{};
    HRLN_TIME_PACKED pb{};
    m_pTimer->Pack(&a, &pa);
    m_pTimer->Pack(&b, &pb);
    EXPECT_EQ(m_pTimer->CompareP(&pb, &pa, &nResult), TIME_IGNORED);
    EXPECT_EQ(nResult, 1);
}

TEST_F(TimeTest, ZoneConversionsAreInverse)
{
    const HRLN_TIME utc = MakeTime(2023, 12, 31, 23, 30);
    HRLN_TIME local{};
    // The offset of 60 minutes and the active daylight saving of another 60 add up to two hours,
    // which carries 23:30 into the next year. The way back takes the same arguments and clears the
    // daylight saving state.
    EXPECT_EQ(m_pTimer->UTCtoLocalTime(&utc, 60, 1, 60, &local), TIME_OK);
    EXPECT_EQ(Show(local), "2024-01-01 01:30:00.000");
    EXPECT_EQ(local.nIsDst, 1);
    EXPECT_EQ(local.nDstMinutes, 60);
    HRLN_TIME back{};
    EXPECT_EQ(m_pTimer->LocaltoUTCTime(&local, 60, 1, 60, &back), TIME_OK);
    EXPECT_EQ(Show(back), Show(utc));
    EXPECT_EQ(back.nIsDst, 0);

    HRLN_TIME_PACKED packed{};
    HRLN_TIME_PACKED packedLocal{};
    m_pTimer->Pack(&utc, &packed);
    // With the daylight saving argument at 0, the 60 minutes that follow it do not count. Just the
    // -300 minutes apply, and 23:30 becomes 18:30.
    EXPECT_EQ(m_pTimer->UTCtoLocalTimeP(&packed, -300, 0, 60, &packedLocal), TIME_OK);
    HRLN_TIME unpacked{};
    m_pTimer->UnPack(&packedLocal, &unpacked);
    EXPECT_EQ(Show(unpacked), "2023-12-31 18:30:00.000");
}

TEST_F(TimeTest, Differences)
{
    const HRLN_TIME a = MakeTime(2024, 3, 1, 0, 0, 1, 500);
    const HRLN_TIME b = MakeTime(2024, 2, 29);
    int32_t nDiff = 0;
    // The distance is one day and 1.5 seconds. Whole seconds are cut toward zero, so swapping the
    // arguments gives -86401 and not -86402. DiffTicks below keeps the half second.
    EXPECT_EQ(m_pTimer->DiffUnpacked(&a, &b, &nDiff), TIME_OK);
    EXPECT_EQ(nDiff, 86401);
    EXPECT_EQ(m_pTimer->DiffUnpacked(&b, &a, &nDiff), TIME_OK);
    EXPECT_EQ(nDiff, -86401);
    EXPECT_EQ(m_pTimer->DiffTicks(&a, &b, 1, &nDiff), TIME_OK);
    EXPECT_EQ(nDiff, 86401500);

    const HRLN_TIME far = MakeTime(2024, 3, 25);
    // 25 days are 2,160,000,000 ms, above the signed 32-bit limit of 2,147,483,647. The number is
    // still right when read as unsigned, and TIME_IGNORED warns the caller to do so.
    EXPECT_EQ(m_pTimer->DiffTicks(&far, &b, 1, &nDiff), TIME_IGNORED) << "more than 23 days";
    EXPECT_EQ(static_cast<uint32_t>(nDiff), 25u * 86400000u);

    const HRLN_TIME old = MakeTime(1956, 2, 29);
    // The gap in years decides here. The exact distance of 24838 days and one second would still
    // fit 31 bits, yet the result is held at the largest value.
    EXPECT_EQ(m_pTimer->DiffUnpacked(&a, &old, &nDiff), TIME_IGNORED) << "68 years apart";
    EXPECT_EQ(nDiff, 0x7FFFFFFF);
}

TEST_F(TimeTest, DurationTexts)
{
    // The date matters for the "y" unit alone, because a year is measured on the calendar from
    // now. From here it spans 29 February 2024 and so has 366 days; the other units have fixed
    // lengths.
    SetSystemTime(MakeTime(2023, 3, 1));
    struct Case {
        const char* strText;
        const char* strDefaultUnit;
        bool bMilliseconds;
        HRESULT32 unResult;
        uint32_t unValue;
    };
    // A number without a unit takes the default unit, or seconds when none is given. The limit of
    // 2,147,483,647 applies to the converted value: 3000000s is fine as a number but would be
    // 3,000,000,000 ms and is refused.
    const Case cases[] = {
        {"10s", nullptr, false, TIME_OK, 10},
        {"10s", nullptr, true, TIME_OK, 10000},
        {"250ms", nullptr, true, TIME_OK, 250},
        {"1w", nullptr, false, TIME_OK, 604800},
        {"2d", nullptr, false, TIME_OK, 172800},
        {"3h", nullptr, false, TIME_OK, 10800},
        {"5m", nullptr, false, TIME_OK, 300},
        {"7", nullptr, false, TIME_OK, 7},
        {"7", "m", false, TIME_OK, 420},
        {"1500", "ms", true, TIME_OK, 1500},
        {"1y", nullptr, false, TIME_OK, 366 * 86400},  // 2023-03-01 to 2024-03-01
        {"3x", nullptr, false, 0xE683000B, 0},
        {"10s later", nullptr, false, 0xE683000B, 0},
        {"s", nullptr, false, 0xE683000B, 0},
        {"2147483647", nullptr, false, TIME_OK, 2147483647},
        {"2147483648", nullptr, false, 0xE683000B, 0},
        {"3000000s", nullptr, true, 0xE683000B, 0},
        {"99999y", nullptr, false, 0xE683000B, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strText);
        // Neither a valid result in the table nor 0, so a refused text has to have written the
        // expected 0 itself.
        uint32_t unValue = 99;
        const HRLN_STRARG unit = c.strDefaultUnit;
        const HRESULT32 result = c.bMilliseconds ? m_pTimer->ToMilliSeconds(c.strText, unit, &unValue)
                                                 : m_pTimer->ToSeconds(c.strText, unit, &unValue);
        EXPECT_EQ(result, c.unResult);
        EXPECT_EQ(unValue, c.unValue);
    }
}

TEST_F(TimeTest, ElapsedTicksSurviveTheWrap)
{
    // 64 ticks before the 32-bit counter wraps. After 100 ticks the counter stands at 36, and the
    // unsigned difference to the start is still 100.
    SetTick(0xFFFFFFC0u);
    const uint32_t unStart = Tick();
    uint32_t unNow = 0;
    Advance(100);
    // Passing 0 as the present tick makes the call read the clock and report the reading in unNow.
    // A difference equal to the limit is still in time; one tick more is not.
    EXPECT_EQ(m_pTimer->CheckElapsed(0, unStart, 100, &unNow), TIME_OK);
    EXPECT_EQ(unNow, Tick());
    Advance(1);
    EXPECT_EQ(m_pTimer->CheckElapsed(0, unStart, 100, &unNow), 0xE866000Bu);
    // An explicit tick replaces the clock. By now 101 ticks have gone by, yet the given value lies
    // 50 after the start and passes. The output pointer may be null.
    EXPECT_EQ(m_pTimer->CheckElapsed(unStart + 50, unStart, 100, nullptr), TIME_OK);
}

TEST_F(TimeTest, ExpiryOfTimeValues)
{
    const HRLN_TIME reference = MakeTime(2024, 2, 29, 23, 59, 59, 500);
    HRLN_TIME later = reference;
    // Exactly 1000 ms later, which falls on 1 March 00:00:00.500. The limit itself has not
    // expired, and the extra tick added below tips it over.
    m_pTimer->AddTicks(&later, 1000, 0);
    EXPECT_EQ(m_pTimer->CheckExpired(&later, &reference, 1000), TIME_OK);
    m_pTimer->AddTicks(&later, 1, 0);
    EXPECT_EQ(m_pTimer->CheckExpired(&later, &reference, 1000), 0xE866000Bu);

    SetSystemTime(MakeTime(2024, 3, 2));
    // A null first time means the clock, which now stands 86,400,500 ms after the reference. A
    // limit of one day is therefore exceeded by half a second, while one more second is enough.
    EXPECT_EQ(m_pTimer->CheckExpired(nullptr, &reference, 86400000), 0xE866000Bu);
    EXPECT_EQ(m_pTimer->CheckExpired(nullptr, &reference, 86401000), TIME_OK);

    HRLN_TIME_PACKED packedRef{};
    m_pTimer->Pack(&reference, &packedRef);
    EXPECT_EQ(m_pTimer->CheckExpiredP(nullptr, &packedRef, 86400000), 0xE866000Bu);
}

// The stored forms are byte formats: 17 bytes unpacked, 8 packed, numbers in
// the stream's byte order (big-endian here, against the little-endian host).
TEST_F(TimeTest, StreamFormsRoundTrip)
{
    const HRLN_STREAM_IF* pStream = m_core.Mcb()->pStream;
    STRM stream{};
    ASSERT_FALSE(HRLN_IS_ERROR(pStream->InitStreamEx(&stream, 2, 1)));
    HRLN_TIME t = MakeTime(2023, 7, 28, 10, 15, 42, 999);
    t.nMicroSecond = 456;
    t.nNanoSecond = 700;
    // Adding nothing still recomputes the derived fields. Without this step they would stay 0, and
    // the final comparison of the whole structure with the value read back would rest on wrong
    // ones.
    m_pTimer->AddTicks(&t, 0, 0);  // fills the day of week and of year
    HRLN_TIME_PACKED packed{};
    ASSERT_EQ(m_pTimer->Pack(&t, &packed), TIME_OK);
    ASSERT_EQ(m_pTimer->Serialize(&t, &stream), TIME_OK);
    ASSERT_EQ(m_pTimer->SerializeP(&packed, &stream), TIME_OK);
    ASSERT_EQ(pStream->GetLength(&stream), 17u + 8u);

    const uint8_t abyExpected[17] = {0x01, 0xA7, 6, 27, 10, 15, 42, 0x03, 0xE7, 0x01, 0xC8, 0x02, 0xBC, 0, 5, 0, 208};
    const auto* pbyBytes = reinterpret_cast<const uint8_t*>(pStream->StringBuffer(&stream));
    // Comparing raw bytes catches a change of layout that a round trip would miss, since Serialize
    // and DeSerialize could change together and still agree.
    EXPECT_EQ(std::memcmp(pbyBytes, abyExpected, sizeof(abyExpected)), 0);
    // Offset 17 is where the packed form begins, and its first byte must be the top byte of the
    // first word.
    EXPECT_EQ(pbyBytes[17], packed.unWord0 >> 24) << "packed words keep the stream's order too";

    // Goes back to the start for reading. The two forms have to be read in the order they were
    // written, because the reader is told by the call, not by the data, which one comes next.
    pStream->RESET(&stream);
    HRLN_TIME back{};
    HRLN_TIME_PACKED packedBack{};
    ASSERT_EQ(m_pTimer->DeSerialize(&stream, &back), TIME_OK);
    ASSERT_EQ(m_pTimer->DeSerializeP(&stream, &packedBack), TIME_OK);
    EXPECT_EQ(std::memcmp(&back, &t, sizeof(t)), 0);
    EXPECT_EQ(packedBack.unWord0, packed.unWord0);
    EXPECT_EQ(packedBack.unWord1, packed.unWord1);
    EXPECT_NE(m_pTimer->DeSerialize(&stream, &back), TIME_OK) << "nothing left to read";

    // A stored value out of range is refused when read.
    pStream->RESET(&stream);
    // Patches one byte of the stored form in place. 60 is the first value out of range, so
    // DeSerialize has to check what it reads and not just copy it.
    pStream->StringBuffer(&stream)[6] = 60;  // second
    EXPECT_EQ(m_pTimer->DeSerialize(&stream, &back), TIME_INVALID);
    pStream->FreeStream(&stream);
}

}  // namespace
