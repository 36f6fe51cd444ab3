// Built-ins on files: InsertFile and ReadFile (a page runs in a child context,
// any other file is copied), OldInsertF, GetParamFromInsertFile, ExistFile.
#include <cstdio>
#include <cstring>

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Runtime.h"

namespace {

// ReadWhole and HRLN_HRSL2_CopyFileOn read with this count into buffers that CopyFile and
// HRLN_HRSL2_CopyFileOn allocate with it, so the allocations and the reads must keep using the
// same constant.
constexpr uint32_t READ_BLOCK = 16384;
// Limit for the name as the page passes it, query included, because Insert tests it before the cut
// at '?'. A name of exactly 512 characters passes, and Insert's buffer has one more byte for the
// terminator.
constexpr uint32_t INSERT_NAME_MAX = 512;

// The choice between running and copying rests on this flag alone; the file type is fetched but
// not used. The flag starts at 0, so a path for which the call sets nothing counts as a plain
// file.
bool IsCompilePage(const char* a_strPath)
{
    uint32_t unType = 0;
    uint32_t bCompile = 0;
    HRLN_HRSL2_GetFileType(a_strPath, &unType, &bCompile);
    return bCompile != 0;
}

// Counts the contexts above the given one by following pParent, so the page that was requested
// itself has depth 0. If page A inserts B and B inserts C, the depth seen from C is 2.
uint32_t InsertDepth(const HRLN_HRSL2_RT_CTX* a_pCtx)
{
    uint32_t unDepth = 0;
    for (const HRLN_HRSL2_RT_CTX* p = a_pCtx->pParent; p != nullptr; p = p->pParent) {
        ++unDepth;
    }
    return unDepth;
}

// The child keeps its own copies of the inserting call's arguments: the call's
// own values go when the call returns, also when the page pauses.
HRESULT32 CopyArguments(HRLN_HRSL2_RT_CTX* a_pChild, int32_t a_nArgc, HRLN_OMU_VALUE* a_avalArgv)
{
    // Without arguments pIncludeArgs is left alone, and GetParamFromInsertFile takes a null
    // pIncludeArgs as the sign that the page was not inserted.
    if (a_nArgc <= 0) {
        return HRSL_OK;
    }
    auto* aCopy = static_cast<HRLN_OMU_VALUE*>(HRSL_Mem().NewZeroed(static_cast<uint32_t>(a_nArgc) * sizeof(HRLN_OMU_VALUE)));
    if (aCopy == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HRSL, "pIncludeArgs");
    }
    // The array is hung into the child before it is filled, so after a failed copy it belongs to
    // the child and InsertPage has just the child to free.
    a_pChild->pIncludeArgs = aCopy;
    for (int32_t i = 0; i < a_nArgc; ++i) {
        HRSL_OM().InitEmptyValue(&aCopy[i]);
        // The count takes in slot i before its copy is tried. Whenever the loop stops, it covers
        // exactly the slots that were initialised, including one whose copy failed.
        a_pChild->unIncludeArgs = static_cast<uint32_t>(i + 1);
        const HRESULT32 result = HRSL_OM().CopyValue(&a_avalArgv[i], &aCopy[i]);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    return HRSL_OK;
}

// Runs the page in a context inherited from the inserting one. The child is freed here when its
// preparation fails; once HRLN_HRSL2_PAGE_Process has been called, this function does not touch it
// any more, whatever the result, since the page may be paused and still need it.
HRESULT32 InsertPage(HRLN_HRSL2_RT_CTX* a_pCtx, const char* a_strPath, bool a_bRead, int32_t a_nArgc, HRLN_OMU_VALUE* a_avalArgv,
                     HRLN_OMU_VALUE* a_pResult)
{
    // A page that inserts itself would nest without end.
    if (InsertDepth(a_pCtx) >= HRLN_HRSL2_MAX_INSERT_DEPTH) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "InsertFile", "Pages inserted deeper than %u levels.\n",
                            static_cast<unsigned>(HRLN_HRSL2_MAX_INSERT_DEPTH));
        return HRLN_RESULT(ST_NO_MEMORY, MODULE_HRSL);
    }
    HRLN_HRSL2_RT_CTX* pChild = nullptr;
    HRESULT32 result = HRLN_HRSL2_PAGE_InheritRuntimeCtx(a_pCtx, &pChild);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "InsertFile", result, " Failed: Error inheriting HRSL runtime page.\n");
    }
    result = CopyArguments(pChild, a_nArgc, a_avalArgv);
    // A URL set by OldInsertF goes on to the child as a string of its own, because the inserting
    // context frees its string when OldInsertF runs there again.
    if (!HRLN_IS_ERROR(result) && (a_pCtx->page.byRunState & HRLN_HRSL2_RUN_OWN_URL) != 0 && a_pCtx->pmstrOwnURL != nullptr) {
        result = HRLN_RETAG(HRSL_Str().Copy(a_pCtx->pmstrOwnURL, &pChild->pmstrOwnURL), MODULE_HRSL);
        pChild->page.byRunState |= HRLN_HRSL2_RUN_OWN_URL;
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_HRSL2_PAGE_FreeRuntimeCtx(pChild);
        return result;
    }
    // For ReadFile the page's output must not go to the client: the child loses its output
    // function, and the page processing gets a_pResult instead. InsertFile keeps the function and
    // passes no result.
    if (a_bRead) {
        pChild->fcOutput = nullptr;
    }
    // Cleared before the run, so that an error found here afterwards belongs to this insertion and
    // not to an earlier one of the same page. A paused page has not ended yet, which is why the
    // status is not looked at in that case.
    a_pCtx->hrInsertStatus = HRSL_OK;
    result = HRLN_HRSL2_PAGE_Process(a_strPath, 1, HRLN_HRSL2_RequestUser(pChild), pChild, a_bRead ? a_pResult : nullptr);
    // The page processing answers for the request; how the page itself ended
    // decides whether the inserting page goes on.
    if (!HRLN_IS_ERROR(result) && !HRSL_IsPause(result) && HRLN_IS_ERROR(a_pCtx->hrInsertStatus)) {
        result = a_pCtx->hrInsertStatus;
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "InsertFile", "Error during HRSL interpreting of the file to insert.\n");
    }
    return result;
}

