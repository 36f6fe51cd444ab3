// Service "HTTPService": what applications use to take a request apart and to
// answer it: query, header, cookie and body parameters, the user's language,
// global ids, redirects checked against whitelists, REST route patterns, request
// bodies read whole or streamed to files, and whole responses sent in blocks.
// Results carry module id 0x0120 (global ids and redirects 0x0003).
#pragma once

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/HTTPService/WebSocket/WebSocket.h"
#include "harlune/Core/HarluneCore/HrlnMcb.h"

struct HRLN_LIST;
using HRLN_HTSRV_ENUM = HRLN_LIST*;

// ---- parameters ---------------------------------------------------------------------------
// Sources of an enumeration (mask bits) and the tag each entry carries.
enum : uint32_t {
    HRLN_HTSRV_SOURCE_HEADER = 1,
    HRLN_HTSRV_SOURCE_COOKIE = 2,
    HRLN_HTSRV_SOURCE_QUERY = 4,
    HRLN_HTSRV_SOURCE_BODY = 8,
};

// The raw global id of the platform's generator.
struct HRLN_HTSRV_GUID {
    uint8_t aby[16];
};
constexpr uint32_t HRLN_HTSRV_GLOBAL_ID_SIZE = 37;  // 36 characters and the terminator

// One form field of a body: both owned by the array they are in.
struct HRLN_HTSRV_PARAM {
    MSTR* pmstrName;
    MSTR* pmstrValue;
};

// ---- REST -------------------------------------------------------------------------------------
enum HRLN_HTSRV_E_RequestType : uint32_t {
    HRLN_HTSRV_E_RequestType_Raw = 1,
    HRLN_HTSRV_E_RequestType_JSON = 2,
    HRLN_HTSRV_E_RequestType_XML = 3,
    HRLN_HTSRV_E_RequestType_Form = 4,
    HRLN_HTSRV_E_RequestType_Auto = 5,
};

enum HRLN_HTSRV_E_ResponseType : uint32_t {
    HRLN_HTSRV_E_ResponseType_CString = 1,
    HRLN_HTSRV_E_ResponseType_MSTR = 2,
    HRLN_HTSRV_E_ResponseType_JSONWriter = 3,
    HRLN_HTSRV_E_ResponseType_XML = 4,
    HRLN_HTSRV_E_ResponseType_File = 5,
};

// A form body as ReadRequest hands it on: names as received, values decoded.
struct HRLN_HTSRV_PARAM_PAIR {
    char* strName;
    char* strValue;
};
struct HRLN_HTSRV_PARAM_LIST {
    uint32_t unCount;
    HRLN_HTSRV_PARAM_PAIR* aParams;
};

struct HRLN_JSONS_SCHEMA;
// ReadRequest options: maximum body size (0 = MaxPostSize), CSRF token source
// (null: no check, "": the token headers, a name: that header or body field),
// JSON schema, and the types request type 5 accepts (count 0: any).
struct HRLN_HTSRV_READREQUEST_OPTIONS {
    uint32_t unMaxSize;
    const char* strTokenField;
    HRLN_JSONS_SCHEMA* pSchema;
    uint32_t unAllowedTypes;
    const uint32_t* aunAllowedTypes;
};

// (cookie, request block, result, request type, parsed object): the object is
// the callee's from then on; a negative result may still come with an object.
using HRLN_HTSRV_PFN_READ_COMPLETE = HRESULT32 (*)(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_unResult, uint32_t a_unType,
                                                   void* a_pvParsed);

struct REST_POST_CONFIG {
    HRLN_HTSRV_PFN_READ_COMPLETE pfnComplete;
    uint32_t unRequestType;
    HRLN_HTSRV_READREQUEST_OPTIONS tOptions;
};

constexpr uint32_t REST_MAX_URL_PARAMS = 10;
struct REST_URL_PARAMS {
    uint32_t unOne;
    uint32_t unCount;
    MSTR amstrValues[REST_MAX_URL_PARAMS];  // views of the request's path segments
};

using REST_PFN_HANDLER = HRESULT32 (*)(ECB* a_pECB, REST_URL_PARAMS* a_pParams);

// One row of an application's route table.
struct REST_ENDPOINT {
    const char* strPattern;  // "/a/{name}/b"; outlives the compiled pattern
    uint32_t unParamCount;
    uint32_t unMethod;       // HRLN_HTTP_Method
    REST_PFN_HANDLER pfnHandler;
    const REST_POST_CONFIG* pPostConfig;
};

// A compiled pattern: segments are views into the pattern text.
struct REST_ENDPOINT_CONFIG {
    uint32_t unParamMask;
    uint32_t unSegments;
    MSTR* amstrSegments;
};

