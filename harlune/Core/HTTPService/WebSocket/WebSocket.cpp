// WebSocket sessions: handshake, frame reading, sending, keep-alive, closing.
#include "harlune/Core/HTTPService/WebSocket/WebSocket.h"

#include <cstdio>
#include <cstring>

#include "harlune/Core/HTTPCore/Cib.h"
#include "harlune/Core/HTTPService/WebSocket/WsFrame.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Core/Services/CryptSrv/CryptSrv.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"

namespace {

// Takes over an HTTP/1.1 request as a WebSocket session and reads and writes its frames without
// blocking. Init checks the upgrade, takes a slot in a shared safe array, answers 101 and
// registers ReadCB and WriteCB with the session's handle as cookie. ReadCB drives ReadStep through
// head, payload and HandleFragment, which calls the application; SendMessage queues frames, and
// what the connection does not take at once goes out on write events through ContinueMessageCB,
// which stands in for the application's callback meanwhile. A timer pings open sessions.
// InitWebSockets must succeed before the first handshake.
constexpr uint16_t MODULE = MODULE_HTTPSERVICE;
constexpr HRESULT32 WS_OK = HRLN_RESULT(ST_OK, MODULE);
constexpr HRESULT32 WS_COMPLETE = HRLN_RESULT(ST_HANDLED, MODULE);
constexpr HRESULT32 WS_AGAIN = HRLN_RESULT(ST_CALL_AGAIN, MODULE);
constexpr HRESULT32 WS_MALFORMED = HRLN_RESULT(ST_MALFORMED, MODULE);
constexpr HRESULT32 WS_BAD_TOKEN = HRLN_RESULT(ST_BAD_TOKEN, MODULE);
constexpr HRESULT32 WS_NULL = HRLN_RESULT(ST_NULL_PARAM, MODULE);
constexpr HRESULT32 WS_UNSUPPORTED = HRLN_RESULT(ST_NOT_IMPLEMENTED, MODULE);

// An opcode has four bits and ends at 15, so 31 cannot be mistaken for the type of a message.
constexpr uint32_t WS_NO_MESSAGE = 31;  // response message type while none is being sent
constexpr uint32_t WS_RESPONSE_BUFFER = 4096;
constexpr uint32_t WS_ACCEPT_INPUT = 512;
// Upper bound of one read call, not of a payload: 40000 bytes are asked for as 16384, 16384 and
// 7232.
constexpr uint32_t WS_READ_PIECE = 16384;
constexpr uint16_t WS_CLOSE_PROTOCOL_ERROR = 1002;
constexpr uint16_t WS_CLOSE_NOT_UTF8 = 1007;
constexpr uint16_t WS_CLOSE_TOO_BIG = 1009;
constexpr uint16_t WS_CLOSE_TRY_AGAIN_LATER = 1013;
constexpr uint16_t WS_CLOSE_POLICY = 1008;
// A refusal the client may retry: 503.
constexpr HRESULT32 WS_NO_ROOM = HRLN_RESULT(ST_NO_FREE_SLOT, MODULE);
// A peer's sessions give way to its own newcomer from two on: one session
// each is everyone's share.
constexpr uint32_t WS_LEAST_TO_GIVE_WAY = 2;

// Position of the reader within one frame. It is kept in the session, so a frame that arrives in
// pieces goes on at the next read event where the last one stopped. After HandleFragment the
// reader returns to None.
enum : uint32_t {
    HRLN_HTSRV_WS_E_State_None = 0,
    HRLN_HTSRV_WS_E_State_ReadHeaderInfo = 1,
    HRLN_HTSRV_WS_E_State_ReadPayloadLength = 2,
    HRLN_HTSRV_WS_E_State_ReadMask = 3,
    HRLN_HTSRV_WS_E_State_ReadFragment = 4,
    HRLN_HTSRV_WS_E_State_HandleFragment = 5,
};

// Session flags.
enum : uint32_t {
    WS_FLAG_DISABLE_WRITE = 1u << 1,  // write events off once the running send completes
    // The next two values are shift counts, not masks. An event type byte b is parked as b << 3 or
    // b << 11: 0x02 becomes 0x10 to enable and 0x1000 to disable. The two bytes fill bits 3 to 18
    // and leave the closed bit at 20 alone.
    WS_FLAG_ENABLE_SHIFT = 3,         // bits 3-10: event types to enable after the send
    WS_FLAG_DISABLE_SHIFT = 11,       // bits 11-18: event types to disable after the send
    WS_FLAG_CLOSED = 1u << 20,        // closed while a callback ran
};

// One element of the session array. Init fills only some members and relies on the rest being
// zero, among them eState (0 is None), the flags and the output offsets. The callbacks reach it
// through its handle, so a stored pointer to it must not outlive the SessionAccess it came from.
struct HRLN_HTSRV_WS_Session {
    uint32_t unFlags;
    // Counts timer ticks, not pings; every second one sends a ping.
    uint32_t unKeepAliveTicks;
    // Null until the 101 answer is out and again from the moment the session closes. The callbacks
    // and the keep-alive timer take null as "no connection here" and leave the session alone.
    ECB* pECB;
    char* strSubProtocol;
    char* strExtensions;
    char strAccept[HRLN_WS_ACCEPT_LENGTH + 1];
    uint32_t eState;
    // Bytes of the current frame's head as they arrived, unHeadRead of them valid; tHead is what
    // they parse to.
    uint8_t abyHead[HRLN_WS_MAX_HEAD];
    uint32_t unHeadRead;
    HRLN_WS_FRAME_HEAD tHead;
    bool bMessageOpen;  // a fragmented message waits for its continuations
    bool bTextMessage;
    // Carried from one fragment to the next, since a character may be split between two frames.
    HRLN_WS_UTF8 tUtf8;
    MSTR* pmstrPayload;
    uint32_t unPayloadRead;
    // Opcode of the message the application is sending in fragments, or WS_NO_MESSAGE between
    // messages.
    uint32_t unResponseMessageType;
    HRLN_HTSRV_WS_PFN_MESSAGE pfnCallback;
    void* pvCookie;
    // The application's callback and cookie while ContinueMessageCB sits in pfnCallback. They hold
    // meaningful values only while Sending() is true.
    HRLN_HTSRV_WS_PFN_MESSAGE pfnSavedCallback;
    void* pvSavedCookie;
    HRESULT32 hrFirstSend;
    // Frames not yet written: bytes from unOutSent to unOutLength.
    uint8_t* pbyOut;
    uint32_t unOutLength;
    uint32_t unOutSent;
    // Size of the allocation behind pbyOut. It stays when the output has drained, so later frames
    // reuse the buffer.
    uint32_t unOutCapacity;
    uint32_t unLastWork;  // tick of the handshake or the client's last message frame (pings do not count)
};

// Starts true, so that Init refuses handshakes until InitWebSockets has succeeded;
// ReleaseWebSockets sets it again.
bool HRLN_HTSRV_WS_g_bStopped = true;
// Created by the first handshake, not at start, because the handle service is looked up only then.
HRLN_HM_ARRAY* HRLN_HTSRV_WS_g_pSessions = nullptr;
HRLN_TIMER_HANDLE HRLN_HTSRV_WS_g_hKeepAlive = 0;
const HRLN_CRYPTSERVICE_IF* HRLN_HTSRV_WS_g_pCrypt = nullptr;
const HRLN_HM_IF* HRLN_HTSRV_WS_g_pHM = nullptr;
const HRLN_AUTHENTICATION_IF* HRLN_HTSRV_WS_g_pAuth = nullptr;
// CryptService from start to stop; the others start after the HTTP service
// and are looked up at the first handshake.
const HRLN_SERVICE_DEP HRLN_HTSRV_WS_g_aServices[] = {
    HRLN_Dep("CryptService", &HRLN_HTSRV_WS_g_pCrypt),
    HRLN_Dep("HandleMgmt", &HRLN_HTSRV_WS_g_pHM, HRLN_DEP_ON_USE),
    HRLN_Dep("Authentication", &HRLN_HTSRV_WS_g_pAuth, HRLN_DEP_ON_USE),
};

const HRLN_MEM_IF* Mem()
{
    return HRLN_g_pMCB->pMem;
}

// The connection's callbacks get the handle as their cookie instead of a pointer to the session. A
// callback that comes after the session was freed then looks the handle up and finds nothing,
// where a pointer would dangle.
void* HandleCookie(HRLN_HTSRV_WS_HANDLE a_hSession)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(a_hSession));
}
HRLN_HTSRV_WS_HANDLE HandleOf(void* a_pvCookie)
{
    return static_cast<HRLN_HTSRV_WS_HANDLE>(reinterpret_cast<uintptr_t>(a_pvCookie));
}

