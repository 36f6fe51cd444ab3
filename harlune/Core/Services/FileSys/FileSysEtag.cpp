// The ETag catalogue "ETAGCatalog" of the storage kind "FileSystem": one line
// "<digest in hexadecimal> <requested name>" per file, after a first line "#"
// and the hash name. A file's ETag is computed while it is written.
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

#include "harlune/Config/tqm/HrlnpFile.h"
#include "harlune/Config/tqm/HrlnpSystemData.h"
#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/FileSys/FileSysInternal.h"

namespace {

// Maps file names to digests in one text buffer in memory and computes those digests from data as
// it is written. HRLN_FILESYS_ETAG_CatalogLoad has to come first, since it reads the stored text
// or starts an empty catalogue. Lookups scan the buffer line by line, and changes edit it in place
// and then write the whole text back. For a file being written, HRLN_FILESYS_ETAG_Init attaches a
// hash context to the handle, HRLN_FILESYS_ETAG_Update feeds it, and either
// HRLN_FILESYS_ETAG_Final stores the digest or HRLN_FILESYS_ETAG_Abort drops it.
constexpr HRESULT32 FS_OK = HRLN_RESULT(ST_OK, MODULE_FILESYS);
constexpr uint32_t ETAG_CATALOG_STEP = 4096;
constexpr uint32_t ETAG_CATALOG_MAX = 32768;  // buffer, terminator included
// Loading may add a line end and a terminator, so the largest file is two bytes smaller than the
// largest buffer: 32766 bytes for 32768.
constexpr uint32_t ETAG_FILE_MAX = ETAG_CATALOG_MAX - 2;
constexpr const char* ETAG_KIND = "FileSystem";
constexpr const char* ETAG_FILE = "ETAGCatalog";
constexpr const char* ETAG_FILE_NEW = "ETAGCatalog.new";

// Buffer, used length and size belong together. The used length leaves out the terminator, so it
// stays below the size while a catalogue is loaded; without a buffer both numbers are 0.
char* HRLN_FILESYS_g_pETAGs_Catalog = nullptr;
uint32_t HRLN_FILESYS_g_unCatalogUsed = 0;
uint32_t HRLN_FILESYS_g_unCatalogSize = 0;
// Serves both as the name looked up in OpenSSL and as the text of the catalogue's first line.
// Changing it makes the next load drop the stored entries.
const char HRLN_FILESYS_g_strHashName[] = "SHA256";

const HRLN_MEM_IF* ETAG_Mem()
{
    return HRLN_g_pMCB->pMem;
}

// The lengths are compared first, as a name shorter than the suffix would put the start of the
// comparison before the name.
bool ETAG_EndsWith(const char* a_strName, const char* a_strSuffix)
{
    const size_t unName = std::strlen(a_strName);
    const size_t unSuffix = std::strlen(a_strSuffix);
    return unName >= unSuffix && HRLN_stricmp(a_strName + unName - unSuffix, a_strSuffix) == 0;
}

// The line of a name: its start and the length of its ETag; null when absent.
char* HRLN_FILESYS_ETAG_FindFile(const char* a_strName, uint32_t* a_punETagLen)
{
    // The result points into the catalogue buffer. It is not terminated after the ETag, and it
    // goes stale as soon as the catalogue is changed, reallocated or freed.
    char* pCatalog = HRLN_FILESYS_g_pETAGs_Catalog;
    if (pCatalog == nullptr) {
        return nullptr;
    }
    if (std::memchr(pCatalog, '\n', HRLN_FILESYS_g_unCatalogUsed) == nullptr) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_FILESYS, "pstrPos was HRLN_NULL Invalid ETAGS-Catalog!\n");
        return nullptr;
    }
    const size_t unName = std::strlen(a_strName);
    char* const pEnd = pCatalog + HRLN_FILESYS_g_unCatalogUsed;
    for (char* pLine = pCatalog; pLine < pEnd;) {
        char* pLineEnd = static_cast<char*>(std::memchr(pLine, '\n', static_cast<size_t>(pEnd - pLine)));
        // A last line without a line end runs to the end of the used text.
        pLineEnd = pLineEnd != nullptr ? pLineEnd : pEnd;
        char* pTextEnd = pLineEnd;
        // Carriage returns are left out of the name, so a catalogue with CR LF line ends gives the
        // same matches.
        while (pTextEnd > pLine && pTextEnd[-1] == '\r') {
            --pTextEnd;
        }
        // The first blank ends the ETag, so names may contain blanks themselves. In "ab12 my
        // file.txt" the blank is at 4 and the text ends at 16, which leaves 16 - 4 - 1 = 11
        // characters for "my file.txt". Comparing this length first keeps a name from matching a
        // longer one that starts the same way. The comparison is case-sensitive.
        char* pBlank = static_cast<char*>(std::memchr(pLine, ' ', static_cast<size_t>(pTextEnd - pLine)));
        if (*pLine != '#' && pBlank != nullptr && static_cast<size_t>(pTextEnd - pBlank - 1) == unName &&
            std::memcmp(pBlank + 1, a_strName, unName) == 0) {
            *a_punETagLen = static_cast<uint32_t>(pBlank - pLine);
            return pLine;
        }
        pLine = pLineEnd + 1;
    }
    return nullptr;
}

