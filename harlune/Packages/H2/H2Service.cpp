// The service "HRLN_H2": its table, start and clean-up, the health information
// and the early shutdown.
#include <iterator>

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/Services/SockSSL/SSL.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/H2/H2Config.h"
#include "harlune/Packages/H2/H2ConnInternal.h"
#include "harlune/Packages/H2/H2Http.h"
#include "harlune/Packages/Hook/Hook.h"
#include "harlune/Packages/Huffman/Huffman.h"

namespace {

// HRLN_H2_Cleanup passes its address to HRLN_CleanupStep, and HRLN_H2_Initialize clears it, so a
// start after a clean-up does not inherit the old state.
bool HRLN_H2_g_bStopped = false;
// Set by the first clean-up call, even one that releases nothing yet. From then on the entry
// points with HRLN_GUARD_RUNNING take no new work, while those that close, free or complete a
// connection stay open so that existing ones can end.
bool HRLN_H2_g_bShuttingDown = false;
HRLN_H2_CONFIG HRLN_H2_g_Config{};
// Created through the Huffman service and lent to HPACK in StartHpack. It is freed here, not by
// HPACK.
HRLN_HUFF_CODER* HRLN_H2_g_pCoder = nullptr;
HRLN_HOOK_CALL_HANDLE HRLN_H2_g_hHealth = nullptr;

const HRLN_XML_IF* HRLN_H2_g_pXML = nullptr;
const HRLN_HOOK_IF* HRLN_H2_g_pHook = nullptr;
const HRLN_HUFFMAN_IF* HRLN_H2_g_pHuffman = nullptr;
const HRLN_SSL_IF* HRLN_H2_g_pSSL = nullptr;
// The lookup fills these pointers. The two optional ones may stay null after a successful start,
// so each use of SSL or Hook tests its pointer first; XML and Huffman are used untested in
// StartHpack, which runs only after a successful lookup.
const HRLN_SERVICE_DEP HRLN_H2_g_aServices[] = {
    HRLN_Dep("XML", &HRLN_H2_g_pXML),
    HRLN_Dep("HRLN_Huffman", &HRLN_H2_g_pHuffman),
    HRLN_Dep("SSL", &HRLN_H2_g_pSSL, HRLN_DEP_OPTIONAL),
    HRLN_Dep("Hook", &HRLN_H2_g_pHook, HRLN_DEP_OPTIONAL),
};

// What TLS offers by ALPN, most wanted first.
const char* const HRLN_H2_g_astrAlpn[] = {"h2", "http/1.1"};

// Offers "h2" by ALPN (or stops offering it: count 0).
void OfferAlpn(uint32_t a_unCount)
{
    if (HRLN_H2_g_pSSL == nullptr || HRLN_H2_g_pSSL->SetALPNPatterns == nullptr) {
        return;
    }
    // The count alone decides what is offered: 2 passes both names, 0 passes the same array with
    // none of it in use. A failure is at most logged, so it stops neither start nor clean-up.
    const HRESULT32 result = HRLN_H2_g_pSSL->SetALPNPatterns(a_unCount, HRLN_H2_g_astrAlpn);
    // A TLS service that is not built offers nothing: HTTP/2 goes on with prior knowledge.
    if (HRLN_IS_ERROR(result) && !HRLN_HAS_STATUS(result, ST_NOT_IMPLEMENTED)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Setting the ALPN protocols failed\n");
    }
}

constexpr HRESULT32 HEALTH_DONE = 0x65;

HRESULT32 HRLN_H2_HealthInfoCB(HRLN_HOOK_CALL_HANDLE, uint32_t a_unReason, void*, void* a_pvData)
{
    // The cast holds only for a raised event that carries data; for other reasons the pointer is
    // left alone and the answer is the same.
    if (a_unReason == HRLN_HOOK_REASON_RAISED && a_pvData != nullptr) {
        HRLN_H2_HealthInfo(HRLN_H2_g_Config, static_cast<HRLN_HEALTH_INFO_REQUEST*>(a_pvData));
    }
    return HEALTH_DONE;
}

// Before the sockets go: what is queued is sent, then every connection ends.
void HRLN_H2_EarlyShutdown(void*)
{
    HRLN_H2_EndAllConnections();
}

// May be called without releasing anything: HRLN_CleanupStep decides from the load count and the
// force argument, and its answer is returned either way. The release runs roughly in reverse of
// the start, with users going before what they use.
HRESULT32 HRLN_H2_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    HRLN_H2_g_bShuttingDown = true;
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_H2_g_bStopped, a_unLoadCount, a_unForce, MODULE_H2);
    if (step.bReleaseNow) {
        // Connections end first, while HPACK and the configuration they may rely on still exist.
        HRLN_H2_EndAllConnections();
        // Reads the configuration, so it must come before HRLN_H2_FreeConfig. With HTTP/2 inactive
        // nothing was offered, and nothing is withdrawn.
        if (HRLN_H2_g_Config.bActive) {
            OfferAlpn(0);
        }
        if (HRLN_H2_g_hHealth != nullptr && HRLN_H2_g_pHook != nullptr) {
            HRLN_H2_g_pHook->Unsubscribe(&HRLN_H2_g_hHealth);
        }
        HRLN_H2_g_hHealth = nullptr;
        // HPACK was given the coder at start, so it lets go before the coder is freed.
        HRLN_H2_HPACK_Release();
        if (HRLN_H2_g_pCoder != nullptr && HRLN_H2_g_pHuffman != nullptr) {
            HRLN_H2_g_pHuffman->Free(&HRLN_H2_g_pCoder);
        }
        HRLN_H2_g_pCoder = nullptr;
        HRLN_H2_FreeConfig(&HRLN_H2_g_Config);
        // Last, because the ALPN, hook and Huffman calls above go through these service pointers.
        HRLN_SVC_FreeAll(HRLN_g_pMCB, HRLN_H2_g_aServices);
    }
    return step.hrAnswer;
}

