// The operations of the authentication service: the method registries, the
// user search of a request, the needs-authentication answer and the
// authorisation of outgoing requests.
#include <cstring>
#include <span>

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/Services/Security/Authentication/AuthenticationInternal.h"

namespace {

// The caller's completion and cookie while a user search may finish later.
struct HRLN_HTTPSEC_ASYNC_COOKIE {
    // May be null; the completion step then just frees the login object and this cookie.
    HRLN_HTTPSEC_PFN_AUTH_COMPLETE pfnComplete;
    void* pvCookie;
};

using HTTPSEC_REGISTRY = std::span<HRLN_HTTPSEC_METHOD>;

// Registers the service of that name in a registry; the texts name the
// registry in the failure records.
HRESULT32 HTTPSEC_AddMethod(HTTPSEC_REGISTRY a_registry, const char* a_strServiceName, const char* a_strSlotsName, const char* a_strFull,
                            const char* a_strCaller)
{
    // The look-up takes a reference. It stays with the slot that is filled below; the other ways
    // out after a successful look-up give it back.
    const HRLN_AUTH_METHOD_IF* pMethod = nullptr;
    const HRESULT32 hrLookUp = HRLN_LookUp(HRLN_g_pMCB, a_strServiceName, &pMethod);
    if (HRLN_IS_ERROR(hrLookUp)) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, a_strCaller, hrLookUp, "Service '%s' not found.\n", a_strServiceName);
    }
    // The answers below carry the module number of the look-up's result, not MODULE_SECURITY.
    const uint16_t unModule = HRLN_MODULE(hrLookUp);
    for (HRLN_HTTPSEC_METHOD& entry : a_registry) {
        // Slots fill from the front, so the first one without a name ends the used part. A
        // duplicate would lie before it and has been met by then.
        if (entry.strName == nullptr) {
            // The registry owns this name and HTTPSEC_FreeRegistry releases it. If the allocation
            // fails, the null leaves the slot free.
            entry.strName = HRLN_HTTPSEC_Mem()->NewString(a_strServiceName);
            if (entry.strName == nullptr) {
                HRLN_BAILOUT_AS(HRLN_LVL_PARAM, a_strCaller, HRLN_RESULT(ST_NO_MEMORY, unModule), " Memory Error:%s[unIndex]\n",
                                a_strSlotsName);
                HRLN_Free(HRLN_g_pMCB, a_strServiceName, &pMethod);
                return HRLN_RESULT(ST_NO_MEMORY, unModule);
            }
            entry.pMethod = pMethod;  // held until clean-up
            return HRLN_RESULT(ST_OK, unModule);
        }
        // Duplicates are recognised by table, not by name. The slot already holds a reference, so
        // the new one goes back: the same name is answered with ST_IGNORED, another name for the
        // same table is refused.
        if (entry.pMethod == pMethod) {
            HRLN_Free(HRLN_g_pMCB, a_strServiceName, &pMethod);
            if (std::strcmp(entry.strName, a_strServiceName) == 0) {
                return HRLN_RESULT(ST_IGNORED, unModule);
            }
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_SECURITY, "Service vTable already registered but with a different name, thats forbidden.\n");
            return HRLN_RESULT(ST_NOT_INITIALIZED, unModule);
        }
    }
    // Reached when each slot holds some other table.
    HRLN_LOG(HRLN_LVL_WARNING, MODULE_SECURITY, "No more slots to add algorithm, increase %s.\n", a_strFull);
    HRLN_Free(HRLN_g_pMCB, a_strServiceName, &pMethod);
    return HRLN_RESULT(ST_NO_MEMORY, unModule);
}

void HTTPSEC_FreeRegistry(HTTPSEC_REGISTRY a_registry)
{
    for (HRLN_HTTPSEC_METHOD& entry : a_registry) {
        if (entry.strName != nullptr) {
            // Without the MCB neither the service nor the name can be given back; the slot is only
            // cleared.
            if (HRLN_g_pMCB != nullptr) {
                // The service is released by name, so the name has to be freed after it.
                HRLN_Free(HRLN_g_pMCB, entry.strName, &entry.pMethod);
                HRLN_HTTPSEC_Mem()->Free(entry.strName);
            }
        }
        entry = HRLN_HTTPSEC_METHOD{};
    }
}

