// Calendar time values: broken-down and packed forms, their texts and stream
// forms, arithmetic, comparison and expiry tests.
#include <cstdio>
#include <cstring>

#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/HrlnConfig.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/TimerInternal.h"

namespace {

// Converts calendar times between a structure with one field per unit, a form packed into two
// 32-bit words, date texts and a byte stream, and does arithmetic on them. Day and month count
// from 0 and the year from 1600. Differences and weekdays go through a continuous day count, while
// additions carry from field to field. Operations check their input times before computing. Most
// packed variants unpack, call the plain operation and pack again where needed, so rules are kept
// in one place. Duration texts are parsed separately into seconds or milliseconds.
constexpr HRESULT32 TIME_OK = HRLN_RESULT(ST_OK, MODULE_TIMER);
constexpr HRESULT32 TIME_IGNORED = HRLN_RESULT(ST_IGNORED, MODULE_TIMER);
constexpr HRESULT32 TIME_INVALID = HRLN_RESULT(ST_MALFORMED, MODULE_TIMER);
constexpr HRESULT32 TIME_EXPIRED = HRLN_RESULT(ST_EXPIRED, MODULE_TIMER);

// Three letters for each name without gaps, so name n starts at 3 * n. Printing and parsing both
// rely on this layout and on the order.
const char HRLN_TIME_g_strDayNames[] = "SunMonTueWedThuFriSat";
const char HRLN_TIME_g_strMonthNames[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

constexpr int64_t MS_PER_SECOND = 1000;
constexpr int64_t SECONDS_PER_DAY = 86400;
constexpr int32_t YEAR_WRAP = 2600;  // the year field is kept modulo this
// Upper limit for parsed durations, both for the number read and for the result; it also fits a
// signed 32-bit value.
constexpr uint32_t MAX_31BIT = 0x7FFFFFFFu;

// The month is used as an index unchecked, so it has to be in 0 to 11 already.
int32_t DaysInMonth(int32_t a_nMonth, int64_t a_nYear)
{
    static const int32_t s_anDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Shifting by 1600 years keeps the leap rule's answer, so the year field serves.
    return s_anDays[a_nMonth] + (a_nMonth == 1 && HRLNP_TIME_IsLeapYear(static_cast<int32_t>(a_nYear)) ? 1 : 0);
}

// Days of the proleptic Gregorian calendar on a fixed count (day and month from 0, year from 1600).
constexpr int64_t DayNumber(int64_t a_nDay, int64_t a_nMonth, int64_t a_nYear)
{
    // January and February are counted with the year before, so a year starts in March and the
    // leap day comes at its very end, where it shifts no other month.
    int64_t y = a_nYear + HRLN_TIME_BASE_YEAR - (a_nMonth < 2 ? 1 : 0);
    // Rounds down for negative years too, which keeps yoe in the range 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = (a_nMonth + 10) % 12;  // March is 0
    // Days before the month, counted from March: mp = 1 gives 155 / 5 = 31 for April, mp = 2 gives
    // 308 / 5 = 61 for May. The day is simply added, so a day past the month's end runs into the
    // next month.
    const int64_t doy = (153 * mp + 2) / 5 + a_nDay;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe;
}

// Days from 1600-01-01 to the date.
constexpr int64_t DaysSinceBase(int64_t a_nDay, int64_t a_nMonth, int64_t a_nYear)
{
    // Subtracting the number of the base date cancels the fixed start of DayNumber. March 1600
    // gives 584388 - 584328 = 60, the days of January and a leap February.
    return DayNumber(a_nDay, a_nMonth, a_nYear) - DayNumber(0, 0, 0);
}
static_assert(DaysSinceBase(0, 0, 400) == 146097, "400 Gregorian years have 146097 days");
static_assert(DaysSinceBase(0, 2, 0) == 60, "1600 is a leap year");

// Milliseconds from 1600-01-01 00:00:00.000 (sub-millisecond fields dropped).
int64_t ToMilliseconds(const HRLN_TIME& a_time)
{
    const int64_t nDays = DaysSinceBase(a_time.nDay, a_time.nMonth, a_time.nYear);
    const int64_t nSeconds = ((nDays * 24 + a_time.nHour) * 60 + a_time.nMinute) * 60 + a_time.nSecond;
    return nSeconds * MS_PER_SECOND + a_time.nMilliSecond;
}

int16_t DayOfWeek(int32_t a_nDay, int32_t a_nMonth, int32_t a_nYear)
{
    // Sunday is 0; 1600-01-01 was a Saturday.
    const int64_t nWeekDay = (DaysSinceBase(a_nDay, a_nMonth, a_nYear) + 6) % 7;
    // The remainder takes the sign of a negative day count, so dates before the base need the
    // extra 7. Ten days before it, (-10 + 6) % 7 is -4, which becomes 3, a Wednesday.
    return static_cast<int16_t>(nWeekDay < 0 ? nWeekDay + 7 : nWeekDay);
}

// Weekday and day of the year are derived from the date, so this has to run after any change to
// day, month or year.
void SetCalendarDays(HRLN_TIME& a_time)
{
    a_time.nDayOfWeek = DayOfWeek(a_time.nDay, a_time.nMonth, a_time.nYear);
    HRLNP_TIME_GetDayOfYear(a_time.nDay, a_time.nMonth, a_time.nYear, &a_time.nDayOfYear);
}

// C++ division rounds toward zero; carrying needs rounding down so that the remainder isn't
// negative. For -1 and 1000 the result is -1, which leaves 999.
int64_t FloorDiv(int64_t a_n, int64_t a_d)
{
    const int64_t q = a_n / a_d;
    return (a_n % a_d != 0 && (a_n < 0) != (a_d < 0)) ? q - 1 : q;
}

// Carries every field upward; days carry month by month with each month's own
// length, so long additions land on real dates.
void Normalise(HRLN_TIME& a_time, int64_t a_nAddMs)
{
    // Taking 1 ms from midnight gives nMs = -1, so the millisecond becomes 999 and -1 is carried
    // on: 59 seconds, 59 minutes, 23 hours and one day back. Microseconds and nanoseconds are left
    // as they are.
    int64_t nMs = a_time.nMilliSecond + a_nAddMs;
    int64_t nCarry = FloorDiv(nMs, 1000);
    a_time.nMilliSecond = static_cast<int16_t>(nMs - nCarry * 1000);
    int64_t nSeconds = a_time.nSecond + nCarry;
    nCarry = FloorDiv(nSeconds, 60);
    a_time.nSecond = static_cast<int16_t>(nSeconds - nCarry * 60);
    int64_t nMinutes = a_time.nMinute + nCarry;
    nCarry = FloorDiv(nMinutes, 60);
    a_time.nMinute = static_cast<int16_t>(nMinutes - nCarry * 60);
    int64_t nHours = a_time.nHour + nCarry;
    nCarry = FloorDiv(nHours, 24);
    a_time.nHour = static_cast<int16_t>(nHours - nCarry * 24);

    int64_t nMonth = a_time.nMonth;
    int64_t nYear = a_time.nYear + FloorDiv(nMonth, 12);
    nMonth -= FloorDiv(nMonth, 12) * 12;
    int64_t nDay = a_time.nDay + nCarry;
    // Days count from 0, so a value equal to the month's length is already the next month. 31
    // January is day 30; one day more gives 31, which becomes day 0 of February.
    while (nDay >= DaysInMonth(static_cast<int32_t>(nMonth), nYear)) {
        nDay -= DaysInMonth(static_cast<int32_t>(nMonth), nYear);
        if (++nMonth == 12) {
            nMonth = 0;
            ++nYear;
        }
    }
    // Going back, the month is changed first and its own length added: day -1 of March becomes day
    // 27 of February, or 28 in a leap year.
    while (nDay < 0) {
        if (--nMonth < 0) {
            nMonth = 11;
            --nYear;
        }
        nDay += DaysInMonth(static_cast<int32_t>(nMonth), nYear);
    }
    a_time.nDay = static_cast<int16_t>(nDay);
    a_time.nMonth = static_cast<int16_t>(nMonth);
    // The second modulo is for negative years, so the field passes the check for valid times: -1
    // becomes 2599.
    a_time.nYear = static_cast<int16_t>(((nYear % YEAR_WRAP) + YEAR_WRAP) % YEAR_WRAP);
    SetCalendarDays(a_time);
}

bool InRange(int32_t a_nValue, int32_t a_nMin, int32_t a_nMax)
{
    return a_nValue >= a_nMin && a_nValue <= a_nMax;
}

// Checks each field against its own range. Whether the month really has that day isn't part of it;
// HRLN_TIME_FromString tests that itself. Second 60 is refused, so leap seconds can't be
// represented.
bool IsValid(const HRLN_TIME& t)
{
    return InRange(t.nSecond, 0, 59) && InRange(t.nMinute, 0, 59) && InRange(t.nHour, 0, 23) &&
           InRange(t.nDay, 0, 30) && InRange(t.nMonth, 0, 11) && t.nYear >= 0 && InRange(t.nDayOfWeek, 0, 6) &&
           InRange(t.nDayOfYear, 0, 365) && InRange(t.nIsDst, 0, 1) && InRange(t.nMilliSecond, 0, 999) &&
           InRange(t.nMicroSecond, 0, 999) && InRange(t.nNanoSecond, 0, 999);
}

// Word 0 holds, from the lowest bit, month (4 bits), year (10), hundreds of nanoseconds (4) and
// microseconds (10). Word 1 holds milliseconds (10), second (6), minute (6), hour (5) and day (5).
// Bit fields can hold more than a clock allows, for instance a minute of 63, hence the tests.
bool IsValidPacked(const HRLN_TIME_PACKED& a_packed)
{
    const uint32_t w0 = a_packed.unWord0;
    const uint32_t w1 = a_packed.unWord1;
    return (w1 & 0x3FF) < 1000 && ((w1 >> 10) & 0x3F) < 60 && ((w1 >> 16) & 0x3F) < 60 && ((w1 >> 22) & 0x1F) < 24 &&
           (w0 & 0xF) < 12 && ((w0 >> 14) & 0xF) <= 9 && ((w0 >> 18) & 0x3FF) < 1000;
}

// The current time when none is given; otherwise the given one, checked.
HRESULT32 TimeOrNow(const HRLN_TIME* a_pTime, HRLN_TIME* a_pOut)
{
    if (a_pTime == nullptr) {
        const HRESULT32 result = HRLNP_TIME_GetSystemTime(a_pOut);
        // The platform's status is given this module's id, so callers see one source for the
        // errors of this service.
        return HRLN_IS_ERROR(result) ? HRLN_RETAG(result, MODULE_TIMER) : TIME_OK;
    }
    *a_pOut = *a_pTime;
    return HRLN_TIME_CheckValid(a_pOut);
}

HRESULT32 Unpacked(const HRLN_TIME_PACKED* a_pPacked, HRLN_TIME* a_pTime)
{
    return HRLN_TIME_UnPack(a_pPacked, a_pTime);
}

HRESULT32 UnpackedPair(const HRLN_TIME_PACKED* a_pFirst, const HRLN_TIME_PACKED* a_pSecond, HRLN_TIME* a_pFirstTime,
                       HRLN_TIME* a_pSecondTime)
{
    const HRESULT32 result = Unpacked(a_pFirst, a_pFirstTime);
    // The second time is unpacked only if the first succeeded, and the first error is the one
    // returned.
    return HRLN_IS_ERROR(result) ? result : Unpacked(a_pSecond, a_pSecondTime);
}

// Stream numbers keep the stream's byte order; the Stream service converts.
HRESULT32 WriteNumber(STRM* a_pStream, uint32_t a_unSize, uint32_t a_unValue)
{
    uint8_t abyValue[4];
    if (a_unSize == 1) {
        abyValue[0] = static_cast<uint8_t>(a_unValue);
    } else if (a_unSize == 2) {
        // Going through a variable of the exact width puts the value's bytes at the start of the
        // buffer on hosts of either byte order. Copying two bytes of the 32-bit value would pick
        // the wrong half on a big-endian one.
        const uint16_t unValue = static_cast<uint16_t>(a_unValue);
        std::memcpy(abyValue, &unValue, 2);
    } else {
        std::memcpy(abyValue, &a_unValue, 4);
    }
    // The stream interface is asked for on each call, so an absent Stream service becomes an error
    // status and not a call through null.
    const HRLN_STREAM_IF* pStream = HRLN_TIMER_GetStream();
    if (pStream == nullptr) {
        return HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_TIMER);
    }
    return HRLN_RETAG(pStream->WriteNumber(a_pStream, a_unSize, abyValue), MODULE_TIMER);
}

HRESULT32 ReadNumber(STRM* a_pStream, uint32_t a_unSize, uint32_t* a_punValue)
{
    const HRLN_STREAM_IF* pStream = HRLN_TIMER_GetStream();
    if (pStream == nullptr) {
        return HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_TIMER);
    }
    uint8_t abyValue[4] = {};
    const HRESULT32 result = pStream->ReadNumber(a_pStream, a_unSize, abyValue);
    if (HRLN_IS_ERROR(result)) {
        return HRLN_RETAG(result, MODULE_TIMER);
    }
    // Mirrors WriteNumber: the bytes are read back at the width they were written with and then
    // widened. The output stays untouched when reading fails.
    if (a_unSize == 1) {
        *a_punValue = abyValue[0];
    } else if (a_unSize == 2) {
        uint16_t unValue = 0;
        std::memcpy(&unValue, abyValue, 2);
        *a_punValue = unValue;
    } else {
        std::memcpy(a_punValue, abyValue, 4);
    }
    return TIME_OK;
}

