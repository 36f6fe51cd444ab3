#include "host/sim/SimFiles.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace fs = std::filesystem;

namespace {

thread_local int32_t t_nLastError = HOST_FS_ERR_NONE;
// The path of the current look-up: drive letter and segments, and the key's
// length after each segment. Kept per thread so that a look-up allocates nothing.
thread_local std::string t_key;
thread_local std::vector<size_t> t_ends;

int32_t mapErrno(int a_nErrno)
{
    switch (a_nErrno) {
    case ENOENT:
    case ENOTDIR:
        return HOST_FS_ERR_NOT_FOUND;
    case EEXIST:
    case ENOTEMPTY:
        return HOST_FS_ERR_EXISTS;
    case EACCES:
    case ELOOP:
        return HOST_FS_ERR_ACCESS;
    case EPERM:
        return HOST_FS_ERR_PERM;
    case EISDIR:
        return HOST_FS_ERR_IS_DIR;
    case ENOSPC:
        return HOST_FS_ERR_NO_SPACE;
    case EROFS:
        return HOST_FS_ERR_READ_ONLY;
    case EMFILE:
    case ENFILE:
        return HOST_FS_ERR_TOO_MANY;
    case EINVAL:
    case EBADF:
        return HOST_FS_ERR_INVALID;
    default:
        return HOST_FS_ERR_IO;
    }
}

bool equalsNoCase(std::string_view a_a, std::string_view a_b)
{
    return a_a.size() == a_b.size() &&
           std::equal(a_a.begin(), a_a.end(), a_b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A folder's modification time that can no longer hide a change: a change in
// the same clock tick as the time read would not show in it.
bool settled(const timespec& a_mtime)
{
    return ::time(nullptr) - a_mtime.tv_sec > 1;
}

bool sameTime(const timespec& a_a, const timespec& a_b)
{
    return a_a.tv_sec == a_b.tv_sec && a_a.tv_nsec == a_b.tv_nsec;
}

// The same size and times: the same bytes, once the change time was settled when they were read.
bool sameVersion(const struct stat& a_a, const struct stat& a_b)
{
    return a_a.st_size == a_b.st_size && sameTime(a_a.st_mtim, a_b.st_mtim) && sameTime(a_a.st_ctim, a_b.st_ctim);
}

// The same file (device and inode) in the same version.
bool sameFileVersion(const struct stat& a_a, const struct stat& a_b)
{
    return a_a.st_dev == a_b.st_dev && a_a.st_ino == a_b.st_ino && a_a.st_mode == a_b.st_mode && sameVersion(a_a, a_b);
}

// Files are stamped by the kernel's coarse clock, which steps in ticks of up
// to 10 ms: a change time a tick before now is one no later change can repeat.
bool changeSettled(const struct stat& a_st)
{
    constexpr int64_t TICK_NS = 10000000;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    const int64_t llChanged = static_cast<int64_t>(a_st.st_ctim.tv_sec) * 1000000000 + a_st.st_ctim.tv_nsec;
    return llChanged + TICK_NS < static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool pathExists(const fs::path& a_path)
{
    struct stat st;
    return ::lstat(a_path.c_str(), &st) == 0;
}

// The first entry of the folder open on a_nDir whose name equals a_seg without case.
bool findNoCaseAt(int a_nDir, const std::string& a_seg, std::string& a_found)
{
    const int nFd = ::openat(a_nDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = nFd >= 0 ? ::fdopendir(nFd) : nullptr;
    if (d == nullptr) {
        if (nFd >= 0) {
            ::close(nFd);
        }
        return false;
    }
    bool bFound = false;
    while (const dirent* e = ::readdir(d)) {
        if (equalsNoCase(e->d_name, a_seg)) {
            a_found = e->d_name;
            bFound = true;
            break;
        }
    }
    ::closedir(d);
    return bFound;
}

// The drive letter of a path (relative paths are on B:/) and where its folders start.
char driveOf(std::string_view a_path, size_t& a_unStart)
{
    if (a_path.size() >= 2 && a_path[1] == ':' && std::isalpha(static_cast<unsigned char>(a_path[0]))) {
        a_unStart = 2;
        return static_cast<char>(std::toupper(static_cast<unsigned char>(a_path[0])));
    }
    a_unStart = 0;
    return 'B';
}

// The segments of a path: '/' and '\' separate, empty and "." segments drop
// out; false on a ".." segment, which would lead above the drive's folder.
template <typename F>
bool forEachSegment(std::string_view a_path, F&& a_fnSegment)
{
    size_t unStart = 0;
    for (size_t i = 0; i <= a_path.size(); ++i) {
        if (i < a_path.size() && a_path[i] != '/' && a_path[i] != '\\') {
            continue;
        }
        const std::string_view seg = a_path.substr(unStart, i - unStart);
        unStart = i + 1;
        if (seg == "..") {
            return false;
        }
        if (!seg.empty() && seg != ".") {
            a_fnSegment(seg);
        }
    }
    return true;
}

uint32_t toDriveTime(time_t a_t)
{
    return a_t > static_cast<time_t>(HOST_FS_EPOCH_OFFSET) ? static_cast<uint32_t>(a_t - HOST_FS_EPOCH_OFFSET) : 0;
}

// The last segment of a path: the runtime's rename takes a new name in the
// folder of the old one.
std::string lastSegment(const std::string& a_str)
{
    const size_t pos = a_str.find_last_of("/\\");
    std::string name = pos == std::string::npos ? a_str : a_str.substr(pos + 1);
    if (name.size() >= 2 && name[1] == ':') {
        name = name.substr(2);
    }
    return name;
}

// The drives whose folders lie in the state folder.
constexpr struct {
    char chLetter;
    const char* strFolder;
    bool bReadOnly;
    bool bRemovable;
    bool bWipe;
} kStateDrives[] = {
    {'A', "A", false, false, true},
    {'C', "C", false, false, false},
    {'D', "D", false, true, false},
    {'G', "G", false, false, true},
};

}  // namespace

bool SimFiles::peekHostPath(const fs::path& a_stateDir, const std::string& a_strPath, fs::path& a_out)
{
    size_t pos = 0;
    const char chDrive = driveOf(a_strPath, pos);
    const auto* pDrive = std::find_if(std::begin(kStateDrives), std::end(kStateDrives),
                                      [chDrive](const auto& d) { return d.chLetter == chDrive; });
    if (pDrive == std::end(kStateDrives)) {
        return false;
    }
    std::vector<std::string> segments{pDrive->strFolder};
    if (!forEachSegment(std::string_view(a_strPath).substr(pos), [&](std::string_view a_seg) { segments.emplace_back(a_seg); })) {
        return false;
    }
    // Each step opened without following a link, as a look-up of the drives takes none.
    int nDir = ::open(a_stateDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    fs::path found = a_stateDir;
    for (size_t i = 0; nDir >= 0 && i < segments.size(); ++i) {
        const bool bLast = i + 1 == segments.size();
        const int nFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC | (bLast ? 0 : O_DIRECTORY);
        std::string name = segments[i];
        int nNext = ::openat(nDir, name.c_str(), nFlags);
        if (nNext < 0 && errno == ENOENT && findNoCaseAt(nDir, segments[i], name)) {
            nNext = ::openat(nDir, name.c_str(), nFlags);
        }
        ::close(nDir);
        nDir = nNext;
        found /= name;
    }
    struct stat st {};
    const bool bFile = nDir >= 0 && ::fstat(nDir, &st) == 0 && S_ISREG(st.st_mode);
    if (nDir >= 0) {
        ::close(nDir);
    }
    if (bFile) {
        a_out = found;
    }
    return bFile;
}

SimFiles::SimFiles(const fs::path& a_stateDir, const fs::path& a_factoryDir)
{
    const auto& layout = kStateDrives;
    // Emptying a folder tree costs the start a millisecond or more: what the
    // emptied drives held is moved aside under a name of this process and
    // removed later (dropEmptiedContent), with what an earlier process that
    // ended first left there.
    constexpr std::string_view kEmptied = ".emptied-";
    const std::string strAside = "." + std::to_string(::getpid()) + std::string(kEmptied);
    std::error_code ec;
    for (fs::directory_iterator it(a_stateDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.front() == '.' && name.find(kEmptied) != std::string::npos) {
            m_toDrop.push_back(it->path());
        }
    }
    for (const auto& d : layout) {
        const fs::path root = a_stateDir / d.strFolder;
        ec.clear();
        if (d.bWipe) {
            const fs::path aside = a_stateDir / (strAside + d.strFolder);
            if (::rename(root.c_str(), aside.c_str()) == 0) {
                m_toDrop.push_back(aside);
            } else if (errno != ENOENT) {
                fs::remove_all(root, ec);
            }
        }
        fs::create_directories(root, ec);
        m_drives[d.chLetter] = Drive{root, d.bReadOnly, d.bRemovable, d.bWipe};
    }
    fs::path factory = a_factoryDir;
    if (factory.empty()) {
        factory = a_stateDir / "B";
        std::error_code ec;
        fs::create_directories(factory, ec);
    }
    m_drives['B'] = Drive{factory, true, false};
    for (auto& [chLetter, drive] : m_drives) {
        drive.nRootFd = ::open(drive.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    m_rootWatches.fill(-1);
}

SimFiles::~SimFiles()
{
    dropEmptiedContent();
    dropRecentLocked();
    forgetLookUpsLocked(true);
    for (auto& [chLetter, drive] : m_drives) {
        if (drive.nRootFd >= 0) {
            ::close(drive.nRootFd);
        }
    }
    for (const FileSlot& slot : m_fileSlots) {
        if (slot.bOpen && slot.file.nFd >= 0) {
            ::close(slot.file.nFd);
        }
    }
    for (auto& [h, d] : m_dirs) {
        ::closedir(d);
    }
}

void SimFiles::dropEmptiedContent()
{
    for (const fs::path& folder : m_toDrop) {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    m_toDrop.clear();
}

fs::path SimFiles::driveRoot(char a_chDrive) const
{
    const auto it = m_drives.find(static_cast<char>(std::toupper(static_cast<unsigned char>(a_chDrive))));
    return it == m_drives.end() ? fs::path() : it->second.root;
}

int32_t SimFiles::fail(int32_t a_nError)
{
    t_nLastError = a_nError;
    return -1;
}

int32_t SimFiles::failErrno()
{
    return fail(mapErrno(errno));
}

bool SimFiles::resolve(const char* a_strPath, Resolved& a_out)
{
    if (a_strPath == nullptr) {
        fail(HOST_FS_ERR_INVALID);
        return false;
    }
    const std::string_view path(a_strPath);
    size_t pos = 0;
    const char chDrive = driveOf(path, pos);
    Drive drive;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_drives.find(chDrive);
        if (it == m_drives.end() || (it->second.bRemovable && !m_bRemovablePresent)) {
            fail(HOST_FS_ERR_NO_DEVICE);
            return false;
        }
        drive = it->second;
    }

    std::vector<std::string> segments;
    if (!forEachSegment(path.substr(pos), [&](std::string_view a_seg) { segments.emplace_back(a_seg); })) {
        fail(HOST_FS_ERR_ACCESS);  // never above the drive's folder
        return false;
    }

    // One lstat per segment tells that it exists and that it is no link; a
    // name in another case is looked for in the folder's listing. The folder
    // of the last segment, once found, is remembered by the path as written:
    // the next time one lstat confirms it is still a folder (no link). So is
    // a missing entry on the way or at its end (a file looked for on the
    // writable drive first): while the folder above it keeps its modification
    // time, one lstat of that folder tells it is still missing. A folder key
    // and a path key that are the same text say the same of the same walk.
    m_unResolves.fetch_add(1);
    fs::path current = drive.root;
    bool bExisting = true;
    struct stat st {};
    bool bHaveStat = false;  // st is the lstat of current (the drive's root is looked at only when needed)
    size_t unFirst = 0;
    std::string pathKey(1, chDrive);
    size_t unFolderKeyLen = 0;
    for (const std::string& seg : segments) {
        unFolderKeyLen = pathKey.size();
        pathKey += '/';
        pathKey += seg;
    }
    const std::string folderKey = segments.size() >= 2 ? pathKey.substr(0, unFolderKeyLen) : std::string();
    if (!segments.empty()) {
        std::lock_guard lock(m_listingMutex);
        const auto stillMissing = [&](const std::string& a_key) {
            const Missing* pMissing = stillMissingLocked(drive.nRootFd, a_key, st);
            if (pMissing == nullptr) {
                return false;
            }
            current = pMissing->folder;
            bExisting = false;
            unFirst = pMissing->unSegment;
            return true;
        };
        if (!stillMissing(pathKey)) {
            const auto it = folderKey.empty() ? m_folders.end() : m_folders.find(folderKey);
            if (it != m_folders.end() && ::lstat(it->second.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                current = it->second;
                bHaveStat = true;
                unFirst = segments.size() - 1;
            } else if (!folderKey.empty()) {
                stillMissing(folderKey);
            }
        }
    }
    for (size_t i = unFirst; i < segments.size(); ++i) {
        const std::string& seg = segments[i];
        if (i + 1 == segments.size() && unFirst == 0 && bExisting && !folderKey.empty()) {
            std::lock_guard lock(m_listingMutex);
            if (m_folders.size() >= FOLDER_CACHE_SIZE) {
                m_folders.clear();
            }
            m_folders[folderKey] = current;
        }
        if (!bExisting) {
            current /= seg;
            continue;
        }
        struct stat parent = st;
        fs::path next = current / seg;
        if (::lstat(next.c_str(), &st) != 0) {
            std::string found;
            const bool bParent = bHaveStat || ::lstat(current.c_str(), &parent) == 0;
            if (bParent && findNoCase(current, parent, seg, found) && ::lstat((current / found).c_str(), &st) == 0) {
                next = current / found;
            } else {
                bExisting = false;
                if (bParent && S_ISDIR(parent.st_mode) && settled(parent.st_mtim)) {
                    std::lock_guard lock(m_listingMutex);
                    if (m_missing.size() >= FOLDER_CACHE_SIZE) {
                        m_missing.clear();
                    }
                    m_missing[i + 1 < segments.size() ? folderKey : pathKey] =
                        Missing{current, current.lexically_relative(drive.root).native(), parent.st_mtim, i};
                }
            }
        }
        current = std::move(next);
        bHaveStat = bExisting;
        if (bExisting && S_ISLNK(st.st_mode)) {
            fail(HOST_FS_ERR_ACCESS);  // links could lead out of the drive
            return false;
        }
    }
    a_out.host = current;
    a_out.bReadOnly = readOnly(chDrive, drive);
    a_out.bVolatile = drive.bVolatile;
    a_out.bIsRoot = segments.empty();
    a_out.bExists = bExisting && !segments.empty();
    a_out.st = st;
    return true;
}

const SimFiles::Missing* SimFiles::stillMissingLocked(int a_nRootFd, std::string_view a_key, struct stat& a_st)
{
    const auto miss = m_missing.find(a_key);
    if (miss == m_missing.end() ||
        (a_nRootFd >= 0 ? ::fstatat(a_nRootFd, miss->second.below.c_str(), &a_st, AT_SYMLINK_NOFOLLOW)
                        : ::lstat(miss->second.folder.c_str(), &a_st)) != 0 ||
        !S_ISDIR(a_st.st_mode) || !sameTime(a_st.st_mtim, miss->second.mtime) || !settled(a_st.st_mtim)) {
        return nullptr;
    }
    return &miss->second;
}

// Look-ups for reading are kept while the folders on their way stay. A
// path's folders are opened one segment at a time beneath the drive's folder
// without following links, and each is watched before anything in it is
// looked up: a new, removed or renamed entry in a folder on the way, a change
// of its rights, or the folder itself moving away reports on that folder's
// watch. The reports are read before every answer (the kernel queues them
// before the change's call returns), and every look-up through a folder that
// reported is dropped. So a kept folder is, at each answer, the very folder
// the path names now, below the drive and reached without a link, and no kept
// look-up can lead out of the drive. The file itself is looked at anew in its
// folder every time without following a link, so its status is never old;
// its kept bytes are used only while it is the same file (device and inode)
// with the same size and times, i.e. the very file read safely before.
SimFiles::LookUp SimFiles::lookUpLocked(const char* a_strPath, Resolved& a_out, const KeptLookUp*& a_pKept,
                                        std::shared_ptr<const std::string>& a_content)
{
    if (a_strPath == nullptr) {
        fail(HOST_FS_ERR_INVALID);
        return LookUp::Refused;
    }
    const std::string_view path(a_strPath);
    size_t pos = 0;
    const char chDrive = driveOf(path, pos);
    const auto drive = m_drives.find(chDrive);  // the drives are set once, at construction
    if (drive == m_drives.end() || (drive->second.bRemovable && !m_bRemovablePresent)) {
        fail(HOST_FS_ERR_NO_DEVICE);
        return LookUp::Refused;
    }
    // What changed on the drives is known before anything kept is used: the
    // reports are read once after each input, not by every look-up.
    m_unResolves.fetch_add(1);
    if (m_nWatches >= 0 && (m_bReportsDue.exchange(false, std::memory_order_acq_rel) || !m_bReportsOnInput.load())) {
        readReportsLocked();
    }
    auto it = m_keptLookUps.end();
    if (m_last.unDropped == m_unKeptDrops && m_last.path == path) {
        it = m_last.it;
    }
    if (it == m_keptLookUps.end()) {
        const LookUp found = findKeptLocked(path.substr(pos), chDrive, drive->second, it);
        if (found != LookUp::Found) {
            return found;
        }
        m_last.path.assign(path);
        m_last.it = it;
        m_last.unDropped = m_unKeptDrops;
    }
    a_out = Resolved{};
    a_out.bReadOnly = readOnly(chDrive, drive->second);
    a_out.bVolatile = drive->second.bVolatile;
    const KeptLookUp& kept = it->second;
    struct stat st {};
    if (kept.nFolderFd < 0) {
        return LookUp::Missing;
    }
    // The entry found stands while its folder reports nothing (a new, removed
    // or renamed entry there would); one removed just now has no links left.
    int nStat = kept.nFd >= 0 ? ::fstat(kept.nFd, &st) : ::fstatat(kept.nFolderFd, kept.name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    if (nStat == 0 && st.st_nlink == 0) {
        errno = ENOENT;
        nStat = -1;
    }
    if (nStat != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return LookUp::Missing;  // gone just now: the report comes with the next look-up
        }
        failErrno();
        return LookUp::Refused;
    }
    if (S_ISLNK(st.st_mode)) {
        fail(HOST_FS_ERR_ACCESS);  // links could lead out of the drive
        return LookUp::Refused;
    }
    a_out.bExists = true;
    a_out.st = st;
    a_pKept = &kept;
    a_content = keptContentLocked(st);
    return LookUp::Found;
}

SimFiles::LookUp SimFiles::findKeptLocked(std::string_view a_path, char a_chDrive, const Drive& a_drive,
                                          std::map<std::string, KeptLookUp, std::less<>>::iterator& a_it)
{
    t_key.assign(1, a_chDrive);
    t_ends.clear();
    const bool bBelow = forEachSegment(a_path, [](std::string_view a_seg) {
        t_key += '/';
        t_key.append(a_seg);
        t_ends.push_back(t_key.size());
    });
    if (!bBelow) {
        fail(HOST_FS_ERR_ACCESS);  // never above the drive's folder
        return LookUp::Refused;
    }
    if (t_ends.empty() || a_drive.nRootFd < 0) {
        return LookUp::Left;
    }
    if (m_nWatches < 0 && !openWatchesLocked()) {  // nothing watched yet: no reports to read
        return LookUp::Left;
    }
    a_it = m_keptLookUps.find(std::string_view(t_key));
    return a_it != m_keptLookUps.end() ? LookUp::Found : walkLocked(a_chDrive, a_drive, a_it);
}

SimFiles::LookUp SimFiles::walkLocked(char a_chDrive, const Drive& a_drive,
                                      std::map<std::string, KeptLookUp, std::less<>>::iterator& a_it)
{
    // Watches stay on folders no longer kept until the instance goes: a new
    // watch's number tells how many were ever set.
    if (m_watchedFolders.size() >= WATCHED_FOLDERS_MAX || m_keptLookUps.size() >= KEPT_LOOKUPS_MAX ||
        m_nLastWatch >= WATCHES_MAX) {
        forgetLookUpsLocked(true);
        if (m_nWatches < 0 && !openWatchesLocked()) {
            return LookUp::Left;
        }
    }
    const std::string_view key(t_key);
    const auto segment = [&key](size_t a_unIndex) {
        const size_t unStart = (a_unIndex == 0 ? 1 : t_ends[a_unIndex - 1]) + 1;
        return std::string(key.substr(unStart, t_ends[a_unIndex] - unStart));
    };
    int& nRootWatch = m_rootWatches[static_cast<size_t>(a_chDrive - 'A')];
    if (nRootWatch < 0 && (nRootWatch = watchLocked(a_drive.nRootFd)) < 0) {
        return LookUp::Left;
    }
    // From the deepest folder on the way that is watched already.
    const size_t unFolders = t_ends.size() - 1;
    size_t unFirst = 0;
    int nDir = a_drive.nRootFd;
    std::vector<int> wds{nRootWatch};
    for (size_t k = unFolders; k > 0; --k) {
        const auto folder = m_watchedFolders.find(key.substr(0, t_ends[k - 1]));
        if (folder != m_watchedFolders.end()) {
            nDir = folder->second.nFd;
            wds = folder->second.wds;
            unFirst = k;
            break;
        }
    }
    const auto keep = [this, &key, &a_it, &wds](int a_nFolderFd, std::string a_name, int a_nFd) {
        a_it = m_keptLookUps.try_emplace(std::string(key), KeptLookUp{a_nFolderFd, std::move(a_name), std::move(wds), a_nFd, nullptr}).first;
    };
    // A name as written, else the first entry that equals it without case. A
    // link refuses a folder; in the last place it is found and refused by
    // each look-up, as the file may become one.
    std::string name;
    const auto openBeneath = [](int a_nDir, const std::string& a_seg, int a_nFlags) {
        struct open_how how {};
        how.flags = static_cast<uint64_t>(a_nFlags | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        const long lFd = ::syscall(SYS_openat2, a_nDir, a_seg.c_str(), &how, sizeof(how));
        if (lFd >= 0 || (errno != ENOSYS && errno != EPERM)) {
            return static_cast<int>(lFd);
        }
        // Without openat2 (an older kernel, a filter, a tool that runs us): a
        // segment is one name, never "." or "..", so opening it without
        // following a link stays beneath the folder just as well.
        const int nFd = ::openat(a_nDir, a_seg.c_str(), a_nFlags | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (nFd < 0 && errno == ENOTDIR && (a_nFlags & O_DIRECTORY) != 0 &&
            ::fstatat(a_nDir, a_seg.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            errno = ELOOP;  // a link in a folder's place, as openat2 refuses it
        }
        return nFd;
    };
    const auto find = [&name, &openBeneath](int a_nDir, std::string a_seg, int a_nFlags) {
        const int nFd = openBeneath(a_nDir, a_seg, a_nFlags);
        if (nFd >= 0 || errno != ENOENT) {
            name = std::move(a_seg);
            return nFd;
        }
        if (!findNoCaseAt(a_nDir, a_seg, name)) {
            errno = ENOENT;
            return -1;
        }
        return openBeneath(a_nDir, name, a_nFlags);
    };
    for (size_t i = unFirst; i < unFolders; ++i) {
        const int nFd = find(nDir, segment(i), O_PATH | O_DIRECTORY);
        if (nFd < 0) {
            if (errno != ENOENT && errno != ENOTDIR) {
                failErrno();  // a link on the way, or no right to look
                return LookUp::Refused;
            }
            keep(-1, std::string(), -1);
            return LookUp::Missing;
        }
        const int wd = watchLocked(nFd);
        if (wd < 0) {
            ::close(nFd);
            return LookUp::Left;
        }
        wds.push_back(wd);
        m_watchedFolders.insert_or_assign(std::string(key.substr(0, t_ends[i])), WatchedFolder{nFd, wds});
        nDir = nFd;
    }
    const int nFd = find(nDir, segment(unFolders), O_PATH | O_NOFOLLOW);
    if (nFd < 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            failErrno();
            return LookUp::Refused;
        }
        keep(-1, std::string(), -1);
        return LookUp::Missing;
    }
    if (m_unEntryFds < ENTRY_FDS_MAX) {
        ++m_unEntryFds;
        keep(nDir, std::move(name), nFd);
    } else {
        ::close(nFd);
        keep(nDir, std::move(name), -1);
    }
    return LookUp::Found;
}

bool SimFiles::openWatchesLocked()
{
    m_nWatches = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ++m_unWatchesGeneration;
    return m_nWatches >= 0;
}

int SimFiles::watchLocked(int a_nFd)
{
    // The folder the descriptor holds, not whatever its path names by now.
    char link[32];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", a_nFd);
    const int wd = ::inotify_add_watch(m_nWatches, link,
                                       IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                           IN_MOVE_SELF | IN_ONLYDIR);
    m_nLastWatch = std::max(m_nLastWatch, wd);
    return wd;
}

void SimFiles::readReportsLocked()
{
    alignas(struct inotify_event) char buf[4096];
    std::vector<int> wds;  // the watches that reported, each once
    for (;;) {
        const ssize_t n = ::read(m_nWatches, buf, sizeof(buf));
        if (n <= 0) {
            break;
        }
        for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
            const auto* pEvent = reinterpret_cast<const struct inotify_event*>(buf + off);
            if ((pEvent->mask & IN_Q_OVERFLOW) != 0) {
                forgetLookUpsLocked(false);  // reports were lost: nothing kept can be trusted
            } else if (std::find(wds.begin(), wds.end(), pEvent->wd) == wds.end()) {
                wds.push_back(pEvent->wd);
            }
            if ((pEvent->mask & IN_IGNORED) != 0) {
                std::replace(m_rootWatches.begin(), m_rootWatches.end(), pEvent->wd, -1);
            }
            off += static_cast<ssize_t>(sizeof(struct inotify_event) + pEvent->len);
        }
    }
    if (!wds.empty()) {
        forgetWatchesLocked(wds);
    }
}

void SimFiles::forgetWatchesLocked(const std::vector<int>& a_wds)
{
    const auto through = [&a_wds](const std::vector<int>& a_way) {
        return std::find_first_of(a_way.begin(), a_way.end(), a_wds.begin(), a_wds.end()) != a_way.end();
    };
    const size_t unDropped = std::erase_if(m_keptLookUps, [this, &through](const auto& a_kept) {
        if (!through(a_kept.second.wds)) {
            return false;
        }
        closeEntryLocked(a_kept.second);
        return true;
    });
    if (unDropped != 0) {
        ++m_unKeptDrops;  // only an erase can leave m_last or m_recent pointing at nothing
    }
    std::erase_if(m_watchedFolders, [&through](const auto& a_folder) {
        if (!through(a_folder.second.wds)) {
            return false;
        }
        ::close(a_folder.second.nFd);
        return true;
    });
}

void SimFiles::closeEntryLocked(const KeptLookUp& a_kept)
{
    if (a_kept.nFd >= 0) {
        ::close(a_kept.nFd);
        --m_unEntryFds;
    }
    if (a_kept.read != nullptr) {
        a_kept.read.reset();  // closed with the last handle reading through it
        --m_unReadFds;
    }
}

void SimFiles::forgetLookUpsLocked(bool a_bWatchesToo)
{
    for (const auto& [key, kept] : m_keptLookUps) {
        closeEntryLocked(kept);
    }
    ++m_unKeptDrops;
    m_keptLookUps.clear();
    for (const auto& [key, folder] : m_watchedFolders) {
        ::close(folder.nFd);
    }
    m_watchedFolders.clear();
    if (a_bWatchesToo && m_nWatches >= 0) {
        ++m_unWatchesGeneration;
        ::close(m_nWatches);
        m_nWatches = -1;
        ++m_unWatchesGeneration;
        m_nLastWatch = 0;
        m_rootWatches.fill(-1);
    }
}

void SimFiles::dropRecentLocked()
{
    m_recent.pKept = nullptr;
    m_recent.content.reset();
    m_recent.path.clear();
    m_recent.unResolves = 0;
}

bool SimFiles::findNoCase(const fs::path& a_dir, const struct stat& a_dirStat, const std::string& a_seg, std::string& a_found)
{
    // A listing is kept while its folder's modification time stays; a folder
    // changed within the last second is read again, as a change in the same
    // clock tick would not show in the time.
    const std::string key = a_dir.string();
    const timespec mtime = a_dirStat.st_mtim;
    std::lock_guard lock(m_listingMutex);
    auto it = m_listings.find(key);
    if (it == m_listings.end() || !settled(mtime) || !sameTime(it->second.mtime, mtime)) {
        Listing listing{mtime, {}};
        if (DIR* d = ::opendir(a_dir.c_str())) {
            while (const dirent* e = ::readdir(d)) {
                listing.names.emplace_back(e->d_name);
            }
            ::closedir(d);
        }
        it = m_listings.insert_or_assign(key, std::move(listing)).first;
    }
    for (const std::string& name : it->second.names) {
        if (equalsNoCase(name, a_seg)) {
            a_found = name;
            return true;
        }
    }
    return false;
}

bool SimFiles::hostPath(const std::string& a_strPath, fs::path& a_out)
{
    Resolved r;
    if (!resolve(a_strPath.c_str(), r)) {
        return false;
    }
    a_out = r.host;
    return true;
}

void SimFiles::setRemovablePresent(bool a_bPresent)
{
    std::vector<HostMediumCallback> callbacks;
    {
        std::lock_guard lock(m_mutex);
        if (m_bRemovablePresent == a_bPresent) {
            return;
        }
        m_bRemovablePresent = a_bPresent;
        callbacks = m_callbacks;
    }
    for (HostMediumCallback cb : callbacks) {
        cb(a_bPresent ? 1 : 0);
    }
}

bool SimFiles::isRemovablePresent()
{
    std::lock_guard lock(m_mutex);
    return m_bRemovablePresent;
}

size_t SimFiles::openFileCount()
{
    std::lock_guard lock(m_mutex);
    return m_fileSlots.size() - m_freeFileSlots.size() + m_dirs.size();
}

void SimFiles::fillStat(const struct stat& a_st, bool a_bReadOnly, HostFsStat* a_pStat)
{
    uint32_t unAttr = 0;
    if (S_ISDIR(a_st.st_mode)) {
        unAttr |= HOST_FS_ATTR_DIRECTORY;
    } else {
        unAttr |= HOST_FS_ATTR_ARCHIVE;
    }
    if (a_bReadOnly || (a_st.st_mode & S_IWUSR) == 0) {
        unAttr |= HOST_FS_ATTR_READONLY;
    }
    a_pStat->unAttributes = unAttr;
    a_pStat->ullSize = S_ISDIR(a_st.st_mode) ? 0 : static_cast<uint64_t>(a_st.st_size);
    a_pStat->unCTime = toDriveTime(a_st.st_ctime);
    a_pStat->unATime = toDriveTime(a_st.st_atime);
    a_pStat->unMTime = toDriveTime(a_st.st_mtime);
    a_pStat->unCTimeNs = static_cast<uint32_t>(a_st.st_ctim.tv_nsec);
    a_pStat->unMTimeNs = static_cast<uint32_t>(a_st.st_mtim.tv_nsec);
    a_pStat->ullDevice = static_cast<uint64_t>(a_st.st_dev);
    a_pStat->ullInode = static_cast<uint64_t>(a_st.st_ino);
    // The kernel stamps files from its coarse clock: a change after this look
    // gets a time at or after it.
    timespec now{};
    if (s_bLookTimeTold) {
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
    }
    a_pStat->unLookTime = s_bLookTimeTold ? toDriveTime(now.tv_sec) : 0;
    a_pStat->unLookTimeNs = static_cast<uint32_t>(now.tv_nsec);
}

bool SimFiles::setDriveReadOnly(char a_chLetter, bool a_bReadOnly)
{
    const ChangeScope change{this};
    const auto drive = m_drives.find(static_cast<char>(std::toupper(static_cast<unsigned char>(a_chLetter))));
    if (drive == m_drives.end() || drive->second.bReadOnly) {
        return false;
    }
    const uint32_t unBit = 1u << (drive->first - 'A');
    if (a_bReadOnly) {
        m_unWriteProtected.fetch_or(unBit);
    } else {
        m_unWriteProtected.fetch_and(~unBit);
    }
    return true;
}

int32_t SimFiles::mkdir(const char* a_strPath, int32_t)
{
    const ChangeScope change{this};
    Resolved r;
    if (!resolve(a_strPath, r)) {
        return -1;
    }
    if (r.bReadOnly) {
        return fail(HOST_FS_ERR_READ_ONLY);
    }
    if (::mkdir(r.host.c_str(), 0777) != 0) {
        return failErrno();
    }
    return 0;
}

int32_t SimFiles::mkdirHier(const char* a_strPath, int32_t)
{
    const ChangeScope change{this};
    Resolved r;
    if (!resolve(a_strPath, r)) {
        return -1;
    }
    struct stat st;
    if (::stat(r.host.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode) ? 0 : fail(HOST_FS_ERR_EXISTS);
    }
    if (r.bReadOnly) {
        return fail(HOST_FS_ERR_READ_ONLY);
    }
    std::error_code ec;
    fs::create_directories(r.host, ec);
    if (ec) {
        return fail(mapErrno(ec.value()));
    }
    return 0;
}

int32_t SimFiles::stat(const char* a_strPath, HostFsStat* a_pStat)
{
    // Where the file is (and its kept bytes) stays for an open right behind.
    Resolved r;
    const KeptLookUp* pKept = nullptr;
    std::shared_ptr<const std::string> content;
    {
        std::unique_lock lock(m_listingMutex);
        const LookUp found = lookUpLocked(a_strPath, r, pKept, content);
        if (found == LookUp::Refused) {
            return -1;
        }
        if (found == LookUp::Left) {
            lock.unlock();
            if (!resolve(a_strPath, r)) {
                return -1;
            }
            lock.lock();
        }
        dropRecentLocked();
        if (r.bExists) {
            if (a_pStat != nullptr) {
                fillStat(r.st, r.bReadOnly, a_pStat);
            }
            m_recent.path.assign(a_strPath);
            m_recent.r = std::move(r);
            m_recent.pKept = pKept;
            m_recent.content = std::move(content);
            m_recent.unResolves = m_unResolves.load();
            m_recent.unDropped = m_unKeptDrops;
            return 0;
        }
    }
    if (!r.bIsRoot) {
        return fail(HOST_FS_ERR_NOT_FOUND);
    }
    struct stat st {};
    if (::lstat(r.host.c_str(), &st) != 0) {
        return failErrno();
    }
    if (a_pStat != nullptr) {
        fillStat(st, r.bReadOnly, a_pStat);
    }
    return 0;
}

int32_t SimFiles::exists(const char* a_strPath)
{
    Resolved r;
    if (!resolve(a_strPath, r)) {
        return -1;
    }
    return r.bExists || (r.bIsRoot && pathExists(r.host)) ? 0 : fail(HOST_FS_ERR_NOT_FOUND);
}

int32_t SimFiles::rmdirR(const char* a_strPath, int32_t)
{
    const ChangeScope change{this};
    Resolved r;
    if (!resolve(a_strPath, r)) {
        return -1;
    }
    if (r.bReadOnly) {
        return fail(HOST_FS_ERR_READ_ONLY);
    }
    if (r.bIsRoot) {
        return fail(HOST_FS_ERR_ACCESS);  // the drive itself stays
    }
    struct stat st;
    if (::lstat(r.host.c_str(), &st) != 0) {
        return failErrno();
    }
    if (!S_ISDIR(st.st_mode)) {
        return fail(HOST_FS_ERR_NOT_FOUND);
    }
    std::error_code ec;
    fs::remove_all(r.host, ec);  // does not follow links
    return ec ? fail(mapErrno(ec.value())) : 0;
}

int32_t SimFiles::unlink(const char* a_strPath)
{
    const ChangeScope change{this};
    Resolved r;
    if (!resolve(a_strPath, r)) {
        return -1;
    }
    if (r.bReadOnly) {
        return fail(HOST_FS_ERR_READ_ONLY);
    }
    if (::unlink(r.host.c_str()) != 0) {
        return failErrno();
    }
    return 0;
}

int32_t SimFiles::rename(const char* a_strFrom, const char* a_strNewName)
{
    const ChangeScope change{this};
    Resolved from;
    if (a_strNewName == nullptr || !resolve(a_strFrom, from)) {
        return a_strNewName == nullptr ? fail(HOST_FS_ERR_INVALID) : -1;
    }
    const std::string name = lastSegment(a_strNewName);
    if (name.empty() || name == "." || name == ".." || from.bIsRoot) {
        return fail(HOST_FS_ERR_INVALID);
    }
    if (from.bReadOnly) {
        return fail(HOST_FS_ERR_READ_ONLY);
    }
    // Like the controller's drives, a rename never replaces: an existing entry
    // of that name (in any case) refuses it, unless it is the file itself.
    Resolved to;
    const std::string fromPath = a_strFrom;
    const size_t unSlash = fromPath.find_last_of("/\\");
    const size_t unFolderLen = unSlash != std::string::npos ? unSlash + 1 : fromPath.size() >= 2 && fromPath[1] == ':' ? 2 : 0;
    const std::string toPath = fromPath.substr(0, unFolderLen) + name;
    if (resolve(toPath.c_str(), to) && pathExists(to.host) && to.host != from.host) {
        return fail(HOST_FS_ERR_EXISTS);
    }
    const fs::path target = from.host.parent_path() / name;
    if (::rename(from.host.c_str(), target.c_str()) != 0) {
        return failErrno();
    }
    return 0;
}

int32_t SimFiles::copy(const char* a_strFrom, const char* a_strTo)
{
    const ChangeScope change{this};
    Resolved from;
    Resolved to;
    if (!resolve(a_strFrom, from) || !resolve(a_strTo, to)) {
        return -1;
    }
    if (to.bReadOnly) {
        return fail(HOST_FS_ERR_READ_ONLY);
    }
    const int nIn = ::open(from.host.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (nIn < 0) {
        return failErrno();
    }
    struct stat st;
    if (::fstat(nIn, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(nIn);
        return fail(HOST_FS_ERR_IS_DIR);
    }
    const int nOut = ::open(to.host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (nOut < 0) {
        const int32_t nErr = mapErrno(errno);
        ::close(nIn);
        return fail(nErr);
    }
    char buf[16384];
    int32_t nResult = 0;
    for (;;) {
        const ssize_t n = ::read(nIn, buf, sizeof(buf));
        if (n == 0) {
            break;
        }
        if (n < 0 || ::write(nOut, buf, static_cast<size_t>(n)) != n) {
            nResult = failErrno();
            break;
        }
    }
    ::close(nIn);
    ::close(nOut);
    return nResult;
}

int64_t SimFiles::open(const char* a_strPath, int32_t a_nFlags, int32_t a_nMode, int32_t)
{
    // Callers stat a file before they open it: with no path resolved in
    // between, that stat's walk stands. A read takes the file's kept bytes or
    // opens it in the folder the stat's look-up found (kept folders go only
    // when a path is resolved). A write never takes a look-up for reading.
    const bool bWrites = (a_nFlags & (HOST_FS_O_WRONLY | HOST_FS_O_RDWR | HOST_FS_O_APPEND | HOST_FS_O_CREAT |
                                      HOST_FS_O_TRUNC)) != 0;
    const ChangeScope change{bWrites ? this : nullptr};
    Resolved r;
    bool bResolved = false;
    int nFd = -1;  // opened where the look-up found it, r.st its fstat
    std::shared_ptr<const std::string> content;
    std::shared_ptr<const ReadFd> shared;  // a large file's descriptor, kept with its look-up
    if (a_strPath != nullptr) {
        std::lock_guard lock(m_listingMutex);
        const KeptLookUp* pKept = m_recent.pKept;
        if (m_recent.unResolves == m_unResolves.load() && m_recent.unDropped == m_unKeptDrops && m_recent.path == a_strPath &&
            (pKept == nullptr || !bWrites)) {
            r = std::move(m_recent.r);
            content = std::move(m_recent.content);
            bResolved = true;
        }
        dropRecentLocked();
        if (bResolved && pKept != nullptr && content == nullptr && !S_ISDIR(r.st.st_mode)) {
            shared = keptReadFdLocked(*pKept, r.st);
            nFd = shared != nullptr ? shared->nFd : ::openat(pKept->nFolderFd, pKept->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (shared == nullptr && (nFd < 0 || ::fstat(nFd, &r.st) != 0)) {
                failErrno();
                if (nFd >= 0) {
                    ::close(nFd);
                }
                return HOST_FS_INVALID_HANDLE;
            }
            if (shared == nullptr && S_ISREG(r.st.st_mode) && r.st.st_size > CONTENT_FILE_MAX) {
                shared = keepReadFdLocked(*pKept, nFd, r.st);
            }
        }
    }
    if (!bResolved && !resolve(a_strPath, r)) {
        return HOST_FS_INVALID_HANDLE;
    }
    int nFlags = O_NOFOLLOW | O_CLOEXEC;
    switch (a_nFlags & 3) {
    case HOST_FS_O_WRONLY:
        nFlags |= O_WRONLY;
        break;
    case HOST_FS_O_RDWR:
        nFlags |= O_RDWR;
        break;
    default:
        nFlags |= O_RDONLY;
        break;
    }
    if (bWrites && r.bReadOnly) {
        fail(HOST_FS_ERR_READ_ONLY);
        return HOST_FS_INVALID_HANDLE;
    }
    if (a_nFlags & HOST_FS_O_APPEND) {
        nFlags |= O_APPEND;
    }
    if (a_nFlags & HOST_FS_O_CREAT) {
        nFlags |= O_CREAT;
    }
    if (a_nFlags & HOST_FS_O_TRUNC) {
        nFlags |= O_TRUNC;
    }
    if ((r.bExists && S_ISDIR(r.st.st_mode)) || r.bIsRoot) {
        if (nFd >= 0 && shared == nullptr) {
            ::close(nFd);
        }
        fail(HOST_FS_ERR_IS_DIR);
        return HOST_FS_INVALID_HANDLE;
    }
    const mode_t mode = a_nMode != HOST_FS_MODE_DEFAULT ? static_cast<mode_t>(a_nMode & 0777) : 0666;
    if (content != nullptr || shared != nullptr) {
        // The kept bytes or the shared descriptor alone.
    } else if (nFd >= 0) {
        content = contentOf(nFd, r.st);
    } else {
        nFd = ::open(r.host.c_str(), nFlags, mode);
    }
    // A file that was there keeps its bits unless the caller asked for others.
    if (nFd >= 0 && (a_nFlags & HOST_FS_O_CREAT) != 0 && a_nMode != HOST_FS_MODE_DEFAULT && ::fchmod(nFd, mode) != 0) {
        const int nErrno = errno;
        ::close(nFd);
        nFd = -1;
        errno = nErrno;
    }
    if (nFd < 0 && content == nullptr) {
        failErrno();
        return HOST_FS_INVALID_HANDLE;
    }
    std::lock_guard lock(m_mutex);
    uint32_t unSlot = 0;
    if (!m_freeFileSlots.empty()) {
        unSlot = m_freeFileSlots.back();
        m_freeFileSlots.pop_back();
    } else {
        unSlot = static_cast<uint32_t>(m_fileSlots.size());
        m_fileSlots.emplace_back();
    }
    FileSlot& slot = m_fileSlots[unSlot];
    slot.file = OpenFile{nFd, HOST_FS_ERR_NONE, false, std::move(content), 0, r.bVolatile, std::move(shared)};
    slot.bOpen = true;
    // 1 .. 2^31-1: a handle stays positive and never 0.
    slot.unGeneration = slot.unGeneration % 0x7FFFFFFFu + 1;
    return static_cast<int64_t>(slot.unGeneration) << 32 | unSlot;
}

SimFiles::FileSlot* SimFiles::slotLocked(int64_t a_hFile)
{
    const uint64_t unSlot = static_cast<uint64_t>(a_hFile) & 0xFFFFFFFFu;
    if (a_hFile <= 0 || unSlot >= m_fileSlots.size()) {
        return nullptr;
    }
    FileSlot& slot = m_fileSlots[unSlot];
    return slot.bOpen && slot.unGeneration == static_cast<uint64_t>(a_hFile) >> 32 ? &slot : nullptr;
}

std::shared_ptr<const SimFiles::ReadFd> SimFiles::keptReadFdLocked(const KeptLookUp& a_kept, const struct stat& a_st)
{
    // The look-up's status is the file's the path names now: the kept
    // descriptor stands for it while it is that file, unchanged since it was opened.
    const std::shared_ptr<const ReadFd>& read = a_kept.read;
    return read != nullptr && read->bSettled && sameFileVersion(read->st, a_st) ? read : nullptr;
}

std::shared_ptr<const SimFiles::ReadFd> SimFiles::keepReadFdLocked(const KeptLookUp& a_kept, int a_nFd, const struct stat& a_st)
{
    auto read = std::make_shared<const ReadFd>(a_nFd, a_st, changeSettled(a_st));
    if (a_kept.read != nullptr) {
        --m_unReadFds;
        a_kept.read.reset();
    }
    if (read->bSettled && m_unReadFds < READ_FDS_MAX) {
        a_kept.read = read;
        ++m_unReadFds;
    }
    return read;
}

size_t SimFiles::keptReadDescriptors()
{
    std::lock_guard lock(m_listingMutex);
    return m_unReadFds;
}

std::shared_ptr<const std::string> SimFiles::keptContentLocked(const struct stat& a_st)
{
    if (!S_ISREG(a_st.st_mode) || a_st.st_size > CONTENT_FILE_MAX) {
        return nullptr;
    }
    const auto it = m_contents.find({a_st.st_dev, a_st.st_ino});
    if (it == m_contents.end()) {
        return nullptr;
    }
    struct stat known {};
    known.st_size = it->second.size;
    known.st_mtim = it->second.mtime;
    known.st_ctim = it->second.ctime;
    return sameVersion(known, a_st) ? it->second.bytes : nullptr;
}

std::shared_ptr<const std::string> SimFiles::contentOf(int a_nFd, const struct stat& a_st)
{
    if (!S_ISREG(a_st.st_mode) || a_st.st_size > CONTENT_FILE_MAX || !settled(a_st.st_ctim)) {
        return nullptr;
    }
    {
        std::lock_guard lock(m_listingMutex);
        if (auto kept = keptContentLocked(a_st)) {
            return kept;
        }
    }
    auto bytes = std::make_shared<std::string>(static_cast<size_t>(a_st.st_size), '\0');
    for (size_t unHave = 0; unHave < bytes->size();) {
        const ssize_t n = ::pread(a_nFd, bytes->data() + unHave, bytes->size() - unHave, static_cast<off_t>(unHave));
        if (n <= 0) {
            return nullptr;
        }
        unHave += static_cast<size_t>(n);
    }
    // A write while the bytes were read would show in the times.
    struct stat after {};
    if (::fstat(a_nFd, &after) != 0 || !sameVersion(after, a_st)) {
        return nullptr;
    }
    const std::pair<dev_t, ino_t> key{a_st.st_dev, a_st.st_ino};
    std::lock_guard lock(m_listingMutex);
    if (m_unContentBytes + bytes->size() > CONTENT_CACHE_MAX) {
        m_contents.clear();
        m_unContentBytes = 0;
    }
    const auto it = m_contents.find(key);
    if (it != m_contents.end()) {
        m_unContentBytes -= it->second.bytes->size();
    }
    m_unContentBytes += bytes->size();
    m_contents[key] = Content{a_st.st_dev, a_st.st_ino, a_st.st_size, a_st.st_mtim, a_st.st_ctim, bytes};
    return bytes;
}

SimFiles::OpenFile* SimFiles::file(int64_t a_hFile)
{
    std::lock_guard lock(m_mutex);
    FileSlot* pSlot = slotLocked(a_hFile);
    if (pSlot == nullptr) {
        fail(HOST_FS_ERR_INVALID);
        return nullptr;
    }
    return &pSlot->file;
}

int32_t SimFiles::close(int64_t a_hFile)
{
    int nFd = -1;
    {
        std::lock_guard lock(m_mutex);
        FileSlot* pSlot = slotLocked(a_hFile);
        if (pSlot == nullptr) {
            return fail(HOST_FS_ERR_INVALID);
        }
        nFd = pSlot->file.shared != nullptr ? -1 : pSlot->file.nFd;  // a shared descriptor closes with its last user
        pSlot->file.content.reset();
        pSlot->file.shared.reset();
        pSlot->bOpen = false;
        m_freeFileSlots.push_back(static_cast<uint32_t>(a_hFile & 0xFFFFFFFF));
    }
    return nFd < 0 || ::close(nFd) == 0 ? 0 : failErrno();
}

int32_t SimFiles::error(int64_t a_hFile)
{
    OpenFile* f = file(a_hFile);
    return f ? f->nError : HOST_FS_ERR_INVALID;
}

int32_t SimFiles::read(int64_t a_hFile, void* a_pBuf, uint32_t a_unSize)
{
    m_unReadCalls.fetch_add(1, std::memory_order_relaxed);
    OpenFile* f = file(a_hFile);
    if (f == nullptr || (a_pBuf == nullptr && a_unSize != 0)) {
        return -1;
    }
    if (f->content) {
        const int64_t llLeft = std::max<int64_t>(0, static_cast<int64_t>(f->content->size()) - f->llPos);
        const uint32_t unCopy = static_cast<uint32_t>(std::min<int64_t>(llLeft, a_unSize));
        if (unCopy != 0) {
            std::memcpy(a_pBuf, f->content->data() + f->llPos, unCopy);
        }
        f->llPos += unCopy;
        f->bEof = unCopy < a_unSize;
        return static_cast<int32_t>(unCopy);
    }
    const ssize_t n = f->shared != nullptr ? ::pread(f->nFd, a_pBuf, a_unSize, static_cast<off_t>(f->llPos)) : ::read(f->nFd, a_pBuf, a_unSize);
    if (n < 0) {
        f->nError = mapErrno(errno);
        return fail(f->nError);
    }
    f->llPos += f->shared != nullptr ? n : 0;
    f->bEof = static_cast<uint32_t>(n) < a_unSize;
    return static_cast<int32_t>(n);
}

int32_t SimFiles::write(int64_t a_hFile, const void* a_pBuf, uint32_t a_unSize)
{
    OpenFile* f = file(a_hFile);
    if (f == nullptr || (a_pBuf == nullptr && a_unSize != 0)) {
        return -1;
    }
    uint32_t unSize = a_unSize;
    const int64_t llBudget = m_llWriteBudget.load();
    if (llBudget >= 0 && unSize > llBudget) {
        if (llBudget == 0) {
            f->nError = HOST_FS_ERR_NO_SPACE;
            return fail(f->nError);
        }
        unSize = static_cast<uint32_t>(llBudget);
    }
    const ssize_t n = ::write(f->nFd, a_pBuf, unSize);
    if (n < 0) {
        f->nError = mapErrno(errno);
        return fail(f->nError);
    }
    if (llBudget >= 0) {
        m_llWriteBudget -= n;
    }
    return static_cast<int32_t>(n);
}

int32_t SimFiles::seek(int64_t a_hFile, int64_t a_llOffset, int32_t a_nOrigin)
{
    OpenFile* f = file(a_hFile);
    if (f == nullptr) {
        return -1;
    }
    const int nWhence = a_nOrigin == 1 ? SEEK_CUR : a_nOrigin == 2 ? SEEK_END : SEEK_SET;
    struct stat st {};
    if (f->shared != nullptr && nWhence == SEEK_END && ::fstat(f->nFd, &st) != 0) {
        f->nError = mapErrno(errno);
        return fail(f->nError);
    }
    if ((f->content || f->shared) && a_nOrigin >= 0 && a_nOrigin <= 2) {
        const int64_t llEnd = f->content ? static_cast<int64_t>(f->content->size()) : static_cast<int64_t>(st.st_size);
        const int64_t llBase = nWhence == SEEK_SET ? 0 : nWhence == SEEK_CUR ? f->llPos : llEnd;
        if (a_llOffset < -llBase || a_llOffset > INT64_MAX - llBase) {
            f->nError = mapErrno(EINVAL);
            return fail(f->nError);
        }
        f->llPos = llBase + a_llOffset;
        f->bEof = false;
        return 0;
    }
    if (a_nOrigin < 0 || a_nOrigin > 2 || ::lseek(f->nFd, a_llOffset, nWhence) < 0) {
        f->nError = a_nOrigin < 0 || a_nOrigin > 2 ? HOST_FS_ERR_INVALID : mapErrno(errno);
        return fail(f->nError);
    }
    f->bEof = false;
    return 0;
}

int64_t SimFiles::tell(int64_t a_hFile)
{
    OpenFile* f = file(a_hFile);
    if (f == nullptr) {
        return -1;
    }
    if (f->content || f->shared) {
        return f->llPos;
    }
    const off_t pos = ::lseek(f->nFd, 0, SEEK_CUR);
    return pos < 0 ? failErrno() : static_cast<int64_t>(pos);
}

int32_t SimFiles::flush(int64_t a_hFile)
{
    // Writes go straight to the descriptor; a flush makes them durable, as the
    // controller's file service does before a file replaces another. The RAM
    // and temporary drives start empty anyway: waiting for the disk there only
    // delays the start, which writes its working copies to A:.
    OpenFile* f = file(a_hFile);
    if (f == nullptr) {
        return -1;
    }
    if (f->nFd < 0 || f->shared != nullptr || f->bVolatile) {
        return 0;  // a file opened for reading, or a drive that keeps nothing over a restart
    }
    return ::fdatasync(f->nFd) == 0 ? 0 : failErrno();
}

int32_t SimFiles::eof(int64_t a_hFile)
{
    OpenFile* f = file(a_hFile);
    return f && f->bEof ? 1 : 0;
}

int32_t SimFiles::dupDescriptor(int64_t a_hFile)
{
    OpenFile* f = file(a_hFile);
    if (f == nullptr) {
        return -1;
    }
    if (f->nFd < 0) {
        // Kept bytes without a descriptor: a file in memory with the same bytes at the same position.
        const int nMem = ::memfd_create("drive-file", MFD_CLOEXEC);
        const std::string& bytes = *f->content;
        if (nMem < 0 || ::write(nMem, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            ::lseek(nMem, f->llPos, SEEK_SET) < 0) {
            const int32_t nErr = failErrno();
            if (nMem >= 0) {
                ::close(nMem);
            }
            return nErr;
        }
        return nMem;
    }
    if (f->shared != nullptr) {
        // A descriptor of its own at the handle's position: the shared one's position belongs to nobody.
        const int nOwn = ::open(("/proc/self/fd/" + std::to_string(f->nFd)).c_str(), O_RDONLY | O_CLOEXEC);
        if (nOwn < 0 || ::lseek(nOwn, f->llPos, SEEK_SET) < 0) {
            const int32_t nErr = failErrno();
            if (nOwn >= 0) {
                ::close(nOwn);
            }
            return nErr;
        }
        return nOwn;
    }
    // The duplicate shares the file and its position, nothing else.
    if (f->content && ::lseek(f->nFd, f->llPos, SEEK_SET) < 0) {
        return failErrno();
    }
    const int nFd = ::fcntl(f->nFd, F_DUPFD_CLOEXEC, 0);
    return nFd < 0 ? failErrno() : nFd;
}

int32_t SimFiles::sendDescriptor(int64_t a_hFile, int64_t* a_pllPosition)
{
    OpenFile* f = file(a_hFile);
    if (f == nullptr || a_pllPosition == nullptr || f->nFd < 0) {
        return -1;
    }
    if (f->content || f->shared) {
        *a_pllPosition = f->llPos;
        return f->nFd;
    }
    const off_t pos = ::lseek(f->nFd, 0, SEEK_CUR);
    if (pos < 0) {
        return failErrno();
    }
    *a_pllPosition = pos;
    return f->nFd;
}

int32_t SimFiles::opendir(const char* a_strPath)
{
    Resolved r;
    if (!resolve(a_strPath, r)) {
        return -1;
    }
    DIR* d = ::opendir(r.host.c_str());
    if (d == nullptr) {
        return failErrno();
    }
    std::lock_guard lock(m_mutex);
    const int32_t h = m_nextDir++;
    m_dirs[h] = d;
    m_dirReadOnly[h] = r.bReadOnly;
    return h;
}

bool SimFiles::readNextEntry(int32_t a_nDir, HostFsDirEntry* a_pEntry)
{
    DIR* d = nullptr;
    bool bReadOnly = false;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_dirs.find(a_nDir);
        if (it == m_dirs.end()) {
            fail(HOST_FS_ERR_INVALID);
            return false;
        }
        d = it->second;
        bReadOnly = m_dirReadOnly[a_nDir];
    }
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
        fail(errno != 0 ? mapErrno(errno) : HOST_FS_ERR_NOT_FOUND);
        return false;
    }
    std::memset(a_pEntry, 0, sizeof(*a_pEntry));
    snprintf(a_pEntry->szName, sizeof(a_pEntry->szName), "%s", e->d_name);
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        HostFsStat hs;
        fillStat(st, bReadOnly, &hs);
        a_pEntry->unAttributes = hs.unAttributes;
        a_pEntry->unSize = static_cast<uint32_t>(std::min<uint64_t>(hs.ullSize, UINT32_MAX));
        a_pEntry->unMTime = hs.unMTime;
    }
    return true;
}

int32_t SimFiles::readdirEntry(int32_t a_nDir, HostFsDirEntry* a_pEntry, uint32_t a_unSize)
{
    if (a_pEntry == nullptr || a_unSize < sizeof(HostFsDirEntry)) {
        return fail(HOST_FS_ERR_INVALID);
    }
    return readNextEntry(a_nDir, a_pEntry) ? 0 : -1;
}

HostFsDirEntry* SimFiles::readdir(int32_t a_nDir, HostFsDirEntry* a_pBuffer)
{
    if (a_pBuffer == nullptr) {
        fail(HOST_FS_ERR_INVALID);
        return nullptr;
    }
    return readNextEntry(a_nDir, a_pBuffer) ? a_pBuffer : nullptr;
}

int32_t SimFiles::closedir(int32_t a_nDir)
{
    DIR* d = nullptr;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_dirs.find(a_nDir);
        if (it == m_dirs.end()) {
            return fail(HOST_FS_ERR_INVALID);
        }
        d = it->second;
        m_dirs.erase(it);
        m_dirReadOnly.erase(a_nDir);
    }
    return ::closedir(d) == 0 ? 0 : failErrno();
}

int32_t SimFiles::isDirEntry(uint32_t a_unAttributes)
{
    return (a_unAttributes & HOST_FS_ATTR_VOLUME) != 0 ? 1 : 0;
}

int32_t SimFiles::isDirectory(uint32_t a_unAttributes)
{
    return (a_unAttributes & HOST_FS_ATTR_DIRECTORY) != 0 ? 1 : 0;
}

int64_t SimFiles::getFreeSpace(const char* a_strDrive)
{
    if (a_strDrive == nullptr || a_strDrive[0] == '\0') {
        return fail(HOST_FS_ERR_INVALID);
    }
    const std::string drive = std::string(1, a_strDrive[0]) + ":/";
    Resolved r;
    if (!resolve(drive.c_str(), r)) {
        return -1;
    }
    if (r.bReadOnly) {
        return 0;
    }
    struct statvfs sv;
    if (::statvfs(r.host.c_str(), &sv) != 0) {
        return failErrno();
    }
    const int64_t llFree = static_cast<int64_t>(sv.f_bavail) * static_cast<int64_t>(sv.f_frsize);
    // A full drive ("disk full") tells what it still takes.
    const int64_t llBudget = m_llWriteBudget;
    return llBudget >= 0 ? std::min(llFree, llBudget) : llFree;
}

int32_t SimFiles::getLastError()
{
    return t_nLastError;
}

int32_t SimFiles::isRemovableMediumSupported()
{
    return 1;
}

int32_t SimFiles::registerRemovableMediumCallback(HostMediumCallback a_pfnCallback)
{
    if (a_pfnCallback == nullptr) {
        return 0;
    }
    std::lock_guard lock(m_mutex);
    m_callbacks.push_back(a_pfnCallback);
    return 1;
}
