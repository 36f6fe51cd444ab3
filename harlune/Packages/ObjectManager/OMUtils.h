// The object model's value core, service "OMUtils": the value record, the
// array, matrix, identifier, vector and attribute records, the built-in type
// ids, the type descriptor and the service table every other package calls.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"
#include "harlune/Core/HarluneCore/Timer.h"

struct STRM;
struct HRLN_OMU_ENCODE_CTXT;
struct HRLN_OMU_DECODE_CTXT;

// ---- built-in type ids ---------------------------------------------------------
enum : uint32_t {
    HRLN_VT_EMPTY = 0,
    HRLN_VT_I2 = 1,
    HRLN_VT_I4 = 2,
    HRLN_VT_R4 = 3,
    HRLN_VT_R8 = 4,
    HRLN_VT_HEXCODE = 7,
    HRLN_VT_BOOL = 8,
    HRLN_VT_DECIMAL = 10,
    HRLN_VT_I1 = 11,
    HRLN_VT_UI1 = 12,
    HRLN_VT_UI2 = 13,
    HRLN_VT_UI4 = 14,
    HRLN_VT_INT = 15,
    HRLN_VT_UINT = 16,
    HRLN_VT_HRESULT = 17,
    HRLN_VT_LPSTR = 18,
    HRLN_VT_PURE_LPSTR = 19,
    HRLN_VT_DATETIME = 21,
    HRLN_VT_LOCALTIME = 22,
    HRLN_VT_STREAM = 23,
    HRLN_VT_BASE64 = 24,
    HRLN_VT_BINARY_STRING = 25,
    HRLN_VT_BLOB = 26,
    HRLN_VT_GUID = 27,
    HRLN_VT_IMAGE = 28,
    HRLN_VT_EXTENSIONOBJECT = 29,
    HRLN_VT_ARRAY = 31,
    HRLN_VT_VALUE = 32,
    HRLN_VT_OBJECT = 33,
    HRLN_VT_XMLNODE = 34,
    HRLN_VT_END = 35,
    HRLN_VT_I8 = 36,
    HRLN_VT_UI8 = 37,
    HRLN_VT_BLOB2 = 38,
    HRLN_VT_BYTESTRING = 39,
    HRLN_VT_XMLELEMENT = 40,
    HRLN_VT_SIZET = 80,
    HRLN_VT_PTRDIFF = 81,
    HRLN_VT_ILLEGAL = 65535,

    HRLN_MAX_TYPES = 2303,         // type ids 41 .. 2302 are free for complex types
};

// ---- value record ----------------------------------------------------------------
enum : uint32_t {
    HRLN_OMU_FLAG_INLINE = 0x01,    // the data lives in the data word itself
    HRLN_OMU_FLAG_HASVALUE = 0x02,  // holds a value; required for any access to the data
    HRLN_OMU_FLAG_REFERENCE = 0x04, // shallow copy of another value: never releases anything
    HRLN_OMU_FLAG_OWNED = 0x08,     // owns the block in the data word
};

// Up to 4 bytes of inline data live at the start of pData (a pointer-width
// word here); the raw data of an inline value is the address of the record.
struct HRLN_OMU_VALUE {
    void* pData;
    uint32_t unLength;   // bytes; characters without the terminator for texts 18, 19, 24
    uint32_t unDataType;
    uint32_t unFlags;
};

// Largest data kept inline; the XML node handle (a pointer) is the one
// scalar that fills the whole data word: an HRLN_VT_XMLNODE value is made
// from the address of the handle with length sizeof(void*).
constexpr uint32_t HRLN_OMU_INLINE_MAX = 4;

// Blocks a value or array owns (data blocks, array records, element blocks,
// texts in the slots of an HRLN_VT_LPSTR array) come from the Mem service and
// are released with it.

// A counted-string value's raw data is the string reference itself.
using HRLN_PT_String = MSTR*;

// ---- array and matrix ------------------------------------------------------------
// Element i (from 0) lies at RawArray + i * unElementSize; count = upper + 1 - lower.
struct HRLN_OMU_ARRAY {
    void* RawArray;
    uint32_t unLowerBound;
    uint32_t unUpperBound;
    uint32_t unElementSize;
    uint32_t unDataType;
};

