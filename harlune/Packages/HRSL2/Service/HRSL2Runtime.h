// The template runtime's own records: the page runtime context that holds one
// running page, the interpreter's call frames, the variable sources, the XML
// template run. What the package's runtime files share; nobody else includes it.
#pragma once

#include <cstring>

#include "harlune/Packages/HRSL2/Service/HRSL2Internal.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

struct HRLN_ESC_INSTANCE;
struct HRLN_ESCAPER_IF;
struct HRLN_CONVSRVC_IF;
struct HRLN_VARIF_IF;
struct HRLN_AUTHENTICATION_IF;
struct HRLN_HRSL2_TEMPL_CTX;

// Results of the interpreter and the page application (module 0x14).
constexpr HRESULT32 HRSL_IL_OK = HRLN_RESULT(ST_OK, MODULE_HRSL2);
constexpr HRESULT32 HRSL_IL_NULL_PARAM = HRLN_RESULT(ST_NULL_PARAM, MODULE_HRSL2);
constexpr HRESULT32 HRSL_IL_NO_MEMORY = HRLN_RESULT(ST_NO_MEMORY, MODULE_HRSL2);
constexpr HRESULT32 HRSL_IL_TOO_MANY_PARAMETERS = HRLN_RESULT(HRLN_HttpToStatus(413, 0, true), MODULE_HRSL2);
constexpr HRESULT32 HRSL_IL_MALFORMED = HRLN_RESULT(ST_MALFORMED, MODULE_HRSL2);
constexpr HRESULT32 HRSL_IL_NOT_FOUND = HRLN_RESULT(ST_NOT_FOUND, MODULE_HRSL2);
constexpr HRESULT32 HRSL_IL_BAD_STATE = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_HRSL2);
constexpr HRESULT32 HRSL_IL_DIVISION = HRLN_RESULT(ST_DIVISION_BY_ZERO, MODULE_HRSL2);
constexpr HRESULT32 HRSL_IL_OVERFLOW = HRLN_RESULT(ST_OUT_OF_RANGE, MODULE_HRSL2);
constexpr HRESULT32 HRSL_IL_BUDGET = HRLN_RESULT(ST_BUDGET_EXHAUSTED, MODULE_HRSL2);
constexpr HRESULT32 HRSL_IL_NOT_TAKEN = HRLN_RESULT(ST_NOT_TAKEN, MODULE_HRSL2);
constexpr HRESULT32 HRSL_PAUSED = HRLN_RESULT(ST_LATER, MODULE_HRSL);
constexpr HRESULT32 HRSL_DIED = HRLN_RESULT(ST_WALK_STOPPED, MODULE_HRSL);
constexpr HRESULT32 HRSL_BAD_PARAM = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_HRSL);
constexpr HRESULT32 HRSL_SHUTTING_DOWN = HRLN_RESULT(ST_SHUTTING_DOWN, MODULE_HRSL);
// A writer's answer: the text is taken, and the client is behind; the run
// waits for the socket before it writes more.
constexpr HRESULT32 HRSL_OUTPUT_WAITS = HRLN_RESULT(ST_CALL_AGAIN, MODULE_HRSL);

// A run that paused (0x6044) or was ended by the script (0x6051): both keep
// the page alive for the caller.
constexpr bool HRSL_IsPause(HRESULT32 a_result) { return HRLN_STATUS(a_result) == ST_LATER; }
constexpr bool HRSL_IsPauseOrDie(HRESULT32 a_result)
{
    return HRLN_STATUS(a_result) == ST_LATER || HRLN_STATUS(a_result) == ST_WALK_STOPPED;
}

enum : uint32_t {
    HRLN_HRSL2_VALUE_STACK = 10,
    HRLN_HRSL2_MAX_POST_PARAMETER = 20,
    HRLN_HRSL2_MESSAGE_SIZE = 512,
    HRLN_HRSL2_MAX_CALL_DEPTH = 64,     // script functions calling script functions
    HRLN_HRSL2_MAX_INSERT_DEPTH = 16,   // pages inserting pages
};

// Push modes of the value stack.
enum : uint32_t {
    HRLN_HRSL2_PUSH_COPY = 1,
    HRLN_HRSL2_PUSH_SHARE = 2,  // copied; an object is shared (a second owner)
    HRLN_HRSL2_PUSH_MOVE = 3,
};

