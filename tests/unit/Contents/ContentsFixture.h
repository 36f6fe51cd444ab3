// The drive contents against the simulated drive: a runtime with a held clock,
// the drive ready, the module's long-lived objects (command channel, user-list
// cache, connection list) and the description file of the simulated drive,
// on the device flavour a test chooses.
#pragma once

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "ContentsTestSupport.h"
#include "app/websrv2/src/CWebServerParamManager.h"
#include "app/websrv2/src/CWebsrvDeclare.h"
#include "app/websrv2/src/UserListCache.h"
#include "backend/utils/src/contents/ContentAlarmsDrive.h"
#include "backend/utils/src/contents/ContentIf.h"
#include "host/inproc/SimInProcess.h"
#include "host/sim/SimDrive.h"
#include "host/sim/SimParams.h"
#include "host/tools/PdWriter.h"

inline SimOptions contentsOptions()
{
    SimOptions options;
    options.bHoldClock = true;
    options.unTickStart = 100000;
    options.bSampleTraces = true;
    return options;
}

struct ContentsFixture : ::testing::Test {
    static constexpr const char* TOKEN = "token-of-the-test";

    SimInProcess sim{contentsOptions()};

    void SetUp() override
    {
        sim.runtime().deviceState().smgState = 800;
        CWebsrvDeclare::getInstance()->initBaseSystemContext();
        CWebServerParamManager::getInstance().reloadDescriptions(PD_SIM_DRIVE_OBJECT);
        AlarmsCache::instance().reset();
        refreshUserLists();
    }

    void flavour(const char* a_strName) { ASSERT_TRUE(sim.runtime().identity().setFlavour(a_strName)); }
    void set(uint16_t a_unParam, double a_dValue, uint16_t a_unIndex = 0, uint16_t a_unDo = 1)
    {
        ASSERT_EQ(sim.params()->writeAsRuntime(a_unDo, a_unParam, a_unIndex, a_dValue), 255u)
            << "p" << a_unParam << "[" << a_unIndex << "] on " << a_unDo;
    }
    double param(uint16_t a_unParam, uint16_t a_unIndex = 0, uint16_t a_unDo = 1)
    {
        double d = -1;
        sim.params()->readAsRuntime(a_unDo, a_unParam, a_unIndex, d);
        return d;
    }
    void refreshUserLists() { CWebsrvDeclare::getInstance()->getUserListCache()->refresh(); }
    SimDrive& drive() { return sim.runtime().drive(); }

    // The text a content handed out (freed here); "<null>" for none.
    static std::string take(char* a_pText)
    {
        const ContentText owned(a_pText);
        return a_pText != nullptr ? std::string(a_pText) : std::string("<null>");
    }
};

inline rapidjson::Document parsed(const std::string& a_text)
{
    rapidjson::Document d;
    d.Parse<rapidjson::kParseValidateEncodingFlag>(a_text.c_str());
    EXPECT_FALSE(d.HasParseError()) << a_text;
    return d;
}

// The member names of a JSON object, in order.
inline std::vector<std::string> keysOf(const rapidjson::Value& a_object)
{
    std::vector<std::string> keys;
    if (a_object.IsObject()) {
        for (auto it = a_object.MemberBegin(); it != a_object.MemberEnd(); ++it) {
            keys.emplace_back(it->name.GetString());
        }
    }
    return keys;
}
