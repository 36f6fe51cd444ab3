// Page processing: a page request from file to finished answer (compiling when
// the source is newer, running from the compiled file when the source is
// gone), finishing a run towards its receiver, running compiled and source
// streams and scriptlets, and continuing a paused page.
#include <cstring>
#include <string_view>

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Packages/HRSL2/CMS-Patcher/CmsPatcher.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Runtime.h"

namespace {

// Turns a page path, a source stream or a compiled stream into a finished answer.
// HRLN_HRSL2_PAGE_Process takes the page from memory, from a compiled file or from a fresh
// compile, runs it and ends it through HRLN_HRSL2_PAGE_FinalizeRun, which delivers the output and
// frees the context unless the run is paused. HRLN_HRSL2_PAGE_Resume continues a paused page and
// climbs from child to parent. Pages of constants take a shortcut: RunAndKeep stores their output
// and HRLN_HRSL2_PAGE_AnswerKept replays it without a run. After a finish that is not a pause, the
// context must not be touched.
HRESULT32 ScriptletOutput(void* a_pCookie, HRLN_HRSL2_RT_CTX*, HRESULT32, ECB*, const MSTR* a_pmstrText)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCookie);
    // A failed run arrives here with a null text from HRLN_HRSL2_PAGE_FinalizeRun. Nothing is
    // appended; the error reaches the caller through the run's result.
    if (a_pmstrText == nullptr || a_pmstrText->unLength == 0 || a_pmstrText->strContent == nullptr) {
        return HRSL_OK;
    }
    return HRLN_RETAG(HRSL_Strm().Write(static_cast<STRM*>(a_pCookie), a_pmstrText->strContent, a_pmstrText->unLength), MODULE_HRSL);
}

// The compiler's messages quote the page's source: they go to the trace,
// never to the client.
// A page that does not compile is an error of the server, not a warning.
void TraceCompilerMessages(const char* a_strPath, const STRM& a_messages, HRESULT32 a_result)
{
    if (a_messages.unStreamSize > 0) {
        HRLN_LOG(HRLN_IS_ERROR(a_result) ? HRLN_LVL_ERROR : HRLN_LVL_WARNING, MODULE_HRSL, "Compiling %s:\n%.*s\n", a_strPath,
                 static_cast<int>(a_messages.unStreamSize), a_messages.strStream);
    }
}

// A page that fails is the server's fault, whatever the script's reason; a
// client that went away stays one.
HRESULT32 RunOutcome(HRESULT32 a_run)
{
    // Successes, pauses, lost connections and errors that already map to 500 or above pass
    // unchanged. A script error that maps to 404, for example, becomes HRSL_FAILED, so the client
    // is not told that the page itself is missing.
    if (!HRLN_IS_ERROR(a_run) || HRLN_HAS_STATUS(a_run, ST_CONN_RESET) || HRLN_StatusToHttp(HRLN_STATUS(a_run)).unCode >= 500) {
        return a_run;
    }
    HRLN_LOG(HRLN_LVL_WARNING, MODULE_HRSL, "Page failed: %08zx\n", static_cast<size_t>(a_run));
    return HRSL_FAILED;
}

// A compiled page that the configured versions say is older is upgraded
// before it is loaded; the file is opened again afterwards.
HRESULT32 UpgradeIfOld(HRLN_STRARG a_strPath, uintptr_t a_hUser, HRLN_FILESYS_FILE** a_phFile)
{
    const HRLN_CMSP_IF* pPatcher = HRLN_HRSL2_g_pCmsPatcher;
    const HRLN_HRSL2_CONFIG& c = HRLN_HRSL2_g_Config;
    if (pPatcher == nullptr || c.pmstrToVersion == nullptr) {
        return HRSL_OK;
    }
    const HRLN_STRARG from = c.pmstrFromVersion != nullptr ? HRLN_STRARG(c.pmstrFromVersion) : HRLN_STRARG("");
    uint32_t bNeedsPatch = 0;
    // A check that fails counts as no patch needed, and the file stays open for loading as it is.
    if (HRLN_IS_ERROR(pPatcher->FileNeedsPatch(*a_phFile, from, c.pmstrToVersion, &bNeedsPatch)) || !bNeedsPatch) {
        return HRSL_OK;
    }
    // The patcher works on the file by name, so the handle is closed first. It is then set to null
    // so that a failure further down leaves the caller no closed handle to close again.
    HRLN_HRSL2_g_pFileSys->fclose(*a_phFile);
    *a_phFile = nullptr;
    char strCompiled[HRLN_HRSL2_PATH_SIZE];
    HRESULT32 result = HRLN_HRSL2_PAGE_CompiledPath(a_strPath, strCompiled, sizeof(strCompiled));
    if (!HRLN_IS_ERROR(result)) {
        pPatcher->Run(strCompiled, nullptr, from, nullptr, c.pmstrToVersion, nullptr);
        uint32_t bCompiled = 0;
        result = HRLN_HRSL2_PAGE_OpenScriptFile(a_strPath, a_hUser, a_phFile, &bCompiled);
    }
    return result;
}

