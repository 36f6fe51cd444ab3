/*
 * Translates ACX file and tag headers between structs and little-endian bytes, classifies value
 * codes and puts error numbers into words. Writing a tag runs in one line: tagHeaderError checks
 * the limits, getAcxTagHeaderSize picks the form from that answer, and encodeTagHeader packs the
 * bits. decodeTagHeader is the exact inverse and trusts bit 7 of the first byte for the form. The
 * functions keep no state between calls, so they may be called in any order.
 */
#include "acxlib/basics/src/AcxFormat.h"

void AcxFileHeader::encode(uint8_t a_abyOut[ACX_FILE_HEADER_SIZE]) const
{
    a_abyOut[0] = 'A';
    a_abyOut[1] = 'c';
    a_abyOut[2] = 'X';
    a_abyOut[3] = 0;
    // Low byte first: version 512 (0x0200) is stored as 0x00, 0x02, which leaves the major version
    // in byte 5.
    a_abyOut[4] = static_cast<uint8_t>(version & 0xFF);
    a_abyOut[5] = static_cast<uint8_t>(version >> 8);
    a_abyOut[6] = byte6;
    a_abyOut[7] = byte7;
}

// The fields are filled in before the signature is judged, so they hold whatever the bytes said
// even when the answer is false. Byte 3 takes no part in the comparison.
bool AcxFileHeader::decode(const uint8_t a_abyIn[ACX_FILE_HEADER_SIZE])
{
    version = static_cast<uint16_t>(a_abyIn[4] | (a_abyIn[5] << 8));
    byte6 = a_abyIn[6];
    byte7 = a_abyIn[7];
    return a_abyIn[0] == 'A' && a_abyIn[1] == 'c' && a_abyIn[2] == 'X';
}

uint32_t CAcx::getAcxTagHeaderSize(uint32_t a_unDataSize, uint32_t a_unTagId, uint32_t a_unType)
{
    // The short form has 7 bits for the size, 13 for the tag id and 3 for the type; one value
    // beyond its maximum moves the whole tag to the extended form.
    if (a_unDataSize <= ACX_SHORT_MAX_DATA && a_unTagId <= ACX_SHORT_MAX_TAG && a_unType <= ACX_SHORT_MAX_TYPE) {
        return ACX_TAG_HEADER_SIZE;
    }
    return tagHeaderError(a_unDataSize, a_unTagId, a_unType) == 0 ? ACX_TAG_HEADER_SIZE_EXTENDED : 0;
}

uint32_t CAcx::tagHeaderError(uint32_t a_unDataSize, uint32_t a_unTagId, uint32_t a_unType)
{
    // The order decides which error is reported when several values are too large: size first,
    // then tag id, then type. The limits are exclusive and match the extended form's 23, 21 and 11
    // bits.
    if (a_unDataSize >= ACX_EXT_DATA_LIMIT) {
        return ACX_ERR_DATA_SIZE;
    }
    if (a_unTagId >= ACX_EXT_TAG_LIMIT) {
        return ACX_ERR_TAG_ID;
    }
    if (a_unType >= ACX_EXT_TYPE_LIMIT) {
        return ACX_ERR_TYPE;
    }
    return 0;
}

// The first three bytes are laid out alike in both forms, and the extended form appends the higher
// bits. Size 300, tag 5, type 1 needs the extended form and gives AC 05 20 02 00 00 00: 300 is 2 *
// 128 + 44, and 44 with bit 7 set is 0xAC.
size_t CAcx::encodeTagHeader(const AcxTagHeader& a_header, bool a_bExtended, uint8_t a_abyOut[7])
{
    const uint32_t unSize = getAcxTagHeaderSize(a_header.dataSize, a_header.tagId, a_header.type);
    if (unSize == 0) {
        return 0;
    }
    const bool bExtended = a_bExtended || unSize == ACX_TAG_HEADER_SIZE_EXTENDED;
    a_abyOut[0] = static_cast<uint8_t>((a_header.dataSize & 0x7F) | (bExtended ? 0x80 : 0));
    a_abyOut[1] = static_cast<uint8_t>(a_header.tagId & 0xFF);
    a_abyOut[2] = static_cast<uint8_t>(((a_header.tagId >> 8) & 0x1F) | ((a_header.type & 7) << 5));
    if (!bExtended) {
        return ACX_TAG_HEADER_SIZE;
    }
    a_abyOut[3] = static_cast<uint8_t>((a_header.dataSize >> 7) & 0xFF);
    a_abyOut[4] = static_cast<uint8_t>((a_header.dataSize >> 15) & 0xFF);
    a_abyOut[5] = static_cast<uint8_t>((a_header.type >> 3) & 0xFF);
    a_abyOut[6] = static_cast<uint8_t>((a_header.tagId >> 13) & 0xFF);
    return ACX_TAG_HEADER_SIZE_EXTENDED;
}

