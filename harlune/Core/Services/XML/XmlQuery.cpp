// Navigation and queries. Nothing here expands or changes a document; every
// string handed out is a view into the document or its source text.
#include "harlune/Core/Services/XML/XmlInternal.h"

#include "harlune/Core/Services/XML/XmlServices.h"

namespace {

constexpr HRESULT32 XML_NOT_FOUND = XML_RESULT(ST_NOT_FOUND);
// Keeps the low seven bits, the part that names the navigation step. The step switches compare
// whole values, so other flags sharing the word, such as HRLN_XML_NAV_IGNORE_CASE, have to be
// masked off first.
constexpr uint32_t XML_NAV_MASK = 0x7F;

// One navigation step; the step that follows it (first child continues with
// next siblings, last sibling with previous siblings).
HRLN_XML_NODE XML_NavStep(HRLN_XML_NODE a_nde, uint32_t* a_punStep, bool a_bFirst, uint32_t a_unKindMask)
{
    switch (*a_punStep) {
    case HRLN_XML_NAV_PARENT:
        // A parent is offered on the first step only. If its kind is not wanted the search ends
        // with null; it does not climb on to the grandparent.
        return a_bFirst ? a_nde->pParent : nullptr;
    case HRLN_XML_NAV_FIRST_CHILD:
        *a_punStep = HRLN_XML_NAV_NEXT_SIBLING;
        return a_nde->pFirstChild;
    case HRLN_XML_NAV_PREV_SIBLING:
        // Sibling links are followed only below a parent, so a node without one has no siblings in
        // either direction.
        return a_nde->pParent ? a_nde->pPrevSibling : nullptr;
    case HRLN_XML_NAV_NEXT_SIBLING:
        return a_nde->pParent ? a_nde->pNextSibling : nullptr;
    case HRLN_XML_NAV_FIRST_SIBLING:
        *a_punStep = HRLN_XML_NAV_NEXT_SIBLING;
        // The first sibling is reached through the parent, so the result can be the starting node
        // itself.
        return a_nde->pParent ? a_nde->pParent->pFirstChild : nullptr;
    case HRLN_XML_NAV_LAST_SIBLING:
        *a_punStep = HRLN_XML_NAV_PREV_SIBLING;
        return a_nde->pParent ? a_nde->pParent->pLastChild : nullptr;
    case HRLN_XML_NAV_ROOT: {
        // A root is handed out only when the caller's mask includes elements, and only for a node
        // that belongs to a sheet.
        if (!(a_unKindMask & HRLN_XML_KIND_ELEMENT) || a_nde->p_shtXMLSheet == nullptr) {
            return nullptr;
        }
        // One step only: a root of another kind (a document that is one CDATA
        // section) must not be asked for again and again.
        HRLN_XML_NODE ndeRoot = a_nde->p_shtXMLSheet->ndeRoot;
        return (ndeRoot != nullptr && (ndeRoot->unKind & a_unKindMask)) ? ndeRoot : nullptr;
    }
    default:
        return nullptr;
    }
}

// Flags for the candidates after the first one of FindNodeBy*: 0 means the
// navigation yields a single candidate.
uint32_t XML_FollowingStep(uint32_t a_unNav)
{
    switch (a_unNav) {
    case HRLN_XML_NAV_FIRST_CHILD:
    case HRLN_XML_NAV_FIRST_SIBLING:
    case HRLN_XML_NAV_NEXT_SIBLING:
        return HRLN_XML_NAV_NEXT_SIBLING;
    case HRLN_XML_NAV_LAST_SIBLING:
    case HRLN_XML_NAV_PREV_SIBLING:
        return HRLN_XML_NAV_PREV_SIBLING;
    // Parent and root land here: they lead to one node, so there is nothing further to try.
    default:
        return 0;
    }
}

// Walks the candidates of FindNodeByTagname and FindNodeByAttribute.
template <class MATCH>
HRESULT32 XML_FindNode(HRLN_XML_NODE a_ndeNode, uint32_t a_unNavigationFlags, HRLN_XML_NODE* a_pndeValue, MATCH a_fnMatch)
{
    HRLN_XML_NODE nde = nullptr;
    // Candidates of every kind are fetched, so the matcher also sees nodes that are not elements
    // and may have no tag name.
    HRESULT32 r = HRLN_XML_GetNode(a_ndeNode, a_unNavigationFlags, HRLN_XML_KIND_ALL, &nde);
    const uint32_t unNext = XML_FollowingStep(a_unNavigationFlags & XML_NAV_MASK);
    while (HRLN_IS_SUCCESS(r) && nde != nullptr) {
        if (a_fnMatch(nde)) {
            *a_pndeValue = nde;
            return XML_OK;
        }
        // Without this stop, a parent or root that does not match would be followed by a call with
        // step 0.
        if (unNext == 0) {
            break;
        }
        // The node is passed by value, so the same variable can serve as both start and result.
        // Each call moves one candidate along, and a null result ends the loop.
        r = HRLN_XML_GetNode(nde, unNext, HRLN_XML_KIND_ALL, &nde);
    }
    // Running out of candidates is not an error: the caller gets XML_OK and the null it stored in
    // *a_pndeValue beforehand, so it must test the node as well as the result.
    return HRLN_IS_ERROR(r) ? r : XML_OK;
}

// Picks the text for the typed getters: the node's content when no attribute name was given,
// otherwise the value of that attribute, matched by its full name. Empty text is reported as
// XML_NOT_FOUND, just like an absent attribute, so the converters need not handle it.
HRESULT32 XML_ValueText(HRLN_XML_NODE a_pNode, HRLN_STRARG a_strAttributeName, MSTR* a_pmstrText)
{
    const HRESULT32 r = a_strAttributeName.IsMissing() ? HRLN_XML_GetContent(a_pNode, a_pmstrText)
                                                       : HRLN_XML_QueryAttributeByName(a_pNode, a_strAttributeName, 1, a_pmstrText);
    if (HRLN_IS_ERROR(r)) {
        return r;
    }
    return a_pmstrText->unLength == 0 ? XML_NOT_FOUND : XML_OK;
}

}  // namespace

