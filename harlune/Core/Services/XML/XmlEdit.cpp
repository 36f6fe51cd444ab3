// Tree editing: create, link, move, copy and delete nodes, attributes and
// prolog processing instructions, and set names, contents and prolog fields.
// Every change of a read-only document is refused; every change marks the
// document modified.
#include "harlune/Core/Services/XML/XmlInternal.h"

#include "harlune/Core/Services/XML/XmlServices.h"

#include <algorithm>

namespace {

// Shares its status with other malformed results: HRLN_XML_DeleteXMLSheetPI returns the same code
// for a sheet without instructions, so a caller cannot tell a refused recursive link by the code
// alone.
constexpr HRESULT32 XML_RECURSIVE = XML_RESULT(ST_MALFORMED);

// The four kinds HRLN_XML_CreateNode accepts. It asks before allocating, so an unknown number
// never reaches XML_NewNode.
bool XML_IsKind(uint32_t a_unKind)
{
    return a_unKind == HRLN_XML_KIND_ELEMENT || a_unKind == HRLN_XML_KIND_CDATA || a_unKind == HRLN_XML_KIND_COMMENT ||
           a_unKind == HRLN_XML_KIND_TEXT;
}

// Whether a_ndeCandidate is a_ndeTop or lies below it.
bool XML_InSubtree(HRLN_XML_NODE a_ndeCandidate, HRLN_XML_NODE a_ndeTop)
{
    // Climbs the parent links, so the cost is the depth of the candidate and not the size of the
    // subtree. The first step compares the candidate itself, which is why a node counts as lying
    // in its own subtree.
    for (HRLN_XML_NODE nde = a_ndeCandidate; nde != nullptr; nde = nde->pParent) {
        if (nde == a_ndeTop) {
            return true;
        }
    }
    return false;
}

// A moved or inserted subtree belongs to the document it now lies in.
void XML_SetSubtreeSheet(HRLN_XML_NODE a_ndeTop, HRLN_XML_SHEET a_sht)
{
    // Preorder walk without recursion or a stack, so the depth of the tree does not matter. It
    // relies on correct parent links inside the subtree.
    HRLN_XML_NODE nde = a_ndeTop;
    while (nde != nullptr) {
        nde->p_shtXMLSheet = a_sht;
        if (nde->pFirstChild != nullptr) {
            nde = nde->pFirstChild;
            continue;
        }
        // Climbs from a finished branch to the nearest ancestor that has a next sibling. The test
        // against a_ndeTop comes first, so the walk never strays to the siblings of the top node,
        // which may belong to another place in the tree.
        while (nde != a_ndeTop && nde->pNextSibling == nullptr) {
            nde = nde->pParent;
        }
        nde = (nde == a_ndeTop) ? nullptr : nde->pNextSibling;
    }
}

// Writes all links around one node in both directions: its own, its parent's ends, its neighbours'
// and its children's. The neighbours must be adjacent children of a_ndeParent, or null at an end.
// It does not touch the unChildCount of the node itself, so a caller that hands it a longer child
// chain must correct that count, as the wrap case does.
void HRLN_XML_LinkNode(HRLN_XML_NODE a_ndeNode, HRLN_XML_NODE a_ndeParent, HRLN_XML_NODE a_ndePrev, HRLN_XML_NODE a_ndeNext,
                       HRLN_XML_NODE a_ndeFirstChild, HRLN_XML_NODE a_ndeLastChild)
{
    a_ndeNode->pParent = a_ndeParent;
    a_ndeNode->pPrevSibling = a_ndePrev;
    a_ndeNode->pNextSibling = a_ndeNext;
    a_ndeNode->pFirstChild = a_ndeFirstChild;
    a_ndeNode->pLastChild = a_ndeLastChild;
    if (a_ndeParent != nullptr) {
        // No previous sibling means the node is the new first child, and no next sibling means it
        // is the new last one. In an empty parent both hold, so both ends point to the node.
        if (a_ndePrev == nullptr) {
            a_ndeParent->pFirstChild = a_ndeNode;
        }
        if (a_ndeNext == nullptr) {
            a_ndeParent->pLastChild = a_ndeNode;
        }
        a_ndeParent->unChildCount++;
    }
    if (a_ndePrev != nullptr) {
        a_ndePrev->pNextSibling = a_ndeNode;
    }
    if (a_ndeNext != nullptr) {
        a_ndeNext->pPrevSibling = a_ndeNode;
    }
    // Needed for wrapping, where the adopted children still point to their old parent. The walk
    // follows pNextSibling to the end, so the chain must be joined and must end at the last child
    // before the call.
    for (HRLN_XML_NODE nde = a_ndeFirstChild; nde != nullptr; nde = nde->pNextSibling) {
        nde->pParent = a_ndeNode;
    }
}

// Decides everything that can refuse an insertion without changing a link, so HRLN_XML_MoveNode
// can ask first and HRLN_XML_InsertNode can fail with the tree untouched.
HRESULT32 XML_CheckInsert(HRLN_XML_NODE a_ndeNode, HRLN_XML_NODE a_ndeReference, uint32_t a_unInsertionFlags)
{
    // Without a reference the node just stands alone, so the flag has no meaning and any value
    // passes.
    if (a_ndeReference == nullptr) {
        return XML_OK;
    }
    // A reference inside the node's own subtree would link the node below itself.
    if (XML_InSubtree(a_ndeReference, a_ndeNode)) {
        HRLN_FAIL(HRLN_LVL_INFO, XML_RECURSIVE, "Recursive linking of nodes forbidden!\n");
    }
    switch (a_unInsertionFlags) {
    case HRLN_XML_INSERT_WRAP:
    case HRLN_XML_INSERT_BEFORE:
    case HRLN_XML_INSERT_AFTER:
    case HRLN_XML_INSERT_FIRST_CHILD:
    case HRLN_XML_INSERT_LAST_CHILD:
        return XML_OK;
    default:
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_FAILED), "Invalid insert flag.\n");
    }
}

