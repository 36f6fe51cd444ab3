/*
 * Checks the helpers a WebSocket server needs around its frames, with plain buffers in place of a
 * connection: the handshake key and accept value, frame heads written and parsed, the rules for
 * client frames, masking, UTF-8 checks and the split of the sub-protocol value. Most tests walk a
 * table of inputs with expected results. HRLN_WS_ParseHead judges the bytes of a head alone, and
 * HRLN_WS_CheckClientFrame then judges the parsed head against the state of the message. The tests
 * share no state, so each can run alone and in any order.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "harlune/Core/HTTPService/WebSocket/WsFrame.h"

namespace {

// Takes ints so that the tables can mix hex and decimal bytes without casts. A value above 255
// would lose its upper bits silently: 0x101 would become 0x01.
std::vector<uint8_t> Bytes(std::initializer_list<int> a_list)
{
    std::vector<uint8_t> out;
    for (int n : a_list) {
        out.push_back(static_cast<uint8_t>(n));
    }
    return out;
}

// RFC 6455 section 1.3: the sample key and its accept value.
TEST(WsFrame, AcceptValueOfTheSampleKey)
{
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    // An assertion, because the accept value means nothing for a key that was refused.
    ASSERT_TRUE(HRLN_WS_KeyIsValid(key.c_str(), static_cast<uint32_t>(key.size())));
    // The hash covers the key in its base64 text form, not the 16 bytes it decodes to.
    const std::string input = key + HRLN_WS_GUID;
    uint8_t abyDigest[20];
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), abyDigest);
    // Base64 turns the 20 digest bytes into 28 characters: 18 bytes give 24, the last two give
    // three and one '='. The extra byte is for the terminator that EXPECT_STREQ needs.
    char strAccept[HRLN_WS_ACCEPT_LENGTH + 1];
    HRLN_WS_AcceptFromDigest(abyDigest, strAccept);
    EXPECT_STREQ(strAccept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WsFrame, KeyMustBe16BytesInBase64)
{
    // Sixteen bytes make 24 characters: 22 that carry data, then "==". Those 22 hold 132 bits for
    // 128 of data, so the low four bits of the last one must be zero. 'Q' is 16, binary 010000,
    // and passes; 'R' is 17, binary 010001, and is refused.
    const struct {
        std::string key;
        bool bValid;
    } aCases[] = {
        {"dGhlIHNhbXBsZSBub25jZQ==", true},
        {"AAAAAAAAAAAAAAAAAAAAAA==", true},
        {"dGhlIHNhbXBsZSBub25jZQ=", false},              // 23 characters
        {"dGhlIHNhbXBsZSBub25jZQ===", false},            // 25
        {"dGhlIHNhbXBsZSBub25jZR==", false},             // low bits of the last character set
        {"dGhlIHNhbXBsZSBub25j*Q==", false},
        {std::string(600, 'A'), false},                  // no bound on the key would overrun the 512-byte input
        {"", false},
    };
    for (const auto& c : aCases) {
        EXPECT_EQ(HRLN_WS_KeyIsValid(c.key.c_str(), static_cast<uint32_t>(c.key.size())), c.bValid) << c.key;
    }
}

TEST(WsFrame, HeadsWrittenInTheThreeLengthForms)
{
    // The rows stand on both sides of each border. Up to 125 the length sits in the second byte,
    // 126 there announces two length bytes and 127 announces eight, high byte first. 70000 is
    // 0x11170, hence 0x00 0x01 0x11 0x70 at the end.
    const struct {
        uint64_t unLength;
        std::vector<uint8_t> head;
    } aCases[] = {
        {0, Bytes({0x81, 0x00})},
        {125, Bytes({0x81, 125})},
        {126, Bytes({0x81, 126, 0x00, 126})},
        {65535, Bytes({0x81, 126, 0xFF, 0xFF})},
        {65536, Bytes({0x81, 127, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x00})},
        {70000, Bytes({0x81, 127, 0, 0, 0, 0, 0x00, 0x01, 0x11, 0x70})},
    };
    for (const auto& c : aCases) {
        uint8_t abyHead[HRLN_WS_MAX_HEAD];
        const uint32_t unHead = HRLN_WS_BuildHead(HRLN_WS_OP_TEXT, true, c.unLength, abyHead);
        // Compares the written part alone; the rest of the buffer is uninitialised.
        EXPECT_EQ(std::vector<uint8_t>(abyHead, abyHead + unHead), c.head) << c.unLength;
        HRLN_WS_FRAME_HEAD head{};
        // The way back: the head just built must parse to the same values. It carries no mask,
        // which the parser accepts, and no payload has to follow it for the result to be DONE.
        ASSERT_EQ(HRLN_WS_ParseHead(abyHead, unHead, UINT32_MAX, &head), HRLN_WS_PARSE_DONE);
        EXPECT_EQ(head.unLength, c.unLength);
        EXPECT_TRUE(head.bFin);
        EXPECT_EQ(head.unOpcode, HRLN_WS_OP_TEXT);
    }
    uint8_t abyHead[HRLN_WS_MAX_HEAD];
    // A binary frame that is not the last one: 0x02 is opcode 2 with the FIN bit clear, where the
    // heads above have 0x81.
    EXPECT_EQ(HRLN_WS_BuildHead(HRLN_WS_OP_BINARY, false, 3, abyHead), 2u);
    EXPECT_EQ(abyHead[0], 0x02);
}

// A masked "Hello" (RFC 6455 section 5.7), fed whole and cut at every byte.
TEST(WsFrame, MaskedHelloParsedWholeAndInPieces)
{
    // 0x85 is the mask bit 0x80 plus a length of 5. Four key bytes follow, so the head takes 2 + 4
    // = 6 bytes and the last five are payload.
    const std::vector<uint8_t> frame = Bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58});
    for (size_t unCut = 0; unCut <= 6; ++unCut) {
        HRLN_WS_FRAME_HEAD head{};
        const HRLN_WS_PARSE eParse = HRLN_WS_ParseHead(frame.data(), unCut, UINT32_MAX, &head);
        EXPECT_EQ(eParse, unCut < 6 ? HRLN_WS_PARSE_MORE : HRLN_WS_PARSE_DONE) << unCut;
        // The length of a head depends on its second byte. With fewer than two bytes the answer is
        // therefore 2, the count needed to learn more, and after that the full 6.
        EXPECT_EQ(HRLN_WS_HeadLength(frame.data(), unCut), unCut < 2 ? 2u : 6u);
    }
    HRLN_WS_FRAME_HEAD head{};
    ASSERT_EQ(HRLN_WS_ParseHead(frame.data(), frame.size(), UINT32_MAX, &head), HRLN_WS_PARSE_DONE);
    EXPECT_EQ(head.unHeadLength, 6u);
    EXPECT_TRUE(head.bMasked);
    // The first two bytes of the frame as one number, first byte high: 0x81 and 0x85 give 0x8185.
    EXPECT_EQ(head.unHeaderWord, 0x8185u);
    std::vector<uint8_t> payload(frame.begin() + 6, frame.end());
    // Unmasked in two pieces: the key position carries over.
    HRLN_WS_Mask(payload.data(), 3, head.abyMask, 0);
    // The last argument is the payload offset of this piece, here 3, so its first byte meets key
    // byte 3: 0x51 ^ 0x3d is 'l'. The next one wraps to key byte 0: 0x58 ^ 0x37 is 'o'. Starting
    // again at 0 would garble both.
    HRLN_WS_Mask(payload.data() + 3, 2, head.abyMask, 3);
    EXPECT_EQ(std::string(payload.begin(), payload.end()), "Hello");
}

TEST(WsFrame, RefusedHeads)
{
    // The two DONE rows are the accepted neighbours of refused ones. The cap is inclusive: 0x0401
    // is 1025 and fails against 1024, 0x0400 is 1024 and passes. The 4 GiB rows pass UINT64_MAX as
    // the cap, so their refusal comes from the parser's own limit.
    const struct {
        std::vector<uint8_t> head;
        uint64_t unMax;
        HRLN_WS_PARSE eExpected;
    } aCases[] = {
        {Bytes({0xC1, 0x00}), UINT32_MAX, HRLN_WS_PARSE_RESERVED},   // RSV1 without an extension
        {Bytes({0x83, 0x00}), UINT32_MAX, HRLN_WS_PARSE_DATA_OPCODE},
        {Bytes({0x8B, 0x00}), UINT32_MAX, HRLN_WS_PARSE_CONTROL_OPCODE},
        // 4 GiB and beyond: never allocated
        {Bytes({0x82, 0x7F, 0, 0, 0, 1, 0, 0, 0, 0}), UINT64_MAX, HRLN_WS_PARSE_TOO_LONG},
        {Bytes({0x82, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), UINT64_MAX, HRLN_WS_PARSE_TOO_LONG},
        {Bytes({0x82, 0x7E, 0x04, 0x01}), 1024, HRLN_WS_PARSE_TOO_LONG},  // above the caller's cap
        {Bytes({0x82, 0x7E, 0x04, 0x00}), 1024, HRLN_WS_PARSE_DONE},
        {Bytes({0x80, 0x00}), UINT32_MAX, HRLN_WS_PARSE_DONE},            // an empty final continuation
    };
    for (const auto& c : aCases) {
        HRLN_WS_FRAME_HEAD head{};
        EXPECT_EQ(HRLN_WS_ParseHead(c.head.data(), c.head.size(), c.unMax, &head), c.eExpected);
    }
}

// Heads a client may not send: each closes the session with 1002.
TEST(WsFrame, ClientFrameRules)
{
    // The same head can be right or wrong depending on bMessageOpen: a continuation needs an open
    // message, a new data frame needs none, and a ping may come at either time. In the ping rows
    // 0xFD is the mask bit plus 125 and 0xFE the mask bit plus 126, the form with two length
    // bytes; 0x09 is a ping without the FIN bit.
    const struct {
        const char* strName;
        std::vector<uint8_t> head;
        bool bMessageOpen;
        HRLN_WS_PARSE eExpected;
    } aCases[] = {
        {"masked text", Bytes({0x81, 0x85, 1, 2, 3, 4}), false, HRLN_WS_PARSE_DONE},
        {"unmasked text", Bytes({0x81, 0x05}), false, HRLN_WS_PARSE_UNMASKED},
        {"unmasked close", Bytes({0x88, 0x00}), false, HRLN_WS_PARSE_UNMASKED},
        {"ping of 125 bytes", Bytes({0x89, 0xFD, 1, 2, 3, 4}), false, HRLN_WS_PARSE_DONE},
        {"ping of 126 bytes", Bytes({0x89, 0xFE, 0x00, 0x7E, 1, 2, 3, 4}), false, HRLN_WS_PARSE_BAD_CONTROL},
        {"fragmented ping", Bytes({0x09, 0x80, 1, 2, 3, 4}), false, HRLN_WS_PARSE_BAD_CONTROL},
        {"ping inside a message", Bytes({0x89, 0x80, 1, 2, 3, 4}), true, HRLN_WS_PARSE_DONE},
        {"continuation of an open message", Bytes({0x80, 0x80, 1, 2, 3, 4}), true, HRLN_WS_PARSE_DONE},
        {"continuation with nothing open", Bytes({0x80, 0x80, 1, 2, 3, 4}), false, HRLN_WS_PARSE_NO_MESSAGE},
        {"new message while one is open", Bytes({0x82, 0x80, 1, 2, 3, 4}), true, HRLN_WS_PARSE_MESSAGE_OPEN},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.strName);
        HRLN_WS_FRAME_HEAD head{};
        // Each row has to parse, so that a refusal can come from the client check alone.
        ASSERT_EQ(HRLN_WS_ParseHead(c.head.data(), c.head.size(), UINT32_MAX, &head), HRLN_WS_PARSE_DONE);
        EXPECT_EQ(HRLN_WS_CheckClientFrame(head, c.bMessageOpen), c.eExpected);
    }
}

// Text checked whole and split at every byte (a character may span frames).
TEST(WsFrame, Utf8OfTextMessages)
{
    // The last row is written as two literals because "\xC3a" would be read as one longer hex
    // escape.
    const struct {
        std::string text;
        bool bValid;
    } aCases[] = {
        {"", true},
        {"Hello", true},
        {"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // 2, 3 and 4 bytes
        {"\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", true},  // next to the surrogates, U+10FFFF
        {"\xFF", false},
        {"\xC0\xAF", false},                  // overlong
        {"\xE0\x80\xAF", false},             // overlong
        {"\xF0\x8F\xBF\xBF", false},        // overlong
        {"\xED\xA0\x80", false},             // a surrogate
        {"\xF4\x90\x80\x80", false},        // past U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\x80", false},                       // a continuation byte alone
        {"a\xC3", false},                      // ends inside a character
        {"\xE2\x82", false},
        {"\xC3" "a", false},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.text);
        const auto* pby = reinterpret_cast<const uint8_t*>(c.text.data());
        // Both ends are included, so an empty first and an empty second piece are fed as well.
        for (size_t unSplit = 0; unSplit <= c.text.size(); ++unSplit) {
            HRLN_WS_UTF8 state{};
            // The state carries a half-read character from one piece to the next. Text such as
            // "\xE2\x82" has no wrong byte in it, so it takes the final completeness check to
            // refuse it.
            const bool bValid = HRLN_WS_Utf8Feed(&state, pby, unSplit) && HRLN_WS_Utf8Feed(&state, pby + unSplit, c.text.size() - unSplit) &&
                                HRLN_WS_Utf8Complete(state);
            EXPECT_EQ(bValid, c.bValid) << unSplit;
        }
    }
}

TEST(WsFrame, SecurityTokenInFrontOfTheProtocols)
{
    // The prefix matches in any case, and the token runs up to the first comma. Blanks around the
    // remaining list are dropped, those inside it stay. Without the prefix the whole value is the
    // protocol list; with the prefix but no comma the split fails and both parts stay empty.
    const struct {
        std::string value;
        HRLN_WS_SPLIT eExpected;
        std::string token;
        std::string protocols;
    } aCases[] = {
        {"cswshs-abc123, chat", HRLN_WS_SPLIT_DONE, "abc123", "chat"},
        {"CSWSHS-abc,chat, superchat ", HRLN_WS_SPLIT_DONE, "abc", "chat, superchat"},
        {"chat, superchat", HRLN_WS_SPLIT_DONE, "", "chat, superchat"},
        {"cswshs-abc", HRLN_WS_SPLIT_NO_SEPARATOR, "", ""},
        {"", HRLN_WS_SPLIT_DONE, "", ""},
    };
    for (const auto& c : aCases) {
        HRLN_WS_TEXT token{};
        HRLN_WS_TEXT protocols{};
        EXPECT_EQ(HRLN_WS_SplitSubProtocols(c.value.data(), static_cast<uint32_t>(c.value.size()), &token, &protocols), c.eExpected);
        EXPECT_EQ(std::string(token.str, token.unLength), c.token) << c.value;
        EXPECT_EQ(std::string(protocols.str, protocols.unLength), c.protocols) << c.value;
    }
    // The numbers are the lengths of the texts: 10 for "Keep-Alive", 2 for the comma and blank and
    // 7 for "Upgrade" make 19.
    EXPECT_TRUE(HRLN_WS_ContainsNoCase("Keep-Alive, Upgrade", 19, "upgrade", 7));
    EXPECT_FALSE(HRLN_WS_ContainsNoCase("keep-alive", 10, "upgrade", 7));
}

}  // namespace
