// The FileSys service: start-up and clean-up, the start-up phase, local paths
// of URL paths and the directory search shared with the secure file system.
#include <cstdio>
#include <cstring>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/FileSys/FileSysInternal.h"

namespace {

// Runs the life cycle of a file service and turns URL paths into local ones.
// InitializeFileSysService resets the shared flags, looks up the services in
// HRLN_FILESYS_g_aServices, hands out the function table and queues the two catalogue callbacks;
// HRLN_FILESYS_Cleanup undoes this. HRLN_FILESYS_CreateLocalPath asks the external file system for
// a root first and falls back to the web root. Directory searches keep their state in one
// HRLN_FILESYS_FIND, which yields external mappings first and then local entries, and which must
// end in HRLN_FILESYS_InternalFindClose.
constexpr HRESULT32 FS_OK = HRLN_RESULT(ST_OK, MODULE_FILESYS);
constexpr HRESULT32 FS_NOT_FOUND = HRLN_RESULT(ST_NOT_FOUND, MODULE_FILESYS);

// Set by InitializeFileSysService and dropped only through HRLN_FILESYS_ClearStateFlag, so the
// start-up phase outlasts the initialization call itself.
bool HRLN_FILESYS_g_bStartup = false;
bool HRLN_FILESYS_g_bShuttingDown = false;
// Handed to HRLN_CleanupStep by address, so its state carries over between cleanup calls until the
// next initialization resets it.
bool HRLN_FILESYS_g_bStopped = false;
const HRLN_AUTHENTICATION_IF* HRLN_FILESYS_g_pAuthentication = nullptr;
const HRLN_EXTFS_IF* HRLN_FILESYS_g_pExtFS = nullptr;
const HRLN_XML_IF* HRLN_FILESYS_g_pXML = nullptr;

// The external mappings and XML are looked up on first use: they register
// after FileSys.
const HRLN_SERVICE_DEP HRLN_FILESYS_g_aServices[] = {
    HRLN_Dep("Authentication", &HRLN_FILESYS_g_pAuthentication, HRLN_DEP_WHEN_REGISTERED),
    HRLN_Dep("HRLN_ExtFS", &HRLN_FILESYS_g_pExtFS, HRLN_DEP_ON_USE),
    HRLN_Dep("XML", &HRLN_FILESYS_g_pXML, HRLN_DEP_ON_USE),
};

// Retries the look-up on each call and may still return null, so callers test the result before
// using it. Index 1 must stay the HRLN_ExtFS row of the table above; reordering the rows would
// look up the wrong service.
const HRLN_EXTFS_IF* FS_ExtFS()
{
    HRLN_SVC_LookUpOne(HRLN_g_pMCB, HRLN_FILESYS_g_aServices[1], nullptr);
    return HRLN_FILESYS_g_pExtFS;
}

// Answers FS_OK on every path: a missing or unrequested service is logged but does not stop the
// start.
HRESULT32 HRLN_FILESYS_ServiceLoaded(HRLN_STRARG a_strServiceName, const void* a_pTable, void* /*a_pCookie*/, uintptr_t /*a_unFourth*/)
{
    if (a_pTable == nullptr) {
        // Only the ETag query by path needs it; the service runs on.
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_FILESYS, "missing required service '%.*s'!\n",
                 static_cast<int>(MSTR_Len(a_strServiceName)), MSTR_Raw(a_strServiceName));
    } else if (HRLN_SVC_Bind(HRLN_FILESYS_g_aServices, a_strServiceName, a_pTable) == nullptr) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_FILESYS, "Service offered, that is not requested.\n");
    }
    return FS_OK;
}

HRESULT32 HRLN_FILESYS_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    // Raised on every call, even when nothing is released yet, so HRLN_FILESYS_IsShuttingDown
    // already reports true while the catalogues are being freed.
    HRLN_FILESYS_g_bShuttingDown = true;
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_FILESYS_g_bStopped, a_unLoadCount, a_unForce, MODULE_FILESYS);
    // HRLN_CleanupStep decides from the load count and the force flag whether this call releases
    // anything; its answer is returned in either case.
    if (step.bReleaseNow) {
        HRLN_FILESYS_FreeCatalog();
        HRLN_SVC_FreeAll(HRLN_g_pMCB, HRLN_FILESYS_g_aServices);
        HRLN_FILESYS_ETAG_FreeCatalog();
    }
    return step.hrAnswer;
}

