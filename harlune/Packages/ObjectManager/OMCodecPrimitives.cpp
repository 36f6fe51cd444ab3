// The primitives of the binary encoding: numbers, booleans, attribute ids,
// length-prefixed strings and blocks, GUIDs, packed times and node
// identifiers, little-endian and unpadded as OPC UA binary lays them out.
#include "harlune/Packages/ObjectManager/OMCodec.h"
#include "harlune/Packages/ObjectManager/OMInternal.h"
#include "harlune/Packages/ObjectManager/OMOperations.h"

#include <cstring>

namespace {

// Turns single values into bytes and back through the function pointers of a codec context.
// PutElement and GetElement carry elements whose size is known, GetCounted those that bring their
// own length, and all three log failures under the calling function's name. Larger items are built
// from smaller ones: a GUID from numbers, an identifier from an encoding byte, an optional
// attribute id and a body. Encoder and decoder must keep the same order of elements, and their
// contexts the same length flag and type mode, since the data does not record either.
constexpr HRESULT32 OMU_MALFORMED_INPUT = HRLN_RESULT(ST_MALFORMED, MODULE_OM);
// Highest attribute id the decoder accepts; HRLN_OMU_ATTR_NONE is let through besides.
constexpr uint32_t ATTRIBUTE_ID_LAST = 33;

// Identifier forms of the encoding byte (its low 6 bits).
enum : uint8_t {
    // One byte of number follows. The namespace is not written, so this form implies namespace 0.
    FORM_TWO_BYTE = 0,
    // One byte of namespace, then two bytes of number; with the encoding byte that makes four.
    FORM_FOUR_BYTE = 1,
    // Two bytes of namespace, then four of number. The string, GUID and opaque forms begin with
    // the same two bytes.
    FORM_NUMERIC = 2,
    FORM_STRING = 3,
    FORM_GUID = 4,
    FORM_OPAQUE = 5,
    // Cuts off the two flag bits: 0x81 & 0x3F is 1, the four-byte form, with a namespace URI after
    // the body.
    FORM_MASK = 0x3F,
    // The decoder reads past what this flag and the next announce; the encoder sets neither, as
    // FormOf returns a bare form.
    FLAG_SERVER_INDEX = 0x40,
    FLAG_NAMESPACE_URI = 0x80,
};

// Returns the flag's own bit, not 0 or 1; the writers and the element reader test it only for
// non-zero.
uint32_t WithLength(const HRLN_OMU_ENCODE_CTXT* a_pCtxt)
{
    return a_pCtxt->unFlags & HRLN_OMU_CTXT_FLAG_LENGTH;
}
uint32_t WithLength(const HRLN_OMU_DECODE_CTXT* a_pCtxt)
{
    return a_pCtxt->unFlags & HRLN_OMU_CTXT_FLAG_LENGTH;
}

// One element through the context's writer; a_strWhat names it in the log.
HRESULT32 PutElement(const char* a_strFunction, HRLN_OMU_ENCODE_CTXT* a_pCtxt, uint32_t a_bWithLength, const void* a_pvData,
                     uint32_t a_unLength, const char* a_strWhat)
{
    // Remains the answer when the context has no writer, as after HRLN_OMU_EncodeCtxtCleanup has
    // zeroed it.
    HRESULT32 hr = OMU_BAD_STATE;
    if (a_pCtxt->fpWrite != nullptr) {
        hr = a_pCtxt->fpWrite(a_pCtxt, a_bWithLength, a_unLength, a_pvData);
    }
    if (HRLN_IS_ERROR(hr)) {
        hr = HRLN_RETAG(hr, MODULE_OM);
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_OM, "\"%s\" BAILED OUT %08X_err:  Failed: %s\n", a_strFunction,
                 static_cast<unsigned>(hr), a_strWhat);
    }
    return hr;
}

