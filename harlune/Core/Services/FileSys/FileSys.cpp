/*
 * Opens storage files, reads, writes and closes them through handles, reports their length and
 * times, and works on paths: copy, rename, folder creation and normalisation. A handle starts
 * zeroed, gets its local path, platform file and length in SecureFileOpen, and ends in fclose,
 * which frees it whatever the close returned. Writes through fwrite also feed the ETag state kept
 * on the handle, and a successful close records the ETag. Rename, MakeDir and SetFileTime first
 * turn their paths into local ones, by kind or by user, and hand those to the platform layer,
 * whose results are retagged with this module's id.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/FileSys/FileSysInternal.h"

namespace {

constexpr HRESULT32 FS_OK = HRLN_RESULT(ST_OK, MODULE_FILESYS);
constexpr HRESULT32 FS_BAD_PARAM = HRLN_RESULT(ST_NULL_PARAM, MODULE_FILESYS);
constexpr HRESULT32 FS_NOT_FOUND = HRLN_RESULT(ST_NOT_FOUND, MODULE_FILESYS);
constexpr HRESULT32 FS_MALFORMED = HRLN_RESULT(ST_MALFORMED, MODULE_FILESYS);
constexpr HRESULT32 FS_NO_MEMORY = HRLN_RESULT(ST_NO_MEMORY, MODULE_FILESYS);
// Stands for a write, or a close after writing, that did not bring out all the data; callers see
// it as ST_WRONG_STATE.
constexpr HRESULT32 FS_WRITE_SHORT = HRLN_RESULT(ST_WRONG_STATE, MODULE_FILESYS);
constexpr uint32_t FS_COPY_BLOCK = 16384;
// Longest kind in characters, without the terminator; FileOpenEx sizes its buffer one larger.
constexpr uint32_t FS_KIND_MAX = 100;

const HRLN_MEM_IF* FS_Mem()
{
    return HRLN_g_pMCB->pMem;
}

// Logs the bad handle and returns the code from within HRLN_FAIL. Functions that answer a count
// call it for the log line alone and return -1 themselves.
HRESULT32 FS_InvalidHandle()
{
    const HRESULT32 result = FS_NOT_FOUND;
    HRLN_FAIL(HRLN_LVL_FILE, result, "a_fileHandle->file was HRLN_NULL Invalid file handle.\n");
}

// The folders of a storage path below the system root, created one by one.
HRESULT32 HRLN_FILESYS_CheckDirectories(const char* a_strLocalPath)
{
    // A private copy, because the walk below cuts the path at each separator for a moment and the
    // caller's string is const.
    char strDir[HRLN_FILESYS_PATH_SIZE];
    const size_t unRoot = std::strlen(HRLNP_GetSystemRoot());
    const size_t unLength = std::strlen(a_strLocalPath);
    if (unLength >= sizeof(strDir)) {
        return FS_BAD_PARAM;
    }
    std::memcpy(strDir, a_strLocalPath, unLength + 1);
    // The walk starts behind the root, so the root itself is not created, and it acts only on
    // separators, so the name after the last one is left alone. With root "/srv" and path
    // "/srv/a/b/f.txt" it starts at index 5, cuts at 6 for "/srv/a" and at 8 for "/srv/a/b", and
    // never makes "f.txt" a folder.
    for (size_t i = unRoot + 1; i < unLength; ++i) {
        // The second of two adjacent separators would only name the same folder again.
        if (strDir[i] != '/' || strDir[i - 1] == '/') {
            continue;
        }
        strDir[i] = '\0';
        HRLNP_FINDDATA data;
        HRLNP_FIND* pFind = nullptr;
        // A folder is created only when the search does not find it, so existing parents cost a
        // lookup and are no error. The first folder that cannot be created ends the walk.
        if (HRLN_IS_ERROR(HRLNP_FindFirst(strDir, &pFind, &data)) && HRLN_IS_ERROR(HRLNP_MakeDir(strDir))) {
            HRLN_FAIL(HRLN_LVL_FILE, HRLN_RESULT(ST_WRITE_FAILED, MODULE_FILESYS), "cannot create directory %s\n", strDir);
        }
        if (pFind != nullptr) {
            HRLNP_FindClose(pFind);
        }
        // The separator goes back in before the next step, which needs the longer path whole.
        strDir[i] = '/';
    }
    return FS_OK;
}

// The local path of a path for a user: a storage file for a kind, else a
// catalogue path of the secure file system.
HRESULT32 FS_LocalPath(const char* a_strPath, const char* a_strKind, HRLN_USER_HANDLE a_hUser, bool a_bWrite, char* a_strLocal)
{
    return HRLN_FILESYS_GetLocalPath(a_strPath, a_strKind, a_hUser, a_bWrite ? 1 : 0, HRLN_FILESYS_PATH_SIZE, a_strLocal);
}

// Opens by kind (storage file) or through the catalogue.
HRESULT32 FS_Open(const char* a_strPath, const char* a_strKind, HRLN_USER_HANDLE a_hUser, const char* a_strMode,
                  HRLN_FILESYS_FILE** a_ppHandle)
{
    // A kind takes precedence and the user is then not looked at; only the catalogue path passes
    // a_hUser on.
    return a_strKind != nullptr ? HRLN_FILESYS_SecureFileOpen(a_strPath, a_strKind, 0, a_strMode, a_ppHandle)
                                : HRLN_FILESYS_FileOpen(a_strPath, a_strMode, a_hUser, a_ppHandle);
}

}  // namespace

// The block must be zeroed: FreeFileHandle tells from a null file that there is nothing to close,
// and the open code sets flags by OR on top of zero.
HRESULT32 HRLN_FILESYS_CreateFileHandle(HRLN_FILESYS_FILE** a_ppHandle)
{
    *a_ppHandle = static_cast<HRLN_FILESYS_FILE*>(FS_Mem()->NewZeroed(sizeof(HRLN_FILESYS_FILE)));
    return *a_ppHandle != nullptr ? FS_OK : FS_NO_MEMORY;
}

// Serves both failed opens and fclose. Any ETag work still pending is dropped before the file is
// closed and the block freed, since that state hangs on the handle. The caller's pointer is
// cleared, so a second call with the same variable does nothing.
void HRLN_FILESYS_FreeFileHandle(HRLN_FILESYS_FILE** a_ppHandle)
{
    if (*a_ppHandle != nullptr) {
        HRLN_FILESYS_ETAG_Abort(*a_ppHandle);
        if ((*a_ppHandle)->file != nullptr) {
            HRLNP_fclose((*a_ppHandle)->file);
        }
        FS_Mem()->Free(*a_ppHandle);
        *a_ppHandle = nullptr;
    }
}

// Builds the handle step by step in pHandle and hands it out only when the whole open has
// succeeded. Once a_pFileHandle has passed its guard it is set to null, so a caller finds null
// there after any later failure.
HRESULT32 HRLN_FILESYS_SecureFileOpen(const char* a_strName, const char* a_strKind, uintptr_t /*a_unReserved*/, const char* a_strMode,
                                      HRLN_FILESYS_FILE** a_pFileHandle)
{
    HRLN_GUARD_RUNNING(MODULE_FILESYS, HRLN_FILESYS_IsShuttingDown());
    HRLN_GUARD_PTR(MODULE_FILESYS, a_pFileHandle);
    *a_pFileHandle = nullptr;
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strName);
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strMode);
    // A null kind is replaced so that the tests on *strKind below can dereference it.
    const char* strKind = a_strKind != nullptr ? a_strKind : "";
    HRLN_FILESYS_FILE* pHandle = nullptr;
    if (HRLN_IS_ERROR(HRLN_FILESYS_CreateFileHandle(&pHandle))) {
        HRLN_FAIL(HRLN_LVL_PARAM, FS_NO_MEMORY, " Failed: Not enough memory to create file handle.\n");
    }
    HRESULT32 result = FS_LocalPath(a_strName, strKind, 0, false, pHandle->strLocalPath);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: Constructing storage path failed\n");
        HRLN_FILESYS_FreeFileHandle(&pHandle);
        return result;
    }
    HRLN_strncpy(pHandle->strName, a_strName, sizeof(pHandle->strName), sizeof(pHandle->strName));
    HRLN_strncpy(pHandle->strMode, a_strMode, sizeof(pHandle->strMode), sizeof(pHandle->strMode));
    result = HRLNP_fopen(pHandle->strLocalPath, a_strMode, &pHandle->file);
    // Folders are made only after a failed open and only for modes with 'a' or 'w', so a failed
    // read leaves no folders behind and the usual open pays nothing extra. The open is then tried
    // once more; if the folders could not be made, the first error stands.
    if (HRLN_IS_ERROR(result) && (std::strchr(a_strMode, 'a') != nullptr || std::strchr(a_strMode, 'w') != nullptr) &&
        !HRLN_IS_ERROR(HRLN_FILESYS_CheckDirectories(pHandle->strLocalPath))) {
        result = HRLNP_fopen(pHandle->strLocalPath, a_strMode, &pHandle->file);
    }
    if (!HRLN_IS_ERROR(result)) {
        // The length is measured once, here. GetFileLength and Copy use this stored value, and
        // fwrite does not update it.
        result = HRLNP_filelength(pHandle->file, &pHandle->unFileLength);
        pHandle->unFlags |= HRLN_IS_ERROR(result) ? 0u : static_cast<uint32_t>(HRLN_FILESYS_FLAG_VALID_LENGTH);
    }
    if (!HRLN_IS_ERROR(result)) {
        // This runs before the handle leaves the function, and an error from it refuses the open.
        result = HRLN_FILESYS_WithholdKey(pHandle, a_strMode);
    }
    // Common exit for errors since the open: it logs, and FreeFileHandle closes the file if it had
    // been opened.
    if (HRLN_IS_ERROR(result)) {
        if (*strKind != '\0') {
            HRLN_LOG(HRLN_LVL_FILE, MODULE_FILESYS, "SecureFileOpen failed for path %s:%s\n", strKind, a_strName);
        } else {
            HRLN_LOG(HRLN_LVL_FILE, MODULE_FILESYS, "SecureFileOpen failed for path %s\n", a_strName);
        }
        HRLN_FILESYS_FreeFileHandle(&pHandle);
        return HRLN_RETAG(result, MODULE_FILESYS);
    }
    // ETag work begins only for files without a kind, after the start-up phase, and for modes that
    // do not begin with 'r'. A mode such as "r+b" can write but starts no ETag here.
    if (*strKind == '\0' && !HRLN_FILESYS_IsStartup() && a_strMode[0] != 'r') {
        HRLN_FILESYS_ETAG_Init(pHandle);
    }
    *a_pFileHandle = pHandle;
    return FS_OK;
}

