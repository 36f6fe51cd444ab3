// "/RESTOREAPP": a drive administrator uploads a restore archive; it lands as
// "U.ZIP" in the upload folder of the caller's command-channel session, where
// a later drive command takes it up. One upload at a time.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

HRESULT32 InitializeRestoreApp(const char* a_strApplicationName, const char* a_strApplicationPath, MCB* a_pMCB,
                               uintptr_t a_unParam);
