#include "FakeUserDataBase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

FakeUserDataBase* FakeUserDataBase::s_pInstance = nullptr;

namespace {

constexpr HRESULT32 UDB_OK = HRLN_RESULT(ST_OK, MODULE_USERDB);
constexpr HRESULT32 UDB_INVALID = HRLN_RESULT(ST_NOT_AUTHENTICATED, MODULE_USERDB);

struct FAKE_UDB_TABLE {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    HRLN_PFN_UNTYPED aSlots[HRLN_XUDB_SLOT_COUNT];
};
FAKE_UDB_TABLE g_table;

HRESULT32 NotImplemented()
{
    return HRLN_RESULT(ST_NOT_IMPLEMENTED, MODULE_USERDB);
}

FakeUserDataBase::User* UserOf(HRLN_USER_HANDLE a_hUser)
{
    return FakeUserDataBase::Instance() != nullptr ? FakeUserDataBase::Instance()->Find(a_hUser) : nullptr;
}

HRESULT32 GetRealms(HRLN_USER_HANDLE a_hUser, HRLN_XUDB_REALMS* a_pRealms)
{
    FakeUserDataBase::User* pUser = UserOf(a_hUser);
    if (pUser == nullptr) {
        return UDB_INVALID;
    }
    *a_pRealms = pUser->realms.data();
    return UDB_OK;
}

HRESULT32 GetUserName(HRLN_USER_HANDLE a_hUser, MSTR* a_pmstrName, uintptr_t)
{
    FakeUserDataBase::User* pUser = UserOf(a_hUser);
    if (pUser == nullptr || a_hUser == 0) {
        return UDB_INVALID;
    }
    *a_pmstrName = MSTR_View(pUser->strName.c_str());
    return UDB_OK;
}

HRESULT32 GetSystemUserHandle(HRLN_USER_HANDLE* a_phUser)
{
    *a_phUser = FakeUserDataBase::SYSTEM_USER;
    return UDB_OK;
}

uint32_t IsSystemUser(HRLN_USER_HANDLE a_hUser)
{
    return a_hUser == FakeUserDataBase::SYSTEM_USER ? 1 : 0;
}

// Member of one of the comma-separated groups.
HRESULT32 CheckUser(HRLN_USER_HANDLE a_hUser, HRLN_STRARG a_strRealms)
{
    FakeUserDataBase::User* pUser = UserOf(a_hUser);
    if (pUser != nullptr) {
        const std::string strRealms(MSTR_Raw(a_strRealms), MSTR_Len(a_strRealms));
        for (size_t unStart = 0; unStart <= strRealms.size();) {
            const size_t unComma = std::min(strRealms.find(',', unStart), strRealms.size());
            const std::string strRealm = strRealms.substr(unStart, unComma - unStart);
            for (const std::string& strGroup : pUser->groups) {
                if (strGroup == strRealm) {
                    return UDB_OK;
                }
            }
            unStart = unComma + 1;
        }
    }
    return HRLN_RESULT(a_hUser == 0 ? ST_NOT_AUTHENTICATED : ST_NOT_SUFFICIENT, MODULE_USERDB);
}

HRESULT32 GetAuthInfo(HRLN_USER_HANDLE a_hUser, const char** a_pstrMethod, uint32_t* a_pbTLS, const HRLN_AUTH_METHOD_IF** a_ppMethod)
{
    *a_pstrMethod = nullptr;
    *a_pbTLS = 0;
    *a_ppMethod = nullptr;
    FakeUserDataBase::User* pUser = UserOf(a_hUser);
    if (pUser == nullptr || a_hUser == 0 || pUser->strMethod.empty()) {
        return UDB_INVALID;
    }
    *a_pstrMethod = pUser->strMethod.c_str();
    *a_pbTLS = pUser->bTLS ? 1 : 0;
    return UDB_OK;
}

HRESULT32 SetAuthInfo(HRLN_USER_HANDLE a_hUser, const char* a_strMethod, uint32_t a_bTLS, const HRLN_AUTH_METHOD_IF*)
{
    FakeUserDataBase::Instance()->m_setAuthInfoCalls.push_back({a_hUser, a_strMethod != nullptr ? a_strMethod : "", a_bTLS});
    return UserOf(a_hUser) != nullptr && a_hUser != 0 ? UDB_OK : UDB_INVALID;
}

HRESULT32 StartLoginProcess(HRLN_AUTH_USER_CREDENTIALS* a_pCredentials, HRLN_XUDB_PFN_LOGIN_COMPLETE a_pfnComplete, void* a_pvCookie,
                            HRLN_USER_HANDLE* a_phUser)
{
    *a_phUser = 0;
    return HRLN_RETAG(a_pCredentials->pMethod->GetUser(a_pCredentials, a_pfnComplete, a_pvCookie, a_phUser), MODULE_USERDB);
}

HRESULT32 TriggerUserHandle(HRLN_USER_HANDLE a_hUser)
{
    FakeUserDataBase::Instance()->m_triggered.push_back(a_hUser);
    return UDB_OK;
}

uint32_t MustChangePassword(HRLN_USER_HANDLE a_hUser)
{
    FakeUserDataBase::User* pUser = UserOf(a_hUser);
    return pUser != nullptr && pUser->bMustChangePassword ? 1 : 0;
}

HRESULT32 Cleanup(uint32_t, uint32_t)
{
    return HRLN_RESULT(ST_ALREADY_DONE, MODULE_USERDB);
}

// The slot's type is the real table's: a stand-in of another signature does not compile.
template <class FN>
void Set(uint32_t a_unSlot, std::type_identity_t<FN> a_pfn)
{
    g_table.aSlots[a_unSlot] = reinterpret_cast<HRLN_PFN_UNTYPED>(a_pfn);
}

}  // namespace

