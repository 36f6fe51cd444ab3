// "/DRVPARAMETERAPP": the browser's user-defined parameter lists, one JSON
// document read and written whole; its list headers are checked before it is
// stored unchanged.
#pragma once

#include <string_view>

#include "harlune/Core/HarluneCore/HrlnMcb.h"

HRESULT32 DrvParameterAppInitialize(const char* a_strApplicationName, const char* a_strApplicationPath, MCB* a_pMCB,
                                    uintptr_t a_unParam);

// 1 to 26 characters of A-Z, a-z, 0-9 and "_"; 0xD3C70115 otherwise.
HRESULT32 checkListName(std::string_view a_name);
// Up to 200 characters of A-Z, a-z, 0-9, "_" and blank; 0xD3C70115 otherwise.
HRESULT32 checkComment(std::string_view a_comment);
