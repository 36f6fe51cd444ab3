// Applications and HTTP extensions: registration under URL paths with the
// website prefix joined in, and the choice of the application for a request.
#include <bit>
#include <cstdio>
#include <cstring>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/McbCore.h"
#include "harlune/Core/HarluneCore/McbEntriesInternal.h"

namespace {

constexpr HRESULT32 MCB_OK = HRLN_RESULT(ST_OK, MODULE_MCB);
constexpr HRESULT32 MCB_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_MCB); }
constexpr uint32_t PATH_BUFFER_SIZE = 512;
constexpr char DEFAPP_PATH[] = "/DefApp";

// The stored name of an application path: the website prefix (which begins
// and ends with "/") takes the place of the path's leading "/". Pattern lists
// ("|.cms|") are stored as they are.
bool JoinWebsitePrefix(const char* a_strPath, char (&a_strJoined)[PATH_BUFFER_SIZE])
{
    MSTR mstrPrefix = MSTR_EMPTY_VIEW();
    if (HRLN_g_pMCB != nullptr && HRLN_g_pMCB->GetWebsitePrefix != nullptr) {
        HRLN_g_pMCB->GetWebsitePrefix(&mstrPrefix);
    }
    int nLength = 0;
    if (a_strPath[0] == '|' || mstrPrefix.unLength == 0) {
        nLength = std::snprintf(a_strJoined, sizeof(a_strJoined), "%s", a_strPath);
    } else {
        nLength = std::snprintf(a_strJoined, sizeof(a_strJoined), "%.*s%s", static_cast<int>(mstrPrefix.unLength),
                                mstrPrefix.strContent, a_strPath[0] != '\0' ? a_strPath + 1 : a_strPath);
    }
    return nLength >= 0 && nLength < static_cast<int>(sizeof(a_strJoined));
}

// A plain path entry: a prefix of the request path without regard to ASCII case
// (no segment boundary: /app takes /apple), or "/dir/" taking exactly "/dir".
bool MatchPlain(const char* a_strURL, const char* a_strName, uint32_t a_unNameLength, uint32_t* a_punMatched)
{
    // Every entry meets every request: one pass over the common start decides
    // both forms (most names part from the path within a few characters).
    uint32_t unSame = 0;
    while (unSame < a_unNameLength && a_strURL[unSame] != '\0' &&
           HRLN_AsciiLower(a_strURL[unSame]) == HRLN_AsciiLower(a_strName[unSame])) {
        ++unSame;
    }
    if (unSame == a_unNameLength || (a_strURL[unSame] == '\0' && a_strName[unSame] == '\0')) {
        *a_punMatched = a_unNameLength;
        return true;
    }
    if (a_strName[a_unNameLength - 1] == '/' && unSame == a_unNameLength - 1 && a_strURL[unSame] == '\0') {
        *a_punMatched = a_unNameLength - 1;
        return true;
    }
    return false;
}

// An extension token (".cms") anywhere in the path before its query, followed
// by the end, "/" or "?".
bool MatchExtensionToken(const char* a_strURL, const char* a_strToken, uint32_t a_unTokenLength, uint32_t* a_punMatched)
{
    const char* strQuery = std::strchr(a_strURL, '?');
    const size_t unPath = strQuery != nullptr ? static_cast<size_t>(strQuery - a_strURL) : std::strlen(a_strURL);
    // Every application's tokens meet every request: the first character decides most places.
    const char chFirst = a_unTokenLength > 0 ? HRLN_AsciiLower(a_strToken[0]) : '\0';
    for (size_t unAt = 0; unAt + a_unTokenLength <= unPath; ++unAt) {
        if ((a_unTokenLength > 0 && HRLN_AsciiLower(a_strURL[unAt]) != chFirst) ||
            HRLN_strnicmp(a_strURL + unAt, a_strToken, a_unTokenLength) != 0) {
            continue;
        }
        const char chNext = a_strURL[unAt + a_unTokenLength];
        if (chNext == '\0' || chNext == '/' || chNext == '?') {
            *a_punMatched = static_cast<uint32_t>(unAt + a_unTokenLength);
            return true;
        }
    }
    return false;
}

