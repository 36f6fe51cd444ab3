// Page files and their compiled files: which of the two is current, compiling
// a file ahead of time, storing a compiled page, the compiler's log file.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Runtime.h"

namespace {

// A refusal of the file system's access rules, as opposed to a missing file.
bool HRSL_IsAccessError(HRESULT32 a_result)
{
    // Two inclusive status ranges count: 0xD420 still does, 0xD421 to 0xD450 do not, 0xD451 does
    // again. The status alone is not enough, the result must also be an error.
    const uint16_t wStatus = HRLN_STATUS(a_result);
    return HRLN_IS_ERROR(a_result) && ((wStatus >= 0xD3F1 && wStatus <= 0xD420) || (wStatus >= 0xD451 && wStatus <= 0xD480));
}

// The path up to its query.
HRESULT32 HRSL_PagePath(HRLN_STRARG a_strPath, char* a_strOut, uint32_t a_unSize, const char* a_strAppend)
{
    const char* strPath = MSTR_Raw(a_strPath);
    uint32_t unPath = strPath != nullptr ? MSTR_Len(a_strPath) : 0;
    // The search is bounded by the length, so it needs no terminator. "/a/b.html?x=1" is cut to
    // its first 9 characters, "/a/b.html"; without a "?" the whole path stays.
    const char* pQuery = strPath != nullptr ? static_cast<const char*>(std::memchr(strPath, '?', unPath)) : nullptr;
    if (pQuery != nullptr) {
        unPath = static_cast<uint32_t>(pQuery - strPath);
    }
    // Every page request builds two of these: copied, not printed (cut to the
    // buffer all the same).
    const size_t unAppend = std::strlen(a_strAppend);
    // Strictly less, because the terminating NUL needs a byte too: 9 characters plus ".log" make
    // 13 and need a buffer of at least 14. The sum is taken in size_t so that it cannot wrap at 32
    // bits.
    const bool bFits = static_cast<size_t>(unPath) + unAppend < a_unSize;
    HRLN_strncpy(a_strOut, strPath, a_unSize, unPath);
    HRLN_strncat(a_strOut, a_strAppend, a_unSize, static_cast<uint32_t>(unAppend));
    // A path that starts with "?" has nothing before its query and counts as empty, like a null
    // one.
    if (unPath == 0 || !bFits) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HRSL2_PAGE_CompiledPath", unPath == 0 ? HRSL_NULL_PARAM : HRSL_PATH_TOO_LONG,
                     "Page path empty or too long: %.*s\n", static_cast<int>(unPath), strPath != nullptr ? strPath : "");
    }
    return HRSL_OK;
}

// Callback for HRLN_HRSL2_WriteFileReplacing. The untyped pointer must be the HRLN_HRSL2_PAGE that
// StoreCompiled hands over with it.
HRESULT32 HRSL_WritePage(HRLN_FILESYS_FILE* a_hFile, void* a_pPage)
{
    return HRLN_HRSL2_STRM_Page2CmplFile(static_cast<HRLN_HRSL2_PAGE*>(a_pPage), a_hFile);
}

// The compiled file was written after the source's last change, and every
// file its compile read besides still stands.
bool HRSL_IsCompiledCurrent(const HRLN_FILESYS_IF& a_fs, const char* a_strSource, HRLN_FILESYS_FILE* a_hSource,
                            HRLN_FILESYS_FILE* a_hCompiled)
{
    // Any doubt counts as not current: if either stamp cannot be had, the answer is false and the
    // caller falls back to the source. The files the compile read besides are looked at only after
    // the two stamps agree.
    HRLNP_FILE_STAMP source{};
    HRLNP_FILE_STAMP compiled{};
    return HRLN_HRSL2_StampOf(a_fs, a_hSource, &source) && HRLN_HRSL2_StampOf(a_fs, a_hCompiled, &compiled) &&
           HRLN_HRSL2_CompiledIsCurrent(source, compiled) && HRLN_HRSL2_MADE_Stands(a_fs, a_strSource);
}

}  // namespace

