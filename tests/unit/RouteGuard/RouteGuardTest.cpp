// The route guard's table from the loopback address and from a remote one,
// before and after the first setup, with the simulated controller granting
// the privileges of the session's "privileges" variable; the roles.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "backend/modules/src/CWebServerHRServices.h"
#include "backend/modules/src/CWebserverPrivilegeHandler.h"
#include "backend/modules/src/RestRouteGuard.h"
#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/UserDataBase.h"
#include "UdbFixture.h"

namespace {

const char* const kRolesDb = R"(<?xml version="1.0" encoding="UTF-8"?>
<USERDATABASE>
  <USER NAME="Anonymous"><GROUP NAME="harlune"/></USER>
  <USER NAME="guest" PASSWORD="RolePass1"><GROUP NAME="harlune"/><GROUP NAME="Drive Guest"/></USER>
  <USER NAME="op" PASSWORD="RolePass1"><GROUP NAME="harlune"/><GROUP NAME="Drive Operator"/></USER>
  <USER NAME="eng" PASSWORD="RolePass1"><GROUP NAME="Drive Engineer and Service"/></USER>
  <USER NAME="safety" PASSWORD="RolePass1"><GROUP NAME="Drive Safety Engineer"/></USER>
  <USER NAME="adm" PASSWORD="RolePass1"><GROUP NAME="Drive Administrator"/></USER>
  <USER NAME="fieldbus" PASSWORD="RolePass1"><GROUP NAME="Drive Ext. Role Fieldbus"/></USER>
  <USER NAME="mixed" PASSWORD="RolePass1"><GROUP NAME="Drive Operator"/><GROUP NAME="Drive Ext. Role KPV Standard/Adv"/></USER>
  <USER NAME="off" DEACTIVATED="TRUE" PASSWORD="RolePass1"><GROUP NAME="Drive Administrator"/></USER>
  <USER NAME="plain" PASSWORD="RolePass1"><GROUP NAME="User"/></USER>
  <GROUPS/>
  <GROUPMAPPING/>
</USERDATABASE>
)";

constexpr const char* kHeld[] = {"UserDataBase", "String", "Authentication"};

// A request block as the HTTP core hands it to the dispatch hook.
struct Request {
    ECB ecb{};
    std::string strCookie;
    std::string strTarget;

    static HRESULT32 GetHeader(HRLN_CONNID a_pConnId, HRLN_STRARG a_strName, MSTR* a_pmstrValue)
    {
        const auto* pRequest = reinterpret_cast<const Request*>(a_pConnId);
        if (std::strcmp(MSTR_Raw(a_strName), "cookie") != 0 || pRequest->strCookie.empty()) {
            return 0xD4810000u;
        }
        *a_pmstrValue = MSTR_View(pRequest->strCookie.c_str());
        return 0;
    }

    Request(uint32_t a_unMethod, const char* a_strTarget, const char* a_strRemote, const std::string& a_strToken = "")
        : strTarget(a_strTarget)
    {
        HRLN_ECB_SetMethod(&ecb, a_unMethod);
        const std::string path = strTarget.substr(0, strTarget.find('?'));
        std::snprintf(ecb.strPath, sizeof(ecb.strPath), "%s", path.c_str());
        ecb.strQueryString = strTarget.data();
        std::snprintf(ecb.strRemoteAddr, sizeof(ecb.strRemoteAddr), "%s", a_strRemote);
        ecb.ConnId = reinterpret_cast<HRLN_CONNID>(this);
        ecb.HTTP_GetHTTPHeader = GetHeader;
        if (!a_strToken.empty()) {
            strCookie = "lang=en; korvane_vx_session=" + a_strToken + "; other=1";
        }
    }
};