// Field sizes of the 17-byte stream form, in stream order.
struct SERIAL_FIELD {
    // A pointer to member lets writing and reading loop over one shared table, so the two can't
    // drift apart in order or size.
    int16_t HRLN_TIME::*pField;
    uint32_t unSize;
};
// Order and sizes are the stream format itself, so changing either makes earlier streams
// unreadable. The daylight saving minutes are not part of it.
constexpr SERIAL_FIELD g_aSerialFields[] = {
    {&HRLN_TIME::nYear, 2},        {&HRLN_TIME::nMonth, 1},       {&HRLN_TIME::nDay, 1},
    {&HRLN_TIME::nHour, 1},        {&HRLN_TIME::nMinute, 1},      {&HRLN_TIME::nSecond, 1},
    {&HRLN_TIME::nMilliSecond, 2}, {&HRLN_TIME::nMicroSecond, 2}, {&HRLN_TIME::nNanoSecond, 2},
    {&HRLN_TIME::nIsDst, 1},       {&HRLN_TIME::nDayOfWeek, 1},   {&HRLN_TIME::nDayOfYear, 2},
};

}  // namespace

HRESULT32 HRLN_TIME_CheckValid(const HRLN_TIME* a_pTime)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_pTime);
    if (!IsValid(*a_pTime)) {
        HRLN_FAIL(HRLN_LVL_INFO, TIME_INVALID, "Invalid time given.\n");
    }
    return TIME_OK;
}

