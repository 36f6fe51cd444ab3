// File and find handles of FileSys and the parts of the service that the
// secure file system shares; only the service's own files include this.
#pragma once

#include "harlune/Core/Services/FileSys/FileSys.h"

constexpr uint32_t HRLN_FILESYS_PATH_SIZE = 512;
constexpr uint32_t HRLN_FILESYS_ETAG_MAXLEN = 64;  // digest bytes

enum : uint32_t {
    HRLN_FILESYS_FLAG_VALID_LENGTH = 0x01,
    HRLN_FILESYS_FLAG_DATA_WRITTEN = 0x02,
    HRLN_FILESYS_FLAG_ACCESS_CHECKED = 0x04,
    HRLN_FILESYS_FLAG_RIGHT_READ = 0x08,
    HRLN_FILESYS_FLAG_RIGHT_WRITE = 0x10,
    HRLN_FILESYS_FLAG_ETAG = 0x20,  // an ETag is wanted or running
};

struct HRLN_FILESYS_FILE {
    HRLNP_FILE* file;
    uint32_t unFileLength;
    uint32_t unFlags;
    char strLocalPath[HRLN_FILESYS_PATH_SIZE];
    char strName[HRLN_FILESYS_PATH_SIZE];  // the requested name, key of the ETag catalogue
    char strMode[5];
    const void* pCatalogEntry;  // the entry of the secure file system, when there is one
    bool bCatalogETag;          // that entry asks for ETags
    bool bWebRoot;
    void* pHashContext;  // the running ETag
};

struct HRLN_FILESYS_FIND {
    HRLN_FILESYS_FILE file;  // its name holds the search pattern
    bool bExternal;          // the external mappings are being listed
    void* pExternalFind;
    HRLNP_FIND* pLocalFind;
};

HRESULT32 HRLN_FILESYS_CreateFileHandle(HRLN_FILESYS_FILE** a_ppHandle);
void HRLN_FILESYS_FreeFileHandle(HRLN_FILESYS_FILE** a_ppHandle);
bool HRLN_FILESYS_IsStartup();
bool HRLN_FILESYS_IsShuttingDown();

// Local path of a URL path: an external mapping or the WWW root.
HRESULT32 HRLN_FILESYS_CreateLocalPath(HRLN_FILESYS_FILE* a_pHandle, const char* a_strPath);
// Directory search over the external mappings first, then the local folder.
HRESULT32 HRLN_FILESYS_NewFindHandle(const char* a_strPattern, HRLN_FILESYS_FIND** a_ppFind);
HRESULT32 HRLN_FILESYS_InternalFindFirst(HRLN_FILESYS_FIND* a_pFind, HRLNP_FINDDATA* a_pFindData);
HRESULT32 HRLN_FILESYS_InternalFindNext(HRLN_FILESYS_FIND* a_pFind, HRLNP_FINDDATA* a_pFindData);
void HRLN_FILESYS_InternalFindClose(HRLN_FILESYS_FIND** a_ppFind);

// ETag catalogue.
HRESULT32 HRLN_FILESYS_ETAG_Init(HRLN_FILESYS_FILE* a_pHandle);
void HRLN_FILESYS_ETAG_Update(HRLN_FILESYS_FILE* a_pHandle, const void* a_pvData, uint32_t a_unLength);
HRESULT32 HRLN_FILESYS_ETAG_Final(HRLN_FILESYS_FILE* a_pHandle);
void HRLN_FILESYS_ETAG_Abort(HRLN_FILESYS_FILE* a_pHandle);
HRESULT32 HRLN_FILESYS_ETAG_CatalogLoad();
HRESULT32 HRLN_FILESYS_ETAG_CatalogUpdate(const char* a_strName, const char* a_strETag, uint32_t a_unETagLen);
// The catalogue ETag of a name: a view into the catalogue, or null.
const char* HRLN_FILESYS_ETAG_Find(const char* a_strName, uint32_t* a_punETagLen);
// Removes a name's line, e.g. when the file is deleted; saves the catalogue.
HRESULT32 HRLN_FILESYS_ETAG_DeleteEntry(const char* a_strName);
// Called before a file is deleted: keeps the line when the file's catalogue
// entry does not ask for ETags.
HRESULT32 HRLN_FILESYS_ETAG_DeleteFile(const char* a_strPath, HRLN_USER_HANDLE a_hUser);
void HRLN_FILESYS_ETAG_FreeCatalog();
