/*
 * Turns role names into sets of privilege numbers and keeps each session's set as text in a
 * session variable. At login setSessionPrivileges gets the user's realms from the Authentication
 * service, unites the sets of those that are roles and stores the text with a marker.
 * refreshSessionPrivileges repeats this for marked sessions only, and sessionHolds later reads a
 * single character of the text. insert replaces the role map and then reports the change to the
 * user database. The services come from CWebServerHRServices; while they are not held, lookups add
 * nothing and checks answer false.
 */
#include "backend/modules/src/CWebserverPrivilegeHandler.h"

#include <cstring>

#include "app/runtime/src/WebsrvHelp.h"
#include "backend/modules/src/CWebServerHRServices.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/UserDataBase.h"

namespace {

// Privilege numbers run from 0 to 9 and serve as the index into the text, which with its
// terminator fills the 11 characters that privilegeText takes.
constexpr uint32_t PRIVILEGE_COUNT = 10;
// Marks a session whose privileges the roles gave (a web login): only those
// are made again. A set the runtime gave its own session stays its decision.
constexpr const char* PRIVILEGES_MADE = "privileges_made";
// Slots are picked from an untyped table, so each number must stay paired with its function type
// below; the compiler cannot check the match.
constexpr uint32_t UDB_SLOT_GET_REALMS_BY_USERNAME = 17;
constexpr uint32_t UDB_SLOT_GET_USER_ATTRIBUTE = 20;
constexpr uint32_t UDB_SLOT_GET_SESSION_ATTRIBUTE = 61;
using PFN_GET_REALMS_BY_USERNAME = HRESULT32 (*)(HRLN_STRARG a_strUser, HRLN_XUDB_REALMS* a_pamstrRealms);
using PFN_GET_USER_ATTRIBUTE = HRESULT32 (*)(HRLN_USER_HANDLE a_hCaller, HRLN_STRARG a_strUser, HRLN_STRARG a_strName,
                                             MSTR** a_ppmstrValue, uint32_t* a_pbFree);
using PFN_GET_SESSION_ATTRIBUTE = HRESULT32 (*)(HRLN_USER_HANDLE a_hUser, HRLN_STRARG a_strKey, const MSTR** a_ppmstrValue);

// As session text this set reads "0111111010": numbers 0, 7 and 9 are missing.
const CWebserverPrivilegeHandler::PrivilegeSet kEngineer = {1, 2, 3, 4, 5, 6, 8};

// Reads the role table record into a new map: u16 count (at least 1), then
// per role u32 reserved, u16 name length, the name, u8 count, the privileges.
bool ReadRoleRecord(const uint8_t* a_pby, uint32_t a_unLength, CWebserverPrivilegeHandler::RoleMap& a_map)
{
    // Only an early bound; the reads below decide. One role with an empty name and no privileges
    // already takes 2 + 4 + 2 + 1 = 9 bytes.
    constexpr uint32_t kMinimum = 8;
    if (a_pby == nullptr || a_unLength < kMinimum) {
        return false;
    }
    uint32_t unPos = 0;
    // Reads a little-endian number, so the bytes 02 01 give 0x0102 = 258. The position never
    // passes the length, so the subtraction in the bounds check cannot wrap. A null target skips
    // the bytes.
    auto take = [&](uint32_t a_unBytes, uint32_t* a_punValue) {
        if (a_unLength - unPos < a_unBytes) {
            return false;
        }
        uint32_t unValue = 0;
        for (uint32_t i = 0; i < a_unBytes; ++i) {
            unValue |= static_cast<uint32_t>(a_pby[unPos + i]) << (8 * i);
        }
        unPos += a_unBytes;
        if (a_punValue != nullptr) {
            *a_punValue = unValue;
        }
        return true;
    };
    uint32_t unRoles = 0;
    if (!take(2, &unRoles) || unRoles == 0) {
        return false;
    }
    for (uint32_t r = 0; r < unRoles; ++r) {
        uint32_t unNameLength = 0;
        if (!take(4, nullptr) || !take(2, &unNameLength) || a_unLength - unPos < unNameLength) {
            return false;
        }
        // Copied out of the record, so the map does not depend on the caller's buffer afterwards.
        webstl::string name(reinterpret_cast<const char*>(a_pby + unPos), unNameLength);
        unPos += unNameLength;
        uint32_t unPrivileges = 0;
        if (!take(1, &unPrivileges) || a_unLength - unPos < unPrivileges) {
            return false;
        }
        CWebserverPrivilegeHandler::PrivilegeSet privileges(a_pby + unPos, a_pby + unPos + unPrivileges);
        unPos += unPrivileges;
        // A role name that occurs twice keeps the privileges of its last entry.
        a_map[name] = privileges;
    }
    // Bytes after the last counted role are not looked at and do not make the record fail.
    return true;
}

}  // namespace

