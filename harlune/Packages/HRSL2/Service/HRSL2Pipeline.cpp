// The compile pipeline: a source stream into a page, a page into a compiled
// stream, a source file into a page through the compiled format.
#include <iterator>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "harlune/Packages/HRSL2/Service/HRSL2Internal.h"

namespace {

// Source text is compiled inside a temporary page compile context, and the results are then moved
// into a page. The stream-to-stream route uses a scratch page for this and writes it out in
// compiled form. The file route loads the text, optionally cuts it down to the part between two
// markers, takes the stream-to-stream route and reads the compiled form back into the caller's
// page. That page is therefore written only after the compile has succeeded. The steps share the
// source stream's current position, which decides where reading starts.
constexpr std::string_view GUARD_START =
    "<!-- INSERTFILE---START---INSERTFILE---START---INSERTFILE---START---INSERTFILE---START---INSERTFILE---START---INSERTFILE -->";
// Matched byte for byte, uneven dashes included, so whatever writes this marker has to use exactly
// this spelling.
constexpr std::string_view GUARD_STOP =
    "<!-- INSERTFILE---STOP---INSERTFILE---STOP--INSERTFILE---STOP---INSERTFILE---STOP---INSERTFILE--STOP---INSERTFILE---STOP--->";

// Both guards run before the scratch page exists, so an early return leaves nothing to release.
// After that, success and failure both pass through the one HRLN_HRSL2_FreePage call.
HRESULT32 HRSL_SrcStrm2CmplStrm(STRM* a_pSource, uint32_t a_unFileType, uint32_t a_unPageOption, STRM* a_strmOutput,
                                STRM* a_strmMessages, HRLN_STRARG a_strPath)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pSource);
    HRLN_GUARD_PTR(MODULE_HRSL, a_strmOutput);
    HRLN_HRSL2_PAGE page;
    HRLN_HRSL2_InitPage(&page);
    // Has to be set before the compile call, which creates its context from the page's option.
    page.unCompileOption = a_unPageOption;
    HRESULT32 result = HRLN_HRSL2_STRM_CompileStream(a_pSource, a_unFileType, &page, a_strmMessages, a_strPath);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_HRSL2_STRM_Page2CmplStrm(&page, a_strmOutput);
    }
    HRLN_HRSL2_FreePage(&page);
    return result;
}

}  // namespace

// Gives the index of the first entry in BOMS that the text begins with, or -1 if there is none.
// Text starting with EF BB BF gives 0, text starting with FE FF gives 1. Null text counts as
// empty.
int32_t HRLN_HRSL2_STRM_SearchBOM(const char* a_strText, uint32_t a_unLength)
{
    // The lengths are spelled out because some marks contain zero bytes, at which a plain C string
    // would end. The order matters to callers, since the index is the return value and appears in
    // the messages.
    static constexpr std::string_view BOMS[] = {
        {"\xEF\xBB\xBF", 3}, {"\xFE\xFF", 2}, {"\xFF\xFE", 2}, {"\x00\x00\xFE\xFF", 4}, {"\xFF\xFE\x00\x00", 4},
    };
    const std::string_view text(a_strText != nullptr ? a_strText : "", a_strText != nullptr ? a_unLength : 0);
    for (size_t i = 0; i < std::size(BOMS); ++i) {
        // For text shorter than the mark, substr returns just what is there, so the comparison
        // fails without reading past the end.
        if (text.substr(0, BOMS[i].size()) == BOMS[i]) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// Compiles from the stream's current position to its end. Once the context exists, later failures
// are carried in result instead of returned, so that the messages are still collected and the
// context is still freed.
HRESULT32 HRLN_HRSL2_STRM_CompileStream(STRM* a_pSource, uint32_t a_unFileType, HRLN_HRSL2_PAGE* a_pPage, STRM* a_strmMessages,
                                        HRLN_STRARG a_strPath)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pSource);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pPage);
    const HRLN_STREAM_IF& strm = HRSL_Strm();
    HRLN_HRSL2_PAGE_COMPILE_CTX* pCtx = nullptr;
    HRESULT32 result = HRLN_HRSL2_PAGE_CreateCtxPageCompile(&pCtx, a_pPage->unCompileOption);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Creating compile context failed\n");
    }
    result = HRLN_RETAG(strm.MakeCString(a_pSource), MODULE_HRSL);
    const bool bCString = !HRLN_IS_ERROR(result);
    if (bCString) {
        const char* strText = strm.StringFromActPos(a_pSource);
        const uint32_t unLength = strm.StrLenFromActPos(a_pSource);
        // The context points into the stream's own text, not at a copy. Null text becomes an empty
        // range in which the start and end pointers are equal.
        pCtx->strSourceBuffer = strText != nullptr ? strText : "";
        pCtx->strFilePos = pCtx->strSourceBuffer;
        pCtx->strSourceEnd = pCtx->strSourceBuffer + (strText != nullptr ? unLength : 0);
        pCtx->unFileType = a_unFileType;
        HRLN_HRSL2_PAGE_SetCompilePath(pCtx, a_strPath);
        // A mark stays page text: it is what the file holds.
        const int32_t nBom = HRLN_HRSL2_STRM_SearchBOM(strText, unLength);
        if (nBom >= 0) {
            if (a_strmMessages != nullptr) {
                HRSL_Print(a_strmMessages, "! BOM found at buffer start: %zu\n", static_cast<size_t>(nBom));
            }
            HRLN_BAILOUT(HRLN_LVL_FILE, HRSL_FAILED,
                         "WARNING: BOM found at buffer start: %zu. No HTTP headers can be sent by this file!\n", static_cast<size_t>(nBom));
        }
        result = HRLN_HRSL2_FRGMT_ProcessFragments(pCtx);
        if (!HRLN_IS_ERROR(result)) {
            result = HRLN_HRSL2_COMPILER_FinishCompile(pCtx->pCompilerCtx);
            if (HRLN_IS_ERROR(result)) {
                HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error finishing and optimizing Script.\n");
            }
        }
        // Undoes MakeCString whether or not the compile succeeded. It comes after the fragments
        // are processed because the context's pointers refer to the text in its C string form.
        strm.RestoreFromCString(a_pSource);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_HRSL2_STRM_CmplCtx2PageCtx(pCtx->pCompilerCtx, pCtx, a_pPage);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error converting compile to runtime context.\n");
        }
    }
    // Runs after failures too, when the compiler's output is most useful, and must come before the
    // context that holds it is freed.
    if (a_strmMessages != nullptr) {
        HRLN_HRSL2_COMPILER_GetCompilerOutput(pCtx->pCompilerCtx, a_strmMessages);
    }
    HRLN_HRSL2_PAGE_FreeCtxPageCompile(&pCtx);
    return result;
}

