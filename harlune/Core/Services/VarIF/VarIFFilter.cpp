// What providers use inside their callbacks so that every provider answers
// alike: the browsing filter over a provider's variable names (search
// pattern, browse kind, one level of a separator hierarchy, paging) and the
// lookup of a transport item in a provider's own name table.
#include "harlune/Core/Services/VarIF/VarIFInternal.h"

#include <cstring>

namespace {

// Two separate helpers live here. The filter walks a provider's names twice: the first pass marks
// and counts the entries that pass the browse-kind, pattern and depth tests, so the page size is
// known before the result arrays are allocated, and the second copies the page and cuts each
// name's segment. The cookie lookup turns a transport item into a position in the provider's
// table, by the remembered cookie if it can and by comparing names otherwise, and clears the
// item's error when it succeeds.
constexpr HRESULT32 FILTER_OK = HRLN_RESULT(ST_OK, MODULE_VARPROVIDER);
constexpr HRESULT32 FILTER_COMPLETE = HRLN_RESULT(ST_HANDLED, MODULE_VARPROVIDER);
constexpr HRESULT32 FILTER_MORE = HRLN_RESULT(ST_CALL_AGAIN, MODULE_VARPROVIDER);
// Only an offset beyond the number of kept names gives this; an offset equal to that number is the
// normal end of paging.
constexpr HRESULT32 FILTER_OFFSET_TOO_LARGE = HRLN_RESULT(ST_OFFSET_TOO_LARGE, MODULE_VARPROVIDER);
constexpr HRESULT32 FILTER_NO_MEMORY = HRLN_RESULT(ST_NO_MEMORY, MODULE_VARPROVIDER);

constexpr HRESULT32 COOKIE_OK = HRLN_RESULT(ST_OK, MODULE_CORE);
constexpr HRESULT32 COOKIE_NOT_OURS = HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_CORE);
constexpr HRESULT32 COOKIE_NOT_FOUND = HRLN_RESULT(ST_ITEM_NOT_HANDLED, MODULE_CORE);

// Modes: which browse info is dropped, and whether one level below the pattern is kept.
struct FILTER_MODE {
    uint8_t byDropped;  // 0: none
    bool bLevels;       // separators count (segments and, for modes 2, 4 and 6, the depth rule)
    bool bDepthRule;
};
// Modes 1, 3 and 5 ignore separators; 2, 4 and 6 drop the same kind as the mode before them and
// add the depth rule. Mode 0 and values above 6 are not refused: they cut segments but keep names
// of any depth.
FILTER_MODE ModeOf(uint32_t a_unMode)
{
    switch (a_unMode) {
    case 1: return {HRLN_VARIF_BROWSE_1, false, false};
    case 2: return {HRLN_VARIF_BROWSE_1, true, true};
    case 3: return {HRLN_VARIF_BROWSE_2, false, false};
    case 4: return {HRLN_VARIF_BROWSE_2, true, true};
    case 5: return {0, false, false};
    case 6: return {0, true, true};
    default: return {0, true, false};
    }
}

// Each character of the separator string counts on its own: "a.b[1" with the separators ".[" gives
// 2.
uint32_t SeparatorCount(const char* a_str, uint32_t a_unLength, const char* a_strSeparators)
{
    uint32_t unCount = 0;
    for (uint32_t i = 0; i < a_unLength; ++i) {
        // strchr also finds the terminating zero of the separator string, so without the first
        // test a zero byte in the text would count as a separator.
        unCount += (a_str[i] != '\0' && std::strchr(a_strSeparators, a_str[i]) != nullptr) ? 1 : 0;
    }
    return unCount;
}

