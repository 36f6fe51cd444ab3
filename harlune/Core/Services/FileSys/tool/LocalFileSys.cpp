/*
 * Serves the file service's table from stdio and POSIX calls, so callers of the service work on
 * ordinary host files. Paths pass through LocalPath first, and an open file or search travels as a
 * cast pointer to a heap object that its close function frees. Opens for writing, renames and
 * deletes maintain the list of written files, while writes draw on a byte budget shared by all
 * handles. Registration resets the budget, the root and the list, so a root or a write limit has
 * to be set after it.
 */
#include "harlune/Core/Services/FileSys/tool/LocalFileSys.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Bytes LocalWrite may still put out, counted over all files; a negative value switches the limit
// off.
long g_nWriteBudget = -1;
std::string g_strRoot;  // web paths ("/...") lie below it when set
std::vector<std::string> g_written;

void Wrote(const std::string& a_strPath)
{
    // A path already listed keeps its first place, so opening a file for writing twice does not
    // move it to the end.
    if (std::find(g_written.begin(), g_written.end(), a_strPath) == g_written.end()) {
        g_written.push_back(a_strPath);
    }
}

constexpr HRESULT32 FS_OK = HRLN_RESULT(ST_OK, MODULE_FILESYS);

// An open file; it travels as the service's opaque file handle.
struct LocalFile {
    FILE* pFile;
    // LocalLength answers from this copy, so writes through the handle do not change the answer.
    uint32_t unLength;  // at the time it was opened
};

HRLN_FILESYS_FILE* Handle(LocalFile* a_pFile)
{
    return reinterpret_cast<HRLN_FILESYS_FILE*>(a_pFile);
}

LocalFile* File(HRLN_FILESYS_FILE* a_hFile)
{
    return reinterpret_cast<LocalFile*>(a_hFile);
}

// A kind goes in front and bypasses the root: kind "cache" and path "a" give "cache:a". Otherwise
// root "/srv" turns "/docs/x" into "/srv/docs/x", while "docs/x" stays as it is. The path must not
// be null.
std::string LocalPath(const char* a_strPath, const char* a_strKind)
{
    if (a_strKind != nullptr && *a_strKind != '\0') {
        return std::string(a_strKind) + ":" + a_strPath;
    }
    return !g_strRoot.empty() && a_strPath[0] == '/' ? g_strRoot + a_strPath : std::string(a_strPath);
}

// A directory search: the entries of one folder ("folder/*").
struct LocalFind {
    DIR* pDir;
    // Kept because readdir gives bare names, while lstat needs the folder in front of them.
    std::string strFolder;
};

HRLN_FILESYS_FIND* FindHandle(LocalFind* a_pFind)
{
    return reinterpret_cast<HRLN_FILESYS_FIND*>(a_pFind);
}

LocalFind* Find(HRLN_FILESYS_FIND* a_hFind)
{
    return reinterpret_cast<LocalFind*>(a_hFind);
}

// Links are reported as what they are, never as the folder they point to:
// a walk does not follow them.
void FillFindData(const std::string& a_strFolder, const char* a_strName, HRLNP_FINDDATA* a_pData)
{
    *a_pData = HRLNP_FINDDATA{};
    // A name longer than the field is cut and still terminated; the lstat below uses the full
    // name.
    std::snprintf(a_pData->strName, sizeof(a_pData->strName), "%s", a_strName);
    struct stat st = {};
    // An entry that vanished since readdir is still reported, by name alone, with the other fields
    // zero.
    if (::lstat((a_strFolder + "/" + a_strName).c_str(), &st) == 0) {
        a_pData->unFlags = S_ISDIR(st.st_mode) ? static_cast<uint32_t>(HRLNP_FIND_FLAG_DIRECTORY) : 0u;
        // With a 64-bit off_t, a file of 5 GiB reports 4294967295 instead of wrapping to
        // 1073741824.
        a_pData->unSize = static_cast<uint32_t>(std::min<off_t>(st.st_size, UINT32_MAX));
        a_pData->unWriteTime = static_cast<uint32_t>(st.st_mtime);
        a_pData->unAccessTime = static_cast<uint32_t>(st.st_atime);
        // POSIX has no creation time in struct stat; this is the last change of the inode.
        a_pData->unCreationTime = static_cast<uint32_t>(st.st_ctime);
    }
}

