// The static table of RFC 7541 Appendix A.
#include "harlune/Packages/H2/HpackInternal.h"

namespace {

#define HPACK_S(text) HRLN_HPACK_STR{text, sizeof(text) - 1}

constexpr HRLN_HPACK_FIELD HRLN_HPACK_g_aStatic[HRLN_HPACK_STATIC_COUNT + 1] = {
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

// The static indexes grouped by the length of their names, each group in index
// order: the encoder compares a name with the few of its length only.
constexpr uint32_t HPACK_LONGEST_STATIC_NAME = 27;
struct HPACK_BY_LENGTH {
    uint8_t abyStart[HPACK_LONGEST_STATIC_NAME + 2];  // group of length n: abyIndex[abyStart[n]] up to abyStart[n + 1]
    uint8_t abyIndex[HRLN_HPACK_STATIC_COUNT];
};

constexpr HPACK_BY_LENGTH HRLN_HPACK_ByLength()
{
    HPACK_BY_LENGTH table{};
    uint32_t unNext = 0;
    for (uint32_t unLength = 0; unLength <= HPACK_LONGEST_STATIC_NAME; ++unLength) {
        table.abyStart[unLength] = static_cast<uint8_t>(unNext);
        for (uint32_t unIndex = 1; unIndex <= HRLN_HPACK_STATIC_COUNT; ++unIndex) {
            if (HRLN_HPACK_g_aStatic[unIndex].name.unLength == unLength) {
                table.abyIndex[unNext++] = static_cast<uint8_t>(unIndex);
            }
        }
    }
    table.abyStart[HPACK_LONGEST_STATIC_NAME + 1] = static_cast<uint8_t>(unNext);
    return table;
}

constexpr HPACK_BY_LENGTH HRLN_HPACK_g_byLength = HRLN_HPACK_ByLength();
static_assert(HRLN_HPACK_g_byLength.abyStart[HPACK_LONGEST_STATIC_NAME + 1] == HRLN_HPACK_STATIC_COUNT,
              "every static name has a group");

}  // namespace

const HRLN_HPACK_FIELD& HRLN_HPACK_StaticEntry(uint32_t a_unIndex)
{
    return HRLN_HPACK_g_aStatic[a_unIndex <= HRLN_HPACK_STATIC_COUNT ? a_unIndex : 0];
}

const uint8_t* HRLN_HPACK_StaticNamesOfLength(uint32_t a_unLength, uint32_t* a_punCount)
{
    if (a_unLength > HPACK_LONGEST_STATIC_NAME) {
        *a_punCount = 0;
        return nullptr;
    }
    *a_punCount = HRLN_HPACK_g_byLength.abyStart[a_unLength + 1] - HRLN_HPACK_g_byLength.abyStart[a_unLength];
    return HRLN_HPACK_g_byLength.abyIndex + HRLN_HPACK_g_byLength.abyStart[a_unLength];
}
