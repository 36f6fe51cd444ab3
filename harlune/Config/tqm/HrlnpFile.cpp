// Platform file layer over CFsApi.
#include "harlune/Config/tqm/HrlnpFile.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include <unistd.h>

#include "app/runtime/src/CFsApi.h"
#include "app/runtime/src/ModuleAllocator.h"
#include "harlune/Config/tqm/HrlnpTime.h"
#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"

struct HRLNP_FILE {
    WEBFSHANDLE hHost;
    uint64_t ulKey;
    int64_t llLength;  // of a file opened only for reading, from the open's stat; -1 unknown
    bool bStat;        // a file opened only for reading: tStat is the open's
    HostFsStat tStat;
    int32_t nSendFd = -1;  // the runtime's descriptor of the file for sends from it
    bool bOwnSendFd = false;  // a duplicate, closed with the file (else the handle's own)
};

struct HRLNP_FIND {
    int32_t nHostDir;
    char strDir[HRLNP_FIND_NAME_SIZE];
    char strPattern[HRLNP_FIND_NAME_SIZE];
};

namespace {

constexpr HRESULT32 PORT_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_PORT); }
constexpr HRESULT32 PORT_OK = HRLN_RESULT(ST_OK, MODULE_PORT);
constexpr long HRLNP_DIR_MODE = 256;
constexpr std::string_view WWW_ROOT = "KORVANE/QUORVANT/WEBAPP";

// Library paths and the drive folders they stand for, tried in this order.
struct PathAlias {
    const char* strAlias;
    const char* strDrivePath;
};
constexpr PathAlias WebPathAliasTable[] = {
    {"USERFILES", "OEM/QUORVANT/HMI/USERFILES"},
    {"CONFIG", "OEM/QUORVANT/HMI/CONFIG"},
    {"ARCHIVE", "OEM/QUORVANT/HMI/ARCHIVE"},
    {"DRVTRACEFILEAPP", "USER/QUORVANT/DATA/TRACE"},
    {"USERLISTS", "USER/QUORVANT/ES_DATA/COMMON/USER_LISTS"},
    {"HW_DESC", "ADDON/QUORVANT/DATA/HW_DESC"},
    {"INSTALLTRACE", "INSTALL/QUORVANT/TRACE"},
    {"INSTALL", "INSTALL/QUORVANT"},
    {"UFTAB_KORVANE", "KORVANE/QUORVANT/DATA/UFTAB"},
    {"UFTAB_USER", "USER/KORVANE/DATA/UFTAB"},
    {"TRACE_TMP", "A:/TMP_WEBTRACE"},
    {"FW_UPD", "A:/USER/FW_UPD"},
    {"RAMDISK", "A:/USER/QUORVANT"},
};

// Result codes of the host's file error numbers 1 to 138; the rest fail plainly.
HRESULT32 MapHostError(int32_t a_nError)
{
    switch (a_nError) {
    case 1: case 13: case 21: return HRLN_RESULT(ST_PROTECTED, MODULE_NONE);
    case 4: case 19: return HRLN_RESULT(ST_NOT_FOUND, MODULE_NONE);
    case 5: return HRLN_RESULT(ST_MISSING, MODULE_NONE);
    case 6: case 7: case 91: return HRLN_RESULT(ST_NULL_PARAM, MODULE_NONE);
    case 11: case 12: case 23: case 24: case 27: case 31: return HRLN_RESULT(ST_NO_MEMORY, MODULE_NONE);
    case 17: return HRLN_RESULT(ST_ALREADY_REGISTERED, MODULE_NONE);
    case 28: return HRLN_RESULT(ST_DISK_FULL, MODULE_NONE);
    case 30: return HRLN_RESULT(ST_READ_ONLY, MODULE_NONE);
    case 90: return HRLN_RESULT(ST_NEEDS_MSTR, MODULE_NONE);
    default: return HRLN_RESULT(ST_FAILED, MODULE_NONE);
    }
}

bool IsSeparator(char a_ch)
{
    return a_ch == '/' || a_ch == '\\';
}

// ASCII case ignored, both separators equal; a shorter text never matches.
bool PrefixEquals(const char* a_strText, const char* a_strPrefix, size_t a_unCount)
{
    if (std::strncmp(a_strText, a_strPrefix, a_unCount) == 0 && std::strlen(a_strPrefix) >= a_unCount) {
        return true;  // written as given: no character to fold
    }
    for (size_t i = 0; i < a_unCount; ++i) {
        const char a = a_strText[i];
        const char b = a_strPrefix[i];
        if (a == '\0' || b == '\0') {
            return false;
        }
        if (IsSeparator(a) && IsSeparator(b)) {
            continue;
        }
        if (HRLN_AsciiLower(a) != HRLN_AsciiLower(b)) {
            return false;
        }
    }
    return true;
}

// A drive letter belongs only at the very start; a leading backslash names no drive path.
bool LeadsElsewhere(const char* a_strPath)
{
    const char* strColon = std::strchr(a_strPath, ':');
    const bool driveAtStart = strColon == a_strPath + 1 && HRLN_IsAlpha(a_strPath[0]);
    return HRLNP_FILE_HasParentSegment(a_strPath) || (strColon != nullptr && (!driveAtStart || std::strchr(strColon + 1, ':') != nullptr)) ||
           a_strPath[0] == '\\';
}

// The host's status record of a translated path, and whether it is there at all.
bool HostStat(const char* a_strPath, HostFsStat* a_pStat)
{
    return CFsApi::fsStat(a_strPath, a_pStat) == WEBFSRESULT::WEBFS_OK;
}

