// What the contents read from the module's facade and web-app settings: the
// certificate regeneration count, the automatic-save switch and the
// privileges of users and roles. Those objects register here once they are
// built; while none is registered the contents leave out what they would
// have read ("cert", "autoSave") or answer no privilege list.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/runtime/src/ModuleAllocator.h"

class ContentFacadeIf {
public:
    virtual ~ContentFacadeIf() = default;
    virtual uint32_t getCertRegenerationCount() = 0;
    // The first byte of the web-app settings (0: no automatic save).
    virtual uint8_t getAutoSave() = 0;
    // Privilege numbers 0 to 9 of a user (by handle) or a role.
    virtual void getPrivilegesByUserHandle(uint32_t a_unUserHandle, webstl::set<uint32_t>& a_privileges) = 0;
    virtual void getPrivilegesOfRole(std::string_view a_role, webstl::set<uint32_t>& a_privileges) = 0;
};

// The registered facade, or null.
ContentFacadeIf* contentFacade();
void setContentFacade(ContentFacadeIf* a_pFacade);
