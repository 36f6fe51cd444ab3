// What every fuzz target of the project does besides its own input: it makes
// sure the pools' poisoning is on (an overrun inside a pool block would go
// unseen otherwise), and it times each input. At the end of the run the
// slowest input is reported as "slowest input: N ms" and kept as
// "slowest-<target>" in the working folder, so a costly input shows although
// it ends.
#pragma once

#include <cstddef>
#include <cstdint>

// Once per run, before the first input is timed; stops the run when the pools
// are not poisoned.
void FuzzRunStart(const char* a_strTarget);

// Runs one input (a_run(), which must leave nothing behind) and records its
// cost: the user time of the thread, so that other work on the machine does not
// count. A run slower than FUZZ_SLOW_MS (default 100) is repeated twice and the
// fastest counts, so that a pause of the sanitizer's allocator is not charged
// to the input.
double FuzzUserMs();
void FuzzRecordInput(const uint8_t* a_pData, size_t a_unSize, double a_dMs);
double FuzzSlowMs();

template <class RUN>
void FuzzRunTimed(const uint8_t* a_pData, size_t a_unSize, RUN a_run)
{
    double dBest = 0;
    for (int i = 0; i < 3 && (i == 0 || dBest > FuzzSlowMs()); ++i) {
        const double dStart = FuzzUserMs();
        a_run();
        const double dMs = FuzzUserMs() - dStart;
        dBest = i == 0 || dMs < dBest ? dMs : dBest;
    }
    FuzzRecordInput(a_pData, a_unSize, dBest);
}
