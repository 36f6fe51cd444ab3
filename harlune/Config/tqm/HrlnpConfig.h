// The platform's part of the server configuration: reading and writing
// WebCfg.xml, the built-in servers and the option answers the host decides
// (its ports win over the file, the drive names its certificates).
#pragma once

#include <cstdint>

#include "harlune/Core/HarluneCore/HrlnTypes.h"

struct HRLN_CORE_SERVER_CONFIG;

// What the port asks of the module's host integration. Without it the host
// has no ports (0) and no parameter texts.
struct HRLNP_HOST_CONFIG_IF {
    // The host's HTTP and HTTPS ports (p8987; HTTP 0 while only HTTPS is on).
    uint16_t (*pfnHttpPort)();
    uint16_t (*pfnHttpsPort)();
    // The text of a text parameter of drive object 1, NUL-terminated; false
    // when it cannot be read.
    bool (*pfnParamText)(uint16_t a_unParam, char* a_strBuffer, uint32_t a_unSize);
};
void HRLNP_SetHostConfig(const HRLNP_HOST_CONFIG_IF* a_pHost);
uint16_t HRLNP_GetHostHttpPort();
uint16_t HRLNP_GetHostHttpsPort();

// a_unFromFile 1: WebCfg.xml of the system root, as a text the caller frees
// with HRLNP_FreeConfigXML; 0: a copy of the built-in text (empty), 0x60630040.
HRESULT32 HRLNP_ReadConfigXML(char** a_pstrXMLDoc, uint32_t a_unFromFile);
// Writes the text to a temporary file beside the named one and then puts it
// in its place: the named file is never left half-written.
HRESULT32 HRLNP_WriteConfigXML(const char* a_strWebCfgXML, const char* a_strFileName);
void HRLNP_FreeConfigXML(char** a_pstrXMLDoc);
// A whole file into a new NUL-terminated text of the Mem service.
HRESULT32 HRLN_ReadXMLFile(char** a_pstrText, const char* a_strPath);
// The three servers used when the configuration names none: HTTP and HTTPS on
// every address at the host's ports, HTTP on the loopback address at 5001.
HRESULT32 HRLNP_DefaultServers(HRLN_CORE_SERVER_CONFIG* a_pConfig);
// Lets the host's values replace an option answer of the configuration.
HRESULT32 HRLNP_GetConfigOption(uint32_t a_unOptionCode, void* a_pOption, uint32_t* a_punLength);
