// CryptService with the MD5 and SHA providers: the published digest vectors,
// copied contexts, a final buffer that is too small, the registry's limits and
// names, and the hexadecimal conversions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harlune/Core/Services/CryptSrv/CryptSrv.h"
#include "harlune/Core/Services/MD5/MD5.h"
#include "harlune/Core/Services/SHA/SHA.h"
#include "tests/unit/CryptLib/CryptTestSupport.h"

namespace {

// The same name has another value than in the key tests: results carry the number of the reporting
// part in the low half, here 0005, which the error code below shares.
constexpr HRESULT32 CRYPT_OK = 0x00000005;
constexpr HRESULT32 CRYPT_NULL_PARAM = 0xE6830005;

// The core as the static list starts the hashing packages: the adapter, the
// providers, then CryptService (which looks them up by name on first use).
class CryptSrvTest : public ::testing::Test {
protected:
    // Declared first and so destroyed last. The pointers below refer to services of this core and
    // are given back in TearDown while it still exists.
    CryptCore m_crypt;
    const HRLN_CRYPTSERVICE_IF* m_pSrv = nullptr;
    // Held only as references to the two providers. The tests compute digests through m_pSrv and
    // never call through these pointers.
    const void* m_pMD5 = nullptr;
    const void* m_pSHA = nullptr;

    void SetUp() override
    {
        // All four packages are made known before the first lookup, because CryptService finds its
        // providers by name and the lookup itself may fail. An assertion that fails here keeps the
        // test body from running.
        MCB* pMCB = m_crypt.Mcb();
        ASSERT_FALSE(HRLN_IS_ERROR(pMCB->PreRegisterService("HRLN_Base64", HRLN_Base64_Initialize)));
        ASSERT_FALSE(HRLN_IS_ERROR(pMCB->PreRegisterService("MD5", HRLN_InitializeMD5Service)));
        ASSERT_FALSE(HRLN_IS_ERROR(pMCB->PreRegisterService("SHA", HRLN_SHA_Initialize)));
        ASSERT_FALSE(HRLN_IS_ERROR(pMCB->PreRegisterService("CryptService", InitializeCryptService)));
        ASSERT_FALSE(HRLN_IS_ERROR(pMCB->LookUpService("MD5", &m_pMD5)));
        ASSERT_FALSE(HRLN_IS_ERROR(pMCB->LookUpService("SHA", &m_pSHA)));
        ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "CryptService", &m_pSrv))) << m_crypt.Core().TraceText();
    }
    void TearDown() override
    {
        MCB* pMCB = m_crypt.Mcb();
        // Given back in the reverse order of the lookups, so the service that uses the providers
        // goes before them.
        HRLN_Free(pMCB, "CryptService", &m_pSrv);
        pMCB->FreeService("SHA", &m_pSHA);
        pMCB->FreeService("MD5", &m_pMD5);
    }

    // The hex digest of a text, or the failing result.
    std::string Digest(const char* a_strAlgo, const std::string& a_text)
    {
        HRLN_CRYPT_CONTEXT ctx{};
        HRESULT32 result = m_pSrv->HashInit(a_strAlgo, &ctx);
        if (result != CRYPT_OK) {
            // The returned words can never equal a hex digest, so a failure shows up as a readable
            // mismatch in the calling expectation.
            return "init " + std::to_string(result);
        }
        // The result is judged only after HashFinal, so that the context is ended even when the
        // update fails.
        result = m_pSrv->HashUpdate(ctx, reinterpret_cast<const uint8_t*>(a_text.data()), static_cast<uint32_t>(a_text.size()));
        // The length has to be asked before HashFinal, which clears the context's algorithm.
        std::vector<uint8_t> digest(m_pSrv->GetHashLen(ctx));
        const HRESULT32 final = m_pSrv->HashFinal(&ctx, digest.data(), static_cast<uint32_t>(digest.size()));
        if (result != CRYPT_OK || final != CRYPT_OK) {
            return "update/final failed";
        }
        return ToHex(digest);
    }
};