// The application entries a request path can match, found by its first two
// characters instead of meeting every entry: a plain name matches only a path
// that begins with its own first two characters (either case); patterns
// ("|.cms|") and names shorter than that meet every path. Built anew when the
// table changes.
struct APP_INDEX {
    uint32_t unGeneration;
    bool bBuilt;
    uint64_t ullUsed;
    uint64_t ullAlways;
    uint64_t aullFirst[256];   // by the name's first character, folded to lower case
    uint64_t aullSecond[256];  // by its second
};
static_assert(HRLN_MCB_MAX_APPLICATIONS <= 64, "one bit per application entry");
APP_INDEX g_appIndex{};

uint32_t Folded(char a_ch)
{
    return static_cast<unsigned char>(HRLN_AsciiLower(a_ch));
}

const APP_INDEX& AppIndex()
{
    APP_INDEX& index = g_appIndex;
    if (index.bBuilt && index.unGeneration == HRLN_MCB_g_unEntriesGeneration) {
        return index;
    }
    index = APP_INDEX{};
    const HRLN_MCB_TABLE& table = HRLN_MCB_g_Applications;
    for (uint32_t i = 0; i < table.unSize; ++i) {
        const HRLN_MCB_ENTRY& entry = table.aEntries[i];
        if (entry.strName == nullptr) {
            continue;
        }
        const uint64_t ullBit = uint64_t{1} << i;
        index.ullUsed |= ullBit;
        if (entry.unNameLength < 2 || entry.strName[0] == '|') {
            index.ullAlways |= ullBit;
        } else {
            index.aullFirst[Folded(entry.strName[0])] |= ullBit;
            index.aullSecond[Folded(entry.strName[1])] |= ullBit;
        }
    }
    index.unGeneration = HRLN_MCB_g_unEntriesGeneration;
    index.bBuilt = true;
    return index;
}

// The entries for a request path behind a_pAfter (from the first when null), one bit per slot.
uint64_t Candidates(const char* a_strPath, const HRLN_MCB_ENTRY* a_pAfter)
{
    const APP_INDEX& index = AppIndex();
    uint64_t ullCandidates = index.ullUsed;
    if (a_strPath[0] != '\0' && a_strPath[1] != '\0') {
        ullCandidates = index.ullAlways | (index.aullFirst[Folded(a_strPath[0])] & index.aullSecond[Folded(a_strPath[1])]);
    }
    if (a_pAfter != nullptr) {
        const auto unAfter = static_cast<uint32_t>(a_pAfter - HRLN_MCB_g_Applications.aEntries);
        ullCandidates &= unAfter + 1 < 64 ? ~((uint64_t{2} << unAfter) - 1) : 0;
    }
    return ullCandidates;
}

HRLN_MCB_ENTRY* FindFallback()
{
    MSTR mstrPrefix = MSTR_EMPTY_VIEW();
    if (HRLN_g_pMCB->GetWebsitePrefix != nullptr) {
        HRLN_g_pMCB->GetWebsitePrefix(&mstrPrefix);
    }
    // Looked up again only when the table or the website prefix changed.
    static struct {
        bool bValid;
        uint32_t unGeneration;
        uint32_t unPrefix;
        char strPrefix[PATH_BUFFER_SIZE];
        HRLN_MCB_ENTRY* pEntry;
    } s_last{};
    if (s_last.bValid && s_last.unGeneration == HRLN_MCB_g_unEntriesGeneration && s_last.unPrefix == mstrPrefix.unLength &&
        (mstrPrefix.unLength == 0 || std::memcmp(s_last.strPrefix, mstrPrefix.strContent, mstrPrefix.unLength) == 0)) {
        return s_last.pEntry;
    }
    char strName[PATH_BUFFER_SIZE];
    HRLN_strncpy(strName, mstrPrefix.strContent, sizeof(strName), mstrPrefix.unLength > 0 ? mstrPrefix.unLength - 1 : 0);
    HRLN_strncat(strName, DEFAPP_PATH, sizeof(strName), UINT32_MAX);
    HRLN_MCB_ENTRY* pFound = HRLN_MCB_FindEntry(&HRLN_MCB_g_Applications, strName);
    s_last.bValid = mstrPrefix.unLength < sizeof(s_last.strPrefix);
    if (s_last.bValid) {
        s_last.unGeneration = HRLN_MCB_g_unEntriesGeneration;
        s_last.unPrefix = mstrPrefix.unLength;
        if (mstrPrefix.unLength > 0) {
            std::memcpy(s_last.strPrefix, mstrPrefix.strContent, mstrPrefix.unLength);
        }
        s_last.pEntry = pFound;
    }
    return pFound;
}

}  // namespace