class RouteGuard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
        for (const char* strName : kHeld) {
            ASSERT_FALSE(HRLN_IS_ERROR(CWebServerHRServices::acquire(strName))) << strName;
        }
        pAuth = CWebServerHRServices::getAuthService();
    }
    void TearDown() override
    {
        for (const char* strName : kHeld) {
            CWebServerHRServices::release(strName);
        }
    }

    // A login whose session privileges are set as the login event sets them;
    // answers its session cookie value.
    std::string Session(const char* a_strUser, HRLN_USER_HANDLE* a_phUser = nullptr)
    {
        const HRLN_USER_HANDLE hUser = udb.Login(a_strUser, "RolePass1");
        EXPECT_NE(hUser, 0u) << a_strUser;
        handler.setSessionPrivileges(hUser);
        MSTR* pmstrCookie = nullptr;
        const HRLN_SOCKADDR address{};
        EXPECT_EQ(pAuth->BuildCookie(&address, hUser, 0, &pmstrCookie), 0x0005u);
        const std::string token = Text(pmstrCookie);
        udb.Mcb()->pString->Free(&pmstrCookie);
        handles[token] = hUser;
        if (a_phUser != nullptr) {
            *a_phUser = hUser;
        }
        return token;
    }
    std::string Privileges(HRLN_USER_HANDLE a_hUser)
    {
        const MSTR* pmstrValue = nullptr;
        udb.T()->GetSessionAttribute(a_hUser, "privileges", &pmstrValue);
        return Text(pmstrValue);
    }
    // Takes the role "Drive Administrator" from every user of the database.
    void DropAdministrators()
    {
        for (const char* strUser : {"adm", "off"}) {
            ASSERT_EQ(udb.T()->DeleteRealm(udb.System(), strUser, "Drive Administrator"), 0x011Eu) << strUser;
        }
    }
    void FirstSetup(const char* a_strValue)
    {
        ASSERT_EQ(udb.T()->SetGlobalAttribute(udb.System(), "RUVO_FIRST_SETUP_DONE", a_strValue), 0x011Eu);
    }

    Udb udb{kRolesDb};
    const HRLN_AUTHENTICATION_IF* pAuth = nullptr;
    // The session of each cookie made, as the HTTP core finds it for a request.
    std::map<std::string, HRLN_USER_HANDLE> handles;
    CWebserverPrivilegeHandler handler;
};

