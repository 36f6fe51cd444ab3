#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <string>
#include <vector>

#include "TestCore.h"
#include "harlune/Core/HTTPCore/Cib.h"
#include "harlune/Core/HTTPService/HTTPServiceInternal.h"

namespace {

std::string Text(const MSTR& a_mstr)
{
    return a_mstr.strContent != nullptr ? std::string(a_mstr.strContent, a_mstr.unLength) : std::string();
}

// A parameter found by its whole name, with blanks and tabs trimmed around both delimiters.
TEST(HTTPServiceParams, SearchTable)
{
    TestCore core;
    struct Case {
        const char* strText;
        const char* strName;
        const HTSRV_DELIMITERS* pSet;
        const char* strExpected;  // null: not found
    };
    const Case cases[] = {
        {"b=1&a=2", "a", &HTSRV_QUERY_SET, "2"},
        {"b=1&a=", "a", &HTSRV_QUERY_SET, ""},
        {"username=bob&name=alice", "name", &HTSRV_QUERY_SET, "alice"},
        {"a=lang&lang=x", "lang", &HTSRV_QUERY_SET, "x"},
        {"a=b", "lang", &HTSRV_QUERY_SET, nullptr},
        {"lang = de ; other=1", "lang", &HTSRV_COOKIE_SET, "de"},
        {"xlang=1", "lang", &HTSRV_COOKIE_SET, nullptr},
        {"xlang=1; lang=\tfr", "lang", &HTSRV_COOKIE_SET, "fr"},
        // A blank inside a value starts no new cookie.
        {"a=x lang=zz", "lang", &HTSRV_COOKIE_SET, nullptr},
        {"a=x \tlang=zz; b=1", "lang", &HTSRV_COOKIE_SET, nullptr},
        {"a=x;  lang=de", "lang", &HTSRV_COOKIE_SET, "de"},
        {" lang=de", "lang", &HTSRV_COOKIE_SET, "de"},
        {"q=a b&lang=x", "lang", &HTSRV_QUERY_SET, "x"},
        {"q=a lang=x", "lang", &HTSRV_QUERY_SET, nullptr},
        {"Host: a\r\nX-Test: one two \r\n", "X-Test", &HTSRV_HEADER_SET, "one two"},
        {"Host: a\r\nMy-X-Test: no\r\n", "X-Test", &HTSRV_HEADER_SET, nullptr},
    };
    for (const Case& c : cases) {
        MSTR value = MSTR_EMPTY_VIEW();
        const HRESULT32 result = HRLN_HTSRV_SearchParameter(c.strText, static_cast<uint32_t>(std::strlen(c.strText)), c.strName, *c.pSet,
                                                            &value);
        if (c.strExpected == nullptr) {
            EXPECT_EQ(result, 0xD4810120u) << c.strText;
        } else {
            EXPECT_FALSE(HRLN_IS_ERROR(result)) << c.strText;
            EXPECT_EQ(Text(value), c.strExpected) << c.strText;
        }
    }
}

TEST(HTTPServiceParams, FieldsOfAText)
{
    TestCore core;
    const char* strText = "a=1&&b = 2 &c";
    HTSRV_CURSOR cursor{strText, strText + std::strlen(strText)};
    std::vector<std::string> fields;
    HRESULT32 result = 0;
    do {
        MSTR name = MSTR_EMPTY_VIEW();
        MSTR value = MSTR_EMPTY_VIEW();
        result = HRLN_HTSRV_GetParamFromString(&cursor, HTSRV_QUERY_SET, &name, &value);
        fields.push_back(Text(name) + "|" + Text(value));
    } while (result == 0x120u);
    EXPECT_EQ(result, 0x60630120u);
    EXPECT_EQ(fields, (std::vector<std::string>{"a|1", "b|2", "c|"}));
}

// Every parameter of a text, walked as the enumeration walks it.
std::vector<std::string> Fields(const std::string& a_text, const HTSRV_DELIMITERS& a_set)
{
    HTSRV_CURSOR cursor{a_text.data(), a_text.data() + a_text.size()};
    std::vector<std::string> fields;
    HRESULT32 result = 0x120u;
    while (result != 0x60630120u && cursor.p < cursor.pEnd) {
        MSTR name = MSTR_EMPTY_VIEW();
        MSTR value = MSTR_EMPTY_VIEW();
        result = HRLN_HTSRV_GetParamFromString(&cursor, a_set, &name, &value);
        if (name.unLength != 0) {
            fields.push_back(Text(name) + "|" + Text(value));
        }
    }
    return fields;
}

// A name runs to its own delimiter ("flag&a=1" is one parameter "flag&a"), the
// value to the parameter's end. The search parses at every occurrence of the
// name that can begin a parameter, so it also finds "a=1" behind the "&" of
// that longer name, never a name inside a value.
TEST(HTTPServiceParams, SplitAndSearch)
{
    TestCore core;
    struct Case {
        const char* strText;
        const HTSRV_DELIMITERS* pSet;
        std::vector<std::string> fields;
        std::vector<std::pair<const char*, const char*>> searches;  // name, value (null: not found)
    };
    const std::vector<Case> cases = {
        {"flag&a=1&b=2", &HTSRV_QUERY_SET, {"flag&a|1", "b|2"}, {{"flag&a", "1"}, {"a", "1"}, {"flag", nullptr}, {"b", "2"}}},
        {"Async&Command=Info", &HTSRV_QUERY_SET, {"Async&Command|Info"}, {{"Command", "Info"}, {"Async", nullptr}}},
        {"a&b&c", &HTSRV_QUERY_SET, {"a&b&c|"}, {{"a", nullptr}, {"b", nullptr}, {"c", ""}}},
        {"x=1&x=2", &HTSRV_QUERY_SET, {"x|1", "x|2"}, {{"x", "1"}}},
        {"a==1&&b=2", &HTSRV_QUERY_SET, {"a|1", "b|2"}, {{"a", "1"}, {"b", "2"}}},
        {"=v&a=1", &HTSRV_QUERY_SET, {"v&a|1"}, {{"a", "1"}, {"v", nullptr}}},
        {"q=a lang=x", &HTSRV_QUERY_SET, {"q|a lang=x"}, {{"lang", nullptr}}},
        {" a = 1 ; flag ; b=2", &HTSRV_COOKIE_SET, {" a|1", "flag ; b|2"}, {{"a", "1"}, {"flag", nullptr}, {"b", "2"}}},
        {"Host: a\r\nBroken\r\nX: 1\r\n", &HTSRV_HEADER_SET, {"Host|a", "Broken\r\nX|1"},
         {{"X", "1"}, {"Broken", nullptr}, {"a", nullptr}}},
        {"a=1\r\nb\r\nc=3", &HTSRV_LINE_BODY_SET, {"a|1", "b\r\nc|3"}, {{"c", "3"}, {"b", nullptr}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strText);
        EXPECT_EQ(Fields(c.strText, *c.pSet), c.fields);
        for (const auto& [strName, strValue] : c.searches) {
            MSTR value = MSTR_EMPTY_VIEW();
            const HRESULT32 result =
                HRLN_HTSRV_SearchParameter(c.strText, static_cast<uint32_t>(std::strlen(c.strText)), strName, *c.pSet, &value);
            if (strValue == nullptr) {
                EXPECT_EQ(result, 0xD4810120u) << strName;
            } else {
                EXPECT_EQ(result, HTSRV_OK) << strName;
                EXPECT_EQ(Text(value), strValue) << strName;
            }
        }
    }
}

// Texts where the name occurs everywhere without "=" behind it: each byte is
// parsed a bounded number of times (parsing on to the end from every
// occurrence took minutes for these under the sanitizers).
TEST(HTTPServiceParams, SearchIsLinearInTheText)
{
    TestCore core;
    std::string body;
    for (int i = 0; i < 256 * 1024 / 6; ++i) {
        body += "Async&";
    }
    std::string cookies;
    while (cookies.size() < 16 * 1024) {
        cookies += "korvane_vx_session;";
    }
    struct Case {
        std::string text;
        const char* strName;
        const HTSRV_DELIMITERS* pSet;
        const char* strExpected;  // null: not found
    };
    const Case cases[] = {
        {body + "Uid=1", "Uid", &HTSRV_QUERY_SET, "1"},
        {body, "Uid", &HTSRV_QUERY_SET, nullptr},
        {body, "Async", &HTSRV_QUERY_SET, nullptr},  // one long name without "="
        {"x" + body, "Async", &HTSRV_QUERY_SET, nullptr},
        {cookies, "korvane_vx_session", &HTSRV_COOKIE_SET, nullptr},
        {cookies + " korvane_vx_session=t", "korvane_vx_session", &HTSRV_COOKIE_SET, nullptr},
        {"korvane_vx_session=t; " + cookies, "korvane_vx_session", &HTSRV_COOKIE_SET, "t"},
    };
    for (const Case& c : cases) {
        MSTR value = MSTR_EMPTY_VIEW();
        const HRESULT32 result =
            HRLN_HTSRV_SearchParameter(c.text.data(), static_cast<uint32_t>(c.text.size()), c.strName, *c.pSet, &value);
        if (c.strExpected == nullptr) {
            EXPECT_EQ(result, 0xD4810120u);
        } else {
            EXPECT_EQ(result, HTSRV_OK);
            EXPECT_EQ(Text(value), c.strExpected);
        }
    }
    EXPECT_EQ(Fields(body, HTSRV_QUERY_SET).size(), 1u);
}

// The redirect check against a whitelist: open redirects through "//",
// a user part or a loose prefix are refused. "[HOSTHEADER]" allows this
// server's own URLs: the scheme and port of a server that takes the
// connection's address, with that address (or localhost on loopback, or a
// name configured for that server) as host.
TEST(HTTPServiceRedirect, VerifyTable)
{
    TestCore core;
    MSTR any = MSTR_View("0.0.0.0");
    MSTR localhost = MSTR_View("localhost");
    MSTR name = MSTR_View("device.local");
    HRLN_CORE_SERVER_ENTRY servers[3] = {};
    servers[0].pmstrAddress = &any;
    servers[0].unPort = 8080;
    servers[1].pmstrAddress = &any;
    servers[1].unPort = 8443;
    servers[1].unFlags = HRLN_SERVER_FLAG_SECURE;
    servers[1].unHostnameCount = 1;
    servers[1].aHostnames[0] = {1, &name};
    servers[2].pmstrAddress = &localhost;
    servers[2].unPort = 5001;
    const HRLN_CORE_OWN_SERVERS own = {servers, 3, "192.168.0.5"};
    const HRLN_CORE_OWN_SERVERS ownLoopback = {servers, 3, "127.0.0.1"};
    const char* aUrls[] = {"[HOSTHEADER]", "http://drive", "https://exact.example/only", "partner.example"};
    const bool abStrict[] = {false, false, true, false};
    struct Case {
        const HRLN_CORE_OWN_SERVERS* pOwn;
        const char* strRedirect;
        bool bAllowed;
    };
    const Case cases[] = {
        {&own, "", true},
        {&own, "/a/b", true},
        {&own, "/", true},
        {&own, "//evil.example/", false},
        {&own, "/\\evil.example/", false},
        {&own, "/a\r\nSet-Cookie: x", false},
        {&own, "/\t/evil", false},
        {&own, "http://192.168.0.5:8080/x", true},
        {&own, "https://192.168.0.5:8443/x", true},
        {&own, "https://device.local:8443/x", true},   // the TLS server's configured name
        {&own, "HTTPS://Device.Local:8443/", true},
        {&own, "http://device.local:8080/x", false},   // not a name of the plain server
        {&own, "http://192.168.0.5:8443/", false},     // the TLS port, plain
        {&own, "https://192.168.0.5:8080/", false},
        {&own, "http://192.168.0.5/x", false},         // port 80: nothing listens
        {&own, "http://192.168.0.5:/x", false},
        {&own, "http://192.168.0.5:9999/x", false},
        {&own, "http://192.168.0.5:5001/", false},     // the loopback server takes no other address
        {&own, "http://localhost:8080/", false},
        {&own, "http://192.168.0.5:8080.evil/", false},
        {&own, "http://192.168.0.5:80x/", false},
        {&own, "http://192.168.0.5:65536/", false},
        {&own, "http://192.168.0.5.evil:8080/", false},
        {&own, "http://192.168.0.5:8080@evil.example/", false},
        {&own, "http://[::1]:8080/", false},
        {&ownLoopback, "http://localhost:5001/x", true},
        {&ownLoopback, "http://127.0.0.1:5001/x", true},
        {&ownLoopback, "http://localhost:8080/x", true},
        {&ownLoopback, "http://192.168.0.5:8080/x", false},
        {&own, "http://drive/x", true},
        {&own, "http://drive:81/x", true},
        {&own, "http://drive", true},
        {&own, "http://drive.evil.example/", false},
        {&own, "http://dr", false},
        {&own, "https://exact.example/only", true},
        {&own, "https://exact.example/only/", false},
        {&own, "https://partner.example/x", true},
        {&own, "https://partner.example.evil/x", false},
        {&own, "https://a@partner.example/x", false},
        {&own, "javascript:alert(1)", false},
        {&own, "evil.example", false},
    };
    for (const Case& c : cases) {
        const HRESULT32 result = HRLN_HTSRV_internal_VerifyRedirect(*c.pOwn, c.strRedirect, aUrls, abStrict, 4);
        EXPECT_EQ(result, c.bAllowed ? 0x00000003u : 0xD4520003u) << c.pOwn->local << " " << c.strRedirect;
    }
    EXPECT_EQ(HRLN_HTSRV_internal_VerifyRedirect(own, "http://x/", aUrls, abStrict, 0), 0xD4520003u);
    const HRLN_CORE_OWN_SERVERS none = {nullptr, 0, "192.168.0.5"};
    EXPECT_EQ(HRLN_HTSRV_internal_VerifyRedirect(none, "http://192.168.0.5:8080/", aUrls, abStrict, 1), 0xD4520003u);
}

// Patterns and request paths: literals without case, "{name}" binds a view
// of the request's segment, counts must agree, the capacity bounds the values.
TEST(HTTPServiceRest, MatchTable)
{
    TestCore core;
    struct Case {
        const char* strPattern;
        std::vector<const char*> segments;
        uint32_t unCapacity;
        bool bMatch;
        std::vector<std::string> values;
    };
    const Case cases[] = {
        {"/userapi/users/{name}", {"userapi", "USERS", "alice"}, 1, true, {"alice"}},
        {"/userapi/users/{name}", {"userapi", "users"}, 1, false, {}},
        {"/userapi/users/{name}", {"userapi", "users", "alice", "groups"}, 1, false, {}},
        {"/certapi/stores/{store}/certs/{cert}", {"certapi", "stores", "a", "certs", "b"}, 2, true, {"a", "b"}},
        {"/certapi/stores/{store}/certs/{cert}", {"certapi", "stores", "a", "certs", "b"}, 1, false, {}},
        {"/", {}, 0, true, {}},
        {"//a//b/", {"a", "b"}, 0, true, {}},
        {"/a/b", {"a", "bc"}, 0, false, {}},
    };
    for (const Case& c : cases) {
        REST_ENDPOINT_CONFIG* pConfig = nullptr;
        const HRESULT32 made = HRLN_HTSRV_NewEndpointConfig(c.strPattern, &pConfig);
        ASSERT_FALSE(HRLN_IS_ERROR(made)) << c.strPattern;
        CIB cib{};
        ECB ecb{};
        cib.pECB = &ecb;
        std::vector<char*> segments;
        for (const char* str : c.segments) {
            segments.push_back(const_cast<char*>(str));
        }
        ecb.unPathSegments = static_cast<uint32_t>(segments.size());
        ecb.pPathSegments = segments.data();
        MSTR values[REST_MAX_URL_PARAMS] = {};
        values[0] = MSTR_View("stale");
        const HRESULT32 result = HRLN_HTSRV_MatchEndpoint(&cib, pConfig, c.unCapacity, values);
        EXPECT_EQ(result, c.bMatch ? 0x120u : 0xD4810120u) << c.strPattern;
        for (size_t i = 0; i < c.values.size(); ++i) {
            EXPECT_EQ(Text(values[i]), c.values[i]) << c.strPattern;
        }
        if (!c.bMatch && c.unCapacity != 0) {
            EXPECT_EQ(values[0].strContent, nullptr) << c.strPattern;
        }
        HRLN_HTSRV_FreeEndpointConfig(&pConfig);
        EXPECT_EQ(pConfig, nullptr);
    }
    std::string strLong;
    for (int i = 0; i < 33; ++i) {
        strLong += "/s";
    }
    REST_ENDPOINT_CONFIG* pConfig = nullptr;
    EXPECT_EQ(HRLN_HTSRV_NewEndpointConfig(strLong.c_str(), &pConfig), 0xE6870120u);
    EXPECT_EQ(pConfig, nullptr);
}

}  // namespace
