// What each built-in type writes and reads: numbers through the number
// primitives, texts as strings, counted strings as blocks, GUIDs, and a value
// inside a value together with its own type.
#include "harlune/Packages/ObjectManager/OMCodec.h"
#include "harlune/Packages/ObjectManager/OMInternal.h"
#include "harlune/Packages/ObjectManager/OMOperations.h"
#include "harlune/Packages/ObjectManager/OMRegistry.h"

#include <cstring>

namespace {

// The raw bytes of a value about to be written: at least a_unSize of them.
HRESULT32 RawOfSize(const char* a_strFunction, const HRLN_OMU_VALUE* a_pValue, uint32_t a_unSize, const void** a_ppRaw)
{
    // Fetches the raw pointer and length and insists on enough bytes, so callers can memcpy or
    // cast without checking again. The pointer still refers to data held by the value, so nothing
    // here or in the callers frees it. On failure *a_ppRaw is not written.
    void* pRaw = nullptr;
    uint32_t unRaw = 0;
    HRESULT32 hr = HRLN_OMUTILS_GetRawValue(a_pValue, &pRaw, &unRaw);
    // Getting the raw value may succeed and still yield nothing usable, so a null pointer or a
    // short length becomes OMU_BAD_STATE. With a_unSize 4, a length of 2 is refused, while a
    // length of 8 passes and the caller uses the first 4 bytes.
    if (HRLN_IS_SUCCESS(hr) && (pRaw == nullptr || unRaw < a_unSize)) {
        hr = OMU_BAD_STATE;
    }
    if (HRLN_IS_ERROR(hr)) {
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_OM, "\"%s\" BAILED OUT %08X_err:  Failed: Retrieving raw value failed\n",
                 a_strFunction, static_cast<unsigned>(hr));
        return hr;
    }
    *a_ppRaw = pRaw;
    return OMU_OK;
}

// Makes the decoded number a value of the given type (copied in).
HRESULT32 SetDecoded(const char* a_strFunction, HRESULT32 a_hrRead, HRLN_OMU_VALUE* a_pValue, const void* a_pvData,
                     uint32_t a_unLength, uint32_t a_unDataType)
{
    // The result of the read is passed in, so the number decoders can hand it over unchecked.
    // After a failed read a_pvData is never looked at and a_pValue stays as it was.
    if (HRLN_IS_ERROR(a_hrRead)) {
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_OM, "\"%s\" BAILED OUT %08X_err:  Failed: Decoding failed\n", a_strFunction,
                 static_cast<unsigned>(a_hrRead));
        return a_hrRead;
    }
    // The pair 1, 0 asks for a copy. That is needed because a_pvData points at a local variable of
    // the calling decoder, which is gone once that decoder returns. Decoders that hand over a heap
    // block pass 0, 1 instead.
    const HRESULT32 hr = HRLN_OMUTILS_InitValue(a_pValue, a_pvData, a_unLength, a_unDataType, 1, 0);
    if (HRLN_IS_ERROR(hr)) {
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_OM, "\"%s\" BAILED OUT %08X_err:  Failed: Init failed\n", a_strFunction,
                 static_cast<unsigned>(hr));
    }
    return hr;
}

}  // namespace

// A number type: its encoder writes the raw bytes with the primitive, its
// decoders read them back and make the listed type.
#define OMU_NUMBER_TYPE_ENCODE(Name, Type, Primitive)                                         \
    HRESULT32 HRLN_OMU_BIT_##Name##Encode(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const HRLN_OMU_VALUE* a_pValue) \
    {                                                                                         \
        HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);                                                   \
        HRLN_GUARD_PTR(MODULE_OM, a_pValue);                                                  \
        const void* pRaw = nullptr;                                                           \
        HRESULT32 hr = RawOfSize(__func__, a_pValue, sizeof(Type), &pRaw);                    \
        if (HRLN_IS_ERROR(hr)) {                                                              \
            return hr;                                                                        \
        }                                                                                     \
        Type number{};                                                                        \
        std::memcpy(&number, pRaw, sizeof(Type));                                             \
        return HRLN_OMU_Encode##Primitive(a_pCtxt, &number);                                  \
    }