// Carries the path and the user through the loader's untyped cookie. The path is borrowed from the
// stack of HRLN_HRSL2_PAGE_Process and is valid for the duration of the load call.
struct UPGRADE {
    const char* strPath;
    uintptr_t hUser;
};

HRESULT32 Upgrade(void* a_pCookie, HRLN_FILESYS_FILE** a_phFile)
{
    const auto* pUpgrade = static_cast<const UPGRADE*>(a_pCookie);
    return UpgradeIfOld(pUpgrade->strPath, pUpgrade->hUser, a_phFile);
}

// Loads a compiled stream into the context; *a_pbLoaded tells whether the run
// (and its finish) happened.
HRESULT32 LoadAndRun(HRLN_HRSL2_RT_CTX* a_pCtx, STRM* a_pstrmCompiled, bool* a_pbLoaded, const char* a_strFinishFailure)
{
    *a_pbLoaded = false;
    // A failure here leaves the context unfinished and still the caller's. Past this point
    // HRLN_HRSL2_PAGE_FinalizeRun settles it: freed, or kept alive for a paused run.
    HRESULT32 result = HRLN_HRSL2_STRM_CmplStrm2Page(a_pstrmCompiled, &a_pCtx->page);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HRSL2_PAGE_RunCmplStrm", result, " Failed: Error reading DSeg.\n");
    }
    *a_pbLoaded = true;
    result = HRLN_HRSL2_IL_Run(a_pCtx);
    const HRESULT32 finished = HRLN_HRSL2_PAGE_FinalizeRun(a_pCtx, result, nullptr);
    if (HRLN_IS_ERROR(finished)) {
        HRLN_BAILOUT_AS(HRLN_LVL_INFO, "HRLN_HRSL2_PAGE_RunCmplStrm", finished, "%s", a_strFinishFailure);
    }
    return finished;
}

// The caller owns a_pCompiled after success only; on failure it has already been freed here.
HRESULT32 CompileSource(STRM* a_pSource, STRM* a_pCompiled, STRM* a_strmMessages)
{
    HRSL_InitStream(a_pCompiled);
    const HRESULT32 result =
        HRLN_HRSL2_STRM_SrcStrm2CmplStrm(a_pSource, HRLN_HRSL2_FILETYPE_HTML, 255, a_pCompiled, a_strmMessages);
    if (HRLN_IS_ERROR(result)) {
        HRSL_Strm().FreeStream(a_pCompiled);
        HRLN_BAILOUT_AS(HRLN_LVL_INFO, "HRLN_HRSL2_PAGE_RunSrcStrm", result, " Failed: Error compiling given source stream.\n");
    }
    return result;
}

// Runs a compiled stream in a fresh context; a context that never ran is freed here.
HRESULT32 RunInContext(HRLN_HRSL2_RT_CTX* a_pCtx, STRM* a_pCompiled, const char* a_strCreated)
{
    // a_strCreated is the format string itself and must hold exactly one %p.
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HRSL, a_strCreated, static_cast<void*>(a_pCtx));
    bool bLoaded = false;
    const HRESULT32 result = LoadAndRun(a_pCtx, a_pCompiled, &bLoaded, " Failed: Error finalizing running script (2).\n");
    // After a successful load the finish may have freed the context already, so freeing it without
    // this test would free it twice.
    if (!bLoaded) {
        HRLN_HRSL2_PAGE_FreeRuntimeCtx(a_pCtx);
    }
    // Freed even when the run is paused, so the loaded page must not need this stream any more.
    HRSL_Strm().FreeStream(a_pCompiled);
    return result;
}

}  // namespace

HRESULT32 HRLN_HRSL2_PAGE_FileOpen(HRLN_STRARG a_strPath, const char* a_strMode, uintptr_t a_hUser, HRLN_FILESYS_FILE** a_phFile)
{
    return HRLN_HRSL2_FileOpen(a_strPath, a_strMode, a_hUser, a_phFile);
}