// The entries are matched to the members of HRLN_FILESYS_IF by position, so a new or moved
// function must take the same place in both. The leading size tells a user of the table how large
// it is.
constexpr HRLN_FILESYS_IF HRLN_FILESYS_g_Interface = {
    sizeof(HRLN_FILESYS_IF),
    nullptr,
    HRLN_FILESYS_FileOpen,
    HRLN_FILESYS_FileOpenEx,
    HRLN_FILESYS_SecureFileOpen,
    HRLN_FILESYS_DevFileOpen,
    HRLN_FILESYS_DevDeleteFile,
    HRLN_FILESYS_DevRenameFile,
    HRLNP_MakeDir,
    HRLN_FILESYS_DevFindFirst,
    HRLN_FILESYS_DevFindNext,
    HRLN_FILESYS_fread,
    HRLN_FILESYS_fseek,
    HRLN_FILESYS_feof,
    HRLN_FILESYS_fflush,
    HRLN_FILESYS_fprintf,
    HRLN_FILESYS_fclose,
    HRLN_FILESYS_fwrite,
    HRLN_FILESYS_GetFileLength,
    HRLN_FILESYS_GetFileDate,
    HRLN_FILESYS_GetFreeSpace,
    HRLN_FILESYS_GetDefaultDocument,
    HRLN_FILESYS_FindFirst,
    HRLN_FILESYS_FindNext,
    HRLN_FILESYS_FindClose,
    HRLN_FILESYS_GetFindName,
    HRLN_FILESYS_MakeDir,
    HRLN_FILESYS_DeleteFile,
    HRLN_FILESYS_Rename,
    HRLN_FILESYS_Copy,
    HRLN_FILESYS_ClearStateFlag,
    HRLN_FILESYS_NormalizePath,
    HRLN_FILESYS_GetFindRightsInfo,
    HRLN_FILESYS_GetFileRightsInfo,
    HRLN_FILESYS_SetFileTime,
    HRLN_FILESYS_SetLocked,
    HRLN_FILESYS_GetLocalPath,
    HRLN_FILESYS_RegisterShadowFile,
    HRLN_FILESYS_GetETAG,
    HRLN_FILESYS_GetFileETAG,
    HRLN_FILESYS_AuthorizeECB,
    HRLN_FILESYS_FileDescriptor,
    HRLN_FILESYS_FileStamp,
};

}  // namespace

// May be null as long as the service has not been bound; HRLN_FILESYS_GetETAG shows the check a
// caller needs.
const HRLN_AUTHENTICATION_IF* HRLN_FILESYS_Authentication()
{
    return HRLN_FILESYS_g_pAuthentication;
}

const HRLN_XML_IF* HRLN_FILESYS_XML()
{
    // Index 2 is the XML row of the service table and has to move with it. The result can be null
    // if the look-up finds nothing.
    HRLN_SVC_LookUpOne(HRLN_g_pMCB, HRLN_FILESYS_g_aServices[2], nullptr);
    return HRLN_FILESYS_g_pXML;
}

bool HRLN_FILESYS_IsStartup()
{
    return HRLN_FILESYS_g_bStartup;
}

bool HRLN_FILESYS_IsShuttingDown()
{
    return HRLN_FILESYS_g_bShuttingDown;
}

// Can only end the start-up phase: any other value is refused with ST_PROTECTED and leaves the
// flag as it was.
HRESULT32 HRLN_FILESYS_ClearStateFlag(int32_t a_nValue)
{
    if (a_nValue != HRLN_FILESYS_CLEAR_STARTUP) {
        return HRLN_RESULT(ST_PROTECTED, MODULE_FILESYS);
    }
    HRLN_FILESYS_g_bStartup = false;
    return FS_OK;
}

