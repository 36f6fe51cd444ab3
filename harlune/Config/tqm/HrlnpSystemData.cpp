// Storage files of the library: where they live and whole-file load, save and delete.
#include "harlune/Config/tqm/HrlnpSystemData.h"

#include <cstdio>
#include <cstring>

#include "app/runtime/src/HostStoragePathIf.h"
#include "harlune/Config/tqm/HrlnpFile.h"
#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"

namespace {

constexpr HRESULT32 PORT_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_PORT); }
constexpr HRESULT32 PORT_OK = HRLN_RESULT(ST_OK, MODULE_PORT);
constexpr HRESULT32 FS_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_FILESYS); }

// The user database lives on the RAM drive, the server certificate where the host keeps it.
constexpr const char* STORAGE_USERDB_KIND = "UserDataBase";
constexpr const char* STORAGE_USERDB_PATH = "A:/USER/QUORVANT/RUVO/";
// The server certificate's files: the host keeps them in a folder of its own.
constexpr const char* STORAGE_SERVERCERT_FOLDER = "SERVERCERTS";
constexpr const char* STORAGE_SERVERCERT_FILES = "QUORVANT.*";
constexpr const char* STORAGE_SERVERCERT_NAMES = "SERVERCERTS/QUORVANT.*";
constexpr uint32_t STORAGE_HOST_PATH_MAX = 255;

// Names reach here from the certificate store and the user database, and a
// delete removes whole folders: nothing may point outside the storage.
bool IsStorageText(const char* a_strText)
{
    return std::strchr(a_strText, ':') == nullptr && std::strchr(a_strText, '\\') == nullptr &&
           !HRLNP_FILE_HasParentSegment(a_strText);
}

// The drive path of a storage file, its failure under the port's module id.
HRESULT32 StoragePath(const char* a_strKind, const char* a_strName, char (&a_strPath)[HRLNP_FIND_NAME_SIZE])
{
    const HRESULT32 result = HRLN_FILESYS_GetStoragePath(a_strName, a_strKind, sizeof(a_strPath), a_strPath);
    return HRLN_IS_ERROR(result) ? HRLN_RETAG(result, MODULE_PORT) : PORT_OK;
}

}  // namespace

HRESULT32 HRLN_FILESYS_GetStoragePath(const char* a_strName, const char* a_strKind, uint32_t a_unSize, char* a_strPath)
{
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strName);
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strPath);
    const char* strKind = a_strKind ? a_strKind : "";
    if (!IsStorageText(a_strName) || !IsStorageText(strKind)) {
        HRLN_FAIL(HRLN_LVL_WARNING, FS_RESULT(ST_MALFORMED), "Invalid storage name: %s/%s\n", strKind, a_strName);
    }
    int nLength = 0;
    if (std::strcmp(strKind, STORAGE_USERDB_KIND) == 0) {
        nLength = std::snprintf(a_strPath, a_unSize, "%s%s", STORAGE_USERDB_PATH, a_strName);
    } else if (HRLNP_MatchPattern(a_strName, STORAGE_SERVERCERT_NAMES)) {  // any letter case, as the drives find names
        HostStoragePathIf storage;
        char strHostPath[STORAGE_HOST_PATH_MAX + 1] = "";
        uint32_t unLength = sizeof(strHostPath);
        if (!storage.isAvailable() || storage.getStoragePath(HOST_STORAGE_SERVER_CERTS, strHostPath, &unLength) != 0) {
            HRLN_FAIL(HRLN_LVL_WARNING, FS_RESULT(ST_NOT_INITIALIZED), " Failed: Getting host storage path failed\n");
        }
        strHostPath[unLength < STORAGE_HOST_PATH_MAX ? unLength : STORAGE_HOST_PATH_MAX] = '\0';
        // The host names the generic certificate's file; its key, the copies of
        // a replacement and the other files of that name lie beside it under
        // their own names, never on top of it.
        const char* pchSlash = std::strrchr(strHostPath, '/');
        const char* strBase = std::strrchr(a_strName, '/') + 1;
        nLength = std::snprintf(a_strPath, a_unSize, "%.*s%s", pchSlash != nullptr ? static_cast<int>(pchSlash + 1 - strHostPath) : 0,
                                strHostPath, strBase);
    } else {
        const char* strName = a_strName[0] == '/' ? a_strName + 1 : a_strName;
        nLength = std::snprintf(a_strPath, a_unSize, "%s/%s/%s", HRLNP_GetSystemRoot(), strKind, strName);
    }
    if (nLength < 0 || static_cast<uint32_t>(nLength) >= a_unSize) {
        HRLN_FAIL(HRLN_LVL_WARNING, FS_RESULT(ST_TOO_SMALL), "path too long: %s\n", a_strName);
    }
    return FS_RESULT(ST_OK);
}

