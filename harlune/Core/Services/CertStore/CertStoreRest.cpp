// The REST interface "/certapi" of the certificate store: its route table, the
// request callback, the administrator and CSRF checks, the problem answers, the
// store endpoints, and the reload of the TLS certificates with the subscriber of
// the TLS service's event.
#include <cstdio>
#include <cstring>

#include "harlune/Core/HTTPService/HTTPService.h"
#include "harlune/Core/HTTPService/RestProblem.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/Services/CertStore/CertStoreInternal.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Core/Services/SockSSL/SSL.h"
#include "harlune/Packages/Hook/Hook.h"
#include "harlune/Packages/JSON/Service/Json.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

// Returned once a problem answer for an unknown store has gone out, and for a request that matches
// no route.
constexpr HRESULT32 CS_NOT_FOUND = HRLN_CERTSTORE_NOT_FOUND;
// The one refusal that CheckAccess gives, whether the user is no administrator or there is no
// authentication service to ask.
constexpr HRESULT32 CS_NOT_ADMIN = CS_RESULT(ST_NOT_AUTHENTICATED);
// In bytes, for both kinds of body. JSON gets it through the read options, a raw body through the
// upload setup and once more in RawBodyBlock.
constexpr uint32_t BODY_LIMIT = 10240;
// Prefix of the "type" member of a problem document; the strCode of the entry follows it directly,
// so the last colon has to stay.
constexpr const char* PROBLEM_URN = "urn:com:korvane:harlune:certstore:";

// One problem answer: strCode completes the URN, strTitle is the text for people, and strStatus is
// the whole HTTP status handed to BeginResponse, number included.
struct PROBLEM_ENTRY {
    const char* strCode;
    const char* strTitle;
    const char* strStatus;
};
// In the order of HRLN_CERTSTORE_PROBLEM.
constexpr PROBLEM_ENTRY PROBLEMS[] = {
    {"bad_request", "Bad Request", "400 bad request"},
    {"conflict", "Conflict", "409 conflict"},
    {"forbidden", "No access", "403 forbidden"},
    {"not_found", "Not found", "404 not found"},
    {"store_not_found", "Store not found", "404 not found"},
    {"certificate_not_found", "Certificate not found", "404 not found"},
    {"invalid_param", "Invalid Param Value", "404 not found"},
    {"unknown_param", "Unknown Param", "404 not found"},
    // What the drive's storage or memory refused: the server's failure, nothing was kept.
    {"storage_failed", "Storage failed", "507 insufficient storage"},
    {"no_memory", "Out of memory", "503 service unavailable"},
};

using EP_WORK = HRESULT32 (*)(ECB** a_ppECB, REST_URL_PARAMS* a_pParams, void* a_pvBody);

// Says how a request reaches its endpoint. BODY_NONE runs inside the request callback; the other
// two run later, when the body is complete. The value also tells FreeBody which type the untyped
// body pointer has.
enum : uint32_t { BODY_NONE = 0, BODY_RAW = 1, BODY_JSON = 2 };

// One endpoint. pfnWork takes over the body and frees it, even when it fails. It also sets
// *a_ppECB to null once the request is answered; a request left non-null after an error gets a
// problem answer from RunEndpoint.
struct ROUTE {
    uint32_t unMethod;
    const char* strPattern;
    // Number of {..} parts in strPattern. MatchEndpoint gets it, it becomes the unCount of the
    // call, and RunEndpoint refuses a call with fewer values, so it has to agree with the pattern.
    uint32_t unParams;
    EP_WORK pfnWork;
    uint32_t unBody;
    const char* strTrace;
};

// Declared ahead because the route table needs their addresses before their bodies appear.
HRESULT32 HRLN_CERTSTORE_EP_ListStores(ECB** a_ppECB, REST_URL_PARAMS* a_pParams, void* a_pvBody);
HRESULT32 HRLN_CERTSTORE_EP_ClearAllStores(ECB** a_ppECB, REST_URL_PARAMS* a_pParams, void* a_pvBody);
HRESULT32 HRLN_CERTSTORE_EP_GetStoreParams(ECB** a_ppECB, REST_URL_PARAMS* a_pParams, void* a_pvBody);
HRESULT32 HRLN_CERTSTORE_EP_ListCerts(ECB** a_ppECB, REST_URL_PARAMS* a_pParams, void* a_pvBody);
HRESULT32 HRLN_CERTSTORE_EP_ClearStore(ECB** a_ppECB, REST_URL_PARAMS* a_pParams, void* a_pvBody);
HRESULT32 HRLN_CERTSTORE_EP_Reload(ECB** a_ppECB, REST_URL_PARAMS* a_pParams, void* a_pvBody);

// Searched in this order; the first match wins.
const ROUTE ROUTES[] = {
    {HRLN_HTTP_METHOD_GET, "/certapi/stores", 0, HRLN_CERTSTORE_EP_ListStores, BODY_NONE, "CERTSTORE_REST_ListStores\n"},
    {HRLN_HTTP_METHOD_DELETE, "/certapi/stores", 0, HRLN_CERTSTORE_EP_ClearAllStores, BODY_NONE, "CERTSTORE_REST_ClearAllStores\n"},
    {HRLN_HTTP_METHOD_GET, "/certapi/stores/{store}", 1, HRLN_CERTSTORE_EP_GetStoreParams, BODY_NONE, "CERTSTORE_REST_GetStoreParams\n"},
    {HRLN_HTTP_METHOD_GET, "/certapi/stores/{store}/certs", 1, HRLN_CERTSTORE_EP_ListCerts, BODY_NONE, "CERTSTORE_REST_ListCerts\n"},
    {HRLN_HTTP_METHOD_POST, "/certapi/stores/{store}/certs", 1, HRLN_CERTSTORE_EP_CreateCert, BODY_JSON, "CERTSTORE_REST_CreateCert\n"},
    {HRLN_HTTP_METHOD_DELETE, "/certapi/stores/{store}/certs", 1, HRLN_CERTSTORE_EP_ClearStore, BODY_NONE, "CERTSTORE_REST_ClearStore\n"},
    {HRLN_HTTP_METHOD_GET, "/certapi/stores/{store}/certs/{cert}", 2, HRLN_CERTSTORE_EP_GetCertInfo, BODY_NONE,
     "CERTSTORE_REST_GetCertInfo\n"},
    {HRLN_HTTP_METHOD_DELETE, "/certapi/stores/{store}/certs/{cert}", 2, HRLN_CERTSTORE_EP_DeleteCert, BODY_NONE,
     "CERTSTORE_REST_DeleteCert\n"},
    {HRLN_HTTP_METHOD_PUT, "/certapi/stores/{store}/certs/{cert}", 2, HRLN_CERTSTORE_EP_ImportCert, BODY_RAW, "CERTSTORE_REST_ImportCert\n"},
    {HRLN_HTTP_METHOD_GET, "/certapi/stores/{store}/certs/{cert}/export", 2, HRLN_CERTSTORE_EP_ExportCert, BODY_NONE,
     "CERTSTORE_REST_ExportCert\n"},
    {HRLN_HTTP_METHOD_POST, "/certapi/stores/{store}/certs/{cert}/move", 2, HRLN_CERTSTORE_EP_MoveCerts, BODY_JSON,
     "CERTSTORE_REST_NoveCert\n"},
    {HRLN_HTTP_METHOD_GET, "/certapi/stores/{store}/certs/{cert}/trust", 2, HRLN_CERTSTORE_EP_GetTrustChain, BODY_NONE,
     "CERTSTORE_REST_GetTrustChain\n"},
    {HRLN_HTTP_METHOD_POST, "/certapi/stores/reload", 0, HRLN_CERTSTORE_EP_Reload, BODY_JSON, "CERTSTORE_REST_Reload\n"},
};
// Also the size of g_apConfigs, so a new row in the table gets its config slot without further
// change.
constexpr uint32_t ROUTE_COUNT = sizeof(ROUTES) / sizeof(ROUTES[0]);

