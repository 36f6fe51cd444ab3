// The tables of named entries, what the core stop does with them, and the
// start-up completion and shutdown callbacks.
#include <cstring>
#include <initializer_list>

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/McbCore.h"
#include "harlune/Core/HarluneCore/McbEntriesInternal.h"
#include "harlune/Core/HarluneCore/Mem.h"

namespace {

constexpr HRESULT32 MCB_OK = HRLN_RESULT(ST_OK, MODULE_MCB);
constexpr HRESULT32 MCB_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_MCB); }

HRLN_MCB_ENTRY HRLN_MCB_g_aApplications[HRLN_MCB_MAX_APPLICATIONS];
HRLN_MCB_ENTRY HRLN_MCB_g_aExtensions[HRLN_MCB_MAX_EXTENSIONS];
HRLN_MCB_ENTRY HRLN_MCB_g_aServers[HRLN_MCB_MAX_SERVERS];

struct HRLN_MCB_SHUTDOWN_CB {
    HRLN_PFN_EARLY_SHUTDOWN pfnCallback;
    void* pvCookie;
};

HRLN_PFN_STARTUP_COMPLETE HRLN_MCB_g_aCompletionCBs[HRLN_MCB_MAX_COMPLETIONCBS];
HRLN_MCB_SHUTDOWN_CB HRLN_MCB_g_aShutdownCBs[HRLN_MCB_MAX_SHUTDOWNCBS];
HRLN_PFN_SHUTDOWN_NOTIFY HRLN_MCB_g_pfnShutdownNotify = nullptr;
void* HRLN_MCB_g_pvShutdownCookie = nullptr;

const HRLN_MEM_IF* Mem()
{
    return HRLN_g_pMCB != nullptr && HRLN_g_pMCB->pMem != nullptr ? HRLN_g_pMCB->pMem : HRLN_MEM_GetInterface();
}

// Application paths longest first, so that the first prefix that matches is the
// longest; the run of used entries from the start is sorted and never moved
// past a free entry.
void SortApplications()
{
    HRLN_MCB_ENTRY* aEntries = HRLN_MCB_g_Applications.aEntries;
    uint32_t unUsed = 0;
    while (unUsed < HRLN_MCB_g_Applications.unSize && aEntries[unUsed].strName != nullptr) {
        ++unUsed;
    }
    ++HRLN_MCB_g_unEntriesGeneration;
    for (uint32_t unPass = 1; unPass < unUsed; ++unPass) {
        for (uint32_t i = 0; i + unPass < unUsed; ++i) {
            if (aEntries[i].unNameLength < aEntries[i + 1].unNameLength) {
                const HRLN_MCB_ENTRY entry = aEntries[i];
                aEntries[i] = aEntries[i + 1];
                aEntries[i + 1] = entry;
            }
        }
    }
}

// Core stop, each attempt: every entry not told yet gets its unload callback.
void UnloadTable(HRLN_MCB_TABLE* a_pTable)
{
    if (a_pTable->unToUnload == 0) {
        return;
    }
    for (HRLN_MCB_ENTRY* pEntry = HRLN_MCB_NextEntry(a_pTable, nullptr); pEntry != nullptr;
         pEntry = HRLN_MCB_NextEntry(a_pTable, pEntry)) {
        if (pEntry->pfnUnload != nullptr) {
            HRLN_PFN_ENTRY_UNLOAD pfnUnload = pEntry->pfnUnload;
            pEntry->pfnUnload = nullptr;
            pfnUnload(0, 1, pEntry->strName);
        }
        HRLN_LOG(HRLN_LVL_INFO, MODULE_CORE, "%s %s unloaded.\n", a_pTable->strKind, pEntry->strName);
        if (a_pTable->unToUnload > 0) {
            --a_pTable->unToUnload;
        }
    }
}

