/*
 * Drives the service registry of the core through its MCB, from pre-registration and start on
 * first look-up to reference counts, parked look-ups, the limit on entries and the unload at stop.
 * The fake initializers and cleanup functions note their calls in globals, and the tests compare
 * those notes with the returned status, the out-pointers and the captured trace. Tests on the
 * fixture start with cleared notes and a fresh core; the RegistryStop tests build their own core
 * and clear what they read. A return of 2 is the success answer of the registry calls here, while
 * the fake callbacks report success with 0.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestCore.h"
#include "harlune/Core/HarluneCore/McbCore.h"

namespace {

// The registry hands out the table's address and the tests compare only that. g_tableA and
// g_tableB have equal contents, so the address alone tells which registration won.
struct FakeTable {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
};
const FakeTable g_tableA = {sizeof(FakeTable), nullptr};
const FakeTable g_tableB = {sizeof(FakeTable), nullptr};

int g_initCalls = 0;
int g_cleanupCalls = 0;
// One (load count, force) pair for each cleanup call, in call order. The size gives the number of
// attempts that reached the package, and the second value shows when force set in.
std::vector<std::pair<uint32_t, uint32_t>> g_cleanupArgs;
// Number of the last link in the chain: that package registers without a further look-up. SetUp
// does not reset it, so a test must set it before it looks up a chain.
int g_chainEnd = 0;

// Registers under the name it was started with, so one initializer serves packages of different
// names.
HRESULT32 InitRegisters(HRLN_STRARG a_strName, MCB* a_pMCB, uintptr_t, void*)
{
    ++g_initCalls;
    return a_pMCB->RegisterService(a_strName, &g_tableA, nullptr, 0);
}

// The error carries MODULE_NONE on purpose of the checks below: callers of the registry see the
// same status with MODULE_MCB, so the initializer's result is not passed through as it is.
HRESULT32 InitFails(HRLN_STRARG, MCB*, uintptr_t, void*)
{
    ++g_initCalls;
    return HRLN_RESULT(ST_FAILED, MODULE_NONE);
}

// Reports success without a registration, so the look-up has to find out by itself that there is
// still no table.
HRESULT32 InitRegistersNothing(HRLN_STRARG, MCB*, uintptr_t, void*)
{
    ++g_initCalls;
    return 0;
}

// "chain-k" looks up "chain-(k+1)" from its initializer until g_chainEnd.
HRESULT32 InitChain(HRLN_STRARG a_strName, MCB* a_pMCB, uintptr_t, void*)
{
    // Skips the six characters of "chain-", so "chain-101" gives 101.
    const int k = std::atoi(MSTR_Raw(a_strName) + 6);
    if (k < g_chainEnd) {
        char next[32];
        std::snprintf(next, sizeof(next), "chain-%d", k + 1);
        const void* pTable = nullptr;
        // The next package starts inside this call, before this one has registered, so each link
        // adds one level of nesting. On an error the function returns ahead of its own
        // registration, which carries a failure at the deepest link back through the whole chain.
        const HRESULT32 hr = a_pMCB->LookUpService(next, &pTable);
        if (HRLN_IS_ERROR(hr)) {
            return hr;
        }
        // Only the nesting matters, so the reference goes back at once and the next link is not
        // left with a holder.
        a_pMCB->FreeService(next, &pTable);
    }
    return a_pMCB->RegisterService(a_strName, &g_tableA, nullptr, 0);
}

// ST_ALREADY_DONE is the answer the registry takes as consent: the package is then logged as
// unloaded.
HRESULT32 CleanupUnloads(uint32_t a_un1, uint32_t a_un2)
{
    ++g_cleanupCalls;
    g_cleanupArgs.emplace_back(a_un1, a_un2);
    return HRLN_RESULT(ST_ALREADY_DONE, MODULE_NONE);
}

// Refuses until forced.
HRESULT32 CleanupStubborn(uint32_t a_un1, uint32_t a_un2)
{
    ++g_cleanupCalls;
    g_cleanupArgs.emplace_back(a_un1, a_un2);
    // The second argument is the force flag: (1, 0) is answered with ST_NOT_NOW and logged as
    // BLOCKED, (1, 1) with ST_ALREADY_DONE and logged as unloaded.
    return a_un2 != 0 ? HRLN_RESULT(ST_ALREADY_DONE, MODULE_NONE) : HRLN_RESULT(ST_NOT_NOW, MODULE_NONE);
}

// Refuses with or without force. It leaves g_cleanupCalls alone, so its attempts are counted by
// the size of g_cleanupArgs.
HRESULT32 CleanupRefuses(uint32_t a_un1, uint32_t a_un2)
{
    g_cleanupArgs.emplace_back(a_un1, a_un2);
    return HRLN_RESULT(ST_NOT_NOW, MODULE_NONE);
}

// One callback from LookUpServiceEx. A null table means the service had not registered when the
// pending look-ups were closed; with a table, the fourth value is the load count including this
// answer's reference.
struct Answer {
    std::string name;
    const void* table;
    void* cookie;
    uintptr_t fourth;
};
std::vector<Answer> g_answers;

HRESULT32 RecordAnswer(HRLN_STRARG a_strName, const void* a_pTable, void* a_pCookie, uintptr_t a_unFourth)
{
    // Built from pointer and length, because a service name can be a counted string with other
    // characters behind its end.
    g_answers.push_back({std::string(MSTR_Raw(a_strName), MSTR_Len(a_strName)), a_pTable, a_pCookie, a_unFourth});
    return 0;
}

class Registry : public ::testing::Test {
protected:
    // Runs after the members are constructed, so anything the start of the core might have noted
    // is cleared as well.
    void SetUp() override
    {
        g_initCalls = 0;
        g_cleanupCalls = 0;
        g_cleanupArgs.clear();
        g_answers.clear();
    }
    // Must stay ahead of mcb: members are initialized in the order of declaration, and mcb is read
    // from core.
    TestCore core;
    MCB* mcb = core.Mcb();
};

TEST_F(Registry, LazyStartRunsOnceAndLoadCountsReturnToZero)
{
    ASSERT_EQ(mcb->PreRegisterService("Lazy", InitRegisters), 2u);
    EXPECT_TRUE(core.TraceContains("PreRegistering static service Lazy.\n"));
    EXPECT_EQ(g_initCalls, 0);

    const void* first = nullptr;
    const void* second = nullptr;
    // The first look-up runs the initializer, the second only adds a reference. Two are now held,
    // and both must go back before the service can be unregistered.
    EXPECT_EQ(mcb->LookUpService("Lazy", &first), 2u);
    EXPECT_EQ(mcb->LookUpService("Lazy", &second), 2u);
    EXPECT_EQ(g_initCalls, 1);
    EXPECT_EQ(first, &g_tableA);
    EXPECT_EQ(second, &g_tableA);

    // An out-pointer that already holds a table is left alone and not counted.
    EXPECT_EQ(mcb->LookUpService("Lazy", &second), 2u);

    EXPECT_EQ(mcb->UnregisterService("Lazy"), HRLN_RESULT(ST_NOT_FOUND, MODULE_MCB)) << "still referenced";
    EXPECT_TRUE(core.TraceContains("BAILED OUT E68A0002_err: Service Reference Counter is not zero.\n"));
    EXPECT_EQ(mcb->FreeService("Lazy", &first), 2u);
    EXPECT_EQ(first, nullptr);
    // One of the two references is still out, so the count is 1 and the service stays registered.
    EXPECT_EQ(mcb->UnregisterService("Lazy"), HRLN_RESULT(ST_NOT_FOUND, MODULE_MCB));
    EXPECT_EQ(mcb->FreeService("Lazy", &second), 2u);
    // The call before has set the pointer to null, so this one succeeds without lowering the count
    // a second time.
    EXPECT_EQ(mcb->FreeService("Lazy", &second), 2u) << "null pointer: nothing to give back";
    EXPECT_EQ(mcb->UnregisterService("Lazy"), 2u);
    EXPECT_TRUE(core.TraceContains("Deleting Module Lazy:\n"));

    // The out-pointer is null again here, so the name is really searched. Unregistering has
    // removed the pre-registration too: the initializer is not run again.
    EXPECT_EQ(mcb->LookUpService("Lazy", &first), HRLN_RESULT(ST_NOT_FOUND, MODULE_MCB));
    EXPECT_TRUE(core.TraceContains("\"HRLN_MCB_LookUpService\" BAILED OUT D4810002_err: Error needed lib \"Lazy\" is not preregistered.\n"));
}

TEST_F(Registry, InitPreRegisteredServiceStartsWithoutALookup)
{
    ASSERT_EQ(mcb->PreRegisterService("Early", InitRegisters), 2u);
    // The refused call must not replace the initializer. Had InitFails taken over, the start two
    // lines below would return an error.
    EXPECT_EQ(mcb->PreRegisterService("Early", InitFails), HRLN_RESULT(ST_IGNORED, MODULE_MCB));
    EXPECT_TRUE(core.TraceContains("BAILED OUT 60630002_err: Already Pre-Registered: Early.\n"));
    EXPECT_EQ(mcb->InitPreRegisteredService("Early"), 2u);
    EXPECT_EQ(mcb->InitPreRegisteredService("Early"), 2u) << "initializer already gone";
    EXPECT_EQ(g_initCalls, 1);
    EXPECT_EQ(mcb->InitPreRegisteredService("Unknown"), HRLN_RESULT(ST_NOT_FOUND, MODULE_MCB));
    EXPECT_TRUE(core.TraceContains("Service Unknown is not a preregistered service.\n"));

    ASSERT_EQ(mcb->PreRegisterService("Broken", InitFails), 2u);
    // The status of the initializer comes back, but with MODULE_MCB in place of its MODULE_NONE.
    EXPECT_EQ(mcb->InitPreRegisteredService("Broken"), HRLN_RESULT(ST_FAILED, MODULE_MCB));
}

TEST_F(Registry, FailingInitializerLeavesThePackageUnstartable)
{
    ASSERT_EQ(mcb->PreRegisterService("Fails", InitFails), 2u);
    const void* table = nullptr;
    // The first look-up reports the initializer's own status. The second does not try again: it
    // answers ST_NOT_INITIALIZED, and the call count stays at 1.
    EXPECT_EQ(mcb->LookUpService("Fails", &table), HRLN_RESULT(ST_FAILED, MODULE_MCB));
    EXPECT_TRUE(core.TraceContains("BAILED OUT E68D0002_err: Initialization of service Fails failed.\n"));
    EXPECT_EQ(mcb->LookUpService("Fails", &table), HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_MCB));
    EXPECT_TRUE(core.TraceContains("BAILED OUT E6840002_err: Unable to initialize library \"Fails\".\n"));
    EXPECT_EQ(g_initCalls, 1);
    EXPECT_EQ(table, nullptr);

    // Same final status as a package that failed before, but reached on the first look-up: the
    // initializer ran, returned 0 and left no table behind.
    ASSERT_EQ(mcb->PreRegisterService("Silent", InitRegistersNothing), 2u);
    EXPECT_EQ(mcb->LookUpService("Silent", &table), HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_MCB));
    EXPECT_TRUE(core.TraceContains("Module has not registered as a service: \"Silent\".\n"));
}

TEST_F(Registry, LookupNestingTwentyPassesTwentyOneFails)
{
    for (int k = 1; k <= 21; ++k) {
        ASSERT_EQ(mcb->PreRegisterService(("chain-" + std::to_string(k)).c_str(), InitChain), 2u);
    }
    const void* table = nullptr;
    // With the end at 21, "chain-1" to "chain-21" would need 21 look-ups inside each other. The
    // last is refused, and each initializer above it returns the error without registering.
    g_chainEnd = 21;
    EXPECT_EQ(mcb->LookUpService("chain-1", &table), HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_MCB));
    EXPECT_EQ(core.TraceCount("Too many nested calls.\n"), 1u);
    EXPECT_EQ(table, nullptr);

    // The failed chain left its packages unstartable: a fresh chain of 20.
    for (int k = 1; k <= 21; ++k) {
        ASSERT_EQ(mcb->PreRegisterService(("chain-" + std::to_string(k + 100)).c_str(), InitChain), 2u);
    }
    // Links 101 to 120 make exactly 20 nested look-ups. "chain-121" is pre-registered but not
    // reached.
    g_chainEnd = 120;
    EXPECT_EQ(mcb->LookUpService("chain-101", &table), 2u);
    EXPECT_EQ(table, &g_tableA);
    // Still the one message from the first chain, so the second chain did not meet the limit.
    EXPECT_EQ(core.TraceCount("Too many nested calls.\n"), 1u);
    mcb->FreeService("chain-101", &table);
}

TEST_F(Registry, SecondRegistrationKeepsTheFirstTable)
{
    ASSERT_EQ(mcb->RegisterService("Twice", &g_tableA, nullptr, 0), 2u);
    // Set before the second registration, because a record above the threshold is dropped when it
    // is written and cannot be found afterwards.
    core.SetTraceLevel(HRLN_LVL_VERBOSE);
    EXPECT_EQ(mcb->RegisterService("Twice", &g_tableB, nullptr, 0), HRLN_RESULT(ST_IGNORED, MODULE_MCB));
    EXPECT_TRUE(core.TraceContains("Tried to Reload Module Entry: Twice. Load ignored\n"));
    const void* table = nullptr;
    EXPECT_EQ(mcb->LookUpService("Twice", &table), 2u);
    EXPECT_EQ(table, &g_tableA);
    mcb->FreeService("Twice", &table);
}

TEST_F(Registry, ParkedLookupsAreAnsweredExactlyOnce)
{
    int cookie = 0;
    // A name nobody has registered is no error here: the request is parked, and the callback has
    // not run when the call returns.
    EXPECT_EQ(mcb->LookUpServiceEx("Later", nullptr, RecordAnswer, &cookie), 2u);
    EXPECT_EQ(mcb->LookUpServiceEx("Never", nullptr, RecordAnswer, &cookie), 2u);
    EXPECT_TRUE(g_answers.empty());

    ASSERT_EQ(mcb->RegisterService("Later", &g_tableA, CleanupUnloads, 0), 2u);
    // Only the look-up of "Later" is answered by this registration; "Never" stays parked.
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0].name, "Later");
    EXPECT_EQ(g_answers[0].table, &g_tableA);
    EXPECT_EQ(g_answers[0].cookie, &cookie);
    EXPECT_EQ(g_answers[0].fourth, 1u) << "the new load count";
    // A registered service answers at once.
    EXPECT_EQ(mcb->LookUpServiceEx("Later", nullptr, RecordAnswer, &cookie), HRLN_RESULT(ST_IGNORED, MODULE_MCB));
    // The immediate answer also takes a reference, so "Later" now has two to give back at the end.
    ASSERT_EQ(g_answers.size(), 2u);
    EXPECT_EQ(g_answers[1].table, &g_tableA);

    // The first call answers "Never" with a null table and takes it off the list. The second finds
    // nothing left, so the total is 3 and not 4.
    HRLN_MCB_AnswerPendingLookups();
    HRLN_MCB_AnswerPendingLookups();
    ASSERT_EQ(g_answers.size(), 3u);
    EXPECT_EQ(g_answers[2].name, "Never");
    EXPECT_EQ(g_answers[2].table, nullptr);

    // Pre-registered but not started is parked, not started.
    ASSERT_EQ(mcb->PreRegisterService("Parked", InitRegisters), 2u);
    EXPECT_EQ(mcb->LookUpServiceEx("Parked", nullptr, RecordAnswer, &cookie), 2u);
    EXPECT_EQ(g_initCalls, 0);
    const void* table = nullptr;
    EXPECT_EQ(mcb->LookUpService("Parked", &table), 2u);
    ASSERT_EQ(g_answers.size(), 4u);
    // The parked request was answered during the start with load count 1, before the plain look-up
    // added its own reference.
    EXPECT_EQ(g_answers[3].fourth, 1u);
    mcb->FreeService("Parked", &table);

    // Two references of "Later" and two of "Parked" are given back at stop.
    const void* later = &g_tableA;
    mcb->FreeService("Later", &later);
    // FreeService sets the pointer to null, and a null pointer gives nothing back. It has to be
    // filled again for the second reference to be released.
    later = &g_tableA;
    mcb->FreeService("Later", &later);
    const void* parked = &g_tableA;
    mcb->FreeService("Parked", &parked);
}

TEST_F(Registry, TwentyFirstParkedLookupIsRefused)
{
    static const char* names[21];
    static std::vector<std::string> storage;
    storage.clear();
    for (int i = 0; i < 21; ++i) {
        storage.push_back("waiter-" + std::to_string(i));
    }
    // The pointers are taken only when storage is complete. A push_back can move the strings to
    // new memory, which would leave earlier c_str() results dangling.
    for (int i = 0; i < 21; ++i) {
        names[i] = storage[i].c_str();
    }
    // The Timer service parks its lookup of "SockIF" when it starts.
    const int parkedByCore = mcb->pTimer != nullptr ? 1 : 0;
    // Fills the 20 places: 19 look-ups if the Timer service holds one, otherwise 20.
    for (int i = 0; i < 20 - parkedByCore; ++i) {
        EXPECT_EQ(mcb->LookUpServiceEx(names[i], nullptr, RecordAnswer, nullptr), 2u);
    }
    // Cleared so that the empty trace below shows the refusal itself writes no record.
    core.ClearTrace();
    EXPECT_EQ(mcb->LookUpServiceEx(names[20], nullptr, RecordAnswer, nullptr), HRLN_RESULT(ST_NO_MEMORY, MODULE_MCB));
    EXPECT_TRUE(core.TraceLines().empty()) << core.TraceText();
    HRLN_MCB_AnswerPendingLookups();
    // The refused look-up gets no callback, and the one parked by the Timer service does not
    // report to RecordAnswer: with the timer up, 19 answers.
    EXPECT_EQ(g_answers.size(), static_cast<size_t>(20 - parkedByCore));
}

TEST_F(Registry, CapacityIsOneHundredServices)
{
    // "HashTable2", "Mem" and the core services TestCore started are registered already.
    const int registered = 2 + (mcb->pStream != nullptr) + (mcb->pString != nullptr) + (mcb->pListMgmt != nullptr) +
                           (mcb->pTimer != nullptr);
    std::vector<std::string> names;
    // With all four core services running, 6 entries are taken and 94 are left, "svc-0" to
    // "svc-93".
    for (int i = 0; i < 100 - registered; ++i) {
        names.push_back("svc-" + std::to_string(i));
    }
    for (const std::string& name : names) {
        ASSERT_EQ(mcb->RegisterService(name.c_str(), &g_tableA, nullptr, 0), 2u) << name;
    }
    core.ClearTrace();
    EXPECT_EQ(mcb->RegisterService("one-too-many", &g_tableA, nullptr, 0), HRLN_RESULT(ST_NO_MEMORY, MODULE_MCB));
    // Pre-registered and registered services share the same 100 entries, so both calls fail alike
    // and each logs once.
    EXPECT_EQ(mcb->PreRegisterService("one-too-many", InitRegisters), HRLN_RESULT(ST_NO_MEMORY, MODULE_MCB));
    EXPECT_EQ(core.TraceCount(" Failed: AddElement failed.\n"), 2u);
    const void* table = nullptr;
    // A refused name leaves no partial entry behind, and the last accepted one can still be found.
    EXPECT_EQ(mcb->LookUpService("one-too-many", &table), HRLN_RESULT(ST_NOT_FOUND, MODULE_MCB));
    EXPECT_EQ(mcb->LookUpService(names.back().c_str(), &table), 2u);
    mcb->FreeService(names.back().c_str(), &table);

    // A freed slot takes a registration again.
    EXPECT_EQ(mcb->UnregisterService("svc-0"), 2u);
    EXPECT_EQ(mcb->RegisterService("one-too-many", &g_tableA, nullptr, 0), 2u);
}

TEST_F(Registry, FreeUnloadsAtOnceAfterEarlyShutdown)
{
    ASSERT_EQ(mcb->RegisterService("Early", &g_tableA, CleanupUnloads, 0), 2u);
    const void* table = nullptr;
    ASSERT_EQ(mcb->LookUpService("Early", &table), 2u);
    mcb->FreeService("Early", &table);
    EXPECT_EQ(g_cleanupCalls, 0) << "no early shutdown yet";

    mcb->unEarlyShutdown = 1;
    // The free above set the pointer to null, so this look-up takes a new reference. The following
    // free brings the count back to zero, and with unEarlyShutdown set that runs the cleanup at
    // once.
    ASSERT_EQ(mcb->LookUpService("Early", &table), 2u);
    mcb->FreeService("Early", &table);
    EXPECT_EQ(g_cleanupCalls, 1);
    EXPECT_TRUE(core.TraceContains("Early unloaded.\n"));
    mcb->unEarlyShutdown = 0;

    // Filled again because a null pointer has nothing to give back; with a table in it, the
    // unknown name is what the call reports.
    table = &g_tableA;
    EXPECT_EQ(mcb->FreeService("Missing", &table), HRLN_RESULT(ST_NOT_FOUND, MODULE_MCB));
    EXPECT_TRUE(core.TraceContains("Service not found: Missing\n"));
}

TEST_F(Registry, GuardsLogTheirParameter)
{
    const void* table = nullptr;
    struct Case {
        HRESULT32 result;
        const char* log;
    };
    // The calls run while the array is built, so their records are already in the trace when the
    // loop starts.
    const Case cases[] = {
        {mcb->LookUpService(nullptr, &table), " Null Parameter: a_strServiceName\n"},
        {mcb->PreRegisterService("x", nullptr), " Function Pointer is NULL: a_Initializer\n"},
        {mcb->LookUpServiceEx("x", nullptr, nullptr, nullptr), " Function Pointer is NULL: a_pInformServiceRegistered\n"},
        {mcb->RegisterService(static_cast<const char*>(nullptr), &g_tableA, nullptr, 0), " Null Parameter: a_strServiceName\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, HRLN_RESULT(ST_NULL_PARAM, MODULE_MCB)) << c.log;
        EXPECT_TRUE(core.TraceContains(c.log)) << c.log;
    }
}

TEST_F(Registry, CountedStringNamesMatchPlainNames)
{
    // A view of the first 7 of 10 characters. The name must end at the given length: "XYZ" may not
    // become part of it, or the plain "Counted" would not match.
    const MSTR name = MSTR_View("CountedXYZ", 7);
    ASSERT_EQ(mcb->RegisterService(&name, &g_tableA, nullptr, 0), 2u);
    const void* table = nullptr;
    EXPECT_EQ(mcb->LookUpService("Counted", &table), 2u);
    EXPECT_EQ(mcb->FreeService(&name, &table), 2u);
    EXPECT_TRUE(core.TraceContains("Service:     Counted\n"));
}

TEST(RegistryStop, UnloadTriesFourTimesThenForces)
{
    // This test does not use the fixture, so it clears the shared notes itself.
    g_cleanupCalls = 0;
    g_cleanupArgs.clear();
    TestCore core;
    MCB* mcb = core.Mcb();
    ASSERT_EQ(mcb->RegisterService("Stubborn", &g_tableA, CleanupStubborn, 0), 2u);
    ASSERT_EQ(mcb->PreRegisterService("Unused", InitRegisters), 2u);
    const void* table = nullptr;
    // This reference is not given back, which is why the cleanup sees a load count of 1 in each
    // attempt.
    ASSERT_EQ(mcb->LookUpService("Stubborn", &table), 2u);
    HRLN_MCB_UnloadAll();
    for (int attempt = 1; attempt <= 4; ++attempt) {
        EXPECT_TRUE(core.TraceContains("Trying to unload modules, " + std::to_string(attempt) + ". try.\n"));
    }
    // Attempts one to three pass (1, 0) and are blocked, the fourth passes (1, 1) and succeeds.
    // That gives three BLOCKED lines and one unloaded line.
    ASSERT_EQ(g_cleanupArgs.size(), 4u);
    EXPECT_EQ(g_cleanupArgs[0], std::make_pair(1u, 0u)) << "(load count, force)";
    EXPECT_EQ(g_cleanupArgs[3], std::make_pair(1u, 1u)) << "forced in the fourth attempt";
    EXPECT_EQ(core.TraceCount("Stubborn BLOCKED.\n"), 3u);
    EXPECT_EQ(core.TraceCount("Stubborn unloaded.\n"), 1u);
    EXPECT_EQ(core.TraceCount("Unused never used.\n"), 1u);
    EXPECT_TRUE(core.TraceContains("All modules unloaded successfully. No blocking modules left.\n"));
    EXPECT_TRUE(core.TraceContains("Deleting Module Stubborn:\n"));
    EXPECT_TRUE(core.TraceContains("Deleting Module HashTable2:\n"));
}

TEST(RegistryStop, ModulesThatRefuseEvenWhenForcedAreDeletedAnyway)
{
    g_cleanupArgs.clear();
    TestCore core;
    ASSERT_EQ(core.Mcb()->RegisterService("Refuses", &g_tableA, CleanupRefuses, 0), 2u);
    HRLN_MCB_UnloadAll();
    // The forced call is the fourth attempt itself, not an extra one after it. Its refusal is
    // logged like the others, but the entry is deleted all the same.
    EXPECT_EQ(g_cleanupArgs.size(), 4u);
    EXPECT_EQ(core.TraceCount("Refuses BLOCKED.\n"), 4u);
    EXPECT_TRUE(core.TraceContains("FORCE to unload modules.\n"));
    EXPECT_TRUE(core.TraceContains("Forced unload complete.\n"));
    EXPECT_TRUE(core.TraceContains("Deleting Module Refuses:\n"));
}

TEST(RegistryStop, CleanFirstAttemptStopsAtOnce)
{
    g_cleanupArgs.clear();
    TestCore core;
    ASSERT_EQ(core.Mcb()->RegisterService("Polite", &g_tableA, CleanupUnloads, 0), 2u);
    // As core stop does: a ListMgmt or Timer still referenced stays up on the first try.
    HRLN_Free(core.Mcb(), "ListMgmt", &core.Mcb()->pListMgmt);
    HRLN_Free(core.Mcb(), "Timer", &core.Mcb()->pTimer);
    HRLN_MCB_UnloadAll();
    // The package agreed in the first attempt and nothing else was blocking, so neither a second
    // attempt nor the forced one follows.
    EXPECT_EQ(g_cleanupArgs.size(), 1u);
    EXPECT_FALSE(core.TraceContains("2. try"));
    EXPECT_FALSE(core.TraceContains("FORCE to unload modules.\n"));
}

}  // namespace
