// The operations behind the OMUtils table and the per-type operations of the
// built-in types. Package-internal: other packages call through the table.
#pragma once

#include "harlune/Packages/ObjectManager/OMUtils.h"

// ---- values -------------------------------------------------------------------------
HRESULT32 HRLN_OMUTILS_CleanupValue(HRLN_OMU_VALUE* a_pValueToClear);
// The only value parameter is also the output, so the conversion happens in place. A caller that
// still needs the value in its old type has to convert a copy.
HRESULT32 HRLN_OMUTILS_ConvertValue(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType);
// The source comes first and the destination second, the reverse of memcpy.
// HRLN_OMUTILS_CopyProperty relies on this for the value part of a property and passes a failure
// on to its own caller.
HRESULT32 HRLN_OMUTILS_CopyValue(const HRLN_OMU_VALUE* a_pInValue, HRLN_OMU_VALUE* a_pOutValue);
HRESULT32 HRLN_OMUTILS_CloneValue(const HRLN_OMU_VALUE* a_pInValue, HRLN_OMU_VALUE* a_pOutValue);
// The arguments after a_unCount are C varargs: the compiler checks neither their number nor their
// types, and the callee has only a_unCount to go by. A count larger than the number of arguments
// passed makes it read arguments that do not exist.
HRESULT32 HRLN_OMUTILS_CreateStringValues(HRLN_OMU_VALUE** a_ppValues, uint32_t a_unCount, ...);
HRESULT32 HRLN_OMUTILS_CreateValue(HRLN_OMU_VALUE** a_ppValue);
// Takes the address of the caller's pointer and is meant for a value allocated on its own. A value
// embedded in another struct, like the one inside a property, goes to HRLN_OMUTILS_CleanupValue
// instead, because its memory belongs to the enclosing block.
HRESULT32 HRLN_OMUTILS_DeleteValue(HRLN_OMU_VALUE** a_ppValue);
// Neither value is const, unlike in HRLN_OMUTILS_CopyValue: the call may change the source, so do
// not count on a_pInValue keeping its contents afterwards.
HRESULT32 HRLN_OMUTILS_DetachValue(HRLN_OMU_VALUE* a_pInValue, HRLN_OMU_VALUE* a_pOutValue);
// Receives the pointer by value and so cannot clear the caller's copy; the caller has to drop that
// pointer itself after the call.
HRESULT32 HRLN_OMUTILS_FreeStringValues(HRLN_OMU_VALUE* a_pValues);
HRESULT32 HRLN_OMUTILS_GetArrayBounds(const HRLN_OMU_ARRAY* a_pArray, uint32_t* a_punLower, uint32_t* a_punUpper);
HRESULT32 HRLN_OMUTILS_GetArrayDataType(const HRLN_OMU_ARRAY* a_pArray, uint32_t* a_punDataType);
// HRLN_OMU_GetObject presets its variable to HRLN_VT_ILLEGAL and ignores the result of this call.
// A failure that leaves the output alone therefore ends up as "not an object" there.
HRESULT32 HRLN_OMUTILS_GetDataType(const HRLN_OMU_VALUE* a_pValue, uint32_t* a_punDataType);
HRESULT32 HRLN_OMUTILS_GetArrayElementSize(const HRLN_OMU_ARRAY* a_pArray, uint32_t* a_punSize);
HRESULT32 HRLN_OMUTILS_GetRawArray(const HRLN_OMU_ARRAY* a_pArray, void** a_ppRawValue);
// Delivers the data type together with the pointer and size, which spares the separate
// HRLN_OMUTILS_GetDataType call needed before casting the result of HRLN_OMUTILS_GetRawValue.
HRESULT32 HRLN_OMUTILS_GetRawValueEx(const HRLN_OMU_VALUE* a_pValue, void** a_ppRawValue, uint32_t* a_punSize,
                                     uint32_t* a_punDataType);
// The value is not const here, in contrast to the two other raw getters: asking for another type
// may alter the value itself, so do not use it on a value that others expect to stay as it is.
HRESULT32 HRLN_OMUTILS_GetRawValueAs(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType, void** a_ppRawValue,
                                     uint32_t* a_punSize);
