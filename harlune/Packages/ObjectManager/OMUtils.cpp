// Package life of "OMUtils": initialisation, the loaded-callback, clean-up,
// registration of the built-in types and the service table.
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Packages/ObjectManager/OMCodec.h"
#include "harlune/Packages/ObjectManager/OMInternal.h"
#include "harlune/Packages/ObjectManager/OMOperations.h"
#include "harlune/Packages/ObjectManager/OMRegistry.h"

// Starts and stops the package and fills the type table that its value functions work from.
// Initialisation stores the MCB, clears the type table, binds the needed services, creates the
// attribute pool, registers the built-in types and finally hands the operation table to the core
// under the service name. Registration walks a constant table of rows, each joining a type id, an
// identifier number and a set of operations, and copies them into the descriptor at that id.
// Clean-up raises the shutdown flag and releases the services on each call, but frees the
// package's own data only when the core's clean-up step says so.
MCB* HRLN_OMU_g_pMCB = nullptr;
// Set to 1 as the first act of clean-up and back to 0 by initialisation, so a restarted package
// does not look shut down.
uint32_t HRLN_OMU_g_bShutdown = 0;
// Indexed directly by type id, so a valid id is below HRLN_MAX_TYPES (2303). The built-in rows
// fill 0 to 40; HRLN_VT_SIZET and HRLN_VT_PTRDIFF sit apart at 80 and 81.
HRLN_OMU_TYPE_DESCRIPTOR HRLN_OMU_g_aTypes[HRLN_MAX_TYPES];

