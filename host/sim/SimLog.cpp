/*
 * Keeps the latest log records in a ring of limited size and writes them as text lines to an
 * output stream, if one is set. Traces must pass a mask and level filter; other kinds skip it. An
 * accepted record fills a ring slot, or a scratch slot when traces are not kept, and is then
 * formatted into a pending buffer that goes out at once or in batches. One mutex guards ring,
 * buffer and stream: methods ending in Locked expect it to be held, while the filter values are
 * atomics read without it.
 */
#include "host/sim/SimLog.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// One flag per thread, shared by all SimLog objects. Clearing it writes nothing by itself; pending
// lines wait for the next printed record or a flush.
thread_local bool t_bDeferFlush = false;

// Numbers go into a small buffer first, so a record makes few appends.
char* putDecimal(char* a_p, uint32_t a_un, size_t a_unWidth = 0)
{
    // At most ten digits, written from the back: no call per number.
    char digits[10];
    size_t unDigits = 0;
    do {
        digits[sizeof(digits) - 1 - unDigits++] = static_cast<char>('0' + a_un % 10);
        a_un /= 10;
    } while (a_un != 0);
    // Pads on the left: 42 at width 10 becomes eight spaces and "42". A number wider than the
    // width is written whole.
    for (size_t i = unDigits; i < a_unWidth; ++i) {
        *a_p++ = ' ';
    }
    for (size_t i = sizeof(digits) - unDigits; i < sizeof(digits); ++i) {
        *a_p++ = digits[i];
    }
    return a_p;
}

char* putHex8(char* a_p, uint32_t a_un)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Fills from the last digit to the first and keeps leading zeros, so 0x1A2B becomes
    // "00001A2B".
    for (size_t i = 8; i-- > 0; a_un >>= 4) {
        a_p[i] = kDigits[a_un & 0xF];
    }
    return a_p + 8;
}

char* putText(char* a_p, std::string_view a_text)
{
    std::memcpy(a_p, a_text.data(), a_text.size());
    return a_p + a_text.size();
}

// One record, one line: line feeds become spaces, carriage returns go.
void appendOneLine(std::string& a_out, std::string_view a_text)
{
    // Text with neither character is appended in one go; "a\r\nb" takes the loop below and becomes
    // "a b".
    if (std::memchr(a_text.data(), '\n', a_text.size()) == nullptr &&
        std::memchr(a_text.data(), '\r', a_text.size()) == nullptr) {
        a_out.append(a_text);
        return;
    }
    for (const char c : a_text) {
        if (c == '\n') {
            a_out += ' ';
        } else if (c != '\r') {
            a_out += c;
        }
    }
}

}  // namespace

SimLog::~SimLog()
{
    // Writes what deferring left behind, so the stream must still be open when the log is
    // destroyed.
    flush();
}

void SimLog::deferFlushOnThisThread(bool a_bDefer)
{
    t_bDeferFlush = a_bDefer;
}

void SimLog::flush()
{
    std::lock_guard lock(m_mutex);
    writeOutLocked();
}

void SimLog::writeOutLocked()
{
    if (m_pOut == nullptr || m_pending.empty()) {
        return;
    }
    fwrite(m_pending.data(), 1, m_pending.size(), m_pOut);
    fflush(m_pOut);
    m_pending.clear();
}

void SimLog::normaliseLocked()
{
    // Puts the oldest record at index 0, so that slot order is age order. setKeep() relies on
    // this: a larger ring grows at the end, a smaller one loses its front.
    std::rotate(m_ring.begin(), m_ring.begin() + static_cast<std::ptrdiff_t>(m_unFirst), m_ring.end());
    m_unFirst = 0;
}

void SimLog::setKeep(size_t a_unKeep)
{
    std::lock_guard lock(m_mutex);
    normaliseLocked();
    // At least one slot, because nextSlotLocked() indexes the ring and divides by its size.
    m_unKeep = std::max<size_t>(a_unKeep, 1);
    if (m_unCount > m_unKeep) {
        m_ring.erase(m_ring.begin(), m_ring.begin() + static_cast<std::ptrdiff_t>(m_unCount - m_unKeep));
        m_unCount = m_unKeep;
    }
    // Slots left unused after clear() can still lie behind the live records; this trims them.
    if (m_ring.size() > m_unKeep) {
        m_ring.resize(m_unKeep);
    }
}