// The void pointer says nothing about what it points to, so the type has to be checked before the
// cast. HRLN_OMU_GetObject does it in that order: data type first, raw value second, and only then
// the cast to HRLN_OMU_OBJECT.
HRESULT32 HRLN_OMUTILS_GetRawValue(const HRLN_OMU_VALUE* a_pValue, void** a_ppRawValue, uint32_t* a_punSize);
// The raw buffer arrives untyped, so bounds, element size and data type are taken on the caller's
// word and have to describe the buffer exactly.
HRESULT32 HRLN_OMUTILS_InitArray(HRLN_OMU_ARRAY* a_pArray, void* a_pvRawArray, uint32_t a_unLower, uint32_t a_unUpper,
                                 uint32_t a_unElementSize, uint32_t a_unDataType);
HRESULT32 HRLN_OMUTILS_InitEmptyValue(HRLN_OMU_VALUE* a_pValue);
// Meant for a value that holds nothing yet. FillProperty chooses this call when it is not
// replacing and HRLN_OMUTILS_SetValue when it is; both take the same arguments, so the choice
// depends only on the state of the target.
HRESULT32 HRLN_OMUTILS_InitValue(HRLN_OMU_VALUE* a_pValue, const void* a_pvRawData, uint32_t a_unRawLength,
                                 uint32_t a_unDataType, uint32_t a_bCopy, uint32_t a_bTakeOver);
// Answers with a result code and not with a flag like the three functions that follow, so test it
// with HRLN_IS_ERROR and not as a truth value.
HRESULT32 HRLN_OMUTILS_IsConvertable(const HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType);
// This and the next two return a plain number, which leaves no channel for an error code;
// HRLN_IS_ERROR must not be applied to them.
uint32_t HRLN_OMUTILS_CompareValue(const HRLN_OMU_VALUE* a_pOne, const HRLN_OMU_VALUE* a_pTwo);
uint32_t HRLN_OMUTILS_HasValue(const HRLN_OMU_VALUE* a_pValue);
uint32_t HRLN_OMUTILS_IsZeroFloat(const HRLN_OMU_VALUE* a_pValue);
// HRLN_OMUTILS_SetProperty comes through here for free slots as well as for filled ones, so a
// value that was never filled has to be accepted as a target.
HRESULT32 HRLN_OMUTILS_SetValue(HRLN_OMU_VALUE* a_pValue, const void* a_pvRawData, uint32_t a_unRawLength,
                                uint32_t a_unDataType, uint32_t a_bCopy, uint32_t a_bTakeOver);
// No element count is passed: the buffer has to hold the product of the dimensions, so 2 and 3
// call for 6 elements. a_aiDimensions needs at least a_unDimensionCount entries. A matrix is
// described by the same HRLN_OMU_ARRAY struct as a plain array, so the compiler will not notice
// when one is passed for the other.
HRESULT32 HRLN_OMUTILS_InitMatrix(void* a_pvElements, uint32_t a_unElementSize, uint32_t a_unDataType,
                                  uint32_t a_unDimensionCount, const uint32_t* a_aiDimensions, HRLN_OMU_ARRAY* a_pMatrix);
HRESULT32 HRLN_OMUTILS_GetMatrixData(const HRLN_OMU_ARRAY* a_pMatrix, void** a_ppvElements, uint32_t* a_punCount,
                                     uint32_t* a_punDataType, uint32_t* a_punElementSize, uint32_t* a_punDimLen,
                                     uint32_t* a_aiMatrixDimensions);
HRESULT32 HRLN_OMUTILS_GetMatrixDimensions(const HRLN_OMU_ARRAY* a_pMatrix, uint32_t* a_punDimLen,
                                           uint32_t* a_aiMatrixDimensions);
HRESULT32 HRLN_OMUTILS_GetMatrixEntryCount(const HRLN_OMU_ARRAY* a_pMatrix, uint32_t* a_punCount);

// ---- conversion -------------------------------------------------------------------------
HRESULT32 HRLN_OMUTILS_ToDouble(const HRLN_OMU_VALUE* a_pValue, double* a_pdblValue);
// The source type is an argument because the double alone no longer tells where the number came
// from. A double holds every integer exactly only up to 2^53: a 64-bit 9007199254740993 that
// passes through one comes out as 9007199254740992.
HRESULT32 HRLN_OMUTILS_FromDoubleToValue(double a_dblValue, HRLN_OMU_VALUE* a_pValue, uint32_t a_unSourceType,
                                         uint32_t a_unDataType);

