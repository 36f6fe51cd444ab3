// Serializer: a document or a subtree back to XML text, into a caller buffer,
// through a flush callback in buffer-sized pieces, or into a file. Unexpanded
// content is written as read, so a document read with a depth limit keeps it.
#include "harlune/Core/Services/XML/XmlInternal.h"

#include "harlune/Core/Services/XML/XmlServices.h"

#include <algorithm>
#include <initializer_list>

namespace {

// Answer for every case where the text does not fit and cannot be flushed; GetXMLText hands it to
// its caller together with the length that was reached.
constexpr HRESULT32 XML_OVERRUN = XML_RESULT(ST_NOT_INITIALIZED);
constexpr uint32_t XML_MAX_INDENT_WIDTH = 19;
constexpr uint32_t XML_SAVE_BUFFER = 16384;

// The caller's buffer and where the text goes when it is full.
struct XML_OUT {
    // Owned by the caller; the functions here only fill it and keep the text terminated after each
    // append.
    char* strBuffer;
    uint32_t unSize;
    // Characters in the buffer without the terminator. It goes back to 0 after each flush, so it
    // is not the length of the whole document.
    uint32_t unLen;
    HRLN_XML_PFN_GetXMLText cbfFlush;  // none: the text must fit
    void* pCookie;
    uint32_t unIndent;                 // HRLN_XML_INDENT_KEEP or spaces per level
    // 0 until something is written. The layout code reads this instead of the buffer, because the
    // buffer may just have been flushed and hold nothing.
    char chLast;                       // last character written, also across flushes
};

// Appends a piece, flushing as often as needed, so one piece may be longer than the whole buffer.
// Without a callback a piece that does not fit is refused before any of it is copied. A callback's
// error status is passed on as it is.
HRESULT32 HRLN_XML_SafeStrCat(XML_OUT* a_pOut, const char* a_strText, uint32_t a_unTextLen)
{
    // Tested before the empty piece below, so a buffer of size 0 fails even when there is nothing
    // to append.
    if (a_pOut->unLen >= a_pOut->unSize) {
        HRLN_FAIL(HRLN_LVL_INFO, XML_OVERRUN, "unDestLen < a_unDestBufLen was FALSE:\n    inital buffer overrun\n");
    }
    if (a_unTextLen == 0) {
        return XML_OK;
    }
    // The sum is taken in 64 bits so that it cannot wrap. Size 10 with 4 characters held takes 4
    // more directly (9 is below 10); 5 more give 10 and go through a flush. Without a callback the
    // buffer therefore needs two bytes more than the text, 102 for 100 characters.
    while (static_cast<uint64_t>(a_pOut->unSize) <= static_cast<uint64_t>(a_pOut->unLen) + a_unTextLen + 1) {
        if (a_pOut->cbfFlush == nullptr || a_pOut->unSize < 2) {
            HRLN_FAIL(HRLN_LVL_INFO, XML_OVERRUN, "Buffer Overrun and no handler available\n");
        }
        // The loop condition guarantees that at least this much text is left. In the example, 10 -
        // 1 - 4 = 5 characters fill the buffer up to the terminator's place, and 9 are flushed.
        const uint32_t unFill = a_pOut->unSize - 1 - a_pOut->unLen;
        std::memcpy(a_pOut->strBuffer + a_pOut->unLen, a_strText, unFill);
        a_strText += unFill;
        a_unTextLen -= unFill;
        a_pOut->strBuffer[a_pOut->unSize - 1] = '\0';
        a_pOut->chLast = a_pOut->strBuffer[a_pOut->unSize - 2];
        // The third argument is 0 for a piece in the middle; XML_FinalFlush passes 1. The buffer
        // is reused as soon as the callback returns, so the callback must have consumed the text
        // by then.
        const HRESULT32 r = a_pOut->cbfFlush(a_pOut->strBuffer, a_pOut->unSize - 1, 0, a_pOut->pCookie);
        if (HRLN_IS_ERROR(r)) {
            HRLN_FAIL(HRLN_LVL_INFO, r, " Failed: Buffer Overrun not handled correctly\n");
        }
        a_pOut->unLen = 0;
    }
    // The flush can take the text exactly to its end. chLast is already set then, and reading
    // a_strText[a_unTextLen - 1] below would run outside the text.
    if (a_unTextLen == 0) {
        return XML_OK;
    }
    std::memcpy(a_pOut->strBuffer + a_pOut->unLen, a_strText, a_unTextLen);
    a_pOut->unLen += a_unTextLen;
    a_pOut->strBuffer[a_pOut->unLen] = '\0';
    a_pOut->chLast = a_strText[a_unTextLen - 1];
    return XML_OK;
}

HRESULT32 XML_Put(XML_OUT* a_pOut, const char* a_str)
{
    return HRLN_XML_SafeStrCat(a_pOut, a_str, static_cast<uint32_t>(std::strlen(a_str)));
}

// A null string counts as empty and is no error.
HRESULT32 XML_PutMstr(XML_OUT* a_pOut, const MSTR* a_pmstr)
{
    return a_pmstr != nullptr ? HRLN_XML_SafeStrCat(a_pOut, a_pmstr->strContent, a_pmstr->unLength) : XML_OK;
}

// One piece of output: a literal or a stored string.
struct XML_PIECE {
    const char* str;
    uint32_t unLen;
    XML_PIECE(const char* a_str) : str(a_str), unLen(static_cast<uint32_t>(std::strlen(a_str))) {}
    XML_PIECE(const MSTR* a_pmstr) : str(a_pmstr ? a_pmstr->strContent : nullptr), unLen(a_pmstr ? a_pmstr->unLength : 0) {}
};

// The pieces in order; the first failure ends the output.
HRESULT32 XML_PutPieces(XML_OUT* a_pOut, std::initializer_list<XML_PIECE> a_pieces)
{
    for (const XML_PIECE& piece : a_pieces) {
        const HRESULT32 r = HRLN_XML_SafeStrCat(a_pOut, piece.str, piece.unLen);
        if (HRLN_IS_ERROR(r)) {
            return r;
        }
    }
    return XML_OK;
}

HRESULT32 XML_PutSpaces(XML_OUT* a_pOut, uint32_t a_unCount)
{
    static const char s_strSpaces[] = "                                ";
    while (a_unCount > 0) {
        // sizeof counts the terminator, hence the - 1; longer indentation is written in several
        // rounds.
        const uint32_t unChunk = std::min<uint32_t>(a_unCount, sizeof(s_strSpaces) - 1);
        const HRESULT32 r = HRLN_XML_SafeStrCat(a_pOut, s_strSpaces, unChunk);
        if (HRLN_IS_ERROR(r)) {
            return r;
        }
        a_unCount -= unChunk;
    }
    return XML_OK;
}

// Line break and indentation before a start tag (or an end tag).
HRESULT32 HRLN_XML_SafeFormatXMLText(XML_OUT* a_pOut, HRLN_XML_NODE a_ndeNode, uint32_t a_unLevel, bool a_bEndTag)
{
    // Whitespace is added only at the very start or directly after a tag. After text it would
    // become part of the content: for <a>hi</a> the last character is 'i', so the end tag follows
    // at once.
    if (a_pOut->chLast != 0 && a_pOut->chLast != '>') {
        return XML_OK;
    }
    // Line breaks come from the node's own flags, whatever indent width was asked for.
    if (a_ndeNode->unLayout & (a_bEndTag ? XML_LAYOUT_BREAK_END : XML_LAYOUT_BREAK_START)) {
        const HRESULT32 r = HRLN_XML_SafeStrCat(a_pOut, "\r\n", 2);
        if (HRLN_IS_ERROR(r)) {
            return r;
        }
    }
    // With HRLN_XML_INDENT_KEEP the indentation stored in the node is repeated; otherwise it is
    // computed, so level 3 with width 2 gives 6 spaces.
    if (a_pOut->unIndent == HRLN_XML_INDENT_KEEP) {
        return XML_PutSpaces(a_pOut, a_bEndTag ? a_ndeNode->unEndIndent : a_ndeNode->unStartIndent);
    }
    return XML_PutSpaces(a_pOut, a_unLevel * a_pOut->unIndent);
}

bool XML_IsNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '.' || c == '-';
}

