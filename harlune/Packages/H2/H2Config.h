// The "h2" section of WebCfg.xml: whether HTTP/2 is offered, and the header
// lists of the HPACK encoder; and the package's answer to "GetHealthInfo".
#pragma once

#include "harlune/Packages/H2/Hpack.h"

struct HRLN_XML_IF;
struct HRLN_HEALTH_INFO_REQUEST;

struct HRLN_H2_CONFIG {
    bool bActive;
    uint32_t unIncrementalCount;
    const HRLN_HPACK_FIELD* aIncremental;  // the built-in list or Mem copies
    uint32_t unNeverIndexedCount;
    const HRLN_HPACK_FIELD* aNeverIndexed;  // names only
    bool bOwnIncremental;                   // the lists were read (and are freed)
    bool bOwnNeverIndexed;
};

// Reads the section (a missing element keeps its default; an element without
// "Header" children keeps the default list).
HRESULT32 HRLN_H2_LoadConfig(const HRLN_XML_IF& a_xml, HRLN_H2_CONFIG* a_pConfig);
// Frees the lists that were read and sets the defaults again.
void HRLN_H2_FreeConfig(HRLN_H2_CONFIG* a_pConfig);
// Section "H2": {"active", "alwaysIncrementalHeaders", "neverIndexedHeaders"}
// under the key "configuration", and a "message" when HTTP/2 is inactive.
HRESULT32 HRLN_H2_HealthInfo(const HRLN_H2_CONFIG& a_config, HRLN_HEALTH_INFO_REQUEST* a_pRequest);
