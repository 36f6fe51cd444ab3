// Parser and lazy expansion: the prolog and the root element are read at once,
// elements below the caller's depth keep their inner markup as content and are
// expanded on request. Names, values and contents are views into the source.
#include "harlune/Core/Services/XML/XmlInternal.h"

#include <algorithm>

#include "harlune/Core/Services/XML/XmlServices.h"

namespace {

// XML_SYNTAX answers for text that is malformed. XML_LIMIT answers for the nesting limit, for a
// level beyond the depth and for an end tag that closes nothing open.
constexpr HRESULT32 XML_SYNTAX = XML_RESULT(ST_MALFORMED);
constexpr HRESULT32 XML_LIMIT = XML_RESULT(ST_FAILED);

// The innermost refusal of the current parse: the outer levels that pass it
// on do not overwrite where the text went wrong.
struct XML_REFUSAL {
    // Points into the refused text. It is null when nothing is noted and when the refusal is about
    // an expression.
    const char* strAt;
    // Null means that nothing has been refused since the last HRLN_XML_ForgetRefusal; the note
    // functions test this field to decide whether they may write.
    const char* strWhy;
    uint32_t unExpressionOffset;  // UINT32_MAX: the refusal is about no expression
};
// One record serves the whole process, not one per sheet, so a new HRLN_XML_CreateSheet wipes what
// the previous one left.
XML_REFUSAL HRLN_XML_g_refusal = {nullptr, nullptr, UINT32_MAX};

void XML_NoteRefusal(const char* a_strAt, const char* a_strWhy)
{
    HRLN_XML_NoteRefusal(a_strAt, a_strWhy);
}

// End of a tag name: the first blank or '>'.
const char* XML_ScanName(const char* a_strPos, const char* a_strEnd)
{
    // A '/' does not end the name. "<br/>" therefore scans as "br/", and the callers cut the slash
    // off; an end tag "</b>" scans as "/b", which is how XML_ExpandContentAt tells it from a start
    // tag.
    while (XML_More(a_strPos, a_strEnd) && !HRLN_IsSpace(*a_strPos) && *a_strPos != '>') {
        ++a_strPos;
    }
    return a_strPos;
}

// Just behind the '>' that ends a start tag; quoted values are passed over so
// that a '>' or '<' inside them does not end the tag. None at a '<' outside quotes.
const char* XML_FindTagEnd(const char* a_strPos, const char* a_strEnd)
{
    // Holds the quote character that opened the current value, so the other kind of quote inside
    // it is plain text: in title="it's" the apostrophe opens nothing.
    char chQuote = 0;
    for (const char* p = a_strPos; XML_More(p, a_strEnd); ++p) {
        if (chQuote != 0) {
            if (*p == chQuote) {
                chQuote = 0;
            }
        } else if (*p == '"' || *p == '\'') {
            chQuote = *p;
        } else if (*p == '>') {
            return p + 1;
        } else if (*p == '<') {
            return nullptr;
        }
    }
    return nullptr;
}

bool XML_IsAttrNameStart(char c)
{
    // ASCII letters only: the bytes of a UTF-8 letter beyond ASCII fail here and in
    // XML_IsAttrNameChar, so an attribute name that holds one is refused.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ':' || c == '_';
}
bool XML_IsAttrNameChar(char c)
{
    return XML_IsAttrNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Indentation columns (space 1, TAB 2) read backwards from just before a '<';
// a line break before them sets a_unBreakBit in the layout.
void XML_ReadIndent(const char* a_strBefore, const char* a_strFloor, uint32_t* a_punIndent, uint32_t* a_punLayout,
                    uint32_t a_unBreakBit)
{
    uint32_t unIndent = 0;
    // The floor itself is still read, and a run that reaches it without a line break leaves the
    // break bit unset. Example: before the '<' of "\n\t  <b>" two spaces and a TAB add up to 4,
    // then the line break sets the bit and ends the run.
    for (const char* p = a_strBefore; p >= a_strFloor; --p) {
        if (*p == ' ') {
            unIndent += 1;
        } else if (*p == '\t') {
            unIndent += 2;
        } else {
            if (*p == '\n' || *p == '\r') {
                *a_punLayout |= a_unBreakBit;
            }
            break;
        }
    }
    *a_punIndent = unIndent;
}

// Links the child in as the last one. Its pNextSibling is not written, so the node must come
// unlinked. The child takes its sheet from the parent, which is why the parent's own sheet must be
// set before children are added.
void XML_AppendChild(HRLN_XML_NODE a_ndeParent, HRLN_XML_NODE a_ndeChild)
{
    a_ndeChild->pParent = a_ndeParent;
    a_ndeChild->p_shtXMLSheet = a_ndeParent->p_shtXMLSheet;
    // Must run before pLastChild is moved on, or the child would become its own predecessor.
    a_ndeChild->pPrevSibling = a_ndeParent->pLastChild;
    if (a_ndeParent->pLastChild != nullptr) {
        a_ndeParent->pLastChild->pNextSibling = a_ndeChild;
    } else {
        a_ndeParent->pFirstChild = a_ndeChild;
    }
    a_ndeParent->pLastChild = a_ndeChild;
    a_ndeParent->unChildCount++;
    a_ndeParent->unLayout |= XML_LAYOUT_CHILDREN;
}

// The text node gets a view, not a copy, so a_strText must lie in memory that lives as long as the
// tree.
HRESULT32 XML_AppendTextNode(HRLN_XML_NODE a_ndeParent, const char* a_strText, const char* a_strTextEnd)
{
    HRLN_XML_NODE ndeText = XML_NewNode(HRLN_XML_KIND_TEXT);
    if (ndeText == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_XML, "ndeText");
    }
    XML_SetView(&ndeText->mstrContent, a_strText, static_cast<uint32_t>(a_strTextEnd - a_strText));
    // pmstrContent is null while a node has no content, and points to the node's own mstrContent
    // once it has. XML_ExpandContentAt relies on this to tell a first scan from a re-scan.
    ndeText->pmstrContent = &ndeText->mstrContent;
    XML_AppendChild(a_ndeParent, ndeText);
    return XML_OK;
}

// Reads the value that starts at *a_pstrPos and runs to the delimiter (or to the
// first blank when blanks are not allowed). No value when the text ends first or,
// with a_bStopAtTagEnd, a '>' comes first: the position becomes none.
void HRLN_XML_FindNextValue(const char** a_pstrPos, const char* a_strEnd, char a_chDelimiter, MSTR* a_pmstrValue,
                            bool a_bBlanksAllowed, bool a_bStopAtTagEnd)
{
    XML_ClearView(a_pmstrValue);
    const char* strStart = *a_pstrPos;
    for (const char* p = strStart; XML_More(p, a_strEnd); ++p) {
        // The delimiter is tested before the tag end, and the position stays on the character that
        // ended the value, not behind it. Callers step over it themselves.
        if (*p == a_chDelimiter || (!a_bBlanksAllowed && HRLN_IsSpace(*p))) {
            XML_SetView(a_pmstrValue, strStart, static_cast<uint32_t>(p - strStart));
            *a_pstrPos = p;
            return;
        }
        if (a_bStopAtTagEnd && *p == '>') {
            break;
        }
    }
    *a_pstrPos = nullptr;
}

}  // namespace

// An empty run counts as blank, so two tags that touch produce no text node between them.
bool XML_IsBlankRun(const char* a_str, const char* a_strEnd)
{
    for (; a_str < a_strEnd; ++a_str) {
        if (!XML_IsTextBlank(*a_str)) {
            return false;
        }
    }
    return true;
}

// Answers the position just behind the target, so callers that need the character itself subtract
// 1. The target is tested first and may therefore be a non-blank even with a_bBlanksOnly; a_chStop
// 0 means no stop character.
const char* HRLN_XML_FindChar(const char* a_strPos, const char* a_strEnd, char a_chTarget, char a_chStop, bool a_bBlanksOnly)
{
    for (const char* p = a_strPos; XML_More(p, a_strEnd); ++p) {
        if (*p == a_chTarget) {
            return p + 1;
        }
        if ((a_chStop != 0 && *p == a_chStop) || (a_bBlanksOnly && !HRLN_IsSpace(*p))) {
            return nullptr;
        }
    }
    return nullptr;
}

// None means that only blanks were left, so callers must test the answer before they read from it.
const char* HRLN_XML_SkipBlanks(const char* a_strPos, const char* a_strEnd)
{
    for (const char* p = a_strPos; XML_More(p, a_strEnd); ++p) {
        if (!HRLN_IsSpace(*p)) {
            return p;
        }
    }
    return nullptr;
}

