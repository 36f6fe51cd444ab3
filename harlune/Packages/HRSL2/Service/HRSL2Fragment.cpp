// The fragmenter: cuts a page source into text records and script calls,
// compiles every script piece, splices included files and honours the
// include guards.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Internal.h"

namespace {

using PCTX = HRLN_HRSL2_PAGE_COMPILE_CTX;

// Both guards are found by an exact byte comparison in HandleText, so a page whose guard differs
// by one character has no guard there and the line goes out as text.
constexpr std::string_view GUARD_START =
    "<!-- INSERTFILE---START---INSERTFILE---START---INSERTFILE---START---INSERTFILE---START---INSERTFILE---START---INSERTFILE -->";
constexpr std::string_view GUARD_STOP =
    "<!-- INSERTFILE---STOP---INSERTFILE---STOP--INSERTFILE---STOP---INSERTFILE---STOP---INSERTFILE--STOP---INSERTFILE---STOP--->";
constexpr std::string_view JS_START =
    "/* --- HRSL - START -- HRSL - START --- HRSL - START --- HRSL - START --- HRSL - START --- HRSL - START --- HRSL - START ---";
constexpr std::string_view JS_END =
    "--- HRSL - END --- HRSL - END --- HRSL - END --- HRSL - END --- HRSL - END --- HRSL - END -- HRSL - END -- HRSL - END --- */";
// The guard length is also a constant of the shared header, so changing a guard's text without
// that constant stops the build here.
static_assert(GUARD_START.size() == HRLN_HRSL2_GUARD_LENGTH && GUARD_STOP.size() == HRLN_HRSL2_GUARD_LENGTH);
static_assert(JS_START.size() == 124 && JS_END.size() == 124);

// A row gives the kind that ProcessFragments switches on, the bytes that open the tag, the bytes
// that close it and the message for a block left open. For a reference the closing is located by
// ReferenceEnd rather than by searching for "end"; there only the length of "end" counts, to step
// over it.
struct PATTERN {
    uint32_t unKind;
    std::string_view start;
    std::string_view end;
    const char* strShown;  // the opening and closing as a message names them
};

// The rows that can be found, in table order: at equal positions the first wins.
constexpr PATTERN PATTERNS[] = {
    {HRLN_HRSL2_FRAGTYPE_REFERENCE, ":=", ":", "\":=\" without its closing ':'"},
    {HRLN_HRSL2_FRAGTYPE_SCRIPT, "<HRSL>", "</HRSL>", "<HRSL> is not closed: no </HRSL> follows"},
    {HRLN_HRSL2_FRAGTYPE_JS_SCRIPT, JS_START, JS_END, "The script comment \"/* --- HRSL - START\" is not closed: no \"HRSL - END --- */\" follows"},
    {HRLN_HRSL2_FRAGTYPE_INCLUDE, "<HRSL_INCLUDE ", "</HRSL_INCLUDE>", "<HRSL_INCLUDE> is not closed: no </HRSL_INCLUDE> follows"},
};
// Besides being the number of rows, this value stands for "no row found" in ProcessFragments,
// since valid indexes end one below it.
constexpr size_t PATTERN_COUNT = std::size(PATTERNS);

// The view reaches to the end of the buffer, not to the end of the current include. While the
// cursor is in an include it also covers the includer's text behind the tag, so a block opened in
// an include may close in its includer.
std::string_view Rest(const PCTX* a_pCtx)
{
    return {a_pCtx->strFilePos, static_cast<size_t>(a_pCtx->strSourceEnd - a_pCtx->strFilePos)};
}

// Empty text is dropped here because PAGE_WriteFrag would write a record for it, and each record
// counts against the fragment limit.
HRESULT32 WriteText(PCTX* a_pCtx, uint32_t a_unType, const char* a_str, size_t a_unLength)
{
    return a_unLength == 0 ? HRSL_OK : HRLN_HRSL2_PAGE_WriteFrag(a_pCtx, a_unType, a_str, static_cast<uint32_t>(a_unLength));
}

// Literal text: written in the current scope; the guards switch the scope
// and never reach the output.
HRESULT32 HandleText(PCTX* a_pCtx, std::string_view a_text)
{
    // Each turn uses up the text through one guard. For "A START B STOP C" on a fresh context, A
    // is written as 0x0101 (framed text), B as 0x0001 (always) and C as 0x0101. The scope stays in
    // the context between calls, because a guarded stretch is usually broken up by tags and
    // reaches this function in several pieces.
    while (!a_text.empty()) {
        const size_t unStart = a_text.find(GUARD_START);
        const size_t unStop = a_text.find(GUARD_STOP);
        if (unStart == std::string_view::npos && unStop == std::string_view::npos) {
            return WriteText(a_pCtx, a_pCtx->unScope | HRLN_HRSL2_FRAGTYPE_TEXT, a_text.data(), a_text.size());
        }
        HRESULT32 result = HRSL_OK;
        // npos is the largest size_t, so this one comparison also covers a guard that is absent: a
        // missing stop is never below a start, and a missing start is above any stop that was
        // found.
        if (unStop < unStart) {
            // A stop guard is accepted only while the scope is ALWAYS. Two stops in a row end up
            // here, since the first one switches the scope to FILTER_FRAMED.
            if (a_pCtx->unScope != HRLN_HRSL2_FRAG_SCOPE_ALWAYS) {
                HRLN_HRSL2_COMPILER_Error(a_pCtx->pCompilerCtx, HRLN_HRSL2_SEV_ERROR, "Frame include guard end without start.\n");
                HRLN_FAIL(HRLN_LVL_INFO, HRSL_SYNTAX, "( unFragmentScope != HRLN_HRSL2_FRAG_SCOPE_ALWAYS ) was TRUE:\n"
                                                      "    Frame include guard end without start.\n");
            }
            result = WriteText(a_pCtx, HRLN_HRSL2_FRAGTYPE_TEXT, a_text.data(), unStop);
            a_text.remove_prefix(unStop + GUARD_STOP.size());
            a_pCtx->unScope = HRLN_HRSL2_FRAG_SCOPE_FILTER_FRAMED;
        } else {
            // Text before the first start guard may already lie in the work stream with scope
            // ALWAYS, together with script calls, because nothing told then that a guard would
            // follow. Those records are changed afterwards; the text still in hand is written as
            // framed below.
            if (!a_pCtx->bGuardStartSeen) {
                // What stood before the first guard belongs to the frame.
                HRLN_HRSL2_FRGMT_UpdateFragmentScope(a_pCtx, HRLN_HRSL2_FRAG_SCOPE_FILTER_FRAMED);
                a_pCtx->bGuardStartSeen = 1;
            } else if (a_pCtx->unScope != HRLN_HRSL2_FRAG_SCOPE_FILTER_FRAMED) {
                HRLN_HRSL2_COMPILER_Error(a_pCtx->pCompilerCtx, HRLN_HRSL2_SEV_ERROR, "Frame include guard start without end.\n");
                HRLN_FAIL(HRLN_LVL_INFO, HRSL_SYNTAX, "( unFragmentScope != HRLN_HRSL2_FRAG_SCOPE_FILTER_FRAMED ) was TRUE:\n"
                                                      "    Frame include guard start without end.\n");
            }
            result = WriteText(a_pCtx, HRLN_HRSL2_FRAG_SCOPE_FILTER_FRAMED | HRLN_HRSL2_FRAGTYPE_TEXT, a_text.data(), unStart);
            a_text.remove_prefix(unStart + GUARD_START.size());
            a_pCtx->unScope = HRLN_HRSL2_FRAG_SCOPE_ALWAYS;
        }
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    return HRSL_OK;
}

// A script call of a compiled piece; a piece that produced no code has none.
HRESULT32 WriteScriptCall(PCTX* a_pCtx, uint32_t a_unLabel)
{
    // The label travels in the length word of a record without bytes, and BuildFragmentStream
    // later puts the code address in its place. The record is written with scope ALWAYS whatever
    // unScope holds; only UpdateFragmentScope changes it later.
    return a_unLabel == HRLN_HRSL2_NO_LABEL ? HRSL_OK
                                            : HRLN_HRSL2_PAGE_WriteFrag(a_pCtx, HRLN_HRSL2_FRAGTYPE_SCRIPT_CALL, nullptr, a_unLabel);
}

// Compiles one script block and writes at most one call for it. For the first block the label
// comes from AddSpecialConstants and DoCompile gets no place for one, so the single call starts at
// the constants' code, which was generated ahead of the block. The flag is set before compiling,
// so a context does this once. References go through CompileReference and do not trigger it.
HRESULT32 CompileScript(PCTX* a_pCtx, std::string_view a_content)
{
    HRLN_HRSL2_CMPL_CTX* pCompiler = a_pCtx->pCompilerCtx;
    uint32_t unLabel = HRLN_HRSL2_NO_LABEL;
    HRESULT32 result = HRSL_OK;
    if (!a_pCtx->bSpecialConstantsAdded) {
        // The first script block also sets null, false, true and undefined.
        a_pCtx->bSpecialConstantsAdded = 1;
        pCompiler->unLine = 0;  // they stand on no line of the page
        result = HRLN_HRSL2_COMPILER_AddSpecialConstants(pCompiler, &unLabel);
        if (!HRLN_IS_ERROR(result)) {
            result = HRLN_HRSL2_COMPILER_DoCompile(pCompiler, a_content.data(), static_cast<uint32_t>(a_content.size()), nullptr);
        }
    } else {
        result = HRLN_HRSL2_COMPILER_DoCompile(pCompiler, a_content.data(), static_cast<uint32_t>(a_content.size()), &unLabel);
    }
    return HRLN_IS_ERROR(result) ? result : WriteScriptCall(a_pCtx, unLabel);
}

// ":=name:", ":=name!SOURCE!:", ":=expression(...):" as the script that writes them.
HRESULT32 CompileReference(PCTX* a_pCtx, std::string_view a_content)
{
    // One '(' anywhere makes the content an expression: "f(1)" becomes "<!--write(f(1));-->",
    // copied without escaping or trimming. Without a '(' it is a variable name for WriteVar.
    const bool bFastcall = a_content.find('(') != std::string_view::npos;
    // ProcessFragments has already moved the cursor behind the closing ':', so in a js file the
    // reference vanishes: it is neither run nor sent as text.
    if (a_pCtx->unFileType == HRLN_HRSL2_FILETYPE_JS) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HRSL, bFastcall ? "Ignoring FASTCALL Fragment, cause file type is js.\n"
                                                          : "Ignoring REFERENCE Fragment, cause file type is js.\n");
        return HRSL_OK;
    }
    HRLN_HRSL2_CMPL_CTX* pCompiler = a_pCtx->pCompilerCtx;
    int nLength = 0;
    if (bFastcall) {
        nLength = std::snprintf(a_pCtx->achLine, sizeof(a_pCtx->achLine), "<!--write(%.*s);-->", static_cast<int>(a_content.size()),
                                a_content.data());
    } else {
        // Quotes escaped, blanks trimmed; then name, or name and source split at the last '!'.
        char strEscaped[sizeof(a_pCtx->achLine)];
        size_t unEscaped = 0;
        for (const char ch : a_content) {
            // One character can take two bytes, a backslash and the quote, so room for both is
            // required before either is written. Content that does not fit is refused rather than
            // cut, as a shortened name could be the name of another variable.
            if (unEscaped + 2 >= sizeof(strEscaped)) {
                HRLN_FAIL(HRLN_LVL_INFO, HRSL_TOO_SMALL, " Failed: Buffer to small.\n");
            }
            if (ch == '"') {
                strEscaped[unEscaped++] = '\\';
            }
            strEscaped[unEscaped++] = ch;
        }
        std::string_view text(strEscaped, unEscaped);
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
            text.remove_prefix(1);
        }
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
            text.remove_suffix(1);
        }
        std::string_view name = text;
        std::string_view source;
        bool bSource = false;
        // A final '!' announces a source. "name!SRC!" loses its last '!' and splits at the one
        // before, giving name "name" and source "SRC"; "a!b!c!" gives "a!b" and "c". "a!!" is the
        // name "a!", and "a!" is a syntax error because no second '!' is left. "a!b" does not end
        // in '!' and stays a plain name. The size test keeps text.back() valid after the suffix is
        // removed.
        if (text.size() > 1 && text.back() == '!') {
            text.remove_suffix(1);
            const size_t unBang = text.rfind('!');
            if (text.back() == '!') {
                name = text;  // "a!!" names "a!"
            } else if (unBang == std::string_view::npos) {
                HRLN_HRSL2_COMPILER_Error(pCompiler, HRLN_HRSL2_SEV_ERROR, "Invalid var source reference syntax!\n");
                return HRSL_SYNTAX;
            } else {
                name = text.substr(0, unBang);
                source = text.substr(unBang + 1);
                bSource = true;
            }
        }
        if (bSource) {
            nLength = std::snprintf(a_pCtx->achLine, sizeof(a_pCtx->achLine), "WriteVar(\"%.*s\", \"%.*s\");",
                                    static_cast<int>(name.size()), name.data(), static_cast<int>(source.size()), source.data());
        } else {
            nLength = std::snprintf(a_pCtx->achLine, sizeof(a_pCtx->achLine), "WriteVar(\"%.*s\");", static_cast<int>(name.size()),
                                    name.data());
        }
    }
    // snprintf returns the length the whole text would have had, so a value at or above the buffer
    // size means it was cut. Such a line must not be compiled, since its end, with the closing
    // bracket, is gone.
    if (nLength < 0 || nLength >= static_cast<int>(sizeof(a_pCtx->achLine))) {
        HRLN_FAIL(HRLN_LVL_INFO, HRSL_TOO_SMALL, " Failed: Buffer to small.\n");
    }
    uint32_t unLabel = HRLN_HRSL2_NO_LABEL;
    const HRESULT32 result = HRLN_HRSL2_COMPILER_DoCompile(pCompiler, a_pCtx->achLine, static_cast<uint32_t>(nLength), &unLabel);
    return HRLN_IS_ERROR(result) ? result : WriteScriptCall(a_pCtx, unLabel);
}

