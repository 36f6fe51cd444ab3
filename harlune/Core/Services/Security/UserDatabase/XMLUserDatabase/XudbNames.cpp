// The one rule for the name a user or group is given, read by every path that
// makes or renames one: both user interfaces, the runtime's user table, the
// first setup and the database file.
#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"

namespace {

struct CODE_RANGE {
    uint32_t unFirst;
    uint32_t unLast;
};

// Characters that show as a blank or as nothing at all: no-break and other
// wide blanks, line and paragraph separators, the C1 controls and the
// invisible format characters (zero-width, joiners, marks of direction, soft
// hyphen, variation selectors, fillers). An administrator could not tell a
// name that holds one from the name without it.
constexpr CODE_RANGE UNSEEN[] = {
    {0x0080, 0x00A0}, {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x0600, 0x0605}, {0x061C, 0x061C},
    {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x0890, 0x0891}, {0x08E2, 0x08E2}, {0x115F, 0x1160},
    {0x1680, 0x1680}, {0x17B4, 0x17B5}, {0x180B, 0x180F}, {0x2000, 0x200F}, {0x2028, 0x202F},
    {0x205F, 0x2064}, {0x2066, 0x206F}, {0x3000, 0x3000}, {0x3164, 0x3164}, {0xFE00, 0xFE0F},
    {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0}, {0xFFF9, 0xFFFB}, {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0xE0100, 0xE01EF},
};

bool IsUnseen(uint32_t a_unCodepoint)
{
    for (const CODE_RANGE& range : UNSEEN) {
        if (a_unCodepoint >= range.unFirst && a_unCodepoint <= range.unLast) {
            return true;
        }
    }
    return false;
}

// Fullwidth forms read as the ASCII characters they stand for.
constexpr uint32_t FULLWIDTH_FIRST = 0xFF01;
constexpr uint32_t FULLWIDTH_LAST = 0xFF5E;
constexpr uint32_t FULLWIDTH_OFFSET = 0xFEE0;
// Longer than every reserved name: such a name reads as none of them.
constexpr uint32_t READ_AS_SIZE = 16;

}  // namespace

XUDB_NAME XUDB_JudgeName(HRLN_STRARG a_mstrName)
{
    const char* p = MSTR_Raw(a_mstrName);
    const uint32_t unLength = MSTR_Len(a_mstrName);
    if (p == nullptr || unLength == 0) {
        return XUDB_NAME::MALFORMED;
    }
    const char* const pEnd = p + unLength;
    // The name as a reader sees it, to be compared with the reserved names.
    char strReadAs[READ_AS_SIZE];
    uint32_t unReadAs = 0;
    uint32_t unLast = 0;
    for (bool bFirst = true; p < pEnd; bFirst = false) {
        uint32_t unCodepoint = 0;
        if (HRLN_IS_ERROR(HRLNP_DecodeUTF8Char(&p, static_cast<size_t>(pEnd - p), &unCodepoint))) {
            return XUDB_NAME::MALFORMED;
        }
        if (unCodepoint < 0x20 || unCodepoint == 0x7F || IsUnseen(unCodepoint) || (bFirst && unCodepoint == ' ')) {
            return XUDB_NAME::MALFORMED;
        }
        if (unCodepoint >= FULLWIDTH_FIRST && unCodepoint <= FULLWIDTH_LAST) {
            unCodepoint -= FULLWIDTH_OFFSET;
        }
        if (unReadAs < sizeof(strReadAs)) {
            strReadAs[unReadAs] = unCodepoint < 0x80 ? static_cast<char>(unCodepoint) : '\x80';
        }
        ++unReadAs;
        unLast = unCodepoint;
    }
    if (unLast == ' ') {
        return XUDB_NAME::MALFORMED;
    }
    const MSTR mstrReadAs = MSTR_View(strReadAs, unReadAs <= sizeof(strReadAs) ? unReadAs : 0);
    const bool bReserved = unReadAs <= sizeof(strReadAs) && HRLN_XUDB_IsReservedName(&mstrReadAs);
    return bReserved ? XUDB_NAME::RESERVED : XUDB_NAME::FIT;
}
