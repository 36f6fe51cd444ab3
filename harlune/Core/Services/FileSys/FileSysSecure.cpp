// The secure file system: files of the web root reached by URL path, opened,
// listed, deleted and located only as the file catalogue allows for the user;
// rights queries and the method rights of a request.
#include <cstdio>
#include <cstring>

#include "harlune/Config/tqm/HrlnpSystemData.h"
#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/Services/FileSys/FileSysInternal.h"

namespace {

// Turns requested web paths into local files after a catalogue decision and reports that decision
// back as rights. Opening, locating and searching first gather credentials; FS_Authorize then
// rewrites a copy of the path and tests it, and the rewritten copy is what becomes the local path.
// Deleting reuses the locating step with the write right, while a storage kind takes a route
// without credentials. The test leaves the entry, login method and right flags on the file handle,
// where the rights queries read them later. A search also keeps its user, directory and lookup
// offset, so that every entry found can be judged by itself.
constexpr HRESULT32 FS_OK = HRLN_RESULT(ST_OK, MODULE_FILESYS);
constexpr HRESULT32 FS_NOT_FOUND = HRLN_RESULT(ST_NOT_FOUND, MODULE_FILESYS);
constexpr HRESULT32 FS_TOO_LONG = HRLN_RESULT(ST_PATH_TOO_LONG, MODULE_FILESYS);
constexpr HRESULT32 FS_NO_ACCESS = HRLN_RESULT(ST_CREDENTIALS, MODULE_FILESYS);        // refused for a user
constexpr HRESULT32 FS_NO_LOGIN = HRLN_RESULT(ST_NOT_AUTHENTICATED, MODULE_FILESYS);   // refused, nobody logged in
constexpr HRESULT32 FS_TLS_ONLY = HRLN_RESULT(ST_PROTECTED, MODULE_FILESYS);

// What an open mode asks for, by its first character: "r" reads ("r+" writes
// too), "w" and "a" read and write. No other mode is taken, so no mode can
// pass the catalogue without its read or write test.
bool FS_ModeRights(const char* a_strMode, bool* a_pbRead, bool* a_pbWrite)
{
    // An empty mode has its terminator as first character and ends in the default case, which
    // leaves both outputs as the caller set them. The "+" may stand anywhere behind the "r", so
    // "rb+" asks for writing as well.
    switch (a_strMode[0]) {
    case 'r':
        *a_pbRead = true;
        *a_pbWrite = std::strchr(a_strMode, '+') != nullptr;
        return true;
    case 'w':
    case 'a':
        *a_pbRead = true;
        *a_pbWrite = true;
        return true;
    default:
        return false;
    }
}

// Copies a requested path; longer than the catalogue's paths is refused.
HRESULT32 FS_CopyPath(const char* a_strPath, uint32_t a_unLength, char* a_strOut, const char* a_strCaller)
{
    // The limit counts bytes without the terminator: 510 pass and 511 are refused, so a copy with
    // its NUL takes at most 511 of the 512 bytes in the buffers used here.
    if (a_unLength > HRLN_FILESYS_PATH_MAXLEN) {
        HRLN_FAIL_AS(HRLN_LVL_FILE, a_strCaller, FS_TOO_LONG, "path too long: %.*s\n", static_cast<int>(a_unLength), a_strPath);
    }
    std::memcpy(a_strOut, a_strPath, a_unLength);
    // The source is taken by its length, so the terminator has to be set here.
    a_strOut[a_unLength] = '\0';
    return FS_OK;
}

// The final path of a URL path and the catalogue test for the credentials;
// the system user (and -3 while starting) skip both. a_strPath is made
// canonical in place: every rule is decided on the path that is opened.
HRESULT32 FS_Authorize(HRLN_FILESYS_FILE* a_pHandle, char* a_strPath, const HRLN_FILESYS_CREDENTIALS& a_credentials,
                       uint32_t* a_punOffset, bool* a_pbFolder, const char* a_strCaller)
{
    *a_punOffset = 0;
    // Skipping the test does not skip the canonical form, because the caller builds the local path
    // from a_strPath and needs a_pbFolder. The handle's entry and right flags are not touched on
    // this way, aliases are not expanded, and the offset stays 0.
    if (a_credentials.bSkipCheck) {
        const HRESULT32 result = HRLN_FILESYS_CanonicalPath(a_strPath, a_pbFolder);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_FILE, a_strCaller, result, " Failed: Construction of final path failed\n");
        }
        return result;
    }
    const HRLN_FILESYS_CATALOG_ENTRY* pEntry = nullptr;
    // This must come before the test: alias expansion can change which entry counts, and pEntry
    // belongs to the expanded path.
    HRESULT32 result = HRLN_FILESYS_ConstructFinalPath(a_strPath, &pEntry, a_punOffset, a_pbFolder);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_FILE, a_strCaller, result, " Failed: Construction of final path failed\n");
    }
    // A null entry, as when there is no catalogue, is refused by the test itself, so a missing
    // catalogue closes the files to checked users.
    result = HRLN_FILESYS_TestCredentials(a_pHandle, pEntry, a_credentials);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_VERBOSE, a_strCaller, result, " Failed: Fileopen not allowed.\n");
    }
    return result;
}