// The lengths are compared first so that a path does not match a longer one that begins with it,
// such as "a.htm" and "a.html". Paths are compared as text only; two spellings of one file count
// as different.
bool SamePath(const char* a_strOne, const char* a_strTwo)
{
    return std::strlen(a_strOne) == std::strlen(a_strTwo) && HRLN_strnicmp(a_strOne, a_strTwo, std::strlen(a_strOne)) == 0;
}

// The include whose text the cursor is in, or null for the page's own text.
const char* CurrentInclude(const PCTX* a_pCtx)
{
    // When the page's own path is known it fills slot 0, which is not an include. With it, one
    // active entry still means the page's own text, and an include is current only from two
    // entries on.
    const uint32_t unKeep = a_pCtx->bPagePath ? 1 : 0;
    return a_pCtx->unActiveIncludes > unKeep ? a_pCtx->aActiveIncludes[a_pCtx->unActiveIncludes - 1].strPath : nullptr;
}

// Moves the cursor on, its line and column with it; where an include's text
// ends, the includer's place behind the tag comes back.
void Advance(PCTX* a_pCtx, size_t a_unBytes)
{
    // unRestAfter counts the bytes behind the include up to the buffer's end, so the include has
    // unLeft - unRest bytes left. With 50 bytes left and a rest of 40, a step of 15 walks 10,
    // closes the include, restores the includer's line and column, and walks the other 5 there.
    // Reaching the end exactly closes it too, and the next turn with 0 bytes closes an outer
    // include that ends at the same place.
    for (;;) {
        size_t unStep = a_unBytes;
        bool bLeaves = false;
        if (CurrentInclude(a_pCtx) != nullptr) {
            const size_t unLeft = static_cast<size_t>(a_pCtx->strSourceEnd - a_pCtx->strFilePos);
            const size_t unRest = a_pCtx->aActiveIncludes[a_pCtx->unActiveIncludes - 1].unRestAfter;
            const size_t unToEnd = unLeft > unRest ? unLeft - unRest : 0;
            bLeaves = unToEnd <= unStep;
            unStep = std::min(unStep, unToEnd);
        }
        HRLN_HRSL2_LEX_Walk(a_pCtx->strFilePos, a_pCtx->strFilePos + unStep, a_pCtx->strSourceEnd, &a_pCtx->unLine, &a_pCtx->unColumn);
        a_pCtx->strFilePos += unStep;
        a_unBytes -= unStep;
        if (!bLeaves) {
            return;
        }
        const HRLN_HRSL2_INCLUDE& done = a_pCtx->aActiveIncludes[--a_pCtx->unActiveIncludes];
        a_pCtx->unLine = done.unLineAfter;
        a_pCtx->unColumn = done.unColumnAfter;
    }
}

