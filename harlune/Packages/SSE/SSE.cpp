// Server-sent events: channels of subscribed connections, field lines, the
// keep-alive timer and the service's start and clean-up.
#include "harlune/Packages/SSE/SSE.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/Timer.h"

namespace {

constexpr uint16_t MODULE = MODULE_SSE;
constexpr HRESULT32 SSE_OK = HRLN_RESULT(ST_OK, MODULE);
constexpr HRESULT32 SSE_BAD_PARAM = HRLN_RESULT(ST_NULL_PARAM, MODULE);
// A refusal the client may retry: 503 with Retry-After.
constexpr HRESULT32 SSE_FULL = HRLN_RESULT(ST_NO_FREE_SLOT, MODULE);
// The answer to a flush when no field was written since the last one.
constexpr HRESULT32 SSE_NOTHING_PENDING = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE);
// Handed to the owners' close callbacks when clean-up ends their channels.
constexpr HRESULT32 SSE_SHUTDOWN_REASON = HRLN_RESULT(ST_SHUTTING_DOWN, MODULE_NONE);

// The payload of one slot in the handle array. The subscribers fill the entries from 0 to unCount
// - 1 without gaps, and a channel whose last subscriber leaves is closed and its slot freed.
struct HRLN_SSE_Channel {
    ECB* apSubscribers[HRLN_SSE_MAX_SUBSCRIBERS];
    uint32_t unCount;
    // One callback and cookie per channel, not per subscriber: each successful join through
    // HRLN_SSE_Create replaces both.
    void* pvCloseCookie;
    HRLN_SSE_PFN_CLOSE pfnClose;
    uint32_t unLastSend;  // tick of the last field written
    HRLN_TIMER_HANDLE hTimer;
    // The timer gets this handle as its cookie instead of a pointer, so a late expiry looks the
    // channel up again and finds out if it is gone.
    HRLN_SSE_HANDLE hSelf;
    uint32_t unKeepAlive;  // ms
    // The timer's interval, either equal to unKeepAlive or a third of it (see HRLN_SSE_SetTimer).
    uint32_t unPeriod;     // ms
    // Set by each field line and cleared by the flush that ends the event.
    uint32_t bDataPending;
    uint32_t unOpened;  // HRLN_SSE_g_unOpened when the channel was made
};

bool HRLN_SSE_g_bStopped = false;
bool HRLN_SSE_g_bShuttingDown = false;
// In ms; 0 when the core offers no such value, and then new channels start without a keep-alive
// timer.
uint32_t HRLN_SSE_g_unConnTimeout = 0;  // HTTP_CONN_TIMEOUT
HRLN_HM_ARRAY* HRLN_SSE_g_pChannels = nullptr;
// The distance from a channel's own unOpened to this counter is its age, which MakeRoom compares.
uint32_t HRLN_SSE_g_unOpened = 0;  // channels made so far: their order
const HRLN_TIMER_IF* HRLN_SSE_g_pTimer = nullptr;
const HRLN_HM_IF* HRLN_SSE_g_pHM = nullptr;
const HRLN_SERVICE_DEP HRLN_SSE_g_aServices[] = {
    HRLN_Dep("Timer", &HRLN_SSE_g_pTimer),
    HRLN_Dep("HandleMgmt", &HRLN_SSE_g_pHM),
};

// A channel taken for the time of one call.
class ChannelAccess : public HRLN_HM_SlotAccess<HRLN_SSE_Channel> {
public:
    explicit ChannelAccess(HRLN_SSE_HANDLE a_hChannel) : HRLN_HM_SlotAccess(HRLN_SSE_g_pHM, HRLN_SSE_g_pChannels, a_hChannel) {}
};

// Declares the access object in the calling function's scope, so the channel stays held until that
// function returns. An unknown handle makes the function return ST_BAD_HANDLE.
#define SSE_ACCESS(channel, handle)                                                            \
    ChannelAccess channel(handle);                                                             \
    if ((channel).Get() == nullptr) {                                                          \
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_RESULT(ST_BAD_HANDLE, MODULE), " Failed: cannot get request\n"); \
    }

uint32_t Now()
{
    return HRLN_SSE_g_pTimer->GetTickCount();
}

