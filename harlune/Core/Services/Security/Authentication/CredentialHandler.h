// The credential handler of outgoing requests: what the server presents when
// a server it calls asks for authentication, and the state of that exchange.
// Its operations stand in the authentication service's table (slots 23 to 39).
#pragma once

#include "harlune/Core/HarluneCore/HrlnMcb.h"

constexpr uint32_t HRLN_HTTPSEC_CREDENTIAL_TEXT = 101;  // 100 characters and the terminator

// The caller's callback, stored at creation and handed back unchanged.
using HRLN_HTTPSEC_PFN_AUTHENTICATE = HRLN_PFN_UNTYPED;

struct HRLN_HTTPSEC_CREDENTIAL_HANDLER {
    char strUsername[HRLN_HTTPSEC_CREDENTIAL_TEXT];
    char strPassword[HRLN_HTTPSEC_CREDENTIAL_TEXT];
    char* strHost;
    char* strAuthMethod;  // service name of the client method in use
    void* pInternalAuthValues;  // the client method's; released through its slot 6
    char* strResponseHeader;  // the server's authentication request
    HRLN_HTTPSEC_PFN_AUTHENTICATE cbAuthenticate;
};

HRESULT32 HRLN_HTTPSEC_CreateClientCredentialHandler(HRLN_HTTPSEC_PFN_AUTHENTICATE a_cbAuthenticate,
                                                     HRLN_HTTPSEC_CREDENTIAL_HANDLER** a_pCredentialHandler);
HRESULT32 HRLN_HTTPSEC_GetAuthenticateCallback(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler,
                                               HRLN_HTTPSEC_PFN_AUTHENTICATE* a_cbAuthenticate);
HRESULT32 HRLN_HTTPSEC_SetClientUsername(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler, const char* a_strClientUsername);
HRESULT32 HRLN_HTTPSEC_GetClientUsername(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler, const char** a_pstrClientUsername);
HRESULT32 HRLN_HTTPSEC_SetClientPassword(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler, const char* a_strClientPassword);
HRESULT32 HRLN_HTTPSEC_GetClientPassword(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler, const char** a_pstrClientPassword);
HRESULT32 HRLN_HTTPSEC_SetHost(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler, const char* a_strHost);
HRESULT32 HRLN_HTTPSEC_GetHost(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler, const char** a_pstrHost);
HRESULT32 HRLN_HTTPSEC_SetInternalAuthValues(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler, void* a_pInternalAuthValues);
HRESULT32 HRLN_HTTPSEC_GetInternalAuthValues(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler, void** a_pInternalAuthValues);
HRESULT32 HRLN_HTTPSEC_SetClientAuthMethod(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler, const char* a_strAuthMethod);
HRESULT32 HRLN_HTTPSEC_GetClientAuthMethod(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler, const char** a_pstrAuthMethod);
HRESULT32 HRLN_HTTPSEC_SetResponseHeader(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler, const char* a_strResponseHeader);
HRESULT32 HRLN_HTTPSEC_GetResponseHeader(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler, const char** a_pstrResponseHeader);
// Releases the exchange state (client method, its values, the server's header);
// keeps user name, password, host and callback.
HRESULT32 HRLN_HTTPSEC_ResetCredentialHandlerForReuse(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler);
// Releases everything, the credentials wiped first, and nulls the pointer.
HRESULT32 HRLN_HTTPSEC_FreeClientCredentialHandler(HRLN_HTTPSEC_CREDENTIAL_HANDLER** a_pCredentialHandler);
