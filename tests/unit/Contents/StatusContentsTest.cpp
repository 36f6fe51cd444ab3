// System information with its alarm counts, the user-list cache, page
// ownership and privilege lists, the connection list, the access mode, X150
// status and navigation.
#include "ContentsFixture.h"
#include "app/websrv2/src/RamToRomState.h"
#include "backend/utils/src/contents/ConnectionList.h"
#include "backend/utils/src/contents/ContentFacadeIf.h"
#include "backend/utils/src/contents/ContentFactory.h"
#include "backend/utils/src/contents/ContentGeneralSysInfo.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"
#include "backend/utils/src/contents/ContentMultiUser.h"
#include "backend/utils/src/contents/ContentPrivilegeSet.h"
#include "backend/utils/src/contents/DriveAccessModeCache.h"

namespace {

struct StatusContents : ContentsFixture {
    rapidjson::Document sysInfo(bool a_bFull = false)
    {
        std::string text;
        if (a_bFull) {
            ContentBase base;
            text = take(createGeneralSysInfoJson(base, 2, TOKEN));
        } else {
            ContentHolder content;
            createContent(CONTENT_GENERAL_SYS_INFO, content);
            text = take(content->createContent(TOKEN));
        }
        return parsed(text);
    }
    void bumpChangeMarker()
    {
        const double d = param(7878, 7) + 1;
        sim.params()->store(1, 7878, 7, &d, 1);
        refreshUserLists();
    }
};

TEST_F(StatusContents, AlarmCountsFollowTheDriveAndItsChangeMarker)
{
    rapidjson::Document d = sysInfo();
    EXPECT_EQ(d["faultCount"].GetUint(), 0u);
    for (uint32_t code : {7801, 7802, 7803}) {
        ASSERT_TRUE(drive().addMessage(SimDrive::Buffer::Fault, code, 0, 0));
    }
    ASSERT_TRUE(drive().addMessage(SimDrive::Buffer::Safety, 1600, 0, 0));
    ASSERT_TRUE(drive().addMessage(SimDrive::Buffer::Alarm, 7850, 0, 0));
    ASSERT_TRUE(drive().addMessage(SimDrive::Buffer::Alarm, 7851, 0, 0));
    ASSERT_TRUE(drive().removeMessage(7851));  // went: no longer counted
    // The cache has not seen the change yet.
    EXPECT_EQ(sysInfo()["faultCount"].GetUint(), 0u);
    refreshUserLists();
    d = sysInfo();
    EXPECT_EQ(d["faultCount"].GetUint(), 4u);
    EXPECT_EQ(d["warningCount"].GetUint(), 1u);
    EXPECT_EQ(d["r7878"][7].GetUint(), param(7878, 7));

    // A fault the change marker does not tell of is not counted ...
    const double dCode = 7804;
    sim.params()->store(1, 945, 3, &dCode, 1);
    EXPECT_EQ(sysInfo()["faultCount"].GetUint(), 4u);
    // ... until the marker moves.
    bumpChangeMarker();
    EXPECT_EQ(sysInfo(true)["faultCount"].GetUint(), 5u);
    drive().acknowledge();
    refreshUserLists();
    d = sysInfo();
    EXPECT_EQ(d["faultCount"].GetUint(), 0u);
    EXPECT_EQ(d["warningCount"].GetUint(), 0u);
}

TEST_F(StatusContents, FailedReadsLeaveOutTheirMembers)
{
    sim.params()->failAccess(1, 7878, 5);
    refreshUserLists();
    sim.params()->failAccess(1, 2, 5);
    sim.params()->failAccess(2, 3980, 5);
    sim.params()->failAccess(1, 9776, 5);
    const rapidjson::Document d = sysInfo(true);
    EXPECT_EQ(keysOf(d), (std::vector<std::string>{"r7878", "r7879", "warningCount", "faultCount",
                                                   "isFirstComissioning", "isRamToRomPossible", "cci", "motorState"}));
    EXPECT_STREQ(d["r7878"][0].GetString(), "error5");
    EXPECT_EQ(d["r7879"].Size(), 0u);
}

TEST_F(StatusContents, FacadeValuesAndPrivilegeLists)
{
    class Facade : public ContentFacadeIf {
    public:
        uint32_t getCertRegenerationCount() override { return 3; }
        uint8_t getAutoSave() override { return 1; }
        void getPrivilegesByUserHandle(uint32_t a_unHandle, webstl::set<uint32_t>& a_set) override
        {
            if (a_unHandle == 7) {
                a_set = {5, 0, 2, 1};
            }
        }
        void getPrivilegesOfRole(std::string_view a_role, webstl::set<uint32_t>& a_set) override
        {
            if (a_role == "Operator") {
                a_set = {3};
            }
        }
    } facade;
    EXPECT_EQ(take(ContentPrivilegeSet(7).createContent(TOKEN)), "<null>");  // nobody answers privileges
    setContentFacade(&facade);
    const rapidjson::Document shortForm = sysInfo();
    const rapidjson::Document fullForm = sysInfo(true);
    EXPECT_EQ(keysOf(shortForm).back(), "cert");
    EXPECT_EQ(shortForm["cert"].GetUint(), 3u);
    const std::vector<std::string> keys = keysOf(fullForm);
    EXPECT_EQ(std::vector<std::string>(keys.end() - 2, keys.end()), (std::vector<std::string>{"cert", "autoSave"}));
    EXPECT_EQ(fullForm["autoSave"].GetUint(), 1u);
    EXPECT_EQ(take(ContentPrivilegeSet(7).createContent(TOKEN)), "[0,1,2,5]");
    EXPECT_EQ(take(ContentPrivilegeSet(8).createContent(TOKEN)), "[]");
    EXPECT_EQ(take(ContentPrivilegeSet(0).createRoleContent("Operator")), "[3]");
    EXPECT_EQ(take(ContentPrivilegeSet(0).createRoleContent("Nobody")), "[]");
    setContentFacade(nullptr);
}

TEST_F(StatusContents, UserListCacheTakesChangesAndTellsRamToRom)
{
    RamToRomState ramToRom;
    UserListCache cache(sim.runtime().locator()->getTickIf(), &CWebServerParamManager::getInstance(), &ramToRom);
    cache.refresh();
    webstl::vector<uint16_t> list;
    ASSERT_EQ(cache.getList(list), 255u);
    EXPECT_EQ(list.size(), 18u);
    set(7878, 4, 8);  // a word outside the ones that need a save
    cache.refresh();
    cache.getList(list);
    EXPECT_EQ(list[8], 4);
    EXPECT_FALSE(ramToRom.isRamToRomPossible());
    set(7878, 9, 12);
    cache.refresh();
    EXPECT_TRUE(ramToRom.isRamToRomPossible());

    // The background step refreshes at most once a second.
    sim.clock().advanceMs(5000);
    cache.refreshGated();
    set(7878, 10, 12);
    sim.clock().advanceMs(999);
    cache.refreshGated();
    cache.getList(list);
    EXPECT_EQ(list[12], 9);
    sim.clock().advanceMs(2);
    cache.refreshGated();
    cache.getList(list);
    EXPECT_EQ(list[12], 10);
}

class Owner : public ContentMultiUser {
public:
    explicit Owner(uint32_t a_unId) : ContentMultiUser(a_unId) {}
};

TEST_F(StatusContents, OwnershipOfThePages)
{
    Owner one(1);
    Owner two(2);
    one.releaseOwnership();
    EXPECT_TRUE(one.isFreeOrOwnedBy(7));
    EXPECT_FALSE(two.isLockedByOther());
    one.takeOwnership(7);
    EXPECT_TRUE(one.setOwnerName("uid-7", 5));
    EXPECT_TRUE(one.isFreeOrOwnedBy(7));
    EXPECT_FALSE(one.isFreeOrOwnedBy(8));
    EXPECT_TRUE(one.isOwnerKey(7));
    EXPECT_FALSE(one.isLockedByOther());
    EXPECT_TRUE(two.isLockedByOther());
    EXPECT_FALSE(two.isFreeOrOwnedBy(7));
    EXPECT_FALSE(two.isOwnerKey(7));
    one.releaseOwnership();
    EXPECT_TRUE(one.ownerNameEquals("uid-7", 5));  // the name stays
    EXPECT_FALSE(one.ownerNameEquals(nullptr, 0));
    one.clearOwnerName();
    EXPECT_FALSE(one.ownerNameEquals(nullptr, 0));
    EXPECT_TRUE(one.ownerNameEquals("", 0));
}

TEST_F(StatusContents, ConnectionsRequesterFirst)
{
    ConnectionList list;
    list.add("10.0.0.1", 0);  // anonymous: not kept
    list.add("10.0.0.2", 5);
    list.add("10.0.0.3", 5);  // the same user: the first address stays
    list.add("127.0.0.1", 6);
    list.add("10.0.0.4", 8);
    list.remove(99);
    EXPECT_EQ(list.entries().size(), 3u);
    const struct {
        const char* address;
        uint32_t key;
        const char* expected;
    } cases[] = {
        {"10.0.0.2", 5, R"(["10.0.0.2","10.0.0.4"])"},
        {"127.0.0.1", 6, R"(["127.0.0.1","10.0.0.2","10.0.0.4"])"},
        {"10.0.0.9", 0, R"(["10.0.0.9","10.0.0.2","10.0.0.4"])"},
    };
    for (const auto& c : cases) {
        ContentJsonWriter w;
        w.openLevel('{', "");
        list.createContent(w, c.address, c.key);
        w.closeLevel();
        EXPECT_EQ(std::string(w.text()), std::string(R"({"connections": )") + c.expected + "}") << c.key;
    }
    list.remove(5);
    EXPECT_EQ(list.entries().front().unKey, 6u);
}

TEST_F(StatusContents, DriveAccessMode)
{
    const struct {
        uint32_t deviceStateFailure;  // 255: readable
        double deviceState;
        uint32_t moduleFailure;
        double module;
        uint16_t mode;
    } cases[] = {
        {255, 800, 255, 0, 4}, {255, 800, 255, 3, 1}, {255, 801, 255, 3, 2},
        {0, 800, 255, 0, 0},   {5, 800, 255, 0, 3},   {255, 800, 5, 0, 0},
    };
    for (const auto& c : cases) {
        set(3989, c.deviceState);
        set(302, c.module, 0, 2);
        sim.params()->failAccess(1, 3989, c.deviceStateFailure);
        sim.params()->failAccess(2, 302, c.moduleFailure);
        EXPECT_EQ(DriveAccessModeCache::get(), c.mode) << c.deviceState << " " << c.module;
        EXPECT_EQ(DriveAccessModeCache::isMode1(), c.mode == 1);
        EXPECT_EQ(DriveAccessModeCache::instance(), DriveAccessModeCache::MODE_READ_NOW);
    }
}

TEST_F(StatusContents, X150StatusAndNavigation)
{
    auto x150 = [] {
        ContentHolder content;
        createContent(CONTENT_X150_STATUS, content);
        return take(content->createContent(TOKEN));
    };
    set(8984, 3, 1);
    set(8986, 2);
    EXPECT_EQ(x150(), R"({"X150Status":"3","isHttpsOnly":"1"})");
    set(8986, 1);
    EXPECT_EQ(x150(), R"({"X150Status":"3","isHttpsOnly":"0"})");
    sim.params()->failAccess(1, 8984, 5);
    EXPECT_EQ(x150(), "<null>");

    const struct {
        double state;
        const char* pages;
        const char* navigate;
    } cases[] = {
        {95, "motor", ""},       {95, "motor,safety", "safety"}, {1, "motorsafety", "motor"},
        {1, "safety,motor", "motor"}, {1, "safety", ""},         {0, "motor,safety", ""},
        {95, nullptr, ""},
    };
    for (const auto& c : cases) {
        set(10, c.state);
        ContentBase base;
        EXPECT_EQ(take(base.createNavigationContent(c.pages, TOKEN)),
                  std::string(R"({"navigate":")") + c.navigate + "\"}")
            << c.state << " " << (c.pages ? c.pages : "null");
    }
}

TEST_F(StatusContents, DateTimeFromTheDriveClock)
{
    // 2026-03-07 08:09:05 on the controller's clock.
    sim.runtime().clock().setDateTime(HostDateTime{20519, ((8 * 60 + 9) * 60 + 5) * 1000});
    ContentHolder content;
    createContent(CONTENT_DATE_TIME, content);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(take(content->createContent(TOKEN)),
              R"({"date": {"year":2026,"month":3,"day":7},"time": {"hour":8,"minute":9,"second":5}})");
    // A group whose parameter cannot be read stays an empty object.
    sim.params()->failAccess(1, 8400, 5);
    EXPECT_EQ(take(content->createContent(TOKEN)), R"({"date": {},"time": {"hour":8,"minute":9,"second":5}})");
    sim.params()->failAccess(1, 8401, 5);
    EXPECT_EQ(take(content->createContent(TOKEN)), R"({"date": {},"time": {}})");
    // The module cannot set the clock through the parameters.
    sim.params()->failAccess(1, 8400, 255);
    uint16_t unYear = 2000;
    EXPECT_NE(sim.params()->setValue(1, 8400, 0, unYear, 0), 255u);
}

}  // namespace
