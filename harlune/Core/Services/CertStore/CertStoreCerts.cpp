// Single certificates of a store: save with its key, load through the cache,
// test, delete, uncache, move under the CA placement rules, import a folder
// tree, and the validity and name fields the other operations read.
#include <cstdio>
#include <cstring>

#include "harlune/Config/tqm/HrlnpFile.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/CertStore/CertStoreInternal.h"
#include "harlune/Packages/Hook/Hook.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

// Turns a missing string into an empty one, so the "%.*s" log formats get a usable pointer
// together with the length from Len.
const char* Raw(HRLN_STRARG a_s)
{
    return MSTR_Raw(a_s) != nullptr ? MSTR_Raw(a_s) : "";
}
// The precision argument of "%.*s" has to be an int, so the string length is narrowed here once
// for the log calls.
int Len(HRLN_STRARG a_s)
{
    return static_cast<int>(MSTR_Len(a_s));
}

// Raises a file hook; a subscriber may set the password.
const char* HRLN_CERTSTORE_RaiseFileHook(HRLN_HOOK_REC* a_hHook, const char* a_strPath, uint32_t a_unKind)
{
    CertFileHookData data{a_strPath, a_unKind, nullptr};
    if (a_hHook != nullptr && HRLN_CERTSTORE_g_pHook != nullptr) {
        HRLN_CERTSTORE_g_pHook->Call(a_hHook, &data);
    }
    return data.strPassword;
}

// One file's content in a kind, made after the save hook.
HRESULT32 HRLN_CERTSTORE_ExportFile(CertHandle a_hCert, const char* a_strPath, uint32_t a_unKind, MSTR** a_ppmstrData)
{
    const char* strPassword = HRLN_CERTSTORE_RaiseFileHook(HRLN_CERTSTORE_g_hSaveHook, a_strPath, a_unKind);
    const HRESULT32 result = HRLN_CERTSTORE_g_pCert->ExportCert(a_hCert, a_unKind, strPassword, a_ppmstrData);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, HRLN_RETAG(result, MODULE_CERTSTORE), " Failed: Exporting certificate failed\n");
    }
    return CS_OK;
}

// Needs a non-null handle. A handle whose bIsFullCert is 0 does not count even when an X509 object
// is present, which is stricter than HRLN_CERTSTORE_HoldsCertificate.
bool HRLN_CERTSTORE_HasCert(CertHandle a_hCert)
{
    return a_hCert->pX509Cert != nullptr && a_hCert->bIsFullCert != 0;
}

// Needs a non-null handle. The same bIsFullCert condition applies as for the certificate test, so
// a key in a handle without that mark is treated as absent by both load and save.
bool HRLN_CERTSTORE_HasPrivateKey(CertHandle a_hCert)
{
    return a_hCert->pEVPKey != nullptr && a_hCert->bIsFullCert != 0;
}

// STORE_LoadCert: one file into a new handle or, for a key, into the given one.
HRESULT32 HRLN_CERTSTORE_STORE_LoadCert(CertHandle a_hExisting, const char* a_strPath, const char* a_strPassword, CertHandle* a_phCert,
                                        bool* a_pbPublicKey)
{
    char* pbyBuffer = nullptr;
    uint32_t unLength = 0;
    HRESULT32 result = HRLN_CERTSTORE_CMN_ReadCertFile(a_strPath, &pbyBuffer, &unLength);
    // A file that reads without error but has no content is turned into CS_MISSING, so the import
    // below does not see an empty buffer.
    if (!HRLN_IS_ERROR(result) && (unLength == 0 || pbyBuffer == nullptr)) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, CS_MISSING, "(unBufferLen == 0) || (pbyBuffer == HRLN_NULL) was TRUE:\n    loaded certfile is empty\n");
        result = CS_MISSING;
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_CERTSTORE_MemDelete(pbyBuffer);
        return HRLN_RETAG(result, MODULE_CERTSTORE);
    }
    uint32_t unKind = 0;
    // Only the part after the last slash goes to the type check: for "/store/a.crt" that is
    // "a.crt". Without a slash the whole path is the name.
    const char* strBase = std::strrchr(a_strPath, '/') != nullptr ? std::strrchr(a_strPath, '/') + 1 : a_strPath;
    result = HRLN_CERTSTORE_STORE_GetFileType(strBase, pbyBuffer, unLength, &unKind);
    if (HRLN_IS_ERROR(result)) {
        // HRLN_FAIL leaves the function, so the buffer has to be released before it.
        HRLN_CERTSTORE_MemDelete(pbyBuffer);
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: not a certfile\n");
    }
    const char* strPassword = a_strPassword;
    // A null password means the load hook is asked. This has to wait until the kind is known,
    // because the kind is part of what subscribers receive.
    if (strPassword == nullptr) {
        strPassword = HRLN_CERTSTORE_RaiseFileHook(HRLN_CERTSTORE_g_hLoadHook, a_strPath, unKind);
    }
    // The string is only a view of the file buffer, so the buffer may be deleted only after
    // ImportCert has returned.
    const MSTR mstrData = MSTR_View(pbyBuffer, unLength);
    CertHandle hCert = a_hExisting;
    result = HRLN_CERTSTORE_g_pCert->ImportCert(a_hExisting, &mstrData, nullptr, unKind, strPassword, &hCert);
    HRLN_CERTSTORE_MemDelete(pbyBuffer);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, HRLN_RETAG(result, MODULE_CERTSTORE), " Failed: Importing Cert failed\n");
    }
    *a_phCert = hCert;
    if (a_pbPublicKey != nullptr) {
        *a_pbPublicKey = unKind == HRLN_CERT_KIND_PUBKEY_PEM;
    }
    return CS_OK;
}

