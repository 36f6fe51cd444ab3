// The store registry, the templates, the FIFO certificate cache, the protected
// list and the parameter sets of the certificate store.
#include <cstdio>
#include <cstring>

#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/HrlnConfig.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/CertStore/CertStoreInternal.h"

namespace {

// Holds the store's state in fixed arrays, each with a count of its used leading slots. Templates
// carry parameter sets copied from the defaults, stores point at a template, and a store with the
// cached flag owns an array of certificate entries. Parameter sets run from built-in defaults over
// server options to single updates, and are handed to the Cert service as a packed list of views.
// Names of stores, templates and cached certificates are compared without regard to ASCII case.
// Templates must exist before a store can be bound to them, and removing a store shifts the later
// ones down.
CertStoreRecord HRLN_CERTSTORE_g_aStores[HRLN_CERTSTORE_MAX_STORES];
uint32_t HRLN_CERTSTORE_g_unStoreCount = 0;
CertStoreTemplate HRLN_CERTSTORE_g_aTemplates[HRLN_CERTSTORE_MAX_TEMPLATES];
uint32_t HRLN_CERTSTORE_g_unTemplateCount = 0;
MSTR* HRLN_CERTSTORE_g_apmstrProtected[HRLN_CERTSTORE_MAX_PROTECTED];
uint32_t HRLN_CERTSTORE_g_unProtectedCount = 0;

struct CertStoreMapEntry {
    const char* strName;
    uint32_t unValue;
};

// BehaviorByName searches this table, so a new row is enough to make a name known. Each lookup
// gives the value of one row; the caller combines them.
constexpr CertStoreMapEntry HRLN_CERTSTORE_g_aBehaviorMap[] = {
    {"CA", HRLN_CERTSTORE_CA},         {"Intermediate", HRLN_CERTSTORE_INTERMEDIATE},
    {"Trusted", HRLN_CERTSTORE_TRUSTED}, {"Server", HRLN_CERTSTORE_SERVER},
    {"Client", HRLN_CERTSTORE_CLIENT}, {"Personal", HRLN_CERTSTORE_PERSONAL},
    {"CRL", HRLN_CERTSTORE_CRL},       {"CSR", HRLN_CERTSTORE_CSR},
    {"Cached", HRLN_CERTSTORE_CACHED}, {"CnEqFn", HRLN_CERTSTORE_CN_EQ_FN},
};

// The built-in defaults and the server option that overrides each (0: none).
struct CertParamDefault {
    uint32_t unId;
    const char* strDefault;  // null: no value
    uint32_t unOption;
};
// One slot fewer than a parameter set has: the last slot of a set keeps id 0 and so ends the loops
// that walk it.
constexpr CertParamDefault HRLN_CERTSTORE_g_aDefaults[HRLN_CERTSTORE_PARAM_COUNT - 1] = {
    {HRLN_CERT_PARAM_KEY_LENGTH, "384", 0x000E0012},
    {HRLN_CERT_PARAM_HASH, "SHA512", 0x000F0012},
    {HRLN_CERT_PARAM_COUNTRY, "DE", 0x00100012},
    {HRLN_CERT_PARAM_PROVINCE, "", 0x00110012},
    {HRLN_CERT_PARAM_LOCALITY, "", 0x00130012},
    {HRLN_CERT_PARAM_ORG, "Korvane", 0x00140012},
    {HRLN_CERT_PARAM_ORG_UNIT, "Drive controller web server", HRLN_OPTION_CERT_ORG_UNIT},
    {HRLN_CERT_PARAM_EMAIL, "", 0x00160012},
    {HRLN_CERT_PARAM_COMMON_NAME, "QUORVANT", HRLN_OPTION_CERT_COMMON_NAME},
    {HRLN_CERT_PARAM_PASSWORD, "", 0x00170012},
    {HRLN_CERT_PARAM_CA, "selfsigned", 0x00180012},
    {HRLN_CERT_PARAM_CN_IS_IP, nullptr, 0},
    {HRLN_CERT_PARAM_KEY_TYPE, "EC", 0},
    {HRLN_CERT_PARAM_CERTIFICATE, "", 0},
    {HRLN_CERT_PARAM_PRIVATE_KEY, "", 0},
    {HRLN_CERT_PARAM_AS_CA, "false", 0},
    {HRLN_CERT_PARAM_DNS_NAMES, "", 0},
    {HRLN_CERT_PARAM_DC, "", 0x00190012},
    {HRLN_CERT_PARAM_SELF_SIGNED_VALIDITY, "", 0x001A0012},
    {HRLN_CERT_PARAM_CA_SIGNED_VALIDITY, "", 0x001B0012},
    {HRLN_CERT_PARAM_SERIAL_NUMBER, "", HRLN_OPTION_CERT_SERIAL_NUMBER},
};

// Options the platform answers with a new string (the others are views).
bool HRLN_CERTSTORE_IsNewStringOption(uint32_t a_unOption)
{
    return a_unOption == HRLN_OPTION_CERT_COMMON_NAME || a_unOption == HRLN_OPTION_CERT_SERIAL_NUMBER ||
           a_unOption == HRLN_OPTION_CERT_ORG_UNIT;
}

// Compares by length first, then by ASCII lower case. The texts need no terminator, which lets the
// cache compare parts of a name.
bool HRLN_CERTSTORE_TextEquals(const char* a_pchA, uint32_t a_unA, const char* a_pchB, uint32_t a_unB)
{
    if (a_unA != a_unB) {
        return false;
    }
    for (uint32_t i = 0; i < a_unA; ++i) {
        if (HRLN_AsciiLower(a_pchA[i]) != HRLN_AsciiLower(a_pchB[i])) {
            return false;
        }
    }
    return true;
}

// The cache's name for a certificate name: ".CRT" dropped, ".<digits>" kept,
// no extension kept; any other extension is not cached (false).
bool HRLN_CERTSTORE_CacheName(HRLN_STRARG a_strName, const char** a_ppch, uint32_t* a_punLength)
{
    const char* pch = MSTR_Raw(a_strName);
    uint32_t unLength = MSTR_Len(a_strName);
    if (pch == nullptr || unLength == 0) {
        return false;
    }
    // Walks back to just behind the last dot; 0 means there is none. For "server.crt" unDot stops
    // at 7, leaving the extension "crt".
    uint32_t unDot = unLength;
    while (unDot > 0 && pch[unDot - 1] != '.') {
        --unDot;
    }
    if (unDot > 0) {
        const char* pchExt = pch + unDot;
        const uint32_t unExt = unLength - unDot;
        if (HRLN_CERTSTORE_TextEquals(pchExt, unExt, "CRT", 3)) {
            // Cuts the dot as well: "server.crt" has length 10 and unDot 7, so 6 characters remain
            // and "server" and "server.crt" share one cache entry.
            unLength = unDot - 1;
        } else {
            // Starts false for an empty extension, so "name." is not cached, while "name.12"
            // passes and keeps its full length.
            bool bDigits = unExt > 0;
            for (uint32_t i = 0; i < unExt; ++i) {
                bDigits = bDigits && pchExt[i] >= '0' && pchExt[i] <= '9';
            }
            if (!bDigits) {
                return false;
            }
        }
    }
    *a_ppch = pch;
    *a_punLength = unLength;
    // The result is a view into the caller's name and not terminated at the new length, so it is
    // valid only as long as that name.
    return true;
}

// Expects a name already reduced by HRLN_CERTSTORE_CacheName and returns its position, or -1 when
// it is not held.
int32_t HRLN_CERTSTORE_CacheIndex(const CertStoreRecord* a_pStore, const char* a_pch, uint32_t a_unLength)
{
    for (uint32_t i = 0; i < a_pStore->unCachedCount; ++i) {
        const MSTR* pmstr = a_pStore->pCertsCache[i].pmstrName;
        if (HRLN_CERTSTORE_TextEquals(pmstr->strContent, pmstr->unLength, a_pch, a_unLength)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// Releases the two things an entry owns, its name and its hold on the certificate. The slot itself
// is cleared by HRLN_CERTSTORE_DropCacheEntry.
void HRLN_CERTSTORE_FreeCacheEntry(CertCacheEntry* a_pEntry)
{
    HRLN_CERTSTORE_String()->Free(&a_pEntry->pmstrName);
    if (a_pEntry->hCert != nullptr) {
        HRLN_CERTSTORE_g_pCert->FreeCert(&a_pEntry->hCert);
    }
}

// Closes the gap so that the entries stay in order of arrival, with the oldest at index 0.
// a_unIndex must be below unCachedCount.
void HRLN_CERTSTORE_DropCacheEntry(CertStoreRecord* a_pStore, uint32_t a_unIndex)
{
    HRLN_CERTSTORE_FreeCacheEntry(&a_pStore->pCertsCache[a_unIndex]);
    for (uint32_t i = a_unIndex + 1; i < a_pStore->unCachedCount; ++i) {
        a_pStore->pCertsCache[i - 1] = a_pStore->pCertsCache[i];
    }
    --a_pStore->unCachedCount;
    // The last slot was copied down, so it still names the same string and certificate; clearing
    // it leaves one owner for each.
    a_pStore->pCertsCache[a_pStore->unCachedCount] = CertCacheEntry{};
}

void HRLN_CERTSTORE_FreeCache(CertStoreRecord* a_pStore)
{
    if (a_pStore->pCertsCache == nullptr) {
        return;
    }
    // Dropping from the end avoids moving the remaining entries. The array is deleted only after
    // its entries have let go of their names and certificates.
    while (a_pStore->unCachedCount > 0) {
        HRLN_CERTSTORE_DropCacheEntry(a_pStore, a_pStore->unCachedCount - 1);
    }
    HRLN_CERTSTORE_MemDelete(a_pStore->pCertsCache);
    a_pStore->pCertsCache = nullptr;
}

}  // namespace

// A missing name equals nothing, not even another missing one, so lookups with a missing name find
// no entry.
bool HRLN_CERTSTORE_NameEquals(HRLN_STRARG a_strA, HRLN_STRARG a_strB)
{
    return !a_strA.IsMissing() && !a_strB.IsMissing() &&
           HRLN_CERTSTORE_TextEquals(MSTR_Raw(a_strA), MSTR_Len(a_strA), MSTR_Raw(a_strB), MSTR_Len(a_strB));
}

HRESULT32 HRLN_CERTSTORE_BehaviorByName(HRLN_STRARG a_strName, uint32_t* a_punBehavior)
{
    for (const CertStoreMapEntry& entry : HRLN_CERTSTORE_g_aBehaviorMap) {
        if (HRLN_CERTSTORE_NameEquals(a_strName, entry.strName)) {
            *a_punBehavior = entry.unValue;
            return CS_OK;
        }
    }
    HRLN_FAIL(HRLN_LVL_VERBOSE, CSF_RESULT(ST_UNKNOWN_FAMILY), "unknown name\n");
}

// ---- parameter sets ------------------------------------------------------------------------------

void HRLN_CERTSTORE_CMN_FreeParams(CertParamSet* a_pSet)
{
    for (uint32_t i = 0; i < HRLN_CERTSTORE_PARAM_COUNT; ++i) {
        if (a_pSet->apmstrValue[i] != nullptr) {
            HRLN_CERTSTORE_String()->Free(&a_pSet->apmstrValue[i]);
        }
        a_pSet->aunId[i] = 0;
    }
}

// Rebuilds the set from the table and, if asked, lays the server options over it. The old content
// is freed first, so a_pSet must be initialised.
HRESULT32 HRLN_CERTSTORE_CMN_GetGlobalCertParams(CertParamSet* a_pSet, bool a_bReadOptions)
{
    HRLN_CERTSTORE_CMN_FreeParams(a_pSet);
    for (uint32_t i = 0; i < HRLN_CERTSTORE_PARAM_COUNT - 1; ++i) {
        const CertParamDefault& row = HRLN_CERTSTORE_g_aDefaults[i];
        // The id is set even when the default is null, so the parameter has a slot that a later
        // update can find and fill.
        a_pSet->aunId[i] = row.unId;
        if (row.strDefault != nullptr && HRLN_IS_ERROR(HRLN_CERTSTORE_String()->Copy(row.strDefault, &a_pSet->apmstrValue[i]))) {
            HRLN_FAIL_MEMORY(MODULE_CERTSTORE, "pCertParams");
        }
    }
    if (!a_bReadOptions) {
        return CS_OK;
    }
    // During shutdown the options are not read and the set keeps its defaults.
    if (HRLN_CERTSTORE_g_bShuttingDown) {
        HRLN_BAILOUT(HRLN_LVL_VERBOSE, CS_RESULT(ST_SHUTTING_DOWN), " Failed: INFO: Server is shutting down.\n");
        return CS_OK;
    }
    for (const CertParamDefault& row : HRLN_CERTSTORE_g_aDefaults) {
        if (row.unOption == 0) {
            continue;
        }
        const MSTR* pmstrOption = nullptr;
        // An option that cannot be read, or is not set, leaves the default in place; so does an
        // empty one further down.
        if (HRLN_IS_ERROR(HRLN_GetOption(HRLN_g_pMCB, row.unOption, &pmstrOption)) || pmstrOption == nullptr) {
            continue;
        }
        HRESULT32 result = CS_OK;
        if (pmstrOption->unLength > 0 && pmstrOption->strContent != nullptr) {
            result = HRLN_CERTSTORE_CMN_UpdateCertParams(a_pSet, nullptr, row.unId, pmstrOption);
        }
        // Freed before result is looked at, so that a failed update does not leak the string.
        // UpdateCertParams has stored a copy of its own by then.
        if (HRLN_CERTSTORE_IsNewStringOption(row.unOption)) {
            MSTR* pmstrOwned = const_cast<MSTR*>(pmstrOption);
            HRLN_CERTSTORE_String()->Free(&pmstrOwned);
        }
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    return CS_OK;
}

// Makes a deep copy. The target is overwritten without being freed, so it must own nothing on
// entry; after a failure it is empty again.
HRESULT32 HRLN_CERTSTORE_CMN_CopyParams(const CertParamSet* a_pSource, CertParamSet* a_pCopy)
{
    *a_pCopy = CertParamSet{};
    for (uint32_t i = 0; i < HRLN_CERTSTORE_PARAM_COUNT; ++i) {
        a_pCopy->aunId[i] = a_pSource->aunId[i];
        if (a_pSource->apmstrValue[i] != nullptr &&
            HRLN_IS_ERROR(HRLN_CERTSTORE_String()->Copy(a_pSource->apmstrValue[i], &a_pCopy->apmstrValue[i]))) {
            HRLN_CERTSTORE_CMN_FreeParams(a_pCopy);
            HRLN_FAIL_MEMORY(MODULE_CERTSTORE, "pCertParams");
        }
    }
    return CS_OK;
}

// Replaces the value of one parameter, found by id or, when a_unId is 0, by the name the Cert
// service knows. It does not add slots: an id that the set lacks is CS_MISSING.
HRESULT32 HRLN_CERTSTORE_CMN_UpdateCertParams(CertParamSet* a_pSet, HRLN_STRARG a_strName, uint32_t a_unId, HRLN_STRARG a_strValue)
{
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_pSet);
    uint32_t unId = a_unId;
    if (unId == 0) {
        if (a_strName.IsMissing()) {
            HRLN_FAIL(HRLN_LVL_FILE, CS_INVALID, "no certparam name or id\n");
        }
        const HRESULT32 result = HRLN_CERTSTORE_g_pCert->GetParamIdForName(a_strName, &unId);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_FILE, HRLN_RETAG(result, MODULE_CERTSTORE), " Failed: unknown certparam name\n");
        }
    }
    for (uint32_t i = 0; i < HRLN_CERTSTORE_PARAM_COUNT && a_pSet->aunId[i] != 0; ++i) {
        if (a_pSet->aunId[i] == unId) {
            MSTR* pmstrNew = nullptr;
            // The copy is made before the old value is freed, so a failed copy leaves the set as
            // it was. A missing value is stored as "", which HRLN_CERTSTORE_CMN_ToEntries later
            // leaves out.
            if (HRLN_IS_ERROR(HRLN_CERTSTORE_String()->Copy(a_strValue.IsMissing() ? HRLN_STRARG("") : a_strValue, &pmstrNew))) {
                HRLN_FAIL_MEMORY(MODULE_CERTSTORE, "pmstrValue");
            }
            if (a_pSet->apmstrValue[i] != nullptr) {
                HRLN_CERTSTORE_String()->Free(&a_pSet->apmstrValue[i]);
            }
            a_pSet->apmstrValue[i] = pmstrNew;
            return CS_OK;
        }
    }
    HRLN_FAIL(HRLN_LVL_WARNING, CS_MISSING, "cert param not found\n");
}

// Returns the set's own string, valid until that parameter is updated or the set freed. Null
// stands for a null set, an unknown id or a slot without a value.
const MSTR* HRLN_CERTSTORE_GetParamValue(const CertParamSet* a_pSet, uint32_t a_unId)
{
    for (uint32_t i = 0; a_pSet != nullptr && i < HRLN_CERTSTORE_PARAM_COUNT && a_pSet->aunId[i] != 0; ++i) {
        if (a_pSet->aunId[i] == a_unId) {
            return a_pSet->apmstrValue[i];
        }
    }
    return nullptr;
}

void HRLN_CERTSTORE_CMN_ToEntries(const CertParamSet* a_pSet, CertParamEntry (&a_aEntries)[HRLN_CERTSTORE_PARAM_COUNT])
{
    // Only the values that are set: the Cert service takes an empty value as
    // given (an empty validity duration is refused), a missing one as its default.
    uint32_t unOut = 0;
    for (uint32_t i = 0; i < HRLN_CERTSTORE_PARAM_COUNT && a_pSet->aunId[i] != 0; ++i) {
        const MSTR* pmstr = a_pSet->apmstrValue[i];
        if (pmstr != nullptr && pmstr->unLength > 0) {
            // Entries are packed and keep the order of the set: with the built-in defaults, empty
            // province and locality are passed over, so the organisation in slot 5 lands in entry
            // 3. They are views, so the set must outlive them unchanged.
            a_aEntries[unOut++] = CertParamEntry{a_pSet->aunId[i], MSTR_View(pmstr->strContent, pmstr->unLength)};
        }
    }
    // The remaining entries get id 0 and no text, so nothing the caller had in the array is left
    // behind.
    for (; unOut < HRLN_CERTSTORE_PARAM_COUNT; ++unOut) {
        a_aEntries[unOut] = CertParamEntry{0, MSTR_NULL_STRING()};
    }
}

// ---- stores ------------------------------------------------------------------------------------------

CertStoreRecord* HRLN_CERTSTORE_MGT_FindStore(HRLN_STRARG a_strName)
{
    for (uint32_t i = 0; i < HRLN_CERTSTORE_g_unStoreCount; ++i) {
        if (HRLN_CERTSTORE_NameEquals(a_strName, HRLN_CERTSTORE_g_aStores[i].strName)) {
            return &HRLN_CERTSTORE_g_aStores[i];
        }
    }
    return nullptr;
}

uint32_t HRLN_CERTSTORE_MGT_StoreCount()
{
    return HRLN_CERTSTORE_g_unStoreCount;
}

CertStoreRecord* HRLN_CERTSTORE_MGT_StoreAt(uint32_t a_unIndex)
{
    return a_unIndex < HRLN_CERTSTORE_g_unStoreCount ? &HRLN_CERTSTORE_g_aStores[a_unIndex] : nullptr;
}

// Tests whether HRLN_CERTSTORE_MGT_AddStore may go ahead, without changing anything. The limits on
// CA stores, store count and name length apply to new names.
HRESULT32 HRLN_CERTSTORE_MGT_CheckAdd(HRLN_STRARG a_strName, uint32_t a_unBehavior)
{
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_strName);
    const uint32_t unType = a_unBehavior & HRLN_CERTSTORE_TYPE_MASK;
    // Clearing the lowest set bit leaves 0 only for a single bit: 4 & 3 is 0 and passes, while 6 &
    // 5 is 4, meaning two types, and is refused.
    if (unType == 0 || (unType & (unType - 1)) != 0) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_CERTSTORE_MGT_AddStore", CS_INVALID, "One and only one type may be specified for store '%.*s'!\n",
                     static_cast<int>(MSTR_Len(a_strName)), MSTR_Raw(a_strName));
    }
    if (HRLN_CERTSTORE_MGT_FindStore(a_strName) != nullptr) {
        return CS_OK;  // registered: behaviour and template are replaced
    }
    if ((a_unBehavior & HRLN_CERTSTORE_CA) != 0) {
        for (uint32_t i = 0; i < HRLN_CERTSTORE_g_unStoreCount; ++i) {
            if ((HRLN_CERTSTORE_g_aStores[i].unBehavior & HRLN_CERTSTORE_CA) != 0) {
                HRLN_LOG(HRLN_LVL_WARNING, MODULE_CERTSTORE, "Only one CA store may be registered!\n");
                return CS_INVALID;
            }
        }
    }
    if (HRLN_CERTSTORE_g_unStoreCount >= HRLN_CERTSTORE_MAX_STORES) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_CERTSTORE_MGT_AddStore", CS_NO_MEMORY,
                     "HRLN_CERTSTORE_g_unStoreCount < HRLN_CERTSTORE_MAX_STORES was FALSE:\n    too many stores to cache\n");
    }
    // The limit must stay above the length, not equal to it, to leave a byte for the terminator in
    // strName.
    if (MSTR_Len(a_strName) >= HRLN_CERTSTORE_MAX_STORENAME_SIZE) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_CERTSTORE_MGT_AddStore", CS_NO_MEMORY,
                     "unNameLen < HRLN_CERTSTORE_MAX_STORENAME_SIZE was FALSE:\n    store name too long\n");
    }
    return CS_OK;
}