// ReadFile of a file that is no page: its text is the call's result.
HRESULT32 ReadWhole(const HRLN_FILESYS_IF& a_fs, HRLN_FILESYS_FILE* a_hFile, char* a_pBuffer, HRLN_OMU_VALUE* a_pResult)
{
    STRM collected;
    HRSL_InitStream(&collected);
    HRESULT32 result = HRSL_OK;
    while (!HRLN_IS_ERROR(result)) {
        // A count of zero or less ends the loop, and what was collected until then becomes the
        // result.
        const int32_t nRead = a_fs.fread(a_pBuffer, 1, READ_BLOCK, a_hFile);
        if (nRead <= 0) {
            break;
        }
        result = HRLN_RETAG(HRSL_Strm().Write(&collected, a_pBuffer, static_cast<uint32_t>(nRead)), MODULE_HRSL);
    }
    if (!HRLN_IS_ERROR(result)) {
        char* strText = nullptr;
        uint32_t unLength = 0;
        uint32_t bOwned = 0;
        // Detach takes the text out of the stream, so a large file need not be copied once more
        // into the value. An empty file may leave no owned buffer; the result is then an empty
        // text.
        HRSL_Strm().Detach(&collected, &strText, &unLength, &bOwned);
        result = strText != nullptr && bOwned ? HRSL_OM().SetValue(a_pResult, strText, unLength, HRLN_VT_LPSTR, 0, 1)
                                              : HRSL_SetText(a_pResult, "", 0);
        // After a successful SetValue the buffer belongs to the value. It is freed here just for
        // the failing case; freeing it on success would leave the value with a dead pointer.
        if (HRLN_IS_ERROR(result) && bOwned) {
            HRSL_Mem().Free(strText);
        }
    }
    // Needed on both paths: after a failed write the stream still holds the text collected so far.
    HRSL_Strm().FreeStream(&collected);
    return result;
}

