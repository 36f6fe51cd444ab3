#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/runtime/src/CFsApi.h"
#include "host/inproc/SimInProcess.h"

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& a_path, const std::string& a_content)
{
    fs::create_directories(a_path.parent_path());
    std::ofstream(a_path, std::ios::binary) << a_content;
}

std::string readFile(const fs::path& a_path)
{
    std::ifstream in(a_path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A factory folder of our own for B:/, so tests can place files on it.
struct FsFixture : ::testing::Test {
    fs::path factory;
    std::unique_ptr<SimInProcess> sim;

    void SetUp() override
    {
        char name[] = "/tmp/websrv2-factory-XXXXXX";
        factory = ::mkdtemp(name);
        writeFile(factory / "USER/X.JSON", "factory");
        writeFile(factory / "USER/ONLYRO.JSON", "ro");
        writeFile(factory / "TREE/a.txt", "A");
        writeFile(factory / "TREE/sub/b.txt", "BB");
        SimOptions options;
        options.strFactoryDir = factory.string();
        sim = std::make_unique<SimInProcess>(options);
    }
    void TearDown() override
    {
        sim.reset();
        fs::remove_all(factory);
    }
};

TEST(CFsApiFlags, ModeToFlags)
{
    const struct {
        const char* mode;
        int32_t flags;
    } cases[] = {
        {"r", 0},       {"rb", 0},      {"rt", 0},        {"r+", 2},     {"rb+", 2},   {"r+b", 2},
        {"rbx", -1},    {"rb+x", 2},    {"rx", -1},       {"w", 770},    {"wb", 770},  {"wb+", 770},
        {"w+b", 770},   {"wb+x", -1},   {"a", 266},       {"ab", 266},   {"ab+", 266}, {"x", -1},
        {"", -1},       {nullptr, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CFsApi::modeToFlags(c.mode), c.flags) << (c.mode ? c.mode : "(null)");
    }
}

TEST_F(FsFixture, ResolvePathPlacesByMode)
{
    writeFile(sim->hostPath("C:/") / "USER/ONRW.JSON", "rw");
    const struct {
        const char* path;
        const char* mode;
        const char* placed;  // nullptr: refused
    } cases[] = {
        {"A:/USER/X.JSON", "r", "A:/USER/X.JSON"},
        {"?USER/X.JSON", "r", nullptr},
        {"USER/ONRW.JSON", "r", "C:/USER/ONRW.JSON"},
        {"USER/X.JSON", "rb", "B:/USER/X.JSON"},
        {"OEM/QUORVANT/WEB/WEBCONF/WebCfg.xml", "rb", "D:/OEM/QUORVANT/WEB/WEBCONF/WebCfg.xml"},
        {"USER/NEW/Y.JSON", "w", "C:/USER/NEW/Y.JSON"},
        {"USER/X.JSON", "rb+", nullptr},
        {"USER/X.JSON", "x", nullptr},
        {"USER/../../etc/passwd", "r", nullptr},
        {"C:/USER/../../x", "r", nullptr},
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        const bool ok = CFsApi::resolvePath(c.path, out, c.mode);
        EXPECT_EQ(ok, c.placed != nullptr) << c.path << " " << c.mode;
        EXPECT_EQ(out, c.placed ? c.placed : "") << c.path << " " << c.mode;
    }
    // Opening for writing made the folder.
    EXPECT_TRUE(fs::is_directory(sim->hostPath("C:/USER/NEW")));
}

TEST_F(FsFixture, UpdateModesCopyFromFactoryFirst)
{
    for (const char* mode : {"a", "r+"}) {
        fs::remove_all(sim->hostPath("C:/USER"));
        std::string out;
        ASSERT_TRUE(CFsApi::resolvePath("USER/X.JSON", out, mode));
        EXPECT_EQ(out, "C:/USER/X.JSON");
        EXPECT_EQ(readFile(sim->hostPath("C:/USER/X.JSON")), "factory") << mode;
    }
}

TEST_F(FsFixture, EverythingStaysOnFactoryWhileMediumNotReady)
{
    sim->runtime().medium().ready = 0;
    std::string out;
    ASSERT_TRUE(CFsApi::resolvePath("USER/X.JSON", out, "w"));
    EXPECT_EQ(out, "B:/USER/X.JSON");
    // Only the controller's own certificate folder lies on C: (made at its start).
    EXPECT_FALSE(fs::exists(sim->hostPath("C:/USER/X.JSON")));
    EXPECT_NE(CFsApi::fsMkdir("USER/D", 256), WEBFSRESULT::WEBFS_OK);  // B:/ is read-only
    EXPECT_FALSE(fs::exists(sim->hostPath("C:/USER/D")));
}

TEST_F(FsFixture, CopyFileReplacesLongerTarget)
{
    writeFile(sim->hostPath("C:/") / "long.txt", "a much longer old content");
    writeFile(sim->hostPath("C:/") / "short.txt", "new");
    EXPECT_EQ(CFsApi::copyFile("C:/short.txt", "C:/long.txt"), WEBFS_COPY_OK);
    EXPECT_EQ(readFile(sim->hostPath("C:/long.txt")), "new");
    EXPECT_EQ(CFsApi::copyFile("C:/short.txt", "c:\\SHORT.TXT"), WEBFS_COPY_OK);  // onto itself: kept
    EXPECT_EQ(readFile(sim->hostPath("C:/short.txt")), "new");
    EXPECT_EQ(CFsApi::copyFile("C:/missing.txt", "C:/x.txt"), WEBFS_COPY_NO_SOURCE);
    EXPECT_EQ(CFsApi::copyFile("C:/short.txt", "B:/x.txt"), WEBFS_COPY_NO_TARGET);
    EXPECT_EQ(sim->files().openFileCount(), 0u);
}

TEST_F(FsFixture, CopyDirCopiesTheTree)
{
    EXPECT_EQ(CFsApi::copyDir("TREE", "COPY"), 0);
    EXPECT_EQ(readFile(sim->hostPath("C:/COPY/a.txt")), "A");
    EXPECT_EQ(readFile(sim->hostPath("C:/COPY/sub/b.txt")), "BB");
    EXPECT_EQ(sim->files().openFileCount(), 0u);
}

TEST_F(FsFixture, DrivesAreConfinedToTheirFolders)
{
    // A link inside a drive that points out of it is never followed.
    fs::create_directory_symlink("/", sim->hostPath("C:/") / "out");
    ExtOpiFileIf& files = sim->files();
    HostFsStat st{};
    const char* refused[] = {"C:/out/etc/passwd", "C:/../B/USER/X.JSON", "A:/..", "C:\\..\\x", "Q:/x"};
    for (const char* path : refused) {
        EXPECT_NE(files.stat(path, &st), 0) << path;
        EXPECT_EQ(files.open(path, HOST_FS_O_RDONLY, 0, 0), HOST_FS_INVALID_HANDLE) << path;
    }
    // The factory drive refuses every change.
    EXPECT_EQ(files.open("B:/USER/X.JSON", HOST_FS_O_RDWR, 0, 0), HOST_FS_INVALID_HANDLE);
    EXPECT_EQ(files.getLastError(), HOST_FS_ERR_READ_ONLY);
    EXPECT_NE(files.unlink("B:/USER/X.JSON"), 0);
    EXPECT_TRUE(fs::exists(factory / "USER/X.JSON"));
    // Names resolve whatever their case; relative paths go to B:/.
    EXPECT_EQ(files.stat("b:/user/x.json", &st), 0);
    EXPECT_EQ(st.ullSize, 7u);
    EXPECT_EQ(files.exists("user/onlyro.json"), 0);
}

// Walks the drives remember (found folders, folders found missing, a stat
// followed by an open) never hide a change made behind them.
TEST_F(FsFixture, RememberedWalksFollowChanges)
{
    ExtOpiFileIf& files = sim->files();
    HostFsStat st{};
    const fs::path c = sim->hostPath("C:/");
    // A folder found missing under a folder that has not changed for a while.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, c.c_str(), old, 0), 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(files.stat("C:/NEW/DIR/f.txt", &st), 0);
    }
    writeFile(c / "NEW/DIR/f.txt", "new");
    EXPECT_EQ(files.stat("C:/new/dir/F.TXT", &st), 0);
    EXPECT_EQ(st.ullSize, 3u);
    EXPECT_EQ(files.stat("C:/NEW/DIR/f.txt", &st), 0);
    // A found folder replaced by a link is not followed.
    fs::remove_all(c / "NEW/DIR");
    fs::create_directory_symlink(factory / "TREE", c / "NEW/DIR");
    EXPECT_NE(files.stat("C:/NEW/DIR/a.txt", &st), 0);
    // An open behind a stat of the same path sees a removal in between.
    writeFile(c / "X/g.txt", "g");
    ASSERT_EQ(files.stat("C:/X/g.txt", &st), 0);
    ASSERT_EQ(files.unlink("C:/X/g.txt"), 0);
    EXPECT_EQ(files.open("C:/X/g.txt", HOST_FS_O_RDONLY, 0, 0), HOST_FS_INVALID_HANDLE);
    // A file found missing in a folder that has not changed for a while.
    ASSERT_EQ(::utimensat(AT_FDCWD, (c / "X").c_str(), old, 0), 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(files.stat("C:/X/h.txt", &st), 0);
    }
    writeFile(c / "X/h.txt", "hh");
    EXPECT_EQ(files.stat("C:/X/h.txt", &st), 0);
    EXPECT_EQ(st.ullSize, 2u);
    // An open for writing behind a stat writes the file, not the one the stat read.
    ASSERT_EQ(files.stat("C:/X/h.txt", &st), 0);
    const int64_t hFile = files.open("C:/X/h.txt", HOST_FS_O_WRONLY | HOST_FS_O_TRUNC, 0, 0);
    ASSERT_NE(hFile, HOST_FS_INVALID_HANDLE);
    EXPECT_EQ(files.write(hFile, "new", 3), 3);
    EXPECT_EQ(files.close(hFile), 0);
    EXPECT_EQ(readFile(c / "X/h.txt"), "new");
    // A stat keeps its file open only until the next one.
    const auto openDescriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
    };
    const auto before = openDescriptors();
    ASSERT_EQ(files.stat("C:/X/h.txt", &st), 0);
    EXPECT_NE(files.stat("C:/X/none.txt", &st), 0);
    EXPECT_EQ(openDescriptors(), before);
}