// Opens the file as the system user, takes the ETag from the open handle and closes it again.
// Every failure after the argument checks is reported as FS_NOT_FOUND, so the caller cannot tell a
// missing file from a missing authentication service.
HRESULT32 HRLN_FILESYS_GetETAG(const char* a_strPath, char** a_ppstrETAG)
{
    HRLN_GUARD_PTR(MODULE_FILESYS, a_ppstrETAG);
    *a_ppstrETAG = nullptr;
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strPath);
    HRLN_USER_HANDLE hSystemUser = 0;
    if (HRLN_FILESYS_g_pAuthentication == nullptr || HRLN_IS_ERROR(HRLN_FILESYS_g_pAuthentication->GetSystemUserHandle(&hSystemUser))) {
        return FS_NOT_FOUND;
    }
    HRLN_FILESYS_FILE* pFile = nullptr;
    if (HRLN_IS_ERROR(HRLN_FILESYS_FileOpen(a_strPath, "rb", hSystemUser, &pFile))) {
        return FS_NOT_FOUND;
    }
    const HRESULT32 result = HRLN_FILESYS_GetFileETAG(pFile, a_ppstrETAG);
    // Closed before the result is examined, so a failed ETag query does not leave the file open.
    HRLN_FILESYS_fclose(pFile);
    return HRLN_IS_ERROR(result) ? FS_NOT_FOUND : FS_OK;
}

// Joins root, slash and remaining path into the handle's strLocalPath and records in bWebRoot
// which kind of root was used. With root "/www" and path "/a/b.txt" the result is "/www/a/b.txt".
HRESULT32 HRLN_FILESYS_CreateLocalPath(HRLN_FILESYS_FILE* a_pHandle, const char* a_strPath)
{
    const HRLN_EXTFS_IF* pExtFS = FS_ExtFS();
    uint32_t unPrefixLen = 0;
    MSTR mstrRoot = MSTR_EMPTY_VIEW();
    const char* strRest = a_strPath[0] == '/' ? a_strPath + 1 : a_strPath;
    a_pHandle->bWebRoot = false;
    if (pExtFS != nullptr && !HRLN_IS_ERROR(pExtFS->GetExternalRoot(a_strPath, &unPrefixLen, &mstrRoot))) {
        strRest = a_strPath + unPrefixLen + 1;
        // Copes with a prefix length that leaves out the leading slash. For "/ext/a.txt" a length
        // of 3 lands on "/a.txt" and the slash is skipped here; a length of 4 lands on "a.txt"
        // directly.
        strRest += *strRest == '/' ? 1 : 0;
    } else {
        mstrRoot = MSTR_View(HRLNP_GetWWWRoot());
        a_pHandle->bWebRoot = true;
    }
    // The length test comes first because an empty root has no last character to read.
    const bool bSlash = mstrRoot.unLength > 0 && mstrRoot.strContent[mstrRoot.unLength - 1] == '/';
    // Every file open passes here: joined by copies, not by formatting.
    char* strLocal = a_pHandle->strLocalPath;
    const uint32_t unSize = sizeof(a_pHandle->strLocalPath);
    uint32_t unLength = HRLN_strncpy(strLocal, mstrRoot.strContent, unSize, mstrRoot.unLength);
    // A length that has reached unSize means the buffer is too small, so the later appends are
    // skipped and the check at the end reports the path as too long.
    if (!bSlash && unLength < unSize) {
        unLength = HRLN_strncat(strLocal, "/", unSize, 1);
    }
    if (unLength < unSize) {
        unLength = HRLN_strncat(strLocal, strRest, unSize, UINT32_MAX);
    }
    if (unLength >= unSize) {
        HRLN_FAIL(HRLN_LVL_FILE, HRLN_RESULT(ST_PATH_TOO_LONG, MODULE_FILESYS), "path too long: %s\n", a_strPath);
    }
    return FS_OK;
}