// Splits "kind:name" at the first colon. "logs:x.txt" has length 10 and the colon at 4, so the
// kind takes 4 characters and the name 10 - 4 - 1 = 5; a further colon stays part of the name.
// Without a colon the path goes to FileOpen with the user; with one, a_hUser is not used.
HRESULT32 HRLN_FILESYS_FileOpenEx(HRLN_STRARG a_strPath, const char* a_strMode, uintptr_t a_unReserved, HRLN_USER_HANDLE a_hUser,
                                  HRLN_FILESYS_FILE** a_pFileHandle)
{
    HRLN_GUARD_PTR(MODULE_FILESYS, a_pFileHandle);
    *a_pFileHandle = nullptr;
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strPath);
    const char* strPath = MSTR_Raw(a_strPath);
    const uint32_t unPath = MSTR_Len(a_strPath);
    // The search is bounded by the stated length, not by a terminator, which is also why both
    // parts are copied and terminated below.
    const char* pColon = static_cast<const char*>(std::memchr(strPath, ':', unPath));
    if (pColon == nullptr) {
        return HRLN_FILESYS_FileOpen(a_strPath, a_strMode, a_hUser, a_pFileHandle);
    }
    const size_t unKind = static_cast<size_t>(pColon - strPath);
    const size_t unName = unPath - unKind - 1;
    char strKind[FS_KIND_MAX + 1];
    char strName[HRLN_FILESYS_PATH_SIZE];
    // Both limits leave room for the terminator: a kind of 100 characters fits the 101-byte
    // buffer, and a name must be shorter than its buffer.
    if (unKind > FS_KIND_MAX || unName >= sizeof(strName)) {
        HRLN_FAIL(HRLN_LVL_FILE, FS_BAD_PARAM, "path too long: %.*s\n", static_cast<int>(unPath), strPath);
    }
    std::memcpy(strKind, strPath, unKind);
    strKind[unKind] = '\0';
    std::memcpy(strName, pColon + 1, unName);
    strName[unName] = '\0';
    return HRLN_FILESYS_SecureFileOpen(strName, strKind, a_unReserved, a_strMode, a_pFileHandle);
}