// A session taken for the time of one call.
class SessionAccess : public HRLN_HM_SlotAccess<HRLN_HTSRV_WS_Session> {
public:
    explicit SessionAccess(HRLN_HTSRV_WS_HANDLE a_hSession)
        : HRLN_HM_SlotAccess(HRLN_HTSRV_WS_g_pHM, HRLN_HTSRV_WS_g_pSessions, a_hSession)
    {
    }
};

HRESULT32 HRLN_HTSRV_WS_ContinueMessageCB(void* a_pvCookie, HRLN_HTSRV_WS_HANDLE a_hSession, uint32_t a_unHeaderWord,
                                          uint32_t a_unEvent, MSTR* a_pmstrPayload);

uint32_t Now()
{
    return HRLN_g_pMCB->pTimer->GetTickCount();
}

// Output is waiting for the connection to take it.
bool Sending(const HRLN_HTSRV_WS_Session* a_pSession)
{
    // No separate flag is kept: the replaced callback is the mark. Whoever changes pfnCallback
    // therefore also changes what SendMessage, EnableEvent and ReadCB decide.
    return a_pSession->pfnCallback == HRLN_HTSRV_WS_ContinueMessageCB;
}

// The element's strings and buffers (safe-array free callback).
HRESULT32 HRLN_HTSRV_WS_FreeSession(HRLN_HM_ARRAY*, HRLN_HM_HANDLE, void* a_pvPayload, uint32_t, void*)
{
    auto* pSession = static_cast<HRLN_HTSRV_WS_Session*>(a_pvPayload);
    // Only what the element points to is freed here, the element itself belongs to the array.
    // Resetting it afterwards leaves no stale pointer, flag or tick count behind for the next
    // session in the slot.
    Mem()->Delete(reinterpret_cast<void**>(&pSession->strSubProtocol));
    Mem()->Delete(reinterpret_cast<void**>(&pSession->strExtensions));
    Mem()->Delete(reinterpret_cast<void**>(&pSession->pbyOut));
    HRLN_MSTR_Free(&pSession->pmstrPayload);
    *pSession = HRLN_HTSRV_WS_Session{};
    return WS_OK;
}

// Appends bytes to the session's output.
HRESULT32 QueueOut(HRLN_HTSRV_WS_Session* a_pSession, const void* a_pvData, uint32_t a_unBytes)
{
    // Everything queued has gone out, so the buffer is filled from its start again. Otherwise the
    // sent bytes stay in front: with 100 queued and 60 sent, 50 more are stored from offset 100,
    // need a capacity of 150, and writing goes on at 60.
    if (a_pSession->unOutSent == a_pSession->unOutLength) {
        a_pSession->unOutSent = a_pSession->unOutLength = 0;
    }
    // Added in 64 bits, because two 32-bit lengths can wrap to a small sum that would pass the
    // capacity check.
    const uint64_t unNeeded = static_cast<uint64_t>(a_pSession->unOutLength) + a_unBytes;
    if (unNeeded > UINT32_MAX) {
        HRLN_FAIL_MEMORY(MODULE, "pSession->tOutStream");
    }
    if (unNeeded > a_pSession->unOutCapacity) {
        auto* pbyNew = static_cast<uint8_t*>(Mem()->ReAlloc(a_pSession->pbyOut, static_cast<uint32_t>(unNeeded)));
        if (pbyNew == nullptr) {
            HRLN_FAIL_MEMORY(MODULE, "pSession->tOutStream");
        }
        // Pointer and capacity change only after the reallocation succeeded, so on refused memory
        // the session still describes its former buffer.
        a_pSession->pbyOut = pbyNew;
        a_pSession->unOutCapacity = static_cast<uint32_t>(unNeeded);
    }
    // A ping without data comes here as a null pointer and 0 bytes, and memcpy must not be given a
    // null pointer even for no bytes.
    if (a_unBytes != 0) {
        std::memcpy(a_pSession->pbyOut + a_pSession->unOutLength, a_pvData, a_unBytes);
    }
    a_pSession->unOutLength += a_unBytes;
    return WS_OK;
}

// Writes what the output holds: COMPLETE when all of it went out, AGAIN when some is left.
HRESULT32 HRLN_HTSRV_WS_SendMessageStream(HRLN_HTSRV_WS_Session* a_pSession)
{
    ECB* pECB = a_pSession->pECB;
    // One call may take only a part, so the rest is offered again until the connection takes
    // nothing more. unOutSent then marks where the next write event goes on. With nothing queued
    // the loop is skipped and the result is COMPLETE.
    while (a_pSession->unOutSent < a_pSession->unOutLength) {
        uint32_t unSent = 0;
        const HRESULT32 result = pECB->HTTP_SendRawData(pECB->ConnId, a_pSession->pbyOut + a_pSession->unOutSent,
                                                        a_pSession->unOutLength - a_pSession->unOutSent, &unSent);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        if (unSent == 0) {
            HRLN_LOG(HRLN_LVL_DEBUG, MODULE, "HRLN_HTSRV_WS_SendMessageStream AGAIN\n");
            return WS_AGAIN;
        }
        a_pSession->unOutSent += unSent;
    }
    a_pSession->unOutSent = a_pSession->unOutLength = 0;
    HRLN_LOG(HRLN_LVL_DEBUG, MODULE, "HRLN_HTSRV_WS_SendMessageStream COMPLETE\n");
    return WS_COMPLETE;
}

// Sends a control frame (at most 125 bytes of payload) behind what is queued.
HRESULT32 SendControl(HRLN_HTSRV_WS_Session* a_pSession, uint8_t a_unOpcode, const void* a_pvPayload, uint32_t a_unBytes)
{
    // Head and payload go through the output queue and not straight to the connection. If a data
    // frame is half written, a control frame sent directly would land in the middle of its bytes
    // and the peer would lose the frame boundaries.
    uint8_t abyHead[HRLN_WS_MAX_HEAD];
    const uint32_t unHead = HRLN_WS_BuildHead(a_unOpcode, true, a_unBytes, abyHead);
    HRESULT32 result = QueueOut(a_pSession, abyHead, unHead);
    if (!HRLN_IS_ERROR(result)) {
        result = QueueOut(a_pSession, a_pvPayload, a_unBytes);
    }
    return HRLN_IS_ERROR(result) ? result : HRLN_HTSRV_WS_SendMessageStream(a_pSession);
}

// Closes the connection and frees the session; a_unStatus != 0 goes out as the close frame's status.
void HRLN_HTSRV_WS_HandleClose(HRLN_HTSRV_WS_HANDLE a_hSession, HRLN_HTSRV_WS_Session* a_pSession, uint16_t a_unStatus = 0)
{
    if (a_pSession->pECB != nullptr) {
        // The status travels in network byte order: 1002 is 0x03EA and goes out as 3, 234. Status
        // 0 means a close frame with no payload at all.
        const uint8_t abyStatus[2] = {static_cast<uint8_t>(a_unStatus >> 8), static_cast<uint8_t>(a_unStatus)};
        // The result is not looked at, since the connection is closed next whatever became of the
        // frame.
        SendControl(a_pSession, HRLN_WS_OP_CLOSE, abyStatus, a_unStatus != 0 ? 2 : 0);
        ECB* pECB = a_pSession->pECB;
        // Cleared before the connection is closed, so that a callback arriving from then on sees a
        // session without connection and returns, and no second close can be made through it.
        a_pSession->pECB = nullptr;
        pECB->HTTP_CloseConnection(&pECB, nullptr);
    }
    // The flag tells code further up the call chain, which still holds the session, that it ended
    // during a callback. EndSession, HandleFragment, ReadCB and WriteCB test it after calling out.
    a_pSession->unFlags |= WS_FLAG_CLOSED;
    HRLN_HTSRV_WS_g_pHM->Free(HRLN_HTSRV_WS_g_pSessions, a_hSession);
}

// The server ends the session: the application hears of it as of a close
// (a_unHeaderWord: the peer's close frame, 0 for the server's own reason),
// then the close frame goes out unless the application closed it already.
void EndSession(HRLN_HTSRV_WS_HANDLE a_hSession, HRLN_HTSRV_WS_Session* a_pSession, uint32_t a_unHeaderWord, uint16_t a_unStatus)
{
    // Called first, while pECB is still set, so the application can still use the session for its
    // last words. During a running send this reaches ContinueMessageCB, which passes the event on
    // to the saved callback.
    a_pSession->pfnCallback(a_pSession->pvCookie, a_hSession, a_unHeaderWord, HRLN_HTSRV_WS_EVENT_CLOSED, nullptr);
    // The application may have called HRLN_HTSRV_WS_Close from the callback; closing again would
    // free the slot twice.
    if ((a_pSession->unFlags & WS_FLAG_CLOSED) == 0) {
        HRLN_HTSRV_WS_HandleClose(a_hSession, a_pSession, a_unStatus);
    }
}

