#include "HpackTestSupport.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace {

constexpr HRESULT32 OK = 0x0000013B;
constexpr HRESULT32 COMPRESSION_ERROR = 0xE65A013B;

struct Block {
    const char* strHex;
    HeaderList headers;
    HeaderList table;  // newest first
    uint32_t unTableSize;
};

// Decodes the blocks in order on one context, checking fields and table after each.
void DecodeSequence(HpackTest* a_pTest, HRLN_HPACK_Context* a_pContext, const std::vector<Block>& a_blocks,
                    HRESULT32 (HpackTest::*a_pfnDecode)(HRLN_HPACK_Context*, const std::vector<uint8_t>&, HeaderList*,
                                                         uint32_t))
{
    for (const Block& block : a_blocks) {
        HeaderList headers;
        EXPECT_EQ((a_pTest->*a_pfnDecode)(a_pContext, FromHex(block.strHex), &headers, 65536), OK) << block.strHex;
        EXPECT_EQ(headers, block.headers) << block.strHex;
        EXPECT_EQ(HpackTest::Table(a_pContext), block.table) << block.strHex;
        EXPECT_EQ(a_pContext->unSize, block.unTableSize) << block.strHex;
    }
}

const HeaderList REQUEST_1 = {{":method", "GET"}, {":scheme", "http"}, {":path", "/"}, {":authority", "www.example.com"}};
const HeaderList REQUEST_2 = {{":method", "GET"}, {":scheme", "http"}, {":path", "/"}, {":authority", "www.example.com"},
                              {"cache-control", "no-cache"}};
const HeaderList REQUEST_3 = {{":method", "GET"}, {":scheme", "https"}, {":path", "/index.html"},
                              {":authority", "www.example.com"}, {"custom-key", "custom-value"}};
const HeaderList TABLE_1 = {{":authority", "www.example.com"}};
const HeaderList TABLE_2 = {{"cache-control", "no-cache"}, {":authority", "www.example.com"}};
const HeaderList TABLE_3 = {{"custom-key", "custom-value"}, {"cache-control", "no-cache"}, {":authority", "www.example.com"}};

const HeaderList RESPONSE_1 = {{":status", "302"}, {"cache-control", "private"}, {"date", "Mon, 21 Oct 2013 20:13:21 GMT"},
                               {"location", "https://www.example.com"}};
const HeaderList RESPONSE_2 = {{":status", "307"}, {"cache-control", "private"}, {"date", "Mon, 21 Oct 2013 20:13:21 GMT"},
                               {"location", "https://www.example.com"}};
const HeaderList RESPONSE_3 = {{":status", "200"},
                               {"cache-control", "private"},
                               {"date", "Mon, 21 Oct 2013 20:13:22 GMT"},
                               {"location", "https://www.example.com"},
                               {"content-encoding", "gzip"},
                               {"set-cookie", "foo=ASDJKHQKBZXOQWEOPIUAXQWEOIU; max-age=3600; version=1"}};
const HeaderList RTABLE_1 = {{"location", "https://www.example.com"}, {"date", "Mon, 21 Oct 2013 20:13:21 GMT"},
                             {"cache-control", "private"}, {":status", "302"}};
const HeaderList RTABLE_2 = {{":status", "307"}, {"location", "https://www.example.com"},
                             {"date", "Mon, 21 Oct 2013 20:13:21 GMT"}, {"cache-control", "private"}};
const HeaderList RTABLE_3 = {{"set-cookie", "foo=ASDJKHQKBZXOQWEOPIUAXQWEOIU; max-age=3600; version=1"},
                             {"content-encoding", "gzip"}, {"date", "Mon, 21 Oct 2013 20:13:22 GMT"}};

