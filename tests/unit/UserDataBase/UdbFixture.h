// The library core started on a simulated controller whose RAM drive holds a
// user database file of the test, with the clock standing still until the
// test moves it. The user database is reached through its service table.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CoreFixture.h"
#include "harlune/Core/HarluneCore/String.h"
#include "TestFiles.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/UserDataBase.h"
#include "harlune/Packages/Hook/Hook.h"

// The folder of the database on the RAM drive.
inline constexpr const char* UDB_FOLDER = "A:/USER/QUORVANT/RUVO/";

// Anonymous, a root user, an administrator, two plain users in different
// groups; every password given in plain text (turned into hashes at the end of
// the start).
extern const char* const kUsersDb;

// Files of the database's folder, by name.
using UdbFiles = std::map<std::string, std::string>;

class Udb {
public:
    // a_strDb: the file "UserDataBase.xml"; a_strConfig: sections inside
    // CONFIGURATION_DATA of WebCfg.xml.
    explicit Udb(const std::string& a_strDb, const std::string& a_strConfig = "");
    // The folder holds exactly these files when the library starts.
    explicit Udb(const UdbFiles& a_files, const std::string& a_strConfig = "");
    ~Udb();
    Udb(const Udb&) = delete;
    Udb& operator=(const Udb&) = delete;

    // The core's start result; the table is null when the start failed.
    HRESULT32 StartResult() const { return m_hrStart; }
    const HRLN_USERDATABASE_IF* T() const { return m_pUdb; }
    StartedCore& Core() { return m_core; }
    MCB* Mcb() { return m_core.Mcb(); }

    // Host path of a file in the database's folder.
    std::string Path(const std::string& a_strName = "UserDataBase.xml");
    std::string File(const std::string& a_strName = "UserDataBase.xml");
    bool Exists(const std::string& a_strName);

    // Moves the clock on and runs the timers that are due.
    void Advance(uint32_t a_unMs);
    HRLN_USER_HANDLE System();
    // A login from the client address 10.0.0.<a_byClient>; 0 when refused.
    HRLN_USER_HANDLE Login(const char* a_strUser, const char* a_strPassword, uint8_t a_byClient = 1, HRESULT32* a_pResult = nullptr,
                           uint32_t a_unFlags = 0);
    static HRLN_SOCKADDR Client(uint8_t a_byClient);

    // The security events seen by a subscriber of "SecEvent": (kind, code).
    const std::vector<std::pair<uint32_t, uint32_t>>& Events() const { return m_events; }
    bool HasEvent(uint32_t a_unKind, uint32_t a_unCode) const;
    void ClearEvents() { m_events.clear(); }

    // The attribute of a user, "" when it is missing.
    std::string Attribute(const char* a_strUser, const char* a_strName);

private:
    static HRESULT32 EventCB(HRLN_HOOK_CALL_HANDLE a_pCall, uint32_t a_unReason, void* a_pvCookie, void* a_pvData);

    StartedCore m_core;
    HRESULT32 m_hrStart = 0;
    const HRLN_USERDATABASE_IF* m_pUdb = nullptr;
    const HRLN_HOOK_IF* m_pHook = nullptr;
    HRLN_HOOK_CALL_HANDLE m_hSubscription = nullptr;
    std::vector<std::pair<uint32_t, uint32_t>> m_events;
};

inline std::string Text(const MSTR* a_pmstr)
{
    return a_pmstr != nullptr && a_pmstr->strContent != nullptr ? std::string(a_pmstr->strContent, a_pmstr->unLength) : "";
}
