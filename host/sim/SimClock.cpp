#include "host/sim/SimClock.h"

namespace {
constexpr int64_t kUsPerDay = 86400LL * 1000000LL;
}

SimClock::SimClock(uint32_t a_unTickStart, bool a_bHold)
    : m_start(Steady::now()),
      m_bHeld(a_bHold),
      m_llTickBaseUs(static_cast<int64_t>(a_unTickStart) * 1000),
      m_llDateBaseUs(std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count())
{
}

uint64_t SimClock::elapsedUsLocked()
{
    uint64_t ullRun = m_ullHeldUs;
    if (!m_bHeld) {
        ullRun = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - m_start).count());
    }
    return ullRun + m_ullOffsetUs;
}

uint32_t SimClock::tickMs()
{
    std::lock_guard lock(m_mutex);
    const int64_t llUs = m_llTickBaseUs + static_cast<int64_t>(elapsedUsLocked());
    return static_cast<uint32_t>(static_cast<uint64_t>(llUs / 1000));
}

uint64_t SimClock::tickUs()
{
    std::lock_guard lock(m_mutex);
    return static_cast<uint64_t>(m_llTickBaseUs) + elapsedUsLocked();
}

HostDateTime SimClock::dateTime()
{
    std::lock_guard lock(m_mutex);
    const int64_t llUs = m_llDateBaseUs + static_cast<int64_t>(elapsedUsLocked());
    return HostDateTime{static_cast<uint32_t>(llUs / kUsPerDay), static_cast<uint32_t>((llUs % kUsPerDay) / 1000)};
}

uint64_t SimClock::clock64()
{
    std::lock_guard lock(m_mutex);
    return elapsedUsLocked() * 1000;
}

void SimClock::setTick(uint32_t a_unTick)
{
    std::lock_guard lock(m_mutex);
    m_llTickBaseUs = static_cast<int64_t>(a_unTick) * 1000 - static_cast<int64_t>(elapsedUsLocked());
}

void SimClock::setDateTime(HostDateTime a_date)
{
    std::lock_guard lock(m_mutex);
    m_llDateBaseUs = static_cast<int64_t>(a_date.unDays) * kUsPerDay + static_cast<int64_t>(a_date.unMs) * 1000 -
                     static_cast<int64_t>(elapsedUsLocked());
}

void SimClock::hold()
{
    std::lock_guard lock(m_mutex);
    if (!m_bHeld) {
        m_ullHeldUs = elapsedUsLocked() - m_ullOffsetUs;
        m_bHeld = true;
    }
}

void SimClock::resume()
{
    std::lock_guard lock(m_mutex);
    if (m_bHeld) {
        // Restart the running line where it stood.
        m_start = Steady::now() - std::chrono::microseconds(m_ullHeldUs);
        m_bHeld = false;
    }
}

bool SimClock::isHeld()
{
    std::lock_guard lock(m_mutex);
    return m_bHeld;
}

void SimClock::advanceMs(uint64_t a_ullMs)
{
    advanceUs(a_ullMs * 1000);
}

void SimClock::advanceUs(uint64_t a_ullUs)
{
    std::lock_guard lock(m_mutex);
    m_ullOffsetUs += a_ullUs;
}