HRESULT32 HRLN_FILESYS_NewFindHandle(const char* a_strPattern, HRLN_FILESYS_FIND** a_ppFind)
{
    *a_ppFind = nullptr;
    // The strcpy below has no bound of its own and relies on this limit: 510 characters pass, 511
    // are refused.
    if (std::strlen(a_strPattern) > 510) {
        HRLN_FAIL(HRLN_LVL_FILE, HRLN_RESULT(ST_PATH_TOO_LONG, MODULE_FILESYS), "filepath too long: %s\n", a_strPattern);
    }
    // The zeroed memory matters: both search handles start as null and bExternal as false, which
    // the find functions read before anything else sets them.
    auto* pFind = static_cast<HRLN_FILESYS_FIND*>(HRLN_g_pMCB->pMem->NewZeroed(sizeof(HRLN_FILESYS_FIND)));
    if (pFind == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_FILESYS, "pFindHandle");
    }
    std::strcpy(pFind->file.strName, a_strPattern);
    *a_ppFind = pFind;
    return FS_OK;
}

namespace {

// A mapping delivered by the external file system as a directory entry.
void FS_ExternalEntry(const MSTR& a_mstrPrefix, HRLNP_FINDDATA* a_pFindData)
{
    *a_pFindData = HRLNP_FINDDATA{};
    a_pFindData->unFlags = HRLNP_FIND_FLAG_DIRECTORY;
    const char* strName = a_mstrPrefix.strContent;
    uint32_t unLength = a_mstrPrefix.unLength;
    // Entry names carry no leading slash: "/docs" with length 5 becomes "docs" with length 4.
    if (unLength > 0 && strName[0] == '/') {
        ++strName;
        --unLength;
    }
    HRLN_strncpy(a_pFindData->strName, strName, sizeof(a_pFindData->strName), unLength);
}

// Starts the local search with the pattern stored in the handle and steps over a leading "."
// entry. If nothing follows it, the error of HRLNP_FindNext is returned while pLocalFind stays
// set, so the handle still has to be closed.
HRESULT32 FS_LocalFindFirst(HRLN_FILESYS_FIND* a_pFind, HRLNP_FINDDATA* a_pFindData)
{
    HRESULT32 result = HRLNP_FindFirst(a_pFind->file.strName, &a_pFind->pLocalFind, a_pFindData);
    if (!HRLN_IS_ERROR(result) && a_pFind->pLocalFind != nullptr && std::strcmp(a_pFindData->strName, ".") == 0) {
        result = HRLNP_FindNext(a_pFind->pLocalFind, a_pFindData);
    }
    return HRLN_RETAG(result, MODULE_FILESYS);
}

}  // namespace

// Tries the external mappings first; without that service or a match, the search goes straight to
// the local directory.
HRESULT32 HRLN_FILESYS_InternalFindFirst(HRLN_FILESYS_FIND* a_pFind, HRLNP_FINDDATA* a_pFindData)
{
    const HRLN_EXTFS_IF* pExtFS = FS_ExtFS();
    MSTR mstrPrefix = MSTR_EMPTY_VIEW();
    MSTR mstrLocal = MSTR_EMPTY_VIEW();
    if (pExtFS != nullptr && !HRLN_IS_ERROR(pExtFS->FindFirst(a_pFind->file.strName, &mstrPrefix, &mstrLocal, &a_pFind->pExternalFind))) {
        a_pFind->bExternal = true;
        FS_ExternalEntry(mstrPrefix, a_pFindData);
        return FS_OK;
    }
    return FS_LocalFindFirst(a_pFind, a_pFindData);
}

