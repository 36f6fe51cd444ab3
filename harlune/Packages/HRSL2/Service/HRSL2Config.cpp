// The template options: CONFIGURATION_DATA/HRSL2 of WebCfg.xml, sections
// GLOBAL and PRE-COMPILER, each a list of <OPTION Name="..." Value="..."/>.
#include <iterator>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Internal.h"

// Keeps the one set of template options in force and answers questions about it. Loading first
// resets the set to defaults, then walks the XML sections and hands each name and value to
// HRLN_HRSL2_ParseOption, which finds the option in a table and stores the value according to its
// kind. HRLN_HRSL2_GetConfigOption reads through the same table, so storing and reading agree on
// names and fields. The texts and paths belong to the global set and are released by
// HRLN_HRSL2_FreeConfig, so pointers handed out last only until the next change or reset.
HRLN_HRSL2_CONFIG HRLN_HRSL2_g_Config = {};

namespace {

// The kind decides both how HRLN_HRSL2_ParseOption stores a value and what
// HRLN_HRSL2_GetConfigOption hands back, so a new kind needs a case in both switches.
enum class OPTION_KIND : uint8_t { INCLUDE_PATH, EXCLUDE_PATH, FLAG, TEXT, PATH, LEVEL, EXTENSION, NUMBER, IGNORED };

struct OPTION {
    std::string_view strName;  // of a literal: NUL-terminated; its length known without a count on every look-up
    OPTION_KIND eKind;
    // Untyped, so the kind alone decides the cast: a table row with a kind that does not fit its
    // field would write through the wrong type. Path lists and ignored options leave it null, and
    // their cases do not touch it.
    void* pField;  // uint32_t* for flags, levels and numbers, MSTR** for texts
};

HRLN_HRSL2_CONFIG& Cfg()
{
    return HRLN_HRSL2_g_Config;
}

// Walks the table and returns the matching row, or null for an unknown name. The row is static, so
// the pointer stays good for the whole run.
const OPTION* HRSL_FindOption(HRLN_STRARG a_strName)
{
    HRLN_HRSL2_CONFIG& c = Cfg();
    // Built once, on the first call, with the addresses of fields in the global set. Resetting
    // must therefore assign to that object in place, as HRLN_HRSL2_FreeConfig does; a set living
    // elsewhere would not be reached through these rows.
    static OPTION s_aOptions[] = {
        {"IncludePath", OPTION_KIND::INCLUDE_PATH, nullptr},
        {"ExcludePath", OPTION_KIND::EXCLUDE_PATH, nullptr},
        {"DoShrinkHTML", OPTION_KIND::IGNORED, nullptr},
        {"DoPrecompile", OPTION_KIND::FLAG, &c.unDoPrecompile},
        {"DoTranslate", OPTION_KIND::FLAG, &c.unDoTranslate},
        {"DoPatchVersion", OPTION_KIND::FLAG, &c.unDoPatchVersion},
        {"FromVersion", OPTION_KIND::TEXT, &c.pmstrFromVersion},
        {"ToVersion", OPTION_KIND::TEXT, &c.pmstrToVersion},
        {"TranslateConfigPath", OPTION_KIND::TEXT, &c.pmstrTranslateConfigPath},
        {"CompileExtension", OPTION_KIND::EXTENSION, &c.pmstrCompileExtension},
        {"ShrinkExtension", OPTION_KIND::EXTENSION, &c.pmstrShrinkExtension},
        {"TranslateLog", OPTION_KIND::PATH, &c.pmstrTranslateLog},
        {"LogFilePathName", OPTION_KIND::PATH, &c.pmstrLogFilePathName},
        {"CompileLogLevel", OPTION_KIND::LEVEL, &c.unCompileLogLevel},
        {"RuntimeLogLevel", OPTION_KIND::LEVEL, &c.unRuntimeLogLevel},
        {"Extensions", OPTION_KIND::TEXT, &c.pmstrExtensions},
        {"CompileExtensions", OPTION_KIND::TEXT, &c.pmstrCompileExtensions},
        {"FileTypeHTML", OPTION_KIND::TEXT, &c.apmstrFileType[0]},
        {"FileTypeJS", OPTION_KIND::TEXT, &c.apmstrFileType[1]},
        {"FileTypeCSS", OPTION_KIND::TEXT, &c.apmstrFileType[2]},
        {"FileTypeXML", OPTION_KIND::TEXT, &c.apmstrFileType[3]},
        {"InstructionBudget", OPTION_KIND::NUMBER, &c.unInstructionBudget},
    };
    // Compared here, not through the string service: the file server asks for
    // the compile extension on every file it serves.
    const std::string_view name(MSTR_Raw(a_strName) != nullptr ? MSTR_Raw(a_strName) : "", MSTR_Len(a_strName));
    for (const OPTION& option : s_aOptions) {
        if (HRLN_AsciiEqualNoCase(name, option.strName)) {
            return &option;
        }
    }
    return nullptr;
}

// 0 for a text that names no level.
uint32_t HRSL_LevelNumber(HRLN_STRARG a_strValue)
{
    // The order is the numbering: a name's index plus one is its level, so "Compiler" gives 1 and
    // "Error", at index 3, gives 4. Inserting a name shifts the levels behind it.
    static constexpr const char* LEVELS[] = {"Compiler", "Info", "Warning", "Error", "Fatal", "Silent"};
    for (uint32_t i = 0; i < std::size(LEVELS); ++i) {
        if (HRSL_Str().Strcmp(a_strValue, LEVELS[i], HRLN_E_StringCompareMode_IgnoreCase) == 0) {
            return i + 1;
        }
    }
    return 0;
}

// A text that names no level becomes the silent level, not an error. HRLN_HRSL2_IsLevelName is the
// way to tell such a text from a real name.
uint32_t HRSL_LevelFromText(HRLN_STRARG a_strValue)
{
    const uint32_t unLevel = HRSL_LevelNumber(a_strValue);
    return unLevel != 0 ? unLevel : HRLN_HRSL2_LEVEL_SILENT;
}

// The new text is created before the old one is released, so a failed allocation leaves the field
// with its previous value.
HRESULT32 HRSL_ReplaceText(MSTR** a_ppmstrField, HRLN_STRARG a_strValue)
{
    MSTR* pNew = nullptr;
    const HRESULT32 result = HRSL_Str().CreateFromBuffer(MSTR_Raw(a_strValue), MSTR_Len(a_strValue), &pNew);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_HRSL), " Failed: Storing option value failed\n");
    }
    // The field owns its text: without this release each repeated option would leak the one
    // before.
    HRSL_Str().Free(a_ppmstrField);
    *a_ppmstrField = pNew;
    return HRSL_OK;
}

