// Values on the wire: the type identifier before a value, the per-type codecs
// or a plain byte block, the nesting limit of decoding, and the encoding ids.
#include "harlune/Packages/ObjectManager/OMCodec.h"
#include "harlune/Packages/ObjectManager/OMInternal.h"
#include "harlune/Packages/ObjectManager/OMOperations.h"
#include "harlune/Packages/ObjectManager/OMRegistry.h"

namespace {

// Moves one value between memory and the wire, steered by the type mode held in the context.
// Encoding writes the type identifier in typed mode, then calls the type's codec or, where that
// does not apply, writes the raw bytes as a blob. Decoding mirrors these steps in the same order
// and tests the nesting limit once the identifier is read. Mode and depth live in the context and
// are shared with nested values, so a function that changes them puts them back before it returns.
// Raw blocks with content must pass BlockFitsType in both directions.
constexpr HRESULT32 OMU_NESTING_STATUS = 0x80080000u;
// Ids from here on are given out at run time, except HRLN_VT_SIZET and HRLN_VT_PTRDIFF, which
// range tests must leave out by name.
constexpr uint32_t FIRST_COMPLEX_TYPE = HRLN_VT_XMLELEMENT + 1;

bool Typed(const HRLN_OMU_ENCODE_CTXT* a_pCtxt)
{
    return a_pCtxt->unTypeMode == HRLN_OMU_MODE_TYPED;
}
bool Typed(const HRLN_OMU_DECODE_CTXT* a_pCtxt)
{
    return a_pCtxt->unTypeMode == HRLN_OMU_MODE_TYPED;
}
// Modes 0 and 1 use the types' own codecs; every other mode carries plain blocks.
bool UsesCodecs(uint32_t a_unMode)
{
    return a_unMode == HRLN_OMU_MODE_TYPED || a_unMode == HRLN_OMU_MODE_NAMED;
}

const HRLN_OMU_TYPE_OPS* Ops(uint32_t a_unDataType)
{
    return OMU_TypeOps(a_unDataType);
}

// Goes by the id alone and does not ask whether the type is registered. HRLN_OMU_DecodeValue uses
// it to tell when a decoded value has to get its own type id back.
bool IsComplexType(uint32_t a_unDataType)
{
    return a_unDataType >= FIRST_COMPLEX_TYPE && a_unDataType < HRLN_MAX_TYPES && a_unDataType != HRLN_VT_SIZET &&
           a_unDataType != HRLN_VT_PTRDIFF;
}

// Whether a block of this length may become a value of the type: only types
// whose values are their bytes, at their own size. Any other type's raw data
// holds pointers, which bytes from outside must never supply.
bool BlockFitsType(uint32_t a_unDataType, uint32_t a_unLength)
{
    // A fixed size of 0 stands for any length. With a fixed size of 4, a block of 4 bytes passes
    // and one of 3 or 8 is refused. Forms other than data and text are refused at any length.
    const OMU_TYPE_LAYOUT layout = OMU_TypeLayout(a_unDataType);
    if (layout.eForm == OMU_SLOT_DATA) {
        return layout.unFixedSize == 0 || layout.unFixedSize == a_unLength;
    }
    // Texts are their characters as well.
    return layout.eForm == OMU_SLOT_TEXT;
}

}  // namespace

// ---- type identifiers ------------------------------------------------------------------------

HRESULT32 OMU_EncodeTypeId(HRLN_OMU_ENCODE_CTXT* a_pCtxt, uint32_t a_unDataType)
{
    HRLN_OMU_IDENTIFIER id = HRLN_OMU_ID_EMPTY();
    // The 0 asks for a view into the type table instead of a copy, so the identifier is written
    // out and must not be cleared here.
    const HRESULT32 hr = HRLN_OMU_CT_GetIdentifierByTypeId(a_unDataType, 0, &id);
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    return HRLN_OMU_EncodeIdentifier(a_pCtxt, &id);
}

