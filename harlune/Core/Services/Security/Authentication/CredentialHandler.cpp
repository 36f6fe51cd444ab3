// The credential handler of outgoing requests: user name and password held in
// the record, host, client method and the server's header as own copies.
#include "harlune/Core/Services/Security/Authentication/CredentialHandler.h"

#include <cstring>

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/Services/Security/Authentication/AuthenticationInternal.h"

namespace {

// Results from here carry the credential handler's module id instead of MODULE_SECURITY, which
// tells a caller where an error arose.
constexpr uint16_t MODULE = MODULE_CREDENTIAL_HANDLER;
constexpr HRESULT32 CRED_OK = HRLN_RESULT(ST_OK, MODULE);
// Also the answer for a user name or password that is too long, and for freeing a handler that is
// already null.
constexpr HRESULT32 CRED_NULL = HRLN_RESULT(ST_NULL_PARAM, MODULE);

// Replaces an own copy: the previous one is freed first, a failing copy leaves null.
HRESULT32 ReplaceCopy(char** a_pstrField, const char* a_strValue)
{
    // Because the old copy goes first, the new value must not be the pointer that the matching
    // getter returned: it would be read after it was freed.
    HRLN_HTTPSEC_Mem()->Delete(reinterpret_cast<void**>(a_pstrField));
    *a_pstrField = HRLN_HTTPSEC_Mem()->NewString(a_strValue);
    return *a_pstrField != nullptr ? CRED_OK : HRLN_RESULT(ST_NO_MEMORY, MODULE);
}

// A credential fits its fixed field with the terminator.
bool FitsField(const char* a_strValue, const char (&a_field)[HRLN_HTTPSEC_CREDENTIAL_TEXT])
{
    // The strict comparison keeps one byte for the terminator: a text exactly as long as the field
    // is refused, one character less fits. The parameter is a reference to the array, since sizeof
    // on a plain pointer would give the pointer's size.
    return std::strlen(a_strValue) < sizeof(a_field);
}

// Clears the whole field and not just the text up to its terminator. explicit_bzero is used
// because a compiler may drop an ordinary memset on memory that is freed right afterwards.
void Wipe(char (&a_field)[HRLN_HTTPSEC_CREDENTIAL_TEXT])
{
    explicit_bzero(a_field, sizeof(a_field));
}

}  // namespace

// The record starts zeroed, so both credentials are empty strings and host, method and header are
// null until they are set. The callback is stored unchecked and may be null. The caller owns the
// handler and ends it with HRLN_HTTPSEC_FreeClientCredentialHandler.
HRESULT32 HRLN_HTTPSEC_CreateClientCredentialHandler(HRLN_HTTPSEC_PFN_AUTHENTICATE a_cbAuthenticate,
                                                     HRLN_HTTPSEC_CREDENTIAL_HANDLER** a_pCredentialHandler)
{
    HRLN_GUARD_PTR(MODULE, a_pCredentialHandler);
    *a_pCredentialHandler = static_cast<HRLN_HTTPSEC_CREDENTIAL_HANDLER*>(
        HRLN_HTTPSEC_Mem()->NewZeroed(sizeof(HRLN_HTTPSEC_CREDENTIAL_HANDLER)));
    if (*a_pCredentialHandler == nullptr) {
        HRLN_FAIL_MEMORY(MODULE, "*a_pCredentialHandler");
    }
    (*a_pCredentialHandler)->cbAuthenticate = a_cbAuthenticate;
    return CRED_OK;
}

HRESULT32 HRLN_HTTPSEC_GetAuthenticateCallback(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler,
                                               HRLN_HTTPSEC_PFN_AUTHENTICATE* a_cbAuthenticate)
{
    HRLN_GUARD_PTR(MODULE, a_pCredentialHandler);
    HRLN_GUARD_PTR(MODULE, a_cbAuthenticate);
    *a_cbAuthenticate = a_pCredentialHandler->cbAuthenticate;
    return CRED_OK;
}

HRESULT32 HRLN_HTTPSEC_SetClientUsername(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler, const char* a_strClientUsername)
{
    HRLN_GUARD_PTR(MODULE, a_pCredentialHandler);
    HRLN_GUARD_PTR(MODULE, a_strClientUsername);
    if (!FitsField(a_strClientUsername, a_pCredentialHandler->strUsername)) {
        HRLN_FAIL(HRLN_LVL_PARAM, CRED_NULL,
                  "HRLN_strlen(a_strClientUsername) >= sizeof(a_pCredentialHandler->strUsername) was TRUE:\n"
                  "    HRLN_HTTP_CredentialHandler: Username too long!\n");
    }
    // The length check above is what bounds this copy; keep the two together.
    std::strcpy(a_pCredentialHandler->strUsername, a_strClientUsername);
    return CRED_OK;
}

