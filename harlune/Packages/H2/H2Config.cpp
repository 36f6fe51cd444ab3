// The "h2" configuration section and the health information.
#include "harlune/Packages/H2/H2Config.h"

#include <cstring>
#include <iterator>

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Hook/Hook.h"
#include "harlune/Packages/JSON/Service/Json.h"

namespace {

constexpr HRESULT32 H2_OK = HRLN_RESULT(ST_OK, MODULE_H2);

#define H2_S(text) HRLN_HPACK_STR{text, sizeof(text) - 1}
const HRLN_HPACK_FIELD HRLN_H2_g_aDefaultIncremental[] = {
    {H2_S("x-frame-options"), H2_S("SAMEORIGIN")},
    {H2_S("x-content-type-options"), H2_S("nosniff")},
    {H2_S("x-xss-protection"), H2_S("1; mode=block")},
};
const HRLN_HPACK_FIELD HRLN_H2_g_aDefaultNeverIndexed[] = {
    {H2_S("password"), {}},      {H2_S("cookie"), {}},          {H2_S("www-authenticate"), {}},
    {H2_S("authorization"), {}}, {H2_S("proxy-authorization"), {}}, {H2_S("content-security-policy"), {}},
};
#undef H2_S

HRLN_H2_CONFIG DefaultConfig()
{
    return {true, static_cast<uint32_t>(std::size(HRLN_H2_g_aDefaultIncremental)), HRLN_H2_g_aDefaultIncremental,
            static_cast<uint32_t>(std::size(HRLN_H2_g_aDefaultNeverIndexed)), HRLN_H2_g_aDefaultNeverIndexed, false, false};
}

// A copy of an attribute's text, null when absent or memory is short (logged).
bool CopyAttribute(const HRLN_XML_IF& a_xml, HRLN_XML_NODE a_node, const char* a_strName, HRLN_HPACK_STR* a_pCopy)
{
    MSTR value = MSTR_EMPTY_VIEW();
    if (HRLN_IS_ERROR(a_xml.QueryAttributeByName(a_node, a_strName, 1, &value)) || value.strContent == nullptr) {
        return false;
    }
    char* pCopy = HRLN_MEM_NewStringFromBuffer(value.strContent, value.unLength);
    if (pCopy == nullptr) {
        return false;
    }
    *a_pCopy = {pCopy, value.unLength};
    return true;
}

// The "Header" children of a list element; false when it has none.
template <class FN>
uint32_t ForEachHeader(const HRLN_XML_IF& a_xml, HRLN_XML_NODE a_list, FN a_fn)
{
    uint32_t unCount = 0;
    HRLN_XML_NODE node = nullptr;
    if (HRLN_IS_ERROR(a_xml.FindNodeByTagname(a_list, HRLN_XML_NAV_FIRST_CHILD, "Header", &node))) {
        return 0;
    }
    while (node != nullptr) {
        a_fn(node, unCount++);
        HRLN_XML_NODE next = nullptr;
        if (HRLN_IS_ERROR(a_xml.FindNodeByTagname(node, HRLN_XML_NAV_NEXT_SIBLING, "Header", &next))) {
            next = nullptr;
        }
        node = next;
    }
    return unCount;
}

// One list element: its "Header" children as {NAME, VALUE} copies (VALUE only
// when a_bWithValue); an element without children keeps the default list.
HRESULT32 ReadList(const HRLN_XML_IF& a_xml, HRLN_XML_NODE a_section, const char* a_strTag, bool a_bWithValue,
                   const HRLN_HPACK_FIELD** a_paList, uint32_t* a_punCount, bool* a_pbOwn)
{
    HRLN_XML_NODE list = nullptr;
    if (HRLN_IS_ERROR(a_xml.FindNodeByTagname(a_section, HRLN_XML_NAV_FIRST_CHILD, a_strTag, &list)) || list == nullptr) {
        return H2_OK;
    }
    const uint32_t unCount = ForEachHeader(a_xml, list, [](HRLN_XML_NODE, uint32_t) {});
    if (unCount == 0) {
        return H2_OK;
    }
    auto* aList = static_cast<HRLN_HPACK_FIELD*>(HRLN_MEM_NewZeroed(unCount * sizeof(HRLN_HPACK_FIELD)));
    if (aList == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_NO_MEMORY, MODULE_H2), " Memory Error:a_pConfig->a%s\n", a_strTag);
    }
    uint32_t unKept = 0;
    ForEachHeader(a_xml, list, [&](HRLN_XML_NODE a_node, uint32_t) {
        HRLN_HPACK_FIELD entry{};
        if (CopyAttribute(a_xml, a_node, "NAME", &entry.name) &&
            (!a_bWithValue || CopyAttribute(a_xml, a_node, "VALUE", &entry.value))) {
            aList[unKept++] = entry;
        } else {
            HRLN_MEM_Free(const_cast<char*>(entry.name.p));
            HRLN_LOG(HRLN_LVL_PARAM, MODULE_H2, " Memory Error:a_pConfig->a%s\n", a_strTag);
        }
    });
    *a_paList = aList;
    *a_punCount = unKept;
    *a_pbOwn = true;
    return H2_OK;
}

}  // namespace

