// Semaphores, yield and the 64-bit clock of the runtime.
#pragma once

#include "app/runtime/api/HostLocator.h"

// Passes semaphore, clock and yield calls to the runtime through a borrowed pointer. Destroying
// this object releases no semaphore.
class HostOsServicesIf {
public:
    HostOsServicesIf();
    explicit HostOsServicesIf(ExtOpiOsIf* a_pIf) : m_pIf(a_pIf) {}

    // The new handle comes back through a_phSem, while the return value is the call's result. Both
    // zero arguments are forwarded as given, not forced to 0.
    int32_t createSemaphore(uint32_t a_unArg, uint32_t a_unZero, HostSemHandle* a_phSem, uint32_t a_unZero2)
    {
        return m_pIf->createSemaphore(a_unArg, a_unZero, a_phSem, a_unZero2);
    }
    int32_t initSemaphore(HostSemHandle a_hSem, uint32_t a_unCount) { return m_pIf->initSemaphore(a_hSem, a_unCount); }
    int32_t takeSemaphore(HostSemHandle a_hSem, uint32_t a_unWait) { return m_pIf->takeSemaphore(a_hSem, a_unWait); }
    int32_t giveSemaphore(HostSemHandle a_hSem) { return m_pIf->giveSemaphore(a_hSem); }
    uint64_t getClock64() { return m_pIf->getClock64(); }
    void yieldTask() { m_pIf->yieldTask(); }

    bool isAvailable() const { return m_pIf != nullptr; }

private:
    ExtOpiOsIf* m_pIf;
};
