// The package's state, its start (the SYSTEM token, the table handed to the
// runtime) and its clean-up.
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Packages/RUVO/RUVOLIB/RUVOInternal.h"

// The runtime's import. Weak: a program without the runtime (tools, tests
// without the simulated controller) runs the package without handing the
// table over.
extern "C" __attribute__((weak)) void kvtr_register_vtable_function(kvtr_s_vtable* a_pTable);

bool HRLN_RUVO_g_bShuttingDown = false;
const HRLN_USERDATABASE_IF* HRLN_RUVO_g_pUserDataBase = nullptr;
const HRLN_AUTHENTICATION_IF* HRLN_RUVO_g_pAuth = nullptr;
const HRLN_CRYPTSERVICE_IF* HRLN_RUVO_g_pCrypt = nullptr;
char* HRLN_RUVO_g_strSystemToken = nullptr;

namespace {

constexpr uint32_t RUVO_SYSTEM_TOKEN_BYTES = 20;

bool HRLN_RUVO_g_bStopped = false;
bool HRLN_RUVO_g_bRegistered = false;

const HRLN_SERVICE_DEP HRLN_RUVO_g_aServices[] = {
    HRLN_Dep("UserDataBase", &HRLN_RUVO_g_pUserDataBase),
    HRLN_Dep("Authentication", &HRLN_RUVO_g_pAuth),
    HRLN_Dep("CryptService", &HRLN_RUVO_g_pCrypt),
};

// The package offers the runtime its own table, nothing to the library.
constexpr HRLN_SERVICE_HEAD HRLN_RUVO_g_Interface = {sizeof(HRLN_SERVICE_HEAD), nullptr};

void RUVO_HandOver(const kvtr_s_vtable* a_pTable)
{
    if (kvtr_register_vtable_function != nullptr) {
        kvtr_register_vtable_function(const_cast<kvtr_s_vtable*>(a_pTable));
    }
}

HRESULT32 HRLN_RUVO_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    const std::lock_guard lock(HRLN_XUDB_Mutex());  // no runtime call is under way meanwhile
    HRLN_RUVO_g_bShuttingDown = true;
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_RUVO_g_bStopped, a_unLoadCount, a_unForce, MODULE_KVTR);
    if (step.bReleaseNow) {
        if (HRLN_RUVO_g_bRegistered) {
            RUVO_HandOver(nullptr);
            HRLN_RUVO_g_bRegistered = false;
        }
        if (HRLN_g_pMCB != nullptr) {
            RUVO_Mem().Delete(reinterpret_cast<void**>(&HRLN_RUVO_g_strSystemToken));
        }
        HRLN_RUVO_g_strSystemToken = nullptr;
        HRLN_SVC_FreeAll(HRLN_g_pMCB, HRLN_RUVO_g_aServices);
    }
    return step.hrAnswer;
}

// 20 random bytes of the operating system's source in Base64: never the
// clock-seeded generator, the token holds the system user's rights.
HRESULT32 HRLN_RUVO_MakeSystemToken()
{
    uint8_t abyRandom[RUVO_SYSTEM_TOKEN_BYTES] = {};
    HRESULT32 result = HRLN_g_pMCB->pTimer->FillRandom(abyRandom, sizeof(abyRandom));
    uint32_t unLength = 0;
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_RUVO_g_pCrypt->Base64Encode(abyRandom, sizeof(abyRandom), &HRLN_RUVO_g_strSystemToken, &unLength);
    }
    RUVO_Mem().SecureMemset(abyRandom, 0, sizeof(abyRandom));
    if (HRLN_IS_ERROR(result) || HRLN_RUVO_g_strSystemToken == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, HRLN_IS_ERROR(result) ? HRLN_RETAG(result, MODULE_KVTR) : RUVO_NO_MEMORY,
                  " Failed: Creating random SYSTEM password failed\n");
    }
    return RUVO_OK;
}

}  // namespace

HRESULT32 HRLN_RUVO_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    HRLN_RUVO_g_bShuttingDown = false;
    HRLN_RUVO_g_bStopped = false;
    HRLN_RUVO_g_bRegistered = false;
    HRLN_RUVO_g_strSystemToken = nullptr;
    HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_RUVO_g_aServices);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_RUVO_MakeSystemToken();
    }
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_RUVO_g_Interface, HRLN_RUVO_Cleanup, a_hModule,
                               HRLN_LVL_ERROR, " Failed: Registerservice failed.");
    if (!HRLN_IS_ERROR(result)) {
        RUVO_HandOver(HRLN_RUVO_Table());
        HRLN_RUVO_g_bRegistered = true;
    }
    return HRLN_RETAG(result, MODULE_KVTR);
}
