// Every content on both device flavours: valid JSON with its members in order,
// also when every parameter holds a random value or cannot be read.
#include <cstring>
#include <functional>
#include <random>

#include "ContentsFixture.h"
#include "backend/utils/src/contents/ContentCommissioning.h"
#include "backend/utils/src/contents/ContentCommunication.h"
#include "backend/utils/src/contents/ContentControl.h"
#include "backend/utils/src/contents/ContentDriveStatus.h"
#include "backend/utils/src/contents/ContentFactory.h"
#include "backend/utils/src/contents/ContentGeneralSysInfo.h"
#include "backend/utils/src/contents/ContentPageFactory.h"

namespace {

using Keys = std::vector<std::string>;
using Producer = std::function<std::string()>;

std::string page(const char* a_strKey)
{
    PageContentHolder content;
    createPageContent(content, a_strKey[0], ContentsFixture::TOKEN);
    uint32_t unFound = 0;
    std::string text = ContentsFixture::take(content->createContent(a_strKey, std::strlen(a_strKey), unFound));
    EXPECT_EQ(unFound, 1u) << a_strKey;
    return text;
}

std::string ofKind(uint32_t a_unKind)
{
    ContentHolder content;
    createContent(a_unKind, content);
    return content ? ContentsFixture::take(content->createContent(ContentsFixture::TOKEN)) : "<none>";
}

std::string fullSysInfo()
{
    ContentBase base;
    return ContentsFixture::take(createGeneralSysInfoJson(base, 1, ContentsFixture::TOKEN));
}

std::string connections()
{
    ContentCommunication content(ContentsFixture::TOKEN);
    return ContentsFixture::take(createSseConnectionNumContent(content, "10.0.0.9", 0, 1));
}

std::string controlPanel()
{
    ContentControl control;
    return ContentsFixture::take(
        control.createContent(ContentControl::STAND, 0, 1, "uid", 3, 7, ContentsFixture::TOKEN, 0));
}

std::string driveStatus(bool a_bValues)
{
    ContentDriveStatus status(ContentsFixture::TOKEN);
    status.init(ContentDriveStatus::DASHBOARD);
    status.addParId("21");
    status.addParId("37[0]");
    return ContentsFixture::take(a_bValues ? status.createValuesContent() : status.createListContent());
}

std::string udlFunctions()
{
    ContentPtr<ContentUdl> udl;
    createUdlContent(udl, ContentsFixture::TOKEN);
    return ContentsFixture::take(udl->createFunctionsContent(true));
}

std::string navigation()
{
    ContentBase base;
    return ContentsFixture::take(base.createNavigationContent("motor,safety", ContentsFixture::TOKEN));
}

struct Case {
    const char* strName;
    const char* strFlavour;  // null: both
    Producer produce;
    Keys keys;
};

Keys indexed(const char* a_strKey, int a_nCount)
{
    Keys keys;
    for (int i = 0; i < a_nCount; ++i) {
        keys.push_back(std::string(a_strKey) + "[" + std::to_string(i) + "]");
    }
    return keys;
}

Keys operator+(Keys a_left, const Keys& a_right)
{
    a_left.insert(a_left.end(), a_right.begin(), a_right.end());
    return a_left;
}

Keys analogInputs()
{
    Keys keys{"p2000"};
    for (int i = 0; i < 2; ++i) {
        for (const char* p : {"p756", "p757", "p758", "p759", "p760", "p753"}) {
            keys.push_back(std::string(p) + "[" + std::to_string(i) + "]");
        }
    }
    return keys;
}

// Members as the simulated drive describes its parameters ('r' read-only).
std::vector<Case> cases()
{
    const Keys sysInfo{"dvcOpstate", "r7878", "r7879", "warningCount", "faultCount", "isFirstComissioning",
                       "isRamToRomPossible"};
    const Keys voltage{"p1310", "p1311", "p1312"};
    const Keys autoRestart{"p1210", "p1211", "p1212", "p1206[0]", "p1213[0]"};
    const Keys encoder{"p400", "p404.0", "p404.1", "p404.2", "p408", "p421", "p423"};
    const Keys setup{"p3935", "r3925.0", "r3925.14"};
    const Keys panel{"p1460",        "p1462",         "p1498",         "r5276",         "r5277",
                     "actualSpeed",  "actualTorque",  "actualCurrent", "maximumSpeed",  "missingEnable",
                     "statusCode",   "ObtStatus",     "obtLimitPositive", "obtLimitNegative", "controlOwned",
                     "controlPriority", "WriteRes"};
    auto p = [](const char* a_strKey) { return [a_strKey] { return page(a_strKey); }; };
    return {
        // Factory kinds and the status contents.
        {"system information", nullptr, [] { return ofKind(CONTENT_GENERAL_SYS_INFO); }, sysInfo},
        {"system information (full)", nullptr, fullSysInfo,
         sysInfo + Keys{"control", "commissioningLock", "cci", "motorState"}},
        {"X150 status", nullptr, [] { return ofKind(CONTENT_X150_STATUS); }, {"X150Status", "isHttpsOnly"}},
        {"navigation", nullptr, navigation, {"navigate"}},
        {"connections", "w333", connections,
         {"r302", "p922", "r8937", "r3925.2", "r3925.14", "r8961", "p300", "sseConnectionNum", "connections"}},
        {"connections", "v515_3", connections,
         {"r302", "p922", "r8937", "motorconn", "r8961", "sseConnectionNum", "connections"}},
        {"control panel", nullptr, controlPanel, panel},
        {"dashboard values", nullptr, [] { return driveStatus(true); }, {"copied", "parameters"}},
        {"dashboard list", nullptr, [] { return driveStatus(false); }, {"copied", "parameters"}},
        {"user-defined list functions", nullptr, udlFunctions, {"udl", "p504", "p1300", "p300"}},
        // Parameter pages of both flavours.
        {"p_comm", "w333", p("p_comm"), {"p922", "r8937", "suppltelegrams", "driveToPlc", "plcToDrive"}},
        {"p_comm", "v515_3", p("p_comm"), {"p922", "r8937", "suppltelegrams"}},
        {"p_home", "w333", p("p_home"), {"p922", "r8937", "r3925.2", "r3925.14"}},
        {"m_io", "w333", p("m_io"),
         Keys{"r722", "r747"} + indexed("r752", 2) + indexed("r774", 2) + Keys{"p795", "p796"} + indexed("p797", 2) +
             indexed("p798", 2)},
        {"m_io", "v515_3", p("m_io"), {"p488", "p489", "p490.0", "p490.1", "r722"}},
        {"i_home", nullptr, p("i_home"),
         {"p300", "p304", "p305", "p307", "p311", "p312", "p400", "p1215", "MemoryCardPlugged", "MemoryCardSerial",
          "name"}},
        {"d_statuswords", nullptr, p("d_statuswords"), {"r898", "r899"}},
        {"c_limits", "w333", p("c_limits"), {"p1080", "p1082", "p1120", "p1121", "p1135", "p640", "p210"}},
        {"c_motor", "w333", p("c_motor"),
         {"p100",  "p300",  "p301",  "p304", "p305",  "p307",   "p308",   "p309",    "p310",    "p311",  "p314",
          "p306",  "p322",  "p504",  "p1300", "p1900", "p335",  "p600",   "p601",    "p133.0",  "p133.1", "r3987.2",
          "p1821[0]"}},
        {"c_setup", nullptr, p("c_setup"), setup},
        {"c_driveinfo", "w333", p("c_driveinfo"), {"r208", "p210"}},
        {"c_control", "w333", p("c_control"), {"p504", "p1300", "p300"}},
        {"c_optimization", "w333", p("c_optimization"),
         {"p1900", "p504", "p500", "p1300", "r3925", "p300", "p1990", "r3987.3"}},
        {"c_optstatus", "w333", p("c_optstatus"), {"cciStatus"}},
        {"c_ai", "w333", p("c_ai"), analogInputs()},
        {"c_ao", "w333", p("c_ao"),
         indexed("p773", 2) + indexed("p776", 2) + indexed("p777", 2) + indexed("p778", 2) + indexed("p779", 2) +
             indexed("p780", 2) + Keys{"p2000"}},
        // p218 has no description.
        {"c_linedrive", "w333", p("c_linedrive"),
         {"p215", "p216", "p219[0]", "p219[1]", "p230", "p233", "p234", "p235"}},
        {"c_voltage", nullptr, p("c_voltage"), voltage},
        {"c_autorestart", nullptr, p("c_autorestart"), autoRestart},
        {"c_encoder", nullptr, p("c_encoder"), encoder},
        {"c_flyingrestart", "w333", p("c_flyingrestart"), {"p1200[0]", "p1202[0]", "p1203[0]"}},
        {"c_jogging", "w333", p("c_jogging"), {"p1058[0]", "p1059[0]"}},
        {"c_deviceinfos", "v515_3", p("c_deviceinfos"), {"r7600", "p1821", "r208", "p210"}},
        {"c_brakecontrol", "v515_3", p("c_brakecontrol"), {"p1216", "p1217", "p1226", "p1227", "p1228"}},
        {"c_motor", "v515_3", p("c_motor"),
         {"p300", "p304", "p305", "p307", "p311", "p312", "p318", "p319", "p322", "p323", "p341", "p1215",
          "p1821[0]"}},
        {"c_limits", "v515_3", p("c_limits"),
         {"r208", "p210", "p1083", "p1086", "p1135", "p1520", "p1521", "lim_trqlim1_max", "lim_trqlim2_min"}},
        {"c_inputs", "v515_3", p("c_inputs"), {"p488", "p489", "p494", "p490.0", "p490.1"}},
        // The safety wizard (no safety function, F-DI or PROFIsafe selected).
        {"s_intro", nullptr, p("s_intro"), {"p9502", "functions"}},
        {"s_function", nullptr, p("s_function"), {"p9500", "p9511", "p9603", "p9502", "functions"}},
        {"s_completion", nullptr, p("s_completion"), {"warmstart_needed", "p9558"}},
        {"s_control", nullptr, p("s_control"),
         {"p9611", "p9610", "p9612", "p10002", "p10017[0]", "p10017[1]", "p10017[2]", "fdi", "profisafe", "p9603"}},
        {"s_onlinetest", nullptr, p("s_onlinetest"),
         Keys{"p10018", "p10019"} + indexed("p10017", 3) + indexed("r10041", 3)},
        {"s_parameter", nullptr, p("s_parameter"), {"p9604.1", "r9722.0"}},
        {"s_ss1", nullptr, p("s_ss1"), {"p9606", "p9556", "r9722.0", "p9555", "p9568", "sbc_active", "p9502"}},
        {"s_sto", nullptr, p("s_sto"), {"r9722.0", "sbc_active"}},
        {"s_sdi", nullptr, p("s_sdi"), {"p9564", "p9565", "p9566", "r9722.12", "r9722.13"}},
        {"s_ssm", nullptr, p("s_ssm"), {"p9545", "p9546", "p9547", "r9714[0]", "r9722.15"}},
        {"s_smt", nullptr, p("s_smt"), {"p9603", "p9604.22"}},
        {"s_sls", nullptr, p("s_sls"),
         Keys{"p9604.9", "r9722.4", "r9722.9", "r9722.10", "p9551"} + indexed("p9531", 4) + indexed("p9563", 4) +
             Keys{"r9714[2]"} + indexed("r9733", 3)},
        {"s_mechanic", "w333", p("s_mechanic"),
         {"p9521[0]", "p9522[0]", "p9730", "p9731", "p9520", "p408", "p9539[0]", "p9516.1", "p9630", "p9631"}},
        {"s_mechanic", "v515_3", p("s_mechanic"),
         {"p9521[0]", "p9522[0]", "p9730", "p9731", "p9520", "p408", "p9539[0]", "p9630", "p9631"}},
        {"s_fdo", nullptr, p("s_fdo"), {"p10047", "p10038", "p10020", "r9722"}},
        {"s_safestate", nullptr, p("s_safestate"), {"p10039", "functions"}},
        {"s_diagnostics", nullptr, p("s_diagnostics"),
         {"functional", "hw_specific", "no_int_event", "functionsOnline", "profisafeOnline"}},
        {"s_finished", nullptr, p("s_finished"), {"cciFinished"}},
    };
}

// The array contents: the factory kinds 0, 4, 5 and 6.
const uint32_t kArrayKinds[] = {CONTENT_DIAGBUFFER, CONTENT_TRACE_FILE, CONTENT_ALARMS_ALL, CONTENT_ALARMS_ACTIVE};

struct ContentKeys : ContentsFixture {
    // Every content of the flavour parses; with a_bKeys its members are the listed ones.
    void checkAll(const char* a_strFlavour, bool a_bKeys)
    {
        flavour(a_strFlavour);
        for (const Case& c : cases()) {
            if (c.strFlavour != nullptr && std::strcmp(c.strFlavour, a_strFlavour) != 0) {
                continue;
            }
            const std::string text = c.produce();
            if (!a_bKeys && text == "<null>" && std::strcmp(c.strName, "X150 status") == 0) {
                continue;  // no text when its parameters cannot be read
            }
            rapidjson::Document d;
            d.Parse<rapidjson::kParseValidateEncodingFlag>(text.c_str());
            ASSERT_FALSE(d.HasParseError()) << a_strFlavour << " " << c.strName << ": " << text;
            ASSERT_TRUE(d.IsObject()) << c.strName << ": " << text;
            if (a_bKeys) {
                EXPECT_EQ(keysOf(d), c.keys) << a_strFlavour << " " << c.strName << ": " << text;
            }
        }
        for (uint32_t unKind : kArrayKinds) {
            const std::string text = ofKind(unKind);
            EXPECT_TRUE(parsed(text).IsArray()) << unKind << ": " << text;
        }
    }
};

TEST_F(ContentKeys, EveryContentOnBothFlavours)
{
    for (const char* strFlavour : {"w333", "v515_3"}) {
        checkAll(strFlavour, true);
    }
}

TEST_F(ContentKeys, RandomValuesAndFailedReadsStayJson)
{
    std::mt19937 random(31);
    SimParams& params = *sim.params();
    const std::vector<SimParamInfo> table = params.table();
    for (int nRound = 0; nRound < 6; ++nRound) {
        for (const SimParamInfo& info : table) {
            if (info.unDo == 1 && info.unNumber >= 5750 && info.unNumber <= 5769) {
                continue;  // the command channel
            }
            for (uint32_t i = 0; i < info.unIndices; ++i) {
                double d = static_cast<double>(random() % 256);
                if (info.unType == HOST_PT_FLOAT) {
                    d = std::ldexp(static_cast<double>(static_cast<int32_t>(random())), -static_cast<int>(random() % 24));
                } else if (info.unType == HOST_PT_U32 || info.unType == HOST_PT_U16) {
                    d = static_cast<double>(random() % (info.unType == HOST_PT_U16 ? 65536u : 4294967296u));
                } else if (info.unType == HOST_PT_I16 || info.unType == HOST_PT_I32) {
                    d = static_cast<double>(static_cast<int16_t>(random()));
                }
                params.store(info.unDo, info.unNumber, static_cast<uint16_t>(i), &d, 1);
            }
            // Now and then a parameter the module cannot read.
            params.failAccess(info.unDo, info.unNumber, random() % 9 == 0 ? 5 : WEB_ACC_OK);
        }
        refreshUserLists();
        checkAll(nRound % 2 == 0 ? "w333" : "v515_3", false);
        checkAll("none", false);
    }
}

}  // namespace