// Writes the same bytes to every subscriber; the first failure ends the loop.
HRESULT32 WriteAll(HRLN_SSE_Channel* a_pChannel, const char* a_strBytes, uint32_t a_unLength)
{
    // After a failure the subscribers before the failing one have the bytes and those behind it do
    // not. The failing one stays in the array; its removal is left to HRLN_SSE_InternalClose.
    for (uint32_t i = 0; i < a_pChannel->unCount; ++i) {
        ECB* pECB = a_pChannel->apSubscribers[i];
        // The length is passed by address, so each subscriber gets a fresh copy of it.
        uint32_t unBytes = a_unLength;
        const HRESULT32 result = pECB->HTTP_WriteRemoteEx(pECB->ConnId, a_strBytes, &unBytes, nullptr, nullptr, nullptr);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE, "SSE_Send: ECB remote port : %hu, data: %.*s \n", pECB->unRemotePort,
                 static_cast<int>(a_unLength), a_strBytes);
    }
    return SSE_OK;
}

// One field line: the prefix, the text and a line feed unless the text ends with one.
HRESULT32 HRLN_SSE_Send(HRLN_SSE_Channel* a_pChannel, const char* a_strPrefix, HRLN_STRARG a_mstrData)
{
    if (a_mstrData.IsMissing()) {
        HRLN_FAIL(HRLN_LVL_PARAM, SSE_BAD_PARAM, " Null Parameter: a_mstrData\n");
    }
    const char* strData = MSTR_Raw(a_mstrData);
    const uint32_t unDataLen = MSTR_Len(a_mstrData);
    // An empty text is refused, so a field line always carries a value, and the look at the last
    // character below has one to read.
    if (unDataLen == 0) {
        HRLN_FAIL(HRLN_LVL_PARAM, SSE_BAD_PARAM, " Scalar Parameter is zero: unDataLen\n");
    }
    // A CR ends a line for the browser as well as an LF: either would inject fields.
    for (uint32_t i = 0; i < unDataLen; ++i) {
        // Only a line feed at the very end is allowed: "ab\n" passes, "a\nb" and "ab\r\n" are
        // refused.
        const bool bLast = i + 1 == unDataLen;
        if (strData[i] == '\r' || (strData[i] == '\n' && !bLast)) {
            HRLN_FAIL(HRLN_LVL_WARNING, SSE_BAD_PARAM, "'LF' NOT allowed within data!\n");
        }
    }
    const bool bEndsWithLF = strData[unDataLen - 1] == '\n';
    const size_t unPrefix = std::strlen(a_strPrefix);
    // Example: "data: " (6) and "hello" (5) need 12 bytes with the added line feed, while
    // "hello\n" needs the same 12 with none added.
    const size_t unLine = unPrefix + unDataLen + (bEndsWithLF ? 0 : 1);
    if (unLine > HRLN_SSE_LINE_BUFFER) {
        // Never cut: a cut line would dispatch half a value.
        HRLN_FAIL(HRLN_LVL_WARNING, SSE_BAD_PARAM, "Field line of %zu bytes exceeds the line buffer.\n", unLine);
    }
    // The line is written by length and gets no terminator, so it may fill the buffer completely.
    char strLine[HRLN_SSE_LINE_BUFFER];
    std::memcpy(strLine, a_strPrefix, unPrefix);
    std::memcpy(strLine + unPrefix, strData, unDataLen);
    if (!bEndsWithLF) {
        strLine[unLine - 1] = '\n';
    }
    // Both marks are set before the write, so a line that reached only some subscribers still
    // counts as sent and can still be flushed.
    a_pChannel->unLastSend = Now();
    a_pChannel->bDataPending = 1;
    return WriteAll(a_pChannel, strLine, static_cast<uint32_t>(unLine));
}

HRESULT32 FlushChannel(HRLN_SSE_Channel* a_pChannel)
{
    if (a_pChannel->bDataPending == 0) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_SSE_Flush", SSE_NOTHING_PENDING, "pSSE->bDataPending was FALSE:\n    no data to be flushed\n");
    }
    for (uint32_t i = 0; i < a_pChannel->unCount; ++i) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE, "SSE_Flush: ECB remote port : %hu\n", a_pChannel->apSubscribers[i]->unRemotePort);
    }
    a_pChannel->bDataPending = 0;
    // The empty line is what makes the browser dispatch the fields received so far as one event.
    // The pending mark is cleared first, so a failed flush is not repeated by calling again.
    return WriteAll(a_pChannel, "\n", 1);
}