HRESULT32 HRLN_HRSL2_PAGE_CompiledPath(HRLN_STRARG a_strPath, char* a_strOut, uint32_t a_unSize)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_strPath);
    HRLN_GUARD_PTR(MODULE_HRSL, a_strOut);
    return HRSL_PagePath(a_strPath, a_strOut, a_unSize, HRLN_HRSL2_CompileExtension());
}

// Tries the source first, because the stamp, the kept page and the age comparison all depend on
// it. On success exactly one open file goes to the caller, who must close it; the other one, if it
// was opened, is closed here.
HRESULT32 HRLN_HRSL2_PAGE_OpenScriptFile(HRLN_STRARG a_strPath, uintptr_t a_hUser, HRLN_FILESYS_FILE** a_phFile,
                                         uint32_t* a_pbCompiled, const char* a_strExtension, HRLNP_FILE_STAMP* a_pSource,
                                         uint64_t* a_pullKept)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_strPath);
    HRLN_GUARD_PTR(MODULE_HRSL, a_phFile);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pbCompiled);
    *a_phFile = nullptr;
    *a_pbCompiled = 0;
    if (a_pSource != nullptr) {
        *a_pSource = HRLNP_FILE_STAMP{};
    }
    if (a_pullKept != nullptr) {
        *a_pullKept = 0;
    }
    const HRLN_FILESYS_IF* pFs = HRLN_HRSL2_FileSys(__func__);
    if (pFs == nullptr) {
        return HRSL_BAD_STATE;
    }
    char strSource[HRLN_HRSL2_PATH_SIZE];
    char strCompiled[HRLN_HRSL2_PATH_SIZE];
    HRESULT32 result = HRSL_PagePath(a_strPath, strSource, sizeof(strSource), "");
    // Both paths must fit before anything is opened, so a source path that fits is still refused
    // when the extension makes it too long.
    if (!HRLN_IS_ERROR(result)) {
        result = HRSL_PagePath(a_strPath, strCompiled, sizeof(strCompiled),
                               a_strExtension != nullptr ? a_strExtension : HRLN_HRSL2_CompileExtension());
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HRLN_FILESYS_FILE* hSource = nullptr;
    // Opened with the caller's user: this is where that user's right to the page is decided when
    // the source is there.
    const HRESULT32 sourceOpen = HRLN_HRSL2_FileOpen(strSource, "rb", a_hUser, &hSource);
    HRLN_FILESYS_FILE* hCompiled = nullptr;
    if (HRLN_IS_ERROR(sourceOpen)) {
        // Without its source a page runs from its compiled file.
        const HRESULT32 compiledOpen = HRLN_HRSL2_FileOpen(strCompiled, "rb", a_hUser, &hCompiled);
        // An access refusal is reported as it is, with *a_pbCompiled already 1, so callers have to
        // look at the result before the flag.
        if (!HRLN_IS_ERROR(compiledOpen) || HRSL_IsAccessError(compiledOpen)) {
            *a_phFile = hCompiled;
            *a_pbCompiled = 1;
            return compiledOpen;
        }
        // The compiled file was no help either. A refusal on the source is passed on; every other
        // reason becomes "not found", the status HRLN_HRSL2_PAGE_CompileFile asks for.
        return HRSL_IsAccessError(sourceOpen) ? sourceOpen : HRSL_NOT_FOUND;
    }
    if (a_pSource != nullptr && !HRLN_HRSL2_StampOf(*pFs, hSource, a_pSource)) {
        *a_pSource = HRLNP_FILE_STAMP{};
    }
    // The assignment inside the condition is intended: it leaves the record in *a_pullKept for the
    // caller, or 0, in which case the compiled file is tried next.
    if (a_pullKept != nullptr && a_pSource != nullptr && (*a_pullKept = HRLN_HRSL2_KEPT_MadeCurrent(*pFs, strSource, *a_pSource)) != 0) {
        *a_phFile = hSource;
        return HRSL_OK;
    }
    // Opened as the system user, since the caller's user has already been let through to the
    // source. Any failure here just means running from the source.
    if (HRLN_IS_ERROR(HRLN_HRSL2_FileOpen(strCompiled, "rb", HRLN_HRSL2_SystemUser(), &hCompiled))) {
        *a_phFile = hSource;
        return HRSL_OK;
    }
    if (!HRSL_IsCompiledCurrent(*pFs, strSource, hSource, hCompiled)) {
        pFs->fclose(hCompiled);
        *a_phFile = hSource;
        return HRSL_OK;
    }
    pFs->fclose(hSource);
    *a_phFile = hCompiled;
    *a_pbCompiled = 1;
    return HRSL_OK;
}

