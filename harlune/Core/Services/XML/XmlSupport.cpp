// Records of the XML package and the calls into the services it uses.
#include "harlune/Core/Services/XML/XmlInternal.h"

#include "harlune/Core/Services/XML/XmlServices.h"


namespace {

// XML_EscCreateInstances fills both pointers and XML_EscFreeInstances hands them back.
// XML_EscApply picks one of them by its a_bAttribute argument and answers ST_NOT_INITIALIZED while
// that one is null.
HRLN_ESC_INSTANCE* HRLN_XML_g_pEscAttribute = nullptr;
HRLN_ESC_INSTANCE* HRLN_XML_g_pEscText = nullptr;

}  // namespace

// ---- Mem and String ----------------------------------------------------------------

void* XML_MemNew(size_t a_unSize)
{
    // The size is checked before the cast to 32 bits. Without the check a 64-bit size such as
    // 0x100000008 would be cut to 8, and the caller would write past a tiny block. Zero is refused
    // too, so callers have a single null to test for.
    if (HRLN_XML_g_pMem == nullptr || a_unSize == 0 || a_unSize > 0xFFFFFFF0u) {
        return nullptr;
    }
    return HRLN_XML_g_pMem->New(static_cast<uint32_t>(a_unSize));
}

// Keeps the same limits as XML_MemNew. The records below are made with it, so their links,
// ownership bits and option flags start at zero.
void* XML_MemNewZeroed(size_t a_unSize)
{
    if (HRLN_XML_g_pMem == nullptr || a_unSize == 0 || a_unSize > 0xFFFFFFF0u) {
        return nullptr;
    }
    return HRLN_XML_g_pMem->NewZeroed(static_cast<uint32_t>(a_unSize));
}

// Null is ignored, so clean-up code can pass a pointer that was never filled.
void XML_MemFree(void* a_pBlock)
{
    if (a_pBlock != nullptr && HRLN_XML_g_pMem != nullptr) {
        HRLN_XML_g_pMem->Free(a_pBlock);
    }
}

char* XML_MemNewStringFromBuffer(const char* a_str, uint32_t a_unLen)
{
    // The length is widened before 1 is added for the terminator. A length of 0xFFFFFFFF then
    // becomes 0x100000000 and is refused by XML_MemNew, where a 32-bit sum would wrap to 0.
    char* str = static_cast<char*>(XML_MemNew(static_cast<size_t>(a_unLen) + 1));
    if (str != nullptr) {
        if (a_unLen > 0) {
            std::memcpy(str, a_str, a_unLen);
        }
        str[a_unLen] = '\0';
    }
    return str;
}

// The result is owned by the caller and goes back through XML_StrFree. Errors of the String
// service are retagged with MODULE_XML.
HRESULT32 XML_StrCreateFromBuffer(const char* a_str, uint32_t a_unLen, MSTR** a_ppmstr)
{
    *a_ppmstr = nullptr;
    if (HRLN_XML_g_pString == nullptr) {
        return XML_RESULT(ST_NOT_INITIALIZED);
    }
    // The String service copies from a buffer; an empty text needs no source.
    static const char s_strEmpty[1] = {'\0'};
    return HRLN_RETAG(HRLN_XML_g_pString->CreateFromBuffer(a_str != nullptr ? a_str : s_strEmpty, a_unLen, a_ppmstr),
                      MODULE_XML);
}

// Makes a string of a known length and gives out its characters for the caller to fill. If the
// String service is not there, a_pstrChars is left as it was, so test the result before using it.
HRESULT32 XML_StrCreatePreset(uint32_t a_unLen, MSTR** a_ppmstr, char** a_pstrChars)
{
    *a_ppmstr = nullptr;
    if (HRLN_XML_g_pString == nullptr) {
        return XML_RESULT(ST_NOT_INITIALIZED);
    }
    return HRLN_RETAG(HRLN_XML_g_pString->CreatePresetString(a_unLen, a_ppmstr, a_pstrChars), MODULE_XML);
}

// Takes the address of the pointer so that it can be cleared here; a second call on the same
// variable then does nothing.
void XML_StrFree(MSTR** a_ppmstr)
{
    if (*a_ppmstr == nullptr) {
        return;
    }
    if (HRLN_XML_g_pString != nullptr) {
        HRLN_XML_g_pString->Free(a_ppmstr);
    } else {
        // After the release the String table is gone; an owned string is one Mem block.
        XML_MemFree(*a_ppmstr);
    }
    *a_ppmstr = nullptr;
}