// Run-state bits of a context (besides HRLN_HRSL2_RUN_IN_PROGRESS).
enum : uint8_t { HRLN_HRSL2_RUN_OWN_URL = 0x04 };

// One script function call: what the caller had pending on the value stack
// when the body's first statement cleared it, and the symbol table that was
// current at the call (the function's tables lie above it).
struct HRLN_HRSL2_FRAME {
    HRLN_HRSL2_FRAME* pCaller;
    HRLN_HRSL2_RT_SYMTAB* pSymtabAtCall;
    uint32_t bEntered;  // its parameters were taken (POPSTACK ran)
    uint32_t unSaved;
    HRLN_OMU_VALUE aSaved[HRLN_HRSL2_VALUE_STACK];
};

struct HRLN_HRSL2_POST_DATA {
    uint32_t unParameterCount;
    MSTR* apmstrName[HRLN_HRSL2_MAX_POST_PARAMETER];
    MSTR* apmstrValue[HRLN_HRSL2_MAX_POST_PARAMETER];
};

// The page runtime context.
struct HRLN_HRSL2_RT_CTX {
    uint32_t unFunctions;
    HRLN_HRSL2_FUNCTION astExternalFunctions[HRLN_HRSL2_MAX_CONTEXT_FUNCTIONS];
    ECB* pECB;                        // the request; null without one or while a child holds it
    uintptr_t hUserContext;
    HRLN_HRSL2_POST_DATA pPostData;
    HRLN_HRSL2_PFN_OUTPUT fcOutput;   // push mode: every piece of output at once
    HRLN_HRSL2_PFN_OUTPUT fcScriptfinished;
    void* pvCookie;
    HRLN_HRSL2_PFN_SCRIPTLET_VAR pfnScriptletVar;
    void* pvScriptletVarArg;
    STRM strmOutput;                  // output collected without fcOutput
    HRLN_HRSL2_PAGE page;             // segments, fragments, names, symbol chain, lines, ip, run state
    uint8_t byFlags;                  // the interpreter's condition flags
    HRLN_OMU_VALUE aValueStack[HRLN_HRSL2_VALUE_STACK];
    uint32_t unStackDepth;
    HRLN_HRSL2_FRAME* pFrame;         // innermost script function call
    uint32_t unCallDepth;
    char achMessageHeader[HRLN_HRSL2_MESSAGE_SIZE];
    char achMessage[HRLN_HRSL2_MESSAGE_SIZE];
    uint32_t unCurrentSourceLine;
    HRLN_HRSL2_TEMPL_CTX* pRunningTemplate;
    HRLN_HRSL2_RT_CTX* pParent;
    uint32_t unCurrentLineLen;
    uint32_t unBytesSent;
    STRM strmCompilerMessages;
    uint32_t bWriteCompilerLog;
    uint32_t unFramed;
    HRLN_OMU_VALUE* pIncludeArgs;     // own copies of the inserting call's arguments
    uint32_t unIncludeArgs;
    MSTR* pmstrOwnURL;                // with run-state bit HRLN_HRSL2_RUN_OWN_URL
    HRESULT32 hrInsertStatus;         // how the last page this one inserted ended
    uint8_t byWaitState;              // WaitForWriteEvent (HRLN_HRSL2_WAIT_*)
    HRESULT32 hrWaitStatus;           // the write's status when it completed during the call
    uint32_t unDataSeam;              // output length after a value that may begin an opening; 0 none
    uint8_t bOutputWaits;             // the writer said the client is behind: the run pauses at its next step
    HRLN_FILESYS_FILE* hCopiedFile;   // a file InsertFile copies out, open while the copy waits for the socket
};

enum : uint8_t {
    HRLN_HRSL2_WAIT_NONE = 0,
    HRLN_HRSL2_WAIT_CALLING = 1,  // inside the queueing of the write completion
    HRLN_HRSL2_WAIT_DONE = 2,     // the output went out during the queueing
    HRLN_HRSL2_WAIT_PAUSED = 3,   // in WaitForWriteEvent: its call is answered with 1
    HRLN_HRSL2_WAIT_OUTPUT = 4,   // between two steps of the run: nothing to answer
    HRLN_HRSL2_WAIT_COPY = 5,     // in InsertFile's copy of a file: the copy goes on first
};

