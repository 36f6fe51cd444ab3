#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ContentsTestSupport.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"

namespace {

std::string str(const ContentJsonWriter& a_w)
{
    return std::string(a_w.text());
}

TEST(ContentJsonWriter, LevelsAndMembersByteExact)
{
    ContentJsonWriter w;
    w.openLevel('{', "");
    w.writeMember("a", w.escapeValue("x"));
    w.openLevel('[', "list");
    w.setQuoteValues(false);
    w.writeMember("", "1");
    w.writeMember("", "2");
    w.closeLevel();
    w.closeLevel();
    EXPECT_EQ(str(w), R"({"a":"x","list": [1,2]})");

    // A second top-level object follows after a comma; a close with nothing open writes nothing.
    w.openLevel('{', "");
    w.closeLevel();
    w.closeLevel();
    EXPECT_EQ(str(w), R"({"a":"x","list": [1,2]},{})");
    EXPECT_EQ(w.depth(), -1);
}

TEST(ContentJsonWriter, EscapesAndCutsWithoutBreakingTheString)
{
    ContentJsonWriter w;
    EXPECT_EQ(std::string(w.escapeValue("a\"b\tc\nd\re\\f\x7F\x01")), "a\\\"b\\tcde\\\\f");
    EXPECT_EQ(std::string(w.escapeValue("\xC3\xA4/")), "\xC3\xA4/");  // UTF-8 and '/' pass
    // Bytes that form no UTF-8 sequence: stray continuation, lone lead,
    // overlong form, surrogate, a sequence cut by the end.
    EXPECT_EQ(std::string(w.escapeValue("a\x80" "b\xC3" "c\xC0\xAF" "d\xED\xA0\x80" "e\xF0\x9F\x98")), "abcde");
    EXPECT_EQ(std::string(w.escapeValue("\xF0\x9F\x98\x80")), "\xF0\x9F\x98\x80");
    EXPECT_EQ(std::string(w.escapeValue(nullptr)), "");
    w.setDecodeQuotEntities(true);
    EXPECT_EQ(std::string(w.escapeValue("x&quot;y&amp;")), "x\\\"y&amp;");

    EXPECT_EQ(std::string(w.escapeValue(std::string(5000, 'x').c_str())).size(), ContentJsonWriter::SCRATCH_MAX);
    // An escape that does not fit is left out, never half written.
    for (size_t unPlain : {4094u, 4095u}) {
        const std::string escaped = w.escapeValue((std::string(unPlain, 'x') + "\"\\").c_str());
        EXPECT_EQ(escaped, std::string(unPlain, 'x') + (unPlain == 4094 ? "\\\"" : "")) << unPlain;
    }
    // Nor a character cut inside its UTF-8 sequence.
    EXPECT_EQ(std::string(w.escapeValue((std::string(4094, 'x') + "\xE2\x82\xAC").c_str())), std::string(4094, 'x'));
}

TEST(ContentJsonWriter, NestedTextOfAnotherWriter)
{
    ContentJsonWriter inner;
    inner.openLevel('{', "");
    inner.writeStringMember("type", "W");
    ContentJsonWriter outer;
    outer.openLevel('[', "");
    outer.openLevel('{', "");
    outer.writeJsonMember("open", inner);  // not finished: no value
    inner.closeLevel();
    outer.writeJsonMember("message", inner);
    outer.closeLevel();
    outer.closeLevel();
    EXPECT_EQ(str(outer), R"([{"open":null,"message":{"type":"W"}}])");
}

TEST(ContentJsonWriter, WhatCallersPassStaysJson)
{
    ContentJsonWriter w;
    w.openLevel('{', "");
    w.openLevel('{', "k\"ey");  // keys of drive files are escaped
    w.closeLevel();
    w.setQuoteValues(false);
    const struct {
        const char* value;
        const char* written;
    } bare[] = {
        {"12", "12"},           {"-1.5e3", "-1.5e3"}, {"true", "true"},
        {"null", "null"},       {"", "null"},         {"undefined", "\"undefined\""},
        {"*****", "\"*****\""}, {"0x1a", "\"0x1a\""}, {"\"", "\"\\\"\""},
        {"01", "\"01\""},       {"1.", "\"1.\""},     {"nan", "\"nan\""},
    };
    std::string expected = R"({"k\"ey": {})";
    for (const auto& c : bare) {
        w.writeMember("v", c.value);
        expected += std::string(",\"v\":") + c.written;
    }
    w.closeLevel();
    EXPECT_EQ(str(w), expected + "}");
    EXPECT_TRUE(isJson(str(w)));
}

TEST(ContentJsonWriter, ElevenLevelsAreRefusedAndStayBalanced)
{
    for (int nLevels : {9, 10, 12}) {
        ContentJsonWriter w;
        for (int i = 0; i < nLevels; ++i) {
            w.openLevel(i % 2 == 0 ? '[' : '{', "k");
        }
        EXPECT_EQ(w.depth(), std::min(nLevels, 10) - 1);
        for (int i = 0; i < nLevels; ++i) {
            w.closeLevel();
        }
        EXPECT_EQ(w.depth(), -1) << nLevels;
        EXPECT_TRUE(isJson(str(w))) << str(w);
    }
}

TEST(ContentJsonWriter, RandomMembersAlwaysParse)
{
    std::mt19937 random(30);
    for (int round = 0; round < 200; ++round) {
        ContentJsonWriter w;
        w.openLevel('{', "");
        for (int m = 0; m < 8; ++m) {
            std::string value(random() % 40, ' ');
            for (char& ch : value) {
                ch = static_cast<char>(random() % 256);
            }
            const std::string key = value.substr(0, value.size() / 2);
            w.setQuoteValues(random() % 2 == 0);
            if (random() % 3 == 0) {
                w.openLevel(random() % 2 ? '{' : '[', key.c_str());
                w.writeMember(key.c_str(), w.quoteValues() ? w.escapeValue(value.c_str()) : value.c_str());
                w.closeLevel();
            } else {
                w.writeMember(key.c_str(), w.quoteValues() ? w.escapeValue(value.c_str()) : value.c_str());
            }
        }
        w.closeLevel();
        ASSERT_TRUE(isJson(str(w))) << str(w);
    }
}

}  // namespace
