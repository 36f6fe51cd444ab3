// RSA with the key of a handle: signatures, and encryption and decryption of
// one buffer or of a whole stream block by block.
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/CertSrvc/CertSrvcInternal.h"

namespace {

// Runs RSA signing, verifying, encryption and decryption through the table of the crypto adapter,
// which this accessor reads afresh on each call. The buffer operations check their pointers and
// the adapter, clear the library's old errors, call the adapter and turn a failure into a mapped
// code. Encryption and decryption first pass through a common preparation of key direction,
// padding and adapter. The stream variants share one loop that cuts the input into blocks and
// calls the matching buffer operation for each. The adapter pointer and the old-library flag are
// package globals set when the adapter registers.
const HRLN_PORTCRYPTLIB_IF* Crypt()
{
    return HRLN_CERTS_g_pCryptLib;
}

// The library's padding value of each padding id.
constexpr int HRLN_CERTS_g_anPadding[] = {RSA_NO_PADDING, RSA_PKCS1_PADDING, 0, RSA_PKCS1_OAEP_PADDING};

// Turns the caller's padding id into the OpenSSL constant by using it as an index: id 1 gives
// RSA_PKCS1_PADDING, id 2 gives 0. On a refused id the output is left as it was.
HRESULT32 HRLN_CERT_MapPadding(int32_t a_iPaddingType, int* a_pnPadding)
{
    // The id is used as an array index below, so this range has to stay in step with the table
    // when an entry is added.
    if (a_iPaddingType < 0 || a_iPaddingType > HRLN_RSA_PKCS1_OAEP_PADDING) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERT_NULL_PARAM,
                  "a_iPaddingType <= HRLN_RSA_PKCS1_OAEP_PADDING was FALSE:\n    wrong padding type\n");
    }
    *a_pnPadding = HRLN_CERTS_g_anPadding[a_iPaddingType];
    return CERT_OK;
}

// Must succeed before a caller goes through Crypt(), because the pointer is null until
// "PortCryptLib" has registered.
HRESULT32 HRLN_CERT_RequireLibrary()
{
    if (Crypt() == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, CERT_NOT_AVAILABLE, "HRLN_CERTS_g_pCryptLib was HRLN_NULL PortCryptlib not available\n");
    }
    return CERT_OK;
}

// The older library encrypts only with the public and decrypts only with the
// private key; later ones take the direction as it is asked for.
HRESULT32 HRLN_CERT_CheckDirection(uint32_t a_bPUBLICprivate, bool a_bEncrypt)
{
    // The flag is also false while no adapter is bound, so both directions pass here then, and the
    // adapter check that follows in the preparation refuses the call.
    if (!HRLN_CERTS_g_bOldLibrary) {
        return CERT_OK;
    }
    // A nonzero a_bPUBLICprivate selects the public key and 0 the private one, so 0 with
    // encryption is refused here and 1 with decryption below.
    if (a_bEncrypt && a_bPUBLICprivate == 0) {
        HRLN_FAIL(HRLN_LVL_ERROR, CERT_NULL_PARAM,
                  "a_bPUBLICprivate was FALSE:\n    For this OpenSSL Version ENCRYPT is only possible with public key!\n");
    }
    if (!a_bEncrypt && a_bPUBLICprivate != 0) {
        HRLN_FAIL(HRLN_LVL_ERROR, CERT_NULL_PARAM,
                  "a_bPUBLICprivate was TRUE:\n    For this OpenSSL Version DECRYPT is only possible with private key!\n");
    }
    return CERT_OK;
}

// The checks before a buffer is encrypted or decrypted: key direction,
// padding id, the adapter.
HRESULT32 HRLN_CERT_PrepareCipher(uint32_t a_bPUBLICprivate, bool a_bEncrypt, int32_t a_iPaddingType, int* a_pnPadding)
{
    // The first failing check decides the code and the later ones are skipped. After success the
    // caller may use Crypt() without a test of its own and a_pnPadding holds the library's value.
    HRESULT32 result = HRLN_CERT_CheckDirection(a_bPUBLICprivate, a_bEncrypt);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_CERT_MapPadding(a_iPaddingType, a_pnPadding);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_CERT_RequireLibrary();
    }
    return result;
}

}  // namespace