// The platform call answers bytes and callers expect items, so the result is divided. With items
// of 4 bytes, 22 bytes read count as 5 items; a partial last item is not counted. Negative results
// pass through as errors.
int32_t HRLN_FILESYS_fread(void* a_pvBuffer, uint32_t a_unSize, uint32_t a_unCount, HRLN_FILESYS_FILE* a_fileHandle)
{
    if (a_fileHandle == nullptr || a_fileHandle->file == nullptr) {
        FS_InvalidHandle();
        return -1;
    }
    const int32_t nBytes = HRLNP_fread(a_pvBuffer, a_unSize, a_unCount, a_fileHandle->file);
    // A size of 0 skips the division, which would otherwise divide by zero.
    return nBytes < 0 || a_unSize == 0 ? nBytes : nBytes / static_cast<int32_t>(a_unSize);
}

int32_t HRLN_FILESYS_FileDescriptor(HRLN_FILESYS_FILE* a_pFileHandle, int64_t* a_pllPosition)
{
    if (a_pFileHandle == nullptr || a_pFileHandle->file == nullptr) {
        FS_InvalidHandle();
        return -1;
    }
    return HRLNP_FileDescriptor(a_pFileHandle->file, a_pllPosition);
}

// Unlike the read and write calls, a handle without a file is answered with FS_NOT_FOUND and no
// log line from here.
HRESULT32 HRLN_FILESYS_FileStamp(HRLN_FILESYS_FILE* a_pFileHandle, HRLNP_FILE_STAMP* a_pStamp)
{
    HRLN_GUARD_PTR(MODULE_FILESYS, a_pFileHandle);
    HRLN_GUARD_PTR(MODULE_FILESYS, a_pStamp);
    if (a_pFileHandle->file == nullptr) {
        return FS_NOT_FOUND;
    }
    return HRLN_RETAG(HRLNP_filestamp(a_pFileHandle->file, a_pStamp), MODULE_FILESYS);
}

