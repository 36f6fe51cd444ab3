// Header field checks and the rebuilt request head.
#include "harlune/Packages/H2/H2Request.h"

#include <cstring>
#include <string_view>

#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"

namespace {

// Checks decoded HTTP/2 field lists and turns an accepted one into a textual, HTTP/1-style request
// head. HRLN_H2_ValidateHeaders goes first: it refuses malformed lists and collects the
// pseudo-headers that the other two head functions take as input. HRLN_H2_RebuiltHeadLength then
// gives the size of the head and HRLN_H2_RebuildHead writes it; both walk the fields by the same
// rules and have to be changed together. Trailers pass through HRLN_H2_ValidateTrailers, which
// shares the regular field checks but accepts no pseudo-headers.
constexpr HRESULT32 H2_OK = HRLN_RESULT(ST_OK, MODULE_H2);
constexpr HRESULT32 H2_PROTOCOL_ERROR = HRLN_RESULT(ST_H2_PROTOCOL, MODULE_H2);

// Returns from the function that uses it, so it fits only where an HRESULT32 is returned; the
// do/while keeps it one statement after an if.
#define H2_INVALID(...)                                                        \
    do {                                                                       \
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_H2, __VA_ARGS__);                    \
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_H2, " Failed: Header validation error\n"); \
        return H2_PROTOCOL_ERROR;                                              \
    } while (0)

// The match is exact and case-sensitive, and the length test keeps memcmp within the string.
bool Is(const HRLN_HPACK_STR& a_str, std::string_view a_text)
{
    return a_str.unLength == a_text.size() && std::memcmp(a_str.p, a_text.data(), a_text.size()) == 0;
}

// An empty string passes, so callers that need at least one character test the length themselves.
bool AllOf(const HRLN_HPACK_STR& a_str, bool (*a_pfnOk)(uint8_t))
{
    for (uint32_t i = 0; i < a_str.unLength; ++i) {
        if (!a_pfnOk(static_cast<uint8_t>(a_str.p[i]))) {
            return false;
        }
    }
    return true;
}

// Characters of a field value: visible ASCII, obs-text (a browser's UTF-8
// cookie), space and tab, as HTTP/1.1 reads them.
bool IsValueChar(uint8_t a_by)
{
    return HRLN_IsFieldValueChar(static_cast<char>(a_by));
}

std::string_view View(const HRLN_HPACK_STR& a_str)
{
    return a_str.unLength == 0 ? std::string_view() : std::string_view(a_str.p, a_str.unLength);
}

// A blank at either end of a value is malformed (RFC 9113 8.2.1): an HTTP/1
// peer behind us would trim it and read another value than we checked.
bool ValueOk(const HRLN_HPACK_STR& a_value)
{
    const std::string_view value = View(a_value);
    // The empty test must precede front() and back(), which are undefined on an empty view. "a b"
    // passes, " ab" does not.
    return AllOf(a_value, IsValueChar) && (value.empty() || (!HRLN_IsBlank(value.front()) && !HRLN_IsBlank(value.back())));
}


bool IsNameChar(uint8_t a_by) { return HRLN_IsTokenChar(static_cast<char>(a_by)); }
// Space and control characters would break up the request line that the path is written into.
bool IsPathChar(uint8_t a_by) { return a_by > 0x20 && a_by < 0x7F; }
// No "@": userinfo has no place in an http or https authority (RFC 9113 8.3.1).
constexpr std::string_view AUTHORITY_MARKS = "-._~%!$&'()*+,;=:[]";
// "[::1]:8443" passes; a slash or a space does not.
bool IsAuthorityChar(uint8_t a_by)
{
    return HRLN_IsAlnum(static_cast<char>(a_by)) || (a_by != 0 && AUTHORITY_MARKS.find(static_cast<char>(a_by)) != std::string_view::npos);
}

// Checks one pseudo-header's value: it becomes part of the request line or the host line.
bool PseudoValueOk(const HRLN_HPACK_STR& a_name, const HRLN_HPACK_STR& a_value)
{
    if (Is(a_name, ":method")) {
        return AllOf(a_value, IsNameChar);
    }
    if (Is(a_name, ":path")) {
        return AllOf(a_value, IsPathChar);
    }
    if (Is(a_name, ":authority")) {
        return AllOf(a_value, IsAuthorityChar);
    }
    // Any other name would land here too, so the caller has to refuse unknown pseudo-headers
    // beforehand.
    return AllOf(a_value, IsNameChar);  // :scheme
}

