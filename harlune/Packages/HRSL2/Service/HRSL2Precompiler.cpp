// The precompiler: compiles what changed below the include paths, brings
// compiled files to the configured version, and keeps a log of it.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "harlune/Packages/HRSL2/CMS-Patcher/CmsPatcher.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Internal.h"

namespace {

// Walks the configured include directories, compiles sources whose compiled file is missing or
// stale, runs the version patcher on compiled files and logs each step.
// HRLN_HRSL2_PREC_DoPrecompilation checks the configuration switch and calls HRLN_HRSL2_PREC_Run,
// which starts an empty log, calls HRLN_HRSL2_PREC_ProcessDir for the include paths and delivers
// the log to a stream or file. ProcessDir recurses into subdirectories and hands single files to
// the helpers. They share one global configuration, including its line buffer and log stream, and
// take no lock here, so two runs must not overlap.
HRLN_HRSL2_CONFIG& Cfg()
{
    return HRLN_HRSL2_g_Config;
}

// Case-sensitive. An empty ending returns false instead of matching every name, and the length
// test keeps the subtraction from pointing before the start of the text.
bool HRSL_EndsWith(const char* a_strText, const char* a_strEnd)
{
    const size_t unText = std::strlen(a_strText);
    const size_t unEnd = std::strlen(a_strEnd);
    return unEnd > 0 && unText >= unEnd && std::memcmp(a_strText + unText - unEnd, a_strEnd, unEnd) == 0;
}

bool HRSL_IsExcluded(const char* a_strPath)
{
    for (uint32_t i = 0; i < Cfg().unExcludePaths; ++i) {
        // A null or zero-length entry is skipped; a zero-length prefix would match every path and
        // exclude the whole tree.
        const MSTR* pExclude = Cfg().apmstrExcludePath[i];
        // A prefix: a sibling whose name extends the excluded one is excluded too.
        if (pExclude != nullptr && pExclude->unLength > 0 && std::strncmp(a_strPath, pExclude->strContent, pExclude->unLength) == 0) {
            return true;
        }
    }
    return false;
}

// The compiled file is missing or not current (HRLN_HRSL2_CompiledIsCurrent,
// HRLN_HRSL2_MADE_Stands).
bool HRSL_IsCompileNeeded(const HRLN_FILESYS_IF& a_fs, const char* a_strSource, const char* a_strName)
{
    const uintptr_t hUser = HRLN_HRSL2_SystemUser();
    HRLNP_FILE_STAMP astamps[2] = {};
    char strCompiled[HRLN_HRSL2_PATH_SIZE];
    // Index 0 is the source and index 1 its compiled file, here and in astamps; the log texts and
    // the currency test below depend on that order.
    const char* astrPaths[2] = {a_strSource, strCompiled};
    if (HRLN_IS_ERROR(HRLN_HRSL2_PAGE_CompiledPath(a_strSource, strCompiled, sizeof(strCompiled)))) {
        return false;
    }
    for (uint32_t i = 0; i < 2; ++i) {
        HRLN_FILESYS_FILE* hFile = nullptr;
        // Either file failing to open means a compile is wanted. For the compiled file that is the
        // normal first-time case, hence the lower log level.
        if (HRLN_IS_ERROR(HRLN_HRSL2_FileOpen(astrPaths[i], "rb", hUser, &hFile))) {
            HRLN_LOG(i == 0 ? HRLN_LVL_WARNING : HRLN_LVL_DEBUG, MODULE_HRSL,
                     i == 0 ? " Failed: Error opening source file.\n" : " Failed: Error opening destination file.\n");
            return true;
        }
        const bool bStamped = HRLN_HRSL2_StampOf(a_fs, hFile, &astamps[i]);
        // Closed before the stamp's outcome is tested, so the early return leaves no handle open.
        a_fs.fclose(hFile);
        if (!bStamped) {
            return true;
        }
    }
    if (!HRLN_HRSL2_CompiledIsCurrent(astamps[0], astamps[1]) || !HRLN_HRSL2_MADE_Stands(a_fs, a_strSource)) {
        return true;
    }
    HRLN_HRSL2_PREC_Log("- Skipping compile      : %s.\n", a_strName);
    return false;
}

// The outcome goes to the log and not to the caller, so a page that does not compile leaves the
// walk running.
void HRSL_CompileOne(const char* a_strPath, const char* a_strName)
{
    HRLN_HRSL2_PREC_Log("+ Compile File          : %s.\n", a_strName);
    STRM messages;
    HRSL_InitStream(&messages);
    const HRESULT32 result = HRLN_HRSL2_PAGE_CompileFile(a_strPath, 0, &messages);
    if (messages.unStreamSize > 0) {
        const bool bFramed = Cfg().unCompileLogLevel <= HRLN_HRSL2_SEV_FATAL;
        if (bFramed) {
            HRLN_HRSL2_PREC_Log("! === Compiler Results ====== Compiler Results ====== Compiler Results ===\r\n");
        }
        const char* strText = messages.strStream;
        uint32_t unText = messages.unStreamSize;
        // The listing's own comment brackets are not repeated in the log.
        if (unText >= 9 && std::memcmp(strText, "<!--", 4) == 0) {
            strText += 4;
            // The 9 bytes are the 4 skipped at the front and 5 cut from the end. A 50-byte listing
            // is logged as 41 bytes starting at offset 4.
            unText -= 9;
        }
        HRSL_Strm().Write(&Cfg().strmPrecompilerLog, strText, unText);
        if (bFramed) {
            HRLN_HRSL2_PREC_Log("! === End Compiler Results ====================== End Compiler Results ===\r\n");
        }
    }
    HRSL_Strm().FreeStream(&messages);
    HRLN_HRSL2_PREC_Log(HRLN_IS_ERROR(result) ? "! compile failed.\r\n" : "+ compile completed.\r\n");
}

// Passing the log stream to the patcher lets its messages land in the same log, between the walk's
// own lines.
void HRSL_PatchOne(const char* a_strPath)
{
    const HRLN_HRSL2_CONFIG& c = Cfg();
    if (HRLN_HRSL2_g_pCmsPatcher == nullptr) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_HRSL, "Service '%s' not found.\n", "CmsPatcher");
        return;
    }
    HRLN_HRSL2_g_pCmsPatcher->Run(a_strPath, nullptr, c.pmstrFromVersion, nullptr, c.pmstrToVersion, &Cfg().strmPrecompilerLog);
}

}  // namespace

