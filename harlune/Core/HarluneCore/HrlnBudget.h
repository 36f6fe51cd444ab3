// A budget for what a client can ask of the server at no cost of its own: a
// burst, then a steady rate (a token bucket). Every per-client budget (the
// HTTP/2 control frames, TLS key updates) spends from one of these.
#pragma once

#include <cstdint>

struct HRLN_Budget {
    uint32_t unTokens;
    uint32_t unLastMs;
    uint32_t unBurst;
    uint32_t unPerSecond;
};

inline HRLN_Budget HRLN_NewBudget(uint32_t a_unBurst, uint32_t a_unPerSecond, uint32_t a_unNowMs)
{
    return HRLN_Budget{a_unBurst, a_unNowMs, a_unBurst, a_unPerSecond};
}

// Takes one token at the time given (a millisecond tick that may wrap); false
// when none is left.
inline bool HRLN_Spend(HRLN_Budget* a_pBudget, uint32_t a_unNowMs)
{
    const uint32_t unElapsed = a_unNowMs - a_pBudget->unLastMs;
    const uint64_t ulEarned = uint64_t{unElapsed} * a_pBudget->unPerSecond / 1000;
    if (a_pBudget->unTokens + ulEarned >= a_pBudget->unBurst) {
        a_pBudget->unTokens = a_pBudget->unBurst;
        a_pBudget->unLastMs = a_unNowMs;
    } else if (ulEarned > 0) {
        // Only the time the whole tokens stand for is used up: the rest counts on.
        a_pBudget->unTokens += static_cast<uint32_t>(ulEarned);
        a_pBudget->unLastMs += static_cast<uint32_t>(ulEarned * 1000 / a_pBudget->unPerSecond);
    }
    if (a_pBudget->unTokens == 0) {
        return false;
    }
    --a_pBudget->unTokens;
    return true;
}

// Gives a_unTokens back, up to the burst.
inline void HRLN_Earn(HRLN_Budget* a_pBudget, uint32_t a_unTokens)
{
    a_pBudget->unTokens = a_pBudget->unBurst - a_pBudget->unTokens > a_unTokens ? a_pBudget->unTokens + a_unTokens : a_pBudget->unBurst;
}