// Open files by a key of their own, so two opens through one path buffer stay
// apart: the first few in fixed records (serving a file allocates nothing),
// the rest in the map.
struct OpenFileTable {
    std::array<HRLNP_FILE, 16> fixed{};  // ulKey 0: free
    webstl::map<uint64_t, HRLNP_FILE> files{ModuleAllocator<std::pair<const uint64_t, HRLNP_FILE>>("EASTL map")};
};

OpenFileTable& OpenFiles()
{
    static OpenFileTable s_table;
    return s_table;
}

HRLNP_FILE& AddOpenFile(const HRLNP_FILE& a_file)
{
    OpenFileTable& table = OpenFiles();
    for (HRLNP_FILE& record : table.fixed) {
        if (record.ulKey == 0) {
            record = a_file;
            return record;
        }
    }
    return table.files.emplace(a_file.ulKey, a_file).first->second;
}

void RemoveOpenFile(HRLNP_FILE& a_file)
{
    OpenFileTable& table = OpenFiles();
    if (&a_file >= table.fixed.data() && &a_file < table.fixed.data() + table.fixed.size()) {
        a_file.ulKey = 0;
    } else {
        table.files.erase(a_file.ulKey);
    }
}

void FillTimes(const HostFsStat& a_stat, HRLNP_FINDDATA* a_pFindData)
{
    a_pFindData->unCreationTime = a_stat.unCTime + HOST_FS_EPOCH_OFFSET;
    a_pFindData->unAccessTime = a_stat.unATime + HOST_FS_EPOCH_OFFSET;
    a_pFindData->unWriteTime = a_stat.unMTime + HOST_FS_EPOCH_OFFSET;
}

int64_t Nanoseconds(uint32_t a_unSeconds, uint32_t a_unNanoseconds)
{
    return static_cast<int64_t>(a_unSeconds) * 1000000000 + a_unNanoseconds;
}

// The clock of the look when the runtime tells none: the drive's calendar two
// seconds back, for whole seconds that may each lag the file system's clock
// by one. Without it no file would ever be settled and every page compiled at
// every request.
int64_t CalendarLook()
{
    HRLN_TIME now{};
    int64_t llNow = 0;
    if (HRLN_IS_ERROR(HRLNP_TIME_GetSystemTime(&now)) || HRLN_IS_ERROR(HRLNP_TIME_mktime(&now, &llNow)) ||
        llNow < static_cast<int64_t>(HOST_FS_EPOCH_OFFSET) + 2) {
        return 0;
    }
    return (llNow - HOST_FS_EPOCH_OFFSET - 2) * 1000000000;
}

void FillStamp(const HostFsStat& a_stat, HRLNP_FILE_STAMP* a_pStamp)
{
    a_pStamp->ullLength = a_stat.ullSize;
    a_pStamp->llWritten = Nanoseconds(a_stat.unMTime, a_stat.unMTimeNs);
    a_pStamp->llChanged = Nanoseconds(a_stat.unCTime, a_stat.unCTimeNs);
    a_pStamp->ullDevice = a_stat.ullDevice;
    a_pStamp->ullInode = a_stat.ullInode;
    const bool bLooked = a_stat.unLookTime != 0 || a_stat.unLookTimeNs != 0;
    a_pStamp->llLooked = bLooked ? Nanoseconds(a_stat.unLookTime, a_stat.unLookTimeNs) : CalendarLook();
}

HRESULT32 FillFindData(const char* a_strPath, HRLNP_FINDDATA* a_pFindData)
{
    HostFsStat tStat{};
    if (std::strchr(a_strPath, '*') != nullptr || !HostStat(a_strPath, &tStat)) {
        return PORT_RESULT(ST_NOT_FOUND);
    }
    *a_pFindData = HRLNP_FINDDATA{};
    const bool bDirectory = CFsApi::isDirectory(tStat.unAttributes);
    a_pFindData->unFlags = bDirectory ? static_cast<uint32_t>(HRLNP_FIND_FLAG_DIRECTORY) : 0u;
    FillTimes(tStat, a_pFindData);
    a_pFindData->unSize = bDirectory ? 0 : static_cast<uint32_t>(tStat.ullSize);
    const char* strSlash = std::strrchr(a_strPath, '/');
    HRLN_strncpy(a_pFindData->strName, strSlash ? strSlash + 1 : a_strPath, sizeof(a_pFindData->strName), HRLNP_FIND_NAME_SIZE - 1);
    return PORT_OK;
}

// One character of a "[...]" set; a_ppPattern moves past the set.
bool MatchSet(const char** a_ppPattern, char a_ch)
{
    const char* p = *a_ppPattern + 1;
    bool bHit = false;
    for (; *p != '\0' && *p != ']'; ++p) {
        bHit = bHit || HRLN_AsciiLower(*p) == HRLN_AsciiLower(a_ch);
    }
    *a_ppPattern = *p == ']' ? p + 1 : p;
    return bHit;
}

// One pattern position (not '*') against one character; advances the pattern.
bool MatchOne(const char** a_ppPattern, char a_ch)
{
    const char c = **a_ppPattern;
    if (c == '[' && std::strchr(*a_ppPattern, ']') != nullptr) {
        return MatchSet(a_ppPattern, a_ch);
    }
    ++*a_ppPattern;
    if (c == '?') {
        return true;
    }
    if (c == '#') {
        return HRLN_IsDigit(a_ch);
    }
    return HRLN_AsciiLower(c) == HRLN_AsciiLower(a_ch);
}

}  // namespace

// ---- roots ------------------------------------------------------------------------------

const char* HRLNP_GetWWWRoot()
{
    return WWW_ROOT.data();
}

const char* HRLNP_GetSystemRoot()
{
    return "KORVANE/QUORVANT/WEBAPP/WEBCONF";
}

// The drive-letter file access refuses the same paths.
bool HRLNP_FILE_HasParentSegment(const char* a_strPath)
{
    return CFsApi::hasParentSegment(a_strPath);
}