// Formats into the shared line buffer and appends it to the log. A line that does not fit is
// dropped whole with HRSL_TOO_SMALL, not cut.
HRESULT32 HRLN_HRSL2_PREC_Log(const char* a_strFormat, ...)
{
    HRLN_HRSL2_CONFIG& c = Cfg();
    va_list args;
    va_start(args, a_strFormat);
    const int nLength = std::vsnprintf(c.achLogLine, sizeof(c.achLogLine), a_strFormat, args);
    va_end(args);
    // vsnprintf returns the length it needed without the terminator: in a 256-byte buffer 255
    // characters fit and 256 do not.
    if (nLength < 0 || nLength >= static_cast<int>(sizeof(c.achLogLine))) {
        return HRSL_TOO_SMALL;
    }
    return HRLN_RETAG(HRSL_Strm().Write(&c.strmPrecompilerLog, c.achLogLine, static_cast<uint32_t>(nLength)), MODULE_HRSL);
}

// Depth-first walk; a_unDepth is 0 for an include path and grows by one per level. The path
// buffers sit on the stack at each level, so the depth limit also bounds stack use.
HRESULT32 HRLN_HRSL2_PREC_ProcessDir(const char* a_strDirectory, uint32_t a_unDepth)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_strDirectory);
    const HRLN_FILESYS_IF* pFs = HRLN_HRSL2_FileSys(__func__);
    if (pFs == nullptr) {
        return HRSL_BAD_STATE;
    }
    char strDirectory[HRLN_HRSL2_PATH_SIZE];
    const size_t unDirectory = std::strlen(a_strDirectory);
    const bool bSlash = unDirectory > 0 && (a_strDirectory[unDirectory - 1] == '/' || a_strDirectory[unDirectory - 1] == '\\');
    // One byte beyond the terminator must stay free for an entry name: with a 1024-byte buffer a
    // directory of 1022 characters passes the test below and one of 1023 fails.
    const int nDirectory = std::snprintf(strDirectory, sizeof(strDirectory), "%s%s", a_strDirectory, bSlash ? "" : "/");
    HRLN_HRSL2_PREC_Log("$ Working on Directory  : %s\r\n", a_strDirectory);
    char strPattern[HRLN_HRSL2_PATH_SIZE + 2];
    // A deeper tree (or a loop of mapped folders) ends the walk there.
    if (a_unDepth > HRLN_HRSL2_PREC_MAX_DEPTH || nDirectory < 0 || nDirectory + 1 >= static_cast<int>(sizeof(strDirectory))) {
        HRLN_HRSL2_PREC_Log("$ Error on Directory    : %s\r\n", a_strDirectory);
        HRLN_FAIL(HRLN_LVL_INFO, HRSL_PATH_TOO_LONG, "Directory too deep or its path too long: %s\n", a_strDirectory);
    }
    std::snprintf(strPattern, sizeof(strPattern), "%s*", strDirectory);
    HRLNP_FINDDATA data{};
    HRLN_FILESYS_FIND* hFind = nullptr;
    const HRESULT32 result = pFs->FindFirst(strPattern, nullptr, HRLN_HRSL2_SystemUser(), &data, &hFind);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_HRSL), " Failed: Cannot read first Directory Entry.\n");
        HRLN_HRSL2_PREC_Log("$ Error on Directory    : %s\r\n", a_strDirectory);
        return HRLN_RETAG(result, MODULE_HRSL);
    }
    const char* strExtension = HRLN_HRSL2_CompileExtension();
    const MSTR* pCompileExtensions = Cfg().pmstrCompileExtensions;
    // FindFirst has already filled data, so the body runs before the first FindNext. The step also
    // runs on continue, which is how skipped entries advance the walk.
    for (bool bEntry = true; bEntry; bEntry = hFind != nullptr && !HRLN_IS_ERROR(pFs->FindNext(hFind, 0, &data))) {
        const char* strName = data.strName;
        // Following these two would lead the walk back into the same directory or its parent.
        if (std::strcmp(strName, ".") == 0 || std::strcmp(strName, "..") == 0 || strName[0] == '\0') {
            continue;
        }
        char strPath[HRLN_HRSL2_PATH_SIZE];
        const int nPath = std::snprintf(strPath, sizeof(strPath), "%s%s", strDirectory, strName);
        if (nPath < 0 || nPath >= static_cast<int>(sizeof(strPath))) {
            HRLN_LOG(HRLN_LVL_INFO, MODULE_HRSL, "Path too long, entry skipped: %s%s\n", strDirectory, strName);
            continue;
        }
        // Tested before the directory flag, so an excluded directory is not entered.
        if (HRSL_IsExcluded(strPath)) {
            HRLN_HRSL2_PREC_Log("- Excluding             : %s.\n", strPath);
            continue;
        }
        if ((data.unFlags & HRLNP_FIND_FLAG_DIRECTORY) != 0) {
            // The result is dropped: a subtree that cannot be read is logged by the callee and its
            // siblings are still processed.
            HRLN_HRSL2_PREC_ProcessDir(strPath, a_unDepth + 1);
            continue;
        }
        // HRSL_IsCompileNeeded stands last because it opens files and logs skips, which should
        // happen just for names with a compile extension. Without a configured list nothing is
        // compiled, but patching below still applies.
        if (pCompileExtensions != nullptr && pCompileExtensions->strContent != nullptr &&
            HRLN_g_pMCB->MatchExtension(strPath, pCompileExtensions->strContent, pCompileExtensions->unLength, nullptr, nullptr) != 0 &&
            HRSL_IsCompileNeeded(*pFs, strPath, strName)) {
            HRSL_CompileOne(strPath, strName);
        }
        const char* strDot = std::strrchr(strPath, '.');
        if (Cfg().unDoPatchVersion && strDot != nullptr && std::strncmp(strDot, strExtension, std::strlen(strExtension)) == 0) {
            HRSL_PatchOne(strPath);
        } else if (!HRSL_EndsWith(strName, strExtension)) {
            HRLN_HRSL2_PREC_Log("- Ignoring File         : %s.\r\n", strName);
        }
    }
    if (hFind != nullptr) {
        pFs->FindClose(hFind);
    }
    return HRSL_OK;
}

