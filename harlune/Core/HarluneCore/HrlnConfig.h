// The server configuration file WebCfg.xml in the system root: read once at
// core start, kept as a read-only document for the life of the core, its
// server options, listening servers and TLS store settings copied into one
// server configuration record. Packages read their own sections through MCB
// words 16 to 25 and options by number through word 32; the platform port
// then lets the host's own values (its ports, its addresses) win.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

// Option codes of word 32: option number << 16 | object-model type of the
// answer (0x01 signed 16-bit, 0x08 unsigned 32-bit, 0x0D unsigned 16-bit,
// 0x12 string, 0x1F list of strings, 0x26 record array).
enum : uint32_t {
    HRLN_OPTION_PORTNR = 0x0001000D,
    HRLN_OPTION_ALTERNATE_PORTNR = 0x0002000D,
    HRLN_OPTION_SSL_PORTNUMBER = 0x0003000D,
    HRLN_OPTION_ALTERNATE_SSL_PORTNR = 0x0004000D,
    HRLN_OPTION_FAILSAVE_WEBCFG = 0x00050008,
    HRLN_OPTION_TIMEZONE = 0x00060001,
    HRLN_OPTION_DAYLIGHT_SAVING = 0x00070008,
    HRLN_OPTION_SYSTEM_ROOT = 0x00080012,
    HRLN_OPTION_WWW_ROOT = 0x00090012,
    HRLN_OPTION_HTTP_ADDRESSES = 0x000A001F,
    HRLN_OPTION_HTTPS_ADDRESSES = 0x000B001F,
    HRLN_OPTION_WEBSITE_PREFIX = 0x000C0012,
    HRLN_OPTION_DEFAULT_DOCUMENT = 0x000D0012,
    HRLN_OPTION_CERT_DEFAULT_FIRST = 0x000E0012,  // DefaultKeyLength; the 15 keys follow in order
    HRLN_OPTION_CERT_COMMON_NAME = 0x00120012,    // DefaultCommonName: the drive's name on this platform
    HRLN_OPTION_CERT_ORG_UNIT = 0x00150012,       // DefaultOrgUnit: a notice with the current year
    HRLN_OPTION_CERT_SERIAL_NUMBER = 0x001C0012,  // DefaultSerialNumber: the drive's serial number
    HRLN_OPTION_SERVERS = 0x001D0026,
    HRLN_OPTION_SERVER_CERT_TEMPLATE = 0x001E0026,
    HRLN_OPTION_TLS_SERVER_SETTINGS = 0x001F0026,
    HRLN_OPTION_HTTPS_REDIRECT = 0x0020000D,
    HRLN_OPTION_DST_MINUTES = 0x0040000D,
};

constexpr uint32_t HRLN_CFG_MAX_SERVERS = 20;
constexpr uint32_t HRLN_CFG_MAX_HOSTNAMES = 10;
constexpr uint32_t HRLN_CFG_MAX_ADDRESSES = 10;
constexpr uint32_t HRLN_CFG_CERT_DEFAULTS = 15;
constexpr uint32_t HRLN_CFG_ROOT_SIZE = 511;
constexpr uint32_t HRLN_CFG_LANGUAGE_SIZE = 101;

// Flags of a configured server.
enum : uint16_t {
    HRLN_SERVER_FLAG_SECURE = 1,
    HRLN_SERVER_FLAG_ALTERNATE = 2,
};

// A host name a server answers for (its request's host header is checked).
struct HRLN_CORE_HOSTNAME {
    uint32_t bIgnoreCase;
    MSTR* pmstrHostname;
};

// One LISTEN entry of the SERVERS section. The strings belong to the record.
struct HRLN_CORE_SERVER_ENTRY {
    MSTR* pmstrAddress;
    uint16_t unPort;
    uint16_t unFlags;
    MSTR* pmstrId;
    MSTR* pmstrFamily;
    uint32_t unHostnameCount;
    HRLN_CORE_HOSTNAME aHostnames[HRLN_CFG_MAX_HOSTNAMES];
};

