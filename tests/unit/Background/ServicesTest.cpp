// The library services the host holds while the server is on, and the
// operations it makes through them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CoreFixture.h"
#include "TestCore.h"
#include "backend/modules/src/CWebServerHRServices.h"
#include "harlune/Core/HarluneCore/McbCore.h"

namespace {

// Names under which the services are registered with the core. The list has to match what
// initServices acquires: a name it does not hold fails the check for one more, and a service it
// holds that is not listed goes unnoticed.
const char* const kServices[] = {"Hook",      "UserDataBase",    "SSL",
                                 "String",    "Authentication",  "CERTSTORE",
                                 "SockIF",    "QuorvantHTTPSrv", "FormulaAuthentication",
                                 "HRLN_Base64", "Mem"};

const std::string kConfig =
    WebCfg("<SERVERS><LISTEN Address=\"127.0.0.1\" Port=\"18080\" Family=\"HTTP\" Id=\"primary-http\"/></SERVERS>");

// Each acquisition holds its service once, each release gives it back, so a
// stopped server leaves every count where it found it.
TEST(HRServices, EveryServiceHeldOnceAndGivenBack)
{
    StartedCore core({{"WebCfg.xml", kConfig}});
    ASSERT_FALSE(HRLN_IS_ERROR(core.Result())) << core.TraceText();
    // The started core may already hold some services itself, so the test compares each count with
    // its value before the start and expects no absolute number.
    uint32_t aunBefore[std::size(kServices)];
    for (size_t i = 0; i < std::size(kServices); ++i) {
        aunBefore[i] = HRLN_MCB_GetLoadCount(kServices[i]);
        // UINT32_MAX is the answer for an unregistered name. Stopping here matters, because adding
        // 1 to it would wrap to 0 in the comparison below.
        ASSERT_NE(aunBefore[i], UINT32_MAX) << kServices[i] << " is registered";
    }

    CWebServerHRServices services;
    EXPECT_EQ(services.initServices(), 0u) << core.TraceText();
    // The counts are read only after this second call, so a repeated lookup would show up as two
    // more instead of one.
    EXPECT_EQ(services.initServices(), 0u) << "held ones are not looked up again";
    for (size_t i = 0; i < std::size(kServices); ++i) {
        EXPECT_EQ(HRLN_MCB_GetLoadCount(kServices[i]), aunBefore[i] + 1) << kServices[i];
    }
    EXPECT_NE(CWebServerHRServices::getHookService(), nullptr);
    EXPECT_NE(CWebServerHRServices::getSocketService(), nullptr);
    EXPECT_NE(CWebServerHRServices::getMemService(), nullptr);

    // The getters are static and need no object, so clean-up has to clear the held pointers as
    // well as lower the counts.
    services.cleanUpServices();
    for (size_t i = 0; i < std::size(kServices); ++i) {
        EXPECT_EQ(HRLN_MCB_GetLoadCount(kServices[i]), aunBefore[i]) << kServices[i];
    }
    EXPECT_EQ(CWebServerHRServices::getHookService(), nullptr);
    EXPECT_EQ(CWebServerHRServices::getSSLIF(), nullptr);
    EXPECT_EQ(CWebServerHRServices::getStringService(), nullptr);

    // A release of what is not held gives nothing back and says so.
    core.ClearTrace();
    // The trace names the Hook clean-up, so a release by name ends in that service's own function,
    // which refuses on its null pointer.
    EXPECT_EQ(CWebServerHRServices::release("Hook"), 0xE6830115u);
    EXPECT_TRUE(core.TraceContains("\"cleanUpHookservice\" BAILED OUT E6830115_err:  Null Parameter: m_pHook\n"))
        << core.TraceText();
}

// With only the core's own services registered, the start finds "Hook"
// missing: every acquisition is still tried, the first missing service the
// server needs is the answer.
TEST(HRServices, MissingServiceTheServerNeedsFailsTheStart)
{
    TestCore core;
    CWebServerHRServices services;
    EXPECT_EQ(services.initServices(), 0xD4810002u);
    EXPECT_TRUE(core.TraceContains("\"initHookService\" BAILED OUT D4810002_err: Service 'Hook' not found.\n"))
        << core.TraceText();
    // Evidence that the loop does not stop at Hook: SSL is also reported, while the returned code
    // stays the one for Hook.
    EXPECT_TRUE(core.TraceContains("\"initSSLService\" BAILED OUT D4810002_err: Service 'SSL' not found.\n"));
    EXPECT_NE(CWebServerHRServices::getStringService(), nullptr);
    EXPECT_NE(CWebServerHRServices::getMemService(), nullptr);
    EXPECT_EQ(CWebServerHRServices::getSocketService(), nullptr);
    // Clean-up also has to cope with a partial start. It gives back String and Mem, and a service
    // that was never held, such as SockIF, only leaves a record.
    services.cleanUpServices();
    EXPECT_EQ(CWebServerHRServices::getStringService(), nullptr);
    EXPECT_EQ(CWebServerHRServices::getMemService(), nullptr);
    EXPECT_TRUE(core.TraceContains(" Null Parameter: m_pSockIF\n"));
}

TEST(HRServices, LibraryStartParameters)
{
    CWebServerHRServices services;
    services.fillLibraryInitParams();
    // The parameters are read by reference after fillLibraryInitParams has set them; neither step
    // needs a running core or held services.
    const HRLN_CORE_CONFIG& config = services.getLibraryInitParams();
    EXPECT_STREQ(config.strSystemRoot, "KORVANE/QUORVANT/WEBAPP/WEBCONF");
    EXPECT_STREQ(config.strWWWRoot, "KORVANE/QUORVANT/WEBAPP");
    // This callback carries the library's log lines into the host traces;
    // LibraryLogBecomesHostTraces checks how it shapes them.
    EXPECT_EQ(config.pfnTraceOutput, &CWebServerHRServices::debugPrint);
    EXPECT_EQ(config.pvTraceCookie, nullptr);
    EXPECT_EQ(config.unTraceLevel, 550u);
}

TEST(HRServices, Base64IntoABoundedTarget)
{
    StartedCore core({{"WebCfg.xml", kConfig}});
    ASSERT_FALSE(HRLN_IS_ERROR(core.Result())) << core.TraceText();
    CWebServerHRServices services;
    ASSERT_EQ(services.initServices(), 0u);
    struct Case {
        const char* strData;
        uint32_t unTargetSize;
        const char* strExpected;
    };
    // Five bytes encode to 8 characters, so 9 bytes hold the text and its terminator. A target of
    // 5 leaves room for 4 characters, "aGVs", and a target of 1 only for the terminator.
    const Case cases[] = {
        {"hello", 16, "aGVsbG8="},
        {"hello", 9, "aGVsbG8="},  // exactly fits with its terminator
        {"hello", 5, "aGVs"},      // cut, still terminated
        {"hello", 1, ""},
    };
    for (const Case& c : cases) {
        char target[16];
        // Filled with a visible character so that a missing terminator makes the comparison fail
        // instead of passing on a zero that was there before.
        std::memset(target, 'x', sizeof(target));
        CWebServerHRServices::base64Encode(c.strData, static_cast<uint32_t>(std::strlen(c.strData)), target,
                                           c.unTargetSize);
        EXPECT_STREQ(target, c.strExpected) << c.unTargetSize;
    }
    // A null source must leave the target as it was, without even an empty string written, and
    // only a trace tells of it.
    char target[8] = "keep";
    CWebServerHRServices::base64Encode(nullptr, 3, target, sizeof(target));
    EXPECT_STREQ(target, "keep");
    EXPECT_TRUE(core.Sim().log().contains(SimRecord::Kind::Trace, "Cannot perform base64 encoding"));
    services.cleanUpServices();
}

TEST(HRServices, LibraryLogBecomesHostTraces)
{
    SimInProcess sim;
    CWebServerHRServices::debugPrint("Server UP: HTTP 0.0.0.0:8080\n", -1, nullptr);
    // "two lines" is 9 characters and the two line feeds make 11, so the length cuts off "kept".
    // One line feed is then removed and the other stays in the trace. The call above passes -1,
    // which takes the text up to its terminator.
    CWebServerHRServices::debugPrint("two lines\n\nkept", 11, nullptr);  // one line feed less
    const std::vector<SimRecord> records = sim.log().records();
    std::vector<std::string> texts;
    for (const SimRecord& r : records) {
        // Only traces with this mask count, so records the simulation writes for other reasons do
        // not disturb the comparison.
        if (r.kind == SimRecord::Kind::Trace && r.unMask == 0x4000000u) {
            texts.push_back(r.strText);
        }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"harlune: Server UP: HTTP 0.0.0.0:8080", "harlune: two lines\n"}));
}

}  // namespace