// The path copy of a name and its segment at the depth: the text after the
// depth-th separator, up to and including the next one.
HRESULT32 HRLN_VARIF_GetSubString(const char* a_strName, const char* a_strSeparators, uint32_t a_unDepth, MSTR* a_pmstrSegment,
                                  MSTR** a_ppmstrPath)
{
    const HRLN_STRING_IF* str = HRLN_VARIF_g_pString;
    HRESULT32 hr = str->Copy(a_strName, a_ppmstrPath);
    if (HRLN_IS_ERROR(hr)) {
        return HRLN_RETAG(hr, MODULE_VARPROVIDER);
    }
    str->Clone(*a_ppmstrPath, a_pmstrSegment);
    // Modes without levels arrive here with a null separator string, and the segment stays the
    // whole name.
    if (a_strSeparators == nullptr) {
        return FILTER_OK;
    }
    // For "Plant.Line.Speed", separator "." and depth 1, the lead is 5 and the shift by 6 leaves
    // "Line.Speed"; the cut after the loop then gives "Line.".
    for (uint32_t d = 0; d < a_unDepth; ++d) {
        const uint32_t unLead = str->strcspn(a_pmstrSegment, a_strSeparators);
        // A lead of 0 means a separator at the very start, two in a row, or no text left, so there
        // is no segment to step over.
        if (unLead == 0) {
            constexpr HRESULT32 NO_DELIMITER = HRLN_RESULT(ST_MALFORMED, MODULE_VARPROVIDER);
            HRLN_FAIL(HRLN_LVL_INFO, NO_DELIMITER, "Delimiter not found.\n");
        }
        // A name with fewer separators than the depth keeps its last segment: "a.b" at depth 3
        // ends as "b".
        if (unLead < a_pmstrSegment->unLength) {
            str->Shift(a_pmstrSegment, unLead + 1);
        }
    }
    const uint32_t unLead = str->strcspn(a_pmstrSegment, a_strSeparators);
    // The closing separator stays in the segment, which tells a branch "Line." from a variable
    // "Line".
    if (unLead < a_pmstrSegment->unLength) {
        str->SetLength(a_pmstrSegment, unLead + 1);
    }
    return FILTER_OK;
}

void ClearOutputs(MSTR** a_pamstrOutVarNames, MSTR*** a_pamstrOutVarPathNames, uint8_t** a_ppbyOutBrowseInfos,
                  uint32_t* a_punVarNameCount)
{
    // Only the segment array is optional; the other three pointers must have been checked before
    // the call.
    if (a_pamstrOutVarNames != nullptr) {
        *a_pamstrOutVarNames = nullptr;
    }
    *a_pamstrOutVarPathNames = nullptr;
    *a_ppbyOutBrowseInfos = nullptr;
    *a_punVarNameCount = 0;
}

}  // namespace