// Fills the role map that applies until insert replaces it. The two external roles stand in both
// maps: in m_roles so that lookups by name find them, and in m_externalRoles so that the lookup by
// user handle can skip them.
CWebserverPrivilegeHandler::CWebserverPrivilegeHandler()
{
    m_roles = {
        {"Drive Guest", {1}},
        {"Drive Operator", {1, 2}},
        {"Drive Engineer and Service", kEngineer},
        {"Drive Safety Engineer", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"Drive Administrator", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"Drive Ext. Role Fieldbus", kEngineer},
        {"Drive Ext. Role KPV Standard/Adv", kEngineer},
    };
    m_externalRoles = {
        {"Drive Ext. Role Fieldbus", kEngineer},
        {"Drive Ext. Role KPV Standard/Adv", kEngineer},
    };
}

// Walks a list that ends with a null entry; a null list counts as empty. Realms that are no roles
// are skipped, and the sets are united: "Drive Guest" {1} and "Drive Operator" {1, 2} give {1, 2}.
void CWebserverPrivilegeHandler::addRealms(const char* const* a_astrRealms, bool a_bSkipExternal, PrivilegeSet& a_set)
{
    for (size_t i = 0; a_astrRealms != nullptr && a_astrRealms[i] != nullptr; ++i) {
        const webstl::string realm(a_astrRealms[i]);
        const auto it = m_roles.find(realm);
        if (it == m_roles.end() || (a_bSkipExternal && m_externalRoles.count(realm) != 0)) {
            continue;
        }
        a_set.insert(it->second.begin(), it->second.end());
    }
}

// Adds to the set without clearing it and skips external roles. The lock is taken before the list
// is fetched and held until addRealms has read it, so the list cannot change in between.
void CWebserverPrivilegeHandler::getPrivilegesByUserHandle(HRLN_USER_HANDLE a_hUser, PrivilegeSet& a_set)
{
    const HRLN_AUTHENTICATION_IF* pAuth = CWebServerHRServices::getAuthService();
    HRLN_XUDB_REALMS astrRealms = nullptr;
    const std::lock_guard viewLock(HRLN_XUDB_Mutex());  // the list is the user database's own
    if (pAuth != nullptr && !HRLN_IS_ERROR(pAuth->GetRealms(a_hUser, &astrRealms))) {
        addRealms(astrRealms, true, a_set);
    }
}

// Unlike the lookup by handle, this one counts external roles too. It also only adds to the set,
// and adds nothing on a null name or a failed call.
void CWebserverPrivilegeHandler::getPrivilegesByUsername(const char* a_strName, PrivilegeSet& a_set)
{
    const void* pUserDB = CWebServerHRServices::getUserDBService();
    HRLN_XUDB_REALMS astrRealms = nullptr;
    const std::lock_guard viewLock(HRLN_XUDB_Mutex());  // the list is the user database's own
    if (pUserDB != nullptr && a_strName != nullptr &&
        !HRLN_IS_ERROR(HRLN_SlotOf<PFN_GET_REALMS_BY_USERNAME>(pUserDB, UDB_SLOT_GET_REALMS_BY_USERNAME)(a_strName, &astrRealms))) {
        addRealms(astrRealms, false, a_set);
    }
}

void CWebserverPrivilegeHandler::getPrivilegesOfRole(const char* a_strRole, PrivilegeSet& a_set)
{
    const auto it = a_strRole != nullptr ? m_roles.find(webstl::string(a_strRole)) : m_roles.end();
    if (it != m_roles.end()) {
        a_set.insert(it->second.begin(), it->second.end());
    }
}

void CWebserverPrivilegeHandler::privilegeText(const PrivilegeSet& a_set, char (&a_strText)[11])
{
    std::memset(a_strText, '0', PRIVILEGE_COUNT);
    a_strText[PRIVILEGE_COUNT] = '\0';
    for (const uint8_t byPrivilege : a_set) {
        // A role record may carry any byte as a privilege. Without this test the number 10 would
        // overwrite the terminator and higher ones would write past the array.
        if (byPrivilege < PRIVILEGE_COUNT) {
            a_strText[byPrivilege] = '1';
        }
    }
}

