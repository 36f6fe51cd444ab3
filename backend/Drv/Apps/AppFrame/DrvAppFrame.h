// What every drive application shares, written once: its held services looked
// up and given back, its registration under its URL prefix, its route table
// compiled at start and freed at exit, the request prologue (shutting down,
// login, drive administrator), dispatch through the drive REST service and the
// error answer of a result code (its status half is the HTTP status).
//
//   DrvApp g_app{"HRLN_KPVSettings_Initialize", DRV_LOGIN_USER, kEndpoints, kConfigs};
//   init:      return DrvApp_Start(g_app, kDeps, a_strPath, a_pMCB, a_hModule, OnNewRequest, cleanUp);
//   request:   return DrvApp_OnRequest(g_app, a_pECB);        (prologue, then the route table)
//   clean-up:  return DrvApp_Stop(g_app, kDeps, a_unArg1, a_unArg2);
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/runtime/src/ModuleMemory.h"
#include "backend/Drv/Services/QuorvantHTTPSrv/QuorvantHTTPSrv.h"
#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/FileSys/FileSys.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "harlune/Packages/JSON/Service/Json.h"

class DriveFacadeIf;

enum DrvAppLogin : uint8_t {
    DRV_LOGIN_NONE,   // anyone, the application checks what it needs itself
    DRV_LOGIN_USER,   // a logged-in user ("harlune")
    DRV_LOGIN_ADMIN,  // a logged-in drive administrator (answered 401 otherwise)
};

struct DrvApp {
    const char* strInit;  // the initialiser's name, for the logs
    DrvAppLogin eLogin;
    std::span<const REST_ENDPOINT> endpoints;
    std::span<REST_ENDPOINT_CONFIG*> configs;  // one per endpoint
    uint16_t unModule = MODULE_DRIVE;
    bool bShuttingDown = false;
    bool bStopped = false;
    // The services every application holds; its dependency table names them in its own order.
    const HRLN_MEM_IF* pMem = nullptr;
    const HRLN_HTTPSERVICE_IF* pHttp = nullptr;
    const HRLN_AUTHENTICATION_IF* pAuth = nullptr;
    const QUOR_HTTPSRV_IF* pRest = nullptr;
};

// Looks up the services, registers the application, compiles its patterns; a
// failure runs the clean-up and is answered.
HRESULT32 DrvApp_Start(DrvApp& a_app, HRLN_SERVICE_DEPS a_deps, const char* a_strPath, MCB* a_pMCB, uintptr_t a_hModule,
                       HRLN_PFN_APP_REQUEST a_pfnRequest, HRLN_PFN_ENTRY_UNLOAD a_pfnCleanup);
// Sets shutting down, frees the patterns and gives the services back: 0x60450115,
// or 0x60460115 while still held and not forced.
HRESULT32 DrvApp_Stop(DrvApp& a_app, HRLN_SERVICE_DEPS a_deps, uint32_t a_unLoadCount, uint32_t a_unForce);
// The prologue: false when the request was answered (or was none); *a_pResult
// is then what the request callback returns.
bool DrvApp_Admit(DrvApp& a_app, ECB* a_pECB, HRESULT32* a_pResult);
// The login test of the prologue for an application that asks it only on some
// paths: false when the request has been answered 401.
bool DrvApp_LoggedIn(const DrvApp& a_app, ECB* a_pECB);
// The prologue, then the route table; an unmatched request is answered with its status.
HRESULT32 DrvApp_OnRequest(DrvApp& a_app, ECB* a_pECB);
// Answers the request with the error document of the code's status; returns the code.
HRESULT32 DrvApp_Fail(ECB* a_pECB, HRESULT32 a_unResult);
// Answers a refusal a page can show: application/problem+json with the code's
// status and a_strDetail (fixed text of ours: what failed, what to do). A code
// of another status, or no detail, gets the error document. Returns the code.
HRESULT32 DrvApp_Problem(ECB* a_pECB, HRESULT32 a_unResult, const char* a_strDetail);
// A member of a JSON body the application cannot take, missing or breaking its
// rule: 400 with a detail naming both (a body's mistake is never a 404).
HRESULT32 DrvApp_BadMember(ECB* a_pECB, const char* a_strMember, const char* a_strRule);
// For an application that answers GET only: false when the request had another
// method and has been answered 405 (*a_pResult the answer's code).
bool DrvApp_GetOnly(ECB* a_pECB, uint16_t a_unModule, HRESULT32* a_pResult);

// A request body parsed as JSON into *a_ppRoot (the caller deletes it); a body
// that is no JSON is answered 400 and false returned with that answer in *a_pResult.
bool DrvApp_ParseJson(const HRLN_JSON_IF* a_pJson, ECB* a_pECB, const char* a_strBody, HRLN_JSON_PARAM** a_ppRoot,
                      HRESULT32* a_pResult);