// RFC 7541 C.1: integers.
TEST_F(HpackTest, Integers)
{
    uint8_t aby[8] = {};
    EXPECT_EQ(HRLN_H2_HPACK_EncodeInteger(10, 0xE0, 5, aby), 1u);
    EXPECT_EQ(ToHex(aby, 1), "ea");
    EXPECT_EQ(HRLN_H2_HPACK_EncodeInteger(1337, 0x00, 5, aby), 3u);
    EXPECT_EQ(ToHex(aby, 3), "1f9a0a");
    EXPECT_EQ(HRLN_H2_HPACK_EncodeInteger(42, 0x00, 8, aby), 1u);
    EXPECT_EQ(ToHex(aby, 1), "2a");

    const struct {
        const char* strHex;
        uint32_t unPrefix;
        bool bOk;
        uint32_t unValue;
    } cases[] = {
        {"0a", 5, true, 10},
        {"1f9a0a", 5, true, 1337},
        {"1fe0ffffff0f", 5, true, 0xFFFFFFFFu},    // 31 + 4294967264: the largest value
        {"1fe1ffffff0f", 5, false, 0},             // one more
        {"1fffffffff7f", 5, false, 0},             // groups beyond 32 bits
        {"1f8080808080808000", 5, false, 0},       // zero groups, still beyond 32 bits
        {"1f9a", 5, false, 0},                     // cut short
        {"7f00", 7, true, 127},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = FromHex(c.strHex);
        uint32_t unPos = 0;
        uint32_t unValue = 0;
        EXPECT_EQ(HRLN_H2_HPACK_DecodeInteger(bytes.data(), static_cast<uint32_t>(bytes.size()), &unPos, c.unPrefix,
                                              &unValue),
                  c.bOk)
            << c.strHex;
        if (c.bOk) {
            EXPECT_EQ(unValue, c.unValue) << c.strHex;
        }
    }
}

// RFC 7541 C.2: single representations, each on a fresh table.
TEST_F(HpackTest, AppendixC2)
{
    const std::vector<Block> blocks = {
        {"400a637573746f6d2d6b65790d637573746f6d2d686561646572", {{"custom-key", "custom-header"}},
         {{"custom-key", "custom-header"}}, 55},
        {"040c2f73616d706c652f70617468", {{":path", "/sample/path"}}, {}, 0},
        {"100870617373776f726406736563726574", {{"password", "secret"}}, {}, 0},
        {"82", {{":method", "GET"}}, {}, 0},
    };
    for (const Block& block : blocks) {
        HRLN_HPACK_Context* pContext = nullptr;
        ASSERT_EQ(HRLN_H2_HPACK_NewContext(&pContext), OK);
        DecodeSequence(this, pContext, {block}, &HpackTest::Decode);
        HRLN_H2_HPACK_FreeContext(&pContext);
    }
}

// RFC 7541 C.3 (plain) and C.4 (Huffman): three requests on one connection.
TEST_F(HpackTest, AppendixC3AndC4)
{
    DecodeSequence(this, m_pDecoder,
                   {{"828684410f7777772e6578616d706c652e636f6d", REQUEST_1, TABLE_1, 57},
                    {"828684be58086e6f2d6361636865", REQUEST_2, TABLE_2, 110},
                    {"828785bf400a637573746f6d2d6b65790c637573746f6d2d76616c7565", REQUEST_3, TABLE_3, 164}},
                   &HpackTest::Decode);
    HRLN_H2_HPACK_FreeContext(&m_pDecoder);
    ASSERT_EQ(HRLN_H2_HPACK_NewContext(&m_pDecoder), OK);
    DecodeSequence(this, m_pDecoder,
                   {{"828684418cf1e3c2e5f23a6ba0ab90f4ff", REQUEST_1, TABLE_1, 57},
                    {"828684be5886a8eb10649cbf", REQUEST_2, TABLE_2, 110},
                    {"828785bf408825a849e95ba97d7f8925a849e95bb8e8b4bf", REQUEST_3, TABLE_3, 164}},
                   &HpackTest::Decode);
}