// Messages of the compiler are about text at the cursor, a_unAhead bytes on
// (on the same line).
void PlaceCompiler(PCTX* a_pCtx, size_t a_unAhead)
{
    HRLN_HRSL2_COMPILER_SetPlace(a_pCtx->pCompilerCtx, a_pCtx->unLine, a_pCtx->unColumn + static_cast<uint32_t>(a_unAhead),
                                 CurrentInclude(a_pCtx));
}

// Reads the file into a buffer with spare room for a_unRest more bytes and a NUL, so that Include
// can append the rest of the page without a second allocation. The caller owns the buffer. A file
// that is missing, empty or read short gives success with length 0 and no buffer; only a failed
// length query or lack of memory is an error.
HRESULT32 ReadIncludeFile(const char* a_strPath, char** a_pstrBuffer, uint32_t* a_punLength, uint32_t a_unRest)
{
    const HRLN_FILESYS_IF* pFs = HRLN_HRSL2_FileSys(__func__);
    HRLN_FILESYS_FILE* hFile = nullptr;
    *a_punLength = 0;
    if (pFs == nullptr) {
        return HRSL_OK;
    }
    // A missing include is noted too: the page follows it when it comes.
    const bool bOpened = !HRLN_IS_ERROR(HRLN_HRSL2_FileOpen(a_strPath, "rb", HRLN_HRSL2_SystemUser(), &hFile));
    HRLN_HRSL2_MADE_Note(*pFs, a_strPath, bOpened ? hFile : nullptr);
    if (!bOpened) {
        return HRSL_OK;
    }
    uint32_t unLength = 0;
    HRESULT32 result = HRLN_RETAG(pFs->GetFileLength(hFile, &unLength), MODULE_HRSL);
    if (!HRLN_IS_ERROR(result) && unLength > 0) {
        // The sum is made in 64 bits because a large file plus the rest could wrap a uint32_t and
        // yield a buffer far too small for the copy. A 300-byte file before a rest of 1000 asks
        // for 1301 bytes.
        const uint64_t ulSize = static_cast<uint64_t>(unLength) + a_unRest + 1;
        *a_pstrBuffer = ulSize < UINT32_MAX ? static_cast<char*>(HRSL_Mem().New(static_cast<uint32_t>(ulSize))) : nullptr;
        if (*a_pstrBuffer == nullptr) {
            HRLN_MEMORY_ERROR(MODULE_HRSL, "strFileBuffer");
            result = HRSL_NO_MEMORY;
        } else if (pFs->fread(*a_pstrBuffer, 1, unLength, hFile) != static_cast<int32_t>(unLength)) {
            HRSL_Mem().Free(*a_pstrBuffer);
            *a_pstrBuffer = nullptr;
            unLength = 0;
        } else {
            *a_punLength = unLength;
        }
    }
    pFs->fclose(hFile);
    return result;
}

