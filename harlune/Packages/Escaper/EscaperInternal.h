// Escape tables of the Escaper and how they are loaded; only the package's own
// files and its tests include this.
#pragma once

#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Packages/Escaper/Escaper.h"

inline const HRLN_MEM_IF* HRLN_ESC_Mem()
{
    return HRLN_g_pMCB != nullptr ? HRLN_g_pMCB->pMem : nullptr;
}

// Result codes of the package.
constexpr HRESULT32 ESC_OK = HRLN_RESULT(ST_OK, MODULE_ESCAPER);
constexpr HRESULT32 ESC_UNCHANGED = HRLN_RESULT(ST_IGNORED, MODULE_ESCAPER);
constexpr HRESULT32 ESC_BAD_PARAM = HRLN_RESULT(ST_NULL_PARAM, MODULE_ESCAPER);
constexpr HRESULT32 ESC_NO_MEMORY = HRLN_RESULT(ST_NO_MEMORY, MODULE_ESCAPER);
constexpr HRESULT32 ESC_NOT_FOUND = HRLN_RESULT(ST_NOT_FOUND, MODULE_ESCAPER);
constexpr HRESULT32 ESC_TOO_SMALL = HRLN_RESULT(ST_TOO_SMALL, MODULE_ESCAPER);
constexpr HRESULT32 ESC_MALFORMED = HRLN_RESULT(ST_MALFORMED, MODULE_ESCAPER);

enum : uint32_t {
    HRLN_ESC_MAX_ESCAPE_TABLE = 20,
    HRLN_ESC_MAX_ESCAPE_REPLACEMENTS = 30,
    HRLN_ESC_MAX_ESCAPE_PATTERNS = 10,
    HRLN_ESC_MAX_ESCAPE_RANGES = 10,
    HRLN_ESC_MAX_PATTERN_OUTPUT = 100,
};

enum : uint32_t {
    HRLN_ESC_DIR_ENCODING = 1,
    HRLN_ESC_DIR_DECODING = 2,
    HRLN_ESC_DIR_BOTH = 3,
};

// A text the Escaper owns (Mem block, NUL-terminated).
struct HRLN_ESC_TEXT {
    char* str;
    uint32_t unLen;
};

struct HRLN_ESC_REPLACEMENT {
    HRLN_ESC_TEXT src;
    HRLN_ESC_TEXT srcType;
    HRLN_ESC_TEXT dest;
    HRLN_ESC_TEXT destType;
    bool bUseTableSettings;
};

struct HRLN_ESC_RANGE {
    uint32_t unFirst;
    uint32_t unLast;
};

// A format with exactly one conversion: "%" [0] [width 1-99] d|D|o|O|x|X, with
// literal text before and after it.
struct HRLN_ESC_PATTERN {
    uint32_t unDirection;
    HRLN_ESC_TEXT format;
    uint32_t unPercentPos;  // where the conversion starts
    uint32_t unConvEnd;     // first character behind the conversion
    bool bValidFormat;
    bool bZeroPad;
    uint32_t unWidth;  // 0: not given
    uint32_t unRadix;
    bool bUpperCase;
    bool bUseTableSettings;
    uint32_t unRanges;
    HRLN_ESC_RANGE aRanges[HRLN_ESC_MAX_ESCAPE_RANGES];
};

struct HRLN_ESC_TABLE {
    HRLN_ESC_TEXT name;
    HRLN_ESC_TEXT context;  // str null: the table has no context
    HRLN_ESC_TEXT prefix;  // kept as text until the table is decoded
    HRLN_ESC_TEXT postfix;
    uint32_t unPrefix;  // 0: none
    uint32_t unPostfix;
    uint32_t unDecType;
    uint32_t unEncType;
    uint32_t unStringReplacements;
    HRLN_ESC_REPLACEMENT* apStringReplacements[HRLN_ESC_MAX_ESCAPE_REPLACEMENTS];
    uint32_t unCharacterReplacements;
    HRLN_ESC_REPLACEMENT* apCharacterReplacements[HRLN_ESC_MAX_ESCAPE_REPLACEMENTS];
    char strCharacterIndex[HRLN_ESC_MAX_ESCAPE_REPLACEMENTS + 1];
    uint32_t unPatterns;
    HRLN_ESC_PATTERN* apPatterns[HRLN_ESC_MAX_ESCAPE_PATTERNS];
    // ASCII bytes at which a rule of the table may act, by direction (bit per
    // byte; NUL always): a text of none of them passes unchanged without a run.
    uint64_t aunEncodeStarts[2];
    uint64_t aunDecodeStarts[2];
};

// Attributes of one EscapeTable, Replacement or Pattern element, as views.
struct HRLN_ESC_TABLE_ATTRS {
    MSTR mstrName, mstrContext, mstrPrefix, mstrPostfix, mstrDecType, mstrEncType;
};
struct HRLN_ESC_REPLACEMENT_ATTRS {
    MSTR mstrSrcType, mstrSrcValue, mstrDestType, mstrDestValue;
    bool bUseTableSettings;
};
struct HRLN_ESC_PATTERN_ATTRS {
    MSTR mstrPattern, mstrRange, mstrWhitelist, mstrDirection;
    bool bUseTableSettings;
};

// Set by the clean-up: operations then refuse with 0xE68B010B.
extern bool HRLN_ESC_g_bShuttingDown;

// Building tables. A new table is owned by the caller until it is added to a list.
HRESULT32 HRLN_ESC_NewTable(const HRLN_ESC_TABLE_ATTRS& a_attrs, HRLN_ESC_TABLE** a_ppTable);
HRESULT32 HRLN_ESC_AddReplacement(HRLN_ESC_TABLE* a_pTable, const HRLN_ESC_REPLACEMENT_ATTRS& a_attrs);
HRESULT32 HRLN_ESC_AddPattern(HRLN_ESC_TABLE* a_pTable, const HRLN_ESC_PATTERN_ATTRS& a_attrs);
void HRLN_ESC_FreeTable(HRLN_ESC_TABLE** a_ppTable);
// Sets the table's start bytes from its rules; every change of a table ends with it.
void HRLN_ESC_NoteStarts(HRLN_ESC_TABLE* a_pTable);
uint32_t HRLN_ESC_EncodingByName(const MSTR& a_mstrName);

// The configured tables (at most HRLN_ESC_MAX_ESCAPE_TABLE, load order) and the
// built-in tables that stand in for names the configuration does not define.
HRESULT32 HRLN_ESC_AddConfiguredTable(HRLN_ESC_TABLE* a_pTable);
HRESULT32 HRLN_ESC_AddDefaultTable(HRLN_ESC_TABLE* a_pTable);
HRESULT32 HRLN_ESC_LoadDefaultTables();
// Unescapes the configured tables' texts with the table "XML" / "Attribute".
HRESULT32 HRLN_ESC_DecodeTables();
void HRLN_ESC_FreeAllTables();
// The name and context tables of one lookup; 0xD481010B when neither exists.
HRESULT32 HRLN_ESC_FindTables(HRLN_STRARG a_strName, HRLN_STRARG a_strContext, HRLN_ESC_INSTANCE* a_pInstance);
// Reads the EscapeTable elements of the Escaper section of WebCfg.xml through the
// XML service; without such a section only the built-in tables exist.
struct HRLN_XML_IF;
struct HRLN_XML_PT_internalNode;
HRESULT32 HRLN_ESC_LoadConfig(const HRLN_XML_IF& a_xml);
HRESULT32 HRLN_ESC_LoadConfigSection(const HRLN_XML_IF& a_xml, HRLN_XML_PT_internalNode* a_ndeConfigBase);
