// The Timer service ("Timer", MCB word 64): the software timers fired from the
// socket loop, random numbers, the millisecond clock and calendar time values.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

struct STRM;

// ---- timers ---------------------------------------------------------------------
using HRLN_TIMER_HANDLE = uint32_t;  // entry index | generation << 16; 0 is never valid

// Called with ST_TIMER_DUE when due (answer ST_CALL_AGAIN for another period) and
// with ST_CANCELLED when the timer is killed with notification or the service stops.
using HRLN_PFN_TIMER = HRESULT32 (*)(void* a_pvCookie, HRESULT32 a_unStatus, HRLN_TIMER_HANDLE a_hTimer,
                                     uint32_t a_unElapsedMs);

constexpr uint32_t HRLN_TIMER_MAX_TIMER = 100;
constexpr uint32_t HRLN_TIMER_MIN_INTERVAL = 20;
// The period a timer set with a_unInterval runs at: never below the shortest.
constexpr uint32_t HRLN_TIMER_Period(uint32_t a_unInterval)
{
    return a_unInterval < HRLN_TIMER_MIN_INTERVAL ? HRLN_TIMER_MIN_INTERVAL : a_unInterval;
}
constexpr uint32_t HRLN_TIMER_IDLE_WAIT = 2000;  // wait answered with no timer set

// Reactivation modes; a value of 0 or more is a new interval counted from now.
enum : int32_t {
    HRLN_TIMER_REENTER = -1,     // due time unchanged
    HRLN_TIMER_DUE_NOW = -2,
    HRLN_TIMER_RESTART = -3,     // one interval from now
    HRLN_TIMER_CONTINUE = -4,    // from its last time, counting missed periods
};

// ---- time values ----------------------------------------------------------------
// Broken-down time. Day and month count from 0, the year from 1600, Sunday is 0.
struct HRLN_TIME {
    int16_t nSecond;
    int16_t nMinute;
    int16_t nHour;
    int16_t nDay;          // 0 to 30
    int16_t nMonth;        // 0 to 11
    int16_t nYear;         // years since 1600
    int16_t nDayOfWeek;    // 0 to 6
    int16_t nDayOfYear;    // 0 to 365
    int16_t nIsDst;        // 0 or 1
    int16_t nDstMinutes;   // as passed to the UTC-to-local conversion
    int16_t nMilliSecond;
    int16_t nMicroSecond;
    int16_t nNanoSecond;   // sub-microsecond part, 0 to 999
};

// Packed form, 8 bytes (stored in files and sent in object-model values):
// word 0: month 0-3, year 4-13, sub-microsecond / 100 14-17, microsecond 18-27;
// word 1: millisecond 0-9, second 10-15, minute 16-21, hour 22-26, day 27-31.
struct HRLN_TIME_PACKED {
    uint32_t unWord0;
    uint32_t unWord1;
};

constexpr uint32_t HRLN_TIME_MAX_TIME_STRING = 30;  // HTTP date (29 characters) and terminator
constexpr uint32_t HRLN_TIME_CTIME_LENGTH = 24;     // ctime text without terminator
constexpr int16_t HRLN_TIME_BASE_YEAR = 1600;