// Unlike HRLN_XML_FindChar, the answer is where the pattern starts; callers add the pattern's
// length to get behind it.
const char* XML_FindText(const char* a_strPos, const char* a_strEnd, const char* a_strPattern, uint32_t a_unPatternLen)
{
    for (const char* p = a_strPos; XML_More(p, a_strEnd); ++p) {
        if (XML_StartsWith(p, a_strEnd, a_strPattern, a_unPatternLen)) {
            return p;
        }
    }
    return nullptr;
}

// One attribute of a start tag: name and value as views, *a_pstrNext just behind
// the closing quote. No attribute (both empty, next none) when the tag ends.
HRESULT32 HRLN_XML_FindNextAttribute(const char* a_strPos, const char* a_strEnd, const char** a_pstrNext,
                                     MSTR* a_pmstrAttrName, MSTR* a_pmstrAttrValue)
{
    // The outputs are emptied first and filled only once the whole name="value" has been read, so
    // an early return with XML_OK reads as "no attribute". XML_ReadAttributes then looks at what
    // is left in the tag and decides whether it was really the end.
    XML_ClearView(a_pmstrAttrName);
    XML_ClearView(a_pmstrAttrValue);
    *a_pstrNext = nullptr;
    const char* p = HRLN_XML_SkipBlanks(a_strPos, a_strEnd);
    if (p == nullptr) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_XML, "posActual was HRLN_NULL Find no next Attribute.\n");
        return XML_OK;
    }
    MSTR mstrName;
    // Ends at '=' or at a blank, so both id="7" and id = "7" give the name "id". In the rest of an
    // empty tag, "/>", the '>' comes first and the position becomes none.
    HRLN_XML_FindNextValue(&p, a_strEnd, '=', &mstrName, false, true);
    // An empty name means the text starts with '='. This is answered as no attribute, and
    // XML_ReadAttributes then finds the '=' and refuses the tag.
    if (p == nullptr || mstrName.unLength == 0) {
        return XML_OK;
    }
    const char* strName = mstrName.strContent;
    if (!XML_IsAttrNameStart(strName[0])) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_XML, "XML-AttributeName start character is illegal: %.*s.\n",
                 static_cast<int>(mstrName.unLength), strName);
        XML_NoteRefusal(strName, "an attribute name must begin with a letter, '_' or ':'");
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NULL_PARAM), " Failed: Invalid Attribute Value\n");
    }
    for (uint32_t i = 1; i < mstrName.unLength; ++i) {
        if (!XML_IsAttrNameChar(strName[i])) {
            HRLN_LOG(HRLN_LVL_INFO, MODULE_XML, "XML-AttributeName contains illegal characters: %.*s.\n",
                     static_cast<int>(mstrName.unLength), strName);
            XML_NoteRefusal(strName + i, "a character an attribute name may not hold");
            HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NULL_PARAM), " Failed: Invalid Attribute Value\n");
        }
    }
    // Only blanks may stand between name and '='. For a bare name such as "checked>" none comes
    // back, and since the position of the caller does not move, XML_ReadAttributes meets the name
    // again and refuses it.
    p = HRLN_XML_FindChar(p, a_strEnd, '=', '>', true);
    if (p == nullptr) {
        return XML_OK;
    }
    p = HRLN_XML_SkipBlanks(p, a_strEnd);
    if (p == nullptr) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_XML, "posActual was HRLN_NULL Find no quote.\n");
        return XML_OK;
    }
    if (*p != '"' && *p != '\'') {
        XML_NoteRefusal(p, "an attribute value must stand in quotes");
        HRLN_FAIL(HRLN_LVL_INFO, XML_SYNTAX, "Invalid Attribute specification\n");
    }
    const char chQuote = *p++;
    MSTR mstrValue;
    // Both blanks and '>' are allowed inside the value; only the quote that opened it ends it.
    HRLN_XML_FindNextValue(&p, a_strEnd, chQuote, &mstrValue, true, false);
    if (p == nullptr) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_XML, "posActual was HRLN_NULL Find no next value.\n");
        return XML_OK;
    }
    if (mstrValue.unLength > 0 && mstrValue.strContent[0] == '<') {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_XML, "XML-AttributeValue contains illegal characters: %.*s.\n",
                 static_cast<int>(mstrValue.unLength), mstrValue.strContent);
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NULL_PARAM), " Failed:  Invalid Attribute Value \n");
    }
    *a_pmstrAttrName = mstrName;
    *a_pmstrAttrValue = mstrValue;
    *a_pstrNext = p + 1;
    return XML_OK;
}

// A pseudo-attribute of the XML declaration copied into a_strBuffer. Answers the
// position of its closing quote, the '>' of the declaration when it is absent,
// or none when it is malformed or the text ends.
const char* HRLN_XML_ParseAttribute(const char* a_strPos, const char* a_strEnd, const char* a_strName, char* a_strBuffer,
                                    uint32_t a_unBufferSize)
{
    // Each call searches from a_strPos on, so the pseudo-attributes may be read in whatever order
    // the caller asks for them.
    const uint32_t unNameLen = static_cast<uint32_t>(std::strlen(a_strName));
    for (const char* p = a_strPos; XML_More(p, a_strEnd); ++p) {
        // Reaching '>' means the name is absent, which is not an error: the buffer stays as it was
        // and the answer is not null. Only null stands for a malformed declaration.
        if (*p == '>') {
            return p;
        }
        if (!XML_StartsWith(p, a_strEnd, a_strName, unNameLen)) {
            continue;
        }
        const char* q = HRLN_XML_FindChar(p + unNameLen, a_strEnd, '=', '>', false);
        if (q == nullptr) {
            HRLN_LOG(HRLN_LVL_ERROR, MODULE_XML, "Attribute without '='\n");
            HRLN_LOG(HRLN_LVL_ERROR, MODULE_XML, "Attribute value without quote\n");
            return nullptr;
        }
        while (XML_More(q, a_strEnd) && *q != '"' && *q != '\'' && *q != '>') {
            ++q;
        }
        if (!XML_More(q, a_strEnd) || *q == '>') {
            HRLN_LOG(HRLN_LVL_ERROR, MODULE_XML, "Attribute value without quote\n");
            return nullptr;
        }
        const char chQuote = *q++;
        const char* strClose = HRLN_XML_FindChar(q, a_strEnd, chQuote, 0, false);
        if (strClose == nullptr) {
            HRLN_LOG(HRLN_LVL_ERROR, MODULE_XML, "Attribute value without quote\n");
            return nullptr;
        }
        // HRLN_XML_FindChar stopped behind the closing quote; one step back gives the end of the
        // value and the position to answer.
        --strClose;
        // A value that does not fit is cut, not refused: a buffer of 8 bytes takes 7 characters
        // and the terminator. The size must be at least 1, because 0 - 1 would wrap around to a
        // huge limit.
        const size_t unLen = std::min<size_t>(static_cast<size_t>(strClose - q), a_unBufferSize - 1);
        std::memcpy(a_strBuffer, q, unLen);
        a_strBuffer[unLen] = '\0';
        return strClose;
    }
    return nullptr;
}