HRESULT32 HRLN_HRSL2_PAGE_Page2CmplFilePath(HRLN_STRARG a_strPath, HRLN_HRSL2_PAGE* a_pPage)
{
    return HRLN_HRSL2_PAGE_StoreCompiled(a_strPath, a_pPage, nullptr);
}

// Storing is optional: without a usable path or file system it returns HRSL_OK, and nothing is
// written.
HRESULT32 HRLN_HRSL2_PAGE_StoreCompiled(HRLN_STRARG a_strPath, HRLN_HRSL2_PAGE* a_pPage, const HRLN_HRSL2_SOURCE* a_pSource)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_strPath);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pPage);
    char strCompiled[HRLN_HRSL2_PATH_SIZE];
    HRESULT32 result = HRLN_HRSL2_PAGE_CompiledPath(a_strPath, strCompiled, sizeof(strCompiled));
    const HRLN_FILESYS_IF* pFs = HRLN_HRSL2_FileSys(__func__);
    if (HRLN_IS_ERROR(result) || pFs == nullptr) {
        return HRSL_OK;
    }
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HRSL, "Try storing new compiled file.\n");
    result = HRLN_HRSL2_WriteFileReplacing(*pFs, strCompiled, HRLN_HRSL2_SystemUser(), HRSL_WritePage, a_pPage, a_pSource);
    // A page whose compiled file cannot be stored runs from its source.
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error writing compiled file.\n");
    }
    return HRSL_OK;
}

HRESULT32 HRLN_HRSL2_PAGE_WriteCompilerLogfile(HRLN_STRARG a_strPath, HRLN_FILESYS_FILE* a_hFile, STRM* a_strmMessages)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_strmMessages);
    // Checked before any file is opened, so an empty stream creates no log and leaves one from an
    // earlier compile untouched.
    if (a_strmMessages->unStreamSize == 0) {
        return HRSL_NOTHING;
    }
    const HRLN_FILESYS_IF* pFs = HRLN_HRSL2_FileSys(__func__);
    if (pFs == nullptr) {
        return HRSL_BAD_STATE;
    }
    HRLN_FILESYS_FILE* hFile = a_hFile;
    // The path matters only when no file is given. "/a/b.html?x=1" logs to "/a/b.html.log", and
    // "wb" replaces what that file held.
    if (hFile == nullptr) {
        char strLog[HRLN_HRSL2_PATH_SIZE];
        if (a_strPath.IsMissing() || MSTR_Raw(a_strPath) == nullptr) {
            HRLN_FAIL(HRLN_LVL_INFO, HRSL_NULL_PARAM, "strTemp was HRLN_NULL a_mstrPathToFile has NULL buffer\n");
        }
        HRESULT32 result = HRSL_PagePath(a_strPath, strLog, sizeof(strLog), ".log");
        if (!HRLN_IS_ERROR(result)) {
            result = HRLN_HRSL2_FileOpen(strLog, "wb", HRLN_HRSL2_SystemUser(), &hFile);
        }
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Error opening log output file.\n");
        }
    }
    // With an item size of 1 the return value counts bytes, so it can be compared with the stream
    // size; a short write is an error.
    const int32_t nWritten = pFs->fwrite(a_strmMessages->strStream, 1, a_strmMessages->unStreamSize, hFile);
    const HRESULT32 result =
        nWritten == static_cast<int32_t>(a_strmMessages->unStreamSize) ? HRSL_OK : HRLN_RESULT(ST_WRITE_FAILED, MODULE_HRSL);
    // Only a file opened here is closed, and before the result is checked, so that a failed write
    // does not leave it open.
    if (a_hFile == nullptr) {
        pFs->fclose(hFile);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Error writing to log output file.\n");
    }
    return HRSL_OK;
}

