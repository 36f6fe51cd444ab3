// The compiled page in memory, and the helpers every file of the package uses:
// streams, the system user, opening and replacing files.
#include <iterator>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "harlune/Packages/HRSL2/Service/HRSL2Internal.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

// Sets up streams, finds the system user, opens and compares files, replaces files through a
// temporary one, and builds and frees compiled pages. A page must pass HRLN_HRSL2_InitPage before
// its streams are used, and HRLN_HRSL2_FreePage brings it back to that state. Storing a compiled
// file runs from HRLN_HRSL2_SourceOf, which stamps the source and begins its record, to
// HRLN_HRSL2_WriteFileReplacing, which completes the record once the new file is in place. The
// services are reached through globals that may be null, so the helpers that need one test it
// first.
void HRSL_InitStream(STRM* a_pStream)
{
    *a_pStream = STRM{};
    HRSL_Strm().InitStreamEx(a_pStream, HRLN_ENDIAN_LITTLE_ENDIAN, HRLN_ENDIAN_HOST);
}

HRESULT32 HRSL_InitStreamExpanded(STRM* a_pStream, uint32_t a_unSize)
{
    HRSL_InitStream(a_pStream);
    return HRLN_RETAG(HRSL_Strm().ExpandStream(a_pStream, a_unSize), MODULE_HRSL);
}

HRESULT32 HRSL_Print(STRM* a_pStream, const char* a_strFormat, ...)
{
    va_list args;
    va_start(args, a_strFormat);
    const HRESULT32 result = HRSL_Strm().VPrint(a_pStream, a_strFormat, args);
    va_end(args);
    return HRLN_RETAG(result, MODULE_HRSL);
}

const char* HRLN_HRSL2_SeverityName(uint32_t a_unSeverity)
{
    // Indexed by the severity number, each name padded to seven characters. A number of 6 or more
    // has no entry and takes index 0, "ILLEGAL".
    static constexpr const char* NAMES[] = {"ILLEGAL", "COMPILE", "INFO   ", "WARNING", "ERROR  ", "FATAL  "};
    return NAMES[a_unSeverity < std::size(NAMES) ? a_unSeverity : 0];
}

void HRLN_HRSL2_NeutraliseCommentEnd(char* a_strText)
{
    // Overwrites in place with as many blanks, so the text keeps its length and needs no new
    // buffer: "a-->b" becomes "a   b". The text must be writable and zero-terminated.
    for (char* p = a_strText; (p = std::strstr(p, "-->")) != nullptr;) {
        std::memcpy(p, "   ", 3);
    }
}

uintptr_t HRLN_HRSL2_SystemUserOf(const void* a_pAuthentication)
{
    using PFN_GET_SYSTEM_USER = HRESULT32 (*)(uintptr_t* a_phUser);
    uintptr_t hUser = 0;
    // The function is fetched by its slot number in the service's table, so 3 and the signature
    // above must match that interface. Without the service, or when the call fails, the startup
    // user is taken.
    if (a_pAuthentication != nullptr && HRLN_IS_SUCCESS(HRLN_SlotOf<PFN_GET_SYSTEM_USER>(a_pAuthentication, 3)(&hUser))) {
        return hUser;
    }
    return HRLN_USER_STARTUP;
}

uintptr_t HRLN_HRSL2_SystemUser()
{
    return HRLN_HRSL2_SystemUserOf(HRLN_HRSL2_g_pAuthentication);
}

// Returns null when the service is not there, so each caller has to test the result before using
// it.
const HRLN_FILESYS_IF* HRLN_HRSL2_FileSys(const char* a_strCaller)
{
    if (HRLN_HRSL2_g_pFileSys == nullptr) {
        HRLN_BAILOUT_AS(HRLN_LVL_WARNING, a_strCaller, HRSL_BAD_STATE, "Service '%s' not found.\n", "FileSys");
    }
    return HRLN_HRSL2_g_pFileSys;
}