namespace {

// What one expansion carries down the tree.
struct XML_EXPAND {
    // Compared with the level, which grows by two for each step down the tree; see
    // XML_ExpandContentAt.
    uint32_t unDepth;     // the caller's depth limit, 0 for none
    const char* strEnd;   // end of the text the nodes lie in
    // Tells a parent that the failure of a child is the nesting limit, so that each level above
    // returns at once instead of treating it as a missing end tag.
    bool bTooDeep;        // the nesting limit was hit somewhere below
};

// Declared ahead because the expansion is a mutual recursion: XML_ExpandNodeAt calls
// XML_ExpandElement, that calls XML_ExpandContentAt, and that calls XML_ExpandNodeAt for each
// child it creates.
HRESULT32 XML_ExpandNodeAt(HRLN_XML_NODE a_ndeNode, uint32_t a_unLevel, XML_EXPAND* a_pCtx, uint32_t a_unNesting);

// The '<' of every further tag inside a node whose children are not created:
// comments, CDATA sections, processing instructions and quoted values are passed
// over and nested elements are counted, so that only the node's own end tag ends
// the content. Answers the position of the end tag's '<' or none.
HRESULT32 XML_SkipToOwnEndTag(const char* a_strPos, const char* a_strEnd, const char** a_pstrEndTag)
{
    // Elements opened since a_strPos and not yet closed. Only the number is kept, names are not
    // compared. Example: in "<a><b/>x</a></c>" the count goes to 1 at <a>, stays there at <b/>,
    // returns to 0 at </a>, and </c> is the answer.
    uint32_t unOpen = 0;
    const char* p = a_strPos;
    for (;;) {
        const char* lt = HRLN_XML_FindChar(p, a_strEnd, '<', 0, false);
        // Running out of tags is XML_OK with no position here; whether that is an error depends on
        // the caller, since a re-scan ends that way and a first scan must not.
        if (lt == nullptr) {
            *a_pstrEndTag = nullptr;
            return XML_OK;
        }
        const char* strAfter = nullptr;
        // Comment and CDATA are tested before the plain "!" because both begin with it. As plain
        // declarations they would end at the first '>' in their text.
        if (XML_STARTS_WITH(lt, a_strEnd, "!--")) {
            strAfter = XML_FindText(lt + 3, a_strEnd, "-->", 3);
            strAfter = strAfter ? strAfter + 3 : nullptr;
        } else if (XML_STARTS_WITH(lt, a_strEnd, "![CDATA[")) {
            strAfter = XML_FindText(lt + 8, a_strEnd, "]]>", 3);
            strAfter = strAfter ? strAfter + 3 : nullptr;
        } else if (XML_STARTS_WITH(lt, a_strEnd, "?")) {
            strAfter = XML_FindText(lt + 1, a_strEnd, "?>", 2);
            strAfter = strAfter ? strAfter + 2 : nullptr;
        } else if (XML_STARTS_WITH(lt, a_strEnd, "!")) {
            strAfter = XML_FindTagEnd(lt, a_strEnd);
        } else if (XML_STARTS_WITH(lt, a_strEnd, "/")) {
            if (unOpen == 0) {
                *a_pstrEndTag = lt - 1;
                return XML_OK;
            }
            --unOpen;
            strAfter = XML_FindTagEnd(lt, a_strEnd);
        } else {
            strAfter = XML_FindTagEnd(lt, a_strEnd);
            // strAfter is just behind the '>', so strAfter[-2] is the character before it; a '/'
            // there marks an element that closes itself and has no end tag to count.
            if (strAfter != nullptr && strAfter[-2] != '/') {
                ++unOpen;
            }
        }
        if (strAfter == nullptr) {
            XML_NoteRefusal(lt - 1, "a tag, comment or section that is not closed");
            HRLN_FAIL(HRLN_LVL_INFO, XML_SYNTAX, "posActual was HRLN_NULL Syntax error during content scan.\n");
        }
        p = strAfter;
    }
}

// Creates the children of a node from its content (a re-scan) or from the text
// behind its start tag (the first scan, which also finds the node's end tag).
HRESULT32 XML_ExpandContentAt(HRLN_XML_NODE a_ndeNode, const char* a_strPos, uint32_t a_unLevel, XML_EXPAND* a_pCtx,
                              uint32_t a_unNesting)
{
    // A node that already has content is scanned again within that content; a_strPos is not used
    // then. Otherwise the scan starts at a_strPos and runs towards the end of the text until the
    // node's own end tag turns up.
    const bool bRescan = a_ndeNode->pmstrContent != nullptr;
    const char* strScan = bRescan ? a_ndeNode->pmstrContent->strContent : a_strPos;
    const char* strScanEnd = bRescan ? strScan + a_ndeNode->pmstrContent->unLength : a_pCtx->strEnd;
    // Children refer into the text they are read from: only the document's own
    // text lives as long as they do, not a content set later.
    HRLN_XML_SHEET sht = a_ndeNode->p_shtXMLSheet;
    if (bRescan && (sht == nullptr || strScan == nullptr || strScan < sht->strTextStart || strScanEnd > sht->strTextEnd)) {
        HRLN_FAIL(HRLN_LVL_INFO, XML_SYNTAX, "Content not from the document's text cannot be expanded.\n");
    }
    // Limits XML_ReadIndent, so that counting indentation backwards does not run out of the
    // scanned content into the start tag before it.
    const char* strFloor = strScan;
    // Levels grow by two per generation: XML_ExpandElement adds 1 for the content and each child
    // gets 1 more. The root is at level 1, its content at 2, its children at 3. A depth of 1 or 2
    // thus creates no children, 3 creates the root's children with their markup left as content,
    // and 5 adds the grandchildren.
    const bool bCreate = a_pCtx->unDepth == 0 || a_unLevel < a_pCtx->unDepth;
    const char* strTag = XML_Raw(a_ndeNode->pmstrTagName);
    const uint32_t unTagLen = XML_Len(a_ndeNode->pmstrTagName);
    // Becomes true once a tag has been passed. An element holding only text gets no text node:
    // "<a>hi</a>" has the content "hi" and no children, whereas "<a>hi<b/>yo</a>" gets "hi", b and
    // "yo" as children.
    bool bSeenMarkup = false;

    for (;;) {
        // Each round takes the next '<'. Whatever lies between strScan and it is text, which
        // becomes a text node unless it is blank or children are not created.
        const char* lt = HRLN_XML_FindChar(strScan, strScanEnd, '<', 0, false);
        if (lt == nullptr) {
            // A first scan must end at the node's own end tag, so running out of tags is an error.
            // A re-scan covers content without that end tag, so here it is the normal end.
            if (!bRescan) {
                XML_NoteRefusal(a_ndeNode->strTagStart - 1, "an element that is not closed before the end of the text");
                HRLN_FAIL(HRLN_LVL_INFO, XML_SYNTAX, "posActual was HRLN_NULL Expecting next Tag.\n");
            }
            const char* strTextEnd = strScan;
            // XML_More may end the text before strScanEnd, so the end of the trailing run is
            // measured rather than taken from strScanEnd.
            while (XML_More(strTextEnd, strScanEnd)) {
                ++strTextEnd;
            }
            if (bSeenMarkup && bCreate && !XML_IsBlankRun(strScan, strTextEnd)) {
                const HRESULT32 r = XML_AppendTextNode(a_ndeNode, strScan, strTextEnd);
                if (HRLN_IS_ERROR(r)) {
                    return r;
                }
            }
            break;
        }
        const char* strLt = lt - 1;
        const char* strNameEnd = XML_ScanName(lt, strScanEnd);
        // Refuses "<>" and "< a>", where the name is empty, and a text that breaks off inside the
        // name.
        if (!XML_More(strNameEnd, strScanEnd) || strNameEnd == lt) {
            XML_NoteRefusal(strLt, "a tag without a name, or not closed");
            HRLN_FAIL(HRLN_LVL_INFO, XML_SYNTAX, "posActual was HRLN_NULL Error searching end of tag.\n");
        }
        const uint32_t unNameLen = static_cast<uint32_t>(strNameEnd - lt);

        if (*lt != '/') {
            if (!bCreate) {
                // Depth reached: leave the inner markup in the content, only find the end.
                const char* strEndTag = nullptr;
                // Starts at the '<' of the tag just found, so that this tag is counted as opened
                // and its end tag is not mistaken for the node's own.
                const HRESULT32 r = XML_SkipToOwnEndTag(strLt, strScanEnd, &strEndTag);
                if (HRLN_IS_ERROR(r)) {
                    return r;
                }
                bSeenMarkup = true;
                if (strEndTag == nullptr) {
                    // With strScan at the end, the next round finds no '<' and takes the branch
                    // that refuses a first scan and ends a re-scan.
                    strScan = strScanEnd;
                    continue;
                }
                // The next round finds this end tag at once and checks its name;
                // XML_SkipToOwnEndTag only counted.
                strScan = strEndTag;
                continue;
            }
            if (!XML_IsBlankRun(strScan, strLt)) {
                const HRESULT32 r = XML_AppendTextNode(a_ndeNode, strScan, strLt);
                if (HRLN_IS_ERROR(r)) {
                    return r;
                }
            }
            // Created as an element in each case; XML_ExpandSection corrects the kind when the tag
            // turns out to open a comment or a CDATA section.
            HRLN_XML_NODE ndeChild = XML_NewNode(HRLN_XML_KIND_ELEMENT);
            if (ndeChild == nullptr) {
                HRLN_FAIL_MEMORY(MODULE_XML, "ndeChild");
            }
            // Drops the slash of a tag without attributes: "<br/>" scans as "br/", 3 characters,
            // and the name becomes "br".
            const uint32_t unChildNameLen = (lt[unNameLen - 1] == '/') ? unNameLen - 1 : unNameLen;
            XML_SetView(&ndeChild->mstrTagName, lt, unChildNameLen);
            ndeChild->pmstrTagName = &ndeChild->mstrTagName;
            ndeChild->strTagStart = lt;
            XML_ReadIndent(strLt - 1, strFloor, &ndeChild->unStartIndent, &ndeChild->unLayout, XML_LAYOUT_BREAK_START);
            // Must come before the expansion, which reads the child's sheet, and it is
            // XML_AppendChild that sets it.
            XML_AppendChild(a_ndeNode, ndeChild);
            // The child gets its own context ending at strScanEnd. In a re-scan this keeps it from
            // reading past the parent's content, and bTooDeep starts out false for it.
            XML_EXPAND ctxChild = {a_pCtx->unDepth, strScanEnd, false};
            const HRESULT32 r = XML_ExpandNodeAt(ndeChild, a_unLevel + 1, &ctxChild, a_unNesting + 1);
            // Tested before strTagEnd: a child refused for nesting has no end either, and would
            // otherwise be reported as an element that is not closed.
            if (ctxChild.bTooDeep) {
                a_pCtx->bTooDeep = true;
                return r;
            }
            if (HRLN_HAS_STATUS(r, ST_NO_MEMORY)) {
                return r;  // refused memory is no fault of the text
            }
            bSeenMarkup = true;
            // Expansion sets strTagEnd only when the child was read to its end, so none means it
            // failed. A first scan then refuses the whole node; a re-scan stops here and answers
            // XML_OK, with the children read so far and the unfinished one still linked.
            if (ndeChild->strTagEnd == nullptr) {
                if (bRescan) {
                    break;
                }
                XML_NoteRefusal(strLt, "an element that is not closed");
                HRLN_FAIL(HRLN_LVL_INFO, XML_SYNTAX, "posActual was HRLN_NULL Syntax error during content scan.\n");
            }
            // For an element with an end tag this lies behind the blanks that follow it, so those
            // blanks are not part of the next text run. XML_ReadIndent still sees them, as it
            // reads backwards to strFloor.
            strScan = ndeChild->strTagEnd;
            continue;
        }

        // An end tag.
        if (bSeenMarkup && bCreate && !XML_IsBlankRun(strScan, strLt)) {
            const HRESULT32 r = XML_AppendTextNode(a_ndeNode, strScan, strLt);
            if (HRLN_IS_ERROR(r)) {
                return r;
            }
        }
        // Where the end tag's name must stop: lt is on the '/', so one character and the length of
        // the open tag's name lie before it.
        const char* strBehind = lt + 1 + unTagLen;
        // The length test comes first so that memcmp stays inside the scanned name. The character
        // behind it must be '>' or a blank, or "</ab>" would close "<a>", whose one letter
        // matches. In a re-scan no end tag is the node's own, since the content stops before it.
        const bool bOwn = !bRescan && unNameLen - 1 >= unTagLen && std::memcmp(lt + 1, strTag, unTagLen) == 0 &&
                          XML_More(strBehind, strScanEnd) && (*strBehind == '>' || HRLN_IsSpace(*strBehind));
        if (!bOwn && bCreate) {
            XML_NoteRefusal(strLt, "an end tag that does not close the element open here");
            HRLN_FAIL(HRLN_LVL_INFO, XML_LIMIT, "Ending Tag is unexpected: <%.*s>.\n", static_cast<int>(unNameLen), lt);
        }
        if (!bOwn) {
            // At the depth limit a foreign end tag is content like any other markup.
            strScan = HRLN_XML_FindChar(lt, strScanEnd, '>', 0, false);
            if (strScan == nullptr) {
                XML_NoteRefusal(strLt, "an end tag that is not closed with '>'");
                HRLN_FAIL(HRLN_LVL_INFO, XML_SYNTAX, "posActual was HRLN_NULL End of tag expected.\n");
            }
            bSeenMarkup = true;
            continue;
        }
        // Only blanks may follow the name: "</a >" is accepted, "</a b>" is refused.
        const char* strGt = HRLN_XML_FindChar(strBehind, strScanEnd, '>', 0, true);
        if (strGt == nullptr) {
            XML_NoteRefusal(strLt, "an end tag that is not closed with '>'");
            HRLN_FAIL(HRLN_LVL_INFO, XML_SYNTAX, "posActual was HRLN_NULL End of tag expected.\n");
        }
        // Reached only in a first scan, so a_strPos is the true start of the content. The raw
        // inner markup is kept even when children were created from it.
        XML_SetView(&a_ndeNode->mstrContent, a_strPos, static_cast<uint32_t>(strLt - a_strPos));
        a_ndeNode->pmstrContent = &a_ndeNode->mstrContent;
        // Blanks behind the end tag are counted to the element. For the root this shows in the
        // parsed length of HRLN_XML_CreateSheet.
        while (XML_More(strGt, strScanEnd) && HRLN_IsSpace(*strGt)) {
            ++strGt;
        }
        a_ndeNode->strTagEnd = strGt;
        XML_ReadIndent(strLt - 1, strFloor, &a_ndeNode->unEndIndent, &a_ndeNode->unLayout, XML_LAYOUT_BREAK_END);
        break;
    }
    XML_MarkModified(a_ndeNode->p_shtXMLSheet);
    return XML_OK;
}

// Whether attribute a's name sorts before b's (by length, then by bytes).
bool XML_NameBefore(HRLN_XML_ATTRIBUTE a_pA, HRLN_XML_ATTRIBUTE a_pB)
{
    const MSTR* a = a_pA->pmstrAttrName;
    const MSTR* b = a_pB->pmstrAttrName;
    return a->unLength != b->unLength ? a->unLength < b->unLength
                                      : std::memcmp(a->strContent, b->strContent, a->unLength) < 0;
}

// A name the node's a_unCount attributes hold twice, or none. The attributes
// are sorted by name first, so a tag of many attributes costs no more than
// sorting them.
HRESULT32 XML_FindRepeatedName(HRLN_XML_NODE a_ndeNode, uint32_t a_unCount, const MSTR** a_ppmstrRepeated)
{
    *a_ppmstrRepeated = nullptr;
    HRLN_XML_ATTRIBUTE aOnStack[16];
    // Up to 16 attributes are sorted in the array on the stack; a tag with more of them takes one
    // from the heap, which must be freed before returning.
    auto* aSorted = a_unCount <= std::size(aOnStack)
                        ? aOnStack
                        : static_cast<HRLN_XML_ATTRIBUTE*>(XML_MemNew(sizeof(HRLN_XML_ATTRIBUTE) * size_t{a_unCount}));
    if (aSorted == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_XML, "aSorted");
    }
    uint32_t n = 0;
    for (HRLN_XML_ATTRIBUTE pAttr = a_ndeNode->pFirstAttribute; pAttr != nullptr && n < a_unCount; pAttr = pAttr->pNext) {
        aSorted[n++] = pAttr;
    }
    std::sort(aSorted, aSorted + n, XML_NameBefore);
    for (uint32_t i = 1; i < n && *a_ppmstrRepeated == nullptr; ++i) {
        // In a sorted list a neighbour can only be before or equal, so "not before" means the same
        // name. Comparing neighbours is enough because equal names end up side by side.
        if (!XML_NameBefore(aSorted[i - 1], aSorted[i])) {
            *a_ppmstrRepeated = aSorted[i]->pmstrAttrName;
        }
    }
    // The answer points to the attribute's own name, not into this array, so it outlives the
    // release.
    if (aSorted != aOnStack) {
        XML_MemFree(aSorted);
    }
    return XML_OK;
}

