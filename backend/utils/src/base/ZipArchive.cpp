/*
 * Packs drive files into a ZIP archive and unpacks them again with minizip, which reaches the
 * archive file through callbacks bound to a ZipFileIo. Packing goes from zipFolder into a Packer,
 * whose addPath, addFolder and addFile work down the folder tree. Unpacking first checks the
 * central directory with reads of its own, then opens the archive and lets an Unpacker write one
 * entry after another from a shared byte budget. A failure of a single file is noted as a message
 * and an error code, and the work goes on unless the byte limit was met.
 */
#include "backend/utils/src/base/ZipArchive.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/runtime/src/HostTickIf.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "backend/utils/src/base/ZipFileIo.h"

namespace {

// Taken from the heap once per file, by packing and unpacking alike.
constexpr size_t kCopyBuffer = 102400;
constexpr size_t kPathMax = 256;  // destination paths are shorter
constexpr int kWindowBits = -15;  // raw deflate inside the archive
constexpr int kMemLevel = 8;

// Indexed by ZipMessageList::Kind, so the order must follow that enum; slot 0 belongs to no kind.
const char* const kPrefixes[] = {
    "",
    "Cannot create: ",
    "Missing zip argument: ",
    "Cannot compress: ",
    "Cannot find: ",
    "Cannot open: ",
    "Error in file: ",
    "Cannot open: ",
    "Cannot extract: ",
    "Error in zipfile: ",
};

bool isSeparator(char a_ch)
{
    return a_ch == '/' || a_ch == '\\';
}

bool sameChar(char a_chA, char a_chB)
{
    return a_chA == a_chB || (isSeparator(a_chA) && isSeparator(a_chB));
}

// "A:/TMP" and "/TMP" both become "TMP". The second character is read only after a letter, so an
// empty string is not overrun.
const char* skipDrivePrefix(const char* a_str)
{
    if (HRLN_IsAlpha(a_str[0]) && a_str[1] == ':') {
        a_str += 2;
    }
    return isSeparator(*a_str) ? a_str + 1 : a_str;
}

// Compares a_strA with a_strB up to the end of a_strA (a_bWhole: of both).
bool pathMatch(const char* a_strA, const char* a_strB, bool a_bWhole)
{
    // A null path matches nothing, not even another null.
    if (a_strA == nullptr || a_strB == nullptr) {
        return false;
    }
    // "A:/TMP/x" against "TMP\x" differs at 'A' and 'T'; both sides are then stripped and "TMP/x"
    // matches "TMP\x".
    if (!sameChar(a_strA[0], a_strB[0])) {
        a_strA = skipDrivePrefix(a_strA);
        a_strB = skipDrivePrefix(a_strB);
    }
    // If a_strB ends first, its NUL differs from the current character of a_strA and the loop
    // returns before stepping past the end. A prefix may end inside a name: "TMP" also matches
    // "TMPX/f".
    for (; *a_strA != '\0'; ++a_strA, ++a_strB) {
        if (!sameChar(*a_strA, *a_strB)) {
            return false;
        }
    }
    return !a_bWhole || *a_strB == '\0';
}

bool skippedByPrefix(const ZipSkipLists& a_skip, const char* a_strPath)
{
    for (uint32_t i = 0; i < a_skip.prefixCount; ++i) {
        if (zipPathStartsWith(a_skip.prefixes[i], a_strPath) != 0) {
            return true;
        }
    }
    return false;
}

bool skippedExactly(const ZipSkipLists& a_skip, const char* a_strPath)
{
    for (uint32_t i = 0; i < a_skip.exactCount; ++i) {
        if (zipPathEquals(a_skip.exact[i], a_strPath) != 0) {
            return true;
        }
    }
    return false;
}

// ---- minizip's file functions over the drive files ----

voidpf zipOpen64(voidpf a_pOpaque, const void* a_pFilename, int a_nMode)
{
    const char* strMode = "rb";
    // The access bits are tested first because minizip opens an archive for reading with the
    // EXISTING bit set too: that must give "rb", not "r+b". Adding to an archive sets read, write
    // and EXISTING, creating one sets read, write and CREATE.
    if ((a_nMode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
        strMode = "rb";
    } else if ((a_nMode & ZLIB_FILEFUNC_MODE_EXISTING) != 0) {
        strMode = "r+b";
    } else if ((a_nMode & ZLIB_FILEFUNC_MODE_CREATE) != 0) {
        strMode = "wb";
    }
    // release() hands the handle object to minizip as a bare pointer; zipCloseStream takes it
    // back. A failed open gives null, which minizip sees as its own open failure.
    return static_cast<ZipFileIo*>(a_pOpaque)->openFile(static_cast<const char*>(a_pFilename), strMode).release();
}

uLong zipRead(voidpf a_pOpaque, voidpf a_pStream, void* a_pBuf, uLong a_ulSize)
{
    // With an item size of 1 the count of items is the count of bytes minizip expects.
    return static_cast<uLong>(
        static_cast<ZipFileIo*>(a_pOpaque)->readFile(a_pBuf, 1, a_ulSize, static_cast<CAcxFileHandleBase*>(a_pStream)));
}

uLong zipWrite(voidpf a_pOpaque, voidpf a_pStream, const void* a_pBuf, uLong a_ulSize)
{
    return static_cast<uLong>(static_cast<ZipFileIo*>(a_pOpaque)->writeFile(
        a_pBuf, 1, a_ulSize, static_cast<CAcxFileHandleBase*>(a_pStream)));
}

ZPOS64_T zipTell64(voidpf a_pOpaque, voidpf a_pStream)
{
    const int64_t ll = static_cast<ZipFileIo*>(a_pOpaque)->tellFilePos(static_cast<CAcxFileHandleBase*>(a_pStream));
    // The return type is unsigned, so a negative position is passed on as the all-ones value.
    return ll < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(ll);
}

long zipSeek64(voidpf a_pOpaque, voidpf a_pStream, ZPOS64_T a_ullOffset, int a_nOrigin)
{
    // The origin needs no translation: minizip numbers set, current and end 0, 1 and 2, as
    // SEEK_SET, SEEK_CUR and SEEK_END are.
    return static_cast<ZipFileIo*>(a_pOpaque)->seekFilePos(static_cast<CAcxFileHandleBase*>(a_pStream),
                                                           static_cast<int64_t>(a_ullOffset), a_nOrigin);
}

int zipCloseStream(voidpf a_pOpaque, voidpf a_pStream)
{
    // Wrapping the pointer again gives it an owner, so the object released by zipOpen64 is freed
    // once closeFile is done.
    return static_cast<ZipFileIo*>(a_pOpaque)->closeFile(AcxFilePtr(static_cast<CAcxFileHandleBase*>(a_pStream)));
}

int zipTestError(voidpf a_pOpaque, voidpf a_pStream)
{
    return static_cast<ZipFileIo*>(a_pOpaque)->errorState(static_cast<CAcxFileHandleBase*>(a_pStream));
}

// The table keeps the address of a_io, which therefore has to outlive the archive opened with it,
// closing included.
zlib_filefunc64_def fileFunctions(ZipFileIo& a_io)
{
    zlib_filefunc64_def functions{};
    functions.zopen64_file = zipOpen64;
    functions.zread_file = zipRead;
    functions.zwrite_file = zipWrite;
    functions.ztell64_file = zipTell64;
    functions.zseek64_file = zipSeek64;
    functions.zclose_file = zipCloseStream;
    functions.zerror_file = zipTestError;
    functions.opaque = &a_io;
    return functions;
}

// ---- packing ----

struct Packer {
    ZipMessageList& messages;
    // Opened and closed by zipFolder. Entries are written one at a time, so addFile closes its
    // entry before the next one starts.
    zipFile archive;
    bool bRecursive;
    ZipArchiveController& controller;
    const ZipSkipLists& skip;
    // Errors pile up here without ending the walk; zipFolder merges them into its own result.
    ResultMessageSet result;

    void addPath(const char* a_strPath);
    void addFolder(const char* a_strPath);
    void addFile(const char* a_strPath);
    void failFile(const char* a_strPath, uint8_t a_byCode)
    {
        messages.add(ZipMessageList::ERROR_IN_FILE, a_strPath);
        result.addError(a_byCode);
    }
};

// Entry point for the source and for each sub-folder found. The prefix list is asked before the
// drive, so a skipped path that does not exist is no error. A source that is itself a file goes in
// without asking the controller's include().
void Packer::addPath(const char* a_strPath)
{
    if (skippedByPrefix(skip, a_strPath)) {
        return;
    }
    HostFsStat st{};
    if (CFsApi::fsStat(a_strPath, &st) != WEBFSRESULT::WEBFS_OK) {
        messages.add(ZipMessageList::CANNOT_FIND, a_strPath);
        result.addError(ResultMessageSet::CANNOT_GET_FILE_INFO);
        return;
    }
    if (CFsApi::isDirectory(st.unAttributes)) {
        addFolder(a_strPath);
    } else {
        addFile(a_strPath);
    }
}

// Walks depth first through addPath. The directory handle stays open while sub-folders are packed,
// so one is in use per nesting level.
void Packer::addFolder(const char* a_strPath)
{
    const int32_t nDir = CFsApi::fsOpendir(a_strPath);
    if (nDir == WEBFS_INVALID_DIR) {
        messages.add(ZipMessageList::CANNOT_OPEN, a_strPath);
        result.addError(ResultMessageSet::CANNOT_OPEN_DIRECTORY);
        return;
    }
    const size_t unLen = std::strlen(a_strPath);
    // Avoids a doubled separator: "A:/" and "x" give "A:/x", while "A:/TMP" and "x" give
    // "A:/TMP/x".
    const bool bSeparator = unLen > 0 && isSeparator(a_strPath[unLen - 1]);
    HostFsDirEntry entry;
    while (CFsApi::fsReaddir(nDir, &entry) != nullptr) {
        // Following "." or ".." would walk the same folder again or climb into its parent.
        if (CFsApi::isDirEntry(entry.unAttributes) || std::strcmp(entry.szName, ".") == 0 ||
            std::strcmp(entry.szName, "..") == 0) {
            continue;
        }
        const bool bFolder = CFsApi::isDirectory(entry.unAttributes);
        // Folders are judged by the recursion flag and a leading dot, files by the controller;
        // include() is not asked about folders.
        if (bFolder ? (!bRecursive || entry.szName[0] == '.') : !controller.include(entry.szName)) {
            continue;
        }
        char szChild[kPathMax];
        const int nChild = std::snprintf(szChild, sizeof(szChild), "%s%s%s", a_strPath, bSeparator ? "" : "/",
                                         entry.szName);
        // snprintf returns the length the full path needs: 255 characters still fit with the NUL,
        // 256 do not. A cut path could name another file, so the entry is reported and the walk
        // goes on.
        if (nChild < 0 || static_cast<size_t>(nChild) >= sizeof(szChild)) {
            messages.add(ZipMessageList::CANNOT_COMPRESS, entry.szName);
            result.addError(ResultMessageSet::PATH_TOO_LONG);
            continue;
        }
        // addPath tests the prefix list for a folder itself, whereas addFile knows only the exact
        // list, so for files the prefix test has to happen here.
        if (bFolder) {
            addPath(szChild);
        } else if (!skippedByPrefix(skip, szChild)) {
            addFile(szChild);
        }
    }
    CFsApi::fsClosedir(nDir);
}

// Copies one file into the archive as a new entry. The exact skip list is compared with the path
// on the drive, not with the name inside the archive.
void Packer::addFile(const char* a_strPath)
{
    if (skippedExactly(skip, a_strPath)) {
        return;
    }
    char szEntry[kPathMax];
    // entryName() rewrites its argument in place, and a_strPath is still needed to open the file
    // and to report errors. The controller is given no size, so its result has to fit kPathMax
    // with the NUL.
    std::snprintf(szEntry, sizeof(szEntry), "%s", a_strPath);
    controller.entryName(szEntry);

    HostDateTime now{};
    HostTickIf().getDateTime(&now);
    // Days and milliseconds of the day become seconds: day 1 with 3600000 ms gives 86400 + 3600 =
    // 90000. The entry is stamped with the time of packing, not with the file's own.
    const time_t tNow = static_cast<time_t>(now.unDays) * 86400 + now.unMs / 1000;
    struct tm local{};
    localtime_r(&tNow, &local);
    zip_fileinfo info{};
    // The fields go over unchanged: minizip counts months from 0 as struct tm does, and accepts
    // years counted from 1900.
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year);

    // The source and the buffer are obtained before the entry is begun, so a failure of either
    // leaves no empty entry in the archive.
    const WEBFSHANDLE hSource = CFsApi::fsFopen(a_strPath, "rb");
    if (hSource == WEBFS_INVALID_HANDLE) {
        failFile(a_strPath, ResultMessageSet::CANNOT_OPEN_FILE);
        return;
    }
    auto buffer = acxMakeBuffer(kCopyBuffer);
    if (!buffer) {
        CFsApi::fsClose(hSource);
        failFile(a_strPath, ResultMessageSet::OUT_OF_MEMORY);
        return;
    }
    // No extra fields, no comment and no password; the zero after the level asks minizip to
    // compress the data itself instead of taking it as already compressed.
    if (zipOpenNewFileInZip3(archive, szEntry, &info, nullptr, 0, nullptr, 0, nullptr, controller.compressionMethod(),
                             controller.compressionLevel(), 0, kWindowBits, kMemLevel,
                             controller.compressionStrategy(), nullptr, 0) != ZIP_OK) {
        CFsApi::fsClose(hSource);
        failFile(a_strPath, ResultMessageSet::CANNOT_CREATE_FILE);
        return;
    }
    bool bOk = true;
    for (;;) {
        const int32_t nRead = CFsApi::fsRead(hSource, buffer.get(), kCopyBuffer);
        if (nRead < 0) {
            bOk = false;
            break;
        }
        // Reached with 0 at the end of the file, where bOk stays true, or with a positive count
        // whose write failed, where it turns false.
        if (nRead == 0 || zipWriteInFileInZip(archive, buffer.get(), static_cast<unsigned>(nRead)) != ZIP_OK) {
            bOk = bOk && nRead == 0;
            break;
        }
    }
    CFsApi::fsClose(hSource);
    // The close stands first in the condition so that it runs even after a failed copy. It also
    // finishes the compressed data, so its own failure spoils the entry as well.
    if (zipCloseFileInZip(archive) != ZIP_OK || !bOk) {
        failFile(a_strPath, ResultMessageSet::CANNOT_CREATE_FILE);
    }
}

// ---- unpacking ----

// An entry name that would put the file outside the destination folder.
bool leavesDestination(const char* a_strName)
{
    // Any second character ':' counts as a drive, whatever stands before it. The test for NUL
    // keeps an empty name from being read past its end.
    return isSeparator(a_strName[0]) || (a_strName[0] != '\0' && a_strName[1] == ':') ||
           CFsApi::hasParentSegment(a_strName);
}

struct Unpacker {
    ZipMessageList& messages;
    unzFile archive;
    // Must end with a separator, since entry names are appended to it directly; unzipArchive sees
    // to that.
    const char* strDestination;
    const ZipSkipLists& skip;
    // One budget for the whole archive: copyData lowers it by what it has written, and the next
    // entry starts with the rest.
    uint64_t ullLeft;  // bytes the files may still take
    ResultMessageSet result;
    bool bStopped = false;  // the limit was met: no entry after it is written

