// What packages ask of the configuration after the read: their sections (with
// LOCALLINK files), settings by path, error documents, options by number, the
// language, the roots, and the write-back of a changed document.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "harlune/Config/tqm/HrlnpConfig.h"
#include "harlune/Core/HarluneCore/ConfigInternal.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/McbCore.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

constexpr HRESULT32 CORE_OK = HRLN_RESULT(ST_OK, MODULE_CORE);
constexpr HRESULT32 CORE_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_CORE); }
constexpr HRESULT32 MCB_OK = HRLN_RESULT(ST_OK, MODULE_MCB);
constexpr HRESULT32 MCB_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_MCB); }

constexpr uint32_t COMMIT_BUFFER_SIZE = 102400;
// 499 characters of root, 10 of "WebCfg.xml" and the terminator make 510, which fits the 512-byte
// path in HRLN_CORE_CommitConfigXML.
constexpr uint32_t COMMIT_ROOT_MAX = 499;
constexpr uint32_t CONN_TIMEOUT_DEFAULT_MS = 10000;
constexpr char PACKAGE_PATH_PREFIX[] = "/SERVERPAGES/CONFIGURATION_DATA/";

// Dereferences the pointer unchecked, so callers first make sure of it through HaveDocument or a
// test of their own.
const HRLN_XML_IF& Xml() { return *HRLN_CORE_g_pXML; }
const HRLN_STRING_IF& Str() { return *HRLN_g_pMCB->pString; }

// Both the XML service and a parsed root are needed before the tree can be searched.
bool HaveDocument() { return HRLN_CORE_g_pXML != nullptr && HRLN_CORE_g_xmlRoot != nullptr; }

// The first node a location path selects from a start node.
HRLN_XML_NODE FirstNodeOf(HRLN_XML_NODE a_ndeStart, const char* a_strPath)
{
    const HRLN_OMUTILS_IF* pOM = HRLN_CORE_g_pOMUtils;
    if (pOM == nullptr) {
        return nullptr;
    }
    HRLN_OMU_VALUE value;
    // The value is made empty before the query, so that the cleanup at the end is also right when
    // the query fails.
    pOM->InitEmptyValue(&value);
    HRLN_XML_NODE ndeFound = nullptr;
    void* pvRaw = nullptr;
    uint32_t unSize = 0;
    if (HRLN_IS_SUCCESS(Xml().XPath(a_ndeStart, a_strPath, nullptr, nullptr, 0, &value)) &&
        HRLN_IS_SUCCESS(pOM->GetRawValue(&value, &pvRaw, &unSize)) && pvRaw != nullptr) {
        // The query may answer with one node or with an array of nodes; from an array the first
        // element is taken.
        if (value.unDataType == HRLN_VT_XMLNODE) {
            ndeFound = *static_cast<HRLN_XML_NODE*>(pvRaw);
        } else if (value.unDataType == HRLN_VT_ARRAY) {
            const auto* pArray = static_cast<const HRLN_OMU_ARRAY*>(pvRaw);
            if (pArray->unDataType == HRLN_VT_XMLNODE && pArray->RawArray != nullptr) {
                ndeFound = static_cast<HRLN_XML_NODE*>(pArray->RawArray)[0];
            }
        }
    }
    // The node has been copied out of the value by now, so the value can be released without
    // losing the answer.
    pOM->CleanupValue(&value);
    return ndeFound;
}

// The child whose NAME attribute is the text, or null.
HRLN_XML_NODE ChildNamed(HRLN_XML_NODE a_ndeNode, HRLN_STRARG a_strName)
{
    HRLN_XML_NODE ndeFound = nullptr;
    Xml().FindNodeByAttribute(a_ndeNode, HRLN_XML_NAV_FIRST_CHILD, "NAME", a_strName, &ndeFound);
    return ndeFound;
}

// Stands in place of a result code to ask for the UNKNOWN node, so that this node goes through the
// same lookup and the same kept entries as the numbered ones.
constexpr uint32_t UNKNOWN_RESULT = 0xFFFFFFFFu;

HRLN_XML_NODE FindResultNode(uint32_t a_unCode, uint32_t a_unSubCode, uint32_t a_bCustom)
{
    if (a_unCode == UNKNOWN_RESULT) {
        return FirstNodeOf(HRLN_CORE_g_xmlRoot, "/SERVERPAGES/HTTP_RESULT_CODES/UNKNOWN");
    }
    char strSubCode[48] = "";
    // Subcode 0 means that none is asked for; the condition then stays out of the path.
    if (a_unSubCode != 0) {
        std::snprintf(strSubCode, sizeof(strSubCode), "&& @SUBCODE=\"%u\"", a_unSubCode);
    }
    char strPath[256];
    // Code 401 with subcode 2 and the custom flag gives RESULT[@NAME="401" && @CUSTOM="TRUE" &&
    // @SUBCODE="2" ]. Without the flag the path says nothing about CUSTOM.
    std::snprintf(strPath, sizeof(strPath), "/SERVERPAGES/HTTP_RESULT_CODES/RESULT[@NAME=\"%u\" %s %s ]", a_unCode,
                  a_bCustom != 0 ? "&& @CUSTOM=\"TRUE\"" : "", strSubCode);
    return FirstNodeOf(HRLN_CORE_g_xmlRoot, strPath);
}

