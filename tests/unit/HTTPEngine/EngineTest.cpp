// The request block's operations as an application uses them, over real
// sockets: body reads, response writing (buffered, direct, chunked), the empty
// close, header rules, the error answer, internal re-dispatch, passing a
// request on, and what the access log shows.
#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "harlune/Core/HTTPCore/HttpInternal.h"

namespace {

const std::string GET_T = "GET /t/x HTTP/1.1\r\nHost: a\r\n\r\n";

std::string Request(const std::string& a_strMethod, const std::string& a_strPath, const std::string& a_strHeaders = "",
                    const std::string& a_strBody = "")
{
    return a_strMethod + " " + a_strPath + " HTTP/1.1\r\nHost: a\r\n" + a_strHeaders + "\r\n" + a_strBody;
}

HRESULT32 Answer(ECB* a_pECB, const std::string& a_strBody, const char* a_strStatus = "200 OK")
{
    ECB* pECB = a_pECB;
    const MSTR body = MSTR_View(a_strBody.data(), static_cast<uint32_t>(a_strBody.size()));
    return pECB->HTTP_SendResponse(&pECB, &body, a_strStatus, "text/plain", nullptr, nullptr);
}

// ---- the request body ---------------------------------------------------------------------

// Reads the body in pieces of six bytes on read events, recording each answer.
struct BodyReader {
    std::string body;
    std::vector<HRESULT32> results;

    static HRESULT32 OnRead(ECB* a_pECB, void* a_pvCookie, HRESULT32)
    {
        auto* self = static_cast<BodyReader*>(a_pvCookie);
        char buffer[6];
        HRESULT32 result = 0;
        do {
            uint32_t unBytes = sizeof(buffer);
            result = a_pECB->HTTP_ReadRemote(a_pECB->ConnId, buffer, &unBytes);
            self->results.push_back(result);
            self->body.append(buffer, unBytes);
        } while (result == HRLN_RESULT(ST_OK, MODULE_HTTPCORE) && self->body.size() % 6 == 0);
        if (result == HRLN_RESULT(ST_HANDLED, MODULE_HTTPCORE)) {
            Answer(a_pECB, self->body);
        }
        return result;
    }
};

class Body : public Engine {};

TEST_F(Body, ContentLengthBodyIsReadInPiecesAndEndsWithDone)
{
    BodyReader reader;
    OnRequest([&](ECB* a_pECB) { return a_pECB->HTTP_ReadRemoteAsync(a_pECB->ConnId, BodyReader::OnRead, &reader); });
    const Response r = Ask(Request("POST", "/t/body", "Content-Length: 10\r\n", "0123456789"), false);
    EXPECT_EQ(r.body, "0123456789") << r.raw;
    auto lock = Lock();
    ASSERT_EQ(reader.results.size(), 2u);
    EXPECT_EQ(reader.results[0], HRLN_RESULT(ST_OK, MODULE_HTTPCORE));
    EXPECT_EQ(reader.results[1], HRLN_RESULT(ST_HANDLED, MODULE_HTTPCORE));
}

TEST_F(Body, ChunkedBodyIsDecodedAcrossChunks)
{
    BodyReader reader;
    OnRequest([&](ECB* a_pECB) { return a_pECB->HTTP_ReadRemoteAsync(a_pECB->ConnId, BodyReader::OnRead, &reader); });
    const int fd = Connect();
    sockclient::SendAll(fd, Request("POST", "/t/body", "Transfer-Encoding: chunked\r\n", "5;ext=1\r\nhello\r\n"));
    sockclient::SendAll(fd, "7\r\n, world\r\n0\r\n\r\n");
    const Response r = Read(fd);
    ::close(fd);
    EXPECT_EQ(r.body, "hello, world") << r.raw;
}

TEST_F(Body, ReadingWithoutABodyTakesNothingSoThePipelinedRequestIsAnswered)
{
    std::vector<std::pair<HRESULT32, uint32_t>> reads;
    OnRequest([&](ECB* a_pECB) {
        char buffer[64];
        uint32_t unBytes = sizeof(buffer);
        reads.emplace_back(a_pECB->HTTP_ReadRemote(a_pECB->ConnId, buffer, &unBytes), unBytes);
        return Answer(a_pECB, a_pECB->strPath);
    });
    const int fd = Connect();
    sockclient::SendAll(fd, Request("POST", "/t/first") + Request("GET", "/t/second"));
    const Response first = Read(fd);
    const Response second = Read(fd);
    ::close(fd);
    EXPECT_EQ(first.body, "/t/first");
    EXPECT_EQ(second.body, "/t/second");
    auto lock = Lock();
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0], std::make_pair(HRLN_RESULT(ST_CALL_AGAIN, MODULE_HTTPCORE), 0u));
}

