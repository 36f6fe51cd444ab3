// Patching a compiled page: which version a file is, reading the old page,
// translating its fragment codes and writing it in the new layout.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "harlune/Packages/HRSL2/CMS-Patcher/CmsPatcherInternal.h"

namespace {

constexpr const char* DEFAULT_OLD_VERSION = "4.5.1";
constexpr uint32_t LOG_LINE_SIZE = 512;

// One call's work: the file, the two versions, the old page and the new one.
struct CMSP_CTX {
    const HRLN_FILESYS_IF* pFs;
    HRLN_FILESYS_FILE* hFile;
    const HRLN_CMSP_VERSION* pOld;
    const HRLN_CMSP_VERSION* pNew;
    STRM strmFile;           // the whole file
    STRM* pLog;
    char achLine[LOG_LINE_SIZE];
    STRM strmDSeg;
    STRM strmCSeg;
    STRM strmFragments;
    MSTR* apmstrFunctions[HRLN_HRSL2_MAX_FUNCTIONS];
    uint16_t wSymbols;
    uint16_t wLines;
    MSTR** apmstrLines;      // wLines entries
    STRM strmNewFragments;
    STRM strmOut;
};

void CMSP_InitStream(STRM* a_pStream)
{
    CMSP_Strm().InitStreamEx(a_pStream, HRLN_ENDIAN_LITTLE_ENDIAN, HRLN_ENDIAN_HOST);
}

void CMSP_InitCtx(CMSP_CTX* a_pCtx, const HRLN_FILESYS_IF* a_pFs, STRM* a_pLog)
{
    *a_pCtx = CMSP_CTX{};
    a_pCtx->pFs = a_pFs;
    a_pCtx->pLog = a_pLog;
    for (STRM* p : {&a_pCtx->strmFile, &a_pCtx->strmDSeg, &a_pCtx->strmCSeg, &a_pCtx->strmFragments, &a_pCtx->strmNewFragments,
                    &a_pCtx->strmOut}) {
        CMSP_InitStream(p);
    }
}

void CMSP_FreeCtx(CMSP_CTX* a_pCtx)
{
    for (STRM* p : {&a_pCtx->strmFile, &a_pCtx->strmDSeg, &a_pCtx->strmCSeg, &a_pCtx->strmFragments, &a_pCtx->strmNewFragments,
                    &a_pCtx->strmOut}) {
        CMSP_Strm().FreeStream(p);
    }
    for (MSTR*& pName : a_pCtx->apmstrFunctions) {
        CMSP_Str().Free(&pName);
    }
    for (uint32_t i = 0; a_pCtx->apmstrLines != nullptr && i < a_pCtx->wLines; ++i) {
        CMSP_Str().Free(&a_pCtx->apmstrLines[i]);
    }
    CMSP_Mem().Free(a_pCtx->apmstrLines);
    a_pCtx->apmstrLines = nullptr;
    if (a_pCtx->hFile != nullptr) {
        a_pCtx->pFs->fclose(a_pCtx->hFile);
        a_pCtx->hFile = nullptr;
    }
}

// One line of the patch log; a line that does not fit is dropped.
void __attribute__((format(printf, 2, 3))) CMSP_Log(CMSP_CTX* a_pCtx, const char* a_strFormat, ...)
{
    if (a_pCtx->pLog == nullptr) {
        return;
    }
    va_list args;
    va_start(args, a_strFormat);
    const int nLength = std::vsnprintf(a_pCtx->achLine, sizeof(a_pCtx->achLine), a_strFormat, args);
    va_end(args);
    if (nLength > 0 && nLength < static_cast<int>(sizeof(a_pCtx->achLine))) {
        CMSP_Strm().Write(a_pCtx->pLog, a_pCtx->achLine, static_cast<uint32_t>(nLength));
    }
}

bool CMSP_IsEmpty(HRLN_STRARG a_str)
{
    return a_str.IsMissing() || MSTR_Len(a_str) == 0;
}

// Which version the file is: success when it must be patched, 0x60630013 when
// not. Without a_bRestore (FileNeedsPatch) a file whose order cannot be told
// counts as one to patch.
HRESULT32 CMSP_ReadFileToPatch(CMSP_CTX* a_pCtx, HRLN_STRARG a_strOld, HRLN_STRARG a_strNew, bool a_bRestore)
{
    const HRLN_FILESYS_IF& fs = *a_pCtx->pFs;
    uint8_t byFirst = 0;
    if (fs.fread(&byFirst, 1, 1, a_pCtx->hFile) != 1) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_CMSP_ReadFileToPatch", HRSL_SYNTAX, " Failed: Reading first byte failed\n");
    }
    fs.fseek(a_pCtx->hFile, 0, 0);
    a_pCtx->pOld = nullptr;
    if (!CMSP_IsEmpty(a_strOld) && (a_pCtx->pOld = HRLN_CMSP_FindVersion(a_strOld)) == nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_CMSP_ReadFileToPatch", HRSL_NOT_FOUND, " Failed: Old version not configured\n");
    }
    if ((a_pCtx->pNew = HRLN_CMSP_FindVersion(a_strNew)) == nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_CMSP_ReadFileToPatch", HRSL_NOT_FOUND, " Failed: New version not configured\n");
    }
    uint8_t byOrder = 0;
    if (byFirst != 0 && byFirst == static_cast<uint8_t>(a_pCtx->pNew->unLittleEndianCode)) {
        byOrder = HRLN_ENDIAN_LITTLE_ENDIAN;
    } else if (byFirst != 0) {
        byOrder = byFirst;
    } else if (a_pCtx->pNew->unLittleEndianCode == 0) {
        byOrder = HRLN_ENDIAN_LITTLE_ENDIAN;
    } else if (!a_bRestore) {
        return HRSL_OK;
    }
    CMSP_Strm().FreeStream(&a_pCtx->strmFile);
    HRESULT32 result = CMSP_Strm().RestoreFromFile(a_pCtx->hFile, &a_pCtx->strmFile, byOrder);
    fs.fseek(a_pCtx->hFile, 0, 0);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_CMSP_ReadFileToPatch", HRLN_RETAG(result, MODULE_HRSL), " Failed: Restoring stream failed\n");
    }
    CMSP_Strm().SetEndian(&a_pCtx->strmFile, HRLN_ENDIAN_LITTLE_ENDIAN, HRLN_ENDIAN_HOST);
    CMSP_Strm().RESET(&a_pCtx->strmFile);
    uint16_t awHead[4] = {};
    for (uint16_t& w : awHead) {
        if (HRLN_IS_ERROR(result = CMSP_Strm().ReadUShort(&a_pCtx->strmFile, &w))) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_CMSP_ReadFileToPatch", HRLN_RETAG(result, MODULE_HRSL), " Failed: Reading version failed\n");
        }
    }
    const uint16_t wFix = awHead[3];
    // Versions are told apart by their fix number.
    if (a_pCtx->pOld != nullptr) {
        return wFix == a_pCtx->pOld->wFix ? HRSL_OK : HRSL_NOTHING;
    }
    if (wFix == a_pCtx->pNew->wFix) {
        return HRSL_NOTHING;
    }
    for (uint32_t i = 0; i < HRLN_CMSP_g_unVersions; ++i) {
        const HRLN_CMSP_VERSION& v = HRLN_CMSP_g_aVersions[i];
        if (v.wMajor == awHead[1] && v.wMinor == awHead[2] && v.wFix == wFix) {
            a_pCtx->pOld = &v;
            return HRSL_OK;
        }
    }
    HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_CMSP_ReadFileToPatch", HRSL_NOT_FOUND, " Failed: Old version not configured\n");
}