// Moves the results out of the compiler context instead of copying them, and releases what the
// page held before. Afterwards the compiler context no longer holds the segments or the function
// names. A null a_pPageCompileCtx is allowed and leaves the page's fragment stream as it was.
HRESULT32 HRLN_HRSL2_STRM_CmplCtx2PageCtx(HRLN_HRSL2_CMPL_CTX* a_pCompilerCtx, HRLN_HRSL2_PAGE_COMPILE_CTX* a_pPageCompileCtx,
                                          HRLN_HRSL2_PAGE* a_pPage)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCompilerCtx);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pPage);
    const HRLN_STREAM_IF& strm = HRSL_Strm();
    for (auto [pFrom, pTo] : {std::pair{&a_pCompilerCtx->strmDSeg, &a_pPage->strmDSeg}, std::pair{&a_pCompilerCtx->strmCSeg, &a_pPage->strmCSeg}}) {
        strm.FreeStream(pTo);
        strm.DetachStream(pFrom, pTo);
        HRSL_InitStream(pFrom);
        // A segment that arrives with no byte order set is initialised afresh, so the page still
        // ends up with a usable empty stream.
        if (pTo->byStreamEndian == HRLN_ENDIAN_NO_ENDIAN) {
            HRSL_InitStream(pTo);
        }
    }
    if (a_pPage->apmstrFunctionNames != nullptr) {
        for (uint32_t i = 0; i < HRLN_HRSL2_MAX_FUNCTIONS; ++i) {
            HRSL_Str().Free(&a_pPage->apmstrFunctionNames[i]);
        }
        HRSL_Mem().Free(a_pPage->apmstrFunctionNames);
    }
    a_pPage->apmstrFunctionNames = a_pCompilerCtx->apmstrFunctionNames;
    // Leaves the page as the only holder of the name array.
    a_pCompilerCtx->apmstrFunctionNames = nullptr;
    const HRLN_HRSL2_SYMTAB* pGlobal = a_pCompilerCtx->pGlobalSymbolTable;
    uint16_t wCount = 0;
    // Counts the entries before the first free one: three used entries followed by a free one give
    // 3. The bound is tested first, so a full table is not read past its end.
    while (wCount < HRLN_HRSL2_MAX_SYMBOLS && pGlobal->aEntries[wCount].unType != HRLN_HRSL2_SYMBOL_FREE) {
        ++wCount;
    }
    if (a_pCompilerCtx->pActualSymbolTable != pGlobal) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HRSL, "Symbol table overwritten.\n");
    }
    if (a_pPage->pActualSymtab != nullptr) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HRSL, "Symtab overwritten.\n");
    }
    HRESULT32 result = HRLN_HRSL2_NewPageSymtab(a_pPage, wCount);
    if (!HRLN_IS_ERROR(result) && a_pPageCompileCtx != nullptr) {
        strm.FreeStream(&a_pPage->strmFragments);
        HRSL_InitStream(&a_pPage->strmFragments);
        result = HRLN_HRSL2_FRGMT_BuildFragmentStream(a_pPageCompileCtx, &a_pPage->strmFragments, nullptr);
    }
    for (uint32_t i = 0; a_pPage->strSourceLine != nullptr && i < a_pPage->unSourceLines; ++i) {
        HRSL_Mem().Free(a_pPage->strSourceLine[i]);
    }
    HRSL_Mem().Free(a_pPage->strSourceLine);
    HRLN_HRSL2_COMPILER_DetachSourceLines(a_pCompilerCtx, &a_pPage->strSourceLine);
    // Records the capacity of the array, not the number of lines in the source. The release loop
    // above relies on this count to visit every slot the next time the page is filled.
    a_pPage->unSourceLines = a_pPage->strSourceLine != nullptr ? static_cast<uint32_t>(HRLN_HRSL2_MAX_SOURCE_LINES) : 0u;
    a_pPage->unIp = 0;
    a_pPage->byRunState &= static_cast<uint8_t>(~HRLN_HRSL2_RUN_IN_PROGRESS);
    return result;
}

