// Writer operations for data of other subsystems: native values by their
// object-model type, object-model values and arrays, GUIDs, date-times, XML
// element subtrees, and finishing a writer into a file.
#include <cstring>

#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Packages/JSON/Service/JsonInternal.h"

namespace {

// Copies the bytes instead of casting the pointer, so a value or array slot that is not aligned
// for T can still be read. T has to be trivially copyable, and a_pv has to point at sizeof(T)
// readable bytes.
template <class T>
T JSON_Read(const void* a_pv)
{
    T value;
    std::memcpy(&value, a_pv, sizeof(T));
    return value;
}

// Runs several writer operations as one: a delete asked for by a flush
// callback meanwhile waits for the end, and a failure stays the last result.
template <class OP>
HRESULT32 JSON_Compound(HRLN_JSON_WRITER* a_pWriter, OP a_op)
{
    // A null writer is turned away before HRLN_JSON_EnterWrite. From there on nothing returns
    // early, because each EnterWrite is paired with an HRLN_JSON_AfterWrite. The pairs nest:
    // HRLN_JSON_Writer_WriteValueNode, for one, calls HRLN_JSON_Writer_WriteNode inside its own
    // operation.
    JSON_GUARD_PTR(a_pWriter);
    HRLN_JSON_EnterWrite(a_pWriter);
    HRESULT32 result = HRLN_JSON_CheckWriter(a_pWriter);
    if (!HRLN_IS_ERROR(result)) {
        // A return or a failed guard inside a_op leaves just the lambda, so the AfterWrite below
        // still runs. Operations with early returns therefore belong inside the lambda, not around
        // this call.
        result = a_op();
    }
    return HRLN_JSON_AfterWrite(a_pWriter, result);
}

// Yields a view into a_mstrText, not a copy, so the result lasts no longer than the text behind
// it. Blanks inside stay: two blanks, "a b" and a newline give "a b" with length 3.
HRESULT32 JSON_Trimmed(const MSTR& a_mstrText, MSTR* a_pmstrOut)
{
    const char* p = a_mstrText.strContent;
    // With null content both pointers are null, neither loop runs and the result has length 0.
    const char* pEnd = p != nullptr ? p + a_mstrText.unLength : nullptr;
    while (p < pEnd && HRLN_IsSpace(*p)) {
        ++p;
    }
    // In a text of blanks alone the first loop has already moved p to pEnd, so this one stops at
    // once and the length is 0.
    while (pEnd > p && HRLN_IsSpace(pEnd[-1])) {
        --pEnd;
    }
    *a_pmstrOut = MSTR_View(p, static_cast<uint32_t>(pEnd - p));
    return JSON_OK;
}

// Declared ahead because the conversion is a ring: JSON_XmlToJson calls JSON_XmlObject, that calls
// JSON_XmlBody, and the body comes back here for the child elements.
HRESULT32 JSON_XmlToJson(HRLN_JSON_WRITER* a_pWriter, HRLN_XML_NODE a_ndeElement);

// The members of one element: its text when it has no child elements, its
// attributes as strings, then its child elements.
HRESULT32 JSON_XmlBody(HRLN_JSON_WRITER* a_pWriter, HRLN_XML_NODE a_ndeElement)
{
    const HRLN_XML_IF* xml = HRLN_JSON_g_pXML;
    uint32_t unChildren = 0;
    HRESULT32 result = JSON_Retag(xml->GetChildCount(a_ndeElement, HRLN_XML_KIND_ELEMENT, &unChildren));
    // Text is taken from leaf elements; where child elements exist, the text between them does not
    // reach the JSON.
    if (!HRLN_IS_ERROR(result) && unChildren == 0) {
        MSTR mstrContent = MSTR_EMPTY_VIEW();
        MSTR mstrText = MSTR_EMPTY_VIEW();
        result = JSON_Retag(xml->GetContent(a_ndeElement, &mstrContent));
        if (!HRLN_IS_ERROR(result) && mstrContent.strContent != nullptr) {
            JSON_Trimmed(mstrContent, &mstrText);
            // Text made of blanks alone writes no member, so a leaf with such text and no
            // attributes becomes an empty object.
            if (mstrText.unLength != 0) {
                result = HRLN_JSON_Writer_WriteStringNode(a_pWriter, "__value", &mstrText);
            }
        }
    }
    HRLN_XML_ATTRIBUTE hAttribute = nullptr;
    if (!HRLN_IS_ERROR(result)) {
        result = JSON_Retag(xml->GetFirstAttribute(a_ndeElement, &hAttribute));
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Failed: Retrieving XML first attribute failed\n");
        }
    }
    // A null handle ends the list, so an element without attributes skips the loop.
    while (!HRLN_IS_ERROR(result) && hAttribute != nullptr) {
        MSTR mstrName = MSTR_EMPTY_VIEW();
        MSTR mstrValue = MSTR_EMPTY_VIEW();
        result = JSON_Retag(xml->GetAttributeData(hAttribute, &mstrName, &mstrValue));
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Retrieving XML attribute data failed\n");
        }
        const MSTR mstrText = MSTR_View(mstrValue.strContent != nullptr ? mstrValue.strContent : "", mstrValue.unLength);
        result = HRLN_JSON_Writer_WriteStringNode(a_pWriter, &mstrName, &mstrText);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Writing JSON attribute failed\n");
        }
        result = JSON_Retag(xml->GetNextAttribute(hAttribute, &hAttribute));
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Retrieving XML next attribute failed\n");
        }
    }
    HRLN_XML_NODE ndeChild = nullptr;
    if (!HRLN_IS_ERROR(result)) {
        result = JSON_Retag(xml->GetNode(a_ndeElement, HRLN_XML_NAV_FIRST_CHILD, HRLN_XML_KIND_ELEMENT, &ndeChild));
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Retrieving first Child failed failed\n");
        }
    }
    if (!HRLN_IS_ERROR(result) && ndeChild != nullptr) {
        // One call covers all children, as JSON_XmlToJson walks on to the following siblings
        // itself. A loop over the children here would write the later ones more than once.
        result = JSON_XmlToJson(a_pWriter, ndeChild);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Converting XML to JSON failed\n");
        }
    }
    return result;
}

