// The "SSL" service apart from single connections: its configuration, the
// settings record and its health information.
#include "SSLTestSupport.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Packages/Hook/Hook.h"
#include "tests/unit/support/HealthRequest.h"

namespace {

using namespace ssltest;

// Exercises the service through a started core and judges it by what it reports or stores: the
// health texts, the settings record and the parsed values in HRLN_SSL_g.cfg. Each test builds its
// own SSLCore, the last one a new core per configuration. The health tests ask before and after
// one real TLS connection, because key length and cipher grades can be judged only once the
// service has set itself up for a handshake. What a test borrows or hangs on the service's globals
// is given back before its core is destroyed.
TEST(SSLService, HealthBeforeAndAfterTheFirstConnection)
{
    SSLCore core;
    const HRLN_JSON_IF* pJson = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(core.Core().Mcb(), "HRLN_JSON", &pJson)));
    HealthRequest before(pJson);
    EXPECT_EQ(HRLN_SSL_HealthCB(nullptr, HRLN_HOOK_REASON_RAISED, nullptr, &before), 0x0000011F);
    EXPECT_EQ(before.strSection, "SSL");
    // With no generic certificate loaded yet, the key length check ends in a note instead of a
    // warning.
    EXPECT_NE(before.texts["notes"].find("cannot check RSA key length since no generic certificate"), std::string::npos);
    EXPECT_NE(before.texts["info"].find("\"CertsMgtInitialized\":false"), std::string::npos) << before.texts["info"];
    EXPECT_NE(before.texts["configuration"].find("\"Use_TLSv1_1\":false"), std::string::npos) << before.texts["configuration"];
    // The five are the CIPHER-SUITE entries of SSLCore::DefaultSection(), so a suite added there
    // changes this number.
    EXPECT_NE(before.texts["configuration"].find("\"CipherSuites-Count\":5"), std::string::npos);
    EXPECT_NE(before.texts["configuration"].find("\"By Alternative Port\":\"\""), std::string::npos);
    {
        Connection conn(core.SSL());
        const ClientResult result = conn.Run(ClientPlan());
        // RunClient hands over a counted reference to the session, which would leak if it were not
        // freed here.
        SSL_SESSION_free(result.pSession);
    }
    HealthRequest after(pJson);
    // The second request object keeps these texts apart from those of the first call.
    HRLN_SSL_HealthCB(nullptr, HRLN_HOOK_REASON_RAISED, nullptr, &after);
    // The generic certificate's P-256 key is far below the RSA limit.
    EXPECT_NE(after.texts["warnings"].find("RSA-Keylength 256 is of problematic security ( < '3000')!"), std::string::npos)
        << after.texts["warnings"];
    EXPECT_NE(after.texts["info"].find("\"CertsMgtInitialized\":true"), std::string::npos) << after.texts["info"];
    EXPECT_EQ(after.texts.count("errors"), 0u) << "library and header versions agree";
    HRLN_Free(core.Core().Mcb(), "HRLN_JSON", &pJson);
}

TEST(SSLService, CipherSuiteGradesInTheHealthInformation)
{
    SSLCore core;
    const HRLN_JSON_IF* pJson = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(core.Core().Mcb(), "HRLN_JSON", &pJson)));
    // The grades are optional: their absence is information, below a warning's
    // level (this core's threshold lies between the two).
    EXPECT_FALSE(core.Core().TraceContains("SSL: Could not load /internal_tests/cipherSuiteGrades.json"));
    // Swaps the global grade table and asks for the health again. The old tree is deleted first,
    // because Parse stores the new one in the same pointer. Warnings and notes are joined, so a
    // case need not know under which of them a message appears.
    const auto Warnings = [&](const std::string& a_strGrades) {
        if (HRLN_SSL_g.pGrades != nullptr) {
            pJson->DeleteParam(&HRLN_SSL_g.pGrades);
        }
        const std::string strText = R"({"cipherSuiteGrades":{)" + a_strGrades + "}}";
        EXPECT_FALSE(HRLN_IS_ERROR(pJson->Parse(strText.c_str(), &HRLN_SSL_g.pGrades)));
        HealthRequest request(pJson);
        HRLN_SSL_HealthCB(nullptr, HRLN_HOOK_REASON_RAISED, nullptr, &request);
        return request.texts["warnings"] + request.texts["notes"];
    };
    // Grades are present here, but no connection has been made, so the service has no cipher list
    // to grade.
    EXPECT_NE(Warnings(R"("TLS_AES_128_GCM_SHA256":3)").find("CipherSuiteGrade not possible, SSL NOT yet initialized!"),
              std::string::npos);
    {
        // One handshake initializes the service; the cases below need that, or they would get the
        // "not possible" message again.
        Connection conn(core.SSL());
        SSL_SESSION_free(conn.Run(ClientPlan()).pSession);
    }
    struct Case {
        const char* strGrades;
        const char* strWarning;  // null: no grade warning
    };
    // The limit is exclusive: grades 5 and 9 give no warning, 5 and 3 count one suite, 0 and 4
    // count two. A grade of 0 is therefore a real grade and not a missing one.
    const Case cases[] = {
        {R"("TLS_AES_256_GCM_SHA384":5,"TLS_AES_128_GCM_SHA256":9)", nullptr},
        {R"("TLS_AES_256_GCM_SHA384":5,"TLS_AES_128_GCM_SHA256":3)",
         "Using 1 problematic CipherSuite(s) with only Security Grade < 5"},
        // The library's own name when the standard name has no grade; a suite
        // without any grade is only logged.
        {R"("TLS_AES_128_GCM_SHA256":0,"ECDHE-ECDSA-AES128-GCM-SHA256":4)",
         "Using 2 problematic CipherSuite(s) with only Security Grade < 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strGrades);
        const std::string strWarnings = Warnings(c.strGrades);
        EXPECT_EQ(strWarnings.find("CipherSuiteGrade not possible"), std::string::npos);
        if (c.strWarning == nullptr) {
            EXPECT_EQ(strWarnings.find("problematic CipherSuite"), std::string::npos) << strWarnings;
        } else {
            EXPECT_NE(strWarnings.find(c.strWarning), std::string::npos) << strWarnings;
        }
    }
    // Of the three cases the last is the one that leaves this suite without a grade.
    EXPECT_TRUE(core.Core().TraceContains("NO GRADE found for cipher 'TLS_AES_256_GCM_SHA384'"));
    // The tree must go while the JSON interface is still held, since that interface is what
    // deletes it.
    pJson->DeleteParam(&HRLN_SSL_g.pGrades);
    HRLN_Free(core.Core().Mcb(), "HRLN_JSON", &pJson);
}

