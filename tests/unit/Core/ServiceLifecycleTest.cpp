/*
 * Checks the helpers a package uses to bind the services it depends on, to finish its start and to
 * answer a cleanup request. A table of dependencies ties service names to global pointers; the
 * start fills them in table order, the Registered callback fills the parked one when its service
 * appears, and HRLN_SVC_FreeAll gives back what is held. The pointers outlive each test's core, so
 * the tests leave them null at their end.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "TestCore.h"
#include "harlune/Core/HarluneCore/HrlnService.h"

namespace {

struct FakeTable {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
};
const FakeTable g_table = {sizeof(FakeTable), nullptr};

// Null means that no table is bound. The look-up helpers write these through the addresses stored
// in g_aDeps.
const FakeTable* g_pFirst = nullptr;
const FakeTable* g_pOptional = nullptr;
const FakeTable* g_pParked = nullptr;
const FakeTable* g_pLater = nullptr;
const FakeTable* g_pSecond = nullptr;

// The order counts. "second" comes last so that, when it is missing, "first" is already held and
// "parked" already waiting. The tests also pick entries by index, 2 for "parked" and 3 for
// "later".
const HRLN_SERVICE_DEP g_aDeps[] = {
    HRLN_Dep("first", &g_pFirst),
    HRLN_Dep("optional", &g_pOptional, HRLN_DEP_OPTIONAL),
    HRLN_Dep("parked", &g_pParked, HRLN_DEP_WHEN_REGISTERED),
    HRLN_Dep("later", &g_pLater, HRLN_DEP_ON_USE),
    HRLN_Dep("second", &g_pSecond),
};

// Called when a parked service registers. A name that is not a parked entry of the table gives
// ST_BAD_STATE.
HRESULT32 Registered(HRLN_STRARG a_strName, const void* a_pTable, void*, uintptr_t)
{
    return HRLN_SVC_Bind(g_aDeps, a_strName, a_pTable) != nullptr ? 0 : HRLN_RESULT(ST_BAD_STATE, MODULE_NONE);
}

TEST(ServiceLifecycle, StartBindsInOrderAndFreesEverythingItHolds)
{
    TestCore core;
    MCB* mcb = core.Mcb();
    // "optional" is left out, so the start has to pass over a missing service and still reach
    // "second".
    for (const char* strName : {"first", "second", "parked", "later"}) {
        ASSERT_EQ(mcb->RegisterService(strName, &g_table, nullptr, 0), 2u);
    }
    g_pLater = &g_table;  // left over from an earlier core: the start clears it
    ASSERT_EQ(HRLN_LOOKUP_SERVICES(mcb, g_aDeps, Registered), 2u);
    EXPECT_EQ(g_pFirst, &g_table);
    EXPECT_EQ(g_pSecond, &g_table);
    EXPECT_EQ(g_pParked, &g_table) << "registered already: bound at once";
    EXPECT_EQ(g_pOptional, nullptr);
    EXPECT_EQ(g_pLater, nullptr);
    EXPECT_TRUE(core.TraceContains("Service 'optional' not found.\n")) << core.TraceText();
    // "_err: Service" is part of the bail-out line a missing required service writes, as in
    // "D4810002_err: Service 'second' not found."
    EXPECT_FALSE(core.TraceContains("_err: Service")) << "an optional one does not end the start";

    // An entry for use on demand is skipped by the start and looked up by this call. It takes a
    // reference that HRLN_SVC_FreeAll must give back with the others.
    EXPECT_EQ(HRLN_SVC_LookUpOne(mcb, g_aDeps[3], "Caller"), 2u);
    EXPECT_EQ(g_pLater, &g_table);

    HRLN_SVC_FreeAll(mcb, g_aDeps);
    for (const FakeTable* p : {g_pFirst, g_pOptional, g_pParked, g_pLater, g_pSecond}) {
        EXPECT_EQ(p, nullptr);
    }
    // Every reference went back: the services can be unregistered.
    for (const char* strName : {"first", "second", "parked", "later"}) {
        EXPECT_EQ(mcb->UnregisterService(strName), 2u) << strName;
    }
}

TEST(ServiceLifecycle, MissingServiceEndsTheStartAndKeepsNothing)
{
    TestCore core;
    MCB* mcb = core.Mcb();
    ASSERT_EQ(mcb->RegisterService("first", &g_table, nullptr, 0), 2u);
    // The start takes "first", passes over "optional", parks "parked" and fails at "second". It
    // then releases "first" and returns the status of the failed look-up.
    EXPECT_EQ(HRLN_SVC_LookUp(mcb, g_aDeps, "HRLN_X_Initialize", Registered), HRLN_RESULT(ST_NOT_FOUND, MODULE_MCB));
    EXPECT_TRUE(core.TraceContains(
        "\"HRLN_X_Initialize\" BAILED OUT D4810002_err: Service 'second' not found.\n"))
        << core.TraceText();
    EXPECT_EQ(g_pFirst, nullptr);
    EXPECT_EQ(mcb->UnregisterService("first"), 2u) << "given back: no holder left";
    // The parked look-up binds once "parked" registers.
    ASSERT_EQ(mcb->RegisterService("parked", &g_table, nullptr, 0), 2u);
    // The failed start does not withdraw the parked request. Its answer brings a reference, so
    // HRLN_SVC_FreeAll is needed although the start failed.
    EXPECT_EQ(g_pParked, &g_table);
    HRLN_SVC_FreeAll(mcb, g_aDeps);
}

TEST(ServiceLifecycle, BindTakesOnlyParkedEntriesOfTheTable)
{
    EXPECT_EQ(HRLN_SVC_Bind(g_aDeps, "parked", &g_table), &g_aDeps[2]);
    EXPECT_EQ(g_pParked, &g_table);
    // Reset by hand: the binding was made without a core, so there is no reference to release.
    g_pParked = nullptr;
    EXPECT_EQ(HRLN_SVC_Bind(g_aDeps, "first", &g_table), nullptr) << "looked up at start, not parked";
    // The whole name must match. "park" is a shorter start of the entry's name and "parkedX" a
    // longer one, and neither may bind.
    EXPECT_EQ(HRLN_SVC_Bind(g_aDeps, "park", &g_table), nullptr);
    EXPECT_EQ(HRLN_SVC_Bind(g_aDeps, "parkedX", &g_table), nullptr);
    EXPECT_EQ(g_pFirst, nullptr);
    HRLN_SVC_FreeAll(nullptr, g_aDeps);  // without a core: words cleared only
}

// One (load count, force) pair for each cleanup. It is global because the cleanup callback has no
// cookie argument.
std::vector<std::pair<uint32_t, uint32_t>> g_cleanups;
HRESULT32 CountCleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    g_cleanups.emplace_back(a_unLoadCount, a_unForce);
    return HRLN_RESULT(ST_ALREADY_DONE, MODULE_NONE);
}

TEST(ServiceLifecycle, FinishStartRegistersOrCleansUp)
{
    TestCore core;
    MCB* mcb = core.Mcb();
    g_cleanups.clear();
    const HRESULT32 failed = HRLN_RESULT(ST_NOT_FOUND, MODULE_MCB);
    // A start that has already failed gets its status back unchanged. Nothing is registered, and
    // the cleanup runs with load count 0 and force 1.
    EXPECT_EQ(HRLN_SVC_FinishStart(failed, mcb, "pkg", &g_table, CountCleanup, 0, HRLN_LVL_ERROR, "never", "Init"), failed);
    EXPECT_EQ(g_cleanups, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}})) << "a failed start is cleaned up forced";
    const void* pTable = nullptr;
    EXPECT_TRUE(HRLN_IS_ERROR(mcb->LookUpService("pkg", &pTable))) << "nothing registered";

    // A module handle used up: the registration fails, is logged for the caller and cleaned up.
    ASSERT_EQ(mcb->SetMaxHandleUsage(0x77, 0), 2u);
    // Here the start itself succeeded with 0 and only the registration fails. The caller gets the
    // registration's status, and the cleanup count rises from 1 to 2.
    EXPECT_EQ(HRLN_SVC_FinishStart(0, mcb, "pkg", &g_table, CountCleanup, 0x77, HRLN_LVL_ERROR, " Failed: Register.", "Init"),
              HRLN_RESULT(ST_NULL_PARAM, MODULE_MCB));
    EXPECT_TRUE(core.TraceContains("\"Init\" BAILED OUT E6830002_err:  Failed: Register.")) << core.TraceText();
    EXPECT_EQ(g_cleanups.size(), 2u);

    EXPECT_EQ(HRLN_SVC_FinishStart(0, mcb, "pkg", &g_table, CountCleanup, 0, HRLN_LVL_ERROR, "never", "Init"), 2u);
    // Still 2: a successful registration runs no cleanup, as the package now stays up.
    EXPECT_EQ(g_cleanups.size(), 2u);
    ASSERT_EQ(mcb->LookUpService("pkg", &pTable), 2u);
    EXPECT_EQ(pTable, &g_table);
    mcb->FreeService("pkg", &pTable);
}

TEST(ServiceLifecycle, CleanupStepAnswersAtOnceOrReleasesOnce)
{
    struct Case {
        bool bStopped;
        uint32_t unLoadCount;
        uint32_t unForce;
        bool bReleaseNow;
        uint16_t unStatus;
    };
    // A stopped package answers ST_ALREADY_DONE whatever the count or force, even with 2 holders,
    // and does not release again. Otherwise a count of 0 or a set force grants the release, and 2
    // holders without force give ST_NOT_NOW.
    const Case cases[] = {
        {false, 0, 0, true, ST_ALREADY_DONE},   // last holder gone
        {false, 2, 0, false, ST_NOT_NOW},       // still held
        {false, 2, 1, true, ST_ALREADY_DONE},   // forced
        {true, 0, 1, false, ST_ALREADY_DONE},   // stopped already
        {true, 2, 0, false, ST_ALREADY_DONE},
    };
    for (const Case& c : cases) {
        bool bStopped = c.bStopped;
        const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&bStopped, c.unLoadCount, c.unForce, MODULE_HOOK);
        EXPECT_EQ(step.bReleaseNow, c.bReleaseNow) << c.unLoadCount << "/" << c.unForce;
        EXPECT_EQ(step.hrAnswer, HRLN_RESULT(c.unStatus, MODULE_HOOK));
        // The flag is set in the same step that grants the release, so a later call for the same
        // package cannot grant it twice.
        EXPECT_EQ(bStopped, c.bStopped || c.bReleaseNow);
    }
}

}  // namespace