// Fetches the two things JSON_XmlToJson decides by: the tag of an element and the sibling element
// after it. A null *a_pndeNext together with JSON_OK means the element is the last one.
HRESULT32 JSON_XmlTagAndNext(HRLN_XML_NODE a_ndeElement, MSTR* a_pmstrTag, HRLN_XML_NODE* a_pndeNext)
{
    HRESULT32 result = JSON_Retag(HRLN_JSON_g_pXML->GetTagName(a_ndeElement, a_pmstrTag));
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Retrieving Tagname failed\n");
    }
    result = JSON_Retag(HRLN_JSON_g_pXML->GetNode(a_ndeElement, HRLN_XML_NAV_NEXT_SIBLING, HRLN_XML_KIND_ELEMENT, a_pndeNext));
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Retrieving next sibling failed\n");
    }
    return JSON_OK;
}

// Writes one element as an object; a null a_strName makes it an unnamed array entry. For example,
// element p with the attribute id of 7 and a child q with the text x, written under its tag, gives
// "p": {"id": "7", "q": {"__value": "x"}}. The 7 stays a string, as no XML text is turned into a
// number.
HRESULT32 JSON_XmlObject(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, HRLN_XML_NODE a_ndeElement)
{
    HRESULT32 result = HRLN_JSON_Writer_BeginNode(a_pWriter, a_strName, HRLN_JSON_E_Type_Object);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Create JSON node failed\n");
    }
    result = JSON_XmlBody(a_pWriter, a_ndeElement);
    // After a failure the object is not closed; the error goes up to the JSON_Compound in
    // HRLN_JSON_Writer_WriteXml.
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_JSON_Writer_EndNode(a_pWriter, HRLN_JSON_E_Type_Object);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Finalizing JSON node failed\n");
        }
    }
    return result;
}