HRESULT32 HRLNP_FILE_MapError(int32_t a_nHostError)
{
    return MapHostError(a_nHostError);
}

// ---- names and paths -------------------------------------------------------------------

namespace {

// The characters of names besides letters and digits (and the terminating
// NUL, which callers stop at), as a table: every character of every path
// opened is looked up.
constexpr char NAME_PUNCTUATION[] = "- .!$(),;=@^_`{}~+[]'";
constexpr std::array<bool, 256> NAME_CHARS = [] {
    std::array<bool, 256> a{};
    for (size_t c = 0; c < a.size(); ++c) {
        a[c] = HRLN_IsAlnum(static_cast<char>(c));
    }
    for (const char ch : std::string_view(NAME_PUNCTUATION, sizeof(NAME_PUNCTUATION))) {
        a[static_cast<unsigned char>(ch)] = true;
    }
    return a;
}();

// The checks below read the table themselves: a call of the exported
// function per character could not be inlined.
bool IsNameChar(char a_ch)
{
    return NAME_CHARS[static_cast<unsigned char>(a_ch)];
}

}  // namespace

bool HRLNP_FILE_IsNameChar(char a_ch)
{
    return IsNameChar(a_ch);
}

bool HRLNP_FILE_CheckName(const char* a_strPath)
{
    // Only a ".." segment leads up; ".." inside a name ("rel..notes.txt") is part of the name.
    if (a_strPath == nullptr || LeadsElsewhere(a_strPath)) {
        return false;
    }
    const char* strName = std::strrchr(a_strPath, '/');
    if (strName == nullptr) {
        strName = std::strrchr(a_strPath, '\\');
    }
    strName = strName ? strName + 1 : a_strPath;
    if (std::strlen(strName) > HRLNP_NAME_MAX) {
        return false;
    }
    for (const char* p = strName; *p != '\0'; ++p) {
        if (!IsNameChar(*p)) {
            return false;
        }
    }
    return true;
}

// The drives drop trailing dots and blanks of every name in a path, so "/a./b"
// and "/a/b" would reach one file under two names: no name may end in either.
HRESULT32 HRLNP_FILE_CheckTrailingChars(HRLN_STRARG a_strPath)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_strPath);
    const char* strRaw = MSTR_Raw(a_strPath);
    const uint32_t unLen = MSTR_Len(a_strPath);
    for (uint32_t i = 1; i <= unLen; ++i) {
        if (i < unLen && strRaw[i] != '/' && strRaw[i] != '\\') {
            continue;
        }
        if (strRaw[i - 1] == '.') {
            HRLN_FAIL(HRLN_LVL_WARNING, PORT_RESULT(ST_NOT_FOUND), "(strRaw[i-1] == '.') was TRUE:\n    Path passed in has trailing dots\n");
        }
        if (strRaw[i - 1] == ' ') {
            HRLN_FAIL(HRLN_LVL_WARNING, PORT_RESULT(ST_NOT_FOUND), "(strRaw[i-1] == ' ') was TRUE:\n    Path passed in has trailing spaces\n");
        }
    }
    return PORT_OK;
}

HRESULT32 HRLNP_FILE_CheckIllegalChars(HRLN_STRARG a_strPath)
{
    const HRESULT32 result = HRLNP_FILE_CheckTrailingChars(a_strPath);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    const char* strRaw = MSTR_Raw(a_strPath);
    const uint32_t unLen = MSTR_Len(a_strPath);
    for (uint32_t i = 0; i < unLen; ++i) {
        if (!IsNameChar(strRaw[i]) && strRaw[i] != '/' && strRaw[i] != '*') {
            HRLN_FAIL(HRLN_LVL_WARNING, PORT_RESULT(ST_NOT_FOUND), "Path contains illegal characters\n");
        }
    }
    return PORT_OK;
}

HRESULT32 HRLNP_translatePath(const char* a_strPath, char* a_strOut, uint32_t a_unSize)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_strPath);
    HRLN_GUARD_PTR(MODULE_PORT, a_strOut);
    HRLN_GUARD_SCALAR(MODULE_PORT, a_unSize);
    const size_t dwLen = std::strlen(a_strPath);
    if (dwLen >= HRLNP_PATH_MAX) {
        HRLN_FAIL(HRLN_LVL_WARNING, PORT_RESULT(ST_NULL_PARAM), "(dwLen >= WEBFSPATH_MAX) was TRUE:\n    file path too long.\n");
    }
    // Backslashes become '/' and runs of separators one '/', from the second character on.
    char strNorm[HRLNP_PATH_MAX];
    size_t n = 0;
    for (size_t i = 0; i < dwLen; ++i) {
        const char ch = (i > 0 && a_strPath[i] == '\\') ? '/' : a_strPath[i];
        if (ch == '/' && n > 0 && strNorm[n - 1] == '/') {
            continue;
        }
        strNorm[n++] = ch;
    }
    strNorm[n] = '\0';

    const size_t unRootLen = WWW_ROOT.size();
    const size_t unAfterRoot = n >= unRootLen && PrefixEquals(strNorm, WWW_ROOT.data(), unRootLen) ? unRootLen : 0;
    std::string_view result(strNorm, n);
    std::string_view rest(strNorm + n, 0);
    if (strNorm[unAfterRoot] == '/') {
        const char* strAfter = strNorm + unAfterRoot + 1;
        for (const PathAlias& alias : WebPathAliasTable) {
            if (HRLN_AsciiLower(strAfter[0]) != HRLN_AsciiLower(alias.strAlias[0])) {
                continue;  // every alias starts with a letter: the rest need not be compared
            }
            const size_t unAliasLen = std::strlen(alias.strAlias);
            if (PrefixEquals(strAfter, alias.strAlias, unAliasLen) && (strAfter[unAliasLen] == '/' || strAfter[unAliasLen] == '\0')) {
                result = alias.strDrivePath;
                rest = std::string_view(strAfter + unAliasLen, static_cast<size_t>(strNorm + n - (strAfter + unAliasLen)));
                break;
            }
        }
    }
    if (result.size() + rest.size() >= a_unSize) {
        HRLN_FAIL(HRLN_LVL_WARNING, PORT_RESULT(ST_NULL_PARAM), "(dwLen >= WEBFSPATH_MAX) was TRUE:\n    file path too long.\n");
    }
    std::memcpy(a_strOut, result.data(), result.size());
    std::memcpy(a_strOut + result.size(), rest.data(), rest.size());
    a_strOut[result.size() + rest.size()] = '\0';
    return PORT_OK;
}

