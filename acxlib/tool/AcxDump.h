// Every event of an ACX reader as one line of text, errors included, in the
// order they happen: the tag tree of acxtool, and what tests compare.
//
//   document compressed=0 version=512 byte6=0 byte7=0
//   0 compound 41
//     1037 compound 36
//       136 unsigned 2
//         U16 8986
//       end 136
//       142 string 9
//         "webserver"
//       end 142
//       error 41
//     end 1037
//   end 0
//   end document
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "acxlib/basics/src/CAcxErrorHandlerBase.h"
#include "acxlib/reader/src/CAcxContentHandlerBase.h"

class AcxDump : public CAcxContentHandlerBase, public CAcxErrorHandlerBase {
public:
    // Strings and binary data longer than a_unMaxLen are cut there; the line
    // then ends with "... (cut, N bytes)".
    explicit AcxDump(uint32_t a_unMaxLen = 4096) : m_buffer(a_unMaxLen + 1), m_unMaxLen(a_unMaxLen) {}

    const std::vector<std::string>& lines() const { return m_lines; }
    std::string text() const;
    uint32_t errors() const { return m_unErrors; }
    // The first error or fatal error reported (0: none).
    uint32_t firstError() const { return m_unFirstError; }
    uint32_t fatalErrors() const { return m_unFatal; }

    void startDocument(int32_t a_nCompressed, uint16_t a_unVersion, uint8_t a_byByte6, uint8_t a_byByte7) override;
    void startTag(const AcxTagHeader& a_header) override;
    void handleData(uint32_t a_unValueTypeCode, const uint8_t* a_pValue) override;
    void startStringTag(const AcxTagHeader& a_header, uint8_t*& a_pBuffer, uint32_t& a_unMaxLen) override;
    void handleStringData(const uint8_t* a_pData, uint32_t a_unLength) override;
    void startBinaryTag(const AcxTagHeader& a_header, uint8_t*& a_pBuffer, uint32_t& a_unMaxLen) override;
    void handleBinaryData(const uint8_t* a_pData, uint32_t a_unLength) override;
    void endTag(const AcxTagHeader& a_header) override;
    void endDocument() override;

    void warning(uint32_t a_unCode) override;
    void error(uint32_t a_unCode) override;
    void fatalError(uint32_t a_unCode) override;

private:
    void add(const std::string& a_line);
    void startData(const AcxTagHeader& a_header, const char* a_strKind, uint8_t*& a_pBuffer, uint32_t& a_unMaxLen);
    void addData(const uint8_t* a_pData, uint32_t a_unLength, bool a_bText);

    std::vector<std::string> m_lines;
    std::vector<uint8_t> m_buffer;
    uint32_t m_unMaxLen;
    uint32_t m_unDepth = 0;
    uint32_t m_unErrors = 0;
    uint32_t m_unFatal = 0;
    uint32_t m_unFirstError = 0;
    uint32_t m_unDataSize = 0;  // of the string or binary tag being read
};
