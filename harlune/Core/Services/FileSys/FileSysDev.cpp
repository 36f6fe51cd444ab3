// The developer file operations: local paths without the file catalogue.
// Deleting and renaming need a member of "Drive Administrator"; callers never
// pass paths that come from a request.
#include <cstring>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/Services/FileSys/FileSysInternal.h"

namespace {

// Works on local files for developer tools: it opens them, deletes them, renames them and searches
// for them by path. A call first checks its pointers, then runs its steps while the result is
// still good, so the first error is the one that is logged and returned. Results from the platform
// layer are retagged to the file system module on the way out. Open and search set the caller's
// output to null before the work starts and fill it on success.
constexpr HRESULT32 FS_OK = HRLN_RESULT(ST_OK, MODULE_FILESYS);
constexpr const char* FS_DEVELOPER_GROUP = "Drive Administrator";

// Compares the user with the developer group for delete and rename. The caller's name is passed in
// so that a refusal is logged under the public function and not under this helper.
HRESULT32 FS_CheckDeveloper(HRLN_USER_HANDLE a_hUser, const char* a_strCaller)
{
    const HRLN_AUTHENTICATION_IF* pAuth = HRLN_FILESYS_Authentication();
    // A missing authentication interface counts as an error like a failed check, so without it
    // nobody gets through.
    const HRESULT32 result =
        pAuth != nullptr ? HRLN_RETAG(pAuth->CheckUser(a_hUser, FS_DEVELOPER_GROUP), MODULE_FILESYS) : HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_FILESYS);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_FILE, a_strCaller, result, " Failed: User is not a member of '%s'.\n", FS_DEVELOPER_GROUP);
    }
    return FS_OK;
}

}  // namespace

HRESULT32 HRLN_FILESYS_DevFileOpen(const char* a_strLocalPath, const char* a_strMode, HRLN_FILESYS_FILE** a_pFileHandle)
{
    HRLN_GUARD_RUNNING(MODULE_FILESYS, HRLN_FILESYS_IsShuttingDown());
    // The output pointer is checked before it is cleared, and cleared before the other arguments
    // are looked at; a failure further down therefore leaves null in it.
    HRLN_GUARD_PTR(MODULE_FILESYS, a_pFileHandle);
    *a_pFileHandle = nullptr;
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strLocalPath);
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strMode);
    HRLN_FILESYS_FILE* pHandle = nullptr;
    if (HRLN_IS_ERROR(HRLN_FILESYS_CreateFileHandle(&pHandle))) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_NO_MEMORY, MODULE_FILESYS), " Failed: Not enough memory to create file handle.\n");
    }
    // The error is set in advance and replaced once the path fits. The comparison is strict to
    // leave room for the terminator: a field of 100 bytes takes 99 characters.
    HRESULT32 result = HRLN_RESULT(ST_PATH_TOO_LONG, MODULE_FILESYS);
    if (std::strlen(a_strLocalPath) < sizeof(pHandle->strLocalPath)) {
        std::strcpy(pHandle->strLocalPath, a_strLocalPath);
        std::strcpy(pHandle->strName, a_strLocalPath);
        HRLN_strncpy(pHandle->strMode, a_strMode, sizeof(pHandle->strMode), sizeof(pHandle->strMode));
        result = HRLN_RETAG(HRLNP_fopen(pHandle->strLocalPath, a_strMode, &pHandle->file), MODULE_FILESYS);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_RETAG(HRLNP_filelength(pHandle->file, &pHandle->unFileLength), MODULE_FILESYS);
        // The stored length counts as valid only when it was really read; on an error, or-ing in 0
        // leaves the flags as they were.
        pHandle->unFlags |= HRLN_IS_ERROR(result) ? 0u : static_cast<uint32_t>(HRLN_FILESYS_FLAG_VALID_LENGTH);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_FILESYS_WithholdKey(pHandle, a_strMode);
    }
    // Errors of all steps since the handle was created meet here, so the handle is given back in
    // one place and the caller's pointer stays null.
    if (HRLN_IS_ERROR(result)) {
        HRLN_LOG(HRLN_LVL_FILE, MODULE_FILESYS, "HRLN_FILESYS_DevFileOpen failed for path %s\n", a_strLocalPath);
        HRLN_FILESYS_FreeFileHandle(&pHandle);
        return result;
    }
    *a_pFileHandle = pHandle;
    return FS_OK;
}