// Reads the attributes of a start tag from behind its name; *a_pstrPos ends
// behind the last one. Only blanks may stand between them and the end of the
// tag: a name without a value, a value without a name or other text refuse
// the tag, as does a name given twice (a reader must never see two values
// for one attribute).
HRESULT32 XML_ReadAttributes(HRLN_XML_NODE a_ndeNode, const char** a_pstrPos, const char* a_strEnd)
{
    // Moves on only behind a complete attribute. After the loop it therefore still stands before
    // the text in which no attribute was found, which is what the check below needs.
    const char* p = *a_pstrPos;
    uint32_t unCount = 0;
    for (;;) {
        MSTR mstrName;
        MSTR mstrValue;
        const char* strNext = nullptr;
        HRESULT32 r = HRLN_XML_FindNextAttribute(p, a_strEnd, &strNext, &mstrName, &mstrValue);
        if (HRLN_IS_ERROR(r)) {
            HRLN_FAIL(HRLN_LVL_INFO, r, " Failed: Find next Attribute failed\n");
        }
        if (strNext == nullptr) {
            break;
        }
        // Added as references: the attribute's name and value stay views into the source text.
        r = HRLN_XML_internal_AddAttribute(a_ndeNode, HRLN_XML_MEM_REFERENCE, &mstrName, &mstrValue);
        if (HRLN_IS_ERROR(r)) {
            HRLN_FAIL(HRLN_LVL_INFO, r, " Failed: Creation of node failed\n");
        }
        ++unCount;
        p = strNext;
    }
    *a_pstrPos = p;
    const char* q = HRLN_XML_SkipBlanks(p, a_strEnd);
    // One '/' is passed over so that "<a x="1"/>" is accepted; what follows must then be the '>'.
    if (q != nullptr && *q == '/') {
        ++q;
    }
    if (XML_More(q, a_strEnd) && *q != '>') {
        XML_NoteRefusal(q, "text in a start tag that is no attribute (name=\"value\")");
        HRLN_FAIL(HRLN_LVL_INFO, XML_SYNTAX, "Malformed attribute list in tag <%.*s>.\n",
                  static_cast<int>(XML_Len(a_ndeNode->pmstrTagName)), XML_Raw(a_ndeNode->pmstrTagName));
    }
    const MSTR* pmstrRepeated = nullptr;
    // A single attribute cannot repeat itself, so the sort is left out for it.
    const HRESULT32 r = unCount > 1 ? XML_FindRepeatedName(a_ndeNode, unCount, &pmstrRepeated) : XML_OK;
    if (HRLN_IS_ERROR(r)) {
        return r;
    }
    if (pmstrRepeated != nullptr) {
        // The name is a view into the source, so its address is also the place to report. Equal
        // names have no fixed order after std::sort, so either of the two may be the one shown.
        XML_NoteRefusal(pmstrRepeated->strContent, "an attribute given twice in one tag");
        HRLN_FAIL(HRLN_LVL_INFO, XML_SYNTAX, "Attribute %.*s given twice in tag <%.*s>.\n",
                  static_cast<int>(pmstrRepeated->unLength), pmstrRepeated->strContent,
                  static_cast<int>(XML_Len(a_ndeNode->pmstrTagName)), XML_Raw(a_ndeNode->pmstrTagName));
    }
    return XML_OK;
}

