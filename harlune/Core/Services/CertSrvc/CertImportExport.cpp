// Certificate data into handles and back: PEM and DER certificates and keys,
// public keys alone, PKCS#12 containers (their CA certificates go to the CA
// folder) and DH parameters; export of one kind of content as a new string.
#include <cstdio>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/CertSrvc/CertSrvcInternal.h"

namespace {

// Import and export answer with their own result codes, so the same status differs from its CERT_
// counterpart in the module it names.
constexpr HRESULT32 CERTIO_NULL_PARAM = CERTIO_RESULT(ST_NULL_PARAM);
constexpr HRESULT32 CERTIO_NOT_AVAILABLE = CERTIO_RESULT(ST_NOT_INITIALIZED);
constexpr HRESULT32 CERTIO_NO_MEMORY = CERTIO_RESULT(ST_NO_MEMORY);
constexpr HRESULT32 CERTIO_FAILED = CERTIO_RESULT(ST_FAILED);

// Ends with the space, so the block's label starts right behind it; without the terminator it is
// 11 characters long.
constexpr char PEM_BEGIN[] = "-----BEGIN ";

// Does not check for null. HRLN_CERT_ImportCert and HRLN_CERT_Export test the adapter before they
// call the helpers that use it.
const HRLN_PORTCRYPTLIB_IF* Crypt()
{
    return HRLN_CERTS_g_pCryptLib;
}

// A failure text of import or export (null: none) mapped through the error map.
HRESULT32 HRLN_CERT_MapIOError(const char* a_strError)
{
    if (a_strError == nullptr) {
        return CERTIO_OK;
    }
    // HRLN_CERT_MapOpenSSLError answers in the name of MODULE_CERT, so the module is exchanged for
    // that of import and export.
    return HRLN_RETAG(HRLN_CERT_MapOpenSSLError(a_strError, HRLN_LVL_WARNING), MODULE_CERTSTORE);
}

// A pass phrase as a C string for the duration of one call; wiped at the end.
class CertPassword {
public:
    explicit CertPassword(HRLN_STRARG a_strPassword)
    {
        // A missing pass phrase leaves Text() null, while an empty one becomes an allocated "".
        // The two must stay apart, since the PKCS#12 functions treat null and the empty string as
        // different pass phrases.
        if (a_strPassword.IsMissing()) {
            return;
        }
        const char* pchPassword = MSTR_Raw(a_strPassword);
        m_unLength = pchPassword != nullptr ? MSTR_Len(a_strPassword) : 0;
        m_pstr = HRLN_CERT_Mem()->NewStringFromBuffer(pchPassword != nullptr ? pchPassword : "", m_unLength);
        m_bFailed = m_pstr == nullptr;
    }
    ~CertPassword()
    {
        if (m_pstr != nullptr) {
            // The wipe must come before the free, as the memory may not be touched afterwards. The
            // length leaves out only the terminator.
            HRLN_CERT_Mem()->SecureMemset(m_pstr, 0, m_unLength);
            HRLN_CERT_Mem()->Free(m_pstr);
        }
    }
    // A copy would share m_pstr, and both destructors would wipe and free it.
    CertPassword(const CertPassword&) = delete;
    CertPassword& operator=(const CertPassword&) = delete;

