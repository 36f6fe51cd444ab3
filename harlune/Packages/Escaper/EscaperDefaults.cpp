// Built-in escape tables for the names the system relies on, so that escaping
// stays safe when the configuration does not define them.
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Packages/Escaper/EscaperInternal.h"

namespace {

// Holds the built-in escape tables as constant descriptions and builds them with the same
// functions that serve the configured ones. HRLN_ESC_LoadDefaultTables goes through
// s_aDefaultTables, lets ESC_BuildDefaultTable make each table and hands it to the default list.
// HRLN_ESC_DecodeTables does not visit that list, so prefixes and values stand here in their final
// form, "&" and not "&amp;".
struct ESC_DEFAULT_REPLACEMENT {
    const char* strSrcType;
    const char* strSrcValue;
    const char* strDestValue;
};
struct ESC_DEFAULT_PATTERN {
    const char* strPattern;
    const char* strRange;
    const char* strWhitelist;
    const char* strDirection;
    bool bUseTableSettings;
};
// Filled by position, so the member order counts: ESC_LIST supplies a list pointer and its count
// as two neighbouring members.
struct ESC_DEFAULT_TABLE {
    const char* strName;
    const char* strContext;
    const char* strPrefix;
    const char* strPostfix;
    const char* strType;  // both sides
    bool bReplacementsUseTableSettings;
    const ESC_DEFAULT_REPLACEMENT* pReplacements;
    uint32_t unReplacements;
    const ESC_DEFAULT_PATTERN* pPatterns;
    uint32_t unPatterns;
};

// Forms: space as "+"; everything but letters, digits and "*-._" as %XX.
constexpr ESC_DEFAULT_REPLACEMENT s_aFormReplacements[] = {{"String", " ", "+"}};
// The blank (0x20) is whitelisted so that the pattern leaves it to the "+" replacement. A real
// plus sign (0x2B) is not listed, so it falls into a range to escape and becomes %2B, which keeps
// the two apart. The seven items leave eight gaps, within the limit of ten ranges for one pattern.
constexpr ESC_DEFAULT_PATTERN s_aFormPatterns[] = {
    {"%02X", "", "0x20;0x2A;0x2D-0x2E;0x30-0x39;0x41-0x5A;0x5F;0x61-0x7A", "both", true}};
// Without 0x20 in the whitelist the blank lies in the first range, 0x00-0x29, and is written as
// %20.
constexpr ESC_DEFAULT_PATTERN s_aFormNoPlusPatterns[] = {
    {"%02X", "", "0x2A;0x2D-0x2E;0x30-0x39;0x41-0x5A;0x5F;0x61-0x7A", "both", true}};

// RFC 8259 string escapes.
constexpr ESC_DEFAULT_REPLACEMENT s_aJsonReplacements[] = {
    {"Byte", "0x22", "\""}, {"Byte", "0x5C", "\\"}, {"Byte", "0x2F", "/"}, {"Byte", "0x08", "b"},
    {"Byte", "0x0C", "f"},  {"Byte", "0x0A", "n"},  {"Byte", "0x0D", "r"}, {"Byte", "0x09", "t"},
};
// The gaps in this list, 0x08-0x0A and 0x0C-0x0D, are the control characters that have short forms
// among the replacements above.
constexpr ESC_DEFAULT_PATTERN s_aJsonPatterns[] = {{"u%04X", "0x00-0x07;0x0B;0x0E-0x1F", "", "both", true}};
// Characters a raw JSON string may not hold.
constexpr ESC_DEFAULT_PATTERN s_aJsonStringPatterns[] = {{"u%04X", "0x00-0x1F", "", "encoding", false}};

constexpr ESC_DEFAULT_REPLACEMENT s_aXmlReplacements[] = {
    {"Byte", "0x26", "amp"}, {"Byte", "0x3C", "lt"}, {"Byte", "0x3E", "gt"}, {"Byte", "0x22", "quot"}, {"Byte", "0x27", "apos"},
};
// Numeric references are decoded only. When encoding, these tables act through the five named
// replacements alone.
constexpr ESC_DEFAULT_PATTERN s_aXmlPatterns[] = {
    {"#x%X", "0x0-0x10FFFF", "", "decoding", true},
    {"#%d", "0x0-0x10FFFF", "", "decoding", true},
};

// The user database file: the XML attribute escapes, and tab, line feed and
// carriage return as references, which a reader would otherwise turn into blanks.
constexpr ESC_DEFAULT_PATTERN s_aXudbPatterns[] = {
    {"#x%X", "0x09-0x0A;0x0D", "", "encoding", true},
    {"#x%X", "0x0-0x10FFFF", "", "decoding", true},
    {"#%d", "0x0-0x10FFFF", "", "decoding", true},
};

// Takes the count from the array itself, so it only works with real arrays; a table without
// replacements gives nullptr and 0 by hand.
#define ESC_LIST(a) a, static_cast<uint32_t>(sizeof(a) / sizeof((a)[0]))
// These eight entries fill the default list completely (HRLN_ESC_MAX_DEFAULT_TABLES is 8). A ninth
// would be refused by HRLN_ESC_AddDefaultTable and make the start of the package fail, so raise
// that limit together with this list.
constexpr ESC_DEFAULT_TABLE s_aDefaultTables[] = {
    {"WWW-URLENCODED", "", "%", "", "EXTENDED-ASCII", false, ESC_LIST(s_aFormReplacements), ESC_LIST(s_aFormPatterns)},
    {"WWW-URLENCODED_WITHOUT_PLUS", "", "%", "", "EXTENDED-ASCII", false, nullptr, 0, ESC_LIST(s_aFormNoPlusPatterns)},
    {"JSON", "", "\\", "", "UTF-8", true, ESC_LIST(s_aJsonReplacements), ESC_LIST(s_aJsonPatterns)},
    {"JSON-String", "", "", "", "UTF-8", false, nullptr, 0, ESC_LIST(s_aJsonStringPatterns)},
    {"XML", "Attribute", "&", ";", "UTF-8", true, ESC_LIST(s_aXmlReplacements), ESC_LIST(s_aXmlPatterns)},
    {"XML", "Text", "&", ";", "UTF-8", true, ESC_LIST(s_aXmlReplacements), ESC_LIST(s_aXmlPatterns)},
    {"XUDB", "", "&", ";", "UTF-8", true, ESC_LIST(s_aXmlReplacements), ESC_LIST(s_aXudbPatterns)},
    // Values template pages show (request parameters, headers, cookies, XML data):
    // the characters of markup as entities, so that no value becomes markup or script.
    {"URL", "", "&", ";", "UTF-8", true, ESC_LIST(s_aXmlReplacements), ESC_LIST(s_aXmlPatterns)},
};
#undef ESC_LIST

HRESULT32 ESC_BuildDefaultTable(const ESC_DEFAULT_TABLE& a_desc, HRLN_ESC_TABLE** a_ppTable)
{
    const HRLN_ESC_TABLE_ATTRS attrs{MSTR_View(a_desc.strName),   MSTR_View(a_desc.strContext), MSTR_View(a_desc.strPrefix),
                                     MSTR_View(a_desc.strPostfix), MSTR_View(a_desc.strType),    MSTR_View(a_desc.strType)};
    HRESULT32 result = HRLN_ESC_NewTable(attrs, a_ppTable);
    for (uint32_t i = 0; !HRLN_IS_ERROR(result) && i < a_desc.unReplacements; ++i) {
        const ESC_DEFAULT_REPLACEMENT& r = a_desc.pReplacements[i];
        // The target is always text here, so only the source value can be given as a byte number.
        result = HRLN_ESC_AddReplacement(*a_ppTable, {MSTR_View(r.strSrcType), MSTR_View(r.strSrcValue), MSTR_View("String"),
                                                      MSTR_View(r.strDestValue), a_desc.bReplacementsUseTableSettings});
    }
    for (uint32_t i = 0; !HRLN_IS_ERROR(result) && i < a_desc.unPatterns; ++i) {
        const ESC_DEFAULT_PATTERN& p = a_desc.pPatterns[i];
        result = HRLN_ESC_AddPattern(*a_ppTable, {MSTR_View(p.strPattern), MSTR_View(p.strRange), MSTR_View(p.strWhitelist),
                                                  MSTR_View(p.strDirection), p.bUseTableSettings});
    }
    // Freeing also clears the caller's pointer, so the second free in HRLN_ESC_LoadDefaultTables
    // finds null and does nothing.
    if (HRLN_IS_ERROR(result)) {
        HRLN_ESC_FreeTable(a_ppTable);
    }
    return result;
}

}  // namespace

HRESULT32 HRLN_ESC_LoadDefaultTables()
{
    for (const ESC_DEFAULT_TABLE& desc : s_aDefaultTables) {
        HRLN_ESC_TABLE* pTable = nullptr;
        HRESULT32 result = ESC_BuildDefaultTable(desc, &pTable);
        if (!HRLN_IS_ERROR(result)) {
            result = HRLN_ESC_AddDefaultTable(pTable);
        }
        // One failing table ends the loop. Tables added before it stay in the default list until
        // HRLN_ESC_FreeAllTables runs.
        if (HRLN_IS_ERROR(result)) {
            HRLN_ESC_FreeTable(&pTable);
            HRLN_FAIL(HRLN_LVL_ERROR, result, " Failed: Creating built-in escape table %s failed\n", desc.strName);
        }
    }
    return HRLN_RESULT(ST_OK, MODULE_ESCAPER);
}