HRESULT32 HRLN_CERT_RSA_Sign(CertHandle a_hCertificate, const char* a_strDigestName, const MSTR* a_pmstrDataToSign,
                             MSTR** a_ppmstrSignature)
{
    // The output pointer is tested first so that it can be cleared before the other checks; a
    // caller then finds null when one of them fails.
    HRLN_GUARD_PTR(MODULE_CERT, a_ppmstrSignature);
    *a_ppmstrSignature = nullptr;
    HRLN_GUARD_PTR(MODULE_CERT, a_hCertificate);
    HRLN_GUARD_PTR(MODULE_CERT, a_pmstrDataToSign);
    HRLN_GUARD_PTR(MODULE_CERT, a_strDigestName);
    // Signing needs the private key, so there is no fallback to the certificate as in the
    // verification.
    HRLN_GUARD_PTR(MODULE_CERT, a_hCertificate->pEVPKey);
    HRESULT32 result = HRLN_CERT_RequireLibrary();
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Entries left in the library's error queue by earlier calls would otherwise be mixed up with
    // those of this operation when a failure is mapped.
    HRLN_CERT_ClearLibraryErrors();
    result = Crypt()->EVP_RSA_sign(a_strDigestName, a_hCertificate->pEVPKey, a_pmstrDataToSign, a_ppmstrSignature);
    // The adapter's own error code is not passed on; the caller gets the code mapped from the
    // library's errors.
    return HRLN_IS_ERROR(result) ? HRLN_CERT_MapOpenSSLError("RSA_Sign", HRLN_LVL_WARNING) : CERT_OK;
}

HRESULT32 HRLN_CERT_RSA_Verify(CertHandle a_hCertificate, const char* a_strDigestName, const MSTR* a_pmstrDataToVerify,
                               const MSTR* a_pmstrSignature)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_hCertificate);
    HRLN_GUARD_PTR(MODULE_CERT, a_pmstrDataToVerify);
    HRLN_GUARD_PTR(MODULE_CERT, a_pmstrSignature);
    HRLN_GUARD_PTR(MODULE_CERT, a_strDigestName);
    HRESULT32 result = HRLN_CERT_RequireLibrary();
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Without a key of its own the handle's certificate holds the public key.
    HRLN_CERT_PKEY_PTR pCertKey;
    EVP_PKEY* pKey = a_hCertificate->pEVPKey;
    // A key taken from the certificate is owned by pCertKey, which is declared outside this block
    // so that it lives until the verification is done. The handle's own key is only borrowed and
    // must not be put into that owner.
    if (pKey == nullptr) {
        HRLN_GUARD_PTR(MODULE_CERT, a_hCertificate->pX509Cert);
        pCertKey.reset(Crypt()->X509_get_pubkey(a_hCertificate->pX509Cert));
        pKey = pCertKey.get();
    }
    HRLN_CERT_ClearLibraryErrors();
    // When the certificate yields no key, CERT_FAILED stands in for the adapter's answer and takes
    // the same error path as a signature that does not match.
    result = pKey != nullptr ? Crypt()->EVP_RSA_verify(a_strDigestName, pKey, a_pmstrDataToVerify, a_pmstrSignature) : CERT_FAILED;
    return HRLN_IS_ERROR(result) ? HRLN_CERT_MapOpenSSLError("RSA_Verify", HRLN_LVL_WARNING) : CERT_OK;
}

// Gives the size in bytes, for example 256 for a 2048-bit RSA key. A handle without a key, or a
// missing adapter, is no error here: the answer is CERT_OK with size 0, so callers have to look at
// the size and not at the code.
HRESULT32 HRLN_CERT_RSA_GetSize(CertHandle a_hCertificate, uint32_t* a_punSize)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_punSize);
    *a_punSize = 0;
    HRLN_GUARD_PTR(MODULE_CERT, a_hCertificate);
    if (a_hCertificate->pEVPKey != nullptr && Crypt() != nullptr) {
        // The library reports the size as a signed int; zero and negative answers become 0, since
        // a cast alone would make a negative one a huge size.
        const int nSize = Crypt()->EVP_PKEY_size(a_hCertificate->pEVPKey);
        *a_punSize = nSize > 0 ? static_cast<uint32_t>(nSize) : 0;
    }
    return CERT_OK;
}