// ---- identifiers and vectors ------------------------------------------------------------------
HRESULT32 HRLN_OMU_ID_ClearIdentifier(HRLN_OMU_IDENTIFIER* a_pId);
HRESULT32 HRLN_OMU_ID_CopyIdentifier(const HRLN_OMU_IDENTIFIER* a_pIdSource, HRLN_OMU_IDENTIFIER* a_pIdDestination);
uint32_t HRLN_OMU_ID_IdsAreEqual(const HRLN_OMU_IDENTIFIER* a_pOne, const HRLN_OMU_IDENTIFIER* a_pTwo);
// A vector has one cleanup callback for all its elements, and the elements are untyped pointers,
// so everything added to one vector has to be of the kind that its callback can handle.
HRESULT32 HRLN_OMUTILS_AddVectorElement(HRLN_OMU_VECTOR* a_pVector, void* a_pvElement, uint32_t* a_punIndex);
HRESULT32 HRLN_OMUTILS_CleanupVector(HRLN_OMU_VECTOR* a_pVector);
HRESULT32 HRLN_OMUTILS_CleanupVectorDataOnly(HRLN_OMU_VECTOR* a_pVector);
HRESULT32 HRLN_OMUTILS_CompactVector(HRLN_OMU_VECTOR* a_pVector);
HRESULT32 HRLN_OMUTILS_CreateVector(uint32_t a_unCapacity, HRLN_OMU_PFN_ELEMENT_CLEANUP a_fpCleanupCB,
                                    HRLN_OMU_VECTOR** a_ppVector);
// Works on an existing vector struct and has no parameter for the cleanup callback; that one is
// handed over in HRLN_OMUTILS_InitVector or HRLN_OMUTILS_CreateVector.
HRESULT32 HRLN_OMUTILS_CreateVectorData(HRLN_OMU_VECTOR* a_pVector, uint32_t a_unCapacity);
HRESULT32 HRLN_OMUTILS_CreateVectorOfVectors(uint32_t a_unCapacity, HRLN_OMU_VECTOR** a_ppVector);
HRESULT32 HRLN_OMUTILS_DeleteVector(HRLN_OMU_VECTOR** a_ppVector);
HRESULT32 HRLN_OMUTILS_DeleteVectorElement(HRLN_OMU_VECTOR* a_pVector, uint32_t a_unIndex);
// Unlike HRLN_OMUTILS_DeleteVectorElement, this gives the element back through a_ppvElement, and
// the caller has to hold on to that pointer.
HRESULT32 HRLN_OMUTILS_DetachVectorElement(HRLN_OMU_VECTOR* a_pVector, uint32_t a_unIndex, void** a_ppvElement);
HRESULT32 HRLN_OMUTILS_GetVectorElement(const HRLN_OMU_VECTOR* a_pVector, uint32_t a_unIndex, void** a_ppvElement);
// The count is the return value itself, so a problem cannot be reported separately, and the result
// must not be tested as a result code.
uint32_t HRLN_OMUTILS_GetVectorCount(const HRLN_OMU_VECTOR* a_pVector);
HRESULT32 HRLN_OMUTILS_InitVector(HRLN_OMU_VECTOR* a_pVector, HRLN_OMU_PFN_ELEMENT_CLEANUP a_fpCleanupCB);
HRESULT32 HRLN_OMUTILS_SetVectorElement(HRLN_OMU_VECTOR* a_pVector, void* a_pvElement, uint32_t a_unIndex);
// The two cookies stand on either side of the callback and are both void pointers: swapping them
// compiles without a warning and shows only when the callback casts them.
HRESULT32 HRLN_OMU_VectorWalk(HRLN_OMU_VECTOR* a_pVector, void* a_pCookie, HRLN_OMU_PFN_VECTOR_WALK a_fpCallback,
                              void* a_pCookie2);