// The certificate of one store with its key as the key mode asks. A missing or
// unusable key with mode 2 answers not found and releases the handle.
HRESULT32 HRLN_CERTSTORE_LoadFromStore(const char* a_strStore, HRLN_STRARG a_strCertName, const char* a_strDefaultExt, uint32_t a_unKeyMode,
                                       CertHandle* a_phCert)
{
    char strPath[HRLN_CERTSTORE_PATH_SIZE];
    // Remembers where the extension starts in strPath, so that the sibling key path can later be
    // made by replacing just that part.
    uint32_t unExtPos = 0;
    HRESULT32 result = HRLN_CERTSTORE_CMN_BuildFilePath(strPath, sizeof(strPath), &unExtPos, a_strDefaultExt, a_strStore, a_strCertName);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: invalid store or file name\n");
    }
    CertHandle hCert = nullptr;
    bool bPublicKey = false;
    result = HRLN_CERTSTORE_STORE_LoadCert(nullptr, strPath, nullptr, &hCert, &bPublicKey);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Loading cert failed\n");
    }
    // A file that contains its own key, as a container can, is complete in each key mode, so no
    // sibling file is looked up.
    if (HRLN_CERTSTORE_HasPrivateKey(hCert)) {
        HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "CERTSTORE_LoadCert: key contained in %s, loaded !\n", strPath);
        *a_phCert = hCert;
        return CS_OK;
    }
    // A bare public key has no private key to pair with, so it is returned as it is, even under
    // KEY_REQUIRED.
    if (bPublicKey) {
        HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "CERTSTORE_LoadCert: public key loaded from %s\n", strPath);
        *a_phCert = hCert;
        return CS_OK;
    }
    if (a_unKeyMode == HRLN_CERTSTORE_KEY_NONE) {
        *a_phCert = hCert;
        return CS_OK;
    }
    // From here CS_OK stands for "no key file found", and KEY_UNREADABLE replaces it when a key
    // file exists but gives no usable key. Only KEY_IF_PRESENT passes this difference on to the
    // caller.
    result = CS_OK;
    // Rewrites strPath in place, so from this point it names the key file: a path ending in
    // "a.crt" now ends in "a.KEY".
    if (!HRLN_IS_ERROR(HRLN_CERTSTORE_UpdateFilePath(strPath, sizeof(strPath), unExtPos, "KEY")) && HRLN_CERTSTORE_CertFileExists(strPath)) {
        CertHandle hWithKey = hCert;
        // The key is imported into the handle that already holds the certificate. A successful
        // import is not enough; the handle must really own a private key afterwards.
        if (!HRLN_IS_ERROR(HRLN_CERTSTORE_STORE_LoadCert(hCert, strPath, nullptr, &hWithKey, nullptr)) && HRLN_CERTSTORE_HasPrivateKey(hCert)) {
            *a_phCert = hCert;
            return CS_OK;
        }
        HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "invalid private key found : %s\n", strPath);
        result = HRLN_CERTSTORE_KEY_UNREADABLE;
    }
    // The certificate is handed out even if its key could not be read, with the result telling the
    // two cases apart. moveCert depends on this to refuse a move that would leave the key behind.
    if (a_unKeyMode == HRLN_CERTSTORE_KEY_IF_PRESENT) {
        *a_phCert = hCert;
        return result;
    }
    // The required key is missing or unusable, so the certificate is released before leaving. The
    // not found answer lets the search in STORE_LoadCertEx go on to the next store.
    HRLN_CERTSTORE_g_pCert->FreeCert(&hCert);
    return HRLN_CERTSTORE_NOT_FOUND;
}

// Tests for the file only, without opening it. A name from which no path can be built counts as
// not present.
bool HRLN_CERTSTORE_StoreHasCert(const char* a_strStore, HRLN_STRARG a_strCertName, const char* a_strDefaultExt)
{
    char strPath[HRLN_CERTSTORE_PATH_SIZE];
    return !HRLN_IS_ERROR(HRLN_CERTSTORE_CMN_BuildFilePath(strPath, sizeof(strPath), nullptr, a_strDefaultExt, a_strStore, a_strCertName)) &&
           HRLN_CERTSTORE_CertFileExists(strPath);
}

}  // namespace

// Accepts a null handle and looks only at the X509 object, without asking for a full certificate.
bool HRLN_CERTSTORE_HoldsCertificate(CertHandle a_hCert)
{
    return a_hCert != nullptr && a_hCert->pX509Cert != nullptr;
}

// ---- save ------------------------------------------------------------------------------------------------------

