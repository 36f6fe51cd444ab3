// Connections: preface, frame reading and the connection frames, the writer,
// connection errors.
#include "harlune/Packages/H2/H2Conn.h"

#include <algorithm>
#include <cstring>

#include "harlune/Config/tqm/HrlnpTime.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/SockIF/SockIF.h"
#include "harlune/Packages/H2/H2ConnInternal.h"

const uint8_t HRLN_H2_g_abyServerSettings[4 * HRLN_H2_SETTING_WIRE_SIZE] = {
    0, HRLN_H2_SETTINGS_MAX_CONCURRENT_STREAMS, 0, 0, 0,    30,
    0, HRLN_H2_SETTINGS_INITIAL_WINDOW_SIZE,    0, 0, 0xFF, 0xFF,
    0, HRLN_H2_SETTINGS_ENABLE_PUSH,            0, 0, 0,    0,
    0, HRLN_H2_SETTINGS_MAX_FRAME_SIZE,         0, 0, 0x40, 0x01,
};

// Every number well above what browsers, curl, nghttp and h2load send, far
// below the millions a second a flood brings.
const HRLN_H2_BudgetRule HRLN_H2_g_aBudgetRules[HRLN_H2_BUDGET_KINDS] = {
    {HRLN_H2_RESET_BURST, HRLN_H2_RESETS_PER_SECOND, "streams reset by the peer"},
    {HRLN_H2_EMPTY_FRAME_BURST, HRLN_H2_EMPTY_FRAMES_PER_SECOND, "empty frames"},
    {50, 5, "SETTINGS frames"},
    {100, 10, "PING frames"},
    {200, 20, "WINDOW_UPDATE frames"},
    {100, 10, "PRIORITY frames"},
    {100, 10, "ignored frames (unknown types, unsolicited ACKs)"},
};

namespace {

HRLN_H2_Conn HRLN_H2_g_aConns[HRLN_H2_MAX_CONNECTIONS];
// The connections in use and not closing, counted where a record starts and
// where it starts to close: every new stream asks for its share, and a search
// of the pool touches a page per record.
uint32_t HRLN_H2_g_unOpenConns = 0;

// The connection's share, announced when it differs from the last one and no
// SETTINGS of ours waits for its ACK; the frame goes out at its next write event.
void AnnounceShare(HRLN_H2_Conn* a_pConn)
{
    const uint32_t unShare = HRLN_H2_StreamShare(HRLN_H2_ConnectionsInUse());
    if (!a_pConn->bInUse || a_pConn->bClosing || a_pConn->unSettingsUnacked != 0 || a_pConn->unShareAnnounced == unShare) {
        return;
    }
    uint8_t abySetting[HRLN_H2_SETTING_WIRE_SIZE];
    HRLN_H2_WriteSetting(abySetting, HRLN_H2_SETTINGS_MAX_CONCURRENT_STREAMS, unShare);
    if (HRLN_H2_WriteFrame(a_pConn, sizeof(abySetting), HRLN_H2_FRAME_SETTINGS, 0, nullptr, 0, abySetting) != H2_OK) {
        return;  // no room now: the next change or ACK tries again
    }
    a_pConn->unShareAnnounced = unShare;
    ++a_pConn->unSettingsUnacked;
    a_pConn->tTransport.WantWrite(a_pConn->tTransport.pvCookie, true);
}

// The number of connections changed: so may every connection's share.
void AnnounceShares()
{
    for (HRLN_H2_Conn& conn : HRLN_H2_g_aConns) {
        AnnounceShare(&conn);
    }
}

// Answer frames: their bytes taken by the socket are the connection's work.
bool IsAnswerFrame(const HRLN_H2_Frame& a_frame)
{
    const uint8_t byType = a_frame.pbyFrame[3];
    return byType == HRLN_H2_FRAME_DATA || byType == HRLN_H2_FRAME_HEADERS || byType == HRLN_H2_FRAME_CONTINUATION;
}

// Queued frames are gathered into one write: one system call (and one TLS
// record) for the answers of many streams instead of one for every frame.
// Inside a socket event the frames of its connection are written straight
// into the batch (staged): no buffer and no copy of their own unless the
// socket does not take them all by the event's end.
// A full frame is one TLS record's worth; one batch is four (a large answer's
// frames, or the small frames of many answers), which leave in one send.
constexpr uint32_t HRLN_H2_FULL_FRAME = HRLN_H2_FRAME_HEADER_SIZE + HRLN_H2_SENT_FRAME_SIZE;
constexpr uint32_t HRLN_H2_SEND_BATCH = 4 * HRLN_H2_FULL_FRAME;
uint8_t HRLN_H2_g_abySendBatch[HRLN_H2_SEND_BATCH];
bool HRLN_H2_g_bSendBatchInUse = false;  // a send that re-enters the writer sends frame by frame
HRLN_H2_Conn* HRLN_H2_g_pStager = nullptr;  // the connection whose frames are staged: the head of its queue
uint32_t HRLN_H2_g_unStaged = 0;            // their bytes, from the start of the batch

void FreeFrame(HRLN_H2_Conn* a_pConn, HRLN_H2_Frame* a_pFrame)
{
    if (!a_pFrame->bStaged) {
        HRLN_MEM_Free(a_pFrame->pbyFrame);
    }
    a_pConn->unQueuedBytes -= a_pFrame->unSize - a_pFrame->unSent;
    *a_pFrame = HRLN_H2_Frame{};
    a_pFrame->pNext = a_pConn->pFreeFrames;
    a_pConn->pFreeFrames = a_pFrame;
    --a_pConn->unFramesUsed;
}

HRLN_H2_Frame* TakeSlot(HRLN_H2_Conn* a_pConn)
{
    HRLN_H2_Frame* pFrame = a_pConn->pFreeFrames;
    a_pConn->pFreeFrames = pFrame->pNext;
    ++a_pConn->unFramesUsed;
    return pFrame;
}

// Whether frames of a_unLength bytes in a_unPieces go into the send batch:
// inside the connection's socket event, behind its other staged frames (an
// unsent frame of its own comes first otherwise), as far as the batch has room.
bool CanStage(const HRLN_H2_Conn* a_pConn, uint32_t a_unLength, uint32_t a_unPieces)
{
    return a_pConn->bBatching && !HRLN_H2_g_bSendBatchInUse &&
           (HRLN_H2_g_pStager == nullptr ? a_pConn->pQueueHead == nullptr
                                         : HRLN_H2_g_pStager == a_pConn && a_pConn->pQueueTail != nullptr && a_pConn->pQueueTail->bStaged) &&
           HRLN_H2_g_unStaged + a_unLength + a_unPieces * HRLN_H2_FRAME_HEADER_SIZE <= HRLN_H2_SEND_BATCH;
}

// The staged frame at the end of the batch: it may grow while the batch has room.
bool EndsTheBatch(const HRLN_H2_Conn* a_pConn, const HRLN_H2_Frame& a_frame)
{
    return a_frame.bStaged && HRLN_H2_g_pStager == a_pConn && !HRLN_H2_g_bSendBatchInUse &&
           a_frame.pbyFrame + a_frame.unSize == HRLN_H2_g_abySendBatch + HRLN_H2_g_unStaged;
}

// The staged frames of the connection move to buffers of their own, so the
// batch serves the next event. Without memory for them they stay where they
// are until they are sent; the other connections send without the batch so
// long.
void Unstage(HRLN_H2_Conn* a_pConn)
{
    if (HRLN_H2_g_pStager != a_pConn) {
        return;
    }
    uint8_t* apbyOwn[HRLN_H2_ALL_SLOTS];
    uint32_t unFrames = 0;
    for (const HRLN_H2_Frame* pFrame = a_pConn->pQueueHead; pFrame != nullptr && pFrame->bStaged; pFrame = pFrame->pNext) {
        apbyOwn[unFrames] = static_cast<uint8_t*>(HRLN_MEM_New(pFrame->unSize));
        if (apbyOwn[unFrames] == nullptr) {
            for (uint32_t k = 0; k < unFrames; ++k) {
                HRLN_MEM_Free(apbyOwn[k]);
            }
            HRLN_LOG(HRLN_LVL_INFO, MODULE_H2, "Staged frames stay in the send batch: no memory\n");
            return;
        }
        ++unFrames;
    }
    uint32_t unFrame = 0;
    for (HRLN_H2_Frame* pFrame = a_pConn->pQueueHead; pFrame != nullptr && pFrame->bStaged; pFrame = pFrame->pNext) {
        std::memcpy(apbyOwn[unFrame], pFrame->pbyFrame, pFrame->unSize);
        pFrame->pbyFrame = apbyOwn[unFrame++];
        pFrame->unCapacity = pFrame->unSize;
        pFrame->bStaged = false;
    }
    HRLN_H2_g_pStager = nullptr;
    HRLN_H2_g_unStaged = 0;
}

// Frames are queued, not sent, until the socket event of the connection ends.
class BatchSends {
public:
    explicit BatchSends(HRLN_H2_Conn* a_pConn) : m_pConn(a_pConn) { m_pConn->bBatching = true; }
    // The record is never freed (a pool): clearing the flag of a deleted connection is harmless.
    ~BatchSends()
    {
        m_pConn->bBatching = false;
        Unstage(m_pConn);
    }
    BatchSends(const BatchSends&) = delete;
    BatchSends& operator=(const BatchSends&) = delete;

private:
    HRLN_H2_Conn* m_pConn;
};

#define H2_CONN_FAIL(code, ...) HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_H2_OnNewData", HRLN_H2_ErrorResult(code), __VA_ARGS__)

// Reads until a_unWanted bytes of the current frame are in; IO_AGAIN when
// the transport has no more now.
HRESULT32 HRLN_H2_Read(HRLN_H2_Conn* a_pConn, uint32_t a_unWanted)
{
    while (a_pConn->unInFill < a_unWanted) {
        // A socket that takes bytes back is read for all it holds: one system
        // call for the frames of many requests.
        const uint32_t unRoom = a_pConn->tTransport.GiveBack != nullptr ? sizeof(a_pConn->abyIn) : a_unWanted;
        uint32_t unBytes = unRoom - a_pConn->unInFill;
        const HRESULT32 result = a_pConn->tTransport.Read(a_pConn->tTransport.pvCookie, a_pConn->abyIn + a_pConn->unInFill, &unBytes);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_H2_Read", H2_INTERNAL_ERROR, " Failed: Reading from transport failed\n");
        }
        if (unBytes == 0) {
            return H2_IO_AGAIN;
        }
        a_pConn->unInFill += unBytes;
    }
    return H2_OK;
}

