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
//
// Lifetime: an object is shared, not cloned, by the values that hold it.
// CloneValue of an owned object value makes a second owner of the same object
// (unShares + 1); cleaning a value drops one owner, and the last one releases
// the object (fpRelease). So a script's "b = a" aliases the object and keeps it
// alive after "a = 0", while CopyValue asks the class for a copy of its own
// (fpCopy; an array copies its elements). A class makes its records zeroed.
struct HRLN_OMU_OBJECT {
    HRESULT32 (*fpCallMethod)(HRLN_OMU_OBJECT* a_pObject, HRLN_STRARG a_strMethod, uint32_t a_unArgc,
                              struct HRLN_OMU_VALUE* a_avalArgv, struct HRLN_OMU_VALUE* a_pResult);
    HRESULT32 (*fpRelease)(HRLN_OMU_OBJECT* a_pObject);
    HRESULT32 (*fpCopy)(HRLN_OMU_OBJECT* a_pObject, struct HRLN_OMU_VALUE* a_pTmpValue, uint32_t* a_punSize);
    HRESULT32 (*fpToValue)(HRLN_OMU_OBJECT* a_pObject, struct HRLN_OMU_VALUE* a_pValue);
    HRESULT32 (*fpConvert)(HRLN_OMU_OBJECT* a_pObject, uint32_t a_unDataType, struct HRLN_OMU_VALUE* a_pValue);
    HRESULT32 (*fpIsConvertable)(HRLN_OMU_OBJECT* a_pObject, uint32_t a_unDataType, uint32_t a_unSourceType);
    uint32_t unShares;  // owners beyond the first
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
    // The encoding's number once an identifier is attached, HRLN_OMU_E_Encoding_None
    // before, kept XOR 255 so that the zeroed table reads as "none" without
    // being written (read it through the complex-type functions).
    uint32_t unMarker;
    HRLN_OMU_IDENTIFIER id;
};

struct HRLN_OMU_TYPE_DESCRIPTOR {
    HRLN_OMU_IDENTIFIER id;
    uint32_t bRegistered;
    HRLN_OMU_ENCODING_RECORD aEncoding[HRLN_OMU_MAX_ENCODINGS];
    HRLN_OMU_TYPE_OPS ops;
};

// ---- binary encoding ---------------------------------------------------------------
// Context flags.
enum : uint32_t {
    HRLN_OMU_CTXT_FLAG_LENGTH = 0x01,     // a UInt32 length precedes every element
    HRLN_OMU_CTXT_FLAG_LAST_CHUNK = 0x02, // decoding: the source has no further chunk
};

// Source and target kinds of the contexts.
enum : uint32_t {
    HRLN_OMU_CTXT_FILE = 1,
    HRLN_OMU_CTXT_STREAM = 2,
    HRLN_OMU_CTXT_COUNTER = 3,  // encoding only, inside HRLN_OMU_GetEncodedSize
};

// Type modes: 0 a type identifier precedes every value, 1 the caller names the
// type; any other mode carries values as raw byte blocks.
enum : uint32_t {
    HRLN_OMU_MODE_TYPED = 0,
    HRLN_OMU_MODE_NAMED = 1,
};

constexpr uint32_t HRLN_OMU_CHUNK_SIZE = 16384;      // file source chunk
constexpr uint32_t HRLN_OMU_MAX_ELEMENT = 32000;     // longest element a decoder takes
constexpr uint32_t HRLN_OMU_MAX_NESTING = 100;       // values inside values
constexpr uint32_t HRLN_OMU_NULL_LENGTH = 0xFFFFFFFFu; // a missing string or block on the wire

// Delivers the next element: with a_bWithLength the length comes from the
// input, else from *a_punLength. The pointer stays valid until the next read.
using HRLN_OMU_PFN_NEXT_ELEMENT = HRESULT32 (*)(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t a_bWithLength,
                                                uint32_t* a_punLength, const uint8_t** a_ppbyData);
using HRLN_OMU_PFN_READ_CHUNK = HRESULT32 (*)(HRLN_OMU_DECODE_CTXT* a_pCtxt);
using HRLN_OMU_PFN_WRITE = HRESULT32 (*)(HRLN_OMU_ENCODE_CTXT* a_pCtxt, uint32_t a_bWithLength, uint32_t a_unLength,
                                         const void* a_pvData);

