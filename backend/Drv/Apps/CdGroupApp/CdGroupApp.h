// "/CDGROUPAPP": a drive administrator hands the drive a set of data points
// (values and BICO connections) as one JSON document. It is written as the
// command-data group file "WEBCDGROUP.ACX" and, when asked, downloaded into
// the drive, the request answered when the download has ended.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

HRESULT32 HRLN_CdGroupApp_Initialize(const char* a_strApplicationName, const char* a_strApplicationPath, MCB* a_pMCB,
                                     uintptr_t a_unParam);
