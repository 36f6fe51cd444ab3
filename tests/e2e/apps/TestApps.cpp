// Applications registered only in the end-to-end tests' server
// (websrv2-inproc-apps): a WebSocket echo at "/wsecho" (with "/wslogin" to
// log a user of the user database in) and an event stream
// at "/sse" ("/sse/send?text" writes an event, "/sse/long?n" a data line of n
// characters, "/sse/id?n" an identifier, "/sse/flush", "/sse/keepalive?seconds"
// and "/sse/close" act on the channel), and "/h2echo", which reads the request
// body through the request block and answers "bytes=N fnv=XXXXXXXX" (its
// length and FNV-1a hash). "/busy?ms" holds the server's task for ms
// milliseconds before it answers, as a long operation (a key generation) does.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "harlune/Core/HTTPService/WebSocket/WebSocket.h"
#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/HarluneCore/HrlnMcb.h"
#include "harlune/Core/HarluneCore/HrlnResult.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Packages/SSE/SSE.h"
#include "tests/e2e/apps/HttpTestApps.h"

namespace {

// The opcode of the message each session is echoing, for its continuation frames.
uint32_t g_aunMessageType[HRLN_HTSRV_WS_MAX_SESSIONS + 1] = {};

uint32_t& MessageTypeOf(HRLN_HTSRV_WS_HANDLE a_hSession)
{
    return g_aunMessageType[((a_hSession >> 10) & 0xFFFFF) % HRLN_HTSRV_WS_MAX_SESSIONS];
}

HRESULT32 EchoMessage(void*, HRLN_HTSRV_WS_HANDLE a_hSession, uint32_t a_unHeaderWord, uint32_t a_unEvent, MSTR* a_pmstrPayload)
{
    if (a_unEvent > HRLN_HTSRV_WS_EVENT_BINARY || a_pmstrPayload == nullptr) {
        return HRLN_RESULT(ST_OK, MODULE_NONE);
    }
    if (a_unEvent != HRLN_HTSRV_WS_EVENT_CONTINUATION) {
        MessageTypeOf(a_hSession) = a_unEvent;
    }
    const uint32_t bFinal = (a_unHeaderWord & 0x8000) != 0 ? 1 : 0;
    const HRESULT32 result = HRLN_HTSRV_WS_SendMessage(a_hSession, MessageTypeOf(a_hSession), a_pmstrPayload, bFinal);
    return HRLN_IS_ERROR(result) ? result : HRLN_RESULT(ST_OK, MODULE_NONE);
}

HRESULT32 Answer(ECB* a_pECB, HRESULT32 a_unResult)
{
    char strBody[32];
    std::snprintf(strBody, sizeof(strBody), "%08X", static_cast<unsigned>(a_unResult));
    ECB* pECB = a_pECB;
    return pECB->HTTP_SendResponse(&pECB, strBody, HRLN_IS_ERROR(a_unResult) ? "400 Bad Request" : "200 OK", "text/plain",
                                   nullptr, nullptr);
}

// The query with %XX decoded, so that a test can send any byte.
void DecodeQuery(const char* a_strTarget, char (&a_strOut)[1024])
{
    const char* strQuery = a_strTarget != nullptr ? std::strchr(a_strTarget, '?') : nullptr;
    size_t unOut = 0;
    for (const char* p = strQuery != nullptr ? strQuery + 1 : ""; *p != '\0' && unOut + 1 < sizeof(a_strOut); ++p) {
        if (p[0] == '%' && std::isxdigit(static_cast<unsigned char>(p[1])) && std::isxdigit(static_cast<unsigned char>(p[2]))) {
            const char strHex[3] = {p[1], p[2], '\0'};
            a_strOut[unOut++] = static_cast<char>(std::strtol(strHex, nullptr, 16));
            p += 2;
        } else {
            a_strOut[unOut++] = *p;
        }
    }
    a_strOut[unOut] = '\0';
}

const HRLN_AUTHENTICATION_IF* g_pAuth = nullptr;

// "/wslogin?name:password": logs the user in as a form login would and
// answers the session's user handle and multi-use token. The session stays:
// this request does not run as its user, so its end lets nothing go.
HRESULT32 WsLoginRequest(ECB* a_pECB)
{
    char strArgument[1024];
    DecodeQuery(a_pECB->strQueryString, strArgument);
    char* strPassword = std::strchr(strArgument, ':');
    HRLN_USER_HANDLE hUser = 0;
    HRESULT32 result = HRLN_RESULT(ST_NULL_PARAM, MODULE_NONE);
    if (strPassword != nullptr) {
        *strPassword++ = '\0';
        result = g_pAuth->LoginEx(strArgument, strPassword, 0, &a_pECB->tRemoteAddr, &hUser);
    }
    MSTR mstrToken = MSTR_EMPTY_VIEW();
    if (!HRLN_IS_ERROR(result)) {
        result = g_pAuth->GetSecToken(hUser, 1, &mstrToken);
    }
    if (HRLN_IS_ERROR(result)) {
        return Answer(a_pECB, result);
    }
    char strBody[128];
    std::snprintf(strBody, sizeof(strBody), "%08X %.*s", static_cast<unsigned>(hUser), static_cast<int>(mstrToken.unLength),
                  mstrToken.strContent);
    ECB* pECB = a_pECB;
    return pECB->HTTP_SendResponse(&pECB, strBody, "200 OK", "text/plain", nullptr, nullptr);
}

// Offers the sub-protocol "chat"; a refused handshake is answered with its code
// (400, or 503 with Retry-After when no session is free).
// "/wsecho/as?<user handle>" runs the request as that session's user, taking
// a reference as a session cookie's check does (the request's end gives it back).
HRESULT32 WsEchoRequest(ECB* a_pECB)
{
    if (std::strcmp(a_pECB->strPath, "/wsecho/as") == 0) {
        char strArgument[1024];
        DecodeQuery(a_pECB->strQueryString, strArgument);
        const auto hUser = static_cast<HRLN_USER_HANDLE>(std::strtoul(strArgument, nullptr, 16));
        const HRESULT32 result = g_pAuth->IsValidUserHandle(hUser, 1);
        if (HRLN_IS_ERROR(result)) {
            return Answer(a_pECB, result);
        }
        a_pECB->hUser = hUser;
    }
    HRLN_HTSRV_WS_HANDLE hSession = 0;
    const HRESULT32 result = HRLN_HTSRV_WS_Init(a_pECB, "chat", nullptr, EchoMessage, nullptr, &hSession);
    if (!HRLN_IS_ERROR(result)) {
        return result;
    }
    char strBody[64];
    std::snprintf(strBody, sizeof(strBody), "refused %08X", static_cast<unsigned>(result));
    ECB* pECB = a_pECB;
    if (HRLN_StatusToHttp(HRLN_STATUS(result)).unCode == 503) {
        return pECB->HTTP_SendResponse(&pECB, strBody, "503 Service Unavailable", "text/plain", "retry-after", "1");
    }
    return pECB->HTTP_SendResponse(&pECB, strBody, "400 Bad Request", "text/plain", nullptr, nullptr);
}

const HRLN_SSE_IF* g_pSSE = nullptr;
HRLN_SSE_HANDLE g_hChannel = 0;

void ChannelClosed(void*, HRESULT32 a_unReason)
{
    std::printf("sse: channel closed %08X\n", static_cast<unsigned>(a_unReason));
    g_hChannel = 0;
}


HRESULT32 SseRequest(ECB* a_pECB)
{
    char strArgument[1024];
    DecodeQuery(a_pECB->strQueryString, strArgument);
    if (std::strcmp(a_pECB->strPath, "/sse/send") == 0) {
        HRESULT32 result = g_pSSE->Data(g_hChannel, strArgument);
        if (!HRLN_IS_ERROR(result)) {
            result = g_pSSE->Flush(g_hChannel);
        }
        return Answer(a_pECB, result);
    }
    if (std::strcmp(a_pECB->strPath, "/sse/long") == 0) {
        // A text of that many characters: longer than a target may be.
        static char s_strLong[1024];
        const size_t unLength = static_cast<size_t>(std::atoi(strArgument)) % sizeof(s_strLong);
        std::memset(s_strLong, 'x', unLength);
        s_strLong[unLength] = '\0';
        return Answer(a_pECB, g_pSSE->Data(g_hChannel, s_strLong));
    }
    if (std::strcmp(a_pECB->strPath, "/sse/id") == 0) {
        return Answer(a_pECB, g_pSSE->ID(g_hChannel, static_cast<uint32_t>(std::strtoul(strArgument, nullptr, 10))));
    }
    if (std::strcmp(a_pECB->strPath, "/sse/flush") == 0) {
        return Answer(a_pECB, g_pSSE->Flush(g_hChannel));
    }
    if (std::strcmp(a_pECB->strPath, "/sse/keepalive") == 0) {
        return Answer(a_pECB, g_pSSE->SetOption(g_hChannel, HRLN_SSE_OPTION_KEEPALIVE, static_cast<size_t>(std::atoi(strArgument))));
    }
    if (std::strcmp(a_pECB->strPath, "/sse/close") == 0) {
        return Answer(a_pECB, g_pSSE->Close(g_hChannel));
    }
    ECB* pECB = a_pECB;
    return g_pSSE->Create(&pECB, ChannelClosed, nullptr, &g_hChannel);
}

// ---- "/h2echo" ----
struct ECHO_BODY {
    uint64_t ulBytes = 0;
    uint32_t unHash = 2166136261u;
};
std::unordered_map<ECB*, ECHO_BODY> g_echoBodies;

HRESULT32 EchoAnswer(ECB* a_pECB)
{
    const ECHO_BODY body = g_echoBodies[a_pECB];
    g_echoBodies.erase(a_pECB);
    char strText[64];
    std::snprintf(strText, sizeof(strText), "bytes=%llu fnv=%08x", static_cast<unsigned long long>(body.ulBytes), body.unHash);
    ECB* pECB = a_pECB;
    pECB->HTTP_SendResponse(&pECB, strText, "200 OK", "text/plain", nullptr, nullptr);
    return HRLN_RESULT(ST_HANDLED, MODULE_NONE);
}

HRESULT32 EchoRead(ECB* a_pECB, void*, HRESULT32 a_unStatus)
{
    if (HRLN_IS_ERROR(a_unStatus)) {
        g_echoBodies.erase(a_pECB);
        ECB* pECB = a_pECB;
        pECB->HTTP_CloseConnection(&pECB, nullptr);
        return a_unStatus;
    }
    ECHO_BODY& body = g_echoBodies[a_pECB];
    for (;;) {
        unsigned char abyBuffer[16384];
        uint32_t unBytes = sizeof(abyBuffer);
        const HRESULT32 result = a_pECB->HTTP_ReadRemote(a_pECB->ConnId, abyBuffer, &unBytes);
        if (HRLN_IS_ERROR(result)) {
            return EchoRead(a_pECB, nullptr, result);
        }
        for (uint32_t i = 0; i < unBytes; ++i) {
            body.unHash = (body.unHash ^ abyBuffer[i]) * 16777619u;
        }
        body.ulBytes += unBytes;
        if (HRLN_HAS_STATUS(result, ST_HANDLED)) {
            return EchoAnswer(a_pECB);
        }
        if (unBytes == 0) {
            return HRLN_RESULT(ST_CALL_AGAIN, MODULE_NONE);
        }
    }
}

HRESULT32 EchoRequest(ECB* a_pECB)
{
    g_echoBodies[a_pECB] = ECHO_BODY{};
    const bool bBody = a_pECB->unVersion == HRLN_HTTP_VERSION_2 || a_pECB->unContentLength != 0 ||
                       (a_pECB->unFlags & HRLN_FLAG_CHUNKED_REQUEST) != 0;
    if (!bBody) {
        EchoAnswer(a_pECB);
        return HRLN_RESULT(ST_OK, MODULE_NONE);
    }
    return a_pECB->HTTP_ReadRemoteAsync(a_pECB->ConnId, EchoRead, nullptr);
}

HRESULT32 BusyRequest(ECB* a_pECB)
{
    char strQuery[1024];
    DecodeQuery(a_pECB->strQueryString, strQuery);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::strtoul(strQuery, nullptr, 10)));
    return Answer(a_pECB, HRLN_RESULT(ST_OK, MODULE_NONE));
}

}  // namespace