HRESULT32 HRLN_SSE_KeepAlive(HRLN_SSE_Channel* a_pChannel)
{
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE, "SSE: sending keep alive\n");
    // A line starting with a colon is a comment in an event stream, which browsers ignore; it only
    // keeps traffic on the connection. The flush after it also ends any fields that were already
    // pending.
    const HRESULT32 result = HRLN_SSE_Send(a_pChannel, ": ", "KeepAlive");
    return HRLN_IS_ERROR(result) ? result : FlushChannel(a_pChannel);
}

// A stream ends with its last chunk and its connection with it: nothing
// follows an event stream on its connection (a client opens a new one to
// listen again), so it is not kept open idle until its time-out.
void EndSubscriber(ECB* a_pECB)
{
    // The close call takes the address of the pointer, so it gets a local one and the caller's
    // value stays as it is.
    ECB* pECB = a_pECB;
    // The flag has to be cleared before the close, which would otherwise find the connection still
    // marked for reuse.
    pECB->HTTP_ClearFlag(pECB->ConnId, HRLN_FLAG_KEEP_ALIVE);
    pECB->HTTP_CloseConnection(&pECB, nullptr);
}

// Ends one subscription (a_pECB) or all of them; the last one ends the channel.
HRESULT32 HRLN_SSE_InternalClose(HRLN_SSE_HANDLE a_hChannel, HRLN_SSE_Channel* a_pSSE, ECB* a_pECB, HRESULT32 a_unReason)
{
    HRLN_GUARD_PTR(MODULE, a_pSSE);
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE, "HRLN_SSE: closing connection\n");
    if (a_pECB != nullptr) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE, "SSE_IntClose: ECB remote port : %hu\n", a_pECB->unRemotePort);
        // A connection that is not in the array changes nothing here.
        for (uint32_t i = 0; i < a_pSSE->unCount; ++i) {
            if (a_pSSE->apSubscribers[i] == a_pECB) {
                // The last entry fills the gap, so the order is not kept: removing A from A, B, C
                // leaves C, B. When the entry is itself the last, it is copied onto itself and
                // then cleared.
                a_pSSE->apSubscribers[i] = a_pSSE->apSubscribers[--a_pSSE->unCount];
                a_pSSE->apSubscribers[a_pSSE->unCount] = nullptr;
                // The entry has left the array before its connection is ended, so nothing called
                // from the close finds it still subscribed.
                EndSubscriber(a_pECB);
                break;
            }
        }
    } else {
        while (a_pSSE->unCount > 0) {
            ECB* pECB = a_pSSE->apSubscribers[--a_pSSE->unCount];
            a_pSSE->apSubscribers[a_pSSE->unCount] = nullptr;
            HRLN_LOG(HRLN_LVL_VERBOSE, MODULE, "SSE_IntClose: ECB remote port : %hu, %zu connections\n", pECB->unRemotePort,
                     static_cast<size_t>(a_pSSE->unCount));
            EndSubscriber(pECB);
        }
    }
    if (a_pSSE->unCount == 0) {
        if (a_pSSE->hTimer != 0) {
            // The timer must go before the slot, since its cookie names this channel.
            HRLN_SSE_g_pTimer->KillTimer(a_pSSE->hTimer, nullptr, nullptr);
            a_pSSE->hTimer = 0;
        }
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE, "SSE_IntClose: closing stream\n");
        const HRLN_SSE_PFN_CLOSE pfnClose = a_pSSE->pfnClose;
        // Cleared before the call, so the owner hears of the end once, even if the callback leads
        // back into a close of this channel.
        a_pSSE->pfnClose = nullptr;
        if (pfnClose != nullptr) {
            pfnClose(a_pSSE->pvCloseCookie, a_unReason);
        }
        HRLN_SSE_g_pHM->Free(HRLN_SSE_g_pChannels, a_hChannel);
    }
    return SSE_OK;
}