// '<HRSL_INCLUDE src="path">': the file's text takes the tag's place and is
// fragmented like the page. Cycles and deep nesting are refused.
HRESULT32 Include(PCTX* a_pCtx, std::string_view a_content)
{
    HRLN_HRSL2_CMPL_CTX* pCompiler = a_pCtx->pCompilerCtx;
    // The content begins behind "<HRSL_INCLUDE ", for example src="a.htm">, and what stands after
    // the closing quote is not looked at. A tag without src is logged and skipped, while a path
    // without its closing quote ends the compile.
    const size_t unSrc = a_content.find("src=\"");
    if (unSrc == std::string_view::npos) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_HRSL, "Illegal syntax, ignoring pattern.\n");
        return HRSL_OK;
    }
    std::string_view path = a_content.substr(unSrc + 5);
    const size_t unQuote = path.find('"');
    if (unQuote == std::string_view::npos) {
        HRLN_FAIL(HRLN_LVL_INFO, HRSL_SYNTAX, "strPathEnd was HRLN_NULL Missing closing Quote.\n");
    }
    path = path.substr(0, unQuote);
    // "next" serves only to give the size of strPath; nothing is written through it. The index is
    // limited because the depth check comes further down.
    HRLN_HRSL2_INCLUDE& next = a_pCtx->aActiveIncludes[std::min<uint32_t>(a_pCtx->unActiveIncludes, HRLN_HRSL2_MAX_INCLUDE_DEPTH)];
    if (path.size() >= sizeof(next.strPath)) {
        HRLN_HRSL2_COMPILER_Error(pCompiler, HRLN_HRSL2_SEV_ERROR, "Cannot include file, path too long: %.*s\r\n",
                                  static_cast<int>(std::min<size_t>(path.size(), 256)), path.data());
        return HRSL_PATH_TOO_LONG;
    }
    // The path is copied because a_content points into the source buffer, which is freed below
    // before the path is stored in the new entry. The copy also gets the NUL that opening and
    // comparing need.
    char strPath[sizeof(next.strPath)];
    std::memcpy(strPath, path.data(), path.size());
    strPath[path.size()] = '\0';
    // Only entries still open are compared, with the page's own path among them when it was set.
    // Advance removes an include once its text is used up, so one page may include the same file
    // several times in a row.
    for (uint32_t i = 0; i < a_pCtx->unActiveIncludes; ++i) {
        if (SamePath(a_pCtx->aActiveIncludes[i].strPath, strPath)) {
            HRLN_HRSL2_COMPILER_Error(pCompiler, HRLN_HRSL2_SEV_ERROR, "Cannot include file, it includes itself: %s\r\n", strPath);
            return HRSL_SYNTAX;
        }
    }
    const uint32_t unNested = a_pCtx->unActiveIncludes - (a_pCtx->bPagePath ? 1 : 0);
    // The two limits guard different things: unNested bounds the entries open at once and so the
    // array, while unIncludes never goes down and bounds the includes of the whole page, even when
    // each is closed before the next.
    if (unNested >= HRLN_HRSL2_MAX_INCLUDE_DEPTH || a_pCtx->unIncludes >= HRLN_HRSL2_MAX_INCLUDES) {
        HRLN_HRSL2_COMPILER_Error(pCompiler, HRLN_HRSL2_SEV_ERROR, "Cannot include file, includes nested too deep or too many: %s\r\n",
                                  strPath);
        return HRSL_SYNTAX;
    }
    ++a_pCtx->unIncludes;
    // The caller has moved the cursor behind the closing tag already, so this is the text that
    // follows the tag, including the rests of outer includes.
    const uint32_t unRest = static_cast<uint32_t>(a_pCtx->strSourceEnd - a_pCtx->strFilePos);
    char* strBuffer = nullptr;
    uint32_t unLength = 0;
    const HRESULT32 result = ReadIncludeFile(strPath, &strBuffer, &unLength, unRest);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The failure is reported to the compiler context, yet success is returned, so fragmenting
    // goes on with the text behind the tag.
    if (unLength == 0) {
        HRLN_HRSL2_COMPILER_Error(pCompiler, HRLN_HRSL2_SEV_ERROR, "Cannot include file: %s\r\n", strPath);
        return HRSL_OK;
    }
    // The new buffer holds the file's text followed by the rest of the old one: "xyz" included
    // before "CD" gives "xyzCD" with unRestAfter 2. What was already processed is dropped. The
    // copy must come before the old buffer is freed. Outer entries keep their meaning because
    // their unRestAfter is counted from the end, and the tail is unchanged.
    std::memcpy(strBuffer + unLength, a_pCtx->strFilePos, unRest);
    strBuffer[unLength + unRest] = '\0';
    // The first buffer belongs to whoever set it up and is left alone; from the first include on
    // the context owns its buffer, and FreeCtxPageCompile frees the last one.
    if (a_pCtx->bBufferOwned) {
        HRSL_Mem().Free(const_cast<char*>(a_pCtx->strSourceBuffer));
    }
    a_pCtx->strSourceBuffer = strBuffer;
    a_pCtx->strFilePos = strBuffer;
    a_pCtx->strSourceEnd = strBuffer + unLength + unRest;
    a_pCtx->bBufferOwned = 1;
    HRLN_HRSL2_INCLUDE& entry = a_pCtx->aActiveIncludes[a_pCtx->unActiveIncludes++];
    std::memcpy(entry.strPath, strPath, sizeof(strPath));
    entry.unRestAfter = unRest;
    entry.unLineAfter = a_pCtx->unLine;
    entry.unColumnAfter = a_pCtx->unColumn;
    a_pCtx->unLine = 1;
    a_pCtx->unColumn = 0;
    return HRSL_OK;
}