// A path option: drive paths (with ':') as given, web paths behind the
// website prefix, normalised. A joined path that does not fit is refused.
HRESULT32 HRSL_CompletePath(HRLN_STRARG a_strValue, MSTR** a_ppmstrOut)
{
    const char* strValue = MSTR_Raw(a_strValue);
    const uint32_t unValue = MSTR_Len(a_strValue);
    // The search is bounded by the counted length, since the value need not end in NUL. "C:/inc"
    // holds a colon and is stored as it is; "/inc" goes on to be joined with the prefix.
    if (strValue != nullptr && std::memchr(strValue, ':', unValue) != nullptr) {
        return HRLN_RETAG(HRSL_Str().CreateFromBuffer(strValue, unValue, a_ppmstrOut), MODULE_HRSL);
    }
    const MSTR& prefix = Cfg().mstrWebsitePrefix;
    char strPath[HRLN_HRSL2_PATH_SIZE];
    // Both parts are printed with explicit lengths because they are counted strings; a plain %s
    // could read past their end.
    const int nLength = std::snprintf(strPath, sizeof(strPath), "%.*s%.*s", static_cast<int>(prefix.unLength),
                                      prefix.strContent != nullptr ? prefix.strContent : "", static_cast<int>(unValue),
                                      strValue != nullptr ? strValue : "");
    // snprintf returns the length it wanted to write, without the NUL. A result equal to the
    // buffer size is already too long: 8 characters in 8 bytes would lose the last one.
    if (nLength < 0 || nLength >= static_cast<int>(sizeof(strPath))) {
        HRLN_FAIL(HRLN_LVL_INFO, HRSL_PATH_TOO_LONG, "Path longer than %u characters refused: %.*s\n",
                  static_cast<unsigned>(sizeof(strPath) - 1), static_cast<int>(unValue), strValue);
    }
    // The drivers' file service over host files has no web paths to normalise.
    const HRLN_FILESYS_IF* pFs = HRLN_HRSL2_g_pFileSys;
    // Normalising works inside strPath, which is why the length is counted afresh below and
    // nLength is not used again.
    if (pFs != nullptr && pFs->NormalizePath != nullptr && HRLN_IS_ERROR(pFs->NormalizePath(strPath))) {
        HRLN_FAIL(HRLN_LVL_INFO, HRSL_SYNTAX, "Path refused: %s\n", strPath);
    }
    return HRLN_RETAG(HRSL_Str().CreateFromBuffer(strPath, static_cast<uint32_t>(std::strlen(strPath)), a_ppmstrOut), MODULE_HRSL);
}