// SendResponse options: first word, block size, flags (bit 0: free the payload
// when done), reserved.
struct HRLN_HTSRV_SEND_OPTIONS {
    uint32_t unFirst;
    uint32_t unBlockSize;
    uint32_t unFlags;
    uint32_t unReserved;
};
constexpr uint32_t HRLN_HTSRV_SEND_FREE_PAYLOAD = 1;
// (cookie, payload type, payload): after the response is out or failed and the request closed.
using HRLN_HTSRV_PFN_SEND_COMPLETE = HRESULT32 (*)(void* a_pvCookie, uint32_t a_unType, void* a_pvPayload);

// ---- body reception -------------------------------------------------------------------------
enum : uint32_t {
    HRLN_HTSRV_UPLOAD_FILES = 0x001,        // file parts go to files named when the part ends
    HRLN_HTSRV_UPLOAD_BLOCKS = 0x002,       // every piece of data to the block callback
    HRLN_HTSRV_UPLOAD_COLLECT = 0x004,      // the whole raw body in memory, handed on once
    HRLN_HTSRV_UPLOAD_PROGRESS = 0x008,
    HRLN_HTSRV_UPLOAD_PARAMS = 0x010,       // form fields to the parameter callback
    HRLN_HTSRV_UPLOAD_RAW = 0x020,          // no multipart boundary is looked for
    HRLN_HTSRV_UPLOAD_RAW_TO_FILE = 0x040,  // a raw body to the file of the request path; no token needed
    HRLN_HTSRV_UPLOAD_NO_TOKEN = 0x080,     // uploaded files need no token
    HRLN_HTSRV_UPLOAD_GIVEN_USER = 0x100,   // the user for file access is hUser
};

// Upload states (the completion's state word).
enum : uint32_t {
    HRLN_HTSRV_COND_ALL_OK = 0,
    HRLN_HTSRV_COND_FILE_ERROR = 1,
    HRLN_HTSRV_COND_DISK_FULL = 2,
    HRLN_HTSRV_COND_NO_RIGHTS = 3,
    HRLN_HTSRV_COND_CANCELLED = 4,
    HRLN_HTSRV_COND_BAD_REQUEST = 5,
    HRLN_HTSRV_COND_FAILED = 6,
    HRLN_HTSRV_COND_PATH = 7,
};

using HRLN_HTSRV_PFN_PART_HEADER = HRESULT32 (*)(void* a_pvCookie, uint32_t a_unKind, HRLN_HTSRV_PARAM* a_aParams, uint32_t a_unCount);
using HRLN_HTSRV_PFN_BLOCK = HRESULT32 (*)(void* a_pvCookie, uint32_t a_unField, const char* a_pData, uint32_t a_unLength,
                                           uint32_t a_bFinal);
using HRLN_HTSRV_PFN_PARAMS = HRESULT32 (*)(void* a_pvCookie, uint32_t a_unField, uint32_t a_unState, HRLN_HTSRV_PARAM* a_aParams,
                                            uint32_t a_unCount, uint32_t a_bError);
using HRLN_HTSRV_PFN_PROGRESS = HRESULT32 (*)(void* a_pvCookie, uint32_t a_unPhase, uint32_t, uint32_t);
using HRLN_HTSRV_PFN_UPLOAD_COMPLETE = HRESULT32 (*)(void* a_pvCookie, ECB* a_pECB, uint32_t a_unState, HRESULT32 a_unResult,
                                                     const char* a_strText1, const char* a_strText2);

struct HRLN_HTSRV_UPLOAD_INIT {
    uint32_t unMode;
    ECB* pECB;
    void* pvCookie;
    HRLN_HTSRV_PFN_PART_HEADER pfnPartHeader;
    HRLN_HTSRV_PFN_BLOCK pfnBlock;
    HRLN_HTSRV_PFN_PARAMS pfnParams;
    HRLN_HTSRV_PFN_PROGRESS pfnProgress;
    HRLN_HTSRV_PFN_UPLOAD_COMPLETE pfnComplete;  // null: the default answers
    uint32_t unMaxBodySize;                      // 0: MaxPostSize
    HRLN_USER_HANDLE hUser;
    uint32_t unMaxParams;                        // 0: MaxUploadParams
};
using HRLN_HTSRV_UPLOAD = uintptr_t;

