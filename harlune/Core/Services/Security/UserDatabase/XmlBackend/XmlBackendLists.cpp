// The two list sections of the user database file: GROUPMAPPING (external
// groups and the local groups they stand for) and GROUPS (groups and their
// privileges), read and rewritten whole.
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/Services/Security/UserDatabase/XmlBackend/XmlBackendInternal.h"

namespace {

constexpr HRLN_XB_LIST_TAGS XB_GROUPMAPPING = {"GROUPMAPPING", "EXTERNAL_GROUP", "GROUP"};
constexpr HRLN_XB_LIST_TAGS XB_GROUPS = {"GROUPS", "GROUP", "PRIVILEGE"};
// The rewritten container is built under this name and takes the real one at the end.
constexpr const char* XB_TEMP_NODE = "__TEMP_NODE__";

void XB_FreeEntry(GroupMapEntry* a_pEntry)
{
    XB_Str().Free(&a_pEntry->pmstrName);
    for (uint32_t i = 0; i < a_pEntry->unMapCount && a_pEntry->apmstrLocalGroups != nullptr; ++i) {
        XB_Str().Free(&a_pEntry->apmstrLocalGroups[i]);
    }
    XB_Mem().Delete(reinterpret_cast<void**>(&a_pEntry->apmstrLocalGroups));
    a_pEntry->unMapCount = 0;
}

// An item read so far: its name and at most 20 names of its children.
struct XB_ITEM {
    MSTR* pmstrName;
    uint32_t unCount;
    MSTR* apmstrNames[HRLN_XB_MAX_LIST_NAMES];
};

void XB_FreeItem(XB_ITEM* a_pItem)
{
    XB_Str().Free(&a_pItem->pmstrName);
    for (uint32_t i = 0; i < a_pItem->unCount; ++i) {
        XB_Str().Free(&a_pItem->apmstrNames[i]);
    }
    a_pItem->unCount = 0;
}

HRESULT32 XB_ReadItem(HRLN_XML_NODE a_ndeItem, const HRLN_XB_LIST_TAGS& a_tags, XB_ITEM* a_pItem)
{
    HRESULT32 result = HRLN_XB_GetAttribute(a_ndeItem, XB_ATTR_NAME, &a_pItem->pmstrName);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_XB_GetExternalGroups", result, " Failed: Reading name of external group failed\n");
    }
    HRLN_XML_NODE ndeChild = nullptr;
    XB_Xml().FindNodeByTagname(a_ndeItem, HRLN_XML_NAV_FIRST_CHILD, a_tags.strChild, &ndeChild);
    for (; ndeChild != nullptr; XB_Xml().FindNodeByTagname(ndeChild, HRLN_XML_NAV_NEXT_SIBLING, a_tags.strChild, &ndeChild)) {
        if (a_pItem->unCount >= HRLN_XB_MAX_LIST_NAMES) {
            HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_XB_GetExternalGroups", XB_NO_MEMORY,
                         "pGroup->unMapCount >= HRLN_ARRAY_ELEMENTS(amstrLocalGroups) was TRUE:\n    Too many L3 elements\n");
        }
        result = HRLN_XB_GetAttribute(ndeChild, XB_ATTR_NAME, &a_pItem->apmstrNames[a_pItem->unCount]);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_XB_GetExternalGroups", result, " Failed: Reading name of local group failed\n");
        }
        ++a_pItem->unCount;
    }
    return XB_OK;
}

// Moves an item into a list entry of exactly its size.
HRESULT32 XB_MoveItem(XB_ITEM* a_pItem, GroupMapEntry* a_pEntry)
{
    if (a_pItem->unCount > 0) {
        a_pEntry->apmstrLocalGroups = static_cast<MSTR**>(XB_Mem().New(a_pItem->unCount * sizeof(MSTR*)));
        if (a_pEntry->apmstrLocalGroups == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_XMLBACKEND, "pGroup->amstrLocalGroups");
        }
        for (uint32_t i = 0; i < a_pItem->unCount; ++i) {
            a_pEntry->apmstrLocalGroups[i] = a_pItem->apmstrNames[i];
        }
    }
    a_pEntry->unMapCount = a_pItem->unCount;
    a_pEntry->pmstrName = a_pItem->pmstrName;
    *a_pItem = XB_ITEM{};
    return XB_OK;
}

