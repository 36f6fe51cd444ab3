/*
 * Keeps the two process-wide pointers through which the module reaches the runtime, and sends the
 * queries that obtain interfaces. The query functions only return what they get; publishing it
 * takes a separate setter call.
 */
#include "app/runtime/src/HostInterfaceSet.h"

#include <atomic>

namespace {
// Set on the runtime's task at system ready, read by every task afterwards.
std::atomic<HostInterfaceSet*> g_pHostInterfaces{nullptr};
std::atomic<ExtOpiWebIf*> g_pHostLocator{nullptr};
}  // namespace

HostInterfaceSet* hostInterfaces()
{
    return g_pHostInterfaces.load(std::memory_order_acquire);
}

void setHostInterfaces(HostInterfaceSet* a_pSet)
{
    // Release pairs with the acquire load: a task that sees the pointer also sees the members
    // filled in before this store. Only the pointer is stored, so the set must outlive its
    // readers.
    g_pHostInterfaces.store(a_pSet, std::memory_order_release);
}

ExtOpiWebIf* hostLocator()
{
    return g_pHostLocator.load(std::memory_order_acquire);
}

void setHostLocator(ExtOpiWebIf* a_pLocator)
{
    g_pHostLocator.store(a_pLocator, std::memory_order_release);
}

// *a_ppIf is overwritten whatever the result, so check the returned value too.
uint32_t hostQueryInterface(HostRequestIf* a_pApplication, uint32_t a_unCode, HostRequestIf** a_ppIf)
{
    const HostWord block[] = {HostOpWord(a_unCode)};
    HostAnswer answer{1, 0, 0};
    const uint32_t unResult = HostSend(a_pApplication, block, &answer);
    *a_ppIf = reinterpret_cast<HostRequestIf*>(answer.uwValue);
    return unResult;
}

uint32_t hostQueryLocator(HostRequestIf* a_pApplication, ExtOpiWebIf** a_ppLocator)
{
    const HostWord block[] = {HostOpWord(HOST_OP_QUERY_LOCATOR)};
    HostAnswer answer{1, 0, 0};
    const uint32_t unResult = HostSend(a_pApplication, block, &answer);
    *a_ppLocator = reinterpret_cast<ExtOpiWebIf*>(answer.uwValue);
    return unResult;
}
