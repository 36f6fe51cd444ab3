// One input of the fuzz targets that run on the whole server as it runs (the
// library on a simulated controller in this process, with the end-to-end
// tests' applications). The connection targets put the input behind a fixed
// request head, write it over a real loopback connection, close the writing
// side and turn the server's loop until it closes the connection; the others
// hand the input to the running server's services the way its applications
// do with a request's body. Shared with the unit test that replays the corpora.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class ServerFuzzTarget {
    WsFrames,       // frames after a WebSocket upgrade to the echo application
    Multipart,      // a multipart/form-data upload body
    ChunkedBody,    // a chunked request body, read by the service's body readers
    SessionCookie,  // the Cookie header of a request (the session-cookie check)
    CertImport,     // an uploaded certificate or key: first byte the kind, second a password or none
    CciRequest,     // a command gateway request body, JSON or URL-encoded, parsed as the gateway does
    Params,         // a query, cookie, header or form text split into parameters and searched by name
    Login,          // a form login's body (first byte: JSON or URL-encoded), and the redirect whitelist on its bytes
};

// Starts the server once per process; false when it cannot start.
bool ServerFuzzStart();
// Stops it (the replay test: nothing may stay allocated).
void ServerFuzzStop();
// What the server answered on the connection (empty for the service targets).
std::string ServerFuzzOneInput(ServerFuzzTarget a_eTarget, const uint8_t* a_pData, size_t a_unSize);
