/*
 * Looks up the device state interface once, at construction, then passes every query on to it.
 * Nothing is cached, so each call asks the runtime again.
 */
#include "app/runtime/src/HostDeviceStateIf.h"

#include "app/runtime/src/HostInterfaceSet.h"

HostDeviceStateIf::HostDeviceStateIf() : m_pIf(hostLocatorIf(&ExtOpiWebIf::getDeviceStateIf)) {}

uint32_t HostDeviceStateIf::getSmgState()
{
    return m_pIf->getSmgState();
}

uint32_t HostDeviceStateIf::getResetMode()
{
    return m_pIf->getResetMode();
}

uint32_t HostDeviceStateIf::isInitAllowed()
{
    return m_pIf->isInitAllowed();
}

uint32_t HostDeviceStateIf::isSystemRunning()
{
    return m_pIf->isSystemRunning();
}
