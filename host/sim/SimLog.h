// What the module reports to the simulated runtime: trace records, console
// texts, assertions and error reports, plus the runtime's own notes. Records
// pass the trace filter (highest level; failures, refusals and errors of every
// component, progress and detail of the components in the mask), are kept for
// tests (the newest 20000) and, when an output is set, printed one per line.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

struct SimRecord {
    enum class Kind { Trace, Console, Assert, Error, Host };
    Kind kind;
    uint32_t unTick;
    std::string strTag;
    uint32_t unMask;
    uint32_t unLevel;
    std::string strText;  // trace, console and host text; file text of assertions and errors
    uint32_t unLine;
    uint32_t unFileId;
};

class SimLog {
public:
    ~SimLog();
    void setOutput(FILE* a_pOut);
    // Levels up to 2 (failures, refusals, errors) pass for every component.
    static constexpr uint32_t kAlwaysShownLevel = 2;
    // What an operator sees unless asked for more: no component's progress
    // or detail; failures and errors, and the web server library's own
    // records (below).
    static constexpr uint32_t kDefaultMask = 0;
    // The library's records come as detail of hook callbacks and library
    // services (mask 0x4000000, level 4) once they passed the library's own
    // threshold ("websrv hr_tracelevel"): at its start level its errors,
    // warnings and milestones, such as a server up and a request's record.
    // They show up to level 4 whatever the mask.
    static constexpr uint32_t kLibraryMask = 0x4000000u;
    static constexpr uint32_t kLibraryLevel = 4;
    // The simulated controller's own progress notes (start, stop, what the
    // module registers) go with the components' progress of this mask bit.
    static constexpr uint32_t kHostMask = 0x80000000u;
    void setFilter(uint32_t a_unMask, uint32_t a_unMaxLevel);
    // Whether a trace of that mask and level would be kept. Takes no lock: the
    // runtime asks before it reads the clock for a record.
    bool accepts(uint32_t a_unMask, uint32_t a_unLevel) const;
    uint32_t filterMask() const;
    uint32_t filterLevel() const;

    void add(SimRecord a_record);
    // A trace record from a request block, kept and printed without a
    // temporary record (the module sends one for every request).
    void trace(uint32_t a_unTick, const char* a_strTag, uint32_t a_unMask, uint32_t a_unLevel, const char* a_strText);
    // Progress and detail traces of the calling thread reach the output at
    // flush(), when a cycle's output grows large or old, or with the next
    // record that is printed at once: the scheduler's tasks write their
    // cycle's records with one call. Every other record, and every record of
    // other threads, is printed at once with those still waiting before it.
    static void deferFlushOnThisThread(bool a_bDefer);
    void flush();
    // How many records stay kept for tests and the console.
    void setKeep(size_t a_unKeep);
    // Whether trace records are kept besides printed. A controller whose
    // console looks back only at its own texts keeps none: a record per
    // request would otherwise hold a thousand copies of request lines.
    void setKeepTraces(bool a_bKeep);
    // A note of the simulated controller: always shown (where it listens, a
    // refusal, the answer to an operator's command).
    void host(uint32_t a_unTick, const std::string& a_strText);
    // Its progress: shown with the components' progress (kHostMask, level 3).
    void hostProgress(uint32_t a_unTick, const std::string& a_strText);

    std::vector<SimRecord> records();
    // Number of records added so far (also those dropped from the kept ones).
    size_t sequence();
    std::vector<SimRecord> recordsSince(size_t a_unSequence);
    // Texts of the records of one kind, oldest first.
    std::vector<std::string> texts(SimRecord::Kind a_kind);
    bool contains(SimRecord::Kind a_kind, const std::string& a_strPart);
    void clear();

    static std::string format(const SimRecord& a_record);

private:
    // Output waiting for a deferred flush is written once it reaches this
    // size or its first record this age, so a long cycle still shows its records.
    static constexpr size_t kPendingBytes = 32 * 1024;
    static constexpr uint32_t kPendingMs = 100;

    static void appendFormatted(std::string& a_out, const SimRecord& a_record);
    // The slot the next record goes to: a free one, a new one below the keep
    // limit or the oldest kept one. Reused slots keep their strings' memory.
    SimRecord& nextSlotLocked();
    // Where a trace record goes: the next kept slot, or a scratch one that
    // is printed and then reused.
    SimRecord& traceSlotLocked();
    const SimRecord& keptLocked(size_t a_unIndex) const;
    void printLocked(const SimRecord& a_record);
    void writeOutLocked();
    // The kept records in order, the oldest at index 0.
    void normaliseLocked();

    size_t m_unKeep = 20000;
    bool m_bKeepTraces = true;
    SimRecord m_scratch{};
    std::mutex m_mutex;
    FILE* m_pOut = nullptr;
    std::atomic<uint32_t> m_unMask{kDefaultMask};
    std::atomic<uint32_t> m_unMaxLevel{4};
    // The kept records as a ring: m_unCount of them from m_unFirst on. The
    // ring reaches m_unKeep slots before it wraps (m_unFirst is 0 until then).
    std::vector<SimRecord> m_ring;
    size_t m_unFirst = 0;
    size_t m_unCount = 0;
    size_t m_unAdded = 0;
    std::string m_pending;
    uint32_t m_unPendingSince = 0;
};