// The day has no range check. It is added to the day count, so day 31 of January gives the weekday
// of 1 February.
HRESULT32 HRLN_TIME_GetDayOfWeek(int16_t a_nDay, int16_t a_nMonth, int16_t a_nYear, int16_t* a_pnDayOfWeek)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_pnDayOfWeek);
    if (!InRange(a_nMonth, 0, 11) || a_nYear < 0) {
        HRLN_FAIL(HRLN_LVL_INFO, TIME_INVALID, "Invalid time given.\n");
    }
    *a_pnDayOfWeek = DayOfWeek(a_nDay, a_nMonth, a_nYear);
    return TIME_OK;
}

// A tick value of 0 means "read the clock". The value used is handed back, so a caller can test
// several timers against the same moment.
HRESULT32 HRLN_TIMER_CheckElapsed(uint32_t a_unNow, uint32_t a_unStart, uint32_t a_unDuration, uint32_t* a_punNow)
{
    const uint32_t unNow = a_unNow != 0 ? a_unNow : HRLNP_TIME_GetTickCount();
    if (a_punNow != nullptr) {
        *a_punNow = unNow;
    }
    // Unsigned subtraction survives the wrap of the tick counter: from 0xFFFFFFF0 to 0x10 it gives
    // 32. Exactly the duration isn't expired yet.
    return unNow - a_unStart > a_unDuration ? TIME_EXPIRED : TIME_OK;
}

// Without a time, the current one is compared. The distance counts in both directions, so a
// reference too far in the future is reported as expired as well.
HRESULT32 HRLN_TIMER_CheckExpired(const HRLN_TIME* a_pTime, const HRLN_TIME* a_pReference, uint32_t a_unLimitMs)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_pReference);
    HRLN_TIME time{};
    HRESULT32 result = TimeOrNow(a_pTime, &time);
    if (HRLN_IS_SUCCESS(result)) {
        result = HRLN_TIME_CheckValid(a_pReference);
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    int64_t nDiff = ToMilliseconds(time) - ToMilliseconds(*a_pReference);
    if (nDiff < 0) {
        nDiff = -nDiff;
    }
    return nDiff > static_cast<int64_t>(a_unLimitMs) ? TIME_EXPIRED : TIME_OK;
}

HRESULT32 HRLN_TIMER_CheckExpiredP(const HRLN_TIME_PACKED* a_pTime, const HRLN_TIME_PACKED* a_pReference,
                                   uint32_t a_unLimitMs)
{
    HRLN_TIME reference{};
    HRESULT32 result = Unpacked(a_pReference, &reference);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // A missing time must be passed on as null, because unpacking would refuse it; the reference
    // has no such default.
    if (a_pTime == nullptr) {
        return HRLN_TIMER_CheckExpired(nullptr, &reference, a_unLimitMs);
    }
    HRLN_TIME time{};
    result = Unpacked(a_pTime, &time);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    return HRLN_TIMER_CheckExpired(&time, &reference, a_unLimitMs);
}

// The packed form is shorter and loses something: nanoseconds below a hundred, weekday, day of the
// year and both daylight saving fields. The output is written only after the checks have passed.
HRESULT32 HRLN_TIME_Pack(const HRLN_TIME* a_pTime, HRLN_TIME_PACKED* a_pPacked)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_pPacked);
    const HRESULT32 result = HRLN_TIME_CheckValid(a_pTime);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    const HRLN_TIME& t = *a_pTime;
    if (t.nYear > 0x3FF) {
        // Ten bits of year: a later date would come back as another one.
        HRLN_FAIL(HRLN_LVL_INFO, TIME_INVALID, "Year %d does not fit the packed form.\n", t.nYear + 1600);
    }
    // The shifts need no masks because the checks above keep each value within its bits. 250 ns is
    // stored as 2 and comes back as 200.
    a_pPacked->unWord0 = static_cast<uint32_t>(t.nMonth) | static_cast<uint32_t>(t.nYear) << 4 |
                         static_cast<uint32_t>(t.nNanoSecond / 100) << 14 |
                         static_cast<uint32_t>(t.nMicroSecond) << 18;
    a_pPacked->unWord1 = static_cast<uint32_t>(t.nMilliSecond) | static_cast<uint32_t>(t.nSecond) << 10 |
                         static_cast<uint32_t>(t.nMinute) << 16 | static_cast<uint32_t>(t.nHour) << 22 |
                         static_cast<uint32_t>(t.nDay) << 27;
    return TIME_OK;
}

HRESULT32 HRLN_TIME_UnPack(const HRLN_TIME_PACKED* a_pPacked, HRLN_TIME* a_pTime)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_pPacked);
    HRLN_GUARD_PTR(MODULE_TIMER, a_pTime);
    const uint32_t w0 = a_pPacked->unWord0;
    const uint32_t w1 = a_pPacked->unWord1;
    HRLN_TIME t{};
    t.nMonth = static_cast<int16_t>(w0 & 0xF);
    t.nYear = static_cast<int16_t>((w0 >> 4) & 0x3FF);
    t.nNanoSecond = static_cast<int16_t>(((w0 >> 14) & 0xF) * 100);
    t.nMicroSecond = static_cast<int16_t>((w0 >> 18) & 0x3FF);
    t.nMilliSecond = static_cast<int16_t>(w1 & 0x3FF);
    t.nSecond = static_cast<int16_t>((w1 >> 10) & 0x3F);
    t.nMinute = static_cast<int16_t>((w1 >> 16) & 0x3F);
    t.nHour = static_cast<int16_t>((w1 >> 22) & 0x1F);
    t.nDay = static_cast<int16_t>((w1 >> 27) & 0x1F);
    // The words are judged before anything is written to the caller's time.
    if (!IsValidPacked(*a_pPacked) || t.nMonth > 11) {
        HRLN_FAIL(HRLN_LVL_INFO, TIME_INVALID, "Invalid time given.\n");
    }
    SetCalendarDays(t);
    *a_pTime = t;
    // Catches what the test of the words lets through: five bits can hold day 31, while 30 is the
    // highest. The caller's time has been written by then, so it is meaningful only on success.
    return HRLN_TIME_CheckValid(a_pTime);
}

HRESULT32 HRLN_TIME_Serialize(const HRLN_TIME* a_pTime, STRM* a_pStream)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_pStream);
    HRESULT32 result = HRLN_TIME_CheckValid(a_pTime);
    // Testing at the top of the loop means an invalid time writes nothing at all. A later stream
    // error stops the loop with the earlier fields already written.
    for (const SERIAL_FIELD& field : g_aSerialFields) {
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        result = WriteNumber(a_pStream, field.unSize, static_cast<uint16_t>(a_pTime->*field.pField));
    }
    return result;
}