// The head is read in whole blocks: what arrives behind it (body, the next
// requests) is kept for the readers that come after, whatever the segments.
TEST_F(Body, BytesBehindTheHeadReachTheirReadersWhateverTheSegments)
{
    const std::string post = Request("POST", "/t/body", "Content-Length: 10\r\n", "0123456789");
    const size_t unHeadEnd = post.find("\r\n\r\n") + 4;
    const struct {
        const char* name;
        std::vector<std::string> pieces;
    } cases[] = {
        {"body and next request with the head", {post + Request("GET", "/t/second")}},
        {"head split, body with its end", {post.substr(0, 20), post.substr(20) + Request("GET", "/t/second")}},
        {"head end and body apart", {post.substr(0, unHeadEnd - 1), post.substr(unHeadEnd - 1, 5), post.substr(unHeadEnd + 4) +
                                                                                                          Request("GET", "/t/second")}},
        {"body cut, next request with its rest", {post.substr(0, unHeadEnd + 3), post.substr(unHeadEnd + 3) + Request("GET", "/t/second")}},
    };
    for (const auto& c : cases) {
        BodyReader reader;
        OnRequest([&](ECB* a_pECB) {
            if (std::strcmp(a_pECB->strPath, "/t/second") == 0) {
                return Answer(a_pECB, "second");
            }
            return a_pECB->HTTP_ReadRemoteAsync(a_pECB->ConnId, BodyReader::OnRead, &reader);
        });
        const int fd = Connect();
        for (const std::string& piece : c.pieces) {
            sockclient::SendAll(fd, piece);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        const Response first = Read(fd);
        const Response second = Read(fd);
        ::close(fd);
        EXPECT_EQ(first.body, "0123456789") << c.name << "\n" << first.raw;
        EXPECT_EQ(second.body, "second") << c.name << "\n" << second.raw;
    }
}

TEST_F(Body, PipelinedRequestsAreAnsweredAfterThePeerEndedSending)
{
    OnRequest([&](ECB* a_pECB) { return Answer(a_pECB, a_pECB->strPath); });
    const int fd = Connect();
    sockclient::SendAll(fd, Request("GET", "/t/1") + Request("GET", "/t/2") + Request("GET", "/t/3"));
    ::shutdown(fd, SHUT_WR);
    std::vector<std::string> bodies;
    for (int i = 0; i < 3; ++i) {
        bodies.push_back(Read(fd).body);
    }
    EXPECT_TRUE(sockclient::Closed(fd, 5000));
    ::close(fd);
    EXPECT_EQ(bodies, (std::vector<std::string>{"/t/1", "/t/2", "/t/3"}));
}

TEST_F(Body, ThePeerEndingInsideAHeadOrABodyClosesTheConnection)
{
    BodyReader reader;
    OnRequest([&](ECB* a_pECB) { return a_pECB->HTTP_ReadRemoteAsync(a_pECB->ConnId, BodyReader::OnRead, &reader); });
    for (const std::string& sent : {std::string("GET /t/x HTTP/1.1\r\nHost: a\r\n"),
                                    Request("POST", "/t/body", "Content-Length: 10\r\n", "0123")}) {
        const int fd = Connect();
        sockclient::SendAll(fd, sent);
        ::shutdown(fd, SHUT_WR);
        EXPECT_TRUE(sockclient::Closed(fd, 5000)) << sent;
        ::close(fd);
    }
}

// ---- upgrade -------------------------------------------------------------------------------------------

// The new owner of an upgraded socket reads what the client sent right behind
// the upgrade request, in the same segment.
struct UpgradeOwner {
    const HRLN_SOCKIF_IF* pSockIF = nullptr;
    std::string received;

    static HRESULT32 OnEvent(HRLN_SOCK_HANDLE a_hSock, uint32_t a_unEvent, void* a_pvCookie, uint16_t, uint32_t)
    {
        auto* self = static_cast<UpgradeOwner*>(a_pvCookie);
        if (a_unEvent == HRLN_SOCK_EVENT_ACCEPT) {
            self->pSockIF->AddEvent(a_hSock, HRLN_SOCK_EVENT_READ);
        } else if (a_unEvent == HRLN_SOCK_EVENT_READ) {
            char buffer[64];
            const int32_t n = self->pSockIF->Receive(a_hSock, buffer, sizeof(buffer), 0);
            if (n > 0) {
                self->received.append(buffer, static_cast<size_t>(n));
                self->pSockIF->SendEx(a_hSock, buffer, n);
            } else {
                self->pSockIF->SocketClose(a_hSock);
            }
        }
        return HRLN_RESULT(ST_OK, MODULE_NONE);
    }
};

TEST_F(Engine, AnUpgradedSocketsNewOwnerReadsTheBytesSentWithTheRequest)
{
    UpgradeOwner owner;
    owner.pSockIF = m_pSockIF;
    OnRequest([&](ECB* a_pECB) {
        ECB* pECB = a_pECB;
        return pECB->ConnectionUpgrade(&pECB, nullptr, UpgradeOwner::OnEvent, &owner);
    });
    const int fd = Connect();
    sockclient::SendAll(fd, Request("GET", "/t/up", "Connection: upgrade\r\nUpgrade: echo\r\n") + "first frame");
    std::string echoed;
    for (int i = 0; i < 100 && echoed.find("first frame") == std::string::npos; ++i) {
        echoed += sockclient::Receive(fd, 50);
    }
    sockclient::SendAll(fd, "|second");
    for (int i = 0; i < 100 && echoed.find("|second") == std::string::npos; ++i) {
        echoed += sockclient::Receive(fd, 50);
    }
    ::close(fd);
    EXPECT_NE(echoed.find("first frame|second"), std::string::npos) << echoed;
    auto lock = Lock();
    EXPECT_EQ(owner.received, "first frame|second");
}

// ---- writing the response --------------------------------------------------------------------------

class Writing : public Engine {};

TEST_F(Writing, ClosingWithoutAnswerSendsExactlyTheEmpty204)
{
    OnRequest([](ECB* a_pECB) {
        ECB* pECB = a_pECB;
        return pECB->HTTP_CloseConnection(&pECB, nullptr);
    });
    const int fd = Connect();
    sockclient::SendAll(fd, GET_T);
    std::string received;
    for (int i = 0; i < 100 && received.size() < 27; ++i) {
        received += sockclient::Receive(fd, 50);
    }
    ::close(fd);
    EXPECT_EQ(received, "HTTP/1.1 204 No Content\r\n\r\n");
}

TEST_F(Writing, AStatusWithoutBodyGetsItsHeadersAndLengthZero)
{
    OnRequest([](ECB* a_pECB) {
        a_pECB->BeginResponse(a_pECB->ConnId, "202 Accepted");
        ECB* pECB = a_pECB;
        return pECB->HTTP_CloseConnection(&pECB, nullptr);
    });
    const Response r = Ask(GET_T, false);
    EXPECT_EQ(r.status, "HTTP/1.1 202 Accepted");
    EXPECT_TRUE(r.HasHeader("content-length: 0")) << r.head;
    EXPECT_TRUE(r.HasHeader("X-Frame-Options: SAMEORIGIN")) << r.head;
}

TEST_F(Writing, OnlyTheThreeDigitStatusMakesAnAnswerBodiless)
{
    // A reason or sub-code that merely contains 204 or 304 keeps the body.
    for (const char* strStatus : {"200 Moved like 304", "201 Created 204"}) {
        OnRequest([&](ECB* a_pECB) { return Answer(a_pECB, "abc", strStatus); });
        const Response r = Ask(GET_T, false);
        EXPECT_EQ(r.status, std::string("HTTP/1.1 ") + strStatus);
        EXPECT_EQ(r.body, "abc") << r.raw;
    }
}

TEST_F(Writing, ABodyWithoutLengthIsChunkedAndArrivesWhole)
{
    std::string big(40000, '\0');
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>('a' + i % 26);
    }
    OnRequest([&](ECB* a_pECB) {
        for (size_t at = 0; at < big.size(); at += 10000) {
            uint32_t unBytes = 10000;
            a_pECB->HTTP_WriteRemoteEx(a_pECB->ConnId, big.data() + at, &unBytes, nullptr, nullptr, nullptr);
        }
        ECB* pECB = a_pECB;
        return pECB->HTTP_CloseConnection(&pECB, nullptr);
    });
    const Response r = Ask(GET_T, false);
    EXPECT_TRUE(r.HasHeader("transfer-encoding: chunked")) << r.head;
    EXPECT_EQ(r.body, big);
    EXPECT_EQ(r.raw.substr(r.head.size() + 2, 6), "2710\r\n");  // 10000 in hexadecimal
}