// Links an unlinked node (with its own children) relative to the reference.
HRESULT32 HRLN_XML_InsertNode(HRLN_XML_NODE a_ndeNode, HRLN_XML_NODE a_ndeReference, uint32_t a_unInsertionFlags)
{
    // An error can only come from here or from the check below, before the first link is written.
    // HRLN_XML_CreateNode and HRLN_XML_CopyNode depend on this when they free the node after a
    // failure.
    XML_GUARD_PTR(a_ndeNode);
    const HRESULT32 r = XML_CheckInsert(a_ndeNode, a_ndeReference, a_unInsertionFlags);
    if (HRLN_IS_ERROR(r)) {
        return r;
    }
    if (a_ndeReference == nullptr) {
        // A stand-alone node keeps its subtree but belongs to no document.
        a_ndeNode->pParent = nullptr;
        // Only the node's own links are cleared. Former neighbours would keep pointing to it, so a
        // node that was in a tree must go through HRLN_XML_RemoveNode first.
        a_ndeNode->pPrevSibling = nullptr;
        a_ndeNode->pNextSibling = nullptr;
        XML_SetSubtreeSheet(a_ndeNode, nullptr);
        return XML_OK;
    }
    HRLN_XML_NODE ndeRef = a_ndeReference;
    HRLN_XML_NODE ndeParent = ndeRef->pParent;
    // Taken from the reference before any relinking, and given to the whole inserted subtree at
    // the end.
    HRLN_XML_SHEET sht = ndeRef->p_shtXMLSheet;
    switch (a_unInsertionFlags) {
    case HRLN_XML_INSERT_BEFORE:
        // The reference's old previous sibling becomes the node's. If it is null,
        // HRLN_XML_LinkNode makes the node the parent's first child; at top level there is no
        // parent, and only the sibling links change.
        HRLN_XML_LinkNode(a_ndeNode, ndeParent, ndeRef->pPrevSibling, ndeRef, a_ndeNode->pFirstChild, a_ndeNode->pLastChild);
        break;
    case HRLN_XML_INSERT_AFTER:
        HRLN_XML_LinkNode(a_ndeNode, ndeParent, ndeRef, ndeRef->pNextSibling, a_ndeNode->pFirstChild, a_ndeNode->pLastChild);
        break;
    case HRLN_XML_INSERT_FIRST_CHILD:
        // The reference itself is now the parent, and the indent below must be derived from it and
        // not from the reference's own parent.
        ndeParent = ndeRef;
        HRLN_XML_LinkNode(a_ndeNode, ndeRef, nullptr, ndeRef->pFirstChild, a_ndeNode->pFirstChild, a_ndeNode->pLastChild);
        break;
    case HRLN_XML_INSERT_LAST_CHILD:
        ndeParent = ndeRef;
        HRLN_XML_LinkNode(a_ndeNode, ndeRef, ndeRef->pLastChild, nullptr, a_ndeNode->pFirstChild, a_ndeNode->pLastChild);
        break;
    // XML_CheckInsert has refused unknown flags, so only wrap arrives here. With a parent, all its
    // children move below the node, not just the reference: for P with A, B, C and an empty N
    // placed around B, N gets A, B, C and a count of 3, and P is left with N alone and a count of
    // 1. A top-level reference is wrapped by itself.
    default: {  // wrap: the node takes the place of the reference's level
        HRLN_XML_NODE ndeMovedFirst = ndeParent ? ndeParent->pFirstChild : ndeRef;
        HRLN_XML_NODE ndeMovedLast = ndeParent ? ndeParent->pLastChild : ndeRef;
        const uint32_t unMoved = ndeParent ? ndeParent->unChildCount : 1;
        HRLN_XML_NODE ndePrev = ndeParent ? nullptr : ndeRef->pPrevSibling;
        HRLN_XML_NODE ndeNext = ndeParent ? nullptr : ndeRef->pNextSibling;
        if (ndeParent == nullptr) {
            // The reference leaves the top-level chain, whose neighbours were saved above for the
            // new node. If these links stayed, the reparenting walk in HRLN_XML_LinkNode would run
            // on and pull later top-level nodes below the new node.
            ndeRef->pPrevSibling = nullptr;
            ndeRef->pNextSibling = nullptr;
        } else {
            ndeParent->pFirstChild = nullptr;
            ndeParent->pLastChild = nullptr;
            // HRLN_XML_LinkNode adds one for the wrapping node, so the count must start from zero;
            // three old children would otherwise give 4 instead of 1.
            ndeParent->unChildCount = 0;
        }
        // Children the node already has stay in front of the adopted ones. A node holding X,
        // wrapped around A, B, C, ends with X, A, B, C and a count of 1 + 3 = 4.
        HRLN_XML_NODE ndeFirst = a_ndeNode->pFirstChild ? a_ndeNode->pFirstChild : ndeMovedFirst;
        if (a_ndeNode->pLastChild != nullptr) {
            // Both directions are joined before linking, because HRLN_XML_LinkNode reaches the
            // adopted children only by walking on from the first child.
            a_ndeNode->pLastChild->pNextSibling = ndeMovedFirst;
            ndeMovedFirst->pPrevSibling = a_ndeNode->pLastChild;
        }
        a_ndeNode->unChildCount += unMoved;
        HRLN_XML_LinkNode(a_ndeNode, ndeParent, ndePrev, ndeNext, ndeFirst, ndeMovedLast);
        // The document held the reference as its root; that reference is now one level down, so
        // the wrapping node has to take over the role.
        if (ndeParent == nullptr && sht != nullptr && sht->ndeRoot == ndeRef) {
            sht->ndeRoot = a_ndeNode;
        }
        break;
    }
    }
    if (ndeParent != nullptr) {
        // Two columns deeper than the parent: a last child of a reference that starts at 4 gets 6,
        // while a node put before that reference, whose parent starts at 2, gets 4. Descendants of
        // the inserted node keep their own indents.
        a_ndeNode->unStartIndent = ndeParent->unStartIndent + 2;
        a_ndeNode->unEndIndent = ndeRef->unEndIndent;
        a_ndeNode->unLayout |= XML_LAYOUT_BREAK_START | XML_LAYOUT_BREAK_END;
    } else {
        a_ndeNode->unStartIndent = 0;
        a_ndeNode->unEndIndent = 0;
    }
    // Runs after linking so that it covers the children adopted by a wrap as well as those the
    // node brought along.
    XML_SetSubtreeSheet(a_ndeNode, sht);
    return XML_OK;
}

