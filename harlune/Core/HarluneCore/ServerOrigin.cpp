// Whether a URL names this server (see ServerOrigin.h).
#include "harlune/Core/HarluneCore/ServerOrigin.h"

#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/String.h"

namespace {

// Splits a URL into TLS flag, host and port, then looks for a configured server that matches all
// three as seen from one connection. ReadAuthority does the splitting and refuses odd shapes, so a
// URL it cannot read matches nothing. HRLN_CORE_NamesOwnServer walks the servers and asks
// HRLN_CORE_ServerTakes whether one listens on the local address, and HRLN_CORE_IsServerHostname
// whether the host is a name of that same server. The functions keep no state and hold only views
// into the caller's text.
constexpr uint32_t MAX_PORT = 65535;

bool StartsWithNoCase(std::string_view a_text, std::string_view a_prefix)
{
    return a_text.size() >= a_prefix.size() && HRLN_AsciiEqualNoCase(a_text.substr(0, a_prefix.size()), a_prefix);
}

// The parts of a URL's authority; false for any other shape (a user part, a
// port that is not digits, no host).
struct AUTHORITY {
    bool bTls;
    std::string_view host;
    uint32_t unPort;
};

bool ReadAuthority(std::string_view a_url, AUTHORITY* a_pAuthority)
{
    constexpr std::string_view HTTP = "http://";
    constexpr std::string_view HTTPS = "https://";
    a_pAuthority->bTls = StartsWithNoCase(a_url, HTTPS);
    if (!a_pAuthority->bTls && !StartsWithNoCase(a_url, HTTP)) {
        return false;
    }
    a_url.remove_prefix(a_pAuthority->bTls ? HTTPS.size() : HTTP.size());
    std::string_view host = a_url.substr(0, a_url.find_first_of("/?#"));
    if (host.find('@') != std::string_view::npos) {
        return false;
    }
    a_pAuthority->unPort = a_pAuthority->bTls ? 443 : 80;
    const size_t unColon = host.rfind(':');
    // A ']' after the last colon means that the colon belongs to an IPv6 literal: "[::1]" has no
    // port, "[::1]:8443" has one.
    if (unColon != std::string_view::npos && host.find(']', unColon) == std::string_view::npos) {
        const std::string_view digits = host.substr(unColon + 1);
        host = host.substr(0, unColon);
        uint32_t unPort = 0;
        for (const char ch : digits) {
            unPort = unPort * 10 + static_cast<uint32_t>(ch - '0');
            // Checked at each digit, so the sum stays small: "70000" fails at its fifth digit,
            // long before 32 bits could overflow.
            if (!HRLN_IsDigit(ch) || unPort > MAX_PORT) {
                return false;
            }
        }
        if (!digits.empty()) {
            a_pAuthority->unPort = unPort;
        }
    }
    a_pAuthority->host = host;
    return !host.empty();
}

}  // namespace

bool HRLN_CORE_ServerTakes(const HRLN_CORE_SERVER_ENTRY& a_server, std::string_view a_local)
{
    if (a_server.pmstrAddress == nullptr) {
        return false;
    }
    const MSTR mstrLocal = MSTR_View(a_local.data(), static_cast<uint32_t>(a_local.size()));
    const std::string_view address(MSTR_Raw(a_server.pmstrAddress), MSTR_Len(a_server.pmstrAddress));
    return address == a_local || HRLN_MSTR_IsAnyAddress(a_server.pmstrAddress) != 0 ||
           (HRLN_AsciiEqualNoCase(address, "localhost") && HRLN_MSTR_IsLoopbackAddress(&mstrLocal) != 0);
}

bool HRLN_CORE_IsServerHostname(const HRLN_CORE_SERVER_ENTRY& a_server, std::string_view a_name)
{
    for (uint32_t i = 0; i < a_server.unHostnameCount; ++i) {
        const HRLN_CORE_HOSTNAME& entry = a_server.aHostnames[i];
        const MSTR* pmstrEntry = entry.pmstrHostname;
        // Comparing lengths first means that only a whole name matches, never a prefix or a
        // suffix.
        if (pmstrEntry == nullptr || pmstrEntry->unLength != a_name.size()) {
            continue;
        }
        const std::string_view name(pmstrEntry->strContent, pmstrEntry->unLength);
        if (entry.bIgnoreCase != 0 ? HRLN_AsciiEqualNoCase(name, a_name) : name == a_name) {
            return true;
        }
    }
    return false;
}

bool HRLN_CORE_NamesOwnServer(const HRLN_CORE_OWN_SERVERS& a_own, std::string_view a_url)
{
    AUTHORITY authority{};
    if (a_own.aServers == nullptr || a_own.local.empty() || !ReadAuthority(a_url, &authority)) {
        return false;
    }
    // The browser resolves "localhost" itself, to a loopback address.
    const bool bLoopback = a_own.local.substr(0, 4) == "127." || a_own.local == "::1";
    const bool bAddress = authority.host == a_own.local || (bLoopback && HRLN_AsciiEqualNoCase(authority.host, "localhost"));
    for (uint32_t i = 0; i < a_own.unServers; ++i) {
        const HRLN_CORE_SERVER_ENTRY& server = a_own.aServers[i];
        const bool bTls = (server.unFlags & HRLN_SERVER_FLAG_SECURE) != 0;
        if (server.unPort == authority.unPort && bTls == authority.bTls && HRLN_CORE_ServerTakes(server, a_own.local) &&
            (bAddress || HRLN_CORE_IsServerHostname(server, authority.host))) {
            return true;
        }
    }
    return false;
}
