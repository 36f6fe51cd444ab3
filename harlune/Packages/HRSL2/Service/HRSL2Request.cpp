// PRE-REBASE STAND-IN: the request side is written against the HTTP engine's
// request block once it is on main.
#include "harlune/Packages/HRSL2/Service/HRSL2Runtime.h"

void HRLN_HRSL2_REQ_Fail(HRLN_HRSL2_RT_CTX*, HRESULT32) {}
void HRLN_HRSL2_REQ_Close(HRLN_HRSL2_RT_CTX*) {}
HRESULT32 HRLN_HRSL2_REQ_SendText(HRLN_HRSL2_RT_CTX*, const char*, uint32_t) { return HRSL_NOT_BUILT; }
HRESULT32 HRLN_HRSL2_REQ_SendDocument(HRLN_HRSL2_RT_CTX*, HRLN_FILESYS_FILE*) { return HRSL_NOT_BUILT; }
HRESULT32 HRLN_HRSL2_REQ_NeedsAuth(HRLN_HRSL2_RT_CTX*, HRLN_FILESYS_FILE*) { return HRSL_NOT_BUILT; }
#define STUB(name) HRSL_BUILTIN(name) { (void)a_pCtx; (void)a_unFlags; (void)a_pmstrName; (void)a_nArgc; (void)a_avalArgv; (void)a_pResult; return HRSL_NOT_BUILT; }
STUB(HRLN_HRSL2_FNC_BeginResponse)
STUB(HRLN_HRSL2_FNC_AddHeader)
STUB(HRLN_HRSL2_FNC_AddHTTPHeader)
STUB(HRLN_HRSL2_FNC_SafeRedirect)
STUB(HRLN_HRSL2_FNC_WaitForWriteEvent)
STUB(HRLN_HRSL2_FNC_IsSSL)
STUB(HRLN_HRSL2_FNC_IsAuthAlgo)
STUB(HRLN_HRSL2_FNC_ShareRealm)
STUB(HRLN_HRSL2_FNC_IsFramed)
STUB(HRLN_HRSL2_FNC_GetRemoteAddress)
HRESULT32 HRLN_HRSL2_VARS_Cookie(HRLN_HRSL2_RT_CTX*, void*, HRLN_HRSL2_VAR_DATA*, HRLN_OMU_VALUE*) { return HRSL_NOT_BUILT; }
HRESULT32 HRLN_HRSL2_VARS_Http(HRLN_HRSL2_RT_CTX*, void*, HRLN_HRSL2_VAR_DATA*, HRLN_OMU_VALUE*) { return HRSL_NOT_BUILT; }
HRESULT32 HRLN_HRSL2_VARS_Url(HRLN_HRSL2_RT_CTX*, void*, HRLN_HRSL2_VAR_DATA*, HRLN_OMU_VALUE*) { return HRSL_NOT_BUILT; }
HRESULT32 HRLN_HRSL2_APP_Register(MCB*, uintptr_t) { return HRSL_OK; }