// The bytes of a small file are kept once its change time is old enough to
// show any later write; reads, seeks and a duplicate behave as on the file.
TEST_F(FsFixture, KeptFileBytesFollowEveryWrite)
{
    ExtOpiFileIf& files = sim->files();
    const fs::path path = sim->hostPath("C:/") / "K/k.txt";
    writeFile(path, "first");
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    const auto openRead = [&files] {
        HostFsStat st{};
        EXPECT_EQ(files.stat("C:/K/k.txt", &st), 0);
        return files.open("C:/K/k.txt", HOST_FS_O_RDONLY, 0, 0);
    };
    const auto readAll = [&files](int64_t a_hFile) {
        char buf[64] = {};
        const int32_t n = files.read(a_hFile, buf, sizeof(buf));
        return n < 0 ? std::string("error") : std::string(buf, static_cast<size_t>(n));
    };
    for (int i = 0; i < 2; ++i) {
        const int64_t hFile = openRead();
        ASSERT_NE(hFile, HOST_FS_INVALID_HANDLE);
        EXPECT_EQ(readAll(hFile), "first");
        EXPECT_EQ(files.eof(hFile), 1);
        EXPECT_EQ(files.tell(hFile), 5);
        EXPECT_EQ(files.seek(hFile, 1, 0), 0);
        EXPECT_EQ(files.eof(hFile), 0);
        EXPECT_EQ(readAll(hFile), "irst");
        EXPECT_EQ(files.seek(hFile, -2, 2), 0);
        EXPECT_EQ(readAll(hFile), "st");
        EXPECT_NE(files.seek(hFile, -1, 0), 0);
        EXPECT_EQ(files.seek(hFile, 3, 0), 0);
        const int nDup = files.dupDescriptor(hFile);
        ASSERT_GE(nDup, 0);
        char buf[8] = {};
        EXPECT_EQ(::read(nDup, buf, sizeof(buf)), 2);
        EXPECT_EQ(std::string(buf, 2), "st");
        ::close(nDup);
        EXPECT_EQ(files.close(hFile), 0);
    }
    // Same size: the new bytes, at once and once the change is old enough to be kept.
    writeFile(path, "FIRST");
    for (int i = 0; i < 2; ++i) {
        const int64_t hFile = openRead();
        ASSERT_NE(hFile, HOST_FS_INVALID_HANDLE);
        EXPECT_EQ(readAll(hFile), "FIRST");
        EXPECT_EQ(files.close(hFile), 0);
        if (i == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2200));
        }
    }
}

