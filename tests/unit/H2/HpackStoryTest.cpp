// The public HPACK stories of several encoders: every case of a story decodes,
// in order on one context, to its header list. Stories that announce a table
// larger than the 4096 bytes this server allows are skipped.
#include <rapidjson/document.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "HpackTestSupport.h"

namespace {

TEST_F(HpackTest, EveryStoryDecodes)
{
    size_t unStories = 0;
    size_t unCases = 0;
    for (const auto& dir : std::filesystem::directory_iterator(WEBSRV2_HPACK_STORIES)) {
        if (!dir.is_directory()) {
            continue;
        }
        for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
            std::ifstream in(file.path());
            std::stringstream text;
            text << in.rdbuf();
            rapidjson::Document story;
            ASSERT_FALSE(story.Parse(text.str().c_str()).HasParseError()) << file.path();
            const auto& cases = story["cases"].GetArray();
            bool bSkip = false;
            for (const auto& c : cases) {
                bSkip = bSkip || (c.HasMember("header_table_size") && c["header_table_size"].GetUint() > 4096);
            }
            if (bSkip) {
                continue;
            }
            HRLN_HPACK_Context* pContext = nullptr;
            ASSERT_EQ(HRLN_H2_HPACK_NewContext(&pContext), 0x0000013Bu);
            for (const auto& c : cases) {
                HeaderList expected;
                for (const auto& header : c["headers"].GetArray()) {
                    for (const auto& member : header.GetObject()) {
                        expected.emplace_back(std::string(member.name.GetString(), member.name.GetStringLength()),
                                              std::string(member.value.GetString(), member.value.GetStringLength()));
                    }
                }
                HeaderList headers;
                ASSERT_EQ(Decode(pContext, FromHex(c["wire"].GetString()), &headers), 0x0000013Bu)
                    << file.path() << " case " << c["seqno"].GetInt();
                ASSERT_EQ(headers, expected) << file.path() << " case " << c["seqno"].GetInt();
                ++unCases;
            }
            HRLN_H2_HPACK_FreeContext(&pContext);
            ++unStories;
        }
    }
    EXPECT_GE(unStories, 90u);
    EXPECT_GT(unCases, 3000u);
}

}  // namespace