// The notifier each subscriber's connection gets in StartStream. It takes just that connection out
// of the channel, and the others go on listening.
HRESULT32 HRLN_SSE_IO_COMPLETION_CB(ECB* a_pECB, void* a_pvCookie, HRESULT32 a_unStatus)
{
    const auto hChannel = static_cast<HRLN_SSE_HANDLE>(reinterpret_cast<uintptr_t>(a_pvCookie));
    ChannelAccess channel(hChannel);
    if (channel.Get() == nullptr) {
        // The channel may have been closed before the notice arrives; there is nothing left to do
        // and it is no error.
        return SSE_OK;
    }
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE, "HRLN_SSE: connection terminated\n");
    return HRLN_SSE_InternalClose(hChannel, channel.Get(), a_pECB, a_unStatus);
}

// Runs once per unPeriod and sends a keep-alive only when the stream has been quiet for long
// enough.
HRESULT32 HRLN_SSE_TimerExpired(void* a_pvCookie, HRESULT32 a_unStatus, HRLN_TIMER_HANDLE, uint32_t)
{
    // A cancelled timer reports here too; the channel is then not touched.
    if (HRLN_HAS_STATUS(a_unStatus, ST_CANCELLED)) {
        return SSE_OK;
    }
    ChannelAccess channel(static_cast<HRLN_SSE_HANDLE>(reinterpret_cast<uintptr_t>(a_pvCookie)));
    if (channel.Get() == nullptr) {
        return SSE_OK;
    }
    // With a keep-alive of 30000 ms and a period of 10000 ms, a line goes out once more than 20000
    // ms have passed since the last field. Waiting for the next expiry could exceed the keep-alive
    // time. The unsigned difference stays right when the tick counter wraps.
    if (Now() - channel->unLastSend > channel->unKeepAlive - channel->unPeriod) {
        // A failed write does not stop the timer, because the other subscribers still need it.
        HRLN_SSE_KeepAlive(channel.Get());
    }
    return HRLN_RESULT(ST_CALL_AGAIN, MODULE);
}

// Starts, changes or, with 0, stops the keep-alive. With a connection time-out of 120000 ms, an
// interval of 60000 fits in only twice, so the period becomes 20000; an interval of 30000 fits in
// four times and is used as it is. An unknown time-out of 0 always gives a third.
HRESULT32 HRLN_SSE_SetTimer(HRLN_SSE_Channel* a_pChannel, uint32_t a_unInterval)
{
    if (a_unInterval == 0) {
        if (a_pChannel->hTimer != 0) {
            HRLN_SSE_g_pTimer->KillTimer(a_pChannel->hTimer, nullptr, nullptr);
            a_pChannel->hTimer = 0;
        }
        a_pChannel->unKeepAlive = 0;
        return SSE_OK;
    }
    // Three chances within the connection time-out, so the stream never idles out.
    const uint32_t unPeriod = HRLN_SSE_g_unConnTimeout / a_unInterval < 3 ? a_unInterval / 3 : a_unInterval;
    if (a_pChannel->hTimer != 0) {
        // Setting the same interval again leaves the running timer undisturbed.
        if (a_unInterval != a_pChannel->unKeepAlive) {
            HRLN_SSE_g_pTimer->ReactivateTimer(a_pChannel->hTimer, static_cast<int32_t>(unPeriod));
        }
    } else {
        const HRESULT32 result = HRLN_SSE_g_pTimer->SetTimer(unPeriod, HRLN_SSE_TimerExpired,
                                                             reinterpret_cast<void*>(static_cast<uintptr_t>(a_pChannel->hSelf)),
                                                             &a_pChannel->hTimer);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_ERROR, result, " Failed: cannot create Timer!\n");
        }
    }
    // Stored only after the timer was set, so a failure leaves the old values in place.
    a_pChannel->unKeepAlive = a_unInterval;
    a_pChannel->unPeriod = unPeriod;
    return SSE_OK;
}