// The type named by an identifier on the wire: its own identifier first,
// then the identifiers attached per encoding.
HRESULT32 OMU_DecodeTypeId(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t* a_punDataType)
{
    *a_punDataType = HRLN_VT_ILLEGAL;
    HRLN_OMU_IDENTIFIER id = HRLN_OMU_ID_EMPTY();
    HRESULT32 hr = HRLN_OMU_DecodeIdentifier(a_pCtxt, &id);
    if (HRLN_IS_ERROR(hr)) {
        return hr;
    }
    // The first hit wins, so the order matters. Each lookup resets the output to HRLN_VT_ILLEGAL,
    // and after three misses hr holds the status of the last one.
    static constexpr uint32_t ENCODINGS[] = {HRLN_OMU_E_Encoding_None, HRLN_OMU_E_Encoding_HrlnBinary,
                                             HRLN_OMU_E_Encoding_OpcBinary};
    for (const uint32_t eEncoding : ENCODINGS) {
        hr = HRLN_OMU_CT_GetTypeIdByIdentifier(&id, eEncoding, a_punDataType);
        if (HRLN_IS_SUCCESS(hr)) {
            break;
        }
    }
    // The decoded identifier belongs to this function, so it is released after a hit and after a
    // miss alike, before the status is looked at.
    HRLN_OMU_ID_ClearIdentifier(&id);
    if (HRLN_IS_ERROR(hr)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, hr, " Failed: Mapping identifier to type ID failed\n");
    }
    return hr;
}

HRESULT32 OMU_EncodeTypedValue(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const HRLN_OMU_VALUE* a_pValue)
{
    // The caller's mode is put back even when encoding fails. Otherwise the values written next
    // through this context would carry type identifiers that their reader does not expect.
    const uint32_t unMode = a_pCtxt->unTypeMode;
    a_pCtxt->unTypeMode = HRLN_OMU_MODE_TYPED;
    const HRESULT32 hr = HRLN_OMU_EncodeValue(a_pCtxt, a_pValue);
    a_pCtxt->unTypeMode = unMode;
    return hr;
}

HRESULT32 OMU_DecodeTypedValue(HRLN_OMU_DECODE_CTXT* a_pCtxt, HRLN_OMU_VALUE* a_pValue)
{
    const uint32_t unMode = a_pCtxt->unTypeMode;
    a_pCtxt->unTypeMode = HRLN_OMU_MODE_TYPED;
    // HRLN_VT_ILLEGAL is only a filler: in typed mode the type comes from the wire and this
    // argument is not used.
    const HRESULT32 hr = HRLN_OMU_DecodeValue(a_pCtxt, HRLN_VT_ILLEGAL, a_pValue);
    a_pCtxt->unTypeMode = unMode;
    return hr;
}

// ---- values -----------------------------------------------------------------------------------

HRESULT32 HRLN_OMU_EncodeValue(HRLN_OMU_ENCODE_CTXT* a_pCtxt, const HRLN_OMU_VALUE* a_pValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    const uint32_t unDataType = a_pValue->unDataType;
    HRESULT32 hr = OMU_OK;
    if (Typed(a_pCtxt)) {
        hr = OMU_EncodeTypeId(a_pCtxt, unDataType);
        if (HRLN_IS_ERROR(hr)) {
            return hr;
        }
    }
    const HRLN_OMU_TYPE_OPS* pOps = Ops(unDataType);
    // By now the identifier is out, so the codec adds only the content. A type without an encoder,
    // and every type in the plain modes, goes on to the raw block.
    if (UsesCodecs(a_pCtxt->unTypeMode) && pOps != nullptr && pOps->fpEncode != nullptr) {
        return pOps->fpEncode(a_pCtxt, a_pValue);
    }
    void* pRaw = nullptr;
    uint32_t unRaw = 0;
    hr = HRLN_OMUTILS_GetRawValue(a_pValue, &pRaw, &unRaw);
    if (HRLN_IS_ERROR(hr)) {
        HRLN_FAIL(HRLN_LVL_ERROR, hr, " Failed: Retrieving raw value from value failed\n");
    }
    // A null pointer skips the test, as there are no bytes to judge. Otherwise a type whose raw
    // data is not its own bytes is refused, so that no address of this process is written out as
    // content.
    if (pRaw != nullptr && !BlockFitsType(unDataType, unRaw)) {
        HRLN_FAIL(HRLN_LVL_ERROR, OMU_NOT_IMPLEMENTED, "Type %u has no byte form\n", static_cast<unsigned>(unDataType));
    }
    hr = HRLN_OMU_EncodeBlob(a_pCtxt, static_cast<const uint8_t*>(pRaw), unRaw);
    if (HRLN_IS_ERROR(hr)) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, hr, " Failed: Serializing value failed\n");
    }
    return hr;
}