// Adds one completed path to a fixed-size list. A full list is logged with the caller's text and
// answered with HRSL_NOTHING; a path that cannot be completed leaves list and count as they were.
HRESULT32 HRSL_AddPath(MSTR** a_apmstrList, uint32_t* a_punCount, HRLN_STRARG a_strValue, const char* a_strFull)
{
    if (*a_punCount >= HRLN_HRSL_PREC_MAX_INC_EXCL_PATHS) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_HRSL, "%s", a_strFull);
        return HRSL_NOTHING;
    }
    MSTR* pPath = nullptr;
    const HRESULT32 result = HRSL_CompletePath(a_strValue, &pPath);
    if (!HRLN_IS_ERROR(result)) {
        // The list takes over the path here. The count grows only on success, so entries 0 to
        // count - 1 are the filled ones, which HRSL_FreeList relies on.
        a_apmstrList[(*a_punCount)++] = pPath;
    }
    return result;
}

// Releases the counted entries and sets the count to zero, so a second call finds nothing to free.
void HRSL_FreeList(MSTR** a_apmstrList, uint32_t* a_punCount)
{
    for (uint32_t i = 0; i < *a_punCount; ++i) {
        HRSL_Str().Free(&a_apmstrList[i]);
    }
    *a_punCount = 0;
}

// Applies the OPTION children of one section in document order. An option without a Name or Value
// attribute ends the walk with an error, and the options applied before it stay in force.
HRESULT32 HRSL_ParseOptions(const HRLN_XML_IF& a_xml, HRLN_XML_NODE a_ndeSection)
{
    HRLN_XML_NODE node = nullptr;
    // A section without any OPTION child is valid and changes nothing.
    if (HRLN_IS_ERROR(a_xml.FindNodeByTagname(a_ndeSection, HRLN_XML_NAV_FIRST_CHILD, "OPTION", &node))) {
        return HRSL_OK;
    }
    while (node != nullptr) {
        MSTR mstrName = MSTR_EMPTY_VIEW();
        MSTR mstrValue = MSTR_EMPTY_VIEW();
        HRESULT32 result = a_xml.QueryAttributeByName(node, "Name", 1, &mstrName);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HRSL2_LoadConfig", HRLN_RETAG(result, MODULE_HRSL), " Failed: Option name not found.\n");
        }
        result = a_xml.QueryAttributeByName(node, "Value", 1, &mstrValue);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HRSL2_LoadConfig", HRLN_RETAG(result, MODULE_HRSL), " Failed: Option value not found.\n");
        }
        // The result is dropped on purpose of the flow: an unknown name or a refused value costs
        // only that option, and the walk goes on with the next.
        HRLN_HRSL2_ParseOption(&mstrName, &mstrValue);
        HRLN_XML_NODE next = nullptr;
        // Finding no further sibling is the normal end of the list, so an error here becomes a
        // null node and stops the loop.
        if (HRLN_IS_ERROR(a_xml.FindNodeByTagname(node, HRLN_XML_NAV_NEXT_SIBLING, "OPTION", &next))) {
            next = nullptr;
        }
        node = next;
    }
    return HRSL_OK;
}

}  // namespace

// Releases the old set and puts the defaults in place. It has to run before options are parsed,
// because path options are joined with the website prefix fetched here.
void HRLN_HRSL2_ResetConfig()
{
    HRLN_HRSL2_FreeConfig();
    HRLN_HRSL2_CONFIG& c = Cfg();
    c.unDoPrecompile = 1;
    c.unDoTranslate = 0;
    c.unDoPatchVersion = 1;
    // With this default HRSL_Listing() in the compiler context holds, so the full listing is
    // produced unless the CompileLogLevel option raises the level.
    c.unCompileLogLevel = HRLN_HRSL2_SEV_COMPILE;
    c.unRuntimeLogLevel = HRLN_HRSL2_SEV_COMPILE;
    c.unInstructionBudget = HRLN_HRSL2_DEFAULT_INSTRUCTION_BUDGET;
    HRSL_InitStream(&c.strmPrecompilerLog);
    // The empty view stands when no prefix can be fetched; web paths are then stored without one.
    c.mstrWebsitePrefix = MSTR_EMPTY_VIEW();
    if (HRLN_g_pMCB != nullptr && HRLN_g_pMCB->GetWebsitePrefix != nullptr) {
        HRLN_g_pMCB->GetWebsitePrefix(&c.mstrWebsitePrefix);
    }
}