// RFC 7541 C.5 (plain) and C.6 (Huffman): three responses with a 256-byte table,
// evicting as they go.
TEST_F(HpackTest, AppendixC5AndC6)
{
    for (const bool bHuffman : {false, true}) {
        HRLN_HPACK_Context* pContext = nullptr;
        ASSERT_EQ(HRLN_H2_HPACK_NewContext(&pContext), OK);
        ASSERT_EQ(HRLN_HPACK_ReduceTableSize(pContext, 256), OK);
        if (!bHuffman) {
            DecodeSequence(
                this, pContext,
                {{"4803333032580770726976617465611d4d6f6e2c203231204f637420323031332032303a31333a323120474d546e1768"
                  "747470733a2f2f7777772e6578616d706c652e636f6d",
                  RESPONSE_1, RTABLE_1, 222},
                 {"4803333037c1c0bf", RESPONSE_2, RTABLE_2, 222},
                 {"88c1611d4d6f6e2c203231204f637420323031332032303a31333a323220474d54c05a04677a69707738666f6f3d41534"
                  "44a4b48514b425a584f5157454f50495541585157454f49553b206d61782d6167653d333630303b2076657273696f6e3d"
                  "31",
                  RESPONSE_3, RTABLE_3, 215}},
                &HpackTest::Decode);
        } else {
            DecodeSequence(
                this, pContext,
                {{"488264025885aec3771a4b6196d07abe941054d444a8200595040b8166e082a62d1bff6e919d29ad171863c78f0b97c8"
                  "e9ae82ae43d3",
                  RESPONSE_1, RTABLE_1, 222},
                 {"4883640effc1c0bf", RESPONSE_2, RTABLE_2, 222},
                 {"88c16196d07abe941054d444a8200595040b8166e084a62d1bffc05a839bd9ab77ad94e7821dd7f2e6c7b335dfdfcd5b"
                  "3960d5af27087f3672c1ab270fb5291f9587316065c003ed4ee5b1063d5007",
                  RESPONSE_3, RTABLE_3, 215}},
                &HpackTest::Decode);
        }
        HRLN_H2_HPACK_FreeContext(&pContext);
    }
}

// The decoder's rules: table size updates, indexes, strings.
TEST_F(HpackTest, DecoderCases)
{
    const struct {
        const char* strName;
        const char* strHex;
        HRESULT32 expected;
        HeaderList headers;
    } cases[] = {
        {"static entry with empty value", "91", OK, {{"accept-language", ""}}},
        {"last static entry", "bd", OK, {{"www-authenticate", ""}}},
        {"index 0", "80", COMPRESSION_ERROR, {}},
        {"dynamic index out of range", "be", COMPRESSION_ERROR, {}},
        {"two size updates first", "3fe11f2082", OK, {{":method", "GET"}}},
        {"size update to 4096 alone", "3fe11f", OK, {}},
        {"size update after a field", "8220", COMPRESSION_ERROR, {{":method", "GET"}}},
        {"size update above 4096", "3fe21f", COMPRESSION_ERROR, {}},
        {"index beyond 32 bits", "ffffffffff7f", COMPRESSION_ERROR, {}},
        {"string length past the end", "0085f2b24a", COMPRESSION_ERROR, {}},
        {"Huffman value with bad padding", "0481f0", COMPRESSION_ERROR, {}},
        {"Huffman value with the end-of-string code", "0484fffffffe", COMPRESSION_ERROR, {}},
        {"empty Huffman value", "0480", OK, {{":path", ""}}},
        {"literal name and value", "0003616263016a", OK, {{"abc", "j"}}},
        {"literal cut in the name", "000361", COMPRESSION_ERROR, {}},
        {"name index cut", "0f", COMPRESSION_ERROR, {}},
    };
    for (const auto& c : cases) {
        HRLN_HPACK_Context* pContext = nullptr;
        ASSERT_EQ(HRLN_H2_HPACK_NewContext(&pContext), OK);
        HeaderList headers;
        EXPECT_EQ(Decode(pContext, FromHex(c.strHex), &headers), c.expected) << c.strName;
        EXPECT_EQ(headers, c.headers) << c.strName;
        HRLN_H2_HPACK_FreeContext(&pContext);
    }
}

