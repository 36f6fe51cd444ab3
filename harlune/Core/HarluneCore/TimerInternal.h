// The Timer service's operations as functions, for its own files and the table.
// Other code reaches them through MCB word 64 or the "Timer" service.
#pragma once

#include "harlune/Config/tqm/HrlnpTime.h"
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/HarluneCore/Timer.h"

// Modulo 2^32: a is not earlier than b, so comparisons survive the tick's wrap.
constexpr bool HRLN_TIMER_IsNotEarlier(uint32_t a_unA, uint32_t a_unB)
{
    // The unsigned difference is the distance from b forward to a, so a wrap between the two does
    // no harm: a = 5 and b = 0xFFFFFFF0 give 0x15, which is 21 ms later, and the answer is true.
    // Equal ticks give 0 and also count as not earlier. With a one tick before b the difference is
    // 0xFFFFFFFF and the answer is false. The two ticks must lie less than 0x7FFFFFFF ms apart,
    // about 24.8 days; beyond that the order comes out reversed.
    return a_unA - a_unB < 0x7FFFFFFFu;
}

const HRLN_TIMER_IF* HRLN_TIMER_GetTable();
// The Stream service the Timer service holds while it runs.
const HRLN_STREAM_IF* HRLN_TIMER_GetStream();

// An interval under 20 runs at 20 by HRLN_TIMER_Period, so 0 or 5 does not give a faster timer.
// The handle carries a generation above the entry index: index 3 with generation 2 is 0x00020003,
// so it must be kept whole and not cut to its low 16 bits.
HRESULT32 HRLN_TIMER_SetTimer(uint32_t a_unInterval, HRLN_PFN_TIMER a_lpTimerFunc, void* a_pvCookie,
                              HRLN_TIMER_HANDLE* a_phTimer);
// The sign of the second argument picks its meaning: 500 is a new interval, -3 is
// HRLN_TIMER_RESTART. An unsigned interval above 0x7FFFFFFF would therefore arrive here as a
// negative number and not as an interval.
HRESULT32 HRLN_TIMER_ReactivateTimer(HRLN_TIMER_HANDLE a_hTimer, int32_t a_nIntervalOrMode);
HRESULT32 HRLN_TIMER_KillTimer(HRLN_TIMER_HANDLE a_hTimer, HRLN_PFN_TIMER a_lpTimerFunc, void* a_pvCookie);
HRESULT32 HRLN_TIMER_SuspendTimer(HRLN_TIMER_HANDLE a_hTimer);
HRESULT32 HRLN_TIMER_DoTimerUpdate(uint32_t* a_punWaitMs, uint32_t a_unMaxCalls);
HRESULT32 HRLN_TIMER_GetCookie(HRLN_TIMER_HANDLE a_hTimer, void** a_phCookie);
HRESULT32 HRLN_TIMER_GetOverflowCount(HRLN_TIMER_HANDLE a_hTimer, uint32_t* a_lpdwMissedCalls);
void HRLN_TIMER_SeedRandom(uint32_t a_unSeed);
int32_t HRLN_TIMER_Random();
HRESULT32 HRLN_TIMER_FillRandom(void* a_pvBuffer, uint32_t a_unLength);

// Day and month count from 0, so 1 March 2000 goes in as day 0, month 2, year 400, and its
// Wednesday is 3.
HRESULT32 HRLN_TIME_GetDayOfWeek(int16_t a_nDay, int16_t a_nMonth, int16_t a_nYear, int16_t* a_pnDayOfWeek);
HRESULT32 HRLN_TIMER_CheckElapsed(uint32_t a_unNow, uint32_t a_unStart, uint32_t a_unDuration, uint32_t* a_punNow);
HRESULT32 HRLN_TIMER_CheckExpiredP(const HRLN_TIME_PACKED* a_pTime, const HRLN_TIME_PACKED* a_pReference,
                                   uint32_t a_unLimitMs);
HRESULT32 HRLN_TIMER_CheckExpired(const HRLN_TIME* a_pTime, const HRLN_TIME* a_pReference, uint32_t a_unLimitMs);
HRESULT32 HRLN_TIME_GetTimeZone(int32_t* a_pnZoneMinutes, int32_t* a_pnIsDst, int32_t* a_pnDstMinutes,
                                MSTR* a_pmstrZoneName);
HRESULT32 HRLN_TIME_Pack(const HRLN_TIME* a_pTime, HRLN_TIME_PACKED* a_pPacked);
HRESULT32 HRLN_TIME_UnPack(const HRLN_TIME_PACKED* a_pPacked, HRLN_TIME* a_pTime);
HRESULT32 HRLN_TIME_Serialize(const HRLN_TIME* a_pTime, STRM* a_pStream);
HRESULT32 HRLN_TIME_DeSerialize(STRM* a_pStream, HRLN_TIME* a_pTime);
HRESULT32 HRLN_TIME_ToStringBuffer(const HRLN_TIME* a_pTime, char* a_strBuffer, uint32_t* a_punBufferSize);
HRESULT32 HRLN_TIME_ToString(const HRLN_TIME* a_pTime, MSTR* a_pmstrTime);
HRESULT32 HRLN_TIME_FromString(HRLN_STRARG a_mstrTime, HRLN_TIME* a_pTime);
HRESULT32 HRLN_TIME_ToSeconds(HRLN_STRARG a_strTime, HRLN_STRARG a_strDefaultUnit, uint32_t* a_punSeconds);
HRESULT32 HRLN_TIME_ToMilliSeconds(HRLN_STRARG a_strTime, HRLN_STRARG a_strDefaultUnit, uint32_t* a_punMilliSeconds);
// The result is a signed 32-bit count of milliseconds, which can express about 24.8 days either
// way; the variants that count seconds reach about 68 years.
HRESULT32 HRLN_TIME_DiffTicks(const HRLN_TIME* a_pTimeA, const HRLN_TIME* a_pTimeB, uint32_t a_unMode,
                              int32_t* a_pnDiffMs);