// Runs parallel to ROUTES: entry i is the compiled pattern of row i. Initialize fills it and
// Cleanup frees it; a null entry makes its row unmatchable.
REST_ENDPOINT_CONFIG* g_apConfigs[ROUTE_COUNT] = {};
// Null while there is no subscription, which is what Cleanup tests before it unsubscribes.
HRLN_HOOK_CALL_HANDLE g_hSSLEvent = nullptr;

// One dispatched request: its path values first (the handler frees the block
// through them), the row, and a raw body while it arrives.
struct REST_CALL {
    REST_URL_PARAMS tParams;
    // Index into ROUTES and not a pointer to work; the body callbacks get nothing but this block
    // and find their route again through it.
    uint32_t unRow;
    // Filled for BODY_RAW routes. For the others it stays as zeroed by the allocation, and
    // FreeCall still passes it to FreeStream.
    STRM tBody;
};

// Reload state; a reinitialisation that runs inside our own call reports its
// event before we return.
struct RELOAD_STATE {
    // A reload was started and its event is still to come; another reload is refused until then.
    bool bPending;
    // The event has arrived and no client has fetched it yet. The first CheckDone request that
    // reports it clears it again.
    bool bEventSeen;
    // Whether the last event told of a newly created server certificate. Has meaning only while
    // bEventSeen is set.
    bool bCreated;
    // Set just around the call into the TLS service, so that the hook accepts an event raised
    // before bPending could be set.
    bool bCalling;
};
RELOAD_STATE g_reload{};

const HRLN_HTTPSERVICE_IF& Http() { return *HRLN_CERTSTORE_g_pHttp; }
const HRLN_JSON_IF& Json() { return *HRLN_CERTSTORE_g_pJSON; }

// The server's answer when no problem document can be sent; refused memory
// still gets its 503 to try again (an answer that needs none).
HRESULT32 PlainErrorResponse(ECB** a_ppECB, HRESULT32 a_result)
{
    // The caller's pointer is cleared before sending, so whatever the send returns, the caller
    // sees the request as used up and does not answer it twice.
    ECB* pECB = *a_ppECB;
    *a_ppECB = nullptr;
    if (HRLN_REST_ServerFailureOf(a_result) == RestServerFailure::NoMemory) {
        return pECB->HTTP_SendResponse(&pECB, "", "503 Service Unavailable", nullptr, "retry-after", "1");
    }
    return pECB->HTTP_ErrorResponse(&pECB, a_result, 0);
}

// For requests refused before an endpoint runs. A storage or memory failure gets a problem
// document, everything else the server's plain error answer. The original result is returned in
// each case.
HRESULT32 ErrorResponse(ECB** a_ppECB, HRESULT32 a_result)
{
    if (a_ppECB == nullptr || *a_ppECB == nullptr) {
        return a_result;
    }
    // BAD_REQUEST serves as the marker for "no server failure": WriteProblem hands back its second
    // argument unless the result is a storage or memory failure, so a different value means that
    // one of those was recognised.
    if (HRLN_CERTSTORE_REST_WriteProblem(a_result, HRLN_CERTSTORE_PB_BAD_REQUEST) != HRLN_CERTSTORE_PB_BAD_REQUEST) {
        HRLN_CERTSTORE_REST_SendProblem(a_ppECB, HRLN_CERTSTORE_REST_WriteProblem(a_result, HRLN_CERTSTORE_PB_BAD_REQUEST), nullptr, nullptr);
        return a_result;
    }
    return PlainErrorResponse(a_ppECB, a_result);
}

// Accepts null, because routes with neither path values nor a body run without a call block. The
// stream goes first, as it is part of the block.
void FreeCall(REST_CALL* a_pCall)
{
    if (a_pCall != nullptr) {
        HRLN_g_pMCB->pStream->FreeStream(&a_pCall->tBody);
        HRLN_CERTSTORE_MemDelete(a_pCall);
    }
}

// Releases a body that no endpoint took over. With BODY_NONE the pointer is null and the function
// returns at once.
void FreeBody(uint32_t a_unBody, void* a_pvBody)
{
    if (a_pvBody == nullptr) {
        return;
    }
    if (a_unBody == BODY_JSON) {
        auto* pRoot = static_cast<HRLN_JSON_PARAM*>(a_pvBody);
        Json().DeleteParam(&pRoot);
    } else {
        auto* pmstr = static_cast<MSTR*>(a_pvBody);
        HRLN_CERTSTORE_String()->Free(&pmstr);
    }
}

// The common frame of every endpoint: entry trace, administrator check, body
// and path-parameter checks, the work, the release of what it was handed and the
// fallback problem answer.
HRESULT32 RunEndpoint(const ROUTE& a_route, ECB* a_pECB, REST_CALL* a_pCall, HRESULT32 a_bodyResult, void* a_pvBody)
{
    // A local copy whose address goes to the endpoint. Whoever sends the answer clears it, and the
    // code below reads null as "already answered".
    ECB* pECB = a_pECB;
    HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "%s", a_route.strTrace);
    // The administrator check let the request in at its head; a body is read
    // whole only while it still holds (HRLN_ECB_RightsToAct).
    HRESULT32 result = CS_OK;
    // Stays null unless reading the body failed; then it may hold the detail text for the problem
    // answer below.
    const char* strBodyRefusal = nullptr;
    if (a_route.unBody != BODY_NONE) {
        // The upload's own result comes first, then the error state of the request, and last the
        // missing body. An earlier failure explains a later one, so the first one found decides
        // the answer.
        if (HRLN_IS_ERROR(a_bodyResult)) {
            result = a_bodyResult;
            strBodyRefusal = HRLN_REST_BodyRefusal(a_bodyResult);
            HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Upload handling reports an error\n");
        } else if (HRLN_IS_ERROR(pECB->unError)) {
            result = pECB->unError;
            HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Server reports an error\n");
        } else if (a_pvBody == nullptr) {
            result = CS_INVALID;
            HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Null Parameter: a_pvParsedRequest\n");
        }
    }
    // The endpoints read amstrValues[0] and [1] without a check of their own, so the count is
    // tested here. No call block counts as zero values.
    const uint32_t unCount = a_pCall != nullptr ? a_pCall->tParams.unCount : 0;
    if (!HRLN_IS_ERROR(result) && a_route.unParams >= 1 && unCount < 1) {
        result = CS_INVALID;
        HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "pParams->unCount < 1 was TRUE:\n    No store name present in params\n");
    }
    if (!HRLN_IS_ERROR(result) && a_route.unParams >= 2 && unCount < 2) {
        result = CS_INVALID;
        HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "pParams->unCount < 2 was TRUE:\n    Missing params: store/cert\n");
    }
    if (!HRLN_IS_ERROR(result)) {
        result = a_route.pfnWork(&pECB, a_pCall != nullptr ? &a_pCall->tParams : nullptr, a_pvBody);
        // Without this the release below would free the body a second time. If the work was not
        // reached, the pointer is still set and FreeBody does the job.
        a_pvBody = nullptr;  // the work frees it
    }
    FreeBody(a_route.unBody, a_pvBody);
    // Only after the work has returned, since the path values that the endpoint was using live in
    // this block.
    FreeCall(a_pCall);
    // An error alone is not enough for an answer here: CheckStore, for example, sends its own
    // problem and still returns CS_NOT_FOUND, but by then pECB is null. A refused body gets its
    // specific detail text, other failures the general problem.
    if (HRLN_IS_ERROR(result) && pECB != nullptr && strBodyRefusal != nullptr) {
        HRLN_CERTSTORE_REST_SendProblem(
            &pECB, HRLN_CERTSTORE_REST_WriteProblem(result, HRLN_CERTSTORE_REST_ProblemOfResult(result)), strBodyRefusal, nullptr);
    } else if (HRLN_IS_ERROR(result) && pECB != nullptr) {
        HRLN_CERTSTORE_REST_SendResultProblem(&pECB, result);
    }
    return result;
}

