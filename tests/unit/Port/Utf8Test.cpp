/*
 * Checks the port's UTF-8 decoder and encoder, which work on single 16-bit units, so characters
 * above U+FFFF have to be refused. Expected results come from a second, table-driven calculation:
 * WellFormedLength finds the length in kWellFormed and ScalarOf builds the value, while Decode
 * runs the real decoder and packs its status, unit and pointer movement for comparison. Two tests
 * draw their samples from a stress file on disk, and the last one covers encoding into buffers of
 * limited size.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harlune/Config/tqm/HrlnpUtils.h"

namespace {

struct Decoded {
    bool ok;
    uint16_t unit;
    size_t advanced;
};

Decoded Decode(const std::vector<uint8_t>& a_bytes)
{
    const char* start = reinterpret_cast<const char*>(a_bytes.data());
    const char* p = start;
    // The preset shows a decoder that reports success without storing a unit: U+BEEF would need
    // the bytes EB BB AF, and AF is not among the third bytes of the table test.
    uint16_t unit = 0xBEEF;
    const HRESULT32 r = HRLNP_MapUTF8Char(&p, a_bytes.size(), &unit);
    // EXPECT is used here because the fatal ASSERT macros need a function returning void.
    if (r != 0x00000040u) {
        EXPECT_EQ(r, 0xE6830040u);
        EXPECT_EQ(p, start) << "a refused sequence must leave the pointer";
    }
    return {r == 0x00000040u, unit, static_cast<size_t>(p - start)};
}

// The rows of the well-formed UTF-8 byte sequence table of the Unicode Standard
// (chapter 3): per byte position the allowed range.
struct Row {
    uint32_t first;
    uint32_t last;
    // Inclusive low and high bound per byte position; positions from length on are zero-filled and
    // not read.
    uint8_t ranges[4][2];
    size_t length;
};
// The narrowed second bytes do the real work: E0 starts at A0 to shut out overlong forms, ED stops
// at 9F to shut out surrogates, F4 stops at 8F to end at U+10FFFF. The lead ranges do not overlap,
// so at most one row can match.
const Row kWellFormed[] = {
    {0x0000, 0x007F, {{0x00, 0x7F}}, 1},
    {0x0080, 0x07FF, {{0xC2, 0xDF}, {0x80, 0xBF}}, 2},
    {0x0800, 0x0FFF, {{0xE0, 0xE0}, {0xA0, 0xBF}, {0x80, 0xBF}}, 3},
    {0x1000, 0xCFFF, {{0xE1, 0xEC}, {0x80, 0xBF}, {0x80, 0xBF}}, 3},
    {0xD000, 0xD7FF, {{0xED, 0xED}, {0x80, 0x9F}, {0x80, 0xBF}}, 3},
    {0xE000, 0xFFFF, {{0xEE, 0xEF}, {0x80, 0xBF}, {0x80, 0xBF}}, 3},
    {0x10000, 0x3FFFF, {{0xF0, 0xF0}, {0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}, 4},
    {0x40000, 0xFFFFF, {{0xF1, 0xF3}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}, 4},
    {0x100000, 0x10FFFF, {{0xF4, 0xF4}, {0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}, 4},
};

// Length of the well-formed sequence the bytes start with, or 0.
size_t WellFormedLength(const std::vector<uint8_t>& a_bytes)
{
    for (const Row& row : kWellFormed) {
        if (a_bytes.size() < row.length) {
            continue;
        }
        size_t i = 0;
        while (i < row.length && a_bytes[i] >= row.ranges[i][0] && a_bytes[i] <= row.ranges[i][1]) {
            ++i;
        }
        if (i == row.length) {
            return row.length;
        }
    }
    return 0;
}

// Needs a length of 1 to 4 from WellFormedLength; slot 0 of the mask table is filler. E2 82 AC
// gives 2, then 0x82, then 0x20AC.
uint32_t ScalarOf(const std::vector<uint8_t>& a_bytes, size_t a_length)
{
    static const uint8_t leadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t v = a_bytes[0] & leadMask[a_length];
    for (size_t i = 1; i < a_length; ++i) {
        v = (v << 6) | (a_bytes[i] & 0x3F);
    }
    return v;
}

// Every lead and second byte, with third and fourth bytes at and around the
// continuation boundaries: accepted exactly when the table says well-formed and
// the scalar lies in the Basic Multilingual Plane.
TEST(Utf8, MatchesWellFormedTable)
{
    const uint8_t edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    size_t accepted = 0;
    for (int b0 = 0; b0 < 256; ++b0) {
        for (int b1 = 0; b1 < 256; ++b1) {
            for (uint8_t b2 : edges) {
                for (uint8_t b3 : {uint8_t(0x80), uint8_t(0xBF), uint8_t(0xC0)}) {
                    const std::vector<uint8_t> bytes = {uint8_t(b0), uint8_t(b1), b2, b3};
                    const size_t length = WellFormedLength(bytes);
                    // Four-byte sequences are well-formed but start at U+10000, too large for a
                    // uint16_t, so F0 90 80 80 must be refused.
                    const bool bmp = length != 0 && length <= 3;
                    const Decoded d = Decode(bytes);
                    ASSERT_EQ(d.ok, bmp) << std::hex << b0 << ' ' << b1 << ' ' << int(b2) << ' ' << int(b3);
                    if (bmp) {
                        ASSERT_EQ(d.advanced, length);
                        ASSERT_EQ(d.unit, ScalarOf(bytes, length));
                        ++accepted;
                    }
                }
            }
        }
    }
    // Shows that the accepting branch ran at all.
    EXPECT_GT(accepted, 0u);
}

TEST(Utf8, ShortInputAndArguments)
{
    struct Case {
        std::vector<uint8_t> bytes;
        // Passed to the decoder in place of bytes.size(), so a sequence can be cut short while its
        // bytes still lie in memory.
        size_t remaining;
        bool ok;
    };
    const Case cases[] = {
        {{0xE2, 0x82, 0xAC}, 3, true},
        {{0xE2, 0x82, 0xAC}, 2, false},   // too short
        {{0xE0, 0x80, 0x80}, 1, false},   // second-byte test skipped, then too short
        {{0xC3, 0xA9}, 1, false},
        {{0xC3, 0xA9}, 2, true},
        {{0x41}, 1, true},
    };
    for (const Case& c : cases) {
        const char* p = reinterpret_cast<const char*>(c.bytes.data());
        uint16_t unit = 0;
        EXPECT_EQ(HRLNP_MapUTF8Char(&p, c.remaining, &unit) == 0x00000040u, c.ok);
    }
    const char* p = "a";
    const char* none = nullptr;
    uint16_t unit = 0;
    EXPECT_EQ(HRLNP_MapUTF8Char(&p, 0, &unit), 0xE6830040u);
    EXPECT_EQ(HRLNP_MapUTF8Char(&p, 1, nullptr), 0xE6830040u);
    EXPECT_EQ(HRLNP_MapUTF8Char(nullptr, 1, &unit), 0xE6830040u);
    EXPECT_EQ(HRLNP_MapUTF8Char(&none, 1, &unit), 0xE6830040u);
}

// Binary mode keeps the malformed bytes untouched. A file that cannot be opened gives an empty
// string, which callers must check for.
std::string ReadStressFile()
{
    std::ifstream in(WEBSRV2_TEST_DATA_DIR "/utf8/UTF-8-test.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stress file's lines that spell their bytes in hexadecimal: "U+XXXX = hh hh ... =".
TEST(Utf8, StressFileHexSamples)
{
    const std::string text = ReadStressFile();
    ASSERT_FALSE(text.empty());
    // Captures the section number, the first code point and the bytes, each followed by a blank.
    // The optional second U+ value of a surrogate pair is matched but not captured.
    const std::regex line(R"(\n(\d+\.\d+\.\d+) +U[-+]([0-9A-F]+)(?: U\+[0-9A-F]+)? = ((?:[0-9a-f]{2} )+) *=)");
    size_t samples = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
        const std::string id = (*it)[1];
        const uint32_t scalar = static_cast<uint32_t>(std::stoul((*it)[2], nullptr, 16));
        std::vector<uint8_t> bytes;
        std::istringstream hex((*it)[3]);
        for (std::string b; hex >> b;) {
            bytes.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
        }
        // Section 4 (overlong forms) and 5.1/5.2 (surrogates) are ill-formed; of
        // 2.3 and 5.3 only the characters of the Basic Multilingual Plane decode.
        const bool wellFormedBmp = (id.rfind("2.3.", 0) == 0 || id.rfind("5.3.", 0) == 0) && scalar <= 0xFFFF;
        const Decoded d = Decode(bytes);
        EXPECT_EQ(d.ok, wellFormedBmp) << id;
        if (wellFormedBmp) {
            EXPECT_EQ(d.unit, scalar) << id;
            EXPECT_EQ(d.advanced, bytes.size()) << id;
        }
        ++samples;
    }
    // Pins the number of matches; otherwise a pattern that matched nothing would pass without
    // testing anything.
    EXPECT_EQ(samples, 37u);
}

TEST(Utf8, StressFileKosme)
{
    const std::string text = ReadStressFile();
    const std::string marker = "Greek word 'kosme':       \"";
    const size_t start = text.find(marker);
    ASSERT_NE(start, std::string::npos);
    const char* p = text.c_str() + start + marker.size();
    std::vector<uint16_t> units;
    while (*p != '"') {
        uint16_t unit = 0;
        // The decoder moves p itself. ASSERT is needed because a refusal leaves p in place and the
        // loop would never end.
        ASSERT_EQ(HRLNP_MapUTF8Char(&p, std::strlen(p), &unit), 0x00000040u);
        units.push_back(unit);
    }
    EXPECT_EQ(units, (std::vector<uint16_t>{0x03BA, 0x1F79, 0x03C3, 0x03BC, 0x03B5}));
}

TEST(Utf8, EncodeRoundTrip)
{
    const uint16_t text[] = {0x41, 0xE9, 0x20AC, 0xFFFF, 0};
    char buffer[16];
    EXPECT_EQ(HRLNP_MapUnicodeToUTF8(text, sizeof buffer, buffer), 0x00000040u);
    EXPECT_STREQ(buffer, "A\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF");

    // Room for "A" and two bytes of the next character only: stop before it.
    char small[4];
    // The size counts the terminator: "A", C3 A9 and NUL need 4 bytes, so size 3 stops after "A".
    // Size 4 holds them but not the three bytes of U+20AC, hence the same status; both outputs
    // stay terminated.
    EXPECT_EQ(HRLNP_MapUnicodeToUTF8(text, 3, small), 0x604C0040u);
    EXPECT_STREQ(small, "A");
    EXPECT_EQ(HRLNP_MapUnicodeToUTF8(text, 4, small), 0x604C0040u);
    EXPECT_STREQ(small, "A\xC3\xA9");

    EXPECT_EQ(HRLNP_MapUnicodeToUTF8(text, 0, small), 0xE6830040u);
    EXPECT_EQ(HRLNP_MapUnicodeToUTF8(nullptr, 4, small), 0xE6830040u);
}

}  // namespace
