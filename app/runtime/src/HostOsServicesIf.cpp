/*
 * Connects a new object to the locator's operating system interface.
 */
#include "app/runtime/src/HostOsServicesIf.h"

#include "app/runtime/src/HostInterfaceSet.h"

HostOsServicesIf::HostOsServicesIf() : m_pIf(hostLocatorIf(&ExtOpiWebIf::getOsIf)) {}