    // Ask this before using Text(): a null text alone could also mean that no pass phrase was
    // given.
    bool Failed() const { return m_bFailed; }
    const char* Text() const { return m_pstr; }
    uint32_t Length() const { return m_unLength; }

private:
    char* m_pstr = nullptr;
    uint32_t m_unLength = 0;
    bool m_bFailed = false;
};

// The library's pass-phrase callback: the caller's pass phrase, never a prompt.
int HRLN_CERT_PasswordCB(char* a_pchBuffer, int a_nSize, int, void* a_pvUser)
{
    const char* strPassword = static_cast<const char*>(a_pvUser);
    // Answering 0 makes the library fail on encrypted data. Without a callback of its own it could
    // ask for the pass phrase on the terminal and block the process.
    if (strPassword == nullptr || a_nSize <= 0) {
        return 0;
    }
    const int nLength = static_cast<int>(HRLN_strlen(strPassword));
    // A pass phrase that does not fit is refused, not cut short. With a buffer of 1024, 1023
    // characters pass and 1024 do not.
    if (nLength >= a_nSize) {
        return 0;
    }
    // No terminator is written; the library goes by the returned length.
    std::memcpy(a_pchBuffer, strPassword, static_cast<size_t>(nLength));
    return nLength;
}

// What one import read, before it is merged into the handle.
struct CertImportRead {
    // The holders own what was read until HRLN_CERT_Merge releases it into the handle. After a
    // failure they free it on their own.
    HRLN_CERT_X509_PTR pX509;
    HRLN_CERT_PKEY_PTR pKey;
    bool bKeyObject = false;    // kind 12: no key check
    bool bPublicOnly = false;   // kinds 3 and 5
    bool bParameters = false;   // kind 11
};

// Where the next PEM block of the data begins: a certificate (true) or
// something else (a key, or the parameters a key file may start with).
bool HRLN_CERT_NextPemBlock(BIO* a_pBio, bool* a_pbCertificate)
{
    // Only looks at the unread bytes and consumes nothing, so the reader chosen afterwards still
    // finds the whole block.
    const MSTR mstrRest = HRLN_CERT_BioBytes(a_pBio);
    const char* pchBegin = static_cast<const char*>(HRLN_memmem(mstrRest.strContent, PEM_BEGIN, mstrRest.unLength, sizeof(PEM_BEGIN) - 1));
    if (pchBegin == nullptr) {
        return false;
    }
    const char* pchLabel = pchBegin + sizeof(PEM_BEGIN) - 1;
    const size_t unLeft = static_cast<size_t>(mstrRest.strContent + mstrRest.unLength - pchLabel);
    const char* pchEnd = static_cast<const char*>(HRLN_memmem(pchLabel, "-----", unLeft, 5));
    // The label only has to contain the word: "TRUSTED CERTIFICATE" counts as a certificate, "RSA
    // PRIVATE KEY" with its 15 characters does not. If the closing dashes are missing the length
    // is 0, and the block is treated as a key.
    const size_t unLabel = pchEnd != nullptr ? static_cast<size_t>(pchEnd - pchLabel) : 0;
    *a_pbCertificate = HRLN_memmem(pchLabel, "CERTIFICATE", unLabel, 11) != nullptr;
    return true;
}

// Kind 1: a certificate and a private key in either order in the data, or
// the key in the key data. Text without a PEM block after them is ignored.
const char* HRLN_CERT_ReadPem(BIO* a_pBio, BIO* a_pKeyBio, const char* a_strPassword, CertImportRead* a_pRead)
{
    void* pvPassword = const_cast<char*>(a_strPassword);
    bool bCertificate = false;
    // The PEM readers skip blocks of other types, so a fixed order would lose a key that stands
    // before the certificate. Looking ahead picks the matching reader, and each read moves the BIO
    // past its block.
    while (HRLN_CERT_NextPemBlock(a_pBio, &bCertificate)) {
        if (bCertificate) {
            // This kind takes a single certificate; a second one makes the whole import fail.
            if (a_pRead->pX509 != nullptr) {
                return "more than one certificate in PEM file, wrong format";
            }
            a_pRead->pX509.reset(Crypt()->PEM_read_bio_X509(a_pBio, nullptr, HRLN_CERT_PasswordCB, pvPassword));
            if (a_pRead->pX509 == nullptr) {
                return "could not import PEM certificate, wrong format";
            }
        } else {
            // A key may come from the data or from the key data, not from both, so it is never
            // unclear which one counts.
            if (a_pRead->pKey != nullptr || a_pKeyBio != nullptr) {
                return "more than one certificate in PEM file, wrong format";
            }
            // If parameters stand before the key, this one call skips them and reads the key, and
            // the loop then continues behind both.
            a_pRead->pKey.reset(Crypt()->PEM_read_bio_PrivateKey(a_pBio, nullptr, HRLN_CERT_PasswordCB, pvPassword));
            if (a_pRead->pKey == nullptr) {
                return "could not import PEM key, wrong format";
            }
        }
    }
    if (a_pKeyBio != nullptr) {
        a_pRead->pKey.reset(Crypt()->PEM_read_bio_PrivateKey(a_pKeyBio, nullptr, HRLN_CERT_PasswordCB, pvPassword));
        if (a_pRead->pKey == nullptr) {
            return "could not import PEM key, wrong format";
        }
    }
    // The key is optional but the certificate is not, so data without any PEM block ends here too.
    if (a_pRead->pX509 == nullptr) {
        return "could not import PEM certificate, wrong format";
    }
    return nullptr;
}

// Kinds 3 and 5: a version-3 certificate object that carries only the key.
const char* HRLN_CERT_ReadPublicKey(BIO* a_pBio, bool a_bPem, CertImportRead* a_pRead)
{
    // The holder frees this key on return. The certificate keeps its own reference from
    // X509_set_pubkey.
    HRLN_CERT_PKEY_PTR pKey(a_bPem ? Crypt()->PEM_read_bio_PUBKEY(a_pBio, nullptr, HRLN_CERT_PasswordCB, nullptr)
                                   : Crypt()->d2i_PUBKEY_bio(a_pBio, nullptr));
    if (pKey == nullptr) {
        return a_bPem ? "could not import PEM public key" : "could not import DER public key";
    }
    // Handles store a public key inside a certificate object, from which HRLN_CERT_PublicKey takes
    // it again for export.
    a_pRead->pX509.reset(Crypt()->X509_new());
    if (a_pRead->pX509 == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_CERTSTORE, "pX509Cert");
        return "could not import public key";
    }
    if (Crypt()->X509_set_version(a_pRead->pX509.get(), X509_VERSION_3) != 1 ||
        Crypt()->X509_set_pubkey(a_pRead->pX509.get(), pKey.get()) != 1) {
        return "could not import public key";
    }
    // The object has no names and no signature. The flag makes the merge skip the key check and
    // mark the handle as not being a full certificate.
    a_pRead->bPublicOnly = true;
    return nullptr;
}