// Whether the '&' at a_str starts an entity or character reference.
bool XML_IsReference(const char* a_str, const char* a_strEnd)
{
    const char* p = a_str + 1;
    if (p < a_strEnd && *p == '#') {
        ++p;
        const bool bHex = p < a_strEnd && *p == 'x';
        p += bHex ? 1 : 0;
        const char* strDigits = p;
        while (p < a_strEnd && (HRLN_IsDigit(*p) || (bHex && HRLN_IsHexDigit(*p)))) {
            ++p;
        }
        return p > strDigits && p < a_strEnd && *p == ';';
    }
    const char* strName = p;
    while (p < a_strEnd && XML_IsNameChar(*p)) {
        ++p;
    }
    // A name that begins with a digit is refused, so the '&' of "&1;" gets escaped.
    return p > strName && p < a_strEnd && *p == ';' && !HRLN_IsDigit(*strName);
}

// An attribute value inside double quotes: values are stored as XML text, so
// references stay as they are, but a quote, a '<' or a bare '&' (from a
// single-quoted source or a caller's raw text) is escaped so that the value
// cannot leave its quotes.
HRESULT32 XML_PutAttributeValue(XML_OUT* a_pOut, const MSTR* a_pmstrValue)
{
    if (a_pmstrValue == nullptr || a_pmstrValue->strContent == nullptr) {
        return XML_OK;
    }
    const char* str = a_pmstrValue->strContent;
    const char* strEnd = str + a_pmstrValue->unLength;
    const char* strRun = str;
    for (const char* p = str; p < strEnd; ++p) {
        const char* strEscape = nullptr;
        if (*p == '"') {
            strEscape = "&quot;";
        } else if (*p == '<') {
            strEscape = "&lt;";
        } else if (*p == '&' && !XML_IsReference(p, strEnd)) {
            strEscape = "&amp;";
        }
        if (strEscape == nullptr) {
            continue;
        }
        HRESULT32 r = HRLN_XML_SafeStrCat(a_pOut, strRun, static_cast<uint32_t>(p - strRun));
        if (HRLN_IS_SUCCESS(r)) {
            r = XML_Put(a_pOut, strEscape);
        }
        if (HRLN_IS_ERROR(r)) {
            return r;
        }
        // The next stretch starts behind the escaped character, otherwise that character would be
        // written as well.
        strRun = p + 1;
    }
    return HRLN_XML_SafeStrCat(a_pOut, strRun, static_cast<uint32_t>(strEnd - strRun));
}

