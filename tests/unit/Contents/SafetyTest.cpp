// The safety commissioning wizard: its pages and the operations that change
// the drive's safety settings.
#include <cstring>

#include "ContentsFixture.h"
#include "backend/utils/src/contents/ContentSafetyCommissioning.h"

namespace {

struct Write {
    uint16_t unDo;
    uint16_t unParam;
    uint16_t unIndex;
    double dValue;
    bool operator==(const Write& a_o) const
    {
        return unDo == a_o.unDo && unParam == a_o.unParam && unIndex == a_o.unIndex && dValue == a_o.dValue;
    }
};
std::ostream& operator<<(std::ostream& a_out, const Write& a_w)
{
    return a_out << a_w.unDo << ":p" << a_w.unParam << "[" << a_w.unIndex << "]=" << a_w.dValue;
}
using Writes = std::vector<Write>;

struct Safety : ContentsFixture {
    ContentSafetyCommissioning safety{TOKEN};

    std::string step(const char* a_strKey)
    {
        uint32_t unFound = 0;
        return take(safety.createContent(a_strKey, std::strlen(a_strKey), unFound));
    }
    Writes writes()
    {
        Writes out;
        for (const SimParams::Write& w : sim.params()->writeLog()) {
            out.push_back({w.unDo, w.unParam, w.unIndex, w.dValue});
        }
        return out;
    }
    std::string set(const char* a_strKey, const char* a_strValue, uint32_t* a_punStatus = nullptr)
    {
        uint32_t unStatus = 99;
        std::string text = take(safety.setSafetyParameter(a_strKey, a_strValue, unStatus));
        if (a_punStatus != nullptr) {
            *a_punStatus = unStatus;
        }
        return text;
    }
    using ContentsFixture::set;
};

TEST_F(Safety, FdiAndProfisafeMembers)
{
    const struct {
        double control;
        double sto;
        double ss1;
        const char* fdi;
    } cases[] = {
        {1, 0x27570400, 0x10000, "1"}, {1, 0x10000, 0x10000, "-1"}, {0, 0x10000, 0x10000, "0"},
        {0, 0x27570400, 0x10000, "-1"}, {2, 0x10000, 0x10000, "0"},
    };
    for (const auto& c : cases) {
        set(9603, c.control);
        set(10022, c.sto, 0, 2);
        set(10023, c.ss1, 0, 2);
        const rapidjson::Document d = parsed(step("s_control"));
        EXPECT_EQ(std::to_string(d["fdi"].GetInt()), c.fdi) << c.control << " " << c.sto;
        EXPECT_EQ(d["profisafe"].GetInt(), c.control == 2 ? 1 : 0);
    }
    sim.params()->failAccess(2, 10023, 5);
    EXPECT_STREQ(parsed(step("s_control"))["fdi"].GetString(), "error5");
}

TEST_F(Safety, ControlWordBlockByFlavourAndSelection)
{
    auto blockKeys = [&] {
        std::vector<std::string> keys = keysOf(parsed(step("s_control")));
        return std::vector<std::string>(keys.begin() + 9, keys.end());  // after "profisafe"
    };
    flavour("w333");
    set(9603, 1);
    EXPECT_EQ(blockKeys(), (std::vector<std::string>{"p9603", "p10002", "p10006", "p10030", "p10031", "p10035",
                                                     "p10040.0", "p10040.1", "p10040.2", "p10022", "p10023",
                                                     "p10000.0", "p10000.1", "p10000.2"}));
    flavour("v515_3");
    EXPECT_EQ(blockKeys(), (std::vector<std::string>{"p9603", "p10002", "p10040.0", "p10040.1", "p10040.2", "p10022",
                                                     "p10023", "p10000.0", "p10000.1", "p10000.2"}));
    set(9603, 3);
    EXPECT_EQ(blockKeys(), (std::vector<std::string>{"p9603", "p10022", "p10023", "p10000.0", "p10000.1", "p10000.2",
                                                     "p10040.0", "p10040.1", "p10040.2", "p10050[0]", "p10050[1]",
                                                     "p9612", "p9613", "p9614", "p10002", "p60022"}));
}

TEST_F(Safety, FunctionsAndDiagnostics)
{
    EXPECT_EQ(parsed(step("s_diagnostics")).HasMember("functions"), false);  // p9603 = 0
    set(9603, 1);
    set(9604, 0x1 | 0x2 | 0x4 | 0x800 | 0x100 | 0x400000);
    set(9722, 0x1 | 0x1000 | 0x400 | 0x80);  // STO, SDI positive, SLS level 3, no internal event
    set(899, 1 << 12);                        // the brake is open: SBC not active
    EXPECT_EQ(step("s_intro"), R"({"p9502":0,"functions": ["sdi","sls","smt","ss1","sbc","sto"]})");
    const std::string text = step("s_diagnostics");
    EXPECT_EQ(text.substr(0, text.find(",\"functional\"")),
              R"({"functions": {"sto": {"active":true},"ss1": {"active":false},"sbc": {"active":false},)"
              R"("sdi": {"active":true,"sdi_positive":true,"sdi_negative":false},)"
              R"("sls": {"active":false,"active_level":3,"rotation_speed":0.0,"act_diag_sls":0.0},)"
              R"("smt": {"active":true}})");
    EXPECT_NE(text.find(R"("no_int_event":true)"), std::string::npos);
    EXPECT_EQ(step("s_sto"), R"({"r9722.0":1,"sbc_active":false})");
    set(899, 0);
    EXPECT_EQ(step("s_sto"), R"({"r9722.0":1,"sbc_active":true})");
    sim.params()->failAccess(1, 9604, 5);
    EXPECT_EQ(step("s_safestate"), R"({"p10039":0,"functions": ["p9604.error"]})");
    EXPECT_NE(step("s_diagnostics").find(R"({"functions":"error5","functional")"), std::string::npos);
}

TEST_F(Safety, StopOneVariantsAndMechanics)
{
    set(9606, 3);
    EXPECT_EQ(step("s_ss1"), R"({"sbc_active":false,"p9502":0})");
    set(9606, 2);
    EXPECT_EQ(keysOf(parsed(step("s_ss1"))),
              (std::vector<std::string>{"p9555", "p9560", "p9582", "p9606", "r9722.0", "p1082", "p1135", "p9581",
                                        "p9583", "p9520", "p9521", "p9522", "sbc_active", "p9502"}));
    set(9502, 1);  // not a linear axis: no leadscrew
    EXPECT_EQ(step("s_mechanic").find("p9520"), std::string::npos);
    sim.params()->failAccess(1, 9502, 5);
    EXPECT_NE(step("s_mechanic").find(R"("p9731":0.0,"p9502":"error5","p408")"), std::string::npos);
    EXPECT_EQ(step("s_unknown"), "{}");
    uint32_t unFound = 7;
    EXPECT_EQ(take(safety.createContent("sx", 2, unFound)), "{}");
    EXPECT_EQ(unFound, 0u);
}

TEST_F(Safety, SafetyFunctionSelection)
{
    set(9604, 0x40000000 | 0x1);
    EXPECT_FALSE(take(safety.finalizeSFunction()).empty());  // (the last access is still unknown)
    sim.params()->failAccess(1, 9604, 5);
    EXPECT_FALSE(safety.initSFunctions());
    sim.params()->startWriteLog();
    EXPECT_EQ(take(safety.finalizeSFunction()), R"({"prmObjRes":5})");
    EXPECT_TRUE(writes().empty());
    sim.params()->failAccess(1, 9604, 255);

    ASSERT_TRUE(safety.initSFunctions());
    EXPECT_EQ(safety.functionBitfield(), 0x40000000u);
    EXPECT_FALSE(safety.setSFunction("SLS"));
    EXPECT_TRUE(safety.setSFunction("sls"));
    EXPECT_TRUE(safety.setSFunction("sto"));
    EXPECT_EQ(take(safety.finalizeSFunction()), R"({"prmObjRes":255})");
    EXPECT_EQ(param(9604), 0x40000101);
    EXPECT_EQ(take(safety.refuseRequest()), R"({"prmObjRes":20})");
}

TEST_F(Safety, FdiWritesInOrderAndStopsAtARefusal)
{
    sim.params()->startWriteLog();
    uint32_t unStatus = 9;
    EXPECT_EQ(set("fdi", "1", &unStatus), R"({"prmObjRes":255})");
    EXPECT_EQ(unStatus, 0u);
    EXPECT_EQ(writes(), (Writes{{1, 9603, 0, 1}, {1, 10000, 0, 1}, {2, 10022, 0, 0x27570400}, {2, 10023, 0, 0x10000}}));
    sim.params()->startWriteLog();
    set("fdi", "0");
    EXPECT_EQ(writes(), (Writes{{1, 9603, 0, 0}, {1, 10000, 0, 0}, {2, 10022, 0, 0x10000}, {2, 10023, 0, 0x10000}}));
    EXPECT_EQ(set("fdi", "2", &unStatus), R"({"prmObjRes":20})");
    EXPECT_EQ(unStatus, 2u);

    // The drive refuses the bit: nothing after it is written.
    sim.params()->failAccess(1, 9603, 20, true);
    sim.params()->startWriteLog();
    EXPECT_EQ(set("fdi", "1"), R"({"prmObjRes":20})");
    EXPECT_TRUE(writes().empty());
    sim.params()->failAccess(1, 9603, 255);

    set("profisafe", "1");
    EXPECT_EQ(param(9603), 2);
    EXPECT_EQ(set("start", "8", &unStatus), R"({"prmObjRes":20})");
    EXPECT_EQ(set("start", "3"), R"({"prmObjRes":255})");
}

TEST_F(Safety, ControlWordWriteResetsTheControlParameters)
{
    flavour("w333");
    set(10000, 1, 0, 2);  // the F-DI selection's source
    set(9604, 0x40000000, 0, 2);
    sim.params()->startWriteLog();
    uint32_t unStatus = 9;
    EXPECT_EQ(set("p9603", "1", &unStatus), R"({"prmObjRes":255})");
    EXPECT_EQ(unStatus, 0u);
    // The sources of the reset list get 0x10000 where the factory default is
    // set (STO, SS1, acknowledgement), 0 elsewhere; then the F-DI selection and
    // bit 30 of the functions from their sources.
    EXPECT_EQ(writes(), (Writes{{1, 9603, 0, 1},
                                {2, 10006, 0, 0},
                                {2, 10022, 0, 0x10000},
                                {2, 10023, 0, 0x10000},
                                {2, 10026, 0, 0},
                                {2, 10027, 0, 0},
                                {2, 10028, 0, 0},
                                {2, 10030, 0, 0},
                                {2, 10031, 0, 0},
                                {2, 10035, 0, 0x10000},
                                {2, 10050, 0, 0},
                                {2, 10050, 1, 0},
                                {1, 10000, 0, 1},
                                {1, 9604, 0, 0x40000000}}));

    // PROFIsafe only: STO's source gets 0x10000 whatever its default, the F-DI selection 0.
    flavour("v515_3");
    set(9603, 2);
    sim.params()->startWriteLog();
    set("controlparamreset", nullptr);
    EXPECT_EQ(writes(), (Writes{{2, 10022, 0, 0x10000},
                                {2, 10023, 0, 0x10000},
                                {2, 10050, 0, 0},
                                {2, 10050, 1, 0},
                                {1, 10000, 0, 0},
                                {1, 9604, 0, 0x40000000}}));
}

TEST_F(Safety, ParameterKeysKindsAndSources)
{
    uint32_t unStatus = 9;
    EXPECT_EQ(set("9531[2]", "1500", &unStatus), R"({"prmObjRes":255})");
    EXPECT_EQ(param(9531, 2), 1500);
    for (const char* strKey : {"p09531", "p9531[2", "q9531", "p"}) {
        set(strKey, "1", &unStatus);
        EXPECT_EQ(unStatus, 1u) << strKey;
    }
    set("p9531[9]", "1", &unStatus);
    EXPECT_EQ(unStatus, 2u);

    const struct {
        const char* key;
        uint32_t kind;
    } kinds[] = {{"start", 1}, {"optimization", 1}, {"devicename", 11}, {"macro", 5}, {"p9603", 5},
                 {"9779", 2},  {"p9531[1]", 7},     {"p55", 0},         {"p0922", 0}, {"xyz", 0}};
    for (const auto& k : kinds) {
        EXPECT_EQ(safety.getKeyKind(k.key), k.kind) << k.key;
    }

    sim.params()->startWriteLog();
    EXPECT_EQ(take(safety.setBicoParameter("p10022", unStatus)), R"({"prmObjRes":255})");
    EXPECT_EQ(writes(), (Writes{{2, 10022, 0, 0x10000}}));
    take(safety.setBicoParameter("p10022.1", unStatus));
    EXPECT_EQ(unStatus, 1u);
    take(safety.setBicoParameter("p9500", unStatus));  // no signal source
    EXPECT_EQ(unStatus, 2u);
}

}  // namespace