// Unlinks a node from its parent and siblings; it keeps its own children.
void HRLN_XML_RemoveNode(HRLN_XML_NODE a_ndeNode)
{
    HRLN_XML_NODE ndeParent = a_ndeNode->pParent;
    HRLN_XML_NODE ndePrev = a_ndeNode->pPrevSibling;
    HRLN_XML_NODE ndeNext = a_ndeNode->pNextSibling;
    if (ndeParent != nullptr) {
        // The two end tests are independent: for an only child both apply, and the parent is left
        // with null at both ends.
        if (ndeParent->pFirstChild == a_ndeNode) {
            ndeParent->pFirstChild = ndeNext;
        }
        if (ndeParent->pLastChild == a_ndeNode) {
            ndeParent->pLastChild = ndePrev;
        }
        // The count is unsigned, and taking one from zero would wrap to a huge value.
        if (ndeParent->unChildCount > 0) {
            ndeParent->unChildCount--;
        }
    } else if (a_ndeNode->p_shtXMLSheet != nullptr && a_ndeNode->p_shtXMLSheet->ndeRoot == a_ndeNode) {
        // Other top-level nodes stay reachable from the document.
        a_ndeNode->p_shtXMLSheet->ndeRoot = ndeNext ? ndeNext : ndePrev;
    }
    if (ndePrev != nullptr) {
        ndePrev->pNextSibling = ndeNext;
    }
    if (ndeNext != nullptr) {
        ndeNext->pPrevSibling = ndePrev;
    }
    // Cleared last, so that a later insertion or XML_FreeNodeTree starts from a node without ties
    // to its old surroundings.
    a_ndeNode->pParent = nullptr;
    a_ndeNode->pPrevSibling = nullptr;
    a_ndeNode->pNextSibling = nullptr;
}

