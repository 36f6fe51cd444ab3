/*
 * Keeps one record per open event stream in a map and lets a single shared timer push the status
 * text to them. SendGeneralSysInfoSse hands the request over through OpenStream, which gives the
 * SSE service the map key as cookie, stores the record and starts the timer if none runs. The
 * timer callback checks the session, builds and sends the text, and drops a stream that fails; the
 * close callback finds its record by the cookie. Both remove records through removeConnection,
 * which refreshes the counters and stops the timer with the last record.
 * HRLN_InitializeConnectionSrv must have filled the service pointers before a stream can open.
 */
#include "backend/Drv/Services/ConnectionSrv/ConnectionSrv.h"

#include <cstdio>
#include <new>

#include <openssl/evp.h>

#include "app/runtime/src/ModuleAllocator.h"
#include "app/runtime/src/WebsrvHelp.h"
#include "app/websrv2/src/DriveSideIf.h"
#include "backend/cci/src/CciInterpreter.h"
#include "backend/modules/src/CWebserverPrivilegeHandler.h"
#include "backend/utils/src/contents/ContentBase.h"
#include "backend/utils/src/contents/ContentFacadeIf.h"
#include "backend/utils/src/contents/ContentGeneralSysInfo.h"
#include "backend/utils/src/contents/DriveAccessModeCache.h"
#include "harlune/Core/HTTPService/HTTPService.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Packages/SSE/SSE.h"