// Owns a parsed JSON document to the end of the scope: the document the
// pointer holds then is deleted through the JSON service.
class DrvAppJson {
public:
    DrvAppJson(const HRLN_JSON_IF* a_pJson, HRLN_JSON_PARAM*& a_rpRoot) : m_pJson(a_pJson), m_rpRoot(a_rpRoot) {}
    ~DrvAppJson()
    {
        if (m_rpRoot != nullptr) {
            m_pJson->DeleteParam(&m_rpRoot);
        }
    }
    DrvAppJson(const DrvAppJson&) = delete;
    DrvAppJson& operator=(const DrvAppJson&) = delete;

private:
    const HRLN_JSON_IF* m_pJson;
    HRLN_JSON_PARAM*& m_rpRoot;
};
// A failure that comes of what the client sent (a member that does not convert,
// a body that is no document of its kind) is the client's mistake: a status
// that would answer 5xx answers 400; a 4xx status stays.
HRESULT32 DrvApp_ClientFault(HRESULT32 a_unResult);
// A body that did not arrive whole ("Error during POST request!"): a refused
// CSRF token 403, a body the reader could not take as its kind 4xx, memory the
// reception did not get 503 (0xE6870115); returns the code.
HRESULT32 DrvApp_FailBody(ECB* a_pECB, HRESULT32 a_resLastError, const char* a_strCaller);
// Runs a handler's body; memory refused on the way is answered as such.
template <typename Body>
HRESULT32 DrvApp_Guarded(ECB* a_pECB, Body&& a_body)
{
    return catchRefusedMemory(std::forward<Body>(a_body),
                              [a_pECB] { return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_NO_MEMORY, MODULE_DRIVE)); });
}
// Reads a POST body whole as it came, the token headers checked first; a_pfnDone
// gets it (DrvApp_TakeBody). A failure to start is answered.
HRESULT32 DrvApp_ReadRawBody(DrvApp& a_app, ECB* a_pECB, HRLN_HTSRV_PFN_READ_COMPLETE a_pfnDone);
// The raw body of a_pfnDone, given back to the Mem service at the end of the callback.
struct DrvAppBodyFree {
    const HRLN_MEM_IF* pMem;
    void operator()(char* a_p) const { pMem->Free(a_p); }
};
using DrvAppBody = std::unique_ptr<char, DrvAppBodyFree>;
inline DrvAppBody DrvApp_TakeBody(const DrvApp& a_app, void* a_pvBody)
{
    return DrvAppBody(static_cast<char*>(a_pvBody), DrvAppBodyFree{a_app.pMem});
}
// The length of a raw body as it came: it may hold NUL bytes, so its text is
// not measured up to the first one.
inline uint32_t DrvApp_BodyLength(const ECB* a_pECB, const char* a_strBody)
{
    return a_pECB != nullptr ? a_pECB->unBodyLength : static_cast<uint32_t>(std::char_traits<char>::length(a_strBody));
}
// An application's state object, made at its start: no static of ours
// outlives the application (the module's exit list may end before the core stops).
template <typename State>
HRESULT32 DrvApp_MakeState(std::unique_ptr<State>& a_state)
{
    return catchRefusedMemory(
        [&] {
            a_state = std::make_unique<State>();
            return HRLN_RESULT(ST_OK, MODULE_DRIVE);
        },
        [] { return HRLN_RESULT(ST_NO_MEMORY, MODULE_DRIVE); });
}
// Sends a whole answer: "200 OK" or a_strStatus, the content type, the body as bytes with their length.
HRESULT32 DrvApp_Send(ECB* a_pECB, HRLN_STRARG a_strBody, const char* a_strContentType, const char* a_strStatus = "200 OK");
// A file as the whole answer: the content type, one more header when a_strHeader
// is given; the file is the sender's once sent, a failure is answered.
HRESULT32 DrvApp_SendFile(const DrvApp& a_app, const HRLN_FILESYS_IF* a_pFileSys, ECB* a_pECB, const char* a_strPath,
                          const char* a_strContentType, const char* a_strHeader = nullptr, const char* a_strValue = nullptr);
// A URL-encoded text decoded ("WWW-URLENCODED").
HRESULT32 DrvApp_UrlDecode(const HRLN_ESCAPER_IF* a_pEscaper, std::string_view a_raw, webstl::string& a_out);
// The request's security token (its session cookie), empty without one.
webstl::string DrvApp_Token(const DrvApp& a_app, ECB* a_pECB);
// The privilege check of the logged-in user for a handler: false when the
// request has been answered 403.
bool DrvApp_Authorized(const DrvApp& a_app, ECB* a_pECB, uint32_t a_unPrivilege);
// The module's facade through the drive side; null while either is missing.
DriveFacadeIf* DrvApp_Facade();