// Releases the lists, texts and log stream, then clears the set. Without HRLN_g_pMCB no release
// call is made and the fields are only cleared.
void HRLN_HRSL2_FreeConfig()
{
    HRLN_HRSL2_CONFIG& c = Cfg();
    if (HRLN_g_pMCB == nullptr) {
        c = HRLN_HRSL2_CONFIG{};
        return;
    }
    HRSL_FreeList(c.apmstrIncludePath, &c.unIncludePaths);
    HRSL_FreeList(c.apmstrExcludePath, &c.unExcludePaths);
    // Names each text field that is released one by one; a new MSTR* field in the set has to be
    // added here too, or its text is lost when the set is cleared.
    for (MSTR** ppmstr : {&c.pmstrFromVersion, &c.pmstrToVersion, &c.pmstrTranslateConfigPath, &c.pmstrCompileExtension,
                          &c.pmstrShrinkExtension, &c.pmstrTranslateLog, &c.pmstrLogFilePathName, &c.pmstrExtensions,
                          &c.pmstrCompileExtensions, &c.apmstrFileType[0], &c.apmstrFileType[1], &c.apmstrFileType[2],
                          &c.apmstrFileType[3]}) {
        HRSL_Str().Free(ppmstr);
    }
    HRSL_Strm().FreeStream(&c.strmPrecompilerLog);
    // Assigns in place, which keeps the addresses in the option table valid and leaves no pointer
    // to a released text.
    c = HRLN_HRSL2_CONFIG{};
}

bool HRLN_HRSL2_IsLevelName(HRLN_STRARG a_strValue)
{
    return HRSL_LevelNumber(a_strValue) != 0;
}

// Finds the option's row and stores the value in the field it points to, converted by kind.
// HRSL_NOTHING means the option was unknown, ignored, or a path for a list already full.
HRESULT32 HRLN_HRSL2_ParseOption(HRLN_STRARG a_strName, HRLN_STRARG a_strValue)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_strName);
    HRLN_GUARD_PTR(MODULE_HRSL, a_strValue);
    const OPTION* pOption = HRSL_FindOption(a_strName);
    if (pOption == nullptr) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_HRSL, "Unknown option %.*s.\n", static_cast<int>(MSTR_Len(a_strName)), MSTR_Raw(a_strName));
        return HRSL_NOTHING;
    }
    HRLN_HRSL2_CONFIG& c = Cfg();
    switch (pOption->eKind) {
    case OPTION_KIND::INCLUDE_PATH:
        return HRSL_AddPath(c.apmstrIncludePath, &c.unIncludePaths, a_strValue,
                            "Cannot store more include paths, path ignored. Increase HRLN_HRSL_PREC_MAX_INC_EXCL_PATHS.\n");
    case OPTION_KIND::EXCLUDE_PATH:
        return HRSL_AddPath(c.apmstrExcludePath, &c.unExcludePaths, a_strValue,
                            "Cannot store more exclude paths, path ignored. Increase HRLN_HRSL_PREC_MAX_INC_EXCL_PATHS.\n");
    // Only "True", in any case, sets the flag; "1" or "yes" clears it like "False" does.
    case OPTION_KIND::FLAG:
        *static_cast<uint32_t*>(pOption->pField) =
            HRSL_Str().Strcmp(a_strValue, "True", HRLN_E_StringCompareMode_IgnoreCase) == 0 ? 1 : 0;
        return HRSL_OK;
    case OPTION_KIND::LEVEL:
        *static_cast<uint32_t*>(pOption->pField) = HRSL_LevelFromText(a_strValue);
        return HRSL_OK;
    // The path is completed before the old one is released, so a refused path keeps the earlier
    // value.
    case OPTION_KIND::PATH: {
        MSTR* pPath = nullptr;
        const HRESULT32 result = HRSL_CompletePath(a_strValue, &pPath);
        if (!HRLN_IS_ERROR(result)) {
            MSTR** ppField = static_cast<MSTR**>(pOption->pField);
            HRSL_Str().Free(ppField);
            *ppField = pPath;
        }
        return result;
    }
    // Both are stored alike; the kinds part only on reading, where an extension has a default.
    case OPTION_KIND::TEXT:
    case OPTION_KIND::EXTENSION:
        return HRSL_ReplaceText(static_cast<MSTR**>(pOption->pField), a_strValue);
    case OPTION_KIND::NUMBER: {
        uint32_t unValue = 0;
        uint32_t unConsumed = 0;
        // The whole text must be used up: "100x" has length 4 but only 3 characters form a number,
        // so it is refused and the field keeps its old value.
        if (HRLN_IS_ERROR(HRSL_Str().ToULong(a_strValue, &unValue, &unConsumed)) || unConsumed != MSTR_Len(a_strValue)) {
            HRLN_FAIL(HRLN_LVL_INFO, HRSL_SYNTAX, "Option %s is no number: %.*s\n", pOption->strName.data(),
                      static_cast<int>(MSTR_Len(a_strValue)), MSTR_Raw(a_strValue));
        }
        *static_cast<uint32_t*>(pOption->pField) = unValue;
        return HRSL_OK;
    }
    case OPTION_KIND::IGNORED:
        return HRSL_NOTHING;
    }
    return HRSL_NOTHING;
}