HRESULT32 CMSP_ReadWord(STRM* a_pStream, uint16_t* a_pwValue)
{
    return HRLN_RETAG(CMSP_Strm().ReadUShort(a_pStream, a_pwValue), MODULE_HRSL);
}

// A name or line of the file as a new string, refused when cut short.
HRESULT32 CMSP_ReadText(STRM* a_pStream, uint16_t a_wLength, MSTR** a_ppmstrOut)
{
    const char* strBytes = nullptr;
    uint32_t unAmount = a_wLength;
    if (a_wLength > 0 && (HRLN_IS_ERROR(CMSP_Strm().Read(a_pStream, &strBytes, &unAmount)) || unAmount != a_wLength)) {
        return HRLN_RESULT(ST_MISSING, MODULE_HRSL);
    }
    return HRLN_RETAG(CMSP_Str().CreateFromBuffer(strBytes, a_wLength, a_ppmstrOut), MODULE_HRSL);
}

HRESULT32 CMSP_ReadSegment(CMSP_CTX* a_pCtx, uint32_t a_unKind, STRM* a_pSegment, const char* a_strAssertion)
{
    uint8_t byTag = 0;
    HRESULT32 result = HRLN_RETAG(CMSP_Strm().ReadUChar(&a_pCtx->strmFile, &byTag), MODULE_HRSL);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    if (byTag != a_pCtx->pOld->aunFragments[a_unKind]) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_CMSP_ReadOldPage", HRSL_BAD_SEGMENT, "%s", a_strAssertion);
    }
    CMSP_Strm().FreeStream(a_pSegment);
    return HRLN_HRSL2_STRM_ReadCheckedStream(&a_pCtx->strmFile, a_pSegment);
}

