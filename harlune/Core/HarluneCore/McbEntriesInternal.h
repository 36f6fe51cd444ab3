// The three tables of named entries, shared by the application, extension and
// server operations and by the core stop.
#pragma once

#include "harlune/Core/HarluneCore/HrlnEntries.h"

enum : uint32_t {
    HRLN_MODULE_TYPE_EXTENSION = 4,
    HRLN_MODULE_TYPE_APPLICATION = 8,
    HRLN_MODULE_TYPE_SERVER = 16,
};

// One entry; free while its name is null.
struct HRLN_MCB_ENTRY {
    char* strName;          // a copy of the Mem service
    uint32_t unNameLength;
    HRLN_PFN_ENTRY_UNLOAD pfnUnload;
    uint32_t unType;
    uintptr_t hModule;
    void* pvEntry;          // call entry, extension callback or server information block
    void* pvCookie;         // call cookie, extension cookie or the server's cookie word
};

struct HRLN_MCB_TABLE {
    HRLN_MCB_ENTRY* aEntries;
    uint32_t unSize;
    uint32_t unToUnload;    // entries not yet told about the core stop
    const char* strKind;    // "Application", "HTTP Extension", "Server"
};

// Changes whenever an entry of any table is added, removed or moved: what is
// built from a table (the application choice's index) is built anew then.
extern uint32_t HRLN_MCB_g_unEntriesGeneration;

extern HRLN_MCB_TABLE HRLN_MCB_g_Applications;
extern HRLN_MCB_TABLE HRLN_MCB_g_Extensions;
extern HRLN_MCB_TABLE HRLN_MCB_g_Servers;

// Enters a named entry into the first free slot (module id 2 codes: the name
// already present 0xD6340002, no free slot or no memory 0xE6870002).
HRESULT32 HRLN_MCB_AddEntry(HRLN_MCB_TABLE* a_pTable, const char* a_strName, const HRLN_MCB_ENTRY& a_contents,
                            HRLN_MCB_ENTRY** a_ppEntry);
// The entry of exactly that name, or null.
HRLN_MCB_ENTRY* HRLN_MCB_FindEntry(HRLN_MCB_TABLE* a_pTable, const char* a_strName);
// Frees the name and the module handle of an entry and makes it free.
void HRLN_MCB_ClearEntry(HRLN_MCB_ENTRY* a_pEntry);
// The next used entry after a_pAfter (from the first when it is null), or null.
inline HRLN_MCB_ENTRY* HRLN_MCB_NextEntry(HRLN_MCB_TABLE* a_pTable, HRLN_MCB_ENTRY* a_pAfter)
{
    for (uint32_t i = a_pAfter != nullptr ? static_cast<uint32_t>(a_pAfter - a_pTable->aEntries) + 1 : 0; i < a_pTable->unSize; ++i) {
        if (a_pTable->aEntries[i].strName != nullptr) {
            return &a_pTable->aEntries[i];
        }
    }
    return nullptr;
}

// Frees a server record's information block (closing its sockets first).
void HRLN_MCB_FreeServerInfo(HRLN_MCB_SERVER_INFO* a_pInfo);