    void extractEntry();
    void refuse(uint32_t a_unKind, const char* a_strName, uint8_t a_byCode)
    {
        messages.add(a_unKind, a_strName);
        result.addError(a_byCode);
    }
    // True when the entry's data came to an end, with a_byCode 0 or ZIP_CORRUPTED; false when
    // writing was broken off, with OUT_OF_RANGE or UNZIP_CANNOT_CREATE_FILE. extractEntry removes
    // the file only on false.
    bool copyData(WEBFSHANDLE a_hTarget, uint8_t* a_pBuffer, uint8_t& a_byCode);
};

// The bytes of the current entry into the target while they fit the limit.
bool Unpacker::copyData(WEBFSHANDLE a_hTarget, uint8_t* a_pBuffer, uint8_t& a_byCode)
{
    for (;;) {
        const int nRead = unzReadCurrentFile(archive, a_pBuffer, kCopyBuffer);
        if (nRead <= 0) {
            a_byCode = nRead < 0 ? ResultMessageSet::ZIP_CORRUPTED : 0;
            return true;
        }
        // Tested before the write, so the budget is not overdrawn. With 150000 bytes left, a first
        // block of 102400 leaves 47600, and a second full block is refused unwritten.
        if (static_cast<uint64_t>(nRead) > ullLeft) {
            a_byCode = ResultMessageSet::OUT_OF_RANGE;
            return false;
        }
        // A short write counts as a failure too, as when the drive runs full.
        if (CFsApi::fsWrite(a_hTarget, a_pBuffer, static_cast<uint32_t>(nRead)) != nRead) {
            a_byCode = ResultMessageSet::UNZIP_CANNOT_CREATE_FILE;
            return false;
        }
        ullLeft -= static_cast<uint64_t>(nRead);
    }
}

// Handles the entry minizip currently stands on; moving to the next is left to unzipArchive. A
// refusal ends only this entry unless bStopped is set. The checks on the name come before anything
// is created on the drive.
void Unpacker::extractEntry()
{
    unz_file_info64 info{};
    // minizip ends a name with NUL only when it is shorter than the room it is given.
    char szName[ZipMessageList::TEXT_MAX + 1] = {};
    if (unzGetCurrentFileInfo64(archive, &info, szName, sizeof(szName) - 1, nullptr, 0, nullptr, 0) != UNZ_OK) {
        refuse(ZipMessageList::ERROR_IN_ZIPFILE, "<current zip file>", ResultMessageSet::ZIP_CORRUPTED);
        return;
    }
    // size_filename is the full length from the directory, even when szName got only the first 255
    // characters. A name of 300 is refused here instead of being written under its cut form.
    if (info.size_filename > ZipMessageList::TEXT_MAX) {
        refuse(ZipMessageList::CANNOT_EXTRACT, szName, ResultMessageSet::PATH_TOO_LONG);
        return;
    }
    // A difference means a NUL inside the name: the checks below would see only the part in front
    // of it.
    if (std::strlen(szName) != info.size_filename) {
        refuse(ZipMessageList::CANNOT_EXTRACT, szName, ResultMessageSet::ZIP_CORRUPTED);
        return;
    }
    // The lists are compared with the name in the archive, before the destination is put in front.
    // A skipped entry leaves no message and no error.
    if (skippedByPrefix(skip, szName) || skippedExactly(skip, szName)) {
        return;
    }
    if (leavesDestination(szName)) {
        refuse(ZipMessageList::CANNOT_EXTRACT, szName, ResultMessageSet::ZIP_CORRUPTED);
        return;
    }
    char szPath[kPathMax];
    const int nPath = std::snprintf(szPath, sizeof(szPath), "%s%s", strDestination, szName);
    if (nPath < 0 || static_cast<size_t>(nPath) >= sizeof(szPath)) {
        refuse(ZipMessageList::CANNOT_EXTRACT, szName, ResultMessageSet::PATH_TOO_LONG);
        return;
    }
    const size_t unLen = static_cast<size_t>(nPath);
    // A trailing separator marks a folder entry. It holds no data, so the byte budget does not
    // matter to it.
    if (unLen > 0 && isSeparator(szPath[unLen - 1])) {
        // A folder that is already there is fine: the failure counts only if the path does not
        // exist afterwards.
        if (CFsApi::fsMkdirHier(szPath, 256) != WEBFSRESULT::WEBFS_OK && !CFsApi::isFileExisting(szPath)) {
            refuse(ZipMessageList::CANNOT_CREATE, szName, ResultMessageSet::UNZIP_CANNOT_CREATE_DIRECTORY);
        }
        return;
    }
    // The declared size is enough to refuse the entry before a folder or file is made for it.
    // copyData still counts the real bytes.
    if (info.uncompressed_size > ullLeft) {
        refuse(ZipMessageList::CANNOT_EXTRACT, szName, ResultMessageSet::OUT_OF_RANGE);
        bStopped = true;
        return;
    }
    const char* pSlash = std::strrchr(szPath, '/');
    const char* pBackslash = std::strrchr(szPath, '\\');
    // The later separator of either kind ends the folder part: "A:/TMP/sub\f.txt" gives
    // "A:/TMP/sub".
    const char* pLast = pSlash > pBackslash ? pSlash : pBackslash;
    if (pLast != nullptr) {
        char szFolder[kPathMax];
        std::snprintf(szFolder, sizeof(szFolder), "%.*s", static_cast<int>(pLast - szPath), szPath);
        // The result is not needed: if the folder is missing, opening the target below fails and
        // is reported.
        CFsApi::fsMkdirHier(szFolder, 256);
    }
    // Opened before the target, because "wb" would already have emptied an existing file when the
    // entry turns out to be unreadable.
    if (unzOpenCurrentFile(archive) != UNZ_OK) {
        refuse(ZipMessageList::ERROR_IN_FILE, szName, ResultMessageSet::ZIP_CORRUPTED);
        return;
    }
    const WEBFSHANDLE hTarget = CFsApi::fsFopen(szPath, "wb");
    // A null buffer stands for both failures, no target and no memory; hTarget tells them apart
    // below.
    auto buffer = hTarget == WEBFS_INVALID_HANDLE ? nullptr : acxMakeBuffer(kCopyBuffer);
    if (!buffer) {
        if (hTarget != WEBFS_INVALID_HANDLE) {
            CFsApi::fsClose(hTarget);
        }
        unzCloseCurrentFile(archive);
        refuse(ZipMessageList::CANNOT_CREATE, szName,
               hTarget == WEBFS_INVALID_HANDLE ? ResultMessageSet::UNZIP_CANNOT_CREATE_FILE
                                               : ResultMessageSet::OUT_OF_MEMORY);
        return;
    }
    uint8_t byCode = 0;
    const bool bWhole = copyData(hTarget, buffer.get(), byCode);
    // Closed before the possible fsUnlink of the same path.
    CFsApi::fsClose(hTarget);
    // A wrong checksum shows only when the entry is closed.
    if (unzCloseCurrentFile(archive) != UNZ_OK && byCode == 0) {
        // Only when copyData found nothing, so the first cause is the one reported.
        byCode = ResultMessageSet::ZIP_CORRUPTED;
    }
    if (!bWhole) {
        // Its size was a lie, or the drive is full: the part written goes.
        CFsApi::fsUnlink(szPath);
        // Only the byte limit ends the unpacking; after a failed write the next entries are still
        // tried.
        bStopped = byCode == ResultMessageSet::OUT_OF_RANGE;
    }
    if (byCode != 0) {
        // Damaged data leaves bWhole true: the file stays and the message is ERROR_IN_FILE. A
        // removed file gets CANNOT_EXTRACT.
        refuse(bWhole ? ZipMessageList::ERROR_IN_FILE : ZipMessageList::CANNOT_EXTRACT, szName, byCode);
    }
}

// ---- the central directory, before minizip reads it ----
//
// minizip trusts the lengths in the central directory: a name, extra field or
// comment reaching past the directory (or the file) sends it through tens of
// thousands of failing reads of the extra field, byte by byte. The directory
// is walked here first, every length against the bytes that are there; a
// directory that does not add up is a damaged archive.

constexpr uint32_t kEndRecord = 22;       // the end-of-central-directory record without its comment
constexpr uint32_t kEndSearch = 0xFFFF;   // the longest comment behind it
constexpr uint32_t kZip64Locator = 20;
constexpr uint32_t kZip64EndRecord = 56;
constexpr uint32_t kEntryHeader = 46;

// Built from single bytes, so neither alignment nor the byte order of the machine matters: 50 4B
// gives 0x4B50.
uint16_t le16(const uint8_t* a_p)
{
    return static_cast<uint16_t>(a_p[0] | (a_p[1] << 8));
}

uint32_t le32(const uint8_t* a_p)
{
    // Widened before the shift, since a uint16_t would be promoted to a signed int and could
    // overflow. The bytes 50 4B 05 06 give 0x06054b50.
    return static_cast<uint32_t>(le16(a_p)) | (static_cast<uint32_t>(le16(a_p + 2)) << 16);
}

uint64_t le64(const uint8_t* a_p)
{
    return static_cast<uint64_t>(le32(a_p)) | (static_cast<uint64_t>(le32(a_p + 4)) << 32);
}

// A read-only view of the archive with its own file handle. The handle is closed when
// centralDirectorySound returns, before minizip opens the same file. Copying is barred because two
// objects would close one handle.
class ArchiveBytes {
public:
    explicit ArchiveBytes(const char* a_strPath) : m_hFile(CFsApi::fsFopen(a_strPath, "rb"))
    {
        if (m_hFile != WEBFS_INVALID_HANDLE && static_cast<int32_t>(CFsApi::fsSeek(m_hFile, 0, SEEK_END)) >= 0) {
            m_llSize = CFsApi::fsTell(m_hFile);
        }
    }
    ~ArchiveBytes()
    {
        if (m_hFile != WEBFS_INVALID_HANDLE) {
            CFsApi::fsClose(m_hFile);
        }
    }
    ArchiveBytes(const ArchiveBytes&) = delete;
    ArchiveBytes& operator=(const ArchiveBytes&) = delete;

