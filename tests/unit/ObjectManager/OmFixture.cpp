#include "OmFixture.h"

#include <cstring>

#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Base64/Base64.h"

namespace {

// Stand-ins for services whose packages are not in the tree yet; a real
// registration under the same name always wins.
HRESULT32 StandInSystemTimeP(HRLN_TIME_PACKED* a_pPacked)
{
    *a_pPacked = HRLN_TIME_PACKED{0x00001A2C, 0x5A800000};
    return 0x0000000B;
}
HRESULT32 StandInCompareP(const HRLN_TIME_PACKED* a_pOne, const HRLN_TIME_PACKED* a_pTwo, int32_t* a_pnResult)
{
    *a_pnResult = std::memcmp(a_pOne, a_pTwo, sizeof(*a_pOne));
    return 0x0000000B;
}
HRESULT32 StandInInitP(HRLN_TIME_PACKED* a_pPacked)
{
    *a_pPacked = HRLN_TIME_PACKED{};
    return 0x0000000B;
}

HRLN_TIMER_IF MakeTimerStandIn()
{
    HRLN_TIMER_IF table{};
    table.unSize = sizeof(table);
    table.GetSystemTimeP = StandInSystemTimeP;
    table.CompareP = StandInCompareP;
    table.InitP = StandInInitP;
    return table;
}

const HRLN_TIMER_IF s_timerStandIn = MakeTimerStandIn();

void RegisterUnlessPresent(MCB* a_pMCB, const char* a_strName, const void* a_pTable)
{
    const void* pTable = nullptr;
    if (HRLN_IS_ERROR(a_pMCB->LookUpService(a_strName, &pTable)) || pTable == nullptr) {
        ASSERT_FALSE(HRLN_IS_ERROR(a_pMCB->RegisterService(a_strName, a_pTable, nullptr, 0))) << a_strName;
    } else {
        a_pMCB->FreeService(a_strName, &pTable);
    }
}

}  // namespace

void OmTest::SetUp()
{
    m_pCore = std::make_unique<TestCore>(HRLN_LVL_DEBUG);
    MCB* pMCB = m_pCore->Mcb();
    RegisterUnlessPresent(pMCB, "Timer", &s_timerStandIn);
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_XML_InitializeXMLService("XML", pMCB, 0, nullptr)));
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_Base64_Initialize("HRLN_Base64", pMCB, 0, nullptr)));
    ASSERT_EQ(HRLN_InitializeOMUtils("OMUtils", pMCB, 0, nullptr), OM_OK) << m_pCore->TraceText();
    ASSERT_EQ(HRLN_LookUp(pMCB, "OMUtils", &om), 0x00000002u);
}

void OmTest::TearDown()
{
    if (om != nullptr) {
        HRLN_Free(m_pCore->Mcb(), "OMUtils", &om);
    }
    m_pCore.reset();
}

std::string OmTest::TextOf(const HRLN_OMU_VALUE& a_value) const
{
    void* pRaw = nullptr;
    uint32_t unLength = 0;
    if (HRLN_IS_ERROR(om->GetRawValue(&a_value, &pRaw, &unLength)) || pRaw == nullptr) {
        return {};
    }
    return std::string(static_cast<const char*>(pRaw), unLength);
}

char* OmTest::MemText(const char* a_str) const
{
    return m_pCore->Mcb()->pMem->NewString(a_str);
}