// The access marks of a directory entry: bit 7 when it may not be read, bit 0
// when it may not be written. The find handle's rights become the entry's.
HRESULT32 FS_SetAccessFlags(HRLN_FILESYS_FIND* a_pFind, HRLNP_FINDDATA* a_pFindData)
{
    constexpr uint32_t FS_MARK_READ_ONLY = 0x01;
    constexpr uint32_t FS_MARK_HIDDEN = 0x80;
    char strPath[HRLN_FILESYS_PATH_SIZE];
    const char* strDir = a_pFind->strDirPath;
    size_t unDir = std::strlen(strDir);
    // Lengths are used instead of cutting the string, as strDirPath serves the whole search.
    // "/docs/" counts as 5 characters, while the root "/" keeps its only one.
    unDir -= unDir > 1 && strDir[unDir - 1] == '/' ? 1 : 0;
    const char* strName = a_pFindData->strName;
    int nLength = 0;
    if (std::strcmp(strName, "..") == 0) {
        // The parent is found by walking back to the separator before the last segment and then
        // dropping it: "/a/b" goes from 4 to 3 to 2 and gives "/a". For "/a" the walk stops at 1,
        // which gives "/", and the root is its own parent.
        size_t unParent = unDir;
        while (unParent > 1 && strDir[unParent - 1] != '/') {
            --unParent;
        }
        unParent -= unParent > 1 ? 1 : 0;
        nLength = std::snprintf(strPath, sizeof(strPath), "%.*s", static_cast<int>(unParent), strDir);
    } else if (std::strcmp(strName, ".") == 0) {
        nLength = std::snprintf(strPath, sizeof(strPath), "%.*s", static_cast<int>(unDir), strDir);
    } else {
        // Below the root no second separator may be added: "/" and "x.txt" give "/x.txt", "/docs"
        // and "x.txt" give "/docs/x.txt".
        const bool bSlash = unDir == 0 || strDir[unDir - 1] != '/';
        nLength = std::snprintf(strPath, sizeof(strPath), "%.*s%s%s", static_cast<int>(unDir), strDir, bSlash ? "/" : "", strName);
    }
    // snprintf returns the length it wanted to write, so 512 or more means that the path was cut.
    // A cut path could match the entry of some other path, so it is not judged at all.
    if (nLength < 0 || static_cast<size_t>(nLength) >= sizeof(strPath)) {
        HRLN_FAIL_AS(HRLN_LVL_FILE, "HRLN_FILESYS_SetAccessFlags", FS_TOO_LONG, "path too long: %s/%s\n", strDir, strName);
    }
    HRLN_FILESYS_FILE& rights = a_pFind->file;
    // The handle still carries the rights of the directory or of the entry listed before, and the
    // test only adds flags. Without clearing them, a refused entry would inherit its predecessor's
    // rights.
    rights.unFlags &= ~static_cast<uint32_t>(HRLN_FILESYS_FLAG_RIGHT_READ | HRLN_FILESYS_FLAG_RIGHT_WRITE);
    // The lookup starts at the offset found for the directory, since strDirPath holds the path
    // with its aliases already expanded.
    const HRLN_FILESYS_CATALOG_ENTRY* pEntry = HRLN_FILESYS_FindCatalogEntry(strPath, a_pFind->unLookupOffset);
    rights.pCatalogEntry = pEntry;
    HRLN_FILESYS_CREDENTIALS credentials;
    // When nobody can say who asks, the entry is still listed, but with both marks (0x81) and
    // without rights. Returning success keeps the rest of the listing going.
    if (HRLN_IS_ERROR(HRLN_FILESYS_GetCredentials(a_pFind->hUser, true, false, -1, &credentials))) {
        a_pFindData->unFlags |= FS_MARK_READ_ONLY | FS_MARK_HIDDEN;
        return FS_OK;
    }
    if (credentials.bSkipCheck) {
        rights.unFlags |= HRLN_FILESYS_FLAG_RIGHT_READ | HRLN_FILESYS_FLAG_RIGHT_WRITE;
        return FS_OK;
    }
    // Reading and writing are tested in two calls because the test stops at the first rule that
    // fails: asked for both at once, an entry that may be written but not read would lose its
    // write right.
    const bool bRead = !HRLN_IS_ERROR(HRLN_FILESYS_TestCredentials(&rights, pEntry, credentials));
    credentials.bRead = false;
    credentials.bWrite = true;
    const bool bWrite = !HRLN_IS_ERROR(HRLN_FILESYS_TestCredentials(&rights, pEntry, credentials));
    // Marks are added to the flags the search delivered. An entry that may be read but not written
    // gets 0x01, one that may be written but not read gets 0x80.
    a_pFindData->unFlags |= (bRead ? 0 : FS_MARK_HIDDEN) | (bWrite ? 0 : FS_MARK_READ_ONLY);
    return FS_OK;
}

}  // namespace