// ---- identifier ------------------------------------------------------------------
enum : uint32_t {
    HRLN_OMU_ID_NUMERIC = 0,
    HRLN_OMU_ID_STRING = 1,
    HRLN_OMU_ID_GUID = 2,
    HRLN_OMU_ID_OPAQUE = 3,
    HRLN_OMU_ID_NONE = 5,
};

struct HRLN_OMU_IDENTIFIER {
    uint32_t unNamespace;
    uint32_t unSecond;    // not part of the identity
    uint32_t eIdType;
    union {
        uint32_t numeric;
        MSTR* string;     // kinds 1 and 3, made by the String service
        uint8_t* guid;    // kind 2, 16 bytes
    } data;
};

constexpr HRLN_OMU_IDENTIFIER HRLN_OMU_ID_EMPTY() { return HRLN_OMU_IDENTIFIER{9, 255, HRLN_OMU_ID_NONE, {0}}; }

// ---- extension object ----------------------------------------------------------
struct HRLN_OMU_EXTENSION_OBJECT {
    HRLN_OMU_IDENTIFIER idType;
    uint32_t unLength;
    uint8_t* pbyValue;
};

// ---- object ---------------------------------------------------------------------
// The data of an HRLN_VT_OBJECT value points to a record built by the class's
// service; its first six words are operations, null when not offered.
struct HRLN_OMU_OBJECT {
    HRESULT32 (*fpCallMethod)(HRLN_OMU_OBJECT* a_pObject, HRLN_STRARG a_strMethod, uint32_t a_unArgc,
                              struct HRLN_OMU_VALUE* a_avalArgv, struct HRLN_OMU_VALUE* a_pResult);
    HRESULT32 (*fpRelease)(HRLN_OMU_OBJECT* a_pObject);
    HRESULT32 (*fpCopy)(HRLN_OMU_OBJECT* a_pObject, struct HRLN_OMU_VALUE* a_pTmpValue, uint32_t* a_punSize);
    HRESULT32 (*fpToValue)(HRLN_OMU_OBJECT* a_pObject, struct HRLN_OMU_VALUE* a_pValue);
    HRESULT32 (*fpConvert)(HRLN_OMU_OBJECT* a_pObject, uint32_t a_unDataType, struct HRLN_OMU_VALUE* a_pValue);
    HRESULT32 (*fpIsConvertable)(HRLN_OMU_OBJECT* a_pObject, uint32_t a_unDataType, uint32_t a_unSourceType);
};

// ---- vector ----------------------------------------------------------------------
using HRLN_OMU_PFN_ELEMENT_CLEANUP = HRESULT32 (*)(void* a_pvElement);
using HRLN_OMU_PFN_VECTOR_WALK = HRESULT32 (*)(void* a_pCookie, void* a_pvElement, uint32_t a_unIndex, void* a_pCookie2);

struct HRLN_OMU_VECTOR {
    void** pData;                              // slots; null slots are free
    HRLN_OMU_PFN_ELEMENT_CLEANUP fpCleanupCB;
    uint32_t unCapacity;
    uint32_t unCount;
    uint32_t unGrowBy;                         // 0 means 10
};

// ---- attributes --------------------------------------------------------------------
enum : uint32_t {
    HRLN_OMU_ATTR_VALUE = 17,
    HRLN_OMU_ATTR_NONE = 255,
};

// Flags of CompareAttribute.
enum : uint32_t {
    HRLN_OMU_ATTCMP_VALUE = 1,
    HRLN_OMU_ATTCMP_QUALITY = 2,
    HRLN_OMU_ATTCMP_TIMESTAMP = 4,
    HRLN_OMU_ATTCMP_ID = 8,
};

// Zeroed when made; only the attribute "Value" (17) carries time stamps.
struct HRLN_OMU_ATTRIBUTE_ELEMENT {
    uint32_t unQuality;           // status code of the value: 0 good, 0x80000000 and up bad
    HRLN_TIME_PACKED tsFirst;
    HRLN_TIME_PACKED tsSecond;
    HRLN_OMU_VALUE value;
};

struct HRLN_OMU_ATTRIBUTE {
    uint32_t eAttributeId;
    HRLN_OMU_ATTRIBUTE_ELEMENT* avalAttributeValue;  // at most one element
    uintptr_t unReserved;
};