// The content of a ":=" reference: up to the first ':' outside double
// quotes, on the same line; npos when it does not close.
size_t ReferenceEnd(std::string_view a_text)
{
    // A backslash skips the character after it, so an escaped quote does not switch the quoted
    // state. In f("a:b"): the colon at 4 is inside quotes and 8 is returned. A line break ends the
    // search even inside quotes, which keeps a stray ":=" from swallowing the following lines.
    bool bQuoted = false;
    for (size_t i = 0; i < a_text.size(); ++i) {
        const char ch = a_text[i];
        if (ch == '\r' || ch == '\n') {
            return std::string_view::npos;
        }
        if (ch == '"') {
            bQuoted = !bQuoted;
        } else if (ch == '\\') {
            ++i;
        } else if (ch == ':' && !bQuoted) {
            return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace

// Tells whether a reference or a script comment opens at the given offset. Rows that begin with
// '<' are left out by their first character, so a new row takes part or not according to how it
// starts. An offset at or beyond the length gives false.
bool HRLN_HRSL2_FRGMT_OpensAt(const char* a_strText, uint32_t a_unLength, uint32_t a_unAt)
{
    if (a_strText == nullptr || a_unAt >= a_unLength) {
        return false;
    }
    const std::string_view rest(a_strText + a_unAt, a_unLength - a_unAt);
    for (const PATTERN& pattern : PATTERNS) {
        if (pattern.start.front() != '<' && rest.substr(0, pattern.start.size()) == pattern.start) {
            return true;
        }
    }
    return false;
}

// Appends records to the work stream. Without data it writes one bare head whose length word is
// passed on unchanged, which is how labels and the end mark are stored. With data, text beyond
// HRLN_HRSL2_MAX_FRAGMENT_LENGTH is split: 0x250000 bytes become records of 0x100000, 0x100000 and
// 0x50000, each of the same type and each counted.
HRESULT32 HRLN_HRSL2_PAGE_WriteFrag(HRLN_HRSL2_PAGE_COMPILE_CTX* a_pCtx, uint32_t a_unType, const char* a_strData, uint32_t a_unLength)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    const HRLN_STREAM_IF& strm = HRSL_Strm();
    do {
        // The end record needs a place too, so a page can hold at most 998 others.
        if (a_pCtx->unFragments >= HRLN_HRSL2_MAX_FRAGMENTS) {
            HRLN_HRSL2_COMPILER_Error(a_pCtx->pCompilerCtx, HRLN_HRSL2_SEV_ERROR, "Too many fragments in one page.\n");
            HRLN_FAIL(HRLN_LVL_WARNING, HRSL_NO_MEMORY, "Not enough room for so many fragments, increase HRLN_HRSL2_MAX_FRAGMENTS.\n");
        }
        const uint32_t unPiece = a_strData != nullptr ? std::min<uint32_t>(a_unLength, HRLN_HRSL2_MAX_FRAGMENT_LENGTH) : a_unLength;
        HRESULT32 result = strm.WriteSize(&a_pCtx->strmWork, a_unType);
        result = HRLN_IS_ERROR(result) ? result : strm.WriteSize(&a_pCtx->strmWork, unPiece);
        if (!HRLN_IS_ERROR(result) && a_strData != nullptr && unPiece > 0) {
            result = strm.Write(&a_pCtx->strmWork, a_strData, unPiece);
        }
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_HRSL), " Failed: Error writing fragment to stream.\n");
        }
        // Counted only once the whole record is written, because WalkRecords trusts this number
        // and would otherwise read a partial record.
        ++a_pCtx->unFragments;
        if (a_strData == nullptr) {
            break;
        }
        a_strData += unPiece;
        a_unLength -= unPiece;
    } while (a_unLength > 0);
    return HRSL_OK;
}

