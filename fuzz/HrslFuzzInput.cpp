#include "fuzz/HrslFuzzInput.h"

#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Compiler.h"

namespace {

constexpr const char* LEVELS[] = {"Compiler", "Info", "Warning", "Error", "Fatal", "Silent", "Compiler", "Error"};

HRESULT32 LoadPage(const STRM& a_compiled)
{
    const HRLN_STREAM_IF& strm = *HRLN_g_pMCB->pStream;
    STRM copy{};
    strm.InitStream(&copy);
    if (a_compiled.unStreamSize > 0) {
        strm.Write(&copy, a_compiled.strStream, a_compiled.unStreamSize);
    }
    HRLN_HRSL2_PAGE page;
    HRLN_HRSL2_InitPage(&page);
    const HRESULT32 result = HRLN_HRSL2_STRM_CmplStrm2Page(&copy, &page);
    HRLN_HRSL2_FreePage(&page);
    strm.FreeStream(&copy);
    return result;
}

}  // namespace

bool HrslFuzzOneInput(const uint8_t* a_pData, size_t a_unSize)
{
    if (a_unSize == 0 || HRLN_g_pMCB == nullptr) {
        return true;
    }
    const HRLN_STREAM_IF& strm = *HRLN_g_pMCB->pStream;
    const uint8_t byMode = a_pData[0];
    STRM input{};
    strm.InitStream(&input);
    if (a_unSize > 1) {
        strm.Write(&input, a_pData + 1, static_cast<uint32_t>(a_unSize - 1));
    }
    strm.RESET(&input);
    bool bConsistent = true;
    if ((byMode & 1) != 0) {
        LoadPage(input);
    } else {
        HRLN_HRSL2_ParseOption("CompileLogLevel", LEVELS[(byMode >> 1) & 7]);
        STRM compiled{};
        STRM messages{};
        strm.InitStream(&compiled);
        strm.InitStream(&messages);
        const uint32_t unFileType = HRLN_HRSL2_FILETYPE_HTML + ((byMode >> 4) & 3);
        const HRESULT32 result = HRLN_HRSL2_STRM_SrcStrm2CmplStrm(&input, unFileType, 255, &compiled, &messages);
        bConsistent = HRLN_IS_ERROR(result) || !HRLN_IS_ERROR(LoadPage(compiled));
        strm.FreeStream(&compiled);
        strm.FreeStream(&messages);
    }
    strm.FreeStream(&input);
    return bConsistent;
}
