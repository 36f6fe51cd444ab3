// The variable interface "VarIF": packages that own process variables
// register as providers with name patterns and callbacks; consumers find a
// variable's provider by name and read or write up to 1000 variables at once
// through a transport record, answered at once or by later confirmation.
// Results carry module id 0x000D (the name filter 0x0051, the item cookie
// lookup 0x0003).
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

struct HRLN_VARIF_ENTRY;
struct HRLN_VARIF_TRANSPORT;

// A provider handle points to the provider's entry; three values never do.
using HRLN_VARIF_HANDLE = HRLN_VARIF_ENTRY*;
inline HRLN_VARIF_HANDLE HRLN_VARIF_HANDLE_NOT_LOOKED_UP() { return nullptr; }
inline HRLN_VARIF_HANDLE HRLN_VARIF_HANDLE_SEVERAL() { return reinterpret_cast<HRLN_VARIF_HANDLE>(uintptr_t{1}); }
inline HRLN_VARIF_HANDLE HRLN_VARIF_HANDLE_NONE() { return reinterpret_cast<HRLN_VARIF_HANDLE>(uintptr_t{0xFFFFFFFFu}); }

constexpr uint32_t HRLN_VARIF_MAX_PROVIDERS = 10;
constexpr uint32_t HRLN_VARIF_MAX_TRANSPORTS = 500;
constexpr uint32_t HRLN_VARIF_MAX_VARIABLES = 1000;
constexpr uint32_t HRLN_VARIF_IF_VERSION = 0x00020000;

// Access modes of a transport record (low four bits) and its cookie flag.
enum : uint32_t {
    HRLN_VARIF_MODE_READ = 0x01,
    HRLN_VARIF_MODE_WRITE = 0x02,
    HRLN_VARIF_MODE_RELEASE = 0x04,  // set by the clean-up: providers drop what they keep
    HRLN_VARIF_MODE_ACCESS_MASK = 0x0F,
    HRLN_VARIF_MODE_COOKIES = 0x10,  // per-variable cookies and next tick counts
};

// Per-variable results set by the interface; a provider sets 0 for a variable
// it answered, or its own error.
constexpr HRESULT32 HRLN_VARIF_ITEM_NOT_HANDLED = HRLN_RESULT(ST_ITEM_NOT_HANDLED, MODULE_NONE);
constexpr HRESULT32 HRLN_VARIF_ITEM_NO_PROVIDER = HRLN_RESULT(ST_ITEM_NO_PROVIDER, MODULE_NONE);
constexpr HRESULT32 HRLN_VARIF_ITEM_PROVIDER_DELETED = HRLN_RESULT(ST_RESERVED_HANDLE, MODULE_NONE);

// Browse infos the name filter knows (one byte per variable).
enum : uint8_t {
    HRLN_VARIF_BROWSE_1 = 1,
    HRLN_VARIF_BROWSE_2 = 2,
};

// The provider's access callback: answers its variables of the record (all
// of them unless the record addresses several providers), calls the record's
// completion callback once its answer is complete, and releases what it keeps
// for the record when the mode is "release".
using HRLN_VARIF_PFN_ACCESS = HRESULT32 (*)(void* a_pCookie, HRLN_VARIF_TRANSPORT* a_pTransport);
// The provider's info callback, answered like HRLN_VARIF_FilterVarnames: names
// out (segment views, may be null), path names out (owned copies), browse infos out.
using HRLN_VARIF_PFN_INFO = HRESULT32 (*)(void* a_pCookie, HRLN_STRARG a_mstrPattern, uint32_t a_unMode, uint32_t a_unOffset,
                                          uint32_t a_unMaximum, MSTR** a_pamstrOutVarNames, MSTR*** a_pamstrOutVarPathNames,
                                          uint8_t** a_ppbyOutBrowseInfos, uint32_t* a_punVarNameCount);
using HRLN_VARIF_PFN_COMPLETION = void (*)(void* a_pCookie, HRLN_VARIF_TRANSPORT* a_pTransport);

// What a provider hands to HRLN_VARIF_AddVarProvider; nothing of it is kept.
struct HRLN_VARIF_PROVIDER_INFO {
    MSTR mstrProviderName;
    void* pCookie;                      // handed back to both callbacks
    uint32_t unPatternCount;
    const char* const* astrPatterns;    // variable-name patterns (wildcards of HRLN_VARIF_MatchWildcard)
    HRLN_VARIF_PFN_ACCESS fpAccessCB;
    HRLN_VARIF_PFN_INFO fpInfoCB;
    uintptr_t unUserData;
};

