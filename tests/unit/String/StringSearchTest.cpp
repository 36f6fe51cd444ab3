/*
 * Checks searching, comparing and pattern matching on strings, given either as C strings or as
 * counted MSTR views. Searches return a result code and hand back a position or the rest of the
 * source from the match onwards, while the comparisons return a plain number that also has to
 * cover bad input. Several inputs are views cut out of longer texts or holding a NUL, so a
 * function that reads past the length or stops too early gives a different answer.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestCore.h"
#include "harlune/Core/HarluneCore/String.h"

namespace {

// Copies by length, so an embedded NUL survives and nothing behind the view is read. Null content
// becomes an empty string, since std::string can't be built from a null pointer.
std::string Text(const MSTR& a_m)
{
    return a_m.strContent ? std::string(a_m.strContent, a_m.unLength) : std::string();
}

constexpr uint32_t IGNORE_CASE = HRLN_E_StringCompareMode_IgnoreCase;
constexpr uint32_t CASE = HRLN_E_StringCompareMode_CaseSensitive;
constexpr uint32_t BINARY = HRLN_E_StringCompareMode_Binary;

class StringSearch : public ::testing::Test {
protected:
    TestCore core{HRLN_LVL_DEBUG};
};

TEST_F(StringSearch, Strnstr)
{
    const char binaryText[] = {'a', '\0', 'b', 'c'};
    const MSTR binary = MSTR_View(binaryText, 4);
    const MSTR nulB = MSTR_View("\0b", 2);
    const MSTR abcd = MSTR_View("abcd");
    struct Case {
        HRLN_STRARG s;
        HRLN_STRARG pattern;
        uint32_t mode;
        uint32_t max;
        uint32_t result;
        const char* rest;
    };
    // The bound counts from the start of the text and the whole pattern must fit: "cd" ends at 4,
    // so 3 misses it and 4 finds it. An empty pattern leaves an empty rest, where the standard
    // strstr would give the whole text. A null rest marks the row whose expected text begins with
    // a NUL, which a plain C string can't express.
    const Case cases[] = {
        {"abcd", "cd", CASE, 0xFFFFFFFF, 0x00000050, "cd"},
        {"abcd", "cd", CASE, 3, 0xD4810050, ""},     // the bound ends the search range
        {"abcd", "cd", CASE, 4, 0x00000050, "cd"},
        {"abCD", "cd", CASE, 0xFFFFFFFF, 0xD4810050, ""},
        {"abCD", "cd", IGNORE_CASE, 0xFFFFFFFF, 0x00000050, "CD"},
        {"abcd", "", CASE, 0xFFFFFFFF, 0x00000050, ""},  // an empty pattern is found at once
        {"abc", "abcd", CASE, 0xFFFFFFFF, 0xD4810050, ""},
        {&binary, &nulB, BINARY, 0xFFFFFFFF, 0x00000050, nullptr},  // "\0bc"
        {&binary, &nulB, CASE, 0xFFFFFFFF, 0xD4810050, ""},  // a NUL never matches outside binary mode
        {"abcd", &nulB, BINARY, 0xFFFFFFFF, 0xE6830050, ""},
        {"abcd", "b", 7, 0xFFFFFFFF, 0xE6830050, ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Starting from the null string shows that each call resets the output, even on bad input;
        // otherwise the flag check below fails.
        MSTR found = MSTR_NULL_STRING();
        EXPECT_EQ(HRLN_MSTR_strnstr(c.s, c.pattern, c.mode, c.max, &found), c.result) << "case " << i;
        if (c.rest == nullptr) {
            EXPECT_EQ(Text(found), std::string("\0bc", 3));
        } else {
            EXPECT_EQ(Text(found), c.rest) << "case " << i;
        }
        EXPECT_EQ(found.byFlags & MSTR_FLAG_NULL, 0) << "case " << i;
    }
    EXPECT_TRUE(core.TraceContains("Binary compare doesn't work with C strings!\n"));
    EXPECT_TRUE(core.TraceContains("Unknown compare mode: 7\n"));

    MSTR found{};
    EXPECT_EQ(HRLN_MSTR_strstr(&abcd, "bc", CASE, &found), 0x00000050u);
    EXPECT_EQ(found.byFlags, MSTR_FLAG_READONLY);
    // The match is a view into the source, not a copy, so it is usable only as long as the source
    // text lives.
    EXPECT_EQ(found.strContent, abcd.strContent + 1);
    EXPECT_EQ(HRLN_MSTR_strstr(&abcd, "bc", CASE, nullptr), 0x00000050u);
    EXPECT_EQ(HRLN_MSTR_strstr(nullptr, "bc", CASE, &found), 0xE6830050u);
}

TEST_F(StringSearch, Characters)
{
    const MSTR s = MSTR_View("a/b/c;tail", 5);  // "a/b/c", followed by more text
    MSTR v{};
    EXPECT_EQ(HRLN_MSTR_strchr(&s, '/', &v), 0x00000050u);
    EXPECT_EQ(Text(v), "/b/c");
    EXPECT_EQ(v.byFlags, MSTR_FLAG_READONLY);
    EXPECT_EQ(HRLN_MSTR_strrchr(&s, '/', &v), 0x00000050u);
    EXPECT_EQ(Text(v), "/c");
    EXPECT_EQ(HRLN_MSTR_strchr(&s, ';', &v), 0xD4810050u);  // outside the length
    // A miss must clear the view, which still held "/c" from the strrchr call above.
    EXPECT_EQ(v.unLength, 0u);
    EXPECT_EQ(v.strContent, nullptr);
    EXPECT_EQ(HRLN_MSTR_strrchr(&s, ';', nullptr), 0xD4810050u);
    EXPECT_EQ(HRLN_MSTR_strrchr("x/y", '/', nullptr), 0x00000050u);
    EXPECT_EQ(HRLN_MSTR_strchr(nullptr, '/', &v), 0xE6830050u);

    uint32_t pos = 99;
    // The third argument is the start, the fourth switches case folding on. Positions count from
    // the beginning of the string, so a search from 2 reports 3, not 1. A start equal to the
    // length 5 is a plain miss, while 6 is an error.
    EXPECT_EQ(HRLN_MSTR_IndexOf(&s, '/', 0, 0, &pos), 0x00000050u);
    EXPECT_EQ(pos, 1u);
    EXPECT_EQ(HRLN_MSTR_IndexOf(&s, '/', 2, 0, &pos), 0x00000050u);
    EXPECT_EQ(pos, 3u);
    EXPECT_EQ(HRLN_MSTR_IndexOf(&s, 'C', 0, 0, &pos), 0xD4810050u);
    EXPECT_EQ(HRLN_MSTR_IndexOf(&s, 'C', 0, 1, &pos), 0x00000050u);
    EXPECT_EQ(pos, 4u);
    EXPECT_EQ(HRLN_MSTR_IndexOf(&s, 'a', 5, 0, &pos), 0xD4810050u);
    EXPECT_EQ(HRLN_MSTR_IndexOf(&s, 'a', 6, 0, &pos), 0xE6830050u);
    EXPECT_TRUE(core.TraceContains("Startposition out of bounds.\n"));

    EXPECT_EQ(HRLN_MSTR_strcspn(&s, "/;"), 1u);
    EXPECT_EQ(HRLN_MSTR_strcspn(&s, ";"), 5u);  // counts at most the length
    EXPECT_EQ(HRLN_MSTR_strspn("aab/", "ab"), 3u);
    EXPECT_EQ(HRLN_MSTR_strspn("", "ab"), 0u);
    EXPECT_EQ(HRLN_MSTR_strspn(nullptr, "ab"), 0u);
    // The earliest character of the text that is in the set wins, not the first one of the set:
    // '/' at 1 comes before 'c' at 4.
    EXPECT_EQ(HRLN_MSTR_strpbrk(&s, "c/", &v), 0x00000050u);
    EXPECT_EQ(Text(v), "/b/c");
    EXPECT_EQ(HRLN_MSTR_strpbrk(&s, ";", &v), 0xD4810050u);
    EXPECT_EQ(v.strContent, nullptr);

    const MSTR inner = MSTR_View(s.strContent + 2, 1);
    EXPECT_EQ(HRLN_MSTR_GetOffset(&s, &inner), 2u);
    const MSTR atEnd = MSTR_View(s.strContent + 5, 0);
    EXPECT_EQ(HRLN_MSTR_GetOffset(&s, &atEnd), 5u);
    const MSTR behind = MSTR_View(s.strContent + 6, 0);
    // A pointer behind the end gives 0, which is also the offset of the start itself, so 0 alone
    // doesn't prove that a view lies inside.
    EXPECT_EQ(HRLN_MSTR_GetOffset(&s, &behind), 0u);
    EXPECT_EQ(HRLN_MSTR_GetOffset(&s, nullptr), 0u);
}

TEST_F(StringSearch, Compare)
{
    const MSTR noContent = MSTR_EMPTY_VIEW();
    // The two differ only at index 3, behind the NUL, so binary mode sees a difference and
    // case-sensitive mode doesn't.
    const MSTR ab0 = MSTR_View("ab\0c", 4);
    const MSTR ab1 = MSTR_View("ab\0d", 4);
    struct Case {
        HRLN_STRARG left;
        HRLN_STRARG right;
        uint32_t max;
        uint32_t mode;
        int sign;
    };
    // Missing content sorts before an empty string. A null argument or an unknown mode also gives
    // a negative number, so a caller can't tell bad input from "less".
    const Case cases[] = {
        {"ab", "abc", 0xFFFFFFFF, CASE, -1},
        {"abc", "ab", 0xFFFFFFFF, CASE, 1},
        {"abc", "abc", 0xFFFFFFFF, CASE, 0},
        {"abc", "abd", 2, CASE, 0},
        {"abc", "abd", 3, CASE, -1},
        {"ab", "abc", 2, CASE, 0},          // a maximum up to the shorter length skips the tie-break
        {"ab", "abc", 3, CASE, -1},
        {"ABC", "abd", 0xFFFFFFFF, IGNORE_CASE, -1},
        {"ABC", "abc", 0xFFFFFFFF, IGNORE_CASE, 0},
        {"ABC", "abc", 0xFFFFFFFF, CASE, -1},
        {&ab0, &ab1, 0xFFFFFFFF, CASE, 0},  // the standard routine stops at the NUL
        {&ab0, &ab1, 0xFFFFFFFF, BINARY, -1},
        {&noContent, &noContent, 0xFFFFFFFF, CASE, 0},
        {&noContent, "", 0xFFFFFFFF, CASE, -1},
        {"", &noContent, 0xFFFFFFFF, CASE, 1},
        {"a", &ab0, 0xFFFFFFFF, BINARY, -1},   // binary needs two counted strings
        {"a", "a", 9, 9, -1},
        {nullptr, "a", 0xFFFFFFFF, CASE, -1},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const int32_t r = HRLN_MSTR_strncmp(c.left, c.right, c.max, c.mode);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << "case " << i;
    }
    EXPECT_EQ(HRLN_MSTR_strcmp("ab", "abc", CASE), -1);
    EXPECT_EQ(HRLN_MSTR_strcmp("abc", "ab", CASE), 1);
    EXPECT_TRUE(core.TraceContains("Unknown string compare mode: 9\n"));

    EXPECT_EQ(HRLN_MSTR_BeginsWith("Content-Type", "content-", IGNORE_CASE), 1u);
    EXPECT_EQ(HRLN_MSTR_BeginsWith("Content-Type", "content-", CASE), 0u);
    EXPECT_EQ(HRLN_MSTR_BeginsWith("abc", "", CASE), 1u);
    EXPECT_EQ(HRLN_MSTR_BeginsWith("ab", "abc", CASE), 0u);
    EXPECT_EQ(HRLN_MSTR_BeginsWith(nullptr, "a", CASE), 0u);
}

TEST_F(StringSearch, Glob)
{
    struct Case {
        const char* data;
        const char* pattern;
        bool match;
    };
    // The pattern has to cover the whole text: '?' takes exactly one character and '*' a run of
    // them, which may be empty. For "abab" and "*ab" the first "ab" fits but leaves text over, so
    // the star has to take more. A backslash is an ordinary character and doesn't escape the star.
    const Case cases[] = {
        {"abc", "a*", true},      {"abc", "*c", true},         {"abc", "a?c", true},     {"", "*", true},
        {"abc", "a?", false},     {"", "?", false},            {"ab", "", false},        {"", "", true},
        {"abc", "abc", true},     {"abc", "ABC", false},       {"abc", "***", true},     {"abc", "a*b*c", true},
        {"abc", "a*b*c*d", false}, {"aXbXc", "a*c", true},     {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*iss*x", false}, {"abab", "*ab", true}, {"aab", "*a?", true}, {"ab", "a**?", true},
        {"text/html", "text/*", true}, {"image/png", "text/*", false}, {"a*c", "a\\*c", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HRLN_MSTR_Glob(c.data, c.pattern), c.match ? 0x00000050u : 0xD4810050u)
            << '"' << c.data << "\" ~ \"" << c.pattern << '"';
    }
    // Counted strings use their lengths, not a terminator.
    const MSTR data = MSTR_View("abcdef", 3);
    // Read as "abc" against "a*c"; the letters behind either length would break the match.
    const MSTR pattern = MSTR_View("a*cXYZ", 3);
    EXPECT_EQ(HRLN_MSTR_Glob(&data, &pattern), 0x00000050u);
    EXPECT_EQ(HRLN_MSTR_Glob(nullptr, "*"), 0xE6830050u);
    EXPECT_EQ(HRLN_MSTR_Glob("a", nullptr), 0xE6830050u);
}

// Patterns that make a search of every split explode, against 8 KB values
// (request header values reach the matcher).
TEST_F(StringSearch, GlobPathologicalInputs)
{
    // The 4096 pairs need 4096 of the 8192 letters, so the plain pattern matches and the one
    // ending in "b" can't. There are so many ways to share out the letters that trying each one
    // would not finish in useful time.
    const std::string value(8192, 'a');
    std::string stars;
    for (int i = 0; i < 4096; ++i) {
        stars += "*a";
    }
    EXPECT_EQ(HRLN_MSTR_Glob(value.c_str(), (stars + "b").c_str()), 0xD4810050u);
    EXPECT_EQ(HRLN_MSTR_Glob(value.c_str(), stars.c_str()), 0x00000050u);
    EXPECT_EQ(HRLN_MSTR_Glob(value.c_str(), ("*" + std::string(4000, 'a') + "b").c_str()), 0xD4810050u);
    // The star has to take 8192 - 4000 = 4192 letters before the question marks and the final "b"
    // fit.
    EXPECT_EQ(HRLN_MSTR_Glob((value + "b").c_str(), ("*" + std::string(4000, '?') + "b").c_str()), 0x00000050u);
}

}  // namespace