HRESULT32 HandleSettings(HRLN_H2_Conn* a_pConn, const HRLN_H2_FrameView& a_view)
{
    if ((a_pConn->tFrameHead.unFlags & HRLN_H2_FLAG_ACK) != 0) {
        // Only an ACK beyond the SETTINGS we sent costs the peer anything.
        if (a_pConn->unSettingsUnacked > 0) {
            --a_pConn->unSettingsUnacked;
            AnnounceShare(a_pConn);
            return H2_OK;
        }
        return HRLN_H2_SpendBudget(a_pConn, HRLN_H2_BUDGET_IGNORED);
    }
    const HRESULT32 spent = HRLN_H2_SpendBudget(a_pConn, HRLN_H2_BUDGET_SETTINGS);
    if (spent != H2_OK) {
        return spent;
    }
    for (uint32_t i = 0; i < a_view.unDataLength; i += HRLN_H2_SETTING_WIRE_SIZE) {
        uint16_t usId = 0;
        uint32_t unValue = 0;
        HRLN_H2_ReadSetting(a_view.pbyData + i, &usId, &unValue);
        HRLN_H2_Settings& settings = a_pConn->settings;
        switch (usId) {
        case HRLN_H2_SETTINGS_HEADER_TABLE_SIZE:
            settings.unHeaderTableSize = unValue;
            // A larger table than 4096 is not used; a smaller one is signalled to the peer.
            HRLN_HPACK_ReduceTableSize(a_pConn->pEncoder,
                                       unValue < HRLN_HPACK_DEFAULT_TABLE_SIZE ? unValue : HRLN_HPACK_DEFAULT_TABLE_SIZE);
            break;
        case HRLN_H2_SETTINGS_ENABLE_PUSH:
            if (unValue > 1) {
                H2_CONN_FAIL(HRLN_H2_PROTOCOL_ERROR, "Invalid PUSH setting received\n");
            }
            settings.unEnablePush = unValue;
            break;
        case HRLN_H2_SETTINGS_MAX_CONCURRENT_STREAMS:
            settings.unMaxConcurrentStreams = unValue;
            break;
        case HRLN_H2_SETTINGS_INITIAL_WINDOW_SIZE: {
            if (unValue > HRLN_H2_MAX_WINDOW_SIZE) {
                H2_CONN_FAIL(HRLN_H2_FLOW_CONTROL_ERROR, "Invalid WINDOW SIZE setting received\n");
            }
            const int64_t lDelta = int64_t{unValue} - settings.unInitialWindowSize;
            for (HRLN_H2_Stream* pStream = a_pConn->pFirstStream; pStream != nullptr; pStream = pStream->pNext) {
                const int64_t lWindow = pStream->nSendWindow + lDelta;
                if (lWindow > HRLN_H2_MAX_WINDOW_SIZE) {
                    H2_CONN_FAIL(HRLN_H2_FLOW_CONTROL_ERROR, "Invalid WINDOW SIZE setting received\n");
                }
                pStream->nSendWindow = static_cast<int32_t>(lWindow);
            }
            settings.unInitialWindowSize = unValue;
            break;
        }
        case HRLN_H2_SETTINGS_MAX_FRAME_SIZE:
            // Any size RFC 7540 allows is taken; frames are sent with at most 16384.
            if (unValue > HRLN_H2_LARGEST_FRAME_SIZE) {
                H2_CONN_FAIL(HRLN_H2_PROTOCOL_ERROR, "Invalid FRAME SIZE setting received: too large\n");
            }
            if (unValue < HRLN_H2_DEFAULT_FRAME_SIZE) {
                H2_CONN_FAIL(HRLN_H2_PROTOCOL_ERROR, "Invalid FRAME SIZE setting received: too small\n");
            }
            settings.unMaxFrameSize = unValue;
            break;
        case HRLN_H2_SETTINGS_MAX_HEADER_LIST_SIZE:
            settings.unMaxHeaderListSize = unValue;
            break;
        default:
            if (usId != 0) {
                HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_H2, "Ignoring unknown setting: %hu\n", usId);
            }
            break;
        }
    }
    HRLN_H2_WakeWriters(a_pConn);
    return HRLN_H2_WriteFrame(a_pConn, 0, HRLN_H2_FRAME_SETTINGS, HRLN_H2_FLAG_ACK, nullptr, 0, nullptr);
}

