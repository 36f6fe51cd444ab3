// The external file-system mappings: the fixed "/DOC" mapping, its lookup by
// URL path and its listing as directory entries of the web root.
#include "harlune/Packages/ExternalFilesystem/ExtFS.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "harlune/Config/tqm/HrlnpFile.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/Mem.h"

// Maps the URL prefix "/DOC" to a local folder and lets that mapping show up as an entry when the
// web root is listed. Initialize builds the one search spec that FindFirst accepts and registers
// the interface table through which the calls are reached. A listing runs FindFirst, then FindNext
// until it answers not found, then FindClose, with this handle carrying the position between
// calls. Path lookups need no handle and scan the same constant table.
struct HRLN_EXTFS_FIND {
    uint32_t unNext;  // the mapping FindNext gives
};

namespace {

constexpr HRESULT32 EXTFS_OK = HRLN_RESULT(ST_OK, MODULE_EXTFS);
constexpr HRESULT32 EXTFS_NOT_FOUND = HRLN_RESULT(ST_NOT_FOUND, MODULE_EXTFS);
constexpr uint32_t EXTFS_PATH_MAX = 510;

struct HRLN_EXTFS_MAPPING {
    const char* strPrefix;
    const char* strLocal;
};

// The removable medium's documentation folder; a configuration is not read.
constexpr HRLN_EXTFS_MAPPING HRLN_EXTFS_g_aMappings[] = {{"/DOC", "D:/DOC"}};
// sizeof counts the terminator, hence the - 1. The check repeats the literals instead of reading
// the table, so a new or changed mapping needs its strings put here too.
static_assert(sizeof("/DOC") - 1 <= EXTFS_PATH_MAX && sizeof("D:/DOC") - 1 <= EXTFS_PATH_MAX);

// Set by Cleanup and cleared only by Initialize; GetExternalRoot and FindFirst test it, while
// FindNext and FindClose do not, so an open listing can still be finished and freed.
bool HRLN_EXTFS_g_bShuttingDown = false;
bool HRLN_EXTFS_g_bStopped = false;
// The one search that lists the mappings: the web root's own entries.
char HRLN_EXTFS_g_strSearchSpec[EXTFS_PATH_MAX + 2] = "";

// Shared by FindFirst and FindNext. An index past the table leaves both outputs untouched, which
// is how a listing ends.
HRESULT32 EXTFS_Answer(uint32_t a_unIndex, MSTR* a_pmstrPrefix, MSTR* a_pmstrLocal)
{
    if (a_unIndex >= std::size(HRLN_EXTFS_g_aMappings)) {
        return EXTFS_NOT_FOUND;
    }
    *a_pmstrPrefix = MSTR_View(HRLN_EXTFS_g_aMappings[a_unIndex].strPrefix);
    *a_pmstrLocal = MSTR_View(HRLN_EXTFS_g_aMappings[a_unIndex].strLocal);
    return EXTFS_OK;
}

HRESULT32 HRLN_EXTFS_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    // Raised before the cleanup step runs, so that new lookups and searches are already refused by
    // then.
    HRLN_EXTFS_g_bShuttingDown = true;
    return HRLN_CleanupStep(&HRLN_EXTFS_g_bStopped, a_unLoadCount, a_unForce, MODULE_EXTFS).hrAnswer;
}

// Filled by position, so the order must follow the fields of HRLN_EXTFS_IF.
constexpr HRLN_EXTFS_IF HRLN_EXTFS_g_Interface = {
    sizeof(HRLN_EXTFS_IF), nullptr, HRLN_EXTFS_GetExternalRoot, HRLN_EXTFS_FindFirst, HRLN_EXTFS_FindNext, HRLN_EXTFS_FindClose,
};

}  // namespace

// The comparison is case-sensitive. "/DOC/a.htm" matches four characters and reports a length of
// 3, the prefix without its leading slash; the caller must allow for that one when cutting the
// path.
HRESULT32 HRLN_EXTFS_GetExternalRoot(const char* a_strPath, uint32_t* a_punPrefixLen, MSTR* a_pmstrRoot)
{
    HRLN_GUARD_RUNNING(MODULE_EXTFS, HRLN_EXTFS_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_EXTFS, a_strPath);
    HRLN_GUARD_PTR(MODULE_EXTFS, a_punPrefixLen);
    HRLN_GUARD_PTR(MODULE_EXTFS, a_pmstrRoot);
    for (const HRLN_EXTFS_MAPPING& mapping : HRLN_EXTFS_g_aMappings) {
        const size_t unPrefix = std::strlen(mapping.strPrefix);
        // Only whole segments: "/DOCX" is a folder of the web root, not of the medium.
        if (std::strncmp(a_strPath, mapping.strPrefix, unPrefix) == 0 && (a_strPath[unPrefix] == '/' || a_strPath[unPrefix] == '\0')) {
            *a_punPrefixLen = static_cast<uint32_t>(unPrefix - 1);
            *a_pmstrRoot = MSTR_View(mapping.strLocal);
            return EXTFS_OK;
        }
    }
    return EXTFS_NOT_FOUND;
}

