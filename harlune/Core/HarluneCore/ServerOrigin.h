// Whether a URL names this server: the one rule for the origin of a login or
// a logout and for the redirect whitelist's entry "[HOSTHEADER]". A client's
// Host header never decides: a page of another name that resolves to the
// drive sends its own name there.
#pragma once

#include <string_view>

#include "harlune/Core/HarluneCore/HrlnConfig.h"

// The servers of the configuration as seen from one connection: its local
// address (as text) picks the servers that could have taken it.
struct HRLN_CORE_OWN_SERVERS {
    const HRLN_CORE_SERVER_ENTRY* aServers;
    uint32_t unServers;
    std::string_view local;
};

// Whether the server takes connections on the local address: the same
// address, a wildcard address, or the loopback name for a loopback address.
bool HRLN_CORE_ServerTakes(const HRLN_CORE_SERVER_ENTRY& a_server, std::string_view a_local);

// Whether a name is one configured for the server (each with its own case rule).
bool HRLN_CORE_IsServerHostname(const HRLN_CORE_SERVER_ENTRY& a_server, std::string_view a_name);

// Whether a URL ("scheme://host[:port]..."; an Origin, a Referer, a redirect
// target) names one of these servers: the scheme and port of a server that
// takes the local address (https for a TLS server, a missing port the
// scheme's own), and as host that address, "localhost" on a loopback one, or
// a host name configured for that server.
bool HRLN_CORE_NamesOwnServer(const HRLN_CORE_OWN_SERVERS& a_own, std::string_view a_url);
