#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/AcxFuzzInput.h"

namespace {

// Every seed and every input the fuzzer once failed on runs through the same
// paths as in the fuzz target, here under the sanitizers of the unit build.
TEST(AcxFuzzCorpus, CorpusInputsRunClean)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(WEBSRV2_SOURCE_DIR "/fuzz/corpus/acx")) {
        files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> input{std::istreambuf_iterator<char>(in), {}};
        AcxFuzzOneInput(input.data(), input.size());
    }
}

}  // namespace