// Completion callback for JSON bodies. A null request means there is nobody left to answer, so
// body and call block are just released. Otherwise even a failed read goes to RunEndpoint, which
// sends the answer and frees both.
HRESULT32 JsonBodyRead(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_unResult, uint32_t, void* a_pvParsed)
{
    auto* pCall = static_cast<REST_CALL*>(a_pvCookie);
    if (a_pECB == nullptr) {
        FreeBody(BODY_JSON, a_pvParsed);
        FreeCall(pCall);
        return CS_OK;
    }
    return RunEndpoint(ROUTES[pCall->unRow], a_pECB, pCall, a_unResult, a_pvParsed);
}

// A raw body is collected counted: certificate files hold NUL bytes.
HRESULT32 RawBodyBlock(void* a_pvCookie, uint32_t, const char* a_pData, uint32_t a_unLength, uint32_t)
{
    auto* pCall = static_cast<REST_CALL*>(a_pvCookie);
    // The size is tested before appending, so the stream does not grow past the limit. With 10000
    // bytes held, a block of 240 reaches 10240 and is taken; one of 241 is refused.
    if (pCall->tBody.unStreamSize + a_unLength > BODY_LIMIT) {
        HRLN_FAIL(HRLN_LVL_FILE, CS_RESULT(ST_ELEMENT_TOO_LARGE), " Failed: request body too large\n");
    }
    return HRLN_RETAG(HRLN_g_pMCB->pStream->AppendString(&pCall->tBody, a_pData, a_unLength), MODULE_CERTSTORE);
}

// Completion callback for raw bodies, with the same two ways out as JsonBodyRead. The collected
// stream is turned into a counted string first, since that is the form in which FreeBody and the
// endpoints expect a raw body.
HRESULT32 RawBodyRead(void* a_pvCookie, ECB* a_pECB, uint32_t a_unState, HRESULT32 a_unResult, const char*, const char*)
{
    auto* pCall = static_cast<REST_CALL*>(a_pvCookie);
    if (a_pECB == nullptr) {
        FreeCall(pCall);
        return CS_OK;
    }
    HRESULT32 result = a_unResult;
    // The upload can report success and still have ended in a state other than complete. That
    // counts as a malformed request, so that a partial certificate file is not imported.
    if (!HRLN_IS_ERROR(result) && a_unState != HRLN_HTSRV_COND_ALL_OK) {
        result = CS_RESULT(ST_MALFORMED_REQUEST);
    }
    MSTR* pmstrBody = nullptr;
    if (!HRLN_IS_ERROR(result)) {
        const STRM& body = pCall->tBody;
        // The length is passed explicitly, so NUL bytes inside the file do not cut it short. An
        // upload that brought no data may have left the stream without a buffer; the empty literal
        // stands in for it.
        result = HRLN_RETAG(HRLN_CERTSTORE_String()->CreateFromBuffer(body.strStream != nullptr ? body.strStream : "", body.unStreamSize,
                                                                       &pmstrBody),
                            MODULE_CERTSTORE);
    }
    return RunEndpoint(ROUTES[pCall->unRow], a_pECB, pCall, result, pmstrBody);
}

// Sets up the upload and returns before the body is there. RawBodyBlock then collects the blocks
// and RawBodyRead ends the request. If this returns an error, the caller still owns the call block
// and frees it.
HRESULT32 StartRawBody(ECB* a_pECB, REST_CALL* a_pCall)
{
    // Has to come before the upload is registered, because RawBodyBlock appends to this stream
    // without preparing it.
    HRLN_g_pMCB->pStream->InitStream(&a_pCall->tBody);
    HRLN_HTSRV_UPLOAD_INIT init{};
    init.unMode = HRLN_HTSRV_UPLOAD_BLOCKS | HRLN_HTSRV_UPLOAD_RAW;
    init.pECB = a_pECB;
    init.pvCookie = a_pCall;
    init.pfnBlock = RawBodyBlock;
    init.pfnComplete = RawBodyRead;
    init.unMaxBodySize = BODY_LIMIT;
    return Http().InitPostReceiving(&init, nullptr);
}

// ---- store endpoints ------------------------------------------------------------------------

HRESULT32 HRLN_CERTSTORE_EP_ListStores(ECB** a_ppECB, REST_URL_PARAMS*, void*)
{
    HRLN_JSON_WRITER* pWriter = nullptr;
    HRESULT32 result = HRLN_CERTSTORE_REST_GetJSONWriter(&pWriter);
    if (!HRLN_IS_ERROR(result)) {
        result = Json().Writer_BeginNode(pWriter, nullptr, HRLN_JSON_E_Type_Array);
    }
    CertStoreFind* pFind = nullptr;
    CertStoreInfo info{};
    // The search has its own variable: the error that ends it is the normal end of the list and
    // must not turn into a failed request. A writer that failed beforehand is copied into found,
    // so no search is started.
    for (HRESULT32 found = HRLN_IS_ERROR(result) ? result : HRLN_CERTSTORE_FindFirstStore(HRLN_CERTSTORE_REST_SystemUser(), nullptr, &info, &pFind);
         !HRLN_IS_ERROR(found) && !HRLN_IS_ERROR(result); found = HRLN_CERTSTORE_FindNextStore(pFind, &info)) {
        result = Json().Writer_WriteStringNode(pWriter, nullptr, info.strName);
    }
    HRLN_CERTSTORE_FindClose(&pFind);
    if (!HRLN_IS_ERROR(result)) {
        result = Json().Writer_EndNode(pWriter, HRLN_JSON_E_Type_Array);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_CERTSTORE_REST_SendWriter(a_ppECB, &pWriter);
        if (HRLN_IS_ERROR(result)) {
            HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, " Failed: Sending response failed\n");
        }
    }
    HRLN_CERTSTORE_REST_FreeWriter(&pWriter);
    return result;
}

HRESULT32 HRLN_CERTSTORE_EP_ClearAllStores(ECB** a_ppECB, REST_URL_PARAMS*, void*)
{
    const HRESULT32 result = HRLN_CERTSTORE_EmptyStores(nullptr, HRLN_CERTSTORE_REST_SystemUser());
    if (HRLN_IS_ERROR(result)) {
        return HRLN_CERTSTORE_REST_SendProblem(a_ppECB, HRLN_CERTSTORE_REST_WriteProblem(result, HRLN_CERTSTORE_PB_CONFLICT),
                                               "could not clear all stores", nullptr);
    }
    return HRLN_CERTSTORE_REST_SendEmpty(a_ppECB, "200 OK", nullptr);
}