// The subscriber's connection: our notifier, the response begun as an event stream.
HRESULT32 StartStream(ECB* a_pECB, HRLN_SSE_HANDLE a_hChannel)
{
    // The notifier is installed first, so an end of the connection during the following steps is
    // already reported. When a step fails the rest are skipped, and HRLN_SSE_Create removes the
    // notifier again.
    HRLN_CONNID pConnId = a_pECB->ConnId;
    HRESULT32 result = a_pECB->HTTP_SetExceptionNotifier(pConnId, HRLN_SSE_IO_COMPLETION_CB,
                                                         reinterpret_cast<void*>(static_cast<uintptr_t>(a_hChannel)));
    if (!HRLN_IS_ERROR(result)) {
        result = a_pECB->BeginResponse(pConnId, nullptr);
    }
    // Its framing is the core's (chunked over HTTP/1.1, frames over HTTP/2,
    // the close over HTTP/1.0); the notifier hears of the subscriber's end.
    const char* const aHeaders[][2] = {{"content-type", "text/event-stream"}, {"Cache-Control", "no-cache"}, {"connection", "keep-alive"}};
    // Overwriting keeps each of these headers from appearing twice if one is already set.
    for (const auto& header : aHeaders) {
        if (!HRLN_IS_ERROR(result)) {
            result = a_pECB->AddHeader(pConnId, HRLN_HTTP_E_AddHeader_Overwrite, header[0], header[1]);
        }
    }
    return result;
}

// A full array: the newest page takes the place of an old one, the oldest of
// the client that holds the most, so that one client's pages never keep
// everyone else's out. True when a channel went.
bool MakeRoom(const ECB* a_pNewcomer)
{
    const HRLN_SSE_HANDLE hLeaving = HRLN_HM_WhoGivesWay<HRLN_SSE_Channel>(
        HRLN_SSE_g_pHM, HRLN_SSE_g_pChannels, a_pNewcomer->strRemoteAddr, 1, [](const HRLN_SSE_Channel& a_channel) {
            // A channel is counted for the address of its first subscriber. Its age is the number
            // of channels made since: with 10 made in all, the third has age 7.
            return HRLN_HM_HOLDER{a_channel.unCount != 0 ? a_channel.apSubscribers[0]->strRemoteAddr : nullptr,
                                  HRLN_SSE_g_unOpened - a_channel.unOpened};
        });
    ChannelAccess leaving(hLeaving);
    // No channel was chosen, or it has gone in the meantime; the newcomer is then refused.
    if (leaving.Get() == nullptr) {
        return false;
    }
    // Logged before the close, which empties the subscriber array.
    HRLN_LOG(HRLN_LVL_INFO, MODULE, "SSE: a channel of %s makes way for %s\n", leaving->apSubscribers[0]->strRemoteAddr,
             a_pNewcomer->strRemoteAddr);
    // The whole channel goes with all its subscribers, and its owner gets SSE_FULL as the reason.
    // The access ends on return, before HRLN_SSE_Create asks for a slot again.
    HRLN_SSE_InternalClose(hLeaving, leaving.Get(), nullptr, SSE_FULL);
    return true;
}

HRESULT32 HRLN_SSE_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    // Set before anything is released, so that HRLN_SSE_Create refuses new subscribers from here
    // on.
    HRLN_SSE_g_bShuttingDown = true;
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_SSE_g_bStopped, a_unLoadCount, a_unForce, MODULE);
    if (step.bReleaseNow) {
        if (HRLN_SSE_g_pChannels != nullptr) {
            HRLN_HM_CURSOR* pCursor = nullptr;
            void* pvPayload = nullptr;
            HRLN_HM_HANDLE hChannel = 0;
            HRESULT32 result = HRLN_SSE_g_pHM->BeginIteration(HRLN_SSE_g_pChannels, &pCursor, &pvPayload, &hChannel);
            // Each channel is closed in the regular way, so connections end, timers stop and
            // owners are called. A null payload marks the end of the walk.
            while (!HRLN_IS_ERROR(result) && pvPayload != nullptr) {
                HRLN_SSE_InternalClose(hChannel, static_cast<HRLN_SSE_Channel*>(pvPayload), nullptr, SSE_SHUTDOWN_REASON);
                result = HRLN_SSE_g_pHM->NextIteration(HRLN_SSE_g_pChannels, pCursor, &pvPayload, &hChannel);
            }
            // The cursor belongs to the array and has to be given back before the array is freed.
            if (pCursor != nullptr) {
                HRLN_SSE_g_pHM->EndIteration(HRLN_SSE_g_pChannels, &pCursor);
            }
            HRLN_SSE_g_pHM->FreeSafeArray(&HRLN_SSE_g_pChannels);
        }
        // The services come last, because closing the channels still needs the timer and the
        // handle management.
        HRLN_SVC_FreeAll(HRLN_g_pMCB, HRLN_SSE_g_aServices);
    }
    return step.hrAnswer;
}