// A large file is read through a descriptor kept with its look-up: each handle
// at its own position, the same descriptor lent for sends without a copy. A
// rewrite of the same size, a replacement and a removal are seen by the next
// open, and no more than a fixed number of descriptors is ever kept.
TEST_F(FsFixture, KeptReadDescriptorsFollowTheFileAndStayBounded)
{
    SimFiles& files = sim->files();
    const std::string before(100 * 1024, 'a');
    const std::string after(100 * 1024, 'b');
    const fs::path path = sim->hostPath("C:/") / "L/big.bin";
    writeFile(path, before);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the change a clock tick old
    const auto openRead = [&files](const char* a_strPath) {
        HostFsStat st{};
        return files.stat(a_strPath, &st) == 0 ? files.open(a_strPath, HOST_FS_O_RDONLY, 0, 0) : HOST_FS_INVALID_HANDLE;
    };
    const auto readAt = [&files](int64_t a_hFile, uint32_t a_unCount) {
        std::string buf(a_unCount, '\0');
        const int32_t n = files.read(a_hFile, buf.data(), a_unCount);
        return n < 0 ? std::string("error") : buf.substr(0, static_cast<size_t>(n));
    };
    const int64_t hOne = openRead("C:/L/big.bin");
    const int64_t hTwo = openRead("C:/L/big.bin");
    ASSERT_NE(hOne, HOST_FS_INVALID_HANDLE);
    ASSERT_NE(hTwo, HOST_FS_INVALID_HANDLE);
    EXPECT_EQ(files.keptReadDescriptors(), 1u);
    int64_t llOne = -1;
    int64_t llTwo = -1;
    const int nSendOne = files.sendDescriptor(hOne, &llOne);
    EXPECT_EQ(files.sendDescriptor(hTwo, &llTwo), nSendOne);  // one descriptor, no copy
    EXPECT_EQ(llOne, 0);
    EXPECT_EQ(readAt(hOne, 10), before.substr(0, 10));
    EXPECT_EQ(files.tell(hOne), 10);
    EXPECT_EQ(files.tell(hTwo), 0);
    EXPECT_EQ(files.seek(hTwo, -4, 2), 0);
    EXPECT_EQ(readAt(hTwo, 10), before.substr(0, 4));
    const int nOwn = files.dupDescriptor(hOne);  // one of its own, at the handle's position
    ASSERT_GE(nOwn, 0);
    EXPECT_NE(nOwn, nSendOne);
    char buf[4] = {};
    EXPECT_EQ(::read(nOwn, buf, sizeof(buf)), 4);
    ::close(nOwn);
    EXPECT_EQ(files.tell(hOne), 10);
    EXPECT_EQ(files.close(hOne), 0);
    EXPECT_EQ(files.close(hTwo), 0);
    // Rewritten in place, the same size, at once: the next open reads the new bytes.
    std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out) << after;
    int64_t hFile = openRead("C:/L/big.bin");
    ASSERT_NE(hFile, HOST_FS_INVALID_HANDLE);
    EXPECT_EQ(readAt(hFile, 8), after.substr(0, 8));
    // Replaced by another file while a handle reads the old one: each reads its own.
    const fs::path other = path.parent_path() / "other.bin";
    writeFile(other, before);
    fs::rename(other, path);
    const int64_t hNew = openRead("C:/L/big.bin");
    ASSERT_NE(hNew, HOST_FS_INVALID_HANDLE);
    EXPECT_EQ(readAt(hNew, 8), before.substr(0, 8));
    EXPECT_EQ(readAt(hFile, 8), after.substr(8, 8));
    EXPECT_EQ(files.close(hNew), 0);
    EXPECT_EQ(files.close(hFile), 0);
    fs::remove(path);
    EXPECT_EQ(openRead("C:/L/big.bin"), HOST_FS_INVALID_HANDLE);
    // Many large files: descriptors are kept for a bounded number only.
    for (int i = 0; i < 100; ++i) {
        writeFile(path.parent_path() / ("f" + std::to_string(i)), before);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 100; ++i) {
        const std::string name = "C:/L/f" + std::to_string(i);
        const int64_t h = openRead(name.c_str());
        ASSERT_NE(h, HOST_FS_INVALID_HANDLE) << name;
        EXPECT_EQ(readAt(h, 4), "aaaa");
        EXPECT_EQ(files.close(h), 0);
    }
    EXPECT_GT(files.keptReadDescriptors(), 0u);
    EXPECT_LE(files.keptReadDescriptors(), 64u);
}