// ---- package state of the runtime (HRSL2Service.cpp) ----------------------------------
extern const HRLN_ESCAPER_IF* HRLN_HRSL2_g_pEscaper;
extern const HRLN_CONVSRVC_IF* HRLN_HRSL2_g_pConvert;
extern const HRLN_VARIF_IF* HRLN_HRSL2_g_pVarIF;
extern HRLN_ESC_INSTANCE* HRLN_HRSL2_g_pURLEncoder;       // "URL": every delivered value
extern HRLN_ESC_INSTANCE* HRLN_HRSL2_g_pURLDecoder;       // "WWW-URLENCODED": query values
inline const HRLN_OMUTILS_IF& HRSL_OM() { return *HRLN_HRSL2_g_pOMUtils; }
inline const HRLN_AUTHENTICATION_IF* HRSL_Auth()
{
    return static_cast<const HRLN_AUTHENTICATION_IF*>(HRLN_HRSL2_g_pAuthentication);
}
// Services bound when first needed (they start after, or look up, HRSL2).
const void* HRLN_HRSL2_HTTPService();
const void* HRLN_HRSL2_DefAppService();

// ---- the context (HRSL2RuntimeCtx.cpp) --------------------------------------------------
// The single output path: pushed through fcOutput, else collected. a_unLength
// 0xFFFFFFFF: up to the NUL.
HRESULT32 HRLN_HRSL2_PAGE_Output(HRLN_HRSL2_RT_CTX* a_pHRSLPage, const char* a_strText, uint32_t a_unLength);
// Whether what the page writes is compiled and run again: a template run
// collecting its output for the second stage.
bool HRLN_HRSL2_PAGE_CompiledAgain(const HRLN_HRSL2_RT_CTX* a_pCtx);
// A value read from data, written: where the output is compiled again, it
// cannot complete an opening with the output before or after it either.
HRESULT32 HRLN_HRSL2_PAGE_OutputData(HRLN_HRSL2_RT_CTX* a_pCtx, const char* a_strText, uint32_t a_unLength);
// The byte as a decimal character reference ("&#58;").
HRESULT32 HRLN_HRSL2_WriteCharReference(STRM* a_pStream, char a_ch);
// Frees the values and tables the interpreter holds (stack, frames, symbols).
void HRLN_HRSL2_IL_FreeRunState(HRLN_HRSL2_RT_CTX* a_pCtx);
// The request user of the context's request (0 without one).
uintptr_t HRLN_HRSL2_RequestUser(const HRLN_HRSL2_RT_CTX* a_pCtx);

// ---- the interpreter (HRSL2Interpreter.cpp, HRSL2Calc.cpp) -------------------------------
HRESULT32 HRLN_HRSL2_IL_Run(HRLN_HRSL2_RT_CTX* a_hCompiledPage);
HRESULT32 HRLN_HRSL2_IL_ParseLoop(HRLN_HRSL2_RT_CTX* a_hPageRuntimeCtx);
HRESULT32 HRLN_HRSL2_IL_PushValue(HRLN_HRSL2_RT_CTX* a_pCtx, HRLN_OMU_VALUE* a_pValue, uint32_t a_unMode);
HRESULT32 HRLN_HRSL2_IL_PopValue(HRLN_HRSL2_RT_CTX* a_pCtx, HRLN_OMU_VALUE* a_pValue);
HRESULT32 HRLN_HRSL2_IL_FlushValueStack(HRLN_HRSL2_RT_CTX* a_hCompiledPage);
HRESULT32 HRLN_HRSL2_IL_DoCalc(HRLN_HRSL2_RT_CTX* a_pCtx, HRLN_OMU_VALUE* a_pLeft, HRLN_OMU_VALUE* a_pRight, uint32_t a_unOperator,
                               HRLN_OMU_VALUE* a_pResult);
HRESULT32 HRLN_HRSL2_IL_FindFunction(uint32_t a_unCount, const HRLN_HRSL2_FUNCTION* a_astFunctions, const MSTR* a_pmstrName,
                                     HRLN_HRSL2_PFN_FUNCTION* a_ppfnFunction, uint32_t* a_punFlags);
// Instructions run since the server's task last took control; a run at the
// top level starts the count again.
void HRLN_HRSL2_IL_ResetBudget();

// ---- page processing (HRSL2Process.cpp) ------------------------------------------------
HRESULT32 HRLN_HRSL2_PAGE_Process(HRLN_STRARG a_strPath, uint32_t a_bFramed, uintptr_t a_hUser, HRLN_HRSL2_RT_CTX* a_pPage,
                                  HRLN_OMU_VALUE* a_pResult);