// Every error answer asks for its result node, often several times: the
// read-only document is searched once per code and load, and the node (or
// its absence) kept until the document is parsed again or freed.
struct KEPT_RESULT_NODE {
    uint32_t unLoad;  // 0: empty (loads count from 1)
    uint32_t unCode;
    uint32_t unSubCode;
    uint32_t bCustom;
    HRLN_XML_NODE nde;
};
// Used as a ring: once its 32 places are filled, the next new query overwrites the oldest entry.
KEPT_RESULT_NODE s_aKeptResultNodes[32];
uint32_t s_unNextKeptResultNode = 0;

HRLN_XML_NODE ResultNode(uint32_t a_unCode, uint32_t a_unSubCode, uint32_t a_bCustom)
{
    // Reduced to 0 or 1, so that different non-zero flags find the same kept entry.
    const uint32_t bCustom = a_bCustom != 0 ? 1 : 0;
    for (const KEPT_RESULT_NODE& kept : s_aKeptResultNodes) {
        // The load number is part of the key. After a new load the old entries no longer match, so
        // their node pointers, which belong to the former document, are not handed out. A kept
        // null is a valid answer too and saves the search for a code the document lacks.
        if (kept.unLoad == HRLN_CORE_g_unConfigLoad && kept.unCode == a_unCode && kept.unSubCode == a_unSubCode &&
            kept.bCustom == bCustom) {
            return kept.nde;
        }
    }
    const HRLN_XML_NODE nde = FindResultNode(a_unCode, a_unSubCode, bCustom);
    // The counter runs on freely and the remainder picks the place: the 33rd new query lands in
    // place 0 again.
    s_aKeptResultNodes[s_unNextKeptResultNode++ % std::size(s_aKeptResultNodes)] =
        KEPT_RESULT_NODE{HRLN_CORE_g_unConfigLoad, a_unCode, a_unSubCode, bCustom, nde};
    return nde;
}

}  // namespace

// ---- sections -------------------------------------------------------------------------

HRESULT32 HRLN_CORE_GetConfigBase(HRLN_STRARG a_strPackageName, HRLN_XML_PT_internalNode** a_pndeConfigBase)
{
    // Once the output pointer itself has passed, it is nulled before the other checks, so later
    // failures leave the caller with null. A node handed out here goes back through
    // HRLN_CORE_FreeConfigBase, since it may belong to a linked document of its own.
    HRLN_GUARD_PTR(MODULE_CORE, a_pndeConfigBase);
    *a_pndeConfigBase = nullptr;
    HRLN_GUARD_RUNNING(MODULE_CORE, HRLN_CORE_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_CORE, a_strPackageName);
    if (!HaveDocument()) {
        HRLN_FAIL(HRLN_LVL_INFO, CORE_RESULT(ST_NOT_INITIALIZED),
                  "HRLN_CORE_g_xmlRoot was HRLN_NULL No config section for application found.\n");
    }
    HRLN_XML_NODE ndeData = nullptr;
    // The result of the search is not looked at; the node was set to null beforehand and is tested
    // instead.
    Xml().FindNodeByTagname(HRLN_CORE_g_xmlRoot, HRLN_XML_NAV_FIRST_CHILD, "CONFIGURATION_DATA", &ndeData);
    if (ndeData == nullptr) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, CORE_RESULT(ST_NOT_FOUND),
                  "ndeConfigBase was HRLN_NULL Entire section <CONFIGURATION_DATA> missing\n");
    }
    HRLN_XML_NODE ndeSection = nullptr;
    // The package name is the tag of its section, a direct child of CONFIGURATION_DATA.
    Xml().FindNodeByTagname(ndeData, HRLN_XML_NAV_FIRST_CHILD, a_strPackageName, &ndeSection);
    if (ndeSection == nullptr) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, CORE_RESULT(ST_NOT_FOUND), "No config for app %.*s\n",
                  static_cast<int>(MSTR_Len(a_strPackageName)), MSTR_Raw(a_strPackageName));
    }
    // A section that cannot be loaded from its link stands for itself.
    HRLN_XML_NODE ndeLinked = nullptr;
    HRLN_CORE_GetLinkedNode(ndeSection, &ndeLinked);
    *a_pndeConfigBase = ndeLinked != nullptr ? ndeLinked : ndeSection;
    return CORE_OK;
}

// Counterpart of HRLN_CORE_GetConfigBase. The node's sheet decides what happens: a read-only sheet
// is the main configuration and stays, any other is a linked document that is saved or deleted
// here. Nodes of a linked document must not be used after this call.
HRESULT32 HRLN_CORE_FreeConfigBase(HRLN_XML_PT_internalNode** a_pndeConfigBase, uint32_t a_bSave)
{
    if (a_pndeConfigBase == nullptr || *a_pndeConfigBase == nullptr) {
        return CORE_RESULT(ST_NULL_PARAM);
    }
    // The caller's pointer is cleared before anything can fail, so a repeated call gets
    // ST_NULL_PARAM instead of releasing the same document twice.
    HRLN_XML_NODE ndeBase = *a_pndeConfigBase;
    *a_pndeConfigBase = nullptr;
    HRLN_GUARD_RUNNING(MODULE_CORE, HRLN_CORE_g_bShuttingDown);
    HRLN_XML_SHEET sht = HRLN_CORE_g_pXML != nullptr ? Xml().GetNodeSheet(ndeBase) : nullptr;
    if (sht == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, CORE_RESULT(ST_NOT_INITIALIZED), "shtToCheck was HRLN_NULL Config Base has no sheet.\n");
    }
    // A request to save such a section is answered with ST_IGNORED, which tells the caller that
    // nothing was written.
    if (Xml().IsReadOnly(sht) != 0) {
        // A section of WebCfg.xml itself: it lives as long as the core.
        return a_bSave != 0 ? CORE_RESULT(ST_IGNORED) : CORE_OK;
    }
    // An unchanged document is not written, even when saving was asked for; it goes straight to
    // the deletion below.
    if (a_bSave != 0 && Xml().IsModified(sht) != 0) {
        // The save deletes the document after writing it back to its file.
        const HRESULT32 result = Xml().SaveXMLFile(nullptr, HRLN_CORE_SystemUserHandle(), HRLN_XML_INDENT_KEEP, 1, &sht);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RETAG(result, MODULE_CORE), " Failed: Saving linked configuration failed\n");
        }
        return CORE_OK;
    }
    Xml().DeleteSheet(sht);
    return CORE_OK;
}