// A handle closed (or never given) is refused by every operation, also once a
// later file has taken its place; the later file stays untouched by it.
TEST_F(FsFixture, AClosedHandleNeverNamesALaterFile)
{
    ExtOpiFileIf& files = sim->files();
    const int64_t hFirst = files.open("C:/one.txt", HOST_FS_O_CREAT | HOST_FS_O_WRONLY, 0, 0);
    ASSERT_NE(hFirst, HOST_FS_INVALID_HANDLE);
    EXPECT_EQ(files.write(hFirst, "one", 3), 3);
    EXPECT_EQ(files.close(hFirst), 0);
    const int64_t hSecond = files.open("C:/one.txt", HOST_FS_O_RDONLY, 0, 0);
    ASSERT_NE(hSecond, HOST_FS_INVALID_HANDLE);
    EXPECT_NE(hSecond, hFirst);
    char buf[8] = {};
    for (const int64_t hStale : {hFirst, int64_t{0}, int64_t{-1}, hSecond + 1, hSecond & 0xFFFFFFFF, hSecond + (int64_t{1} << 32)}) {
        EXPECT_EQ(files.read(hStale, buf, sizeof(buf)), -1) << hStale;
        EXPECT_NE(files.seek(hStale, 0, 0), 0) << hStale;
        EXPECT_EQ(files.dupDescriptor(hStale), -1) << hStale;
        EXPECT_NE(files.close(hStale), 0) << hStale;
    }
    EXPECT_EQ(files.read(hSecond, buf, sizeof(buf)), 3);
    EXPECT_EQ(std::string(buf, 3), "one");
    EXPECT_EQ(files.close(hSecond), 0);
    EXPECT_NE(files.close(hSecond), 0);
}

