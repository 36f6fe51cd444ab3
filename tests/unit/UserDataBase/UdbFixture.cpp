#include "UdbFixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "TestFiles.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Packages/Hook/Hook.h"

const char* const kUsersDb = R"(<?xml version="1.0" encoding="UTF-8"?>
<USERDATABASE>
  <USER NAME="Anonymous"><GROUP NAME="harlune"/></USER>
  <USER NAME="root" IS_ROOT="true" PASSWORD="RootPass1"><GROUP NAME="harlune"/><GROUP NAME="User"/><GROUP NAME="Drive Administrator"/></USER>
  <USER NAME="admin" PASSWORD="AdminPass1"><GROUP NAME="harlune"/><GROUP NAME="User"/><GROUP NAME="Drive Administrator"/><GROUP NAME="Operators"/></USER>
  <USER NAME="alice" PASSWORD="AlicePass1"><GROUP NAME="harlune"/><GROUP NAME="User"/><GROUP NAME="Operators"/></USER>
  <USER NAME="bob" PASSWORD="BobPass12"><GROUP NAME="harlune"/><GROUP NAME="User"/><GROUP NAME="Service"/></USER>
  <GROUPS/>
  <GROUPMAPPING/>
</USERDATABASE>
)";

namespace {

CoreOptions Options()
{
    CoreOptions options;
    options.unTraceLevel = HRLN_LVL_INFO;
    options.bStart = false;
    options.bFactoryUserDataBase = false;
    return options;
}

}  // namespace

Udb::Udb(const std::string& a_strDb, const std::string& a_strConfig) : Udb(UdbFiles{{"UserDataBase.xml", a_strDb}}, a_strConfig) {}

Udb::Udb(const UdbFiles& a_files, const std::string& a_strConfig)
    : m_core({{"WebCfg.xml", WebCfg("", "  <CONFIGURATION_DATA>\n" + a_strConfig + "\n  </CONFIGURATION_DATA>")}}, Options())
{
    // Held at a tick of its own: a clock held where it ran to reads 0 or 1
    // (as fast as the start got there), and the port reads tick 0 as 1, so
    // the times the tests advance would end a millisecond early or late.
    m_core.Sim().clock().hold();
    m_core.Sim().clock().setTick(1000);
    std::filesystem::create_directories(std::filesystem::path(Path()).parent_path());
    for (const auto& [strName, strText] : a_files) {
        WriteFile(Path(strName), strText);
    }
    m_hrStart = m_core.Start();
    if (HRLN_IS_ERROR(m_hrStart) || HRLN_IS_ERROR(HRLN_LookUp(Mcb(), "UserDataBase", &m_pUdb))) {
        m_pUdb = nullptr;
        return;
    }
    if (!HRLN_IS_ERROR(HRLN_LookUp(Mcb(), "Hook", &m_pHook))) {
        m_pHook->SubscribeByName("SecEvent", EventCB, this, &m_hSubscription);
    }
}

Udb::~Udb()
{
    if (m_pHook != nullptr) {
        m_pHook->Unsubscribe(&m_hSubscription);
        HRLN_Free(Mcb(), "Hook", &m_pHook);
    }
    if (m_pUdb != nullptr) {
        HRLN_Free(Mcb(), "UserDataBase", &m_pUdb);
    }
}

HRESULT32 Udb::EventCB(HRLN_HOOK_CALL_HANDLE, uint32_t a_unReason, void* a_pvCookie, void* a_pvData)
{
    if (a_unReason == HRLN_HOOK_REASON_RAISED && a_pvData != nullptr) {
        const auto* pEvent = static_cast<const HRLN_XUDB_SECURITY_EVENT*>(a_pvData);
        static_cast<Udb*>(a_pvCookie)->m_events.emplace_back(pEvent->unKind, pEvent->unCode);
    }
    return 0;
}

bool Udb::HasEvent(uint32_t a_unKind, uint32_t a_unCode) const
{
    for (const auto& event : m_events) {
        if (event.first == a_unKind && event.second == a_unCode) {
            return true;
        }
    }
    return false;
}

std::string Udb::Path(const std::string& a_strName)
{
    return m_core.Sim().hostPath(std::string(UDB_FOLDER) + a_strName).string();
}

std::string Udb::File(const std::string& a_strName)
{
    return ReadFile(Path(a_strName));
}

bool Udb::Exists(const std::string& a_strName)
{
    return std::filesystem::exists(Path(a_strName));
}

void Udb::Advance(uint32_t a_unMs)
{
    m_core.Sim().clock().advanceMs(a_unMs);
    uint32_t unWait = 0;
    Mcb()->pTimer->DoTimerUpdate(&unWait, 100);
}

HRLN_USER_HANDLE Udb::System()
{
    HRLN_USER_HANDLE hSystem = 0;
    EXPECT_EQ(T()->GetSystemUserHandle(&hSystem), 0x011Eu);
    return hSystem;
}

HRLN_SOCKADDR Udb::Client(uint8_t a_byClient)
{
    HRLN_SOCKADDR address{};
    address.unFamily = 2;
    address.unAddr = 0x0000000Au | (uint32_t{a_byClient} << 24);
    return address;
}

HRLN_USER_HANDLE Udb::Login(const char* a_strUser, const char* a_strPassword, uint8_t a_byClient, HRESULT32* a_pResult, uint32_t a_unFlags)
{
    const HRLN_SOCKADDR address = Client(a_byClient);
    HRLN_USER_HANDLE hUser = 0;
    const HRESULT32 result = T()->LoginEx(a_strUser, a_strPassword, a_unFlags, &address, &hUser);
    if (a_pResult != nullptr) {
        *a_pResult = result;
    }
    return hUser;
}

std::string Udb::Attribute(const char* a_strUser, const char* a_strName)
{
    MSTR* pmstrValue = nullptr;
    uint32_t bFree = 0;
    T()->GetUserAttribute(System(), a_strUser, a_strName, &pmstrValue, &bFree);
    const std::string text = Text(pmstrValue);
    Mcb()->pString->Free(&pmstrValue);
    return text;
}