TEST_F(CryptSrvTest, PublishedVectors)
{
    struct Case {
        const char* strAlgo;
        std::string text;
        const char* strDigest;
    };
    const std::string million(1000000, 'a');
    // The 56-byte text leaves no room for the length field in its 64-byte block with SHA-1 and
    // SHA-256, so the padding spills into a second one. Adding a seventh algorithm name would fail
    // with a full registry.
    const Case cases[] = {
        // RFC 1321, appendix A.5
        {"MD5", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"MD5", "a", "0cc175b9c0f1b6a831c399e269772661"},
        {"MD5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"MD5", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"MD5", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"MD5", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"MD5", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // FIPS 180-4 examples (six names: the registry's size)
        {"SHA1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"SHA1", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"SHA1", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"SHA224", "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {"SHA224", "", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
        {"SHA256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"SHA256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"SHA256", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"SHA256", million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"SHA384", "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {"SHA384", "",
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
        {"SHA512", "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"SHA512", "",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Digest(c.strAlgo, c.text), c.strDigest) << c.strAlgo << " of " << c.text.size() << " bytes";
    }
}

TEST_F(CryptSrvTest, CopiedContextGoesOnIndependently)
{
    // One algorithm of each provider, since copying the state is up to the provider.
    for (const char* strAlgo : {"MD5", "SHA256"}) {
        HRLN_CRYPT_CONTEXT ctx{};
        ASSERT_EQ(m_pSrv->HashInit(strAlgo, &ctx), CRYPT_OK);
        ASSERT_EQ(m_pSrv->HashUpdate(ctx, reinterpret_cast<const uint8_t*>("ab"), 2), CRYPT_OK);
        HRLN_CRYPT_CONTEXT copy{};
        // The destination comes first. From here on both contexts hold "ab" and each needs a
        // HashFinal of its own.
        ASSERT_EQ(m_pSrv->HashCopyContext(&copy, ctx), CRYPT_OK);
        ASSERT_EQ(m_pSrv->HashUpdate(ctx, reinterpret_cast<const uint8_t*>("c"), 1), CRYPT_OK);
        ASSERT_EQ(m_pSrv->HashUpdate(copy, reinterpret_cast<const uint8_t*>("c"), 1), CRYPT_OK);
        // Only the copy gets the "d". With shared state the first digest would not be that of
        // "abc", as the updates are made before either context is ended.
        ASSERT_EQ(m_pSrv->HashUpdate(copy, reinterpret_cast<const uint8_t*>("d"), 1), CRYPT_OK);
        uint8_t abyFirst[32] = {};
        uint8_t abyCopy[32] = {};
        ASSERT_EQ(m_pSrv->HashFinal(&ctx, abyFirst, sizeof(abyFirst)), CRYPT_OK);
        ASSERT_EQ(m_pSrv->HashFinal(&copy, abyCopy, sizeof(abyCopy)), CRYPT_OK);
        // MD5 fills only 16 of the 32 bytes. A buffer larger than the digest is accepted, but just
        // the digest's part may be compared.
        const uint32_t unLen = std::string(strAlgo) == "MD5" ? 16 : 32;
        EXPECT_EQ(ToHex(abyFirst, unLen), Digest(strAlgo, "abc")) << strAlgo;
        EXPECT_EQ(ToHex(abyCopy, unLen), Digest(strAlgo, "abcd")) << strAlgo;
    }
}

TEST_F(CryptSrvTest, FinalEndsTheContextWhateverTheBuffer)
{
    // Too small: refused, and the context is ended all the same.
    HRLN_CRYPT_CONTEXT ctx{};
    ASSERT_EQ(m_pSrv->HashInit("SHA384", &ctx), CRYPT_OK);
    EXPECT_EQ(m_pSrv->GetHashLen(ctx), 48u);
    uint8_t aby32[32];
    // SHA384 needs 48 bytes and 32 are offered. The code is the one for a null parameter, so only
    // the trace text tells the two failures apart.
    EXPECT_EQ(m_pSrv->HashFinal(&ctx, aby32, sizeof(aby32)), CRYPT_NULL_PARAM);
    // Both pointers are cleared although the call failed, so a caller cannot try again with a
    // larger buffer and has to start over with HashInit.
    EXPECT_EQ(ctx.pAlgo, nullptr);
    EXPECT_EQ(ctx.pData, nullptr);
    EXPECT_TRUE(m_crypt.Core().TraceContains("digest buffer too small"));
    // A second Final on the ended context.
    EXPECT_EQ(m_pSrv->HashFinal(&ctx, aby32, sizeof(aby32)), CRYPT_NULL_PARAM);
    EXPECT_TRUE(m_crypt.Core().TraceContains(" Null Parameter: a_pContext->pAlgo"));
    // Without a buffer the digest is dropped.
    ASSERT_EQ(m_pSrv->HashInit("MD5", &ctx), CRYPT_OK);
    // A null buffer is a valid way to abandon a hash, unlike one that is too small, and other
    // tests use it to release contexts.
    EXPECT_EQ(m_pSrv->HashFinal(&ctx, nullptr, 0), CRYPT_OK);
    EXPECT_EQ(ctx.pData, nullptr);
}

// A service that is no hash provider, to see its reference come back.
HRESULT32 NotAProviderCleanup(uint32_t, uint32_t)
{
    return HRLN_RESULT(ST_ALREADY_DONE, MODULE_NONE);
}
// Starts with its own size, as the interface tables do, and is zero otherwise, so nothing in it
// can pass for a hash provider.
constexpr uintptr_t kNotAProvider[4] = {sizeof(kNotAProvider), 0, 0, 0};

TEST_F(CryptSrvTest, RegistryNamesAndLimits)
{
    MCB* pMCB = m_crypt.Mcb();
    ASSERT_FALSE(HRLN_IS_ERROR(pMCB->RegisterService("NotAHash", kNotAProvider, NotAProviderCleanup, 0)));
    struct Case {
        const char* strName;
        HRESULT32 result;
    };
    // The order of the rows matters. MD5, SHA, SHA1, SHA224, SHA256 and SHA384 take the six
    // places, while the refused names take none. SHA and SHA1 use one each although they give the
    // same digest, so SHA512 finds no place left.
    const Case cases[] = {
        {"MD5", CRYPT_OK},
        {"sha256", 0xD4810002},    // names are compared with case: no such service
        {"Timer", 0xE6830002},     // a service, but no provider
        {"NotAHash", 0xE6830002},
        {"SHA", CRYPT_OK},         // SHA-1 under the package's name
        {"SHA1", CRYPT_OK},
        {"SHA224", CRYPT_OK},
        {"SHA256", CRYPT_OK},
        {"SHA384", CRYPT_OK},      // the sixth provider
        {"SHA512", 0xE6870005},    // the registry is full
        {"SHA256", CRYPT_OK},      // the registered ones keep working
    };
    for (const Case& c : cases) {
        HRLN_CRYPT_CONTEXT ctx{};
        EXPECT_EQ(m_pSrv->HashInit(c.strName, &ctx), c.result) << c.strName;
        if (c.result == CRYPT_OK) {
            // The name is the one asked for, so "SHA" stays "SHA" and is not turned into "SHA1".
            EXPECT_STREQ(m_pSrv->GetAlgoName(ctx), c.strName);
            EXPECT_EQ(m_pSrv->HashFinal(&ctx, nullptr, 0), CRYPT_OK);
        }
    }
    EXPECT_EQ(Digest("SHA", "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    const char* const* pHashNames = nullptr;
    const char* const* pCipherNames = nullptr;
    uint32_t unHashes = 0;
    // Starts at a value other than zero, so that the zero expected below must have been written by
    // the call.
    uint32_t unCiphers = 9;
    ASSERT_EQ(m_pSrv->ListAlgos(&pHashNames, &unHashes, &pCipherNames, &unCiphers), CRYPT_OK);
    ASSERT_EQ(unHashes, 6u);
    // The list keeps the order of first use, which puts the sixth accepted name at index 5.
    EXPECT_STREQ(pHashNames[5], "SHA384");
    EXPECT_EQ(unCiphers, 0u);
    // The service that was no provider was given back at once.
    EXPECT_FALSE(HRLN_IS_ERROR(pMCB->UnregisterService("NotAHash")));
    // No cipher provider exists.
    HRLN_CRYPT_CONTEXT cipher{};
    // The same code as for an unknown hash name, as here too no service of that name is found.
    EXPECT_EQ(m_pSrv->CipherInit("AES", &cipher, 0, 0), 0xD4810002u);
    EXPECT_TRUE(m_crypt.Core().TraceContains("Cipher not found"));
}

TEST_F(CryptSrvTest, HexConversions)
{
    // The zero byte shows that leading zeros are written, as "00", and the second byte that the
    // digits are lower case.
    const uint8_t aby[] = {0x00, 0xAB};
    char strHex[5] = "xxxx";
    EXPECT_EQ(m_pSrv->BIN2HEX(aby, 2, 5, strHex), CRYPT_OK);
    EXPECT_STREQ(strHex, "00ab");
    // Two bytes need four digits and a terminator, so a capacity of 4 is refused. The buffer still
    // held "00ab", hence the empty text proves that the call cleared it.
    EXPECT_EQ(m_pSrv->BIN2HEX(aby, 2, 4, strHex), 0xE68C0005u);
    EXPECT_STREQ(strHex, "");
    EXPECT_EQ(m_pSrv->BIN2HEX(nullptr, 2, 5, strHex), CRYPT_NULL_PARAM);
    EXPECT_EQ(m_pSrv->BIN2HEX(aby, 2, 5, nullptr), CRYPT_NULL_PARAM);

    uint8_t abyOut[2] = {0, 0};
    EXPECT_EQ(m_pSrv->HEX2BIN("aBc", 3, 1, abyOut), CRYPT_OK);  // the odd last character is ignored
    EXPECT_EQ(abyOut[0], 0xAB);
    EXPECT_EQ(abyOut[1], 0x00);
    // Four digits make two bytes, which do not fit a capacity of one. The three digits above
    // needed only one, because the count is rounded down.
    EXPECT_EQ(m_pSrv->HEX2BIN("abcd", 4, 1, abyOut), 0xE68C0005u);
    EXPECT_EQ(m_pSrv->HEX2BIN(nullptr, 4, 2, abyOut), CRYPT_NULL_PARAM);
    EXPECT_EQ(m_pSrv->HEX2BIN("abcd", 4, 2, nullptr), CRYPT_NULL_PARAM);
}

TEST_F(CryptSrvTest, Base64IsPassedOn)
{
    char* strText = nullptr;
    uint32_t unLength = 0;
    ASSERT_FALSE(HRLN_IS_ERROR(m_pSrv->Base64Encode("abc", 3, &strText, &unLength)));
    // The text is taken by its reported length: three bytes give exactly four characters, without
    // padding.
    EXPECT_EQ(std::string(strText, unLength), "YWJj");
    // The encoder allocates the text, and the caller has to return it through the core's memory
    // functions.
    m_crypt.Mcb()->pMem->Free(strText);
}

}  // namespace
