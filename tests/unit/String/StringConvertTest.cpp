/*
 * Checks how text becomes integers and doubles through the HRLN_MSTR_To functions. Tables drive
 * the main checks: a row holds the text, the expected result code and the value that must be in
 * the output afterwards. In the integer loops the outputs start at nonzero values, so a failing
 * call that writes nothing is noticed. The trace checks after a loop depend on its rows, because
 * those rows produce the messages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "TestCore.h"
#include "harlune/Core/HarluneCore/String.h"

namespace {

class StringConvert : public ::testing::Test {
protected:
    TestCore core{HRLN_LVL_DEBUG};
};

TEST_F(StringConvert, Integers)
{
    // These strings must outlive the table, which keeps only the pointers from c_str().
    const std::string zeros26(26, '0');
    const std::string digits30(30, '9');
    struct Case {
        const char* text;
        bool isUnsigned;
        uint32_t result;
        int64_t value;
        uint32_t consumed;
    };
    // Prefixes choose the base, so "010" is octal and gives 8. Leading blanks and a sign count as
    // consumed but a trailing blank doesn't: "  +7 " gives 4. Trailing letters are no error here,
    // "12abc" yields 12 with 2 consumed. "\t-0" fails for the unsigned form although its value is
    // zero, so the minus sign alone decides.
    const Case cases[] = {
        {"0x1F", true, 0x00000003, 31, 4},
        {"010", true, 0x00000003, 8, 3},
        {"4294967295", true, 0x00000003, 4294967295, 10},
        {"4294967296", true, 0xE8650003, 0, 0},      // fits 64 bits, not the 32 of the controller
        {" -1", true, 0xE6830003, 0, 0},             // negative for an unsigned form
        {"\t-0", true, 0xE6830003, 0, 0},
        {"12abc", false, 0x00000003, 12, 2},
        {"-2147483648", false, 0x00000003, INT32_MIN, 11},
        {"2147483648", false, 0xE8650003, 0, 0},
        {"-2147483649", false, 0xE8650003, 0, 0},
        {"  +7 ", false, 0x00000003, 7, 4},
        {"abc", false, 0xE6830003, 0, 0},
        {"", false, 0xE6830003, 0, 0},
        {zeros26.c_str(), false, 0xE6840003, 0, 0},  // the whole copy was a number: too long
        {digits30.c_str(), false, 0xE8650003, 0, 0}, // the range is tested first
    };
    for (const Case& c : cases) {
        uint32_t consumed = 99;
        HRESULT32 r = 0;
        int64_t value = 0;
        if (c.isUnsigned) {
            // Starting at 1 shows that a failed call writes 0, which the failing rows expect as
            // their value.
            uint32_t v = 1;
            r = HRLN_MSTR_ToULong(c.text, &v, &consumed);
            value = v;
        } else {
            int32_t v = 1;
            r = HRLN_MSTR_ToLong(c.text, &v, &consumed);
            value = v;
        }
        EXPECT_EQ(r, c.result) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(consumed, c.consumed) << c.text;
    }
    EXPECT_TRUE(core.TraceContains("found negative value: ' -1'!\n"));
    EXPECT_TRUE(core.TraceContains("Parsing LONG value 'abc' failed: value is empty or invalid\n"));
    EXPECT_TRUE(core.TraceContains("Parsing ULONG value '4294967296' failed: value is out of range\n"));
    EXPECT_TRUE(core.TraceContains("Source string too long\n"));

    // A counted string is read within its length.
    const MSTR view = MSTR_View("12345", 2);
    int32_t v = 0;
    EXPECT_EQ(HRLN_MSTR_ToLong(&view, &v, nullptr), 0x00000003u);
    EXPECT_EQ(v, 12);
    EXPECT_EQ(HRLN_MSTR_ToLong(nullptr, &v, nullptr), 0xE6830003u);
    EXPECT_EQ(HRLN_MSTR_ToLong("1", nullptr, nullptr), 0xE6830003u);

    ptrdiff_t diff = 0;
    EXPECT_EQ(HRLN_MSTR_ToPtrDiff("-0x10", &diff, nullptr), 0x00000003u);
    EXPECT_EQ(diff, -16);
    // Refused even where ptrdiff_t has 64 bits, so the range doesn't follow the width of the host
    // type.
    EXPECT_EQ(HRLN_MSTR_ToPtrDiff("4294967296", &diff, nullptr), 0xE8650003u);
    size_t size = 0;
    EXPECT_EQ(HRLN_MSTR_ToSizet("65536", &size, nullptr), 0x00000003u);
    EXPECT_EQ(size, 65536u);
    EXPECT_EQ(HRLN_MSTR_ToSizet("-1", &size, nullptr), 0xE6830003u);
    EXPECT_TRUE(core.TraceContains("Parsing PTRDIFF value '4294967296' failed: value is out of range\n"));
}

TEST_F(StringConvert, NarrowIntegers)
{
    struct Case {
        const char* text;
        char kind;  // 'B' byte, 'b' unsigned byte, 'S' short, 's' unsigned short
        uint32_t result;
        int64_t stored;
    };
    // An out-of-range value is still stored, cut to the low bits of the narrow type: 300 is 256 +
    // 44, so the unsigned byte holds 44, and 128 becomes -128 as a signed byte. Text refused as
    // invalid stores 0. A caller therefore has to look at the result before using the value.
    const Case cases[] = {
        {"127", 'B', 0x00000003, 127},   {"-128", 'B', 0x00000003, -128},  {"128", 'B', 0xE8650003, -128},
        {"255", 'b', 0x00000003, 255},   {"300", 'b', 0xE8650003, 44},     {"-1", 'b', 0xE6830003, 0},
        {"-32768", 'S', 0x00000003, -32768}, {"32768", 'S', 0xE8650003, -32768},
        {"65535", 's', 0x00000003, 65535}, {"65536", 's', 0xE8650003, 0},  {"x", 's', 0xE6830003, 0},
    };
    for (const Case& c : cases) {
        HRESULT32 r = 0;
        int64_t stored = 0;
        switch (c.kind) {
        case 'B': { int8_t v = 1; r = HRLN_MSTR_ToByte(c.text, &v, nullptr); stored = v; break; }
        case 'b': { uint8_t v = 1; r = HRLN_MSTR_ToUByte(c.text, &v, nullptr); stored = v; break; }
        case 'S': { int16_t v = 1; r = HRLN_MSTR_ToShort(c.text, &v, nullptr); stored = v; break; }
        default: { uint16_t v = 1; r = HRLN_MSTR_ToUShort(c.text, &v, nullptr); stored = v; break; }
        }
        EXPECT_EQ(r, c.result) << c.kind << " " << c.text;
        EXPECT_EQ(stored, c.stored) << c.kind << " " << c.text;
    }
    EXPECT_TRUE(core.TraceContains("Parsed unsigned byte value is out of bounds!\n"));
    EXPECT_TRUE(core.TraceContains("Parsed short value is out of bounds!\n"));
    EXPECT_TRUE(core.TraceContains(" Failed: Parsing unsigned long value failed!\n"));
}

TEST_F(StringConvert, Doubles)
{
    // Only "2.5e1" lies within the length of 5, so 25.0 is expected without the code for trailing
    // text.
    const MSTR counted = MSTR_View("2.5e1xyz", 5);
    struct Case {
        HRLN_STRARG s;
        uint32_t result;
        double value;
        uint32_t consumed;
    };
    // Unlike in the integer forms, trailing text changes the result code, and an overflow still
    // reports what was read: 1e400 is above the double range and gives 0 with 5 characters
    // consumed. "0x1p4" is 1 times 2 to the power 4. The expected values are exact in binary, so
    // EXPECT_EQ needs no tolerance.
    const Case cases[] = {
        {"3.25", 0x00000003, 3.25, 4},
        {"3.25 kW", 0x60630003, 3.25, 4},   // the value is kept
        {&counted, 0x00000003, 25.0, 5},
        {"0x1p4", 0x00000003, 16.0, 5},
        {"-inf", 0x00000003, -HUGE_VAL, 4},
        {"kW", 0xD4810003, 0, 0},
        {"1e400", 0xE8650003, 0, 5},
    };
    for (const Case& c : cases) {
        double value = 0;
        uint32_t consumed = 99;
        EXPECT_EQ(HRLN_MSTR_ToDouble(c.s, &value, &consumed), c.result) << MSTR_Raw(c.s);
        EXPECT_EQ(value, c.value) << MSTR_Raw(c.s);
        EXPECT_EQ(consumed, c.consumed) << MSTR_Raw(c.s);
    }
    double value = 0;
    EXPECT_EQ(HRLN_MSTR_ToDouble(nullptr, &value, nullptr), 0xE6830003u);
    EXPECT_EQ(HRLN_MSTR_ToDouble("1", nullptr, nullptr), 0xE6830003u);
}

}  // namespace