HRESULT32 HandleWindowUpdate(HRLN_H2_Conn* a_pConn, const HRLN_H2_FrameView& a_view)
{
    const uint32_t unSID = a_pConn->tFrameHead.unSID;
    const HRESULT32 spent = HRLN_H2_SpendBudget(a_pConn, HRLN_H2_BUDGET_WINDOW_UPDATES);
    if (spent != H2_OK) {
        return spent;
    }
    if (unSID == 0) {
        if (int64_t{a_pConn->nSendWindow} + a_view.unValue > HRLN_H2_MAX_WINDOW_SIZE) {
            H2_CONN_FAIL(HRLN_H2_FLOW_CONTROL_ERROR, "Invalid WINDOW SIZE setting received for CONN\n");
        }
        a_pConn->nSendWindow += static_cast<int32_t>(a_view.unValue);
        HRLN_H2_WakeWriters(a_pConn);
        return H2_OK;
    }
    HRLN_H2_Stream* pStream = HRLN_H2_FindStream(a_pConn, unSID);
    if (pStream == nullptr) {
        if (unSID > a_pConn->unHighestSID) {
            H2_CONN_FAIL(HRLN_H2_PROTOCOL_ERROR, "WINDOW_UPDATE received for stream %zu in invalid state\n",
                         static_cast<size_t>(unSID));
        }
        // A closed stream: the update may have crossed our END_STREAM or RST_STREAM.
        return H2_OK;
    }
    if (int64_t{pStream->nSendWindow} + a_view.unValue > HRLN_H2_MAX_WINDOW_SIZE) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_H2, "Invalid WINDOW SIZE setting received for STREAM.\n");
        return HRLN_H2_ResetStream(&pStream, HRLN_H2_FLOW_CONTROL_ERROR);
    }
    pStream->nSendWindow += static_cast<int32_t>(a_view.unValue);
    HRLN_H2_WakeWriters(a_pConn);
    return H2_OK;
}

HRESULT32 HandleResetStream(HRLN_H2_Conn* a_pConn, const HRLN_H2_FrameView& a_view)
{
    const uint32_t unSID = a_pConn->tFrameHead.unSID;
    const HRESULT32 spent = HRLN_H2_SpendBudget(a_pConn, HRLN_H2_BUDGET_RESETS);
    if (spent != H2_OK) {
        return spent;
    }
    const char* strName = HRLN_H2_ErrorName(a_view.unValue);
    if (strName != nullptr) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_H2, "RST STREAM: remote sends error: %zu (%s) SID %zu\n",
                 static_cast<size_t>(a_view.unValue), strName, static_cast<size_t>(unSID));
    } else {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_H2, "RST STREAM: remote sends UNKNOWN error: %zu SID %zu\n",
                 static_cast<size_t>(a_view.unValue), static_cast<size_t>(unSID));
    }
    HRLN_H2_Stream* pStream = HRLN_H2_FindStream(a_pConn, unSID);
    if (pStream == nullptr) {
        if (unSID > a_pConn->unHighestSID) {
            H2_CONN_FAIL(HRLN_H2_PROTOCOL_ERROR, "eState == HRLN_H2_E_StreamState_Idle was TRUE:\n    RST STREAM on idle stream: PROTOCOL ERROR\n");
        }
        // A stream we reset: the client sends nothing more on it.
        HRLN_H2_ResetMark* pMark = HRLN_H2_FindReset(a_pConn, unSID);
        if (pMark != nullptr) {
            pMark->unSID = 0;
        }
        return H2_OK;
    }
    HRLN_H2_DropStream(&pStream);
    return H2_OK;
}

bool IsEmptyFrame(const HRLN_H2_FrameHeader& a_head, const HRLN_H2_FrameView& a_view)
{
    switch (a_head.unType) {
    case HRLN_H2_FRAME_DATA:
        return a_view.unDataLength == 0 && (a_head.unFlags & HRLN_H2_FLAG_END_STREAM) == 0;
    case HRLN_H2_FRAME_HEADERS:
    case HRLN_H2_FRAME_CONTINUATION:
        return a_view.unDataLength == 0 && (a_head.unFlags & HRLN_H2_FLAG_END_HEADERS) == 0;
    default:
        return false;
    }
}

