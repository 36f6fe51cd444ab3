// The binary encoding of the object model: the encode and decode contexts,
// the primitives every per-type codec is built from, value encoding and the
// per-type codecs. Package-internal: other packages call through the table.
#pragma once

#include "harlune/Packages/ObjectManager/OMUtils.h"

// ---- contexts (OMCodecContext.cpp) -----------------------------------------------------
HRESULT32 HRLN_OMU_DecodeCtxtSetMode(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t a_unMode);
HRESULT32 HRLN_OMU_EncodeCtxtSetMode(HRLN_OMU_ENCODE_CTXT* a_pCtxt, uint32_t a_unMode);
HRESULT32 HRLN_OMU_DecodeCtxtCleanup(HRLN_OMU_DECODE_CTXT* a_pCtxt);
HRESULT32 HRLN_OMU_DecodeCtxtInit(uintptr_t a_hUser, HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t a_unFlags, uint32_t a_eKind,
                                  const void* a_lpvSource);
HRESULT32 HRLN_OMU_IsDecodeEmpty(const HRLN_OMU_DECODE_CTXT* a_pCtxt);
HRESULT32 HRLN_OMU_IsEncodeEmpty(const HRLN_OMU_ENCODE_CTXT* a_pCtxt);
HRESULT32 HRLN_OMU_EncodeCtxtCleanup(HRLN_OMU_ENCODE_CTXT* a_pCtxt);
HRESULT32 HRLN_OMU_EncodeCtxtInit(uintptr_t a_hUser, HRLN_OMU_ENCODE_CTXT* a_pCtxt, uint32_t a_unFlags, uint32_t a_eKind,
                                  const void* a_lpvTarget);
HRESULT32 HRLN_OMU_GetEncodedSize(const HRLN_OMU_ENCODE_CTXT* a_pCtxt, const HRLN_OMU_VALUE* a_pValue, uint32_t* a_punSize);

// ---- primitives (OMCodecPrimitives.cpp) ------------------------------------------------
HRESULT32 HRLN_OMU_DecodeByte(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint8_t* a_pbyValue);
HRESULT32 HRLN_OMU_EncodeByte(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const uint8_t* a_pbyValue);
HRESULT32 HRLN_OMU_DecodeChar(HRLN_OMU_DECODE_CTXT* a_pCtxt, int8_t* a_pcValue);
HRESULT32 HRLN_OMU_EncodeChar(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const int8_t* a_pcValue);
HRESULT32 HRLN_OMU_DecodeBool(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t* a_pbValue);
HRESULT32 HRLN_OMU_EncodeBool(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const uint32_t* a_pbValue);
HRESULT32 HRLN_OMU_DecodeWord(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint16_t* a_pwValue);
HRESULT32 HRLN_OMU_EncodeWord(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const uint16_t* a_pwValue);
HRESULT32 HRLN_OMU_DecodeDword(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t* a_pdwValue);
HRESULT32 HRLN_OMU_EncodeDword(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const uint32_t* a_pdwValue);
HRESULT32 HRLN_OMU_DecodeFloat(HRLN_OMU_DECODE_CTXT* a_pCtxt, float* a_pfltValue);
HRESULT32 HRLN_OMU_EncodeFloat(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const float* a_pfltValue);
HRESULT32 HRLN_OMU_DecodeDouble(HRLN_OMU_DECODE_CTXT* a_pCtxt, double* a_pdblValue);
HRESULT32 HRLN_OMU_EncodeDouble(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const double* a_pdblValue);
HRESULT32 HRLN_OMU_DecodeUint32(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t* a_pui32Value);
HRESULT32 HRLN_OMU_EncodeUint32(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const uint32_t* a_pui32Value);
// Not in the table: the codecs of the native int types call them directly.
HRESULT32 HRLN_OMU_DecodeUint(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t* a_puiValue);
HRESULT32 HRLN_OMU_EncodeUint(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const uint32_t* a_puiValue);
HRESULT32 HRLN_OMU_DecodeUint64(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint64_t* a_pui64Value);
HRESULT32 HRLN_OMU_EncodeUint64(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const uint64_t* a_pui64Value);
HRESULT32 HRLN_OMU_DecodeTime(HRLN_OMU_DECODE_CTXT* a_pCtxt, HRLN_TIME_PACKED* a_ptValue);
HRESULT32 HRLN_OMU_EncodeTime(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const HRLN_TIME_PACKED* a_pTime);
HRESULT32 HRLN_OMU_DecodeAttributeId(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t* a_peValue);
HRESULT32 HRLN_OMU_EncodeAttributeId(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const uint32_t* a_peValue);
HRESULT32 HRLN_OMU_DecodeString(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t a_bCopy, char** a_pstrValue, uint32_t* a_punLength);
HRESULT32 HRLN_OMU_EncodeString(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const char* a_strValue, uint32_t a_unLength);
HRESULT32 HRLN_OMU_DecodeHrlnString(HRLN_OMU_DECODE_CTXT* a_pCtxt, MSTR* a_pmstrValue);
HRESULT32 HRLN_OMU_EncodeHrlnString(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const MSTR* a_pmstrValue);
HRESULT32 HRLN_OMU_DecodeBlob(HRLN_OMU_DECODE_CTXT* a_pCtxt, const uint8_t** a_pblobValue, uint32_t* a_punLength);
HRESULT32 HRLN_OMU_DecodeBlobBody(HRLN_OMU_DECODE_CTXT* a_pCtxt, const uint8_t** a_pblobValue, uint32_t a_unLength);
HRESULT32 HRLN_OMU_EncodeBlob(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const uint8_t* a_blobValue, uint32_t a_unLength);
HRESULT32 HRLN_OMU_DecodeGuid(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint8_t* a_ptGUID);
HRESULT32 HRLN_OMU_EncodeGuid(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const uint8_t* a_ptGUID);
HRESULT32 HRLN_OMU_DecodeIdentifier(HRLN_OMU_DECODE_CTXT* a_pCtxt, HRLN_OMU_IDENTIFIER* a_pIdentifier);
HRESULT32 HRLN_OMU_EncodeIdentifier(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const HRLN_OMU_IDENTIFIER* a_pIdentifier);

