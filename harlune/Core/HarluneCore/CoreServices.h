// The six core services every package relies on (MCB words 63 to 68), brought
// up and taken down in one place for the core start and stop, the unit-test
// core and the command-line drivers.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

// On a freshly built MCB: prepares the memory service, starts HashTable2 with
// the registry, then registers Mem and starts Stream, String, ListMgmt and
// Timer, filling words 65, 63, 67, 66, 68 and 64 in that order. Only a failure
// of Mem or of the registry is returned (under MODULE_CORE): a service of the
// last four that does not start leaves its word null.
HRESULT32 HRLN_CORE_StartCoreServices(MCB* a_pMCB);
// Gives back the core's references to the last four, unloads every registered
// module, deletes the registry, ends the memory service and clears words 63 to
// 68. The MCB itself stays.
void HRLN_CORE_StopCoreServices(MCB* a_pMCB);