// The checks of a regular field (not a pseudo-header), of a head or of trailers.
HRESULT32 CheckRegularField(const HRLN_HPACK_STR& a_name, const HRLN_HPACK_STR& a_value)
{
    // This runs before the name comparisons below because they know lowercase only: "Connection"
    // would slip past them.
    for (uint32_t c = 0; c < a_name.unLength; ++c) {
        if (a_name.p[c] >= 'A' && a_name.p[c] <= 'Z') {
            H2_INVALID("Header contains uppercase chars\n");
        }
    }
    // HTTP/2 does its own framing and connection handling, so these HTTP/1 connection fields make
    // a message malformed (RFC 9113 8.2.2).
    if (Is(a_name, "connection") || Is(a_name, "keep-alive") || Is(a_name, "proxy-connection") || Is(a_name, "transfer-encoding") ||
        Is(a_name, "upgrade")) {
        H2_INVALID("connection header found: PROTOCOL ERROR\n");
    }
    // Only this exact value is accepted: "trailers, gzip" is refused.
    if (Is(a_name, "te") && !Is(a_value, "trailers")) {
        H2_INVALID("TE header other than 'trailers' received: PROTOCOL ERROR\n");
    }
    // AllOf accepts an empty name, hence the length test. A colon is no token character, so a name
    // cannot end early in the rebuilt head.
    if (a_name.unLength == 0 || !AllOf(a_name, IsNameChar)) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_H2, "header-name: '%.*s'\n", static_cast<int>(a_name.unLength), a_name.p);
        H2_INVALID("Header-name contains illegal chars\n");
    }
    if (!ValueOk(a_value)) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_H2, "header-value: '%.*s'\n", static_cast<int>(a_value.unLength), a_value.p);
        H2_INVALID("Header-value contains illegal chars\n");
    }
    return H2_OK;
}

bool IsPseudo(const HRLN_HPACK_STR& a_name)
{
    return a_name.unLength > 0 && a_name.p[0] == ':';
}

// An authority's host (letter case ignored) and port (the scheme's default when none is given).
struct AUTHORITY {
    std::string_view host;
    std::string_view port;
};

// The result holds views into a_text, so it must not outlive that text.
AUTHORITY SplitAuthority(std::string_view a_text, std::string_view a_defaultPort)
{
    // The last colon decides. "[::1]:8080" splits at index 5 into "[::1]" and "8080"; in "[::1]"
    // the last colon is at index 2 with a "]" after it, so the whole text is the host.
    const size_t unColon = a_text.rfind(':');
    // A colon inside "[...]" belongs to an IPv6 address.
    if (unColon == std::string_view::npos || a_text.find(']', unColon) != std::string_view::npos) {
        return {a_text, a_defaultPort};
    }
    const std::string_view port = a_text.substr(unColon + 1);
    // "example.com:" has an empty port and gets the default as well.
    return {a_text.substr(0, unColon), port.empty() ? a_defaultPort : port};
}

// A host field that names another authority than :authority (RFC 9113 8.3.1):
// one peer would route by the one, another by the other.
bool SameAuthority(const HRLN_HPACK_STR& a_host, const HRLN_HPACK_STR& a_authority, const HRLN_HPACK_STR& a_scheme)
{
    // With https, "example.com" equals "Example.com:443"; with http it does not, as 80 is compared
    // with 443. The scheme has not been checked yet at this point; a missing or foreign one is
    // refused after the loop in HRLN_H2_ValidateHeaders.
    const std::string_view defaultPort = Is(a_scheme, "https") ? "443" : "80";
    const AUTHORITY host = SplitAuthority(View(a_host), defaultPort);
    const AUTHORITY authority = SplitAuthority(View(a_authority), defaultPort);
    // Ports are compared as text, so "0443" differs from "443".
    return HRLN_AsciiEqualNoCase(host.host, authority.host) && host.port == authority.port;
}

