// The REST interface's choice of problem for a result without a named one.
#include <gtest/gtest.h>

#include "harlune/Core/Services/CertStore/CertStoreInternal.h"

TEST(CertStoreRest, ProblemOfAResult)
{
    struct CASE {
        HRESULT32 result;
        HRLN_CERTSTORE_PROBLEM eProblem;
    };
    const CASE cases[] = {
        {HRLN_RESULT(ST_NOT_AUTHENTICATED, MODULE_CERTSTORE), HRLN_CERTSTORE_PB_FORBIDDEN},  // 401
        {HRLN_RESULT(ST_FORBIDDEN, MODULE_CERTSTORE), HRLN_CERTSTORE_PB_FORBIDDEN},          // 403
        {HRLN_RESULT(ST_NOT_FOUND, MODULE_CERTSTORE), HRLN_CERTSTORE_PB_NOT_FOUND},          // 404
        {HRLN_RESULT(0xD58B, MODULE_CERTSTORE), HRLN_CERTSTORE_PB_CONFLICT},                 // 409
        {HRLN_RESULT(ST_NULL_PARAM, MODULE_CERTSTORE), HRLN_CERTSTORE_PB_BAD_REQUEST},       // an internal error
        {HRLN_RESULT(ST_NO_MEMORY, MODULE_CERTSTORE), HRLN_CERTSTORE_PB_BAD_REQUEST},
        {HRLN_RESULT(ST_OK, MODULE_CERTSTORE), HRLN_CERTSTORE_PB_BAD_REQUEST},               // status 0
        {HRLN_RESULT(ST_IGNORED, MODULE_CERTSTORE), HRLN_CERTSTORE_PB_BAD_REQUEST},          // 200 of an information
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(HRLN_CERTSTORE_REST_ProblemOfResult(c.result), c.eProblem) << std::hex << c.result;
    }
}
