// XML template files: compiling the sections of a template document into one
// page, the compiled template file (".tmpl" + CompileExtension) with its
// table, and getting the data and template documents of a run from files,
// inline texts or EXTERNAL references.
#include <cstdio>
#include <cstring>

#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Templ.h"

namespace {

using NODE = HRLN_XML_NODE;
// Turns XML template documents into one compiled page plus a table that says where each template's
// sections begin, and keeps that result in a compiled file for later runs. GetXMLData is the way
// in: it takes data and template as inline text or path, follows an EXTERNAL reference, and fills
// the run's context. While compiling, the table holds fragment record numbers; they become byte
// offsets once the fragment stream has been built. Loading a compiled file reads the page before
// the table, because the table is checked against the page's fragments.
constexpr HRESULT32 TEMPL_NOTHING = HRLN_RESULT(ST_IGNORED, MODULE_HRSL);
// The order must match the HRLN_HRSL2_TEMPL_ constants: the index of a name here is the index into
// aunPosition, and the compiled file stores the positions in this order.
constexpr const char* SECTION_NAMES[HRLN_HRSL2_TEMPL_SECTIONS] = {"BEFORE", "HEAD", "LINE", "FOOT", "AFTER"};

const HRLN_XML_IF& Xml()
{
    return *HRLN_HRSL2_g_pXML;
}

NODE FirstChildElement(NODE a_node)
{
    NODE child = nullptr;
    // A missing node, a failed lookup and an element without child elements all give null, which
    // HRLN_HRSL2_TEMPL_Compile takes as an empty list.
    if (a_node == nullptr || HRLN_IS_ERROR(Xml().GetNode(a_node, HRLN_XML_NAV_FIRST_CHILD, HRLN_XML_KIND_ELEMENT, &child))) {
        return nullptr;
    }
    return child;
}

bool TagIs(const MSTR& a_tag, const char* a_strName)
{
    // The comparison is exact, including case. The lengths are compared first, so a tag that
    // merely begins with the name doesn't match and memcmp stays within the tag.
    const size_t unLength = std::strlen(a_strName);
    return a_tag.strContent != nullptr && a_tag.unLength == unLength && std::memcmp(a_tag.strContent, a_strName, unLength) == 0;
}

// Appends a_str to a NUL-terminated buffer of a_unSize, cutting what does not fit.
void AppendCut(char* a_strBuffer, size_t a_unSize, const char* a_str, size_t a_unLength)
{
    const size_t unHave = std::strlen(a_strBuffer);
    // One byte is kept for the terminator. With a 100-byte buffer holding 98 characters, adding
    // five takes just one, which makes 99 and the NUL. The text in the buffer must be shorter than
    // a_unSize, or the subtraction wraps.
    const size_t unTake = unHave + a_unLength < a_unSize ? a_unLength : a_unSize - 1 - unHave;
    std::memcpy(a_strBuffer + unHave, a_str, unTake);
    a_strBuffer[unHave + unTake] = '\0';
}

// One section's code: fragmented and compiled behind what is there already.
HRESULT32 CompileSection(HRLN_HRSL2_PAGE_COMPILE_CTX* a_pCtx, const MSTR& a_code)
{
    // The section's text is lent to the compile context and still belongs to the XML document, so
    // the document has to live until this returns.
    a_pCtx->strSourceBuffer = a_code.strContent;
    a_pCtx->strFilePos = a_code.strContent;
    a_pCtx->strSourceEnd = a_code.strContent + a_code.unLength;
    a_pCtx->bBufferOwned = 0;
    a_pCtx->unFileType = HRLN_HRSL2_FILETYPE_HTML;
    const HRESULT32 result = HRLN_HRSL2_FRGMT_ProcessFragments(a_pCtx);
    // The flag was cleared above, so if it is set now, strSourceBuffer is no longer the borrowed
    // text but a buffer to be freed here.
    if (a_pCtx->bBufferOwned) {
        HRSL_Mem().Free(const_cast<char*>(a_pCtx->strSourceBuffer));
    }
    // The same compile context serves the next section, so no pointer into this one's text may
    // stay behind, nor its count of includes.
    a_pCtx->strSourceBuffer = nullptr;
    a_pCtx->strFilePos = nullptr;
    a_pCtx->strSourceEnd = nullptr;
    a_pCtx->bBufferOwned = 0;
    a_pCtx->unActiveIncludes = 0;
    return result;
}

// Compiles one TEMPLATE element into the entry at *a_punCount and then the templates nested in it.
// The count rises if at least one section has a CDATA node. Otherwise the result is TEMPL_NOTHING,
// and the next template overwrites the entry.
HRESULT32 CompileTemplateElement(HRLN_HRSL2_TEMPL_TABLE* a_pTable, HRLN_HRSL2_PAGE_COMPILE_CTX* a_pCtx, uint32_t* a_punCount, NODE a_node)
{
    MSTR name = MSTR_EMPTY_VIEW();
    if (HRLN_IS_ERROR(Xml().QueryAttributeByName(a_node, "NAME", 1, &name)) || name.unLength == 0) {
        HRLN_FAIL_AS(HRLN_LVL_VERBOSE, "HRLN_HRSL2_TEMPL_Compile", HRSL_SYNTAX,
                     "MSTR_Len(&mstrIdentifier)==0 was TRUE:\n    Template name not found.\n");
    }
    // The index is in range because the count is checked after each increase and an error ends the
    // compilation once it reaches HRLN_HRSL2_MAX_TEMPLATES.
    HRLN_HRSL2_TEMPL_ENTRY& entry = a_pTable->aEntries[*a_punCount];
    entry = HRLN_HRSL2_TEMPL_ENTRY{};
    // A full name holds at most 99 characters: the compiled file reads them back.
    std::snprintf(entry.strName, sizeof(entry.strName), "%s", a_pTable->strPrefix);
    AppendCut(entry.strName, sizeof(entry.strName), name.strContent, name.unLength);
    MSTR index = MSTR_EMPTY_VIEW();
    // INDEX is optional; the entry was zeroed, so a template without it has index 0.
    if (!HRLN_IS_ERROR(Xml().QueryAttributeByName(a_node, "INDEX", 1, &index)) && index.unLength > 0) {
        size_t unIndex = 0;
        HRSL_Str().ToSizet(&index, &unIndex, nullptr);
        entry.unIndex = static_cast<uint32_t>(unIndex);
    }
    a_pTable->unMaxIndex = entry.unIndex > a_pTable->unMaxIndex ? entry.unIndex : a_pTable->unMaxIndex;
    HRESULT32 status = TEMPL_NOTHING;
    for (uint32_t s = 0; s < HRLN_HRSL2_TEMPL_SECTIONS; ++s) {
        // Set before anything is looked up, so each way out of this round leaves the section
        // marked as absent.
        entry.aunPosition[s] = HRLN_HRSL2_NO_SECTION;
        NODE section = nullptr;
        NODE cdata = nullptr;
        if (HRLN_IS_ERROR(Xml().FindNodeByAttribute(a_node, HRLN_XML_NAV_FIRST_CHILD, "NAME", SECTION_NAMES[s], &section)) ||
            section == nullptr || HRLN_IS_ERROR(Xml().GetNode(section, HRLN_XML_NAV_FIRST_CHILD, HRLN_XML_KIND_CDATA, &cdata)) ||
            cdata == nullptr) {
            continue;
        }
        // An empty CDATA node makes the template count too: its name enters the table, though the
        // section's position stays empty.
        status = HRSL_OK;
        MSTR code = MSTR_EMPTY_VIEW();
        if (HRLN_IS_ERROR(Xml().GetContent(cdata, &code)) || code.unLength == 0) {
            continue;
        }
        // For now this is a record number, the one that the section's first fragment will get. It
        // has to be taken before CompileSection adds records; FinalizeCompiler turns it into a
        // byte offset.
        entry.aunPosition[s] = a_pCtx->unFragments;
        const HRESULT32 result = CompileSection(a_pCtx, code);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_HRSL2_TEMPL_Compile", result, " Failed: Error compiling template.\n");
        }
    }
    // The count is raised before the nested templates are compiled, because they take the
    // following entries. The test fails at the hundredth template, so 99 fit.
    if (status == HRSL_OK && ++*a_punCount >= HRLN_HRSL2_MAX_TEMPLATES) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_HRSL2_TEMPL_Compile", HRSL_NO_MEMORY,
                     "Too many Templates in File, increase HRLN_HRSL2_MAX_TEMPLATES.\n");
    }
    NODE nested = nullptr;
    if (!HRLN_IS_ERROR(Xml().FindNodeByTagname(a_node, HRLN_XML_NAV_FIRST_CHILD, "TEMPLATE", &nested)) && nested != nullptr) {
        // The old length is remembered so that the prefix can be cut back afterwards. Inside
        // template A the prefix is "A&", a nested B is entered as "A&B", and below B the prefix is
        // "A&B&".
        const size_t unPrefix = std::strlen(a_pTable->strPrefix);
        AppendCut(a_pTable->strPrefix, sizeof(a_pTable->strPrefix), name.strContent, name.unLength);
        AppendCut(a_pTable->strPrefix, sizeof(a_pTable->strPrefix), "&", 1);
        // The recursion starts from ndeCursor. The calling loop walks with its own local node, so
        // moving the cursor doesn't disturb it.
        a_pTable->ndeCursor = nested;
        const HRESULT32 result = HRLN_HRSL2_TEMPL_Compile(a_pTable, a_pCtx, a_punCount);
        // Cut back before the result is tested, so the siblings that follow get their names from
        // the outer prefix.
        a_pTable->strPrefix[unPrefix] = '\0';
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_VERBOSE, "HRLN_HRSL2_TEMPL_Compile", result, " Failed: Compiling reports an error.\n");
        }
    }
    return status;
}

