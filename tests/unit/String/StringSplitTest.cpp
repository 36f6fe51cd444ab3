/*
 * Checks trimming, splitting and joining, together with who owns the results. Split gives an array
 * of views into the source, released with one delete, while CSplit gives separate texts that are
 * freed one by one before their array. Join and CJoin go the other way and return a new string for
 * HRLN_MSTR_Free. A change in ownership therefore has to change the cleanup in these tests too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestCore.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"

namespace {

// Reads exactly the length of the view, since a split field isn't terminated where it ends.
std::string Text(const MSTR& a_m)
{
    return a_m.strContent ? std::string(a_m.strContent, a_m.unLength) : std::string();
}

class StringSplit : public ::testing::Test {
protected:
    TestCore core{HRLN_LVL_DEBUG};
};

TEST_F(StringSplit, TrimCountedStrings)
{
    struct Case {
        const char* text;
        uint32_t mode;
        const char* expect;
    };
    // TRIM_ALL also removes set characters inside the text, so the blank in "ab c" goes, even when
    // combined with TRIM_LEFT.
    const Case cases[] = {
        {" \tab c\t ", HRLN_MSTR_TRIM_LEFT, "ab c\t "},
        {" \tab c\t ", HRLN_MSTR_TRIM_RIGHT, " \tab c"},
        {" \tab c\t ", HRLN_MSTR_TRIM_LEFT | HRLN_MSTR_TRIM_RIGHT, "ab c"},
        {" \tab c\t ", HRLN_MSTR_TRIM_ALL | HRLN_MSTR_TRIM_LEFT, "abc"},
        {" \t \t", HRLN_MSTR_TRIM_LEFT | HRLN_MSTR_TRIM_RIGHT, ""},
        {"", HRLN_MSTR_TRIM_ALL, ""},
    };
    for (const Case& c : cases) {
        char buffer[32];
        // TRIM_ALL rewrites the text, so it needs a writable copy; a literal must not be changed.
        std::strcpy(buffer, c.text);
        MSTR v{};
        HRLN_MSTR_SetStringFromBuffer(buffer, HRLN_LEN_NUL_TERMINATED, &v);
        const MSTR set = MSTR_View(" \t");
        EXPECT_EQ(HRLN_MSTR_Trim(&v, c.mode, &set), 0x00000050u) << c.text;
        EXPECT_EQ(Text(v), c.expect) << '"' << c.text << "\" mode " << c.mode;
    }

    // Moving the ends works on read-only views and leaves the text as it was.
    const char* text = "  keep  ";
    MSTR ro = MSTR_View(text);
    EXPECT_EQ(HRLN_MSTR_Trim(&ro, HRLN_MSTR_TRIM_LEFT | HRLN_MSTR_TRIM_RIGHT, " "), 0x00000050u);
    EXPECT_EQ(Text(ro), "keep");
    EXPECT_STREQ(text, "  keep  ");
    EXPECT_EQ(HRLN_MSTR_Trim(&ro, HRLN_MSTR_TRIM_ALL, "e"), 0xE6830050u);
    EXPECT_TRUE(core.TraceContains("HRLN_MSTR_TRIM_ALL mustn't be used with readonly strings!\n"));
    EXPECT_EQ(Text(ro), "keep");

    char plain[] = "--x-y--";
    // A C string has no start pointer or length to move, so the result has to be shifted to the
    // front of the buffer and terminated there. The inner dash stays: "--x-y--" becomes "x-y".
    EXPECT_EQ(HRLN_MSTR_Trim(plain, HRLN_MSTR_TRIM_LEFT | HRLN_MSTR_TRIM_RIGHT, "-"), 0x00000050u);
    EXPECT_STREQ(plain, "x-y");
    EXPECT_EQ(HRLN_MSTR_Trim(nullptr, 1, " "), 0xE6830050u);
    EXPECT_EQ(HRLN_MSTR_Trim(plain, 1, nullptr), 0xE6830050u);
}

// Copies the fields into strings before the array is deleted, so the caller can compare them
// without owning anything. The source must live through the call because the fields point into it.
std::vector<std::string> SplitTexts(HRLN_STRARG a_s, HRLN_STRARG a_separators, HRESULT32* a_pResult)
{
    uint32_t count = 99;
    MSTR* fields = nullptr;
    *a_pResult = HRLN_MSTR_Split(a_s, a_separators, &count, &fields);
    std::vector<std::string> texts;
    for (uint32_t i = 0; i < count; ++i) {
        texts.push_back(Text(fields[i]));
    }
    HRLN_MEM_Delete(reinterpret_cast<void**>(&fields));
    return texts;
}

TEST_F(StringSplit, Split)
{
    using V = std::vector<std::string>;
    struct Case {
        const char* text;
        const char* separators;  // null: the default white space
        uint32_t result;
        V fields;
    };
    // Runs of separators count as one and those at the ends give no field, so "  a,, b " has two
    // fields. An empty separator set, unlike a null one, splits nothing and keeps "a;b" whole.
    // Text without fields has a result code of its own.
    const Case cases[] = {
        {"  a,, b ", ", ", 0x00000003, V{"a", "b"}},
        {"one two\tthree\r\nfour", nullptr, 0x00000003, V{"one", "two", "three", "four"}},
        {"single", ",", 0x00000003, V{"single"}},
        {",,, ,", ", ", 0x60630003, V{}},
        {"", nullptr, 0x60630003, V{}},
        {"a;b", "", 0x00000003, V{"a;b"}},
    };
    for (const Case& c : cases) {
        HRESULT32 r = 0;
        EXPECT_EQ(SplitTexts(c.text, c.separators ? HRLN_STRARG(c.separators) : HRLN_STRARG(nullptr), &r), c.fields)
            << c.text;
        EXPECT_EQ(r, c.result) << c.text;
    }

    // Fields are views into the source and carry its read-only flag.
    const MSTR source = MSTR_View("x=1&y=2", 7);
    const MSTR separators = MSTR_View("&=");
    uint32_t count = 0;
    MSTR* fields = nullptr;
    ASSERT_EQ(HRLN_MSTR_Split(&source, &separators, &count, &fields), 0x00000003u);
    ASSERT_EQ(count, 4u);
    // The fields are x, 1, y and 2, and the third starts at index 4 of the source.
    EXPECT_EQ(fields[2].strContent, source.strContent + 4);
    EXPECT_EQ(fields[3].byFlags, MSTR_FLAG_READONLY);
    HRLN_MEM_Delete(reinterpret_cast<void**>(&fields));

    EXPECT_EQ(HRLN_MSTR_Split("a", nullptr, nullptr, &fields), 0xE6830003u);
    EXPECT_EQ(HRLN_MSTR_Split("a", nullptr, &count, nullptr), 0xE6830003u);
    EXPECT_EQ(HRLN_MSTR_Split(nullptr, nullptr, &count, &fields), 0xE6830003u);
    // The split above left 4 in count, so the refused calls must have reset it.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(fields, nullptr);
}

TEST_F(StringSplit, CSplitMakesOwnedTexts)
{
    uint32_t count = 0;
    char** fields = nullptr;
    ASSERT_EQ(HRLN_MSTR_CSplit(" GET  /index.html HTTP/1.1", nullptr, &count, &fields), 0x00000003u);
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(fields[0], "GET");
    EXPECT_STREQ(fields[1], "/index.html");
    EXPECT_STREQ(fields[2], "HTTP/1.1");
    // Each text is its own allocation and is reached through the array, so the texts go first.
    for (uint32_t i = 0; i < count; ++i) {
        HRLN_MEM_Free(fields[i]);
    }
    HRLN_MEM_Free(fields);

    EXPECT_EQ(HRLN_MSTR_CSplit("   ", nullptr, &count, &fields), 0x60630003u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(fields, nullptr);
}

TEST_F(StringSplit, Join)
{
    const MSTR fields[] = {MSTR_View("a"), MSTR_View("b"), MSTR_View("c")};
    struct Case {
        uint32_t count;
        const char* separator;
        const char* expect;  // null: nothing joined
    };
    // Null selects the default comma, while an empty separator puts nothing between the fields.
    const Case cases[] = {
        {3, nullptr, "a,b,c"},
        {3, " | ", "a | b | c"},
        {3, "", "abc"},
        {1, nullptr, "a"},
    };
    for (const Case& c : cases) {
        MSTR* joined = nullptr;
        ASSERT_EQ(HRLN_MSTR_Join(fields, c.count, c.separator, &joined), 0x00000003u);
        ASSERT_NE(joined, nullptr);
        EXPECT_EQ(Text(*joined), c.expect);
        // The terminator lies outside the length, so the content also works as a C string.
        EXPECT_EQ(joined->strContent[joined->unLength], '\0');
        HRLN_MSTR_Free(&joined);
    }

    // Empty fields and empty separators give no string at all.
    const MSTR empties[] = {MSTR_View(""), MSTR_EMPTY_VIEW()};
    // A marker that is never dereferenced; it shows that Join writes the null itself. The call
    // still succeeds, so a caller must test the pointer and not only the result.
    MSTR* joined = reinterpret_cast<MSTR*>(1);
    EXPECT_EQ(HRLN_MSTR_Join(empties, 2, "", &joined), 0x00000003u);
    EXPECT_EQ(joined, nullptr);
    EXPECT_EQ(HRLN_MSTR_Join(fields, 0, nullptr, &joined), 0xE6830003u);
    EXPECT_TRUE(core.TraceContains(" Scalar Parameter is zero: a_unFieldCount\n"));
    EXPECT_EQ(HRLN_MSTR_Join(nullptr, 1, nullptr, &joined), 0xE6830003u);

    // Fields longer than a print buffer join whole.
    const std::string longField(2000, 'x');
    const char* texts[] = {longField.c_str(), "y"};
    ASSERT_EQ(HRLN_MSTR_CJoin(texts, 2, "=", &joined), 0x00000003u);
    // 2000 letters, the separator and "y" make 2002 characters, with nothing cut.
    EXPECT_EQ(Text(*joined), longField + "=y");
    HRLN_MSTR_Free(&joined);
}

}  // namespace
