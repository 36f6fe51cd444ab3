// "/MdpApp": the drive's description files as JSON (gzip-compressed unless
// asked otherwise). A GET hands the runtime a job for a file type, a language
// and a parameter filter; the runtime reports the file ready later and the
// web server's cyclic step sends it, one report per step.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

HRESULT32 HRLN_MdpApp_Initialize(const char* a_strApplicationName, const char* a_strApplicationPath, MCB* a_pMCB,
                                 uintptr_t a_unParam);
// The runtime's report of a produced file (any task).
void MdpApp_FileReadyCB(void* a_pRequest, const char* a_strFileName, uint32_t a_unStatus, uint32_t a_unCompressed);
// Answers at most one ready report; once per cyclic step.
void MdpApp_ProcessQueue();
