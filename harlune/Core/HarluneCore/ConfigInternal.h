// What the core start and the configuration share: the services the core holds
// by name, its two flags, the configuration document and the server
// configuration record.
#pragma once

#include <cstring>

#include "harlune/Core/HarluneCore/HrlnConfig.h"

struct HRLN_XML_IF;
struct HRLN_OMUTILS_IF;
struct HRLN_SOCKIF_IF;

// Held from core start to core stop; null when the service was not found.
extern const HRLN_XML_IF* HRLN_CORE_g_pXML;
extern const HRLN_OMUTILS_IF* HRLN_CORE_g_pOMUtils;
extern const HRLN_SOCKIF_IF* HRLN_CORE_g_pSockIF;
extern const void* HRLN_CORE_g_pAuthentication;
// Set at the start of the stop (and left set by a refused stop); cleared at start.
extern bool HRLN_CORE_g_bShuttingDown;
extern bool HRLN_CORE_g_bStopped;

// The server configuration record. Texts are views of the document (or of
// built-in texts), except the server entries and the address lists, which own
// their strings.
struct HRLN_CORE_SERVER_CONFIG {
    uint16_t unPortNr;
    uint16_t unAlternatePortNr;
    uint16_t unAlternateSSLPortNr;
    uint16_t unSSLPortNumber;
    uint32_t unFailSaveWebCfg;
    int16_t nTimeZone;
    uint32_t unDaylightSaving;
    MSTR mstrServerTimeZone;
    uint32_t unDstMinutes;
    char strSystemRoot[HRLN_CFG_ROOT_SIZE];
    char strWWWRoot[HRLN_CFG_ROOT_SIZE];
    uint32_t unHttpAddressCount;
    MSTR* apmstrHttpAddresses[HRLN_CFG_MAX_ADDRESSES];
    uint32_t unHttpsAddressCount;
    MSTR* apmstrHttpsAddresses[HRLN_CFG_MAX_ADDRESSES];
    uint32_t unServerCount;
    HRLN_CORE_SERVER_ENTRY aServers[HRLN_CFG_MAX_SERVERS];
    MSTR mstrWebsitePrefix;
    MSTR mstrDefaultDocument;
    MSTR amstrCertDefaults[HRLN_CFG_CERT_DEFAULTS];
    HRLN_CORE_TLS_SETTINGS tlsSettings;
    MSTR mstrServerCertTemplate;
    uint32_t unHttpsRedirect;
};

extern HRLN_CORE_SERVER_CONFIG HRLN_CORE_g_ServerConfig;

// WebCfg.xml as read (the document refers into it), the parsed document (read
// only) and its root; the server language (at most 100 characters).
extern char* HRLN_CORE_g_strXMLDoc;
extern HRLN_XML_PT_internalSheet* HRLN_CORE_g_xmlConfigSheet;
extern HRLN_XML_PT_internalNode* HRLN_CORE_g_xmlRoot;
extern char HRLN_CORE_g_strLanguage[HRLN_CFG_LANGUAGE_SIZE];
// Grows whenever the document is parsed or freed: what was found in it is
// kept only for the load it was found in.
extern uint32_t HRLN_CORE_g_unConfigLoad;

// Core start step 1: no services held, both flags clear, no document,
// language empty, record cleared, both roots copied and normalised ("\" to
// "/", a closing "/").
void HRLN_CORE_ResetConfiguration(const char* a_strSystemRoot, const char* a_strWWWRoot);
// Reads WebCfg.xml of the system root into the document and the record.
HRESULT32 HRLN_CORE_ReadAndParseConfiguration();
// Core stop: frees the text and deletes the document.
void HRLN_CORE_FreeConfiguration();
// The host's addresses as texts into a list of at least 10 (reusing the strings
// already in it); the count in is the room.
HRESULT32 HRLN_CORE_FillAllAddresses(MSTR** a_apmstrList, uint32_t* a_punCount);
// The attribute's text as a view of the document; with bit 0 of a_unKeep an
// absent or empty attribute leaves the output as it was.
void HRLN_CORE_CfgGetAttribute(HRLN_XML_PT_internalNode* a_ndeNode, const char* a_strName, uint32_t a_unKeep,
                               MSTR* a_pmstrValue);
// The root of the LOCALLINK file named by a node, loaded under the system user.
HRESULT32 HRLN_CORE_GetLinkedNode(HRLN_XML_PT_internalNode* a_ndeNode, HRLN_XML_PT_internalNode** a_pndeRoot);
// The Authentication service's system user, or -3 without that service.
uintptr_t HRLN_CORE_SystemUserHandle();
// Copies a root into its 511-byte field and closes it with "/" (kept as it is
// when it already ends with "/" or "\"); normalising also turns every "\" into "/".
void HRLN_CORE_CopyRoot(const char* a_strRoot, char* a_strField, bool a_bNormalise);
// Whether a string of a server entry is exactly the text (case counts).
inline bool HRLN_CORE_MstrIs(const MSTR* a_pmstr, const char* a_strText)
{
    return a_pmstr != nullptr && a_pmstr->unLength == std::strlen(a_strText) &&
           std::memcmp(a_pmstr->strContent, a_strText, a_pmstr->unLength) == 0;
}
