// The drive applications' REST service on a fake drive side: no application
// object, no simulated controller.
#include <gtest/gtest.h>

#include "FakeDriveSide.h"
#include "RestCore.h"

namespace {

constexpr uint32_t WEB_OK = 255;

// The language of the cookie reaches the facade only while the drive's state
// can be read (device state p3989, module p302 of drive object 2).
TEST(DriveSide, LanguageCookieReachesTheFacadeWhenTheDriveStateReads)
{
    RestCore core;
    ECB ecb{};
    ecb.HTTP_GetHTTPHeader = CookieHeader;
    g_strCookies = "korvane_automation_language=2";
    struct Case {
        const char* name;
        bool bFacade;
        uint32_t unStateResult;  // the runtime's answer for p3989
        uint16_t unState;
        std::vector<uint32_t> told;
    };
    const Case cases[] = {
        {"ready drive", true, WEB_OK, 800, {2}},
        {"drive not ready", true, WEB_OK, 700, {2}},
        {"state not read", true, 7, 0, {}},
        {"no facade", false, WEB_OK, 800, {}},
    };
    for (const Case& c : cases) {
        FakeDriveSide side;
        side.bFacade = c.bFacade;
        side.parameters.values[{1, 3989, 0}] = {c.unStateResult, c.unState};
        side.parameters.values[{2, 302, 0}] = {WEB_OK, 1};
        EXPECT_EQ(HRLN_SetLanguageFromCookie(&ecb), 0x115u) << c.name;
        EXPECT_EQ(side.facadeObject.languages, c.told) << c.name;
    }
    g_strCookies = nullptr;
}

// Without the runtime's web user management no session is authorized.
TEST(DriveSide, NoRuntimeLocatorAuthorizesNobody)
{
    TestCore core;
    FakeDriveSide side;
    EXPECT_TRUE(HRLN_IS_ERROR(HRLN_IsUserAuthorized("token", 1)));
}

}  // namespace