// Registers a store or gives a known one a new behaviour and template. The template is kept as a
// pointer and not copied, so later changes to its parameters show in the store.
HRESULT32 HRLN_CERTSTORE_MGT_AddStore(HRLN_STRARG a_strName, uint32_t a_unBehavior, CertStoreTemplate* a_pTemplate)
{
    const HRESULT32 result = HRLN_CERTSTORE_MGT_CheckAdd(a_strName, a_unBehavior);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    CertStoreRecord* pStore = HRLN_CERTSTORE_MGT_FindStore(a_strName);
    if (pStore == nullptr) {
        pStore = &HRLN_CERTSTORE_g_aStores[HRLN_CERTSTORE_g_unStoreCount++];
        *pStore = CertStoreRecord{};
        // No terminator is copied: the record was just zeroed and CheckAdd keeps the length below
        // the array size, so the byte after the name is 0.
        std::memcpy(pStore->strName, MSTR_Raw(a_strName), MSTR_Len(a_strName));
    }
    pStore->unBehavior = a_unBehavior;
    pStore->pTemplate = a_pTemplate;
    // The cache has a fixed size and is made once. A store registered again keeps the cache it
    // has, entries included.
    if ((a_unBehavior & HRLN_CERTSTORE_CACHED) != 0 && pStore->pCertsCache == nullptr) {
        pStore->pCertsCache =
            static_cast<CertCacheEntry*>(HRLN_CERTSTORE_Mem()->NewZeroed(HRLN_CERTSTORE_CACHE_SIZE * sizeof(CertCacheEntry)));
        pStore->unCachedCount = 0;
        if (pStore->pCertsCache == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_CERTSTORE, "pStoreMgt->pCertsCache");
        }
    }
    return CS_OK;
}