TEST_F(Writing, DirectChunksFromSendBuffersKeepTheFraming)
{
    OnRequest([](ECB* a_pECB) {
        a_pECB->unStateBits |= HRLN_ECB_ASYNC_MODE;
        for (const char* strPiece : {"first ", "second ", "third"}) {
            void* pBuffer = nullptr;
            a_pECB->HTTP_CreateSendbuffer(16, 0, nullptr, &pBuffer);
            void* pvData = nullptr;
            a_pECB->HTTP_GetRawSendbuffer(pBuffer, &pvData);
            uint32_t unBytes = static_cast<uint32_t>(std::strlen(strPiece));
            std::memcpy(pvData, strPiece, unBytes);
            a_pECB->HTTP_WriteRemote(a_pECB->ConnId, pBuffer, &unBytes, std::strcmp(strPiece, "third") == 0 ? 1 : 0, nullptr);
            a_pECB->HTTP_FreeSendbuffer(&pBuffer, 0);
        }
        ECB* pECB = a_pECB;
        return pECB->HTTP_CloseConnection(&pECB, nullptr);
    });
    const Response r = Ask(GET_T, false);
    EXPECT_EQ(r.body, "first second third") << r.raw;
    EXPECT_NE(r.raw.find("6\r\nfirst \r\n7\r\nsecond \r\n5\r\nthird\r\n0\r\n\r\n"), std::string::npos) << r.raw;
}

