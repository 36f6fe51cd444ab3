/*
 * Derives the controller's tick, microsecond count, date and 64-bit clock from one elapsed time,
 * so holding, resuming or advancing moves them together. Readers copy the settings through line()
 * without a lock; the setters go through change(), which lets one writer in at a time and
 * publishes under a sequence number. Setting the tick or the date moves just its own base and
 * leaves the other clocks alone.
 */
#include "host/sim/SimClock.h"

namespace {
constexpr int64_t kUsPerDay = 86400LL * 1000000LL;
}

SimClock::SimClock(uint32_t a_unTickStart, bool a_bHold)
    : m_llStartNs(std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch()).count()),
      m_bHeld(a_bHold),
      m_llTickBaseUs(static_cast<int64_t>(a_unTickStart) * 1000),
      m_llDateBaseUs(std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count())
{
}

SimClock::Line SimClock::line() const
{
    // An odd number, or one that changed while the fields were loaded, means the copy may mix old
    // and new settings, so it is taken again.
    for (;;) {
        const uint64_t ullBefore = m_ullSequence.load(std::memory_order_acquire);
        const Line l{m_llStartNs.load(std::memory_order_relaxed),    m_bHeld.load(std::memory_order_relaxed),
                     m_ullHeldUs.load(std::memory_order_relaxed),    m_ullOffsetUs.load(std::memory_order_relaxed),
                     m_llTickBaseUs.load(std::memory_order_relaxed), m_llDateBaseUs.load(std::memory_order_relaxed)};
        // Keeps the field loads from moving behind the second look at the sequence number;
        // otherwise a mixed copy could pass the check.
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((ullBefore & 1) == 0 && m_ullSequence.load(std::memory_order_relaxed) == ullBefore) {
            return l;
        }
    }
}

// a_change edits a private copy while m_mutex is held. It must not call another setter, because
// the mutex is not recursive.
template <class CHANGE>
void SimClock::change(CHANGE a_change)
{
    std::lock_guard lock(m_mutex);
    Line l = line();
    a_change(l);
    const uint64_t ullSequence = m_ullSequence.load(std::memory_order_relaxed);
    // The odd number has to be out before the first new field, hence the fence after it. The even
    // number goes last, with release, so a reader that sees it also sees the new fields.
    m_ullSequence.store(ullSequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    m_llStartNs.store(l.llStartNs, std::memory_order_relaxed);
    m_bHeld.store(l.bHeld, std::memory_order_relaxed);
    m_ullHeldUs.store(l.ullHeldUs, std::memory_order_relaxed);
    m_ullOffsetUs.store(l.ullOffsetUs, std::memory_order_relaxed);
    m_llTickBaseUs.store(l.llTickBaseUs, std::memory_order_relaxed);
    m_llDateBaseUs.store(l.llDateBaseUs, std::memory_order_relaxed);
    m_ullSequence.store(ullSequence + 2, std::memory_order_release);
}

uint64_t SimClock::elapsedUs(const Line& a_line)
{
    uint64_t ullRun = a_line.ullHeldUs;
    if (!a_line.bHeld) {
        const int64_t llNowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch()).count();
        ullRun = static_cast<uint64_t>((llNowNs - a_line.llStartNs) / 1000);
    }
    return ullRun + a_line.ullOffsetUs;
}

uint32_t SimClock::tickMs()
{
    const Line l = line();
    const int64_t llUs = l.llTickBaseUs + static_cast<int64_t>(elapsedUs(l));
    // The narrowing cast makes the wrap: 4294967296 ms reads as 0.
    return static_cast<uint32_t>(static_cast<uint64_t>(llUs / 1000));
}

uint64_t SimClock::tickUs()
{
    const Line l = line();
    return static_cast<uint64_t>(l.llTickBaseUs) + elapsedUs(l);
}

HostDateTime SimClock::dateTime()
{
    const Line l = line();
    const int64_t llUs = l.llDateBaseUs + static_cast<int64_t>(elapsedUs(l));
    return HostDateTime{static_cast<uint32_t>(llUs / kUsPerDay), static_cast<uint32_t>((llUs % kUsPerDay) / 1000)};
}

uint64_t SimClock::clock64()
{
    return elapsedUs(line()) * 1000;
}

void SimClock::setTick(uint32_t a_unTick)
{
    // Solves base + elapsed = wanted tick. With 5 s elapsed, tick 1000 needs the base -4000000, so
    // the base must stay signed.
    change([a_unTick](Line& a_l) { a_l.llTickBaseUs = static_cast<int64_t>(a_unTick) * 1000 - static_cast<int64_t>(elapsedUs(a_l)); });
}

void SimClock::setDateTime(HostDateTime a_date)
{
    change([a_date](Line& a_l) {
        a_l.llDateBaseUs = static_cast<int64_t>(a_date.unDays) * kUsPerDay + static_cast<int64_t>(a_date.unMs) * 1000 -
                           static_cast<int64_t>(elapsedUs(a_l));
    });
}

void SimClock::hold()
{
    change([](Line& a_l) {
        if (!a_l.bHeld) {
            // elapsedUs() adds the offset again later; left in here, a manual advance would count
            // twice.
            a_l.ullHeldUs = elapsedUs(a_l) - a_l.ullOffsetUs;
            a_l.bHeld = true;
        }
    });
}

void SimClock::resume()
{
    change([](Line& a_l) {
        if (a_l.bHeld) {
            // Restart the running line where it stood.
            const int64_t llNowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch()).count();
            // After 3 s run before the hold, the start lands 3 s before now, so the time held is
            // not counted.
            a_l.llStartNs = llNowNs - static_cast<int64_t>(a_l.ullHeldUs) * 1000;
            a_l.bHeld = false;
        }
    });
}

bool SimClock::isHeld()
{
    return line().bHeld;
}

void SimClock::advanceMs(uint64_t a_ullMs)
{
    advanceUs(a_ullMs * 1000);
}

void SimClock::advanceUs(uint64_t a_ullUs)
{
    change([a_ullUs](Line& a_l) { a_l.ullOffsetUs += a_ullUs; });
}
