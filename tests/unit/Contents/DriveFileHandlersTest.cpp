#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ContentsTestSupport.h"
#include "app/websrv2/src/CWebServerParamManager.h"
#include "backend/utils/src/contents/BinaryCdContentTopo.h"
#include "backend/utils/src/contents/CAcxContentHandlerCd.h"
#include "backend/utils/src/contents/CAcxContentHandlerHome.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"
#include "host/inproc/SimInProcess.h"
#include "host/tools/PdWriter.h"

namespace {

using Home = CAcxContentHandlerHome;
using Cd = CAcxContentHandlerCd;
constexpr uint32_t ITEM = Home::TAG_ITEM, NAME = Home::TAG_NAME, VALUE = Home::TAG_VALUE, KEPT = Home::TAG_KEPT,
                   DECIMALS = Home::TAG_DECIMALS, LIST = Home::TAG_COMPONENT_LIST, COMPONENT = Home::TAG_COMPONENT,
                   ID = Home::TAG_ID, TYPE_ID = Home::TAG_TYPE_ID, CD = Cd::TAG_CD, ELEMENT = Cd::TAG_ELEMENT,
                   TRACE_DATA = Cd::TAG_TRACE_DATA, RECORD = Cd::TAG_RECORD;

// The information file of a drive with one component.
void infoFile(SimAcxDocument& d, uint8_t a_byDecimals, const std::string& a_longName = "")
{
    d.open(LIST);
    d.open(COMPONENT);
    d.value(ID, ACX_VT_U16, uint16_t{7});
    d.value(TYPE_ID, ACX_VT_U16, uint16_t{9});
    auto item = [&d](const std::string& a_name, auto a_fill) {
        d.open(ITEM);
        d.text(NAME, a_name);
        a_fill();
        d.close();
    };
    item("Name", [&] { d.text(VALUE, "SIM"); });
    item("Temperature", [&] {
        d.value(DECIMALS, ACX_VT_U8, a_byDecimals);
        d.value(VALUE, ACX_VT_F32, 41.47f);
    });
    item("Hours", [&] {
        d.value(KEPT, ACX_VT_U16, uint16_t{3});
        d.value(VALUE, ACX_VT_U16, uint16_t{1234});
    });
    item("Offset", [&] { d.value(VALUE, ACX_VT_I16, int16_t{-5}); });
    item("NoValue", [] {});
    if (!a_longName.empty()) {
        item(a_longName, [&] { d.text(VALUE, std::string(150, 'v')); });
    }
    d.close();
    d.close();
}

std::string home(uint32_t a_unMode, uint8_t a_byDecimals, const std::string& a_longName = "")
{
    ContentJsonWriter w;
    w.openLevel('{', "");
    CAcxContentHandlerHome handler(w, a_unMode);
    readFixture([&](SimAcxDocument& d) { infoFile(d, a_byDecimals, a_longName); }, handler);
    w.closeLevel();
    return w.text();
}

TEST(HomeHandler, ComponentsAndItemsByMode)
{
    EXPECT_EQ(home(0, 1), R"({"ComponentList": [{"ID":7,"TypeID":9,"Name":"SIM","Temperature":"41.5","Hours":1234,)"
                          R"("Offset":-5}]})");
    EXPECT_EQ(home(0, 12), R"({"ComponentList": [{"ID":7,"TypeID":9,"Name":"SIM","Temperature":"41","Hours":1234,)"
                           R"("Offset":-5}]})");
    // Mode 1 picks "Name" (fingerprint 385) and no ids; mode 2 adds "TypeID"; other modes no items.
    EXPECT_EQ(CAcxContentHandlerHome::fingerprint("Name"), 385);
    EXPECT_EQ(home(1, 1), R"({"ComponentList": [{"Name":"SIM"}]})");
    EXPECT_EQ(home(2, 1), R"({"ComponentList": [{"TypeID":9,"Name":"SIM"}]})");
    EXPECT_EQ(home(4, 1), R"({"ComponentList": [{}]})");
    // A name and a text of 100 characters and more end inside their buffers.
    const std::string json = home(0, 1, std::string(120, 'n'));
    EXPECT_TRUE(isJson(json)) << json;
    EXPECT_NE(json.find("\"" + std::string(100, 'n') + "\":\"" + std::string(100, 'v') + "\""), std::string::npos);
}

std::vector<uint8_t> bicoRecord(uint16_t a_unSinkParam, uint16_t a_unSinkIndex, uint16_t a_unSourceParam,
                                uint16_t a_unSourceIndex, uint32_t a_unValue, uint8_t a_byQuality)
{
    std::vector<uint8_t> r(32, 0);
    const uint16_t w[8] = {0, a_unSinkIndex, a_unSinkParam, 1, 0, a_unSourceIndex, a_unSourceParam, 1};
    std::memcpy(r.data(), w, sizeof(w));
    std::memcpy(&r[16], &a_unValue, 4);
    r[24] = a_byQuality;
    return r;
}

struct CdHandlerFixture : ::testing::Test {
    SimInProcess sim;