HRESULT32 WriteTemplate(HRLN_FILESYS_FILE* a_hFile, void* a_pStream)
{
    return HRLN_HRSL2_STRM_PersistStream(a_hFile, static_cast<const STRM*>(a_pStream));
}

HRESULT32 SetName(char** a_pstrField, const char* a_strValue)
{
    // The old string is freed before the new one is copied, so a_strValue must not be the field's
    // own text. If the allocation fails, the field is left null and not dangling.
    if (*a_pstrField != nullptr) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HRSL, "Overriding memory.\n");
        HRSL_Mem().Free(*a_pstrField);
    }
    *a_pstrField = HRSL_Mem().NewString(a_strValue);
    if (*a_pstrField == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HRSL, "a_pCtxTemplRuntime->strTemplateFileName");
    }
    return HRSL_OK;
}

// The request's user (anonymous too) during a request, else the system user.
uintptr_t RunUser(const HRLN_HRSL2_TEMPL_CTX* a_pCtx)
{
    const HRLN_HRSL2_RT_CTX* pPage = a_pCtx->pCtxPageRuntime;
    return pPage != nullptr && pPage->pECB != nullptr ? HRLN_HRSL2_RequestUser(pPage) : HRLN_HRSL2_SystemUser();
}

HRESULT32 GetDataFile(const char* a_strPath, uintptr_t a_hUser, HRLN_HRSL2_TEMPL_CTX* a_pCtx)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_strPath);
    // A document the context doesn't own is merely let go. Pointer and flag are both cleared
    // before the file is opened, so a failed load leaves no old data behind and nothing that could
    // be deleted twice.
    if ((a_pCtx->byFlags & HRLN_HRSL2_TEMPL_OWNS_DATA) != 0 && a_pCtx->shtData != nullptr) {
        Xml().DeleteSheet(a_pCtx->shtData);
    }
    a_pCtx->shtData = nullptr;
    a_pCtx->byFlags &= static_cast<uint8_t>(~HRLN_HRSL2_TEMPL_OWNS_DATA);
    HRLN_FILESYS_FILE* hFile = nullptr;
    if (HRLN_IS_ERROR(HRLN_HRSL2_FileOpen(a_strPath, "rb", a_hUser, &hFile))) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HRSL2_LoadXMLFile", HRSL_NOT_FOUND, "Cannot find persistent XML File.\n");
    }
    HRLN_XML_SHEET sheet = nullptr;
    const HRESULT32 result = Xml().LoadXMLFileHandle(hFile, &sheet);
    // The document has been read by now, so the handle is closed before the result is looked at,
    // on success and failure alike.
    HRLN_HRSL2_g_pFileSys->fclose(hFile);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HRSL2_TEMPL_GetDataFile", result, " Failed: Error loading XML file.\n");
    }
    a_pCtx->shtData = sheet;
    a_pCtx->byFlags |= HRLN_HRSL2_TEMPL_OWNS_DATA;
    return HRSL_OK;
}