// Repeats the step until a node of a wanted kind turns up or the navigation runs out. With the
// children text, comment, element and a mask for elements only, FIRST_CHILD yields the text,
// XML_NavStep switches the step to NEXT_SIBLING, and the third pass returns the element. Finding
// nothing is XML_OK with a null node.
HRESULT32 HRLN_XML_GetNode(HRLN_XML_NODE a_ndeNode, uint32_t a_unNavigationFlags, uint32_t a_unKindMask,
                           HRLN_XML_NODE* a_pndeValue)
{
    XML_BEGIN_QUERY(a_pndeValue, nullptr, a_ndeNode);
    HRLN_GUARD_SCALAR(MODULE_XML, a_unNavigationFlags);
    uint32_t unStep = a_unNavigationFlags & XML_NAV_MASK;
    HRLN_XML_NODE nde = a_ndeNode;
    bool bFirst = true;
    for (;;) {
        nde = XML_NavStep(nde, &unStep, bFirst, a_unKindMask);
        // Cleared after the first pass so that a parent step cannot be repeated.
        bFirst = false;
        if (nde == nullptr || (nde->unKind & a_unKindMask) != 0) {
            break;
        }
    }
    *a_pndeValue = nde;
    return XML_OK;
}

// Tells whether the node is the first among its siblings of the given kinds. With the children
// comment, element, the element is first for an element mask but not for HRLN_XML_KIND_ALL. A node
// whose own kind is outside the mask is never first, unless it has no parent.
uint32_t HRLN_XML_IsFirstChild(HRLN_XML_NODE a_ndeNode, uint32_t a_unKindMask)
{
    if (a_ndeNode == nullptr) {
        return 0;
    }
    // A node without a parent counts as first whatever the mask says.
    if (a_ndeNode->pParent == nullptr) {
        return 1;
    }
    HRLN_XML_NODE nde = a_ndeNode->pParent->pFirstChild;
    while (nde != nullptr && (nde->unKind & a_unKindMask) == 0) {
        nde = nde->pNextSibling;
    }
    return nde == a_ndeNode ? 1 : 0;
}

