// What the REST interfaces that answer "application/problem+json" share: the
// kind of problem a failed result code is answered with (by the HTTP status
// it carries), the sending of a problem text, a JSON answer made with the
// JSON service's writer, and the scalar members of a parsed JSON body.
#pragma once

#include "harlune/Core/HTTPService/HTTPService.h"
#include "harlune/Packages/JSON/Service/Json.h"

enum class RestProblemKind : uint8_t {
    BadRequest,
    PolicyNotMatched,
    Forbidden,
    NotFound,
    Conflict,
    AlreadyExists,
    StorageFailed,  // a change that could not be stored (and was undone): a server error
    NoMemory,       // memory refused: 503 with Retry-After, as on every path (HRLN_REST_RefuseForMemory)
};

// A failure of the server's own resources, whatever the request asked: memory
// refused (the client may try again) or storage that took no change (a full
// or failing drive).
enum class RestServerFailure : uint8_t { None, NoMemory, Storage };
RestServerFailure HRLN_REST_ServerFailureOf(HRESULT32 a_unCode);

// 400 with detail 17 is a password policy, other 400 a bad request, 401 and
// 403 forbidden, 404, 409, 413; a failed write a storage failure; refused
// memory its own kind; anything else (and a code without the error bit) a
// bad request, logged under a_unModule as not mapped.
RestProblemKind HRLN_REST_ProblemKindOf(HRESULT32 a_unCode, uint16_t a_unModule);

// Answers a request whose memory was refused as the server answers it on
// every path (503 with Retry-After, an answer that needs no memory), never
// with a problem text. The request is gone afterwards.
HRESULT32 HRLN_REST_RefuseForMemory(ECB** a_ppECB, uint16_t a_unModule);

// What a client is told when its body could not be taken (the read's status:
// not JSON or not what the request takes, too large, not JSON by its type), or
// null for a failure that is not the body's.
const char* HRLN_REST_BodyRefusal(HRESULT32 a_unRead);

// Sends the problem text made of a_unMade (its result) with the status line;
// the connection closes after it. A request the answer could not reach ends
// with the server's error answer. The request is gone afterwards; the text is
// freed.
HRESULT32 HRLN_REST_SendProblemText(ECB** a_ppECB, MSTR** a_ppmstrBody, HRESULT32 a_unMade, const char* a_strStatus,
                                    uint16_t a_unModule);

// The detail of a problem answer with the status line: for a refusal (401,
// 403) of a request whose session has ended, that it has ended and to log in
// again; else a_strDetail.
HRLN_STRARG HRLN_REST_ProblemDetail(const ECB* a_pECB, const char* a_strStatus, HRLN_STRARG a_strDetail);

// The text of a scalar member (strings, numbers, true, false), or null.
const MSTR* HRLN_REST_TextOf(const HRLN_JSON_PARAM* a_pNode);
// The scalar member of an object by name, or null.
const MSTR* HRLN_REST_Member(const HRLN_JSON_IF& a_json, HRLN_JSON_PARAM* a_pObject, const char* a_strName);

// The JSON writer of an answer; the service takes it over once it is sent.
class RestJsonAnswer {
public:
    RestJsonAnswer(const HRLN_JSON_IF& a_json, const HRLN_HTTPSERVICE_IF& a_http, uint16_t a_unModule);
    ~RestJsonAnswer();
    RestJsonAnswer(const RestJsonAnswer&) = delete;
    RestJsonAnswer& operator=(const RestJsonAnswer&) = delete;

    HRLN_JSON_WRITER* W() const { return m_pWriter; }
    HRESULT32 Created() const { return m_result; }
    // Sends the document (status line and location when given); the request
    // is gone afterwards, also when sending failed (the service answered it).
    HRESULT32 Send(ECB* a_pECB, const char* a_strStatus = nullptr, HRLN_STRARG a_strLocation = nullptr);

private:
    const HRLN_JSON_IF& m_json;
    const HRLN_HTTPSERVICE_IF& m_http;
    uint16_t m_unModule;
    HRLN_JSON_WRITER* m_pWriter = nullptr;
    HRESULT32 m_result;
};
