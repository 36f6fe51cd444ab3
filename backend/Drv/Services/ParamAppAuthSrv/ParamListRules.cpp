#include "backend/Drv/Services/ParamAppAuthSrv/ParamListRules.h"

#include <strings.h>

namespace {

bool EqualsNoCase(std::string_view a_left, std::string_view a_right)
{
    return a_left.size() == a_right.size() && strncasecmp(a_left.data(), a_right.data(), a_left.size()) == 0;
}

bool IsNameCharacter(char a_ch)
{
    return (a_ch >= 'A' && a_ch <= 'Z') || (a_ch >= 'a' && a_ch <= 'z') || (a_ch >= '0' && a_ch <= '9') || a_ch == '_';
}

}  // namespace

ParamListRole ParamList_RoleOf(std::string_view a_userName)
{
    if (EqualsNoCase(a_userName, "Administrator")) {
        return PARAMLIST_ROLE_ADMIN;
    }
    if (EqualsNoCase(a_userName, "QUORVANT")) {
        return PARAMLIST_ROLE_DRIVE_USER;
    }
    if (EqualsNoCase(a_userName, "Anonymous")) {
        return PARAMLIST_ROLE_ANONYMOUS;
    }
    return PARAMLIST_ROLE_NONE;
}

bool ParamList_HasRight(int32_t a_nMask, ParamListRole a_role, uint32_t a_unBit)
{
    if (a_role == PARAMLIST_ROLE_ANONYMOUS || a_role == PARAMLIST_ROLE_NONE || a_unBit > 3) {
        return false;
    }
    const uint32_t unBit = a_role == PARAMLIST_ROLE_ADMIN ? a_unBit + 4 : a_unBit;
    return (static_cast<uint32_t>(a_nMask) >> unBit & 1u) != 0;
}

bool ParamList_IsFileName(std::string_view a_name)
{
    constexpr std::string_view EXTENSION = ".PPP";
    if (a_name.size() <= EXTENSION.size() || a_name.substr(a_name.size() - EXTENSION.size()) != EXTENSION) {
        return false;
    }
    for (char ch : a_name.substr(0, a_name.size() - EXTENSION.size())) {
        if (!IsNameCharacter(ch)) {
            return false;
        }
    }
    return true;
}

bool ParamList_EntryMatches(std::string_view a_entry, uint16_t a_unParam, std::string_view a_index)
{
    if (a_entry.size() < 2) {
        return false;
    }
    size_t i = 1;
    uint32_t unNumber = 0;
    for (; i < a_entry.size() && a_entry[i] >= '0' && a_entry[i] <= '9'; ++i) {
        unNumber = unNumber * 10 + static_cast<uint32_t>(a_entry[i] - '0');
        if (unNumber > 0xFFFF) {
            return false;
        }
    }
    if (i == 1 || unNumber != a_unParam) {
        return false;
    }
    const size_t unColon = a_entry.find(':');
    if (unColon == std::string_view::npos) {
        return !a_index.empty() && a_index.front() == '0';
    }
    return EqualsNoCase(a_entry.substr(unColon + 1), a_index);
}

uint32_t ParamList_EntryDo(std::string_view a_text)
{
    uint32_t unDo = 0;
    if (a_text.empty() || a_text.size() > 5) {
        return 0;
    }
    for (char ch : a_text) {
        if (ch < '0' || ch > '9') {
            return 0;
        }
        unDo = unDo * 10 + static_cast<uint32_t>(ch - '0');
    }
    return unDo;
}