// The TLS server settings (option 0x001F0026): views of the document's text or
// of built-in texts; the certificate file is the null string when SERVER-
// CERTIFICATES names a store but no GenericCert.
struct HRLN_CORE_TLS_SETTINGS {
    MSTR mstrServerStore;
    MSTR mstrTrustedClientsStore;
    MSTR mstrServerCertificate;
};

// Answers of word 32 go into one pointer-width word at a_pOption: scalars by
// value (the signed time zone sign-extended), strings as const MSTR*, the root
// directories as const char* (null when empty), the address lists as MSTR* const*
// and the servers as HRLN_CORE_SERVER_ENTRY* with the count as length, the TLS
// settings as HRLN_CORE_TLS_SETTINGS* and the template as const MSTR*. The
// certificate common name, serial number and organisational unit (0x00120012,
// 0x001C0012, 0x00150012) are new strings on this platform: the caller frees
// them with the String service.
HRESULT32 HRLN_MCB_GetConfigOption(uint32_t a_unOptionCode, void* a_pOption, uint32_t* a_punLength);

// Typed form of an option query.
template <class T>
inline HRESULT32 HRLN_GetOption(MCB* a_pMCB, uint32_t a_unOptionCode, T* a_pValue, uint32_t* a_punLength = nullptr)
{
    static_assert(sizeof(T) == sizeof(uintptr_t), "options are answered in one pointer-width word");
    return a_pMCB->GetConfigOption(a_unOptionCode, a_pValue, a_punLength);
}

// ---- MCB words of the configuration ---------------------------------------------
HRESULT32 HRLN_CORE_FindErrorNode(uint32_t a_unCode, uint32_t a_unSubCode, uint32_t a_bCustom, HRLN_STRARG a_strName,
                                  HRLN_XML_PT_internalNode** a_pndeErrorNode, uint32_t* a_pbNameMissing,
                                  uint32_t* a_pbFallbackUsed, const char** a_pstrCode, uint32_t* a_punCodeLen);
HRESULT32 HRLN_CORE_GetConfigBase(HRLN_STRARG a_strPackageName, HRLN_XML_PT_internalNode** a_pndeConfigBase);
HRESULT32 HRLN_CORE_FreeConfigBase(HRLN_XML_PT_internalNode** a_pndeConfigBase, uint32_t a_bSave);
HRLN_XML_PT_internalNode* HRLN_CORE_GetSystemSection(HRLN_STRARG a_strSectionName);
HRLN_XML_PT_internalNode* HRLN_CORE_GetRootNode();
HRLN_XML_PT_internalSheet* HRLN_CORE_GetConfigSheet();
HRESULT32 HRLN_CORE_GetConfigDoc(MSTR* a_pmstrXMLOrigXMLDoc);
HRESULT32 HRLN_CORE_CommitConfigXML();
// The value out is a new string the caller frees with the String service.
HRESULT32 HRLN_MCB_GetSetting(HRLN_STRARG a_mstrPath, HRLN_STRARG a_strDefault, MSTR** a_ppmstrValue);
HRESULT32 HRLN_MCB_GetNumberSetting(HRLN_STRARG a_mstrPath, size_t a_unDefault, size_t* a_punValue);
HRESULT32 HRLN_CORE_SetLanguage(HRLN_STRARG a_pmstrLanguage);
HRESULT32 HRLN_CORE_GetLanguage(char* a_pstrLanguage);
HRESULT32 HRLN_MCB_GetSystemRootDirectory(const char** a_pstrDirectory);
HRESULT32 HRLN_MCB_GetWWWRootDirectory(const char** a_pstrDirectory);
HRESULT32 HRLN_MCB_GetWebsitePrefix(MSTR* a_mstrWebSitePrefix);
HRESULT32 HRLN_MCB_GetConfigParam(HRLN_STRARG a_mstrParameterName, HRLN_OMU_VALUE* a_pParameterValue);
HRESULT32 HRLN_MCB_SetSystemRootDirectory(const char* a_strSystemRootDirectory);
HRESULT32 HRLN_MCB_SetWWWRootDirectory(const char* a_strWWWRootDirectory);
uint32_t HRLN_MCB_GetConnTimeout();

// The zone name of SERVER_TIME_ZONE (a view of the document; empty when unset).
HRESULT32 HRLN_CORE_GetServerTimeZone(MSTR* a_pmstrZoneName);
