// What the user database reads of a request block: who the client is, and
// a request header.
#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/XudbInternal.h"

HRLN_XUDB_CLIENT HRLN_XUDB_ClientOfRequest(ECB* a_pECB)
{
    HRLN_XUDB_CLIENT client{};
    if (a_pECB == nullptr) {
        return client;
    }
    if (HRLN_ECB_Method(a_pECB) == HRLN_ECB_METHOD_RUNTIME_CALL) {
        // A call from the runtime: its caller is the client (the id fills the
        // zeroed remote address), there is no request.
        client.pvClientId = &a_pECB->tRemoteAddr;
        client.unClientIdLength = sizeof(a_pECB->tRemoteAddr);
        return client;
    }
    client.pECB = a_pECB;
    client.pRemoteAddress = &a_pECB->tRemoteAddr;
    client.pvClientId = &a_pECB->tRemoteAddr;
    client.unClientIdLength = sizeof(a_pECB->tRemoteAddr);
    return client;
}

MSTR HRLN_XUDB_RequestHeader(ECB* a_pECB, const char* a_strName)
{
    MSTR mstrValue = MSTR_EMPTY_VIEW();
    if (a_pECB != nullptr && a_pECB->HTTP_GetHTTPHeader != nullptr) {
        a_pECB->HTTP_GetHTTPHeader(a_pECB->ConnId, a_strName, &mstrValue);
    }
    return mstrValue;
}