// Ends a run. Errors are reported first and a pause changes nothing; otherwise the output goes to
// the first receiver that exists: a_pResult, the parent page, the finish callback, then the
// client. Past the null guard, every path but the pause frees the context, so the caller must not
// use a_pPage again.
HRESULT32 HRLN_HRSL2_PAGE_FinalizeRun(HRLN_HRSL2_RT_CTX* a_pPage, HRESULT32 a_unStatus, HRLN_OMU_VALUE* a_pResult)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pPage);
    const HRLN_STREAM_IF& strm = HRSL_Strm();
    // Set before the branches, so the parent sees the child's status for errors and pauses as
    // well.
    if (a_pPage->pParent != nullptr) {
        a_pPage->pParent->hrInsertStatus = a_unStatus;
    }
    if (HRLN_IS_ERROR(a_unStatus)) {
        // The output collected so far is not delivered. A callback learns of the failure from the
        // status and a null text; without a callback HRLN_HRSL2_REQ_Fail deals with the request.
        if (a_pPage->fcScriptfinished != nullptr) {
            a_pPage->fcScriptfinished(a_pPage->pvCookie, a_pPage, a_unStatus, a_pPage->pECB, nullptr);
        } else {
            HRLN_HRSL2_REQ_Fail(a_pPage, a_unStatus);
        }
        // Cleared first, so the context is freed with no request attached.
        a_pPage->pECB = nullptr;
        HRLN_HRSL2_PAGE_FreeRuntimeCtx(a_pPage);
        return HRLN_RETAG(a_unStatus, MODULE_HRSL);
    }
    // Must come before any delivery: the context and its collected output have to survive until
    // the page is resumed.
    if (HRSL_IsPause(a_unStatus)) {
        return HRSL_PAUSED;
    }
    HRESULT32 result = HRSL_OK;
    STRM& output = a_pPage->strmOutput;
    if (a_pResult != nullptr) {
        char* strText = nullptr;
        uint32_t unLength = 0;
        uint32_t bOwned = 0;
        // Takes the buffer out of the stream so that an owned text can be handed to the value
        // instead of going through HRSL_SetText.
        strm.Detach(&output, &strText, &unLength, &bOwned);
        result = strText != nullptr && bOwned ? HRSL_OM().SetValue(a_pResult, strText, unLength, HRLN_VT_LPSTR, 0, 1)
                                              : HRSL_SetText(a_pResult, strText, unLength);
        // After a failed hand-over the buffer has no owner left, because the stream gave it up
        // above.
        if (HRLN_IS_ERROR(result) && bOwned) {
            HRSL_Mem().Free(strText);
        }
        // The detached buffer now belongs elsewhere; the reset keeps the freeing of the context
        // from touching it.
        HRSL_InitStream(&output);
    } else if (a_pPage->pParent != nullptr) {
        // Through the caller's output path: pushed when the caller pushes.
        for (STRM* pStream : {&output, &a_pPage->strmCompilerMessages}) {
            if (pStream->unStreamSize > 0) {
                result = HRLN_HRSL2_PAGE_Output(a_pPage->pParent, pStream->strStream, pStream->unStreamSize);
            }
        }
    } else if (a_pPage->fcScriptfinished != nullptr) {
        // An empty page is passed as an empty text, not as null, so the callback can tell it from
        // a failed run.
        MSTR text = MSTR_View(output.strStream != nullptr ? output.strStream : "", output.unStreamSize);
        result = HRLN_RETAG(a_pPage->fcScriptfinished(a_pPage->pvCookie, a_pPage, 0, a_pPage->pECB, &text), MODULE_HRSL);
    } else if (a_pPage->pECB != nullptr) {
        STRM& messages = a_pPage->strmCompilerMessages;
        if (messages.unStreamSize > 0 && a_pPage->fcOutput != nullptr) {
            HRLN_HRSL2_PAGE_Output(a_pPage, messages.strStream, messages.unStreamSize);
        }
        // Closing ends the request, so the compiler messages have to be sent before it.
        HRLN_HRSL2_REQ_Close(a_pPage);
        a_pPage->pECB = nullptr;
    }
    HRLN_HRSL2_PAGE_FreeRuntimeCtx(a_pPage);
    return result;
}