HRESULT32 HRLN_TIME_DeSerialize(STRM* a_pStream, HRLN_TIME* a_pTime)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_pStream);
    HRLN_GUARD_PTR(MODULE_TIMER, a_pTime);
    HRLN_TIME t{};
    // Fields are gathered in a local time, so a stream that ends early leaves the caller's time as
    // it was. Weekday and day of the year are taken from the stream, not derived.
    for (const SERIAL_FIELD& field : g_aSerialFields) {
        uint32_t unValue = 0;
        const HRESULT32 result = ReadNumber(a_pStream, field.unSize, &unValue);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        t.*field.pField = static_cast<int16_t>(unValue);
    }
    *a_pTime = t;
    return HRLN_TIME_CheckValid(a_pTime);
}

HRESULT32 HRLN_TIME_SerializeP(const HRLN_TIME_PACKED* a_pPacked, STRM* a_pStream)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_pPacked);
    HRLN_GUARD_PTR(MODULE_TIMER, a_pStream);
    if (!IsValidPacked(*a_pPacked)) {
        HRLN_FAIL(HRLN_LVL_INFO, TIME_INVALID, "Invalid time given.\n");
    }
    // Word 0 goes first, and HRLN_TIME_DeSerializeP reads in the same order; together they take 8
    // bytes.
    HRESULT32 result = WriteNumber(a_pStream, 4, a_pPacked->unWord0);
    if (HRLN_IS_SUCCESS(result)) {
        result = WriteNumber(a_pStream, 4, a_pPacked->unWord1);
    }
    return result;
}

HRESULT32 HRLN_TIME_DeSerializeP(STRM* a_pStream, HRLN_TIME_PACKED* a_pPacked)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_pStream);
    HRLN_GUARD_PTR(MODULE_TIMER, a_pPacked);
    HRLN_TIME_PACKED packed{};
    HRESULT32 result = ReadNumber(a_pStream, 4, &packed.unWord0);
    if (HRLN_IS_SUCCESS(result)) {
        result = ReadNumber(a_pStream, 4, &packed.unWord1);
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Bad words are refused before the copy, so the caller's value changes only for words that
    // passed.
    if (!IsValidPacked(packed)) {
        HRLN_FAIL(HRLN_LVL_INFO, TIME_INVALID, "Invalid time given.\n");
    }
    *a_pPacked = packed;
    return TIME_OK;
}

// The size parameter works both ways: the buffer's capacity going in, the text's length without
// the terminator coming out. A missing time means the current one.
HRESULT32 HRLN_TIME_ToStringBuffer(const HRLN_TIME* a_pTime, char* a_strBuffer, uint32_t* a_punBufferSize)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_strBuffer);
    HRLN_GUARD_PTR(MODULE_TIMER, a_punBufferSize);
    HRLN_TIME t{};
    HRESULT32 result = TimeOrNow(a_pTime, &t);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The full maximum is demanded up front, even if this particular text would be shorter.
    if (*a_punBufferSize < HRLN_TIME_MAX_TIME_STRING) {
        result = HRLN_RESULT(ST_NO_MEMORY, MODULE_TIMER);
        HRLN_FAIL(HRLN_LVL_INFO, result,
                  "( (*a_punBufferSize) < HRLN_TIME_MAX_TIME_STRING ) was TRUE:\n"
                  "    String buffer to small to contain the time string.\n");
    }
    // The weekday is computed from the date and not read from nDayOfWeek, so a stale field doesn't
    // show. Day 5, month 10 and year 394 print as "Sun, 06 Nov 1994". "GMT" is fixed text and no
    // zone is applied.
    const int nLength = std::snprintf(a_strBuffer, *a_punBufferSize, "%.3s, %02d %.3s %4d %02d:%02d:%02d GMT",
                                      HRLN_TIME_g_strDayNames + 3 * DayOfWeek(t.nDay, t.nMonth, t.nYear), t.nDay + 1,
                                      HRLN_TIME_g_strMonthNames + 3 * t.nMonth, t.nYear + HRLN_TIME_BASE_YEAR, t.nHour,
                                      t.nMinute, t.nSecond);
    // snprintf returns the length it wanted to write, so a value at or above the capacity means
    // the text was cut.
    if (nLength < 0 || static_cast<uint32_t>(nLength) >= *a_punBufferSize) {
        result = HRLN_RESULT(ST_TOO_SMALL, MODULE_TIMER);
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Printing time failed\n");
    }
    *a_punBufferSize = static_cast<uint32_t>(nLength);
    return TIME_OK;
}

// Fills a buffer the caller already has; no memory is allocated, which is why the string needs
// content and must be writable. Its length changes only on success.
HRESULT32 HRLN_TIME_ToString(const HRLN_TIME* a_pTime, MSTR* a_pmstrTime)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_pmstrTime);
    HRLN_GUARD_PTR(MODULE_TIMER, a_pmstrTime->strContent);
    if (a_pmstrTime->byFlags & MSTR_FLAG_READONLY) {
        const HRESULT32 result = HRLN_RESULT(ST_READ_ONLY, MODULE_TIMER);
        HRLN_FAIL(HRLN_LVL_PARAM, result, "Target string is read-only.\n");
    }
    // The caller's string has room for the text and its terminator.
    uint32_t unSize = HRLN_TIME_MAX_TIME_STRING;
    const HRESULT32 result = HRLN_TIME_ToStringBuffer(a_pTime, a_pmstrTime->strContent, &unSize);
    if (HRLN_IS_SUCCESS(result)) {
        a_pmstrTime->unLength = unSize;
    }
    return result;
}

namespace {

// A cursor over an HTTP date: every piece must stand exactly where the form
// "Sun, 06 Nov 1994 08:49:37 GMT" has it.
struct HTTP_DATE_CURSOR {
    // The next unread character. Literal and Name move it only on a match, while Digits leaves it
    // behind the digits it accepted; the parser gives up at the first failure, so this doesn't
    // matter there.
    const char* p;
    const char* pEnd;

    bool Literal(const char* a_str)
    {
        const size_t unLen = std::strlen(a_str);
        // Comparing the remaining length first keeps memcmp inside the text.
        if (static_cast<size_t>(pEnd - p) < unLen || std::memcmp(p, a_str, unLen) != 0) {
            return false;
        }
        p += unLen;
        return true;
    }
    // One of the three-letter names of a table, whole.
    bool Name(const char* a_strNames, int a_nCount, int* a_pnIndex)
    {
        for (int i = 0; i < a_nCount && pEnd - p >= 3; ++i) {
            if (std::memcmp(p, a_strNames + 3 * i, 3) == 0) {
                *a_pnIndex = i;
                p += 3;
                return true;
            }
        }
        return false;
    }
    // Wants exactly the given number of digits, with leading zeros where needed: "6" followed by a
    // blank fails for a count of 2. The value is stored only on success.
    bool Digits(int a_nCount, int* a_pnValue)
    {
        int nValue = 0;
        for (int i = 0; i < a_nCount; ++i, ++p) {
            if (p == pEnd || !HRLN_IsDigit(*p)) {
                return false;
            }
            nValue = nValue * 10 + (*p - '0');
        }
        *a_pnValue = nValue;
        return true;
    }
};

}  // namespace

