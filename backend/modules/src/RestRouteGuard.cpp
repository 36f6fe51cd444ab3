#include "backend/modules/src/RestRouteGuard.h"

#include <array>
#include <bitset>
#include <cstring>
#include <iterator>
#include <memory>
#include <type_traits>
#include <string_view>

#include "backend/modules/src/CWebServerHRServices.h"
#include "backend/modules/src/CWebserverPrivilegeHandler.h"
#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/UserDataBase.h"

// clang-format off
const UrlPrivilegeEntry UrlPrivilegeTable[URL_PRIVILEGE_ENTRIES] = {
    // GET
    {"/CONTROLAPP", 1, 0, {"units"}},
    {"/DRVPARAMETERAPP/GETALLPARAMLISTS", 1, 0, {}},
    {"/DRIVESTATUSAPP/CONNECTIONS", 1, 0, {}},
    {"/DRIVESTATUSAPP/DRIVESTATUS", 1, 0, {}},
    {"/DRIVESTATUSAPP/DRIVESTATUSMODULE", 1, 0, {}},
    {"/KPVSETTINGS", 8, 0, {}},
    {"/SUPPORTAPP", 1, 0, {}},
    {"/SUPPORTAPP/READOSS", 1, 0, {}},
    {"/WEBAPPSETTINGS", 1, 1, {}},
    {"/CCIAPP", 0, 1, {"qrcode", "file", "originalfile", "cmdhandler"}},
    // No "release" query: the gateway answers it 501, so the guard lets none through.
    {nullptr, 0, 0, {}},
    {"/DIAGNOSTICAPP/alarms_drive", 1, 0, {"activeonly"}},
    {"/DIAGNOSTICAPP/diag_buffer", 1, 0, {}},
    {"/MDPAPP", 1, 0, {"type", "lang", "forced", "compressed", "filter"}},
    {"/PARAMETERAPP", 1, 0, {"PAGE", "GET", "UID"}},
    {"/RTCAPP", 1, 1, {}},
    {"/SETUPAPP/ipconnections", 1, 0, {}},
    {"/SETUPAPP/getntp", 1, 1, {}},
    {"/STATUSAPP", 0, 1, {"type", "pages", "uid"}},
    {"/ruvo/me", 0, 1, {}},
    {"/ruvo/users", 9, 0, {}},
    {"/ruvo/users/{name}", 9, 0, {}},
    {"/ruvo/groups", 9, 0, {}},
    {"/ruvo/users/{name}/groups", 9, 0, {}},
    {"/ruvo/pwrules", 1, 1, {}},
    {"/ruvo/anoninfo", 1, 1, {}},
    {"/ruvo/attributes", 9, 0, {}},
    {"/ruvo/attributes/{name}", 9, 0, {}},
    {"/HANDBOOK/available", 1, 0, {"lang"}},
    // The gateway's Info polls: its answer is for everyone.
    {"/CCIAPP", 0, 1, {"cmdhandler", "dashboard", "driveinfo", "qrcode"}},
    {nullptr, 0, 0, {}},
    {nullptr, 0, 0, {}},
    {nullptr, 0, 0, {}},
    // POST
    {"/CDGROUPAPP", 0, 1, {}},
    {"/DRIVESTATUSAPP/DRIVESTATUS", 8, 0, {}},
    {"/DRIVESTATUSAPP/DRIVESTATUSMODULE", 8, 0, {}},
    {"/DRVPARAMETERAPP/SAVEALLPARAMLISTS", 3, 0, {}},
    {"/KPVSETTINGS", 8, 0, {}},
    {"/PARAMETERAPP", 0, 0, {}},
    {"/SETUPAPP/setntp", 6, 0, {}},
    {"/SUPPORTAPP", 8, 0, {}},
    {"/WEBAPPSETTINGS", 8, 1, {}},
    {"/formlogin", 0, 0, {"logout"}},
    {"/CCIAPP", 0, 1, {"command", "counter"}},
    {"/CONTROLAPP", 2, 0, {"uid", "command"}},
    {"/RESTOREAPP", 6, 0, {}},
    {"/SETUPAPP/isetup", 0, 1, {}},
    {"/SETUPAPP/setNetwork", 6, 0, {}},
    {"/SETPARAMVALUE", 6, 0, {}},
    {"/UPDATEVALUES", 1, 1, {}},
    {"/ruvo/users", 9, 0, {}},
    {"/ruvo/groups", 9, 0, {}},
    {"/ruvo/users/{name}/groups", 9, 0, {}},
    {"/ruvo/initsetup", 9, 1, {}},
    {"/ruvo/disableanon", 9, 1, {}},
    {"/ruvo/secwiz-setup", 6, 1, {}},
    // PUT
    {"/ruvo/users/{name}", 9, 0, {}},
    {"/ruvo/users/{name}/groups", 9, 0, {}},
    {"/ruvo/pwrules", 9, 0, {}},
    {"/ruvo/pwchange", 1, 0, {}},
    {"/ruvo/attributes", 9, 0, {}},
    // DELETE
    {"/ruvo/users/{name}", 9, 0, {}},
    {"/ruvo/users/{name}/groups/{group}", 9, 0, {}},
    {"/ruvo/groups/{groupname}", 9, 0, {}},
};
// clang-format on

