/*
 * Checks the table that maps request paths to registered applications, and the MCB's lists of
 * extensions, completion callbacks and shutdown callbacks. The tests register through the MCB; the
 * path tests look up through the fixture's Select, which turns the answer of
 * HRLN_MCB_SelectApplication into the stored path. A handle carries the position of a walk: null
 * starts a search, the handle of the last answer continues it. StartupComplete sorts what was
 * registered before it, so a test that needs the longer path to win over a shorter one registered
 * earlier has to call it before looking up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestCore.h"
#include "harlune/Core/HarluneCore/ConfigInternal.h"
#include "harlune/Core/HarluneCore/McbEntriesInternal.h"

namespace {

// Its address also serves as a marker: registration keeps the handler as the cookie of the entry,
// and Select compares the cookie with this function.
HRESULT32 Answer(ECB*)
{
    return 0;
}

// The core with empty tables and no website prefix.
class ApplicationTable : public ::testing::Test {
protected:
    // The configuration is global, so it is reset on both sides of a test. Members are built
    // before this body and destroyed after the destructor's body, so m_core exists during both
    // resets. A test may therefore leave a website prefix behind, as WebsitePrefixIsJoinedIn does.
    ApplicationTable() { HRLN_CORE_ResetConfiguration("", ""); }
    ~ApplicationTable() override { HRLN_CORE_ResetConfiguration("", ""); }

    // Registers in the order given, which matters for tests that check sorting. A failed ASSERT
    // leaves only this helper: the calling test is marked as failed but runs on with a partly
    // filled table.
    void Register(const std::vector<const char*>& a_paths)
    {
        for (const char* strPath : a_paths) {
            ASSERT_EQ(Mcb()->RegisterApplication(strPath, Answer, nullptr, 0), 0x00000002u) << strPath;
        }
    }
    // The stored path of the application chosen for the request path, and the path info behind it.
    std::string Select(const char* a_strPath, void** a_ppvHandle = nullptr, std::string* a_pstrPathInfo = nullptr)
    {
        // The call gets a private, writable copy of the request. strncpy adds no terminator when
        // the source fills the buffer, so the last byte is set by hand; a request of 512
        // characters or more would be cut to 511.
        char strPath[512];
        std::strncpy(strPath, a_strPath, sizeof(strPath) - 1);
        strPath[sizeof(strPath) - 1] = '\0';
        void* pvHandle = nullptr;
        // With the caller's handle, repeated calls continue one walk. Without it, a fresh null
        // handle makes each call a new search.
        void** ppvHandle = a_ppvHandle != nullptr ? a_ppvHandle : &pvHandle;
        HRLN_PFN_APP_CALL_ENTRY pfnEntry = nullptr;
        void* pvCookie = nullptr;
        char* strPathInfo = nullptr;
        // Any error becomes "-", so a test that cares about the exact code has to call
        // HRLN_MCB_SelectApplication itself.
        if (HRLN_IS_ERROR(HRLN_MCB_SelectApplication(strPath, &pfnEntry, &pvCookie, ppvHandle, &strPathInfo))) {
            return "-";
        }
        // The table does not hold the handler as its entry point: the common wrapper stands there,
        // and the handler travels as the cookie.
        EXPECT_EQ(pfnEntry, HRLN_MCB_OnNewRequestWrapper);
        EXPECT_EQ(pvCookie, reinterpret_cast<void*>(Answer));
        // Copied here because the path info may point into strPath, which ends with this function.
        if (a_pstrPathInfo != nullptr) {
            *a_pstrPathInfo = strPathInfo;
        }
        // The handle is the address of the chosen entry. Its name is the path as stored, so it
        // shows the registered spelling and a joined prefix, not the spelling of the request.
        return static_cast<HRLN_MCB_ENTRY*>(*ppvHandle)->strName;
    }
    MCB* Mcb() { return m_core.Mcb(); }

    TestCore m_core;
};

TEST_F(ApplicationTable, RequestPathsFindTheirApplication)
{
    Register({"/app", "/DefApp", "|.cms|.cmsp|", "/application", "/dir/"});
    // "/app" was registered before "/application" and would also match "/application/x"; the sort
    // done here puts the longer path in front.
    ASSERT_EQ(Mcb()->StartupComplete(), 0x00000002u);
    struct Case {
        const char* strRequest;
        const char* strApplication;
        const char* strPathInfo;
    };
    // The path info is what follows the match, less one separator: "/app/x" loses "/app" and "/",
    // leaving "x". The fallback "/DefApp" matches nothing of the path and hands on all of it. An
    // extension in a pattern counts only at the end of the path or before "/" or "?", so
    // "start.cmsx" goes to the fallback.
    const Case aCases[] = {
        {"/application/x", "/application", "x"},  // the longer path was sorted first
        {"/app/x", "/app", "x"},
        {"/APP/index", "/app", "index"},          // ASCII case does not count
        {"/apple", "/app", "e"},                  // no segment boundary; one character skipped as for a "/"
        {"/app", "/app", ""},
        {"/dir", "/dir/", ""},                    // "/dir/" also takes exactly "/dir"
        {"/dir/a", "/dir/", "a"},
        {"/DIR", "/dir/", ""},
        {"/dirx", "/DefApp", "/dirx"},
        {"/di", "/DefApp", "/di"},
        {"/pages/start.cms", "|.cms|.cmsp|", ""},
        {"/pages/start.CMS/more", "|.cms|.cmsp|", "more"},
        {"/pages/start.cms?x=1", "|.cms|.cmsp|", "x=1"},
        {"/pages/start.cmsp", "|.cms|.cmsp|", ""},
        {"/pages/start.cmsx", "/DefApp", "/pages/start.cmsx"},
        {"/pages/a.cmsx/b.cms", "|.cms|.cmsp|", ""},  // a later occurrence counts
        {"/app/page.cms", "/app", "page.cms"},    // a plain path found later replaces a pattern
        {"/other", "/DefApp", "/other"},
    };
    for (const Case& c : aCases) {
        std::string strPathInfo;
        EXPECT_EQ(Select(c.strRequest, nullptr, &strPathInfo), c.strApplication) << c.strRequest;
        EXPECT_EQ(strPathInfo, c.strPathInfo) << c.strRequest;
    }
}

TEST_F(ApplicationTable, PassingOnWalksToTheNextMatch)
{
    // The shorter path is registered first on purpose: only the sort at start-up makes "/a/b" the
    // first answer.
    Register({"/a", "/a/b", "/DefApp"});
    ASSERT_EQ(Mcb()->StartupComplete(), 0x00000002u);
    void* pvHandle = nullptr;
    EXPECT_EQ(Select("/a/b/c", &pvHandle), "/a/b");
    // The application answered 0x6069: the dispatcher asks again with the same handle.
    EXPECT_EQ(Select("/a/b/c", &pvHandle), "/a");
    EXPECT_EQ(Select("/a/b/c", &pvHandle), "/DefApp");
    // The fallback passing on as well ends the walk instead of starting it over.
    EXPECT_EQ(Select("/a/b/c", &pvHandle), "-");
    EXPECT_TRUE(m_core.TraceContains(" Failed: Application not found!"));
}

// Runs without StartupComplete, so look-ups also work on an unsorted table.
TEST_F(ApplicationTable, NoApplicationAndNoFallback)
{
    Register({"/x"});
    EXPECT_EQ(Select("/y"), "-");
    char strPath[8] = "/y";
    HRLN_PFN_APP_CALL_ENTRY pfnEntry = nullptr;
    void* pvCookie = nullptr;
    void* pvHandle = nullptr;
    // The output for the path info may be null, and the search still ends with "not found". A null
    // entry pointer is refused as a bad argument instead.
    EXPECT_EQ(HRLN_MCB_SelectApplication(strPath, &pfnEntry, &pvCookie, &pvHandle, nullptr), 0xD4810002u);
    EXPECT_EQ(HRLN_MCB_SelectApplication(strPath, nullptr, &pvCookie, &pvHandle, nullptr), 0xE6830002u);
}

TEST_F(ApplicationTable, WebsitePrefixIsJoinedIn)
{
    // Has to be set before registering, because the prefix becomes part of the stored name at that
    // time: "/web/" and "/ruvo" give "/web/ruvo" with a single slash between them. Patterns such
    // as "|.cms|" are stored without it.
    HRLN_CORE_g_ServerConfig.mstrWebsitePrefix = MSTR_View("/web/");
    Register({"/DefApp", "/ruvo", "|.cms|"});
    EXPECT_EQ(Select("/web/ruvo/users"), "/web/ruvo");
    EXPECT_EQ(Select("/ruvo/users"), "/web/DefApp");
    EXPECT_EQ(Select("/x.cms"), "|.cms|");
    // Takes the name without the prefix and joins it the same way as registration. The second
    // attempt below finds nothing, which shows that the first one removed the entry.
    EXPECT_EQ(Mcb()->UnregisterApplication("/ruvo"), 0x00000002u);
    EXPECT_EQ(Select("/web/ruvo/users"), "/web/DefApp");
    EXPECT_EQ(Mcb()->UnregisterApplication("/ruvo"), 0xD4810002u);
    EXPECT_TRUE(m_core.TraceContains("Cannot unregister application '/web/ruvo': not found"));
    // The fallback is the one of the prefix of the moment.
    HRLN_CORE_g_ServerConfig.mstrWebsitePrefix = MSTR_View("/www/");
    // The table still holds "/web/DefApp", but under the prefix "/www/" that entry no longer
    // counts as the fallback. Restoring the prefix brings it back without a new registration.
    EXPECT_EQ(Select("/other"), "-");
    HRLN_CORE_g_ServerConfig.mstrWebsitePrefix = MSTR_View("/web/");
    EXPECT_EQ(Select("/other"), "/web/DefApp");
}

TEST_F(ApplicationTable, TheChoiceFollowsEveryChangeOfTheTable)
{
    Register({"/DefApp", "/ab"});
    ASSERT_EQ(Mcb()->StartupComplete(), 0x00000002u);
    struct Step {
        const char* strRegister;    // registered before the look-ups
        const char* strUnregister;  // unregistered before them
        std::vector<std::pair<const char*, const char*>> lookUps;  // request path, application
    };
    // The steps build on each other, so their order matters. For example "/ab" is removed in the
    // third step, which lets "/ab/x.txt" reach the pattern in the fourth, and is registered again
    // in the fifth, where the plain path takes that request back.
    const Step aSteps[] = {
        {nullptr, nullptr, {{"/AB/x", "/ab"}, {"/aB", "/ab"}, {"/ac", "/DefApp"}, {"/", "/DefApp"}, {"", "/DefApp"}}},
        {"/ac", nullptr, {{"/ac", "/ac"}, {"/AC/x", "/ac"}, {"/ab", "/ab"}}},
        {nullptr, "/ab", {{"/ab/x", "/DefApp"}, {"/ac", "/ac"}}},
        {"|.txt|", nullptr, {{"/ab/x.txt", "|.txt|"}, {"/ac/x.txt", "/ac"}, {"/x.TXT", "|.txt|"}}},
        {"/ab", nullptr, {{"/ab/x", "/ab"}, {"/ab/x.txt", "/ab"}}},
        // Registered after the start: found after the entries before it.
        {"/", nullptr, {{"/zz", "/"}, {"/", "/"}, {"/ac/x", "/ac"}, {"/ab/x", "/ab"}}},
    };
    for (const Step& step : aSteps) {
        if (step.strRegister != nullptr) {
            Register({step.strRegister});
        }
        if (step.strUnregister != nullptr) {
            ASSERT_EQ(Mcb()->UnregisterApplication(step.strUnregister), 0x00000002u);
        }
        for (const auto& [strRequest, strApplication] : step.lookUps) {
            EXPECT_EQ(Select(strRequest), strApplication) << strRequest;
        }
    }
}

// a_unParam must be the address of a living int. The calls below that pass 0 are expected to be
// refused before this function is reached.
HRESULT32 InitCounting(const char*, const char* a_strPath, MCB* a_pMCB, uintptr_t a_unParam)
{
    ++*reinterpret_cast<int*>(a_unParam);
    return a_pMCB->RegisterApplication(a_strPath, Answer, nullptr, 0);
}

TEST_F(ApplicationTable, RegistrationLimits)
{
    int nCalls = 0;
    EXPECT_EQ(Mcb()->InitApplication("One", "/one", InitCounting, reinterpret_cast<uintptr_t>(&nCalls)), 0x00000002u);
    EXPECT_TRUE(m_core.TraceContains("Registering (STATIC       ) Application: 'One' with Path: '/one'."));
    EXPECT_EQ(Mcb()->InitApplication("One again", "/one", InitCounting, reinterpret_cast<uintptr_t>(&nCalls)), 0x604F0002u);
    EXPECT_EQ(nCalls, 1) << "an application path already present is not started again";
    EXPECT_EQ(Mcb()->RegisterApplication("/one", Answer, nullptr, 0), 0xD6340002u);
    // "/one" already takes one entry, so 39 more fill the table: the limit is 40, and "/app40" is
    // the 41st.
    for (int i = 1; i < 40; ++i) {
        ASSERT_EQ(Mcb()->RegisterApplication(("/app" + std::to_string(i)).c_str(), Answer, nullptr, 0), 0x00000002u) << i;
    }
    EXPECT_EQ(Mcb()->RegisterApplication("/app40", Answer, nullptr, 0), 0xE6870002u);
    EXPECT_TRUE(m_core.TraceContains("No free entry left"));
    EXPECT_EQ(Mcb()->InitApplication(nullptr, "/x", InitCounting, 0), 0xE6830002u);
    EXPECT_EQ(Mcb()->InitApplication("X", "/x", nullptr, 0), 0xE6830002u);
    EXPECT_EQ(HRLN_MCB_OnNewRequestWrapper(nullptr, nullptr), 0xE6830002u);
    // The unary plus turns the lambda into a plain function pointer, which can be passed as the
    // cookie. The wrapper keeps the upper half of the handler's answer and puts its own 2 into the
    // lower half.
    EXPECT_EQ(HRLN_MCB_OnNewRequestWrapper(nullptr, reinterpret_cast<void*>(+[](ECB*) { return 0x60690000u; })), 0x60690002u);
}

HRESULT32 Extension(void*, ECB*, uint32_t)
{
    return 0x60690000u;
}

TEST_F(ApplicationTable, ExtensionsAreWalkedInOrder)
{
    int aCookies[6] = {};
    // Five extensions fill the list. The address of a separate cookie for each one lets the walk
    // below prove the order.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(Mcb()->RegisterExtension(("ext" + std::to_string(i)).c_str(), Extension, &aCookies[i]), 0x00000002u);
    }
    EXPECT_EQ(Mcb()->RegisterExtension("ext5", Extension, &aCookies[5]), 0xE6870002u);
    void* pvHandle = nullptr;
    for (int i = 0; i < 5; ++i) {
        HRLN_PFN_EXTENSION pfn = nullptr;
        void* pvCookie = nullptr;
        ASSERT_EQ(Mcb()->GetExtensionEntry(&pfn, &pvCookie, &pvHandle), 0x00000002u);
        EXPECT_EQ(pfn, Extension);
        EXPECT_EQ(pvCookie, &aCookies[i]);
    }
    // Both outputs start with non-null values so that the clearing is visible. The end of the walk
    // is reported as success with a null function, not as an error, and the handle stays on the
    // last entry.
    HRLN_PFN_EXTENSION pfn = Extension;
    void* pvCookie = &aCookies[0];
    void* const pvLast = pvHandle;
    EXPECT_EQ(Mcb()->GetExtensionEntry(&pfn, &pvCookie, &pvHandle), 0x00000002u);
    EXPECT_EQ(pfn, nullptr);
    EXPECT_EQ(pvCookie, nullptr);
    EXPECT_EQ(pvHandle, pvLast);
}

int g_nCompletions = 0;
HRESULT32 Completes() { ++g_nCompletions; return 0; }
HRESULT32 FailsToComplete() { ++g_nCompletions; return 0xE68D0099u; }
// A null table means that the service was not found; only then does the callback fail.
HRESULT32 ParkedFails(HRLN_STRARG, const void* a_pTable, void*, uintptr_t) { return a_pTable == nullptr ? 0xE6840099u : 0u; }

TEST_F(ApplicationTable, StartupCompletionCallbacks)
{
    g_nCompletions = 0;
    for (int i = 0; i < 99; ++i) {
        ASSERT_EQ(Mcb()->RegisterCompletionCB(Completes), 0x00000002u) << i;
    }
    ASSERT_EQ(Mcb()->RegisterCompletionCB(FailsToComplete), 0x00000002u);
    EXPECT_EQ(Mcb()->RegisterCompletionCB(Completes), 0xE6870002u) << "the 101st";
    // The list is full at this point, yet the answer is the one for a bad argument: null is
    // checked before the free space.
    EXPECT_EQ(Mcb()->RegisterCompletionCB(nullptr), 0xE6830002u);
    EXPECT_EQ(Mcb()->StartupComplete(), 0xE68D0002u);
    EXPECT_EQ(g_nCompletions, 100) << "all run, also after one failed";
    EXPECT_TRUE(m_core.TraceContains("A service indicated problems with completing startup!"));
    EXPECT_EQ(Mcb()->StartupComplete(), 0x00000002u) << "each runs once";
    EXPECT_EQ(g_nCompletions, 100);

    // A parked lookup answered with a failure skips the completion callbacks.
    ASSERT_EQ(Mcb()->RegisterCompletionCB(Completes), 0x00000002u);
    ASSERT_EQ(Mcb()->LookUpServiceEx("NeverThere", nullptr, ParkedFails, nullptr), 0x00000002u);
    EXPECT_EQ(Mcb()->StartupComplete(), 0xE68D0002u);
    EXPECT_TRUE(m_core.TraceContains("A service indicated problems with deferred loaded services!"));
    EXPECT_EQ(g_nCompletions, 100);
}

std::vector<int> g_early;
uint32_t g_unSignals = 0;

TEST_F(ApplicationTable, ShutdownCallbacksAndSignals)
{
    g_early.clear();
    int aCookies[6] = {0, 1, 2, 3, 4, 5};
    // The lambda has to be free of captures to serve as a plain callback, so the order of the
    // calls is recorded in a global.
    auto pfnEarly = [](void* a_pvCookie) { g_early.push_back(*static_cast<int*>(a_pvCookie)); };
    for (int& nCookie : aCookies) {
        ASSERT_EQ(Mcb()->RegisterEarlyShutdownInform(pfnEarly, &nCookie), 0x00000002u);
    }
    EXPECT_EQ(Mcb()->RegisterEarlyShutdownInform(pfnEarly, nullptr), 0xE6870002u) << "the seventh";
    EXPECT_EQ(HRLN_MCB_EarlyShutdown(), 0x00000003u);
    EXPECT_EQ(g_early, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(Mcb()->unEarlyShutdown, 1u);
    HRLN_MCB_EarlyShutdown();
    EXPECT_EQ(g_early.size(), 6u) << "each is called once";
    Mcb()->unEarlyShutdown = 0;

    g_unSignals = 0;
    EXPECT_EQ(Mcb()->RequestShutdown(), 0x00000002u) << "without a notification set";
    // Each signal is appended as a decimal digit, one higher than its value so that signal 0
    // shows. RequestShutdown sends 0, giving 1, and SignalApplication sends 1, giving 1 * 10 + 1 +
    // 1 = 12. The 80 returned here does not reach the callers, who still get 0x00000002.
    HRLN_MCB_SetShutdownNotification([](void* a_pvCookie, uint32_t a_unSignal) {
        g_unSignals = g_unSignals * 10 + a_unSignal + 1;
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a_pvCookie));
    }, reinterpret_cast<void*>(80));
    EXPECT_EQ(Mcb()->RequestShutdown(), 0x00000002u);
    EXPECT_EQ(Mcb()->SignalApplication(), 0x00000002u);
    EXPECT_EQ(g_unSignals, 12u);
    EXPECT_EQ(Mcb()->unShutdownRequested, 1u);
    Mcb()->unShutdownRequested = 0;
    // Removed again so that no later shutdown request calls this test's function.
    HRLN_MCB_SetShutdownNotification(nullptr, nullptr);
}

}  // namespace