namespace {

// A page's file as the user opens it: the path without its query, its kind,
// and the file (source, or compiled when bCompiled).
struct PAGE_FILE {
    char strPath[HRLN_HRSL2_PATH_SIZE];
    uint32_t unFileType = HRLN_HRSL2_FILETYPE_HTML;
    // bCompile says that this kind of file is a page to compile; bCompiled says that the opened
    // file is the made one and not the source. A document that is not compiled has bCompile at 0.
    uint32_t bCompile = 0;
    uint32_t bCompiled = 0;
    // There is no destructor: whoever holds the record has to close this on each way out, also
    // after a failed open.
    HRLN_FILESYS_FILE* hFile = nullptr;
    HRLNP_FILE_STAMP source{};  // as opened for the user (zero when it did not open)
    uint64_t ullKept = 0;       // the page kept in memory is current: lent by this record, hFile is the source
};

// Opens the page of a_strPath for the user; ST_PATH_TOO_LONG when the path
// does not fit, else the open's result.
HRESULT32 OpenPage(HRLN_STRARG a_strPath, uintptr_t a_hUser, PAGE_FILE* a_pFile)
{
    const uint32_t unPath = MSTR_Len(a_strPath);
    // The path is a counted string, so the search is bounded by its length and the cut part gets
    // its own terminator below.
    const char* pQuery = static_cast<const char*>(std::memchr(MSTR_Raw(a_strPath), '?', unPath));
    const uint32_t unCut = pQuery != nullptr ? static_cast<uint32_t>(pQuery - MSTR_Raw(a_strPath)) : unPath;
    // One byte is kept for the terminator: with a 1024-byte buffer 1023 characters pass. hFile is
    // still null on this return.
    if (unCut >= sizeof(a_pFile->strPath)) {
        return HRLN_RESULT(ST_PATH_TOO_LONG, MODULE_HRSL);
    }
    std::memcpy(a_pFile->strPath, MSTR_Raw(a_strPath), unCut);
    a_pFile->strPath[unCut] = '\0';
    HRLN_HRSL2_GetFileType(a_pFile->strPath, &a_pFile->unFileType, &a_pFile->bCompile);
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HRSL, "Try opening Script and compile file.\n");
    // Pages are looked up beside their compiled file, other documents beside a shrunk one, whose
    // extension falls back to ".shk" when none is configured.
    const char* strExtension =
        a_pFile->bCompile
            ? HRLN_HRSL2_CompileExtension()
            : (HRLN_HRSL2_g_Config.pmstrShrinkExtension != nullptr ? HRLN_HRSL2_g_Config.pmstrShrinkExtension->strContent : ".shk");
    // The kept page is asked for just when the type is compiled, so ullKept stays 0 for other
    // documents.
    const HRESULT32 result =
        HRLN_HRSL2_PAGE_OpenScriptFile(a_pFile->strPath, a_hUser, &a_pFile->hFile, &a_pFile->bCompiled, strExtension, &a_pFile->source,
                                       a_pFile->bCompile ? &a_pFile->ullKept : nullptr);
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HRSL, "Opening %.*s as %s file with code: %08zx.\n", static_cast<int>(unCut), a_pFile->strPath,
             a_pFile->bCompiled ? "compiled" : "source", static_cast<size_t>(result));
    return result;
}

// A page whose run writes nothing but its text and constants: no variable,
// no call but write, no jump. Its output follows from the files it was made
// from alone. Small ones only: the whole output is collected before it goes.
bool WritesConstants(const HRLN_HRSL2_PAGE& a_page)
{
    constexpr uint32_t CONSTANT_PAGE_MAX = 8192;
    // Fragments and data segment count together: 5000 and 3192 bytes make 8192 and pass, one byte
    // more does not. A symbol table means the page has variables.
    if (a_page.strmFragments.unStreamSize + a_page.strmDSeg.unStreamSize > CONSTANT_PAGE_MAX || a_page.pActualSymtab != nullptr) {
        return false;
    }
    // The reader needs a stream it may modify while a_page is const, so it works on a copy of the
    // stream record.
    STRM code = a_page.strmCSeg;
    const uint32_t unInstructions = code.unStreamSize / HRLN_HRSL2_INSTRUCTION_SIZE;
    for (uint32_t i = 0; i < unInstructions; ++i) {
        HRLN_HRSL2_INSTRUCTION ins{};
        if (HRLN_IS_ERROR(HRLN_HRSL2_COMPILER_ReadInstruction(&code, static_cast<int64_t>(i) * HRLN_HRSL2_INSTRUCTION_SIZE, &ins, nullptr))) {
            return false;
        }
        // The name table is read just for a named function within its range; any other call leaves
        // pName null and is refused below.
        const MSTR* pName = ins.byCmd == HRLN_HRSL2_CMD_CALL_FUNCTION && ins.wArg16 >= HRLN_HRSL2_FIRST_NAMED_FUNCTION &&
                                    ins.wArg16 < HRLN_HRSL2_MAX_FUNCTIONS && a_page.apmstrFunctionNames != nullptr
                                ? a_page.apmstrFunctionNames[ins.wArg16]
                                : nullptr;
        const bool bWrite = pName != nullptr && std::string_view(pName->strContent, pName->unLength) == "write";
        // This is a list of what is allowed, so an opcode added later makes a page not keepable
        // until it is named here.
        if (!bWrite && ins.byCmd != HRLN_HRSL2_CMD_PUSH_LITERAL && ins.byCmd != HRLN_HRSL2_CMD_CALC && ins.byCmd != HRLN_HRSL2_CMD_END) {
            return false;
        }
    }
    return true;
}

// The record the loaded page's output may be kept under: a page answering a
// GET of its own, writing constants only, made from files that stand; 0 else.
uint64_t KeepableUnder(const HRLN_HRSL2_RT_CTX* a_pPage, uint32_t a_bFramed, const HRLN_OMU_VALUE* a_pResult, const PAGE_FILE& a_file)
{
    const ECB* pECB = a_pPage->pECB;
    // Kept output is replayed to later requests, so anything tied to this run's receiver rules it
    // out: framing, a result value, a parent page, a finish callback or a missing direct output.
    if (a_bFramed != 0 || a_pResult != nullptr || a_pPage->pParent != nullptr || a_pPage->fcScriptfinished != nullptr ||
        a_pPage->fcOutput == nullptr || pECB == nullptr || HRLN_ECB_Method(pECB) != HRLN_HTTP_METHOD_GET || !a_file.bCompile ||
        !WritesConstants(a_pPage->page)) {
        return 0;
    }
    return HRLN_HRSL2_MADE_Current(*HRLN_HRSL2_g_pFileSys, a_file.strPath, a_file.source);
}

