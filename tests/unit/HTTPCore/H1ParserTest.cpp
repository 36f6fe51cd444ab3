// Request heads through the head scanner and the parser alone, without a
// socket: the scanner is fed each head whole, split at every byte and byte by
// byte, the parser then gets the head the scanner found.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TestCore.h"
#include "fuzz/H1FuzzInput.h"
#include "harlune/Core/HTTPCore/HttpInternal.h"

namespace {

using namespace std::string_literals;

// The head length the scanner finds when the bytes arrive in pieces ending at the cuts.
uint32_t ScanInPieces(const std::string& a_head, const std::vector<size_t>& a_cuts)
{
    HRLN_H1_SCAN scan{};
    std::vector<size_t> ends = a_cuts;
    ends.push_back(a_head.size());
    for (size_t end : ends) {
        const HRLN_H1_SCAN_RESULT result = HRLN_H1_ScanHead(&scan, a_head.data(), static_cast<uint32_t>(end), true);
        if (result == HRLN_H1_SCAN_DONE) {
            return scan.unHeadLength;
        }
        if (result != HRLN_H1_SCAN_MORE) {
            return 0;
        }
    }
    return 0;
}

// A slot of its own without socket (a refusal cannot answer), the head in its receive buffer.
class ParsedHead {
public:
    explicit ParsedHead(const std::string& a_head)
        : m_pCib(std::make_unique<CIB>()), m_pBuffer(std::make_unique<char[]>(HRLN_CIB_RECEIVE_BUFFER))
    {
        std::memcpy(m_pBuffer.get(), a_head.data(), a_head.size());
        m_pBuffer[a_head.size()] = '\0';
        m_pCib->strReceiveBuffer = m_pBuffer.get();
        m_pCib->pECB = &m_pCib->tECB;
        HRLN_ECB_InitECB(m_pCib->pECB);
        m_pCib->pECB->ConnId = m_pCib.get();
        m_result = HRLN_ParseHeader(m_pCib->pECB, m_pBuffer.get(), static_cast<uint32_t>(a_head.size()));
    }
    ~ParsedHead() { ECB_CleanUp(m_pCib->pECB, 0); }

