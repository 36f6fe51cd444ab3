// A request's header block after decoding: the field checks of RFC 7540
// section 8.1.2 and the rebuild into the HTTP/1-style head that the HTTP/1
// head parser reads. Pure functions over a field list.
#pragma once

#include "harlune/Packages/H2/Hpack.h"

// The four pseudo-header values (views into the field list); p null when absent.
struct HRLN_H2_PSEUDO {
    HRLN_HPACK_STR method;
    HRLN_HPACK_STR path;
    HRLN_HPACK_STR scheme;
    HRLN_HPACK_STR authority;
};

// Checks names, values and pseudo-headers in field order. 0x013B, or
// 0xE652013B (PROTOCOL_ERROR) with the reason logged. Pseudo-header values are
// checked too, since they become the request line: :method a token, :path
// visible characters without spaces beginning with "/" ("*" for OPTIONS),
// :scheme http or https, :authority host characters without userinfo, and a
// host field naming the same authority. A value holds no control but tab and
// no blank at either end.
HRESULT32 HRLN_H2_ValidateHeaders(const HRLN_HPACK_FIELDS* a_pFields, HRLN_H2_PSEUDO* a_pPseudo);

// The trailer fields that end a request: no pseudo-headers, and the checks of
// regular fields above. 0x013B or 0xE652013B.
HRESULT32 HRLN_H2_ValidateTrailers(const HRLN_HPACK_FIELDS* a_pFields);

// Bytes the rebuilt head takes (without a terminating NUL).
uint32_t HRLN_H2_RebuiltHeadLength(const HRLN_HPACK_FIELDS* a_pFields, const HRLN_H2_PSEUDO& a_pseudo);
// Writes "METHOD PATH HTTP/2\r\n", the regular fields as "name: value\r\n", a
// host line from :authority when no host field came, and the empty line; sets
// *a_punRequestLine to the length of the request line. a_pchOut holds at least
// HRLN_H2_RebuiltHeadLength bytes.
uint32_t HRLN_H2_RebuildHead(const HRLN_HPACK_FIELDS* a_pFields, const HRLN_H2_PSEUDO& a_pseudo, char* a_pchOut,
                             uint32_t* a_punRequestLine);