HRESULT32 LoadCompiledTemplate(HRLN_FILESYS_FILE* a_hFile, HRLN_HRSL2_TEMPL_CTX* a_pCtx)
{
    STRM stream;
    HRSL_InitStream(&stream);
    HRESULT32 result = HRLN_RETAG(HRSL_Strm().RestoreFromFile(a_hFile, &stream, HRLN_ENDIAN_HOST), MODULE_HRSL);
    if (!HRLN_IS_ERROR(result)) {
        HRSL_Strm().RESET(&stream);
        // The page has to come first: it precedes the table in the stream, and ReadTable goes on
        // from the position reached here and compares the section positions with the page's
        // fragments.
        result = HRLN_HRSL2_STRM_CmplStrm2Page(&stream, &a_pCtx->pCtxPageRuntime->page);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT_AS(HRLN_LVL_INFO, "HRLN_HRSL2_TEMPL_LoadCompiledTemplate", result, " Failed: Error storing compiled HRSL file.\n");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_HRSL2_TEMPL_ReadTable(&stream, a_pCtx);
    }
    HRSL_Strm().FreeStream(&stream);
    return result;
}

HRESULT32 GetTemplFile(const char* a_strPath, uintptr_t a_hUser, HRLN_HRSL2_TEMPL_CTX* a_pCtx)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_strPath);
    HRLN_FILESYS_FILE* hFile = nullptr;
    uint32_t bCompiled = 0;
    // Opens the file with the rights of the given user and reports in bCompiled which form it
    // holds. A compiled file needs no XML and is not stored again.
    HRESULT32 result = HRLN_HRSL2_PAGE_OpenScriptFile(a_strPath, a_hUser, &hFile, &bCompiled);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HRSL2_TEMPL_GetTemplFile", result, " Failed: Error opening Template file.\n");
    }
    if (bCompiled) {
        result = LoadCompiledTemplate(hFile, a_pCtx);
        HRLN_HRSL2_g_pFileSys->fclose(hFile);
        return result;
    }
    // The source's state is recorded while its handle is still open and before it is read, so that
    // StoreCompiledOf can tell later whether the compiled result belongs to what the file then
    // holds.
    const HRLN_HRSL2_SOURCE source = HRLN_HRSL2_SourceOf(*HRLN_HRSL2_g_pFileSys, a_strPath, HRLN_HRSL2_SystemUser(), hFile);
    HRLN_XML_SHEET sheet = nullptr;
    result = Xml().LoadXMLFileHandle(hFile, &sheet);
    HRLN_HRSL2_g_pFileSys->fclose(hFile);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_VERBOSE, "HRLN_HRSL2_TEMPL_GetTemplFile", result, " Failed: File Read Error\n");
    }
    result = HRLN_HRSL2_TEMPL_CompileDocument(sheet, a_pCtx);
    // The sections were compiled straight from this document's text, so it can go no sooner than
    // now.
    Xml().DeleteSheet(sheet);
    // The compiled file merely saves work in later runs. The templates are in the context already,
    // so a failure to store it is logged and the run goes on.
    if (!HRLN_IS_ERROR(result) && HRLN_IS_ERROR(HRLN_HRSL2_TEMPL_StoreCompiledOf(a_strPath, a_pCtx, &source))) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_HRSL, "Cannot save compiled template\n");
    }
    return result;
}