// Look-ups kept for reading follow a change anywhere on the way at once, and
// what they keep open stays bounded however many paths are looked up.
TEST_F(FsFixture, KeptLookUpsFollowChangesAnywhereOnTheWay)
{
    ExtOpiFileIf& files = sim->files();
    const fs::path c = sim->hostPath("C:/");
    const fs::path outside = sim->hostPath("C:/").parent_path() / "outside";
    fs::create_directories(outside);
    // What a read of the path gives: its bytes, "missing" or "refused".
    const auto readAll = [&files](const std::string& a_path) -> std::string {
        HostFsStat st{};
        if (files.stat(a_path.c_str(), &st) != 0) {
            return files.getLastError() == HOST_FS_ERR_NOT_FOUND ? "missing" : "refused";
        }
        const int64_t h = files.open(a_path.c_str(), HOST_FS_O_RDONLY, 0, 0);
        char buf[64] = {};
        const int32_t n = h == HOST_FS_INVALID_HANDLE ? -1 : files.read(h, buf, sizeof(buf));
        files.close(h);
        return n < 0 ? "unreadable" : std::string(buf, static_cast<size_t>(n));
    };
    struct Case {
        const char* strChange;
        void (*pfnChange)(const fs::path& a_root, const fs::path& a_outside);
        const char* strExpected;
    };
    const Case cases[] = {
        {"a folder on the way renamed, another built in its place",
         [](const fs::path& a_root, const fs::path&) {
             fs::rename(a_root / "a", a_root / "a-old");
             writeFile(a_root / "a/b/f.txt", "new");
         },
         "new"},
        {"a folder on the way moved out of the drive, a link to it in its place",
         [](const fs::path& a_root, const fs::path& a_outside) {
             fs::rename(a_root / "a", a_outside);
             fs::create_directory_symlink(a_outside, a_root / "a");
         },
         "refused"},
        {"the file's folder replaced by a link to a copy",
         [](const fs::path& a_root, const fs::path& a_outside) {
             writeFile(a_outside / "f.txt", "out");
             fs::remove_all(a_root / "a/b");
             fs::create_directory_symlink(a_outside, a_root / "a/b");
         },
         "refused"},
        {"a folder on the way removed", [](const fs::path& a_root, const fs::path&) { fs::remove_all(a_root / "a"); },
         "missing"},
        {"the file replaced by a link to itself moved out",
         [](const fs::path& a_root, const fs::path& a_outside) {
             fs::create_directory(a_outside);
             fs::rename(a_root / "a/b/f.txt", a_outside / "f.txt");
             fs::create_symlink(a_outside / "f.txt", a_root / "a/b/f.txt");
         },
         "refused"},
        {"the file renamed to another case", [](const fs::path& a_root, const fs::path&) {
             fs::rename(a_root / "a/b/f.txt", a_root / "a/b/F.TXT");
         },
         "old"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        const std::string root = "T" + std::to_string(i);
        writeFile(c / root / "a/b/f.txt", "old");
        const std::string path = "C:/" + root + "/a/b/f.txt";
        EXPECT_EQ(readAll("C:/" + root + "/A/B/F.txt"), "old") << k.strChange;
        // The path asked last is asked again after the change.
        EXPECT_EQ(readAll(path), "old") << k.strChange;
        k.pfnChange(c / root, outside / root);
        EXPECT_EQ(readAll(path), k.strExpected) << k.strChange;
    }
    // Many paths: the descriptors kept stay bounded, and every answer is right.
    const auto openDescriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
    };
    const auto before = openDescriptors();
    for (int i = 0; i < 600; ++i) {
        const std::string folder = "MANY/" + std::to_string(i);
        writeFile(c / folder / "f.txt", std::to_string(i));
        EXPECT_EQ(readAll("C:/" + folder + "/f.txt"), std::to_string(i));
        EXPECT_EQ(readAll("C:/" + folder + "/g.txt"), "missing");
    }
    EXPECT_LE(openDescriptors(), before + 300);
    EXPECT_EQ(readAll("C:/T5/a/b/f.txt"), "old");
}