HRESULT32 HRLN_CERTSTORE_EP_ClearStore(ECB** a_ppECB, REST_URL_PARAMS* a_pParams, void*)
{
    const MSTR* pStore = &a_pParams->amstrValues[0];
    HRESULT32 result = CS_OK;
    // A name that is no registered store changes nothing and is no failure.
    if (HRLN_CERTSTORE_MGT_FindStore(pStore) != nullptr) {
        result = HRLN_CERTSTORE_EmptyStores(pStore, HRLN_CERTSTORE_REST_SystemUser());
    }
    if (HRLN_IS_ERROR(result)) {
        return HRLN_CERTSTORE_REST_SendProblem(a_ppECB, HRLN_CERTSTORE_REST_WriteProblem(result, HRLN_CERTSTORE_PB_CONFLICT),
                                               "could not delete all certificates in store", pStore);
    }
    return HRLN_CERTSTORE_REST_SendEmpty(a_ppECB, "200 OK", nullptr);
}

// The masked value is compared as a whole and not bit by bit, so a value that equals none of the
// entries, such as zero, gives "Unknown".
const char* BehaviorName(uint32_t a_unBehavior)
{
    struct NAME {
        uint32_t unBit;
        const char* strName;
    };
    static constexpr NAME NAMES[] = {{HRLN_CERTSTORE_CA, "CA"},         {HRLN_CERTSTORE_INTERMEDIATE, "Intermediate"},
                                     {HRLN_CERTSTORE_TRUSTED, "Trusted"}, {HRLN_CERTSTORE_SERVER, "Server"},
                                     {HRLN_CERTSTORE_CLIENT, "Client"},   {HRLN_CERTSTORE_PERSONAL, "Personal"},
                                     {HRLN_CERTSTORE_CRL, "CRL"},         {HRLN_CERTSTORE_CSR, "CSR"}};
    for (const NAME& name : NAMES) {
        if ((a_unBehavior & HRLN_CERTSTORE_ANY) == name.unBit) {
            return name.strName;
        }
    }
    return "Unknown";
}

// Writes one object with the two members StoreProperties and CertParams. The first error stops all
// later writes and is returned; the caller then throws the unfinished writer away.
HRESULT32 WriteStoreParams(HRLN_JSON_WRITER* a_pWriter, uint32_t a_unBehavior, const CertParamSet* a_pSet)
{
    const HRLN_JSON_IF& json = Json();
    HRESULT32 result = json.Writer_BeginNode(a_pWriter, nullptr, HRLN_JSON_E_Type_Object);
    if (!HRLN_IS_ERROR(result)) {
        result = json.Writer_BeginNode(a_pWriter, "StoreProperties", HRLN_JSON_E_Type_Object);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = json.Writer_WriteStringNode(a_pWriter, "Behavior", BehaviorName(a_unBehavior));
    }
    if (!HRLN_IS_ERROR(result)) {
        result = json.Writer_EndNode(a_pWriter, HRLN_JSON_E_Type_Object);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = json.Writer_BeginNode(a_pWriter, "CertParams", HRLN_JSON_E_Type_Object);
    }
    // A null set is allowed and skips the loop, so CertParams is still written, just without
    // stored values. An error in result ends the loop at the next test.
    for (uint32_t i = 0; i < HRLN_CERTSTORE_PARAM_COUNT && a_pSet != nullptr && !HRLN_IS_ERROR(result); ++i) {
        const MSTR* pValue = a_pSet->apmstrValue[i];
        // Secrets of a store never leave the drive.
        if (a_pSet->aunId[i] == 0 || pValue == nullptr || a_pSet->aunId[i] == HRLN_CERT_PARAM_PASSWORD ||
            a_pSet->aunId[i] == HRLN_CERT_PARAM_PRIVATE_KEY) {
            continue;
        }
        const char* strName = nullptr;
        uint32_t unType = 0;
        result = HRLN_CERTSTORE_g_pCert->GetParamInfoForId(a_pSet->aunId[i], &strName, &unType);
        // A failed lookup stays in result and ends the loop through its condition. An id that is
        // known but has no name is merely skipped.
        if (HRLN_IS_ERROR(result) || strName == nullptr) {
            result = HRLN_IS_ERROR(result) ? result : CS_OK;
            continue;
        }
        // The values are stored as text; the declared type decides how they appear in JSON. "TRUE"
        // becomes the boolean true, and a boolean parameter with any other text, "1" included,
        // becomes false.
        if (unType == HRLN_VT_BOOL) {
            const bool bTrue = HRLN_CERTSTORE_String()->Strcmp(pValue, "true", HRLN_E_StringCompareMode_IgnoreCase) == 0;
            result = json.Writer_WriteBoolNode(a_pWriter, strName, bTrue ? 1 : 0);
        } else if (unType == HRLN_VT_UINT) {
            uint32_t unValue = 0;
            HRLN_CERTSTORE_String()->ToULong(pValue, &unValue, nullptr);
            result = json.Writer_WriteULongNode(a_pWriter, strName, unValue);
        } else {
            result = json.Writer_WriteStringNode(a_pWriter, strName, pValue);
        }
    }
    // Added from the behaviour of the store and not from its parameters: it tells the client that
    // certificates in a CA or intermediate store are CA certificates in any case.
    if (!HRLN_IS_ERROR(result) && (a_unBehavior & (HRLN_CERTSTORE_CA | HRLN_CERTSTORE_INTERMEDIATE)) != 0) {
        result = json.Writer_WriteBoolNode(a_pWriter, "AsCAFixed", 1);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = json.Writer_EndNode(a_pWriter, HRLN_JSON_E_Type_Object);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = json.Writer_EndNode(a_pWriter, HRLN_JSON_E_Type_Object);
    }
    return result;
}

HRESULT32 HRLN_CERTSTORE_EP_GetStoreParams(ECB** a_ppECB, REST_URL_PARAMS* a_pParams, void*)
{
    const MSTR* pStore = &a_pParams->amstrValues[0];
    // On failure the problem answer is already out and *a_ppECB is null, so the error returned
    // below leads to no second answer.
    HRESULT32 result = HRLN_CERTSTORE_REST_CheckStore(a_ppECB, pStore, nullptr);
    uint32_t unBehavior = 0;
    const CertParamSet* pSet = nullptr;
    HRLN_JSON_WRITER* pWriter = nullptr;
    if (HRLN_IS_ERROR(result)) {
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_CERTSTORE, " Failed: unknown store");
    } else {
        result = HRLN_CERTSTORE_MGT_GetStoreInfo(pStore, &unBehavior, &pSet);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_CERTSTORE_REST_GetJSONWriter(&pWriter);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = WriteStoreParams(pWriter, unBehavior, pSet);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_CERTSTORE_REST_SendWriter(a_ppECB, &pWriter);
    }
    // Does nothing after a send, because SendWriter clears the pointer. It matters when building
    // the document failed.
    HRLN_CERTSTORE_REST_FreeWriter(&pWriter);
    return result;
}