// ---- attributes -----------------------------------------------------------------------------
HRESULT32 HRLN_OMUTILS_CleanupAttribute(HRLN_OMU_ATTRIBUTE* a_pAttribute);
HRESULT32 HRLN_OMUTILS_CopyAttribute(const HRLN_OMU_ATTRIBUTE* a_pSrc, HRLN_OMU_ATTRIBUTE* a_pDst);
HRESULT32 HRLN_OMUTILS_CopyAttributeValue(const HRLN_OMU_ATTRIBUTE_ELEMENT* a_pSrc, HRLN_OMU_ATTRIBUTE_ELEMENT* a_pDest);
HRESULT32 HRLN_OMUTILS_CleanupAttributeValue(HRLN_OMU_ATTRIBUTE_ELEMENT* a_pAttVal);
HRESULT32 HRLN_OMUTILS_CreateAttribute(uint32_t a_eAttributeId, uint32_t a_unCount, HRLN_OMU_ATTRIBUTE** a_ppAttribute);
HRESULT32 HRLN_OMUTILS_DeleteAttribute(HRLN_OMU_ATTRIBUTE** a_ppAttribute);
// Five uint32_t arguments follow one another here, from the raw length to the quality, and then
// two time pointers of the same type. The compiler accepts them in any order, so check each call
// against this list.
HRESULT32 HRLN_OMUTILS_InitAttribute(HRLN_OMU_ATTRIBUTE* a_pAttribute, uint32_t a_eAttributeId, const void* a_pvRawData,
                                     uint32_t a_unRawLength, uint32_t a_unCount, uint32_t a_unDataType,
                                     uint32_t a_bInitialized, uint32_t a_unQuality, const HRLN_TIME_PACKED* a_pFirst,
                                     const HRLN_TIME_PACKED* a_pSecond);
uint32_t HRLN_OMUTILS_CompareAttribute(const HRLN_OMU_ATTRIBUTE* a_pOne, const HRLN_OMU_ATTRIBUTE* a_pTwo,
                                       uint32_t a_unFlags);
HRESULT32 HRLN_OMUTILS_CreateAttributeVector(uint32_t a_unCapacity, HRLN_OMU_VECTOR** a_ppVector);
HRESULT32 HRLN_OMUTILS_InitAttributeVector(HRLN_OMU_VECTOR* a_pVector);
HRESULT32 HRLN_OMU_GetAttributeIdFromString(const char* a_strData, uint32_t a_unDataLen, uint32_t* a_peAttributeId);
HRESULT32 HRLN_OMU_GetAttributeFields(const HRLN_OMU_ATTRIBUTE* a_pAttribute, uint32_t* a_peAttributeId,
                                      HRLN_OMU_VALUE** a_ppValue, uint32_t* a_punQuality, HRLN_TIME_PACKED* a_pFirst,
                                      HRLN_TIME_PACKED* a_pSecond);
// The value is not const because a_bMove lets the call take over its contents. After a call with
// a_bMove set, do not rely on what a_pValue still holds.
HRESULT32 HRLN_OMU_SetAttributeFields(HRLN_OMU_ATTRIBUTE* a_pAttribute, HRLN_OMU_VALUE* a_pValue, uint32_t a_bMove,
                                      uint32_t a_unQuality, const HRLN_TIME_PACKED* a_pFirst,
                                      const HRLN_TIME_PACKED* a_pSecond);
HRESULT32 HRLN_OMU_SetAttributeQuality(HRLN_OMU_ATTRIBUTE* a_pAttribute, uint32_t a_unQuality);
HRESULT32 HRLN_OMU_SetAttributeTimeStamp(HRLN_OMU_ATTRIBUTE* a_pAttribute, const HRLN_TIME_PACKED* a_pFirst,
                                         const HRLN_TIME_PACKED* a_pSecond);
HRESULT32 HRLN_OMU_SetAttributeValue(HRLN_OMU_ATTRIBUTE* a_pAttribute, HRLN_OMU_VALUE* a_pValue, uint32_t a_bMove);
HRESULT32 HRLN_OMUTILS_GetArraySize(const HRLN_OMU_ATTRIBUTE* a_pAttribute, uint32_t* a_punArraySize);
// Goes from a result code to a plain number, and HRLN_OMU_ConvertQuality goes the other way.
// Nothing in the two signatures promises that a round trip gives back the input.
uint32_t HRLN_OMU_ConvertResult(HRESULT32 a_hrResult);
HRESULT32 HRLN_OMU_ConvertQuality(uint32_t a_unQuality);

