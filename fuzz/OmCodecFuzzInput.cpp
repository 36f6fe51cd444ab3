#include "fuzz/OmCodecFuzzInput.h"

#include <vector>

namespace {

struct ChunkFeeder {
    const HRLN_STREAM_IF* strm;
    const uint8_t* pData;
    size_t unSize;
    size_t unNext;
    uint32_t unChunk;
};

// The stream's producer: the next piece, and whether more follow it.
uint32_t NextChunk(STRM* a_pStream, uint32_t a_unEvent, void* a_pvCookie)
{
    ChunkFeeder* pFeeder = static_cast<ChunkFeeder*>(a_pvCookie);
    if (a_unEvent != HRLN_STRM_EVENT_NEXT_BUFFER || pFeeder->unNext >= pFeeder->unSize) {
        pFeeder->strm->Attach(a_pStream, nullptr, 0, HRLN_ENDIAN_LITTLE_ENDIAN, 0);
        return 0;
    }
    const size_t unRest = pFeeder->unSize - pFeeder->unNext;
    const size_t unTake = unRest < pFeeder->unChunk ? unRest : pFeeder->unChunk;
    pFeeder->strm->Attach(a_pStream, const_cast<char*>(reinterpret_cast<const char*>(pFeeder->pData + pFeeder->unNext)),
                          static_cast<uint32_t>(unTake), HRLN_ENDIAN_LITTLE_ENDIAN, 0);
    pFeeder->unNext += unTake;
    return pFeeder->unNext < pFeeder->unSize ? 1 : 0;
}

// Types a named-mode input may ask for, the codecs' own and the plain blocks.
const uint32_t kNamedTypes[] = {
    HRLN_VT_EMPTY, HRLN_VT_I2,     HRLN_VT_I4,       HRLN_VT_R4,         HRLN_VT_R8,     HRLN_VT_HEXCODE,
    HRLN_VT_BOOL,  HRLN_VT_I1,     HRLN_VT_UI1,      HRLN_VT_UI2,        HRLN_VT_UI4,    HRLN_VT_INT,
    HRLN_VT_UINT,  HRLN_VT_HRESULT, HRLN_VT_LPSTR,   HRLN_VT_DATETIME,   HRLN_VT_BASE64, HRLN_VT_BINARY_STRING,
    HRLN_VT_BLOB,  HRLN_VT_GUID,   HRLN_VT_IMAGE,    HRLN_VT_EXTENSIONOBJECT, HRLN_VT_ARRAY, HRLN_VT_VALUE,
    HRLN_VT_OBJECT, HRLN_VT_XMLNODE, HRLN_VT_I8,     HRLN_VT_UI8,        HRLN_VT_STREAM, HRLN_VT_SIZET,
    HRLN_VT_PTRDIFF, HRLN_MAX_TYPES,
};

}  // namespace

HRESULT32 OmDecodeBytes(const HRLN_OMUTILS_IF* a_om, const HRLN_STREAM_IF* a_strm, const uint8_t* a_pData, size_t a_unSize,
                        uint32_t a_unMode, uint32_t a_unFlags, uint32_t a_unDataType, uint32_t a_unChunk,
                        HRLN_OMU_VALUE* a_pValue)
{
    ChunkFeeder feeder = {a_strm, a_pData, a_unSize, 0, a_unChunk};
    STRM stream = {};
    a_strm->InitStreamEx(&stream, HRLN_ENDIAN_LITTLE_ENDIAN, HRLN_ENDIAN_HOST);
    if (a_unChunk == 0) {
        a_strm->Attach(&stream, const_cast<char*>(reinterpret_cast<const char*>(a_pData)), static_cast<uint32_t>(a_unSize),
                       HRLN_ENDIAN_LITTLE_ENDIAN, 0);
    } else {
        a_strm->SetBufferEventCB(&stream, NextChunk, &feeder);
    }
    HRLN_OMU_DECODE_CTXT ctxt = {};
    HRESULT32 hr = a_om->DecodeCtxtInit(0, &ctxt, a_unFlags, HRLN_OMU_CTXT_STREAM, &stream);
    if (HRLN_IS_SUCCESS(hr)) {
        a_om->DecodeCtxtSetMode(&ctxt, a_unMode);
        hr = a_om->DecodeValue(&ctxt, a_unDataType, a_pValue);
        a_om->DecodeCtxtCleanup(&ctxt);
    }
    return hr;
}

bool OmCodecFuzzOneInput(const HRLN_OMUTILS_IF* a_om, const HRLN_STREAM_IF* a_strm, const uint8_t* a_pData, size_t a_unSize)
{
    if (a_unSize < 2) {
        return true;
    }
    bool bConsistent = true;
    // Control byte: mode (bits 0-1), length prefix (bit 2), chunking (bits 3-7);
    // the second byte picks the named type.
    const uint8_t byControl = a_pData[0];
    const uint32_t unMode = byControl & 0x03;
    const uint32_t unFlags = (byControl >> 2) & HRLN_OMU_CTXT_FLAG_LENGTH;
    const uint32_t unChunk = byControl >> 3;
    const uint32_t unType = kNamedTypes[a_pData[1] % (sizeof(kNamedTypes) / sizeof(kNamedTypes[0]))];
    HRLN_OMU_VALUE value = {};
    if (HRLN_IS_SUCCESS(OmDecodeBytes(a_om, a_strm, a_pData + 2, a_unSize - 2, unMode, unFlags, unType, unChunk, &value))) {
        // What was read must write and read back again.
        STRM out = {};
        a_strm->InitStreamEx(&out, HRLN_ENDIAN_LITTLE_ENDIAN, HRLN_ENDIAN_HOST);
        HRLN_OMU_ENCODE_CTXT ctxt = {};
        if (HRLN_IS_SUCCESS(a_om->EncodeCtxtInit(0, &ctxt, unFlags, HRLN_OMU_CTXT_STREAM, &out))) {
            a_om->EncodeCtxtSetMode(&ctxt, HRLN_OMU_MODE_TYPED);
            if (HRLN_IS_SUCCESS(a_om->EncodeValue(&ctxt, &value)) && out.strStream != nullptr) {
                const std::vector<uint8_t> bytes(out.strStream, out.strStream + out.unStreamSize);
                HRLN_OMU_VALUE again = {};
                bConsistent = HRLN_IS_SUCCESS(
                    OmDecodeBytes(a_om, a_strm, bytes.data(), bytes.size(), HRLN_OMU_MODE_TYPED, unFlags, 0, 0, &again));
                a_om->CleanupValue(&again);
            }
            a_om->EncodeCtxtCleanup(&ctxt);
        }
    }
    a_om->CleanupValue(&value);
    return bConsistent;
}