namespace {

// Handed by address to HRLN_CleanupStep, and reset at initialisation so that a later start can be
// cleaned up again.
bool s_bCleanupDone = false;
bool s_bTypesUsed = false;

// ---- static operation tables of the built-in types ----------------------------------
// Encode and decode come from the binary encoding's table of built-in codecs.
constexpr HRLN_OMU_TYPE_OPS Ops(HRLN_OMU_PFN_INIT a_fpInit, HRLN_OMU_PFN_CONVERT a_fpConvert,
                                HRLN_OMU_PFN_CLEANUP a_fpCleanup = nullptr, HRLN_OMU_PFN_COMPARE a_fpCompare = nullptr,
                                HRLN_OMU_PFN_ARRAY_INIT a_fpArrayInit = nullptr,
                                HRLN_OMU_PFN_ARRAY_CLEANUP a_fpArrayCleanup = nullptr,
                                HRLN_OMU_PFN_ARRAY_COMPARE a_fpArrayCompare = nullptr)
{
    // The record begins with cleanup, while the parameters begin with init, so the arguments are
    // reordered here. The initialiser is positional: a member added to HRLN_OMU_TYPE_OPS needs its
    // place here too. Encode and decode stay null until SetTypeDescriptor fills them.
    return HRLN_OMU_TYPE_OPS{a_fpCleanup,   a_fpInit,        a_fpConvert,      nullptr, a_fpCompare, a_fpArrayInit,
                             a_fpArrayCleanup, a_fpArrayCompare, nullptr,       nullptr, nullptr,     nullptr};
}

constexpr HRLN_OMU_TYPE_OPS s_opsScalar =
    Ops(HRLN_OMU_BIT_ScalarInit, HRLN_OMU_BIT_ScalarConvert, nullptr, nullptr, HRLN_OMU_BIT_ScalarAInit);
// An 8-byte double exceeds HRLN_OMU_INLINE_MAX (4 bytes), hence the non-scalar init in place of
// the one used by s_opsScalar.
constexpr HRLN_OMU_TYPE_OPS s_opsR8 = Ops(HRLN_OMU_BIT_NonScalarInit, HRLN_OMU_BIT_ScalarConvert);
constexpr HRLN_OMU_TYPE_OPS s_opsDate = Ops(HRLN_OMU_BIT_NonScalarInit, HRLN_OMU_BIT_DateConvert);
constexpr HRLN_OMU_TYPE_OPS s_opsGuid = Ops(HRLN_OMU_BIT_NonScalarInit, HRLN_OMU_BIT_GuidConvert);
// Shared by the signed and the unsigned 64-bit type; the convert function has to serve both.
constexpr HRLN_OMU_TYPE_OPS s_opsI8 = Ops(HRLN_OMU_BIT_NonScalarInit, HRLN_OMU_BIT_I8Convert);
// The one set that offers all seven operations, array compare included. HRLN_VT_LPSTR and
// HRLN_VT_PURE_LPSTR both use it.
constexpr HRLN_OMU_TYPE_OPS s_opsText =
    Ops(HRLN_OMU_BIT_StringInit, HRLN_OMU_BIT_StringConvert, HRLN_OMU_BIT_StringCleanup, HRLN_OMU_BIT_StringCompare,
        HRLN_OMU_BIT_StringAInit, HRLN_OMU_BIT_StringACleanup, HRLN_OMU_BIT_StringArrayCompare);
constexpr HRLN_OMU_TYPE_OPS s_opsBase64 = Ops(HRLN_OMU_BIT_StringInit, HRLN_OMU_BIT_Base64Convert, HRLN_OMU_BIT_StringCleanup);
// The stream cleanup releases the buffer of an owned copy.
constexpr HRLN_OMU_TYPE_OPS s_opsStream = Ops(HRLN_OMU_BIT_StreamInit, HRLN_OMU_BIT_StreamConvert, HRLN_OMU_BIT_StreamCleanup);
// Serves HRLN_VT_BINARY_STRING, HRLN_VT_BYTESTRING and HRLN_VT_XMLELEMENT, so a change here
// reaches all three.
constexpr HRLN_OMU_TYPE_OPS s_opsBinaryString =
    Ops(HRLN_OMU_BIT_BinaryStringInit, HRLN_OMU_BIT_BinaryStringConvert, HRLN_OMU_BIT_BinaryStringCleanup,
        HRLN_OMU_BIT_BinaryStringCompare, HRLN_OMU_BIT_BinaryStringAInit, HRLN_OMU_BIT_BinaryStringACleanup);
// Stored, released and compared like a binary string, but with no conversion and no array
// operations.
constexpr HRLN_OMU_TYPE_OPS s_opsImage =
    Ops(HRLN_OMU_BIT_BinaryStringInit, nullptr, HRLN_OMU_BIT_BinaryStringCleanup, HRLN_OMU_BIT_BinaryStringCompare);
constexpr HRLN_OMU_TYPE_OPS s_opsBlob = Ops(HRLN_OMU_BIT_SmallInit, nullptr);
constexpr HRLN_OMU_TYPE_OPS s_opsBlob2 = Ops(HRLN_OMU_BIT_SmallInit, nullptr);
constexpr HRLN_OMU_TYPE_OPS s_opsExtensionObject =
    Ops(HRLN_OMU_BIT_ExtensionObjectInit, nullptr, HRLN_OMU_BIT_ExtensionObjectCleanup, nullptr,
        HRLN_OMU_BIT_ExtensionObjectAInit, HRLN_OMU_BIT_ExtensionObjectACleanup);
// For this type the two array slots hold the matrix functions.
constexpr HRLN_OMU_TYPE_OPS s_opsArray = Ops(HRLN_OMU_BIT_ArrayInit, nullptr, HRLN_OMU_BIT_ArrayCleanup,
                                             HRLN_OMU_BIT_ArrayCompare, HRLN_OMU_BIT_MatrixInit, HRLN_OMU_BIT_MatrixCleanup);
// The value cleanup releases the inner value of an owned copy.
constexpr HRLN_OMU_TYPE_OPS s_opsValue = Ops(HRLN_OMU_BIT_ValueInit, nullptr, HRLN_OMU_BIT_ValueCleanup, nullptr,
                                             HRLN_OMU_BIT_ValueAInit, HRLN_OMU_BIT_ValueACleanup);
// Values share an object, so this cleanup drops one owner; the object itself goes with the last
// one.
constexpr HRLN_OMU_TYPE_OPS s_opsObject = Ops(HRLN_OMU_BIT_ObjectInit, HRLN_OMU_BIT_ObjectConvert, HRLN_OMU_BIT_ObjectCleanup);
constexpr HRLN_OMU_TYPE_OPS s_opsXmlNode = Ops(HRLN_OMU_BIT_ScalarInit, HRLN_OMU_BIT_XMLNodeConvert);
constexpr HRLN_OMU_TYPE_OPS s_opsSizeT =
    Ops(HRLN_OMU_BIT_ScalarInit, HRLN_OMU_BIT_SIZETConvert, nullptr, nullptr, HRLN_OMU_BIT_ScalarAInit);
constexpr HRLN_OMU_TYPE_OPS s_opsPtrDiff =
    Ops(HRLN_OMU_BIT_ScalarInit, HRLN_OMU_BIT_PTRDIFFConvert, nullptr, nullptr, HRLN_OMU_BIT_ScalarAInit);

// One built-in type. A null pOps still registers the type and gives it an identifier, but with no
// operations besides whatever codec the encoding supplies.
struct BuiltinRow {
    uint32_t unTypeId;
    uint32_t unWireId;  // 0: numbered in the library's own namespace
    const HRLN_OMU_TYPE_OPS* pOps;
};

// Named because registration also tests for it: the row with this number uses up an own number as
// well.
constexpr uint32_t WIRE_EXTENSION_OBJECT = 22;

// Row order matters: rows with wire id 0 are numbered by position, so inserting, removing or
// moving one shifts the identifiers after it. HRLN_VT_EMPTY gets 1, type 5 gets 2, type 6 gets 3
// and HRLN_VT_HEXCODE gets 4. The bare ids with null operations therefore hold places in the
// count. HRLN_VT_BINARY_STRING and HRLN_VT_BYTESTRING share number 15, so that identifier alone
// does not tell them apart. The 0xFFFF row ends the walk.
constexpr BuiltinRow s_aBuiltins[] = {
    {HRLN_VT_EMPTY, 0, nullptr},
    {HRLN_VT_I2, 4, &s_opsScalar},
    {HRLN_VT_I4, 6, &s_opsScalar},
    {HRLN_VT_R4, 10, &s_opsScalar},
    {HRLN_VT_R8, 11, &s_opsR8},
    {5, 0, nullptr},
    {6, 0, nullptr},
    {HRLN_VT_HEXCODE, 0, &s_opsScalar},
    {HRLN_VT_BOOL, 1, &s_opsScalar},
    {9, 0, nullptr},
    {HRLN_VT_DECIMAL, 0, nullptr},
    {HRLN_VT_I1, 2, &s_opsScalar},
    {HRLN_VT_UI1, 3, &s_opsScalar},
    {HRLN_VT_UI2, 5, &s_opsScalar},
    {HRLN_VT_UI4, 7, &s_opsScalar},
    {HRLN_VT_INT, 27, &s_opsScalar},
    {HRLN_VT_UINT, 28, &s_opsScalar},
    {HRLN_VT_HRESULT, 19, &s_opsScalar},
    {HRLN_VT_LPSTR, 12, &s_opsText},
    {HRLN_VT_PURE_LPSTR, 0, &s_opsText},
    {20, 0, nullptr},
    {HRLN_VT_DATETIME, 13, &s_opsDate},
    {HRLN_VT_LOCALTIME, 0, &s_opsDate},
    {HRLN_VT_STREAM, 0, &s_opsStream},
    {HRLN_VT_BASE64, 0, &s_opsBase64},
    {HRLN_VT_BINARY_STRING, 15, &s_opsBinaryString},
    {HRLN_VT_BLOB, 0, &s_opsBlob},
    {HRLN_VT_GUID, 14, &s_opsGuid},
    {HRLN_VT_IMAGE, 30, &s_opsImage},
    {HRLN_VT_EXTENSIONOBJECT, WIRE_EXTENSION_OBJECT, &s_opsExtensionObject},
    {30, 0, nullptr},
    {HRLN_VT_ARRAY, 0, &s_opsArray},
    {HRLN_VT_VALUE, 23, &s_opsValue},
    {HRLN_VT_OBJECT, 24, &s_opsObject},
    {HRLN_VT_XMLNODE, 0, &s_opsXmlNode},
    {HRLN_VT_END, 0, nullptr},
    {HRLN_VT_I8, 8, &s_opsI8},
    {HRLN_VT_UI8, 9, &s_opsI8},
    {HRLN_VT_BLOB2, 0, &s_opsBlob2},
    {HRLN_VT_BYTESTRING, 15, &s_opsBinaryString},
    {HRLN_VT_XMLELEMENT, 16, &s_opsBinaryString},
    {0xFFFF, 0, nullptr},
};

// Fills one descriptor in place. The id is used as an index without a range check, so callers must
// pass one below HRLN_MAX_TYPES. The encoding records are left as they are, which after the
// clearing at start means "none".
HRESULT32 HRLN_OMU_BIT_SetTypeDescriptor(uint32_t a_unTypeId, uint32_t a_unNamespace, uint32_t a_unNumber,
                                         const HRLN_OMU_TYPE_OPS* a_pOps)
{
    HRLN_OMU_TYPE_DESCRIPTOR& desc = HRLN_OMU_g_aTypes[a_unTypeId];
    desc.id = HRLN_OMU_IDENTIFIER{a_unNamespace, 0, HRLN_OMU_ID_NUMERIC, {a_unNumber}};
    desc.bRegistered = 1;
    // The operations are copied, so the shared constant table stays untouched when the codec is
    // written below. This assignment must come first, as it would overwrite the codec with nulls.
    desc.ops = a_pOps ? *a_pOps : HRLN_OMU_TYPE_OPS{};
    const OMU_BUILTIN_CODEC codec = OMU_BuiltinCodec(a_unTypeId);
    desc.ops.fpEncode = codec.fpEncode;
    desc.ops.fpDecode = codec.fpDecode;
    return OMU_OK;
}

// Filled by position, so the order must match HRLN_OMUTILS_IF exactly. The header's slot checks
// cover the struct, not this list: neighbours of equal signature, such as CleanupVector,
// CleanupVectorDataOnly and CompactVector, could be swapped without a compile error, and an entry
// missing at the end would become null.
const HRLN_OMUTILS_IF s_OMUtilsTable = {
    sizeof(HRLN_OMUTILS_IF),
    nullptr,
    HRLN_OMUTILS_CleanupAttribute,
    HRLN_OMUTILS_CopyAttribute,
    HRLN_OMUTILS_CopyAttributeValue,
    HRLN_OMUTILS_CleanupAttributeValue,
    HRLN_OMUTILS_CreateAttribute,
    HRLN_OMUTILS_DeleteAttribute,
    HRLN_OMUTILS_InitAttribute,
    HRLN_OMUTILS_CompareAttribute,
    HRLN_OMUTILS_CreateAttributeVector,
    HRLN_OMUTILS_InitAttributeVector,
    HRLN_OMU_GetAttributeIdFromString,
    HRLN_OMU_GetAttributeFields,
    HRLN_OMU_SetAttributeFields,
    HRLN_OMU_SetAttributeQuality,
    HRLN_OMU_SetAttributeTimeStamp,
    HRLN_OMU_SetAttributeValue,
    HRLN_OMUTILS_GetArraySize,
    HRLN_OMU_ConvertResult,
    HRLN_OMU_ConvertQuality,
    HRLN_OMUTILS_CleanupProperty,
    HRLN_OMUTILS_CopyProperty,
    HRLN_OMUTILS_CreateProperty,
    HRLN_OMUTILS_CreateResponseProperties,
    HRLN_OMUTILS_DeleteProperty,
    HRLN_OMUTILS_GetProperty,
    HRLN_OMUTILS_InitProperty,
    HRLN_OMUTILS_GetPropertyInfo,
    PropNNameToPropId,
    HRLN_OMUTILS_SetProperty,
    HRLN_OMUTILS_SetPropertyType,
    HRLN_OMUTILS_CleanupValue,
    HRLN_OMUTILS_ConvertValue,
    HRLN_OMUTILS_CopyValue,
    HRLN_OMUTILS_CloneValue,
    HRLN_OMUTILS_CreateStringValues,
    HRLN_OMUTILS_CreateValue,
    HRLN_OMUTILS_DeleteValue,
    HRLN_OMUTILS_DetachValue,
    HRLN_OMUTILS_FreeStringValues,
    HRLN_OMUTILS_GetArrayBounds,
    HRLN_OMUTILS_GetArrayDataType,
    HRLN_OMUTILS_GetDataType,
    HRLN_OMUTILS_GetArrayElementSize,
    HRLN_OMUTILS_GetRawArray,
    HRLN_OMUTILS_GetRawValueEx,
    HRLN_OMUTILS_GetRawValueAs,
    HRLN_OMUTILS_GetRawValue,
    HRLN_OMUTILS_InitArray,
    HRLN_OMUTILS_InitEmptyValue,
    HRLN_OMUTILS_InitValue,
    HRLN_OMUTILS_IsConvertable,
    HRLN_OMUTILS_CompareValue,
    HRLN_OMUTILS_HasValue,
    HRLN_OMUTILS_IsZeroFloat,
    HRLN_OMUTILS_SetValue,
    HRLN_OMU_ID_ClearIdentifier,
    HRLN_OMU_ID_CopyIdentifier,
    HRLN_OMU_ID_IdsAreEqual,
    HRLN_OMUTILS_InitMatrix,
    HRLN_OMUTILS_GetMatrixData,
    HRLN_OMU_GetEncodingId,
    HRLN_OMU_DecodeValue,
    HRLN_OMU_EncodeValue,
    HRLN_OMUTILS_AddVectorElement,
    HRLN_OMUTILS_CleanupVector,
    HRLN_OMUTILS_CleanupVectorDataOnly,
    HRLN_OMUTILS_CompactVector,
    HRLN_OMUTILS_CreateVector,
    HRLN_OMUTILS_CreateVectorData,
    HRLN_OMUTILS_CreateVectorOfVectors,
    HRLN_OMUTILS_DeleteVector,
    HRLN_OMUTILS_DeleteVectorElement,
    HRLN_OMUTILS_DetachVectorElement,
    HRLN_OMUTILS_GetVectorElement,
    HRLN_OMUTILS_GetVectorCount,
    HRLN_OMUTILS_InitVector,
    HRLN_OMUTILS_SetVectorElement,
    HRLN_OMU_VectorWalk,
    HRLN_OMU_CT_AddValueType,
    HRLN_OMU_CT_GetIdentifierByTypeId,
    HRLN_OMU_CT_GetTypeIdByIdentifier,
    HRLN_OMU_CT_RemoveValueType,
    HRLN_OMU_CT_AddEncodingId,
    HRLN_OMU_CreateObject,
    HRLN_OMU_GetObject,
    HRLN_OMU_DecodeCtxtSetMode,
    HRLN_OMU_EncodeCtxtSetMode,
    HRLN_OMU_DecodeCtxtCleanup,
    HRLN_OMU_DecodeCtxtInit,
    HRLN_OMU_IsDecodeEmpty,
    HRLN_OMU_IsEncodeEmpty,
    HRLN_OMU_EncodeCtxtCleanup,
    HRLN_OMU_EncodeCtxtInit,
    HRLN_OMU_GetEncodedSize,
    HRLN_OMU_DecodeByte,
    HRLN_OMU_EncodeByte,
    HRLN_OMU_DecodeChar,
    HRLN_OMU_EncodeChar,
    HRLN_OMU_DecodeBool,
    HRLN_OMU_EncodeBool,
    HRLN_OMU_DecodeWord,
    HRLN_OMU_EncodeWord,
    HRLN_OMU_DecodeDword,
    HRLN_OMU_EncodeDword,
    HRLN_OMU_DecodeFloat,
    HRLN_OMU_EncodeFloat,
    HRLN_OMU_DecodeDouble,
    HRLN_OMU_EncodeDouble,
    HRLN_OMU_DecodeUint32,
    HRLN_OMU_EncodeUint32,
    HRLN_OMU_DecodeUint64,
    HRLN_OMU_EncodeUint64,
    HRLN_OMU_DecodeTime,
    HRLN_OMU_EncodeTime,
    HRLN_OMU_DecodeAttributeId,
    HRLN_OMU_EncodeAttributeId,
    HRLN_OMU_DecodeString,
    HRLN_OMU_EncodeString,
    HRLN_OMU_DecodeHrlnString,
    HRLN_OMU_EncodeHrlnString,
    HRLN_OMU_DecodeBlob,
    HRLN_OMU_DecodeBlobBody,
    HRLN_OMU_EncodeBlob,
    HRLN_OMU_DecodeGuid,
    HRLN_OMU_EncodeGuid,
    HRLN_OMU_DecodeIdentifier,
    HRLN_OMU_EncodeIdentifier,
};

}  // namespace