HRESULT32 CMSP_ReadFunctions(CMSP_CTX* a_pCtx, const char* a_strFullPath)
{
    STRM* pFile = &a_pCtx->strmFile;
    uint16_t wTableSize = 0;
    uint16_t wCount = 0;
    HRESULT32 result = CMSP_ReadWord(pFile, &wTableSize);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    if (wTableSize > HRLN_HRSL2_MAX_FUNCTIONS) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_CMSP_ReadOldPage", HRSL_NO_MEMORY,
                     "( wTemp > HRLN_HRSL2_MAX_FUNCTIONS ) was TRUE:\n"
                     "    Too many functions in compiled script, increase HRLN_HRSL2_MAX_FUNCTIONS.\n");
    }
    if (HRLN_IS_ERROR(result = CMSP_ReadWord(pFile, &wCount))) {
        return result;
    }
    const bool bRenameInsertFile =
        a_pCtx->pOld->unPatchInsertFile != a_pCtx->pNew->unPatchInsertFile && a_pCtx->pNew->unPatchInsertFile != 0;
    for (uint16_t i = 0; i < wCount; ++i) {
        uint16_t wSlot = 0;
        uint16_t wLength = 0;
        if (HRLN_IS_ERROR(result = CMSP_ReadWord(pFile, &wSlot)) || HRLN_IS_ERROR(result = CMSP_ReadWord(pFile, &wLength))) {
            return result;
        }
        if (wSlot >= HRLN_HRSL2_MAX_FUNCTIONS || wLength == 0 || a_pCtx->apmstrFunctions[wSlot] != nullptr) {
            HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_CMSP_ReadOldPage", HRSL_SYNTAX, "Function entry refused: slot %u, length %u\n",
                         static_cast<unsigned>(wSlot), static_cast<unsigned>(wLength));
        }
        MSTR*& pName = a_pCtx->apmstrFunctions[wSlot];
        if (HRLN_IS_ERROR(result = CMSP_ReadText(pFile, wLength, &pName))) {
            return result;
        }
        if (CMSP_Str().Strcmp(pName, "InsertFile", HRLN_E_StringCompareMode_IgnoreCase) == 0) {
            // Same length: the code's references to the slot stay as they are.
            if (bRenameInsertFile) {
                std::memcpy(pName->strContent, "OldInsertF", 10);
            }
            continue;
        }
        for (uint32_t d = 0; d < a_pCtx->pNew->unDeletedFunctions; ++d) {
            const MSTR* pDeleted = a_pCtx->pNew->apmstrDeletedFunctions[d];
            if (pDeleted != nullptr && CMSP_Str().Strcmp(pName, pDeleted, HRLN_E_StringCompareMode_IgnoreCase) == 0) {
                CMSP_Log(a_pCtx, "! WARNING: Deleted function used: %.*s (file %s) \n", static_cast<int>(pDeleted->unLength),
                         pDeleted->strContent, a_strFullPath);
            }
        }
    }
    return HRSL_OK;
}

