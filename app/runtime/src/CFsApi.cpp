/*
 * Gives the runtime file access by forwarding to the file interface that the host locator returns,
 * and decides which drive a path without a drive letter belongs to. Handle operations pass their
 * arguments straight on, while folder, status and delete operations first go through placeRead or
 * placeWrite, and callers that open files themselves can use resolvePath or resolveRead. No state
 * is kept here: the interface and the readiness of the medium are asked for again on each call, so
 * the same path can land on another drive later. Saving over a file is a sequence of renames: a
 * complete new copy is written beside the target, replaceFile swaps it in, and recoverFile
 * finishes or undoes a swap that was cut short.
 */
#include "app/runtime/src/CFsApi.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <memory>
#include <string>
#include <vector>

#include "app/runtime/src/HostInterfaceSet.h"
#include "app/runtime/src/HostStorageMediumIf.h"
#include "app/runtime/src/WebsrvHelp.h"

namespace {

// Level of the TRACE_MASK_FILES traces below; the recovery messages use level 1 under
// TRACE_MASK_APP instead.
constexpr uint32_t kLevel = 3;
// Bytes moved per read and write in copyFile. A 40000 byte file takes reads of 16384, 16384 and
// 7232 bytes, then one that returns 0 and ends the loop, provided the reads fill the buffer.
constexpr uint32_t kCopyChunk = 16384;

// Fetched for each operation instead of being cached. The result may be null, so the methods below
// test it and answer with their own failure value.
ExtOpiFileIf* fileIf()
{
    return hostLocatorIf(&ExtOpiWebIf::getFileIf);
}

// Only the second character is looked at. The test for an empty string comes first so that index 1
// is never read past the terminator; for a one-character path index 1 is the terminator itself.
bool hasDriveLetter(const char* a_strPath)
{
    return a_strPath[0] != '\0' && a_strPath[1] == ':';
}

// Whole-string comparison, so "r" does not match "r+" and the order of the characters matters:
// "rb" is not "br".
bool isOneOf(const char* a_strMode, std::initializer_list<const char*> a_modes)
{
    for (const char* m : a_modes) {
        if (std::strcmp(a_strMode, m) == 0) {
            return true;
        }
    }
    return false;
}

// Same drive path, ignoring the case of names and the kind of separator.
bool samePath(const char* a_strA, const char* a_strB)
{
    for (;; ++a_strA, ++a_strB) {
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF, which a plain char above 127 can give.
        const char chA = *a_strA == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(*a_strA)));
        const char chB = *a_strB == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(*a_strB)));
        if (chA != chB) {
            return false;
        }
        // Both characters are equal here, so one terminator means both strings ended together.
        if (chA == '\0') {
            return true;
        }
    }
}

bool isFlagChar(char a_ch)
{
    return a_ch == '+' || a_ch == 'b' || a_ch == 't';
}

}  // namespace

// Turns an fopen-style mode into open flags, or -1 for a mode it does not accept. "rb+" gives read
// and write, "rb" read only, and "x" is refused. The "w" and "a" modes open for reading and
// writing even without a plus sign.
int32_t CFsApi::modeToFlags(const char* a_strMode)
{
    if (a_strMode == nullptr || a_strMode[0] == '\0') {
        return -1;
    }
    const char chFirst = a_strMode[0];
    if (chFirst == 'r') {
        // Only the second and third characters count.
        bool bPlus = false;
        // Characters from the fourth on are ignored for "r" modes: "rbt+" stays read only because
        // the plus sign is at index 3. The "w" and "a" modes refuse such a length instead.
        for (size_t i = 1; i < 3 && a_strMode[i] != '\0'; ++i) {
            if (!isFlagChar(a_strMode[i])) {
                return -1;
            }
            bPlus = bPlus || a_strMode[i] == '+';
        }
        return bPlus ? HOST_FS_O_RDWR : HOST_FS_O_RDONLY;
    }
    if (chFirst == 'w' || chFirst == 'a') {
        const size_t unLen = std::strlen(a_strMode);
        if (unLen > 3) {
            return -1;
        }
        for (size_t i = 1; i < unLen; ++i) {
            if (!isFlagChar(a_strMode[i])) {
                return -1;
            }
        }
        return chFirst == 'w' ? (HOST_FS_O_TRUNC | HOST_FS_O_CREAT | HOST_FS_O_RDWR)
                              : (HOST_FS_O_CREAT | HOST_FS_O_APPEND | HOST_FS_O_RDWR);
    }
    return -1;
}

// True only when the medium interface is there and reports ready. The placing methods use the
// writable drive for paths without a drive letter only after this check.
bool CFsApi::checkFileSystem()
{
    HostStorageMediumIf medium;
    return medium.isAvailable() && medium.isMediumReady() != 0;
}

// Takes the path as given: no drive is added and ".." is not looked for, so callers place the path
// first, for example with resolvePath. copyFile passes its create mode as the third argument.
WEBFSHANDLE CFsApi::fsOpen(const char* a_strPath, int32_t a_nFlags, int32_t a_nArg3, int32_t a_nArg4)
{
    ExtOpiFileIf* pFs = fileIf();
    if (pFs == nullptr || a_strPath == nullptr) {
        return WEBFS_INVALID_HANDLE;
    }
    return pFs->open(a_strPath, a_nFlags, a_nArg3, a_nArg4);
}

