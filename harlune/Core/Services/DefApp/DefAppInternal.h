// What the files of the default application and its service share.
#pragma once

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/Services/DefApp/DefApp.h"

struct HRLN_XML_IF;
struct HRLN_FILESYS_IF;
struct HRLN_CONVSRVC_IF;
struct HRLN_HOOK_IF;
struct HRLN_HOOK_CALL_REC;
struct HRLN_AUTHENTICATION_IF;
struct HRLN_HRSL2_IF;

constexpr HRESULT32 DEFAPP_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_DEFAPP); }
constexpr HRESULT32 DEFAPP_OK = DEFAPP_RESULT(ST_OK);

// State of both packages.
struct HRLN_DEFAPP_STATE {
    MCB* pMCB;
    bool bServiceShuttingDown;
    bool bServiceUnloaded;
    bool bAppShuttingDown;
    bool bAppUnloaded;
    const HRLN_XML_IF* pXML;
    const HRLN_MEM_IF* pMem;
    const HRLN_FILESYS_IF* pFileSys;
    const HRLN_TIMER_IF* pTimer;
    const HRLN_STRING_IF* pString;
    const HRLN_STREAM_IF* pStream;
    const HRLN_CONVSRVC_IF* pConv;
    const HRLN_HRSL2_IF* pHRSL2;
    const HRLN_HOOK_IF* pHook;
    const HRLN_AUTHENTICATION_IF* pAuth;
    HRLN_HOOK_CALL_REC* hHealth;
};
extern HRLN_DEFAPP_STATE HRLN_DEFAPP_g;

// The request block's error answer for a status: HTTP_ErrorResponse (&pECB, code, 0).
void HRLN_DEFAPP_ErrorAnswer(ECB** a_ppECB, HRESULT32 a_unCode);
// The Authentication service's internal system user (0 without the service).
HRLN_USER_HANDLE HRLN_DEFAPP_SystemUser();
// The Authentication service, looked up on first use (null without it).
const HRLN_AUTHENTICATION_IF* HRLN_DEFAPP_Auth();
// Releases what the application holds (its clean-up with the registry's words).
HRESULT32 HRLN_DEFAPP_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce);