// ---- values (OMCodecValue.cpp) ---------------------------------------------------------
HRESULT32 HRLN_OMU_GetEncodingId(const HRLN_OMU_VALUE* a_pValue, uint32_t a_eEncoding, HRLN_OMU_IDENTIFIER* a_pEncodingId);
HRESULT32 HRLN_OMU_DecodeValue(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t a_unDataType, HRLN_OMU_VALUE* a_pValue);
HRESULT32 HRLN_OMU_EncodeValue(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const HRLN_OMU_VALUE* a_pValue);

// The encode and decode operations of the built-in types, for the descriptor
// table (OMCodecTypes.cpp and OMCodecArray.cpp).
struct OMU_BUILTIN_CODEC {
    HRLN_OMU_PFN_ENCODE fpEncode;
    HRLN_OMU_PFN_DECODE fpDecode;
};
// Null operations for a type without its own codec.
OMU_BUILTIN_CODEC OMU_BuiltinCodec(uint32_t a_unTypeId);

HRESULT32 HRLN_OMU_BIT_ArrayEncode(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const HRLN_OMU_VALUE* a_pValue);
HRESULT32 HRLN_OMU_BIT_ArrayDecode(HRLN_OMU_DECODE_CTXT* a_pCtxt, HRLN_OMU_VALUE* a_pValue);

// The type's own identifier written and read the way value encoding does.
HRESULT32 OMU_EncodeTypeId(HRLN_OMU_ENCODE_CTXT* a_pCtxt, uint32_t a_unDataType);
HRESULT32 OMU_DecodeTypeId(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t* a_punDataType);
// A value encoded and decoded with its type identifier, whatever the mode.
HRESULT32 OMU_EncodeTypedValue(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const HRLN_OMU_VALUE* a_pValue);
HRESULT32 OMU_DecodeTypedValue(HRLN_OMU_DECODE_CTXT* a_pCtxt, HRLN_OMU_VALUE* a_pValue);

// How a type's values lie in the slots of an array element block, and whether
// its raw bytes may be written and read as a plain block.
enum OMU_SLOT_FORM : uint32_t {
    OMU_SLOT_NONE = 0,   // holds pointers the bytes cannot carry (streams, objects, nodes, ...)
    OMU_SLOT_DATA,       // the slot holds the data itself
    OMU_SLOT_TEXT,       // the slot holds a NUL-terminated text (char*)
    OMU_SLOT_MSTR,       // the slot holds a counted string (MSTR*)
    OMU_SLOT_VALUE,      // the slot is a value record
    OMU_SLOT_MATRIX,     // the slot is an array record (a matrix level)
};
struct OMU_TYPE_LAYOUT {
    OMU_SLOT_FORM eForm;
    uint32_t unFixedSize;  // bytes of a DATA type's value; 0: any length (texts, blocks)
};
// Complex types take the layout of their base type.
OMU_TYPE_LAYOUT OMU_TypeLayout(uint32_t a_unDataType);
