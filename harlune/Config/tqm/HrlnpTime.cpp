/*
 * Turns the runtime's day count and milliseconds into calendar values and draws random bytes from
 * the operating system. HRLNP_TIME_GetSystemTime splits the clock reading into date and time of
 * day, takes the date from CivilDay, which remembers the last day per thread, and fills in the
 * time fields. Days, months and the day of the year count from 0 and years from
 * HRLN_TIME_BASE_YEAR; HRLNP_TIME_mktime undoes these offsets. The stored seed plays no part in
 * HRLNP_rand, which draws through HRLNP_RandomBytes.
 */
#include "harlune/Config/tqm/HrlnpTime.h"

#include <sys/random.h>

#include <cerrno>
#include <ctime>

#include "app/runtime/src/HostTickIf.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"

namespace {

uint32_t HRLNP_g_unSeed = 1;

constexpr int64_t MS_PER_DAY = 86400000;

// The date fields of a day counted from 1970-01-01 (time fields zero). Every
// answer's date asks for the same day: it is worked out once per day and task.
HRLN_TIME CivilDay(int64_t a_nDays)
{
    struct LAST_DAY {
        // Day 0 is a real date, so a zeroed nDays alone could not mark the cache as empty.
        bool bValid;
        int64_t nDays;
        HRLN_TIME date;
    };
    thread_local LAST_DAY t_last{};
    if (t_last.bValid && t_last.nDays == a_nDays) {
        return t_last.date;
    }
    // Days since 1970-01-01 to the Gregorian date, counted in 400-year eras from March.
    const int64_t z = a_nDays + 719468;
    // Day 0 gives z 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, which is January 1970,
    // day 0.
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t nMonth = mp < 10 ? mp + 2 : mp - 10;  // from 0
    // January and February close a year that starts in March, so they belong to the next calendar
    // year.
    const int64_t nYear = yoe + era * 400 + (nMonth < 2 ? 1 : 0);

    HRLN_TIME t{};
    t.nDay = static_cast<int16_t>(doy - (153 * mp + 2) / 5);
    t.nMonth = static_cast<int16_t>(nMonth);
    t.nYear = static_cast<int16_t>(nYear - HRLN_TIME_BASE_YEAR);
    // Adding 11 puts day 0 on 4 (Sunday is 0) and keeps earlier days in range: -1 gives 10 % 7 =
    // 3.
    t.nDayOfWeek = static_cast<int16_t>((a_nDays % 7 + 11) % 7);  // 1970-01-01 was a Thursday
    HRLNP_TIME_GetDayOfYear(t.nDay, t.nMonth, t.nYear, &t.nDayOfYear);
    t_last = LAST_DAY{true, a_nDays, t};
    return t;
}

}  // namespace

uint32_t HRLNP_TIME_GetTickCount()
{
    HostTickIf tick;
    // Without a runtime the clock does not run.
    const uint32_t unTick = tick.isAvailable() ? tick.getTickMs() : 1;
    return unTick == 0 ? 1 : unTick;
}

HRESULT32 HRLNP_TIME_GetSystemTime(HRLN_TIME* a_pTime)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_pTime);
    HostTickIf tick;
    if (!tick.isAvailable()) {
        const HRESULT32 result = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_PORT);
        HRLN_FAIL(HRLN_LVL_WARNING, result, "No runtime clock.\n");
    }
    HostDateTime date{};
    tick.getDateTime(&date);
    // Milliseconds past a full day carry over: 90000000 adds one day and leaves 3600000, which is
    // 01:00.
    const int64_t nDays = int64_t{date.unDays} + date.unMs / MS_PER_DAY;
    const int64_t nMs = date.unMs % MS_PER_DAY;

    HRLN_TIME t = CivilDay(nDays);
    t.nHour = static_cast<int16_t>(nMs / 3600000);
    t.nMinute = static_cast<int16_t>(nMs / 60000 % 60);
    t.nSecond = static_cast<int16_t>(nMs / 1000 % 60);
    t.nMilliSecond = static_cast<int16_t>(nMs % 1000);
    *a_pTime = t;
    return HRLN_RESULT(ST_OK, MODULE_PORT);
}

int32_t HRLNP_TIME_IsLeapYear(int32_t a_nYear)
{
    return ((a_nYear % 4 == 0 && a_nYear % 100 != 0) || a_nYear % 400 == 0) ? 1 : 0;
}

HRESULT32 HRLNP_TIME_GetDayOfYear(int16_t a_nDay, int16_t a_nMonth, int16_t a_nYear, int16_t* a_pnDayOfYear)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_pnDayOfYear);
    static const int16_t s_anBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    // A month past the end counts as December, a negative one as January. 1 March of a leap year
    // gives 0 + 59 + 1 = 60.
    const int16_t nBefore = a_nMonth > 11 ? 334 : (a_nMonth < 0 ? 0 : s_anBefore[a_nMonth]);
    const int16_t nLeap = (a_nMonth >= 2 && HRLNP_TIME_IsLeapYear(a_nYear)) ? 1 : 0;
    *a_pnDayOfYear = static_cast<int16_t>(a_nDay + nBefore + nLeap);
    return HRLN_RESULT(ST_OK, MODULE_PORT);
}

HRESULT32 HRLNP_TIME_mktime(const HRLN_TIME* a_pTime, int64_t* a_pllSeconds)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_pTime);
    HRLN_GUARD_PTR(MODULE_PORT, a_pllSeconds);
    std::tm tm{};
    tm.tm_sec = a_pTime->nSecond;
    tm.tm_min = a_pTime->nMinute;
    tm.tm_hour = a_pTime->nHour;
    // std::tm counts days of the month from 1 and years from 1900, unlike HRLN_TIME.
    tm.tm_mday = a_pTime->nDay + 1;
    tm.tm_mon = a_pTime->nMonth;
    tm.tm_year = a_pTime->nYear + HRLN_TIME_BASE_YEAR - 1900;
    tm.tm_isdst = 0;
    *a_pllSeconds = static_cast<int64_t>(timegm(&tm));
    return HRLN_RESULT(ST_OK, MODULE_PORT);
}

HRESULT32 HRLNP_TIME_GetTimeZone(int32_t* /*a_pnZoneMinutes*/, int32_t* /*a_pnIsDst*/, int32_t* /*a_pnDstMinutes*/)
{
    return HRLN_RESULT(ST_OK, MODULE_PORT);
}

void HRLNP_srand(uint32_t a_unSeed)
{
    HRLNP_g_unSeed = a_unSeed != 0 ? a_unSeed : HRLNP_TIME_GetTickCount();
}

int32_t HRLNP_rand()
{
    uint32_t unValue = 0;
    if (!HRLNP_RandomBytes(&unValue, sizeof(unValue))) {
        return 0;
    }
    return static_cast<int32_t>(unValue & 0x7FFFFFFFu);
}

bool HRLNP_RandomBytes(void* a_pvBuffer, size_t a_unLength)
{
    auto* pbyOut = static_cast<uint8_t*>(a_pvBuffer);
    while (a_unLength > 0) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on until the buffer is full. After false the buffer may be partly filled and must
        // not be used.
        const ssize_t nGot = getrandom(pbyOut, a_unLength, 0);
        if (nGot < 0) {
            if (errno == EINTR) {
                continue;
            }
            HRLN_LOG(HRLN_LVL_FATAL, MODULE_PORT, "No random numbers from the operating system.\n");
            return false;
        }
        pbyOut += nGot;
        a_unLength -= static_cast<size_t>(nGot);
    }
    return true;
}
