// The URL route guard every dispatched request passes: a fixed table of REST
// paths per method with the privilege each needs, the query parameter names
// each allows, and whether it is open to remote clients before the first
// setup of the user database is done.
#pragma once

#include <cstdint>

struct ECB;

struct UrlPrivilegeEntry {
    const char* strPath;  // "{name}" segments match any one segment; null: unused
    uint32_t unPrivilege;
    uint32_t bOpenBeforeFirstSetup;
    const char* astrQueryNames[5];
};

constexpr uint32_t URL_PRIVILEGE_ENTRIES = 64;
// GET 0-32, POST 33-55, PUT 56-60, DELETE 61-63.
extern const UrlPrivilegeEntry UrlPrivilegeTable[URL_PRIVILEGE_ENTRIES];

// 0 lets the request pass; 403 forbidden; 404 not found; -1 refused (a query
// parameter no matching entry allows, or no request block); 1 for a method
// without a block of the table.
int32_t RestRouteGuard(const UrlPrivilegeEntry* a_pTable, ECB* a_pECB);

// Whether the first setup is done: the user database's global attribute
// "RUVO_FIRST_SETUP_DONE" is exactly "TRUE", or some user is in the role
// "Drive Administrator".
bool IsFirstSetupDone();