// Kind 7. Answers the failure itself (a wrong pass phrase is no library error).
HRESULT32 HRLN_CERT_ReadPKCS12(BIO* a_pBio, const CertPassword& a_password, CertImportRead* a_pRead)
{
    PKCS12* pP12Cert = Crypt()->d2i_PKCS12_bio(a_pBio, nullptr);
    if (pP12Cert == nullptr) {
        return HRLN_CERT_MapIOError("ERROR could not import PKCS12 cert");
    }
    EVP_PKEY* pKey = nullptr;
    X509* pX509 = nullptr;
    STACK_OF(X509)* pCAs = nullptr;
    const char* pPassword = a_password.Text();
    HRESULT32 result = CERTIO_OK;
    // The outputs start as null so that the library creates them; in particular it would append to
    // a stack passed in.
    if (Crypt()->PKCS12_parse(pP12Cert, pPassword, &pKey, &pX509, &pCAs) != 1) {
        // The error must be peeked before the queue is cleared. A cost refusal is sorted out
        // first, as the check of the MAC could only report it as a wrong pass phrase or a wrong
        // format.
        const bool bTooCostly = HRLN_CRYPTLIB_IsCostRefusal(Crypt()->ERR_peek_error());
        HRLN_CERT_ClearLibraryErrors();
        if (bTooCostly) {
            result = CERTIO_RESULT(ST_ELEMENT_TOO_LARGE);
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, "PKCS12 cert asks for more than %llu rounds of key derivation\n",
                         static_cast<unsigned long long>(HRLN_CRYPTLIB_MAX_PBE_ITERATIONS));
        } else if (Crypt()->PKCS12_verify_mac(pP12Cert, pPassword, static_cast<int>(a_password.Length())) != 1) {
            // A MAC that does not verify is taken as a wrong pass phrase, which callers can tell
            // from damaged data by this status.
            result = CERTIO_RESULT(ST_CREDENTIALS);
            HRLN_BAILOUT(HRLN_LVL_WARNING, result,
                         "HRLN_CERTS_g_pCryptLib->PKCS12_verify_mac( pP12Cert, pPassword, (HRLN_INT) MSTR_Len(a_pmstrPassword)) was "
                         "FALSE:\n    wrong passphrase for PKCS12 cert\n");
        } else {
            // The MAC verified, so the pass phrase is right and it is the content that cannot be
            // read.
            result = CERTIO_NOT_AVAILABLE;
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, "could not parse pkcs12 certificate, wrong format\n");
        }
        // The MAC check can queue errors of its own, which must not be mapped to a later failure.
        HRLN_CERT_ClearLibraryErrors();
    } else {
        // The holders take ownership, while the raw pX509 stays valid for the chain import below.
        // That import happens before the merge, so the CA certificates are handed on even if the
        // merge then refuses the certificate.
        a_pRead->pX509.reset(pX509);
        a_pRead->pKey.reset(pKey);
        if (pCAs != nullptr) {
            HRLN_CERT_ImportChain(pX509, pCAs);
        }
    }
    Crypt()->PKCS12_free(pP12Cert);
    return result;
}

