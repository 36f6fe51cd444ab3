/*
 * Starts a whole core from a WebCfg.xml written in the test and checks what the core makes of it.
 * The result is read in several ways: from the global record HRLN_CORE_g_ServerConfig, by option
 * query, by setting path and by package section. Record and option query may differ on purpose,
 * since the host's values win in the query while the record can still show the file's. The later
 * tests write the configuration back to a drive and check the shipped file. Interfaces obtained
 * with HRLN_LookUp are given back with HRLN_Free before the core goes away.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CoreFixture.h"
#include "TestFiles.h"
#include "harlune/Core/HarluneCore/ConfigInternal.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Core/Services/FileSys/FileSys.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "harlune/Packages/HRSL2/Service/HRSL2.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

// One valid server, added by tests that are about something else. Without a valid list the core
// falls back to its built-in servers and traces that.
const std::string kLoopbackServer =
    "<SERVERS><LISTEN Address=\"127.0.0.1\" Port=\"18080\" Family=\"HTTP\" Id=\"primary-http\"/></SERVERS>";

// Goes by the stored length and needs no terminator. A null pointer, a null string and an empty
// one all give "", so a test that must tell null from empty has to ask HRLN_MSTR_IsNull.
std::string Text(const MSTR* a_pmstr)
{
    return a_pmstr != nullptr && a_pmstr->strContent != nullptr ? std::string(a_pmstr->strContent, a_pmstr->unLength) : "";
}

std::string Text(const MSTR& a_mstr) { return Text(&a_mstr); }

// The word an option query answers.
uintptr_t Option(MCB* a_pMCB, uint32_t a_unCode, uint32_t* a_punLength = nullptr)
{
    uintptr_t unWord = 0;
    EXPECT_EQ(HRLN_GetOption(a_pMCB, a_unCode, &unWord, a_punLength), 0x00000002u) << std::hex << a_unCode;
    return unWord;
}

// For options whose string stays with the core: it is copied and must not be freed here. Options
// that create a string need NewTextOption.
std::string TextOption(MCB* a_pMCB, uint32_t a_unCode)
{
    return Text(reinterpret_cast<const MSTR*>(Option(a_pMCB, a_unCode)));
}

// Options answered with a new string: read and freed.
std::string NewTextOption(MCB* a_pMCB, uint32_t a_unCode)
{
    auto* pmstr = reinterpret_cast<MSTR*>(Option(a_pMCB, a_unCode));
    // The text has to be copied before the string is freed in the next step.
    const std::string text = Text(pmstr);
    a_pMCB->pString->Free(&pmstr);
    return text;
}

// "family id address:port flags [host host...]" for each server of the record.
std::vector<std::string> Servers()
{
    std::vector<std::string> out;
    const HRLN_CORE_SERVER_CONFIG& cfg = HRLN_CORE_g_ServerConfig;
    for (uint32_t i = 0; i < cfg.unServerCount; ++i) {
        const HRLN_CORE_SERVER_ENTRY& s = cfg.aServers[i];
        std::string text = Text(s.pmstrFamily) + " " + Text(s.pmstrId) + " " + Text(s.pmstrAddress) + ":" +
                           std::to_string(s.unPort) + " " + std::to_string(s.unFlags);
        for (uint32_t h = 0; h < s.unHostnameCount; ++h) {
            text += " " + Text(s.aHostnames[h].pmstrHostname) + (s.aHostnames[h].bIgnoreCase ? "/i" : "");
        }
        out.push_back(text);
    }
    return out;
}

using Strings = std::vector<std::string>;

TEST(Config, ServerOptions)
{
    // Five characters more than the 100 that are kept, to show that a longer value is cut and not
    // refused.
    const std::string strLanguage(105, 'l');
    StartedCore core({{"WebCfg.xml", WebCfg("<LANGUAGE VALUE=\"" + strLanguage +
                                             "\"/>"
                                             "<PORTNUMBER VALUE=\"80\"/>"
                                             "<WEBSITE_PREFIX VALUE=\"/web/\"/>"
                                             "<TIMEZONE VALUE=\"-60.5\"/>"
                                             "<IS_DST VALUE=\"TRUE\"/>"
                                             "<SERVER_TIME_ZONE VALUE=\"Europe/Berlin\"/>"
                                             "<DST_MINUTES VALUE=\"\"/>"
                                             "<HTTP_ADDRESSES VALUE=\"10.0.0.9\"/>"
                                             "<DEFAULTDOCUMENT VALUE=\"start.htm\"/>"
                                             "<DefaultCountry VALUE=\"DE\"/>"
                                             "<DefaultCommonName VALUE=\"from-file\"/>"
                                             "<HTTPS-REDIRECT VALUE=\"1\"/>" +
                                             kLoopbackServer)}});
    // Outdated options such as PORTNUMBER do not stop the start; they only leave a trace, which is
    // checked next.
    ASSERT_EQ(core.Result(), 0x00000002u) << core.TraceText();
    MCB* pMCB = core.Mcb();
    EXPECT_TRUE(core.TraceContains("Serveroption PORTNUMBER is no longer used. Configure your Servers in the <SERVERS> section!"));
    EXPECT_TRUE(core.TraceContains("Address configuration with HTTP_ADDRESSES is no longer allowed."));
    char strLanguageOut[HRLN_CFG_LANGUAGE_SIZE];
    EXPECT_EQ(pMCB->GetLanguage(strLanguageOut), 0x00000003u);
    EXPECT_EQ(std::string(strLanguageOut), strLanguage.substr(0, 100));

    // The fraction of "-60.5" is dropped. The option word is unsigned, so it has to be cast before
    // it can be compared with a negative number.
    EXPECT_EQ(static_cast<intptr_t>(Option(pMCB, HRLN_OPTION_TIMEZONE)), -60);
    EXPECT_EQ(Option(pMCB, HRLN_OPTION_DAYLIGHT_SAVING), 1u);
    EXPECT_EQ(Option(pMCB, HRLN_OPTION_DST_MINUTES), 60u) << "an empty VALUE keeps the default";
    EXPECT_EQ(Option(pMCB, HRLN_OPTION_HTTPS_REDIRECT), 1u);
    EXPECT_EQ(Option(pMCB, HRLN_OPTION_FAILSAVE_WEBCFG), 0u);
    // The defaults for certificate fields share one option code, with the number of the field in
    // the upper 16 bits: field 2 is the country.
    EXPECT_EQ(TextOption(pMCB, HRLN_OPTION_CERT_DEFAULT_FIRST + (2u << 16)), "DE");
    // Starts at 7 so that the 0 expected below can only come from the call, which clears the
    // length even when it refuses an unknown code.
    uint32_t unLength = 7;
    EXPECT_EQ(pMCB->GetConfigOption(0x00990012, &unLength, &unLength), 0xE6830002u);
    EXPECT_EQ(unLength, 0u);

    // The host's values win: prefix, default document, the drive's own names.
    EXPECT_EQ(TextOption(pMCB, HRLN_OPTION_WEBSITE_PREFIX), "");
    MSTR mstrPrefix;
    EXPECT_EQ(pMCB->GetWebsitePrefix(&mstrPrefix), 0x00000002u);
    EXPECT_EQ(Text(mstrPrefix), "/web/");
    EXPECT_EQ(TextOption(pMCB, HRLN_OPTION_DEFAULT_DOCUMENT), "index.html");
    // The file's "from-file" loses against the name the host gives for the drive.
    EXPECT_EQ(NewTextOption(pMCB, HRLN_OPTION_CERT_COMMON_NAME), "drive-under-test");
    EXPECT_EQ(NewTextOption(pMCB, HRLN_OPTION_CERT_SERIAL_NUMBER), "SN-0042");
    EXPECT_NE(NewTextOption(pMCB, HRLN_OPTION_CERT_ORG_UNIT).find("20"), std::string::npos);

    // What waited for the option query: the time zone and the default document.
    int32_t nZone = 0, nIsDst = 0, nDstMinutes = 0;
    MSTR mstrZone;
    // Zone, daylight flag and minutes arrive at the timer service as the same values that the
    // option queries gave above.
    EXPECT_EQ(pMCB->pTimer->GetTimeZone(&nZone, &nIsDst, &nDstMinutes, &mstrZone), 0x0000000Bu);
    EXPECT_EQ(nZone, -60);
    EXPECT_EQ(nIsDst, 1);
    EXPECT_EQ(nDstMinutes, 60);
    EXPECT_EQ(Text(mstrZone), "Europe/Berlin");
    const HRLN_FILESYS_IF* pFileSys = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "FileSys", &pFileSys)));
    char strDocument[16];
    EXPECT_EQ(pFileSys->GetDefaultDocument(strDocument, sizeof(strDocument)), 0x00000006u);
    EXPECT_STREQ(strDocument, "index.html");
    // Six bytes hold "index" and its terminator. The name is cut to fit, still terminated, and the
    // cut is reported by a different result code than the full copy above.
    EXPECT_EQ(pFileSys->GetDefaultDocument(strDocument, 6), 0x604C0006u);
    EXPECT_STREQ(strDocument, "index");
    HRLN_Free(pMCB, "FileSys", &pFileSys);
}

TEST(Config, DaylightSavingIsExactlyTrue)
{
    // Case does not count, but a trailing blank does. The value "1" is not accepted here, although
    // HTTPS-REDIRECT takes it as on.
    for (const auto& [strValue, unExpected] : std::vector<std::pair<std::string, uintptr_t>>{
             {"true", 1}, {"tRUe", 1}, {"true ", 0}, {"yes", 0}, {"1", 0}}) {
        // A new core for each value, because the configuration is read during the start.
        StartedCore core({{"WebCfg.xml", WebCfg("<IS_DST VALUE=\"" + strValue + "\"/>" + kLoopbackServer)}});
        ASSERT_FALSE(HRLN_IS_ERROR(core.Result())) << core.TraceText();
        EXPECT_EQ(Option(core.Mcb(), HRLN_OPTION_DAYLIGHT_SAVING), unExpected) << "'" << strValue << "'";
    }
}

TEST(Config, ListeningServers)
{
    struct Case {
        const char* strWhat;
        std::string strServers;
        Strings expected;
        const char* strTrace;
    };
    // What the core listens on when the configured list cannot be used. One bad entry is enough to
    // get here: no part of a faulty list is kept, as the case with a broken second server shows.
    const Strings kBuiltIn = {"HTTP primary-http 0.0.0.0:18080 0", "HTTPS primary-https 0.0.0.0:18443 1",
                              "HTTP primary-http localhost:5001 0"};
    std::string str21;
    // Each entry is valid by itself, with ports 20000 to 20020, so only their number can cause the
    // refusal.
    for (int i = 0; i < 21; ++i) {
        str21 += "<LISTEN Address=\"127.0.0.1\" Port=\"" + std::to_string(20000 + i) + "\" Family=\"HTTP\" Id=\"s\"/>";
    }
    // In the first case the name "*" among "a" and "b" empties the host name list of that server,
    // as it accepts any name. The port cases cover 0, a number above the 16-bit limit of 65535 and
    // trailing text: "80x" is refused as a whole and not read as 80. A null trace means that no
    // message is looked for.
    const Case aCases[] = {
        {"two, with host names",
         "<SERVERS>"
         "<LISTEN Address=\"10.0.0.1\" Port=\"8001\" Family=\"HTTP\" Id=\"primary-http\">"
         "<HOST FQDN=\"drive.local\" IgnoreCase=\"TRUE\"/><HOST FQDN=\"10.0.0.1\"/></LISTEN>"
         "<LISTEN Address=\"10.0.0.2\" Port=\"8002\" Family=\"HTTPS\" Id=\"alternate-https\" IsSslServer=\"true\" IsAlternate=\"True\">"
         "<HOST FQDN=\"a\"/><HOST FQDN=\"*\"/><HOST FQDN=\"b\"/></LISTEN>"
         "</SERVERS>",
         {"HTTP primary-http 10.0.0.1:8001 0 drive.local/i 10.0.0.1", "HTTPS alternate-https 10.0.0.2:8002 3"},
         nullptr},
        {"none configured", "", kBuiltIn, "No servers configured"},
        {"21 are too many", "<SERVERS>" + str21 + "</SERVERS>", kBuiltIn, "Too many servers configured"},
        {"port out of range", "<SERVERS><LISTEN Address=\"a\" Port=\"70000\" Family=\"HTTP\" Id=\"s\"/></SERVERS>", kBuiltIn,
         "Port attribute invalid: 70000"},
        {"port 0", "<SERVERS><LISTEN Address=\"a\" Port=\"0\" Family=\"HTTP\" Id=\"s\"/></SERVERS>", kBuiltIn,
         "Port attribute invalid: 0"},
        {"port not a number", "<SERVERS><LISTEN Address=\"a\" Port=\"80x\" Family=\"HTTP\" Id=\"s\"/></SERVERS>", kBuiltIn,
         "Port attribute invalid: 80x"},
        {"no Id", "<SERVERS><LISTEN Address=\"a\" Port=\"80\" Family=\"HTTP\"/></SERVERS>", kBuiltIn, "ID attribute missing!"},
        {"no Address", "<SERVERS><LISTEN Port=\"80\" Family=\"HTTP\" Id=\"s\"/></SERVERS>", kBuiltIn, "Address attribute missing!"},
        {"empty host name",
         "<SERVERS><LISTEN Address=\"a\" Port=\"80\" Family=\"HTTP\" Id=\"s\"><HOST FQDN=\"\"/></LISTEN></SERVERS>", kBuiltIn,
         "Hostname empty!"},
        {"the second one broken",
         "<SERVERS><LISTEN Address=\"a\" Port=\"80\" Family=\"HTTP\" Id=\"s\"/><LISTEN Address=\"b\" Port=\"81\"/></SERVERS>",
         kBuiltIn, "Family attribute missing!"},
    };
    for (const Case& c : aCases) {
        StartedCore core({{"WebCfg.xml", WebCfg(c.strServers)}});
        // A faulty server list must not keep the core from starting; it only brings the built-in
        // servers.
        ASSERT_FALSE(HRLN_IS_ERROR(core.Result())) << c.strWhat << "\n" << core.TraceText();
        // The record is global, so it has to be read while the core of this case is still alive.
        EXPECT_EQ(Servers(), c.expected) << c.strWhat;
        if (c.strTrace != nullptr) {
            EXPECT_TRUE(core.TraceContains(c.strTrace)) << c.strWhat << "\n" << core.TraceText();
        }
    }
}

TEST(Config, PortsAndAddressListsFollowTheServers)
{
    // The HTTPS server stands first and the FTP server carries the Id "primary-http". Code that
    // went by position or by Id alone would pick the wrong port, so both family and Id have to
    // count.
    StartedCore core({{"WebCfg.xml", WebCfg("<SERVERS>"
                                            "<LISTEN Address=\"10.0.0.5\" Port=\"9443\" Family=\"HTTPS\" Id=\"primary-https\" IsSslServer=\"true\"/>"
                                            "<LISTEN Address=\"10.0.0.1\" Port=\"9080\" Family=\"HTTP\" Id=\"primary-http\"/>"
                                            "<LISTEN Address=\"10.0.0.2\" Port=\"9081\" Family=\"HTTP\" Id=\"alternate-http\"/>"
                                            "<LISTEN Address=\"10.0.0.3\" Port=\"9082\" Family=\"FTP\" Id=\"primary-http\"/>"
                                            "</SERVERS>")}});
    ASSERT_FALSE(HRLN_IS_ERROR(core.Result())) << core.TraceText();
    MCB* pMCB = core.Mcb();
    const HRLN_CORE_SERVER_CONFIG& cfg = HRLN_CORE_g_ServerConfig;
    EXPECT_EQ(cfg.unPortNr, 9080);
    EXPECT_EQ(cfg.unAlternatePortNr, 9081);
    EXPECT_EQ(cfg.unSSLPortNumber, 9443);
    // The primary and the alternate HTTP server are both listed, in file order. The FTP server
    // adds no address in spite of its Id.
    ASSERT_EQ(cfg.unHttpAddressCount, 2u);
    EXPECT_EQ(Text(cfg.apmstrHttpAddresses[0]), "10.0.0.1");
    EXPECT_EQ(Text(cfg.apmstrHttpAddresses[1]), "10.0.0.2");
    ASSERT_EQ(cfg.unHttpsAddressCount, 1u);
    EXPECT_EQ(Text(cfg.apmstrHttpsAddresses[0]), "10.0.0.5");

    // The file's ports by name; the option queries answer the host's.
    HRLN_OMU_VALUE value{};
    const HRLN_OMUTILS_IF* pOM = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "OMUtils", &pOM)));
    struct Param {
        const char* strName;
        uint16_t unFilePort;
        uint32_t unOption;
        uintptr_t unOptionAnswer;
    };
    // The same port is asked for in two ways: by name it is the file's, by option the host's. The
    // host has no alternate HTTP port, so the option answers 0 although the file has 9081.
    for (const Param& p : {Param{"PortNr", 9080, HRLN_OPTION_PORTNR, 18080}, Param{"AlternatePortNr", 9081, HRLN_OPTION_ALTERNATE_PORTNR, 0},
                           Param{"SSLPortNumber", 9443, HRLN_OPTION_SSL_PORTNUMBER, 18443},
                           Param{"AlternateSSLPortNr", 0, HRLN_OPTION_ALTERNATE_SSL_PORTNR, 0}}) {
        ASSERT_EQ(pMCB->GetConfigParam(p.strName, &value), 0x00000002u) << p.strName;
        void* pvRaw = nullptr;
        uint32_t unSize = 0;
        pOM->GetRawValue(&value, &pvRaw, &unSize);
        EXPECT_EQ(value.unDataType, static_cast<uint32_t>(HRLN_VT_UI2)) << p.strName;
        // Read before CleanupValue, since the raw pointer belongs to the value and may not outlive
        // it.
        EXPECT_EQ(*static_cast<uint16_t*>(pvRaw), p.unFilePort) << p.strName;
        pOM->CleanupValue(&value);
        EXPECT_EQ(Option(pMCB, p.unOption), p.unOptionAnswer) << p.strName;
    }
    ASSERT_EQ(pMCB->GetConfigParam("WWWRootDirectory", &value), 0x00000002u);
    EXPECT_EQ(value.unDataType, static_cast<uint32_t>(HRLN_VT_LPSTR));
    pOM->CleanupValue(&value);
    // The failed look-up needs no cleanup: the value was last filled by the call before and has
    // been cleaned up since.
    EXPECT_EQ(pMCB->GetConfigParam("NoSuchParam", &value), 0xD4810002u);
    HRLN_Free(pMCB, "OMUtils", &pOM);

    // The host's ports go to the primary server of each family wherever it
    // stands: the HTTPS server listed first never gets the HTTP port.
    HRLN_CORE_SERVER_ENTRY* aServers = nullptr;
    uint32_t unCount = 0;
    EXPECT_EQ(HRLN_GetOption(pMCB, HRLN_OPTION_SERVERS, &aServers, &unCount), 0x00000002u);
    ASSERT_EQ(unCount, 4u);
    // 9443 became 18443 and 9080 became 18080. The alternate server and the FTP server keep 9081
    // and 9082, as the host's ports replace only those of the primary HTTP and HTTPS servers.
    EXPECT_EQ(aServers[0].unPort, 18443);
    EXPECT_EQ(aServers[1].unPort, 18080);
    EXPECT_EQ(aServers[2].unPort, 9081);
    EXPECT_EQ(aServers[3].unPort, 9082);
}

TEST(Config, ServersOfALinkedFile)
{
    const std::string strLinked = "<LINKED><SERVERS>"
                                  "<LISTEN Address=\"10.1.0.1\" Port=\"7001\" Family=\"HTTP\" Id=\"l1\"/>"
                                  "<LISTEN Address=\"10.1.0.2\" Port=\"7002\" Family=\"HTTP\" Id=\"l2\"/>"
                                  "</SERVERS></LINKED>";
    // A linked LISTEN is replaced by the servers of its file at the same place in the list, so
    // "l1" and "l2" come between "first" and "last". When the linked file cannot be loaded, the
    // entry's own attributes are used, which is how "last" gets in.
    StartedCore core({{"WebCfg.xml", WebCfg("<SERVERS>"
                                            "<LISTEN Address=\"10.0.0.1\" Port=\"7000\" Family=\"HTTP\" Id=\"first\"/>"
                                            "<LISTEN LOCALLINK=\"LINKS:Servers.xml\"/>"
                                            "<LISTEN LOCALLINK=\"LINKS:Missing.xml\" Address=\"10.0.0.3\" Port=\"7003\" Family=\"HTTP\" Id=\"last\"/>"
                                            "</SERVERS>")},
                      {"LINKS/Servers.xml", strLinked}});
    ASSERT_FALSE(HRLN_IS_ERROR(core.Result())) << core.TraceText();
    EXPECT_EQ(Servers(), (Strings{"HTTP first 10.0.0.1:7000 0", "HTTP l1 10.1.0.1:7001 0", "HTTP l2 10.1.0.2:7002 0",
                                  "HTTP last 10.0.0.3:7003 0"}));
    EXPECT_TRUE(core.TraceContains("Error loading external XML configuration file."));
}

TEST(Config, AnyAddressListsEveryAddressOfTheHost)
{
    StartedCore core({{"WebCfg.xml", WebCfg("<SERVERS><LISTEN Address=\"0.0.0.0\" Port=\"9080\" Family=\"HTTP\" Id=\"primary-http\"/>"
                                            "</SERVERS>")}});
    ASSERT_FALSE(HRLN_IS_ERROR(core.Result())) << core.TraceText();
    const HRLN_CORE_SERVER_CONFIG& cfg = HRLN_CORE_g_ServerConfig;
    ASSERT_EQ(cfg.unHttpAddressCount, 2u);
    EXPECT_EQ(Text(cfg.apmstrHttpAddresses[0]), "127.0.0.2");
    EXPECT_EQ(Text(cfg.apmstrHttpAddresses[1]), "127.0.0.3");
    // No HTTPS server is configured, so the record has no HTTPS addresses. The option query below
    // still answers two, because it takes them from the host and not from the record.
    EXPECT_EQ(cfg.unHttpsAddressCount, 0u);
    // The option query asks the host again, every time.
    uint32_t unCount = 0;
    auto* apmstr = reinterpret_cast<MSTR* const*>(Option(core.Mcb(), HRLN_OPTION_HTTPS_ADDRESSES, &unCount));
    ASSERT_EQ(unCount, 2u);
    EXPECT_EQ(Text(apmstr[1]), "127.0.0.3");
}

TEST(Config, TlsStoreSettings)
{
    struct Case {
        const char* strWhat;
        std::string strSsl;
        const char* strServerStore;
        const char* strTrusted;
        const char* strCertificate;  // null: the null string
        const char* strTemplate;
        const char* strTrace;
    };
    // A missing SERVER-CERTIFICATES Store ends the reading of the section: the trusted store "TC"
    // behind it is not taken, and the default stays. An empty Store switches that store off, and
    // for the server store the GenericCert "G.P12" is then ignored as well. A Store without
    // GenericCert gives a null certificate name instead of the default.
    const Case aCases[] = {
        {"no section", "", "SERVERCERTS", "TrustedClients", "QUORVANT.P12", "", "No SSL-SERVER config."},
        {"certificates without Store", "<SSL-SERVER><SERVER-CERTIFICATES GenericCert=\"X.P12\"/><TC-CERTIFICATES Store=\"TC\"/></SSL-SERVER>",
         "", "TrustedClients", "QUORVANT.P12", "", "missing 'Store' attribute for 'SERVER-CERTIFICATES'"},
        {"Store without GenericCert", "<SSL-SERVER><SERVER-CERTIFICATES Store=\"S1\" Template=\"\"/></SSL-SERVER>", "S1",
         "TrustedClients", nullptr, "", nullptr},
        {"everything, tags in any case",
         "<ssl-server><Server-Certificates Store=\"S2\" GenericCert=\"G.P12\" Template=\"T\"/>"
         "<tc-certificates Store=\"\" Template=\"ignored\"/></ssl-server>",
         "S2", "", "G.P12", "T", "HRLN_SSL_g_bHasTCStore disabled in WebCfg (empty string)"},
        {"empty server store", "<SSL-SERVER><SERVER-CERTIFICATES Store=\"\" GenericCert=\"G.P12\"/></SSL-SERVER>", "",
         "TrustedClients", "QUORVANT.P12", "", "HRLN_SSL_g_bHasServerStore disabled in WebCfg (empty string)"},
    };
    for (const Case& c : aCases) {
        StartedCore core({{"WebCfg.xml", WebCfg(c.strSsl + kLoopbackServer)}});
        ASSERT_FALSE(HRLN_IS_ERROR(core.Result())) << c.strWhat << "\n" << core.TraceText();
        uint32_t unLength = 0;
        auto* pTls = reinterpret_cast<const HRLN_CORE_TLS_SETTINGS*>(Option(core.Mcb(), HRLN_OPTION_TLS_SERVER_SETTINGS, &unLength));
        EXPECT_EQ(unLength, 1u);
        EXPECT_EQ(Text(pTls->mstrServerStore), c.strServerStore) << c.strWhat;
        EXPECT_EQ(Text(pTls->mstrTrustedClientsStore), c.strTrusted) << c.strWhat;
        // Text would give "" for a null name as well as for an empty one, so null is asked for
        // directly.
        if (c.strCertificate == nullptr) {
            EXPECT_EQ(HRLN_MSTR_IsNull(&pTls->mstrServerCertificate), 1u) << c.strWhat;
        } else {
            EXPECT_EQ(Text(pTls->mstrServerCertificate), c.strCertificate) << c.strWhat;
        }
        EXPECT_EQ(TextOption(core.Mcb(), HRLN_OPTION_SERVER_CERT_TEMPLATE), c.strTemplate) << c.strWhat;
        if (c.strTrace != nullptr) {
            EXPECT_TRUE(core.TraceContains(c.strTrace)) << c.strWhat << "\n" << core.TraceText();
        }
    }
}

// Sections for the fixture below. AuthForm comes from a linked file, PlainForm stands inline, and
// Broken has a link to a file that does not exist but also inline content to fall back on. The
// result codes hold a 404 with and without subcode, a custom 401 and an UNKNOWN entry for codes
// that are not listed.
const std::string kSections =
    "<CONFIGURATION_DATA>\n"
    "  <HTTPCORE><HTTP_CONN_TIMEOUT VALUE=\"20s\"/><HTTP_MAX_REQUESTS_PER_CONNECTION VALUE=\"42\"/></HTTPCORE>\n"
    "  <AuthForm LOCALLINK=\"LINKS:AuthForm.xml\"/>\n"
    "  <PlainForm><LoginPage Path=\"/plain.html\"/></PlainForm>\n"
    "  <Broken LOCALLINK=\"LINKS:Missing.xml\"><Value VALUE=\"inline\"/></Broken>\n"
    "</CONFIGURATION_DATA>\n"
    "<HEADERS><EXTENSION Name=\"html\"/></HEADERS>\n"
    "<HTTP_RESULT_CODES>\n"
    "  <RESULT NAME=\"404\" CODE=\"Not Found\"><TEXT NAME=\"de\">nicht da</TEXT><TEXT NAME=\"en\">missing</TEXT></RESULT>\n"
    "  <RESULT NAME=\"404\" SUBCODE=\"2\" CODE=\"Gone Away\"/>\n"
    "  <RESULT NAME=\"401\" CUSTOM=\"TRUE\" CODE=\"Custom Login\"/>\n"
    "  <UNKNOWN CODE=\"Error\"/>\n"
    "</HTTP_RESULT_CODES>";

class ConfigSections : public ::testing::Test {
protected:
    ConfigSections()
        : m_core({{"WebCfg.xml", WebCfg("<LANGUAGE VALUE=\"en\"/>" + kLoopbackServer, kSections)},
                  {"LINKS/AuthForm.xml", "<AuthForm><LoginPage Path=\"/linked.html\"/></AuthForm>"}})
    {
        // ASSERT cannot be used in a constructor. A failed start is reported here, but the test
        // body still runs.
        EXPECT_FALSE(HRLN_IS_ERROR(m_core.Result())) << m_core.TraceText();
    }

    // Returns the text and passes the result code out separately, since a default is also
    // delivered as text and only the code tells it from a configured value. A string the core
    // hands out belongs to the caller and is freed here.
    std::string Setting(const char* a_strPath, const char* a_strDefault, HRESULT32* a_pResult)
    {
        MSTR* pmstr = nullptr;
        *a_pResult = m_core.Mcb()->GetSetting(a_strPath, a_strDefault, &pmstr);
        const std::string text = Text(pmstr);
        if (pmstr != nullptr) {
            m_core.Mcb()->pString->Free(&pmstr);
        }
        return text;
    }

    StartedCore m_core;
};

TEST_F(ConfigSections, SettingsByPath)
{
    struct Case {
        const char* strPath;
        const char* strDefault;
        HRESULT32 result;
        const char* strValue;
    };
    // A path runs straight on into a linked file: AuthForm/LoginPage is found in AuthForm.xml. The
    // "@" may follow a slash or the element name directly. A missing value answers 0x606E0002 when
    // the default stands in, and 0xD4810002 when there is none.
    const Case aCases[] = {
        {"/SERVERPAGES/CONFIGURATION_DATA/AuthForm/LoginPage/@Path", nullptr, 0x00000002u, "/linked.html"},
        {"/SERVERPAGES/CONFIGURATION_DATA/PlainForm/LoginPage/@Path", nullptr, 0x00000002u, "/plain.html"},
        {"/SERVERPAGES/CONFIGURATION_DATA/Broken/Value/@VALUE", nullptr, 0x00000002u, "inline"},
        {"/SERVERPAGES/CONFIGURATION_DATA/HTTPCORE/HTTP_CONN_TIMEOUT@VALUE", nullptr, 0x00000002u, "20s"},
        {"/SERVERPAGES/SERVEROPTIONS/LANGUAGE/@VALUE", nullptr, 0x00000002u, "en"},
        {"/SERVERPAGES/CONFIGURATION_DATA/AuthForm/LogoffPage/@Path", "/out.html", 0x606E0002u, "/out.html"},
        {"/SERVERPAGES/CONFIGURATION_DATA/NoSuchPackage/X/@Path", "d", 0x606E0002u, "d"},
        {"/SERVERPAGES/CONFIGURATION_DATA/AuthForm/LogoffPage/@Path", nullptr, 0xD4810002u, ""},
    };
    for (const Case& c : aCases) {
        HRESULT32 result = 0;
        EXPECT_EQ(Setting(c.strPath, c.strDefault, &result), c.strValue) << c.strPath;
        EXPECT_EQ(result, c.result) << c.strPath << std::hex << " " << result;
    }
    size_t unValue = 0;
    EXPECT_EQ(m_core.Mcb()->GetNumberSetting("/SERVERPAGES/CONFIGURATION_DATA/HTTPCORE/HTTP_MAX_REQUESTS_PER_CONNECTION@VALUE", 100,
                                             &unValue),
              0x00000002u);
    EXPECT_EQ(unValue, 42u);
    // The attribute exists but holds "/linked.html". That is an error, not a silent use of the
    // default, although the default is written to the output too.
    EXPECT_TRUE(HRLN_IS_ERROR(m_core.Mcb()->GetNumberSetting("/SERVERPAGES/CONFIGURATION_DATA/AuthForm/LoginPage/@Path", 7, &unValue)));
    EXPECT_EQ(unValue, 7u) << "a text that is no number leaves the default";
    // The configured "20s" comes out in milliseconds.
    EXPECT_EQ(m_core.Mcb()->GetConnTimeout(), 20000u);
}

TEST_F(ConfigSections, PackageSections)
{
    MCB* pMCB = m_core.Mcb();
    const HRLN_XML_IF* pXml = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "XML", &pXml)));
    HRLN_XML_PT_internalNode* nde = nullptr;
    EXPECT_EQ(pMCB->GetConfigBase("HTTPCORE", &nde), 0x00000003u);
    ASSERT_NE(nde, nullptr);
    // The 1 asks for the section to be written back. That is declined for a section inside
    // WebCfg.xml, but the node is given back all the same and the pointer cleared, so giving it
    // back a second time is a bad argument.
    EXPECT_EQ(pMCB->FreeConfigBase(&nde, 1), 0x60630003u) << "WebCfg.xml itself is never written from here";
    EXPECT_EQ(nde, nullptr);
    EXPECT_EQ(pMCB->FreeConfigBase(&nde, 0), 0xE6830003u);

    // A linked section is its file's root, writable, and goes when given back.
    ASSERT_EQ(pMCB->GetConfigBase("AuthForm", &nde), 0x00000003u);
    MSTR mstrTag;
    pXml->GetTagName(nde, &mstrTag);
    EXPECT_EQ(Text(mstrTag), "AuthForm");
    EXPECT_EQ(pXml->IsReadOnly(pXml->GetNodeSheet(nde)), 0u);
    EXPECT_EQ(pMCB->FreeConfigBase(&nde, 0), 0x00000003u);

    // Sets the node to null itself on failure, so there is nothing to give back.
    EXPECT_EQ(pMCB->GetConfigBase("NoSuchPackage", &nde), 0xD4810003u);
    EXPECT_EQ(nde, nullptr);
    EXPECT_TRUE(m_core.TraceContains("No config for app NoSuchPackage"));
    // System sections are looked up directly below the root and are not given back, unlike the
    // package sections above.
    EXPECT_NE(pMCB->GetSystemSection("HEADERS"), nullptr);
    EXPECT_EQ(pMCB->GetSystemSection("NOTHING"), nullptr);
    EXPECT_NE(pMCB->GetRootNode(), nullptr);
    EXPECT_NE(pMCB->GetConfigSheet(), nullptr);
    MSTR mstrDoc;
    EXPECT_EQ(pMCB->GetConfigDoc(&mstrDoc), 0x00000003u);
    EXPECT_NE(Text(mstrDoc).find("<HTTP_RESULT_CODES>"), std::string::npos);
    HRLN_Free(pMCB, "XML", &pXml);
}

TEST_F(ConfigSections, ErrorDocuments)
{
    struct Case {
        uint32_t unCode;
        uint32_t unSubCode;
        uint32_t bCustom;
        const char* strName;
        const char* strCode;
        uint32_t bNameMissing;
        uint32_t bFallback;
        const char* strLanguage;  // NAME of the language child taken, if any
    };
    // The search narrows from code and subcode to the code alone and then to UNKNOWN, which sets
    // bFallback. A language is looked up among the children of the entry: "fr" does not exist for
    // 404, so the child for the configured server language "en" is taken and bNameMissing is set.
    const Case aCases[] = {
        {404, 2, 0, nullptr, "Gone Away", 0, 0, nullptr},
        {404, 7, 0, nullptr, "Not Found", 0, 0, nullptr},  // subcode without entry: the plain one
        {404, 0, 0, "de", "Not Found", 0, 0, "de"},
        {404, 0, 0, "fr", "Not Found", 1, 0, "en"},  // the server language stands in
        {401, 0, 1, nullptr, "Custom Login", 0, 0, nullptr},
        {401, 0, 0, nullptr, "Custom Login", 0, 0, nullptr},  // custom or not: any entry of the code
        {503, 0, 0, nullptr, "Error", 0, 1, nullptr},
    };
    const HRLN_XML_IF* pXml = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(m_core.Mcb(), "XML", &pXml)));
    // Twice: the second time from the nodes found the first time.
    std::vector<Case> cases(std::begin(aCases), std::end(aCases));
    cases.insert(cases.end(), std::begin(aCases), std::end(aCases));
    for (const Case& c : cases) {
        HRLN_XML_PT_internalNode* nde = nullptr;
        uint32_t bNameMissing = 0, bFallback = 0, unCodeLength = 0;
        const char* strCode = nullptr;
        // The code text is returned as pointer and length, without a promise of a terminator, so
        // the string below is built from both.
        ASSERT_EQ(m_core.Mcb()->FindErrorNode(c.unCode, c.unSubCode, c.bCustom, c.strName, &nde, &bNameMissing, &bFallback,
                                              &strCode, &unCodeLength),
                  0x00000003u)
            << c.unCode;
        EXPECT_EQ(std::string(strCode, unCodeLength), c.strCode) << c.unCode << "/" << c.unSubCode;
        EXPECT_EQ(bNameMissing, c.bNameMissing) << c.unCode;
        EXPECT_EQ(bFallback, c.bFallback) << c.unCode;
        // Starts as an empty view because the UNKNOWN entry has no NAME attribute, and the
        // comparison then has to see "".
        MSTR mstrName = MSTR_EMPTY_VIEW();
        pXml->QueryAttributeByName(nde, "NAME", 1, &mstrName);
        // NAME tells which node was chosen: a language child carries the language, the entry
        // itself carries the code as text, and the fallback has none.
        EXPECT_EQ(Text(mstrName), c.strLanguage != nullptr ? c.strLanguage : c.bFallback ? "" : std::to_string(c.unCode))
            << c.unCode;
    }
    HRLN_Free(m_core.Mcb(), "XML", &pXml);
}

TEST(Config, EscaperReadsItsConfiguredTables)
{
    // The table is made up for this test and maps "-" to "_", so the result "a_b" can only come
    // from the file and not from a table built into the package.
    StartedCore core({{"WebCfg.xml", WebCfg(kLoopbackServer,
                                            "<CONFIGURATION_DATA><Escaper>"
                                            "<EscapeTable name=\"TEST-DASH\" prefix=\"\" decType=\"UTF-8\" encType=\"UTF-8\">"
                                            "<Replacement srcType=\"String\" srcValue=\"-\" destType=\"String\" destValue=\"_\" "
                                            "useTableSettings=\"false\"/></EscapeTable>"
                                            "</Escaper></CONFIGURATION_DATA>")}});
    ASSERT_FALSE(HRLN_IS_ERROR(core.Result())) << core.TraceText();
    const HRLN_ESCAPER_IF* pEscaper = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(core.Mcb(), "Escaper", &pEscaper)));
    MSTR mstrResult = MSTR_EMPTY_VIEW();
    uint32_t bChanged = 0;
    EXPECT_EQ(pEscaper->Encode("a-b", "TEST-DASH", nullptr, 0, &mstrResult, &bChanged), 0x0000010Bu) << core.TraceText();
    EXPECT_EQ(Text(mstrResult), "a_b");
    // Only a changed result sits in a buffer of its own that the caller has to free.
    if (bChanged != 0) {
        pEscaper->FreeBuffer(&mstrResult.strContent);
    }
    HRLN_Free(core.Mcb(), "Escaper", &pEscaper);
}

// A core whose configuration folder is on the writable drive.
CoreOptions WritableRoot()
{
    CoreOptions options;
    options.strSystemRoot = "C:/CFG/";
    options.bStart = false;
    return options;
}

// Writes the configuration there and starts; answers the file's host path.
std::filesystem::path StartFromWritableRoot(StartedCore& a_core, const std::string& a_strConfig)
{
    const std::filesystem::path file = a_core.Sim().hostPath("C:/CFG/WebCfg.xml");
    // An output stream creates the file but not its folders. The stream in the next statement is a
    // temporary, so the file is closed and complete before the core reads it.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << a_strConfig;
    EXPECT_FALSE(HRLN_IS_ERROR(a_core.Start())) << a_core.TraceText();
    return file;
}

// The commit writes the whole document or nothing: a configuration the server
// cannot start from again is never left behind.
TEST(Config, CommitWritesWholeOrNothing)
{
    const std::string strConfig = WebCfg(kLoopbackServer, "<CONFIGURATION_DATA><Pkg><Value VALUE=\"1\"/></Pkg></CONFIGURATION_DATA>");
    StartedCore core({}, WritableRoot());
    const std::filesystem::path file = StartFromWritableRoot(core, strConfig);
    // With the file gone, the text found after the commit can only come from the document the core
    // holds in memory.
    std::filesystem::remove(file);
    EXPECT_EQ(core.Mcb()->CommitConfigXML(), 0x00000003u) << core.TraceText();
    std::ifstream in(file, std::ios::binary);
    const std::string strWritten((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(strWritten.find("<Value VALUE=\"1\"/>"), std::string::npos) << strWritten;
    EXPECT_NE(strWritten.find("</SERVERPAGES>"), std::string::npos);
    // Neither the ".new" nor the ".old" file may remain beside the configuration after a
    // successful commit.
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".new"));
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".old"));
    // Committing over an existing file replaces it.
    EXPECT_EQ(core.Mcb()->CommitConfigXML(), 0x00000003u);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".old"));
}

TEST(Config, CommitRefusesWhatDoesNotFit)
{
    std::string strBig;
    // Grows past the 102400 bytes a commit can write. Each entry carries the size reached so far,
    // starting with 0 and 19, so no two are alike.
    while (strBig.size() < 110000) {
        strBig += "<Entry VALUE=\"" + std::to_string(strBig.size()) + "\"/>\n";
    }
    const std::string strConfig = WebCfg(kLoopbackServer, "<CONFIGURATION_DATA><Big>" + strBig + "</Big></CONFIGURATION_DATA>");
    StartedCore core({}, WritableRoot());
    const std::filesystem::path file = StartFromWritableRoot(core, strConfig);
    EXPECT_EQ(core.Mcb()->CommitConfigXML(), 0xE68C0003u);
    EXPECT_TRUE(core.TraceContains("does not fit into 102400 bytes: not written"));
    std::ifstream in(file, std::ios::binary);
    // The file must be unchanged to the last byte: the refusal comes before the existing
    // configuration is touched.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), strConfig);
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".new"));
}

TEST(Config, CommitToAReadOnlyDriveFails)
{
    // bStart keeps its default here, so the core starts in its constructor. Reading from the drive
    // works, and only the commit fails when it opens the file for writing.
    CoreOptions options;
    options.strSystemRoot = "B:/KORVANE/QUORVANT/WEBAPP/WEBCONF";
    StartedCore core({{"WebCfg.xml", WebCfg(kLoopbackServer)}}, options);
    ASSERT_FALSE(HRLN_IS_ERROR(core.Result())) << core.TraceText();
    EXPECT_EQ(core.Mcb()->CommitConfigXML(), 0xE6820003u);
    EXPECT_TRUE(core.TraceContains("Cannot open config XML file"));
}

}  // namespace

namespace {


// What the shipped configuration gives the core.
TEST(Config, ShippedConfiguration)
{
    // Reads the real file from the source tree, so a change to the shipped configuration can fail
    // this test without any change to the code.
    const std::string strConfig = ReadFile(WEBSRV2_SOURCE_DIR "/data/KORVANE/QUORVANT/WEBAPP/WEBCONF/WebCfg.xml");
    ASSERT_FALSE(strConfig.empty());
    StartedCore core({{"WebCfg.xml", strConfig}});
    ASSERT_EQ(core.Result(), 0x00000002u) << core.TraceText();
    MCB* pMCB = core.Mcb();
    // The TLS service read the server list at start-up completion: the host's
    // ports have won in the record already.
    EXPECT_EQ(Servers(), (Strings{"HTTP primary-http 0.0.0.0:18080 0", "HTTPS primary-https 0.0.0.0:18443 1",
                                  "HTTP loopback-http localhost:5001 0"}));
    HRLN_CORE_SERVER_ENTRY* aServers = nullptr;
    uint32_t unCount = 0;
    // The loopback server keeps port 5001, since its Id is not that of a primary server and the
    // host's ports do not apply to it.
    HRLN_GetOption(pMCB, HRLN_OPTION_SERVERS, &aServers, &unCount);
    ASSERT_EQ(unCount, 3u);
    EXPECT_EQ(aServers[0].unPort, 18080) << "the host's ports";
    EXPECT_EQ(aServers[1].unPort, 18443);
    EXPECT_EQ(aServers[2].unPort, 5001);
    auto* pTls = reinterpret_cast<const HRLN_CORE_TLS_SETTINGS*>(Option(pMCB, HRLN_OPTION_TLS_SERVER_SETTINGS));
    EXPECT_EQ(Text(pTls->mstrServerStore), "SERVERCERTS");
    EXPECT_EQ(Text(pTls->mstrTrustedClientsStore), "TrustedClients");
    EXPECT_EQ(Text(pTls->mstrServerCertificate), "QUORVANT.P12");
    EXPECT_EQ(TextOption(pMCB, HRLN_OPTION_CERT_DEFAULT_FIRST + (9u << 16)), "") << "no certificate password is shipped";
    EXPECT_EQ(pMCB->GetConnTimeout(), 10000u);

    // Every section the packages read is there.
    HRLN_XML_PT_internalNode* nde = nullptr;
    for (const char* strSection : {"HTTPCORE", "DEFAPP", "HTTPService", "AuthForm", "h2", "SSL", "CERTService", "CERTSTORE",
                                   "UserDataBase", "HRSL2", "CmsPatcher", "Escaper"}) {
        // Asked for by name as the packages do. Each section is given back before the next one is
        // fetched, because the same pointer is used again.
        EXPECT_EQ(pMCB->GetConfigBase(strSection, &nde), 0x00000003u) << strSection;
        pMCB->FreeConfigBase(&nde, 0);
    }
    for (const char* strSection : {"HEADERS", "HTTP_RESULT_CODES", "BASE"}) {
        EXPECT_NE(pMCB->GetSystemSection(strSection), nullptr) << strSection;
    }
    const char* strCode = nullptr;
    uint32_t unCodeLength = 0, bFallback = 0;
    // The output for a missing language name may be null when the caller does not ask for a
    // language.
    EXPECT_EQ(pMCB->FindErrorNode(404, 0, 0, nullptr, &nde, nullptr, &bFallback, &strCode, &unCodeLength), 0x00000003u);
    EXPECT_EQ(std::string(strCode, unCodeLength), "Not Found");
    // 418 is not listed in the file, so the entry for unknown codes answers. The call still
    // succeeds, and only bFallback tells the difference.
    EXPECT_EQ(pMCB->FindErrorNode(418, 0, 0, nullptr, &nde, nullptr, &bFallback, &strCode, &unCodeLength), 0x00000003u);
    EXPECT_EQ(bFallback, 1u);

    // The template package read its options from the file.
    const HRLN_HRSL2_IF* pHrsl = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "HRSL2", &pHrsl)));
    uintptr_t uValue = 0;
    EXPECT_EQ(pHrsl->GetConfigOption("CompileLogLevel", &uValue), 0x00000013u);
    EXPECT_EQ(uValue, 4u) << "compiler listings are not sent to clients";
    pHrsl->GetConfigOption("ToVersion", &uValue);
    // For a text option the value is a pointer to the package's own string, so it is read here and
    // not freed.
    EXPECT_EQ(Text(*reinterpret_cast<const MSTR*>(uValue)), "8.2.5");
    HRLN_Free(pMCB, "HRSL2", &pHrsl);

    // The Escaper's tables come from the file.
    const HRLN_ESCAPER_IF* pEscaper = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "Escaper", &pEscaper)));
    MSTR mstrResult = MSTR_EMPTY_VIEW();
    uint32_t bChanged = 0;
    // The blank becomes "+" and "&" becomes "%26", its hexadecimal character code. The input
    // certainly changes, so the buffer is freed below without asking bChanged.
    EXPECT_EQ(pEscaper->Encode("a b&c", "WWW-URLENCODED", nullptr, 0, &mstrResult, &bChanged), 0x0000010Bu);
    EXPECT_EQ(Text(mstrResult), "a+b%26c");
    pEscaper->FreeBuffer(&mstrResult.strContent);
    HRLN_Free(pMCB, "Escaper", &pEscaper);
    EXPECT_FALSE(core.TraceContains("Cannot find Escaper Section")) << core.TraceText();

    // The file catalogue is built from BASE when the start completes: requests
    // (anonymous until the user database is built) do not reach the configuration.
    EXPECT_TRUE(core.TraceContains("Building Filesystem Catalog 2: entries=3")) << core.TraceText();
    const HRLN_FILESYS_IF* pFileSys = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "FileSys", &pFileSys)));
    HRLN_FILESYS_FILE* pFile = nullptr;
    // The file exists, as the core was started from it, but opening it through the catalogue is
    // refused and no file object is handed out, so nothing has to be closed.
    EXPECT_EQ(pFileSys->FileOpen("/WEBCONF/WebCfg.xml", "rb", 0, &pFile), 0xD3F20006u);
    EXPECT_EQ(pFile, nullptr);
    HRLN_Free(pMCB, "FileSys", &pFileSys);
}

}  // namespace