// A time stamp argument of this value stands for "empty"; null stands for "now".
inline const HRLN_TIME_PACKED* HRLN_OMU_TIMESTAMP_EMPTY()
{
    return reinterpret_cast<const HRLN_TIME_PACKED*>(~static_cast<uintptr_t>(0));
}

// ---- encodings -------------------------------------------------------------------
enum : uint32_t {
    HRLN_OMU_E_Encoding_HrlnBinary = 0,
    HRLN_OMU_E_Encoding_OpcBinary = 1,
    HRLN_OMU_MAX_ENCODINGS = 2,
    HRLN_OMU_E_Encoding_None = 255,
};

// ---- type descriptor -------------------------------------------------------------
// Operations a type offers; null means not offered. a_ppDst / a_pBuffer is the
// address of the word holding the data (a value's data word or an array slot).
using HRLN_OMU_PFN_CLEANUP = HRESULT32 (*)(void** a_pBuffer);
using HRLN_OMU_PFN_INIT = HRESULT32 (*)(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t a_unDataType,
                                        uint32_t a_bCopy, uint32_t a_bTakeOver, uint32_t* a_pbIsScalar);
using HRLN_OMU_PFN_CONVERT = HRESULT32 (*)(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType);
using HRLN_OMU_PFN_UNUSED = void (*)();
using HRLN_OMU_PFN_COMPARE = uint32_t (*)(const void* a_pOne, const void* a_pTwo, uint32_t a_unLength);
using HRLN_OMU_PFN_ARRAY_INIT = HRESULT32 (*)(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t a_unLower,
                                              uint32_t a_unUpper, uint32_t a_unDataType, uint32_t a_bCopy);
using HRLN_OMU_PFN_ARRAY_CLEANUP = HRESULT32 (*)(void** a_pBuffer, uint32_t a_unLower, uint32_t a_unUpper);
using HRLN_OMU_PFN_ARRAY_COMPARE = uint32_t (*)(const void* a_pOne, const void* a_pTwo, uint32_t a_unDataType,
                                                uint32_t a_unElementSize, uint32_t a_unLower, uint32_t a_unUpper);
using HRLN_OMU_PFN_ENCODE = HRESULT32 (*)(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const HRLN_OMU_VALUE* a_pValue);
using HRLN_OMU_PFN_DECODE = HRESULT32 (*)(HRLN_OMU_DECODE_CTXT* a_pCtxt, HRLN_OMU_VALUE* a_pValue);
using HRLN_OMU_PFN_ENCID_BY_TYPE = HRESULT32 (*)(uint32_t a_unDataType, uint32_t a_eEncoding, HRLN_OMU_IDENTIFIER* a_pEncodingId);
using HRLN_OMU_PFN_ENCID_BY_VALUE = HRESULT32 (*)(const HRLN_OMU_VALUE* a_pValue, uint32_t a_eEncoding,
                                                  HRLN_OMU_IDENTIFIER* a_pEncodingId);

struct HRLN_OMU_TYPE_OPS {
    HRLN_OMU_PFN_CLEANUP fpCleanup;
    HRLN_OMU_PFN_INIT fpInit;
    HRLN_OMU_PFN_CONVERT fpConvert;
    HRLN_OMU_PFN_UNUSED fpUnused;
    HRLN_OMU_PFN_COMPARE fpCompare;
    HRLN_OMU_PFN_ARRAY_INIT fpArrayInit;
    HRLN_OMU_PFN_ARRAY_CLEANUP fpArrayCleanup;
    HRLN_OMU_PFN_ARRAY_COMPARE fpArrayCompare;
    HRLN_OMU_PFN_ENCODE fpEncode;
    HRLN_OMU_PFN_DECODE fpDecode;
    HRLN_OMU_PFN_ENCID_BY_TYPE fpGetEncodingIdByType;
    HRLN_OMU_PFN_ENCID_BY_VALUE fpGetEncodingIdByValue;
};

struct HRLN_OMU_ENCODING_RECORD {
    uint32_t unMarker;
    HRLN_OMU_IDENTIFIER id;
};

