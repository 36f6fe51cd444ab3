// The runtime interfaces the module holds: the application handle and the
// interfaces asked from it, and the service locator. The application object
// publishes its set here at system ready; every runtime bridge and adapter
// reaches the runtime only through these two pointers, so they do nothing (or
// hold nothing) while no runtime is attached.
#pragma once

#include "app/runtime/api/HostLocator.h"
#include "app/runtime/api/HostRequest.h"

struct HostInterfaceSet {
    HostRequestIf* pApplication;  // the handle passed to eventSystemReady
    HostRequestIf* pMemory;       // request 4: memory and background methods
    HostRequestIf* pTrace;        // request 5: trace, console, assertions, console commands
    HostRequestIf* pError;        // request 3: error reports
    HostRequestIf* pIf2;          // requests 2, 7, 6 and 18: held, not called
    HostRequestIf* pIf7;
    HostRequestIf* pIf6;
    HostRequestIf* pIf18;
};

HostInterfaceSet* hostInterfaces();
void setHostInterfaces(HostInterfaceSet* a_pSet);
ExtOpiWebIf* hostLocator();
void setHostLocator(ExtOpiWebIf* a_pLocator);
// One interface of the service locator, or null while no runtime is attached
// (the locator is read once: several of these are made for every request).
template <class IF>
IF* hostLocatorIf(IF* (ExtOpiWebIf::*a_pfnGet)())
{
    ExtOpiWebIf* pLocator = hostLocator();
    return pLocator != nullptr ? (pLocator->*a_pfnGet)() : nullptr;
}

// One interface query: request a_unCode through its application slot.
uint32_t hostQueryInterface(HostRequestIf* a_pApplication, uint32_t a_unCode, HostRequestIf** a_ppIf);
// Request 36: the service locator.
uint32_t hostQueryLocator(HostRequestIf* a_pApplication, ExtOpiWebIf** a_ppLocator);

// The queries of system ready in their order: {request, member}.
struct HostInterfaceQuery {
    uint32_t unCode;
    HostRequestIf* HostInterfaceSet::*pMember;
};
inline constexpr HostInterfaceQuery kHostInterfaceQueries[] = {
    {HOST_OP_QUERY_MEMORY_IF, &HostInterfaceSet::pMemory},
    {HOST_OP_QUERY_TRACE_IF, &HostInterfaceSet::pTrace},
    {HOST_OP_QUERY_ERROR_IF, &HostInterfaceSet::pError},
    {HOST_OP_QUERY_IF2, &HostInterfaceSet::pIf2},
    {HOST_OP_QUERY_IF7, &HostInterfaceSet::pIf7},
    {HOST_OP_QUERY_IF6, &HostInterfaceSet::pIf6},
    {HOST_OP_QUERY_IF18, &HostInterfaceSet::pIf18},
};