// Filled by position, so the order must match the members of HRLN_SSE_IF.
const HRLN_SSE_IF HRLN_SSE_g_Interface = {
    sizeof(HRLN_SSE_IF), nullptr,       HRLN_SSE_Create, HRLN_SSE_SetOption, HRLN_SSE_Close, HRLN_SSE_Flush,
    HRLN_SSE_Data,       HRLN_SSE_Event, HRLN_SSE_ID,     HRLN_SSE_Comment,   HRLN_SSE_Retry,
};

}  // namespace

// Subscribes a connection: a handle of 0 makes a new channel, any other joins an existing one. On
// success the channel takes over the connection and *a_ppECB becomes null. Once the arguments are
// checked, a refusal is answered to the client through HTTP_ErrorResponse. If only the first
// keep-alive fails, the connection is already subscribed and the handle set, yet the error is
// returned.
HRESULT32 HRLN_SSE_Create(ECB** a_ppECB, HRLN_SSE_PFN_CLOSE a_pfnClose, void* a_pvCloseCookie, HRLN_SSE_HANDLE* a_ppHandle)
{
    HRLN_GUARD_RUNNING(MODULE, HRLN_SSE_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE, a_ppHandle);
    HRLN_GUARD_PTR(MODULE, a_ppECB);
    ECB* pECB = *a_ppECB;
    HRLN_GUARD_PTR(MODULE, pECB);
    HRESULT32 result = SSE_OK;
    HRLN_SSE_HANDLE hChannel = *a_ppHandle;
    bool bNew = false;
    void* pvPayload = nullptr;
    if (hChannel != 0) {
        result = HRLN_SSE_g_pHM->Access(HRLN_SSE_g_pChannels, hChannel, &pvPayload);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: cannot get request\n");
        } else if (static_cast<HRLN_SSE_Channel*>(pvPayload)->unCount >= HRLN_SSE_MAX_SUBSCRIBERS) {
            // The access succeeded, so it must be released here; the common error exit below does
            // not do it.
            HRLN_SSE_g_pHM->Release(HRLN_SSE_g_pChannels, hChannel);
            result = SSE_FULL;
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, "too many subscriptions for SSE channel '%s' !\n", pECB->strPath);
        }
    } else {
        result = HRLN_SSE_g_pHM->GetFreeSlot(HRLN_SSE_g_pChannels, &hChannel, &pvPayload);
        // Room is made at most once. If the second try fails too, the client is refused.
        if (HRLN_IS_ERROR(result) && MakeRoom(pECB)) {
            result = HRLN_SSE_g_pHM->GetFreeSlot(HRLN_SSE_g_pChannels, &hChannel, &pvPayload);
        }
        if (HRLN_IS_ERROR(result)) {
            // Whatever the slot error was, the client gets the refusal it may retry.
            result = SSE_FULL;
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: No free slot\n");
        } else {
            bNew = true;
            auto* pChannel = static_cast<HRLN_SSE_Channel*>(pvPayload);
            *pChannel = HRLN_SSE_Channel{};
            // The slot's memory may hold an earlier channel's values, so the record is cleared
            // before its own handle and order are entered.
            pChannel->hSelf = hChannel;
            pChannel->unOpened = ++HRLN_SSE_g_unOpened;
            // The default is the connection time-out itself, of which HRLN_SSE_SetTimer makes a
            // period of a third: 30000 ms gives 10000, and a line goes out after more than 20000
            // ms of silence.
            pChannel->unKeepAlive = HRLN_SSE_g_unConnTimeout;
        }
    }
    if (HRLN_IS_ERROR(result)) {
        pECB->HTTP_ErrorResponse(a_ppECB, result, 0);
        return result;
    }
    auto* pChannel = static_cast<HRLN_SSE_Channel*>(pvPayload);
    result = StartStream(pECB, hChannel);
    // A joined channel keeps its running timer, and one whose keep-alive was switched off stays
    // without.
    if (!HRLN_IS_ERROR(result) && pChannel->hTimer == 0 && pChannel->unKeepAlive != 0) {
        result = HRLN_SSE_SetTimer(pChannel, pChannel->unKeepAlive);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_SSE_g_pHM->Release(HRLN_SSE_g_pChannels, hChannel);
        // Only a channel made by this call is freed; a joined one lives on for its other
        // subscribers.
        if (bNew) {
            HRLN_SSE_g_pHM->Free(HRLN_SSE_g_pChannels, hChannel);
        }
        // The notifier still carries the channel's handle, so it is taken off before the error
        // response is sent on this connection.
        pECB->HTTP_SetExceptionNotifier(pECB->ConnId, nullptr, nullptr);
        pECB->HTTP_ErrorResponse(a_ppECB, result, 0);
        return result;
    }
    // Entered only after the stream has started, so the error exit above has no subscriber to take
    // out.
    pChannel->apSubscribers[pChannel->unCount++] = pECB;
    pChannel->pfnClose = a_pfnClose;
    pChannel->pvCloseCookie = a_pvCloseCookie;
    pChannel->unLastSend = Now();
    *a_ppECB = nullptr;
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE, "SSE_Create: ECB remote port : %hu, count=%zu\n", pECB->unRemotePort,
             static_cast<size_t>(pChannel->unCount));
    // Every subscriber sees the join: the new one gets its headers at once.
    result = HRLN_SSE_KeepAlive(pChannel);
    // Balances the Access or GetFreeSlot above, and comes after the last use of pChannel.
    HRLN_SSE_g_pHM->Release(HRLN_SSE_g_pChannels, hChannel);
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE, "HRLN_SSE: new connection\n");
    *a_ppHandle = hChannel;
    return HRLN_IS_ERROR(result) ? result : SSE_OK;
}