// Closes the request without a close frame (the connection failed) and frees the session.
void DropSession(HRLN_HTSRV_WS_HANDLE a_hSession, HRLN_HTSRV_WS_Session* a_pSession)
{
    if (a_pSession->pECB != nullptr) {
        ECB* pECB = a_pSession->pECB;
        a_pSession->pECB = nullptr;
        pECB->HTTP_CloseConnection(&pECB, nullptr);
    }
    a_pSession->unFlags |= WS_FLAG_CLOSED;
    HRLN_HTSRV_WS_g_pHM->Free(HRLN_HTSRV_WS_g_pSessions, a_hSession);
}

// Calls TriggerUserHandle for the user the request belongs to. A request without a user, or one
// made while the Authentication service is not at hand, has nothing to trigger and counts as
// success.
HRESULT32 RetriggerUser(HRLN_HTSRV_WS_Session* a_pSession)
{
    if (a_pSession->pECB->hUser == 0 || HRLN_HTSRV_WS_g_pAuth == nullptr) {
        return WS_OK;
    }
    return HRLN_HTSRV_WS_g_pAuth->TriggerUserHandle(a_pSession->pECB->hUser);
}

// Each event of a session runs with the rights of the user it was opened by
// as they are then: once that session has ended or lost what let the upgrade
// in, the WebSocket session ends (1008).
bool EndedByRights(HRLN_HTSRV_WS_HANDLE a_hSession, HRLN_HTSRV_WS_Session* a_pSession)
{
    if (!HRLN_IS_ERROR(HRLN_ECB_RightsToAct(a_pSession->pECB))) {
        return false;
    }
    EndSession(a_hSession, a_pSession, 0, WS_CLOSE_POLICY);
    return true;
}

// Reads what the current part still needs; the bytes read (0: none there yet).
HRESULT32 ReadSome(HRLN_HTSRV_WS_Session* a_pSession, void* a_pvBuffer, uint32_t a_unWanted, uint32_t* a_punRead)
{
    *a_punRead = a_unWanted;
    ECB* pECB = a_pSession->pECB;
    // The same variable carries the wanted size in and the size read out. On an error it is set to
    // 0, so a caller never adds bytes that did not arrive.
    const HRESULT32 result = pECB->HTTP_ReadRawData(pECB->ConnId, a_pvBuffer, a_punRead);
    if (HRLN_IS_ERROR(result)) {
        *a_punRead = 0;
    }
    return result;
}

// Logs why a head was refused and gives the error code for it. Except for a payload that is too
// long, where ReadStep sends a close frame and ignores the code, the error reaches ReadCB, which
// drops the session.
HRESULT32 ProtocolError(HRLN_WS_PARSE a_eParse, const HRLN_WS_FRAME_HEAD& a_head, const uint8_t* a_pbyHead)
{
    const size_t unOpcode = a_pbyHead[0] & 0x0F;
    switch (a_eParse) {
    case HRLN_WS_PARSE_RESERVED:
        HRLN_LOG(HRLN_LVL_INFO, MODULE, "pSession->tMessageHeader.bReserved != 0 was TRUE:\n    Message header extension unknown.\n");
        return WS_MALFORMED;
    case HRLN_WS_PARSE_DATA_OPCODE:
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HTSRV_WS_ReadCB", WS_UNSUPPORTED, "Unsupported non-control frame op code: %zu\n", unOpcode);
    case HRLN_WS_PARSE_CONTROL_OPCODE:
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HTSRV_WS_ReadCB", WS_UNSUPPORTED, "Unsupported control frame op code: %zu\n", unOpcode);
    default:
        (void)a_head;
        HRLN_LOG(HRLN_LVL_INFO, MODULE, "Frame payload above %u bytes refused.\n", HRLN_HTSRV_WS_MAX_PAYLOAD);
        return HRLN_RESULT(ST_NOT_INITIALIZED, MODULE);
    }
}

// Hands a complete frame on; answers an error when the session ended.
HRESULT32 HandleFragment(HRLN_HTSRV_WS_HANDLE a_hSession, HRLN_HTSRV_WS_Session* a_pSession)
{
    const HRLN_WS_FRAME_HEAD& head = a_pSession->tHead;
    switch (head.unOpcode) {
    case HRLN_WS_OP_CONTINUATION:
    case HRLN_WS_OP_TEXT:
    case HRLN_WS_OP_BINARY:
        // The first frame fixes the type of the whole message and starts a new UTF-8 check.
        // Continuations keep both, and so do control frames that come in between.
        if (head.unOpcode != HRLN_WS_OP_CONTINUATION) {
            a_pSession->bTextMessage = head.unOpcode == HRLN_WS_OP_TEXT;
            a_pSession->tUtf8 = HRLN_WS_UTF8{};
        }
        a_pSession->bMessageOpen = !head.bFin;
        a_pSession->unLastWork = Now();
        // Each fragment is checked as it arrives, but only the final one must end on a whole
        // character. An "é" (C3 A9) split after C3 passes in the first frame and is completed by
        // the next; with FIN set after C3 the message is refused.
        if (a_pSession->bTextMessage &&
            (!HRLN_WS_Utf8Feed(&a_pSession->tUtf8, reinterpret_cast<const uint8_t*>(a_pSession->pmstrPayload->strContent),
                               a_pSession->unPayloadRead) ||
             (head.bFin && !HRLN_WS_Utf8Complete(a_pSession->tUtf8)))) {
            HRLN_LOG(HRLN_LVL_INFO, MODULE, "Text message that is not UTF-8: closed with %u.\n", WS_CLOSE_NOT_UTF8);
            HRLN_HTSRV_WS_HandleClose(a_hSession, a_pSession, WS_CLOSE_NOT_UTF8);
            return WS_COMPLETE;
        }
        // Empty frames too: an empty message or a FIN-only continuation is a message.
        a_pSession->pfnCallback(a_pSession->pvCookie, a_hSession, head.unHeaderWord, head.unOpcode, a_pSession->pmstrPayload);
        break;
    case HRLN_WS_OP_CLOSE:
        // Status 0 answers the peer's close frame with an empty one. The application gets the
        // peer's header word and so can tell this from an end by the server, which passes 0.
        EndSession(a_hSession, a_pSession, head.unHeaderWord, 0);
        return WS_COMPLETE;
    case HRLN_WS_OP_PING: {
        // The pong carries the ping's data: clients match them.
        const uint32_t unEcho = a_pSession->unPayloadRead < HRLN_WS_MAX_CONTROL ? a_pSession->unPayloadRead : HRLN_WS_MAX_CONTROL;
        // Goes behind whatever is queued, so a pong may be sent later than this call; WS_AGAIN is
        // no error and the session goes on.
        const HRESULT32 result = SendControl(a_pSession, HRLN_WS_OP_PONG, a_pSession->pmstrPayload->strContent, unEcho);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        break;
    }
    default:  // pong
        break;
    }
    // The callback may have closed the session. Going on would read through a pECB that is null by
    // now.
    return (a_pSession->unFlags & WS_FLAG_CLOSED) != 0 ? WS_COMPLETE : WS_OK;
}