HRESULT32 HRLN_OMU_DecodeValue(HRLN_OMU_DECODE_CTXT* a_pCtxt, uint32_t a_unDataType, HRLN_OMU_VALUE* a_pValue)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pCtxt);
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    // Done before anything can fail, so the caller holds an empty value after an early return and
    // not leftovers.
    HRLN_OMUTILS_InitEmptyValue(a_pValue);
    uint32_t unDataType = HRLN_VT_ILLEGAL;
    if (Typed(a_pCtxt)) {
        const HRESULT32 hr = OMU_DecodeTypeId(a_pCtxt, &unDataType);
        if (HRLN_IS_ERROR(hr)) {
            return hr;
        }
    } else if (a_pCtxt->unTypeMode == HRLN_OMU_MODE_NAMED) {
        // In the plain modes unDataType stays HRLN_VT_ILLEGAL. The caller's type then only decides
        // how the block is checked, and a block of length zero is refused.
        unDataType = a_unDataType;
    }
    // With unMaxDepth 2, the outer value is read at depth 0 and a value inside it at depth 1; a
    // third level arrives with unDepth 2 and is refused. nStatus records the reason, since the
    // returned OMU_NO_MEMORY does not tell it from a failed allocation.
    if (a_pCtxt->unDepth >= a_pCtxt->unMaxDepth) {
        a_pCtxt->nStatus = static_cast<int32_t>(OMU_NESTING_STATUS);
        HRLN_LOG(HRLN_LVL_INFO, MODULE_OM, "too many call recursions\n");
        return OMU_NO_MEMORY;
    }
    const HRLN_OMU_TYPE_OPS* pOps = Ops(unDataType);
    if (UsesCodecs(a_pCtxt->unTypeMode) && pOps != nullptr && pOps->fpDecode != nullptr) {
        // Raised only around the call and lowered whatever the codec returns. Values side by side
        // therefore start at the same depth, and only nesting adds up.
        ++a_pCtxt->unDepth;
        const HRESULT32 hr = pOps->fpDecode(a_pCtxt, a_pValue);
        --a_pCtxt->unDepth;
        // A complex type decodes with its base type's codec and stays itself.
        if (HRLN_IS_SUCCESS(hr) && IsComplexType(unDataType) && a_pValue->unDataType == OMU_BaseTypeOf(unDataType)) {
            a_pValue->unDataType = unDataType;
        }
        return hr;
    }
    const uint8_t* pbyBlock = nullptr;
    uint32_t unLength = 0;
    ++a_pCtxt->unDepth;
    HRESULT32 hr = HRLN_OMU_DecodeBlob(a_pCtxt, &pbyBlock, &unLength);
    --a_pCtxt->unDepth;
    if (HRLN_IS_ERROR(hr)) {
        HRLN_FAIL(HRLN_LVL_ERROR, hr, " Failed: Reading value failed.\n");
    }
    // Typed input names its own type; otherwise the caller's type applies.
    const uint32_t unValueType = Typed(a_pCtxt) ? unDataType : a_unDataType;
    // No bytes are acceptable for two kinds only, HRLN_VT_EMPTY and texts, and only where typed or
    // named mode has supplied the type. The rest ends in OMU_BAD_STATE.
    if (unLength == 0) {
        if (unDataType == HRLN_VT_EMPTY) {
            return HRLN_OMUTILS_InitValue(a_pValue, nullptr, 0, HRLN_VT_EMPTY, 0, 0);
        }
        // An empty text is an empty block of characters.
        if (pbyBlock != nullptr && unDataType != HRLN_VT_ILLEGAL && OMU_TypeLayout(unValueType).eForm == OMU_SLOT_TEXT) {
            return HRLN_OMUTILS_InitValue(a_pValue, "", 0, unValueType, 1, 0);
        }
        HRLN_FAIL(HRLN_LVL_INFO, OMU_BAD_STATE, "Read value with zero length.\n");
    }
    if (!BlockFitsType(unValueType, unLength)) {
        HRLN_FAIL(HRLN_LVL_INFO, OMU_MALFORMED, "A block of %u bytes is no value of type %u\n", static_cast<unsigned>(unLength),
                     static_cast<unsigned>(unValueType));
    }
    // The arguments 1, 0 give the value its own copy, so it does not depend on the decoder's
    // buffer afterwards.
    hr = HRLN_OMUTILS_InitValue(a_pValue, pbyBlock, unLength, unValueType, 1, 0);
    if (HRLN_IS_ERROR(hr)) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, hr, " Failed: Initializing value failed.\n");
    }
    return hr;
}