// Answers with a JSON array of the certificate names in one store. Unlike the list of stores, the
// search runs under the user of the request, and entries that are protected or of no known type
// are left out.
HRESULT32 HRLN_CERTSTORE_EP_ListCerts(ECB** a_ppECB, REST_URL_PARAMS* a_pParams, void*)
{
    const MSTR* pStore = &a_pParams->amstrValues[0];
    HRESULT32 result = HRLN_CERTSTORE_REST_CheckStore(a_ppECB, pStore, nullptr);
    HRLN_JSON_WRITER* pWriter = nullptr;
    if (HRLN_IS_ERROR(result)) {
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_CERTSTORE, " Failed: unknown store");
    } else {
        result = HRLN_CERTSTORE_REST_GetJSONWriter(&pWriter);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = Json().Writer_BeginNode(pWriter, nullptr, HRLN_JSON_E_Type_Array);
    }
    CertStoreFind* pFind = nullptr;
    HRLNP_FINDDATA data{};
    // CheckStore may already have answered and cleared the request. The test keeps this line from
    // reading through null; the loop is then skipped because result holds the error.
    const HRLN_USER_HANDLE hUser = *a_ppECB != nullptr ? (*a_ppECB)->hUser : 0;
    // As in ListStores, the end of the search stays in found and only writer errors reach result.
    for (HRESULT32 found = HRLN_IS_ERROR(result) ? result : HRLN_CERTSTORE_FindFirstCert(pStore, hUser, nullptr, &data, &pFind);
         !HRLN_IS_ERROR(found) && !HRLN_IS_ERROR(result); found = HRLN_CERTSTORE_FindNextCert(pFind, &data)) {
        if (HRLN_CERTSTORE_IsProtected(pStore, data.strName, 0) != 0) {
            continue;
        }
        uint32_t unKind = 0;
        HRLN_CERTSTORE_STORE_GetFileType(data.strName, nullptr, 0, &unKind);
        // Kind 0 means the name was not recognised as a certificate store file. It is logged and
        // passed over, so one stray file does not spoil the list.
        if (unKind == 0) {
            HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "Certstore_ListCerts: skipped %.*s/%s\n", static_cast<int>(pStore->unLength),
                     pStore->strContent, data.strName);
            continue;
        }
        result = Json().Writer_WriteStringNode(pWriter, nullptr, data.strName);
    }
    HRLN_CERTSTORE_FindClose(&pFind);
    if (!HRLN_IS_ERROR(result)) {
        result = Json().Writer_EndNode(pWriter, HRLN_JSON_E_Type_Array);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_CERTSTORE_REST_SendWriter(a_ppECB, &pWriter);
    }
    HRLN_CERTSTORE_REST_FreeWriter(&pWriter);
    return result;
}

// ---- reload ------------------------------------------------------------------------------------

struct RELOAD_KIND {
    const char* strName;
    uint32_t unBits;
};
// The group entries are unions of the single ones: AllServer 0x30 is Server 0x10 with
// TrustedClients 0x20, AllClient 0xC0 is Clients 0x40 with TrustedServers 0x80, and All 0xF0 is
// both. No entry is 0, which the lookup needs as its sign for "not found".
constexpr RELOAD_KIND RELOAD_KINDS[] = {
    {"All", 0xF0},    {"AllServer", 0x30},      {"AllClient", 0xC0},      {"Server", 0x10},
    {"Clients", 0x40}, {"TrustedClients", 0x20}, {"TrustedServers", 0x80},
};
constexpr uint32_t RELOAD_CLOSE_CONNECTIONS = 0x2;
constexpr uint32_t RELOAD_NO_RENEWAL = 0x4;
constexpr uint32_t RELOAD_RENEW_UNFIT = 0x10;
constexpr uint32_t HTTP_FLAG_TLS = 0x20;

// A reload that was refused or failed is still a normal JSON answer; the client learns of it from
// ok and message and not from the HTTP status.
HRESULT32 SendReloadAnswer(ECB** a_ppECB, const char* a_strMessage, bool a_bOk, bool a_bClose)
{
    HRLN_JSON_WRITER* pWriter = nullptr;
    HRESULT32 result = HRLN_CERTSTORE_REST_GetJSONWriter(&pWriter);
    if (!HRLN_IS_ERROR(result)) {
        result = Json().WPrintf(pWriter, "{ message: %M, ok: %B }", HRLN_JSON_Str(a_strMessage), static_cast<uint32_t>(a_bOk ? 1 : 0));
    }
    HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "CERTSTORE_REST_Reload: '%s' closeConn=%d\n", a_strMessage, a_bClose ? 1 : 0);
    // The header has to be set before SendWriter, which sends the response and takes no headers of
    // its own. It is skipped when the writer failed, because then the request has to stay free for
    // the problem answer.
    if (!HRLN_IS_ERROR(result) && a_bClose) {
        ECB* pECB = *a_ppECB;
        pECB->BeginResponse(pECB->ConnId, "200 OK");
        pECB->AddHeader(pECB->ConnId, HRLN_HTTP_E_AddHeader_Overwrite, "connection", "close");
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_CERTSTORE_REST_SendWriter(a_ppECB, &pWriter);
    }
    HRLN_CERTSTORE_REST_FreeWriter(&pWriter);
    return result;
}