bool HRLN_FILESYS_GetFilesKeptElsewhere(const char* a_strKind, const char* a_strFolder, char* a_strPath, uint32_t a_unSize,
                                        const char** a_pstrPattern)
{
    if (a_strFolder == nullptr || a_pstrPattern == nullptr || !HRLNP_MatchPattern(a_strFolder, STORAGE_SERVERCERT_FOLDER)) {
        return false;
    }
    char strName[HRLNP_NAME_MAX + 16];
    std::snprintf(strName, sizeof(strName), "%s/%s", STORAGE_SERVERCERT_FOLDER, STORAGE_SERVERCERT_FILES);
    if (HRLN_IS_ERROR(HRLN_FILESYS_GetStoragePath(strName, a_strKind, a_unSize, a_strPath))) {
        return false;
    }
    *a_pstrPattern = STORAGE_SERVERCERT_FILES;
    return true;
}

HRESULT32 HRLNP_LoadFile(const char* a_strPath, HRLNP_PFN_ALLOCATE a_pfnAllocate, void** a_ppBuffer, uint32_t* a_punBuffersize)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_strPath);
    HRLN_GUARD_FN(MODULE_PORT, a_pfnAllocate);
    HRLN_GUARD_PTR(MODULE_PORT, a_ppBuffer);
    HRLN_GUARD_PTR(MODULE_PORT, a_punBuffersize);
    *a_ppBuffer = nullptr;
    *a_punBuffersize = 0;
    HRLNP_FILE* pFile = nullptr;
    if (HRLN_IS_ERROR(HRLNP_fopen(a_strPath, "rb", &pFile))) {
        return PORT_RESULT(ST_NOT_FOUND);
    }
    uint32_t unSize = 0;
    if (HRLN_IS_ERROR(HRLNP_filelength(pFile, &unSize)) || unSize == UINT32_MAX) {
        HRLNP_fclose(pFile);
        return PORT_RESULT(ST_NOT_INITIALIZED);
    }
    auto* pbyBuffer = static_cast<char*>(a_pfnAllocate(unSize + 1));
    if (pbyBuffer == nullptr) {
        HRLNP_fclose(pFile);
        HRLN_FAIL_MEMORY(MODULE_PORT, "*a_ppBuffer");
    }
    const int32_t nRead = unSize > 0 ? HRLNP_fread(pbyBuffer, 1, unSize, pFile) : 0;
    HRLNP_fclose(pFile);
    const uint32_t unRead = nRead > 0 ? static_cast<uint32_t>(nRead) : 0;
    pbyBuffer[unRead] = '\0';
    *a_ppBuffer = pbyBuffer;
    *a_punBuffersize = unRead;
    return unRead < unSize ? PORT_RESULT(ST_MISSING) : PORT_OK;
}

HRESULT32 HRLNP_SaveFile(const char* a_strPath, const void* a_pvData, uint32_t a_unLength, HRLNP_FILE_ACCESS a_eAccess)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_strPath);
    HRLN_GUARD_PTR(MODULE_PORT, a_pvData);
    const uint32_t unLength = a_unLength == HRLN_LEN_NUL_TERMINATED ? HRLN_strlen(static_cast<const char*>(a_pvData)) : a_unLength;
    HRLNP_FILE* pFile = nullptr;
    const HRESULT32 opened = HRLNP_fopen(a_strPath, "wb", &pFile, a_eAccess);
    if (HRLN_IS_ERROR(opened)) {
        // A drive that takes nothing (full, write-protected) fails as storage, not as a missing place.
        const bool bStorage = HRLN_HAS_STATUS(opened, ST_NO_MEMORY) || HRLN_HAS_STATUS(opened, ST_DISK_FULL) ||
                              HRLN_HAS_STATUS(opened, ST_READ_ONLY);
        return bStorage ? HRLN_RETAG(opened, MODULE_PORT) : PORT_RESULT(ST_NOT_FOUND);
    }
    const int32_t nWritten = unLength > 0 ? HRLNP_fwrite(a_pvData, 1, unLength, pFile) : 0;
    // On the drive before the file counts as written: a rename that follows
    // must never make a name point to data still in flight.
    const bool bFlushed = HRLNP_fflush(pFile) == 0;
    // A close that fails may have lost the last bytes too.
    const HRESULT32 resultClose = HRLNP_fclose(pFile);
    // The drive did not take it all (full, or failing): a failure of storage.
    if (nWritten < 0 || static_cast<uint32_t>(nWritten) < unLength || !bFlushed) {
        return PORT_RESULT(ST_WRITE_FAILED);
    }
    return resultClose;
}