bool XML_StrEqual(const char* a_strOne, uint32_t a_unOneLen, const char* a_strTwo, uint32_t a_unTwoLen, bool a_bIgnoreCase)
{
    // Comparing the lengths first means the rest works on one common length. It also lets two
    // empty texts count as equal whatever their pointers are, null included.
    if (a_unOneLen != a_unTwoLen) {
        return false;
    }
    if (a_unOneLen == 0) {
        return true;
    }
    if (a_strOne == nullptr || a_strTwo == nullptr) {
        return false;
    }
    // The exact comparison needs no service. Ignoring case goes through the String service, and
    // without that service the texts count as different.
    if (!a_bIgnoreCase) {
        return std::memcmp(a_strOne, a_strTwo, a_unOneLen) == 0;
    }
    const MSTR mstrOne = MSTR_View(a_strOne, a_unOneLen);
    const MSTR mstrTwo = MSTR_View(a_strTwo, a_unTwoLen);
    return HRLN_XML_g_pString != nullptr &&
           HRLN_XML_g_pString->strncmp(&mstrOne, &mstrTwo, a_unOneLen, HRLN_E_StringCompareMode_IgnoreCase) == 0;
}

HRESULT32 XML_StrToSizet(const MSTR* a_pmstr, uint64_t* a_punValue)
{
    *a_punValue = 0;
    if (HRLN_XML_g_pString == nullptr) {
        return XML_RESULT(ST_NOT_INITIALIZED);
    }
    size_t unValue = 0;
    // The number is handed on even when the conversion fails, so callers must look at the result
    // before they use the value.
    const HRESULT32 r = HRLN_XML_g_pString->ToSizet(a_pmstr, &unValue, nullptr);
    *a_punValue = unValue;
    return HRLN_RETAG(r, MODULE_XML);
}

// ---- FileSys ---------------------------------------------------------------------------

HRESULT32 XML_FileOpen(const char* a_strPath, const char* a_strMode, uintptr_t a_unOption1, HRLN_USER_HANDLE a_unOption2,
                       HRLN_FILESYS_FILE** a_phFile)
{
    *a_phFile = nullptr;
    if (HRLN_XML_g_pFile == nullptr) {
        return XML_RESULT(ST_NOT_INITIALIZED);
    }
    // The FileSys code is passed on as it is, without the retagging done for the String service.
    return HRLN_XML_g_pFile->FileOpenEx(a_strPath, a_strMode, a_unOption1, a_unOption2, a_phFile);
}

HRESULT32 XML_FileOpenPlain(const char* a_strPath, const char* a_strMode, HRLN_USER_HANDLE a_unOption,
                            HRLN_FILESYS_FILE** a_phFile)
{
    *a_phFile = nullptr;
    if (HRLN_XML_g_pFile == nullptr) {
        return XML_RESULT(ST_NOT_INITIALIZED);
    }
    return HRLN_XML_g_pFile->FileOpen(a_strPath, a_strMode, a_unOption, a_phFile);
}

int32_t XML_FileRead(void* a_pBuffer, uint32_t a_unCount, HRLN_FILESYS_FILE* a_hFile)
{
    // The item size is 1, so the count returned is a count of bytes. A missing service gives -1,
    // which callers see as a failed read and not as the end of the file.
    return HRLN_XML_g_pFile != nullptr ? HRLN_XML_g_pFile->fread(a_pBuffer, 1, a_unCount, a_hFile) : -1;
}

bool XML_FileWrite(const void* a_pBuffer, uint32_t a_unCount, HRLN_FILESYS_FILE* a_hFile)
{
    // An empty text succeeds without a call, so its pointer is not looked at and may be null.
    if (a_unCount == 0) {
        return true;
    }
    if (HRLN_XML_g_pFile == nullptr) {
        return false;
    }
    // Compared unsigned: a failure (-1) never equals a count, not even 0xFFFFFFFF.
    const int32_t nWritten = HRLN_XML_g_pFile->fwrite(a_pBuffer, 1, a_unCount, a_hFile);
    return nWritten >= 0 && static_cast<uint32_t>(nWritten) == a_unCount;
}

bool XML_FileFlush(HRLN_FILESYS_FILE* a_hFile)
{
    return HRLN_XML_g_pFile != nullptr && HRLN_XML_g_pFile->fflush(a_hFile) == 0;
}