// An inline document that only points to a file: the file instead.
HRESULT32 ProcessXMLExternals(HRLN_XML_SHEET* a_pshtDocument, uintptr_t a_hUser, bool a_bTemplate, HRLN_HRSL2_TEMPL_CTX* a_pCtx)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pshtDocument);
    NODE root = Xml().GetRootNode(*a_pshtDocument);
    MSTR tag = MSTR_EMPTY_VIEW();
    if (root == nullptr || HRLN_IS_ERROR(Xml().GetTagName(root, &tag)) || tag.unLength == 0) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_HRSL2_TEMPL_ProcessXMLExternals", HRSL_SYNTAX,
                     "MSTR_Len(&mstrPath)==0 was TRUE:\n    Tag name not found.\n");
    }
    // The reference may be the root itself or an EXTERNAL element among its children. Without one
    // the document stays as it is and the result is HRSL_OK.
    NODE reference = TagIs(tag, "EXTERNAL") ? root : nullptr;
    if (reference == nullptr && (HRLN_IS_ERROR(Xml().FindNodeByTagname(root, HRLN_XML_NAV_FIRST_CHILD, "EXTERNAL", &reference)))) {
        reference = nullptr;
    }
    if (reference == nullptr) {
        return HRSL_OK;
    }
    MSTR source = MSTR_EMPTY_VIEW();
    if (HRLN_IS_ERROR(Xml().QueryAttributeByName(reference, "SRC", 1, &source)) || source.unLength == 0) {
        HRLN_FAIL_AS(HRLN_LVL_VERBOSE, "HRLN_HRSL2_TEMPL_ProcessXMLExternals", HRSL_SYNTAX,
                     "MSTR_Len(&mstrPath)==0 was TRUE:\n    Invalid External Tag in XML Fragment.\n");
    }
    // The path is copied before the document is deleted, as the attribute's text is obtained from
    // that document. The caller's pointer is then set to null, which tells it that the document
    // has gone and keeps GetDataFile from deleting it again.
    char* strPath = HRSL_Mem().NewStringFromBuffer(source.strContent, source.unLength);
    Xml().DeleteSheet(*a_pshtDocument);
    *a_pshtDocument = nullptr;
    if (strPath == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HRSL, "strPath");
    }
    HRESULT32 result = SetName(a_bTemplate ? &a_pCtx->strTemplateFileName : &a_pCtx->strDataFileName, strPath);
    if (!HRLN_IS_ERROR(result)) {
        // The file is loaded directly and not passed through this function again, so a reference
        // inside the referenced file isn't followed.
        result = a_bTemplate ? GetTemplFile(strPath, a_hUser, a_pCtx) : GetDataFile(strPath, a_hUser, a_pCtx);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT_AS(HRLN_LVL_VERBOSE, "HRLN_HRSL2_TEMPL_ProcessXMLExternals", result, "%s",
                            a_bTemplate ? " Failed: Cannot read external XML Template File.\n" : " Failed: Cannot read external XML Data File.\n");
        }
    }
    HRSL_Mem().Free(strPath);
    return result;
}

// An inline text as a document; the document owns a copy of it.
HRESULT32 ParseText(const char* a_strText, HRLN_XML_SHEET* a_pSheet)
{
    char* strCopy = HRSL_Mem().NewString(a_strText);
    if (strCopy == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HRSL, "strXMLData");
    }
    // On success the copy belongs to the document and goes with it. On failure there is no
    // document to own it, so it is freed here.
    const HRESULT32 result = Xml().CreateSheet(strCopy, 1, 0, a_pSheet, nullptr);
    if (HRLN_IS_ERROR(result)) {
        HRSL_Mem().Free(strCopy);
    }
    return result;
}