// The whole output at once, framed by its length, the configured headers of
// the path as for every answer.
HRESULT32 AnswerOutput(ECB** a_ppECB, const MSTR& a_output)
{
    // The caller's pointer is cleared before sending, so the request counts as used even if
    // sending fails and cannot be answered a second time.
    ECB* pECB = *a_ppECB;
    *a_ppECB = nullptr;
    return HRLN_RETAG(pECB->HTTP_SendResponse(&pECB, &a_output, nullptr, nullptr, nullptr, nullptr), MODULE_HRSL);
}

// Runs the page collecting its output, keeps it under the record and answers
// with it; a run that fails or leaves messages ends as any page run does.
HRESULT32 RunAndKeep(HRLN_HRSL2_RT_CTX* a_pPage, const char* a_strPath, uint64_t a_ullMade)
{
    const HRLN_HRSL2_PFN_OUTPUT fcOutput = a_pPage->fcOutput;
    // Without an output function the text gathers in strmOutput instead of going out piece by
    // piece. It is restored right after the run because the fallback below sends through it.
    a_pPage->fcOutput = nullptr;
    HRESULT32 run = RunOutcome(HRLN_HRSL2_IL_Run(a_pPage));
    a_pPage->fcOutput = fcOutput;
    const STRM& output = a_pPage->strmOutput;
    if (HRLN_IS_ERROR(run) || HRSL_IsPause(run) || a_pPage->strmCompilerMessages.unStreamSize > 0) {
        // Collected text goes out before the finish sends the messages, which keeps the order of
        // an ordinary run. A failed send becomes the result of the run.
        if (!HRLN_IS_ERROR(run) && output.unStreamSize > 0) {
            run = HRLN_HRSL2_PAGE_Output(a_pPage, output.strStream, output.unStreamSize);
        }
        return HRLN_HRSL2_PAGE_FinalizeRun(a_pPage, run, nullptr);
    }
    const MSTR text = MSTR_View(output.strStream != nullptr ? output.strStream : "", output.unStreamSize);
    // text is a view into the context's output stream, so both keeping and answering must happen
    // before the context is freed.
    HRLN_HRSL2_KEPT_KeepOutput(a_strPath, a_ullMade, text.strContent, text.unLength);
    const HRESULT32 result = AnswerOutput(&a_pPage->pECB, text);
    HRLN_HRSL2_PAGE_FreeRuntimeCtx(a_pPage);
    return result;
}

}  // namespace

// True means that the request is used up and answered; false leaves it unused, and the caller goes
// on with the ordinary processing.
bool HRLN_HRSL2_PAGE_AnswerKept(ECB* a_pECB)
{
    const HRLN_FILESYS_IF* pFs = HRLN_HRSL2_g_pFileSys;
    if (pFs == nullptr || HRLN_HRSL2_g_bShuttingDown || HRLN_ECB_Method(a_pECB) != HRLN_HTTP_METHOD_GET) {
        return false;
    }
    const char* strPath = a_pECB->strPath;
    // The query is cut off because constant output cannot depend on it: "/a.x?b=1" is looked up as
    // "/a.x".
    const size_t unCut = std::strcspn(strPath, "?");
    char strSource[HRLN_HRSL2_PATH_SIZE];
    if (unCut >= sizeof(strSource)) {
        return false;
    }
    std::memcpy(strSource, strPath, unCut);
    strSource[unCut] = '\0';
    // Asked before the file is opened, so pages without kept output cost no extra open.
    if (!HRLN_HRSL2_KEPT_HasOutput(strSource)) {
        return false;
    }
    // The page as the user opens it: refused, missing or changed, it runs as ever.
    HRLN_FILESYS_FILE* hFile = nullptr;
    if (HRLN_IS_ERROR(HRLN_HRSL2_FileOpen(strSource, "rb", a_pECB->hUser, &hFile))) {
        // A failed open can still hand back a file, as it does when authentication is missing, so
        // the handle is tested separately from the result.
        if (hFile != nullptr) {
            pFs->fclose(hFile);
        }
        return false;
    }
    HRLNP_FILE_STAMP stamp{};
    const bool bStamped = HRLN_HRSL2_StampOf(*pFs, hFile, &stamp);
    pFs->fclose(hFile);
    MSTR output = MSTR_EMPTY_VIEW();
    // A file that cannot be stamped asks for record 0, under which RunAndKeep stores nothing.
    if (!HRLN_HRSL2_KEPT_Output(strSource, bStamped ? HRLN_HRSL2_MADE_Current(*pFs, strSource, stamp) : 0, &output)) {
        return false;
    }
    // The result of the send is dropped: the request is gone either way, and returning false would
    // make the caller answer it again.
    AnswerOutput(&a_pECB, output);
    return true;
}

