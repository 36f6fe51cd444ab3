/*
 * Checks the in-memory behaviour of streams: growth, byte order, positions, refused writes,
 * terminator mode, buffer callbacks, insertion and the handing over of buffers. Each test creates
 * a core first and then its streams, so the streams are freed while the core still exists. Most
 * checks look straight at the stream's fields, because position, size, capacity and flags together
 * decide what the next call may do. Writes overwrite from the position and extend the size, so
 * tests that read back rewind first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "StreamFixture.h"
#include "TestCore.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/HarluneCore/String.h"

namespace {

constexpr HRESULT32 kOk = 0x00000050;

TEST(Stream, TableIsWordSixtySevenAndRegisteredAsStream)
{
    TestCore core;
    const HRLN_STREAM_IF* pStream = core.Mcb()->pStream;
    ASSERT_NE(pStream, nullptr);
    // Pins the size of the table, which changes as soon as an entry is added or removed.
    EXPECT_EQ(pStream->unSize, 80 * sizeof(void*));
    EXPECT_EQ(pStream->Write, HRLN_STRM_Write);
    EXPECT_EQ(pStream->VPrint, HRLN_STRM_VPrint);
    const HRLN_STREAM_IF* pLookedUp = nullptr;
    EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(core.Mcb(), "Stream", &pLookedUp)));
    EXPECT_EQ(pLookedUp, pStream);
    // The looked-up interface is given back before the core is destroyed.
    HRLN_Free(core.Mcb(), "Stream", &pLookedUp);
}

TEST(Stream, GrowthIsGeometricWithAMinimum)
{
    TestCore core;
    struct Case {
        uint32_t unFirst;      // bytes written to a fresh stream
        uint32_t unCapacity;   // capacity after that write
    };
    // (capacity + needed) * 1.3, at least 512 bytes, capacity one below the block.
    const Case cases[] = {{1, 511}, {393, 511}, {394, 511}, {1000, 1299}, {4000, 5199}};
    for (const Case& c : cases) {
        Strm s;
        const std::vector<char> data(c.unFirst, 'x');
        EXPECT_EQ(HRLN_STRM_Write(&s, data.data(), c.unFirst), kOk);
        EXPECT_EQ(s.unCapacity, c.unCapacity) << c.unFirst;
        EXPECT_EQ(s.unStreamSize, c.unFirst);
        EXPECT_EQ(s.unPosition, c.unFirst);
        // The index equals the capacity, which is valid because the block is one byte larger.
        s.strStream[s.unCapacity] = '\0';  // a terminator fits behind a full stream (ASan watches)
    }

    // Room must exceed the size: a write of exactly what is free grows.
    Strm s;
    HRLN_STRM_Write(&s, "a", 1);
    const char* before = s.strStream;
    // After one byte 510 are free, so 509 still fit without growing. That leaves a size of 510
    // with a single free byte, and the next one-byte write has to grow.
    const std::vector<char> fill(509, 'b');
    EXPECT_EQ(HRLN_STRM_Write(&s, fill.data(), 509), kOk);
    EXPECT_EQ(s.strStream, before);
    EXPECT_EQ(HRLN_STRM_Write(&s, "c", 1), kOk);
    EXPECT_NE(s.strStream, before);
    // 512 + 153 = 665 bytes for the block, hence capacity 664; 30 percent of 512 is cut from 153.6
    // to 153.
    EXPECT_EQ(s.unCapacity, (511u + 1 + (511 + 1) * 30 / 100) - 1);
    EXPECT_EQ(Bytes(s), "a" + std::string(509, 'b') + "c");
}

TEST(Stream, TypedNumbersFollowTheStreamOrder)
{
    TestCore core;
    // Stream order differing from host order reverses every number.
    Strm big(HRLN_ENDIAN_BIG_ENDIAN, HRLN_ENDIAN_LITTLE_ENDIAN);
    Strm same;
    for (STRM* s : {static_cast<STRM*>(&big), static_cast<STRM*>(&same)}) {
        EXPECT_EQ(HRLN_STRM_WriteULong(s, 0x11223344), kOk);
        EXPECT_EQ(HRLN_STRM_WriteUShort(s, 0xA1B2), kOk);
        EXPECT_EQ(HRLN_STRM_WriteUChar(s, 0x7F), kOk);
        EXPECT_EQ(HRLN_STRM_WriteShort(s, -2), kOk);
        EXPECT_EQ(HRLN_STRM_WriteLong(s, -3), kOk);
        EXPECT_EQ(HRLN_STRM_WriteDWord(s, 0xCAFEBABE), kOk);
        EXPECT_EQ(HRLN_STRM_WriteSize(s, 77), kOk);
        EXPECT_EQ(HRLN_STRM_WriteChar(s, 'z'), kOk);
        EXPECT_EQ(HRLN_STRM_WriteFloat(s, 1.5f), kOk);
        EXPECT_EQ(HRLN_STRM_WriteDouble(s, -2.25), kOk);
    }
    // The first seven bytes cover a four-byte, a two-byte and a one-byte number. The single byte
    // 7F is the same in both orders.
    EXPECT_EQ(Bytes(big).substr(0, 7), std::string("\x11\x22\x33\x44\xA1\xB2\x7F", 7));
    EXPECT_EQ(Bytes(same).substr(0, 7), std::string("\x44\x33\x22\x11\xB2\xA1\x7F", 7));
    // The double starts at 4 + 2 + 1 + 2 + 4 + 4 + 4 + 1 + 4 = 26. Its sign and exponent give C00
    // and the fraction .125 gives the 2 behind them.
    EXPECT_EQ(Bytes(big).substr(26), std::string("\xC0\x02\x00\x00\x00\x00\x00\x00", 8)) << "-2.25 big-endian";
    EXPECT_EQ(big.unStreamSize, 4u + 2 + 1 + 2 + 4 + 4 + 4 + 1 + 4 + 8);

    for (STRM* s : {static_cast<STRM*>(&big), static_cast<STRM*>(&same)}) {
        // The reads below must repeat the order of the writes, since the stream stores no types; a
        // different width would shift all later values.
        HRLN_STRM_RESET(s);
        uint32_t ul = 0, dw = 0, size = 0;
        uint16_t us = 0;
        uint8_t uc = 0;
        int16_t sh = 0;
        int32_t l = 0;
        char ch = 0;
        float f = 0;
        double d = 0;
        EXPECT_EQ(HRLN_STRM_ReadULong(s, &ul), kOk);
        EXPECT_EQ(HRLN_STRM_ReadUShort(s, &us), kOk);
        EXPECT_EQ(HRLN_STRM_ReadUChar(s, &uc), kOk);
        EXPECT_EQ(HRLN_STRM_ReadShort(s, &sh), kOk);
        EXPECT_EQ(HRLN_STRM_ReadLong(s, &l), kOk);
        EXPECT_EQ(HRLN_STRM_ReadDWord(s, &dw), kOk);
        EXPECT_EQ(HRLN_STRM_ReadSize(s, &size), kOk);
        EXPECT_EQ(HRLN_STRM_ReadChar(s, &ch, 1), kOk);
        EXPECT_EQ(HRLN_STRM_ReadFloat(s, &f), kOk);
        EXPECT_EQ(HRLN_STRM_ReadDouble(s, &d), kOk);
        EXPECT_EQ(ul, 0x11223344u);
        EXPECT_EQ(us, 0xA1B2);
        EXPECT_EQ(uc, 0x7F);
        EXPECT_EQ(sh, -2);
        EXPECT_EQ(l, -3);
        EXPECT_EQ(dw, 0xCAFEBABEu);
        EXPECT_EQ(size, 77u);
        EXPECT_EQ(ch, 'z');
        EXPECT_EQ(f, 1.5f);
        EXPECT_EQ(d, -2.25);
        // Nothing left over means that the reads used exactly as many bytes as the writes
        // produced.
        EXPECT_EQ(HRLN_STRM_GetReadableSize(s), 0u);
    }
}

TEST(Stream, ReadsPastTheEndLeaveThePosition)
{
    TestCore core;
    Strm s;
    HRLN_STRM_Write(&s, "abc", 3);
    HRLN_STRM_RESET(&s);
    uint32_t ul = 0;
    // Three bytes are there and four are needed, so nothing is consumed, not even the part that is
    // available.
    EXPECT_EQ(HRLN_STRM_ReadULong(&s, &ul), 0xE6890050u);
    EXPECT_EQ(s.unPosition, 0u);
    EXPECT_TRUE(core.TraceContains(" Failed: Error reading unsigned long value from stream.\n"));
    char buf[4] = {};
    EXPECT_EQ(HRLN_STRM_ReadChar(&s, buf, 4), 0xE6890050u);
    // Two bytes are passed over without being copied, which leaves only 'c' for the reads below.
    EXPECT_EQ(HRLN_STRM_ReadChar(&s, nullptr, 2), kOk) << "a null target skips";
    EXPECT_EQ(s.unPosition, 2u);

    // Read and fread hand out what is left and say when nothing was.
    const char* p = nullptr;
    // The amount goes in as the wish and comes out as what was delivered: 10 becomes 1 here, and 0
    // with an error once the data is used up.
    uint32_t amount = 10;
    EXPECT_EQ(HRLN_STRM_Read(&s, &p, &amount), kOk);
    EXPECT_EQ(amount, 1u);
    EXPECT_EQ(*p, 'c');
    amount = 1;
    EXPECT_EQ(HRLN_STRM_Read(&s, &p, &amount), 0xE6890050u);
    EXPECT_EQ(amount, 0u);
    HRLN_STRM_SetPos(&s, 1);
    amount = 5;
    // Unlike Read, which returns a pointer, this copies into the caller's buffer. Of the 5 bytes
    // asked for, the 2 behind position 1 arrive.
    EXPECT_EQ(HRLN_STRM_fread(&s, buf, &amount), kOk);
    EXPECT_EQ(std::string(buf, amount), "bc");
    EXPECT_EQ(HRLN_STRM_Read(&s, &p, nullptr), 0xE6830050u);
}

TEST(Stream, PositionsStayWithinTheData)
{
    TestCore core;
    Strm s;
    HRLN_STRM_Write(&s, "0123456789", 10);
    struct Case {
        int32_t nShift;   // from position 5
        HRESULT32 hr;
        uint32_t unPos;
    };
    // Position 10 is the end of the ten bytes and still valid. A shift to 11 or to -1 is refused
    // and leaves the position at 5.
    const Case cases[] = {{5, kOk, 10}, {6, 0xE8650050, 5}, {-5, kOk, 0}, {-6, 0xE8650050, 5}, {0, kOk, 5}};
    for (const Case& c : cases) {
        HRLN_STRM_SetPos(&s, 5);
        EXPECT_EQ(HRLN_STRM_ShiftPos(&s, c.nShift), c.hr) << c.nShift;
        EXPECT_EQ(s.unPosition, c.unPos) << c.nShift;
    }
    EXPECT_EQ(HRLN_STRM_SetPos(&s, 10), kOk);
    EXPECT_EQ(HRLN_STRM_SetPos(&s, 11), 0xE8650050u);
    EXPECT_EQ(s.unPosition, 10u);

    HRLN_STRM_POSITION mark{};
    HRLN_STRM_SetPos(&s, 4);
    HRLN_STRM_GetPosition(&s, &mark);
    // Ten bytes written at position 4 overwrite six and add four, so the size becomes 14.
    HRLN_STRM_Write(&s, "abcdefghij", 10);
    EXPECT_EQ(s.unStreamSize, 14u);
    // Only size and position go back to the mark; the overwritten bytes are not brought back.
    EXPECT_EQ(HRLN_STRM_RevertToPosition(&s, &mark), kOk);
    EXPECT_EQ(s.unStreamSize, 10u);
    EXPECT_EQ(s.unPosition, 4u);
    const HRLN_STRM_POSITION beyond = {s.unCapacity + 1, 0};
    EXPECT_EQ(HRLN_STRM_RevertToPosition(&s, &beyond), 0xE8650050u) << "a stale record must not reach past the buffer";

    // The length counts from the position: 4 + 3 = 7. In the same way the next call asks for 4 +
    // 511, which is more than the capacity.
    EXPECT_EQ(HRLN_STRM_SetLength(&s, 3), kOk);
    EXPECT_EQ(s.unStreamSize, 7u);
    EXPECT_EQ(HRLN_STRM_SetLength(&s, s.unCapacity), 0xE6870050u);
    EXPECT_TRUE(core.TraceContains("Length exeeds buffer size.\n"));
    HRLN_STRM_TruncateToActPos(&s);
    EXPECT_EQ(Bytes(s), "0123");
    // A stream that can grow reports a fixed large number, and a null stream reports all bits set.
    EXPECT_EQ(HRLN_STRM_GetRemainingSize(&s), 0x7FFFFFFFu);
    EXPECT_EQ(HRLN_STRM_GetRemainingSize(nullptr), 0xFFFFFFFFu);
}

TEST(Stream, FixedStreamStartsZeroedAndNeverGrows)
{
    TestCore core;
    Strm s;
    // One byte more than requested is set up, so capacity and size are both 11 and the whole
    // buffer counts as data from the start.
    EXPECT_EQ(HRLN_STRM_InitFixedStream(&s, HRLN_ENDIAN_HOST, HRLN_ENDIAN_HOST, 10), kOk);
    EXPECT_EQ(s.unCapacity, 11u);
    EXPECT_EQ(s.unStreamSize, 11u);
    EXPECT_EQ(Bytes(s), std::string(11, '\0')) << "no stale heap bytes count as data";
    EXPECT_EQ(HRLN_STRM_GetRemainingSize(&s), 11u);
    EXPECT_EQ(HRLN_STRM_Write(&s, "0123456789", 10), kOk);
    // One of the 11 bytes is still free, but a write needs more room than its own size, and this
    // stream may not grow to provide it.
    EXPECT_EQ(HRLN_STRM_Write(&s, "x", 1), 0xD4540050u);
    EXPECT_TRUE(core.TraceContains("Stream has fixed size, must not be expanded\n"));
    EXPECT_EQ(HRLN_STRM_WriteULong(&s, 1), 0xD4540050u);
    EXPECT_EQ(s.unPosition, 10u);

    Strm none;
    // A zero length is answered with a result of its own rather than success, and no buffer is
    // created.
    EXPECT_EQ(HRLN_STRM_InitFixedStream(&none, HRLN_ENDIAN_HOST, HRLN_ENDIAN_HOST, 0), 0x60630050u);
    EXPECT_EQ(none.strStream, nullptr);
}

TEST(Stream, RefusedWrites)
{
    TestCore core;
    Strm s;
    // Clears both orders, and without them a stream counts as uninitialized. InitStream sets them
    // again, after which the same write succeeds.
    HRLN_STRM_FreeStream(&s);
    EXPECT_EQ(HRLN_STRM_WriteULong(&s, 1), 0xE6840050u) << "FreeStream clears the orders";
    EXPECT_TRUE(core.TraceContains("Write to uninitialized stream.\n"));
    HRLN_STRM_InitStream(&s);
    EXPECT_EQ(HRLN_STRM_WriteULong(&s, 1), kOk);

    // The length would have to be measured from the text, which is impossible for a null pointer.
    EXPECT_EQ(HRLN_STRM_Write(&s, nullptr, HRLN_LEN_NUL_TERMINATED), 0xE6830050u);
    // The flag is added to the existing ones so that the stream remains the owner of its buffer.
    s.byFlags |= HRLN_STRM_FLAG_READ_ONLY;
    EXPECT_EQ(HRLN_STRM_Write(&s, "x", 1), 0xD4530050u);
    EXPECT_EQ(HRLN_STRM_WriteUChar(&s, 1), 0xD4530050u);
    EXPECT_EQ(HRLN_STRM_AppendString(&s, "x", 1), 0xD4530050u);
    EXPECT_EQ(HRLN_STRM_Compact(&s), 0xD4530050u);
    EXPECT_EQ(HRLN_STRM_MakeCString(&s), 0xD4530050u);
    EXPECT_EQ(HRLN_STRM_Write(nullptr, "x", 1), 0xE6830050u);
    EXPECT_TRUE(core.TraceContains(" Null Parameter: a_pStream\n"));
}

TEST(Stream, CStringModeGrowsOnceAndPutsTheByteBack)
{
    TestCore core;
    char foreign[] = {'a', 'b', 'c', 'd'};
    Strm s;
    // The last argument 0 marks the array as not owned, so freeing the stream leaves it alone. The
    // stream starts full, with no byte left for a terminator.
    HRLN_STRM_Attach(&s, foreign, 4, HRLN_ENDIAN_HOST, 0);
    EXPECT_EQ(s.unStreamSize, s.unCapacity);
    EXPECT_EQ(HRLN_STRM_MakeCString(&s), kOk);
    EXPECT_NE(s.strStream, foreign) << "a full stream grows for its terminator";
    EXPECT_STREQ(s.strStream, "abcd");
    EXPECT_EQ(HRLN_STRM_MakeCString(&s), 0x60630050u);
    EXPECT_EQ(HRLN_STRM_Write(&s, "x", 1), 0xD4530050u) << "writes wait until the mode ends";
    // Ends the mode once; a second call finds nothing to restore and is an error.
    EXPECT_EQ(HRLN_STRM_RestoreFromCString(&s), kOk);
    EXPECT_EQ(HRLN_STRM_RestoreFromCString(&s), 0xE6840050u);

    // With room behind the data the byte there is saved and put back.
    Strm t;
    HRLN_STRM_Write(&t, "hello world", 11);
    HRLN_STRM_SetPos(&t, 5);
    // The size drops to 5 but the old bytes stay in the buffer, so the blank at offset 5 is the
    // one that the terminator covers and the restore brings back.
    HRLN_STRM_TruncateToActPos(&t);
    EXPECT_EQ(HRLN_STRM_MakeCString(&t), kOk);
    EXPECT_STREQ(t.strStream, "hello");
    EXPECT_EQ(HRLN_STRM_RestoreFromCString(&t), kOk);
    EXPECT_EQ(t.strStream[5], ' ');
}

// Drains the buffer into a string each time it is full.
uint32_t Drain(STRM* a_pStream, uint32_t a_unEvent, void* a_pvCookie)
{
    auto* sink = static_cast<std::string*>(a_pvCookie);
    // Returning 0 tells the writer that nothing was flushed. The size limit ends a write that
    // would otherwise keep calling back without end.
    if (a_unEvent != HRLN_STRM_EVENT_BUFFER_FULL || sink->size() > 100000) {
        return 0;
    }
    sink->append(a_pStream->strStream, a_pStream->unStreamSize);
    // Resetting both fields gives the writer the whole buffer again; the bytes were copied to the
    // sink just before.
    a_pStream->unPosition = 0;
    a_pStream->unStreamSize = 0;
    return 1;
}

// Reports every event as not handled, which makes a write into a full buffer fail.
uint32_t Refuse(STRM*, uint32_t, void*)
{
    return 0;
}

TEST(Stream, BufferEventCallbackFlushesAFullBuffer)
{
    TestCore core;
    char buffer[64];
    std::string sink;
    Strm s;
    HRLN_STRM_Attach(&s, buffer, sizeof(buffer), HRLN_ENDIAN_HOST, 0);
    // Attach counts all 64 bytes as data, so the stream must be emptied before it can serve as a
    // write buffer.
    HRLN_STRM_Clear(&s);
    HRLN_STRM_SetBufferEventCB(&s, Drain, &sink);
    std::string data;
    // The data is three times the buffer size. As 64 is no multiple of 26, the blocks start with
    // different letters ('A', 'M', 'Y'), and a lost or swapped block would be noticed.
    for (int i = 0; i < 3 * 64; ++i) {
        data += static_cast<char>('A' + i % 26);
    }
    EXPECT_EQ(HRLN_STRM_Write(&s, data.data(), static_cast<uint32_t>(data.size())), kOk);
    EXPECT_EQ(s.strStream, buffer) << "the callback's buffer is used, never replaced";
    // The callback runs only when the buffer is full, so whatever was written after the last flush
    // still has to be collected.
    sink.append(s.strStream, s.unStreamSize);
    EXPECT_EQ(sink, data);

    HRLN_STRM_SetBufferEventCB(&s, Refuse, nullptr);
    HRLN_STRM_Clear(&s);
    // The 100 bytes do not fit into 64, and the refused flush ends the write with an error instead
    // of growing the buffer.
    EXPECT_EQ(HRLN_STRM_Write(&s, data.data(), 100), 0xE68D0050u);
    EXPECT_TRUE(core.TraceContains("Buffer full and callback could not flush stream content."));
    EXPECT_EQ(HRLN_STRM_Write(&s, nullptr, 100), 0xE6830050u) << "nothing to reserve through a callback";

    // NextBuffer without a callback leaves the stream read to its end.
    Strm r;
    HRLN_STRM_Write(&r, "abc", 3);
    // Returns 0 for no further data and also drops the buffer, so the stream then counts as empty.
    EXPECT_EQ(HRLN_STRM_NextBuffer(&r), 0u);
    EXPECT_EQ(r.strStream, nullptr);
    EXPECT_EQ(HRLN_STRM_IsEmpty(&r), 1u);
}

TEST(Stream, InsertRefusesAnOffsetPastTheLength)
{
    TestCore core;
    Strm s;
    HRLN_STRM_Write(&s, "ad", 2);
    // The size is 2, so offset 3 would leave a gap; an offset equal to the size is allowed and
    // appends, as the insert at 4 shows.
    EXPECT_EQ(HRLN_STRM_InsertString(&s, 3, "x", 1), 0xE8650050u);
    EXPECT_EQ(Bytes(s), "ad");
    EXPECT_EQ(HRLN_STRM_InsertString(&s, 1, "bc", HRLN_LEN_NUL_TERMINATED), kOk);
    EXPECT_EQ(Bytes(s), "abcd");
    EXPECT_EQ(s.unPosition, 4u) << "a position behind the offset moves on";
    EXPECT_EQ(HRLN_STRM_InsertString(&s, 4, "!", 1), kOk);
    EXPECT_EQ(Bytes(s), "abcd!");
    EXPECT_EQ(s.unPosition, 4u) << "a position at the offset stays";

    Strm in;
    HRLN_STRM_Write(&in, "0123", 4);
    HRLN_STRM_SetPos(&in, 1);
    EXPECT_EQ(HRLN_STRM_Insert(&s, 6, &in, 0), 0xE8650050u);
    // Takes 2 bytes from the source's position 1, which gives "12", and leaves that position where
    // it was. An amount of 0 takes everything unread.
    EXPECT_EQ(HRLN_STRM_Insert(&s, 0, &in, 2), kOk);
    EXPECT_EQ(Bytes(s), "12abcd!");
    EXPECT_EQ(in.unPosition, 1u);
    // A stream inserted into itself.
    HRLN_STRM_SetPos(&s, 5);
    // The unread part is "d!" and goes to the front of the same buffer, so it must be taken before
    // the bytes move or it would be overwritten.
    EXPECT_EQ(HRLN_STRM_Insert(&s, 0, &s, 0), kOk);
    EXPECT_EQ(Bytes(s), "d!12abcd!");
}

TEST(Stream, MovingAndHandingOverBuffers)
{
    TestCore core;
    Strm s;
    HRLN_STRM_Write(&s, "hello world", HRLN_LEN_NUL_TERMINATED);
    HRLN_STRM_SetPos(&s, 6);
    // The six bytes already read are dropped and the rest moves to the front, so the position
    // becomes 0.
    EXPECT_EQ(HRLN_STRM_Compact(&s), kOk);
    EXPECT_EQ(Bytes(s), "world");
    EXPECT_EQ(s.unPosition, 0u);
    EXPECT_EQ(HRLN_STRM_AppendString(&s, "!!", 1), kOk);
    EXPECT_EQ(Bytes(s), "world!");
    EXPECT_EQ(s.unPosition, 0u) << "appending does not move the position";

    Strm copy;
    EXPECT_EQ(HRLN_STRM_Copy(&s, &copy), kOk);
    EXPECT_NE(copy.strStream, s.strStream);
    EXPECT_EQ(Bytes(copy), "world!");
    EXPECT_EQ(copy.unCapacity, s.unCapacity);

    Strm out;
    HRLN_STRM_Write(&out, "<", 1);
    HRLN_STRM_SetPos(&s, 2);
    // Only the unread part of the source is written, "rld!" from position 2, and the source counts
    // as read afterwards.
    EXPECT_EQ(HRLN_STRM_WriteStream(&out, &s), kOk);
    EXPECT_EQ(Bytes(out), "<rld!");
    EXPECT_EQ(s.unPosition, s.unStreamSize);

    Strm moved;
    EXPECT_EQ(HRLN_STRM_DetachStream(&copy, &moved), kOk);
    EXPECT_EQ(copy.strStream, nullptr);
    EXPECT_EQ(Bytes(moved), "world!");

    char* buffer = nullptr;
    uint32_t length = 0;
    uint32_t owned = 0;
    // An owned value of 1 hands the duty to free the buffer to the caller, which is why it goes
    // back through the core's memory interface below.
    EXPECT_EQ(HRLN_STRM_Detach(&moved, &buffer, &length, &owned), kOk);
    EXPECT_EQ(std::string(buffer, length), "world!");
    EXPECT_EQ(owned, 1u);
    EXPECT_EQ(moved.byStreamEndian, 0);
    core.Mcb()->pMem->Free(buffer);

    // Attach keeps callback, cookie and host order; 0xFFFFFFFF measures the text.
    char text[] = "attached";
    int cookie = 0;
    HRLN_STRM_SetBufferEventCB(&out, Refuse, &cookie);
    EXPECT_EQ(HRLN_STRM_Attach(&out, text, HRLN_LEN_NUL_TERMINATED, HRLN_ENDIAN_BIG_ENDIAN, 0), kOk);
    EXPECT_EQ(Bytes(out), "attached");
    EXPECT_EQ(out.pvCookie, &cookie);
    EXPECT_EQ(out.byStreamEndian, HRLN_ENDIAN_BIG_ENDIAN);
    // No flags remain, so the local array is not freed together with the stream.
    EXPECT_EQ(out.byFlags, 0);
    EXPECT_EQ(HRLN_STRM_Attach(&out, nullptr, HRLN_LEN_NUL_TERMINATED, 1, 0), 0xE6830050u);
    EXPECT_TRUE(core.TraceContains(" Null Parameter: a_strBufferToAttach\n"));
}

TEST(Stream, DetachStringCopiesAndFrees)
{
    TestCore core;
    Strm s;
    HRLN_STRM_Write(&s, "abc", 3);
    MSTR* pmstr = nullptr;
    EXPECT_EQ(HRLN_STRM_DetachString(&s, &pmstr), kOk);
    ASSERT_NE(pmstr, nullptr);
    EXPECT_EQ(std::string(pmstr->strContent, pmstr->unLength), "abc");
    EXPECT_EQ(s.strStream, nullptr);
    // The string is a separate copy and the stream's own buffer is already gone, so the caller has
    // to free it.
    core.Mcb()->pString->Free(&pmstr);

    Strm empty;
    // Starts with some non-null pointer, so that the null below proves that the call wrote it.
    pmstr = reinterpret_cast<MSTR*>(&empty);
    EXPECT_EQ(HRLN_STRM_DetachString(&empty, &pmstr), kOk);
    EXPECT_EQ(pmstr, nullptr) << "an empty stream gives no string";
}

TEST(Stream, TouchedFlagAndQueries)
{
    TestCore core;
    Strm s;
    EXPECT_EQ(HRLN_STRM_IsEmpty(&s), 1u);
    EXPECT_EQ(HRLN_STRM_IsTouched(&s), 0u);
    HRLN_STRM_Write(&s, "ab", 2);
    EXPECT_EQ(HRLN_STRM_IsTouched(&s), 1u);
    HRLN_STRM_WipeTouch(&s);
    EXPECT_EQ(HRLN_STRM_IsTouched(&s), 0u);
    HRLN_STRM_SetPos(&s, 1);
    // The pointer allows changes the stream cannot see, so handing it out already counts as a
    // touch.
    EXPECT_EQ(*HRLN_STRM_StringFromActPos(&s), 'b');
    EXPECT_EQ(HRLN_STRM_IsTouched(&s), 1u) << "a writable pointer was handed out";
    EXPECT_EQ(HRLN_STRM_GetEndPointer(&s), s.strStream + 2);
    EXPECT_EQ(HRLN_STRM_StrLenFromActPos(&s), 1u);
    // Free room is counted from the size 2, not from the position 1.
    EXPECT_EQ(HRLN_STRM_GetFreeSize(&s), s.unCapacity - 2);
    EXPECT_EQ(HRLN_STRM_IsEmpty(nullptr), 1u);
    HRLN_STRM_Clear(&s);
    EXPECT_EQ(HRLN_STRM_IsEmpty(&s), 1u);
    EXPECT_NE(s.strStream, nullptr) << "Clear keeps the buffer";
}

}  // namespace