// Gives a pointer into the record, not a copy: it shows later changes and ends with the handler.
// Without a user name it is an empty string, not null.
HRESULT32 HRLN_HTTPSEC_GetClientUsername(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler, const char** a_pstrClientUsername)
{
    HRLN_GUARD_PTR(MODULE, a_pCredentialHandler);
    HRLN_GUARD_PTR(MODULE, a_pstrClientUsername);
    *a_pstrClientUsername = a_pCredentialHandler->strUsername;
    return CRED_OK;
}

// The length is checked before anything is wiped, so a refused password leaves the previous one in
// place. The wipe also means that the argument must not point into the field itself.
HRESULT32 HRLN_HTTPSEC_SetClientPassword(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler, const char* a_strClientPassword)
{
    HRLN_GUARD_PTR(MODULE, a_pCredentialHandler);
    HRLN_GUARD_PTR(MODULE, a_strClientPassword);
    if (!FitsField(a_strClientPassword, a_pCredentialHandler->strPassword)) {
        HRLN_FAIL(HRLN_LVL_PARAM, CRED_NULL,
                  "HRLN_strlen(a_strClientPassword) >= sizeof(a_pCredentialHandler->strPassword) was TRUE:\n"
                  "    HRLN_HTTP_CredentialHandler: Password too long!\n");
    }
    // The previous password leaves no tail behind a shorter one.
    Wipe(a_pCredentialHandler->strPassword);
    std::strcpy(a_pCredentialHandler->strPassword, a_strClientPassword);
    return CRED_OK;
}

HRESULT32 HRLN_HTTPSEC_GetClientPassword(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler, const char** a_pstrClientPassword)
{
    HRLN_GUARD_PTR(MODULE, a_pCredentialHandler);
    HRLN_GUARD_PTR(MODULE, a_pstrClientPassword);
    *a_pstrClientPassword = a_pCredentialHandler->strPassword;
    return CRED_OK;
}

HRESULT32 HRLN_HTTPSEC_SetHost(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler, const char* a_strHost)
{
    HRLN_GUARD_PTR(MODULE, a_pCredentialHandler);
    HRLN_GUARD_PTR(MODULE, a_strHost);
    return ReplaceCopy(&a_pCredentialHandler->strHost, a_strHost);
}

// Null until a host is set. The pointer is the handler's own copy and becomes invalid with the
// next HRLN_HTTPSEC_SetHost or when the handler is freed.
HRESULT32 HRLN_HTTPSEC_GetHost(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler, const char** a_pstrHost)
{
    HRLN_GUARD_PTR(MODULE, a_pCredentialHandler);
    HRLN_GUARD_PTR(MODULE, a_pstrHost);
    *a_pstrHost = a_pCredentialHandler->strHost;
    return CRED_OK;
}

// Stores the pointer itself. The reset later hands it to the method named in strAuthMethod for
// release, so the values must come from that method and stay valid until then. Null is refused
// here; only the reset clears the field.
HRESULT32 HRLN_HTTPSEC_SetInternalAuthValues(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler, void* a_pInternalAuthValues)
{
    HRLN_GUARD_PTR(MODULE, a_pCredentialHandler);
    HRLN_GUARD_PTR(MODULE, a_pInternalAuthValues);
    a_pCredentialHandler->pInternalAuthValues = a_pInternalAuthValues;
    return CRED_OK;
}

HRESULT32 HRLN_HTTPSEC_GetInternalAuthValues(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler, void** a_pInternalAuthValues)
{
    HRLN_GUARD_PTR(MODULE, a_pCredentialHandler);
    HRLN_GUARD_PTR(MODULE, a_pInternalAuthValues);
    *a_pInternalAuthValues = a_pCredentialHandler->pInternalAuthValues;
    return CRED_OK;
}

// The name is more than a label: the reset looks the service up by it to release the internal
// values. Changing it while values are stored would hand them to a different method.
HRESULT32 HRLN_HTTPSEC_SetClientAuthMethod(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler, const char* a_strAuthMethod)
{
    HRLN_GUARD_PTR(MODULE, a_pCredentialHandler);
    HRLN_GUARD_PTR(MODULE, a_strAuthMethod);
    return ReplaceCopy(&a_pCredentialHandler->strAuthMethod, a_strAuthMethod);
}