// One element of exactly a_unLength bytes through the context's element
// reader; with the length prefix on, the prefix must say the same.
HRESULT32 GetElement(const char* a_strFunction, HRLN_OMU_DECODE_CTXT* a_pCtxt, void* a_pvOut, uint32_t a_unLength,
                     const char* a_strWhat)
{
    HRESULT32 hr = OMU_BAD_STATE;
    // Without a prefix the reader takes this as the number of bytes to fetch; with one it replaces
    // it by the length read, which is what the comparison below tests.
    uint32_t unLength = a_unLength;
    const uint8_t* pbyData = nullptr;
    if (a_pCtxt->fpGetNextElement != nullptr) {
        hr = a_pCtxt->fpGetNextElement(a_pCtxt, WithLength(a_pCtxt), &unLength, &pbyData);
    }
    // A prefix of 2 before a 4-byte number ends here, and so does the null marker, which comes
    // back as length 0 with a null pointer. The output has not been touched yet.
    if (HRLN_IS_SUCCESS(hr) && (unLength != a_unLength || pbyData == nullptr)) {
        hr = OMU_MALFORMED_INPUT;
    }
    if (HRLN_IS_ERROR(hr)) {
        hr = HRLN_RETAG(hr, MODULE_OM);
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_OM, "\"%s\" BAILED OUT %08X_err:  Failed: %s\n", a_strFunction,
                 static_cast<unsigned>(hr), a_strWhat);
        return hr;
    }
    // The element may start at any address in the buffer, so it is copied rather than read through
    // a cast pointer, which would need alignment.
    std::memcpy(a_pvOut, pbyData, a_unLength);
    return OMU_OK;
}

// A string or block: its length always precedes it; null pointer and length
// 0 for a missing one. The bytes stay valid until the next read.
HRESULT32 GetCounted(const char* a_strFunction, HRLN_OMU_DECODE_CTXT* a_pCtxt, const uint8_t** a_ppbyData,
                     uint32_t* a_punLength, const char* a_strWhat)
{
    *a_ppbyData = nullptr;
    *a_punLength = 0;
    HRESULT32 hr = OMU_BAD_STATE;
    if (a_pCtxt->fpGetNextElement != nullptr) {
        // The 1 asks for the prefix whatever the context's length flag says, because nothing else
        // tells how long the element is.
        hr = a_pCtxt->fpGetNextElement(a_pCtxt, 1, a_punLength, a_ppbyData);
    }
    if (HRLN_IS_ERROR(hr)) {
        hr = HRLN_RETAG(hr, MODULE_OM);
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_OM, "\"%s\" BAILED OUT %08X_err:  Failed: %s\n", a_strFunction,
                 static_cast<unsigned>(hr), a_strWhat);
    }
    return hr;
}

}  // namespace

// Memory form and wire form of the fixed-size numbers are the same bytes.
#define OMU_NUMBER_CODEC(Name, Type, param, decodeText, encodeText)                                      \
    HRESULT32 HRLN_OMU_Decode##Name(HRLN_OMU_DECODE_CTXT* a_pCtxt, Type* param)                         \
    {                                                                                                    \
        HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);                                                             \
        HRLN_GUARD_PTR(MODULE_OM, param);                                                               \
        return GetElement(__func__, a_pCtxt, param, sizeof(Type), decodeText);                         \
    }                                                                                                    \
    HRESULT32 HRLN_OMU_Encode##Name(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const Type* param)                   \
    {                                                                                                    \
        HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);                                                             \
        HRLN_GUARD_PTR(MODULE_OM, param);                                                               \
        return PutElement(__func__, a_pCtxt, WithLength(a_pCtxt), param, sizeof(Type), encodeText);     \
    }

// Each line defines a pair such as HRLN_OMU_DecodeByte and HRLN_OMU_EncodeByte, so a search for
// the full name finds no definition. Dword, Uint32 and Uint share one type and one wire form and
// differ only in name and log text. With the length flag on, a number costs four bytes more: a
// Word takes 6 instead of 2.
OMU_NUMBER_CODEC(Byte, uint8_t, a_pbyValue, "Retrieving HRLN_BYTE failed.", "Storing HRLN_BYTE failed.")
OMU_NUMBER_CODEC(Char, int8_t, a_pcValue, "Retrieving HRLN_CHAR failed.", "Storing HRLN_CHAR failed.")
OMU_NUMBER_CODEC(Word, uint16_t, a_pwValue, "Retrieving HRLN_WORD failed.", "Storing HRLN_WORD failed.")
OMU_NUMBER_CODEC(Dword, uint32_t, a_pdwValue, "Retrieving HRLN_SIZET failed.", "Storing HRLN_DWORD failed.")
OMU_NUMBER_CODEC(Float, float, a_pfltValue, "Retrieving HRLN_FLOAT failed.", "Storing HRLN_FLOAT failed.")
OMU_NUMBER_CODEC(Double, double, a_pdblValue, "Retrieving HRLN_DOUBLE failed.", "Storing HRLN_DOUBLE failed.")
OMU_NUMBER_CODEC(Uint32, uint32_t, a_pui32Value, "Retrieving HRLN_ULONG failed.", "Storing HRLN_ULONG failed.")
OMU_NUMBER_CODEC(Uint, uint32_t, a_puiValue, "Retrieving HRLN_UINT failed.", "Storing HRLN_UINT failed.")
OMU_NUMBER_CODEC(Uint64, uint64_t, a_pui64Value, "decoding HRLN_UINT64 failed.", "encoding HRLN_UINT64 failed.")

