/*
 * Starts the core services, XML, the escaper and OMUtils on one shared MCB, and keeps them for the
 * life of the object. m_bUp is true only if each of these steps succeeded.
 */
#include "harlune/Core/Services/XML/tool/XmlToolCore.h"

#include <cstdio>
#include <cstring>

#include "harlune/Core/HarluneCore/CoreServices.h"
#include "harlune/Core/HarluneCore/McbCore.h"
#include "harlune/Core/HarluneCore/tool/ToolTrace.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

XmlToolCore::XmlToolCore(uint32_t a_unTraceLevel)
{
    HRLN_TOOL_InitFirstPart(a_unTraceLevel);
    m_pMCB = HRLN_MCB_Build();
    // The object model (values of location-path predicates) needs String,
    // Stream and Timer as well; the Timer runs without a runtime clock here.
    m_bUp = !HRLN_IS_ERROR(HRLN_CORE_StartCoreServices(m_pMCB)) && m_pMCB->pString != nullptr &&
            m_pMCB->pStream != nullptr && m_pMCB->pTimer != nullptr;
    // Each step runs only if m_bUp still holds, so a failed start skips all later services.
    m_bUp = m_bUp && !HRLN_IS_ERROR(HRLN_XML_InitializeXMLService("XML", m_pMCB, 0, nullptr)) &&
            !HRLN_IS_ERROR(HRLN_LookUp(m_pMCB, "XML", &m_pXml));
    m_bUp = m_bUp && !HRLN_IS_ERROR(HRLN_ESC_Initialize("Escaper", m_pMCB, 0, nullptr));
    m_bUp = m_bUp && !HRLN_IS_ERROR(HRLN_InitializeOMUtils("OMUtils", m_pMCB, 0, nullptr));
    HRLN_TOOL_CoreStarted();
}

XmlToolCore::~XmlToolCore()
{
    // The XML interface goes back while the services still run, and the MCB goes last because both
    // calls before use it.
    HRLN_Free(m_pMCB, "XML", &m_pXml);
    HRLN_CORE_StopCoreServices(m_pMCB);
    HRLN_MCB_Destroy();
}