// Decoding is a separate macro because several types can share one encoder but need a decoder
// each: the bytes are the same and only unDataType differs. The primitive must fill exactly
// sizeof(Type) bytes, since that is the length given to the value.
#define OMU_NUMBER_TYPE_DECODE(Name, Type, Primitive, unDataType)                             \
    HRESULT32 HRLN_OMU_BIT_##Name##Decode(HRLN_OMU_DECODE_CTXT* a_pCtxt, HRLN_OMU_VALUE* a_pValue) \
    {                                                                                         \
        HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);                                                   \
        HRLN_GUARD_PTR(MODULE_OM, a_pValue);                                                  \
        Type number{};                                                                        \
        const HRESULT32 hr = HRLN_OMU_Decode##Primitive(a_pCtxt, &number);                    \
        return SetDecoded(__func__, hr, a_pValue, &number, sizeof(Type), unDataType);         \
    }

// Signed types travel in unsigned variables of the same width. The bits are only copied, so an I2
// of -1 is handled as 0xFFFF and is -1 again when read as I2. The types listed with a decoder
// alone borrow the encoder of a type of the same width in OMU_BuiltinCodec.
OMU_NUMBER_TYPE_ENCODE(I1, uint8_t, Byte)
OMU_NUMBER_TYPE_DECODE(I1, uint8_t, Byte, HRLN_VT_I1)
OMU_NUMBER_TYPE_DECODE(UI1, uint8_t, Byte, HRLN_VT_UI1)
OMU_NUMBER_TYPE_ENCODE(Bool, uint32_t, Bool)
OMU_NUMBER_TYPE_DECODE(Bool, uint32_t, Bool, HRLN_VT_BOOL)
OMU_NUMBER_TYPE_ENCODE(I2, uint16_t, Word)
OMU_NUMBER_TYPE_DECODE(I2, uint16_t, Word, HRLN_VT_I2)
OMU_NUMBER_TYPE_DECODE(UI2, uint16_t, Word, HRLN_VT_UI2)
OMU_NUMBER_TYPE_ENCODE(I4, uint32_t, Dword)
OMU_NUMBER_TYPE_DECODE(I4, uint32_t, Dword, HRLN_VT_I4)
OMU_NUMBER_TYPE_DECODE(UI4, uint32_t, Dword, HRLN_VT_UI4)
OMU_NUMBER_TYPE_DECODE(Hresult, uint32_t, Uint32, HRLN_VT_HRESULT)
OMU_NUMBER_TYPE_ENCODE(SIZET, uint32_t, Dword)
OMU_NUMBER_TYPE_DECODE(SIZET, uint32_t, Dword, HRLN_VT_SIZET)
OMU_NUMBER_TYPE_DECODE(PTRDIFF, uint32_t, Dword, HRLN_VT_PTRDIFF)
OMU_NUMBER_TYPE_ENCODE(Int, uint32_t, Uint)
OMU_NUMBER_TYPE_DECODE(Int, uint32_t, Uint, HRLN_VT_INT)
OMU_NUMBER_TYPE_DECODE(Uint, uint32_t, Uint, HRLN_VT_UINT)
OMU_NUMBER_TYPE_ENCODE(R4, float, Float)
OMU_NUMBER_TYPE_DECODE(R4, float, Float, HRLN_VT_R4)
OMU_NUMBER_TYPE_ENCODE(R8, double, Double)
OMU_NUMBER_TYPE_DECODE(R8, double, Double, HRLN_VT_R8)
OMU_NUMBER_TYPE_ENCODE(I8, uint64_t, Uint64)
OMU_NUMBER_TYPE_DECODE(I8, uint64_t, Uint64, HRLN_VT_I8)
OMU_NUMBER_TYPE_DECODE(UI8, uint64_t, Uint64, HRLN_VT_UI8)

// ---- texts, dates, counted strings, GUIDs ---------------------------------------------------

HRESULT32 HRLN_OMU_BIT_StringEncode(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const HRLN_OMU_VALUE* a_pValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    void* pRaw = nullptr;
    uint32_t unLength = 0;
    // RawOfSize is not used here because a text has no minimum size and may have no data at all,
    // which is a valid case and not an error.
    HRESULT32 hr = HRLN_OMUTILS_GetRawValue(a_pValue, &pRaw, &unLength);
    if (HRLN_IS_ERROR(hr)) {
        OMU_PASS_FAILURE(HRLN_LVL_PARAM, hr, "Retrieving raw value failed");
    }
    // A text without characters goes out as a missing string.
    return HRLN_OMU_EncodeString(a_pCtxt, static_cast<const char*>(pRaw), pRaw != nullptr ? unLength : 0);
}