HRESULT32 HRLN_OMU_DecodeBool(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t* a_pbValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    HRLN_GUARD_PTR(MODULE_OM, a_pbValue);
    // A boolean is one byte on the wire but a uint32_t in memory, so it passes through a local.
    // Any non-zero byte is taken as 1, and on failure the output stays unchanged.
    uint8_t byValue = 0;
    const HRESULT32 hr = GetElement(__func__, a_pCtxt, &byValue, 1, "Retrieving HRLN_BOOL failed.");
    if (HRLN_IS_SUCCESS(hr)) {
        *a_pbValue = byValue != 0 ? 1 : 0;
    }
    return hr;
}

HRESULT32 HRLN_OMU_EncodeBool(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const uint32_t* a_pbValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    HRLN_GUARD_PTR(MODULE_OM, a_pbValue);
    // Compared and not cast: 256 cut down to a byte would be 0 and turn true into false.
    const uint8_t byValue = *a_pbValue != 0 ? 1 : 0;
    return PutElement(__func__, a_pCtxt, WithLength(a_pCtxt), &byValue, 1, "Storing HRLN_BOOL failed.");
}

// Reads 16 bits into a 32-bit value. The output is HRLN_OMU_ATTR_NONE from the start and keeps
// that value when the read fails or the id is out of range, as 34 would be.
HRESULT32 HRLN_OMU_DecodeAttributeId(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t* a_peValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_peValue);
    *a_peValue = HRLN_OMU_ATTR_NONE;
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    uint16_t wValue = 0;
    const HRESULT32 hr = GetElement(__func__, a_pCtxt, &wValue, sizeof(wValue), "Retrieving HRLN_E_Attribute failed.");
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    if (wValue > ATTRIBUTE_ID_LAST && wValue != HRLN_OMU_ATTR_NONE) {
        HRLN_FAIL(HRLN_LVL_WARNING, OMU_MALFORMED_INPUT, "Attribute ID out of bounds: %d\n", static_cast<int>(wValue));
    }
    *a_peValue = wValue;
    return OMU_OK;
}

HRESULT32 HRLN_OMU_EncodeAttributeId(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const uint32_t* a_peValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    HRLN_GUARD_PTR(MODULE_OM, a_peValue);
    // Narrowed into a local first, because the writer takes an address and a size and the wire has
    // 16 bits for the id.
    const uint16_t wValue = static_cast<uint16_t>(*a_peValue);
    return PutElement(__func__, a_pCtxt, WithLength(a_pCtxt), &wValue, sizeof(wValue), "Storing HRLN_E_Attribute failed.");
}

// ---- strings and blocks ----------------------------------------------------------------------

HRESULT32 HRLN_OMU_DecodeString(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t a_bCopy, char** a_pstrValue, uint32_t* a_punLength)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pstrValue);
    *a_pstrValue = nullptr;
    if (a_punLength != nullptr) {
        *a_punLength = 0;
    }
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    const uint8_t* pbyData = nullptr;
    uint32_t unLength = 0;
    const HRESULT32 hr = GetCounted(__func__, a_pCtxt, &pbyData, &unLength, "Retrieving HRLN_LPSTR failed.");
    // A missing string is a success with a null pointer and length 0. An empty one has a non-null
    // pointer and goes on below.
    if (HRLN_IS_ERROR(hr) || pbyData == nullptr) {
        return hr;
    }
    // With a_bCopy the caller gets text of its own that outlives the next read. Without it the
    // pointer leads into the context's buffers, where no terminating zero follows the text, so the
    // length has to be used with it.
    if (a_bCopy) {
        *a_pstrValue = OMU_DupText(reinterpret_cast<const char*>(pbyData), unLength);
        if (*a_pstrValue == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_OM, "lpString");
        }
    } else {
        *a_pstrValue = const_cast<char*>(reinterpret_cast<const char*>(pbyData));
    }
    if (a_punLength != nullptr) {
        *a_punLength = unLength;
    }
    return OMU_OK;
}