// The output is reset first, so a failed parse leaves a zeroed time. The fields are collected in a
// local time and copied once they have all passed.
HRESULT32 HRLN_TIME_FromString(HRLN_STRARG a_mstrTime, HRLN_TIME* a_pTime)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_pTime);
    *a_pTime = HRLN_TIME{};
    HRLN_GUARD_PTR(MODULE_TIMER, a_mstrTime);

    // The zeroed buffer gives the copy a terminator, since at most its size less one is copied.
    // Longer text is cut there.
    char strDate[HRLN_TIME_MAX_TIME_STRING] = {};
    const uint32_t unLength = MSTR_Len(a_mstrTime);
    const char* strRaw = MSTR_Raw(a_mstrTime);
    std::memcpy(strDate, strRaw != nullptr ? strRaw : "",
                unLength < sizeof(strDate) - 1 ? unLength : sizeof(strDate) - 1);

    int nWeekDay = 0;
    int nDay = 0;
    int nMonth = 0;
    int nYear = 0;
    int nHour = 0;
    int nMinute = 0;
    int nSecond = 0;
    // Text behind the zone stays unread, as before ("; length=..." of old clients).
    HTTP_DATE_CURSOR c{strDate, strDate + std::strlen(strDate)};
    // The chain stops at the first piece that doesn't fit, so its order is the date format. The
    // weekday must be a known name, but it isn't compared with the date; the field is computed
    // later.
    const bool bParsed = c.Name(HRLN_TIME_g_strDayNames, 7, &nWeekDay) && c.Literal(", ") && c.Digits(2, &nDay) &&
                         c.Literal(" ") && c.Name(HRLN_TIME_g_strMonthNames, 12, &nMonth) && c.Literal(" ") &&
                         c.Digits(4, &nYear) && c.Literal(" ") && c.Digits(2, &nHour) && c.Literal(":") &&
                         c.Digits(2, &nMinute) && c.Literal(":") && c.Digits(2, &nSecond) && c.Literal(" GMT");
    if (!bParsed) {
        HRLN_FAIL(HRLN_LVL_FILE, TIME_INVALID, "Invalid date string, cannot parse\n");
    }
    // The text counts days from 1 and the field from 0, so day 0 would have no valid value.
    if (nDay == 0) {
        HRLN_FAIL(HRLN_LVL_FILE, TIME_INVALID, "nDay == 0 was TRUE:\n    Invalid day-of-week parsed\n");
    }
    if (nYear < HRLN_TIME_BASE_YEAR) {
        HRLN_FAIL(HRLN_LVL_FILE, TIME_INVALID, "nYear < 1600 was TRUE:\n    Invalid year parsed\n");
    }
    HRLN_TIME t{};
    t.nSecond = static_cast<int16_t>(nSecond);
    t.nMinute = static_cast<int16_t>(nMinute);
    t.nHour = static_cast<int16_t>(nHour);
    t.nDay = static_cast<int16_t>(nDay - 1);
    t.nMonth = static_cast<int16_t>(nMonth);
    t.nYear = static_cast<int16_t>(nYear - HRLN_TIME_BASE_YEAR);
    // The general check accepts days up to 30 for any month, so the month's real length is tested
    // here. 29 February passes in leap years only.
    if (!InRange(t.nDay, 0, DaysInMonth(t.nMonth, t.nYear) - 1)) {
        t.nDay = -1;  // fails the check below: no 30 February
    } else {
        SetCalendarDays(t);
    }
    if (!IsValid(t)) {
        HRLN_FAIL(HRLN_LVL_FILE, TIME_INVALID, " Failed: Parsed Time is invalid\n");
    }
    *a_pTime = t;
    return TIME_OK;
}

namespace {

struct DURATION_UNIT {
    const char* strName;
    // "ms" has 0 here as well; ParseDuration recognises it and "y" by their places in the table
    // and doesn't multiply valid values by this 0.
    uint32_t unSeconds;  // 0: calendar years
};
// The first name that fits wins, so "ms" must stand before "m"; otherwise "5ms" would match "m"
// and fail on the leftover "s". ParseDuration also addresses entries 0, 1 and 6 directly.
constexpr DURATION_UNIT g_aUnits[] = {
    {"ms", 0}, {"y", 0}, {"w", 604800}, {"d", 86400}, {"h", 3600}, {"m", 60}, {"s", 1},
};

// Seconds from now to the same date a_unYears later.
bool YearsToSeconds(uint32_t a_unYears, uint64_t* a_punSeconds)
{
    HRLN_TIME now{};
    if (HRLN_IS_ERROR(HRLNP_TIME_GetSystemTime(&now)) || now.nYear + int64_t{a_unYears} > 32767) {
        return false;
    }
    // The length of a year depends on today's date: one year gives 365 or 366 days. From 29
    // February to a year without one, the day count runs on to 1 March.
    const int64_t nFrom = DaysSinceBase(now.nDay, now.nMonth, now.nYear);
    const int64_t nTo = DaysSinceBase(now.nDay, now.nMonth, now.nYear + int64_t{a_unYears});
    *a_punSeconds = static_cast<uint64_t>(nTo - nFrom) * SECONDS_PER_DAY;
    return true;
}

// Duration text: a decimal number and an optional unit (y, w, d, h, m, s, ms);
// without a unit the default unit applies, else seconds.
HRESULT32 ParseDuration(HRLN_STRARG a_strTime, HRLN_STRARG a_strDefaultUnit, bool a_bMilliseconds, uint32_t* a_punOut)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_punOut);
    *a_punOut = 0;
    HRLN_GUARD_PTR(MODULE_TIMER, a_strTime);
    const char* strText = MSTR_Raw(a_strTime);
    const uint32_t unLength = MSTR_Len(a_strTime);
    // The text may have no terminator, so the messages print it with an explicit length.
    const int nShown = static_cast<int>(unLength);

    uint32_t unPos = 0;
    uint64_t unValue = 0;
    while (unPos < unLength && strText[unPos] >= '0' && strText[unPos] <= '9') {
        unValue = unValue * 10 + static_cast<uint64_t>(strText[unPos] - '0');
        // Every further digit would multiply the value by ten; holding it just above the limit
        // keeps it in 64 bits and still out of range.
        if (unValue > MAX_31BIT) {
            unValue = uint64_t{MAX_31BIT} + 1;  // stays out of range without overflowing
        }
        ++unPos;
    }
    if (unPos == 0) {
        const HRESULT32 result = HRLN_RESULT(ST_NULL_PARAM, MODULE_TIMER);
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: can't get time value\n");
    }

    const char* strUnit = strText + unPos;
    uint32_t unUnitLength = unLength - unPos;
    // A unit in the text wins over the default, which is used only when nothing follows the
    // number.
    if (unUnitLength == 0 && !a_strDefaultUnit.IsMissing()) {
        strUnit = MSTR_Raw(a_strDefaultUnit);
        unUnitLength = MSTR_Len(a_strDefaultUnit);
    }
    const DURATION_UNIT* pUnit = &g_aUnits[6];  // seconds
    uint32_t unUnitChars = 0;
    for (const DURATION_UNIT& unit : g_aUnits) {
        const uint32_t unNameLength = static_cast<uint32_t>(std::strlen(unit.strName));
        if (unUnitLength >= unNameLength && std::memcmp(strUnit, unit.strName, unNameLength) == 0) {
            pUnit = &unit;
            unUnitChars = unNameLength;
            break;
        }
    }
    // The unit must use up the rest of the text: "5min" matches "m", leaves two characters and is
    // refused, as is "5 m" with its blank. With no unit at all both lengths are 0 and seconds
    // apply.
    if (unUnitChars != unUnitLength) {
        const HRESULT32 result = HRLN_RESULT(ST_NULL_PARAM, MODULE_TIMER);
        HRLN_FAIL(HRLN_LVL_FILE, result, "timestr with trailing text: '%.*s'!\n", nShown, strText);
    }

    const bool bUnitMs = pUnit == &g_aUnits[0];
    uint64_t unResult = 0;
    bool bInRange = unValue <= MAX_31BIT;
    if (bInRange && pUnit == &g_aUnits[1]) {
        bInRange = YearsToSeconds(static_cast<uint32_t>(unValue), &unResult);
    } else if (bUnitMs) {
        // Seconds are cut, not rounded: "1500ms" gives 1 and "999ms" gives 0.
        unResult = a_bMilliseconds ? unValue : unValue / MS_PER_SECOND;
    } else {
        unResult = unValue * pUnit->unSeconds;
    }
    if (a_bMilliseconds && !bUnitMs) {
        // No overflow is possible here: even the limit in weeks, times 1000, is about 1.3e18 and
        // fits 64 bits.
        unResult *= MS_PER_SECOND;
    }
    // bInRange is needed beside the size test, since an oversized year count is multiplied by 0
    // above and would look small. In milliseconds "3w" is 1814400000 and passes, while "4w" is
    // 2419200000 and doesn't.
    if (!bInRange || unResult > MAX_31BIT) {
        const HRESULT32 result = HRLN_RESULT(ST_NULL_PARAM, MODULE_TIMER);
        HRLN_FAIL(HRLN_LVL_FILE, result, "'%.*s' out of range for %s!\n", nShown, strText,
                  a_bMilliseconds ? "msecs" : "secs");
    }
    *a_punOut = static_cast<uint32_t>(unResult);
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_TIMER, "Parsed time '%.*s' to value: %lu %s\n", nShown, strText,
             static_cast<unsigned long>(unResult), a_bMilliseconds ? "msecs" : "secs");
    return TIME_OK;
}

}  // namespace

