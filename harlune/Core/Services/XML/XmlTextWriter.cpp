// Streaming writer: XML text straight into a file, two spaces per level, one
// tag per line. It escapes nothing; callers pass encoded names and values.
#include "harlune/Core/Services/XML/XmlInternal.h"

#include "harlune/Core/Services/XML/XmlServices.h"

// At most one construct is open at a time. XML_W_CloseOpenTag ends it before the next line is
// written.
enum : uint32_t {
    XML_W_NONE_OPEN = 0,
    XML_W_TAG_OPEN = 1,          // a start tag waits for attributes
    XML_W_DECLARATION_OPEN = 2,  // "<?xml" waits for its pseudo-attributes
};

// unLevel is the depth at which the next line is indented. It goes up when a start tag gets its
// ">" and not when its name is written.
struct HRLN_XML_W_Context {
    HRLN_FILESYS_FILE* hFile;
    uint32_t unLevel;
    uint32_t unOpen;
    bool bWriteFailed;  // reported by every later call and by CtxtDelete
};

namespace {

constexpr uint32_t XML_W_MAX_LEVEL = 0x7FFFFFFF;
constexpr HRESULT32 XML_W_WRITE_FAILED = XML_RESULT(ST_WRITE_FAILED);

// After the first failure nothing more is written, so the message is logged once and the flag
// stays set for the life of the context.
void XML_W_Write(HRLN_XML_W_Context* a_pCtxt, const char* a_str, uint32_t a_unLen)
{
    if (!a_pCtxt->bWriteFailed && !XML_FileWrite(a_str, a_unLen, a_pCtxt->hFile)) {
        a_pCtxt->bWriteFailed = true;
        HRLN_BAILOUT(HRLN_LVL_ERROR, XML_W_WRITE_FAILED, "Writing the export file failed.\n");
    }
}

void XML_W_Put(HRLN_XML_W_Context* a_pCtxt, const char* a_str)
{
    XML_W_Write(a_pCtxt, a_str, static_cast<uint32_t>(std::strlen(a_str)));
}

void XML_W_PutArg(HRLN_XML_W_Context* a_pCtxt, HRLN_STRARG a_str)
{
    XML_W_Write(a_pCtxt, MSTR_Raw(a_str), MSTR_Len(a_str));
}

void XML_W_Indent(HRLN_XML_W_Context* a_pCtxt)
{
    // The flag is tested in the loop as well, so a deep level does not keep looping after a failed
    // write.
    for (uint32_t i = 0; i < a_pCtxt->unLevel && !a_pCtxt->bWriteFailed; ++i) {
        XML_W_Write(a_pCtxt, "  ", 2);
    }
}

// Only a start tag raises the level, because what follows is its content; a declaration has none.
// The level stops at XML_W_MAX_LEVEL instead of counting on.
void XML_W_CloseOpenTag(HRLN_XML_W_Context* a_pCtxt)
{
    if (a_pCtxt->unOpen == XML_W_TAG_OPEN) {
        XML_W_Put(a_pCtxt, ">\n");
        if (a_pCtxt->unLevel < XML_W_MAX_LEVEL) {
            a_pCtxt->unLevel++;
        }
    } else if (a_pCtxt->unOpen == XML_W_DECLARATION_OPEN) {
        XML_W_Put(a_pCtxt, "?>\n");
    }
    a_pCtxt->unOpen = XML_W_NONE_OPEN;
}

// A line of its own at the current level: an open start tag is closed first.
void XML_W_Line(HRLN_XML_W_Context* a_pCtxt, const char* a_strBefore, HRLN_STRARG a_str, const char* a_strAfter)
{
    XML_W_CloseOpenTag(a_pCtxt);
    XML_W_Indent(a_pCtxt);
    XML_W_Put(a_pCtxt, a_strBefore);
    XML_W_PutArg(a_pCtxt, a_str);
    XML_W_Put(a_pCtxt, a_strAfter);
}

HRESULT32 XML_W_Result(const HRLN_XML_W_Context* a_pCtxt)
{
    return a_pCtxt->bWriteFailed ? XML_W_WRITE_FAILED : XML_OK;
}

}  // namespace