// Fills the credentials in stages and stops early for users who skip the check; those carry
// neither names nor a lock. For everybody else the lock taken here stays with the structure, so
// the caller holds the user database until the credentials are destroyed or filled anew.
HRESULT32 HRLN_FILESYS_GetCredentials(HRLN_USER_HANDLE a_hUser, bool a_bRead, bool a_bWrite, int32_t a_nTLS,
                                      HRLN_FILESYS_CREDENTIALS* a_pCredentials)
{
    HRLN_FILESYS_CREDENTIALS& c = *a_pCredentials;
    // Resetting also gives up a lock left from an earlier use of the same structure.
    c = HRLN_FILESYS_CREDENTIALS{};
    c.hUser = a_hUser;
    c.bRead = a_bRead;
    c.bWrite = a_bWrite;
    c.mstrUserName = MSTR_EMPTY_VIEW();
    // The start-up handle is privileged only while the service is starting. Later the same value
    // goes through the lookups below like an ordinary user's.
    c.bSkipCheck = a_hUser == HRLN_USER_STARTUP && HRLN_FILESYS_IsStartup();
    const HRLN_AUTHENTICATION_IF* pAuth = HRLN_FILESYS_Authentication();
    // Without the authentication service nobody can be identified. Only the start-up handle gets
    // through, which lets files be opened before that service has registered.
    if (pAuth == nullptr) {
        return c.bSkipCheck ? FS_OK : HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_FILESYS);
    }
    HRLN_USER_HANDLE hSystemUser = 0;
    // Handle 0 means nobody is logged in and must not be taken for the system user, even if the
    // service reported 0 for it.
    c.bSystemUser = a_hUser != 0 && !HRLN_IS_ERROR(pAuth->GetSystemUserHandle(&hSystemUser)) && hSystemUser == a_hUser;
    c.bSkipCheck = c.bSkipCheck || c.bSystemUser;
    if (c.bSkipCheck) {
        return FS_OK;
    }
    bool bLoginTLS = false;
    // The lock has to be taken before the name and the realms are fetched, as these stay the
    // database's own. The mutex is recursive, and that is needed: HRLN_FILESYS_FindFirst still
    // holds its credentials when FS_SetAccessFlags asks for another set on the same thread.
    c.viewLock = std::unique_lock(HRLN_XUDB_Mutex());
    if (a_hUser != 0) {
        MSTR mstrName = MSTR_EMPTY_VIEW();
        // A failed lookup of name, login method or realms is not an error. The field stays empty,
        // and since a rule needs a matching name, missing names can only lead to fewer rights.
        if (!HRLN_IS_ERROR(pAuth->GetUserName(a_hUser, &mstrName, 0))) {
            c.mstrUserName = mstrName;
        }
        const char* strMethod = nullptr;
        uint32_t bTLS = 0;
        const HRLN_AUTH_METHOD_IF* pMethod = nullptr;
        if (!HRLN_IS_ERROR(pAuth->GetAuthInfo(a_hUser, &strMethod, &bTLS, &pMethod))) {
            c.strUsedAlgo = strMethod;
            bLoginTLS = bTLS != 0;
        }
    }
    HRLN_XUDB_REALMS apRealms = nullptr;
    // Realms are asked for handle 0 too, so rules can also be met by groups given to users who are
    // not logged in.
    if (!HRLN_IS_ERROR(pAuth->GetRealms(a_hUser, &apRealms))) {
        c.apRealms = apRealms;
    }
    // With -1 the flag comes from the login. As handle 0 has no login, it then counts as not using
    // TLS, whatever connection it came by.
    c.bTLS = a_nTLS < 0 ? bLoginTLS : a_nTLS != 0;
    return FS_OK;
}