// Serves two uses. With CheckDone it only reports how the last reload went, even if Stores is
// given too; otherwise it starts one for the named group. The answer to a start does not wait for
// the event, so clients poll with CheckDone.
HRESULT32 HRLN_CERTSTORE_EP_Reload(ECB** a_ppECB, REST_URL_PARAMS*, void* a_pvBody)
{
    auto* pRoot = static_cast<HRLN_JSON_PARAM*>(a_pvBody);
    uint32_t bCheckDone = 0;
    uint32_t bKill = 0;
    uint32_t bReinitServer = 0;
    MSTR stores = MSTR_EMPTY_VIEW();
    const HRLN_JSON_IF& json = Json();
    // The flags start at 0 and the results of these calls are not looked at, which makes all three
    // members optional.
    json.GetParamAs(pRoot, "CheckDone", HRLN_VT_BOOL, &bCheckDone);
    json.GetParamAs(pRoot, "KillConnections", HRLN_VT_BOOL, &bKill);
    json.GetParamAs(pRoot, "ReinitServerStore", HRLN_VT_BOOL, &bReinitServer);
    const bool bStores = !HRLN_IS_ERROR(json.GetParamAs(pRoot, "Stores", HRLN_VT_BYTESTRING, &stores)) && stores.strContent != nullptr;
    HRESULT32 result = CS_OK;
    uint32_t unKinds = 0;
    // CheckDone needs no store, a start does. A store name that is given has to be known in both
    // cases.
    if (!bStores && bCheckDone == 0) {
        result = HRLN_CERTSTORE_REST_SendProblem(a_ppECB, HRLN_CERTSTORE_PB_CONFLICT, "store required", nullptr);
    } else if (bStores) {
        for (const RELOAD_KIND& kind : RELOAD_KINDS) {
            // Case does not matter, so "allserver" finds AllServer. The loop runs on after a
            // match, which is harmless as the names in the table are distinct.
            if (HRLN_CERTSTORE_String()->Strcmp(&stores, kind.strName, HRLN_E_StringCompareMode_IgnoreCase) == 0) {
                unKinds = kind.unBits;
            }
        }
        if (unKinds == 0) {
            result = HRLN_CERTSTORE_REST_SendProblem(a_ppECB, HRLN_CERTSTORE_PB_STORE_NOT_FOUND, nullptr, &stores);
        }
    }
    // A cleared request means that one of the checks above has sent its problem. The tree is
    // deleted here and not earlier because that answer still used the store name read from it.
    if (*a_ppECB == nullptr) {
        json.DeleteParam(&pRoot);
        return result;
    }
    if (bCheckDone != 0) {
        json.DeleteParam(&pRoot);
        // Looked at before bPending, and reported once: with both flags cleared, the same question
        // asked again gets NO-REINIT.
        if (g_reload.bEventSeen) {
            g_reload.bPending = false;
            g_reload.bEventSeen = false;
            return SendReloadAnswer(a_ppECB, g_reload.bCreated ? "REINIT-NEWSERVERCERT" : "REINIT-DONE", true, false);
        }
        if (g_reload.bPending) {
            // Still waiting for the event. The connection that asked is closed with the answer, so
            // the client's next poll has to open a new one.
            return SendReloadAnswer(a_ppECB, "REINIT-STILLBUSY", true, true);
        }
        return SendReloadAnswer(a_ppECB, "NO-REINIT", false, false);
    }
    json.DeleteParam(&pRoot);
    // One reload at a time: the state has room for a single result, and a second start would mix
    // up the two events.
    if (g_reload.bPending) {
        return SendReloadAnswer(a_ppECB, "REINIT-ALREADY-RUNNING", false, false);
    }
    // Drops a result that nobody fetched, so that a later poll cannot take it for this reload. It
    // has to happen before the call, since the hook may set the flag during it.
    g_reload.bEventSeen = false;
    // For "AllClient" with KillConnections and without ReinitServerStore this is 0xC0 | 0x2 | 0x4
    // = 0xC6.
    const uint32_t unRequest = unKinds | (bKill != 0 ? RELOAD_CLOSE_CONNECTIONS : 0) | (bReinitServer != 0 ? RELOAD_RENEW_UNFIT : RELOAD_NO_RENEWAL);
    const HRLN_SSL_IF* pSSL = nullptr;
    result = HRLN_LookUp(HRLN_g_pMCB, "SSL", &pSSL);
    if (HRLN_IS_ERROR(result) || pSSL == nullptr) {
        // Leaves the request unanswered; RunEndpoint then sends the problem for this error. The
        // JSON tree is already gone at this point, and no reload state has to be undone.
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_IS_ERROR(result) ? result : CS_MISSING, "Service '%s' not found.\n", "SSL");
    }
    g_reload.bCalling = true;
    const HRESULT32 reinit = pSSL->ReinitSSLCertificates(unRequest);
    g_reload.bCalling = false;
    const char* strMessage = "REINIT-FAILED";
    bool bOk = false;
    bool bStarted = false;
    bool bClose = false;
    // Three outcomes count as started: done, deferred and busy. For them bOk and bStarted are set
    // and an event is expected. The rest leave both false, so the client may try again at once.
    if (!HRLN_IS_ERROR(reinit)) {
        strMessage = "REINIT-OK";
        bOk = bStarted = true;
    } else if (HRLN_HAS_STATUS(reinit, ST_REFCOUNT)) {
        strMessage = "REINIT-DEFERRED";
        bOk = bStarted = true;
        // The deferred case asks the client to close its connection, but only if this request
        // itself came in over TLS.
        bClose = (*a_ppECB)->HTTP_IsFlagSet((*a_ppECB)->ConnId, HTTP_FLAG_TLS) != 0;
    } else if (HRLN_HAS_STATUS(reinit, ST_PROVIDER_BUSY)) {
        strMessage = "REINIT-BUSY";
        bOk = bStarted = true;
    } else if (HRLN_HAS_STATUS(reinit, ST_NO_FREE_SLOT)) {
        strMessage = "REINIT-ALREADY-RUNNING";
    } else if (HRLN_HAS_STATUS(reinit, ST_UNKNOWN_FAMILY)) {
        strMessage = "REINIT-NOKILL";
    }
    // A reinitialisation done inside the call has reported its event already;
    // one that failed has nothing to report.
    g_reload.bEventSeen = g_reload.bEventSeen && bStarted;
    // If the event came during the call, nothing is pending and the first poll gets its result at
    // once. If it did not, this stays true until the hook sees the event.
    g_reload.bPending = bStarted && !g_reload.bEventSeen;
    result = SendReloadAnswer(a_ppECB, strMessage, bOk, bClose);
    HRLN_Free(HRLN_g_pMCB, "SSL", &pSSL);
    return result;
}

// Subscriber of the TLS service's event and the counterpart of EP_Reload: it records the outcome
// that a CheckDone request reports later. Calls for other reasons than a raised event are
// acknowledged and ignored.
HRESULT32 HRLN_MAIN_SSLEventHookCB(HRLN_HOOK_CALL_HANDLE, uint32_t a_unReason, void*, void* a_pvEvent)
{
    constexpr HRESULT32 HOOK_OK = HRLN_RESULT(ST_OK, MODULE_CORE);
    if (a_unReason != HRLN_HOOK_REASON_RAISED) {
        return HOOK_OK;
    }
    if (a_pvEvent == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_NULL_PARAM, 3), " Null Parameter: pEvent\n");
    }
    const auto* aunEvent = static_cast<const uint32_t*>(a_pvEvent);
    // Events that belong to no reload of ours are ignored; otherwise a later poll would report a
    // reload that no client had asked for. Both flags are needed, since bPending is set only after
    // the service call has returned.
    if (aunEvent[0] == 2 && (g_reload.bPending || g_reload.bCalling)) {
        HRLN_LOG(HRLN_LVL_FILE, 3, "CERTSTORE: SSL_new_server_certificate_event : %sCREATED\n", aunEvent[1] == 1 ? "" : "NOT ");
        g_reload.bEventSeen = true;
        g_reload.bCreated = aunEvent[1] == 1;
        // Allows the next reload at once, even if no client has fetched this result yet.
        g_reload.bPending = false;
    }
    return HOOK_OK;
}

}  // namespace

// ---- frame -------------------------------------------------------------------------------------

HRLN_CERTSTORE_PROBLEM HRLN_CERTSTORE_REST_ProblemOfResult(HRESULT32 a_result)
{
    const uint32_t unStatus = HRLN_STATUS(a_result);
    if (unStatus == 0) {
        return HRLN_CERTSTORE_PB_BAD_REQUEST;
    }
    // Unsigned, so a status below 257 wraps to a huge number and ends in the default case.
    const uint32_t unBase = (unStatus & 0x3FFF) - 257;
    // Errors have 48 values per code starting at 300: status 5249 gives base 4992, and 4992 / 48 =
    // 104 makes 404, as do the 47 values after it. Other results have 80 per code from 100 and
    // reach at most 301, so they end as bad requests.
    const uint32_t unCode = HRLN_IS_ERROR(a_result) ? 300 + unBase / 48 : 100 + unBase / 80;
    switch (unCode) {
    case 401:
    case 403:
        return HRLN_CERTSTORE_PB_FORBIDDEN;
    case 404:
        return HRLN_CERTSTORE_PB_NOT_FOUND;
    case 409:
        return HRLN_CERTSTORE_PB_CONFLICT;
    default:
        return HRLN_CERTSTORE_PB_BAD_REQUEST;
    }
}

// Starts from the stored handle, which is also the answer while there is no authentication
// service; otherwise the service is asked anew on each call.
HRLN_USER_HANDLE HRLN_CERTSTORE_REST_SystemUser()
{
    HRLN_USER_HANDLE hUser = HRLN_CERTSTORE_g_hSystemUser;
    if (HRLN_CERTSTORE_g_pAuthentication != nullptr) {
        HRLN_CERTSTORE_g_pAuthentication->GetSystemUserHandle(&hUser);
    }
    return hUser;
}

// Accepts a pointer that is already null, so endpoints can call it on each way out without knowing
// whether the writer was created or sent.
void HRLN_CERTSTORE_REST_FreeWriter(HRLN_JSON_WRITER** a_ppWriter)
{
    if (*a_ppWriter != nullptr) {
        Json().Writer_Delete(a_ppWriter);
    }
}

HRESULT32 HRLN_CERTSTORE_REST_GetJSONWriter(HRLN_JSON_WRITER** a_ppWriter)
{
    return HRLN_RETAG(Json().Writer_Create(a_ppWriter, nullptr, nullptr, 0), MODULE_CERTSTORE);
}