// Whether the user opens the page of the path (as Process does): a form
// posted to a page that is not there or not the user's is refused by its head.
bool HRLN_HRSL2_PAGE_Opens(HRLN_STRARG a_strPath, uintptr_t a_hUser);
// Answers a GET with the kept output of its page while the user may open the
// page and the files it was made from stand; false: nothing was sent.
bool HRLN_HRSL2_PAGE_AnswerKept(ECB* a_pECB);
HRESULT32 HRLN_HRSL2_PAGE_FinalizeRun(HRLN_HRSL2_RT_CTX* a_pPage, HRESULT32 a_unStatus, HRLN_OMU_VALUE* a_pResult);
// A paused run goes on: a_pValue answers the call it paused in, null when it
// paused between two steps.
HRESULT32 HRLN_HRSL2_PAGE_Resume(HRLN_HRSL2_RT_CTX* a_pCtx, HRESULT32 a_unStatus, HRLN_OMU_VALUE* a_pValue);
HRESULT32 HRLN_HRSL2_PAGE_FileOpen(HRLN_STRARG a_strPath, const char* a_strMode, uintptr_t a_hUser, HRLN_FILESYS_FILE** a_phFile);

// ---- the request of a context (HRSL2Request.cpp) -----------------------------------------
// Each works on the context's request and does nothing without one.
// An error answer; with part of the answer out, the connection is aborted.
void HRLN_HRSL2_REQ_Fail(HRLN_HRSL2_RT_CTX* a_pCtx, HRESULT32 a_unStatus);
// Ends the answer (an empty one is 204).
void HRLN_HRSL2_REQ_Close(HRLN_HRSL2_RT_CTX* a_pCtx);
// A file that is no page, as the static file server answers it (the file is taken).
HRESULT32 HRLN_HRSL2_REQ_SendDocument(HRLN_HRSL2_RT_CTX* a_pCtx, HRLN_FILESYS_FILE** a_phFile);
// Completion of the write event a page waits for: the paused page goes on.
HRESULT32 HRLN_HRSL2_ResumeOperation(ECB* a_pECB, void* a_pvCookie, HRESULT32 a_unStatus);
// The output waits for the socket: true when the run is to pause now (in the
// wait state given), false when it went out meanwhile or cannot be waited for.
bool HRLN_HRSL2_REQ_PauseForOutput(HRLN_HRSL2_RT_CTX* a_pCtx, uint8_t a_byWaitState);
// The credential request of the Authentication service for realm "harlune".
HRESULT32 HRLN_HRSL2_REQ_NeedsAuth(HRLN_HRSL2_RT_CTX* a_pCtx, HRLN_FILESYS_FILE* a_hFile);
// The page application on the configured "Extensions" (HRSL2App.cpp).
HRESULT32 HRLN_HRSL2_APP_Register(MCB* a_pMCB, uintptr_t a_hModule);

// ---- functions and built-ins (HRSL2Functions.cpp, HRSL2Builtin*.cpp) --------------------
HRESULT32 HRLN_HRSL2_FNC_RegisterBuiltins();
// A text argument: converted in place to a text value; its characters (never
// null on success) and length.
HRESULT32 HRSL_ArgText(HRLN_OMU_VALUE* a_pValue, const char** a_pstrText, uint32_t* a_punLength);
// The same for a value that may have no text (null text pointer on success).
HRESULT32 HRSL_ArgTextOrNull(HRLN_OMU_VALUE* a_pValue, const char** a_pstrText, uint32_t* a_punLength);
// A number argument converted in place.
HRESULT32 HRSL_ArgI4(HRLN_OMU_VALUE* a_pValue, int32_t* a_pnValue);
HRESULT32 HRSL_ArgR8(HRLN_OMU_VALUE* a_pValue, double* a_pdValue);
// Result setters (the value holds its own copy).
HRESULT32 HRSL_SetText(HRLN_OMU_VALUE* a_pResult, const char* a_strText, uint32_t a_unLength);
HRESULT32 HRSL_SetI4(HRLN_OMU_VALUE* a_pResult, int32_t a_nValue);
HRESULT32 HRSL_SetR8(HRLN_OMU_VALUE* a_pResult, double a_dValue);
HRESULT32 HRSL_SetNumber(HRLN_OMU_VALUE* a_pResult, uint32_t a_unType, uint32_t a_unValue, uint32_t a_unSize);
// Writes a text to the page and keeps the current line length.
HRESULT32 HRSL_WriteCountingLines(HRLN_HRSL2_RT_CTX* a_pCtx, const char* a_strText, uint32_t a_unLength);