HRESULT32 HRLN_CERTSTORE_SaveCertToStore(CertHandle a_hCert, HRLN_STRARG a_strStore, HRLN_STRARG a_strCertName, uint32_t a_bOverwrite,
                                         uint32_t a_bWithKey, HRLN_USER_HANDLE)
{
    HRLN_GUARD_RUNNING(MODULE_CERTSTORE, HRLN_CERTSTORE_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_hCert);
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_strStore);
    if (MSTR_Len(a_strCertName) == 0) {
        HRLN_FAIL(HRLN_LVL_PARAM, CS_INVALID, " Null Parameter: a_pmstrCertName\n");
    }
    HRLN_LOG(HRLN_LVL_INFO, MODULE_CERTSTORE, "CERTSTORE_SaveCertToStore '%.*s/%.*s'\n", Len(a_strStore), Raw(a_strStore), Len(a_strCertName),
             Raw(a_strCertName));
    if (HRLN_CERTSTORE_MGT_FindStore(a_strStore) == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_CERTSTORE_NOT_FOUND, " Failed: invalid store name\n");
    }
    // The cached copy goes before the file changes, so the next load reads the disk instead of
    // returning the old certificate. If the save fails later, the entry is merely reloaded from
    // the unchanged file on the next request.
    HRLN_CERTSTORE_MGT_RemoveCachedCert(a_strStore, a_strCertName);
    char strPath[HRLN_CERTSTORE_PATH_SIZE];
    uint32_t unExtPos = 0;
    HRESULT32 result = HRLN_CERTSTORE_CMN_BuildFilePath(strPath, sizeof(strPath), &unExtPos, "CRT", a_strStore, a_strCertName);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: invalid store or cert name\n");
    }
    uint32_t unKind = 0;
    // No content exists yet, so the kind follows from the path alone. It decides the format in
    // which the certificate is exported.
    result = HRLN_CERTSTORE_STORE_GetFileType(strPath, nullptr, 0, &unKind);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: unknown extension\n");
    }
    char strKeyPath[HRLN_CERTSTORE_PATH_SIZE];
    // The key path starts as a copy of the certificate path and differs only in its extension,
    // which keeps the pair together under one name.
    std::memcpy(strKeyPath, strPath, sizeof(strKeyPath));
    const bool bCert = HRLN_CERTSTORE_HasCert(a_hCert);
    // A PKCS#12 file carries the key inside, so no separate key file is written next to it.
    const bool bKey = a_bWithKey != 0 && HRLN_CERTSTORE_HasPrivateKey(a_hCert) && unKind != HRLN_CERT_KIND_PKCS12;
    if (bKey && HRLN_IS_ERROR(HRLN_CERTSTORE_UpdateFilePath(strKeyPath, sizeof(strKeyPath), unExtPos, "KEY"))) {
        HRLN_FAIL(HRLN_LVL_PARAM, CS_INVALID, " Failed: invalid store or cert name\n");
    }
    // A key alone never replaces a stored key; with its certificate it replaces the stale one.
    if ((bCert && a_bOverwrite == 0 && HRLN_CERTSTORE_CertFileExists(strPath)) ||
        (!bCert && bKey && HRLN_CERTSTORE_CertFileExists(strKeyPath))) {
        // With overwrite 0, a certificate whose file exists stops here; with overwrite 1 it goes
        // on. A handle holding only a key stops here when the key file exists, even with overwrite
        // 1.
        HRLN_FAIL(HRLN_LVL_FILE, HRLN_CERTSTORE_FILE_EXISTS, "a_bOverwrite was FALSE:\n    destination certfile already exists\n");
    }
    MSTR* pmstrCert = nullptr;
    MSTR* pmstrKey = nullptr;
    if (bCert) {
        result = HRLN_CERTSTORE_ExportFile(a_hCert, strPath, unKind, &pmstrCert);
    }
    // Certificate and key are both exported before anything is written. If the key export fails,
    // the certificate export is dropped as well and just its memory is freed below.
    if (!HRLN_IS_ERROR(result) && bKey) {
        result = HRLN_CERTSTORE_ExportFile(a_hCert, strKeyPath, HRLN_CERT_KIND_PRIVKEY_PEM, &pmstrKey);
    }
    // The entries point into the exported strings and the local path buffers, so the strings may
    // be freed only after WriteCertFiles has returned. Two slots suffice: one certificate file and
    // one key file.
    CertFileWrite aFiles[2];
    uint32_t unFiles = 0;
    // A file of a key kind or a PKCS#12 file holds the key (the drive's own
    // container opens without a password).
    const bool bKeyKind = unKind == HRLN_CERT_KIND_PKCS12 || unKind == HRLN_CERT_KIND_PRIVKEY_DER || unKind == HRLN_CERT_KIND_PRIVKEY_PEM;
    if (pmstrCert != nullptr) {
        aFiles[unFiles++] = CertFileWrite{strPath, pmstrCert->strContent, pmstrCert->unLength, bKeyKind};
    }
    if (pmstrKey != nullptr) {
        aFiles[unFiles++] = CertFileWrite{strKeyPath, pmstrKey->strContent, pmstrKey->unLength, true};
    }
    if (!HRLN_IS_ERROR(result)) {
        // Both files go into a single write call. A handle with neither a full certificate nor a
        // key to save leaves unFiles at 0 and is answered with CS_INVALID.
        result = unFiles > 0 ? HRLN_CERTSTORE_CMN_WriteCertFiles(aFiles, unFiles) : CS_INVALID;
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: Storing certificate failed: %s\n", strPath);
        }
    }
    if (pmstrCert != nullptr) {
        HRLN_CERTSTORE_String()->Free(&pmstrCert);
    }
    if (pmstrKey != nullptr) {
        HRLN_CERTSTORE_String()->Free(&pmstrKey);
    }
    return HRLN_IS_ERROR(result) ? HRLN_RETAG(result, MODULE_CERTSTORE) : CS_OK;
}

// Saves the private key along with the certificate whenever the handle has one, by passing 1 for
// a_bWithKey.
HRESULT32 HRLN_CERTSTORE_SaveCert(CertHandle a_hCert, HRLN_STRARG a_strStore, HRLN_STRARG a_strCertName, uint32_t a_bOverwrite,
                                  HRLN_USER_HANDLE a_hUser)
{
    return HRLN_CERTSTORE_SaveCertToStore(a_hCert, a_strStore, a_strCertName, a_bOverwrite, 1, a_hUser);
}

// ---- load ------------------------------------------------------------------------------------------------------------

HRESULT32 HRLN_CERTSTORE_STORE_LoadCertEx(HRLN_STRARG a_strStore, uint32_t a_unMask, HRLN_STRARG a_strCertName, const char* a_strDefaultExt,
                                          uint32_t a_unKeyMode, HRLN_USER_HANDLE, CertHandle* a_phCert)
{
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_phCert);
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_strCertName);
    *a_phCert = nullptr;
    if (!a_strStore.IsMissing()) {
        // Only registered stores: a name from outside never reaches another folder.
        const CertStoreRecord* pStore = HRLN_CERTSTORE_MGT_FindStore(a_strStore);
        if (pStore == nullptr) {
            HRLN_FAIL(HRLN_LVL_PARAM, HRLN_CERTSTORE_NOT_FOUND, " Failed: invalid store name\n");
        }
        const HRESULT32 result = HRLN_CERTSTORE_LoadFromStore(pStore->strName, a_strCertName, a_strDefaultExt, a_unKeyMode, a_phCert);
        if (HRLN_HAS_STATUS(result, ST_NOT_FOUND) && a_unKeyMode == HRLN_CERTSTORE_KEY_REQUIRED) {
            HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: could not find a store containing the certificate\n");
        }
        return result;
    }
    for (uint32_t i = 0; i < HRLN_CERTSTORE_MGT_StoreCount(); ++i) {
        const CertStoreRecord* pStore = HRLN_CERTSTORE_MGT_StoreAt(i);
        // The file test keeps stores that simply lack the certificate out of the result. Without
        // it, the first store without the file would end the search with a load error.
        if ((pStore->unBehavior & a_unMask) == 0 || !HRLN_CERTSTORE_StoreHasCert(pStore->strName, a_strCertName, a_strDefaultExt)) {
            continue;
        }
        const HRESULT32 result = HRLN_CERTSTORE_LoadFromStore(pStore->strName, a_strCertName, a_strDefaultExt, a_unKeyMode, a_phCert);
        // Only a missing key under KEY_REQUIRED moves the search on; another error is returned at
        // once. If store 0 has the certificate without a key and store 1 has it with one,
        // KEY_REQUIRED yields store 1 and KEY_IF_PRESENT yields store 0.
        if (!(HRLN_HAS_STATUS(result, ST_NOT_FOUND) && a_unKeyMode == HRLN_CERTSTORE_KEY_REQUIRED)) {
            return result;
        }
    }
    HRLN_FAIL(HRLN_LVL_FILE, HRLN_CERTSTORE_NOT_FOUND, " Failed: could not find a store containing the certificate\n");
}