// A refused preface also cleans up the connection, so the caller must not go on using it as an
// HTTP/2 one. The byte count is only logged.
HRESULT32 HRLN_H2_ReadClientPreface(CIB* a_pConnId, uint32_t a_unAvailable, uint32_t)
{
    HRLN_GUARD_RUNNING(MODULE_H2, HRLN_H2_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_H2, a_pConnId);
    if (!HRLN_H2_g_Config.bActive) {
        HRLN_BAILOUT(HRLN_LVL_INFO, H2_PROTOCOL_ERROR, "HTTP/2 is not active: client preface refused\n");
        a_pConnId->tOps.fpCleanUp(a_pConnId, 0);
        return H2_PROTOCOL_ERROR;
    }
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_H2, "Client preface on %p, %zu bytes held\n", static_cast<void*>(a_pConnId),
             static_cast<size_t>(a_unAvailable));
    return HRLN_H2_AttachConnection(a_pConnId);
}

// No path here switches a connection to HTTP/2. Without "Upgrade: h2c" the answer is H2_IGNORED;
// with it, the answer is an error, which differs when the connection already has HTTP/2 state.
HRESULT32 HRLN_H2_CheckUpgrade(CIB** a_ppConnId)
{
    HRLN_GUARD_RUNNING(MODULE_H2, HRLN_H2_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_H2, a_ppConnId);
    HRLN_GUARD_PTR(MODULE_H2, *a_ppConnId);
    CIB* pConnId = *a_ppConnId;
    ECB* pECB = pConnId->pECB;
    if (pECB == nullptr || pECB->HeaderValueEquals(pConnId, "Upgrade", "h2c") == 0) {
        return H2_IGNORED;
    }
    if (pConnId->pH2Conn != nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_H2),
                  "(*a_ppConnId)->pH2Conn was TRUE:\n    ConnId has already a H2 connection!\n");
    }
    // Clients reach HTTP/2 through ALPN or with prior knowledge; the upgrade is not offered.
    HRLN_FAIL(HRLN_LVL_INFO, HRLN_RESULT(ST_NOT_IMPLEMENTED, MODULE_H2), "h2c upgrade is not offered\n");
}

// Has no running guard: a close with ST_SHUTTING_DOWN arrives during the stop itself and must
// still reach the GOAWAY path. Other statuses detach without it.
HRESULT32 HRLN_H2_CloseConnection(CIB* a_pConnId, HRESULT32 a_unStatus)
{
    HRLN_GUARD_PTR(MODULE_H2, a_pConnId);
    // A stop, a time-out or a newcomer taking the slot leave the connection
    // sound: the client is told with GOAWAY NO_ERROR.
    if (HRLN_HAS_STATUS(a_unStatus, ST_SHUTTING_DOWN) || HRLN_HAS_STATUS(a_unStatus, ST_EXPIRED)) {
        return HRLN_H2_EndWithGoAway(a_pConnId);
    }
    return HRLN_H2_DetachConnection(a_pConnId);
}

