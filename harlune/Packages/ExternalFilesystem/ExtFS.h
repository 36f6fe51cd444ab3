// Service "HRLN_ExtFS": URL prefixes served from a local folder outside the web
// root. The mapping is fixed: "/DOC" (and everything below it) is the folder
// D:/DOC of the removable medium. FileSys asks it for the local root of a URL
// path and lists the mapped folders as entries of the web root. Results carry
// module id 0x0130.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

struct HRLN_EXTFS_FIND;  // a listing of the mappings

// 0x0130 when the path lies in a mapped folder: the prefix itself or below it
// (case-sensitive; "/DOCX" is not "/DOC"). The prefix length out is one less
// than the prefix's length; the root is a view of the mapping's local folder.
// 0xD4810130 otherwise.
HRESULT32 HRLN_EXTFS_GetExternalRoot(const char* a_strPath, uint32_t* a_punPrefixLen, MSTR* a_pmstrRoot);
// The mappings as entries of the web root: only a search of the whole web root
// (the WWW root, "/" and "*") lists them. The views stay valid until FindClose.
HRESULT32 HRLN_EXTFS_FindFirst(const char* a_strSearchSpec, MSTR* a_pmstrPrefix, MSTR* a_pmstrLocal, HRLN_EXTFS_FIND** a_ppFind);
HRESULT32 HRLN_EXTFS_FindNext(HRLN_EXTFS_FIND* a_pFind, MSTR* a_pmstrPrefix, MSTR* a_pmstrLocal);
HRESULT32 HRLN_EXTFS_FindClose(HRLN_EXTFS_FIND* a_pFind);

struct HRLN_EXTFS_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    decltype(&HRLN_EXTFS_GetExternalRoot) GetExternalRoot;
    decltype(&HRLN_EXTFS_FindFirst) FindFirst;
    decltype(&HRLN_EXTFS_FindNext) FindNext;
    decltype(&HRLN_EXTFS_FindClose) FindClose;
};
HRLN_SLOT_CHECK(HRLN_EXTFS_IF, GetExternalRoot, 0);
HRLN_SLOT_CHECK(HRLN_EXTFS_IF, FindClose, 3);

// Package initialiser of the static list ("HRLN_ExtFS").
HRESULT32 HRLN_EXTFS_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