// The element and its following sibling elements as members: adjacent
// siblings of one tag make an array of objects. Siblings are visited in a
// loop, children one level deeper each.
HRESULT32 JSON_XmlToJson(HRLN_JSON_WRITER* a_pWriter, HRLN_XML_NODE a_ndeElement)
{
    HRLN_XML_NODE nde = a_ndeElement;
    while (nde != nullptr) {
        MSTR mstrTag = MSTR_EMPTY_VIEW();
        HRLN_XML_NODE ndeNext = nullptr;
        HRESULT32 result = JSON_XmlTagAndNext(nde, &mstrTag, &ndeNext);
        MSTR mstrNextTag = MSTR_EMPTY_VIEW();
        HRLN_XML_NODE ndeAfter = nullptr;
        // The next sibling's tag is read before anything is written, since an array has to be
        // opened ahead of its first element and cannot be added afterwards.
        if (!HRLN_IS_ERROR(result) && ndeNext != nullptr) {
            result = JSON_XmlTagAndNext(ndeNext, &mstrNextTag, &ndeAfter);
        }
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        // The null test comes first: without a next sibling mstrNextTag is still the empty view
        // and says nothing about a group.
        if (ndeNext == nullptr || !HRLN_JSON_Equal(mstrNextTag, mstrTag.strContent, mstrTag.unLength)) {
            result = JSON_XmlObject(a_pWriter, &mstrTag, nde);
            nde = ndeNext;
        } else {
            result = HRLN_JSON_Writer_BeginNode(a_pWriter, &mstrTag, HRLN_JSON_E_Type_Array);
            // Starts again at the first element of the group, which has not been written yet. With
            // the tags a, a, b the array "a" receives two objects, the third pass finds b and
            // breaks, and nde stays on b, where the outer loop goes on.
            while (!HRLN_IS_ERROR(result) && nde != nullptr) {
                MSTR mstrGroupTag = MSTR_EMPTY_VIEW();
                result = JSON_XmlTagAndNext(nde, &mstrGroupTag, &ndeNext);
                // A different tag breaks with a good result, so the array is closed below. An
                // error breaks too, but then EndNode is skipped.
                if (HRLN_IS_ERROR(result) || !HRLN_JSON_Equal(mstrGroupTag, mstrTag.strContent, mstrTag.unLength)) {
                    break;
                }
                result = JSON_XmlObject(a_pWriter, nullptr, nde);
                nde = ndeNext;
            }
            if (!HRLN_IS_ERROR(result)) {
                result = HRLN_JSON_Writer_EndNode(a_pWriter, HRLN_JSON_E_Type_Array);
            }
        }
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    return JSON_OK;
}

HRESULT32 JSON_WriteArrayValue(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, const HRLN_OMU_ARRAY* a_pArray)
{
    const HRLN_OMUTILS_IF* om = HRLN_JSON_g_pOMUtils;
    uint32_t unType = 0;
    uint32_t unSize = 0;
    uint32_t unLower = 0;
    uint32_t unUpper = 0;
    void* pvRaw = nullptr;
    // Type, slot size, bounds and data are all fetched before BeginNode, so a failure in one of
    // them leaves nothing written.
    HRESULT32 result = JSON_Retag(om->GetArrayDataType(a_pArray, &unType));
    if (!HRLN_IS_ERROR(result)) {
        result = JSON_Retag(om->GetArrayElementSize(a_pArray, &unSize));
    }
    if (!HRLN_IS_ERROR(result)) {
        result = JSON_Retag(om->GetArrayBounds(a_pArray, &unLower, &unUpper));
    }
    if (!HRLN_IS_ERROR(result)) {
        result = JSON_Retag(om->GetRawArray(a_pArray, &pvRaw));
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    result = HRLN_JSON_Writer_BeginNode(a_pWriter, a_strName, HRLN_JSON_E_Type_Array);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Writing node failed\n");
    }
    // Both bounds count as elements: 5 to 7 gives 7 - 5 + 1 = 3, read from raw slots 0, 1 and 2,
    // as the raw data starts at the lower bound. An upper bound below the lower one, or null data,
    // gives 0 and so an empty array.
    const uint32_t unCount = unUpper >= unLower && pvRaw != nullptr ? unUpper - unLower + 1 : 0;
    for (uint32_t i = 0; i < unCount && !HRLN_IS_ERROR(result); ++i) {
        // unSize is the distance between slots: with 8 bytes, slot 2 begins at offset 16. The cast
        // comes before the multiplication, so the product is formed in size_t.
        const uint8_t* pbySlot = static_cast<const uint8_t*>(pvRaw) + static_cast<size_t>(i) * unSize;
        const MSTR mstrEmpty = MSTR_View("", 0);
        switch (unType) {
            // Handled here because HRLN_JSON_Writer_WriteNode has no case for this type.
            case HRLN_VT_LPSTR: {
                // A slot holds a text pointer; a missing text is an empty string.
                const char* str = JSON_Read<const char*>(pbySlot);
                result = HRLN_JSON_Writer_WriteStringNode(a_pWriter, nullptr, str != nullptr ? str : "");
                break;
            }
            case HRLN_VT_BINARY_STRING: {
                // The slot holds a pointer to the string record, while WriteNode expects the
                // address of the record itself, so one level is taken off here.
                const MSTR* pmstr = JSON_Read<const MSTR*>(pbySlot);
                result = HRLN_JSON_Writer_WriteNode(a_pWriter, nullptr, unType, pmstr != nullptr ? pmstr : &mstrEmpty);
                break;
            }
            case HRLN_VT_XMLNODE:
                // An element inside an array is an object of its own.
                result = HRLN_JSON_Writer_WriteXml(a_pWriter, "", JSON_Read<HRLN_XML_NODE>(pbySlot));
                break;
            default:
                // For these types the slot address is what WriteNode expects. An HRLN_VT_VALUE
                // slot goes on to HRLN_JSON_Writer_WriteValueNode and may itself hold an array.
                result = HRLN_JSON_Writer_WriteNode(a_pWriter, nullptr, unType, pbySlot);
                break;
        }
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Failed: Error writing a value array into the JSON writer.\n");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_JSON_Writer_EndNode(a_pWriter, HRLN_JSON_E_Type_Array);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Writing node failed\n");
        }
    }
    return result;
}

}  // namespace