// A copy of one node without its children, not linked anywhere.
HRESULT32 XML_CopyOne(HRLN_XML_NODE a_ndeSrc, HRLN_XML_NODE* a_pndeCopy)
{
    *a_pndeCopy = nullptr;
    HRLN_XML_NODE ndeCopy = XML_NewNode(a_ndeSrc->unKind);
    if (ndeCopy == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NO_MEMORY), " Failed: Creation of node failed");
    }
    HRESULT32 r = XML_OK;
    // The whole tag name, prefix included, so that the copy keeps its namespace.
    if (a_ndeSrc->pmstrTagName != nullptr) {
        r = XML_StoreText(&ndeCopy->pmstrTagName, &ndeCopy->mstrTagName, &ndeCopy->byOwned, XML_OWN_NAME, HRLN_XML_MEM_COPY,
                          a_ndeSrc->pmstrTagName);
    }
    // Content is taken over only when the source's layout does not carry XML_LAYOUT_CHILDREN. A
    // failed tag name also skips this step and the attribute loop, and ends in the common cleanup
    // below.
    if (HRLN_IS_SUCCESS(r) && !(a_ndeSrc->unLayout & XML_LAYOUT_CHILDREN) && a_ndeSrc->pmstrContent != nullptr) {
        r = XML_StoreText(&ndeCopy->pmstrContent, &ndeCopy->mstrContent, &ndeCopy->byOwned, XML_OWN_CONTENT,
                          HRLN_XML_MEM_COPY, a_ndeSrc->pmstrContent);
        if (HRLN_IS_ERROR(r)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, r, " Failed: Copy failed.\n");
        }
    }
    // Goes from the first attribute to the last and stops at the first failure. An attribute
    // without a stored value is added with an empty string in its place.
    for (HRLN_XML_ATTRIBUTE pAttr = a_ndeSrc->pFirstAttribute; pAttr != nullptr && HRLN_IS_SUCCESS(r); pAttr = pAttr->pNext) {
        static const char s_strEmpty[1] = {'\0'};
        r = HRLN_XML_internal_AddAttribute(ndeCopy, HRLN_XML_MEM_COPY, pAttr->pmstrAttrName,
                                           pAttr->pmstrValue ? HRLN_STRARG(pAttr->pmstrValue) : HRLN_STRARG(s_strEmpty));
    }
    if (HRLN_IS_ERROR(r)) {
        // Frees the half-built copy with whatever it holds so far; the caller's pointer is still
        // null from the start of the function.
        XML_FreeNodeTree(ndeCopy);
        return r;
    }
    ndeCopy->unLayout = a_ndeSrc->unLayout;
    ndeCopy->unStartIndent = a_ndeSrc->unStartIndent;
    ndeCopy->unEndIndent = a_ndeSrc->unEndIndent;
    *a_pndeCopy = ndeCopy;
    return XML_OK;
}

void XML_AppendLast(HRLN_XML_NODE a_ndeParent, HRLN_XML_NODE a_ndeChild)
{
    // Passes null for the child's own children, so it fits only a node that has none yet, such as
    // a fresh result of XML_CopyOne. Using it on a node with children would drop them.
    HRLN_XML_LinkNode(a_ndeChild, a_ndeParent, a_ndeParent->pLastChild, nullptr, nullptr, nullptr);
}

// Copies the descendants of a_ndeSrc below a_ndeCopy, walked without recursion.
HRESULT32 XML_CopyChildren(HRLN_XML_NODE a_ndeSrc, HRLN_XML_NODE a_ndeCopy)
{
    HRLN_XML_NODE ndeSrc = a_ndeSrc->pFirstChild;
    // Invariant of the walk: ndeDstParent is the copy of ndeSrc's parent. Going down makes the new
    // copy the parent, and each climb in the source is matched by one climb in the copy.
    HRLN_XML_NODE ndeDstParent = a_ndeCopy;
    while (ndeSrc != nullptr) {
        HRLN_XML_NODE ndeNew = nullptr;
        const HRESULT32 r = XML_CopyOne(ndeSrc, &ndeNew);
        if (HRLN_IS_ERROR(r)) {
            // Copies made so far stay linked below a_ndeCopy, so the caller can release them all
            // by freeing that one node.
            HRLN_FAIL(HRLN_LVL_INFO, r, " Failed: Copying child node failed\n");
        }
        XML_AppendLast(ndeDstParent, ndeNew);
        if (ndeSrc->pFirstChild != nullptr) {
            ndeSrc = ndeSrc->pFirstChild;
            ndeDstParent = ndeNew;
            continue;
        }
        // Example: for R with children A and B, where A holds X, the walk goes A, X, climbs to A,
        // then takes B with ndeDstParent back at the copy of R. After B it climbs to R and ends.
        while (ndeSrc != a_ndeSrc && ndeSrc->pNextSibling == nullptr) {
            ndeSrc = ndeSrc->pParent;
            ndeDstParent = ndeDstParent->pParent;
        }
        ndeSrc = (ndeSrc == a_ndeSrc) ? nullptr : ndeSrc->pNextSibling;
    }
    return XML_OK;
}

HRLN_XML_SHEET XML_SheetOf(HRLN_XML_NODE a_nde)
{
    return a_nde != nullptr ? a_nde->p_shtXMLSheet : nullptr;
}

}  // namespace

HRESULT32 HRLN_XML_CreateNode(HRLN_XML_NODE a_ndeReference, uint32_t a_unInsertionFlags, uint32_t a_unKind,
                              HRLN_XML_NODE* a_pndeValue)
{
    XML_GUARD_PTR(a_pndeValue);
    *a_pndeValue = nullptr;
    XML_GUARD_RUNNING();
    if (!XML_IsKind(a_unKind)) {
        HRLN_FAIL(HRLN_LVL_PARAM, XML_RESULT(ST_NULL_PARAM), "Unknown node kind %u.\n", static_cast<unsigned>(a_unKind));
    }
    // Flag and write protection matter only when there is a tree to link into; without a reference
    // the node is created unattached.
    if (a_ndeReference != nullptr) {
        HRLN_GUARD_SCALAR(MODULE_XML, a_unInsertionFlags);
        XML_GUARD_WRITABLE(a_ndeReference->p_shtXMLSheet);
    }
    HRLN_XML_NODE nde = XML_NewNode(a_unKind);
    if (nde == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NO_MEMORY), " Failed: Creation of node failed");
    }
    const HRESULT32 r = HRLN_XML_InsertNode(nde, a_ndeReference, a_unInsertionFlags);
    if (HRLN_IS_ERROR(r)) {
        // The failed insertion linked nothing, so the new node can be freed without being removed
        // first.
        XML_FreeNodeTree(nde);
        HRLN_FAIL(HRLN_LVL_INFO, r, " Failed: Insert Created Node in Tree failed ");
    }
    XML_MarkModified(XML_SheetOf(a_ndeReference));
    *a_pndeValue = nde;
    return XML_OK;
}

