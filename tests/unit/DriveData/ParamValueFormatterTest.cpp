/*
 * Checks how drive values become text and how text becomes integers. format() lets a table of
 * plain numbers reach the formatter that belongs to each integer format, and both the display
 * tests and the JSON test go through it. Floats have their own function, with one rule for no
 * decimals and another, equal to printf, for one to six. The parsers report in three ways at once:
 * the returned value, the end pointer and errno.
 */
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include "backend/utils/src/base/ParamValueFormatter.h"

namespace {

using Fmt = ParamValueFormatter;

// Narrows the value to the type of the format before formatting, as the drive would hold it: -1 as
// FMT_INT8 is the byte FF, as FMT_DRVWORD it is FFFF FFFF.
std::string format(int64_t a_llValue, uint32_t a_unFormat, uint32_t a_unDisplay)
{
    webstl::string out;
    switch (a_unFormat) {
    case Fmt::FMT_UINT8: Fmt::formatValueType1(static_cast<uint8_t>(a_llValue), a_unFormat, a_unDisplay, out); break;
    case Fmt::FMT_INT8: Fmt::formatValueType2(static_cast<int8_t>(a_llValue), a_unFormat, a_unDisplay, out); break;
    case Fmt::FMT_UINT16: Fmt::formatValueType3(static_cast<uint16_t>(a_llValue), a_unFormat, a_unDisplay, out); break;
    case Fmt::FMT_DRVUWORD: Fmt::formatValueType4(static_cast<uint32_t>(a_llValue), a_unFormat, a_unDisplay, out); break;
    case Fmt::FMT_DRVWORD: Fmt::formatValueType5(static_cast<int32_t>(a_llValue), a_unFormat, a_unDisplay, out); break;
    // FMT_INT16 has no case of its own and ends here, as would an unknown format.
    default: Fmt::formatValueType6(static_cast<int16_t>(a_llValue), a_unFormat, a_unDisplay, out); break;
    }
    return std::string(out.begin(), out.end());
}

TEST(ParamValueFormatter, IntegerDisplayTypes)
{
    // Hexadecimal is padded to the width of the type and grouped by four digits, so 0x12345 in 32
    // bits is "0001 2345 H"; binary has no leading zeros. A zero shown as a character becomes a
    // blank. Displays such as 3, 6 and 7 come out as decimal for integers.
    const struct {
        int64_t value;
        uint32_t format, display;
        std::string text;
    } cases[] = {
        {10, Fmt::FMT_UINT8, 0, "0A H"},
        {10, Fmt::FMT_UINT8, 1, "1010 B"},
        {10, Fmt::FMT_UINT8, 2, "10"},
        {10, Fmt::FMT_UINT8, 4, "\n"},
        {0, Fmt::FMT_UINT8, 1, "0 B"},
        {0, Fmt::FMT_UINT8, 4, " "},
        {65, Fmt::FMT_UINT16, 4, "A"},
        {-1, Fmt::FMT_INT8, 2, "-1"},
        {-1, Fmt::FMT_INT8, 0, "FF H"},
        {-2, Fmt::FMT_INT16, 0, "FFFE H"},
        {-2, Fmt::FMT_INT16, 3, "-2"},
        {-2, Fmt::FMT_INT16, 7, "-2"},
        {0x12345, Fmt::FMT_DRVUWORD, 0, "0001 2345 H"},
        {4000000000, Fmt::FMT_DRVUWORD, 2, "4000000000"},
        {-1, Fmt::FMT_DRVWORD, 0, "FFFF FFFF H"},
        {-1, Fmt::FMT_DRVWORD, 1, std::string(32, '1') + " B"},
        {-2147483648, Fmt::FMT_DRVWORD, 6, "-2147483648"},
        {12345, Fmt::FMT_DRVWORD, 5, "*****"},
        {200, Fmt::FMT_UINT8, 4, ""},  // no character of its own
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format(c.value, c.format, c.display), c.text) << c.value << " " << c.format << " " << c.display;
    }
}

