// Keys and primitives of PortCryptLib: AES-CBC and PBKDF2 against their
// published vectors, RSA signatures checked by the openssl command line, RSA
// encryption sizes, the curve choice, the DH group, names and serial numbers.
#include <cstring>

#include "CryptTestSupport.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/Phc.h"

namespace {

// Success is not zero here. The AES, PBKDF2, key generation and serial number calls report this
// value, while the RSA sign, verify, encrypt and decrypt calls report CERT_OK, so the two cannot
// be swapped in an expectation.
constexpr HRESULT32 CRYPT_OK = 0x00000040;
constexpr HRESULT32 CERT_OK = 0x0000011A;

// A writable counted string over a buffer whose length is its capacity.
struct OutString {
    // Works only because buffer is declared before mstr and so is built first. The view points
    // into the vector's storage, so a copied OutString would still point into the buffer of its
    // source.
    explicit OutString(size_t a_unCapacity) : buffer(a_unCapacity), mstr(MSTR_View(buffer.data(), static_cast<uint32_t>(a_unCapacity))) {}
    // The length comes from mstr and not from the vector, so a length changed by the call under
    // test shows up here, and zero bytes inside the text are kept.
    std::string Text() const { return std::string(mstr.strContent, mstr.unLength); }
    std::vector<char> buffer;
    MSTR mstr;
};

// ---- AES ---------------------------------------------------------------------------------

TEST(CryptLibPrimitives, AesCbcSp800_38A)
{
    CryptCore crypt;
    const std::vector<uint8_t> iv = FromHex("000102030405060708090a0b0c0d0e0f");
    const std::vector<uint8_t> plain = FromHex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    struct Case {
        const char* strName;
        uint32_t unKeyBits;
        const char* strKey;
        const char* strCipher;
    };
    const Case cases[] = {
        {"F.2.1/F.2.2 CBC-AES128", 128, "2b7e151628aed2a6abf7158809cf4f3c",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {"F.2.5/F.2.6 CBC-AES256", 256, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> key = FromHex(c.strKey);
        // Encryption insists on room for two blocks beyond the input, here 64 + 32 = 96 bytes.
        // unOut goes in as the capacity and comes back as the number of bytes written.
        std::vector<uint8_t> out(plain.size() + 32);
        uint32_t unOut = static_cast<uint32_t>(out.size());
        ASSERT_EQ(crypt.Crypt()->EVP_AES_cbc_encrypt(plain.data(), out.data(), static_cast<uint32_t>(plain.size()), &unOut,
                                                     c.unKeyBits, key.data(), iv.data(), 1),
                  CRYPT_OK)
            << c.strName;
        // Comparing exactly unOut bytes also proves that no padding block is added: 64 bytes of
        // plain text must give 64 bytes of cipher text.
        EXPECT_EQ(ToHex(out.data(), unOut), c.strCipher) << c.strName;

        // Decryption starts from the published cipher text and not from the output above, so each
        // direction is checked on its own.
        const std::vector<uint8_t> cipher = FromHex(c.strCipher);
        std::vector<uint8_t> back(cipher.size());
        // The capacity has to be set again, since the encryption call overwrote it. Decryption
        // needs no spare blocks, so the input size is enough.
        unOut = static_cast<uint32_t>(back.size());
        ASSERT_EQ(crypt.Crypt()->EVP_AES_cbc_encrypt(cipher.data(), back.data(), static_cast<uint32_t>(cipher.size()), &unOut,
                                                     c.unKeyBits, key.data(), iv.data(), 0),
                  CRYPT_OK)
            << c.strName;
        EXPECT_EQ(ToHex(back.data(), unOut), ToHex(plain)) << c.strName;
    }
}

TEST(CryptLibPrimitives, AesRefusesBadSizes)
{
    CryptCore crypt;
    const uint8_t abyKey[32] = {};
    const uint8_t abyIV[16] = {};
    uint8_t abyIn[48] = {};
    // Holds the largest capacity the table claims, 80 bytes, so that no case announces more room
    // than there is.
    uint8_t abyOut[80] = {};
    struct Case {
        uint32_t unInLength;
        uint32_t unCapacity;
        uint32_t unKeyBits;
        uint32_t bEncrypt;
        HRESULT32 result;
    };
    // Each refused row breaks one rule only. The 33-byte row has 80 bytes of room, more than the
    // 65 it would need, so only the block rule can refuse it, and the 192-bit row repeats the
    // sizes of the first accepted one.
    const Case cases[] = {
        {32, 64, 128, 1, CRYPT_OK},     // encryption wants room for two more blocks
        {32, 63, 128, 1, 0xE6830040},
        {32, 32, 128, 0, CRYPT_OK},
        {33, 80, 128, 1, 0xE6830040},   // not a whole number of blocks
        {32, 64, 192, 1, 0xE6830040},   // only 128 and 256 bits
    };
    for (const Case& c : cases) {
        uint32_t unOut = c.unCapacity;
        EXPECT_EQ(crypt.Crypt()->EVP_AES_cbc_encrypt(abyIn, abyOut, c.unInLength, &unOut, c.unKeyBits, abyKey, abyIV, c.bEncrypt),
                  c.result);
        // A refused call must set the length to zero, so that a caller who overlooks the result
        // does not take the old capacity for output.
        EXPECT_EQ(unOut, c.result == CRYPT_OK ? c.unInLength : 0u);
    }
}

// ---- PBKDF2 -------------------------------------------------------------------------------

// Stands in for the user database's "HRLN_PHC": only the parameter lookup the
// adapter needs, over the record's parameter text.
HRESULT32 TestPhcGetParam(const PHCRecord* a_pPHC, HRLN_STRARG a_strName, MSTR** a_ppmstrValue)
{
    // Items are matched by prefix and the value is whatever follows the name, so the name has to
    // carry its equals sign. On "ie=utf8,i=80000" the name "i=" passes over the first item and
    // yields "80000", while a bare "i" would already match "ie=utf8".
    const std::string params(a_pPHC->pmstrParams->strContent, a_pPHC->pmstrParams->unLength);
    const std::string name(MSTR_Raw(a_strName), MSTR_Len(a_strName));
    size_t unStart = 0;
    // The comparison includes the end position, where substr still gives an empty item. After the
    // last item unStart becomes size + 1, which ends the loop, also for an empty parameter text.
    while (unStart <= params.size()) {
        // When no comma follows, find returns npos, and the minimum turns that into the end of the
        // text.
        const size_t unEnd = std::min(params.find(',', unStart), params.size());
        const std::string item = params.substr(unStart, unEnd - unStart);
        if (item.compare(0, name.size(), name) == 0) {
            const std::string value = item.substr(name.size());
            // The value is a new counted string made by the core's string functions and handed
            // over through a_ppmstrValue.
            return HRLN_RETAG(HRLN_g_pMCB->pString->CreateFromBuffer(value.data(), static_cast<uint32_t>(value.size()), a_ppmstrValue),
                              MODULE_PHC);
        }
        unStart = unEnd + 1;
    }
    // A missing parameter has to be an error and not an empty value: the "ie=utf8" case below
    // relies on it to make HashPassword fail for want of an iteration count.
    return HRLN_RESULT(ST_NOT_FOUND, MODULE_PHC);
}
HRESULT32 TestPhcCleanup(uint32_t, uint32_t)
{
    return HRLN_RESULT(ST_ALREADY_DONE, MODULE_PHC);
}
// Only the parameter lookup is filled in. A HashPassword that began to call another entry would
// run into a null pointer, and this table would then need that entry too.
constexpr HRLN_PHC_IF kTestPhc = {sizeof(HRLN_PHC_IF), nullptr, nullptr, TestPhcGetParam, nullptr, nullptr, nullptr};

TEST(CryptLibPrimitives, HashPasswordRfc6070AndRfc7914)
{
    CryptCore crypt;
    // Has to come before the first HashPassword, which finds the service by its name. The next
    // test shows the result when it is absent.
    ASSERT_FALSE(HRLN_IS_ERROR(crypt.Mcb()->RegisterService("HRLN_PHC", &kTestPhc, TestPhcCleanup, 0)));
    struct Case {
        const char* strId;
        const char* strParams;
        // Password and salt are std::string because one vector has zero bytes inside both:
        // "pass\0word" counts 9 characters, and a plain C string would end after 4.
        std::string password;
        std::string salt;
        uint32_t unLength;
        HRESULT32 result;
        const char* strHash;
    };
    using namespace std::string_literals;
    // The lengths exercise the block handling of PBKDF2. 25 bytes from SHA-1 and 64 from SHA-256
    // each need two blocks, of 20 and 32 bytes, and 16 bytes from SHA-1 cut a single block short.
    const Case cases[] = {
        // RFC 6070 (PBKDF2-HMAC-SHA1)
        {"pbkdf2", "i=1", "password", "salt", 20, CRYPT_OK, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"pbkdf2-sha1", "i=2", "password", "salt", 20, CRYPT_OK, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"pbkdf2", "i=4096,ie=utf8", "password", "salt", 20, CRYPT_OK, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"pbkdf2-sha1", "i=4096", "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 25, CRYPT_OK,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {"pbkdf2", "i=4096", "pass\0word"s, "sa\0lt"s, 16, CRYPT_OK, "56fa6aa75548099dcc37d7f03425e0c3"},
        // RFC 7914, section 11 (PBKDF2-HMAC-SHA256)
        {"pbkdf2-sha256", "i=1", "passwd", "salt", 64, CRYPT_OK,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"pbkdf2-sha256", "ie=utf8,i=80000", "Password", "NaCl", 64, CRYPT_OK,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
        // The id is compared with case; an unknown id never reaches the derivation.
        {"PBKDF2-SHA256", "i=1", "passwd", "salt", 64, 0xE68D0040, nullptr},
        {"pbkdf2-md5", "i=1", "passwd", "salt", 64, 0xE68D0040, nullptr},
        {"pbkdf2-sha256", "ie=utf8", "passwd", "salt", 64, 0xD4810040, nullptr},
        {"pbkdf2-sha256", "i=0", "passwd", "salt", 64, 0xE68D0040, nullptr},
    };
    for (const Case& c : cases) {
        MSTR mstrId = MSTR_View(c.strId);
        MSTR mstrParams = MSTR_View(c.strParams);
        MSTR mstrSalt = View(c.salt);
        // The record holds only addresses of the local views, so these and the strings of the case
        // must stay alive until HashPassword returns.
        PHCRecord record{&mstrId, nullptr, &mstrParams, &mstrSalt, nullptr, nullptr};
        const MSTR mstrPassword = View(c.password);
        // The fill value differs from zero, so that the check for a cleared buffer on failure
        // cannot pass by accident.
        std::vector<uint8_t> hash(c.unLength, 0x5A);
        uint32_t unSize = c.unLength;
        EXPECT_EQ(crypt.Crypt()->HashPassword(&record, &mstrPassword, &unSize, hash.data()), c.result) << c.strId << " " << c.strParams;
        // A null hash marks a case that must fail. Then the length has to be zero and the whole
        // buffer cleared, two hex digits for each byte, thus 128 zeros for 64 bytes.
        if (c.strHash != nullptr) {
            EXPECT_EQ(unSize, c.unLength);
            EXPECT_EQ(ToHex(hash), c.strHash) << c.strId << " " << c.strParams;
        } else {
            EXPECT_EQ(unSize, 0u);
            EXPECT_EQ(ToHex(hash), std::string(2 * c.unLength, '0')) << "the buffer is cleared";
        }
    }
    EXPECT_EQ(crypt.Crypt()->IsPHCAlgoSupported("pbkdf2-sha256"), CRYPT_OK);
    EXPECT_EQ(crypt.Crypt()->IsPHCAlgoSupported("pbkdf2"), CRYPT_OK);
    // The query compares with case as HashPassword does, but reports an unknown id with a code of
    // its own, 0xD4810040 against 0xE68D0040.
    EXPECT_EQ(crypt.Crypt()->IsPHCAlgoSupported("PBKDF2-SHA256"), 0xD4810040u);
}

TEST(CryptLibPrimitives, HashPasswordWithoutPhcServiceFailsCleared)
{
    CryptCore crypt;
    MSTR mstrId = MSTR_View("pbkdf2-sha256");
    MSTR mstrParams = MSTR_View("i=1");
    // The id is a supported one and the iteration count is present, so what stops the call is the
    // lookup of the parameter service, which this test does not register.
    PHCRecord record{&mstrId, nullptr, &mstrParams, nullptr, nullptr, nullptr};
    const MSTR mstrPassword = MSTR_View("pw");
    uint8_t aby[8];
    std::memset(aby, 0x5A, sizeof(aby));
    uint32_t unSize = sizeof(aby);
    // The failure of the lookup comes through with its own code, which differs in the low half
    // from the 0x0040 results of the other HashPassword failures.
    EXPECT_EQ(crypt.Crypt()->HashPassword(&record, &mstrPassword, &unSize, aby), 0xD4810002u);
    EXPECT_EQ(unSize, 0u);
    EXPECT_EQ(ToHex(aby, sizeof(aby)), "0000000000000000");
    EXPECT_TRUE(crypt.Core().TraceContains("Service 'HRLN_PHC' not found."));
}

// ---- RSA ------------------------------------------------------------------------------------

int CountingProgress(EVP_PKEY_CTX* a_pCtx)
{
    // The counter is reached through the application data of the context, so this works only if
    // the adapter stores the caller's argument there. Returning 1 lets the generation go on, since
    // OpenSSL stops at zero.
    ++*static_cast<int*>(EVP_PKEY_CTX_get_app_data(a_pCtx));
    return 1;
}

// Serves for both halves of the key, whatever its name says: a_bPrivate selects the private key,
// which is written without encryption because no cipher is given.
std::string PublicKeyPem(const HRLN_PORTCRYPTLIB_IF* a_pCrypt, EVP_PKEY* a_pKey, bool a_bPrivate)
{
    BIO* pBio = a_pCrypt->BIO_new(a_pCrypt->BIO_s_mem());
    if (a_bPrivate) {
        a_pCrypt->PEM_write_bio_PrivateKey(pBio, a_pKey, nullptr, nullptr, 0, nullptr, nullptr);
    } else {
        a_pCrypt->PEM_write_bio_PUBKEY(pBio, a_pKey);
    }
    char* pData = nullptr;
    // pData points into memory owned by the BIO, so the text has to be copied into the string
    // before BIO_free_all. The data has no terminator to rely on, hence the explicit length.
    const long lLength = a_pCrypt->BIO_get_mem_data(pBio, &pData);
    std::string pem(pData, static_cast<size_t>(lLength));
    a_pCrypt->BIO_free_all(pBio);
    return pem;
}

// The tests share s_pKey and must not change or free it, while each of them gets its own m_crypt
// and m_dir. The key outlives the core that generated it, because that core is local to the
// suite's set-up.
class CryptLibRsa : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // One key for the suite: generation is the slow part.
        CryptCore crypt;
        int nProgress = 0;
        ASSERT_EQ(crypt.Crypt()->EVP_RSA_generate_key(2048, CountingProgress, &nProgress, &s_pKey), CRYPT_OK);
        EXPECT_GT(nProgress, 0) << "the progress callback reads its argument back";
        EXPECT_EQ(crypt.Crypt()->EVP_PKEY_bits(s_pKey), 2048);
        EXPECT_EQ(crypt.Crypt()->EVP_PKEY_id(s_pKey), EVP_PKEY_RSA);
    }
    static void TearDownTestSuite()
    {
        // No fixture object exists at this point, so the key is freed by calling the library
        // directly and not through an adapter table.
        EVP_PKEY_free(s_pKey);
        s_pKey = nullptr;
    }

    CryptCore m_crypt;
    ScratchDir m_dir;
    static EVP_PKEY* s_pKey;
};
EVP_PKEY* CryptLibRsa::s_pKey = nullptr;

TEST_F(CryptLibRsa, SignaturesVerifyWithTheOpensslCommandLine)
{
    const HRLN_PORTCRYPTLIB_IF* pCrypt = m_crypt.Crypt();
    const std::string data = "The signed message.\n";
    const MSTR mstrData = View(data);
    WriteFile(m_dir / "data", data);
    WriteFile(m_dir / "pub.pem", PublicKeyPem(pCrypt, s_pKey, false));
    // The slash binds tighter than the plus, so each path is complete before the pieces are
    // joined. The space after "sig" separates it from the options added for each case.
    const std::string verify = "openssl dgst -sha256 -verify " + m_dir / "pub.pem" + " -signature " + m_dir / "sig ";

    struct Case {
        const char* strDigest;
        std::string options;   // of the command line
        std::string refused;   // options under which the signature must fail
    };
    // The refused options pin down the padding. "SHA256" must give a PKCS #1 v1.5 signature, the
    // command's default, which fails as PSS, and "PS256" must use a salt of 32 bytes, so that
    // asking for 20 fails.
    const Case cases[] = {
        {"SHA256", "", "-sigopt rsa_padding_mode:pss"},
        {"PS256", "-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32",
         "-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:20"},
    };
    for (const Case& c : cases) {
        MSTR* pmstrSignature = nullptr;
        ASSERT_EQ(pCrypt->EVP_RSA_sign(c.strDigest, s_pKey, &mstrData, &pmstrSignature), CERT_OK) << c.strDigest;
        ASSERT_NE(pmstrSignature, nullptr);
        // An RSA signature is as long as the modulus: 2048 / 8 = 256 bytes.
        EXPECT_EQ(pmstrSignature->unLength, 256u);
        WriteFile(m_dir / "sig", std::string(pmstrSignature->strContent, pmstrSignature->unLength));
        std::string output;
        EXPECT_EQ(RunCommand(verify + c.options + " " + m_dir / "data", &output), 0) << c.strDigest << ": " << output;
        EXPECT_NE(output.find("Verified OK"), std::string::npos) << output;
        // Without this check a command that accepted anything would go unnoticed.
        EXPECT_NE(RunCommand(verify + c.refused + " " + m_dir / "data"), 0) << c.strDigest;
        // And back through the adapter; verification takes the name without case.
        EXPECT_EQ(pCrypt->EVP_RSA_verify(c.strDigest, s_pKey, &mstrData, pmstrSignature), CERT_OK);
        const std::string lower = c.strDigest == std::string("PS256") ? "ps256" : "sha256";
        EXPECT_EQ(pCrypt->EVP_RSA_verify(lower.c_str(), s_pKey, &mstrData, pmstrSignature), CERT_OK);
        const MSTR mstrOther = MSTR_View("Another message.\n");
        EXPECT_EQ(pCrypt->EVP_RSA_verify(c.strDigest, s_pKey, &mstrOther, pmstrSignature), 0xE68D011Au);
        // Each successful signing hands out a new string, which has to be given back before the
        // pointer goes out of scope at the end of the round.
        m_crypt.Mcb()->pString->Free(&pmstrSignature);
    }
    // Signing takes "PS256" only as written; "ps256" is no digest of the library.
    MSTR* pmstrSignature = nullptr;
    // The refusal must leave the output pointer null, so there is nothing to free afterwards.
    EXPECT_EQ(pCrypt->EVP_RSA_sign("ps256", s_pKey, &mstrData, &pmstrSignature), 0xE684011Au);
    EXPECT_EQ(pmstrSignature, nullptr);
    EXPECT_EQ(pCrypt->EVP_RSA_sign("SHA256", s_pKey, &mstrData, nullptr), 0xE683011Au);

    // A signature of the command line verifies through the adapter.
    WriteFile(m_dir / "key.pem", PublicKeyPem(pCrypt, s_pKey, true));
    // The opposite direction, for PSS only. The key file is not encrypted, so the command needs no
    // pass phrase, and the salt length matches the 32 bytes checked above.
    ASSERT_EQ(RunCommand("openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -sign " + m_dir / "key.pem" +
                         " -out " + m_dir / "cli.sig " + m_dir / "data"),
              0);
    const std::string cliSignature = ReadFile(m_dir / "cli.sig");
    // The view refers to cliSignature, which therefore has to be a named string that lives until
    // the verification is done.
    const MSTR mstrCli = View(cliSignature);
    EXPECT_EQ(pCrypt->EVP_RSA_verify("PS256", s_pKey, &mstrData, &mstrCli), CERT_OK);
}

TEST_F(CryptLibRsa, EncryptionBufferSizes)
{
    const HRLN_PORTCRYPTLIB_IF* pCrypt = m_crypt.Crypt();
    struct Overhead {
        int nPadding;
        uint32_t unBytes;
    };
    // Paddings 1 and 4 are the two used below and explain their limits for a 256-byte key: 256 -
    // 11 = 245 and 256 - 42 = 214 bytes of plain text.
    for (const Overhead& o : {Overhead{0, 0}, {1, 11}, {2, 11}, {3, 0}, {4, 42}, {6, 0}}) {
        EXPECT_EQ(pCrypt->RSA_padding_overhead(o.nPadding), o.unBytes) << o.nPadding;
    }
    struct Case {
        int nPadding;
        size_t unPlain;       // bytes encrypted
        size_t unCipherRoom;  // capacity of the encrypted string
        size_t unPlainRoom;   // capacity of the decrypted string
        HRESULT32 encrypt;
        // Zero stands in rows whose encryption fails. It is not compared, because the loop moves
        // on before decrypting.
        HRESULT32 decrypt;
    };
    // The limits are tried from both sides: 245 + 11 = 256 fits the key and 246 + 11 = 257 does
    // not, likewise 214 and 215 with OAEP. A buffer that is too small gives 0xE683011A, a text
    // that is too long 0xE68D011A.
    const Case cases[] = {
        {RSA_PKCS1_PADDING, 245, 256, 245, CERT_OK, CERT_OK},         // key size less the padding serves
        {RSA_PKCS1_PADDING, 245, 256, 244, CERT_OK, 0xE683011A},      // one byte short
        {RSA_PKCS1_PADDING, 246, 256, 256, 0xE68D011A, 0},            // too long for the key
        {RSA_PKCS1_PADDING, 10, 255, 10, 0xE683011A, 0},              // no room for the block
        {RSA_PKCS1_OAEP_PADDING, 214, 256, 214, CERT_OK, CERT_OK},
        {RSA_PKCS1_OAEP_PADDING, 215, 256, 256, 0xE68D011A, 0},
    };
    for (const Case& c : cases) {
        std::string plain(c.unPlain, '\0');
        for (size_t i = 0; i < plain.size(); ++i) {
            // The pattern runs through zero as well, at index 73, where 73 * 7 + 1 = 512. The
            // longer texts therefore come back whole only if they are handled by length and not as
            // C strings.
            plain[i] = static_cast<char>(i * 7 + 1);
        }
        const MSTR mstrPlain = View(plain);
        OutString cipher(c.unCipherRoom);
        ASSERT_EQ(pCrypt->EVP_RSA_encrypt(s_pKey, &mstrPlain, c.nPadding, &cipher.mstr), c.encrypt) << c.unPlain;
        if (c.encrypt != CERT_OK) {
            continue;
        }
        // The block always fills the whole key size, whatever the length of the plain text.
        // Decryption then takes this string with its length as input.
        EXPECT_EQ(cipher.mstr.unLength, 256u);
        OutString back(c.unPlainRoom);
        EXPECT_EQ(pCrypt->EVP_RSA_decrypt(s_pKey, &cipher.mstr, c.nPadding, &back.mstr), c.decrypt) << c.unPlainRoom;
        if (c.decrypt == CERT_OK) {
            EXPECT_EQ(back.Text(), plain);
        }
    }
}

// ---- EC and DH ------------------------------------------------------------------------------

TEST(CryptLibKeys, CurveChoice)
{
    CryptCore crypt;
    struct Case {
        size_t unKeyLength;
        const char* strCurve;
        const char* strGroup;  // null: no key
    };
    // Without a name the smallest sufficient curve is taken, so 300 gives 384 bits and 512 gives
    // the brainpool curve before secp521r1. Length 0 means the default, and an empty name counts
    // as none. The group order of sect571k1 has 570 bits, which is why 570 is served and 571 is
    // not.
    const Case cases[] = {
        {0, nullptr, "prime256v1"},
        {256, nullptr, "prime256v1"},
        {256, "", "prime256v1"},
        {300, nullptr, "secp384r1"},
        {512, nullptr, "brainpoolP512r1"},
        {521, nullptr, "secp521r1"},
        {570, nullptr, "sect571k1"},
        {571, nullptr, nullptr},            // larger than every curve
        {0, "P-256", "prime256v1"},         // a NIST name
        {521, "secp384r1", "secp384r1"},    // the name wins over the length
        {0, "X25519", nullptr},             // no EC curve
        {0, "no-such-curve", nullptr},
    };
    for (const Case& c : cases) {
        EVP_PKEY* pKey = nullptr;
        const HRESULT32 result = crypt.Crypt()->EVP_EC_generate_key(c.unKeyLength, c.strCurve, nullptr, nullptr, &pKey);
        // The null name needs its own text, because adding a null pointer to a std::string is
        // undefined.
        const std::string label = std::to_string(c.unKeyLength) + " " + (c.strCurve != nullptr ? c.strCurve : "(none)");
        if (c.strGroup == nullptr) {
            EXPECT_EQ(result, 0xE68D0040u) << label;
            // The pointer staying null is what allows the continue without freeing a key.
            EXPECT_EQ(pKey, nullptr) << label;
            continue;
        }
        ASSERT_EQ(result, CRYPT_OK) << label;
        char strGroup[64] = {};
        ASSERT_EQ(EVP_PKEY_get_group_name(pKey, strGroup, sizeof(strGroup), nullptr), 1);
        EXPECT_STREQ(strGroup, c.strGroup) << label;
        crypt.Crypt()->EVP_PKEY_free(pKey);
    }
    // Looked for once after the loop, so it shows that at least one refused case wrote the
    // message, not which one.
    EXPECT_TRUE(crypt.Core().TraceContains("invalid key length, no appropriate curve found!"));
}

TEST(CryptLibKeys, DhGroupOfRfc5114AndPemRoundTrip)
{
    CryptCore crypt;
    const HRLN_PORTCRYPTLIB_IF* pCrypt = crypt.Crypt();
    // Only a size with a stored group is served. One bit more gives null and not the nearest
    // group.
    EXPECT_EQ(pCrypt->DH_get_params(2049), nullptr);
    EVP_PKEY* pParams = pCrypt->DH_get_params(2048);
    ASSERT_NE(pParams, nullptr);
    BIGNUM* pP = nullptr;
    BIGNUM* pQ = nullptr;
    // Given a null pointer, the call allocates the number, and the caller has to release it with
    // BN_free.
    ASSERT_EQ(EVP_PKEY_get_bn_param(pParams, "p", &pP), 1);
    ASSERT_EQ(EVP_PKEY_get_bn_param(pParams, "q", &pQ), 1);
    EXPECT_EQ(BN_num_bits(pP), 2048);
    // Size of the subgroup order. This tells the group from others with a 2048-bit prime but a
    // different order.
    EXPECT_EQ(BN_num_bits(pQ), 256);
    char* strP = BN_bn2hex(pP);
    EXPECT_EQ(std::string(strP).substr(0, 16), "87A8E61DB4B6663C");  // RFC 5114, 2.3
    // The hex text comes from the library's own allocator and has to go back there. CRYPTO_free is
    // the function behind the OPENSSL_free macro.
    CRYPTO_free(strP, OPENSSL_FILE, OPENSSL_LINE);
    BN_free(pP);
    BN_free(pQ);

    BIO* pBio = pCrypt->BIO_new(pCrypt->BIO_s_mem());
    ASSERT_EQ(pCrypt->PEM_write_bio_DHparams(pBio, pParams), 1);
    // Reads back from the same memory BIO what was just written, so no rewinding is needed, and
    // the result is a separate object with its own lifetime.
    EVP_PKEY* pRead = pCrypt->PEM_read_bio_DHparams(pBio, nullptr);
    ASSERT_NE(pRead, nullptr);
    EXPECT_EQ(EVP_PKEY_parameters_eq(pRead, pParams), 1);
    pCrypt->BIO_free_all(pBio);

    EVP_PKEY* pKey = nullptr;
    int nProgress = 0;
    // The key is made from the parameters that were read back, so the round trip has to yield
    // usable ones and not merely equal ones.
    EXPECT_EQ(pCrypt->DH_generate_key(pRead, 1, CountingProgress, &nProgress, &pKey), CRYPT_OK);
    ASSERT_NE(pKey, nullptr);
    // Key, read parameters and original parameters are three objects, each owned by this test and
    // freed once.
    pCrypt->EVP_PKEY_free(pKey);
    pCrypt->EVP_PKEY_free(pRead);
    pCrypt->EVP_PKEY_free(pParams);
}

TEST(CryptLibKeys, DhParameterGeneration)
{
    CryptCore crypt;
    EVP_PKEY* pParams = nullptr;
    int nProgress = 0;
    ASSERT_EQ(crypt.Crypt()->EVP_DH_generate_params(512, 2, 1, CountingProgress, &nProgress, &pParams), CRYPT_OK)
        << crypt.Core().TraceText();
    // Parameter generation must pass the callback's argument along as RSA key generation does,
    // otherwise the counter would stay at zero.
    EXPECT_GT(nProgress, 0);
    EXPECT_EQ(crypt.Crypt()->EVP_PKEY_bits(pParams), 512);
    crypt.Crypt()->EVP_PKEY_free(pParams);
}

// ---- names and serial numbers ---------------------------------------------------------------

TEST(CryptLibPrimitives, NameOneLineForms)
{
    CryptCore crypt;
    const HRLN_PORTCRYPTLIB_IF* pCrypt = crypt.Crypt();
    X509_NAME* pName = X509_NAME_new();
    // A length of -1 lets the library measure the text, and position -1 with set 0 appends a
    // separate entry, so CN comes before O in the output.
    ASSERT_EQ(pCrypt->X509_NAME_add_entry_by_NID(pName, NID_commonName, MBSTRING_UTF8,
                                                 reinterpret_cast<const unsigned char*>("drive, 1"), -1, -1, 0),
              1);
    ASSERT_EQ(pCrypt->X509_NAME_add_entry_by_NID(pName, NID_organizationName, MBSTRING_UTF8,
                                                 reinterpret_cast<const unsigned char*>("Acme"), -1, -1, 0),
              1);
    // With a null buffer the text is allocated for the caller, who has to release it with
    // OPENSSL_free.
    char* strComma = pCrypt->X509_NAME_oneline(pName, nullptr, 0, HRLN_NAME_COMMA_SEPARATED);
    ASSERT_NE(strComma, nullptr);
    EXPECT_STREQ(strComma, "CN=\"drive, 1\",O=Acme");  // a value with a separator is quoted
    char* strLines = pCrypt->X509_NAME_oneline(pName, nullptr, 0, HRLN_NAME_ONE_ENTRY_PER_LINE);
    ASSERT_NE(strLines, nullptr);
    // The quotes stay although a comma separates nothing in this form.
    EXPECT_STREQ(strLines, "CN=\"drive, 1\"\nO=Acme");
    // A buffer of the text's length has no room for the terminator.
    const size_t unLength = std::strlen(strComma);
    std::vector<char> buffer(unLength + 1, 'x');
    // The text has 20 characters, so a capacity of 20 is refused with null and 21 succeeds. In
    // that case the caller's own buffer is returned, which must not be passed to OPENSSL_free.
    EXPECT_EQ(pCrypt->X509_NAME_oneline(pName, buffer.data(), static_cast<uint32_t>(unLength), 1), nullptr);
    EXPECT_EQ(pCrypt->X509_NAME_oneline(pName, buffer.data(), static_cast<uint32_t>(unLength + 1), 1), buffer.data());
    EXPECT_STREQ(buffer.data(), strComma);
    pCrypt->OPENSSL_free(strComma);
    pCrypt->OPENSSL_free(strLines);
    X509_NAME_free(pName);
}

TEST(CryptLibPrimitives, SerialNumberFromBytes)
{
    CryptCore crypt;
    const HRLN_PORTCRYPTLIB_IF* pCrypt = crypt.Crypt();
    X509* pX509 = pCrypt->X509_new();
    // The first byte has its high bit set, which would make a DER integer negative if the bytes
    // were taken over without care for the sign.
    const std::vector<uint8_t> serial = FromHex("8a0102030405060708090a0b0c0d0e0f10111213");
    ASSERT_EQ(pCrypt->X509_set_serialNumberEx(pX509, serial.data(), static_cast<uint32_t>(serial.size())), CRYPT_OK);
    BIGNUM* pNumber = ASN1_INTEGER_to_BN(pCrypt->X509_get_serialNumber(pX509), nullptr);
    // BN_num_bytes counts no leading zeros, so the comparison works because the serial starts with
    // a byte other than zero.
    std::vector<uint8_t> back(static_cast<size_t>(BN_num_bytes(pNumber)));
    BN_bn2bin(pNumber, back.data());
    EXPECT_EQ(ToHex(back), ToHex(serial));
    EXPECT_EQ(BN_is_negative(pNumber), 0) << "a high first bit stays a positive number";
    BN_free(pNumber);
    EXPECT_EQ(pCrypt->X509_set_serialNumberEx(nullptr, serial.data(), 1), 0xE6830040u);
    pCrypt->X509_free(pX509);
}

}  // namespace
