// The problem a REST interface answers a failed result code with, by the HTTP
// status the code carries.
#include <gtest/gtest.h>

#include "harlune/Core/HTTPService/RestProblem.h"

TEST(RestProblem, KindByTheStatusOfTheCode)
{
    const struct {
        HRESULT32 unCode;
        RestProblemKind eKind;
    } kCases[] = {
        {0xD3D20115, RestProblemKind::PolicyNotMatched},  // 400, detail 17
        {0xD3C10115, RestProblemKind::BadRequest},        // 400, detail 0
        {0xD3C40100, RestProblemKind::BadRequest},
        {0xD3F20115, RestProblemKind::Forbidden},         // 401
        {0xD4510115, RestProblemKind::Forbidden},         // 403
        {0xD458011E, RestProblemKind::Forbidden},         // a refused security token
        {0xD4810100, RestProblemKind::NotFound},
        {0xD5710115, RestProblemKind::Conflict},
        {0xD6310115, RestProblemKind::AlreadyExists},     // 413
        {0xD4B10115, RestProblemKind::BadRequest},        // 405: no row of its own
        {0xE6830115, RestProblemKind::BadRequest},        // 500
        {0xE682011E, RestProblemKind::StorageFailed},     // a file not written: 500
        {0xD632011E, RestProblemKind::StorageFailed},     // a full drive is the server's failure, not the client's 413
        {0xE6870115, RestProblemKind::NoMemory},          // memory refused: never the client's 400
        {0x00000115, RestProblemKind::BadRequest},        // no error at all
        {0x60450115, RestProblemKind::BadRequest},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(HRLN_REST_ProblemKindOf(c.unCode, 0x0115), c.eKind) << std::hex << c.unCode;
    }
}