// Entries come in the order of the directory, unsorted and with "." and ".." among them, so a walk
// has to skip those two itself. At the end a_pData keeps its former content.
HRESULT32 LocalFindNext(HRLN_FILESYS_FIND* a_hFind, uintptr_t, HRLNP_FINDDATA* a_pData)
{
    LocalFind* pFind = Find(a_hFind);
    const dirent* pEntry = ::readdir(pFind->pDir);
    if (pEntry == nullptr) {
        return HRLN_RESULT(ST_NOT_FOUND, MODULE_FILESYS);
    }
    FillFindData(pFind->strFolder, pEntry->d_name, a_pData);
    return FS_OK;
}

HRESULT32 LocalFindClose(HRLN_FILESYS_FIND* a_hFind)
{
    LocalFind* pFind = Find(a_hFind);
    ::closedir(pFind->pDir);
    delete pFind;
    return FS_OK;
}

// Only "folder/*" patterns: the walks of the library ask for nothing else.
HRESULT32 LocalFindFirst(const char* a_strPath, const char* a_strKind, HRLN_USER_HANDLE, HRLNP_FINDDATA* a_pData,
                         HRLN_FILESYS_FIND** a_phFind)
{
    *a_phFind = nullptr;
    std::string strFolder = LocalPath(a_strPath, a_strKind);
    // The size test comes first because size() - 2 would wrap around for a shorter string and
    // compare would throw.
    if (strFolder.size() < 2 || strFolder.compare(strFolder.size() - 2, 2, "/*") != 0) {
        return HRLN_RESULT(ST_NULL_PARAM, MODULE_FILESYS);
    }
    strFolder.resize(strFolder.size() - 2);
    DIR* pDir = ::opendir(strFolder.c_str());
    if (pDir == nullptr) {
        return HRLN_RESULT(ST_NOT_FOUND, MODULE_FILESYS);
    }
    auto* pFind = new LocalFind{pDir, strFolder};
    // The first entry is delivered together with the handle. If there is none, the search is
    // closed here and the caller's handle stays null.
    const HRESULT32 result = LocalFindNext(FindHandle(pFind), 0, a_pData);
    if (HRLN_IS_ERROR(result)) {
        LocalFindClose(FindHandle(pFind));
        return result;
    }
    *a_phFind = FindHandle(pFind);
    return FS_OK;
}

// The name lies inside a_pData, so the next LocalFindNext on the same data overwrites it.
char* LocalFindName(HRLNP_FINDDATA* a_pData)
{
    return a_pData->strName;
}

HRESULT32 LocalOpenEx(HRLN_STRARG a_strPath, const char* a_strMode, uintptr_t, HRLN_USER_HANDLE, HRLN_FILESYS_FILE** a_phFile)
{
    *a_phFile = nullptr;
    // The argument is a pointer with a length; the copy supplies the terminator that LocalPath and
    // fopen need.
    const std::string strPath = LocalPath(std::string(MSTR_Raw(a_strPath), MSTR_Len(a_strPath)).c_str(), nullptr);
    std::string strMode(a_strMode);
    // "rt" becomes "r" and "w+t" becomes "w+".
    strMode.erase(std::remove(strMode.begin(), strMode.end(), 't'), strMode.end());
    FILE* f = std::fopen(strPath.c_str(), strMode.c_str());
    if (f == nullptr) {
        return HRLN_RESULT(ST_NOT_FOUND, MODULE_FILESYS);
    }
    // "r+" counts as well, since it permits writing; a failed open has returned before this and
    // leaves the list alone.
    if (strMode.find_first_of("wa+") != std::string::npos) {
        Wrote(strPath);
    }
    struct stat st = {};
    // Taken after fopen, so mode "w" sees the truncated file and gives 0, while "a" gives the
    // existing size.
    fstat(fileno(f), &st);
    *a_phFile = Handle(new LocalFile{f, static_cast<uint32_t>(st.st_size)});
    return FS_OK;
}

HRESULT32 LocalOpen(HRLN_STRARG a_strPath, const char* a_strMode, HRLN_USER_HANDLE a_hUser, HRLN_FILESYS_FILE** a_phFile)
{
    return LocalOpenEx(a_strPath, a_strMode, 0, a_hUser, a_phFile);
}

