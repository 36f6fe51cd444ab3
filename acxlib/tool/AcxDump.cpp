/*
 * Turns reader events and error reports into indented lines of text. Each event formats its line
 * and passes it to add, which indents it by the current depth; tag starts raise the depth after
 * their line and tag ends lower it before theirs, so both stand in the same column. String and
 * binary tags share one buffer, which the reader fills between startData and addData. One object
 * can serve as content and error handler together, which puts errors among the events in the order
 * they happen.
 */
#include "acxlib/tool/AcxDump.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// The type code is the index, so the order of the names must follow the codes; a code of 7 or more
// gives "undefined".
const char* typeName(uint32_t a_unType)
{
    static const char* const kNames[] = {"compound", "unsigned", "signed", "string", "float", "marker", "binary"};
    return a_unType < sizeof(kNames) / sizeof(kNames[0]) ? kNames[a_unType] : "undefined";
}

// Copies the bytes because the value buffer promises no alignment for T.
template <class T>
T valueAs(const uint8_t* a_pValue)
{
    T value;
    std::memcpy(&value, a_pValue, sizeof(T));
    return value;
}

}  // namespace

std::string AcxDump::text() const
{
    std::string out;
    for (const std::string& line : m_lines) {
        out += line;
        out += '\n';
    }
    return out;
}

// Two spaces per level: at depth 3 the line starts with 6.
void AcxDump::add(const std::string& a_line)
{
    m_lines.push_back(std::string(2 * static_cast<size_t>(m_unDepth), ' ') + a_line);
}

void AcxDump::startDocument(int32_t a_nCompressed, uint16_t a_unVersion, uint8_t a_byByte6, uint8_t a_byByte7)
{
    char szLine[96];
    std::snprintf(szLine, sizeof(szLine), "document compressed=%d version=%u byte6=%u byte7=%u", a_nCompressed,
                  a_unVersion, a_byByte6, a_byByte7);
    add(szLine);
}

void AcxDump::startTag(const AcxTagHeader& a_header)
{
    char szLine[64];
    std::snprintf(szLine, sizeof(szLine), "%u %s %u", a_header.tagId, typeName(a_header.type), a_header.dataSize);
    // Replaces the line so that the number of an unknown type is kept.
    if (a_header.type >= 7) {
        std::snprintf(szLine, sizeof(szLine), "%u type%u %u", a_header.tagId, a_header.type, a_header.dataSize);
    }
    add(szLine);
    ++m_unDepth;
}

void AcxDump::handleData(uint32_t a_unValueTypeCode, const uint8_t* a_pValue)
{
    char szLine[64];
    switch (a_unValueTypeCode) {
    case ACX_VT_I8: std::snprintf(szLine, sizeof(szLine), "I8 %d", valueAs<int8_t>(a_pValue)); break;
    case ACX_VT_I16: std::snprintf(szLine, sizeof(szLine), "I16 %d", valueAs<int16_t>(a_pValue)); break;
    case ACX_VT_I32: std::snprintf(szLine, sizeof(szLine), "I32 %" PRId32, valueAs<int32_t>(a_pValue)); break;
    case ACX_VT_I64: std::snprintf(szLine, sizeof(szLine), "I64 %" PRId64, valueAs<int64_t>(a_pValue)); break;
    case ACX_VT_U8: std::snprintf(szLine, sizeof(szLine), "U8 %u", valueAs<uint8_t>(a_pValue)); break;
    case ACX_VT_U16: std::snprintf(szLine, sizeof(szLine), "U16 %u", valueAs<uint16_t>(a_pValue)); break;
    case ACX_VT_U32: std::snprintf(szLine, sizeof(szLine), "U32 %" PRIu32, valueAs<uint32_t>(a_pValue)); break;
    case ACX_VT_U64: std::snprintf(szLine, sizeof(szLine), "U64 %" PRIu64, valueAs<uint64_t>(a_pValue)); break;
    // 9 significant digits for a float and 17 for a double are enough to get the exact value back
    // from the text.
    case ACX_VT_F32: std::snprintf(szLine, sizeof(szLine), "F32 %.9g", static_cast<double>(valueAs<float>(a_pValue))); break;
    case ACX_VT_F64: std::snprintf(szLine, sizeof(szLine), "F64 %.17g", valueAs<double>(a_pValue)); break;
    default: std::snprintf(szLine, sizeof(szLine), "value code %u", a_unValueTypeCode); break;
    }
    add(szLine);
}

