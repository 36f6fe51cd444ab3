// The user editor's answers to result codes and the attribute names it never
// shows, on a started library.
#include "UdbFixture.h"
#include "harlune/Packages/UserEditor/UserEditorInternal.h"

namespace {

std::string TypeOf(HRESULT32 a_unCode)
{
    return HRLN_UE_ProblemRow(HRLN_UE_ProblemOf(a_unCode)).strType;
}

}  // namespace

TEST(UserEditor, ResultCodesPickTheirProblem)
{
    const struct {
        HRESULT32 unCode;
        const char* strCode;
        const char* strStatus;
    } cases[] = {
        {0xD4810100u, "not_found", "404 not found"},
        {0xD4510100u, "forbidden", "403 forbidden"},
        {0xD452011Eu, "forbidden", "403 forbidden"},
        {0xD3F2011Eu, "forbidden", "403 forbidden"},          // 401
        {0xD3C10100u, "bad_request", "400 bad request"},
        {0xD3D2011Eu, "policy_not_matched", "400 bad request"},  // 400, sub-code 17
        {0xD5710100u, "conflict", "409 conflict"},
        {0xD634011Eu, "already_exists", "413 already exists"},
        {0xE6830100u, "bad_request", "400 bad request"},      // 500: unmapped
        {0xD4580120u, "forbidden", "403 forbidden"},          // a refused security token
        {0x00000100u, "bad_request", "400 bad request"},      // no error at all
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TypeOf(c.unCode), std::string("urn:com:korvane:harlune:usereditor:") + c.strCode) << std::hex << c.unCode;
        EXPECT_STREQ(HRLN_UE_ProblemRow(HRLN_UE_ProblemOf(c.unCode)).strStatus, c.strStatus) << std::hex << c.unCode;
    }
}

TEST(UserEditor, ConfiguredHiddenNamesAddToTheBuiltInOnes)
{
    Udb udb(kUsersDb, "<HR.UserEditor><HiddenAttributes Value=\"REAL_NAME\n\tDESCRIPTION \"/></HR.UserEditor>");
    ASSERT_FALSE(HRLN_IS_ERROR(udb.StartResult())) << udb.Core().TraceText();
    EXPECT_TRUE(udb.Core().TraceContains("Application: /userapi")) << udb.Core().TraceText();
    for (const char* strName : {"REAL_NAME", "DESCRIPTION", "PASSWORD", "HASHED_PASSWORD", "HASHED_A1", "A1", "A1-SHA256", "A1-SHA512",
                                "A1-SHA3", "PW_HISTORY", "OLD_PASSWORD", "Q5HASH"}) {
        EXPECT_TRUE(HRLN_UE_IsHiddenAttribute(strName)) << strName;
    }
    for (const char* strName : {"NAME", "LANGUAGE", "A1X", "REAL", "Q5HASHES", ""}) {
        EXPECT_FALSE(HRLN_UE_IsHiddenAttribute(strName)) << strName;
    }
}