// Needs a cleared type table. Rows with a wire id go into namespace 0 under that number; the rest
// go into namespace 1 under a running number.
HRESULT32 HRLN_OMU_BIT_RegisterBuiltinTypes()
{
    uint32_t unOwnNumber = 1;
    // The end mark is 0xFFFF because 0 is a real type id, HRLN_VT_EMPTY.
    for (const BuiltinRow* pRow = s_aBuiltins; pRow->unTypeId != 0xFFFF; ++pRow) {
        if (pRow->unWireId == 0) {
            HRLN_OMU_BIT_SetTypeDescriptor(pRow->unTypeId, 1, unOwnNumber++, pRow->pOps);
        } else {
            // The extension object takes an own number too, so the one that
            // would follow is skipped; peers count on the numbers after it.
            if (pRow->unWireId == WIRE_EXTENSION_OBJECT) {
                // HRLN_VT_BLOB has taken 12 by now, so 13 is left out and type 30 gets 14.
                ++unOwnNumber;
            }
            HRLN_OMU_BIT_SetTypeDescriptor(pRow->unTypeId, 0, pRow->unWireId, pRow->pOps);
        }
    }
    // These two follow the last row, which leaves the counter at 19: HRLN_VT_SIZET gets 19 and
    // HRLN_VT_PTRDIFF 20. A new row with wire id 0 would move both.
    HRLN_OMU_BIT_SetTypeDescriptor(HRLN_VT_SIZET, 1, unOwnNumber, &s_opsSizeT);
    HRLN_OMU_BIT_SetTypeDescriptor(HRLN_VT_PTRDIFF, 1, unOwnNumber + 1, &s_opsPtrDiff);
    return OMU_OK;
}