// The value is read as a size_t in seconds, so callers must pass exactly that type; a plain int
// literal does not fit the variable argument.
HRESULT32 HRLN_SSE_SetOption(HRLN_SSE_HANDLE a_hChannel, uint32_t a_unOption, ...)
{
    SSE_ACCESS(channel, a_hChannel);
    if (a_unOption != HRLN_SSE_OPTION_KEEPALIVE) {
        HRLN_FAIL(HRLN_LVL_WARNING, SSE_BAD_PARAM, "invalid Option!\n");
    }
    va_list args;
    va_start(args, a_unOption);
    const size_t unSeconds = va_arg(args, size_t);
    va_end(args);
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE, "HRLN_SSE: set option keepalive: %zu secs\n", unSeconds);
    const uint64_t unMs = static_cast<uint64_t>(unSeconds) * 1000;
    // Computed in 64 bits so that large values do not wrap. With a time-out of 30000 ms, 29
    // seconds are accepted and 30 refused; without a time-out only the 32-bit range limits the
    // value.
    if ((HRLN_SSE_g_unConnTimeout != 0 && unMs >= HRLN_SSE_g_unConnTimeout) || unMs > UINT32_MAX) {
        HRLN_FAIL(HRLN_LVL_WARNING, SSE_BAD_PARAM, "KeepAlive value should be lower than HTTP_CONN_TIMEOUT to avoid connection timeout!\n");
    }
    const HRESULT32 result = HRLN_SSE_SetTimer(channel.Get(), static_cast<uint32_t>(unMs));
    // Zero has just stopped the timer, so no keep-alive follows. Any other value sends one at
    // once, and its result is the answer.
    if (HRLN_IS_ERROR(result) || unMs == 0) {
        return result;
    }
    return HRLN_SSE_KeepAlive(channel.Get());
}

// Ends every subscriber and the channel; the owner's callback gets SSE_OK as the reason. The
// handle is invalid afterwards.
HRESULT32 HRLN_SSE_Close(HRLN_SSE_HANDLE a_hChannel)
{
    SSE_ACCESS(channel, a_hChannel);
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE, "HRLN_SSE: closing connection\n");
    return HRLN_SSE_InternalClose(a_hChannel, channel.Get(), nullptr, SSE_OK);
}

HRESULT32 HRLN_SSE_Flush(HRLN_SSE_HANDLE a_hChannel)
{
    SSE_ACCESS(channel, a_hChannel);
    return FlushChannel(channel.Get());
}

// Only writes the line; the browser gets the event with the next HRLN_SSE_Flush. Several calls
// before one flush become the lines of a single event's data.
HRESULT32 HRLN_SSE_Data(HRLN_SSE_HANDLE a_hChannel, HRLN_STRARG a_mstrData)
{
    SSE_ACCESS(channel, a_hChannel);
    const HRESULT32 result = HRLN_SSE_Send(channel.Get(), "data: ", a_mstrData);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: sending Data\n");
    }
    return result;
}