// Writes all the bytes or answers -1. After a short write the bytes that did go out are in the
// file and have been passed to the ETag, but the caller only learns of the failure.
int32_t HRLN_FILESYS_fwrite(const void* a_pvBuffer, uint32_t a_unSize, uint32_t a_unCount, HRLN_FILESYS_FILE* a_fileHandle)
{
    if (a_fileHandle == nullptr || a_fileHandle->file == nullptr) {
        FS_InvalidHandle();
        return -1;
    }
    uint32_t unCount = a_unCount;
    // The length is counted in characters and then multiplied by a_unSize, so text goes with a
    // size of 1. A null buffer counts as empty text.
    if (unCount == HRLN_LEN_NUL_TERMINATED) {
        unCount = a_pvBuffer != nullptr ? static_cast<uint32_t>(std::strlen(static_cast<const char*>(a_pvBuffer))) : 0;
    }
    // Multiplied in 64 bits, because 0x10000 items of 0x10000 bytes would wrap to 0 in 32 bits.
    // The limit is the largest int32_t, the type in which the written bytes come back.
    const uint64_t unBytes = static_cast<uint64_t>(a_unSize) * unCount;
    if (unBytes > 0x7FFFFFFF) {
        return -1;
    }
    // The size is passed as 1, so the result is a byte count that can be compared with unBytes and
    // given to the ETag.
    const int32_t nWritten = HRLNP_fwrite(a_pvBuffer, 1, static_cast<uint32_t>(unBytes), a_fileHandle->file);
    if (nWritten > 0) {
        a_fileHandle->unFlags |= HRLN_FILESYS_FLAG_DATA_WRITTEN;
        // Only the bytes really written are passed on, so that the ETag follows the file's content
        // and not the request.
        HRLN_FILESYS_ETAG_Update(a_fileHandle, a_pvBuffer, static_cast<uint32_t>(nWritten));
    }
    if (nWritten < 0 || static_cast<uint64_t>(nWritten) < unBytes) {
        return -1;
    }
    return a_unSize == 0 ? 0 : static_cast<int32_t>(unCount);
}

// Answers a result code, not -1 like its neighbours, so the value of FS_InvalidHandle can be
// returned as it is.
HRESULT32 HRLN_FILESYS_fseek(HRLN_FILESYS_FILE* a_fileHandle, int32_t a_nOffset, int32_t a_nOrigin)
{
    if (a_fileHandle == nullptr || a_fileHandle->file == nullptr) {
        return FS_InvalidHandle();
    }
    return HRLN_RETAG(HRLNP_fseek(a_fileHandle->file, a_nOffset, a_nOrigin), MODULE_FILESYS);
}

int32_t HRLN_FILESYS_feof(HRLN_FILESYS_FILE* a_fileHandle)
{
    if (a_fileHandle == nullptr || a_fileHandle->file == nullptr) {
        FS_InvalidHandle();
        return -1;
    }
    return HRLNP_FileOp22(a_fileHandle->file);
}

int32_t HRLN_FILESYS_fflush(HRLN_FILESYS_FILE* a_fileHandle)
{
    if (a_fileHandle == nullptr || a_fileHandle->file == nullptr) {
        FS_InvalidHandle();
        return -1;
    }
    return HRLNP_fflush(a_fileHandle->file);
}

// Formats into a heap block and hands the text to fwrite, which measures it and checks the handle.
// The block holds 1023 characters and a terminator; vsnprintf cuts longer output, and the answer
// is the number of characters written, not the length the full text would have had.
int32_t HRLN_FILESYS_fprintf(HRLN_FILESYS_FILE* a_fileHandle, const char* a_strFormat, ...)
{
    constexpr uint32_t FS_PRINT_BUFFER = 1024;
    HRLN_GUARD_PTR_RET(MODULE_FILESYS, a_strFormat, -1);
    char* pBuffer = static_cast<char*>(FS_Mem()->New(FS_PRINT_BUFFER));
    if (pBuffer == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_FILESYS, "pBuffer");
        return -1;
    }
    va_list args;
    va_start(args, a_strFormat);
    std::vsnprintf(pBuffer, FS_PRINT_BUFFER, a_strFormat, args);
    va_end(args);
    const int32_t nWritten = HRLN_FILESYS_fwrite(pBuffer, 1, HRLN_LEN_NUL_TERMINATED, a_fileHandle);
    FS_Mem()->Free(pBuffer);
    return nWritten;
}

// The handle is gone after this call even when it answers -1, so a caller must neither use it
// again nor retry the close.
int32_t HRLN_FILESYS_fclose(HRLN_FILESYS_FILE* a_fileHandle)
{
    if (a_fileHandle == nullptr) {
        return -1;
    }
    // The data must be out before the ETag of it is recorded.
    int32_t nResult = 0;
    if (a_fileHandle->file != nullptr) {
        nResult = HRLN_IS_ERROR(HRLNP_fclose(a_fileHandle->file)) ? -1 : 0;
        // Cleared so that FreeFileHandle below does not close the same file a second time.
        a_fileHandle->file = nullptr;
    }
    if ((a_fileHandle->unFlags & HRLN_FILESYS_FLAG_ETAG) != 0 && a_fileHandle->pHashContext != nullptr) {
        // After a failed close the content on disk is uncertain, so no ETag is recorded and
        // FreeFileHandle drops the pending state.
        if (nResult == 0) {
            HRLN_FILESYS_ETAG_Final(a_fileHandle);
        }
    }
    HRLN_FILESYS_FreeFileHandle(&a_fileHandle);
    return nResult;
}

