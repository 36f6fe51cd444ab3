// Parameter keys and members, the content factories and the content base.
#include <cstring>

#include "ContentsFixture.h"
#include "backend/utils/src/contents/ContentAlarmsDrive.h"
#include "backend/utils/src/contents/ContentCommissioning.h"
#include "backend/utils/src/contents/ContentCommunication.h"
#include "backend/utils/src/contents/ContentDateTime.h"
#include "backend/utils/src/contents/ContentDiagbuffer.h"
#include "backend/utils/src/contents/ContentFactory.h"
#include "backend/utils/src/contents/ContentGeneralSysInfo.h"
#include "backend/utils/src/contents/ContentInfoHome.h"
#include "backend/utils/src/contents/ContentIo.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"
#include "backend/utils/src/contents/ContentPageFactory.h"
#include "backend/utils/src/contents/ContentTraceFile.h"
#include "backend/utils/src/contents/ContentX150Status.h"

namespace {

// A page that only writes what a test tells it to.
class TestPage : public ContentParamPage {
public:
    using ContentParamPage::ContentParamPage;
    char* createContent(const char*, uint32_t, uint32_t& a_unFound) override
    {
        a_unFound = 0;
        return nullptr;
    }
};

struct ParamPage : ContentsFixture {
    TestPage page{TOKEN};