bool HRLN_HRSL2_PAGE_Opens(HRLN_STRARG a_strPath, uintptr_t a_hUser)
{
    const HRLN_FILESYS_IF* pFs = HRLN_HRSL2_FileSys(__func__);
    PAGE_FILE file;
    const HRESULT32 result = pFs != nullptr ? OpenPage(a_strPath, a_hUser, &file) : HRSL_BAD_STATE;
    // Closed whether or not the open succeeded. A handle can exist only if OpenPage ran, and that
    // requires pFs to be set.
    if (file.hFile != nullptr) {
        pFs->fclose(file.hFile);
    }
    return !HRLN_IS_ERROR(result);
}

// Takes over a_pPage. Failures before the run are delivered through HRLN_HRSL2_PAGE_FinalizeRun
// and mostly return HRSL_OK, because the request has been dealt with; a run returns its own final
// result. The caller must not finish the page again in either case.
HRESULT32 HRLN_HRSL2_PAGE_Process(HRLN_STRARG a_strPath, uint32_t a_bFramed, uintptr_t a_hUser, HRLN_HRSL2_RT_CTX* a_pPage,
                                  HRLN_OMU_VALUE* a_pResult)
{
    if (HRLN_HRSL2_g_bShuttingDown) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HRSL, " Failed: INFO: Server is shutting down.\n");
        if (a_pPage != nullptr) {
            HRLN_HRSL2_PAGE_FinalizeRun(a_pPage, HRSL_SHUTTING_DOWN, a_pResult);
        }
        return HRSL_SHUTTING_DOWN;
    }
    HRLN_GUARD_PTR(MODULE_HRSL, a_pPage);
    HRLN_GUARD_PTR(MODULE_HRSL, a_strPath);
    const HRLN_FILESYS_IF* pFs = HRLN_HRSL2_FileSys(__func__);
    if (pFs == nullptr) {
        HRLN_HRSL2_PAGE_FinalizeRun(a_pPage, HRSL_BAD_STATE, a_pResult);
        return HRSL_OK;
    }
    PAGE_FILE file;
    HRESULT32 result = OpenPage(a_strPath, a_hUser, &file);
    if (HRLN_HAS_STATUS(result, ST_PATH_TOO_LONG)) {
        HRLN_HRSL2_PAGE_FinalizeRun(a_pPage, HRSL_PATH_TOO_LONG, a_pResult);
        return HRSL_OK;
    }
    char* const strPath = file.strPath;
    const uint32_t unFileType = file.unFileType;
    const uint32_t bCompile = file.bCompile;
    const uint32_t bCompiled = file.bCompiled;
    // A reference, because sending, loading and upgrading may replace or clear the handle, and the
    // closes below must see the current one.
    HRLN_FILESYS_FILE*& hFile = file.hFile;
    if (HRLN_HAS_STATUS(result, ST_NOT_FOUND)) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_HRSL, "Error opening source file (not found)\n");
        HRLN_HRSL2_PAGE_FinalizeRun(a_pPage, HRSL_NOT_FOUND, a_pResult);
        return HRSL_OK;
    }
    STRM messages;
    HRSL_InitStream(&messages);
    // The error is carried to the end of the function, where a missing authentication still needs
    // the open file.
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error opening source file.\n");
    } else if (!bCompile) {
        // Receives the handle by address and may take it over, so just a handle left behind is
        // closed. The document is the whole answer, which is why the context is freed without a
        // finish.
        result = HRLN_HRSL2_REQ_SendDocument(a_pPage, &hFile);
        if (hFile != nullptr) {
            pFs->fclose(hFile);
        }
        HRLN_HRSL2_PAGE_FreeRuntimeCtx(a_pPage);
        return HRLN_IS_ERROR(result) ? result : HRSL_OK;
    } else if (file.ullKept != 0) {
        // The page is lent from memory; hFile is the source here and is closed below like any
        // other.
        result = HRLN_HRSL2_KEPT_LendMade(strPath, file.ullKept, &a_pPage->page);
    } else if (!bCompiled) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HRSL, "Try compiling Script.\n");
        // Taken before the compiler reads the file, so an edit made during the compile is not
        // credited to the stored result.
        const HRLN_HRSL2_SOURCE source = HRLN_HRSL2_SourceOf(*pFs, strPath, HRLN_HRSL2_SystemUser(), hFile);
        result = HRLN_HRSL2_STRM_SrcFile2Page(hFile, unFileType, a_bFramed, &messages, &a_pPage->page, strPath);
        TraceCompilerMessages(strPath, messages, result);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Error compiling script.\n");
            // A broken page is the server's fault, whatever the compiler's reason.
            result = HRSL_FAILED;
        } else {
            // The result is not looked at: the page is already in memory and runs even if its
            // compiled file cannot be stored.
            HRLN_HRSL2_PAGE_StoreCompiled(strPath, &a_pPage->page, &source);
        }
    } else {
        UPGRADE upgrade{strPath, a_hUser};
        // Upgrade is called back during the load and may swap hFile for the patched file. The last
        // argument ties the loaded page to the source as it was opened.
        result = HRLN_HRSL2_KEPT_LoadCompiled(strPath, &hFile, &a_pPage->page, Upgrade, &upgrade,
                                              HRLN_HRSL2_MADE_Current(*pFs, strPath, file.source));
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error loading compiled file.");
        }
    }
    HRSL_Strm().FreeStream(&messages);
    if (!HRLN_IS_ERROR(result)) {
        // The page no longer needs its file, and closing it now avoids holding the handle through
        // a long or paused run.
        pFs->fclose(hFile);
        a_pPage->unFramed = a_bFramed;
        if (const uint64_t ullMade = KeepableUnder(a_pPage, a_bFramed, a_pResult, file)) {
            // RunAndKeep answers and frees the context itself, so the finish below must not follow
            // it.
            return RunAndKeep(a_pPage, strPath, ullMade);
        }
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HRSL, "Try Running compiled file.\n");
        const HRESULT32 run = RunOutcome(HRLN_HRSL2_IL_Run(a_pPage));
        result = HRLN_HRSL2_PAGE_FinalizeRun(a_pPage, run, a_pResult);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error finalizing running script (3).\n");
        }
        return result;
    }
    if (HRLN_HAS_STATUS(result, ST_NOT_AUTHENTICATED) && hFile != nullptr) {
        // The file returned with the refusal is passed on, so this has to come before the close.
        // The outcome replaces the open's error.
        result = HRLN_HRSL2_REQ_NeedsAuth(a_pPage, hFile);
    }
    if (hFile != nullptr) {
        pFs->fclose(hFile);
    }
    // This point is reached on failure alone, but the authentication step may have turned the
    // result into a success. HRSL_FAILED then stands in, or the finish would deliver an empty page
    // as a good one.
    HRLN_HRSL2_PAGE_FinalizeRun(a_pPage, HRLN_IS_ERROR(result) ? result : HRSL_FAILED, a_pResult);
    return HRSL_OK;
}