// Returns HRSL_OK even when a directory fails or the log file cannot be opened. The log goes to
// a_strmOutput if given, otherwise to the configured file.
HRESULT32 HRLN_HRSL2_PREC_Run(STRM* a_strmOutput)
{
    HRLN_HRSL2_CONFIG& c = Cfg();
    const HRLN_STREAM_IF& strm = HRSL_Strm();
    strm.FreeStream(&c.strmPrecompilerLog);
    HRSL_InitStream(&c.strmPrecompilerLog);
    for (uint32_t i = 0; i < c.unIncludePaths; ++i) {
        if (c.apmstrIncludePath[i] != nullptr) {
            HRLN_HRSL2_PREC_ProcessDir(c.apmstrIncludePath[i]->strContent, 0);
        }
    }
    STRM& log = c.strmPrecompilerLog;
    if (a_strmOutput != nullptr) {
        if (log.unStreamSize > 0) {
            strm.Write(a_strmOutput, log.strStream, log.unStreamSize);
        }
    } else if (c.pmstrLogFilePathName != nullptr && log.unStreamSize > 0) {
        HRLN_FILESYS_FILE* hFile = nullptr;
        const HRLN_FILESYS_IF* pFs = HRLN_HRSL2_FileSys(__func__);
        // "wb" replaces the previous log; a run that logged nothing leaves the old file in place.
        if (pFs != nullptr && !HRLN_IS_ERROR(HRLN_HRSL2_FileOpen(c.pmstrLogFilePathName, "wb", HRLN_HRSL2_SystemUser(), &hFile))) {
            strm.SaveTxtFile(hFile, &log, 1);
            pFs->fclose(hFile);
        }
    }
    strm.FreeStream(&log);
    HRSL_InitStream(&log);
    return HRSL_OK;
}

// HRSL_NOTHING tells the caller that precompiling is switched off, as distinct from HRSL_OK for a
// run that took place.
HRESULT32 HRLN_HRSL2_PREC_DoPrecompilation()
{
    if (!Cfg().unDoPrecompile) {
        return HRSL_NOTHING;
    }
    HRLN_LOG(HRLN_LVL_INFO, MODULE_HRSL, "HRSL2 Precompiler: Starting compilation.\n");
    const HRESULT32 result = HRLN_HRSL2_PREC_Run(nullptr);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Pre-compiler run failed.\n");
        HRLN_LOG(HRLN_LVL_INFO, MODULE_HRSL, "HRSL2 Precompiler: error during translate or compile.\n");
        return result;
    }
    HRLN_LOG(HRLN_LVL_INFO, MODULE_HRSL, "HRSL2 Precompiler: Compiling ends.\n");
    return result;
}