HRESULT32 HRLN_XML_GetChildCount(HRLN_XML_NODE a_ndeNode, uint32_t a_unKindMask, uint32_t* a_punChildCount)
{
    XML_BEGIN_QUERY(a_punChildCount, 0, a_ndeNode);
    // The stored count answers this without a walk, which holds only while code that links or
    // unlinks children keeps unChildCount in step with the list.
    if (a_unKindMask == HRLN_XML_KIND_ALL) {
        *a_punChildCount = a_ndeNode->unChildCount;
        return XML_OK;
    }
    uint32_t unCount = 0;
    for (HRLN_XML_NODE nde = a_ndeNode->pFirstChild; nde != nullptr; nde = nde->pNextSibling) {
        if (nde->unKind & a_unKindMask) {
            ++unCount;
        }
    }
    *a_punChildCount = unCount;
    return XML_OK;
}

HRESULT32 HRLN_XML_GetTagName(HRLN_XML_NODE a_ndeNode, MSTR* a_pmstrName)
{
    XML_BEGIN_QUERY(a_pmstrName, MSTR_EMPTY_VIEW(), a_ndeNode);
    MSTR* pmstrTag = a_ndeNode->pmstrTagName;
    if (pmstrTag == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NOT_INITIALIZED),
                  "tmpNode->pmstrTagName was HRLN_NULL Node's TagName not existing.\n");
    }
    // A tag such as "br/" is cut to "br" here. The length is reduced in the node's own string, so
    // later readers of pmstrTagName see the shorter name too.
    if (pmstrTag->unLength > 0 && pmstrTag->strContent[pmstrTag->unLength - 1] == '/') {
        pmstrTag->unLength--;
    }
    // Tested after the cut, because a name that was just "/" is empty only now.
    if (pmstrTag->unLength == 0) {
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NOT_INITIALIZED),
                  "MSTR_Len(tmpNode->pmstrTagName)==0 was TRUE:\n    Node's TagName has zero length.\n");
    }
    const char* strLocal = nullptr;
    uint32_t unLocalLen = 0;
    // The caller gets the part that XML_LocalName selects, as a view into the node's own name, so
    // it must not be used after the node is gone.
    XML_LocalName(pmstrTag->strContent, pmstrTag->unLength, &strLocal, &unLocalLen);
    XML_SetView(a_pmstrName, strLocal, unLocalLen);
    return XML_OK;
}

HRESULT32 GetTagnameNamespace(HRLN_XML_NODE a_ndeNode, MSTR* a_pmstrPrefix)
{
    XML_BEGIN_QUERY(a_pmstrPrefix, MSTR_EMPTY_VIEW(), a_ndeNode);
    const MSTR* pmstrTag = a_ndeNode->pmstrTagName;
    if (pmstrTag == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NOT_INITIALIZED), "tmpNode->pmstrTagName was HRLN_NULL Node without TagName.\n");
    }
    // The first colon ends the prefix: in "svg:rect" it is at offset 3, so the view is the three
    // characters "svg". The null test comes first because memchr must not be given a null pointer,
    // even for length 0.
    const void* pColon = pmstrTag->strContent ? std::memchr(pmstrTag->strContent, ':', pmstrTag->unLength) : nullptr;
    // A tag without a colon gives an error result, though logged only as verbose. Callers that
    // accept unprefixed names have to expect it.
    if (pColon == nullptr) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, XML_RESULT(ST_NOT_INITIALIZED), "strActual was HRLN_NULL No Name space.\n");
    }
    XML_SetView(a_pmstrPrefix, pmstrTag->strContent, static_cast<uint32_t>(static_cast<const char*>(pColon) - pmstrTag->strContent));
    return XML_OK;
}

