#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "HrslTestSupport.h"
#include "fuzz/HrslFuzzInput.h"

namespace {

using HrslFuzzCorpusTest = HrslTest;

// Every seed and every input the fuzzer once failed on runs through the same
// paths as in the fuzz target, here under the sanitizers of the unit build.
TEST_F(HrslFuzzCorpusTest, CorpusInputsRunClean)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(WEBSRV2_SOURCE_DIR) + "/fuzz/corpus/hrsl")) {
        files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    m_core.SetTraceLevel(HRLN_LVL_FATAL);
    for (const std::string& strFile : files) {
        SCOPED_TRACE(strFile);
        const std::string strInput = ReadFile(strFile);
        EXPECT_TRUE(HrslFuzzOneInput(reinterpret_cast<const uint8_t*>(strInput.data()), strInput.size()));
    }
}

}  // namespace