// A caller-provided record: init fills it, cleanup empties it again.
struct HRLN_OMU_DECODE_CTXT {
    uint32_t unFlags;
    uint32_t eSourceKind;
    uint32_t unTypeMode;
    const uint8_t* pbyCursor;          // next unread byte of the chunk
    uint8_t* pbyBuffer;                // file source: its own chunk buffer
    uint32_t unAvailable;              // bytes from the cursor to the chunk's end
    uint8_t* pbyTempBuffer;            // gathers an element that spans chunks
    uint32_t unTempSize;
    uint64_t unTotal;                  // bytes delivered by all chunks so far
    HRLN_OMU_PFN_NEXT_ELEMENT fpGetNextElement;
    HRLN_OMU_PFN_READ_CHUNK fpReadChunk;
    uint32_t unDepth;
    uint32_t unMaxDepth;
    int32_t nStatus;                   // negative: every further read fails
    uint32_t unMaxElementLength;       // 0: no limit
    void* pSource;                     // HRLN_FILESYS_FILE* or STRM*
};

struct HRLN_OMU_ENCODE_CTXT {
    uint32_t unFlags;
    uint32_t eTargetKind;
    uint32_t unTypeMode;
    HRLN_OMU_PFN_WRITE fpWrite;
    void* pTarget;                     // HRLN_FILESYS_FILE* or STRM*
    uint64_t unCounted;                // the byte counter's count
};

// ---- properties -------------------------------------------------------------------
enum : uint32_t {
    HRLN_OMU_PROP_FREE = 0,            // a free slot of a property list
    HRLN_OMU_PROP_DATATYPE = 1,
    HRLN_OMU_PROP_VALUE = 2,           // what variable access reads and writes
    HRLN_OMU_PROP_QUALITY = 3,
    HRLN_OMU_PROP_TIMESTAMP = 4,
    HRLN_OMU_PROP_ACCESSRIGHTS = 5,
    HRLN_OMU_PROP_SCANRATE = 6,
    HRLN_OMU_PROP_DESCRIPTION = 101,
    HRLN_OMU_PROP_BROWSEINFOS = 5006,
    HRLN_OMU_PROP_CLEANED = 255,       // a cleaned-up property
    HRLN_OMU_PROP_NONE = 65535,
};

struct HRLN_OMU_PROPERTY {
    HRLN_OMU_VALUE value;
    uint32_t unPropId;
    HRESULT32 hrStatus;                // set by the provider; 0 after init or set
    uintptr_t aunReserved[2];          // only copied along
};

struct HRLN_OMU_PROPERTIES {
    uint32_t bOwned;                   // 1 once the array is allocated
    uint32_t unCount;
    HRLN_OMU_PROPERTY* parr_Property;  // null: the list is empty
};

// ---- script classes -----------------------------------------------------------------
// A script class is a service whose table holds exactly this one operation:
// (object name, argument count, arguments, caller context, result value); it
// stores the new object as an HRLN_VT_OBJECT value in the result.
using HRLN_OMU_PFN_CLASS_CREATE = HRESULT32 (*)(HRLN_STRARG a_strObjectName, uint32_t a_unArgc, HRLN_OMU_VALUE* a_avalArgv,
                                                void* a_pContext, HRLN_OMU_VALUE* a_pResult);
struct HRLN_OMU_CLASS_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    HRLN_OMU_PFN_CLASS_CREATE CreateObject;  // 0
};
HRLN_SLOT_CHECK(HRLN_OMU_CLASS_IF, CreateObject, 0);

constexpr uint32_t HRLN_OMU_MAX_CLASSES = 10;