HRESULT32 CMSP_ReadOldPage(CMSP_CTX* a_pCtx, const char* a_strFullPath)
{
    STRM* pFile = &a_pCtx->strmFile;
    CMSP_Strm().SetPos(pFile, 12);  // magic, major, minor, fix, flags
    HRESULT32 result = CMSP_ReadSegment(a_pCtx, HRLN_HRSL2_FRAGTYPE_DSEG, &a_pCtx->strmDSeg,
                                        "( bySegType != a_pCtxt->pOldVersion->adwFragments[HRLN_HRSL2_FRAGTYPE_DSEG] ) was TRUE:\n"
                                        "    DSeg expected.\n");
    if (!HRLN_IS_ERROR(result)) {
        result = CMSP_ReadSegment(a_pCtx, HRLN_HRSL2_FRAGTYPE_COMPILED_SCRIPT, &a_pCtx->strmCSeg,
                                  "( bySegType != a_pCtxt->pOldVersion->adwFragments[HRLN_HRSL2_FRAGTYPE_COMPILED_SCRIPT] ) was TRUE:\n"
                                  "    CSeg expected.\n");
    }
    if (!HRLN_IS_ERROR(result)) {
        result = CMSP_ReadFunctions(a_pCtx, a_strFullPath);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = CMSP_ReadWord(pFile, &a_pCtx->wSymbols);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = CMSP_ReadWord(pFile, &a_pCtx->wLines);
    }
    if (!HRLN_IS_ERROR(result) && a_pCtx->wLines > HRLN_HRSL2_MAX_SOURCE_LINES) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_CMSP_ReadOldPage", HRSL_NO_MEMORY, "Too many source lines: %u\n",
                     static_cast<unsigned>(a_pCtx->wLines));
    }
    if (!HRLN_IS_ERROR(result) && a_pCtx->wLines > 0) {
        a_pCtx->apmstrLines = static_cast<MSTR**>(CMSP_Mem().NewZeroed(a_pCtx->wLines * sizeof(MSTR*)));
        if (a_pCtx->apmstrLines == nullptr) {
            a_pCtx->wLines = 0;
            HRLN_FAIL_MEMORY(MODULE_HRSL, "pOldPage->strSourceLine");
        }
    }
    for (uint16_t i = 0; !HRLN_IS_ERROR(result) && i < a_pCtx->wLines; ++i) {
        uint16_t wLength = 0;
        result = CMSP_ReadWord(pFile, &wLength);
        if (!HRLN_IS_ERROR(result) && wLength > 0) {
            result = CMSP_ReadText(pFile, wLength, &a_pCtx->apmstrLines[i]);
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_HRSL2_STRM_ReadCheckedStream(pFile, &a_pCtx->strmFragments);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT_AS(HRLN_LVL_WARNING, "HRLN_CMSP_Run", result, " Failed: Creating runtime context failed\n");
    }
    return result;
}