// Only the mode is translated here; the path goes to fsOpen unplaced. A refused mode fails before
// the runtime is asked to open anything.
WEBFSHANDLE CFsApi::fsFopen(const char* a_strPath, const char* a_strMode, int32_t a_nArg3, int32_t a_nArg4)
{
    const int32_t nFlags = modeToFlags(a_strMode);
    if (nFlags < 0) {
        return WEBFS_INVALID_HANDLE;
    }
    return fsOpen(a_strPath, nFlags, a_nArg3, a_nArg4);
}

WEBFSRESULT CFsApi::fsClose(WEBFSHANDLE a_hFile)
{
    ExtOpiFileIf* pFs = fileIf();
    return pFs ? static_cast<WEBFSRESULT>(pFs->close(a_hFile)) : WEBFSRESULT::WEBFS_ERROR;
}

int32_t CFsApi::fsError(WEBFSHANDLE a_hFile)
{
    ExtOpiFileIf* pFs = fileIf();
    return pFs ? pFs->error(a_hFile) : -1;
}

// Folds every negative result of the runtime into -1, so callers need only tell error (-1), end of
// file (0) and a byte count apart.
int32_t CFsApi::fsRead(WEBFSHANDLE a_hFile, void* a_pBuf, uint32_t a_unSize)
{
    ExtOpiFileIf* pFs = fileIf();
    const int32_t n = pFs ? pFs->read(a_hFile, a_pBuf, a_unSize) : -1;
    return n < 0 ? -1 : n;
}

int32_t CFsApi::fsWrite(WEBFSHANDLE a_hFile, const void* a_pBuf, uint32_t a_unSize)
{
    ExtOpiFileIf* pFs = fileIf();
    return pFs ? pFs->write(a_hFile, a_pBuf, a_unSize) : -1;
}

WEBFSRESULT CFsApi::fsSeek(WEBFSHANDLE a_hFile, int64_t a_llOffset, int32_t a_nOrigin)
{
    ExtOpiFileIf* pFs = fileIf();
    return pFs ? static_cast<WEBFSRESULT>(pFs->seek(a_hFile, a_llOffset, a_nOrigin)) : WEBFSRESULT::WEBFS_ERROR;
}

int64_t CFsApi::fsTell(WEBFSHANDLE a_hFile)
{
    ExtOpiFileIf* pFs = fileIf();
    return pFs ? pFs->tell(a_hFile) : -1;
}

WEBFSRESULT CFsApi::fsFlush(WEBFSHANDLE a_hFile)
{
    ExtOpiFileIf* pFs = fileIf();
    return pFs ? static_cast<WEBFSRESULT>(pFs->flush(a_hFile)) : WEBFSRESULT::WEBFS_ERROR;
}

// Answers 1, end of file, when there is no file interface, so that a loop reading until the end
// stops.
int32_t CFsApi::fsEof(WEBFSHANDLE a_hFile)
{
    ExtOpiFileIf* pFs = fileIf();
    return pFs ? pFs->eof(a_hFile) : 1;
}

int32_t CFsApi::fsDupDescriptor(WEBFSHANDLE a_hFile)
{
    ExtOpiFileIf* pFs = fileIf();
    return pFs ? pFs->dupDescriptor(a_hFile) : -1;
}

int32_t CFsApi::fsSendDescriptor(WEBFSHANDLE a_hFile, int64_t* a_pllPosition)
{
    ExtOpiFileIf* pFs = fileIf();
    return pFs ? pFs->sendDescriptor(a_hFile, a_pllPosition) : -1;
}

namespace {

// "<drive><path>" into a_placed; empty when it does not fit.
void placeOn(const char* a_strDrive, const char* a_strPath, CFsApi::PlacedPath& a_placed)
{
    const int nLength = std::snprintf(a_placed.str, sizeof(a_placed.str), "%s%s", a_strDrive, a_strPath);
    // snprintf returns the length it needed without the terminator, so a result equal to the
    // buffer size is already cut off. A cut path could name another file, hence it is emptied and
    // callers treat empty as failure.
    if (nLength < 0 || static_cast<size_t>(nLength) >= sizeof(a_placed.str)) {
        a_placed.str[0] = '\0';
    }
}

}  // namespace

// Folder and status operations: "C:/" when the path exists there, else "B:/".
CFsApi::PlacedPath CFsApi::placeRead(const char* a_strPath)
{
    PlacedPath placed;
    // The path must not be null here, since hasParentSegment searches it directly; the public
    // methods check for null before placing.
    if (CFsApi::hasParentSegment(a_strPath)) {
        return placed;
    }
    if (hasDriveLetter(a_strPath)) {
        placeOn("", a_strPath, placed);
        return placed;
    }
    placeOn(RW_DRIVE, a_strPath, placed);
    // The check of the medium comes before the look-up, so the writable drive is not asked while
    // it is not ready.
    if (!placed.empty() && checkFileSystem() && isFileExisting(placed.c_str())) {
        return placed;
    }
    // Existence is not checked on this drive. A path missing from both drives comes back placed
    // here, and the caller's own operation then reports that it is missing.
    placeOn(RO_DRIVE, a_strPath, placed);
    return placed;
}