HRESULT32 HRLN_HRSL2_STRM_SrcStrm2CmplStrm(STRM* a_pSource, uint32_t a_unFileType, uint32_t a_unPageOption, STRM* a_strmOutput,
                                           STRM* a_strmMessages)
{
    return HRSL_SrcStrm2CmplStrm(a_pSource, a_unFileType, a_unPageOption, a_strmOutput, a_strmMessages, nullptr);
}

// Replaces the stream's content with the text between the first start marker and the first stop
// marker after it. With "ab", start, "xy", stop, "c", the stream ends up holding "xy". If either
// marker is missing, the stream is left unchanged.
HRESULT32 HRLN_HRSL2_STRM_StripSrcStream(STRM* a_pSource)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pSource);
    const char* strText = a_pSource->strStream != nullptr ? a_pSource->strStream + a_pSource->unPosition : "";
    const std::string_view text(strText, a_pSource->strStream != nullptr ? a_pSource->unStreamSize - a_pSource->unPosition : 0);
    const size_t unStart = text.find(GUARD_START);
    if (unStart == std::string_view::npos) {
        return HRSL_NOTHING;
    }
    const size_t unFrom = unStart + GUARD_START.size();
    // Searching from behind the start marker ignores a stop marker that stands earlier and keeps
    // unLength from going negative.
    const size_t unStop = text.find(GUARD_STOP, unFrom);
    if (unStop == std::string_view::npos) {
        HRLN_BAILOUT(HRLN_LVL_INFO, HRSL_SYNTAX, "strPatternEnd was HRLN_NULL Pattern start found, but no end.\n");
        return HRSL_SYNTAX;
    }
    const uint32_t unLength = static_cast<uint32_t>(unStop - unFrom);
    // The wanted text still lies in the stream's current buffer, so it is copied out before Attach
    // gives the stream a new one. The extra byte holds the terminator: two characters need three
    // bytes.
    char* strCopy = static_cast<char*>(HRSL_Mem().New(unLength + 1));
    if (strCopy == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HRSL, "strPatternEnd");
    }
    std::memcpy(strCopy, text.data() + unFrom, unLength);
    strCopy[unLength] = '\0';
    return HRLN_RETAG(HRSL_Strm().Attach(a_pSource, strCopy, unLength, HRLN_ENDIAN_LITTLE_ENDIAN, 1), MODULE_HRSL);
}

HRESULT32 HRLN_HRSL2_STRM_SrcFile2Page(HRLN_FILESYS_FILE* a_hSourceFile, uint32_t a_unFileType, uint32_t a_bStrip,
                                       STRM* a_strmMessages, HRLN_HRSL2_PAGE* a_pPage, HRLN_STRARG a_strPath)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_hSourceFile);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pPage);
    const HRLN_FILESYS_IF* pFs = HRLN_HRSL2_FileSys(__func__);
    if (pFs == nullptr) {
        return HRSL_BAD_STATE;
    }
    const HRLN_STREAM_IF& strm = HRSL_Strm();
    STRM source;
    HRSL_InitStream(&source);
    uint32_t unLength = 0;
    HRESULT32 result = HRLN_RETAG(pFs->GetFileLength(a_hSourceFile, &unLength), MODULE_HRSL);
    // An empty page is a page without text.
    if (!HRLN_IS_ERROR(result) && unLength > 0) {
        result = HRLN_RETAG(strm.LoadTxtFile(a_hSourceFile, &source, HRLN_ENDIAN_LITTLE_ENDIAN), MODULE_HRSL);
    }
    if (HRLN_IS_ERROR(result)) {
        strm.FreeStream(&source);
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Error loading source file.\n");
    }
    // Stripping and compiling both begin at the current position, so it is reset after loading.
    strm.RESET(&source);
    if (a_bStrip) {
        // The result is not checked: a file without markers is compiled whole.
        HRLN_HRSL2_STRM_StripSrcStream(&source);
    }
    STRM compiled;
    HRSL_InitStream(&compiled);
    // The page lends only its compile option here. If the compile fails, its earlier content stays
    // as it was.
    result = HRSL_SrcStrm2CmplStrm(&source, a_unFileType, a_pPage->unCompileOption, &compiled, a_strmMessages, a_strPath);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error compiling source.\n");
    } else {
        result = HRLN_HRSL2_STRM_CmplStrm2Page(&compiled, a_pPage);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error building page.\n");
        }
    }
    strm.FreeStream(&compiled);
    strm.FreeStream(&source);
    return result;
}