// One step of the reader; WS_AGAIN when it waits for bytes, WS_COMPLETE when the session ended.
HRESULT32 ReadStep(HRLN_HTSRV_WS_HANDLE a_hSession, HRLN_HTSRV_WS_Session* a_pSession)
{
    switch (a_pSession->eState) {
    case HRLN_HTSRV_WS_E_State_None:
        a_pSession->unHeadRead = 0;
        a_pSession->unPayloadRead = 0;
        a_pSession->eState = HRLN_HTSRV_WS_E_State_ReadHeaderInfo;
        return WS_OK;
    case HRLN_HTSRV_WS_E_State_ReadHeaderInfo:
    case HRLN_HTSRV_WS_E_State_ReadPayloadLength:
    case HRLN_HTSRV_WS_E_State_ReadMask: {
        // HRLN_WS_HeadLength tells from the bytes so far how long the head must be, because its
        // size depends on its own second byte. A masked frame of 200 bytes has a head of 8: 2
        // bytes, 2 of extended length and 4 of mask. Only missing head bytes are asked for, so no
        // payload byte ends up in abyHead.
        const uint32_t unNeeded = HRLN_WS_HeadLength(a_pSession->abyHead, a_pSession->unHeadRead);
        if (a_pSession->unHeadRead < unNeeded) {
            uint32_t unRead = 0;
            const HRESULT32 result =
                ReadSome(a_pSession, a_pSession->abyHead + a_pSession->unHeadRead, unNeeded - a_pSession->unHeadRead, &unRead);
            if (HRLN_IS_ERROR(result)) {
                return result;
            }
            if (unRead == 0) {
                return WS_AGAIN;
            }
            a_pSession->unHeadRead += unRead;
        }
        const HRLN_WS_PARSE eParse =
            HRLN_WS_ParseHead(a_pSession->abyHead, a_pSession->unHeadRead, HRLN_HTSRV_WS_MAX_PAYLOAD, &a_pSession->tHead);
        // Too few bytes to know the head yet. WS_OK, not WS_AGAIN, lets ReadCB step again at once,
        // and the next read finds out whether more has arrived.
        if (eParse == HRLN_WS_PARSE_MORE) {
            a_pSession->eState = a_pSession->unHeadRead < 2 ? HRLN_HTSRV_WS_E_State_ReadHeaderInfo
                                                           : HRLN_HTSRV_WS_E_State_ReadPayloadLength;
            return WS_OK;
        }
        // This refusal is told to the client with status 1009. ProtocolError is called for its log
        // line only.
        if (eParse == HRLN_WS_PARSE_TOO_LONG) {
            ProtocolError(eParse, a_pSession->tHead, a_pSession->abyHead);
            HRLN_HTSRV_WS_HandleClose(a_hSession, a_pSession, WS_CLOSE_TOO_BIG);
            return WS_COMPLETE;
        }
        if (eParse != HRLN_WS_PARSE_DONE) {
            return ProtocolError(eParse, a_pSession->tHead, a_pSession->abyHead);
        }
        // The head is well formed; this check needs the session's context as well, namely whether
        // a fragmented message is still open.
        const HRLN_WS_PARSE eRule = HRLN_WS_CheckClientFrame(a_pSession->tHead, a_pSession->bMessageOpen);
        if (eRule != HRLN_WS_PARSE_DONE) {
            HRLN_LOG(HRLN_LVL_INFO, MODULE, "Frame against the protocol (%u): closed with %u.\n", static_cast<unsigned>(eRule),
                     WS_CLOSE_PROTOCOL_ERROR);
            HRLN_HTSRV_WS_HandleClose(a_hSession, a_pSession, WS_CLOSE_PROTOCOL_ERROR);
            return WS_COMPLETE;
        }
        // Nothing is cut off here: HRLN_WS_ParseHead was given HRLN_HTSRV_WS_MAX_PAYLOAD and
        // answers TOO_LONG above it.
        const auto unLength = static_cast<uint32_t>(a_pSession->tHead.unLength);
        // The string is created for an empty payload too, because HandleFragment reads strContent
        // whatever the length.
        HRESULT32 result = HRLN_MSTR_Create(unLength, &a_pSession->pmstrPayload);
        if (!HRLN_IS_ERROR(result)) {
            result = HRLN_MSTR_SetLength(a_pSession->pmstrPayload, unLength);
        }
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HTSRV_WS_ReadCB", result, " Failed: Error creating harlune string.\n");
        }
        a_pSession->eState = HRLN_HTSRV_WS_E_State_ReadFragment;
        return WS_OK;
    }
    case HRLN_HTSRV_WS_E_State_ReadFragment: {
        const uint32_t unLength = a_pSession->pmstrPayload->unLength;
        // Skipped for an empty payload, which goes straight on to be handled. After WS_AGAIN the
        // next call continues at unPayloadRead.
        while (a_pSession->unPayloadRead < unLength) {
            uint32_t unWanted = unLength - a_pSession->unPayloadRead;
            unWanted = unWanted < WS_READ_PIECE ? unWanted : WS_READ_PIECE;
            uint32_t unRead = 0;
            const HRESULT32 result =
                ReadSome(a_pSession, a_pSession->pmstrPayload->strContent + a_pSession->unPayloadRead, unWanted, &unRead);
            if (HRLN_IS_ERROR(result)) {
                return result;
            }
            if (unRead == 0) {
                return WS_AGAIN;
            }
            a_pSession->unPayloadRead += unRead;
        }
        // Done once, after the last byte. Masking is an XOR, so running over the same bytes a
        // second time would mask them again; moving to the next state right after prevents that.
        if (a_pSession->tHead.bMasked) {
            HRLN_WS_Mask(reinterpret_cast<uint8_t*>(a_pSession->pmstrPayload->strContent), unLength, a_pSession->tHead.abyMask, 0);
        }
        a_pSession->eState = HRLN_HTSRV_WS_E_State_HandleFragment;
        return WS_OK;
    }
    case HRLN_HTSRV_WS_E_State_HandleFragment: {
        const HRESULT32 result = HandleFragment(a_hSession, a_pSession);
        // Freed on each way out of HandleFragment, also when the session was closed there, since
        // the caller's SessionAccess still holds the element.
        HRLN_MSTR_Free(&a_pSession->pmstrPayload);
        a_pSession->eState = HRLN_HTSRV_WS_E_State_None;
        return result;
    }
    default:
        HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_HTSRV_WS_ReadCB", HRLN_RESULT(ST_BAD_STATE, MODULE), "Unknown state: %d\n",
                     static_cast<int>(a_pSession->eState));
    }
}

// Read event of the connection. Reads frames until the bytes run out, the session ends, answers
// are waiting to go out, or the share of one event is used up.
HRESULT32 HRLN_HTSRV_WS_ReadCB(ECB*, void* a_pvCookie, HRESULT32 a_unStatus)
{
    const HRLN_HTSRV_WS_HANDLE hSession = HandleOf(a_pvCookie);
    SessionAccess session(hSession);
    // The handle may be stale or the connection already given up; both mean there is nothing left
    // to read for.
    if (session.Get() == nullptr || session->pECB == nullptr) {
        return WS_COMPLETE;
    }
    if (HRLN_IS_ERROR(a_unStatus)) {
        session->pfnCallback(session->pvCookie, hSession, 0, HRLN_HTSRV_WS_EVENT_READ_ERROR, nullptr);
        DropSession(hSession, session.Get());
        return WS_COMPLETE;
    }
    if (EndedByRights(hSession, session.Get())) {
        return WS_COMPLETE;
    }
    HRESULT32 result = RetriggerUser(session.Get());
    uint32_t unFrames = 0;
    while (!HRLN_IS_ERROR(result)) {
        // Taken before the step, since the step itself moves the state on to None. It is true only
        // for the step that finishes a frame, so steps for heads and payload pieces do not count.
        const bool bFrameDone = session->eState == HRLN_HTSRV_WS_E_State_HandleFragment;
        result = ReadStep(hSession, session.Get());
        if (result == WS_AGAIN || result == WS_COMPLETE) {
            return result;
        }
        // Tested only between frames, so a frame already begun is still read to its end.
        // ContinueMessageCB turns reading on again when the output has drained, unless the
        // application asked for it to stay off.
        if (session->eState == HRLN_HTSRV_WS_E_State_None && Sending(session.Get())) {
            // The answers wait: read no more frames until they are out, so
            // a client that does not read cannot make the output grow.
            session->pECB->HTTP_EnableAsyncEvent(session->pECB->ConnId, HRLN_SOCK_EVENT_READ, 0);
            return WS_AGAIN;
        }
        // Keeps a client that sends many small frames from holding this callback for as long as it
        // likes.
        if (bFrameDone && ++unFrames == HRLN_SOCKS_FRAMES_PER_EVENT) {
            return WS_AGAIN;  // the rest at the next read event
        }
    }
    // Read and protocol errors end the session without a callback.
    if ((session->unFlags & WS_FLAG_CLOSED) == 0) {
        DropSession(hSession, session.Get());
    }
    return result;
}

// Write event of the connection. The WRITABLE event goes to whatever sits in pfnCallback: the
// application, or ContinueMessageCB while output is waiting.
HRESULT32 HRLN_HTSRV_WS_WriteCB(ECB*, void* a_pvCookie, HRESULT32 a_unStatus)
{
    const HRLN_HTSRV_WS_HANDLE hSession = HandleOf(a_pvCookie);
    SessionAccess session(hSession);
    if (session.Get() == nullptr || session->pECB == nullptr) {
        return WS_COMPLETE;
    }
    if (HRLN_IS_ERROR(a_unStatus)) {
        session->pfnCallback(session->pvCookie, hSession, 0, HRLN_HTSRV_WS_EVENT_WRITE_ERROR, nullptr);
        DropSession(hSession, session.Get());
        return WS_COMPLETE;
    }
    if (EndedByRights(hSession, session.Get())) {
        return WS_COMPLETE;
    }
    HRESULT32 result = RetriggerUser(session.Get());
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    result = session->pfnCallback(session->pvCookie, hSession, 0, HRLN_HTSRV_WS_EVENT_WRITABLE, nullptr);
    // An error from the callback means the connection cannot go on, for instance when
    // ContinueMessageCB failed to write. The session is dropped without a close frame, unless the
    // callback closed it itself.
    if (HRLN_IS_ERROR(result) && (session->unFlags & WS_FLAG_CLOSED) == 0) {
        DropSession(hSession, session.Get());
    }
    return HRLN_IS_ERROR(result) ? result : WS_AGAIN;
}