// The method's own part of a login object, before another method is asked.
void HTTPSEC_FreeMethodPart(HRLN_AUTH_USER_CREDENTIALS* a_pCredentials, uintptr_t a_unSecond)
{
    // Clearing both pointers afterwards makes a second call on the same object do nothing. A copy
    // of the object still holds the old pointers, so only one of two copies may be passed here.
    if (a_pCredentials->pMethod != nullptr && a_pCredentials->pMethod->FreeCredentials != nullptr) {
        a_pCredentials->pMethod->FreeCredentials(a_pCredentials, a_unSecond);
    }
    a_pCredentials->pMethod = nullptr;
    a_pCredentials->pUserCredentials = nullptr;
}

// A user whose password must change is announced; a subscriber that takes the
// request clears the request-block pointer it is given.
bool HTTPSEC_RequestTakenForPasswordChange(ECB* a_pECB)
{
    // The user database is asked last, when there is a user and a hook that could announce the
    // result.
    if (a_pECB->hUser == 0 || HRLN_HTTPSEC_g_pHook == nullptr || HRLN_HTTPSEC_g_hMustChangePassword == nullptr ||
        HRLN_HTTPSEC_Udb().MustChangePassword(a_pECB->hUser) == 0) {
        return false;
    }
    // The subscriber gets a local copy of the pointer, so clearing it is seen here and leaves the
    // caller's own pointer alone.
    ECB* pECB = a_pECB;
    HRLN_HTTPSEC_g_pHook->Call(HRLN_HTTPSEC_g_hMustChangePassword, &pECB);
    return pECB == nullptr;
}

}  // namespace

void HRLN_HTTPSEC_FreeMethods()
{
    HTTPSEC_FreeRegistry(HRLN_HTTPSEC_g_aMethods);
    HTTPSEC_FreeRegistry(HRLN_HTTPSEC_g_aClientMethods);
}

// Adds to the registry used for incoming requests. The order of these calls is the order in which
// HRLN_HTTPSEC_SearchAuthentication tries the methods.
HRESULT32 HRLN_HTTPSEC_AddAuthenticationMethod(const char* a_strServiceName)
{
    HRLN_GUARD_RUNNING(MODULE_SECURITY, HRLN_HTTPSEC_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_strServiceName);
    return HTTPSEC_AddMethod(HRLN_HTTPSEC_g_aMethods, a_strServiceName, "HRLN_HTTPSEC_g_astrAuthenticationMethod",
                             "HRLN_AUTH_MAX_AUTH_METHODS", __func__);
}

// Adds to the separate registry that HRLN_HTTPSEC_AddAuthRequestHeader goes through for outgoing
// requests.
HRESULT32 HRLN_HTTPSEC_AddClientAuthenticationMethod(const char* a_strServiceName)
{
    HRLN_GUARD_RUNNING(MODULE_SECURITY, HRLN_HTTPSEC_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_strServiceName);
    return HTTPSEC_AddMethod(HRLN_HTTPSEC_g_aClientMethods, a_strServiceName, "HRLN_HTTPSEC_g_astrClientAuthenticationMethod",
                             "HRLN_AUTH_MAX_CLIENT_AUTH_METHODS", __func__);
}

// The table is lent without a reference of its own and holds until HRLN_HTTPSEC_FreeMethods. Names
// are compared with case, and if none matches *a_ppMethod keeps its value.
HRESULT32 HRLN_HTTPSEC_GetAuthMethod(const char* a_strName, const HRLN_AUTH_METHOD_IF** a_ppMethod)
{
    HRLN_GUARD_RUNNING(MODULE_SECURITY, HRLN_HTTPSEC_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_strName);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_ppMethod);
    for (const HRLN_HTTPSEC_METHOD& entry : HRLN_HTTPSEC_g_aMethods) {
        if (entry.strName == nullptr) {
            break;
        }
        if (std::strcmp(entry.strName, a_strName) == 0) {
            *a_ppMethod = entry.pMethod;
            return HTTPSEC_OK;
        }
    }
    return HTTPSEC_NOT_FOUND;
}