HRESULT32 HRLN_OMU_BIT_StringDecode(HRLN_OMU_DECODE_CTXT* a_pCtxt, HRLN_OMU_VALUE* a_pValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    char* str = nullptr;
    uint32_t unLength = 0;
    // On success the block in str belongs to this function until a value has accepted it.
    HRESULT32 hr = HRLN_OMU_DecodeString(a_pCtxt, 1, &str, &unLength);
    if (HRLN_IS_ERROR(hr)) {
        OMU_PASS_FAILURE(HRLN_LVL_PARAM, hr, "Decoding string failed");
    }
    // The value takes the new block over.
    hr = HRLN_OMUTILS_InitValue(a_pValue, str, unLength, HRLN_VT_LPSTR, 0, 1);
    // Ownership moves only when InitValue succeeds. After a failure the block is still ours and
    // would leak if not freed; after a success freeing it would leave the value with a dangling
    // pointer.
    if (HRLN_IS_ERROR(hr)) {
        OMU_Free(str);
        OMU_PASS_FAILURE(HRLN_LVL_PARAM, hr, "Setting value failed");
    }
    return OMU_OK;
}

HRESULT32 HRLN_OMU_BIT_DateEncode(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const HRLN_OMU_VALUE* a_pValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    const void* pRaw = nullptr;
    // Dates are sent as the packed time record in one block, not through a number primitive.
    // RawOfSize ensures the whole record is there, and only sizeof(HRLN_TIME_PACKED) bytes go out
    // even if the value holds more.
    const HRESULT32 hr = RawOfSize(__func__, a_pValue, sizeof(HRLN_TIME_PACKED), &pRaw);
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    return HRLN_OMU_EncodeBlob(a_pCtxt, static_cast<const uint8_t*>(pRaw), sizeof(HRLN_TIME_PACKED));
}

// A counted string without data goes out as a missing block, so that the
// reader stays in step with the writer.
HRESULT32 HRLN_OMU_BIT_BinaryStringEncode(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const HRLN_OMU_VALUE* a_pValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    void* pRaw = nullptr;
    uint32_t unLength = 0;
    const HRESULT32 hr = HRLN_OMUTILS_GetRawValue(a_pValue, &pRaw, &unLength);
    if (HRLN_IS_ERROR(hr)) {
        OMU_PASS_FAILURE(HRLN_LVL_PARAM, hr, "Retrieving raw value failed");
    }
    // The raw data is the MSTR record, not its characters. The length to send therefore comes from
    // the record, and the unLength fetched above is not used.
    const MSTR* pString = static_cast<const MSTR*>(pRaw);
    // Any of three signs means no data: no record, the null flag, or no content pointer. A string
    // with a content pointer and length 0 is not caught here and goes out with its pointer and a
    // zero length.
    if (pString == nullptr || (pString->byFlags & MSTR_FLAG_NULL) != 0 || pString->strContent == nullptr) {
        return HRLN_OMU_EncodeBlob(a_pCtxt, nullptr, 0);
    }
    return HRLN_OMU_EncodeBlob(a_pCtxt, reinterpret_cast<const uint8_t*>(pString->strContent), pString->unLength);
}

