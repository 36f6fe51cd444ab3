// The conversion service: start-up, clean-up and the table of operations.
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Packages/Convert/ConvertInternal.h"

namespace {

// Handed by address to HRLN_CleanupStep and reset at each start, so a service started again does
// not carry over the old value.
bool HRLN_CONV_g_bStopped = false;

// Ties each service name to its pointer in the state. Start-up and clean-up both use this list, so
// a service added here is looked up and released alike.
const HRLN_SERVICE_DEP HRLN_CONV_g_aServices[] = {
    HRLN_Dep("Mem", &HRLN_CONV_g_State.pMem),       HRLN_Dep("Timer", &HRLN_CONV_g_State.pTimer),
    HRLN_Dep("Stream", &HRLN_CONV_g_State.pStream), HRLN_Dep("String", &HRLN_CONV_g_State.pString),
    HRLN_Dep("Escaper", &HRLN_CONV_g_State.pEscaper),
};

HRESULT32 HRLN_CONV_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    HRLN_CONV_STATE& s = HRLN_CONV_g_State;
    // Set before anything is released, so the guarded operations refuse new work from here on.
    s.bShuttingDown = true;
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_CONV_g_bStopped, a_unLoadCount, a_unForce, MODULE_CORE);
    if (step.bReleaseNow) {
        // The pointer is null if start-up ended before the escaper was found. The URL instances go
        // first, while the service that frees them is still held.
        if (s.pEscaper != nullptr) {
            s.pEscaper->FreeBuffer(&s.pUrlEncoder);
            s.pEscaper->FreeBuffer(&s.pUrlDecoder);
        }
        HRLN_SVC_FreeAll(HRLN_g_pMCB, HRLN_CONV_g_aServices);
    }
    return step.hrAnswer;
}

// Filled by position, so the order must follow HRLN_CONVSRVC_IF. Neighbours of equal type, such as
// HexToBinBuffer and BinBufferToHex, could be swapped without a compile error.
constexpr HRLN_CONVSRVC_IF HRLN_CONV_g_Interface = {
    sizeof(HRLN_CONVSRVC_IF),     nullptr,
    HRLN_CONV_HexToBinBuffer,     HRLN_CONV_BinBufferToHex,  HRLN_CONV_Str2GUID,           HRLN_CONV_GUID2Str,
    HRLN_CONV_GetLanguageID,      HRLN_CONV_GetLanguageString, HRLN_CONV_GetLanguageCount, HRLN_CONV_UTF8_To_Ascii,
    HRLN_CONV_Ascii_To_UTF8,      HRLN_CONV_Unicode_To_UTF8, HRLN_CONV_Decode_URL,         HRLN_CONV_Encode_URL,
    HRLN_CONV_DecodeString,       HRLN_CONV_MapCharInString, HRLN_CONV_GetTimeFromString,  HRLN_CONV_GetStringFromUtc,
    HRLN_CONV_HexToULong,         HRLN_CONV_FindCorresponding,
};

}  // namespace

// Each step runs only if the one before succeeded, and HRLN_FINISH_START receives the result
// either way.
HRESULT32 InitializeConvSrvc(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    // Clears bShuttingDown too; otherwise a second start would leave the operations refusing work.
    HRLN_CONV_g_State = HRLN_CONV_STATE{};
    HRLN_CONV_g_bStopped = false;
    HRLN_CONV_STATE& s = HRLN_CONV_g_State;
    HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_CONV_g_aServices);
    // URLs here are paths: "+" is a plus sign in them, a blank only in form
    // bodies and queries.
    if (!HRLN_IS_ERROR(result)) {
        result = s.pEscaper->NewInstance("WWW-URLENCODED_WITHOUT_PLUS", nullptr, &s.pUrlEncoder);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Creating URL encoder failed\n");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = s.pEscaper->NewInstance("WWW-URLENCODED_WITHOUT_PLUS", nullptr, &s.pUrlDecoder);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Creating URL decoder failed\n");
        }
    }
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_CONV_g_Interface, HRLN_CONV_Cleanup, a_hModule,
                               HRLN_LVL_ERROR, " Failed: Register Service Failed.\n");
    return HRLN_RETAG(result, MODULE_CORE);
}