// Tests in a fixed order: login method, TLS, read rule, write rule. The first failure decides the
// result. Right flags are only ever added, so a handle used again must have them cleared first,
// and a read right already granted stays set when the write rule fails afterwards.
HRESULT32 HRLN_FILESYS_TestCredentials(HRLN_FILESYS_FILE* a_pHandle, const HRLN_FILESYS_CATALOG_ENTRY* a_pEntry,
                                       const HRLN_FILESYS_CREDENTIALS& a_credentials)
{
    if (a_pEntry == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_NULL_PARAM, MODULE_FILESYS), " Null Parameter: pEntry\n");
    }
    const HRLN_FILESYS_CATALOG_ENTRY& entry = *a_pEntry;
    // The entry's properties go to the handle before anything is decided, so rights queries can
    // tell the login method and the TLS demand even for an entry that was refused.
    a_pHandle->pCatalogEntry = a_pEntry;
    a_pHandle->bCatalogETag = (entry.unFlags & HRLN_FILESYS_ENTRY_ETAG) != 0;
    a_pHandle->bTLSOnly = (entry.unFlags & HRLN_FILESYS_ENTRY_TLS_ONLY) != 0;
    a_pHandle->unFlags |= HRLN_FILESYS_FLAG_ACCESS_CHECKED;
    HRLN_strncpy(a_pHandle->strAuthAlgo, entry.authAlgo.str, sizeof(a_pHandle->strAuthAlgo), entry.authAlgo.unLen);
    // The login method is compared only for somebody who has logged in. Anybody else goes on to
    // the rules and is refused there with FS_NO_LOGIN, which tells that a login is missing and not
    // that the wrong one was used.
    const bool bUser = a_credentials.hUser != 0 && !a_credentials.bSystemUser;
    // A user whose login method is unknown (null) fails here as well when the entry asks for one.
    if (entry.authAlgo.unLen > 0 && bUser &&
        (a_credentials.strUsedAlgo == nullptr || std::strcmp(a_credentials.strUsedAlgo, entry.authAlgo.str) != 0)) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, FS_NO_ACCESS,
                  "HRLN_FILESYS_IsEqual( pmstrUsedAlgo, pEntry->pmstrAuthAlgo ) was FALSE:\n    User is authenticated with wrong auth algorithm\n");
    }
    if (a_pHandle->bTLSOnly && !a_credentials.bTLS) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, FS_TLS_ONLY,
                  "( a_pUserCredentials->bIsSSL == HRLN_FALSE ) was TRUE:\n    Access to ressource only allowed for SSL connection, but request "
                  "is no SSL request.\n");
    }
    // The same failed rule gives two results, so that a caller can tell a user without the right
    // from a request where nobody is logged in.
    const HRESULT32 hrRefused = a_credentials.hUser != 0 ? FS_NO_ACCESS : FS_NO_LOGIN;
    if (a_credentials.bRead) {
        if (!HRLN_FILESYS_RuleHolds(entry.read, a_credentials)) {
            return hrRefused;
        }
        a_pHandle->unFlags |= HRLN_FILESYS_FLAG_RIGHT_READ;
    }
    if (a_credentials.bWrite) {
        if (!HRLN_FILESYS_RuleHolds(entry.write, a_credentials)) {
            return hrRefused;
        }
        a_pHandle->unFlags |= HRLN_FILESYS_FLAG_RIGHT_WRITE;
        // An ETag is wanted only where content may change and the entry asks for it; during
        // start-up none is marked.
        if (a_pHandle->bCatalogETag && !HRLN_FILESYS_IsStartup()) {
            a_pHandle->unFlags |= HRLN_FILESYS_FLAG_ETAG;
        }
    }
    return FS_OK;
}

// Runs as a chain in which each step works only while the result is good, so that a failure at any
// point reaches the one place that frees the handle. The caller's pointer is null until everything
// has succeeded.
HRESULT32 HRLN_FILESYS_FileOpen(HRLN_STRARG a_strPath, const char* a_strMode, HRLN_USER_HANDLE a_hUser, HRLN_FILESYS_FILE** a_pFileHandle)
{
    HRLN_GUARD_RUNNING(MODULE_FILESYS, HRLN_FILESYS_IsShuttingDown());
    HRLN_GUARD_PTR(MODULE_FILESYS, a_pFileHandle);
    *a_pFileHandle = nullptr;
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strPath);
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strMode);
    HRLN_FILESYS_FILE* pHandle = nullptr;
    if (HRLN_IS_ERROR(HRLN_FILESYS_CreateFileHandle(&pHandle))) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_NO_MEMORY, MODULE_FILESYS), " Failed: Not enough memory to create file handle.\n");
    }
    HRLN_FILESYS_CREDENTIALS credentials;
    bool bRead = false;
    bool bWrite = false;
    // An unknown mode ends here with an error before any credentials are fetched, so it never
    // reaches the catalogue or the drive.
    HRESULT32 result = FS_ModeRights(a_strMode, &bRead, &bWrite) ? HRLN_FILESYS_GetCredentials(a_hUser, bRead, bWrite, -1, &credentials)
                                                                   : HRLN_RESULT(ST_NULL_PARAM, MODULE_FILESYS);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: Error setting security.\n");
    }
    char strPath[HRLN_FILESYS_PATH_SIZE];
    if (!HRLN_IS_ERROR(result)) {
        result = FS_CopyPath(MSTR_Raw(a_strPath), MSTR_Len(a_strPath), pHandle->strName, __func__);
        HRLN_strncpy(pHandle->strMode, a_strMode, sizeof(pHandle->strMode), sizeof(pHandle->strMode));
        // From here on there are two paths: strName keeps the name as requested, which is the key
        // of the ETag catalogue, while strPath is rewritten by the authorization.
        std::memcpy(strPath, pHandle->strName, sizeof(strPath));
    }
    uint32_t unOffset = 0;
    bool bFolder = false;
    if (!HRLN_IS_ERROR(result)) {
        result = FS_Authorize(pHandle, strPath, credentials, &unOffset, &bFolder, __func__);
    }
    // A folder is never written as a file.
    if (!HRLN_IS_ERROR(result) && bFolder && bWrite) {
        // This has to be refused before the file is opened, because a "w" open would already have
        // created or emptied the file.
        result = FS_NOT_FOUND;
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_FILESYS_CreateLocalPath(pHandle, strPath);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_RETAG(HRLNP_fopen(pHandle->strLocalPath, a_strMode, &pHandle->file), MODULE_FILESYS);
    }
    // A file named as a folder ("/x.txt/") is not there: the drives would
    // open it (they drop trailing separators), nginx does not.
    if (!HRLN_IS_ERROR(result) && bFolder) {
        result = FS_NOT_FOUND;
    }
    if (!HRLN_IS_ERROR(result)) {
        // The length must be known before the key check below, which uses it to decide how many
        // bytes to read and whether it has seen the whole file.
        result = HRLN_RETAG(HRLNP_filelength(pHandle->file, &pHandle->unFileLength), MODULE_FILESYS);
        pHandle->unFlags |= HRLN_IS_ERROR(result) ? 0u : static_cast<uint32_t>(HRLN_FILESYS_FLAG_VALID_LENGTH);
    }
    if (!HRLN_IS_ERROR(result)) {
        // Needs the open file, as it may judge by content. A key is reported as not found, so the
        // answer does not tell that the file exists.
        result = HRLN_FILESYS_WithholdKey(pHandle, a_strMode);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_FILESYS, "FileOpen failed for path %.*s\n", static_cast<int>(MSTR_Len(a_strPath)),
                 MSTR_Raw(a_strPath));
        HRLN_FILESYS_FreeFileHandle(&pHandle);
        return result;
    }
    // The result of the start is not looked at: an ETag that cannot be started does not make the
    // open fail.
    if (!HRLN_FILESYS_IsStartup() && a_strMode[0] != 'r') {
        HRLN_FILESYS_ETAG_Init(pHandle);
    }
    *a_pFileHandle = pHandle;
    return FS_OK;
}

