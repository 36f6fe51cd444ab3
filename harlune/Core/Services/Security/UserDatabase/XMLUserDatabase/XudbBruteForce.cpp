// Brute-force protection: a level per client that failed logins raise and
// every second lowers; a client at the threshold is refused even with the
// right password.
#include <cstring>

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"

namespace {

// Every record is one client's. A client without one is judged by the record
// it would take: a free one, else the one of the lowest level, whose failures
// a failed login takes over with it (so that an attacker renewing his address
// wipes nothing away). One attacker among many clients therefore blocks only
// himself; a client the table has not seen is refused only while no record
// is free and every one is blocked, that is while many addresses attack at
// once, and then at the pace the levels fall.
uint32_t XUDB_FindRecord(const void* a_pvClientId, uint32_t a_unClientIdLen, bool* a_pbOwn)
{
    uint32_t unFree = HRLN_XUDB_BFP_RECORDS;
    uint32_t unLowest = 0;
    for (uint32_t i = 0; i < HRLN_XUDB_BFP_RECORDS; ++i) {
        const HRLN_XUDB_BRUTE_FORCE& record = HRLN_XUDB_g_aBruteForce[i];
        if (record.unIdLength == 0) {
            unFree = i;
        } else if (record.unIdLength == a_unClientIdLen && std::memcmp(record.abyClientId, a_pvClientId, a_unClientIdLen) == 0) {
            *a_pbOwn = true;
            return i;
        } else if (record.unLevel < HRLN_XUDB_g_aBruteForce[unLowest].unLevel) {
            unLowest = i;
        }
    }
    *a_pbOwn = false;
    return unFree != HRLN_XUDB_BFP_RECORDS ? unFree : unLowest;
}

void XUDB_ReportStep(ECB* a_pECB, const void* a_pvClientId, uint32_t a_unClientIdLen)
{
    const HRLN_XUDB_SETTINGS& s = HRLN_XUDB_g_Settings;
    uint32_t unHighest = 0;
    for (uint32_t i = 0; i < HRLN_XUDB_BFP_RECORDS; ++i) {
        unHighest = HRLN_XUDB_g_aBruteForce[i].unLevel > unHighest ? HRLN_XUDB_g_aBruteForce[i].unLevel : unHighest;
    }
    if (unHighest <= s.unBruteForceLevel) {
        return;
    }
    const uint32_t unExcess = unHighest - s.unBruteForceLevel;
    const uint32_t unStepSize = s.unMaxBruteForceLevel > s.unBruteForceLevel ? (s.unMaxBruteForceLevel - s.unBruteForceLevel) / 10 : 0;
    const uint32_t unStep = unStepSize != 0 ? unExcess / unStepSize : 0;
    if (unStep == HRLN_XUDB_g_unBruteForceStep) {
        return;
    }
    const uint32_t unCode = (unStep << 24) + (s.unBadLoginFactor != 0 ? unExcess / s.unBadLoginFactor : 0);
    const HRLN_USER_HANDLE hUser = a_pECB != nullptr && HRLN_XUDB_ClientOfRequest(a_pECB).pECB != nullptr ? a_pECB->hUser : 0;
    HRLN_XUDB_RaiseSecurityEvent(hUser, nullptr, a_pECB, nullptr, a_pvClientId, a_unClientIdLen, HRLN_XUDB_EVENT_BRUTE_FORCE_STEP,
                                 unCode);
    HRLN_XUDB_g_unBruteForceStep = unStep;
}

HRESULT32 XUDB_Decay()
{
    const HRLN_XUDB_SETTINGS& s = HRLN_XUDB_g_Settings;
    for (uint32_t i = 0; i < HRLN_XUDB_BFP_RECORDS; ++i) {
        HRLN_XUDB_BRUTE_FORCE& record = HRLN_XUDB_g_aBruteForce[i];
        if (record.unIdLength == 0) {
            continue;
        }
        if (record.unLevel <= s.unGoodLoginFactor) {
            record = HRLN_XUDB_BRUTE_FORCE{};
            continue;
        }
        if (s.unMaxBlockDuration != 0 && record.unLevel >= s.unBruteForceLevel &&
            HRLN_IS_ERROR(XUDB_Timer().CheckElapsed(0, record.unBlockStart, s.unMaxBlockDuration * 1000, nullptr))) {
            HRLN_LOG(HRLN_LVL_INFO, MODULE_USERDB, "Revoke BRUTE FORCE MODE for %zu, max duration exceeded\n", static_cast<size_t>(i));
            record.unLevel = s.unBruteForceLevel + s.unGoodLoginFactor - 1;
        }
        const bool bBlocked = record.unLevel >= s.unBruteForceLevel;
        record.unLevel -= s.unGoodLoginFactor;
        if (bBlocked && record.unLevel < s.unBruteForceLevel) {
            record.unBlockStart = 0;
            HRLN_LOG(HRLN_LVL_INFO, MODULE_USERDB, "BRUTE FORCE MODE revoked for %zu\n", static_cast<size_t>(i));
            HRLN_XUDB_RaiseSecurityEvent(0, nullptr, nullptr, nullptr, record.abyClientId, record.unIdLength,
                                         HRLN_XUDB_EVENT_BLOCK_LIFTED, 0);
            HRLN_XUDB_g_unBruteForceStep = 0;
        }
    }
    return XUDB_OK;
}

}  // namespace

