// Device state of the runtime: state number, reset mode, start conditions.
#pragma once

#include "app/runtime/api/HostLocator.h"

class HostDeviceStateIf {
public:
    HostDeviceStateIf();
    explicit HostDeviceStateIf(ExtOpiDeviceStateIf* a_pIf) : m_pIf(a_pIf) {}
    virtual ~HostDeviceStateIf() = default;

    virtual uint32_t getSmgState();
    virtual uint32_t getResetMode();  // 1 factory reset of the settings files, 3 none
    virtual uint32_t isInitAllowed();
    virtual uint32_t isSystemRunning();

    bool isAvailable() const { return m_pIf != nullptr; }

private:
    ExtOpiDeviceStateIf* m_pIf;
};
