// Service "FileSys": every file of the web server goes through it: files of the
// web root by URL path (checked against the file catalogue), files of the
// persistent storage area by kind, directory searches, copy, rename, folders,
// file times and the ETag catalogue of written files. Results carry module id
// 0x0006.
#pragma once

#include "harlune/Config/tqm/HrlnpFile.h"
#include "harlune/Core/HarluneCore/HrlnMcb.h"
#include "harlune/Core/HarluneCore/Timer.h"

struct HRLN_FILESYS_FILE;
struct HRLN_FILESYS_FIND;
struct ECB;

// A user of the authentication service; the start-up user opens catalogue files
// without the access test while the start-up flag is set.
using HRLN_USER_HANDLE = uintptr_t;
constexpr HRLN_USER_HANDLE HRLN_USER_STARTUP = static_cast<HRLN_USER_HANDLE>(-3);
// The longest digest an ETag is made of; its text is the digest in hexadecimal.
constexpr uint32_t HRLN_FILESYS_ETAG_MAXLEN = 64;
// The value of ClearStateFlag that ends the start-up phase.
constexpr int32_t HRLN_FILESYS_CLEAR_STARTUP = -3;

// Time stamps of GetFileDate.
enum : uint32_t {
    HRLN_FILESYS_TIME_CREATION = 1,
    HRLN_FILESYS_TIME_ACCESS = 2,
    HRLN_FILESYS_TIME_WRITE = 3,
};

// Opening. A_strPath "kind:name" names a storage file, anything else a URL path.
HRESULT32 HRLN_FILESYS_FileOpen(HRLN_STRARG a_strPath, const char* a_strMode, HRLN_USER_HANDLE a_hUser,
                                HRLN_FILESYS_FILE** a_pFileHandle);
HRESULT32 HRLN_FILESYS_FileOpenEx(HRLN_STRARG a_strPath, const char* a_strMode, uintptr_t a_unReserved, HRLN_USER_HANDLE a_hUser,
                                  HRLN_FILESYS_FILE** a_pFileHandle);
// A file of the persistent storage area (system root / kind / name), no access test.
HRESULT32 HRLN_FILESYS_SecureFileOpen(const char* a_strName, const char* a_strKind, uintptr_t a_unReserved, const char* a_strMode,
                                      HRLN_FILESYS_FILE** a_pFileHandle);
HRESULT32 HRLN_FILESYS_DevFileOpen(const char* a_strLocalPath, const char* a_strMode, HRLN_FILESYS_FILE** a_pFileHandle);
HRESULT32 HRLN_FILESYS_DevDeleteFile(const char* a_strLocalPath, HRLN_USER_HANDLE a_hUser, uintptr_t a_unUnused);
HRESULT32 HRLN_FILESYS_DevRenameFile(const char* a_strLocalSource, const char* a_strLocalDestination, HRLN_USER_HANDLE a_hUser);
HRESULT32 HRLN_FILESYS_DevFindFirst(const char* a_strPath, const char* a_strKind, uintptr_t a_unReserved1, uintptr_t a_unReserved2,
                                    HRLNP_FINDDATA* a_pFindData, HRLN_FILESYS_FIND** a_ppFindHandle);
HRESULT32 HRLN_FILESYS_DevFindNext(HRLN_FILESYS_FIND* a_pFindHandle, uintptr_t a_unReserved, HRLNP_FINDDATA* a_pFindData);

// Reading and writing; counts are items of a_unSize bytes, -1 on failure.
int32_t HRLN_FILESYS_fread(void* a_pvBuffer, uint32_t a_unSize, uint32_t a_unCount, HRLN_FILESYS_FILE* a_fileHandle);
HRESULT32 HRLN_FILESYS_fseek(HRLN_FILESYS_FILE* a_fileHandle, int32_t a_nOffset, int32_t a_nOrigin);
int32_t HRLN_FILESYS_feof(HRLN_FILESYS_FILE* a_fileHandle);
int32_t HRLN_FILESYS_fflush(HRLN_FILESYS_FILE* a_fileHandle);
int32_t HRLN_FILESYS_fprintf(HRLN_FILESYS_FILE* a_fileHandle, const char* a_strFormat, ...) __attribute__((format(printf, 2, 3)));
// Finishes the file's ETag and frees the handle; -1 for a null handle.
int32_t HRLN_FILESYS_fclose(HRLN_FILESYS_FILE* a_fileHandle);
// A count of 0xFFFFFFFF writes the NUL-terminated text of the buffer.
int32_t HRLN_FILESYS_fwrite(const void* a_pvBuffer, uint32_t a_unSize, uint32_t a_unCount, HRLN_FILESYS_FILE* a_fileHandle);
HRESULT32 HRLN_FILESYS_GetFileLength(HRLN_FILESYS_FILE* a_filHandle, uint32_t* a_punLength);
// One of the file's time stamps in Unix seconds.
HRESULT32 HRLN_FILESYS_GetFileDate(HRLN_FILESYS_FILE* a_filHandle, uint32_t a_unKind, uint32_t* a_punTime);
HRESULT32 HRLN_FILESYS_GetFreeSpace(uint64_t* a_pullBytes);
HRESULT32 HRLN_FILESYS_GetDefaultDocument(char* a_strBuffer, uint32_t a_unSize);

