/*
 * Checks the 32-bit result codes, string arguments and parameter guards from HrlnLog.h. A code
 * holds its status in the upper 16 bits and its module in the lower 16, and the tests compare
 * literal values, so renumbering either breaks them.
 */
#include <gtest/gtest.h>

#include "harlune/Core/HarluneCore/HrlnLog.h"

namespace {

TEST(Result, HttpStatusMapping)
{
    struct Case {
        uint16_t status;
        uint32_t http;
        uint32_t sub;
    };
    // The subcode separates statuses that share an HTTP code: 0x6042 and 0x6043 both give 200,
    // with subcodes 1 and 2.
    const Case cases[] = {
        {0x0000, 200, 0}, {0xD3C1, 400, 0}, {0xD3F2, 401, 1}, {0xD451, 403, 0}, {0xD481, 404, 0},
        {0xD4B1, 405, 0}, {0xE683, 500, 2}, {0xE6B2, 501, 1}, {0x6042, 200, 1}, {0x6043, 200, 2},
        {0x6069, 200, 40},
    };
    for (const Case& c : cases) {
        const HRLN_HTTP_STATUS h = HRLN_StatusToHttp(c.status);
        EXPECT_EQ(h.unCode, c.http) << std::hex << c.status;
        EXPECT_EQ(h.unSubCode, c.sub) << std::hex << c.status;
        if (c.status != 0) {
            // HRLN_IS_ERROR takes a whole result, so the status is shifted into the upper half
            // first: 0xD3C1 becomes 0xD3C10000.
            EXPECT_EQ(HRLN_HttpToStatus(c.http, c.sub, HRLN_IS_ERROR(uint32_t(c.status) << 16)), c.status);
        }
    }
}

TEST(Result, RetagKeepsStatus)
{
    EXPECT_EQ(HRLN_RETAG(0xD4810128u, MODULE_MCB), 0xD4810002u);
    EXPECT_TRUE(HRLN_IS_ERROR(HRLN_RESULT(ST_NULL_PARAM, MODULE_MEM)));
    EXPECT_FALSE(HRLN_IS_ERROR(HRLN_RESULT(ST_IGNORED, MODULE_MCB)));
    EXPECT_TRUE(HRLN_IS_INFO(0x60630002u));
}

TEST(StringArg, KindFollowsStaticTypeNotBytes)
{
    // A text that starts with the marker bytes stays a text.
    const char marked[] = {char(0xFC), char(0x7A), 'x', 0};
    const HRLN_STRARG text(marked);
    EXPECT_FALSE(text.IsMstr());
    EXPECT_EQ(MSTR_Len(text), 3u);

    // The given length counts, not the terminator: 2 of the 3 characters.
    const MSTR view = MSTR_View("abc", 2);
    const HRLN_STRARG counted(&view);
    EXPECT_TRUE(counted.IsMstr());
    EXPECT_EQ(MSTR_Len(counted), 2u);
    EXPECT_EQ(MSTR_Raw(counted), view.strContent);

    EXPECT_TRUE(HRLN_STRARG(nullptr).IsMissing());
    EXPECT_EQ(MSTR_Len(HRLN_STRARG(static_cast<const char*>(nullptr))), 0u);
    EXPECT_EQ(MSTR_Len(MSTR_STATIC_C("hello")), 5u);
}

// Each guard returns from this function itself, so the final line is reached only when all three
// pass.
HRESULT32 GuardedFunction(const int* a_pValue, HRLN_STRARG a_strName, uint32_t a_unCount)
{
    HRLN_GUARD_PTR(MODULE_HOOK, a_pValue);
    HRLN_GUARD_PTR(MODULE_HOOK, a_strName);
    HRLN_GUARD_SCALAR(MODULE_HOOK, a_unCount);
    return HRLN_RESULT(ST_OK, MODULE_HOOK);
}

TEST(Guards, ReturnTheirCodesWithoutCore)
{
    const int value = 1;
    // Each failing call breaks one argument, since all guards return the same code.
    EXPECT_EQ(GuardedFunction(nullptr, "n", 1), 0xE683012Au);
    EXPECT_EQ(GuardedFunction(&value, nullptr, 1), 0xE683012Au);
    EXPECT_EQ(GuardedFunction(&value, "n", 0), 0xE683012Au);
    EXPECT_EQ(GuardedFunction(&value, "n", 1), 0x012Au);
}

}  // namespace
