// Small helpers every part of the user database uses.
#include <cstring>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"

bool XUDB_Equals(const char* a_str, HRLN_STRARG a_strOther)
{
    const uint32_t unLength = MSTR_Len(a_strOther);
    return a_str != nullptr && !a_strOther.IsMissing() && std::strlen(a_str) == unLength &&
           (unLength == 0 || std::memcmp(a_str, MSTR_Raw(a_strOther), unLength) == 0);
}

bool XUDB_EqualsNoCase(HRLN_STRARG a_str, const char* a_strOther)
{
    const uint32_t unLength = MSTR_Len(a_str);
    return !a_str.IsMissing() && a_strOther != nullptr && std::strlen(a_strOther) == unLength &&
           (unLength == 0 || HRLN_strnicmp(MSTR_Raw(a_str), a_strOther, unLength) == 0);
}

bool XUDB_EqualsConstantTime(const void* a_pvA, uint32_t a_unA, const void* a_pvB, uint32_t a_unB)
{
    const auto* pbyA = static_cast<const uint8_t*>(a_pvA);
    const auto* pbyB = static_cast<const uint8_t*>(a_pvB);
    uint8_t byDiffer = a_unA == a_unB ? 0 : 1;
    for (uint32_t i = 0; i < a_unA; ++i) {
        byDiffer |= static_cast<uint8_t>(pbyA[i] ^ (i < a_unB ? pbyB[i] : 0));
    }
    return byDiffer == 0;
}

void XUDB_CopyName(char* a_strOut, uint32_t a_unSize, HRLN_STRARG a_str)
{
    const uint32_t unLength = MSTR_Len(a_str);
    const uint32_t unTake = unLength < a_unSize ? unLength : a_unSize - 1;
    if (unTake > 0) {
        std::memcpy(a_strOut, MSTR_Raw(a_str), unTake);
    }
    a_strOut[unTake] = '\0';
}

HRESULT32 XUDB_FillRandom(void* a_pvBuffer, uint32_t a_unLength)
{
    // Nonces, tokens and salts protect sessions and passwords: they come from
    // the operating system's source, never from the timer's generator.
    if (HRLN_XUDB_g_pPortCrypt == nullptr ||
        HRLN_XUDB_g_pPortCrypt->RAND_bytes(static_cast<unsigned char*>(a_pvBuffer), static_cast<int>(a_unLength)) != 1) {
        HRLN_FAIL(HRLN_LVL_ERROR, XUDB_NOT_INITIALIZED, " Failed: No random bytes available\n");
    }
    return XUDB_OK;
}

HRESULT32 XUDB_ToNumber(HRLN_STRARG a_str, uint32_t* a_punValue)
{
    size_t unValue = 0;
    uint32_t unParsed = 0;
    const HRESULT32 result = XUDB_Str().ToSizet(a_str, &unValue, &unParsed);
    if (HRLN_IS_ERROR(result) || unParsed != MSTR_Len(a_str) || unValue > UINT32_MAX) {
        return XUDB_NULL_PARAM;
    }
    *a_punValue = static_cast<uint32_t>(unValue);
    return XUDB_OK;
}

bool XUDB_IsJoinableReserved(HRLN_STRARG a_mstrName)
{
    return XUDB_Equals(HRLN_XUDB_REALM_HARLUNE, a_mstrName) || XUDB_Equals(HRLN_XUDB_REALM_REAL_USERS, a_mstrName);
}

bool HRLN_XUDB_IsReservedName(HRLN_STRARG a_mstrName)
{
    return XUDB_EqualsNoCase(a_mstrName, HRLN_XUDB_SYSTEM_NAME) || XUDB_EqualsNoCase(a_mstrName, HRLN_XUDB_ANONYMOUS) ||
           XUDB_IsJoinableReserved(a_mstrName);
}

bool HRLN_XUDB_HasControl(HRLN_STRARG a_mstrText)
{
    return MSTR_Raw(a_mstrText) != nullptr && HRLN_HasControl(std::string_view(MSTR_Raw(a_mstrText), MSTR_Len(a_mstrText)));
}
