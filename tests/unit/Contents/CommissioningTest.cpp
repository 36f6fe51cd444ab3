// The commissioning settings pages, the I/O and home information pages and
// the user-defined lists.
#include <array>
#include <cstring>

#include "ContentsFixture.h"
#include "backend/utils/src/contents/ContentCommissioning.h"
#include "backend/utils/src/contents/ContentPageFactory.h"

namespace {

struct Commissioning : ContentsFixture {
    std::string page(const char* a_strKey, uint32_t* a_punFound = nullptr)
    {
        PageContentHolder content;
        createPageContent(content, a_strKey[0], TOKEN);
        uint32_t unFound = 7;
        std::string text = take(content->createContent(a_strKey, std::strlen(a_strKey), unFound));
        if (a_punFound != nullptr) {
            *a_punFound = unFound;
        }
        return text;
    }
    std::string udlList(const std::vector<UdlElement>& a_elements)
    {
        ContentPtr<ContentUdl> udl;
        createUdlContent(udl, TOKEN);
        return take(udl->createListContent(a_elements.data(), static_cast<uint32_t>(a_elements.size())));
    }
};

TEST_F(Commissioning, AnalogInputsByInputType)
{
    flavour("w333");
    for (double dType : {0.0, 2.0}) {
        set(756, dType, 0);
        EXPECT_EQ(page("c_ai").find("p761"), std::string::npos) << dType;
    }
    for (double dType : {1.0, 3.0}) {
        set(756, dType, 0);
        const std::string text = page("c_ai");
        // Every input shows the wire break members after its own, by input 0's type.
        EXPECT_NE(text.find(R"("p753[0]":0.0,"p761[0]":2.00,"p762[0]":100,"p756[1]")"), std::string::npos) << text;
        EXPECT_NE(text.find(R"("p753[1]":0.0,"p761[1]":2.00,"p762[1]":100})"), std::string::npos) << text;
    }
    sim.params()->failAccess(1, 756, 5);
    EXPECT_EQ(page("c_ai"), R"({"p2000":1500.0,"p756":"error5"})");
}

TEST_F(Commissioning, ComputedMembers)
{
    flavour("w333");
    set(504, 1);
    EXPECT_EQ(keysOf(parsed(page("c_optimization")))[2], "p501");
    set(504, 5);
    EXPECT_NE(page("c_optimization").find(R"("p504":5,"p50x":"error20","p1300")"), std::string::npos);
    sim.params()->failAccess(1, 504, 5);
    EXPECT_NE(page("c_optimization").find(R"("p504":"error5","p500":"error5","p1300")"), std::string::npos);
    sim.params()->failAccess(1, 504, 255);

    // The rated pair only at 400 V.
    EXPECT_EQ(page("c_driveinfo"), R"({"r208":400.0,"p210":400})");
    sim.params()->store(1, 208, 0, std::array<double, 1>{230}.data(), 1);
    EXPECT_EQ(page("c_driveinfo"), "{}");

    // Bits of a status word read once; a failed read is one error member.
    sim.params()->failAccess(1, 133, 5);
    EXPECT_NE(page("c_motor").find(R"("p601":0,"p133":"error5","r3987.2":0)"), std::string::npos);

    flavour("v515_3");
    set(323, 10.28);
    EXPECT_NE(page("c_limits").find(R"("p1520":10.00,"p1521":-10.00,"lim_trqlim1_max":"12.34",)"
                                    R"("lim_trqlim2_min":"-12.34"})"),
              std::string::npos);
    EXPECT_EQ(keysOf(parsed(page("c_limits"))).front(), "p1083");  // p208 is no longer 400
    sim.params()->failAccess(0, 316, 5);
    EXPECT_EQ(keysOf(parsed(page("c_limits"))).back(), "p1521");
}

TEST_F(Commissioning, InputsHomeInformationAndLists)
{
    flavour("v515_3");
    set(490, 2);
    EXPECT_EQ(page("m_io"), R"({"p488":0,"p489":0,"p490.0":0,"p490.1":1,"r722":0})");
    EXPECT_NE(page("c_inputs").find(R"("p490.0":0,"p490.1":1})"), std::string::npos);
    sim.params()->failAccess(1, 490, 5);
    EXPECT_NE(page("m_io").find(R"("p490.0":"error5","p490.1":"error5")"), std::string::npos);

    // A device name of 60 characters shows its first 51; an unreadable
    // memory card gives its error member.
    const std::string name = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWX";
    for (size_t i = 0; i < 64; ++i) {
        const double d = i < name.size() ? name[i] : 0;
        sim.params()->store(1, 7694, static_cast<uint16_t>(i), &d, 1);
    }
    sim.params()->failAccess(1, 9401, 5);
    const rapidjson::Document home = parsed(page("i_home"));
    EXPECT_EQ(std::string(home["name"].GetString()), name.substr(0, 51));
    EXPECT_STREQ(home["p9401"].GetString(), "error5");
    EXPECT_STREQ(home["MemoryCardSerial"].GetString(), "SIMCARD-000042");

    ContentPtr<ContentUdl> udl;
    createUdlContent(udl, TOKEN);
    EXPECT_EQ(take(udl->createFunctionsContent(false)), R"({"udl":false,"p504":0,"p1300":20,"p300":1})");
    EXPECT_EQ(udlList({}), "{}");
    set(722, 0x8, 0);
    set(9779, -3);
    EXPECT_EQ(udlList({{1, 722, 0, 3, ContentUdl::FLAG_INDEX | ContentUdl::FLAG_BIT},
                       {1, 722, 0, 40, ContentUdl::FLAG_BIT},
                       {1, 9779, 0, 1, ContentUdl::FLAG_BIT},  // a signed parameter has no bits
                       {1, 39, 2, 0, ContentUdl::FLAG_INDEX},
                       {1, 1082, 0, 0, 0}}),
              R"({"r722[0].3":1,"r722.40":0,"p9779.1":"error5","r39[2]":3.25,"p1082":1500.000})");
}

TEST_F(Commissioning, UnknownKeysOfAFlavour)
{
    for (const char* strFlavour : {"w333", "v515_3"}) {
        flavour(strFlavour);
        const bool bW333 = std::strcmp(strFlavour, "w333") == 0;
        for (const char* strKey : {"c_jogging", "c_inputs", "c_other"}) {
            uint32_t unFound = 7;
            const std::string text = page(strKey, &unFound);
            const bool bKnown = std::strcmp(strKey, "c_other") != 0 && (std::strcmp(strKey, "c_jogging") == 0) == bW333;
            EXPECT_EQ(unFound, bKnown ? 1u : 0u) << strFlavour << " " << strKey;
            EXPECT_EQ(text == "{}", !bKnown) << strFlavour << " " << strKey;
        }
    }
}

}  // namespace