HRESULT32 HRLN_XUDB_InitBruteForce()
{
    for (HRLN_XUDB_BRUTE_FORCE& record : HRLN_XUDB_g_aBruteForce) {
        record = HRLN_XUDB_BRUTE_FORCE{};
    }
    HRLN_XUDB_g_unBruteForceStep = 0;
    return XUDB_OK;
}

bool HRLN_XUDB_BruteForceRecordsLeft()
{
    for (const HRLN_XUDB_BRUTE_FORCE& record : HRLN_XUDB_g_aBruteForce) {
        if (record.unIdLength != 0) {
            return true;
        }
    }
    return false;
}

HRESULT32 HRLN_XUDB_CheckBlocked(const void* a_pvClientId, uint32_t a_unClientIdLen)
{
    XUDB_GUARD_PTR(a_pvClientId);
    HRLN_GUARD_SCALAR(MODULE_USERDB, a_unClientIdLen);
    bool bOwn = false;
    const uint32_t unRecord = XUDB_FindRecord(a_pvClientId, a_unClientIdLen, &bOwn);
    return HRLN_XUDB_g_aBruteForce[unRecord].unLevel >= HRLN_XUDB_g_Settings.unBruteForceLevel ? XUDB_NOT_AUTHENTICATED : XUDB_OK;
}

HRESULT32 HRLN_XUDB_UpdateBruteForceDB(ECB* a_pECB, const void* a_pvClientId, uint32_t a_unClientIdLen, HRESULT32 a_hrLogin)
{
    if (a_pvClientId == nullptr) {
        return XUDB_Decay();
    }
    if (a_unClientIdLen > HRLN_XUDB_BFP_CID_SIZE) {
        HRLN_FAIL(HRLN_LVL_ERROR, XUDB_NULL_PARAM, "a_unClientIdLen > HRLN_XUDB_BFP_CID_SIZE was TRUE:\n    Client ID too long\n");
    }
    const HRLN_XUDB_SETTINGS& s = HRLN_XUDB_g_Settings;
    bool bOwn = false;
    const uint32_t unRecord = XUDB_FindRecord(a_pvClientId, a_unClientIdLen, &bOwn);
    HRLN_XUDB_BRUTE_FORCE& record = HRLN_XUDB_g_aBruteForce[unRecord];
    const bool bFailed = HRLN_IS_ERROR(a_hrLogin);
    // A success has nothing to count: it takes no other client's record.
    const bool bRecord = bOwn || bFailed || record.unIdLength == 0;
    if (!bOwn && bRecord) {
        if (record.unIdLength != 0) {
            HRLN_LOG(HRLN_LVL_INFO, MODULE_USERDB, "Brute force record %zu taken for a new client\n", static_cast<size_t>(unRecord));
        }
        std::memset(record.abyClientId, 0, sizeof(record.abyClientId));
        std::memcpy(record.abyClientId, a_pvClientId, a_unClientIdLen);
        record.unIdLength = a_unClientIdLen;
    }
    HRESULT32 result = XUDB_OK;
    if (bFailed) {
        const uint64_t ullLevel = uint64_t{record.unLevel} + s.unBadLoginFactor;
        record.unLevel = static_cast<uint32_t>(ullLevel < s.unMaxBruteForceLevel ? ullLevel : s.unMaxBruteForceLevel);
        if (record.unBlockStart == 0 && record.unLevel >= s.unBruteForceLevel) {
            record.unBlockStart = XUDB_Timer().GetTickCount();
        }
        result = HRLN_RETAG(a_hrLogin, MODULE_USERDB);
    }
    XUDB_ReportStep(a_pECB, a_pvClientId, a_unClientIdLen);
    HRLN_XUDB_ArmDecay();
    if (bRecord && record.unLevel >= s.unBruteForceLevel) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_USERDB, "BRUTE FORCE Block for %zu.\n", static_cast<size_t>(unRecord));
        return XUDB_NOT_AUTHENTICATED;
    }
    return result;
}
