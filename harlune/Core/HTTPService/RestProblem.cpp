/*
 * Turns result codes into refusals a REST client can read, and sends JSON answers. The classifying
 * functions reduce a code to a failure class, a fixed body text or a problem kind, with storage
 * and memory failures sorted out before the HTTP status is looked at. The sending functions
 * consume the request: they take the caller's ECB pointer by address and leave it null once
 * answered. RestJsonAnswer differs, since it takes the ECB by value and owns a JSON writer until a
 * successful send hands that over.
 */
#include "harlune/Core/HTTPService/RestProblem.h"

#include <cstring>

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/String.h"

RestServerFailure HRLN_REST_ServerFailureOf(HRESULT32 a_unCode)
{
    if (!HRLN_IS_ERROR(a_unCode)) {
        return RestServerFailure::None;
    }
    switch (HRLN_STATUS(a_unCode)) {
    case ST_NO_MEMORY:
        return RestServerFailure::NoMemory;
    case ST_WRITE_FAILED:
    case ST_DISK_FULL:
        return RestServerFailure::Storage;
    default:
        return RestServerFailure::None;
    }
}

// Returns a string literal, so the caller must not free it. Null means there is no body-specific
// text: either the read succeeded or its code maps to a status other than 400, 413 or 415.
const char* HRLN_REST_BodyRefusal(HRESULT32 a_unRead)
{
    if (!HRLN_IS_ERROR(a_unRead)) {
        return nullptr;
    }
    switch (HRLN_StatusToHttp(HRLN_STATUS(a_unRead)).unCode) {
    case 400:
        return "The body is not valid JSON, or not what this request takes";
    case 413:
        return "The body is larger than this request takes";
    case 415:
        return "The body must be JSON (Content-Type: application/json)";
    default:
        return nullptr;
    }
}

RestProblemKind HRLN_REST_ProblemKindOf(HRESULT32 a_unCode, uint16_t a_unModule)
{
    const HRLN_HTTP_STATUS status = HRLN_StatusToHttp(HRLN_STATUS(a_unCode));
    // Must come before the switch on the HTTP status, which has no case for these failures:
    // ST_DISK_FULL, for example, becomes StorageFailed here whatever status it maps to.
    switch (HRLN_REST_ServerFailureOf(a_unCode)) {
    case RestServerFailure::Storage:
        return RestProblemKind::StorageFailed;
    case RestServerFailure::NoMemory:
        return RestProblemKind::NoMemory;
    case RestServerFailure::None:
        break;
    }
    if (!HRLN_IS_ERROR(a_unCode)) {
        HRLN_LOG(HRLN_LVL_FILE, a_unModule, "UNMAPPED BASEERROR: %lu\n",
                 static_cast<unsigned long>(HRLN_STATUS(a_unCode) == 0 ? 0 : status.unCode));
        return RestProblemKind::BadRequest;
    }
    switch (status.unCode) {
    case 400:
        // The subcode splits the 400s: 400 with 17 gives PolicyNotMatched, while 400 with 5 logs 5
        // and falls back to BadRequest.
        if (status.unSubCode == 17) {
            return RestProblemKind::PolicyNotMatched;
        }
        HRLN_LOG(HRLN_LVL_FILE, a_unModule, "UNMAPPED SUBERROR: %lu\n", static_cast<unsigned long>(status.unSubCode));
        return RestProblemKind::BadRequest;
    case 401:
    case 403:
        return RestProblemKind::Forbidden;
    case 404:
        return RestProblemKind::NotFound;
    case 409:
        return RestProblemKind::Conflict;
    case 413:
        return RestProblemKind::AlreadyExists;
    default:
        HRLN_LOG(HRLN_LVL_FILE, a_unModule, "UNMAPPED BASEERROR: %lu\n", static_cast<unsigned long>(status.unCode));
        return RestProblemKind::BadRequest;
    }
}

HRESULT32 HRLN_REST_RefuseForMemory(ECB** a_ppECB, uint16_t a_unModule)
{
    if (a_ppECB == nullptr || *a_ppECB == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_NULL_PARAM, a_unModule), " Null Parameter: *a_ppECB\n");
    }
    const HRESULT32 result = (*a_ppECB)->HTTP_ErrorResponse(a_ppECB, HRLN_RESULT(ST_NO_MEMORY, a_unModule), 0);
    *a_ppECB = nullptr;
    return HRLN_RETAG(result, a_unModule);
}