// a_pvValue is the address of the value: for HRLN_VT_XMLNODE it points at a handle, for the
// counted strings at the MSTR. HRLN_VT_ARRAY has no case here, because
// HRLN_JSON_Writer_WriteValueNode sorts arrays out before it calls this.
HRESULT32 HRLN_JSON_Writer_WriteNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, uint32_t a_unDataType,
                                     const void* a_pvValue)
{
    return JSON_Compound(a_pWriter, [&]() -> HRESULT32 {
        JSON_GUARD_PTR(a_pvValue);
        HRLN_JSON_WRITER* w = a_pWriter;
        const HRLN_STRARG n = a_mstrName;
        switch (a_unDataType) {
            case HRLN_VT_I2: return HRLN_JSON_Writer_WriteShortNode(w, n, JSON_Read<int16_t>(a_pvValue));
            case HRLN_VT_I4: return HRLN_JSON_Writer_WriteLongNode(w, n, JSON_Read<int32_t>(a_pvValue));
            case HRLN_VT_R4: return HRLN_JSON_Writer_WriteFloatNode(w, n, JSON_Read<float>(a_pvValue));
            case HRLN_VT_R8: return HRLN_JSON_Writer_WriteDoubleNode(w, n, JSON_Read<double>(a_pvValue));
            // A boolean is read as a uint32_t, so the address of a one-byte bool must not be
            // passed for this type.
            case HRLN_VT_BOOL: return HRLN_JSON_Writer_WriteBoolNode(w, n, JSON_Read<uint32_t>(a_pvValue));
            case HRLN_VT_I1: return HRLN_JSON_Writer_WriteCharNode(w, n, JSON_Read<int8_t>(a_pvValue));
            case HRLN_VT_UI1: return HRLN_JSON_Writer_WriteUCharNode(w, n, JSON_Read<uint8_t>(a_pvValue));
            case HRLN_VT_UI2: return HRLN_JSON_Writer_WriteUShortNode(w, n, JSON_Read<uint16_t>(a_pvValue));
            case HRLN_VT_UI4: return HRLN_JSON_Writer_WriteULongNode(w, n, JSON_Read<uint32_t>(a_pvValue));
            case HRLN_VT_SIZET: return HRLN_JSON_Writer_WriteSizeNode(w, n, JSON_Read<size_t>(a_pvValue));
            case HRLN_VT_PTRDIFF: return HRLN_JSON_Writer_WritePtrdiffNode(w, n, JSON_Read<ptrdiff_t>(a_pvValue));
            case HRLN_VT_DATETIME: return HRLN_JSON_Writer_WriteTimeNode(w, n, static_cast<const HRLN_TIME_PACKED*>(a_pvValue));
            case HRLN_VT_GUID: return HRLN_JSON_Writer_WriteGuidNode(w, n, static_cast<const HRLN_GUID*>(a_pvValue));
            case HRLN_VT_VALUE: return HRLN_JSON_Writer_WriteValueNode(w, n, static_cast<const HRLN_OMU_VALUE*>(a_pvValue));
            // Counted strings come as the string record itself.
            case HRLN_VT_BINARY_STRING: return HRLN_JSON_Writer_WriteBinBufferNode(w, n, static_cast<const MSTR*>(a_pvValue));
            case HRLN_VT_BYTESTRING: return HRLN_JSON_Writer_WriteStringNode(w, n, static_cast<const MSTR*>(a_pvValue));
            case HRLN_VT_XMLNODE: return HRLN_JSON_Writer_WriteXml(w, n, JSON_Read<HRLN_XML_NODE>(a_pvValue));
            default: HRLN_FAIL(HRLN_LVL_PARAM, JSON_UNKNOWN_TYPE, "Unknown type: %zu\n", static_cast<size_t>(a_unDataType));
        }
    });
}