// Operations that change a folder: "C:/" while the medium is ready.
CFsApi::PlacedPath CFsApi::placeWrite(const char* a_strPath)
{
    PlacedPath placed;
    if (CFsApi::hasParentSegment(a_strPath)) {
        return placed;
    }
    // A given drive letter wins over the state of the medium. Without one, "www/a.txt" becomes
    // "C:/www/a.txt" while the medium is ready and "B:/www/a.txt" otherwise.
    placeOn(hasDriveLetter(a_strPath) ? "" : checkFileSystem() ? RW_DRIVE : RO_DRIVE, a_strPath, placed);
    return placed;
}

// The handle returned must be given to fsClosedir. A path that cannot be placed yields
// WEBFS_INVALID_DIR without a call to the runtime, and the attempt is still traced.
int32_t CFsApi::fsOpendir(const char* a_strPath)
{
    ExtOpiFileIf* pFs = fileIf();
    if (pFs == nullptr || a_strPath == nullptr) {
        return WEBFS_INVALID_DIR;
    }
    hostTrace(TRACE_MASK_FILES, kLevel, "fsOpendir(%s)", a_strPath);
    const PlacedPath placed = placeRead(a_strPath);
    const int32_t nDir = placed.empty() ? WEBFS_INVALID_DIR : pFs->opendir(placed.c_str());
    hostTraceResult(TRACE_MASK_FILES, kLevel, "fs_opendir", nDir, placed.c_str());
    return nDir;
}

HostFsDirEntry* CFsApi::fsReaddir(int32_t a_nDir, HostFsDirEntry* a_pBuffer)
{
    ExtOpiFileIf* pFs = fileIf();
    return pFs ? pFs->readdir(a_nDir, a_pBuffer) : nullptr;
}

WEBFSRESULT CFsApi::fsClosedir(int32_t a_nDir)
{
    ExtOpiFileIf* pFs = fileIf();
    return pFs ? static_cast<WEBFSRESULT>(pFs->closedir(a_nDir)) : WEBFSRESULT::WEBFS_ERROR;
}

bool CFsApi::isDirEntry(uint32_t a_unAttributes)
{
    ExtOpiFileIf* pFs = fileIf();
    return pFs != nullptr && pFs->isDirEntry(a_unAttributes) != 0;
}

bool CFsApi::isDirectory(uint32_t a_unAttributes)
{
    ExtOpiFileIf* pFs = fileIf();
    return pFs != nullptr && pFs->isDirectory(a_unAttributes) != 0;
}

// Looks at the writable drive first through placeRead, so a file there hides one of the same name
// on the read-only drive. The runtime's result is passed on as the enum value.
WEBFSRESULT CFsApi::fsStat(const char* a_strPath, HostFsStat* a_pStat)
{
    ExtOpiFileIf* pFs = fileIf();
    if (pFs == nullptr || a_strPath == nullptr) {
        return WEBFSRESULT::WEBFS_ERROR;
    }
    hostTrace(TRACE_MASK_FILES, kLevel, "fsStat (%s)", a_strPath);
    const PlacedPath placed = placeRead(a_strPath);
    const int32_t nResult = placed.empty() ? -1 : pFs->stat(placed.c_str(), a_pStat);
    hostTraceResult(TRACE_MASK_FILES, kLevel, "fs_stat", nResult, placed.c_str());
    return static_cast<WEBFSRESULT>(nResult);
}

// Unlike fsStat, this adds no drive, so callers pass a path that is already placed. placeRead
// depends on that: calling a placing method here would recurse. A folder counts as existing too,
// because success of the status call is the whole test.
bool CFsApi::isFileExisting(const char* a_strPath)
{
    ExtOpiFileIf* pFs = fileIf();
    if (pFs == nullptr || a_strPath == nullptr) {
        return false;
    }
    HostFsStat st{};
    const int32_t nResult = pFs->stat(a_strPath, &st);
    hostTraceResult(TRACE_MASK_FILES, kLevel, "isFileExisting", nResult, a_strPath);
    return nResult == 0;
}

// Returns 0 for an existing path and -1 for everything else, so the result must not be used as a
// boolean. The path is placed as for reading.
int32_t CFsApi::fs_Exists(const char* a_strPath)
{
    ExtOpiFileIf* pFs = fileIf();
    if (pFs == nullptr || a_strPath == nullptr) {
        return -1;
    }
    hostTrace(TRACE_MASK_FILES, kLevel, "CFsApi::fs_Exists (%s)", a_strPath);
    std::string placed;
    if (!resolvePath(a_strPath, placed, "r")) {
        return -1;
    }
    return pFs->exists(placed.c_str()) == 0 ? 0 : -1;
}

