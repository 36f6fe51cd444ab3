// The other services the XML package calls, each behind one small function so
// that the tables are touched in one place (XmlSupport.cpp).
#pragma once

#include "harlune/Core/Services/FileSys/FileSys.h"
#include "harlune/Core/Services/XML/XmlInternal.h"

// ---- FileSys -------------------------------------------------------------------
// The open with option word: the two open options are its reserved word and its user.
HRESULT32 XML_FileOpen(const char* a_strPath, const char* a_strMode, uintptr_t a_unOption1, HRLN_USER_HANDLE a_unOption2,
                       HRLN_FILESYS_FILE** a_phFile);
// The plain open of FileSys: (path, mode, user handle or option, file out).
HRESULT32 XML_FileOpenPlain(const char* a_strPath, const char* a_strMode, HRLN_USER_HANDLE a_unOption,
                            HRLN_FILESYS_FILE** a_phFile);
// Bytes read, 0 at the end, negative on failure.
int32_t XML_FileRead(void* a_pBuffer, uint32_t a_unCount, HRLN_FILESYS_FILE* a_hFile);
// Whether all bytes were written.
bool XML_FileWrite(const void* a_pBuffer, uint32_t a_unCount, HRLN_FILESYS_FILE* a_hFile);
bool XML_FileFlush(HRLN_FILESYS_FILE* a_hFile);
bool XML_FileClose(HRLN_FILESYS_FILE* a_hFile);
HRESULT32 XML_FileLength(HRLN_FILESYS_FILE* a_hFile, uint32_t* a_punLength);

// ---- Escaper ---------------------------------------------------------------------
HRESULT32 XML_EscCreateInstances();
void XML_EscFreeInstances();
// a_bEncode: escape, else resolve references; the output is a new owned string.
HRESULT32 XML_EscApply(HRLN_STRARG a_strText, bool a_bAttribute, bool a_bEncode, MSTR** a_ppmstrOut);