    HRESULT32 Result() const { return m_result; }
    const ECB& Ecb() const { return *m_pCib->pECB; }
    std::optional<std::string> Header(const char* a_strName) const
    {
        const HRLN_HTTP_HEADER* pHeader = HRLN_HTTP_FindHeader(m_pCib->pECB, a_strName, static_cast<uint32_t>(std::strlen(a_strName)));
        if (pHeader == nullptr) {
            return std::nullopt;
        }
        return std::string(pHeader->mstrValue.strContent, pHeader->mstrValue.unLength);
    }

private:
    std::unique_ptr<CIB> m_pCib;
    std::unique_ptr<char[]> m_pBuffer;
    HRESULT32 m_result = 0;
};

using Headers = std::vector<std::pair<const char*, std::optional<std::string>>>;

struct Case {
    const char* strName;
    std::string head;
    uint16_t unStatus;             // of the parser's result
    const char* strTarget;         // for accepted heads
    const char* strPath;
    uint32_t unVersion;
    uint32_t unFlags;              // keep-alive, chunked request, body: those expected set
    Headers headers;               // nullopt: not there
};

constexpr uint32_t ALIVE = HRLN_FLAG_KEEP_ALIVE;
constexpr uint32_t CHUNKED = HRLN_FLAG_CHUNKED_REQUEST | HRLN_FLAG_HAS_BODY;
constexpr uint32_t OBSERVED = HRLN_FLAG_KEEP_ALIVE | HRLN_FLAG_CHUNKED_REQUEST | HRLN_FLAG_HAS_BODY | HRLN_FLAG_TRAILERS;
constexpr uint16_t OK = ST_OK;

// A head of Host and a_unCount more field lines, each made by a_line from its number.
std::string WithFields(uint32_t a_unCount, std::string (*a_line)(uint32_t))
{
    std::string head = "GET / HTTP/1.1\r\nHost: a\r\n";
    for (uint32_t i = 0; i < a_unCount; ++i) {
        head += a_line(i) + "\r\n";
    }
    return head + "\r\n";
}
std::string Distinct(uint32_t a_unIndex) { return "X-" + std::to_string(a_unIndex) + ": v"; }
std::string Repeat(uint32_t) { return "X-A: 1"; }

const Case CASES[] = {
    {"plain GET", "GET /index.html?a=1 HTTP/1.1\r\nHost: drive\r\n\r\n", OK, "/index.html?a=1", "/index.html",
     HRLN_HTTP_VERSION_1_1, ALIVE, {{"host", "drive"}, {"HOST", "drive"}, {"accept", std::nullopt}}},
    {"values are trimmed, names keep their case", "GET / HTTP/1.1\r\nHost:  a \t\r\nX-Mixed-Case:\tv w \r\n\r\n", OK, "/", "/",
     HRLN_HTTP_VERSION_1_1, ALIVE, {{"host", "a"}, {"x-mixed-case", "v w"}}},
    {"repeats joined in order, known and other names found after the join",
     "GET / HTTP/1.1\r\nAccept: a\r\nCookie: c=1\r\nHost: h\r\nACCEPT: b\r\nX-One: 1\r\ncookie: d=2\r\naccept: c\r\n\r\n", OK, "/", "/",
     HRLN_HTTP_VERSION_1_1, ALIVE, {{"accept", "a, b, c"}, {"cookie", "c=1; d=2"}, {"host", "h"}, {"x-one", "1"}}},
    {"HTTP/1.0 without headers", "GET /x HTTP/1.0\r\n\r\n", OK, "/x", "/x", HRLN_HTTP_VERSION_1_0, 0, {{"host", std::nullopt}}},
    {"connection close", "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", OK, "/", "/", HRLN_HTTP_VERSION_1_1, 0, {}},
    {"chunked body, trailers accepted", "POST /u HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTE: trailers\r\n\r\n", OK, "/u",
     "/u", HRLN_HTTP_VERSION_1_1, ALIVE | CHUNKED | HRLN_FLAG_TRAILERS, {}},
    {"absolute form of the own scheme and leading slashes",
     "GET http://drive//a/b HTTP/1.1\r\nHost: drive\r\n\r\n", OK, "/a/b", "/a/b", HRLN_HTTP_VERSION_1_1, ALIVE, {}},
    {"a value of bytes above ASCII", "GET / HTTP/1.1\r\nHost: a\r\nCookie: a=\xc3\xa9\r\n\r\n", OK, "/", "/", HRLN_HTTP_VERSION_1_1,
     ALIVE, {{"cookie", "a=\xc3\xa9"}}},
    {"absolute form of the other scheme stays the path", "GET https://drive/a HTTP/1.1\r\nHost: drive\r\n\r\n", OK,
     "https://drive/a", "https://drive/a", HRLN_HTTP_VERSION_1_1, ALIVE, {}},
    {"an asterisk for OPTIONS", "OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n", OK, "*", "*", HRLN_HTTP_VERSION_1_1, ALIVE, {}},

    {"names of every token character", "GET / HTTP/1.1\r\nHost: a\r\nX!#$%&'*+-.^_`|~09az: v\r\n\r\n", OK, "/", "/",
     HRLN_HTTP_VERSION_1_1, ALIVE, {{"x!#$%&'*+-.^_`|~09az", "v"}}},
    // Refused heads.
    {"a name with parentheses", "GET / HTTP/1.1\r\nHost: a\r\nX(a): v\r\n\r\n", ST_MALFORMED, nullptr, nullptr, 0, 0, {}},
    {"a name with a separator", "GET / HTTP/1.1\r\nHost: a\r\nX/y: v\r\n\r\n", ST_MALFORMED, nullptr, nullptr, 0, 0, {}},
    {"a name with a byte above ASCII", "GET / HTTP/1.1\r\nHost: a\r\nX\xc3\xa4: v\r\n\r\n", ST_MALFORMED, nullptr, nullptr, 0, 0,
     {}},
    {"a name with a control character", "GET / HTTP/1.1\r\nHost: a\r\nX\x7f: v\r\n\r\n", ST_MALFORMED, nullptr, nullptr, 0, 0, {}},
    {"a target that is no path", "GET bench.html HTTP/1.1\r\nHost: a\r\n\r\n", ST_MALFORMED, nullptr, nullptr, 0, 0, {}},
    // No URI holds a backslash (RFC 3986): a peer that reads it as "/" names another resource.
    {"a leading backslash", "GET \\a HTTP/1.1\r\nHost: a\r\n\r\n", ST_MALFORMED_REQUEST, nullptr, nullptr, 0, 0, {}},
    {"a backslash in the path", "GET http://drive//a\\b HTTP/1.1\r\nHost: drive\r\n\r\n", ST_MALFORMED_REQUEST, nullptr, nullptr, 0, 0, {}},
    {"a backslash in the query", "GET /a?b=\\ HTTP/1.1\r\nHost: a\r\n\r\n", ST_MALFORMED_REQUEST, nullptr, nullptr, 0, 0, {}},
    {"a target that is a query alone", "GET ?a=1 HTTP/1.1\r\nHost: a\r\n\r\n", ST_MALFORMED, nullptr, nullptr, 0, 0, {}},
    {"an asterisk for GET", "GET * HTTP/1.1\r\nHost: a\r\n\r\n", ST_MALFORMED, nullptr, nullptr, 0, 0, {}},
    {"an authority for GET", "GET drive:80 HTTP/1.1\r\nHost: a\r\n\r\n", ST_MALFORMED, nullptr, nullptr, 0, 0, {}},
    {"a scheme without its slashes", "GET http:x HTTP/1.1\r\nHost: a\r\n\r\n", ST_MALFORMED, nullptr, nullptr, 0, 0, {}},
    {"a blank inside a name", "GET / HTTP/1.1\r\nHost: a\r\nBad Name: x\r\n\r\n", ST_MALFORMED, nullptr, nullptr, 0, 0, {}},
    {"a blank before the colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", ST_MALFORMED, nullptr, nullptr, 0, 0, {}},
    {"a tab before the colon", "GET / HTTP/1.1\r\nHost\t: a\r\n\r\n", ST_MALFORMED, nullptr, nullptr, 0, 0, {}},
    {"a NUL in a value", "GET / HTTP/1.1\r\nHost: a\r\nX: a\0b\r\n\r\n"s, ST_MALFORMED, nullptr, nullptr, 0, 0, {}},
    {"a bare CR in a value", "GET / HTTP/1.1\r\nHost: a\r\nX: a\rb\r\n\r\n", ST_MALFORMED, nullptr, nullptr, 0, 0, {}},
    {"a control below the blank in a value", "GET / HTTP/1.1\r\nHost: a\r\nX: a\x01" "b\r\n\r\n", ST_MALFORMED, nullptr, nullptr, 0, 0, {}},
    {"an escape in a value", "GET / HTTP/1.1\r\nHost: a\r\nX: a\x1b[0m\r\n\r\n", ST_MALFORMED, nullptr, nullptr, 0, 0, {}},
    {"a vertical tab in a value", "GET / HTTP/1.1\r\nHost: a\r\nX: a\x0b" "b\r\n\r\n", ST_MALFORMED, nullptr, nullptr, 0, 0, {}},
    {"a DEL in a value", "GET / HTTP/1.1\r\nHost: a\r\nX: a\x7f\r\n\r\n", ST_MALFORMED, nullptr, nullptr, 0, 0, {}},
    {"a tab inside a value", "GET / HTTP/1.1\r\nHost: a\r\nX: a\tb\r\n\r\n", OK, "/", "/", HRLN_HTTP_VERSION_1_1, ALIVE,
     {{"x", "a\tb"}}},
    {"80 fields, the most a head holds", WithFields(79, Distinct), OK, "/", "/", HRLN_HTTP_VERSION_1_1, ALIVE,
     {{"x-0", "v"}, {"x-78", "v"}}},
    {"81 fields", WithFields(80, Distinct), ST_HEAD_TOO_LARGE, nullptr, nullptr, 0, 0, {}},
    // Too many is the cause, before the repeat rule would refuse the second.
    {"100 repeats of a name that is no list", WithFields(100, Repeat), ST_HEAD_TOO_LARGE, nullptr, nullptr, 0, 0, {}},
    {"3 repeats of a name that is no list", WithFields(3, Repeat), ST_MALFORMED, nullptr, nullptr, 0, 0, {}},
    {"a NUL in the target", "GET /a\0b HTTP/1.1\r\nHost: a\r\n\r\n"s, ST_MALFORMED, nullptr, nullptr, 0, 0, {}},
    {"a folded line", "GET / HTTP/1.1\r\nHost: a\r\nX: 1\r\n 2\r\n\r\n", ST_MALFORMED, nullptr, nullptr, 0, 0, {}},
    {"a line without colon", "GET / HTTP/1.1\r\nHost: a\r\nNoColon\r\n\r\n", ST_MALFORMED, nullptr, nullptr, 0, 0, {}},
    {"a line ending in a bare LF", "GET / HTTP/1.1\r\nHost: a\nX: 1\r\n\r\n", ST_MALFORMED, nullptr, nullptr, 0, 0, {}},
    {"two host headers", "GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n", ST_MALFORMED, nullptr, nullptr, 0, 0, {}},
    {"a repeated name that is no list", "GET / HTTP/1.1\r\nHost: a\r\nX-Id: 1\r\nx-id: 2\r\n\r\n", ST_MALFORMED, nullptr, nullptr,
     0, 0, {}},
    {"two content-lengths", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n", ST_MALFORMED, nullptr,
     nullptr, 0, 0, {}},
    {"no host", "GET / HTTP/1.1\r\nAccept: x\r\n\r\n", ST_MALFORMED_REQUEST, nullptr, nullptr, 0, 0, {}},
    {"HTTP/1.1 without headers", "GET / HTTP/1.1\r\n\r\n", ST_MALFORMED_REQUEST, nullptr, nullptr, 0, 0, {}},
    {"content-length and chunked", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n",
     ST_MALFORMED_REQUEST, nullptr, nullptr, 0, 0, {}},
    {"a blank behind the version", "GET / HTTP/1.1 \r\nHost: a\r\n\r\n", ST_MALFORMED, nullptr, nullptr, 0, 0, {}},
    {"no version", "GET /\r\nHost: a\r\n\r\n", ST_MALFORMED, nullptr, nullptr, 0, 0, {}},
    {"version 1.10", "GET / HTTP/1.10\r\nHost: a\r\n\r\n", ST_UNSUPPORTED_VERSION, nullptr, nullptr, 0, 0, {}},
    {"version 2 on HTTP/1", "GET / HTTP/2\r\nHost: a\r\n\r\n", ST_MALFORMED_REQUEST, nullptr, nullptr, 0, 0, {}},
    {"unknown method", "FETCH / HTTP/1.1\r\nHost: a\r\n\r\n", ST_UNKNOWN_METHOD, nullptr, nullptr, 0, 0, {}},
    {"a target of 512 bytes", "GET /" + std::string(511, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n", ST_MALFORMED, nullptr, nullptr, 0,
     0, {}},
};

TEST(H1Parser, HeadTable)
{
    TestCore core(HRLN_LVL_FATAL);
    H1FuzzUseCore(core.Mcb());
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.strName);
        ASSERT_EQ(ScanInPieces(c.head, {}), c.head.size());
        std::vector<size_t> everyByte;
        for (size_t cut = 1; cut < c.head.size(); ++cut) {
            ASSERT_EQ(ScanInPieces(c.head, {cut}), c.head.size()) << "split at " << cut;
            everyByte.push_back(cut);
        }
        ASSERT_EQ(ScanInPieces(c.head, everyByte), c.head.size());

        const ParsedHead parsed(c.head);
        EXPECT_EQ(HRLN_STATUS(parsed.Result()), c.unStatus);
        if (c.unStatus != OK) {
            EXPECT_EQ(parsed.Ecb().unFlags & HRLN_FLAG_KEEP_ALIVE, 0u);
            continue;
        }
        const ECB& ecb = parsed.Ecb();
        EXPECT_STREQ(ecb.strQueryString, c.strTarget);
        EXPECT_STREQ(ecb.strPath, c.strPath);
        EXPECT_EQ(ecb.unVersion, c.unVersion);
        EXPECT_EQ(ecb.unFlags & OBSERVED, c.unFlags);
        for (const auto& [strName, value] : c.headers) {
            EXPECT_EQ(parsed.Header(strName), value) << strName;
        }
    }
}