// Looks in the cache first and then on disk, but does not fill the cache itself; LoadCertFromStore
// does that. HRLN_CERTSTORE_EXISTED tells the caller that the handle came from the cache.
HRESULT32 HRLN_CERTSTORE_STORE_LoadCertFromStore(HRLN_STRARG a_strStore, HRLN_STRARG a_strCertName, CertHandle* a_phCert)
{
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_phCert);
    *a_phCert = nullptr;
    if (MSTR_Len(a_strCertName) == 0) {
        HRLN_FAIL(HRLN_LVL_PARAM, CS_INVALID, "MSTR_Len(a_pmstrCertName)>0 was FALSE:\n    certname is empty\n");
    }
    // The cache is keyed by store and certificate name, so a call without a store name skips it
    // and searches the stores.
    if (!a_strStore.IsMissing()) {
        if (HRLN_CERTSTORE_MGT_FindStore(a_strStore) == nullptr) {
            HRLN_FAIL(HRLN_LVL_PARAM, HRLN_CERTSTORE_NOT_FOUND, " Failed: invalid store name\n");
        }
        if (!HRLN_IS_ERROR(HRLN_CERTSTORE_MGT_GetCachedCert(a_strStore, a_strCertName, a_phCert))) {
            return HRLN_CERTSTORE_EXISTED;
        }
    }
    // The ANY mask matters only when the store name is missing. A key is loaded if there is one,
    // but its absence is no failure.
    return HRLN_CERTSTORE_STORE_LoadCertEx(a_strStore, HRLN_CERTSTORE_ANY, a_strCertName, "CRT", HRLN_CERTSTORE_KEY_IF_PRESENT,
                                           HRLN_CERTSTORE_g_hSystemUser, a_phCert);
}

HRESULT32 HRLN_CERTSTORE_LoadCertFromStore(HRLN_STRARG a_strStore, HRLN_STRARG a_strCertName, CertHandle* a_phCert)
{
    HRLN_GUARD_RUNNING(MODULE_CERTSTORE, HRLN_CERTSTORE_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_phCert);
    HRLN_LOG(HRLN_LVL_INFO, MODULE_CERTSTORE, "CERTSTORE_LoadCertFromStore '%.*s/%.*s'\n", Len(a_strStore), Raw(a_strStore), Len(a_strCertName),
             Raw(a_strCertName));
    const HRESULT32 result = HRLN_CERTSTORE_STORE_LoadCertFromStore(a_strStore, a_strCertName, a_phCert);
    if (HRLN_IS_ERROR(result)) {
        // A failed call must not leave a handle with the caller, so one that was already delivered
        // is released here.
        if (*a_phCert != nullptr) {
            HRLN_CERTSTORE_g_pCert->FreeCert(a_phCert);
        }
        return result;
    }
    // Only a freshly loaded certificate of a named store is cached. One with the ST_EXISTED status
    // is already there, and one found by searching has no store name to file it under.
    if (!HRLN_HAS_STATUS(result, ST_EXISTED) && !a_strStore.IsMissing()) {
        HRLN_CERTSTORE_MGT_SetCertToCache(a_strStore, a_strCertName, *a_phCert);  // stores without a cache ignore it
    }
    return result;
}

// Works on a plain path, apart from stores and cache, and does not look for a sibling key file.
// ImportFile therefore adds the key in a second step.
HRESULT32 HRLN_CERTSTORE_LoadCertFromFile(const char* a_strPath, HRLN_USER_HANDLE, CertHandle* a_phCert)
{
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_strPath);
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_phCert);
    HRLN_LOG(HRLN_LVL_INFO, MODULE_CERTSTORE, "CERTSTORE_LoadCertFromFile '%s'\n", a_strPath);
    *a_phCert = nullptr;
    return HRLN_CERTSTORE_STORE_LoadCert(nullptr, a_strPath, nullptr, a_phCert, nullptr);
}

// ---- test, delete, uncache -----------------------------------------------------------------------------------------

HRESULT32 HRLN_CERTSTORE_ExistsCertInStore(HRLN_STRARG a_strStore, HRLN_STRARG a_strCertName, HRLN_USER_HANDLE, uint32_t* a_pbExists)
{
    HRLN_GUARD_RUNNING(MODULE_CERTSTORE, HRLN_CERTSTORE_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_pbExists);
    *a_pbExists = 0;
    if (HRLN_CERTSTORE_MGT_FindStore(a_strStore) == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_CERTSTORE_NOT_FOUND, " Failed: invalid store name\n");
    }
    char strPath[HRLN_CERTSTORE_PATH_SIZE];
    const HRESULT32 result = HRLN_CERTSTORE_CMN_BuildFilePath(strPath, sizeof(strPath), nullptr, "CRT", a_strStore, a_strCertName);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: invalid store or file name\n");
    }
    *a_pbExists = HRLN_CERTSTORE_CertFileExists(strPath) ? 1 : 0;
    HRLN_LOG(HRLN_LVL_INFO, MODULE_CERTSTORE, "CERTSTORE_ExistsCertInStore '%.*s/%.*s' : %d\n", Len(a_strStore), Raw(a_strStore),
             Len(a_strCertName), Raw(a_strCertName), static_cast<int>(*a_pbExists));
    return CS_OK;
}

