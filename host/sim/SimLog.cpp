#include "host/sim/SimLog.h"

#include <algorithm>

namespace {
thread_local bool t_bDeferFlush = false;
}

void SimLog::deferFlushOnThisThread(bool a_bDefer)
{
    t_bDeferFlush = a_bDefer;
}

void SimLog::flush()
{
    std::lock_guard lock(m_mutex);
    if (m_pOut != nullptr) {
        fflush(m_pOut);
    }
}

void SimLog::setKeep(size_t a_unKeep)
{
    std::lock_guard lock(m_mutex);
    m_unKeep = std::max<size_t>(a_unKeep, 1);
    while (m_records.size() > m_unKeep) {
        m_records.pop_front();
    }
}

void SimLog::setOutput(FILE* a_pOut)
{
    std::lock_guard lock(m_mutex);
    m_pOut = a_pOut;
}

void SimLog::setFilter(uint32_t a_unMask, uint32_t a_unMaxLevel)
{
    std::lock_guard lock(m_mutex);
    m_unMask = a_unMask;
    m_unMaxLevel = a_unMaxLevel;
}

bool SimLog::accepts(uint32_t a_unMask, uint32_t a_unLevel)
{
    std::lock_guard lock(m_mutex);
    return keepsLocked(a_unMask, a_unLevel);
}

bool SimLog::keepsLocked(uint32_t a_unMask, uint32_t a_unLevel) const
{
    return a_unLevel <= m_unMaxLevel && (a_unLevel <= kAlwaysShownLevel || (a_unMask & m_unMask) != 0);
}

uint32_t SimLog::filterMask()
{
    std::lock_guard lock(m_mutex);
    return m_unMask;
}

uint32_t SimLog::filterLevel()
{
    std::lock_guard lock(m_mutex);
    return m_unMaxLevel;
}

std::string SimLog::format(const SimRecord& a_r)
{
    char head[96];
    std::string text;
    switch (a_r.kind) {
    case SimRecord::Kind::Trace:
        snprintf(head, sizeof(head), "[%10u] %s %08X/%u: ", a_r.unTick, a_r.strTag.c_str(), a_r.unMask, a_r.unLevel);
        text = a_r.strText;
        break;
    case SimRecord::Kind::Console:
        snprintf(head, sizeof(head), "[%10u] console: ", a_r.unTick);
        text = a_r.strText;
        break;
    case SimRecord::Kind::Assert:
    case SimRecord::Kind::Error:
        snprintf(head, sizeof(head), "[%10u] %s %s: ", a_r.unTick,
                 a_r.kind == SimRecord::Kind::Assert ? "ASSERTION" : "ERROR REPORT", a_r.strTag.c_str());
        text = (a_r.strText.empty() ? "file id " + std::to_string(a_r.unFileId) : a_r.strText) + " line " +
               std::to_string(a_r.unLine);
        break;
    case SimRecord::Kind::Host:
        snprintf(head, sizeof(head), "[%10u] host: ", a_r.unTick);
        text = a_r.strText;
        break;
    }
    // One record, one line.
    std::replace(text.begin(), text.end(), '\n', ' ');
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return head + text;
}

void SimLog::add(SimRecord a_record)
{
    std::lock_guard lock(m_mutex);
    if (a_record.kind == SimRecord::Kind::Trace && !keepsLocked(a_record.unMask, a_record.unLevel)) {
        return;
    }
    if (m_pOut != nullptr) {
        fprintf(m_pOut, "%s\n", format(a_record).c_str());
        if (!t_bDeferFlush) {
            fflush(m_pOut);
        }
    }
    m_records.push_back(std::move(a_record));
    ++m_unAdded;
    if (m_records.size() > m_unKeep) {
        m_records.pop_front();
    }
}

void SimLog::host(uint32_t a_unTick, const std::string& a_strText)
{
    add(SimRecord{SimRecord::Kind::Host, a_unTick, "", 0, 0, a_strText, 0, 0});
}

std::vector<SimRecord> SimLog::records()
{
    std::lock_guard lock(m_mutex);
    return std::vector<SimRecord>(m_records.begin(), m_records.end());
}

size_t SimLog::sequence()
{
    std::lock_guard lock(m_mutex);
    return m_unAdded;
}

std::vector<SimRecord> SimLog::recordsSince(size_t a_unSequence)
{
    std::lock_guard lock(m_mutex);
    const size_t unNew = m_unAdded - std::min(a_unSequence, m_unAdded);
    const size_t unKeep = std::min(unNew, m_records.size());
    return std::vector<SimRecord>(m_records.end() - static_cast<std::ptrdiff_t>(unKeep), m_records.end());
}

std::vector<std::string> SimLog::texts(SimRecord::Kind a_kind)
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const SimRecord& r : m_records) {
        if (r.kind == a_kind) {
            out.push_back(r.strText);
        }
    }
    return out;
}

bool SimLog::contains(SimRecord::Kind a_kind, const std::string& a_strPart)
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_records.begin(), m_records.end(), [&](const SimRecord& r) {
        return r.kind == a_kind && r.strText.find(a_strPart) != std::string::npos;
    });
}

void SimLog::clear()
{
    std::lock_guard lock(m_mutex);
    m_records.clear();
}
