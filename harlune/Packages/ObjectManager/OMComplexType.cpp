// Complex types: type ids from 41 on that packages register at run time, with
// the operations of a base type, and the identifiers that name a type per
// encoding on the wire.
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Packages/ObjectManager/OMInternal.h"
#include "harlune/Packages/ObjectManager/OMOperations.h"
#include "harlune/Packages/ObjectManager/OMRegistry.h"

namespace {

// Keeps the table of types, indexed by type id, in step with a parallel table of base types and a
// bound on the ids in use. HRLN_OMU_CT_AddValueType claims the lowest free slot and fills it with
// the base's operations, HRLN_OMU_CT_AddEncodingId then attaches identifiers to it, and the two
// lookups translate between id and identifier. OMU_InitComplexTypes has to run before them,
// because it sets the bound up to which they search. At the end OMU_ReleaseComplexTypes removes
// the added types and releases the encoding identifiers.
constexpr HRESULT32 OMU_FAILED = HRLN_RESULT(ST_FAILED, MODULE_OM);
constexpr uint32_t FIRST_COMPLEX_TYPE = HRLN_VT_XMLELEMENT + 1;

// The base each complex type derives from (0: none).
uint32_t s_aunBaseType[HRLN_MAX_TYPES];
bool s_bBaseTypesUsed = false;
// One past the highest registered descriptor, so that lookups by identifier
// (one per typed value on the wire) walk only the part in use.
uint32_t s_unTypesInUse = 0;

// Built-in ids are those below FIRST_COMPLEX_TYPE plus two named exceptions, which must not be
// removed or given a base like added types.
bool IsBuiltin(uint32_t a_unTypeId)
{
    return a_unTypeId < FIRST_COMPLEX_TYPE || a_unTypeId == HRLN_VT_SIZET || a_unTypeId == HRLN_VT_PTRDIFF;
}

// The range test comes first because it guards the table access; an id of HRLN_MAX_TYPES or more
// simply counts as not registered.
bool Registered(uint32_t a_unTypeId)
{
    return a_unTypeId < HRLN_MAX_TYPES && HRLN_OMU_g_aTypes[a_unTypeId].bRegistered != 0;
}

// The bound only grows: if it is 50, noting id 57 raises it to 58. Removing a type leaves it
// alone, and the lookups step over the gap.
void NoteInUse(uint32_t a_unTypeId)
{
    if (a_unTypeId >= s_unTypesInUse) {
        s_unTypesInUse = a_unTypeId + 1;
    }
}

// The record stores the encoding XORed with HRLN_OMU_E_Encoding_None, so a zero-filled record
// reads back as None (0 ^ None) and a cleared table needs no further set-up. Reading unMarker
// directly gives another number, so use this function and SetMarker.
uint32_t Marker(const HRLN_OMU_ENCODING_RECORD& a_record)
{
    return a_record.unMarker ^ HRLN_OMU_E_Encoding_None;
}

void SetMarker(HRLN_OMU_ENCODING_RECORD& a_record, uint32_t a_eEncoding)
{
    a_record.unMarker = a_eEncoding ^ HRLN_OMU_E_Encoding_None;
}

// Encoding numbers arrive as words: above 1 and "negative" ones are refused apart.
HRESULT32 CheckEncoding(const char* a_strFunction, uint32_t a_eEncoding)
{
    const char* strCondition = nullptr;
    // The signed comparison catches words with the top bit set, such as 0xFFFFFFFF, which reads as
    // -1. An encoding that passes is a valid index into aEncoding, and the callers use it as one
    // without another test.
    if (static_cast<int32_t>(a_eEncoding) < static_cast<int32_t>(HRLN_OMU_E_Encoding_HrlnBinary)) {
        strCondition = "(HRLN_INT)a_eEncoding < HRLN_OMU_E_Encoding_HrlnBinary";
    } else if (a_eEncoding >= HRLN_OMU_MAX_ENCODINGS) {
        strCondition = "(HRLN_INT)a_eEncoding >= HRLN_OMU_MAX_ENCODINGS";
    } else {
        return OMU_OK;
    }
    HRLN_LOG(HRLN_LVL_PARAM, MODULE_OM, "\"%s\" BAILED OUT %08X_err: %s was TRUE:\n    Illegal encoding\n", a_strFunction,
             static_cast<unsigned>(OMU_NULL_PARAM), strCondition);
    return OMU_NULL_PARAM;
}

void ClearEncodings(HRLN_OMU_TYPE_DESCRIPTOR& a_desc)
{
    for (HRLN_OMU_ENCODING_RECORD& record : a_desc.aEncoding) {
        // Only a marked record owns an identifier. Taking the mark off after the release makes a
        // second call do nothing, as happens when OMU_ReleaseComplexTypes clears a type it has
        // just removed.
        if (Marker(record) != HRLN_OMU_E_Encoding_None) {
            HRLN_OMU_ID_ClearIdentifier(&record.id);
            SetMarker(record, HRLN_OMU_E_Encoding_None);
        }
    }
}

// The given operations replace the inherited ones where they are offered.
void OverlayOps(const HRLN_OMU_TYPE_OPS& a_given, HRLN_OMU_TYPE_OPS* a_pOps)
{
    // A null entry means "keep the inherited one", so a derived type cannot switch an operation
    // off this way. A new member of HRLN_OMU_TYPE_OPS needs its own line below, or an override of
    // it is lost.
    const auto take = [](auto a_fpGiven, auto* a_pfpOwn) {
        if (a_fpGiven != nullptr) {
            *a_pfpOwn = a_fpGiven;
        }
    };
    take(a_given.fpCleanup, &a_pOps->fpCleanup);
    take(a_given.fpInit, &a_pOps->fpInit);
    take(a_given.fpConvert, &a_pOps->fpConvert);
    take(a_given.fpUnused, &a_pOps->fpUnused);
    take(a_given.fpCompare, &a_pOps->fpCompare);
    take(a_given.fpArrayInit, &a_pOps->fpArrayInit);
    take(a_given.fpArrayCleanup, &a_pOps->fpArrayCleanup);
    take(a_given.fpArrayCompare, &a_pOps->fpArrayCompare);
    take(a_given.fpEncode, &a_pOps->fpEncode);
    take(a_given.fpDecode, &a_pOps->fpDecode);
    take(a_given.fpGetEncodingIdByType, &a_pOps->fpGetEncodingIdByType);
    take(a_given.fpGetEncodingIdByValue, &a_pOps->fpGetEncodingIdByValue);
}

}  // namespace

