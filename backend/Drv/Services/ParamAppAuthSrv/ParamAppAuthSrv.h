// "ParamAppAuthSrv": the user parameter lists, their index of owners, rights
// and orders, and the test whether a caller may write a listed parameter.
// index.xml lists every list (name, file, rights mask, owner, its place in the
// administrator's and in the drive user's order); each list is a JSON file
// beside it. Results carry module id 0x0115.
#pragma once

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/HarluneCore/HrlnMcb.h"

// Answers the request with the caller's readable lists as XML.
HRESULT32 paramAppAuthGetList(ECB* a_pECB);
// Creates a list (first a_unLength characters of the name) and its file.
HRESULT32 paramAppAuthAddList(ECB* a_pECB, HRLN_STRARG a_strName, uint32_t a_unLength);
HRESULT32 paramAppAuthDeleteList(ECB* a_pECB, HRLN_STRARG a_strFile);
HRESULT32 paramAppAuthRenameList(ECB* a_pECB, HRLN_STRARG a_strOldFile, HRLN_STRARG a_strNewFile);
// Moves the list to a place (decimal text 1..20) in the caller's order.
HRESULT32 paramAppAuthPositionList(ECB* a_pECB, HRLN_STRARG a_strFile, HRLN_STRARG a_strPosition);
HRESULT32 paramAppAuthModifyList(ECB* a_pECB, HRLN_STRARG a_strFile, uint32_t a_unRights);
// Success when the caller holds right bit 0..3 (change, write, read) on the list.
HRESULT32 HRLN_CheckRights(ECB* a_pECB, HRLN_STRARG a_strFile, uint32_t a_unBit);
// Success when the list file's text holds the parameter and index.
HRESULT32 checkParListFile(const char* a_strText, uint32_t a_unLength, uint16_t a_unParam, HRLN_STRARG a_strIndex);

struct PARAMAPPAUTH_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    decltype(&paramAppAuthGetList) GetList;            // 0
    decltype(&paramAppAuthAddList) AddList;            // 1
    decltype(&paramAppAuthDeleteList) DeleteList;      // 2
    decltype(&paramAppAuthRenameList) RenameList;      // 3
    decltype(&paramAppAuthPositionList) PositionList;  // 4
    decltype(&paramAppAuthModifyList) ModifyList;      // 5
    decltype(&HRLN_CheckRights) CheckRights;           // 6
    decltype(&checkParListFile) CheckParListFile;      // 7
};
HRLN_SLOT_CHECK(PARAMAPPAUTH_IF, CheckRights, 6);
HRLN_SLOT_CHECK(PARAMAPPAUTH_IF, CheckParListFile, 7);

// The folder of the list files and index.xml, below the web server's storage.
constexpr const char* PARAMLIST_FOLDER = "KORVANE/QUORVANT/WEBAPP/USER_LISTS/";

HRESULT32 HRLN_InitializeParamAppAuthSrv(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
