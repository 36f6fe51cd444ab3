#include "harlune/Core/Services/XML/tool/XmlToolCore.h"

#include <cstdio>
#include <cstring>

#include "harlune/Core/HarluneCore/CoreServices.h"
#include "harlune/Core/HarluneCore/McbCore.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

void TraceToStderr(const char* a_strText, int32_t a_nLength, void*)
{
    std::fwrite(a_strText, 1, a_nLength < 0 ? std::strlen(a_strText) : static_cast<size_t>(a_nLength), stderr);
}

}  // namespace

XmlToolCore::XmlToolCore(uint32_t a_unTraceLevel)
{
    HRLN_MCB_InitFirstPart(TraceToStderr, nullptr, a_unTraceLevel);
    m_pMCB = HRLN_MCB_Build();
    // The object model (values of location-path predicates) needs String,
    // Stream and Timer as well; the Timer runs without a runtime clock here.
    m_bUp = !HRLN_IS_ERROR(HRLN_CORE_StartCoreServices(m_pMCB)) && m_pMCB->pString != nullptr &&
            m_pMCB->pStream != nullptr && m_pMCB->pTimer != nullptr;
    m_bUp = m_bUp && !HRLN_IS_ERROR(HRLN_XML_InitializeXMLService("XML", m_pMCB, 0, nullptr)) &&
            !HRLN_IS_ERROR(HRLN_LookUp(m_pMCB, "XML", &m_pXml));
    m_bUp = m_bUp && !HRLN_IS_ERROR(HRLN_ESC_Initialize("Escaper", m_pMCB, 0, nullptr));
    m_bUp = m_bUp && !HRLN_IS_ERROR(HRLN_InitializeOMUtils("OMUtils", m_pMCB, 0, nullptr));
}

XmlToolCore::~XmlToolCore()
{
    HRLN_Free(m_pMCB, "XML", &m_pXml);
    HRLN_CORE_StopCoreServices(m_pMCB);
    HRLN_MCB_Destroy();
}