// The method and the target are handed out as C strings; the header lines stay as received.
TEST(H1Parser, MethodAndTargetAreTerminatedInPlaceAndTheLinesStay)
{
    TestCore core(HRLN_LVL_FATAL);
    H1FuzzUseCore(core.Mcb());
    const ParsedHead parsed("PROPPATCH /a/b HTTP/1.1\r\nHost: a\r\nX: 1\r\n\r\n");
    ASSERT_EQ(parsed.Result(), ECB_OK);
    EXPECT_STREQ(parsed.Ecb().strVerb, "PROPPATCH");
    EXPECT_EQ(HRLN_ECB_Method(&parsed.Ecb()), HRLN_HTTP_METHOD_PROPPATCH);
    EXPECT_EQ(std::string(parsed.Ecb().strRawHeaders, 16), "Host: a\r\nX: 1\r\n\r");
    EXPECT_EQ(parsed.Ecb().unPathSegments, 2u);
}

// Every known name is found through its id whatever its case; a name that
// only begins like a known one is another name.
TEST(H1Parser, KnownNamesAreClassifiedWhateverTheirCase)
{
    const std::pair<const char*, HRLN_HTTP_HEADER_ID> cases[] = {
        {"Host", HRLN_HDR_HOST},
        {"CONTENT-LENGTH", HRLN_HDR_CONTENT_LENGTH},
        {"te", HRLN_HDR_TE},
        {"Proxy-Authenticate", HRLN_HDR_PROXY_AUTHENTICATE},
        {"sec-fetch-site", HRLN_HDR_SEC_FETCH_SITE},
        {"Cookie", HRLN_HDR_COOKIE},
        {"cookies", HRLN_HDR_OTHER},
        {"hosts", HRLN_HDR_OTHER},
        {"t", HRLN_HDR_OTHER},
        {"", HRLN_HDR_OTHER},
        {"proxy-authenticatex", HRLN_HDR_OTHER},
        {"x-forwarded-for", HRLN_HDR_OTHER},
    };
    for (const auto& [strName, eId] : cases) {
        EXPECT_EQ(HRLN_HTTP_ClassifyHeader(strName, static_cast<uint32_t>(std::strlen(strName))), eId) << strName;
    }
}

}  // namespace
