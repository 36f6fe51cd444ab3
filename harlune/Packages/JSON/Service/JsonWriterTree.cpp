// The node-tree back-end: every item becomes a node of the writer's document,
// which is turned into text when the writer is detached.
#include <cstdio>

#include "harlune/Packages/JSON/Service/JsonInternal.h"

namespace {

// At root level the result is false, so a name given there is never copied to a node.
bool DOM_InObject(const HRLN_JSON_WRITER* a_pWriter)
{
    return a_pWriter->pNode != nullptr && a_pWriter->pNode->eType == HRLN_JSON_E_Type_Object;
}

// The node of the innermost frame, which must be able to take children.
HRESULT32 DOM_Container(HRLN_JSON_WRITER* a_pWriter, HRLN_JSON_PARAM** a_ppContainer)
{
    // pNode is used without a test; callers must have made sure that a node is open. A frame
    // opened for a scalar type has a node that takes no children, so writing into it ends in
    // JSON_MISUSE.
    HRLN_JSON_PARAM* pContainer = a_pWriter->pNode->pParam;
    if (pContainer == nullptr || !HRLN_JSON_TYPE_HAS_CHILDREN(pContainer->eType)) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_MISUSE, " Failed: Appending child node failed\n");
    }
    *a_ppContainer = pContainer;
    return JSON_OK;
}

// Inside an open node the node is appended; at root level it replaces the
// writer's document. The node is the writer's afterwards, also on failure.
HRESULT32 DOM_Place(HRLN_JSON_WRITER* a_pWriter, HRLN_JSON_PARAM* a_pNode)
{
    // Without an open node the new one becomes the whole document. The old tree is freed first,
    // and the name is cleared because a document has none.
    if (a_pWriter->pNode == nullptr) {
        if (a_pWriter->pRoot != nullptr) {
            HRLN_JSON_FreeTree(a_pWriter->pRoot);
        }
        HRLN_JSON_ClearName(a_pNode);
        a_pWriter->pRoot = a_pNode;
        return JSON_OK;
    }
    HRLN_JSON_PARAM* pContainer = nullptr;
    HRESULT32 result = DOM_Container(a_pWriter, &pContainer);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_JSON_AppendChild(pContainer, a_pNode);
    }
    if (HRLN_IS_ERROR(result)) {
        // Freed here on failure, so callers must not touch or free the node after this call,
        // whatever it returns.
        HRLN_JSON_FreeTree(a_pNode);
        return result;
    }
    ++a_pWriter->pNode->unItems;
    return JSON_OK;
}

// A new node with a copy of the name when it becomes an object member.
HRESULT32 DOM_NewNode(HRLN_JSON_WRITER* a_pWriter, uint32_t a_eType, HRLN_STRARG a_strName, HRLN_JSON_PARAM** a_ppNode)
{
    // On any failure no node is left for the caller to free: one whose name could not be copied is
    // released and the pointer reset to null.
    HRESULT32 result = HRLN_JSON_NewParam(a_eType, a_ppNode);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Creating JSON param failed\n");
    }
    if (DOM_InObject(a_pWriter) && !a_strName.IsMissing()) {
        result = HRLN_JSON_SetNameCopy(*a_ppNode, MSTR_Raw(a_strName), MSTR_Len(a_strName));
        if (HRLN_IS_ERROR(result)) {
            HRLN_JSON_FreeTree(*a_ppNode);
            *a_ppNode = nullptr;
        }
    }
    return result;
}

// Builds a scalar node and hands it over. A null a_str means a node without value text, which is
// how null is stored; this differs from a text of length 0, which is still copied.
HRESULT32 DOM_Value(HRLN_JSON_WRITER* a_pWriter, uint32_t a_eType, HRLN_STRARG a_strName, const char* a_str, uint32_t a_unLength)
{
    HRLN_JSON_PARAM* pNode = nullptr;
    HRESULT32 result = DOM_NewNode(a_pWriter, a_eType, a_strName, &pNode);
    if (!HRLN_IS_ERROR(result) && a_str != nullptr) {
        result = HRLN_JSON_SetValueCopy(pNode, a_str, a_unLength);
        if (HRLN_IS_ERROR(result)) {
            // Needed because the node is not placed yet and nothing else owns it. Once DOM_Place
            // is called, that duty passes on.
            HRLN_JSON_FreeTree(pNode);
        }
    }
    return HRLN_IS_ERROR(result) ? result : DOM_Place(a_pWriter, pNode);
}