// One complete frame, by type.
HRESULT32 HandleFrame(HRLN_H2_Conn** a_ppConn)
{
    HRLN_H2_Conn* pConn = *a_ppConn;
    const HRLN_H2_FrameHeader& head = pConn->tFrameHead;
    HRLN_H2_FrameView view{};
    HRESULT32 result = HRLN_H2_ParseFrame(head, pConn->abyIn + HRLN_H2_FRAME_HEADER_SIZE, &view);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    if (IsEmptyFrame(head, view) && HRLN_IS_ERROR(result = HRLN_H2_SpendBudget(pConn, HRLN_H2_BUDGET_EMPTY_FRAMES))) {
        return result;
    }
    if (!pConn->bSettingsSeen) {
        // The preface ends with the client's SETTINGS (RFC 9113 section 3.4).
        if (head.unType != HRLN_H2_FRAME_SETTINGS || (head.unFlags & HRLN_H2_FLAG_ACK) != 0) {
            H2_CONN_FAIL(HRLN_H2_PROTOCOL_ERROR, "Invalid client preface: the first frame is not SETTINGS\n");
        }
        pConn->bSettingsSeen = true;
    }
    if (pConn->unHBFSID != 0 && (head.unType != HRLN_H2_FRAME_CONTINUATION || head.unSID != pConn->unHBFSID)) {
        if (head.unSID != pConn->unHBFSID) {
            H2_CONN_FAIL(HRLN_H2_PROTOCOL_ERROR, "pH2Conn->unHBFSID != pH2Conn->tFrameHead.unSID was TRUE:\n    Recieved invalid frame SID while processing continuous frames\n");
        }
        H2_CONN_FAIL(HRLN_H2_PROTOCOL_ERROR, "Recieved invalid frame type while processing continuous frames\n");
    }
    switch (head.unType) {
    case HRLN_H2_FRAME_DATA:
        return HRLN_H2_HandleData(pConn, view);
    case HRLN_H2_FRAME_HEADERS:
        return HRLN_H2_HandleHeaders(pConn, view);
    case HRLN_H2_FRAME_CONTINUATION:
        return HRLN_H2_HandleContinuation(pConn, view);
    case HRLN_H2_FRAME_SETTINGS:
        return HandleSettings(pConn, view);
    case HRLN_H2_FRAME_PING:
        if ((head.unFlags & HRLN_H2_FLAG_ACK) != 0) {
            // We send no PING: every ACK is unsolicited.
            return HRLN_H2_SpendBudget(pConn, HRLN_H2_BUDGET_IGNORED);
        }
        if (HRLN_IS_ERROR(result = HRLN_H2_SpendBudget(pConn, HRLN_H2_BUDGET_PINGS))) {
            return result;
        }
        return HRLN_H2_WriteFrame(pConn, HRLN_H2_PING_WIRE_SIZE, HRLN_H2_FRAME_PING, HRLN_H2_FLAG_ACK, nullptr, 0, view.pbyData);
    case HRLN_H2_FRAME_WINDOW_UPDATE:
        return HandleWindowUpdate(pConn, view);
    case HRLN_H2_FRAME_RST_STREAM:
        return HandleResetStream(pConn, view);
    case HRLN_H2_FRAME_GOAWAY:
        HRLN_LOG(HRLN_LVL_INFO, MODULE_H2, "GOAWAY: last stream %zu, error %zu\n", static_cast<size_t>(view.unDependency),
                 static_cast<size_t>(view.unValue));
        if (view.unDataLength > 0) {
            HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_H2, "Client sends GOAWAY debug information!!!\n");
        }
        HRLN_H2_DeleteConnection(a_ppConn);
        return H2_GONE;
    case HRLN_H2_FRAME_PRIORITY:
        // Priorities are not followed; any stream, even a closed or idle one, may get one.
        return HRLN_H2_SpendBudget(pConn, HRLN_H2_BUDGET_PRIORITIES);
    default:
        HRLN_LOG(HRLN_LVL_MILESTONE, MODULE_H2, "HRLN_H2_FrameNotImplemented: handling UNKNOWN frame CONN %p TYPE %u LEN %zu SID %zu\n",
                 static_cast<void*>(pConn), head.unType, static_cast<size_t>(head.unLength), static_cast<size_t>(head.unSID));
        return HRLN_H2_SpendBudget(pConn, HRLN_H2_BUDGET_IGNORED);
    }
}

// One frame: its header, its whole payload, its handling. IO_AGAIN while
// bytes are missing.
HRESULT32 ReadOneFrame(HRLN_H2_Conn** a_ppConn)
{
    HRLN_H2_Conn* pConn = *a_ppConn;
    if (!pConn->bHeaderRead) {
        const HRESULT32 result = HRLN_H2_Read(pConn, HRLN_H2_FRAME_HEADER_SIZE);
        if (result != H2_OK) {
            return result;
        }
        HRLN_H2_ReadFrameHeader(pConn->abyIn, &pConn->tFrameHead);
        pConn->bHeaderRead = true;
        // Our own limit: the MAX_FRAME_SIZE we announced. (The peer's setting
        // limits what we send, not what it may send us.)
        if (pConn->tFrameHead.unLength > HRLN_H2_MAX_FRAME_SIZE) {
            H2_CONN_FAIL(HRLN_H2_FRAME_SIZE_ERROR, "a_pFrameHeader->unLength > HRLN_H2_MAX_FRAME_SIZE was TRUE:\n    GLOBAL MAX FRAME SIZE exceeded\n");
        }
    }
    HRESULT32 result = HRLN_H2_Read(pConn, HRLN_H2_FRAME_HEADER_SIZE + pConn->tFrameHead.unLength);
    if (result != H2_OK) {
        return result;
    }
    result = HandleFrame(a_ppConn);
    if (result == H2_GONE || HRLN_IS_ERROR(result)) {
        return result;
    }
    // A DATA frame read during its handling is done with already.
    if (!(*a_ppConn)->bDataPending && (*a_ppConn)->bHeaderRead) {
        HRLN_H2_FrameDone(*a_ppConn);
    }
    return H2_OK;
}

// Bytes read ahead that this event leaves unhandled (frames beyond its share,
// or behind a DATA frame its stream has not read) go back to the socket,
// which tells of them as it would have had they not been read. The start of
// a frame whose rest has not come stays.
HRESULT32 GiveBackAhead(HRLN_H2_Conn* a_pConn)
{
    if (a_pConn->tTransport.GiveBack == nullptr) {
        return H2_OK;
    }
    const uint32_t unFrame = HRLN_H2_FRAME_HEADER_SIZE + a_pConn->tFrameHead.unLength;
    uint32_t unKept = a_pConn->unInFill < HRLN_H2_FRAME_HEADER_SIZE ? a_pConn->unInFill : 0;
    if (a_pConn->bHeaderRead) {
        unKept = a_pConn->unInFill < unFrame ? a_pConn->unInFill : unFrame;
    }
    if (unKept == a_pConn->unInFill) {
        return H2_OK;
    }
    if (HRLN_IS_ERROR(a_pConn->tTransport.GiveBack(a_pConn->tTransport.pvCookie, a_pConn->abyIn + unKept, a_pConn->unInFill - unKept))) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_H2_OnNewData", H2_INTERNAL_ERROR, " Failed: Bytes read ahead found no room\n");
    }
    a_pConn->unInFill = unKept;
    return H2_OK;
}

// How many slots a frame of the type may find in use: answers their own,
// owed frames all but the last, GOAWAY every one.
uint32_t SlotLimit(uint8_t a_byType)
{
    switch (a_byType) {
    case HRLN_H2_FRAME_DATA:
    case HRLN_H2_FRAME_HEADERS:
    case HRLN_H2_FRAME_CONTINUATION:
        return HRLN_H2_FRAME_SLOTS;
    case HRLN_H2_FRAME_GOAWAY:
        return HRLN_H2_ALL_SLOTS;
    default:
        return HRLN_H2_ALL_SLOTS - 1;
    }
}

bool IsOwed(uint8_t a_byType)
{
    return SlotLimit(a_byType) > HRLN_H2_FRAME_SLOTS;
}