HRESULT32 HRLN_OMU_EncodeString(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const char* a_strValue, uint32_t a_unLength)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    // A missing string is its length word alone, which reads back as missing.
    uint32_t unLength = HRLN_OMU_NULL_LENGTH;
    if (a_strValue != nullptr) {
        // HRLN_LEN_NUL_TERMINATED asks for the length to be counted here. The terminator is not
        // part of it and is not written.
        unLength = a_unLength == HRLN_LEN_NUL_TERMINATED ? static_cast<uint32_t>(std::strlen(a_strValue)) : a_unLength;
    }
    return PutElement(__func__, a_pCtxt, 1, a_strValue, unLength, "Storing HRLN_LPSTR failed.");
}

// Reads the text in place, with a_bCopy 0, so the bytes passed to OMU_StrSetView hold only until
// the context's next read. A missing string is passed on as null with length 0.
HRESULT32 HRLN_OMU_DecodeHrlnString(HRLN_OMU_DECODE_CTXT* a_pCtxt, MSTR* a_pmstrValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pmstrValue);
    char* str = nullptr;
    uint32_t unLength = 0;
    const HRESULT32 hr = HRLN_OMU_DecodeString(a_pCtxt, 0, &str, &unLength);
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    OMU_StrSetView(str, unLength, a_pmstrValue);
    return OMU_OK;
}

HRESULT32 HRLN_OMU_EncodeHrlnString(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const MSTR* a_pmstrValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    HRLN_GUARD_PTR(MODULE_OM, a_pmstrValue);
    // Either sign marks the string as missing. HRLN_OMU_EncodeString then ignores unLength and
    // writes the null marker.
    const bool bNull = (a_pmstrValue->byFlags & MSTR_FLAG_NULL) != 0 || a_pmstrValue->strContent == nullptr;
    const HRESULT32 hr = HRLN_OMU_EncodeString(a_pCtxt, bNull ? nullptr : a_pmstrValue->strContent, a_pmstrValue->unLength);
    if (HRLN_IS_ERROR(hr)) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, hr, " Failed: Storing HrlnString failed.\n");
    }
    return hr;
}

HRESULT32 HRLN_OMU_DecodeBlob(HRLN_OMU_DECODE_CTXT* a_pCtxt, const uint8_t** a_pblobValue, uint32_t* a_punLength)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pblobValue);
    *a_pblobValue = nullptr;
    uint32_t unLength = 0;
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    const HRESULT32 hr = GetCounted(__func__, a_pCtxt, a_pblobValue, &unLength, "Retrieving HRLN_LPBYTE failed.");
    if (a_punLength != nullptr) {
        *a_punLength = unLength;
    }
    return hr;
}

// For a block whose length the caller already knows: no prefix is read, and a_unLength bytes are
// taken from the input. The pointer leads into the context's buffers, as with HRLN_OMU_DecodeBlob.
// Length 0 consumes nothing and still gives a non-null pointer.
HRESULT32 HRLN_OMU_DecodeBlobBody(HRLN_OMU_DECODE_CTXT* a_pCtxt, const uint8_t** a_pblobValue, uint32_t a_unLength)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pblobValue);
    *a_pblobValue = nullptr;
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    HRESULT32 hr = OMU_BAD_STATE;
    uint32_t unLength = a_unLength;
    if (a_pCtxt->fpGetNextElement != nullptr) {
        hr = a_pCtxt->fpGetNextElement(a_pCtxt, 0, &unLength, a_pblobValue);
    }
    if (HRLN_IS_ERROR(hr)) {
        hr = HRLN_RETAG(hr, MODULE_OM);
        HRLN_BAILOUT(HRLN_LVL_PARAM, hr, " Failed: Retrieving HRLN_LPBYTE failed.\n");
    }
    return hr;
}