// The table after a failed size update is unchanged; after a lowering, entries go.
TEST_F(HpackTest, SizeUpdateEvicts)
{
    HeaderList headers;
    ASSERT_EQ(Decode(m_pDecoder, FromHex("400a637573746f6d2d6b65790d637573746f6d2d686561646572"), &headers), OK);
    EXPECT_EQ(Decode(m_pDecoder, FromHex("3fe21f"), &headers), COMPRESSION_ERROR);
    EXPECT_EQ(m_pDecoder->unCount, 1u);
    EXPECT_EQ(Decode(m_pDecoder, FromHex("3f1782"), &headers), OK);  // 54: too small for the entry of 55
    EXPECT_EQ(m_pDecoder->unCount, 0u);
    EXPECT_EQ(m_pDecoder->unMaxSize, 54u);
}

// A table holds as many entries as its size allows, up to 128 of 32 bytes,
// the newest at index 62 whichever block added them; one more evicts the oldest.
TEST_F(HpackTest, TableHoldsItsMostEntries)
{
    const auto literal = [](const std::string& a_name, const std::string& a_value) {
        char achHex[8];
        std::string hex = "40";
        for (const std::string* pText : {&a_name, &a_value}) {
            std::snprintf(achHex, sizeof(achHex), "%02x", static_cast<unsigned>(pText->size()));
            hex += achHex;
            hex += ToHex(reinterpret_cast<const uint8_t*>(pText->data()), pText->size());
        }
        return hex;
    };
    HeaderList expected;  // newest first
    for (int nBlock = 0; nBlock < 4; ++nBlock) {
        std::string hex;
        for (int i = 0; i < 32; ++i) {
            hex += literal("", "");
            expected.insert(expected.begin(), {"", ""});
        }
        // Entries of another size among them: their indexes show the order.
        hex += literal("k", std::to_string(nBlock));
        expected.insert(expected.begin(), {"k", std::to_string(nBlock)});
        HeaderList headers;
        ASSERT_EQ(Decode(m_pDecoder, FromHex(hex), &headers), OK);
        uint32_t unSize = 0;
        while (true) {
            unSize = 0;
            for (const auto& [name, value] : expected) {
                unSize += static_cast<uint32_t>(name.size() + value.size()) + 32;
            }
            if (unSize <= 4096) {
                break;
            }
            expected.pop_back();
        }
        EXPECT_EQ(Table(m_pDecoder), expected) << nBlock;
        EXPECT_EQ(m_pDecoder->unSize, unSize) << nBlock;
    }
    HeaderList headers;
    ASSERT_EQ(Decode(m_pDecoder, FromHex("be"), &headers), OK);  // 62: the newest
    EXPECT_EQ(headers, (HeaderList{{"k", "3"}}));

    std::string hex;
    for (int i = 0; i < 128; ++i) {
        hex += literal("", "");
    }
    ASSERT_EQ(Decode(m_pDecoder, FromHex(hex), &headers), OK);
    EXPECT_EQ(m_pDecoder->unCount, 128u);
    EXPECT_EQ(m_pDecoder->unSize, 4096u);
    ASSERT_EQ(Decode(m_pDecoder, FromHex(literal("k", "") + "be"), &headers), OK);
    EXPECT_EQ(m_pDecoder->unCount, 127u);
    EXPECT_EQ(headers, (HeaderList{{"k", ""}, {"k", ""}}));
}