HRESULT32 HRLN_OMU_GetEncodingId(const HRLN_OMU_VALUE* a_pValue, uint32_t a_eEncoding, HRLN_OMU_IDENTIFIER* a_pEncodingId)
{
    HRLN_GUARD_PTR(MODULE_OM, a_pValue);
    HRLN_GUARD_PTR(MODULE_OM, a_pEncodingId);
    const uint32_t unDataType = a_pValue->unDataType;
    // Without an encoding the answer is the type's own identifier from the type table, and the
    // type's operations are not asked. The range test protects the table access.
    if (a_eEncoding == HRLN_OMU_E_Encoding_None) {
        OMU_REFUSE_IF(unDataType >= HRLN_MAX_TYPES, "unDataType >= HRLN_MAX_TYPES", HRLN_LVL_PARAM, OMU_NULL_PARAM,
                      "invalid type");
        const HRESULT32 hr = HRLN_OMU_ID_CopyIdentifier(&HRLN_OMU_g_aTypes[unDataType].id, a_pEncodingId);
        if (HRLN_IS_ERROR(hr)) {
            OMU_PASS_FAILURE(HRLN_LVL_PARAM, hr, "Could not copy RawData.");
        }
        return OMU_OK;
    }
    OMU_REFUSE_IF(a_eEncoding != HRLN_OMU_E_Encoding_HrlnBinary && a_eEncoding != HRLN_OMU_E_Encoding_OpcBinary,
                  "a_Encoding != HRLN_OMU_E_Encoding_HrlnBinary && a_Encoding != HRLN_OMU_E_Encoding_OpcBinary",
                  HRLN_LVL_PARAM, OMU_NULL_PARAM, "Unknown encoding");
    *a_pEncodingId = HRLN_OMU_IDENTIFIER{};
    const HRLN_OMU_TYPE_OPS* pOps = Ops(unDataType);
    // The answer by type is tried first. If that function is absent or fails, its status is
    // dropped and the value itself is asked; a type that has neither function gives OMU_NOT_FOUND.
    if (pOps != nullptr && pOps->fpGetEncodingIdByType != nullptr &&
        HRLN_IS_SUCCESS(pOps->fpGetEncodingIdByType(unDataType, a_eEncoding, a_pEncodingId))) {
        return OMU_OK;
    }
    if (pOps != nullptr && pOps->fpGetEncodingIdByValue != nullptr) {
        return HRLN_RETAG(pOps->fpGetEncodingIdByValue(a_pValue, a_eEncoding, a_pEncodingId), MODULE_OM);
    }
    return OMU_NOT_FOUND;
}
