// The text back-end (JSON text straight into the writer's stream) and the
// binary back-end (the tagged binary stream); they share the writing of
// preformatted text and of node trees.
#include <cinttypes>
#include <cstdio>

#include "harlune/Packages/JSON/Service/JsonInternal.h"

namespace {

// Tags of the binary stream. Null and embedded JSON text have tags of their own.
enum : uint8_t {
    // Marks the end of an open node and also terminates names, strings and embedded JSON text.
    BIN_END = 0x00,
    BIN_ARRAY = 0x01,
    BIN_OBJECT = 0x02,
    BIN_NULL = 0x04,
    BIN_BOOL = 0x10,
    // The unsigned integer tags are the signed ones plus 4: 0x20 pairs with 0x24, 0x21 with 0x25,
    // 0x22 with 0x26.
    BIN_I8 = 0x20,
    BIN_I16 = 0x21,
    BIN_I32 = 0x22,
    // Also carries size_t values, just as BIN_I32 carries ptrdiff_t values, so a reader cannot
    // tell the two sources apart.
    BIN_U8 = 0x24,
    BIN_U16 = 0x25,
    BIN_U32 = 0x26,
    BIN_FLOAT = 0x28,
    BIN_DOUBLE = 0x29,
    BIN_STRING = 0x40,
    // Text laid out like a string but to be read as JSON. Numbers and booleans of a node tree
    // arrive under this tag too, because SAX_WriteParam sends them through WriteJson.
    BIN_JSON = 0x41,
    // The one value whose length is stored in front of it; its bytes may include 0x00, so no
    // terminator could mark the end.
    BIN_BUFFER = 0x60,
};

// The interface pointer is read from the global at each call, so it has to be set before the first
// write.
const HRLN_IOSTREAM_IF* IOS()
{
    return HRLN_JSON_g_pIoStream;
}

// An empty text counts as success without touching the stream. Stream results pass through
// JSON_Retag here, so callers can hand the result on unchanged.
HRESULT32 JSON_Out(HRLN_JSON_WRITER* a_pWriter, const char* a_str, uint32_t a_unLength)
{
    return a_unLength == 0 ? JSON_OK : JSON_Retag(IOS()->Write(a_pWriter->pStream, a_str, a_unLength));
}

// Writes the escaped text without quotes, which is why the binary back-end can use it for its
// zero-terminated names as well.
HRESULT32 JSON_OutEscaped(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strText)
{
    MSTR mstrEscaped;
    bool bOwned = false;
    HRESULT32 result = HRLN_JSON_Escape(a_strText, &mstrEscaped, &bOwned);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Encoding value failed\n");
    }
    result = JSON_Out(a_pWriter, mstrEscaped.strContent, mstrEscaped.unLength);
    // Runs whether or not the write succeeded. bOwned, set by HRLN_JSON_Escape, has to be passed
    // back with the text so that the release matches how the text was obtained.
    HRLN_JSON_FreeEscaped(&mstrEscaped, bOwned);
    return result;
}

// The three writes stop at the first error, so a failed escape leaves the opening quote in the
// stream and no closing one.
HRESULT32 JSON_OutQuoted(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strText)
{
    HRESULT32 result = JSON_Out(a_pWriter, "\"", 1);
    if (!HRLN_IS_ERROR(result)) {
        result = JSON_OutEscaped(a_pWriter, a_strText);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = JSON_Out(a_pWriter, "\"", 1);
    }
    return result;
}

// False at root level and inside arrays or value frames; in these places a name passed by the
// caller is ignored.
bool JSON_InObject(const HRLN_JSON_WRITER* a_pWriter)
{
    return a_pWriter->pNode != nullptr && a_pWriter->pNode->eType == HRLN_JSON_E_Type_Object;
}

// "," before the second and later items of an open node, and the name of an
// object member.
HRESULT32 SAX_SeparatorAndName(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName)
{
    HRLN_JSON_WRITER_NODE* pNode = a_pWriter->pNode;
    if (pNode == nullptr) {
        return JSON_OK;
    }
    // With one item already in an object, a member named a gets the prefix ,"a": and as the first
    // item it gets "a": alone. In an array the second item gets just the comma.
    HRESULT32 result = pNode->unItems != 0 ? JSON_Out(a_pWriter, ",", 1) : JSON_OK;
    if (!HRLN_IS_ERROR(result) && JSON_InObject(a_pWriter) && !a_strName.IsMissing()) {
        result = JSON_OutQuoted(a_pWriter, a_strName);
        if (!HRLN_IS_ERROR(result)) {
            result = JSON_Out(a_pWriter, ":", 1);
        }
    }
    // Counted even when a write above failed; the count is what decides the comma of the next
    // item.
    ++pNode->unItems;
    return result;
}