// ---- files -------------------------------------------------------------------------------

HRESULT32 HRLNP_FileSystemInit()
{
    return 0;
}

HRESULT32 HRLNP_FileSystemExit()
{
    return 0;
}

HRESULT32 HRLNP_fopen(const char* a_strPath, const char* a_strMode, HRLNP_FILE** a_ppFile, HRLNP_FILE_ACCESS a_eAccess)
try {
    if (a_ppFile != nullptr) {
        *a_ppFile = nullptr;
    }
    // An unknown mode is refused here: the host would leave a stale error number behind.
    if (a_strPath == nullptr || a_strMode == nullptr || a_ppFile == nullptr || std::strlen(a_strPath) >= HRLNP_PATH_MAX ||
        CFsApi::modeToFlags(a_strMode) < 0) {
        return HRLN_RESULT(ST_FAILED, MODULE_NONE);
    }
    if (!HRLNP_FILE_CheckName(a_strPath)) {
        // No file can have such a name: a client asking for one is told it is not there.
        return HRLN_RESULT(ST_NOT_FOUND, MODULE_NONE);
    }
    char strPath[HRLNP_PATH_MAX];
    if (HRLN_IS_ERROR(HRLNP_translatePath(a_strPath, strPath, sizeof(strPath)))) {
        return HRLN_RESULT(ST_FAILED, MODULE_NONE);
    }
    // The drive first: the folder test then looks at that one place only. A
    // file only read is placed and looked at in one go.
    const bool bReadOnly = std::strcmp(a_strMode, "r") == 0 || std::strcmp(a_strMode, "rb") == 0;
    char strPlaced[HRLNP_PATH_MAX + 4];  // placing adds at most a drive's three characters
    HostFsStat tStat{};
    bool bStat = false;
    if (bReadOnly) {
        if (!CFsApi::resolveRead(strPath, strPlaced, sizeof(strPlaced), &tStat, bStat)) {
            return HRLN_RESULT(ST_FAILED, MODULE_NONE);
        }
        // Where the look-up found nothing an open finds nothing either (every 404 tried one).
        if (const int32_t nError = bStat ? HOST_FS_ERR_NONE : CFsApi::fsGetLastError(); nError == HOST_FS_ERR_NOT_FOUND) {
            return MapHostError(nError);
        }
    } else {
        std::string placed;
        if (!CFsApi::resolvePath(strPath, placed, a_strMode) || placed.size() >= sizeof(strPlaced)) {
            return HRLN_RESULT(ST_FAILED, MODULE_NONE);
        }
        std::memcpy(strPlaced, placed.c_str(), placed.size() + 1);
        bStat = HostStat(strPlaced, &tStat);
    }
    if (bStat) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_PORT, "HRLNP_fopen file: %s\n", strPlaced);
        if (CFsApi::isDirectory(tStat.unAttributes)) {
            return HRLN_RESULT(ST_PROTECTED, MODULE_NONE);
        }
    }
    // A file only read keeps the length it was opened with: no seeks to learn it.
    const int64_t llLength = bStat && bReadOnly && tStat.ullSize <= INT32_MAX ? static_cast<int64_t>(tStat.ullSize) : -1;
    static uint64_t s_ulNextKey = 0;
    const uint64_t ulKey = ++s_ulNextKey;
    // The record before the runtime's handle: a refused record leaves nothing open.
    HRLNP_FILE& file = AddOpenFile(HRLNP_FILE{WEBFS_INVALID_HANDLE, ulKey, llLength, bStat && bReadOnly, tStat});
    file.hHost = CFsApi::fsFopen(strPlaced, a_strMode, a_eAccess == HRLNP_FILE_PRIVATE ? HOST_FS_MODE_PRIVATE : HOST_FS_MODE_DEFAULT);
    if (file.hHost == WEBFS_INVALID_HANDLE) {
        const HRESULT32 result = MapHostError(CFsApi::fsGetLastError());
        RemoveOpenFile(file);
        return result;
    }
    *a_ppFile = &file;
    return 0;
}
HRLN_CATCH_MEMORY(MODULE_NONE)

bool HRLNP_FileExists(const char* a_strPath)
{
    HRLNP_FILE* pFile = nullptr;
    if (HRLN_IS_ERROR(HRLNP_fopen(a_strPath, "r", &pFile))) {
        return false;
    }
    HRLNP_fclose(pFile);
    return true;
}

HRESULT32 HRLNP_fclose(HRLNP_FILE* a_pFile)
{
    if (a_pFile == nullptr) {
        return PORT_RESULT(ST_FAILED);
    }
    const WEBFSHANDLE hHost = a_pFile->hHost;
    if (a_pFile->nSendFd >= 0 && a_pFile->bOwnSendFd) {
        ::close(a_pFile->nSendFd);
    }
    RemoveOpenFile(*a_pFile);
    return CFsApi::fsClose(hHost) == WEBFSRESULT::WEBFS_OK ? PORT_OK : PORT_RESULT(ST_FAILED);
}