TEST_F(FsFixture, RenameTakesANewNameInTheSameFolderAndNeverReplaces)
{
    writeFile(sim->hostPath("C:/") / "DIR/old.txt", "x");
    writeFile(sim->hostPath("C:/") / "DIR/taken.txt", "kept");
    // Like the controller's drives: an existing name, in any case, refuses the rename.
    for (const char* strTaken : {"taken.txt", "A:/elsewhere/TAKEN.TXT"}) {
        EXPECT_EQ(CFsApi::fsRename("C:/DIR/old.txt", strTaken), WEBFSRESULT::WEBFS_ERROR) << strTaken;
        EXPECT_EQ(CFsApi::fsGetLastError(), HOST_FS_ERR_EXISTS);
    }
    EXPECT_EQ(readFile(sim->hostPath("C:/DIR/taken.txt")), "kept");
    EXPECT_EQ(CFsApi::fsRename("C:/DIR/old.txt", "A:/elsewhere/new.txt"), WEBFSRESULT::WEBFS_OK);
    EXPECT_EQ(readFile(sim->hostPath("C:/DIR/new.txt")), "x");
    EXPECT_FALSE(fs::exists(sim->hostPath("C:/DIR/old.txt")));
}

// The folder of C:/DIR/DB.XML as a replacement leaves it when it is cut short
// after each of its steps, and what the next reader finds.
TEST_F(FsFixture, ReplacementCutShortAfterAnyStepLeavesOneCompleteCopy)
{
    const struct {
        const char* step;
        const char* name;  // content, or null when absent
        const char* newer;
        const char* older;
        const char* found;
    } cases[] = {
        {"writing the new copy", "old", "ne", nullptr, "old"},
        {"new copy written", "old", "new", nullptr, "old"},
        {"old copy stepped aside", nullptr, "new", "old", "new"},
        {"new copy took the name", "new", nullptr, "old", "new"},
        {"done", "new", nullptr, nullptr, "new"},
        {"first copy cut short", nullptr, "ne", nullptr, nullptr},
        {"new copy lost after the old stepped aside", nullptr, nullptr, "old", "old"},
    };
    const fs::path dir = sim->hostPath("C:/") / "DIR";
    for (const auto& c : cases) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const auto& [strSuffix, strContent] : {std::pair{"", c.name}, {".new", c.newer}, {".old", c.older}}) {
            if (strContent != nullptr) {
                writeFile(dir / (std::string("DB.XML") + strSuffix), strContent);
            }
        }
        EXPECT_EQ(CFsApi::recoverFile("C:/DIR/DB.XML"), c.found != nullptr) << c.step;
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir)) {
            left.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(left, c.found ? std::vector<std::string>{"DB.XML"} : std::vector<std::string>{}) << c.step;
        if (c.found != nullptr) {
            EXPECT_EQ(readFile(dir / "DB.XML"), c.found) << c.step;
        }
    }
}

