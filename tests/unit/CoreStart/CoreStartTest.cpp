/*
 * Starts a whole core from a set of named configuration texts and judges it by result codes, by
 * the records in its trace and by what the running core then answers. StartedCore carries a start
 * through a test; LinkChain builds configurations of a chosen link depth, and Find turns the trace
 * into something whose order can be checked. The tests go from a complete start through refused
 * configurations and the link depth limit to stopping, root directories and the start of a drive's
 * own services and applications. The stop flag and the server configuration are globals of the
 * process, so the state one test leaves can matter to another.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "CoreFixture.h"
#include "harlune/Core/HarluneCore/ConfigInternal.h"
#include "harlune/Core/HarluneCore/McbEntriesInternal.h"

namespace {

// One HTTP and one HTTPS server, in that order. LinkChain puts the same text into its innermost
// file, so the deep link test can look for two entries with HTTP first.
const std::string kServers =
    "    <SERVERS>\n"
    "      <LISTEN Address=\"127.0.0.1\" Port=\"18080\" Family=\"HTTP\" Id=\"primary-http\"/>\n"
    "      <LISTEN Address=\"127.0.0.1\" Port=\"18443\" Family=\"HTTPS\" Id=\"primary-https\" IsSslServer=\"true\"/>\n"
    "    </SERVERS>";

// WebCfg.xml whose servers are in LINKS/L1.xml, which links L2.xml and so on
// to L<a_nFiles>.xml, which holds them.
ConfigFiles LinkChain(int a_nFiles)
{
    // Each link is wrapped in its own SERVERS element, so a linked file offers the same shape as
    // WebCfg.xml and can itself link further.
    const auto Link = [](int a_n) { return "<SERVERS><LISTEN LOCALLINK=\"LINKS:L" + std::to_string(a_n) + ".xml\"/></SERVERS>"; };
    // LinkChain(2) gives three entries: WebCfg.xml links L1.xml, L1.xml links L2.xml, and L2.xml
    // holds kServers. a_nFiles has to be at least 1, because with 0 WebCfg.xml would still link
    // L1.xml, which the loop then never adds.
    ConfigFiles files{{"WebCfg.xml", WebCfg(Link(1))}};
    for (int i = 1; i <= a_nFiles; ++i) {
        files["LINKS/L" + std::to_string(i) + ".xml"] = "<L>" + (i < a_nFiles ? Link(i + 1) : kServers) + "</L>";
    }
    return files;
}

// Index of the first trace record holding the text at or after a_unFrom.
size_t Find(const StartedCore& a_core, const std::string& a_text, size_t a_unFrom = 0)
{
    // A miss is reported as the number of records, which is no valid index, so callers must
    // compare the result with TraceLines().size() before they use it. A start index at or past the
    // end gives the same answer.
    const std::vector<std::string>& lines = a_core.TraceLines();
    for (size_t i = a_unFrom; i < lines.size(); ++i) {
        if (lines[i].find(a_text) != std::string::npos) {
            return i;
        }
    }
    return lines.size();
}

TEST(CoreStart, RegistersInTheFixedOrderAndCompletes)
{
    StartedCore core({{"WebCfg.xml", WebCfg(kServers)}});
    // Asserted rather than expected, since the order check below says nothing useful about a core
    // that did not come up.
    ASSERT_EQ(core.Result(), 0x00000002u) << core.TraceText();
    // The core services first, then the static list as pre-registered.
    const char* const aOrder[] = {
        "Service:     HashTable2", "Service:     Mem", "Service:     Stream", "Service:     String",
        "Service:     ListMgmt", "Service:     Timer",
        "PreRegistering static service OMUtils.", "PreRegistering static service VarIF.",
        "PreRegistering static service XML.", "PreRegistering static service FileSys.",
        "PreRegistering static service HTTPService.", "PreRegistering static service SockIF.",
        "PreRegistering static service Cert.", "PreRegistering static service Hook.",
        "PreRegistering static service PortCryptLib.", "PreRegistering static service PortTLSLib.",
        "PreRegistering static service CryptService.", "PreRegistering static service MD5.",
        "PreRegistering static service SHA.", "PreRegistering static service FormulaAuthentication.",
        "PreRegistering static service Authentication.", "PreRegistering static service UserDataBase.",
        "PreRegistering static service ConvSrvc.", "PreRegistering static service HandleMgmt.",
        "PreRegistering static service HRSL2.", "PreRegistering static service Escaper.",
        "PreRegistering static service CERTSTORE.", "PreRegistering static service HR.UserEditor.",
        "PreRegistering static service CmsPatcher.", "PreRegistering static service HRLN_JSON.",
        "PreRegistering static service XmlBackend.", "PreRegistering static service HRLN_ExtFS.",
        "PreRegistering static service HRLN_IOStream.", "PreRegistering static service HRLN_Huffman.",
        "PreRegistering static service HRLN_H2.", "PreRegistering static service HRLN_SSE.",
        "PreRegistering static service HRLN_RUVO.", "PreRegistering static service HRLN_JsonSchema.",
        "PreRegistering static service HRLN_Base64.",
        // FileSys, SockIF and XML come up first; the default application before the rest.
        "Service:     FileSys", "Service:     SockIF", "Service:     XML", "Service:     OMUtils", "Application: /DefApp",
        "Application: /CCIAPP", "Application: /HANDBOOK",
        "Initialisation of static modules completed!", "Startup Complete!",
    };
    // Each search begins at the record where the previous text was found, not after it, so two
    // neighbouring texts may share a record, and unrelated records may lie between them. A text
    // that occurs only before that point counts as missing.
    size_t unAt = 0;
    for (const char* strText : aOrder) {
        unAt = Find(core, strText, unAt);
        ASSERT_LT(unAt, core.TraceLines().size()) << "'" << strText << "' missing or out of order\n" << core.TraceText();
    }
    // Every package of the list is running: the later ones were started whether or not anything asked.
    for (const char* strName : {"VarIF", "Cert", "HRLN_JSON", "HRLN_Base64", "Escaper"}) {
        // Checks presence only; where these services come in the trace is left open, unlike in the
        // list above.
        EXPECT_TRUE(core.TraceContains(std::string("Service:     ") + strName)) << strName;
    }
}

TEST(CoreStart, ConfigurationThatCannotBeReadStopsTheStart)
{
    // A row pairs the files of one refused start with the exact result and the trace text that
    // names the cause. Several rows share 0xD3C40003, so the text is what tells them apart.
    struct Case {
        const char* strWhat;
        ConfigFiles files;
        HRESULT32 result;
        const char* strTrace;
    };
    const Case aCases[] = {
        {"no file", {}, 0xD3C40003u, "Cannot find persistent XML File: KORVANE/QUORVANT/WEBAPP/WEBCONF/WebCfg.xml."},
        {"not XML", {{"WebCfg.xml", "<SERVERPAGES><SERVEROPTIONS>"}}, 0xD3C40003u, "Cannot read default Config."},
        {"no SERVEROPTIONS", {{"WebCfg.xml", "<SERVERPAGES><CONFIGURATION_DATA/></SERVERPAGES>"}}, 0xE6840003u,
         "No server options section found"},
        {"prefix without leading /", {{"WebCfg.xml", WebCfg("<WEBSITE_PREFIX VALUE=\"web/\"/>" + kServers)}}, 0xD3C40003u,
         "The website prefix needs to be an absolute path element starting with a /"},
        {"prefix without closing /", {{"WebCfg.xml", WebCfg("<WEBSITE_PREFIX VALUE=\"/web\"/>" + kServers)}}, 0xD3C40003u,
         "The website prefix needs to be terminated with a /"},
        // Links that never end: refused, not loaded until the heap runs out,
        // and not replaced by the built-in servers on every address.
        {"a file that links itself",
         {{"WebCfg.xml", WebCfg("<SERVERS><LISTEN LOCALLINK=\"LINKS:Self.xml\"/></SERVERS>")},
          {"LINKS/Self.xml", "<L><SERVERS><LISTEN LOCALLINK=\"LINKS:Self.xml\"/></SERVERS></L>"}},
         0xD3C40003u, "LOCALLINK LINKS:Self.xml links back to a file that links to it"},
        {"two files that link each other",
         {{"WebCfg.xml", WebCfg("<SERVERS><LISTEN LOCALLINK=\"LINKS:A.xml\"/></SERVERS>")},
          {"LINKS/A.xml", "<L><SERVERS><LISTEN LOCALLINK=\"LINKS:B.xml\"/></SERVERS></L>"},
          {"LINKS/B.xml", "<L><SERVERS><LISTEN LOCALLINK=\"LINKS:A.xml\"/></SERVERS></L>"}},
         0xD3C40003u, "LOCALLINK LINKS:A.xml links back to a file that links to it"},
        {"nine files deep", LinkChain(9), 0xD3C40003u, "LOCALLINK LINKS:L9.xml is nested deeper than 8 files"},
    };
    for (const Case& c : aCases) {
        // Ports of our own: one that another server holds would look like ours.
        CoreOptions options;
        options.unHttpPort = FreePort();
        options.unHttpsPort = FreePort();
        // The core lives for one turn of the loop, so each row starts from its own files and the
        // previous core is gone before the next one starts.
        StartedCore core(c.files, options);
        EXPECT_EQ(core.Result(), c.result) << c.strWhat << std::hex << " " << core.Result();
        EXPECT_TRUE(core.TraceContains(c.strTrace)) << c.strWhat << "\n" << core.TraceText();
        EXPECT_TRUE(core.TraceContains("Cannot initialize static portion of Harlune.")) << c.strWhat;
        EXPECT_FALSE(core.TraceContains("Startup Complete!")) << c.strWhat;
        // No application got its registration and nothing listens on the configured ports.
        EXPECT_FALSE(core.TraceContains("Application: /DefApp")) << c.strWhat;
        // Asked while the core object still exists, so a closed port is the outcome of the refused
        // start and not of the object's clean-up.
        EXPECT_FALSE(Connects(options.unHttpPort) || Connects(options.unHttpsPort)) << c.strWhat;
    }
}

TEST(CoreStart, ServersEightLinkedFilesDeep)
{
    // Eight files is the deepest chain that loads. Together with the LinkChain(9) row above, this
    // pins the limit from both sides, so a change to it has to touch both tests.
    StartedCore core(LinkChain(8));
    ASSERT_FALSE(HRLN_IS_ERROR(core.Result())) << core.TraceText();
    const HRLN_CORE_SERVER_CONFIG& cfg = HRLN_CORE_g_ServerConfig;
    // Asserted because the next lines index both entries.
    ASSERT_EQ(cfg.unServerCount, 2u);
    EXPECT_EQ(cfg.aServers[0].unPort, 18080);
    EXPECT_EQ(cfg.aServers[1].unPort, 18443);
}

TEST(CoreStart, StopWithoutStart)
{
    // The flag belongs to the process, not to one core. After a stop, HRLN_CORE_Shutdown answers
    // 0x60450004, as the next test shows, so 0xE6840004 can be expected only where no core was
    // stopped before.
    if (HRLN_CORE_g_bStopped) {
        GTEST_SKIP() << "a core was started and stopped in this process already";
    }
    EXPECT_EQ(HRLN_CORE_Shutdown(0, 1), 0xE6840004u);
}

TEST(CoreStart, StopsOnceAndAnswersAlreadyStopped)
{
    StartedCore core({{"WebCfg.xml", WebCfg(kServers)}});
    ASSERT_FALSE(HRLN_IS_ERROR(core.Result())) << core.TraceText();
    // Drops the start's records, so the count below covers the shutdown alone.
    core.ClearTrace();
    EXPECT_EQ(HRLN_CORE_Shutdown(0, 1), 0x60450004u);
    EXPECT_EQ(core.TraceCount("Trying to unload modules, 1. try."), 1u) << core.TraceText();
    EXPECT_TRUE(core.TraceContains("Application /DefApp unloaded."));
    EXPECT_TRUE(core.TraceContains("Deleting Application /CCIAPP:"));
    EXPECT_EQ(HRLN_g_pMCB, nullptr);
    core.ClearTrace();
    // The second call returns the same code as the one that did the work. Only the empty trace
    // shows that nothing was unloaded again, which is why the trace is cleared just before.
    EXPECT_EQ(HRLN_CORE_Shutdown(0, 1), 0x60450004u);
    EXPECT_TRUE(core.TraceLines().empty()) << core.TraceText();
}

TEST(CoreStart, RootsAreNormalised)
{
    // The root is given with backslashes and without a closing separator, so both conversions have
    // something to do.
    StartedCore core({{"WebCfg.xml", WebCfg(kServers)}}, CoreOptions{18080, 18443, 1100, "KORVANE\\QUORVANT\\WEBAPP\\WEBCONF"});
    ASSERT_FALSE(HRLN_IS_ERROR(core.Result())) << core.TraceText();
    const char* strRoot = nullptr;
    EXPECT_EQ(core.Mcb()->GetSystemRootDirectory(&strRoot), 0x00000002u);
    EXPECT_STREQ(strRoot, "KORVANE/QUORVANT/WEBAPP/WEBCONF/");
    EXPECT_EQ(core.Mcb()->GetWWWRootDirectory(&strRoot), 0x00000002u);
    // The WWW root was not given. It comes out as the system root without its last directory:
    // WEBCONF is dropped and the closing / stays.
    EXPECT_STREQ(strRoot, "KORVANE/QUORVANT/WEBAPP/");
    // The setters keep a closing backslash and never convert.
    EXPECT_EQ(core.Mcb()->SetWWWRootDirectory("A:\\DATA\\"), 0x00000002u);
    EXPECT_EQ(core.Mcb()->GetWWWRootDirectory(&strRoot), 0x00000002u);
    EXPECT_STREQ(strRoot, "A:\\DATA\\");
    // The text ends in neither slash nor backslash, so a closing / would be due. It comes back
    // with its 510 characters, neither cut nor refused.
    const std::string strLong(510, 'r');
    EXPECT_EQ(core.Mcb()->SetWWWRootDirectory(strLong.c_str()), 0x00000002u);
    EXPECT_EQ(core.Mcb()->GetWWWRootDirectory(&strRoot), 0x00000002u);
    EXPECT_EQ(std::string(strRoot), strLong) << "no room for the closing /";
    EXPECT_EQ(core.Mcb()->SetSystemRootDirectory(nullptr), 0xE6830002u);
}

// The drive's applications: the first that fails ends the drive start, the
// core goes on.
int g_nInitCalls = 0;

// Registers under the path from the application table, so a later lookup by that path shows
// whether this ran. The call is counted before registering, so it counts even if registration
// fails, and the registration's result becomes the application's own.
HRESULT32 GoodApp(const char*, const char* a_strPath, MCB* a_pMCB, uintptr_t)
{
    ++g_nInitCalls;
    return a_pMCB->RegisterApplication(a_strPath, [](ECB*) { return 0u; }, nullptr, 0);
}

// Counts its call like GoodApp but registers nothing, so the total tells how far the drive start
// got.
HRESULT32 FailingApp(const char*, const char*, MCB*, uintptr_t)
{
    ++g_nInitCalls;
    return 0xE6870115u;
}

// The code is neither an error nor the usual 0x00000002, and the drive start still goes on to the
// applications after it.
HRESULT32 GoodService(HRLN_STRARG, MCB*, uintptr_t, void*)
{
    return 0x00000115u;
}

TEST(CoreStart, FailingDriveApplicationStopsOnlyTheLaterOnes)
{
    StartedCore core({{"WebCfg.xml", WebCfg(kServers)}});
    ASSERT_FALSE(HRLN_IS_ERROR(core.Result())) << core.TraceText();
    const HRLN_DRIVE_SERVICE aServices[] = {{"TestSrv", GoodService}};
    const HRLN_DRIVE_APPLICATION aApps[] = {
        {"FirstApp", "/FIRSTAPP", GoodApp}, {"BrokenApp", "/BROKENAPP", FailingApp}, {"LaterApp", "/LATERAPP", GoodApp}};
    g_nInitCalls = 0;
    // The application's own code is not passed through: 0xE6870115 comes back as 0xE6870003, with
    // the upper half kept and the lower replaced. The failing service below shows the same, from
    // 0xE6840115 to 0xE6840003.
    EXPECT_EQ(HRLN_CORE_StartDriveServices(core.Mcb(), aServices, std::size(aServices), aApps, std::size(aApps)),
              0xE6870003u);
    // FirstApp and BrokenApp were called, LaterApp was not.
    EXPECT_EQ(g_nInitCalls, 2);
    EXPECT_TRUE(core.TraceContains(" Failed: Initializing BrokenApp failed!")) << core.TraceText();
    HRLN_PFN_APP_CALL_ENTRY pfnEntry = nullptr;
    void* pvCookie = nullptr;
    void* pvHandle = nullptr;
    char strPath[512] = "/FIRSTAPP/x";
    // The path goes one step below the registered name, so this also shows that an application
    // receives what lies under its path.
    ASSERT_EQ(HRLN_MCB_SelectApplication(strPath, &pfnEntry, &pvCookie, &pvHandle, nullptr), 0x00000002u);
    EXPECT_STREQ(static_cast<HRLN_MCB_ENTRY*>(pvHandle)->strName, "/FIRSTAPP");
    std::strcpy(strPath, "/LATERAPP");
    // Cleared so that the check below cannot pass or fail on the entry found for /FIRSTAPP. The
    // call succeeds for an unregistered path too, so the entry's name is the real evidence.
    pvHandle = nullptr;
    ASSERT_EQ(HRLN_MCB_SelectApplication(strPath, &pfnEntry, &pvCookie, &pvHandle, nullptr), 0x00000002u);
    EXPECT_STREQ(static_cast<HRLN_MCB_ENTRY*>(pvHandle)->strName, "/DefApp") << "not registered: the default application takes it";
    // A failing service ends the drive start before any application.
    const HRLN_DRIVE_SERVICE aBroken[] = {{"BrokenSrv", [](HRLN_STRARG, MCB*, uintptr_t, void*) { return 0xE6840115u; }}};
    // Set back because the first drive start left 2 here; the same applications are offered again,
    // and none may be called.
    g_nInitCalls = 0;
    EXPECT_EQ(HRLN_CORE_StartDriveServices(core.Mcb(), aBroken, 1, aApps, std::size(aApps)), 0xE6840003u);
    EXPECT_EQ(g_nInitCalls, 0);
    EXPECT_TRUE(core.TraceContains(" Failed: Initializing BrokenSrv failed!"));
}

}  // namespace
