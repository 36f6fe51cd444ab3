// File access by drive-letter paths over the runtime's file service.
//
// A path with a drive letter ("A:/...") is used as given. A relative path is
// placed: "B:/" holds the read-only factory content, "C:/" the writable copy,
// "D:/" the web server configuration; a file that is to be changed is first
// copied from "B:/" to "C:/". While the storage medium is not ready every
// relative path stays on "B:/". Paths with ".." segments are refused.
#pragma once

#include <cstdint>
#include <string>

#include "app/runtime/api/HostLocator.h"

enum class WEBFSRESULT : int32_t {
    WEBFS_OK = 0,
    WEBFS_ERROR = -1,
};

using WEBFSHANDLE = int64_t;
constexpr WEBFSHANDLE WEBFS_INVALID_HANDLE = -1;
constexpr int32_t WEBFS_INVALID_DIR = -1;
constexpr size_t WEBFSPATH_MAX = 256;

// Results of copyFile.
enum : int32_t {
    WEBFS_COPY_OK = 0,
    WEBFS_COPY_NO_SOURCE = -1,
    WEBFS_COPY_READ_FAILED = -2,
    WEBFS_COPY_NO_TARGET = -4,
    WEBFS_COPY_WRITE_SHORT = -5,
};

class CFsApi {
public:
    static constexpr const char* RO_DRIVE = "B:/";
    static constexpr const char* RW_DRIVE = "C:/";
    static constexpr const char* CONFIG_DRIVE = "D:/";
    static constexpr const char* CONFIG_FOLDER = "OEM/QUORVANT/WEB/WEBCONF";

    // Open flags of an fopen mode text, -1 for an unknown mode.
    static int32_t modeToFlags(const char* a_strMode);

    static WEBFSHANDLE fsOpen(const char* a_strPath, int32_t a_nFlags, int32_t a_nArg3 = 0, int32_t a_nArg4 = 0);
    static WEBFSHANDLE fsFopen(const char* a_strPath, const char* a_strMode, int32_t a_nArg3 = 0, int32_t a_nArg4 = 0);
    static WEBFSRESULT fsClose(WEBFSHANDLE a_hFile);
    static int32_t fsError(WEBFSHANDLE a_hFile);
    static int32_t fsRead(WEBFSHANDLE a_hFile, void* a_pBuf, uint32_t a_unSize);
    static int32_t fsWrite(WEBFSHANDLE a_hFile, const void* a_pBuf, uint32_t a_unSize);
    static WEBFSRESULT fsSeek(WEBFSHANDLE a_hFile, int64_t a_llOffset, int32_t a_nOrigin);
    static int64_t fsTell(WEBFSHANDLE a_hFile);
    static WEBFSRESULT fsFlush(WEBFSHANDLE a_hFile);
    static int32_t fsEof(WEBFSHANDLE a_hFile);
    // The runtime C library's descriptor of an open file (a duplicate the
    // caller closes), for stdio and zlib on drive files; -1 when refused.
    static int32_t fsDupDescriptor(WEBFSHANDLE a_hFile);
    // The handle's own descriptor for sends from an offset, and its position; -1 when none.
    static int32_t fsSendDescriptor(WEBFSHANDLE a_hFile, int64_t* a_pllPosition);

    static int32_t fsOpendir(const char* a_strPath);
    static HostFsDirEntry* fsReaddir(int32_t a_nDir, HostFsDirEntry* a_pBuffer);
    static WEBFSRESULT fsClosedir(int32_t a_nDir);
    static bool isDirEntry(uint32_t a_unAttributes);
    static bool isDirectory(uint32_t a_unAttributes);

    static WEBFSRESULT fsStat(const char* a_strPath, HostFsStat* a_pStat);
    static bool isFileExisting(const char* a_strPath);
    static int32_t fs_Exists(const char* a_strPath);  // 0 exists, -1 not
    static WEBFSRESULT fsMkdir(const char* a_strPath, long a_lMode);
    static WEBFSRESULT fsMkdirHier(const char* a_strPath, long a_lMode);
    static WEBFSRESULT fsRmdirR(const char* a_strPath, long a_lMode);
    static WEBFSRESULT fsUnlink(const char* a_strPath);
    // a_strTo is a new name in the folder of a_strFrom.
    static WEBFSRESULT fsRename(const char* a_strFrom, const char* a_strTo);
    static WEBFSRESULT fsCopy(const char* a_strFrom, const char* a_strTo);
    static int64_t fsGetFreeSpace(const char* a_strDrive);
    static int32_t fsGetLastError();