namespace {

// Calls a_fn(index, offset, head) for every record written so far, head being
// {type, length}; what a_fn leaves in head is written back. A result other than
// success ends the walk with it.
template <class FN>
HRESULT32 WalkRecords(PCTX* a_pCtx, FN a_fn)
{
    STRM& work = a_pCtx->strmWork;
    uint32_t unAt = 0;
    for (uint32_t i = 0; i < a_pCtx->unFragments; ++i) {
        uint32_t aunHead[2];
        if (work.unStreamSize - unAt < sizeof(aunHead)) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HRSL2_FRGMT_WalkRecords", HRSL_BAD_STATE,
                         " Failed: Error reading compiled file fragment length.\n");
        }
        // Heads are copied out and back instead of being accessed in place, since they may be
        // unaligned: after a 3-byte text at offset 0 the next head starts at 11.
        std::memcpy(aunHead, work.strStream + unAt, sizeof(aunHead));
        const HRESULT32 result = a_fn(i, unAt, aunHead);
        std::memcpy(work.strStream + unAt, aunHead, sizeof(aunHead));
        // HRSL_NOTHING is no error but ends the walk as well. The head has been written back by
        // then, so a change made by the callback is kept. A callback must leave the length of an
        // ordinary record alone, as the next offset is computed from it.
        if (result != HRSL_OK) {
            return result;
        }
        // A script call's length word is its label (later its address), not a length.
        unAt += sizeof(aunHead) + ((aunHead[0] & HRLN_HRSL2_FRAG_KIND_MASK) == HRLN_HRSL2_FRAGTYPE_SCRIPT_CALL ? 0 : aunHead[1]);
    }
    return HRSL_OK;
}

}  // namespace

HRESULT32 HRLN_HRSL2_FRGMT_UpdateFragmentScope(HRLN_HRSL2_PAGE_COMPILE_CTX* a_pCtx, uint32_t a_unFragmentScope)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    // Only the scope bits are replaced, so text 0x0001 becomes 0x0101 and a script call 0x0007
    // becomes 0x0107. The walk stops at the first record that already has the scope; records
    // before it are changed, those after it are not looked at.
    return WalkRecords(a_pCtx, [a_unFragmentScope](uint32_t, uint32_t, uint32_t* a_punHead) {
        if ((a_punHead[0] & HRLN_HRSL2_FRAG_SCOPE_MASK) == a_unFragmentScope) {
            HRLN_LOG(HRLN_LVL_INFO, MODULE_HRSL,
                     "( ( unFragmentType & HRLN_HRSL2_FRAG_SCOPE_MASK ) == a_unFragmentScope ) was TRUE:\n"
                     "    Fragment scope already set.\n");
            return HRSL_NOTHING;
        }
        a_punHead[0] = (a_punHead[0] & ~HRLN_HRSL2_FRAG_SCOPE_MASK) | a_unFragmentScope;
        return HRSL_OK;
    });
}

