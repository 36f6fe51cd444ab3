/*
 * Feeds hand-built ACX files to CAcxReader and compares the events it delivers with expected text.
 * The helpers assemble tags into bytes, the reader parses them, and AcxDump, as content and error
 * handler, writes one line per event, indented by nesting. Two handlers derived from it steer the
 * reader from inside its callbacks or change the buffers it gets. An error line lets parsing go on
 * after the faulty part, whereas a fatal line is the last one and no document end follows.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "AcxTestSupport.h"

namespace {

using Lines = std::vector<std::string>;

bool has(const Lines& a_lines, const std::string& a_line)
{
    return std::find(a_lines.begin(), a_lines.end(), a_line) != a_lines.end();
}

// The same, whatever the indentation (a tag left without its end event leaves the dump's indentation deeper).
bool hasEvent(const Lines& a_lines, const std::string& a_event)
{
    return std::any_of(a_lines.begin(), a_lines.end(),
                       [&](const std::string& l) { return l.substr(l.find_first_not_of(' ')) == a_event; });
}

TEST(AcxReader, EmptyRootIsFatalWithoutDocumentEnd)
{
    const Lines lines = readLines(acxFile(tag(0, ACX_TYPE_COMPOUND, {})));
    // The root's own start line is absent: the fatal comes before the tag is announced.
    EXPECT_EQ(lines, (Lines{"document compressed=0 version=512 byte6=0 byte7=0", "fatal 24"}));
}

TEST(AcxReader, CutStringIsDeliveredOnceAndTheNextTagFollows)
{
    // The limit of 4 lets "abcd" through, and the other 6 bytes must be skipped; otherwise the
    // header of tag 17 would be read out of the string. The root's 17 bytes are 3 + 10 for the
    // string and 3 + 1 for the number.
    const Lines lines =
        readLines(acxFile(compound(0, {tag(142, ACX_TYPE_STRING, text("abcdefghij")), tag(17, ACX_TYPE_UNSIGNED, {7})})),
                  4);
    EXPECT_EQ(lines, (Lines{"document compressed=0 version=512 byte6=0 byte7=0", "0 compound 17", "  142 string 10",
                            "    \"abcd\" ... (cut, 10 bytes)", "  end 142", "  17 unsigned 1", "    U8 7", "  end 17", "end 0",
                            "end document"}));
}

TEST(AcxReader, BadValueSizesAreSkippedWithTheirEndEvent)
{
    const struct {
        uint32_t type;
        Bytes data;
        std::string error;
    } cases[] = {
        {ACX_TYPE_UNSIGNED, {1, 2, 3}, "error 41"},
        {ACX_TYPE_SIGNED, {1, 2, 3}, "error 42"},
        {ACX_TYPE_FLOAT, {1, 2}, "error 43"},
        {ACX_TYPE_MARKER, {1}, "error 45"},
        {7, {1, 2}, "error 30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // The marker after the bad tag shows that the reader stepped over exactly the declared
        // data; leftover bytes would be taken for its header.
        const Lines lines = readLines(acxFile(compound(0, {tag(9, c.type, c.data), tag(10, ACX_TYPE_MARKER, {})})));
        const auto it = std::find(lines.begin(), lines.end(), "    " + c.error);
        ASSERT_NE(it, lines.end());
        EXPECT_EQ(*(it + 1), "  end 9");
        EXPECT_TRUE(has(lines, "  10 marker 0"));
        EXPECT_EQ(lines.back(), "end document");
    }
}

TEST(AcxReader, ValuesOfEveryWidth)
{
    // Values are stored low byte first: 0x34, 0x12 is 0x1234, or 4660. The U64 has its top bit
    // set, which a signed conversion would turn negative, and 0x3FC00000 is 1.5 as a float.
    const Lines lines = readLines(acxFile(compound(
        0, {tag(1, ACX_TYPE_SIGNED, {0xFF}), tag(2, ACX_TYPE_SIGNED, {0xFE, 0xFF}),
            tag(3, ACX_TYPE_SIGNED, {0xFD, 0xFF, 0xFF, 0xFF}), tag(4, ACX_TYPE_SIGNED, {0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
            tag(5, ACX_TYPE_UNSIGNED, {0xFF}), tag(6, ACX_TYPE_UNSIGNED, {0x34, 0x12}),
            tag(7, ACX_TYPE_UNSIGNED, {0x78, 0x56, 0x34, 0x12}), tag(8, ACX_TYPE_UNSIGNED, {1, 0, 0, 0, 0, 0, 0, 0x80}),
            tag(9, ACX_TYPE_FLOAT, {0x00, 0x00, 0xC0, 0x3F}), tag(10, ACX_TYPE_FLOAT, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F})})));
    for (const char* value : {"    I8 -1", "    I16 -2", "    I32 -3", "    I64 -4", "    U8 255", "    U16 4660",
                              "    U32 305419896", "    U64 9223372036854775809", "    F32 1.5", "    F64 1.5"}) {
        EXPECT_TRUE(has(lines, value)) << value;
    }
}

// Leaves the compound being read when a given tag starts.
class LeavingDump : public AcxDump {
public:
    // The reader is kept by reference and must be the one that drives this dump, since the skip
    // calls act on its current tag.
    LeavingDump(CAcxReader& a_reader, uint32_t a_unTag, bool a_bSkipData)
        : m_reader(a_reader), m_unTag(a_unTag), m_bSkipData(a_bSkipData)
    {
    }
    void startTag(const AcxTagHeader& a_header) override
    {
        // The base writes its line first, so the start of the tag is in the dump even though the
        // reader is then told to skip.
        AcxDump::startTag(a_header);
        if (a_header.tagId == m_unTag) {
            m_bSkipData ? m_reader.skipData() : m_reader.skipParentTag();
        }
    }

private:
    CAcxReader& m_reader;
    uint32_t m_unTag;
    bool m_bSkipData;
};

TEST(AcxReader, SkipParentTagFromAValueTag)
{
    const Bytes file = acxFile(compound(0, {compound(5, {tag(6, ACX_TYPE_UNSIGNED, {1}), tag(7, ACX_TYPE_UNSIGNED, {2}),
                                                         tag(8, ACX_TYPE_UNSIGNED, {3})}),
                                            tag(9, ACX_TYPE_UNSIGNED, {4})}));
    CAcxReader reader;
    // Tag 7 leaves compound 5 from its start event: its value, its end event and tag 8 are
    // dropped, yet compound 5 is closed properly. The missing end 7 shifts the indentation, hence
    // hasEvent and not has.
    LeavingDump dump(reader, 7, false);
    readInto(file, dump, reader);
    const Lines& lines = dump.lines();
    EXPECT_TRUE(hasEvent(lines, "U8 1"));
    EXPECT_FALSE(hasEvent(lines, "U8 2"));
    EXPECT_FALSE(hasEvent(lines, "end 7"));
    EXPECT_FALSE(hasEvent(lines, "8 unsigned 1"));
    EXPECT_TRUE(hasEvent(lines, "end 5"));
    EXPECT_TRUE(hasEvent(lines, "U8 4"));  // the compound's sibling is read again
    EXPECT_EQ(lines.back(), "end document");
    EXPECT_EQ(dump.errors() + dump.fatalErrors(), 0u);
}

TEST(AcxReader, SkipDataOfACompoundSkipsItsChildren)
{
    const Bytes file =
        acxFile(compound(0, {compound(5, {tag(6, ACX_TYPE_UNSIGNED, {1})}), tag(9, ACX_TYPE_UNSIGNED, {4})}));
    CAcxReader reader;
    // Here the skip covers the data of the compound that has just started. Its end event still
    // arrives, so the indentation stays right and whole lines can be compared.
    LeavingDump dump(reader, 5, true);
    readInto(file, dump, reader);
    EXPECT_FALSE(has(dump.lines(), "    6 unsigned 1"));
    EXPECT_TRUE(has(dump.lines(), "  end 5"));
    EXPECT_TRUE(has(dump.lines(), "    U8 4"));
}

TEST(AcxReader, NothingAfterTheRootIsRead)
{
    // 0xFF would announce a seven-byte header of which only two bytes exist, so reading on past
    // the root would end in a fatal error and not in silence.
    const Bytes file = cat({acxFile(compound(0, {tag(1, ACX_TYPE_MARKER, {})})), compound(0, {tag(2, ACX_TYPE_MARKER, {})}),
                            Bytes{0xFF, 0xFF}});
    CAcxReader reader;
    AcxDump dump;
    readInto(file, dump, reader);
    EXPECT_EQ(dump.lines().back(), "end document");
    EXPECT_FALSE(has(dump.lines(), "  2 marker 0"));
    EXPECT_EQ(dump.errors() + dump.fatalErrors(), 0u);
}

TEST(AcxReader, ChildOverrunningItsCompoundIsFatal)
{
    // Compound 5 says 4 bytes, its child takes 3 + 4.
    const Bytes inner = cat({Bytes{0x04, 0x05, 0x00}, tag(6, ACX_TYPE_UNSIGNED, {1, 2, 3, 4})});
    const Bytes file = acxFile(cat({Bytes{static_cast<uint8_t>(inner.size() + 3), 0x00, 0x00}, inner,
                                    tag(9, ACX_TYPE_UNSIGNED, {4})}));
    const Lines lines = readLines(file);
    EXPECT_EQ(lines.back(), "    fatal 24");
    // The check is made on the child's header: after its 3 bytes only 1 of the 4 remains for data,
    // so the reader stops before the child's start event.
    EXPECT_FALSE(has(lines, "    6 unsigned 4"));
    EXPECT_FALSE(has(lines, "end document"));
}

TEST(AcxReader, NestingDeeperThanTheLimitIsFatal)
{
    auto nested = [](uint32_t a_unLevels) {
        Bytes body = tag(1, ACX_TYPE_MARKER, {});
        for (uint32_t i = 0; i < a_unLevels; ++i) {
            // Builds from the inside out: the last round wraps everything in tag 0, the root, and
            // the rounds before it use 7. The root counts as a level, the marker in the middle
            // does not.
            body = tag(i + 1 == a_unLevels ? 0 : 7, ACX_TYPE_COMPOUND, body);
        }
        return acxFile(body);
    };
    AcxDump dumpAtLimit;
    CAcxReader reader;
    readInto(nested(CAcxReader::MAX_DEPTH), dumpAtLimit, reader);
    EXPECT_EQ(dumpAtLimit.fatalErrors(), 0u);
    EXPECT_EQ(dumpAtLimit.lines().back(), "end document");

    AcxDump dumpDeeper;
    // The same reader serves both parses, so the first one must leave nothing of its depth behind.
    readInto(nested(CAcxReader::MAX_DEPTH + 1), dumpDeeper, reader);
    EXPECT_EQ(dumpDeeper.fatalErrors(), 1u);
    EXPECT_NE(dumpDeeper.lines().back().find("fatal 24"), std::string::npos);
}

TEST(AcxReader, HeaderProblems)
{
    // The rows separate what stops the reader from what it survives. An unknown major version is
    // reported as error 46 and parsing continues; a missing root is error 44, after which the
    // reader searches on until the data runs out with fatal 2.
    const struct {
        Bytes file;
        std::string last;
    } cases[] = {
        {Bytes{'A', 'c', 'X', 0, 0, 2}, "fatal 2"},                                  // short file header
        {cat({Bytes{'A', 'c', 'x', 0, 0, 2, 0, 0}, compound(0, {tag(1, 5, {})})}), "fatal 11"},
        {acxFile(compound(0, {tag(1, 5, {})}), 0x00, 0x03), "end document"},           // after error 46
        {acxFile(cat({Bytes{0x05}})), "fatal 2"},                                      // short tag header
        {acxFile(tag(3, ACX_TYPE_MARKER, {})), "fatal 2"},                             // no root: read to the end
    };
    for (const auto& c : cases) {
        const Lines lines = readLines(c.file);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(c.last), std::string::npos) << lines.back();
    }
    EXPECT_TRUE(has(readLines(acxFile(compound(0, {tag(1, 5, {})}), 0x00, 0x03)), "error 46"));
    EXPECT_TRUE(has(readLines(acxFile(tag(3, ACX_TYPE_MARKER, {}))), "error 44"));
}

TEST(AcxReader, SetupProblems)
{
    CAcxReader reader;
    AcxDump dump;
    // False is returned only here, where nobody could be told. Once an error handler is set, parse
    // returns true even for a fatal error, and the handler's lines carry the result: 4 without a
    // file system, 10 without a content handler, 1 for a file that does not open.
    EXPECT_FALSE(reader.parse("x"));  // no error handler
    reader.setErrorHandler(&dump);
    EXPECT_TRUE(reader.parse("x"));
    reader.setFileSystem(nullptr);
    AcxHostFileSystem host;
    reader.setFileSystem(&host);
    EXPECT_TRUE(reader.parse("x"));
    reader.setContentHandler(&dump);
    EXPECT_TRUE(reader.parse("/nonexistent/file.acx"));
    EXPECT_EQ(dump.lines(), (Lines{"fatal 4", "fatal 10", "fatal 1"}));
    EXPECT_EQ(reader.state(), CAcxReader::ACXREADER_IDLE);
}

// Keeps the base's handling of binary data and gives string data a length but no buffer.
class DefaultDataDump : public AcxDump {
public:
    void startBinaryTag(const AcxTagHeader& a_header, uint8_t*& a_pBuffer, uint32_t& a_unMaxLen) override
    {
        // Calls the base of AcxDump directly, so no start line is written and the indentation does
        // not grow for this tag.
        CAcxContentHandlerBase::startBinaryTag(a_header, a_pBuffer, a_unMaxLen);
    }
    void startStringTag(const AcxTagHeader&, uint8_t*& a_pBuffer, uint32_t& a_unMaxLen) override
    {
        // A length without a buffer contradicts itself; the reader must report it and not write
        // through the null pointer.
        a_pBuffer = nullptr;
        a_unMaxLen = 10;
    }
};

TEST(AcxReader, BinaryByDefaultIsSkippedAndStringWithoutBufferIsAnError)
{
    const Bytes file = acxFile(compound(
        0, {tag(66, ACX_TYPE_BINARY, {1, 2, 3}), tag(67, ACX_TYPE_STRING, text("ab")), tag(9, ACX_TYPE_UNSIGNED, {4})}));
    CAcxReader reader;
    DefaultDataDump dump;
    readInto(file, dump, reader);
    const Lines& lines = dump.lines();
    // The end events still take the indentation back although no start line raised it. That is why
    // end 66 stands at the left edge and the value of tag 9 is indented by two spaces, not four.
    EXPECT_TRUE(has(lines, "end 66"));
    EXPECT_TRUE(has(lines, "error 40"));
    // Skipping binary data is a normal outcome and is not counted; the single error belongs to the
    // string.
    EXPECT_EQ(dump.errors(), 1u);
    EXPECT_TRUE(has(lines, "  U8 4"));
    EXPECT_EQ(lines.back(), "end document");
}

}  // namespace