// The browse infos run parallel to the source names, one byte for each name. The result arrays
// come from the Mem service and pass to the caller; on an error or an empty page they are null and
// the count is 0.
HRESULT32 HRLN_VARIF_FilterVarnames(const char* const* a_pmstrSourceNames, uint32_t a_unSourceCount,
                                    HRLN_STRARG a_mstrSearchPattern, uint32_t a_unMode, const uint8_t* a_pbySourceBrowseInfos,
                                    const char* a_strSeparators, uint32_t a_unOffset, uint32_t a_unMaximum,
                                    MSTR** a_pamstrOutVarNames, MSTR*** a_pamstrOutVarPathNames,
                                    uint8_t** a_ppbyOutBrowseInfos, uint32_t* a_punVarNameCount)
{
    HRLN_GUARD_PTR(MODULE_VARPROVIDER, a_pmstrSourceNames);
    HRLN_GUARD_PTR(MODULE_VARPROVIDER, a_pbySourceBrowseInfos);
    HRLN_GUARD_PTR(MODULE_VARPROVIDER, a_pamstrOutVarPathNames);
    HRLN_GUARD_PTR(MODULE_VARPROVIDER, a_ppbyOutBrowseInfos);
    HRLN_GUARD_PTR(MODULE_VARPROVIDER, a_punVarNameCount);
    HRLN_GUARD_PTR(MODULE_VARPROVIDER, a_mstrSearchPattern);
    ClearOutputs(a_pamstrOutVarNames, a_pamstrOutVarPathNames, a_ppbyOutBrowseInfos, a_punVarNameCount);
    const FILTER_MODE mode = ModeOf(a_unMode);
    // A null here turns off both the depth rule and the cutting of segments, whether the mode or
    // the provider's own null is the cause.
    const char* strSeparators = mode.bLevels ? a_strSeparators : nullptr;
    // The level being browsed is read from the pattern itself: "Plant.*" with the separator "."
    // gives depth 1.
    const uint32_t unDepth = strSeparators != nullptr
                                 ? SeparatorCount(MSTR_Raw(a_mstrSearchPattern), MSTR_Len(a_mstrSearchPattern), strSeparators)
                                 : 0;
    uint8_t* abyKept = a_unSourceCount != 0 ? static_cast<uint8_t*>(HRLN_VARIF_g_pMem->NewZeroed(a_unSourceCount)) : nullptr;
    // Without names nothing is allocated, so a null array means lack of memory only when the
    // source count is not 0.
    if (a_unSourceCount != 0 && abyKept == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_VARPROVIDER, "faVarArray");
    }
    uint32_t unKept = 0;
    for (uint32_t i = 0; i < a_unSourceCount; ++i) {
        const char* strName = a_pmstrSourceNames[i];
        if (strName == nullptr || (mode.byDropped != 0 && a_pbySourceBrowseInfos[i] == mode.byDropped) ||
            !HRLN_VARIF_MatchWildcard(strName, a_mstrSearchPattern, 1)) {
            continue;
        }
        // The matcher answers 0 for an empty name, so the length is at least 1 here and reading
        // the last character below stays in range.
        const uint32_t unLength = static_cast<uint32_t>(std::strlen(strName));
        if (mode.bDepthRule && strSeparators != nullptr) {
            // This level, or a branch one level below it (ending in a separator).
            const uint32_t unSeparators = SeparatorCount(strName, unLength, strSeparators);
            // At depth 1, "Plant.Speed" stays with one separator and "Plant.Line." stays as a
            // branch with two, while "Plant.Line.Speed" also has two but does not end in one and
            // is dropped.
            const bool bBranch = unSeparators == unDepth + 1 && std::strchr(strSeparators, strName[unLength - 1]) != nullptr;
            if (unSeparators > unDepth && !bBranch) {
                continue;
            }
        }
        abyKept[i] = 1;
        ++unKept;
    }
    HRESULT32 hr = FILTER_COMPLETE;
    uint32_t unPage = 0;
    if (unKept <= a_unOffset) {
        // With 5 names kept, offset 5 is complete with an empty page and offset 6 is too large.
        hr = unKept == a_unOffset ? FILTER_COMPLETE : FILTER_OFFSET_TOO_LARGE;
    } else if (a_unMaximum == 0 || static_cast<uint64_t>(a_unOffset) + a_unMaximum >= unKept) {
        // A maximum of 0 means no limit. The sum in the test is 64 bits wide so that a huge
        // maximum cannot wrap; 25 kept names with offset 20 and maximum 10 give a page of 5.
        unPage = unKept - a_unOffset;
    } else {
        unPage = a_unMaximum;
        hr = FILTER_MORE;
    }
    if (unPage != 0) {
        // Room for one entry more than the page holds.
        MSTR* amstrNames = a_pamstrOutVarNames != nullptr
                               ? static_cast<MSTR*>(HRLN_VARIF_g_pMem->NewZeroed((unPage + 1) * sizeof(MSTR)))
                               : nullptr;
        // The memory is zeroed, so the spare entry leaves a null pointer after the last path.
        MSTR** apmstrPaths = static_cast<MSTR**>(HRLN_VARIF_g_pMem->NewZeroed((unPage + 1) * sizeof(MSTR*)));
        uint8_t* abyBrowse = static_cast<uint8_t*>(HRLN_VARIF_g_pMem->NewZeroed(unPage + 1));
        if ((a_pamstrOutVarNames != nullptr && amstrNames == nullptr) || apmstrPaths == nullptr || abyBrowse == nullptr) {
            HRLN_VARIF_g_pMem->Free(amstrNames);
            HRLN_VARIF_g_pMem->Free(apmstrPaths);
            HRLN_VARIF_g_pMem->Free(abyBrowse);
            HRLN_VARIF_g_pMem->Free(abyKept);
            HRLN_FAIL_MEMORY(MODULE_VARPROVIDER, "*a_pamstrOutVarPathNames");
        }
        uint32_t unWritten = 0;
        uint32_t unSkipped = 0;
        for (uint32_t i = 0; i < a_unSourceCount && unWritten < unPage; ++i) {
            // The skip counter advances only for kept names, because the first test
            // short-circuits; the offset therefore counts matches, not source positions.
            if (!abyKept[i] || unSkipped++ < a_unOffset) {
                continue;
            }
            MSTR segment = MSTR_EMPTY_VIEW();
            HRLN_VARIF_GetSubString(a_pmstrSourceNames[i], strSeparators, unDepth, &segment, &apmstrPaths[unWritten]);
            if (amstrNames != nullptr) {
                amstrNames[unWritten] = segment;
            }
            abyBrowse[unWritten] = a_pbySourceBrowseInfos[i];
            ++unWritten;
        }
        if (a_pamstrOutVarNames != nullptr) {
            *a_pamstrOutVarNames = amstrNames;
        }
        *a_pamstrOutVarPathNames = apmstrPaths;
        *a_ppbyOutBrowseInfos = abyBrowse;
        *a_punVarNameCount = unWritten;
    }
    HRLN_VARIF_g_pMem->Free(abyKept);
    return hr;
}