// Each step runs only if the one before did not fail, and the first error is carried in hr to the
// final registration call.
HRESULT32 HRLN_InitializeOMUtils(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    HRLN_OMU_g_pMCB = a_pMCB;
    HRLN_OMU_g_bShutdown = 0;
    s_bCleanupDone = false;
    // Has to precede registration, or the built-in descriptors would be wiped. A zeroed descriptor
    // reads as not registered, and its encoding markers, kept XOR 255, read as "none".
    HRLN_MEM_ClearTable(HRLN_OMU_g_aTypes, sizeof(HRLN_OMU_g_aTypes), &s_bTypesUsed);
    OMU_InitComplexTypes();

    HRESULT32 hr = OMU_BindServices(a_pMCB);
    if (!HRLN_IS_ERROR(hr)) {
        hr = OMU_AttributePoolCreate();
    }
    // The result of type registration goes into its own variable, so a failure there is reported
    // but leaves hr unchanged.
    if (!HRLN_IS_ERROR(hr)) {
        // The service runs on with the types that did register.
        const HRESULT32 hrTypes = HRLN_OMU_BIT_RegisterBuiltinTypes();
        if (HRLN_IS_ERROR(hrTypes)) {
            HRLN_BAILOUT(HRLN_LVL_PARAM, hrTypes, " Failed: Initializing base types failed\n");
        }
    }
    // Called even when an earlier step failed, with that error in hr. The table becomes reachable
    // only here, after the types are in place.
    hr = HRLN_FINISH_START(hr, a_pMCB, a_strServiceName, &s_OMUtilsTable, HRLN_OMU_Cleanup, a_hModule, HRLN_LVL_WARNING,
                           " Failed: Registering the Object Manager Utilities Service failed.\n");
    // Success codes other than OMU_OK are folded into OMU_OK; errors pass through unchanged.
    return HRLN_IS_ERROR(hr) ? hr : OMU_OK;
}

