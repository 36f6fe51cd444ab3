// The rules of the user parameter lists that need no file: who a caller is to
// the lists, which right a mask gives, which list file names are allowed and
// whether a list entry names a parameter and index.
#pragma once

#include <cstdint>
#include <string_view>

#include "harlune/Core/HarluneCore/HrlnTypes.h"

struct HRLN_JSON_IF;

constexpr uint32_t PARAMLIST_ANY_DO = 0xFFFFFFFF;

enum ParamListRole : uint8_t {
    PARAMLIST_ROLE_NONE,
    PARAMLIST_ROLE_ADMIN,       // "Administrator"
    PARAMLIST_ROLE_DRIVE_USER,  // "QUORVANT"
    PARAMLIST_ROLE_ANONYMOUS,   // "Anonymous"
};

// The whole user name, without regard to case: a part of a role name is no role.
ParamListRole ParamList_RoleOf(std::string_view a_userName);
// Right bit 0..3 of the drive user; the administrator's is 4 higher. The
// anonymous user and users without a role hold none.
bool ParamList_HasRight(int32_t a_nMask, ParamListRole a_role, uint32_t a_unBit);
// A list file name: one or more of A-Z, a-z, 0-9 and "_", then ".PPP". Nothing
// else reaches a path.
bool ParamList_IsFileName(std::string_view a_name);
// A list entry's parameter text ("p2000" or "p2000:3": one letter, the number,
// an optional index) against a parameter and index text. Without an index the
// entry stands for index texts that begin with '0'; false for an entry without digits.
bool ParamList_EntryMatches(std::string_view a_entry, uint16_t a_unParam, std::string_view a_index);
// The drive object of a list entry's member "1" ("1" or a number), 0 when it is none.
uint32_t ParamList_EntryDo(std::string_view a_text);
// A list file (a JSON array: the column header, then one object per entry with
// the drive object in member "1" and the parameter text in member "2") against
// a parameter and index; a_unDo other than PARAMLIST_ANY_DO binds the entry to
// that drive object too (an entry without member "1" stands for any). 0x00000115, or
// 0xE6820115 for a list without entries, 0xD3F10115 when no entry matches.
HRESULT32 ParamList_CheckFile(const HRLN_JSON_IF& a_json, const char* a_strText, uint32_t a_unLength, uint16_t a_unParam,
                              std::string_view a_index, uint32_t a_unDo = PARAMLIST_ANY_DO);
