// Files on the simulated controller's drives. Every drive letter maps to one
// folder under the state folder and nothing the module asks can leave it:
// ".." segments are refused and links are never followed. Names resolve
// case-insensitively like the controller's drives.
//
//   A:/  RAM drive, empty at every start
//   B:/  factory content (read-only), the folder given as factory folder
//   C:/  writable copy
//   D:/  removable medium (can be taken out and put back)
//   G:/  temporary files, empty at every start
// Relative paths go to B:/.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/api/HostLocator.h"

class SimFiles : public ExtOpiFileIf {
public:
    // a_stateDir must exist; a_factoryDir may be empty (then B:/ is an empty folder).
    SimFiles(const std::filesystem::path& a_stateDir, const std::filesystem::path& a_factoryDir);
    ~SimFiles() override;

    // Host path of a drive path, or false when it is refused or the drive is
    // unknown or absent. For tests and the console.
    bool hostPath(const std::string& a_strPath, std::filesystem::path& a_out);
    std::filesystem::path driveRoot(char a_chDrive) const;
    // The host path of an existing file on a drive of a state folder (A:, C:,
    // D:, G:), found as the drives find it, without setting them up: for what
    // a controller reads before it knows it may start.
    static bool peekHostPath(const std::filesystem::path& a_stateDir, const std::string& a_strPath,
                             std::filesystem::path& a_out);

    // The removable medium on D:/: taking it out or putting it back notifies
    // every registered callback (state 0 out, 1 in).
    void setRemovablePresent(bool a_bPresent);
    bool isRemovablePresent();
    size_t openFileCount();
    // The drives take only a_llBytes more bytes (a full drive: later writes
    // come back short, then fail with "no space"); negative: no limit.
    void setWriteBudget(int64_t a_llBytes) { m_llWriteBudget = a_llBytes; }
    // A runtime without the look time of a file's status leaves it zero.
    static void setLookTimeTold(bool a_bTold) { s_bLookTimeTold = a_bTold; }
    static bool lookTimeTold() { return s_bLookTimeTold; }
    int64_t writeBudget() const { return m_llWriteBudget; }
    // A writable drive made read-only (a medium whose write protection is on)
    // and back; false for a drive that does not exist or is read-only by nature.
    bool setDriveReadOnly(char a_chLetter, bool a_bReadOnly);
    // Reads asked of the drives so far: what a reader's buffering saves shows here.
    uint64_t readCalls() const { return m_unReadCalls.load(std::memory_order_relaxed); }
    // Something came in from outside (a socket's bytes or connection, a
    // console line, a new cycle) or the drives were changed here: the change
    // reports are read before the next look-up uses what it kept. A change made
    // before a client asked reaches the kernel's queue before the client's
    // bytes reach us, so reports read after those bytes came in tell of it.
    void reportsDue() { m_bReportsDue.store(true, std::memory_order_release); }
    // Whoever owns the drives tells of every input from now on (reportsDue);
    // until then every look-up reads the reports.
    void readReportsOnInput() { m_bReportsOnInput = true; }
    // Removes what the drives emptied at start held before (the start only
    // moved it aside). Called by the owner once the start no longer waits on
    // it; the destructor does it otherwise.
    void dropEmptiedContent();
    // For whoever waits for input: the descriptor that becomes readable when
    // a change report waits (-1: nothing is watched), and the generation of
    // that instance (it changes when the descriptor does).
    int changeReports(uint32_t& a_unGeneration) const
    {
        a_unGeneration = m_unWatchesGeneration.load();
        return m_nWatches.load();
    }
    // Whether the next look-up reads the reports anyway.
    bool reportsAreDue() const { return m_bReportsDue.load(std::memory_order_acquire) || !m_bReportsOnInput.load(); }