WEBFSRESULT CFsApi::fsMkdir(const char* a_strPath, long a_lMode)
{
    ExtOpiFileIf* pFs = fileIf();
    if (pFs == nullptr || a_strPath == nullptr) {
        return WEBFSRESULT::WEBFS_ERROR;
    }
    hostTrace(TRACE_MASK_FILES, kLevel, "fsMkdir(%ld, %s)", a_lMode, a_strPath);
    const PlacedPath placed = placeWrite(a_strPath);
    if (placed.empty()) {
        return WEBFSRESULT::WEBFS_ERROR;
    }
    // The runtime's mkdir is asked for the last folder only, so the parents are created first.
    // fsMkdirHier needs no such step because it asks for the whole chain.
    prepareDir(placed.c_str());
    const int32_t nResult = pFs->mkdir(placed.c_str(), static_cast<int32_t>(a_lMode));
    hostTraceResult(TRACE_MASK_FILES, kLevel, "fs_mkdir", nResult, placed.c_str());
    return static_cast<WEBFSRESULT>(nResult);
}

WEBFSRESULT CFsApi::fsMkdirHier(const char* a_strPath, long a_lMode)
{
    ExtOpiFileIf* pFs = fileIf();
    if (pFs == nullptr || a_strPath == nullptr) {
        return WEBFSRESULT::WEBFS_ERROR;
    }
    hostTrace(TRACE_MASK_FILES, kLevel, "fsMkdirHier(%ld, %s)", a_lMode, a_strPath);
    const PlacedPath placed = placeWrite(a_strPath);
    return placed.empty() ? WEBFSRESULT::WEBFS_ERROR
                          : static_cast<WEBFSRESULT>(pFs->mkdirHier(placed.c_str(), static_cast<int32_t>(a_lMode)));
}

WEBFSRESULT CFsApi::fsRmdirR(const char* a_strPath, long a_lMode)
{
    ExtOpiFileIf* pFs = fileIf();
    if (pFs == nullptr || a_strPath == nullptr) {
        return WEBFSRESULT::WEBFS_ERROR;
    }
    hostTrace(TRACE_MASK_FILES, kLevel, "fsRmdirR(%ld, %s)", a_lMode, a_strPath);
    const PlacedPath placed = placeWrite(a_strPath);
    const int32_t nResult = placed.empty() ? -1 : pFs->rmdirR(placed.c_str(), static_cast<int32_t>(a_lMode));
    hostTraceResult(TRACE_MASK_FILES, kLevel, "fs_rmdir_r", nResult, placed.c_str());
    return static_cast<WEBFSRESULT>(nResult);
}

WEBFSRESULT CFsApi::fsUnlink(const char* a_strPath)
{
    ExtOpiFileIf* pFs = fileIf();
    if (pFs == nullptr || a_strPath == nullptr) {
        return WEBFSRESULT::WEBFS_ERROR;
    }
    hostTrace(TRACE_MASK_FILES, kLevel, "fsUnlink(%s)", a_strPath);
    const PlacedPath placed = placeWrite(a_strPath);
    const int32_t nResult = placed.empty() ? -1 : pFs->unlink(placed.c_str());
    hostTraceResult(TRACE_MASK_FILES, kLevel, "fs_unlink", nResult, placed.c_str());
    return static_cast<WEBFSRESULT>(nResult);
}

// The source is placed, but the new name is handed to the runtime unchanged. The methods of this
// class pass a bare last segment there, as in "C:/www/a.txt" renamed to "b.txt".
WEBFSRESULT CFsApi::fsRename(const char* a_strFrom, const char* a_strTo)
{
    ExtOpiFileIf* pFs = fileIf();
    if (pFs == nullptr || a_strFrom == nullptr || a_strTo == nullptr || CFsApi::hasParentSegment(a_strFrom)) {
        return WEBFSRESULT::WEBFS_ERROR;
    }
    hostTrace(TRACE_MASK_FILES, kLevel, "fsRename (%s\n\r to %s)", a_strFrom, a_strTo);
    PlacedPath placed;
    // Renaming is done on the writable drive when it is ready. A source that is not there yet is
    // first brought over by copyRoToRw.
    if (!hasDriveLetter(a_strFrom) && checkFileSystem()) {
        placeOn(RW_DRIVE, a_strFrom, placed);
        if (!isFileExisting(placed.c_str())) {
            copyRoToRw(a_strFrom);
        }
    } else {
        // Placed paths from replaceFile and recoverFile carry a drive letter and so arrive here,
        // where they are used as they stand.
        placeOn(hasDriveLetter(a_strFrom) ? "" : RO_DRIVE, a_strFrom, placed);
    }
    const int32_t nResult = pFs->rename(placed.c_str(), a_strTo);
    hostTraceResult(TRACE_MASK_FILES, kLevel, "fs_rename", nResult, placed.c_str());
    return static_cast<WEBFSRESULT>(nResult);
}

WEBFSRESULT CFsApi::fsCopy(const char* a_strFrom, const char* a_strTo)
{
    ExtOpiFileIf* pFs = fileIf();
    // Neither path gets a drive here; both go to the runtime as given once no ".." segment is
    // found.
    if (pFs == nullptr || a_strFrom == nullptr || a_strTo == nullptr || CFsApi::hasParentSegment(a_strFrom) ||
        CFsApi::hasParentSegment(a_strTo)) {
        return WEBFSRESULT::WEBFS_ERROR;
    }
    return static_cast<WEBFSRESULT>(pFs->copy(a_strFrom, a_strTo));
}

int64_t CFsApi::fsGetFreeSpace(const char* a_strDrive)
{
    ExtOpiFileIf* pFs = fileIf();
    return pFs && a_strDrive ? pFs->getFreeSpace(a_strDrive) : -1;
}

