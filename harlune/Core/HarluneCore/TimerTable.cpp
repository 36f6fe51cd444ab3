// The Timer service table and its random numbers, drawn from the operating
// system's generator (a seed never repeats a sequence).
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/TimerInternal.h"

namespace {

// The initialisers are matched to the members by position, so their order must follow
// HRLN_TIMER_IF exactly. Neighbours such as Compare and DiffUnpacked share one signature, and
// swapping them would still compile; the slot checks cover the layout of the struct, not what is
// put in here. The second word, pfnGetMMI, is null.
const HRLN_TIMER_IF HRLN_TIMER_g_Table = {
    sizeof(HRLN_TIMER_IF),
    nullptr,
    HRLN_TIMER_SetTimer,
    HRLN_TIMER_ReactivateTimer,
    HRLN_TIMER_KillTimer,
    HRLN_TIMER_SuspendTimer,
    HRLN_TIMER_DoTimerUpdate,
    HRLN_TIMER_GetCookie,
    HRLN_TIMER_GetOverflowCount,
    HRLN_TIMER_SeedRandom,
    HRLN_TIMER_Random,
    HRLN_TIMER_FillRandom,
    HRLNP_TIME_GetTickCount,
    HRLNP_TIME_GetDayOfYear,
    HRLN_TIME_GetDayOfWeek,
    HRLNP_TIME_IsLeapYear,
    HRLN_TIMER_CheckElapsed,
    HRLN_TIMER_CheckExpiredP,
    HRLN_TIMER_CheckExpired,
    HRLN_TIME_GetTimeZone,
    HRLN_TIME_Pack,
    HRLN_TIME_UnPack,
    HRLN_TIME_Serialize,
    HRLN_TIME_DeSerialize,
    HRLN_TIME_ToStringBuffer,
    HRLN_TIME_ToString,
    HRLN_TIME_FromString,
    HRLN_TIME_ToSeconds,
    HRLN_TIME_ToMilliSeconds,
    HRLN_TIME_DiffTicks,
    HRLN_TIME_DiffUnpacked,
    HRLN_TIME_AddTicks,
    HRLN_TIME_AddSeconds,
    HRLN_TIME_Compare,
    HRLN_TIME_UTCtoLocalTime,
    HRLN_TIME_LocaltoUTCTime,
    HRLNP_TIME_GetSystemTime,
    HRLN_TIME_CTime,
    HRLN_TIME_SerializeP,
    HRLN_TIME_DeSerializeP,
    HRLN_TIME_ToStringBufferP,
    HRLN_TIME_ToStringP,
    HRLN_TIME_FromStringP,
    HRLN_TIME_DiffTicksP,
    HRLN_TIME_DiffPacked,
    HRLN_TIME_AddTicksP,
    HRLN_TIME_GetSystemTimeP,
    HRLN_TIME_UTCtoLocalTimeP,
    HRLN_TIME_LocaltoUTCTimeP,
    HRLN_TIME_CompareP,
    HRLN_TIME_CTimeP,
    HRLN_TIME_InitP,
    HRLN_TIME_IsEmptyP,
    HRLN_TIME_CheckValid,
};

}  // namespace

// The table is a constant with static lifetime, so callers may keep the pointer and must not free
// it.
const HRLN_TIMER_IF* HRLN_TIMER_GetTable()
{
    return &HRLN_TIMER_g_Table;
}

void HRLN_TIMER_SeedRandom(uint32_t a_unSeed)
{
    HRLNP_srand(a_unSeed);
}

// There is no status here, so a caller that has to know whether the generator failed needs
// HRLN_TIMER_FillRandom.
int32_t HRLN_TIMER_Random()
{
    return HRLNP_rand();
}

HRESULT32 HRLN_TIMER_FillRandom(void* a_pvBuffer, uint32_t a_unLength)
{
    HRLN_GUARD_PTR(MODULE_TIMER, a_pvBuffer);
    // There is no fallback to HRLNP_rand: on failure the caller gets ST_PLATFORM and must not use
    // the buffer's contents as random data.
    if (!HRLNP_RandomBytes(a_pvBuffer, a_unLength)) {
        const HRESULT32 result = HRLN_RESULT(ST_PLATFORM, MODULE_TIMER);
        // HRLN_FAIL has to leave the function with result, since the statement after this block
        // reports ST_OK.
        HRLN_FAIL(HRLN_LVL_FATAL, result, "No random numbers from the operating system.\n");
    }
    return HRLN_RESULT(ST_OK, MODULE_TIMER);
}