TEST_F(RouteGuard, TableBeforeAndAfterFirstSetup)
{
    const std::string admin = Session("adm");
    const std::string guest = Session("guest");
    const std::string op = Session("op");
    struct Case {
        uint32_t unMethod;
        const char* strTarget;
        const char* strRemote;
        const std::string* pToken;
        int32_t nBefore;
        int32_t nAfter;
    };
    const std::string none;
    constexpr uint32_t GET = HRLN_HTTP_METHOD_GET;
    constexpr uint32_t POST = HRLN_HTTP_METHOD_POST;
    constexpr uint32_t PUT = HRLN_HTTP_METHOD_PUT;
    constexpr uint32_t DEL = HRLN_HTTP_METHOD_DELETE;
    const Case cases[] = {
        {GET, "/ruvo/users", "127.0.0.2", &none, 404, 403},
        {GET, "/ruvo/users", "127.0.0.2", &guest, 404, 403},
        {GET, "/ruvo/users", "127.0.0.2", &admin, 404, 0},
        {GET, "/ruvo/users", "127.0.0.1", &none, 403, 403},
        {GET, "/ruvo/users", "127.0.0.1", &admin, 0, 0},
        {GET, "/ruvo/users/alice", "127.0.0.1", &guest, 403, 403},  // "{name}"
        {GET, "/ruvo/users/alice/extra", "127.0.0.2", &none, 0, 0},  // no entry: not guarded
        {GET, "//ruvo///me/", "127.0.0.2", &none, 0, 0},             // open before setup, public after
        {GET, "/ruvo/pwrules", "127.0.0.2", &none, 0, 403},
        {GET, "/controlapp?units=1", "127.0.0.1", &guest, 0, 0},    // letters of any case
        {GET, "/CONTROLAPP?unit=1", "127.0.0.1", &guest, 0, 0},     // a leading part of "units"
        {GET, "/CONTROLAPP?x=1", "127.0.0.1", &admin, -1, -1},
        {GET, "/CONTROLAPP?units=1&units=2&units=3&units=4&units=5&x=1", "127.0.0.1", &admin, -1, -1},  // the sixth too
        {GET, "/CONTROLAPP?units=1&&", "127.0.0.1", &guest, 0, 0},  // empty parameters
        {GET, "/CCIAPP?release=1", "127.0.0.2", &none, -1, -1},     // the gateway has no "release"
        {GET, "/CCIAPP?file=a&release=1", "127.0.0.2", &none, -1, -1},
        {GET, "/CCIAPP?CMDHANDLER=3&Dashboard=1&DriveInfo=0", "127.0.0.2", &none, 0, 0},  // the Info polls
        // A path no entry names is guarded as its application's own path.
        {GET, "/RTCAPP/x", "127.0.0.1", &none, 403, 403},
        {GET, "/rtcappX/y", "127.0.0.2", &none, 0, 403},    // open before setup, as "/RTCAPP"
        {GET, "/RTCAPP/x", "127.0.0.1", &guest, 0, 0},
        {GET, "/RTCAPP/x?y=1", "127.0.0.1", &guest, -1, -1},
        {POST, "/KPVSETTINGS/x", "127.0.0.1", &op, 403, 403},
        {GET, "/RTC/x", "127.0.0.1", &none, 0, 0},           // a shorter name is another application
        {GET, "/KPVSETTINGS", "127.0.0.1", &op, 403, 403},
        {POST, "/CONTROLAPP?uid=1&command=2", "127.0.0.1", &op, 0, 0},
        {POST, "/CONTROLAPP", "127.0.0.1", &guest, 403, 403},
        {POST, "/formlogin?LOGOUT", "127.0.0.2", &none, 404, 0},
        {POST, "/SETUPAPP/isetup", "127.0.0.2", &none, 0, 0},
        {PUT, "/ruvo/pwchange", "127.0.0.1", &none, 0, 0},          // exactly this target: no privilege
        {PUT, "/ruvo/pwchange?a", "127.0.0.1", &none, -1, -1},
        {PUT, "/ruvo/users/bob/groups", "127.0.0.1", &guest, 403, 403},
        {DEL, "/ruvo/groups/Ops", "127.0.0.1", &admin, 0, 0},
        {DEL, "/ruvo/groups/Ops", "127.0.0.2", &none, 404, 403},
        {HRLN_HTTP_METHOD_OPTIONS, "/ruvo/users", "127.0.0.1", &none, 1, 1},
        {GET, "/", "127.0.0.2", &none, 0, 0},
        // Whatever a path's first letter, case or slashes, it is guarded as its entry.
        {GET, "/RUVO/USERS/", "127.0.0.2", &none, 404, 403},
        {GET, "/{x}/users", "127.0.0.2", &none, 404, 403},       // a segment in braces stands for any
        {GET, "/ccIAPPx?foo=1", "127.0.0.1", &none, -1, -1},    // the prefix of "/CCIAPP"
        {DEL, "/RUVO/groups/{g}", "127.0.0.2", &none, 404, 403},
        {GET, "/c", "127.0.0.2", &none, 0, 0},
        {GET, "/bench/1k.txt", "127.0.0.2", &none, 0, 0},
    };
    // Before the first setup no user is an administrator (the sessions keep
    // the privileges of their login).
    DropAdministrators();
    for (const bool bAfter : {false, true}) {
        if (bAfter) {
            FirstSetup("true");
            EXPECT_FALSE(IsFirstSetupDone()) << "only upper case counts";
            Request remote(GET, "/ruvo/users", "127.0.0.2");
            EXPECT_EQ(RestRouteGuard(UrlPrivilegeTable, &remote.ecb), 404);
            FirstSetup("TRUE");
        }
        EXPECT_EQ(IsFirstSetupDone(), bAfter);
        for (const Case& c : cases) {
            Request request(c.unMethod, c.strTarget, c.strRemote, *c.pToken);
            request.ecb.hUser = c.pToken->empty() ? 0 : handles[*c.pToken];
            EXPECT_EQ(RestRouteGuard(UrlPrivilegeTable, &request.ecb), bAfter ? c.nAfter : c.nBefore)
                << c.strTarget << " from " << c.strRemote << (c.pToken->empty() ? " without session" : " with a session")
                << (bAfter ? " after" : " before") << " the first setup";
        }
    }
    EXPECT_EQ(RestRouteGuard(UrlPrivilegeTable, nullptr), -1);
}

