#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestCore.h"
#include "TestFiles.h"
#include "fuzz/H1FuzzInput.h"

namespace {

// Every seed and every input the fuzzer once failed on runs through the same
// paths as in the fuzz target, here under the sanitizers of the unit build.
TEST(H1FuzzCorpus, CorpusInputsRunClean)
{
    TestCore core(HRLN_LVL_FATAL);
    H1FuzzUseCore(core.Mcb());
    const std::vector<std::string> files = SortedFiles(std::string(WEBSRV2_SOURCE_DIR) + "/fuzz/corpus/h1");
    ASSERT_FALSE(files.empty());
    for (const std::string& strFile : files) {
        SCOPED_TRACE(strFile);
        const std::string strInput = ReadFile(strFile);
        H1FuzzOneInput(reinterpret_cast<const uint8_t*>(strInput.data()), strInput.size());
    }
}

}  // namespace