// The request's target and scheme as a server reads them (RFC 9113 8.3.1):
// :path a path ("*" for OPTIONS), never an absolute URL that would name another
// authority; :scheme "http" or "https", the schemes this server serves.
bool TargetOk(const HRLN_H2_PSEUDO& a_pseudo)
{
    // Reading p[0] needs a non-empty path, which the caller's checks for empty and missing
    // pseudo-headers ensure.
    const bool bPath = a_pseudo.path.p[0] == '/' || (Is(a_pseudo.path, "*") && Is(a_pseudo.method, "OPTIONS"));
    return bPath && (Is(a_pseudo.scheme, "http") || Is(a_pseudo.scheme, "https"));
}

}  // namespace

HRESULT32 HRLN_H2_ValidateTrailers(const HRLN_HPACK_FIELDS* a_pFields)
{
    for (uint32_t i = 0; i < a_pFields->unCount; ++i) {
        const HRLN_HPACK_FIELD& field = a_pFields->aFields[i];
        if (IsPseudo(field.name)) {
            H2_INVALID("Pseudo header in trailers: PROTOCOL ERROR\n");
        }
        const HRESULT32 result = CheckRegularField(field.name, field.value);
        if (result != H2_OK) {
            return result;
        }
    }
    return H2_OK;
}

// After a failure a_pPseudo may be partly filled, so its content counts only with H2_OK.
HRESULT32 HRLN_H2_ValidateHeaders(const HRLN_HPACK_FIELDS* a_pFields, HRLN_H2_PSEUDO* a_pPseudo)
{
    *a_pPseudo = HRLN_H2_PSEUDO{};
    bool bRegularSeen = false;
    for (uint32_t i = 0; i < a_pFields->unCount; ++i) {
        const HRLN_HPACK_STR& name = a_pFields->aFields[i].name;
        const HRLN_HPACK_STR& value = a_pFields->aFields[i].value;
        if (!IsPseudo(name)) {
            bRegularSeen = true;
            const HRESULT32 result = CheckRegularField(name, value);
            if (result != H2_OK) {
                return result;
            }
            // Pseudo-headers must come first, so :authority is final by the time a host field is
            // compared with it. Without :authority there is nothing to compare and the host field
            // stands alone.
            if (Is(name, "host") && a_pPseudo->authority.p != nullptr && !SameAuthority(value, a_pPseudo->authority, a_pPseudo->scheme)) {
                H2_INVALID("host header names another authority than :authority: PROTOCOL ERROR\n");
            }
            continue;
        }
        if (bRegularSeen) {
            H2_INVALID("Pseudo header after regular headers received: PROTOCOL ERROR\n");
        }
        // Picks the member the value will go to; a name such as ":status", which belongs to
        // responses, gets none.
        HRLN_HPACK_STR* pSlot = Is(name, ":method")      ? &a_pPseudo->method
                                : Is(name, ":path")      ? &a_pPseudo->path
                                : Is(name, ":scheme")    ? &a_pPseudo->scheme
                                : Is(name, ":authority") ? &a_pPseudo->authority
                                                         : nullptr;
        if (pSlot == nullptr) {
            H2_INVALID("Unknown pseudo header found: PROTOCOL ERROR\n");
        }
        // Keeps empty values out of the slots, so a stored value has a first character and a
        // non-null p.
        if (value.unLength == 0) {
            H2_INVALID("unValueLen == 0 was TRUE:\n    Empty pseudo header: PROTOCOL ERROR\n");
        }
        // A non-null p doubles as the "already seen" mark.
        if (pSlot->p != nullptr) {
            H2_INVALID("aHeaders[unInnerIndex].found was TRUE:\n    Duplicate pseudo header: PROTOCOL ERROR\n");
        }
        if (!PseudoValueOk(name, value)) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_H2, "%.*s: '%.*s'\n", static_cast<int>(name.unLength), name.p,
                     static_cast<int>(value.unLength), value.p);
            H2_INVALID("Pseudo header value contains illegal chars: PROTOCOL ERROR\n");
        }
        *pSlot = value;
    }
    // :authority is not required here. This test must stay ahead of TargetOk, which reads the
    // path's first byte.
    if (a_pPseudo->method.p == nullptr || a_pPseudo->path.p == nullptr || a_pPseudo->scheme.p == nullptr) {
        H2_INVALID("Mandatory pseudo header missing: PROTOCOL ERROR\n");
    }
    if (!TargetOk(*a_pPseudo)) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_H2, ":scheme '%.*s' :path '%.*s'\n", static_cast<int>(a_pPseudo->scheme.unLength), a_pPseudo->scheme.p,
                 static_cast<int>(a_pPseudo->path.unLength), a_pPseudo->path.p);
        H2_INVALID("Request target is no path of an http or https resource: PROTOCOL ERROR\n");
    }
    return H2_OK;
}