    void SetUp() override { CWebServerParamManager::getInstance().reloadDescriptions(PD_SIM_DRIVE_OBJECT); }

    std::string cd(const std::function<void(SimAcxDocument&)>& a_build, const uint16_t* a_punFilter = nullptr)
    {
        ContentJsonWriter w;
        w.openLevel('{', "");
        CAcxContentHandlerCd handler(w, "uid", a_punFilter);
        readFixture(a_build, handler);
        w.closeLevel();
        EXPECT_TRUE(isJson(w.text())) << w.text();
        return w.text();
    }
};

TEST_F(CdHandlerFixture, RecordsArraysAndBinaryValues)
{
    const std::string json = cd([](SimAcxDocument& d) {
        d.open(CD);
        d.open(ELEMENT);
        d.text(NAME, "GROUP");
        d.open(RECORD);
        d.text(NAME, "speed");
        d.value(VALUE, ACX_VT_F32, 1.5f);
        d.close();
        d.open(RECORD);
        d.text(NAME, "list");
        d.value(159, ACX_VT_U16, uint16_t{3});
        for (uint16_t v : {1, 2, 3}) {
            d.value(VALUE, ACX_VT_U16, v);
        }
        d.close();
        d.open(RECORD);
        d.text(NAME, "text");
        d.text(VALUE, "a\"b");
        d.close();
        d.open(RECORD);
        d.text(NAME, "wide");
        d.value(VALUE, ACX_VT_U64, uint64_t{5});  // not shown
        d.close();
        d.open(RECORD);
        const uint8_t bytes[] = {1, 2, 255};
        d.text(NAME, "raw");
        d.binary(VALUE, bytes, sizeof(bytes));
        d.close();
        d.close();
        d.close();
    });
    EXPECT_EQ(json, R"({"CD": {"GROUP": {"speed":1.500000,"list": [1,2,3],"text":"a\"b","raw": [[1,2,255]]}}})");
}

TEST_F(CdHandlerFixture, BicoRecordsWithFilterAndDefaults)
{
    std::vector<uint8_t> data = bicoRecord(2106, 0, 722, 4, 0, 1);  // the factory source of p2106
    const std::vector<uint8_t> second = bicoRecord(1070, 0, 2090, 0, 0, 2);
    data.insert(data.end(), second.begin(), second.end());
    data.resize(70, 0xEE);  // six bytes that make no record
    auto build = [&](SimAcxDocument& d) {
        d.open(CD);
        d.open(RECORD);
        d.text(NAME, "DATA");
        d.binary(VALUE, data.data(), static_cast<uint32_t>(data.size()));
        d.close();
        d.close();
    };
    EXPECT_EQ(cd(build), R"({"CD": {"DATA": [{"sink": [1,2106,0,0],"source": [1,722,4,0],"spare":0,"quality":1,)"
                         R"("default":1},{"sink": [1,1070,0,0],"source": [1,2090,0,0],"quality":2}],)"
                         R"("macro_original":0,"macro":0}})");
    const uint16_t filter[] = {2090, 0};
    EXPECT_EQ(cd(build, filter), R"({"CD": {"DATA": [{"sink": [1,1070,0,0],"source": [1,2090,0,0],"quality":2}],)"
                                 R"("macro_original":0,"macro":0}})");
    const uint16_t none[] = {0};
    EXPECT_EQ(cd(build, none), R"({"CD": {"DATA": [],"macro_original":0,"macro":0}})");
}

