// The drive status and dashboard selections.
#include "ContentsFixture.h"
#include "backend/utils/src/contents/ContentDriveStatus.h"

namespace {

using Entry = ContentDriveStatus::ParIdEntry;

struct DriveStatus : ContentsFixture {};

TEST_F(DriveStatus, OnlyExactKeysAreTaken)
{
    const struct {
        const char* key;
        bool parsed;
        uint16_t param;
        uint8_t index;
    } cases[] = {
        {"21", true, 21, 255},      {"37[0]", true, 37, 0},     {"021", false, 0, 0},    {"+21", false, 0, 0},
        {"21 ", false, 0, 0},       {" 21", false, 0, 0},       {"21[0", false, 0, 0},   {"21[0]x", false, 0, 0},
        {"39[01]", false, 0, 0},    {"", false, 0, 0},          {"[1]", false, 0, 0},    {"65557", true, 21, 255},
        {"0", true, 0, 255},        {"39[2]", true, 39, 2},
    };
    for (const auto& c : cases) {
        Entry e{0, 0};
        EXPECT_EQ(ContentDriveStatus::parseParId(c.key, e), c.parsed) << "'" << c.key << "'";
        if (c.parsed) {
            EXPECT_EQ(e.unParam, c.param) << c.key;
            EXPECT_EQ(e.byIndex, c.index) << c.key;
        }
    }
}

TEST_F(DriveStatus, AllowedParametersByDevice)
{
    const ContentDevice w333{true, false};
    const ContentDevice v515{false, true};
    const ContentDevice neither{};
    const struct {
        const char* key;
        bool onW333;
        bool onV515;
        bool onNeither;
    } cases[] = {
        {"21", true, true, true},     {"21[0]", false, false, false}, {"37[0]", true, true, true},
        {"37", false, false, false},  {"37[1]", false, false, false}, {"39[2]", true, true, true},
        {"39[3]", false, false, false}, {"34", false, true, false},   {"62", false, true, false},
        {"650", true, false, false},  {"1050", true, false, false},  {"22[0]", false, false, false},
        {"2", false, false, false},
    };
    for (const auto& c : cases) {
        Entry e{};
        ASSERT_TRUE(ContentDriveStatus::parseParId(c.key, e)) << c.key;
        EXPECT_EQ(ContentDriveStatus::isAllowed(e, w333), c.onW333) << c.key;
        EXPECT_EQ(ContentDriveStatus::isAllowed(e, v515), c.onV515) << c.key;
        EXPECT_EQ(ContentDriveStatus::isAllowed(e, neither), c.onNeither) << c.key;
    }
}

TEST_F(DriveStatus, SelectionLimitsAndTexts)
{
    flavour("w333");
    ContentDriveStatus status(TOKEN);
    EXPECT_STREQ(status.filePath(), "USER/QUORVANT/ES_DATA/WEB/SETTINGS/DRVSTATPARS.JSON");
    const char* keys[] = {"20", "21", "26", "27", "31", "32", "44", "37[0]", "39[0]", "39[1]", "39[2]"};
    uint32_t unAdded = 0;
    for (const char* key : keys) {
        unAdded += status.addParId(key);
    }
    EXPECT_EQ(unAdded, 10u);  // the eleventh is refused
    EXPECT_EQ(status.addParId("21"), 0u);

    const struct {
        uint32_t kind;
        uint32_t maximum;
        const char* file;
        const char* copied;
    } kinds[] = {
        {ContentDriveStatus::DASHBOARD, 4, "DASHBOARDPARS.JSON", R"({"copied":false,)"},
        {ContentDriveStatus::DASHBOARD_FROM_STATUS, 4, "DRVSTATPARS.JSON", R"({"copied":true,)"},
        {ContentDriveStatus::COPIED, 0, "DASHBOARDPARS.JSON", R"({"copied":true})"},
    };
    for (const auto& k : kinds) {
        status.init(k.kind);
        EXPECT_NE(std::string(status.filePath()).find(k.file), std::string::npos);
        for (const char* key : keys) {
            status.addParId(key);
        }
        EXPECT_EQ(status.getNumOfElementsAdded(), k.maximum) << k.kind;
        EXPECT_EQ(take(status.createListContent()).rfind(k.copied, 0), 0u) << k.kind;
    }
    status.init(7);
    EXPECT_EQ(status.filePathLength(), 0u);
    EXPECT_EQ(status.addParId("21"), 0u);

    // Values: 650 always at index 0, the others as their keys say.
    status.init(ContentDriveStatus::DRIVE_STATUS);
    set(650, 99, 1);
    for (const char* key : {"650", "39[1]", "21"}) {
        status.addParId(key);
    }
    sim.params()->failAccess(1, 21, 5);
    EXPECT_EQ(take(status.createValuesContent()),
              R"({"parameters": [{"parid":"650","value":"1234"},{"parid":"39[1]","value":"12.75"},)"
              R"({"parid":"21","value":""}]})");
    EXPECT_EQ(take(status.createListContent()), R"({"parameters": ["650","39[1]","21"]})");
}

}  // namespace