// Applies the event changes that were parked during a send. Enabling comes before disabling, so a
// type asked for in both ends up off.
HRESULT32 HRLN_HTSRV_WS_DoPendingEventChange(HRLN_HTSRV_WS_Session* a_pSession)
{
    const auto byEnable = static_cast<uint8_t>(a_pSession->unFlags >> WS_FLAG_ENABLE_SHIFT);
    const auto byDisable = static_cast<uint8_t>(a_pSession->unFlags >> WS_FLAG_DISABLE_SHIFT);
    // Cleared before the changes are made, so that none is applied again after the next send. The
    // mask covers bits 3 to 18.
    a_pSession->unFlags &= ~((0xFFu << WS_FLAG_ENABLE_SHIFT) | (0xFFu << WS_FLAG_DISABLE_SHIFT));
    HRLN_CONNID pConnId = a_pSession->pECB->ConnId;
    for (const uint8_t byEvent : {uint8_t{HRLN_SOCK_EVENT_READ}, uint8_t{HRLN_SOCK_EVENT_WRITE}}) {
        if ((byEnable & byEvent) != 0) {
            a_pSession->pECB->HTTP_EnableAsyncEvent(pConnId, byEvent, 1);
        }
        if ((byDisable & byEvent) != 0) {
            a_pSession->pECB->HTTP_EnableAsyncEvent(pConnId, byEvent, 0);
        }
    }
    if (((byEnable | byDisable) & ~(HRLN_SOCK_EVENT_READ | HRLN_SOCK_EVENT_WRITE)) != 0) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE, "a_byPendingEvents != 0 was TRUE:\n    Pending events not fully processed!\n");
    }
    return WS_OK;
}

// Stands in for the application's callback while output is waiting. Write events push out the rest
// of the queue; anything else goes on to the saved callback. After the last byte it settles the
// events and puts the application's callback back.
HRESULT32 HRLN_HTSRV_WS_ContinueMessageCB(void* a_pvCookie, HRLN_HTSRV_WS_HANDLE a_hSession, uint32_t a_unHeaderWord,
                                          uint32_t a_unEvent, MSTR* a_pmstrPayload)
{
    // The session is looked up from the cookie, which SendMessage replaced together with the
    // callback; the application's own cookie is in pvSavedCookie.
    SessionAccess session(HandleOf(a_pvCookie));
    if (session.Get() == nullptr) {
        return WS_COMPLETE;
    }
    const auto restore = [&] {
        session->pfnCallback = session->pfnSavedCallback;
        session->pvCookie = session->pvSavedCookie;
    };
    if (a_unEvent != HRLN_HTSRV_WS_EVENT_WRITABLE) {
        // The application hears of it; the send goes on (giving its callback
        // back here would leave the rest of the output unsent).
        return session->pfnSavedCallback(session->pvSavedCookie, a_hSession, a_unHeaderWord, a_unEvent, a_pmstrPayload);
    }
    const HRESULT32 result = HRLN_HTSRV_WS_SendMessageStream(session.Get());
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Sending message stream failed\n");
    }
    if (result == WS_AGAIN) {
        return WS_AGAIN;
    }
    // SendMessage turned write events on for its own use. They go off again unless the application
    // asked for them during the send and did not later ask for them to stop; left on, an idle
    // connection would report itself writable over and over.
    if ((session->unFlags & WS_FLAG_DISABLE_WRITE) != 0 || ((session->unFlags >> WS_FLAG_ENABLE_SHIFT) & HRLN_SOCK_EVENT_WRITE) == 0) {
        session->unFlags |= HRLN_SOCK_EVENT_WRITE << WS_FLAG_DISABLE_SHIFT;
    }
    if (((session->unFlags >> WS_FLAG_DISABLE_SHIFT) & HRLN_SOCK_EVENT_READ) == 0) {
        session->unFlags |= HRLN_SOCK_EVENT_READ << WS_FLAG_ENABLE_SHIFT;  // reading goes on
    }
    // Needs the flags as they were collected, so WS_FLAG_DISABLE_WRITE is cleared only afterwards.
    // Restoring the callback comes last, because from then on Sending() is false and event changes
    // apply at once.
    HRLN_HTSRV_WS_DoPendingEventChange(session.Get());
    session->unFlags &= ~WS_FLAG_DISABLE_WRITE;
    restore();
    return WS_COMPLETE;
}

// Runs every HRLN_HTSRV_WS_KEEPALIVE_MS over all sessions. A cancelled timer or a missing array
// ends it without touching anything.
HRESULT32 HRLN_HTSRV_WS_KeepAliveCB(void*, HRESULT32 a_unStatus, HRLN_TIMER_HANDLE, uint32_t)
{
    if (HRLN_HAS_STATUS(a_unStatus, ST_CANCELLED) || HRLN_HTSRV_WS_g_pSessions == nullptr) {
        return WS_OK;
    }
    HRLN_HM_CURSOR* pCursor = nullptr;
    void* pvPayload = nullptr;
    HRLN_HM_HANDLE hSession = 0;
    HRESULT32 result = HRLN_HTSRV_WS_g_pHM->BeginIteration(HRLN_HTSRV_WS_g_pSessions, &pCursor, &pvPayload, &hSession);
    while (!HRLN_IS_ERROR(result) && pvPayload != nullptr) {
        auto* pSession = static_cast<HRLN_HTSRV_WS_Session*>(pvPayload);
        // Skips slots whose handshake is not finished or whose connection is closed, so no ping
        // can go out ahead of the 101 answer.
        if (pSession->pECB != nullptr) {
            pSession->pECB->HTTP_TriggerWatchdog(pSession->pECB->ConnId);
            // A control frame may stand between the frames of a message.
            if (++pSession->unKeepAliveTicks % 2 == 0) {
                SendControl(pSession, HRLN_WS_OP_PING, nullptr, 0);
            }
        }
        result = HRLN_HTSRV_WS_g_pHM->NextIteration(HRLN_HTSRV_WS_g_pSessions, pCursor, &pvPayload, &hSession);
    }
    // The cursor is ended on the error path as well, since the loop also stops when NextIteration
    // fails.
    if (pCursor != nullptr) {
        HRLN_HTSRV_WS_g_pHM->EndIteration(HRLN_HTSRV_WS_g_pSessions, &pCursor);
    }
    // StartSessions sets the timer only once, so the callback has to ask for its next run itself.
    return HRLN_RESULT(ST_CALL_AGAIN, MODULE);
}

// The header value as a view (empty when the request has none).
MSTR HeaderOf(ECB* a_pECB, const char* a_strName)
{
    MSTR mstrValue = MSTR_EMPTY_VIEW();
    if (HRLN_IS_ERROR(a_pECB->HTTP_GetHTTPHeader(a_pECB->ConnId, a_strName, &mstrValue)) || mstrValue.strContent == nullptr) {
        return MSTR_EMPTY_VIEW();
    }
    return mstrValue;
}

// A page of another site can open a WebSocket with the user's cookies, so a logged-in request must
// also bring its security token. Browser scripts cannot set headers of their own on a handshake,
// which is why the token comes in front of the subprotocols in Sec-WebSocket-Protocol.
HRESULT32 HRLN_HTSRV_WS_CheckCSWSHToken(ECB* a_pECB)
{
    const MSTR mstrProtocol = HeaderOf(a_pECB, "Sec-WebSocket-Protocol");
    HRLN_WS_TEXT token{};
    HRLN_WS_TEXT protocols{};
    // Starts as a refusal: a missing separator, an empty token or an absent Authentication service
    // all leave it standing, and only CheckSecToken can turn it into success.
    HRESULT32 result = WS_BAD_TOKEN;
    if (HRLN_WS_SplitSubProtocols(mstrProtocol.strContent, mstrProtocol.unLength, &token, &protocols) != HRLN_WS_SPLIT_DONE) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE, " Failed: Cannot find end-of-token separator!\n");
    } else if (token.unLength != 0 && HRLN_HTSRV_WS_g_pAuth != nullptr) {
        const MSTR mstrToken = MSTR_View(token.str, token.unLength);
        result = HRLN_HTSRV_WS_g_pAuth->CheckSecToken(a_pECB, a_pECB->hUser, &mstrToken, 1);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, WS_BAD_TOKEN, " Failed: Token validation failed!\n");
        HRLN_FAIL(HRLN_LVL_WARNING, WS_BAD_TOKEN, " Failed: No valid token found. Possible CSWSH attack.\n");
    }
    return WS_OK;
}

