#include "harlune/Packages/HRSL2/tool/HrslToolCore.h"

#include <cstdio>
#include <cstring>

#include "harlune/Core/HarluneCore/CoreServices.h"
#include "harlune/Core/HarluneCore/McbCore.h"
#include "harlune/Core/HarluneCore/tool/ToolTrace.h"
#include "harlune/Core/Services/FileSys/tool/LocalFileSys.h"
#include "harlune/Core/Services/VarIF/VarIF.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Convert/Convert.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Compiler.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

HRESULT32 HrslTool_RegisterServices(MCB* a_pMCB)
{
    struct PACKAGE {
        const char* strName;
        HRLN_PFN_SERVICE_INIT pfnInit;
    };
    const PACKAGE aPackages[] = {
        {"XML", HRLN_XML_InitializeXMLService}, {"Escaper", HRLN_ESC_Initialize},   {"OMUtils", HRLN_InitializeOMUtils},
        {"ConvSrvc", InitializeConvSrvc},      {"VarIF", InitializeVarIFService},  {"CmsPatcher", HRLN_CMSP_Initialize},
        {"HRSL2", HRLN_HRSL2_Initialize},
    };
    HRESULT32 result = LocalFileSys_Register(a_pMCB);
    for (const PACKAGE& package : aPackages) {
        if (!HRLN_IS_ERROR(result)) {
            result = a_pMCB->PreRegisterService(package.strName, package.pfnInit);
        }
    }
    return result;
}

HrslToolCore::HrslToolCore(uint32_t a_unTraceLevel)
{
    HRLN_TOOL_InitFirstPart(a_unTraceLevel);
    m_pMCB = HRLN_MCB_Build();
    if (HRLN_IS_ERROR(HRLN_CORE_StartCoreServices(m_pMCB)) || HRLN_IS_ERROR(HrslTool_RegisterServices(m_pMCB))) {
        return;
    }
    if (HRLN_IS_ERROR(HRLN_LookUp(m_pMCB, "HRSL2", &m_pHrsl))) {
        m_pHrsl = nullptr;
    }
    if (HRLN_IS_ERROR(HRLN_LookUp(m_pMCB, "CmsPatcher", &m_pPatcher))) {
        m_pPatcher = nullptr;
    }
    HRLN_TOOL_CoreStarted();
}

HrslToolCore::~HrslToolCore()
{
    HRLN_Free(m_pMCB, "CmsPatcher", &m_pPatcher);
    HRLN_Free(m_pMCB, "HRSL2", &m_pHrsl);
    HRLN_CORE_StopCoreServices(m_pMCB);
    HRLN_MCB_Destroy();
}

namespace {

// Runs a_fn(file service, open file) on a file opened for reading.
template <class FN>
HRESULT32 WithFile(const char* a_strPath, FN a_fn)
{
    const HRLN_FILESYS_IF* pFs = nullptr;
    if (HRLN_IS_ERROR(HRLN_LookUp(HRLN_g_pMCB, "FileSys", &pFs))) {
        return HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_HRSL);
    }
    HRLN_FILESYS_FILE* hFile = nullptr;
    HRESULT32 result = pFs->FileOpenEx(a_strPath, "rb", 0, 0, &hFile);
    if (!HRLN_IS_ERROR(result)) {
        result = a_fn(*pFs, hFile);
        pFs->fclose(hFile);
    }
    HRLN_Free(HRLN_g_pMCB, "FileSys", &pFs);
    return result;
}

}  // namespace

HRESULT32 HrslTool_CompileFile(const char* a_strPath, uint32_t a_bFramed, STRM* a_pMessages)
{
    HRLN_HRSL2_PAGE page;
    HRLN_HRSL2_InitPage(&page);
    page.unCompileOption = 255;
    HRESULT32 result = WithFile(a_strPath, [&](const HRLN_FILESYS_IF&, HRLN_FILESYS_FILE* a_hFile) {
        uint32_t unFileType = HRLN_HRSL2_FILETYPE_HTML;
        HRLN_HRSL2_GetFileType(a_strPath, &unFileType, nullptr);
        return HRLN_HRSL2_STRM_SrcFile2Page(a_hFile, unFileType, a_bFramed, a_pMessages, &page, a_strPath);
    });
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_HRSL2_PAGE_Page2CmplFilePath(a_strPath, &page);
    }
    HRLN_HRSL2_FreePage(&page);
    return result;
}

namespace {

HRESULT32 AppendOutput(void* a_pvCookie, HRLN_HRSL2_RT_CTX*, HRESULT32, ECB*, const MSTR* a_pmstrText)
{
    static_cast<std::string*>(a_pvCookie)->append(a_pmstrText->strContent, a_pmstrText->unLength);
    return HRLN_RESULT(ST_OK, MODULE_HRSL);
}

}  // namespace

HRESULT32 HrslTool_RunPage(const std::string& a_strSource, std::string* a_pstrOutput, STRM* a_pMessages)
{
    const HRLN_HRSL2_IF* pHrsl = nullptr;
    HRESULT32 result = HRLN_LookUp(HRLN_g_pMCB, "HRSL2", &pHrsl);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    const HRLN_STREAM_IF& strm = *HRLN_g_pMCB->pStream;
    STRM source{};
    STRM compiled{};
    strm.InitStream(&source);
    strm.InitStream(&compiled);
    strm.Write(&source, a_strSource.data(), static_cast<uint32_t>(a_strSource.size()));
    strm.RESET(&source);
    result = pHrsl->SrcStrm2CmplStrm(&source, HRLN_HRSL2_FILETYPE_HTML, 255, &compiled, a_pMessages);
    HRLN_HRSL2_RT_CTX* pCtx = nullptr;
    if (!HRLN_IS_ERROR(result)) {
        result = pHrsl->CreateRuntimeCtx(nullptr, AppendOutput, nullptr, a_pstrOutput, &pCtx);
    }
    if (!HRLN_IS_ERROR(result)) {
        strm.RESET(&compiled);
        result = pHrsl->RunCmplStrm(pCtx, &compiled);
    }
    strm.FreeStream(&source);
    strm.FreeStream(&compiled);
    HRLN_Free(HRLN_g_pMCB, "HRSL2", &pHrsl);
    return result;
}

HRESULT32 HrslTool_DumpFile(const char* a_strPath, std::string* a_pstrOut)
{
    HRLN_HRSL2_PAGE page;
    HRLN_HRSL2_InitPage(&page);
    const HRESULT32 result = WithFile(a_strPath, [&](const HRLN_FILESYS_IF&, HRLN_FILESYS_FILE* a_hFile) {
        return HRLN_HRSL2_STRM_CmplFile2Page(a_hFile, &page);
    });
    if (!HRLN_IS_ERROR(result)) {
        *a_pstrOut = HrslTool_DumpPage(page);
    }
    HRLN_HRSL2_FreePage(&page);
    return result;
}
