// "ParamAppAuthSrv": the user parameter lists, their index of owners, rights
// and orders, and the test whether a caller may write a listed parameter.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

struct PARAMAPPAUTH_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    HRESULT32 (*GetList)(ECB* a_pECB);                                                                   // 0
    HRESULT32 (*AddList)(ECB* a_pECB, HRLN_STRARG a_strName, uint32_t a_unLength);                       // 1
    HRESULT32 (*DeleteList)(ECB* a_pECB, HRLN_STRARG a_strFile);                                         // 2
    HRESULT32 (*RenameList)(ECB* a_pECB, HRLN_STRARG a_strOldFile, HRLN_STRARG a_strNewFile);            // 3
    HRESULT32 (*PositionList)(ECB* a_pECB, HRLN_STRARG a_strFile, HRLN_STRARG a_strPosition);            // 4
    HRESULT32 (*ModifyList)(ECB* a_pECB, HRLN_STRARG a_strFile, uint32_t a_unRights);                    // 5
    HRESULT32 (*CheckRights)(ECB* a_pECB, HRLN_STRARG a_strFile, uint32_t a_unBit);                      // 6
    HRESULT32 (*CheckParListFile)(const char* a_strText, uint32_t a_unLength, uint16_t a_unParam,
                                  HRLN_STRARG a_strIndex);                                               // 7
};

// The folder of the list files and index.xml, below the web server's storage.
constexpr const char* PARAMLIST_FOLDER = "KORVANE/QUORVANT/WEBAPP/USER_LISTS/";