// Takes ownership of the body and frees it on every path, even without a request. a_unMade is the
// outcome of building that body; an error there skips the send and becomes the code of the error
// response.
HRESULT32 HRLN_REST_SendProblemText(ECB** a_ppECB, MSTR** a_ppmstrBody, HRESULT32 a_unMade, const char* a_strStatus,
                                    uint16_t a_unModule)
{
    HRESULT32 result = a_unMade;
    if (a_ppECB == nullptr || *a_ppECB == nullptr) {
        HRLN_g_pMCB->pString->Free(a_ppmstrBody);
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_NULL_PARAM, a_unModule), " Null Parameter: *a_ppECB\n");
    }
    if (!HRLN_IS_ERROR(result)) {
        ECB* pECB = *a_ppECB;
        pECB->HTTP_ClearFlag(pECB->ConnId, 1);
        result = pECB->HTTP_SendResponse(a_ppECB, *a_ppmstrBody, a_strStatus, "application/problem+json", nullptr, nullptr);
    }
    HRLN_g_pMCB->pString->Free(a_ppmstrBody);
    // A pointer still set here means nobody has answered yet, because the build failed or the send
    // left the request alone. ST_FAILED stands in when result holds no error, but the caller still
    // gets result itself.
    if (*a_ppECB != nullptr) {
        (*a_ppECB)->HTTP_ErrorResponse(a_ppECB, HRLN_IS_ERROR(result) ? result : HRLN_RESULT(ST_FAILED, a_unModule), 0);
        *a_ppECB = nullptr;
    }
    return HRLN_RETAG(result, a_unModule);
}

HRLN_STRARG HRLN_REST_ProblemDetail(const ECB* a_pECB, const char* a_strStatus, HRLN_STRARG a_strDetail)
{
    // Compares three characters, so "403" and "403 Forbidden" both count as refusals.
    const bool bRefusal = a_strStatus != nullptr && (std::strncmp(a_strStatus, "401", 3) == 0 || std::strncmp(a_strStatus, "403", 3) == 0);
    return bRefusal && a_pECB != nullptr && (a_pECB->unFlags & HRLN_FLAG_SESSION_ENDED) != 0 ? HRLN_STRARG(HRLN_SESSION_ENDED_TEXT)
                                                                                              : a_strDetail;
}

// Hands out the node's own string, not a copy, so it must not be used after the node is gone.
const MSTR* HRLN_REST_TextOf(const HRLN_JSON_PARAM* a_pNode)
{
    if (a_pNode == nullptr || a_pNode->eType == HRLN_JSON_E_Type_Null || a_pNode->eType == HRLN_JSON_E_Type_None ||
        HRLN_JSON_TYPE_HAS_CHILDREN(a_pNode->eType)) {
        return nullptr;
    }
    return a_pNode->pmstrValue;
}

// A missing member, a JSON null, a nested object or array and a parent that is no object all give
// null; callers cannot tell them apart.
const MSTR* HRLN_REST_Member(const HRLN_JSON_IF& a_json, HRLN_JSON_PARAM* a_pObject, const char* a_strName)
{
    HRLN_JSON_PARAM* pNode = nullptr;
    if (a_pObject == nullptr || a_pObject->eType != HRLN_JSON_E_Type_Object ||
        HRLN_IS_ERROR(a_json.GetParam(a_pObject, a_strName, &pNode))) {
        return nullptr;
    }
    return HRLN_REST_TextOf(pNode);
}

RestJsonAnswer::RestJsonAnswer(const HRLN_JSON_IF& a_json, const HRLN_HTTPSERVICE_IF& a_http, uint16_t a_unModule)
    : m_json(a_json), m_http(a_http), m_unModule(a_unModule)
{
    // A constructor cannot return a code, so the outcome is kept in m_result.
    m_result = m_json.Writer_Create(&m_pWriter, nullptr, nullptr, 0);
}

RestJsonAnswer::~RestJsonAnswer()
{
    // Null after a successful Send, which keeps the writer from being deleted twice.
    if (m_pWriter != nullptr) {
        m_json.Writer_Delete(&m_pWriter);
    }
}

// Returns ST_OK even when sending fails, so the caller does not answer the same request again. Its
// own ECB pointer is not cleared and must be treated as used up.
HRESULT32 RestJsonAnswer::Send(ECB* a_pECB, const char* a_strStatus, HRLN_STRARG a_strLocation)
{
    if (a_strStatus != nullptr) {
        a_pECB->BeginResponse(a_pECB->ConnId, a_strStatus);
    }
    if (!a_strLocation.IsMissing()) {
        a_pECB->AddHeader(a_pECB->ConnId, HRLN_HTTP_E_AddHeader_Overwrite, "location", a_strLocation);
    }
    const HRESULT32 result = m_http.SendResponse(&a_pECB, HRLN_HTSRV_E_ResponseType_JSONWriter, nullptr, m_pWriter, nullptr, nullptr);
    if (HRLN_IS_ERROR(result)) {
        // Not taken over: the failed request was answered by the service.
        HRLN_BAILOUT(HRLN_LVL_FILE, HRLN_RETAG(result, m_unModule), " Failed: Sending response failed\n");
        return HRLN_RESULT(ST_OK, m_unModule);
    }
    // The service owns the writer now, so this object can send only once. On failure the pointer
    // stays set and the destructor deletes the writer.
    m_pWriter = nullptr;
    return HRLN_RESULT(ST_OK, m_unModule);
}