uint32_t HRLN_H2_RebuiltHeadLength(const HRLN_HPACK_FIELDS* a_pFields, const HRLN_H2_PSEUDO& a_pseudo)
{
    // One for the space, 9 for " HTTP/2\r\n", 2 for the final blank line. "GET" and "/" give 3 + 1
    // + 1 + 9 + 2 = 16. The sum is 64 bits wide so that adding 32-bit lengths does not wrap.
    uint64_t ulLength = uint64_t{a_pseudo.method.unLength} + 1 + a_pseudo.path.unLength + 9 + 2;
    bool bHost = false;
    for (uint32_t i = 0; i < a_pFields->unCount; ++i) {
        const HRLN_HPACK_FIELD& field = a_pFields->aFields[i];
        // Must select the same fields as HRLN_H2_RebuildHead, or the length no longer fits what is
        // written.
        if (field.name.unLength > 0 && field.name.p[0] != ':') {
            ulLength += uint64_t{field.name.unLength} + 2 + field.value.unLength + 2;
            bHost = bHost || Is(field.name, "host");
        }
    }
    if (!bHost) {
        // The host line made from :authority: "example.com" adds 6 + 11 + 2 = 19, which brings the
        // example above to 35.
        ulLength += 6 + uint64_t{a_pseudo.authority.unLength} + 2;
    }
    // Clamped, because a truncated sum could be far smaller than the head itself.
    return ulLength > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ulLength);
}

// Writes without a bounds check, so a_pchOut needs room for HRLN_H2_RebuiltHeadLength bytes. No
// terminating zero is added; the return value is the number of bytes written.
uint32_t HRLN_H2_RebuildHead(const HRLN_HPACK_FIELDS* a_pFields, const HRLN_H2_PSEUDO& a_pseudo, char* a_pchOut,
                             uint32_t* a_punRequestLine)
{
    char* p = a_pchOut;
    // Advances p through the reference capture; empty pieces are skipped because memcpy must not
    // get a null pointer even for zero bytes.
    const auto put = [&p](const char* a_pText, uint32_t a_unLength) {
        if (a_unLength > 0) {
            std::memcpy(p, a_pText, a_unLength);
            p += a_unLength;
        }
    };
    put(a_pseudo.method.p, a_pseudo.method.unLength);
    put(" ", 1);
    put(a_pseudo.path.p, a_pseudo.path.unLength);
    // The request line's length is taken right after this, so it includes the line end: 14 for
    // "GET / HTTP/2\r\n".
    put(" HTTP/2\r\n", 9);
    *a_punRequestLine = static_cast<uint32_t>(p - a_pchOut);
    bool bHost = false;
    for (uint32_t i = 0; i < a_pFields->unCount; ++i) {
        const HRLN_HPACK_FIELD& field = a_pFields->aFields[i];
        if (field.name.unLength > 0 && field.name.p[0] != ':') {
            put(field.name.p, field.name.unLength);
            put(": ", 2);
            put(field.value.p, field.value.unLength);
            put("\r\n", 2);
            bHost = bHost || Is(field.name, "host");
        }
    }
    // A host field sent by the client was already written in its place; only without one does
    // :authority supply the line, so the two never both appear.
    if (!bHost) {
        put("host: ", 6);
        put(a_pseudo.authority.p, a_pseudo.authority.unLength);
        put("\r\n", 2);
    }
    // The blank line that ends the head, counted in the first sum of HRLN_H2_RebuiltHeadLength.
    put("\r\n", 2);
    return static_cast<uint32_t>(p - a_pchOut);
}
