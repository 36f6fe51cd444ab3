/*
 * Runs the parameter manager against a simulated drive: values read as display text, values
 * written from text, and descriptions with their default sources. Each test gets a fresh
 * simulator, but the manager is a singleton, so the fixture reloads its descriptions every time.
 * text() reads through the manager, whereas value() asks the simulator directly, so a write is
 * checked without the manager's own formatting. The rows of the write table share one drive and
 * must stay in order.
 */
#include <gtest/gtest.h>

#include "app/websrv2/src/CWebServerParamManager.h"
#include "host/inproc/SimInProcess.h"
#include "host/tools/PdWriter.h"

namespace {

// The simulated drive with its table and its generated description file.
struct ParamManagerFixture : ::testing::Test {
    // Declared before pm because members are initialised in order: the drive exists when the
    // manager is fetched.
    SimInProcess sim;
    CWebServerParamManager& pm = CWebServerParamManager::getInstance();

    void SetUp() override
    {
        // The manager outlives the simulator of a test, so descriptions from an earlier one must
        // not be relied on. If none are loaded, the fatal assertion keeps the test body from
        // running.
        pm.reloadDescriptions(PD_SIM_DRIVE_OBJECT);
        ASSERT_TRUE(pm.hasDescriptions());
    }
    // Folds text and failure into one string, so a table needs a single column: the shown text, or
    // "result 2" when the manager answers 2.
    std::string text(uint16_t a_unParam, const char* a_strIndex, bool a_bNoBinary = false,
                     uint16_t* a_punDisplay = nullptr, uint32_t* a_punResult = nullptr)
    {
        webstl::string out;
        // None of the displays expected here is 99, so a call that leaves the display unset is
        // noticed.
        uint16_t unDisplay = 99;
        const uint32_t r = pm.getParamValue(a_unParam, a_strIndex, 1, unDisplay, out, 0, a_bNoBinary);
        if (a_punDisplay != nullptr) {
            *a_punDisplay = unDisplay;
        }
        if (a_punResult != nullptr) {
            *a_punResult = r;
        }
        return r == WEB_ACC_OK ? std::string(out.begin(), out.end()) : "result " + std::to_string(r);
    }
    double value(uint16_t a_unParam, uint16_t a_unIndex)
    {
        // Stays -1 if the read fails, next to the recorded failure.
        double d = -1;
        EXPECT_TRUE(sim.params()->readAsRuntime(1, a_unParam, a_unIndex, d));
        return d;
    }
};

TEST_F(ParamManagerFixture, ValuesAsTheyAreShown)
{
    // Index texts without a number, an empty one and null all read index 0, hence 8080 where "1"
    // gives 8443. Parameter 7694 holds "drive-sim.local" with one character per index, so index 5
    // is the '-'.
    const struct {
        uint16_t param;
        const char* index;
        std::string text;
    } cases[] = {
        {8987, "1", "8443"},
        {8987, "undefined", "8080"},
        {8987, "fined", "8080"},
        {8987, "", "8080"},
        {8987, nullptr, "8080"},
        {8986, "0", "1 B"},
        {490, "0", "0000 0000 H"},
        {7694, "0", "d"},
        {7694, "5", "-"},
        {9945, "1", "*****"},
        {1082, "0", "1500.000"},
        {21, "0", "0.0"},
        {9777, "0", "FFFE H"},
        {9778, "0", "-1"},
        {9779, "0", "0"},
        {2, "0", "10"},
        {8987, "7", "result 2"},  // the drive has no such index
        {1, "0", "result 0"},     // not described
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(c.param, c.index), c.text) << c.param << "[" << (c.index ? c.index : "null") << "]";
    }
    uint16_t unDisplay = 0;
    // With a_bNoBinary the value that was "1 B" above comes as plain "1", and the reported display
    // is decimal (2) to match. Without the flag, hexadecimal stays as it is.
    EXPECT_EQ(text(8986, "0", true, &unDisplay), "1");
    EXPECT_EQ(unDisplay, 2);
    EXPECT_EQ(text(490, "0", false, &unDisplay), "0000 0000 H");
    EXPECT_EQ(unDisplay, 0);
}

