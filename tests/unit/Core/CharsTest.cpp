/*
 * Checks the character class functions for all 256 byte values against the C library and explicit
 * lists, and the hex digit values at the edges of their ranges.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "harlune/Core/HarluneCore/HrlnChars.h"

namespace {

// Every byte value against the definitions the parsers rely on.
TEST(Chars, ClassesOfEveryByte)
{
    const char* const strTokenExtras = "!#$%&'*+-.^_`|~";
    for (int i = 0; i < 256; ++i) {
        const char ch = static_cast<char>(i);
        const bool bAscii = i < 128;
        const bool bDigit = bAscii && std::isdigit(i) != 0;
        const bool bAlpha = bAscii && std::isalpha(i) != 0;
        EXPECT_EQ(HRLN_IsDigit(ch), bDigit) << i;
        EXPECT_EQ(HRLN_IsAlpha(ch), bAlpha) << i;
        EXPECT_EQ(HRLN_IsHexDigit(ch), bAscii && std::isxdigit(i) != 0) << i;
        EXPECT_EQ(HRLN_IsBlank(ch), i == ' ' || i == '\t') << i;
        EXPECT_EQ(HRLN_IsSpace(ch), i == ' ' || i == '\t' || i == '\r' || i == '\n') << i;
        // strchr also finds the terminator of the list, so byte 0 must be ruled out first.
        EXPECT_EQ(HRLN_IsTokenChar(ch), bDigit || bAlpha || (i != 0 && std::strchr(strTokenExtras, i) != nullptr)) << i;
    }
}

TEST(Chars, HexDigitValues)
{
    struct Case {
        char ch;
        int nValue;
    };
    // The refused characters sit right beside the digit and letter ranges. 0xC6 is "F" with the
    // top bit set.
    const Case cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'f', 15}, {'g', -1}, {'G', -1},
                          {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}, {'\0', -1}, {'\xC6', -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(HRLN_HexDigitValue(c.ch), c.nValue) << c.ch;
    }
}

}  // namespace