TEST_F(FsFixture, ReplaceFileTakesTheStepsAndPutsTheOldCopyBackOnFailure)
{
    const fs::path dir = sim->hostPath("C:/") / "DIR";
    writeFile(dir / "DB.XML", "old");
    writeFile(dir / "DB.XML.old", "stale");
    writeFile(dir / "DB.XML.new", "new");
    EXPECT_EQ(CFsApi::replaceFile("C:/DIR/DB.XML.new", "C:/DIR/DB.XML"), WEBFSRESULT::WEBFS_OK);
    EXPECT_EQ(readFile(dir / "DB.XML"), "new");
    EXPECT_FALSE(fs::exists(dir / "DB.XML.new"));
    EXPECT_FALSE(fs::exists(dir / "DB.XML.old"));

    // No new copy: the old one keeps its name.
    EXPECT_EQ(CFsApi::replaceFile("C:/DIR/DB.XML.new", "C:/DIR/DB.XML"), WEBFSRESULT::WEBFS_ERROR);
    EXPECT_EQ(readFile(dir / "DB.XML"), "new");
    EXPECT_FALSE(fs::exists(dir / "DB.XML.old"));

    // A relative path means the writable drive; a first copy needs no old one.
    writeFile(sim->hostPath("C:/") / "USER/FRESH.TXT.new", "fresh");
    EXPECT_EQ(CFsApi::replaceFile("USER/FRESH.TXT.new", "USER/FRESH.TXT"), WEBFSRESULT::WEBFS_OK);
    EXPECT_EQ(readFile(sim->hostPath("C:/USER/FRESH.TXT")), "fresh");

    EXPECT_EQ(CFsApi::copyFileReplacing("B:/USER/X.JSON", "C:/DIR/DB.XML"), WEBFS_COPY_OK);
    EXPECT_EQ(readFile(dir / "DB.XML"), "factory");
    EXPECT_EQ(CFsApi::copyFileReplacing("B:/USER/MISSING.JSON", "C:/DIR/DB.XML"), WEBFS_COPY_NO_SOURCE);
    EXPECT_EQ(readFile(dir / "DB.XML"), "factory");
    EXPECT_FALSE(fs::exists(dir / "DB.XML.new"));
    EXPECT_EQ(sim->files().openFileCount(), 0u);
}