// Built-ins of each file, by name, for the registration table.
#define HRSL_BUILTIN(name)                                                                                            \
    HRESULT32 name(HRLN_HRSL2_RT_CTX* a_pCtx, uint32_t a_unFlags, const MSTR* a_pmstrName, int32_t a_nArgc,           \
                   HRLN_OMU_VALUE* a_avalArgv, HRLN_OMU_VALUE* a_pResult)
HRSL_BUILTIN(HRLN_HRSL2_FNC_GetVar);
HRSL_BUILTIN(HRLN_HRSL2_FNC_WriteVar);
HRSL_BUILTIN(HRLN_HRSL2_FNC_SetVar);
HRSL_BUILTIN(HRLN_HRSL2_FNC_ExistVar);
HRSL_BUILTIN(HRLN_HRSL2_FNC_Write);
HRSL_BUILTIN(HRLN_HRSL2_FNC_Die);
HRSL_BUILTIN(HRLN_HRSL2_FNC_DebugTrace);
HRSL_BUILTIN(HRLN_HRSL2_FNC_ParseInt);
HRSL_BUILTIN(HRLN_HRSL2_FNC_ParseFloat);
HRSL_BUILTIN(HRLN_HRSL2_FNC_IsNaN);
HRSL_BUILTIN(HRLN_HRSL2_FNC_IsFinite);
HRSL_BUILTIN(HRLN_HRSL2_FNC_ReplaceString);
HRSL_BUILTIN(HRLN_HRSL2_FNC_XCodeString);
HRSL_BUILTIN(HRLN_HRSL2_FNC_CreateGUID);
HRSL_BUILTIN(HRLN_HRSL2_FNC_GetSystemTime);
HRSL_BUILTIN(HRLN_HRSL2_FNC_GetLanguage);
HRSL_BUILTIN(HRLN_HRSL2_FNC_GetConfigParam);
HRSL_BUILTIN(HRLN_HRSL2_FNC_Compile);
HRSL_BUILTIN(HRLN_HRSL2_FNC_InsertFile);
// InsertFile's copy of a file (hCopiedFile) to the output, to its end or until
// the output waits for the socket (HRSL_PAUSED, the file kept).
HRESULT32 HRLN_HRSL2_CopyFileOn(HRLN_HRSL2_RT_CTX* a_pCtx);
HRSL_BUILTIN(HRLN_HRSL2_FNC_OldInsertF);
HRSL_BUILTIN(HRLN_HRSL2_FNC_GetParamFromInsertFile);
HRSL_BUILTIN(HRLN_HRSL2_FNC_ExistFile);
HRSL_BUILTIN(HRLN_HRSL2_FNC_BeginResponse);
HRSL_BUILTIN(HRLN_HRSL2_FNC_AddHeader);
HRSL_BUILTIN(HRLN_HRSL2_FNC_AddHTTPHeader);
HRSL_BUILTIN(HRLN_HRSL2_FNC_SafeRedirect);
HRSL_BUILTIN(HRLN_HRSL2_FNC_WaitForWriteEvent);
HRSL_BUILTIN(HRLN_HRSL2_FNC_IsSSL);
HRSL_BUILTIN(HRLN_HRSL2_FNC_IsAuthAlgo);
HRSL_BUILTIN(HRLN_HRSL2_FNC_ShareRealm);
HRSL_BUILTIN(HRLN_HRSL2_FNC_IsFramed);
HRSL_BUILTIN(HRLN_HRSL2_FNC_GetRemoteAddress);
HRSL_BUILTIN(HRLN_HRSL2_FNC_ProcessXMLData);