// Reads the data of one kind; a library failure is answered mapped, with the
// module id of import.
HRESULT32 HRLN_CERT_ReadKind(uint32_t a_unKind, const HRLN_CERT_DATA& a_data, BIO* a_pBio, BIO* a_pKeyBio,
                             const CertPassword& a_password, CertImportRead* a_pRead)
{
    void* pvPassword = const_cast<char*>(a_password.Text());
    // Key data given separately takes precedence; otherwise the key is read from where the
    // certificate data currently stands.
    BIO* pKeySource = a_pKeyBio != nullptr ? a_pKeyBio : a_pBio;
    const char* strError = nullptr;
    switch (a_unKind) {
    case HRLN_CERT_KIND_PEM:
        strError = HRLN_CERT_ReadPem(a_pBio, a_pKeyBio, a_password.Text(), a_pRead);
        break;
    case HRLN_CERT_KIND_DER:
        // Reading consumes exactly one DER structure, so bytes left over are taken for the key.
        // With 900 bytes and a certificate of 800, the remaining 100 must be a private key; with
        // none left and no key data, the certificate comes alone.
        a_pRead->pX509.reset(Crypt()->d2i_X509_bio(a_pBio, nullptr));
        if (a_pRead->pX509 == nullptr) {
            strError = "could not import DER certificate";
        } else if (a_pKeyBio != nullptr || Crypt()->BIO_pending(a_pBio) > 0) {
            a_pRead->pKey.reset(Crypt()->d2i_PrivateKey_bio(pKeySource, nullptr));
            strError = a_pRead->pKey == nullptr ? "could not import DER key" : nullptr;
        }
        break;
    case HRLN_CERT_KIND_PUBKEY_DER:
    case HRLN_CERT_KIND_PUBKEY_PEM:
        strError = HRLN_CERT_ReadPublicKey(a_pBio, a_unKind == HRLN_CERT_KIND_PUBKEY_PEM, a_pRead);
        break;
    case HRLN_CERT_KIND_PRIVKEY_DER:
        a_pRead->pKey.reset(Crypt()->d2i_PrivateKey_bio(pKeySource, nullptr));
        strError = a_pRead->pKey == nullptr ? "could not import DER key" : nullptr;
        break;
    case HRLN_CERT_KIND_PRIVKEY_PEM:
        a_pRead->pKey.reset(Crypt()->PEM_read_bio_PrivateKey(pKeySource, nullptr, HRLN_CERT_PasswordCB, pvPassword));
        strError = a_pRead->pKey == nullptr ? "could not import PEM key, wrong format" : nullptr;
        break;
    // Returns directly because this reader already answers a finished result instead of a failure
    // text.
    case HRLN_CERT_KIND_PKCS12:
        return HRLN_CERT_ReadPKCS12(a_pBio, a_password, a_pRead);
    case HRLN_CERT_KIND_X509_OBJECT:
        break;  // taken over by the caller of this function already
    case HRLN_CERT_KIND_DH_PARAMS:
        // Parameters are kept in the same slot as a key. The flag lets the merge mark a handle
        // that holds nothing but them.
        a_pRead->pKey.reset(Crypt()->PEM_read_bio_DHparams(a_pBio, nullptr));
        strError = a_pRead->pKey == nullptr ? "could not import DH params, wrong format" : nullptr;
        a_pRead->bParameters = true;
        break;
    case HRLN_CERT_KIND_KEY_OBJECT:
        // The caller keeps its own reference to a key object, so the import adds one for the
        // handle. An X509 object, by contrast, is taken over without a new reference.
        if (Crypt()->EVP_PKEY_up_ref(static_cast<EVP_PKEY*>(a_data.Object())) == 1) {
            a_pRead->pKey.reset(static_cast<EVP_PKEY*>(a_data.Object()));
        }
        a_pRead->bKeyObject = true;
        strError = a_pRead->pKey == nullptr ? "could not take the key object" : nullptr;
        break;
    default:
        HRLN_FAIL(HRLN_LVL_WARNING, CERTIO_NULL_PARAM, "ERROR unknown certtype %zu\n", static_cast<size_t>(a_unKind));
    }
    return HRLN_CERT_MapIOError(strError);
}