void OMU_InitComplexTypes()
{
    // The descriptors were cleared: a zeroed encoding record has no encoding.
    HRLN_MEM_ClearTable(s_aunBaseType, sizeof(s_aunBaseType), &s_bBaseTypesUsed);
    // Ids up to HRLN_VT_PTRDIFF count as in use from the start, so the lookups reach the built-in
    // types without a NoteInUse call for them.
    s_unTypesInUse = HRLN_VT_PTRDIFF + 1;
}

void OMU_ReleaseComplexTypes()
{
    // Built-in types keep their operations: values still held elsewhere are
    // released through them until the core stops.
    for (uint32_t unTypeId = 0; unTypeId < HRLN_MAX_TYPES; ++unTypeId) {
        // Added types lose identifier, operations and base here. Built-in types skip this step and
        // lose only their encoding identifiers in the next one.
        if (!IsBuiltin(unTypeId) && Registered(unTypeId)) {
            HRLN_OMU_CT_RemoveValueType(unTypeId);
        }
        ClearEncodings(HRLN_OMU_g_aTypes[unTypeId]);
    }
}

uint32_t OMU_BaseTypeOf(uint32_t a_unTypeId)
{
    if (!Registered(a_unTypeId)) {
        return HRLN_VT_ILLEGAL;
    }
    // A built-in type is its own base. For an added type this is the direct base only, and 0 if it
    // was added without one.
    return IsBuiltin(a_unTypeId) ? a_unTypeId : s_aunBaseType[a_unTypeId];
}