HRESULT32 HRLN_HRSL2_PAGE_CompileFile(HRLN_STRARG a_strPath, uint32_t a_bFramed, STRM* a_strmMessages)
{
    HRLN_GUARD_RUNNING(MODULE_HRSL, HRLN_HRSL2_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_HRSL, a_strPath);
    const char* strPath = MSTR_Raw(a_strPath);
    const uint32_t unPath = MSTR_Len(a_strPath);
    // Looks through the whole path, directories and query included. Templates leave here, before
    // a_bFramed or a_strmMessages is used.
    if (strPath != nullptr && std::string_view(strPath, unPath).find(".tmpl") != std::string_view::npos) {
        return HRLN_HRSL2_TEMPL_CompileTemplate(a_strPath);
    }
    const HRLN_FILESYS_IF* pFs = HRLN_HRSL2_FileSys(__func__);
    if (pFs == nullptr) {
        return HRSL_BAD_STATE;
    }
    HRLN_FILESYS_FILE* hFile = nullptr;
    uint32_t bCompiled = 0;
    HRESULT32 result = HRLN_HRSL2_PAGE_OpenScriptFile(a_strPath, HRLN_HRSL2_SystemUser(), &hFile, &bCompiled);
    if (HRLN_HAS_STATUS(result, ST_NOT_FOUND)) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_HRSL, "Error opening source file.\n");
        return HRSL_NOT_FOUND;
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Error opening source file.\n");
    }
    // Nothing to compile: the compiled file is current, or stands without its source.
    if (bCompiled) {
        pFs->fclose(hFile);
        return HRSL_OK;
    }
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HRSL, "Try compiling Script.\n");
    HRLN_HRSL2_PAGE page;
    HRLN_HRSL2_InitPage(&page);
    page.unCompileOption = 255;
    STRM messages;
    HRSL_InitStream(&messages);
    uint32_t unFileType = HRLN_HRSL2_FILETYPE_HTML;
    char strSource[HRLN_HRSL2_PATH_SIZE];
    // The result needs no check: OpenScriptFile has already cut the same path into a buffer of the
    // same size.
    HRSL_PagePath(a_strPath, strSource, sizeof(strSource), "");
    HRLN_HRSL2_GetFileType(strSource, &unFileType, nullptr);
    // Taken from the open file before the compile reads it, so that StoreCompiled can tell whether
    // the source still holds what was compiled.
    const HRLN_HRSL2_SOURCE source = HRLN_HRSL2_SourceOf(*pFs, strSource, HRLN_HRSL2_SystemUser(), hFile);
    result = HRLN_HRSL2_STRM_SrcFile2Page(hFile, unFileType, a_bFramed, &messages, &page, strSource);
    pFs->fclose(hFile);
    // A failed compile leaves the compiled file alone, but its messages are still delivered below.
    if (!HRLN_IS_ERROR(result)) {
        HRLN_HRSL2_PAGE_StoreCompiled(strSource, &page, &source);
    }
    if (a_strmMessages == nullptr) {
        HRLN_HRSL2_PAGE_WriteCompilerLogfile(strSource, nullptr, &messages);
    } else if (messages.unStreamSize > 0) {
        HRSL_Strm().Write(a_strmMessages, messages.strStream, messages.unStreamSize);
    }
    // Reached on success and failure alike; a return added after InitPage would have to free the
    // stream and the page itself.
    HRSL_Strm().FreeStream(&messages);
    HRLN_HRSL2_FreePage(&page);
    return result;
}
