// REST route patterns: compiling "{name}" patterns and matching request paths.
#include "harlune/Core/HTTPCore/Cib.h"
#include "harlune/Core/HTTPService/HTTPServiceInternal.h"

// Turns a route pattern into a reusable configuration and matches requests against it.
// HRLN_HTSRV_NewEndpointConfig splits the pattern at slashes and marks the placeholder segments in
// a bit mask; HRLN_HTSRV_MatchEndpoint walks that mask beside the request's path segments and
// collects the placeholder values by position. The configuration owns the segment array until
// HRLN_HTSRV_FreeEndpointConfig releases both.
HRESULT32 HRLN_HTSRV_NewEndpointConfig(HRLN_STRARG a_strPattern, REST_ENDPOINT_CONFIG** a_ppConfig)
{
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_ppConfig);
    *a_ppConfig = nullptr;
    HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_strPattern);
    uint32_t unElements = 0;
    MSTR* amstrSegments = nullptr;
    const HRESULT32 split = HTSRV_Str().Split(a_strPattern, "/", &unElements, &amstrSegments);
    if (HRLN_IS_ERROR(split)) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RETAG(split, MODULE_HTTPSERVICE), " Failed: Splitting endpoint string failed\n");
    }
    // The mask has one bit for each segment, so a longer pattern could not be represented. Until
    // the configuration takes the array over below, the error exits have to free it.
    if (unElements > 8 * sizeof(REST_ENDPOINT_CONFIG::unParamMask)) {
        HTSRV_Mem().Free(amstrSegments);
        HRLN_FAIL(HRLN_LVL_ERROR, HTSRV_NO_MEMORY, "unElements > 8*sizeof((*a_ppConfig)->unParamMask) was TRUE:\n    Too many values!\n");
    }
    auto* pConfig = static_cast<REST_ENDPOINT_CONFIG*>(HTSRV_Mem().NewZeroed(sizeof(REST_ENDPOINT_CONFIG)));
    if (pConfig == nullptr) {
        HTSRV_Mem().Free(amstrSegments);
        HRLN_FAIL_MEMORY(MODULE_HTTPSERVICE, "*a_ppConfig");
    }
    for (uint32_t i = 0; i < unElements; ++i) {
        // The first character alone decides. The segments "users" and "{id}" give the mask 2, bit
        // 1 standing for the second segment.
        if (amstrSegments[i].unLength != 0 && amstrSegments[i].strContent[0] == '{') {
            pConfig->unParamMask |= 1u << i;
        }
    }
    pConfig->unSegments = unElements;
    pConfig->amstrSegments = amstrSegments;
    *a_ppConfig = pConfig;
    return HRLN_RETAG(split, MODULE_HTTPSERVICE);
}

HRESULT32 HRLN_HTSRV_FreeEndpointConfig(REST_ENDPOINT_CONFIG** a_ppConfig)
{
    // Null and already freed configurations are accepted; clearing the caller's pointer at the end
    // makes a repeated call harmless.
    if (a_ppConfig == nullptr || *a_ppConfig == nullptr) {
        return HTSRV_OK;
    }
    REST_ENDPOINT_CONFIG* pConfig = *a_ppConfig;
    HTSRV_Mem().Delete(reinterpret_cast<void**>(&pConfig->amstrSegments));
    pConfig->unParamMask = 0;
    pConfig->unSegments = 0;
    HTSRV_Mem().Free(pConfig);
    *a_ppConfig = nullptr;
    return HTSRV_OK;
}

// With the segments "users" and "{id}", the path segments "users" and "42" put "42" into
// a_amstrValues[0]. A mismatch empties the whole array, while a match leaves the slots behind the
// last value as they were.
HRESULT32 HRLN_HTSRV_MatchEndpoint(HRLN_CONNID a_pConnId, const REST_ENDPOINT_CONFIG* a_pConfig, uint32_t a_unCapacity,
                                   MSTR* a_amstrValues)
{
    auto clearValues = [&] {
        for (uint32_t i = 0; a_amstrValues != nullptr && i < a_unCapacity; ++i) {
            a_amstrValues[i] = MSTR{};
        }
    };
    // The values are cleared before the guards because the guards leave the method.
    if (a_pConnId == nullptr || a_pConfig == nullptr || a_pConnId->pECB == nullptr) {
        clearValues();
        HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_pConnId);
        HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_pConfig);
        HRLN_GUARD_PTR(MODULE_HTTPSERVICE, a_pConnId->pECB);
    }
    const ECB* pECB = a_pConnId->pECB;
    if (pECB->unPathSegments != a_pConfig->unSegments) {
        clearValues();
        return HTSRV_NOT_FOUND;
    }
    uint32_t unValues = 0;
    for (uint32_t i = 0; i < a_pConfig->unSegments; ++i) {
        const char* strSegment = pECB->pPathSegments[i];
        if ((a_pConfig->unParamMask & (1u << i)) == 0) {
            if (HTSRV_Str().Strcmp(&a_pConfig->amstrSegments[i], strSegment, HRLN_E_StringCompareMode_IgnoreCase) != 0) {
                clearValues();
                return HTSRV_NOT_FOUND;
            }
            continue;
        }
        // The capacity counts even when a_amstrValues is null, so a caller who wants just the
        // match must still pass enough.
        if (unValues >= a_unCapacity) {
            clearValues();
            return HTSRV_NOT_FOUND;
        }
        if (a_amstrValues != nullptr) {
            a_amstrValues[unValues] = MSTR_View(strSegment);
        }
        ++unValues;
    }
    return HTSRV_OK;
}