// Takes the table of a service that has appeared and passes it on to be bound by name. A null
// table means the service is missing and is reported before any binding is tried.
HRESULT32 HRLN_OMU_ServiceLoadedCB(HRLN_STRARG a_strServiceName, const void* a_pTable, void* /*a_pCookie*/,
                                   uintptr_t /*a_unFourth*/)
{
    if (a_pTable == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, OMU_BAD_STATE, "missing required service '%.*s'\n",
                  static_cast<int>(MSTR_Len(a_strServiceName)), MSTR_Raw(a_strServiceName));
    }
    const HRESULT32 hr = OMU_BindLoadedService(a_strServiceName, a_pTable);
    // The binder's own error code is not passed on; callers see OMU_BAD_STATE here just as for a
    // null table.
    if (HRLN_IS_ERROR(hr)) {
        HRLN_FAIL(HRLN_LVL_ERROR, OMU_BAD_STATE, "OMU: Got ServiceLoaded callback for unknown service %.*s\n",
                  static_cast<int>(MSTR_Len(a_strServiceName)), MSTR_Raw(a_strServiceName));
    }
    return OMU_OK;
}

// May be called more than once: the first two steps run each time, while the release of classes,
// complex types and the attribute pool waits for bReleaseNow.
HRESULT32 HRLN_OMU_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    // Raised before anything is released, so code that checks the flag sees the shutdown while the
    // services are being let go.
    HRLN_OMU_g_bShutdown = 1;
    OMU_ReleaseServices();
    // The load count, the force argument and the done flag decide together whether this call
    // releases the data; the answer for the caller comes from the same step.
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&s_bCleanupDone, a_unLoadCount, a_unForce, MODULE_OM);
    if (step.bReleaseNow) {
        OMU_ReleaseClasses();
        OMU_ReleaseComplexTypes();
        OMU_AttributePoolDestroy();
    }
    return step.hrAnswer;
}