// Checks the headers the handshake needs before a slot is taken, so a wrong request neither uses a
// slot nor makes another session give way. A missing header gives an empty view and fails its
// test.
HRESULT32 CheckUpgradeRequest(ECB* a_pECB)
{
    if (a_pECB->unVersion == HRLN_HTTP_VERSION_2) {
        // The handshake writes raw bytes on the connection: an HTTP/2 stream cannot carry them.
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HTSRV_WS_Init", WS_MALFORMED, "WebSocket needs an HTTP/1.1 connection.\n");
    }
    if (a_pECB->HeaderValueEquals(a_pECB->ConnId, "upgrade", "websocket") == 0) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HTSRV_WS_Init", WS_MALFORMED,
                     "a_pECB->HeaderValueEquals( a_pECB->ConnId, MSTR_STATIC_C(HRLN_HTTP_HEADER_UPGRADE), "
                     "MSTR_STATIC_C(HRLN_HTSRC_WS_HTTP_VAL_UPGRADE) ) was FALSE:\n    WebSocket expect an upgrade:websocket header.\n");
    }
    const MSTR mstrConnection = HeaderOf(a_pECB, "connection");
    // Searched instead of compared, because Connection may be a list such as "keep-alive,
    // Upgrade".
    if (!HRLN_WS_ContainsNoCase(mstrConnection.strContent, mstrConnection.unLength, "upgrade", 7)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HTSRV_WS_Init", WS_MALFORMED, "WebSocket expect an connection:upgrade header.\n");
    }
    if (a_pECB->HeaderValueEquals(a_pECB->ConnId, "Sec-WebSocket-Version", "13") == 0) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HTSRV_WS_Init", WS_MALFORMED,
                     "a_pECB->HeaderValueEquals( a_pECB->ConnId, MSTR_STATIC_C(HRLN_HTSRC_WS_HDR_REQ_VERSION), "
                     "MSTR_STATIC_C(HRLN_HTSRC_WS_HDR_VAL_VERSION) ) was FALSE:\n    WebSocket expect an Sec-WebSocket-Version:13 header.\n");
    }
    const MSTR mstrKey = HeaderOf(a_pECB, "Sec-WebSocket-Key");
    if (!HRLN_WS_KeyIsValid(mstrKey.strContent, mstrKey.unLength)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HTSRV_WS_BuildAccept", WS_MALFORMED, " Failed: Error getting WS key.\n");
    }
    return WS_OK;
}

// A full array: a peer that holds more than one session gives up the one
// idle longest to a newcomer (its own newcomer included), so no client keeps
// everyone else out; when every peer holds one, the newcomer is refused.
bool MakeRoom(const ECB* a_pNewcomer)
{
    const uint32_t unNow = Now();
    const HRLN_HTSRV_WS_HANDLE hLeaving = HRLN_HM_WhoGivesWay<HRLN_HTSRV_WS_Session>(
        HRLN_HTSRV_WS_g_pHM, HRLN_HTSRV_WS_g_pSessions, a_pNewcomer->strRemoteAddr, WS_LEAST_TO_GIVE_WAY,
        [unNow](const HRLN_HTSRV_WS_Session& a_session) {
            // Sessions already closing or not yet open are reported without an address, so they do
            // not count as held by a peer.
            const bool bOpen = a_session.pECB != nullptr && (a_session.unFlags & WS_FLAG_CLOSED) == 0;
            // Unsigned subtraction stays right when the tick counter wraps: 5 minus 0xFFFFFFFB
            // gives 10 ticks of idleness.
            return HRLN_HM_HOLDER{bOpen ? a_session.pECB->strRemoteAddr : nullptr, unNow - a_session.unLastWork};
        });
    SessionAccess leaving(hLeaving);
    if (leaving.Get() == nullptr) {
        return false;
    }
    HRLN_LOG(HRLN_LVL_INFO, MODULE, "WebSocket session of %s makes way for %s\n", leaving->pECB->strRemoteAddr,
             a_pNewcomer->strRemoteAddr);
    // Status 1013 tells the client that it may come back. The slot is freed here, and Init then
    // asks for a free one a second time.
    EndSession(hLeaving, leaving.Get(), 0, WS_CLOSE_TRY_AGAIN_LATER);
    return true;
}

// Called by each handshake; what exists already is kept. If a later part fails, the earlier ones
// stay and the next handshake tries only for what is missing. The services come first because the
// array is created through one of them.
HRESULT32 StartSessions()
{
    for (const HRLN_SERVICE_DEP& dep : HRLN_HTSRV_WS_g_aServices) {
        const HRESULT32 result = HRLN_SVC_LookUpOne(HRLN_g_pMCB, dep, "HRLN_HTSRV_WS_Init");
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    if (HRLN_HTSRV_WS_g_pSessions == nullptr) {
        const HRESULT32 result =
            HRLN_HTSRV_WS_g_pHM->CreateSafeArray(HRLN_HTSRV_WS_MAX_SESSIONS, sizeof(HRLN_HTSRV_WS_Session), 0, HRLN_HTSRV_WS_FreeSession,
                                                 HRLN_HM_LOCK_COUNT, nullptr, &HRLN_HTSRV_WS_g_pSessions);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_HTSRV_WS_Init", result, " Failed: Creating session safearray failed\n");
        }
    }
    if (HRLN_HTSRV_WS_g_hKeepAlive == 0) {
        const HRESULT32 result =
            HRLN_g_pMCB->pTimer->SetTimer(HRLN_HTSRV_WS_KEEPALIVE_MS, HRLN_HTSRV_WS_KeepAliveCB, nullptr, &HRLN_HTSRV_WS_g_hKeepAlive);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_HTSRV_WS_Init", result, " Failed: Creating keepalive timer failed\n");
        }
    }
    return WS_OK;
}

// The accepted text: the application's offer when the client's value names it.
char* Accepted(HRLN_STRARG a_strOffer, const MSTR& a_mstrClient)
{
    if (a_strOffer.IsMissing() || MSTR_Len(a_strOffer) == 0 ||
        !HRLN_WS_ContainsNoCase(a_mstrClient.strContent, a_mstrClient.unLength, MSTR_Raw(a_strOffer), MSTR_Len(a_strOffer))) {
        return nullptr;
    }
    return Mem()->NewStringFromBuffer(MSTR_Raw(a_strOffer), MSTR_Len(a_strOffer));
}

// Proves to the client that the server speaks WebSocket: SHA-1 over its key with the protocol's
// fixed GUID appended, written as text into strAccept. CheckUpgradeRequest has to have accepted
// the key before.
HRESULT32 HRLN_HTSRV_WS_BuildAccept(ECB* a_pECB, HRLN_HTSRV_WS_Session* a_pSession)
{
    const MSTR mstrKey = HeaderOf(a_pECB, "Sec-WebSocket-Key");
    // A well-formed key has 24 characters and the GUID 36, so 60 of the 512 bytes are used.
    char strInput[WS_ACCEPT_INPUT];
    const int nInput = std::snprintf(strInput, sizeof(strInput), "%.*s%s", static_cast<int>(mstrKey.unLength), mstrKey.strContent,
                                     HRLN_WS_GUID);
    HRLN_CRYPT_CONTEXT context{};
    if (HRLN_IS_ERROR(HRLN_HTSRV_WS_g_pCrypt->HashInit("SHA1", &context))) {
        HRLN_FAIL(HRLN_LVL_ERROR, WS_MALFORMED, " Failed: Error initializing SHA1 hash algo.\n");
    }
    uint8_t abyDigest[20] = {};
    if (HRLN_IS_ERROR(HRLN_HTSRV_WS_g_pCrypt->HashUpdate(context, reinterpret_cast<const uint8_t*>(strInput), static_cast<uint32_t>(nInput)))) {
        // Called for its end of the hash context, not for the digest, which is not used after a
        // failed update.
        HRLN_HTSRV_WS_g_pCrypt->HashFinal(&context, abyDigest, sizeof(abyDigest));
        HRLN_FAIL(HRLN_LVL_ERROR, WS_MALFORMED, " Failed: Error update sha1 hash.\n");
    }
    if (HRLN_IS_ERROR(HRLN_HTSRV_WS_g_pCrypt->HashFinal(&context, abyDigest, sizeof(abyDigest)))) {
        HRLN_FAIL(HRLN_LVL_ERROR, WS_MALFORMED, " Failed: Error finalizing sha1 hash.\n");
    }
    HRLN_WS_AcceptFromDigest(abyDigest, a_pSession->strAccept);
    return WS_OK;
}