bool XML_IsBlankContent(const MSTR* a_pmstr)
{
    return a_pmstr == nullptr || a_pmstr->strContent == nullptr ||
           XML_IsBlankRun(a_pmstr->strContent, a_pmstr->strContent + a_pmstr->unLength);
}

// HRLN_FAIL logs and returns, so callers can log and leave with the original status in one
// statement.
HRESULT32 XML_Failed(HRESULT32 a_r, const char* a_strWhat)
{
    HRLN_FAIL(HRLN_LVL_INFO, a_r, " Failed: %s reports an error.\n", a_strWhat);
}

// Writes a node up to where its children go; elements without children are
// written whole. *a_pbChildren tells whether the children follow.
HRESULT32 XML_PackOpen(XML_OUT* a_pOut, HRLN_XML_NODE a_nde, uint32_t a_unLevel, bool* a_pbChildren)
{
    *a_pbChildren = false;
    HRESULT32 r = XML_OK;
    switch (a_nde->unKind) {
    case HRLN_XML_KIND_TEXT: {
        const MSTR* pmstr = a_nde->pmstrContent;
        bool bText = false;
        // A text node of nothing but whitespace is dropped; line breaks and indentation between
        // tags come from the layout fields instead.
        for (uint32_t i = 0; pmstr != nullptr && i < pmstr->unLength && !bText; ++i) {
            const char c = pmstr->strContent[i];
            bText = c != ' ' && c != '\t' && c != '\r' && c != '\n';
        }
        if (!bText) {
            return XML_OK;
        }
        // Takes back a line break that ends the buffer, so that the text joins what stands before
        // it. Only a break still in the buffer can be withdrawn. Requiring more than 2 characters
        // leaves at least one from which chLast can be restored.
        if (a_pOut->unLen > 2 && a_pOut->strBuffer[a_pOut->unLen - 2] == '\r' && a_pOut->strBuffer[a_pOut->unLen - 1] == '\n') {
            a_pOut->unLen -= 2;
            a_pOut->strBuffer[a_pOut->unLen] = '\0';
            a_pOut->chLast = a_pOut->strBuffer[a_pOut->unLen - 1];
        }
        return XML_PutMstr(a_pOut, pmstr);
    }
    case HRLN_XML_KIND_CDATA:
    case HRLN_XML_KIND_COMMENT: {
        const bool bCData = a_nde->unKind == HRLN_XML_KIND_CDATA;
        // Blank content is written as none, which gives "<!---->" or "<![CDATA[]]>".
        const MSTR* pmstrContent = XML_IsBlankContent(a_nde->pmstrContent) ? nullptr : a_nde->pmstrContent;
        r = HRLN_XML_SafeFormatXMLText(a_pOut, a_nde, a_unLevel, false);
        return HRLN_IS_SUCCESS(r) ? XML_PutPieces(a_pOut, {bCData ? "<![CDATA[" : "<!--", pmstrContent, bCData ? "]]>" : "-->"}) : r;
    }
    default:
        break;
    }
    // Both tag name checks come before any output for this node, so a malformed element does not
    // leave half a tag behind.
    if (a_nde->pmstrTagName == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_MALFORMED),
                  "a_ndeNode->pmstrTagName was HRLN_NULL Invalid XML Node (no tagname specified).\n");
    }
    if (a_nde->pmstrTagName->unLength == 0) {
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_MALFORMED),
                  "MSTR_Len(a_ndeNode->pmstrTagName) == 0 was TRUE:\n    Invalid XML Node (tagname length zero).\n");
    }
    r = HRLN_XML_SafeFormatXMLText(a_pOut, a_nde, a_unLevel, false);
    if (HRLN_IS_ERROR(r)) {
        return XML_Failed(r, "HRLN_XML_SafeFormatXMLText");
    }
    r = XML_PutPieces(a_pOut, {"<", a_nde->pmstrTagName});
    // The first failure ends the loop through r, and the common check further down reports it.
    for (HRLN_XML_ATTRIBUTE pAttr = a_nde->pFirstAttribute; pAttr != nullptr && HRLN_IS_SUCCESS(r); pAttr = pAttr->pNext) {
        r = XML_PutPieces(a_pOut, {" ", pAttr->pmstrAttrName, "=\""});
        if (HRLN_IS_SUCCESS(r)) {
            r = XML_PutAttributeValue(a_pOut, pAttr->pmstrValue);
        }
        if (HRLN_IS_SUCCESS(r)) {
            r = XML_Put(a_pOut, "\"");
        }
    }
    // With XML_LAYOUT_CHILDREN set the stored content is left out and only the children go out.
    // Otherwise the content follows the start tag's '>' and comes before any children.
    // XML_ClosedWithContent repeats this condition, and the two must stay in step.
    const bool bContent = !(a_nde->unLayout & XML_LAYOUT_CHILDREN) && !XML_IsBlankContent(a_nde->pmstrContent);
    if (HRLN_IS_SUCCESS(r) && bContent) {
        r = XML_PutPieces(a_pOut, {">", a_nde->pmstrContent});
    }
    if (HRLN_IS_ERROR(r)) {
        return XML_Failed(r, "HRLN_XML_SafeStrCat");
    }
    if (a_nde->pFirstChild != nullptr) {
        *a_pbChildren = true;
        // When content was written, the '>' went out in front of it already.
        return bContent ? XML_OK : XML_Put(a_pOut, ">");
    }
    if (!bContent) {
        return XML_Put(a_pOut, "/>");
    }
    // Content without children: the end tag is still owed here, and XML_PackTree writes it after
    // asking XML_ClosedWithContent.
    return XML_OK;
}