// Answers the length found at open; bytes written through the handle since then are not included.
HRESULT32 HRLN_FILESYS_GetFileLength(HRLN_FILESYS_FILE* a_filHandle, uint32_t* a_punLength)
{
    HRLN_GUARD_PTR(MODULE_FILESYS, a_filHandle);
    HRLN_GUARD_PTR(MODULE_FILESYS, a_punLength);
    if ((a_filHandle->unFlags & HRLN_FILESYS_FLAG_VALID_LENGTH) == 0) {
        HRLN_FAIL(HRLN_LVL_FILE, FS_NOT_FOUND, "a_filHandle->Flags.bValidLength was FALSE:\n    File has no valid length\n");
    }
    *a_punLength = a_filHandle->unFileLength;
    return FS_OK;
}

// Asks the open file for its times first and, if it has none to give, searches for the local path
// stored in the handle.
HRESULT32 HRLN_FILESYS_GetFileDate(HRLN_FILESYS_FILE* a_filHandle, uint32_t a_unKind, uint32_t* a_punTime)
{
    HRLN_GUARD_PTR(MODULE_FILESYS, a_filHandle);
    HRLN_GUARD_PTR(MODULE_FILESYS, a_punTime);
    // This check also protects the table lookup at the end, which uses a_unKind - 1 as its index.
    if (a_unKind < HRLN_FILESYS_TIME_CREATION || a_unKind > HRLN_FILESYS_TIME_WRITE) {
        HRLN_FAIL(HRLN_LVL_FILE, FS_BAD_PARAM, "Unknown time to fetch: %zu\n", static_cast<size_t>(a_unKind));
    }
    HRLNP_FINDDATA data;
    // A file only read: the times its open found, without looking its path up again.
    if (a_filHandle->file == nullptr || HRLN_IS_ERROR(HRLNP_filetimes(a_filHandle->file, &data))) {
        HRLNP_FIND* pFind = nullptr;
        const HRESULT32 result = HRLNP_FindFirst(a_filHandle->strLocalPath, &pFind, &data);
        if (pFind != nullptr) {
            HRLNP_FindClose(pFind);
        }
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_FILE, FS_NOT_FOUND, " Failed: Cannot find file in external File system.\n");
        }
    }
    // The order must match the HRLN_FILESYS_TIME_ values, which start at 1:
    // HRLN_FILESYS_TIME_WRITE is 3 and picks index 2, unWriteTime.
    const uint32_t aunTimes[] = {data.unCreationTime, data.unAccessTime, data.unWriteTime};
    *a_punTime = aunTimes[a_unKind - 1];
    return FS_OK;
}

HRESULT32 HRLN_FILESYS_GetFreeSpace(uint64_t* a_pullBytes)
{
    HRLN_GUARD_PTR(MODULE_FILESYS, a_pullBytes);
    return HRLN_RETAG(HRLNP_GetFreeSpace(a_pullBytes), MODULE_FILESYS);
}

// Copies as much of the configured name as fits and terminates it. For "index.html" (10
// characters) and a buffer of 8, 7 characters are copied, "index.h", and the answer is
// ST_TRUNCATED; the shortened text is in the buffer all the same.
HRESULT32 HRLN_FILESYS_GetDefaultDocument(char* a_strBuffer, uint32_t a_unSize)
{
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strBuffer);
    // A size of 0 must not get past here, because a_unSize - 1 below would wrap to a huge count.
    HRLN_GUARD_SCALAR(MODULE_FILESYS, a_unSize);
    constexpr uint32_t HRLN_OPTION_DEFAULTDOCUMENT = 0x000D0012;
    if (HRLN_g_pMCB->GetConfigOption == nullptr) {
        return HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_FILESYS);
    }
    // String options answer a pointer to the configured string.
    const MSTR* pmstrDocument = nullptr;
    const HRESULT32 result = HRLN_g_pMCB->GetConfigOption(HRLN_OPTION_DEFAULTDOCUMENT, &pmstrDocument, nullptr);
    if (HRLN_IS_ERROR(result) || pmstrDocument == nullptr) {
        return HRLN_IS_ERROR(result) ? HRLN_RETAG(result, MODULE_FILESYS) : FS_NOT_FOUND;
    }
    const uint32_t unLength = MSTR_Len(pmstrDocument);
    const uint32_t unCopy = unLength < a_unSize ? unLength : a_unSize - 1;
    std::memcpy(a_strBuffer, MSTR_Raw(pmstrDocument), unCopy);
    a_strBuffer[unCopy] = '\0';
    return unCopy < unLength ? HRLN_RESULT(ST_TRUNCATED, MODULE_FILESYS) : FS_OK;
}