TEST_F(Writing, HeaderRulesAndTheBufferLimit)
{
    std::vector<HRESULT32> results;
    std::string limit(HRLN_SOCKIF_MAX_TEMP_SEND_BUFFER + 1, 'x');
    OnRequest([&](ECB* a_pECB) {
        HRLN_CONNID c = a_pECB->ConnId;
        results.push_back(a_pECB->AddHeader(c, HRLN_HTTP_E_AddHeader_Overwrite, "x-bad", "a\r\nb"));
        results.push_back(a_pECB->AddHeader(c, HRLN_HTTP_E_AddHeader_Overwrite, "x bad", "v"));
        results.push_back(a_pECB->AddHeader(c, HRLN_HTTP_E_AddHeader_Overwrite, "transfer-encoding", "gzip"));
        a_pECB->AddHeader(c, HRLN_HTTP_E_AddHeader_AddNew, "x-list", "1");
        a_pECB->AddHeader(c, HRLN_HTTP_E_AddHeader_Append, "x-list", "2");
        a_pECB->AddHeader(c, HRLN_HTTP_E_AddHeader_IfNew, "x-list", "3");
        a_pECB->AddHeader(c, HRLN_HTTP_E_AddHeader_AddNew, "x-gone", "g");
        a_pECB->AddHeader(c, HRLN_HTTP_E_AddHeader_Drop, "X-GONE", "");
        a_pECB->AddHeader(c, HRLN_HTTP_E_AddHeader_Overwrite, "content-length", "99");
        a_pECB->AddHeader(c, HRLN_HTTP_E_AddHeader_IfNew, "Content-Length", "7");
        a_pECB->AddHeader(c, HRLN_HTTP_E_AddHeader_Overwrite, "Content-Length", "2");
        uint32_t unBytes = static_cast<uint32_t>(limit.size());
        results.push_back(a_pECB->HTTP_WriteRemoteEx(c, limit.data(), &unBytes, nullptr, nullptr, nullptr));
        unBytes = 2;
        a_pECB->HTTP_WriteRemoteEx(c, "ok", &unBytes, nullptr, nullptr, nullptr);
        results.push_back(a_pECB->AddHeader(c, HRLN_HTTP_E_AddHeader_Overwrite, "x-late", "1"));
        ECB* pECB = a_pECB;
        return pECB->HTTP_CloseConnection(&pECB, nullptr);
    });
    const Response r = Ask(GET_T, false);
    EXPECT_EQ(r.body, "ok");
    EXPECT_TRUE(r.HasHeader("x-list: 1, 2")) << r.head;
    EXPECT_EQ(r.head.find("x-gone"), std::string::npos) << r.head;
    // The name as first given, the value as last overwritten, once.
    EXPECT_TRUE(r.HasHeader("content-length: 2")) << r.head;
    EXPECT_EQ(r.head.find("ength:"), r.head.rfind("ength:")) << r.head;
    auto lock = Lock();
    const std::vector<HRESULT32> expected = {0xD3C40001, 0xD3C40001, 0xE6B20001, 0xE6870001, 0xE68D0001};
    EXPECT_EQ(results, expected);
}