namespace {

// Shared by the binary string and image decoders, which differ only in the type given to the value
// and in the log text. The caller's name is passed in so that the log shows the public function.
HRESULT32 DecodeCountedString(const char* a_strFunction, HRLN_OMU_DECODE_CTXT* a_pCtxt, HRLN_OMU_VALUE* a_pValue,
                              uint32_t a_unDataType, const char* a_strWhat)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    const uint8_t* pbyData = nullptr;
    uint32_t unLength = 0;
    HRESULT32 hr = HRLN_OMU_DecodeBlob(a_pCtxt, &pbyData, &unLength);
    MSTR* pString = nullptr;
    // A successful read with a null pointer is the missing block the encoder writes for a string
    // without data. No MSTR is made then, and the value gets its type with a null reference.
    if (HRLN_IS_SUCCESS(hr) && pbyData != nullptr) {
        hr = OMU_StrFromBuffer(pbyData, unLength, &pString);
    }
    if (HRLN_IS_ERROR(hr)) {
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_OM, "\"%s\" BAILED OUT %08X_err:  Failed: %s\n", a_strFunction,
                 static_cast<unsigned>(hr), a_strWhat);
        return hr;
    }
    // The value takes the new counted string over, as a reference.
    hr = HRLN_OMUTILS_InitValue(a_pValue, pString, sizeof(HRLN_PT_String), a_unDataType, 0, pString != nullptr ? 1 : 0);
    // The new string is still owned here if the value did not accept it, so it must be released
    // before returning.
    if (HRLN_IS_ERROR(hr)) {
        OMU_StrFree(&pString);
    }
    return hr;
}

}  // namespace

// OMU_BuiltinCodec also uses this for HRLN_VT_BYTESTRING and HRLN_VT_XMLELEMENT, so the value
// decoded for those types is marked HRLN_VT_BINARY_STRING.
HRESULT32 HRLN_OMU_BIT_BinaryStringDecode(HRLN_OMU_DECODE_CTXT* a_pCtxt, HRLN_OMU_VALUE* a_pValue)
{
    return DecodeCountedString(__func__, a_pCtxt, a_pValue, HRLN_VT_BINARY_STRING, "Decoding binary string failed");
}

HRESULT32 HRLN_OMU_BIT_ImageDecode(HRLN_OMU_DECODE_CTXT* a_pCtxt, HRLN_OMU_VALUE* a_pValue)
{
    return DecodeCountedString(__func__, a_pCtxt, a_pValue, HRLN_VT_IMAGE, "Decoding image failed");
}

// A GUID has no length word that could say "missing": one without data is refused.
HRESULT32 HRLN_OMU_BIT_GuidEncode(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const HRLN_OMU_VALUE* a_pValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    const void* pRaw = nullptr;
    // A null or short raw value fails here before a byte is written, so the output never holds
    // part of a GUID.
    const HRESULT32 hr = RawOfSize(__func__, a_pValue, OMU_GUID_SIZE, &pRaw);
    return HRLN_IS_ERROR(hr) ? hr : HRLN_OMU_EncodeGuid(a_pCtxt, static_cast<const uint8_t*>(pRaw));
}

HRESULT32 HRLN_OMU_BIT_GuidDecode(HRLN_OMU_DECODE_CTXT* a_pCtxt, HRLN_OMU_VALUE* a_pValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    uint8_t abyGuid[OMU_GUID_SIZE];
    HRESULT32 hr = HRLN_OMU_DecodeGuid(a_pCtxt, abyGuid);
    if (HRLN_IS_ERROR(hr)) {
        OMU_PASS_FAILURE(HRLN_LVL_PARAM, hr, "Decoding GUID failed");
    }
    // The bytes are in a local array, so they must be copied into the value, which SetDecoded
    // does. Its check of hr has nothing left to catch here; only the InitValue result matters.
    return SetDecoded(__func__, hr, a_pValue, abyGuid, OMU_GUID_SIZE, HRLN_VT_GUID);
}

// ---- a value inside a value ---------------------------------------------------------------------
// Its raw data is a value record full of pointers: it goes out as the inner
// value with that value's own type identifier, whatever the mode.

HRESULT32 HRLN_OMU_BIT_ValueEncode(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const HRLN_OMU_VALUE* a_pValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    const void* pRaw = nullptr;
    // The size check comes before the cast because OMU_EncodeTypedValue is given the raw bytes as
    // a complete HRLN_OMU_VALUE record.
    const HRESULT32 hr = RawOfSize(__func__, a_pValue, sizeof(HRLN_OMU_VALUE), &pRaw);
    return HRLN_IS_ERROR(hr) ? hr : OMU_EncodeTypedValue(a_pCtxt, static_cast<const HRLN_OMU_VALUE*>(pRaw));
}

