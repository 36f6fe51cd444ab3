/*
 * Runs the files of the decoder corpus directory through DecoderFuzzOneInput, one whole file per
 * call, and reports a broken rule with the file's name. The fixture first registers the services
 * on its own core, then looks up three of them and takes the timer from the control block. The
 * test only hands that set on, so a lookup that failed must stop it before the first file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestCore.h"
#include "fuzz/DecoderFuzzInput.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Base64/Base64.h"
#include "harlune/Packages/Convert/Convert.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

// The core with every service the decoders use, as the fuzz target has it.
class DecoderFuzzCorpusTest : public ::testing::Test {
protected:
    // GoogleTest's ASSERT macros cannot be used in a constructor, so a failure here is only
    // recorded; the test body checks the pointers again.
    DecoderFuzzCorpusTest()
    {
        MCB* pMCB = m_core.Mcb();
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_XML_InitializeXMLService("XML", pMCB, 0, nullptr)));
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_ESC_Initialize("Escaper", pMCB, 0, nullptr)));
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_InitializeOMUtils("OMUtils", pMCB, 0, nullptr)));
        EXPECT_FALSE(HRLN_IS_ERROR(InitializeConvSrvc("ConvSrvc", pMCB, 0, nullptr)));
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_Base64_Initialize("HRLN_Base64", pMCB, 0, nullptr)));
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "XML", &m_services.pXml)));
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "ConvSrvc", &m_services.pConv)));
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "OMUtils", &m_services.pOm)));
        m_services.pTimer = pMCB->pTimer;
    }
    ~DecoderFuzzCorpusTest() override
    {
        // Given back in the reverse order of the lookups. The body runs before the members are
        // destroyed, so m_core is still there.
        HRLN_Free(m_core.Mcb(), "OMUtils", &m_services.pOm);
        HRLN_Free(m_core.Mcb(), "ConvSrvc", &m_services.pConv);
        HRLN_Free(m_core.Mcb(), "XML", &m_services.pXml);
    }

    TestCore m_core{HRLN_LVL_FATAL};
    DecoderFuzzServices m_services{};
};

// Every seed and every input the fuzzer once failed on runs through the same
// decoders and rules as in the fuzz target, here under the sanitizers of the unit build.
TEST_F(DecoderFuzzCorpusTest, CorpusInputsRunClean)
{
    ASSERT_NE(m_services.pXml, nullptr);
    ASSERT_NE(m_services.pConv, nullptr);
    ASSERT_NE(m_services.pOm, nullptr);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(WEBSRV2_SOURCE_DIR) + "/fuzz/corpus/decoders")) {
        files.push_back(entry.path().string());
    }
    // The directory order is unspecified; sorting makes the runs comparable.
    std::sort(files.begin(), files.end());
    // Without this an empty directory would pass with nothing tested.
    ASSERT_FALSE(files.empty());
    for (const std::string& strFile : files) {
        // Binary mode keeps line ends and other bytes as stored.
        std::ifstream in(strFile, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string strInput = text.str();
        // Null means that the rules held. EXPECT lets the remaining files run after a failure.
        const char* strBroken = DecoderFuzzOneInput(m_services, reinterpret_cast<const uint8_t*>(strInput.data()), strInput.size());
        EXPECT_EQ(strBroken, nullptr) << strFile << ": " << (strBroken != nullptr ? strBroken : "");
    }
}

}  // namespace
