// Diagnostics of the runtime.
#pragma once

#include "host/api/HostLocator.h"

class HostDiagnosticsIf {
public:
    HostDiagnosticsIf();
    explicit HostDiagnosticsIf(ExtOpiDiagIf* a_pIf) : m_pIf(a_pIf) {}

    uint32_t getEntryCount() { return m_pIf->getEntryCount(); }
    uint32_t getFirstEntry(HostDiagEntry* a_pEntry) { return m_pIf->getFirstEntry(a_pEntry); }
    uint32_t readEntries(uint32_t a_unFirst, uint32_t a_unCount, HostDiagEntry* a_pEntries)
    {
        return m_pIf->readEntries(a_unFirst, a_unCount, a_pEntries);
    }
    uint32_t readEntryText(uint32_t a_unId, char* a_pBuf, uint32_t a_unSize)
    {
        return m_pIf->readEntryText(a_unId, a_pBuf, a_unSize);
    }
    uint32_t notifyCertificateChanged(uint32_t a_unArg) { return m_pIf->notifyCertificateChanged(a_unArg); }

    bool isAvailable() const { return m_pIf != nullptr; }

private:
    ExtOpiDiagIf* m_pIf;
};