// ---- variable sources (HRSL2VarSources.cpp) ---------------------------------------------
enum : uint32_t { HRLN_HRSL2_MAX_VARSOURCES = 15 };
HRESULT32 HRLN_HRSL2_VARS_Init();
void HRLN_HRSL2_VARS_Release();
// The source of that name (case-sensitive, whole name), or null.
bool HRLN_HRSL2_VARS_Find(const MSTR& a_mstrName, HRLN_HRSL2_PFN_VARSOURCE* a_ppfnSource, void** a_ppvCookie);
// The value's text passed through the finishing step.
HRESULT32 HRLN_HRSL2_VARS_FinalizeValue(HRLN_OMU_VALUE* a_pValue);
// A value read while the output is compiled again: the first character of
// every opening the fragmenter knows in it becomes a character reference, so
// that it stays text there (markup characters are escaped by the finishing
// step). Every other value stays as it is.
HRESULT32 HRLN_HRSL2_VARS_GuardReferences(HRLN_HRSL2_RT_CTX* a_pCtx, HRLN_OMU_VALUE* a_pValue);
// A format "?pattern", "[start]" or "[start,count]" narrows the text in place.
void HRLN_HRSL2_VARS_ApplyFormat(const MSTR& a_format, const char** a_pstrText, uint32_t* a_punLength);
// The security-token variables of a user; 0xD4810013 for any other name.
HRESULT32 HRLN_HRSL2_ProcessSecToken(uintptr_t a_hUser, HRLN_HRSL2_VAR_DATA* a_pActualVarData, HRLN_OMU_VALUE* a_pResult);
// The sources that read the request head (HRSL2VarsRequest.cpp).
HRESULT32 HRLN_HRSL2_VARS_Cookie(HRLN_HRSL2_RT_CTX* a_pCtx, void* a_pvCookie, HRLN_HRSL2_VAR_DATA* a_pVarData, HRLN_OMU_VALUE* a_pResult);
HRESULT32 HRLN_HRSL2_VARS_Http(HRLN_HRSL2_RT_CTX* a_pCtx, void* a_pvCookie, HRLN_HRSL2_VAR_DATA* a_pVarData, HRLN_OMU_VALUE* a_pResult);
HRESULT32 HRLN_HRSL2_VARS_Url(HRLN_HRSL2_RT_CTX* a_pCtx, void* a_pvCookie, HRLN_HRSL2_VAR_DATA* a_pVarData, HRLN_OMU_VALUE* a_pResult);
HRESULT32 HRLN_HRSL2_APP_VarSourcePost(HRLN_HRSL2_RT_CTX* a_pCtx, void* a_pvCookie, HRLN_HRSL2_VAR_DATA* a_pVarData,
                                       HRLN_OMU_VALUE* a_pResult);

// ---- script classes (HRSL2ClassString.cpp, HRSL2ClassArray.cpp) -------------------------
// Registers a class's table as the service of the class name.
HRESULT32 HRSL_RegisterClass(HRLN_STRARG a_strClassName, const HRLN_OMU_CLASS_IF* a_pClass, MCB* a_pMCB, uintptr_t a_hModule);
// The row of a method table (rows with strName first) named by the method, or null.
template <typename ROW, size_t N>
const ROW* HRSL_FindMethod(const ROW (&a_aRows)[N], HRLN_STRARG a_strMethod)
{
    const char* strMethod = MSTR_Raw(a_strMethod);
    const uint32_t unMethod = MSTR_Len(a_strMethod);
    for (const ROW& row : a_aRows) {
        if (strMethod != nullptr && std::strlen(row.strName) == unMethod && std::memcmp(row.strName, strMethod, unMethod) == 0) {
            return &row;
        }
    }
    return nullptr;
}
HRESULT32 HRLN_InitializeHRSLClassString(HRLN_STRARG a_strClassName, MCB* a_pMCB, uintptr_t a_hModule);
HRESULT32 HRLN_InitializeHRSLClassArray(HRLN_STRARG a_strClassName, MCB* a_pMCB, uintptr_t a_hModule);

// ---- XML templates (HRSL2Templ*.cpp) ------------------------------------------------------
HRESULT32 HRLN_HRSL2_TEMPL_CompileTemplate(HRLN_STRARG a_strPath);
// a_pValue (null for none) answers the paused call; the template's result goes to a_pResult.
HRESULT32 HRLN_HRSL2_TEMPL_RunContinue(HRLN_HRSL2_TEMPL_CTX* a_hCtxTemplateRuntime, HRLN_OMU_VALUE* a_pValue, HRLN_OMU_VALUE* a_pResult);
HRESULT32 HRLN_HRSL2_TEMPL_ReplaceVariableCB(HRLN_HRSL2_RT_CTX* a_pCtx, HRLN_HRSL2_VAR_DATA* a_pVarData, HRLN_OMU_VALUE* a_pResult);