    // ---- runtime file API ----
    int32_t mkdir(const char* a_strPath, int32_t a_nMode) override;
    int32_t mkdirHier(const char* a_strPath, int32_t a_nMode) override;
    int32_t stat(const char* a_strPath, HostFsStat* a_pStat) override;
    int32_t readdirEntry(int32_t a_nDir, HostFsDirEntry* a_pEntry, uint32_t a_unSize) override;
    int32_t closedir(int32_t a_nDir) override;
    int32_t rmdirR(const char* a_strPath, int32_t a_nMode) override;
    int32_t unlink(const char* a_strPath) override;
    int32_t exists(const char* a_strPath) override;
    int32_t rename(const char* a_strFrom, const char* a_strNewName) override;
    int32_t copy(const char* a_strFrom, const char* a_strTo) override;
    int64_t open(const char* a_strPath, int32_t a_nFlags, int32_t a_nArg3, int32_t a_nArg4) override;
    int32_t close(int64_t a_hFile) override;
    int32_t error(int64_t a_hFile) override;
    int32_t opendir(const char* a_strPath) override;
    HostFsDirEntry* readdir(int32_t a_nDir, HostFsDirEntry* a_pBuffer) override;
    int32_t read(int64_t a_hFile, void* a_pBuf, uint32_t a_unSize) override;
    int32_t write(int64_t a_hFile, const void* a_pBuf, uint32_t a_unSize) override;
    int32_t seek(int64_t a_hFile, int64_t a_llOffset, int32_t a_nOrigin) override;
    int64_t tell(int64_t a_hFile) override;
    int32_t flush(int64_t a_hFile) override;
    int32_t eof(int64_t a_hFile) override;
    int32_t isDirEntry(uint32_t a_unAttributes) override;
    int32_t isDirectory(uint32_t a_unAttributes) override;
    int64_t getFreeSpace(const char* a_strDrive) override;
    int32_t getLastError() override;
    int32_t isRemovableMediumSupported() override;
    int32_t registerRemovableMediumCallback(HostMediumCallback a_pfnCallback) override;
    int32_t dupDescriptor(int64_t a_hFile) override;
    int32_t sendDescriptor(int64_t a_hFile, int64_t* a_pllPosition) override;
    // Descriptors kept open for reading beside the kept look-ups (for tests).
    size_t keptReadDescriptors();

private:
    struct Drive {
        std::filesystem::path root;
        bool bReadOnly;
        bool bRemovable;
        bool bVolatile = false;  // emptied at every start (A:, G:)
        int nRootFd = -1;  // the folder itself, for walks that start there
    };
    // A file's descriptor open for reading, shared by its kept look-up and
    // the handles reading through it (each at its own position, never moving
    // the descriptor's), closed with the last of them. st: its status when it
    // was opened; bSettled: that status's change time lay a clock tick before,
    // so any later change of the file shows in its times.
    struct ReadFd {
        int nFd;
        struct stat st;
        bool bSettled;
        ReadFd(int a_nFd, const struct stat& a_st, bool a_bSettled) : nFd(a_nFd), st(a_st), bSettled(a_bSettled) {}
        ReadFd(const ReadFd&) = delete;
        ReadFd& operator=(const ReadFd&) = delete;
        ~ReadFd() { ::close(nFd); }
    };
    struct OpenFile {
        int nFd;  // -1 for a file opened to be read whose kept bytes were current
        int32_t nError;
        bool bEof;
        // A small file read whole when it was opened: reads, seeks and tell
        // work on llPos, the descriptor's own position stays at 0.
        std::shared_ptr<const std::string> content;
        int64_t llPos = 0;
        bool bVolatile = false;  // on a drive emptied at every start: a flush has nothing to make durable
        // A large file read through a shared descriptor (nFd is its): at llPos, as content.
        std::shared_ptr<const ReadFd> shared;
    };
    // The bytes of a small file as they were while its change time stayed:
    // every write sets a new change time, so equal times mean equal bytes
    // once the time read was no longer the current second.
    struct Content {
        dev_t dev;
        ino_t ino;
        off_t size;
        struct timespec mtime;
        struct timespec ctime;
        std::shared_ptr<const std::string> bytes;
    };
    struct Resolved {
        std::filesystem::path host;
        bool bReadOnly = false;
        bool bVolatile = false;
        bool bIsRoot = false;
        bool bExists = false;  // the path names an entry; st holds its lstat
        struct stat st {};
    };
    // The names of a folder, as read when its modification time was mtime.
    struct Listing {
        struct timespec mtime;
        std::vector<std::string> names;
    };
    // A path whose segment unSegment is not in the folder, as seen when the
    // folder's modification time was mtime.
    struct Missing {
        std::filesystem::path folder;
        std::string below;  // the folder below the drive's, "." for the drive's own
        struct timespec mtime;
        size_t unSegment;
    };
    struct KeptLookUp;
    // The path stat found last, for an open of the same path right behind it.
    struct Recent {
        std::string path;
        Resolved r;
        const KeptLookUp* pKept = nullptr;  // where a look-up found it (no walk to stand for a write)
        std::shared_ptr<const std::string> content;  // its kept bytes, current at the stat
        uint64_t unResolves = 0;  // m_unResolves when it was found
        uint64_t unDropped = 0;   // m_unKeptDrops then: pKept still stands while it is the same
    };
    // A folder on the way of kept look-ups: opened beneath its drive's folder
    // without links, watched from the drive's folder down to itself.
    struct WatchedFolder {
        int nFd;                // O_PATH
        std::vector<int> wds;   // the watches of the folders on its way, its own last
    };
    // Where a path was found: the folder (owned by m_watchedFolders or the
    // drive) and the name in it as it is written there; nFolderFd -1 when
    // nothing is there. It stands while no watch in wds reports.
    struct KeptLookUp {
        int nFolderFd;
        std::string name;
        std::vector<int> wds;
        int nFd = -1;  // the entry itself (O_PATH), while fewer than ENTRY_FDS_MAX are held
        // The file open for reading, while fewer than READ_FDS_MAX are kept:
        // used while the look-up finds the same file unchanged since.
        mutable std::shared_ptr<const ReadFd> read;
    };
    enum class LookUp { Found, Missing, Refused, Left };
    // Marks the reports due once a change made here is done (not before: a
    // look-up between the mark and the change would take the mark away).
    struct ChangeScope {
        SimFiles* pFiles;
        ~ChangeScope()
        {
            if (pFiles != nullptr) {
                pFiles->reportsDue();
            }
        }
    };