// With a storage kind the path is resolved without looking at user or write flag. Without one it
// is a web path and passes the same authorization as an open, using a temporary handle that merely
// collects the results.
HRESULT32 HRLN_FILESYS_GetLocalPath(const char* a_strPath, const char* a_strKind, HRLN_USER_HANDLE a_hUser, uint32_t a_bWrite,
                                    uint32_t a_unSize, char* a_strBuffer)
{
    HRLN_GUARD_RUNNING(MODULE_FILESYS, HRLN_FILESYS_IsShuttingDown());
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strPath);
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strBuffer);
    HRLN_GUARD_SCALAR(MODULE_FILESYS, a_unSize);
    // Emptied first, so that a refused web path leaves an empty string and not the buffer's old
    // content.
    a_strBuffer[0] = '\0';
    if (a_strKind != nullptr) {
        // Storage files are reached without access test: nothing may lead out of the storage area.
        if (HRLNP_FILE_HasParentSegment(a_strKind) || HRLNP_FILE_HasParentSegment(a_strPath)) {
            HRLN_FAIL(HRLN_LVL_FILE, FS_NOT_FOUND, "Directory traversal attempt: %s:%s\n", a_strKind, a_strPath);
        }
        return HRLN_RETAG(HRLN_FILESYS_GetStoragePath(a_strPath, a_strKind, a_unSize, a_strBuffer), MODULE_FILESYS);
    }
    HRLN_FILESYS_FILE handle = {};
    HRLN_FILESYS_CREDENTIALS credentials;
    // Exactly one right is asked for: a_bWrite set tests the write rule alone, so a file may be
    // located for writing by a user who may not read it.
    HRESULT32 result = HRLN_FILESYS_GetCredentials(a_hUser, a_bWrite == 0, a_bWrite != 0, -1, &credentials);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Error setting security.\n");
    }
    char strPath[HRLN_FILESYS_PATH_SIZE];
    uint32_t unOffset = 0;
    bool bFolder = false;
    result = FS_CopyPath(a_strPath, static_cast<uint32_t>(std::strlen(a_strPath)), strPath, __func__);
    if (!HRLN_IS_ERROR(result)) {
        result = FS_Authorize(&handle, strPath, credentials, &unOffset, &bFolder, __func__);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_FILESYS_CreateLocalPath(&handle, strPath);
    }
    // The terminator needs room too: with a_unSize 8 a path of 7 characters fits and one of 8 is
    // refused.
    if (!HRLN_IS_ERROR(result) && std::strlen(handle.strLocalPath) >= a_unSize) {
        result = FS_TOO_LONG;
        HRLN_BAILOUT(HRLN_LVL_FILE, result, "path too long: %s\n", handle.strLocalPath);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, result, " Failed: Cannot open file.\n");
    }
    std::memcpy(a_strBuffer, handle.strLocalPath, std::strlen(handle.strLocalPath) + 1);
    return FS_OK;
}