HRESULT32 HRLN_OMU_EncodeBlob(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const uint8_t* a_blobValue, uint32_t a_unLength)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    // A null pointer with length 0 is a missing block and goes out as the null marker; with any
    // other length the arguments contradict each other and are refused. A non-null pointer with
    // length 0 is written as an empty block.
    if (a_blobValue == nullptr && a_unLength != 0) {
        HRLN_GUARD_PTR(MODULE_OM, a_blobValue);
    }
    return PutElement(__func__, a_pCtxt, 1, a_blobValue, a_blobValue != nullptr ? a_unLength : HRLN_OMU_NULL_LENGTH,
                      "Storing HRLN_LPBYTE failed.");
}

// ---- GUIDs and times ---------------------------------------------------------------------------

// Data1 and Data2/Data3 as numbers, the eight bytes of Data4 one element each.
HRESULT32 HRLN_OMU_DecodeGuid(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint8_t* a_ptGUID)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    HRLN_GUARD_PTR(MODULE_OM, a_ptGUID);
    // Gathered in a local, so that a_ptGUID stays unchanged unless all the reads succeed.
    uint8_t abyGuid[OMU_GUID_SIZE];
    uint32_t unData1 = 0;
    uint16_t awData[2] = {};
    HRESULT32 hr = HRLN_OMU_DecodeDword(a_pCtxt, &unData1);
    // The parts are separate elements, so with the length flag on each one has its own prefix: 16
    // bytes in 11 elements then take 16 + 11 * 4 = 60. The loop conditions stop at the first
    // failure and keep its code in hr.
    for (uint32_t i = 0; i < 2 && HRLN_IS_SUCCESS(hr); ++i) {
        hr = HRLN_OMU_DecodeWord(a_pCtxt, &awData[i]);
    }
    for (uint32_t i = 8; i < OMU_GUID_SIZE && HRLN_IS_SUCCESS(hr); ++i) {
        hr = HRLN_OMU_DecodeByte(a_pCtxt, &abyGuid[i]);
    }
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    std::memcpy(abyGuid, &unData1, 4);
    std::memcpy(abyGuid + 4, awData, 4);
    std::memcpy(a_ptGUID, abyGuid, OMU_GUID_SIZE);
    return OMU_OK;
}

HRESULT32 HRLN_OMU_EncodeGuid(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const uint8_t* a_ptGUID)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    HRLN_GUARD_PTR(MODULE_OM, a_ptGUID);
    uint32_t unData1 = 0;
    uint16_t awData[2] = {};
    // Copied out because a byte pointer need not be aligned for wider numbers. The split into one
    // Dword, two Words and single Bytes must match HRLN_OMU_DecodeGuid, or the prefixes would not
    // agree.
    std::memcpy(&unData1, a_ptGUID, 4);
    std::memcpy(awData, a_ptGUID + 4, 4);
    HRESULT32 hr = HRLN_OMU_EncodeDword(a_pCtxt, &unData1);
    for (uint32_t i = 0; i < 2 && HRLN_IS_SUCCESS(hr); ++i) {
        hr = HRLN_OMU_EncodeWord(a_pCtxt, &awData[i]);
    }
    for (uint32_t i = 8; i < OMU_GUID_SIZE && HRLN_IS_SUCCESS(hr); ++i) {
        hr = HRLN_OMU_EncodeByte(a_pCtxt, &a_ptGUID[i]);
    }
    return hr;
}

HRESULT32 HRLN_OMU_DecodeTime(HRLN_OMU_DECODE_CTXT* a_pCtxt, HRLN_TIME_PACKED* a_ptValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    HRLN_GUARD_PTR(MODULE_OM, a_ptValue);
    // The packed time travels as one element of fixed size, so a failed or short read ends before
    // OMU_TimeDeserialize is given the output.
    uint8_t abyTime[sizeof(HRLN_TIME_PACKED)];
    HRESULT32 hr = GetElement(__func__, a_pCtxt, abyTime, sizeof(abyTime), "decoding HRLN_TIME_T failed.");
    if (HRLN_IS_SUCCESS(hr)) {
        hr = OMU_TimeDeserialize(abyTime, a_ptValue);
        if (HRLN_IS_ERROR(hr)) {
            HRLN_BAILOUT(HRLN_LVL_PARAM, hr, " Failed: decoding HRLN_TIME_T failed.\n");
        }
    }
    return hr;
}