void SimLog::setKeepTraces(bool a_bKeep)
{
    std::lock_guard lock(m_mutex);
    m_bKeepTraces = a_bKeep;
}

void SimLog::setOutput(FILE* a_pOut)
{
    std::lock_guard lock(m_mutex);
    // Pending lines belong to the old stream, so they go out before the switch.
    writeOutLocked();
    m_pOut = a_pOut;
    if (a_pOut != nullptr) {
        m_pending.reserve(kPendingBytes + 512);
    }
}

void SimLog::setFilter(uint32_t a_unMask, uint32_t a_unMaxLevel)
{
    m_unMask.store(a_unMask, std::memory_order_relaxed);
    m_unMaxLevel.store(a_unMaxLevel, std::memory_order_relaxed);
}

bool SimLog::accepts(uint32_t a_unMask, uint32_t a_unLevel) const
{
    // The level limit binds every trace. Below it, a level up to kAlwaysShownLevel passes with any
    // mask, and others need a shared mask bit or the exact library mask and level.
    return a_unLevel <= m_unMaxLevel.load(std::memory_order_relaxed) &&
           (a_unLevel <= kAlwaysShownLevel || (a_unMask & m_unMask.load(std::memory_order_relaxed)) != 0 ||
            (a_unMask == kLibraryMask && a_unLevel == kLibraryLevel));
}

uint32_t SimLog::filterMask() const
{
    return m_unMask.load(std::memory_order_relaxed);
}

uint32_t SimLog::filterLevel() const
{
    return m_unMaxLevel.load(std::memory_order_relaxed);
}

void SimLog::appendFormatted(std::string& a_out, const SimRecord& a_r)
{
    // The longest piece built here is a trace's mask and level: 1 + 8 + 1 + 10 + 2 = 22
    // characters.
    char head[32];
    char* p = putText(head, "[");
    p = putDecimal(p, a_r.unTick, 10);
    p = putText(p, "] ");
    a_out.append(head, static_cast<size_t>(p - head));
    switch (a_r.kind) {
    case SimRecord::Kind::Trace:
        a_out += a_r.strTag;
        p = putText(head, " ");
        p = putHex8(p, a_r.unMask);
        p = putText(p, "/");
        p = putDecimal(p, a_r.unLevel);
        p = putText(p, ": ");
        a_out.append(head, static_cast<size_t>(p - head));
        appendOneLine(a_out, a_r.strText);
        return;
    case SimRecord::Kind::Console:
        a_out += "console: ";
        appendOneLine(a_out, a_r.strText);
        return;
    case SimRecord::Kind::Assert:
    case SimRecord::Kind::Error:
        a_out += a_r.kind == SimRecord::Kind::Assert ? "ASSERTION " : "ERROR REPORT ";
        a_out += a_r.strTag;
        a_out += ": ";
        if (a_r.strText.empty()) {
            p = putText(head, "file id ");
            p = putDecimal(p, a_r.unFileId);
            a_out.append(head, static_cast<size_t>(p - head));
        } else {
            appendOneLine(a_out, a_r.strText);
        }
        p = putText(head, " line ");
        p = putDecimal(p, a_r.unLine);
        a_out.append(head, static_cast<size_t>(p - head));
        return;
    case SimRecord::Kind::Host:
        a_out += "host: ";
        appendOneLine(a_out, a_r.strText);
        return;
    }
}

std::string SimLog::format(const SimRecord& a_r)
{
    std::string line;
    appendFormatted(line, a_r);
    return line;
}

SimRecord& SimLog::nextSlotLocked()
{
    // Counts records ever given a slot, including those overwritten since. The slot is a spare one
    // first, then a new one, and last the oldest: with three kept, the fourth record lands in slot
    // 0 and m_unFirst becomes 1.
    ++m_unAdded;
    if (m_unCount < m_ring.size()) {
        ++m_unCount;
        return m_ring[(m_unFirst + m_unCount - 1) % m_ring.size()];
    }
    if (m_ring.size() < m_unKeep) {
        ++m_unCount;
        return m_ring.emplace_back();
    }
    SimRecord& oldest = m_ring[m_unFirst];
    m_unFirst = (m_unFirst + 1) % m_ring.size();
    return oldest;
}