int32_t HRLNP_FileDescriptor(HRLNP_FILE* a_pFile, int64_t* a_pllPosition)
{
    if (a_pFile == nullptr || a_pllPosition == nullptr) {
        return -1;
    }
    // The handle's own descriptor where the runtime lends it (no call to copy
    // it or to learn the position), else a duplicate.
    if (a_pFile->nSendFd < 0) {
        a_pFile->nSendFd = CFsApi::fsSendDescriptor(a_pFile->hHost, a_pllPosition);
        if (a_pFile->nSendFd >= 0) {
            return *a_pllPosition >= 0 ? a_pFile->nSendFd : -1;
        }
        a_pFile->nSendFd = CFsApi::fsDupDescriptor(a_pFile->hHost);
        a_pFile->bOwnSendFd = a_pFile->nSendFd >= 0;
    }
    *a_pllPosition = a_pFile->nSendFd >= 0 ? CFsApi::fsTell(a_pFile->hHost) : -1;
    return *a_pllPosition >= 0 ? a_pFile->nSendFd : -1;
}

int32_t HRLNP_fread(void* a_pvBuffer, uint32_t a_unSize, uint32_t a_unCount, HRLNP_FILE* a_pFile)
{
    const uint64_t ulBytes = static_cast<uint64_t>(a_unSize) * a_unCount;
    if (a_pFile == nullptr || a_pvBuffer == nullptr || ulBytes > INT32_MAX) {
        return -1;
    }
    return CFsApi::fsRead(a_pFile->hHost, a_pvBuffer, static_cast<uint32_t>(ulBytes));
}

int32_t HRLNP_fwrite(const void* a_pvBuffer, uint32_t a_unSize, uint32_t a_unCount, HRLNP_FILE* a_pFile)
{
    if (a_pFile == nullptr || a_pvBuffer == nullptr) {
        return -1;
    }
    const uint64_t ulBytes = a_unCount == HRLN_LEN_NUL_TERMINATED ? std::strlen(static_cast<const char*>(a_pvBuffer))
                                                                    : static_cast<uint64_t>(a_unSize) * a_unCount;
    if (ulBytes > INT32_MAX) {
        return -1;
    }
    return CFsApi::fsWrite(a_pFile->hHost, a_pvBuffer, static_cast<uint32_t>(ulBytes));
}

int32_t HRLNP_fflush(HRLNP_FILE* a_pFile)
{
    return a_pFile ? static_cast<int32_t>(CFsApi::fsFlush(a_pFile->hHost)) : -1;
}

int32_t HRLNP_FileOp22(HRLNP_FILE* a_pFile)
{
    return a_pFile ? CFsApi::fsEof(a_pFile->hHost) : -1;
}

HRESULT32 HRLNP_fseek(HRLNP_FILE* a_pFile, int32_t a_nOffset, int32_t a_nOrigin)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_pFile);
    if (CFsApi::fsSeek(a_pFile->hHost, a_nOffset, a_nOrigin) != WEBFSRESULT::WEBFS_OK) {
        // A position the caller believes in but the file does not have would misplace every later byte.
        return HRLN_RETAG(MapHostError(CFsApi::fsError(a_pFile->hHost)), MODULE_PORT);
    }
    return PORT_OK;
}

int32_t HRLNP_ftell(HRLNP_FILE* a_pFile)
{
    if (a_pFile == nullptr) {
        return -1;
    }
    const int64_t llPos = CFsApi::fsTell(a_pFile->hHost);
    return llPos > INT32_MAX ? -1 : static_cast<int32_t>(llPos);
}

namespace {

// What the open's status of a file opened only for reading tells, through a_fill.
template <class OUT>
HRESULT32 FromOpenStat(HRLNP_FILE* a_pFile, OUT* a_pOut, void (*a_fill)(const HostFsStat&, OUT*))
{
    HRLN_GUARD_PTR(MODULE_PORT, a_pFile);
    HRLN_GUARD_PTR(MODULE_PORT, a_pOut);
    if (!a_pFile->bStat) {
        return PORT_RESULT(ST_NOT_FOUND);
    }
    a_fill(a_pFile->tStat, a_pOut);
    return PORT_OK;
}

}  // namespace

HRESULT32 HRLNP_filetimes(HRLNP_FILE* a_pFile, HRLNP_FINDDATA* a_pTimes)
{
    return FromOpenStat(a_pFile, a_pTimes, FillTimes);
}

HRESULT32 HRLNP_filestamp(HRLNP_FILE* a_pFile, HRLNP_FILE_STAMP* a_pStamp)
{
    return FromOpenStat(a_pFile, a_pStamp, FillStamp);
}

bool HRLNP_FILE_SameStamp(const HRLNP_FILE_STAMP& a_one, const HRLNP_FILE_STAMP& a_two)
{
    return a_one.ullLength == a_two.ullLength && a_one.llWritten == a_two.llWritten && a_one.llChanged == a_two.llChanged &&
           a_one.ullDevice == a_two.ullDevice && a_one.ullInode == a_two.ullInode;
}

bool HRLNP_FILE_StampSettled(const HRLNP_FILE_STAMP& a_stamp)
{
    // Files are stamped by the kernel's coarse clock, which steps in ticks of
    // up to 10 ms; a tick of room keeps a look and a stamp of one tick apart.
    constexpr int64_t TICK_NS = 10000000;
    return a_stamp.llChanged + TICK_NS < a_stamp.llLooked;
}