// Removes the store and its cached certificates from the registry; an unknown name is no error.
// The template stays, as other stores may point at it.
HRESULT32 HRLN_CERTSTORE_MGT_RemoveStore(HRLN_STRARG a_strName)
{
    CertStoreRecord* pStore = HRLN_CERTSTORE_MGT_FindStore(a_strName);
    if (pStore == nullptr) {
        return CS_OK;
    }
    HRLN_CERTSTORE_FreeCache(pStore);
    const uint32_t unIndex = static_cast<uint32_t>(pStore - HRLN_CERTSTORE_g_aStores);
    for (uint32_t i = unIndex + 1; i < HRLN_CERTSTORE_g_unStoreCount; ++i) {
        // A plain copy also moves the cache pointer to the lower slot, so the last slot must be
        // cleared below or two records would own one cache.
        HRLN_CERTSTORE_g_aStores[i - 1] = HRLN_CERTSTORE_g_aStores[i];
    }
    HRLN_CERTSTORE_g_aStores[--HRLN_CERTSTORE_g_unStoreCount] = CertStoreRecord{};
    return CS_OK;
}

void HRLN_CERTSTORE_MGT_RemoveAll()
{
    for (uint32_t i = 0; i < HRLN_CERTSTORE_g_unStoreCount; ++i) {
        HRLN_CERTSTORE_FreeCache(&HRLN_CERTSTORE_g_aStores[i]);
        HRLN_CERTSTORE_g_aStores[i] = CertStoreRecord{};
    }
    HRLN_CERTSTORE_g_unStoreCount = 0;
}