    bool readOnly(char a_chDrive, const Drive& a_drive) const
    {
        return a_drive.bReadOnly || ((m_unWriteProtected.load(std::memory_order_relaxed) >> (a_chDrive - 'A')) & 1u) != 0;
    }
    bool resolve(const char* a_strPath, Resolved& a_out);
    // A path looked up for reading from the kept look-ups, walked and kept
    // when new. Found: a_out holds its status now, a_pKept where it is, and
    // a regular file comes with its kept bytes (a_content) when they are
    // current. Missing: nothing is there. Refused: the last error says why.
    // Left: for resolve() (the drive's own folder, no watches to be had).
    LookUp lookUpLocked(const char* a_strPath, Resolved& a_out, const KeptLookUp*& a_pKept,
                        std::shared_ptr<const std::string>& a_content);
    // The kept look-up of a_path (below the drive a_chDrive), walked and kept
    // when new: Found (a_it, which may say nothing is there), Missing, Refused or Left.
    LookUp findKeptLocked(std::string_view a_path, char a_chDrive, const Drive& a_drive,
                          std::map<std::string, KeptLookUp, std::less<>>::iterator& a_it);
    // Walks the path findKeptLocked split (drive a_chDrive) and keeps the result.
    LookUp walkLocked(char a_chDrive, const Drive& a_drive, std::map<std::string, KeptLookUp, std::less<>>::iterator& a_it);
    int watchLocked(int a_nFd);
    // Reads the watches' reports and drops every look-up a report concerns.
    void readReportsLocked();
    // Drops every kept look-up and folder whose way passes a watch of a_wds.
    void forgetWatchesLocked(const std::vector<int>& a_wds);
    void closeEntryLocked(const KeptLookUp& a_kept);
    // a_bWatchesToo: the watches go as well (the next look-ups start afresh).
    void forgetLookUpsLocked(bool a_bWatchesToo);
    // The remembered missing walk of a_key while its folder has not changed; null otherwise.
    const Missing* stillMissingLocked(int a_nRootFd, std::string_view a_key, struct stat& a_st);
    void dropRecentLocked();
    // The entry of a folder whose name equals a_seg without case; a_dirStat is
    // the folder's lstat.
    bool findNoCase(const std::filesystem::path& a_dir, const struct stat& a_dirStat, const std::string& a_seg,
                    std::string& a_found);
    int32_t fail(int32_t a_nError);
    int32_t failErrno();
    OpenFile* file(int64_t a_hFile);
    bool readNextEntry(int32_t a_nDir, HostFsDirEntry* a_pEntry);
    static void fillStat(const struct stat& a_st, bool a_bReadOnly, HostFsStat* a_pStat);
    // The bytes of the file open on a_nFd (a_st its fstat), from the cache or
    // read now; null for a file too large or changed too lately to keep.
    std::shared_ptr<const std::string> contentOf(int a_nFd, const struct stat& a_st);
    // The kept bytes of the file whose status is a_st, while they are current;
    // null otherwise (m_listingMutex held: a look-up takes them in its own lock).
    std::shared_ptr<const std::string> keptContentLocked(const struct stat& a_st);
    // The kept read descriptor of a look-up whose file has the status a_st now, or null.
    std::shared_ptr<const ReadFd> keptReadFdLocked(const KeptLookUp& a_kept, const struct stat& a_st);
    // a_nFd (just opened, a_st its fstat) as a shared descriptor, kept with the
    // look-up when its status is settled and fewer than READ_FDS_MAX are kept.
    std::shared_ptr<const ReadFd> keepReadFdLocked(const KeptLookUp& a_kept, int a_nFd, const struct stat& a_st);

