/*
 * Pins down the byte layout of ACX files: tag headers in their short and extended form, the
 * eight-byte file header and the table of value type codes. The tests call the static functions of
 * CAcx and AcxFileHeader directly with rows of input and expected output, without a reader or a
 * file. Headers are encoded and then decoded again, so both directions have to agree.
 */
#include <gtest/gtest.h>

#include <vector>

#include "acxlib/basics/src/AcxFormat.h"

namespace {

// The limits follow from the bits. Three bytes hold one form bit, 7 of size, 13 of tag id and 3 of
// type; seven bytes hold 1 + 23 + 21 + 11. One step over any short limit switches to 7, and one
// step over an extended limit gives size 0 and an error number.
TEST(AcxFormat, HeaderSizeClassAndError)
{
    const struct {
        uint32_t dataSize, tagId, type;
        uint32_t size;   // 3, 7 or 0
        uint32_t error;  // when 0
    } cases[] = {
        {127, 8191, 7, 3, 0},
        {128, 8191, 7, 7, 0},
        {127, 8192, 7, 7, 0},
        {127, 8191, 8, 7, 0},
        {0x7FFFFF, 0x1FFFFF, 2047, 7, 0},
        {0x800000, 0, 0, 0, 20},
        {0, 0x200000, 0, 0, 21},
        {0, 0, 2048, 0, 22},
        // Several limits at once: the first in the order size, tag id, type.
        {0x800000, 0x200000, 2048, 0, 20},
        {0, 0x200000, 2048, 0, 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dataSize << " " << c.tagId << " " << c.type);
        EXPECT_EQ(CAcx::getAcxTagHeaderSize(c.dataSize, c.tagId, c.type), c.size);
        EXPECT_EQ(CAcx::tagHeaderError(c.dataSize, c.tagId, c.type), c.error);
    }
}

TEST(AcxFormat, HeadersEncodeAndDecodeBothForms)
{
    const struct {
        // The order here is size, type, tag id, unlike the arguments in the test above. For {3,
        // string, 142} the bytes are the size 0x03, the low id byte 0x8E, and 0x60, which is type
        // 3 shifted left by 5 with the upper id bits below it.
        AcxTagHeader header;
        bool extended;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {{3, ACX_TYPE_STRING, 142}, false, {0x03, 0x8E, 0x60}},
        {{127, 7, 8191}, false, {0x7F, 0xFF, 0xFF}},
        {{128, 1, 17}, false, {0x80, 0x11, 0x20, 0x01, 0x00, 0x00, 0x00}},
        // Type 9: its low bits in byte 2, the rest in byte 5.
        {{1, 9, 5}, false, {0x81, 0x05, 0x20, 0x00, 0x00, 0x01, 0x00}},
        {{0x7FFFFF, 2047, 0x1FFFFF}, false, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{0, ACX_TYPE_COMPOUND, 0}, true, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.header.tagId << " type " << c.header.type);
        uint8_t abyOut[7] = {};
        ASSERT_EQ(CAcx::encodeTagHeader(c.header, c.extended, abyOut), c.bytes.size());
        EXPECT_EQ(std::vector<uint8_t>(abyOut, abyOut + c.bytes.size()), c.bytes);
        // The top bit of the first byte alone decides between 3 and 7, so a reader knows how much
        // more to fetch.
        EXPECT_EQ(CAcx::tagHeaderSizeOf(abyOut[0]), c.bytes.size());
        const AcxTagHeader back = CAcx::decodeTagHeader(c.bytes.data());
        EXPECT_EQ(back.dataSize, c.header.dataSize);
        EXPECT_EQ(back.type, c.header.type);
        EXPECT_EQ(back.tagId, c.header.tagId);
    }
    uint8_t abyOut[7];
    EXPECT_EQ(CAcx::encodeTagHeader({0x800000, 0, 0}, false, abyOut), 0u);
}

TEST(AcxFormat, FileHeaderAndVersion)
{
    AcxFileHeader header;
    uint8_t abyBytes[8];
    header.encode(abyBytes);
    EXPECT_EQ(std::vector<uint8_t>(abyBytes, abyBytes + 8), (std::vector<uint8_t>{'A', 'c', 'X', 0, 0x00, 0x02, 0, 0}));
    const struct {
        uint8_t low, high;
        bool known;
    } versions[] = {{0x00, 0x02, true}, {0x05, 0x02, true}, {0x00, 0x03, false}, {0x00, 0x01, false}};
    for (const auto& v : versions) {
        const uint8_t abyIn[8] = {'A', 'c', 'X', 0, v.low, v.high, 6, 7};
        AcxFileHeader h;
        // Decoding succeeds for a foreign major version too; only the magic bytes make it fail.
        // The caller has to ask isMajorVersionKnown separately, and the minor version does not
        // matter to it.
        EXPECT_TRUE(h.decode(abyIn));
        EXPECT_EQ(h.isMajorVersionKnown(), v.known) << int(v.high);
        EXPECT_EQ(h.byte6, 6);
        EXPECT_EQ(h.byte7, 7);
    }
    const uint8_t abyBad[8] = {'A', 'c', 'x', 0, 0, 2, 0, 0};
    EXPECT_FALSE(header.decode(abyBad));
}

TEST(AcxFormat, ValueTypeCodes)
{
    const struct {
        uint32_t code;
        int32_t type;
        // Width 0 does not by itself mean an unknown code: 12 and 15 have a type but no fixed
        // width. Only type -1 marks a code without a type.
        uint32_t width;
    } cases[] = {{1, 2, 1}, {2, 2, 2},  {3, 2, 4},  {4, 2, 8},  {5, 1, 1},  {6, 1, 2},   {7, 1, 4},  {8, 1, 8},
                 {9, 4, 4}, {10, 4, 8}, {11, -1, 0}, {12, 3, 0}, {13, -1, 0}, {14, -1, 0}, {15, 6, 0}, {0, -1, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(CAcx::typeOfValueCode(c.code), c.type) << c.code;
        EXPECT_EQ(CAcx::widthOfValueCode(c.code), c.width) << c.code;
    }
}

}  // namespace