// Opens the file for the request's user, then either reads it whole into a_pResult and closes it
// here, or hands it to the context, after which HRLN_HRSL2_CopyFileOn is the one to close it.
HRESULT32 CopyFile(HRLN_HRSL2_RT_CTX* a_pCtx, const char* a_strPath, bool a_bRead, HRLN_OMU_VALUE* a_pResult)
{
    const HRLN_FILESYS_IF* pFs = HRLN_HRSL2_FileSys("InsertFile");
    HRLN_FILESYS_FILE* hFile = nullptr;
    // A web path under the file rules: never a storage file by its kind.
    HRESULT32 result = pFs != nullptr ? HRLN_RETAG(pFs->FileOpen(a_strPath, "rb", HRLN_HRSL2_RequestUser(a_pCtx), &hFile), MODULE_HRSL)
                                      : HRSL_BAD_STATE;
    if (HRLN_IS_ERROR(result)) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "InsertFile", "Error opening file.\n");
        return result;
    }
    if (!a_bRead) {
        // The context holds the file while the copy waits for the socket.
        a_pCtx->hCopiedFile = hFile;
        return HRLN_HRSL2_CopyFileOn(a_pCtx);
    }
    char* pBuffer = static_cast<char*>(HRSL_Mem().New(READ_BLOCK));
    if (pBuffer == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_HRSL, "strBuffer");
        result = HRSL_NO_MEMORY;
    } else {
        result = ReadWhole(*pFs, hFile, pBuffer, a_pResult);
    }
    HRSL_Mem().Free(pBuffer);
    pFs->fclose(hFile);
    return result;
}

// InsertFile or ReadFile with the path already cut at its query.
HRESULT32 Insert(HRLN_HRSL2_RT_CTX* a_pCtx, bool a_bRead, int32_t a_nArgc, HRLN_OMU_VALUE* a_avalArgv, HRLN_OMU_VALUE* a_pResult)
{
    if (a_nArgc < 1 || a_avalArgv == nullptr) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "InsertFile", "Expecting at least 1 parameter: InsertFile( FileName ).");
        return HRSL_NULL_PARAM;
    }
    const char* strName = nullptr;
    uint32_t unName = 0;
    HRESULT32 result = HRSL_ArgTextOrNull(&a_avalArgv[0], &strName, &unName);
    if (!HRLN_IS_ERROR(result) && strName == nullptr) {
        // A null value fails without a message of its own, while an empty text below is reported
        // as an empty file name.
        return HRSL_BAD_PARAM;
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    if (unName == 0) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "InsertFile", "Empty file name.\n");
        return HRSL_NULL_PARAM;
    }
    if (unName > INSERT_NAME_MAX) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "InsertFile", "File path too long.\n");
        return HRSL_NULL_PARAM;
    }
    char strPath[INSERT_NAME_MAX + 1];
    std::memcpy(strPath, strName, unName);
    strPath[unName] = '\0';
    // The query is cut from the path alone. For '/a/menu?x=1' the file is '/a/menu', but the child
    // still gets the uncut text as its argument 0.
    char* pQuery = std::strchr(strPath, '?');
    if (pQuery != nullptr) {
        *pQuery = '\0';
    }
    result = IsCompilePage(strPath) ? InsertPage(a_pCtx, strPath, a_bRead, a_nArgc, a_avalArgv, a_pResult)
                                    : CopyFile(a_pCtx, strPath, a_bRead, a_pResult);
    if (HRLN_IS_ERROR(result)) {
        // The name comes from the page and may come from the request: escaped.
        MSTR escaped = MSTR_EMPTY_VIEW();
        uint32_t bChanged = 0;
        const MSTR name = MSTR_View(strPath, static_cast<uint32_t>(std::strlen(strPath)));
        // Without an encoder, or when encoding fails, the message shows an empty name rather than
        // the raw one.
        const bool bEscaped = HRLN_HRSL2_g_pURLEncoder != nullptr &&
                              !HRLN_IS_ERROR(HRLN_HRSL2_g_pEscaper->EncodeEx(&name, HRLN_HRSL2_g_pURLEncoder, 0, &escaped, &bChanged));
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "InsertFile", "Cannot insert file '%.*s': %08X.",
                            bEscaped ? static_cast<int>(escaped.unLength) : 0, bEscaped ? escaped.strContent : "",
                            static_cast<unsigned>(result));
        // The escaper's buffer is given back just when bChanged is set; it starts at 0, so a
        // skipped encoding frees nothing.
        if (bChanged) {
            HRLN_HRSL2_g_pEscaper->FreeBuffer(&escaped.strContent);
        }
    }
    return result;
}

}  // namespace

// One function serves two script names and tells them apart by the name it was called with.
// Exactly "InsertFile" writes to the output; another name, or none, selects reading into the
// result.
HRSL_BUILTIN(HRLN_HRSL2_FNC_InsertFile)
{
    (void)a_unFlags;
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    const bool bInsert = a_pmstrName != nullptr && a_pmstrName->unLength == 10 && std::memcmp(a_pmstrName->strContent, "InsertFile", 10) == 0;
    return Insert(a_pCtx, !bInsert, a_nArgc, a_avalArgv, a_pResult);
}