HRESULT32 HRLN_CERTSTORE_MGT_CheckStore(HRLN_STRARG a_strName)
{
    if (HRLN_CERTSTORE_MGT_FindStore(a_strName) != nullptr) {
        return CS_OK;
    }
    HRLN_FAIL(HRLN_LVL_INFO, HRLN_CERTSTORE_NOT_FOUND, "unregistered store '%.*s'\n", static_cast<int>(MSTR_Len(a_strName)),
              MSTR_Raw(a_strName) != nullptr ? MSTR_Raw(a_strName) : "");
}

// Either output may be null if it is not wanted. The parameters are those of the store's template,
// or the defaults when there is none; they stay owned by the template and must not be freed.
HRESULT32 HRLN_CERTSTORE_MGT_GetStoreInfo(HRLN_STRARG a_strName, uint32_t* a_punBehavior, const CertParamSet** a_ppParams)
{
    const CertStoreRecord* pStore = HRLN_CERTSTORE_MGT_FindStore(a_strName);
    if (pStore == nullptr) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_CERTSTORE, "CERTSTORE_GetStoreInfo: found directory '%.*s', not used as store!\n",
                 static_cast<int>(MSTR_Len(a_strName)), MSTR_Raw(a_strName) != nullptr ? MSTR_Raw(a_strName) : "");
        return HRLN_CERTSTORE_NOT_FOUND;
    }
    if (a_punBehavior != nullptr) {
        *a_punBehavior = pStore->unBehavior;
    }
    if (a_ppParams != nullptr) {
        *a_ppParams = pStore->pTemplate != nullptr && pStore->pTemplate->pCertParams != nullptr ? pStore->pTemplate->pCertParams
                                                                                               : &HRLN_CERTSTORE_g_DefaultParams;
    }
    return CS_OK;
}