TEST_F(Writing, AHeadTooLargeForItsBufferClosesTheConnectionWithoutAPartialHead)
{
    OnRequest([](ECB* a_pECB) {
        const std::string huge(9000, 'h');
        a_pECB->AddHeader(a_pECB->ConnId, HRLN_HTTP_E_AddHeader_Overwrite, "x-huge", huge.c_str());
        return Answer(a_pECB, "never");
    });
    const Response r = Ask(GET_T);
    EXPECT_EQ(r.raw, "");
    EXPECT_TRUE(r.bClosed);
}

TEST_F(Writing, AnErrorAnswerAfterDataAbortsTheConnection)
{
    OnRequest([](ECB* a_pECB) {
        uint32_t unBytes = 5;
        a_pECB->HTTP_WriteRemoteEx(a_pECB->ConnId, "part!", &unBytes, nullptr, nullptr, nullptr);
        ECB* pECB = a_pECB;
        return pECB->HTTP_ErrorResponse(&pECB, HRLN_RESULT(ST_NOT_FOUND, MODULE_NONE), 0);
    });
    const int fd = Connect();
    sockclient::SendAll(fd, GET_T + GET_T);
    const Response r = Read(fd, true);
    ::close(fd);
    // The head and the five bytes went out; then the connection ended, the second request unanswered.
    EXPECT_EQ(r.status, "HTTP/1.1 200 OK");
    EXPECT_TRUE(r.bClosed);
    EXPECT_EQ(r.raw.find("404"), std::string::npos);
}

TEST_F(Writing, ErrorAnswerCarriesTheConfiguredDocumentAndCloses)
{
    OnRequest([](ECB* a_pECB) {
        ECB* pECB = a_pECB;
        return pECB->HTTP_ErrorResponse(&pECB, HRLN_RESULT(ST_FORBIDDEN, MODULE_NONE), 0);
    });
    const Response r = Ask(GET_T);
    EXPECT_EQ(r.status, "HTTP/1.1 403 Forbidden");
    EXPECT_TRUE(r.HasHeader("connection: close")) << r.head;
    EXPECT_NE(r.body.find("<h1>Forbidden</h1>"), std::string::npos);
    EXPECT_TRUE(r.bClosed);
}

// ---- the request as an application sees it ---------------------------------------------------------

class Request_ : public Engine {};

