// Private keys as the file system recognises them: by name and by their first
// bytes, for keys and containers the openssl tool writes, beside certificates,
// public keys and texts that only mention a key.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "TestFiles.h"
#include "harlune/Core/Services/FileSys/FileSysInternal.h"

namespace {

TEST(FileSysSecrets, KeyNames)
{
    struct Case {
        const char* strPath;
        bool bKey;
    };
    const Case cases[] = {
        {"/pub/k1.key", true},      {"/pub/K1.KEY", true},       {"bundle.p12", true},      {"bundle.PFX", true},
        {"k1.key.bak", true},       {"k1.key.new", true},        {"k1.key~", true},         {"k1.key~~", true},
        {"QUORVANT.P12.new", true}, {"k1.key.old.gz", true},     {".key", true},            {"C:/x/y/a.b.key", true},
        {"key", false},             {"monkey.html", false},      {"k1.keys", false},        {"a.keyboard.txt", false},
        {"p12.txt", false},         {"/k1.key/readme", false},   {"k1.pem", false},         {"k1.key-notes.txt", false},
        {"k1.der", false},          {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HRLN_FILESYS_IsKeyName(c.strPath), c.bKey) << c.strPath;
    }
}

// Keys, containers and their neighbours written by the openssl tool once for
// the whole suite.
class FileSysKeyContent : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::filesystem::temp_directory_path() / ("filesys-keys-" + std::to_string(::getpid()));
        std::filesystem::create_directories(s_dir);
        const char* const commands[] = {
            "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem",
            "pkcs8 -topk8 -nocrypt -in ec.pem -outform DER -out ec.der",
            "ec -in ec.pem -out ec-trad.pem",
            "ec -in ec.pem -outform DER -out ec-trad.der",
            "pkcs8 -topk8 -in ec.pem -passout pass:secret -out ec-enc.pem",
            "pkcs8 -topk8 -in ec.pem -passout pass:secret -outform DER -out ec-enc.der",
            "genrsa -traditional -out rsa.pem 1024",
            "rsa -in rsa.pem -traditional -outform DER -out rsa.der",
            "genpkey -algorithm ED25519 -out ed.pem",
            "req -x509 -key ec.pem -subj /CN=k -days 30 -out cert.pem",
            "x509 -in cert.pem -outform DER -out cert.der",
            "pkey -in ec.pem -pubout -out pub.pem",
            "pkey -in ec.pem -pubout -outform DER -out pub.der",
            "req -new -key ec.pem -subj /CN=k -outform DER -out csr.der",
            "pkcs12 -export -in cert.pem -inkey ec.pem -passout pass:secret -out bundle.p12",
            "pkcs12 -export -nokeys -in cert.pem -passout pass:secret -out certs.p12",
        };
        for (const char* strCommand : commands) {
            std::string output;
            ASSERT_EQ(RunCommand("cd " + s_dir.string() + " && openssl " + strCommand, &output), 0) << strCommand << "\n" << output;
        }
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(s_dir); }

    static std::string Read(const char* a_strName) { return ReadFile((s_dir / a_strName).string()); }
    // What the file system judges: the first a_unHead bytes of a file holding a_strBytes.
    static bool IsKey(const std::string& a_strBytes, size_t a_unHead = HRLN_FILESYS_KEY_SNIFF_BYTES)
    {
        const uint32_t unHead = static_cast<uint32_t>(std::min(a_unHead, a_strBytes.size()));
        return HRLN_FILESYS_IsKeyContent(reinterpret_cast<const uint8_t*>(a_strBytes.data()), unHead, a_strBytes.size());
    }

    static std::filesystem::path s_dir;
};
std::filesystem::path FileSysKeyContent::s_dir;

TEST_F(FileSysKeyContent, KeysAndContainersWhateverTheirName)
{
    const std::string strKeyPem = Read("ec.pem");
    std::string strCrlf;
    for (const char ch : strKeyPem) {
        strCrlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    }
    std::string strJson = "{\"key\": \"";
    for (const char ch : strKeyPem) {
        strJson += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    }
    strJson += "\"}\n";
    struct Case {
        const char* strWhat;
        std::string strBytes;
        bool bKey;
    };
    const Case cases[] = {
        {"PKCS#8 PEM", strKeyPem, true},
        {"PKCS#8 DER", Read("ec.der"), true},
        {"EC PEM of its own", Read("ec-trad.pem"), true},
        {"EC DER of its own", Read("ec-trad.der"), true},
        {"encrypted PKCS#8 PEM", Read("ec-enc.pem"), true},
        {"encrypted PKCS#8 DER", Read("ec-enc.der"), true},
        {"RSA PEM of its own", Read("rsa.pem"), true},
        {"RSA DER of its own", Read("rsa.der"), true},
        {"Ed25519 PEM", Read("ed.pem"), true},
        {"PKCS#12", Read("bundle.p12"), true},
        {"DER key and a line feed", Read("ec.der") + "\r\n", true},
        {"PKCS#12 without a key", Read("certs.p12"), true},  // a container is one, whatever it holds now
        {"certificate, then its key", Read("cert.pem") + Read("cert.pem") + strKeyPem, true},
        {"text around a key", "notes\n\n" + strKeyPem + "more notes\n", true},
        {"CRLF lines", strCrlf, true},
        {"in a JSON string", strJson, true},
        {"certificate PEM", Read("cert.pem"), false},
        {"certificate DER", Read("cert.der"), false},
        {"public key PEM", Read("pub.pem"), false},
        {"public key DER", Read("pub.der"), false},
        {"request DER", Read("csr.der"), false},
        {"a page naming the block", "<p>A key starts with <code>-----BEGIN PRIVATE KEY-----</code> and ends with "
                                    "<code>-----END PRIVATE KEY-----</code>.</p>\n", false},
        {"an elided block", "-----BEGIN RSA PRIVATE KEY-----\n...\n-----END RSA PRIVATE KEY-----\n", false},
        {"markers only", [] {
             std::string strMarkers;
             while (strMarkers.size() < HRLN_FILESYS_KEY_SNIFF_BYTES / 2) {
                 strMarkers += "-----BEGIN PRIVATE KEY-----";
             }
             return strMarkers;
         }(), false},
        {"a DER head and nothing else", std::string("\x30\x03\x02\x01\x00", 5), false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsKey(c.strBytes), c.bKey) << c.strWhat;
    }
}

// A file longer than the bytes looked at: a key block or container whose end
// lies beyond them is still one; a certificate is not.
TEST_F(FileSysKeyContent, LongFilesAreJudgedByTheirStart)
{
    const std::string strKeyPem = Read("ec.pem");
    const std::string strLongKey = strKeyPem.substr(0, 120) + std::string(HRLN_FILESYS_KEY_SNIFF_BYTES, 'A') + strKeyPem.substr(120);
    EXPECT_TRUE(IsKey(strLongKey));
    // PKCS#12 and PKCS#8 by their first elements.
    const std::string strP12 = Read("bundle.p12");
    EXPECT_TRUE(IsKey(strP12, 40));
    EXPECT_TRUE(IsKey(Read("ec.der"), 20));
    EXPECT_FALSE(IsKey(Read("cert.der"), 40));
    EXPECT_FALSE(IsKey(Read("pub.der"), 20));
}

}  // namespace
