// File and find handles of FileSys and the parts of the service that the
// secure file system shares; only the service's own files include this.
#pragma once

#include <mutex>

#include "harlune/Core/Services/FileSys/FileSys.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Packages/ExternalFilesystem/ExtFS.h"

constexpr uint32_t HRLN_FILESYS_PATH_SIZE = 512;
constexpr uint32_t HRLN_FILESYS_PATH_MAXLEN = 510;  // configured and requested paths
constexpr uint32_t HRLN_FILESYS_ALGO_MAXLEN = 100;

struct HRLN_FILESYS_CATALOG_ENTRY;
struct HRLN_XML_IF;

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
    const HRLN_FILESYS_CATALOG_ENTRY* pCatalogEntry;  // the entry of the secure file system, when there is one
    bool bCatalogETag;                               // that entry asks for ETags
    bool bWebRoot;
    bool bTLSOnly;                                   // the entry is for TLS connections only
    char strAuthAlgo[HRLN_FILESYS_ALGO_MAXLEN + 1];  // the login method the entry asks for
    void* pHashContext;  // the running ETag
};

struct HRLN_FILESYS_FIND {
    HRLN_FILESYS_FILE file;  // its name holds the search pattern; its rights those of the current entry
    bool bExternal;          // the external mappings are being listed
    HRLN_EXTFS_FIND* pExternalFind;
    HRLNP_FIND* pLocalFind;
    // A catalogue-checked search: the user, the URL path of the directory (after
    // its aliases) and where the catalogue lookup of its entries starts.
    bool bCatalogChecked;
    HRLN_USER_HANDLE hUser;
    uint32_t unLookupOffset;
    char strDirPath[HRLN_FILESYS_PATH_SIZE];
};

HRESULT32 HRLN_FILESYS_CreateFileHandle(HRLN_FILESYS_FILE** a_ppHandle);
// Normalises a URL path in place (HRLN_FILESYS_NormalizePath) and takes a
// trailing separator off; *a_pbFolder tells that there was one: the path then
// names a folder, never a file.
HRESULT32 HRLN_FILESYS_CanonicalPath(char* a_strPath, bool* a_pbFolder);

// Private keys. The bytes a file is judged by: a PEM key behind a few
// certificates still lies inside them.
constexpr uint32_t HRLN_FILESYS_KEY_SNIFF_BYTES = 16 * 1024;
// A file name (the last segment of a path) that is a key's or a copy of one.
bool HRLN_FILESYS_IsKeyName(const char* a_strPath);
// The first a_unHead bytes of a file of a_ullLength bytes hold a private key
// (PEM, DER, PKCS#8, PKCS#12).
bool HRLN_FILESYS_IsKeyContent(const uint8_t* a_pbyHead, uint32_t a_unHead, uint64_t a_ullLength);
// For a file just opened with a_strMode: not found when it may be read and is a
// private key by the name of its local path or by its first bytes.
HRESULT32 HRLN_FILESYS_WithholdKey(HRLN_FILESYS_FILE* a_pHandle, const char* a_strMode);
void HRLN_FILESYS_FreeFileHandle(HRLN_FILESYS_FILE** a_ppHandle);
bool HRLN_FILESYS_IsStartup();
bool HRLN_FILESYS_IsShuttingDown();

// Local path of a URL path: an external mapping or the WWW root (also when the
// mappings' service is missing).
HRESULT32 HRLN_FILESYS_CreateLocalPath(HRLN_FILESYS_FILE* a_pHandle, const char* a_strPath);
// Directory search over the external mappings first, then the local folder.
HRESULT32 HRLN_FILESYS_NewFindHandle(const char* a_strPattern, HRLN_FILESYS_FIND** a_ppFind);
HRESULT32 HRLN_FILESYS_InternalFindFirst(HRLN_FILESYS_FIND* a_pFind, HRLNP_FINDDATA* a_pFindData);
HRESULT32 HRLN_FILESYS_InternalFindNext(HRLN_FILESYS_FIND* a_pFind, HRLNP_FINDDATA* a_pFindData);
void HRLN_FILESYS_InternalFindClose(HRLN_FILESYS_FIND** a_ppFind);
// A search of a local specification without catalogue and marks; a first
// entry "." is left out.
HRESULT32 HRLN_FILESYS_PlainFindFirst(const char* a_strSpec, HRLNP_FINDDATA* a_pFindData, HRLN_FILESYS_FIND** a_ppFindHandle);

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

