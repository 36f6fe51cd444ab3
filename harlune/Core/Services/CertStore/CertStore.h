// Service "CERTSTORE": the drive's certificates in named stores, each a folder
// of the storage section "CERTSTORES" holding one CRT/KEY file pair per
// certificate. The TLS service, the REST interface and the upload form reach it
// only through this table. Results carry the module id 0x0114; every
// operation that touches files takes the user under whose rights they are read
// or written.
#pragma once

#include "harlune/Config/tqm/HrlnpFile.h"
#include "harlune/Core/HarluneCore/HrlnMcb.h"
#include "harlune/Core/Services/CertSrvc/CertSrvc.h"

// ---- stores ------------------------------------------------------------------

// Behaviour bits of a store: exactly one of the low ten, plus Cached and CnEqFn.
enum : uint32_t {
    HRLN_CERTSTORE_CA = 0x0001,            // root CA store, at most one
    HRLN_CERTSTORE_INTERMEDIATE = 0x0002,
    HRLN_CERTSTORE_TRUSTED = 0x0004,
    HRLN_CERTSTORE_SERVER = 0x0008,
    HRLN_CERTSTORE_CLIENT = 0x0010,
    HRLN_CERTSTORE_PERSONAL = 0x0020,
    HRLN_CERTSTORE_CRL = 0x0040,
    HRLN_CERTSTORE_CSR = 0x0200,
    HRLN_CERTSTORE_CACHED = 0x1000,
    HRLN_CERTSTORE_CN_EQ_FN = 0x2000,
    HRLN_CERTSTORE_TYPE_MASK = 0x03FF,
    HRLN_CERTSTORE_ISSUER_MASK = 0x0007,   // stores searched for issuers
    HRLN_CERTSTORE_ANY = 0x0FFF,
};

constexpr uint32_t HRLN_CERTSTORE_MAX_STORES = 16;
constexpr uint32_t HRLN_CERTSTORE_MAX_STORENAME_SIZE = 64;  // with the terminator
constexpr uint32_t HRLN_CERTSTORE_MAX_CERTNAME_SIZE = 80;

// ReInitCerts flags.
enum : uint32_t {
    HRLN_CERTSTORE_REINIT_EMPTY = 0x01,           // empty the store, create every wanted certificate anew
    HRLN_CERTSTORE_REINIT_ALTNAMES = 0x02,        // first name is the certificate, the others its alternative names
    HRLN_CERTSTORE_REINIT_IGNORE_TIME = 0x04,     // keep certificates not valid yet or near their end (an ended one is renewed)
    HRLN_CERTSTORE_REINIT_IGNORE_CHECKS = 0x08,   // keep certificates failing key, issuer, address or serial checks
    HRLN_CERTSTORE_REINIT_CREATE_CA = 0x10,       // create a missing CA certificate first
    HRLN_CERTSTORE_REINIT_KEEP_FOREIGN = 0x20,    // keep unfit certificates not issued under our common name
};

// Key modes of a load.
enum : uint32_t {
    HRLN_CERTSTORE_KEY_NONE = 0,
    HRLN_CERTSTORE_KEY_IF_PRESENT = 1,
    HRLN_CERTSTORE_KEY_REQUIRED = 2,
};

// Result codes of the store callers test for.
constexpr HRESULT32 HRLN_CERTSTORE_OK = HRLN_RESULT(ST_OK, MODULE_CERTSTORE);
constexpr HRESULT32 HRLN_CERTSTORE_KEY_UNREADABLE = HRLN_RESULT(ST_IGNORED, MODULE_CERTSTORE);  // loaded without its key
constexpr HRESULT32 HRLN_CERTSTORE_EXISTED = HRLN_RESULT(ST_EXISTED, MODULE_CERTSTORE);  // store registered, or cache hit
constexpr HRESULT32 HRLN_CERTSTORE_CREATED = HRLN_RESULT(ST_CREATED, MODULE_CERTSTORE);  // folder or certificate created
constexpr HRESULT32 HRLN_CERTSTORE_NOT_FOUND = HRLN_RESULT(ST_NOT_FOUND, MODULE_CERTSTORE);
constexpr HRESULT32 HRLN_CERTSTORE_FILE_EXISTS = HRLN_RESULT(ST_ALREADY_REGISTERED, MODULE_CERTSTORE);
constexpr HRESULT32 HRLN_CERTSTORE_CA_PLACEMENT = HRLN_RESULT(ST_PROTECTED, MODULE_CERTSTORE);

