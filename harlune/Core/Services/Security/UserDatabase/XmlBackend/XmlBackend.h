// Service "XmlBackend" (module 0x012E): the user database file as an XML
// document. It knows elements and attributes only: USER elements with their
// GROUP memberships, the root's global attributes, and the GROUPS and
// GROUPMAPPING sections as lists of names. Every value it writes is escaped
// with the Escaper table "XUDB" and every value it reads is unescaped with it.
// Names and values handed out are new strings of the String service.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"
#include "harlune/Core/Services/XML/XML.h"

// An open user database document. A database taken from the configuration
// fallback has no sheet of its own and cannot be saved.
struct XmlBackendDb {
    HRLN_XML_SHEET shtDocument;
    HRLN_XML_NODE ndeRoot;
    HRLN_XML_NODE ndeConfig;  // the configuration element lent by the core, or null
    XmlBackendDb* pNext;      // the back-end's list of open documents
};

// A user of the document is its USER element, a membership its GROUP element.
using HRLN_XB_USER = HRLN_XML_NODE;
using HRLN_XB_GROUP = HRLN_XML_NODE;
// Position of a membership enumeration.
struct HRLN_XB_GROUP_CURSOR {
    HRLN_XML_NODE ndeGroup;
};
// Position of an attribute enumeration: the XML service's attribute.
using HRLN_XB_ATTR_CURSOR = HRLN_XML_ATTRIBUTE;

// One item of GROUPMAPPING (an external group and its local groups) or of
// GROUPS (a group and its privileges).
struct GroupMapEntry {
    MSTR* pmstrName;
    uint32_t unMapCount;
    MSTR** apmstrLocalGroups;  // unMapCount strings, or null when 0
};

// Limits of the section readers.
constexpr uint32_t HRLN_XB_MAX_LIST_ITEMS = 32;
constexpr uint32_t HRLN_XB_MAX_LIST_NAMES = 20;

HRESULT32 HRLN_XB_OpenDB(HRLN_STRARG a_strKind, HRLN_STRARG a_strName, XmlBackendDb** a_phDB);
HRESULT32 HRLN_XB_SaveDB(XmlBackendDb* a_hDB, HRLN_STRARG a_strKind, HRLN_STRARG a_strName);
HRESULT32 HRLN_XB_CloseDB(XmlBackendDb** a_phDB);
HRESULT32 HRLN_XB_DeleteDB(HRLN_STRARG a_strKind, HRLN_STRARG a_strName);
HRESULT32 HRLN_XB_AddUser(XmlBackendDb* a_hDB, HRLN_STRARG a_strUserName, HRLN_XB_USER* a_phUser);
HRESULT32 HRLN_XB_DeleteUser(HRLN_XB_USER* a_phUser);
// A missing attribute answers the XML service's status and leaves the value null.
HRESULT32 HRLN_XB_GetAttribute(HRLN_XML_NODE a_ndeElement, HRLN_STRARG a_strName, MSTR** a_ppmstrValue);
// A missing value removes the attribute. Names must be XML names; values that
// XML cannot carry (control characters, broken UTF-8) are refused.
HRESULT32 HRLN_XB_SetAttribute(HRLN_XML_NODE a_ndeElement, HRLN_STRARG a_strName, HRLN_STRARG a_strValue);
HRESULT32 HRLN_XB_FindFirstUser(XmlBackendDb* a_hDB, HRLN_XB_USER* a_phUser, uintptr_t* a_punCursor);
HRESULT32 HRLN_XB_FindNextUser(HRLN_XB_USER* a_phUser, uintptr_t* a_punCursor);
HRESULT32 HRLN_XB_FindCloseUser(uintptr_t* a_punCursor);
HRESULT32 HRLN_XB_AddGroup(HRLN_XB_USER a_hUser, HRLN_STRARG a_strGroupName, HRLN_XB_GROUP* a_phGroup);
HRESULT32 HRLN_XB_DeleteGroup(HRLN_XB_USER a_hUser, HRLN_STRARG a_strGroupName);
HRESULT32 HRLN_XB_FindFirstGroup(HRLN_XB_USER a_hUser, HRLN_XB_GROUP* a_phGroup, HRLN_XB_GROUP_CURSOR** a_ppCursor);
HRESULT32 HRLN_XB_FindNextGroup(HRLN_XB_GROUP* a_phGroup, HRLN_XB_GROUP_CURSOR** a_ppCursor);
HRESULT32 HRLN_XB_FindCloseGroup(HRLN_XB_GROUP_CURSOR** a_ppCursor);
HRESULT32 HRLN_XB_GetGroupMappings(XmlBackendDb* a_hDB, uint32_t* a_punCount, GroupMapEntry** a_paEntries);
HRESULT32 HRLN_XB_SetGroupMappings(XmlBackendDb* a_hDB, uint32_t a_unCount, const GroupMapEntry* a_aEntries);
HRESULT32 HRLN_XB_FreeList(uint32_t* a_punCount, GroupMapEntry** a_paEntries);
HRESULT32 HRLN_XB_FindFirstAttribute(HRLN_XML_NODE a_ndeElement, MSTR** a_ppmstrName, MSTR** a_ppmstrValue,
                                     HRLN_XB_ATTR_CURSOR* a_phCursor);