// ---- templates -------------------------------------------------------------------------------------------

HRESULT32 HRLN_CERTSTORE_MGT_GetTemplate(HRLN_STRARG a_strName, CertStoreTemplate** a_ppTemplate)
{
    for (uint32_t i = 0; i < HRLN_CERTSTORE_g_unTemplateCount; ++i) {
        if (HRLN_CERTSTORE_NameEquals(a_strName, HRLN_CERTSTORE_g_aTemplates[i].pmstrName)) {
            *a_ppTemplate = &HRLN_CERTSTORE_g_aTemplates[i];
            return CS_OK;
        }
    }
    return HRLN_CERTSTORE_NOT_FOUND;
}

// Creates a template with its own copy of the default parameters, so later changes to the defaults
// do not reach it. An empty or known name is refused.
HRESULT32 HRLN_CERTSTORE_MGT_AddTemplate(HRLN_STRARG a_strName, CertStoreTemplate** a_ppTemplate)
{
    if (MSTR_Len(a_strName) == 0) {
        HRLN_FAIL(HRLN_LVL_WARNING, CS_MISSING, "MSTR_Len(&mstrName) > 0 was FALSE:\n    missing template name\n");
    }
    CertStoreTemplate* pExisting = nullptr;
    if (!HRLN_IS_ERROR(HRLN_CERTSTORE_MGT_GetTemplate(a_strName, &pExisting))) {
        HRLN_FAIL(HRLN_LVL_WARNING, CS_INVALID, "template '%.*s' multiply defined\n", static_cast<int>(MSTR_Len(a_strName)),
                  MSTR_Raw(a_strName));
    }
    if (HRLN_CERTSTORE_g_unTemplateCount >= HRLN_CERTSTORE_MAX_TEMPLATES) {
        HRLN_FAIL(HRLN_LVL_WARNING, CS_NO_MEMORY,
                  "HRLN_CERTSTORE_g_unTemplateCount < HRLN_CERTSTORE_MAX_TEMPLATES was FALSE:\n    too many templates\n");
    }
    // Built in a local record first; the count moves only when name and parameters are complete,
    // so a failure uses up no slot.
    CertStoreTemplate tTemplate{};
    if (HRLN_IS_ERROR(HRLN_CERTSTORE_String()->Copy(a_strName, &tTemplate.pmstrName))) {
        HRLN_FAIL_MEMORY(MODULE_CERTSTORE, "pTemplate->pmstrName");
    }
    tTemplate.pCertParams = static_cast<CertParamSet*>(HRLN_CERTSTORE_Mem()->NewZeroed(sizeof(CertParamSet)));
    if (tTemplate.pCertParams == nullptr ||
        HRLN_IS_ERROR(HRLN_CERTSTORE_CMN_CopyParams(&HRLN_CERTSTORE_g_DefaultParams, tTemplate.pCertParams))) {
        HRLN_CERTSTORE_String()->Free(&tTemplate.pmstrName);
        HRLN_CERTSTORE_MemDelete(tTemplate.pCertParams);
        HRLN_FAIL_MEMORY(MODULE_CERTSTORE, "pTemplate->pCertParams");
    }
    HRLN_CERTSTORE_g_aTemplates[HRLN_CERTSTORE_g_unTemplateCount] = tTemplate;
    *a_ppTemplate = &HRLN_CERTSTORE_g_aTemplates[HRLN_CERTSTORE_g_unTemplateCount++];
    return CS_OK;
}