HRESULT32 HRLN_JSON_Writer_WriteValueNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, const HRLN_OMU_VALUE* a_valValue)
{
    return JSON_Compound(a_pWriter, [&]() -> HRESULT32 {
        JSON_GUARD_PTR(a_valValue);
        // The name is checked before the value is unpacked, so a refused name returns without
        // touching a_valValue.
        HRESULT32 result = HRLN_JSON_CheckPushParam(a_pWriter, a_mstrName);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        void* pvRaw = nullptr;
        uint32_t unSize = 0;
        uint32_t unType = 0;
        result = JSON_Retag(HRLN_JSON_g_pOMUtils->GetRawValueEx(a_valValue, &pvRaw, &unSize, &unType));
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        if (unType != HRLN_VT_ARRAY) {
            return HRLN_JSON_Writer_WriteNode(a_pWriter, a_mstrName, unType, pvRaw);
        }
        return JSON_WriteArrayValue(a_pWriter, a_mstrName, static_cast<const HRLN_OMU_ARRAY*>(pvRaw));
    });
}

HRESULT32 HRLN_JSON_Writer_WriteGuidNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, const HRLN_GUID* a_pValue)
{
    return JSON_Compound(a_pWriter, [&]() -> HRESULT32 {
        JSON_GUARD_PTR(a_pValue);
        char achText[HRLN_GUID_STRING_SIZE] = "";
        // The view starts with length 0 over achText; what is written below is the content and
        // length GUID2Str leaves in it.
        MSTR mstrText = MSTR_View(achText, 0);
        const HRESULT32 result = JSON_Retag(HRLN_JSON_g_pConv->GUID2Str(a_pValue, &mstrText));
        return HRLN_IS_ERROR(result) ? result : HRLN_JSON_Writer_WriteStringNode(a_pWriter, a_mstrName, &mstrText);
    });
}