void FreeTable(HRLN_MCB_TABLE* a_pTable)
{
    for (HRLN_MCB_ENTRY* pEntry = HRLN_MCB_NextEntry(a_pTable, nullptr); pEntry != nullptr;
         pEntry = HRLN_MCB_NextEntry(a_pTable, pEntry)) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_CORE, "Deleting %s %s:\n", a_pTable->strKind, pEntry->strName);
        if (pEntry->unType == HRLN_MODULE_TYPE_SERVER) {
            HRLN_MCB_FreeServerInfo(static_cast<HRLN_MCB_SERVER_INFO*>(pEntry->pvEntry));
        }
        HRLN_MCB_ClearEntry(pEntry);
    }
    a_pTable->unToUnload = 0;
}

}  // namespace

uint32_t HRLN_MCB_g_unEntriesGeneration = 0;
HRLN_MCB_TABLE HRLN_MCB_g_Applications = {HRLN_MCB_g_aApplications, HRLN_MCB_MAX_APPLICATIONS, 0, "Application"};
HRLN_MCB_TABLE HRLN_MCB_g_Extensions = {HRLN_MCB_g_aExtensions, HRLN_MCB_MAX_EXTENSIONS, 0, "HTTP Extension"};
HRLN_MCB_TABLE HRLN_MCB_g_Servers = {HRLN_MCB_g_aServers, HRLN_MCB_MAX_SERVERS, 0, "Server"};

HRESULT32 HRLN_MCB_AddEntry(HRLN_MCB_TABLE* a_pTable, const char* a_strName, const HRLN_MCB_ENTRY& a_contents,
                            HRLN_MCB_ENTRY** a_ppEntry)
{
    HRLN_MCB_ENTRY* pEmpty = nullptr;
    for (uint32_t i = 0; i < a_pTable->unSize; ++i) {
        HRLN_MCB_ENTRY& entry = a_pTable->aEntries[i];
        if (entry.strName == nullptr) {
            pEmpty = pEmpty != nullptr ? pEmpty : &entry;
        } else if (std::strcmp(entry.strName, a_strName) == 0) {
            HRLN_FAIL(HRLN_LVL_ERROR, MCB_RESULT(ST_ALREADY_REGISTERED),
                      "HRLN_strcmp(a_aEntries->strName, a_strName ) == 0 was TRUE:\n    Module already registered\n");
        }
    }
    if (pEmpty == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, MCB_RESULT(ST_NO_MEMORY), "pEmpty was HRLN_NULL No free entry left\n");
    }
    char* strName = Mem()->NewString(a_strName);
    if (strName == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_MCB, "pEmpty->strName");
    }
    ++HRLN_MCB_g_unEntriesGeneration;
    *pEmpty = a_contents;
    pEmpty->strName = strName;
    pEmpty->unNameLength = static_cast<uint32_t>(std::strlen(strName));
    ++a_pTable->unToUnload;
    if (a_ppEntry != nullptr) {
        *a_ppEntry = pEmpty;
    }
    return MCB_OK;
}

