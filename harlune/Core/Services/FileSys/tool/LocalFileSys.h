// A "FileSys" table over the host's own files, for the command-line drivers
// and the unit tests, which work on files named by host paths. Modes are the C
// library's ("t" is ignored), there are no access rules, and a "kind:name"
// storage path is taken as a file name. Not part of the module.
#pragma once

#include <string>
#include <vector>

#include "harlune/Core/Services/FileSys/FileSys.h"

const HRLN_FILESYS_IF& LocalFileSys_Table();
// Registers the table as "FileSys".
HRESULT32 LocalFileSys_Register(MCB* a_pMCB);
// For tests of failing writes: writes come short once a_nBytes more bytes are
// written (-1: never).
void LocalFileSys_FailWritesAfter(long a_nBytes);
// The host paths of the files a write put in place (opened for writing, or
// renamed to), oldest first; the registration forgets them.
const std::vector<std::string>& LocalFileSys_Written();
// Web paths ("/...") lie below a_strRoot from now on (null or empty: taken as
// host paths); the registration forgets it.
void LocalFileSys_SetRoot(const char* a_strRoot);