struct HRLN_VARIF_TRANSPORT {
    HRLN_VARIF_HANDLE hProvider;        // not looked up, several, none, or the provider
    MSTR* pmstrProviderName;            // owned; when set, the provider is looked up by it first
    HRLN_VARIF_HANDLE* apProvHandles;   // per variable, with hProvider "several"
    uintptr_t hUser;                    // the requesting user, for the providers' decisions
    uint32_t bLookedUp;                 // the record holds a reference on hProvider
    uint32_t unMode;
    uint32_t unCount;                   // 1 to 1000
    MSTR** amstrVarNames;               // owned
    HRESULT32* phrItemErrors;
    uintptr_t* ppCookies;               // with HRLN_VARIF_MODE_COOKIES: the provider's remembered index + 1
    HRLN_OMU_PROPERTIES* parrProperties;
    HRLN_VARIF_PFN_COMPLETION fpCompletionCB;
    void* pCompletionCookie;
    uint32_t unOutstanding;             // provider answers still expected
    uint32_t* aunNextTickCount;         // with HRLN_VARIF_MODE_COOKIES, for the providers
};

struct HRLN_VARIF_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    HRESULT32 (*AddVarProvider)(const HRLN_VARIF_PROVIDER_INFO* a_pProviderInfo, HRLN_VARIF_HANDLE* a_phProviderHandle); // 0
    HRESULT32 (*DeleteVarProvider)(HRLN_VARIF_HANDLE a_hProviderHandle);                                     // 1
    HRESULT32 (*FilterVarnames)(const char* const* a_pmstrSourceNames, uint32_t a_unSourceCount, HRLN_STRARG a_mstrSearchPattern,
                                uint32_t a_unMode, const uint8_t* a_pbySourceBrowseInfos, const char* a_strSeparators,
                                uint32_t a_unOffset, uint32_t a_unMaximum, MSTR** a_pamstrOutVarNames,
                                MSTR*** a_pamstrOutVarPathNames, uint8_t** a_ppbyOutBrowseInfos,
                                uint32_t* a_punVarNameCount);                                                 // 2
    HRESULT32 (*GetCookieValue)(HRLN_VARIF_TRANSPORT* a_pTransport, uint32_t a_unIndex, HRLN_VARIF_HANDLE a_pvOurProvider,
                                const char* const* a_amstrNames, uint32_t a_unNameCount, uint32_t* a_punPosition); // 3
    HRESULT32 (*LookupProviderByVarName)(HRLN_STRARG a_mstrVarName, HRLN_VARIF_HANDLE* a_hProviderHandle);   // 4
    HRESULT32 (*LookupProviderByProviderName)(HRLN_STRARG a_mstrProviderName, HRLN_VARIF_HANDLE* a_hProviderHandle); // 5
    HRESULT32 (*GetProviderNameByHandle)(HRLN_VARIF_HANDLE a_hProviderHandle, const MSTR** a_pmstrProviderName); // 6
    HRESULT32 (*ReleaseProviderHandle)(HRLN_VARIF_HANDLE a_hProviderHandle);                                 // 7
    HRESULT32 (*AccessVars)(HRLN_VARIF_TRANSPORT* a_pTransport);                                             // 8
    HRESULT32 (*GetOutstandingCallbacks)(const HRLN_VARIF_TRANSPORT* a_pTransport, uint32_t* a_punOutstandingCallbacks); // 9
    HRESULT32 (*ConfirmVariableCallback)(HRLN_VARIF_TRANSPORT* a_pTransport);                                // 10
    uint32_t (*AllCallbacksReceived)(const HRLN_VARIF_TRANSPORT* a_pTransport);                              // 11
    HRESULT32 (*CleanupTransport)(HRLN_VARIF_TRANSPORT** a_ppTransport);                                     // 12
    HRESULT32 (*InitTransport)(HRLN_VARIF_TRANSPORT** a_ppTransport, MSTR** a_amstrNames, uint32_t a_unElementCount,
                               uint32_t a_unPropertyCount, uint32_t a_unMode);                                // 13
    HRESULT32 (*ListProvider)(const MSTR*** a_pamstrProviderNames, uint32_t* a_punProviderCount);            // 14
    uintptr_t (*GetProviderUserData)(HRLN_VARIF_HANDLE a_hProviderHandle);                                   // 15
    HRESULT32 (*ListVariables)(HRLN_VARIF_HANDLE a_hProviderHandle, HRLN_STRARG a_mstrPattern, uint32_t a_unMode,
                               uint32_t a_unOffset, uint32_t a_unMaximum, MSTR** a_pamstrOutVarNames,
                               MSTR*** a_pamstrOutVarPathNames, uint8_t** a_ppbyOutBrowseInfos,
                               uint32_t* a_punVarNameCount);                                                  // 16
    uint32_t (*MatchWildcard)(HRLN_STRARG a_mstrName, HRLN_STRARG a_mstrPattern, uint32_t a_bCaseSensitive); // 17
    HRESULT32 (*SetProviderHandle)(HRLN_VARIF_TRANSPORT* a_pTransport, HRLN_VARIF_HANDLE a_hProviderHandle); // 18
    // The object model's property and value operations, so that providers and
    // consumers need not look up "OMUtils" themselves.
    decltype(HRLN_OMUTILS_IF::CreateResponseProperties) CreateResponseProperties;                          // 19
    decltype(HRLN_OMUTILS_IF::InitProperty) InitProperty;                                                  // 20
    decltype(HRLN_OMUTILS_IF::SetProperty) SetProperty;                                                    // 21
    decltype(HRLN_OMUTILS_IF::GetProperty) GetProperty;                                                    // 22
    decltype(HRLN_OMUTILS_IF::GetPropertyInfo) GetPropertyInfo;                                            // 23
    decltype(HRLN_OMUTILS_IF::PropNNameToPropId) PropNNameToPropId;                                        // 24
    decltype(HRLN_OMUTILS_IF::SetPropertyType) SetPropertyType;                                            // 25
    decltype(HRLN_OMUTILS_IF::InitValue) InitValue;                                                        // 26
    decltype(HRLN_OMUTILS_IF::InitEmptyValue) InitEmptyValue;                                              // 27
    decltype(HRLN_OMUTILS_IF::SetValue) SetValue;                                                          // 28
    decltype(HRLN_OMUTILS_IF::GetRawValue) GetRawValue;                                                    // 29
    decltype(HRLN_OMUTILS_IF::GetDataType) GetDataType;                                                    // 30
    decltype(HRLN_OMUTILS_IF::ConvertValue) ConvertValue;                                                  // 31
    decltype(HRLN_OMUTILS_IF::IsConvertable) IsConvertable;                                                // 32
    decltype(HRLN_OMUTILS_IF::CopyValue) CopyValue;                                                        // 33
    decltype(HRLN_OMUTILS_IF::DetachValue) DetachValue;                                                    // 34
    decltype(HRLN_OMUTILS_IF::CleanupValue) CleanupValue;                                                  // 35
    decltype(HRLN_OMUTILS_IF::HasValue) HasValue;                                                          // 36
    decltype(HRLN_OMUTILS_IF::CompareValue) CompareValue;                                                  // 37
    decltype(HRLN_OMUTILS_IF::GetRawArray) GetRawArray;                                                    // 38
    decltype(HRLN_OMUTILS_IF::GetArrayDataType) GetArrayDataType;                                          // 39
    decltype(HRLN_OMUTILS_IF::InitArray) InitArray;                                                        // 40
    decltype(HRLN_OMUTILS_IF::GetArrayBounds) GetArrayBounds;                                              // 41
    decltype(HRLN_OMUTILS_IF::GetArrayElementSize) GetArrayElementSize;                                    // 42
};
HRLN_SLOT_CHECK(HRLN_VARIF_IF, AddVarProvider, 0);
HRLN_SLOT_CHECK(HRLN_VARIF_IF, AccessVars, 8);
HRLN_SLOT_CHECK(HRLN_VARIF_IF, SetProviderHandle, 18);
HRLN_SLOT_CHECK(HRLN_VARIF_IF, CreateResponseProperties, 19);
HRLN_SLOT_CHECK(HRLN_VARIF_IF, GetArrayElementSize, 42);
static_assert(sizeof(HRLN_VARIF_IF) == (43 + 2) * sizeof(void*), "VarIF has 43 operations");

// Initialiser of the static package list ("VarIF" on its first lookup).
HRESULT32 InitializeVarIFService(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
