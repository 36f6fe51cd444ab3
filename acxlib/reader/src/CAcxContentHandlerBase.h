// What an ACX reader tells about a document. The reader calls only the token
// layer; the base forwards every token to the handler layer that derived
// handlers implement. Values arrive as a value type code and an 8-byte buffer
// whose first 1, 2, 4 or 8 bytes hold the value (native byte order, the rest
// zero).
#pragma once

#include <cstddef>
#include <cstdint>

#include "acxlib/basics/src/AcxFormat.h"

class CAcxContentHandlerBase {
public:
    virtual ~CAcxContentHandlerBase() = default;

    // ---- token layer (called by the reader) ----
    virtual void token_startDocument(int32_t a_nCompressed, uint16_t a_unVersion, uint8_t a_byByte6, uint8_t a_byByte7);
    virtual void token_startTag(const AcxTagHeader& a_header);
    // String (type 3) and binary (type 6) tags: the buffer for their data, and
    // in a_unMaxLen how many bytes it takes (a string buffer holds one more for
    // the terminating zero). No buffer or 0 skips the data.
    virtual uint8_t* token_startRandomLengthTag(const AcxTagHeader& a_header, uint32_t& a_unMaxLen);
    virtual void token_handleData_RandomLength(uint32_t a_unType, const uint8_t* a_pData, uint32_t a_unLength);
    virtual void token_handleData_UInt8(uint8_t a_value);
    virtual void token_handleData_UInt16(uint16_t a_value);
    virtual void token_handleData_UInt32(uint32_t a_value);
    virtual void token_handleData_Int8(int8_t a_value);
    virtual void token_handleData_Int16(int16_t a_value);
    virtual void token_handleData_Int32(int32_t a_value);
    virtual void token_handleData_Float32(float a_value);
    virtual void token_handleData_Float64(double a_value);
    virtual void token_handleData_UInt64(uint64_t a_value);
    virtual void token_handleData_Int64(int64_t a_value);
    virtual void token_endTag(const AcxTagHeader& a_header);
    virtual void token_endDocument();

    // ---- handler layer ----
    virtual void startDocument(int32_t a_nCompressed, uint16_t a_unVersion, uint8_t a_byByte6, uint8_t a_byByte7) = 0;
    virtual void startTag(const AcxTagHeader& a_header) = 0;
    virtual void handleData(uint32_t a_unValueTypeCode, const uint8_t* a_pValue) = 0;
    virtual void startStringTag(const AcxTagHeader& a_header, uint8_t*& a_pBuffer, uint32_t& a_unMaxLen) = 0;
    virtual void handleStringData(const uint8_t* a_pData, uint32_t a_unLength) = 0;
    // By default binary data is skipped.
    virtual void startBinaryTag(const AcxTagHeader& a_header, uint8_t*& a_pBuffer, uint32_t& a_unMaxLen);
    virtual void handleBinaryData(const uint8_t* a_pData, uint32_t a_unLength);
    virtual void endTag(const AcxTagHeader& a_header) = 0;
    virtual void endDocument() = 0;

private:
    template <class T>
    void forwardValue(uint32_t a_unCode, T a_value);
};
