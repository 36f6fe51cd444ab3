// Operations of packages that are not built yet. Each answers 0xE6B20000 plus
// its package's module id ("not implemented"); handle outputs are cleared. The
// README lists them under what the system does not do yet; the change that
// builds a package removes its entries here.
#include "harlune/Config/tqm/Placeholders.h"

#include "harlune/Core/HarluneCore/CoreVars.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"

namespace {

// A package not built yet registers under its name a table whose every slot
// answers "not implemented" with the package's module id. The table is as long
// as the longest real one (the crypto adapter's 175 operations).
constexpr size_t PLACEHOLDER_SLOTS = 176;

struct PLACEHOLDER_TABLE {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    HRLN_PFN_UNTYPED aOps[PLACEHOLDER_SLOTS];
};

template <uint16_t MODULE>
HRESULT32 NotBuilt(...)
{
    return HRLN_RESULT(ST_NOT_IMPLEMENTED, MODULE);
}

template <uint16_t MODULE>
const PLACEHOLDER_TABLE* PlaceholderTable()
{
    static const PLACEHOLDER_TABLE s_table = [] {
        PLACEHOLDER_TABLE table{};
        table.unSize = sizeof(table);
        for (HRLN_PFN_UNTYPED& op : table.aOps) {
            op = reinterpret_cast<HRLN_PFN_UNTYPED>(&NotBuilt<MODULE>);
        }
        return table;
    }();
    return &s_table;
}

HRESULT32 PlaceholderCleanup(uint32_t, uint32_t)
{
    return HRLN_RESULT(ST_ALREADY_DONE, MODULE_NONE);
}

template <uint16_t MODULE>
HRESULT32 RegisterPlaceholder(HRLN_STRARG a_strServiceName, MCB* a_pMCB)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    return HRLN_RETAG(a_pMCB->RegisterService(a_strServiceName, PlaceholderTable<MODULE>(), PlaceholderCleanup, 0), MODULE);
}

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

#define HRLN_PLACEHOLDER_SERVICE(initializer, module)                                                  \
    HRESULT32 initializer(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t, void*)                 \
    {                                                                                                  \
        return RegisterPlaceholder<module>(a_strServiceName, a_pMCB);                                  \
    }
#define HRLN_PLACEHOLDER_APPLICATION(initializer, module)                                              \
    HRESULT32 initializer(const char*, const char* a_strPath, MCB* a_pMCB, uintptr_t)                  \
    {                                                                                                  \
        return RegisterPlaceholderApplication<module>(a_strPath, a_pMCB);                              \
    }

// The drive's services and applications.
HRLN_PLACEHOLDER_SERVICE(HRLN_InitializeCciParserSrv, MODULE_DRIVE)          // "CciParserSrv"
HRLN_PLACEHOLDER_APPLICATION(HRLN_CciApp_Initialize, MODULE_DRIVE)           // command gateway "/CCIAPP"
HRLN_PLACEHOLDER_APPLICATION(HRLN_MdpApp_Initialize, MODULE_DRIVE)           // module description "/MdpApp"
HRLN_PLACEHOLDER_APPLICATION(HRLN_CdGroupApp_Initialize, MODULE_DRIVE)       // command-data groups "/CDGROUPAPP"
HRLN_PLACEHOLDER_APPLICATION(HRLN_ControlApp_Initialize, MODULE_DRIVE)       // control "/CONTROLAPP"
HRLN_PLACEHOLDER_APPLICATION(HRLN_DriveStatusApp_Initialize, MODULE_DRIVE)   // drive status "/DRIVESTATUSAPP"
HRLN_PLACEHOLDER_APPLICATION(HRLN_ParameterApp_Initialize, MODULE_DRIVE)     // parameters "/PARAMETERAPP"
HRLN_PLACEHOLDER_APPLICATION(InitializeRestoreApp, MODULE_DRIVE)             // restore "/RESTOREAPP"
HRLN_PLACEHOLDER_APPLICATION(HRLN_SetupApp_Initialize, MODULE_DRIVE)         // setup "/SETUPAPP"
HRLN_PLACEHOLDER_APPLICATION(HRLN_RUVOAPP_Initialize, MODULE_DRIVE)          // user management "/ruvo"