TEST_F(Request_, HeadersAreFoundWhateverTheirCaseAndRepeatsAreJoined)
{
    std::vector<std::string> seen;
    std::vector<HRESULT32> results;
    OnRequest([&](ECB* a_pECB) {
        HRLN_CONNID c = a_pECB->ConnId;
        for (const char* strName : {"ACCEPT", "cookie", "x-missing"}) {
            MSTR value = MSTR_EMPTY_VIEW();
            results.push_back(a_pECB->HTTP_GetHTTPHeader(c, strName, &value));
            seen.emplace_back(value.strContent != nullptr ? std::string(value.strContent, value.unLength) : "<null>");
        }
        results.push_back(a_pECB->HeaderValueEquals(c, "accept", "TEXT/HTML, */*"));
        return Answer(a_pECB, "");
    });
    // A short head is kept in the request block, a long one in a block of its own.
    for (int nFill : {0, 30}) {
        std::string strHead = "Accept: text/html\r\nCookie: a=1\r\n";
        for (int i = 0; i < nFill; ++i) {
            strHead += "X-Fill-" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
        }
        strHead += "accept: */*\r\nCookie: b=2\r\n";
        Ask(Request("GET", "/t/h", strHead), false);
        auto lock = Lock();
        EXPECT_EQ(seen, (std::vector<std::string>{"text/html, */*", "a=1; b=2", "<null>"})) << nFill;
        EXPECT_EQ(results, (std::vector<HRESULT32>{0x00000001, 0x00000001, 0xD4810001, 1})) << nFill;
        seen.clear();
        results.clear();
    }
}

TEST_F(Request_, SameOriginTable)
{
    struct Case {
        std::string headers;
        HRESULT32 expected;
    };
    // The origin names the server the client reached: its scheme and port, and
    // as host the address (127.0.0.1) or localhost there; the Host header ("a")
    // decides nothing, nor does the browser's word alone when an origin names
    // another host (a rebinding page), nor another port of the same address.
    const std::string own = "127.0.0.1:" + std::to_string(m_unPort);
    const Case cases[] = {
        {"Sec-Fetch-Site: same-origin\r\nOrigin: https://evil\r\n", 0xD4580001},
        {"Sec-Fetch-Site: same-origin\r\n", 1},
        {"Sec-Fetch-Site: cross-site\r\nOrigin: http://" + own + "\r\n", 0xD4580001},
        {"Origin: http://" + own + "\r\n", 1},
        {"Origin: http://localhost:" + std::to_string(m_unPort) + "\r\n", 1},
        {"Referer: http://" + own + "/app/page\r\n", 1},
        {"Origin: http://127.0.0.1:8080\r\n", 0xD4580001},
        {"Origin: http://localhost\r\n", 0xD4580001},
        {"Origin: https://" + own + "\r\n", 0xD4580001},
        {"Referer: https://127.0.0.1/app/page\r\n", 0xD4580001},
        {"Origin: http://a\r\n", 0xD4580001},
        {"Origin: HTTP://127.0.0.1\r\n", 0xD4580001},
        {"Origin: http://127.0.0.1.evil:" + std::to_string(m_unPort) + "\r\n", 0xD4580001},
        {"Origin: http://" + own + "x\r\n", 0xD4580001},
        {"Origin: null\r\n", 0xD4580001},
        {"", 0xD4810001},
    };
    for (const Case& c : cases) {
        HRESULT32 result = 0;
        OnRequest([&](ECB* a_pECB) {
            result = a_pECB->IsSameOriginRequest(a_pECB->ConnId);
            return Answer(a_pECB, "");
        });
        Ask(Request("GET", "/t/o", c.headers), false);
        auto lock = Lock();
        EXPECT_EQ(result, c.expected) << c.headers;
    }
}

TEST_F(Request_, PathSegmentsAreDecodedAndAbsoluteFormIsReduced)
{
    std::vector<std::string> segments;
    std::string path;
    OnRequest([&](ECB* a_pECB) {
        path = a_pECB->strPath;
        for (uint32_t i = 0; i < a_pECB->unPathSegments; ++i) {
            segments.emplace_back(a_pECB->pPathSegments[i]);
        }
        return Answer(a_pECB, "");
    });
    Ask(Request("GET", "http://a//t/one%20two//three?q=1"), false);
    auto lock = Lock();
    EXPECT_EQ(path, "/t/one two//three");
    EXPECT_EQ(segments, (std::vector<std::string>{"t", "one two", "three"}));
}