// Whether a section position is where a record of the fragments starts.
bool IsRecordStart(const STRM& a_fragments, uint32_t a_unPosition)
{
    // Records have no marks of their own, so the walk has to start at the first one. With a
    // 20-byte payload in the first record the second starts at 28; 28 is accepted, 30 is not. The
    // end of the stream is no valid start either, since no record follows there.
    for (uint32_t unAt = 0; unAt + 8 <= a_fragments.unStreamSize && unAt <= a_unPosition;) {
        if (unAt == a_unPosition) {
            return true;
        }
        uint32_t aunHead[2];
        std::memcpy(aunHead, a_fragments.strStream + unAt, sizeof(aunHead));
        // The second word of the eight-byte head is the payload length except for a SCRIPT_CALL,
        // which has no payload: from such a record at 28 the walk goes on to 36.
        const uint32_t unBytes = (aunHead[0] & HRLN_HRSL2_FRAG_KIND_MASK) == HRLN_HRSL2_FRAGTYPE_SCRIPT_CALL ? 0 : aunHead[1];
        // A length beyond the rest would move the walk out of the stream or wrap the offset. The
        // subtraction itself is covered by the loop condition.
        if (unBytes > a_fragments.unStreamSize - unAt - 8) {
            return false;
        }
        unAt += 8 + unBytes;
    }
    return false;
}

}  // namespace

// Works through the sibling elements from ndeCursor on and hands each TEMPLATE to
// CompileTemplateElement, which calls back here for nested ones. Names depend on strPrefix, so the
// caller has to set both cursor and prefix. The result is that of the last TEMPLATE, or
// TEMPL_NOTHING, which isn't an error, if there was none.
HRESULT32 HRLN_HRSL2_TEMPL_Compile(HRLN_HRSL2_TEMPL_TABLE* a_pTable, HRLN_HRSL2_PAGE_COMPILE_CTX* a_pCtx, uint32_t* a_punCount)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pTable);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRLN_GUARD_PTR(MODULE_HRSL, a_punCount);
    HRESULT32 status = TEMPL_NOTHING;
    for (NODE node = a_pTable->ndeCursor; node != nullptr;) {
        MSTR tag = MSTR_EMPTY_VIEW();
        if (HRLN_IS_ERROR(Xml().GetTagName(node, &tag)) || tag.unLength == 0) {
            HRLN_FAIL(HRLN_LVL_WARNING, HRSL_SYNTAX, "MSTR_Len(&mstrIdentifier)==0 was TRUE:\n    Tag name not found.\n");
        }
        if (TagIs(tag, "TEMPLATE")) {
            status = CompileTemplateElement(a_pTable, a_pCtx, a_punCount, node);
            if (HRLN_IS_ERROR(status)) {
                return status;
            }
        } else if (tag.unLength == 8 && !TagIs(tag, "POSITION")) {
            HRLN_FAIL(HRLN_LVL_VERBOSE, HRSL_SYNTAX, "<TEMPLATE> Tag expected.\n");
        }
        NODE next = nullptr;
        if (HRLN_IS_ERROR(Xml().GetNode(node, HRLN_XML_NAV_NEXT_SIBLING, HRLN_XML_KIND_ELEMENT, &next))) {
            next = nullptr;
        }
        node = next;
    }
    return status;
}

// Ends the compilation and moves its result into the run's page. The order is fixed: finish the
// code, convert it to the page, build the fragment stream. The byte offsets that the table needs
// are known after the last of these steps.
HRESULT32 HRLN_HRSL2_TEMPL_FinalizeCompiler(HRLN_HRSL2_PAGE_COMPILE_CTX* a_pCompileCtx, HRLN_HRSL2_TEMPL_CTX* a_pCtx)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCompileCtx);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRLN_HRSL2_RT_CTX* pPage = a_pCtx->pCtxPageRuntime;
    HRESULT32 result = HRLN_HRSL2_COMPILER_FinishCompile(a_pCompileCtx->pCompilerCtx);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Error finishing and optimizing Script.\n");
    }
    result = HRLN_HRSL2_STRM_CmplCtx2PageCtx(a_pCompileCtx->pCompilerCtx, nullptr, &pPage->page);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Error converting compile to runtime context.\n");
    }
    uint32_t aunPositions[HRLN_HRSL2_MAX_FRAGMENTS + 1] = {};
    const uint32_t unRecords = a_pCompileCtx->unFragments;
    result = HRLN_HRSL2_FRGMT_BuildFragmentStream(a_pCompileCtx, &pPage->page.strmFragments, aunPositions);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Error building Fragment stream.\n");
    }
    // Inline templates have no file name; the log is then named after the data file. If both names
    // are missing, no log is written.
    const char* strLogName = a_pCtx->strTemplateFileName != nullptr ? a_pCtx->strTemplateFileName : a_pCtx->strDataFileName;
    if (pPage->bWriteCompilerLog && strLogName != nullptr) {
        STRM output;
        HRSL_InitStream(&output);
        if (!HRLN_IS_ERROR(HRLN_HRSL2_COMPILER_GetCompilerOutput(a_pCompileCtx->pCompilerCtx, &output))) {
            HRLN_HRSL2_PAGE_WriteCompilerLogfile(strLogName, nullptr, &output);
        }
        HRSL_Strm().FreeStream(&output);
    }
    for (HRLN_HRSL2_TEMPL_ENTRY& entry : a_pCtx->table.aEntries) {
        for (uint32_t& unPosition : entry.aunPosition) {
            if (unPosition != HRLN_HRSL2_NO_SECTION) {
                // Translates record numbers into byte offsets: number 2 becomes aunPositions[2],
                // which is 36 if a record with 20 payload bytes and a SCRIPT_CALL stand before it.
                // A number equal to unRecords belongs to a section at the end that produced no
                // record, and it becomes an empty section.
                unPosition = unPosition < unRecords ? aunPositions[unPosition] : HRLN_HRSL2_NO_SECTION;
            }
        }
    }
    return HRSL_OK;
}