TEST_F(HpackTest, ATableThatTurnsOverAtItsSizeKeepsItsRing)
{
    // Entries of 512 bytes: eight fill the table, each further one evicts the oldest.
    std::string hex;
    for (int i = 0; i < 20; ++i) {
        const std::string value(480, static_cast<char>('a' + i));
        // New name "", a value of 480 bytes (length 127 + 353 in the integer's continuation).
        hex += "4000" "7fe102" + ToHex(reinterpret_cast<const uint8_t*>(value.data()), value.size());
    }
    HeaderList headers;
    ASSERT_EQ(Decode(m_pDecoder, FromHex(hex), &headers), OK);
    EXPECT_EQ(m_pDecoder->unCount, 8u);
    EXPECT_EQ(m_pDecoder->unSize, 4096u);
    EXPECT_EQ(m_pDecoder->unSlots, 8u);
    EXPECT_EQ(Table(m_pDecoder).front(), (std::pair<std::string, std::string>{"", std::string(480, 't')}));
}

// Fields beyond 80 and beyond the arena are decoded (their table inserts
// happen) but not kept; the block reports itself too large.
TEST_F(HpackTest, TooLargeBlocksStillDecode)
{
    std::string hex;
    for (int i = 0; i < 100; ++i) {
        hex += "82";
    }
    hex += "400a637573746f6d2d6b65790d637573746f6d2d686561646572";
    HeaderList headers;
    EXPECT_EQ(Decode(m_pDecoder, FromHex(hex), &headers), OK);
    EXPECT_EQ(m_fields.unCount, 80u);
    EXPECT_EQ(m_fields.unDecoded, 101u);
    EXPECT_TRUE(m_fields.bTooLarge);
    EXPECT_EQ(Table(m_pDecoder), (HeaderList{{"custom-key", "custom-header"}}));

    // An arena of 8 bytes: the Huffman literal name goes through the scratch.
    EXPECT_EQ(Decode(m_pDecoder, FromHex("408825a849e95ba97d7f8925a849e95bb8e8b4bfbe"), &headers, 8), OK);
    EXPECT_TRUE(m_fields.bTooLarge);
    EXPECT_EQ(m_fields.unDecoded, 2u);
    EXPECT_EQ(Table(m_pDecoder), (HeaderList{{"custom-key", "custom-value"}, {"custom-key", "custom-header"}}));
}

// A literal that names a dynamic entry which its own insert evicts (RFC 7541
// section 4.4): the name survives.
TEST_F(HpackTest, InsertReferringToEvictedName)
{
    HeaderList headers;
    ASSERT_EQ(HRLN_HPACK_ReduceTableSize(m_pDecoder, 60), OK);
    ASSERT_EQ(Decode(m_pDecoder, FromHex("400a637573746f6d2d6b65790d637573746f6d2d686561646572"), &headers), OK);
    ASSERT_EQ(Decode(m_pDecoder, FromHex("7e0161"), &headers), OK);  // name of 62, value "a"
    EXPECT_EQ(headers, (HeaderList{{"custom-key", "a"}}));
    EXPECT_EQ(Table(m_pDecoder), (HeaderList{{"custom-key", "a"}}));
}

// The encoder: ":status" first, the configured lists, skipped fields.
TEST_F(HpackTest, EncoderRules)
{
    EXPECT_EQ(Encode(m_pEncoder, 200, {}), "88");
    EXPECT_EQ(Encode(m_pEncoder, 404, {}), "8d");
    EXPECT_EQ(Encode(m_pEncoder, 302, {}), "08826402");  // name index 8, Huffman "302"
    // Always incremental: a literal the first time, index 62 afterwards.
    const std::string first = Encode(m_pEncoder, 200, {{"x-frame-options", "SAMEORIGIN"}});
    EXPECT_EQ(first.substr(0, 4), "8840");
    EXPECT_EQ(Table(m_pEncoder), (HeaderList{{"x-frame-options", "SAMEORIGIN"}}));
    EXPECT_EQ(Encode(m_pEncoder, 200, {{"X-Frame-Options", "SAMEORIGIN"}}), "88be");
    // Never indexed with a static name index beyond 15.
    EXPECT_EQ(Encode(m_pEncoder, 200, {{"cookie", "a=b"}}).substr(0, 6), "881f11");
    EXPECT_EQ(Encode(m_pEncoder, 200, {{"Authorization", "x"}}).substr(0, 6), "881f08");
    // Empty values, "connection" and empty names are left out.
    EXPECT_EQ(Encode(m_pEncoder, 200, {{"x-empty", ""}, {"Connection", "close"}, {"", "v"}}), "88");
    // The one raw value.
    EXPECT_EQ(Encode(m_pEncoder, 200, {{"x-a", "custom-header"}}), "88" "00" "83" "f2b0ff" "0d" "637573746f6d2d686561646572");
    // A full static match among entries 1 to 16 only.
    EXPECT_EQ(Encode(m_pEncoder, 200, {{"accept-encoding", "gzip, deflate"}}), "8890");
}