HRESULT32 HRLN_HRSL2_FileOpen(HRLN_STRARG a_strPath, const char* a_strMode, uintptr_t a_hUser, HRLN_FILESYS_FILE** a_phFile)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_phFile);
    *a_phFile = nullptr;
    const HRLN_FILESYS_IF* pFs = HRLN_HRSL2_FileSys(__func__);
    if (pFs == nullptr) {
        return HRSL_BAD_STATE;
    }
    return HRLN_RETAG(pFs->FileOpenEx(a_strPath, a_strMode, 0, a_hUser, a_phFile), MODULE_HRSL);
}

namespace {

// "kind:name" as FileSys takes storage paths; a web path has no kind.
struct HRSL_SPLIT_PATH {
    char strKind[16];
    // Points into the path that was split, so that path must outlive the split.
    const char* strName;
    bool bHasKind;
};

HRSL_SPLIT_PATH HRSL_SplitPath(const char* a_strPath)
{
    HRSL_SPLIT_PATH split{};
    const char* pColon = std::strchr(a_strPath, ':');
    const size_t unKind = pColon != nullptr ? static_cast<size_t>(pColon - a_strPath) : 0;
    // The kind needs room for its terminator, so at most 15 characters fit. Without a colon, or
    // with a longer kind, the whole path is the name: "cache:a.x" gives "cache" and "a.x", while
    // "/a.x" stays whole with bHasKind false.
    if (pColon == nullptr || unKind >= sizeof(split.strKind)) {
        split.strName = a_strPath;
        return split;
    }
    std::memcpy(split.strKind, a_strPath, unKind);
    split.strKind[unKind] = '\0';
    split.strName = pColon + 1;
    split.bHasKind = true;
    return split;
}

}  // namespace

// True only if the file opens for this user, can be stamped and still has the given stamp. A file
// that does not open counts as changed.
bool HRLN_HRSL2_FileStands(const HRLN_FILESYS_IF& a_fs, const char* a_strPath, uintptr_t a_hUser, const HRLNP_FILE_STAMP& a_stamp)
{
    HRLN_FILESYS_FILE* hFile = nullptr;
    if (HRLN_IS_ERROR(a_fs.FileOpenEx(a_strPath, "rb", 0, a_hUser, &hFile))) {
        return false;
    }
    HRLNP_FILE_STAMP now{};
    const bool bSame = HRLN_HRSL2_StampOf(a_fs, hFile, &now) && HRLNP_FILE_SameStamp(now, a_stamp);
    a_fs.fclose(hFile);
    return bSame;
}

bool HRLN_HRSL2_StampOf(const HRLN_FILESYS_IF& a_fs, HRLN_FILESYS_FILE* a_hFile, HRLNP_FILE_STAMP* a_pStamp)
{
    // The size is tested first because a file service with a shorter table has no FileStamp member
    // to read; the order of the three tests matters.
    return a_fs.unSize >= offsetof(HRLN_FILESYS_IF, FileStamp) + sizeof(void*) && a_fs.FileStamp != nullptr &&
           !HRLN_IS_ERROR(a_fs.FileStamp(a_hFile, a_pStamp));
}

bool HRLN_HRSL2_CompiledIsCurrent(const HRLNP_FILE_STAMP& a_source, const HRLNP_FILE_STAMP& a_compiled)
{
    // Equal times are not enough: a compiled file written at 100 from a source changed at 100 may
    // hold the state before that change. Written at 101 it counts as current.
    return a_compiled.llWritten > a_source.llChanged;
}

HRLN_HRSL2_SOURCE HRLN_HRSL2_SourceOf(const HRLN_FILESYS_IF& a_fs, const char* a_strPath, uintptr_t a_hUser, HRLN_FILESYS_FILE* a_hFile)
{
    HRLN_HRSL2_SOURCE source{a_strPath, a_hUser, {}, false};
    // A source that cannot be stamped is still compiled, but bStamped then keeps
    // HRLN_HRSL2_WriteFileReplacing from storing the result.
    source.bStamped = HRLN_HRSL2_StampOf(a_fs, a_hFile, &source.stamp);
    HRLN_HRSL2_MADE_Begin(a_strPath, source.stamp);
    return source;
}