HRESULT32 HRLN_XML_W_CtxtInit(uintptr_t a_unOpenOption, const char* a_strFileName, uint32_t a_unNameLen,
                              HRLN_XML_W_Context** a_ppCtxt)
{
    XML_GUARD_PTR(a_ppCtxt);
    *a_ppCtxt = nullptr;
    XML_GUARD_PTR(a_strFileName);
    HRLN_GUARD_SCALAR(MODULE_XML, a_unNameLen);
    HRLN_FILESYS_FILE* hFile = nullptr;
    // The file is opened by its terminated name; a_unNameLen takes part only in the guard above.
    const HRESULT32 r = XML_FileOpenPlain(a_strFileName, "wt", a_unOpenOption, &hFile);
    if (HRLN_IS_ERROR(r) || hFile == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, XML_RESULT(ST_FAILED), "Opening export file %s failed\n", a_strFileName);
    }
    auto* pCtxt = static_cast<HRLN_XML_W_Context*>(XML_MemNewZeroed(sizeof(HRLN_XML_W_Context)));
    if (pCtxt == nullptr) {
        // No context exists to own the handle, so it has to be closed here.
        XML_FileClose(hFile);
        HRLN_FAIL_MEMORY(MODULE_XML, "pCtxt");
    }
    pCtxt->hFile = hFile;
    *a_ppCtxt = pCtxt;
    return XML_OK;
}

// Writes no closing text of its own, so open tags must be ended before. The caller's pointer is
// cleared first, and the context is freed even when flush or close fails.
HRESULT32 HRLN_XML_W_CtxtDelete(HRLN_XML_W_Context** a_ppCtxt)
{
    XML_GUARD_PTR(a_ppCtxt);
    HRLN_XML_W_Context* pCtxt = *a_ppCtxt;
    XML_GUARD_PTR(pCtxt);
    *a_ppCtxt = nullptr;
    // Flush and close are separate statements so that a failed flush cannot skip the close and
    // leak the handle.
    const bool bFlushed = XML_FileFlush(pCtxt->hFile);
    const bool bClosed = XML_FileClose(pCtxt->hFile);
    HRESULT32 r = XML_W_Result(pCtxt);
    // An earlier write failure was already logged, so the closing message appears only when
    // everything before had succeeded.
    if (HRLN_IS_SUCCESS(r) && (!bFlushed || !bClosed)) {
        r = XML_W_WRITE_FAILED;
        HRLN_BAILOUT(HRLN_LVL_ERROR, r, "Closing the export file failed.\n");
    }
    XML_MemFree(pCtxt);
    return r;
}

// With a_unKeepOpen the tag stays on its line for attributes. At level 0, starting "a" kept open
// and then "b" gives "<a", then ">" and a line end, level 1, and "b" indented by two spaces.
HRESULT32 HRLN_XML_W_WriteTagStart(HRLN_XML_W_Context* a_pCtxt, uint32_t a_unKeepOpen, HRLN_STRARG a_pmstrTagName)
{
    XML_GUARD_PTR(a_pCtxt);
    XML_GUARD_PTR(a_pmstrTagName);
    XML_W_CloseOpenTag(a_pCtxt);
    XML_W_Indent(a_pCtxt);
    XML_W_Put(a_pCtxt, "<");
    XML_W_PutArg(a_pCtxt, a_pmstrTagName);
    if (a_unKeepOpen != 0) {
        a_pCtxt->unOpen = XML_W_TAG_OPEN;
    } else {
        XML_W_Put(a_pCtxt, ">\n");
        if (a_pCtxt->unLevel < XML_W_MAX_LEVEL) {
            a_pCtxt->unLevel++;
        }
    }
    return XML_W_Result(a_pCtxt);
}

