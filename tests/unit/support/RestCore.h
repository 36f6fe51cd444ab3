// The library core with the drive applications' REST service started on it.
// The HTTP service's own operations stand in a table of their own: the REST
// service reaches them only through "HTTPService", whose real start needs half
// the library.
#pragma once

#include <gtest/gtest.h>

#include "TestCore.h"
#include "backend/Drv/Services/QuorvantHTTPSrv/QuorvantHTTPSrv.h"
#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/HTTPService/HTTPService.h"

// The request's "cookie" header, whatever header is asked for.
inline const char* g_strCookies = nullptr;
inline HRESULT32 CookieHeader(HRLN_CONNID, HRLN_STRARG, MSTR* a_pmstrValue)
{
    *a_pmstrValue = MSTR_View(g_strCookies);
    return g_strCookies != nullptr ? 0 : HRLN_RESULT(ST_NOT_FOUND, MODULE_HTTPCORE);
}

inline HRESULT32 StandInCleanup(uint32_t, uint32_t)
{
    return HRLN_RESULT(ST_ALREADY_DONE, MODULE_HTTPSERVICE);
}

inline HRLN_HTTPSERVICE_IF StandInHttpService()
{
    HRLN_HTTPSERVICE_IF table{};
    table.unSize = sizeof(table);
    table.GetURLParam = HRLN_HTSRV_GetURLParam;
    table.GetCookie = HRLN_HTSRV_GetCookie;
    table.MatchEndpoint = HRLN_HTSRV_MatchEndpoint;
    table.NewEndpointConfig = HRLN_HTSRV_NewEndpointConfig;
    table.FreeEndpointConfig = HRLN_HTSRV_FreeEndpointConfig;
    return table;
}

struct RestCore : TestCore {
    HRLN_HTTPSERVICE_IF http = StandInHttpService();
    RestCore()
    {
        EXPECT_FALSE(HRLN_IS_ERROR(Mcb()->RegisterService("HTTPService", &http, StandInCleanup, 0))) << TraceText();
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_InitializeQuorvantHTTPSrv("QuorvantHTTPSrv", Mcb(), 0, nullptr))) << TraceText();
    }
};
