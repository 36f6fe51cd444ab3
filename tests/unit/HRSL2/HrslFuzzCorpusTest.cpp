#include "HrslTestSupport.h"
#include "fuzz/HrslFuzzInput.h"
#include "fuzz/HrslRunFuzzInput.h"

namespace {

using HrslFuzzCorpusTest = HrslTest;

// The seeds and every input the fuzzer once failed on, through the fuzz
// target's own paths under the unit build's sanitizers.
TEST_F(HrslFuzzCorpusTest, CorpusInputsRunClean)
{
    const std::vector<std::string> files = SortedFiles(WEBSRV2_SOURCE_DIR "/fuzz/corpus/hrsl");
    ASSERT_FALSE(files.empty());
    m_core.SetTraceLevel(HRLN_LVL_FATAL);
    for (const std::string& strFile : files) {
        const std::string strInput = ReadFile(strFile);
        EXPECT_TRUE(HrslFuzzOneInput(reinterpret_cast<const uint8_t*>(strInput.data()), strInput.size())) << strFile;
    }
}

// The interpreter's seeds and findings run clean, each under its budget.
TEST_F(HrslFuzzCorpusTest, InterpreterCorpusInputsRunClean)
{
    const std::vector<std::string> files = SortedFiles(WEBSRV2_SOURCE_DIR "/fuzz/corpus/hrslrun");
    ASSERT_FALSE(files.empty());
    m_core.SetTraceLevel(HRLN_LVL_FATAL);
    for (const std::string& strFile : files) {
        const std::string strInput = ReadFile(strFile);
        HrslRunFuzzOneInput(reinterpret_cast<const uint8_t*>(strInput.data()), strInput.size());
    }
}

}  // namespace