// A database that holds an administrator is set up, whatever its mark says:
// first setup would give anybody a second administrator.
TEST_F(RouteGuard, AnAdministratorClosesTheFirstSetup)
{
    EXPECT_TRUE(IsFirstSetupDone()) << "two administrators, no mark";
    Request remote(HRLN_HTTP_METHOD_GET, "/ruvo/users", "127.0.0.2");
    EXPECT_EQ(RestRouteGuard(UrlPrivilegeTable, &remote.ecb), 403);
    DropAdministrators();
    EXPECT_FALSE(IsFirstSetupDone());
    EXPECT_EQ(RestRouteGuard(UrlPrivilegeTable, &remote.ecb), 404);
    // A deactivated one counts as well.
    ASSERT_EQ(udb.T()->AddRealm(udb.System(), "off", "Drive Administrator", nullptr, 0), 0x011Eu);
    EXPECT_TRUE(IsFirstSetupDone());
}

TEST_F(RouteGuard, RolesGiveSessionPrivileges)
{
    struct Case {
        const char* strUser;
        const char* strSession;  // through the user handle
        const char* strByName;   // through the user name
    };
    const Case cases[] = {
        {"guest", "0100000000", "0100000000"},
        {"op", "0110000000", "0110000000"},
        {"eng", "0111111010", "0111111010"},
        {"safety", "0111111110", "0111111110"},
        {"adm", "0111111111", "0111111111"},
        {"fieldbus", "0000000000", "0111111010"},  // an external role gives a session nothing
        {"mixed", "0110000000", "0111111010"},
        {"off", "0000000000", "0111111111"},       // deactivated
        {"plain", "0000000000", "0000000000"},
    };
    for (const Case& c : cases) {
        HRLN_USER_HANDLE hUser = 0;
        if (std::strcmp(c.strUser, "off") == 0) {
            // A deactivated user cannot log in at all.
            hUser = udb.Login(c.strUser, "RolePass1");
            EXPECT_EQ(hUser, 0u);
        } else {
            Session(c.strUser, &hUser);
            EXPECT_EQ(Privileges(hUser), c.strSession) << c.strUser;
        }
        CWebserverPrivilegeHandler::PrivilegeSet set;
        handler.getPrivilegesByUsername(c.strUser, set);
        char strText[11];
        CWebserverPrivilegeHandler::privilegeText(set, strText);
        EXPECT_STREQ(strText, c.strByName) << c.strUser;
    }
    EXPECT_TRUE(handler.isRole("Drive Operator"));
    EXPECT_FALSE(handler.isRole("drive operator"));
    EXPECT_EQ(handler.getRoleMap().size(), 2u);
    webstl::vector<const char*> names;
    handler.listRoleNames(names);
    EXPECT_EQ(names.size(), 7u);
    EXPECT_STREQ(names.front(), "Drive Administrator");
}

// A role table record: u16 count, per role {u32 reserved, u16 length, name, u8 count, privileges}.
std::vector<uint8_t> Record(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& a_roles)
{
    std::vector<uint8_t> record = {static_cast<uint8_t>(a_roles.size()), 0};
    for (const auto& [name, privileges] : a_roles) {
        record.insert(record.end(), {0, 0, 0, 0, static_cast<uint8_t>(name.size()), 0});
        record.insert(record.end(), name.begin(), name.end());
        record.push_back(static_cast<uint8_t>(privileges.size()));
        record.insert(record.end(), privileges.begin(), privileges.end());
    }
    return record;
}