struct HRLN_OMU_TYPE_DESCRIPTOR {
    HRLN_OMU_IDENTIFIER id;
    uint32_t bRegistered;
    HRLN_OMU_ENCODING_RECORD aEncoding[HRLN_OMU_MAX_ENCODINGS];
    HRLN_OMU_TYPE_OPS ops;
};

// ---- the service table ------------------------------------------------------------
// Operations whose code is not built yet share this form; each answers 0xE6B20062.
using HRLN_OMU_PFN_NOT_BUILT = HRESULT32 (*)(...);
// Stands in the OMUtils slots of properties, complex types and the binary
// encoding (the placeholder file of the platform port defines it).
HRESULT32 HRLN_OMU_NotBuilt(...);

struct HRLN_OMUTILS_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;

    // attributes
    HRESULT32 (*CleanupAttribute)(HRLN_OMU_ATTRIBUTE* a_pAttribute);                                        // 0
    HRESULT32 (*CopyAttribute)(const HRLN_OMU_ATTRIBUTE* a_pSrc, HRLN_OMU_ATTRIBUTE* a_pDst);               // 1
    HRESULT32 (*CopyAttributeValue)(const HRLN_OMU_ATTRIBUTE_ELEMENT* a_pSrc, HRLN_OMU_ATTRIBUTE_ELEMENT* a_pDest); // 2
    HRESULT32 (*CleanupAttributeValue)(HRLN_OMU_ATTRIBUTE_ELEMENT* a_pAttVal);                              // 3
    HRESULT32 (*CreateAttribute)(uint32_t a_eAttributeId, uint32_t a_unCount, HRLN_OMU_ATTRIBUTE** a_ppAttribute); // 4
    HRESULT32 (*DeleteAttribute)(HRLN_OMU_ATTRIBUTE** a_ppAttribute);                                       // 5
    HRESULT32 (*InitAttribute)(HRLN_OMU_ATTRIBUTE* a_pAttribute, uint32_t a_eAttributeId, const void* a_pvRawData,
                               uint32_t a_unRawLength, uint32_t a_unCount, uint32_t a_unDataType, uint32_t a_bInitialized,
                               uint32_t a_unQuality, const HRLN_TIME_PACKED* a_pFirst, const HRLN_TIME_PACKED* a_pSecond); // 6
    uint32_t (*CompareAttribute)(const HRLN_OMU_ATTRIBUTE* a_pOne, const HRLN_OMU_ATTRIBUTE* a_pTwo, uint32_t a_unFlags); // 7
    HRESULT32 (*CreateAttributeVector)(uint32_t a_unCapacity, HRLN_OMU_VECTOR** a_ppVector);                // 8
    HRESULT32 (*InitAttributeVector)(HRLN_OMU_VECTOR* a_pVector);                                            // 9
    HRESULT32 (*GetAttributeIdFromString)(const char* a_strData, uint32_t a_unDataLen, uint32_t* a_peAttributeId); // 10
    HRESULT32 (*GetAttributeFields)(const HRLN_OMU_ATTRIBUTE* a_pAttribute, uint32_t* a_peAttributeId, HRLN_OMU_VALUE** a_ppValue,
                                    uint32_t* a_punQuality, HRLN_TIME_PACKED* a_pFirst, HRLN_TIME_PACKED* a_pSecond); // 11
    HRESULT32 (*SetAttributeFields)(HRLN_OMU_ATTRIBUTE* a_pAttribute, HRLN_OMU_VALUE* a_pValue, uint32_t a_bMove,
                                    uint32_t a_unQuality, const HRLN_TIME_PACKED* a_pFirst, const HRLN_TIME_PACKED* a_pSecond); // 12
    HRESULT32 (*SetAttributeQuality)(HRLN_OMU_ATTRIBUTE* a_pAttribute, uint32_t a_unQuality);              // 13
    HRESULT32 (*SetAttributeTimeStamp)(HRLN_OMU_ATTRIBUTE* a_pAttribute, const HRLN_TIME_PACKED* a_pFirst,
                                       const HRLN_TIME_PACKED* a_pSecond);                                  // 14
    HRESULT32 (*SetAttributeValue)(HRLN_OMU_ATTRIBUTE* a_pAttribute, HRLN_OMU_VALUE* a_pValue, uint32_t a_bMove); // 15
    HRESULT32 (*GetArraySize)(const HRLN_OMU_ATTRIBUTE* a_pAttribute, uint32_t* a_punArraySize);           // 16
    uint32_t (*ConvertResult)(HRESULT32 a_hrResult);                                                        // 17
    HRESULT32 (*ConvertQuality)(uint32_t a_unQuality);                                                      // 18

    // properties (not built yet)
    HRLN_OMU_PFN_NOT_BUILT CleanupProperty;          // 19
    HRLN_OMU_PFN_NOT_BUILT CopyProperty;             // 20
    HRLN_OMU_PFN_NOT_BUILT CreateProperty;           // 21
    HRLN_OMU_PFN_NOT_BUILT CreateResponseProperties; // 22
    HRLN_OMU_PFN_NOT_BUILT DeleteProperty;           // 23
    HRLN_OMU_PFN_NOT_BUILT GetProperty;              // 24
    HRLN_OMU_PFN_NOT_BUILT InitProperty;             // 25
    HRLN_OMU_PFN_NOT_BUILT GetPropertyInfo;          // 26
    HRLN_OMU_PFN_NOT_BUILT PropNNameToPropId;        // 27
    HRLN_OMU_PFN_NOT_BUILT SetProperty;              // 28
    HRLN_OMU_PFN_NOT_BUILT SetPropertyType;          // 29

    // values
    HRESULT32 (*CleanupValue)(HRLN_OMU_VALUE* a_pValueToClear);                                             // 30
    HRESULT32 (*ConvertValue)(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType);                            // 31
    HRESULT32 (*CopyValue)(const HRLN_OMU_VALUE* a_pInValue, HRLN_OMU_VALUE* a_pOutValue);                 // 32
    HRESULT32 (*CloneValue)(const HRLN_OMU_VALUE* a_pInValue, HRLN_OMU_VALUE* a_pOutValue);                // 33
    HRESULT32 (*CreateStringValues)(HRLN_OMU_VALUE** a_ppValues, uint32_t a_unCount, ...);                 // 34 count texts
    HRESULT32 (*CreateValue)(HRLN_OMU_VALUE** a_ppValue);                                                   // 35
    HRESULT32 (*DeleteValue)(HRLN_OMU_VALUE** a_ppValue);                                                   // 36
    HRESULT32 (*DetachValue)(HRLN_OMU_VALUE* a_pInValue, HRLN_OMU_VALUE* a_pOutValue);                     // 37
    HRESULT32 (*FreeStringValues)(HRLN_OMU_VALUE* a_pValues);                                               // 38
    HRESULT32 (*GetArrayBounds)(const HRLN_OMU_ARRAY* a_pArray, uint32_t* a_punLower, uint32_t* a_punUpper); // 39
    HRESULT32 (*GetArrayDataType)(const HRLN_OMU_ARRAY* a_pArray, uint32_t* a_punDataType);                // 40
    HRESULT32 (*GetDataType)(const HRLN_OMU_VALUE* a_pValue, uint32_t* a_punDataType);                     // 41
    HRESULT32 (*GetArrayElementSize)(const HRLN_OMU_ARRAY* a_pArray, uint32_t* a_punSize);                 // 42
    HRESULT32 (*GetRawArray)(const HRLN_OMU_ARRAY* a_pArray, void** a_ppRawValue);                         // 43
    HRESULT32 (*GetRawValueEx)(const HRLN_OMU_VALUE* a_pValue, void** a_ppRawValue, uint32_t* a_punSize,
                               uint32_t* a_punDataType);                                                    // 44
    HRESULT32 (*GetRawValueAs)(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType, void** a_ppRawValue, uint32_t* a_punSize); // 45
    HRESULT32 (*GetRawValue)(const HRLN_OMU_VALUE* a_pValue, void** a_ppRawValue, uint32_t* a_punSize);    // 46
    HRESULT32 (*InitArray)(HRLN_OMU_ARRAY* a_pArray, void* a_pvRawArray, uint32_t a_unLower, uint32_t a_unUpper,
                           uint32_t a_unElementSize, uint32_t a_unDataType);                               // 47
    HRESULT32 (*InitEmptyValue)(HRLN_OMU_VALUE* a_pValue);                                                  // 48
    HRESULT32 (*InitValue)(HRLN_OMU_VALUE* a_pValue, const void* a_pvRawData, uint32_t a_unRawLength, uint32_t a_unDataType,
                           uint32_t a_bCopy, uint32_t a_bTakeOver);                                         // 49
    HRESULT32 (*IsConvertable)(const HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType);                     // 50
    uint32_t (*CompareValue)(const HRLN_OMU_VALUE* a_pOne, const HRLN_OMU_VALUE* a_pTwo);                 // 51
    uint32_t (*HasValue)(const HRLN_OMU_VALUE* a_pValue);                                                   // 52
    uint32_t (*IsZeroFloat)(const HRLN_OMU_VALUE* a_pValue);                                                // 53
    HRESULT32 (*SetValue)(HRLN_OMU_VALUE* a_pValue, const void* a_pvRawData, uint32_t a_unRawLength, uint32_t a_unDataType,
                          uint32_t a_bCopy, uint32_t a_bTakeOver);                                          // 54

    // identifiers
    HRESULT32 (*ID_ClearIdentifier)(HRLN_OMU_IDENTIFIER* a_pId);                                            // 55
    HRESULT32 (*ID_CopyIdentifier)(const HRLN_OMU_IDENTIFIER* a_pIdSource, HRLN_OMU_IDENTIFIER* a_pIdDestination); // 56
    uint32_t (*ID_IdsAreEqual)(const HRLN_OMU_IDENTIFIER* a_pOne, const HRLN_OMU_IDENTIFIER* a_pTwo);      // 57

    // matrices
    HRESULT32 (*InitMatrix)(void* a_pvElements, uint32_t a_unElementSize, uint32_t a_unDataType, uint32_t a_unDimensionCount,
                            const uint32_t* a_aiDimensions, HRLN_OMU_ARRAY* a_pMatrix);                    // 58
    HRESULT32 (*GetMatrixData)(const HRLN_OMU_ARRAY* a_pMatrix, void** a_ppvElements, uint32_t* a_punCount,
                               uint32_t* a_punDataType, uint32_t* a_punElementSize, uint32_t* a_punDimLen,
                               uint32_t* a_aiMatrixDimensions);                                             // 59

    // binary encoding of values (not built yet)
    HRLN_OMU_PFN_NOT_BUILT GetEncodingId;            // 60
    HRLN_OMU_PFN_NOT_BUILT DecodeValue;              // 61
    HRLN_OMU_PFN_NOT_BUILT EncodeValue;              // 62

    // vectors
    HRESULT32 (*AddVectorElement)(HRLN_OMU_VECTOR* a_pVector, void* a_pvElement, uint32_t* a_punIndex);    // 63
    HRESULT32 (*CleanupVector)(HRLN_OMU_VECTOR* a_pVector);                                                 // 64
    HRESULT32 (*CleanupVectorDataOnly)(HRLN_OMU_VECTOR* a_pVector);                                         // 65
    HRESULT32 (*CompactVector)(HRLN_OMU_VECTOR* a_pVector);                                                 // 66
    HRESULT32 (*CreateVector)(uint32_t a_unCapacity, HRLN_OMU_PFN_ELEMENT_CLEANUP a_fpCleanupCB, HRLN_OMU_VECTOR** a_ppVector); // 67
    HRESULT32 (*CreateVectorData)(HRLN_OMU_VECTOR* a_pVector, uint32_t a_unCapacity);                      // 68
    HRESULT32 (*CreateVectorOfVectors)(uint32_t a_unCapacity, HRLN_OMU_VECTOR** a_ppVector);               // 69
    HRESULT32 (*DeleteVector)(HRLN_OMU_VECTOR** a_ppVector);                                                // 70
    HRESULT32 (*DeleteVectorElement)(HRLN_OMU_VECTOR* a_pVector, uint32_t a_unIndex);                      // 71
    HRESULT32 (*DetachVectorElement)(HRLN_OMU_VECTOR* a_pVector, uint32_t a_unIndex, void** a_ppvElement); // 72
    HRESULT32 (*GetVectorElement)(const HRLN_OMU_VECTOR* a_pVector, uint32_t a_unIndex, void** a_ppvElement); // 73
    uint32_t (*GetVectorCount)(const HRLN_OMU_VECTOR* a_pVector);                                           // 74
    HRESULT32 (*InitVector)(HRLN_OMU_VECTOR* a_pVector, HRLN_OMU_PFN_ELEMENT_CLEANUP a_fpCleanupCB);       // 75
    HRESULT32 (*SetVectorElement)(HRLN_OMU_VECTOR* a_pVector, void* a_pvElement, uint32_t a_unIndex);      // 76
    HRESULT32 (*VectorWalk)(HRLN_OMU_VECTOR* a_pVector, void* a_pCookie, HRLN_OMU_PFN_VECTOR_WALK a_fpCallback,
                            void* a_pCookie2);                                                              // 77

    // complex types and objects (not built yet)
    HRLN_OMU_PFN_NOT_BUILT CT_AddValueType;          // 78
    HRLN_OMU_PFN_NOT_BUILT CT_GetIdentifierByTypeId; // 79
    HRLN_OMU_PFN_NOT_BUILT CT_GetTypeIdByIdentifier; // 80
    HRLN_OMU_PFN_NOT_BUILT CT_RemoveValueType;       // 81
    HRLN_OMU_PFN_NOT_BUILT CT_AddEncodingId;         // 82
    HRLN_OMU_PFN_NOT_BUILT CreateObject;             // 83
    HRLN_OMU_PFN_NOT_BUILT GetObject;                // 84

    // encode and decode contexts and primitives (not built yet)
    HRLN_OMU_PFN_NOT_BUILT DecodeCtxtSetMode;        // 85
    HRLN_OMU_PFN_NOT_BUILT EncodeCtxtSetMode;        // 86
    HRLN_OMU_PFN_NOT_BUILT DecodeCtxtCleanup;        // 87
    HRLN_OMU_PFN_NOT_BUILT DecodeCtxtInit;           // 88
    HRLN_OMU_PFN_NOT_BUILT IsDecodeEmpty;            // 89
    HRLN_OMU_PFN_NOT_BUILT IsEncodeEmpty;            // 90
    HRLN_OMU_PFN_NOT_BUILT EncodeCtxtCleanup;        // 91
    HRLN_OMU_PFN_NOT_BUILT EncodeCtxtInit;           // 92
    HRLN_OMU_PFN_NOT_BUILT GetEncodedSize;           // 93
    HRLN_OMU_PFN_NOT_BUILT DecodeByte;               // 94
    HRLN_OMU_PFN_NOT_BUILT EncodeByte;               // 95
    HRLN_OMU_PFN_NOT_BUILT DecodeChar;               // 96
    HRLN_OMU_PFN_NOT_BUILT EncodeChar;               // 97
    HRLN_OMU_PFN_NOT_BUILT DecodeBool;               // 98
    HRLN_OMU_PFN_NOT_BUILT EncodeBool;               // 99
    HRLN_OMU_PFN_NOT_BUILT DecodeWord;               // 100
    HRLN_OMU_PFN_NOT_BUILT EncodeWord;               // 101
    HRLN_OMU_PFN_NOT_BUILT DecodeDword;              // 102
    HRLN_OMU_PFN_NOT_BUILT EncodeDword;              // 103
    HRLN_OMU_PFN_NOT_BUILT DecodeFloat;              // 104
    HRLN_OMU_PFN_NOT_BUILT EncodeFloat;              // 105
    HRLN_OMU_PFN_NOT_BUILT DecodeDouble;             // 106
    HRLN_OMU_PFN_NOT_BUILT EncodeDouble;             // 107
    HRLN_OMU_PFN_NOT_BUILT DecodeUint32;             // 108
    HRLN_OMU_PFN_NOT_BUILT EncodeUint32;             // 109
    HRLN_OMU_PFN_NOT_BUILT DecodeUint64;             // 110
    HRLN_OMU_PFN_NOT_BUILT EncodeUint64;             // 111
    HRLN_OMU_PFN_NOT_BUILT DecodeTime;               // 112
    HRLN_OMU_PFN_NOT_BUILT EncodeTime;               // 113
    HRLN_OMU_PFN_NOT_BUILT DecodeAttributeId;        // 114
    HRLN_OMU_PFN_NOT_BUILT EncodeAttributeId;        // 115
    HRLN_OMU_PFN_NOT_BUILT DecodeString;             // 116
    HRLN_OMU_PFN_NOT_BUILT EncodeString;             // 117
    HRLN_OMU_PFN_NOT_BUILT DecodeHrlnString;         // 118
    HRLN_OMU_PFN_NOT_BUILT EncodeHrlnString;         // 119
    HRLN_OMU_PFN_NOT_BUILT DecodeBlob;               // 120
    HRLN_OMU_PFN_NOT_BUILT DecodeBlobBody;           // 121
    HRLN_OMU_PFN_NOT_BUILT EncodeBlob;               // 122
    HRLN_OMU_PFN_NOT_BUILT DecodeGuid;               // 123
    HRLN_OMU_PFN_NOT_BUILT EncodeGuid;               // 124
    HRLN_OMU_PFN_NOT_BUILT DecodeIdentifier;         // 125
    HRLN_OMU_PFN_NOT_BUILT EncodeIdentifier;         // 126
};