// Builds the name of the declaring attribute, "xmlns" or "xmlns:" plus the prefix, and looks for
// it on the node and then on each ancestor, so the nearest non-empty declaration wins. When none
// is found the result is still XML_OK, with an empty view.
HRESULT32 HRLN_XML_GetNamespaceUri(HRLN_XML_NODE a_ndeNode, HRLN_STRARG a_strPrefix, MSTR* a_pmstrUri)
{
    XML_BEGIN_QUERY(a_pmstrUri, MSTR_EMPTY_VIEW(), a_ndeNode);
    const uint32_t unPrefixLen = MSTR_Len(a_strPrefix);
    // Room for "xmlns:" (6), the prefix and the terminator (1). Prefix "svg" needs 10 bytes:
    // "xmlns:svg" and its zero.
    char* strBuff = static_cast<char*>(XML_MemNew(static_cast<size_t>(unPrefixLen) + 7));
    if (strBuff == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_XML, "strBuff");
    }
    // Copies six bytes, terminator included, so the buffer is already complete for the default
    // namespace. With a prefix, the colon overwrites that terminator.
    std::memcpy(strBuff, "xmlns", 6);
    if (unPrefixLen > 0) {
        strBuff[5] = ':';
        std::memcpy(strBuff + 6, MSTR_Raw(a_strPrefix), unPrefixLen);
        strBuff[6 + unPrefixLen] = '\0';
    }
    for (HRLN_XML_NODE nde = a_ndeNode; nde != nullptr && a_pmstrUri->unLength == 0; nde = nde->pParent) {
        // The result code is dropped on purpose of the loop: an ancestor without the attribute is
        // normal, and the length of the view decides whether to go on. The name is matched in
        // full.
        HRLN_XML_QueryAttributeByName(nde, static_cast<const char*>(strBuff), 1, a_pmstrUri);
    }
    XML_MemFree(strBuff);
    return XML_OK;
}

HRESULT32 HRLN_XML_GetContent(HRLN_XML_NODE a_ndeNode, MSTR* a_pmstrContent)
{
    XML_BEGIN_QUERY(a_pmstrContent, MSTR_EMPTY_VIEW(), a_ndeNode);
    if (a_ndeNode->pmstrContent != nullptr) {
        XML_SetView(a_pmstrContent, a_ndeNode->pmstrContent->strContent, a_ndeNode->pmstrContent->unLength);
    }
    return XML_OK;
}

// Replaces each XML comment by one space and trims blanks at both ends, rewriting the caller's
// buffer in place. " <!--n--> 5 " becomes "5", and "a<!--x-->b" becomes "a b", so the neighbours
// do not run together. The line is written only at the end, so it keeps its old text on failure.
HRESULT32 HRLN_XML_GetRealContent(char* a_strLine)
{
    XML_GUARD_RUNNING();
    XML_GUARD_PTR(a_strLine);
    constexpr size_t unTempSize = 32768;
    const size_t unLen = std::strlen(a_strLine);
    // The longest accepted line is 32767 characters. Output never outgrows input, since a comment
    // takes at least seven characters and leaves one, so this single check covers all writes to
    // the buffer.
    if (unLen >= unTempSize) {
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_FAILED), "Internal Temp Buffer to small");
    }
    char* szToFree = static_cast<char*>(XML_MemNew(unTempSize));
    if (szToFree == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_XML, "szToFree");
    }
    const char* strEnd = a_strLine + unLen;
    size_t unOut = 0;
    for (const char* p = a_strLine; p < strEnd;) {
        if (XML_STARTS_WITH(p, strEnd, "<!--")) {
            // The search starts behind the opening mark, so its dashes cannot count as part of the
            // end mark: "<!-->" alone is incomplete.
            const char* strClose = XML_FindText(p + 4, strEnd, "-->", 3);
            if (strClose == nullptr) {
                // Freed before HRLN_FAIL, which leaves the function.
                XML_MemFree(szToFree);
                HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_MALFORMED), "Comment is not complete");
            }
            szToFree[unOut++] = ' ';
            p = strClose + 3;
        } else {
            szToFree[unOut++] = *p++;
        }
    }
    // Trimming comes after the replacement so that spaces left by comments at either end go as
    // well.
    size_t unStart = 0;
    while (unStart < unOut && XML_IsTextBlank(szToFree[unStart])) {
        ++unStart;
    }
    while (unOut > unStart && XML_IsTextBlank(szToFree[unOut - 1])) {
        --unOut;
    }
    std::memcpy(a_strLine, szToFree + unStart, unOut - unStart);
    a_strLine[unOut - unStart] = '\0';
    XML_MemFree(szToFree);
    return XML_OK;
}

