#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestCore.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Packages/Huffman/Huffman.h"

namespace {

constexpr HRESULT32 HUFF_DONE = 0x604D013A;
constexpr HRESULT32 HUFF_MALFORMED = 0xD3C4013A;

std::vector<uint8_t> FromHex(const std::string& a_hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < a_hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(a_hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

class HuffmanTest : public ::testing::Test {
protected:
    HuffmanTest() { EXPECT_EQ(HRLN_HUFF_Create(HRLN_HUFF_BuiltInDictionary(), 0, 0, 0, &m_pCoder), 0x0000013Au); }
    ~HuffmanTest() override { HRLN_HUFF_Free(&m_pCoder); }

    std::vector<uint8_t> Encode(const std::string& a_text) const
    {
        const auto* pbyIn = reinterpret_cast<const uint8_t*>(a_text.data());
        std::vector<uint8_t> out(HRLN_HUFF_EncodedLength(m_pCoder, pbyIn, static_cast<uint32_t>(a_text.size())));
        HRLN_HUFF_EncodeTo(m_pCoder, pbyIn, static_cast<uint32_t>(a_text.size()), out.data());
        return out;
    }
    HRESULT32 Decode(const std::vector<uint8_t>& a_packed, std::string* a_pText) const
    {
        std::vector<uint8_t> out(HRLN_HUFF_MaxDecodedLength(m_pCoder, static_cast<uint32_t>(a_packed.size())) + 1);
        uint32_t unDecoded = 0;
        const HRESULT32 result = HRLN_HUFF_DecodeTo(m_pCoder, a_packed.data(), static_cast<uint32_t>(a_packed.size()),
                                                    out.data(), static_cast<uint32_t>(out.size()), &unDecoded);
        a_pText->assign(reinterpret_cast<const char*>(out.data()), std::min<size_t>(unDecoded, out.size()));
        return result;
    }

    TestCore m_core{HRLN_LVL_FATAL};
    HRLN_HUFF_CODER* m_pCoder = nullptr;
};

// Strings of RFC 7541 Appendix C.4 and C.6.
TEST_F(HuffmanTest, AppendixStrings)
{
    const struct {
        const char* strText;
        const char* strHex;
    } cases[] = {
        {"www.example.com", "f1e3c2e5f23a6ba0ab90f4ff"},
        {"no-cache", "a8eb10649cbf"},
        {"custom-key", "25a849e95ba97d7f"},
        {"custom-value", "25a849e95bb8e8b4bf"},
        {"302", "6402"},
        {"private", "aec3771a4b"},
        {"Mon, 21 Oct 2013 20:13:21 GMT", "d07abe941054d444a8200595040b8166e082a62d1bff"},
        {"https://www.example.com", "9d29ad171863c78f0b97c8e9ae82ae43d3"},
        {"foo=ASDJKHQKBZXOQWEOPIUAXQWEOIU; max-age=3600; version=1",
         "94e7821dd7f2e6c7b335dfdfcd5b3960d5af27087f3672c1ab270fb5291f9587316065c003ed4ee5b1063d5007"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Encode(c.strText), FromHex(c.strHex)) << c.strText;
        std::string text;
        EXPECT_EQ(Decode(FromHex(c.strHex), &text), HUFF_DONE) << c.strText;
        EXPECT_EQ(text, c.strText);
    }
}

// Every symbol alone (its padding differs with its length) and all 256 in a row.
TEST_F(HuffmanTest, RoundTripOfEverySymbol)
{
    std::string all;
    for (int n = 0; n < 256; ++n) {
        const std::string one(1, static_cast<char>(n));
        all += one;
        const std::vector<uint8_t> packed = Encode(one);
        EXPECT_EQ(packed.size(), (HRLN_HUFF_g_aH2Codes[n].unLength + 7) / 8) << n;
        std::string text;
        EXPECT_EQ(Decode(packed, &text), HUFF_DONE) << n;
        EXPECT_EQ(text, one) << n;
    }
    for (const std::string& text : {all, std::string(all.rbegin(), all.rend())}) {
        std::string back;
        EXPECT_EQ(Decode(Encode(text), &back), HUFF_DONE);
        EXPECT_EQ(back, text);
    }
}

// Padding must be the top of the end-of-string code (all ones) and shorter than
// 8 bits; the end-of-string code itself is never valid inside a string.
TEST_F(HuffmanTest, PaddingAndEndOfString)
{
    const struct {
        const char* strHex;
        HRESULT32 expected;
        const char* strText;
    } cases[] = {
        {"", HUFF_DONE, ""},
        {"1f", HUFF_DONE, "a"},             // 00011 + 111
        {"18", HUFF_MALFORMED, nullptr},    // 00011 + 000: padding not ones
        {"1e", HUFF_MALFORMED, nullptr},    // 00011 + 110
        {"1fff", HUFF_MALFORMED, nullptr},  // 00011 + eleven ones: padding too long
        {"ff", HUFF_MALFORMED, nullptr},    // eight ones: padding too long
        {"00", HUFF_MALFORMED, nullptr},    // '0' (00000) + 000
        {"07", HUFF_DONE, "0"},             // '0' + 111
        {"fffffffc", HUFF_MALFORMED, nullptr},  // the end-of-string code
        {"fffffffe", HUFF_MALFORMED, nullptr},  // the end-of-string code, then 10
        {"ffffffff", HUFF_MALFORMED, nullptr},
        {"fffffff3", HUFF_DONE, "\n"},         // 28 ones and 00 is byte 10, then 11
        {"ffffffc7", HUFF_MALFORMED, nullptr},  // byte 127, then 0111
    };
    for (const auto& c : cases) {
        std::string text;
        EXPECT_EQ(Decode(FromHex(c.strHex), &text), c.expected) << c.strHex;
        if (c.strText != nullptr) {
            EXPECT_EQ(text, c.strText) << c.strHex;
        }
    }
}

// A bounded output still counts the full length.
TEST_F(HuffmanTest, CountsBeyondTheCapacity)
{
    const std::vector<uint8_t> packed = Encode("www.example.com");
    uint8_t abyOut[4] = {};
    uint32_t unDecoded = 0;
    EXPECT_EQ(HRLN_HUFF_DecodeTo(m_pCoder, packed.data(), static_cast<uint32_t>(packed.size()), abyOut, 4, &unDecoded),
              HUFF_DONE);
    EXPECT_EQ(unDecoded, 15u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(abyOut), 4), "www.");
    EXPECT_EQ(HRLN_HUFF_DecodeTo(m_pCoder, packed.data(), static_cast<uint32_t>(packed.size()), nullptr, 0, &unDecoded),
              HUFF_DONE);
    EXPECT_EQ(unDecoded, 15u);
}

// The built-in code is looked up several bits at a time; the same code handed
// in as a caller's dictionary is read bit by bit. Both agree on every input:
// valid strings with every padding, long ones that refill the bits read ahead
// mid-code, and arbitrary bytes (cut codes, the end-of-string code, long
// padding), in result, count and bytes, also with a short output.
TEST_F(HuffmanTest, BuiltInDecoderAgreesWithTheTreeWalk)
{
    std::vector<HRLN_HUFF_DICT_ENTRY> dict;
    for (uint32_t unSymbol = 0; unSymbol < HRLN_HUFF_MAX_SYMBOLS; ++unSymbol) {
        dict.push_back({unSymbol, HRLN_HUFF_g_aH2Codes[unSymbol].unCode, HRLN_HUFF_g_aH2Codes[unSymbol].unLength});
    }
    const HRLN_HUFF_SYMBOL& eos = HRLN_HUFF_g_aH2Codes[HRLN_HUFF_MAX_SYMBOLS];
    HRLN_HUFF_CODER* pWalker = nullptr;
    ASSERT_EQ(HRLN_HUFF_Create(dict.data(), static_cast<uint32_t>(dict.size()), eos.unCode, eos.unLength, &pWalker),
              0x0000013Au);
    std::vector<std::vector<uint8_t>> inputs;
    uint32_t unSeed = 12345;
    auto next = [&unSeed]() {
        unSeed = unSeed * 1103515245u + 12345u;
        return unSeed >> 16;
    };
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        for (uint32_t n = next() % (i % 5 == 0 ? 60 : 12); n > 0; --n) {
            text += static_cast<char>(i % 3 == 0 ? next() % 256 : 'a' + next() % 26);
        }
        std::vector<uint8_t> packed = Encode(text);
        if (!packed.empty() && i % 4 == 1) {
            packed.back() = static_cast<uint8_t>(packed.back() ^ (1u << (next() % 8)));  // a bit of the last code or the padding
        }
        inputs.push_back(packed);
        std::vector<uint8_t> noise(next() % (i % 5 == 0 ? 40 : 6));
        for (uint8_t& by : noise) {
            by = static_cast<uint8_t>(i % 2 == 0 ? next() : 0xF0 | next());  // ones make long codes and the end-of-string code
        }
        inputs.push_back(noise);
    }
    for (const std::vector<uint8_t>& input : inputs) {
        for (const uint32_t unCapacity : {128u, 3u}) {
            uint8_t abyFast[128] = {};
            uint8_t abyWalk[128] = {};
            uint32_t unFast = 0;
            uint32_t unWalk = 0;
            const auto unLength = static_cast<uint32_t>(input.size());
            EXPECT_EQ(HRLN_HUFF_DecodeTo(m_pCoder, input.data(), unLength, abyFast, unCapacity, &unFast),
                      HRLN_HUFF_DecodeTo(pWalker, input.data(), unLength, abyWalk, unCapacity, &unWalk));
            EXPECT_EQ(unFast, unWalk);
            EXPECT_EQ(std::memcmp(abyFast, abyWalk, sizeof(abyFast)), 0);
        }
    }
    HRLN_HUFF_Free(&pWalker);
}

TEST_F(HuffmanTest, CallerDictionary)
{
    // a=0, b=10, c=110, d=1110, end-of-string 1111.
    const HRLN_HUFF_DICT_ENTRY dict[] = {{'a', 0, 1}, {'b', 2, 2}, {'c', 6, 3}, {'d', 14, 4}};
    HRLN_HUFF_CODER* pCoder = nullptr;
    ASSERT_EQ(HRLN_HUFF_Create(dict, 4, 15, 4, &pCoder), 0x0000013Au);
    MSTR packed = MSTR_EMPTY_VIEW();
    ASSERT_EQ(HRLN_HUFF_Encode(pCoder, "abcadb", &packed), 0x0000013Au);
    ASSERT_EQ(packed.unLength, 2u);  // 0 10 110 0 1110 10 + 111
    EXPECT_EQ(static_cast<uint8_t>(packed.strContent[0]), 0x59);
    EXPECT_EQ(static_cast<uint8_t>(packed.strContent[1]), 0xD7);
    MSTR text = MSTR_EMPTY_VIEW();
    EXPECT_EQ(HRLN_HUFF_Decode(pCoder, &packed, &text), HUFF_DONE);
    EXPECT_EQ(std::string(text.strContent, text.unLength), "abcadb");
    HRLN_MEM_Free(packed.strContent);
    HRLN_MEM_Free(text.strContent);
    HRLN_HUFF_Free(&pCoder);

    // A code that is the prefix of another, too many entries.
    const HRLN_HUFF_DICT_ENTRY clash[] = {{'a', 0, 1}, {'b', 1, 2}};
    EXPECT_EQ(HRLN_HUFF_Create(clash, 2, 3, 2, &pCoder), 0xE684013Au);
    EXPECT_EQ(pCoder, nullptr);
    std::vector<HRLN_HUFF_DICT_ENTRY> many(257, HRLN_HUFF_DICT_ENTRY{0, 0, 1});
    EXPECT_EQ(HRLN_HUFF_Create(many.data(), 257, 0, 1, &pCoder), 0xE865013Au);
}

}  // namespace
