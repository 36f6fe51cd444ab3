#include "app/websrv2/src/HostDeviceIdentityIf.h"

#include "app/websrv2/src/HostInterfaceSet.h"

HostDeviceIdentityIf::HostDeviceIdentityIf() : m_pIf(hostLocator() ? hostLocator()->getIdentityIf() : nullptr) {}