HRESULT32 HRLN_CERTSTORE_DeleteCertFromStore(HRLN_STRARG a_strStore, HRLN_STRARG a_strCertName, HRLN_USER_HANDLE)
{
    HRLN_GUARD_RUNNING(MODULE_CERTSTORE, HRLN_CERTSTORE_g_bShuttingDown);
    HRLN_LOG(HRLN_LVL_INFO, MODULE_CERTSTORE, "CERTSTORE_DeleteCertFromStore '%.*s/%.*s'\n", Len(a_strStore), Raw(a_strStore),
             Len(a_strCertName), Raw(a_strCertName));
    if (HRLN_CERTSTORE_MGT_FindStore(a_strStore) == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_CERTSTORE_NOT_FOUND, " Failed: invalid store name\n");
    }
    // The cache entry is dropped before the files, otherwise a later load could still return the
    // deleted certificate.
    HRLN_CERTSTORE_MGT_RemoveCachedCert(a_strStore, a_strCertName);
    char strPath[HRLN_CERTSTORE_PATH_SIZE];
    uint32_t unExtPos = 0;
    HRESULT32 result = HRLN_CERTSTORE_CMN_BuildFilePath(strPath, sizeof(strPath), &unExtPos, "CRT", a_strStore, a_strCertName);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: invalid store or cert name\n");
    }
    // A write-protected drive keeps the file: that is said as the storage's
    // failure, anything else as a failed deletion.
    const auto failure = [](HRESULT32 a_deleted) {
        return HRLN_HAS_STATUS(a_deleted, ST_READ_ONLY) ? HRLN_RETAG(a_deleted, MODULE_CERTSTORE) : CS_FAILED;
    };
    // A file that is already gone counts as deleted, so deleting the same name again succeeds.
    HRESULT32 deleted = HRLN_CERTSTORE_CertFileExists(strPath) ? HRLN_CERTSTORE_CMN_DeleteCertFile(strPath) : CS_OK;
    if (HRLN_IS_ERROR(deleted)) {
        // Leaves before the key is touched, so a certificate that could not be deleted keeps its
        // key.
        HRLN_FAIL(HRLN_LVL_FILE, failure(deleted), " Failed: Deleting cert failed\n");
    }
    // The same buffer is turned into the key path. If that is not possible, the key counts as
    // absent and the deletion as complete.
    result = HRLN_CERTSTORE_UpdateFilePath(strPath, sizeof(strPath), unExtPos, "KEY");
    deleted = !HRLN_IS_ERROR(result) && HRLN_CERTSTORE_CertFileExists(strPath) ? HRLN_CERTSTORE_CMN_DeleteCertFile(strPath) : CS_OK;
    if (HRLN_IS_ERROR(deleted)) {
        HRLN_FAIL(HRLN_LVL_FILE, failure(deleted), " Failed: Deleting key failed.\n");
    }
    return CS_OK;
}

// Leaves the files alone; the next load of this name reads the disk again.
HRESULT32 HRLN_CERTSTORE_UncacheCert(HRLN_STRARG a_strStore, HRLN_STRARG a_strCertName)
{
    if (MSTR_Len(a_strCertName) == 0) {
        HRLN_FAIL(HRLN_LVL_PARAM, CS_INVALID, " Null Parameter: a_pmstrCertName\n");
    }
    HRLN_LOG(HRLN_LVL_INFO, MODULE_CERTSTORE, "HRLN_CERTSTORE_UncacheCert '%.*s/%.*s'\n", Len(a_strStore), Raw(a_strStore), Len(a_strCertName),
             Raw(a_strCertName));
    if (HRLN_CERTSTORE_MGT_FindStore(a_strStore) == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_CERTSTORE_NOT_FOUND, " Failed: invalid store name\n");
    }
    return HRLN_CERTSTORE_MGT_RemoveCachedCert(a_strStore, a_strCertName);
}

// ---- fields ---------------------------------------------------------------------------------------------------------------

HRESULT32 HRLN_CERTSTORE_NameText(CertHandle a_hCert, uint32_t a_unField, uint32_t a_unAttribute, char* a_strText, uint32_t a_unSize)
{
    // Needs a buffer of at least one byte. It is terminated up front because
    // CheckCACertDestination ignores the result and reads the text. A field the certificate lacks
    // is no error: it gives an empty text and CS_OK.
    a_strText[0] = '\0';
    const HRESULT32 result = HRLN_CERTSTORE_GetFieldValueById(a_hCert, a_unField, a_unAttribute, 0, a_unSize, a_strText);
    if (HRLN_HAS_STATUS(result, ST_NOT_FOUND)) {
        a_strText[0] = '\0';
        return CS_OK;
    }
    return result;
}

// a_unWhich selects the start or the end of the validity period. Failure to convert the value is
// reported as CS_MISSING, whatever the timer answered.
HRESULT32 HRLN_CERTSTORE_GetCertValidity(CertHandle a_hCert, uint32_t a_unWhich, HRLN_TIME* a_pTime)
{
    HRLN_OMU_VALUE tValue{};
    HRESULT32 result = HRLN_CERTSTORE_g_pCert->GetFieldValueById(a_hCert, HRLN_CERT_FORM_NATIVE | HRLN_CERT_FIELD_VALIDITY, a_unWhich, 0, &tValue);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RETAG(result, MODULE_CERTSTORE), " Failed: could not retrieve field value 'validity not after'\n");
    }
    void* pvRaw = nullptr;
    uint32_t unSize = 0;
    uint32_t unType = 0;
    HRLN_CERTSTORE_g_pOMUtils->GetRawValueEx(&tValue, &pvRaw, &unSize, &unType);
    // The raw value is cast to a packed time only after type, size and pointer have been checked;
    // otherwise UnPack could read past a shorter value.
    result = unType == HRLN_VT_LOCALTIME && unSize == sizeof(HRLN_TIME_PACKED) && pvRaw != nullptr
                 ? HRLN_CERTSTORE_Timer()->UnPack(static_cast<const HRLN_TIME_PACKED*>(pvRaw), a_pTime)
                 : CS_MISSING;
    // The cleanup has to follow UnPack, because pvRaw was obtained from tValue.
    HRLN_CERTSTORE_g_pOMUtils->CleanupValue(&tValue);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, CS_MISSING, "could not convert validity\n");
    }
    return CS_OK;
}

int32_t HRLN_CERTSTORE_RenewalThreshold()
{
    // The Cert service keeps the threshold; reading it means setting it back.
    const int32_t nThreshold = HRLN_CERTSTORE_g_pCert->SetValidityThreshold(0);
    // The first call returned the previous threshold and left 0 in force. Without this second call
    // the service would go on working with 0.
    HRLN_CERTSTORE_g_pCert->SetValidityThreshold(nThreshold);
    return nThreshold;
}