uint32_t HRLN_CERTSTORE_MGT_TemplateCount()
{
    return HRLN_CERTSTORE_g_unTemplateCount;
}

// Frees the content but leaves the array in place. A store that still points at a cleared slot
// finds pCertParams null there, and HRLN_CERTSTORE_MGT_GetStoreInfo falls back to the defaults.
void HRLN_CERTSTORE_MGT_RemoveTemplates()
{
    for (uint32_t i = 0; i < HRLN_CERTSTORE_g_unTemplateCount; ++i) {
        CertStoreTemplate& tTemplate = HRLN_CERTSTORE_g_aTemplates[i];
        HRLN_CERTSTORE_CMN_FreeParams(tTemplate.pCertParams);
        HRLN_CERTSTORE_MemDelete(tTemplate.pCertParams);
        HRLN_CERTSTORE_String()->Free(&tTemplate.pmstrName);
        tTemplate = CertStoreTemplate{};
    }
    HRLN_CERTSTORE_g_unTemplateCount = 0;
}

// ---- cache ---------------------------------------------------------------------------------------------------

HRESULT32 HRLN_CERTSTORE_MGT_GetCachedCert(HRLN_STRARG a_strStore, HRLN_STRARG a_strName, CertHandle* a_phCert)
{
    const CertStoreRecord* pStore = HRLN_CERTSTORE_MGT_FindStore(a_strStore);
    if (pStore == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, CS_MISSING, "pStoreMgt was HRLN_NULL unknown store\n");
    }
    const char* pch = nullptr;
    uint32_t unLength = 0;
    if (pStore->pCertsCache == nullptr || !HRLN_CERTSTORE_CacheName(a_strName, &pch, &unLength)) {
        return HRLN_CERTSTORE_NOT_FOUND;
    }
    const int32_t nIndex = HRLN_CERTSTORE_CacheIndex(pStore, pch, unLength);
    if (nIndex < 0) {
        return HRLN_CERTSTORE_NOT_FOUND;
    }
    CertHandle hCert = pStore->pCertsCache[nIndex].hCert;
    // Takes a hold for the caller besides the cache's own, so that a later eviction does not end
    // the caller's handle. The caller releases it with FreeCert.
    HRLN_CERTSTORE_g_pCert->PreserveCert(hCert);
    *a_phCert = hCert;
    return CS_OK;
}

