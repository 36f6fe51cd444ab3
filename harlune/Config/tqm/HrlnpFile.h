// Platform file layer of the web server library: stdio-like files, directory
// search, rename, make-directory and delete on the controller's drives. Paths
// are checked and library paths below the web-application root translated
// through the alias table before they reach the drives. Results carry the
// port's module id (0x0040) unless said otherwise.
#pragma once

#include <cstdint>

#include "harlune/Core/HarluneCore/HrlnTypes.h"

// Longest path (characters, terminator not counted) and longest file name.
constexpr uint32_t HRLNP_PATH_MAX = 256;
constexpr uint32_t HRLNP_NAME_MAX = 80;
constexpr uint32_t HRLNP_FIND_NAME_SIZE = 512;

// The roots the host hands to core start.
const char* HRLNP_GetWWWRoot();
const char* HRLNP_GetSystemRoot();

// An open file; a directory search.
struct HRLNP_FILE;
struct HRLNP_FIND;

enum : uint32_t { HRLNP_FIND_FLAG_DIRECTORY = 0x10 };

// One directory entry; times in Unix seconds.
struct HRLNP_FINDDATA {
    uint32_t unFlags;
    uint32_t unCreationTime;
    uint32_t unAccessTime;
    uint32_t unWriteTime;
    uint32_t unSize;
    char strName[HRLNP_FIND_NAME_SIZE];
};

HRESULT32 HRLNP_FileSystemInit();
HRESULT32 HRLNP_FileSystemExit();

// Who may read a file the library creates: everyone, or its owner alone (key
// material, the user database).
enum HRLNP_FILE_ACCESS : uint32_t {
    HRLNP_FILE_SHARED = 0,
    HRLNP_FILE_PRIVATE = 1,
};

// 0 on success; codes of module 0 on failure (0xD4540000 for a directory). A
// private file is created so (never readable by others for a moment), and a
// file that exists gets its owner's bits before anything is written.
HRESULT32 HRLNP_fopen(const char* a_strPath, const char* a_strMode, HRLNP_FILE** a_ppFile,
                      HRLNP_FILE_ACCESS a_eAccess = HRLNP_FILE_SHARED);
// A file (not a folder) opens for reading at the path.
bool HRLNP_FileExists(const char* a_strPath);
HRESULT32 HRLNP_fclose(HRLNP_FILE* a_pFile);
// Bytes moved, negative on error. A write count of 0xFFFFFFFF writes the NUL-terminated text.
int32_t HRLNP_fread(void* a_pvBuffer, uint32_t a_unSize, uint32_t a_unCount, HRLNP_FILE* a_pFile);
int32_t HRLNP_fwrite(const void* a_pvBuffer, uint32_t a_unSize, uint32_t a_unCount, HRLNP_FILE* a_pFile);
int32_t HRLNP_fflush(HRLNP_FILE* a_pFile);
// The end-of-file test.
int32_t HRLNP_FileOp22(HRLNP_FILE* a_pFile);
HRESULT32 HRLNP_fseek(HRLNP_FILE* a_pFile, int32_t a_nOffset, int32_t a_nOrigin);
int32_t HRLNP_ftell(HRLNP_FILE* a_pFile);
HRESULT32 HRLNP_filelength(HRLNP_FILE* a_pFile, uint32_t* a_punLength);
// A Linux descriptor of the open file that the kernel sends from, and the
// file's position in *a_pllPosition; -1 when the runtime gives none. The file
// keeps it and closes it with itself.
int32_t HRLNP_FileDescriptor(HRLNP_FILE* a_pFile, int64_t* a_pllPosition);
// The creation, access and write times of a file opened only for reading, as
// its open found them; not found for a file opened to be changed.
HRESULT32 HRLNP_filetimes(HRLNP_FILE* a_pFile, HRLNP_FINDDATA* a_pTimes);
// A file's length and times at the file system's full resolution, and that
// file system's clock at the look (nanoseconds since 1992-01-01): every later
// change of the file gives a change time at or after llLooked.
struct HRLNP_FILE_STAMP {
    uint64_t ullLength;
    int64_t llWritten;
    int64_t llChanged;
    int64_t llLooked;
    uint64_t ullDevice;  // which file: another of the same length and times is not the same
    uint64_t ullInode;
};
// The stamp of a file opened only for reading, as its open found it; not
// found for a file opened to be changed.
HRESULT32 HRLNP_filestamp(HRLNP_FILE* a_pFile, HRLNP_FILE_STAMP* a_pStamp);
// The same file (device and inode) with the same length and times: the same
// bytes, once its stamp was settled.
bool HRLNP_FILE_SameStamp(const HRLNP_FILE_STAMP& a_one, const HRLNP_FILE_STAMP& a_two);
// The stamp alone tells the file's bytes: its change time lay a clock tick
// before the look, so a later change cannot give the same stamp.
bool HRLNP_FILE_StampSettled(const HRLNP_FILE_STAMP& a_stamp);