HRESULT32 HRLN_OMU_CT_AddValueType(const HRLN_OMU_IDENTIFIER* a_ptIdentifier, const HRLN_OMU_TYPE_OPS* a_pOps,
                                   uint32_t a_unBaseType, uint32_t* a_punTypeId)
{
    if (a_punTypeId != nullptr) {
        *a_punTypeId = HRLN_VT_ILLEGAL;
    }
    HRLN_GUARD_PTR(MODULE_OM, a_ptIdentifier);
    if (a_unBaseType >= HRLN_MAX_TYPES) {
        HRLN_FAIL(HRLN_LVL_PARAM, OMU_NULL_PARAM, "a_unBaseType >= HRLN_MAX_TYPES was TRUE:\n    Illegal base type\n");
    }
    // Every registered type counts, wherever it lies in the table.
    uint32_t unFree = HRLN_MAX_TYPES;
    // One pass finds the lowest free id and looks for a duplicate identifier, so it cannot stop at
    // the first gap. With a bound of 50 and id 45 free, ids 46 to 49 are still compared; the walk
    // ends at the free id 50, and 45 is given out.
    for (uint32_t unTypeId = 0; unTypeId < HRLN_MAX_TYPES; ++unTypeId) {
        const HRLN_OMU_TYPE_DESCRIPTOR& desc = HRLN_OMU_g_aTypes[unTypeId];
        if (!desc.bRegistered) {
            unFree = unFree < unTypeId ? unFree : unTypeId;
            if (unTypeId >= s_unTypesInUse) {
                break;
            }
        } else if (HRLN_OMU_ID_IdsAreEqual(&desc.id, a_ptIdentifier)) {
            HRLN_FAIL(HRLN_LVL_INFO, OMU_FAILED, "Type already registered\n");
        }
    }
    if (unFree == HRLN_MAX_TYPES) {
        HRLN_FAIL(HRLN_LVL_ERROR, OMU_NO_MEMORY, "Cannot add another type. Increase HRLN_MAX_TYPES!\n");
    }
    HRLN_OMU_TYPE_DESCRIPTOR& desc = HRLN_OMU_g_aTypes[unFree];
    // HRLN_OMU_CT_AddEncodingId does not ask whether a type is registered, so a free slot can
    // still hold identifiers. They must be released before the next line overwrites them.
    ClearEncodings(desc);
    desc = HRLN_OMU_TYPE_DESCRIPTOR{};
    desc.id = HRLN_OMU_ID_EMPTY();
    const HRESULT32 hr = HRLN_OMU_ID_CopyIdentifier(a_ptIdentifier, &desc.id);
    if (HRLN_IS_ERROR(hr)) {
        // Nothing of the type stays behind.
        desc = HRLN_OMU_TYPE_DESCRIPTOR{};
        ClearEncodings(desc);
        OMU_PASS_FAILURE(HRLN_LVL_PARAM, hr, "Could not copy RawData.");
    }
    desc.bRegistered = 1;
    ClearEncodings(desc);
    if (a_unBaseType != 0) {
        // The operations are copied, not linked, so a later change to the base does not reach this
        // type. With base 0 the given table is taken whole, and without one the operations stay
        // empty.
        desc.ops = HRLN_OMU_g_aTypes[a_unBaseType].ops;
        if (a_pOps != nullptr) {
            OverlayOps(*a_pOps, &desc.ops);
        }
    } else if (a_pOps != nullptr) {
        desc.ops = *a_pOps;
    }
    s_aunBaseType[unFree] = a_unBaseType;
    NoteInUse(unFree);
    if (a_punTypeId != nullptr) {
        *a_punTypeId = unFree;
    }
    return OMU_OK;
}

HRESULT32 HRLN_OMU_CT_AddEncodingId(uint32_t a_unTypeId, uint32_t a_eEncoding, const HRLN_OMU_IDENTIFIER* a_ptIdentifier)
{
    HRLN_GUARD_RUNNING(MODULE_OM, HRLN_OMU_g_bShutdown);
    HRLN_GUARD_PTR(MODULE_OM, a_ptIdentifier);
    if (a_unTypeId >= HRLN_MAX_TYPES) {
        HRLN_FAIL(HRLN_LVL_PARAM, OMU_NULL_PARAM, "a_unTypeId >= HRLN_MAX_TYPES was TRUE:\n    Illegal type\n");
    }
    if (a_eEncoding == HRLN_OMU_E_Encoding_None) {
        HRLN_FAIL(HRLN_LVL_PARAM, OMU_NULL_PARAM, "HRLN_OMU_E_Encoding_None == a_eEncoding was TRUE:\n    Illegal encoding\n");
    }
    HRESULT32 hr = CheckEncoding(__func__, a_eEncoding);
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    HRLN_OMU_ENCODING_RECORD& record = HRLN_OMU_g_aTypes[a_unTypeId].aEncoding[a_eEncoding];
    // A second identifier for the same encoding replaces the first.
    if (Marker(record) != HRLN_OMU_E_Encoding_None) {
        HRLN_OMU_ID_ClearIdentifier(&record.id);
    }
    // The mark is off while the copy runs. Should the copy fail, the record counts as empty and
    // ClearEncodings will not release an identifier that is not there.
    SetMarker(record, HRLN_OMU_E_Encoding_None);
    hr = HRLN_OMU_ID_CopyIdentifier(a_ptIdentifier, &record.id);
    if (HRLN_IS_ERROR(hr)) {
        OMU_PASS_FAILURE(HRLN_LVL_INFO, hr, "Could not copy RawData.");
    }
    SetMarker(record, a_eEncoding);
    NoteInUse(a_unTypeId);
    return OMU_OK;
}