// The frame slots a frame of the type may still take (the free list holds at least as many).
uint32_t FreeSlots(const HRLN_H2_Conn* a_pConn, uint8_t a_byType)
{
    const uint32_t unLimit = SlotLimit(a_byType);
    return a_pConn->unFramesUsed < unLimit ? unLimit - a_pConn->unFramesUsed : 0;
}

// A frame the peer is owed could not be queued: the connection ends with
// GOAWAY (the first failure's code) rather than the frame being lost.
HRESULT32 OweFailure(HRLN_H2_Conn* a_pConn, uint32_t a_unCode, uint8_t a_byType)
{
    HRLN_LOG(HRLN_LVL_WARNING, MODULE_H2, "No room for a frame of type %u the peer is owed: the connection ends\n",
             static_cast<unsigned>(a_byType));
    if (!HRLN_IS_ERROR(a_pConn->owedFailure)) {
        a_pConn->owedFailure = HRLN_H2_ErrorResult(a_unCode);
    }
    return a_pConn->owedFailure;
}

// a_unSent bytes from the head of the queue went out: the frames sent are
// freed; a stream that waits for its last queued frame gets a write event.
// The bytes of a stream's answer are its client's work at its pace; the rest
// of an answer whose stream has ended is work as it stands.
// One send took them all at once: the clock is read once, and the
// connection's work noted once.
void Dequeue(HRLN_H2_Conn* a_pConn, uint32_t a_unSent)
{
    uint32_t unNow = 0;
    bool bNow = false;
    bool bWorked = false;
    while (a_unSent > 0 && a_pConn->pQueueHead != nullptr) {
        HRLN_H2_Frame* pFrame = a_pConn->pQueueHead;
        const uint32_t unLeft = pFrame->unSize - pFrame->unSent;
        const uint32_t unTaken = a_unSent < unLeft ? a_unSent : unLeft;
        pFrame->unSent += unTaken;
        a_pConn->unQueuedBytes -= unTaken;
        a_unSent -= unTaken;
        HRLN_H2_Stream* pStream = pFrame->pStream;
        if (pStream != nullptr) {
            if (!bNow) {
                unNow = HRLNP_TIME_GetTickCount();
                bNow = true;
            }
            bWorked = HRLN_H2_PaceMoved(pStream, unTaken, unNow) || bWorked;
        }
        if (pFrame->unSent < pFrame->unSize) {
            break;
        }
        a_pConn->pQueueHead = pFrame->pNext;
        if (a_pConn->pQueueHead == nullptr) {
            a_pConn->pQueueTail = nullptr;
        }
        bWorked = bWorked || (pStream == nullptr && IsAnswerFrame(*pFrame));
        FreeFrame(a_pConn, pFrame);
        if (pStream != nullptr && pStream->unQueuedFrames > 0 && --pStream->unQueuedFrames == 0 &&
            (pStream->byFlags & HRLN_H2_STREAM_WRITE_PENDING) != 0) {
            a_pConn->tTransport.WantWrite(a_pConn->tTransport.pvCookie, true);
        }
    }
    if (bWorked) {
        a_pConn->tTransport.Progress(a_pConn->tTransport.pvCookie);
    }
}

// The frames after the head of the queue go unsent (the connection ends).
void DropUnsent(HRLN_H2_Conn* a_pConn)
{
    HRLN_H2_Frame* pHead = a_pConn->pQueueHead;
    if (pHead == nullptr) {
        return;
    }
    for (HRLN_H2_Frame* pFrame = pHead->pNext; pFrame != nullptr;) {
        HRLN_H2_Frame* pNext = pFrame->pNext;
        if (pFrame->pStream != nullptr && pFrame->pStream->unQueuedFrames > 0) {
            --pFrame->pStream->unQueuedFrames;
        }
        FreeFrame(a_pConn, pFrame);
        pFrame = pNext;
    }
    pHead->pNext = nullptr;
    a_pConn->pQueueTail = pHead;
    if (pHead->bStaged) {
        // Staged frames are the front of the queue: the batch ends with the head now.
        HRLN_H2_g_unStaged = static_cast<uint32_t>(pHead->pbyFrame + pHead->unSize - HRLN_H2_g_abySendBatch);
    }
}

HRESULT32 ReadPreface(HRLN_H2_Conn* a_pConn)
{
    const HRESULT32 result = HRLN_H2_Read(a_pConn, HRLN_H2_PREFACE_SIZE);
    if (result != H2_OK) {
        return result;
    }
    if (std::memcmp(a_pConn->abyIn, HRLN_H2_PREFACE, HRLN_H2_PREFACE_SIZE) != 0) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_H2, "Invalid client preface\n");
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_H2_ReadClientPreface", H2_PROTOCOL_ERROR,
                     " Failed: Caller indicates error to HRLN_H2_ClientPrefaceComplete\n");
    }
    a_pConn->bPrefaceDone = true;
    HRLN_H2_TakeIn(a_pConn, HRLN_H2_PREFACE_SIZE);
    return H2_OK;
}

}  // namespace

void HRLN_H2_TakeIn(HRLN_H2_Conn* a_pConn, uint32_t a_unBytes)
{
    const uint32_t unAhead = a_pConn->unInFill - a_unBytes;
    if (unAhead > 0) {
        std::memmove(a_pConn->abyIn, a_pConn->abyIn + a_unBytes, unAhead);
    }
    a_pConn->unInFill = unAhead;
    a_pConn->bHeaderRead = false;
}

void HRLN_H2_FrameDone(HRLN_H2_Conn* a_pConn)
{
    HRLN_H2_TakeIn(a_pConn, HRLN_H2_FRAME_HEADER_SIZE + a_pConn->tFrameHead.unLength);
}

uint32_t HRLN_H2_StreamShare(uint32_t a_unConnections)
{
    const uint32_t unShare = HRLN_H2_MAX_STREAMS / (a_unConnections + 1);
    return unShare > 0 ? unShare : 1;
}

uint32_t HRLN_H2_ConnectionsInUse()
{
    return HRLN_H2_g_unOpenConns;
}

HRESULT32 HRLN_H2_SpendBudget(HRLN_H2_Conn* a_pConn, HRLN_H2_BudgetKind a_kind)
{
    if (!HRLN_Spend(&a_pConn->aBudgets[a_kind], HRLNP_TIME_GetTickCount())) {
        H2_CONN_FAIL(HRLN_H2_ENHANCE_YOUR_CALM, "Too many %s from the peer\n", HRLN_H2_g_aBudgetRules[a_kind].strWhat);
    }
    return H2_OK;
}

