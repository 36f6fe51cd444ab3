#include "harlune/Core/Services/XML/tool/XmlToolCore.h"

#include <cstdio>
#include <cstring>

#include "harlune/Core/HarluneCore/McbCore.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

void TraceToStderr(const char* a_strText, int32_t a_nLength, void*)
{
    std::fwrite(a_strText, 1, a_nLength < 0 ? std::strlen(a_strText) : static_cast<size_t>(a_nLength), stderr);
}

}  // namespace

void XmlToolRegisterTimerStandIn(MCB* a_pMCB)
{
    static const HRLN_SERVICE_HEAD s_timerStandIn = {sizeof(HRLN_SERVICE_HEAD), nullptr};
    const void* pTimer = nullptr;
    if (HRLN_IS_ERROR(a_pMCB->LookUpService("Timer", &pTimer)) || pTimer == nullptr) {
        a_pMCB->RegisterService("Timer", &s_timerStandIn, nullptr, 0);
    } else {
        a_pMCB->FreeService("Timer", &pTimer);
    }
}

XmlToolCore::XmlToolCore(uint32_t a_unTraceLevel)
{
    HRLN_MCB_InitFirstPart(TraceToStderr, nullptr, a_unTraceLevel);
    m_pMCB = HRLN_MCB_Build();
    HRLN_MEM_Initialize(nullptr, m_pMCB, 0);
    m_bUp = !HRLN_IS_ERROR(HRLN_MCB_CreateRegistry()) && !HRLN_IS_ERROR(HRLN_MEM_Initialize("Mem", m_pMCB, 0));
    m_pMCB->pMem = HRLN_MEM_GetInterface();
    m_bUp = m_bUp && Start("Stream", HRLN_Stream_Initialize, reinterpret_cast<const void**>(&m_pMCB->pStream));
    m_bUp = m_bUp && Start("String", HRLN_String_Initialize, reinterpret_cast<const void**>(&m_pMCB->pString));
    m_bUp = m_bUp && !HRLN_IS_ERROR(HRLN_XML_InitializeXMLService("XML", m_pMCB, 0, nullptr)) &&
            !HRLN_IS_ERROR(HRLN_LookUp(m_pMCB, "XML", &m_pXml));
    m_bUp = m_bUp && !HRLN_IS_ERROR(HRLN_ESC_Initialize("Escaper", m_pMCB, 0, nullptr));
    XmlToolRegisterTimerStandIn(m_pMCB);
    m_bUp = m_bUp && !HRLN_IS_ERROR(HRLN_InitializeOMUtils("OMUtils", m_pMCB, 0, nullptr));
}

XmlToolCore::~XmlToolCore()
{
    HRLN_Free(m_pMCB, "XML", &m_pXml);
    m_pMCB->FreeService("String", reinterpret_cast<const void**>(&m_pMCB->pString));
    m_pMCB->FreeService("Stream", reinterpret_cast<const void**>(&m_pMCB->pStream));
    HRLN_MCB_UnloadAll();
    HRLN_MEM_Shutdown();
    HRLN_MCB_Destroy();
}

bool XmlToolCore::Start(const char* a_strName, HRLN_PFN_SERVICE_INIT a_pfnInit, const void** a_ppTable)
{
    return !HRLN_IS_ERROR(a_pfnInit(a_strName, m_pMCB, 0, nullptr)) && !HRLN_IS_ERROR(m_pMCB->LookUpService(a_strName, a_ppTable));
}
