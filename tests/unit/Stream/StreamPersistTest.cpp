/*
 * Checks how streams leave memory and come back: as binary records, as text files, embedded in
 * another stream, as length-prefixed strings, as formatted text and as trace output. The fixture
 * registers a file service on a test core, and its tests write through service handles while
 * reading or preparing the same files directly on the host. Records consist of a 14-byte head
 * (order, capacity, length, position, flags) followed by the data, so expected bytes are spelled
 * out. Tests that touch no drive use a bare core.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "StreamFixture.h"
#include "TestCore.h"
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/Services/FileSys/FileSys.h"
#include "host/inproc/SimInProcess.h"

namespace {

// Success is not zero here, so results are compared with this value. The file service has a
// success value of its own, 0x00000006.
constexpr HRESULT32 kOk = 0x00000050;
// Passed to the service on opening and used again as the folder name in HostPath; the two must
// agree or the tests would look at a different file.
constexpr const char* kKind = "Streams";

// Persistence through the file service over a simulated controller's drives;
// the bytes on the drive are compared exactly.
class StreamFileTest : public ::testing::Test {
protected:
    // An open storage file of the service, closed at the end of its scope.
    class File {
    public:
        File(const HRLN_FILESYS_IF* a_fs, const char* a_strName, const char* a_strMode) : m_fs(a_fs)
        {
            // A failed open is reported here but does not end the test, so the handle may stay
            // null.
            EXPECT_EQ(m_fs->SecureFileOpen(a_strName, kKind, 0, a_strMode, &m_pFile), 0x00000006u) << a_strName;
        }
        ~File()
        {
            // Only a handle that was really opened is closed, since a failed open leaves the null
            // from the initializer.
            if (m_pFile != nullptr) {
                m_fs->fclose(m_pFile);
            }
        }
        // A copy would close the same handle a second time.
        File(const File&) = delete;
        File& operator=(const File&) = delete;
        HRLN_FILESYS_FILE* Handle() const { return m_pFile; }

    private:
        const HRLN_FILESYS_IF* m_fs;
        HRLN_FILESYS_FILE* m_pFile = nullptr;
    };

    StreamFileTest()
    {
        // The service must be registered before the lookup below can find it. The trace text is
        // added to the failure message because it tells why the start failed.
        EXPECT_EQ(InitializeFileSysService("FileSys", m_core.Mcb(), 0, nullptr), 0x00000006u) << m_core.TraceText();
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(m_core.Mcb(), "FileSys", &fs)));
    }
    // The interface goes back while m_core still exists: the destructor body runs before the
    // members are destroyed.
    ~StreamFileTest() override { HRLN_Free(m_core.Mcb(), "FileSys", &fs); }

    std::filesystem::path HostPath(const std::string& a_strName)
    {
        return m_sim.hostPath(std::string("C:/KORVANE/QUORVANT/WEBAPP/WEBCONF/") + kKind + "/" + a_strName);
    }
    std::string Contents(const std::string& a_strName)
    {
        // Binary mode and stream buffer iterators keep every byte, including zeros and line ends.
        // A file that cannot be opened reads as an empty string.
        std::ifstream in(HostPath(a_strName), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void Put(const std::string& a_strName, const std::string& a_strBytes)
    {
        const std::filesystem::path path = HostPath(a_strName);
        std::filesystem::create_directories(path.parent_path());
        // The temporary is closed at the end of this statement, so the bytes are on the drive
        // before the caller opens the file. An existing file is replaced.
        std::ofstream(path, std::ios::binary) << a_strBytes;
    }

    SimInProcess m_sim;
    TestCore m_core;
    const HRLN_FILESYS_IF* fs = nullptr;
};

TEST_F(StreamFileTest, RecordIsByteExactAndRestores)
{
    // Stream order and host order differ, so the numbers in this record's head are swapped.
    Strm big(HRLN_ENDIAN_BIG_ENDIAN, HRLN_ENDIAN_LITTLE_ENDIAN);
    HRLN_STRM_Write(&big, "abc", 3);
    ASSERT_EQ(big.unCapacity, 511u);
    Strm little;
    HRLN_STRM_Write(&little, "xyz!", 4);
    // The position is stored as part of the head and does not limit what is saved: all four bytes
    // of "xyz!" appear in the record.
    HRLN_STRM_SetPos(&little, 1);
    {
        File out(fs, "two.strm", "wb");
        EXPECT_EQ(HRLN_STRM_PersistToFile(out.Handle(), &big), kOk);
        EXPECT_EQ(HRLN_STRM_PersistToFile(out.Handle(), &little), kOk);
    }
    // Each head is written in its own stream's order. Capacity 511 is 00 00 01 FF in the first
    // record and FF 01 00 00 in the second. The sizes are 14 + 3 = 17 and 14 + 4 = 18 bytes, and
    // the lengths are passed explicitly because the text contains zeros.
    const std::string expected = std::string("\x02\x00\x00\x01\xFF\x00\x00\x00\x03\x00\x00\x00\x03\x09" "abc", 17) +
                                 std::string("\x01\xFF\x01\x00\x00\x04\x00\x00\x00\x01\x00\x00\x00\x09" "xyz!", 18);
    EXPECT_EQ(Contents("two.strm"), expected);

    File in(fs, "two.strm", "rb");
    // Both start without any order: the stream order comes from the record and the host order from
    // the argument. The second restore continues where the first stopped, so reading one byte too
    // many or too few would break it.
    Strm back1(0, 0), back2(0, 0);
    EXPECT_EQ(HRLN_STRM_RestoreFromFile(in.Handle(), &back1, HRLN_ENDIAN_LITTLE_ENDIAN), kOk);
    EXPECT_EQ(HRLN_STRM_RestoreFromFile(in.Handle(), &back2, HRLN_ENDIAN_LITTLE_ENDIAN), kOk);
    EXPECT_EQ(back1.unCapacity, 511u);
    EXPECT_EQ(back1.unPosition, 3u);
    EXPECT_EQ(back1.byStreamEndian, HRLN_ENDIAN_BIG_ENDIAN);
    EXPECT_EQ(back1.byFlags, HRLN_STRM_FLAG_OWNED | HRLN_STRM_FLAG_TOUCHED);
    EXPECT_EQ(Bytes(back1), "abc");
    EXPECT_EQ(Bytes(back2), "xyz!");
    EXPECT_EQ(back2.unPosition, 1u);
    uint32_t ul = 0;
    // The restored position is 3, the end of the data, so the number lands at offsets 3 to 6 and
    // is read back from there.
    HRLN_STRM_WriteULong(&back1, 0x01020304);
    HRLN_STRM_SetPos(&back1, 3);
    EXPECT_EQ(HRLN_STRM_ReadULong(&back1, &ul), kOk);
    EXPECT_EQ(ul, 0x01020304u) << "the restored stream keeps working in its order";
}

TEST_F(StreamFileTest, DamagedRecordsAreRefused)
{
    // Order 1 and capacity 16 in little-endian form; each case adds length, position and flags to
    // complete the 14 bytes.
    const std::string head = std::string("\x01\x10\x00\x00\x00", 5);
    struct Case {
        const char* what;
        std::string record;
        HRESULT32 hr;
        const char* trace;
    };
    // The length is compared with the size of the file, here 14 + 2 = 16 bytes. A length of 64 is
    // refused by that check, while 5 passes it and fails only when the data is read, with a
    // different result and no trace text to expect.
    const Case cases[] = {
        {"length above the file", head + std::string("\x40\x00\x00\x00\x00\x00\x00\x00\x01", 9) + "ab", 0xE6840050,
         "Embedded stream claims to be longer than the file containing it!\n"},
        {"position behind the data", head + std::string("\x02\x00\x00\x00\x03\x00\x00\x00\x01", 9) + "ab", 0xE6840050,
         "Stored position lies behind the data!\n"},
        {"data cut short", head + std::string("\x05\x00\x00\x00\x00\x00\x00\x00\x01", 9) + "ab", 0xE6890050, nullptr},
        {"head cut short", std::string("\x01\x10\x00", 3), 0xE6890050, nullptr},
    };
    for (const Case& c : cases) {
        Put("damaged.strm", c.record);
        File in(fs, "damaged.strm", "rb");
        Strm s(0, 0);
        EXPECT_EQ(HRLN_STRM_RestoreFromFile(in.Handle(), &s, HRLN_ENDIAN_HOST), c.hr) << c.what;
        if (c.trace != nullptr) {
            EXPECT_TRUE(m_core.TraceContains(c.trace)) << c.what;
        }
    }

    {
        File out(fs, "none.strm", "wb");
        Strm s(0, 0);
        // A stream without orders is refused before anything is written, which the empty file
        // confirms once the handle is closed.
        EXPECT_EQ(HRLN_STRM_PersistToFile(out.Handle(), &s), 0xE6840050u);
    }
    EXPECT_TRUE(m_core.TraceContains("Persisting uninitialized stream.\n"));
    EXPECT_EQ(Contents("none.strm"), "");
}

TEST_F(StreamFileTest, WriteErrorsAreReported)
{
    // The file must exist for the read-only open to succeed; the later writes through that handle
    // are what fails.
    Put("read-only.strm", "");
    File in(fs, "read-only.strm", "rb");
    Strm s;
    HRLN_STRM_Write(&s, "data", 4);
    EXPECT_EQ(HRLN_STRM_PersistToFile(in.Handle(), &s), 0xE6820050u);
    // The position stands at 4 after the write, so the last argument is 1 to save from the start
    // and give the call bytes to write.
    EXPECT_EQ(HRLN_STRM_SaveTxtFile(in.Handle(), &s, 1), 0xE6820050u);
    EXPECT_TRUE(m_core.TraceContains(" Failed: Error writing file.\n"));
}

TEST(StreamPersist, NeedsTheFileService)
{
    TestCore core;
    Strm s;
    // Never opened: without the service nothing reaches the file.
    auto* pNoFile = reinterpret_cast<HRLN_FILESYS_FILE*>(&s);
    // The handle only has to be non-null to get past the parameter check, because the service
    // lookup fails before it is used.
    EXPECT_EQ(HRLN_STRM_PersistToFile(pNoFile, &s), 0xE6840050u);
    EXPECT_TRUE(core.TraceContains("Service 'FileSys' not found.\n"));
    // The null handle gives its own result although the service is absent too, so the parameter is
    // checked first.
    EXPECT_EQ(HRLN_STRM_PersistToFile(nullptr, &s), 0xE6830050u);
    EXPECT_TRUE(core.TraceContains(" Null Parameter: a_hFile\n"));
}

TEST_F(StreamFileTest, TextFilesLoadWholeAndSaveFromThePosition)
{
    Put("text.txt", "line one\nline two\n");
    Strm s;
    {
        File in(fs, "text.txt", "rb");
        EXPECT_EQ(HRLN_STRM_LoadTxtFile(in.Handle(), &s, HRLN_ENDIAN_BIG_ENDIAN), kOk);
    }
    EXPECT_EQ(Bytes(s), "line one\nline two\n");
    EXPECT_EQ(s.unPosition, s.unStreamSize);
    // The terminator lies behind the data and is not counted in the size.
    EXPECT_EQ(s.strStream[s.unStreamSize], '\0');
    EXPECT_EQ(s.byHostEndian, HRLN_ENDIAN_BIG_ENDIAN);

    {
        File out(fs, "saved.txt", "wb");
        // Offset 9 is the start of "line two". Saving with 0 writes from there, and saving with 1
        // writes the whole text, which gives the three lines expected below.
        HRLN_STRM_SetPos(&s, 9);
        EXPECT_EQ(HRLN_STRM_SaveTxtFile(out.Handle(), &s, 0), kOk);
        EXPECT_EQ(HRLN_STRM_SaveTxtFile(out.Handle(), &s, 1), kOk);
    }
    EXPECT_EQ(Contents("saved.txt"), "line two\nline one\nline two\n");

    Put("empty.txt", "");
    File empty(fs, "empty.txt", "rb");
    EXPECT_EQ(HRLN_STRM_LoadTxtFile(empty.Handle(), &s, HRLN_ENDIAN_HOST), 0xE6840050u);
}

TEST(StreamPersist, EmbeddedStreamsTakeTheStorageOrder)
{
    TestCore core;
    Strm storage(HRLN_ENDIAN_BIG_ENDIAN, HRLN_ENDIAN_LITTLE_ENDIAN);
    Strm inner;
    HRLN_STRM_Write(&inner, "hi", 2);
    HRLN_STRM_SetPos(&inner, 1);
    EXPECT_EQ(HRLN_STRM_WriteEmbeddedStream(&storage, &inner), kOk);
    // The numbers use the storage's big-endian order, yet the first byte still records the inner
    // stream's own order, 1. The size is 14 + 2 = 16.
    EXPECT_EQ(Bytes(storage), std::string("\x01\x00\x00\x01\xFF\x00\x00\x00\x02\x00\x00\x00\x01\x09" "hi", 16));

    HRLN_STRM_RESET(&storage);
    Strm back(0, 0);
    EXPECT_EQ(HRLN_STRM_ReadEmbeddedStream(&storage, &back), kOk);
    EXPECT_EQ(Bytes(back), "hi");
    EXPECT_EQ(back.unPosition, 1u);
    EXPECT_EQ(back.unCapacity, 511u);
    // The host order is taken from the storage, as the record does not hold one.
    EXPECT_EQ(back.byHostEndian, HRLN_ENDIAN_LITTLE_ENDIAN);
    EXPECT_EQ(storage.unPosition, storage.unStreamSize);

    struct Case {
        const char* what;
        std::string bytes;
        HRESULT32 hr;
    };
    // In the third case the length 9 is cut to the 2 bytes present, and position 5 then lies
    // behind them; checked against the uncut 9 it would have passed.
    const Case cases[] = {
        {"order 0", std::string("\x00\x00\x00\x00\x10\x00\x00\x00\x00\x00\x00\x00\x00\x00", 14), 0xE6840050},
        {"position behind the data", std::string("\x01\x00\x00\x00\x10\x00\x00\x00\x02\x00\x00\x00\x05\x00" "ab", 16), 0xE6840050},
        // Length cut to what the storage holds, which leaves the position behind it.
        {"cut below the position", std::string("\x01\x00\x00\x00\x10\x00\x00\x00\x09\x00\x00\x00\x05\x00" "ab", 16), 0xE6840050},
        {"head cut short", std::string("\x01\x00\x00", 3), 0xE6890050},
    };
    for (const Case& c : cases) {
        Strm st(HRLN_ENDIAN_BIG_ENDIAN, HRLN_ENDIAN_LITTLE_ENDIAN);
        HRLN_STRM_Write(&st, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        HRLN_STRM_RESET(&st);
        Strm got(0, 0);
        EXPECT_EQ(HRLN_STRM_ReadEmbeddedStream(&st, &got), c.hr) << c.what;
    }
    EXPECT_TRUE(core.TraceContains("Reading corrupt stream.\n"));
}

TEST(StreamPersist, LengthPrefixedStrings)
{
    TestCore core;
    Strm s(HRLN_ENDIAN_BIG_ENDIAN, HRLN_ENDIAN_LITTLE_ENDIAN);
    const MSTR counted = MSTR_View("mstr", 4);
    EXPECT_EQ(HRLN_STRM_WriteString(&s, nullptr, 1), kOk);
    EXPECT_EQ(HRLN_STRM_WriteString(&s, "text", 1), kOk);
    EXPECT_EQ(HRLN_STRM_WriteString(&s, &counted, 1), kOk);
    EXPECT_EQ(HRLN_STRM_WriteString(&s, "raw", 0), kOk);
    EXPECT_EQ(HRLN_STRM_WriteString(&s, nullptr, 0), kOk);
    // A null string with a prefix is stored as FF FF FF FF, and without one it adds nothing: 4 + 8
    // + 8 + 3 = 23 bytes.
    EXPECT_EQ(Bytes(s), std::string("\xFF\xFF\xFF\xFF\x00\x00\x00\x04text\x00\x00\x00\x04mstrraw", 23));

    HRLN_STRM_RESET(&s);
    MSTR view = MSTR_EMPTY_VIEW();
    // The missing string has a result of its own, neither success nor the read error at the end of
    // the stream. Its four prefix bytes are consumed, so the next read finds "text".
    EXPECT_EQ(HRLN_STRM_ReadString(&s, &view, HRLN_LEN_NUL_TERMINATED), 0x60630050u);
    EXPECT_EQ(view.strContent, nullptr) << "a missing string leaves the view alone";
    EXPECT_EQ(HRLN_STRM_ReadString(&s, &view, HRLN_LEN_NUL_TERMINATED), kOk);
    EXPECT_EQ(std::string(view.strContent, view.unLength), "text");
    EXPECT_EQ(HRLN_STRM_ReadString(&s, nullptr, HRLN_LEN_NUL_TERMINATED), kOk);
    EXPECT_EQ(s.unPosition, 16u) << "without a view only the prefix is consumed";
    HRLN_STRM_SetPos(&s, 20);
    EXPECT_EQ(HRLN_STRM_ReadString(&s, &view, 10), kOk);
    EXPECT_EQ(std::string(view.strContent, view.unLength), "raw") << "limited to what is left";
    EXPECT_EQ(HRLN_STRM_ReadString(&s, &view, HRLN_LEN_NUL_TERMINATED), 0xE6890050u);
}

TEST(StreamPersist, PrintWritesAtMostOneScratchBlock)
{
    TestCore core;
    Strm s;
    EXPECT_EQ(HRLN_STRM_Print(&s, "%d-%s;", 42, "x"), kOk);
    EXPECT_EQ(HRLN_STRM_Print(&s, "%s", std::string(600, 'y').c_str()), 0xE68C0050u);
    EXPECT_EQ(Bytes(s), "42-x;") << "a text that does not fit is dropped whole";
    // 511 characters are the longest text that fits; 512 is already refused, as the block also
    // needs its terminator.
    EXPECT_EQ(HRLN_STRM_Print(&s, "%s", std::string(511, 'z').c_str()), kOk);
    EXPECT_EQ(HRLN_STRM_Print(&s, "%s", std::string(512, 'z').c_str()), 0xE68C0050u);
    EXPECT_EQ(s.unStreamSize, 5u + 511);
    EXPECT_EQ(core.Mcb()->pStream->Print(&s, nullptr), 0xE6830050u);
    EXPECT_TRUE(core.TraceContains(" Null Parameter: a_strFormat\n"));
}

TEST(StreamPersist, LineAndColumnOfAPosition)
{
    TestCore core;
    Strm s;
    // Offsets: "ab" 0 to 1, "cd" 3 to 4, two blanks 6 to 7, "ef" 8 to 9, so the size is 10.
    HRLN_STRM_Write(&s, "ab\ncd\n  ef", HRLN_LEN_NUL_TERMINATED);
    struct Case {
        uint32_t unPos;
        uint32_t unLineStart;
        uint32_t unColumn;
    };
    const Case cases[] = {
        {4, 3, 1},   // 'd'
        {0, 0, 0},
        {1, 0, 1},
        {2, 3, 0},   // white space moves on to 'c'
        {6, 6, 2},   // "  ef": on to 'e'
        {10, 6, 4},  // the end of the data
    };
    for (const Case& c : cases) {
        const HRLN_STRM_POSITION pos = {s.unStreamSize, c.unPos};
        const char* line = nullptr;
        // No case expects 99, so a column that was never written shows up as a failure.
        uint32_t column = 99;
        EXPECT_EQ(HRLN_STRM_GetStringFromPos(&s, &pos, &line, &column), kOk) << c.unPos;
        EXPECT_EQ(line - s.strStream, c.unLineStart) << c.unPos;
        EXPECT_EQ(column, c.unColumn) << c.unPos;
    }
    // Without a column the line pointer is the position itself, not the start of its line. The
    // recorded size of 0 does not matter; the position is measured against the stream, where 10 is
    // still valid and 11 is not.
    const HRLN_STRM_POSITION pos = {0, 4};
    const char* line = nullptr;
    EXPECT_EQ(HRLN_STRM_GetStringFromPos(&s, &pos, &line, nullptr), kOk);
    EXPECT_EQ(line, s.strStream + 4);
    const HRLN_STRM_POSITION beyond = {0, 11};
    EXPECT_EQ(HRLN_STRM_GetStringFromPos(&s, &beyond, &line, nullptr), 0xE8650050u);
}

TEST(StreamPersist, TraceHandsOverTheUnreadBytes)
{
    TestCore core;
    Strm s;
    HRLN_STRM_Write(&s, "skip|traced payload", HRLN_LEN_NUL_TERMINATED);
    // Offset 5 is just behind "skip|", so the trace must begin with the payload.
    HRLN_STRM_SetPos(&s, 5);
    EXPECT_EQ(HRLN_STRM_TraceIt(&s, HRLN_LVL_ERROR), kOk);
    EXPECT_TRUE(core.TraceContains("traced payload"));
    EXPECT_FALSE(core.TraceContains("skip|"));
}

}  // namespace