// ---- operations ---------------------------------------------------------------------------------
HRESULT32 HRLN_HTSRV_CreateGlobalID(MSTR** a_pmstrGlobalID);
HRESULT32 HRLN_HTSRV_WriteGlobalID(char* a_strGlobalID);
HRESULT32 HRLN_HTSRV_FreeGlobalID(MSTR** a_pmstrGlobalID);
HRESULT32 HRLN_HTSRV_GetRawGlobalID(HRLN_HTSRV_GUID* a_pGuid);
HRESULT32 HRLN_HTSRV_GetURLParam(HRLN_STRARG a_mstrURL, HRLN_STRARG a_mstrName, MSTR* a_mstrValue);
HRESULT32 HRLN_HTSRV_GetHTTPParam(HRLN_STRARG a_mstrHeader, HRLN_STRARG a_mstrName, MSTR* a_mstrValue);
HRESULT32 HRLN_HTSRV_GetParamByName(uint32_t a_unCount, const HRLN_HTSRV_PARAM* a_aParams, HRLN_STRARG a_mstrName,
                                    MSTR** a_ppmstrValue);
HRESULT32 HRLN_HTSRV_GetCookie(ECB* a_pECB, HRLN_STRARG a_mstrName, MSTR* a_mstrValue);
HRESULT32 HRLN_HTSRV_InitPostReceiving(const HRLN_HTSRV_UPLOAD_INIT* a_pInitialData, HRLN_HTSRV_UPLOAD* a_phUpload);
HRESULT32 HRLN_HTSRV_CancelPostReceiving(HRLN_HTSRV_UPLOAD a_hUpload, HRESULT32 a_resError);
HRESULT32 HRLN_HTSRV_BuildLocation(ECB* a_pECB, HRLN_STRARG a_mstrOrigLocation, MSTR* a_mstrNewLocation);
HRESULT32 HRLN_HTSRV_VerifyRedirect(ECB* a_pECB, HRLN_STRARG a_mstrRedirect, const char* const* a_astrUrls, uint32_t a_unCount);
HRESULT32 HRLN_HTSRV_VerifyRedirectByName(ECB* a_pECB, HRLN_STRARG a_mstrRedirect, HRLN_STRARG a_strWhitelist);
HRESULT32 HRLN_HTSRV_SendObjectMoved(ECB** a_ppECB, HRLN_STRARG a_mstrDestination, uint32_t a_bBuild);
HRESULT32 HRLN_HTSRV_GetLanguage(ECB* a_pECB, MSTR* a_mstrLanguage);
HRESULT32 HRLN_HTSRV_EnumRequestParameter(ECB* a_pECB, uint32_t a_unMask, HRLN_STRARG a_mstrBody, uint32_t a_bDecode,
                                          HRLN_HTSRV_ENUM* a_phEnum);
HRESULT32 HRLN_HTSRV_ResetParameterEnum(HRLN_HTSRV_ENUM a_hEnum);
// Name and value are copies the caller frees (String service); null at the end.
HRESULT32 HRLN_HTSRV_GetNextParameter(HRLN_HTSRV_ENUM a_hEnum, uint32_t a_unMask, MSTR** a_ppmstrParameterName,
                                      MSTR** a_ppmstrParameterValue, uint32_t* a_punSource);
HRESULT32 HRLN_HTSRV_FindRequestParameter(HRLN_HTSRV_ENUM a_hEnum, uint32_t a_unMask, HRLN_STRARG a_mstrParameterName,
                                          MSTR** a_ppmstrParameterValue, uint32_t* a_punSource);
HRESULT32 HRLN_HTSRV_GetParamCount(HRLN_HTSRV_ENUM a_hEnum, uint32_t* a_punParamCount);
HRESULT32 HRLN_HTSRV_FreeParameterEnum(HRLN_HTSRV_ENUM* a_phEnum);
HRESULT32 HRLN_HTSRV_ReadRequest(ECB* a_pECB, uint32_t a_unType, const HRLN_HTSRV_READREQUEST_OPTIONS* a_pOptions,
                                 HRLN_HTSRV_PFN_READ_COMPLETE a_cbComplete, void* a_pvCookie);
HRESULT32 HRLN_HTSRV_FreeReadRequest(HRLN_HTSRV_PARAM_LIST** a_ppList);
HRESULT32 HRLN_HTSRV_MatchEndpoint(HRLN_CONNID a_pConnId, const REST_ENDPOINT_CONFIG* a_pConfig, uint32_t a_unCapacity,
                                   MSTR* a_amstrValues);
HRESULT32 HRLN_HTSRV_SendResponse(ECB** a_ppECB, uint32_t a_unType, HRLN_HTSRV_SEND_OPTIONS* a_pOptions, void* a_pvResponseBody,
                                  HRLN_HTSRV_PFN_SEND_COMPLETE a_cbComplete, void* a_pvCookie);
HRESULT32 HRLN_HTSRV_NewEndpointConfig(HRLN_STRARG a_strPattern, REST_ENDPOINT_CONFIG** a_ppConfig);
HRESULT32 HRLN_HTSRV_FreeEndpointConfig(REST_ENDPOINT_CONFIG** a_ppConfig);

