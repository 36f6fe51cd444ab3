// Redirects: targets checked against whitelists, absolute locations, and the
// "302 Object Moved" answer.
#include <cstring>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HTTPService/HTTPServiceInternal.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"

namespace {

// Decides whether a client may be sent to a given URL, and sends it there. The public verify
// methods choose a whitelist, from the caller or from HRLN_HTSRV_g, and pass it with the server's
// own addresses to HRLN_HTSRV_internal_VerifyRedirect, which refuses doubtful spellings first and
// compares with the entries last. Sending is a separate step that consults no whitelist:
// HRLN_HTSRV_SendObjectMoved can have HRLN_HTSRV_BuildLocation complete a path with scheme and
// host before it answers the request.
constexpr HRESULT32 REDIRECT_ALLOWED = HTSRV_CORE_OK;
constexpr const char* HOST_HEADER_ENTRY = "[HOSTHEADER]";

// Offset behind "://" when it occurs within the first 8 characters, else 0.
uint32_t SchemeEnd(const char* a_p, uint32_t a_unLength)
{
    const uint32_t unWindow = a_unLength < 8 ? a_unLength : 8;
    const void* pFound = memmem(a_p, unWindow, "://", 3);
    return pFound != nullptr ? static_cast<uint32_t>(static_cast<const char*>(pFound) - a_p) + 3 : 0;
}

// Length of the authority (host and port) at the start of a text.
uint32_t AuthorityLength(const char* a_p, uint32_t a_unLength)
{
    uint32_t n = 0;
    // strchr also finds the terminating zero of its set, so a zero byte ends the authority too.
    // "drive:5001/a" gives 10.
    while (n < a_unLength && std::strchr("/?#", a_p[n]) == nullptr) {
        ++n;
    }
    return n;
}

// A non-strict entry allows what begins with it up to a boundary: "http://drive"
// does not allow "http://drive.evil.example/".
bool PrefixAtBoundary(const char* a_pText, uint32_t a_unText, const char* a_strEntry, uint32_t a_unEntry, bool a_bEntryInAuthority)
{
    // An empty entry would be a prefix of every text, so it allows nothing.
    if (a_unEntry == 0 || a_unText < a_unEntry || std::memcmp(a_pText, a_strEntry, a_unEntry) != 0) {
        return false;
    }
    if (a_unText == a_unEntry || a_strEntry[a_unEntry - 1] == '/') {
        return true;
    }
    return std::strchr(a_bEntryInAuthority ? "/?#:" : "/?#", a_pText[a_unEntry]) != nullptr;
}

}  // namespace