// Opens a string or binary tag. The size is kept in m_unDataSize because addData learns only how
// many bytes were read and needs both numbers to notice a cut. The buffer has one byte more than
// the limit given here, for the zero the reader writes behind a string.
void AcxDump::startData(const AcxTagHeader& a_header, const char* a_strKind, uint8_t*& a_pBuffer,
                        uint32_t& a_unMaxLen)
{
    char szLine[64];
    std::snprintf(szLine, sizeof(szLine), "%u %s %u", a_header.tagId, a_strKind, a_header.dataSize);
    add(szLine);
    ++m_unDepth;
    a_pBuffer = m_buffer.data();
    a_unMaxLen = m_unMaxLen;
    m_unDataSize = a_header.dataSize;
}

void AcxDump::addData(const uint8_t* a_pData, uint32_t a_unLength, bool a_bText)
{
    std::string line = a_bText ? "\"" : "";
    char szByte[8];
    for (uint32_t i = 0; i < a_unLength; ++i) {
        const uint8_t by = a_pData[i];
        // Quotes and backslashes are escaped too, so the text can be read back without doubt: the
        // bytes 41 22 0A become "A\x22\x0a" as a string and 41220a as binary data.
        if (a_bText && by >= 0x20 && by < 0x7F && by != '"' && by != '\\') {
            line += static_cast<char>(by);
        } else {
            std::snprintf(szByte, sizeof(szByte), a_bText ? "\\x%02x" : "%02x", by);
            line += szByte;
        }
    }
    if (a_bText) {
        line += '"';
    }
    // With a limit of 4, the 9-byte string webserver gives "webs" ... (cut, 9 bytes).
    if (a_unLength < m_unDataSize) {
        line += " ... (cut, " + std::to_string(m_unDataSize) + " bytes)";
    }
    add(line);
}

void AcxDump::startStringTag(const AcxTagHeader& a_header, uint8_t*& a_pBuffer, uint32_t& a_unMaxLen)
{
    startData(a_header, "string", a_pBuffer, a_unMaxLen);
}

void AcxDump::handleStringData(const uint8_t* a_pData, uint32_t a_unLength)
{
    addData(a_pData, a_unLength, true);
}

void AcxDump::startBinaryTag(const AcxTagHeader& a_header, uint8_t*& a_pBuffer, uint32_t& a_unMaxLen)
{
    startData(a_header, "binary", a_pBuffer, a_unMaxLen);
}

void AcxDump::handleBinaryData(const uint8_t* a_pData, uint32_t a_unLength)
{
    addData(a_pData, a_unLength, false);
}

void AcxDump::endTag(const AcxTagHeader& a_header)
{
    // The test keeps the unsigned depth from wrapping.
    if (m_unDepth > 0) {
        --m_unDepth;
    }
    add("end " + std::to_string(a_header.tagId));
}

void AcxDump::endDocument()
{
    // A run stopped inside nested tags sends no end events for them, so the depth is set back
    // here.
    m_unDepth = 0;
    add("end document");
}

void AcxDump::warning(uint32_t a_unCode)
{
    add("warning " + std::to_string(a_unCode));
}

void AcxDump::error(uint32_t a_unCode)
{
    ++m_unErrors;
    // Keeps the earliest code, shared with fatalError; 0 means none so far. Warnings are neither
    // counted nor remembered.
    m_unFirstError = m_unFirstError != 0 ? m_unFirstError : a_unCode;
    add("error " + std::to_string(a_unCode));
}

void AcxDump::fatalError(uint32_t a_unCode)
{
    ++m_unFatal;
    m_unFirstError = m_unFirstError != 0 ? m_unFirstError : a_unCode;
    add("fatal " + std::to_string(a_unCode));
}