FakeUserDataBase::FakeUserDataBase(MCB* a_pMCB, std::vector<std::string> a_anonymousGroups) : m_pMCB(a_pMCB)
{
    s_pInstance = this;
    User& anonymous = m_users[0];
    anonymous.strName = "Anonymous";
    anonymous.groups = std::move(a_anonymousGroups);
    User& system = m_users[SYSTEM_USER];
    system.strName = "__SYSTEM__";
    system.groups = {"__SYSTEM__", "Drive Administrator", "harlune"};
    for (auto& [hUser, user] : m_users) {
        for (const std::string& strGroup : user.groups) {
            user.realms.push_back(strGroup.c_str());
        }
        user.realms.push_back(nullptr);
    }
    g_table = FAKE_UDB_TABLE{};
    g_table.unSize = sizeof(g_table);
    for (HRLN_PFN_UNTYPED& pfn : g_table.aSlots) {
        pfn = reinterpret_cast<HRLN_PFN_UNTYPED>(&NotImplemented);
    }
    Set<HRLN_XUDB_PFN_GetRealms>(HRLN_XUDB_SLOT_GetRealms, &GetRealms);
    Set<HRLN_XUDB_PFN_GetUserName>(HRLN_XUDB_SLOT_GetUserName, &GetUserName);
    Set<HRLN_XUDB_PFN_GetSystemUserHandle>(HRLN_XUDB_SLOT_GetSystemUserHandle, &GetSystemUserHandle);
    Set<HRLN_XUDB_PFN_IsSystemUser>(HRLN_XUDB_SLOT_IsSystemUser, &IsSystemUser);
    Set<HRLN_XUDB_PFN_CheckUser>(HRLN_XUDB_SLOT_CheckUser, &CheckUser);
    Set<HRLN_XUDB_PFN_GetAuthInfo>(HRLN_XUDB_SLOT_GetAuthInfo, &GetAuthInfo);
    Set<HRLN_XUDB_PFN_SetAuthInfo>(HRLN_XUDB_SLOT_SetAuthInfo, &SetAuthInfo);
    Set<HRLN_XUDB_PFN_StartLoginProcess>(HRLN_XUDB_SLOT_StartLoginProcess, &StartLoginProcess);
    Set<HRLN_XUDB_PFN_TriggerUserHandle>(HRLN_XUDB_SLOT_TriggerUserHandle, &TriggerUserHandle);
    Set<HRLN_XUDB_PFN_MustChangePassword>(HRLN_XUDB_SLOT_MustChangePassword, &MustChangePassword);
    EXPECT_FALSE(HRLN_IS_ERROR(a_pMCB->RegisterService("UserDataBase", &g_table, Cleanup, 0)));
}

FakeUserDataBase::~FakeUserDataBase()
{
    s_pInstance = nullptr;
}

HRLN_USER_HANDLE FakeUserDataBase::Add(const std::string& a_strName, const std::vector<std::string>& a_groups)
{
    const HRLN_USER_HANDLE hUser = m_hNext++;
    User& user = m_users[hUser];
    user.strName = a_strName;
    user.groups = a_groups;
    for (const std::string& strGroup : user.groups) {
        user.realms.push_back(strGroup.c_str());
    }
    user.realms.push_back(nullptr);
    return hUser;
}

void FakeUserDataBase::SetLogin(HRLN_USER_HANDLE a_hUser, const std::string& a_strMethod, bool a_bTLS)
{
    User& user = m_users.at(a_hUser);
    user.strMethod = a_strMethod;
    user.bTLS = a_bTLS;
}

const void* FakeUserDataBase::Table() const
{
    return &g_table;
}

FakeUserDataBase::User* FakeUserDataBase::Find(HRLN_USER_HANDLE a_hUser)
{
    const auto it = m_users.find(a_hUser);
    return it != m_users.end() ? &it->second : nullptr;
}
