// What the files of the XML back-end share; only they and their tests include it.
#pragma once

#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/Security/UserDatabase/XmlBackend/XmlBackend.h"
#include "harlune/Packages/Escaper/Escaper.h"

constexpr HRESULT32 XB_OK = HRLN_RESULT(ST_OK, MODULE_XMLBACKEND);
constexpr HRESULT32 XB_NULL_PARAM = HRLN_RESULT(ST_NULL_PARAM, MODULE_XMLBACKEND);
constexpr HRESULT32 XB_NO_MEMORY = HRLN_RESULT(ST_NO_MEMORY, MODULE_XMLBACKEND);
constexpr HRESULT32 XB_NOT_FOUND = HRLN_RESULT(ST_NOT_FOUND, MODULE_XMLBACKEND);
constexpr HRESULT32 XB_MALFORMED = HRLN_RESULT(ST_MALFORMED, MODULE_XMLBACKEND);

// Names the file uses.
inline constexpr const char* XB_TAG_USER = "USER";
inline constexpr const char* XB_TAG_GROUP = "GROUP";
inline constexpr const char* XB_ATTR_NAME = "NAME";

extern bool HRLN_XB_g_bShuttingDown;
extern const HRLN_XML_IF* HRLN_XB_g_pXML;
extern const HRLN_ESCAPER_IF* HRLN_XB_g_pEscaper;
extern HRLN_ESC_INSTANCE* HRLN_XB_g_pInstance;

// Closes the documents still open: a forced stop may end the back-end before
// the package that opened them, which then finds its handle closed.
void HRLN_XB_CloseAll();

inline const HRLN_XML_IF& XB_Xml()
{
    return *HRLN_XB_g_pXML;
}
inline const HRLN_MEM_IF& XB_Mem()
{
    return *HRLN_g_pMCB->pMem;
}
inline const HRLN_STRING_IF& XB_Str()
{
    return *HRLN_g_pMCB->pString;
}

// A value as the file holds it (a new string): escaped with the "XUDB" table,
// then whatever XML cannot carry raw escaped by the back-end itself, so that
// no configured table lets a value leave its quotes or break the file.
// Characters XML 1.0 cannot hold at all, and broken UTF-8, are refused.
HRESULT32 HRLN_XB_EncodeXmlAttribute(HRLN_STRARG a_strValue, MSTR** a_ppmstrEncoded);
// A value as the file holds it, unescaped into a new string.
HRESULT32 HRLN_XB_NewDecodedValue(const MSTR* a_pmstrRaw, MSTR** a_ppmstrValue);
// Whether the text is an XML name (what an attribute or element may be called).
bool HRLN_XB_IsXmlName(HRLN_STRARG a_strName);

// The readers and writers of GROUPMAPPING and GROUPS: a container element
// below the root with item elements (NAME) with child elements (NAME).
struct HRLN_XB_LIST_TAGS {
    const char* strContainer;
    const char* strItem;
    const char* strChild;
};
HRESULT32 HRLN_XB_GetExternalGroups(HRLN_XML_NODE a_ndeRoot, const HRLN_XB_LIST_TAGS& a_tags, uint32_t* a_punNoOfExternalGroups,
                                    GroupMapEntry** a_paExternalGroups);
HRESULT32 HRLN_XB_SetExternalGroups(HRLN_XML_NODE a_ndeRoot, const HRLN_XB_LIST_TAGS& a_tags, uint32_t a_unCount,
                                    const GroupMapEntry* a_aExternalGroups);