HRESULT32 HRLN_OMU_CT_RemoveValueType(uint32_t a_unTypeId)
{
    if (!Registered(a_unTypeId)) {
        // While shutting down, a type that is already gone counts as removed, so the order of late
        // removals does not matter.
        if (HRLN_OMU_g_bShutdown) {
            return OMU_OK;
        }
        HRLN_FAIL(HRLN_LVL_INFO, OMU_BAD_STATE, "Type id is not used\n");
    }
    HRLN_OMU_TYPE_DESCRIPTOR& desc = HRLN_OMU_g_aTypes[a_unTypeId];
    HRLN_OMU_ID_ClearIdentifier(&desc.id);
    ClearEncodings(desc);
    desc.ops = HRLN_OMU_TYPE_OPS{};
    // The slot is free again and HRLN_OMU_CT_AddValueType may give the same id to another type, so
    // an id must not be kept past its removal.
    desc.bRegistered = 0;
    s_aunBaseType[a_unTypeId] = 0;
    return OMU_OK;
}

HRESULT32 HRLN_OMU_CT_GetTypeIdByIdentifier(const HRLN_OMU_IDENTIFIER* a_ptIdentifier, uint32_t a_eEncoding,
                                            uint32_t* a_punTypeId)
{
    HRLN_GUARD_RUNNING(MODULE_OM, HRLN_OMU_g_bShutdown);
    HRLN_GUARD_PTR(MODULE_OM, a_punTypeId);
    *a_punTypeId = HRLN_VT_ILLEGAL;
    // Tested only after the output is set, so that a null identifier also leaves the caller with
    // HRLN_VT_ILLEGAL.
    HRLN_GUARD_PTR(MODULE_OM, a_ptIdentifier);
    if (a_eEncoding != HRLN_OMU_E_Encoding_None) {
        const HRESULT32 hr = CheckEncoding(__func__, a_eEncoding);
        if (HRLN_IS_ERROR(hr)) {
            return hr;
        }
    }
    for (uint32_t unTypeId = 0; unTypeId < s_unTypesInUse; ++unTypeId) {
        const HRLN_OMU_TYPE_DESCRIPTOR& desc = HRLN_OMU_g_aTypes[unTypeId];
        if (!desc.bRegistered) {
            continue;
        }
        // Without an encoding the type's own identifier is compared. With one, only the record of
        // that encoding counts, and types whose record is unmarked are passed over. If several
        // types match, the lowest id wins.
        const HRLN_OMU_IDENTIFIER* pId = &desc.id;
        if (a_eEncoding != HRLN_OMU_E_Encoding_None) {
            if (Marker(desc.aEncoding[a_eEncoding]) != a_eEncoding) {
                continue;
            }
            pId = &desc.aEncoding[a_eEncoding].id;
        }
        if (HRLN_OMU_ID_IdsAreEqual(pId, a_ptIdentifier)) {
            *a_punTypeId = unTypeId;
            return OMU_OK;
        }
    }
    return OMU_NOT_FOUND;
}

HRESULT32 HRLN_OMU_CT_GetIdentifierByTypeId(uint32_t a_unTypeId, uint32_t a_bDeepCopy, HRLN_OMU_IDENTIFIER* a_ptIdentifier)
{
    HRLN_GUARD_RUNNING(MODULE_OM, HRLN_OMU_g_bShutdown);
    HRLN_GUARD_PTR(MODULE_OM, a_ptIdentifier);
    a_ptIdentifier->data.numeric = 0;
    a_ptIdentifier->data.string = nullptr;
    if (a_unTypeId >= HRLN_MAX_TYPES) {
        HRLN_FAIL(HRLN_LVL_ERROR, OMU_NULL_PARAM, "Type id out of range!\n");
    }
    if (!Registered(a_unTypeId)) {
        HRLN_FAIL(HRLN_LVL_INFO, OMU_BAD_STATE, "Type id is not used\n");
    }
    const HRLN_OMU_IDENTIFIER& id = HRLN_OMU_g_aTypes[a_unTypeId].id;
    // A deep copy belongs to the caller, who has to release it. The view returned otherwise is
    // good only while the type stays registered.
    if (a_bDeepCopy) {
        return HRLN_OMU_ID_CopyIdentifier(&id, a_ptIdentifier);
    }
    *a_ptIdentifier = id;  // a view: the caller must not release it
    return OMU_OK;
}
