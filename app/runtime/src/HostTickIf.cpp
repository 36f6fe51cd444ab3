/*
 * Reads the runtime's clocks through the locator's tick interface.
 */
#include "app/runtime/src/HostTickIf.h"

#include "app/runtime/src/HostInterfaceSet.h"

HostTickIf::HostTickIf() : m_pIf(hostLocatorIf(&ExtOpiWebIf::getTickIf)) {}

// Subtract ticks as uint32_t to survive the wrap: 10 - 4294967290 gives 16.
uint32_t HostTickIf::getTickMs()
{
    return m_pIf->getTickMs();
}

void HostTickIf::getDateTime(HostDateTime* a_pDate)
{
    m_pIf->getDateTime(a_pDate);
}

uint64_t HostTickIf::getTickUs()
{
    return m_pIf->getTickUs();
}