// ---- the service table ------------------------------------------------------------
struct HRLN_TIMER_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    HRESULT32 (*SetTimer)(uint32_t a_unInterval, HRLN_PFN_TIMER a_lpTimerFunc, void* a_pvCookie,
                          HRLN_TIMER_HANDLE* a_phTimer);
    HRESULT32 (*ReactivateTimer)(HRLN_TIMER_HANDLE a_hTimer, int32_t a_nIntervalOrMode);
    HRESULT32 (*KillTimer)(HRLN_TIMER_HANDLE a_hTimer, HRLN_PFN_TIMER a_lpTimerFunc, void* a_pvCookie);
    HRESULT32 (*SuspendTimer)(HRLN_TIMER_HANDLE a_hTimer);
    HRESULT32 (*DoTimerUpdate)(uint32_t* a_punWaitMs, uint32_t a_unMaxCalls);
    HRESULT32 (*GetCookie)(HRLN_TIMER_HANDLE a_hTimer, void** a_phCookie);
    HRESULT32 (*GetOverflowCount)(HRLN_TIMER_HANDLE a_hTimer, uint32_t* a_lpdwMissedCalls);
    void (*SeedRandom)(uint32_t a_unSeed);
    int32_t (*Random)();
    HRESULT32 (*FillRandom)(void* a_pvBuffer, uint32_t a_unLength);
    uint32_t (*GetTickCount)();
    // Day, month and year as in HRLN_TIME; the leap rule gives the same answer for
    // the year counted from 1600 and for the full year.
    HRESULT32 (*GetDayOfYear)(int16_t a_nDay, int16_t a_nMonth, int16_t a_nYear, int16_t* a_pnDayOfYear);
    HRESULT32 (*GetDayOfWeek)(int16_t a_nDay, int16_t a_nMonth, int16_t a_nYear, int16_t* a_pnDayOfWeek);
    int32_t (*IsLeapYear)(int32_t a_nYear);
    HRESULT32 (*CheckElapsed)(uint32_t a_unNow, uint32_t a_unStart, uint32_t a_unDuration, uint32_t* a_punNow);
    HRESULT32 (*CheckExpiredP)(const HRLN_TIME_PACKED* a_pTime, const HRLN_TIME_PACKED* a_pReference,
                               uint32_t a_unLimitMs);
    HRESULT32 (*CheckExpired)(const HRLN_TIME* a_pTime, const HRLN_TIME* a_pReference, uint32_t a_unLimitMs);
    HRESULT32 (*GetTimeZone)(int32_t* a_pnZoneMinutes, int32_t* a_pnIsDst, int32_t* a_pnDstMinutes,
                             MSTR* a_pmstrZoneName);
    HRESULT32 (*Pack)(const HRLN_TIME* a_pTime, HRLN_TIME_PACKED* a_pPacked);
    HRESULT32 (*UnPack)(const HRLN_TIME_PACKED* a_pPacked, HRLN_TIME* a_pTime);
    HRESULT32 (*Serialize)(const HRLN_TIME* a_pTime, STRM* a_pStream);
    HRESULT32 (*DeSerialize)(STRM* a_pStream, HRLN_TIME* a_pTime);
    HRESULT32 (*ToStringBuffer)(const HRLN_TIME* a_pTime, char* a_strBuffer, uint32_t* a_punBufferSize);
    HRESULT32 (*ToString)(const HRLN_TIME* a_pTime, MSTR* a_pmstrTime);
    HRESULT32 (*FromString)(HRLN_STRARG a_mstrTime, HRLN_TIME* a_pTime);
    HRESULT32 (*ToSeconds)(HRLN_STRARG a_strTime, HRLN_STRARG a_strDefaultUnit, uint32_t* a_punSeconds);
    HRESULT32 (*ToMilliSeconds)(HRLN_STRARG a_strTime, HRLN_STRARG a_strDefaultUnit, uint32_t* a_punMilliSeconds);
    HRESULT32 (*DiffTicks)(const HRLN_TIME* a_pTimeA, const HRLN_TIME* a_pTimeB, uint32_t a_unMode, int32_t* a_pnDiffMs);
    HRESULT32 (*DiffUnpacked)(const HRLN_TIME* a_pTimeA, const HRLN_TIME* a_pTimeB, int32_t* a_pnDiffSeconds);
    HRESULT32 (*AddTicks)(HRLN_TIME* a_pTime, int32_t a_nMilliSeconds, uint32_t a_unIgnored);
    HRESULT32 (*AddSeconds)(HRLN_TIME* a_pTime, int32_t a_nSeconds);
    HRESULT32 (*Compare)(const HRLN_TIME* a_pFirstTime, const HRLN_TIME* a_pSecondTime, int32_t* a_pnResult);
    HRESULT32 (*UTCtoLocalTime)(const HRLN_TIME* a_pTime, int32_t a_nZoneMinutes, int32_t a_nIsDst,
                                int32_t a_nDstMinutes, HRLN_TIME* a_pLocal);
    HRESULT32 (*LocaltoUTCTime)(const HRLN_TIME* a_pTime, int32_t a_nZoneMinutes, int32_t a_nIsDst,
                                int32_t a_nDstMinutes, HRLN_TIME* a_pUtc);
    HRESULT32 (*GetSystemTime)(HRLN_TIME* a_pTime);
    HRESULT32 (*CTime)(const HRLN_TIME* a_pTime, char* a_strBuffer, uint32_t* a_punBufferSize);
    HRESULT32 (*SerializeP)(const HRLN_TIME_PACKED* a_pPacked, STRM* a_pStream);
    HRESULT32 (*DeSerializeP)(STRM* a_pStream, HRLN_TIME_PACKED* a_pPacked);
    HRESULT32 (*ToStringBufferP)(const HRLN_TIME_PACKED* a_pPacked, char* a_strBuffer, uint32_t* a_punBufferSize);
    HRESULT32 (*ToStringP)(const HRLN_TIME_PACKED* a_pPacked, MSTR* a_pmstrTime);
    HRESULT32 (*FromStringP)(HRLN_STRARG a_mstrTime, HRLN_TIME_PACKED* a_pPacked);
    HRESULT32 (*DiffTicksP)(const HRLN_TIME_PACKED* a_pTimeA, const HRLN_TIME_PACKED* a_pTimeB, uint32_t a_unMode,
                            int32_t* a_pnDiffMs);
    HRESULT32 (*DiffPacked)(const HRLN_TIME_PACKED* a_pTimeA, const HRLN_TIME_PACKED* a_pTimeB,
                            int32_t* a_pnDiffSeconds);
    HRESULT32 (*AddTicksP)(HRLN_TIME_PACKED* a_pPacked, int32_t a_nMilliSeconds, uint32_t a_unIgnored);
    HRESULT32 (*GetSystemTimeP)(HRLN_TIME_PACKED* a_pPacked);
    HRESULT32 (*UTCtoLocalTimeP)(const HRLN_TIME_PACKED* a_pPacked, int32_t a_nZoneMinutes, int32_t a_nIsDst,
                                 int32_t a_nDstMinutes, HRLN_TIME_PACKED* a_pLocal);
    HRESULT32 (*LocaltoUTCTimeP)(const HRLN_TIME_PACKED* a_pPacked, int32_t a_nZoneMinutes, int32_t a_nIsDst,
                                 int32_t a_nDstMinutes, HRLN_TIME_PACKED* a_pUtc);
    HRESULT32 (*CompareP)(const HRLN_TIME_PACKED* a_pFirstTime, const HRLN_TIME_PACKED* a_pSecondTime,
                          int32_t* a_pnResult);
    HRESULT32 (*CTimeP)(const HRLN_TIME_PACKED* a_pPacked, char* a_strBuffer, uint32_t* a_punBufferSize);
    HRESULT32 (*InitP)(HRLN_TIME_PACKED* a_pPacked);
    uint32_t (*IsEmptyP)(const HRLN_TIME_PACKED* a_pPacked);
    HRESULT32 (*CheckValid)(const HRLN_TIME* a_pTime);
};

HRLN_SLOT_CHECK(HRLN_TIMER_IF, SetTimer, 0);
HRLN_SLOT_CHECK(HRLN_TIMER_IF, FillRandom, 9);
HRLN_SLOT_CHECK(HRLN_TIMER_IF, GetTickCount, 10);
HRLN_SLOT_CHECK(HRLN_TIMER_IF, GetTimeZone, 17);
HRLN_SLOT_CHECK(HRLN_TIMER_IF, GetSystemTime, 34);
HRLN_SLOT_CHECK(HRLN_TIMER_IF, CTime, 35);
HRLN_SLOT_CHECK(HRLN_TIMER_IF, CheckValid, 51);
static_assert(sizeof(HRLN_TIMER_IF) == 54 * sizeof(void*), "the Timer table has 54 words");

// Starts the service and registers it (core start, with the name "Timer").
HRESULT32 HRLN_TIMER_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