HRESULT32 HRLN_JSON_Writer_WriteTimeNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, const HRLN_TIME_PACKED* a_ptiValue)
{
    return JSON_Compound(a_pWriter, [&]() -> HRESULT32 {
        JSON_GUARD_PTR(a_ptiValue);
        // The conversion gets the size of this buffer, and its text is then written as an ordinary
        // JSON string.
        char achText[101] = "";
        const HRESULT32 result =
            JSON_Retag(HRLN_JSON_g_pConv->GetStringFromUtc(a_ptiValue, achText, sizeof(achText), HRLN_CONV_SOURCE_WITH_ZONE));
        return HRLN_IS_ERROR(result) ? result : HRLN_JSON_Writer_WriteStringNode(a_pWriter, a_mstrName, achText);
    });
}

// Also writes the sibling elements that follow a_ndeElement, because JSON_XmlToJson walks on from
// it. Without an outer name the elements become members of whatever node the caller has open; with
// one they are wrapped in an object of that name.
HRESULT32 HRLN_JSON_Writer_WriteXml(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrOuterName, HRLN_XML_NODE a_ndeElement)
{
    return JSON_Compound(a_pWriter, [&]() -> HRESULT32 {
        JSON_GUARD_PTR(a_ndeElement);
        const bool bOuter = !a_mstrOuterName.IsMissing();
        HRESULT32 result = bOuter ? HRLN_JSON_Writer_BeginNode(a_pWriter, a_mstrOuterName, HRLN_JSON_E_Type_Object) : JSON_OK;
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Create outer object node failed\n");
        }
        result = JSON_XmlToJson(a_pWriter, a_ndeElement);
        if (!HRLN_IS_ERROR(result) && bOuter) {
            result = HRLN_JSON_Writer_EndNode(a_pWriter, HRLN_JSON_E_Type_Object);
            if (HRLN_IS_ERROR(result)) {
                HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Finishing outer object node failed\n");
            }
        }
        return result;
    });
}

HRESULT32 HRLN_JSON_Writer_WriteFile(HRLN_JSON_WRITER** a_ppWriter, HRLN_STRARG a_pmstrPath, HRLN_JSON_USER a_hUser)
{
    // These guards run before the detach, so a call refused for a null argument leaves the writer
    // with the caller.
    JSON_GUARD_PTR(a_pmstrPath);
    JSON_GUARD_PTR(a_ppWriter);
    HRLN_GUARD_PTR(MODULE_JSON, *a_ppWriter);
    MSTR* pmstrText = nullptr;
    // The writer goes in every case; a refused document writes nothing.
    HRESULT32 result = HRLN_JSON_Writer_DetachAndDelete(a_ppWriter, &pmstrText);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Detaching JSON writer failed\n");
    }
    // The length is passed along, so the text is not measured by its terminator. A null text is
    // written with length 0.
    result = HRLN_JSON_WriteTextFile(a_pmstrPath, a_hUser, pmstrText != nullptr ? pmstrText->strContent : "",
                                     pmstrText != nullptr ? pmstrText->unLength : 0);
    // The detached text belongs to this function and is freed whether or not the file could be
    // written; the write result is returned afterwards.
    if (pmstrText != nullptr) {
        HRLN_JSON_g_pString->Free(&pmstrText);
    }
    return result;
}
