// Applications of the end-to-end tests only (websrv2-inproc-apps): they
// show from outside what the HTTP service does with parameters, cookies,
// redirects, REST routes, request bodies, uploads and whole responses.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

HRESULT32 HttpTestApps_Register(MCB* a_pMCB);
void HttpTestApps_Unregister(MCB* a_pMCB);