namespace {

constexpr size_t GUARD_MAX_PATH = 512;

struct Block {
    uint32_t unFirst;
    uint32_t unCount;
};

// The table's blocks, in table order.
constexpr Block kBlocks[] = {{0, 33}, {33, 23}, {56, 5}, {61, 3}};

// The block index of a method; false for a method without a block.
bool BlockOf(uint32_t a_unMethod, size_t* a_punBlock)
{
    switch (a_unMethod) {
    case HRLN_HTTP_METHOD_GET:
        *a_punBlock = 0;
        return true;
    case HRLN_HTTP_METHOD_POST:
        *a_punBlock = 1;
        return true;
    case HRLN_HTTP_METHOD_PUT:
        *a_punBlock = 2;
        return true;
    case HRLN_HTTP_METHOD_DELETE:
        *a_punBlock = 3;
        return true;
    default:
        return false;
    }
}

// The next segment between slashes of a_rest, which moves past it; empty ones
// (repeated or trailing slashes) are skipped. Empty when none is left.
std::string_view NextSegment(std::string_view& a_rest)
{
    while (!a_rest.empty() && a_rest.front() == '/') {
        a_rest.remove_prefix(1);
    }
    const std::string_view segment = a_rest.substr(0, std::min(a_rest.find('/'), a_rest.size()));
    a_rest.remove_prefix(segment.size());
    return segment;
}

bool IsPlaceholder(std::string_view a_segment)
{
    return a_segment.size() >= 2 && a_segment.front() == '{' && a_segment.back() == '}';
}

// An entry of the table as the walk reads it: its texts measured and its
// first segment split off once, not for every request.
struct GuardEntry {
    const UrlPrivilegeEntry* pEntry = nullptr;  // null: unused
    std::string_view path;
    std::string_view first;  // its first segment
    bool bOneSegment = false;
    std::array<std::string_view, std::extent_v<decltype(UrlPrivilegeEntry::astrQueryNames)>> queryNames{};
    bool bAnyQueryName = false;
};

// The table's entries per method block, and per block the first characters
// (either case) its paths can begin with: most requests (static files) name
// none of them and leave at once.
struct GuardTable {
    std::array<GuardEntry, URL_PRIVILEGE_ENTRIES> entries{};
    std::array<std::bitset<256>, 4> firstChars{};
    std::array<bool, 4> bAnyFirst{};  // a path of the block begins with "{name}": no character rules out

    explicit GuardTable(const UrlPrivilegeEntry* a_pTable)
    {
        for (uint32_t i = 0; i < URL_PRIVILEGE_ENTRIES; ++i) {
            const UrlPrivilegeEntry& source = a_pTable[i];
            if (source.strPath == nullptr || *source.strPath == '\0') {
                continue;
            }
            GuardEntry& entry = entries[i];
            entry.pEntry = &source;
            entry.path = source.strPath;
            std::string_view rest = entry.path;
            entry.first = NextSegment(rest);
            entry.bOneSegment = !entry.first.empty() && NextSegment(rest).empty();
            for (size_t k = 0; k < entry.queryNames.size(); ++k) {
                if (source.astrQueryNames[k] != nullptr) {
                    entry.queryNames[k] = source.astrQueryNames[k];
                    entry.bAnyQueryName = true;
                }
            }
            const size_t unBlock = BlockIndexOf(i);
            if (entry.first.empty() || IsPlaceholder(entry.first)) {
                bAnyFirst[unBlock] = true;
            } else {
                firstChars[unBlock].set(static_cast<unsigned char>(HRLN_AsciiLower(entry.first.front())));
                firstChars[unBlock].set(static_cast<unsigned char>(HRLN_AsciiUpper(entry.first.front())));
            }
        }
    }

    static size_t BlockIndexOf(uint32_t a_unEntry)
    {
        size_t unBlock = 0;
        while (unBlock + 1 < std::size(kBlocks) && a_unEntry >= kBlocks[unBlock + 1].unFirst) {
            ++unBlock;
        }
        return unBlock;
    }