int32_t CFsApi::fsGetLastError()
{
    ExtOpiFileIf* pFs = fileIf();
    return pFs ? pFs->getLastError() : -1;
}

// Copies in chunks and reports which step failed: opening the source, opening the target, reading
// or writing. On a read or write error the partly written target stays behind, which is why
// copyFileReplacing writes to a side file and finishReplacing deletes it on failure.
int32_t CFsApi::copyFile(const char* a_strFrom, const char* a_strTo, int32_t a_nCreateMode)
{
    if (a_strFrom != nullptr && a_strTo != nullptr && samePath(a_strFrom, a_strTo)) {
        return WEBFS_COPY_OK;  // opening the target would empty the source
    }
    // Before the runtime's handles: a refused buffer then leaves nothing open.
    std::vector<char> buffer(kCopyChunk, 0);
    const WEBFSHANDLE hIn = fsOpen(a_strFrom, HOST_FS_O_RDONLY);
    if (hIn == WEBFS_INVALID_HANDLE) {
        return WEBFS_COPY_NO_SOURCE;
    }
    // Truncate: a shorter source must not leave the old target's tail behind.
    const WEBFSHANDLE hOut = fsOpen(a_strTo, HOST_FS_O_CREAT | HOST_FS_O_TRUNC | HOST_FS_O_WRONLY, a_nCreateMode);
    if (hOut == WEBFS_INVALID_HANDLE) {
        // The source is already open at this point and would stay open if this return skipped the
        // close.
        fsClose(hIn);
        return WEBFS_COPY_NO_TARGET;
    }
    int32_t nResult = WEBFS_COPY_OK;
    for (;;) {
        const int32_t nRead = fsRead(hIn, buffer.data(), kCopyChunk);
        if (nRead < 0) {
            nResult = WEBFS_COPY_READ_FAILED;
            break;
        }
        if (nRead == 0) {
            break;
        }
        // Anything but a full write ends the copy, whether the runtime wrote fewer bytes or
        // returned an error.
        if (fsWrite(hOut, buffer.data(), static_cast<uint32_t>(nRead)) != nRead) {
            nResult = WEBFS_COPY_WRITE_SHORT;
            break;
        }
    }
    fsClose(hOut);
    fsClose(hIn);
    return nResult;
}

namespace {

// The name a rename gives: the last segment of a path.
const char* lastSegment(const char* a_strPath)
{
    const char* pchSlash = std::strrchr(a_strPath, '/');
    const char* pchBackslash = std::strrchr(a_strPath, '\\');
    const char* pchLast = pchSlash > pchBackslash ? pchSlash : pchBackslash;
    return pchLast != nullptr ? pchLast + 1 : a_strPath;
}

// "<path><suffix>"; empty when it does not fit.
CFsApi::PlacedPath withSuffix(const CFsApi::PlacedPath& a_path, const char* a_strSuffix)
{
    CFsApi::PlacedPath result;
    placeOn(a_path.c_str(), a_strSuffix, result);
    return result;
}

}  // namespace

// Neither replacing nor recovering takes memory: both run in the clean-up of
// a failed write, perhaps while the runtime refuses memory.
WEBFSRESULT CFsApi::replaceFile(const char* a_strNewFile, const char* a_strName, bool a_bKeepOld)
{
    if (a_strNewFile == nullptr || a_strName == nullptr) {
        return WEBFSRESULT::WEBFS_ERROR;
    }
    const PlacedPath newFile = placeWrite(a_strNewFile);
    const PlacedPath name = placeWrite(a_strName);
    const PlacedPath old = withSuffix(name, OLD_SUFFIX);
    // The name is tested as well as the suffixed path, because a suffix added to an empty name
    // gives a path that is not empty.
    if (newFile.empty() || name.empty() || old.empty()) {
        return WEBFSRESULT::WEBFS_ERROR;
    }
    hostTrace(TRACE_MASK_FILES, kLevel, "replaceFile (%s\n\r by %s)", name.c_str(), newFile.c_str());
    HostFsStat tStat{};
    // The result is remembered because it decides later whether there is an old file to put back
    // when the second rename fails.
    const bool bHadName = fsStat(name.c_str(), &tStat) == WEBFSRESULT::WEBFS_OK;
    if (bHadName && isDirectory(tStat.unAttributes)) {
        return WEBFSRESULT::WEBFS_ERROR;  // a file never takes the place of a folder
    }
    if (bHadName) {
        // Left by a replacement cut short after the name held the new copy.
        if (isFileExisting(old.c_str())) {
            // The name itself exists at this point, so this older copy is no longer needed, and it
            // has to go to free its name for the rename that follows.
            fsUnlink(old.c_str());
        }
        if (fsRename(name.c_str(), lastSegment(old.c_str())) != WEBFSRESULT::WEBFS_OK) {
            return WEBFSRESULT::WEBFS_ERROR;
        }
    }
    if (fsRename(newFile.c_str(), lastSegment(name.c_str())) != WEBFSRESULT::WEBFS_OK) {
        if (bHadName) {
            fsRename(old.c_str(), lastSegment(name.c_str()));
        }
        return WEBFSRESULT::WEBFS_ERROR;
    }
    if (!a_bKeepOld && isFileExisting(old.c_str())) {
        fsUnlink(old.c_str());
    }
    return WEBFSRESULT::WEBFS_OK;
}