// Reads the start tag, then either closes the node at "/>" or hands the text behind the '>' to
// XML_ExpandContentAt. strTagStart must point just behind the '<', and the tag name must be set.
HRESULT32 XML_ExpandElement(HRLN_XML_NODE a_ndeNode, uint32_t a_unLevel, XML_EXPAND* a_pCtx, uint32_t a_unNesting)
{
    const char* strEnd = a_pCtx->strEnd;
    const char* strTag = a_ndeNode->strTagStart;
    const char* p = strTag + XML_Len(a_ndeNode->pmstrTagName);
    // A node that is expanded again keeps the attributes it has; reading them once more would list
    // each of them twice.
    if (a_ndeNode->pFirstAttribute == nullptr) {
        const HRESULT32 r = XML_ReadAttributes(a_ndeNode, &p, strEnd);
        if (HRLN_IS_ERROR(r)) {
            XML_FreeAttributes(a_ndeNode);  // nothing of a refused tag stays readable
            return r;
        }
    }
    // p is behind the name or the last attribute read; quoted values still ahead when the
    // attributes were kept are passed over here.
    const char* strGt = XML_FindTagEnd(p, strEnd);
    if (strGt == nullptr) {
        XML_NoteRefusal(strTag - 1, "a start tag that is not closed with '>'");
        HRLN_FAIL(HRLN_LVL_INFO, XML_SYNTAX, "posActual was HRLN_NULL End of tag expected.\n");
    }
    if (strGt - 2 >= strTag && strGt[-2] == '/') {
        a_ndeNode->strTagEnd = strGt;
        // An element closed by "/>" has no content at all, not an empty one: for "<a></a>"
        // pmstrContent points to a view of length 0, for "<a/>" it is null.
        a_ndeNode->pmstrContent = nullptr;
        XML_ClearView(&a_ndeNode->mstrContent);
        MSTR* pmstrName = a_ndeNode->pmstrTagName;
        // Needed for the root, whose name XML_ParseDocument takes as scanned: "<root/>" arrives
        // here as "root/" with length 5 and leaves with 4. Children had the slash cut off when
        // they were created.
        if (pmstrName != nullptr && pmstrName->unLength > 0 && pmstrName->strContent[pmstrName->unLength - 1] == '/') {
            pmstrName->unLength--;
        }
        return XML_OK;
    }
    const HRESULT32 r = XML_ExpandContentAt(a_ndeNode, strGt, a_unLevel + 1, a_pCtx, a_unNesting);
    if (HRLN_IS_ERROR(r)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, r, " Failed: Expand Content failed.\n");
    }
    return r;
}

// Content of a CDATA section or comment, from behind its opening to the terminator.
HRESULT32 XML_ExpandSection(HRLN_XML_NODE a_ndeNode, uint32_t a_unKind, uint32_t a_unOpenLen, const char* a_strClose,
                            const char* a_strEnd, const char* a_strMissing)
{
    // a_unOpenLen counts the opening without its '<', since strTagStart lies behind it: 3 for
    // "!--", 8 for "![CDATA[".
    const char* strContent = a_ndeNode->strTagStart + a_unOpenLen;
    // The terminator must be three characters long, as "]]>" and "-->" are; the same 3 is added
    // again for strTagEnd. Markup inside the section is not looked at.
    const char* strClose = XML_FindText(strContent, a_strEnd, a_strClose, 3);
    if (strClose == nullptr) {
        XML_NoteRefusal(a_ndeNode->strTagStart - 1, "a comment or CDATA section that is not closed");
        HRLN_FAIL(HRLN_LVL_INFO, XML_SYNTAX, "%s", a_strMissing);
    }
    a_ndeNode->unKind = a_unKind;
    // The name scan may have run on into the text: "<!--x -->" gave "!--x". The name is cut back
    // to the opening, here "!--".
    a_ndeNode->pmstrTagName->unLength = a_unOpenLen;
    XML_SetView(&a_ndeNode->mstrContent, strContent, static_cast<uint32_t>(strClose - strContent));
    a_ndeNode->pmstrContent = &a_ndeNode->mstrContent;
    a_ndeNode->strTagEnd = strClose + 3;
    return XML_OK;
}

HRESULT32 XML_ExpandNodeAt(HRLN_XML_NODE a_ndeNode, uint32_t a_unLevel, XML_EXPAND* a_pCtx, uint32_t a_unNesting)
{
    // Bounds the recursion, and with it the use of the stack, even when the depth is 0 and the
    // whole tree is expanded. It counts real generations, unlike a_unLevel.
    if (a_unNesting > HRLN_XML_MAX_NESTING) {
        a_pCtx->bTooDeep = true;
        HRLN_FAIL(HRLN_LVL_WARNING, XML_LIMIT, "Elements nested deeper than %u levels refused.\n",
                  static_cast<unsigned>(HRLN_XML_MAX_NESTING));
    }
    const char* strEnd = a_pCtx->strEnd;
    // The recursion does not run into this, since children are created only at content levels
    // below the depth. It refuses callers of HRLN_XML_ExpandNode who pass a level beyond their own
    // depth.
    if (a_pCtx->unDepth != 0 && a_unLevel > a_pCtx->unDepth) {
        HRLN_FAIL(HRLN_LVL_INFO, XML_LIMIT, "Level > Depth");
    }
    HRESULT32 r;
    const char* strTag = a_ndeNode->strTagStart;
    // The two sections must be recognised before the element branch, which would try to read their
    // text as attributes.
    if (XML_STARTS_WITH(strTag, strEnd, "![CDATA[")) {
        r = XML_ExpandSection(a_ndeNode, HRLN_XML_KIND_CDATA, 8, "]]>", strEnd, "posActual was HRLN_NULL ']' expected.\n");
    } else if (XML_STARTS_WITH(strTag, strEnd, "!--")) {
        r = XML_ExpandSection(a_ndeNode, HRLN_XML_KIND_COMMENT, 3, "-->", strEnd, "posActual was HRLN_NULL '-' expected.\n");
    } else {
        r = XML_ExpandElement(a_ndeNode, a_unLevel, a_pCtx, a_unNesting);
    }
    // Each level logs its own tag on the way out, so a failure deep down shows in the log as the
    // path from the inner node up to the outer one.
    if (HRLN_IS_ERROR(r)) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_XML, "XML-Parse: Expanding Node: <%.*s> ERROR!\n",
                 static_cast<int>(XML_Len(a_ndeNode->pmstrTagName)), XML_Raw(a_ndeNode->pmstrTagName));
        return r;
    }
    XML_MarkModified(a_ndeNode->p_shtXMLSheet);
    return XML_OK;
}