// The checks in front of the loop hold whatever the whitelist says, and the comparisons rely on
// them, so they must stay first. A null a_abStrict makes all entries non-strict.
HRESULT32 HRLN_HTSRV_internal_VerifyRedirect(const HRLN_CORE_OWN_SERVERS& a_own, HRLN_STRARG a_strRedirect,
                                             const char* const* a_astrUrls, const bool* a_abStrict, uint32_t a_unCount)
{
    const char* pRedirect = MSTR_Raw(a_strRedirect);
    const uint32_t unRedirect = MSTR_Len(a_strRedirect);
    // An empty target names no other host. Leaving here also keeps the read of pRedirect[0] below
    // inside the text.
    if (unRedirect == 0) {
        return REDIRECT_ALLOWED;
    }
    // Browsers drop tabs and line breaks inside URLs, so "/\t/evil" would become "//evil".
    for (uint32_t i = 0; i < unRedirect; ++i) {
        if (HRLN_IsControl(pRedirect[i])) {
            HRLN_FAIL(HRLN_LVL_WARNING, HTSRV_REDIRECT_REFUSED, " Failed: Redirect contains control characters\n");
        }
    }
    // URL parsers disagree on a backslash ("/\host", "http://drive\@evil/": a
    // browser reads a slash, others a character of the user part): a target
    // with one is refused rather than read one way.
    if (std::memchr(pRedirect, '\\', unRedirect) != nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, HTSRV_REDIRECT_REFUSED, " Failed: Redirect contains a backslash\n");
    }
    // A path on this server needs no whitelist entry. The backslash test has to come before this,
    // or "/\host" would be allowed here.
    if (pRedirect[0] == '/') {
        // "//host" names another host to a browser.
        if (unRedirect > 1 && pRedirect[1] == '/') {
            HRLN_FAIL(HRLN_LVL_WARNING, HTSRV_REDIRECT_REFUSED, " Failed: Redirect names another host\n");
        }
        return REDIRECT_ALLOWED;
    }
    const uint32_t unScheme = SchemeEnd(pRedirect, unRedirect);
    // A relative target without a leading slash, such as "index.htm", is refused here too; it is
    // not completed.
    if (unScheme == 0) {
        HRLN_FAIL(HRLN_LVL_WARNING, HTSRV_REDIRECT_REFUSED, " Failed: Redirect contains no scheme!\n");
    }
    // A whitelisted host under another scheme ("data://drive/,...") is no page of the drive.
    const bool bWeb = (unScheme == 7 && HRLN_strnicmp(pRedirect, "http://", 7) == 0) ||
                      (unScheme == 8 && HRLN_strnicmp(pRedirect, "https://", 8) == 0);
    if (!bWeb) {
        HRLN_FAIL(HRLN_LVL_WARNING, HTSRV_REDIRECT_REFUSED, " Failed: Redirect is no http or https URL\n");
    }
    const char* pHost = pRedirect + unScheme;
    const uint32_t unHost = AuthorityLength(pHost, unRedirect - unScheme);
    if (unHost == 0) {
        HRLN_FAIL(HRLN_LVL_WARNING, HTSRV_REDIRECT_REFUSED, " Failed: Given redirect is too short\n");
    }
    // A user part ("http://drive:@evil.example/") hides the real host.
    if (std::memchr(pHost, '@', unHost) != nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, HTSRV_REDIRECT_REFUSED, " Failed: Redirect contains user information\n");
    }
    for (uint32_t i = 0; i < a_unCount; ++i) {
        const char* strEntry = a_astrUrls[i];
        if (strEntry == nullptr) {
            continue;
        }
        const uint32_t unEntry = static_cast<uint32_t>(std::strlen(strEntry));
        const bool bStrict = a_abStrict != nullptr && a_abStrict[i];
        // The entry's name is kept for the files that have it: it stands for
        // this server's own addresses and ports, never the client's Host header.
        if (std::strcmp(strEntry, HOST_HEADER_ENTRY) == 0) {
            if (HRLN_CORE_NamesOwnServer(a_own, std::string_view(pRedirect, unRedirect))) {
                return REDIRECT_ALLOWED;
            }
            continue;
        }
        const uint32_t unEntryScheme = SchemeEnd(strEntry, unEntry);
        const char* pText = unEntryScheme != 0 ? pRedirect : pHost;
        const uint32_t unText = unEntryScheme != 0 ? unRedirect : unHost;
        if (bStrict) {
            // Strict means equal byte for byte, including case: a strict "drive" does not allow
            // "drive:5001".
            if (unText == unEntry && std::memcmp(pText, strEntry, unEntry) == 0) {
                return REDIRECT_ALLOWED;
            }
            continue;
        }
        const bool bEntryInAuthority =
            unEntryScheme == 0 || AuthorityLength(strEntry + unEntryScheme, unEntry - unEntryScheme) == unEntry - unEntryScheme;
        if (PrefixAtBoundary(pText, unText, strEntry, unEntry, bEntryInAuthority)) {
            return REDIRECT_ALLOWED;
        }
    }
    HRLN_FAIL(HRLN_LVL_WARNING, HTSRV_REDIRECT_REFUSED, " Failed: Redirect not in whitelist\n");
}

// A null name selects the first list without a name, which serves as the default. Of several lists
// with the same name the first wins. The pointer leads into HRLN_HTSRV_g, so it holds until
// FreeWhitelists empties the table.
HRESULT32 HRLN_HTSRV_FindWhitelist(const char* a_strName, uint32_t a_unNameLen, const HTSRV_WHITELIST** a_ppList)
{
    *a_ppList = nullptr;
    for (uint32_t i = 0; i < HRLN_HTSRV_g.unWhitelists; ++i) {
        const HTSRV_WHITELIST& list = HRLN_HTSRV_g.aWhitelists[i];
        const bool bMatch = a_strName == nullptr
                                ? list.strName == nullptr
                                : list.strName != nullptr && std::strlen(list.strName) == a_unNameLen &&
                                      std::memcmp(list.strName, a_strName, a_unNameLen) == 0;
        if (bMatch) {
            *a_ppList = &list;
            return HTSRV_OK;
        }
    }
    return HTSRV_NOT_FOUND;
}