// Puts what was read into the handle: nothing is replaced, and a key must
// belong to the certificate (unless it came as an object or only a public key
// was read).
HRESULT32 HRLN_CERT_Merge(CertHandle a_hCert, uint32_t a_unKind, CertImportRead* a_pRead)
{
    // All refusals come before the first release, so a failed merge leaves the handle as it was.
    if (a_pRead->pX509 != nullptr && a_hCert->pX509Cert != nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERTIO_NULL_PARAM, "cannot import second certificate\n");
    }
    if (a_pRead->pKey != nullptr && a_hCert->pEVPKey != nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERTIO_NULL_PARAM, "cannot import second key\n");
    }
    // The check must cover the pair as it will be after the merge. If the handle has a certificate
    // and only a key was read, the old certificate is compared with the new key.
    X509* pX509 = a_pRead->pX509 != nullptr ? a_pRead->pX509.get() : a_hCert->pX509Cert;
    EVP_PKEY* pKey = a_pRead->pKey != nullptr ? a_pRead->pKey.get() : a_hCert->pEVPKey;
    const bool bCheck = pX509 != nullptr && pKey != nullptr && !a_pRead->bKeyObject && !a_pRead->bPublicOnly &&
                        a_hCert->unCertKind != HRLN_CERT_KIND_CSR && a_unKind != HRLN_CERT_KIND_KEY_OBJECT;
    if (bCheck && Crypt()->X509_check_private_key(pX509, pKey) != 1) {
        // A mismatch leaves an entry in the library's queue, although it has already been answered
        // with a status of its own.
        HRLN_CERT_ClearLibraryErrors();
        HRLN_FAIL(HRLN_LVL_FILE, CERTIO_RESULT(ST_NOT_CONVERTIBLE), "verification failed: key and cert do not match\n");
    }
    if (a_pRead->pX509 != nullptr) {
        // From here on the handle owns the object, and HRLN_CERT_FreeCert frees it.
        a_hCert->pX509Cert = a_pRead->pX509.release();
    }
    if (a_pRead->pKey != nullptr) {
        a_hCert->pEVPKey = a_pRead->pKey.release();
    }
    // The kind becomes PUBKEY_PEM even if the key was read as DER. HRLN_CERT_Export uses it in
    // place of a certificate kind.
    if (a_pRead->bPublicOnly) {
        a_hCert->bIsFullCert = 0;
        a_hCert->unCertKind = HRLN_CERT_KIND_PUBKEY_PEM;
    } else if (a_pRead->bParameters && a_hCert->pX509Cert == nullptr) {
        a_hCert->bIsFullCert = 0;
    }
    return CERTIO_OK;
}

}  // namespace

// Adds to the given handle, or creates one if it is null. The data is read into a CertImportRead
// first and merged only when reading succeeded. After a failure a_phCertificate holds the handle
// passed in, which is null if a new one was wanted.
HRESULT32 HRLN_CERT_ImportCert(CertHandle a_hCertificate, HRLN_CERT_DATA a_data, HRLN_STRARG a_strKeyData, uint32_t a_unKind,
                               HRLN_STRARG a_strPassword, CertHandle* a_phCertificate)
{
    if (a_phCertificate != nullptr) {
        *a_phCertificate = a_hCertificate;
    }
    // A library object handed over belongs to the import whatever it answers.
    HRLN_CERT_X509_PTR pTakenX509(a_unKind == HRLN_CERT_KIND_X509_OBJECT ? static_cast<X509*>(a_data.Object()) : nullptr);
    if (a_data.IsMissing()) {
        HRLN_FAIL(HRLN_LVL_PARAM, CERTIO_NULL_PARAM, " Null Parameter: a_pmstrCertificate\n");
    }
    if (Crypt() == nullptr) {
        pTakenX509.release();  // nothing can free it without the adapter
        HRLN_FAIL(HRLN_LVL_ERROR, CERTIO_NOT_AVAILABLE, "HRLN_CERTS_g_pCryptLib was HRLN_NULL PortCryptlib not available\n");
    }
    const bool bObjectKind = a_unKind == HRLN_CERT_KIND_X509_OBJECT || a_unKind == HRLN_CERT_KIND_KEY_OBJECT;
    // An object must come with an object kind and bytes with any other; both mismatches are
    // refused before the pointer could be used as the wrong type.
    if (bObjectKind != (a_data.Object() != nullptr)) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERTIO_NULL_PARAM, "ERROR unknown certtype %zu\n", static_cast<size_t>(a_unKind));
    }
    // A public key occupies the certificate slot with an object of its own, so it can only start a
    // new handle.
    if ((a_unKind == HRLN_CERT_KIND_PUBKEY_DER || a_unKind == HRLN_CERT_KIND_PUBKEY_PEM) && a_hCertificate != nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERTIO_NULL_PARAM, "a_hCertificate == HRLN_NULL was FALSE:\n    no cert update for PUBKEY\n");
    }
    CertHandle hCert = a_hCertificate;
    if (hCert == nullptr) {
        // A new handle can be returned only through this parameter, whereas it may be null when an
        // existing handle is extended.
        HRLN_GUARD_PTR(MODULE_CERTSTORE, a_phCertificate);
        if (HRLN_IS_ERROR(HRLN_CERT_CreateCertObj(&hCert))) {
            return CERTIO_NO_MEMORY;
        }
    }
    HRLN_CERT_BIO_PTR pBIOCertBuf;
    HRLN_CERT_BIO_PTR pBIOKeyBuf;
    CertPassword password(a_strPassword);
    HRESULT32 result = CERTIO_OK;
    // Object kinds read no bytes and use no pass phrase, so their BIOs stay null and a failed pass
    // phrase copy does not matter.
    if (!bObjectKind) {
        pBIOCertBuf = HRLN_CERT_NewMemBio(MSTR_Raw(a_data.Bytes()), MSTR_Len(a_data.Bytes()));
        if (pBIOCertBuf == nullptr) {
            HRLN_MEMORY_ERROR(MODULE_CERTSTORE, "pBIOCertBuf");
            result = CERTIO_NO_MEMORY;
        } else if (!a_strKeyData.IsMissing()) {
            // Key data that is present but empty still creates this BIO. The key is then expected
            // there and the import fails, while missing key data makes the key optional for PEM
            // and DER.
            pBIOKeyBuf = HRLN_CERT_NewMemBio(MSTR_Raw(a_strKeyData), MSTR_Len(a_strKeyData));
            if (pBIOKeyBuf == nullptr) {
                HRLN_MEMORY_ERROR(MODULE_CERTSTORE, "pBIOKeyBuf");
                result = CERTIO_NO_MEMORY;
            }
        }
        if (password.Failed()) {
            result = CERTIO_NO_MEMORY;
            HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: cannot map pw to C-string\n");
        }
    }
    CertImportRead read;
    if (!HRLN_IS_ERROR(result)) {
        // Errors left by earlier calls would otherwise decide which status a failure of this
        // import is mapped to.
        HRLN_CERT_ClearLibraryErrors();
        // Until this point pTakenX509 frees the object on a failure; from here on the read result
        // does.
        read.pX509 = std::move(pTakenX509);
        result = HRLN_CERT_ReadKind(a_unKind, a_data, pBIOCertBuf.get(), pBIOKeyBuf.get(), password, &read);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_CERT_Merge(hCert, a_unKind, &read);
    }
    if (HRLN_IS_ERROR(result)) {
        // Only a handle created by this call is freed. One passed in still belongs to the caller.
        if (hCert != a_hCertificate) {
            HRLN_CERT_FreeCert(&hCert);
        }
        return result;
    }
    if (a_phCertificate != nullptr) {
        *a_phCertificate = hCert;
    }
    return CERTIO_OK;
}