HRLN_MCB_ENTRY* HRLN_MCB_FindEntry(HRLN_MCB_TABLE* a_pTable, const char* a_strName)
{
    for (uint32_t i = 0; i < a_pTable->unSize; ++i) {
        HRLN_MCB_ENTRY& entry = a_pTable->aEntries[i];
        if (entry.strName != nullptr && std::strcmp(entry.strName, a_strName) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

void HRLN_MCB_ClearEntry(HRLN_MCB_ENTRY* a_pEntry)
{
    HRLN_MCB_ClearModuleHandle(a_pEntry->hModule);
    Mem()->Free(a_pEntry->strName);
    *a_pEntry = HRLN_MCB_ENTRY{};
    ++HRLN_MCB_g_unEntriesGeneration;
}

void HRLN_MCB_ClearEntryTables()
{
    ++HRLN_MCB_g_unEntriesGeneration;
    for (HRLN_MCB_TABLE* pTable : {&HRLN_MCB_g_Applications, &HRLN_MCB_g_Extensions, &HRLN_MCB_g_Servers}) {
        for (uint32_t i = 0; i < pTable->unSize; ++i) {
            pTable->aEntries[i] = HRLN_MCB_ENTRY{};
        }
        pTable->unToUnload = 0;
    }
    for (HRLN_PFN_STARTUP_COMPLETE& pfn : HRLN_MCB_g_aCompletionCBs) {
        pfn = nullptr;
    }
    for (HRLN_MCB_SHUTDOWN_CB& cb : HRLN_MCB_g_aShutdownCBs) {
        cb = HRLN_MCB_SHUTDOWN_CB{};
    }
    HRLN_MCB_g_pfnShutdownNotify = nullptr;
    HRLN_MCB_g_pvShutdownCookie = nullptr;
}

void HRLN_MCB_UnloadEntryTables()
{
    UnloadTable(&HRLN_MCB_g_Servers);
    UnloadTable(&HRLN_MCB_g_Applications);
    UnloadTable(&HRLN_MCB_g_Extensions);
}

void HRLN_MCB_FreeServerEntries()
{
    FreeTable(&HRLN_MCB_g_Servers);
}

void HRLN_MCB_FreeApplicationEntries()
{
    FreeTable(&HRLN_MCB_g_Applications);
    FreeTable(&HRLN_MCB_g_Extensions);
}

// ---- start-up completion ------------------------------------------------------------

HRESULT32 HRLN_MCB_RegisterCompletionCB(HRLN_PFN_STARTUP_COMPLETE a_cbComplete)
{
    HRLN_GUARD_FN(MODULE_MCB, a_cbComplete);
    for (HRLN_PFN_STARTUP_COMPLETE& pfn : HRLN_MCB_g_aCompletionCBs) {
        if (pfn == nullptr) {
            pfn = a_cbComplete;
            return MCB_OK;
        }
    }
    HRLN_FAIL(HRLN_LVL_ERROR, MCB_RESULT(ST_NO_MEMORY), "No free completion callbacks\n");
}

HRESULT32 HRLN_MCB_StartupComplete()
{
    HRESULT32 result = MCB_OK;
    if (HRLN_MCB_AnswerPendingLookups()) {
        result = MCB_RESULT(ST_FAILED);
        HRLN_BAILOUT(HRLN_LVL_ERROR, result,
                     "bFailed was TRUE:\n    A service indicated problems with deferred loaded services!\n");
    } else {
        bool bFailed = false;
        for (HRLN_PFN_STARTUP_COMPLETE& pfn : HRLN_MCB_g_aCompletionCBs) {
            if (pfn != nullptr) {
                HRLN_PFN_STARTUP_COMPLETE pfnComplete = pfn;
                pfn = nullptr;
                bFailed = HRLN_IS_ERROR(pfnComplete()) || bFailed;
            }
        }
        if (bFailed) {
            result = MCB_RESULT(ST_FAILED);
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, "bFailed was TRUE:\n    A service indicated problems with completing startup!\n");
        }
    }
    SortApplications();
    // The servers' own milestones say that the start succeeded.
    HRLN_LOG(HRLN_LVL_INFO, MODULE_MCB, HRLN_BUILD_TEXT " Startup Complete!\n");
    return result;
}

// ---- shutdown ---------------------------------------------------------------------------

HRESULT32 HRLN_MCB_RegisterEarlyShutdownInform(HRLN_PFN_EARLY_SHUTDOWN a_pfnCallback, void* a_pvCookie)
{
    HRLN_GUARD_FN(MODULE_MCB, a_pfnCallback);
    for (HRLN_MCB_SHUTDOWN_CB& cb : HRLN_MCB_g_aShutdownCBs) {
        if (cb.pfnCallback == nullptr) {
            cb = {a_pfnCallback, a_pvCookie};
            return MCB_OK;
        }
    }
    HRLN_FAIL(HRLN_LVL_WARNING, MCB_RESULT(ST_NO_MEMORY),
              "Cannot add more Early Shutdown callbacks, increase HRLN_MCB_MAX_SHUTDOWNCBS!.\n");
}

HRESULT32 HRLN_MCB_EarlyShutdown()
{
    if (HRLN_g_pMCB != nullptr) {
        HRLN_g_pMCB->unEarlyShutdown = 1;
    }
    for (HRLN_MCB_SHUTDOWN_CB& cb : HRLN_MCB_g_aShutdownCBs) {
        if (cb.pfnCallback == nullptr) {
            break;
        }
        const HRLN_MCB_SHUTDOWN_CB call = cb;
        cb = HRLN_MCB_SHUTDOWN_CB{};
        call.pfnCallback(call.pvCookie);
    }
    for (uint32_t i = 0; i < HRLN_MCB_g_Servers.unSize; ++i) {
        if (HRLN_MCB_g_Servers.aEntries[i].strName != nullptr) {
            HRLN_MCB_UnregisterServer(HRLN_MCB_g_Servers.aEntries[i].strName);
        }
    }
    return HRLN_RESULT(ST_OK, MODULE_CORE);
}

void HRLN_MCB_SetShutdownNotification(HRLN_PFN_SHUTDOWN_NOTIFY a_pfnNotify, void* a_pvCookie)
{
    HRLN_MCB_g_pfnShutdownNotify = a_pfnNotify;
    HRLN_MCB_g_pvShutdownCookie = a_pvCookie;
}

HRESULT32 HRLN_MCB_RequestShutdown()
{
    if (HRLN_g_pMCB != nullptr) {
        HRLN_g_pMCB->unShutdownRequested = 1;
    }
    if (HRLN_MCB_g_pfnShutdownNotify != nullptr) {
        HRLN_MCB_g_pfnShutdownNotify(HRLN_MCB_g_pvShutdownCookie, 0);
    }
    return MCB_OK;
}

HRESULT32 HRLN_MCB_SignalApplication()
{
    if (HRLN_MCB_g_pfnShutdownNotify != nullptr) {
        HRLN_MCB_g_pfnShutdownNotify(HRLN_MCB_g_pvShutdownCookie, 1);
    }
    return MCB_OK;
}

void HRLN_MCB_FillEntryWords(MCB* a_pMCB)
{
    a_pMCB->InitApplication = HRLN_MCB_InitApplication;
    a_pMCB->RegisterApplication = HRLN_MCB_RegisterApplication;
    a_pMCB->RegisterApplicationEx = HRLN_MCB_RegisterApplicationEx;
    a_pMCB->UnregisterApplication = HRLN_MCB_UnregisterApplication;
    a_pMCB->RegisterExtension = HRLN_MCB_RegisterExtension;
    a_pMCB->GetExtensionEntry = HRLN_MCB_GetExtensionEntry;
    a_pMCB->RegisterEarlyShutdownInform = HRLN_MCB_RegisterEarlyShutdownInform;
    a_pMCB->RequestShutdown = HRLN_MCB_RequestShutdown;
    a_pMCB->SignalApplication = HRLN_MCB_SignalApplication;
    a_pMCB->StartupComplete = HRLN_MCB_StartupComplete;
    a_pMCB->RegisterCompletionCB = HRLN_MCB_RegisterCompletionCB;
    a_pMCB->MatchExtension = HRLN_MCB_MatchExtension;
    a_pMCB->RegisterServer = HRLN_MCB_RegisterServer;
    a_pMCB->UnregisterServer = HRLN_MCB_UnregisterServer;
    a_pMCB->EnableServer = HRLN_MCB_EnableServer;
    a_pMCB->DisableServer = HRLN_MCB_DisableServer;
    a_pMCB->OpenServer = HRLN_MCB_OpenServer;
    a_pMCB->CloseServer = HRLN_MCB_CloseServer;
    a_pMCB->FindServer = HRLN_MCB_FindServer;
}