HRESULT32 HRLN_XML_MoveNode(HRLN_XML_NODE a_ndeNode, uint32_t a_unInsertionFlags, HRLN_XML_NODE a_ndeDestinationNode)
{
    XML_GUARD_RUNNING();
    XML_GUARD_PTR(a_ndeNode);
    XML_GUARD_WRITABLE(a_ndeNode->p_shtXMLSheet);
    // A move changes two documents, the one the node leaves and the one it enters, so both must be
    // writable.
    XML_GUARD_WRITABLE(XML_SheetOf(a_ndeDestinationNode));
    if (a_ndeDestinationNode != nullptr) {
        HRLN_GUARD_SCALAR(MODULE_XML, a_unInsertionFlags);
    }
    // Checked before the node leaves its place, so that a refused move loses nothing.
    HRESULT32 r = XML_CheckInsert(a_ndeNode, a_ndeDestinationNode, a_unInsertionFlags);
    if (HRLN_IS_ERROR(r)) {
        HRLN_FAIL(HRLN_LVL_INFO, r, " Failed: Insert moved node in tree failed");
    }
    // HRLN_XML_InsertNode overwrites the node's document pointer, so the old one is saved here to
    // be marked afterwards.
    HRLN_XML_SHEET shtOld = a_ndeNode->p_shtXMLSheet;
    HRLN_XML_RemoveNode(a_ndeNode);
    // The same flag and reference have just passed XML_CheckInsert. Removing the node does not
    // alter the reference's ancestors, so the repeated check gives the same answer.
    r = HRLN_XML_InsertNode(a_ndeNode, a_ndeDestinationNode, a_unInsertionFlags);
    if (HRLN_IS_ERROR(r)) {
        HRLN_FAIL(HRLN_LVL_INFO, r, " Failed: Insert moved node in tree failed");
    }
    XML_MarkModified(shtOld);
    XML_MarkModified(a_ndeNode->p_shtXMLSheet);
    return XML_OK;
}

HRESULT32 HRLN_XML_CopyNode(HRLN_XML_NODE a_ndeSrcNode, HRLN_XML_NODE a_ndeReference, uint32_t a_unInsertionFlags,
                            uint32_t a_unDeep, HRLN_XML_NODE* a_pndeCopy)
{
    if (a_pndeCopy != nullptr) {
        *a_pndeCopy = nullptr;
    }
    XML_GUARD_RUNNING();
    XML_GUARD_PTR(a_ndeSrcNode);
    // Only the destination has to be writable. The source is just read, so nodes can be copied out
    // of a read-only document.
    if (a_ndeReference != nullptr) {
        HRLN_GUARD_SCALAR(MODULE_XML, a_unInsertionFlags);
        XML_GUARD_WRITABLE(a_ndeReference->p_shtXMLSheet);
    }
    // The copy is built apart and linked last, so that copying a node into its
    // own subtree never walks the nodes it is making.
    HRLN_XML_NODE ndeCopy = nullptr;
    HRESULT32 r = XML_CopyOne(a_ndeSrcNode, &ndeCopy);
    if (HRLN_IS_SUCCESS(r) && a_unDeep != 0) {
        r = XML_CopyChildren(a_ndeSrcNode, ndeCopy);
    }
    if (HRLN_IS_SUCCESS(r)) {
        r = HRLN_XML_InsertNode(ndeCopy, a_ndeReference, a_unInsertionFlags);
    }
    if (HRLN_IS_ERROR(r)) {
        // XML_CopyOne leaves null on failure. After a later failure ndeCopy holds the whole
        // partial copy, still unlinked, and is freed with its descendants.
        if (ndeCopy != nullptr) {
            XML_FreeNodeTree(ndeCopy);
        }
        HRLN_FAIL(HRLN_LVL_INFO, r, " Failed: Creation of node failed");
    }
    // The insertion may have added break flags to the copy; this puts the source's layout back in
    // their place.
    ndeCopy->unLayout = a_ndeSrcNode->unLayout;
    XML_MarkModified(XML_SheetOf(a_ndeReference));
    if (a_pndeCopy != nullptr) {
        *a_pndeCopy = ndeCopy;
    }
    return XML_OK;
}