HRESULT32 HRLN_CERT_RSA_Encrypt(CertHandle a_hCertificate, uint32_t a_bPUBLICprivate, const MSTR* a_mstrPlainText,
                                int32_t a_iPaddingType, MSTR* a_pmstrCipherText)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_hCertificate);
    HRLN_GUARD_PTR(MODULE_CERT, a_mstrPlainText);
    HRLN_GUARD_PTR(MODULE_CERT, a_pmstrCipherText);
    int nPadding = 0;
    HRESULT32 result = HRLN_CERT_PrepareCipher(a_bPUBLICprivate, true, a_iPaddingType, &nPadding);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    uint32_t unSigSize = 0;
    HRLN_CERT_RSA_GetSize(a_hCertificate, &unSigSize);
    const uint32_t unOverhead = Crypt()->RSA_padding_overhead(nPadding);
    // The first test keeps the unsigned subtraction from wrapping round when the key is smaller
    // than the overhead. With a key of 256 bytes and an overhead of 11, a text of 245 bytes passes
    // and one of 246 is refused.
    if (unSigSize < unOverhead || a_mstrPlainText->unLength > unSigSize - unOverhead) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERT_NULL_PARAM, "plaintext size does not consider padding\n");
    }
    // The length of the output string serves as its capacity, so the caller must set it to at
    // least the key size before the call; the text is not grown here.
    if (unSigSize > a_pmstrCipherText->unLength) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERT_NO_MEMORY, "unSigSize <= MSTR_Len(a_pmstrCipherText) was FALSE:\n    cipher buffer too small\n");
    }
    HRLN_CERT_ClearLibraryErrors();
    result = Crypt()->EVP_RSA_encrypt(a_hCertificate->pEVPKey, a_mstrPlainText, nPadding, a_pmstrCipherText);
    return HRLN_IS_ERROR(result) ? HRLN_CERT_MapOpenSSLError("RSA_encrypt", HRLN_LVL_WARNING) : CERT_OK;
}

HRESULT32 HRLN_CERT_RSA_Decrypt(CertHandle a_hCertificate, uint32_t a_bPUBLICprivate, const MSTR* a_pmstrCipherText,
                                int32_t a_iPaddingType, MSTR* a_pmstrPlainText)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_hCertificate);
    HRLN_GUARD_PTR(MODULE_CERT, a_pmstrCipherText);
    HRLN_GUARD_PTR(MODULE_CERT, a_pmstrPlainText);
    int nPadding = 0;
    HRESULT32 result = HRLN_CERT_PrepareCipher(a_bPUBLICprivate, false, a_iPaddingType, &nPadding);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HRLN_CERT_ClearLibraryErrors();
    // Unlike encryption, this makes no size comparison of its own before the call and leaves the
    // lengths to the adapter.
    result = Crypt()->EVP_RSA_decrypt(a_hCertificate->pEVPKey, a_pmstrCipherText, nPadding, a_pmstrPlainText);
    return HRLN_IS_ERROR(result) ? HRLN_CERT_MapOpenSSLError("RSA_decrypt", HRLN_LVL_FILE) : CERT_OK;
}