namespace {

constexpr HRESULT32 CONN_OK = HRLN_RESULT(ST_OK, MODULE_SSE);
constexpr uint32_t PUSH_INTERVAL_MS = 1500;
constexpr uint32_t KEEPALIVE_SECONDS = 8;
// Modes 0 to 4 are shown as they are; a mode of 5 or more is sent as 0.
constexpr uint16_t MOTOR_STATE_LIMIT = 5;
// What a session needs to see the drive's status (as the request that opened the stream).
constexpr uint32_t PRIVILEGE_STATUS = 1;
constexpr uint32_t TRACE_LEVEL = 3;
// The command channel's stream events.
enum : uint32_t { SSE_OPENED = 0, SSE_CLOSED = 1, SSE_PUSHED = 2 };

// The session handle is copied from the opening request and checked again before each push. The
// uid stays empty when the request's query string has none.
struct Connection {
    HRLN_SSE_HANDLE hStream = 0;
    HRLN_USER_HANDLE hSession = 0;
    webstl::string secId;
    webstl::string uid;
    webstl::string ipAddress;
};

bool g_bStopped = false;
const HRLN_HTTPSERVICE_IF* g_pHttp = nullptr;
const HRLN_MEM_IF* g_pMem = nullptr;
const HRLN_TIMER_IF* g_pTimer = nullptr;
const HRLN_SSE_IF* g_pSse = nullptr;
const HRLN_SERVICE_DEP g_aServices[] = {
    HRLN_Dep("HTTPService", &g_pHttp),
    HRLN_Dep("Mem", &g_pMem),
    HRLN_Dep("Timer", &g_pTimer),
    HRLN_Dep("HRLN_SSE", &g_pSse),
};

// Made on first use and never destroyed: the web server stops at unload after
// the module's static destructors have run, and still tells of every
// stream's end. Its entries go at the service's clean-up.
webstl::map<int32_t, Connection>& connectionMap()
{
    using Map = webstl::map<int32_t, Connection>;
    // Raw bytes have no destructor, so the map built in them by placement new is not torn down at
    // exit, as a plain static map would be.
    alignas(Map) static unsigned char s_abyStorage[sizeof(Map)];
    static Map* const s_pMap = new (s_abyStorage) Map();
    return *s_pMap;
}
// Source of the map keys, which also serve as stream cookies. A number instead of a record's
// address means that a late close callback finds nothing rather than a dangling pointer.
int32_t g_nKeyCounter = 0;
HRLN_TIMER_HANDLE g_hPushTimer = 0;
// Both counts are results stored by recount, so ConnectionSrv_GetCount need not walk the map.
uint32_t g_unStreamCount = 0;
uint32_t g_unAddressCount = 0;

// What a trace shows of a session token: the first 8 hex digits of its SHA-256,
// enough to tell sessions apart and nothing of the bearer credential itself.
struct TokenTag {
    // The dashes stay in place when the digest fails.
    char str[9] = "--------";
    explicit TokenTag(std::string_view a_token)
    {
        unsigned char abyDigest[EVP_MAX_MD_SIZE];
        unsigned int unLength = 0;
        // Four digest bytes make eight hex digits, which with the terminator fill the nine
        // characters: 0a ff 10 03 becomes "0aff1003".
        if (EVP_Digest(a_token.data(), a_token.size(), abyDigest, &unLength, EVP_sha256(), nullptr) == 1 && unLength >= 4) {
            std::snprintf(str, sizeof(str), "%02x%02x%02x%02x", abyDigest[0], abyDigest[1], abyDigest[2], abyDigest[3]);
        }
    }
};

void tellInterpreter(const Connection& a_conn, uint32_t a_unEvent)
{
    CciInterpreter* pCci = driveSide()->getDoInstance();
    if (pCci != nullptr) {
        pCci->updateSseTimers(a_conn.secId, a_conn.uid, a_unEvent);
    }
}

// Counts afresh from the map instead of adjusting the old numbers. The set drops repeated
// addresses, so three streams from two addresses give 3 and 2. It allocates memory, so callers run
// it inside catchRefusedMemory.
void recount()
{
    g_unStreamCount = 0;
    webstl::set<webstl::string> addresses;
    for (const auto& [nKey, conn] : connectionMap()) {
        ++g_unStreamCount;
        hostTrace(TRACE_MASK_APP, TRACE_LEVEL, "conn[%lu] = %s", static_cast<unsigned long>(g_unStreamCount),
                  TokenTag(conn.secId).str);
        addresses.insert(conn.ipAddress);
    }
    g_unAddressCount = static_cast<uint32_t>(addresses.size());
    hostTrace(TRACE_MASK_APP, TRACE_LEVEL, "==");
}

HRESULT32 SSE_StatusApp_Send(void*, HRESULT32 a_unStatus, HRLN_TIMER_HANDLE, uint32_t);

void removeConnection(webstl::map<int32_t, Connection>::iterator a_it)
{
    // Must come before the erase, because it reads the record's secId and uid.
    tellInterpreter(a_it->second, SSE_CLOSED);
    connectionMap().erase(a_it);
    recount();
    if (connectionMap().empty() && g_hPushTimer != 0) {
        g_pTimer->KillTimer(g_hPushTimer, nullptr, nullptr);
        // Zero marks the timer as stopped, so the next OpenStream starts a new one.
        g_hPushTimer = 0;
    }
}

void HRLN_SSE_StatusApp_Closed_CB(void* a_pvCookie, HRESULT32)
{
    hostTrace(TRACE_MASK_APP, TRACE_LEVEL, "HRLN_SSE_StatusApp_Closed_CB");
    catchRefusedMemory(
        [&] {
            // The cookie is the map key cast to a pointer, so it is cast back and never
            // dereferenced. A miss is normal when the timer callback removed the record before
            // closing the stream.
            const auto it = connectionMap().find(static_cast<int32_t>(reinterpret_cast<intptr_t>(a_pvCookie)));
            if (it != connectionMap().end()) {
                hostTrace(TRACE_MASK_APP, TRACE_LEVEL, "erase: secId = %s, uid = %s", TokenTag(it->second.secId).str,
                          it->second.uid.c_str());
                removeConnection(it);
                hostTrace(TRACE_MASK_APP, TRACE_LEVEL, "connectionMap size = %lu",
                          static_cast<unsigned long>(connectionMap().size()));
            }
        },
        [] {});
    // Stands outside the lookup, so saving is also queued when the closed stream had no record
    // left.
    ContentFacadeIf* pFacade = contentFacade();
    CciInterpreter* pCci = driveSide()->getDoInstance();
    if (pFacade != nullptr && pFacade->getAutoSave() != 0 && pCci != nullptr) {
        pCci->enqueueRam2Rom("");
        hostTrace(TRACE_MASK_APP, TRACE_LEVEL, "AutoSave - Ram2Rom enqueued.");
    }
}

HRESULT32 SSE_StatusApp_Send(void*, HRESULT32 a_unStatus, HRLN_TIMER_HANDLE, uint32_t)
{
    if (HRLN_HAS_STATUS(a_unStatus, ST_CANCELLED)) {
        return HRLN_RESULT(ST_CANCELLED, MODULE_SSE);
    }
    // Read once per run, so every stream served in this run gets the same motor state.
    const uint16_t unMode = DriveAccessModeCache::get();
    const uint16_t unMotorState = unMode < MOTOR_STATE_LIMIT ? unMode : 0;
    auto& connections = connectionMap();
    // The loop header does not advance; each path through the body sets the iterator itself,
    // because a removal invalidates it.
    for (auto it = connections.begin(); it != connections.end();) {
        Connection& conn = it->second;
        // A stream shows what its session may see: once the session has
        // ended (logout, time-out, its user changed or deleted) or lost the
        // right, the stream ends after its last whole event instead.
        if (!CWebserverPrivilegeHandler::sessionHolds(conn.hSession, PRIVILEGE_STATUS)) {
            // The next position and the stream handle are saved first, since removeConnection
            // destroys the record that both it and conn refer to.
            const auto next = std::next(it);
            const HRLN_SSE_HANDLE hStream = conn.hStream;
            hostTrace(TRACE_MASK_APP, TRACE_LEVEL, "SSE stream of %s ended with its session", TokenTag(conn.secId).str);
            catchRefusedMemory([&] { removeConnection(it); }, [] {});
            // Closed only after the removal, so that the close callback cannot remove the same
            // record a second time.
            g_pSse->Close(hStream);
            it = next;
            continue;
        }
        tellInterpreter(conn, SSE_PUSHED);
        ContentBase base;
        char* pText = createGeneralSysInfoJson(base, unMotorState, conn.secId);
        bool bSent = false;
        if (pText == nullptr) {
            HRLN_MEMORY_ERROR(MODULE_SSE, "strReturnedPage");
        } else {
            // Flush runs only if Data succeeded, and both must succeed for the stream to stay. A
            // text that could not be built leaves bSent false as well, so that stream is dropped
            // too.
            bSent = !HRLN_IS_ERROR(g_pSse->Data(conn.hStream, pText)) && !HRLN_IS_ERROR(g_pSse->Flush(conn.hStream));
            freeContentText(pText);
            if (!bSent) {
                HRLN_BAILOUT(HRLN_LVL_PARAM, HRLN_RESULT(ST_FAILED, MODULE_SSE), " Failed: TimerExpired\n");
            }
        }
        if (bSent) {
            ++it;
            continue;
        }
        // The stream's close callback finds no record any more.
        const auto next = std::next(it);
        const HRLN_SSE_HANDLE hStream = conn.hStream;
        catchRefusedMemory([&] { removeConnection(it); }, [] {});
        g_pSse->Close(hStream);
        HRLN_BAILOUT(HRLN_LVL_PARAM, HRLN_RESULT(ST_FAILED, MODULE_SSE), " Failed: Cannot send SSE content\n");
        hostTrace(TRACE_MASK_APP, TRACE_LEVEL, "SSE sending error, connection removed.");
        it = next;
    }
    return HRLN_RESULT(ST_CALL_AGAIN, MODULE_SSE);
}

HRESULT32 cleanUpConnectionSrv(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&g_bStopped, a_unLoadCount, a_unForce, MODULE_DRIVE);
    if (step.bReleaseNow) {
        // The timer service pointer is tested because clean-up may run without a completed service
        // lookup.
        if (g_hPushTimer != 0 && g_pTimer != nullptr) {
            g_pTimer->KillTimer(g_hPushTimer, nullptr, nullptr);
        }
        g_hPushTimer = 0;
        // Drops the records without telling the interpreter of each one.
        connectionMap().clear();
        g_unStreamCount = 0;
        g_unAddressCount = 0;
        // Comes last, because KillTimer above still needs the timer service.
        HRLN_SVC_FreeAll(HRLN_g_pMCB, g_aServices);
    }
    return step.hrAnswer;
}

