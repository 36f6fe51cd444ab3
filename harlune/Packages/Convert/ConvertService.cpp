// The conversion service: start-up, clean-up and the table of operations.
#include <cstring>

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Packages/Convert/ConvertInternal.h"

namespace {

bool HRLN_CONV_g_bStopped = false;

const void** CONV_Slot(const char* a_strName)
{
    HRLN_CONV_STATE& s = HRLN_CONV_g_State;
    struct ENTRY {
        const char* strName;
        const void** ppTable;
    };
    const ENTRY aEntries[] = {{"Mem", &s.pMem},
                              {"Timer", reinterpret_cast<const void**>(&s.pTimer)},
                              {"Stream", reinterpret_cast<const void**>(&s.pStream)},
                              {"String", reinterpret_cast<const void**>(&s.pString)},
                              {"Escaper", reinterpret_cast<const void**>(&s.pEscaper)}};
    for (const ENTRY& e : aEntries) {
        if (std::strcmp(e.strName, a_strName) == 0) {
            return e.ppTable;
        }
    }
    return nullptr;
}

constexpr const char* s_astrServices[] = {"Mem", "Timer", "Stream", "String", "Escaper"};

HRESULT32 HRLN_CONV_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    constexpr HRESULT32 UNLOADED = HRLN_RESULT(ST_ALREADY_DONE, MODULE_CORE);
    HRLN_CONV_STATE& s = HRLN_CONV_g_State;
    s.bShuttingDown = true;
    if (HRLN_CONV_g_bStopped) {
        return UNLOADED;
    }
    if (a_unLoadCount != 0 && a_unForce == 0) {
        return HRLN_RESULT(ST_NOT_NOW, MODULE_CORE);
    }
    HRLN_CONV_g_bStopped = true;
    if (s.pEscaper != nullptr) {
        s.pEscaper->FreeBuffer(&s.pUrlEncoder);
        s.pEscaper->FreeBuffer(&s.pUrlDecoder);
    }
    for (const char* strName : s_astrServices) {
        if (*CONV_Slot(strName) != nullptr && HRLN_g_pMCB != nullptr) {
            HRLN_g_pMCB->FreeService(strName, CONV_Slot(strName));
        }
    }
    return UNLOADED;
}

constexpr HRLN_CONVSRVC_IF HRLN_CONV_g_Interface = {
    sizeof(HRLN_CONVSRVC_IF),     nullptr,
    HRLN_CONV_HexToBinBuffer,     HRLN_CONV_BinBufferToHex,  HRLN_CONV_Str2GUID,           HRLN_CONV_GUID2Str,
    HRLN_CONV_GetLanguageID,      HRLN_CONV_GetLanguageString, HRLN_CONV_GetLanguageCount, HRLN_CONV_UTF8_To_Ascii,
    HRLN_CONV_Ascii_To_UTF8,      HRLN_CONV_Unicode_To_UTF8, HRLN_CONV_Decode_URL,         HRLN_CONV_Encode_URL,
    HRLN_CONV_DecodeString,       HRLN_CONV_MapCharInString, HRLN_CONV_GetTimeFromString,  HRLN_CONV_GetStringFromUtc,
    HRLN_CONV_HexToULong,         HRLN_CONV_FindCorresponding,
};

}  // namespace

HRESULT32 InitializeConvSrvc(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    if (a_pMCB == nullptr) {
        return HRLN_RESULT(ST_NULL_PARAM, MODULE_NONE);
    }
    HRLN_CONV_g_State = HRLN_CONV_STATE{};
    HRLN_CONV_g_bStopped = false;
    HRESULT32 result = HRLN_RESULT(ST_OK, MODULE_CORE);
    for (const char* strName : s_astrServices) {
        result = a_pMCB->LookUpService(strName, CONV_Slot(strName));
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, "Service '%s' not found.\n", strName);
            break;
        }
    }
    HRLN_CONV_STATE& s = HRLN_CONV_g_State;
    if (!HRLN_IS_ERROR(result)) {
        result = s.pEscaper->NewInstance("WWW-URLENCODED", nullptr, &s.pUrlEncoder);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Creating URL encoder failed\n");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = s.pEscaper->NewInstance("WWW-URLENCODED", nullptr, &s.pUrlDecoder);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Creating URL decoder failed\n");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = a_pMCB->RegisterService(a_strServiceName, &HRLN_CONV_g_Interface, HRLN_CONV_Cleanup, a_hModule);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Register Service Failed.\n");
        }
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_CONV_Cleanup(0, 1);
    }
    return HRLN_RETAG(result, MODULE_CORE);
}