// Writes the answer as raw bytes, past the normal HTTP response path, because frames follow
// directly behind its blank line.
HRESULT32 HRLN_HTSRV_WS_Send101Message(ECB* a_pECB, const HRLN_HTSRV_WS_Session* a_pSession)
{
    char strResponse[WS_RESPONSE_BUFFER];
    int nLength = std::snprintf(strResponse, sizeof(strResponse),
                                "HTTP/1.1 101 Switching Protocols\r\nupgrade: websocket\r\nconnection: upgrade\r\n"
                                "Sec-WebSocket-Version-Server: 13\r\nSec-WebSocket-Accept: %.*s\r\n",
                                static_cast<int>(HRLN_WS_ACCEPT_LENGTH), a_pSession->strAccept);
    const struct {
        const char* strName;
        const char* strValue;
    } aLines[] = {{"Sec-WebSocket-Protocol", a_pSession->strSubProtocol}, {"Sec-WebSocket-Extensions", a_pSession->strExtensions}};
    for (const auto& line : aLines) {
        // snprintf returns the length it would have needed, so nLength can pass the buffer's end.
        // The check keeps the subtraction for the remaining size from going below zero, and the
        // overlong length stays to be caught at the end.
        if (line.strValue != nullptr && nLength > 0 && static_cast<size_t>(nLength) < sizeof(strResponse)) {
            nLength += std::snprintf(strResponse + nLength, sizeof(strResponse) - nLength, "%s: %s\r\n", line.strName, line.strValue);
        }
    }
    if (nLength > 0 && static_cast<size_t>(nLength) < sizeof(strResponse)) {
        nLength += std::snprintf(strResponse + nLength, sizeof(strResponse) - nLength, "\r\n");
    }
    // 4095 characters are the most that fit beside the terminator; from 4096 on the text was cut
    // and must not be sent.
    if (nLength <= 0 || static_cast<size_t>(nLength) >= sizeof(strResponse)) {
        HRLN_FAIL_MEMORY(MODULE, "strResponse");
    }
    uint32_t unSent = 0;
    const HRESULT32 result = a_pECB->HTTP_SendRawData(a_pECB->ConnId, strResponse, static_cast<uint32_t>(nLength), &unSent);
    // A partial write counts as failure: the answer is not in the session's output queue, so
    // nobody would send the rest.
    if (HRLN_IS_ERROR(result) || unSent != static_cast<uint32_t>(nLength)) {
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_IS_ERROR(result) ? result : HRLN_RESULT(ST_WRITE_FAILED, MODULE),
                  " Failed: Sending of 101 message failed.\n");
    }
    return WS_OK;
}

}  // namespace

// Turns the request into a session and hands its handle out, or returns an error with *a_phSession
// at 0. The application's callback may run as soon as the read event is registered.
HRESULT32 HRLN_HTSRV_WS_Init(ECB* a_pECB, HRLN_STRARG a_strSubProtocol, HRLN_STRARG a_strExtension,
                             HRLN_HTSRV_WS_PFN_MESSAGE a_pfnCallback, void* a_pvCookie, HRLN_HTSRV_WS_HANDLE* a_phSession)
{
    HRLN_GUARD_PTR(MODULE, a_phSession);
    *a_phSession = 0;
    HRLN_GUARD_RUNNING(MODULE, HRLN_HTSRV_WS_g_bStopped);
    HRLN_GUARD_PTR(MODULE, a_pECB);
    HRLN_GUARD_FN(MODULE, a_pfnCallback);
    // Must come before the token check, which uses the Authentication service looked up here.
    HRESULT32 result = StartSessions();
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Without a user there are no rights another site could borrow, so no token is asked for.
    if (a_pECB->hUser != 0) {
        result = HRLN_HTSRV_WS_CheckCSWSHToken(a_pECB);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    result = CheckUpgradeRequest(a_pECB);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HRLN_HM_HANDLE hSession = 0;
    void* pvPayload = nullptr;
    result = HRLN_HTSRV_WS_g_pHM->GetFreeSlot(HRLN_HTSRV_WS_g_pSessions, &hSession, &pvPayload);
    // One try to make room: if no peer holds a session it can give up, the status stays
    // ST_NOT_FOUND and the request is refused below.
    if (HRLN_HAS_STATUS(result, ST_NOT_FOUND) && MakeRoom(a_pECB)) {
        result = HRLN_HTSRV_WS_g_pHM->GetFreeSlot(HRLN_HTSRV_WS_g_pSessions, &hSession, &pvPayload);
    }
    if (HRLN_HAS_STATUS(result, ST_NOT_FOUND)) {
        HRLN_FAIL(HRLN_LVL_WARNING, WS_NO_ROOM, " Failed: No free session slots, increase HRLN_HTSRV_WS_MAX_SESSIONS.\n");
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: Create Session Failed.\n");
    }
    auto* pSession = static_cast<HRLN_HTSRV_WS_Session*>(pvPayload);
    const MSTR mstrProtocol = HeaderOf(a_pECB, "Sec-WebSocket-Protocol");
    HRLN_WS_TEXT token{};
    HRLN_WS_TEXT protocols{};
    // The result is not checked: for a user the token check has already passed this split, and a
    // request without a user need not bring a token.
    HRLN_WS_SplitSubProtocols(mstrProtocol.strContent, mstrProtocol.unLength, &token, &protocols);
    pSession->strSubProtocol = Accepted(a_strSubProtocol, MSTR_View(protocols.str, protocols.unLength));
    pSession->strExtensions = Accepted(a_strExtension, HeaderOf(a_pECB, "Sec-WebSocket-Extensions"));
    pSession->unResponseMessageType = WS_NO_MESSAGE;
    pSession->pfnCallback = a_pfnCallback;
    pSession->pvCookie = a_pvCookie;
    pSession->unLastWork = Now();
    result = HRLN_HTSRV_WS_BuildAccept(a_pECB, pSession);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: building 101 message failed.\n");
    } else {
        result = HRLN_HTSRV_WS_Send101Message(a_pECB, pSession);
    }
    if (!HRLN_IS_ERROR(result)) {
        // Set only after the 101 went out, as it makes the session visible to the keep-alive timer
        // and the callbacks.
        pSession->pECB = a_pECB;
        result = a_pECB->HTTP_ReadRemoteAsync(a_pECB->ConnId, HRLN_HTSRV_WS_ReadCB, HandleCookie(hSession));
    }
    if (!HRLN_IS_ERROR(result)) {
        result = a_pECB->HTTP_WriteRemoteAsync(a_pECB->ConnId, HRLN_HTSRV_WS_WriteCB, HandleCookie(hSession));
    }
    // Ends the hold that came with GetFreeSlot; pSession must not be used after this, only the
    // handle. On an error the slot is then freed, while closing the request is left to the caller.
    HRLN_HTSRV_WS_g_pHM->Release(HRLN_HTSRV_WS_g_pSessions, hSession);
    if (HRLN_IS_ERROR(result)) {
        HRLN_HTSRV_WS_g_pHM->Free(HRLN_HTSRV_WS_g_pSessions, hSession);
        return result;
    }
    // Nothing is waiting to be written yet. SendMessage turns write events on when output is left
    // over, the application through EnableEvent.
    a_pECB->HTTP_EnableAsyncEvent(a_pECB->ConnId, HRLN_SOCK_EVENT_WRITE, 0);
    // From here on the connection carries frames, so it cannot go back to serving further HTTP
    // requests.
    a_pECB->HTTP_ClearFlag(a_pECB->ConnId, HRLN_FLAG_KEEP_ALIVE);
    *a_phSession = hSession;
    return WS_OK;
}