template <class T>
HRESULT32 DOM_Integer(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, const char* a_strFormat, T a_value)
{
    // The shared achNumber buffer is enough, since DOM_Value copies the text into the node before
    // the next number can overwrite it.
    const int n = std::snprintf(a_pWriter->achNumber, sizeof(a_pWriter->achNumber), a_strFormat, a_value);
    return DOM_Value(a_pWriter, HRLN_JSON_E_Type_Integer, a_strName, a_pWriter->achNumber, n > 0 ? static_cast<uint32_t>(n) : 0);
}

HRESULT32 DOM_Double(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, double a_dValue, int a_nPrecision)
{
    const uint32_t unLength = HRLN_JSON_FormatDouble(a_pWriter, a_dValue, a_nPrecision);
    // Length 0 means no number text is available; a null node keeps the item in its place.
    if (unLength == 0) {
        return DOM_Value(a_pWriter, HRLN_JSON_E_Type_Null, a_strName, nullptr, 0);
    }
    return DOM_Value(a_pWriter, HRLN_JSON_E_Type_Number, a_strName, a_pWriter->achNumber, unLength);
}

HRESULT32 DOM_BeginNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, uint32_t a_eType)
{
    // None is reserved for a document that has no content yet, so it cannot be opened as a node;
    // Null is the highest type accepted.
    if (a_eType == HRLN_JSON_E_Type_None || a_eType > HRLN_JSON_E_Type_Null) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_BAD_PARAM, "The given node type %d is not supported.\n", static_cast<int>(a_eType));
    }
    HRLN_JSON_PARAM* pNode = nullptr;
    HRESULT32 result = JSON_OK;
    // Three cases follow: append to the open node, give a still untyped document its type, or
    // install a new document. In each of them the writer's tree owns the node before the frame is
    // pushed.
    if (a_pWriter->pNode != nullptr) {
        HRLN_JSON_PARAM* pContainer = nullptr;
        // The container is checked before the node is created, so misuse leaves nothing to clean
        // up.
        result = DOM_Container(a_pWriter, &pContainer);
        if (!HRLN_IS_ERROR(result)) {
            result = DOM_NewNode(a_pWriter, a_eType, a_strName, &pNode);
        }
        if (!HRLN_IS_ERROR(result)) {
            HRLN_JSON_AppendChild(pContainer, pNode);
            ++a_pWriter->pNode->unItems;
        }
    } else if (a_pWriter->pRoot != nullptr && a_pWriter->pRoot->eType == HRLN_JSON_E_Type_None) {
        // The existing root of type None is kept and only retyped. Scalars written at root level
        // do not do this; DOM_Place frees that root and puts the new node in its place.
        pNode = a_pWriter->pRoot;
        pNode->eType = a_eType;
    } else {
        // A second node at root level replaces the first.
        result = HRLN_JSON_NewParam(a_eType, &pNode);
        if (!HRLN_IS_ERROR(result)) {
            // The result is not read because DOM_Place cannot fail while no node is open.
            DOM_Place(a_pWriter, pNode);
        }
    }
    // The frame remembers pNode, and later items find their parent through it. If the push fails
    // the node stays in the tree and is freed with it.
    return HRLN_IS_ERROR(result) ? result : HRLN_JSON_PushFrame(a_pWriter, a_eType, pNode);
}

// The node was attached when it was opened, so closing adds nothing to the tree. Popping the frame
// is the caller's part.
HRESULT32 DOM_EndNode(HRLN_JSON_WRITER* /*a_pWriter*/, uint32_t /*a_eType*/)
{
    return JSON_OK;
}

HRESULT32 DOM_WriteBool(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, uint32_t a_bValue)
{
    return a_bValue ? DOM_Value(a_pWriter, HRLN_JSON_E_Type_Boolean, a_strName, "true", 4)
                    : DOM_Value(a_pWriter, HRLN_JSON_E_Type_Boolean, a_strName, "false", 5);
}