HRESULT32 HRLN_XML_GetValueAsNumber(HRLN_XML_NODE a_pNode, HRLN_STRARG a_strAttributeName, uint32_t* a_punValue)
{
    XML_BEGIN_QUERY(a_punValue, 0, a_pNode);
    MSTR mstrText;
    HRESULT32 r = XML_ValueText(a_pNode, a_strAttributeName, &mstrText);
    if (HRLN_IS_ERROR(r)) {
        return r;
    }
    uint64_t unValue = 0;
    r = XML_StrToSizet(&mstrText, &unValue);
    // A number that was only partly taken over is not accepted: the truncated status is turned
    // into an out-of-range error.
    if (HRLN_IS_ERROR(r) || HRLN_HAS_STATUS(r, ST_TRUNCATED)) {
        r = HRLN_IS_ERROR(r) ? r : XML_RESULT(ST_OUT_OF_RANGE);
        HRLN_FAIL(HRLN_LVL_INFO, r, " Failed: Converting string to long failed\n");
    }
    // Parsing is done in 64 bits so that overflow can be seen here: 4294967295 passes, 4294967296
    // is refused instead of wrapping to 0.
    if (unValue > 0xFFFFFFFFu) {
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_OUT_OF_RANGE), " Failed: Converting string to long failed\n");
    }
    *a_punValue = static_cast<uint32_t>(unValue);
    return XML_OK;
}

HRESULT32 HRLN_XML_GetValueAsBool(HRLN_XML_NODE a_pNode, HRLN_STRARG a_strAttributeName, uint32_t* a_punValue)
{
    XML_BEGIN_QUERY(a_punValue, 0, a_pNode);
    MSTR mstrText;
    const HRESULT32 r = XML_ValueText(a_pNode, a_strAttributeName, &mstrText);
    if (HRLN_IS_ERROR(r)) {
        return r;
    }
    *a_punValue = XML_StrEqual(mstrText.strContent, mstrText.unLength, "true", 4, true) ? 1 : 0;
    return XML_OK;
}