// A registered store as enumerated.
struct CertStoreInfo {
    char strName[HRLN_CERTSTORE_MAX_STORENAME_SIZE];
    uint32_t unBehavior;
};

// Where an issuer was found; callers clear it before use.
struct CertIssuerLocation {
    char strCertName[HRLN_CERTSTORE_MAX_CERTNAME_SIZE];
    char strStoreName[HRLN_CERTSTORE_MAX_STORENAME_SIZE];
};

// One search over stores or over a store's certificate files, from FindFirst*
// to FindClose.
struct CertStoreFind;

// ---- the operations, in slot order ---------------------------------------------

// 0: from the cache of a cached store (0x606F0114) or from the files, with its key
// when there is one; the handle carries a reference for the caller.
HRESULT32 HRLN_CERTSTORE_LoadCertFromStore(HRLN_STRARG a_strStore, HRLN_STRARG a_strCertName, CertHandle* a_phCert);
// 1: one certificate from the store's template and the given parameters; the
// extension list is taken over; the two last creation arguments go to CreateCert.
HRESULT32 HRLN_CERTSTORE_GenerateCert(HRLN_STRARG a_strStore, uint32_t a_unParamCount, const CertParamEntry* a_pParams,
                                      CertExtensionList** a_ppExtensions, HRLN_USER_HANDLE a_hUser,
                                      CertKeyGenProgressCallback a_pfnProgress, void* a_pvCookie, CertHandle* a_phCert);
// 2: checks the wanted certificates and creates each one that is missing or unfit;
// 0x60700114 when one was created.
HRESULT32 HRLN_CERTSTORE_ReInitCerts(HRLN_STRARG a_strStore, HRLN_USER_HANDLE a_hUser, uint32_t a_unFlags,
                                     HRLN_STRARG a_strNameSuffix, uint32_t a_unNameCount, const HRLN_STRARG* a_astrNames);
// 3: the issuer among the CA, Intermediate and Trusted stores; 0xD4810114 when none.
HRESULT32 HRLN_CERTSTORE_FindIssuer(CertHandle a_hCert, HRLN_USER_HANDLE a_hUser, CertIssuerLocation* a_pLocation,
                                    CertHandle* a_phIssuer);
// 4, 5: certificate files of a store (key files and unknown kinds skipped).
HRESULT32 HRLN_CERTSTORE_FindFirstCert(HRLN_STRARG a_strStore, HRLN_USER_HANDLE a_hUser, HRLN_STRARG a_strPattern,
                                       HRLNP_FINDDATA* a_pFindData, CertStoreFind** a_ppFind);
HRESULT32 HRLN_CERTSTORE_FindNextCert(CertStoreFind* a_pFind, HRLNP_FINDDATA* a_pFindData);
// 6: closes either kind of search and clears the handle; a cleared handle is success.
HRESULT32 HRLN_CERTSTORE_FindClose(CertStoreFind** a_ppFind);
// 7: registers a store, creating its folder (0x60700114) when missing; 0x606F0114
// when it is registered already.
HRESULT32 HRLN_CERTSTORE_CreateStore(HRLN_STRARG a_strStore, uint32_t a_unBehavior, HRLN_STRARG a_strTemplate,
                                     HRLN_USER_HANDLE a_hUser);
// 8: the certificate and its key.
HRESULT32 HRLN_CERTSTORE_SaveCert(CertHandle a_hCert, HRLN_STRARG a_strStore, HRLN_STRARG a_strCertName, uint32_t a_bOverwrite,
                                  HRLN_USER_HANDLE a_hUser);
// 9: the CRT and KEY files; a name in neither form is success.
HRESULT32 HRLN_CERTSTORE_DeleteCertFromStore(HRLN_STRARG a_strStore, HRLN_STRARG a_strCertName, HRLN_USER_HANDLE a_hUser);
// 10
HRESULT32 HRLN_CERTSTORE_ExistsCertInStore(HRLN_STRARG a_strStore, HRLN_STRARG a_strCertName, HRLN_USER_HANDLE a_hUser,
                                           uint32_t* a_pbExists);
// 11: the next load reads the files anew.
HRESULT32 HRLN_CERTSTORE_UncacheCert(HRLN_STRARG a_strStore, HRLN_STRARG a_strCertName);
// 12: a folder tree whose sub-folders are stores; mode 0 keeps existing
// certificates, 1 replaces them, 2 and more keep the later valid one.
HRESULT32 HRLN_CERTSTORE_ImportCertStore(HRLN_STRARG a_strSourceFolder, HRLN_USER_HANDLE a_hUser, uint32_t a_unMode,
                                         uint32_t a_bDeleteSource);