    std::mutex m_mutex;
    std::map<char, Drive> m_drives;
    std::vector<std::filesystem::path> m_toDrop;  // earlier content of A:/ and G:/, moved aside
    std::mutex m_listingMutex;
    std::map<std::string, Listing> m_listings;
    // Folders found before: drive letter and path as written -> host folder.
    static constexpr size_t FOLDER_CACHE_SIZE = 1024;
    std::map<std::string, std::filesystem::path, std::less<>> m_folders;
    // Paths below a missing folder: drive letter and folders as written -> where the walk ended.
    std::map<std::string, Missing, std::less<>> m_missing;
    std::atomic<uint64_t> m_unResolves{0};
    std::atomic<int64_t> m_llWriteBudget{-1};
    std::atomic<uint64_t> m_unReadCalls{0};
    Recent m_recent;  // under m_listingMutex
    // Kept look-ups, under m_listingMutex.
    static constexpr size_t WATCHED_FOLDERS_MAX = 256;
    static constexpr size_t KEPT_LOOKUPS_MAX = 4096;
    static constexpr int WATCHES_MAX = 1024;
    static constexpr size_t ENTRY_FDS_MAX = 256;
    size_t m_unEntryFds = 0;
    static constexpr size_t READ_FDS_MAX = 64;
    size_t m_unReadFds = 0;
    // The inotify instance; read without the lock by changeReports(), which
    // tells an instance from a later one with the same number by the
    // generation, counted up after every open and before and after every close.
    std::atomic<int> m_nWatches{-1};
    std::atomic<uint32_t> m_unWatchesGeneration{0};
    bool openWatchesLocked();
    int m_nLastWatch = 0;  // the highest watch number it gave
    std::array<int, 26> m_rootWatches;  // of each drive letter's folder, -1 while none
    std::map<std::string, WatchedFolder, std::less<>> m_watchedFolders;  // drive letter and folders as written
    std::map<std::string, KeptLookUp, std::less<>> m_keptLookUps;  // drive letter and path as written
    // The path looked up last and its kept look-up, while no kept look-up has
    // been dropped since (unDropped == m_unKeptDrops): the same text is the
    // same key, so a file asked for again is neither split nor searched.
    struct LastLookUp {
        std::string path;
        std::map<std::string, KeptLookUp, std::less<>>::iterator it;
        uint64_t unDropped = 0;
    };
    LastLookUp m_last;
    uint64_t m_unKeptDrops = 1;  // counts every drop of kept look-ups (m_last starts stale)
    std::atomic<bool> m_bReportsDue{true};
    std::atomic<bool> m_bReportsOnInput{false};
    std::atomic<bool> m_bRemovablePresent{true};
    // Drives whose write protection the console turned on (a bit a letter from
    // A): m_drives stays as it was set up, read by look-ups without a lock.
    std::atomic<uint32_t> m_unWriteProtected{0};
    static inline std::atomic<bool> s_bLookTimeTold{true};
    std::vector<HostMediumCallback> m_callbacks;
    // Open files in slots that stay where they are (a deque grown at its end):
    // a handle is the slot's number and the slot's generation, so a closed
    // handle never names a later file, and an open after a close allocates nothing.
    struct FileSlot {
        OpenFile file;
        uint32_t unGeneration = 0;
        bool bOpen = false;
    };
    std::deque<FileSlot> m_fileSlots;  // under m_mutex
    std::vector<uint32_t> m_freeFileSlots;
    // The slot of an open handle, null otherwise (m_mutex held).
    FileSlot* slotLocked(int64_t a_hFile);
    static constexpr off_t CONTENT_FILE_MAX = 64 * 1024;
    static constexpr size_t CONTENT_CACHE_MAX = 8 * 1024 * 1024;
    std::map<std::pair<dev_t, ino_t>, Content> m_contents;  // under m_listingMutex
    size_t m_unContentBytes = 0;                            // under m_listingMutex
    std::map<int32_t, DIR*> m_dirs;
    std::map<int32_t, bool> m_dirReadOnly;
    int32_t m_nextDir = 1;
};
