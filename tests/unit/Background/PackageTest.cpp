// The drive package of the module's application object: its announcement,
// the background methods and the hooks of p8986, p8987, p8394 and p8395. The
// application object is the module's one static object, so one test drives it.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>

#include "app/runtime/src/ModuleExitList.h"
#include "app/websrv2/src/CWebServerBgr.h"
#include "app/websrv2/src/CWebSrvFacade.h"
#include "app/websrv2/src/CWebSrvLongBackground.h"
#include "app/websrv2/src/CWebSrvPkg.h"
#include "app/websrv2/src/CWebsrvDeclare.h"
#include "backend/modules/src/CWebServerCertHandler.h"
#include "backend/modules/src/CWebServerHRExtension.h"
#include "backend/utils/src/contents/CAcxContentHandlerRtp.h"
#include "backend/utils/src/contents/ConnectionList.h"
#include "backend/utils/src/contents/ContentFacadeIf.h"
#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Packages/Hook/Hook.h"
#include "host/inproc/SimInProcess.h"
#include "host/sim/SimParams.h"

namespace {

double Value(SimParams& a_params, uint16_t a_unParam, uint16_t a_unIndex)
{
    double d = -1;
    EXPECT_TRUE(a_params.readAsRuntime(1, a_unParam, a_unIndex, d));
    return d;
}

TEST(Package, AnnouncedWithItsHooks)
{
    SimInProcess sim;
    SimRuntime& rt = sim.runtime();
    SimParams& params = *sim.params();
    CWebsrvDeclare* app = CWebsrvDeclare::getInstance();
    rt.fireSystemReady();
    rt.fireNewDoInstance(1);
    CWebServerBgr* bgr = app->getWebServerBgr();
    ASSERT_NE(bgr, nullptr);
    ASSERT_NE(app->getLongBackground(), nullptr);
    ASSERT_NE(app->getFacade(), nullptr);
    const std::vector<SimRuntime::Package> packages = rt.packages();
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_EQ(packages[0].unType, 22620u);
    EXPECT_EQ(packages[0].params, (std::vector<uint16_t>{8394, 8395, 8986, 8987}));
    EXPECT_EQ(rt.backgroundCount(HOST_BG_CYCLIC), 1u);
    EXPECT_EQ(rt.backgroundCount(HOST_BG_LONG), 1u);
    EXPECT_TRUE(bgr->isRegistered());
    EXPECT_TRUE(app->getLongBackground()->isRegistered());
    EXPECT_TRUE(bgr->isEnabled());
    CWebSrvPkg* pkg = app->getPackage(1, 22620);
    ASSERT_EQ(pkg, app->getFacade()->getPackage());
    // The drive's role records reach the facade's role table:
    // u16 count, then {u32 reserved, u16 length, name, u8 count, privileges}.
    ASSERT_NE(contentFacade(), nullptr);
    const uint8_t abyRoles[] = {1, 0, 0, 0, 0, 0, 6, 0, 'V', 'i', 'e', 'w', 'e', 'r', 2, 1, 4};
    CAcxContentHandlerRtp rtp(64);
    rtp.handleBinaryData(abyRoles, sizeof(abyRoles));
    webstl::set<uint32_t> privileges;
    contentFacade()->getPrivilegesOfRole("Viewer", privileges);
    EXPECT_EQ(privileges, (webstl::set<uint32_t>{1, 4}));
    EXPECT_EQ(app->getPackage(1, 22621), nullptr);
    // What the decision would do next resets a restart request, as a
    // background call would (the server does not run here).
    auto restarted = [&] {
        const bool bRequested = bgr->isRestartRequested() && !bgr->isEnabled();
        bgr->decide();
        return bRequested;
    };

    // Ports: 80 and 443 or above 1023, never both the same.
    struct Case {
        uint16_t unIndex;
        double dPort;
        uint32_t unResult;
    };
    const Case refused[] = {{0, 8443, 20}, {1, 8080, 20}, {0, 443, 20}, {1, 80, 20}, {0, 1023, 20}, {1, 0, 20}};
    for (const Case& c : refused) {
        EXPECT_EQ(params.writeAsRuntime(1, 8987, c.unIndex, c.dPort), c.unResult) << c.unIndex << ": " << c.dPort;
    }
    EXPECT_EQ(Value(params, 8987, 0), 8080);
    EXPECT_EQ(Value(params, 8987, 1), 8443);
    EXPECT_FALSE(restarted());

    EXPECT_EQ(params.writeAsRuntime(1, 8987, 1, 443), 255u) << "443 is not compared with the HTTP port";
    EXPECT_EQ(app->getHttpsPort(), 443);
    EXPECT_TRUE(restarted());
    EXPECT_EQ(params.writeAsRuntime(1, 8987, 1, 443), 255u);
    EXPECT_FALSE(restarted()) << "the same port again";
    EXPECT_EQ(params.writeAsRuntime(1, 8987, 0, 80), 255u);
    EXPECT_EQ(app->getHttpPort(), 80);
    EXPECT_TRUE(restarted());

    // HTTPS only: the HTTP port the library gets is 0, whatever p8987 says.
    EXPECT_EQ(params.writeAsRuntime(1, 8986, 0, 3), 255u);
    EXPECT_EQ(app->getHttpPort(), 0);
    EXPECT_TRUE(restarted());
    EXPECT_EQ(params.writeAsRuntime(1, 8987, 0, 8081), 255u);
    EXPECT_EQ(app->getHttpPort(), 0);
    EXPECT_TRUE(restarted());
    EXPECT_EQ(params.writeAsRuntime(1, 8986, 0, 1), 255u);
    EXPECT_EQ(app->getHttpPort(), 8081);
    EXPECT_TRUE(restarted());
    EXPECT_EQ(params.writeAsRuntime(1, 8986, 0, 3), 255u);
    EXPECT_TRUE(restarted());
    EXPECT_EQ(params.writeAsRuntime(1, 8986, 0, 0), 255u);
    EXPECT_FALSE(bgr->isEnabled());
    EXPECT_FALSE(bgr->isRestartRequested()) << "bit 1 changed, but the server is off";
    EXPECT_EQ(params.writeAsRuntime(1, 8987, 1, 8444), 255u);
    EXPECT_FALSE(bgr->isRestartRequested());
    EXPECT_EQ(app->getHttpsPort(), 8444);
    EXPECT_EQ(params.writeAsRuntime(1, 8986, 0, 1), 255u);
    EXPECT_TRUE(bgr->isEnabled());

    // p8394: HTTP on the commissioning interface only; bit 0 also asks for a
    // certificate check, the other bits apply the settings alone.
    EXPECT_EQ(params.writeAsRuntime(1, 8394, 0, 0x27), 255u);
    EXPECT_TRUE(CWebServerCertHandler::isRegenerationTriggered());
    EXPECT_EQ(bgr->getAllowedIpAddress(8081), htonl(0x7F000002));
    EXPECT_EQ(bgr->getAllowedIpAddress(5001), 0u);
    CWebServerCertHandler::setSSLCertGenInactive();
    EXPECT_EQ(Value(params, 8394, 0), 0);
    EXPECT_EQ(params.writeAsRuntime(1, 8394, 0, 0x66), 255u);
    EXPECT_FALSE(CWebServerCertHandler::isRegenerationTriggered());
    EXPECT_EQ(bgr->getAllowedIpAddress(8081), 0u) << "HTTP on both interfaces";

    // After a factory reset the first finished certificate restarts the server.
    rt.deviceState().resetMode = 3;
    pkg->eventResetPkg();
    EXPECT_FALSE(pkg->isFactoryResetPending()) << "reset mode 3 resets nothing";
    rt.deviceState().resetMode = 1;
    pkg->eventResetPkg();
    const uint32_t unCount = CWebServerCertHandler::getRegenerationCount();
    EXPECT_EQ(params.writeAsRuntime(1, 8395, 0, 1), 255u);
    EXPECT_TRUE(restarted());
    EXPECT_EQ(params.writeAsRuntime(1, 8395, 0, 1), 255u);
    EXPECT_FALSE(restarted());
    EXPECT_EQ(CWebServerCertHandler::getRegenerationCount(), unCount + 2);

    // A float with more decimal places than the parameter shows (p1082: 3).
    webstl::string text;
    EXPECT_EQ(pkg->setParamValue(1082, "0", nullptr, 1, "1.2345", text, 0), 263u);
    EXPECT_EQ(Value(params, 1082, 0), 1500);
    EXPECT_EQ(pkg->setParamValue(1082, "0", nullptr, 1, "1.234", text, 0), 255u);
    EXPECT_NEAR(Value(params, 1082, 0), 1.234, 1e-4);

    // The security events feed the connection list: a login adds the client
    // once, a logout or a closed session takes it out again.
    ConnectionList* pConnections = app->getConnectionList();
    ASSERT_NE(pConnections, nullptr);
    ECB ecb{};
    std::strcpy(ecb.strRemoteAddr, "127.0.0.2");
    auto event = [&](uint32_t a_unSession, uint32_t a_unKind) {
        struct {
            uintptr_t hSession;
            ECB* pECB;
            uint32_t unKind;
        } data{a_unSession, &ecb, a_unKind};
        return CWebServerHRExtension::collectConnectionsCB(nullptr, HRLN_HOOK_REASON_RAISED, nullptr, &data);
    };
    auto keys = [&] {
        std::vector<uint32_t> out;
        for (const ConnectionList::Entry& e : pConnections->entries()) {
            out.push_back(e.unKey);
        }
        return out;
    };
    EXPECT_EQ(event(7, CWebServerHRExtension::SEC_LOGIN), 0x50u);
    EXPECT_EQ(event(7, CWebServerHRExtension::SEC_LOGIN), 0x50u);
    EXPECT_EQ(event(9, CWebServerHRExtension::SEC_LOGIN), 0x50u);
    EXPECT_EQ(keys(), (std::vector<uint32_t>{7, 9}));
    EXPECT_EQ(pConnections->entries()[0].ipAddress, "127.0.0.2");
    EXPECT_EQ(event(7, CWebServerHRExtension::SEC_LOGOUT), 0x50u);
    EXPECT_EQ(keys(), (std::vector<uint32_t>{9}));
    EXPECT_EQ(event(9, CWebServerHRExtension::SEC_SESSION_CLOSED), 0x50u);
    EXPECT_TRUE(keys().empty());

    // The reset of the drive object unregisters both methods and drops the
    // package; a second one finds nothing to do.
    EXPECT_EQ(rt.fireResetDo(1), 0u);
    EXPECT_EQ(rt.backgroundCount(HOST_BG_CYCLIC), 0u);
    EXPECT_EQ(rt.backgroundCount(HOST_BG_LONG), 0u);
    EXPECT_EQ(app->getFacade(), nullptr);
    EXPECT_EQ(app->getPackage(1, 22620), nullptr);
    EXPECT_EQ(rt.fireResetDo(1), 0u);
    EXPECT_TRUE(sim.log().contains(SimRecord::Kind::Trace, "eventResetDo - no facade, nothing to unregister"));
    // A new instance announces the package and registers the methods again.
    rt.fireNewDoInstance(1);
    EXPECT_EQ(rt.backgroundCount(HOST_BG_CYCLIC), 1u);
    EXPECT_NE(app->getPackage(1, 22620), nullptr);
    EXPECT_EQ(app->getWebServerBgr(), bgr) << "kept";

    // What an unload runs.
    ModuleExitList::instance().finalize();
    EXPECT_EQ(app->getWebServerBgr(), nullptr);
    EXPECT_EQ(app->getPackage(1, 22620), nullptr);
}

}  // namespace
