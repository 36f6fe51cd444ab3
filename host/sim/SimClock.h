// The simulated controller's clocks: the 32-bit millisecond tick (wraps), the
// microsecond counter, the date and the 64-bit clock. All follow one time line
// that either runs with the machine's clock or stands still until a test
// advances it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "app/runtime/api/HostLocator.h"

class SimClock {
public:
    explicit SimClock(uint32_t a_unTickStart = 0, bool a_bHold = false);

    uint32_t tickMs();
    uint64_t tickUs();
    HostDateTime dateTime();
    uint64_t clock64();  // nanoseconds on the time line

    // The tick reads a_unTick from now on (lets tests start just before the wrap).
    void setTick(uint32_t a_unTick);
    // The date reads a_date from now on.
    void setDateTime(HostDateTime a_date);
    void hold();
    void resume();
    bool isHeld();
    // Moves the time line on, held or running.
    void advanceMs(uint64_t a_ullMs);
    void advanceUs(uint64_t a_ullUs);

private:
    using Steady = std::chrono::steady_clock;
    // The time line's settings. Reads take no lock (the server reads the tick
    // several times a request): a sequence number, odd while a change is
    // written, tells a read to start again; changes are made under the mutex.
    struct Line {
        int64_t llStartNs;       // the steady clock where elapsed time is 0
        bool bHeld;
        uint64_t ullHeldUs;      // elapsed time where the line stopped
        uint64_t ullOffsetUs;    // manual advances
        int64_t llTickBaseUs;    // tick = (base + elapsed) / 1000
        int64_t llDateBaseUs;    // Unix time at elapsed 0
    };
    Line line() const;
    template <class CHANGE>
    void change(CHANGE a_change);
    static uint64_t elapsedUs(const Line& a_line);

    std::mutex m_mutex;
    std::atomic<uint64_t> m_ullSequence{0};
    std::atomic<int64_t> m_llStartNs;
    std::atomic<bool> m_bHeld;
    std::atomic<uint64_t> m_ullHeldUs{0};
    std::atomic<uint64_t> m_ullOffsetUs{0};
    std::atomic<int64_t> m_llTickBaseUs;
    std::atomic<int64_t> m_llDateBaseUs;
};