// The catalogue file's local path; its new copy's with a_bNew.
HRESULT32 ETAG_CatalogPath(bool a_bNew, char (&a_strPath)[HRLN_FILESYS_PATH_SIZE])
{
    return HRLN_FILESYS_GetStoragePath(a_bNew ? ETAG_FILE_NEW : ETAG_FILE, ETAG_KIND, sizeof(a_strPath), a_strPath);
}

HRESULT32 HRLN_FILESYS_ETAG_SaveCatalog()
{
    // A save cut short must not leave half a catalogue: written as a new copy
    // that then replaces the file (the drives do not rename onto a name).
    char strPath[HRLN_FILESYS_PATH_SIZE];
    char strNewPath[HRLN_FILESYS_PATH_SIZE];
    HRESULT32 result = ETAG_CatalogPath(false, strPath);
    if (!HRLN_IS_ERROR(result)) {
        result = ETAG_CatalogPath(true, strNewPath);
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Must come before the open below: "wb" empties the new copy, which may hold the latest
    // catalogue if an earlier replacement was cut short.
    HRLNP_RecoverFile(strPath);
    HRLN_FILESYS_FILE* pFile = nullptr;
    result = HRLN_FILESYS_SecureFileOpen(ETAG_FILE_NEW, ETAG_KIND, 0, "wb", &pFile);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    const int32_t nWritten = HRLN_FILESYS_fwrite(HRLN_FILESYS_g_pETAGs_Catalog, 1, HRLN_FILESYS_g_unCatalogUsed, pFile);
    // The order of the conditions matters. The file is closed in any case, also after a short
    // write, and the replacement runs only when both closing and writing succeeded, so an
    // incomplete copy does not take the place of the old catalogue.
    if (HRLN_FILESYS_fclose(pFile) != 0 || nWritten != static_cast<int32_t>(HRLN_FILESYS_g_unCatalogUsed) ||
        HRLN_IS_ERROR(HRLNP_ReplaceFile(strNewPath, strPath))) {
        result = HRLN_RESULT(ST_WRONG_STATE, MODULE_FILESYS);
        HRLN_BAILOUT(HRLN_LVL_FILE, result, "Cannot write to destination.\n");
    }
    return result;
}

// Makes room for the given number of bytes plus the terminator, growing in whole steps. With 4090
// bytes used and 10 more wanted, 4101 exceeds 4096 and the size becomes 8192. The buffer may move,
// so callers must work out their pointers into it again.
HRESULT32 ETAG_Reserve(uint32_t a_unMore)
{
    uint32_t unSize = HRLN_FILESYS_g_unCatalogSize;
    while (HRLN_FILESYS_g_unCatalogUsed + a_unMore + 1 > unSize) {
        unSize += ETAG_CATALOG_STEP;
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_FILESYS, "ETAG_Catalog: Size of ETAG-Catalog must be increased, newSize: %zu\n",
                 static_cast<size_t>(unSize));
    }
    // Checked before the reallocation, so a refused growth leaves the buffer and its size
    // untouched.
    if (unSize > ETAG_CATALOG_MAX) {
        const HRESULT32 result = HRLN_RESULT(ST_TOO_SMALL, MODULE_FILESYS);
        HRLN_FAIL(HRLN_LVL_FILE, result, "Max ETAG_CATALOG size exceeded!\n");
    }
    if (unSize != HRLN_FILESYS_g_unCatalogSize) {
        char* pstrNewBuffer = static_cast<char*>(ETAG_Mem()->ReAlloc(HRLN_FILESYS_g_pETAGs_Catalog, unSize));
        if (pstrNewBuffer == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_FILESYS, "pstrNewBuffer");
        }
        HRLN_FILESYS_g_pETAGs_Catalog = pstrNewBuffer;
        HRLN_FILESYS_g_unCatalogSize = unSize;
    }
    return FS_OK;
}