// Settles the state a cut-short replacement left. With the name present, both side copies are
// dropped. With the name missing and an old copy there, the new copy takes the name, or the old
// one if that fails. With only a new copy, that copy is dropped and the result is false. Returns
// whether the name exists afterwards.
bool CFsApi::recoverFile(const char* a_strName)
{
    if (a_strName == nullptr) {
        return false;
    }
    const PlacedPath name = placeWrite(a_strName);
    const PlacedPath newFile = withSuffix(name, NEW_SUFFIX);
    const PlacedPath old = withSuffix(name, OLD_SUFFIX);
    if (name.empty() || newFile.empty() || old.empty()) {
        return false;
    }
    // A missing name beside an old copy means the swap stopped between the two renames of
    // replaceFile. The new copy had been fully written by then, so it is preferred.
    if (!isFileExisting(name.c_str()) && isFileExisting(old.c_str())) {
        // The old copy steps aside only once the new one is complete.
        const bool bNewTaken = isFileExisting(newFile.c_str()) &&
                               fsRename(newFile.c_str(), lastSegment(name.c_str())) == WEBFSRESULT::WEBFS_OK;
        if (!bNewTaken) {
            fsRename(old.c_str(), lastSegment(name.c_str()));
        }
        hostTrace(TRACE_MASK_APP, 1, "%s recovered from its %s copy", name.c_str(), bNewTaken ? "new" : "old");
    }
    // What is left is stale, or a first copy cut short before it was complete.
    for (const PlacedPath* pLeftover : {&newFile, &old}) {
        if (isFileExisting(pLeftover->c_str())) {
            fsUnlink(pLeftover->c_str());
        }
    }
    return isFileExisting(name.c_str());
}

// Runs recoverFile for each file in the folder that has a side copy, then descends. A depth of 0
// handles this folder alone, 1 adds its direct subfolders. A folder that cannot be opened is
// skipped silently.
void CFsApi::recoverFolder(const char* a_strFolder, uint32_t a_unDepth)
{
    const int32_t nDir = a_strFolder != nullptr ? fsOpendir(a_strFolder) : WEBFS_INVALID_DIR;
    if (nDir == WEBFS_INVALID_DIR) {
        return;
    }
    // Read whole before anything changes it: recovering renames and deletes.
    std::vector<std::string> names;
    std::vector<std::string> folders;
    HostFsDirEntry entry;
    while (fsReaddir(nDir, &entry) != nullptr) {
        const std::string name = entry.szName;
        const std::string path = std::string(a_strFolder) + "/" + name;
        if (name == "." || name == ".." || isDirEntry(entry.unAttributes)) {
            continue;
        }
        if (isDirectory(entry.unAttributes)) {
            folders.push_back(path);
            continue;
        }
        for (const char* strSuffix : {NEW_SUFFIX, OLD_SUFFIX}) {
            const size_t unSuffix = std::strlen(strSuffix);
            // The suffix is compared without regard to case, and the name must be longer than the
            // suffix, so a file named just like the suffix is left alone. What is collected is the
            // path without the suffix, the name recoverFile expects.
            if (name.size() > unSuffix && strcasecmp(name.c_str() + name.size() - unSuffix, strSuffix) == 0) {
                names.push_back(path.substr(0, path.size() - unSuffix));
            }
        }
    }
    // Closed before the renames and before descending, so the recursion holds no more than one
    // directory open at a time.
    fsClosedir(nDir);
    std::sort(names.begin(), names.end());
    // A file with both a new and an old copy was collected twice, once per suffix. unique removes
    // only neighbouring duplicates, which is why the list is sorted first.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string& name : names) {
        recoverFile(name.c_str());
        hostTrace(TRACE_MASK_APP, 1, "%s: what a save cut short left of it is cleaned up", name.c_str());
    }
    for (const std::string& folder : folders) {
        if (a_unDepth > 0) {
            recoverFolder(folder.c_str(), a_unDepth - 1);
        }
    }
}

// Replaces the target only after the whole source has been copied beside it, so a copy that breaks
// off leaves the previous target in place. It returns the same codes as copyFile.
int32_t CFsApi::copyFileReplacing(const char* a_strFrom, const char* a_strTo, int32_t a_nCreateMode)
{
    if (a_strFrom == nullptr || a_strTo == nullptr) {
        return WEBFS_COPY_NO_SOURCE;
    }
    // Leftovers are settled before the new copy is written, because recoverFile would otherwise
    // take or delete the very file being created under the new suffix.
    recoverFile(a_strTo);
    const std::string newFile = std::string(placeWrite(a_strTo).c_str()) + NEW_SUFFIX;
    return finishReplacing(newFile, a_strTo, copyFile(a_strFrom, newFile.c_str(), a_nCreateMode));
}