// Unlike RunInContext, this frees neither the stream nor a context whose load failed; both stay
// with the caller.
HRESULT32 HRLN_HRSL2_PAGE_RunCmplStrm(HRLN_HRSL2_RT_CTX* a_pCtx, STRM* a_pstrmCompiled)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pstrmCompiled);
    bool bLoaded = false;
    return LoadAndRun(a_pCtx, a_pstrmCompiled, &bLoaded, " Failed: Error finalizing running script (2).\n");
}

HRESULT32 HRLN_HRSL2_PAGE_RunSrcStrm(STRM* a_pSource, ECB* a_pECB, HRLN_HRSL2_RT_CTX* a_pCallingCtx,
                                     HRLN_HRSL2_PFN_OUTPUT a_fcScriptfinished, void* a_pvCookie, STRM* a_strmMessages)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pSource);
    // The finish serves a parent page before a callback, so on success a callback given along with
    // a calling context would not be called.
    if (a_pCallingCtx != nullptr && a_fcScriptfinished != nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, HRSL_NULL_PARAM, "Calling with calling context and Finish callback is forbidden.\n");
    }
    STRM compiled;
    HRESULT32 result = CompileSource(a_pSource, &compiled, a_strmMessages);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HRLN_HRSL2_RT_CTX* pCtx = nullptr;
    // a_pECB, the callback and its cookie are used only when there is no calling context.
    result = a_pCallingCtx != nullptr ? HRLN_HRSL2_PAGE_InheritRuntimeCtx(a_pCallingCtx, &pCtx)
                                      : HRLN_HRSL2_PAGE_CreateRuntimeCtx(a_pECB, nullptr, a_fcScriptfinished, a_pvCookie, &pCtx);
    if (HRLN_IS_ERROR(result)) {
        HRSL_Strm().FreeStream(&compiled);
        HRLN_FAIL(HRLN_LVL_INFO, result, "%s", a_pCallingCtx != nullptr ? " Failed: Error inheriting HRSL runtime page.\n"
                                                                         : " Failed: Error creating HRSL runtime page.\n");
    }
    return RunInContext(pCtx, &compiled, "Runtime Context created (3): %p\n");
}