int32_t LocalRead(void* a_pBuffer, uint32_t a_unSize, uint32_t a_unCount, HRLN_FILESYS_FILE* a_hFile)
{
    FILE* f = File(a_hFile)->pFile;
    const size_t unRead = std::fread(a_pBuffer, a_unSize, a_unCount, f);
    // The count is in whole items: with size 4 and 10 bytes left the answer is 2. A short count at
    // the end of the file is a normal answer, and only a stream error gives -1.
    return unRead < a_unCount && std::ferror(f) ? -1 : static_cast<int32_t>(unRead);
}

int32_t LocalWrite(const void* a_pBuffer, uint32_t a_unSize, uint32_t a_unCount, HRLN_FILESYS_FILE* a_hFile)
{
    long nCount = a_unCount;
    // Only whole items are let through: with a budget of 10, size 4 and count 5, two items are
    // written, 2 bytes of budget remain and the call answers -1. Size 0 is left out because of the
    // division.
    if (g_nWriteBudget >= 0 && a_unSize != 0) {
        nCount = std::min<long>(nCount, g_nWriteBudget / static_cast<long>(a_unSize));
        g_nWriteBudget -= nCount * static_cast<long>(a_unSize);
    }
    const size_t unWritten = std::fwrite(a_pBuffer, a_unSize, static_cast<size_t>(nCount), File(a_hFile)->pFile);
    return unWritten == a_unCount ? static_cast<int32_t>(a_unCount) : -1;
}

int32_t LocalFlush(HRLN_FILESYS_FILE* a_hFile)
{
    return std::fflush(File(a_hFile)->pFile) == 0 ? 0 : -1;
}

int32_t LocalClose(HRLN_FILESYS_FILE* a_hFile)
{
    LocalFile* pFile = File(a_hFile);
    // fclose writes out what is still buffered, so a write error may first show here. The record
    // goes either way, as the stream is gone even after a failure.
    const int nResult = std::fclose(pFile->pFile);
    delete pFile;
    return nResult == 0 ? 0 : -1;
}

HRESULT32 LocalLength(HRLN_FILESYS_FILE* a_hFile, uint32_t* a_punLength)
{
    *a_punLength = File(a_hFile)->unLength;
    return FS_OK;
}

HRESULT32 LocalSeek(HRLN_FILESYS_FILE* a_hFile, int32_t a_nOffset, int32_t a_nOrigin)
{
    return std::fseek(File(a_hFile)->pFile, a_nOffset, a_nOrigin) == 0 ? FS_OK : HRLN_RESULT(ST_PLATFORM, MODULE_FILESYS);
}

HRESULT32 LocalDate(HRLN_FILESYS_FILE* a_hFile, uint32_t a_unKind, uint32_t* a_punTime)
{
    struct stat st = {};
    if (fstat(fileno(File(a_hFile)->pFile), &st) != 0) {
        return HRLN_RESULT(ST_PLATFORM, MODULE_FILESYS);
    }
    // Indexed by kind minus one, so the order must follow the kind constants from creation to
    // write. A kind outside that range answers 0 with success.
    const time_t aTimes[] = {st.st_ctime, st.st_atime, st.st_mtime};
    *a_punTime = a_unKind >= HRLN_FILESYS_TIME_CREATION && a_unKind <= HRLN_FILESYS_TIME_WRITE
                     ? static_cast<uint32_t>(aTimes[a_unKind - 1])
                     : 0;
    return FS_OK;
}

// Widened before multiplying, so a 32-bit time_t does not overflow: 2 s and 5 ns give 2000000005.
int64_t Nanoseconds(const timespec& a_time)
{
    return static_cast<int64_t>(a_time.tv_sec) * 1000000000 + a_time.tv_nsec;
}

