// Properties, complex types and object classes of the object model.
// Package-internal: other packages call through the table.
#pragma once

#include "harlune/Packages/ObjectManager/OMUtils.h"

// ---- properties (OMProperty.cpp) ----------------------------------------------------------
HRESULT32 HRLN_OMUTILS_CleanupProperty(HRLN_OMU_PROPERTY* a_pProperty);
HRESULT32 HRLN_OMUTILS_CopyProperty(const HRLN_OMU_PROPERTY* a_pSrc, HRLN_OMU_PROPERTY* a_pDest);
HRESULT32 HRLN_OMUTILS_CreateProperty(HRLN_OMU_PROPERTY** a_ppProperty);
HRESULT32 HRLN_OMUTILS_CreateResponseProperties(HRLN_OMU_PROPERTIES* a_pProperties, uint32_t a_unCount);
HRESULT32 HRLN_OMUTILS_DeleteProperty(HRLN_OMU_PROPERTY** a_ppProperty);
HRESULT32 HRLN_OMUTILS_GetProperty(const HRLN_OMU_PROPERTIES* a_pProperties, uint32_t a_unPropId,
                                   HRLN_OMU_PROPERTY** a_ppProperty, HRESULT32* a_phrStatus);
HRESULT32 HRLN_OMUTILS_InitProperty(HRLN_OMU_PROPERTY* a_pProperty, uint32_t a_unPropId, const void* a_pvData,
                                    uint32_t a_unLength, uint32_t a_unDataType, uint32_t a_bSet);
HRESULT32 HRLN_OMUTILS_GetPropertyInfo(uint32_t a_unPropId, uint32_t* a_punDataType, const char** a_pstrName,
                                       const char** a_pstrXsdType, const char** a_pstrDescription);
HRESULT32 PropNNameToPropId(HRLN_STRARG a_mstrName, uint32_t* a_punPropId);
HRESULT32 HRLN_OMUTILS_SetProperty(HRLN_OMU_PROPERTIES* a_pProperties, uint32_t a_unPropId, const void* a_pvData,
                                   uint32_t a_unLength, uint32_t a_unDataType, uint32_t a_bAppend);
HRESULT32 HRLN_OMUTILS_SetPropertyType(HRLN_OMU_PROPERTY* a_pProperty, uint32_t a_unPropId);

// ---- complex types (OMComplexType.cpp) ------------------------------------------------------
HRESULT32 HRLN_OMU_CT_AddValueType(const HRLN_OMU_IDENTIFIER* a_ptIdentifier, const HRLN_OMU_TYPE_OPS* a_pOps,
                                   uint32_t a_unBaseType, uint32_t* a_punTypeId);
HRESULT32 HRLN_OMU_CT_GetIdentifierByTypeId(uint32_t a_unTypeId, uint32_t a_bDeepCopy, HRLN_OMU_IDENTIFIER* a_ptIdentifier);
HRESULT32 HRLN_OMU_CT_GetTypeIdByIdentifier(const HRLN_OMU_IDENTIFIER* a_ptIdentifier, uint32_t a_eEncoding,
                                            uint32_t* a_punTypeId);
HRESULT32 HRLN_OMU_CT_RemoveValueType(uint32_t a_unTypeId);
HRESULT32 HRLN_OMU_CT_AddEncodingId(uint32_t a_unTypeId, uint32_t a_eEncoding, const HRLN_OMU_IDENTIFIER* a_ptIdentifier);
// The type a complex type derives from (0: none); a built-in type is its own base.
uint32_t OMU_BaseTypeOf(uint32_t a_unTypeId);
// Every descriptor without encoding identifiers; run once the table is zeroed.
void OMU_InitComplexTypes();
// Removes every complex type (part of the package clean-up).
void OMU_ReleaseComplexTypes();

// ---- objects (OMObject.cpp) -------------------------------------------------------------------
HRESULT32 HRLN_OMU_CreateObject(HRLN_STRARG a_mstrServiceName, HRLN_STRARG a_mstrObjectName, uint32_t a_unArgc,
                                HRLN_OMU_VALUE* a_avalArgv, void* a_pContext, HRLN_OMU_VALUE* a_pObjPointer);
HRESULT32 HRLN_OMU_GetObject(const HRLN_OMU_VALUE* a_pValue, HRLN_OMU_OBJECT** a_ppObject);
// Gives back every class service the registry holds (part of the package clean-up).
void OMU_ReleaseClasses();
