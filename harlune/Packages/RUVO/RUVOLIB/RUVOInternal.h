// What the files of the runtime user-management package share.
#pragma once

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/ListMgmt.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/CryptSrv/CryptSrv.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Packages/RUVO/RUVOLIB/RUVO.h"

constexpr HRESULT32 RUVO_OK = HRLN_RESULT(ST_OK, MODULE_KVTR);
constexpr HRESULT32 RUVO_NULL_PARAM = HRLN_RESULT(ST_NULL_PARAM, MODULE_KVTR);
constexpr HRESULT32 RUVO_NO_MEMORY = HRLN_RESULT(ST_NO_MEMORY, MODULE_KVTR);

extern bool HRLN_RUVO_g_bShuttingDown;
extern const HRLN_USERDATABASE_IF* HRLN_RUVO_g_pUserDataBase;
extern const HRLN_AUTHENTICATION_IF* HRLN_RUVO_g_pAuth;
extern const HRLN_CRYPTSERVICE_IF* HRLN_RUVO_g_pCrypt;
// The SYSTEM token (28 Base64 characters), held until clean-up.
extern char* HRLN_RUVO_g_strSystemToken;

inline const HRLN_USERDATABASE_IF& RUVO_Udb()
{
    return *HRLN_RUVO_g_pUserDataBase;
}
inline const HRLN_AUTHENTICATION_IF& RUVO_Auth()
{
    return *HRLN_RUVO_g_pAuth;
}
inline const HRLN_MEM_IF& RUVO_Mem()
{
    return *HRLN_g_pMCB->pMem;
}

// Texts collected one after another, each with its NUL (Mem block).
struct HRLN_RUVO_TEXTS {
    void* pvStorage;
    uint32_t unLength;
    uint32_t unCount;
};
HRESULT32 HRLN_RUVO_AddText(HRLN_RUVO_TEXTS* a_pTexts, const char* a_strText, uint32_t a_unLength);
void HRLN_RUVO_FreeTexts(HRLN_RUVO_TEXTS* a_pTexts);
// The runtime's arrays over collected texts (the storage moves into them):
// one text per element, or pairs of texts.
HRESULT32 HRLN_RUVO_NewStringArray(HRLN_RUVO_TEXTS* a_pTexts, kvtr_string_array** a_ppArray);
HRESULT32 HRLN_RUVO_NewAttributeArray(HRLN_RUVO_TEXTS* a_pTexts, kvtr_attribute_array** a_ppArray);
// The keys (counted strings) of a list of the user database, freed with it.
HRESULT32 HRLN_RUVO_ListToStringArray(HRLN_LIST_HANDLE* a_phList, kvtr_string_array** a_ppArray);

// The table's freeing operations (slots 0 to 2).
void HRLN_RUVO_Free(void** a_ppv);
void HRLN_RUVO_FreeStringArray(kvtr_string_array** a_ppArray);
void HRLN_RUVO_FreeArray(void** a_ppArray);