// Places the current time relative to both validity dates. a_nThreshold is how many seconds ahead
// the end is already announced as ENDING, and a_nEarlyStart how many seconds before its start a
// certificate is already accepted.
CertTimeState HRLN_CERTSTORE_TimeState(CertHandle a_hCert, int32_t a_nThreshold, int32_t a_nEarlyStart)
{
    HRLN_TIME tNotBefore{};
    HRLN_TIME tNotAfter{};
    HRLN_TIME tNow{};
    const HRLN_TIMER_IF* pTimer = HRLN_CERTSTORE_Timer();
    // Dates that cannot be read count as ended: such a certificate is unfit.
    if (HRLN_IS_ERROR(HRLN_CERTSTORE_GetCertValidity(a_hCert, HRLN_CERT_VALIDITY_NOT_BEFORE, &tNotBefore)) ||
        HRLN_IS_ERROR(HRLN_CERTSTORE_GetCertValidity(a_hCert, HRLN_CERT_VALIDITY_NOT_AFTER, &tNotAfter)) ||
        HRLN_IS_ERROR(pTimer->GetSystemTime(&tNow))) {
        return CertTimeState::ENDED;
    }
    // The offsets are added to copies of the current time rather than to the certificate's dates.
    // With a threshold of 86400, a certificate with 3600 seconds left is ENDING and one with
    // 172800 left is VALID. With an early start of 300, one that begins in 200 seconds counts as
    // started.
    HRLN_TIME tValidUntil = tNow;
    pTimer->AddSeconds(&tValidUntil, a_nThreshold);
    HRLN_TIME tStartedBy = tNow;
    pTimer->AddSeconds(&tStartedBy, a_nEarlyStart);
    int32_t nStarted = 0;
    int32_t nEnded = 0;
    int32_t nEnds = 0;
    if (HRLN_IS_ERROR(pTimer->Compare(&tNotBefore, &tStartedBy, &nStarted)) || HRLN_IS_ERROR(pTimer->Compare(&tNow, &tNotAfter, &nEnded)) ||
        HRLN_IS_ERROR(pTimer->Compare(&tValidUntil, &tNotAfter, &nEnds))) {
        return CertTimeState::ENDED;
    }
    // The end is tested first, so it outweighs the other states. The moment of not-after itself
    // already counts as ended, because equality gives 0.
    if (nEnded >= 0) {
        return CertTimeState::ENDED;
    }
    if (nStarted > 0) {
        return CertTimeState::NOT_YET_VALID;
    }
    return nEnds < 0 ? CertTimeState::VALID : CertTimeState::ENDING;
}

// True only if the certificate has started and more than a_nSecondsLeft seconds remain. ENDING
// therefore counts as false here, although the certificate has not yet expired.
bool HRLN_CERTSTORE_IsInValidityPeriod(CertHandle a_hCert, int32_t a_nSecondsLeft)
{
    return HRLN_CERTSTORE_TimeState(a_hCert, a_nSecondsLeft) == CertTimeState::VALID;
}

// ---- CA placement and move --------------------------------------------------------------------------------------------------

HRESULT32 HRLN_CERTSTORE_STORE_CheckCACertDestination(HRLN_STRARG a_strDestStore, CertHandle a_hCert)
{
    uint32_t unBehavior = 0;
    const HRESULT32 result = HRLN_CERTSTORE_MGT_GetStoreInfo(a_strDestStore, &unBehavior, nullptr);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    char strCA[16];
    // The result can be ignored: a certificate without basic constraints gives an empty text,
    // which differs from "true" and so counts as non-CA.
    HRLN_CERTSTORE_NameText(a_hCert, HRLN_CERT_FIELD_BASIC_CONSTRAINTS, 1, strCA, sizeof(strCA));
    const bool bCA = HRLN_CERTSTORE_NameEquals(strCA, "true");
    // A root is recognised by being its own issuer.
    const bool bRoot = HRLN_CERTSTORE_g_pCert->IsIssuer(a_hCert, a_hCert) != 0;
    const char* strRefusal = nullptr;
    if (!bCA && (unBehavior & (HRLN_CERTSTORE_CA | HRLN_CERTSTORE_INTERMEDIATE)) != 0) {
        strRefusal = "non-CA cert cannot be moved to CA store";
    } else if (bCA && bRoot && (unBehavior & HRLN_CERTSTORE_INTERMEDIATE) != 0) {
        strRefusal = "root CA cert cannot be moved to intermediate CA store";
    } else if (bCA && !bRoot && (unBehavior & HRLN_CERTSTORE_CA) != 0) {
        strRefusal = "intermediate CA cert cannot be moved to CA store";
    }
    if (strRefusal != nullptr) {
        HRLN_FAIL(HRLN_LVL_FILE, HRLN_CERTSTORE_CA_PLACEMENT, "%s\n", strRefusal);
    }
    return CS_OK;
}