// ---- the service table ------------------------------------------------------------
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

    // properties
    HRESULT32 (*CleanupProperty)(HRLN_OMU_PROPERTY* a_pProperty);                                          // 19
    HRESULT32 (*CopyProperty)(const HRLN_OMU_PROPERTY* a_pSrc, HRLN_OMU_PROPERTY* a_pDest);                // 20
    HRESULT32 (*CreateProperty)(HRLN_OMU_PROPERTY** a_ppProperty);                                         // 21
    HRESULT32 (*CreateResponseProperties)(HRLN_OMU_PROPERTIES* a_pProperties, uint32_t a_unCount);         // 22
    HRESULT32 (*DeleteProperty)(HRLN_OMU_PROPERTY** a_ppProperty);                                         // 23
    HRESULT32 (*GetProperty)(const HRLN_OMU_PROPERTIES* a_pProperties, uint32_t a_unPropId, HRLN_OMU_PROPERTY** a_ppProperty,
                             HRESULT32* a_phrStatus);                                                     // 24
    HRESULT32 (*InitProperty)(HRLN_OMU_PROPERTY* a_pProperty, uint32_t a_unPropId, const void* a_pvData, uint32_t a_unLength,
                              uint32_t a_unDataType, uint32_t a_bSet);                                    // 25
    HRESULT32 (*GetPropertyInfo)(uint32_t a_unPropId, uint32_t* a_punDataType, const char** a_pstrName,
                                 const char** a_pstrXsdType, const char** a_pstrDescription);              // 26
    HRESULT32 (*PropNNameToPropId)(HRLN_STRARG a_mstrName, uint32_t* a_punPropId);                         // 27
    HRESULT32 (*SetProperty)(HRLN_OMU_PROPERTIES* a_pProperties, uint32_t a_unPropId, const void* a_pvData,
                             uint32_t a_unLength, uint32_t a_unDataType, uint32_t a_bAppend);              // 28
    HRESULT32 (*SetPropertyType)(HRLN_OMU_PROPERTY* a_pProperty, uint32_t a_unPropId);                     // 29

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

    // binary encoding of values
    HRESULT32 (*GetEncodingId)(const HRLN_OMU_VALUE* a_pValue, uint32_t a_eEncoding, HRLN_OMU_IDENTIFIER* a_pEncodingId); // 60
    HRESULT32 (*DecodeValue)(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t a_unDataType, HRLN_OMU_VALUE* a_pValue); // 61
    HRESULT32 (*EncodeValue)(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const HRLN_OMU_VALUE* a_pValue);               // 62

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

    // complex types and objects
    HRESULT32 (*CT_AddValueType)(const HRLN_OMU_IDENTIFIER* a_ptIdentifier, const HRLN_OMU_TYPE_OPS* a_pOps,
                                 uint32_t a_unBaseType, uint32_t* a_punTypeId);                             // 78
    HRESULT32 (*CT_GetIdentifierByTypeId)(uint32_t a_unTypeId, uint32_t a_bDeepCopy, HRLN_OMU_IDENTIFIER* a_ptIdentifier); // 79
    HRESULT32 (*CT_GetTypeIdByIdentifier)(const HRLN_OMU_IDENTIFIER* a_ptIdentifier, uint32_t a_eEncoding,
                                          uint32_t* a_punTypeId);                                          // 80
    HRESULT32 (*CT_RemoveValueType)(uint32_t a_unTypeId);                                                   // 81
    HRESULT32 (*CT_AddEncodingId)(uint32_t a_unTypeId, uint32_t a_eEncoding, const HRLN_OMU_IDENTIFIER* a_ptIdentifier); // 82
    HRESULT32 (*CreateObject)(HRLN_STRARG a_mstrServiceName, HRLN_STRARG a_mstrObjectName, uint32_t a_unArgc,
                              HRLN_OMU_VALUE* a_avalArgv, void* a_pContext, HRLN_OMU_VALUE* a_pObjPointer); // 83
    HRESULT32 (*GetObject)(const HRLN_OMU_VALUE* a_pValue, HRLN_OMU_OBJECT** a_ppObject);                  // 84

    // encode and decode contexts and primitives
    HRESULT32 (*DecodeCtxtSetMode)(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t a_unMode);                     // 85
    HRESULT32 (*EncodeCtxtSetMode)(HRLN_OMU_ENCODE_CTXT* a_pCtxt, uint32_t a_unMode);                     // 86
    HRESULT32 (*DecodeCtxtCleanup)(HRLN_OMU_DECODE_CTXT* a_pCtxt);                                         // 87
    // Source: a path (counted or plain text) for kind 1, a STRM* for kind 2.
    HRESULT32 (*DecodeCtxtInit)(uintptr_t a_hUser, HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t a_unFlags, uint32_t a_eKind,
                                const void* a_lpvSource);                                                 // 88
    HRESULT32 (*IsDecodeEmpty)(const HRLN_OMU_DECODE_CTXT* a_pCtxt);                                       // 89
    HRESULT32 (*IsEncodeEmpty)(const HRLN_OMU_ENCODE_CTXT* a_pCtxt);                                       // 90
    HRESULT32 (*EncodeCtxtCleanup)(HRLN_OMU_ENCODE_CTXT* a_pCtxt);                                         // 91
    HRESULT32 (*EncodeCtxtInit)(uintptr_t a_hUser, HRLN_OMU_ENCODE_CTXT* a_pCtxt, uint32_t a_unFlags, uint32_t a_eKind,
                                const void* a_lpvTarget);                                                 // 92
    HRESULT32 (*GetEncodedSize)(const HRLN_OMU_ENCODE_CTXT* a_pCtxt, const HRLN_OMU_VALUE* a_pValue, uint32_t* a_punSize); // 93
    HRESULT32 (*DecodeByte)(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint8_t* a_pbyValue);                           // 94
    HRESULT32 (*EncodeByte)(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const uint8_t* a_pbyValue);                     // 95
    HRESULT32 (*DecodeChar)(HRLN_OMU_DECODE_CTXT* a_pCtxt, int8_t* a_pcValue);                             // 96
    HRESULT32 (*EncodeChar)(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const int8_t* a_pcValue);                       // 97
    HRESULT32 (*DecodeBool)(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t* a_pbValue);                           // 98
    HRESULT32 (*EncodeBool)(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const uint32_t* a_pbValue);                     // 99
    HRESULT32 (*DecodeWord)(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint16_t* a_pwValue);                           // 100
    HRESULT32 (*EncodeWord)(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const uint16_t* a_pwValue);                     // 101
    HRESULT32 (*DecodeDword)(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t* a_pdwValue);                         // 102
    HRESULT32 (*EncodeDword)(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const uint32_t* a_pdwValue);                   // 103
    HRESULT32 (*DecodeFloat)(HRLN_OMU_DECODE_CTXT* a_pCtxt, float* a_pfltValue);                           // 104
    HRESULT32 (*EncodeFloat)(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const float* a_pfltValue);                     // 105
    HRESULT32 (*DecodeDouble)(HRLN_OMU_DECODE_CTXT* a_pCtxt, double* a_pdblValue);                         // 106
    HRESULT32 (*EncodeDouble)(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const double* a_pdblValue);                   // 107
    HRESULT32 (*DecodeUint32)(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t* a_pui32Value);                      // 108
    HRESULT32 (*EncodeUint32)(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const uint32_t* a_pui32Value);                // 109
    HRESULT32 (*DecodeUint64)(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint64_t* a_pui64Value);                      // 110
    HRESULT32 (*EncodeUint64)(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const uint64_t* a_pui64Value);                // 111
    HRESULT32 (*DecodeTime)(HRLN_OMU_DECODE_CTXT* a_pCtxt, HRLN_TIME_PACKED* a_ptValue);                   // 112
    HRESULT32 (*EncodeTime)(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const HRLN_TIME_PACKED* a_pTime);               // 113
    HRESULT32 (*DecodeAttributeId)(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t* a_peValue);                    // 114
    HRESULT32 (*EncodeAttributeId)(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const uint32_t* a_peValue);              // 115
    // Copy set: a new NUL-terminated block of the Mem service; clear: a view
    // into the context, valid until the next read. A null string gives null.
    HRESULT32 (*DecodeString)(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t a_bCopy, char** a_pstrValue, uint32_t* a_punLength); // 116
    HRESULT32 (*EncodeString)(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const char* a_strValue, uint32_t a_unLength); // 117
    HRESULT32 (*DecodeHrlnString)(HRLN_OMU_DECODE_CTXT* a_pCtxt, MSTR* a_pmstrValue);                     // 118
    HRESULT32 (*EncodeHrlnString)(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const MSTR* a_pmstrValue);               // 119
    HRESULT32 (*DecodeBlob)(HRLN_OMU_DECODE_CTXT* a_pCtxt, const uint8_t** a_pblobValue, uint32_t* a_punLength); // 120
    HRESULT32 (*DecodeBlobBody)(HRLN_OMU_DECODE_CTXT* a_pCtxt, const uint8_t** a_pblobValue, uint32_t a_unLength); // 121
    HRESULT32 (*EncodeBlob)(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const uint8_t* a_blobValue, uint32_t a_unLength); // 122
    HRESULT32 (*DecodeGuid)(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint8_t* a_ptGUID);                             // 123
    HRESULT32 (*EncodeGuid)(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const uint8_t* a_ptGUID);                       // 124
    HRESULT32 (*DecodeIdentifier)(HRLN_OMU_DECODE_CTXT* a_pCtxt, HRLN_OMU_IDENTIFIER* a_pIdentifier);      // 125
    HRESULT32 (*EncodeIdentifier)(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const HRLN_OMU_IDENTIFIER* a_pIdentifier); // 126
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
