/*
 * Starts and stops the simulated runtime, the core and its services around each object model test,
 * and turns C strings into values and back. The simulation comes before the core and the services
 * before OMUtils; shutdown runs the other way. The helpers need the table or the core, so they
 * work only between SetUp and TearDown.
 */
#include "OmFixture.h"

#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/FileSys/FileSys.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Base64/Base64.h"
#include "harlune/Packages/Convert/Convert.h"
#include "harlune/Packages/Escaper/Escaper.h"

void OmTest::SetUp()
{
    m_pSim = std::make_unique<SimInProcess>();
    m_pCore = std::make_unique<TestCore>(HRLN_LVL_DEBUG);
    MCB* pMCB = m_pCore->Mcb();
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_XML_InitializeXMLService("XML", pMCB, 0, nullptr)));
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_Base64_Initialize("HRLN_Base64", pMCB, 0, nullptr)));
    ASSERT_FALSE(HRLN_IS_ERROR(InitializeFileSysService("FileSys", pMCB, 0, nullptr))) << m_pCore->TraceText();
    // The flag is read here, so a test class must clear it before SetUp runs.
    if (m_bConvService) {
        ASSERT_FALSE(HRLN_IS_ERROR(HRLN_ESC_Initialize("Escaper", pMCB, 0, nullptr))) << m_pCore->TraceText();
        ASSERT_FALSE(HRLN_IS_ERROR(InitializeConvSrvc("ConvSrvc", pMCB, 0, nullptr))) << m_pCore->TraceText();
    }
    ASSERT_EQ(HRLN_InitializeOMUtils("OMUtils", pMCB, 0, nullptr), OM_OK) << m_pCore->TraceText();
    ASSERT_EQ(HRLN_LookUp(pMCB, "OMUtils", &om), 0x00000002u);
}

void OmTest::TearDown()
{
    // Still null when an assertion ended SetUp early, because TearDown runs even then.
    if (om != nullptr) {
        HRLN_Free(m_pCore->Mcb(), "OMUtils", &om);
    }
    m_pCore.reset();
    m_pSim.reset();
}

HRLN_OMU_VALUE OmTest::Text(const char* a_str) const
{
    HRLN_OMU_VALUE value{};
    EXPECT_EQ(om->InitValue(&value, a_str, HRLN_LEN_NUL_TERMINATED, HRLN_VT_LPSTR, 1, 0), OM_OK);
    return value;
}

std::string OmTest::TextOf(const HRLN_OMU_VALUE& a_value) const
{
    void* pRaw = nullptr;
    uint32_t unLength = 0;
    if (HRLN_IS_ERROR(om->GetRawValue(&a_value, &pRaw, &unLength)) || pRaw == nullptr) {
        return {};
    }
    // Built with the length, so a zero byte inside the text does not end it.
    return std::string(static_cast<const char*>(pRaw), unLength);
}

char* OmTest::MemText(const char* a_str) const
{
    return m_pCore->Mcb()->pMem->NewString(a_str);
}