HRESULT32 HRLN_OMU_EncodeTime(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const HRLN_TIME_PACKED* a_pTime)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    HRLN_GUARD_PTR(MODULE_OM, a_pTime);
    uint8_t abyTime[sizeof(HRLN_TIME_PACKED)];
    // Done before anything is written, so a time that cannot be serialised leaves no partial
    // element at the target.
    const HRESULT32 hr = OMU_TimeSerialize(a_pTime, abyTime);
    if (HRLN_IS_ERROR(hr)) {
        HRLN_FAIL(HRLN_LVL_PARAM, hr, " Failed: encoding HRLN_PT_PACKED_TIME failed.\n");
    }
    return PutElement(__func__, a_pCtxt, WithLength(a_pCtxt), abyTime, sizeof(abyTime),
                      "encoding HRLN_PT_PACKED_TIME failed.");
}

// ---- node identifiers -----------------------------------------------------------------------------

namespace {

// Picks the shortest form that holds the identifier. In namespace 0 the number 255 gives the
// two-byte form and 256 the four-byte one; namespace 255 with 65535 still fits four bytes, while
// namespace 256 or number 65536 needs the numeric form. A kind other than string, GUID or opaque
// is treated as numeric.
uint8_t FormOf(const HRLN_OMU_IDENTIFIER& a_id)
{
    switch (a_id.eIdType) {
    case HRLN_OMU_ID_STRING: return FORM_STRING;
    case HRLN_OMU_ID_GUID: return FORM_GUID;
    case HRLN_OMU_ID_OPAQUE: return FORM_OPAQUE;
    default: break;
    }
    const uint32_t unNumber = a_id.data.numeric;
    if (a_id.unNamespace == 0 && unNumber < 256) {
        return FORM_TWO_BYTE;
    }
    if (a_id.unNamespace <= 255 && unNumber < 65536) {
        return FORM_FOUR_BYTE;
    }
    return FORM_NUMERIC;
}

// Writes what follows the encoding byte. a_byForm must come from FormOf for the same identifier,
// because the narrowing casts rely on the ranges tested there.
HRESULT32 EncodeIdentifierBody(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const HRLN_OMU_IDENTIFIER& a_id, uint8_t a_byForm)
{
    if (a_byForm == FORM_TWO_BYTE) {
        const uint8_t byNumber = static_cast<uint8_t>(a_id.data.numeric);
        return HRLN_OMU_EncodeByte(a_pCtxt, &byNumber);
    }
    if (a_byForm == FORM_FOUR_BYTE) {
        const uint8_t byNamespace = static_cast<uint8_t>(a_id.unNamespace);
        const uint16_t wNumber = static_cast<uint16_t>(a_id.data.numeric);
        HRESULT32 hr = HRLN_OMU_EncodeByte(a_pCtxt, &byNamespace);
        return HRLN_IS_SUCCESS(hr) ? HRLN_OMU_EncodeWord(a_pCtxt, &wNumber) : hr;
    }
    // Loses nothing, since HRLN_OMU_EncodeIdentifier has already refused namespaces above 0xFFFF.
    const uint16_t wNamespace = static_cast<uint16_t>(a_id.unNamespace);
    HRESULT32 hr = HRLN_OMU_EncodeWord(a_pCtxt, &wNamespace);
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    switch (a_byForm) {
    case FORM_NUMERIC: return HRLN_OMU_EncodeDword(a_pCtxt, &a_id.data.numeric);
    case FORM_STRING:
        return a_id.data.string != nullptr ? HRLN_OMU_EncodeHrlnString(a_pCtxt, a_id.data.string)
                                           : HRLN_OMU_EncodeString(a_pCtxt, nullptr, 0);
    case FORM_GUID: return HRLN_OMU_EncodeGuid(a_pCtxt, a_id.data.guid);
    default:
        // Opaque data sits in the same string member as text, so its content goes out as raw
        // bytes. No string at all is written as a missing block.
        if (a_id.data.string == nullptr) {
            return HRLN_OMU_EncodeBlob(a_pCtxt, nullptr, 0);
        }
        return HRLN_OMU_EncodeBlob(a_pCtxt, reinterpret_cast<const uint8_t*>(a_id.data.string->strContent),
                                   a_id.data.string->unLength);
    }
}

// The body of a form into a_pId (kind, namespace and data); what it made is
// released again when a later read fails.
HRESULT32 DecodeIdentifierBody(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint8_t a_byForm, HRLN_OMU_IDENTIFIER* a_pId)
{
    // Stays numeric until data of another kind is in place. If a read fails before that, the
    // caller's HRLN_OMU_ID_ClearIdentifier meets a plain number and not, say, a GUID kind without
    // its GUID.
    a_pId->eIdType = HRLN_OMU_ID_NUMERIC;
    if (a_byForm == FORM_TWO_BYTE) {
        uint8_t byNumber = 0;
        const HRESULT32 hr = HRLN_OMU_DecodeByte(a_pCtxt, &byNumber);
        a_pId->data.numeric = byNumber;
        return hr;
    }
    if (a_byForm == FORM_FOUR_BYTE) {
        uint8_t byNamespace = 0;
        uint16_t wNumber = 0;
        HRESULT32 hr = HRLN_OMU_DecodeByte(a_pCtxt, &byNamespace);
        if (HRLN_IS_SUCCESS(hr)) {
            hr = HRLN_OMU_DecodeWord(a_pCtxt, &wNumber);
        }
        a_pId->unNamespace = byNamespace;
        a_pId->data.numeric = wNumber;
        return hr;
    }
    uint16_t wNamespace = 0;
    HRESULT32 hr = HRLN_OMU_DecodeWord(a_pCtxt, &wNamespace);
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    a_pId->unNamespace = wNamespace;
    if (a_byForm == FORM_NUMERIC) {
        return HRLN_OMU_DecodeDword(a_pCtxt, &a_pId->data.numeric);
    }
    if (a_byForm == FORM_GUID) {
        uint8_t abyGuid[OMU_GUID_SIZE];
        hr = HRLN_OMU_DecodeGuid(a_pCtxt, abyGuid);
        if (HRLN_IS_ERROR(hr)) {
            return hr;
        }
        // Allocated only after the GUID has been read in full, so a failed read leaves no block to
        // release.
        a_pId->data.guid = static_cast<uint8_t*>(OMU_Alloc(OMU_GUID_SIZE));
        if (a_pId->data.guid == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_OM, "a_pIdentifier->data.guid");
        }
        std::memcpy(a_pId->data.guid, abyGuid, OMU_GUID_SIZE);
        a_pId->eIdType = HRLN_OMU_ID_GUID;
        return OMU_OK;
    }
    // Strings and opaque blocks get a copy of their own: the bytes read lie in
    // the context's buffers, which the next read reuses.
    char* strData = nullptr;
    const uint8_t* pbyData = nullptr;
    uint32_t unLength = 0;
    if (a_byForm == FORM_STRING) {
        hr = HRLN_OMU_DecodeString(a_pCtxt, 0, &strData, &unLength);
        pbyData = reinterpret_cast<const uint8_t*>(strData);
    } else {
        hr = HRLN_OMU_DecodeBlob(a_pCtxt, &pbyData, &unLength);
    }
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    a_pId->eIdType = a_byForm == FORM_STRING ? HRLN_OMU_ID_STRING : HRLN_OMU_ID_OPAQUE;
    // Cleared before the copy, so that a missing string or block ends as its own kind with a null
    // pointer instead of a leftover value.
    a_pId->data.string = nullptr;
    return pbyData != nullptr ? OMU_StrFromBuffer(pbyData, unLength, &a_pId->data.string) : OMU_OK;
}

}  // namespace