// The end tag of an element; for one without children only after written content.
HRESULT32 XML_PackClose(XML_OUT* a_pOut, HRLN_XML_NODE a_nde, uint32_t a_unLevel)
{
    // The end flag selects the end tag's own break flag and stored indentation.
    const HRESULT32 r = HRLN_XML_SafeFormatXMLText(a_pOut, a_nde, a_unLevel, true);
    return HRLN_IS_SUCCESS(r) ? XML_PutPieces(a_pOut, {"</", a_nde->pmstrTagName, ">"}) : r;
}

// Tells an element left open after its content from one that XML_PackOpen finished with "/>"; a
// wrong answer would lose an end tag or write one too many.
bool XML_ClosedWithContent(HRLN_XML_NODE a_nde)
{
    return a_nde->unKind == HRLN_XML_KIND_ELEMENT && a_nde->pFirstChild == nullptr &&
           !(a_nde->unLayout & XML_LAYOUT_CHILDREN) && !XML_IsBlankContent(a_nde->pmstrContent);
}

// One node and its descendants, walked without recursion.
HRESULT32 XML_PackTree(XML_OUT* a_pOut, HRLN_XML_NODE a_ndeTop, uint32_t a_unLevel)
{
    HRLN_XML_NODE nde = a_ndeTop;
    uint32_t unLevel = a_unLevel;
    for (;;) {
        bool bChildren = false;
        HRESULT32 r = XML_PackOpen(a_pOut, nde, unLevel, &bChildren);
        if (HRLN_IS_SUCCESS(r) && !bChildren && XML_ClosedWithContent(nde)) {
            r = XML_PackClose(a_pOut, nde, unLevel);
        }
        if (HRLN_IS_ERROR(r)) {
            return r;
        }
        if (bChildren) {
            nde = nde->pFirstChild;
            ++unLevel;
            continue;
        }
        // The comparison with a_ndeTop comes first, so the walk never moves on to the siblings or
        // the parent of the starting node.
        while (nde != a_ndeTop && nde->pNextSibling == nullptr) {
            nde = nde->pParent;
            // Lowered before the end tag is written, so that it gets the same level as its start
            // tag.
            --unLevel;
            r = XML_PackClose(a_pOut, nde, unLevel);
            if (HRLN_IS_ERROR(r)) {
                return r;
            }
        }
        if (nde == a_ndeTop) {
            return XML_OK;
        }
        nde = nde->pNextSibling;
    }
}