// Hands out the name held by the caller's own record, without a copy, so it must not be used
// longer than that record.
char* HRLN_FILESYS_GetFindName(HRLNP_FINDDATA* a_pFindData)
{
    return a_pFindData != nullptr ? a_pFindData->strName : nullptr;
}

// Tries the folder alone first, and goes through the parents only when that fails.
HRESULT32 HRLN_FILESYS_MakeDir(const char* a_strPath, const char* a_strKind, HRLN_USER_HANDLE a_hUser)
{
    HRLN_GUARD_RUNNING(MODULE_FILESYS, HRLN_FILESYS_IsShuttingDown());
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strPath);
    char strLocal[HRLN_FILESYS_PATH_SIZE];
    HRESULT32 result = FS_LocalPath(a_strPath, a_strKind, a_hUser, true, strLocal);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    if (HRLN_IS_ERROR(HRLNP_MakeDir(strLocal))) {
        // the parents first, then the folder itself
        const size_t unLength = std::strlen(strLocal);
        // CheckDirectories creates only what stands before a separator, so one is added to make it
        // take in the whole path, and removed again afterwards. The test leaves room for that
        // separator and the terminator; a path that is too long skips the step.
        if (unLength + 1 < sizeof(strLocal)) {
            strLocal[unLength] = '/';
            strLocal[unLength + 1] = '\0';
            HRLN_FILESYS_CheckDirectories(strLocal);
            strLocal[unLength] = '\0';
        }
        // This second attempt decides the answer; the result of CheckDirectories is not looked at.
        result = HRLN_RETAG(HRLNP_MakeDir(strLocal), MODULE_FILESYS);
    }
    return HRLN_IS_ERROR(result) ? result : FS_OK;
}

HRESULT32 HRLN_FILESYS_SetFileTime(const char* a_strPath, HRLN_USER_HANDLE a_hUser, const HRLN_TIME_PACKED* a_pCreation,
                                   const HRLN_TIME_PACKED* a_pAccess, const HRLN_TIME_PACKED* a_pWrite)
{
    HRLN_GUARD_RUNNING(MODULE_FILESYS, HRLN_FILESYS_IsShuttingDown());
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strPath);
    char strLocal[HRLN_FILESYS_PATH_SIZE];
    // No kind is passed, so this works on paths of the user, and the path is asked for with write
    // access.
    HRESULT32 result = FS_LocalPath(a_strPath, nullptr, a_hUser, true, strLocal);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    result = HRLNP_SetFileTime(strLocal, a_pCreation, a_pAccess, a_pWrite);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: HRLNP_SetFileTime reports an error\n");
        return HRLN_RETAG(result, MODULE_FILESYS);
    }
    return FS_OK;
}

// Copies block by block through two ordinary handles, so the checks of both opens apply and the
// destination's ETag is handled by fwrite and fclose.
HRESULT32 HRLN_FILESYS_Copy(const char* a_strSource, const char* a_strSourceKind, HRLN_USER_HANDLE a_hSourceUser,
                            const char* a_strDestination, const char* a_strDestinationKind, HRLN_USER_HANDLE a_hDestinationUser)
{
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strSource);
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strDestination);
    HRLN_FILESYS_FILE* pSource = nullptr;
    HRLN_FILESYS_FILE* pDestination = nullptr;
    // The source comes first: if it cannot be opened, the destination has not yet been created or
    // emptied by "wb". In the messages 1 means opened by kind and 2 through the catalogue.
    HRESULT32 result = FS_Open(a_strSource, a_strSourceKind, a_hSourceUser, "rb", &pSource);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Cannot open source file (%d).\n", a_strSourceKind != nullptr ? 1 : 2);
    }
    result = FS_Open(a_strDestination, a_strDestinationKind, a_hDestinationUser, "wb", &pDestination);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: Cannot open destination file (%d).\n", a_strDestinationKind != nullptr ? 1 : 2);
        HRLN_FILESYS_fclose(pSource);
        return result;
    }
    const uint32_t unLength = pSource->unFileLength;
    // The buffer is never larger than the file needs and never 0 bytes. A file of 500 bytes gets a
    // 500-byte block; one of 40000 gets 16384 and is read as 16384, 16384 and 7232. An empty file
    // gets 1 byte, the loop does not run, and an empty destination results.
    const uint32_t unBlock = unLength < FS_COPY_BLOCK ? (unLength > 0 ? unLength : 1) : FS_COPY_BLOCK;
    uint8_t* pbyBuffer = static_cast<uint8_t*>(FS_Mem()->New(unBlock));
    if (pbyBuffer == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_FILESYS, "pbyBuffer");
        result = FS_NO_MEMORY;
    }
    // The test for a null buffer lets a failed allocation fall through to the closing code below,
    // so both handles are released on each path.
    for (uint32_t unDone = 0; pbyBuffer != nullptr && unDone < unLength;) {
        const int32_t nRead = HRLN_FILESYS_fread(pbyBuffer, 1, unBlock, pSource);
        // A read of 0 bytes here means the file ended before the length found at open, which
        // counts as an error.
        if (nRead <= 0) {
            HRLN_BAILOUT(HRLN_LVL_FILE, HRLN_RESULT(ST_MISSING, MODULE_FILESYS), "Cannot read completely.\n");
            result = HRLN_RESULT(ST_MISSING, MODULE_FILESYS);
            break;
        }
        if (HRLN_FILESYS_fwrite(pbyBuffer, 1, static_cast<uint32_t>(nRead), pDestination) != nRead) {
            HRLN_BAILOUT(HRLN_LVL_FILE, FS_WRITE_SHORT, "Cannot write to destination.\n");
            result = FS_WRITE_SHORT;
            break;
        }
        unDone += static_cast<uint32_t>(nRead);
    }
    if (pbyBuffer != nullptr) {
        FS_Mem()->Free(pbyBuffer);
    }
    HRLN_FILESYS_fclose(pSource);
    // Data can still fail to go out when the file is closed, so that result counts too, but it
    // must not replace an earlier and more telling error.
    if (HRLN_FILESYS_fclose(pDestination) != 0 && !HRLN_IS_ERROR(result)) {
        result = FS_WRITE_SHORT;
    }
    return result;
}