// Ends the life of the writer for the caller: once the send was tried, *a_ppWriter is null
// whatever the outcome. If a guard returns earlier, the writer stays with the caller, whose
// FreeWriter call then takes care of it.
HRESULT32 HRLN_CERTSTORE_REST_SendWriter(ECB** a_ppECB, HRLN_JSON_WRITER** a_ppWriter)
{
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_ppECB);
    HRLN_GUARD_PTR(MODULE_CERTSTORE, *a_ppECB);
    const HRESULT32 result = Http().SendResponse(a_ppECB, HRLN_HTSRV_E_ResponseType_JSONWriter, nullptr, *a_ppWriter, nullptr, nullptr);
    // A response on its way frees the writer when it is out; a refused one leaves it ours.
    if (HRLN_IS_ERROR(result)) {
        Json().Writer_Delete(a_ppWriter);
    }
    *a_ppWriter = nullptr;
    return HRLN_RETAG(result, MODULE_CERTSTORE);
}

HRESULT32 HRLN_CERTSTORE_REST_SendEmpty(ECB** a_ppECB, const char* a_strStatus, const char* a_strContentType)
{
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_ppECB);
    HRLN_GUARD_PTR(MODULE_CERTSTORE, *a_ppECB);
    // Cleared before sending, as in PlainErrorResponse: the request counts as answered even if the
    // send fails, and RunEndpoint will not try again.
    ECB* pECB = *a_ppECB;
    *a_ppECB = nullptr;
    return pECB->HTTP_SendResponse(&pECB, "", a_strStatus, a_strContentType, nullptr, nullptr);
}

// Sends one problem document and makes sure that the request gets some answer: when the document
// cannot be built or sent, the plain error answer takes its place. Failures on the way are not
// passed on, so CS_OK means "dealt with"; an error comes back just for a null request.
HRESULT32 HRLN_CERTSTORE_REST_SendProblem(ECB** a_ppECB, HRLN_CERTSTORE_PROBLEM a_eProblem, HRLN_STRARG a_strDetail, HRLN_STRARG a_strInstance)
{
    if (a_ppECB == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, CS_INVALID, " Null Parameter: a_ppECB\n");
    }
    if (*a_ppECB == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, CS_INVALID, " Null Parameter: *a_ppECB\n");
    }
    // The enum value is the index, which is why the table has to keep the order of the enum.
    const PROBLEM_ENTRY& entry = PROBLEMS[a_eProblem];
    a_strDetail = HRLN_REST_ProblemDetail(*a_ppECB, entry.strStatus, a_strDetail);
    char strType[96];
    // The longest code gives 34 + 21 characters, well within the buffer. A much longer new code
    // would be cut off silently by snprintf.
    std::snprintf(strType, sizeof(strType), "%s%s", PROBLEM_URN, entry.strCode);
    HRLN_JSON_WRITER* pWriter = nullptr;
    const HRLN_JSON_IF& json = Json();
    HRESULT32 result = HRLN_CERTSTORE_REST_GetJSONWriter(&pWriter);
    if (!HRLN_IS_ERROR(result)) {
        result = json.Writer_BeginNode(pWriter, nullptr, HRLN_JSON_E_Type_Object);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = json.Writer_WriteStringNode(pWriter, "type", strType);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = json.Writer_WriteStringNode(pWriter, "title", entry.strTitle);
    }
    // Detail and instance are optional and are counted strings, hence the explicit lengths and the
    // empty text in place of a null pointer.
    HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "CERTSTORE_REST_SendProblem: detail='%.*s' : instance='%.*s'\n",
             static_cast<int>(MSTR_Len(a_strDetail)), MSTR_Raw(a_strDetail) != nullptr ? MSTR_Raw(a_strDetail) : "",
             static_cast<int>(MSTR_Len(a_strInstance)), MSTR_Raw(a_strInstance) != nullptr ? MSTR_Raw(a_strInstance) : "");
    if (!HRLN_IS_ERROR(result) && !a_strDetail.IsMissing()) {
        result = json.Writer_WriteStringNode(pWriter, "detail", a_strDetail);
    }
    if (!HRLN_IS_ERROR(result) && !a_strInstance.IsMissing()) {
        result = json.Writer_WriteStringNode(pWriter, "instance", a_strInstance);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = json.Writer_EndNode(pWriter, HRLN_JSON_E_Type_Object);
    }
    // The response is begun only after the whole document stands. Had it been begun earlier, a
    // failed writer step would leave a half-made response in the way of the plain answer below.
    // Status and headers go first because SendWriter takes neither.
    if (!HRLN_IS_ERROR(result)) {
        ECB* pECB = *a_ppECB;
        pECB->HTTP_ClearFlag(pECB->ConnId, 1);
        pECB->BeginResponse(pECB->ConnId, entry.strStatus);
        if (a_eProblem == HRLN_CERTSTORE_PB_NO_MEMORY) {
            pECB->AddHeader(pECB->ConnId, HRLN_HTTP_E_AddHeader_Overwrite, "retry-after", "1");
        }
        result = HRLN_CERTSTORE_REST_SendWriter(a_ppECB, &pWriter);
    }
    HRLN_CERTSTORE_REST_FreeWriter(&pWriter);
    // Still set means that no answer has gone out. Lack of memory keeps its own result here so
    // that the plain answer is again a 503 with retry-after, whatever error the writer reported.
    if (*a_ppECB != nullptr) {
        PlainErrorResponse(a_ppECB, a_eProblem == HRLN_CERTSTORE_PB_NO_MEMORY ? CS_NO_MEMORY : HRLN_IS_ERROR(result) ? result : CS_FAILED);
        return CS_OK;
    }
    return HRLN_IS_ERROR(result) ? CS_OK : result;
}

// The usual way to answer a failed operation: storage and memory failures are recognised first,
// and the status number decides the rest.
HRESULT32 HRLN_CERTSTORE_REST_SendResultProblem(ECB** a_ppECB, HRESULT32 a_result)
{
    return HRLN_CERTSTORE_REST_SendProblem(a_ppECB, HRLN_CERTSTORE_REST_WriteProblem(a_result, HRLN_CERTSTORE_REST_ProblemOfResult(a_result)),
                                           nullptr, nullptr);
}

// Lets a caller name the problem that fits its operation and still have the server's own failures
// reported as such. A full drive while clearing a store, for instance, gives storage_failed and
// not the conflict that ClearStore passes in.
HRLN_CERTSTORE_PROBLEM HRLN_CERTSTORE_REST_WriteProblem(HRESULT32 a_result, HRLN_CERTSTORE_PROBLEM a_eOtherwise)
{
    // The stores' files on a write-protected drive fail as on a full one: the
    // drive's failure, never a missing certificate or a conflict.
    if (HRLN_HAS_STATUS(a_result, ST_READ_ONLY)) {
        return HRLN_CERTSTORE_PB_STORAGE_FAILED;
    }
    switch (HRLN_REST_ServerFailureOf(a_result)) {
    case RestServerFailure::NoMemory:
        return HRLN_CERTSTORE_PB_NO_MEMORY;
    case RestServerFailure::Storage:
        return HRLN_CERTSTORE_PB_STORAGE_FAILED;
    default:
        return a_eOtherwise;
    }
}

HRESULT32 HRLN_CERTSTORE_REST_CheckAccess(ECB* a_pECB, uintptr_t)
{
    // Without an authentication service access is refused, not granted. Any error from
    // IsAdministrator counts as "no".
    if (HRLN_CERTSTORE_g_pAuthentication == nullptr || HRLN_IS_ERROR(HRLN_CERTSTORE_g_pAuthentication->IsAdministrator(a_pECB->hUser))) {
        HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_CERTSTORE_REST_CheckAccess", CS_NOT_ADMIN, "Unauthorized access to CERTSTORE object\n");
    }
    return CS_OK;
}

