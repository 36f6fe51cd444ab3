/*
 * Binds a new diagnostics object to the locator's diagnostics interface.
 */
#include "app/runtime/src/HostDiagnosticsIf.h"

#include "app/runtime/src/HostInterfaceSet.h"

HostDiagnosticsIf::HostDiagnosticsIf() : m_pIf(hostLocatorIf(&ExtOpiWebIf::getDiagIf)) {}