namespace {

// The servers as the request's connection sees them.
HRLN_CORE_OWN_SERVERS OwnServers(const ECB* a_pECB)
{
    HRLN_CORE_SERVER_ENTRY* aServers = nullptr;
    uint32_t unServers = 0;
    HRLN_GetOption(HRLN_g_pMCB, HRLN_OPTION_SERVERS, &aServers, &unServers);
    return {aServers, aServers != nullptr ? unServers : 0, HRLN_ECB_LocalAddress(a_pECB)};
}

MSTR HostHeader(ECB* a_pECB)
{
    MSTR host = MSTR_View("", 0);
    if (a_pECB != nullptr) {
        a_pECB->HTTP_GetHTTPHeader(a_pECB->ConnId, "host", &host);
    }
    return host.strContent != nullptr ? host : MSTR_View("", 0);
}

}  // namespace

// A list from the caller replaces the configured one, and its entries are non-strict. Otherwise
// the unnamed list is fetched before the target is looked at, so without such a list even
// "/index.htm" is refused.
HRESULT32 HRLN_HTSRV_VerifyRedirect(ECB* a_pECB, HRLN_STRARG a_mstrRedirect, const char* const* a_astrUrls, uint32_t a_unCount)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pECB);
    HRLN_GUARD_PTR(MODULE_CORE, a_mstrRedirect);
    const HRLN_CORE_OWN_SERVERS own = OwnServers(a_pECB);
    if (a_astrUrls != nullptr && a_unCount != 0) {
        return HRLN_HTSRV_internal_VerifyRedirect(own, a_mstrRedirect, a_astrUrls, nullptr, a_unCount);
    }
    const HTSRV_WHITELIST* pList = nullptr;
    if (HRLN_IS_ERROR(HRLN_HTSRV_FindWhitelist(nullptr, 0, &pList))) {
        HRLN_FAIL(HRLN_LVL_WARNING, HTSRV_REDIRECT_REFUSED, " Failed: Fetching default whitelist failed\n");
    }
    return HRLN_HTSRV_internal_VerifyRedirect(own, a_mstrRedirect, pList->astrUrls, pList->abStrict, pList->unCount);
}

HRESULT32 HRLN_HTSRV_VerifyRedirectByName(ECB* a_pECB, HRLN_STRARG a_mstrRedirect, HRLN_STRARG a_strWhitelist)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pECB);
    HRLN_GUARD_PTR(MODULE_CORE, a_mstrRedirect);
    HRLN_GUARD_PTR(MODULE_CORE, a_strWhitelist);
    const HTSRV_WHITELIST* pList = nullptr;
    // An unknown name refuses the redirect; there is no fallback to the default list, which may
    // allow other hosts.
    if (HRLN_IS_ERROR(HRLN_HTSRV_FindWhitelist(MSTR_Raw(a_strWhitelist), MSTR_Len(a_strWhitelist), &pList))) {
        HRLN_FAIL(HRLN_LVL_WARNING, HTSRV_REDIRECT_REFUSED, " Failed: Cannot find requested whitelist\n");
    }
    return HRLN_HTSRV_internal_VerifyRedirect(OwnServers(a_pECB), a_mstrRedirect, pList->astrUrls, pList->abStrict, pList->unCount);
}