HRESULT32 HRLN_XML_DeleteNode(HRLN_XML_NODE a_ndeNode)
{
    XML_GUARD_PTR(a_ndeNode);
    XML_GUARD_WRITABLE(a_ndeNode->p_shtXMLSheet);
    // Read before the node is freed, since the document must still be marked afterwards. The node
    // is unlinked first so that no parent, sibling or root pointer is left to freed memory.
    HRLN_XML_SHEET sht = a_ndeNode->p_shtXMLSheet;
    HRLN_XML_RemoveNode(a_ndeNode);
    XML_FreeNodeTree(a_ndeNode);
    XML_MarkModified(sht);
    return XML_OK;
}

HRESULT32 HRLN_XML_AddAttribute(HRLN_XML_NODE a_ndeNode, uint32_t a_unMemFlag, HRLN_STRARG a_pmstrName, HRLN_STRARG a_pmstrValue)
{
    XML_BEGIN_NODE_EDIT(a_ndeNode, a_pmstrName);
    const HRESULT32 r = HRLN_XML_internal_AddAttribute(a_ndeNode, a_unMemFlag, a_pmstrName, a_pmstrValue);
    if (HRLN_IS_ERROR(r)) {
        HRLN_FAIL(HRLN_LVL_INFO, r, " Failed: Attribute creation and linking failed\n");
    }
    XML_MarkModified(a_ndeNode->p_shtXMLSheet);
    return XML_OK;
}

// Removes the first attribute that matches, and no more. If the value argument is missing, the
// name alone decides.
HRESULT32 HRLN_XML_DeleteAttribute(HRLN_XML_NODE a_ndeNode, HRLN_STRARG a_pmstrName, HRLN_STRARG a_pmstrValue)
{
    XML_BEGIN_NODE_EDIT(a_ndeNode, a_pmstrName);
    const bool bLocal = XML_HasNoPrefix(a_pmstrName);
    // The list is singly linked: ppAttr is the link to rewrite, be it the node's head or a pNext
    // field, and pBefore is the attribute in front. The latter is needed only to correct
    // pLastAttribute, and it is null when the first attribute goes, which is right for a list of
    // one.
    HRLN_XML_ATTRIBUTE pBefore = nullptr;
    for (HRLN_XML_ATTRIBUTE* ppAttr = &a_ndeNode->pFirstAttribute; *ppAttr != nullptr;
         pBefore = *ppAttr, ppAttr = &(*ppAttr)->pNext) {
        HRLN_XML_ATTRIBUTE pAttr = *ppAttr;
        if (!XML_NameMatches(pAttr->pmstrAttrName, a_pmstrName, bLocal, false)) {
            continue;
        }
        if (!a_pmstrValue.IsMissing() && pAttr->pmstrValue != nullptr &&
            !XML_StrEqual(pAttr->pmstrValue->strContent, pAttr->pmstrValue->unLength, MSTR_Raw(a_pmstrValue),
                          MSTR_Len(a_pmstrValue), false)) {
            continue;
        }
        *ppAttr = pAttr->pNext;
        if (a_ndeNode->pLastAttribute == pAttr) {
            a_ndeNode->pLastAttribute = pBefore;
        }
        XML_FreeAttribute(pAttr);
        XML_MarkModified(a_ndeNode->p_shtXMLSheet);
        return XML_OK;
    }
    HRLN_FAIL(HRLN_LVL_VERBOSE, XML_RESULT(ST_NOT_FOUND), "Attribute not found.\n");
}

HRESULT32 HRLN_XML_AddXMLSheetPI(HRLN_XML_SHEET a_shtXMLSheet, uint32_t a_unMemFlag, HRLN_STRARG a_pmstrPI)
{
    XML_BEGIN_SHEET_EDIT(a_shtXMLSheet, a_pmstrPI);
    auto* pPI = static_cast<HRLN_XML_PT_internalPI*>(XML_MemNewZeroed(sizeof(HRLN_XML_PT_internalPI)));
    if (pPI == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NO_MEMORY), " Failed: Create new PI failed");
    }
    // Set before XML_StoreText can fail, so that XML_FreePIList meets an initialised view. The
    // zeroed pNext makes the new entry a list of one, and the error path frees nothing else.
    pPI->mstrText = MSTR_EMPTY_VIEW();
    const HRESULT32 r = XML_StoreText(&pPI->pmstrText, &pPI->mstrText, &pPI->byOwned, XML_OWN_NAME, a_unMemFlag, a_pmstrPI);
    if (HRLN_IS_ERROR(r)) {
        XML_FreePIList(pPI);
        return r;
    }
    XML_AppendPI(a_shtXMLSheet, pPI);
    XML_MarkModified(a_shtXMLSheet);
    return XML_OK;
}

