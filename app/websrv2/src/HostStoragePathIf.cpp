#include "app/websrv2/src/HostStoragePathIf.h"

#include "app/websrv2/src/HostInterfaceSet.h"

HostStoragePathIf::HostStoragePathIf() : m_pIf(hostLocator() ? hostLocator()->getStoragePathIf() : nullptr) {}
