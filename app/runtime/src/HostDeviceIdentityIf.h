// Device identity of the runtime: product flags and the ADO number.
#pragma once

#include "app/runtime/api/HostLocator.h"

// Forwards identity queries straight to the runtime and hands the answers back unchanged, as
// uint32_t rather than bool. The pointer is fixed at construction and the forwarders don't check
// it, so ask isAvailable() first.
class HostDeviceIdentityIf {
public:
    HostDeviceIdentityIf();
    // Takes an interface directly, bypassing the locator; it is borrowed and must outlive this
    // object.
    explicit HostDeviceIdentityIf(ExtOpiIdentityIf* a_pIf) : m_pIf(a_pIf) {}

    uint32_t getIdentityFlag() { return m_pIf->getIdentityFlag(); }
    uint32_t isV515_3() { return m_pIf->isV515_3(); }
    uint32_t isPX41(uint32_t a_unArg) { return m_pIf->isPX41(a_unArg); }
    uint32_t isPX41_2(uint32_t a_unArg) { return m_pIf->isPX41_2(a_unArg); }
    uint32_t isPX42() { return m_pIf->isPX42(); }
    uint32_t isW333() { return m_pIf->isW333(); }
    uint32_t usesFastMem4(uint32_t a_unArg) { return m_pIf->usesFastMem4(a_unArg); }
    uint32_t isPnDevice() { return m_pIf->isPnDevice(); }
    uint32_t hasAdoNumber() { return m_pIf->hasAdoNumber(); }
    uint32_t getAdoClassNum(uint32_t a_unArg) { return m_pIf->getAdoClassNum(a_unArg); }

    // False when the object was made before a locator was published; it stays false afterwards.
    bool isAvailable() const { return m_pIf != nullptr; }

private:
    ExtOpiIdentityIf* m_pIf;
};
