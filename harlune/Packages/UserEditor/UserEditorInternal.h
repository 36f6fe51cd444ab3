// What the files of the user editor share; nobody else includes it.
#pragma once

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/UserDataBase.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "harlune/Packages/HRSL2/Service/HRSL2.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"
#include "harlune/Packages/UserEditor/UserEditor.h"

constexpr HRESULT32 UE_RESULT(uint16_t a_status)
{
    return HRLN_RESULT(a_status, MODULE_USEREDITOR);
}
constexpr HRESULT32 UE_OK = UE_RESULT(ST_OK);
constexpr HRESULT32 UE_NULL_PARAM = UE_RESULT(ST_NULL_PARAM);
constexpr HRESULT32 UE_NOT_INITIALIZED = UE_RESULT(ST_NOT_INITIALIZED);
constexpr HRESULT32 UE_NO_MEMORY = UE_RESULT(ST_NO_MEMORY);
constexpr HRESULT32 UE_CREDENTIALS = UE_RESULT(ST_CREDENTIALS);
constexpr HRESULT32 UE_NOT_AUTHENTICATED = UE_RESULT(ST_NOT_AUTHENTICATED);

extern bool HRLN_UE_g_bShuttingDown;
extern const HRLN_HRSL2_IF* HRLN_UE_g_pHRSL2;
extern const HRLN_OMUTILS_IF* HRLN_UE_g_pOMUtils;
extern const HRLN_USERDATABASE_IF* HRLN_UE_g_pUdb;
extern const HRLN_ESCAPER_IF* HRLN_UE_g_pEscaper;