// Imports into a new handle without a pass phrase, so encrypted keys cannot be loaded this way.
// Results carry MODULE_CERT instead of the module of import.
HRESULT32 HRLN_CERT_LoadCertFromBuffer(HRLN_CERT_DATA a_data, HRLN_STRARG a_strKeyData, uint32_t a_unKind,
                                       CertHandle* a_phCertificate)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_phCertificate);
    *a_phCertificate = nullptr;
    return HRLN_RETAG(HRLN_CERT_ImportCert(nullptr, a_data, a_strKeyData, a_unKind, nullptr, a_phCertificate), MODULE_CERT);
}

// ---- export ----------------------------------------------------------------------------------

namespace {

// The handle's key, or the public key of its certificate (then owned by the holder).
EVP_PKEY* HRLN_CERT_PublicKey(CertHandle a_hCert, HRLN_CERT_PKEY_PTR* a_pHolder)
{
    if (a_hCert->pEVPKey != nullptr) {
        return a_hCert->pEVPKey;
    }
    if (a_hCert->pX509Cert != nullptr) {
        // X509_get_pubkey answers a new reference, which the holder must release. The handle's own
        // key is only lent, so callers must not free the returned pointer themselves, and it must
        // not outlive the holder.
        a_pHolder->reset(Crypt()->X509_get_pubkey(a_hCert->pX509Cert));
    }
    return a_pHolder->get();
}

// Writes one kind; answers the failure's text (mapped by the caller) or a code.
HRESULT32 HRLN_CERT_WriteKind(CertHandle a_hCert, uint32_t a_unKind, const char* a_strPassword, BIO* a_pBio)
{
    X509* pX509Cert = a_hCert->pX509Cert;
    EVP_PKEY* pPrivEVPKey = a_hCert->pEVPKey;
    const char* strError = nullptr;
    // Declared outside the switch so that a public key taken from the certificate lives until it
    // has been written.
    HRLN_CERT_PKEY_PTR pHolder;
    switch (a_unKind) {
    case HRLN_CERT_KIND_PEM:
        HRLN_GUARD_PTR(MODULE_CERTSTORE, pX509Cert);
        // Writes the certificate alone, even if the handle has a key. HRLN_CERT_ExportCertAndKey
        // fetches the key with a second export.
        strError = Crypt()->PEM_write_bio_X509(a_pBio, pX509Cert) != 1 ? "could not export to cert PEM\n" : nullptr;
        break;
    case HRLN_CERT_KIND_DER:
        HRLN_GUARD_PTR(MODULE_CERTSTORE, pX509Cert);
        strError = Crypt()->i2d_X509_bio(a_pBio, pX509Cert) != 1 ? "could not export cert to DER\n" : nullptr;
        break;
    case HRLN_CERT_KIND_PUBKEY_DER: {
        EVP_PKEY* pKey = HRLN_CERT_PublicKey(a_hCert, &pHolder);
        // A handle with neither key nor certificate gives null here and fails like a write error.
        strError = pKey == nullptr || Crypt()->i2d_PUBKEY_bio(a_pBio, pKey) != 1 ? "could not export public key to DER" : nullptr;
        break;
    }
    case HRLN_CERT_KIND_PUBKEY_PEM: {
        EVP_PKEY* pKey = HRLN_CERT_PublicKey(a_hCert, &pHolder);
        strError = pKey == nullptr || Crypt()->PEM_write_bio_PUBKEY(a_pBio, pKey) != 1 ? "could not export public key to PEM\n" : nullptr;
        break;
    }
    case HRLN_CERT_KIND_PRIVKEY_DER:
        HRLN_GUARD_PTR(MODULE_CERTSTORE, pPrivEVPKey);
        strError = Crypt()->i2d_PrivateKey_bio(a_pBio, pPrivEVPKey) != 1 ? "could not export private key to DER" : nullptr;
        break;
    case HRLN_CERT_KIND_PRIVKEY_PEM:
        // Always unencrypted: the stored KEY files are read without a pass phrase.
        HRLN_GUARD_PTR(MODULE_CERTSTORE, pPrivEVPKey);
        // For a DH key only the parameters are written, in the form HRLN_CERT_KIND_DH_PARAMS reads
        // back; the private value is not part of the output.
        if (Crypt()->EVP_PKEY_id(pPrivEVPKey) == EVP_PKEY_DH) {
            strError = Crypt()->PEM_write_bio_DHparams(a_pBio, pPrivEVPKey) != 1 ? "could not export DHparams to PEM" : nullptr;
        } else {
            strError = Crypt()->PEM_write_bio_PrivateKey(a_pBio, pPrivEVPKey, nullptr, nullptr, 0, nullptr, nullptr) != 1
                           ? "could not export private key to PEM"
                           : nullptr;
        }
        break;
    case HRLN_CERT_KIND_PKCS12: {
        HRLN_GUARD_PTR(MODULE_CERTSTORE, pX509Cert);
        HRLN_GUARD_PTR(MODULE_CERTSTORE, a_hCert->pEVPKey);
        // Key objects are merged without a check, so a handle can hold a key that does not belong
        // to its certificate. Such a pair is stopped before a container is made from it.
        if (Crypt()->X509_check_private_key(pX509Cert, pPrivEVPKey) != 1) {
            strError = "ERROR: X509_check_private_key failed.\n";
            break;
        }
        // The zeros leave algorithms and iteration counts to the library's defaults. No friendly
        // name and no CA certificates are put into the container.
        PKCS12* pP12 = Crypt()->PKCS12_create(a_strPassword, nullptr, pPrivEVPKey, pX509Cert, nullptr, 0, 0, 0, 0, 0);
        if (pP12 == nullptr) {
            strError = "could not create PCKS12 cert";
            break;
        }
        strError = Crypt()->i2d_PKCS12_bio(a_pBio, pP12) != 1 ? "could not export to PCKS12" : nullptr;
        // The container is freed after a failed write as well; the text of the failure is already
        // chosen by then.
        Crypt()->PKCS12_free(pP12);
        break;
    }
    default:
        HRLN_FAIL(HRLN_LVL_ERROR, CERTIO_NULL_PARAM, "unknown cert type %zu\n", static_cast<size_t>(a_unKind));
    }
    return HRLN_CERT_MapIOError(strError);
}

}  // namespace