// Integers become integer nodes: unsigned ones through size_t, signed ones
// through ptrdiff_t, so that every width has one text.
template <class T>
HRESULT32 DOM_WriteUnsigned(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, T a_value)
{
    // A uint8_t of 200 is widened to size_t and gives 200, the same text a uint32_t of 200 gives.
    return DOM_Integer(a_pWriter, a_strName, "%zu", static_cast<size_t>(a_value));
}

template <class T>
HRESULT32 DOM_WriteSigned(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, T a_value)
{
    // The widening keeps the sign: an int8_t of -5 becomes a ptrdiff_t of -5 and the text -5.
    return DOM_Integer(a_pWriter, a_strName, "%td", static_cast<ptrdiff_t>(a_value));
}

HRESULT32 DOM_WriteFloat(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, float a_value)
{
    return DOM_Double(a_pWriter, a_strName, static_cast<double>(a_value), 10);
}

HRESULT32 DOM_WriteDouble(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, double a_value)
{
    return DOM_Double(a_pWriter, a_strName, a_value, 17);
}

HRESULT32 DOM_WriteNull(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName)
{
    return DOM_Value(a_pWriter, HRLN_JSON_E_Type_Null, a_strName, nullptr, 0);
}

HRESULT32 DOM_WriteString(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, HRLN_STRARG a_strValue)
{
    if (a_strValue.IsMissing()) {
        return DOM_WriteNull(a_pWriter, a_strName);
    }
    // The text is stored as given; unlike the text back-end, nothing is escaped at this point.
    return DOM_Value(a_pWriter, HRLN_JSON_E_Type_String, a_strName, MSTR_Raw(a_strValue), MSTR_Len(a_strValue));
}

// Replaces the document without looking at pNode. Frames still open would point into the tree
// freed here, so this belongs at root level with no node open.
HRESULT32 DOM_WriteStandaloneString(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strValue)
{
    HRLN_JSON_PARAM* pNode = nullptr;
    HRESULT32 result = HRLN_JSON_NewParam(a_strValue.IsMissing() ? HRLN_JSON_E_Type_Null : HRLN_JSON_E_Type_String, &pNode);
    if (!HRLN_IS_ERROR(result) && !a_strValue.IsMissing()) {
        result = HRLN_JSON_SetValueCopy(pNode, MSTR_Raw(a_strValue), MSTR_Len(a_strValue));
    }
    if (HRLN_IS_ERROR(result)) {
        // pNode is still null when creating the node was what failed; after a failed value copy it
        // has to be freed.
        if (pNode != nullptr) {
            HRLN_JSON_FreeTree(pNode);
        }
        return result;
    }
    if (a_pWriter->pRoot != nullptr) {
        HRLN_JSON_FreeTree(a_pWriter->pRoot);
    }
    a_pWriter->pRoot = pNode;
    return JSON_OK;
}

// The text is parsed and its tree placed, unnamed (preformatted) or under the
// given name (JSON member).
HRESULT32 DOM_PlaceParsed(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, HRLN_STRARG a_strJson)
{
    HRLN_JSON_PARAM* pTree = nullptr;
    // Parsing comes first, so malformed text leaves the writer's tree as it was.
    HRESULT32 result = HRLN_JSON_Parse(a_strJson, &pTree);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Malformed preformatted value\n");
    }
    if (DOM_InObject(a_pWriter) && !a_strName.IsMissing()) {
        result = HRLN_JSON_SetNameCopy(pTree, MSTR_Raw(a_strName), MSTR_Len(a_strName));
        if (HRLN_IS_ERROR(result)) {
            // The parsed tree is not attached yet, so it must be freed by hand. After a failed
            // DOM_Place below this would be a double free, as that call has already released it.
            HRLN_JSON_FreeTree(pTree);
            return result;
        }
    }
    result = DOM_Place(a_pWriter, pTree);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Enqueuing parameter failed\n");
    }
    return JSON_OK;
}

HRESULT32 DOM_WritePreformatted(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strText)
{
    return DOM_PlaceParsed(a_pWriter, nullptr, a_strText);
}

HRESULT32 DOM_WriteJson(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, HRLN_STRARG a_strJson)
{
    return DOM_PlaceParsed(a_pWriter, a_strName, a_strJson);
}