// Adds a certificate or replaces the one under the same cache name. The cache takes its own hold
// with PreserveCert, so the caller keeps and later frees its own.
HRESULT32 HRLN_CERTSTORE_MGT_SetCertToCache(HRLN_STRARG a_strStore, HRLN_STRARG a_strName, CertHandle a_hCert)
{
    CertStoreRecord* pStore = HRLN_CERTSTORE_MGT_FindStore(a_strStore);
    if (pStore == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, CS_MISSING, "pStoreMgt was HRLN_NULL unknown store\n");
    }
    if (pStore->pCertsCache == nullptr) {
        return HRLN_CERTSTORE_NOT_FOUND;
    }
    const char* pch = nullptr;
    uint32_t unLength = 0;
    if (!HRLN_CERTSTORE_CacheName(a_strName, &pch, &unLength)) {
        HRLN_FAIL(HRLN_LVL_FILE, CS_NOT_CACHEABLE, "cert '%.*s' ignored for caching\n", static_cast<int>(MSTR_Len(a_strName)),
                  MSTR_Raw(a_strName) != nullptr ? MSTR_Raw(a_strName) : "");
    }
    const int32_t nIndex = HRLN_CERTSTORE_CacheIndex(pStore, pch, unLength);
    if (nIndex >= 0) {
        CertCacheEntry& entry = pStore->pCertsCache[nIndex];
        // The same handle again changes nothing. A different one is swapped in place, so the entry
        // keeps its age and is not moved to the young end.
        if (entry.hCert != a_hCert) {
            HRLN_CERTSTORE_g_pCert->FreeCert(&entry.hCert);
            HRLN_CERTSTORE_g_pCert->PreserveCert(a_hCert);
            entry.hCert = a_hCert;
            HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "CERTSTORE: Cert replaced in cache : %.*s\n", static_cast<int>(unLength), pch);
        }
        return CS_OK;
    }
    MSTR* pmstrName = nullptr;
    // The name is copied before an entry is evicted, so running out of memory costs no cached
    // certificate.
    if (HRLN_IS_ERROR(HRLN_CERTSTORE_String()->CreateFromBuffer(pch, unLength, &pmstrName))) {
        HRLN_FAIL_MEMORY(MODULE_CERTSTORE, "pmstrName");
    }
    if (pStore->unCachedCount >= HRLN_CERTSTORE_CACHE_SIZE) {
        HRLN_CERTSTORE_DropCacheEntry(pStore, 0);  // first in, first out
    }
    HRLN_CERTSTORE_g_pCert->PreserveCert(a_hCert);
    pStore->pCertsCache[pStore->unCachedCount++] = CertCacheEntry{pmstrName, a_hCert};
    HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "CERTSTORE: Cert added to cache : %.*s\n", static_cast<int>(unLength), pch);
    return CS_OK;
}

// A missing name empties the whole cache of the store but keeps the array for later use; a given
// name drops at most one entry. An unknown store, one without a cache and a name not held all
// count as success.
HRESULT32 HRLN_CERTSTORE_MGT_RemoveCachedCert(HRLN_STRARG a_strStore, HRLN_STRARG a_strName)
{
    CertStoreRecord* pStore = HRLN_CERTSTORE_MGT_FindStore(a_strStore);
    if (pStore == nullptr || pStore->pCertsCache == nullptr) {
        return CS_OK;
    }
    if (a_strName.IsMissing()) {
        while (pStore->unCachedCount > 0) {
            HRLN_CERTSTORE_DropCacheEntry(pStore, pStore->unCachedCount - 1);
        }
    } else {
        const char* pch = nullptr;
        uint32_t unLength = 0;
        const int32_t nIndex = HRLN_CERTSTORE_CacheName(a_strName, &pch, &unLength) ? HRLN_CERTSTORE_CacheIndex(pStore, pch, unLength) : -1;
        if (nIndex >= 0) {
            HRLN_CERTSTORE_DropCacheEntry(pStore, static_cast<uint32_t>(nIndex));
        }
    }
    HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "Cert removed from cache : %.*s\n", static_cast<int>(MSTR_Len(a_strName)),
             MSTR_Raw(a_strName) != nullptr ? MSTR_Raw(a_strName) : "");
    return CS_OK;
}