// Moves by loading, saving under the new name and then deleting the source. Since the save exports
// anew, a destination name with another extension also changes the file format.
HRESULT32 HRLN_CERTSTORE_STORE_moveCert(HRLN_STRARG a_strSourceStore, HRLN_STRARG a_strDestStore, HRLN_STRARG a_strSourceName,
                                        HRLN_STRARG a_strDestName, uint32_t a_bCheckCAPlacement, HRLN_USER_HANDLE a_hUser)
{
    HRLN_GUARD_RUNNING(MODULE_CERTSTORE, HRLN_CERTSTORE_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_strSourceStore);
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_strSourceName);
    // An empty destination part is taken from the source. Moving "A/x.crt" with an empty store and
    // the name "y.crt" gives "A/y.crt", a rename within the store.
    const HRLN_STRARG strDestStore = MSTR_Len(a_strDestStore) > 0 ? a_strDestStore : a_strSourceStore;
    const HRLN_STRARG strDestName = MSTR_Len(a_strDestName) > 0 ? a_strDestName : a_strSourceName;
    HRLN_LOG(HRLN_LVL_INFO, MODULE_CERTSTORE, "CERTSTORE_MoveCert '%.*s/%.*s' to '%.*s/%.*s'\n", Len(a_strSourceStore), Raw(a_strSourceStore),
             Len(a_strSourceName), Raw(a_strSourceName), Len(strDestStore), Raw(strDestStore), Len(strDestName), Raw(strDestName));
    const bool bSameStore = HRLN_CERTSTORE_NameEquals(a_strSourceStore, strDestStore);
    // Has to be caught before the load and save; source and destination would be one file, and the
    // final deletion is meant for the source only.
    if (bSameStore && HRLN_CERTSTORE_NameEquals(a_strSourceName, strDestName)) {
        HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "destination is same  source!\n");
        return CS_SAME_TARGET;
    }
    CertHandle hCert = nullptr;
    HRESULT32 result = HRLN_CERTSTORE_STORE_LoadCertFromStore(a_strSourceStore, a_strSourceName, &hCert);
    if (HRLN_HAS_STATUS(result, ST_IGNORED)) {
        // Its key file exists but did not load: moving the certificate alone would lose the key.
        result = CS_FAILED;
        HRLN_BAILOUT(HRLN_LVL_FILE, result, "key of '%.*s' cannot be read, not moved\n", Len(a_strSourceName), Raw(a_strSourceName));
    }
    // A rename within one store skips the placement rules, because the certificate does not change
    // its store.
    if (!HRLN_IS_ERROR(result) && !bSameStore && a_bCheckCAPlacement != 0) {
        result = HRLN_CERTSTORE_STORE_CheckCACertDestination(strDestStore, hCert);
    }
    if (!HRLN_IS_ERROR(result)) {
        // Overwrite is 0, so an occupied destination name ends the move with the source still in
        // place.
        result = HRLN_CERTSTORE_SaveCertToStore(hCert, strDestStore, strDestName, 0, 1, a_hUser);
    }
    if (!HRLN_IS_ERROR(result)) {
        // The source goes only after the destination has been written. If this deletion fails, the
        // new copy stays and the caller gets the error.
        result = HRLN_CERTSTORE_DeleteCertFromStore(a_strSourceStore, a_strSourceName, a_hUser);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Deleting original certfile failed\n");
        }
    }
    // The handle may be set even when a later step failed, so it is released independently of the
    // result.
    if (hCert != nullptr) {
        HRLN_CERTSTORE_g_pCert->FreeCert(&hCert);
    }
    return HRLN_IS_ERROR(result) ? result : CS_OK;
}

// ---- import of a folder tree ----------------------------------------------------------------------------------------------

namespace {

// Whether the new certificate replaces the old one of the same name.
bool HRLN_CERTSTORE_ImportReplaces(CertHandle a_hNew, CertHandle a_hOld, uint32_t a_unMode, const char* a_strStore, const char* a_strFile)
{
    if (a_unMode == 0) {
        return false;
    }
    if (a_unMode == 1) {
        return true;
    }
    const uint32_t unWhich = a_unMode == 2 ? HRLN_CERT_VALIDITY_NOT_BEFORE : HRLN_CERT_VALIDITY_NOT_AFTER;
    HRLN_TIME tNew{};
    HRLN_TIME tOld{};
    // A new certificate whose date cannot be read has nothing to show against the old one, so the
    // old one stays.
    if (HRLN_IS_ERROR(HRLN_CERTSTORE_GetCertValidity(a_hNew, unWhich, &tNew))) {
        return false;
    }
    int32_t nCompare = 1;
    // An unreadable date on the old side lets the new certificate win. Equal dates, or a failed
    // comparison, keep the old one.
    if (!HRLN_IS_ERROR(HRLN_CERTSTORE_GetCertValidity(a_hOld, unWhich, &tOld)) &&
        (HRLN_IS_ERROR(HRLN_CERTSTORE_Timer()->Compare(&tNew, &tOld, &nCompare)) || nCompare <= 0)) {
        HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "skipped new %s/%s since old cert is newer or longer valid\n", a_strStore, a_strFile);
        return false;
    }
    HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "delete old %s/%s since new cert is more appropriate\n", a_strStore, a_strFile);
    return true;
}

// Imports one file as far as possible and returns nothing, so a file that cannot be used is
// skipped and the rest of the tree still gets its turn.
void HRLN_CERTSTORE_ImportFile(const char* a_strSource, const char* a_strStore, const char* a_strFile, uint32_t a_unMode,
                               uint32_t a_bDeleteSource, HRLN_USER_HANDLE a_hUser)
{
    uint32_t unKind = 0;
    char strPath[HRLN_CERTSTORE_PATH_SIZE];
    if (HRLN_IS_ERROR(HRLN_CERTSTORE_STORE_GetFileType(a_strFile, nullptr, 0, &unKind)) || unKind == HRLN_CERT_KIND_PRIVKEY_DER ||
        std::snprintf(strPath, sizeof(strPath), "%s/%s/%s", a_strSource, a_strStore, a_strFile) >= static_cast<int>(sizeof(strPath))) {
        return;  // keys come with their certificate
    }
    CertHandle hNew = nullptr;
    if (HRLN_IS_ERROR(HRLN_CERTSTORE_LoadCertFromFile(strPath, a_hUser, &hNew))) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_CERTSTORE, "could not load source certfile %s/%s\n", a_strStore, a_strFile);
        return;
    }
    char strKeyPath[HRLN_CERTSTORE_PATH_SIZE];
    std::memcpy(strKeyPath, strPath, sizeof(strKeyPath));
    char* pchDot = std::strrchr(strKeyPath, '.');
    // Replaces the extension after the last dot with "KEY". The copy writes four bytes, three
    // letters and the terminator, ending at pchDot + 4, so that position must lie inside the
    // buffer before the copy runs. Only then is the file looked for.
    const bool bKeyFile = pchDot != nullptr && static_cast<size_t>(pchDot + 4 - strKeyPath) < sizeof(strKeyPath) &&
                          (std::memcpy(pchDot + 1, "KEY", 4), HRLN_CERTSTORE_CertFileExists(strKeyPath));
    if (bKeyFile && !HRLN_CERTSTORE_HasPrivateKey(hNew)) {
        CertHandle hWithKey = hNew;
        HRLN_CERTSTORE_STORE_LoadCert(hNew, strKeyPath, nullptr, &hWithKey, nullptr);
    }
    if (HRLN_CERTSTORE_g_pCert->IsCertValid(hNew) == 0) {
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_CERTSTORE, "cert to be imported is not valid: %s\n", a_strFile);
        HRLN_CERTSTORE_g_pCert->FreeCert(&hNew);
        return;
    }
    // Serves twice: it decides whether an old certificate has to be compared, and it is passed to
    // the save as the overwrite flag.
    uint32_t bExists = 0;
    HRLN_CERTSTORE_ExistsCertInStore(a_strStore, a_strFile, a_hUser, &bExists);
    bool bSave = true;
    if (bExists != 0) {
        CertHandle hOld = nullptr;
        const bool bOldValid = !HRLN_IS_ERROR(HRLN_CERTSTORE_STORE_LoadCertFromStore(a_strStore, a_strFile, &hOld)) &&
                               HRLN_CERTSTORE_g_pCert->IsCertValid(hOld) != 0;
        if (!bOldValid) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_CERTSTORE, "old cert is not valid: %s/%s\n", a_strStore, a_strFile);
        }
        // An old certificate that is invalid or cannot be loaded is replaced in every mode, even
        // mode 0. The order of the test also ensures that ImportReplaces gets a loaded old handle.
        bSave = !bOldValid || HRLN_CERTSTORE_ImportReplaces(hNew, hOld, a_unMode, a_strStore, a_strFile);
        if (hOld != nullptr) {
            HRLN_CERTSTORE_g_pCert->FreeCert(&hOld);
        }
    }
    // A replaced certificate is overwritten in place, never deleted first.
    if (bSave && !HRLN_IS_ERROR(HRLN_CERTSTORE_SaveCertToStore(hNew, a_strStore, a_strFile, bExists, 1, a_hUser))) {
        HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "imported cert %s/%s\n", a_strStore, a_strFile);
        // Runs only after a successful save, so a source certificate that was skipped or refused
        // stays in its folder.
        if (a_bDeleteSource != 0) {
            HRLNP_Delete(strPath);
            if (bKeyFile) {
                HRLNP_Delete(strKeyPath);
            }
        }
    }
    HRLN_CERTSTORE_g_pCert->FreeCert(&hNew);
}

}  // namespace