// Success claims the item by clearing its error. The position is meaningful only with COOKIE_OK,
// since some failures leave it unwritten and one sets it to 0.
HRESULT32 HRLN_VARIF_GetCookieValue(HRLN_VARIF_TRANSPORT* a_pTransport, uint32_t a_unIndex, HRLN_VARIF_HANDLE a_pvOurProvider,
                                    const char* const* a_amstrNames, uint32_t a_unNameCount, uint32_t* a_punPosition)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pvOurProvider);
    HRLN_GUARD_PTR(MODULE_CORE, a_pTransport);
    HRLN_GUARD_PTR(MODULE_CORE, a_punPosition);
    // The range test must come first, as it protects the read of the error array.
    if (a_unIndex >= a_pTransport->unCount || a_pTransport->phrItemErrors[a_unIndex] != HRLN_VARIF_ITEM_NOT_HANDLED) {
        return COOKIE_NOT_OURS;
    }
    // Without a handle array the owner is not checked, and the cookie or the name alone decides.
    if (a_pTransport->apProvHandles != nullptr && a_pTransport->apProvHandles[a_unIndex] != a_pvOurProvider) {
        return COOKIE_NOT_OURS;
    }
    // A cookie holds the position plus one, so 0 means nothing is remembered and position 4 is
    // stored as 5. A hit does not compare the name again, so the table's order must not change
    // while cookies are in use.
    uintptr_t* pCookie = a_pTransport->ppCookies != nullptr ? &a_pTransport->ppCookies[a_unIndex] : nullptr;
    // A remembered index counts only while it names an entry of the table.
    if (pCookie != nullptr && *pCookie != 0 && *pCookie - 1 < a_unNameCount) {
        *a_punPosition = static_cast<uint32_t>(*pCookie - 1);
        a_pTransport->phrItemErrors[a_unIndex] = 0;
        return COOKIE_OK;
    }
    if (a_unNameCount == 0) {
        return COOKIE_NOT_FOUND;
    }
    const MSTR* pName = a_pTransport->amstrVarNames != nullptr ? a_pTransport->amstrVarNames[a_unIndex] : nullptr;
    if (pName == nullptr) {
        *a_punPosition = 0;
        return COOKIE_NOT_FOUND;
    }
    // Checked this late because neither a cookie hit nor an empty table needs the names.
    HRLN_GUARD_PTR(MODULE_CORE, a_amstrNames);
    for (uint32_t k = 0; k < a_unNameCount; ++k) {
        // Null entries are skipped but keep their position, and the first of several equal names
        // wins.
        if (a_amstrNames[k] != nullptr && VARIF_NameEquals(pName, a_amstrNames[k])) {
            *a_punPosition = k;
            a_pTransport->phrItemErrors[a_unIndex] = 0;
            if (pCookie != nullptr) {
                *pCookie = k + 1;
            }
            return COOKIE_OK;
        }
    }
    return COOKIE_NOT_FOUND;
}
