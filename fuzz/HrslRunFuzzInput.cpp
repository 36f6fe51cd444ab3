#include "fuzz/HrslRunFuzzInput.h"

#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Compiler.h"

namespace {

constexpr const char* LEVELS[] = {"Compiler", "Info", "Warning", "Error"};

const HRLN_HRSL2_IF* Hrsl()
{
    static const HRLN_HRSL2_IF* s_pHrsl = [] {
        const HRLN_HRSL2_IF* pHrsl = nullptr;
        return HRLN_IS_ERROR(HRLN_LookUp(HRLN_g_pMCB, "HRSL2", &pHrsl)) ? nullptr : pHrsl;
    }();
    return s_pHrsl;
}

void RunCompiled(const HRLN_HRSL2_IF& a_hrsl, STRM* a_pInput)
{
    // A stream the loader refuses never reaches a context.
    HRLN_HRSL2_PAGE page;
    HRLN_HRSL2_InitPage(&page);
    const HRESULT32 result = HRLN_HRSL2_STRM_CmplStrm2Page(a_pInput, &page);
    HRLN_HRSL2_FreePage(&page);
    HRLN_HRSL2_RT_CTX* pCtx = nullptr;
    if (HRLN_IS_ERROR(result) || HRLN_IS_ERROR(a_hrsl.CreateRuntimeCtx(nullptr, nullptr, nullptr, nullptr, &pCtx))) {
        return;
    }
    HRLN_g_pMCB->pStream->RESET(a_pInput);
    a_hrsl.RunCmplStrm(pCtx, a_pInput);
}

}  // namespace

void HrslRunFuzzOneInput(const uint8_t* a_pData, size_t a_unSize)
{
    const HRLN_HRSL2_IF* pHrsl = HRLN_g_pMCB != nullptr ? Hrsl() : nullptr;
    if (a_unSize == 0 || pHrsl == nullptr) {
        return;
    }
    const HRLN_STREAM_IF& strm = *HRLN_g_pMCB->pStream;
    const uint8_t byMode = a_pData[0];
    HRLN_HRSL2_ParseOption("InstructionBudget", "5000");
    HRLN_HRSL2_ParseOption("RuntimeLogLevel", LEVELS[(byMode >> 1) & 3]);
    HRLN_HRSL2_ParseOption("CompileLogLevel", "Silent");
    STRM input{};
    STRM output{};
    strm.InitStream(&input);
    strm.InitStream(&output);
    if (a_unSize > 1) {
        strm.Write(&input, a_pData + 1, static_cast<uint32_t>(a_unSize - 1));
    }
    strm.RESET(&input);
    if ((byMode & 1) != 0) {
        RunCompiled(*pHrsl, &input);
    } else {
        pHrsl->RunScriptlet(nullptr, &input, &output, nullptr, nullptr);
    }
    strm.FreeStream(&input);
    strm.FreeStream(&output);
}
