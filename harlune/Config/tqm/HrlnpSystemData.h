// Whole files of the library's persistent storage (user database, certificate
// stores), named by a storage kind and a name below the system root.
#pragma once

#include <cstdint>

#include "harlune/Config/tqm/HrlnpFile.h"
#include "harlune/Core/HarluneCore/HrlnTypes.h"

// Allocator of the buffer a whole-file load hands out (the Mem service's New).
using HRLNP_PFN_ALLOCATE = void* (*)(uint32_t a_unSize);

// Whole files at a drive path. Load reads the file into a buffer of size + 1
// bytes, NUL-terminated (not found when it cannot be opened). Save writes it in one go and flushes: a short write
// is an error. ReplaceFileData writes "<path>.new" completely first and then
// lets it take the name (HRLNP_ReplaceFile), so the file is either the old
// or the new one; with a_bKeepOld the replaced file stays as "<path>.old".
HRESULT32 HRLNP_LoadFile(const char* a_strPath, HRLNP_PFN_ALLOCATE a_pfnAllocate, void** a_ppBuffer, uint32_t* a_punBuffersize);
HRESULT32 HRLNP_SaveFile(const char* a_strPath, const void* a_pvData, uint32_t a_unLength, HRLNP_FILE_ACCESS a_eAccess = HRLNP_FILE_SHARED);
HRESULT32 HRLNP_ReplaceFileData(const char* a_strPath, const void* a_pvData, uint32_t a_unLength, bool a_bKeepOld = false,
                                HRLNP_FILE_ACCESS a_eAccess = HRLNP_FILE_SHARED);

// The drive path of a storage file; 0x00000006. Names and kinds that would
// lead out of the storage ("..", a drive letter, a backslash) are refused.
HRESULT32 HRLN_FILESYS_GetStoragePath(const char* a_strName, const char* a_strKind, uint32_t a_unSize, char* a_strPath);
// The files of a storage folder that the host keeps elsewhere (the server
// certificate's): the drive path of a search that finds them, and the name
// pattern they answer to in the folder. False when the folder has none.
bool HRLN_FILESYS_GetFilesKeptElsewhere(const char* a_strKind, const char* a_strFolder, char* a_strPath, uint32_t a_unSize,
                                        const char** a_pstrPattern);
// Reads the whole file into a buffer of size + 1 bytes, NUL-terminated.
HRESULT32 HRLNP_LoadSystemData(const char* a_strKind, const char* a_strName, HRLNP_PFN_ALLOCATE a_pfnAllocate,
                               void** a_ppBuffer, uint32_t* a_punBuffersize);
// Replaces the file with the data; a length of 0xFFFFFFFF writes a NUL-terminated text.
HRESULT32 HRLNP_SaveSystemData(const char* a_strKind, const char* a_strName, const void* a_pvData, uint32_t a_unLength,
                               HRLNP_FILE_ACCESS a_eAccess = HRLNP_FILE_SHARED);
// Removes the file, or a folder with everything in it.
HRESULT32 HRLNP_DeleteSystemData(const char* a_strKind, const char* a_strName);
// Replaces the file in the steps that always leave one complete copy
// (HRLNP_ReplaceFile): "<name>.new" is written and flushed first, then it takes
// the name; the replaced file stays as "<name>.old", the previous copy.
HRESULT32 HRLNP_ReplaceSystemData(const char* a_strKind, const char* a_strName, const void* a_pvData, uint32_t a_unLength,
                                  HRLNP_FILE_ACCESS a_eAccess = HRLNP_FILE_SHARED);
// Before reading: a replacement cut short gets its last complete copy back
// under the name (HRLNP_RecoverFile). 0xD4810040 when there is no file.
HRESULT32 HRLNP_RecoverSystemData(const char* a_strKind, const char* a_strName);