// A value item: separator and name, its text, then the flush step.
HRESULT32 SAX_Value(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, const char* a_str, uint32_t a_unLength)
{
    HRESULT32 result = SAX_SeparatorAndName(a_pWriter, a_strName);
    if (!HRLN_IS_ERROR(result)) {
        result = JSON_Out(a_pWriter, a_str, a_unLength);
    }
    // The flush step follows a failed write too, and its outcome is not part of the returned
    // result.
    HRLN_JSON_FlushStep(a_pWriter);
    return result;
}

// Formats into the writer's own achNumber buffer, so no allocation is needed, but the text lasts
// only until the next number is formatted.
template <class... ARGS>
HRESULT32 SAX_Number(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, const char* a_strFormat, ARGS... a_args)
{
    // snprintf returns the length the full text needs, not the length stored, so achNumber must be
    // large enough for each format used here. A negative return is turned into an empty text
    // below.
    const int n = std::snprintf(a_pWriter->achNumber, sizeof(a_pWriter->achNumber), a_strFormat, a_args...);
    return SAX_Value(a_pWriter, a_strName, a_pWriter->achNumber, n > 0 ? static_cast<uint32_t>(n) : 0);
}

// A length of 0 from HRLN_JSON_FormatDouble means there is no number text to write; the item then
// becomes null, so the member or element still exists and the JSON stays well formed.
HRESULT32 SAX_Double(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, double a_dValue, int a_nPrecision)
{
    const uint32_t unLength = HRLN_JSON_FormatDouble(a_pWriter, a_dValue, a_nPrecision);
    return unLength == 0 ? SAX_Value(a_pWriter, a_strName, "null", 4) : SAX_Value(a_pWriter, a_strName, a_pWriter->achNumber, unLength);
}

HRESULT32 SAX_UnsupportedType(uint32_t a_eType)
{
    HRLN_FAIL(HRLN_LVL_PARAM, JSON_BAD_PARAM, "The given node type %d is not supported.\n", static_cast<int>(a_eType));
}

// Opens a node that is filled by later calls. Number, true, false and null write no opening
// character; they only get a frame, into which the value's text is then written.
HRESULT32 SAX_BeginNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, uint32_t a_eType)
{
    const char* strOpen = nullptr;
    switch (a_eType) {
        case HRLN_JSON_E_Type_String: strOpen = "\""; break;
        case HRLN_JSON_E_Type_Object: strOpen = "{"; break;
        case HRLN_JSON_E_Type_Array: strOpen = "["; break;
        case HRLN_JSON_E_Type_Number:
        case HRLN_JSON_E_Type_True:
        case HRLN_JSON_E_Type_False:
        case HRLN_JSON_E_Type_Null: strOpen = ""; break;
        default: return SAX_UnsupportedType(a_eType);
    }
    // Must come before the frame is pushed: the comma and the name depend on the enclosing node,
    // and after the push pNode would be the new, empty one. After an error no frame is pushed.
    HRESULT32 result = SAX_SeparatorAndName(a_pWriter, a_strName);
    if (!HRLN_IS_ERROR(result)) {
        result = JSON_Out(a_pWriter, strOpen, static_cast<uint32_t>(std::strlen(strOpen)));
    }
    return HRLN_IS_ERROR(result) ? result : HRLN_JSON_PushFrame(a_pWriter, a_eType, nullptr);
}

// Writes just the closing character. The frame stays in place, so the caller has to pop it
// afterwards, as End in SAX_WriteParam does.
HRESULT32 SAX_EndNode(HRLN_JSON_WRITER* a_pWriter, uint32_t a_eType)
{
    switch (a_eType) {
        case HRLN_JSON_E_Type_String: return JSON_Out(a_pWriter, "\"", 1);
        case HRLN_JSON_E_Type_Object: return JSON_Out(a_pWriter, "}", 1);
        case HRLN_JSON_E_Type_Array: return JSON_Out(a_pWriter, "]", 1);
        case HRLN_JSON_E_Type_Number:
        case HRLN_JSON_E_Type_True:
        case HRLN_JSON_E_Type_False:
        case HRLN_JSON_E_Type_Null: return JSON_OK;
        default: HRLN_FAIL(HRLN_LVL_PARAM, JSON_BAD_PARAM, "Unhandled case: %d\n", static_cast<int>(a_eType));
    }
}