// ---- protected certificates ------------------------------------------------------------------------------------

HRESULT32 HRLN_CERTSTORE_AddProtected(HRLN_STRARG a_strPattern)
{
    if (HRLN_CERTSTORE_g_unProtectedCount >= HRLN_CERTSTORE_MAX_PROTECTED) {
        HRLN_FAIL(HRLN_LVL_WARNING, CS_NO_MEMORY,
                  "unIndex >= unMaxProtectedCount was TRUE:\n    too many protected files configured, increase "
                  "HRLN_CERTSTORE_PROTECTED_FILES_MAX_DYN_COUNT\n");
    }
    if (MSTR_Len(a_strPattern) == 0) {
        HRLN_FAIL(HRLN_LVL_WARNING, CS_MISSING,
                  "MSTR_Len(&mstrName) > 0 was FALSE:\n    Missing name or patterrn of protected certificate file!\n");
    }
    MSTR*& pmstrPattern = HRLN_CERTSTORE_g_apmstrProtected[HRLN_CERTSTORE_g_unProtectedCount];
    if (HRLN_IS_ERROR(HRLN_CERTSTORE_String()->Copy(a_strPattern, &pmstrPattern))) {
        HRLN_FAIL_MEMORY(MODULE_CERTSTORE, "HRLN_CERTSTORE_g_pmstrProtected");
    }
    // Kept in upper case: names are matched as the drives find files.
    for (uint32_t i = 0; i < pmstrPattern->unLength; ++i) {
        pmstrPattern->strContent[i] = HRLN_AsciiUpper(pmstrPattern->strContent[i]);
    }
    // Counted only after the copy succeeded, so the loops over the list meet no null pattern.
    ++HRLN_CERTSTORE_g_unProtectedCount;
    return CS_OK;
}

void HRLN_CERTSTORE_RemoveProtected()
{
    for (uint32_t i = 0; i < HRLN_CERTSTORE_g_unProtectedCount; ++i) {
        HRLN_CERTSTORE_String()->Free(&HRLN_CERTSTORE_g_apmstrProtected[i]);
    }
    HRLN_CERTSTORE_g_unProtectedCount = 0;
}

// Returns 1 if a pattern covers the certificate, or its key or certificate counterpart when
// a_bKeyTest is set. Store "my" and name "a.crt" are tested as "MY/A.CRT" and then as "MY/A.KEY".
uint32_t HRLN_CERTSTORE_IsProtected(HRLN_STRARG a_strStore, HRLN_STRARG a_strCertName, uint32_t a_bKeyTest)
{
    HRLN_GUARD_PTR_RET(MODULE_CERTSTORE, a_strCertName, 0);
    // "<store>/<name>" in upper case: the drives and the store registry find
    // names in any letter case, so a protected name must be found so too.
    char strText[HRLN_CERTSTORE_PATH_SIZE];
    uint32_t unLength = 0;
    // Adds text in upper case and fails instead of cutting it short. The test for unLength + 1
    // keeps one byte for the terminator written after the last call.
    const auto append = [&](const char* a_pch, uint32_t a_unLength) {
        for (uint32_t i = 0; i < a_unLength; ++i) {
            // A control character (a NUL above all) would end the name early on its way to the drive.
            if (unLength + 1 >= sizeof(strText) || HRLN_IsControl(a_pch[i])) {
                return false;
            }
            strText[unLength++] = HRLN_AsciiUpper(a_pch[i]);
        }
        return true;
    };
    if (!append(MSTR_Raw(a_strStore) != nullptr ? MSTR_Raw(a_strStore) : "", MSTR_Len(a_strStore)) || !append("/", 1) ||
        !append(MSTR_Raw(a_strCertName), MSTR_Len(a_strCertName))) {
        return 1;  // a name too long or too strange to test counts as protected rather than slip through
    }
    strText[unLength] = '\0';
    const auto matches = [&]() {
        for (uint32_t i = 0; i < HRLN_CERTSTORE_g_unProtectedCount; ++i) {
            if (!HRLN_IS_ERROR(HRLN_CERTSTORE_String()->Glob(strText, HRLN_CERTSTORE_g_apmstrProtected[i]))) {
                return true;
            }
        }
        return false;
    };
    if (matches()) {
        return 1;
    }
    // The key test: a certificate's key file shares its protection, both ways.
    char* pchDot = std::strrchr(strText, '.');
    char* pchSlash = std::strrchr(strText, '/');
    // A dot before the last slash belongs to the path and not to an extension: "MY.STORE/A" has no
    // counterpart to test.
    if (a_bKeyTest == 0 || pchDot == nullptr || pchDot < pchSlash) {
        return 0;
    }
    // The new extension may be longer than the old one. It ends, terminator included, at pchDot +
    // 4: in "MY/A.1" the dot is at 4, so bytes 5 to 8 are written and index 8 must be inside the
    // buffer.
    if (static_cast<size_t>(pchDot + 4 - strText) >= sizeof(strText)) {
        return 1;
    }
    // "KEY" turns into "CRT" and any other extension into "KEY"; the 4 bytes include the
    // terminator. strText is changed in place, and matches() reads it again.
    std::memcpy(pchDot + 1, std::strcmp(pchDot + 1, "KEY") == 0 ? "CRT" : "KEY", 4);
    return matches() ? 1 : 0;
}
