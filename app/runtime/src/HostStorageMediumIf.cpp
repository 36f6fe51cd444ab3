/*
 * Obtains the medium interface from the locator during construction.
 */
#include "app/runtime/src/HostStorageMediumIf.h"

#include "app/runtime/src/HostInterfaceSet.h"

HostStorageMediumIf::HostStorageMediumIf() : m_pIf(hostLocatorIf(&ExtOpiWebIf::getMediumIf)) {}