HRESULT32 HRLN_HTSRV_BuildLocation(ECB* a_pECB, HRLN_STRARG a_mstrOrigLocation, MSTR* a_mstrNewLocation)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_mstrNewLocation);
    HRLN_GUARD_PTR(MODULE_CORE, a_pECB);
    HRLN_GUARD_PTR(MODULE_CORE, a_mstrOrigLocation);
    const HRLN_STRING_IF& str = HTSRV_Str();
    str.SetLength(a_mstrNewLocation, 0);
    const char* pGiven = MSTR_Raw(a_mstrOrigLocation);
    const uint32_t unGiven = MSTR_Len(a_mstrOrigLocation);
    if (SchemeEnd(pGiven, unGiven) == 0) {
        const bool bTls = a_pECB->HTTP_IsFlagSet(a_pECB->ConnId, HRLN_FLAG_TLS) != 0;
        const char* strScheme = bTls ? "https://" : "http://";
        const MSTR host = HostHeader(a_pECB);
        str.strcatFromBuffer(a_mstrNewLocation, strScheme, static_cast<uint32_t>(std::strlen(strScheme)));
        str.strcatFromBuffer(a_mstrNewLocation, host.strContent, host.unLength);
        // A leading backslash counts as a slash here, so no second separator is put in front of
        // it.
        if (unGiven == 0 || (pGiven[0] != '/' && pGiven[0] != '\\')) {
            str.strcatFromBuffer(a_mstrNewLocation, "/", 1);
        }
    }
    const HRESULT32 result = str.strcatFromBuffer(a_mstrNewLocation, pGiven, unGiven);
    // Truncation has to be asked for beside the error test: a cut URL would lead to a different
    // page, so it counts as a failure.
    return HRLN_IS_ERROR(result) || HRLN_HAS_STATUS(result, ST_TRUNCATED) ? HRLN_RESULT(ST_NO_MEMORY, MODULE_CORE) : HTSRV_CORE_OK;
}

// Once the parameter guards have passed, this method disposes of the request: it is answered, or
// closed on a failure. The guards themselves return with the request untouched.
HRESULT32 HRLN_HTSRV_SendObjectMoved(ECB** a_ppECB, HRLN_STRARG a_mstrDestination, uint32_t a_bBuild)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_ppECB);
    HRLN_GUARD_PTR(MODULE_CORE, *a_ppECB);
    HRLN_GUARD_PTR(MODULE_CORE, a_mstrDestination);
    HRESULT32 result = HTSRV_CORE_OK;
    const char* pDestination = MSTR_Raw(a_mstrDestination);
    const uint32_t unDestination = MSTR_Len(a_mstrDestination);
    MSTR* pmstrBuilt = nullptr;
    // The failures from here on set result and run on to the common exit instead of returning,
    // because the connection must be closed and the built string freed there.
    if (unDestination > HRLN_MAX_URL_LEN) {
        result = HRLN_RESULT(ST_NO_MEMORY, MODULE_CORE);
        HRLN_BAILOUT(HRLN_LVL_WARNING, result, "( MSTR_Len(a_mstrDestination) > HRLN_MAX_URL_LEN ) was TRUE:\n    Destination string too large.\n");
    } else if (std::memchr(pDestination, '\r', unDestination) != nullptr || std::memchr(pDestination, '\n', unDestination) != nullptr) {
        // The destination becomes the value of a header line, and a line break would end that line
        // and begin another.
        result = HTSRV_REDIRECT_REFUSED;
        HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Redirect contains control characters\n");
    } else if (a_bBuild != 0) {
        result = HRLN_RETAG(HTSRV_Str().Create(HRLN_MAX_URL_LEN, &pmstrBuilt), MODULE_CORE);
        if (!HRLN_IS_ERROR(result)) {
            result = HRLN_HTSRV_BuildLocation(*a_ppECB, a_mstrDestination, pmstrBuilt);
        }
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: building location failed\n");
        }
    }
    if (HRLN_IS_ERROR(result)) {
        HTSRV_Str().Free(&pmstrBuilt);
        (*a_ppECB)->HTTP_CloseConnection(a_ppECB, nullptr);
        return result;
    }
    // This copies the descriptor and not the text behind it, so the built string must live until
    // HTTP_SendResponse has returned.
    const MSTR location = pmstrBuilt != nullptr ? *pmstrBuilt : MSTR_View(pDestination, unDestination);
    HRLN_LOG(HRLN_LVL_INFO, MODULE_CORE, "Redirecting to %.*s\n", static_cast<int>(location.unLength), location.strContent);
    result = (*a_ppECB)->HTTP_SendResponse(a_ppECB, nullptr, "302 Object Moved", "text/html", "location", &location);
    HTSRV_Str().Free(&pmstrBuilt);
    // Sending may already have taken the request and cleared the pointer; it is closed here only
    // if it is still held.
    if (HRLN_IS_ERROR(result) && *a_ppECB != nullptr) {
        (*a_ppECB)->HTTP_CloseConnection(a_ppECB, nullptr);
    }
    return HRLN_RETAG(result, MODULE_CORE);
}
