// The TLS service "SSL" as the socket layer meets it: the operations it calls
// and the callbacks it hands over with every TLS connection block. Every event
// of a TLS socket passes through HRLN_SSL_SOCKCB, every send and receive through
// HRLN_SSL_Send and HRLN_SSL_Receive. Results carry the module id 0x011F.
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

struct HRLN_SL_Entry;
struct CertRecord;

// Callbacks of the socket layer given to a connection block (each checks the entry).
using HRLN_SL_PFN_ENTRY_CB = HRESULT32 (*)(HRLN_SL_Entry* a_pEntry);
using HRLN_SL_PFN_MODIFY_EVENT_CB = HRESULT32 (*)(HRLN_SL_Entry* a_pEntry, uint32_t a_bNeedRead);
using HRLN_SL_PFN_CLOSE_REQUEST_CB = HRESULT32 (*)(HRLN_SL_Entry* a_pEntry, uint32_t a_bListFlag);
// The entry's user callback: (entry, event, cookie, local port, TLS information).
// For a TLS connection the TLS information is the protocol the client chose by
// ALPN: 2 for "h2", else 1.
using HRLN_SL_PFN_SOCKCB = HRESULT32 (*)(HRLN_SL_Entry* a_pEntry, uint32_t a_unEvent, void* a_pCookie,
                                         uint16_t a_unLocalPort, uint32_t a_unIsTls);

// The settings record that other packages read and write: six switches of the
// server certificates, in this order.
struct HRLN_SSL_SETTINGS {
    uint32_t bValidateTime;
    uint32_t bValidateAlways;
    uint32_t bValidateConfig;
    uint32_t bAutoCreate;
    uint32_t bAutoCreateCACert;
    uint32_t bIgnoreForeignCerts;
};

// The 48-byte TLS configuration of a server record; the layer only copies it.
constexpr uint32_t HRLN_SSL_CONFIG_SIZE = 48;

struct HRLN_SSL_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    // 0: one event of a TLS socket with the entry's requested mask; negative on a
    // TLS failure, 0x6042 when an asynchronous send has finished.
    HRESULT32 (*SOCKCB)(HRLN_SL_Entry* a_pEntry, uint32_t a_unEvent, void* a_pBlock, uint32_t a_unRequested);
    int32_t (*Send)(void* a_pBlock, const void* a_pBuffer, int32_t a_nLength);                          // 1
    int32_t (*Receive)(void* a_pBlock, void* a_pBuffer, int32_t a_nSize, uint32_t a_unFlags);           // 2
    HRESULT32 (*CreateSSLConnCtx)(int32_t a_hRawSocket, HRLN_SL_PFN_SOCKCB a_pfnUserCB,
                                  HRLN_SL_PFN_ENTRY_CB a_pfnStartAsyncSend, HRLN_SL_PFN_ENTRY_CB a_pfnStopAsyncSend,
                                  HRLN_SL_PFN_MODIFY_EVENT_CB a_pfnModifyEvent,
                                  HRLN_SL_PFN_CLOSE_REQUEST_CB a_pfnCloseRequest, void* a_pCookie,
                                  uint16_t a_unLocalPort, HRLN_SL_Entry* a_pEntry, uint32_t a_unZero,
                                  const void* a_pTlsConfig, void** a_ppBlock);                           // 3
    // 4: frees the block and clears the pointer; 0xE684 while the block is still in use.
    HRESULT32 (*DeleteSSLConnCtx)(void** a_ppBlock);
    // 5: the verified client certificate; the handle stays the connection's.
    HRESULT32 (*GetClientCert)(void* a_pBlock, CertRecord** a_phCert);
    HRESULT32 (*ReinitSSLCertificates)(uint32_t a_unWhat);                                              // 6
    HRESULT32 (*GetNotification)(void* a_pBlock, uint32_t* a_punNotification);                         // 7
    HRESULT32 (*GetSettings)(HRLN_SSL_SETTINGS* a_pSettings);                                           // 8
    HRESULT32 (*SetSettings)(const HRLN_SSL_SETTINGS* a_pSettings);                                     // 9
    HRESULT32 (*ServerConfig)(const void* a_pTlsConfig, uint16_t a_unPort, const void* a_pAddress);     // 10
    HRESULT32 (*ClientConfig)(const void* a_pTlsConfig, uint32_t a_unSocketType, const void* a_pConfig); // 11
    HRESULT32 (*SetALPNPatterns)(uint32_t a_unCount, const char* const* a_astrNames);                   // 12
    HRESULT32 (*NotifyShutdown)();                                                                       // 13
};
HRLN_SLOT_CHECK(HRLN_SSL_IF, SOCKCB, 0);
HRLN_SLOT_CHECK(HRLN_SSL_IF, DeleteSSLConnCtx, 4);
HRLN_SLOT_CHECK(HRLN_SSL_IF, ServerConfig, 10);
HRLN_SLOT_CHECK(HRLN_SSL_IF, NotifyShutdown, 13);

// Starts the service and registers its table under the given name; called once
// by the socket layer's start-up.
HRESULT32 HRLN_SSL_InitService(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule);