bool XML_FileClose(HRLN_FILESYS_FILE* a_hFile)
{
    return HRLN_XML_g_pFile != nullptr && HRLN_XML_g_pFile->fclose(a_hFile) == 0;
}

HRESULT32 XML_FileLength(HRLN_FILESYS_FILE* a_hFile, uint32_t* a_punLength)
{
    *a_punLength = 0;
    if (HRLN_XML_g_pFile == nullptr) {
        return XML_RESULT(ST_NOT_INITIALIZED);
    }
    return HRLN_XML_g_pFile->GetFileLength(a_hFile, a_punLength);
}

// ---- Escaper -----------------------------------------------------------------------------
HRESULT32 XML_EscCreateInstances()
{
    // Needs HRLN_XML_g_pEsc to be set already. If the second instance fails, the first one stays
    // in its pointer, and XML_EscFreeInstances can still release it because it tests each pointer
    // by itself.
    HRESULT32 r = HRLN_XML_g_pEsc->NewInstance("XML", "Attribute", &HRLN_XML_g_pEscAttribute);
    if (HRLN_IS_ERROR(r)) {
        r = HRLN_RETAG(r, MODULE_XML);
        HRLN_FAIL(HRLN_LVL_ERROR, r, " Failed: Creating XML attributte encoder instance failed\n");
    }
    r = HRLN_XML_g_pEsc->NewInstance("XML", "Text", &HRLN_XML_g_pEscText);
    if (HRLN_IS_ERROR(r)) {
        r = HRLN_RETAG(r, MODULE_XML);
        HRLN_FAIL(HRLN_LVL_ERROR, r, " Failed: Creating XML text encoder instance failed\n");
    }
    return XML_OK;
}

// Must run while the escaper table is still set, since the instances are handed back through that
// table.
void XML_EscFreeInstances()
{
    if (HRLN_XML_g_pEsc == nullptr) {
        return;
    }
    if (HRLN_XML_g_pEscAttribute != nullptr) {
        HRLN_XML_g_pEsc->FreeBuffer(&HRLN_XML_g_pEscAttribute);
    }
    if (HRLN_XML_g_pEscText != nullptr) {
        HRLN_XML_g_pEsc->FreeBuffer(&HRLN_XML_g_pEscText);
    }
    HRLN_XML_g_pEscAttribute = nullptr;
    HRLN_XML_g_pEscText = nullptr;
}

HRESULT32 XML_EscApply(HRLN_STRARG a_strText, bool a_bAttribute, bool a_bEncode, MSTR** a_ppmstrOut)
{
    *a_ppmstrOut = nullptr;
    // The same instance serves both directions; a_bEncode only selects which function of the
    // escaper is called with it.
    const HRLN_ESC_INSTANCE* pInstance = a_bAttribute ? HRLN_XML_g_pEscAttribute : HRLN_XML_g_pEscText;
    if (HRLN_XML_g_pEsc == nullptr || pInstance == nullptr) {
        return XML_RESULT(ST_NOT_INITIALIZED);
    }
    MSTR mstrResult = MSTR_EMPTY_VIEW();
    uint32_t bChanged = 0;
    const HRESULT32 r = a_bEncode ? HRLN_XML_g_pEsc->EncodeEx(a_strText, pInstance, 0, &mstrResult, &bChanged)
                                  : HRLN_XML_g_pEsc->internal_Decode(a_strText, pInstance, 0, &mstrResult, &bChanged);
    if (HRLN_IS_ERROR(r)) {
        return HRLN_RETAG(r, MODULE_XML);
    }
    // The text is copied before the escaper's buffer is released, because mstrResult may point
    // into that buffer.
    const HRESULT32 rCopy = XML_StrCreateFromBuffer(mstrResult.strContent, mstrResult.unLength, a_ppmstrOut);
    // bChanged tells whether there is a buffer to give back. The release also happens when the
    // copy failed, and the caller then gets the error of the copy.
    if (bChanged) {
        HRLN_XML_g_pEsc->FreeBuffer(&mstrResult.strContent);
    }
    return rCopy;
}

// ---- records -----------------------------------------------------------------------------

HRLN_XML_SHEET XML_NewSheet()
{
    auto* sht = static_cast<HRLN_XML_SHEET>(XML_MemNewZeroed(sizeof(HRLN_XML_PT_internalSheet)));
    if (sht == nullptr) {
        return nullptr;
    }
    // The counts 4 and 3 include the terminators of "1.0" and "no".
    std::memcpy(sht->strVersion, "1.0", 4);
    std::memcpy(sht->strStandalone, "no", 3);
    sht->mstrDTD = MSTR_EMPTY_VIEW();
    sht->mstrXMLOrigXMLDoc = HRLN_STRARG();
    return sht;
}