// Adds to the current line without looking at unOpen, so it belongs right after a start tag or
// declaration that was kept open.
HRESULT32 HRLN_XML_W_WriteAttribute(HRLN_XML_W_Context* a_pCtxt, HRLN_STRARG a_pmstrAttName, HRLN_STRARG a_pmstrValue)
{
    XML_GUARD_PTR(a_pCtxt);
    XML_GUARD_PTR(a_pmstrAttName);
    XML_GUARD_PTR(a_pmstrValue);
    XML_W_Put(a_pCtxt, " ");
    XML_W_PutArg(a_pCtxt, a_pmstrAttName);
    XML_W_Put(a_pCtxt, "=\"");
    XML_W_PutArg(a_pCtxt, a_pmstrValue);
    XML_W_Put(a_pCtxt, "\"");
    return XML_W_Result(a_pCtxt);
}

// The value gets its own indented line, so a reader of the file finds the line ends and spaces as
// part of the element's text.
HRESULT32 HRLN_XML_W_WriteTagValue(HRLN_XML_W_Context* a_pCtxt, HRLN_STRARG a_pmstrValue)
{
    XML_GUARD_PTR(a_pCtxt);
    XML_GUARD_PTR(a_pmstrValue);
    XML_W_Line(a_pCtxt, "", a_pmstrValue, "\n");
    return XML_W_Result(a_pCtxt);
}

HRESULT32 HRLN_XML_W_WriteTagEnd(HRLN_XML_W_Context* a_pCtxt, HRLN_STRARG a_pmstrTagName)
{
    XML_GUARD_PTR(a_pCtxt);
    // An empty name ends a start tag that was kept open. Its level was never raised, so it is not
    // lowered, and no indent is written because the line has already begun.
    if (MSTR_Len(a_pmstrTagName) == 0) {
        XML_W_Put(a_pCtxt, "/>");
    } else {
        // Stops an extra end tag from wrapping the unsigned level at 0, which would make the next
        // indent almost endless.
        if (a_pCtxt->unLevel > 0) {
            a_pCtxt->unLevel--;
        }
        XML_W_Indent(a_pCtxt);
        XML_W_Put(a_pCtxt, "</");
        XML_W_PutArg(a_pCtxt, a_pmstrTagName);
        XML_W_Put(a_pCtxt, ">");
    }
    XML_W_Put(a_pCtxt, "\n");
    a_pCtxt->unOpen = XML_W_NONE_OPEN;
    return XML_W_Result(a_pCtxt);
}

HRESULT32 HRLN_XML_W_WriteComment(HRLN_XML_W_Context* a_pCtxt, HRLN_STRARG a_pmstrComment)
{
    XML_GUARD_PTR(a_pCtxt);
    XML_GUARD_PTR(a_pmstrComment);
    XML_W_Line(a_pCtxt, "<!-- ", a_pmstrComment, " -->\n");
    return XML_W_Result(a_pCtxt);
}

// A complete declaration with version 1.0; kept open, the caller writes its own
// pseudo-attributes and ends it with W_WriteXmlDeclarationEnd.
HRESULT32 HRLN_XML_W_WriteXmlDeclaration(HRLN_XML_W_Context* a_pCtxt, uint32_t a_unKeepOpen)
{
    XML_GUARD_PTR(a_pCtxt);
    XML_W_CloseOpenTag(a_pCtxt);
    XML_W_Indent(a_pCtxt);
    if (a_unKeepOpen != 0) {
        XML_W_Put(a_pCtxt, "<?xml");
        a_pCtxt->unOpen = XML_W_DECLARATION_OPEN;
    } else {
        XML_W_Put(a_pCtxt, "<?xml version=\"1.0\"?>\n");
    }
    return XML_W_Result(a_pCtxt);
}

HRESULT32 HRLN_XML_W_WriteXmlDeclarationEnd(HRLN_XML_W_Context* a_pCtxt)
{
    XML_GUARD_PTR(a_pCtxt);
    // A start tag that waits for attributes is left open; only a waiting declaration is ended
    // here.
    if (a_pCtxt->unOpen == XML_W_DECLARATION_OPEN) {
        XML_W_CloseOpenTag(a_pCtxt);
    }
    return XML_W_Result(a_pCtxt);
}