uint32_t HRLN_MCB_MatchExtension(const char* a_strURL, char* a_strPattern, uint32_t a_unPatternLength,
                                 uint32_t* a_punMatchedLength, uint32_t* a_pbStop)
{
    uint32_t unIgnored = 0;
    uint32_t* punMatched = a_punMatchedLength != nullptr ? a_punMatchedLength : &unIgnored;
    uint32_t* pbStop = a_pbStop != nullptr ? a_pbStop : &unIgnored;
    *punMatched = 0;
    *pbStop = 0;
    HRLN_GUARD_PTR_RET(MODULE_MCB, a_strURL, 0);
    HRLN_GUARD_PTR_RET(MODULE_MCB, a_strPattern, 0);
    if (a_unPatternLength == 0 || a_strPattern[0] != '|') {
        *pbStop = MatchPlain(a_strURL, a_strPattern, a_unPatternLength, punMatched) ? 1 : 0;
        return *pbStop;
    }
    // "|token|token|": the tokens are read in place, the pattern stays as it is.
    for (uint32_t unStart = 1; unStart < a_unPatternLength;) {
        const char* strToken = a_strPattern + unStart;
        const char* strBar = static_cast<const char*>(std::memchr(strToken, '|', a_unPatternLength - unStart));
        const uint32_t unToken = strBar != nullptr ? static_cast<uint32_t>(strBar - strToken) : a_unPatternLength - unStart;
        if (unToken > 0 && strToken[0] == '.') {
            if (MatchExtensionToken(a_strURL, strToken, unToken, punMatched)) {
                return 1;
            }
        } else if (unToken > 0 && MatchPlain(a_strURL, strToken, unToken, punMatched)) {
            *pbStop = 1;
            return 1;
        }
        unStart += unToken + 1;
    }
    return 0;
}

HRESULT32 HRLN_MCB_SelectApplication(char* a_strPath, HRLN_PFN_APP_CALL_ENTRY* a_pfpCallEntry, void** a_ppvCallCookie,
                                     void** a_ppvHandle, char** a_pstrPathInfo)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_pfpCallEntry);
    HRLN_GUARD_PTR(MODULE_MCB, a_ppvCallCookie);
    HRLN_GUARD_PTR(MODULE_MCB, a_ppvHandle);
    HRLN_GUARD_PTR(MODULE_MCB, a_strPath);
    auto* pAfter = static_cast<HRLN_MCB_ENTRY*>(*a_ppvHandle);
    HRLN_MCB_ENTRY* pFallback = FindFallback();
    // The fallback comes last for a request: when it passed the request on too,
    // the walk ends instead of starting over behind the fallback's slot.
    if (pAfter != nullptr && pAfter == pFallback) {
        HRLN_FAIL(HRLN_LVL_INFO, MCB_RESULT(ST_NOT_FOUND), " Failed: Application not found!\n");
    }
    HRLN_MCB_ENTRY* pFound = nullptr;
    uint32_t unFoundLength = 0;
    for (uint64_t ullLeft = Candidates(a_strPath, pAfter); ullLeft != 0; ullLeft &= ullLeft - 1) {
        HRLN_MCB_ENTRY* pEntry = &HRLN_MCB_g_Applications.aEntries[std::countr_zero(ullLeft)];
        uint32_t unMatched = 0;
        uint32_t bStop = 0;
        if (pEntry->pvEntry == nullptr ||
            HRLN_MCB_MatchExtension(a_strPath, pEntry->strName, pEntry->unNameLength, &unMatched, &bStop) == 0) {
            continue;
        }
        pFound = pEntry;
        unFoundLength = unMatched;
        if (bStop != 0) {
            break;
        }
    }
    char* strPathInfo = a_strPath;
    if (pFound != nullptr) {
        strPathInfo = a_strPath + unFoundLength;
        if (unFoundLength != 0 && *strPathInfo != '\0' && pFound->strName[pFound->unNameLength - 1] != '/') {
            ++strPathInfo;
        }
    } else {
        pFound = pFallback;
    }
    if (pFound == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, MCB_RESULT(ST_NOT_FOUND), " Failed: Application not found!\n");
    }
    *a_pfpCallEntry = reinterpret_cast<HRLN_PFN_APP_CALL_ENTRY>(pFound->pvEntry);
    *a_ppvCallCookie = pFound->pvCookie;
    *a_ppvHandle = pFound;
    if (a_pstrPathInfo != nullptr) {
        *a_pstrPathInfo = strPathInfo;
    }
    return MCB_OK;
}