// Bytes 3 to 6 are touched only when bit 7 of the first byte is set, so three readable bytes are
// enough for a short header.
AcxTagHeader CAcx::decodeTagHeader(const uint8_t* a_pbyIn)
{
    AcxTagHeader h;
    h.dataSize = a_pbyIn[0] & 0x7Fu;
    h.tagId = (a_pbyIn[1] | (a_pbyIn[2] << 8)) & 0x1FFFu;
    h.type = a_pbyIn[2] >> 5;
    if ((a_pbyIn[0] & 0x80) != 0) {
        h.dataSize |= (uint32_t{a_pbyIn[3]} << 7) | (uint32_t{a_pbyIn[4]} << 15);
        h.type |= uint32_t{a_pbyIn[5]} << 3;
        h.tagId |= uint32_t{a_pbyIn[6]} << 13;
    }
    return h;
}

// The failure value is -1 because 0 is already a real type, the compound.
int32_t CAcx::typeOfValueCode(uint32_t a_unCode)
{
    switch (a_unCode) {
    case ACX_VT_I8:
    case ACX_VT_I16:
    case ACX_VT_I32:
    case ACX_VT_I64:
        return ACX_TYPE_SIGNED;
    case ACX_VT_U8:
    case ACX_VT_U16:
    case ACX_VT_U32:
    case ACX_VT_U64:
        return ACX_TYPE_UNSIGNED;
    case ACX_VT_F32:
    case ACX_VT_F64:
        return ACX_TYPE_FLOAT;
    case ACX_VT_STRING:
        return ACX_TYPE_STRING;
    case ACX_VT_BINARY:
        return ACX_TYPE_BINARY;
    default:
        return -1;
    }
}

uint32_t CAcx::widthOfValueCode(uint32_t a_unCode)
{
    // Indexed by value type code. Entry 0 is a filler for the unused code 0; codes 12 and 15 lie
    // behind the table's 11 entries and so answer 0.
    static constexpr uint32_t kWidths[] = {0, 1, 2, 4, 8, 1, 2, 4, 8, 4, 8};
    return a_unCode < sizeof(kWidths) / sizeof(kWidths[0]) ? kWidths[a_unCode] : 0;
}

// The texts are string literals, so callers may keep the pointer and must not free it.
const char* acxErrorText(uint32_t a_unCode)
{
    switch (a_unCode) {
    case ACX_ERR_OPEN: return "the file could not be opened";
    case ACX_ERR_IO: return "the file ended early, or reading or writing it failed";
    case ACX_ERR_BUSY: return "a document was started while another is in progress";
    case ACX_ERR_NO_FILESYSTEM: return "the reader has no file system";
    case ACX_ERR_NO_CONTENT_HANDLER: return "the reader has no content handler";
    case ACX_ERR_MAGIC: return "the file does not begin with \"AcX\": it is not an ACX file";
    case ACX_ERR_DATA_SIZE: return "a data size that does not fit the tag's header";
    case ACX_ERR_TAG_ID: return "a tag id of 0x200000 or more";
    case ACX_ERR_TYPE: return "a tag type of 2048 or more";
    case ACX_ERR_STATE: return "a writer operation in the wrong state";
    case ACX_ERR_COMPOUND_SIZE: return "a compound whose size cannot hold its children, or value data of the wrong size";
    case ACX_ERR_NL_DEPTH: return "too many no-length tags open";
    case ACX_ERR_NO_FILE: return "a writer operation without an open file";
    case ACX_ERR_NO_NL_STACK: return "a no-length tag without a no-length tag stack";
    case ACX_ERR_UNDEFINED_TYPE: return "a type or value type code that is not defined";
    case ACX_ERR_NO_BUFFER: return "a maximum length but no buffer for a string or binary tag";
    case ACX_ERR_UNSIGNED_SIZE: return "an unsigned value not 1, 2, 4 or 8 bytes long";
    case ACX_ERR_SIGNED_SIZE: return "a signed value not 1, 2, 4 or 8 bytes long";
    case ACX_ERR_FLOAT_SIZE: return "a floating-point value not 4 or 8 bytes long";
    case ACX_ERR_ROOT: return "a top-level tag that is not the single root tag 0";
    case ACX_ERR_MARKER_DATA: return "a marker tag with data";
    case ACX_ERR_VERSION: return "a format version other than 2.x";
    case ACX_ERR_FIRST_TAG: return "the first tag written is not the root tag 0";
    case ACX_ERR_OPEN_NL_TAGS: return "a document ended with no-length tags still open";
    default: return "unknown error";
    }
}