// With a_bSiblings every following node on the same level is written too, as a document needs for
// nodes beside its root; without it just the one subtree.
HRESULT32 HRLN_XML_PackXMLNodes(XML_OUT* a_pOut, HRLN_XML_NODE a_ndeNode, uint32_t a_unLevel, bool a_bSiblings)
{
    for (HRLN_XML_NODE nde = a_ndeNode; nde != nullptr; nde = a_bSiblings ? nde->pNextSibling : nullptr) {
        const HRESULT32 r = XML_PackTree(a_pOut, nde, a_unLevel);
        if (HRLN_IS_ERROR(r)) {
            return r;
        }
    }
    return XML_OK;
}

// Writes the byte order mark, if one is stored, and the XML declaration. Empty version or encoding
// fields leave out their attribute, and standalone appears only when it is set.
HRESULT32 HRLN_XML_PackXMLSheetHeader(XML_OUT* a_pOut, HRLN_XML_SHEET a_sht)
{
    HRESULT32 r = XML_PutPieces(a_pOut, {a_sht->strBOM, "<?xml "});
    if (HRLN_IS_SUCCESS(r) && a_sht->strVersion[0] != '\0') {
        r = XML_PutPieces(a_pOut, {"version=\"", a_sht->strVersion, "\""});
    }
    if (HRLN_IS_SUCCESS(r) && a_sht->strEncoding[0] != '\0') {
        r = XML_PutPieces(a_pOut, {" encoding=\"", a_sht->strEncoding, "\""});
    }
    if (HRLN_IS_SUCCESS(r) && a_sht->XML_SheetOptions.bfStandalone) {
        r = XML_Put(a_pOut, " standalone=\"yes\"");
    }
    if (HRLN_IS_SUCCESS(r)) {
        r = XML_Put(a_pOut, "?>");
    }
    if (HRLN_IS_SUCCESS(r) && a_sht->ndeRoot != nullptr) {
        // Puts the root on a new line after the prolog. The flag stays set in the document, so
        // serializing changes the root's layout for later calls as well.
        a_sht->ndeRoot->unLayout |= XML_LAYOUT_BREAK_START;
    }
    return r;
}