// The fragment records with the new version's codes: the scope stays, the
// record's kind is found among the old codes.
HRESULT32 CMSP_TranslateFragments(CMSP_CTX* a_pCtx)
{
    const HRLN_STREAM_IF& strm = CMSP_Strm();
    STRM* pIn = &a_pCtx->strmFragments;
    STRM* pOut = &a_pCtx->strmNewFragments;
    strm.RESET(pIn);
    while (strm.GetReadableSize(pIn) > 0) {
        uint32_t unType = 0;
        uint32_t unLength = 0;
        if (HRLN_IS_ERROR(strm.ReadULong(pIn, &unType))) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_CMSP_Run", HRSL_SYNTAX, " Failed: Error reading fragment type.\n");
        }
        const uint32_t unCode = unType & HRLN_HRSL2_FRAG_KIND_MASK;
        uint32_t unKind = unCode;
        uint32_t unNewType = unType & (HRLN_HRSL2_FRAG_SCOPE_MASK | HRLN_HRSL2_FRAG_KIND_MASK);
        uint32_t k = 0;
        while (k < HRLN_HRSL2_FRAGTYPE_COUNT && a_pCtx->pOld->aunFragments[k] != unCode) {
            ++k;
        }
        if (k < HRLN_HRSL2_FRAGTYPE_COUNT) {
            unKind = k;
            unNewType = (unType & HRLN_HRSL2_FRAG_SCOPE_MASK) | (a_pCtx->pNew->aunFragments[k] & HRLN_HRSL2_FRAG_KIND_MASK);
        } else {
            HRLN_BAILOUT_AS(HRLN_LVL_WARNING, "HRLN_CMSP_Run", HRSL_SYNTAX,
                            "Patching fragment type for type %zu failed: no mapping found\n", static_cast<size_t>(unCode));
        }
        if (HRLN_IS_ERROR(strm.ReadULong(pIn, &unLength))) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_CMSP_Run", HRSL_SYNTAX, " Failed: Error reading fragment length.\n");
        }
        if (HRLN_IS_ERROR(strm.WriteULong(pOut, unNewType)) || HRLN_IS_ERROR(strm.WriteULong(pOut, unLength))) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_CMSP_Run", HRSL_NO_MEMORY, " Failed: Error writing fragment type.\n");
        }
        switch (unKind) {
        case HRLN_HRSL2_FRAGTYPE_TEXT: {
            const char* strBytes = nullptr;
            uint32_t unAmount = unLength;
            if (unLength > 0 && (HRLN_IS_ERROR(strm.Read(pIn, &strBytes, &unAmount)) || unAmount != unLength)) {
                HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_CMSP_Run", HRSL_SYNTAX, " Failed: Error reading compiled script.\n");
            }
            if (unLength > 0 && HRLN_IS_ERROR(strm.Write(pOut, strBytes, unLength))) {
                HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_CMSP_Run", HRSL_NO_MEMORY, " Failed: Error writing compiled script.\n");
            }
            break;
        }
        case HRLN_HRSL2_FRAGTYPE_NONE:
        case HRLN_HRSL2_FRAGTYPE_REFERENCE:
        case HRLN_HRSL2_FRAGTYPE_SCRIPT:
        case HRLN_HRSL2_FRAGTYPE_COMPILED_SCRIPT:
        case HRLN_HRSL2_FRAGTYPE_SCRIPT_CALL:
        case HRLN_HRSL2_FRAGTYPE_DSEG:
            break;
        case HRLN_HRSL2_FRAGTYPE_END:
            return HRSL_OK;
        default:
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_CMSP_Run", HRSL_SYNTAX, "Unknown Fragtype: %zu.\n", static_cast<size_t>(unKind));
        }
    }
    return HRSL_OK;
}

