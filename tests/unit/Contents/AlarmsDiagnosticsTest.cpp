// The drive's alarm buffers and their cache, the diagnostic buffer and the
// trace files.
#include <algorithm>
#include <filesystem>
#include <set>

#include "ContentsFixture.h"
#include "app/runtime/src/CFsApi.h"
#include "backend/utils/src/contents/ContentAlarmsDrive.h"
#include "backend/utils/src/contents/ContentFactory.h"
#include "tests/unit/support/HeapExhausted.h"

namespace {

struct AlarmsDiagnostics : ContentsFixture {
    std::string alarms(bool a_bActiveOnly)
    {
        ContentAlarmsDrive content(a_bActiveOnly);
        return take(content.createContent(TOKEN));
    }
    // An entry stored straight into the drive's buffer: code, time received
    // (ms, days), time removed (ms), component, value.
    void entry(uint16_t a_unCode, uint16_t a_unPos, double a_dCode, double a_dCameMs, double a_dCameDays,
               double a_dWentMs, double a_dComponent, double a_dValue)
    {
        const uint16_t aunParams[][6] = {{945, 948, 2130, 2109, 3120, 949},
                                         {60045, 60048, 9754, 9755, 9745, 60049},
                                         {2122, 2123, 2145, 2125, 3121, 2124}};
        const uint16_t* p = a_unCode == 'F' ? aunParams[0] : a_unCode == 'C' ? aunParams[1] : aunParams[2];
        const double values[] = {a_dCode, a_dCameMs, a_dCameDays, a_dWentMs, a_dComponent, a_dValue};
        for (int i = 0; i < 6; ++i) {
            sim.params()->store(1, p[i], a_unPos, &values[i], 1);
        }
    }
    std::string ofKind(uint32_t a_unKind)
    {
        ContentHolder content;
        createContent(a_unKind, content);
        return take(content->createContent(TOKEN));
    }
};

TEST_F(AlarmsDiagnostics, EntriesByBufferAndState)
{
    EXPECT_EQ(alarms(false), "[]");
    flavour("w333");
    entry('W', 40, 7850, 123, 0, 0, 0, 0);
    EXPECT_EQ(alarms(true), R"([{"message":{"came":123,"type":"W","code":7850,"active":true},)"
                            R"("do":{"name":"W333","id":1}}])");
    flavour("v515_3");
    entry('F', 12, 7801, 5, 0, 0, 1, 1);   // history that went without a time: never shown
    entry('F', 9, 7802, 10, 2, 20, 3, 4);  // history
    entry('F', 1, 7803, 30, 0, 0, 0, 0);   // the current case
    entry('C', 0, 1600, 40, 1, 50, 0, 9);
    const rapidjson::Document all = parsed(alarms(false));
    ASSERT_EQ(all.Size(), 4u) << alarms(false);
    EXPECT_STREQ(all[0]["do"]["name"].GetString(), "V515");
    EXPECT_EQ(all[0]["message"]["code"].GetUint(), 7803u);
    EXPECT_TRUE(all[0]["message"]["active"].GetBool());
    EXPECT_EQ(keysOf(all[1]["message"]),
              (std::vector<std::string>{"came", "type", "went", "code", "comp", "value", "active"}));
    EXPECT_EQ(all[1]["message"]["came"].GetUint64(), 2 * 86400000ull + 10);
    EXPECT_EQ(all[1]["message"]["went"].GetUint64(), 20u);
    EXPECT_FALSE(all[1]["message"]["active"].GetBool());
    EXPECT_STREQ(all[2]["message"]["type"].GetString(), "C");
    EXPECT_EQ(keysOf(all[2]["message"]), (std::vector<std::string>{"came", "type", "went", "code", "value", "active"}));
    EXPECT_STREQ(all[3]["message"]["type"].GetString(), "W");
    // Active only: the current case (positions 0-7) and the alarms not gone.
    const rapidjson::Document active = parsed(alarms(true));
    ASSERT_EQ(active.Size(), 3u);
    EXPECT_EQ(active[0]["message"]["code"].GetUint(), 7803u);
    EXPECT_EQ(active[1]["message"]["code"].GetUint(), 1600u);
    EXPECT_EQ(active[2]["message"]["code"].GetUint(), 7850u);

    // Of two entries read one by one, the one written shows its own values.
    flavour("none");
    drive().acknowledge();
    entry('F', 8, 7811, 1, 0, 0, 5, 5);  // gone
    entry('F', 10, 7812, 2, 0, 3, 6, 7);
    EXPECT_EQ(alarms(false), R"([{"message":{"came":2,"type":"F","went":3,"code":7812,"comp":6,"value":7,)"
                             R"("active":false},"do":{"name":"UNKNOWN","id":1}}])");
}

TEST_F(AlarmsDiagnostics, CacheRebuildsOnTheChangeMarkerOnly)
{
    AlarmsCache& cache = AlarmsCache::instance();
    const char* pAll = getAlarmsContent(cache, false, TOKEN);
    ASSERT_NE(pAll, nullptr);
    EXPECT_STREQ(pAll, "[]");
    // A message the marker does not tell of is not seen ...
    entry('W', 0, 7850, 1, 0, 0, 0, 0);
    EXPECT_EQ(getAlarmsContent(cache, false, TOKEN), pAll);
    EXPECT_STREQ(getAlarmsContent(cache, false, TOKEN), "[]");
    // ... the drive's own change bumps it.
    ASSERT_TRUE(drive().addMessage(SimDrive::Buffer::Fault, 7801, 0, 0));
    const char* pActive = getAlarmsContent(cache, true, TOKEN);
    EXPECT_EQ(parsed(pActive).Size(), 2u);
    EXPECT_EQ(parsed(getAlarmsContent(cache, false, TOKEN)).Size(), 2u);
    EXPECT_EQ(getAlarmsContent(cache, true, TOKEN), pActive);

    // A rebuild that cannot be made keeps the last text and is tried again.
    ASSERT_TRUE(drive().addMessage(SimDrive::Buffer::Fault, 7802, 0, 0));
    {
        // Room for the content object, none for its text.
        void* pRoom = WebHeap::get()->allocate(sizeof(ContentAlarmsDrive));
        HeapExhausted full;
        WebHeap::get()->free(0, pRoom);
        EXPECT_EQ(getAlarmsContent(cache, true, TOKEN), pActive);
        EXPECT_EQ(parsed(pActive).Size(), 2u);
    }
    {
        HeapExhausted full;  // not even the content object
        EXPECT_EQ(getAlarmsContent(cache, true, TOKEN), pActive);
    }
    EXPECT_EQ(parsed(getAlarmsContent(cache, true, TOKEN)).Size(), 3u);

    // No text while the marker cannot be read and nothing was built.
    cache.reset();
    sim.params()->failAccess(1, 7878, 5);
    EXPECT_EQ(getAlarmsContent(cache, true, TOKEN), nullptr);
}

TEST_F(AlarmsDiagnostics, DiagnosticBufferNewestFirstAroundTheRing)
{
    sim.clock().setDateTime(HostDateTime{19486, ((12 * 60 + 59) * 60 + 59) * 1000 + 450});  // 2023-05-09
    SimDiagnostics& diag = sim.runtime().diagnostics();
    diag.clear(49);  // the entries go to positions 49, 0 and 1
    diag.addEntry(1, 0, 10);
    diag.addEntry(2, 0, 20);
    diag.addEntry(0x00010003, 7, 0x00020001);
    EXPECT_EQ(ofKind(CONTENT_DIAGBUFFER), R"([["1","12:59:59.45","09.05.23",["65539","7","2","131073"]],)"
                                          R"(["2","12:59:59.45","09.05.23",["2","0","0","20"]],)"
                                          R"(["3","12:59:59.45","09.05.23",["1","0","0","10"]]])");
    diag.clear();
    EXPECT_EQ(ofKind(CONTENT_DIAGBUFFER), "[]");
    diag.addEntry(1, 1, 1);
    diag.setAvailable(false);
    EXPECT_EQ(ofKind(CONTENT_DIAGBUFFER), "[]");
}

TEST_F(AlarmsDiagnostics, TraceFilesOfTheThreeFolders)
{
    // The drive's sample files, and what a test adds: a file and a subfolder.
    std::filesystem::create_directories(sim.hostPath("C:/INSTALL/QUORVANT/TRACE") / "OLD");
    std::filesystem::copy_file(sim.hostPath("C:/INSTALL/QUORVANT/TRACE/TRC00000.ACX"),
                               sim.hostPath("C:/INSTALL/QUORVANT/TRACE") / "TRC00007.ACX");
    const rapidjson::Document d = parsed(ofKind(CONTENT_TRACE_FILE));
    std::vector<std::string> names;
    for (const auto& e : d.GetArray()) {
        ASSERT_EQ(e.Size(), 2u);
        names.emplace_back(e[0].GetString());
        const std::string name = names.back();
        const std::string folder = name.rfind("TRACE/", 0) == 0       ? "USER/QUORVANT/DATA/TRACE/"
                                   : name.rfind("TRACERESM/", 0) == 0 ? "USER/QUORVANT/DATA/TRACE/RESM/"
                                                                      : "INSTALL/QUORVANT/TRACE/";
        HostFsStat st{};
        ASSERT_EQ(CFsApi::fsStat((folder + name.substr(name.find('/') + 1)).c_str(), &st), WEBFSRESULT::WEBFS_OK);
        EXPECT_EQ(std::string(e[1].GetString()), std::to_string(st.unMTime)) << name;
    }
    // Folder by folder in their order; within a folder as the drive lists it.
    auto folderOf = [](const std::string& a_name) { return a_name.substr(0, a_name.find('/')); };
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        const char* order[] = {"TRACE", "TRACERESM", "INSTALLTRACE"};
        auto rank = [&](const std::string& n) { return std::find(order, order + 3, folderOf(n)) - order; };
        return rank(a) < rank(b);
    }));
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"TRACE/TRC00000.ACX", "TRACE/TRC00001.ACX", "TRACERESM/TRC00000.ACX",
                                     "INSTALLTRACE/TRC00000.ACX", "INSTALLTRACE/TRC00007.ACX"}));

    // A missing folder lists nothing; the others are still listed.
    std::filesystem::remove_all(sim.hostPath("C:/USER/QUORVANT/DATA/TRACE"));
    EXPECT_EQ(parsed(ofKind(CONTENT_TRACE_FILE)).Size(), 2u);
}

}  // namespace