// The prolog's processing instructions, then the DOCTYPE on a line of its own
// (the declaration was read and may have been set; it is not dropped).
HRESULT32 HRLN_XML_PackXMLSheetPI(XML_OUT* a_pOut, HRLN_XML_SHEET a_sht)
{
    HRESULT32 r = XML_OK;
    for (HRLN_XML_PT_internalPI* pPI = a_sht->p_piRoot; pPI != nullptr && HRLN_IS_SUCCESS(r); pPI = pPI->pNext) {
        // The stored text holds everything between the markers, target included.
        r = XML_PutPieces(a_pOut, {"<?", pPI->pmstrText, "?>"});
    }
    if (HRLN_IS_SUCCESS(r) && a_sht->pmstrDTD != nullptr && a_sht->pmstrDTD->unLength > 0) {
        // The declaration is stored with its own markup, so nothing but the line break is added.
        r = XML_PutPieces(a_pOut, {"\r\n", a_sht->pmstrDTD});
    }
    return r;
}

uint32_t XML_IndentWidth(uint32_t a_unIndent)
{
    // HRLN_XML_INDENT_KEEP is a marker and not a width, so it is exempt from the limit. A width of
    // 25 becomes 19, and 0 stays 0.
    if (a_unIndent != HRLN_XML_INDENT_KEEP && a_unIndent > XML_MAX_INDENT_WIDTH) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_XML, "Indent width %u lowered to %u.\n", static_cast<unsigned>(a_unIndent),
                 static_cast<unsigned>(XML_MAX_INDENT_WIDTH));
        return XML_MAX_INDENT_WIDTH;
    }
    return a_unIndent;
}

HRESULT32 XML_PackSheet(XML_OUT* a_pOut, HRLN_XML_SHEET a_sht)
{
    HRESULT32 r = HRLN_XML_PackXMLSheetHeader(a_pOut, a_sht);
    if (HRLN_IS_SUCCESS(r)) {
        r = HRLN_XML_PackXMLSheetPI(a_pOut, a_sht);
    }
    HRLN_XML_NODE ndeFirst = a_sht->ndeRoot;
    // Nodes such as comments may stand before the root, so output starts at the first sibling. A
    // document without a root yields only its prolog and still succeeds.
    while (ndeFirst != nullptr && ndeFirst->pPrevSibling != nullptr) {
        ndeFirst = ndeFirst->pPrevSibling;
    }
    if (HRLN_IS_SUCCESS(r)) {
        r = HRLN_XML_PackXMLNodes(a_pOut, ndeFirst, 0, true);
    }
    return r;
}