TEST_F(Request_, SendFileDispatchesTheNewPathAsAnInternalRequest)
{
    std::vector<std::string> calls;
    std::vector<HRESULT32> rewrites;
    OnRequest([&](ECB* a_pECB) {
        calls.push_back(std::string(a_pECB->strVerb) + " " + a_pECB->strPath + " " + std::to_string(HRLN_ECB_Method(a_pECB)));
        if (std::strcmp(a_pECB->strPath, "/t/start") == 0) {
            rewrites.push_back(a_pECB->HTTP_SetNewRequestorURL(a_pECB->ConnId, ("/" + std::string(511, 'x')).c_str()));
            ECB* pECB = a_pECB;
            return pECB->HTTP_SendFile(&pECB, "/t/target/with/a/longer/path", 0, 0);
        }
        return Answer(a_pECB, a_pECB->strOrigUrl != nullptr ? a_pECB->strOrigUrl : "");
    });
    const Response r = Ask(Request("GET", "/t/start"), false);
    EXPECT_EQ(r.body, "/t/start");
    auto lock = Lock();
    EXPECT_EQ(calls, (std::vector<std::string>{"GET /t/start 1", "INDIRECT_ACCESS /t/target/with/a/longer/path 15"}));
    EXPECT_EQ(rewrites, std::vector<HRESULT32>{0xD3C40001});
}

TEST_F(Request_, ARequestPassedOnReachesTheNextApplicationAndIsLogged)
{
    OnRequest([](ECB* a_pECB) { return Answer(a_pECB, std::string("taken by /t: ") + a_pECB->strPathInfo); });
    const Response r = Ask(Request("GET", "/t/pass/on"), false);
    EXPECT_EQ(r.body, "taken by /t: pass/on");
    auto lock = Lock();
    EXPECT_TRUE(m_core.TraceContains("h1 Request completed (200): /t/pass/on. Socket: "));
}

TEST_F(Request_, TheAccessRecordIsOneLineCutAtItsBuffer)
{
    OnRequest([](ECB* a_pECB) { return Answer(a_pECB, "ok"); });
    const std::string longPath = "/t/" + std::string(497, 'x');
    for (const std::string& path : {std::string("/t/pass/on?user=me&pw=secret"), longPath}) {
        EXPECT_EQ(Ask(Request("GET", path), false).body, "ok");
    }
    auto lock = Lock();
    std::vector<std::string> access;
    for (const std::string& line : m_core.TraceLines()) {
        if (line.rfind("h1 GET ", 0) == 0) {
            access.push_back(line);
        }
    }
    ASSERT_EQ(access.size(), 2u) << m_core.TraceText();
    EXPECT_TRUE(std::regex_match(access[0], std::regex(R"(h1 GET /t/pass/on\?user=\*\*\*&pw=\*\*\* \(Anonymous\) )"
                                                      R"(from 127\.0\.0\.1, Socket: 0x[0-9a-f]+\n)")))
        << access[0];
    // The record ends at the buffer's last byte.
    EXPECT_EQ(access[1], "h1 GET " + longPath + " (An");
}

}  // namespace

TEST(HttpLogTarget, QueryValuesAreHidden)
{
    struct CASE {
        const char* strTarget;
        const char* strLogged;
    };
    const CASE cases[] = {
        {"/CERTFILESACCESS?certname=a&passphrase=s3cret&exportkey=on", "/CERTFILESACCESS?certname=***&passphrase=***&exportkey=***"},
        {"/plain/path", "/plain/path"},
        {"/p?flag&x=1=2", "/p?flag&x=***"},
        {"/p?x=1#frag", "/p?x=***"},
        {"/p?", "/p?"},
    };
    for (const CASE& c : cases) {
        char strOut[64];
        EXPECT_STREQ(HRLN_HTTP_LogTarget(c.strTarget, strOut, sizeof(strOut)), c.strLogged) << c.strTarget;
    }
    char strSmall[8];
    EXPECT_STREQ(HRLN_HTTP_LogTarget("/abcdefghij?k=v", strSmall, sizeof(strSmall)), "/abcdef");
}