HRESULT32 CMSP_WriteNewFile(CMSP_CTX* a_pCtx)
{
    const HRLN_STREAM_IF& strm = CMSP_Strm();
    STRM* pOut = &a_pCtx->strmOut;
    const HRLN_CMSP_VERSION& v = *a_pCtx->pNew;
    HRESULT32 result = HRSL_OK;
    const auto word = [&](uint16_t a_w) { result = HRLN_IS_ERROR(result) ? result : strm.WriteUShort(pOut, a_w); };
    for (uint16_t w : {v.wMagic, v.wMajor, v.wMinor, v.wFix}) {
        word(w);
    }
    result = HRLN_IS_ERROR(result) ? result : strm.WriteULong(pOut, v.uFlags);
    const uint8_t byDSeg = static_cast<uint8_t>(v.aunFragments[HRLN_HRSL2_FRAGTYPE_DSEG]);
    const uint8_t byCSeg = static_cast<uint8_t>(v.aunFragments[HRLN_HRSL2_FRAGTYPE_COMPILED_SCRIPT]);
    result = HRLN_IS_ERROR(result) ? result : strm.WriteUChar(pOut, byDSeg);
    result = HRLN_IS_ERROR(result) ? result : HRLN_HRSL2_STRM_WriteFileStream(pOut, &a_pCtx->strmDSeg, false);
    result = HRLN_IS_ERROR(result) ? result : strm.WriteUChar(pOut, byCSeg);
    result = HRLN_IS_ERROR(result) ? result : HRLN_HRSL2_STRM_WriteFileStream(pOut, &a_pCtx->strmCSeg, false);
    uint16_t wCount = 0;
    for (const MSTR* pName : a_pCtx->apmstrFunctions) {
        wCount = static_cast<uint16_t>(wCount + (pName != nullptr && pName->unLength > 0 ? 1 : 0));
    }
    word(HRLN_HRSL2_MAX_FUNCTIONS);
    word(wCount);
    for (uint16_t i = 0; i < HRLN_HRSL2_MAX_FUNCTIONS; ++i) {
        const MSTR* pName = a_pCtx->apmstrFunctions[i];
        if (pName != nullptr && pName->unLength > 0) {
            word(i);
            word(static_cast<uint16_t>(pName->unLength));
            result = HRLN_IS_ERROR(result) ? result : strm.Write(pOut, pName->strContent, pName->unLength);
        }
    }
    word(a_pCtx->wSymbols);
    if ((a_pCtx->pOld->uFlags & v.uFlags & HRLN_HRSL2_VERSION_SRC_LEVEL_DEBUG) != 0) {
        word(HRLN_HRSL2_MAX_SOURCE_LINES);
        for (uint32_t i = 0; i < HRLN_HRSL2_MAX_SOURCE_LINES; ++i) {
            const MSTR* pLine = i < a_pCtx->wLines ? a_pCtx->apmstrLines[i] : nullptr;
            word(pLine != nullptr ? static_cast<uint16_t>(pLine->unLength) : 0);
            if (pLine != nullptr && pLine->unLength > 0) {
                result = HRLN_IS_ERROR(result) ? result : strm.Write(pOut, pLine->strContent, pLine->unLength);
            }
        }
    }
    result = HRLN_IS_ERROR(result) ? result : HRLN_HRSL2_STRM_WriteFileStream(pOut, &a_pCtx->strmNewFragments, true);
    return HRLN_RETAG(result, MODULE_HRSL);
}

HRESULT32 CMSP_Persist(HRLN_FILESYS_FILE* a_hFile, void* a_pStream)
{
    return HRLN_HRSL2_STRM_PersistStream(a_hFile, static_cast<STRM*>(a_pStream));
}

// The input file's bytes as they are.
struct CMSP_COPY {
    const HRLN_FILESYS_IF* pFs;
    HRLN_FILESYS_FILE* hSource;
};

HRESULT32 CMSP_CopyBytes(HRLN_FILESYS_FILE* a_hFile, void* a_pCookie)
{
    const CMSP_COPY& copy = *static_cast<CMSP_COPY*>(a_pCookie);
    char achBlock[1024];
    copy.pFs->fseek(copy.hSource, 0, 0);
    for (;;) {
        const int32_t nRead = copy.pFs->fread(achBlock, 1, sizeof(achBlock), copy.hSource);
        if (nRead < 0) {
            return HRLN_RESULT(ST_MISSING, MODULE_HRSL);
        }
        if (nRead == 0) {
            return HRSL_OK;
        }
        if (copy.pFs->fwrite(achBlock, 1, static_cast<uint32_t>(nRead), a_hFile) != nRead) {
            return HRLN_RESULT(ST_WRITE_FAILED, MODULE_HRSL);
        }
    }
}