HRESULT32 HRLN_OMU_BIT_ValueDecode(HRLN_OMU_DECODE_CTXT* a_pCtxt, HRLN_OMU_VALUE* a_pValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    // The inner record is on the heap because the outer value keeps the pointer after this
    // function returns.
    HRLN_OMU_VALUE* pInner = static_cast<HRLN_OMU_VALUE*>(OMU_Alloc(sizeof(HRLN_OMU_VALUE)));
    if (pInner == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_OM, "pInner");
    }
    // The failure path below cleans pInner up whether or not this call succeeded, so it relies on
    // the record being in a state that HRLN_OMUTILS_CleanupValue can handle in both cases.
    HRESULT32 hr = OMU_DecodeTypedValue(a_pCtxt, pInner);
    if (HRLN_IS_SUCCESS(hr)) {
        // The value takes the record over with what it holds.
        hr = HRLN_OMUTILS_InitValue(a_pValue, pInner, sizeof(HRLN_OMU_VALUE), HRLN_VT_VALUE, 0, 1);
        // Returning here skips the cleanup, since the record now belongs to a_pValue.
        if (HRLN_IS_SUCCESS(hr)) {
            return OMU_OK;
        }
    }
    // Reached when either decoding or InitValue failed. The contents go first and the record
    // second, as the cleanup has to read the record.
    HRLN_OMUTILS_CleanupValue(pInner);
    OMU_Free(pInner);
    return hr;
}

// ---- the table of built-in codecs -------------------------------------------------------------

OMU_BUILTIN_CODEC OMU_BuiltinCodec(uint32_t a_unTypeId)
{
    // The identifier is matched as given, without the reduction to a base type that OMU_TypeLayout
    // does. Encoder and decoder in a row must agree on the byte form, so changing a shared encoder
    // affects each type that names it.
    switch (a_unTypeId) {
    case HRLN_VT_I1: return {HRLN_OMU_BIT_I1Encode, HRLN_OMU_BIT_I1Decode};
    case HRLN_VT_UI1: return {HRLN_OMU_BIT_I1Encode, HRLN_OMU_BIT_UI1Decode};
    case HRLN_VT_BOOL: return {HRLN_OMU_BIT_BoolEncode, HRLN_OMU_BIT_BoolDecode};
    case HRLN_VT_I2: return {HRLN_OMU_BIT_I2Encode, HRLN_OMU_BIT_I2Decode};
    case HRLN_VT_UI2: return {HRLN_OMU_BIT_I2Encode, HRLN_OMU_BIT_UI2Decode};
    case HRLN_VT_I4: return {HRLN_OMU_BIT_I4Encode, HRLN_OMU_BIT_I4Decode};
    // HRLN_VT_HEXCODE shares the row of HRLN_VT_UI4, so a hex code is read back as a value of type
    // HRLN_VT_UI4.
    case HRLN_VT_HEXCODE:
    case HRLN_VT_UI4: return {HRLN_OMU_BIT_I4Encode, HRLN_OMU_BIT_UI4Decode};
    case HRLN_VT_HRESULT: return {HRLN_OMU_BIT_I4Encode, HRLN_OMU_BIT_HresultDecode};
    case HRLN_VT_SIZET: return {HRLN_OMU_BIT_SIZETEncode, HRLN_OMU_BIT_SIZETDecode};
    case HRLN_VT_PTRDIFF: return {HRLN_OMU_BIT_SIZETEncode, HRLN_OMU_BIT_PTRDIFFDecode};
    case HRLN_VT_INT: return {HRLN_OMU_BIT_IntEncode, HRLN_OMU_BIT_IntDecode};
    case HRLN_VT_UINT: return {HRLN_OMU_BIT_IntEncode, HRLN_OMU_BIT_UintDecode};
    case HRLN_VT_R4: return {HRLN_OMU_BIT_R4Encode, HRLN_OMU_BIT_R4Decode};
    case HRLN_VT_R8: return {HRLN_OMU_BIT_R8Encode, HRLN_OMU_BIT_R8Decode};
    case HRLN_VT_I8: return {HRLN_OMU_BIT_I8Encode, HRLN_OMU_BIT_I8Decode};
    case HRLN_VT_UI8: return {HRLN_OMU_BIT_I8Encode, HRLN_OMU_BIT_UI8Decode};
    // Both text types use the same pair, and StringDecode marks its result HRLN_VT_LPSTR for
    // either.
    case HRLN_VT_LPSTR:
    case HRLN_VT_PURE_LPSTR: return {HRLN_OMU_BIT_StringEncode, HRLN_OMU_BIT_StringDecode};
    // The two pointers of a row are independent: dates have an encoder and a null decoder, so a
    // caller must test the one it is about to call.
    case HRLN_VT_DATETIME:
    case HRLN_VT_LOCALTIME: return {HRLN_OMU_BIT_DateEncode, nullptr};
    case HRLN_VT_BINARY_STRING:
    case HRLN_VT_BYTESTRING:
    case HRLN_VT_XMLELEMENT: return {HRLN_OMU_BIT_BinaryStringEncode, HRLN_OMU_BIT_BinaryStringDecode};
    case HRLN_VT_IMAGE: return {HRLN_OMU_BIT_BinaryStringEncode, HRLN_OMU_BIT_ImageDecode};
    case HRLN_VT_GUID: return {HRLN_OMU_BIT_GuidEncode, HRLN_OMU_BIT_GuidDecode};
    case HRLN_VT_ARRAY: return {HRLN_OMU_BIT_ArrayEncode, HRLN_OMU_BIT_ArrayDecode};
    case HRLN_VT_VALUE: return {HRLN_OMU_BIT_ValueEncode, HRLN_OMU_BIT_ValueDecode};
    // An identifier without a built-in codec gives two null pointers, not an error code.
    default: return {nullptr, nullptr};
    }
}

