/*
 * Pins down the UTF-8 routines: decoding one code point at a time, encoding one, and converting
 * strings to and from 16-bit units. DecodeAll drives the decoder over a byte string, while FromHex
 * and LegacyEncode build such strings, including forms longer than today's UTF-8 allows. The
 * vectors come partly from a text file whose lines are picked out by regular expressions, partly
 * from tables. Refusals are checked by result, by trace text and by what is left in the caller's
 * variables.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "TestCore.h"
#include "harlune/Packages/Base64/Utf8.h"

namespace {

// Decodes the whole text; the code points, or empty when it is refused.
bool DecodeAll(const std::string& a_bytes, std::vector<uint32_t>* a_pCodepoints)
{
    const char* p = a_bytes.data();
    const char* const pEnd = p + a_bytes.size();
    while (p < pEnd) {
        const char* const pBefore = p;
        uint32_t unCodepoint = 0;
        // A successful call moves p past the sequence itself, which is what ends this loop. The
        // size passed is what remains, so a sequence cut off at the end is reported rather than
        // read past.
        if (HRLN_IS_ERROR(HRLN_UTF8_ToCodepoint(&p, static_cast<size_t>(pEnd - p), &unCodepoint))) {
            EXPECT_EQ(p, pBefore) << "a refused sequence must leave the pointer";
            return false;
        }
        a_pCodepoints->push_back(unCodepoint);
    }
    return true;
}

// Reads hex numbers separated by white space and stops at the first token that is not one: "e2 82
// ac" gives the three bytes E2 82 AC.
std::string FromHex(const std::string& a_hex)
{
    std::istringstream in(a_hex);
    std::string bytes;
    unsigned value = 0;
    while (in >> std::hex >> value) {
        bytes += static_cast<char>(value);
    }
    return bytes;
}

// The historical UTF-8 form of a value in a_unBytes bytes (up to 6).
std::string LegacyEncode(uint32_t a_unValue, uint32_t a_unBytes)
{
    // The lead byte formula below does not fit a single byte: 0xFF00 >> 1 leaves 0x80 in the low
    // byte, which would turn plain ASCII into a continuation byte.
    if (a_unBytes == 1) {
        return std::string(1, static_cast<char>(a_unValue));
    }
    std::string bytes(a_unBytes, '\0');
    // Fills from the last byte back, six bits at a time: 0x20AC in three bytes gives AC, then 82,
    // and 2 is left. The lead byte is the low byte of 0xFF00 >> 3, E0, combined with that 2: E2.
    for (uint32_t i = a_unBytes - 1; i > 0; --i) {
        bytes[i] = static_cast<char>(0x80 | (a_unValue & 0x3F));
        a_unValue >>= 6;
    }
    bytes[0] = static_cast<char>((0xFF00 >> a_unBytes) | a_unValue);
    return bytes;
}

// Every test line of the public stress-test file that names its sequence: by
// code point and byte count (sections 2.1, 2.2) or by its bytes (2.3, 4, 5).
TEST(Utf8, StressTestFile)
{
    TestCore core(HRLN_LVL_ERROR);
    std::ifstream file(WEBSRV2_TEST_DATA_DIR "/utf8/UTF-8-test.txt", std::ios::binary);
    ASSERT_TRUE(file.good());
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<uint32_t> all;
    EXPECT_TRUE(DecodeAll(text, &all)) << "the file itself is well-formed";

    const std::regex byCount(R"(^(2\.[12]\.\d)\s+(\d) bytes? +\(U-([0-9A-F]{8})\))");
    const std::regex byBytes(R"(^(\d\.\d\.\d+)\s+.*?= ((?:[0-9a-f]{2} )+) *= ")");
    std::istringstream lines(text);
    std::string line;
    int checked = 0;
    while (std::getline(lines, line)) {
        std::smatch m;
        std::string bytes;
        std::string id;
        bool bWellFormed = false;
        // 0 also stands for "no code point given": lines matched by their bytes, and a value of 0
        // itself, are checked for the number of code points alone.
        uint32_t unExpected = 0;
        if (std::regex_search(line, m, byCount)) {
            id = m[1];
            const uint32_t unBytes = static_cast<uint32_t>(std::stoul(m[2]));
            unExpected = static_cast<uint32_t>(std::stoul(m[3], nullptr, 16));
            bytes = LegacyEncode(unExpected, unBytes);
            // Four bytes can carry values up to 0x1FFFFF, so the length alone does not decide: a
            // value above 0x10FFFF has to be refused as well.
            bWellFormed = unBytes <= 4 && unExpected <= 0x10FFFF;
        } else if (std::regex_search(line, m, byBytes)) {
            id = m[1];
            bytes = FromHex(m[2]);
            // 2.3.1-2.3.4 are boundaries, 5.3 non-characters: all well-formed.
            bWellFormed = (id.rfind("2.3.", 0) == 0 && id != "2.3.5") || id.rfind("5.3.", 0) == 0;
        } else {
            continue;
        }
        std::vector<uint32_t> codepoints;
        EXPECT_EQ(DecodeAll(bytes, &codepoints), bWellFormed) << id;
        if (bWellFormed) {
            EXPECT_EQ(codepoints.size(), 1u) << id;
            if (unExpected != 0) {
                EXPECT_EQ(codepoints[0], unExpected) << id;
            }
        }
        ++checked;
    }
    // Without this count, a pattern that no longer matched the file would let the test pass with
    // nothing checked.
    EXPECT_EQ(checked, 49);
}

// Malformed forms that the file shows only as replacement characters.
TEST(Utf8, MalformedSequences)
{
    TestCore core;
    struct Case {
        const char* strHex;
        const char* strTrace;
    };
    // The "invalid encoding" rows have a permitted lead byte and fail on the second: e0 80 and f0
    // 80 are overlong, ed a0 starts a surrogate, f4 90 would be 0x110000. In "2/3" the first
    // number is the bytes present, the second the bytes needed.
    const Case cases[] = {
        {"80", "invalid startbyte: 80"},
        {"bf", "invalid startbyte: bf"},
        {"c0 80", "invalid startbyte: c0"},
        {"c1 bf", "invalid startbyte: c1"},
        {"f5 80 80 80", "invalid startbyte: f5"},
        {"fe", "invalid startbyte: fe"},
        {"e0 80 80", "invalid encoding: e0 80"},
        {"ed a0 80", "invalid encoding: ed a0"},
        {"f0 80 80 80", "invalid encoding: f0 80"},
        {"f4 90 80 80", "invalid encoding: f4 90"},
        {"e2 82", "sequence too short: 2/3"},
        {"df", "sequence too short: 1/2"},
        {"c3 41", "invalid subsequent byte: 41"},
        {"e2 82 c0", "invalid subsequent byte: c0"},
    };
    for (const Case& c : cases) {
        // The message of an earlier case could otherwise satisfy this one.
        core.ClearTrace();
        std::vector<uint32_t> codepoints;
        EXPECT_FALSE(DecodeAll(FromHex(c.strHex), &codepoints)) << c.strHex;
        EXPECT_TRUE(core.TraceContains(c.strTrace)) << c.strHex << "\n" << core.TraceText();
    }
    uint32_t unCodepoint = 1;
    const char* p = "A";
    EXPECT_EQ(HRLN_UTF8_ToCodepoint(&p, 0, &unCodepoint), 0xE6830003u);
    EXPECT_EQ(unCodepoint, 0u);
}

TEST(Utf8, FromCodepoint)
{
    TestCore core;
    struct Case {
        uint32_t unCodepoint;
        const char* strHex;
    };
    // Both sides of each length change are here, such as 0x7FF with two bytes and 0x800 with
    // three. 0xD800 is encoded, although the decoder refuses the same bytes ed a0 80.
    const Case cases[] = {
        {0x24, "24"},          {0x7F, "7f"},          {0x80, "c2 80"},          {0xA2, "c2 a2"},
        {0x7FF, "df bf"},      {0x800, "e0 a0 80"},   {0x20AC, "e2 82 ac"},     {0xD800, "ed a0 80"},
        {0xFFFF, "ef bf bf"},  {0x10000, "f0 90 80 80"}, {0x10FFFF, "f4 8f bf bf"},
    };
    for (const Case& c : cases) {
        uint8_t abyBuffer[4] = {};
        uint32_t unSize = sizeof(abyBuffer);
        EXPECT_EQ(HRLN_UTF8_FromCodepoint(c.unCodepoint, &unSize, abyBuffer), 0x00000003u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(abyBuffer), unSize), FromHex(c.strHex)) << std::hex << c.unCodepoint;
    }
    uint8_t abyBuffer[4];
    uint32_t unSize = 4;
    EXPECT_EQ(HRLN_UTF8_FromCodepoint(0x110000, &unSize, abyBuffer), 0xE6830003u);
    EXPECT_TRUE(core.TraceContains("Invalid codepoint"));
    unSize = 2;
    EXPECT_EQ(HRLN_UTF8_FromCodepoint(0x20AC, &unSize, abyBuffer), 0xE68C0003u);
    EXPECT_EQ(unSize, 2u);
}

TEST(Utf8, WidecharConversions)
{
    TestCore core;
    const char* p = "\xF0\x9F\x98\x80";
    const char* const pStart = p;
    uint16_t wChar = 1;
    EXPECT_EQ(HRLN_UTF8_ToWidechar(&p, 4, &wChar), 0xE6830003u);
    EXPECT_EQ(p, pStart);
    EXPECT_TRUE(core.TraceContains("UTF8 more than 2 byte:    1f600"));

    // The 9s reveal whether the terminator is written. The count passed below excludes it: 3 units
    // need a buffer of 4.
    uint16_t awBuffer[4] = {9, 9, 9, 9};
    EXPECT_EQ(HRLN_UTF8_ToWidecharString("a\xC3\xA9\xE2\x82\xAC", 3, awBuffer), 0);
    EXPECT_EQ(awBuffer[0], 'a');
    EXPECT_EQ(awBuffer[1], 0xE9);
    EXPECT_EQ(awBuffer[2], 0x20AC);
    EXPECT_EQ(awBuffer[3], 0);
    EXPECT_EQ(HRLN_UTF8_ToWidecharString("a\xC3\xA9\xE2\x82\xAC", 2, awBuffer), -1) << "no room for the third";
    EXPECT_EQ(awBuffer[0], 0);
    EXPECT_EQ(HRLN_UTF8_ToWidecharString("a\xC0\x80", 3, awBuffer), -1);
    const MSTR mstrEmpty = MSTR_View("", 0);
    awBuffer[0] = 9;
    EXPECT_EQ(HRLN_UTF8_ToWidecharString(&mstrEmpty, 3, awBuffer), 0);
    EXPECT_EQ(awBuffer[0], 0);

    const uint16_t awText[] = {'A', 0xE9, 0x20AC, 0};
    struct Case {
        uint32_t unSize;
        HRESULT32 result;
        const char* strOut;
    };
    // Here the size includes the terminator: with 4, 'A' takes one byte, U+00E9 two and the zero
    // the last. With 3, one byte is left after 'A' and the zero.
    const Case cases[] = {
        {10, 0x00000003u, "A\xC3\xA9\xE2\x82\xAC"},
        {4, 0x604C0003u, "A\xC3\xA9"},  // no room left, a unit still to come
        {3, 0xE68C0003u, "A"},          // two bytes do not fit into one
    };
    for (const Case& c : cases) {
        char strOut[16];
        EXPECT_EQ(HRLN_UTF8_FromWidecharString(awText, c.unSize, strOut), c.result) << c.unSize;
        EXPECT_STREQ(strOut, c.strOut) << c.unSize;
    }
}

}  // namespace