HRESULT32 HRLN_XML_QueryAttributeByName(HRLN_XML_NODE a_ndeNode, HRLN_STRARG a_pmstrAttributeName, uint32_t a_unFullName,
                                        MSTR* a_pmstrValue)
{
    XML_BEGIN_QUERY(a_pmstrValue, MSTR_EMPTY_VIEW(), a_ndeNode);
    XML_GUARD_PTR(a_pmstrAttributeName);
    // Matching by local name needs both a zero a_unFullName and a requested name without a prefix.
    // A prefixed request is always compared in full.
    const bool bLocal = a_unFullName == 0 && XML_HasNoPrefix(a_pmstrAttributeName);
    for (HRLN_XML_ATTRIBUTE attrSrc = a_ndeNode->pFirstAttribute; attrSrc != nullptr; attrSrc = attrSrc->pNext) {
        // An attribute without a name ends the search with an error, even if a later one would
        // match.
        if (attrSrc->pmstrAttrName == nullptr) {
            HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NOT_INITIALIZED), "attrSrc->pmstrAttrName was HRLN_NULL No attribute name found.\n");
        }
        if (XML_NameMatches(attrSrc->pmstrAttrName, a_pmstrAttributeName, bLocal, false)) {
            // An attribute that exists without a value is still found: XML_OK with an empty view,
            // as opposed to XML_NOT_FOUND for an absent one.
            if (attrSrc->pmstrValue != nullptr) {
                XML_SetView(a_pmstrValue, attrSrc->pmstrValue->strContent, attrSrc->pmstrValue->unLength);
            }
            return XML_OK;
        }
    }
    return XML_NOT_FOUND;
}

HRESULT32 HRLN_XML_QueryAttributeByValue(HRLN_XML_NODE a_ndeNode, HRLN_STRARG a_pmstrAttributeValue, MSTR* a_pmstrName)
{
    XML_BEGIN_QUERY(a_pmstrName, MSTR_EMPTY_VIEW(), a_ndeNode);
    XML_GUARD_PTR(a_pmstrAttributeValue);
    for (HRLN_XML_ATTRIBUTE attr = a_ndeNode->pFirstAttribute; attr != nullptr; attr = attr->pNext) {
        // Entries lacking a name or value are skipped here, unlike in
        // HRLN_XML_QueryAttributeByName. The comparison is case-sensitive and the first attribute
        // with the value wins.
        if (attr->pmstrValue != nullptr && attr->pmstrAttrName != nullptr &&
            XML_StrEqual(attr->pmstrValue->strContent, attr->pmstrValue->unLength, MSTR_Raw(a_pmstrAttributeValue),
                         MSTR_Len(a_pmstrAttributeValue), false)) {
            XML_SetView(a_pmstrName, attr->pmstrAttrName->strContent, attr->pmstrAttrName->unLength);
            return XML_OK;
        }
    }
    return XML_NOT_FOUND;
}

HRESULT32 HRLN_XML_FindNodeByTagname(HRLN_XML_NODE a_ndeNode, uint32_t a_unNavigationFlags, HRLN_STRARG a_pmstrTagName,
                                     HRLN_XML_NODE* a_pndeValue)
{
    XML_BEGIN_QUERY(a_pndeValue, nullptr, a_ndeNode);
    XML_GUARD_PTR(a_pmstrTagName);
    // A name given without a prefix is compared by local name, while a prefixed one must match in
    // full.
    const bool bLocal = XML_HasNoPrefix(a_pmstrTagName);
    const bool bIgnoreCase = (a_unNavigationFlags & HRLN_XML_NAV_IGNORE_CASE) != 0;
    return XML_FindNode(a_ndeNode, a_unNavigationFlags, a_pndeValue, [&](HRLN_XML_NODE a_nde) {
        // The walk covers all node kinds, so the tag name passed on may be null and
        // XML_NameMatches has to cope with that.
        return XML_NameMatches(a_nde->pmstrTagName, a_pmstrTagName, bLocal, bIgnoreCase);
    });
}