HRESULT32 HRLN_HTTPSEC_SendNeedsAuth_Response(ECB** a_ppECB, const char* a_strRealm, const char* a_strMethod)
{
    HRLN_GUARD_RUNNING(MODULE_SECURITY, HRLN_HTTPSEC_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_ppECB);
    HRLN_GUARD_PTR(MODULE_SECURITY, *a_ppECB);
    const char* strMethod = a_strMethod != nullptr && *a_strMethod != '\0' ? a_strMethod : HRLN_HTTPSEC_DEFAULT_METHOD;
    const HRLN_AUTH_METHOD_IF* pMethod = nullptr;
    // A method without SendNeedsAuth counts as not found. The look-up must come first, since
    // pMethod is null when it fails.
    if (HRLN_IS_ERROR(HRLN_HTTPSEC_GetAuthMethod(strMethod, &pMethod)) || pMethod->SendNeedsAuth == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, HTTPSEC_NOT_FOUND, "Authentication algorithm '%s' not found.\n", strMethod);
    }
    // Only a null realm is replaced by the default; an empty one is passed on, unlike an empty
    // method name.
    return HRLN_RETAG(pMethod->SendNeedsAuth(a_ppECB, a_strRealm != nullptr ? a_strRealm : HRLN_HTTPSEC_DEFAULT_REALM), MODULE_SECURITY);
}

