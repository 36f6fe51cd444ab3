/*
 * Bridges the reader's token calls to the handler layer that derived handlers implement. Document,
 * tag start and tag end tokens pass straight through. Numeric tokens are packed by forwardValue
 * into one common form for handleData, while string and binary tokens are routed by tag type to
 * their own pair of calls: first a request for a buffer, then the bytes that were read into it.
 */
#include "acxlib/reader/src/CAcxContentHandlerBase.h"

#include <cstring>

#include "app/runtime/src/WebsrvHelp.h"

// The value's bytes go to the front of a zeroed buffer without sign extension: an int16_t of -2 on
// a little-endian machine arrives as FE FF and six zeros, which read as 64 bits would be 65534. A
// handler must therefore copy out just the width the code names, and do so before handleData
// returns, because the buffer is local.
template <class T>
void CAcxContentHandlerBase::forwardValue(uint32_t a_unCode, T a_value)
{
    static_assert(sizeof(T) <= 8);
    uint8_t abyValue[8] = {};
    std::memcpy(abyValue, &a_value, sizeof(T));
    handleData(a_unCode, abyValue);
}

void CAcxContentHandlerBase::token_startDocument(int32_t a_nCompressed, uint16_t a_unVersion, uint8_t a_byByte6,
                                                 uint8_t a_byByte7)
{
    startDocument(a_nCompressed, a_unVersion, a_byByte6, a_byByte7);
}

void CAcxContentHandlerBase::token_startTag(const AcxTagHeader& a_header)
{
    startTag(a_header);
}

uint8_t* CAcxContentHandlerBase::token_startRandomLengthTag(const AcxTagHeader& a_header, uint32_t& a_unMaxLen)
{
    uint8_t* pBuffer = nullptr;
    if (a_header.type == ACX_TYPE_STRING) {
        startStringTag(a_header, pBuffer, a_unMaxLen);
    } else if (a_header.type == ACX_TYPE_BINARY) {
        startBinaryTag(a_header, pBuffer, a_unMaxLen);
    } else {
        hostAssert(__FILE__, __LINE__);
        // A length of 0 makes the reader pass over the data instead of asking for a buffer.
        a_unMaxLen = 0;
    }
    return pBuffer;
}

void CAcxContentHandlerBase::token_handleData_RandomLength(uint32_t a_unType, const uint8_t* a_pData,
                                                           uint32_t a_unLength)
{
    if (a_unType == ACX_TYPE_STRING) {
        handleStringData(a_pData, a_unLength);
    } else if (a_unType == ACX_TYPE_BINARY) {
        handleBinaryData(a_pData, a_unLength);
    } else {
        hostAssert(__FILE__, __LINE__);
    }
}

// Each typed token hands its value on with its value type code.
#define ACX_TOKEN_VALUE(NAME, T, CODE)                 \
    void CAcxContentHandlerBase::NAME(T a_value)       \
    {                                                  \
        forwardValue(CODE, a_value);                   \
    }
// The code is all that tells handleData the width and kind of the value, so T and CODE must stay a
// matching pair.
ACX_TOKEN_VALUE(token_handleData_UInt8, uint8_t, ACX_VT_U8)
ACX_TOKEN_VALUE(token_handleData_UInt16, uint16_t, ACX_VT_U16)
ACX_TOKEN_VALUE(token_handleData_UInt32, uint32_t, ACX_VT_U32)
ACX_TOKEN_VALUE(token_handleData_Int8, int8_t, ACX_VT_I8)
ACX_TOKEN_VALUE(token_handleData_Int16, int16_t, ACX_VT_I16)
ACX_TOKEN_VALUE(token_handleData_Int32, int32_t, ACX_VT_I32)
ACX_TOKEN_VALUE(token_handleData_Float32, float, ACX_VT_F32)
ACX_TOKEN_VALUE(token_handleData_Float64, double, ACX_VT_F64)
ACX_TOKEN_VALUE(token_handleData_UInt64, uint64_t, ACX_VT_U64)
ACX_TOKEN_VALUE(token_handleData_Int64, int64_t, ACX_VT_I64)
#undef ACX_TOKEN_VALUE

void CAcxContentHandlerBase::token_endTag(const AcxTagHeader& a_header)
{
    endTag(a_header);
}

void CAcxContentHandlerBase::token_endDocument()
{
    endDocument();
}

// Length 0 is what makes the skip silent; a null buffer with a length above 0 would be reported by
// the reader as an error.
void CAcxContentHandlerBase::startBinaryTag(const AcxTagHeader&, uint8_t*& a_pBuffer, uint32_t& a_unMaxLen)
{
    a_pBuffer = nullptr;
    a_unMaxLen = 0;
}

// Reached only when a derived handler offers a binary buffer but leaves this method alone; the
// bytes are then dropped.
void CAcxContentHandlerBase::handleBinaryData(const uint8_t*, uint32_t) {}
