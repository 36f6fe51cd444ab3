// The communication and home pages laid out by the telegram tables.
#include <cstring>

#include "ContentsFixture.h"
#include "backend/utils/src/contents/ContentCommunication.h"

namespace {

struct Communication : ContentsFixture {
    std::string page(const char* a_strKey, uint32_t* a_punFound = nullptr)
    {
        ContentCommunication content(TOKEN);
        uint32_t unFound = 0;
        std::string text = take(content.createContent(a_strKey, std::strlen(a_strKey), unFound));
        if (a_punFound != nullptr) {
            *a_punFound = unFound;
        }
        return text;
    }
    // Distinct words at every index, so the text shows where each entry was read.
    void numberProcessData()
    {
        for (uint16_t i = 0; i < 32; ++i) {
            set(2050, 0x100 + i, i);
            set(2053, 0x200 + i, i);
        }
        for (uint16_t i = 0; i < 31; ++i) {
            set(2060, 0x10000 * 3 + i, i);
            set(2063, 0x10000 * 4 + i, i);
        }
    }
};

TEST_F(Communication, TelegramLayoutsOfBothFlavours)
{
    numberProcessData();
    flavour("w333");
    set(922, 3);
    EXPECT_EQ(page("p_comm"), R"({"p922":3,"r8937":1,"suppltelegrams": [0,0],)"
                              R"("driveToPlc": ["0200","0004_0001","0203","0204","0004_0005","0004_0007"],)"
                              R"("plcToDrive": ["0100","0003_0001","0103","0104"]})");
    // V515_3: the other order, the extension adds two double words.
    flavour("v515_3");
    EXPECT_EQ(page("p_comm"), R"({"p922":3,"r8937":1,"suppltelegrams": [0,0],)"
                              R"("plcToDrive": ["0100","0003_0001","0103","0104"],)"
                              R"("driveToPlc": ["0200","0004_0001","0203","0204","0004_0005","0004_0007"]})");

    // Supplementary telegrams add their words; 30 has index arrays.
    flavour("w333");
    set(922, 1);
    set(60100, 750, 0);
    set(60100, 30, 1);
    EXPECT_EQ(page("p_comm"), R"({"p922":1,"r8937":1,"suppltelegrams": [750,30],)"
                              R"("driveToPlc": ["0200","0201","0202","0203"],)"
                              R"("plcToDrive": ["0100","0101","0102","0103","0104","0105"],)"
                              R"("r9768": [1,2,3],"r9769": [11,12,13]})");
    // A telegram the tables do not know: no process data, whatever is supplementary.
    set(922, 7);
    EXPECT_EQ(page("p_comm"), R"({"p922":7,"r8937":1,"suppltelegrams": [750,30],"r9768": [1,2,3],"r9769": [11,12,13]})");
    // A failing read is one entry or one error element, and the page goes on.
    set(922, 2);
    sim.params()->failAccess(1, 2063, 5);
    sim.params()->failAccess(1, 9769, 5);
    EXPECT_EQ(page("p_comm"), R"({"p922":2,"r8937":1,"suppltelegrams": [750,30],)"
                              R"("driveToPlc": ["0200","UNKNOWN","0203","0204","0205"],)"
                              R"("plcToDrive": ["0100","0003_0001","0103","0104","0105","0106","0107"],)"
                              R"("r9768": [1,2,3],"r9769": ["error5"]})");
    // Neither flavour: the list and the arrays, no process data.
    flavour("none");
    EXPECT_EQ(page("p_comm"), R"({"p922":2,"r8937":1,"suppltelegrams": [750,30],"r9768": [1,2,3],"r9769": ["error5"]})");
}

TEST_F(Communication, HomeSectionsByFlavour)
{
    flavour("w333");
    uint32_t unFound = 0;
    EXPECT_EQ(page("p_home", &unFound), R"({"p922":1,"r8937":1,"r3925.2":1,"r3925.14":1})");
    EXPECT_EQ(unFound, 1u);
    sim.params()->failAccess(1, 3925, 5);
    EXPECT_EQ(page("p_home"), R"({"p922":1,"r8937":1,"p3925":"error5"})");
    flavour("v515_3");
    EXPECT_EQ(page("p_home", &unFound), "{}");
    EXPECT_EQ(unFound, 0u);

    const struct {
        double motor;
        double opDisplay;
        const char* flag;
    } cases[] = {{0, 1, "0"}, {1, 60, "0"}, {1, 1, "1"}};
    for (const auto& c : cases) {
        sim.params()->store(1, 302, 0, &c.motor, 1);
        sim.params()->store(1, 2, 0, &c.opDisplay, 1);
        ContentCommunication content(TOKEN);
        const std::string text = take(createSseConnectionNumContent(content, "10.0.0.9", 0, 0));
        EXPECT_NE(text.find(std::string("\"motorconn\":") + c.flag + ","), std::string::npos) << text;
    }
}

}  // namespace