// Asks the registered methods in turn for credentials and starts a login with what they find. A
// search that ends within this call answers through the return value; a_pfnComplete is reached
// through HRLN_HTTPSEC_AsyncAuthCompleted. The login object and the cookie are freed here, unless
// the login finishes later and takes them over.
HRESULT32 HRLN_HTTPSEC_SearchAuthentication(ECB* a_pECB, const char* a_strAuthInfo, HRLN_HTTPSEC_PFN_AUTH_COMPLETE a_pfnComplete,
                                            void* a_pvCookie)
{
    HRLN_GUARD_RUNNING(MODULE_SECURITY, HRLN_HTTPSEC_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pECB);
    // Most requests carry no credentials: the login object and the completion's
    // cookie are allocated only once a method has found some.
    HRLN_AUTH_USER_CREDENTIALS found{};
    found.pECB = a_pECB;
    HRLN_AUTH_USER_CREDENTIALS* pActualUserCredentials = nullptr;
    HRLN_HTTPSEC_ASYNC_COOKIE* pAsyncCookie = nullptr;

    // Stays the answer if no method is registered or none can search.
    HRESULT32 result = HTTPSEC_NOT_FOUND;
    bool bUserSearched = false;
    for (const HRLN_HTTPSEC_METHOD& entry : HRLN_HTTPSEC_g_aMethods) {
        if (entry.strName == nullptr) {
            break;
        }
        if (entry.pMethod->Search == nullptr) {
            continue;
        }
        HRESULT32 hrMethod = HRLN_RETAG(entry.pMethod->Search(a_pECB, a_strAuthInfo, &found), MODULE_SECURITY);
        if (HRLN_IS_ERROR(hrMethod)) {
            // Kept in case no later method does better: if all of them fail, the caller sees the
            // error of the last one asked.
            result = hrMethod;
            continue;
        }
        // From here the method's credentials are in the login object and go with it.
        found.strMethodName = entry.strName;
        found.pMethod = entry.pMethod;
        if (HRLN_HAS_STATUS(hrMethod, ST_HANDLED)) {
            result = HTTPSEC_HANDLED;  // the method answered the request itself
            // Set when an earlier method found credentials but its login failed. Without such an
            // object, the last branch of the function frees the method part from found itself.
            if (pActualUserCredentials != nullptr) {
                *pActualUserCredentials = found;  // freed with it below
            }
            break;
        }
        // Allocated once and used again if this login fails and a later method finds credentials.
        if (pActualUserCredentials == nullptr) {
            pActualUserCredentials = static_cast<HRLN_AUTH_USER_CREDENTIALS*>(HRLN_HTTPSEC_Mem()->New(sizeof(HRLN_AUTH_USER_CREDENTIALS)));
            pAsyncCookie = pActualUserCredentials != nullptr
                               ? static_cast<HRLN_HTTPSEC_ASYNC_COOKIE*>(HRLN_HTTPSEC_Mem()->New(sizeof(HRLN_HTTPSEC_ASYNC_COOKIE)))
                               : nullptr;
            // Covers both allocations, since the cookie is not attempted without the login object.
            // The method part is still only in found, so it is freed from there.
            if (pAsyncCookie == nullptr) {
                HTTPSEC_FreeMethodPart(&found, 0);
                if (pActualUserCredentials != nullptr) {
                    HRLN_HTTPSEC_Mem()->Free(pActualUserCredentials);
                    HRLN_FAIL_MEMORY(MODULE_SECURITY, "pAsyncCookie");
                }
                HRLN_FAIL_MEMORY(MODULE_SECURITY, "pActualUserCredentials");
            }
            *pAsyncCookie = {a_pfnComplete, a_pvCookie};
        }
        *pActualUserCredentials = found;
        // The login gets this service's own completion, with the caller's packed in the cookie, so
        // that a late result also passes through the clean-up there.
        hrMethod = HRLN_HTTPSEC_Udb().StartLoginProcess(
            pActualUserCredentials, HRLN_HTTPSEC_AsyncAuthCompleted, pAsyncCookie, &a_pECB->hUser);
        if (HRLN_IS_ERROR(hrMethod)) {
            result = HRLN_RETAG(hrMethod, MODULE_SECURITY);
            // the next method's search must not take over this one's credentials
            HTTPSEC_FreeMethodPart(pActualUserCredentials, 0);
            // Copies the cleared pointers back; otherwise found would still refer to the
            // credentials just freed. The request block pointer survives for the next search.
            found = *pActualUserCredentials;
            continue;
        }
        if (HRLN_HAS_STATUS(hrMethod, ST_LATER)) {
            return HTTPSEC_LATER;  // the login object and the cookie belong to the completion now
        }
        // Remembered for the rest of the request; HRLN_HTTPSEC_FNC_PathToLogoffPage takes the
        // logoff page from it.
        a_pECB->pAuthMethod = entry.pMethod;
        HRLN_HTTPSEC_Udb().SetAuthInfo(
            a_pECB->hUser, entry.strName, (a_pECB->unFlags & HRLN_FLAG_TLS) != 0 ? 1u : 0u, entry.pMethod);
        HRLN_HTTPSEC_Udb().TriggerUserHandle(a_pECB->hUser);
        result = HRLN_RETAG(hrMethod, MODULE_SECURITY);
        bUserSearched = true;
        break;
    }
    if (bUserSearched && HTTPSEC_RequestTakenForPasswordChange(a_pECB)) {
        // The login itself is done, but a subscriber has taken the request, so the caller is told
        // to wait instead of going on with it.
        result = HTTPSEC_LATER;
    }
    // The cookie exists whenever the login object does, because a failed allocation has returned
    // above.
    if (pActualUserCredentials != nullptr) {
        HRLN_HTTPSEC_FreeUserCred(&pActualUserCredentials, 0);
        HRLN_HTTPSEC_Mem()->Free(pAsyncCookie);
    } else {
        HTTPSEC_FreeMethodPart(&found, 0);
    }
    return result;
}