    template <class Write>
    std::string object(Write a_write)
    {
        ContentJsonWriter w;
        w.openLevel('{', "");
        a_write(w);
        w.closeLevel();
        return w.text();
    }
};

TEST_F(ParamPage, KeysAreParsedFromTheKeyName)
{
    const struct {
        const char* keyName;
        char separator;
        bool parsed;
        int32_t value;
        const char* text;
    } cases[] = {
        {"x_12", '_', true, 12, "12"},
        {"x_12", ':', false, -7, nullptr},
        {"x_12", 0, true, 0, "0"},  // the whole name: no number at its start
        {"p70000", 'p', true, 70000, "70000"},
        {"x_70000", '_', true, 70000, "4464"},  // other separators give the low 16 bits
        {nullptr, '_', false, -7, nullptr},
    };
    for (const auto& c : cases) {
        page.setKeyName(c.keyName);
        int32_t value = -7;
        EXPECT_EQ(page.parseKey(c.separator, value), c.parsed) << (c.keyName ? c.keyName : "null");
        EXPECT_EQ(value, c.value) << (c.keyName ? c.keyName : "null");
        webstl::string text("unchanged");
        page.parseKeyText(c.separator, text);
        EXPECT_EQ(std::string(text.c_str()), c.text ? c.text : "unchanged");
    }
    page.setKey("p_comm_more", 6);
    EXPECT_TRUE(page.keyEquals("p_comm"));
    EXPECT_FALSE(page.keyEquals("p_com"));
    EXPECT_FALSE(page.keyEquals(nullptr));
    page.setKeyName("c_ai");
    EXPECT_TRUE(page.keyNameEquals("c_ai"));
    EXPECT_FALSE(page.keyNameEquals("c_a"));
}

TEST_F(ParamPage, KeysByAccessIndexAndBit)
{
    char key[ContentParamPage::KEY_MAX];
    page.makeParamKey(key, sizeof(key), 1082, nullptr);
    EXPECT_STREQ(key, "p1082");
    page.makeParamKey(key, sizeof(key), 37, "2");
    EXPECT_STREQ(key, "r37[2]");
    page.makeParamKey(key, sizeof(key), 55, nullptr);  // not described
    EXPECT_STREQ(key, "?55");
    webstl::string built;
    ContentParamPage::buildParamKey(built, 722, "1", "3");
    EXPECT_EQ(std::string(built.c_str()), "p722[1].3");
    ContentParamPage::buildParamKey(built, 722, "", "");
    EXPECT_EQ(std::string(built.c_str()), "p722");
}

TEST_F(ParamPage, MembersOfValuesErrorsAndBits)
{
    sim.params()->failAccess(1, 1082, 5);
    set(37, 38.4f, 0);
    set(7694, 200, 0);  // a character display type whose character is no text
    const std::string json = object([&](ContentJsonWriter& w) {
        page.writeParamValue(1120, w);
        page.writeParamIndexMember(37, 1, w, nullptr);
        page.writeParamMember(1082, "3", w, nullptr);
        page.writeParamMember(1082, nullptr, w, "speed");
        page.writeParamAllIndices(39, w);
        page.writeParamAllIndices(55, w);
        page.writeParamIndexMember(7694, 0, w, nullptr);
        uint32_t unBits = 0x4004;
        page.writeParamMember(3925, nullptr, w, nullptr);
        page.writeBitMember("r3925", unBits, 14, w);
        page.writeBitMember("r3925", unBits, 40, w);
        page.writeParamAsDottedBytes(8961, w);
        page.writeParamAsDottedBytes(1082, w);
    });
    // p1082 has one index: index 3 is refused before the drive is asked.
    EXPECT_EQ(json, R"({"p1120":10.00,"r37[1]":36.1,"p1082[3]":"error2","speed":"error5","r39[0]":0.50,)"
                    R"("r39[1]":12.75,"r39[2]":3.25,"?55":"error0","r7694[0]":null,"r3925":16388,"r3925.14":1,)"
                    R"("r3925.40":0,"r8961":"192.168.0.10","p1082":"error5"})");
    EXPECT_TRUE(isJson(json));
}

TEST_F(ParamPage, SetParamBit)
{
    EXPECT_EQ(page.setParamBit(9603, 0x2, 2), 20u);
    EXPECT_EQ(param(9603), 0);
    EXPECT_EQ(page.setParamBit(9603, 0x3, 1), 255u);
    EXPECT_EQ(page.setParamBit(9603, 0x1, 0), 255u);
    EXPECT_EQ(param(9603), 2);
    sim.params()->failAccess(1, 9603, 5, true);
    EXPECT_EQ(page.setParamBit(9603, 0x1, 1), 5u);
    EXPECT_EQ(param(9603), 2);
}

TEST_F(ParamPage, TextParameterAndTextEquals)
{
    ContentBase base;
    webstl::string text;
    base.readTextParameter(7600, true, text, TOKEN);  // "SIM-DRIVE", two characters an index
    EXPECT_EQ(std::string(text.c_str()), "SIM-DRIVE");
    // X,Y / Z,0 / 0 gives X, Y, Z and the zero byte of the second index.
    set(7600, 'X' + 256 * 'Y', 0);
    set(7600, 'Z', 1);
    set(7600, 0, 2);
    text.clear();
    base.readTextParameter(7600, false, text, TOKEN);
    EXPECT_EQ(std::string(text.data(), text.size()), std::string("XYZ\0", 4));
    set(7600, 0, 0);
    text = "kept";
    base.readTextParameter(7600, true, text, TOKEN);
    EXPECT_EQ(std::string(text.c_str()), "kept");

    EXPECT_TRUE(textEquals(nullptr, "", 0));
    EXPECT_TRUE(textEquals("abc", "abcd", 3));
    EXPECT_FALSE(textEquals("abc", "ab", 2));
}

// A content that counts its destruction.
int g_nDestroyed = 0;
class CountedContent : public ContentIf {
public:
    ~CountedContent() override { ++g_nDestroyed; }
    char* createContent(std::string_view) override { return nullptr; }
};

TEST_F(ParamPage, FactoryByKind)
{
    ContentHolder holder;
    auto isA = [&holder]<class T>(T*) { return dynamic_cast<T*>(holder.get()) != nullptr; };
    const struct {
        uint32_t kind;
        std::function<bool()> check;
    } cases[] = {
        {CONTENT_DIAGBUFFER, [&] { return isA(static_cast<ContentDiagbuffer*>(nullptr)); }},
        {CONTENT_GENERAL_SYS_INFO, [&] { return isA(static_cast<ContentGeneralSysInfo*>(nullptr)); }},
        {CONTENT_NONE, [&] { return holder == nullptr; }},
        {CONTENT_X150_STATUS, [&] { return isA(static_cast<ContentX150Status*>(nullptr)); }},
        {CONTENT_TRACE_FILE, [&] { return isA(static_cast<ContentTraceFile*>(nullptr)); }},
        {CONTENT_ALARMS_ALL, [&] { return isA(static_cast<ContentAlarmsDrive*>(nullptr)); }},
        {CONTENT_ALARMS_ACTIVE, [&] { return isA(static_cast<ContentAlarmsDrive*>(nullptr)); }},
        {CONTENT_DATE_TIME, [&] { return isA(static_cast<ContentDateTime*>(nullptr)); }},
        {8, [&] { return holder == nullptr; }},
    };
    for (const auto& c : cases) {
        // Each refill destroys what the holder owned before.
        holder.reset(newContent<CountedContent>());
        const int nBefore = g_nDestroyed;
        createContent(c.kind, holder);
        EXPECT_EQ(g_nDestroyed, nBefore + 1) << c.kind;
        EXPECT_TRUE(c.check()) << c.kind;
    }
}

TEST_F(ParamPage, PageFactoryByFirstLetter)
{
    const struct {
        const char* key;
        std::function<bool(ContentParamPage*)> isExpected;
    } cases[] = {
        {"c_motor", [](ContentParamPage* p) { return dynamic_cast<ContentCommissioning*>(p) != nullptr; }},
        {"i_home", [](ContentParamPage* p) { return dynamic_cast<ContentInfoHome*>(p) != nullptr; }},
        {"m_io", [](ContentParamPage* p) { return dynamic_cast<ContentIo*>(p) != nullptr; }},
        {"p_comm", [](ContentParamPage* p) { return dynamic_cast<ContentCommunication*>(p) != nullptr; }},
        {"s_sto", [](ContentParamPage* p) { return dynamic_cast<ContentSafetyCommissioning*>(p) != nullptr; }},
        {"d_statuswords", [](ContentParamPage* p) { return dynamic_cast<ContentStatusWords*>(p) != nullptr; }},
        {"P_comm", [](ContentParamPage* p) { return dynamic_cast<ContentStatusWords*>(p) != nullptr; }},
        {"x", [](ContentParamPage* p) { return dynamic_cast<ContentStatusWords*>(p) != nullptr; }},
    };
    PageContentHolder holder;
    for (const auto& c : cases) {
        createPageContent(holder, c.key[0], TOKEN);
        ASSERT_NE(holder, nullptr) << c.key;
        EXPECT_TRUE(c.isExpected(holder.get())) << c.key;
    }
    // Unknown keys of a family: an empty object, not found.
    for (const char* strKey : {"c_unknown", "s_unknown", "sx", "m_other", "p_other", "d_other"}) {
        createPageContent(holder, strKey[0], TOKEN);
        flavour("w333");
        uint32_t unFound = 7;
        EXPECT_EQ(take(holder->createContent(strKey, std::strlen(strKey), unFound)), "{}") << strKey;
        EXPECT_EQ(unFound, 0u) << strKey;
    }
}

TEST_F(ParamPage, DeviceWithoutFlavourGetsEmptyPages)
{
    flavour("none");
    PageContentHolder holder;
    for (const char* strKey : {"c_motor", "c_anything", "m_io", "i_home"}) {
        createPageContent(holder, strKey[0], TOKEN);
        uint32_t unFound = 7;
        EXPECT_EQ(take(holder->createContent(strKey, std::strlen(strKey), unFound)), "{}") << strKey;
        EXPECT_EQ(unFound, 1u) << strKey;
    }
}

}  // namespace