HRESULT32 HRLN_TIME_DiffUnpacked(const HRLN_TIME* a_pTimeA, const HRLN_TIME* a_pTimeB, int32_t* a_pnDiffSeconds);
HRESULT32 HRLN_TIME_AddTicks(HRLN_TIME* a_pTime, int32_t a_nMilliSeconds, uint32_t a_unIgnored);
HRESULT32 HRLN_TIME_AddSeconds(HRLN_TIME* a_pTime, int32_t a_nSeconds);
HRESULT32 HRLN_TIME_Compare(const HRLN_TIME* a_pFirstTime, const HRLN_TIME* a_pSecondTime, int32_t* a_pnResult);
HRESULT32 HRLN_TIME_UTCtoLocalTime(const HRLN_TIME* a_pTime, int32_t a_nZoneMinutes, int32_t a_nIsDst,
                                   int32_t a_nDstMinutes, HRLN_TIME* a_pLocal);
HRESULT32 HRLN_TIME_LocaltoUTCTime(const HRLN_TIME* a_pTime, int32_t a_nZoneMinutes, int32_t a_nIsDst,
                                   int32_t a_nDstMinutes, HRLN_TIME* a_pUtc);
HRESULT32 HRLN_TIME_CTime(const HRLN_TIME* a_pTime, char* a_strBuffer, uint32_t* a_punBufferSize);
HRESULT32 HRLN_TIME_SerializeP(const HRLN_TIME_PACKED* a_pPacked, STRM* a_pStream);
HRESULT32 HRLN_TIME_DeSerializeP(STRM* a_pStream, HRLN_TIME_PACKED* a_pPacked);
HRESULT32 HRLN_TIME_ToStringBufferP(const HRLN_TIME_PACKED* a_pPacked, char* a_strBuffer, uint32_t* a_punBufferSize);
HRESULT32 HRLN_TIME_ToStringP(const HRLN_TIME_PACKED* a_pPacked, MSTR* a_pmstrTime);
HRESULT32 HRLN_TIME_FromStringP(HRLN_STRARG a_mstrTime, HRLN_TIME_PACKED* a_pPacked);
HRESULT32 HRLN_TIME_DiffTicksP(const HRLN_TIME_PACKED* a_pTimeA, const HRLN_TIME_PACKED* a_pTimeB, uint32_t a_unMode,
                               int32_t* a_pnDiffMs);
HRESULT32 HRLN_TIME_DiffPacked(const HRLN_TIME_PACKED* a_pTimeA, const HRLN_TIME_PACKED* a_pTimeB,
                               int32_t* a_pnDiffSeconds);
HRESULT32 HRLN_TIME_AddTicksP(HRLN_TIME_PACKED* a_pPacked, int32_t a_nMilliSeconds, uint32_t a_unIgnored);
HRESULT32 HRLN_TIME_GetSystemTimeP(HRLN_TIME_PACKED* a_pPacked);
// The packed result has no bits for the DST flag or minutes, so a caller that wants to convert
// back must keep those values itself.
HRESULT32 HRLN_TIME_UTCtoLocalTimeP(const HRLN_TIME_PACKED* a_pPacked, int32_t a_nZoneMinutes, int32_t a_nIsDst,
                                    int32_t a_nDstMinutes, HRLN_TIME_PACKED* a_pLocal);
HRESULT32 HRLN_TIME_LocaltoUTCTimeP(const HRLN_TIME_PACKED* a_pPacked, int32_t a_nZoneMinutes, int32_t a_nIsDst,
                                    int32_t a_nDstMinutes, HRLN_TIME_PACKED* a_pUtc);
// The raw words cannot be compared as integers, because the microseconds sit above the year in
// word 0: December 1999 with 1 microsecond gives 268539 there, January 2000 with none gives 6400.
HRESULT32 HRLN_TIME_CompareP(const HRLN_TIME_PACKED* a_pFirstTime, const HRLN_TIME_PACKED* a_pSecondTime,
                             int32_t* a_pnResult);
HRESULT32 HRLN_TIME_CTimeP(const HRLN_TIME_PACKED* a_pPacked, char* a_strBuffer, uint32_t* a_punBufferSize);
HRESULT32 HRLN_TIME_InitP(HRLN_TIME_PACKED* a_pPacked);
uint32_t HRLN_TIME_IsEmptyP(const HRLN_TIME_PACKED* a_pPacked);
HRESULT32 HRLN_TIME_CheckValid(const HRLN_TIME* a_pTime);