HRESULT32 HRLN_EXTFS_FindFirst(const char* a_strSearchSpec, MSTR* a_pmstrPrefix, MSTR* a_pmstrLocal, HRLN_EXTFS_FIND** a_ppFind)
{
    HRLN_GUARD_RUNNING(MODULE_EXTFS, HRLN_EXTFS_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_EXTFS, a_ppFind);
    *a_ppFind = nullptr;
    HRLN_GUARD_PTR(MODULE_EXTFS, a_strSearchSpec);
    HRLN_GUARD_PTR(MODULE_EXTFS, a_pmstrPrefix);
    HRLN_GUARD_PTR(MODULE_EXTFS, a_pmstrLocal);
    // The text must equal the stored spec exactly; a search in a subfolder or with a narrower
    // pattern gets not found and no handle.
    if (std::strcmp(a_strSearchSpec, HRLN_EXTFS_g_strSearchSpec) != 0) {
        return EXTFS_NOT_FOUND;
    }
    auto* pFind = static_cast<HRLN_EXTFS_FIND*>(HRLN_g_pMCB->pMem->NewZeroed(sizeof(HRLN_EXTFS_FIND)));
    if (pFind == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_EXTFS, "pFindHandle");
    }
    const HRESULT32 result = EXTFS_Answer(0, a_pmstrPrefix, a_pmstrLocal);
    if (HRLN_IS_ERROR(result)) {
        HRLN_g_pMCB->pMem->Free(pFind);
        return result;
    }
    // Index 0 was answered here, so FindNext carries on at 1.
    pFind->unNext = 1;
    *a_ppFind = pFind;
    return EXTFS_OK;
}

HRESULT32 HRLN_EXTFS_FindNext(HRLN_EXTFS_FIND* a_pFind, MSTR* a_pmstrPrefix, MSTR* a_pmstrLocal)
{
    HRLN_GUARD_PTR(MODULE_EXTFS, a_pFind);
    HRLN_GUARD_PTR(MODULE_EXTFS, a_pmstrPrefix);
    HRLN_GUARD_PTR(MODULE_EXTFS, a_pmstrLocal);
    const HRESULT32 result = EXTFS_Answer(a_pFind->unNext, a_pmstrPrefix, a_pmstrLocal);
    // The index moves only on success, so calls after the end keep answering not found. With one
    // mapping, the first FindNext already asks for index 1 and ends the listing.
    a_pFind->unNext += HRLN_IS_ERROR(result) ? 0 : 1;
    return result;
}

HRESULT32 HRLN_EXTFS_FindClose(HRLN_EXTFS_FIND* a_pFind)
{
    HRLN_GUARD_PTR(MODULE_EXTFS, a_pFind);
    // The handle came from NewZeroed in FindFirst and goes back to the same allocator; it must not
    // be used afterwards.
    HRLN_g_pMCB->pMem->Free(a_pFind);
    return EXTFS_OK;
}

HRESULT32 HRLN_EXTFS_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    HRLN_EXTFS_g_bShuttingDown = false;
    HRLN_EXTFS_g_bStopped = false;
    const char* strRoot = HRLNP_GetWWWRoot();
    const size_t unRoot = std::strlen(strRoot);
    const bool bSlash = unRoot > 0 && strRoot[unRoot - 1] == '/';
    HRESULT32 result = EXTFS_OK;
    const int nLength = std::snprintf(HRLN_EXTFS_g_strSearchSpec, sizeof(HRLN_EXTFS_g_strSearchSpec), "%s%s*", strRoot, bSlash ? "" : "/");
    if (nLength < 0 || static_cast<size_t>(nLength) >= sizeof(HRLN_EXTFS_g_strSearchSpec)) {
        // snprintf has left a shortened spec here, which must not stay behind as something to
        // match.
        HRLN_EXTFS_g_strSearchSpec[0] = '\0';
        result = HRLN_RESULT(ST_PATH_TOO_LONG, MODULE_EXTFS);
        HRLN_BAILOUT(HRLN_LVL_ERROR, result, "path too long: %s\n", strRoot);
    } else {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_EXTFS, "Fixed ExtFS mapping loaded successfully, XML configuration will be ignored!\n");
    }
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_EXTFS_g_Interface, HRLN_EXTFS_Cleanup, a_hModule,
                               HRLN_LVL_ERROR, " Failed: Registerservice failed.");
    return HRLN_RETAG(result, MODULE_EXTFS);
}