HRESULT32 CMSP_Patch(CMSP_CTX* a_pCtx, const char* a_strFullPath, HRLN_STRARG a_strOld, HRLN_STRARG a_strOutputPath,
                     HRLN_STRARG a_strNew, uintptr_t a_hUser)
{
    const HRLN_FILESYS_IF& fs = *a_pCtx->pFs;
    HRESULT32 result = HRLN_RETAG(fs.FileOpenEx(a_strFullPath, "rb", 0, a_hUser, &a_pCtx->hFile), MODULE_HRSL);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_CMSP_Run", result, " Failed: Error opening CMS file.\n");
    }
    uint8_t byFirst = 1;
    fs.fread(&byFirst, 1, 1, a_pCtx->hFile);
    fs.fseek(a_pCtx->hFile, 0, 0);
    if (byFirst == 0) {
        // Files of one old writer carry order 0; they are marked little-endian for good.
        fs.fclose(a_pCtx->hFile);
        a_pCtx->hFile = nullptr;
        if (HRLN_IS_ERROR(result = HRLN_RETAG(fs.FileOpenEx(a_strFullPath, "r+b", 0, a_hUser, &a_pCtx->hFile), MODULE_HRSL))) {
            HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_CMSP_Run", result, " Failed: Error opening CMS file (2).\n");
        }
        const uint8_t byOne = 1;
        fs.fwrite(&byOne, 1, 1, a_pCtx->hFile);
        fs.fclose(a_pCtx->hFile);
        a_pCtx->hFile = nullptr;
        if (HRLN_IS_ERROR(result = HRLN_RETAG(fs.FileOpenEx(a_strFullPath, "rb", 0, a_hUser, &a_pCtx->hFile), MODULE_HRSL))) {
            HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_CMSP_Run", result, " Failed: Error opening CMS file (3).\n");
        }
        if (CMSP_IsEmpty(a_strOld)) {
            a_strOld = DEFAULT_OLD_VERSION;
        }
    }
    result = CMSP_ReadFileToPatch(a_pCtx, a_strOld, a_strNew, true);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_CMSP_Run", result, " Failed: Reading file to patch failed\n");
    }
    const char* strTarget = a_strOutputPath.IsMissing() ? a_strFullPath : MSTR_Raw(a_strOutputPath);
    char strOutput[HRLN_CMSP_PATH_SIZE];
    if (std::snprintf(strOutput, sizeof(strOutput), "%.*s", static_cast<int>(a_strOutputPath.IsMissing() ? std::strlen(strTarget)
                                                                                                        : MSTR_Len(a_strOutputPath)),
                      strTarget) >= static_cast<int>(sizeof(strOutput))) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_CMSP_Run", HRSL_PATH_TOO_LONG, "Output path too long\n");
    }
    if (result == HRSL_NOTHING) {
        CMSP_Log(a_pCtx, "- Skipping patch        : %.*s\n", static_cast<int>(std::strlen(a_strFullPath)), a_strFullPath);
        if (!a_strOutputPath.IsMissing()) {
            CMSP_COPY copy{a_pCtx->pFs, a_pCtx->hFile};
            HRLN_HRSL2_WriteFileReplacing(fs, strOutput, a_hUser, CMSP_CopyBytes, &copy);
        }
        return HRSL_NOTHING;
    }
    result = CMSP_ReadOldPage(a_pCtx, a_strFullPath);
    if (!HRLN_IS_ERROR(result)) {
        result = CMSP_TranslateFragments(a_pCtx);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_CMSP_Run", result, " Failed: Patching failed\n");
    }
    if (HRLN_IS_ERROR(result = CMSP_WriteNewFile(a_pCtx))) {
        return result;
    }
    // The input is closed first: the new file takes its place.
    fs.fclose(a_pCtx->hFile);
    a_pCtx->hFile = nullptr;
    result = HRLN_HRSL2_WriteFileReplacing(fs, strOutput, a_hUser, CMSP_Persist, &a_pCtx->strmOut);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_CMSP_Run", result, " Failed: Storing new CMS stream failed\n");
    }
    CMSP_Log(a_pCtx, "+ patched successfully  : %.*s\n", static_cast<int>(std::strlen(a_strFullPath)), a_strFullPath);
    return HRSL_OK;
}

}  // namespace