HRESULT32 ETAG_NewCatalog()
{
    // A stored catalogue that was read but rejected is still in the buffer at this point and is
    // released here.
    HRLN_FILESYS_ETAG_FreeCatalog();
    HRLN_FILESYS_g_pETAGs_Catalog = static_cast<char*>(ETAG_Mem()->New(ETAG_CATALOG_STEP));
    if (HRLN_FILESYS_g_pETAGs_Catalog == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_FILESYS, "HRLN_FILESYS_g_pETAGs_Catalog");
    }
    HRLN_FILESYS_g_unCatalogSize = ETAG_CATALOG_STEP;
    // The count from snprintf excludes the terminator, as the used length requires: "#SHA256" and
    // the line end give 8.
    HRLN_FILESYS_g_unCatalogUsed =
        static_cast<uint32_t>(std::snprintf(HRLN_FILESYS_g_pETAGs_Catalog, ETAG_CATALOG_STEP, "#%s\n", HRLN_FILESYS_g_strHashName));
    return FS_OK;
}

// Reads the stored catalogue; false when there is none that can be used.
bool ETAG_ReadCatalog()
{
    char strPath[HRLN_FILESYS_PATH_SIZE];
    if (!HRLN_IS_ERROR(ETAG_CatalogPath(false, strPath))) {
        HRLNP_RecoverFile(strPath);  // a save cut short between its steps
    }
    HRLN_FILESYS_FILE* pFile = nullptr;
    if (HRLN_IS_ERROR(HRLN_FILESYS_SecureFileOpen(ETAG_FILE, ETAG_KIND, 0, "rb", &pFile))) {
        return false;
    }
    const uint32_t unLength = pFile->unFileLength;
    bool bRead = false;
    if (unLength > ETAG_FILE_MAX) {
        HRLN_BAILOUT(HRLN_LVL_FILE, HRLN_RESULT(ST_TOO_SMALL, MODULE_FILESYS), "Max ETAG_CATALOG size exceeded!\n");
    } else {
        // Rounds the length plus two spare bytes up to a whole step: 4094 bytes fit in 4096, while
        // 4095 bytes need 8192.
        const uint32_t unSize = (unLength + 2 + ETAG_CATALOG_STEP - 1) / ETAG_CATALOG_STEP * ETAG_CATALOG_STEP;
        HRLN_FILESYS_g_pETAGs_Catalog = static_cast<char*>(ETAG_Mem()->New(unSize));
        if (HRLN_FILESYS_g_pETAGs_Catalog != nullptr) {
            HRLN_FILESYS_g_unCatalogSize = unSize;
            // An empty file counts as read. It becomes a single line end below, fails the test for
            // '#' and so leads to a new catalogue.
            bRead = unLength == 0 || HRLN_FILESYS_fread(HRLN_FILESYS_g_pETAGs_Catalog, 1, unLength, pFile) == static_cast<int32_t>(unLength);
            if (!bRead) {
                HRLN_BAILOUT(HRLN_LVL_FILE, HRLN_RESULT(ST_MISSING, MODULE_FILESYS), "Cannot read completely.\n");
            }
        }
    }
    HRLN_FILESYS_fclose(pFile);
    // The file is closed by now on all paths, and a buffer that was filled only in part is
    // dropped.
    if (!bRead) {
        HRLN_FILESYS_ETAG_FreeCatalog();
        return false;
    }
    uint32_t unUsed = unLength;
    // Whatever line ends close the file, one '\n' is put in their place, so that the next appended
    // entry starts on its own line.
    while (unUsed > 0 && (HRLN_FILESYS_g_pETAGs_Catalog[unUsed - 1] == '\r' || HRLN_FILESYS_g_pETAGs_Catalog[unUsed - 1] == '\n')) {
        --unUsed;
    }
    HRLN_FILESYS_g_pETAGs_Catalog[unUsed++] = '\n';
    HRLN_FILESYS_g_pETAGs_Catalog[unUsed] = '\0';
    HRLN_FILESYS_g_unCatalogUsed = unUsed;
    const char* pCatalog = HRLN_FILESYS_g_pETAGs_Catalog;
    // The rejected text stays in the buffer on this and the next return; the caller goes on to
    // ETAG_NewCatalog, which frees it.
    if (pCatalog[0] != '#') {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_FILESYS, "ETAGs: invalid catalog, starting new catalog\n");
        return false;
    }
    const size_t unFirstLine = std::strcspn(pCatalog, "\r\n");
    // The '#' tested above makes the first line at least one character long, so the subtraction
    // cannot wrap. For "#SHA256" it is 7 - 1 = 6, the length of the hash name. Digests of another
    // algorithm cannot be compared with new ones, so the entire catalogue is given up on a
    // difference.
    if (unFirstLine - 1 != std::strlen(HRLN_FILESYS_g_strHashName) ||
        std::memcmp(pCatalog + 1, HRLN_FILESYS_g_strHashName, unFirstLine - 1) != 0) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_FILESYS, "ETAGs: DIFFERENT hashalgos: catalog '%.*s', configured %s, starting new catalog\n",
                 static_cast<int>(unFirstLine > 0 ? unFirstLine - 1 : 0), pCatalog + 1, HRLN_FILESYS_g_strHashName);
        return false;
    }
    return true;
}

}  // namespace