HRLN_SLOT_CHECK(HRLN_OMUTILS_IF, CleanupAttribute, 0);
HRLN_SLOT_CHECK(HRLN_OMUTILS_IF, ConvertQuality, 18);
HRLN_SLOT_CHECK(HRLN_OMUTILS_IF, SetPropertyType, 29);
HRLN_SLOT_CHECK(HRLN_OMUTILS_IF, CleanupValue, 30);
HRLN_SLOT_CHECK(HRLN_OMUTILS_IF, ConvertValue, 31);
HRLN_SLOT_CHECK(HRLN_OMUTILS_IF, GetDataType, 41);
HRLN_SLOT_CHECK(HRLN_OMUTILS_IF, GetRawArray, 43);
HRLN_SLOT_CHECK(HRLN_OMUTILS_IF, GetRawValue, 46);
HRLN_SLOT_CHECK(HRLN_OMUTILS_IF, InitArray, 47);
HRLN_SLOT_CHECK(HRLN_OMUTILS_IF, InitEmptyValue, 48);
HRLN_SLOT_CHECK(HRLN_OMUTILS_IF, IsConvertable, 50);
HRLN_SLOT_CHECK(HRLN_OMUTILS_IF, SetValue, 54);
HRLN_SLOT_CHECK(HRLN_OMUTILS_IF, ID_ClearIdentifier, 55);
HRLN_SLOT_CHECK(HRLN_OMUTILS_IF, GetMatrixData, 59);
HRLN_SLOT_CHECK(HRLN_OMUTILS_IF, EncodeValue, 62);
HRLN_SLOT_CHECK(HRLN_OMUTILS_IF, AddVectorElement, 63);
HRLN_SLOT_CHECK(HRLN_OMUTILS_IF, VectorWalk, 77);
HRLN_SLOT_CHECK(HRLN_OMUTILS_IF, CT_AddValueType, 78);
HRLN_SLOT_CHECK(HRLN_OMUTILS_IF, GetObject, 84);
HRLN_SLOT_CHECK(HRLN_OMUTILS_IF, DecodeCtxtSetMode, 85);
HRLN_SLOT_CHECK(HRLN_OMUTILS_IF, DecodeByte, 94);
HRLN_SLOT_CHECK(HRLN_OMUTILS_IF, DecodeTime, 112);
HRLN_SLOT_CHECK(HRLN_OMUTILS_IF, EncodeIdentifier, 126);
static_assert(sizeof(HRLN_OMUTILS_IF) == (127 + 2) * sizeof(void*), "OMUtils has 127 operations");

// ---- package entry points ------------------------------------------------------------
// Initialiser called by the core's static package list on the first lookup of "OMUtils".
HRESULT32 HRLN_InitializeOMUtils(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
// Loaded-callback for the service bound when it appears ("ConvSrvc").
HRESULT32 HRLN_OMU_ServiceLoadedCB(HRLN_STRARG a_strServiceName, const void* a_pTable, void* a_pCookie, uintptr_t a_unFourth);
HRESULT32 HRLN_OMU_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce);