TEST_F(FsFixture, PrivateFilesAreTheOwnersFromTheStart)
{
    const fs::path dir = sim->hostPath("C:/") / "KEYS";
    fs::create_directories(dir);
    writeFile(dir / "OLD.KEY", "was readable");
    ::chmod((dir / "OLD.KEY").c_str(), 0644);
    const auto bits = [](const fs::path& a_path) {
        struct stat st {};
        return ::stat(a_path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 07777u;
    };
    const struct {
        const char* path;
        int32_t mode;
        bool othersRead;
    } cases[] = {
        {"C:/KEYS/NEW.KEY", HOST_FS_MODE_PRIVATE, false},
        {"C:/KEYS/old.key", HOST_FS_MODE_PRIVATE, false},  // one that was there is made private before the write
        {"C:/KEYS/PLAIN.CRT", HOST_FS_MODE_DEFAULT, true},
    };
    const mode_t umaskBefore = ::umask(022);
    for (const auto& c : cases) {
        const WEBFSHANDLE h = CFsApi::fsFopen(c.path, "wb", c.mode);
        ASSERT_NE(h, WEBFS_INVALID_HANDLE) << c.path;
        // Before a byte is written the mode is the final one: no moment readable by others.
        const fs::path host = sim->hostPath(c.path);
        EXPECT_EQ((bits(host) & 0044) != 0, c.othersRead) << c.path;
        EXPECT_EQ(CFsApi::fsWrite(h, "k", 1), 1);
        EXPECT_EQ(CFsApi::fsClose(h), WEBFSRESULT::WEBFS_OK);
        EXPECT_EQ(bits(host), c.othersRead ? 0644u : 0600u) << c.path;
    }
    // A private copy, through the replacing steps.
    EXPECT_EQ(CFsApi::copyFileReplacing("B:/USER/X.JSON", "C:/KEYS/COPY.XML", HOST_FS_MODE_PRIVATE), WEBFS_COPY_OK);
    EXPECT_EQ(bits(dir / "COPY.XML"), 0600u);
    ::umask(umaskBefore);
}

TEST_F(FsFixture, RemovableMediumNotifiesAndDisappears)
{
    static int s_lastState = -1;
    ExtOpiFileIf& files = sim->files();
    EXPECT_EQ(files.isRemovableMediumSupported(), 1);
    EXPECT_NE(files.registerRemovableMediumCallback([](int32_t a_nState) { s_lastState = a_nState; }), 0);
    writeFile(sim->hostPath("D:/") / "LOG.TXT", "log");
    sim->files().setRemovablePresent(false);
    EXPECT_EQ(s_lastState, 0);
    EXPECT_NE(files.exists("D:/LOG.TXT"), 0);
    EXPECT_EQ(files.getLastError(), HOST_FS_ERR_NO_DEVICE);
    sim->files().setRemovablePresent(true);
    EXPECT_EQ(s_lastState, 1);
    EXPECT_EQ(files.exists("D:/LOG.TXT"), 0);
}

}  // namespace