// Any non-zero value is true, so 2 is written as true, not as a number.
HRESULT32 SAX_WriteBool(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, uint32_t a_bValue)
{
    return a_bValue ? SAX_Value(a_pWriter, a_strName, "true", 4) : SAX_Value(a_pWriter, a_strName, "false", 5);
}

// Variadic arguments are promoted to int; the hh length in the format converts the value back to
// its own width before printing.
HRESULT32 SAX_WriteUChar(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, uint8_t a_value)
{
    return SAX_Number(a_pWriter, a_strName, "%hhu", a_value);
}

HRESULT32 SAX_WriteUShort(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, uint16_t a_value)
{
    return SAX_Number(a_pWriter, a_strName, "%hu", a_value);
}

HRESULT32 SAX_WriteULong(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, uint32_t a_value)
{
    return SAX_Number(a_pWriter, a_strName, "%" PRIu32, a_value);
}

HRESULT32 SAX_WriteChar(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, int8_t a_value)
{
    return SAX_Number(a_pWriter, a_strName, "%hhd", a_value);
}

HRESULT32 SAX_WriteShort(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, int16_t a_value)
{
    return SAX_Number(a_pWriter, a_strName, "%hd", a_value);
}

HRESULT32 SAX_WriteLong(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, int32_t a_value)
{
    return SAX_Number(a_pWriter, a_strName, "%" PRId32, a_value);
}

// Widening a float to double loses nothing. The lower precision of 10, against 17 for doubles,
// keeps digits that come only from the widening out of the text: 0.1f as a double is
// 0.100000001490116...
HRESULT32 SAX_WriteFloat(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, float a_value)
{
    return SAX_Double(a_pWriter, a_strName, static_cast<double>(a_value), 10);
}

HRESULT32 SAX_WriteDouble(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, double a_value)
{
    return SAX_Double(a_pWriter, a_strName, a_value, 17);
}

HRESULT32 SAX_WriteSize(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, size_t a_value)
{
    return SAX_Number(a_pWriter, a_strName, "%zu", a_value);
}

HRESULT32 SAX_WritePtrdiff(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, ptrdiff_t a_value)
{
    return SAX_Number(a_pWriter, a_strName, "%td", a_value);
}

HRESULT32 SAX_WriteNull(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName)
{
    return SAX_Value(a_pWriter, a_strName, "null", 4);
}

// A missing value becomes the bare word null, without quotes. The check comes first because
// SAX_WriteNull writes separator and name itself; doing both would write them twice.
HRESULT32 SAX_WriteString(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, HRLN_STRARG a_strValue)
{
    if (a_strValue.IsMissing()) {
        return SAX_WriteNull(a_pWriter, a_strName);
    }
    HRESULT32 result = SAX_SeparatorAndName(a_pWriter, a_strName);
    if (!HRLN_IS_ERROR(result)) {
        result = JSON_OutQuoted(a_pWriter, a_strValue);
    }
    HRLN_JSON_FlushStep(a_pWriter);
    return result;
}

// Writes the value alone: no separator, no name, and unItems of an open node does not change.
HRESULT32 SAX_WriteStandaloneString(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strValue)
{
    const HRESULT32 result = a_strValue.IsMissing() ? JSON_Out(a_pWriter, "null", 4) : JSON_OutQuoted(a_pWriter, a_strValue);
    HRLN_JSON_FlushStep(a_pWriter);
    return result;
}

// Shared by the text and binary back-ends: the text goes in as it is.
HRESULT32 SAX_WritePreformatted(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strText)
{
    // No separator is written and no item is counted, so the text has to bring the commas it
    // needs. It is also how the content of a node opened as a string can be supplied, already
    // escaped.
    const HRESULT32 result = JSON_Out(a_pWriter, MSTR_Raw(a_strText), MSTR_Len(a_strText));
    HRLN_JSON_FlushStep(a_pWriter);
    return result;
}