// Ends a login that was answered with ST_LATER: passes the result to the caller's completion, then
// frees the login object and the cookie. It does not test for shutdown, so a login still pending
// then is cleaned up as well.
HRESULT32 HRLN_HTTPSEC_AsyncAuthCompleted(void* a_pvCookie, HRLN_AUTH_USER_CREDENTIALS* a_pCredentials, HRESULT32 a_hrStatus,
                                          HRLN_USER_HANDLE a_hUser)
{
    // Without the cookie nobody can be told, but the login object is still owned here and is freed
    // before the error is returned.
    if (a_pvCookie == nullptr) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, HRLN_RESULT(ST_NULL_PARAM, MODULE_SECURITY), " Null Parameter: a_pvCookie\n");
        HRLN_HTTPSEC_FreeUserCred(&a_pCredentials, 0);
        return HRLN_RESULT(ST_NULL_PARAM, MODULE_SECURITY);
    }
    auto* pAsyncCookie = static_cast<HRLN_HTTPSEC_ASYNC_COOKIE*>(a_pvCookie);
    // Copied out and cleared first, so the cookie no longer names the completion while that runs.
    const HRLN_HTTPSEC_ASYNC_COOKIE cookie = *pAsyncCookie;
    *pAsyncCookie = {};
    if (cookie.pfnComplete != nullptr) {
        // The credentials are freed right after this returns, so the completion has to copy
        // whatever it wants to keep.
        cookie.pfnComplete(cookie.pvCookie, a_pCredentials, a_hrStatus, a_hUser);
    }
    HRLN_HTTPSEC_FreeUserCred(&a_pCredentials, 0);
    HRLN_HTTPSEC_Mem()->Free(pAsyncCookie);
    return HTTPSEC_OK;
}

HRESULT32 HRLN_HTTPSEC_FreeUserCred(HRLN_AUTH_USER_CREDENTIALS** a_ppActualUserCredentials, uintptr_t a_unSecond)
{
    HRLN_GUARD_PTR(MODULE_SECURITY, a_ppActualUserCredentials);
    HRLN_GUARD_PTR(MODULE_SECURITY, *a_ppActualUserCredentials);
    // The method's part goes first, because its FreeCredentials is given the whole login object.
    // a_unSecond is only passed through to it.
    HTTPSEC_FreeMethodPart(*a_ppActualUserCredentials, a_unSecond);
    HRLN_HTTPSEC_Mem()->Free(*a_ppActualUserCredentials);
    *a_ppActualUserCredentials = nullptr;
    return HTTPSEC_OK;
}