HRESULT32 HRLN_XML_FindNodeByAttribute(HRLN_XML_NODE a_ndeNode, uint32_t a_unNavigationFlags,
                                       HRLN_STRARG a_pmstrAttributeName, HRLN_STRARG a_pmstrAttributeValue,
                                       HRLN_XML_NODE* a_pndeValue)
{
    XML_BEGIN_QUERY(a_pndeValue, nullptr, a_ndeNode);
    XML_GUARD_PTR(a_pmstrAttributeName);
    // Affects the attribute value only; the attribute's name is always matched with its exact
    // case.
    const bool bIgnoreCase = (a_unNavigationFlags & HRLN_XML_NAV_IGNORE_CASE) != 0;
    return XML_FindNode(a_ndeNode, a_unNavigationFlags, a_pndeValue, [&](HRLN_XML_NODE a_nde) {
        MSTR mstrValue;
        // A node whose attribute is absent or empty never matches, so searching for an empty value
        // finds nothing.
        if (HRLN_IS_ERROR(HRLN_XML_QueryAttributeByName(a_nde, a_pmstrAttributeName, 1, &mstrValue)) ||
            mstrValue.unLength == 0) {
            return false;
        }
        // Leaving out the value asks for the first node that has the attribute with any non-empty
        // value. For this reason a missing value is not rejected at the top as a missing name is.
        return a_pmstrAttributeValue.IsMissing() ||
               XML_StrEqual(mstrValue.strContent, mstrValue.unLength, MSTR_Raw(a_pmstrAttributeValue),
                            MSTR_Len(a_pmstrAttributeValue), bIgnoreCase);
    });
}

// Starts a walk that HRLN_XML_GetNextAttribute continues. A node without attributes gives XML_OK
// and a null handle.
HRESULT32 HRLN_XML_GetFirstAttribute(HRLN_XML_NODE a_ndeNode, HRLN_XML_ATTRIBUTE* a_phAttribute)
{
    XML_GUARD_PTR(a_phAttribute);
    *a_phAttribute = nullptr;
    XML_GUARD_PTR(a_ndeNode);
    *a_phAttribute = a_ndeNode->pFirstAttribute;
    return XML_OK;
}

HRESULT32 HRLN_XML_GetNextAttribute(HRLN_XML_ATTRIBUTE a_hAttribute, HRLN_XML_ATTRIBUTE* a_phAttribute)
{
    XML_GUARD_PTR(a_phAttribute);
    *a_phAttribute = nullptr;
    // After the last attribute the walk returns XML_OK with null, so callers stop on the null
    // handle. Passing that null in again is refused here.
    XML_GUARD_PTR(a_hAttribute);
    *a_phAttribute = a_hAttribute->pNext;
    return XML_OK;
}

HRESULT32 HRLN_XML_GetAttributeData(HRLN_XML_ATTRIBUTE a_hCurrentAttribute, MSTR* a_pmstrName, MSTR* a_pmstrValue)
{
    XML_GUARD_PTR(a_pmstrName);
    XML_GUARD_PTR(a_pmstrValue);
    // Both views are cleared before the remaining guards, so a failure further down leaves no
    // stale text in either of them.
    XML_ClearView(a_pmstrName);
    XML_ClearView(a_pmstrValue);
    XML_GUARD_RUNNING();
    XML_GUARD_PTR(a_hCurrentAttribute);
    const HRLN_XML_ATTRIBUTE attrSrc = a_hCurrentAttribute;
    if (attrSrc->pmstrAttrName == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, XML_NOT_FOUND, "attrSrc->pmstrAttrName was HRLN_NULL Attribute has no attribute name.\n");
    }
    XML_SetView(a_pmstrName, attrSrc->pmstrAttrName->strContent, attrSrc->pmstrAttrName->unLength);
    if (attrSrc->pmstrValue != nullptr) {
        XML_SetView(a_pmstrValue, attrSrc->pmstrValue->strContent, attrSrc->pmstrValue->unLength);
    }
    return XML_OK;
}

HRESULT32 HRLN_XML_GetDTD(HRLN_XML_SHEET a_shtSheet, MSTR* a_pmstrValue)
{
    XML_BEGIN_QUERY(a_pmstrValue, MSTR_EMPTY_VIEW(), a_shtSheet);
    if (a_shtSheet->pmstrDTD == nullptr) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, XML_NOT_FOUND, "DTD not existing.\n");
    }
    XML_SetView(a_pmstrValue, a_shtSheet->pmstrDTD->strContent, a_shtSheet->pmstrDTD->unLength);
    return XML_OK;
}