// Directory searches of the web root and the external mappings.
HRESULT32 HRLN_FILESYS_FindFirst(const char* a_strPath, const char* a_strKind, HRLN_USER_HANDLE a_hUser, HRLNP_FINDDATA* a_pFindData,
                                 HRLN_FILESYS_FIND** a_ppFindHandle);
HRESULT32 HRLN_FILESYS_FindNext(HRLN_FILESYS_FIND* a_pFindHandle, uintptr_t a_unReserved, HRLNP_FINDDATA* a_pFindData);
HRESULT32 HRLN_FILESYS_FindClose(HRLN_FILESYS_FIND* a_pFindHandle);
char* HRLN_FILESYS_GetFindName(HRLNP_FINDDATA* a_pFindData);

// A kind selects a storage file; without one the path is a URL path of the user.
HRESULT32 HRLN_FILESYS_MakeDir(const char* a_strPath, const char* a_strKind, HRLN_USER_HANDLE a_hUser);
HRESULT32 HRLN_FILESYS_DeleteFile(const char* a_strPath, const char* a_strKind, HRLN_USER_HANDLE a_hUser);
HRESULT32 HRLN_FILESYS_Rename(const char* a_strSource, const char* a_strSourceKind, HRLN_USER_HANDLE a_hSourceUser,
                              const char* a_strDestination, const char* a_strDestinationKind, HRLN_USER_HANDLE a_hDestinationUser);
HRESULT32 HRLN_FILESYS_Copy(const char* a_strSource, const char* a_strSourceKind, HRLN_USER_HANDLE a_hSourceUser,
                            const char* a_strDestination, const char* a_strDestinationKind, HRLN_USER_HANDLE a_hDestinationUser);
// HRLN_FILESYS_CLEAR_STARTUP ends the start-up phase; other values are refused.
HRESULT32 HRLN_FILESYS_ClearStateFlag(int32_t a_nValue);
// Makes an absolute URL path canonical in place; leaving the root is refused.
HRESULT32 HRLN_FILESYS_NormalizePath(char* a_strPath);

// Rights of the secure file system.
HRESULT32 HRLN_FILESYS_GetFindRightsInfo(HRLN_FILESYS_FIND* a_pFindHandle, HRLN_USER_HANDLE a_hUser, uint32_t* a_pbRead,
                                         uint32_t* a_pbWrite, uint32_t* a_pbSslOnly, MSTR* a_pmstrAuthAlgo,
                                         uint32_t* a_punMethodRights, uint32_t* a_punExtra);
HRESULT32 HRLN_FILESYS_GetFileRightsInfo(HRLN_FILESYS_FILE* a_pFileHandle, uint32_t* a_pbRead, uint32_t* a_pbWrite,
                                         uint32_t* a_pbSslOnly, MSTR* a_pmstrAuthAlgo);
HRESULT32 HRLN_FILESYS_SetFileTime(const char* a_strPath, HRLN_USER_HANDLE a_hUser, const HRLN_TIME_PACKED* a_pCreation,
                                   const HRLN_TIME_PACKED* a_pAccess, const HRLN_TIME_PACKED* a_pWrite);
HRESULT32 HRLN_FILESYS_SetLocked(const char* a_strPath);
HRESULT32 HRLN_FILESYS_GetLocalPath(const char* a_strPath, const char* a_strKind, HRLN_USER_HANDLE a_hUser, uint32_t a_bWrite,
                                    uint32_t a_unSize, char* a_strBuffer);
HRESULT32 HRLN_FILESYS_RegisterShadowFile(const char* a_strExtensions, const char* a_strSecond, uint32_t a_unFlag);
// A copy (Mem block) of the ETag of a file in the ETag catalogue.
HRESULT32 HRLN_FILESYS_GetETAG(const char* a_strPath, char** a_ppstrETAG);
HRESULT32 HRLN_FILESYS_GetFileETAG(HRLN_FILESYS_FILE* a_pFileHandle, char** a_ppstrETAG);
HRESULT32 HRLN_FILESYS_AuthorizeECB(ECB* a_pECB);
// Our extension: a Linux descriptor of an open file for sends straight from
// it, and where the file stands in *a_pllPosition; -1 when there is none. The
// file keeps it and closes it with itself.
int32_t HRLN_FILESYS_FileDescriptor(HRLN_FILESYS_FILE* a_pFileHandle, int64_t* a_pllPosition);
// Our extension: the length and times of a file opened only for reading at
// the file system's full resolution, as its open found them.
HRESULT32 HRLN_FILESYS_FileStamp(HRLN_FILESYS_FILE* a_pFileHandle, HRLNP_FILE_STAMP* a_pStamp);