HRESULT32 HRLNP_filelength(HRLNP_FILE* a_pFile, uint32_t* a_punLength)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_pFile);
    HRLN_GUARD_PTR(MODULE_PORT, a_punLength);
    if (a_pFile->llLength >= 0) {
        *a_punLength = static_cast<uint32_t>(a_pFile->llLength);
        return PORT_OK;
    }
    const int32_t nPosition = HRLNP_ftell(a_pFile);
    HRESULT32 result = nPosition < 0 ? PORT_RESULT(ST_FAILED) : HRLNP_fseek(a_pFile, 0, SEEK_END);
    const int32_t nFileLength = HRLN_IS_ERROR(result) ? -1 : HRLNP_ftell(a_pFile);
    if (nPosition >= 0) {
        const HRESULT32 resultBack = HRLNP_fseek(a_pFile, nPosition, SEEK_SET);
        result = HRLN_IS_ERROR(result) ? result : resultBack;
    }
    if (nFileLength < 0) {
        result = HRLN_RETAG(MapHostError(CFsApi::fsError(a_pFile->hHost)), MODULE_PORT);
        HRLN_FAIL(HRLN_LVL_FILE, result, "nFileLength < 0 was TRUE:\n    ftell reports an error\n");
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    *a_punLength = static_cast<uint32_t>(nFileLength);
    return PORT_OK;
}

// ---- directory search ----------------------------------------------------------------------

bool HRLNP_MatchPattern(const char* a_strName, const char* a_strPattern)
{
    // Backtracking to the last '*' only: linear in practice, never exponential.
    const char* n = a_strName;
    const char* p = a_strPattern;
    const char* starPattern = nullptr;
    const char* starName = nullptr;
    while (*n != '\0') {
        if (*p == '*') {
            starPattern = ++p;
            starName = n;
            continue;
        }
        const char* pNext = p;
        if (*p != '\0' && MatchOne(&pNext, *n)) {
            p = pNext;
            ++n;
            continue;
        }
        if (starPattern == nullptr) {
            return false;
        }
        p = starPattern;
        n = ++starName;
    }
    while (*p == '*') {
        ++p;
    }
    return *p == '\0';
}

HRESULT32 HRLNP_FindFirst(const char* a_strFileSpec, HRLNP_FIND** a_pFindHandle, HRLNP_FINDDATA* a_pFindData)
try {
    HRLN_GUARD_PTR(MODULE_PORT, a_strFileSpec);
    HRLN_GUARD_PTR(MODULE_PORT, a_pFindHandle);
    HRLN_GUARD_PTR(MODULE_PORT, a_pFindData);
    *a_pFindHandle = nullptr;
    if (LeadsElsewhere(a_strFileSpec)) {
        return PORT_RESULT(ST_NOT_FOUND);
    }
    char strSpec[HRLNP_PATH_MAX];
    HRESULT32 result = HRLNP_translatePath(a_strFileSpec, strSpec, sizeof(strSpec));
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HostFsStat tStat{};
    if (std::strchr(strSpec, '*') == nullptr && HostStat(strSpec, &tStat)) {
        return FillFindData(strSpec, a_pFindData);
    }
    char* strSlash = std::strrchr(strSpec, '/');
    const char* strPattern = strSlash ? strSlash + 1 : strSpec;
    char strDir[HRLNP_PATH_MAX] = "";
    if (strSlash != nullptr) {
        std::memcpy(strDir, strSpec, static_cast<size_t>(strSlash - strSpec));
        strDir[strSlash - strSpec] = '\0';
    }
    const int32_t nDir = CFsApi::fsOpendir(strDir);
    if (nDir == WEBFS_INVALID_DIR) {
        HRLNP_FILE* pFile = nullptr;
        result = HRLNP_fopen(a_strFileSpec, "rb", &pFile);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: HRLNP_fopen reports an error.\n");
        }
        HRLNP_fclose(pFile);
        return FillFindData(strSpec, a_pFindData);
    }
    auto* ptHandle = static_cast<HRLNP_FIND*>(HRLN_g_pMCB ? HRLN_g_pMCB->pMem->NewZeroed(sizeof(HRLNP_FIND)) : nullptr);
    if (ptHandle == nullptr) {
        CFsApi::fsClosedir(nDir);
        HRLN_FAIL_MEMORY(MODULE_PORT, "ptHandle");
    }
    ptHandle->nHostDir = nDir;
    HRLN_strncpy(ptHandle->strDir, strDir, sizeof(ptHandle->strDir), HRLNP_FIND_NAME_SIZE - 1);
    HRLN_strncpy(ptHandle->strPattern, *strPattern ? strPattern : "*", sizeof(ptHandle->strPattern), HRLNP_FIND_NAME_SIZE - 1);
    result = HRLNP_FindNext(ptHandle, a_pFindData);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: HRLNP_FindNext reports an error.\n");
        HRLNP_FindClose(ptHandle);
        return result;
    }
    *a_pFindHandle = ptHandle;
    return 0;
}
HRLN_CATCH_MEMORY(MODULE_PORT)

HRESULT32 HRLNP_FindNext(HRLNP_FIND* a_pFindHandle, HRLNP_FINDDATA* a_pFindData)
try {
    HRLN_GUARD_PTR(MODULE_PORT, a_pFindData);
    HRLN_GUARD_PTR(MODULE_PORT, a_pFindHandle);
    HostFsDirEntry tEntry{};
    const size_t unDirLen = std::strlen(a_pFindHandle->strDir);
    const bool bSlash = unDirLen > 0 && a_pFindHandle->strDir[unDirLen - 1] != '/';
    for (;;) {
        if (CFsApi::fsReaddir(a_pFindHandle->nHostDir, &tEntry) == nullptr) {
            return MapHostError(CFsApi::fsGetLastError());
        }
        if (!HRLNP_MatchPattern(tEntry.szName, a_pFindHandle->strPattern)) {
            continue;
        }
        // An entry the drives will not describe ("..", a file gone meanwhile)
        // is passed over; the entries behind it are still listed.
        char strPath[HRLNP_FIND_NAME_SIZE * 2];
        std::snprintf(strPath, sizeof(strPath), "%s%s%s", a_pFindHandle->strDir, bSlash ? "/" : "", tEntry.szName);
        if (!HRLN_IS_ERROR(FillFindData(strPath, a_pFindData))) {
            return PORT_OK;
        }
    }
}
HRLN_CATCH_MEMORY(MODULE_PORT)