// The order must match the slots of CONNECTIONSRV_IF, since the entries are assigned by position.
const CONNECTIONSRV_IF g_Interface = {SendGeneralSysInfoSse, ConnectionSrv_GetCount};

// On failure the request is answered: by the SSE service once it took the request.
HRESULT32 OpenStream(ECB** a_ppECB, std::string_view a_secToken)
{
    // All request fields are read through this pointer before Create, which may take the request
    // over.
    const ECB* pRequest = *a_ppECB;
    auto& connections = connectionMap();
    do {
        // Skips keys still in use: with the counter at 7 and stream 8 open, the new key is 9.
        ++g_nKeyCounter;
    } while (connections.count(g_nKeyCounter) != 0);
    const int32_t nKey = g_nKeyCounter;
    Connection conn;
    conn.secId.assign(a_secToken.data(), a_secToken.size());
    conn.hSession = pRequest->hUser;
    MSTR mstrUid = MSTR_EMPTY_VIEW();
    if (pRequest->strQueryString != nullptr && !HRLN_IS_ERROR(g_pHttp->GetURLParam(pRequest->strQueryString, "uid", &mstrUid)) &&
        mstrUid.strContent != nullptr) {
        // The value is taken by its length, not up to a terminator.
        conn.uid.assign(mstrUid.strContent, mstrUid.unLength);
    }
    conn.ipAddress = pRequest->strRemoteAddr;
    void* pvCookie = reinterpret_cast<void*>(static_cast<intptr_t>(nKey));
    // A full stream service makes room itself (the newest page wins); a
    // refusal it answers as one the client may retry.
    const HRESULT32 result = g_pSse->Create(a_ppECB, HRLN_SSE_StatusApp_Closed_CB, pvCookie, &conn.hStream);
    // Leaves before a record is stored, so a failed stream is neither counted nor reported to the
    // interpreter.
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_SSE), " Failed: Error: cannot create SSE connection\n");
    }
    g_pSse->SetOption(conn.hStream, HRLN_SSE_OPTION_KEEPALIVE, KEEPALIVE_SECONDS);
    // Also when the map held records: the stream that made way may have been the last.
    if (g_hPushTimer == 0) {
        // One timer serves all streams; later ones join the running interval.
        g_pTimer->SetTimer(PUSH_INTERVAL_MS, SSE_StatusApp_Send, nullptr, &g_hPushTimer);
    }
    // Stored only now that Create has filled in the stream handle. The record was moved into the
    // map, so the code below uses it->second and no longer conn.
    const auto it = connections.emplace(nKey, std::move(conn)).first;
    recount();
    tellInterpreter(it->second, SSE_OPENED);
    return CONN_OK;
}

}  // namespace