// Takes the result of writing the new copy, so any writer can end with it. A successful write is
// swapped in; a failed write or swap deletes the new copy. A failed swap is reported as
// WEBFS_COPY_NO_TARGET.
int32_t CFsApi::finishReplacing(const std::string& a_newFile, const char* a_strTo, int32_t a_nWritten)
{
    int32_t nResult = a_nWritten;
    if (nResult == WEBFS_COPY_OK && replaceFile(a_newFile.c_str(), a_strTo) != WEBFSRESULT::WEBFS_OK) {
        nResult = WEBFS_COPY_NO_TARGET;
    }
    if (nResult != WEBFS_COPY_OK && isFileExisting(a_newFile.c_str())) {
        fsUnlink(a_newFile.c_str());
    }
    return nResult;
}

// Copies a folder with its subfolders and stops at the first failure, leaving what was copied so
// far. Each level of recursion keeps its own directory open until it returns.
int32_t CFsApi::copyDir(const char* a_strFrom, const char* a_strTo)
{
    std::string from;
    std::string to;
    if (!resolvePath(a_strFrom, from, "r") || !resolvePath(a_strTo, to, "w")) {
        return WEBFS_INVALID_DIR;
    }
    const int32_t nDir = fsOpendir(from.c_str());
    if (nDir == WEBFS_INVALID_DIR) {
        return nDir;
    }
    // Closed also when a path below cannot be had.
    const std::unique_ptr<const int32_t, void (*)(const int32_t*)> closer(&nDir, [](const int32_t* a_pDir) {
        // Runs on every way out of the function. nDir is declared before this guard and so
        // outlives it, which keeps the pointer valid.
        fsClosedir(*a_pDir);
    });
    // The target folder itself may be new: placing only creates its parent.
    fsMkdirHier(to.c_str(), 256);
    auto child = [](const std::string& a_folder, const char* a_strName) {
        std::string path = a_folder;
        // Avoids a doubled separator: "C:/www" and "a.js" give "C:/www/a.js", and a folder that
        // already ends in a slash gets no second one.
        if (!path.empty() && path.back() != '/' && path.size() < WEBFSPATH_MAX) {
            path += '/';
        }
        return path + a_strName;
    };
    int32_t nResult = 0;
    HostFsDirEntry entry;
    while (nResult == 0 && fsReaddir(nDir, &entry) != nullptr) {
        // The entries for the folder itself and its parent must be skipped, or the recursion would
        // never leave this folder.
        if (std::strcmp(entry.szName, ".") == 0 || std::strcmp(entry.szName, "..") == 0 ||
            isDirEntry(entry.unAttributes)) {
            continue;
        }
        const std::string source = child(from, entry.szName);
        const std::string target = child(to, entry.szName);
        if (isDirectory(entry.unAttributes)) {
            // The result is not checked, since the folder may be there already. If it could not be
            // made, copying into it reports the failure.
            fsMkdir(target.c_str(), 256);
            nResult = copyDir(source.c_str(), target.c_str());
        } else {
            nResult = copyFile(source.c_str(), target.c_str());
        }
    }
    return nResult;
}

// Places a path for reading into the caller's buffer, with no heap use of its own. The return
// value says whether the path could be placed, not whether the file exists. a_bFound tells that
// only if a look-up was made: without a_pStat, a path with a drive letter, one on the
// configuration drive or one on "B:/" leaves it false.
bool CFsApi::resolveRead(const char* a_strPath, char* a_strOut, size_t a_unSize, HostFsStat* a_pStat, bool& a_bFound)
{
    a_bFound = false;
    // Leaves an empty string for each early return below, and a zero-sized buffer is not touched.
    if (a_unSize != 0) {
        a_strOut[0] = '\0';
    }
    if (a_strPath == nullptr || CFsApi::hasParentSegment(a_strPath)) {
        return false;
    }
    const char* strDrive = "";
    bool bWritableFirst = false;
    if (hasDriveLetter(a_strPath)) {
        // used as given
    } else if (a_strPath[0] == '?') {
        return false;
    } else if (!checkFileSystem()) {
        // Tested before the configuration folder, so configuration paths also go to the read-only
        // drive while the medium is not ready.
        strDrive = RO_DRIVE;
    } else if (std::strstr(a_strPath, CONFIG_FOLDER) != nullptr) {
        // The folder name may stand anywhere in the path. These paths have one drive only, without
        // a fallback to "B:/".
        strDrive = CONFIG_DRIVE;
    } else {
        strDrive = RW_DRIVE;
        bWritableFirst = true;
    }
    const size_t unDrive = std::strlen(strDrive);
    const size_t unPath = std::strlen(a_strPath);
    // Room for the terminator is included: "C:/" with a 10 character path needs a buffer of at
    // least 14 bytes.
    if (unDrive + unPath >= a_unSize) {
        return false;
    }
    std::memcpy(a_strOut, strDrive, unDrive);
    std::memcpy(a_strOut + unDrive, a_strPath, unPath + 1);
    ExtOpiFileIf* pFs = fileIf();
    if (bWritableFirst) {
        // "C:/" before "B:/": the look-up on "C:/" is the placed file's status as well.
        HostFsStat st{};
        const int32_t nResult = pFs != nullptr ? pFs->stat(a_strOut, &st) : -1;
        hostTraceResult(TRACE_MASK_FILES, kLevel, "isFileExisting", nResult, a_strOut);
        if (nResult == 0) {
            a_bFound = true;
            if (a_pStat != nullptr) {
                *a_pStat = st;
            }
            return true;
        }
        static_assert(std::char_traits<char>::length(RW_DRIVE) == std::char_traits<char>::length(RO_DRIVE));
        // Only the drive is overwritten and the path behind it stays, which works because both
        // drive strings have the same length.
        std::memcpy(a_strOut, RO_DRIVE, unDrive);
    }
    if (a_pStat != nullptr && pFs != nullptr) {
        const int32_t nResult = pFs->stat(a_strOut, a_pStat);
        hostTraceResult(TRACE_MASK_FILES, kLevel, "fs_stat", nResult, a_strOut);
        a_bFound = nResult == 0;
    }
    return true;
}