// Reads GLOBAL before PRE-COMPILER, so where both set the same single-valued option the latter
// wins, while include and exclude paths add up. It does not reset anything itself: options come on
// top of what is set.
HRESULT32 HRLN_HRSL2_LoadConfigSection(HRLN_XML_PT_internalNode* a_ndeSection)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_ndeSection);
    if (HRLN_HRSL2_g_pXML == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRSL_BAD_STATE, "Service '%s' not found.\n", "XML");
    }
    const HRLN_XML_IF& xml = *HRLN_HRSL2_g_pXML;
    HRESULT32 result = HRSL_OK;
    for (const char* strSection : {"GLOBAL", "PRE-COMPILER"}) {
        HRLN_XML_NODE node = nullptr;
        if (HRLN_IS_ERROR(xml.FindNodeByTagname(a_ndeSection, HRLN_XML_NAV_FIRST_CHILD, strSection, &node)) || node == nullptr) {
            result = HRSL_NOTHING;
            continue;
        }
        const HRESULT32 parsed = HRSL_ParseOptions(xml, node);
        if (HRLN_IS_ERROR(parsed)) {
            return parsed;
        }
        result = HRSL_OK;
    }
    return result;
}

// Starts from the defaults, so nothing of an earlier load survives. If no configuration node is
// found the defaults stand and the call still succeeds.
HRESULT32 HRLN_HRSL2_LoadConfig(HRLN_STRARG a_strSectionName)
{
    HRLN_HRSL2_ResetConfig();
    // The bare marker of a counted string stands for "no name".
    const bool bNoName = a_strSectionName.IsMissing() || (a_strSectionName.IsMstr() && HRSL_Str().IsNull(a_strSectionName) != 0);
    HRLN_XML_NODE ndeBase = nullptr;
    if (HRLN_g_pMCB->GetConfigBase == nullptr ||
        HRLN_IS_ERROR(HRLN_g_pMCB->GetConfigBase(bNoName ? HRLN_STRARG("HRSL2") : a_strSectionName, &ndeBase)) || ndeBase == nullptr) {
        return HRSL_OK;
    }
    const HRESULT32 result = HRLN_HRSL2_LoadConfigSection(ndeBase);
    // Released only after the section has been parsed, since the parser walks nodes below this
    // base.
    HRLN_g_pMCB->FreeConfigBase(&ndeBase, 0);
    return result;
}

