/*
 * Fetches the identity interface from the published service locator at construction.
 */
#include "app/runtime/src/HostDeviceIdentityIf.h"

#include "app/runtime/src/HostInterfaceSet.h"

HostDeviceIdentityIf::HostDeviceIdentityIf() : m_pIf(hostLocatorIf(&ExtOpiWebIf::getIdentityIf)) {}
