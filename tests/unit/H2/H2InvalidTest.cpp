#include <gtest/gtest.h>

#include "harlune/Packages/H2/H2Http.h"

namespace {

constexpr HRESULT32 INVALID = 0xE684013B;

// The request block a freed stream's slot points at: all 39 operations are
// there (CheckUser and IsSameOriginRequest too) and every one refuses; the
// three yes/no operations answer no.
TEST(H2InvalidECB, EveryOperationRefuses)
{
    ECB ecb{};
    HRLN_H2_InitInvalidECB(&ecb);
    const auto& ops = static_cast<const HRLN_ECB_OPS&>(ecb);
    const void* const* apSlots = reinterpret_cast<const void* const*>(&ops);
    for (size_t i = 0; i < sizeof(HRLN_ECB_OPS) / sizeof(void*); ++i) {
        EXPECT_NE(apSlots[i], nullptr) << "operation " << i + 1;
    }
    CIB* pConnId = nullptr;
    ECB* pECB = &ecb;
    uint32_t unBytes = 4;
    void* pv = nullptr;
    uintptr_t unCookie = 0;
    MSTR mstr{};
    char ach[4] = {};
    const char* strStatus = nullptr;
    MSTR** ppNames = nullptr;
    HRLN_SOCKADDR addr{};
    uint16_t unPort = 0;
    const HRESULT32 results[] = {
        ecb.HTTP_WriteRemote(pConnId, ach, &unBytes, 1, nullptr),
        ecb.HTTP_CreateSendbuffer(16, 0, nullptr, &pv),
        ecb.HTTP_GetRawSendbuffer(pv, &pv),
        ecb.HTTP_FreeSendbuffer(&pv, 0),
        ecb.HTTP_SetSendbufferCookie(pv, 1),
        ecb.HTTP_GetSendbufferCookie(pv, &unCookie),
        ecb.HTTP_WriteRemoteEx(pConnId, ach, &unBytes, nullptr, nullptr, nullptr),
        ecb.HTTP_ReadRawData(pConnId, ach, &unBytes),
        ecb.HTTP_SendRawData(pConnId, ach, 4, &unBytes),
        ecb.HTTP_SendFile(&pECB, "/x", 0, 0),
        ecb.HTTP_ReadRemote(pConnId, ach, &unBytes),
        ecb.HTTP_WriteRemoteAsync(pConnId, nullptr, nullptr),
        ecb.HTTP_ReadRemoteAsync(pConnId, nullptr, nullptr),
        ecb.HTTP_EnableAsyncEvent(pConnId, 2, 1),
        ecb.HTTP_SetExceptionNotifier(pConnId, nullptr, nullptr),
        ecb.BeginResponse(pConnId, "200 OK"),
        ecb.AddHeader(pConnId, 1, "a", "b"),
        ecb.AddMultipleHeader(pConnId, 1, "a: b"),
        ecb.HTTP_ErrorResponse(&pECB, 0, 0),
        ecb.ConnectionUpgrade(&pECB, nullptr, nullptr, nullptr),
        ecb.HTTP_CloseConnection(&pECB, nullptr),
        ecb.HTTP_SendResponse(&pECB, "", "200 OK", nullptr, nullptr, nullptr),
        ecb.HTTP_SetFlag(pConnId, 1),
        ecb.HTTP_ClearFlag(pConnId, 1),
        ecb.HTTP_GetHTTPHeader(pConnId, "host", &mstr),
        ecb.HTTP_SetNewRequestorURL(pConnId, "/"),
        ecb.HTTP_GetSecurityContext(pConnId, &pv, 0),
        ecb.HTTP_GetSocketInfo(pConnId, &addr, &unPort, &addr, &unPort),
        ecb.HTTP_TriggerWatchdog(pConnId),
        ecb.SendHeaders(pConnId),
        ecb.GetResponseStatus(pConnId, &strStatus),
        ecb.GetResponseHeaders(pConnId, &ppNames, &ppNames),
        ecb.GetSocketList(pConnId, &pv),
        ecb.GetContentLength(pConnId, &unBytes),
        ecb.CheckUser(0, "Administrators"),
        ecb.IsSameOriginRequest(pConnId),
    };
    for (size_t i = 0; i < std::size(results); ++i) {
        EXPECT_EQ(results[i], INVALID) << "call " << i;
    }
    EXPECT_EQ(ecb.IsResponseHeaderPresent(pConnId, "a", &mstr), 0u);
    EXPECT_EQ(ecb.HTTP_IsFlagSet(pConnId, 1), 0u);
    EXPECT_EQ(ecb.HeaderValueEquals(pConnId, "a", "b"), 0u);
    EXPECT_EQ(pECB, &ecb);  // nothing was touched
}

}  // namespace