// Writes the event's name and then its data, again without a flush. If the data is refused, the
// name line has already gone out and stays pending.
HRESULT32 HRLN_SSE_Event(HRLN_SSE_HANDLE a_hChannel, HRLN_STRARG a_mstrEvent, HRLN_STRARG a_mstrData)
{
    SSE_ACCESS(channel, a_hChannel);
    HRESULT32 result = HRLN_SSE_Send(channel.Get(), "event: ", a_mstrEvent);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: sending Event\n");
    }
    result = HRLN_SSE_Send(channel.Get(), "data: ", a_mstrData);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: sending Event-Data\n");
    }
    return result;
}

namespace {
// "id: " and "retry: " lines: a 31-bit number in decimal.
HRESULT32 SendNumber(HRLN_SSE_HANDLE a_hChannel, const char* a_strPrefix, uint32_t a_unValue, const char* a_strRange,
                     const char* a_strFailure, const char* a_strCaller)
{
    // Checked before the channel is looked up, so an out-of-range number is reported even with a
    // bad handle.
    if (a_unValue > HRLN_SSE_MAX_NUMBER) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, a_strCaller, SSE_BAD_PARAM, "%s <= 0x7fffffff was FALSE:\n    out of range!\n", a_strRange);
    }
    ChannelAccess channel(a_hChannel);
    if (channel.Get() == nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, a_strCaller, HRLN_RESULT(ST_BAD_HANDLE, MODULE), " Failed: cannot get request\n");
    }
    // The largest value, 2147483647, needs 10 digits and the terminator, so 16 bytes are enough.
    char strNumber[16];
    std::snprintf(strNumber, sizeof(strNumber), "%u", static_cast<unsigned>(a_unValue));
    const HRESULT32 result = HRLN_SSE_Send(channel.Get(), a_strPrefix, strNumber);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, a_strCaller, result, "%s", a_strFailure);
    }
    return result;
}
}  // namespace

// The browser remembers the number and sends it as Last-Event-ID when it connects again.
HRESULT32 HRLN_SSE_ID(HRLN_SSE_HANDLE a_hChannel, uint32_t a_unID)
{
    return SendNumber(a_hChannel, "id: ", a_unID, "a_unID", " Failed: sending ID\n", __func__);
}

// Browsers ignore the text, but like any field it marks data as pending and restarts the quiet
// time the keep-alive measures.
HRESULT32 HRLN_SSE_Comment(HRLN_SSE_HANDLE a_hChannel, HRLN_STRARG a_mstrComment)
{
    SSE_ACCESS(channel, a_hChannel);
    const HRESULT32 result = HRLN_SSE_Send(channel.Get(), ": ", a_mstrComment);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: sending Comment\n");
    }
    return result;
}

// The number is the time in ms the browser waits before it connects again.
HRESULT32 HRLN_SSE_Retry(HRLN_SSE_HANDLE a_hChannel, uint32_t a_unRetry)
{
    return SendNumber(a_hChannel, "retry: ", a_unRetry, "a_unRetry", " Failed: sending retry\n", __func__);
}

HRESULT32 HRLN_SSE_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void*)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    // The state is reset by hand, so the service can be started again after a clean-up.
    HRLN_SSE_g_bShuttingDown = false;
    HRLN_SSE_g_bStopped = false;
    HRLN_SSE_g_pChannels = nullptr;
    HRLN_SSE_g_unConnTimeout = a_pMCB->GetConnTimeout != nullptr ? a_pMCB->GetConnTimeout() : 0;
    // Must come before the array is made, which already uses the handle management found here.
    HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_SSE_g_aServices);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_SSE_g_pHM->CreateSafeArray(HRLN_SSE_MAX_CHANNELS, sizeof(HRLN_SSE_Channel), 0, nullptr, HRLN_HM_LOCK_COUNT,
                                                 nullptr, &HRLN_SSE_g_pChannels);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Creating request safe array failed\n");
        }
    }
    // Also called after a failure, with the error handed in, so both outcomes end in one place.
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_SSE_g_Interface, HRLN_SSE_Cleanup, a_hModule, HRLN_LVL_ERROR,
                               " Failed: Registerservice failed.\n");
    return HRLN_RETAG(result, MODULE);
}