HRESULT32 HRLN_XML_GetXMLSheetBOM(HRLN_XML_SHEET a_shtXMLSheet, MSTR* a_pmstrValue)
{
    XML_BEGIN_QUERY(a_pmstrValue, MSTR_EMPTY_VIEW(), a_shtXMLSheet);
    // The view points into the sheet itself and is valid only as long as the sheet. The length
    // comes from strlen, so strBOM has to be zero-terminated.
    XML_SetView(a_pmstrValue, a_shtXMLSheet->strBOM, static_cast<uint32_t>(std::strlen(a_shtXMLSheet->strBOM)));
    return XML_OK;
}

HRESULT32 HRLN_XML_GetXMLSheetAttribute(HRLN_XML_SHEET a_shtXMLSheet, HRLN_STRARG a_pmstrAttributeName, MSTR* a_pmstrValue)
{
    XML_BEGIN_QUERY(a_pmstrValue, MSTR_EMPTY_VIEW(), a_shtXMLSheet);
    XML_GUARD_PTR(a_pmstrAttributeName);
    const char* strName = MSTR_Raw(a_pmstrAttributeName);
    const uint32_t unLen = MSTR_Len(a_pmstrAttributeName);
    const char* strField = nullptr;
    // Only these three names are accepted, in lower case. Each length argument must equal that of
    // its literal, so change them together.
    if (XML_StrEqual(strName, unLen, "version", 7, false)) {
        strField = a_shtXMLSheet->strVersion;
    } else if (XML_StrEqual(strName, unLen, "encoding", 8, false)) {
        strField = a_shtXMLSheet->strEncoding;
    } else if (XML_StrEqual(strName, unLen, "standalone", 10, false)) {
        strField = a_shtXMLSheet->strStandalone;
    } else {
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NULL_PARAM), "AttributeName not allowed");
    }
    XML_SetView(a_pmstrValue, strField, static_cast<uint32_t>(std::strlen(strField)));
    return XML_OK;
}

// Encodes when a_unDirection is non-zero and decodes when it is zero, with a_unItem choosing the
// rules for text or for attribute values. The result is a string object delivered through
// a_ppmstrOutput.
HRESULT32 HRLN_XML_EscapeContent(HRLN_STRARG a_pmstrContent, uint32_t a_unItem, uint32_t a_unDirection, MSTR** a_ppmstrOutput)
{
    XML_BEGIN_QUERY(a_ppmstrOutput, nullptr, a_pmstrContent);
    if (a_unItem != HRLN_XML_ESCAPE_TEXT && a_unItem != HRLN_XML_ESCAPE_ATTRIBUTE) {
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NULL_PARAM), "Unknown encoding item: %zu\n", static_cast<size_t>(a_unItem));
    }
    // Checked before the empty-input shortcut, so even empty content fails while the escaper is
    // not set up.
    if (HRLN_XML_g_pEsc == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NOT_INITIALIZED), "HRLN_XML_g_pEsc was HRLN_NULL Needed Service Escaper not found.\n");
    }
    // Empty input still produces a string, of length 0, without calling the escaper.
    if (MSTR_Len(a_pmstrContent) == 0) {
        return XML_StrCreateFromBuffer(nullptr, 0, a_ppmstrOutput);
    }
    const HRESULT32 r = XML_EscApply(a_pmstrContent, a_unItem == HRLN_XML_ESCAPE_ATTRIBUTE, a_unDirection != 0, a_ppmstrOutput);
    if (HRLN_IS_ERROR(r)) {
        if (a_unDirection != 0) {
            HRLN_BAILOUT(HRLN_LVL_INFO, r, " Failed: Encoding XML content failed\n");
        } else {
            HRLN_BAILOUT(HRLN_LVL_INFO, r, " Failed: Decoding XML content failed\n");
        }
    }
    return r;
}