// Looks among the direct children of the root and returns the section as it stands in the main
// document. Links are not followed here, unlike in HRLN_CORE_GetConfigBase, so there is no
// separate document to release. Null means that the section, or the whole document, is absent.
HRLN_XML_PT_internalNode* HRLN_CORE_GetSystemSection(HRLN_STRARG a_strSectionName)
{
    HRLN_GUARD_RUNNING_RET(MODULE_CORE, HRLN_CORE_g_bShuttingDown, nullptr);
    HRLN_GUARD_PTR_RET(MODULE_CORE, a_strSectionName, nullptr);
    if (!HaveDocument()) {
        HRLN_BAILOUT(HRLN_LVL_INFO, CORE_RESULT(ST_NOT_INITIALIZED),
                     "HRLN_CORE_g_xmlRoot was HRLN_NULL Requested system section not found.\n");
        return nullptr;
    }
    HRLN_XML_NODE ndeSection = nullptr;
    Xml().FindNodeByTagname(HRLN_CORE_g_xmlRoot, HRLN_XML_NAV_FIRST_CHILD, a_strSectionName, &ndeSection);
    return ndeSection;
}

// Gives out the root of the shared document itself, not a copy; it is null as long as no document
// is loaded.
HRLN_XML_PT_internalNode* HRLN_CORE_GetRootNode()
{
    HRLN_GUARD_RUNNING_RET(MODULE_CORE, HRLN_CORE_g_bShuttingDown, nullptr);
    return HRLN_CORE_g_xmlRoot;
}

HRLN_XML_PT_internalSheet* HRLN_CORE_GetConfigSheet()
{
    HRLN_GUARD_RUNNING_RET(MODULE_CORE, HRLN_CORE_g_bShuttingDown, nullptr);
    return HRLN_CORE_g_xmlConfigSheet;
}

// Answers with a view of the kept document text instead of writing out the sheet. The caller must
// not free it, and must not use it once that text is gone.
HRESULT32 HRLN_CORE_GetConfigDoc(MSTR* a_pmstrXMLOrigXMLDoc)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pmstrXMLOrigXMLDoc);
    if (HRLN_CORE_g_xmlConfigSheet == nullptr || HRLN_CORE_g_strXMLDoc == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, CORE_RESULT(ST_NOT_INITIALIZED),
                  "HRLN_CORE_g_xmlConfigSheet was HRLN_NULL Document Pointer is null.\n");
    }
    *a_pmstrXMLOrigXMLDoc = MSTR_View(HRLN_CORE_g_strXMLDoc);
    return CORE_OK;
}

// Writes the whole configuration sheet back to WebCfg.xml in the system root. The text is first
// built completely in memory, and the file is touched only when the document fitted into the
// buffer.
HRESULT32 HRLN_CORE_CommitConfigXML()
{
    HRLN_GUARD_RUNNING(MODULE_CORE, HRLN_CORE_g_bShuttingDown);
    if (HRLN_CORE_g_xmlConfigSheet == nullptr || HRLN_CORE_g_pXML == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, CORE_RESULT(ST_NOT_INITIALIZED),
                  "HRLN_CORE_g_xmlConfigSheet was HRLN_NULL Document Pointer is null.\n");
    }
    const HRLN_CORE_SERVER_CONFIG& cfg = HRLN_CORE_g_ServerConfig;
    // Checked before the buffer is allocated, so this way out has nothing to free. A longer root
    // would be cut in the path below and name a different file.
    if (HRLN_strlen(cfg.strSystemRoot) > COMMIT_ROOT_MAX) {
        HRLN_FAIL(HRLN_LVL_WARNING, CORE_RESULT(ST_TOO_SMALL), " Memory Error:strFilePath\n");
    }
    char* strText = static_cast<char*>(HRLN_g_pMCB->pMem->New(COMMIT_BUFFER_SIZE));
    if (strText == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CORE, "strXMLText");
    }
    // Goes in as the room available and comes back as the length of the text. One byte is held
    // back for the terminator.
    uint32_t unLength = COMMIT_BUFFER_SIZE - 1;
    HRESULT32 result = Xml().GetXMLText(HRLN_CORE_g_xmlConfigSheet, HRLN_XML_INDENT_KEEP, strText, &unLength);
    if (HRLN_IS_ERROR(result) || unLength >= COMMIT_BUFFER_SIZE) {
        // A cut document would keep the server from ever starting again.
        result = CORE_RESULT(ST_TOO_SMALL);
        HRLN_BAILOUT(HRLN_LVL_WARNING, result, "WebCfg.xml does not fit into %u bytes: not written\n", COMMIT_BUFFER_SIZE);
    } else {
        strText[unLength] = '\0';
        char strPath[512];
        std::snprintf(strPath, sizeof(strPath), "%.*sWebCfg.xml", static_cast<int>(COMMIT_ROOT_MAX), cfg.strSystemRoot);
        result = HRLN_RETAG(HRLNP_WriteConfigXML(strText, strPath), MODULE_CORE);
    }
    // Reached after success and failure alike, so the buffer is released on both ways.
    HRLN_g_pMCB->pMem->Free(strText);
    return result;
}

