/*
 * Checks file access through pool-backed windows and through gzip, first over one file held in
 * memory, then over files on the simulated controller's drives. The window tests put
 * CAcxMMFileSystem on top of a MemoryFs, whose counters and write log show what reached the inner
 * file and when. The drive tests write a file by its host path, pack it with the gzip program and
 * load it back through WebAcxFile as event lines. The block pool is one shared instance, so a test
 * that takes blocks has to return them before another test counts them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "AcxTestSupport.h"
#include "acxlib/filesys/src/CAcxMMFileSystem.h"
#include "acxlib/filesys/src/CAcxZFileSystem.h"
#include "backend/utils/src/base/WebAcxFile.h"
#include "backend/utils/src/base/ZipFileIo.h"
#include "host/inproc/SimInProcess.h"

namespace {

using Lines = std::vector<std::string>;

// One file in memory that records how it is called; its size may be told to
// lie, as a gzip trailer can.
class MemoryFs : public CAcxFileSystemBase {
public:
    Bytes data;
    std::vector<size_t> writes;  // sizes of the write calls
    int opens = 0;
    int closes = 0;
    int64_t sizeShift = 0;  // added to the size it tells

    // The handle is only a token: data and position belong to the object, so a second open rewinds
    // the file for the first handle too, and with "w" also empties it.
    AcxFilePtr openFile(const char*, const char* a_strMode) override
    {
        ++opens;
        if (a_strMode[0] == 'w') {
            data.clear();
        }
        m_position = 0;
        return acxMake<CAcxFileHandleBase>();
    }
    int32_t closeFile(AcxFilePtr) override
    {
        ++closes;
        return 0;
    }
    size_t readFile(void* a_pBuffer, size_t a_unSize, size_t a_unCount, CAcxFileHandleBase*) override
    {
        // The inner min keeps the unsigned subtraction from wrapping after a seek past the end:
        // with 10 bytes and position 12 it gives 10 - 10 = 0 bytes to read.
        const size_t n = std::min(a_unSize * a_unCount, data.size() - std::min(data.size(), m_position));
        std::memcpy(a_pBuffer, data.data() + m_position, n);
        m_position += n;
        // Counts whole items, as fread does, while the position moves by bytes: 7 bytes left and
        // items of 4 return 1 but advance by 7. The item size must not be zero.
        return n / a_unSize;
    }
    size_t writeFile(const void* a_pBuffer, size_t a_unSize, size_t a_unCount, CAcxFileHandleBase*) override
    {
        const size_t n = a_unSize * a_unCount;
        writes.push_back(n);
        // Grows only when the write passes the current end, so writing over earlier bytes keeps
        // the length and whatever follows them.
        if (data.size() < m_position + n) {
            data.resize(m_position + n);
        }
        std::memcpy(data.data() + m_position, a_pBuffer, n);
        m_position += n;
        return a_unCount;
    }
    int32_t seekFilePos(CAcxFileHandleBase*, int64_t a_llOffset, int32_t a_nOrigin) override
    {
        // An origin other than current or end counts from the start. A target below zero is
        // refused and leaves the position as it was; one past the end is accepted.
        const int64_t llBase = a_nOrigin == ORIGIN_CURRENT ? static_cast<int64_t>(m_position)
                               : a_nOrigin == ORIGIN_END   ? static_cast<int64_t>(data.size())
                                                           : 0;
        if (llBase + a_llOffset < 0) {
            return -1;
        }
        m_position = static_cast<size_t>(llBase + a_llOffset);
        return 0;
    }
    int64_t tellFilePos(CAcxFileHandleBase*) override { return static_cast<int64_t>(m_position); }
    int64_t fileSize(CAcxFileHandleBase*) override { return static_cast<int64_t>(data.size()) + sizeShift; }
    int32_t isCompressed(CAcxFileHandleBase*) override { return 0; }

private:
    size_t m_position = 0;
};

// Takes pool blocks for a test and gives them back after it.
struct PoolHold {
    std::vector<uint8_t*> runs;
    uint8_t* take(uint32_t a_unBlocks)
    {
        uint8_t* p = AcxBlockPool::instance().take(a_unBlocks);
        // A refused take is passed on to the caller but not recorded, so the destructor gives back
        // only blocks that were really taken.
        if (p != nullptr) {
            runs.push_back(p);
        }
        return p;
    }
    ~PoolHold()
    {
        for (uint8_t* p : runs) {
            AcxBlockPool::instance().give(p);
        }
    }
};

TEST(AcxMMFileSystem, ShortPoolGivesSmallerWindowsOrNone)
{
    ASSERT_EQ(AcxBlockPool::instance().freeBlocks(), AcxBlockPool::BLOCKS);
    {
        PoolHold hold;
        // Holding nine blocks leaves one. The file system asks for four per window, has to make do
        // with 1, and the free count drops to 0, so the next open finds nothing.
        ASSERT_NE(hold.take(9), nullptr);
        MemoryFs inner;
        CAcxMMFileSystem windows(4, &inner);
        AcxFilePtr file = windows.openFile("x", "wb");
        ASSERT_TRUE(file);
        EXPECT_EQ(windows.blocksPerWindow(), 1u);
        EXPECT_EQ(AcxBlockPool::instance().freeBlocks(), 0u);
        EXPECT_FALSE(windows.openFile("y", "wb"));
        EXPECT_EQ(inner.opens, 2);
        EXPECT_EQ(inner.closes, 1);  // the inner file of the refused open is closed again
        EXPECT_EQ(windows.closeFile(std::move(file)), 0);
        // One block and not the whole pool: the window's block is back, while the nine in hold
        // stay taken until the scope ends.
        EXPECT_EQ(AcxBlockPool::instance().freeBlocks(), 1u);
    }
    {
        // Blocks 0, 2 and 4 free: a run of two does not fit anywhere.
        PoolHold hold;
        for (int i = 0; i < 10; ++i) {
            hold.take(1);
        }
        // Three blocks are free in total, but no two are neighbours, so a window of two blocks
        // must fall back to one. It lands in block 0, the first gap, and leaves block 2 free.
        for (uint32_t i : {0u, 2u, 4u}) {
            AcxBlockPool::instance().give(hold.runs[i]);
        }
        MemoryFs inner;
        CAcxMMFileSystem windows(2, &inner);
        AcxFilePtr file = windows.openFile("x", "wb");
        ASSERT_TRUE(file);
        EXPECT_EQ(windows.blocksPerWindow(), 1u);
        EXPECT_EQ(AcxBlockPool::instance().state(0), AcxBlockPool::RUN_HEAD);
        EXPECT_EQ(AcxBlockPool::instance().state(2), AcxBlockPool::FREE);
        windows.closeFile(std::move(file));
        for (uint32_t i : {1u, 3u, 5u, 6u, 7u, 8u, 9u}) {
            AcxBlockPool::instance().give(hold.runs[i]);
        }
        // Every block has been given back by hand at this point. The list is emptied so that the
        // destructor does not give the same pointers a second time.
        hold.runs.clear();
    }
    EXPECT_EQ(AcxBlockPool::instance().freeBlocks(), AcxBlockPool::BLOCKS);
}

TEST(AcxMMFileSystem, WritesGoOutInWholeWindows)
{
    MemoryFs inner;
    CAcxMMFileSystem windows(1, &inner);
    AcxFilePtr file = windows.openFile("x", "wb");
    ASSERT_TRUE(file);
    const Bytes payload(25000, 0x5A);
    EXPECT_EQ(windows.writeFile(payload.data(), 1, payload.size(), file.get()), payload.size());
    // A window of one block holds 10240 bytes. Of the 25000 bytes two full windows go out during
    // the write, and the remaining 25000 - 20480 = 4520 stay in the window until the close.
    EXPECT_EQ(inner.writes, (std::vector<size_t>{10240, 10240}));
    EXPECT_EQ(windows.closeFile(std::move(file)), 0);
    EXPECT_EQ(inner.writes, (std::vector<size_t>{10240, 10240, 4520}));
    EXPECT_EQ(inner.data, payload);
}

TEST(AcxMMFileSystem, SeekBackPatchesInPlace)
{
    MemoryFs inner;
    CAcxMMFileSystem windows(1, &inner);
    AcxFilePtr file = windows.openFile("x", "wb");
    const Bytes payload(12000, 0x11);
    windows.writeFile(payload.data(), 1, payload.size(), file.get());
    const uint8_t byPatch = 0x99;
    // The 12000 bytes reach into the second window, so position 100 lies in a window already left.
    // The seek has to keep the 1760 bytes pending in the second one and bring the first one back;
    // the checks of bytes 99 and 101 show that the patch did not disturb its neighbours.
    ASSERT_EQ(windows.seekFilePos(file.get(), 100, CAcxFileSystemBase::ORIGIN_START), 0);
    EXPECT_EQ(windows.writeFile(&byPatch, 1, 1, file.get()), 1u);
    ASSERT_EQ(windows.seekFilePos(file.get(), 12000, CAcxFileSystemBase::ORIGIN_START), 0);
    EXPECT_EQ(windows.tellFilePos(file.get()), 12000);
    windows.closeFile(std::move(file));
    ASSERT_EQ(inner.data.size(), 12000u);
    EXPECT_EQ(inner.data[100], 0x99);
    EXPECT_EQ(inner.data[99], 0x11);
    EXPECT_EQ(inner.data[101], 0x11);
}

TEST(AcxMMFileSystem, ReadsAcrossWindowsAndSeeksInThem)
{
    MemoryFs inner;
    for (int i = 0; i < 30000; ++i) {
        // The period of 251 does not divide the window size: 10240 % 251 is 200, so the same
        // offset in two adjacent windows holds different bytes and a stale window shows up as a
        // mismatch.
        inner.data.push_back(static_cast<uint8_t>(i % 251));
    }
    CAcxMMFileSystem windows(1, &inner);
    AcxFilePtr file = windows.openFile("x", "rb");
    ASSERT_TRUE(file);
    EXPECT_EQ(windows.fileSize(file.get()), 30000);
    Bytes got(30000);
    // Each half crosses a window border, the first at 10240 and the second at 20480.
    EXPECT_EQ(windows.readFile(got.data(), 1, 15000, file.get()), 15000u);
    EXPECT_EQ(windows.readFile(got.data() + 15000, 1, 15000, file.get()), 15000u);
    EXPECT_EQ(got, inner.data);
    EXPECT_EQ(windows.readFile(got.data(), 1, 1, file.get()), 0u);  // at the end
    // The targets jump from the first window to the third and back, then hit the last byte of one
    // window (10239), the first of the next (10240) and the last byte of the file.
    for (int64_t llTarget : {5, 25000, 10239, 10240, 29999}) {
        ASSERT_EQ(windows.seekFilePos(file.get(), llTarget, CAcxFileSystemBase::ORIGIN_START), 0);
        uint8_t by = 0;
        ASSERT_EQ(windows.readFile(&by, 1, 1, file.get()), 1u);
        EXPECT_EQ(by, inner.data[static_cast<size_t>(llTarget)]) << llTarget;
    }
    windows.closeFile(std::move(file));
}

// A window that comes back shorter than the inner file announced ends the
// file there: what is there is read, and reading on is error 2 of the reader.
TEST(AcxMMFileSystem, FileSizesThatLieEndTheFileWhereTheDataEnds)
{
    const struct {
        // With 5000 bytes too many the document is complete before the reader gets to the false
        // end. With 3 too few the string lacks its last bytes, and the reader stops with fatal 2.
        int64_t shift;
        std::string last;
    } cases[] = {{5000, "end document"}, {-3, "fatal 2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shift);
        MemoryFs inner;
        inner.data = acxFile(compound(0, {tag(1, ACX_TYPE_STRING, text(std::string(20000, 'q')))}));
        inner.sizeShift = c.shift;
        CAcxMMFileSystem windows(1, &inner);
        AcxDump dump(30000);
        CAcxReader reader;
        // The byte argument stays empty because the data comes from inner, by way of windows.
        readInto({}, dump, reader, &windows);
        const std::string& last = dump.lines().back();
        EXPECT_EQ(last.substr(last.find_first_not_of(' ')), c.last);
    }
}

// Files on the simulated controller's drives, plain and gzip-compressed.
struct DriveFiles : ::testing::Test {
    SimInProcess sim;

    void writeHost(const std::string& a_strDrivePath, const Bytes& a_bytes)
    {
        const auto path = sim.hostPath(a_strDrivePath);
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before gzip or a load opens the same file.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(a_bytes.data()),
                                                    static_cast<std::streamsize>(a_bytes.size()));
    }
    Bytes readHost(const std::string& a_strDrivePath)
    {
        std::ifstream in(sim.hostPath(a_strDrivePath), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    void gzip(const std::string& a_strFrom, const std::string& a_strTo)
    {
        const std::string command = "gzip -c '" + sim.hostPath(a_strFrom).string() + "' > '" +
                                    sim.hostPath(a_strTo).string() + "'";
        // ASSERT_EQ needs a function returning void and leaves only this helper; the calling test
        // runs on after a failure.
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    Lines load(const char* a_strPath, bool a_bBuffered, uint32_t* a_pError = nullptr)
    {
        AcxDump dump;
        WebAcxFile file(a_strPath, a_bBuffered);
        // The load returns true for missing and damaged files as well, as the tests below rely on;
        // the outcome has to be taken from loadError.
        EXPECT_TRUE(file.load(dump));
        if (a_pError != nullptr) {
            *a_pError = file.loadError();
        }
        return dump.lines();
    }
};

TEST_F(DriveFiles, GzipAndPlainGiveTheSameEvents)
{
    const Bytes file = acxFile(compound(0, {compound(1037, {tag(136, ACX_TYPE_UNSIGNED, {0x1A, 0x23}),
                                                            tag(142, ACX_TYPE_STRING, text(std::string(30000, 'w')))}),
                                            tag(66, ACX_TYPE_BINARY, {1, 2, 3})}));
    writeHost("A:/ACX/PLAIN.ACX", file);
    gzip("A:/ACX/PLAIN.ACX", "A:/ACX/PACKED.ACX");
    ASSERT_NE(readHost("A:/ACX/PACKED.ACX"), file);

    Lines plain = load("A:/ACX/PLAIN.ACX", true);
    Lines packed = load("A:/ACX/PACKED.ACX", true);
    // Guards the front and erase calls below, and keeps two loads that both failed from passing as
    // equal.
    ASSERT_GT(plain.size(), 5u);
    EXPECT_EQ(plain.front(), "document compressed=0 version=512 byte6=0 byte7=0");
    EXPECT_EQ(packed.front(), "document compressed=1 version=512 byte6=0 byte7=0");
    // The first line differs by design, compressed=0 against compressed=1, so it is dropped before
    // the rest is compared.
    plain.erase(plain.begin());
    packed.erase(packed.begin());
    EXPECT_EQ(plain, packed);
    EXPECT_EQ(plain.back(), "end document");

    // Without the buffered file systems the drive file is read as it is.
    EXPECT_EQ(load("A:/ACX/PLAIN.ACX", false).front(), "document compressed=0 version=512 byte6=0 byte7=0");
}

TEST_F(DriveFiles, SizesFromTheGzipTrailerOrTheFile)
{
    // One byte is less than the four-byte size field at the end of a gzip file, so the size must
    // come from the file itself.
    writeHost("A:/ONE.BIN", Bytes{7});
    writeHost("A:/MANY.BIN", Bytes(5000, 1));
    gzip("A:/MANY.BIN", "A:/MANY.GZ");
    CAcxZFileSystem gzipFiles;
    ZipFileIo driveFiles;
    const struct {
        const char* path;
        int64_t size;
        int32_t compressed;
    } cases[] = {{"A:/ONE.BIN", 1, 0}, {"A:/MANY.BIN", 5000, 0}, {"A:/MANY.GZ", 5000, 1}};
    for (const auto& c : cases) {
        AcxFilePtr file = gzipFiles.openFile(c.path, "rb");
        ASSERT_TRUE(file) << c.path;
        EXPECT_EQ(gzipFiles.fileSize(file.get()), c.size) << c.path;
        EXPECT_EQ(gzipFiles.isCompressed(file.get()), c.compressed) << c.path;
        EXPECT_EQ(gzipFiles.closeFile(std::move(file)), 0);
        AcxFilePtr raw = driveFiles.openFile(c.path, "rb");
        // This file system passes the drive file on as it is, so even MANY.GZ does not count as
        // compressed here.
        EXPECT_EQ(driveFiles.isCompressed(raw.get()), 0);
        EXPECT_EQ(driveFiles.closeFile(std::move(raw)), 0);
    }
    EXPECT_FALSE(gzipFiles.openFile("A:/MISSING.BIN", "rb"));
}

TEST_F(DriveFiles, LyingTrailerOrTruncatedFileIsAReadError)
{
    const Bytes file = acxFile(compound(0, {tag(142, ACX_TYPE_STRING, text(std::string(15000, 'z')))}));
    writeHost("A:/T/PLAIN.ACX", file);
    gzip("A:/T/PLAIN.ACX", "A:/T/PACKED.ACX");
    Bytes packed = readHost("A:/T/PACKED.ACX");
    for (uint32_t unClaimed : {40000u, 9000u}) {
        Bytes lying = packed;
        // The last four bytes of a gzip file hold the unpacked size, low byte first; copying the
        // integer as it lies in memory therefore needs a little-endian host. One claim is above
        // the real size of just over 15000 bytes, the other below it.
        std::memcpy(lying.data() + lying.size() - 4, &unClaimed, 4);
        writeHost("A:/T/LYING.ACX", lying);
        // zlib checks the trailer as soon as its stream ends, so the short read may come first thing.
        uint32_t unError = 0;
        load("A:/T/LYING.ACX", true, &unError);
        EXPECT_EQ(unError, 2u) << unClaimed;
    }
    // The cut falls inside the 15000-byte string, so a plain file that ends early gives the same
    // error 2 as a false trailer.
    writeHost("A:/T/CUT.ACX", Bytes(file.begin(), file.begin() + 12000));
    uint32_t unError = 0;
    load("A:/T/CUT.ACX", true, &unError);
    EXPECT_EQ(unError, 2u);
    // A file that cannot be opened yields no event at all, not even the document line, and has its
    // own error number, 1.
    EXPECT_TRUE(load("A:/T/MISSING.ACX", true, &unError).empty());
    EXPECT_EQ(unError, 1u);
}

}  // namespace
