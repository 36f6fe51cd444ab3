// State of the runtime's storage medium.
#pragma once

#include "app/runtime/api/HostLocator.h"

// Asks the runtime about its storage medium anew on each call, so an earlier answer can be
// outdated. Requires isAvailable() to be true.
class HostStorageMediumIf {
public:
    HostStorageMediumIf();
    explicit HostStorageMediumIf(ExtOpiMediumIf* a_pIf) : m_pIf(a_pIf) {}

    uint32_t isMediumReady() { return m_pIf->isMediumReady(); }
    uint32_t getStampValue() { return m_pIf->getStampValue(); }
    uint32_t getYearSince2000() { return m_pIf->getYearSince2000(); }

    bool isAvailable() const { return m_pIf != nullptr; }

private:
    ExtOpiMediumIf* m_pIf;
};