TEST(SSLService, SettingsOverrideTheConfigurationAtTheNextReload)
{
    SSLCore core;
    HRLN_SSL_SETTINGS settings{};
    ASSERT_EQ(core.SSL()->GetSettings(&settings), 0x0000011F);
    // Both values come from ValidateConfig and AutoCreate in the default section.
    EXPECT_EQ(settings.bValidateConfig, 1u);
    EXPECT_EQ(settings.bAutoCreate, 1u);
    settings.bValidateConfig = 0;
    ASSERT_EQ(core.SSL()->SetSettings(&settings), 0x0000011F);
    HRLN_SSL_SETTINGS back{};
    core.SSL()->GetSettings(&back);
    // The whole record is compared, so a field that SetSettings dropped or changed would show up
    // as well.
    EXPECT_EQ(std::memcmp(&back, &settings, sizeof(settings)), 0);
    EXPECT_EQ(core.SSL()->ReinitSSLCertificates(0x10), 0x0000011F) << core.Core().TraceText();
    ASSERT_FALSE(core.Store().reinitFlags.empty());
    // The caller passed 0x10, which does not contain 0x08, so the bit seen by the store was added
    // by the service.
    EXPECT_EQ(core.Store().reinitFlags.back() & 0x08u, 0x08u);
    EXPECT_EQ(core.SSL()->GetSettings(nullptr), static_cast<HRESULT32>(0xE683011Fu));
}

TEST(SSLService, ConfigurationSection)
{
    struct Case {
        const char* strName;
        std::string strSection;
        HRESULT32 expected;
        uint32_t bECDH;
        uint32_t unKeyLength;
    };
    const std::string strBase = SSLCore::DefaultSection();
    // The searched text must occur in the default section exactly as written: find would otherwise
    // return npos and replace would throw std::out_of_range.
    const auto Replace = [&](const std::string& a_from, const std::string& a_to) {
        std::string text = strBase;
        text.replace(text.find(a_from), a_from.size(), a_to);
        return text;
    };
    // Switching ECDH off does not stop the key length from being read (0 and 384). A missing
    // KeyLength gives 256 without an error, while an empty one is an error that still leaves 256.
    const Case cases[] = {
        {"shipped form", strBase, 0x0000011F, 1, 256},
        {"Use=\"1\" is not true", Replace("Use=\"true\" KeyLength=\"256\"", "Use=\"1\" KeyLength=\"384\""), 0x0000011F, 0, 384},
        {"Use=\"TRUE\" is", Replace("Use=\"true\" KeyLength=\"256\"", "Use=\"TRUE\""), 0x0000011F, 1, 256},
        {"empty key length", Replace("KeyLength=\"256\"", "KeyLength=\"\""), static_cast<HRESULT32>(0xE683011Fu), 1, 256},
        {"used suite without a name", Replace("<CIPHER-SUITE Use=\"true\" Name=\"TLS_AES_128_GCM_SHA256\"/>", "<CIPHER-SUITE Use=\"yes\"/>"),
         static_cast<HRESULT32>(0xE683011Fu), 1, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strName);
        // The constructor's own expectations run here too, so a faulty section must not keep the
        // core from starting; the error shows in the explicit read below.
        SSLCore core(c.strSection);
        EXPECT_EQ(HRLN_SSL_ReadXMLParameters(), c.expected) << core.Core().TraceText();
        EXPECT_EQ(HRLN_SSL_g.cfg.bECDH, c.bECDH);
        EXPECT_EQ(HRLN_SSL_g.cfg.unECDHKeyLength, c.unKeyLength);
    }
}

}  // namespace