// ---- per-type operations of the built-in types ------------------------------------------------
HRESULT32 HRLN_OMU_BIT_ScalarInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t a_unDataType,
                                  uint32_t a_bCopy, uint32_t a_bTakeOver, uint32_t* a_pbIsScalar);
// The ten value initializers have identical parameter lists and can be called through one function
// pointer type, so a change to one signature has to be made to all ten. Here the destination comes
// first and the source second, contrary to the copy functions above.
HRESULT32 HRLN_OMU_BIT_NonScalarInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t a_unDataType,
                                     uint32_t a_bCopy, uint32_t a_bTakeOver, uint32_t* a_pbIsScalar);
HRESULT32 HRLN_OMU_BIT_SmallInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t a_unDataType,
                                 uint32_t a_bCopy, uint32_t a_bTakeOver, uint32_t* a_pbIsScalar);
HRESULT32 HRLN_OMU_BIT_StringInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t a_unDataType,
                                  uint32_t a_bCopy, uint32_t a_bTakeOver, uint32_t* a_pbIsScalar);
HRESULT32 HRLN_OMU_BIT_BinaryStringInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t a_unDataType,
                                        uint32_t a_bCopy, uint32_t a_bTakeOver, uint32_t* a_pbIsScalar);
HRESULT32 HRLN_OMU_BIT_StreamInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t a_unDataType,
                                  uint32_t a_bCopy, uint32_t a_bTakeOver, uint32_t* a_pbIsScalar);
// HRLN_OMU_GetObject casts the raw pointer of an object value straight to HRLN_OMU_OBJECT, so what
// is stored for this type has to come back as exactly that pointer.
HRESULT32 HRLN_OMU_BIT_ObjectInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t a_unDataType,
                                  uint32_t a_bCopy, uint32_t a_bTakeOver, uint32_t* a_pbIsScalar);
HRESULT32 HRLN_OMU_BIT_ArrayInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t a_unDataType,
                                 uint32_t a_bCopy, uint32_t a_bTakeOver, uint32_t* a_pbIsScalar);
HRESULT32 HRLN_OMU_BIT_ValueInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t a_unDataType,
                                 uint32_t a_bCopy, uint32_t a_bTakeOver, uint32_t* a_pbIsScalar);
HRESULT32 HRLN_OMU_BIT_ExtensionObjectInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize,
                                           uint32_t a_unDataType, uint32_t a_bCopy, uint32_t a_bTakeOver,
                                           uint32_t* a_pbIsScalar);

// The six array initializers take element bounds but neither a_bTakeOver nor a_pbIsScalar, so they
// do not fit the function pointer type of the value initializers.
HRESULT32 HRLN_OMU_BIT_ScalarAInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t a_unLower,
                                   uint32_t a_unUpper, uint32_t a_unDataType, uint32_t a_bCopy);
HRESULT32 HRLN_OMU_BIT_StringAInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t a_unLower,
                                   uint32_t a_unUpper, uint32_t a_unDataType, uint32_t a_bCopy);
HRESULT32 HRLN_OMU_BIT_BinaryStringAInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t a_unLower,
                                         uint32_t a_unUpper, uint32_t a_unDataType, uint32_t a_bCopy);
HRESULT32 HRLN_OMU_BIT_ValueAInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t a_unLower,
                                  uint32_t a_unUpper, uint32_t a_unDataType, uint32_t a_bCopy);
HRESULT32 HRLN_OMU_BIT_ExtensionObjectAInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t a_unLower,
                                            uint32_t a_unUpper, uint32_t a_unDataType, uint32_t a_bCopy);
// There is room for just one lower and one upper bound, so the separate dimensions of a matrix
// cannot arrive as arguments here.
HRESULT32 HRLN_OMU_BIT_MatrixInit(void** a_ppDst, void* a_pSrc, uint32_t* a_punBufferSize, uint32_t a_unLower,
                                  uint32_t a_unUpper, uint32_t a_unDataType, uint32_t a_bCopy);