HRESULT32 HRLN_H2_NewConn(const HRLN_H2_TRANSPORT& a_transport, const HRLN_H2_REQUESTS* a_pRequests, HRLN_H2_Conn** a_ppConn)
{
    HRLN_GUARD_PTR(MODULE_H2, a_ppConn);
    HRLN_GUARD_PTR(MODULE_H2, a_pRequests);
    *a_ppConn = nullptr;
    HRLN_H2_Conn* pConn = nullptr;
    for (HRLN_H2_Conn& conn : HRLN_H2_g_aConns) {
        if (!conn.bInUse) {
            pConn = &conn;
            break;
        }
    }
    if (pConn == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_H2, "pConn");
    }
    std::memset(static_cast<void*>(pConn), 0, offsetof(HRLN_H2_Conn, abyIn));
    for (uint32_t i = HRLN_H2_ALL_SLOTS; i > 0; --i) {
        pConn->aFrames[i - 1].pNext = pConn->pFreeFrames;
        pConn->pFreeFrames = &pConn->aFrames[i - 1];
    }
    pConn->tTransport = a_transport;
    pConn->pRequests = a_pRequests;
    pConn->nSendWindow = HRLN_H2_DEFAULT_WINDOW_SIZE;
    pConn->nRecvWindow = HRLN_H2_DEFAULT_WINDOW_SIZE;
    pConn->settings = HRLN_H2_Settings{HRLN_HPACK_DEFAULT_TABLE_SIZE, 0, 0, HRLN_H2_DEFAULT_FRAME_SIZE, 0, HRLN_H2_DEFAULT_WINDOW_SIZE};
    const uint32_t unNow = HRLNP_TIME_GetTickCount();
    for (uint32_t k = 0; k < HRLN_H2_BUDGET_KINDS; ++k) {
        pConn->aBudgets[k] = HRLN_NewBudget(HRLN_H2_g_aBudgetRules[k].unBurst, HRLN_H2_g_aBudgetRules[k].unPerSecond, unNow);
    }
    if (HRLN_IS_ERROR(HRLN_H2_HPACK_NewContext(&pConn->pEncoder))) {
        HRLN_FAIL(HRLN_LVL_WARNING, H2_NO_MEMORY, " Failed: Creating Encoder context failed\n");
    }
    if (HRLN_IS_ERROR(HRLN_H2_HPACK_NewContext(&pConn->pDecoder))) {
        HRLN_H2_HPACK_FreeContext(&pConn->pEncoder);
        HRLN_FAIL(HRLN_LVL_WARNING, H2_NO_MEMORY, " Failed: Creating Decoder context failed\n");
    }
    pConn->bInUse = true;
    ++HRLN_H2_g_unOpenConns;
    uint8_t abySettings[sizeof(HRLN_H2_g_abyServerSettings)];
    std::memcpy(abySettings, HRLN_H2_g_abyServerSettings, sizeof(abySettings));
    pConn->unShareAnnounced = HRLN_H2_StreamShare(HRLN_H2_ConnectionsInUse());
    HRLN_H2_WriteSetting(abySettings, HRLN_H2_SETTINGS_MAX_CONCURRENT_STREAMS, pConn->unShareAnnounced);
    const HRESULT32 result = HRLN_H2_WriteFrame(pConn, sizeof(abySettings), HRLN_H2_FRAME_SETTINGS, 0, nullptr, 0, abySettings);
    if (HRLN_IS_ERROR(result) || result == H2_IO_AGAIN) {
        HRLN_H2_DeleteConnection(&pConn);
        HRLN_FAIL_MEMORY(MODULE_H2, "pConn->aFrames");
    }
    pConn->unSettingsUnacked = 1;
    AnnounceShares();
    *a_ppConn = pConn;
    return H2_OK;
}

void HRLN_H2_DeleteConnection(HRLN_H2_Conn** a_ppConn)
{
    HRLN_H2_Conn* pConn = *a_ppConn;
    *a_ppConn = nullptr;
    if (pConn == nullptr || !pConn->bInUse) {
        return;
    }
    if (!pConn->bClosing) {
        --HRLN_H2_g_unOpenConns;
    }
    pConn->bClosing = true;
    if (HRLN_H2_g_pStager == pConn) {
        HRLN_H2_g_pStager = nullptr;
        HRLN_H2_g_unStaged = 0;
    }
    while (pConn->pFirstStream != nullptr) {
        HRLN_H2_Stream* pStream = pConn->pFirstStream;
        HRLN_H2_DropStream(&pStream);
    }
    for (HRLN_H2_Frame& frame : pConn->aFrames) {
        if (frame.unSize != 0) {
            FreeFrame(pConn, &frame);
        }
    }
    HRLN_MEM_Free(pConn->pbyHBF);
    HRLN_H2_HPACK_FreeContext(&pConn->pEncoder);
    HRLN_H2_HPACK_FreeContext(&pConn->pDecoder);
    const HRLN_H2_TRANSPORT transport = pConn->tTransport;
    std::memset(static_cast<void*>(pConn), 0, offsetof(HRLN_H2_Conn, abyIn));
    if (transport.Close != nullptr) {
        transport.Close(transport.pvCookie);
    }
    AnnounceShares();
}

void HRLN_H2_ConnectionError(HRLN_H2_Conn** a_ppConn, HRESULT32 a_result)
{
    HRLN_H2_Conn* pConn = *a_ppConn;
    if (pConn == nullptr) {
        return;
    }
    uint8_t abyGoAway[HRLN_H2_GOAWAY_WIRE_SIZE];
    HRLN_H2_WriteU32(abyGoAway, pConn->unHighestSID);
    HRLN_H2_WriteU32(abyGoAway + 4, HRLN_H2_ErrorCode(a_result));
    HRLN_LOG(HRLN_LVL_INFO, MODULE_H2, "!!! LANDING ZONE HRLN_H2_OnNewData: CONN %p\n", static_cast<void*>(pConn));
    // What the socket takes now goes first; the frames it cannot take would be
    // lost with the connection anyway: the GOAWAY takes their place, right
    // behind the frame the peer is in the middle of.
    if (!HRLN_IS_ERROR(HRLN_H2_SendQueue(pConn))) {
        DropUnsent(pConn);
        if (HRLN_IS_ERROR(HRLN_H2_WriteFrame(pConn, HRLN_H2_GOAWAY_WIRE_SIZE, HRLN_H2_FRAME_GOAWAY, 0, nullptr, 0, abyGoAway))) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_H2, "Connection %p ends without its GOAWAY: no memory\n", static_cast<void*>(pConn));
        }
        HRLN_H2_SendQueue(pConn);
    }
    HRLN_H2_DeleteConnection(a_ppConn);
}