// Writes to "<path>.new" and renames it over the target last, so a failed write leaves the old
// file as it was. With a source given, HRSL_NOTHING means the result was not stored because the
// source is too fresh or has changed. Without a source those checks and the record are left out.
HRESULT32 HRLN_HRSL2_WriteFileReplacing(const HRLN_FILESYS_IF& a_fs, const char* a_strPath, uintptr_t a_hUser,
                                        HRESULT32 (*a_pfnWrite)(HRLN_FILESYS_FILE* a_hFile, void* a_pCookie), void* a_pCookie,
                                        const HRLN_HRSL2_SOURCE* a_pSource)
{
    if (a_pSource != nullptr && !(a_pSource->bStamped && HRLNP_FILE_StampSettled(a_pSource->stamp))) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HRSL, "Source changed just now, %s not stored\n", a_strPath);
        return HRSL_NOTHING;
    }
    char strNew[HRLN_HRSL2_PATH_SIZE];
    // snprintf returns the length the full text needs, so a result of at least the buffer size
    // means the name was cut and would denote another file.
    if (std::snprintf(strNew, sizeof(strNew), "%s.new", a_strPath) >= static_cast<int>(sizeof(strNew))) {
        HRLN_FAIL(HRLN_LVL_INFO, HRSL_PATH_TOO_LONG, "Path too long: %s\n", a_strPath);
    }
    HRLN_FILESYS_FILE* hFile = nullptr;
    HRESULT32 result = HRLN_RETAG(a_fs.FileOpenEx(strNew, "wb", 0, a_hUser, &hFile), MODULE_HRSL);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    result = a_pfnWrite(hFile, a_pCookie);
    // Closing can still fail to write buffered data, so its result counts too, but it does not
    // replace an earlier error.
    if (a_fs.fclose(hFile) != 0 && !HRLN_IS_ERROR(result)) {
        result = HRLN_RESULT(ST_WRITE_FAILED, MODULE_HRSL);
    }
    // FileOpenEx takes kind and name joined, DeleteFile and Rename take them apart.
    const HRSL_SPLIT_PATH from = HRSL_SplitPath(strNew);
    const HRSL_SPLIT_PATH to = HRSL_SplitPath(a_strPath);
    // Checked once the file's times are final: a later change of the source
    // gives it a later change time than this file's.
    if (!HRLN_IS_ERROR(result) && a_pSource != nullptr && !HRLN_HRSL2_FileStands(a_fs, a_pSource->strPath, a_pSource->hUser, a_pSource->stamp)) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HRSL, "Source changed while compiled, %s not stored\n", a_strPath);
        result = HRSL_NOTHING;
    }
    if (HRLN_IS_ERROR(result) || result == HRSL_NOTHING) {
        a_fs.DeleteFile(from.strName, from.bHasKind ? from.strKind : nullptr, a_hUser);
        return result;
    }
    result = HRLN_RETAG(a_fs.Rename(from.strName, from.bHasKind ? from.strKind : nullptr, a_hUser, to.strName,
                                    to.bHasKind ? to.strKind : nullptr, a_hUser),
                        MODULE_HRSL);
    if (HRLN_IS_ERROR(result)) {
        a_fs.DeleteFile(from.strName, from.bHasKind ? from.strKind : nullptr, a_hUser);
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Replacing %s failed\n", a_strPath);
    }
    // The record is completed only after the rename, so it does not vouch for a file that never
    // got into place.
    if (a_pSource != nullptr) {
        HRLN_HRSL2_MADE_Stored(a_pSource->strPath);
    }
    return HRSL_OK;
}

// ---- the page ----------------------------------------------------------------------------