// ---- settings by path ---------------------------------------------------------------

HRESULT32 HRLN_MCB_GetSetting(HRLN_STRARG a_mstrPath, HRLN_STRARG a_strDefault, MSTR** a_ppmstrValue)
{
    // Three outcomes matter to callers: ST_OK with the configured text, ST_DEFAULT_USED with a
    // copy of the default, and ST_NOT_FOUND with null when no default was given. In the first two
    // cases the caller owns the string and frees it through the string service.
    HRLN_GUARD_PTR(MODULE_MCB, a_ppmstrValue);
    *a_ppmstrValue = nullptr;
    HRLN_GUARD_PTR(MODULE_MCB, a_mstrPath);
    if (!HaveDocument()) {
        return MCB_RESULT(ST_NOT_INITIALIZED);
    }
    const char* strPath = MSTR_Raw(a_mstrPath);
    uint32_t unPath = MSTR_Len(a_mstrPath);
    HRLN_XML_NODE ndeStart = HRLN_CORE_g_xmlRoot;
    HRLN_XML_NODE ndePackage = nullptr;
    constexpr uint32_t unPrefix = sizeof(PACKAGE_PATH_PREFIX) - 1;
    // The path must be longer than the prefix, so at least one character follows it.
    // "/SERVERPAGES/CONFIGURATION_DATA/HTTPCORE/HTTP_CONN_TIMEOUT@VALUE" gives the package
    // HTTPCORE and the rest "HTTP_CONN_TIMEOUT@VALUE", which is then searched from the package's
    // node.
    if (unPath > unPrefix && std::memcmp(strPath, PACKAGE_PATH_PREFIX, unPrefix) == 0) {
        // A package section is read through its node, so that LOCALLINK files count.
        const char* strName = strPath + unPrefix;
        const char* strEnd = static_cast<const char*>(std::memchr(strName, '/', unPath - unPrefix));
        const uint32_t unName = strEnd != nullptr ? static_cast<uint32_t>(strEnd - strName) : unPath - unPrefix;
        const MSTR mstrName = MSTR_View(strName, unName);
        HRLN_CORE_GetConfigBase(&mstrName, &ndePackage);
        if (ndePackage == nullptr) {
            // With length 0 the query below is skipped, so a missing package leads to the default
            // and not to a search from the root.
            unPath = 0;
        } else {
            ndeStart = ndePackage;
            // The slash behind the name is skipped as well, which makes the rest relative to the
            // package node. A path that ends with the package name leaves nothing to query, and
            // the default applies.
            const uint32_t unRest = unPrefix + unName + (strEnd != nullptr ? 1 : 0);
            strPath += unRest;
            unPath -= unRest;
        }
    }
    char** astrValues = nullptr;
    if (unPath > 0) {
        Xml().XPathString(ndeStart, strPath, unPath, &astrValues);
    }
    HRESULT32 result = MCB_RESULT(ST_NOT_FOUND);
    // An empty value counts as not configured and gives way to the default. Only the first match
    // is used.
    if (astrValues != nullptr && astrValues[0] != nullptr && astrValues[0][0] != '\0') {
        result = HRLN_IS_SUCCESS(Str().CreateFromBuffer(astrValues[0], HRLN_strlen(astrValues[0]), a_ppmstrValue))
                     ? MCB_OK
                     : MCB_RESULT(ST_NO_MEMORY);
    } else if (!a_strDefault.IsMissing()) {
        result = HRLN_IS_SUCCESS(Str().Copy(a_strDefault, a_ppmstrValue)) ? MCB_RESULT(ST_DEFAULT_USED)
                                                                          : MCB_RESULT(ST_NO_MEMORY);
    }
    // The answer is a copy by now, so the query's strings can go, and after them the package
    // section, whose linked document may be deleted with it. Releasing the section before the
    // value was read would pull the tree away from under the query.
    if (astrValues != nullptr) {
        Xml().FreeXPathStringArray(&astrValues);
    }
    if (ndePackage != nullptr) {
        HRLN_CORE_FreeConfigBase(&ndePackage, 0);
    }
    return result;
}

// The output holds the default from the start, so it is usable even when the result is an error.
// The result still tells a missing or unreadable number apart from a configured one.
HRESULT32 HRLN_MCB_GetNumberSetting(HRLN_STRARG a_mstrPath, size_t a_unDefault, size_t* a_punValue)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_punValue);
    *a_punValue = a_unDefault;
    MSTR* pmstrValue = nullptr;
    // No default text is passed, so a missing setting comes back as ST_NOT_FOUND and there is no
    // string to free.
    HRESULT32 result = HRLN_MCB_GetSetting(a_mstrPath, nullptr, &pmstrValue);
    if (HRLN_IS_SUCCESS(result)) {
        // Converted into a local first: text that is no number leaves the default in place.
        size_t unValue = 0;
        result = HRLN_RETAG(Str().ToSizet(pmstrValue, &unValue, nullptr), MODULE_MCB);
        if (HRLN_IS_SUCCESS(result)) {
            *a_punValue = unValue;
        }
        Str().Free(&pmstrValue);
    }
    return result;
}