// Copies the file held by the context to the output and can be called again after a pause. The
// position in the open file is the whole state: a block is written before the pause is tried, so
// the next call goes on with the block after it. A file of 40000 bytes goes out as 16384, 16384
// and 7232 bytes.
HRESULT32 HRLN_HRSL2_CopyFileOn(HRLN_HRSL2_RT_CTX* a_pCtx)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    const HRLN_FILESYS_IF* pFs = HRLN_HRSL2_g_pFileSys;
    HRLN_GUARD_PTR(MODULE_HRSL, pFs);
    char* pBuffer = static_cast<char*>(HRSL_Mem().New(READ_BLOCK));
    HRESULT32 result = HRSL_OK;
    // Without a buffer the loop is skipped, but the code still runs to the end, where the file is
    // closed.
    if (pBuffer == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_HRSL, "strBuffer");
        result = HRSL_NO_MEMORY;
    }
    while (!HRLN_IS_ERROR(result)) {
        const int32_t nRead = pFs->fread(pBuffer, 1, READ_BLOCK, a_pCtx->hCopiedFile);
        if (nRead <= 0) {
            break;
        }
        result = HRLN_HRSL2_PAGE_Output(a_pCtx, pBuffer, static_cast<uint32_t>(nRead));
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT_AS(HRLN_LVL_INFO, "InsertFile", result, " Failed: Error writing output.\n");
        } else if (a_pCtx->bOutputWaits != 0 && HRLN_HRSL2_REQ_PauseForOutput(a_pCtx, HRLN_HRSL2_WAIT_COPY)) {
            // On a pause the buffer goes, while hCopiedFile stays open and set for the next call.
            HRSL_Mem().Free(pBuffer);
            return HRSL_PAUSED;
        }
    }
    HRSL_Mem().Free(pBuffer);
    pFs->fclose(a_pCtx->hCopiedFile);
    // Cleared along with the close, so the context does not keep a handle that is no longer valid.
    a_pCtx->hCopiedFile = nullptr;
    return result;
}

// Keeps the whole URL in the context, where InsertPage picks it up for the child, and inserts the
// part before '?' as InsertFile would.
HRSL_BUILTIN(HRLN_HRSL2_FNC_OldInsertF)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    if (a_nArgc < 1 || a_avalArgv == nullptr) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "OldInsertF",
                            "Expecting one parameter: OldInsertF('/path/to/insert?var1=val1&var2=val2').");
        return HRSL_NULL_PARAM;
    }
    const char* strURL = nullptr;
    uint32_t unURL = 0;
    HRESULT32 result = HRSL_ArgText(&a_avalArgv[0], &strURL, &unURL);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The new string is made before the old one is freed, so a failure here leaves the context
    // with its former URL.
    MSTR* pURL = nullptr;
    result = HRLN_RETAG(HRSL_Str().CreateFromBuffer(strURL, unURL, &pURL), MODULE_HRSL);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HRSL_Str().Free(&a_pCtx->pmstrOwnURL);
    a_pCtx->pmstrOwnURL = pURL;
    a_pCtx->page.byRunState |= HRLN_HRSL2_RUN_OWN_URL;
    const char* pQuery = static_cast<const char*>(std::memchr(pURL->strContent, '?', pURL->unLength));
    HRLN_OMU_VALUE path = {nullptr, 0, HRLN_VT_EMPTY, HRLN_OMU_FLAG_INLINE};
    // For '/a/menu?x=1&y=2' the own URL keeps all of it and the path gets the first 7 characters,
    // '/a/menu'.
    result = HRSL_SetText(&path, pURL->strContent, pQuery != nullptr ? static_cast<uint32_t>(pQuery - pURL->strContent) : pURL->unLength);
    if (!HRLN_IS_ERROR(result)) {
        result = Insert(a_pCtx, false, 1, &path, a_pResult);
    }
    // May be freed even when the inserted page has paused, as CopyArguments gave the child a copy.
    HRSL_OM().CleanupValue(&path);
    return result;
}

