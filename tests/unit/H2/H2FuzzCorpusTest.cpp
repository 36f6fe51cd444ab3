#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "HpackTestSupport.h"
#include "fuzz/H2FuzzInput.h"

namespace {

// Every seed and every input the fuzzers once failed on, under the sanitizers
// of the unit build.
TEST_F(HpackTest, FuzzCorporaRunClean)
{
    for (const auto& [strTarget, pfnRun] : {std::pair{"hpack", &HpackFuzzOneInput}, std::pair{"h2frames", &H2FrameFuzzOneInput}}) {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(std::string(WEBSRV2_SOURCE_DIR) + "/fuzz/corpus/" + strTarget)) {
            files.push_back(entry.path().string());
        }
        std::sort(files.begin(), files.end());
        ASSERT_FALSE(files.empty()) << strTarget;
        for (const std::string& strFile : files) {
            std::ifstream in(strFile, std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            const std::string strInput = bytes.str();
            const char* strBroken = pfnRun(reinterpret_cast<const uint8_t*>(strInput.data()), strInput.size());
            EXPECT_EQ(strBroken, nullptr) << strFile << ": " << strBroken;
        }
    }
}

}  // namespace