// The text is inserted unescaped as one counted item, so the caller must pass a complete JSON
// value.
HRESULT32 SAX_WriteJson(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, HRLN_STRARG a_strJson)
{
    return SAX_Value(a_pWriter, a_strName, MSTR_Raw(a_strJson), MSTR_Len(a_strJson));
}

HRESULT32 JSON_UnknownNodeType(uint32_t a_eType)
{
    HRLN_FAIL(HRLN_LVL_PARAM, JSON_BAD_PARAM, "Unknown type: %d\n", static_cast<int>(a_eType));
}

// Shared by the text and binary back-ends: every node through the writer's
// back-end, one value frame per scalar.
HRESULT32 SAX_WriteParam(HRLN_JSON_WRITER* a_pWriter, const HRLN_JSON_PARAM* a_pParam)
{
    const HRLN_JSON_BACKEND* pBackend = a_pWriter->pBackend;
    // Opens a node or a value frame through the back-end. A name is passed only when the enclosing
    // node is an object, so names stored on array elements or on the top node are dropped.
    const auto Begin = [&](const HRLN_JSON_PARAM* a_pNode, uint32_t a_eType) {
        const MSTR mstrName = HRLN_JSON_NameOf(a_pNode);
        const HRLN_STRARG strName = JSON_InObject(a_pWriter) ? HRLN_STRARG(&mstrName) : HRLN_STRARG();
        HRESULT32 result = pBackend->BeginNode(a_pWriter, strName, a_eType);
        if (!HRLN_IS_ERROR(result)) {
            // The flags word also keeps a count of opened nodes, in steps of
            // JSON_WRITER_OPEN_UNIT. It is raised only after BeginNode succeeded, so a failed
            // begin is not counted.
            a_pWriter->unFlags += JSON_WRITER_OPEN_UNIT;
        }
        return result;
    };
    const auto End = [&](uint32_t a_eType) {
        HRESULT32 result = pBackend->EndNode(a_pWriter, a_eType);
        if (!HRLN_IS_ERROR(result)) {
            // The back-end's EndNode leaves the frame alone, so it is popped here, and only once
            // the closing text or tag has been written.
            HRLN_JSON_PopFrame(a_pWriter);
        }
        return result;
    };
    // The first callback runs on entering a node, the second on leaving one with children. Scalars
    // are closed within the first callback, so containers alone need the second.
    const HRESULT32 result = HRLN_JSON_Walk(
        a_pParam,
        [&](const HRLN_JSON_PARAM* a_pNode, uint32_t) {
            const uint32_t eType = a_pNode->eType;
            if (HRLN_JSON_TYPE_HAS_CHILDREN(eType)) {
                return Begin(a_pNode, eType);
            }
            // Null is the highest type value accepted; None and anything above Null are refused
            // before output for that node starts. Nodes written earlier in the walk stay in the
            // stream.
            if (eType == HRLN_JSON_E_Type_None || eType > HRLN_JSON_E_Type_Null) {
                return JSON_UnknownNodeType(eType);
            }
            // The scalar gets a frame of type Null whatever its real type. For a member a with
            // value 1, Begin writes "a": and pushes the frame; WriteJson then finds an empty frame
            // that is no object, so it adds neither comma nor name, just 1.
            HRESULT32 r = Begin(a_pNode, HRLN_JSON_E_Type_Null);
            if (HRLN_IS_ERROR(r)) {
                return r;
            }
            const MSTR mstrValue = HRLN_JSON_ValueOf(a_pNode);
            if (eType == HRLN_JSON_E_Type_String) {
                r = pBackend->WriteString(a_pWriter, nullptr, &mstrValue);
            } else if (eType == HRLN_JSON_E_Type_Null) {
                r = pBackend->WriteNull(a_pWriter, nullptr);
            } else {
                // Numbers and booleans are passed on as their stored text, so the digits come out
                // exactly as the tree holds them.
                r = pBackend->WriteJson(a_pWriter, nullptr, &mstrValue);
            }
            return HRLN_IS_ERROR(r) ? r : End(HRLN_JSON_E_Type_Null);
        },
        [&](const HRLN_JSON_PARAM* a_pNode, uint32_t) { return End(a_pNode->eType); });
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Writing JSON failed\n");
    }
    return JSON_OK;
}

}  // namespace