HRESULT32 HRLN_H2_LoadConfig(const HRLN_XML_IF& a_xml, HRLN_H2_CONFIG* a_pConfig)
{
    HRLN_GUARD_PTR(MODULE_H2, a_pConfig);
    *a_pConfig = DefaultConfig();
    HRLN_XML_NODE section = nullptr;
    if (HRLN_g_pMCB == nullptr || HRLN_g_pMCB->GetConfigBase == nullptr) {
        return H2_OK;
    }
    HRLN_g_pMCB->GetConfigBase("h2", &section);
    if (section == nullptr) {
        HRLN_LOG(HRLN_LVL_INFO, MODULE_H2, "No h2 section in WebCfg.xml: the defaults hold.\n");
        return H2_OK;
    }
    HRLN_XML_NODE active = nullptr;
    uint32_t unActive = 1;
    if (!HRLN_IS_ERROR(a_xml.FindNodeByTagname(section, HRLN_XML_NAV_FIRST_CHILD, "Active", &active)) && active != nullptr &&
        !HRLN_IS_ERROR(a_xml.GetValueAsBool(active, "VALUE", &unActive))) {
        a_pConfig->bActive = unActive != 0;
    }
    HRESULT32 result = ReadList(a_xml, section, "AlwaysIncrementalHeaders", true, &a_pConfig->aIncremental,
                                &a_pConfig->unIncrementalCount, &a_pConfig->bOwnIncremental);
    if (!HRLN_IS_ERROR(result)) {
        result = ReadList(a_xml, section, "NeverIndexedHeaders", false, &a_pConfig->aNeverIndexed,
                          &a_pConfig->unNeverIndexedCount, &a_pConfig->bOwnNeverIndexed);
    }
    if (HRLN_g_pMCB->FreeConfigBase != nullptr) {
        HRLN_g_pMCB->FreeConfigBase(&section, 0);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_H2_FreeConfig(a_pConfig);
    }
    return result;
}

void HRLN_H2_FreeConfig(HRLN_H2_CONFIG* a_pConfig)
{
    const auto freeList = [](bool a_bOwn, const HRLN_HPACK_FIELD* a_aList, uint32_t a_unCount) {
        for (uint32_t i = 0; a_bOwn && i < a_unCount; ++i) {
            HRLN_MEM_Free(const_cast<char*>(a_aList[i].name.p));
            HRLN_MEM_Free(const_cast<char*>(a_aList[i].value.p));
        }
        if (a_bOwn) {
            HRLN_MEM_Free(const_cast<HRLN_HPACK_FIELD*>(a_aList));
        }
    };
    freeList(a_pConfig->bOwnIncremental, a_pConfig->aIncremental, a_pConfig->unIncrementalCount);
    freeList(a_pConfig->bOwnNeverIndexed, a_pConfig->aNeverIndexed, a_pConfig->unNeverIndexedCount);
    *a_pConfig = DefaultConfig();
}

HRESULT32 HRLN_H2_HealthInfo(const HRLN_H2_CONFIG& a_config, HRLN_HEALTH_INFO_REQUEST* a_pRequest)
{
    HRLN_GUARD_PTR(MODULE_H2, a_pRequest);
    HRLN_GUARD_PTR(MODULE_H2, a_pRequest->pJson);
    const HRLN_JSON_IF* json = a_pRequest->pJson;
    a_pRequest->NameSection(a_pRequest, "H2", nullptr);
    HRLN_JSON_WRITER* hWriter = nullptr;
    if (!a_config.bActive && !HRLN_IS_ERROR(json->Writer_Create(&hWriter, nullptr, nullptr, 0))) {
        json->Writer_BeginNode(hWriter, nullptr, HRLN_JSON_E_Type_Object);
        json->Writer_WriteStringNode(hWriter, "text", "H2 is loaded but inactive!");
        json->Writer_EndNode(hWriter, HRLN_JSON_E_Type_Object);
        a_pRequest->AddWriter(a_pRequest, "message", hWriter);
    }
    const HRESULT32 result = json->Writer_Create(&hWriter, nullptr, nullptr, 0);
    if (HRLN_IS_ERROR(result)) {
        return HRLN_RETAG(result, MODULE_H2);
    }
    const auto text = [](const HRLN_HPACK_STR& a_str) { return MSTR_View(a_str.p, a_str.unLength); };
    json->Writer_BeginNode(hWriter, nullptr, HRLN_JSON_E_Type_Object);
    json->Writer_WriteBoolNode(hWriter, "active", a_config.bActive ? 1 : 0);
    json->Writer_BeginNode(hWriter, "alwaysIncrementalHeaders", HRLN_JSON_E_Type_Array);
    for (uint32_t i = 0; i < a_config.unIncrementalCount; ++i) {
        const MSTR name = text(a_config.aIncremental[i].name);
        const MSTR value = text(a_config.aIncremental[i].value);
        json->Writer_BeginNode(hWriter, nullptr, HRLN_JSON_E_Type_Object);
        json->Writer_WriteStringNode(hWriter, "name", &name);
        json->Writer_WriteStringNode(hWriter, "value", &value);
        json->Writer_EndNode(hWriter, HRLN_JSON_E_Type_Object);
    }
    json->Writer_EndNode(hWriter, HRLN_JSON_E_Type_Array);
    json->Writer_BeginNode(hWriter, "neverIndexedHeaders", HRLN_JSON_E_Type_Array);
    for (uint32_t i = 0; i < a_config.unNeverIndexedCount; ++i) {
        const MSTR name = text(a_config.aNeverIndexed[i].name);
        json->Writer_WriteStringNode(hWriter, nullptr, &name);
    }
    json->Writer_EndNode(hWriter, HRLN_JSON_E_Type_Array);
    json->Writer_EndNode(hWriter, HRLN_JSON_E_Type_Object);
    a_pRequest->AddWriter(a_pRequest, "configuration", hWriter);
    return H2_OK;
}