// Hands the rest to the callback; the callback's status is the answer.
HRESULT32 XML_FinalFlush(XML_OUT* a_pOut, uint32_t* a_punLen, HRESULT32 a_rWrite)
{
    if (HRLN_IS_ERROR(a_rWrite)) {
        return a_rWrite;
    }
    // Called even when the buffer is empty, because the callback learns from the 1 that the text
    // is complete. After a failed write it is not called, and the caller's length keeps its old
    // value.
    const HRESULT32 r = a_pOut->cbfFlush(a_pOut->strBuffer, a_pOut->unLen, 1, a_pOut->pCookie);
    *a_punLen = 0;
    return HRLN_RETAG(r, MODULE_XML);
}

// The final flag is not needed, since HRLN_XML_SaveXMLFile flushes and closes the file itself.
HRESULT32 HRLN_XML_FileFlush(char* a_strBuffer, uint32_t a_unLength, uint32_t /*a_unFinal*/, void* a_pCookie)
{
    if (!XML_FileWrite(a_strBuffer, a_unLength, static_cast<HRLN_FILESYS_FILE*>(a_pCookie))) {
        HRLN_FAIL(HRLN_LVL_ERROR, XML_RESULT(ST_WRITE_FAILED), "Cannot write to XML file.\n");
    }
    return XML_OK;
}

}  // namespace

// *a_punXMLTextLen is the buffer size on entry and the number of characters written, without
// terminator, on return, also after a failure.
HRESULT32 HRLN_XML_GetXMLText(HRLN_XML_SHEET a_shtXMLSheet, uint32_t a_unIndent, char* a_strXMLText, uint32_t* a_punXMLTextLen)
{
    XML_GUARD_RUNNING();
    XML_GUARD_PTR(a_shtXMLSheet);
    XML_GUARD_PTR(a_strXMLText);
    XML_GUARD_PTR(a_punXMLTextLen);
    XML_OUT out = {a_strXMLText, *a_punXMLTextLen, 0, nullptr, nullptr, XML_IndentWidth(a_unIndent), 0};
    const HRESULT32 r = XML_PackSheet(&out, a_shtXMLSheet);
    // A text that does not fit ends at its last complete piece and is reported.
    *a_punXMLTextLen = out.unLen;
    return r;
}

// Runs to the end before it returns; the callback is called from within. On success
// *a_punXMLTextLen is 0, because everything has been handed over.
HRESULT32 HRLN_XML_GetXMLTextAsync(HRLN_XML_SHEET a_shtXMLSheet, char* a_strXMLText, uint32_t* a_punXMLTextLen,
                                   uint32_t a_unIndent, HRLN_XML_PFN_GetXMLText a_cbfGetXMLText, void* a_pCookie)
{
    XML_GUARD_RUNNING();
    XML_GUARD_PTR(a_shtXMLSheet);
    XML_GUARD_PTR(a_strXMLText);
    XML_GUARD_PTR(a_punXMLTextLen);
    HRLN_GUARD_FN(MODULE_XML, a_cbfGetXMLText);
    XML_OUT out = {a_strXMLText, *a_punXMLTextLen, 0, a_cbfGetXMLText, a_pCookie, XML_IndentWidth(a_unIndent), 0};
    const HRESULT32 r = XML_PackSheet(&out, a_shtXMLSheet);
    return XML_FinalFlush(&out, a_punXMLTextLen, r);
}

// Writes one node with its descendants at level 0, without prolog or siblings.
HRESULT32 HRLN_XML_GetNodeTextAsync(HRLN_XML_NODE a_ndeNode, char* a_strXMLText, uint32_t* a_punXMLTextLen,
                                    uint32_t a_unIndent, HRLN_XML_PFN_GetXMLText a_cbfGetXMLText, void* a_pCookie)
{
    XML_GUARD_RUNNING();
    XML_GUARD_PTR(a_ndeNode);
    XML_GUARD_PTR(a_strXMLText);
    XML_GUARD_PTR(a_punXMLTextLen);
    HRLN_GUARD_FN(MODULE_XML, a_cbfGetXMLText);
    XML_OUT out = {a_strXMLText, *a_punXMLTextLen, 0, a_cbfGetXMLText, a_pCookie, XML_IndentWidth(a_unIndent), 0};
    const HRESULT32 r = HRLN_XML_PackXMLNodes(&out, a_ndeNode, 0, false);
    return XML_FinalFlush(&out, a_punXMLTextLen, r);
}