HRESULT32 HRLN_MCB_InitApplication(const char* a_strApplicationName, const char* a_strApplicationPath,
                                   HRLN_PFN_APP_INIT a_fpInitFunction, uintptr_t a_unParam)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_strApplicationName);
    HRLN_GUARD_PTR(MODULE_MCB, a_strApplicationPath);
    HRLN_GUARD_FN(MODULE_MCB, a_fpInitFunction);
    if (HRLN_MCB_FindEntry(&HRLN_MCB_g_Applications, a_strApplicationPath) != nullptr) {
        return MCB_RESULT(ST_APP_PATH_EXISTS);
    }
    const HRESULT32 result = HRLN_RETAG(a_fpInitFunction(a_strApplicationName, a_strApplicationPath, HRLN_g_pMCB, a_unParam),
                                        MODULE_MCB);
    if (HRLN_IS_SUCCESS(result)) {
        // Information, as the registration's own record: at the start's milestone
        // level a console would show one line per application before the first request.
        HRLN_LOG(HRLN_LVL_INFO, MODULE_MCB, "    Registering (STATIC       ) Application: '%s' with Path: '%s'.\n",
                 a_strApplicationName, a_strApplicationPath);
    }
    return result;
}

HRESULT32 HRLN_MCB_RegisterApplicationEx(const char* a_strUrl, HRLN_PFN_APP_CALL_ENTRY a_pfnCallEntry, void* a_pvCallCookie,
                                         HRLN_PFN_ENTRY_UNLOAD a_pfnUnload, uintptr_t a_hModule)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_strUrl);
    char strJoined[PATH_BUFFER_SIZE];
    if (!JoinWebsitePrefix(a_strUrl, strJoined)) {
        HRLN_FAIL(HRLN_LVL_FILE, MCB_RESULT(ST_TOO_SMALL), " Failed: Concatenating website prefix failed\n");
    }
    HRESULT32 result = HRLN_MCB_RegisterModuleHandle(a_hModule);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HRLN_MCB_ENTRY contents{};
    contents.pfnUnload = a_pfnUnload;
    contents.unType = HRLN_MODULE_TYPE_APPLICATION;
    contents.hModule = a_hModule;
    contents.pvEntry = reinterpret_cast<void*>(a_pfnCallEntry);
    contents.pvCookie = a_pvCallCookie;
    result = HRLN_MCB_AddEntry(&HRLN_MCB_g_Applications, strJoined, contents, nullptr);
    if (HRLN_IS_ERROR(result)) {
        HRLN_MCB_ClearModuleHandle(a_hModule);
        return result;
    }
    if (a_hModule == 0) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_MCB, "Registering (STATIC       ) Application: %s\n", strJoined);
    } else {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_MCB, "Registering (DLL: %p) Application: %s\n", reinterpret_cast<void*>(a_hModule),
                 strJoined);
    }
    return MCB_OK;
}