HRESULT32 HRLN_H2_OnNewData(HRLN_H2_Conn** a_ppConn)
{
    HRLN_GUARD_PTR(MODULE_H2, a_ppConn);
    HRLN_GUARD_PTR(MODULE_H2, *a_ppConn);
    const BatchSends batch(*a_ppConn);
    HRESULT32 result = H2_OK;
    if (!(*a_ppConn)->bPrefaceDone) {
        result = ReadPreface(*a_ppConn);
    }
    for (uint32_t i = 0; result == H2_OK && i < HRLN_SOCKS_FRAMES_PER_EVENT; ++i) {
        if ((*a_ppConn)->bDataPending) {
            // The stream has not read its DATA yet; reading goes on once it has.
            (*a_ppConn)->tTransport.WantRead((*a_ppConn)->tTransport.pvCookie, false);
            result = H2_IO_AGAIN;
            break;
        }
        result = ReadOneFrame(a_ppConn);
    }
    if (result == H2_GONE) {
        return H2_GONE;
    }
    if (!HRLN_IS_ERROR(result)) {
        const HRESULT32 given = GiveBackAhead(*a_ppConn);
        result = HRLN_IS_ERROR(given) ? given : result;
    }
    if (!HRLN_IS_ERROR(result) && HRLN_IS_ERROR((*a_ppConn)->owedFailure)) {
        result = (*a_ppConn)->owedFailure;
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Frame handling failed\n");
        HRLN_H2_ConnectionError(a_ppConn, result);
        return result;
    }
    const HRESULT32 sent = HRLN_H2_SendQueue(*a_ppConn);
    if (HRLN_IS_ERROR(sent)) {
        HRLN_H2_DeleteConnection(a_ppConn);
        return sent;
    }
    return H2_IO_AGAIN;
}

HRESULT32 HRLN_H2_OnWrite(HRLN_H2_Conn** a_ppConn)
{
    HRLN_GUARD_PTR(MODULE_H2, a_ppConn);
    HRLN_GUARD_PTR(MODULE_H2, *a_ppConn);
    HRLN_H2_Conn* pConn = *a_ppConn;
    const BatchSends batch(pConn);
    if (HRLN_IS_ERROR(pConn->owedFailure)) {
        // An owed frame found no room since the last event.
        const HRESULT32 failure = pConn->owedFailure;
        HRLN_H2_ConnectionError(a_ppConn, failure);
        return failure;
    }
    HRESULT32 result = HRLN_H2_SendQueue(pConn);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: OnWrite failed\n");
        HRLN_H2_DeleteConnection(a_ppConn);
        return result;
    }
    if (result == H2_IO_AGAIN) {
        return result;
    }
    // The queue is empty: streams that wait may write, as far as their windows
    // allow, until the connection's unsent DATA is at its bound; the others
    // keep waiting (asked now, a file answer would read a block it cannot send).
    for (HRLN_H2_Stream* pStream = pConn->pFirstStream; pStream != nullptr && !HRLN_H2_DataAtBound(pConn);) {
        HRLN_H2_Stream* pNext = pStream->pNext;
        if ((pStream->byFlags & HRLN_H2_STREAM_WRITE_PENDING) != 0 && pConn->nSendWindow > 0 && pStream->nSendWindow > 0) {
            pStream->byFlags &= static_cast<uint8_t>(~HRLN_H2_STREAM_WRITE_PENDING);
            pConn->pRequests->OnWritable(pStream);
            if (!(*a_ppConn != nullptr && (*a_ppConn)->bInUse)) {
                return H2_GONE;
            }
        }
        pStream = pNext;
    }
    result = HRLN_H2_SendQueue(pConn);
    if (HRLN_IS_ERROR(result)) {
        HRLN_H2_DeleteConnection(a_ppConn);
        return result;
    }
    if (result != H2_IO_AGAIN) {
        pConn->tTransport.WantWrite(pConn->tTransport.pvCookie, false);
    }
    return H2_IO_AGAIN;
}

HRESULT32 HRLN_H2_WriteFrame(HRLN_H2_Conn* a_pConn, uint32_t a_unLength, uint8_t a_byType, uint8_t a_byFlags,
                             HRLN_H2_Stream* a_pStream, uint32_t a_unSID, const void* a_pvPayload)
{
    const uint32_t unMax = HRLN_H2_SENT_FRAME_SIZE;
    const uint32_t unPieces = a_unLength <= unMax ? 1 : (a_unLength + unMax - 1) / unMax;
    // Every piece or none: a caller that repeats the write must not send a piece twice.
    uint32_t unFree = FreeSlots(a_pConn, a_byType);
    if (unFree < unPieces && a_pConn->bBatching) {
        // The frames held back for one write make room now.
        HRLN_H2_SendQueue(a_pConn);
        unFree = FreeSlots(a_pConn, a_byType);
    }
    if (unFree < unPieces) {
        if (IsOwed(a_byType)) {
            return OweFailure(a_pConn, HRLN_H2_ENHANCE_YOUR_CALM, a_byType);
        }
        HRLN_LOG(HRLN_LVL_FILE, MODULE_H2, "All frames in use, return IO_AGAIN\n");
        return H2_IO_AGAIN;
    }
    uint8_t* apbyFrames[HRLN_H2_ALL_SLOTS];  // the first unPieces are set below (unPieces <= unFree)
    bool bStaged = CanStage(a_pConn, a_unLength, unPieces);
    if (!bStaged && HRLN_H2_g_pStager == a_pConn && !HRLN_H2_g_bSendBatchInUse &&
        a_unLength + unPieces * HRLN_H2_FRAME_HEADER_SIZE <= HRLN_H2_SEND_BATCH) {
        // The batch is full: it leaves now, and the frame begins the next.
        HRLN_H2_SendQueue(a_pConn);
        bStaged = CanStage(a_pConn, a_unLength, unPieces);
    }
    // A DATA frame that leaves the stream open may take the stream's next
    // bytes while it waits: its buffer holds a full frame.
    const bool bOpenData = a_byType == HRLN_H2_FRAME_DATA && (a_byFlags & HRLN_H2_FLAG_END_STREAM) == 0;
    uint32_t aunCapacity[HRLN_H2_ALL_SLOTS];
    for (uint32_t i = 0; i < unPieces; ++i) {
        const uint32_t unPiece = i + 1 < unPieces ? unMax : a_unLength - i * unMax;
        aunCapacity[i] = bOpenData && !bStaged ? HRLN_H2_FULL_FRAME : unPiece + HRLN_H2_FRAME_HEADER_SIZE;
        if (bStaged) {
            apbyFrames[i] = HRLN_H2_g_abySendBatch + HRLN_H2_g_unStaged;
            HRLN_H2_g_unStaged += unPiece + HRLN_H2_FRAME_HEADER_SIZE;
            HRLN_H2_g_pStager = a_pConn;
            continue;
        }
        apbyFrames[i] = static_cast<uint8_t*>(HRLN_MEM_New(aunCapacity[i]));
        if (apbyFrames[i] == nullptr) {
            for (uint32_t k = 0; k < i; ++k) {
                HRLN_MEM_Free(apbyFrames[k]);
            }
            HRLN_MEMORY_ERROR(MODULE_H2, "pFrame->pbyPayload");
            return IsOwed(a_byType) ? OweFailure(a_pConn, HRLN_H2_INTERNAL_ERROR, a_byType) : H2_IO_AGAIN;
        }
    }
    const uint32_t unSID = a_pStream != nullptr ? a_pStream->unSID : a_unSID;
    for (uint32_t i = 0; i < unPieces; ++i) {
        const bool bLast = i + 1 == unPieces;
        const uint32_t unPiece = bLast ? a_unLength - i * unMax : unMax;
        HRLN_H2_WriteFrameHeader(apbyFrames[i], unPiece, a_byType,
                                 bLast ? a_byFlags : static_cast<uint8_t>(a_byFlags & ~HRLN_H2_FLAG_END_STREAM), unSID);
        if (unPiece > 0) {
            std::memcpy(apbyFrames[i] + HRLN_H2_FRAME_HEADER_SIZE, static_cast<const uint8_t*>(a_pvPayload) + i * unMax, unPiece);
        }
        HRLN_H2_Frame& frame = *TakeSlot(a_pConn);
        frame = HRLN_H2_Frame{unPiece + HRLN_H2_FRAME_HEADER_SIZE, 0, apbyFrames[i], nullptr, a_pStream, aunCapacity[i], bStaged};
        a_pConn->unQueuedBytes += frame.unSize;
        if (a_pConn->pQueueTail != nullptr) {
            a_pConn->pQueueTail->pNext = &frame;
        } else {
            a_pConn->pQueueHead = &frame;
        }
        a_pConn->pQueueTail = &frame;
        if (a_pStream != nullptr) {
            ++a_pStream->unQueuedFrames;
        }
    }
    return H2_OK;
}