// Finishes the page: labels in the script calls are replaced by code addresses and the stream is
// handed to the target. It must run after all pieces are compiled, when the labels have addresses.
// a_punPositions, if given, receives each record's byte offset and needs room for unFragments
// entries.
HRESULT32 HRLN_HRSL2_FRGMT_BuildFragmentStream(HRLN_HRSL2_PAGE_COMPILE_CTX* a_pCtx, STRM* a_pTarget, uint32_t* a_punPositions)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pTarget);
    const HRESULT32 result = WalkRecords(a_pCtx, [a_pCtx, a_punPositions](uint32_t a_unIndex, uint32_t a_unAt, uint32_t* a_punHead) {
        if (a_punPositions != nullptr) {
            a_punPositions[a_unIndex] = a_unAt;
        }
        if ((a_punHead[0] & HRLN_HRSL2_FRAG_KIND_MASK) == HRLN_HRSL2_FRAGTYPE_SCRIPT_CALL &&
            HRLN_IS_ERROR(HRLN_HRSL2_COMPILER_ReplaceLabelWithAdress(a_pCtx->pCompilerCtx, a_punHead[1], &a_punHead[1]))) {
            HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_HRSL2_FRGMT_BuildFragmentStream", HRSL_BAD_STATE,
                         " Failed: Cannot retrieve address from given label, data corrupt!\n");
        }
        return HRSL_OK;
    });
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The target's old content is released first, then it takes over the work stream. The work
    // stream is initialised again so that freeing the context does not touch what the target now
    // holds, and the counter goes back to 0 with it, since WalkRecords needs both to agree.
    HRSL_Strm().FreeStream(a_pTarget);
    HRSL_Strm().DetachStream(&a_pCtx->strmWork, a_pTarget);
    HRSL_InitStream(&a_pCtx->strmWork);
    a_pCtx->unFragments = 0;
    HRSL_Strm().RESET(a_pTarget);
    return HRSL_OK;
}

// Each turn handles one thing at the cursor: the text up to the nearest tag, the tag itself, or a
// piece of the tail when no tag is left. An include writes no record; it swaps the buffer and the
// following turns cut its text like the page's. The loop ends with the end record or at the first
// error. The source pointers of the context must be set beforehand.
HRESULT32 HRLN_HRSL2_FRGMT_ProcessFragments(HRLN_HRSL2_PAGE_COMPILE_CTX* a_pCtxPageCompile)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtxPageCompile);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtxPageCompile->strFilePos);
    PCTX* pCtx = a_pCtxPageCompile;
    // Where each row is next found (an offset in the buffer), so the walk stays linear.
    constexpr size_t NOT_SEARCHED = SIZE_MAX - 1;
    constexpr size_t NOT_FOUND = SIZE_MAX;
    size_t aunNext[PATTERN_COUNT];
    std::fill(std::begin(aunNext), std::end(aunNext), NOT_SEARCHED);
    const char* strBuffer = pCtx->strSourceBuffer;
    for (;;) {
        // Include has put another buffer in place, so offsets into the old one mean nothing.
        // Comparing addresses is enough because the new buffer is allocated while the old one
        // still exists, so they cannot be equal.
        if (pCtx->strSourceBuffer != strBuffer) {
            std::fill(std::begin(aunNext), std::end(aunNext), NOT_SEARCHED);
            strBuffer = pCtx->strSourceBuffer;
        }
        const std::string_view rest = Rest(pCtx);
        const size_t unCursor = static_cast<size_t>(pCtx->strFilePos - strBuffer);
        size_t unBest = PATTERN_COUNT;
        for (size_t i = 0; i < PATTERN_COUNT; ++i) {
            // A row is searched again only when its last hit lies behind the cursor, for example
            // inside a script just compiled. NOT_FOUND holds for as long as the buffer does, since
            // the remaining text only gets shorter.
            if (aunNext[i] == NOT_SEARCHED || (aunNext[i] != NOT_FOUND && aunNext[i] < unCursor)) {
                const size_t unFound = rest.find(PATTERNS[i].start);
                aunNext[i] = unFound == std::string_view::npos ? NOT_FOUND : unCursor + unFound;
            }
            if (aunNext[i] != NOT_FOUND && (unBest == PATTERN_COUNT || aunNext[i] < aunNext[unBest])) {
                unBest = i;
            }
        }
        HRESULT32 result = HRSL_OK;
        if (unBest == PATTERN_COUNT) {
            if (rest.empty()) {
                return HRLN_HRSL2_PAGE_WriteFrag(pCtx, HRLN_HRSL2_FRAGTYPE_END, nullptr, 0);
            }
            // A tail of 40000 bytes without guards becomes text records of 16384, 16384 and 7232
            // bytes.
            const size_t unPiece = std::min<size_t>(rest.size(), HRLN_HRSL2_MAX_TEXT_PIECE);
            result = HandleText(pCtx, rest.substr(0, unPiece));
            Advance(pCtx, unPiece);
        } else if (aunNext[unBest] > unCursor) {
            const size_t unText = aunNext[unBest] - unCursor;
            result = HandleText(pCtx, rest.substr(0, unText));
            Advance(pCtx, unText);
        } else {
            const PATTERN& pattern = PATTERNS[unBest];
            const std::string_view after = rest.substr(pattern.start.size());
            // The offset is relative to the text behind the opening. For blocks the first closing
            // counts wherever it stands, so "</HRSL>" within a string of the script ends the block
            // too.
            const size_t unEnd =
                pattern.unKind == HRLN_HRSL2_FRAGTYPE_REFERENCE ? ReferenceEnd(after) : after.find(pattern.end);
            // Messages about the tag (an include, a reference) point at it.
            PlaceCompiler(pCtx, 0);
            HRLN_HRSL2_LEX_Attach(pCtx->pCompilerCtx, rest.data(), static_cast<uint32_t>(rest.size()));
            if (unEnd == std::string_view::npos && pattern.unKind == HRLN_HRSL2_FRAGTYPE_REFERENCE) {
                // A ":=" without its ':' on the line is text.
                HRLN_LOG(HRLN_LVL_WARNING, MODULE_HRSL, "strCursor was HRLN_NULL No end pattern found.\n");
                // Only the two characters ":=" are taken as text, and the search resumes right
                // behind them, so a tag later on the same line is still found.
                result = HandleText(pCtx, rest.substr(0, pattern.start.size()));
                Advance(pCtx, pattern.start.size());
            } else if (unEnd == std::string_view::npos) {
                // Sent as text, a block that is not closed would show its script
                // (and whatever secret it holds) to every client.
                HRLN_HRSL2_COMPILER_Error(pCtx->pCompilerCtx, HRLN_HRSL2_SEV_ERROR, "%s.\n", pattern.strShown);
                result = HRSL_SYNTAX;
            } else {
                const std::string_view content = after.substr(0, unEnd);
                if (pattern.unKind == HRLN_HRSL2_FRAGTYPE_SCRIPT || pattern.unKind == HRLN_HRSL2_FRAGTYPE_JS_SCRIPT) {
                    // This has to come before Advance, which moves line and column past the whole
                    // block. Errors in the script are counted from its first character, 6 columns
                    // on for "<HRSL>".
                    PlaceCompiler(pCtx, pattern.start.size());
                }
                // The cursor moves on before the tag is handled because Include takes the cursor
                // as the start of the rest and stores its line and column for the return. The
                // content stays readable, as Advance does not touch the buffer.
                Advance(pCtx, pattern.start.size() + unEnd + pattern.end.size());
                // An empty block or reference stands for nothing.
                if (!content.empty()) {
                    switch (pattern.unKind) {
                    case HRLN_HRSL2_FRAGTYPE_REFERENCE:
                        result = CompileReference(pCtx, content);
                        break;
                    case HRLN_HRSL2_FRAGTYPE_INCLUDE:
                        result = Include(pCtx, content);
                        break;
                    default:
                        result = CompileScript(pCtx, content);
                        break;
                    }
                }
            }
            HRLN_HRSL2_COMPILER_SetPlace(pCtx->pCompilerCtx, pCtx->unLine, 0, nullptr);
            // The text attached above lies in the source buffer, which Include may have freed by
            // now, so the compiler is given an empty text instead of the old pointer. For the same
            // reason "rest" and "content" must not be used after the switch.
            HRLN_HRSL2_LEX_Attach(pCtx->pCompilerCtx, "", 0);
        }
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
}