// Compiles an XML document into the context's page and table. The document is read but stays the
// caller's. A document without templates is a success with an empty table, because TEMPL_NOTHING
// is mapped to HRSL_OK at the end.
HRESULT32 HRLN_HRSL2_TEMPL_CompileDocument(HRLN_XML_SHEET a_shtTemplate, HRLN_HRSL2_TEMPL_CTX* a_pCtx)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_shtTemplate);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRLN_HRSL2_PAGE_COMPILE_CTX* pCompile = nullptr;
    HRESULT32 result = HRLN_HRSL2_PAGE_CreateCtxPageCompile(&pCompile, 255);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Creating compile context failed\n");
    }
    uint32_t unCount = 0;
    a_pCtx->table.ndeCursor = FirstChildElement(Xml().GetRootNode(a_shtTemplate));
    // The prefix is state shared by the recursion and has to be empty for the outermost templates,
    // or their names would begin with leftovers.
    a_pCtx->table.strPrefix[0] = '\0';
    result = HRLN_HRSL2_TEMPL_Compile(&a_pCtx->table, pCompile, &unCount);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_VERBOSE, result, " Failed: Error compiling Template.\n");
    } else {
        result = HRLN_HRSL2_TEMPL_FinalizeCompiler(pCompile, a_pCtx);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_VERBOSE, result, " Failed: Error finalizing Template.\n");
        }
    }
    // Entries past the templates counted (one without sections) go.
    for (uint32_t i = unCount; i < HRLN_HRSL2_MAX_TEMPLATES; ++i) {
        // The positions have to be set explicitly, since a zeroed entry would name offset 0, a
        // valid record start. The empty name also matters: it is what ends the count in
        // StoreCompiledOf.
        a_pCtx->table.aEntries[i] = HRLN_HRSL2_TEMPL_ENTRY{{}, 0, {HRLN_HRSL2_NO_SECTION, HRLN_HRSL2_NO_SECTION, HRLN_HRSL2_NO_SECTION,
                                                                HRLN_HRSL2_NO_SECTION, HRLN_HRSL2_NO_SECTION}};
    }
    // The cursor points into the caller's document, which may be deleted right after this call.
    a_pCtx->table.ndeCursor = nullptr;
    HRLN_HRSL2_PAGE_FreeCtxPageCompile(&pCompile);
    return HRLN_IS_ERROR(result) ? result : HRSL_OK;
}

HRESULT32 HRLN_HRSL2_TEMPL_StoreCompiledTemplate(HRLN_STRARG a_mstrPathToFile, HRLN_HRSL2_TEMPL_CTX* a_pCtxTemplateRuntime)
{
    return HRLN_HRSL2_TEMPL_StoreCompiledOf(a_mstrPathToFile, a_pCtxTemplateRuntime, nullptr);
}