namespace {

using RSA_BLOCK_OP = HRESULT32 (*)(CertHandle, uint32_t, const MSTR*, int32_t, MSTR*);

// Reads the input stream in blocks of at most a_unBlock bytes, runs each
// through the buffer operation into an output string of the key's size, and
// appends the results; the first failing block ends it with its code.
HRESULT32 HRLN_CERT_RSA_Stream(CertHandle a_hCertificate, uint32_t a_bPUBLICprivate, int32_t a_iPaddingType, STRM* a_pstrmIn,
                               STRM* a_pstrmOut, bool a_bEncrypt, RSA_BLOCK_OP a_pfnBlock)
{
    int nPadding = 0;
    // The padding is mapped here only to learn its overhead; the block operation gets the caller's
    // id and maps it again. The key direction is also left to the block operation.
    HRESULT32 result = HRLN_CERT_MapPadding(a_iPaddingType, &nPadding);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_CERT_RequireLibrary();
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: Padding mapping failed\n");
    }
    uint32_t unKeySize = 0;
    HRLN_CERT_RSA_GetSize(a_hCertificate, &unKeySize);
    const uint32_t unOverhead = Crypt()->RSA_padding_overhead(nPadding);
    // Encryption must leave room for the padding in each block, while decryption takes whole
    // blocks of the key's size. With a 256-byte key and an overhead of 11, 600 bytes are read as
    // 245, 245 and 110 and become three blocks of 256; decryption reads those 768 bytes as three
    // blocks.
    const uint32_t unBlock = a_bEncrypt ? (unKeySize > unOverhead ? unKeySize - unOverhead : 0) : unKeySize;
    // Besides reporting a missing key, this keeps the loop from asking for zero bytes again and
    // again without ever emptying the input.
    if (unBlock == 0) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERT_NULL_PARAM, "a_hCertificate->pEVPKey was HRLN_NULL no RSA key\n");
    }
    MSTR* pmstrOut = nullptr;
    char* pchOut = nullptr;
    if (HRLN_IS_ERROR(HRLN_CERT_String()->CreatePresetString(unKeySize, &pmstrOut, &pchOut))) {
        if (a_bEncrypt) {
            HRLN_FAIL_MEMORY(MODULE_CERT, "pmstrCipherText");
        }
        HRLN_FAIL_MEMORY(MODULE_CERT, "pmstrPlainText");
    }
    // One output string serves all blocks, and the owner releases it on every way out of the loop.
    HRLN_CERT_MSTR_PTR pOutOwner(pmstrOut);
    const HRLN_STREAM_IF* pStream = HRLN_CERT_Stream();
    // An empty input never enters the loop: nothing is written and the result is success. After a
    // failure, blocks already written stay in the output stream.
    while (!HRLN_IS_ERROR(result) && pStream->GetReadableSize(a_pstrmIn) > 0) {
        const uint32_t unReadable = pStream->GetReadableSize(a_pstrmIn);
        uint32_t unAmount = unReadable < unBlock ? unReadable : unBlock;
        const char* pchBlock = nullptr;
        result = HRLN_RETAG(pStream->Read(a_pstrmIn, &pchBlock, &unAmount), MODULE_CERT);
        if (HRLN_IS_ERROR(result)) {
            break;
        }
        // The view takes unAmount as it stands after the read, which received it by address, and
        // not the amount asked for.
        const MSTR mstrBlock = MSTR_View(pchBlock, unAmount);
        // The length has to be restored in each round, because the block operation may leave a
        // shorter one after a decrypted block, and encryption takes the length as the capacity.
        HRLN_CERT_String()->SetLength(pmstrOut, unKeySize);
        result = a_pfnBlock(a_hCertificate, a_bPUBLICprivate, &mstrBlock, a_iPaddingType, pmstrOut);
        if (!HRLN_IS_ERROR(result)) {
            // Writes the length the operation left in the string, so a short last block is not
            // filled up to the key size.
            result = HRLN_RETAG(pStream->Write(a_pstrmOut, pmstrOut->strContent, pmstrOut->unLength), MODULE_CERT);
        }
    }
    return result;
}

}  // namespace

HRESULT32 HRLN_CERT_RSA_EncryptStream(CertHandle a_hCertificate, uint32_t a_bPUBLICprivate, int32_t a_iPaddingType,
                                      STRM* a_pstrmPlainText, STRM* a_pstrmCipherText)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_pstrmCipherText);
    HRLN_GUARD_PTR(MODULE_CERT, a_hCertificate);
    HRLN_GUARD_PTR(MODULE_CERT, a_pstrmPlainText);
    // The direction flag and the block operation must agree: true sizes the blocks for
    // HRLN_CERT_RSA_Encrypt, which refuses a text that leaves no room for padding.
    return HRLN_CERT_RSA_Stream(a_hCertificate, a_bPUBLICprivate, a_iPaddingType, a_pstrmPlainText, a_pstrmCipherText, true,
                                HRLN_CERT_RSA_Encrypt);
}

HRESULT32 HRLN_CERT_RSA_DecryptStream(CertHandle a_hCertificate, uint32_t a_bPUBLICprivate, int32_t a_iPaddingType,
                                      STRM* a_pstrmCipherText, STRM* a_pstrmPlainText)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_pstrmPlainText);
    HRLN_GUARD_PTR(MODULE_CERT, a_hCertificate);
    HRLN_GUARD_PTR(MODULE_CERT, a_pstrmCipherText);
    return HRLN_CERT_RSA_Stream(a_hCertificate, a_bPUBLICprivate, a_iPaddingType, a_pstrmCipherText, a_pstrmPlainText, false,
                                HRLN_CERT_RSA_Decrypt);
}