// Only the address of the buffer pointer is passed, with no type or length. Each cleanup has to
// know the layout from its own type, so it has to be paired with the initializer of that same
// type. The scalar, non-scalar and small initializers have no counterpart in this group.
HRESULT32 HRLN_OMU_BIT_StringCleanup(void** a_pBuffer);
HRESULT32 HRLN_OMU_BIT_BinaryStringCleanup(void** a_pBuffer);
HRESULT32 HRLN_OMU_BIT_StreamCleanup(void** a_pBuffer);
HRESULT32 HRLN_OMU_BIT_ValueCleanup(void** a_pBuffer);
HRESULT32 HRLN_OMU_BIT_ObjectCleanup(void** a_pBuffer);
HRESULT32 HRLN_OMU_BIT_ExtensionObjectCleanup(void** a_pBuffer);
HRESULT32 HRLN_OMU_BIT_ArrayCleanup(void** a_pBuffer);

// The buffer pointer does not tell how many elements there are, so pass the same bounds that the
// array was initialized with; other bounds would skip elements or run past the end.
HRESULT32 HRLN_OMU_BIT_StringACleanup(void** a_pBuffer, uint32_t a_unLower, uint32_t a_unUpper);
HRESULT32 HRLN_OMU_BIT_BinaryStringACleanup(void** a_pBuffer, uint32_t a_unLower, uint32_t a_unUpper);
HRESULT32 HRLN_OMU_BIT_ValueACleanup(void** a_pBuffer, uint32_t a_unLower, uint32_t a_unUpper);
HRESULT32 HRLN_OMU_BIT_ExtensionObjectACleanup(void** a_pBuffer, uint32_t a_unLower, uint32_t a_unUpper);
HRESULT32 HRLN_OMU_BIT_MatrixCleanup(void** a_pBuffer, uint32_t a_unLower, uint32_t a_unUpper);

// One length stands for both operands, so the function cannot be told that they differ in length;
// the caller has to settle that beforehand.
uint32_t HRLN_OMU_BIT_StringCompare(const void* a_pOne, const void* a_pTwo, uint32_t a_unLength);
uint32_t HRLN_OMU_BIT_BinaryStringCompare(const void* a_pOne, const void* a_pTwo, uint32_t a_unLength);
uint32_t HRLN_OMU_BIT_ArrayCompare(const void* a_pOne, const void* a_pTwo, uint32_t a_unLength);
// Has its own parameter list, with element bounds in place of a length, and so cannot share a
// function pointer type with the three comparisons above. Here too, one set of bounds covers both
// arrays.
uint32_t HRLN_OMU_BIT_StringArrayCompare(const void* a_pOne, const void* a_pTwo, uint32_t a_unDataType,
                                         uint32_t a_unElementSize, uint32_t a_unLower, uint32_t a_unUpper);

// Source first, destination second, as in the other copy functions but opposite to the
// initializers above.
HRESULT32 HRLN_OMU_BIT_ExtensionObjectCopy(const HRLN_OMU_EXTENSION_OBJECT* a_pSrc, HRLN_OMU_EXTENSION_OBJECT* a_pDst);

// The twelve converters share the signature of HRLN_OMUTILS_ConvertValue and also work in place.
// a_unDataType is the target type; the source type is not an argument and has to come from the
// value or from the choice of converter.
HRESULT32 HRLN_OMU_BIT_ScalarConvert(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType);
HRESULT32 HRLN_OMU_BIT_StringConvert(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType);
HRESULT32 HRLN_OMU_BIT_DateConvert(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType);
HRESULT32 HRLN_OMU_BIT_StreamConvert(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType);
HRESULT32 HRLN_OMU_BIT_Base64Convert(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType);
HRESULT32 HRLN_OMU_BIT_BinaryStringConvert(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType);
HRESULT32 HRLN_OMU_BIT_GuidConvert(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType);
HRESULT32 HRLN_OMU_BIT_XMLNodeConvert(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType);
HRESULT32 HRLN_OMU_BIT_ObjectConvert(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType);
HRESULT32 HRLN_OMU_BIT_I8Convert(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType);
HRESULT32 HRLN_OMU_BIT_SIZETConvert(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType);
HRESULT32 HRLN_OMU_BIT_PTRDIFFConvert(HRLN_OMU_VALUE* a_pValue, uint32_t a_unDataType);