void HRLN_HRSL2_InitPage(HRLN_HRSL2_PAGE* a_pPage)
{
    *a_pPage = HRLN_HRSL2_PAGE{};
    HRSL_InitStream(&a_pPage->strmFragments);
    HRSL_InitStream(&a_pPage->strmDSeg);
    HRSL_InitStream(&a_pPage->strmCSeg);
}

void HRLN_HRSL2_FreeRtSymtab(HRLN_HRSL2_RT_SYMTAB* a_pTable)
{
    if (a_pTable == nullptr) {
        return;
    }
    // Without the service the values cannot be cleaned up, but the block that holds them is still
    // freed.
    for (uint16_t i = 0; HRLN_HRSL2_g_pOMUtils != nullptr && i < a_pTable->wCount; ++i) {
        HRLN_HRSL2_g_pOMUtils->CleanupValue(&a_pTable->pValues[i]);
    }
    HRSL_Mem().Free(a_pTable);
}

HRESULT32 HRLN_HRSL2_NewPageSymtab(HRLN_HRSL2_PAGE* a_pPage, uint16_t a_wCount)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pPage);
    HRLN_HRSL2_FreeRtSymtab(a_pPage->pActualSymtab);
    a_pPage->pActualSymtab = nullptr;
    if (a_wCount == 0) {
        return HRSL_OK;
    }
    // Header and values share one block, the values right behind the header, so one Free releases
    // both. pValues must not be freed by itself.
    const uint32_t unSize = sizeof(HRLN_HRSL2_RT_SYMTAB) + a_wCount * sizeof(HRLN_OMU_VALUE);
    auto* pTable = static_cast<HRLN_HRSL2_RT_SYMTAB*>(HRSL_Mem().NewZeroed(unSize));
    if (pTable == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HRSL, "a_pPage->pActualSymtab");
    }
    pTable->wCount = a_wCount;
    pTable->pValues = reinterpret_cast<HRLN_OMU_VALUE*>(pTable + 1);
    a_pPage->pActualSymtab = pTable;
    return HRSL_OK;
}

void HRLN_HRSL2_FreePage(HRLN_HRSL2_PAGE* a_pPage)
{
    if (a_pPage == nullptr) {
        return;
    }
    // A borrowed page owns only its symbol table. Streams, names and source lines stay with the
    // lender, so they are dropped here without being freed.
    if (a_pPage->pLender != nullptr) {
        HRLN_HRSL2_FreeRtSymtab(a_pPage->pActualSymtab);
        HRLN_HRSL2_KEPT_Return(a_pPage->pLender);
        const uint32_t unOption = a_pPage->unCompileOption;
        HRLN_HRSL2_InitPage(a_pPage);
        a_pPage->unCompileOption = unOption;
        return;
    }
    const HRLN_STREAM_IF& strm = HRSL_Strm();
    strm.FreeStream(&a_pPage->strmFragments);
    strm.FreeStream(&a_pPage->strmDSeg);
    strm.FreeStream(&a_pPage->strmCSeg);
    if (a_pPage->apmstrFunctionNames != nullptr) {
        for (uint32_t i = 0; i < HRLN_HRSL2_MAX_FUNCTIONS; ++i) {
            HRSL_Str().Free(&a_pPage->apmstrFunctionNames[i]);
        }
        HRSL_Mem().Free(a_pPage->apmstrFunctionNames);
    }
    for (uint32_t i = 0; a_pPage->strSourceLine != nullptr && i < a_pPage->unSourceLines; ++i) {
        HRSL_Mem().Free(a_pPage->strSourceLine[i]);
    }
    HRSL_Mem().Free(a_pPage->strSourceLine);
    HRLN_HRSL2_FreeRtSymtab(a_pPage->pActualSymtab);
    // The compile option is the one setting that outlives the reset, here as in the borrowed case
    // above.
    const uint32_t unOption = a_pPage->unCompileOption;
    HRLN_HRSL2_InitPage(a_pPage);
    a_pPage->unCompileOption = unOption;
}
