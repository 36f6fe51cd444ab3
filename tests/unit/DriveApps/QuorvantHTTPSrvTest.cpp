// The drive REST service: route tables matched in order, URL numbers, the
// language cookie.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DriveAppsTestSupport.h"
#include "RestCore.h"
#include "TestCore.h"
#include "backend/Drv/Services/QuorvantHTTPSrv/QuorvantHTTPSrv.h"
#include "harlune/Core/HTTPCore/Cib.h"

namespace {

// The lookup returns a record and the test compares its address, so this function just fills the
// handler column.
HRESULT32 Handler(ECB*, REST_URL_PARAMS*)
{
    return 0;
}

TEST(QuorvantHTTPSrv, FirstMatchingRecordWithinTheCapacity)
{
    RestCore core;
    // The patterns overlap on purpose, and their order is part of the test: the expected values
    // below are positions in this table.
    const REST_ENDPOINT table[] = {
        {"/ruvo/users/{name}", 1, HRLN_HTTP_METHOD_GET, Handler, nullptr},  // 0
        {"/ruvo/users/{name}", 1, HRLN_HTTP_METHOD_PUT, Handler, nullptr},  // 1
        {"/ruvo/{what}/{name}", 2, HRLN_HTTP_METHOD_GET, Handler, nullptr}, // 2
        {"/ruvo/users/alice", 0, HRLN_HTTP_METHOD_GET, Handler, nullptr},   // 3
        {"/ruvo/{what}", 1, HRLN_HTTP_METHOD_GET, Handler, nullptr},        // 4
        {"/ruvo/me", 0, HRLN_HTTP_METHOD_GET, Handler, nullptr},            // 5
    };
    // Entry i belongs to record i of the table; the lookup gets both arrays with one common count,
    // so they must stay in step.
    REST_ENDPOINT_CONFIG* configs[std::size(table)] = {};
    for (size_t i = 0; i < std::size(table); ++i) {
        ASSERT_FALSE(HRLN_IS_ERROR(REST_NewEndpointConfig(table[i].strPattern, &configs[i])));
    }
    struct Case {
        uint32_t method;
        std::vector<const char*> path;
        int capacity;  // -1: no count
        int expected;  // -1: none
        std::string value;
    };
    // The capacity is the room for URL parameters, and a record that needs more is passed over.
    // For /ruvo/users/alice with room for ten, record 0 wins; with no room, records 0 and 2 drop
    // out and the literal record 3 is found. RUVO/ME shows that case is ignored in matching while
    // the value keeps its spelling.
    const Case cases[] = {
        {HRLN_HTTP_METHOD_GET, {"ruvo", "users", "alice"}, 10, 0, "alice"},  // the first of three that match
        {HRLN_HTTP_METHOD_PUT, {"ruvo", "users", "bob"}, 10, 1, "bob"},
        {HRLN_HTTP_METHOD_GET, {"ruvo", "users", "alice"}, 0, 3, ""},        // no room for a parameter
        {HRLN_HTTP_METHOD_GET, {"ruvo", "users", "alice"}, -1, 3, ""},
        {HRLN_HTTP_METHOD_GET, {"RUVO", "ME"}, 10, 4, "ME"},
        {HRLN_HTTP_METHOD_GET, {"ruvo", "me"}, -1, 5, ""},
        {HRLN_HTTP_METHOD_DELETE, {"ruvo", "me"}, 10, -1, ""},
        {HRLN_HTTP_METHOD_GET, {"other"}, 10, -1, ""},
    };
    for (const Case& c : cases) {
        CIB cib{};
        ECB ecb{};
        cib.pECB = &ecb;
        ecb.ConnId = &cib;
        HRLN_ECB_SetMethod(&ecb, c.method);
        std::vector<char*> segments;
        for (const char* s : c.path) {
            // The segment array wants writable pointers, but these lead to string literals, so the
            // lookup must not change the text.
            segments.push_back(const_cast<char*>(s));
        }
        ecb.unPathSegments = static_cast<uint32_t>(segments.size());
        ecb.pPathSegments = segments.data();
        // The count goes in as the room in the array and comes back as the number of parameters of
        // the record found. For -1 a null pointer is passed instead, which acts like no room.
        uint32_t unCount = c.capacity < 0 ? 0 : static_cast<uint32_t>(c.capacity);
        MSTR values[REST_MAX_URL_PARAMS] = {};
        const REST_ENDPOINT* pFound = nullptr;
        const HRESULT32 result =
            REST_GetEndpoint(&ecb, configs, table, std::size(table), &pFound, c.capacity < 0 ? nullptr : &unCount, values);
        if (c.expected < 0) {
            EXPECT_EQ(result, 0xD4810115u) << c.path.back();
            continue;
        }
        ASSERT_EQ(result, 0x115u) << c.path.back();
        EXPECT_EQ(pFound, &table[c.expected]) << c.path.back();
        if (c.capacity >= 0) {
            EXPECT_EQ(unCount, table[c.expected].unParamCount);
        }
        EXPECT_EQ(std::string(values[0].strContent ? values[0].strContent : "", values[0].unLength), c.value);
    }
    for (REST_ENDPOINT_CONFIG*& pConfig : configs) {
        // The loop variable is a reference, so the call receives the address of the array's own
        // entry. The second release of entry 0 after the loop depends on that and must report an
        // error.
        EXPECT_EQ(REST_FreeEndpointConfig(&pConfig), 0x115u);
    }
    EXPECT_EQ(REST_FreeEndpointConfig(&configs[0]), 0xE6830115u);
}

TEST(QuorvantHTTPSrv, UrlNumbers)
{
    RestCore core;
    struct Case {
        const char* query;
        HRESULT32 result;
        int32_t value;
    };
    // Eleven characters are enough for the longest 32 bit number, -2147483648. Of 000000000012345
    // they cover ten zeros and the 1, so the value is 1.
    const Case longs[] = {
        {"a=12abc", 0x00000004u, 12},
        {"a=000000000012345", 0x00000004u, 1},  // only the first eleven characters count
        {"a=-42", 0x00000004u, -42},
        {"a=x", 0x00000004u, 0},
    };
    for (const Case& c : longs) {
        // Starting from 7 shows that the value is really written, also for "a=x", where a text
        // without digits succeeds with 0.
        int32_t nValue = 7;
        EXPECT_EQ(HRLN_HTSRV_GetURLParamLONG(c.query, "a", &nValue), c.result) << c.query;
        EXPECT_EQ(nValue, c.value) << c.query;
    }
    int32_t nValue = 7;
    EXPECT_TRUE(HRLN_IS_ERROR(HRLN_HTSRV_GetURLParamLONG("b=1", "a", &nValue)));
    EXPECT_EQ(HRLN_HTSRV_GetURLParamLONG(nullptr, "a", &nValue), 0xE6830004u);

    webstl::vector<uint16_t> values;
    // Reading stops at the first element that is no number. The call fails, but the 1 and 2 before
    // it stay in the vector, and the 4 behind it is not reached.
    EXPECT_TRUE(HRLN_IS_ERROR(HRLN_GetUrlParamNumberArray(MSTR_View("1,2,x,4"), &values)));
    EXPECT_EQ(std::vector<uint16_t>(values.begin(), values.end()), (std::vector<uint16_t>{1, 2}));
    values.clear();
    EXPECT_EQ(HRLN_GetUrlParamNumberArray(MSTR_View("21,24,65535"), &values), 0x115u);
    EXPECT_EQ(std::vector<uint16_t>(values.begin(), values.end()), (std::vector<uint16_t>{21, 24, 65535}));
}

TEST(QuorvantHTTPSrv, LanguageCookie)
{
    RestCore core;
    ECB ecb{};
    ecb.HTTP_GetHTTPHeader = CookieHeader;
    struct Case {
        const char* cookies;
        HRESULT32 set;    // HRLN_SetLanguageFromCookie
        uint32_t number;  // HRLN_GetLanguageFromCookie, no range check
    };
    const Case cases[] = {
        {"a=1; korvane_automation_language=255", 0x115u, 255},
        {"korvane_automation_language=256", 0xD3C10115u, 256},  // no change of the language
        {"korvane_automation_language=4294967295", 0xD3C10115u, 4294967295u},
    };
    for (const Case& c : cases) {
        g_strCookies = c.cookies;
        uint32_t unNumber = 0;
        // Reading the number accepts the full 32 bit range, while setting the language stops at
        // 255. The same cookie, 256, thus succeeds here and fails in the next call.
        EXPECT_EQ(HRLN_GetLanguageFromCookie(&ecb, &unNumber), 0x115u) << c.cookies;
        EXPECT_EQ(unNumber, c.number) << c.cookies;
        EXPECT_EQ(HRLN_SetLanguageFromCookie(&ecb), c.set) << c.cookies;
    }
    for (const char* strCookies : {"other=1", "korvane_automation_language=x"}) {
        g_strCookies = strCookies;
        EXPECT_TRUE(HRLN_IS_ERROR(HRLN_SetLanguageFromCookie(&ecb))) << strCookies;
    }
    // A null text stands for a request without cookies, as opposed to one whose cookies lack the
    // language.
    g_strCookies = nullptr;
    EXPECT_TRUE(HRLN_IS_ERROR(HRLN_SetLanguageFromCookie(&ecb)));
}

}  // namespace