// Adds the authorisation for a request to a server that has answered before. The first time a
// method is chosen by that answer's header; once one is recorded on the credential handler, later
// calls stay with it.
HRESULT32 HRLN_HTTPSEC_AddAuthRequestHeader(HRLN_HTTPSEC_CREDENTIAL_HANDLER* a_pCredentialHandler,
                                            const HRLN_SOCKADDR* a_pssRemoteAddress, char* a_strRequestHeader, uintptr_t a_unFourth)
{
    HRLN_GUARD_RUNNING(MODULE_SECURITY, HRLN_HTTPSEC_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pCredentialHandler);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_strRequestHeader);
    HRLN_GUARD_PTR(MODULE_SECURITY, a_pssRemoteAddress);
    const HRLN_AUTHENTICATION_IF& self = HRLN_HTTPSEC_g_Interface;
    const char* strResponseHeader = nullptr;
    // The methods are chosen by this header, so without it there is nothing to go on.
    if (HRLN_IS_ERROR(self.GetResponseHeader(a_pCredentialHandler, &strResponseHeader)) || strResponseHeader == nullptr) {
        return HTTPSEC_NOT_FOUND;
    }
    HRESULT32 result = HTTPSEC_NOT_FOUND;
    const char* strInUse = nullptr;
    // An empty name means no method is recorded yet. A recorded name that is no longer registered
    // gives HTTPSEC_NOT_FOUND; the other methods are not tried in its place.
    if (!HRLN_IS_ERROR(self.GetClientAuthMethod(a_pCredentialHandler, &strInUse)) && strInUse != nullptr && *strInUse != '\0') {
        // the exchange goes on with the method that answered the server before
        for (const HRLN_HTTPSEC_METHOD& entry : HRLN_HTTPSEC_g_aClientMethods) {
            if (entry.strName != nullptr && std::strcmp(entry.strName, strInUse) == 0 && entry.pMethod->AddAuthHeader != nullptr) {
                result = HRLN_RETAG(entry.pMethod->AddAuthHeader(a_pCredentialHandler, a_pssRemoteAddress, a_strRequestHeader, a_unFourth),
                                    MODULE_SECURITY);
            }
        }
        return result;
    }
    for (const HRLN_HTTPSEC_METHOD& entry : HRLN_HTTPSEC_g_aClientMethods) {
        if (entry.strName == nullptr) {
            break;
        }
        // Both are needed: SearchClient to recognise the server's header and AddAuthHeader to
        // answer it.
        if (entry.pMethod->SearchClient == nullptr || entry.pMethod->AddAuthHeader == nullptr) {
            continue;
        }
        result = HRLN_RETAG(entry.pMethod->SearchClient(strResponseHeader), MODULE_SECURITY);
        if (HRLN_IS_ERROR(result)) {
            continue;
        }
        result = HRLN_RETAG(entry.pMethod->AddAuthHeader(a_pCredentialHandler, a_pssRemoteAddress, a_strRequestHeader, a_unFourth),
                            MODULE_SECURITY);
        if (!HRLN_IS_ERROR(result)) {
            // Recorded only after the header was added, so a failed attempt does not bind the next
            // call to this method.
            self.SetClientAuthMethod(a_pCredentialHandler, entry.strName);
        }
    }
    return result;
}

// Script function that returns the logoff page of the method that logged the request's user in.
// Its script arguments are ignored.
HRESULT32 HRLN_HTTPSEC_FNC_PathToLogoffPage(HRLN_HRSL2_RT_CTX* a_hHRSLContext, uint32_t /*a_unFlags*/, const MSTR* /*a_pmstrName*/,
                                            int32_t /*a_nArgc*/, HRLN_OMU_VALUE* /*a_avalArgv*/, HRLN_OMU_VALUE* a_pResult)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_hHRSLContext);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pResult);
    // Both pointers are needed, one to reach the request and one to store the result, so they are
    // tested before either is used.
    if (HRLN_HTTPSEC_g_pHRSL2 == nullptr || HRLN_HTTPSEC_g_pOMUtils == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_HRSL), " Failed: Cannot get ECB.\n");
    }
    ECB* pECB = nullptr;
    const HRESULT32 result = HRLN_HTTPSEC_g_pHRSL2->GetECB(a_hHRSLContext, &pECB);
    if (HRLN_IS_ERROR(result) || pECB == nullptr) {
        // A successful call that yields no request block is turned into ST_NOT_FOUND, as its own
        // result would report success.
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RETAG(HRLN_IS_ERROR(result) ? result : HRLN_RESULT(ST_NOT_FOUND, 0), MODULE_HRSL),
                  " Failed: Cannot get ECB.\n");
    }
    const char* strPage = nullptr;
    uint32_t unLength = 0;
    // A request without a login has no method, and a method may have no page. Both lead to the
    // empty value below instead of an error.
    if (pECB->pAuthMethod != nullptr && pECB->pAuthMethod->LogoffPage != nullptr &&
        !HRLN_IS_ERROR(pECB->pAuthMethod->LogoffPage(&strPage, &unLength)) && strPage != nullptr) {
        HRLN_HTTPSEC_g_pOMUtils->SetValue(a_pResult, strPage, unLength, HRLN_VT_LPSTR, 1, 0);
    } else {
        HRLN_HTTPSEC_g_pOMUtils->SetValue(a_pResult, nullptr, 0, 0, 0, 0);
    }
    // The result of GetECB, a success at this point, also when the script receives the empty
    // value.
    return HRLN_RETAG(result, MODULE_HRSL);
}