// Sits outside the unnamed namespace because the tree back-end's table uses it too. It writes
// through the writer's back-end, so the hex text becomes quoted text or a string node as that
// back-end requires. A failed conversion returns before anything is written.
HRESULT32 HRLN_JSON_WriteBinBufferAsHex(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, HRLN_STRARG a_strBytes)
{
    MSTR* pmstrHex = nullptr;
    HRESULT32 result = JSON_Retag(HRLN_JSON_g_pConv->BinBufferToHex(a_strBytes, &pmstrHex));
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Error converting bin buffer to hex string.\n");
    }
    const MSTR mstrEmpty = MSTR_View("", 0);
    // The conversion can succeed and still leave pmstrHex null; the empty view then makes the
    // value an empty string and not a null pointer.
    result = a_pWriter->pBackend->WriteString(a_pWriter, a_strName, pmstrHex != nullptr ? pmstrHex : &mstrEmpty);
    if (pmstrHex != nullptr) {
        // The converted text belongs to this function and is released after the write, also when
        // the write failed.
        HRLN_JSON_g_pString->Free(&pmstrHex);
    }
    return result;
}

namespace {

// ---- binary back-end ----------------------------------------------------------------------

HRESULT32 BIN_Tag(HRLN_JSON_WRITER* a_pWriter, uint8_t a_byTag)
{
    return JSON_Retag(IOS()->WriteUChar(a_pWriter->pStream, a_byTag));
}

// Inside an open node: the name of an object member, escaped, then 0x00.
HRESULT32 BIN_Name(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName)
{
    HRLN_JSON_WRITER_NODE* pNode = a_pWriter->pNode;
    if (pNode == nullptr) {
        return JSON_OK;
    }
    // The count is kept as in the text back-end, although no separator is ever written here.
    ++pNode->unItems;
    if (!JSON_InObject(a_pWriter) || a_strName.IsMissing()) {
        return JSON_OK;
    }
    // Names are escaped, while string values go out unescaped through BIN_StringBytes.
    HRESULT32 result = JSON_OutEscaped(a_pWriter, a_strName);
    return HRLN_IS_ERROR(result) ? result : BIN_Tag(a_pWriter, BIN_END);
}

// A value item: tag, name, the value's bytes, then the flush step.
template <class WRITE>
HRESULT32 BIN_Value(HRLN_JSON_WRITER* a_pWriter, uint8_t a_byTag, HRLN_STRARG a_strName, WRITE a_write)
{
    // The tag precedes the name. An 8-bit signed 5 under the name a in an object gives 20 61 00
    // 05; in an array or at root level it gives 20 05.
    HRESULT32 result = BIN_Tag(a_pWriter, a_byTag);
    if (!HRLN_IS_ERROR(result)) {
        result = BIN_Name(a_pWriter, a_strName);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = JSON_Retag(a_write(a_pWriter->pStream));
    }
    HRLN_JSON_FlushStep(a_pWriter);
    return result;
}

// A string opened here and filled with preformatted text ends with the same layout as
// BIN_WriteString: tag, name, bytes, 0x00. Number, true, false and null write no tag, because the
// value written into the frame brings its own.
HRESULT32 BIN_BeginNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, uint32_t a_eType)
{
    HRESULT32 result = JSON_OK;
    switch (a_eType) {
        case HRLN_JSON_E_Type_String: result = BIN_Tag(a_pWriter, BIN_STRING); break;
        case HRLN_JSON_E_Type_Object: result = BIN_Tag(a_pWriter, BIN_OBJECT); break;
        case HRLN_JSON_E_Type_Array: result = BIN_Tag(a_pWriter, BIN_ARRAY); break;
        case HRLN_JSON_E_Type_Number:
        case HRLN_JSON_E_Type_True:
        case HRLN_JSON_E_Type_False:
        case HRLN_JSON_E_Type_Null: break;
        default: return SAX_UnsupportedType(a_eType);
    }
    if (!HRLN_IS_ERROR(result)) {
        // As in the text back-end, the name is handled while the enclosing node is still the
        // innermost frame.
        result = BIN_Name(a_pWriter, a_strName);
    }
    return HRLN_IS_ERROR(result) ? result : HRLN_JSON_PushFrame(a_pWriter, a_eType, nullptr);
}

// The type does not matter: frames opened without a tag, such as those around scalars in
// SAX_WriteParam, are closed with a 0x00 as well.
HRESULT32 BIN_EndNode(HRLN_JSON_WRITER* a_pWriter, uint32_t /*a_eType*/)
{
    return BIN_Tag(a_pWriter, BIN_END);
}