// What the page writes of a character or hidden value is always a valid JSON
// string once escaped the usual way: no byte that is not UTF-8 on its own.
TEST(ParamValueFormatter, CharacterAndHiddenTextsFitIntoJson)
{
    // Counts through the formats, so their constants must be consecutive. The range of -300 to 300
    // makes the 8-bit formats pass through all 256 byte values.
    for (uint32_t unFormat = Fmt::FMT_UINT8; unFormat <= Fmt::FMT_DRVWORD; ++unFormat) {
        for (int64_t value = -300; value <= 300; ++value) {
            for (uint32_t unDisplay : {Fmt::DISPLAY_CHAR, Fmt::DISPLAY_HIDDEN}) {
                const std::string text = format(value, unFormat, unDisplay);
                std::string json = "{\"v\":\"";
                for (unsigned char ch : text) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof(escaped), ch < 0x20 || ch == '"' || ch == '\\' ? "\\u%04x" : "%c", ch);
                    json += escaped;
                }
                json += "\"}";
                rapidjson::Document doc;
                // Without this flag the parser would accept bytes that are not valid UTF-8, and
                // the test would prove nothing about them.
                doc.Parse<rapidjson::kParseValidateEncodingFlag>(json.c_str());
                ASSERT_FALSE(doc.HasParseError()) << value << " " << unFormat << " " << unDisplay;
                EXPECT_EQ(std::string(doc["v"].GetString(), doc["v"].GetStringLength()), text);
            }
        }
    }
}

TEST(ParamValueFormatter, Numbers)
{
    // Without decimals, halves are rounded away from zero (2.5 gives 3, where printf gives 2) and
    // the result is held within signed 32 bits, so 3e9 gives 2147483647. More than six decimals
    // count as six: 1.23456 with 9 is "1.234560".
    const struct {
        float value;
        uint32_t decimals;
        std::string text;
    } cases[] = {
        {2.5f, 0, "3"},          {-2.5f, 0, "-3"},        {1.23456f, 2, "1.23"}, {1.23456f, 9, "1.234560"},
        {3e9f, 0, "2147483647"}, {-3e9f, 0, "-2147483648"}, {0.5f, 1, "0.5"},    {1500.0f, 6, "1500.000000"},
    };
    for (const auto& c : cases) {
        webstl::string out;
        Fmt::formatNumber(c.value, c.decimals, out);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.text) << c.value << " " << c.decimals;
    }
}

// Decimals as printf writes them, ties, signs and the extremes included.
TEST(ParamValueFormatter, DecimalsAsPrintfWritesThem)
{
    // 0.125 and 0.375 are exact in binary and so real ties at two decimals, while 2.675 is not
    // exact. -0.001 with one decimal keeps its sign as "-0.0".
    const float values[] = {0.125f, 0.375f, 2.675f, -0.0f, -0.001f, 1e-7f, 123456.789f, -98.765f, 3.4e38f, -3.4e38f,
                            1.17549435e-38f, 16777217.0f, 0.05f, 0.95f, 999.9995f};
    for (const float value : values) {
        // Starts at 1, since no decimals follow the separate rounding rule tested above.
        for (uint32_t unDecimals = 1; unDecimals <= 6; ++unDecimals) {
            // Enough for the longest text: 3.4e38 has 39 digits before the point, and sign, point
            // and six decimals follow.
            char expected[128];
            std::snprintf(expected, sizeof(expected), "%.*f", static_cast<int>(unDecimals), static_cast<double>(value));
            webstl::string out;
            Fmt::formatNumber(value, unDecimals, out);
            EXPECT_EQ(std::string(out.begin(), out.end()), expected) << value << " " << unDecimals;
        }
    }
}

TEST(ParamValueFormatter, ParsingClamps)
{
    char* pEnd = nullptr;
    // Out of range returns the nearest limit and sets ERANGE, so 300 gives 255. "-1" gives 0 for
    // an unsigned type instead of wrapping round to a large number.
    EXPECT_EQ(Fmt::parseU8("300", &pEnd, 10), 255);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(Fmt::parseI16("-40000", &pEnd, 10), -32768);
    EXPECT_EQ(errno, ERANGE);
    const char* strText = "12x";
    EXPECT_EQ(Fmt::parseI8(strText, &pEnd, 10), 12);
    // errno still held ERANGE from the call before, so the parser itself has to reset it on
    // success.
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(pEnd, strText + 2);
    EXPECT_EQ(Fmt::parseU16("65535", &pEnd, 10), 65535);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(Fmt::parseU8("-1", &pEnd, 10), 0);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(Fmt::parseClamped("0x10", &pEnd, 16, 0, 100), 16);
}

}  // namespace