OMU_TYPE_LAYOUT OMU_TypeLayout(uint32_t a_unDataType)
{
    // Tells how the data of a type is held and how many bytes it takes. The sizes of number types
    // must match the C++ types used in the codecs above: a smaller one would make RawOfSize refuse
    // the value.
    switch (OMU_BaseTypeOf(a_unDataType)) {
    case HRLN_VT_I1:
    case HRLN_VT_UI1: return {OMU_SLOT_DATA, 1};
    case HRLN_VT_I2:
    case HRLN_VT_UI2: return {OMU_SLOT_DATA, 2};
    case HRLN_VT_I4:
    case HRLN_VT_R4:
    case HRLN_VT_HEXCODE:
    // A Bool takes 4 bytes, not 1, because its codec works on a uint32_t.
    case HRLN_VT_BOOL:
    case HRLN_VT_UI4:
    case HRLN_VT_INT:
    case HRLN_VT_UINT:
    case HRLN_VT_HRESULT:
    // These are 4 bytes whatever the pointer width of the process, as their codecs also use
    // uint32_t.
    case HRLN_VT_SIZET:
    case HRLN_VT_PTRDIFF: return {OMU_SLOT_DATA, 4};
    case HRLN_VT_R8:
    case HRLN_VT_DATETIME:
    case HRLN_VT_LOCALTIME:
    case HRLN_VT_I8:
    case HRLN_VT_UI8: return {OMU_SLOT_DATA, 8};
    case HRLN_VT_GUID: return {OMU_SLOT_DATA, OMU_GUID_SIZE};
    // Size 0 means that the type has no fixed size, so the length has to come from the value
    // itself. The text types below use it in the same way.
    case HRLN_VT_BLOB:
    case HRLN_VT_BLOB2: return {OMU_SLOT_DATA, 0};
    case HRLN_VT_LPSTR:
    case HRLN_VT_PURE_LPSTR:
    case HRLN_VT_BASE64: return {OMU_SLOT_TEXT, 0};
    // The size is that of the reference, not of the characters, and is the same one
    // DecodeCountedString gives to InitValue. The two must stay equal.
    case HRLN_VT_BINARY_STRING:
    case HRLN_VT_IMAGE:
    case HRLN_VT_BYTESTRING:
    case HRLN_VT_XMLELEMENT: return {OMU_SLOT_MSTR, sizeof(HRLN_PT_String)};
    case HRLN_VT_VALUE: return {OMU_SLOT_VALUE, sizeof(HRLN_OMU_VALUE)};
    case HRLN_VT_ARRAY: return {OMU_SLOT_MATRIX, sizeof(HRLN_OMU_ARRAY)};
    // Unknown types get OMU_SLOT_NONE. The size alone cannot tell them apart, since blobs and
    // texts also report 0.
    default: return {OMU_SLOT_NONE, 0};
    }
}
