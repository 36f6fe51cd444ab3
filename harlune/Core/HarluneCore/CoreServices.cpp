#include "harlune/Core/HarluneCore/CoreServices.h"

#include <cstddef>
#include <iterator>

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/ListMgmt.h"
#include "harlune/Core/HarluneCore/McbCore.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/HarluneCore/Timer.h"

namespace {

struct CORE_SERVICE {
    const char* strName;
    HRLN_PFN_SERVICE_INIT pfnInitialize;
    size_t unWordOffset;
};

// Started in this order once Mem is registered; stopped in the reverse order.
const CORE_SERVICE HRLN_CORE_g_aServices[] = {
    {"Stream", HRLN_Stream_Initialize, offsetof(MCB, pStream)},
    {"String", HRLN_String_Initialize, offsetof(MCB, pString)},
    {"ListMgmt", HRLN_LIST_InitializeService, offsetof(MCB, pListMgmt)},
    {"Timer", HRLN_TIMER_Initialize, offsetof(MCB, pTimer)},
};

const void** CoreWord(MCB* a_pMCB, const CORE_SERVICE& a_service)
{
    return reinterpret_cast<const void**>(reinterpret_cast<char*>(a_pMCB) + a_service.unWordOffset);
}

}  // namespace

HRESULT32 HRLN_CORE_StartCoreServices(MCB* a_pMCB)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pMCB);
    HRESULT32 result = HRLN_MEM_Initialize(nullptr, a_pMCB, 0);
    if (HRLN_IS_ERROR(result)) {
        return HRLN_RETAG(result, MODULE_CORE);
    }
    result = HRLN_MCB_CreateRegistry();
    if (HRLN_IS_ERROR(result) || a_pMCB->pHashTable2 == nullptr) {
        result = HRLN_RESULT(ST_NOT_FOUND, MODULE_CORE);
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_CORE, "HRLN_CORE_g_pHash was HRLN_NULL No HashTable\n");
        return result;
    }
    result = HRLN_MEM_Initialize("Mem", a_pMCB, 0);
    if (HRLN_IS_ERROR(result)) {
        return HRLN_RETAG(result, MODULE_CORE);
    }
    a_pMCB->pMem = HRLN_MEM_GetInterface();
    // As at core start, a service that does not come up does not stop the others.
    for (const CORE_SERVICE& service : HRLN_CORE_g_aServices) {
        service.pfnInitialize(service.strName, a_pMCB, 0, nullptr);
        a_pMCB->LookUpService(service.strName, CoreWord(a_pMCB, service));
    }
    return HRLN_RESULT(ST_OK, MODULE_CORE);
}

void HRLN_CORE_StopCoreServices(MCB* a_pMCB)
{
    if (a_pMCB == nullptr) {
        return;
    }
    for (size_t i = std::size(HRLN_CORE_g_aServices); i-- > 0;) {
        // A copy is given back: the words stay set while the modules unload,
        // so the unload can still use String and Stream.
        const void* pTable = *CoreWord(a_pMCB, HRLN_CORE_g_aServices[i]);
        a_pMCB->FreeService(HRLN_CORE_g_aServices[i].strName, &pTable);
    }
    HRLN_MCB_UnloadAll();
    HRLN_MEM_Shutdown();
    for (const CORE_SERVICE& service : HRLN_CORE_g_aServices) {
        *CoreWord(a_pMCB, service) = nullptr;
    }
    a_pMCB->pMem = nullptr;
    a_pMCB->pHashTable2 = nullptr;
}
