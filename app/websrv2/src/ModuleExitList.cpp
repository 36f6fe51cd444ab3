#include "app/websrv2/src/ModuleExitList.h"

#include "app/websrv2/src/WebsrvHelp.h"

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
    uint32_t unIndex = storedCount();
    // Forget the entries before their destructors run, so a second finalize
    // finds nothing left to run.
    m_unOffered = 0;
    while (unIndex > 0) {
        --unIndex;
        const Entry e = m_aEntries[unIndex];
        m_aEntries[unIndex] = Entry{nullptr, nullptr};
        if (e.pfnDestructor != nullptr) {
            e.pfnDestructor(e.pObject);
        }
    }
}