HRESULT32 BIN_WriteBool(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, uint32_t a_bValue)
{
    return BIN_Value(a_pWriter, BIN_BOOL, a_strName, [&](HRLN_IOSTREAM* s) { return IOS()->WriteUChar(s, a_bValue ? 1 : 0); });
}

HRESULT32 BIN_WriteUChar(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, uint8_t a_value)
{
    return BIN_Value(a_pWriter, BIN_U8, a_strName, [&](HRLN_IOSTREAM* s) { return IOS()->WriteUChar(s, a_value); });
}

HRESULT32 BIN_WriteUShort(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, uint16_t a_value)
{
    return BIN_Value(a_pWriter, BIN_U16, a_strName, [&](HRLN_IOSTREAM* s) { return IOS()->WriteUShort(s, a_value); });
}

HRESULT32 BIN_WriteULong(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, uint32_t a_value)
{
    return BIN_Value(a_pWriter, BIN_U32, a_strName, [&](HRLN_IOSTREAM* s) { return IOS()->WriteULong(s, a_value); });
}

// The cast changes only the type the stream interface expects; the byte is the same, so -1 is
// stored as FF.
HRESULT32 BIN_WriteChar(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, int8_t a_value)
{
    return BIN_Value(a_pWriter, BIN_I8, a_strName, [&](HRLN_IOSTREAM* s) { return IOS()->WriteChar(s, static_cast<char>(a_value)); });
}

HRESULT32 BIN_WriteShort(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, int16_t a_value)
{
    return BIN_Value(a_pWriter, BIN_I16, a_strName, [&](HRLN_IOSTREAM* s) { return IOS()->WriteShort(s, a_value); });
}

HRESULT32 BIN_WriteLong(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, int32_t a_value)
{
    return BIN_Value(a_pWriter, BIN_I32, a_strName, [&](HRLN_IOSTREAM* s) { return IOS()->WriteLong(s, a_value); });
}

HRESULT32 BIN_WriteFloat(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, float a_value)
{
    return BIN_Value(a_pWriter, BIN_FLOAT, a_strName, [&](HRLN_IOSTREAM* s) { return IOS()->WriteFloat(s, a_value); });
}

HRESULT32 BIN_WriteDouble(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, double a_value)
{
    return BIN_Value(a_pWriter, BIN_DOUBLE, a_strName, [&](HRLN_IOSTREAM* s) { return IOS()->WriteDouble(s, a_value); });
}

// Sizes and differences travel in 32 bits: a value beyond them is refused, not cut.
HRESULT32 BIN_WriteSize(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, size_t a_value)
{
    // Checked before the tag goes out, so a refused value leaves the stream untouched. 4294967295
    // still passes and 4294967296 does not.
    if (a_value > UINT32_MAX) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_OUT_OF_RANGE, "HRLN_VT_SIZET value out of range\n");
    }
    return BIN_Value(a_pWriter, BIN_U32, a_strName,
                     [&](HRLN_IOSTREAM* s) { return IOS()->WriteULong(s, static_cast<uint32_t>(a_value)); });
}

HRESULT32 BIN_WritePtrdiff(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, ptrdiff_t a_value)
{
    // The accepted range is -2147483648 to 2147483647, again tested before the first byte is
    // written.
    if (a_value < INT32_MIN || a_value > INT32_MAX) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_OUT_OF_RANGE, "HRLN_VT_PTRDIFF value out of range\n");
    }
    return BIN_Value(a_pWriter, BIN_I32, a_strName,
                     [&](HRLN_IOSTREAM* s) { return IOS()->WriteLong(s, static_cast<int32_t>(a_value)); });
}

// Tag and name are the whole item; the callback has no bytes to add and merely reports success.
HRESULT32 BIN_WriteNull(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName)
{
    return BIN_Value(a_pWriter, BIN_NULL, a_strName, [](HRLN_IOSTREAM*) { return JSON_OK; });
}

// No length is stored: the reader finds the end by the 0x00, so the text must not contain that
// byte itself. An empty text is the single byte 0x00. The result is not retagged here; both kinds
// of caller do that.
HRESULT32 BIN_StringBytes(HRLN_IOSTREAM* a_pStream, HRLN_STRARG a_strValue)
{
    HRESULT32 result = MSTR_Len(a_strValue) == 0 ? JSON_OK : IOS()->Write(a_pStream, MSTR_Raw(a_strValue), MSTR_Len(a_strValue));
    return HRLN_IS_ERROR(result) ? result : IOS()->WriteUChar(a_pStream, BIN_END);
}