HRESULT32 HRLN_FILESYS_DeleteFile(const char* a_strPath, const char* a_strKind, HRLN_USER_HANDLE a_hUser)
{
    HRLN_GUARD_RUNNING(MODULE_FILESYS, HRLN_FILESYS_IsShuttingDown());
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strPath);
    char strLocal[HRLN_FILESYS_PATH_SIZE];
    // The 1 asks for the write right, so deleting a web file takes the same right as changing it.
    HRESULT32 result = HRLN_FILESYS_GetLocalPath(a_strPath, a_strKind, a_hUser, 1, sizeof(strLocal), strLocal);
    if (!HRLN_IS_ERROR(result) && a_strKind == nullptr) {
        // Has to run before the deletion and takes the path as requested, since that is the
        // catalogue's key. Storage files are left out, and the result does not hold up the
        // deletion.
        HRLN_FILESYS_ETAG_DeleteFile(a_strPath, a_hUser);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_RETAG(HRLNP_Delete(strLocal), MODULE_FILESYS);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: Delete File failed.\n");
        }
    }
    if (HRLN_IS_ERROR(result)) {
        if (a_strKind != nullptr) {
            HRLN_LOG(HRLN_LVL_FILE, MODULE_FILESYS, "HRLN_FILESYS_DeleteFile failed for %s:%s\n", a_strKind, a_strPath);
        } else {
            HRLN_LOG(HRLN_LVL_FILE, MODULE_FILESYS, "HRLN_FILESYS_DeleteFile failed for %s\n", a_strPath);
        }
    }
    return result;
}

// Web searches build one find handle step by step: split the path, authorize the directory for
// reading, form the local search text, fetch the first entry and mark it. Storage searches leave
// early with a plain handle, whose entries get no marks.
HRESULT32 HRLN_FILESYS_FindFirst(const char* a_strPath, const char* a_strKind, HRLN_USER_HANDLE a_hUser, HRLNP_FINDDATA* a_pFindData,
                                 HRLN_FILESYS_FIND** a_ppFindHandle)
{
    HRLN_GUARD_RUNNING(MODULE_FILESYS, HRLN_FILESYS_IsShuttingDown());
    HRLN_GUARD_PTR(MODULE_FILESYS, a_ppFindHandle);
    *a_ppFindHandle = nullptr;
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strPath);
    HRLN_GUARD_PTR(MODULE_FILESYS, a_pFindData);
    if (a_strKind != nullptr) {
        char strSpec[HRLN_FILESYS_PATH_SIZE];
        const HRESULT32 result = HRLN_FILESYS_GetLocalPath(a_strPath, a_strKind, a_hUser, 0, sizeof(strSpec), strSpec);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Error getting system section path.\n");
        }
        return HRLN_FILESYS_PlainFindFirst(strSpec, a_pFindData, a_ppFindHandle);
    }
    HRLN_FILESYS_FIND* pFind = nullptr;
    // The pattern is empty for now, because the local directory it belongs to is known only after
    // the authorization.
    HRESULT32 result = HRLN_FILESYS_NewFindHandle("", &pFind);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Creating FindHandle failed\n");
    }
    // HRLN_FILESYS_FindNext goes by this flag to decide whether entries need marks, and uses the
    // user stored next to it.
    pFind->bCatalogChecked = true;
    pFind->hUser = a_hUser;
    // The path names a directory, or ends in a pattern for its entries.
    char strDir[HRLN_FILESYS_PATH_SIZE];
    const char* strPattern = "*";
    result = FS_CopyPath(a_strPath, static_cast<uint32_t>(std::strlen(a_strPath)), strDir, __func__);
    char* pLast = std::strrchr(strDir, '/');
    if (!HRLN_IS_ERROR(result) && pLast != nullptr && std::strpbrk(pLast + 1, "*?") != nullptr) {
        // The pattern points into the caller's string, since the copy is cut in the next step and
        // later rewritten by the authorization.
        strPattern = a_strPath + (pLast + 1 - strDir);
        pLast[1] = '\0';
    }
    // The directory itself, not what lies below it (an ANY entry's).
    const size_t unDir = std::strlen(strDir);
    // "/docs/" becomes "/docs", but the root must stay "/", as an empty path would name nothing.
    if (unDir > 1 && strDir[unDir - 1] == '/') {
        strDir[unDir - 1] = '\0';
    }
    HRLN_FILESYS_CREDENTIALS credentials;
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_FILESYS_GetCredentials(a_hUser, true, false, -1, &credentials);
    }
    if (!HRLN_IS_ERROR(result)) {
        bool bFolder = false;
        result = FS_Authorize(&pFind->file, strDir, credentials, &pFind->unLookupOffset, &bFolder, __func__);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_VERBOSE, result, " Failed: Authorization failed.\n");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        // Kept only now, after the authorization has expanded aliases in strDir; the entries'
        // catalogue paths are built on it together with the lookup offset.
        std::memcpy(pFind->strDirPath, strDir, sizeof(pFind->strDirPath));
        result = HRLN_FILESYS_CreateLocalPath(&pFind->file, strDir);
        const char* strLocal = pFind->file.strLocalPath;
        const size_t unLocal = std::strlen(strLocal);
        const bool bSlash = unLocal > 0 && strLocal[unLocal - 1] != '/';
        const int nLength = std::snprintf(pFind->file.strName, sizeof(pFind->file.strName), "%s%s%s", strLocal, bSlash ? "/" : "", strPattern);
        if (!HRLN_IS_ERROR(result) && (nLength < 0 || static_cast<size_t>(nLength) >= sizeof(pFind->file.strName))) {
            result = FS_TOO_LONG;
        }
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: Error building WWW Root path.\n");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_FILESYS_InternalFindFirst(pFind, a_pFindData);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_VERBOSE, result, " Failed: Cannot Find directory entries.\n");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        // Replaces the directory's rights, left on the handle by the authorization, with those of
        // the first entry.
        result = FS_SetAccessFlags(pFind, a_pFindData);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FILESYS_InternalFindClose(&pFind);
        return result;
    }
    *a_ppFindHandle = pFind;
    return FS_OK;
}