// A specification naming an existing file fills the data without a search
// handle; otherwise the handle is given out and the first match filled.
HRESULT32 HRLNP_FindFirst(const char* a_strFileSpec, HRLNP_FIND** a_pFindHandle, HRLNP_FINDDATA* a_pFindData);
HRESULT32 HRLNP_FindNext(HRLNP_FIND* a_pFindHandle, HRLNP_FINDDATA* a_pFindData);
int32_t HRLNP_FindClose(HRLNP_FIND* a_pFindHandle);
// '*' any run, '?' one character, '#' one digit, "[...]" one of the set; ASCII case ignored.
bool HRLNP_MatchPattern(const char* a_strName, const char* a_strPattern);

// The new name's last segment becomes the name in the old file's folder.
HRESULT32 HRLNP_Rename(const char* a_strOldName, const char* a_strNewName);
HRESULT32 HRLNP_MakeDir(const char* a_strDirName);
// A directory goes with everything in it.
HRESULT32 HRLNP_Delete(const char* a_strFileName);
// Replacing a file, the one way (the drives do not rename onto an existing
// name): HRLNP_RecoverFile(name), write "<name>.new" completely, then
// HRLNP_ReplaceFile("<name>.new", name). The old file steps aside as
// "<name>.old" and is deleted last (kept as the previous copy with
// a_bKeepOld); if the new file cannot take the name, the old one is put back.
// Both files lie in one folder.
HRESULT32 HRLNP_ReplaceFile(const char* a_strNewFile, const char* a_strFileName, bool a_bKeepOld = false);
// Before reading (or replacing) a file: a replacement cut short gets the last
// complete copy back under the name. 0xD4810040 when there is no file.
HRESULT32 HRLNP_RecoverFile(const char* a_strFileName);
// A replacement of the name failed and its "<name>.new" could not be deleted
// (no memory for it): that copy holds a change answered as failed, and
// recovering the name must never take it. The next recovery deletes it first
// and, while it cannot, leaves the name as it is (a reader falls back on the
// previous copy).
void HRLNP_ForgetNewCopy(const char* a_strFileName);
// Free bytes of the writable drive.
HRESULT32 HRLNP_GetFreeSpace(uint64_t* a_pullBytes);
// The runtime's file service cannot set file times: answers 0xE6B20040.
struct HRLN_TIME_PACKED;
HRESULT32 HRLNP_SetFileTime(const char* a_strPath, const HRLN_TIME_PACKED* a_pCreation, const HRLN_TIME_PACKED* a_pAccess,
                            const HRLN_TIME_PACKED* a_pWrite);

HRESULT32 HRLNP_translatePath(const char* a_strPath, char* a_strOut, uint32_t a_unSize);
HRESULT32 HRLNP_FILE_CheckTrailingChars(HRLN_STRARG a_strPath);
HRESULT32 HRLNP_FILE_CheckIllegalChars(HRLN_STRARG a_strPath);

// A character the drives take in a file name (letters, digits and "- .!$(),;=@^_`{}~+[]'").
bool HRLNP_FILE_IsNameChar(char a_ch);
// The path's name part passes the name rules and the path leads nowhere it
// should not (no ".." segment, no drive letter past the start).
bool HRLNP_FILE_CheckName(const char* a_strPath);
// A ".." segment, with either separator.
bool HRLNP_FILE_HasParentSegment(const char* a_strPath);
// The result code of a host file error number.
HRESULT32 HRLNP_FILE_MapError(int32_t a_nHostError);
