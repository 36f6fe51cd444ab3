/*
 * Resolves the storage path interface through the locator at construction.
 */
#include "app/runtime/src/HostStoragePathIf.h"

#include "app/runtime/src/HostInterfaceSet.h"

HostStoragePathIf::HostStoragePathIf() : m_pIf(hostLocatorIf(&ExtOpiWebIf::getStoragePathIf)) {}