HRESULT32 HRLN_FILESYS_FindNext(HRLN_FILESYS_FIND* a_pFindHandle, uintptr_t /*a_unReserved*/, HRLNP_FINDDATA* a_pFindData)
{
    HRLN_GUARD_PTR(MODULE_FILESYS, a_pFindHandle);
    HRLN_GUARD_PTR(MODULE_FILESYS, a_pFindData);
    const HRESULT32 result = HRLN_FILESYS_InternalFindNext(a_pFindHandle, a_pFindData);
    // Plain searches have no user or directory to judge by and return the entry as found. For
    // checked ones the credentials are fetched anew with every entry, so a change of the user's
    // groups shows while the listing runs.
    if (HRLN_IS_ERROR(result) || !a_pFindHandle->bCatalogChecked) {
        return result;
    }
    return FS_SetAccessFlags(a_pFindHandle, a_pFindData);
}

HRESULT32 HRLN_FILESYS_FindClose(HRLN_FILESYS_FIND* a_pFindHandle)
{
    HRLN_GUARD_PTR(MODULE_FILESYS, a_pFindHandle);
    // Only the local parameter's address is passed on. The caller's pointer keeps its value and
    // must not be used again.
    HRLN_FILESYS_InternalFindClose(&a_pFindHandle);
    return FS_OK;
}

// Describes the entry found last. Read, write and TLS come from the handle and were decided for
// the user who began the search; a_hUser matters for the method rights alone. a_punMethodRights
// must have room for HRLN_FILESYS_METHOD_COUNT values in the order of HRLN_FILESYS_METHOD_NAMES,
// so GET is at index 3.
HRESULT32 HRLN_FILESYS_GetFindRightsInfo(HRLN_FILESYS_FIND* a_pFindHandle, HRLN_USER_HANDLE a_hUser, uint32_t* a_pbRead,
                                         uint32_t* a_pbWrite, uint32_t* a_pbSslOnly, MSTR* a_pmstrAuthAlgo,
                                         uint32_t* a_punMethodRights, uint32_t* a_punExtra)
{
    HRLN_FILESYS_FIND* pFindHandle = a_pFindHandle;
    HRLN_GUARD_PTR(MODULE_FILESYS, pFindHandle);
    const HRLN_FILESYS_CATALOG_ENTRY* pRightsEntry = pFindHandle->file.pCatalogEntry;
    // Fails for handles without a catalogue entry, as there are no rules to report.
    HRLN_GUARD_PTR(MODULE_FILESYS, pRightsEntry);
    const HRLN_FILESYS_CATALOG_ENTRY& entry = *pRightsEntry;
    HRLN_FILESYS_GetFileRightsInfo(&pFindHandle->file, a_pbRead, a_pbWrite, a_pbSslOnly, a_pmstrAuthAlgo);
    // An entry that names no login method reports the server's default one, so the caller gets a
    // method in either case.
    if (a_pmstrAuthAlgo != nullptr && a_pmstrAuthAlgo->unLength == 0) {
        *a_pmstrAuthAlgo = MSTR_View(HRLN_HTTPSEC_DEFAULT_METHOD);
    }
    if (a_punMethodRights != nullptr) {
        // A method without rule counts as allowed.
        HRLN_FILESYS_CREDENTIALS credentials;
        // Failing credentials do not end the query: methods with a rule are then reported as not
        // allowed, those without one still as allowed.
        const bool bKnown = !HRLN_IS_ERROR(HRLN_FILESYS_GetCredentials(a_hUser, false, false, -1, &credentials));
        for (uint32_t i = 0; i < HRLN_FILESYS_METHOD_COUNT; ++i) {
            const HRLN_FILESYS_RULE& rule = entry.aMethods[i];
            a_punMethodRights[i] = !HRLN_FILESYS_RuleDefined(rule) || (bKnown && (credentials.bSkipCheck || HRLN_FILESYS_RuleHolds(rule, credentials)));
        }
    }
    if (a_punExtra != nullptr) {
        *a_punExtra = (entry.unFlags & HRLN_FILESYS_ENTRY_METHODS) != 0 ? 1 : 0;
    }
    return FS_OK;
}