// Searches from the exact to the general: code with subcode, code alone, then the UNKNOWN node.
// For 401 with subcode 2 that means up to three lookups, each answered from the kept nodes when
// possible. The node found belongs to the shared document and is not released by the caller.
HRESULT32 HRLN_CORE_FindErrorNode(uint32_t a_unCode, uint32_t a_unSubCode, uint32_t a_bCustom, HRLN_STRARG a_strName,
                                  HRLN_XML_PT_internalNode** a_pndeErrorNode, uint32_t* a_pbNameMissing,
                                  uint32_t* a_pbFallbackUsed, const char** a_pstrCode, uint32_t* a_punCodeLen)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pndeErrorNode);
    *a_pndeErrorNode = nullptr;
    if (!HaveDocument()) {
        return CORE_RESULT(ST_NOT_INITIALIZED);
    }
    HRLN_XML_NODE nde = ResultNode(a_unCode, a_unSubCode, a_bCustom);
    if (nde == nullptr && a_unSubCode != 0) {
        nde = ResultNode(a_unCode, 0, a_bCustom);
    }
    if (nde == nullptr) {
        // The two flags are only ever set to 1 here, never cleared, so the caller must set them to
        // 0 before the call.
        if (a_pbFallbackUsed != nullptr) {
            *a_pbFallbackUsed = 1;
        }
        nde = ResultNode(UNKNOWN_RESULT, 0, 0);
    }
    if (nde == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, CORE_RESULT(ST_NOT_INITIALIZED), "No Errorcode found.\n");
    }
    // CODE is read from the result node itself, before a named child may take its place below. The
    // text is given with its length as a view; a missing attribute leaves it empty. Both pointers
    // are needed to get either value.
    if (a_pstrCode != nullptr && a_punCodeLen != nullptr) {
        MSTR mstrCode = MSTR_EMPTY_VIEW();
        Xml().QueryAttributeByName(nde, "CODE", 1, &mstrCode);
        *a_pstrCode = mstrCode.strContent;
        *a_punCodeLen = mstrCode.unLength;
    }
    // The child with the requested name comes first, then the one named after the current
    // language. If neither exists, the result node itself is the answer. The missing-name flag is
    // set even when the language child steps in.
    if (!a_strName.IsMissing()) {
        HRLN_XML_NODE ndeNamed = ChildNamed(nde, a_strName);
        if (ndeNamed == nullptr) {
            if (a_pbNameMissing != nullptr) {
                *a_pbNameMissing = 1;
            }
            ndeNamed = ChildNamed(nde, HRLN_CORE_g_strLanguage);
        }
        if (ndeNamed != nullptr) {
            nde = ndeNamed;
        }
    }
    *a_pndeErrorNode = nde;
    return CORE_OK;
}

// ---- language and roots -----------------------------------------------------------------

HRESULT32 HRLN_CORE_SetLanguage(HRLN_STRARG a_pmstrLanguage)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pmstrLanguage);
    const uint32_t unLength = MSTR_Len(a_pmstrLanguage);
    // A longer name is cut so that the terminator still fits the fixed array.
    // HRLN_CORE_FindErrorNode uses this text as a child's name, so a cut name has to match there
    // as it is.
    const uint32_t unCopy = unLength < HRLN_CFG_LANGUAGE_SIZE - 1 ? unLength : HRLN_CFG_LANGUAGE_SIZE - 1;
    std::memcpy(HRLN_CORE_g_strLanguage, MSTR_Raw(a_pmstrLanguage), unCopy);
    HRLN_CORE_g_strLanguage[unCopy] = '\0';
    return CORE_OK;
}

HRESULT32 HRLN_CORE_GetLanguage(char* a_pstrLanguage)
{
    HRLN_GUARD_RUNNING(MODULE_CORE, HRLN_CORE_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_CORE, a_pstrLanguage);
    // The whole array is copied whatever the length of the name, so the caller's buffer must hold
    // at least HRLN_CFG_LANGUAGE_SIZE bytes.
    std::memcpy(a_pstrLanguage, HRLN_CORE_g_strLanguage, HRLN_CFG_LANGUAGE_SIZE);
    return CORE_OK;
}

// Hands out a pointer into the configuration record, not a copy. The caller must not free it, and
// a later HRLN_MCB_SetSystemRootDirectory changes the text behind it.
HRESULT32 HRLN_MCB_GetSystemRootDirectory(const char** a_pstrDirectory)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_pstrDirectory);
    *a_pstrDirectory = HRLN_CORE_g_ServerConfig.strSystemRoot;
    return MCB_OK;
}

HRESULT32 HRLN_MCB_GetWWWRootDirectory(const char** a_pstrDirectory)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_pstrDirectory);
    *a_pstrDirectory = HRLN_CORE_g_ServerConfig.strWWWRoot;
    return MCB_OK;
}

// Only the view is copied; the characters stay where the record refers to them.
HRESULT32 HRLN_MCB_GetWebsitePrefix(MSTR* a_mstrWebSitePrefix)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_mstrWebSitePrefix);
    *a_mstrWebSitePrefix = HRLN_CORE_g_ServerConfig.mstrWebsitePrefix;
    return MCB_OK;
}