// "30m" gives 1800. On failure the output is 0, so only the status tells it from a real "0".
HRESULT32 HRLN_TIME_ToSeconds(HRLN_STRARG a_strTime, HRLN_STRARG a_strDefaultUnit, uint32_t* a_punSeconds)
{
    return ParseDuration(a_strTime, a_strDefaultUnit, false, a_punSeconds);
}

// "30" with the default unit "m" gives 1800000.
HRESULT32 HRLN_TIME_ToMilliSeconds(HRLN_STRARG a_strTime, HRLN_STRARG a_strDefaultUnit, uint32_t* a_punMilliSeconds)
{
    return ParseDuration(a_strTime, a_strDefaultUnit, true, a_punMilliSeconds);
}

// The result is the first time minus the second. The unnamed parameter has no effect.
HRESULT32 HRLN_TIME_DiffTicks(const HRLN_TIME* a_pTimeA, const HRLN_TIME* a_pTimeB, uint32_t, int32_t* a_pnDiffMs)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_pnDiffMs);
    *a_pnDiffMs = 0;
    HRESULT32 result = HRLN_TIME_CheckValid(a_pTimeA);
    if (HRLN_IS_SUCCESS(result)) {
        result = HRLN_TIME_CheckValid(a_pTimeB);
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    const int64_t nDiff = ToMilliseconds(*a_pTimeA) - ToMilliseconds(*a_pTimeB);
    // Kept as 32 bits: callers that count up time read it unsigned.
    *a_pnDiffMs = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(nDiff)));
    // A signed 32-bit millisecond count covers a little under 25 days. Past 23 days the status
    // becomes TIME_IGNORED to warn that the number may have wrapped.
    constexpr int64_t MAX_EXACT_MS = 23 * SECONDS_PER_DAY * MS_PER_SECOND;
    return (nDiff > MAX_EXACT_MS || nDiff < -MAX_EXACT_MS) ? TIME_IGNORED : TIME_OK;
}

// Both times are cut to whole seconds before subtracting, so 10.900 s and 11.100 s differ by a
// full second although only 200 ms lie between them.
HRESULT32 HRLN_TIME_DiffUnpacked(const HRLN_TIME* a_pTimeA, const HRLN_TIME* a_pTimeB, int32_t* a_pnDiffSeconds)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_pnDiffSeconds);
    *a_pnDiffSeconds = 0;
    HRESULT32 result = HRLN_TIME_CheckValid(a_pTimeA);
    if (HRLN_IS_SUCCESS(result)) {
        result = HRLN_TIME_CheckValid(a_pTimeB);
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Years that differ by 67 lie less than 68 years apart, at most 2145916800 seconds, which
    // still fits. Beyond that the output is the largest value in either direction, so its sign
    // says nothing.
    if (a_pTimeA->nYear - a_pTimeB->nYear > 67 || a_pTimeB->nYear - a_pTimeA->nYear > 67) {
        *a_pnDiffSeconds = 0x7FFFFFFF;
        return TIME_IGNORED;
    }
    *a_pnDiffSeconds = static_cast<int32_t>(FloorDiv(ToMilliseconds(*a_pTimeA), MS_PER_SECOND) -
                                            FloorDiv(ToMilliseconds(*a_pTimeB), MS_PER_SECOND));
    return TIME_OK;
}

namespace {

HRESULT32 AddMilliseconds(HRLN_TIME* a_pTime, int64_t a_nMs)
{
    const HRESULT32 result = HRLN_TIME_CheckValid(a_pTime);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The time is changed in place, also when the status is TIME_IGNORED; that merely reports a
    // shift of a day or more.
    Normalise(*a_pTime, a_nMs);
    constexpr int64_t ONE_DAY_MS = SECONDS_PER_DAY * MS_PER_SECOND;
    return (a_nMs >= ONE_DAY_MS || a_nMs <= -ONE_DAY_MS) ? TIME_IGNORED : TIME_OK;
}

HRESULT32 ConvertZone(const HRLN_TIME* a_pTime, int32_t a_nOffsetMinutes, int16_t a_nIsDst, int16_t a_nDstMinutes,
                      HRLN_TIME* a_pOut)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_pOut);
    const HRESULT32 result = HRLN_TIME_CheckValid(a_pTime);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Working on a copy lets input and output be the same object, which ConvertZonePacked relies
    // on.
    HRLN_TIME t = *a_pTime;
    t.nIsDst = a_nIsDst;
    t.nDstMinutes = a_nDstMinutes;
    Normalise(t, int64_t{a_nOffsetMinutes} * 60 * MS_PER_SECOND);
    *a_pOut = t;
    return TIME_OK;
}

}  // namespace

HRESULT32 HRLN_TIME_AddTicks(HRLN_TIME* a_pTime, int32_t a_nMilliSeconds, uint32_t)
{
    return AddMilliseconds(a_pTime, a_nMilliSeconds);
}

HRESULT32 HRLN_TIME_AddSeconds(HRLN_TIME* a_pTime, int32_t a_nSeconds)
{
    // Widening before the multiplication matters: from 2147484 seconds on, the milliseconds no
    // longer fit 32 bits.
    return AddMilliseconds(a_pTime, int64_t{a_nSeconds} * MS_PER_SECOND);
}