// The text a parsed node lies in: its document's source text, or none for
// nodes that were not parsed (they have nothing to expand).
const char* XML_SourceEnd(HRLN_XML_NODE a_ndeNode)
{
    HRLN_XML_SHEET sht = a_ndeNode->p_shtXMLSheet;
    const char* strTag = a_ndeNode->strTagStart;
    // The tag must start within the sheet's text, where the start counts as inside and the end
    // does not. The addresses are compared, so a node whose tag name lies in other memory is
    // turned down even if the text is equal.
    if (sht == nullptr || strTag == nullptr || a_ndeNode->pmstrTagName == nullptr || strTag < sht->strTextStart ||
        strTag >= sht->strTextEnd) {
        return nullptr;
    }
    return sht->strTextEnd;
}

HRESULT32 XML_RefuseUnparsed()
{
    HRLN_FAIL(HRLN_LVL_INFO, XML_SYNTAX, "Node was not parsed from the document's text.\n");
}

// The '>' that closes a DOCTYPE declaration, or none. Quoted literals and the
// internal subset with its literals, comments and processing instructions are
// passed over, so a '>' or ']' inside them does not end it. The scan is the
// parser's own: every caller, with or without other services, finds one end.
const char* XML_FindDoctypeEnd(const char* a_strPos, const char* a_strEnd)
{
    // True between '[' and ']'. Inside, a '>' ends only a single declaration. Example: in
    // <!DOCTYPE a [<!ENTITY b "]>">]> the quoted "]>" is passed over, the next '>' closes ENTITY,
    // ']' ends the subset and the last '>' is the answer.
    bool bSubset = false;
    for (const char* p = a_strPos; XML_More(p, a_strEnd); ++p) {
        // Staying equal to p means an ordinary character and a step of one; null means something
        // was opened and not closed.
        const char* strAfter = p;
        if (*p == '"' || *p == '\'') {
            strAfter = HRLN_XML_FindChar(p + 1, a_strEnd, *p, 0, false);
        } else if (bSubset && XML_STARTS_WITH(p, a_strEnd, "<!--")) {
            strAfter = XML_FindText(p + 4, a_strEnd, "-->", 3);
            strAfter = strAfter ? strAfter + 3 : nullptr;
        } else if (bSubset && XML_STARTS_WITH(p, a_strEnd, "<?")) {
            strAfter = XML_FindText(p + 2, a_strEnd, "?>", 2);
            strAfter = strAfter ? strAfter + 2 : nullptr;
        } else if (*p == '[' || *p == ']') {
            bSubset = *p == '[';
        } else if (*p == '>' && !bSubset) {
            return p;
        }
        if (strAfter == nullptr) {
            return nullptr;
        }
        if (strAfter != p) {
            // One less, because the loop's own ++p follows.
            p = strAfter - 1;
        }
    }
    return nullptr;
}

// Reads the prolog and the root element's start, then expands the root.
HRESULT32 XML_ParseDocument(HRLN_XML_SHEET a_sht, uint32_t a_unDepth)
{
    const char* strEnd = a_sht->strTextEnd;
    const char* p = HRLN_XML_SkipBlanks(a_sht->strTextStart, strEnd);
    if (p == nullptr) {
        XML_NoteRefusal(a_sht->strTextStart, "no element in the text");
        HRLN_FAIL(HRLN_LVL_INFO, XML_SYNTAX, "posActual was HRLN_NULL XML-Parse: Error searching First Tag  ");
    }
    if (XML_STARTS_WITH(p, strEnd, "<?xml")) {
        // Version and encoding that cannot be read are only logged and the parse goes on, whereas
        // an unreadable standalone refuses the text. The encoding is recorded, but no conversion
        // happens here.
        if (HRLN_XML_ParseAttribute(p, strEnd, "version", a_sht->strVersion, sizeof(a_sht->strVersion)) == nullptr) {
            HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_XML, "XML-Parse: No Version Information, assuming 1.0.\n");
        }
        if (HRLN_XML_ParseAttribute(p, strEnd, "encoding", a_sht->strEncoding, sizeof(a_sht->strEncoding)) == nullptr) {
            HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_XML, "XML-Parse: No Encoding Information, assuming US-ASCII.\n");
        }
        if (HRLN_XML_ParseAttribute(p, strEnd, "standalone", a_sht->strStandalone, sizeof(a_sht->strStandalone)) == nullptr) {
            XML_NoteRefusal(p, "the XML declaration's standalone attribute cannot be read");
            HRLN_FAIL(HRLN_LVL_INFO, XML_SYNTAX, "posActual was HRLN_NULL Error parsing standalone attribute.\n");
        }
        a_sht->XML_SheetOptions.bfStandalone = std::strncmp(a_sht->strStandalone, "yes", 3) == 0;
        const char* strDeclEnd = XML_FindText(p, strEnd, "?>", 2);
        if (strDeclEnd == nullptr) {
            XML_NoteRefusal(p, "the XML declaration is not closed with '?>'");
            HRLN_FAIL(HRLN_LVL_INFO, XML_SYNTAX, "posActual was HRLN_NULL End of XML Tag \"?>\" not found.\n");
        }
        p = strDeclEnd + 2;
    }
    // From here on lt stands just behind a '<', so lt - 1 is the bracket to report.
    const char* lt = HRLN_XML_FindChar(p, strEnd, '<', '>', true);
    if (lt == nullptr) {
        XML_NoteRefusal(p, "no element in the text");
        HRLN_FAIL(HRLN_LVL_INFO, XML_SYNTAX, "posActual was HRLN_NULL No Root Tag found.\n");
    }
    // Each round handles one processing instruction, comment or DOCTYPE, then moves to the next
    // '<'. Whatever is none of these is taken as the root's tag and ends the loop.
    for (;;) {
        a_sht->strParsePos = lt;
        const char* strAfter = nullptr;
        const char* strMissingNext = nullptr;
        if (*lt == '?') {
            const char* strPIEnd = XML_FindText(lt + 1, strEnd, "?>", 2);
            if (strPIEnd == nullptr) {
                XML_NoteRefusal(lt - 1, "a processing instruction that is not closed with '?>'");
                HRLN_FAIL(HRLN_LVL_INFO, XML_SYNTAX, "posActual was HRLN_NULL '?' expected.\n");
            }
            auto* pPI = static_cast<HRLN_XML_PT_internalPI*>(XML_MemNewZeroed(sizeof(HRLN_XML_PT_internalPI)));
            if (pPI == nullptr) {
                HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NO_MEMORY), " Failed:  Create PI failed.\n");
            }
            // The text is kept without its brackets: "<?go now?>" gives "go now".
            XML_SetView(&pPI->mstrText, lt + 1, static_cast<uint32_t>(strPIEnd - (lt + 1)));
            pPI->pmstrText = &pPI->mstrText;
            XML_AppendPI(a_sht, pPI);
            strAfter = strPIEnd + 2;
            strMissingNext = "posActual was HRLN_NULL Next Tag expected 1.\n";
        } else if (XML_STARTS_WITH(lt, strEnd, "!--")) {
            HRLN_LOG(HRLN_LVL_DEBUG, MODULE_XML, "XML-Parse: COMMENT before Root Node found.\n");
            const char* strCommentEnd = XML_FindText(lt + 3, strEnd, "-->", 3);
            if (strCommentEnd == nullptr) {
                XML_NoteRefusal(lt - 1, "a comment that is not closed with '-->'");
                HRLN_FAIL(HRLN_LVL_INFO, XML_SYNTAX, "posActual was HRLN_NULL '-' expected.\n");
            }
            // Comments before the root are passed over and leave no node, unlike those inside an
            // element.
            strAfter = strCommentEnd + 3;
            strMissingNext = "posActual was HRLN_NULL Next Tag expected 2.\n";
        } else if (XML_STARTS_WITH(lt, strEnd, "!DOCTYPE")) {
            const char* strGt = XML_FindDoctypeEnd(lt, strEnd);
            if (strGt == nullptr) {
                XML_NoteRefusal(lt - 1, "a DOCTYPE declaration that is not closed");
                HRLN_FAIL(HRLN_LVL_INFO, XML_SYNTAX, "posActual was HRLN_NULL End of tag expected 0.\n");
            }
            // The declaration is kept whole, from its '<' to and including its '>'.
            XML_SetView(&a_sht->mstrDTD, lt - 1, static_cast<uint32_t>(strGt + 1 - (lt - 1)));
            a_sht->pmstrDTD = &a_sht->mstrDTD;
            strAfter = strGt + 1;
            strMissingNext = "posActual was HRLN_NULL Next Tag expected 3.\n";
        } else {
            break;
        }
        // Only blanks may stand between the parts of the prolog; other text there refuses the
        // document.
        lt = HRLN_XML_FindChar(strAfter, strEnd, '<', 0, true);
        if (lt == nullptr) {
            XML_NoteRefusal(strAfter, "no root element after the prolog");
            HRLN_FAIL(HRLN_LVL_INFO, XML_SYNTAX, "%s", strMissingNext);
        }
    }

    HRLN_XML_NODE ndeRoot = XML_NewNode(HRLN_XML_KIND_ELEMENT);
    if (ndeRoot == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NO_MEMORY), " Failed: Create Root Node failed");
    }
    // Set by hand because the root has no parent to take it from in XML_AppendChild; the expansion
    // needs it for each child.
    ndeRoot->p_shtXMLSheet = a_sht;
    ndeRoot->strTagStart = lt;
    // Hung into the sheet before the name is checked, so that when a later step fails the sheet
    // that gets deleted already holds the root.
    a_sht->ndeRoot = ndeRoot;
    const char* strNameEnd = XML_ScanName(lt, strEnd);
    if (!XML_More(strNameEnd, strEnd) || strNameEnd == lt) {
        XML_NoteRefusal(lt - 1, "the root element's tag has no name, or is not closed");
        HRLN_FAIL(HRLN_LVL_INFO, XML_SYNTAX, " Failed: Find Root Tag Name failed");
    }
    XML_SetView(&ndeRoot->mstrTagName, lt, static_cast<uint32_t>(strNameEnd - lt));
    ndeRoot->pmstrTagName = &ndeRoot->mstrTagName;
    XML_EXPAND ctx = {a_unDepth, strEnd, false};
    // Parsing ends with the root element; text behind it is neither read nor refused here.
    const HRESULT32 r = XML_ExpandNodeAt(ndeRoot, 1, &ctx, 1);
    if (HRLN_IS_ERROR(r)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, r, " Failed:  Expand nodes failed.\n");
    }
    return r;
}

}  // namespace