HRESULT32 HRLN_XML_DeleteXMLSheetPI(HRLN_XML_SHEET a_shtXMLSheet, HRLN_STRARG a_pmstrPITarget)
{
    XML_GUARD_RUNNING();
    XML_GUARD_PTR(a_shtXMLSheet);
    XML_GUARD_PTR(a_pmstrPITarget);
    HRLN_XML_SHEET shtWork = a_shtXMLSheet;
    XML_GUARD_WRITABLE(shtWork);
    if (shtWork->p_piRoot == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_MALFORMED), "shtWork->p_piRoot was HRLN_NULL PI not found");
    }
    XML_MarkModified(shtWork);
    HRLN_XML_PT_internalPI* pBefore = nullptr;
    // The argument is compared with the whole stored text of an instruction, and the first match
    // is unlinked. As with attributes, the entry in front is remembered so that p_piLast can step
    // back when the last one goes.
    for (HRLN_XML_PT_internalPI** ppPI = &shtWork->p_piRoot; *ppPI != nullptr; pBefore = *ppPI, ppPI = &(*ppPI)->pNext) {
        HRLN_XML_PT_internalPI* pPI = *ppPI;
        if (XML_StrEqual(XML_Raw(pPI->pmstrText), XML_Len(pPI->pmstrText), MSTR_Raw(a_pmstrPITarget), MSTR_Len(a_pmstrPITarget),
                         false)) {
            *ppPI = pPI->pNext;
            if (shtWork->p_piLast == pPI) {
                shtWork->p_piLast = pBefore;
            }
            // XML_FreePIList frees a list, so the entry must be cut off first, or the instructions
            // behind it would go too while the document still links to them.
            pPI->pNext = nullptr;
            XML_FreePIList(pPI);
            return XML_OK;
        }
    }
    return XML_OK;
}

HRESULT32 HRLN_XML_SetTagName(HRLN_XML_NODE a_ndeNode, uint32_t a_unMemFlag, HRLN_STRARG a_pmstrName)
{
    XML_BEGIN_NODE_EDIT(a_ndeNode, a_pmstrName);
    const HRESULT32 r = XML_StoreText(&a_ndeNode->pmstrTagName, &a_ndeNode->mstrTagName, &a_ndeNode->byOwned, XML_OWN_NAME,
                                      a_unMemFlag, a_pmstrName);
    if (HRLN_IS_SUCCESS(r)) {
        XML_MarkModified(a_ndeNode->p_shtXMLSheet);
    }
    return r;
}

HRESULT32 HRLN_XML_SetDTD(HRLN_XML_SHEET a_shtSheet, uint32_t a_unMemFlag, HRLN_STRARG a_pmstrValue)
{
    XML_BEGIN_SHEET_EDIT(a_shtSheet, a_pmstrValue);
    // The sheet records ownership of its DTD as an option flag, while XML_StoreText works on an
    // ownership byte. The flag is turned into a byte for the call and back again before the result
    // is looked at, so it follows what XML_StoreText did in either case.
    uint8_t byOwned = a_shtSheet->XML_SheetOptions.bfOwnsDTD ? XML_OWN_NAME : 0;
    const HRESULT32 r = XML_StoreText(&a_shtSheet->pmstrDTD, &a_shtSheet->mstrDTD, &byOwned, XML_OWN_NAME, a_unMemFlag,
                                      a_pmstrValue);
    a_shtSheet->XML_SheetOptions.bfOwnsDTD = (byOwned & XML_OWN_NAME) ? 1 : 0;
    if (HRLN_IS_SUCCESS(r)) {
        XML_MarkModified(a_shtSheet);
    }
    return r;
}

// CDATA and comments cannot hold escapes, so text that would close them is refused; other kinds
// get & and < escaped. The input is taken as plain text, so an & that already begins an entity is
// escaped again: &amp; becomes &amp;amp;.
HRESULT32 HRLN_XML_SetContent(HRLN_XML_NODE a_ndeNode, uint32_t a_unMemFlag, HRLN_STRARG a_pmstrValue)
{
    XML_BEGIN_NODE_EDIT(a_ndeNode, a_pmstrValue);
    const char* str = MSTR_Raw(a_pmstrValue);
    const uint32_t unLen = MSTR_Len(a_pmstrValue);
    const char* strEnd = str + unLen;
    HRESULT32 r = XML_OK;
    if (a_ndeNode->unKind == HRLN_XML_KIND_CDATA || a_ndeNode->unKind == HRLN_XML_KIND_COMMENT) {
        // Sections hold their text as it is; a terminator inside would end them early.
        const bool bCData = a_ndeNode->unKind == HRLN_XML_KIND_CDATA;
        // A comment may not contain two hyphens, nor end in one, because that hyphen would join
        // the closing marker. The length test keeps strEnd[-1] from reading in front of an empty
        // text.
        const bool bBreaks = bCData ? XML_FindText(str, strEnd, "]]>", 3) != nullptr
                                    : (XML_FindText(str, strEnd, "--", 2) != nullptr || (unLen > 0 && strEnd[-1] == '-'));
        if (bBreaks) {
            HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NULL_PARAM), "Content would end the %s early.\n",
                      bCData ? "CDATA section" : "comment");
        }
        r = XML_StoreText(&a_ndeNode->pmstrContent, &a_ndeNode->mstrContent, &a_ndeNode->byOwned, XML_OWN_CONTENT,
                          a_unMemFlag, a_pmstrValue);
    } else {
        // First pass: sizes the result, with 5 characters for &amp; and 4 for &lt;. The text a<b&c
        // has 5 characters and needs 1 + 4 + 1 + 5 + 1 = 12.
        uint32_t unOut = 0;
        for (const char* p = str; p < strEnd; ++p) {
            unOut += (*p == '&') ? 5 : (*p == '<') ? 4 : 1;
        }
        // Each escape makes the text longer, so equal lengths mean there is nothing to escape, and
        // the caller's string can be stored as it is under its own memory flag.
        if (unOut == unLen) {
            r = XML_StoreText(&a_ndeNode->pmstrContent, &a_ndeNode->mstrContent, &a_ndeNode->byOwned, XML_OWN_CONTENT,
                              a_unMemFlag, a_pmstrValue);
        } else {
            MSTR* pmstrNew = nullptr;
            char* strOut = nullptr;
            r = XML_StrCreatePreset(unOut, &pmstrNew, &strOut);
            if (HRLN_IS_ERROR(r)) {
                HRLN_BAILOUT(HRLN_LVL_INFO, r, " Failed: Could not prepare string.\n");
                XML_MarkModified(a_ndeNode->p_shtXMLSheet);
                return r;
            }
            // Second pass: must replace exactly the characters counted above, since the buffer was
            // sized by that count. A new escape has to be added in both loops.
            for (const char* p = str; p < strEnd; ++p) {
                const char* strRepl = (*p == '&') ? "&amp;" : (*p == '<') ? "&lt;" : nullptr;
                if (strRepl != nullptr) {
                    const size_t unRepl = std::strlen(strRepl);
                    std::memcpy(strOut, strRepl, unRepl);
                    strOut += unRepl;
                } else {
                    *strOut++ = *p;
                }
            }
            // The escaped string was made here, so the node adopts it whatever memory flag the
            // caller gave.
            r = XML_StoreText(&a_ndeNode->pmstrContent, &a_ndeNode->mstrContent, &a_ndeNode->byOwned, XML_OWN_CONTENT,
                              HRLN_XML_MEM_ADOPT, static_cast<const MSTR*>(pmstrNew));
        }
    }
    XML_MarkModified(a_ndeNode->p_shtXMLSheet);
    return r;
}

