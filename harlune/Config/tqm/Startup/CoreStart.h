// Start and stop of the web server library as a whole: the module control
// block, the core services, every package of the static list in its fixed
// order, the drive's services and applications, then start-up completion.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

// The start parameters the host hands over.
struct HRLN_CORE_CONFIG {
    const char* strSystemRoot;             // configuration folder, holds WebCfg.xml
    const char* strWWWRoot;                // web content folder
    HRLN_PFN_TRACE_OUTPUT pfnTraceOutput;  // where log records go
    void* pvTraceCookie;
    uint32_t unTraceLevel;
};

// Negative on failure (what was started stays started: stop it with
// HRLN_CORE_Shutdown(0, 1)); the MCB goes to a_ppMCB when it is given.
HRESULT32 HRLN_CORE_Initialize(const HRLN_CORE_CONFIG* a_pConfig, MCB** a_ppMCB);
// 0x60450004 stopped (now or before), 0x60460004 refused (a reason without
// force), 0xE6840004 never started.
HRESULT32 HRLN_CORE_Shutdown(uint32_t a_unReason, uint32_t a_unForce);

// Called by the core start only.
HRESULT32 HRLN_InitializeStaticWeb(MCB* a_pMCB);
HRESULT32 HRLN_InitializeStaticQUORWeb(MCB* a_pMCB);

// The drive's part of the start: its services, then its applications; the
// first that fails ends it (the core start goes on).
struct HRLN_DRIVE_SERVICE {
    const char* strName;
    HRLN_PFN_SERVICE_INIT pfnInitialize;
};
struct HRLN_DRIVE_APPLICATION {
    const char* strName;
    const char* strPath;
    HRLN_PFN_APP_INIT pfnInitialize;
};
HRESULT32 HRLN_CORE_StartDriveServices(MCB* a_pMCB, const HRLN_DRIVE_SERVICE* a_aServices, size_t a_unServices,
                                       const HRLN_DRIVE_APPLICATION* a_aApplications, size_t a_unApplications);
