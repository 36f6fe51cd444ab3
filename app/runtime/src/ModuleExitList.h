// The module's own list of static destructors. The module's __cxa_atexit
// stores here instead of in the C library, so that the destructors run when
// the runtime unloads the module, in reverse order, and nowhere else.
#pragma once

#include <cstdint>

class ModuleExitList {
public:
    static constexpr uint32_t MAX_ENTRIES = 512;
    using Destructor = void (*)(void*);

    // The list of this module.
    static ModuleExitList& instance();

    // Stores {object, destructor} while there is room; beyond it the offer is
    // counted, reported on the console and asserted, and the destructor never runs.
    void add(void* a_pObject, Destructor a_pfnDestructor);
    // Runs the stored destructors from the last to the first, once; one
    // registered while they run runs next.
    void finalize();

    // Registrations offered so far, stored or not.
    uint32_t offeredCount() const { return m_unOffered; }
    uint32_t storedCount() const { return m_unOffered < MAX_ENTRIES ? m_unOffered : MAX_ENTRIES; }

private:
    struct Entry {
        void* pObject;
        Destructor pfnDestructor;
    };
    // Zero-initialised storage: the list is used by static initialisers that
    // may run before any constructor of this file.
    Entry m_aEntries[MAX_ENTRIES];
    uint32_t m_unOffered;
};