// Fills one of the record's root fields, which must be HRLN_CFG_ROOT_SIZE bytes wide, and makes it
// end in a separator, so that file names can be appended directly. With normalising, "C:\web"
// becomes "C:/web/"; without it, the result is "C:\web/".
void HRLN_CORE_CopyRoot(const char* a_strRoot, char* a_strField, bool a_bNormalise)
{
    HRLN_strncpy(a_strField, a_strRoot, HRLN_CFG_ROOT_SIZE, HRLN_CFG_ROOT_SIZE - 1);
    size_t unLength = 0;
    // The loop also measures the text as it was stored, after any cut, and the steps below rely on
    // that length.
    for (; a_strField[unLength] != '\0'; ++unLength) {
        if (a_bNormalise && a_strField[unLength] == '\\') {
            a_strField[unLength] = '/';
        }
    }
    // An empty root has no last character; the NUL used instead is no separator, so the field
    // becomes "/".
    const char chLast = unLength > 0 ? a_strField[unLength - 1] : '\0';
    // A root of 510 characters has no room left for the closing "/".
    if (chLast != '/' && chLast != '\\' && unLength + 1 < HRLN_CFG_ROOT_SIZE) {
        a_strField[unLength] = '/';
        a_strField[unLength + 1] = '\0';
    }
}

// Backslashes are kept as given; only the closing separator is added. HRLN_CORE_CommitConfigXML
// builds its file path from this field, so the call also moves the place where the configuration
// is written.
HRESULT32 HRLN_MCB_SetSystemRootDirectory(const char* a_strSystemRootDirectory)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_strSystemRootDirectory);
    HRLN_CORE_CopyRoot(a_strSystemRootDirectory, HRLN_CORE_g_ServerConfig.strSystemRoot, false);
    return MCB_OK;
}

HRESULT32 HRLN_MCB_SetWWWRootDirectory(const char* a_strWWWRootDirectory)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_strWWWRootDirectory);
    HRLN_CORE_CopyRoot(a_strWWWRootDirectory, HRLN_CORE_g_ServerConfig.strWWWRoot, false);
    return MCB_OK;
}

HRESULT32 HRLN_CORE_GetServerTimeZone(MSTR* a_pmstrZoneName)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pmstrZoneName);
    *a_pmstrZoneName = HRLN_CORE_g_ServerConfig.mstrServerTimeZone;
    return CORE_OK;
}

// Reads the setting as a text with a time unit and takes bare numbers as milliseconds. The default
// of 10000 applies when the timer service, the setting or a readable value is missing, so callers
// always get a number and no error.
uint32_t HRLN_MCB_GetConnTimeout()
{
    MSTR* pmstrValue = nullptr;
    uint32_t unMilliSeconds = CONN_TIMEOUT_DEFAULT_MS;
    const HRLN_TIMER_IF* pTimer = HRLN_g_pMCB != nullptr ? HRLN_g_pMCB->pTimer : nullptr;
    // The order matters: without the MCB there is no timer either, and the test stops before
    // HRLN_MCB_GetSetting, which needs the MCB for its string service.
    if (pTimer != nullptr &&
        HRLN_IS_SUCCESS(HRLN_MCB_GetSetting("/SERVERPAGES/CONFIGURATION_DATA/HTTPCORE/HTTP_CONN_TIMEOUT@VALUE", nullptr, &pmstrValue)) &&
        HRLN_IS_ERROR(pTimer->ToMilliSeconds(pmstrValue, "ms", &unMilliSeconds))) {
        // Set again because the failed conversion was given this variable to write to.
        unMilliSeconds = CONN_TIMEOUT_DEFAULT_MS;
    }
    // The string exists even when its conversion failed, so it is released by its pointer and not
    // by the result.
    if (pmstrValue != nullptr) {
        Str().Free(&pmstrValue);
    }
    return unMilliSeconds;
}

// ---- options by number ----------------------------------------------------------------