// Writes into a growing BIO and copies the bytes into a new string, which the caller must free.
// The output is null after every failure that follows the check of a_ppmstrOut.
HRESULT32 HRLN_CERT_Export(CertHandle a_hCertificate, uint32_t a_unKind, const char* a_strPassword, MSTR** a_ppmstrOut)
{
    HRLN_GUARD_PTR_RET(MODULE_CERTSTORE, a_ppmstrOut, CERTIO_NULL_PARAM);
    *a_ppmstrOut = nullptr;
    HRLN_GUARD_PTR_RET(MODULE_CERTSTORE, a_hCertificate, CERTIO_NULL_PARAM);
    if (Crypt() == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, CERTIO_NOT_AVAILABLE, "HRLN_CERTS_g_pCryptLib was HRLN_NULL PortCryptlib not available\n");
    }
    HRLN_CERT_BIO_PTR pBIOCertBuf = HRLN_CERT_NewGrowingBio();
    if (pBIOCertBuf == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CERTSTORE, "pBIOCertBuf");
    }
    uint32_t unKind = a_unKind;
    if (!a_hCertificate->bIsFullCert) {
        // A public key alone exports its key for a certificate kind.
        if (unKind == HRLN_CERT_KIND_PEM || unKind == HRLN_CERT_KIND_DER) {
            // For a handle with only a public key, unCertKind is PUBKEY_PEM, so asking for DER as
            // well as for PEM yields the public key as PEM.
            unKind = a_hCertificate->unCertKind;
        } else if (unKind != HRLN_CERT_KIND_PUBKEY_DER && unKind != HRLN_CERT_KIND_PRIVKEY_DER && unKind != a_hCertificate->unCertKind) {
            // Besides the handle's own kind, only PUBKEY_DER and PRIVKEY_DER get past this test.
            // Whether there is a private key to write is left to HRLN_CERT_WriteKind.
            HRLN_FAIL(HRLN_LVL_FILE, CERTIO_NULL_PARAM, "invalid export type for cert!\n");
        }
    }
    HRLN_CERT_ClearLibraryErrors();
    const HRESULT32 result = HRLN_CERT_WriteKind(a_hCertificate, unKind, a_strPassword, pBIOCertBuf.get());
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    const MSTR mstrData = HRLN_CERT_BioBytes(pBIOCertBuf.get());
    // A writer that reports success but leaves no bytes counts as a failure, so callers do not get
    // an empty string as a certificate.
    if (mstrData.strContent == nullptr || mstrData.unLength == 0) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERTIO_FAILED, "pstrData was HRLN_NULL BIO_get_mem_ptr delivered empty pointer\n");
    }
    // The view points into the BIO, which is freed on return, so the bytes have to be copied now.
    if (HRLN_IS_ERROR(HRLN_CERT_String()->CreateFromBuffer(mstrData.strContent, mstrData.unLength, a_ppmstrOut))) {
        *a_ppmstrOut = nullptr;
        HRLN_FAIL_MEMORY(MODULE_CERTSTORE, "*a_ppmstrCertificate");
    }
    return CERTIO_OK;
}

