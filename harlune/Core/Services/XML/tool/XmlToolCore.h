// The library core with the services the XML service uses, brought up the way
// the unit-test fixture does, for the command-line driver and the fuzz target.
#pragma once

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/Services/XML/XML.h"

// The object model (values of location-path predicates) asks for the timer
// service, which paths never use: an empty table stands in while none is
// registered. Shared with the unit tests.
void XmlToolRegisterTimerStandIn(MCB* a_pMCB);

class XmlToolCore {
public:
    // a_unTraceLevel: records up to this level go to stderr.
    explicit XmlToolCore(uint32_t a_unTraceLevel);
    ~XmlToolCore();
    XmlToolCore(const XmlToolCore&) = delete;
    XmlToolCore& operator=(const XmlToolCore&) = delete;

    bool Up() const { return m_bUp && m_pXml != nullptr; }
    const HRLN_XML_IF* Xml() const { return m_pXml; }

private:
    bool Start(const char* a_strName, HRLN_PFN_SERVICE_INIT a_pfnInit, const void** a_ppTable);

    MCB* m_pMCB = nullptr;
    const HRLN_XML_IF* m_pXml = nullptr;
    bool m_bUp = false;
};