HRLN_H2_Frame* HRLN_H2_OpenDataFrame(HRLN_H2_Conn* a_pConn, const HRLN_H2_Stream* a_pStream, uint32_t* a_punRoom)
{
    HRLN_H2_Frame* pTail = a_pConn->pQueueTail;
    *a_punRoom = 0;
    // A frame whose header went out keeps its length; a send under way (the
    // writer re-entered) may hold a copy of the frame.
    if (HRLN_H2_g_bSendBatchInUse || pTail == nullptr || pTail->pStream != a_pStream || a_pStream == nullptr || pTail->unSent != 0 ||
        pTail->pbyFrame[3] != HRLN_H2_FRAME_DATA || (pTail->pbyFrame[4] & HRLN_H2_FLAG_END_STREAM) != 0) {
        return nullptr;
    }
    if (EndsTheBatch(a_pConn, *pTail)) {
        const uint32_t unBatchRoom = HRLN_H2_SEND_BATCH - HRLN_H2_g_unStaged;
        const uint32_t unFrameRoom = HRLN_H2_FRAME_HEADER_SIZE + HRLN_H2_SENT_FRAME_SIZE - pTail->unSize;
        *a_punRoom = std::min(unBatchRoom, unFrameRoom);
    } else if (!pTail->bStaged) {
        *a_punRoom = pTail->unCapacity - pTail->unSize;
    }
    return pTail;
}

void HRLN_H2_GrowDataFrame(HRLN_H2_Conn* a_pConn, HRLN_H2_Frame* a_pFrame, const void* a_pvData, uint32_t a_unLength, bool a_bEnd)
{
    if (a_unLength > 0) {
        std::memcpy(a_pFrame->pbyFrame + a_pFrame->unSize, a_pvData, a_unLength);
        a_pFrame->unSize += a_unLength;
        a_pConn->unQueuedBytes += a_unLength;
        HRLN_H2_g_unStaged += a_pFrame->bStaged ? a_unLength : 0;
    }
    const uint8_t byFlags = static_cast<uint8_t>(a_pFrame->pbyFrame[4] | (a_bEnd ? HRLN_H2_FLAG_END_STREAM : 0));
    HRLN_H2_WriteFrameHeader(a_pFrame->pbyFrame, a_pFrame->unSize - HRLN_H2_FRAME_HEADER_SIZE, HRLN_H2_FRAME_DATA, byFlags,
                             a_pFrame->pStream->unSID);
}

HRESULT32 HRLN_H2_SendQueue(HRLN_H2_Conn* a_pConn)
{
    while (a_pConn->pQueueHead != nullptr) {
        const HRLN_H2_Frame* pFrame = a_pConn->pQueueHead;
        const uint8_t* pbyOut = pFrame->pbyFrame + pFrame->unSent;
        uint32_t unOut = pFrame->unSize - pFrame->unSent;
        const bool bStaged = pFrame->bStaged;
        const bool bGather = !bStaged && !HRLN_H2_g_bSendBatchInUse && HRLN_H2_g_pStager == nullptr && pFrame->pNext != nullptr &&
                             unOut < HRLN_H2_SEND_BATCH;
        if (bStaged) {
            // The staged frames lie one after the other up to the end of the staged bytes.
            HRLN_H2_g_bSendBatchInUse = true;
            unOut = static_cast<uint32_t>(HRLN_H2_g_abySendBatch + HRLN_H2_g_unStaged - pbyOut);
        } else if (bGather) {
            HRLN_H2_g_bSendBatchInUse = true;
            std::memcpy(HRLN_H2_g_abySendBatch, pbyOut, unOut);
            // Only the head of the queue can be partly sent.
            for (const HRLN_H2_Frame* pNext = pFrame->pNext; pNext != nullptr && unOut + pNext->unSize <= HRLN_H2_SEND_BATCH;
                 pNext = pNext->pNext) {
                std::memcpy(HRLN_H2_g_abySendBatch + unOut, pNext->pbyFrame, pNext->unSize);
                unOut += pNext->unSize;
            }
            pbyOut = HRLN_H2_g_abySendBatch;
        }
        uint32_t unSent = 0;
        const HRESULT32 result = a_pConn->tTransport.Send(a_pConn->tTransport.pvCookie, pbyOut, unOut, &unSent);
        if (bStaged || bGather) {
            HRLN_H2_g_bSendBatchInUse = false;
        }
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_INFO, H2_INTERNAL_ERROR, "Error sending data on socket: %p\n", a_pConn->tTransport.pvCookie);
        }
        Dequeue(a_pConn, unSent);
        if (bStaged && (a_pConn->pQueueHead == nullptr || !a_pConn->pQueueHead->bStaged)) {
            HRLN_H2_g_pStager = nullptr;
            HRLN_H2_g_unStaged = 0;
        }
        if (unSent < unOut) {
            Unstage(a_pConn);
            a_pConn->tTransport.WantWrite(a_pConn->tTransport.pvCookie, true);
            return H2_IO_AGAIN;
        }
    }
    return H2_QUEUE_EMPTY;
}

HRESULT32 HRLN_H2_Flush(HRLN_H2_Conn* a_pConn)
{
    if (a_pConn->bBatching) {
        return a_pConn->pQueueHead != nullptr ? H2_IO_AGAIN : H2_QUEUE_EMPTY;
    }
    return HRLN_H2_SendQueue(a_pConn);
}

#undef H2_CONN_FAIL