// May be called with nothing loaded. All three variables are reset together, so later lookups find
// no catalogue instead of freed memory.
void HRLN_FILESYS_ETAG_FreeCatalog()
{
    if (HRLN_FILESYS_g_pETAGs_Catalog != nullptr) {
        ETAG_Mem()->Free(HRLN_FILESYS_g_pETAGs_Catalog);
    }
    HRLN_FILESYS_g_pETAGs_Catalog = nullptr;
    HRLN_FILESYS_g_unCatalogUsed = 0;
    HRLN_FILESYS_g_unCatalogSize = 0;
}

HRESULT32 HRLN_FILESYS_ETAG_CatalogLoad()
{
    // Both checks of the hash come before the old catalogue is freed, so a failure in them leaves
    // a loaded one in place.
    const EVP_MD* pDigest = EVP_get_digestbyname(HRLN_FILESYS_g_strHashName);
    if (pDigest == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_FILESYS), " Failed: Unknown Hash ALGO.\n");
    }
    // HRLN_FILESYS_ETAG_Final sizes its text buffer by this maximum, at two digits per digest
    // byte.
    if (EVP_MD_get_size(pDigest) > static_cast<int>(HRLN_FILESYS_ETAG_MAXLEN)) {
        HRLN_FAIL(HRLN_LVL_ERROR, HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_FILESYS),
                  "unHashLen <= HRLN_FILESYS_ETAG_MAXLEN was FALSE:\n    ETAG hash too long!\n");
    }
    HRLN_LOG(HRLN_LVL_INFO, MODULE_FILESYS, "ETAGS supported, using hashalgo '%s'\n", HRLN_FILESYS_g_strHashName);
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_FILESYS, "ETAG_CatalogLoad\n");
    HRLN_FILESYS_ETAG_FreeCatalog();
    // A missing or unusable file is no error: an empty catalogue takes its place in memory and
    // reaches the disk with the first change.
    if (!ETAG_ReadCatalog()) {
        const HRESULT32 result = ETAG_NewCatalog();
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    HRLN_LOG(HRLN_LVL_INFO, MODULE_FILESYS, "ETAG_Catalog loaded, length=%zu\n", static_cast<size_t>(HRLN_FILESYS_g_unCatalogUsed));
    return FS_OK;
}

// Accepts a null name as not found. Callers must use the returned length, because a blank and the
// name follow the ETag.
const char* HRLN_FILESYS_ETAG_Find(const char* a_strName, uint32_t* a_punETagLen)
{
    return a_strName != nullptr ? HRLN_FILESYS_ETAG_FindFile(a_strName, a_punETagLen) : nullptr;
}