    int64_t size() const { return m_llSize; }
    // Exactly a_unBytes at a_ullOffset, or false.
    bool read(uint64_t a_ullOffset, void* a_pBuffer, uint32_t a_unBytes) const
    {
        // A negative size, left by a failed open or seek, ends the test before the handle is used.
        // A short read counts as a failure.
        return m_llSize >= 0 && a_ullOffset + a_unBytes <= static_cast<uint64_t>(m_llSize) &&
               static_cast<int32_t>(CFsApi::fsSeek(m_hFile, static_cast<int64_t>(a_ullOffset), SEEK_SET)) >= 0 &&
               CFsApi::fsRead(m_hFile, a_pBuffer, a_unBytes) == static_cast<int32_t>(a_unBytes);
    }

private:
    WEBFSHANDLE m_hFile;
    // Stays -1 when the file could not be opened or measured, which findCentralDirectory then
    // rejects as too small.
    int64_t m_llSize = -1;
};

struct CentralDirectory {
    uint64_t ullStart;    // where its first entry lies (data before the archive shifts it, as minizip allows)
    uint64_t ullSize;
    uint64_t ullEntries;
};

// The end record as minizip finds it: the last signature within the file's
// last 22 + 65535 bytes; a zip64 locator in front of it leads to the zip64 record.
bool findCentralDirectory(const ArchiveBytes& a_file, CentralDirectory& a_directory)
{
    const uint64_t ullSize = static_cast<uint64_t>(a_file.size());
    // Also catches size -1, whose unsigned copy above would be huge. From here on the tail holds
    // at least one whole end record.
    if (a_file.size() < static_cast<int64_t>(kEndRecord)) {
        return false;
    }
    const uint32_t unTail = static_cast<uint32_t>(std::min<uint64_t>(ullSize, kEndRecord + kEndSearch));
    auto tail = acxMakeBuffer(unTail);
    if (!tail || !a_file.read(ullSize - unTail, tail.get(), unTail)) {
        return false;
    }
    const uint8_t* pTail = tail.get();
    // Starts one too high because the loop steps down first. For a tail of 100 bytes the first
    // place tested is 78, the last where 22 bytes still fit, so the field reads below stay inside
    // the buffer.
    uint32_t unEnd = unTail - kEndRecord + 1;
    do {
        --unEnd;
    } while (unEnd > 0 && le32(pTail + unEnd) != 0x06054b50);
    // The loop also ends at position 0 without a match, so the signature is tested once more.
    if (le32(pTail + unEnd) != 0x06054b50) {
        return false;
    }
    const uint8_t* pEnd = pTail + unEnd;
    // Back from tail to file position: in a file of 100000 bytes the tail starts at 34443, and a
    // match at 65535 lies at 99978.
    uint64_t ullEndPos = ullSize - unTail + unEnd;
    a_directory.ullEntries = le16(pEnd + 10);
    a_directory.ullSize = le32(pEnd + 12);
    uint64_t ullOffset = le32(pEnd + 16);
    if (le16(pEnd + 4) != 0 || le16(pEnd + 6) != 0 || le16(pEnd + 8) != a_directory.ullEntries) {
        return false;  // spanned over several disks: minizip refuses it too
    }
    uint8_t aby[kZip64EndRecord];
    // Without a readable locator the values of the plain end record stand.
    if (ullEndPos >= kZip64Locator && a_file.read(ullEndPos - kZip64Locator, aby, kZip64Locator) && le32(aby) == 0x07064b50) {
        // Taken out first, because aby is used again for the record itself.
        const uint64_t ullRecord = le64(aby + 8);
        if (ullRecord + kZip64EndRecord > ullEndPos || !a_file.read(ullRecord, aby, kZip64EndRecord) || le32(aby) != 0x06064b50 ||
            le64(aby + 24) != le64(aby + 32)) {
            return false;
        }
        // The directory now has to end where the zip64 record begins, not at the plain end record.
        ullEndPos = ullRecord;
        a_directory.ullEntries = le64(aby + 32);
        a_directory.ullSize = le64(aby + 40);
        ullOffset = le64(aby + 48);
    }
    // The first test keeps the subtraction in the second from wrapping below zero.
    if (a_directory.ullSize > ullEndPos || ullOffset > ullEndPos - a_directory.ullSize) {
        return false;
    }
    // Counted back from the end, not taken from the stored offset. With the end record at 1000,
    // size 200 and offset 700 the directory starts at 800: 100 bytes lie in front of the archive.
    a_directory.ullStart = ullEndPos - a_directory.ullSize;
    return true;
}

// Every entry's header, name, extra field and comment within the directory.
bool centralDirectorySound(const char* a_strArchive)
{
    const ArchiveBytes file(a_strArchive);
    CentralDirectory directory{};
    if (!findCentralDirectory(file, directory)) {
        return false;
    }
    const uint64_t ullEnd = directory.ullStart + directory.ullSize;
    uint64_t ullPos = directory.ullStart;
    // The count comes from the archive, but a huge one does no harm to the loop: each step uses at
    // least 46 bytes of the directory, and it fails when they run out.
    for (uint64_t i = 0; i < directory.ullEntries; ++i) {
        uint8_t aby[kEntryHeader];
        // ullPos never passes ullEnd, so the difference cannot wrap.
        if (ullEnd - ullPos < kEntryHeader || !file.read(ullPos, aby, kEntryHeader) || le32(aby) != 0x02014b50) {
            return false;
        }
        const uint32_t unName = le16(aby + 28);
        const uint32_t unExtra = le16(aby + 30);
        const uint32_t unComment = le16(aby + 32);
        // With 60 bytes left, 14 remain behind the header: a name of 10 and an extra field of 4
        // fit, one byte of comment more does not.
        if (ullEnd - ullPos - kEntryHeader < uint64_t{unName} + unExtra + unComment) {
            return false;
        }
        ullPos += kEntryHeader + unName + unExtra + unComment;
    }
    return true;
}

// The bytes an unpacking into a_strDestination may write.
uint64_t unpackBudget(const char* a_strDestination, const ZipUnpackLimits& a_limits)
{
    // Room for the letter, the colon and the NUL.
    char szDrive[3] = {};
    if (HRLN_IsAlpha(a_strDestination[0]) && a_strDestination[1] == ':') {
        szDrive[0] = a_strDestination[0];
        szDrive[1] = ':';
    }
    // Without a drive letter, or when the free space cannot be told, the caller's limit alone
    // applies. With 16777216 allowed and 5000000 free the budget is 5000000.
    const int64_t llFree = szDrive[0] != '\0' ? CFsApi::fsGetFreeSpace(szDrive) : -1;
    return llFree >= 0 ? std::min(a_limits.ullBytes, static_cast<uint64_t>(llFree)) : a_limits.ullBytes;
}

bool isEmpty(const char* a_str)
{
    return a_str == nullptr || a_str[0] == '\0';
}

}  // namespace