// Null before a method is set and again after a reset, so callers must expect it.
HRESULT32 HRLN_HTTPSEC_GetClientAuthMethod(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler, const char** a_pstrAuthMethod)
{
    HRLN_GUARD_PTR(MODULE, a_pCredentialHandler);
    HRLN_GUARD_PTR(MODULE, a_pstrAuthMethod);
    *a_pstrAuthMethod = a_pCredentialHandler->strAuthMethod;
    return CRED_OK;
}

HRESULT32 HRLN_HTTPSEC_SetResponseHeader(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler, const char* a_strResponseHeader)
{
    HRLN_GUARD_PTR(MODULE, a_pCredentialHandler);
    HRLN_GUARD_PTR(MODULE, a_strResponseHeader);
    return ReplaceCopy(&a_pCredentialHandler->strResponseHeader, a_strResponseHeader);
}

// The copy lasts until the next header is set or the handler is reset, and is null after a reset.
HRESULT32 HRLN_HTTPSEC_GetResponseHeader(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler, const char** a_pstrResponseHeader)
{
    HRLN_GUARD_PTR(MODULE, a_pCredentialHandler);
    HRLN_GUARD_PTR(MODULE, a_pstrResponseHeader);
    *a_pstrResponseHeader = a_pCredentialHandler->strResponseHeader;
    return CRED_OK;
}

// Drops what belongs to one authentication exchange, namely method, internal values and server
// header. Callback, user name, password and host stay, so the handler can serve the next request
// without being set up again.
HRESULT32 HRLN_HTTPSEC_ResetCredentialHandlerForReuse(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler)
{
    HRLN_GUARD_PTR(MODULE, a_pCredentialHandler);
    // Both are needed: only the method knows how to free its values, and without values there is
    // nothing to look it up for.
    if (a_pCredentialHandler->strAuthMethod != nullptr && a_pCredentialHandler->pInternalAuthValues != nullptr) {
        const HRLN_AUTH_METHOD_IF* pMethod = nullptr;
        const HRESULT32 result = HRLN_LookUp(HRLN_g_pMCB, a_pCredentialHandler->strAuthMethod, &pMethod);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_WARNING, result, "Service '%s' not found.\n", a_pCredentialHandler->strAuthMethod);
        }
        // The slot is optional for a method.
        if (pMethod->FreeInternalAuthValues != nullptr) {
            pMethod->FreeInternalAuthValues(&a_pCredentialHandler->pInternalAuthValues);
        }
        // Set to null whatever the method did with the pointer, so that a second reset cannot
        // release the same values again.
        a_pCredentialHandler->pInternalAuthValues = nullptr;
        // Gives back the reference taken by the lookup. It needs the method's name, which is why
        // the name is deleted only afterwards.
        HRLN_Free(HRLN_g_pMCB, a_pCredentialHandler->strAuthMethod, &pMethod);
    }
    HRLN_HTTPSEC_Mem()->Delete(reinterpret_cast<void**>(&a_pCredentialHandler->strAuthMethod));
    HRLN_HTTPSEC_Mem()->Delete(reinterpret_cast<void**>(&a_pCredentialHandler->strResponseHeader));
    return CRED_OK;
}

// Takes the address of the caller's pointer and sets it to null, so a repeated call with the same
// variable answers CRED_NULL and frees nothing twice.
HRESULT32 HRLN_HTTPSEC_FreeClientCredentialHandler(HRLN_HTTPSEC_CREDENTIAL_HANDLER** a_pCredentialHandler)
{
    HRLN_GUARD_PTR(MODULE, a_pCredentialHandler);
    HRLN_HTTPSEC_CREDENTIAL_HANDLER* pHandler = *a_pCredentialHandler;
    if (pHandler == nullptr) {
        return CRED_NULL;
    }
    // Must run while the record is intact, as it reads the method's name and the internal values
    // from it.
    HRLN_HTTPSEC_ResetCredentialHandlerForReuse(pHandler);
    // The reset keeps the host for reuse, so it has to be freed here.
    HRLN_HTTPSEC_Mem()->Delete(reinterpret_cast<void**>(&pHandler->strHost));
    // The credentials do not outlive the handler in freed memory.
    Wipe(pHandler->strUsername);
    Wipe(pHandler->strPassword);
    HRLN_HTTPSEC_Mem()->Free(pHandler);
    *a_pCredentialHandler = nullptr;
    return CRED_OK;
}