// Index 0 is the file name given to InsertFile, and 1 is the first argument after it. After
// OldInsertF there is just index 0, the path without its query.
HRSL_BUILTIN(HRLN_HRSL2_FNC_GetParamFromInsertFile)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRSL_OM().CleanupValue(a_pResult);
    if (a_nArgc != 1 || a_avalArgv == nullptr) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "GetParamFromInsertFile",
                            "Expecting 1 parameter: GetParamFromInsertFile( ParameterNumber ).");
        return HRSL_NULL_PARAM;
    }
    if (a_pCtx->pIncludeArgs == nullptr) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "GetParamFromInsertFile", "Page not inserted via insertFile().");
        return HRSL_NULL_PARAM;
    }
    int32_t nIndex = 0;
    const HRESULT32 result = HRSL_ArgI4(&a_avalArgv[0], &nIndex);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The cast lets one comparison catch both ends: -1 becomes 4294967295 and is out of range like
    // an index that is too large.
    if (static_cast<uint32_t>(nIndex) >= a_pCtx->unIncludeArgs) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_INFO, "GetParamFromInsertFile", "Parameter out of range().");
        return HRSL_NULL_PARAM;
    }
    return HRSL_OM().CopyValue(&a_pCtx->pIncludeArgs[nIndex], a_pResult);
}

// Answers with the file's length, not with a yes or no, so an empty file gives 0 just as a missing
// one does.
HRSL_BUILTIN(HRLN_HRSL2_FNC_ExistFile)
{
    (void)a_unFlags;
    (void)a_pmstrName;
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    if (a_nArgc < 1 || a_avalArgv == nullptr) {
        HRLN_HRSL2_IL_Error(a_pCtx, HRLN_HRSL2_SEV_WARNING, "ExistFile",
                            "Expecting at least 1 parameter: ExistFile( FileName, [FileName], ...).");
        return HRSL_NULL_PARAM;
    }
    const char* strName = nullptr;
    uint32_t unName = 0;
    HRESULT32 result = HRSL_ArgText(&a_avalArgv[0], &strName, &unName);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    const char* pQuery = static_cast<const char*>(std::memchr(strName, '?', unName));
    unName = pQuery != nullptr ? static_cast<uint32_t>(pQuery - strName) : unName;
    char strPath[INSERT_NAME_MAX];
    char strCooked[INSERT_NAME_MAX];
    std::snprintf(strPath, sizeof(strPath), "%.*s", static_cast<int>(unName), strName);
    const HRLN_FILESYS_IF* pFs = HRLN_HRSL2_FileSys("ExistFile");
    uint32_t unLength = 0;
    // Opens the file to learn its length, under the same user as an insertion. A file that this
    // user cannot open therefore counts as missing.
    const auto lengthOf = [&](const char* a_strPath) {
        HRLN_FILESYS_FILE* hFile = nullptr;
        if (pFs == nullptr || HRLN_IS_ERROR(pFs->FileOpen(a_strPath, "rb", HRLN_HRSL2_RequestUser(a_pCtx), &hFile))) {
            return false;
        }
        pFs->GetFileLength(hFile, &unLength);
        pFs->fclose(hFile);
        return true;
    };
    if (!lengthOf(strPath)) {
        // The compiled form of a page, or the shrunk form of another file.
        const char* strExtension = std::strrchr(strPath, '.');
        const char* strCompiled = HRLN_HRSL2_CompileExtension();
        const MSTR* pShrink = HRLN_HRSL2_g_Config.pmstrShrinkExtension;
        const char* strAppend = "";
        // A path that already ends in the compiled extension gets nothing appended. Otherwise a
        // page gets that extension and another file the configured shrink extension, or ".shk"
        // without one: '/js/a.js' then becomes '/js/a.js.shk'.
        if (strExtension == nullptr || HRSL_Str().Strcmp(strExtension, strCompiled, HRLN_E_StringCompareMode_IgnoreCase) != 0) {
            strAppend = IsCompilePage(strPath) ? strCompiled : (pShrink != nullptr ? pShrink->strContent : ".shk");
        }
        const int nCooked = std::snprintf(strCooked, sizeof(strCooked), "%s%s", strPath, strAppend);
        // snprintf returns the length the full name would have had, so a value of the buffer's
        // size or more means a cut name. That name is not opened, since it could be a different
        // file.
        if (nCooked < 0 || nCooked >= static_cast<int>(sizeof(strCooked)) || !lengthOf(strCooked)) {
            unLength = 0;
        }
    }
    return HRSL_SetI4(a_pResult, static_cast<int32_t>(unLength));
}