HRESULT32 HRLNP_ReplaceFileData(const char* a_strPath, const void* a_pvData, uint32_t a_unLength, bool a_bKeepOld,
                                HRLNP_FILE_ACCESS a_eAccess)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_strPath);
    HRLN_GUARD_PTR(MODULE_PORT, a_pvData);
    char strNewPath[HRLNP_FIND_NAME_SIZE];
    const int nLength = std::snprintf(strNewPath, sizeof(strNewPath), "%s.new", a_strPath);
    if (nLength < 0 || static_cast<size_t>(nLength) >= sizeof(strNewPath)) {
        HRLN_FAIL(HRLN_LVL_WARNING, PORT_RESULT(ST_TOO_SMALL), "path too long: %s\n", a_strPath);
    }
    HRLNP_RecoverFile(a_strPath);  // "<name>.new" may hold the last complete copy
    HRESULT32 result = HRLNP_SaveFile(strNewPath, a_pvData, a_unLength, a_eAccess);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLNP_ReplaceFile(strNewPath, a_strPath, a_bKeepOld);
    }
    if (HRLN_IS_ERROR(result) && HRLN_HAS_STATUS(HRLNP_Delete(strNewPath), ST_NO_MEMORY)) {
        // A partial new copy, or the complete one of a change answered as
        // failed, must never be taken for the file.
        HRLNP_ForgetNewCopy(a_strPath);
    }
    return result;
}

HRESULT32 HRLNP_LoadSystemData(const char* a_strKind, const char* a_strName, HRLNP_PFN_ALLOCATE a_pfnAllocate, void** a_ppBuffer,
                               uint32_t* a_punBuffersize)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_ppBuffer);
    HRLN_GUARD_PTR(MODULE_PORT, a_punBuffersize);
    *a_ppBuffer = nullptr;
    *a_punBuffersize = 0;
    char strPath[HRLNP_FIND_NAME_SIZE];
    const HRESULT32 result = StoragePath(a_strKind, a_strName, strPath);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    return HRLNP_LoadFile(strPath, a_pfnAllocate, a_ppBuffer, a_punBuffersize);
}

HRESULT32 HRLNP_SaveSystemData(const char* a_strKind, const char* a_strName, const void* a_pvData, uint32_t a_unLength,
                               HRLNP_FILE_ACCESS a_eAccess)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_pvData);
    char strPath[HRLNP_FIND_NAME_SIZE];
    const HRESULT32 result = StoragePath(a_strKind, a_strName, strPath);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    return HRLNP_SaveFile(strPath, a_pvData, a_unLength, a_eAccess);
}

HRESULT32 HRLNP_DeleteSystemData(const char* a_strKind, const char* a_strName)
{
    char strPath[HRLNP_FIND_NAME_SIZE];
    const HRESULT32 result = StoragePath(a_strKind, a_strName, strPath);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    const HRESULT32 deleted = HRLNP_Delete(strPath);
    if (HRLN_HAS_STATUS(deleted, ST_READ_ONLY)) {
        return deleted;
    }
    return HRLN_IS_ERROR(deleted) ? PORT_RESULT(ST_NOT_INITIALIZED) : PORT_OK;
}

HRESULT32 HRLNP_ReplaceSystemData(const char* a_strKind, const char* a_strName, const void* a_pvData, uint32_t a_unLength,
                                  HRLNP_FILE_ACCESS a_eAccess)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_strName);
    HRLN_GUARD_PTR(MODULE_PORT, a_pvData);
    char strPath[HRLNP_FIND_NAME_SIZE];
    const HRESULT32 result = StoragePath(a_strKind, a_strName, strPath);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    return HRLNP_ReplaceFileData(strPath, a_pvData, a_unLength, true, a_eAccess);
}

HRESULT32 HRLNP_RecoverSystemData(const char* a_strKind, const char* a_strName)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_strName);
    char strPath[HRLNP_FIND_NAME_SIZE];
    const HRESULT32 result = StoragePath(a_strKind, a_strName, strPath);
    return HRLN_IS_ERROR(result) ? result : HRLNP_RecoverFile(strPath);
}
