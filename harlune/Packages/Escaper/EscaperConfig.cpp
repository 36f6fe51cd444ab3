// Reading the escape tables from the Escaper section of WebCfg.xml.
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Escaper/EscaperInternal.h"

namespace {

// Turns each EscapeTable element of the configuration section into an escape table. Attribute
// values travel as views from ESC_Attribute into HRLN_ESC_NewTable, HRLN_ESC_AddReplacement and
// HRLN_ESC_AddPattern, which make their own copies. A finished table goes to the configured list,
// and the first error ends the load. The texts are stored here as they were read;
// HRLN_ESC_DecodeTables unescapes them afterwards.
MSTR ESC_Attribute(const HRLN_XML_IF& a_xml, HRLN_XML_NODE a_node, const char* a_strName)
{
    MSTR mstrValue = MSTR_EMPTY_VIEW();
    // A failed query reads as an empty value, so an attribute left out gets the builders' default:
    // no decType, for example, means UTF-8.
    if (HRLN_IS_ERROR(a_xml.QueryAttributeByName(a_node, a_strName, 1, &mstrValue))) {
        mstrValue = MSTR_EMPTY_VIEW();
    }
    return mstrValue;
}

bool ESC_Flag(const HRLN_XML_IF& a_xml, HRLN_XML_NODE a_node)
{
    // Only a value that reads as a true boolean turns the flag on; a missing or unreadable one
    // counts as false.
    uint32_t unValue = 0;
    return !HRLN_IS_ERROR(a_xml.GetValueAsBool(a_node, "useTableSettings", &unValue)) && unValue != 0;
}

// Calls a_fn for every child element of a_parent with the tag name, in order.
template <class FN>
HRESULT32 ESC_ForEachChild(const HRLN_XML_IF& a_xml, HRLN_XML_NODE a_parent, const char* a_strTag, FN a_fn)
{
    HRLN_XML_NODE node = nullptr;
    // A parent without such a child is not an error: a table may have no Replacement or no Pattern
    // elements.
    if (HRLN_IS_ERROR(a_xml.FindNodeByTagname(a_parent, HRLN_XML_NAV_FIRST_CHILD, a_strTag, &node))) {
        return ESC_OK;
    }
    while (node != nullptr) {
        const HRESULT32 result = a_fn(node);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        HRLN_XML_NODE next = nullptr;
        // A failed search for the next sibling is taken as the end of the list and ends the loop
        // with success.
        if (HRLN_IS_ERROR(a_xml.FindNodeByTagname(node, HRLN_XML_NAV_NEXT_SIBLING, a_strTag, &next))) {
            next = nullptr;
        }
        node = next;
    }
    return ESC_OK;
}

HRESULT32 HRLN_ESC_ParseEscapeTable(const HRLN_XML_IF& a_xml, HRLN_XML_NODE a_node)
{
    const HRLN_ESC_TABLE_ATTRS attrs{ESC_Attribute(a_xml, a_node, "name"),    ESC_Attribute(a_xml, a_node, "context"),
                                     ESC_Attribute(a_xml, a_node, "prefix"),  ESC_Attribute(a_xml, a_node, "postfix"),
                                     ESC_Attribute(a_xml, a_node, "decType"), ESC_Attribute(a_xml, a_node, "encType")};
    HRLN_ESC_TABLE* pTable = nullptr;
    HRESULT32 result = HRLN_ESC_NewTable(attrs, &pTable);
    if (!HRLN_IS_ERROR(result)) {
        // A replacement that is refused skips the patterns too, because every later step runs only
        // while result holds no error.
        result = ESC_ForEachChild(a_xml, a_node, "Replacement", [&](HRLN_XML_NODE a_child) {
            return HRLN_ESC_AddReplacement(pTable, {ESC_Attribute(a_xml, a_child, "srcType"), ESC_Attribute(a_xml, a_child, "srcValue"),
                                                    ESC_Attribute(a_xml, a_child, "destType"), ESC_Attribute(a_xml, a_child, "destValue"),
                                                    ESC_Flag(a_xml, a_child)});
        });
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Error reading replacements.\n");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = ESC_ForEachChild(a_xml, a_node, "Pattern", [&](HRLN_XML_NODE a_child) {
            return HRLN_ESC_AddPattern(pTable, {ESC_Attribute(a_xml, a_child, "pattern"), ESC_Attribute(a_xml, a_child, "range"),
                                                ESC_Attribute(a_xml, a_child, "whitelist"), ESC_Attribute(a_xml, a_child, "direction"),
                                                ESC_Flag(a_xml, a_child)});
        });
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_ESC_AddConfiguredTable(pTable);
    }
    // The table belongs to this function until HRLN_ESC_AddConfiguredTable succeeds, so any
    // failure frees it here. When HRLN_ESC_NewTable itself failed, pTable is null and the free
    // does nothing.
    if (HRLN_IS_ERROR(result)) {
        HRLN_ESC_FreeTable(&pTable);
        HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Error parsing escape table.\n");
    }
    return result;
}

}  // namespace

HRESULT32 HRLN_ESC_LoadConfigSection(const HRLN_XML_IF& a_xml, HRLN_XML_NODE a_ndeConfigBase)
{
    return ESC_ForEachChild(a_xml, a_ndeConfigBase, "EscapeTable",
                            [&](HRLN_XML_NODE a_node) { return HRLN_ESC_ParseEscapeTable(a_xml, a_node); });
}

HRESULT32 HRLN_ESC_LoadConfig(const HRLN_XML_IF& a_xml)
{
    HRLN_XML_NODE ndeConfigBase = nullptr;
    if (HRLN_g_pMCB->GetConfigBase != nullptr) {
        HRLN_g_pMCB->GetConfigBase("Escaper", &ndeConfigBase);
    }
    if (ndeConfigBase == nullptr) {
        // The built-in tables cover the names the system relies on.
        HRLN_LOG(HRLN_LVL_WARNING, MODULE_ESCAPER,
                 "ndeConfigBase was HRLN_NULL Cannot find Escaper Section in WebCfg.xml.\n");
        return ESC_OK;
    }
    const HRESULT32 result = HRLN_ESC_LoadConfigSection(a_xml, ndeConfigBase);
    // The section is given back after a failed load as well; result is returned only after that.
    if (HRLN_g_pMCB->FreeConfigBase != nullptr) {
        HRLN_g_pMCB->FreeConfigBase(&ndeConfigBase, 0);
    }
    return result;
}