// ---- the page compile context ------------------------------------------------------------

HRESULT32 HRLN_HRSL2_PAGE_CreateCtxPageCompile(HRLN_HRSL2_PAGE_COMPILE_CTX** a_ppCtx, uint32_t a_unPageOption)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_ppCtx);
    *a_ppCtx = nullptr;
    // Zeroed memory gives the starting state the fragmenter counts on: scope ALWAYS, no guard
    // seen, no active includes and a source buffer that is not owned.
    auto* pCtx = static_cast<PCTX*>(HRSL_Mem().NewZeroed(sizeof(PCTX)));
    if (pCtx == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HRSL, "pCtxPageCompile");
    }
    // The stream is initialised before anything can fail, because the failure path below frees it
    // through FreeCtxPageCompile.
    HRSL_InitStream(&pCtx->strmWork);
    pCtx->unPageOption = a_unPageOption;
    pCtx->unLine = 1;
    const HRESULT32 result = HRLN_HRSL2_COMPILER_CreateContext(&pCtx->pCompilerCtx);
    if (HRLN_IS_ERROR(result)) {
        HRLN_HRSL2_PAGE_FreeCtxPageCompile(&pCtx);
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Creating compiler context failed\n");
    }
    *a_ppCtx = pCtx;
    return HRSL_OK;
}

// Accepts a null context and sets the caller's pointer to null, so a second call does nothing. The
// page's original text is not freed; only a buffer made by Include is.
HRESULT32 HRLN_HRSL2_PAGE_FreeCtxPageCompile(HRLN_HRSL2_PAGE_COMPILE_CTX** a_ppCtx)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_ppCtx);
    PCTX* pCtx = *a_ppCtx;
    if (pCtx == nullptr) {
        return HRSL_OK;
    }
    HRLN_HRSL2_COMPILER_FreeContext(&pCtx->pCompilerCtx);
    if (pCtx->bBufferOwned) {
        HRSL_Mem().Free(const_cast<char*>(pCtx->strSourceBuffer));
    }
    HRSL_Strm().FreeStream(&pCtx->strmWork);
    HRSL_Mem().Free(pCtx);
    *a_ppCtx = nullptr;
    return HRSL_OK;
}

// Enters the page as entry 0 of the active includes so that Include notices a page including
// itself. It takes effect only before any entry exists, so it has to be called ahead of
// fragmenting. CurrentInclude does not count this entry, therefore Advance never removes it. A
// path too long for the entry is cut to fit.
void HRLN_HRSL2_PAGE_SetCompilePath(HRLN_HRSL2_PAGE_COMPILE_CTX* a_pCtx, HRLN_STRARG a_strPath)
{
    if (a_pCtx == nullptr || a_strPath.IsMissing() || a_pCtx->unActiveIncludes != 0) {
        return;
    }
    HRLN_HRSL2_INCLUDE& page = a_pCtx->aActiveIncludes[0];
    const uint32_t unLength = std::min<uint32_t>(MSTR_Len(a_strPath), sizeof(page.strPath) - 1);
    std::memcpy(page.strPath, MSTR_Raw(a_strPath), unLength);
    page.strPath[unLength] = '\0';
    page.unRestAfter = 0;
    a_pCtx->unActiveIncludes = 1;
    a_pCtx->bPagePath = 1;
}
