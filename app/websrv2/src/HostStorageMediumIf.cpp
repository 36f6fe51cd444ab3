#include "app/websrv2/src/HostStorageMediumIf.h"

#include "app/websrv2/src/HostInterfaceSet.h"

HostStorageMediumIf::HostStorageMediumIf() : m_pIf(hostLocator() ? hostLocator()->getMediumIf() : nullptr) {}