int32_t HRLNP_FindClose(HRLNP_FIND* a_pFindHandle)
{
    if (a_pFindHandle != nullptr) {
        CFsApi::fsClosedir(a_pFindHandle->nHostDir);
        if (HRLN_g_pMCB != nullptr) {
            HRLN_g_pMCB->pMem->Free(a_pFindHandle);
        }
    }
    return -1;
}

// ---- rename, make-directory, delete ---------------------------------------------------------

HRESULT32 HRLNP_Rename(const char* a_strOldName, const char* a_strNewName)
try {
    HRLN_GUARD_PTR(MODULE_PORT, a_strOldName);
    HRLN_GUARD_PTR(MODULE_PORT, a_strNewName);
    if (HRLN_strlen(a_strOldName) >= HRLNP_PATH_MAX) {
        HRLN_FAIL(HRLN_LVL_FILE, PORT_RESULT(ST_FAILED), "HRLN_strlen(a_strOldName) < WEBFSPATH_MAX was FALSE:\n    File name is too long\n");
    }
    if (HRLN_strlen(a_strNewName) >= HRLNP_PATH_MAX) {
        HRLN_FAIL(HRLN_LVL_FILE, PORT_RESULT(ST_FAILED), "HRLN_strlen(a_strNewName) < WEBFSPATH_MAX was FALSE:\n    File name is too long\n");
    }
    if (!HRLNP_FILE_CheckName(a_strOldName)) {
        HRLN_FAIL(HRLN_LVL_FILE, PORT_RESULT(ST_NULL_PARAM), "checkName(a_strOldName) was FALSE:\n    File doesn't exist\n");
    }
    if (!HRLNP_FILE_CheckName(a_strNewName)) {
        HRLN_FAIL(HRLN_LVL_FILE, PORT_RESULT(ST_NULL_PARAM), "checkName(a_strNewName) was FALSE:\n    File doesn't exist\n");
    }
    // The runtime renames within the old file's folder: only the new name's last segment counts.
    const char* newNamePath = std::strrchr(a_strNewName, '/');
    newNamePath = newNamePath ? newNamePath + 1 : a_strNewName;
    const char* oldNamePath = a_strOldName;
    if (WEBFSRESULT::WEBFS_OK != CFsApi::fsRename(oldNamePath, newNamePath)) {
        HRLN_FAIL(HRLN_LVL_FILE, PORT_RESULT(ST_FAILED),
                  "( WEBFSRESULT::WEBFS_OK != CFsApi::fsRename( oldNamePath, newNamePath ) ) was TRUE:\n    Renaming file failed\n");
    }
    return PORT_OK;
}
HRLN_CATCH_MEMORY(MODULE_PORT)

HRESULT32 HRLNP_MakeDir(const char* a_strDirName)
try {
    if (!HRLNP_FILE_CheckName(a_strDirName)) {
        return PORT_RESULT(ST_NOT_FOUND);
    }
    char tmpDirName[HRLNP_PATH_MAX + 1];
    const HRESULT32 result = HRLNP_translatePath(a_strDirName, tmpDirName, sizeof(tmpDirName));
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: TranslatePath failed\n");
    }
    if (HRLN_strlen(tmpDirName) > HRLNP_PATH_MAX) {
        HRLN_FAIL(HRLN_LVL_FILE, PORT_RESULT(ST_FAILED), "HRLN_strlen(tmpDirName) > WEBFSPATH_MAX was TRUE:\n    Directory name is too long\n");
    }
    return CFsApi::fsMkdir(tmpDirName, HRLNP_DIR_MODE) == WEBFSRESULT::WEBFS_OK ? PORT_OK : PORT_RESULT(ST_FAILED);
}
HRLN_CATCH_MEMORY(MODULE_PORT)

HRESULT32 HRLNP_Delete(const char* a_strFileName)
try {
    HRLN_GUARD_PTR(MODULE_PORT, a_strFileName);
    if (HRLN_strlen(a_strFileName) >= HRLNP_PATH_MAX) {
        HRLN_FAIL(HRLN_LVL_FILE, PORT_RESULT(ST_FAILED),
                  "HRLN_strlen(a_strFileName) < WEBFSPATH_MAX was FALSE:\n    File name is too long for deleting\n");
    }
    if (!HRLNP_FILE_CheckName(a_strFileName)) {
        HRLN_FAIL(HRLN_LVL_FILE, PORT_RESULT(ST_NULL_PARAM), "checkName(a_strFileName) was FALSE:\n    File doesn't exist\n");
    }
    char tmpFileName[HRLNP_PATH_MAX];
    HRESULT32 result = HRLNP_translatePath(a_strFileName, tmpFileName, sizeof(tmpFileName));
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HostFsStat tmpStatus{};
    if (WEBFSRESULT::WEBFS_OK != CFsApi::fsStat(tmpFileName, &tmpStatus)) {
        HRLN_FAIL(HRLN_LVL_FILE, PORT_RESULT(ST_FAILED),
                  "( WEBFSRESULT::WEBFS_OK != CFsApi::fsStat(tmpFileName, &tmpStatus) ) was TRUE:\n    File status error\n");
    }
    if (CFsApi::isDirectory(tmpStatus.unAttributes)) {
        if (WEBFSRESULT::WEBFS_OK != CFsApi::fsRmdirR(tmpFileName, 0)) {
            HRLN_FAIL(HRLN_LVL_FILE, PORT_RESULT(ST_FAILED),
                      "( WEBFSRESULT::WEBFS_OK != CFsApi::fsRmdirR(tmpFileName, 0) ) was TRUE:\n    Removing directory failed\n");
        }
    } else if (WEBFSRESULT::WEBFS_OK != CFsApi::fsUnlink(tmpFileName)) {
        // A write-protected drive is told apart: its file stays, and that is the drive's failure.
        const bool bReadOnly = HRLN_HAS_STATUS(MapHostError(CFsApi::fsGetLastError()), ST_READ_ONLY);
        HRLN_FAIL(HRLN_LVL_FILE, PORT_RESULT(bReadOnly ? ST_READ_ONLY : ST_FAILED),
                  "( WEBFSRESULT::WEBFS_OK != CFsApi::fsUnlink(tmpFileName) ) was TRUE:\n    Removing directory failed\n");
    }
    return PORT_OK;
}
HRLN_CATCH_MEMORY(MODULE_PORT)