// Called by websrv2-inproc once the server started (a_bStart) and before it stops.
void websrv2_inproc_test_apps(MCB* a_pMCB, bool a_bStart)
{
    if (a_bStart) {
        HttpTestApps_Register(a_pMCB);
        a_pMCB->RegisterApplication("/wsecho", WsEchoRequest, nullptr, 0);
        HRLN_LookUp(a_pMCB, "Authentication", &g_pAuth);
        a_pMCB->RegisterApplication("/wslogin", WsLoginRequest, nullptr, 0);
        HRLN_LookUp(a_pMCB, "HRLN_SSE", &g_pSSE);
        a_pMCB->RegisterApplication("/sse", SseRequest, nullptr, 0);
        a_pMCB->RegisterApplication("/h2echo", EchoRequest, nullptr, 0);
        a_pMCB->RegisterApplication("/busy", BusyRequest, nullptr, 0);
    } else {
        a_pMCB->UnregisterApplication("/busy");
        a_pMCB->UnregisterApplication("/h2echo");
        a_pMCB->UnregisterApplication("/sse");
        HRLN_Free(a_pMCB, "HRLN_SSE", &g_pSSE);
        a_pMCB->UnregisterApplication("/wslogin");
        HRLN_Free(a_pMCB, "Authentication", &g_pAuth);
        a_pMCB->UnregisterApplication("/wsecho");
        HttpTestApps_Unregister(a_pMCB);
    }
}