HRESULT32 HRLN_FILESYS_ETAG_CatalogUpdate(const char* a_strName, const char* a_strETag, uint32_t a_unETagLen)
{
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_FILESYS, "ETAG_CatalogUpdate for '%s'\n", a_strName);
    if (HRLN_FILESYS_g_pETAGs_Catalog == nullptr) {
        const HRESULT32 result = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_FILESYS);
        HRLN_FAIL(HRLN_LVL_FILE, result, "HRLN_FILESYS_g_pETAGs_Catalog was HRLN_NULL No ETAG-Catalog buffer!\n");
    }
    // A line end in a name would break the catalogue into false lines.
    if (std::strpbrk(a_strName, "\r\n") != nullptr || *a_strName == '\0') {
        HRLN_FAIL(HRLN_LVL_FILE, HRLN_RESULT(ST_MALFORMED, MODULE_FILESYS), "Name not usable in the ETag catalogue\n");
    }
    uint32_t unOldLen = 0;
    char* pLine = HRLN_FILESYS_ETAG_FindFile(a_strName, &unOldLen);
    if (pLine != nullptr) {
        // An unchanged ETag needs no new save.
        if (unOldLen == a_unETagLen && std::memcmp(pLine, a_strETag, a_unETagLen) == 0) {
            return FS_OK;
        }
        if (a_unETagLen > unOldLen) {
            // Kept as an offset because ETAG_Reserve may move the buffer, which would leave pLine
            // pointing into the old one.
            const size_t unOffset = static_cast<size_t>(pLine - HRLN_FILESYS_g_pETAGs_Catalog);
            const HRESULT32 result = ETAG_Reserve(a_unETagLen - unOldLen);
            if (HRLN_IS_ERROR(result)) {
                return result;
            }
            pLine = HRLN_FILESYS_g_pETAGs_Catalog + unOffset;
        }
        char* const pEnd = HRLN_FILESYS_g_pETAGs_Catalog + HRLN_FILESYS_g_unCatalogUsed;
        // Shifts the rest of the text, terminator included, to fit the new ETag length. For a last
        // line "ab12 x" with its line end, 7 - 4 + 1 = 4 bytes move: the blank, the name, the line
        // end and the terminator. The ranges can overlap, hence memmove.
        std::memmove(pLine + a_unETagLen, pLine + unOldLen, static_cast<size_t>(pEnd - pLine - unOldLen) + 1);
        std::memcpy(pLine, a_strETag, a_unETagLen);
        HRLN_FILESYS_g_unCatalogUsed = HRLN_FILESYS_g_unCatalogUsed + a_unETagLen - unOldLen;
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_FILESYS, "ETAG_Catalog: ETAG '%.*s' for file '%s'\n", static_cast<int>(a_unETagLen), a_strETag,
                 a_strName);
    } else {
        const uint32_t unName = static_cast<uint32_t>(std::strlen(a_strName));
        // The two single bytes are the blank and the line end; ETAG_Reserve adds the terminator
        // itself. A 64-digit ETag with a 5-character name takes 71 bytes.
        const HRESULT32 result = ETAG_Reserve(a_unETagLen + 1 + unName + 1);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        char* p = HRLN_FILESYS_g_pETAGs_Catalog + HRLN_FILESYS_g_unCatalogUsed;
        std::memcpy(p, a_strETag, a_unETagLen);
        p[a_unETagLen] = ' ';
        std::memcpy(p + a_unETagLen + 1, a_strName, unName);
        p[a_unETagLen + 1 + unName] = '\n';
        p[a_unETagLen + 2 + unName] = '\0';
        HRLN_FILESYS_g_unCatalogUsed += a_unETagLen + 2 + unName;
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_FILESYS, "ETAG_Catalog: ETAG '%.*s' for NEW file '%s'\n", static_cast<int>(a_unETagLen),
                 a_strETag, a_strName);
    }
    return HRLN_FILESYS_ETAG_SaveCatalog();
}

HRESULT32 HRLN_FILESYS_ETAG_DeleteEntry(const char* a_strName)
{
    uint32_t unETagLen = 0;
    char* pLine = HRLN_FILESYS_ETAG_FindFile(a_strName, &unETagLen);
    if (pLine == nullptr) {
        // Nothing was changed, so the catalogue is not saved.
        return HRLN_RESULT(ST_NOT_FOUND, MODULE_FILESYS);
    }
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_FILESYS, "ETAG_DeleteEntry: %s\n", a_strName);
    char* const pEnd = HRLN_FILESYS_g_pETAGs_Catalog + HRLN_FILESYS_g_unCatalogUsed;
    char* pNext = pLine + std::strcspn(pLine, "\r\n");
    // Takes the line end along, and any empty lines after it, so that no blank line remains in the
    // gap.
    while (pNext < pEnd && (*pNext == '\r' || *pNext == '\n')) {
        ++pNext;
    }
    // The extra byte is the terminator. When the last entry is removed, it is the one byte that
    // moves.
    std::memmove(pLine, pNext, static_cast<size_t>(pEnd - pNext) + 1);
    HRLN_FILESYS_g_unCatalogUsed -= static_cast<uint32_t>(pNext - pLine);
    return HRLN_FILESYS_ETAG_SaveCatalog();
}

