// The library core with the services the XML service uses, for the
// command-line driver and the fuzz target.
#pragma once

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/Services/XML/XML.h"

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
    MCB* m_pMCB = nullptr;
    const HRLN_XML_IF* m_pXml = nullptr;
    bool m_bUp = false;
};