// Reads back what the last test left on the handle and decides nothing anew. Each output may be
// null when the caller does not need it.
HRESULT32 HRLN_FILESYS_GetFileRightsInfo(HRLN_FILESYS_FILE* a_pFileHandle, uint32_t* a_pbRead, uint32_t* a_pbWrite, uint32_t* a_pbSslOnly,
                                         MSTR* a_pmstrAuthAlgo)
{
    HRLN_FILESYS_FILE* pFileHandle = a_pFileHandle;
    HRLN_GUARD_PTR(MODULE_FILESYS, pFileHandle);
    if (a_pbRead != nullptr) {
        *a_pbRead = (pFileHandle->unFlags & HRLN_FILESYS_FLAG_RIGHT_READ) != 0 ? 1 : 0;
    }
    if (a_pbWrite != nullptr) {
        *a_pbWrite = (pFileHandle->unFlags & HRLN_FILESYS_FLAG_RIGHT_WRITE) != 0 ? 1 : 0;
    }
    if (a_pbSslOnly != nullptr) {
        *a_pbSslOnly = pFileHandle->bTLSOnly ? 1 : 0;
    }
    if (a_pmstrAuthAlgo != nullptr) {
        *a_pmstrAuthAlgo = MSTR_View(pFileHandle->strAuthAlgo);
    }
    return FS_OK;
}

HRESULT32 HRLN_FILESYS_SetLocked(const char* a_strPath)
{
    HRLN_GUARD_PTR(MODULE_FILESYS, a_strPath);
    return HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_FILESYS);
}

// Decides a request by the method rules alone; read and write rules are not tested here.
// ST_IGNORED means that the entry has no such rules and the decision lies elsewhere. Once one of
// GET, POST, PUT or DELETE has a rule, a verb without its own is refused.
HRESULT32 HRLN_FILESYS_AuthorizeECB(ECB* a_pECB)
{
    HRLN_GUARD_RUNNING(MODULE_FILESYS, HRLN_FILESYS_IsShuttingDown());
    HRLN_GUARD_PTR(MODULE_FILESYS, a_pECB);
    constexpr HRESULT32 FS_NOTHING_TO_DECIDE = HRLN_RESULT(ST_IGNORED, MODULE_FILESYS);
    // The rights of the entry whose file the path names, aliases expanded.
    char strPath[HRLN_FILESYS_PATH_SIZE];
    // Works on a copy, because the path is rewritten in place and the request must keep its own.
    HRLN_strncpy(strPath, a_pECB->strPath, sizeof(strPath), sizeof(strPath));
    const HRLN_FILESYS_CATALOG_ENTRY* pEntry = nullptr;
    uint32_t unOffset = 0;
    bool bFolder = false;
    HRESULT32 result = HRLN_FILESYS_ConstructFinalPath(strPath, &pEntry, &unOffset, &bFolder);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    if (pEntry == nullptr || (pEntry->unFlags & HRLN_FILESYS_ENTRY_HTTP_METHODS) == 0) {
        return FS_NOTHING_TO_DECIDE;
    }
    HRLN_FILESYS_CREDENTIALS credentials;
    // TLS is taken from the connection here and not from the login, as the request itself is at
    // hand. Neither read nor write is asked for.
    result = HRLN_FILESYS_GetCredentials(a_pECB->hUser, false, false, (a_pECB->unFlags & HRLN_FLAG_TLS) != 0 ? 1 : 0, &credentials);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Authorization failed.\n");
    }
    // A missing verb becomes an empty string, matches no name and ends as a method that is not
    // allowed.
    const char* strVerb = a_pECB->strVerb != nullptr ? a_pECB->strVerb : "";
    for (uint32_t i = 0; i < HRLN_FILESYS_METHOD_COUNT; ++i) {
        if (std::strcmp(strVerb, HRLN_FILESYS_METHOD_NAMES[i]) != 0) {
            continue;
        }
        const HRLN_FILESYS_RULE& rule = pEntry->aMethods[i];
        // With a rule for GET alone, a POST matches its name at index 4, finds no rule and leaves
        // the loop for the refusal at the end. A verb missing from the names, such as HEAD, gets
        // there as well.
        if (!HRLN_FILESYS_RuleDefined(rule)) {
            break;
        }
        if (credentials.bSkipCheck || HRLN_FILESYS_RuleHolds(rule, credentials)) {
            return FS_OK;
        }
        // The result again depends on whether somebody is logged in: a known user is forbidden,
        // while for handle 0 the credentials are not sufficient.
        return HRLN_RESULT(a_pECB->hUser != 0 ? ST_FORBIDDEN : ST_NOT_SUFFICIENT, MODULE_FILESYS);
    }
    return HRLN_RESULT(ST_METHOD_NOT_ALLOWED, MODULE_FILESYS);
}