// What lands in *a_puValue depends on the option's kind: an address, a number, or zero. For an
// unknown name it is not written and the result is still HRSL_OK, so the caller should set it
// beforehand.
HRESULT32 HRLN_HRSL2_GetConfigOption(HRLN_STRARG a_strName, uintptr_t* a_puValue)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_strName);
    HRLN_GUARD_PTR(MODULE_HRSL, a_puValue);
    const OPTION* pOption = HRSL_FindOption(a_strName);
    if (pOption == nullptr) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_HRSL, "Unknown option %.*s.\n", static_cast<int>(MSTR_Len(a_strName)), MSTR_Raw(a_strName));
        return HRSL_OK;
    }
    HRLN_HRSL2_CONFIG& c = Cfg();
    switch (pOption->eKind) {
    // Gives the array of MSTR pointers without its count. Slots behind the last path are null
    // because the reset clears the set, but a full list has no null at its end.
    case OPTION_KIND::INCLUDE_PATH:
        *a_puValue = reinterpret_cast<uintptr_t>(c.apmstrIncludePath);
        break;
    case OPTION_KIND::EXCLUDE_PATH:
        *a_puValue = reinterpret_cast<uintptr_t>(c.apmstrExcludePath);
        break;
    case OPTION_KIND::FLAG: {
        // A set flag is reported as the address of its field, a cleared one as 0. Callers must
        // test for non-zero and not compare with 1.
        uint32_t* pFlag = static_cast<uint32_t*>(pOption->pField);
        *a_puValue = *pFlag != 0 ? reinterpret_cast<uintptr_t>(pFlag) : 0;
        break;
    }
    case OPTION_KIND::LEVEL:
    case OPTION_KIND::NUMBER:
        *a_puValue = *static_cast<uint32_t*>(pOption->pField);
        break;
    case OPTION_KIND::EXTENSION: {
        // Unlike the text kinds, an extension comes back as plain characters, not as an MSTR
        // pointer.
        const MSTR* pText = *static_cast<MSTR**>(pOption->pField);
        // Two options share this kind, so the field's address tells which default applies.
        const char* strDefault = pOption->pField == &c.pmstrCompileExtension ? ".cms" : ".shk";
        *a_puValue = reinterpret_cast<uintptr_t>(pText != nullptr ? pText->strContent : strDefault);
        break;
    }
    // Yields the MSTR pointer itself, which is null while the option is not set.
    case OPTION_KIND::TEXT:
    case OPTION_KIND::PATH:
        *a_puValue = reinterpret_cast<uintptr_t>(*static_cast<MSTR**>(pOption->pField));
        break;
    case OPTION_KIND::IGNORED:
        *a_puValue = 0;
        HRLN_LOG(HRLN_LVL_INFO, MODULE_HRSL, "Ignoring option %s, omitted by compiler switch (HRLN_HRSL2_USE_SHRINK).\n",
                 pOption->strName.data());
        break;
    }
    return HRSL_OK;
}

// Reads the field directly, without a table search. The text belongs to the option set, so it must
// not be freed or kept across a reload.
const char* HRLN_HRSL2_CompileExtension()
{
    const MSTR* pExtension = Cfg().pmstrCompileExtension;
    return pExtension != nullptr && pExtension->strContent != nullptr ? pExtension->strContent : ".cms";
}

// The configured level is the lowest severity let through: at level 4, severities 4 and 5 pass and
// 3 does not.
bool HRLN_HRSL2_CompileLevelPasses(uint32_t a_unSeverity)
{
    return Cfg().unCompileLogLevel <= a_unSeverity;
}

// Matches the path against the configured extension lists. A path in none of the four type lists
// leaves *a_punFileType as the caller set it.
HRESULT32 HRLN_HRSL2_GetFileType(const char* a_strPath, uint32_t* a_punFileType, uint32_t* a_pbCompile)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_strPath);
    HRLN_GUARD_PTR(MODULE_HRSL, a_punFileType);
    // A list that was never configured is null and matches nothing.
    const auto matches = [a_strPath](MSTR* a_pList) {
        return a_pList != nullptr && a_pList->strContent != nullptr &&
               HRLN_g_pMCB->MatchExtension(a_strPath, a_pList->strContent, a_pList->unLength, nullptr, nullptr) != 0;
    };
    // The first matching list wins, in the order HTML, JS, CSS, XML. The type is computed as
    // HRLN_HRSL2_FILETYPE_HTML + i, so the type constants must follow each other in the order of
    // apmstrFileType; a CSS match at i = 2 gives the HTML value plus 2.
    for (uint32_t i = 0; i < 4; ++i) {
        if (matches(Cfg().apmstrFileType[i])) {
            *a_punFileType = HRLN_HRSL2_FILETYPE_HTML + i;
            break;
        }
    }
    // Asked separately from the type, so a file can be one to compile without having a known type;
    // callers not interested pass null.
    if (a_pbCompile != nullptr) {
        *a_pbCompile = matches(Cfg().pmstrCompileExtensions) ? 1 : 0;
    }
    return HRSL_OK;
}