// 13, 14
HRESULT32 HRLN_CERTSTORE_DeleteStore(HRLN_STRARG a_strStore, HRLN_USER_HANDLE a_hUser);
HRESULT32 HRLN_CERTSTORE_EmptyStore(HRLN_STRARG a_strStore, HRLN_USER_HANDLE a_hUser);
// 15, 16: registered stores whose folder exists.
HRESULT32 HRLN_CERTSTORE_FindFirstStore(HRLN_USER_HANDLE a_hUser, HRLN_STRARG a_strPattern, CertStoreInfo* a_pInfo,
                                        CertStoreFind** a_ppFind);
HRESULT32 HRLN_CERTSTORE_FindNextStore(CertStoreFind* a_pFind, CertStoreInfo* a_pInfo);
// 17: a missing destination store or name is the source's.
HRESULT32 HRLN_CERTSTORE_STORE_moveCert(HRLN_STRARG a_strSourceStore, HRLN_STRARG a_strDestStore, HRLN_STRARG a_strSourceName,
                                        HRLN_STRARG a_strDestName, uint32_t a_bCheckCAPlacement, HRLN_USER_HANDLE a_hUser);
// 18: the verification state of a stored certificate; the error text is static.
HRESULT32 HRLN_CERTSTORE_GetState(HRLN_STRARG a_strStore, HRLN_STRARG a_strCertName, uintptr_t a_unPassedOn,
                                  const char** a_pstrError, uint32_t* a_punState);

struct HRLN_CERTSTORE_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    decltype(&HRLN_CERTSTORE_LoadCertFromStore) LoadCertFromStore;      // 0
    decltype(&HRLN_CERTSTORE_GenerateCert) GenerateCert;                // 1
    decltype(&HRLN_CERTSTORE_ReInitCerts) ReInitCerts;                  // 2
    decltype(&HRLN_CERTSTORE_FindIssuer) FindIssuer;                    // 3
    decltype(&HRLN_CERTSTORE_FindFirstCert) FindFirstCert;              // 4
    decltype(&HRLN_CERTSTORE_FindNextCert) FindNextCert;                // 5
    decltype(&HRLN_CERTSTORE_FindClose) FindClose;                      // 6
    decltype(&HRLN_CERTSTORE_CreateStore) CreateStore;                  // 7
    decltype(&HRLN_CERTSTORE_SaveCert) SaveCert;                        // 8
    decltype(&HRLN_CERTSTORE_DeleteCertFromStore) DeleteCertFromStore;  // 9
    decltype(&HRLN_CERTSTORE_ExistsCertInStore) ExistsCertInStore;      // 10
    decltype(&HRLN_CERTSTORE_UncacheCert) UncacheCert;                  // 11
    decltype(&HRLN_CERTSTORE_ImportCertStore) ImportCertStore;          // 12
    decltype(&HRLN_CERTSTORE_DeleteStore) DeleteStore;                  // 13
    decltype(&HRLN_CERTSTORE_EmptyStore) EmptyStore;                    // 14
    decltype(&HRLN_CERTSTORE_FindFirstStore) FindFirstStore;            // 15
    decltype(&HRLN_CERTSTORE_FindNextStore) FindNextStore;              // 16
    decltype(&HRLN_CERTSTORE_STORE_moveCert) STORE_moveCert;            // 17
    decltype(&HRLN_CERTSTORE_GetState) GetState;                        // 18
};
HRLN_SLOT_CHECK(HRLN_CERTSTORE_IF, LoadCertFromStore, 0);
HRLN_SLOT_CHECK(HRLN_CERTSTORE_IF, ReInitCerts, 2);
HRLN_SLOT_CHECK(HRLN_CERTSTORE_IF, FindClose, 6);
HRLN_SLOT_CHECK(HRLN_CERTSTORE_IF, UncacheCert, 11);
HRLN_SLOT_CHECK(HRLN_CERTSTORE_IF, GetState, 18);
static_assert(sizeof(HRLN_CERTSTORE_IF) == (19 + 2) * sizeof(void*), "CERTSTORE has 19 operations");

// Package initialiser of the static list ("CERTSTORE").
HRESULT32 HRLN_InitializeCERTSTOREService(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
