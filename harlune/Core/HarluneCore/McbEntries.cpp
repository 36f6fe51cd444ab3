#include "harlune/Core/HarluneCore/McbCore.h"

// The application, extension and server tables and the server configuration
// are not part of the core yet: while they do not exist there is nothing of
// theirs to unload or free at core stop.

void HRLN_MCB_UnloadEntryTables() {}

void HRLN_MCB_FreeServerEntries() {}

void HRLN_MCB_FreeApplicationEntries() {}

void HRLN_MCB_FreeServerConfiguration() {}