namespace {

// How an option is answered from the record.
enum class OptionKind { U16, U32, I16, Text, Root, List, Servers, Record };

// Fields are named by their offset in the configuration record, and the kind tells how wide the
// field is and whether its value or its address is the answer. The count offset is read for the
// kinds List and Servers alone; other rows leave it 0.
struct OPTION {
    uint32_t unCode;
    OptionKind kind;
    size_t unOffset;
    size_t unCountOffset;  // lists: where their count lives
};

#define HRLN_CFG_FIELD(member) offsetof(HRLN_CORE_SERVER_CONFIG, member)

// Null for a code not in the table. That includes the certificate defaults, which
// HRLN_MCB_GetConfigOption works out from the code itself.
const OPTION* FindOption(uint32_t a_unCode)
{
    static const OPTION OPTIONS[] = {
        {HRLN_OPTION_PORTNR, OptionKind::U16, HRLN_CFG_FIELD(unPortNr), 0},
        {HRLN_OPTION_ALTERNATE_PORTNR, OptionKind::U16, HRLN_CFG_FIELD(unAlternatePortNr), 0},
        {HRLN_OPTION_SSL_PORTNUMBER, OptionKind::U16, HRLN_CFG_FIELD(unSSLPortNumber), 0},
        {HRLN_OPTION_ALTERNATE_SSL_PORTNR, OptionKind::U16, HRLN_CFG_FIELD(unAlternateSSLPortNr), 0},
        {HRLN_OPTION_FAILSAVE_WEBCFG, OptionKind::U32, HRLN_CFG_FIELD(unFailSaveWebCfg), 0},
        {HRLN_OPTION_TIMEZONE, OptionKind::I16, HRLN_CFG_FIELD(nTimeZone), 0},
        {HRLN_OPTION_DAYLIGHT_SAVING, OptionKind::U32, HRLN_CFG_FIELD(unDaylightSaving), 0},
        {HRLN_OPTION_DST_MINUTES, OptionKind::U32, HRLN_CFG_FIELD(unDstMinutes), 0},
        {HRLN_OPTION_SYSTEM_ROOT, OptionKind::Root, HRLN_CFG_FIELD(strSystemRoot), 0},
        {HRLN_OPTION_WWW_ROOT, OptionKind::Root, HRLN_CFG_FIELD(strWWWRoot), 0},
        {HRLN_OPTION_HTTP_ADDRESSES, OptionKind::List, HRLN_CFG_FIELD(apmstrHttpAddresses), HRLN_CFG_FIELD(unHttpAddressCount)},
        {HRLN_OPTION_HTTPS_ADDRESSES, OptionKind::List, HRLN_CFG_FIELD(apmstrHttpsAddresses), HRLN_CFG_FIELD(unHttpsAddressCount)},
        {HRLN_OPTION_SERVERS, OptionKind::Servers, HRLN_CFG_FIELD(aServers), HRLN_CFG_FIELD(unServerCount)},
        {HRLN_OPTION_WEBSITE_PREFIX, OptionKind::Text, HRLN_CFG_FIELD(mstrWebsitePrefix), 0},
        {HRLN_OPTION_DEFAULT_DOCUMENT, OptionKind::Text, HRLN_CFG_FIELD(mstrDefaultDocument), 0},
        {HRLN_OPTION_TLS_SERVER_SETTINGS, OptionKind::Record, HRLN_CFG_FIELD(tlsSettings), 0},
        {HRLN_OPTION_SERVER_CERT_TEMPLATE, OptionKind::Record, HRLN_CFG_FIELD(mstrServerCertTemplate), 0},
        {HRLN_OPTION_HTTPS_REDIRECT, OptionKind::U32, HRLN_CFG_FIELD(unHttpsRedirect), 0},
    };
    for (const OPTION& option : OPTIONS) {
        if (option.unCode == a_unCode) {
            return &option;
        }
    }
    return nullptr;
}

#undef HRLN_CFG_FIELD

}  // namespace

// The answer is always one pointer-sized word, either a number or an address inside the record, so
// a_pOption must have room for a uintptr_t even for a 16-bit port. Addresses stay owned by the
// record. The length starts as 1 and is the number of entries for lists.
HRESULT32 HRLN_MCB_GetConfigOption(uint32_t a_unOptionCode, void* a_pOption, uint32_t* a_punLength)
{
    if (a_punLength != nullptr) {
        *a_punLength = 0;
    }
    HRLN_GUARD_PTR(MODULE_MCB, a_pOption);
    auto* pRecord = reinterpret_cast<uint8_t*>(&HRLN_CORE_g_ServerConfig);
    auto* punWord = static_cast<uintptr_t*>(a_pOption);
    uint32_t unLength = 1;
    // The upper half of the code selects the certificate default, counted from the first such
    // code: an upper half two higher gives index 2. A smaller upper half wraps to a huge unsigned
    // number, so the single comparison below refuses codes on either side of the range.
    const uint32_t unCertIndex = (a_unOptionCode >> 16) - (HRLN_OPTION_CERT_DEFAULT_FIRST >> 16);
    const OPTION* pOption = FindOption(a_unOptionCode);
    if (pOption == nullptr && (a_unOptionCode & 0xFFFF) == 0x12 && unCertIndex < HRLN_CFG_CERT_DEFAULTS) {
        *punWord = reinterpret_cast<uintptr_t>(&HRLN_CORE_g_ServerConfig.amstrCertDefaults[unCertIndex]);
    } else if (pOption == nullptr) {
        // An unknown code leaves the caller's word untouched and the length at the 0 set above.
        HRLN_FAIL(HRLN_LVL_ERROR, MCB_RESULT(ST_NULL_PARAM), "Unknown entry requested: %zu\n",
                  static_cast<size_t>(a_unOptionCode));
    } else {
        uint8_t* pField = pRecord + pOption->unOffset;
        switch (pOption->kind) {
        case OptionKind::U16: *punWord = *reinterpret_cast<uint16_t*>(pField); break;
        case OptionKind::U32: *punWord = *reinterpret_cast<uint32_t*>(pField); break;
        // Widened with its sign, so that -60 is still -60 when the caller reads the word as a
        // signed number.
        case OptionKind::I16: *punWord = static_cast<uintptr_t>(static_cast<intptr_t>(*reinterpret_cast<int16_t*>(pField))); break;
        // An empty root is answered as a null address instead of the address of an empty text.
        case OptionKind::Root: *punWord = *pField != '\0' ? reinterpret_cast<uintptr_t>(pField) : 0; break;
        case OptionKind::List:
        case OptionKind::Servers:
            *punWord = reinterpret_cast<uintptr_t>(pField);
            // The count lives in its own field of the record, and the caller needs it to know
            // where the list ends.
            unLength = *reinterpret_cast<uint32_t*>(pRecord + pOption->unCountOffset);
            break;
        case OptionKind::Text:
        case OptionKind::Record: *punWord = reinterpret_cast<uintptr_t>(pField); break;
        }
    }
    // Called once the word and the length are filled in. It gets the addresses of both, so the
    // length is passed on to the caller only afterwards.
    HRLNP_GetConfigOption(a_unOptionCode, a_pOption, &unLength);
    if (a_punLength != nullptr) {
        *a_punLength = unLength;
    }
    return MCB_OK;
}

