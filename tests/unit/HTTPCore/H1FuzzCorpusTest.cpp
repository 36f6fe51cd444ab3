#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestCore.h"
#include "fuzz/H1FuzzInput.h"

namespace {

// Every seed and every input the fuzzer once failed on runs through the same
// paths as in the fuzz target, here under the sanitizers of the unit build.
TEST(H1FuzzCorpus, CorpusInputsRunClean)
{
    TestCore core(HRLN_LVL_FATAL);
    H1FuzzUseCore(core.Mcb());
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(WEBSRV2_SOURCE_DIR) + "/fuzz/corpus/h1")) {
        files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const std::string& strFile : files) {
        SCOPED_TRACE(strFile);
        std::ifstream in(strFile, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string strInput = text.str();
        H1FuzzOneInput(reinterpret_cast<const uint8_t*>(strInput.data()), strInput.size());
    }
}

}  // namespace
