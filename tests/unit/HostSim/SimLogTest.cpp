#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/sim/SimLog.h"

namespace {

// Detail that passes the default filter: the web server library's records.
constexpr uint32_t kShown = SimLog::kLibraryMask;

// A log printing into a temporary file, read back as the reader of the output sees it.
struct Printed {
    std::unique_ptr<FILE, int (*)(FILE*)> file{std::tmpfile(), &std::fclose};
    std::optional<SimLog> log;

    Printed()
    {
        log.emplace();
        log->setOutput(file.get());
    }
    std::string text() const
    {
        std::string out(1 << 20, '\0');
        const ssize_t n = ::pread(fileno(file.get()), out.data(), out.size(), 0);
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return out;
    }
};

// The background tasks hold their records back until the end of their cycle.
struct DeferredHere {
    DeferredHere() { SimLog::deferFlushOnThisThread(true); }
    ~DeferredHere() { SimLog::deferFlushOnThisThread(false); }
};

std::string line(uint32_t a_unTick, const std::string& a_strText)
{
    return SimLog::format(SimRecord{SimRecord::Kind::Trace, a_unTick, "T", kShown, 4, a_strText, 0, 0}) + "\n";
}

TEST(SimLog, HeldBackRecordsGoOutCompleteAndInOrder)
{
    Printed out;
    DeferredHere deferred;
    out.log->trace(1, "T", kShown, 4, "a");
    out.log->trace(2, "T", kShown, 4, "b");
    EXPECT_EQ(out.text(), "");

    // Another thread's record goes out at once, after those waiting.
    std::thread([&] { out.log->host(3, "note"); }).join();
    std::string expected = line(1, "a") + line(2, "b") + "[         3] host: note\n";
    EXPECT_EQ(out.text(), expected);

    // A failure, refusal or error of the cycle itself is not held back.
    out.log->trace(4, "T", kShown, 4, "c");
    out.log->trace(5, "T", 0x1, 1, "refused");
    expected += line(4, "c") + SimLog::format(SimRecord{SimRecord::Kind::Trace, 5, "T", 0x1, 1, "refused", 0, 0}) + "\n";
    EXPECT_EQ(out.text(), expected);

    // The end of the cycle; a long cycle's records go out on their own.
    out.log->trace(6, "T", kShown, 4, "d");
    out.log->flush();
    expected += line(6, "d");
    EXPECT_EQ(out.text(), expected);
    out.log->trace(10, "T", kShown, 4, "e");
    out.log->trace(500, "T", kShown, 4, "f");
    expected += line(10, "e") + line(500, "f");
    EXPECT_EQ(out.text(), expected);

    // So does a cycle that prints much; nothing is lost on the way.
    std::string many;
    for (uint32_t i = 0; i < 1000; ++i) {
        const std::string text = std::to_string(i) + std::string(80, '.');
        out.log->trace(600, "T", kShown, 4, text.c_str());
        many += line(600, text);
    }
    EXPECT_GT(out.text().size(), expected.size());
    EXPECT_LT(out.text().size(), expected.size() + many.size());
    out.log->flush();
    expected += many;
    EXPECT_EQ(out.text(), expected);

    // What is still held back when the log ends is written.
    out.log->trace(700, "T", kShown, 4, "last");
    out.log.reset();
    EXPECT_EQ(out.text(), expected + line(700, "last"));
}

TEST(SimLog, KeptRecordsStayInOrderAcrossTheRing)
{
    SimLog log;
    auto add = [&](const char* a_strText) { log.trace(0, "T", kShown, 4, a_strText); };
    log.setKeep(3);
    for (const char* s : {"0", "1", "2", "3", "4"}) {
        add(s);
    }
    using Texts = std::vector<std::string>;
    EXPECT_EQ(log.texts(SimRecord::Kind::Trace), (Texts{"2", "3", "4"}));
    EXPECT_EQ(log.sequence(), 5u);
    ASSERT_EQ(log.recordsSince(3).size(), 2u);
    EXPECT_EQ(log.recordsSince(3)[0].strText, "3");

    log.setKeep(4);
    add("5");
    EXPECT_EQ(log.texts(SimRecord::Kind::Trace), (Texts{"2", "3", "4", "5"}));
    add("6");
    log.setKeep(2);
    EXPECT_EQ(log.texts(SimRecord::Kind::Trace), (Texts{"5", "6"}));
    log.clear();
    add("7");
    log.host(0, "h");
    EXPECT_EQ(log.texts(SimRecord::Kind::Trace), Texts{"7"});
    EXPECT_TRUE(log.contains(SimRecord::Kind::Host, "h"));
    EXPECT_EQ(log.sequence(), 9u);
}

// The controller's console looks back only at its own texts: traces are
// printed, not kept, and a look-back across them still finds what came after.
TEST(SimLog, TracesNotKeptArePrintedAndSkippedByTheLookBack)
{
    Printed printed;
    SimLog& log = *printed.log;
    log.setKeepTraces(false);
    log.host(1, "before");
    const size_t unBefore = log.sequence();
    log.trace(2, "T", kShown, 4, "GET /a");
    log.add(SimRecord{SimRecord::Kind::Console, 3, "", 0, 0, "answer", 0, 0});
    log.trace(4, "T", kShown, 4, "GET /b");
    const std::vector<SimRecord> since = log.recordsSince(unBefore);
    ASSERT_EQ(since.size(), 1u);
    EXPECT_EQ(since[0].strText, "answer");
    EXPECT_TRUE(log.texts(SimRecord::Kind::Trace).empty());
    log.flush();
    const std::string text = printed.text();
    EXPECT_NE(text.find(line(2, "GET /a")), std::string::npos);
    EXPECT_NE(text.find(line(4, "GET /b")), std::string::npos);
    EXPECT_NE(text.find("console: answer"), std::string::npos);
}

// By default an operator sees failures and errors, the library's records (where
// the servers listen, a record a request) and the controller's notes, not the
// progress of the start; --trace-level 4 shows everything.
TEST(SimLog, TheDefaultFilterShowsFailuresAndTheLibrarysRecords)
{
    const struct {
        uint32_t unMask;
        uint32_t unLevel;
        bool bByDefault;
    } cases[] = {
        {0x1, 0, true},                     // a failure of any component
        {0x40000, 2, true},                 // an error of the background task
        {SimLog::kLibraryMask, 4, true},    // the library's records, a request's among them
        {SimLog::kLibraryMask, 3, false},   // a hook callback's progress (one a login)
        {0x1, 4, false},                    // the application object's start
        {0x40000, 3, false},                // the socket layer's binds
        {SimLog::kHostMask, 3, false},      // the controller's own progress
    };
    for (const auto& c : cases) {
        SimLog log;
        EXPECT_EQ(log.accepts(c.unMask, c.unLevel), c.bByDefault) << std::hex << c.unMask << "/" << c.unLevel;
        log.setFilter(0xFFFFFFFFu, 4);
        EXPECT_TRUE(log.accepts(c.unMask, c.unLevel)) << std::hex << c.unMask << "/" << c.unLevel;
    }
    SimLog log;
    log.hostProgress(1, "module loaded");
    log.host(2, "control port 127.0.0.1:4711");
    EXPECT_EQ(log.texts(SimRecord::Kind::Host), std::vector<std::string>{"control port 127.0.0.1:4711"});
    log.setFilter(0xFFFFFFFFu, 4);
    log.hostProgress(3, "ready");
    EXPECT_TRUE(log.contains(SimRecord::Kind::Host, "ready"));
}

TEST(SimLog, OneRecordOneLine)
{
    using K = SimRecord::Kind;
    const struct {
        SimRecord record;
        const char* expected;
    } cases[] = {
        {{K::Trace, 12, "WEBSRV2", 0x4000000, 4, "GET /a\r\n", 0, 0}, "[        12] WEBSRV2 04000000/4: GET /a "},
        {{K::Trace, 4294967295u, "X", 0xABCDEF01, 0, "two\nlines", 0, 0}, "[4294967295] X ABCDEF01/0: two lines"},
        {{K::Console, 1, "", 0, 0, "\n\rWEBSRV: hi", 0, 0}, "[         1] console:  WEBSRV: hi"},
        {{K::Assert, 2, "WEBSRV2", 0, 0, "", 305, 6251}, "[         2] ASSERTION WEBSRV2: file id 6251 line 305"},
        {{K::Error, 3, "WEBSRV2", 0, 0, "/app/x", 7, 0}, "[         3] ERROR REPORT WEBSRV2: /app/x line 7"},
        {{K::Host, 4, "", 0, 0, "ready", 0, 0}, "[         4] host: ready"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SimLog::format(c.record), c.expected);
    }
}

}  // namespace