TEST_F(CdHandlerFixture, TraceDataAndLongNames)
{
    const std::string json = cd([](SimAcxDocument& d) {
        d.open(TRACE_DATA);
        d.text(NAME, std::string(130, 'n'));
        d.close();
    });
    EXPECT_EQ(json, R"({"TraceData": {"Name":")" + std::string(100, 'n') + R"("}})");
}

// A topology block: nodes of (size, id, words), words little-endian.
struct Topo {
    std::vector<uint8_t> b;
    Topo& node(uint8_t a_byId, std::vector<uint16_t> a_words)
    {
        b.push_back(static_cast<uint8_t>(a_words.size()));
        b.push_back(a_byId);
        for (uint16_t w : a_words) {
            b.push_back(static_cast<uint8_t>(w));
            b.push_back(static_cast<uint8_t>(w >> 8));
        }
        return *this;
    }
    // Two characters a word, the first in the high byte, after the length word.
    Topo& text(uint8_t a_byId, const std::string& a_text)
    {
        std::vector<uint16_t> words{static_cast<uint16_t>(a_text.size())};
        for (size_t i = 0; i < a_text.size(); i += 2) {
            words.push_back(static_cast<uint16_t>((a_text[i] << 8) | (i + 1 < a_text.size() ? a_text[i + 1] : 0)));
        }
        return node(a_byId, words);
    }
    Topo& header(uint8_t a_byComponents)
    {
        return node(2, {0}).node(1, {0}).node(3, {0, 0}).node(4, {0}).node(5, {0}).node(6, {a_byComponents});
    }
};

std::string topo(const std::vector<uint8_t>& a_block)
{
    ContentJsonWriter w;
    w.openLevel('{', "");
    BinaryCdContentTopo(w).process(a_block.data(), a_block.size());
    w.closeLevel();
    return w.text();
}

TEST(Topology, NumbersTextsAndTruncatedBlocks)
{
    EXPECT_EQ(topo(Topo().header(0).b), R"({"Components": []})");

    Topo t;
    t.header(1);
    t.text(7, "SIM");
    t.node(8, {5});
    t.node(9, {0}).node(11, {0});
    t.node(12, {0x10, 0, 0, 0});  // serial: shifted by 4, words reversed
    t.node(13, {0});
    t.node(24, {53});  // a short text longer than 52: refused
    std::vector<uint8_t> block = t.b;
    block.insert(block.end(), {3, 28, 1, 0, 2, 0});  // wrong id for "Artn": not read
    const std::string json = topo(block);
    EXPECT_TRUE(isJson(json)) << json;
    EXPECT_NE(json.find(R"("Name":"SIM","Type":5,"Serial":281474976710656,"HW Serial":"")"), std::string::npos) << json;

    // "FW-Version": 32-bit, most significant word first.
    Topo fw;
    fw.header(1).node(7, {0}).node(8, {0}).node(9, {0}).node(11, {0}).node(12, {0, 0, 0, 0}).node(13, {0});
    fw.node(24, {0}).node(23, {0}).node(25, {0}).node(15, {0}).node(26, {0}).node(16, {0});
    fw.b.insert(fw.b.end(), {2, 28, 0x01, 0x00, 0x02, 0x00});
    EXPECT_NE(topo(fw.b).find(R"("FW-Version":65538)"), std::string::npos) << topo(fw.b);

    // Long names: 98 characters pass, 99 do not (the largest node cannot hold
    // either, so the text runs on past its node, but not past the block).
    for (uint8_t byLength : {98, 99}) {
        Topo n;
        n.header(1);
        n.b.insert(n.b.end(), {49, 7, byLength, 0});
        n.b.insert(n.b.end(), 100, 'A');
        const std::string text = topo(n.b);
        EXPECT_TRUE(isJson(text)) << text;
        EXPECT_EQ(text.find(std::string(98, 'A')) != std::string::npos, byLength == 98) << text;
    }

    // Every cut of a full block ends the walk inside the block (the sanitizer watches).
    for (size_t n = 0; n <= fw.b.size(); ++n) {
        const std::vector<uint8_t> cut(fw.b.begin(), fw.b.begin() + static_cast<ptrdiff_t>(n));
        EXPECT_TRUE(isJson(topo(cut))) << n;
    }
}

}  // namespace