// Writes one item element with its children below the new container.
HRESULT32 XB_WriteItem(HRLN_XML_NODE a_ndeContainer, const HRLN_XB_LIST_TAGS& a_tags, const GroupMapEntry& a_entry)
{
    HRLN_XML_NODE ndeItem = nullptr;
    HRESULT32 result =
        HRLN_RETAG(XB_Xml().CreateNode(a_ndeContainer, HRLN_XML_INSERT_LAST_CHILD, HRLN_XML_KIND_ELEMENT, &ndeItem), MODULE_XMLBACKEND);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_RETAG(XB_Xml().SetTagName(ndeItem, HRLN_XML_MEM_REFERENCE, a_tags.strItem), MODULE_XMLBACKEND);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_XB_SetExternalGroups", result, " Failed: Creating EXTERNAL_GROUP root failed\n");
    }
    result = HRLN_XB_SetAttribute(ndeItem, XB_ATTR_NAME, a_entry.pmstrName);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_XB_SetExternalGroups", result, " Failed: Adding attribute failed.\n");
    }
    for (uint32_t i = 0; i < a_entry.unMapCount; ++i) {
        HRLN_XML_NODE ndeChild = nullptr;
        result = HRLN_RETAG(XB_Xml().CreateNode(ndeItem, HRLN_XML_INSERT_LAST_CHILD, HRLN_XML_KIND_ELEMENT, &ndeChild),
                            MODULE_XMLBACKEND);
        if (!HRLN_IS_ERROR(result)) {
            result = HRLN_RETAG(XB_Xml().SetTagName(ndeChild, HRLN_XML_MEM_REFERENCE, a_tags.strChild), MODULE_XMLBACKEND);
        }
        if (!HRLN_IS_ERROR(result)) {
            result = HRLN_XB_SetAttribute(ndeChild, XB_ATTR_NAME, a_entry.apmstrLocalGroups[i]);
        }
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_XB_SetExternalGroups", result, " Failed: Creating Group node failed\n");
        }
    }
    return XB_OK;
}

}  // namespace

HRESULT32 HRLN_XB_GetExternalGroups(HRLN_XML_NODE a_ndeRoot, const HRLN_XB_LIST_TAGS& a_tags, uint32_t* a_punNoOfExternalGroups,
                                    GroupMapEntry** a_paExternalGroups)
{
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_paExternalGroups);
    *a_paExternalGroups = nullptr;
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_punNoOfExternalGroups);
    *a_punNoOfExternalGroups = 0;
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_ndeRoot);
    HRLN_GUARD_RUNNING(MODULE_XMLBACKEND, HRLN_XB_g_bShuttingDown);
    // A file without the section has an empty list: the writer removes the
    // section when its last item goes, and the next read must still work.
    HRLN_XML_NODE ndeContainer = nullptr;
    XB_Xml().FindNodeByTagname(a_ndeRoot, HRLN_XML_NAV_FIRST_CHILD, a_tags.strContainer, &ndeContainer);
    if (ndeContainer == nullptr) {
        return XB_OK;
    }
    XB_ITEM aItems[HRLN_XB_MAX_LIST_ITEMS] = {};
    uint32_t unItems = 0;
    HRESULT32 result = XB_OK;
    HRLN_XML_NODE ndeItem = nullptr;
    XB_Xml().FindNodeByTagname(ndeContainer, HRLN_XML_NAV_FIRST_CHILD, a_tags.strItem, &ndeItem);
    for (; ndeItem != nullptr && !HRLN_IS_ERROR(result);
         XB_Xml().FindNodeByTagname(ndeItem, HRLN_XML_NAV_NEXT_SIBLING, a_tags.strItem, &ndeItem)) {
        if (unItems >= HRLN_XB_MAX_LIST_ITEMS) {
            result = XB_NO_MEMORY;
            HRLN_BAILOUT(HRLN_LVL_WARNING, result,
                         "unNoOfExtGroups >= HRLN_ARRAY_ELEMENTS(aMappedGroups) was TRUE:\n    Too many external groups\n");
            break;
        }
        result = XB_ReadItem(ndeItem, a_tags, &aItems[unItems++]);
    }
    GroupMapEntry* aEntries = nullptr;
    if (!HRLN_IS_ERROR(result) && unItems > 0) {
        aEntries = static_cast<GroupMapEntry*>(XB_Mem().NewZeroed(unItems * sizeof(GroupMapEntry)));
        if (aEntries == nullptr) {
            result = XB_NO_MEMORY;
            HRLN_MEMORY_ERROR(MODULE_XMLBACKEND, "(*a_paExternalGroups)");
        }
    }
    for (uint32_t i = 0; i < unItems && !HRLN_IS_ERROR(result); ++i) {
        result = XB_MoveItem(&aItems[i], &aEntries[i]);
    }
    for (XB_ITEM& item : aItems) {
        XB_FreeItem(&item);
    }
    uint32_t unEntries = aEntries != nullptr ? unItems : 0;
    if (HRLN_IS_ERROR(result)) {
        HRLN_XB_FreeList(&unEntries, &aEntries);
        return result;
    }
    *a_paExternalGroups = aEntries;
    *a_punNoOfExternalGroups = unEntries;
    return XB_OK;
}