// Deactivation ends the user's sessions, "true" in any letter case as the
// login reads it: none keeps its privileges. Another value deactivates nobody.
TEST_F(RouteGuard, DeactivationEndsTheSessions)
{
    for (const char* strValue : {"true", "TRUE", "True", "yes"}) {
        HRLN_USER_HANDLE hAdmin = 0;
        const std::string token = Session("adm", &hAdmin);
        ASSERT_EQ(Privileges(hAdmin), "0111111111");
        ASSERT_EQ(udb.T()->SetUserAttribute(udb.System(), "adm", "DEACTIVATED", strValue), 0x011Eu);
        const bool bEnds = std::strcmp(strValue, "yes") != 0;
        EXPECT_EQ(Privileges(hAdmin), bEnds ? "" : "0111111111") << strValue;
        Request request(HRLN_HTTP_METHOD_GET, "/ruvo/users", "127.0.0.1", token);
        request.ecb.hUser = hAdmin;
        EXPECT_EQ(RestRouteGuard(UrlPrivilegeTable, &request.ecb), bEnds ? 403 : 0) << strValue;
        ASSERT_EQ(udb.T()->SetUserAttribute(udb.System(), "adm", "DEACTIVATED", "false"), 0x011Eu);
    }
}

// What a session may do follows its sources: a change of its user's groups
// or of the role map reaches its privileges when they are next read, and the
// guard's answer with them.
TEST_F(RouteGuard, SessionPrivilegesFollowTheirSources)
{
    static CWebserverPrivilegeHandler* s_pHandler = nullptr;
    s_pHandler = &handler;
    HRLN_XUDB_SetRightsResolver([](HRLN_USER_HANDLE a_hUser) { s_pHandler->refreshSessionPrivileges(a_hUser); });
    const std::unique_ptr<void, void (*)(void*)> unregister(&handler, [](void*) { HRLN_XUDB_SetRightsResolver(nullptr); });
    HRLN_USER_HANDLE hOp = 0;
    const std::string token = Session("op", &hOp);
    Request request(HRLN_HTTP_METHOD_GET, "/ruvo/users", "127.0.0.1", token);
    request.ecb.hUser = hOp;
    EXPECT_EQ(Privileges(hOp), "0110000000");
    EXPECT_EQ(RestRouteGuard(UrlPrivilegeTable, &request.ecb), 403);
    ASSERT_EQ(udb.T()->AddRealm(udb.System(), "op", "Drive Administrator", nullptr, 0), 0x011Eu);
    EXPECT_EQ(RestRouteGuard(UrlPrivilegeTable, &request.ecb), 0);
    EXPECT_EQ(Privileges(hOp), "0111111111");
    ASSERT_EQ(udb.T()->DeleteRealm(udb.System(), "op", "Drive Administrator"), 0x011Eu);
    EXPECT_EQ(RestRouteGuard(UrlPrivilegeTable, &request.ecb), 403);
    EXPECT_EQ(Privileges(hOp), "0110000000");
    // A new role map: the operator's role gives only privilege 1 now.
    const std::vector<uint8_t> roles = Record({{"Drive Operator", {1}}, {"Drive Administrator", {1, 9}}});
    ASSERT_TRUE(handler.insert(roles.data(), static_cast<uint32_t>(roles.size())));
    EXPECT_EQ(Privileges(hOp), "0100000000");
}

TEST_F(RouteGuard, RoleTableRecords)
{
    const std::vector<uint8_t> valid = Record({{"Viewer", {1}}, {"Tuner", {3, 1, 2}}});
    std::vector<uint8_t> truncated = valid;
    truncated.pop_back();
    std::vector<uint8_t> empty = Record({});
    empty.resize(8, 0);
    // A bad record leaves the roles as they were: no user loses privileges.
    for (const std::vector<uint8_t>* pBad : {&truncated, &empty}) {
        EXPECT_FALSE(handler.insert(pBad->data(), static_cast<uint32_t>(pBad->size())));
        EXPECT_TRUE(handler.isRole("Drive Administrator"));
    }
    EXPECT_FALSE(handler.insert(nullptr, 20));
    EXPECT_FALSE(handler.insert(valid.data(), 7));
    ASSERT_TRUE(handler.insert(valid.data(), static_cast<uint32_t>(valid.size())));
    EXPECT_FALSE(handler.isRole("Drive Administrator"));
    CWebserverPrivilegeHandler::PrivilegeSet set;
    handler.getPrivilegesOfRole("Tuner", set);
    EXPECT_EQ(set, (CWebserverPrivilegeHandler::PrivilegeSet{1, 2, 3}));
}

}  // namespace
