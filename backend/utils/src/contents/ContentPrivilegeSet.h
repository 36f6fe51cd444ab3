// The privileges of a user or a role as an ascending JSON array, "[0,1,2,5]"
// or "[]", for the logged-in user and the user-management answers.
#pragma once

#include <cstdint>
#include <string_view>

#include "backend/utils/src/contents/ContentIf.h"

class ContentPrivilegeSet : public ContentIf {
public:
    explicit ContentPrivilegeSet(uint32_t a_unUserHandle) : m_unUserHandle(a_unUserHandle) {}

    // The user's privileges (the token is not read); null while no facade answers them.
    char* createContent(std::string_view a_secToken) override;
    char* createRoleContent(std::string_view a_role);

private:
    uint32_t m_unUserHandle;
};