HRESULT32 SendGeneralSysInfoSse(ECB* a_pECB, std::string_view a_secToken)
{
    HRLN_GUARD_PTR(MODULE_SSE, a_pECB);
    if (g_pSse == nullptr || g_pTimer == nullptr || g_pHttp == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_SSE), " Failed: ConnectionSrv not started\n");
    }
    // A local copy whose address is passed down, so that the SSE service can clear it on taking
    // the request.
    ECB* pECB = a_pECB;
    const HRESULT32 result = catchRefusedMemory([&] { return OpenStream(&pECB, a_secToken); },
                                                [] { return HRLN_RESULT(ST_NO_MEMORY, MODULE_SSE); });
    // A pointer that is still set means that nobody took the request, so the error is answered
    // here; otherwise a second answer would follow the SSE service's own.
    if (HRLN_IS_ERROR(result) && pECB != nullptr) {
        pECB->HTTP_ErrorResponse(&pECB, result, 0);
    }
    return result;
}

uint32_t ConnectionSrv_GetCount(uint32_t a_unSelector)
{
    return a_unSelector == 0 ? g_unStreamCount : g_unAddressCount;
}

HRESULT32 HRLN_InitializeConnectionSrv(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void*)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    // Cleared so that the service can start again after an earlier stop.
    g_bStopped = false;
    // A failed lookup does not return here; its result goes into HRLN_FINISH_START together with
    // the table and the clean-up function.
    const HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, g_aServices);
    return HRLN_RETAG(HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &g_Interface, cleanUpConnectionSrv, a_hModule,
                                        HRLN_LVL_ERROR, " Failed: Registerservice Failed.\n"),
                      MODULE_DRIVE);
}