// The status already tells whether the times differ: TIME_OK for equal, TIME_IGNORED with -1 or 1
// in the output otherwise.
HRESULT32 HRLN_TIME_Compare(const HRLN_TIME* a_pFirstTime, const HRLN_TIME* a_pSecondTime, int32_t* a_pnResult)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_pnResult);
    *a_pnResult = 0;
    HRESULT32 result = HRLN_TIME_CheckValid(a_pFirstTime);
    if (HRLN_IS_SUCCESS(result)) {
        result = HRLN_TIME_CheckValid(a_pSecondTime);
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The fields are compared as they stand, so times with different daylight saving flags would
    // be ordered wrongly by the shift between them.
    if (a_pFirstTime->nIsDst != a_pSecondTime->nIsDst) {
        result = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_TIMER);
        HRLN_FAIL(HRLN_LVL_INFO, result, "Time to compare are in different dst, normalize first.\n");
    }
    // Goes from the largest unit to the smallest, so the first difference decides. Weekday and day
    // of the year follow from the date and are left out.
    static constexpr int16_t HRLN_TIME::*s_apOrder[] = {
        &HRLN_TIME::nYear,   &HRLN_TIME::nMonth,       &HRLN_TIME::nDay,         &HRLN_TIME::nHour,       &HRLN_TIME::nMinute,
        &HRLN_TIME::nSecond, &HRLN_TIME::nMilliSecond, &HRLN_TIME::nMicroSecond, &HRLN_TIME::nNanoSecond,
    };
    for (const auto pField : s_apOrder) {
        if (a_pFirstTime->*pField != a_pSecondTime->*pField) {
            *a_pnResult = a_pFirstTime->*pField < a_pSecondTime->*pField ? -1 : 1;
            return TIME_IGNORED;
        }
    }
    return TIME_OK;
}

HRESULT32 HRLN_TIME_UTCtoLocalTime(const HRLN_TIME* a_pTime, int32_t a_nZoneMinutes, int32_t a_nIsDst,
                                   int32_t a_nDstMinutes, HRLN_TIME* a_pLocal)
{
    // The zone is added to reach local time: a zone of 60 with 60 daylight saving minutes turns
    // 12:00 into 14:00. The minutes count only while the flag is set.
    const int32_t nOffset = a_nZoneMinutes + (a_nIsDst ? a_nDstMinutes : 0);
    return ConvertZone(a_pTime, nOffset, a_nIsDst ? 1 : 0, static_cast<int16_t>(a_nDstMinutes), a_pLocal);
}

HRESULT32 HRLN_TIME_LocaltoUTCTime(const HRLN_TIME* a_pTime, int32_t a_nZoneMinutes, int32_t a_nIsDst,
                                   int32_t a_nDstMinutes, HRLN_TIME* a_pUtc)
{
    const int32_t nOffset = a_nZoneMinutes + (a_nIsDst ? a_nDstMinutes : 0);
    // Takes back the same offset, so it undoes HRLN_TIME_UTCtoLocalTime when given the same zone
    // values. The result is marked as having no daylight saving.
    return ConvertZone(a_pTime, -nOffset, 0, 0, a_pUtc);
}

// Unlike HRLN_TIME_ToStringBuffer, this needs a time, null doesn't mean now, and the capacity is
// judged only after printing. The day is padded with a blank: "Sun Nov  6 08:49:37 1994".
HRESULT32 HRLN_TIME_CTime(const HRLN_TIME* a_pTime, char* a_strBuffer, uint32_t* a_punBufferSize)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_strBuffer);
    HRLN_GUARD_PTR(MODULE_TIMER, a_punBufferSize);
    HRESULT32 result = HRLN_TIME_CheckValid(a_pTime);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    const HRLN_TIME& t = *a_pTime;
    const int nLength = std::snprintf(a_strBuffer, *a_punBufferSize, "%3.3s %3.3s %2d %02d:%02d:%02d %4d",
                                      HRLN_TIME_g_strDayNames + 3 * DayOfWeek(t.nDay, t.nMonth, t.nYear),
                                      HRLN_TIME_g_strMonthNames + 3 * t.nMonth, t.nDay + 1, t.nHour, t.nMinute,
                                      t.nSecond, t.nYear + HRLN_TIME_BASE_YEAR);
    if (nLength < 0 || static_cast<uint32_t>(nLength) >= *a_punBufferSize) {
        result = HRLN_RESULT(ST_NO_MEMORY, MODULE_TIMER);
        HRLN_FAIL(HRLN_LVL_INFO, result, "String buffer to small to contain the time string.\n");
    }
    *a_punBufferSize = static_cast<uint32_t>(nLength);
    return TIME_OK;
}

// ---- packed forms: unpack, run the broken-down operation, pack --------------------

HRESULT32 HRLN_TIME_ToStringBufferP(const HRLN_TIME_PACKED* a_pPacked, char* a_strBuffer, uint32_t* a_punBufferSize)
{
    // Null stands for the current time and has to go around the unpacking, which would refuse it.
    if (a_pPacked == nullptr) {
        return HRLN_TIME_ToStringBuffer(nullptr, a_strBuffer, a_punBufferSize);
    }
    HRLN_TIME t{};
    const HRESULT32 result = Unpacked(a_pPacked, &t);
    return HRLN_IS_ERROR(result) ? result : HRLN_TIME_ToStringBuffer(&t, a_strBuffer, a_punBufferSize);
}

HRESULT32 HRLN_TIME_ToStringP(const HRLN_TIME_PACKED* a_pPacked, MSTR* a_pmstrTime)
{
    if (a_pPacked == nullptr) {
        return HRLN_TIME_ToString(nullptr, a_pmstrTime);
    }
    HRLN_TIME t{};
    const HRESULT32 result = Unpacked(a_pPacked, &t);
    return HRLN_IS_ERROR(result) ? result : HRLN_TIME_ToString(&t, a_pmstrTime);
}

// A date can parse and still fail here: the packed form ends with the year 2623. The output is
// then left empty.
HRESULT32 HRLN_TIME_FromStringP(HRLN_STRARG a_mstrTime, HRLN_TIME_PACKED* a_pPacked)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_pPacked);
    *a_pPacked = HRLN_TIME_PACKED{};
    HRLN_TIME t{};
    const HRESULT32 result = HRLN_TIME_FromString(a_mstrTime, &t);
    return HRLN_IS_ERROR(result) ? result : HRLN_TIME_Pack(&t, a_pPacked);
}

HRESULT32 HRLN_TIME_CTimeP(const HRLN_TIME_PACKED* a_pPacked, char* a_strBuffer, uint32_t* a_punBufferSize)
{
    HRLN_TIME t{};
    const HRESULT32 result = Unpacked(a_pPacked, &t);
    return HRLN_IS_ERROR(result) ? result : HRLN_TIME_CTime(&t, a_strBuffer, a_punBufferSize);
}

HRESULT32 HRLN_TIME_DiffTicksP(const HRLN_TIME_PACKED* a_pTimeA, const HRLN_TIME_PACKED* a_pTimeB, uint32_t a_unMode,
                               int32_t* a_pnDiffMs)
{
    HRLN_TIME a{};
    HRLN_TIME b{};
    // If either time can't be unpacked, the difference isn't written at all, not even set to 0.
    const HRESULT32 result = UnpackedPair(a_pTimeA, a_pTimeB, &a, &b);
    return HRLN_IS_ERROR(result) ? result : HRLN_TIME_DiffTicks(&a, &b, a_unMode, a_pnDiffMs);
}

