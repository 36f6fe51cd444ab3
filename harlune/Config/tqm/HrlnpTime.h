// Platform port: the runtime's clocks, the calendar rules and the operating
// system's random source.
#pragma once

#include <cstddef>

#include "harlune/Core/HarluneCore/Timer.h"

// The runtime's millisecond tick (wraps at 2^32); never 0, which callers use for "now".
uint32_t HRLNP_TIME_GetTickCount();
// The runtime's date as an unpacked UTC time value.
HRESULT32 HRLNP_TIME_GetSystemTime(HRLN_TIME* a_pTime);
int32_t HRLNP_TIME_IsLeapYear(int32_t a_nYear);
// Day of the year counted from 0, for day and month counted from 0.
HRESULT32 HRLNP_TIME_GetDayOfYear(int16_t a_nDay, int16_t a_nMonth, int16_t a_nYear, int16_t* a_pnDayOfYear);

// Seconds since 1970-01-01 of a calendar value. The controller's C library
// keeps no time zone, so its mktime reads the value as UTC; so does this one.
HRESULT32 HRLNP_TIME_mktime(const HRLN_TIME* a_pTime, int64_t* a_pllSeconds);
// The port has no zone of its own (the core configuration supplies it): answers
// success and leaves the outputs as they are.
HRESULT32 HRLNP_TIME_GetTimeZone(int32_t* a_pnZoneMinutes, int32_t* a_pnIsDst, int32_t* a_pnDstMinutes);

// Random numbers protect session secrets and tokens: they come from the
// operating system's generator. The seed is kept for callers that read it back.
void HRLNP_srand(uint32_t a_unSeed);
int32_t HRLNP_rand();  // 0 to 0x7FFFFFFF
bool HRLNP_RandomBytes(void* a_pvBuffer, size_t a_unLength);
