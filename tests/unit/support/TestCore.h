// Brings the library core up for one test and takes it down again: the MCB,
// the trace (captured, with a settable threshold) and the six core services
// (HashTable2, Mem, Stream, String, ListMgmt, Timer) as the core start brings
// them up. At the end HRLN_g_pMCB is null again and every WebHeap block taken
// meanwhile must have been returned.
#pragma once

#include <cstdint>

#include "TraceLog.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"

class TestCore : public TraceLog {
public:
    explicit TestCore(uint32_t a_unTraceLevel = HRLN_LVL_INFO);
    ~TestCore();
    TestCore(const TestCore&) = delete;
    TestCore& operator=(const TestCore&) = delete;

    MCB* Mcb() const { return HRLN_g_pMCB; }

    void SetTraceLevel(uint32_t a_unLevel);

private:
    size_t m_blocksAtStart = 0;
};
