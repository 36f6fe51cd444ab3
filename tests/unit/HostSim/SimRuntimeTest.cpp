/*
 * Drives a simulated host runtime the way a module would and checks what comes back. Requests are
 * arrays of words that begin with an operation word; they go to the application object, which
 * hands out the trace and memory interfaces, or to those interfaces. Parameters, jobs, files and
 * sockets are reached through the runtime's accessors. Each test builds its own runtime, so the
 * only state outside a test is g_job, which the job callback fills. The background tests depend on
 * order: a method is registered before calls are expected, and the tasks are stopped before the
 * registered objects go out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "host/sim/SimParams.h"
#include "host/sim/SimRuntime.h"
#include "host/sim/SimSockets.h"

namespace {

// The runtime's trace interface, as the module asks for it.
HostRequestIf* TraceIf(SimRuntime& a_rt)
{
    HostAnswer answer{1, 0, 0};
    const HostWord query[] = {HostOpWord(HOST_OP_QUERY_TRACE_IF)};
    // The interface comes back as a plain word and is cast to a pointer. A refused query gives
    // nullptr, so callers assert on the result before they send anything through it.
    return HostSend(a_rt.application(), query, &answer) == 0u ? reinterpret_cast<HostRequestIf*>(answer.uwValue) : nullptr;
}

TEST(SimRuntime, RequestsOnlyThroughTheirSlot)
{
    SimRuntime rt;
    HostRequestIf* pTrace = TraceIf(rt);
    ASSERT_NE(pTrace, nullptr);

    // Trace record through its own slot; the same block through the console's slot is refused.
    const HostWord record[] = {HostOpWord(HOST_OP_TRACE), reinterpret_cast<HostWord>("WEBSRV2"), 1, 2,
                               reinterpret_cast<HostWord>("hello")};
    EXPECT_EQ(HostSend(pTrace, record, nullptr), 0u);
    EXPECT_NE(HostRequest(pTrace, HostSlotOf(HOST_OP_CONSOLE).unSlot, record, nullptr), 0u);
    // One past the slot count lies outside the table whether slots are numbered from 0 or from 1,
    // and it has a result code of its own.
    EXPECT_EQ(HostRequest(pTrace, HostSlotCount(HostIfKind::Trace) + 1, record, nullptr), HOST_REQ_NO_SLOT);
    const HostWord noOperation[] = {HostWord(HOST_OP_TRACE) << 16};  // low half must be 1
    EXPECT_NE(HostRequest(pTrace, HostSlotOf(HOST_OP_TRACE).unSlot, noOperation, nullptr), 0u);
    // Four requests were sent but only the first was accepted, so exactly one text may be in the
    // log; a refused request must not leave a trace record.
    EXPECT_EQ(rt.log().texts(SimRecord::Kind::Trace), std::vector<std::string>{"hello"});
    EXPECT_TRUE(rt.log().contains(SimRecord::Kind::Host, "request 404 through slot 1 of the trace interface refused"));
}

TEST(SimRuntime, TheTraceFilterIsAskedBeforeARecordIsMade)
{
    SimRuntime rt;
    HostRequestIf* pTrace = TraceIf(rt);
    ASSERT_NE(pTrace, nullptr);
    rt.log().setFilter(0x2, 3);
    struct Case {
        uint32_t unMask;
        uint32_t unLevel;
        HostWord uwWanted;
    };
    // With the filter at mask 0x2 and level 3, a mask that shares a bit passes up to level 3:
    // 0x2/3 and 0x3/3 pass, 0x2/4 does not. A mask without a common bit fails at level 3 but still
    // passes at level 2, as 0x1/3 and 0x1/2 show.
    const Case cases[] = {{0x2, 3, 1}, {0x2, 4, 0}, {0x1, 3, 0}, {0x1, 2, 1}, {0x3, 3, 1}};
    for (const Case& c : cases) {
        const HostWord wanted[] = {HostOpWord(HOST_OP_TRACE_WANTED), reinterpret_cast<HostWord>("WEBSRV2"), c.unMask,
                                   c.unLevel};
        HostAnswer got{1, 7, 0};
        ASSERT_EQ(HostSend(pTrace, wanted, &got), 0u);
        EXPECT_EQ(got.uwValue, c.uwWanted) << c.unMask << "/" << c.unLevel;
    }
    // The question needs somewhere to put its answer; without an answer block the request itself
    // fails.
    const HostWord noAnswer[] = {HostOpWord(HOST_OP_TRACE_WANTED), reinterpret_cast<HostWord>("WEBSRV2"), 1, 1};
    EXPECT_NE(HostSend(pTrace, noAnswer, nullptr), 0u);
    EXPECT_TRUE(rt.log().texts(SimRecord::Kind::Trace).empty()) << "a question makes no record";
}

// A package that accepts writes of p1000 up to 100 and counts after-writes.
struct LimitPackage : CAppDefaultPkg {
    int nAfter = 0;
    uint64_t ullSeenOld = 0;
    uint32_t beforeWriteParam(const EvParamAccessInStruct* a_pIn, EvParamAccessOutStruct* a_pOut) override
    {
        // A refusal travels in the out structure, while the return value stays 0 either way. For
        // an accepted write unResult is left as the caller set it.
        if (a_pIn->ullNewValue > 100) {
            a_pOut->unResult = WEB_ACC_REFUSED;
        }
        return 0;
    }
    uint32_t afterWriteParam(const EvParamAccessInStruct* a_pIn, EvParamAccessOutStruct*) override
    {
        ++nAfter;
        ullSeenOld = a_pIn->ullOldValue;
        return 0;
    }
};

// Follows a write through the announced package: the before-hook may refuse it, and only a write
// that was carried out reaches the after-hook.
TEST(SimRuntime, ParameterWritesRunThePackageHooks)
{
    SimRuntime rt;
    std::string error;
    ASSERT_TRUE(rt.params()->loadText("1 1000 u16 rw 5 6 | guarded\n1 1001 u8 ro \"ab\"\n", error)) << error;

    LimitPackage pkg;
    const uint16_t params[] = {1000};
    const HostWord announce[] = {HostOpWord(HOST_OP_ANNOUNCE_PACKAGE), reinterpret_cast<HostWord>(&pkg), 1, 22620,
                                 1, reinterpret_cast<HostWord>(params), 0, 2, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(HostSend(rt.application(), announce, nullptr), 0u);

    ExtOpiParamIf* p = rt.locator()->getParamIf();
    // Index 1 holds 6 from the table. 50 is within the limit and gets stored; 200 is refused, so
    // the read below still finds 50, the after-hook has run once, and the old value it saw is 6.
    EXPECT_EQ(p->setValue(1, 1000, 1, uint16_t(50), 0), WEB_ACC_OK);
    EXPECT_EQ(p->setValue(1, 1000, 1, uint16_t(200), 0), WEB_ACC_REFUSED);
    uint16_t v = 0;
    EXPECT_EQ(p->getValue(1, 1000, 1, &v, 0), WEB_ACC_OK);
    EXPECT_EQ(v, 50);
    EXPECT_EQ(pkg.nAfter, 1);
    EXPECT_EQ(pkg.ullSeenOld, 6u);

    // The runtime's own writes go through the same hooks.
    EXPECT_EQ(rt.params()->writeAsRuntime(1, 1000, 0, 300), WEB_ACC_REFUSED);
    // 300 was refused before it could be stored, so this write of 7 is the second one to reach the
    // after-hook.
    EXPECT_EQ(rt.params()->writeAsRuntime(1, 1000, 0, 7), WEB_ACC_OK);
    EXPECT_EQ(pkg.nAfter, 2);

    // Read-only, unknown, beyond the indices, out of the type's range.
    EXPECT_EQ(p->setValue(1, 1001, 0, uint8_t(1), 0), SIM_PARAM_READ_ONLY);
    EXPECT_EQ(p->getValue(1, 9999, 0, &v, 0), SIM_PARAM_UNKNOWN);
    // Parameter 1000 has two values, at indices 0 and 1, so 2 is the first index out of range.
    EXPECT_EQ(p->getValue(1, 1000, 2, &v, 0), SIM_PARAM_BAD_INDEX);
    // The value is passed as a signed type on purpose: -1 must be rejected for a u16 and not wrap
    // round to 65535.
    EXPECT_EQ(p->setValue(1, 1000, 0, int32_t(-1), 0), SIM_PARAM_BAD_VALUE);

    // A text parameter reads as bytes with a terminating zero.
    uint8_t text[3] = {};
    uint32_t results[3] = {};
    // The bounds are the first and the last index, both included: 0 to 2 fills three bytes, so the
    // buffers need last - first + 1 elements.
    EXPECT_EQ(p->readArrayResults(1, 1001, 0, 2, text, results), WEB_ACC_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), "ab");
    HostParamDescription desc{};
    EXPECT_EQ(p->getDescription(1, 1001, &desc), WEB_ACC_OK);
    // The terminating zero counts as an element: two letters and the zero make 3.
    EXPECT_EQ(desc.unElementCount, 3u);
}

TEST(SimRuntime, ParameterTableOfTheSimulatedDrive)
{
    // WEBSRV2_SOURCE_DIR has to be a string literal, because it is joined to the path at compile
    // time.
    SimRuntime rt(SimOptions{"", "", WEBSRV2_SOURCE_DIR "/data/host/parameters.txt"});
    ExtOpiParamIf* p = rt.locator()->getParamIf();
    uint16_t port = 0;
    EXPECT_EQ(p->getValue(1, 8987, 0, &port, 0), WEB_ACC_OK);
    EXPECT_EQ(port, 8080);
    EXPECT_EQ(p->getValue(1, 8987, 1, &port, 0), WEB_ACC_OK);
    EXPECT_EQ(port, 8443);
    uint8_t ip[4] = {};
    EXPECT_EQ(p->readArray(1, 8931, 0, 3, ip, 0), WEB_ACC_OK);
    EXPECT_EQ(ip[3], 3);
    for (uint16_t param : {8986, 8394, 8395, 8911, 7694, 7758, 7878, 7879, 9945}) {
        EXPECT_TRUE(rt.params()->exists(1, param)) << param;
    }
}

// Loads two good tables and a bad one, overwrites the values, then expects the reset to restore
// what the good tables said, not merely the state before the last write.
TEST(SimRuntime, AResetToDefaultsGivesBackWhatTheTablesSaid)
{
    SimRuntime rt;
    SimParams& params = *rt.params();
    std::string error;
    ASSERT_TRUE(params.loadText("1 60000 u16 rw 5 6 | first\n1 60001 u8 rw \"ab\"\n", error)) << error;
    // A later table wins for what it names again; a refused one changes nothing.
    ASSERT_TRUE(params.loadText("1 60000 u16 rw 7 8 | second\n", error)) << error;
    // The first line is valid on its own, but 300 does not fit u8 in the second, so the whole
    // table is dropped. Parameter 60001 therefore keeps the text "ab" as its default.
    EXPECT_FALSE(params.loadText("1 60001 u8 rw 1\n1 60002 u8 rw 300\n", error));
    const double adChanged[] = {1, 2};
    ASSERT_TRUE(params.store(1, 60000, 0, adChanged, 2));
    ASSERT_TRUE(params.store(1, 60001, 0, adChanged, 2));

    params.resetToDefaults();
    // 60000 comes back as 7, 8 from the second table, not 5, 6 from the first. 60001 comes back as
    // the two letters and their terminator.
    const std::pair<uint16_t, std::vector<double>> expected[] = {{60000, {7, 8}}, {60001, {'a', 'b', 0}}};
    for (const auto& [unParam, values] : expected) {
        for (size_t i = 0; i < values.size(); ++i) {
            // Starts at a value that is not expected anywhere, so a read that leaves it untouched
            // cannot pass the comparison.
            double d = -1;
            EXPECT_TRUE(params.readAsRuntime(1, unParam, static_cast<uint16_t>(i), d));
            EXPECT_EQ(d, values[i]) << unParam << "[" << i << "]";
        }
    }
    HostParamDescription desc{};
    ASSERT_EQ(params.getDescription(1, 60000, &desc), WEB_ACC_OK);
    EXPECT_STREQ(desc.szName, "second");
    EXPECT_EQ(desc.unElementCount, 2u);
}

TEST(SimRuntime, BadParameterLinesAreNamed)
{
    SimRuntime rt;
    std::string error;
    EXPECT_FALSE(rt.params()->loadText("1 5 u8 rw 300\n", error));
    EXPECT_EQ(error, "line 1: value does not fit u8");
    // The comment line is counted too, so the number in the message is the line's position in the
    // text.
    EXPECT_FALSE(rt.params()->loadText("# ok\n1 5 q8 rw 1\n", error));
    EXPECT_EQ(error, "line 2: unknown type or access 'q8 rw'");
    // The form error covers trailing characters in a number (1x) and numbers out of range (70000,
    // -1) as well as missing fields. A description after the bar does not count as a value, a
    // repeat count must be at least 1, and values are checked against min and max while loading.
    const std::pair<const char*, const char*> cases[] = {
        {"1 5 u8\n", "line 1: expected <drive object> <number> <type> <ro|rw> <values>"},
        {"1x 5 u8 rw 1\n", "line 1: expected <drive object> <number> <type> <ro|rw> <values>"},
        {"70000 5 u8 rw 1\n", "line 1: expected <drive object> <number> <type> <ro|rw> <values>"},
        {"-1 5 u8 rw 1\n", "line 1: expected <drive object> <number> <type> <ro|rw> <values>"},
        {"1 5 u8 rw | no values\n", "line 1: no values"},
        {"1 5 u8 rw 1 2x\n", "line 1: bad value '2x'"},
        {"1 5 u8 rw 1*0\n", "line 1: bad repeat count '1*0'"},
        {"1 5 u8 rw dec=9 1\n", "line 1: decimals must be 0 to 7"},
        {"1 5 u8 rw max=3 4\n", "line 1: value outside min and max"},
    };
    for (const auto& [text, why] : cases) {
        EXPECT_FALSE(rt.params()->loadText(text, error)) << text;
        EXPECT_EQ(error, why) << text;
    }
}

TEST(SimRuntime, ParameterLinesInEveryGoodForm)
{
    SimRuntime rt;
    std::string error;
    // Mixes line ends with and without a carriage return, an indented comment, an empty line, a
    // tab before the values, and a last line with no line end.
    ASSERT_TRUE(rt.params()->loadText("  # comment\r\n"
                                      "\r\n"
                                      "1 5 u8 rw max=9 disp=hex 1 2*3\r\n"
                                      "1 6 u8 ro \"a#b\" 7 | text # and not a comment\n"
                                      "1 7 u16 rw\t\"abc\"\n"
                                      "1 8 f32 rw -1.5",
                                      error))
        << error;
    ExtOpiParamIf* p = rt.locator()->getParamIf();
    const auto values = [&](uint16_t a_unParam, uint32_t a_unCount) {
        std::vector<double> out;
        for (uint32_t i = 0; i < a_unCount; ++i) {
            double d = -99;
            EXPECT_EQ(p->getValue(1, a_unParam, i, &d, 0), WEB_ACC_OK) << a_unParam << " " << i;
            out.push_back(d);
        }
        return out;
    };
    // 2*3 stands for the value 2 three times, so with the leading 1 there are four values.
    EXPECT_EQ(values(5, 4), (std::vector<double>{1, 2, 2, 2}));
    // Inside quotes the # is an ordinary character. The text's terminator comes before the next
    // value, so 7 lands at index 4.
    EXPECT_EQ(values(6, 5), (std::vector<double>{'a', '#', 'b', 0, 7}));
    // Text in a u16 parameter is packed two characters to an element, the first in the low byte:
    // 'a' + 256 * 'b' is 97 + 25088 = 25185. The last element holds 'c' with the terminator above
    // it.
    EXPECT_EQ(values(7, 2), (std::vector<double>{'a' + 256.0 * 'b', 'c'}));
    EXPECT_EQ(values(8, 1), (std::vector<double>{-1.5}));
    HostParamDescription desc{};
    EXPECT_EQ(p->getDescription(1, 6, &desc), WEB_ACC_OK);
    EXPECT_EQ(desc.unElementCount, 5u);

    // Saved values: four numbers a line, read up to the first line that is none;
    // a value the parameter's type cannot hold is left out.
    const std::string saved = ::testing::TempDir() + "/params-saved";
    {
        // The stream lives in its own block so that it is closed, and its content written out,
        // before loadValues opens the file.
        std::ofstream out(saved);
        out << "1 5 1 9\n1 5 2 300\n1 8 0 2.25\n1 5 0 x\n1 5 0 8\n";
    }
    // Index 1 becomes 9 and parameter 8 becomes 2.25, while 300 is skipped because it does not fit
    // u8. The line with x ends the reading, so the 8 after it is not applied and index 0 stays 1.
    // Stopping early still counts as success.
    ASSERT_TRUE(rt.params()->loadValues(saved));
    EXPECT_EQ(values(5, 4), (std::vector<double>{1, 9, 2, 2}));
    EXPECT_EQ(values(8, 1), (std::vector<double>{2.25}));
    std::remove(saved.c_str());
}

}  // namespace

namespace {

struct JobResult {
    void* pRequest = nullptr;
    std::string file;
    // Starts at 99 so that the 0 expected after a run can only have come from the callback.
    uint32_t unStatus = 99;
    int nCalls = 0;
};
// The callback captures nothing and reports through this global, so a test resets it before adding
// a job.
JobResult g_job;

TEST(SimRuntime, JobsProduceTheirFileLater)
{
    SimRuntime rt(SimOptions{"", "", WEBSRV2_SOURCE_DIR "/data/host/parameters.txt"});
    g_job = JobResult{};
    int request = 0;
    const uint16_t filter[] = {8987};
    const HostJobRecord job{[](void* a_pRequest, const char* a_strFile, uint32_t a_unStatus, uint32_t) {
                                // The old call count is read before the assignment replaces the
                                // whole struct, so it carries on from run to run. The file name is
                                // copied into a string and stays usable after the callback
                                // returns.
                                g_job = JobResult{a_pRequest, a_strFile, a_unStatus, g_job.nCalls + 1};
                            },
                            &request, 1, 2, 1, 0, 0, filter, 1};
    HostJobRecord* pHandle = rt.locator()->getJobIf()->addJob(&job);
    ASSERT_NE(pHandle, nullptr);
    EXPECT_EQ(g_job.nCalls, 0);  // not at once
    EXPECT_EQ(rt.jobs().runPending(), 1u);
    EXPECT_EQ(g_job.nCalls, 1);
    EXPECT_EQ(g_job.pRequest, &request);
    EXPECT_EQ(g_job.unStatus, 0u);
    HostFsStat st{};
    // The name is looked up through the runtime's own file layer, as the path handed to the
    // callback is one of its paths.
    ASSERT_EQ(rt.files().stat(g_job.file.c_str(), &st), 0) << g_job.file;
    EXPECT_GT(st.ullSize, 0u);

    // A request cleared through the handle arrives as none.
    pHandle = rt.locator()->getJobIf()->addJob(&job);
    // The job is still pending here, so the change made through the handle takes effect. The
    // callback still runs, which is why the count goes up to 2.
    pHandle->pRequest = nullptr;
    rt.jobs().runPending();
    EXPECT_EQ(g_job.pRequest, nullptr);
    EXPECT_EQ(g_job.nCalls, 2);
}

}  // namespace

namespace {

struct CountingSlice : CAppDefaultTimeSlice {
    // Atomic because background tasks increment it while the test thread polls it.
    std::atomic<int> nCalls{0};
    uint32_t eventBackgroundMethod() override
    {
        ++nCalls;
        return 0;
    }
};

// Fetches the memory interface anew for each request, then sends the registration or
// unregistration through it. Returns 0 when the request was accepted; the unregistering callers
// pass 0 as the kind.
uint32_t backgroundRequest(SimRuntime& a_rt, uint32_t a_unCode, CAppDefaultTimeSlice* a_pObject, uint32_t a_unKind)
{
    HostAnswer answer{1, 0, 0};
    const HostWord query[] = {HostOpWord(HOST_OP_QUERY_MEMORY_IF)};
    HostSend(a_rt.application(), query, &answer);
    auto* pMemory = reinterpret_cast<HostRequestIf*>(answer.uwValue);
    const HostWord block[] = {HostOpWord(a_unCode), reinterpret_cast<HostWord>(a_pObject), 1, 22620, a_unKind};
    return HostSend(pMemory, block, nullptr);
}

TEST(SimRuntime, BackgroundMethodsRunUntilUnregistered)
{
    SimRuntime rt;
    CountingSlice cyclic;
    CountingSlice slow;
    ASSERT_EQ(backgroundRequest(rt, HOST_OP_REGISTER_BG, &cyclic, HOST_BG_CYCLIC), 0u);
    ASSERT_EQ(backgroundRequest(rt, HOST_OP_REGISTER_BG, &slow, HOST_BG_LONG), 0u);
    EXPECT_NE(backgroundRequest(rt, HOST_OP_REGISTER_BG, &slow, 3), 0u);  // no such kind
    // Runs one kind only and returns how many methods it called, so the long-running slice must
    // still be at 0.
    EXPECT_EQ(rt.runBackgroundOnce(HOST_BG_CYCLIC), 1u);
    EXPECT_EQ(cyclic.nCalls, 1);
    EXPECT_EQ(slow.nCalls, 0);

    rt.startBackground(1, 1);
    // The cyclic count is already 1 from the single run above, so this waits for four more calls
    // from the started tasks. There is no deadline: a task that does not run shows up as a hanging
    // test.
    while (cyclic.nCalls < 5 || slow.nCalls < 2) {
        std::this_thread::yield();
    }
    // Once unregistered, a method is not called again.
    ASSERT_EQ(backgroundRequest(rt, HOST_OP_UNREGISTER_BG, &cyclic, 0), 0u);
    // Read only after the unregister request has returned; from then on the count must stand
    // still.
    const int nAfter = cyclic.nCalls;
    const int nSlow = slow.nCalls;
    // Three more calls of the slow method show that background work went on after the
    // unregistration, so an unchanged cyclic count means something.
    while (slow.nCalls < nSlow + 3) {
        std::this_thread::yield();
    }
    // The slow slice is still registered, and both slices are destroyed before the runtime, so the
    // tasks have to stop while the objects exist.
    rt.stopBackground();
    EXPECT_EQ(cyclic.nCalls, nAfter);
    // The object is no longer registered, so a second unregistration is refused.
    EXPECT_NE(backgroundRequest(rt, HOST_OP_UNREGISTER_BG, &cyclic, 0), 0u);
}

}  // namespace

namespace {

TEST(SimRuntime, TemporaryStateFolderIsRemoved)
{
    // Declared outside the block so that the path is still known after the runtime's destructor
    // has run.
    std::filesystem::path state;
    {
        SimRuntime rt;
        state = rt.stateDir();
        EXPECT_TRUE(std::filesystem::is_directory(state / "A"));
    }
    EXPECT_FALSE(std::filesystem::exists(state));
}

// A:/ and G:/ start empty; what they held leaves the state folder once the
// start is over (or with the runtime), with what a process that ended first
// left aside.
TEST(SimRuntime, TheRamDrivesStartEmptyAndTheirOldContentGoes)
{
    namespace fs = std::filesystem;
    // Lends its temporary folder as the parent of the test's state folder, so everything created
    // here goes away with it.
    SimRuntime owner;
    const fs::path state = owner.stateDir() / "drive";
    fs::create_directories(state / "A" / "USER");
    fs::create_directories(state / "G");
    fs::create_directories(state / "C");
    // Stands for content set aside by an earlier process that ended before deleting it; it has to
    // disappear as well.
    fs::create_directories(state / ".77.emptied-A" / "deep");
    std::ofstream(state / "A" / "USER" / "kept.xml") << "x";
    std::ofstream(state / "G" / "tmp.bin") << "y";
    std::ofstream(state / "C" / "settings.xml") << "z";
    auto names = [&] {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(state)) {
            out.insert(entry.path().filename().string());
        }
        return out;
    };
    // B and D are not created by the test, so the runtime must add them. The comparison covers
    // every entry, so a set-aside folder left behind makes it fail.
    const std::set<std::string> drives{"A", "B", "C", "D", "G"};
    SimOptions options;
    options.strStateDir = state.string();
    {
        SimRuntime rt(options);
        EXPECT_TRUE(fs::is_empty(state / "A"));
        EXPECT_TRUE(fs::is_empty(state / "G"));
        EXPECT_TRUE(fs::exists(state / "C" / "settings.xml"));
        rt.files().dropEmptiedContent();
        EXPECT_EQ(names(), drives);
        // Gives the next start something to empty. That runtime is not asked to drop it, which
        // leaves the work to its destructor.
        std::ofstream(state / "A" / "again.txt") << "a";
    }
    {
        SimRuntime rt(options);  // the destructor drops it when nobody asked
        EXPECT_TRUE(fs::is_empty(state / "A"));
    }
    EXPECT_EQ(names(), drives);
}

}  // namespace

namespace {

// A cyclic method that serves its sockets until a select finds nothing ready,
// and never waits itself.
struct EchoSlice : CAppDefaultTimeSlice {
    SimSockets* pSockets = nullptr;
    int32_t nListener = -1;
    int32_t nConn = -1;
    uint32_t eventBackgroundMethod() override
    {
        for (;;) {
            // Built afresh each round, because select leaves only the ready sockets in the set.
            HostFdSet readable{};
            pSockets->fdSet(nListener, &readable);
            if (nConn >= 0) {
                pSockets->fdSet(nConn, &readable);
            }
            if (pSockets->select(0, &readable, nullptr, nullptr, 0) <= 0) {
                return 0;
            }
            if (nConn >= 0 && pSockets->fdIsSet(nConn, &readable)) {
                char buf[64];
                const int32_t n = pSockets->recv(nConn, buf, sizeof(buf), 0);
                if (n > 0) {
                    pSockets->send(nConn, buf, n, 0);
                } else {
                    pSockets->close(nConn);
                    // Marks the connection as gone, so the next round does not put a closed socket
                    // into the set.
                    nConn = -1;
                }
            }
            if (pSockets->fdIsSet(nListener, &readable)) {
                HostSockAddr peer{};
                nConn = pSockets->accept(nListener, &peer);
            }
        }
    }
};

TEST(SimRuntime, APauseBetweenCyclicCallsEndsWhenASocketIsReady)
{
    SimRuntime rt;
    EchoSlice slice;
    slice.pSockets = rt.sockets();
    slice.nListener = slice.pSockets->createSocket(HOST_SOCK_STREAM);
    // The port stays zero, which lets the system choose a free one; getSockName then writes the
    // real port into the same structure for the client to use.
    HostSockAddr address{};
    address.unFamily = 2;
    address.unAddr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sockaddr_in);
    ASSERT_EQ(slice.pSockets->bind(slice.nListener, &address), 0);
    ASSERT_EQ(slice.pSockets->listen(slice.nListener, 4), 0);
    ASSERT_EQ(slice.pSockets->getSockName(slice.nListener, &address), 0);
    ASSERT_EQ(backgroundRequest(rt, HOST_OP_REGISTER_BG, &slice, HOST_BG_CYCLIC), 0u);

    // The cyclic method pauses 5 s between calls; a client waits far less.
    rt.startBackground(5000, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the task is in its pause now
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // Copied without conversion, as both sides hold the port in network byte order.
    sa.sin_port = address.unPort;
    sa.sin_addr.s_addr = address.unAddr;
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), len), 0);
    ASSERT_EQ(::send(fd, "ping", 4, 0), 4);
    // Longer than the 5 s pause, so a missed wake-up fails the time check below, while a reply
    // that does not come at all still ends the test.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    char buf[8] = {};
    EXPECT_EQ(::recv(fd, buf, 4, MSG_WAITALL), 4);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    ::close(fd);
    ASSERT_EQ(backgroundRequest(rt, HOST_OP_UNREGISTER_BG, &slice, 0), 0u);
    rt.stopBackground();
}

}  // namespace