void CWebserverPrivilegeHandler::setSessionPrivileges(HRLN_USER_HANDLE a_hUser)
{
    char strPrivileges[PRIVILEGE_COUNT + 1] = {};
    PrivilegeSet privileges;
    const HRLN_AUTHENTICATION_IF* pAuth = CWebServerHRServices::getAuthService();
    const void* pUserDB = CWebServerHRServices::getUserDBService();
    bool bDeactivated = false;
    if (pAuth != nullptr && pUserDB != nullptr) {
        // The attribute is read with the system user as the caller, not the session's own user.
        HRLN_USER_HANDLE hSystem = 0;
        pAuth->GetSystemUserHandle(&hSystem);
        MSTR mstrName = MSTR_EMPTY_VIEW();
        pAuth->GetUserName(a_hUser, &mstrName, 0);
        MSTR* pmstrValue = nullptr;
        uint32_t bFree = 0;
        HRLN_SlotOf<PFN_GET_USER_ATTRIBUTE>(pUserDB, UDB_SLOT_GET_USER_ATTRIBUTE)(hSystem, &mstrName, "DEACTIVATED", &pmstrValue, &bFree);
        // Evaluated before the free below, because the flag is taken from the value's text. A null
        // value counts as not deactivated.
        bDeactivated = pmstrValue != nullptr && HRLN_XUDB_IsDeactivatedValue(pmstrValue->strContent, pmstrValue->unLength);
        if (bFree != 0 && HRLN_g_pMCB != nullptr) {
            HRLN_g_pMCB->pString->Free(&pmstrValue);
        }
    }
    // A deactivated user keeps the empty set, so the session still gets a text, "0000000000",
    // rather than keeping an earlier one.
    if (!bDeactivated) {
        getPrivilegesByUserHandle(a_hUser, privileges);
    }
    privilegeText(privileges, strPrivileges);
    CWebServerHRServices::setSessionVar(a_hUser, "privileges", strPrivileges);
    // refreshSessionPrivileges tests only that this variable exists; its text is not compared.
    CWebServerHRServices::setSessionVar(a_hUser, PRIVILEGES_MADE, "roles");
}

void CWebserverPrivilegeHandler::refreshSessionPrivileges(HRLN_USER_HANDLE a_hUser)
{
    const void* pUserDB = CWebServerHRServices::getUserDBService();
    const MSTR* pmstrValue = nullptr;
    if (pUserDB != nullptr &&
        !HRLN_IS_ERROR(HRLN_SlotOf<PFN_GET_SESSION_ATTRIBUTE>(pUserDB, UDB_SLOT_GET_SESSION_ATTRIBUTE)(a_hUser, PRIVILEGES_MADE, &pmstrValue)) &&
        pmstrValue != nullptr) {
        setSessionPrivileges(a_hUser);
    }
}

bool CWebserverPrivilegeHandler::sessionHolds(HRLN_USER_HANDLE a_hUser, uint32_t a_unPrivilege)
{
    const HRLN_AUTHENTICATION_IF* pAuth = CWebServerHRServices::getAuthService();
    const void* pUserDB = CWebServerHRServices::getUserDBService();
    // The handle and both services are tested before the session is asked, and a number above 9 is
    // refused, so every doubtful case answers false.
    if (a_hUser == 0 || pAuth == nullptr || pUserDB == nullptr || a_unPrivilege >= PRIVILEGE_COUNT ||
        HRLN_IS_ERROR(pAuth->IsValidUserHandle(a_hUser, 0))) {
        return false;
    }
    const std::lock_guard viewLock(HRLN_XUDB_Mutex());  // the value is the session's own text
    const MSTR* pmstrValue = nullptr;
    // The length test keeps the index inside the text. With "0110000000", number 2 answers true
    // and number 3 false.
    return !HRLN_IS_ERROR(HRLN_SlotOf<PFN_GET_SESSION_ATTRIBUTE>(pUserDB, UDB_SLOT_GET_SESSION_ATTRIBUTE)(a_hUser, "privileges", &pmstrValue)) &&
           pmstrValue != nullptr && pmstrValue->strContent != nullptr && pmstrValue->unLength > a_unPrivilege &&
           pmstrValue->strContent[a_unPrivilege] == '1';
}

bool CWebserverPrivilegeHandler::isRole(const char* a_strName)
{
    return a_strName != nullptr && m_roles.count(webstl::string(a_strName)) != 0;
}

// Appends pointers to the map's own keys. They stay valid only until insert replaces the role map,
// so callers must not keep them beyond that.
void CWebserverPrivilegeHandler::listRoleNames(webstl::vector<const char*>& a_names)
{
    for (const auto& [name, privileges] : m_roles) {
        a_names.push_back(name.c_str());
    }
}

bool CWebserverPrivilegeHandler::insert(const uint8_t* a_pbyBuffer, uint32_t a_unLength)
{
    // Read whole first: a bad record must not leave every user without privileges.
    RoleMap roles;
    if (!ReadRoleRecord(a_pbyBuffer, a_unLength, roles)) {
        return false;
    }
    // The old map moves into the local variable and is destroyed on return. The swap comes before
    // the change report, so that privileges made again are taken from the new map. m_externalRoles
    // is not touched.
    m_roles.swap(roles);
    // Every session's privileges are made again from the new map before the next check.
    HRLN_XUDB_RightsChanged();
    for (const auto& [name, privileges] : m_roles) {
        hostTrace(0x100000, 3, "INSERTED name: %s", name.c_str());
    }
    return true;
}

// Answers the external-role map, which the constructor fills, and not the map that insert
// replaces.
const CWebserverPrivilegeHandler::RoleMap& CWebserverPrivilegeHandler::getRoleMap()
{
    return m_externalRoles;
}