// Places a path for a given open mode and prepares the writable drive for it: "w" modes get the
// parent folder, update and append modes also get the present content. The returned path is ready
// for fsOpen. False leaves the output empty.
bool CFsApi::resolvePath(const char* a_strPath, std::string& a_strOut, const char* a_strMode)
{
    a_strOut.clear();
    if (a_strPath == nullptr || a_strMode == nullptr || CFsApi::hasParentSegment(a_strPath)) {
        return false;
    }
    if (isOneOf(a_strMode, {"r", "rb"})) {
        // Placing adds at most a drive's three characters.
        a_strOut.resize(std::strlen(a_strPath) + 4);
        bool bFound = false;
        const bool bPlaced = resolveRead(a_strPath, a_strOut.data(), a_strOut.size(), nullptr, bFound);
        // Cuts the string back to the text that was written; a refused path left an empty string
        // and so ends up with length 0.
        a_strOut.resize(std::strlen(a_strOut.c_str()));
        return bPlaced;
    }
    if (hasDriveLetter(a_strPath)) {
        a_strOut = a_strPath;
        return true;
    }
    if (a_strPath[0] == '?') {
        return false;
    }
    if (!checkFileSystem()) {
        a_strOut = std::string(RO_DRIVE) + a_strPath;
        return true;
    }
    const std::string rw = std::string(RW_DRIVE) + a_strPath;
    // The content is about to be replaced, so a version on the read-only drive need not be copied
    // over.
    if (isOneOf(a_strMode, {"w", "wb"})) {
        a_strOut = rw;
        prepareDir(a_strOut.c_str());
        return true;
    }
    if (isOneOf(a_strMode, {"r+", "a", "a+", "as", "ab"})) {
        if (!isFileExisting(rw.c_str())) {
            const std::string ro = std::string(RO_DRIVE) + a_strPath;
            if (isFileExisting(ro.c_str())) {
                // These modes continue from existing content, so a file found only on the
                // read-only drive is copied first; otherwise the change would start from an empty
                // file.
                copyRoToRw(a_strPath);
            }
            // Also needed when the file is on neither drive: the open that follows may create it,
            // but its folder must exist.
            prepareDir(rw.c_str());
        }
        a_strOut = rw;
        return true;
    }
    // Reached for modes outside the lists above, such as "w+", when the path has no drive letter
    // and the medium is ready.
    return false;
}

// Creates the target's folder before copying, since copyFile makes no folders. The path must come
// without a drive letter because the writable drive is put in front of it.
int32_t CFsApi::copyRoToRw(const char* a_strPath)
{
    const std::string target = std::string(RW_DRIVE) + a_strPath;
    prepareDir(target.c_str());
    const int32_t nResult = copyFile(a_strPath, target.c_str());
    hostTrace(TRACE_MASK_FILES, kLevel, "copyRoToRw:%ld (%s\n\rto %s", static_cast<long>(nResult), a_strPath,
              target.c_str());
    return nResult;
}

// Creates the folder that will hold the given file, parents included: "C:/www/a/b.txt" creates
// "C:/www/a". Only forward slashes are recognised as the end of the folder part.
WEBFSRESULT CFsApi::prepareDir(const char* a_strPath)
{
    ExtOpiFileIf* pFs = fileIf();
    if (pFs == nullptr || a_strPath == nullptr) {
        return WEBFSRESULT::WEBFS_ERROR;
    }
    std::string folder = a_strPath;
    const size_t pos = folder.find_last_of('/');
    if (pos != std::string::npos) {
        folder.resize(pos);
    }
    hostTrace(TRACE_MASK_FILES, kLevel, "prepareDir newPath -> %s", folder.c_str());
    return static_cast<WEBFSRESULT>(pFs->mkdirHier(folder.c_str(), 256));
}

// True when a whole segment is "..", with either slash as separator. "a/../b" and "a\.." match,
// while "a..b/c" and "x/.../y" do not. The path must not be null.
bool CFsApi::hasParentSegment(const char* a_strPath)
{
    if (std::strstr(a_strPath, "..") == nullptr) {
        return false;  // the usual path: no segment can be ".."
    }
    const char* p = a_strPath;
    while (*p != '\0') {
        const char* end = p;
        while (*end != '\0' && *end != '/' && *end != '\\') {
            ++end;
        }
        if (end - p == 2 && p[0] == '.' && p[1] == '.') {
            return true;
        }
        // Steps over the separator but stays on the terminator, so the loop ends without reading
        // past the string.
        p = *end != '\0' ? end + 1 : end;
    }
    return false;
}