// Gives the subprotocols the client offers without the token in front of them. The result is a
// view and not a copy for the caller to free. Without a separator the call fails and leaves
// *a_pmstrProtocols as it was.
HRESULT32 HRLN_HTSRV_WS_GetSubProtocols(HRLN_CONNID a_pConnId, MSTR* a_pmstrProtocols)
{
    HRLN_GUARD_PTR(MODULE, a_pConnId);
    HRLN_GUARD_PTR(MODULE, a_pmstrProtocols);
    ECB* pECB = a_pConnId->pECB;
    HRLN_GUARD_PTR(MODULE, pECB);
    const MSTR mstrProtocol = HeaderOf(pECB, "Sec-WebSocket-Protocol");
    HRLN_WS_TEXT token{};
    HRLN_WS_TEXT protocols{};
    if (HRLN_WS_SplitSubProtocols(mstrProtocol.strContent, mstrProtocol.unLength, &token, &protocols) != HRLN_WS_SPLIT_DONE) {
        HRLN_FAIL(HRLN_LVL_INFO, WS_MALFORMED, " Failed: Cannot find end-of-token separator!\n");
    }
    *a_pmstrProtocols = MSTR_View(protocols.str, protocols.unLength);
    return WS_OK;
}

// A request without the header succeeds with an empty view.
HRESULT32 HRLN_HTSRV_WS_GetExtensions(HRLN_CONNID a_pConnId, MSTR* a_pmstrExtensions)
{
    HRLN_GUARD_PTR(MODULE, a_pConnId);
    HRLN_GUARD_PTR(MODULE, a_pmstrExtensions);
    ECB* pECB = a_pConnId->pECB;
    HRLN_GUARD_PTR(MODULE, pECB);
    *a_pmstrExtensions = HeaderOf(pECB, "Sec-WebSocket-Extensions");
    return WS_OK;
}

// Switches read or write events on or off. While a send is running the change is only noted in the
// flags: turning write events off at once would strand the output still queued, and turning read
// events on would undo ReadCB's pause.
HRESULT32 HRLN_HTSRV_WS_EnableEvent(HRLN_HTSRV_WS_HANDLE a_hSession, uint32_t a_wEventType, uint32_t a_bEnable)
{
    // The flags keep one byte for each direction, so a type above 0xFF would spill into its
    // neighbour's bits.
    if (a_wEventType > 0xFF) {
        HRLN_FAIL(HRLN_LVL_PARAM, WS_NULL, "a_wEventType > 0xFF was TRUE:\n    Invalid event type\n");
    }
    SessionAccess session(a_hSession);
    if (session.Get() == nullptr || session->pECB == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, WS_NULL, " Null Parameter: pSession->pECB\n");
    }
    if (!Sending(session.Get())) {
        return session->pECB->HTTP_EnableAsyncEvent(session->pECB->ConnId, a_wEventType, a_bEnable);
    }
    // A send is running: the change waits until it completes.
    const uint32_t unShift = a_bEnable != 0 ? WS_FLAG_ENABLE_SHIFT : WS_FLAG_DISABLE_SHIFT;
    session->unFlags |= (a_wEventType & 0xFFu) << unShift;
    // Remembered separately from the parked byte, so that ContinueMessageCB switches write events
    // off at the end of the send.
    if (a_bEnable == 0 && (a_wEventType & HRLN_SOCK_EVENT_WRITE) != 0) {
        session->unFlags |= WS_FLAG_DISABLE_WRITE;
    }
    return WS_OK;
}

// Queues one frame and tries to write it. WS_COMPLETE means all of it went out; WS_AGAIN means the
// session keeps a copy and sends the rest by itself, so the caller must not send the frame again.
HRESULT32 HRLN_HTSRV_WS_SendMessage(HRLN_HTSRV_WS_HANDLE a_hSession, uint32_t a_unFrameFormat, const MSTR* a_pmstrMessage,
                                    uint32_t a_bFinal)
{
    HRLN_GUARD_SCALAR(MODULE, a_hSession);
    HRLN_GUARD_PTR(MODULE, a_pmstrMessage);
    SessionAccess session(a_hSession);
    if (session.Get() == nullptr || session->pECB == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, WS_NULL, " Null Parameter: pSession->pECB\n");
    }
    uint8_t unOpcode = static_cast<uint8_t>(a_unFrameFormat);
    // Only the first frame of a message carries its type. Text sent in three parts goes out with
    // opcodes 1, 0 and 0, the last with FIN, and the caller passes the text format each time.
    if (session->unResponseMessageType == WS_NO_MESSAGE) {
        session->unResponseMessageType = a_unFrameFormat;
    } else if (session->unResponseMessageType != a_unFrameFormat) {
        HRLN_FAIL(HRLN_LVL_PARAM, WS_NULL,
                  "pSession->unResponseMessageType == a_unFrameFormat was FALSE:\n    The frame format can't be changed within one message.\n");
    } else {
        unOpcode = HRLN_WS_OP_CONTINUATION;
    }
    uint8_t abyHead[HRLN_WS_MAX_HEAD];
    const uint32_t unHead = HRLN_WS_BuildHead(unOpcode, a_bFinal != 0, a_pmstrMessage->unLength, abyHead);
    // Taken before queuing, which would make the output look busy. If older bytes are waiting, the
    // frame only joins them and the write event sends all in order.
    const bool bIdle = session->unOutSent == session->unOutLength;
    HRESULT32 result = QueueOut(session.Get(), abyHead, unHead);
    if (!HRLN_IS_ERROR(result)) {
        result = QueueOut(session.Get(), a_pmstrMessage->strContent, a_pmstrMessage->unLength);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = bIdle ? HRLN_HTSRV_WS_SendMessageStream(session.Get()) : WS_AGAIN;
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Sending stream failed\n");
    }
    // The message ends with its final frame, written or still queued: the
    // next one starts with its own opcode.
    if (a_bFinal != 0) {
        session->unResponseMessageType = WS_NO_MESSAGE;
    }
    // Nothing is left over, so the application's callback stays in place and no write event is
    // needed.
    if (result == WS_COMPLETE) {
        return WS_COMPLETE;
    }
    // Saved only by the first send that is left waiting. A second one would store
    // ContinueMessageCB as the application's callback, and it would then call itself.
    if (!Sending(session.Get())) {
        session->pfnSavedCallback = session->pfnCallback;
        session->pvSavedCookie = session->pvCookie;
        session->hrFirstSend = result;
        session->pfnCallback = HRLN_HTSRV_WS_ContinueMessageCB;
        session->pvCookie = HandleCookie(a_hSession);
        session->pECB->HTTP_EnableAsyncEvent(session->pECB->ConnId, HRLN_SOCK_EVENT_WRITE, 1);
    }
    return result;
}

// The application's own close: an empty close frame goes out and no CLOSED event is reported back.
// It may be called from within the session's callback, and a second call on a session already
// closed is answered with WS_OK.
HRESULT32 HRLN_HTSRV_WS_Close(HRLN_HTSRV_WS_HANDLE a_hSession)
{
    HRLN_GUARD_SCALAR(MODULE, a_hSession);
    SessionAccess session(a_hSession);
    if (session.Get() == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_RESULT(ST_BAD_HANDLE, MODULE), " Failed: Unknown session.\n");
    }
    if ((session->unFlags & WS_FLAG_CLOSED) == 0) {
        HRLN_HTSRV_WS_HandleClose(a_hSession, session.Get());
    }
    return WS_OK;
}

// Looks up the services needed at start and opens the gate for handshakes; array and timer follow
// with the first one.
HRESULT32 HRLN_HTSRV_WS_InitWebSockets(MCB* a_pMCB)
{
    HRLN_GUARD_PTR(MODULE, a_pMCB);
    if (!HRLN_HTSRV_WS_g_bStopped) {
        return WS_OK;  // running already: a second start would drop the sessions it holds
    }
    HRLN_HTSRV_WS_g_pSessions = nullptr;
    HRLN_HTSRV_WS_g_hKeepAlive = 0;
    const HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_HTSRV_WS_g_aServices);
    // A failed lookup leaves the gate closed, and a later call may try again.
    HRLN_HTSRV_WS_g_bStopped = HRLN_IS_ERROR(result);
    return HRLN_RETAG(result, MODULE);
}

HRESULT32 HRLN_HTSRV_WS_ReleaseWebSockets()
{
    // The order matters: new handshakes are refused first, then the timer is stopped, because its
    // callback walks the array, then the array is freed through the handle service, and only then
    // are the services released.
    HRLN_HTSRV_WS_g_bStopped = true;
    if (HRLN_HTSRV_WS_g_hKeepAlive != 0) {
        HRLN_g_pMCB->pTimer->KillTimer(HRLN_HTSRV_WS_g_hKeepAlive, nullptr, nullptr);
        HRLN_HTSRV_WS_g_hKeepAlive = 0;
    }
    HRLN_HM_FreeArrayIfAlive(HRLN_HTSRV_WS_g_pHM, &HRLN_HTSRV_WS_g_pSessions);
    if (HRLN_g_pMCB != nullptr) {
        HRLN_SVC_FreeAll(HRLN_g_pMCB, HRLN_HTSRV_WS_g_aServices);
    }
    return WS_OK;
}