HRESULT32 HRLN_MCB_OnNewRequestWrapper(ECB* a_pECB, void* a_pvCookie)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_pvCookie);
    return HRLN_RETAG(reinterpret_cast<HRLN_PFN_APP_REQUEST>(a_pvCookie)(a_pECB), MODULE_MCB);
}

HRESULT32 HRLN_MCB_RegisterApplication(const char* a_strUrlPath, HRLN_PFN_APP_REQUEST a_pfnRequest,
                                       HRLN_PFN_ENTRY_UNLOAD a_pfnUnload, uintptr_t a_hModule)
{
    return HRLN_RETAG(HRLN_MCB_RegisterApplicationEx(a_strUrlPath, HRLN_MCB_OnNewRequestWrapper,
                                                     reinterpret_cast<void*>(a_pfnRequest), a_pfnUnload, a_hModule),
                      MODULE_MCB);
}

HRESULT32 HRLN_MCB_UnregisterApplication(const char* a_strUrlPath)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_strUrlPath);
    char strJoined[PATH_BUFFER_SIZE];
    if (!JoinWebsitePrefix(a_strUrlPath, strJoined)) {
        HRLN_FAIL(HRLN_LVL_FILE, MCB_RESULT(ST_TOO_SMALL), " Failed: Concatenating website prefix failed\n");
    }
    HRLN_MCB_ENTRY* pEntry = HRLN_MCB_FindEntry(&HRLN_MCB_g_Applications, strJoined);
    if (pEntry == nullptr) {
        HRLN_FAIL(HRLN_LVL_FILE, MCB_RESULT(ST_NOT_FOUND), "Cannot unregister application '%s': not found\n", strJoined);
    }
    if (HRLN_MCB_g_Applications.unToUnload > 0) {
        --HRLN_MCB_g_Applications.unToUnload;
    }
    HRLN_MCB_ClearEntry(pEntry);
    return MCB_OK;
}

HRESULT32 HRLN_MCB_RegisterExtension(const char* a_strName, HRLN_PFN_EXTENSION a_pfnCallback, void* a_pvCookie)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_strName);
    HRLN_MCB_ENTRY contents{};
    contents.unType = HRLN_MODULE_TYPE_EXTENSION;
    contents.pvEntry = reinterpret_cast<void*>(a_pfnCallback);
    contents.pvCookie = a_pvCookie;
    const HRESULT32 result = HRLN_MCB_AddEntry(&HRLN_MCB_g_Extensions, a_strName, contents, nullptr);
    if (HRLN_IS_SUCCESS(result)) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_MCB, "Registering            HTTP Extension:   %s\n", a_strName);
    }
    return result;
}

HRESULT32 HRLN_MCB_GetExtensionEntry(HRLN_PFN_EXTENSION* a_pfpExtensionCB, void** a_ppvExtensionCookie, void** a_ppvHandle)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_pfpExtensionCB);
    HRLN_GUARD_PTR(MODULE_MCB, a_ppvExtensionCookie);
    *a_pfpExtensionCB = nullptr;
    *a_ppvExtensionCookie = nullptr;
    HRLN_GUARD_PTR(MODULE_MCB, a_ppvHandle);
    // Past the last entry both outputs stay null: the caller's walk ends there.
    HRLN_MCB_ENTRY* pEntry = HRLN_MCB_NextEntry(&HRLN_MCB_g_Extensions, static_cast<HRLN_MCB_ENTRY*>(*a_ppvHandle));
    if (pEntry != nullptr) {
        *a_pfpExtensionCB = reinterpret_cast<HRLN_PFN_EXTENSION>(pEntry->pvEntry);
        *a_ppvExtensionCookie = pEntry->pvCookie;
        *a_ppvHandle = pEntry;
    }
    return MCB_OK;
}