HRESULT32 HRLNP_GetFreeSpace(uint64_t* a_pullBytes)
{
    HRLN_GUARD_PTR(MODULE_PORT, a_pullBytes);
    const int64_t llFree = CFsApi::fsGetFreeSpace(CFsApi::RW_DRIVE);
    if (llFree < 0) {
        return PORT_RESULT(ST_FAILED);
    }
    *a_pullBytes = static_cast<uint64_t>(llFree);
    return PORT_OK;
}

HRESULT32 HRLNP_SetFileTime(const char*, const HRLN_TIME_PACKED*, const HRLN_TIME_PACKED*, const HRLN_TIME_PACKED*)
{
    return PORT_RESULT(ST_NOT_IMPLEMENTED);
}

HRESULT32 HRLNP_ReplaceFile(const char* a_strNewFile, const char* a_strFileName, bool a_bKeepOld)
try {
    HRLN_GUARD_PTR(MODULE_PORT, a_strNewFile);
    HRLN_GUARD_PTR(MODULE_PORT, a_strFileName);
    char strNew[HRLNP_PATH_MAX];
    char strName[HRLNP_PATH_MAX];
    if (!HRLNP_FILE_CheckName(a_strNewFile) || !HRLNP_FILE_CheckName(a_strFileName)) {
        HRLN_FAIL(HRLN_LVL_FILE, PORT_RESULT(ST_NULL_PARAM), "checkName(a_strNewFile, a_strFileName) was FALSE:\n    File doesn't exist\n");
    }
    HRESULT32 result = HRLNP_translatePath(a_strNewFile, strNew, sizeof(strNew));
    if (!HRLN_IS_ERROR(result)) {
        result = HRLNP_translatePath(a_strFileName, strName, sizeof(strName));
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    if (CFsApi::replaceFile(strNew, strName, a_bKeepOld) != WEBFSRESULT::WEBFS_OK) {
        HRLN_FAIL(HRLN_LVL_FILE, PORT_RESULT(ST_FAILED), "CFsApi::replaceFile(strNew, strName) failed:\n    Replacing file failed\n");
    }
    return PORT_OK;
}
HRLN_CATCH_MEMORY(MODULE_PORT)

namespace {

// The name whose "<name>.new" a failed replacement left (empty: none); kept
// without allocating, since the memory it failed for may still be refused.
std::mutex s_forgetLock;
char s_strForgetName[HRLNP_PATH_MAX];

// Deletes the forgotten copy of the name when it is the one; false while it
// is still there.
bool ForgottenCopyGone(const char* a_strFileName)
{
    const std::lock_guard lock(s_forgetLock);
    if (s_strForgetName[0] == '\0' || std::strcmp(s_strForgetName, a_strFileName) != 0) {
        return true;
    }
    char strNew[HRLNP_PATH_MAX];
    const int nLength = std::snprintf(strNew, sizeof(strNew), "%s.new", a_strFileName);
    // Gone, or not there (any other answer than a refused allocation).
    if (nLength > 0 && static_cast<size_t>(nLength) < sizeof(strNew) && HRLN_HAS_STATUS(HRLNP_Delete(strNew), ST_NO_MEMORY)) {
        return false;
    }
    s_strForgetName[0] = '\0';
    return true;
}

}  // namespace

void HRLNP_ForgetNewCopy(const char* a_strFileName)
{
    const std::lock_guard lock(s_forgetLock);
    std::snprintf(s_strForgetName, sizeof(s_strForgetName), "%s", a_strFileName != nullptr ? a_strFileName : "");
}

HRESULT32 HRLNP_RecoverFile(const char* a_strFileName)
try {
    HRLN_GUARD_PTR(MODULE_PORT, a_strFileName);
    char strName[HRLNP_PATH_MAX];
    if (!HRLNP_FILE_CheckName(a_strFileName)) {
        HRLN_FAIL(HRLN_LVL_FILE, PORT_RESULT(ST_NULL_PARAM), "checkName(a_strFileName) was FALSE:\n    File doesn't exist\n");
    }
    if (!ForgottenCopyGone(a_strFileName)) {
        HRLN_FAIL(HRLN_LVL_FILE, PORT_RESULT(ST_FAILED), "The new copy of a failed replacement is still there: %s not recovered\n",
                  a_strFileName);
    }
    const HRESULT32 result = HRLNP_translatePath(a_strFileName, strName, sizeof(strName));
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    return CFsApi::recoverFile(strName) ? PORT_OK : PORT_RESULT(ST_NOT_FOUND);
}
HRLN_CATCH_MEMORY(MODULE_PORT)
