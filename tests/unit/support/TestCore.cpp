#include "TestCore.h"

#include <gtest/gtest.h>

#include <iterator>

#include "app/runtime/src/WebHeap.h"
#include "harlune/Core/HarluneCore/CoreServices.h"
#include "harlune/Core/HarluneCore/McbCore.h"

TestCore::TestCore(uint32_t a_unTraceLevel)
{
    if (HRLN_g_pMCB != nullptr) {
        ADD_FAILURE() << "TestCore: the core is already up";
    }
    m_blocksAtStart = WebHeap::get()->blocksInUse();

    HRLN_MCB_InitFirstPart(Output, static_cast<TraceLog*>(this), a_unTraceLevel);
    MCB* pMCB = HRLN_MCB_Build();
    const HRESULT32 hr = HRLN_CORE_StartCoreServices(pMCB);
    EXPECT_FALSE(HRLN_IS_ERROR(hr)) << std::hex << hr;
    const void* const apWords[] = {pMCB->pMem, pMCB->pTimer, pMCB->pHashTable2, pMCB->pString, pMCB->pStream, pMCB->pListMgmt};
    for (size_t i = 0; i < std::size(apWords); ++i) {
        EXPECT_NE(apWords[i], nullptr) << "MCB word " << 63 + i << "\n" << TraceText();
    }
}

TestCore::~TestCore()
{
    if (HRLN_g_pMCB != nullptr) {
        HRLN_CORE_StopCoreServices(HRLN_g_pMCB);
        HRLN_MCB_Destroy();
    }
    HRLN_MCB_SetTraceOutput(nullptr, nullptr);
    EXPECT_EQ(HRLN_g_pMCB, nullptr);
    EXPECT_EQ(WebHeap::get()->blocksInUse(), m_blocksAtStart) << "WebHeap blocks not returned";
}

void TestCore::SetTraceLevel(uint32_t a_unLevel)
{
    HRLN_MCB_SetTraceLevel(0, 0, 0, 0, 0, 0, a_unLevel);
}
