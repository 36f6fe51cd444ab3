// A stand-in "UserDataBase" service for the packages that ask about users
// (authentication, file rights): a few users with their groups, the internal
// system user, each user's login method and TLS flag. Operations it does not
// stand in for answer "not implemented". One instance at a time.
//
//   FakeUserDataBase udb(core.Mcb());
//   const HRLN_USER_HANDLE hAlice = udb.Add("alice", {"harlune", "users"});
#pragma once

#include <map>
#include <string>
#include <vector>

#include "harlune/Core/Services/Security/Authentication/Authentication.h"

class FakeUserDataBase {
public:
    static constexpr HRLN_USER_HANDLE SYSTEM_USER = 0x5151;

    struct User {
        std::string strName;
        std::vector<std::string> groups;
        std::vector<const char*> realms;  // the groups as the database hands them out
        std::string strMethod;            // the login method, empty before a login
        bool bTLS = false;
        bool bMustChangePassword = false;
    };

    // Registers the service under "UserDataBase"; anonymous (handle 0) is in
    // the given groups.
    explicit FakeUserDataBase(MCB* a_pMCB, std::vector<std::string> a_anonymousGroups = {"harlune"});
    ~FakeUserDataBase();
    FakeUserDataBase(const FakeUserDataBase&) = delete;
    FakeUserDataBase& operator=(const FakeUserDataBase&) = delete;

    HRLN_USER_HANDLE Add(const std::string& a_strName, const std::vector<std::string>& a_groups);
    void SetLogin(HRLN_USER_HANDLE a_hUser, const std::string& a_strMethod, bool a_bTLS);
    User& Get(HRLN_USER_HANDLE a_hUser) { return m_users.at(a_hUser); }
    // The table as registered, for comparing copied slots.
    const void* Table() const;

    // What the authentication service told the database.
    struct AuthInfoCall {
        HRLN_USER_HANDLE hUser;
        std::string strMethod;
        uint32_t bTLS;
    };
    std::vector<AuthInfoCall> m_setAuthInfoCalls;
    std::vector<HRLN_USER_HANDLE> m_triggered;

    static FakeUserDataBase* Instance() { return s_pInstance; }
    User* Find(HRLN_USER_HANDLE a_hUser);

private:
    static FakeUserDataBase* s_pInstance;
    MCB* m_pMCB;
    std::map<HRLN_USER_HANDLE, User> m_users;
    HRLN_USER_HANDLE m_hNext = 0x1001;
};