// A peer that lowers its table size gets the size update before the next block.
TEST_F(HpackTest, EncoderSignalsSizeChanges)
{
    Encode(m_pEncoder, 200, {{"x-frame-options", "SAMEORIGIN"}});
    ASSERT_EQ(HRLN_HPACK_ReduceTableSize(m_pEncoder, 0), OK);
    EXPECT_EQ(m_pEncoder->unCount, 0u);
    EXPECT_EQ(Encode(m_pEncoder, 200, {}), "2088");
    EXPECT_EQ(Encode(m_pEncoder, 200, {}), "88");
    // Lowered and raised again between two blocks: the smallest, then the current.
    ASSERT_EQ(HRLN_HPACK_ReduceTableSize(m_pEncoder, 100), OK);
    ASSERT_EQ(HRLN_HPACK_ReduceTableSize(m_pEncoder, 4096), OK);
    EXPECT_EQ(Encode(m_pEncoder, 200, {}), "3f45" "3fe11f" "88");
    EXPECT_EQ(HRLN_HPACK_ReduceTableSize(m_pEncoder, 8192), COMPRESSION_ERROR);
    EXPECT_EQ(m_pEncoder->unMaxSize, 4096u);
}

// What the encoder writes, a decoder of its own reads back (lower-case names).
TEST_F(HpackTest, EncoderOutputDecodes)
{
    // A long value takes a length of more than one byte.
    const std::string long_value = std::string(200, 'x') + "\x01";
    const HeaderList response = {{"Content-Type", "text/html; charset=utf-8"}, {"x-frame-options", "SAMEORIGIN"},
                                 {"set-cookie", "id=1; HttpOnly"}, {"password", "p"}, {"X-Custom", "\x01\xff\x7f"},
                                 {"x-long", long_value}};
    HeaderList expected = {{":status", "206"}, {"content-type", "text/html; charset=utf-8"},
                           {"x-frame-options", "SAMEORIGIN"}, {"set-cookie", "id=1; HttpOnly"}, {"password", "p"},
                           {"x-custom", "\x01\xff\x7f"}, {"x-long", long_value}};
    for (int round = 0; round < 3; ++round) {
        HeaderList headers;
        EXPECT_EQ(Decode(m_pDecoder, FromHex(Encode(m_pEncoder, 206, response)), &headers), OK);
        EXPECT_EQ(headers, expected);
        EXPECT_EQ(Table(m_pDecoder), Table(m_pEncoder));
    }
}


