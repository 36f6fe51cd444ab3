#include "app/runtime/src/ModuleExitList.h"

#include "app/runtime/src/WebsrvHelp.h"

namespace {
constinit ModuleExitList g_moduleExitList{};
}

ModuleExitList& ModuleExitList::instance()
{
    return g_moduleExitList;
}

void ModuleExitList::add(void* a_pObject, Destructor a_pfnDestructor)
{
    if (m_unOffered < MAX_ENTRIES) {
        m_aEntries[m_unOffered] = Entry{a_pObject, a_pfnDestructor};
        ++m_unOffered;
        return;
    }
    hostConsolePrintf("__cxa_atexit() length of list reached g_destrListLen %d", static_cast<int>(m_unOffered));
    hostAssert("/app/websrv2/src/websrvhelp", 436);
    ++m_unOffered;
}

void ModuleExitList::finalize()
{
    // Each entry is forgotten before its destructor runs, so a second finalize
    // finds nothing left to run. A destructor may make a static on its first
    // use (a clean-up reaching a function-local object): its registration takes
    // the freed slot and runs next, never overwriting an entry still waiting.
    while (storedCount() > 0) {
        const uint32_t unIndex = storedCount() - 1;
        const Entry e = m_aEntries[unIndex];
        m_aEntries[unIndex] = Entry{nullptr, nullptr};
        m_unOffered = unIndex;
        if (e.pfnDestructor != nullptr) {
            e.pfnDestructor(e.pObject);
        }
    }
}