// Runs a source whose text goes to a_pOutput and not to the client: ScriptletOutput is the finish
// callback and a_pOutput its cookie. If the run pauses, the text arrives after it is resumed, so
// a_pOutput and a_pvVariableArg must live until then.
HRESULT32 HRLN_HRSL2_PAGE_RunScriptlet(ECB* a_pECB, STRM* a_pSource, STRM* a_pOutput, HRLN_HRSL2_PFN_SCRIPTLET_VAR a_pfnVariable,
                                       void* a_pvVariableArg)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pSource);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pOutput);
    STRM compiled;
    HRESULT32 result = CompileSource(a_pSource, &compiled, nullptr);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HRLN_HRSL2_RT_CTX* pCtx = nullptr;
    result = HRLN_HRSL2_PAGE_CreateRuntimeCtx(a_pECB, nullptr, ScriptletOutput, a_pOutput, &pCtx);
    if (HRLN_IS_ERROR(result)) {
        HRSL_Strm().FreeStream(&compiled);
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Error creating HRSL runtime page.\n");
    }
    // Set between creating and running the context, so the script can look up variables from its
    // first instruction on.
    pCtx->pfnScriptletVar = a_pfnVariable;
    pCtx->pvScriptletVarArg = a_pvVariableArg;
    return RunInContext(pCtx, &compiled, "Runtime Context created (4): %p\n");
}

HRESULT32 HRLN_HRSL2_PAGE_RunContinue(void* a_pvCookie, HRESULT32 a_unStatus, HRLN_OMU_VALUE* a_pValue)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pvCookie);
    auto* pCtx = static_cast<HRLN_HRSL2_RT_CTX*>(a_pvCookie);
    // HRLN_HRSL2_PAGE_Resume accepts a null value and pushes nothing. Here null is an error, and
    // the page is finished at once so that it does not stay paused.
    if (a_pValue == nullptr) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, HRSL_NULL_PARAM, " Null Parameter: a_pValue\n");
        HRLN_HRSL2_PAGE_FinalizeRun(pCtx, HRSL_NULL_PARAM, nullptr);
        return HRSL_NULL_PARAM;
    }
    return HRLN_HRSL2_PAGE_Resume(pCtx, a_unStatus, a_pValue);
}

// Each round finishes one page and moves to its parent, carrying status and value along. Suppose
// page A inserted B and B was paused: round one runs B to its end, round two pushes an empty value
// onto A and runs A. If B fails, A is not run but finished with the same error.
HRESULT32 HRLN_HRSL2_PAGE_Resume(HRLN_HRSL2_RT_CTX* a_pCtx, HRESULT32 a_unStatus, HRLN_OMU_VALUE* a_pValue)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRLN_HRSL2_RT_CTX* pCtx = a_pCtx;
    HRESULT32 status = a_unStatus;
    HRLN_OMU_VALUE* pValue = a_pValue;
    // Declared outside the loop because pValue may still point to it in the next round.
    HRLN_OMU_VALUE empty = {nullptr, 0, HRLN_VT_EMPTY, HRLN_OMU_FLAG_INLINE};
    for (;;) {
        if (pCtx->pRunningTemplate != nullptr) {
            HRLN_HRSL2_RT_CTX* pCaller = pCtx->pParent;
            // The template's result answers its caller's call.
            HRLN_OMU_VALUE* pResult = pValue != nullptr ? pValue : &empty;
            const HRESULT32 templ = HRLN_HRSL2_TEMPL_RunContinue(pCtx->pRunningTemplate, pValue, pResult);
            // A template that paused again waits for another resume; one without a calling page
            // has nobody to go on with, so its result is final.
            if (HRSL_IsPause(templ) || pCaller == nullptr) {
                HRSL_OM().CleanupValue(&empty);
                return HRSL_IsPause(templ) ? HRSL_PAUSED : templ;
            }
            // The page that ran the template goes on with its result.
            pCtx = pCaller;
            pValue = pResult;
            // A failed template overrides the incoming status, so the calling page below is ended
            // instead of run.
            if (HRLN_IS_ERROR(templ)) {
                status = templ;
            }
        }
        if (pValue != nullptr) {
            // The value is moved onto the page's stack, so its former content must not be used
            // afterwards.
            HRLN_HRSL2_IL_PushValue(pCtx, pValue, HRLN_HRSL2_PUSH_MOVE);
        }
        // An error status skips the run and goes straight to the finish.
        const HRESULT32 run = RunOutcome(HRLN_IS_ERROR(status) ? status : HRLN_HRSL2_IL_Run(pCtx));
        // Read before the finish, which may free pCtx.
        HRLN_HRSL2_RT_CTX* pParent = pCtx->pParent;
        const HRESULT32 finished = HRLN_HRSL2_PAGE_FinalizeRun(pCtx, run, nullptr);
        if (HRLN_IS_ERROR(finished)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, finished, " Failed: Error finalizing running script (1).\n");
        }
        // A pause stops the climb: the parent has to wait until this page is really done.
        if (pParent == nullptr || HRSL_IsPause(finished)) {
            return finished;
        }
        // The inserted page is done: the page that inserted it goes on, its
        // call answered with an empty value (or ended by the child's failure).
        pCtx = pParent;
        status = HRLN_IS_ERROR(finished) ? finished : HRSL_OK;
        // Made new each round, because the push in an earlier round may have moved its content
        // away.
        empty = {nullptr, 0, HRLN_VT_EMPTY, HRLN_OMU_FLAG_INLINE};
        pValue = &empty;
    }
}
