// Brings the library core up for one test and takes it down again: the MCB,
// the trace (captured, with a settable threshold) and the six core services
// (HashTable2, Mem, Stream, String, ListMgmt, Timer) as the core start brings
// them up. At the end HRLN_g_pMCB is null again and every WebHeap block taken
// meanwhile must have been returned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "harlune/Core/HarluneCore/HrlnLog.h"

class TestCore {
public:
    explicit TestCore(uint32_t a_unTraceLevel = HRLN_LVL_INFO);
    ~TestCore();
    TestCore(const TestCore&) = delete;
    TestCore& operator=(const TestCore&) = delete;

    MCB* Mcb() const { return HRLN_g_pMCB; }

    // One entry per trace record, as the library wrote it.
    const std::vector<std::string>& TraceLines() const { return m_lines; }
    bool TraceContains(std::string_view a_text) const { return TraceCount(a_text) > 0; }
    size_t TraceCount(std::string_view a_text) const;
    void ClearTrace() { m_lines.clear(); }
    // The whole trace, for failure messages.
    std::string TraceText() const;

    void SetTraceLevel(uint32_t a_unLevel);

private:
    static void Output(const char* a_strText, int32_t a_nLength, void* a_pCookie);

    std::vector<std::string> m_lines;
    size_t m_blocksAtStart = 0;
};