// Writes the encoding byte, in typed mode the attribute id, and then the body. Untyped and without
// length prefixes, namespace 0 with number 85 gives 00 55, and namespace 2 with number 1000 gives
// 01 02 E8 03.
HRESULT32 HRLN_OMU_EncodeIdentifier(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const HRLN_OMU_IDENTIFIER* a_pIdentifier)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    HRLN_GUARD_PTR(MODULE_OM, a_pIdentifier);
    // The wire holds 16 bits of namespace: a wider one cannot be written.
    OMU_REFUSE_IF(a_pIdentifier->unNamespace > 0xFFFF, "a_pIdentifier->unNamespace > 0xFFFF", HRLN_LVL_ERROR, OMU_NULL_PARAM,
                  "Namespace index out of range");
    // Tested before the first byte goes out. HRLN_OMU_EncodeGuid would notice the null pointer
    // only after the encoding byte and the namespace had been written.
    OMU_REFUSE_IF(a_pIdentifier->eIdType == HRLN_OMU_ID_GUID && a_pIdentifier->data.guid == nullptr,
                  "HRLN_NULL == a_pIdentifier->data.guid", HRLN_LVL_PARAM, OMU_NULL_PARAM, "GUID missing");
    const uint8_t byForm = FormOf(*a_pIdentifier);
    HRESULT32 hr = HRLN_OMU_EncodeByte(a_pCtxt, &byForm);
    if (HRLN_IS_ERROR(hr)) {
        HRLN_FAIL(HRLN_LVL_ERROR, hr, " Failed: Encode encoding byte failed.\n");
    }
    // The encoding byte does not tell that unSecond follows, so the reading context must be in the
    // same mode or it would take the attribute id for the start of the body.
    if (a_pCtxt->unTypeMode == HRLN_OMU_MODE_TYPED) {
        hr = HRLN_OMU_EncodeAttributeId(a_pCtxt, &a_pIdentifier->unSecond);
        if (HRLN_IS_ERROR(hr)) {
            return hr;
        }
    }
    return EncodeIdentifierBody(a_pCtxt, *a_pIdentifier, byForm);
}