struct HRLN_FILESYS_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    decltype(&HRLN_FILESYS_FileOpen) FileOpen;
    decltype(&HRLN_FILESYS_FileOpenEx) FileOpenEx;
    decltype(&HRLN_FILESYS_SecureFileOpen) SecureFileOpen;
    decltype(&HRLN_FILESYS_DevFileOpen) DevFileOpen;
    decltype(&HRLN_FILESYS_DevDeleteFile) DevDeleteFile;
    decltype(&HRLN_FILESYS_DevRenameFile) DevRenameFile;
    decltype(&HRLNP_MakeDir) MakeDirLocal;
    decltype(&HRLN_FILESYS_DevFindFirst) DevFindFirst;
    decltype(&HRLN_FILESYS_DevFindNext) DevFindNext;
    decltype(&HRLN_FILESYS_fread) fread;
    decltype(&HRLN_FILESYS_fseek) fseek;
    decltype(&HRLN_FILESYS_feof) feof;
    decltype(&HRLN_FILESYS_fflush) fflush;
    decltype(&HRLN_FILESYS_fprintf) fprintf;
    decltype(&HRLN_FILESYS_fclose) fclose;
    decltype(&HRLN_FILESYS_fwrite) fwrite;
    decltype(&HRLN_FILESYS_GetFileLength) GetFileLength;
    decltype(&HRLN_FILESYS_GetFileDate) GetFileDate;
    decltype(&HRLN_FILESYS_GetFreeSpace) GetFreeSpace;
    decltype(&HRLN_FILESYS_GetDefaultDocument) GetDefaultDocument;
    decltype(&HRLN_FILESYS_FindFirst) FindFirst;
    decltype(&HRLN_FILESYS_FindNext) FindNext;
    decltype(&HRLN_FILESYS_FindClose) FindClose;
    decltype(&HRLN_FILESYS_GetFindName) GetFindName;
    decltype(&HRLN_FILESYS_MakeDir) MakeDir;
    decltype(&HRLN_FILESYS_DeleteFile) DeleteFile;
    decltype(&HRLN_FILESYS_Rename) Rename;
    decltype(&HRLN_FILESYS_Copy) Copy;
    decltype(&HRLN_FILESYS_ClearStateFlag) ClearStateFlag;
    decltype(&HRLN_FILESYS_NormalizePath) NormalizePath;
    decltype(&HRLN_FILESYS_GetFindRightsInfo) GetFindRightsInfo;
    decltype(&HRLN_FILESYS_GetFileRightsInfo) GetFileRightsInfo;
    decltype(&HRLN_FILESYS_SetFileTime) SetFileTime;
    decltype(&HRLN_FILESYS_SetLocked) SetLocked;
    decltype(&HRLN_FILESYS_GetLocalPath) GetLocalPath;
    decltype(&HRLN_FILESYS_RegisterShadowFile) RegisterShadowFile;
    decltype(&HRLN_FILESYS_GetETAG) GetETAG;
    decltype(&HRLN_FILESYS_GetFileETAG) GetFileETAG;
    decltype(&HRLN_FILESYS_AuthorizeECB) AuthorizeECB;
    decltype(&HRLN_FILESYS_FileDescriptor) FileDescriptor;  // 39: ours, null where a table has none
    decltype(&HRLN_FILESYS_FileStamp) FileStamp;            // 40: ours, as 39
};
HRLN_SLOT_CHECK(HRLN_FILESYS_IF, FileOpen, 0);
HRLN_SLOT_CHECK(HRLN_FILESYS_IF, MakeDirLocal, 6);
HRLN_SLOT_CHECK(HRLN_FILESYS_IF, fread, 9);
HRLN_SLOT_CHECK(HRLN_FILESYS_IF, FindFirst, 20);
HRLN_SLOT_CHECK(HRLN_FILESYS_IF, NormalizePath, 29);
HRLN_SLOT_CHECK(HRLN_FILESYS_IF, GetETAG, 36);
HRLN_SLOT_CHECK(HRLN_FILESYS_IF, AuthorizeECB, 38);

// Package initialiser of the static list ("FileSys").
HRESULT32 InitializeFileSysService(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
