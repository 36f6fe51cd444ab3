#include "harlune/Core/HarluneCore/HrlnMcb.h"

MCB* HRLN_g_pMCB = nullptr;
