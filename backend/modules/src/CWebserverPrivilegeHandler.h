// Roles and their drive privileges (the numbers 0 to 9): users get privileges
// through their groups (realms) that are roles of the role map; a role of the
// external-role map gives a session no privileges through its user handle.
// Each session carries its privileges as the session variable "privileges",
// ten characters '0' or '1', made at login and made again after every change
// of the user database or the role map (see HRLN_XUDB_SetRightsResolver).
#pragma once

#include <cstdint>

#include "app/runtime/src/ModuleAllocator.h"
#include "harlune/Core/HarluneCore/HrlnTypes.h"

class CWebserverPrivilegeHandler {
public:
    using PrivilegeSet = webstl::set<uint8_t>;
    using RoleMap = webstl::map<webstl::string, PrivilegeSet>;

    CWebserverPrivilegeHandler();
    virtual ~CWebserverPrivilegeHandler() = default;
    CWebserverPrivilegeHandler(const CWebserverPrivilegeHandler&) = delete;
    CWebserverPrivilegeHandler& operator=(const CWebserverPrivilegeHandler&) = delete;

    virtual void getPrivilegesByUserHandle(HRLN_USER_HANDLE a_hUser, PrivilegeSet& a_set);   // 2
    virtual void getPrivilegesByUsername(const char* a_strName, PrivilegeSet& a_set);        // 3
    virtual void getPrivilegesOfRole(const char* a_strRole, PrivilegeSet& a_set);            // 4
    virtual void setSessionPrivileges(HRLN_USER_HANDLE a_hUser);                              // 5
    virtual bool isRole(const char* a_strName);                                               // 6
    virtual void listRoleNames(webstl::vector<const char*>& a_names);                         // 7
    // Replaces the role map from a role table record; a record that does not
    // read whole leaves the map as it was.
    virtual bool insert(const uint8_t* a_pbyBuffer, uint32_t a_unLength);                     // 8
    virtual const RoleMap& getRoleMap();                                                       // 9

    // Makes the session variable again for a session whose privileges the
    // roles gave (a web login): the user database calls it when the tables
    // changed since.
    void refreshSessionPrivileges(HRLN_USER_HANDLE a_hUser);

    // Whether the session of the handle is live (not logged out, timed out or
    // ended) and its privileges hold the number; a look that is no activity.
    static bool sessionHolds(HRLN_USER_HANDLE a_hUser, uint32_t a_unPrivilege);

    // The text of the session variable for a privilege set.
    static void privilegeText(const PrivilegeSet& a_set, char (&a_strText)[11]);

private:
    void addRealms(const char* const* a_astrRealms, bool a_bSkipExternal, PrivilegeSet& a_set);

    RoleMap m_roles;
    RoleMap m_externalRoles;
};
