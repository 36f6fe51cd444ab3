/*
 * Checks the trace path of the core: which records pass the threshold, how long a record may be,
 * what happens without an output and how a hook takes the functions over. Most tests send records
 * through the MCB and read what reached the output of TestCore. The threshold, the output and the
 * hook are state of the running core, so the order of setting, clearing and logging within a test
 * matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestCore.h"
#include "harlune/Core/HarluneCore/McbCore.h"

namespace {

TEST(Trace, ThresholdStepsPassTheirOwnLevelAndDropTheNext)
{
    TestCore core;
    MCB* mcb = core.Mcb();
    for (uint32_t step : HRLN_TRACE_LEVEL_STEPS) {
        EXPECT_EQ(mcb->SetTraceLevel(0, 0, 0, 0, 0, 0, step), 2u);
        // Cleared on each pass, so the single line expected below belongs to this step alone.
        core.ClearTrace();
        EXPECT_EQ(mcb->Trace(HRLN_LOGCODE(step, MODULE_CORE), __LINE__, __FILE__, "at %u\n", step), 2u) << step;
        // A level equal to the threshold passes and one above it is dropped. 2047 is the largest
        // 11-bit value, so there is no next level to try after it.
        if (step < 2047) {
            EXPECT_EQ(mcb->Trace(HRLN_LOGCODE(step + 1, MODULE_CORE), __LINE__, __FILE__, "above %u\n", step),
                      HRLN_RESULT(ST_TRACE_DROPPED, MODULE_MCB))
                << step;
        }
        ASSERT_EQ(core.TraceLines().size(), 1u) << step;
        EXPECT_EQ(core.TraceLines()[0], "at " + std::to_string(step) + "\n");
    }
    // The highest step lets every 11-bit level through.
    EXPECT_EQ(mcb->Trace(HRLN_LOGCODE(2047, MODULE_CORE), 0, "", "max\n"), 2u);
}

TEST(Trace, DefaultThresholdIsEightHundred)
{
    TestCore core;
    uint32_t level = 0;
    // Outputs the caller does not want may be null.
    EXPECT_EQ(core.Mcb()->GetTraceSettings(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &level), 2u);
    EXPECT_EQ(level, 800u);
    // Ties the default to the table of steps: it is the eighth entry, and reordering the table
    // breaks this.
    EXPECT_EQ(HRLN_TRACE_LEVEL_STEPS[7], 800u);
}

TEST(Trace, OverLongRecordsAreNotWritten)
{
    TestCore core;
    MCB* mcb = core.Mcb();
    core.ClearTrace();
    // 1023 characters are written in full. One more and the record is refused as a whole, not cut
    // short.
    const std::string fits(1023, 'a');
    const std::string tooLong(1024, 'b');
    EXPECT_EQ(mcb->Trace(HRLN_LOGCODE(HRLN_LVL_ERROR, MODULE_CORE), 0, "", "%s", fits.c_str()), 2u);
    EXPECT_EQ(mcb->Trace(HRLN_LOGCODE(HRLN_LVL_ERROR, MODULE_CORE), 0, "", "%s", tooLong.c_str()),
              HRLN_RESULT(ST_NO_MEMORY, MODULE_MCB));
    // The limit holds for the formatted text, not for the single arguments: 1023 characters and
    // "x" make 1024.
    EXPECT_EQ(mcb->Trace(HRLN_LOGCODE(HRLN_LVL_ERROR, MODULE_CORE), 0, "", "%s%s", fits.c_str(), "x"),
              HRLN_RESULT(ST_NO_MEMORY, MODULE_MCB));
    ASSERT_EQ(core.TraceLines().size(), 1u);
    EXPECT_EQ(core.TraceLines()[0], fits);
}

TEST(Trace, WithoutOutputEveryCallAnswersIgnored)
{
    TestCore core;
    HRLN_PFN_TRACE_OUTPUT output = nullptr;
    void* cookie = nullptr;
    // Kept so that the same output can be connected again below; the captured trace is needed for
    // the last checks.
    EXPECT_EQ(core.Mcb()->GetTraceOutput(&output, &cookie), 2u);
    ASSERT_NE(output, nullptr);
    HRLN_MCB_SetTraceOutput(nullptr, nullptr);
    EXPECT_EQ(core.Mcb()->Trace(HRLN_LOGCODE(100, MODULE_CORE), 0, "", "lost\n"), HRLN_RESULT(ST_IGNORED, MODULE_MCB));
    // The null format is reported even though no output is connected, so this check comes ahead of
    // the one for the output.
    EXPECT_EQ(core.Mcb()->Trace(HRLN_LOGCODE(100, MODULE_CORE), 0, "", nullptr), HRLN_RESULT(ST_NULL_PARAM, MODULE_MCB));
    // The text is valid here, so the status stands for the missing output: TraceBuffer answers it
    // with ST_NULL_PARAM where Trace answers ST_IGNORED.
    EXPECT_EQ(core.Mcb()->TraceBuffer(HRLN_LOGCODE(100, MODULE_CORE), 0, "", "text", 4),
              HRLN_RESULT(ST_NULL_PARAM, MODULE_MCB));
    // Connecting an output writes the banner. Records sent while there was none are not delivered
    // later.
    HRLN_MCB_SetTraceOutput(output, cookie);
    EXPECT_TRUE(core.TraceContains("harlune P08.02.01.01, build Jul 28 2023 32 Bit Debug Output connected!\n"));
    EXPECT_FALSE(core.TraceContains("lost"));
}

TEST(Trace, BufferPassesPreformattedTextUnchanged)
{
    TestCore core;
    MCB* mcb = core.Mcb();
    core.ClearTrace();
    // The text is not used as a format, so its percent signs stay. The length of 10 ends it after
    // "100% as is", ahead of "%s".
    EXPECT_EQ(mcb->TraceBuffer(HRLN_LOGCODE(HRLN_LVL_INFO, MODULE_CORE), 0, "", "100% as is%s", 10), 2u);
    EXPECT_EQ(mcb->TraceBuffer(HRLN_LOGCODE(HRLN_LVL_VERBOSE, MODULE_CORE), 0, "", "dropped", 7),
              HRLN_RESULT(ST_TRACE_DROPPED, MODULE_MCB));
    // Checked before the null message below, because that call logs a record of its own.
    ASSERT_EQ(core.TraceLines().size(), 1u);
    EXPECT_EQ(core.TraceLines()[0], "100% as is");
    EXPECT_EQ(mcb->TraceBuffer(HRLN_LOGCODE(HRLN_LVL_INFO, MODULE_CORE), 0, "", nullptr, 0),
              HRLN_RESULT(ST_NULL_PARAM, MODULE_MCB));
    EXPECT_TRUE(core.TraceContains(" Null Parameter: a_strMessage\n"));
}

TEST(Trace, SettingsReportFlagsAndThreshold)
{
    TestCore core;
    // The value 9 marks outputs that were not written.
    uint32_t flags[5] = {9, 9, 9, 9, 9};
    uint32_t level = 0;
    core.SetTraceLevel(950);
    EXPECT_EQ(core.Mcb()->GetTraceSettings(nullptr, &flags[0], &flags[1], &flags[2], &flags[3], &flags[4], &level), 2u);
    EXPECT_EQ(flags[0], 1u);
    EXPECT_EQ(flags[2], 1u);
    EXPECT_EQ(flags[3], 0u);
    EXPECT_EQ(flags[4], 0u);
    EXPECT_EQ(level, 950u);
    uint32_t middle = 9;
    // Only the fifth argument is given and it keeps its 9, while the call above, with all outputs
    // given, wrote 0 in the same place. A caller who wants one of these must pass its neighbours
    // too.
    core.Mcb()->GetTraceSettings(nullptr, nullptr, nullptr, nullptr, &middle, nullptr, nullptr);
    EXPECT_EQ(middle, 9u) << "the middle outs are written only together";
}

std::vector<std::string> g_hooked;
uintptr_t g_hookLevel = 0;

HRESULT32 HookedTrace(uint32_t, uint32_t, const char*, const char* a_strFormat, ...)
{
    // Stores the format as it came, without its arguments, so the test expects "routed %d\n" and
    // not "routed 1\n".
    g_hooked.emplace_back(a_strFormat);
    return 0;
}
HRESULT32 HookedSetLevel(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t a_unLevel)
{
    g_hookLevel = a_unLevel;
    return 0;
}
// Writes only the level, so the caller has to pass that pointer. The value 4242 lies above the
// 11-bit levels and cannot be mistaken for the 600 set before.
HRESULT32 HookedSettings(void*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t* a_punLevel)
{
    *a_punLevel = 4242;
    return 0;
}

TEST(Trace, HookRoutesEveryLogAndResetRestoresTheBuiltIns)
{
    TestCore core;
    MCB* mcb = core.Mcb();
    g_hooked.clear();
    // Set before the hook goes in, so that the hook can be seen to receive this value.
    core.SetTraceLevel(600);
    const HRLN_TRACE_FUNCTIONS hook = {HookedTrace, HookedSetLevel, HookedSettings};
    HRLN_TRACE_FUNCTIONS previous{};
    EXPECT_EQ(mcb->HookTrace(&hook, &previous), 2u);
    EXPECT_EQ(g_hookLevel, 600u) << "the hook takes over the threshold";
    EXPECT_EQ(previous.pfnTrace, &HRLN_MCB_Trace);
    EXPECT_EQ(previous.pfnSetTraceLevel, &HRLN_MCB_SetTraceLevel);
    EXPECT_EQ(previous.pfnGetTraceSettings, &HRLN_MCB_GetTraceSettings);

    core.ClearTrace();
    HRLN_LOG(HRLN_LVL_ERROR, MODULE_CORE, "routed %d\n", 1);
    EXPECT_EQ(g_hooked, std::vector<std::string>{"routed %d\n"});
    // Nothing reached the output of the core: the hook replaces the built-in trace and does not
    // run beside it.
    EXPECT_TRUE(core.TraceLines().empty());
    uint32_t level = 0;
    mcb->GetTraceSettings(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &level);
    EXPECT_EQ(level, 4242u);

    // A hook carries three functions and TraceBuffer is not one of them. Clearing it by hand shows
    // that the reset puts this pointer back too.
    mcb->TraceBuffer = nullptr;
    EXPECT_EQ(mcb->ResetTraceHook(), 2u);
    EXPECT_EQ(mcb->TraceBuffer, &HRLN_MCB_TRACEBUFFER);
    HRLN_LOG(HRLN_LVL_ERROR, MODULE_CORE, "back %d\n", 2);
    EXPECT_EQ(core.TraceLines(), std::vector<std::string>{"back 2\n"});

    core.SetTraceLevel(HRLN_LVL_PARAM);
    EXPECT_EQ(mcb->HookTrace(nullptr, nullptr), HRLN_RESULT(ST_NULL_PARAM, MODULE_MCB));
    EXPECT_TRUE(core.TraceContains(" Null Parameter: a_pNewTraceFunctions\n"));
}

TEST(Trace, LogIsSkippedWhileTheCoreIsDown)
{
    // No TestCore exists in this test, so the global pointer must be null, which also requires the
    // cores of earlier tests to have cleared it.
    ASSERT_EQ(HRLN_g_pMCB, nullptr);
    // The macro has to check the pointer before using it. Coming back from this line is the whole
    // test, as SUCCEED adds no check.
    HRLN_LOG(HRLN_LVL_FATAL, MODULE_CORE, "nobody listens\n");
    SUCCEED();
}

}  // namespace