// Takes each direct subfolder of the source as a store of the same name and imports the files in
// it; deeper folders are not entered. Problems with single files are only logged, while a store
// that cannot be created ends the import with its error.
HRESULT32 HRLN_CERTSTORE_ImportCertStore(HRLN_STRARG a_strSourceFolder, HRLN_USER_HANDLE a_hUser, uint32_t a_unMode, uint32_t a_bDeleteSource)
{
    HRLN_GUARD_RUNNING(MODULE_CERTSTORE, HRLN_CERTSTORE_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_strSourceFolder);
    HRLN_LOG(HRLN_LVL_INFO, MODULE_CERTSTORE, "CERTSTORE_ImportCertStore form '%.*s'\n", Len(a_strSourceFolder), Raw(a_strSourceFolder));
    char strSource[HRLN_CERTSTORE_PATH_SIZE];
    char strPattern[HRLN_CERTSTORE_PATH_SIZE];
    // Both paths must fit their buffers completely, since a truncated one would name a different
    // folder. Sources with a parent segment are refused before anything is searched.
    if (std::snprintf(strSource, sizeof(strSource), "%.*s", Len(a_strSourceFolder), Raw(a_strSourceFolder)) >= static_cast<int>(sizeof(strSource)) ||
        std::snprintf(strPattern, sizeof(strPattern), "%s/*", strSource) >= static_cast<int>(sizeof(strPattern)) ||
        HRLNP_FILE_HasParentSegment(strSource)) {
        HRLN_FAIL(HRLN_LVL_PARAM, CS_INVALID, " Failed: invalid source folder\n");
    }
    HRLNP_FIND* pFolders = nullptr;
    HRLNP_FINDDATA folder{};
    HRESULT32 result = CS_OK;
    // If the first find fails, as with an empty source, the loop does not run and the answer is
    // CS_OK.
    for (bool bMore = !HRLN_IS_ERROR(HRLNP_FindFirst(strPattern, &pFolders, &folder)); bMore && !HRLN_IS_ERROR(result);
         bMore = pFolders != nullptr && !HRLN_IS_ERROR(HRLNP_FindNext(pFolders, &folder))) {
        // Plain files at the top level belong to no store. The dot test drops "." and ".." as well
        // as other names starting with a dot.
        if ((folder.unFlags & HRLNP_FIND_FLAG_DIRECTORY) == 0 || folder.strName[0] == '.') {
            continue;
        }
        result = HRLN_CERTSTORE_CreateStore(folder.strName, HRLN_CERTSTORE_PERSONAL, nullptr, a_hUser);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_FILE, result, "cannot use store '%s'\n", folder.strName);
            break;  // reported to the caller, not taken for success
        }
        // CreateStore can succeed with a status other than CS_OK; that status should not become
        // the result of the whole import.
        result = CS_OK;
        char strFiles[HRLN_CERTSTORE_PATH_SIZE];
        if (std::snprintf(strFiles, sizeof(strFiles), "%s/%s/*", strSource, folder.strName) >= static_cast<int>(sizeof(strFiles))) {
            continue;
        }
        HRLNP_FIND* pFiles = nullptr;
        HRLNP_FINDDATA file{};
        for (bool bFile = !HRLN_IS_ERROR(HRLNP_FindFirst(strFiles, &pFiles, &file)); bFile;
             bFile = pFiles != nullptr && !HRLN_IS_ERROR(HRLNP_FindNext(pFiles, &file))) {
            if ((file.unFlags & HRLNP_FIND_FLAG_DIRECTORY) == 0) {
                HRLN_CERTSTORE_ImportFile(strSource, folder.strName, file.strName, a_unMode, a_bDeleteSource, a_hUser);
            }
        }
        // The inner search is closed for each folder, before the outer loop moves on and the
        // variable starts again at null.
        if (pFiles != nullptr) {
            HRLNP_FindClose(pFiles);
        }
    }
    // Reached after the break as well, so the outer search is also closed when a store could not
    // be created.
    if (pFolders != nullptr) {
        HRLNP_FindClose(pFolders);
    }
    return result;
}