HRESULT32 HRLN_CERT_ExportCert(CertHandle a_hCertificate, uint32_t a_unKind, HRLN_STRARG a_strPassword, MSTR** a_ppmstrCertificate)
{
    CertPassword password(a_strPassword);
    if (password.Failed()) {
        // HRLN_CERT_Export is not reached on this path, so the output has to be cleared here.
        if (a_ppmstrCertificate != nullptr) {
            *a_ppmstrCertificate = nullptr;
        }
        HRLN_FAIL(HRLN_LVL_FILE, CERTIO_NO_MEMORY, " Failed: cannot map pw to C-string\n");
    }
    return HRLN_CERT_Export(a_hCertificate, a_unKind, password.Text(), a_ppmstrCertificate);
}

// Either output may be null to leave that part out. If both are null, nothing is exported and the
// handle is not looked at.
HRESULT32 HRLN_CERT_ExportCertAndKey(CertHandle a_hCertificate, MSTR** a_ppmstrCertificate, MSTR** a_ppmstrKey)
{
    if (a_ppmstrCertificate != nullptr) {
        *a_ppmstrCertificate = nullptr;
    }
    if (a_ppmstrKey != nullptr) {
        *a_ppmstrKey = nullptr;
    }
    HRESULT32 result = CERTIO_OK;
    if (a_ppmstrCertificate != nullptr) {
        result = HRLN_CERT_Export(a_hCertificate, HRLN_CERT_KIND_PEM, nullptr, a_ppmstrCertificate);
    }
    if (!HRLN_IS_ERROR(result) && a_ppmstrKey != nullptr) {
        result = HRLN_CERT_Export(a_hCertificate, HRLN_CERT_KIND_PRIVKEY_PEM, nullptr, a_ppmstrKey);
        // The certificate is already exported when the key fails. It is freed again so that the
        // caller gets either all it asked for or nothing.
        if (HRLN_IS_ERROR(result) && a_ppmstrCertificate != nullptr) {
            HRLN_CERT_String()->Free(a_ppmstrCertificate);
        }
    }
    return HRLN_RETAG(result, MODULE_CERT);
}