HRESULT32 HRLN_XB_SetExternalGroups(HRLN_XML_NODE a_ndeRoot, const HRLN_XB_LIST_TAGS& a_tags, uint32_t a_unCount,
                                    const GroupMapEntry* a_aExternalGroups)
{
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_ndeRoot);
    if (a_unCount > 0) {
        HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_aExternalGroups);
    }
    HRLN_XML_NODE ndeOld = nullptr;
    XB_Xml().FindNodeByTagname(a_ndeRoot, HRLN_XML_NAV_FIRST_CHILD, a_tags.strContainer, &ndeOld);
    if (a_unCount == 0) {
        return ndeOld != nullptr ? HRLN_RETAG(XB_Xml().DeleteNode(ndeOld), MODULE_XMLBACKEND) : XB_OK;
    }
    HRLN_XML_NODE ndeNew = nullptr;
    HRESULT32 result =
        HRLN_RETAG(XB_Xml().CreateNode(a_ndeRoot, HRLN_XML_INSERT_FIRST_CHILD, HRLN_XML_KIND_ELEMENT, &ndeNew), MODULE_XMLBACKEND);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_RETAG(XB_Xml().SetTagName(ndeNew, HRLN_XML_MEM_REFERENCE, XB_TEMP_NODE), MODULE_XMLBACKEND);
    }
    if (HRLN_IS_ERROR(result)) {
        if (ndeNew != nullptr) {
            XB_Xml().DeleteNode(ndeNew);
        }
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Creating GroupMapping root failed\n");
    }
    for (uint32_t i = 0; i < a_unCount && !HRLN_IS_ERROR(result); ++i) {
        result = XB_WriteItem(ndeNew, a_tags, a_aExternalGroups[i]);
    }
    if (HRLN_IS_ERROR(result)) {
        // The half-built section never reaches the file; the old one stays.
        XB_Xml().DeleteNode(ndeNew);
        return result;
    }
    if (ndeOld != nullptr) {
        XB_Xml().DeleteNode(ndeOld);
    }
    return HRLN_RETAG(XB_Xml().SetTagName(ndeNew, HRLN_XML_MEM_REFERENCE, a_tags.strContainer), MODULE_XMLBACKEND);
}

HRESULT32 HRLN_XB_FreeList(uint32_t* a_punCount, GroupMapEntry** a_paEntries)
{
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_punCount);
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_paEntries);
    if (*a_paEntries == nullptr) {
        *a_punCount = 0;
        return XB_OK;
    }
    for (uint32_t i = 0; i < *a_punCount; ++i) {
        XB_FreeEntry(&(*a_paEntries)[i]);
    }
    XB_Mem().Delete(reinterpret_cast<void**>(a_paEntries));
    *a_punCount = 0;
    return XB_OK;
}

HRESULT32 HRLN_XB_GetGroupMappings(XmlBackendDb* a_hDB, uint32_t* a_punCount, GroupMapEntry** a_paEntries)
{
    return HRLN_XB_GetExternalGroups(a_hDB != nullptr ? a_hDB->ndeRoot : nullptr, XB_GROUPMAPPING, a_punCount, a_paEntries);
}

HRESULT32 HRLN_XB_SetGroupMappings(XmlBackendDb* a_hDB, uint32_t a_unCount, const GroupMapEntry* a_aEntries)
{
    return HRLN_XB_SetExternalGroups(a_hDB != nullptr ? a_hDB->ndeRoot : nullptr, XB_GROUPMAPPING, a_unCount, a_aEntries);
}

HRESULT32 HRLN_XB_GetGroupPrivileges(XmlBackendDb* a_hDB, uint32_t* a_punCount, GroupMapEntry** a_paEntries)
{
    return HRLN_XB_GetExternalGroups(a_hDB != nullptr ? a_hDB->ndeRoot : nullptr, XB_GROUPS, a_punCount, a_paEntries);
}

HRESULT32 HRLN_XB_SetGroupPrivileges(XmlBackendDb* a_hDB, uint32_t a_unCount, const GroupMapEntry* a_aEntries)
{
    return HRLN_XB_SetExternalGroups(a_hDB != nullptr ? a_hDB->ndeRoot : nullptr, XB_GROUPS, a_unCount, a_aEntries);
}