TEST_F(ParamManagerFixture, ValuesWrittenAsText)
{
    // Rows build on each other: 8986 starts at 1, setting bit 1 makes it 3, clearing bit 0 leaves
    // 2. After a refusal the last column is the value that was there before. Result 2 stands for a
    // text that is no value or does not fit: 2147483648 is one above the signed 32-bit maximum,
    // -40000 is below the 16-bit minimum, and 1e39 is too large for a float.
    const struct {
        uint16_t param;
        const char* index;
        const char* bit;
        const char* value;
        uint32_t result;
        uint16_t readIndex;
        double after;
    } cases[] = {
        {922, "null", nullptr, "5", 255, 0, 5},
        {8987, "1", "null", "8444", 255, 1, 8444},
        {8987, "nul", "", "8081", 255, 0, 8081},
        {8986, nullptr, "1", "1", 255, 0, 3},   // sets only bit 1
        {8986, nullptr, "0", "0", 255, 0, 2},   // clears only bit 0
        {8986, nullptr, "1", "2", 20, 0, 2},    // a bit is 0 or 1
        {8986, nullptr, "16", "1", 3, 0, 2},    // beyond 16 bits
        {490, nullptr, "31", "1", 255, 0, 2147483648.0},  // bits of p490 whatever its display
        {490, nullptr, "32", "1", 3, 0, 2147483648.0},
        {1082, nullptr, "0", "1", 5, 0, 1500},  // a float has no bits
        {8984, nullptr, "2", "1", 5, 0, 0},     // not shown as bits
        {9778, nullptr, nullptr, "0x10", 255, 0, 16},
        {9778, nullptr, nullptr, "-0x10", 255, 0, -16},
        {9778, nullptr, nullptr, "2147483648", 2, 0, -16},
        {9778, nullptr, nullptr, "-2147483649", 2, 0, -16},
        {490, nullptr, nullptr, "0xFFFFFFFF", 255, 0, 4294967295.0},
        {490, nullptr, nullptr, "4294967296", 2, 0, 4294967295.0},
        {490, nullptr, nullptr, "-1", 2, 0, 4294967295.0},
        {490, nullptr, nullptr, "abc", 2, 0, 4294967295.0},
        {490, nullptr, nullptr, "010", 255, 0, 8},  // a leading 0 is octal
        {9779, nullptr, nullptr, "300", 2, 0, 0},
        {9779, nullptr, nullptr, "-10", 255, 0, -10},
        {9777, nullptr, nullptr, "-40000", 2, 0, -2},
        {9777, nullptr, nullptr, "", 2, 0, -2},
        {10, nullptr, nullptr, "12x", 255, 0, 12},  // what follows the number is not read
        // ...except for a signal sink: "722.3" names a signal source, no value.
        {2106, nullptr, nullptr, "722.3", 2, 0, 0},
        {2106, nullptr, nullptr, "1 ", 255, 0, 1},
        {8986, nullptr, "x", "1", 2, 0, 2},  // no bit named: not bit 0
        {1082, nullptr, nullptr, "1234.5", 255, 0, 1234.5},
        {1082, nullptr, nullptr, "1e39", 2, 0, 1234.5},
        {1082, nullptr, nullptr, "fast", 2, 0, 1234.5},
        {2, nullptr, nullptr, "11", 3, 0, 10},  // read-only: the drive's own refusal
        {922, nullptr, nullptr, nullptr, 0, 0, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.param << " bit " << (c.bit ? c.bit : "-") << " value "
                                          << (c.value ? c.value : "-"));
        // Filled beforehand to show that a refusal leaves the caller's text alone; only result 255
        // replaces it with "OK".
        webstl::string out = "unchanged";
        EXPECT_EQ(pm.setParamValue(c.param, c.index, c.bit, 1, c.value, out, 0), c.result);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.result == 255 ? "OK" : "unchanged");
        // Read back after refusals too, so a write that is rejected but still changes the drive
        // would fail here.
        EXPECT_EQ(value(c.param, c.readIndex), c.after);
    }
    webstl::string out;
    EXPECT_EQ(pm.setParamValue(1, nullptr, nullptr, 1, "1", out, 0), 0u);  // not described
}

TEST_F(ParamManagerFixture, DescriptionsKindsDefaultsAndTexts)
{
    ParamDescription desc;
    EXPECT_EQ(pm.getParamDescriptionADO(1, 9403, desc), 255u);
    // The count follows the current value of another parameter instead of a fixed number in the
    // description.
    EXPECT_EQ(desc.unNumberOfIndices, 3);  // the value of p9402
    EXPECT_EQ(pm.getParamDescriptionADO(1, 1, desc), 0u);
    EXPECT_EQ(pm.getParamDescriptionKind(8986), 3u);
    EXPECT_EQ(pm.getParamDescriptionKind(1082), 7u);
    EXPECT_EQ(pm.getParamDescriptionKind(1), 0u);
    DefaultBicoSource source;
    EXPECT_EQ(pm.getDefaultValue(2106, 0, source), 255u);
    EXPECT_EQ(source.aunSource[1], 722);
    EXPECT_EQ(source.aunSource[2], 4);
    EXPECT_EQ(pm.getDefaultValue(8987, 0, source), 5u);

    webstl::string name;
    // Joins the characters that are stored one per index into a single string.
    EXPECT_EQ(pm.getValueSysDOString(1, 7694, name), 255u);
    EXPECT_EQ(std::string(name.begin(), name.end()), "drive-sim.local");
    webstl::string none = "kept";
    EXPECT_NE(pm.getValueSysDOString(1, 1, none), 255u);  // the failed description read is the answer
    EXPECT_EQ(std::string(none.begin(), none.end()), "kept");

    // The elements go to consecutive indices: the second one, 8453, is found at index 1.
    const webstl::vector<uint32_t> ports = {8090, 8453};
    EXPECT_EQ(pm.setValueArrayEx(1, 8987, 0, ports, 0), 255u);
    EXPECT_EQ(value(8987, 1), 8453);
}

}  // namespace
