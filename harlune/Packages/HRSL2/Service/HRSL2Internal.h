// What the package's own files (and its tests) share; nobody else includes it.
#pragma once

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/FileSys/FileSys.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Compiler.h"

struct HRLN_XML_IF;
struct HRLN_OMUTILS_IF;
struct HRLN_CMSP_IF;

// ---- package state (HRSL2Service.cpp) ------------------------------------------------
extern bool HRLN_HRSL2_g_bShuttingDown;
extern const HRLN_FILESYS_IF* HRLN_HRSL2_g_pFileSys;
extern const HRLN_XML_IF* HRLN_HRSL2_g_pXML;
extern const HRLN_OMUTILS_IF* HRLN_HRSL2_g_pOMUtils;   // page values are cleaned through it when held
extern const void* HRLN_HRSL2_g_pAuthentication;       // optional: the system user for own file access
extern const HRLN_CMSP_IF* HRLN_HRSL2_g_pCmsPatcher;   // optional: the precompiler's upgrades

// The core services every file uses (MCB words 63, 66, 67).
inline const HRLN_MEM_IF& HRSL_Mem() { return *HRLN_g_pMCB->pMem; }
inline const HRLN_STRING_IF& HRSL_Str() { return *HRLN_g_pMCB->pString; }
inline const HRLN_STREAM_IF& HRSL_Strm() { return *HRLN_g_pMCB->pStream; }

// A stream of byte order 1 and growth 1, empty.
void HRSL_InitStream(STRM* a_pStream);
// A stream as above with room for a_unSize bytes.
HRESULT32 HRSL_InitStreamExpanded(STRM* a_pStream, uint32_t a_unSize);
// printf into a stream (the caller's format checked).
HRESULT32 HRSL_Print(STRM* a_pStream, const char* a_strFormat, ...) __attribute__((format(printf, 2, 3)));

// The user the package opens its own files with: the Authentication service's
// system user, or the start-up user without that service.
uintptr_t HRLN_HRSL2_SystemUser();
// The FileSys service, or null (logged) when the package does not hold it.
const HRLN_FILESYS_IF* HRLN_HRSL2_FileSys(const char* a_strCaller);
// Opens a drive path ("A:/...") or a web path through FileSys.
HRESULT32 HRLN_HRSL2_FileOpen(HRLN_STRARG a_strPath, const char* a_strMode, uintptr_t a_hUser, HRLN_FILESYS_FILE** a_phFile);

// The severity's name, padded to 7 characters ("ERROR  ").
const char* HRLN_HRSL2_SeverityName(uint32_t a_unSeverity);
// Blanks every "-->" in a message shown inside an HTML comment.
void HRLN_HRSL2_NeutraliseCommentEnd(char* a_strText);

// ---- precompiler log (HRSL2Precompiler.cpp) -------------------------------------------
HRESULT32 HRLN_HRSL2_PREC_Log(const char* a_strFormat, ...) __attribute__((format(printf, 1, 2)));
HRESULT32 HRLN_HRSL2_PREC_ProcessDir(const char* a_strDirectory, uint32_t a_unDepth);
// Deepest directory level the precompiler walks into.
constexpr uint32_t HRLN_HRSL2_PREC_MAX_DEPTH = 32;