// Leaves the controller pointer as it is.
void ZipMessageList::clear()
{
    for (auto& text : m_aszTexts) {
        text[0] = '\0';
    }
    m_unCount = 0;
}

void ZipMessageList::add(uint32_t a_unKind, const char* a_strName)
{
    // With STORED one below SLOTS, the last slot is never written. Later messages are dropped
    // silently, while the error codes are still collected in the result.
    if (m_unCount >= STORED) {
        return;
    }
    // An unknown kind is stored without a prefix.
    const char* strPrefix = a_unKind < sizeof(kPrefixes) / sizeof(kPrefixes[0]) ? kPrefixes[a_unKind] : "";
    // The list keeps texts of a fixed size: a long name is cut.
    if (std::snprintf(m_aszTexts[m_unCount], sizeof(m_aszTexts[m_unCount]), "%s%s", strPrefix,
                      a_strName ? a_strName : "") < 0) {
        m_aszTexts[m_unCount][0] = '\0';
    }
    ++m_unCount;
}

ResultMessageSet zipFolder(ZipMessageList& a_messages, const char* a_strSource, const char* a_strArchive,
                           bool a_bCreate, bool a_bRecursive, ZipArchiveController* a_pController,
                           const ZipSkipLists& a_skip)
{
    ResultMessageSet result;
    const struct {
        bool bMissing;
        const char* strName;
    } arguments[] = {
        {isEmpty(a_strSource), "source path"},
        {isEmpty(a_strArchive), "zip file name"},
        {a_pController == nullptr, "zip controller"},
    };
    // Goes through all the arguments, so several missing ones are reported in one call.
    for (const auto& argument : arguments) {
        if (argument.bMissing) {
            a_messages.add(ZipMessageList::MISSING_ARGUMENT, argument.strName);
            result.addError(ResultMessageSet::NULL_REFERENCE);
        }
    }
    if (result.hasError()) {
        return result;
    }
    // Set only for the length of the run: the returns below reset it, so the list keeps no pointer
    // to the caller's controller.
    a_messages.setController(a_pController);
    a_messages.clear();
    // Declared ahead of the archive because the callbacks use it until zipClose is done.
    ZipFileIo io;
    zlib_filefunc64_def functions = fileFunctions(io);
    zipFile archive = zipOpen2_64(a_strArchive, a_bCreate ? APPEND_STATUS_CREATE : APPEND_STATUS_ADDINZIP, nullptr,
                                  &functions);
    if (archive == nullptr) {
        a_messages.add(ZipMessageList::CANNOT_CREATE, a_strArchive);
        result.addError(a_bCreate ? ResultMessageSet::CANNOT_CREATE_FILE : ResultMessageSet::CANNOT_OPEN_FILE);
        a_messages.setController(nullptr);
        return result;
    }
    Packer packer{a_messages, archive, a_bRecursive, *a_pController, a_skip, {}};
    packer.addPath(a_strSource);
    result.merge(packer.result);
    // Needed even after failed files: zipClose writes the central directory, without which the
    // entries already packed could not be found.
    if (zipClose(archive, nullptr) != ZIP_OK) {
        result.addError(ResultMessageSet::CANNOT_CLOSE_FILE);
    }
    a_messages.setController(nullptr);
    return result;
}