HRESULT32 HRLN_CMSP_FileNeedsPatch(HRLN_FILESYS_FILE* a_hFile, HRLN_STRARG a_strOldVersion, HRLN_STRARG a_strNewVersion,
                                   uint32_t* a_pbNeedsPatch)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pbNeedsPatch);
    *a_pbNeedsPatch = 0;
    HRLN_GUARD_PTR(MODULE_HRSL, a_hFile);
    HRLN_GUARD_PTR(MODULE_HRSL, a_strOldVersion);
    HRLN_GUARD_PTR(MODULE_HRSL, a_strNewVersion);
    if (HRLN_CMSP_g_pFileSys == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRSL_BAD_STATE, "Service '%s' not found.\n", "FileSys");
    }
    CMSP_CTX ctx;
    CMSP_InitCtx(&ctx, HRLN_CMSP_g_pFileSys, nullptr);
    ctx.hFile = a_hFile;
    const HRESULT32 result = CMSP_ReadFileToPatch(&ctx, a_strOldVersion, a_strNewVersion, false);
    HRLN_CMSP_g_pFileSys->fseek(a_hFile, 0, 0);
    ctx.hFile = nullptr;  // the caller's
    CMSP_FreeCtx(&ctx);
    *a_pbNeedsPatch = !HRLN_IS_ERROR(result) && result != HRSL_NOTHING ? 1 : 0;
    return HRLN_RETAG(result, MODULE_HRSL);
}

HRESULT32 HRLN_CMSP_Run(HRLN_STRARG a_strPath, HRLN_STRARG a_strFileName, HRLN_STRARG a_strOldVersion, HRLN_STRARG a_strOutputPath,
                        HRLN_STRARG a_strNewVersion, STRM* a_pLog)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_strPath);
    HRLN_GUARD_PTR(MODULE_HRSL, a_strOldVersion);
    HRLN_GUARD_PTR(MODULE_HRSL, a_strNewVersion);
    if (HRLN_CMSP_g_pFileSys == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRSL_BAD_STATE, "Service '%s' not found.\n", "FileSys");
    }
    char strFullPath[HRLN_CMSP_PATH_SIZE];
    const int nLength = std::snprintf(strFullPath, sizeof(strFullPath), "%.*s%.*s", static_cast<int>(MSTR_Len(a_strPath)),
                                      MSTR_Raw(a_strPath), static_cast<int>(MSTR_Len(a_strFileName)),
                                      a_strFileName.IsMissing() ? "" : MSTR_Raw(a_strFileName));
    // A cut path would name another file.
    if (nLength < 0 || nLength >= static_cast<int>(sizeof(strFullPath))) {
        HRLN_FAIL(HRLN_LVL_INFO, HRSL_PATH_TOO_LONG, "Path longer than %u characters refused.\n", static_cast<unsigned>(sizeof(strFullPath) - 1));
    }
    CMSP_CTX ctx;
    CMSP_InitCtx(&ctx, HRLN_CMSP_g_pFileSys, a_pLog);
    const HRESULT32 result = CMSP_Patch(&ctx, strFullPath, a_strOldVersion, a_strOutputPath, a_strNewVersion,
                                        HRLN_HRSL2_SystemUserOf(HRLN_CMSP_g_pAuthentication));
    if (HRLN_IS_ERROR(result)) {
        CMSP_Log(&ctx, "! PATCH FAILED          : %.*s\n", nLength, strFullPath);
    }
    CMSP_FreeCtx(&ctx);
    return result;
}
