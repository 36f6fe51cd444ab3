// "/SUPPORTAPP/": the contact data of the machine's service partner (read by
// logged-in users, replaced by a POST) and the open-source notice archive.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

HRESULT32 HRLN_SupportApp_Initialize(const char* a_strApplicationName, const char* a_strApplicationPath, MCB* a_pMCB,
                                     uintptr_t a_unParam);