// A deep copy of the tree, placed as one item. Names stay with object members.
HRESULT32 DOM_WriteParam(HRLN_JSON_WRITER* a_pWriter, const HRLN_JSON_PARAM* a_pParam)
{
    // pTop is the root of the copy and pContainer the copied node now being filled. For {"a":[1]}
    // pContainer moves from null to the object, then to the array, which receives the 1, and back
    // up as each is left.
    HRLN_JSON_PARAM* pTop = nullptr;
    HRLN_JSON_PARAM* pContainer = nullptr;
    HRESULT32 result = HRLN_JSON_Walk(
        a_pParam,
        [&](const HRLN_JSON_PARAM* a_pNode, uint32_t) {
            HRLN_JSON_PARAM* pCopy = nullptr;
            HRESULT32 r = HRLN_JSON_NewParam(a_pNode->eType, &pCopy);
            if (HRLN_IS_ERROR(r)) {
                HRLN_FAIL(HRLN_LVL_PARAM, r, " Failed: Creating JSON param failed\n");
            }
            // Inside the copy the copied parent decides whether a name applies. The top node has
            // no such parent, so the writer's open node decides for it.
            const bool bMember = pContainer != nullptr ? pContainer->eType == HRLN_JSON_E_Type_Object : DOM_InObject(a_pWriter);
            if (bMember && HRLN_JSON_HasName(a_pNode)) {
                const MSTR mstrName = HRLN_JSON_NameOf(a_pNode);
                r = HRLN_JSON_SetNameCopy(pCopy, mstrName.strContent, mstrName.unLength);
            }
            // A scalar without value text, such as a null, stays without one in the copy.
            if (!HRLN_IS_ERROR(r) && !HRLN_JSON_TYPE_HAS_CHILDREN(a_pNode->eType) && a_pNode->pmstrValue != nullptr) {
                const MSTR mstrValue = HRLN_JSON_ValueOf(a_pNode);
                r = HRLN_JSON_SetValueCopy(pCopy, mstrValue.strContent, mstrValue.unLength);
            }
            // The copy is attached even if its name or value could not be set. It is then
            // reachable from pTop, and freeing pTop after the walk releases it as well.
            if (pContainer != nullptr) {
                HRLN_JSON_AppendChild(pContainer, pCopy);
            } else {
                pTop = pCopy;
            }
            if (HRLN_JSON_TYPE_HAS_CHILDREN(a_pNode->eType)) {
                pContainer = pCopy;
            }
            return HRLN_IS_ERROR(r) ? JSON_Retag(r) : JSON_OK;
        },
        [&](const HRLN_JSON_PARAM*, uint32_t) {
            // Leaving a container goes back to its parent in the copy, so the following siblings
            // are appended to the right node.
            pContainer = pContainer->pParent;
            return JSON_OK;
        });
    if (HRLN_IS_ERROR(result)) {
        // pTop is null if the very first node could not be created. Until DOM_Place takes it, the
        // partial copy belongs to this function.
        if (pTop != nullptr) {
            HRLN_JSON_FreeTree(pTop);
        }
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Writing JSON failed\n");
    }
    return DOM_Place(a_pWriter, pTop);
}

}  // namespace

// The order must match HRLN_JSON_BACKEND, as in the other back-ends' tables. Each integer width
// has its own template instance because the slots differ in parameter type. Binary buffers end up
// as string nodes holding hex text, by way of DOM_WriteString.
const HRLN_JSON_BACKEND HRLN_JWDOM = {
    DOM_BeginNode,
    DOM_EndNode,
    DOM_WriteBool,
    DOM_WriteUnsigned<uint8_t>,
    DOM_WriteUnsigned<uint16_t>,
    DOM_WriteUnsigned<uint32_t>,
    DOM_WriteSigned<int8_t>,
    DOM_WriteSigned<int16_t>,
    DOM_WriteSigned<int32_t>,
    DOM_WriteFloat,
    DOM_WriteDouble,
    DOM_WriteUnsigned<size_t>,
    DOM_WriteSigned<ptrdiff_t>,
    DOM_WriteString,
    DOM_WriteStandaloneString,
    DOM_WritePreformatted,
    DOM_WriteNull,
    DOM_WriteParam,
    DOM_WriteJson,
    HRLN_JSON_WriteBinBufferAsHex,
};