// Encoded forms are kept server-wide: every connection still speaks for its own
// table. Answers on fresh encoders read alike, byte for byte, to the first
// ones, and each decodes to the fields sent with its decoder's table in step,
// also when the peer's table is 0 or too small for some fields. More fields
// than forms are kept, so some share a place. Every other connection's fields
// are the configuration's, whose never-indexed forms are kept too.
TEST_F(HpackTest, EncoderFormsServeEveryConnectionAlike)
{
    HeaderList response = {{"Content-Length", "1024"},
                           {"x-content-type-options", "nosniff"},
                           {"X-Frame-Options", "SAMEORIGIN"},
                           {"referrer-policy", "same-origin"},
                           {"content-security-policy", "default-src 'self'; frame-ancestors 'self'; object-src 'none'"},
                           {"cache-control", "no-cache"},
                           {"cookie", "a=b"},
                           {"accept-encoding", "gzip, deflate"},
                           {"x-a", "custom-header"}};
    for (int i = 0; i < 60; ++i) {
        response.emplace_back("x-field-" + std::to_string(i % 7), "value " + std::to_string(i));
    }
    HeaderList expected = {{":status", "200"}};
    for (const auto& [name, value] : response) {
        std::string lower = name;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        expected.emplace_back(lower, value);
    }
    for (const uint32_t unTableSize : {4096u, 0u, 60u}) {
        std::vector<std::string> first;
        for (int connection = 0; connection < 3; ++connection) {
            HRLN_HPACK_Context* pEncoder = nullptr;
            HRLN_HPACK_Context* pDecoder = nullptr;
            ASSERT_EQ(HRLN_H2_HPACK_NewContext(&pEncoder), OK);
            ASSERT_EQ(HRLN_H2_HPACK_NewContext(&pDecoder), OK);
            ASSERT_EQ(HRLN_HPACK_ReduceTableSize(pEncoder, unTableSize), OK);
            for (size_t answer = 0; answer < 3; ++answer) {
                const std::string block = Encode(pEncoder, 200, response, connection % 2 == 1);
                if (connection == 0) {
                    first.push_back(block);
                } else {
                    EXPECT_EQ(block, first[answer]) << unTableSize << " answer " << answer;
                }
                HeaderList headers;
                EXPECT_EQ(Decode(pDecoder, FromHex(block), &headers), OK);
                EXPECT_EQ(headers, expected) << unTableSize << " answer " << answer;
                EXPECT_EQ(Table(pDecoder), Table(pEncoder));
                EXPECT_LE(pEncoder->unSize, unTableSize);
            }
            HRLN_H2_HPACK_FreeContext(&pEncoder);
            HRLN_H2_HPACK_FreeContext(&pDecoder);
        }
        // Later answers take the always-incremental fields from the table when
        // it holds them; else they are the first one without its size update.
        if (unTableSize == 4096u) {
            EXPECT_LT(first[1].size(), first[0].size());
        } else {
            EXPECT_EQ(first[0].substr(first[0].size() - first[1].size()), first[1]) << unTableSize;
            EXPECT_EQ(first[0].substr(0, 2), unTableSize == 0 ? "20" : "3f") << unTableSize;
        }
        EXPECT_EQ(first[2], first[1]) << unTableSize;
    }
}