// The node comes without links, attributes or owned texts. Null means there was no memory, and the
// caller has to link the node into a tree.
HRLN_XML_NODE XML_NewNode(uint32_t a_unKind)
{
    auto* nde = static_cast<HRLN_XML_NODE>(XML_MemNewZeroed(sizeof(HRLN_XML_PT_internalNode)));
    if (nde != nullptr) {
        nde->mstrTagName = MSTR_EMPTY_VIEW();
        nde->mstrContent = MSTR_EMPTY_VIEW();
        nde->unKind = a_unKind;
    }
    return nde;
}

// A text field has three parts: the pointer that readers use, a view embedded in the record, and a
// bit that says whether the pointer is owned. Only an owned string is freed, because otherwise the
// pointer may lead to the embedded view, which is part of the record itself. Other bits in
// a_pbyOwned are kept, so releasing a name leaves the content of the same record alone.
void XML_ReleaseText(MSTR** a_ppmstrField, MSTR* a_pmstrEmbedded, uint8_t* a_pbyOwned, uint8_t a_byOwnBit)
{
    if ((*a_pbyOwned & a_byOwnBit) != 0) {
        XML_StrFree(a_ppmstrField);
    }
    *a_pbyOwned &= static_cast<uint8_t>(~a_byOwnBit);
    *a_ppmstrField = nullptr;
    *a_pmstrEmbedded = MSTR_EMPTY_VIEW();
}

// Sets a text field in one of three ways, tested in the order adopt, copy, reference, so the first
// flag found wins. Adopt takes over the caller's string, copy makes an owned one, and reference
// only points at the caller's characters, which must then outlive the record.
HRESULT32 XML_StoreText(MSTR** a_ppmstrField, MSTR* a_pmstrEmbedded, uint8_t* a_pbyOwned, uint8_t a_byOwnBit,
                        uint32_t a_unMemFlag, HRLN_STRARG a_strValue)
{
    if (a_unMemFlag & HRLN_XML_MEM_ADOPT) {
        if (!a_strValue.IsMstr()) {
            HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NULL_PARAM), "Only a counted string can be adopted.\n");
        }
        MSTR* pmstrNew = const_cast<MSTR*>(a_strValue.Mstr());
        // If the field is given the string it already holds, releasing first would free the very
        // string that is about to be stored.
        if (pmstrNew != *a_ppmstrField) {
            XML_ReleaseText(a_ppmstrField, a_pmstrEmbedded, a_pbyOwned, a_byOwnBit);
        }
        *a_ppmstrField = pmstrNew;
        *a_pbyOwned |= a_byOwnBit;
        return XML_OK;
    }
    if (a_unMemFlag & HRLN_XML_MEM_COPY) {
        MSTR* pmstrNew = nullptr;
        // The copy is made before the old text is released. A failure therefore leaves the field
        // as it was, and the new value may be part of the old text.
        const HRESULT32 r = XML_StrCreateFromBuffer(MSTR_Raw(a_strValue), MSTR_Len(a_strValue), &pmstrNew);
        if (HRLN_IS_ERROR(r)) {
            HRLN_FAIL(HRLN_LVL_INFO, r, " Failed: String copy failed.\n");
        }
        XML_ReleaseText(a_ppmstrField, a_pmstrEmbedded, a_pbyOwned, a_byOwnBit);
        *a_ppmstrField = pmstrNew;
        *a_pbyOwned |= a_byOwnBit;
        return XML_OK;
    }
    if (a_unMemFlag & HRLN_XML_MEM_REFERENCE) {
        // Pointer and length are read before the release, because a_strValue may refer to the
        // embedded view, which XML_ReleaseText empties.
        const char* str = MSTR_Raw(a_strValue);
        const uint32_t unLen = MSTR_Len(a_strValue);
        XML_ReleaseText(a_ppmstrField, a_pmstrEmbedded, a_pbyOwned, a_byOwnBit);
        XML_SetView(a_pmstrEmbedded, str, unLen);
        *a_ppmstrField = a_pmstrEmbedded;
        return XML_OK;
    }
    HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NULL_PARAM), "Given memory flag is not supported.\n");
}