HRESULT32 HRLN_FILESYS_DevDeleteFile(const char* a_strLocalPath, HRLN_USER_HANDLE a_hUser, uintptr_t /*a_unUnused*/)
{
    HRLN_GUARD_RUNNING(MODULE_FILESYS, HRLN_FILESYS_IsShuttingDown());
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strLocalPath);
    // A refusal skips the deletion but still passes through the log line below, which names the
    // path.
    HRESULT32 result = FS_CheckDeveloper(a_hUser, __func__);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_RETAG(HRLNP_Delete(a_strLocalPath), MODULE_FILESYS);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_LOG(HRLN_LVL_FILE, MODULE_FILESYS, "HRLN_FILESYS_DevDeleteFile failed for %s\n", a_strLocalPath);
    }
    return result;
}

HRESULT32 HRLN_FILESYS_DevRenameFile(const char* a_strLocalSource, const char* a_strLocalDestination, HRLN_USER_HANDLE a_hUser)
{
    HRLN_GUARD_RUNNING(MODULE_FILESYS, HRLN_FILESYS_IsShuttingDown());
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strLocalSource);
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strLocalDestination);
    HRESULT32 result = FS_CheckDeveloper(a_hUser, __func__);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_RETAG(HRLNP_Rename(a_strLocalSource, a_strLocalDestination), MODULE_FILESYS);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_LOG(HRLN_LVL_FILE, MODULE_FILESYS, "HRLN_FILESYS_DevRenameFile failed for renaming %s to %s\n", a_strLocalSource,
                 a_strLocalDestination);
    }
    return result;
}

// With a kind, the path is a name that is first resolved to a local path; without one it is used
// directly as the search pattern.
HRESULT32 HRLN_FILESYS_DevFindFirst(const char* a_strPath, const char* a_strKind, uintptr_t /*a_unReserved1*/, uintptr_t /*a_unReserved2*/,
                                    HRLNP_FINDDATA* a_pFindData, HRLN_FILESYS_FIND** a_ppFindHandle)
{
    HRLN_GUARD_RUNNING(MODULE_FILESYS, HRLN_FILESYS_IsShuttingDown());
    HRLN_GUARD_PTR(MODULE_FILESYS, a_ppFindHandle);
    *a_ppFindHandle = nullptr;
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strPath);
    HRLN_GUARD_PTR(MODULE_FILESYS, a_pFindData);
    char strSpec[HRLN_FILESYS_PATH_SIZE];
    HRESULT32 result = FS_OK;
    if (a_strKind != nullptr) {
        result = HRLN_FILESYS_GetLocalPath(a_strPath, a_strKind, 0, 0, sizeof(strSpec), strSpec);
    } else {
        HRLN_strncpy(strSpec, a_strPath, sizeof(strSpec), sizeof(strSpec));
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_FILESYS_PlainFindFirst(strSpec, a_pFindData, a_ppFindHandle);
    }
    if (HRLN_IS_ERROR(result)) {
        // The kind may be null here, and a null pointer must not be printed with %s, hence two
        // messages.
        if (a_strKind != nullptr) {
            HRLN_LOG(HRLN_LVL_FILE, MODULE_FILESYS, "HRLN_FILESYS_DevFindFirst failed for %s:%s\n", a_strKind, a_strPath);
        } else {
            HRLN_LOG(HRLN_LVL_FILE, MODULE_FILESYS, "HRLN_FILESYS_DevFindFirst failed for %s\n", a_strPath);
        }
    }
    return result;
}

// Continues a search with the handle from HRLN_FILESYS_DevFindFirst. The result is passed on
// unchanged, so the caller also learns of the end of the search through it.
HRESULT32 HRLN_FILESYS_DevFindNext(HRLN_FILESYS_FIND* a_pFindHandle, uintptr_t /*a_unReserved*/, HRLNP_FINDDATA* a_pFindData)
{
    HRLN_GUARD_PTR(MODULE_FILESYS, a_pFindHandle);
    HRLN_GUARD_PTR(MODULE_FILESYS, a_pFindData);
    return HRLN_FILESYS_InternalFindNext(a_pFindHandle, a_pFindData);
}