HRESULT32 HRLN_XML_CreateSheet(HRLN_STRARG a_strXMLDoc, uint32_t a_unOwnFlag, uint32_t a_unDepth,
                               HRLN_XML_SHEET* a_pshtXMLSheet, uint32_t* a_punParsedLen)
{
    XML_GUARD_RUNNING();
    XML_GUARD_PTR(a_pshtXMLSheet);
    *a_pshtXMLSheet = nullptr;
    if (a_punParsedLen != nullptr) {
        *a_punParsedLen = 0;
    }
    // Must precede the first check that can refuse: the notes keep the earliest refusal, so one
    // left from another document would hide the one from this text.
    HRLN_XML_ForgetRefusal();
    const char* strText = MSTR_Raw(a_strXMLDoc);
    const uint32_t unLen = strText != nullptr ? MSTR_Len(a_strXMLDoc) : 0;
    const auto* pby = reinterpret_cast<const uint8_t*>(strText);
    uint32_t unBomLen = 0;
    // The first bytes are looked at only when there are at least four.
    if (unLen > 3) {
        // FF FE also begins the UTF-32 little-endian mark, so such a text is turned down here as
        // well.
        if ((pby[0] == 0xFE && pby[1] == 0xFF) || (pby[0] == 0xFF && pby[1] == 0xFE)) {
            XML_NoteRefusal(strText, "a UTF-16 text (its byte order mark): the XML service reads UTF-8 only");
            HRLN_FAIL(HRLN_LVL_FILE, XML_RESULT(ST_NULL_PARAM), "Document presented in UTF-16 but only UTF-8 is allowed!\n");
        }
        if (pby[0] == 0x00 && pby[1] == 0x00) {
            HRLN_FAIL(HRLN_LVL_FILE, XML_RESULT(ST_NULL_PARAM),
                      "Document presented in UTF-32/UCS-4 BE but only UTF-8 is allowed!\n");
        }
        if (pby[0] == 0xEF && pby[1] == 0xBB && pby[2] == 0xBF) {
            unBomLen = 3;
        }
    }
    HRLN_XML_SHEET sht = XML_NewSheet();
    if (sht == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NO_MEMORY), " Failed: Create new sheet failed.\n");
    }
    // No text at all gives a sheet with a nameless root, and the parsed length stays 0. An empty
    // text that is not null goes on to the parser and is refused for having no element.
    if (strText == nullptr) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_XML, "XML-Parse: No <?xml Tag, assuming defaults.\n");
        sht->ndeRoot = XML_NewNode(HRLN_XML_KIND_ELEMENT);
        if (sht->ndeRoot == nullptr) {
            HRLN_XML_DeleteSheet(sht);
            HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NO_MEMORY), " Failed: Create Root Node failed");
        }
        sht->ndeRoot->p_shtXMLSheet = sht;
        *a_pshtXMLSheet = sht;
        return XML_OK;
    }
    // Only bit 0 counts. When it is not set the text remains the caller's and must outlive the
    // sheet, because the nodes are views into it.
    sht->XML_SheetOptions.bfOwnsText = a_unOwnFlag & 1;
    sht->mstrXMLOrigXMLDoc = a_strXMLDoc;
    // Parsing starts behind the byte order mark, while mstrXMLOrigXMLDoc keeps the text with it.
    // The mark itself goes into strBOM.
    sht->strTextStart = strText + unBomLen;
    sht->strTextEnd = strText + unLen;
    sht->strParsePos = sht->strTextStart;
    std::memcpy(sht->strBOM, strText, unBomLen);

    const HRESULT32 r = XML_ParseDocument(sht, a_unDepth);
    if (HRLN_IS_ERROR(r)) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_XML, "XML-Parse: Fatal: (No Root Tag) Error Parsing XML!.\n");
        // Ownership is given back before the sheet is deleted, so after a failure the text still
        // belongs to the caller. HRLN_XML_LoadXMLFileHandle relies on this and frees it itself;
        // without this line it would be freed twice.
        sht->XML_SheetOptions.bfOwnsText = 0;
        HRLN_XML_DeleteSheet(sht);
        return r;
    }
    *a_pshtXMLSheet = sht;
    if (a_punParsedLen != nullptr) {
        *a_punParsedLen = static_cast<uint32_t>(sht->ndeRoot->strTagEnd - sht->strTextStart);
    }
    return XML_OK;
}

void HRLN_XML_NoteRefusal(const char* a_strAt, const char* a_strWhy)
{
    // The first note wins. The innermost level fails first, so the more general reasons its
    // callers add on the way out are dropped. The reason is kept as a pointer and must stay valid;
    // the calls in this parser pass literals.
    if (HRLN_XML_g_refusal.strWhy == nullptr) {
        HRLN_XML_g_refusal = {a_strAt, a_strWhy, UINT32_MAX};
    }
}

// Shares the one record with the parse refusals, so it too is dropped when something is already
// noted. UINT32_MAX cannot be given as an offset, as it marks a record that is about no
// expression.
void HRLN_XML_NoteExpressionRefusal(uint32_t a_unOffset, const char* a_strWhy)
{
    if (HRLN_XML_g_refusal.strWhy == nullptr) {
        HRLN_XML_g_refusal = {nullptr, a_strWhy, a_unOffset};
    }
}

void HRLN_XML_ForgetRefusal()
{
    HRLN_XML_g_refusal = {nullptr, nullptr, UINT32_MAX};
}

// Both outputs are written even when the answer is false; the reason may then belong to a refused
// document or be null.
bool HRLN_XML_LastExpressionRefusal(uint32_t* a_punOffset, const char** a_pstrWhy)
{
    *a_punOffset = HRLN_XML_g_refusal.unExpressionOffset;
    *a_pstrWhy = HRLN_XML_g_refusal.strWhy;
    return HRLN_XML_g_refusal.unExpressionOffset != UINT32_MAX;
}