// Device and inode tell which file it is; size and times tell whether it changed. fstat asks the
// open descriptor, so a rename of the path does not lead to another file.
HRESULT32 LocalStamp(HRLN_FILESYS_FILE* a_hFile, HRLNP_FILE_STAMP* a_pStamp)
{
    struct stat st = {};
    if (fstat(fileno(File(a_hFile)->pFile), &st) != 0) {
        return HRLN_RESULT(ST_PLATFORM, MODULE_FILESYS);
    }
    // The kernel stamps files by its coarse clock: a later change gets a time at or after this look.
    timespec now{};
    // The precise clock may run ahead of the coarse one: a look noted at 10.003 s could be
    // followed by a write stamped 10.000 s, which would then seem older than the look.
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    *a_pStamp = {static_cast<uint64_t>(st.st_size), Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim), Nanoseconds(now),
                 static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return FS_OK;
}

HRESULT32 LocalDelete(const char* a_strPath, const char* a_strKind, HRLN_USER_HANDLE)
{
    const std::string strPath = LocalPath(a_strPath, a_strKind);
    if (std::remove(strPath.c_str()) != 0) {
        return HRLN_RESULT(ST_NOT_FOUND, MODULE_FILESYS);
    }
    // This remove is the algorithm over the list, the one above the C library's call on the file.
    // The list changes only once the file is gone.
    g_written.erase(std::remove(g_written.begin(), g_written.end(), strPath), g_written.end());
    return FS_OK;
}

HRESULT32 LocalRename(const char* a_strSource, const char* a_strSourceKind, HRLN_USER_HANDLE, const char* a_strDestination,
                      const char* a_strDestinationKind, HRLN_USER_HANDLE)
{
    const std::string strSource = LocalPath(a_strSource, a_strSourceKind);
    const std::string strDestination = LocalPath(a_strDestination, a_strDestinationKind);
    if (std::rename(strSource.c_str(), strDestination.c_str()) != 0) {
        return HRLN_RESULT(ST_PLATFORM, MODULE_FILESYS);
    }
    // The destination is listed even if the source was not; a destination already listed keeps its
    // place.
    g_written.erase(std::remove(g_written.begin(), g_written.end(), strSource), g_written.end());
    Wrote(strDestination);
    return FS_OK;
}

HRESULT32 LocalCleanup(uint32_t, uint32_t)
{
    return HRLN_RESULT(ST_ALREADY_DONE, MODULE_FILESYS);
}

}  // namespace

const HRLN_FILESYS_IF& LocalFileSys_Table()
{
    // The file operations the library's packages call; the others stay null.
    static const HRLN_FILESYS_IF s_table = [] {
        // Zeroed first, so an operation not assigned below is a null pointer that a caller can
        // test for.
        HRLN_FILESYS_IF t{};
        t.unSize = sizeof(HRLN_FILESYS_IF);
        t.FileOpen = LocalOpen;
        t.FileOpenEx = LocalOpenEx;
        t.fread = LocalRead;
        t.fflush = LocalFlush;
        t.fclose = LocalClose;
        t.fwrite = LocalWrite;
        t.GetFileLength = LocalLength;
        t.fseek = LocalSeek;
        t.GetFileDate = LocalDate;
        t.FileStamp = LocalStamp;
        t.FindFirst = LocalFindFirst;
        t.FindNext = LocalFindNext;
        t.FindClose = LocalFindClose;
        t.GetFindName = LocalFindName;
        t.DeleteFile = LocalDelete;
        t.Rename = LocalRename;
        return t;
    }();
    return s_table;
}

HRESULT32 LocalFileSys_Register(MCB* a_pMCB)
{
    g_nWriteBudget = -1;
    g_strRoot.clear();
    g_written.clear();
    // The service keeps the table's address, which stays valid because the table is a
    // function-local static.
    return a_pMCB->RegisterService("FileSys", &LocalFileSys_Table(), LocalCleanup, 0);
}

// Refers to the live list, which later opens, renames, deletes and registrations change; copy it
// to compare states.
const std::vector<std::string>& LocalFileSys_Written()
{
    return g_written;
}

void LocalFileSys_FailWritesAfter(long a_nBytes)
{
    g_nWriteBudget = a_nBytes;
}

void LocalFileSys_SetRoot(const char* a_strRoot)
{
    g_strRoot = a_strRoot != nullptr ? a_strRoot : "";
    // The path brings its own slash, so "/srv//" is kept as "/srv". A root of "/" becomes empty,
    // which leaves host paths as they are.
    while (!g_strRoot.empty() && g_strRoot.back() == '/') {
        g_strRoot.pop_back();
    }
}