HRESULT32 HRLN_OMU_DecodeIdentifier(HRLN_OMU_DECODE_CTXT* a_pCtxt, HRLN_OMU_IDENTIFIER* a_pIdentifier)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    HRLN_GUARD_PTR(MODULE_OM, a_pIdentifier);
    // Built in a local and handed over whole at the end, so on failure the caller's identifier is
    // unchanged. On success it is overwritten without being cleared first, so data it held before
    // must be released by the caller.
    HRLN_OMU_IDENTIFIER id = {0, 0, HRLN_OMU_ID_NUMERIC, {0}};
    uint8_t byEncoding = 0;
    HRESULT32 hr = HRLN_OMU_DecodeByte(a_pCtxt, &byEncoding);
    if (HRLN_IS_ERROR(hr)) {
        HRLN_FAIL(HRLN_LVL_PARAM, hr, " Failed: Decode decoding byte failed.\n");
    }
    const uint8_t byForm = byEncoding & FORM_MASK;
    // The forms 6 to 63 are refused at once: the layout of their body is unknown, so the reader
    // could not find where the next element starts.
    if (byForm > FORM_OPAQUE) {
        HRLN_FAIL(HRLN_LVL_INFO, OMU_MALFORMED_INPUT, "Unknown identifier encoding: 0x%02X\n", static_cast<unsigned>(byEncoding));
    }
    if (a_pCtxt->unTypeMode == HRLN_OMU_MODE_TYPED) {
        hr = HRLN_OMU_DecodeAttributeId(a_pCtxt, &id.unSecond);
    }
    if (HRLN_IS_SUCCESS(hr)) {
        hr = DecodeIdentifierBody(a_pCtxt, byForm, &id);
    }
    // The URI is not kept, but its bytes must be consumed, or the next element would be read from
    // the middle of this one. This read may also reuse the context's buffers, which the body no
    // longer needs as it has its own copies.
    if (HRLN_IS_SUCCESS(hr) && (byEncoding & FLAG_NAMESPACE_URI) != 0) {
        char* strUri = nullptr;
        hr = HRLN_OMU_DecodeString(a_pCtxt, 0, &strUri, nullptr);
    }
    // The index comes after the URI when both flags are set, so the order of these two steps
    // matters. Its value is dropped as well.
    if (HRLN_IS_SUCCESS(hr) && (byEncoding & FLAG_SERVER_INDEX) != 0) {
        uint32_t unServerIndex = 0;
        hr = HRLN_OMU_DecodeUint32(a_pCtxt, &unServerIndex);
    }
    if (HRLN_IS_ERROR(hr)) {
        // The body may already own a string or GUID when the URI or the index fails to read; it is
        // released here because id is not handed to the caller.
        HRLN_OMU_ID_ClearIdentifier(&id);
        return hr;
    }
    *a_pIdentifier = id;
    return OMU_OK;
}