// Removes a file's entry unless the name still opens through a catalogue entry whose bCatalogETag
// is not set. A name without an entry is a success, so callers need not ask first.
HRESULT32 HRLN_FILESYS_ETAG_DeleteFile(const char* a_strPath, HRLN_USER_HANDLE a_hUser)
{
    uint32_t unETagLen = 0;
    if (HRLN_FILESYS_ETAG_FindFile(a_strPath, &unETagLen) == nullptr) {
        return FS_OK;
    }
    HRLN_FILESYS_FILE* pFile = nullptr;
    bool bPreserve = false;
    // If the file cannot be opened, bPreserve stays false and the entry is removed.
    if (!HRLN_IS_ERROR(HRLN_FILESYS_FileOpen(a_strPath, "rb", a_hUser, &pFile))) {
        bPreserve = pFile->pCatalogEntry != nullptr && !pFile->bCatalogETag;
        HRLN_FILESYS_fclose(pFile);
    }
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_FILESYS, "ETAG_DeleteFile: '%s'%s\n", a_strPath, bPreserve ? " PRESERVED" : "");
    return bPreserve ? FS_OK : HRLN_FILESYS_ETAG_DeleteEntry(a_strPath);
}

// Decides whether a file being written gets an ETag and, if so, starts the hash. It returns
// success without a context when none is wanted, and the later calls then do nothing.
HRESULT32 HRLN_FILESYS_ETAG_Init(HRLN_FILESYS_FILE* a_pHandle)
{
    const char* strName = a_pHandle->strName;
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_FILESYS, "ETAG_Init %s\n", strName);
    // These endings rule out an ETag even when the handle's flag asks for one.
    if (ETAG_EndsWith(strName, ".cms") || ETAG_EndsWith(strName, ".shk")) {
        return FS_OK;
    }
    uint32_t unETagLen = 0;
    bool bWanted = (a_pHandle->unFlags & HRLN_FILESYS_FLAG_ETAG) != 0 || HRLN_FILESYS_ETAG_FindFile(strName, &unETagLen) != nullptr;
    // An upload is also hashed when its target has an entry: "a.txt.upl" has 9 characters, and the
    // first 9 - 4 = 5 give "a.txt".
    if (!bWanted && ETAG_EndsWith(strName, ".upl")) {
        char strTarget[HRLN_FILESYS_PATH_SIZE];
        HRLN_strncpy(strTarget, strName, sizeof(strTarget), static_cast<uint32_t>(std::strlen(strName) - 4));
        bWanted = HRLN_FILESYS_ETAG_FindFile(strTarget, &unETagLen) != nullptr;
    }
    if (!bWanted) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_FILESYS, "ETAG_Init NO ETAG for %s\n", strName);
        return FS_OK;
    }
    EVP_MD_CTX* pContext = EVP_MD_CTX_new();
    const EVP_MD* pDigest = EVP_get_digestbyname(HRLN_FILESYS_g_strHashName);
    if (pContext == nullptr || pDigest == nullptr || EVP_DigestInit_ex(pContext, pDigest, nullptr) != 1) {
        // Freeing a null context is allowed, so one branch serves all three failures.
        EVP_MD_CTX_free(pContext);
        HRLN_FAIL(HRLN_LVL_ERROR, HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_FILESYS), " Failed: Unknown Hash ALGO.\n");
    }
    // The handle owns the context from here on, until HRLN_FILESYS_ETAG_Final or
    // HRLN_FILESYS_ETAG_Abort frees it.
    a_pHandle->pHashContext = pContext;
    a_pHandle->unFlags |= HRLN_FILESYS_FLAG_ETAG;
    // Appending continues from the old ETag, so the new one depends on all data.
    const char* pOld = std::strchr(a_pHandle->strMode, 'a') != nullptr ? HRLN_FILESYS_ETAG_FindFile(strName, &unETagLen) : nullptr;
    if (pOld != nullptr) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_FILESYS, "ETAG_Init: append to %s\n", strName);
        // The old ETag goes in as its hexadecimal text, not as the earlier data. A file that was
        // appended to therefore has another ETag than the same content written in one go.
        EVP_DigestUpdate(pContext, pOld, unETagLen);
    }
    return FS_OK;
}

