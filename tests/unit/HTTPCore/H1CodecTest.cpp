// The head scanner and the chunk-size decoder, each fed its cases whole, split
// at every byte and byte by byte: the outcome must not depend on the pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/HTTPCore/H1Codec.h"

namespace {

// Runs the head scanner, the chunk decoder and the method look-up against tables of literal inputs
// and expected outcomes. Scan and Dechunk each start from a zeroed state, play one input through
// it in the pieces a test asks for, and reduce the run to a small value that can be compared. The
// table tests call them with no cut, with each single cut and with all cuts at once, so a state
// that is lost or misread between two calls shows up as a different outcome. The method test needs
// no pieces and checks the look-up in both directions.
struct ScanOutcome {
    HRLN_H1_SCAN_RESULT eResult;
    // Zero unless the result is HRLN_H1_SCAN_DONE, so that expected values need not know what a
    // failed scan leaves behind.
    uint32_t unHeadLength;
    bool operator==(const ScanOutcome&) const = default;
};

// Feeds the bytes in pieces ending at the given cut positions (and the end), as
// the read path does: the held bytes grow, the scan resumes.
ScanOutcome Scan(const std::string& a_bytes, const std::vector<size_t>& a_cuts, bool a_bCheckMethod = true)
{
    // Lives across all calls of one run; zeroed, it stands at the start of a head.
    HRLN_H1_SCAN scan{};
    std::vector<size_t> ends = a_cuts;
    ends.push_back(a_bytes.size());
    // Each end is a total length and not the size of a piece: a cut at 5 in a 27-byte head gives
    // calls with 5 and then 27 bytes, both from the start of the buffer. Cuts must therefore
    // ascend.
    for (size_t end : ends) {
        const HRLN_H1_SCAN_RESULT result = HRLN_H1_ScanHead(&scan, a_bytes.data(), static_cast<uint32_t>(end), a_bCheckMethod);
        // The first definite result ends the run, so an error found early in the bytes is reported
        // even if later pieces would complete the head.
        if (result != HRLN_H1_SCAN_MORE) {
            return {result, result == HRLN_H1_SCAN_DONE ? scan.unHeadLength : 0};
        }
    }
    return {HRLN_H1_SCAN_MORE, 0};
}

TEST(H1Scan, OutcomeDoesNotDependOnHowTheBytesArrive)
{
    // Behind the 19 bytes of "GET / HTTP/1.1\r\nX: " these 8200 pass the limit of 8192 before an
    // end can appear, so the long heads fail with or without their blank line.
    const std::string big(8200, 'b');
    struct Case {
        const char* strName;
        std::string bytes;
        ScanOutcome expected;
    };
    const std::string plain = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    // The end is the exact sequence CR LF CR LF: "GET /\r\r\n\r\n" has it in its last four bytes
    // and gives 10. The method check comes before the end, so a leading blank line fails on its
    // first character although the sequence is there. "get" alone still gives MORE, because the
    // letters are judged from the fourth byte on.
    const Case cases[] = {
        {"complete head", plain, {HRLN_H1_SCAN_DONE, static_cast<uint32_t>(plain.size())}},
        {"body bytes behind the head stay out", plain + "BODY", {HRLN_H1_SCAN_DONE, static_cast<uint32_t>(plain.size())}},
        {"pipelined second head", plain + plain, {HRLN_H1_SCAN_DONE, static_cast<uint32_t>(plain.size())}},
        {"CR LF CR without the last LF", "GET / HTTP/1.1\r\nHost: a\r\n\r", {HRLN_H1_SCAN_MORE, 0}},
        {"LF LF is no end", "GET / HTTP/1.1\nHost: a\n\n", {HRLN_H1_SCAN_MORE, 0}},
        {"CR CR LF LF is no end", "GET / HTTP/1.1\r\r\n\nX", {HRLN_H1_SCAN_MORE, 0}},
        {"CR CR LF CR LF ends", "GET /\r\r\n\r\n", {HRLN_H1_SCAN_DONE, 10}},
        {"ten-letter method passes", "ABCDEFGHIJ / HTTP/1.1\r\n\r\n", {HRLN_H1_SCAN_DONE, 25}},
        {"eleven-letter method", "ABCDEFGHIJK / HTTP/1.1\r\n\r\n", {HRLN_H1_SCAN_METHOD_LONG, 0}},
        {"long method without a space yet", "ABCDEFGHIJKLMNOP", {HRLN_H1_SCAN_METHOD_LONG, 0}},
        {"lower-case method", "get / HTTP/1.1\r\n\r\n", {HRLN_H1_SCAN_METHOD_CHARS, 0}},
        {"digit in the method", "G3T / HTTP/1.1\r\n\r\n", {HRLN_H1_SCAN_METHOD_CHARS, 0}},
        {"an empty line first", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", {HRLN_H1_SCAN_METHOD_CHARS, 0}},
        {"three bytes are not checked yet", "get", {HRLN_H1_SCAN_MORE, 0}},
        {"head of 8193 bytes", "GET / HTTP/1.1\r\nX: " + big + "\r\n\r\n", {HRLN_H1_SCAN_TOO_LONG, 0}},
        {"no end within 8192 bytes", "GET / HTTP/1.1\r\nX: " + big, {HRLN_H1_SCAN_TOO_LONG, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strName);
        EXPECT_EQ(Scan(c.bytes, {}), c.expected);
        std::vector<size_t> everyByte;
        // The 27 bytes of the plain head give 26 two-piece runs; the same loop collects the cuts
        // for the byte-by-byte run. Scan adds the full length itself, so it is no cut here.
        for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
            EXPECT_EQ(Scan(c.bytes, {cut}), c.expected) << "split at " << cut;
            everyByte.push_back(cut);
        }
        EXPECT_EQ(Scan(c.bytes, everyByte), c.expected);
    }
}

TEST(H1Scan, HeadOfExactly8192BytesIsTakenAndTheMethodCheckCanBeOff)
{
    const std::string start = "GET / HTTP/1.1\r\nX: ";
    // The fill is 8192 - 19 - 4 = 8169 bytes, the 4 being the closing CR LF CR LF. This is the
    // largest head that passes, as the limit itself still counts as within.
    const std::string head = start + std::string(8192 - start.size() - 4, 'x') + "\r\n\r\n";
    ASSERT_EQ(head.size(), 8192u);
    EXPECT_EQ(Scan(head, {}), (ScanOutcome{HRLN_H1_SCAN_DONE, 8192}));
    // With the check on, the same lower-case method gives HRLN_H1_SCAN_METHOD_CHARS.
    EXPECT_EQ(Scan("get / HTTP/1.1\r\n\r\n", {}, false), (ScanOutcome{HRLN_H1_SCAN_DONE, 18}));
    // The end found while the method has not ended yet.
    for (size_t cut = 1; cut < 8; ++cut) {
        // There is no space after the method, so the scan meets the end, at 3 + 4 = 7 bytes, while
        // still inside it. Cut 7 delivers exactly the head, and the X behind it is not needed.
        EXPECT_EQ(Scan("GET\r\n\r\nX", {cut}, false), (ScanOutcome{HRLN_H1_SCAN_DONE, 7})) << cut;
    }
}

struct ChunkOutcome {
    // Runs parallel to extensions: a size line adds one entry to both, while the closing zero
    // chunk adds none.
    std::vector<std::string> chunks;  // the data of each chunk, as the application reads it
    std::vector<std::string> extensions;
    HRLN_H1_CHUNK_RESULT eEnd;
    bool operator==(const ChunkOutcome&) const = default;
};

// Decodes a chunked body that arrives in pieces ending at the cut positions:
// size lines through the decoder, each chunk's data taken as its size says.
ChunkOutcome Dechunk(const std::string& a_body, const std::vector<size_t>& a_cuts)
{
    HRLN_H1_CHUNK chunk{};
    ChunkOutcome out{{}, {}, HRLN_H1_CHUNK_MORE};
    std::vector<size_t> ends = a_cuts;
    ends.push_back(a_body.size());
    // Counts from the start of the whole body and carries over from piece to piece; bytes from pos
    // up to end have arrived but are not used yet.
    size_t pos = 0;
    uint32_t unData = 0;  // data bytes of the current chunk still to take
    for (size_t end : ends) {
        while (pos < end) {
            // Chunk data bypasses the decoder, but the CR LF behind it does not. In
            // "5\r\nhello\r\n0\r\n\r\n" the decoder takes 3 bytes, the next 5 are copied here, and
            // it resumes at the CR, which is how it can notice a missing line end.
            if (unData != 0) {
                // Data may straddle a cut: with 3 of 5 bytes in this piece, the other 2 are taken
                // from the next.
                const size_t n = std::min<size_t>(unData, end - pos);
                out.chunks.back() += a_body.substr(pos, n);
                pos += n;
                unData -= static_cast<uint32_t>(n);
                continue;
            }
            uint32_t unTaken = 0;
            const HRLN_H1_CHUNK_RESULT result = HRLN_H1_ChunkFeed(&chunk, a_body.data() + pos, static_cast<uint32_t>(end - pos), &unTaken);
            // The decoder may stop short of the bytes offered, as it does after a size line with
            // data behind it. The loop relies on it taking at least one byte whenever it asks for
            // more.
            pos += unTaken;
            if (result == HRLN_H1_CHUNK_SIZE) {
                // The entry is made before any data arrives, so a body that ends right after its
                // size line still shows one empty chunk.
                out.chunks.emplace_back();
                out.extensions.emplace_back(HRLN_H1_ChunkExtension(&chunk));
                unData = chunk.unSize;
            } else if (result != HRLN_H1_CHUNK_MORE) {
                out.eEnd = result;
                return out;
            }
        }
    }
    return out;
}

TEST(H1Chunk, BodiesDecodeAlikeWhateverThePieces)
{
    struct Case {
        const char* strName;
        std::string body;
        ChunkOutcome expected;
    };
    // The trailer limit counts the closing blank line: "X: " with 8185 letters and two CR LF is 3
    // + 8185 + 4 = 8192 and passes, one letter more is refused. FFFFFFFF still fits a 32-bit size,
    // 100000000 does not. The NUL case gives its length, 11, because a plain literal would end at
    // the NUL. A hundred zeros fail by the length of the line, not by their value.
    const Case cases[] = {
        {"one chunk", "5\r\nhello\r\n0\r\n\r\n", {{"hello"}, {""}, HRLN_H1_CHUNK_END}},
        {"two chunks and an extension", "3;name=x\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n",
         {{"abc", "0123456789"}, {"name=x", ""}, HRLN_H1_CHUNK_END}},
        {"upper and lower hex", "a\r\n0123456789\r\nB\r\n0123456789x\r\n0\r\n\r\n",
         {{"0123456789", "0123456789x"}, {"", ""}, HRLN_H1_CHUNK_END}},
        {"leading zeros", "0005\r\nhello\r\n000\r\n\r\n", {{"hello"}, {""}, HRLN_H1_CHUNK_END}},
        {"final chunk only", "0\r\n\r\n", {{}, {}, HRLN_H1_CHUNK_END}},
        {"data without its CRLF", "5\r\nhello5\r\nworld\r\n0\r\n\r\n", {{"hello"}, {""}, HRLN_H1_CHUNK_MISSED_CRLF}},
        {"CRLF before the first chunk", "\r\n5\r\nhello\r\n0\r\n\r\n", {{}, {}, HRLN_H1_CHUNK_EXTRA_CRLF}},
        {"not a number", "x\r\n", {{}, {}, HRLN_H1_CHUNK_INVALID}},
        {"empty size", ";ext\r\n", {{}, {}, HRLN_H1_CHUNK_UNDECODABLE}},
        {"size above 32 bits", "100000000\r\n", {{}, {}, HRLN_H1_CHUNK_UNDECODABLE}},
        {"size of 32 bits", "FFFFFFFF\r\n", {{""}, {""}, HRLN_H1_CHUNK_MORE}},
        // Trailer fields are read and dropped (RFC 9112 7.1.2); one that is no field line is refused.
        {"a trailer", "0\r\nX-T: 1\r\n\r\n", {{}, {}, HRLN_H1_CHUNK_END}},
        {"trailers after data", "5\r\nhello\r\n0\r\nA:1\r\nB:\r\nC: \xC3\xA9 \t\r\n\r\n", {{"hello"}, {""}, HRLN_H1_CHUNK_END}},
        {"a trailer without a colon", "0\r\nX-T\r\n\r\n", {{}, {}, HRLN_H1_CHUNK_BAD_TRAILER}},
        {"a trailer with an empty name", "0\r\n: 1\r\n\r\n", {{}, {}, HRLN_H1_CHUNK_BAD_TRAILER}},
        {"a folded trailer", "0\r\nX: 1\r\n 2\r\n\r\n", {{}, {}, HRLN_H1_CHUNK_BAD_TRAILER}},
        {"a blank in a trailer name", "0\r\nX T: 1\r\n\r\n", {{}, {}, HRLN_H1_CHUNK_BAD_TRAILER}},
        {"a lone LF in a trailer", "0\r\nX: 1\nY: 2\r\n\r\n", {{}, {}, HRLN_H1_CHUNK_BAD_TRAILER}},
        {"a lone CR in a trailer", "0\r\nX: 1\rY: 2\r\n\r\n", {{}, {}, HRLN_H1_CHUNK_BAD_TRAILER}},
        {"a NUL in a trailer", std::string("0\r\nX: \0\r\n\r\n", 11), {{}, {}, HRLN_H1_CHUNK_BAD_TRAILER}},
        {"a control character in a trailer", "0\r\nX: a\x01z\r\n\r\n", {{}, {}, HRLN_H1_CHUNK_BAD_TRAILER}},
        {"trailers of 8192 bytes", "0\r\nX: " + std::string(8192 - 7, 't') + "\r\n\r\n", {{}, {}, HRLN_H1_CHUNK_END}},
        {"trailers above 8192 bytes", "0\r\nX: " + std::string(8192 - 6, 't') + "\r\n\r\n", {{}, {}, HRLN_H1_CHUNK_BAD_TRAILER}},
        // A lone CR or LF anywhere in the framing: a peer that ends lines at it reads another body.
        {"a LF in an extension", "5;a\nb\r\nhello\r\n0\r\n\r\n", {{}, {}, HRLN_H1_CHUNK_INVALID}},
        {"a CR in an extension", "5;a\rb\r\nhello\r\n0\r\n\r\n", {{}, {}, HRLN_H1_CHUNK_INVALID}},
        {"a size line ended by LF", "5\nhello\r\n0\r\n\r\n", {{}, {}, HRLN_H1_CHUNK_INVALID}},
        {"a size line ended by CR", "5\rhello\r\n0\r\n\r\n", {{}, {}, HRLN_H1_CHUNK_INVALID}},
        {"data ended by LF", "5\r\nhello\n0\r\n\r\n", {{"hello"}, {""}, HRLN_H1_CHUNK_INVALID}},
        {"the last chunk ended by LF", "0\n\r\n", {{}, {}, HRLN_H1_CHUNK_INVALID}},
        {"the body ended by LF", "0\r\n\n", {{}, {}, HRLN_H1_CHUNK_INVALID_FINAL}},
        {"LF before CR at the end", "0\r\n\n\r", {{}, {}, HRLN_H1_CHUNK_INVALID_FINAL}},
        {"a line of 100 bytes", std::string(100, '0'), {{}, {}, HRLN_H1_CHUNK_INVALID}},
        {"body cut short", "5\r\nhel", {{"hel"}, {""}, HRLN_H1_CHUNK_MORE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strName);
        EXPECT_EQ(Dechunk(c.body, {}), c.expected);
        std::vector<size_t> everyByte;
        // Cuts also fall inside size lines, between CR and LF and within trailers, where the
        // decoder has to remember half a token. Even a failing body must give the same chunks
        // before its error.
        for (size_t cut = 1; cut < c.body.size(); ++cut) {
            EXPECT_EQ(Dechunk(c.body, {cut}), c.expected) << "split at " << cut;
            everyByte.push_back(cut);
        }
        EXPECT_EQ(Dechunk(c.body, everyByte), c.expected);
    }
}

TEST(H1Methods, TheFifteenRowsAndNothingElse)
{
    struct Case {
        const char* strName;
        uint32_t unCode;
    };
    // Code 0 means that no row matched. The look-up respects case and the full length, so "get"
    // and "GETS" find nothing.
    const Case cases[] = {
        {"GET", HRLN_HTTP_METHOD_GET},         {"HEAD", HRLN_HTTP_METHOD_HEAD},       {"POST", HRLN_HTTP_METHOD_POST},
        {"PUT", HRLN_HTTP_METHOD_PUT},         {"DELETE", HRLN_HTTP_METHOD_DELETE},   {"OPTIONS", HRLN_HTTP_METHOD_OPTIONS},
        {"PROPFIND", 7},                       {"PROPPATCH", 8},                      {"MKCOL", 9},
        {"COPY", 10},                          {"MOVE", 11},                          {"LOCK", 12},
        {"UNLOCK", 13},                        {"PATCH", 14},                         {"INDIRECT_ACCESS", 15},
        {"get", 0},                            {"GETS", 0},                           {"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HRLN_HTTP_LookupMethod(c.strName, static_cast<uint32_t>(std::strlen(c.strName))), c.unCode) << c.strName;
        // Code 0 belongs to no method, so the way back from code to name is checked for real rows
        // alone.
        if (c.unCode != 0) {
            EXPECT_STREQ(HRLN_HTTP_MethodName(c.unCode), c.strName);
        }
    }
}

}  // namespace
