// The pace of a client's work: bytes moved count only at a working rate. A
// client that sends one byte just before each check must not look busy, so
// each byte buys only the time it takes at the minimum rate, and no amount of
// bytes buys more than one window ahead. The connection table, request bodies
// and HTTP/2 streams all judge "still working" from one of these.
#pragma once

#include <cstdint>

struct HRLN_Pace {
    uint32_t unDueMs;  // the tick at which the work counts as stalled
};

// Work starts: it has one window before it must have moved.
inline HRLN_Pace HRLN_NewPace(uint32_t a_unNowMs, uint32_t a_unWindowMs)
{
    return HRLN_Pace{a_unNowMs + a_unWindowMs};
}

// A due tick more than one window ahead was never earned: the drive's tick
// stepped (by half its range or more). The work is taken as due now, as the
// other stamps of the timer service and the connection table are.
inline void HRLN_PaceRestamp(HRLN_Pace* a_pPace, uint32_t a_unNowMs, uint32_t a_unWindowMs)
{
    if (static_cast<int64_t>(static_cast<int32_t>(a_pPace->unDueMs - a_unNowMs)) > static_cast<int64_t>(a_unWindowMs)) {
        a_pPace->unDueMs = a_unNowMs;
    }
}

// a_unBytes moved at a_unNowMs: the due tick moves on by the time those bytes
// take at a_unMinPerSecond, never beyond one window from now. Ticks may wrap.
inline void HRLN_PaceMoved(HRLN_Pace* a_pPace, uint64_t a_ulBytes, uint32_t a_unNowMs, uint32_t a_unMinPerSecond,
                           uint32_t a_unWindowMs)
{
    HRLN_PaceRestamp(a_pPace, a_unNowMs, a_unWindowMs);
    const uint64_t ulEarned = a_unMinPerSecond == 0 ? a_unWindowMs : a_ulBytes * 1000 / a_unMinPerSecond;
    const int64_t lAhead = static_cast<int32_t>(a_pPace->unDueMs - a_unNowMs);  // may be behind already
    const int64_t lNew = lAhead + static_cast<int64_t>(ulEarned > a_unWindowMs ? a_unWindowMs : ulEarned);
    a_pPace->unDueMs = a_unNowMs + static_cast<uint32_t>(lNew > a_unWindowMs ? a_unWindowMs : lNew);
}

// How far the work is behind its pace at a_unNowMs (0: on time); the slowest
// work is the one furthest behind.
inline uint32_t HRLN_PaceBehind(const HRLN_Pace& a_pace, uint32_t a_unNowMs)
{
    const int32_t nBehind = static_cast<int32_t>(a_unNowMs - a_pace.unDueMs);
    return nBehind > 0 ? static_cast<uint32_t>(nBehind) : 0;
}
