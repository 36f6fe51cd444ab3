/*
 * Decides what a caller may do with user parameter lists and whether a list holds a given
 * parameter. Some functions turn a user name into a role and test that role against a permission
 * mask; others check file names and the text of single entries. ParamList_CheckFile joins the
 * entry helpers: it parses the JSON text, walks the entries in order and stops at the first match.
 * Nothing is kept between calls, so the functions need no set order.
 */
#include "backend/Drv/Services/ParamAppAuthSrv/ParamListRules.h"

#include <strings.h>

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Packages/JSON/Service/Json.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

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

// The mask holds two groups of four bits, the drive user's low and the administrator's above. With
// mask 0x21 the drive user has right 0 (bit 0) and the administrator has right 1 (bit 5). Bits
// above 3 are refused, because a drive user asking for bit 4 would read the administrator's group.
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
    // The size test comes first, so the subtraction cannot wrap and a bare ".PPP" is refused. The
    // suffix compare respects case: "LIST_1.PPP" passes, "LIST_1.ppp" does not.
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
        // Tested after each digit, so a long run of digits cannot wrap round to a valid number:
        // "p65536" ends here instead of matching parameter 0.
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
    // The index is compared as text, so for "p2000:3" the index "3" matches but "03" does not.
    return EqualsNoCase(a_entry.substr(unColon + 1), a_index);
}

uint32_t ParamList_EntryDo(std::string_view a_text)
{
    uint32_t unDo = 0;
    // Five digits give at most 99999, so the sum below cannot overflow.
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

namespace {

// Member a_strKey of an entry as text (a number by its text); empty when absent.
std::string_view EntryText(const HRLN_JSON_IF& a_json, HRLN_JSON_PARAM* a_pEntry, const char* a_strKey, bool* a_pbPresent)
{
    MSTR mstrText = MSTR_EMPTY_VIEW();
    *a_pbPresent = !HRLN_IS_ERROR(a_json.GetParamAs(a_pEntry, a_strKey, HRLN_VT_BYTESTRING, &mstrText));
    return *a_pbPresent && mstrText.strContent != nullptr ? std::string_view(mstrText.strContent, mstrText.unLength)
                                                          : std::string_view();
}

bool HasDigitAfterLetter(std::string_view a_entry)
{
    return a_entry.size() >= 2 && a_entry[1] >= '0' && a_entry[1] <= '9';
}

}  // namespace

HRESULT32 ParamList_CheckFile(const HRLN_JSON_IF& a_json, const char* a_strText, uint32_t a_unLength, uint16_t a_unParam,
                              std::string_view a_index, uint32_t a_unDo)
{
    HRLN_JSON_PARAM* pRoot = nullptr;
    const MSTR mstrText = MSTR_View(a_strText != nullptr ? a_strText : "", a_strText != nullptr ? a_unLength : 0);
    const HRESULT32 parsed = a_json.Parse(&mstrText, &pRoot);
    uint32_t unLength = 0;
    HRESULT32 result = HRLN_RESULT(ST_NOT_SUFFICIENT, MODULE_DRIVE);
    if (HRLN_IS_ERROR(parsed) || pRoot == nullptr || HRLN_IS_ERROR(a_json.GetArrayLength(pRoot, &unLength)) || unLength < 2) {
        result = HRLN_RESULT(ST_WRITE_FAILED, MODULE_DRIVE);
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "checkParListFile", result, "Error - paramlist is empty!");
    }
    // Starts at 1 to pass over the column header. ST_NOT_SUFFICIENT doubles as the mark for "still
    // searching", so a match or an earlier failure ends the loop.
    for (uint32_t i = 1; i < unLength && HRLN_HAS_STATUS(result, ST_NOT_SUFFICIENT); ++i) {
        HRLN_JSON_PARAM* pEntry = nullptr;
        if (HRLN_IS_ERROR(a_json.GetArrayElement(pRoot, i, &pEntry)) || pEntry == nullptr) {
            continue;
        }
        bool bPresent = false;
        const std::string_view parameter = EntryText(a_json, pEntry, "2", &bPresent);
        // An entry whose number cannot be read ends the search.
        if (!HasDigitAfterLetter(parameter)) {
            break;
        }
        if (!ParamList_EntryMatches(parameter, a_unParam, a_index)) {
            continue;
        }
        // From here bPresent tells of member "1". A parameter match with another drive object
        // leaves the result unchanged, and later entries are still tried.
        const std::string_view driveObject = EntryText(a_json, pEntry, "1", &bPresent);
        if (a_unDo == PARAMLIST_ANY_DO || !bPresent || ParamList_EntryDo(driveObject) == a_unDo) {
            result = HRLN_RESULT(ST_OK, MODULE_DRIVE);
        }
    }
    if (pRoot != nullptr) {
        a_json.DeleteParam(&pRoot);
    }
    if (HRLN_HAS_STATUS(result, ST_NOT_SUFFICIENT)) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "checkParListFile", result, "parameter not in the list.\n");
    }
    return result;
}