    // Copies a file through the module (the target is replaced); WEBFS_COPY_*.
    // a_nCreateMode: the permission bits of the copy (HOST_FS_MODE_*).
    static int32_t copyFile(const char* a_strFrom, const char* a_strTo, int32_t a_nCreateMode = HOST_FS_MODE_DEFAULT);

    // Replacing a file so that a crash at any point leaves one complete copy.
    // The drives do not rename onto an existing name, so every place that
    // replaces a file takes these steps:
    //   1. recoverFile(name), then write the new content to "<name>.new";
    //   2. replaceFile("<name>.new", name): the old file steps aside as
    //      "<name>.old", the new one takes its name, "<name>.old" is deleted;
    //   3. readers call recoverFile(name) before they open it.
    // Paths without a drive letter mean the writable drive.
    static constexpr const char* NEW_SUFFIX = ".new";
    static constexpr const char* OLD_SUFFIX = ".old";
    // Puts a completely written file of the same folder in the place of
    // a_strName. When the new file cannot take the name, the old one is put
    // back and the new one stays where it was. With a_bKeepOld the old file
    // stays as "<name>.old", the previous copy a reader may fall back on
    // (the next recoverFile of a present name deletes it).
    static WEBFSRESULT replaceFile(const char* a_strNewFile, const char* a_strName, bool a_bKeepOld = false);
    // Finishes or undoes a replacement that was cut short: a missing file comes
    // back from "<name>.new" (when "<name>.old" shows the new copy was
    // complete) or from "<name>.old"; leftovers are deleted. Answers whether
    // the file is there.
    static bool recoverFile(const char* a_strName);
    // recoverFile for every name of the folder and the folders below it (a_unDepth
    // levels) that a replacement cut short left a copy of: at a start, a kill
    // during a save leaves "<name>.new" or "<name>.old" that no later save of
    // another name would ever clean.
    static void recoverFolder(const char* a_strFolder, uint32_t a_unDepth = 4);
    // copyFile to a_strTo through the steps above; WEBFS_COPY_* (a copy that
    // could not take the name answers WEBFS_COPY_NO_TARGET).
    static int32_t copyFileReplacing(const char* a_strFrom, const char* a_strTo, int32_t a_nCreateMode = HOST_FS_MODE_DEFAULT);
    static int32_t copyDir(const char* a_strFrom, const char* a_strTo);
    // Where a file opened with a_strMode lives; false (and an empty path) when
    // the path or mode is refused.
    static bool resolvePath(const char* a_strPath, std::string& a_strOut, const char* a_strMode);
    // Where a file opened for reading lives (into a_strOut, a_unSize bytes),
    // as resolvePath places it, and with a_pStat its status record (a_bFound:
    // it is there) from as few look-ups as the placing takes: one for a file
    // on "C:/".
    static bool resolveRead(const char* a_strPath, char* a_strOut, size_t a_unSize, HostFsStat* a_pStat, bool& a_bFound);
    // A ".." segment, with either separator: it could lead out of a drive's folder.
    static bool hasParentSegment(const char* a_strPath);
    static int32_t copyRoToRw(const char* a_strPath);
    static WEBFSRESULT prepareDir(const char* a_strPath);
    static bool checkFileSystem();
    // A placed path in a buffer of its own: placing takes no memory, so that
    // clean-up (status, unlink) still works while the runtime refuses memory.
    struct PlacedPath {
        char str[WEBFSPATH_MAX + 4] = "";
        bool empty() const { return str[0] == '\0'; }
        const char* c_str() const { return str; }
    };

private:
    // Puts a written "<name>.new" in place (or deletes it after a failure).
    static int32_t finishReplacing(const std::string& a_newFile, const char* a_strTo, int32_t a_nWritten);
    static PlacedPath placeRead(const char* a_strPath);
    static PlacedPath placeWrite(const char* a_strPath);
};