// Writes page and table into the compiled file that belongs to the path. The result covers the
// path, the file system and the building of the stream. If writing the file itself fails, that is
// logged and the result stays a success.
HRESULT32 HRLN_HRSL2_TEMPL_StoreCompiledOf(HRLN_STRARG a_mstrPathToFile, HRLN_HRSL2_TEMPL_CTX* a_pCtxTemplateRuntime,
                                           const HRLN_HRSL2_SOURCE* a_pSource)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_mstrPathToFile);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtxTemplateRuntime);
    char strCompiled[HRLN_HRSL2_PATH_SIZE];
    HRESULT32 result = HRLN_HRSL2_PAGE_CompiledPath(a_mstrPathToFile, strCompiled, sizeof(strCompiled));
    const HRLN_FILESYS_IF* pFs = HRLN_HRSL2_FileSys(__func__);
    if (HRLN_IS_ERROR(result) || pFs == nullptr) {
        return HRLN_IS_ERROR(result) ? result : HRSL_BAD_STATE;
    }
    STRM stream;
    HRSL_InitStream(&stream);
    result = HRLN_HRSL2_STRM_Page2CmplStrm(&a_pCtxTemplateRuntime->pCtxPageRuntime->page, &stream);
    const HRLN_HRSL2_TEMPL_TABLE& table = a_pCtxTemplateRuntime->table;
    uint32_t unCount = 0;
    // The table has no stored count; the first empty name ends it. Entries therefore have to lie
    // at the front without gaps.
    while (unCount < HRLN_HRSL2_MAX_TEMPLATES && table.aEntries[unCount].strName[0] != '\0') {
        ++unCount;
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_HRSL2_STRM_WriteSize(&stream, unCount);
    }
    for (uint32_t i = 0; !HRLN_IS_ERROR(result) && i < unCount; ++i) {
        const HRLN_HRSL2_TEMPL_ENTRY& entry = table.aEntries[i];
        const uint32_t unName = static_cast<uint32_t>(strnlen(entry.strName, HRLN_HRSL2_TEMPLATE_NAME - 1));
        // Index, name length, name and positions have to be written in just the order in which
        // ReadTable takes them. After the first error the remaining steps are skipped and that
        // error is kept.
        result = HRLN_HRSL2_STRM_WriteSize(&stream, entry.unIndex);
        result = HRLN_IS_ERROR(result) ? result : HRLN_HRSL2_STRM_WriteSize(&stream, unName);
        result = HRLN_IS_ERROR(result) ? result : HRLN_RETAG(HRSL_Strm().Write(&stream, entry.strName, unName), MODULE_HRSL);
        for (uint32_t s = 0; !HRLN_IS_ERROR(result) && s < HRLN_HRSL2_TEMPL_SECTIONS; ++s) {
            result = HRLN_HRSL2_STRM_WriteSize(&stream, entry.aunPosition[s]);
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        // Reading and writing compiled files differ in the user: the source is opened for the
        // run's user, the compiled file is written for the system user.
        HRSL_Strm().RESET(&stream);
        // Written aside and put in place: a failed write leaves no cut file.
        if (HRLN_IS_ERROR(HRLN_HRSL2_WriteFileReplacing(*pFs, strCompiled, HRLN_HRSL2_SystemUser(), WriteTemplate, &stream, a_pSource))) {
            HRLN_LOG(HRLN_LVL_INFO, MODULE_HRSL, "Compiled template not stored: %s\n", strCompiled);
        }
    }
    HRSL_Strm().FreeStream(&stream);
    return result;
}

// Reads the table that StoreCompiledOf wrote and treats its contents as unproven. Count, name
// lengths and positions are checked before they are used, as a file may be cut or damaged. The
// page must be loaded already. Entries beyond the count are not touched, so the context has to
// come with empty ones.
HRESULT32 HRLN_HRSL2_TEMPL_ReadTable(STRM* a_pStream, HRLN_HRSL2_TEMPL_CTX* a_pCtx)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pStream);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    const STRM& fragments = a_pCtx->pCtxPageRuntime->page.strmFragments;
    uint32_t unCount = 0;
    HRESULT32 result = HRLN_HRSL2_STRM_ReadSize(a_pStream, &unCount);
    // The count is checked before the loop, because it decides how many entries of the fixed array
    // are written.
    if (HRLN_IS_ERROR(result) || unCount > HRLN_HRSL2_MAX_TEMPLATES) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_HRSL2_TEMPL_LoadCompiledTemplate", HRSL_SYNTAX, "Too many templates in file.\n");
    }
    HRLN_HRSL2_TEMPL_TABLE& table = a_pCtx->table;
    table.unMaxIndex = 0;
    for (uint32_t i = 0; i < unCount; ++i) {
        HRLN_HRSL2_TEMPL_ENTRY& entry = table.aEntries[i];
        entry = HRLN_HRSL2_TEMPL_ENTRY{};
        uint32_t unName = 0;
        result = HRLN_HRSL2_STRM_ReadSize(a_pStream, &entry.unIndex);
        result = HRLN_IS_ERROR(result) ? result : HRLN_HRSL2_STRM_ReadSize(a_pStream, &unName);
        // An empty name would end the table for StoreCompiledOf. A length of 99 is the largest
        // allowed: together with the zeroed entry it leaves the terminating NUL in the 100-byte
        // buffer.
        if (!HRLN_IS_ERROR(result) && (unName == 0 || unName >= HRLN_HRSL2_TEMPLATE_NAME)) {
            HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_HRSL2_TEMPL_LoadCompiledTemplate", HRSL_SYNTAX, "Name of template too big.\n");
        }
        const char* strName = nullptr;
        uint32_t unRead = unName;
        result = HRLN_IS_ERROR(result) ? result : HRLN_RETAG(HRSL_Strm().Read(a_pStream, &strName, &unRead), MODULE_HRSL);
        // Read may deliver fewer bytes than asked for at the end of the stream. A NUL inside the
        // name is refused as well, since the name is used as a C string and would end there.
        if (!HRLN_IS_ERROR(result) && (unRead != unName || std::memchr(strName, '\0', unName) != nullptr)) {
            result = HRSL_SYNTAX;
        }
        if (!HRLN_IS_ERROR(result)) {
            std::memcpy(entry.strName, strName, unName);
        }
        for (uint32_t s = 0; !HRLN_IS_ERROR(result) && s < HRLN_HRSL2_TEMPL_SECTIONS; ++s) {
            result = HRLN_HRSL2_STRM_ReadSize(a_pStream, &entry.aunPosition[s]);
            // A position inside a record would make payload bytes pass for a record head, so
            // anything but a record start or the mark for no section is refused.
            if (!HRLN_IS_ERROR(result) && entry.aunPosition[s] != HRLN_HRSL2_NO_SECTION &&
                !IsRecordStart(fragments, entry.aunPosition[s])) {
                result = HRSL_SYNTAX;
            }
        }
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_HRSL2_TEMPL_LoadCompiledTemplate", HRSL_SYNTAX, "Template table cut or damaged.\n");
        }
        table.unMaxIndex = entry.unIndex > table.unMaxIndex ? entry.unIndex : table.unMaxIndex;
    }
    return HRSL_OK;
}