// Does not unlink the attribute. The caller must have taken it out of its node's list, or be
// dropping the whole list.
void XML_FreeAttribute(HRLN_XML_ATTRIBUTE a_pAttr)
{
    XML_ReleaseText(&a_pAttr->pmstrAttrName, &a_pAttr->mstrAttrName, &a_pAttr->byOwned, XML_OWN_NAME);
    XML_ReleaseText(&a_pAttr->pmstrValue, &a_pAttr->mstrValue, &a_pAttr->byOwned, XML_OWN_CONTENT);
    XML_MemFree(a_pAttr);
}

void XML_FreeAttributes(HRLN_XML_NODE a_ndeNode)
{
    HRLN_XML_ATTRIBUTE pAttr = a_ndeNode->pFirstAttribute;
    while (pAttr != nullptr) {
        // The link is read before the record that holds it is freed.
        HRLN_XML_ATTRIBUTE pNext = pAttr->pNext;
        XML_FreeAttribute(pAttr);
        pAttr = pNext;
    }
    a_ndeNode->pFirstAttribute = nullptr;
    a_ndeNode->pLastAttribute = nullptr;
}

// Appends at the tail, so the list keeps the order of the calls. The first entry becomes both root
// and last.
void XML_AppendPI(HRLN_XML_SHEET a_sht, HRLN_XML_PT_internalPI* a_pPI)
{
    a_pPI->pNext = nullptr;
    if (a_sht->p_piLast != nullptr) {
        a_sht->p_piLast->pNext = a_pPI;
    } else {
        a_sht->p_piRoot = a_pPI;
    }
    a_sht->p_piLast = a_pPI;
}

// Frees the records but does not touch p_piRoot and p_piLast of a sheet, so a caller that keeps
// the sheet must clear both.
void XML_FreePIList(HRLN_XML_PT_internalPI* a_pPI)
{
    while (a_pPI != nullptr) {
        HRLN_XML_PT_internalPI* pNext = a_pPI->pNext;
        XML_ReleaseText(&a_pPI->pmstrText, &a_pPI->mstrText, &a_pPI->byOwned, XML_OWN_NAME);
        XML_MemFree(a_pPI);
        a_pPI = pNext;
    }
}

namespace {

// Frees the node with its texts and attributes, but not its children; XML_FreeNodeTree calls it
// once no child is left.
void XML_FreeOneNode(HRLN_XML_NODE a_ndeNode)
{
    XML_FreeAttributes(a_ndeNode);
    XML_ReleaseText(&a_ndeNode->pmstrTagName, &a_ndeNode->mstrTagName, &a_ndeNode->byOwned, XML_OWN_NAME);
    XML_ReleaseText(&a_ndeNode->pmstrContent, &a_ndeNode->mstrContent, &a_ndeNode->byOwned, XML_OWN_CONTENT);
    XML_MemFree(a_ndeNode);
}

}  // namespace

void XML_FreeNodeTree(HRLN_XML_NODE a_ndeNode)
{
    // Children are taken off the front of each child list as the walk descends,
    // so every node is visited once without a stack.
    HRLN_XML_NODE nde = a_ndeNode;
    // For a root R with children A and B, where A has a child C, the walk goes down R, A, C, frees
    // C and A on the way up, then goes down to B, frees B and at last R.
    while (nde != nullptr) {
        HRLN_XML_NODE ndeChild = nde->pFirstChild;
        if (ndeChild != nullptr) {
            nde->pFirstChild = ndeChild->pNextSibling;
            // The way back up relies on pParent, so it is set here to the node the walk really
            // came from.
            ndeChild->pParent = nde;
            nde = ndeChild;
            continue;
        }
        // The walk ends at the node it was given, even if that node has a parent. The parent's
        // child list is not changed, so a subtree must be unlinked before it is freed.
        HRLN_XML_NODE ndeUp = (nde == a_ndeNode) ? nullptr : nde->pParent;
        XML_FreeOneNode(nde);
        nde = ndeUp;
    }
}

