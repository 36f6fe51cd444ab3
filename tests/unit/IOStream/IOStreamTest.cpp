/*
 * Drives the IOStream service through the function table that the core hands out by name. A stream
 * is one run of bytes with a read and a write position that move independently: reads take bytes
 * from the first, writes store at the second and lengthen the stream when they pass its end. The
 * tests follow both positions through typed values, compacting, detaching and attaching, then
 * check which calls are refused for bad positions, null arguments or a service that is shutting
 * down.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestCore.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Packages/IOStream/IOStream.h"

namespace {

// The statuses in these tests all end in 0133, and the upper half tells them apart.
constexpr HRESULT32 kOk = 0x00000133;

// The core with the IOStream service started, and one IOStream of the given order.
struct IOCore : TestCore {
    const HRLN_IOSTREAM_IF* pIO = nullptr;
    HRLN_IOSTREAM* h = nullptr;
    // The order is fixed: Initialize registers the service under its name, LookUp needs that name
    // to fetch the table, and Create is called through the table. The checks are EXPECT because
    // ASSERT cannot be used in a constructor.
    explicit IOCore(uint8_t a_byOrder = HRLN_ENDIAN_HOST)
    {
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_IOSTREAM_Initialize("HRLN_IOStream", Mcb(), 0)));
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(Mcb(), "HRLN_IOStream", &pIO)));
        EXPECT_EQ(pIO->Create(a_byOrder, &h), kOk);
    }
    // Frees the stream while the table is still held, then gives the table back. The TestCore base
    // is destroyed after this body, so Mcb() still works here.
    ~IOCore()
    {
        if (h != nullptr) {
            pIO->Free(&h);
        }
        HRLN_Free(Mcb(), "HRLN_IOStream", &pIO);
    }
    // The status is dropped, so a call that leaves p alone shows as position 0.
    uint32_t ReadPos() const
    {
        uint32_t p = 0;
        pIO->GetReadPos(h, &p);
        return p;
    }
    uint32_t WritePos() const
    {
        uint32_t p = 0;
        pIO->GetWritePos(h, &p);
        return p;
    }
};

TEST(IOStream, ReadAndWritePositionsMoveApart)
{
    IOCore io;
    // The size is in bytes and equals 44 pointers, so an entry added to or removed from the table
    // fails here.
    EXPECT_EQ(io.pIO->unSize, 44 * sizeof(void*));
    EXPECT_EQ(io.pIO->WriteULong(io.h, 0x01020304), kOk);
    EXPECT_EQ(io.WritePos(), 4u);
    EXPECT_EQ(io.ReadPos(), 0u);
    uint32_t ul = 0;
    EXPECT_EQ(io.pIO->ReadULong(io.h, &ul), kOk);
    EXPECT_EQ(ul, 0x01020304u);
    EXPECT_EQ(io.ReadPos(), 4u);
    EXPECT_EQ(io.WritePos(), 4u);
    // Reading at the end is an error and leaves the position at 4.
    EXPECT_EQ(io.pIO->ReadULong(io.h, &ul), 0xE6890133u);
    EXPECT_EQ(io.ReadPos(), 4u);
    EXPECT_EQ(io.pIO->IsEOF(io.h), 1u);

    // Bytes written later are read in order, in pieces.
    EXPECT_EQ(io.pIO->Write(io.h, "abcdef", 6), kOk);
    EXPECT_EQ(io.pIO->Print(io.h, "%d", 78), kOk);
    EXPECT_EQ(io.pIO->IsEOF(io.h), 0u);
    // GetLength counts what is still unread and GetBufferSize everything held: 4 bytes already
    // read, 6 from Write and the 2 digits of Print make 12, of which 8 are unread.
    EXPECT_EQ(io.pIO->GetLength(io.h), 8u);
    EXPECT_EQ(io.pIO->GetBufferSize(io.h), 12u);
    char buf[8] = {};
    uint32_t n = 3;
    EXPECT_EQ(io.pIO->fread(io.h, buf, &n), kOk);
    EXPECT_EQ(std::string(buf, n), "abc");
    char ch = 0;
    EXPECT_EQ(io.pIO->ReadChar(io.h, &ch), kOk);
    EXPECT_EQ(ch, 'd');
    const char* p = nullptr;
    // The count goes in as a wish and comes back as what was delivered. With four bytes left,
    // asking for 100 succeeds and sets n to 4.
    n = 100;
    EXPECT_EQ(io.pIO->Read(io.h, &p, &n), kOk);
    EXPECT_EQ(std::string(p, n), "ef78");

    // A write position below the length overwrites.
    EXPECT_EQ(io.pIO->SetWritePos(io.h, 4), kOk);
    EXPECT_EQ(io.pIO->Write(io.h, "AB", 2), kOk);
    EXPECT_EQ(io.pIO->GetBufferSize(io.h), 12u);
    // Position 4 plus a shift of 1 is 5, the second of the two overwritten bytes.
    EXPECT_EQ(io.pIO->SetReadPos(io.h, 4), kOk);
    EXPECT_EQ(io.pIO->ShiftReadPos(io.h, 1), kOk);
    EXPECT_EQ(io.pIO->ReadChar(io.h, &ch), kOk);
    EXPECT_EQ(ch, 'B');
    // The overwrite left the write position at 6, so -6 lands exactly on 0, the lowest allowed.
    EXPECT_EQ(io.pIO->ShiftWritePos(io.h, -6), kOk);
    EXPECT_EQ(io.WritePos(), 0u);
}

TEST(IOStream, PositionsBeyondTheLengthAreRefused)
{
    IOCore io;
    io.pIO->Write(io.h, "0123456789", 10);
    io.pIO->SetReadPos(io.h, 3);
    EXPECT_EQ(io.pIO->SetReadPos(io.h, 11), 0xE8650133u);
    EXPECT_EQ(io.ReadPos(), 3u);
    EXPECT_EQ(io.pIO->SetWritePos(io.h, 11), 0xE8650133u);
    EXPECT_EQ(io.WritePos(), 10u);
    // From 3, a shift of 8 gives 11, past the length of 10, and -4 gives -1. Both are refused and
    // the position stays at 3, while 10 itself, the end, is allowed.
    EXPECT_EQ(io.pIO->ShiftReadPos(io.h, 8), 0xE8650133u);
    EXPECT_EQ(io.pIO->ShiftReadPos(io.h, -4), 0xE8650133u);
    EXPECT_EQ(io.ReadPos(), 3u);
    EXPECT_EQ(io.pIO->SetReadPos(io.h, 10), kOk);
}

TEST(IOStream, CompactDropsWhatWasRead)
{
    IOCore io;
    io.pIO->Write(io.h, "0123456789", 10);
    char buf[6];
    uint32_t n = 6;
    io.pIO->fread(io.h, buf, &n);

    MSTR view = MSTR_EMPTY_VIEW();
    EXPECT_EQ(io.pIO->Peek(io.h, &view), kOk);
    EXPECT_EQ(std::string(view.strContent, view.unLength), "6789");
    EXPECT_EQ(io.ReadPos(), 6u) << "peeking consumes nothing";

    // Six of ten bytes were read, so four stay. Both positions move down by six, the read position
    // to 0 and the write position to 4, so the next write still lands behind "6789".
    EXPECT_EQ(io.pIO->Compact(io.h), kOk);
    EXPECT_EQ(io.pIO->GetBufferSize(io.h), 4u);
    EXPECT_EQ(io.ReadPos(), 0u);
    EXPECT_EQ(io.WritePos(), 4u);
    io.pIO->Write(io.h, "ab", 2);
    n = 6;
    io.pIO->fread(io.h, buf, &n);
    EXPECT_EQ(std::string(buf, n), "6789ab");
}

TEST(IOStream, TypedValuesInTheStreamOrder)
{
    IOCore io(HRLN_ENDIAN_BIG_ENDIAN);
    io.pIO->WriteUShort(io.h, 0x0102);
    io.pIO->WriteUChar(io.h, 3);
    io.pIO->WriteChar(io.h, 'x');
    io.pIO->WriteShort(io.h, -1);
    io.pIO->WriteLong(io.h, -2);
    io.pIO->WriteDWord(io.h, 5);
    io.pIO->WriteSize(io.h, 6);
    io.pIO->WriteFloat(io.h, 0.5f);
    io.pIO->WriteDouble(io.h, 0.25);
    io.pIO->WriteString(io.h, "str", 1);
    MSTR view = MSTR_EMPTY_VIEW();
    io.pIO->Peek(io.h, &view);
    // The high byte of 0x0102 comes first whatever the host's order. The values lie back to back
    // with no type marks between them, so the reads below must repeat the order and types of the
    // writes.
    EXPECT_EQ(std::string(view.strContent, 4), std::string("\x01\x02\x03x", 4));

    uint16_t us = 0;
    uint8_t uc = 0;
    char ch = 0;
    int16_t sh = 0;
    int32_t l = 0;
    uint32_t dw = 0, size = 0;
    float f = 0;
    double d = 0;
    EXPECT_EQ(io.pIO->ReadUShort(io.h, &us), kOk);
    EXPECT_EQ(io.pIO->ReadUChar(io.h, &uc), kOk);
    EXPECT_EQ(io.pIO->ReadChar(io.h, &ch), kOk);
    EXPECT_EQ(io.pIO->ReadShort(io.h, &sh), kOk);
    EXPECT_EQ(io.pIO->ReadLong(io.h, &l), kOk);
    EXPECT_EQ(io.pIO->ReadDWord(io.h, &dw), kOk);
    EXPECT_EQ(io.pIO->ReadSize(io.h, &size), kOk);
    EXPECT_EQ(io.pIO->ReadFloat(io.h, &f), kOk);
    EXPECT_EQ(io.pIO->ReadDouble(io.h, &d), kOk);
    // No length is given, so ReadString finds the end itself. The view holds just the three
    // letters, and IsEOF shows that nothing is left behind.
    EXPECT_EQ(io.pIO->ReadString(io.h, &view, HRLN_LEN_NUL_TERMINATED), kOk);
    EXPECT_EQ(us, 0x0102);
    EXPECT_EQ(uc, 3);
    EXPECT_EQ(ch, 'x');
    EXPECT_EQ(sh, -1);
    EXPECT_EQ(l, -2);
    EXPECT_EQ(dw, 5u);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(f, 0.5f);
    EXPECT_EQ(d, 0.25);
    EXPECT_EQ(std::string(view.strContent, view.unLength), "str");
    EXPECT_EQ(io.pIO->IsEOF(io.h), 1u);
}

TEST(IOStream, DetachLeavesAnEmptyStreamOfTheSameOrder)
{
    IOCore io(HRLN_ENDIAN_BIG_ENDIAN);
    io.pIO->Write(io.h, "abc", 3);
    char ch = 0;
    io.pIO->ReadChar(io.h, &ch);
    MSTR* pmstr = nullptr;
    // Detach hands over the whole content, including the byte already read. The string then
    // belongs to the caller, who frees it through the core's string functions.
    EXPECT_EQ(io.pIO->Detach(io.h, &pmstr), kOk);
    ASSERT_NE(pmstr, nullptr);
    EXPECT_EQ(std::string(pmstr->strContent, pmstr->unLength), "abc");
    io.Mcb()->pString->Free(&pmstr);
    EXPECT_EQ(io.ReadPos(), 0u);
    EXPECT_EQ(io.WritePos(), 0u);
    EXPECT_EQ(io.pIO->IsEmpty(io.h), 1u);
    EXPECT_EQ(io.pIO->WriteUShort(io.h, 0x0102), kOk);
    MSTR view = MSTR_EMPTY_VIEW();
    io.pIO->Peek(io.h, &view);
    EXPECT_EQ(std::string(view.strContent, view.unLength), "\x01\x02");
}

TEST(IOStream, AttachAndNullArguments)
{
    IOCore io;
    char text[] = "attached";
    io.pIO->Write(io.h, "old", 3);
    // Attach replaces the old content and sets both positions to 0, so the write position is at
    // the front and not behind the eight attached bytes.
    EXPECT_EQ(io.pIO->Attach(io.h, text, HRLN_LEN_NUL_TERMINATED, HRLN_ENDIAN_HOST, 0), kOk);
    EXPECT_EQ(io.ReadPos(), 0u);
    EXPECT_EQ(io.WritePos(), 0u);
    EXPECT_EQ(io.pIO->GetLength(io.h), 8u);
    EXPECT_EQ(io.pIO->IsEmpty(io.h), 0u);

    uint32_t ul = 0;
    EXPECT_EQ(io.pIO->ReadULong(nullptr, &ul), 0xE6830133u);
    EXPECT_EQ(io.pIO->ReadULong(io.h, nullptr), 0xE6830133u);
    EXPECT_EQ(io.pIO->fread(io.h, nullptr, &ul), 0xE6830133u);
    EXPECT_TRUE(io.TraceContains(" Null Parameter: a_strBuffer\n"));
    // Starts at 7 to show that the failing call still sets the output to 0.
    uint32_t pos = 7;
    EXPECT_EQ(io.pIO->GetReadPos(nullptr, &pos), 0xE6830133u);
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(io.pIO->GetLength(nullptr), 0u);
    EXPECT_EQ(io.pIO->Free(nullptr), 0xE6830133u);
}

TEST(IOStream, ShuttingDownRefusesNewWork)
{
    IOCore io;
    // The refusal checked below is traced as an INFO message, so the level is raised first.
    io.SetTraceLevel(HRLN_LVL_VERBOSE);
    EXPECT_EQ(HRLN_IOSTREAM_Cleanup(1, 0), 0x60460133u);
    HRLN_IOSTREAM* other = nullptr;
    EXPECT_EQ(io.pIO->Create(HRLN_ENDIAN_HOST, &other), 0xE68B0133u);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(io.pIO->SetReadPos(io.h, 0), 0xE68B0133u);
    EXPECT_EQ(io.pIO->Compact(io.h), 0xE68B0133u);
    // These two return no status, so during shutdown they answer with fixed values: empty, but not
    // at the end.
    EXPECT_EQ(io.pIO->IsEmpty(io.h), 1u);
    EXPECT_EQ(io.pIO->IsEOF(io.h), 0u);
    EXPECT_TRUE(io.TraceContains(" Failed: INFO: Server is shutting down.\n"));
    // This second step reports 0x6045, and a further call gives the same code again. The fixture
    // still frees its stream after it.
    EXPECT_EQ(HRLN_IOSTREAM_Cleanup(0, 1), 0x60450133u);
    EXPECT_EQ(HRLN_IOSTREAM_Cleanup(1, 0), 0x60450133u);
}

}  // namespace