// Both are null when nothing has been refused. The position is an address in the refused text and
// can be read only while that text still exists.
void HRLN_XML_LastRefusal(const char** a_pstrAt, const char** a_pstrWhy)
{
    *a_pstrAt = HRLN_XML_g_refusal.strAt;
    *a_pstrWhy = HRLN_XML_g_refusal.strWhy;
}

HRESULT32 HRLN_XML_ExpandNode(HRLN_XML_NODE a_ndeNode, uint32_t a_unLevel, uint32_t a_unDepth)
{
    XML_GUARD_PTR(a_ndeNode);
    XML_GUARD_RUNNING();
    XML_GUARD_WRITABLE(a_ndeNode->p_shtXMLSheet);
    // Gives the whole text's end, not the end of the node: the scan finds the node's end by
    // itself.
    const char* strEnd = XML_SourceEnd(a_ndeNode);
    if (strEnd == nullptr) {
        return XML_RefuseUnparsed();
    }
    XML_EXPAND ctx = {a_unDepth, strEnd, false};
    // The nesting comes from the node's place in the tree and not from a_unLevel, so expanding a
    // document step by step does not start the count afresh each time.
    return XML_ExpandNodeAt(a_ndeNode, a_unLevel, &ctx, XML_NodeNesting(a_ndeNode) + 1);
}

HRESULT32 HRLN_XML_ExpandContent(HRLN_XML_NODE a_ndeNode, const char* a_strPosition, uint32_t a_unLevel,
                                 uint32_t a_unDepth)
{
    XML_GUARD_PTR(a_ndeNode);
    XML_GUARD_RUNNING();
    XML_GUARD_WRITABLE(a_ndeNode->p_shtXMLSheet);
    const char* strEnd = XML_SourceEnd(a_ndeNode);
    if (strEnd == nullptr) {
        return XML_RefuseUnparsed();
    }
    // The position matters only to a node without content, where it must lie between the node's
    // tag and the end of the text. It should point just behind the '>' of the start tag, as the
    // content is taken to begin there.
    if (a_ndeNode->pmstrContent == nullptr && (a_strPosition == nullptr || a_strPosition < a_ndeNode->strTagStart ||
                                               a_strPosition >= strEnd)) {
        HRLN_FAIL(HRLN_LVL_PARAM, XML_RESULT(ST_NULL_PARAM), " Null Parameter: a_strPosition\n");
    }
    XML_EXPAND ctx = {a_unDepth, strEnd, false};
    // a_unLevel is used as the level of the content, whereas HRLN_XML_ExpandNode takes the level
    // of the node and adds 1 for its content.
    return XML_ExpandContentAt(a_ndeNode, a_strPosition, a_unLevel, &ctx, XML_NodeNesting(a_ndeNode) + 1);
}

HRESULT32 HRLN_XML_GetSheetDoc(HRLN_XML_SHEET a_shtXMLDocument, MSTR* a_pmstrDoc)
{
    XML_GUARD_PTR(a_shtXMLDocument);
    XML_GUARD_PTR(a_pmstrDoc);
    XML_ClearView(a_pmstrDoc);
    // This is the case for a sheet made without a text, since HRLN_XML_CreateSheet stores the
    // document only when there is one.
    if (a_shtXMLDocument->mstrXMLOrigXMLDoc.IsMissing()) {
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NOT_FOUND),
                  "((HRLN_XML_PT_internalSheet)a_shtXMLDocument)->mstrXMLOrigXMLDoc was HRLN_NULL No orig document "
                  "stored withing sheet.\n");
    }
    // A view of the source as it was handed in, with its byte order mark; it does not show later
    // changes to the tree.
    XML_SetView(a_pmstrDoc, MSTR_Raw(a_shtXMLDocument->mstrXMLOrigXMLDoc), MSTR_Len(a_shtXMLDocument->mstrXMLOrigXMLDoc));
    return XML_OK;
}

HRESULT32 HRLN_XML_LoadXMLFileHandle(HRLN_FILESYS_FILE* a_hFile, HRLN_XML_SHEET* a_pshtXMLSheet)
{
    XML_GUARD_RUNNING();
    XML_GUARD_PTR(a_hFile);
    XML_GUARD_PTR(a_pshtXMLSheet);
    *a_pshtXMLSheet = nullptr;
    XML_GUARD_FILESYS();
    uint32_t unLength = 0;
    // An empty file is refused here as unreadable and does not get as far as the parser.
    if (HRLN_IS_ERROR(XML_FileLength(a_hFile, &unLength)) || unLength == 0) {
        HRLN_FAIL(HRLN_LVL_ERROR, XML_RESULT(ST_NOT_INITIALIZED), "Cannot read file.\n");
    }
    // Widened before 1 is added for the terminator, so that the sum is not formed in 32 bits,
    // where the greatest length would wrap to 0.
    char* strXMLDoc = static_cast<char*>(XML_MemNew(static_cast<size_t>(unLength) + 1));
    if (strXMLDoc == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_XML, "strXMLDoc");
    }
    uint32_t unRead = 0;
    // A read may deliver less than was asked for, so it is repeated for the rest. 0 or less before
    // the expected length is reached counts as a failure.
    while (unRead < unLength) {
        const int32_t nGot = XML_FileRead(strXMLDoc + unRead, unLength - unRead, a_hFile);
        if (nGot <= 0) {
            XML_MemFree(strXMLDoc);
            HRLN_FAIL(HRLN_LVL_ERROR, XML_RESULT(ST_NOT_INITIALIZED), "Cannot read file.\n");
        }
        unRead += static_cast<uint32_t>(nGot);
    }
    strXMLDoc[unLength] = '\0';
    // Flag 1 hands the buffer to the sheet on success, and depth 0 expands the whole tree at once.
    // The file handle is not closed here; that stays with the caller.
    const HRESULT32 r = HRLN_XML_CreateSheet(HRLN_STRARG(static_cast<const char*>(strXMLDoc)), 1, 0, a_pshtXMLSheet, nullptr);
    if (HRLN_IS_ERROR(r)) {
        XML_MemFree(strXMLDoc);  // the failed document left the text to us
        HRLN_BAILOUT(HRLN_LVL_INFO, r, " Failed: Error creating the XML document (possible syntax error)\n");
    }
    return r;
}

HRESULT32 HRLN_XML_LoadXMLFile(HRLN_STRARG a_pmstrPathToXML, uintptr_t a_unOption1, uintptr_t a_unOption2,
                               HRLN_XML_SHEET* a_pshtXMLSheet)
{
    XML_GUARD_RUNNING();
    XML_GUARD_PTR(a_pmstrPathToXML);
    XML_GUARD_PTR(a_pshtXMLSheet);
    *a_pshtXMLSheet = nullptr;
    XML_GUARD_FILESYS();
    // XML_FileOpen takes a plain C string, while the path arrives with a separate length; the copy
    // also serves for strFileName further down.
    char* strPath = XML_MemNewStringFromBuffer(MSTR_Raw(a_pmstrPathToXML), MSTR_Len(a_pmstrPathToXML));
    if (strPath == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_XML, "strPath");
    }
    HRLN_FILESYS_FILE* hFile = nullptr;
    HRESULT32 r = XML_FileOpen(strPath, "rb", a_unOption1, a_unOption2, &hFile);
    if (HRLN_IS_ERROR(r) || hFile == nullptr) {
        XML_MemFree(strPath);
        // Refused memory is told apart: the file may well be there.
        const uint16_t unStatus = HRLN_HAS_STATUS(r, ST_NO_MEMORY) ? ST_NO_MEMORY : ST_NOT_FOUND;
        HRLN_FAIL(HRLN_LVL_FILE, XML_RESULT(unStatus), "Cannot find persistent XML File.\n");
    }
    r = HRLN_XML_LoadXMLFileHandle(hFile, a_pshtXMLSheet);
    if (HRLN_IS_SUCCESS(r)) {
        HRLN_XML_SHEET sht = *a_pshtXMLSheet;
        // Longer paths are cut to fit. The last byte of the field is not written, so the
        // terminator of a cut path has to be there from the creation of the sheet.
        std::strncpy(sht->strFileName, strPath, sizeof(sht->strFileName) - 1);
        sht->unFileOption = a_unOption1;
    }
    // Reached after success and failure alike; the sheet holds its own copy of the path, so both
    // can be released.
    XML_FileClose(hFile);
    XML_MemFree(strPath);
    return r;
}