HRESULT32 HRLN_XML_internal_AddAttribute(HRLN_XML_NODE a_ndeNode, uint32_t a_unMemFlag, HRLN_STRARG a_strName,
                                         HRLN_STRARG a_strValue)
{
    // Adopting is not offered here: one flag covers both name and value. If copy and reference are
    // both given, copy is used.
    if (!(a_unMemFlag & (HRLN_XML_MEM_COPY | HRLN_XML_MEM_REFERENCE))) {
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NULL_PARAM), "Given memory flag is not supported.\n");
    }
    auto* pAttr = static_cast<HRLN_XML_ATTRIBUTE>(XML_MemNewZeroed(sizeof(HRLN_XML_PT_internalAttribute)));
    if (pAttr == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NO_MEMORY), " Failed: create new attribute failed");
    }
    pAttr->mstrAttrName = MSTR_EMPTY_VIEW();
    pAttr->mstrValue = MSTR_EMPTY_VIEW();
    const uint32_t unFlag = (a_unMemFlag & HRLN_XML_MEM_COPY) ? HRLN_XML_MEM_COPY : HRLN_XML_MEM_REFERENCE;
    HRESULT32 r = XML_StoreText(&pAttr->pmstrAttrName, &pAttr->mstrAttrName, &pAttr->byOwned, XML_OWN_NAME, unFlag, a_strName);
    if (HRLN_IS_SUCCESS(r) && !a_strValue.IsMissing()) {
        r = XML_StoreText(&pAttr->pmstrValue, &pAttr->mstrValue, &pAttr->byOwned, XML_OWN_CONTENT, unFlag, a_strValue);
    } else if (HRLN_IS_SUCCESS(r) && unFlag == HRLN_XML_MEM_COPY) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, XML_RESULT(ST_NULL_PARAM), " Null Parameter: a_pmstrValue\n");
        r = XML_RESULT(ST_NULL_PARAM);
    }
    // The attribute is not linked yet, so freeing it is enough and the node is unchanged after a
    // failure.
    if (HRLN_IS_ERROR(r)) {
        XML_FreeAttribute(pAttr);
        return r;
    }
    if (a_ndeNode->pLastAttribute != nullptr) {
        a_ndeNode->pLastAttribute->pNext = pAttr;
    } else {
        a_ndeNode->pFirstAttribute = pAttr;
    }
    a_ndeNode->pLastAttribute = pAttr;
    return XML_OK;
}

// Null is accepted, so a node that belongs to no sheet needs no test by the caller.
void XML_MarkModified(HRLN_XML_SHEET a_sht)
{
    if (a_sht != nullptr) {
        a_sht->XML_SheetOptions.bfModified = 1;
    }
}

// Cuts at the first colon. For "xs:element" with 10 characters the colon is at index 2, so the
// local name starts at 3 and has length 7. The result points into the input and is not a copy, so
// it lives only as long as the input.
void XML_LocalName(const char* a_str, uint32_t a_unLen, const char** a_pstrLocal, uint32_t* a_punLocalLen)
{
    const void* pColon = a_str ? std::memchr(a_str, ':', a_unLen) : nullptr;
    if (pColon == nullptr) {
        *a_pstrLocal = a_str;
        *a_punLocalLen = a_unLen;
        return;
    }
    const char* strLocal = static_cast<const char*>(pColon) + 1;
    *a_pstrLocal = strLocal;
    *a_punLocalLen = a_unLen - static_cast<uint32_t>(strLocal - a_str);
}

// A null name counts as having no prefix.
bool XML_HasNoPrefix(HRLN_STRARG a_strName)
{
    const char* str = MSTR_Raw(a_strName);
    return str == nullptr || std::memchr(str, ':', MSTR_Len(a_strName)) == nullptr;
}

bool XML_NameMatches(const MSTR* a_pmstrStored, HRLN_STRARG a_strSearch, bool a_bLocal, bool a_bIgnoreCase)
{
    if (a_pmstrStored == nullptr) {
        return false;
    }
    const char* str = a_pmstrStored->strContent;
    uint32_t unLen = a_pmstrStored->unLength;
    // Only the stored name loses its prefix. With a_bLocal a stored "xs:element" matches a search
    // for "element", but not one for "xs:element".
    if (a_bLocal) {
        XML_LocalName(str, unLen, &str, &unLen);
    }
    return XML_StrEqual(str, unLen, MSTR_Raw(a_strSearch), MSTR_Len(a_strSearch), a_bIgnoreCase);
}

// Counts the parents above the node, so a node without a parent has nesting 0.
uint32_t XML_NodeNesting(HRLN_XML_NODE a_ndeNode)
{
    uint32_t unNesting = 0;
    for (HRLN_XML_NODE nde = a_ndeNode->pParent; nde != nullptr; nde = nde->pParent) {
        ++unNesting;
    }
    return unNesting;
}