ResultMessageSet unzipArchive(ZipMessageList& a_messages, const char* a_strArchive, const char* a_strDestination,
                              const ZipSkipLists& a_skip, const ZipUnpackLimits& a_limits)
{
    ResultMessageSet result;
    if (isEmpty(a_strDestination) || isEmpty(a_strArchive)) {
        a_messages.add(ZipMessageList::MISSING_ARGUMENT, isEmpty(a_strDestination) ? "unzipDestination" : "zip_File");
        result.addError(ResultMessageSet::NULL_REFERENCE);
        return result;
    }
    a_messages.clear();
    char szDestination[kPathMax];
    const size_t unLen = std::strlen(a_strDestination);
    // isEmpty has ruled out length 0, so the last character exists. "A:/TMP_WEBTRACE" becomes
    // "A:/TMP_WEBTRACE/".
    const int nDest = std::snprintf(szDestination, sizeof(szDestination), "%s%s", a_strDestination,
                                    isSeparator(a_strDestination[unLen - 1]) ? "" : "/");
    if (nDest < 0 || static_cast<size_t>(nDest) >= sizeof(szDestination)) {
        a_messages.add(ZipMessageList::CANNOT_EXTRACT, a_strArchive);
        result.addError(ResultMessageSet::PATH_TOO_LONG);
        return result;
    }
    ZipFileIo io;
    zlib_filefunc64_def functions = fileFunctions(io);
    // minizip gets the file only after the directory has passed. A missing file, a damaged
    // directory and a failed open all end in the same error.
    unzFile archive = centralDirectorySound(a_strArchive) ? unzOpen2_64(a_strArchive, &functions) : nullptr;
    if (archive == nullptr) {
        a_messages.add(ZipMessageList::CANNOT_OPEN, a_strArchive);
        result.addError(ResultMessageSet::ZIP_CORRUPTED);
        return result;
    }
    Unpacker unpacker{a_messages, archive, szDestination, a_skip, unpackBudget(szDestination, a_limits), {}};
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(archive, &global) != UNZ_OK) {
        unpacker.refuse(ZipMessageList::ERROR_IN_ZIPFILE, "<current zip file>", ResultMessageSet::ZIP_CORRUPTED);
    } else if (global.number_entry > a_limits.unEntries) {
        // Refused before the first entry is written: with the default of 256, an archive of 257
        // entries leaves nothing on the drive.
        unpacker.refuse(ZipMessageList::ERROR_IN_ZIPFILE, "<current zip file>", ResultMessageSet::OUT_OF_RANGE);
    } else {
        for (ZPOS64_T i = 0; i < global.number_entry && !unpacker.bStopped; ++i) {
            unpacker.extractEntry();
            // Opening put minizip on the first entry, so the loop moves on after extracting. It
            // does not do so behind the last entry, where unzGoToNextFile would report the end of
            // the list as an error.
            if (i + 1 < global.number_entry && !unpacker.bStopped && unzGoToNextFile(archive) != UNZ_OK) {
                unpacker.refuse(ZipMessageList::ERROR_IN_ZIPFILE, "<current zip file>", ResultMessageSet::ZIP_CORRUPTED);
                break;
            }
        }
    }
    const ResultMessageSet& entries = unpacker.result;
    result.merge(entries);
    if (result.hasError()) {
        // Follows the messages of the single entries and names the archive as a whole; it is lost
        // if the list is already full.
        a_messages.add(ZipMessageList::CANNOT_EXTRACT, a_strArchive);
    }
    if (unzClose(archive) != UNZ_OK) {
        result.addError(ResultMessageSet::ZIP_CORRUPTED);
    }
    return result;
}

// Case matters, and a null path gives 0.
int32_t zipPathEquals(const char* a_strA, const char* a_strB)
{
    return pathMatch(a_strA, a_strB, true) ? 1 : 0;
}

int32_t zipPathStartsWith(const char* a_strPrefix, const char* a_strPath)
{
    return pathMatch(a_strPrefix, a_strPath, false) ? 1 : 0;
}