// Gets the data first and then the template; either may be null and is then skipped. A text
// beginning with '<' is taken as the document itself, anything else as a path, so an inline text
// must not start with a blank. If the data fails, the template isn't touched.
HRESULT32 HRLN_HRSL2_TEMPL_GetXMLData(HRLN_HRSL2_TEMPL_CTX* a_pCtx, const char* a_strData, const char* a_strTemplate)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    const uintptr_t hUser = RunUser(a_pCtx);
    HRESULT32 result = HRSL_OK;
    if (a_strData != nullptr) {
        if (a_strData[0] == '<') {
            HRLN_XML_SHEET sheet = nullptr;
            result = ParseText(a_strData, &sheet);
            if (HRLN_IS_ERROR(result)) {
                HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Cannot parse XML Data sheet.\n");
            }
            // The context owns the document before the externals are processed, so when that fails
            // it is still there to be released with the context.
            a_pCtx->shtData = sheet;
            a_pCtx->byFlags |= HRLN_HRSL2_TEMPL_OWNS_DATA;
            result = ProcessXMLExternals(&a_pCtx->shtData, hUser, false, a_pCtx);
            if (HRLN_IS_ERROR(result)) {
                return result;
            }
        } else {
            result = GetDataFile(a_strData, hUser, a_pCtx);
            if (HRLN_IS_ERROR(result)) {
                HRLN_FAIL(HRLN_LVL_VERBOSE, result, " Failed: Cannot read external XML Fragment.\n");
            }
            result = SetName(&a_pCtx->strDataFileName, a_strData);
        }
    }
    if (a_strTemplate != nullptr && !HRLN_IS_ERROR(result)) {
        if (a_strTemplate[0] == '<') {
            HRLN_XML_SHEET sheet = nullptr;
            result = ParseText(a_strTemplate, &sheet);
            if (HRLN_IS_ERROR(result)) {
                HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Cannot parse XML template sheet.\n");
            }
            // If the text merely pointed to a file, the templates are loaded by now and sheet is
            // null. That keeps the text from being compiled as well and from being deleted twice.
            result = ProcessXMLExternals(&sheet, hUser, true, a_pCtx);
            // Without a reference the templates are the text's own.
            if (!HRLN_IS_ERROR(result) && sheet != nullptr) {
                result = HRLN_HRSL2_TEMPL_CompileDocument(sheet, a_pCtx);
            }
            if (sheet != nullptr) {
                Xml().DeleteSheet(sheet);
            }
        } else {
            // Set before loading, unlike the data file's name, because FinalizeCompiler names the
            // compiler log after it while the template is being compiled.
            result = SetName(&a_pCtx->strTemplateFileName, a_strTemplate);
            if (!HRLN_IS_ERROR(result)) {
                result = GetTemplFile(a_strTemplate, hUser, a_pCtx);
                if (HRLN_IS_ERROR(result)) {
                    HRLN_BAILOUT(HRLN_LVL_VERBOSE, result, " Failed: Cannot read external XML Fragment.\n");
                }
            }
        }
    }
    return result;
}

// Compiles a template file without running it. What is wanted is the side effect of GetTemplFile,
// which stores the compiled file next to loading the templates. The context is then thrown away.
// No data document is needed, so null is passed for it.
HRESULT32 HRLN_HRSL2_TEMPL_CompileTemplate(HRLN_STRARG a_strPath)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_strPath);
    HRLN_HRSL2_TEMPL_CTX* pCtx = nullptr;
    HRESULT32 result = HRLN_HRSL2_TEMPL_NewContext(nullptr, nullptr, &pCtx);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    char strPath[HRLN_HRSL2_PATH_SIZE];
    // GetXMLData expects text ending in NUL, while the argument carries its length separately, so
    // the path is copied into a local buffer first.
    std::snprintf(strPath, sizeof(strPath), "%.*s", static_cast<int>(MSTR_Len(a_strPath)), MSTR_Raw(a_strPath));
    result = HRLN_HRSL2_TEMPL_GetXMLData(pCtx, nullptr, strPath);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_VERBOSE, result, " Failed: Error retrieving Template Data.\n");
    }
    // Reached after a failure too, so the context and whatever was loaded into it are released in
    // both cases.
    HRLN_HRSL2_TEMPL_CleanupCtxTemplateRuntime(&pCtx);
    return result;
}