SimRecord& SimLog::traceSlotLocked()
{
    // The scratch slot lets a trace be printed without pushing out kept records; it does not
    // advance the sequence either.
    return m_bKeepTraces ? nextSlotLocked() : m_scratch;
}

const SimRecord& SimLog::keptLocked(size_t a_unIndex) const
{
    return m_ring[(m_unFirst + a_unIndex) % m_ring.size()];
}

void SimLog::printLocked(const SimRecord& a_r)
{
    if (m_pOut == nullptr) {
        return;
    }
    if (m_pending.empty()) {
        m_unPendingSince = a_r.unTick;
    }
    appendFormatted(m_pending, a_r);
    m_pending += '\n';
    // Only traces above the always-shown level may wait. Any other record writes the whole buffer,
    // so the order of lines holds. The age limit is checked when a record arrives, not by a timer.
    const bool bDeferred = t_bDeferFlush && a_r.kind == SimRecord::Kind::Trace && a_r.unLevel > kAlwaysShownLevel;
    if (!bDeferred || m_pending.size() >= kPendingBytes || a_r.unTick - m_unPendingSince >= kPendingMs) {
        writeOutLocked();
    }
}

void SimLog::add(SimRecord a_record)
{
    if (a_record.kind == SimRecord::Kind::Trace && !accepts(a_record.unMask, a_record.unLevel)) {
        return;
    }
    std::lock_guard lock(m_mutex);
    SimRecord& r = a_record.kind == SimRecord::Kind::Trace ? traceSlotLocked() : nextSlotLocked();
    r = std::move(a_record);
    printLocked(r);
}

void SimLog::trace(uint32_t a_unTick, const char* a_strTag, uint32_t a_unMask, uint32_t a_unLevel, const char* a_strText)
{
    if (!accepts(a_unMask, a_unLevel)) {
        return;
    }
    std::lock_guard lock(m_mutex);
    SimRecord& r = traceSlotLocked();
    // Every field is set because the slot may still hold an older record; assign() can reuse its
    // strings' storage.
    r.kind = SimRecord::Kind::Trace;
    r.unTick = a_unTick;
    r.strTag.assign(a_strTag != nullptr ? a_strTag : "");
    r.unMask = a_unMask;
    r.unLevel = a_unLevel;
    r.strText.assign(a_strText != nullptr ? a_strText : "");
    r.unLine = 0;
    r.unFileId = 0;
    printLocked(r);
}

void SimLog::host(uint32_t a_unTick, const std::string& a_strText)
{
    add(SimRecord{SimRecord::Kind::Host, a_unTick, "", 0, 0, a_strText, 0, 0});
}

void SimLog::hostProgress(uint32_t a_unTick, const std::string& a_strText)
{
    if (accepts(kHostMask, 3)) {
        host(a_unTick, a_strText);
    }
}

std::vector<SimRecord> SimLog::records()
{
    return recordsSince(0);
}

size_t SimLog::sequence()
{
    std::lock_guard lock(m_mutex);
    return m_unAdded;
}

std::vector<SimRecord> SimLog::recordsSince(size_t a_unSequence)
{
    std::lock_guard lock(m_mutex);
    // With 10 added and sequence 7, three are new; if just two are kept, those two are returned. A
    // sequence beyond the total gives none.
    const size_t unNew = m_unAdded - std::min(a_unSequence, m_unAdded);
    const size_t unCount = std::min(unNew, m_unCount);
    std::vector<SimRecord> out;
    out.reserve(unCount);
    for (size_t i = m_unCount - unCount; i < m_unCount; ++i) {
        out.push_back(keptLocked(i));
    }
    return out;
}

std::vector<std::string> SimLog::texts(SimRecord::Kind a_kind)
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (size_t i = 0; i < m_unCount; ++i) {
        if (keptLocked(i).kind == a_kind) {
            out.push_back(keptLocked(i).strText);
        }
    }
    return out;
}

bool SimLog::contains(SimRecord::Kind a_kind, const std::string& a_strPart)
{
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < m_unCount; ++i) {
        const SimRecord& r = keptLocked(i);
        if (r.kind == a_kind && r.strText.find(a_strPart) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void SimLog::clear()
{
    std::lock_guard lock(m_mutex);
    // The slots stay for reuse, and m_unAdded is left alone so that sequence numbers taken earlier
    // still work.
    m_unFirst = 0;
    m_unCount = 0;
}