// ---- secure file system -------------------------------------------------------
// The file catalogue: who may read or write which path, built from the BASE
// section of WebCfg.xml.
constexpr uint32_t HRLN_FILESYS_ENTRY_TLS_ONLY = 0x01;
constexpr uint32_t HRLN_FILESYS_ENTRY_ALIAS = 0x02;
constexpr uint32_t HRLN_FILESYS_ENTRY_BASE = 0x04;
constexpr uint32_t HRLN_FILESYS_ENTRY_ANY = 0x08;
constexpr uint32_t HRLN_FILESYS_ENTRY_METHODS = 0x20;       // some method has a rule
constexpr uint32_t HRLN_FILESYS_ENTRY_HTTP_METHODS = 0x40;  // GET, POST, PUT or DELETE has a rule
constexpr uint32_t HRLN_FILESYS_ENTRY_ETAG = 0x80;
constexpr uint32_t HRLN_FILESYS_ENTRY_LANGUAGE = 0x100;     // below ANY_LANGUAGE: matched behind the language folder

// The rights names of the method rules, in rule order.
constexpr const char* HRLN_FILESYS_METHOD_NAMES[] = {"DAV_BROWSE", "DAV_READ", "DAV_WRITE", "GET", "POST", "PUT", "DELETE"};
constexpr uint32_t HRLN_FILESYS_METHOD_COUNT = 7;

struct HRLN_FILESYS_TEXT {
    const char* str;  // NUL-terminated
    uint32_t unLen;
};

// A rule is a chain of levels that must all hold; a level holds when one of
// its names is one of the user's. A chain without any level never holds.
struct HRLN_FILESYS_RULE {
    bool bLevel;                       // this entry adds a level (possibly without names)
    const HRLN_FILESYS_TEXT* pNames;
    uint32_t unNames;
    const HRLN_FILESYS_RULE* pParent;  // the levels above
};

struct HRLN_FILESYS_CATALOG_ENTRY {
    HRLN_FILESYS_TEXT path;  // without the leading "/"; an ANY entry's ends with "/"
    uint32_t unFlags;
    HRLN_FILESYS_TEXT authAlgo;
    HRLN_FILESYS_RULE read;
    HRLN_FILESYS_RULE write;
    HRLN_FILESYS_TEXT alias;
    HRLN_FILESYS_RULE aMethods[HRLN_FILESYS_METHOD_COUNT];
};

// Who asks: the user, the user's names (user name and groups), the connection.
struct HRLN_FILESYS_CREDENTIALS {
    HRLN_USER_HANDLE hUser;
    bool bSystemUser;  // opens without catalogue
    bool bSkipCheck;   // the system user, or -3 while starting
    bool bTLS;
    bool bRead;
    bool bWrite;
    MSTR mstrUserName;           // empty when the user has no name (anonymous)
    HRLN_XUDB_REALMS apRealms;   // null when none
    const char* strUsedAlgo;     // the method the user logged in with, or null
    // The name and groups above are the user database's own: its lock is held
    // while they are in use (a runtime call may change them meanwhile).
    std::unique_lock<std::recursive_mutex> viewLock;
};

// The authentication service, bound when it registers; the XML service,
// looked up when the catalogue is first built.
const HRLN_AUTHENTICATION_IF* HRLN_FILESYS_Authentication();
const HRLN_XML_IF* HRLN_FILESYS_XML();
// The user's credentials for an access with a_bRead / a_bWrite; a_nTLS -1 takes
// the TLS flag of the user's login, else it is the connection's.
HRESULT32 HRLN_FILESYS_GetCredentials(HRLN_USER_HANDLE a_hUser, bool a_bRead, bool a_bWrite, int32_t a_nTLS,
                                      HRLN_FILESYS_CREDENTIALS* a_pCredentials);
bool HRLN_FILESYS_RuleHolds(const HRLN_FILESYS_RULE& a_rule, const HRLN_FILESYS_CREDENTIALS& a_credentials);
bool HRLN_FILESYS_RuleDefined(const HRLN_FILESYS_RULE& a_rule);

// The entry of a URL path, compared from a_unOffset on; null without catalogue.
const HRLN_FILESYS_CATALOG_ENTRY* HRLN_FILESYS_FindCatalogEntry(const char* a_strPath, uint32_t a_unOffset);
// Makes the path canonical in place (HRLN_FILESYS_CanonicalPath, *a_pbFolder),
// looks up its entry and expands its aliases (the rights of the entry of the
// expanded path apply); a_punOffset receives where the lookup of the expanded
// path starts.
HRESULT32 HRLN_FILESYS_ConstructFinalPath(char* a_strPath, const HRLN_FILESYS_CATALOG_ENTRY** a_ppEntry, uint32_t* a_punOffset,
                                          bool* a_pbFolder);
// Checks the credentials against the entry and marks the handle's rights.
HRESULT32 HRLN_FILESYS_TestCredentials(HRLN_FILESYS_FILE* a_pHandle, const HRLN_FILESYS_CATALOG_ENTRY* a_pEntry,
                                       const HRLN_FILESYS_CREDENTIALS& a_credentials);
HRESULT32 HRLN_FILESYS_BuildCatalog();
// Start-up completion: the catalogue is built (again, after a late shadow registration).
HRESULT32 HRLN_FILESYS_CatalogStartupComplete();
void HRLN_FILESYS_FreeCatalog();