// The service table: 33 operations; words 23 to 28 are the WebSocket part's (WebSocket/WebSocket.h).
struct HRLN_HTTPSERVICE_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    decltype(&HRLN_HTSRV_CreateGlobalID) CreateGlobalID;                      // 0
    decltype(&HRLN_HTSRV_WriteGlobalID) WriteGlobalID;                        // 1
    decltype(&HRLN_HTSRV_FreeGlobalID) FreeGlobalID;                          // 2
    decltype(&HRLN_HTSRV_GetRawGlobalID) GetRawGlobalID;                      // 3
    decltype(&HRLN_HTSRV_GetURLParam) GetURLParam;                            // 4
    decltype(&HRLN_HTSRV_GetHTTPParam) GetHTTPParam;                          // 5
    decltype(&HRLN_HTSRV_GetParamByName) GetParamByName;                      // 6
    decltype(&HRLN_HTSRV_GetCookie) GetCookie;                                // 7
    decltype(&HRLN_HTSRV_InitPostReceiving) InitPostReceiving;                // 8
    decltype(&HRLN_HTSRV_CancelPostReceiving) CancelPostReceiving;            // 9
    decltype(&HRLN_HTSRV_BuildLocation) BuildLocation;                        // 10
    decltype(&HRLN_HTSRV_VerifyRedirect) VerifyRedirect;                      // 11
    decltype(&HRLN_HTSRV_VerifyRedirectByName) VerifyRedirectByName;          // 12
    decltype(&HRLN_HTSRV_SendObjectMoved) SendObjectMoved;                    // 13
    decltype(&HRLN_HTSRV_GetLanguage) GetLanguage;                            // 14
    decltype(&HRLN_HTSRV_EnumRequestParameter) EnumRequestParameter;          // 15
    decltype(&HRLN_HTSRV_ResetParameterEnum) ResetParameterEnum;              // 16
    decltype(&HRLN_HTSRV_GetNextParameter) GetNextParameter;                  // 17
    decltype(&HRLN_HTSRV_FindRequestParameter) FindRequestParameter;          // 18
    decltype(&HRLN_HTSRV_GetParamCount) GetParamCount;                        // 19
    decltype(&HRLN_HTSRV_FreeParameterEnum) FreeParameterEnum;                // 20
    decltype(&HRLN_HTSRV_WS_Init) WS_Init;                                    // 21
    decltype(&HRLN_HTSRV_WS_GetSubProtocols) WS_GetSubProtocols;              // 22
    decltype(&HRLN_HTSRV_WS_GetExtensions) WS_GetExtensions;                  // 23
    decltype(&HRLN_HTSRV_WS_EnableEvent) WS_EnableEvent;                      // 24
    decltype(&HRLN_HTSRV_WS_SendMessage) WS_SendMessage;                      // 25
    decltype(&HRLN_HTSRV_WS_Close) WS_Close;                                  // 26
    decltype(&HRLN_HTSRV_ReadRequest) ReadRequest;                            // 27
    decltype(&HRLN_HTSRV_FreeReadRequest) FreeReadRequest;                    // 28
    decltype(&HRLN_HTSRV_MatchEndpoint) MatchEndpoint;                        // 29
    decltype(&HRLN_HTSRV_SendResponse) SendResponse;                          // 30
    decltype(&HRLN_HTSRV_NewEndpointConfig) NewEndpointConfig;                // 31
    decltype(&HRLN_HTSRV_FreeEndpointConfig) FreeEndpointConfig;              // 32
};
HRLN_SLOT_CHECK(HRLN_HTTPSERVICE_IF, CreateGlobalID, 0);
HRLN_SLOT_CHECK(HRLN_HTTPSERVICE_IF, GetURLParam, 4);
HRLN_SLOT_CHECK(HRLN_HTTPSERVICE_IF, InitPostReceiving, 8);
HRLN_SLOT_CHECK(HRLN_HTTPSERVICE_IF, VerifyRedirect, 11);
HRLN_SLOT_CHECK(HRLN_HTTPSERVICE_IF, SendObjectMoved, 13);
HRLN_SLOT_CHECK(HRLN_HTTPSERVICE_IF, GetLanguage, 14);
HRLN_SLOT_CHECK(HRLN_HTTPSERVICE_IF, WS_Init, 21);
HRLN_SLOT_CHECK(HRLN_HTTPSERVICE_IF, ReadRequest, 27);
HRLN_SLOT_CHECK(HRLN_HTTPSERVICE_IF, FreeEndpointConfig, 32);
static_assert(sizeof(HRLN_HTTPSERVICE_IF) == 35 * sizeof(void*), "the HTTP service table has 33 operations");

// Package initialiser of the static list ("HTTPService").
HRESULT32 HRLN_InitializeHTTPService(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
