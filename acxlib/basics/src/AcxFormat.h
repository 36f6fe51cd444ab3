// The ACX tagged binary file format: an 8-byte file header, then one root tag
// (id 0, a compound) holding nested tags. Every field is little-endian. A tag
// header comes in a 3-byte short form and a 7-byte extended form, told apart
// by bit 7 of its first byte. The reader and the writer share these facts.
#pragma once

#include <cstddef>
#include <cstdint>

// Error numbers of the reader and the writer (reported to an error handler);
// acxErrorText says what each means.
enum AcxError : uint32_t {
    ACX_ERR_OPEN = 1,
    ACX_ERR_IO = 2,
    ACX_ERR_BUSY = 3,
    ACX_ERR_NO_FILESYSTEM = 4,
    ACX_ERR_NO_CONTENT_HANDLER = 10,
    ACX_ERR_MAGIC = 11,
    ACX_ERR_DATA_SIZE = 20,
    ACX_ERR_TAG_ID = 21,
    ACX_ERR_TYPE = 22,
    ACX_ERR_STATE = 23,
    ACX_ERR_COMPOUND_SIZE = 24,
    ACX_ERR_NL_DEPTH = 25,
    ACX_ERR_NO_FILE = 26,
    ACX_ERR_NO_NL_STACK = 27,
    ACX_ERR_UNDEFINED_TYPE = 30,
    ACX_ERR_NO_BUFFER = 40,
    ACX_ERR_UNSIGNED_SIZE = 41,
    ACX_ERR_SIGNED_SIZE = 42,
    ACX_ERR_FLOAT_SIZE = 43,
    ACX_ERR_ROOT = 44,
    ACX_ERR_MARKER_DATA = 45,
    ACX_ERR_VERSION = 46,
    ACX_ERR_FIRST_TAG = 50,
    ACX_ERR_OPEN_NL_TAGS = 51,
};

// What an error number means, in words for a user ("unknown error" for others).
const char* acxErrorText(uint32_t a_unCode);

// Tag types; 7 to 2047 are not defined and skipped by readers.
enum AcxType : uint32_t {
    ACX_TYPE_COMPOUND = 0,
    ACX_TYPE_UNSIGNED = 1,
    ACX_TYPE_SIGNED = 2,
    ACX_TYPE_STRING = 3,
    ACX_TYPE_FLOAT = 4,
    ACX_TYPE_MARKER = 5,
    ACX_TYPE_BINARY = 6,
};

// Width and signedness of a value; 12 and 15 name string and binary data on
// the writing side.
enum AcxValueTypeCode : uint32_t {
    ACX_VT_I8 = 1,
    ACX_VT_I16 = 2,
    ACX_VT_I32 = 3,
    ACX_VT_I64 = 4,
    ACX_VT_U8 = 5,
    ACX_VT_U16 = 6,
    ACX_VT_U32 = 7,
    ACX_VT_U64 = 8,
    ACX_VT_F32 = 9,
    ACX_VT_F64 = 10,
    ACX_VT_STRING = 12,
    ACX_VT_BINARY = 15,
};

struct AcxTagHeader {
    uint32_t dataSize = 0;  // data bytes after the header
    uint32_t type = 0;
    uint32_t tagId = 0;
};

constexpr size_t ACX_TAG_HEADER_SIZE = 3;
constexpr size_t ACX_TAG_HEADER_SIZE_EXTENDED = 7;
constexpr size_t ACX_FILE_HEADER_SIZE = 8;
constexpr uint16_t ACX_FORMAT_VERSION = 512;  // major version 2 in the high byte
constexpr uint32_t ACX_ROOT_TAG = 0;

constexpr uint32_t ACX_SHORT_MAX_DATA = 127;
constexpr uint32_t ACX_SHORT_MAX_TAG = 8191;
constexpr uint32_t ACX_SHORT_MAX_TYPE = 7;
constexpr uint32_t ACX_EXT_DATA_LIMIT = 0x800000;
constexpr uint32_t ACX_EXT_TAG_LIMIT = 0x200000;
constexpr uint32_t ACX_EXT_TYPE_LIMIT = 2048;

struct AcxFileHeader {
    uint16_t version = ACX_FORMAT_VERSION;
    uint8_t byte6 = 0;
    uint8_t byte7 = 0;

    void encode(uint8_t a_abyOut[ACX_FILE_HEADER_SIZE]) const;
    // False when the bytes do not begin with "AcX".
    bool decode(const uint8_t a_abyIn[ACX_FILE_HEADER_SIZE]);
    bool isMajorVersionKnown() const { return (version >> 8) == (ACX_FORMAT_VERSION >> 8); }
};

class CAcx {
public:
    // 3 (short form), 7 (extended form) or 0 (the tag cannot be written).
    static uint32_t getAcxTagHeaderSize(uint32_t a_unDataSize, uint32_t a_unTagId, uint32_t a_unType);
    // Why a tag fits no header: 20, 21 or 22 in that order, 0 when it fits.
    static uint32_t tagHeaderError(uint32_t a_unDataSize, uint32_t a_unTagId, uint32_t a_unType);
    // Writes the header in the short form, or the extended one when asked or
    // needed; answers the bytes written (3 or 7), 0 when it fits no form.
    static size_t encodeTagHeader(const AcxTagHeader& a_header, bool a_bExtended, uint8_t a_abyOut[7]);
    // Header size announced by the first byte of a header.
    static size_t tagHeaderSizeOf(uint8_t a_byFirst)
    {
        return (a_byFirst & 0x80) != 0 ? ACX_TAG_HEADER_SIZE_EXTENDED : ACX_TAG_HEADER_SIZE;
    }
    // Decodes 3 or 7 bytes (as tagHeaderSizeOf says).
    static AcxTagHeader decodeTagHeader(const uint8_t* a_pbyIn);

    // ACX type of a value type code, -1 for a code that names none.
    static int32_t typeOfValueCode(uint32_t a_unCode);
    // Width in bytes of a fixed value (codes 1 to 10), 0 for other codes.
    static uint32_t widthOfValueCode(uint32_t a_unCode);
};
