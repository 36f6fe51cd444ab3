/*
 * Checks the port's versions of C library text, number and formatting routines, mostly with tables
 * that pair an input with the expected output and status. Where a routine writes into a buffer,
 * the size includes the terminator. The copy and integer tests fill the buffer with a marker
 * first, so that a write past the size shows. The parsing tests compare the value only when the
 * status is no error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "harlune/Config/tqm/HrlnpUtils.h"

namespace {

TEST(PortStrings, BoundedCopyAndAppend)
{
    struct Case {
        const char* start;  // destination content before the call, or null for strncpy
        const char* src;
        uint32_t size;
        uint32_t maxChars;
        const char* expect;
        // The length of the resulting text when nothing was cut, which is below the size. After a
        // cut it is the size plus the source characters left out, and so above the size: "abcdef"
        // into 4 bytes stores "abc", leaves three and answers 7.
        uint32_t answer;
    };
    const Case cases[] = {
        {nullptr, "abc", 8, 100, "abc", 3},
        {nullptr, "abcdef", 4, 100, "abc", 4 + 3},   // cut by the buffer: size plus what was left behind
        {nullptr, "abcdef", 4, 5, "abc", 4 + 2},     // ... counted only up to maxChars
        {nullptr, "abcdef", 8, 2, "ab", 2},          // cut by maxChars is no cut
        {nullptr, "", 1, 100, "", 0},
        {"ab", "cd", 8, 100, "abcd", 4},
        {"ab", "cdef", 4, 100, "abc", 4 + 3},
        {"abc", "x", 4, 100, "abc", 4 + 1},          // full: appends nothing
    };
    for (const Case& c : cases) {
        char buffer[16];
        // Marks all 16 bytes, so that the byte at index size, the first one the call must not
        // touch, can be checked afterwards.
        std::memset(buffer, '#', sizeof buffer);
        uint32_t answer = 0;
        if (c.start == nullptr) {
            answer = HRLN_strncpy(buffer, c.src, c.size, c.maxChars);
        } else {
            std::strcpy(buffer, c.start);
            answer = HRLN_strncat(buffer, c.src, c.size, c.maxChars);
        }
        EXPECT_STREQ(buffer, c.expect) << c.src;
        EXPECT_EQ(answer, c.answer) << c.src;
        EXPECT_EQ(buffer[c.size], '#') << "wrote past the size for " << c.src;
    }

    // A destination without a terminator inside its size is left alone.
    char full[4] = {'w', 'x', 'y', 'z'};
    // The answer equals the size, which sets this case apart from both an uncut result, which is
    // smaller, and a cut one, which is larger.
    EXPECT_EQ(HRLN_strncat(full, "a", 4, 10), 4u);
    EXPECT_EQ(std::memcmp(full, "wxyz", 4), 0);
}

TEST(PortStrings, Searches)
{
    const char* text = "Hello World";
    EXPECT_EQ(HRLN_strstr(text, "World"), text + 6);
    // A null search text finds nothing, whereas an empty one in the C library's strstr matches at
    // the start.
    EXPECT_EQ(HRLN_strstr(text, nullptr), nullptr);
    EXPECT_EQ(HRLN_strstr(nullptr, "a"), nullptr);
    EXPECT_EQ(HRLN_strnstr(text, "World", 11), text + 6);
    EXPECT_EQ(HRLN_strnstr(text, "World", 10), nullptr);  // last character outside the bound
    EXPECT_EQ(HRLN_stristr(text, "wORLD"), text + 6);
    EXPECT_EQ(HRLN_strnistr(text, "HELLO", 4), nullptr);
    EXPECT_EQ(HRLN_strnistr(text, "HELLO", 5), text);
    // -1 searches up to the terminator. A bound of 4 covers offsets 0 to 3 and so misses the first
    // 'o' at offset 4.
    EXPECT_EQ(HRLN_strnchr(text, 'o', -1), text + 4);
    EXPECT_EQ(HRLN_strnchr(text, 'o', 4), nullptr);
    EXPECT_EQ(HRLN_strnchr(text, 'W', 7), text + 6);
    const char bytes[] = {'a', 0, 'b', 'c'};
    // The zero byte at offset 1 does not end the search, because the lengths alone set the limits.
    // "bc" takes offsets 2 and 3, so a length of 3 is one byte short.
    EXPECT_EQ(HRLN_memmem(bytes, "bc", 4, 2), bytes + 2);
    EXPECT_EQ(HRLN_memmem(bytes, "bc", 3, 2), nullptr);
    EXPECT_EQ(HRLN_strlen(nullptr), 0u);
}

TEST(PortStrings, CaseAndReverse)
{
    EXPECT_EQ(HRLN_stricmp("abc", "ABC"), 0);
    // Only the sign of the answer is fixed, not its size.
    EXPECT_LT(HRLN_stricmp("abc", "ABD"), 0);
    EXPECT_GT(HRLN_stricmp("abcd", "ABC"), 0);
    EXPECT_EQ(HRLN_strnicmp("abcX", "ABCy", 3), 0);

    char text[] = "MiXeD";
    // The limit may exceed the text; the call then stops at the terminator and answers 0.
    EXPECT_EQ(HRLN_strlwr(text, 100), 0);
    EXPECT_STREQ(text, "mixed");
    // The limit of 3 ends before the text does. The first three characters are changed all the
    // same, and -1 reports that the rest was not.
    EXPECT_EQ(HRLN_strupr(text, 3), -1);
    EXPECT_STREQ(text, "MIXed");
    EXPECT_STREQ(HRLN_strrev(text), "deXIM");
}

TEST(PortStrings, TrimCString)
{
    struct Case {
        const char* in;
        uint32_t flags;
        const char* expect;
    };
    const Case cases[] = {
        {"  a b  ", HRLN_MSTR_TRIM_LEFT, "a b  "},
        {"  a b  ", HRLN_MSTR_TRIM_RIGHT, "  a b"},
        {"  a b  ", HRLN_MSTR_TRIM_LEFT | HRLN_MSTR_TRIM_RIGHT, "a b"},
        {"  a b  ", HRLN_MSTR_TRIM_ALL, "ab"},
        {"    ", HRLN_MSTR_TRIM_LEFT | HRLN_MSTR_TRIM_RIGHT, ""},
        {"", HRLN_MSTR_TRIM_ALL, ""},
    };
    for (const Case& c : cases) {
        char buffer[16];
        std::strcpy(buffer, c.in);
        // The last argument holds the characters to remove. TRIM_ALL also takes them out of the
        // middle, so "  a b  " becomes "ab", while left and right together keep the inner blank.
        EXPECT_EQ(HRLN_MSTR_TrimCString(buffer, c.flags, " "), 0x00000050u);
        EXPECT_STREQ(buffer, c.expect) << '"' << c.in << "\" flags " << c.flags;
    }
    char buffer[] = "x";
    EXPECT_EQ(HRLN_MSTR_TrimCString(buffer, 1, nullptr), 0xE6830050u);
    EXPECT_EQ(HRLN_MSTR_TrimCString(nullptr, 1, " "), 0xE6830050u);
}

TEST(PortNumbers, IntegerToText)
{
    struct Case {
        // 64 bits hold both INT32_MIN and 4294967295 in one column; the value is cast to the width
        // of the tested form before the call.
        int64_t value;  // int32 for the signed forms, uint32 for ultoa
        bool unsignedForm;
        // "-12" needs 4 bytes with its terminator. With 3 the text is cut to "-1", still
        // terminated, and the status changes to 0x604C0040. The leading digits are kept, so 12345
        // in 4 bytes reads "123".
        uint32_t size;
        // A minus sign appears only in base 10; in base 16 the value -1 shows its 32-bit pattern,
        // ffffffff.
        uint32_t radix;
        const char* expect;
        uint32_t result;
    };
    const Case cases[] = {
        {-12, false, 4, 10, "-12", 0x00000040},
        {-12, false, 3, 10, "-1", 0x604C0040},
        {0, false, 2, 10, "0", 0x00000040},
        {255, false, 8, 16, "ff", 0x00000040},
        {-1, false, 16, 16, "ffffffff", 0x00000040},   // other radixes show the pattern
        {INT32_MIN, false, 16, 10, "-2147483648", 0x00000040},
        {12345, false, 4, 10, "123", 0x604C0040},
        {5, false, 8, 2, "101", 0x00000040},
        {35, false, 8, 36, "z", 0x00000040},
        {4294967295, true, 16, 10, "4294967295", 0x00000040},
        {4294967295, true, 5, 10, "4294", 0x604C0040},
    };
    for (const Case& c : cases) {
        char buffer[40];
        std::memset(buffer, '#', sizeof buffer);
        const HRESULT32 r = c.unsignedForm
                                ? HRLN_ultoa(static_cast<uint32_t>(c.value), buffer, c.size, c.radix)
                                : HRLN_itoa(static_cast<int32_t>(c.value), buffer, c.size, c.radix);
        EXPECT_EQ(r, c.result) << c.value;
        EXPECT_STREQ(buffer, c.expect) << c.value;
        EXPECT_EQ(buffer[c.size], '#');
    }
    char buffer[8];
    // Without room for at least the terminator there is no valid text to return, so a size of 0 is
    // refused like a null buffer.
    EXPECT_EQ(HRLN_ltoa(7, buffer, 0, 10), 0xE6830040u);
    EXPECT_EQ(HRLN_ltoa(7, nullptr, 8, 10), 0xE6830040u);
    EXPECT_TRUE(HRLN_IS_ERROR(HRLN_ltoa(7, buffer, 8, 1)));  // would never end
    // The digits 0 to 9 and a to z serve bases up to 36, where 35 is "z"; 37 has no digit for its
    // last value.
    EXPECT_TRUE(HRLN_IS_ERROR(HRLN_ltoa(7, buffer, 8, 37)));
}

TEST(PortNumbers, HexText)
{
    struct Case {
        const char* text;
        // Reading ends at the first character that is no hex digit: "1fz" gives 31 from two
        // characters. Without a digit at the start, or after "0x", the call fails.
        int32_t length;
        // The value has to fit a positive signed 32-bit number, so 7FFFFFFF is the largest
        // accepted and 80000000 is already refused.
        uint32_t result;
        uint32_t value;
        // Counts the characters used and not just the significant digits: "0x1F" gives 4 with its
        // prefix and "000000001" gives 9.
        uint32_t digits;
    };
    const Case cases[] = {
        {"0x1F", -1, 0x00000040, 31, 4},
        {"1fz", -1, 0x00000040, 31, 2},
        {"ABCDEF", 3, 0x00000040, 0xABC, 3},
        {"7FFFFFFF", -1, 0x00000040, 0x7FFFFFFF, 8},
        {"000000001", -1, 0x00000040, 1, 9},   // leading zeros do not count as size
        {"80000000", -1, 0xD3C40040, 0, 0},    // too big
        {"123456789", -1, 0xD3C40040, 0, 0},
        {"G1", -1, 0xD3C40040, 0, 0},          // no number
        {"0x", -1, 0xD3C40040, 0, 0},
        {"12", 0, 0xD3C40040, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t value = 0;
        uint32_t digits = 0;
        EXPECT_EQ(HRLNP_htoi(c.text, c.length, &value, &digits), c.result) << c.text;
        if (!HRLN_IS_ERROR(c.result)) {
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_EQ(digits, c.digits) << c.text;
        }
    }
}

TEST(PortNumbers, StrtolChecksThirtyTwoBitRange)
{
    struct Case {
        const char* text;
        int base;
        bool isUnsigned;
        uint32_t result;
        int64_t value;
        // Counted from the start of the text, so "  -42xyz" gives 5 with its two blanks and the
        // sign. A number out of range still moves the end behind its last digit, while a text
        // without a number leaves it at 0.
        size_t consumed;
    };
    const Case cases[] = {
        {"  -42xyz", 10, false, 0x00000040, -42, 5},
        {"0x10", 0, false, 0x00000040, 16, 4},
        {"2147483647", 10, false, 0x00000040, INT32_MAX, 10},
        {"-2147483648", 10, false, 0x00000040, INT32_MIN, 11},
        {"2147483648", 10, false, 0xE8650040, 0, 10},          // fits a 64-bit long, not 32 bits
        {"-2147483649", 10, false, 0xE8650040, 0, 11},
        {"99999999999999999999999", 10, false, 0xE8650040, 0, 23},
        {"abc", 10, false, 0xE6830040, 0, 0},
        {"4294967295", 10, true, 0x00000040, 4294967295, 10},
        {"4294967296", 10, true, 0xE8650040, 0, 10},
        {"-1", 10, true, 0x00000040, 4294967295, 2},           // the 32-bit unsigned negation
        {"-4294967296", 10, true, 0xE8650040, 0, 11},
        {"", 10, true, 0xE6830040, 0, 0},
    };
    for (const Case& c : cases) {
        char* end = nullptr;
        HRESULT32 r = 0;
        int64_t value = 0;
        if (c.isUnsigned) {
            uint32_t v = 0;
            r = HRLNP_strtoul(c.text, &end, c.base, &v);
            value = v;
        } else {
            int32_t v = 0;
            r = HRLNP_strtol(c.text, &end, c.base, &v);
            value = v;
        }
        EXPECT_EQ(r, c.result) << c.text;
        // Checked for errors too, since the end position tells a number that is too big from a
        // text that holds none.
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << c.text;
        if (!HRLN_IS_ERROR(r)) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    int32_t v = 0;
    // A null text or a null result pointer is refused.
    EXPECT_EQ(HRLNP_strtol(nullptr, nullptr, 10, &v), 0xE6830040u);
    EXPECT_EQ(HRLNP_strtol("1", nullptr, 10, nullptr), 0xE6830040u);
}

TEST(PortNumbers, TextToDouble)
{
    struct Case {
        const char* text;
        uint32_t length;
        uint32_t result;
        double value;
        // Holds on errors as well: "1e999" is out of range but read to its end, 5, and "x1" stops
        // at 0. For "1.5kg" the status reports the rest behind the number; with a length of 3 the
        // same text counts as complete.
        uint32_t consumed;
    };
    const Case cases[] = {
        {"1.5", HRLN_LEN_NUL_TERMINATED, 0x00000040, 1.5, 3},
        {"1.5kg", HRLN_LEN_NUL_TERMINATED, 0x60630040, 1.5, 3},
        {"1.5kg", 3, 0x00000040, 1.5, 3},       // the length ends the text
        {"-2e3", HRLN_LEN_NUL_TERMINATED, 0x00000040, -2000, 4},
        {"x1", HRLN_LEN_NUL_TERMINATED, 0xD4810040, 0, 0},
        {"1e999", HRLN_LEN_NUL_TERMINATED, 0xE8650040, 0, 5},
    };
    for (const Case& c : cases) {
        double value = 0;
        // Starts at 99 so that a 0 for "x1" must have been written by the call.
        uint32_t consumed = 99;
        EXPECT_EQ(HRLN_strtod(c.text, c.length, &value, &consumed), c.result) << c.text;
        EXPECT_EQ(consumed, c.consumed) << c.text;
        if (!HRLN_IS_ERROR(c.result)) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    // A counted text longer than the 319-character copy is cut, not overrun.
    const std::string longText(400, '0');
    double value = 0;
    uint32_t consumed = 0;
    // The status does not mention the cut; only the consumed count, 319 against the 400 passed in,
    // shows it.
    EXPECT_EQ(HRLN_strtod(longText.c_str(), 400, &value, &consumed), 0x00000040u);
    EXPECT_EQ(consumed, 319u);
    EXPECT_EQ(HRLN_strtod(nullptr, 1, &value, nullptr), 0xE6830040u);

    EXPECT_TRUE(HRLN_finite(1e308));
    EXPECT_FALSE(HRLN_finite(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(HRLN_finite(std::nan("")));
}

// Halves go towards positive infinity and not away from zero, so -2.5 becomes -2 while 2.5 becomes
// 3. Negative digits round before the decimal point: 1234 with -2 is taken as 12.34 hundreds and
// gives 1200.
TEST(PortNumbers, RoundHalfUp)
{
    struct Case {
        double value;
        int32_t digits;
        double expect;
    };
    const Case cases[] = {
        {2.345, 2, 2.35},
        {1.005, 2, 1.0},   // 1.005 * 100 lies just below 100.5
        {2.5, 0, 3.0},
        {-2.5, 0, -2.0},
        {1234.0, -2, 1200.0},
    };
    for (const Case& c : cases) {
        double result = 0;
        EXPECT_EQ(HRLN_Round(c.value, c.digits, HRLN_ROUND_HALF_UP, &result), 0x00000040u);
        // Allows a few units in the last place, since scaling by a power of ten and back need not
        // be exact.
        EXPECT_DOUBLE_EQ(result, c.expect) << c.value;
    }
    // Starts at 7 to show that an unknown rounding mode is refused without touching the result.
    double result = 7;
    EXPECT_EQ(HRLN_Round(1.0, 0, 2, &result), 0xE6B20040u);
    EXPECT_EQ(result, 7);
}

TEST(PortFormat, SnprintfAlwaysTerminates)
{
    char buffer[8];
    int32_t length = 0;
    // The third argument limits the characters without the terminator, so 7 fills the 8 bytes
    // exactly.
    EXPECT_EQ(HRLNP_snprintf(buffer, sizeof buffer, 7, &length, "%s-%d", "ab", 12), 0x00000040u);
    EXPECT_STREQ(buffer, "ab-12");
    EXPECT_EQ(length, 5);

    EXPECT_EQ(HRLNP_snprintf(buffer, sizeof buffer, 7, &length, "%s", "0123456789"), 0xE6870040u);
    EXPECT_STREQ(buffer, "0123456");
    // After a cut the length is the one the full text would have had, made negative: ten
    // characters were wanted and seven stored.
    EXPECT_EQ(length, -10);

    // The limit of 3 cuts the text although the buffer has room for all of it. The length pointer
    // may be null.
    EXPECT_EQ(HRLNP_snprintf(buffer, sizeof buffer, 3, nullptr, "%s", "0123"), 0xE6870040u);
    EXPECT_STREQ(buffer, "012");

    EXPECT_EQ(HRLNP_snprintf(buffer, 0, 0, nullptr, "x"), 0xE6830040u);
    EXPECT_EQ(HRLNP_snprintf(nullptr, 8, 0, nullptr, "x"), 0xE6830040u);

    int a = 0;
    // "%7s" stores at most seven characters and a terminator, which is just what this array holds.
    char word[8];
    EXPECT_EQ(HRLNP_sscanf("12 abc", "%d %7s", &a, word), 2);
    EXPECT_EQ(a, 12);
}

}  // namespace