// Tries a platform rename, then a replace, and only then copies and deletes. Both local paths are
// asked for with write access, because the source disappears as well.
HRESULT32 HRLN_FILESYS_Rename(const char* a_strSource, const char* a_strSourceKind, HRLN_USER_HANDLE a_hSourceUser,
                              const char* a_strDestination, const char* a_strDestinationKind, HRLN_USER_HANDLE a_hDestinationUser)
{
    HRLN_GUARD_RUNNING(MODULE_FILESYS, HRLN_FILESYS_IsShuttingDown());
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strSource);
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strDestination);
    char strSource[HRLN_FILESYS_PATH_SIZE];
    char strDestination[HRLN_FILESYS_PATH_SIZE];
    HRESULT32 result = FS_LocalPath(a_strSource, a_strSourceKind, a_hSourceUser, true, strSource);
    if (!HRLN_IS_ERROR(result)) {
        result = FS_LocalPath(a_strDestination, a_strDestinationKind, a_hDestinationUser, true, strDestination);
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The platform renames within one folder only, and never onto an existing
    // name: an existing destination is replaced in the steps that keep one
    // complete copy. Anything else is a copy.
    const char* strSourceDir = std::strrchr(strSource, '/');
    const char* strDestinationDir = std::strrchr(strDestination, '/');
    const size_t unSourceDir = strSourceDir != nullptr ? static_cast<size_t>(strSourceDir - strSource) : 0;
    const size_t unDestinationDir = strDestinationDir != nullptr ? static_cast<size_t>(strDestinationDir - strDestination) : 0;
    // The lengths must be equal first: compared over 8 characters alone, "/srv/web" and
    // "/srv/web2" would look like the same folder. The comparison ignores case.
    const bool bSameFolder = unSourceDir == unDestinationDir && HRLN_strnicmp(strSource, strDestination, unSourceDir) == 0;
    // The replace runs only if the plain rename failed. If both fail, control goes on to the copy
    // below, even within one folder.
    if (bSameFolder && (!HRLN_IS_ERROR(HRLNP_Rename(strSource, strDestination)) ||
                        !HRLN_IS_ERROR(HRLNP_ReplaceFile(strSource, strDestination)))) {
        uint32_t unETagLen = 0;
        // The ETag catalogue is searched by the path the caller gave, not by the local path.
        const char* strETag = HRLN_FILESYS_ETAG_Find(a_strSource, &unETagLen);
        if (strETag != nullptr) {
            HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_FILESYS, "ETAG_RenameFile: %s TO  %s\n", a_strSource, a_strDestination);
            // The text is copied out before the catalogue it was found in is changed. The size
            // follows from the longest digest: 64 bytes make 128 hexadecimal digits, plus the
            // terminator, 129.
            char strCopy[2 * HRLN_FILESYS_ETAG_MAXLEN + 1];
            std::memcpy(strCopy, strETag, unETagLen);
            strCopy[unETagLen] = '\0';
            const size_t unSourceLen = std::strlen(a_strSource);
            // Only a source name ending in ".upl", in any case, has its own entry removed; the
            // destination receives the ETag either way.
            if (unSourceLen >= 4 && HRLN_stricmp(a_strSource + unSourceLen - 4, ".upl") == 0) {
                HRLN_FILESYS_ETAG_DeleteEntry(a_strSource);
            }
            HRLN_FILESYS_ETAG_CatalogUpdate(a_strDestination, strCopy, unETagLen);
        }
        return FS_OK;
    }
    // The source is opened here just for its length and closed again, because Copy opens it
    // itself.
    HRLN_FILESYS_FILE* pSource = nullptr;
    result = FS_Open(a_strSource, a_strSourceKind, a_hSourceUser, "rb", &pSource);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Cannot open source file.\n");
    }
    uint32_t unLength = 0;
    result = HRLN_FILESYS_GetFileLength(pSource, &unLength);
    HRLN_FILESYS_fclose(pSource);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Reading file length failed\n");
    }
    uint64_t ullFree = 0;
    // When the free space cannot be found out, the copy is tried anyway; its own write errors then
    // report a full disk.
    if (!HRLN_IS_ERROR(HRLN_FILESYS_GetFreeSpace(&ullFree)) && unLength > ullFree) {
        HRLN_FAIL(HRLN_LVL_FILE, HRLN_RESULT(ST_DISK_FULL, MODULE_FILESYS), "Cannot copy file. Disk is full.\n");
    }
    result = HRLN_FILESYS_Copy(a_strSource, a_strSourceKind, a_hSourceUser, a_strDestination, a_strDestinationKind, a_hDestinationUser);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Error copying files.\n");
    }
    // The source is deleted only after the copy has succeeded, so a failure up to this point
    // leaves it in place. If the delete fails, both files exist and the caller gets the error.
    result = HRLN_RETAG(HRLNP_Delete(strSource), MODULE_FILESYS);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Error deleting old file.\n");
    }
    return FS_OK;
}

