// Diagnostics of the runtime: its diagnostic buffer (a ring of entries) and
// the note that the server certificate changed.
#pragma once

#include "app/runtime/api/HostLocator.h"

// Gives access to the diagnostic buffer through one borrowed interface pointer. A reader gets the
// handle and slot count first, passes them to readEntries, then fetches single entries by position
// with readEntryText. Check isAvailable() beforehand, since the forwarders use the pointer
// unchecked.
class HostDiagnosticsIf {
public:
    HostDiagnosticsIf();
    explicit HostDiagnosticsIf(ExtOpiDiagIf* a_pIf) : m_pIf(a_pIf) {}

    uint32_t getBufferHandle() { return m_pIf->getBufferHandle(); }
    uint32_t getSlotCount() { return m_pIf->getSlotCount(); }
    uint32_t readEntries(uint32_t a_unHandle, uint32_t a_unSlots, uint32_t* a_punNewest, uint32_t* a_punCount)
    {
        return m_pIf->readEntries(a_unHandle, a_unSlots, a_punNewest, a_punCount);
    }
    // The outputs run B, C, A, not alphabetically; B is 16 bits wide, the other two 32.
    uint32_t readEntryText(uint32_t a_unPosition, uint16_t* a_punB, uint32_t* a_punC, uint32_t* a_punA,
                           uint8_t* a_pabyStamp)
    {
        return m_pIf->readEntryText(a_unPosition, a_punB, a_punC, a_punA, a_pabyStamp);
    }
    uint32_t notifyCertificateChanged(uint32_t a_unArg) { return m_pIf->notifyCertificateChanged(a_unArg); }

    bool isAvailable() const { return m_pIf != nullptr; }

private:
    ExtOpiDiagIf* m_pIf;
};
