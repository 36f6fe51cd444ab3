#include "TestCore.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "app/websrv2/src/WebHeap.h"
#include "harlune/Core/HarluneCore/McbCore.h"
#include "harlune/Core/HarluneCore/ListMgmt.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/HarluneCore/Timer.h"

namespace {

struct CoreService {
    const char* strName;
    HRLN_PFN_SERVICE_INIT pfnInitialize;
    size_t wordOffset;  // offsetof(MCB, p<Service>)
};

// The core services that come up after Mem, in core start order. A service
// joins with one line when its initialiser lands, for example
//   {"Stream", HRLN_STREAM_Initialize, offsetof(MCB, pStream)},
// (include its header above and link its library in CMakeLists.txt).
const std::vector<CoreService>& CoreServices()
{
    static const std::vector<CoreService> s_services = {
        {"Stream", HRLN_Stream_Initialize, offsetof(MCB, pStream)},
        {"String", HRLN_String_Initialize, offsetof(MCB, pString)},
        {"ListMgmt", HRLN_LIST_InitializeService, offsetof(MCB, pListMgmt)},
        {"Timer", HRLN_TIMER_Initialize, offsetof(MCB, pTimer)},
    };
    return s_services;
}

const void** CoreWord(MCB* a_pMCB, size_t a_offset)
{
    return reinterpret_cast<const void**>(reinterpret_cast<char*>(a_pMCB) + a_offset);
}

}  // namespace

void TestCore::Output(const char* a_strText, int32_t a_nLength, void* a_pCookie)
{
    auto* pSelf = static_cast<TestCore*>(a_pCookie);
    const size_t length = a_nLength < 0 ? std::strlen(a_strText) : static_cast<size_t>(a_nLength);
    pSelf->m_lines.emplace_back(a_strText, length);
}

TestCore::TestCore(uint32_t a_unTraceLevel)
{
    if (HRLN_g_pMCB != nullptr) {
        ADD_FAILURE() << "TestCore: the core is already up";
    }
    m_blocksAtStart = WebHeap::get()->blocksInUse();

    HRLN_MCB_InitFirstPart(Output, this, a_unTraceLevel);
    MCB* pMCB = HRLN_MCB_Build();
    EXPECT_FALSE(HRLN_IS_ERROR(HRLN_MEM_Initialize(nullptr, pMCB, 0)));
    const HRESULT32 hr = HRLN_MCB_CreateRegistry();
    EXPECT_FALSE(HRLN_IS_ERROR(hr)) << std::hex << hr;
    EXPECT_FALSE(HRLN_IS_ERROR(HRLN_MEM_Initialize("Mem", pMCB, 0)));
    pMCB->pMem = HRLN_MEM_GetInterface();

    for (const CoreService& service : CoreServices()) {
        const HRESULT32 hrInit = service.pfnInitialize(service.strName, pMCB, 0, nullptr);
        EXPECT_FALSE(HRLN_IS_ERROR(hrInit)) << service.strName << " " << std::hex << hrInit;
        const HRESULT32 hrLookUp = pMCB->LookUpService(service.strName, CoreWord(pMCB, service.wordOffset));
        EXPECT_FALSE(HRLN_IS_ERROR(hrLookUp)) << service.strName << " " << std::hex << hrLookUp;
    }
}

TestCore::~TestCore()
{
    MCB* pMCB = HRLN_g_pMCB;
    if (pMCB != nullptr) {
        const auto& services = CoreServices();
        for (auto it = services.rbegin(); it != services.rend(); ++it) {
            pMCB->FreeService(it->strName, CoreWord(pMCB, it->wordOffset));
        }
        HRLN_MCB_UnloadAll();
        HRLN_MEM_Shutdown();
        HRLN_MCB_Destroy();
    }
    HRLN_MCB_SetTraceOutput(nullptr, nullptr);
    EXPECT_EQ(HRLN_g_pMCB, nullptr);
    EXPECT_EQ(WebHeap::get()->blocksInUse(), m_blocksAtStart) << "WebHeap blocks not returned";
}

size_t TestCore::TraceCount(std::string_view a_text) const
{
    size_t n = 0;
    for (const std::string& line : m_lines) {
        if (line.find(a_text) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

std::string TestCore::TraceText() const
{
    std::string text;
    for (const std::string& line : m_lines) {
        text += line;
        if (text.empty() || text.back() != '\n') {
            text += '\n';
        }
    }
    return text;
}

void TestCore::SetTraceLevel(uint32_t a_unLevel)
{
    HRLN_MCB_SetTraceLevel(0, 0, 0, 0, 0, 0, a_unLevel);
}