HRESULT32 HRLN_XML_SetXMLSheetBom(HRLN_XML_SHEET a_shtXMLSheet, HRLN_STRARG a_pmstrValue)
{
    XML_BEGIN_SHEET_EDIT(a_shtXMLSheet, a_pmstrValue);
    // Longer values are cut to 7 bytes. The whole field is zeroed before copying, so a shorter
    // mark leaves no bytes of an earlier one, and an empty value clears it.
    const uint32_t unLen = std::min<uint32_t>(MSTR_Len(a_pmstrValue), 7);
    std::memset(a_shtXMLSheet->strBOM, 0, sizeof(a_shtXMLSheet->strBOM));
    if (unLen > 0) {
        std::memcpy(a_shtXMLSheet->strBOM, MSTR_Raw(a_pmstrValue), unLen);
    }
    XML_MarkModified(a_shtXMLSheet);
    return XML_OK;
}

HRESULT32 HRLN_XML_SetXMLSheetAttribute(HRLN_XML_SHEET a_shtXMLSheet, HRLN_STRARG a_pmstrAttributeName, HRLN_STRARG a_pmstrValue)
{
    XML_GUARD_RUNNING();
    XML_GUARD_PTR(a_shtXMLSheet);
    XML_GUARD_PTR(a_pmstrAttributeName);
    XML_GUARD_PTR(a_pmstrValue);
    XML_GUARD_WRITABLE(a_shtXMLSheet);
    const char* strName = MSTR_Raw(a_pmstrAttributeName);
    const uint32_t unNameLen = MSTR_Len(a_pmstrAttributeName);
    const char* strValue = MSTR_Raw(a_pmstrValue);
    const uint32_t unValueLen = MSTR_Len(a_pmstrValue);
    // The name selects a fixed field of the sheet and the number of characters it may take,
    // leaving one more for the terminator. An unknown name is refused before anything is written.
    char* strField = nullptr;
    uint32_t unMax = 0;
    if (XML_StrEqual(strName, unNameLen, "version", 7, false)) {
        strField = a_shtXMLSheet->strVersion;
        unMax = 9;
    } else if (XML_StrEqual(strName, unNameLen, "encoding", 8, false)) {
        strField = a_shtXMLSheet->strEncoding;
        unMax = 19;
    } else if (XML_StrEqual(strName, unNameLen, "standalone", 10, false)) {
        strField = a_shtXMLSheet->strStandalone;
        unMax = 3;
        // The flag is kept in step with the text field: it is set for yes and cleared for other
        // values.
        a_shtXMLSheet->XML_SheetOptions.bfStandalone = XML_StrEqual(strValue, unValueLen, "yes", 3, false) ? 1 : 0;
    } else {
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NULL_PARAM), "AttributeName not allowed");
    }
    // Too long a value is cut without an error: an encoding of 25 characters keeps its first 19,
    // with the terminator at index 19. An empty value copies nothing and leaves an empty string.
    const uint32_t unCopy = std::min(unValueLen, unMax);
    if (unCopy > 0) {
        std::memcpy(strField, strValue, unCopy);
    }
    strField[unCopy] = '\0';
    XML_MarkModified(a_shtXMLSheet);
    return XML_OK;
}
