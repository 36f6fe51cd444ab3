// Operations of packages that are not built yet. Each answers 0xE6B20000 plus
// its package's module id ("not implemented"); handle outputs are cleared. The
// README lists them under what the system does not do yet; the change that
// builds a package removes its entries here.
#include "harlune/Config/tqm/Placeholders.h"

#include "harlune/Core/HarluneCore/CoreVars.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"

namespace {

// An application not built yet answers every request "not implemented".
template <uint16_t MODULE>
HRESULT32 NotBuiltRequest(ECB*)
{
    return HRLN_RESULT(ST_NOT_IMPLEMENTED, MODULE);
}

template <uint16_t MODULE>
HRESULT32 RegisterPlaceholderApplication(const char* a_strPath, MCB* a_pMCB)
{
    HRLN_GUARD_PTR(MODULE, a_pMCB);
    HRLN_GUARD_PTR(MODULE, a_strPath);
    return HRLN_RETAG(a_pMCB->RegisterApplication(a_strPath, NotBuiltRequest<MODULE>, nullptr, 0), MODULE);
}

}  // namespace

#define HRLN_PLACEHOLDER_APPLICATION(initializer, module)                                              \
    HRESULT32 initializer(const char*, const char* a_strPath, MCB* a_pMCB, uintptr_t)                  \
    {                                                                                                  \
        return RegisterPlaceholderApplication<module>(a_strPath, a_pMCB);                              \
    }

// The drive's applications.
HRLN_PLACEHOLDER_APPLICATION(HRLN_SetupApp_Initialize, MODULE_DRIVE)         // setup "/SETUPAPP"
HRLN_PLACEHOLDER_APPLICATION(HRLN_RUVOAPP_Initialize, MODULE_DRIVE)          // user management "/ruvo"

