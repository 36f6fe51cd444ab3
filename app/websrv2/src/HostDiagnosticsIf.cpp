#include "app/websrv2/src/HostDiagnosticsIf.h"

#include "app/websrv2/src/HostInterfaceSet.h"

HostDiagnosticsIf::HostDiagnosticsIf() : m_pIf(hostLocator() ? hostLocator()->getDiagIf() : nullptr) {}