HRESULT32 BIN_WriteString(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, HRLN_STRARG a_strValue)
{
    if (a_strValue.IsMissing()) {
        return BIN_WriteNull(a_pWriter, a_strName);
    }
    return BIN_Value(a_pWriter, BIN_STRING, a_strName, [&](HRLN_IOSTREAM* s) { return BIN_StringBytes(s, a_strValue); });
}

// Written without a name, even inside an object. A present string bypasses BIN_Value, so no item
// is counted for it.
HRESULT32 BIN_WriteStandaloneString(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strValue)
{
    if (a_strValue.IsMissing()) {
        return BIN_Value(a_pWriter, BIN_NULL, nullptr, [](HRLN_IOSTREAM*) { return JSON_OK; });
    }
    HRESULT32 result = BIN_Tag(a_pWriter, BIN_STRING);
    if (!HRLN_IS_ERROR(result)) {
        result = JSON_Retag(BIN_StringBytes(a_pWriter->pStream, a_strValue));
    }
    HRLN_JSON_FlushStep(a_pWriter);
    return result;
}

// Same layout as a string; only the tag tells the reader that the bytes are JSON and not plain
// text.
HRESULT32 BIN_WriteJson(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, HRLN_STRARG a_strJson)
{
    return BIN_Value(a_pWriter, BIN_JSON, a_strName, [&](HRLN_IOSTREAM* s) { return BIN_StringBytes(s, a_strJson); });
}

HRESULT32 BIN_WriteBinBuffer(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, HRLN_STRARG a_strBytes)
{
    return BIN_Value(a_pWriter, BIN_BUFFER, a_strName, [&](HRLN_IOSTREAM* s) {
        // The length goes first, then the raw bytes with no terminator. Three bytes AB 00 CD are
        // stored as the 32-bit value 3 followed by AB 00 CD; an empty buffer is the length 0
        // alone.
        HRESULT32 result = IOS()->WriteLong(s, static_cast<int32_t>(MSTR_Len(a_strBytes)));
        if (!HRLN_IS_ERROR(result) && MSTR_Len(a_strBytes) != 0) {
            result = IOS()->Write(s, MSTR_Raw(a_strBytes), MSTR_Len(a_strBytes));
        }
        return result;
    });
}

}  // namespace

// The entries are positional and must follow the member order of HRLN_JSON_BACKEND. The compiler
// does not catch every swap: BeginNode, WriteBool and WriteULong share one signature, as do
// WriteString, WriteJson and WriteBinBuffer.
const HRLN_JSON_BACKEND HRLN_JWSAX = {
    SAX_BeginNode,   SAX_EndNode,      SAX_WriteBool,         SAX_WriteUChar,         SAX_WriteUShort,
    SAX_WriteULong,  SAX_WriteChar,    SAX_WriteShort,        SAX_WriteLong,          SAX_WriteFloat,
    SAX_WriteDouble, SAX_WriteSize,    SAX_WritePtrdiff,      SAX_WriteString,        SAX_WriteStandaloneString,
    SAX_WritePreformatted, SAX_WriteNull, SAX_WriteParam,     SAX_WriteJson,          HRLN_JSON_WriteBinBufferAsHex,
};

// Preformatted text and node trees use the text functions. Preformatted text therefore enters the
// binary stream without a tag, while a tree is tagged, since SAX_WriteParam calls back through
// this table.
const HRLN_JSON_BACKEND HRLN_JWSAX_BIN = {
    BIN_BeginNode,   BIN_EndNode,      BIN_WriteBool,         BIN_WriteUChar,         BIN_WriteUShort,
    BIN_WriteULong,  BIN_WriteChar,    BIN_WriteShort,        BIN_WriteLong,          BIN_WriteFloat,
    BIN_WriteDouble, BIN_WriteSize,    BIN_WritePtrdiff,      BIN_WriteString,        BIN_WriteStandaloneString,
    SAX_WritePreformatted, BIN_WriteNull, SAX_WriteParam,     BIN_WriteJson,          BIN_WriteBinBuffer,
};
