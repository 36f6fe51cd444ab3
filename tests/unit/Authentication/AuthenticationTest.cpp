/*
 * Runs the authentication service against a fake user database and fake methods and checks what it
 * returns, traces and releases. For an incoming request, methods are registered, added to the
 * service and asked in turn until one has credentials, which then lead to a user. For outgoing
 * requests, a handler keeps user name, password, host and the method's state. The fake methods
 * hold their answers and counters in globals, and registering one resets them, so a test sets the
 * answers afterwards. A search returns the method's code with its own low digits: 0xD3F20000 comes
 * back as 0xD3F20005.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeUserDataBase.h"
#include "TestCore.h"
#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/Security/Authentication/AuthenticationInternal.h"
#include "harlune/Core/Services/XML/XML.h"
#include "host/inproc/SimInProcess.h"

namespace {

constexpr HRESULT32 NOT_FOUND = 0xD4810005u;

// An authentication method service whose answers the test sets.
struct FakeMethod {
    // With this default the service goes on to the next method. A code that is no error ends the
    // search at this one.
    HRESULT32 hrSearch = 0xD4810000u;  // no credentials of this method
    HRESULT32 hrGetUser = 0x00000000u;
    HRLN_USER_HANDLE hUser = 0;
    const char* strLogoffPage = nullptr;
    int nSearched = 0;
    int nFreed = 0;
    std::string strRealm;
    // a user that is found later
    HRLN_XUDB_PFN_LOGIN_COMPLETE pfnComplete = nullptr;
    // Both have to be handed back to pfnComplete when a test plays the late answer.
    void* pvCookie = nullptr;
    HRLN_AUTH_USER_CREDENTIALS* pCredentials = nullptr;
};
// One entry for each index N. The operations get no argument that tells which method is meant, so
// the index is built into the function itself.
FakeMethod g_methods[12];

template <int N>
HRESULT32 Search(ECB*, const char*, HRLN_AUTH_USER_CREDENTIALS* a_pCredentials)
{
    ++g_methods[N].nSearched;
    // Credentials are allocated for any code that is no error, even one that stops the search
    // without a user, so a call of FreeCredentials has to follow.
    if (!HRLN_IS_ERROR(g_methods[N].hrSearch)) {
        a_pCredentials->pUserCredentials = HRLN_g_pMCB->pMem->New(32);  // the method's own part
    }
    return g_methods[N].hrSearch;
}
template <int N>
HRESULT32 SendNeedsAuth(ECB**, const char* a_strRealm)
{
    g_methods[N].strRealm = a_strRealm;
    return 0x00000000u;
}
template <int N>
HRESULT32 GetUser(HRLN_AUTH_USER_CREDENTIALS* a_pCredentials, HRLN_XUDB_PFN_LOGIN_COMPLETE a_pfnComplete, void* a_pvCookie,
                  HRLN_USER_HANDLE* a_phUser)
{
    FakeMethod& method = g_methods[N];
    // A late answer leaves *a_phUser unset and returns at once; the user arrives through the
    // stored completion.
    if (HRLN_HAS_STATUS(method.hrGetUser, ST_LATER)) {
        method.pfnComplete = a_pfnComplete;
        method.pvCookie = a_pvCookie;
        method.pCredentials = a_pCredentials;
    } else if (!HRLN_IS_ERROR(method.hrGetUser)) {
        *a_phUser = method.hUser;
    }
    return method.hrGetUser;
}
template <int N>
HRESULT32 FreeCredentials(HRLN_AUTH_USER_CREDENTIALS* a_pCredentials, uintptr_t)
{
    ++g_methods[N].nFreed;
    HRLN_g_pMCB->pMem->Free(a_pCredentials->pUserCredentials);
    a_pCredentials->pUserCredentials = nullptr;
    return 0x00000000u;
}
template <int N>
HRESULT32 LogoffPage(const char** a_pstrPage, uint32_t* a_punLength)
{
    *a_pstrPage = g_methods[N].strLogoffPage;
    *a_punLength = g_methods[N].strLogoffPage != nullptr ? static_cast<uint32_t>(std::strlen(g_methods[N].strLogoffPage)) : 0;
    return g_methods[N].strLogoffPage != nullptr ? 0x00000000u : 0xD4810000u;
}

// The initialisers go by position, and the null ones are operations that these tests do not
// supply. Each N gives a table with an address of its own, which the tests use as the method's
// identity.
template <int N>
const HRLN_AUTH_METHOD_IF g_table = {sizeof(HRLN_AUTH_METHOD_IF), nullptr, Search<N>, nullptr, SendNeedsAuth<N>, GetUser<N>, nullptr,
                                     FreeCredentials<N>, nullptr, nullptr, LogoffPage<N>, nullptr, nullptr};

// Resets the fake and registers its table as a service, so answers set earlier are lost. This does
// not yet make the authentication service ask the method; that takes AddAuthenticationMethod.
template <int N>
void RegisterMethod(MCB* a_pMCB, const char* a_strName)
{
    g_methods[N] = FakeMethod{};
    ASSERT_FALSE(HRLN_IS_ERROR(a_pMCB->RegisterService(a_strName, &g_table<N>, nullptr, 0)));
}

class AuthenticationTest : public ::testing::Test {
protected:
    // The fake database is a member and so exists before this body runs; the service does not
    // start without it. EXPECT is used because ASSERT contains a return that a constructor does
    // not allow, so a test may still begin with auth null.
    AuthenticationTest()
    {
        MCB* pMCB = m_core.Mcb();
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_XML_InitializeXMLService("XML", pMCB, 0, nullptr)));
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_InitializeOMUtils("OMUtils", pMCB, 0, nullptr)));
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_HOOK_Initialize("Hook", pMCB, 0, nullptr)));
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_HTTPSEC_InitializeService("Authentication", pMCB, 0, nullptr))) << m_core.TraceText();
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "Authentication", &auth)));
        m_ecb.unFlags = HRLN_FLAG_TLS;
    }
    // Runs before the members are destroyed, so the core still exists when the service is given
    // back.
    ~AuthenticationTest() override { HRLN_Free(m_core.Mcb(), "Authentication", &auth); }

    SimInProcess m_sim;
    TestCore m_core{HRLN_LVL_DEBUG};
    FakeUserDataBase m_udb{m_core.Mcb()};
    const HRLN_AUTHENTICATION_IF* auth = nullptr;
    ECB m_ecb{};
};

// The table: the user database's operations as they are, the service's own.
TEST_F(AuthenticationTest, TableCopiesTheUserDatabase)
{
    ASSERT_NE(auth, nullptr);
    const void* const* aUdb = static_cast<const void* const*>(m_udb.Table());
    struct Copy {
        uint32_t unOwnSlot;
        uint32_t unUdbSlot;
    };
    // Pairs of slot numbers, counted after two leading entries of pointer size. {1, 16} compares
    // pointer 3 of this table with pointer 18 of the database's. The highest own slot, 43, is
    // pointer 45, the last of the 46 that unSize covers.
    const Copy aCopies[] = {{0, 0},   {1, 16},  {2, 19},  {3, 10},  {4, 12},  {6, 6},   {7, 7},   {8, 8},   {9, 9},   {10, 15},
                            {15, 42}, {16, 2},  {17, 3},  {18, 4},  {19, 5},  {20, 38}, {21, 39}, {22, 43}, {42, 52}, {43, 53}};
    const void* const* aOwn = reinterpret_cast<const void* const*>(auth);
    for (const Copy& c : aCopies) {
        EXPECT_EQ(aOwn[c.unOwnSlot + 2], aUdb[c.unUdbSlot + 2]) << "slot " << c.unOwnSlot;
    }
    EXPECT_EQ(auth->unSize, 46 * sizeof(void*));
    EXPECT_EQ(auth->SearchAuthentication, &HRLN_HTTPSEC_SearchAuthentication);
    HRLN_USER_HANDLE hSystem = 0;
    EXPECT_EQ(auth->GetSystemUserHandle(&hSystem), 0x0000011Eu);
    EXPECT_EQ(hSystem, FakeUserDataBase::SYSTEM_USER);
    EXPECT_EQ(auth->FreeClientCredentialHandler, &HRLN_HTTPSEC_FreeClientCredentialHandler);
}

TEST_F(AuthenticationTest, MethodRegistry)
{
    MCB* pMCB = m_core.Mcb();
    RegisterMethod<0>(pMCB, "MethodA");
    // The alias shares MethodA's table. Its name is new, so the comparison of the tables has to
    // catch it.
    ASSERT_FALSE(HRLN_IS_ERROR(pMCB->RegisterService("AliasOfA", &g_table<0>, nullptr, 0)));
    EXPECT_EQ(HRLN_STATUS(auth->AddAuthenticationMethod("MethodA")), 0u);
    EXPECT_EQ(HRLN_STATUS(auth->AddAuthenticationMethod("MethodA")), ST_IGNORED) << "the same name again";
    EXPECT_EQ(HRLN_STATUS(auth->AddAuthenticationMethod("AliasOfA")), ST_NOT_INITIALIZED) << "the same table under another name";
    EXPECT_TRUE(m_core.TraceContains("Service vTable already registered but with a different name, thats forbidden."));
    EXPECT_EQ(auth->AddAuthenticationMethod("NoSuchService"), 0xD4810002u);
    EXPECT_TRUE(m_core.TraceContains("Service 'NoSuchService' not found."));

    const HRLN_AUTH_METHOD_IF* pMethod = nullptr;
    EXPECT_EQ(auth->GetAuthMethod("MethodA", &pMethod), 0x00000005u);
    EXPECT_EQ(pMethod, &g_table<0>);
    EXPECT_EQ(auth->GetAuthMethod("methoda", &pMethod), NOT_FOUND) << "names compare exactly";

    // Ten methods fit; the eleventh is refused.
    const char* const aNames[] = {"M1", "M2", "M3", "M4", "M5", "M6", "M7", "M8", "M9", "M10"};
    RegisterMethod<1>(pMCB, "M1");
    RegisterMethod<2>(pMCB, "M2");
    RegisterMethod<3>(pMCB, "M3");
    RegisterMethod<4>(pMCB, "M4");
    RegisterMethod<5>(pMCB, "M5");
    RegisterMethod<6>(pMCB, "M6");
    RegisterMethod<7>(pMCB, "M7");
    RegisterMethod<8>(pMCB, "M8");
    RegisterMethod<9>(pMCB, "M9");
    RegisterMethod<10>(pMCB, "M10");
    // MethodA already holds one slot, so nine more fill the ten. M10 is a registered service as
    // well, which leaves the full table as the reason for its refusal.
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(HRLN_STATUS(auth->AddAuthenticationMethod(aNames[i])), 0u) << aNames[i];
    }
    EXPECT_EQ(HRLN_STATUS(auth->AddAuthenticationMethod("M10")), ST_NO_MEMORY);
    EXPECT_TRUE(m_core.TraceContains("No more slots to add algorithm, increase HRLN_AUTH_MAX_AUTH_METHODS."));
    // Four client methods.
    for (size_t i = 0; i < 4; ++i) {
        // Client methods have four slots of their own: M1 to M4 go in here although the other list
        // is full and already holds them.
        EXPECT_EQ(HRLN_STATUS(auth->AddClientAuthenticationMethod(aNames[i])), 0u) << aNames[i];
    }
    EXPECT_EQ(HRLN_STATUS(auth->AddClientAuthenticationMethod("M5")), ST_NO_MEMORY);
    EXPECT_TRUE(m_core.TraceContains("No more slots to add algorithm, increase HRLN_AUTH_MAX_CLIENT_AUTH_METHODS."));
}

// The user of a request: methods are asked in registration order.
TEST_F(AuthenticationTest, SearchFindsTheUserOfARequest)
{
    MCB* pMCB = m_core.Mcb();
    // Without methods the request stays anonymous.
    EXPECT_EQ(auth->SearchAuthentication(&m_ecb, "", nullptr, nullptr), NOT_FOUND);
    EXPECT_EQ(m_ecb.hUser, 0u);

    RegisterMethod<0>(pMCB, "MethodA");
    RegisterMethod<1>(pMCB, "MethodB");
    auth->AddAuthenticationMethod("MethodA");
    auth->AddAuthenticationMethod("MethodB");
    const HRLN_USER_HANDLE hAlice = m_udb.Add("alice", {"harlune"});

    // A finds nothing, B's user lookup fails: B's failure, no user.
    g_methods[1].hrSearch = 0;
    g_methods[1].hrGetUser = 0xD3F20000u;
    EXPECT_EQ(auth->SearchAuthentication(&m_ecb, "", nullptr, nullptr), 0xD3F20005u);
    EXPECT_EQ(m_ecb.hUser, 0u);
    EXPECT_EQ(g_methods[1].nFreed, 1) << "the method frees its credentials";

    // B finds alice.
    g_methods[1].hrGetUser = 0;
    g_methods[1].hUser = hAlice;
    EXPECT_EQ(auth->SearchAuthentication(&m_ecb, "", nullptr, nullptr), 0x00000005u);
    EXPECT_EQ(m_ecb.hUser, hAlice);
    EXPECT_EQ(m_ecb.pAuthMethod, &g_table<1>);
    ASSERT_EQ(m_udb.m_setAuthInfoCalls.size(), 1u);
    EXPECT_EQ(m_udb.m_setAuthInfoCalls[0].strMethod, "MethodB");
    EXPECT_EQ(m_udb.m_setAuthInfoCalls[0].bTLS, 1u);
    EXPECT_EQ(m_udb.m_triggered, std::vector<HRLN_USER_HANDLE>{hAlice});

    // A ends the search: B is not asked, nobody is looked up.
    m_ecb.hUser = 0;
    // 0x60420000 is no error, so the service stops at A though A names no user. hUser had to be
    // cleared first, since alice was still in it from the search before.
    g_methods[0].hrSearch = 0x60420000u;
    g_methods[1].nSearched = 0;
    EXPECT_EQ(auth->SearchAuthentication(&m_ecb, "", nullptr, nullptr), 0x60420005u);
    EXPECT_EQ(g_methods[1].nSearched, 0);
    EXPECT_EQ(m_ecb.hUser, 0u);
    EXPECT_EQ(g_methods[0].nFreed, 1) << "A's credentials go with the login object";
}

// A user found later reaches the caller's completion; nothing is left over.
TEST_F(AuthenticationTest, UserFoundLater)
{
    RegisterMethod<0>(m_core.Mcb(), "MethodA");
    auth->AddAuthenticationMethod("MethodA");
    g_methods[0].hrSearch = 0;
    // This code carries ST_LATER, so the fake stores the completion instead of naming a user.
    g_methods[0].hrGetUser = 0x60440000u;
    struct Completion {
        int nCalls = 0;
        HRLN_USER_HANDLE hUser = 0;
    } completion;
    // Captures nothing, so that it converts to a plain function pointer; its counters travel in
    // the cookie.
    const auto pfnComplete = [](void* a_pvCookie, HRLN_AUTH_USER_CREDENTIALS*, HRESULT32, HRLN_USER_HANDLE a_hUser) -> HRESULT32 {
        auto* pCompletion = static_cast<Completion*>(a_pvCookie);
        ++pCompletion->nCalls;
        pCompletion->hUser = a_hUser;
        return 0;
    };
    EXPECT_EQ(auth->SearchAuthentication(&m_ecb, "", pfnComplete, &completion), 0x60440005u);
    EXPECT_EQ(completion.nCalls, 0);
    ASSERT_NE(g_methods[0].pfnComplete, nullptr);
    // The cookie handed back here is the service's own record and not &completion; through it the
    // service reaches the caller's completion. The handle 0x1234 arrives there unchanged.
    EXPECT_EQ(g_methods[0].pfnComplete(g_methods[0].pvCookie, g_methods[0].pCredentials, 0, 0x1234), 0x00000005u);
    EXPECT_EQ(completion.nCalls, 1);
    EXPECT_EQ(completion.hUser, 0x1234u);
    EXPECT_EQ(g_methods[0].nFreed, 1);

    // A completion without its cookie record still frees the credentials.
    g_methods[0].nFreed = 0;
    EXPECT_EQ(auth->SearchAuthentication(&m_ecb, "", pfnComplete, &completion), 0x60440005u);
    // With a null cookie the service cannot reach its record, so the test frees it here. The
    // credentials come as an argument of their own and are still released, while the caller's
    // completion stays at one call.
    HRLN_g_pMCB->pMem->Free(g_methods[0].pvCookie);
    EXPECT_EQ(g_methods[0].pfnComplete(nullptr, g_methods[0].pCredentials, 0, 0), 0xE6830005u);
    EXPECT_TRUE(m_core.TraceContains(" Null Parameter: a_pvCookie"));
    EXPECT_EQ(g_methods[0].nFreed, 1);
    EXPECT_EQ(completion.nCalls, 1);
}

// A user who must change the password is announced; a subscriber may take the request.
TEST_F(AuthenticationTest, MustChangePasswordEvent)
{
    RegisterMethod<0>(m_core.Mcb(), "MethodA");
    auth->AddAuthenticationMethod("MethodA");
    const HRLN_USER_HANDLE hBob = m_udb.Add("bob", {"harlune"});
    m_udb.Get(hBob).bMustChangePassword = true;
    g_methods[0].hrSearch = 0;
    g_methods[0].hUser = hBob;
    const HRLN_HOOK_IF* pHook = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(m_core.Mcb(), "Hook", &pHook)));
    static bool s_bTake = false;
    static int s_nRaised = 0;
    HRLN_HOOK_CALL_HANDLE hCall = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(pHook->SubscribeByName(
        "MustChangePasswordEvent",
        [](HRLN_HOOK_CALL_HANDLE, uint32_t a_unReason, void*, void* a_pvData) -> HRESULT32 {
            if (a_unReason == HRLN_HOOK_REASON_RAISED) {
                ++s_nRaised;
                if (s_bTake) {
                    *static_cast<ECB**>(a_pvData) = nullptr;
                }
            }
            return 0;
        },
        nullptr, &hCall)));
    EXPECT_EQ(auth->SearchAuthentication(&m_ecb, "", nullptr, nullptr), 0x00000005u);
    EXPECT_EQ(s_nRaised, 1);
    // From here on the subscriber clears the ECB pointer behind a_pvData. The service takes that
    // as the request being handled elsewhere, and its answer turns from 0x00000005 into
    // 0x60440005.
    s_bTake = true;
    EXPECT_EQ(auth->SearchAuthentication(&m_ecb, "", nullptr, nullptr), 0x60440005u);
    EXPECT_EQ(s_nRaised, 2);
    pHook->Unsubscribe(&hCall);
    HRLN_Free(m_core.Mcb(), "Hook", &pHook);
}

TEST_F(AuthenticationTest, NeedsAuthenticationAnswer)
{
    ECB* pECB = &m_ecb;
    // A null method name selects FormulaAuthentication, which has not been added yet; the empty
    // name further down selects it too.
    EXPECT_EQ(auth->SendNeedsAuth_Response(&pECB, nullptr, nullptr), NOT_FOUND);
    EXPECT_TRUE(m_core.TraceContains("Authentication algorithm 'FormulaAuthentication' not found."));
    RegisterMethod<0>(m_core.Mcb(), "FormulaAuthentication");
    RegisterMethod<1>(m_core.Mcb(), "Digest");
    auth->AddAuthenticationMethod("FormulaAuthentication");
    auth->AddAuthenticationMethod("Digest");
    EXPECT_EQ(auth->SendNeedsAuth_Response(&pECB, nullptr, ""), 0x00000005u);
    EXPECT_EQ(g_methods[0].strRealm, "harlune") << "default method and realm";
    EXPECT_EQ(auth->SendNeedsAuth_Response(&pECB, "drive", "Digest"), 0x00000005u);
    EXPECT_EQ(g_methods[1].strRealm, "drive");
    ECB* pNone = nullptr;
    EXPECT_EQ(auth->SendNeedsAuth_Response(&pNone, nullptr, nullptr), 0xE6830005u);
    EXPECT_TRUE(m_core.TraceContains(" Null Parameter: *a_ppECB"));
}

// "PathToLogoffPage" is added once the template language registers.
TEST_F(AuthenticationTest, PathToLogoffPage)
{
    using PFN_FUNCTION = decltype(&HRLN_HTTPSEC_FNC_PathToLogoffPage);
    // Static, since the two functions put into the table below capture nothing and still have to
    // reach it.
    static PFN_FUNCTION s_pfnAdded = nullptr;
    static ECB* s_pECB = nullptr;
    // Stands in for the template language's table: a size, one more function and then numbered
    // slots. The service uses slot 3 to add a function and slot 11 to get the request that belongs
    // to a context.
    struct HRSL2_TABLE {
        uintptr_t unSize;
        HRLN_PFN_GetMMI pfnGetMMI;
        HRLN_PFN_UNTYPED aSlots[12];
    };
    static HRSL2_TABLE table{};
    table.aSlots[3] = reinterpret_cast<HRLN_PFN_UNTYPED>(
        +[](HRLN_HRSL2_RT_CTX*, HRLN_STRARG a_strName, PFN_FUNCTION a_pfn, uint32_t) -> HRESULT32 {
            s_pfnAdded = std::string(MSTR_Raw(a_strName), MSTR_Len(a_strName)) == "PathToLogoffPage" ? a_pfn : nullptr;
            return 0x13;
        });
    table.aSlots[11] = reinterpret_cast<HRLN_PFN_UNTYPED>(+[](HRLN_HRSL2_RT_CTX*, ECB** a_ppECB) -> HRESULT32 {
        *a_ppECB = s_pECB;
        return 0x13;
    });
    // The authentication service was started without a template language. This registration makes
    // it call slot 3, so s_pfnAdded is already set when RegisterService returns.
    ASSERT_FALSE(HRLN_IS_ERROR(m_core.Mcb()->RegisterService("HRSL2", &table, nullptr, 0)));
    ASSERT_NE(s_pfnAdded, nullptr);

    const HRLN_OMUTILS_IF* pOM = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(m_core.Mcb(), "OMUtils", &pOM)));
    // The fakes ignore the context, so any address that is not null will do. Null itself is
    // refused with 0xE6830013 at the end of the test.
    int nContext = 0;
    auto* pContext = reinterpret_cast<HRLN_HRSL2_RT_CTX*>(&nContext);
    s_pECB = &m_ecb;
    HRLN_OMU_VALUE result{};
    pOM->InitEmptyValue(&result);
    EXPECT_EQ(s_pfnAdded(pContext, 0, nullptr, 0, nullptr, &result), 0x00000013u);
    EXPECT_EQ(result.unDataType, 0u) << "not authenticated by a method: empty";
    EXPECT_EQ(result.unLength, 0u);

    RegisterMethod<0>(m_core.Mcb(), "MethodA");
    g_methods[0].strLogoffPage = "/logoff.html";
    // The function goes by the method noted in the request, so neither AddAuthenticationMethod nor
    // a search is needed first.
    m_ecb.pAuthMethod = &g_table<0>;
    EXPECT_EQ(s_pfnAdded(pContext, 0, nullptr, 0, nullptr, &result), 0x00000013u);
    ASSERT_EQ(result.unDataType, static_cast<uint32_t>(HRLN_VT_LPSTR));
    void* pvData = nullptr;
    uint32_t unLength = 0;
    pOM->GetRawValue(&result, &pvData, &unLength);
    EXPECT_EQ(std::string(static_cast<const char*>(pvData), unLength), "/logoff.html");
    pOM->CleanupValue(&result);
    EXPECT_EQ(s_pfnAdded(nullptr, 0, nullptr, 0, nullptr, &result), 0xE6830013u);
    HRLN_Free(m_core.Mcb(), "OMUtils", &pOM);
}

// ---- the credential handler of outgoing requests ------------------------------------------

int g_nInternalFreed = 0;
// Takes the address of the pointer and clears it, so the caller is not left with a stale one. The
// count shows that the service goes through the method instead of freeing the values itself.
HRESULT32 FreeInternalValues(void** a_ppValues)
{
    ++g_nInternalFreed;
    HRLN_g_pMCB->pMem->Free(*a_ppValues);
    *a_ppValues = nullptr;
    return 0x00000000u;
}
const HRLN_AUTH_METHOD_IF g_clientMethod = {sizeof(HRLN_AUTH_METHOD_IF), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, FreeInternalValues, nullptr, nullptr, nullptr, nullptr};

TEST_F(AuthenticationTest, CredentialTextsUpTo100Characters)
{
    HRLN_HTTPSEC_CREDENTIAL_HANDLER* pHandler = nullptr;
    ASSERT_EQ(auth->CreateClientCredentialHandler(nullptr, &pHandler), 0x00000050u);
    const struct {
        decltype(auth->SetClientUsername) pfnSet;
        decltype(auth->GetClientUsername) pfnGet;
        const char* strTooLong;
    } aCases[] = {
        {auth->SetClientUsername, auth->GetClientUsername, "HRLN_HTTP_CredentialHandler: Username too long!"},
        {auth->SetClientPassword, auth->GetClientPassword, "HRLN_HTTP_CredentialHandler: Password too long!"},
    };
    for (const auto& c : aCases) {
        const std::string str100(100, 'p');
        EXPECT_EQ(c.pfnSet(pHandler, str100.c_str()), 0x00000050u);
        // 100 characters are the longest text accepted. The 101 are of another letter, so a text
        // that was cut to 100 and stored would show up in the comparison below.
        EXPECT_EQ(c.pfnSet(pHandler, std::string(101, 'q').c_str()), 0xE6830050u);
        EXPECT_TRUE(m_core.TraceContains(c.strTooLong)) << m_core.TraceText();
        const char* strValue = nullptr;
        EXPECT_EQ(c.pfnGet(pHandler, &strValue), 0x00000050u);
        EXPECT_EQ(std::string(strValue), str100);  // the refused text left the field as it was
        // A short text after a long one: no tail of the 100 characters may remain.
        EXPECT_EQ(c.pfnSet(pHandler, "short"), 0x00000050u);
        EXPECT_EQ(c.pfnGet(pHandler, &strValue), 0x00000050u);
        EXPECT_STREQ(strValue, "short");
        EXPECT_EQ(c.pfnGet(pHandler, nullptr), 0xE6830050u);
    }
    EXPECT_TRUE(m_core.TraceContains(" Null Parameter: a_pstrClientPassword\n"));
    EXPECT_EQ(auth->FreeClientCredentialHandler(&pHandler), 0x00000050u);
    EXPECT_EQ(pHandler, nullptr);
}

TEST_F(AuthenticationTest, CredentialHandlerResetKeepsCredentials)
{
    ASSERT_FALSE(HRLN_IS_ERROR(m_core.Mcb()->RegisterService("ClientMethod", &g_clientMethod, nullptr, 0)));
    // Any function address serves here; the test compares what comes back and does not call it.
    const auto cbAuthenticate = reinterpret_cast<HRLN_HTTPSEC_PFN_AUTHENTICATE>(&FreeInternalValues);
    HRLN_HTTPSEC_CREDENTIAL_HANDLER* pHandler = nullptr;
    ASSERT_EQ(auth->CreateClientCredentialHandler(cbAuthenticate, &pHandler), 0x00000050u);
    HRLN_HTTPSEC_PFN_AUTHENTICATE cbBack = nullptr;
    EXPECT_EQ(auth->GetAuthenticateCallback(pHandler, &cbBack), 0x00000050u);
    EXPECT_EQ(cbBack, cbAuthenticate);
    EXPECT_EQ(auth->SetClientUsername(pHandler, "operator"), 0x00000050u);
    EXPECT_EQ(auth->SetClientPassword(pHandler, "secret"), 0x00000050u);
    EXPECT_EQ(auth->SetHost(pHandler, "old.example"), 0x00000050u);
    EXPECT_EQ(auth->SetHost(pHandler, "device.example"), 0x00000050u);
    EXPECT_EQ(auth->SetResponseHeader(pHandler, "Basic realm=\"x\""), 0x00000050u);
    EXPECT_EQ(auth->SetClientAuthMethod(pHandler, "ClientMethod"), 0x00000050u);
    // The block now belongs to the exchange state. Reset and free release it through the method
    // set above, which they find by its name, so that service has to stay registered until then.
    EXPECT_EQ(auth->SetInternalAuthValues(pHandler, HRLN_g_pMCB->pMem->New(16)), 0x00000050u);

    // The method's values go back through its own operation; the credentials stay.
    g_nInternalFreed = 0;
    EXPECT_EQ(auth->ResetCredentialHandlerForReuse(pHandler), 0x00000050u);
    EXPECT_EQ(g_nInternalFreed, 1);
    // Both start out non-null, so a null afterwards proves that the getter wrote it.
    const char* strText = "x";
    void* pvValues = &strText;
    EXPECT_EQ(auth->GetClientAuthMethod(pHandler, &strText), 0x00000050u);
    EXPECT_EQ(strText, nullptr);
    EXPECT_EQ(auth->GetResponseHeader(pHandler, &strText), 0x00000050u);
    EXPECT_EQ(strText, nullptr);
    EXPECT_EQ(auth->GetInternalAuthValues(pHandler, &pvValues), 0x00000050u);
    EXPECT_EQ(pvValues, nullptr);
    EXPECT_EQ(auth->GetHost(pHandler, &strText), 0x00000050u);
    EXPECT_STREQ(strText, "device.example");
    EXPECT_EQ(auth->GetClientPassword(pHandler, &strText), 0x00000050u);
    EXPECT_STREQ(strText, "secret");

    // A method that is gone: the lookup's error, the exchange state kept.
    EXPECT_EQ(auth->SetClientAuthMethod(pHandler, "GoneMethod"), 0x00000050u);
    EXPECT_EQ(auth->SetInternalAuthValues(pHandler, HRLN_g_pMCB->pMem->New(16)), 0x00000050u);
    EXPECT_TRUE(HRLN_IS_ERROR(auth->ResetCredentialHandlerForReuse(pHandler)));
    EXPECT_TRUE(m_core.TraceContains("Service 'GoneMethod' not found.")) << m_core.TraceText();
    EXPECT_EQ(auth->GetClientAuthMethod(pHandler, &strText), 0x00000050u);
    EXPECT_STREQ(strText, "GoneMethod");
    // The failed reset did not release the block, so the test takes it back and frees it. A new
    // block and a method that exists follow, which lets the final free succeed.
    void* pvLeft = nullptr;
    auth->GetInternalAuthValues(pHandler, &pvLeft);
    HRLN_g_pMCB->pMem->Free(pvLeft);
    auth->SetInternalAuthValues(pHandler, HRLN_g_pMCB->pMem->New(16));
    auth->SetClientAuthMethod(pHandler, "ClientMethod");

    // Freeing releases the exchange state too.
    g_nInternalFreed = 0;
    EXPECT_EQ(auth->FreeClientCredentialHandler(&pHandler), 0x00000050u);
    EXPECT_EQ(pHandler, nullptr);
    EXPECT_EQ(g_nInternalFreed, 1);
    // Freeing through a pointer that is already null is refused without a trace record, so this
    // count must not move. A null argument itself does get one.
    const size_t unRecords = m_core.TraceCount("BAILED OUT");
    EXPECT_EQ(auth->FreeClientCredentialHandler(&pHandler), 0xE6830050u);  // already freed: no record
    EXPECT_EQ(m_core.TraceCount("BAILED OUT"), unRecords);
    EXPECT_EQ(auth->FreeClientCredentialHandler(nullptr), 0xE6830050u);
    EXPECT_TRUE(m_core.TraceContains(" Null Parameter: a_pCredentialHandler\n"));
    // The password set above must not turn up in the trace of the whole test, failed calls
    // included.
    EXPECT_FALSE(m_core.TraceContains("secret"));
    // Comes last, because freeing the handler still needs the method's operation.
    m_core.Mcb()->UnregisterService("ClientMethod");
}

// Does without the fixture, which would bring the fake database along. XML and OMUtils are started
// first, so the trace names the missing database as what stops the service.
TEST(Authentication, StartNeedsTheUserDatabase)
{
    SimInProcess sim;
    TestCore core;
    EXPECT_FALSE(HRLN_IS_ERROR(HRLN_XML_InitializeXMLService("XML", core.Mcb(), 0, nullptr)));
    EXPECT_FALSE(HRLN_IS_ERROR(HRLN_InitializeOMUtils("OMUtils", core.Mcb(), 0, nullptr)));
    EXPECT_TRUE(HRLN_IS_ERROR(HRLN_HTTPSEC_InitializeService("Authentication", core.Mcb(), 0, nullptr)));
    EXPECT_TRUE(core.TraceContains("Service 'UserDataBase' not found.")) << core.TraceText();
    const void* pTable = nullptr;
    EXPECT_TRUE(HRLN_IS_ERROR(core.Mcb()->LookUpService("Authentication", &pTable)));
}

}  // namespace