HRESULT32 HRLN_XB_FindFirstGlobalAttribute(XmlBackendDb* a_hDB, MSTR** a_ppmstrName, MSTR** a_ppmstrValue,
                                           HRLN_XB_ATTR_CURSOR* a_phCursor);
// 0xD481012E behind the last attribute.
HRESULT32 HRLN_XB_FindNextAttribute(MSTR** a_ppmstrName, MSTR** a_ppmstrValue, HRLN_XB_ATTR_CURSOR* a_phCursor);
HRESULT32 HRLN_XB_FindCloseAttribute(HRLN_XB_ATTR_CURSOR* a_phCursor);
HRESULT32 HRLN_XB_GetGlobalAttribute(XmlBackendDb* a_hDB, HRLN_STRARG a_strName, MSTR** a_ppmstrValue);
HRESULT32 HRLN_XB_SetGlobalAttribute(XmlBackendDb* a_hDB, HRLN_STRARG a_strName, HRLN_STRARG a_strValue);
HRESULT32 HRLN_XB_GetGroupPrivileges(XmlBackendDb* a_hDB, uint32_t* a_punCount, GroupMapEntry** a_paEntries);
HRESULT32 HRLN_XB_SetGroupPrivileges(XmlBackendDb* a_hDB, uint32_t a_unCount, const GroupMapEntry* a_aEntries);

struct HRLN_XMLBACKEND_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    decltype(&HRLN_XB_OpenDB) OpenDB;                                      // 0
    decltype(&HRLN_XB_SaveDB) SaveDB;                                      // 1
    decltype(&HRLN_XB_CloseDB) CloseDB;                                    // 2
    decltype(&HRLN_XB_DeleteDB) DeleteDB;                                  // 3
    decltype(&HRLN_XB_AddUser) AddUser;                                    // 4
    decltype(&HRLN_XB_DeleteUser) DeleteUser;                              // 5
    decltype(&HRLN_XB_GetAttribute) GetAttribute;                          // 6
    decltype(&HRLN_XB_SetAttribute) SetAttribute;                          // 7
    decltype(&HRLN_XB_FindFirstUser) FindFirstUser;                        // 8
    decltype(&HRLN_XB_FindNextUser) FindNextUser;                          // 9
    decltype(&HRLN_XB_FindCloseUser) FindCloseUser;                        // 10
    decltype(&HRLN_XB_AddGroup) AddGroup;                                  // 11
    decltype(&HRLN_XB_DeleteGroup) DeleteGroup;                            // 12
    decltype(&HRLN_XB_GetAttribute) GetGroupAttribute;                     // 13
    decltype(&HRLN_XB_SetAttribute) SetGroupAttribute;                     // 14
    decltype(&HRLN_XB_FindFirstGroup) FindFirstGroup;                      // 15
    decltype(&HRLN_XB_FindNextGroup) FindNextGroup;                        // 16
    decltype(&HRLN_XB_FindCloseGroup) FindCloseGroup;                      // 17
    decltype(&HRLN_XB_GetGroupMappings) GetGroupMappings;                  // 18
    decltype(&HRLN_XB_SetGroupMappings) SetGroupMappings;                  // 19
    decltype(&HRLN_XB_FreeList) FreeList;                                  // 20
    decltype(&HRLN_XB_FindFirstAttribute) FindFirstAttribute;              // 21
    decltype(&HRLN_XB_FindFirstGlobalAttribute) FindFirstGlobalAttribute;  // 22
    decltype(&HRLN_XB_FindNextAttribute) FindNextAttribute;                // 23
    decltype(&HRLN_XB_FindCloseAttribute) FindCloseAttribute;              // 24
    decltype(&HRLN_XB_GetGlobalAttribute) GetGlobalAttribute;              // 25
    decltype(&HRLN_XB_SetGlobalAttribute) SetGlobalAttribute;              // 26
    decltype(&HRLN_XB_GetGroupPrivileges) GetGroupPrivileges;              // 27
    decltype(&HRLN_XB_SetGroupPrivileges) SetGroupPrivileges;              // 28
    decltype(&HRLN_XB_FreeList) FreePrivilegeList;                         // 29
};
HRLN_SLOT_CHECK(HRLN_XMLBACKEND_IF, OpenDB, 0);
HRLN_SLOT_CHECK(HRLN_XMLBACKEND_IF, GetAttribute, 6);
HRLN_SLOT_CHECK(HRLN_XMLBACKEND_IF, FindFirstGroup, 15);
HRLN_SLOT_CHECK(HRLN_XMLBACKEND_IF, FreeList, 20);
HRLN_SLOT_CHECK(HRLN_XMLBACKEND_IF, GetGlobalAttribute, 25);
HRLN_SLOT_CHECK(HRLN_XMLBACKEND_IF, FreePrivilegeList, 29);
static_assert(sizeof(HRLN_XMLBACKEND_IF) == 32 * sizeof(void*), "the XmlBackend table has 30 operations");

// Package initialiser of the static list ("XmlBackend").
HRESULT32 HRLN_XB_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