// Rewrites the path in one pass with a read index r and a write index w. Since w never passes r,
// the result fits the same buffer. "/a/b/../c" becomes "/a/c": after "b/" w is 5, the ".." takes
// it back to 3, and "c" is written there. On an error the buffer may already be changed, so its
// content must not be used.
HRESULT32 HRLN_FILESYS_NormalizePath(char* a_strPath)
{
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strPath);
    size_t unLen = 0;  // measured by the walk that turns separators
    for (; a_strPath[unLen] != '\0'; ++unLen) {
        // Backslashes are turned before segments are examined, so that they separate segments just
        // as slashes do.
        a_strPath[unLen] = a_strPath[unLen] == '\\' ? '/' : a_strPath[unLen];
    }
    if (unLen == 0 || a_strPath[0] != '/') {
        HRLN_FAIL(HRLN_LVL_FILE, FS_MALFORMED, "unLen == 0 || (*strReadPos != '/') was TRUE:\n    All file paths have to be absolute.\n");
    }
    // Both indexes start behind the leading slash, which always stays. loLevel is 1 at the root
    // and grows by one with each segment kept.
    size_t r = 1;
    size_t w = 1;
    int32_t loLevel = 1;
    while (r < unLen) {
        if (a_strPath[r] == '/') {
            ++r;  // repeated separators collapse
            continue;
        }
        size_t unSegment = 0;
        while (r + unSegment < unLen && a_strPath[r + unSegment] != '/') {
            ++unSegment;
        }
        const bool bSlashFollows = r + unSegment < unLen;
        const bool bDot = unSegment == 1 && a_strPath[r] == '.';
        const bool bDotDot = unSegment == 2 && a_strPath[r] == '.' && a_strPath[r + 1] == '.';
        if (bDot && bSlashFollows) {
            r += 2;
            continue;
        }
        // A final ".." at the root would name the parent of the web root.
        if (bDotDot && (bSlashFollows || loLevel <= 1)) {
            // In "/../x" the level drops from 1 to 0 and the path is refused.
            if (--loLevel < 1) {
                HRLN_FAIL(HRLN_LVL_FILE, FS_NOT_FOUND, "loLevel < 1 was TRUE:\n    Directory traversal attempt\n");
            }
            // drop the last copied segment and its separator
            w = w > 1 ? w - 1 : w;
            while (w > 1 && a_strPath[w - 1] != '/') {
                --w;
            }
            // Skips the two dots and the slash behind them. A ".." without a slash gets into this
            // branch only at level 1 and has been refused above, so r cannot run past the end
            // here.
            r += 3;
            continue;
        }
        // memmove, because source and target overlap when little has been removed so far.
        std::memmove(a_strPath + w, a_strPath + r, unSegment);
        w += unSegment;
        r += unSegment;
        if (bSlashFollows) {
            a_strPath[w++] = '/';
            ++r;
        }
        ++loLevel;
    }
    a_strPath[w] = '\0';
    // Checked last, on the finished text, which is the form callers go on to use.
    if (HRLN_IS_ERROR(HRLNP_FILE_CheckIllegalChars(a_strPath))) {
        HRLN_FAIL(HRLN_LVL_FILE, FS_NOT_FOUND, " Failed: Verifying path failed\n");
    }
    return FS_OK;
}

// Normalises the path and reports a trailing slash through the flag instead of the text: "/docs/"
// becomes "/docs" with true, "/docs" stays with false. a_pbFolder must not be null; it is false
// after an error.
HRESULT32 HRLN_FILESYS_CanonicalPath(char* a_strPath, bool* a_pbFolder)
{
    *a_pbFolder = false;
    const HRESULT32 result = HRLN_FILESYS_NormalizePath(a_strPath);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Repeated separators are one already: at most one is left at the end.
    const size_t unLen = std::strlen(a_strPath);
    // The root "/" is left as it is, with the flag false, since removing its slash would leave an
    // empty path.
    if (unLen > 1 && a_strPath[unLen - 1] == '/') {
        a_strPath[unLen - 1] = '\0';
        *a_pbFolder = true;
    }
    return result;
}