    // Whether some entry of the block can match a path whose first segment
    // is a_first (matching needs that segment equal to, or beginning with,
    // the entry's first one).
    bool MayMatch(size_t a_unBlock, std::string_view a_first) const
    {
        return !a_first.empty() && (bAnyFirst[a_unBlock] || IsPlaceholder(a_first) ||
                                    firstChars[a_unBlock].test(static_cast<unsigned char>(a_first.front())));
    }
};

// The whole path against the entry, segment by segment.
bool PathMatches(std::string_view a_request, const GuardEntry& a_entry)
{
    std::string_view rest = a_entry.path;
    for (std::string_view segment = NextSegment(rest); !segment.empty(); segment = NextSegment(rest)) {
        const std::string_view requested = NextSegment(a_request);
        if (requested.empty() ||
            (!IsPlaceholder(segment) && !IsPlaceholder(requested) && !HRLN_AsciiEqualNoCase(segment, requested))) {
            return false;
        }
    }
    return NextSegment(a_request).empty();
}

// An application's own path (an entry of one segment) that the request's
// first segment begins with, as the application table chooses by prefix
// ("/RTCAPP/x" and "/RTCAPPx" reach the application of "/RTCAPP").
bool PrefixMatches(std::string_view a_request, const GuardEntry& a_entry)
{
    const std::string_view first = NextSegment(a_request);
    return a_entry.bOneSegment && !IsPlaceholder(a_entry.first) && first.size() >= a_entry.first.size() &&
           HRLN_AsciiEqualNoCase(first.substr(0, a_entry.first.size()), a_entry.first);
}

// Every parameter of the target's query must be allowed by the entry: padding
// with allowed names must not carry an unknown one through. A name passes when
// it is a leading part of an allowed name; an empty parameter passes when the
// entry allows any.
bool QueryAllowed(const GuardEntry& a_entry, const char* a_strTarget)
{
    const char* pQuery = a_strTarget != nullptr ? std::strchr(a_strTarget, '?') : nullptr;
    if (pQuery == nullptr) {
        return true;
    }
    std::string_view query(pQuery + 1);
    for (;;) {
        const size_t unAmp = query.find('&');
        const std::string_view parameter = query.substr(0, unAmp);
        const std::string_view name = parameter.substr(0, parameter.find('='));
        bool bPasses = name.empty() && a_entry.bAnyQueryName;
        for (const std::string_view allowed : a_entry.queryNames) {
            if (!bPasses && !name.empty() && name.size() <= allowed.size() &&
                HRLN_AsciiEqualNoCase(name, allowed.substr(0, name.size()))) {
                bPasses = true;
            }
        }
        if (!bPasses) {
            return false;
        }
        if (unAmp == std::string_view::npos) {
            return true;
        }
        query.remove_prefix(unAmp + 1);
    }
}

}  // namespace

int32_t RestRouteGuard(const UrlPrivilegeEntry* a_pTable, ECB* a_pECB)
{
    if (a_pECB == nullptr || a_pTable == nullptr) {
        return -1;
    }
    size_t unBlock = 0;
    if (!BlockOf(HRLN_ECB_Method(a_pECB), &unBlock)) {
        return 1;
    }
    std::string_view path(a_pECB->strPath, strnlen(a_pECB->strPath, GUARD_MAX_PATH));
    path = path.substr(0, path.find('?'));
    if (path.size() < 2) {
        return 0;
    }
    // The shipped table is constant data: read once. Any other is read for the call.
    static const GuardTable s_shipped(UrlPrivilegeTable);
    std::unique_ptr<GuardTable> pOther;
    const GuardTable& table = a_pTable == UrlPrivilegeTable ? s_shipped : *(pOther = std::make_unique<GuardTable>(a_pTable));
    std::string_view rest = path;
    if (!table.MayMatch(unBlock, NextSegment(rest))) {
        return 0;
    }
    // A failed query check tries the next entry of the same path: two entries
    // of one path may allow different parameters. A path no entry names is
    // guarded as its application's own path: an application takes every path
    // that begins with its prefix.
    const Block block = kBlocks[unBlock];
    const UrlPrivilegeEntry* pEntry = nullptr;
    bool bPathKnown = false;
    for (const auto matches : {PathMatches, PrefixMatches}) {
        for (uint32_t i = block.unFirst; i < block.unFirst + block.unCount && pEntry == nullptr; ++i) {
            const GuardEntry& entry = table.entries[i];
            if (entry.pEntry == nullptr || !matches(path, entry)) {
                continue;
            }
            bPathKnown = true;
            if (QueryAllowed(entry, a_pECB->strQueryString)) {
                pEntry = entry.pEntry;
            }
        }
        if (bPathKnown) {
            break;
        }
    }
    if (pEntry == nullptr) {
        return bPathKnown ? -1 : 0;
    }
    if (std::strcmp(a_pECB->strRemoteAddr, "127.0.0.1") != 0 && !IsFirstSetupDone()) {
        return pEntry->bOpenBeforeFirstSetup != 0 ? 0 : 404;
    }
    if (a_pECB->strQueryString != nullptr && std::strcmp(a_pECB->strQueryString, "/ruvo/pwchange") == 0) {
        return 0;
    }
    // The session the login found for the request, with what it may do now.
    return pEntry->unPrivilege == 0 || CWebserverPrivilegeHandler::sessionHolds(a_pECB->hUser, pEntry->unPrivilege) ? 0 : 403;
}

bool IsFirstSetupDone()
{
    const HRLN_AUTHENTICATION_IF* pAuth = CWebServerHRServices::getAuthService();
    const auto* pUserDB = static_cast<const HRLN_USERDATABASE_IF*>(CWebServerHRServices::getUserDBService());
    if (pAuth == nullptr || pUserDB == nullptr) {
        return false;
    }
    HRLN_USER_HANDLE hSystem = 0;
    pAuth->GetSystemUserHandle(&hSystem);
    return HRLN_XUDB_FirstSetupDone(*pUserDB, hSystem);
}