// A connection's answers with the same head: each block reads as the table and
// the configured lists stand when it is written, and decodes to the head. A
// secret of a request is not kept beyond its answer.
TEST_F(HpackTest, TheSameHeadAgainFollowsTheTableAndTheLists)
{
    const HeaderList response = {{"X-Frame-Options", "SAMEORIGIN"}, {"content-type", "text/html"}};
    const HeaderList expected = {{":status", "200"}, {"x-frame-options", "SAMEORIGIN"}, {"content-type", "text/html"}};
    std::vector<std::string> blocks;
    const auto answer = [&]() {
        blocks.push_back(Encode(m_pEncoder, 200, response));
        HeaderList headers;
        EXPECT_EQ(Decode(m_pDecoder, FromHex(blocks.back()), &headers), OK);
        EXPECT_EQ(headers, expected) << blocks.size();
        EXPECT_EQ(Table(m_pDecoder), Table(m_pEncoder)) << blocks.size();
    };
    answer();
    answer();
    answer();
    EXPECT_EQ(blocks[0].substr(0, 4), "8840");  // added to the table
    EXPECT_EQ(blocks[1].substr(0, 8), "88be0f10");  // then indexed; content-type without indexing
    EXPECT_EQ(blocks[2], blocks[1]);
    // The peer's table shrinks to nothing: the update once, then no index.
    ASSERT_EQ(HRLN_HPACK_ReduceTableSize(m_pEncoder, 0), OK);
    ASSERT_EQ(HRLN_HPACK_ReduceTableSize(m_pDecoder, 0), OK);
    answer();
    answer();
    answer();
    EXPECT_EQ(blocks[3].substr(0, 6), "208840");
    EXPECT_EQ(blocks[4], blocks[3].substr(2));
    EXPECT_EQ(blocks[5], blocks[4]);
    // And grows again: added anew.
    ASSERT_EQ(HRLN_HPACK_ReduceTableSize(m_pEncoder, 4096), OK);
    ASSERT_EQ(HRLN_HPACK_ReduceTableSize(m_pDecoder, 4096), OK);
    answer();
    answer();
    EXPECT_EQ(blocks[6].substr(0, 10), "3fe11f8840");
    EXPECT_EQ(blocks[7], blocks[1]);
    // Other lists: content-type (a static name) is added to the table every time.
    const HRLN_HPACK_FIELD incremental[] = {{{"content-type", 12}, {"text/html", 9}}};
    ASSERT_EQ(HRLN_H2_HPACK_Initialize(1, incremental, 0, nullptr, m_pCoder), OK);
    answer();
    answer();
    answer();
    EXPECT_EQ(blocks[8].substr(0, 6), "88be5f");
    EXPECT_EQ(blocks[9].substr(0, 6), "88bf5f");
    EXPECT_EQ(blocks[10].substr(0, 6), "88c05f");
    // A session cookie the server sets is written for its answer alone.
    const std::string secret = "id=7f3a9c";
    Encode(m_pEncoder, 200, {{"set-cookie", secret}});
    Encode(m_pEncoder, 200, {{"set-cookie", secret}});
    ASSERT_NE(m_pEncoder->pbyLast, nullptr);
    const std::string kept(reinterpret_cast<const char*>(m_pEncoder->pbyLast), m_pEncoder->unLastCapacity);
    EXPECT_EQ(kept.find(secret), std::string::npos);
    EXPECT_EQ(Encode(m_pEncoder, 200, response).substr(0, 6), "88c15f");
}

// Kept forms follow the configured lists: started again with other lists, the
// encoder writes what the new lists say.
TEST_F(HpackTest, EncoderFormsFollowTheConfiguredLists)
{
    EXPECT_EQ(Encode(m_pEncoder, 200, {{"x-frame-options", "SAMEORIGIN"}}).substr(0, 4), "8840");
    EXPECT_EQ(Encode(m_pEncoder, 200, {{"cookie", "a=b"}}).substr(0, 4), "881f");
    const HRLN_HPACK_FIELD incremental[] = {{{"cookie", 6}, {"a=b", 3}}};
    ASSERT_EQ(HRLN_H2_HPACK_Initialize(1, incremental, 0, nullptr, m_pCoder), OK);
    HRLN_HPACK_Context* pEncoder = nullptr;
    ASSERT_EQ(HRLN_H2_HPACK_NewContext(&pEncoder), OK);
    EXPECT_EQ(Encode(pEncoder, 200, {{"x-frame-options", "SAMEORIGIN"}}).substr(0, 4), "8800");
    // A static name: added every time, never looked up in the table.
    EXPECT_EQ(Encode(pEncoder, 200, {{"cookie", "a=b"}}).substr(0, 4), "8860");
    EXPECT_EQ(Encode(pEncoder, 200, {{"cookie", "a=b"}}).substr(0, 4), "8860");
    EXPECT_EQ(Table(pEncoder), (HeaderList{{"cookie", "a=b"}, {"cookie", "a=b"}}));
    HRLN_H2_HPACK_FreeContext(&pEncoder);
}

}  // namespace
