// The answers of the drive applications: each result code they hand to the
// error answer and the HTTP status the browser pages see.
#include <gtest/gtest.h>

#include "harlune/Core/HarluneCore/HrlnResult.h"

namespace {

TEST(DriveAppStatus, ResultCodesOfTheApplicationsAsHttpStatus)
{
    struct Case {
        HRESULT32 result;
        uint32_t http;
        uint32_t detail;
    };
    const Case cases[] = {
        {0xD3C10115, 400, 0},   // bad parameter (language cookie, unknown status type)
        {0xD3C30115, 400, 2},   // handbook: invalid URL
        {0xD3C40115, 400, 3},
        {0xD3C70115, 400, 6},
        {0xD3D20100, 400, 17},  // a password rule not met
        {0xD3F10115, 401, 0},
        {0xD3F20115, 401, 1},   // not logged in, and not a drive administrator
        {0xD4510115, 403, 0},   // privilege missing
        {0xD4520115, 403, 1},
        {0xD4530115, 403, 2},
        {0xD4580115, 403, 7},
        {0xD4810115, 404, 0},
        {0xD4B10115, 405, 0},   // method not allowed
        {0xD4B10051, 405, 0},   // the clock application's own module id
        {0xD5710115, 409, 0},
        {0xD6310115, 413, 0},
        {0xD6330115, 413, 2},
        {0xE6820115, 500, 1},   // a failed body
        {0xE6830115, 500, 2},
        {0xE6870115, 500, 6},   // memory refused
        {0xE6890115, 500, 8},   // content not made
        {0xE68B0115, 500, 10},  // shutting down
        {0xE6B10115, 501, 0},
        {0xE6B20115, 501, 1},
    };
    for (const Case& c : cases) {
        const HRLN_HTTP_STATUS status = HRLN_StatusToHttp(HRLN_STATUS(c.result));
        EXPECT_EQ(status.unCode, c.http) << std::hex << c.result;
        EXPECT_EQ(status.unSubCode, c.detail) << std::hex << c.result;
    }
}

}  // namespace
