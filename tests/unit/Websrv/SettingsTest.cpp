/*
 * Checks the stored web settings, the limits of the JSON parser and the cache of user lists, all
 * on top of a simulated runtime. The settings tests place real files where the simulator maps the
 * device path, then construct a new WebAppSettings, which loads them. The JSON test expects each
 * limit to come back as a parse result. The cache test changes simulated parameters and calls
 * refresh before it looks for the new values. Each test has its own SimInProcess, created before
 * the objects that work with it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/websrv2/src/CWebServerParamManager.h"
#include "app/websrv2/src/RamToRomState.h"
#include "app/websrv2/src/UserListCache.h"
#include "app/websrv2/src/WebAppSettings.h"
#include "backend/utils/src/base/WebJson.h"
#include "host/inproc/SimInProcess.h"
#include "host/sim/SimParams.h"
#include "host/tools/PdWriter.h"

namespace {

constexpr const char* kSettingsFile = "C:/USER/QUORVANT/ES_DATA/WEB/SETTINGS/WEBAPPSETTINGS.JSON";

// GoogleTest builds this fixture anew for each test, so every test starts with a simulator of its
// own.
struct Settings : ::testing::Test {
    SimInProcess sim;

    std::filesystem::path file() { return sim.hostPath(kSettingsFile); }
    // Replaces the whole file. The directories are made first because a stream does not create
    // them, and the temporary stream closes at the end of its statement, so the text is on disk
    // when the method returns.
    void write(const std::string& a_text)
    {
        std::filesystem::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << a_text;
    }
    // Gives an empty text when the file is missing as well as when it is empty.
    std::string read()
    {
        std::ifstream in(file(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Joins the values in the order autoSave, displayFilter, dateFormat, homeNotification, so
    // "0,1,0,1" means that autoSave alone is 0.
    static std::string fields(const WebAppSettings& a_s)
    {
        return std::to_string(a_s.autoSave()) + "," + std::to_string(a_s.displayFilter()) + "," +
               std::to_string(a_s.dateFormat()) + "," + std::to_string(a_s.homeNotification());
    }
};

TEST_F(Settings, ReadTable)
{
    // The brackets balance, so the depth of 40 is the one thing wrong with this text.
    const std::string deep = std::string(40, '[') + std::string(40, ']');
    // There are two kinds of fallback. With no file or one that does not parse, the defaults of
    // the device apply, and these differ in autoSave. Once a file parses, a member that is missing
    // or unusable reads as 0 instead: 300 gives 0, not 44 as a cut to eight bits would. For
    // homeNotification the number 7 counts as true.
    const struct {
        const char* device;
        const char* file;  // null: no settings file
        const char* expected;
    } cases[] = {
        {"w333", nullptr, "1,1,0,1"},
        {"v515_3", nullptr, "0,1,0,1"},
        {"w333", R"({"autoSave": 300})", "0,0,0,0"},
        {"w333", R"({"autoSave": 2, "displayFilter": 3, "dateFormat": 4, "homeNotification": false})", "2,3,4,0"},
        {"w333", R"({"homeNotification": 7, "dateFormat": "1", "displayFilter": -1})", "0,0,0,1"},
        {"w333", R"({"autoSave": 0,)", "1,1,0,1"},  // damaged
        {"w333", "", "1,1,0,1"},
        {"w333", "[1, 2]", "0,0,0,0"},  // not an object
        {"w333", deep.c_str(), "1,1,0,1"},  // nested beyond the limit
    };
    for (const auto& c : cases) {
        // Has to come before the settings are constructed, since their defaults depend on the
        // device.
        ASSERT_TRUE(sim.runtime().identity().setFlavour(c.device));
        std::filesystem::remove(file());
        // A null row leaves no file at all, while "" writes an empty one.
        if (c.file != nullptr) {
            write(c.file);
        }
        EXPECT_EQ(fields(WebAppSettings()), c.expected) << (c.file ? c.file : "no file") << " on " << c.device;
    }
}

TEST_F(Settings, PatchIsWrittenAndReadBack)
{
    WebAppSettings settings;
    WebAppSettingsPatch patch{};
    settings.fillPatch(patch);
    EXPECT_EQ(patch.autoSave, 1);
    // Each flag counts 1, so a sum of 4 means that all four members were filled in.
    EXPECT_EQ(patch.autoSavePresent + patch.displayFilterPresent + patch.dateFormatPresent +
                  patch.homeNotificationPresent, 4);

    WebAppSettingsPatch change{};
    change.dateFormat = 2;
    change.dateFormatPresent = 1;
    change.homeNotificationPresent = 1;  // to false
    change.autoSave = 9;                 // not present: stays
    ASSERT_TRUE(settings.applyPatch(change));
    // The file gets all four members, not just the two that changed.
    EXPECT_EQ(read(), R"({"autoSave":1,"displayFilter":1,"dateFormat":2,"homeNotification":false})");
    // A new object, so these values come from the file and not from the memory of the patched one.
    EXPECT_EQ(fields(WebAppSettings()), "1,1,2,0");
    // One entry in the directory: the write left no ".new" or ".old" copy behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file().parent_path()), {}), 1);

    // A file that cannot be written is reported and the old one stays.
    std::filesystem::create_directory(file().string() + ".new");
    // A directory now occupies the name of the new copy, so that copy cannot be written and the
    // change to 3 has to fail.
    change.dateFormat = 3;
    EXPECT_FALSE(settings.applyPatch(change));
    EXPECT_EQ(fields(WebAppSettings()), "1,1,2,0");
    EXPECT_TRUE(sim.log().contains(SimRecord::Kind::Trace, "WebAppSettings: writing"));
}

TEST_F(Settings, WriteCutShortIsRecoveredByTheNextRead)
{
    // The old copy stepped aside, the new one complete but not yet renamed.
    write("{}");
    std::filesystem::rename(file(), file().string() + ".old");
    std::ofstream(file().string() + ".new") << R"({"autoSave":5})";
    // The result tells which copy was used: the old one would read "0,0,0,0" and the defaults
    // "1,1,0,1".
    EXPECT_EQ(fields(WebAppSettings()), "5,0,0,0");
    // The recovery also put the new copy under its real name.
    EXPECT_EQ(read(), R"({"autoSave":5})");
}

TEST(WebJson, LimitsAreParseResults)
{
    SimInProcess sim;
    // The two bracket rows enclose the depth limit: 32 levels parse, 33 do not. Text behind the
    // closing brace makes a document malformed even though the object itself is complete.
    const struct {
        std::string text;
        size_t capacity;
        WebJsonParse expected;
    } cases[] = {
        {R"({"a":[1,2,{"b":"c"}]})", 4096, WebJsonParse::OK},
        {R"({"a":1} x)", 4096, WebJsonParse::MALFORMED},
        {std::string(33, '[') + std::string(33, ']'), 4096, WebJsonParse::TOO_DEEP},
        {std::string(32, '[') + std::string(32, ']'), 4096, WebJsonParse::OK},
        {"", 4096, WebJsonParse::MALFORMED},
    };
    for (const auto& c : cases) {
        // Parsing in place needs a writable buffer, so the constant row is copied. The copy is
        // declared before the document and therefore outlives it.
        std::string text = c.text;
        WebJsonDocument doc(c.capacity);
        EXPECT_EQ(doc.parseInPlace(text.data()), c.expected) << c.text.substr(0, 40);
    }
    // Many members in a small document.
    std::string many = "[";
    // Makes 500 elements; the one appended below closes the array at 501.
    for (int i = 0; i < 500; ++i) {
        many += "1,";
    }
    many += "1]";
    WebJsonDocument small(256);
    EXPECT_EQ(small.parseInPlace(many.data()), WebJsonParse::OVERFLOW);
    WebJsonDocument large(65536);
    std::string again = many;
    ASSERT_EQ(large.parseInPlace(again.data()), WebJsonParse::OK);
    EXPECT_EQ(large.root().Size(), 501u);
}

// p7878 word 1 counts the lists; p7879 of list n is read on "drive object" n.
TEST(UserLists, CacheFollowsTheRuntimesLists)
{
    SimInProcess sim;
    std::string error;
    // Parameter 7879 exists for three objects while the count is 2, so the value 33 stays out of
    // the cache until the count is raised.
    ASSERT_TRUE(sim.params()->loadText("1 7878 u16 ro 0 2 0*16\n1 7879 u16 ro 11\n2 7879 u16 ro 22\n"
                                       "3 7879 u16 ro 33\n",
                                       error))
        << error;
    // The manager is one shared instance, so it has to learn of the parameters just loaded.
    CWebServerParamManager::getInstance().reloadDescriptions(PD_SIM_DRIVE_OBJECT);
    RamToRomState ramToRom;
    // Declared after ramToRom, whose address it is given, so that it is destroyed first.
    UserListCache cache(sim.runtime().locator()->getTickIf(), &CWebServerParamManager::getInstance(), &ramToRom);
    using Entries = webstl::vector<webstl::vector<uint16_t>>;
    webstl::vector<uint16_t> list;
    Entries entries;

    cache.refresh();
    // 255 is the status of a good read here, not an error.
    ASSERT_EQ(cache.getEntries(entries), 255u);
    cache.getList(list);
    EXPECT_EQ(list[1], 2);
    EXPECT_EQ(entries, (Entries{{11}, {22}}));

    // A third list and a changed entry of the second.
    ASSERT_EQ(sim.params()->writeAsRuntime(1, 7878, 1, 3), 255u);
    ASSERT_EQ(sim.params()->writeAsRuntime(2, 7879, 0, 44), 255u);
    cache.refresh();
    cache.getList(list);
    cache.getEntries(entries);
    EXPECT_EQ(list[1], 3);
    EXPECT_EQ(entries, (Entries{{11}, {44}, {33}}));
    EXPECT_FALSE(ramToRom.isRamToRomPossible());  // the count alone is no change to save

    // A read that fails leaves the cache and tells it.
    sim.params()->failAccess(1, 7878, 20);
    // Still good: the getter answers from the last refresh and does not touch the failing
    // parameter. The status 20 appears once refresh has run into it.
    EXPECT_EQ(cache.getEntries(entries), 255u);
    cache.refresh();
    EXPECT_EQ(cache.getEntries(entries), 20u);
    EXPECT_EQ(entries.size(), 3u);
}

}  // namespace