HRESULT32 HRLN_XML_SaveXMLFile(HRLN_STRARG a_strPath, uintptr_t a_unOpenOption, uint32_t a_unIndent, uint32_t a_unDeleteFlag,
                               HRLN_XML_SHEET* a_pshtXMLSheet)
{
    XML_GUARD_RUNNING();
    XML_GUARD_FILESYS();
    XML_GUARD_PTR(a_pshtXMLSheet);
    HRLN_XML_SHEET sht = *a_pshtXMLSheet;
    XML_GUARD_PTR(sht);
    const bool bGiven = !a_strPath.IsMissing();
    // A copy is needed even for the document's own name: strFileName is overwritten from strPath
    // below, and strncpy must not have overlapping source and target.
    char* strPath = XML_MemNewStringFromBuffer(bGiven ? MSTR_Raw(a_strPath) : sht->strFileName,
                                               bGiven ? MSTR_Len(a_strPath) : static_cast<uint32_t>(std::strlen(sht->strFileName)));
    if (strPath == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_XML, "strPath");
    }
    HRLN_FILESYS_FILE* hFile = nullptr;
    HRESULT32 r = XML_FileOpen(strPath, "wb", a_unOpenOption, a_unOpenOption, &hFile);
    // An open that reports success but gives no handle is treated as a failure too.
    if (HRLN_IS_ERROR(r) || hFile == nullptr) {
        r = HRLN_IS_ERROR(r) ? HRLN_RETAG(r, MODULE_XML) : XML_RESULT(ST_NOT_FOUND);
        HRLN_BAILOUT(HRLN_LVL_ERROR, r, "Cannot open File for writing.\n");
    } else {
        std::strncpy(sht->strFileName, strPath, sizeof(sht->strFileName) - 1);
        // strncpy does not terminate a name that it has to cut.
        sht->strFileName[sizeof(sht->strFileName) - 1] = '\0';
        sht->unFileOption = 0;
        char* pstrWriteBuffer = static_cast<char*>(XML_MemNew(XML_SAVE_BUFFER));
        if (pstrWriteBuffer == nullptr) {
            HRLN_MEMORY_ERROR(MODULE_XML, "pstrWriteBuffer");
            // Only r is set here, so the file still gets flushed and closed below.
            r = XML_RESULT(ST_NO_MEMORY);
        } else {
            uint32_t unLen = XML_SAVE_BUFFER;
            r = HRLN_XML_GetXMLTextAsync(sht, pstrWriteBuffer, &unLen, a_unIndent, HRLN_XML_FileFlush, hFile);
            XML_MemFree(pstrWriteBuffer);
        }
        // A file that could not be written completely is a failed save.
        const bool bFlushed = XML_FileFlush(hFile);
        // Kept apart from the flush result so that the file is closed even when flushing failed.
        const bool bClosed = XML_FileClose(hFile);
        // An earlier error is kept, as it is closer to the cause.
        if (HRLN_IS_SUCCESS(r) && (!bFlushed || !bClosed)) {
            r = XML_RESULT(ST_WRITE_FAILED);
            HRLN_BAILOUT(HRLN_LVL_ERROR, r, "Cannot write to XML file.\n");
        }
    }
    // The document is deleted after a failed write or open as well, and the caller's pointer is
    // cleared. Only the early returns above leave it alive.
    if (a_unDeleteFlag != 0) {
        HRLN_XML_DeleteSheet(sht);
        *a_pshtXMLSheet = nullptr;
    }
    XML_MemFree(strPath);
    // A callback may end with a success status other than XML_OK; callers get the plain one.
    return HRLN_IS_ERROR(r) ? r : XML_OK;
}