HRESULT32 HRLN_TIME_DiffPacked(const HRLN_TIME_PACKED* a_pTimeA, const HRLN_TIME_PACKED* a_pTimeB,
                               int32_t* a_pnDiffSeconds)
{
    HRLN_TIME a{};
    HRLN_TIME b{};
    const HRESULT32 result = UnpackedPair(a_pTimeA, a_pTimeB, &a, &b);
    return HRLN_IS_ERROR(result) ? result : HRLN_TIME_DiffUnpacked(&a, &b, a_pnDiffSeconds);
}

// Unpacked times have their daylight saving flag at 0, so the refusal for different flags can't
// occur here.
HRESULT32 HRLN_TIME_CompareP(const HRLN_TIME_PACKED* a_pFirstTime, const HRLN_TIME_PACKED* a_pSecondTime,
                             int32_t* a_pnResult)
{
    HRLN_TIME a{};
    HRLN_TIME b{};
    const HRESULT32 result = UnpackedPair(a_pFirstTime, a_pSecondTime, &a, &b);
    return HRLN_IS_ERROR(result) ? result : HRLN_TIME_Compare(&a, &b, a_pnResult);
}

HRESULT32 HRLN_TIME_AddTicksP(HRLN_TIME_PACKED* a_pPacked, int32_t a_nMilliSeconds, uint32_t a_unIgnored)
{
    HRLN_TIME t{};
    HRESULT32 result = Unpacked(a_pPacked, &t);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    result = HRLN_TIME_AddTicks(&t, a_nMilliSeconds, a_unIgnored);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Packing writes only after its checks, so a sum past the year 2623 leaves the original value
    // in place. Otherwise the status of the addition is kept, so a shift of a day or more is still
    // reported.
    const HRESULT32 packed = HRLN_TIME_Pack(&t, a_pPacked);
    return HRLN_IS_ERROR(packed) ? packed : result;
}

HRESULT32 HRLN_TIME_GetSystemTimeP(HRLN_TIME_PACKED* a_pPacked)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_pPacked);
    *a_pPacked = HRLN_TIME_PACKED{};
    HRLN_TIME t{};
    const HRESULT32 result = HRLNP_TIME_GetSystemTime(&t);
    return HRLN_IS_ERROR(result) ? HRLN_RETAG(result, MODULE_TIMER) : HRLN_TIME_Pack(&t, a_pPacked);
}

namespace {

using PFN_ZONE = HRESULT32 (*)(const HRLN_TIME*, int32_t, int32_t, int32_t, HRLN_TIME*);

// Shared by both directions; the converter is passed in. The daylight saving flag it sets doesn't
// survive the packing, so the caller has to remember it.
HRESULT32 ConvertZonePacked(PFN_ZONE a_pfnConvert, const HRLN_TIME_PACKED* a_pPacked, int32_t a_nZoneMinutes,
                            int32_t a_nIsDst, int32_t a_nDstMinutes, HRLN_TIME_PACKED* a_pOut)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_pOut);
    HRLN_TIME t{};
    HRESULT32 result = Unpacked(a_pPacked, &t);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Error unpacking short time structure.\n");
    }
    result = a_pfnConvert(&t, a_nZoneMinutes, a_nIsDst, a_nDstMinutes, &t);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    result = HRLN_TIME_Pack(&t, a_pOut);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error packing to short time structure.\n");
    }
    return result;
}

}  // namespace

HRESULT32 HRLN_TIME_UTCtoLocalTimeP(const HRLN_TIME_PACKED* a_pPacked, int32_t a_nZoneMinutes, int32_t a_nIsDst,
                                    int32_t a_nDstMinutes, HRLN_TIME_PACKED* a_pLocal)
{
    return ConvertZonePacked(HRLN_TIME_UTCtoLocalTime, a_pPacked, a_nZoneMinutes, a_nIsDst, a_nDstMinutes, a_pLocal);
}

HRESULT32 HRLN_TIME_LocaltoUTCTimeP(const HRLN_TIME_PACKED* a_pPacked, int32_t a_nZoneMinutes, int32_t a_nIsDst,
                                    int32_t a_nDstMinutes, HRLN_TIME_PACKED* a_pUtc)
{
    return ConvertZonePacked(HRLN_TIME_LocaltoUTCTime, a_pPacked, a_nZoneMinutes, a_nIsDst, a_nDstMinutes, a_pUtc);
}

// Sets both words to 0, the state HRLN_TIME_IsEmptyP recognises.
HRESULT32 HRLN_TIME_InitP(HRLN_TIME_PACKED* a_pPacked)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_pPacked);
    *a_pPacked = HRLN_TIME_PACKED{};
    return TIME_OK;
}

uint32_t HRLN_TIME_IsEmptyP(const HRLN_TIME_PACKED* a_pPacked)
{
    // A missing time counts as empty.
    HRLN_GUARD_PTR_RET(MODULE_TIMER, a_pPacked, 1);
    // Two zero words are also the packed form of 1600-01-01 00:00:00, so that moment can't be told
    // from an empty value.
    return a_pPacked->unWord0 == 0 && a_pPacked->unWord1 == 0 ? 1 : 0;
}

// The three numbers are required and set to 0 before the configuration is looked up, so they are
// defined even on failure. The zone name is optional.
HRESULT32 HRLN_TIME_GetTimeZone(int32_t* a_pnZoneMinutes, int32_t* a_pnIsDst, int32_t* a_pnDstMinutes,
                                MSTR* a_pmstrZoneName)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_pnZoneMinutes);
    HRLN_GUARD_PTR(MODULE_TIMER, a_pnIsDst);
    HRLN_GUARD_PTR(MODULE_TIMER, a_pnDstMinutes);
    *a_pnZoneMinutes = 0;
    *a_pnIsDst = 0;
    *a_pnDstMinutes = 0;
    if (a_pmstrZoneName != nullptr) {
        *a_pmstrZoneName = MSTR_NULL_STRING();
    }
    // The zone settings are options of the server configuration.
    MCB* pMCB = HRLN_g_pMCB;
    if (pMCB == nullptr || pMCB->GetConfigOption == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_TIMER),
                  "No server configuration to take the time zone from.\n");
    }
    // The zone is read into a signed variable because it can lie on either side of UTC; the other
    // two are unsigned.
    intptr_t nZone = 0;
    uintptr_t unIsDst = 0;
    uintptr_t unDstMinutes = 0;
    HRLN_GetOption(pMCB, HRLN_OPTION_TIMEZONE, &nZone);
    HRLN_GetOption(pMCB, HRLN_OPTION_DAYLIGHT_SAVING, &unIsDst);
    HRLN_GetOption(pMCB, HRLN_OPTION_DST_MINUTES, &unDstMinutes);
    *a_pnZoneMinutes = static_cast<int32_t>(nZone);
    *a_pnIsDst = static_cast<int32_t>(unIsDst);
    *a_pnDstMinutes = static_cast<int32_t>(unDstMinutes);
    if (a_pmstrZoneName != nullptr) {
        HRLN_CORE_GetServerTimeZone(a_pmstrZoneName);
    }
    return TIME_OK;
}