// Tests and answers in one: after an error the problem has been sent and *a_ppECB is cleared, so
// the caller just has to stop. The error is returned on purpose although the answer went out well,
// to tell the caller that there is no store to work on.
HRESULT32 HRLN_CERTSTORE_REST_CheckStore(ECB** a_ppECB, HRLN_STRARG a_strStore, HRLN_STRARG a_strDetail)
{
    if (!HRLN_IS_ERROR(HRLN_CERTSTORE_MGT_CheckStore(a_strStore))) {
        return CS_OK;
    }
    const HRESULT32 result = HRLN_CERTSTORE_REST_SendProblem(a_ppECB, HRLN_CERTSTORE_PB_STORE_NOT_FOUND, a_strDetail, a_strStore);
    return HRLN_IS_ERROR(result) ? result : CS_NOT_FOUND;
}

// Takes a request through its checks in a fixed order: error state, route, session token,
// administrator. Only then is memory taken and a body read, so a refused request costs little.
// From there RunEndpoint is in charge, at once or from a body callback.
HRESULT32 HRLN_CERTSTORE_OnNewRequest(ECB* a_pECB, void*)
{
    if (a_pECB == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, CS_INVALID, " Null Parameter: a_pECB\n");
    }
    ECB* pECB = a_pECB;
    if (HRLN_IS_ERROR(pECB->unError)) {
        return ErrorResponse(&pECB, pECB->unError);
    }
    const uint32_t unMethod = HRLN_ECB_Method(pECB);
    MSTR amstrValues[REST_MAX_URL_PARAMS] = {};
    uint32_t unRow = 0;
    // The method is compared first because it is cheap and spares most pattern matches.
    // MatchEndpoint fills amstrValues with the path values of the row that matches.
    while (unRow < ROUTE_COUNT &&
           (ROUTES[unRow].unMethod != unMethod || g_apConfigs[unRow] == nullptr ||
            HRLN_IS_ERROR(Http().MatchEndpoint(pECB->ConnId, g_apConfigs[unRow], ROUTES[unRow].unParams, amstrValues)))) {
        ++unRow;
    }
    if (unRow == ROUTE_COUNT) {
        HRLN_BAILOUT(HRLN_LVL_FILE, CS_NOT_FOUND, " Failed: Unknown endpoint\n");
        return ErrorResponse(&pECB, CS_NOT_FOUND);
    }
    const ROUTE& route = ROUTES[unRow];
    // Every request that changes a store carries the session's token.
    if (unMethod != HRLN_HTTP_METHOD_GET) {
        const HRESULT32 check = HRLN_CERTSTORE_g_pAuthentication->CheckSecToken(pECB, pECB->hUser, nullptr, 0);
        if (HRLN_IS_ERROR(check)) {
            HRLN_BAILOUT(HRLN_LVL_FILE, check, " Failed: %s request provides no CSRF token\n", pECB->strVerb != nullptr ? pECB->strVerb : "");
            return ErrorResponse(&pECB, check);
        }
    }
    // Only administrators, now and again when a body is read whole (HRLN_ECB_RightsToAct).
    HRESULT32 result = HRLN_ECB_Admit(pECB, HRLN_CERTSTORE_REST_CheckAccess, 0);
    if (HRLN_IS_ERROR(result)) {
        // The refusal has been answered here, so the server gets CS_OK and has no error left to
        // handle.
        HRLN_CERTSTORE_REST_SendResultProblem(&pECB, result);
        return CS_OK;
    }
    REST_CALL* pCall = nullptr;
    // A route with no path values and no body, such as the list of stores, runs without a block;
    // RunEndpoint and FreeCall both accept null.
    if (route.unParams != 0 || route.unBody != BODY_NONE) {
        pCall = static_cast<REST_CALL*>(HRLN_CERTSTORE_Mem()->NewZeroed(sizeof(REST_CALL)));
        if (pCall == nullptr) {
            HRLN_MEMORY_ERROR(MODULE_CERTSTORE, "pParams");
            return ErrorResponse(&pECB, CS_NO_MEMORY);
        }
        pCall->tParams.unOne = 1;
        pCall->tParams.unCount = route.unParams;
        // The local array is gone by the time a body callback runs, so the values move into the
        // block. Zeroed memory leaves everything else in it, the raw stream included, empty.
        std::memcpy(pCall->tParams.amstrValues, amstrValues, sizeof(amstrValues));
        pCall->unRow = unRow;
    }
    if (route.unBody == BODY_NONE) {
        result = RunEndpoint(route, pECB, pCall, CS_OK, nullptr);
        // RunEndpoint has answered the request and freed the block, even if it returned an error.
        // Clearing the pointer keeps the failure branch below from doing either again.
        pECB = nullptr;
    } else if (route.unBody == BODY_JSON) {
        // Static, so the options are still there if they are read after this function has
        // returned.
        static const HRLN_HTSRV_READREQUEST_OPTIONS OPTIONS = {BODY_LIMIT, nullptr, nullptr, 0, nullptr};
        result = Http().ReadRequest(pECB, HRLN_HTSRV_E_RequestType_JSON, &OPTIONS, JsonBodyRead, pCall);
    } else {
        result = StartRawBody(pECB, pCall);
    }
    // Reached with an error only if a body read could not be started. No callback will release the
    // block then, so it is freed here and the request is answered.
    if (HRLN_IS_ERROR(result) && pECB != nullptr) {
        FreeCall(pCall);
        return ErrorResponse(&pECB, result);
    }
    return CS_OK;
}

// Prepares the patterns before "/certapi" is registered, because requests can arrive from that
// moment on. On a failure the configs made so far stay in g_apConfigs, where Cleanup finds them.
HRESULT32 HRLN_CERTSTORE_REST_Initialize()
{
    g_reload = RELOAD_STATE{};
    for (uint32_t i = 0; i < ROUTE_COUNT; ++i) {
        const HRESULT32 result = Http().NewEndpointConfig(ROUTES[i].strPattern, &g_apConfigs[i]);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_CERTSTORE), " Failed: Creating endpoint config failed\n");
        }
    }
    const HRESULT32 result = HRLN_g_pMCB->RegisterApplicationEx("/certapi", HRLN_CERTSTORE_OnNewRequest, nullptr, nullptr, 0);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: RegisterApplication failed.");
    }
    // Last, when the interface is already reachable. Its outcome is not part of the return value,
    // which reports the registration.
    HRLN_CERTSTORE_g_pHook->SubscribeByName("SSLEvent", HRLN_MAIN_SSLEventHookCB, nullptr, &g_hSSLEvent);
    return result;
}

// Undoes Initialize and copes with services that are not there. The application is unregistered
// first, so that no new request looks up a route while the configs are being freed.
void HRLN_CERTSTORE_REST_Cleanup()
{
    if (HRLN_g_pMCB != nullptr) {
        HRLN_g_pMCB->UnregisterApplication("/certapi");
    }
    if (HRLN_CERTSTORE_g_pHttp != nullptr) {
        // By reference, so that FreeEndpointConfig gets the address of the array entry itself and
        // not of a copy.
        for (REST_ENDPOINT_CONFIG*& pConfig : g_apConfigs) {
            Http().FreeEndpointConfig(&pConfig);
        }
    }
    if (HRLN_CERTSTORE_g_pHook != nullptr && g_hSSLEvent != nullptr) {
        HRLN_CERTSTORE_g_pHook->Unsubscribe(&g_hSSLEvent);
    }
    g_hSSLEvent = nullptr;
}