// Moves from external to local entries within a single call, so the caller sees one continuous
// list and no error in between.
HRESULT32 HRLN_FILESYS_InternalFindNext(HRLN_FILESYS_FIND* a_pFind, HRLNP_FINDDATA* a_pFindData)
{
    if (a_pFind->bExternal) {
        MSTR mstrPrefix = MSTR_EMPTY_VIEW();
        MSTR mstrLocal = MSTR_EMPTY_VIEW();
        const HRLN_EXTFS_IF* pExtFS = FS_ExtFS();
        if (pExtFS != nullptr && !HRLN_IS_ERROR(pExtFS->FindNext(a_pFind->pExternalFind, &mstrPrefix, &mstrLocal))) {
            FS_ExternalEntry(mstrPrefix, a_pFindData);
            return FS_OK;
        }
        if (pExtFS != nullptr) {
            pExtFS->FindClose(a_pFind->pExternalFind);
        }
        // Cleared so that HRLN_FILESYS_InternalFindClose does not close the external search a
        // second time, and so that the next call continues locally.
        a_pFind->pExternalFind = nullptr;
        a_pFind->bExternal = false;
        // The first local entry answers this call; the pattern is still in file.strName from
        // HRLN_FILESYS_NewFindHandle.
        return FS_LocalFindFirst(a_pFind, a_pFindData);
    }
    if (a_pFind->pLocalFind == nullptr) {
        return FS_NOT_FOUND;
    }
    return HRLN_RETAG(HRLNP_FindNext(a_pFind->pLocalFind, a_pFindData), MODULE_FILESYS);
}

// Searches the local directory only, leaving out external mappings. The caller's handle is written
// on success alone, and the caller then owns it.
HRESULT32 HRLN_FILESYS_PlainFindFirst(const char* a_strSpec, HRLNP_FINDDATA* a_pFindData, HRLN_FILESYS_FIND** a_ppFindHandle)
{
    HRLN_FILESYS_FIND* pFind = nullptr;
    HRESULT32 result = HRLN_FILESYS_NewFindHandle(a_strSpec, &pFind);
    if (!HRLN_IS_ERROR(result)) {
        result = FS_LocalFindFirst(pFind, a_pFindData);
    }
    if (HRLN_IS_ERROR(result)) {
        // Also reached when no handle was created, which the close function accepts as null.
        HRLN_FILESYS_InternalFindClose(&pFind);
        return result;
    }
    *a_ppFindHandle = pFind;
    return FS_OK;
}

// Ends whichever searches are still open, frees the handle and sets the caller's pointer to null,
// so a repeated call does nothing.
void HRLN_FILESYS_InternalFindClose(HRLN_FILESYS_FIND** a_ppFind)
{
    HRLN_FILESYS_FIND* pFind = *a_ppFind;
    if (pFind == nullptr) {
        return;
    }
    if (pFind->pExternalFind != nullptr && FS_ExtFS() != nullptr) {
        FS_ExtFS()->FindClose(pFind->pExternalFind);
    }
    if (pFind->pLocalFind != nullptr) {
        HRLNP_FindClose(pFind->pLocalFind);
    }
    HRLN_g_pMCB->pMem->Free(pFind);
    *a_ppFind = nullptr;
}

HRESULT32 InitializeFileSysService(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    // The flags are reset here because an earlier cleanup may have left them set when the service
    // is started again.
    HRLN_FILESYS_g_bStartup = true;
    HRLN_FILESYS_g_bShuttingDown = false;
    HRLN_FILESYS_g_bStopped = false;
    HRLN_FILESYS_FreeCatalog();
    // Nothing of the table is needed at start: the look-up cannot fail.
    HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_FILESYS_g_aServices, HRLN_FILESYS_ServiceLoaded);
    HRESULT32 result = HRLN_FINISH_START(FS_OK, a_pMCB, a_strServiceName, &HRLN_FILESYS_g_Interface, HRLN_FILESYS_Cleanup,
                                         a_hModule, HRLN_LVL_ERROR, " Failed: Register Service Failed.\n");
    // The ETag catalogue is read and the file catalogue built once start-up is complete.
    if (!HRLN_IS_ERROR(result) && a_pMCB->RegisterCompletionCB != nullptr) {
        result = a_pMCB->RegisterCompletionCB(HRLN_FILESYS_ETAG_CatalogLoad);
        if (!HRLN_IS_ERROR(result)) {
            result = a_pMCB->RegisterCompletionCB(HRLN_FILESYS_CatalogStartupComplete);
        }
        if (HRLN_IS_ERROR(result)) {
            // The service table has already been handed out at this point, so a failed callback
            // registration is undone with a forced cleanup. Its answer is ignored, and the caller
            // gets the registration error.
            HRLN_FILESYS_Cleanup(0, 1);
        }
    }
    return HRLN_RETAG(result, MODULE_FILESYS);
}
