#include "app/websrv2/src/HostOsServicesIf.h"

#include "app/websrv2/src/HostInterfaceSet.h"

HostOsServicesIf::HostOsServicesIf() : m_pIf(hostLocator() ? hostLocator()->getOsIf() : nullptr) {}
