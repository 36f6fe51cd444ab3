// The static table of RFC 7541 Appendix A.
#include "harlune/Packages/H2/Hpack.h"

namespace {

#define HPACK_S(text) HRLN_HPACK_STR{text, sizeof(text) - 1}

const HRLN_HPACK_FIELD HRLN_HPACK_g_aStatic[HRLN_HPACK_STATIC_COUNT + 1] = {
    {HPACK_S(""), HPACK_S("")},  // index 0 is not used
    {HPACK_S(":authority"), HPACK_S("")},
    {HPACK_S(":method"), HPACK_S("GET")},
    {HPACK_S(":method"), HPACK_S("POST")},
    {HPACK_S(":path"), HPACK_S("/")},
    {HPACK_S(":path"), HPACK_S("/index.html")},
    {HPACK_S(":scheme"), HPACK_S("http")},
    {HPACK_S(":scheme"), HPACK_S("https")},
    {HPACK_S(":status"), HPACK_S("200")},
    {HPACK_S(":status"), HPACK_S("204")},
    {HPACK_S(":status"), HPACK_S("206")},
    {HPACK_S(":status"), HPACK_S("304")},
    {HPACK_S(":status"), HPACK_S("400")},
    {HPACK_S(":status"), HPACK_S("404")},
    {HPACK_S(":status"), HPACK_S("500")},
    {HPACK_S("accept-charset"), HPACK_S("")},
    {HPACK_S("accept-encoding"), HPACK_S("gzip, deflate")},
    {HPACK_S("accept-language"), HPACK_S("")},
    {HPACK_S("accept-ranges"), HPACK_S("")},
    {HPACK_S("accept"), HPACK_S("")},
    {HPACK_S("access-control-allow-origin"), HPACK_S("")},
    {HPACK_S("age"), HPACK_S("")},
    {HPACK_S("allow"), HPACK_S("")},
    {HPACK_S("authorization"), HPACK_S("")},
    {HPACK_S("cache-control"), HPACK_S("")},
    {HPACK_S("content-disposition"), HPACK_S("")},
    {HPACK_S("content-encoding"), HPACK_S("")},
    {HPACK_S("content-language"), HPACK_S("")},
    {HPACK_S("content-length"), HPACK_S("")},
    {HPACK_S("content-location"), HPACK_S("")},
    {HPACK_S("content-range"), HPACK_S("")},
    {HPACK_S("content-type"), HPACK_S("")},
    {HPACK_S("cookie"), HPACK_S("")},
    {HPACK_S("date"), HPACK_S("")},
    {HPACK_S("etag"), HPACK_S("")},
    {HPACK_S("expect"), HPACK_S("")},
    {HPACK_S("expires"), HPACK_S("")},
    {HPACK_S("from"), HPACK_S("")},
    {HPACK_S("host"), HPACK_S("")},
    {HPACK_S("if-match"), HPACK_S("")},
    {HPACK_S("if-modified-since"), HPACK_S("")},
    {HPACK_S("if-none-match"), HPACK_S("")},
    {HPACK_S("if-range"), HPACK_S("")},
    {HPACK_S("if-unmodified-since"), HPACK_S("")},
    {HPACK_S("last-modified"), HPACK_S("")},
    {HPACK_S("link"), HPACK_S("")},
    {HPACK_S("location"), HPACK_S("")},
    {HPACK_S("max-forwards"), HPACK_S("")},
    {HPACK_S("proxy-authenticate"), HPACK_S("")},
    {HPACK_S("proxy-authorization"), HPACK_S("")},
    {HPACK_S("range"), HPACK_S("")},
    {HPACK_S("referer"), HPACK_S("")},
    {HPACK_S("refresh"), HPACK_S("")},
    {HPACK_S("retry-after"), HPACK_S("")},
    {HPACK_S("server"), HPACK_S("")},
    {HPACK_S("set-cookie"), HPACK_S("")},
    {HPACK_S("strict-transport-security"), HPACK_S("")},
    {HPACK_S("transfer-encoding"), HPACK_S("")},
    {HPACK_S("user-agent"), HPACK_S("")},
    {HPACK_S("vary"), HPACK_S("")},
    {HPACK_S("via"), HPACK_S("")},
    {HPACK_S("www-authenticate"), HPACK_S("")},
};

#undef HPACK_S

}  // namespace

const HRLN_HPACK_FIELD& HRLN_HPACK_StaticEntry(uint32_t a_unIndex)
{
    return HRLN_HPACK_g_aStatic[a_unIndex <= HRLN_HPACK_STATIC_COUNT ? a_unIndex : 0];
}