// The named counterpart of HRLN_MCB_GetConfigOption: it covers fewer settings and puts the data
// into a typed value. Names must match exactly, including upper and lower case.
HRESULT32 HRLN_MCB_GetConfigParam(HRLN_STRARG a_mstrParameterName, HRLN_OMU_VALUE* a_pParameterValue)
{
    HRLN_GUARD_PTR(MODULE_MCB, a_mstrParameterName);
    HRLN_GUARD_PTR(MODULE_MCB, a_pParameterValue);
    const HRLN_OMUTILS_IF* pOM = HRLN_CORE_g_pOMUtils;
    if (pOM == nullptr) {
        return MCB_RESULT(ST_NOT_INITIALIZED);
    }
    HRLN_CORE_SERVER_CONFIG& cfg = HRLN_CORE_g_ServerConfig;
    struct PARAM {
        const char* strName;
        const void* pvData;
        uint32_t unLength;  // 0: a NUL-terminated text or an MSTR view
        uint32_t unType;
    };
    // Each row points straight into the record, so a call sees the current settings. A new row
    // needs the byte size that belongs to its type, or 0 for text that is measured later.
    const PARAM PARAMS[] = {
        {"FailSaveWebCfg", &cfg.unFailSaveWebCfg, 4, HRLN_VT_UI4},
        {"WebSitePrefix", &cfg.mstrWebsitePrefix, 0, HRLN_VT_LPSTR},
        {"TimeZone", &cfg.nTimeZone, 2, HRLN_VT_UI2},
        {"SystemRootDirectory", cfg.strSystemRoot, 0, HRLN_VT_LPSTR},
        {"WWWRootDirectory", cfg.strWWWRoot, 0, HRLN_VT_LPSTR},
        {"PortNr", &cfg.unPortNr, 2, HRLN_VT_UI2},
        {"AlternatePortNr", &cfg.unAlternatePortNr, 2, HRLN_VT_UI2},
        {"SSLPortNumber", &cfg.unSSLPortNumber, 2, HRLN_VT_UI2},
        {"AlternateSSLPortNr", &cfg.unAlternateSSLPortNr, 2, HRLN_VT_UI2},
    };
    const MSTR mstrName = MSTR_View(MSTR_Raw(a_mstrParameterName), MSTR_Len(a_mstrParameterName));
    for (const PARAM& param : PARAMS) {
        // The lengths are compared first, so memcmp stays inside both texts and a mere beginning
        // such as "Port" does not match "PortNr".
        if (mstrName.unLength != std::strlen(param.strName) || std::memcmp(mstrName.strContent, param.strName, mstrName.unLength) != 0) {
            continue;
        }
        const void* pvData = param.pvData;
        uint32_t unLength = param.unLength;
        // The prefix is a view with its own length and must not be measured like the other texts.
        // A view without content is passed on as an empty text.
        if (param.pvData == &cfg.mstrWebsitePrefix) {
            pvData = cfg.mstrWebsitePrefix.strContent != nullptr ? cfg.mstrWebsitePrefix.strContent : "";
            unLength = cfg.mstrWebsitePrefix.unLength;
        } else if (unLength == 0) {
            unLength = HRLN_strlen(static_cast<const char*>(pvData));
        }
        return HRLN_RETAG(pOM->SetValue(a_pParameterValue, pvData, unLength, param.unType, 1, 0), MODULE_MCB);
    }
    // The value is made empty for an unknown name, so the caller does not go on with what it held
    // before.
    pOM->InitEmptyValue(a_pParameterValue);
    return MCB_RESULT(ST_NOT_FOUND);
}

// Puts this group of functions into the MCB, through which other code calls them. The entries are
// plain pointers, so a function added to the group also needs its line here, and an entry must not
// be called before this has run.
void HRLN_MCB_FillConfigWords(MCB* a_pMCB)
{
    a_pMCB->FindErrorNode = HRLN_CORE_FindErrorNode;
    a_pMCB->GetConfigBase = HRLN_CORE_GetConfigBase;
    a_pMCB->FreeConfigBase = HRLN_CORE_FreeConfigBase;
    a_pMCB->GetSystemSection = HRLN_CORE_GetSystemSection;
    a_pMCB->GetRootNode = HRLN_CORE_GetRootNode;
    a_pMCB->GetConfigSheet = HRLN_CORE_GetConfigSheet;
    a_pMCB->GetConfigDoc = HRLN_CORE_GetConfigDoc;
    a_pMCB->CommitConfigXML = HRLN_CORE_CommitConfigXML;
    a_pMCB->GetSetting = HRLN_MCB_GetSetting;
    a_pMCB->GetNumberSetting = HRLN_MCB_GetNumberSetting;
    a_pMCB->SetLanguage = HRLN_CORE_SetLanguage;
    a_pMCB->GetLanguage = HRLN_CORE_GetLanguage;
    a_pMCB->GetSystemRootDirectory = HRLN_MCB_GetSystemRootDirectory;
    a_pMCB->GetWWWRootDirectory = HRLN_MCB_GetWWWRootDirectory;
    a_pMCB->GetWebsitePrefix = HRLN_MCB_GetWebsitePrefix;
    a_pMCB->GetConfigParam = HRLN_MCB_GetConfigParam;
    a_pMCB->GetConfigOption = HRLN_MCB_GetConfigOption;
    a_pMCB->SetSystemRootDirectory = HRLN_MCB_SetSystemRootDirectory;
    a_pMCB->SetWWWRootDirectory = HRLN_MCB_SetWWWRootDirectory;
    a_pMCB->GetConnTimeout = HRLN_MCB_GetConnTimeout;
}
