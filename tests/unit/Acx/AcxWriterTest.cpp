/*
 * Drives the ACX writer through whole documents on a temporary file and checks the raw bytes, the
 * lines a reader makes of them and the codes that reach the error handler. A test starts a
 * document, opens tags, writes values and closes the tags in reverse order; a tag opened without a
 * length gets its size filled in when it ends. The fixture holds the file, the stack of open tags
 * and the writer, so tests share nothing. A fatal code closes the file and puts the writer back to
 * idle, from where a new document may start.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "AcxTestSupport.h"
#include "acxlib/writer/src/CAcxTags.h"
#include "acxlib/writer/src/WebAcxTags.h"

namespace {

using Lines = std::vector<std::string>;

// A writer over a temporary file of this computer; the dump takes its errors.
struct WriterFixture : ::testing::Test {
    std::string path;
    AcxHostFileSystem files;
    AcxDump errors;
    CAcxNLTagStack stack;
    CAcxWriter writer;

    void SetUp() override
    {
        // mkstemp overwrites the X characters in place, so the name has to be a writable array. It
        // also creates and opens the file; the descriptor is closed because the writer opens the
        // path itself.
        char name[] = "/tmp/websrv2-acx-XXXXXX";
        const int fd = ::mkstemp(name);
        ::close(fd);
        path = name;
        writer.setErrorHandler(&errors);
        writer.setFileSystem(&files);
        writer.setNLTagStack(&stack);
    }
    void TearDown() override { std::filesystem::remove(path); }

    Bytes bytes() const
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    Lines readBack() const
    {
        const Bytes file = bytes();
        return readLines(file);
    }
    // Writes one complete value tag. The size is computed first because the header in front of the
    // data carries it. An ASSERT that fails here leaves this helper alone, and the calling test
    // goes on.
    template <class T>
    void value(uint32_t a_unTagId, uint32_t a_unCode, T a_value)
    {
        CAcxValueTag t(a_unTagId);
        t.setTyped(a_unCode, a_value);
        ASSERT_TRUE(t.computeAcxSize());
        ASSERT_TRUE(t.writeAcxTag(writer));
    }
};

TEST_F(WriterFixture, NoLengthCompoundIsPatched)
{
    ASSERT_TRUE(writer.startDocument(path.c_str(), 0, 0));
    WebAcxTag0 root;
    ASSERT_TRUE(root.writeStart(writer));
    value(5, ACX_VT_U8, uint8_t{9});
    ASSERT_TRUE(root.writeEnd(writer));
    ASSERT_TRUE(writer.endDocument());
    // The root's size byte is 0x84: the flag 0x80 of the seven-byte header plus the four bytes of
    // the child. The child is 0x01 for its size, 0x05 for its tag id, 0x20 for its type and 0x09
    // as data.
    EXPECT_EQ(bytes(), (Bytes{'A', 'c', 'X', 0, 0x00, 0x02, 0, 0, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x05,
                              0x20, 0x09}));
    EXPECT_EQ(readBack().back(), "end document");
    EXPECT_TRUE(errors.lines().empty());
}

TEST_F(WriterFixture, EveryTypeReadsBack)
{
    ASSERT_TRUE(writer.startDocument(path.c_str(), 6, 7));
    ASSERT_TRUE(writer.startTagNL(0, ACX_TYPE_COMPOUND, true));
    value(1, ACX_VT_I8, int8_t{-1});
    value(2, ACX_VT_I16, int16_t{-2});
    value(3, ACX_VT_I32, int32_t{-3});
    value(4, ACX_VT_I64, int64_t{-4});
    value(5, ACX_VT_U8, uint8_t{255});
    value(6, ACX_VT_U16, uint16_t{500});
    value(7, ACX_VT_U32, uint32_t{4000000000u});
    value(8, ACX_VT_U64, uint64_t{1} << 63);
    value(9, ACX_VT_F32, 1.25f);
    value(10, ACX_VT_F64, -2.5);
    value(9000, ACX_VT_U16, uint16_t{1});  // extended header for its tag id

    WebAcxTag142 label;
    label.setText("webserver");
    CAcxValueTag child(17);
    child.setTyped(ACX_VT_U32, uint32_t{1000000});
    ASSERT_TRUE(label.computeAcxSize() && child.computeAcxSize());
    // This compound states its size when it starts, so the sizes of its children must be known by
    // then: 3 + 9 for the text and 3 + 4 for the number make the 19 read back below.
    CAcxCompoundSimple known(2282);
    known.setDataSize(label.getAcxSize() + child.getAcxSize());
    ASSERT_TRUE(known.computeAcxSize());
    ASSERT_TRUE(known.writeStart(writer));
    ASSERT_TRUE(label.writeAcxTag(writer));
    ASSERT_TRUE(child.writeAcxTag(writer));
    ASSERT_TRUE(known.writeEnd(writer));

    ASSERT_TRUE(writer.startTag(11, ACX_TYPE_MARKER, 0));
    WebAcxTag2146 ado;
    ado.setU32(3);
    ASSERT_TRUE(ado.writeAcxTag(writer));
    ASSERT_TRUE(writer.startBinaryTagNL(66));
    const uint8_t abyOne[] = {0xDE, 0xAD};
    const uint8_t abyTwo[] = {0xBE, 0xEF, 0x01};
    ASSERT_TRUE(writer.writeRandomLengthData(abyOne, sizeof(abyOne)));
    ASSERT_TRUE(writer.writeRandomLengthData(abyTwo, sizeof(abyTwo)));
    ASSERT_TRUE(writer.endRandomLengthData());
    ASSERT_TRUE(writer.endTagNL());
    ASSERT_TRUE(writer.endDocument());
    EXPECT_TRUE(errors.lines().empty()) << errors.text();

    const Lines lines = readBack();
    // The root's 125 bytes are 72 for the ten plain numbers, 7 + 2 for tag 9000, 3 + 19 for tag
    // 2282, 3 for the marker, 3 + 4 for tag 2146 and 7 + 5 for the binary tag.
    const Lines expected = {
        "document compressed=0 version=512 byte6=6 byte7=7",
        "0 compound 125",
        "  1 signed 1", "    I8 -1", "  end 1",
        "  2 signed 2", "    I16 -2", "  end 2",
        "  3 signed 4", "    I32 -3", "  end 3",
        "  4 signed 8", "    I64 -4", "  end 4",
        "  5 unsigned 1", "    U8 255", "  end 5",
        "  6 unsigned 2", "    U16 500", "  end 6",
        "  7 unsigned 4", "    U32 4000000000", "  end 7",
        "  8 unsigned 8", "    U64 9223372036854775808", "  end 8",
        "  9 float 4", "    F32 1.25", "  end 9",
        "  10 float 8", "    F64 -2.5", "  end 10",
        "  9000 unsigned 2", "    U16 1", "  end 9000",
        "  2282 compound 19",
        "    142 string 9", "      \"webserver\"", "    end 142",
        "    17 unsigned 4", "      U32 1000000", "    end 17",
        "  end 2282",
        "  11 marker 0", "  end 11",
        "  2146 unsigned 4", "    U32 3", "  end 2146",
        "  66 binary 5", "    deadbeef01", "  end 66",
        "end 0",
        "end document",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(WriterFixture, ShortNoLengthTagBeyond127IsFatal)
{
    ASSERT_TRUE(writer.startDocument(path.c_str(), 0, 0));
    ASSERT_TRUE(writer.startTagNL(0, ACX_TYPE_COMPOUND, true));
    // The last argument picks the short header, whose size field ends at 127. The excess shows
    // when the tag ends, as its size is not known before.
    ASSERT_TRUE(writer.startTagNL(5, ACX_TYPE_COMPOUND, false));
    for (int i = 0; i < 32; ++i) {
        value(6, ACX_VT_U8, uint8_t{1});  // 4 bytes each: 128 in all
    }
    EXPECT_FALSE(writer.endTagNL());
    EXPECT_EQ(errors.lines(), (Lines{"fatal 20"}));
    EXPECT_EQ(writer.state(), CAcxWriter::ACXWRITER_IDLE);
    EXPECT_EQ(writer.getAcxFile(), nullptr);
}

TEST_F(WriterFixture, AtMost21NoLengthTagsOpen)
{
    ASSERT_TRUE(writer.startDocument(path.c_str(), 0, 0));
    for (uint32_t i = 0; i < 21; ++i) {
        ASSERT_TRUE(writer.startTagNL(i, ACX_TYPE_COMPOUND, true)) << i;
    }
    EXPECT_FALSE(writer.startTagNL(21, ACX_TYPE_COMPOUND, true));
    EXPECT_EQ(errors.lines(), (Lines{"fatal 25"}));
}

TEST_F(WriterFixture, ValueDataOfTheWrongSizeIsFatalAndClosesTheFile)
{
    ASSERT_TRUE(writer.startDocument(path.c_str(), 0, 0));
    ASSERT_TRUE(writer.startTagNL(0, ACX_TYPE_COMPOUND, true));
    ASSERT_TRUE(writer.startTag(3, ACX_TYPE_SIGNED, 4));
    const uint16_t unTwo = 2;
    // The open tag announced four bytes and an I32 needs as many, so two are refused. They are not
    // written either: the file ends after its own header, the root's and the short one.
    EXPECT_FALSE(writer.writeData(ACX_VT_I32, &unTwo, 2));
    EXPECT_EQ(errors.lines(), (Lines{"fatal 24"}));
    EXPECT_EQ(writer.getAcxFile(), nullptr);
    EXPECT_EQ(bytes().size(), 8u + 7u + 3u);  // what was written stays
}

TEST_F(WriterFixture, EmptyDataCompletesATagAndAFirstTagOtherThanRootIsAnError)
{
    ASSERT_TRUE(writer.startDocument(path.c_str(), 0, 0));
    ASSERT_TRUE(writer.startTagNL(7, ACX_TYPE_COMPOUND, true));
    ASSERT_TRUE(writer.startTag(3, ACX_TYPE_UNSIGNED, 2));
    EXPECT_TRUE(writer.writeData(ACX_VT_U16, nullptr, 0));
    EXPECT_EQ(writer.state(), CAcxWriter::ACXWRITER_TAG_COMPLETE);
    EXPECT_TRUE(writer.endTagNL());
    EXPECT_TRUE(writer.endDocument());
    EXPECT_EQ(errors.lines(), (Lines{"error 50"}));
    const Bytes file = bytes();
    // No filler takes the place of the two bytes that tag 3 announces. Offset 15 is 8 + 7, where
    // the header of tag 3 starts.
    ASSERT_EQ(file.size(), 8u + 7u + 3u);
    EXPECT_EQ(file[15], 2);  // the header keeps its size
}

TEST_F(WriterFixture, DocumentEndWithOpenTagsKeepsTheirZeroSizes)
{
    ASSERT_TRUE(writer.startDocument(path.c_str(), 0, 0));
    ASSERT_TRUE(writer.startTagNL(0, ACX_TYPE_COMPOUND, true));
    ASSERT_TRUE(writer.startTagNL(5, ACX_TYPE_COMPOUND, true));
    value(6, ACX_VT_U8, uint8_t{1});
    EXPECT_FALSE(writer.endDocument());
    EXPECT_EQ(errors.lines(), (Lines{"error 51"}));
    EXPECT_EQ(writer.getAcxFile(), nullptr);
    const Bytes file = bytes();
    ASSERT_EQ(file.size(), 8u + 7u + 7u + 4u);
    // 0x80 is the flag of the long header with a size of zero. The open tags start at 8 and 15,
    // and neither was patched, though the inner one holds four bytes.
    EXPECT_EQ(file[8], 0x80);
    EXPECT_EQ(file[15], 0x80);
    EXPECT_TRUE(stack.isEmpty());  // the next document starts clean
}

TEST_F(WriterFixture, LongTextIsCutTo200Bytes)
{
    WebAcxTag142 label;
    label.setText(std::string(250, 'x').c_str());
    EXPECT_EQ(label.getDataSize(), 200u);
    EXPECT_EQ(label.getAcxSize(), 7u + 200u);
    ASSERT_TRUE(writer.startDocument(path.c_str(), 0, 0));
    WebAcxTag0 root;
    ASSERT_TRUE(root.writeStart(writer));
    ASSERT_TRUE(label.writeAcxTag(writer));
    ASSERT_TRUE(root.writeEnd(writer));
    ASSERT_TRUE(writer.endDocument());
    EXPECT_EQ(readBack()[2], "  142 string 200");
}

TEST_F(WriterFixture, MisuseIsReported)
{
    // Without a handler the first failure leaves no line in the dump. Later a fatal code makes the
    // writer idle, so startDocument has to come again before the next misuse.
    CAcxWriter bare;
    EXPECT_FALSE(bare.startDocument(path.c_str(), 0, 0));  // no error handler
    bare.setErrorHandler(&errors);
    bare.setFileSystem(&files);
    EXPECT_FALSE(bare.startTag(0, ACX_TYPE_COMPOUND, 3));  // no document
    EXPECT_TRUE(bare.startDocument(path.c_str(), 0, 0));
    EXPECT_FALSE(bare.startTagNL(0, ACX_TYPE_COMPOUND, true));  // no stack
    EXPECT_TRUE(bare.startDocument(path.c_str(), 0, 0));
    const uint8_t by = 1;
    EXPECT_FALSE(bare.writeData(ACX_VT_U8, &by, 1));  // no value tag open
    EXPECT_TRUE(bare.startDocument(path.c_str(), 0, 0));
    EXPECT_FALSE(bare.startTag(0, ACX_TYPE_COMPOUND, 2));
    EXPECT_TRUE(bare.startDocument(path.c_str(), 0, 0));
    EXPECT_FALSE(bare.startTag(0, ACX_TYPE_MARKER, 1));
    // The call returns true although the folder does not exist. The failed open reaches the error
    // handler as fatal 1 and leaves the writer idle.
    EXPECT_TRUE(bare.startDocument("/nonexistent/dir/x.acx", 0, 0));
    EXPECT_EQ(errors.lines(), (Lines{"fatal 26", "fatal 27", "fatal 23", "fatal 24", "fatal 45", "fatal 1"}));
    EXPECT_EQ(bare.state(), CAcxWriter::ACXWRITER_IDLE);
}

}  // namespace