HRESULT32 HRLN_H2_FreeConnection(CIB* a_pConnId)
{
    HRLN_GUARD_PTR(MODULE_H2, a_pConnId);
    return HRLN_H2_DetachConnection(a_pConnId);
}

HRESULT32 HRLN_H2_RequestComplete(CIB* a_pConnId)
{
    HRLN_GUARD_PTR(MODULE_H2, a_pConnId);
    return HRLN_H2_CompleteRequest(a_pConnId);
}

HRESULT32 HRLN_H2_EndOfStreamService(CIB* a_pConnId)
{
    HRLN_GUARD_RUNNING(MODULE_H2, HRLN_H2_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_H2, a_pConnId);
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_H2, "HRLN_H2_EndOfStream EOS for CIB %p\n", static_cast<void*>(a_pConnId));
    return HRLN_H2_EndOfStreamOf(a_pConnId);
}

// Filled by position, so the order must match the members of HRLN_H2_IF.
constexpr HRLN_H2_IF HRLN_H2_g_Interface = {
    sizeof(HRLN_H2_IF),     nullptr,           HRLN_H2_ReadClientPreface, HRLN_H2_CheckUpgrade,
    HRLN_H2_CloseConnection, HRLN_H2_FreeConnection, HRLN_H2_RequestComplete, HRLN_H2_EndOfStreamService,
};

// Each step runs only if the one before succeeded: the configuration supplies the two field lists
// and the Huffman service the coder, and HPACK takes both.
HRESULT32 StartHpack()
{
    HRESULT32 result = HRLN_H2_LoadConfig(*HRLN_H2_g_pXML, &HRLN_H2_g_Config);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_H2_g_pHuffman->Create(HRLN_HUFF_BuiltInDictionary(), 0, 0, 0, &HRLN_H2_g_pCoder);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_H2_HPACK_Initialize(HRLN_H2_g_Config.unIncrementalCount, HRLN_H2_g_Config.aIncremental,
                                          HRLN_H2_g_Config.unNeverIndexedCount, HRLN_H2_g_Config.aNeverIndexed, HRLN_H2_g_pCoder);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Initializing HPACK failed\n");
    }
    return result;
}

}  // namespace

// A failure in the lookup or in StartHpack skips the steps after it and is carried in result to
// HRLN_FINISH_START. ALPN, the health hook and the early shutdown are extras whose own failure
// does not change result.
HRESULT32 HRLN_H2_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void*)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    HRLN_H2_g_bShuttingDown = false;
    HRLN_H2_g_bStopped = false;
    HRLN_H2_g_hHealth = nullptr;
    HRLN_H2_g_pCoder = nullptr;
    HRLN_H2_InitInvalidECB(&HRLN_H2_g_InvalidECB);
    HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_H2_g_aServices);
    if (!HRLN_IS_ERROR(result)) {
        result = StartHpack();
    }
    // Offered only once HPACK is ready, since a client that picks "h2" will need it.
    if (!HRLN_IS_ERROR(result) && HRLN_H2_g_Config.bActive) {
        OfferAlpn(std::size(HRLN_H2_g_astrAlpn));
    }
    if (!HRLN_IS_ERROR(result) && HRLN_H2_g_pHook != nullptr) {
        HRLN_H2_g_pHook->SubscribeByName("GetHealthInfo", HRLN_H2_HealthInfoCB, nullptr, &HRLN_H2_g_hHealth);
    }
    if (!HRLN_IS_ERROR(result) && a_pMCB->RegisterEarlyShutdownInform != nullptr) {
        a_pMCB->RegisterEarlyShutdownInform(HRLN_H2_EarlyShutdown, nullptr);
    }
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_H2_g_Interface, HRLN_H2_Cleanup, a_hModule, HRLN_LVL_ERROR,
                               " Failed: Registerservice failed.");
    return HRLN_RETAG(result, MODULE_H2);
}
