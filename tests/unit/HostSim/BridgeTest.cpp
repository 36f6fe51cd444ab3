/*
 * Runs the host bridge functions, the module exit list and the host interface adapters against a
 * simulated runtime inside the test process. Tests that need a runtime first build a local
 * SimInProcess, and the free host functions reach it without being handed it. What they emit is
 * then read back from the simulation's log, while memory, clock and semaphore results are checked
 * directly. The exit list tests instead observe the order of their callbacks through one shared
 * vector, which each of them clears first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime/src/HostInterfaceSet.h"
#include "app/runtime/src/HostOsServicesIf.h"
#include "app/runtime/src/HostStoragePathIf.h"
#include "app/runtime/src/HostTickIf.h"
#include "app/runtime/src/ModuleExitList.h"
#include "app/runtime/src/WebsrvHelp.h"
#include "host/inproc/SimInProcess.h"
#include "host/sim/SimClock.h"

namespace {

// The limit of 253 characters covers the whole text, prefix included. The 9 characters of
// "harlune: " leave room for 244 of the 300, and the 10 of "\n\rWEBSRV: " leave 243.
TEST(Bridges, TraceAndConsoleTextsAreCut)
{
    SimInProcess sim;
    const std::string longText(300, 'x');
    hostTrace(TRACE_MASK_APP, 3, "%s", longText.c_str());
    hostConsolePrintf("%s", longText.c_str());
    hostTrace(TRACE_MASK_APP, 4, "short %d", 7);
    // Texts formatted already: cut the same way, and at a NUL inside.
    hostTraceText(TRACE_MASK_APP, 4, "harlune: ", longText.c_str(), longText.size());
    // The length 5 spans the embedded NUL, so the text ends at the NUL after "ab". The next call
    // has no NUL within its length of 2 and ends there by count alone.
    hostTraceText(TRACE_MASK_APP, 4, "p: ", "ab\0cd", 5);
    hostTraceText(TRACE_MASK_APP, 4, "p: ", "abcd", 2);

    const std::vector<std::string> traces = sim.log().texts(SimRecord::Kind::Trace);
    ASSERT_EQ(traces.size(), 5u);
    EXPECT_EQ(traces[0], std::string(253, 'x'));
    EXPECT_EQ(traces[1], "short 7");
    EXPECT_EQ(traces[2], "harlune: " + std::string(244, 'x'));
    EXPECT_EQ(traces[3], "p: ab");
    EXPECT_EQ(traces[4], "p: ab");
    const std::vector<std::string> console = sim.log().texts(SimRecord::Kind::Console);
    ASSERT_EQ(console.size(), 1u);
    EXPECT_EQ(console[0], "\n\rWEBSRV: " + std::string(243, 'x'));

    const SimRecord first = sim.log().records().front();
    EXPECT_EQ(first.strTag, "WEBSRV2");
    EXPECT_EQ(first.unMask, TRACE_MASK_APP);
    EXPECT_EQ(first.unLevel, 3u);
}

// Each case is traced twice, once through the general format and once through the result shortcut,
// so records 2k and 2k+1 must be identical.
TEST(Bridges, AResultRecordIsTheFormattedOne)
{
    SimInProcess sim;
    const std::string longPath = "C:/" + std::string(300, 'p');
    const struct {
        int32_t nResult;
        // INT32_MIN has no positive counterpart in 32 bits, so its digits cannot come from plain
        // negation. The last case formats to 19 + 236 + 1 = 256 characters, just over the limit,
        // so the cut falls near the end of the path.
        std::string path;
    } cases[] = {{0, "C:/KORVANE/a.txt"}, {-1, ""}, {INT32_MIN, "B:/x"}, {INT32_MAX, longPath}, {-1, longPath.substr(0, 236)}};
    for (const auto& c : cases) {
        hostTrace(TRACE_MASK_FILES, 3, "isFileExisting:%d (%s)", c.nResult, c.path.c_str());
        hostTraceResult(TRACE_MASK_FILES, 3, "isFileExisting", c.nResult, c.path.c_str());
    }
    const std::vector<std::string> traces = sim.log().texts(SimRecord::Kind::Trace);
    ASSERT_EQ(traces.size(), 2 * std::size(cases));
    for (size_t i = 0; i < traces.size(); i += 2) {
        EXPECT_EQ(traces[i + 1], traces[i]);
        EXPECT_LE(traces[i].size(), HOST_TRACE_MAX_TEXT);
    }
}

TEST(Bridges, TheRuntimesFilterDecidesOnEveryRecord)
{
    SimInProcess sim;
    // The filter admits the app mask up to level 4. Records of the files mask at level 4 are
    // dropped and the call returns 0, yet the one at level 1 passes.
    sim.log().setFilter(TRACE_MASK_APP, 4);
    EXPECT_EQ(hostTrace(TRACE_MASK_FILES, 4, "dropped %d", 1), 0u);
    EXPECT_EQ(hostTraceText(TRACE_MASK_FILES, 4, "p: ", "dropped", 7), 0u);
    hostTrace(TRACE_MASK_FILES, 1, "refused %d", 1);  // failures and refusals of every component
    hostTrace(TRACE_MASK_APP, 4, "kept %d", 1);
    hostTraceText(TRACE_MASK_APP, 4, "p: ", "kept 2", 6);

    EXPECT_EQ(sim.log().texts(SimRecord::Kind::Trace),
              (std::vector<std::string>{"refused 1", "kept 1", "p: kept 2"}));
}

TEST(Bridges, AssertionsAndErrorReportsCarryFileAndLine)
{
    SimInProcess sim;
    // The condition value itself comes back, here 5 and not merely 1, so a caller can wrap an
    // expression in the check.
    EXPECT_EQ(hostAssertIfFalse(5, "file", 1), 5u);  // true conditions report nothing
    hostAssertIdIfFalse(1, WEBSRV_FILE_DECLARE, 2);
    hostAssertIfFalse(0, "/app/x", 10);
    hostAssertIdIfFalse(0, WEBSRV_FILE_PKG, 20);
    hostErrorReportId(WEBSRV_FILE_FACADE, 30);

    std::vector<SimRecord> records = sim.log().records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].kind, SimRecord::Kind::Assert);
    EXPECT_EQ(records[0].strText, "/app/x");
    EXPECT_EQ(records[0].unLine, 10u);
    EXPECT_EQ(records[1].unFileId, WEBSRV_FILE_PKG);
    EXPECT_EQ(records[2].kind, SimRecord::Kind::Error);
    EXPECT_EQ(records[2].unFileId, WEBSRV_FILE_FACADE);
    EXPECT_EQ(records[2].unLine, 30u);
}

// No SimInProcess lives in this test. Output calls return 0, an allocation gives null, and freeing
// that null must be harmless.
TEST(Bridges, NothingHappensWithoutRuntime)
{
    EXPECT_EQ(hostTrace(1, 1, "lost"), 0u);
    EXPECT_EQ(hostConsolePrintf("lost"), 0u);
    EXPECT_EQ(hostAlloc(16), nullptr);
    hostFree(nullptr);
}

TEST(Bridges, MemoryComesFromTheRuntime)
{
    SimInProcess sim;
    void* p = hostAlloc(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(sim.runtime().allocatedBlocks(), 1u);
    hostFree(p);
    EXPECT_EQ(sim.runtime().allocatedBlocks(), 0u);

    // Exhausted, as the controller's memory can be: from a given request on.
    sim.runtime().refuseMemory(2);
    void* a = hostAlloc(8);
    void* b = hostAlloc(8);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(hostAlloc(8), nullptr);
    // The refusal counts grants, not blocks in use: both were spent by a and b, so freeing a gives
    // none back. Only allowMemory ends it.
    EXPECT_EQ(sim.runtime().memoryGrantsLeft(), 0);
    hostFree(a);
    EXPECT_EQ(hostAlloc(8), nullptr) << "a freed block does not end the refusal";
    sim.runtime().allowMemory();
    a = hostAlloc(8);
    EXPECT_NE(a, nullptr);
    hostFree(a);
    hostFree(b);
    EXPECT_EQ(sim.runtime().allocatedBlocks(), 0u);
}

std::vector<int> g_order;
// Exit callback that logs the int its argument points to. The pointer is read when the list runs,
// so the value must still exist then.
void record(void* a_p)
{
    g_order.push_back(*static_cast<int*>(a_p));
}

// Indexes 0 to 512 are offered, one more than fits. The last is counted as offered but not stored,
// so the reverse run starts at 511 and ends at 0.
TEST(ExitList, RunsInReverseAndRefusesThe513th)
{
    SimInProcess sim;
    g_order.clear();
    static int values[ModuleExitList::MAX_ENTRIES + 1];
    ModuleExitList list{};
    for (int i = 0; i <= static_cast<int>(ModuleExitList::MAX_ENTRIES); ++i) {
        values[i] = i;
        list.add(&values[i], &record);
    }
    EXPECT_EQ(list.offeredCount(), 513u);
    EXPECT_EQ(list.storedCount(), 512u);
    EXPECT_TRUE(sim.log().contains(SimRecord::Kind::Console,
                                   "__cxa_atexit() length of list reached g_destrListLen 512"));
    EXPECT_TRUE(sim.log().contains(SimRecord::Kind::Assert, "/app/websrv2/src/websrvhelp"));

    list.finalize();
    ASSERT_EQ(g_order.size(), 512u);  // the refused one never runs
    EXPECT_EQ(g_order.front(), 511);
    EXPECT_EQ(g_order.back(), 0);
    list.finalize();
    EXPECT_EQ(g_order.size(), 512u);  // once only
}

// Lets a callback reach the running list, since callbacks receive only their own argument. Set it
// before finalize.
ModuleExitList* g_pLateList = nullptr;
int g_nLate = 100;
void recordAndRegister(void* a_p)
{
    record(a_p);
    g_pLateList->add(&g_nLate, &record);
}

// A clean-up that makes a function-local static while the list runs: every
// entry registered before still runs (the first one held the module's pools).
TEST(ExitList, ARegistrationWhileRunningRunsNextAndLosesNothing)
{
    g_order.clear();
    static int values[3] = {0, 1, 2};
    ModuleExitList list{};
    g_pLateList = &list;
    list.add(&values[0], &record);
    list.add(&values[1], &recordAndRegister);
    list.add(&values[2], &record);
    list.finalize();
    // Entry 2 runs first, then entry 1, which registers 100 while the list is running. That
    // newcomer goes ahead of the older entry 0.
    EXPECT_EQ(g_order, (std::vector<int>{2, 1, 100, 0}));
    EXPECT_EQ(list.offeredCount(), 0u);
}

TEST(Adapters, TickHoldsAndWraps)
{
    SimOptions options;
    options.unTickStart = 0xFFFFF000u;
    options.bHoldClock = true;
    SimInProcess sim(options);
    HostTickIf tick;
    ASSERT_TRUE(tick.isAvailable());
    EXPECT_EQ(tick.getTickMs(), 0xFFFFF000u);
    const uint64_t us = tick.getTickUs();
    sim.clock().advanceMs(5000);
    // The start is 4096 below 2^32, so 5000 ms later the 32-bit tick has wrapped to 5000 - 4096 =
    // 904. The microsecond count goes on without a wrap.
    EXPECT_EQ(tick.getTickMs(), 904u);
    EXPECT_EQ(tick.getTickUs() - us, 5000000u);
    HostDateTime before{};
    tick.getDateTime(&before);
    // Exactly one day in milliseconds: the day number rises by one and the time within the day
    // stays the same.
    sim.clock().advanceMs(86400000);
    HostDateTime after{};
    tick.getDateTime(&after);
    EXPECT_EQ(after.unDays, before.unDays + 1);
    EXPECT_EQ(after.unMs, before.unMs);

    sim.clock().setTick(42);
    EXPECT_EQ(tick.getTickMs(), 42u);
}

// Reads take no lock: a read during a change must still see one whole state.
TEST(Adapters, TickReadsDuringChangesSeeWholeStates)
{
    SimClock clock(0, true);
    clock.setTick(5);
    std::atomic<bool> bDone{false};
    std::thread writer([&] {
        for (int i = 0; i < 100000; ++i) {
            clock.advanceUs(1000);  // 6 ...
            clock.setTick(5);       // ... and back: a base without its offset would read 4
        }
        bDone = true;
    });
    uint32_t unOthers = 0;
    while (!bDone) {
        // Read once per round, so both comparisons judge the same value.
        const uint32_t unTick = clock.tickMs();
        // The conditional applies to the whole "5 or 6" test, so 1 is added just for a tick
        // outside the two valid states.
        unOthers += unTick == 5 || unTick == 6 ? 0 : 1;
    }
    writer.join();
    EXPECT_EQ(unOthers, 0u);
    EXPECT_EQ(clock.tickMs(), 5u);
}

TEST(Adapters, SemaphoreAndStoragePath)
{
    SimInProcess sim;
    HostOsServicesIf os;
    HostSemHandle h = 0;
    ASSERT_EQ(os.createSemaphore(0, 0, &h, 0), 0);
    EXPECT_NE(os.takeSemaphore(h, 1), 0);  // not initialised yet
    ASSERT_EQ(os.initSemaphore(h, 1), 0);
    EXPECT_EQ(os.takeSemaphore(h, 1), 0);
    EXPECT_EQ(os.giveSemaphore(h), 0);
    EXPECT_NE(os.giveSemaphore(h + 100), 0);

    // Held as a lock by tasks that meet in it: a task that finds it taken
    // waits until it is given, and no two are ever inside at once.
    ASSERT_EQ(os.takeSemaphore(h, 1), 0);
    std::atomic<int> nInside{0};
    std::atomic<bool> bOverlap{false};
    int64_t llSum = 0;
    std::vector<std::thread> tasks;
    for (int t = 0; t < 3; ++t) {
        tasks.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                EXPECT_EQ(os.takeSemaphore(h, 1), 0);
                // fetch_add returns the count before the increment, so anything but 0 means
                // another task is already inside. The flag stays set once raised.
                bOverlap = bOverlap || nInside.fetch_add(1) != 0;
                // Deliberately not atomic: the semaphore alone protects it, and a lost update
                // would leave the sum below 3 * 20000 = 60000.
                ++llSum;
                nInside.fetch_sub(1);
                EXPECT_EQ(os.giveSemaphore(h), 0);
            }
        });
    }
    // Gives the tasks time to reach their take; otherwise a sum of 0 might only mean that they had
    // not started.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(llSum, 0) << "the tasks waited for the give";
    // Must come before the joins, as the tasks cannot finish while the semaphore is held here.
    ASSERT_EQ(os.giveSemaphore(h), 0);
    for (std::thread& task : tasks) {
        task.join();
    }
    EXPECT_FALSE(bOverlap);
    EXPECT_EQ(llSum, 60000);

    HostStoragePathIf storage;
    char path[256];
    // Goes in as the buffer size and comes back as the path length, which is why it is set again
    // before the second call. There 8 bytes are too few, and the call must fail.
    uint32_t len = sizeof(path);
    ASSERT_EQ(storage.getStoragePath(HOST_STORAGE_SERVER_CERTS, path, &len), 0);
    EXPECT_EQ(std::string(path, len), "C:/USER/QUORVANT/CERTSTORES/SERVERCERTS/QUORVANT.P12");
    len = 8;
    EXPECT_NE(storage.getStoragePath(HOST_STORAGE_SERVER_CERTS, path, &len), 0);
}

}  // namespace
