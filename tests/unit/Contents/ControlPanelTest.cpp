// The control panel: one client at a time holds the drive, drives the motor
// and runs the one-button tuning.
#include "ContentsFixture.h"
#include "backend/utils/src/contents/ContentControl.h"

namespace {

struct ControlPanel : ContentsFixture {
    ContentControl control;

    rapidjson::Document command(uint32_t a_unCommand, uint32_t a_unHandle, const std::string& a_uid,
                                int32_t a_nValue = 0, uint32_t a_unFeatures = 0, uint32_t a_unDynamic = 0)
    {
        return parsed(take(control.createContent(a_unCommand, a_nValue, a_unHandle, a_uid.data(),
                                                 static_cast<uint32_t>(a_uid.size()), a_unFeatures, TOKEN,
                                                 a_unDynamic)));
    }
    std::vector<std::pair<uint16_t, double>> writes()
    {
        std::vector<std::pair<uint16_t, double>> out;
        for (const SimParams::Write& w : sim.params()->writeLog()) {
            out.emplace_back(w.unParam, w.dValue);
        }
        return out;
    }
};

using Writes = std::vector<std::pair<uint16_t, double>>;

TEST_F(ControlPanel, TwoClientsAndTheControlPriority)
{
    rapidjson::Document d = command(ContentControl::GET_PRIORITY, 5, "uid-a");
    EXPECT_EQ(d["controlOwned"].GetUint(), 1u);
    EXPECT_EQ(d["controlPriority"].GetUint(), 2u);
    EXPECT_STREQ(d["WriteRes"].GetString(), "1");
    EXPECT_EQ(param(3980), 88);
    EXPECT_EQ(param(3984), 8000);
    EXPECT_EQ(param(3982), HOST_CONTROL_PANEL);

    // The second client turns nothing.
    d = command(ContentControl::ROTATE, 6, "uid-b", 1500000);
    EXPECT_EQ(d["controlOwned"].GetUint(), 0u);
    EXPECT_EQ(param(21), 0);
    // Nor does the owner's handle with another client's uid.
    d = command(ContentControl::ROTATE, 5, "uid-other", 1500000);
    EXPECT_EQ(d["controlOwned"].GetUint(), 0u);
    EXPECT_EQ(param(21), 0);

    d = command(ContentControl::ROTATE, 5, "uid-a", 1500000, ContentControl::FEATURE_ACTUAL_VALUES);
    EXPECT_EQ(d["controlOwned"].GetUint(), 1u);
    EXPECT_EQ(param(3982), HOST_CONTROL_PANEL_SETPOINT);
    EXPECT_NEAR(param(21), 1500, 0.001);
    EXPECT_NEAR(d["actualSpeed"].GetDouble(), 1500.0, 0.001);

    sim.params()->startWriteLog();
    command(ContentControl::GET_PRIORITY, 5, "uid-a");
    EXPECT_EQ(writes(), (Writes{{3984, 8000}, {3985, 1}}));

    // The owner logs out: the control goes back.
    control.logoutEvent(6, TOKEN);
    EXPECT_EQ(param(3980), 88);
    control.logoutEvent(5, TOKEN);
    EXPECT_EQ(param(3980), 0);
    d = command(ContentControl::GET_PRIORITY, 6, "uid-b");
    EXPECT_EQ(d["controlOwned"].GetUint(), 1u);

    // Another master takes the drive: the owner loses it.
    set(3980, 2);
    d = command(ContentControl::RELEASE, 6, "uid-b");
    EXPECT_EQ(d["controlOwned"].GetUint(), 0u);
    EXPECT_EQ(d["controlPriority"].GetUint(), 0u);
    set(3980, 0);
    // While the control is free, any command but GetPriority answers owned
    // without acting (kept: the pages read it as "you may take it").
    sim.params()->startWriteLog();
    d = command(ContentControl::ROTATE, 7, "uid-c", 100);
    EXPECT_EQ(d["controlOwned"].GetUint(), 1u);
    EXPECT_TRUE(writes().empty());
}

TEST_F(ControlPanel, StartOfTheTuningWritesInOrder)
{
    command(ContentControl::GET_PRIORITY, 5, "uid-a");
    command(ContentControl::ROTATE, 5, "uid-a", 1000);
    // While the motor is driven from the panel, Start only re-triggers.
    sim.params()->startWriteLog();
    command(ContentControl::START, 5, "uid-a", 3, 0, 2);
    EXPECT_EQ(writes(), (Writes{{3984, 8000}, {3983, 0}}));

    command(ContentControl::RELEASE, 5, "uid-a");
    set(5291, 0x4000);
    const struct {
        uint32_t dynamic;
        Writes expected;
    } cases[] = {
        {2, {{3984, 8000}, {3983, 0}, {5292, 80}, {5271, 16}, {5291, 0}, {5309, 5000}, {5308, 3}, {5300, 1}}},
        {1 + ContentControl::DYNAMIC_MECHANICAL,
         {{3984, 8000}, {3983, 0}, {5292, 60}, {5271, 0}, {5291, 0x4000}, {5309, 5000}, {5308, 3}, {5300, 1}}},
        {4, {{3984, 8000}, {3983, 0}, {5291, 0}, {5309, 5000}, {5308, 3}, {5300, 1}}},
    };
    for (const auto& c : cases) {
        set(3982, HOST_CONTROL_PANEL);
        sim.params()->startWriteLog();
        const rapidjson::Document d = command(ContentControl::START, 5, "uid-a", 3, 0, c.dynamic);
        EXPECT_EQ(writes(), c.expected) << c.dynamic;
        EXPECT_STREQ(d["WriteRes"].GetString(), "1");
        EXPECT_EQ(param(3982), HOST_CONTROL_PANEL_SETPOINT);
    }
    EXPECT_EQ(control.getDynamicSettingIndex(TOKEN), 1u);  // p5292 is 60 from the last start but one
    set(5292, 80.05);
    EXPECT_EQ(control.getDynamicSettingIndex(TOKEN), 2u);
    EXPECT_FALSE(control.isP5291Bit14Set(TOKEN));
    // A write the drive refuses shows in "WriteRes".
    sim.params()->failAccess(1, 5309, 20, true);
    set(3982, HOST_CONTROL_PANEL);
    EXPECT_STREQ(command(ContentControl::START, 5, "uid-a", 3, 0, 2)["WriteRes"].GetString(), "0");
    command(ContentControl::STOP, 5, "uid-a");
    EXPECT_EQ(param(5300), 0);
}

TEST_F(ControlPanel, TuningState)
{
    command(ContentControl::GET_PRIORITY, 5, "uid-a");
    set(3982, HOST_CONTROL_PANEL);
    command(ContentControl::START, 5, "uid-a", 3, 0, 2);  // "OBT started!" now
    auto status = [&] {
        return std::string(command(ContentControl::STAND, 5, "uid-a", 0, ContentControl::FEATURE_TUNING)["ObtStatus"]
                               .GetString());
    };
    set(46, 1);  // enables still missing
    EXPECT_EQ(status(), "0");  // within 2000 ms of the start
    sim.clock().advanceMs(2001);
    EXPECT_EQ(status(), "1");
    set(46, 0);
    EXPECT_EQ(status(), "0");
    set(2131, 7);
    EXPECT_EQ(status(), "3");
    set(5306, 1 << 13);
    EXPECT_EQ(status(), "2");
    set(5306, 1 << 14 | 1 << 13);
    EXPECT_EQ(status(), "1");
    sim.params()->failAccess(1, 5306, 5);
    const rapidjson::Document d = command(ContentControl::STAND, 5, "uid-a", 0, ContentControl::FEATURE_TUNING);
    EXPECT_STREQ(d["ObtStatus"].GetString(), "UNKNOWN");
    EXPECT_STREQ(d["obtLimitPositive"].GetString(), "30");
    EXPECT_STREQ(d["obtLimitNegative"].GetString(), "-30");
    // Values that cannot be read stay JSON: a string, or a bare word quoted.
    sim.params()->failAccess(1, 1460, 5);
    sim.params()->failAccess(1, 21, 5);
    const rapidjson::Document all = command(ContentControl::STAND, 5, "uid-a", 0, 7);
    EXPECT_STREQ(all["p1460"].GetString(), "UNKNOWN");
    EXPECT_STREQ(all["actualSpeed"].GetString(), "UNKNOWN");
    EXPECT_TRUE(all["actualTorque"].IsNumber());
}

}  // namespace
