// What the patcher's own files (and its tests) share; nobody else includes it.
#pragma once

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/FileSys/FileSys.h"
#include "harlune/Packages/HRSL2/CMS-Patcher/CmsPatcher.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Format.h"

struct HRLN_XML_IF;

enum : uint32_t {
    HRLN_CMSP_MAX_VERSIONS = 10,
    HRLN_CMSP_PATH_SIZE = 512,
};

// One version the patcher knows.
struct HRLN_CMSP_VERSION {
    uint16_t wMagic;
    uint16_t wMajor;
    uint16_t wMinor;
    uint16_t wFix;
    uint32_t uFlags;                 // HRLN_HRSL2_VERSION_* bits
    uint32_t unLittleEndianCode;     // first byte read as byte order 1
    uint8_t byByteOrder;             // 1 little, 2 big, 0 unknown
    uint32_t aunFragments[HRLN_HRSL2_FRAGTYPE_COUNT];  // its codes of the fragment kinds
    uint32_t unPatchInsertFile;
    uint32_t unDeletedFunctions;
    MSTR** apmstrDeletedFunctions;
    MSTR* pmstrName;
};

// The configured versions (HRLN_CMSP_Initialize to the clean-up).
extern HRLN_CMSP_VERSION HRLN_CMSP_g_aVersions[HRLN_CMSP_MAX_VERSIONS];
extern uint32_t HRLN_CMSP_g_unVersions;
extern const HRLN_FILESYS_IF* HRLN_CMSP_g_pFileSys;
extern const void* HRLN_CMSP_g_pAuthentication;

inline const HRLN_MEM_IF& CMSP_Mem() { return *HRLN_g_pMCB->pMem; }
inline const HRLN_STRING_IF& CMSP_Str() { return *HRLN_g_pMCB->pString; }
inline const HRLN_STREAM_IF& CMSP_Strm() { return *HRLN_g_pMCB->pStream; }

// Reads the VersionEntry elements of the section node.
HRESULT32 HRLN_CMSP_LoadVersions(const HRLN_XML_IF& a_xml, struct HRLN_XML_PT_internalNode* a_ndeSection);
void HRLN_CMSP_FreeVersions();
// The entry of that name (case ignored), or null.
const HRLN_CMSP_VERSION* HRLN_CMSP_FindVersion(HRLN_STRARG a_strName);
