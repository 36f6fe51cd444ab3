// The compiled-file patcher "CmsPatcher": rewrites a compiled page of an
// older compiled-file version into the layout of a newer one. The versions it
// knows stand in CONFIGURATION_DATA/CmsPatcher of WebCfg.xml, one
// <VersionEntry Name="..."> each: <Version Major Minor Fix Has8ByteNumbers
// HasCScriptCall HasSrcLevelDebug Endianess/>, <LittleEndian Value/>, the
// eleven <Fragtype... Value/> codes, <PatchInsertFile Value/> and
// <DeletedFunctions><Function Name/></DeletedFunctions>.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"
#include "harlune/Core/HarluneCore/Stream.h"

struct HRLN_FILESYS_FILE;

// Patches a_strPath + a_strFileName (null: the path alone) from the old to the
// new version; the result goes to a_strOutputPath, or in the file's place.
// 0x00000013 patched, 0x60630013 nothing to patch. Log lines go to a_pLog.
HRESULT32 HRLN_CMSP_Run(HRLN_STRARG a_strPath, HRLN_STRARG a_strFileName, HRLN_STRARG a_strOldVersion, HRLN_STRARG a_strOutputPath,
                        HRLN_STRARG a_strNewVersion, STRM* a_pLog);
// Whether an open compiled file must be patched; the file is back at its start.
HRESULT32 HRLN_CMSP_FileNeedsPatch(HRLN_FILESYS_FILE* a_hFile, HRLN_STRARG a_strOldVersion, HRLN_STRARG a_strNewVersion,
                                   uint32_t* a_pbNeedsPatch);

struct HRLN_CMSP_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    decltype(&HRLN_CMSP_Run) Run;                        // 0
    decltype(&HRLN_CMSP_FileNeedsPatch) FileNeedsPatch;  // 1
};
HRLN_SLOT_CHECK(HRLN_CMSP_IF, FileNeedsPatch, 1);

// Package initialiser of the static list ("CmsPatcher").
HRESULT32 HRLN_CMSP_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