// Can be called for any write, since a handle without a context is passed over. The blocks must
// come in the order of the file, because the digest depends on it.
void HRLN_FILESYS_ETAG_Update(HRLN_FILESYS_FILE* a_pHandle, const void* a_pvData, uint32_t a_unLength)
{
    if (a_pHandle->pHashContext != nullptr && a_unLength > 0) {
        HRLN_LOG(HRLN_LVL_DEBUG, MODULE_FILESYS, "ETAG_Update len=%zu\n", static_cast<size_t>(a_unLength));
        EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(a_pHandle->pHashContext), a_pvData, a_unLength);
    }
}

HRESULT32 HRLN_FILESYS_ETAG_Final(HRLN_FILESYS_FILE* a_pHandle)
{
    auto* pContext = static_cast<EVP_MD_CTX*>(a_pHandle->pHashContext);
    if (pContext == nullptr) {
        // A file without an ETag finishes successfully and leaves the catalogue alone.
        return FS_OK;
    }
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_FILESYS, "ETAG_Final\n");
    uint8_t abyDigest[EVP_MAX_MD_SIZE];
    unsigned int unDigest = 0;
    const bool bDone = EVP_DigestFinal_ex(pContext, abyDigest, &unDigest) == 1 && unDigest <= HRLN_FILESYS_ETAG_MAXLEN;
    // Freed and cleared before the outcome is looked at, so a failed digest leaks nothing and a
    // later abort finds nothing to free.
    EVP_MD_CTX_free(pContext);
    a_pHandle->pHashContext = nullptr;
    if (!bDone) {
        return HRLN_RESULT(ST_FAILED, MODULE_FILESYS);
    }
    char strETag[2 * HRLN_FILESYS_ETAG_MAXLEN + 1];
    static constexpr char s_strDigits[] = "0123456789abcdef";
    // Each byte gives two digits, high half first: 0xA7 becomes "a7". The 32 bytes of SHA256 make
    // 64 characters.
    for (unsigned int i = 0; i < unDigest; ++i) {
        strETag[2 * i] = s_strDigits[abyDigest[i] >> 4];
        strETag[2 * i + 1] = s_strDigits[abyDigest[i] & 15];
    }
    strETag[2 * unDigest] = '\0';
    const HRESULT32 result = HRLN_FILESYS_ETAG_CatalogUpdate(a_pHandle->strName, strETag, 2 * unDigest);
    HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_FILESYS, "ETAG_Final done\n");
    return result;
}

// Gives up the hash without touching the catalogue, so an earlier entry of the file stays as it
// was.
void HRLN_FILESYS_ETAG_Abort(HRLN_FILESYS_FILE* a_pHandle)
{
    if (a_pHandle->pHashContext != nullptr) {
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(a_pHandle->pHashContext));
        a_pHandle->pHashContext = nullptr;
    }
}

// Hands out a copy of the ETag, because the catalogue text is not terminated after it and may move
// with the next change. The output is null when the file has no entry.
HRESULT32 HRLN_FILESYS_GetFileETAG(HRLN_FILESYS_FILE* a_pFileHandle, char** a_ppstrETAG)
{
    HRLN_GUARD_PTR(MODULE_FILESYS, a_pFileHandle);
    HRLN_GUARD_PTR(MODULE_FILESYS, a_ppstrETAG);
    *a_ppstrETAG = nullptr;
    uint32_t unETagLen = 0;
    const char* pETag = HRLN_FILESYS_ETAG_FindFile(a_pFileHandle->strName, &unETagLen);
    if (pETag == nullptr) {
        return HRLN_RESULT(ST_NOT_FOUND, MODULE_FILESYS);
    }
    *a_ppstrETAG = ETAG_Mem()->NewStringFromBuffer(pETag, unETagLen);
    if (*a_ppstrETAG == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_FILESYS, "*a_ppstrETAG");
    }
    return FS_OK;
}
