// New X.509 version-3 certificates: self-signed (always as CA) or signed by a
// CA handle, with a new or a given key, the subject from named parameters, a
// random serial number, the default subject alternative name, the caller's
// extensions and the key identifiers; extension lists.
#include <cstdio>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Core/Services/CertSrvc/CertSrvcInternal.h"

namespace {

// The most a certificate serial number may take under RFC 5280. SetSerial fills exactly this many
// bytes, and the text buffer in Announce is sized from it.
constexpr uint32_t HRLN_CERT_SERIAL_BYTES = 20;
// One day back, 24 * 3600 seconds, so that a peer whose clock runs some hours behind does not see
// a certificate that is not valid yet.
constexpr int32_t HRLN_CERT_BACKDATE_SECONDS = -86400;
// The key types creation knows (the ids of HRLN_CERTS_g_aKeyTypeNames).
enum : uint32_t {
    KEY_TYPE_RSA = HRLN_CERT_KEY_RSA,
    KEY_TYPE_DH = HRLN_CERT_KEY_DH,
    // Known here so that it can be refused: InternalCreateCert turns this type away before a
    // certificate is begun.
    KEY_TYPE_CSR = 5,
    KEY_TYPE_EC = 6,
};

// Null as long as no library is set. InternalCreateCert tests it once, and the helpers below call
// through it unchecked, so they must not run before that test.
const HRLN_PORTCRYPTLIB_IF* Crypt()
{
    return HRLN_CERTS_g_pCryptLib;
}

// The caller's progress callback and cookie, for the library's key generation.
struct CertProgress {
    // Null when the caller wants no progress calls; the key generation then logs its stages and
    // cannot be aborted.
    CertKeyGenProgressCallback pfnCallback;
    void* pvCookie;
};

// The first parameter of an id (the list ends at its count or at id 0).
const MSTR* HRLN_CERT_Param(uint32_t a_unCount, const CertParamEntry* a_pParam, uint32_t a_unId)
{
    // The count is tested before the entry is read, so a list without an id 0 at its end works
    // too. Of two entries with the same id the earlier one wins. The result points into the
    // caller's array; null means missing, which the key length and the hash name report as an
    // error of their own.
    for (uint32_t i = 0; i < a_unCount && a_pParam[i].unId != 0; ++i) {
        if (a_pParam[i].unId == a_unId) {
            return &a_pParam[i].mstrValue;
        }
    }
    return nullptr;
}

bool HRLN_CERT_IsEmpty(const MSTR* a_pmstr)
{
    return a_pmstr == nullptr || a_pmstr->unLength == 0 || a_pmstr->strContent == nullptr;
}

// A parameter as a C string into a buffer (empty when missing or too long).
void HRLN_CERT_ParamText(const MSTR* a_pmstr, char* a_strOut, uint32_t a_unSize)
{
    a_strOut[0] = '\0';
    // Strictly smaller leaves room for the end mark: a 64-byte buffer takes up to 63 characters. A
    // longer text gives an empty string and not its first part, because a cut name could match a
    // different one.
    if (!HRLN_CERT_IsEmpty(a_pmstr) && a_pmstr->unLength < a_unSize) {
        std::memcpy(a_strOut, a_pmstr->strContent, a_pmstr->unLength);
        a_strOut[a_pmstr->unLength] = '\0';
    }
}

// A name that goes into extension text: a ',' would add names of its own and
// control characters end or break lines of the text.
bool HRLN_CERT_IsSafeNameValue(const char* a_pch, uint32_t a_unLength)
{
    // An empty text passes. Emptiness is the caller's concern: OptionText tests for it first, and
    // ForEachWord hands out no empty words.
    for (uint32_t i = 0; i < a_unLength; ++i) {
        if (a_pch[i] == ',' || HRLN_IsControl(a_pch[i])) {
            return false;
        }
    }
    return true;
}

bool HRLN_CERT_IsIPAddress(const char* a_pch, uint32_t a_unLength)
{
    char strAddress[64];
    // The library's parser wants a terminated string, which a parameter need not be, hence the
    // copy. The longest IPv6 notation takes 45 characters, so a text of 64 or more is taken for no
    // address without asking the library.
    if (a_unLength == 0 || a_unLength >= sizeof(strAddress)) {
        return false;
    }
    std::memcpy(strAddress, a_pch, a_unLength);
    strAddress[a_unLength] = '\0';
    ASN1_OCTET_STRING* pAddress = Crypt()->a2i_IPADDRESS(strAddress);
    if (pAddress == nullptr) {
        // Not being an address is an ordinary answer here, but the library queues an error for it.
        // Left in the queue, it could be reported as the cause of a later, unrelated failure.
        HRLN_CERT_ClearLibraryErrors();
        return false;
    }
    Crypt()->ASN1_STRING_free(pAddress);
    return true;
}

// Calls a_fnWord for each blank-separated word; stops at the first false.
template <class WORD>
bool HRLN_CERT_ForEachWord(const MSTR* a_pmstr, WORD a_fnWord)
{
    // A missing or empty list counts as done, not as a failure, so optional parameters can be
    // passed on untested.
    if (HRLN_CERT_IsEmpty(a_pmstr)) {
        return true;
    }
    const char* pch = a_pmstr->strContent;
    const char* pchEnd = pch + a_pmstr->unLength;
    while (pch < pchEnd) {
        while (pch < pchEnd && HRLN_IsBlank(*pch)) {
            ++pch;
        }
        // A word points into the parameter's own text and has no end mark, so the callback has to
        // go by the length. Leading and repeated blanks are skipped above; trailing blanks leave a
        // word of length 0, which is not handed on.
        const char* pchWord = pch;
        while (pch < pchEnd && !HRLN_IsBlank(*pch)) {
            ++pch;
        }
        if (pch > pchWord && !a_fnWord(pchWord, static_cast<uint32_t>(pch - pchWord))) {
            return false;
        }
    }
    return true;
}

// A growing Mem text for extension values.
class CertText {
public:
    CertText() = default;
    ~CertText() { HRLN_CERT_Mem()->Free(m_pstr); }
    CertText(const CertText&) = delete;
    CertText& operator=(const CertText&) = delete;

    bool Append(const char* a_pch, uint32_t a_unLength)
    {
        if (m_unLength + a_unLength + 1 > m_unSize) {
            const uint32_t unSize = (m_unLength + a_unLength + 1) * 2;
            auto* pstr = static_cast<char*>(HRLN_CERT_Mem()->ReAlloc(m_pstr, unSize));
            if (pstr == nullptr) {
                // The members still name the old block at this point, so the destructor frees what
                // the object owns when growing fails.
                return false;
            }
            m_pstr = pstr;
            m_unSize = unSize;
        }
        std::memcpy(m_pstr + m_unLength, a_pch, a_unLength);
        m_unLength += a_unLength;
        m_pstr[m_unLength] = '\0';
        return true;
    }
    bool Append(const char* a_str) { return Append(a_str, HRLN_strlen(a_str)); }
    // Pieces after the first are separated by ','.
    bool AppendItem(const char* a_pch, uint32_t a_unLength)
    {
        // Opens a piece; what belongs to the same piece is added with Append. AppendItem("DNS:")
        // followed by Append of the name gives "DNS:name", where a second AppendItem would put a
        // ',' between them.
        return (m_unLength == 0 || Append(",", 1)) && Append(a_pch, a_unLength);
    }
    // Gives an empty string instead of null before the first Append, so the creation steps can
    // test the first character without a null check.
    const char* Text() const { return m_pstr != nullptr ? m_pstr : ""; }
    uint32_t Length() const { return m_unLength; }

private:
    char* m_pstr = nullptr;
    uint32_t m_unLength = 0;
    uint32_t m_unSize = 0;
};

// The extension of a library object from text, in place of one of the same
// object; with a_bConfig the text is a configuration whose sections the value
// may name, and the value is what follows its first '='.
HRESULT32 HRLN_CERT_AddExt(X509* a_pX509, X509* a_pIssuer, int a_nNid, const char* a_pstrValue, bool a_bConfig)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_pstrValue);
    // A certificate must not hold two extensions of one object, so the old one goes first. If a
    // later step fails, the old one is not put back; the callers give up the whole certificate on
    // an error. Deleting hands the extension over to this code, which therefore frees it.
    const int nOld = Crypt()->X509_get_ext_by_NID(a_pX509, a_nNid, -1);
    if (nOld >= 0) {
        Crypt()->X509_EXTENSION_free(Crypt()->X509_delete_ext(a_pX509, nOld));
    }
    // The context is a block without a type of its own to free it, so it is held through the
    // pointer type for texts and cast back for use. That releases it on each way out of the
    // function.
    HRLN_CERT_MEM_TEXT_PTR pCtxBlock(reinterpret_cast<char*>(Crypt()->X509V3_CTX_new()));
    auto* pCtx = reinterpret_cast<X509V3_CTX*>(pCtxBlock.get());
    if (pCtx == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CERT, "pCtx");
    }
    // The issuer and subject given here are what values such as "hash" and "keyid" are worked out
    // from, so a null issuer will do only for values that do not draw on it.
    Crypt()->X509V3_set_ctx(pCtx, a_pIssuer, a_pX509, nullptr, nullptr, 0);
    CONF* pConf = nullptr;
    const char* pstrValue = a_pstrValue;
    HRESULT32 result = CERT_OK;
    if (a_bConfig) {
        pConf = Crypt()->NCONF_new(nullptr);
        HRLN_CERT_BIO_PTR pBIO = pConf != nullptr ? HRLN_CERT_NewMemBio(a_pstrValue, HRLN_strlen(a_pstrValue)) : HRLN_CERT_BIO_PTR();
        long lErrorLine = 0;
        if (pConf == nullptr || pBIO == nullptr) {
            result = CERT_NO_MEMORY;
            HRLN_MEMORY_ERROR(MODULE_CERT, "pConf");
        } else if (Crypt()->NCONF_load_bio(pConf, pBIO.get(), &lErrorLine) <= 0) {
            result = HRLN_CERT_MapOpenSSLError("invalid config format", HRLN_LVL_WARNING);
        } else {
            // The context refers to the configuration while the extension is built, because the
            // value may name its sections. That is why the configuration is freed at the end and
            // not in this branch.
            Crypt()->X509V3_set_nconf(pCtx, pConf);
            const char* pchEquals = std::strchr(a_pstrValue, '=');
            pstrValue = pchEquals != nullptr ? pchEquals + 1 : a_pstrValue;
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        X509_EXTENSION* pExtension = Crypt()->X509V3_EXT_nconf_nid(pConf, pCtx, a_nNid, pstrValue);
        if (pExtension == nullptr) {
            result = HRLN_CERT_MapOpenSSLError("could not create extension", HRLN_LVL_WARNING);
        } else {
            if (Crypt()->X509_add_ext(a_pX509, pExtension, -1) != 1) {
                result = HRLN_CERT_MapOpenSSLError("could not add extension", HRLN_LVL_WARNING);
            }
            // Adding puts a copy into the certificate, so this one is freed whether or not the
            // adding worked.
            Crypt()->X509_EXTENSION_free(pExtension);
        }
    }
    if (pConf != nullptr) {
        Crypt()->NCONF_free(pConf);
    }
    return result;
}

// The default subject alternative name: the common name when it is an IP
// address, then every DNS name (and the same as IP address when it is one).
HRESULT32 HRLN_CERT_PrepareSANExtension(const MSTR* a_pmstrCommonName, const MSTR* a_pmstrDNSNames, CertText* a_pText)
{
    if (!HRLN_CERT_IsEmpty(a_pmstrCommonName) && HRLN_CERT_IsIPAddress(a_pmstrCommonName->strContent, a_pmstrCommonName->unLength)) {
        // Plain Append is enough because the text is still empty: the caller passes a new one.
        if (!a_pText->Append("IP:") || !a_pText->Append(a_pmstrCommonName->strContent, a_pmstrCommonName->unLength)) {
            HRLN_FAIL_MEMORY(MODULE_CERT, "pstrSANAdd");
        }
    }
    HRESULT32 result = CERT_OK;
    // The return value is not needed: the callback leaves the reason for a stop in result, which
    // is tested after the walk.
    HRLN_CERT_ForEachWord(a_pmstrDNSNames, [&](const char* a_pchWord, uint32_t a_unLength) {
        if (!HRLN_CERT_IsSafeNameValue(a_pchWord, a_unLength)) {
            result = CERT_NULL_PARAM;
            HRLN_BAILOUT_AS(HRLN_LVL_WARNING, "HRLN_CERT_PrepareSANEXtension", result, "DNS name with ',' or control characters: '%.*s'\n",
                            static_cast<int>(a_unLength), a_pchWord);
            return false;
        }
        bool bOk = a_pText->AppendItem("DNS:", 4) && a_pText->Append(a_pchWord, a_unLength);
        // An address is listed under both kinds, since some clients compare the host they were
        // given with the DNS names and others with the IP entries.
        if (bOk && HRLN_CERT_IsIPAddress(a_pchWord, a_unLength)) {
            bOk = a_pText->AppendItem("IP:", 3) && a_pText->Append(a_pchWord, a_unLength);
        }
        if (!bOk) {
            result = CERT_NO_MEMORY;
            HRLN_MEMORY_ERROR(MODULE_CERT, "pstrSANAdd");
        }
        return bOk;
    });
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: could not add SAN values\n");
    }
    return CERT_OK;
}

// The text of a caller's extension entry in option form.
HRESULT32 HRLN_CERT_OptionText(const CertExtensionEntry& a_ext, const char* a_strDefaultSAN, CertText* a_pText)
{
    const CertMapEntry* pMap = nullptr;
    uint32_t unKind = 0;
    // Refused here are fields that take several values and fields without a name table. The table
    // and its kind decide below whether the mask or the value list is read.
    if (HRLN_CERT_IsMultiValueField(a_ext.unFieldId) ||
        HRLN_IS_ERROR(HRLN_CERT_GetExtFieldMap(a_ext.unFieldId, &pMap, &unKind))) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERT_NOT_AVAILABLE, "pMap was HRLN_NULL extension not supported\n");
    }
    bool bOk = (!a_ext.bCritical || a_pText->AppendItem("critical", 8)) &&
               (a_strDefaultSAN[0] == '\0' || a_pText->AppendItem(a_strDefaultSAN, HRLN_strlen(a_strDefaultSAN)));
    if (unKind == HRLN_CERT_MAP_BITS) {
        // One name for each table row that shares a bit with the mask, in table order; the row
        // without a name ends the table. Bits of the mask that no row has are passed over.
        for (const CertMapEntry* pRow = pMap; bOk && pRow->strName != nullptr; ++pRow) {
            if ((pRow->unValue & a_ext.unMask) != 0) {
                bOk = a_pText->AppendItem(pRow->strName, HRLN_strlen(pRow->strName));
            }
        }
    } else {
        for (uint32_t i = 0; bOk && i < a_ext.unValueCount; ++i) {
            const CertSubfieldValue& value = a_ext.pValues[i];
            const MSTR* pmstrData = &value.mstrValue;
            // Both tests keep the text well-formed: an empty value would leave a bare "kind:", and
            // a ',' inside a value would start another piece.
            if (HRLN_CERT_IsEmpty(pmstrData)) {
                HRLN_FAIL(HRLN_LVL_WARNING, CERT_NULL_PARAM, "MSTR_Len(pmstrData) == 0 was TRUE:\n    missing extension value\n");
            }
            if (!HRLN_CERT_IsSafeNameValue(pmstrData->strContent, pmstrData->unLength)) {
                HRLN_FAIL(HRLN_LVL_WARNING, CERT_NULL_PARAM, "name with ',' or control characters: '%.*s'\n",
                          static_cast<int>(pmstrData->unLength), pmstrData->strContent);
            }
            const CertMapEntry* pKind = nullptr;
            // The table turns the value's kind number into the word the library expects before the
            // ':'; a number it does not list ends the creation.
            const HRESULT32 result = HRLN_CERT_GetMapEntryByValue(pMap, value.unKind, &pKind);
            if (HRLN_IS_ERROR(result)) {
                return result;
            }
            bOk = a_pText->AppendItem(pKind->strName, HRLN_strlen(pKind->strName)) && a_pText->Append(":", 1) &&
                  a_pText->Append(pmstrData->strContent, pmstrData->unLength);
        }
    }
    if (!bOk) {
        HRLN_FAIL_MEMORY(MODULE_CERT, "pstrAllocated");
    }
    return CERT_OK;
}

// The caller's extensions in list order; the first failure ends the creation.
// The first subjectAltName entry takes the default names along, and becomes
// critical when the subject has no common name.
HRESULT32 HRLN_CERT_AddCreatedExt(X509* a_pX509, CertExtensionList* a_pExtensions, const MSTR* a_pmstrCommonName,
                                  const char* a_strDefaultSAN)
{
    bool bDefaultTaken = false;
    // A null list simply adds nothing. The list is not const because the critical mark set below
    // is written into the caller's entry and stays there after the call.
    for (uint32_t i = 0; a_pExtensions != nullptr && i < a_pExtensions->unExtCount; ++i) {
        CertExtensionEntry& ext = a_pExtensions->aEntries[i];
        const bool bSAN = ext.unFieldId == HRLN_CERT_FIELD_SUBJECT_ALT_NAME;
        if (bSAN && HRLN_CERT_IsEmpty(a_pmstrCommonName)) {
            ext.bCritical = 1;
        }
        // The default names may already be in the certificate as an extension of their own, and
        // AddExt replaces an extension of the same object. The caller's entry therefore has to
        // carry them along, or they would be lost.
        const char* strDefault = bSAN && !bDefaultTaken ? a_strDefaultSAN : "";
        bDefaultTaken = bDefaultTaken || bSAN;
        CertText text;
        bool bConfig = false;
        HRESULT32 result = CERT_OK;
        // The first value decides the form. Without values, or with a kind below
        // HRLN_CERT_EXT_TEXT, the text is put together from the tables; otherwise the single value
        // is the finished text. A count without an array is refused in the first branch, before
        // OptionText would read through the null pointer.
        if (ext.unValueCount == 0 || ext.pValues == nullptr || ext.pValues[0].unKind < HRLN_CERT_EXT_TEXT) {
            if (ext.unValueCount > 0 && ext.pValues == nullptr) {
                HRLN_FAIL(HRLN_LVL_WARNING, CERT_NULL_PARAM, "pData was HRLN_NULL no extension data\n");
            }
            result = HRLN_CERT_OptionText(ext, strDefault, &text);
        } else {
            const CertSubfieldValue& value = ext.pValues[0];
            if (ext.unValueCount > 1) {
                HRLN_FAIL(HRLN_LVL_WARNING, CERT_NULL_PARAM, "a_pExt->unValueCount > 1 was TRUE:\n    only one element allowed for ext as string\n");
            }
            if (HRLN_CERT_IsEmpty(&value.mstrValue)) {
                HRLN_FAIL(HRLN_LVL_WARNING, CERT_NULL_PARAM, "pData was HRLN_NULL no extension data\n");
            }
            if (value.unKind != HRLN_CERT_EXT_TEXT && value.unKind != HRLN_CERT_EXT_CONFIG_TEXT) {
                HRLN_FAIL(HRLN_LVL_WARNING, CERT_NULL_PARAM, "unknown string type\n");
            }
            bConfig = value.unKind == HRLN_CERT_EXT_CONFIG_TEXT;
            // The caller's text goes first because it may begin with "critical"; the default names
            // are added behind it as a further piece.
            if (!text.Append(value.mstrValue.strContent, value.mstrValue.unLength) ||
                (strDefault[0] != '\0' && !text.AppendItem(strDefault, HRLN_strlen(strDefault)))) {
                HRLN_FAIL_MEMORY(MODULE_CERT, "pstrAllocated");
            }
        }
        if (!HRLN_IS_ERROR(result)) {
            // A field the library has no object for ends the creation with CERT_NOT_AVAILABLE
            // instead of being left out silently.
            const int nNid = Crypt()->Extension2NID(ext.unFieldId);
            result = nNid != NID_undef ? HRLN_CERT_AddExt(a_pX509, nullptr, nNid, text.Text(), bConfig) : CERT_NOT_AVAILABLE;
        }
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    return CERT_OK;
}

// The library's progress calls during key generation.
int HRLN_CERT_GenEVPKey_cb(EVP_PKEY_CTX* a_pCtx)
{
    // The application data is read as a CertProgress, so whatever is passed along with this
    // function to the generators has to be one.
    const auto* pProgress = static_cast<const CertProgress*>(Crypt()->EVP_PKEY_CTX_get_app_data(a_pCtx));
    if (pProgress != nullptr && pProgress->pfnCallback != nullptr) {
        const HRESULT32 result = pProgress->pfnCallback(pProgress->pvCookie);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT_AS(HRLN_LVL_FILE, "HRLN_CERT_GenEVPKey_cb", result, " Failed: aborting KeyGen!\n");
            // Returning 0 makes the library stop the generation. The generator then fails, and
            // CreateKey reports that failure to its caller.
            return 0;
        }
        // With ST_IGNORED the caller keeps the generation going but suppresses the progress
        // character in the log.
        if (HRLN_HAS_STATUS(result, ST_IGNORED)) {
            return 1;
        }
    }
    HRLN_LOG(HRLN_LVL_FILE, MODULE_CERT, "%c", HRLN_CERT_ProgressChar(Crypt()->EVP_PKEY_CTX_get_keygen_info(a_pCtx, 0)));
    return 1;
}

// Makes a new key pair of the given type and length. The length is a required parameter with no
// default, and it is checked according to the type. On success the key in *a_ppKey belongs to the
// caller.
HRESULT32 HRLN_CERT_CreateKey(uint32_t a_unKeyType, const MSTR* a_pmstrKeyLength, CertProgress* a_pProgress, EVP_PKEY** a_ppKey)
{
    if (a_pmstrKeyLength == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERT_NOT_FOUND, "pmstrValue was HRLN_NULL no keylength defined in Cert params\n");
    }
    uint32_t unLength = 0;
    HRESULT32 result = HRLN_RETAG(HRLN_CERT_String()->ToULong(a_pmstrKeyLength, &unLength, nullptr), MODULE_CERT);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: wrong format for keylength\n");
    }
    switch (a_unKeyType) {
    case KEY_TYPE_RSA:
        // 512 bits stay possible for old peers; a TLS context of the library's
        // default security level refuses them.
        if (unLength != 512 && (unLength == 0 || unLength % 1024 != 0)) {
            HRLN_BAILOUT(HRLN_LVL_WARNING, CERT_NOT_FOUND, "invalid keylength '%ld' defined in cert params\n", static_cast<long>(unLength));
            HRLN_FAIL(HRLN_LVL_PARAM, CERT_NOT_FOUND, " Failed: cannot create an RSA key\n");
        }
        if (HRLN_IS_ERROR(Crypt()->EVP_RSA_generate_key(unLength, HRLN_CERT_GenEVPKey_cb, a_pProgress, a_ppKey))) {
            result = HRLN_CERT_MapOpenSSLError("RSA key could not be generated", HRLN_LVL_WARNING);
            HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: cannot create an RSA key\n");
        }
        return CERT_OK;
    case KEY_TYPE_EC:
        // The length goes to the library as it is, with no curve named, so a length it cannot
        // serve shows up as its error.
        if (HRLN_IS_ERROR(Crypt()->EVP_EC_generate_key(unLength, nullptr, HRLN_CERT_GenEVPKey_cb, a_pProgress, a_ppKey))) {
            result = HRLN_CERT_MapOpenSSLError("EC key could not be generated", HRLN_LVL_WARNING);
            HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: cannot create a EC key\n");
        }
        return CERT_OK;
    case KEY_TYPE_DH: {
        // Unlike RSA there is no exception for 512. A DH key cannot sign, so a certificate for a
        // new one needs an issuer; self-signed creation would fail at the signature.
        if (unLength == 0 || unLength % 1024 != 0) {
            HRLN_BAILOUT_AS(HRLN_LVL_WARNING, "HRLN_CERT_CreateDHKey", CERT_NOT_FOUND, "invalid keylength '%ld' defined in cert params\n",
                            static_cast<long>(unLength));
            HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_CERT_CreateDHKey", CERT_NOT_FOUND, " Failed: cannot create a DH key\n");
        }
        EVP_PKEY* pParams = nullptr;
        // Two steps: the group parameters with generator 2, then a key within that group. Finding
        // the parameters is the slow part, and both steps report progress and can be aborted
        // through the same callback.
        if (HRLN_IS_ERROR(Crypt()->EVP_DH_generate_params(static_cast<int>(unLength), 2, 0, HRLN_CERT_GenEVPKey_cb, a_pProgress, &pParams))) {
            result = HRLN_CERT_MapOpenSSLError("DH params could not be created!\n", HRLN_LVL_WARNING);
        } else if (HRLN_IS_ERROR(Crypt()->DH_generate_key(pParams, 0, HRLN_CERT_GenEVPKey_cb, a_pProgress, a_ppKey))) {
            result = HRLN_CERT_MapOpenSSLError("DH key could not be created!\n", HRLN_LVL_WARNING);
        }
        // The parameters serve as a template and are freed on success and on failure alike.
        if (pParams != nullptr) {
            Crypt()->EVP_PKEY_free(pParams);
        }
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_CERT_CreateDHKey", result, " Failed: cannot create a DH key\n");
        }
        return CERT_OK;
    }
    default:
        HRLN_FAIL(HRLN_LVL_WARNING, CERT_NOT_AVAILABLE, "unsupported key type\n");
    }
}

// Validity of the new certificate: from a day before now to now plus the
// duration; a CA-signed one with duration 0 ends with its issuer.
HRESULT32 HRLN_CERT_SetValidity(X509* a_pX509, X509* a_pIssuer, const MSTR* a_pmstrDuration, const char* a_strDefault)
{
    // A duration parameter that is present is used even when it is empty or wrong, and then
    // reported as an error; the default stands in for a missing one only.
    const HRLN_STRARG strDuration = a_pmstrDuration != nullptr ? HRLN_STRARG(a_pmstrDuration) : HRLN_STRARG(a_strDefault);
    uint32_t unSeconds = 0;
    const HRESULT32 result = HRLN_CERT_Timer()->ToSeconds(strDuration, "y", &unSeconds);
    // Zero seconds has a meaning only with an issuer, whose end date is then taken over. A
    // self-signed certificate has nobody to take it from and would expire at once.
    if (HRLN_IS_ERROR(result) || (a_pIssuer == nullptr && unSeconds < 1)) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERT_RESULT(ST_CERT_BAD_VALIDITY), "wrong format or value for validity duration: %.*s\n",
                  static_cast<int>(MSTR_Len(strDuration)), MSTR_Raw(strDuration));
    }
    // The library hands out its own time fields as const; they are changed in place inside the
    // certificate, hence the casts. Each following step runs only if the one before it worked.
    bool bOk = Crypt()->X509_time_adj_ex(const_cast<ASN1_TIME*>(Crypt()->X509_get0_notBefore(a_pX509)), 0,
                                         HRLN_CERT_BACKDATE_SECONDS) != nullptr;
    if (a_pIssuer != nullptr && unSeconds == 0) {
        // Copies the issuer's end date exactly, so the certificate does not outlive its issuer,
        // whatever time is left.
        bOk = bOk && Crypt()->ASN1_STRING_copy(const_cast<ASN1_TIME*>(Crypt()->X509_get0_notAfter(a_pX509)),
                                               Crypt()->X509_get0_notAfter(a_pIssuer)) == 1;
    } else {
        bOk = bOk && Crypt()->X509_time_adj_ex(const_cast<ASN1_TIME*>(Crypt()->X509_get0_notAfter(a_pX509)), 0,
                                               static_cast<long>(unSeconds)) != nullptr;
    }
    if (!bOk) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERT_RESULT(ST_CERT_BAD_VALIDITY), "cannot set the validity\n");
    }
    return CERT_OK;
}

// Tells whether a handle can sign as a CA. The handle's kind and its two pointers are tested first
// because the library calls further down use them. The order also decides which reason the caller
// gets when several apply.
HRESULT32 HRLN_CERT_CheckIssuer(CertHandle a_hIssuerCert, bool a_bSelfSigned)
{
    if (!a_hIssuerCert->bIsFullCert) {
        HRLN_FAIL(HRLN_LVL_FILE, CERT_RESULT(ST_CERT_ISSUER_UNUSABLE), "a_hIssuerCert->bIsFullCert was FALSE:\n    Given CA is not an X509 cert\n");
    }
    if (a_hIssuerCert->pX509Cert == nullptr) {
        HRLN_FAIL(HRLN_LVL_FILE, CERT_RESULT(ST_CERT_ISSUER_UNUSABLE), "a_hIssuerCert->pX509Cert was HRLN_NULL Given CA without cert\n");
    }
    if (a_hIssuerCert->pEVPKey == nullptr) {
        HRLN_FAIL(HRLN_LVL_FILE, CERT_RESULT(ST_CERT_ISSUER_UNUSABLE), "a_hIssuerCert->pEVPKey was HRLN_NULL Given CA without key\n");
    }
    // Naming an issuer and asking for "selfsigned" contradict each other. This is the one use of
    // that parameter value: without an issuer the certificate is self-signed whether or not it was
    // given.
    if (a_bSelfSigned) {
        HRLN_FAIL(HRLN_LVL_FILE, CERT_NULL_PARAM, "bSelfSigned was TRUE:\n    CA despite of self-signed\n");
    }
    const int iCAType = Crypt()->X509_check_ca(a_hIssuerCert->pX509Cert);
    if (iCAType <= 0) {
        HRLN_FAIL(HRLN_LVL_FILE, CERT_RESULT(ST_CERT_ISSUER_NOT_CA), "iCAType > 0 was FALSE:\n    Not a CA cert\n");
    }
    // A key that does not belong to the CA certificate would still produce a signature, but one
    // that nobody could verify with that certificate.
    const HRESULT32 result = HRLN_CERT_VerifyCertKey(a_hIssuerCert);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: key of CA cert does not match\n");
    }
    return CERT_OK;
}

// The subject from the parameters, in this order.
HRESULT32 HRLN_CERT_SetName(X509* a_pX509, uint32_t a_unCount, const CertParamEntry* a_pParam)
{
    struct NAME_PARAM {
        uint32_t unId;
        int nNid;
    };
    // The table order is the order of the parts in the finished name, whatever order the caller's
    // list has. Names are compared part by part, so reordering rows changes the names of new
    // certificates.
    constexpr NAME_PARAM aOrder[] = {
        {HRLN_CERT_PARAM_COMMON_NAME, NID_commonName},
        {HRLN_CERT_PARAM_EMAIL, NID_pkcs9_emailAddress},
        {HRLN_CERT_PARAM_ORG_UNIT, NID_organizationalUnitName},
        {HRLN_CERT_PARAM_ORG, NID_organizationName},
        {HRLN_CERT_PARAM_LOCALITY, NID_localityName},
        {HRLN_CERT_PARAM_PROVINCE, NID_stateOrProvinceName},
        {HRLN_CERT_PARAM_COUNTRY, NID_countryName},
        {HRLN_CERT_PARAM_DC, NID_domainComponent},
        {HRLN_CERT_PARAM_SERIAL_NUMBER, NID_serialNumber},
    };
    // This is the certificate's own name object, so entries added to it take effect at once and
    // nothing has to be set back or freed.
    X509_NAME* pName = Crypt()->X509_get_subject_name(a_pX509);
    for (const NAME_PARAM& entry : aOrder) {
        const MSTR* pmstrValue = HRLN_CERT_Param(a_unCount, a_pParam, entry.unId);
        if (HRLN_CERT_IsEmpty(pmstrValue)) {
            continue;
        }
        // A domain is split into one entry per word, in the order given: "example com" becomes
        // DC=example followed by DC=com.
        if (entry.unId == HRLN_CERT_PARAM_DC) {
            const bool bOk = HRLN_CERT_ForEachWord(pmstrValue, [&](const char* a_pchWord, uint32_t a_unLength) {
                return Crypt()->X509_NAME_add_entry_by_NID(pName, entry.nNid, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(a_pchWord),
                                                           static_cast<int>(a_unLength), -1, 0) == 1;
            });
            if (!bOk) {
                HRLN_BAILOUT(HRLN_LVL_FILE, CERT_FAILED, "iResult == 1 was FALSE:\n    could not add DC param\n");
                HRLN_CERT_ClearLibraryErrors();
                HRLN_FAIL(HRLN_LVL_FILE, CERT_FAILED, " Failed: A certparam could not be set, possibly illegal value!\n");
            }
            continue;
        }
        // The position -1 appends, and the 0 makes each entry a part of its own. The library
        // checks the value against the rules for its kind, so a country code of three letters
        // fails here.
        if (Crypt()->X509_NAME_add_entry_by_NID(pName, entry.nNid, MBSTRING_ASC,
                                                reinterpret_cast<const unsigned char*>(pmstrValue->strContent),
                                                static_cast<int>(pmstrValue->unLength), -1, 0) != 1) {
            const CertMapEntry* pParamName = nullptr;
            HRLN_CERT_GetMapEntryById(HRLN_CERTS_g_aParamNames, entry.unId, &pParamName);
            HRLN_BAILOUT(HRLN_LVL_FILE, CERT_NULL_PARAM, "could not set X509 cert param '%s' to value '%.*s'\n",
                         pParamName != nullptr ? pParamName->strName : "?", static_cast<int>(pmstrValue->unLength),
                         pmstrValue->strContent);
            HRLN_CERT_ClearLibraryErrors();
            HRLN_FAIL(HRLN_LVL_FILE, CERT_NULL_PARAM, " Failed: A certparam could not be set, possibly illegal value!\n");
        }
    }
    return CERT_OK;
}

// A random positive serial number of exactly 20 bytes.
HRESULT32 HRLN_CERT_SetSerial(X509* a_pX509)
{
    uint8_t abySerial[HRLN_CERT_SERIAL_BYTES];
    HRESULT32 result = HRLN_RETAG(HRLN_CERT_Timer()->FillRandom(abySerial, sizeof(abySerial)), MODULE_CERT);
    // The top bit of the first byte is the sign of the number, so it is cleared: 0x9C becomes
    // 0x1C. 0x80 would become 0 and is then raised to 1, which keeps the full length.
    abySerial[0] &= 0x7F;
    if (abySerial[0] == 0) {
        abySerial[0] = 0x01;  // a leading zero byte would shorten the number
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_RETAG(Crypt()->X509_set_serialNumberEx(a_pX509, abySerial, sizeof(abySerial)), MODULE_CERT);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: cannot set serial number\n");
    }
    return CERT_OK;
}

// The serial number as upper-case hexadecimal digits.
void HRLN_CERT_SerialText(X509* a_pX509, char* a_strOut, uint32_t a_unSize)
{
    HRLN_ASN1_STRING_INFO info{};
    Crypt()->ASN1_STRING_get(Crypt()->X509_get_serialNumber(a_pX509), &info);
    uint32_t unPos = 0;
    a_strOut[0] = '\0';
    // Each byte needs two digits and the end mark, hence the 3. The 43-byte buffer in Announce
    // holds the 40 digits of a 20-byte number with room for one more byte; a longer number would
    // be cut at a whole byte.
    for (int i = 0; i < info.nLength && unPos + 3 <= a_unSize; ++i) {
        unPos += static_cast<uint32_t>(std::snprintf(a_strOut + unPos, a_unSize - unPos, "%02X", info.pbyData[i]));
    }
}

// Steps after the certificate is signed and in the handle: the CA test, the
// one-line names, the log line and the creation notification.
HRESULT32 HRLN_CERT_Announce(CertHandle a_hCert, CertHandle a_hIssuer, bool a_bSelfSigned)
{
    X509* pX509 = a_hCert->pX509Cert;
    MSTR* pmstrCA = nullptr;
    bool bCA = false;
    if (!HRLN_IS_ERROR(HRLN_CERT_GetFieldValueStringById(a_hCert, HRLN_CERT_FIELD_BASIC_CONSTRAINTS, 1, &pmstrCA))) {
        // Read back from the finished certificate and not taken from the parameters, since the
        // caller's extensions can set or replace the basic constraints.
        bCA = pmstrCA->unLength == 4 && HRLN_strnicmp(pmstrCA->strContent, "true", 4) == 0;
    }
    HRLN_CERT_String()->Free(&pmstrCA);
    HRLN_CERT_OSSL_TEXT_PTR pstrSubjectDirName(Crypt()->X509_NAME_oneline(Crypt()->X509_get_subject_name(pX509), nullptr, 0,
                                                                          HRLN_NAME_COMMA_SEPARATED));
    HRLN_CERT_OSSL_TEXT_PTR pstrIssuerDirName(Crypt()->X509_NAME_oneline(Crypt()->X509_get_issuer_name(pX509), nullptr, 0,
                                                                         HRLN_NAME_COMMA_SEPARATED));
    if (pstrSubjectDirName == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CERT, "pstrSubjectDirName");
    }
    if (pstrIssuerDirName == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CERT, "pstrIssuerDirName");
    }
    // A self-signed certificate is its own issuer, so this also refuses one without any subject
    // part. A certificate signed by a CA may have an empty subject unless it is a CA itself.
    if (pstrIssuerDirName.get()[0] == '\0') {
        HRLN_FAIL(HRLN_LVL_FILE, CERT_NULL_PARAM, "*pstrIssuerDirName was FALSE:\n    issuername should not be empty\n");
    }
    if (bCA && pstrSubjectDirName.get()[0] == '\0') {
        HRLN_FAIL(HRLN_LVL_FILE, CERT_NULL_PARAM, "*pstrSubjectDirName was FALSE:\n    subjectrname should not be empty\n");
    }
    char strSerial[2 * HRLN_CERT_SERIAL_BYTES + 3];
    HRLN_CERT_SerialText(pX509, strSerial, sizeof(strSerial));
    MSTR mstrSubjectCN = MSTR_EMPTY_VIEW();
    HRLN_CERT_GetCertNames(a_hCert, &mstrSubjectCN, nullptr, nullptr, nullptr);
    if (a_bSelfSigned) {
        HRLN_LOG(HRLN_LVL_FILE, MODULE_CERT, "CreateCert: subject='%.*s' selfsigned %sCA\n", static_cast<int>(mstrSubjectCN.unLength),
                 mstrSubjectCN.strContent, bCA ? "is" : "no");
    } else {
        MSTR mstrIssuerCN = MSTR_EMPTY_VIEW();
        HRLN_CERT_GetCertNames(a_hIssuer, &mstrIssuerCN, nullptr, nullptr, nullptr);
        HRLN_LOG(HRLN_LVL_FILE, MODULE_CERT, "CreateCert: subject='%.*s' issuer='%.*s' SN='%s' %sCA\n",
                 static_cast<int>(mstrSubjectCN.unLength), mstrSubjectCN.strContent, static_cast<int>(mstrIssuerCN.unLength),
                 mstrIssuerCN.strContent, strSerial, bCA ? "is" : "no");
    }
    if (HRLN_CERTS_g_pfnCreateNotify != nullptr) {
        HRLN_TIME tNotAfter{};
        HRLN_CERT_ASN1Time2SysTime(Crypt()->X509_get0_notAfter(pX509), &tNotAfter);
        // A null issuer name tells the receiver that the certificate is self-signed. The names,
        // the time and the serial text are released when this function returns, so a receiver has
        // to copy what it keeps.
        HRLN_CERTS_g_pfnCreateNotify(HRLN_CERTS_g_pvCreateNotifyCookie, pstrSubjectDirName.get(),
                                     a_bSelfSigned ? nullptr : pstrIssuerDirName.get(), &tNotAfter, strSerial);
    }
    return CERT_OK;
}

// The common path of both public creation functions. After the early checks, result carries the
// first failure and the later steps are skipped, while the owning pointers free what was built so
// far. The order matters: names and extensions, then the key, then the key identifiers, and the
// signature last. The handle is given out only when the announcement has succeeded too.
HRESULT32 HRLN_CERT_InternalCreateCert(CertHandle a_hIssuerCert, uint32_t a_unCount, const CertParamEntry* a_pParam,
                                       CertExtensionList* a_pExtensions, EVP_PKEY* a_pGivenKey, CertProgress* a_pProgress,
                                       CertHandle* a_phCertificate, const char* a_strCaller)
{
    if (HRLN_CERTS_g_bShuttingDown) {
        HRLN_FAIL_AS(HRLN_LVL_VERBOSE, a_strCaller, CERT_SHUTTING_DOWN, " Failed: INFO: Server is shutting down.\n");
    }
    HRLN_GUARD_PTR(MODULE_CERT, a_phCertificate);
    *a_phCertificate = nullptr;
    HRLN_GUARD_PTR(MODULE_CERT, a_pParam);
    if (Crypt() == nullptr) {
        HRLN_FAIL(HRLN_LVL_ERROR, CERT_NOT_AVAILABLE, "HRLN_CERTS_g_pCryptLib was HRLN_NULL PortCryptlib not available\n");
    }
    HRLN_CERT_ClearLibraryErrors();
    const MSTR* pmstrKeyType = HRLN_CERT_Param(a_unCount, a_pParam, HRLN_CERT_PARAM_KEY_TYPE);
    const CertMapEntry* pKeyType = nullptr;
    // A missing key type means RSA. An unknown name is not refused here: it becomes type 0, which
    // CreateKey rejects. With a given key no type is needed, and the name then has no effect.
    if (HRLN_CERT_GetMapEntryByName(HRLN_CERTS_g_aKeyTypeNames, pmstrKeyType != nullptr ? HRLN_STRARG(pmstrKeyType) : HRLN_STRARG("RSA"), 0,
                                    &pKeyType) != CERT_OK) {
        pKeyType = nullptr;
    }
    if (pKeyType != nullptr && pKeyType->unNumber == KEY_TYPE_CSR) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERT_NOT_AVAILABLE, "CSR support is not enabled!");
    }
    const MSTR* pmstrCA = HRLN_CERT_Param(a_unCount, a_pParam, HRLN_CERT_PARAM_CA);
    const bool bSelfSigned = !HRLN_CERT_IsEmpty(pmstrCA) && pmstrCA->unLength == 10 &&
                             HRLN_strnicmp(pmstrCA->strContent, "selfsigned", 10) == 0;
    if (a_hIssuerCert != nullptr) {
        const HRESULT32 result = HRLN_CERT_CheckIssuer(a_hIssuerCert, bSelfSigned);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    X509* pIssuer = a_hIssuerCert != nullptr ? a_hIssuerCert->pX509Cert : nullptr;
    HRLN_CERT_X509_PTR pX509Cert(Crypt()->X509_new());
    if (pX509Cert == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_CERT, "pX509Cert");
    }
    X509* pX509 = pX509Cert.get();
    const MSTR* pmstrCommonName = HRLN_CERT_Param(a_unCount, a_pParam, HRLN_CERT_PARAM_COMMON_NAME);
    HRESULT32 result = Crypt()->X509_set_version(pX509, X509_VERSION_3) == 1 ? CERT_OK : CERT_FAILED;
    if (!HRLN_IS_ERROR(result)) {
        result = pIssuer == nullptr
                     ? HRLN_CERT_SetValidity(pX509, nullptr, HRLN_CERT_Param(a_unCount, a_pParam, HRLN_CERT_PARAM_SELF_SIGNED_VALIDITY), "30")
                     : HRLN_CERT_SetValidity(pX509, pIssuer, HRLN_CERT_Param(a_unCount, a_pParam, HRLN_CERT_PARAM_CA_SIGNED_VALIDITY), "1");
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_CERT_SetName(pX509, a_unCount, a_pParam);
    }
    if (!HRLN_IS_ERROR(result)) {
        // Without an issuer the certificate's own subject is copied, so the subject has to be
        // complete before this step.
        const X509_NAME* pIssuerName = Crypt()->X509_get_subject_name(pIssuer != nullptr ? pIssuer : pX509);
        result = Crypt()->X509_set_issuer_name(pX509, pIssuerName) == 1 ? CERT_OK : CERT_FAILED;
    }
    if (!HRLN_IS_ERROR(result) && pIssuer == nullptr) {
        // Its own issuer, hence a CA.
        result = HRLN_CERT_AddExt(pX509, nullptr, NID_basic_constraints, "critical,CA:TRUE", false);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_CERT_SetSerial(pX509);
    }
    CertText defaultSAN;
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_CERT_PrepareSANExtension(pmstrCommonName, HRLN_CERT_Param(a_unCount, a_pParam, HRLN_CERT_PARAM_DNS_NAMES),
                                               &defaultSAN);
    }
    // Added on its own first, for the case that the caller's list has no subject alternative name;
    // an entry there replaces it and takes its names along.
    if (!HRLN_IS_ERROR(result) && defaultSAN.Length() > 0) {
        result = HRLN_CERT_AddExt(pX509, nullptr, NID_subject_alt_name, defaultSAN.Text(), false);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: could not define SubjectAltName Extension for IP-address\n");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        // Comes after the built-in extensions, so an entry of the caller for the same object
        // replaces the one set above, basic constraints included.
        result = HRLN_CERT_AddCreatedExt(pX509, a_pExtensions, pmstrCommonName, defaultSAN.Text());
    }
    const EVP_MD* pEVPDigest = nullptr;
    if (!HRLN_IS_ERROR(result)) {
        // The digest has no default and is looked up before the key is made, so a wrong name fails
        // without the cost of a key generation.
        const MSTR* pmstrValue = HRLN_CERT_Param(a_unCount, a_pParam, HRLN_CERT_PARAM_HASH);
        char strHash[64];
        HRLN_CERT_ParamText(pmstrValue, strHash, sizeof(strHash));
        if (pmstrValue == nullptr) {
            result = CERT_RESULT(ST_CERT_UNKNOWN_DIGEST);
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, "pmstrValue was HRLN_NULL No hashname in Cert params\n");
        } else if ((pEVPDigest = Crypt()->EVP_get_digestbyname(strHash)) == nullptr) {
            result = CERT_RESULT(ST_CERT_UNKNOWN_DIGEST);
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, "pEVPDigest was HRLN_NULL Unknown hashalgo!\n");
        }
    }
    HRLN_CERT_PKEY_PTR pKey;
    if (!HRLN_IS_ERROR(result)) {
        if (a_pGivenKey != nullptr) {
            // The new certificate takes a reference of its own, so the caller's key handle stays
            // usable and may be freed independently. If that fails, pKey stays empty and does not
            // give back a reference it never got.
            result = Crypt()->EVP_PKEY_up_ref(a_pGivenKey) == 1 ? CERT_OK : CERT_FAILED;
            pKey.reset(HRLN_IS_ERROR(result) ? nullptr : a_pGivenKey);
        } else {
            EVP_PKEY* pNewKey = nullptr;
            result = HRLN_CERT_CreateKey(pKeyType != nullptr ? pKeyType->unNumber : 0,
                                         HRLN_CERT_Param(a_unCount, a_pParam, HRLN_CERT_PARAM_KEY_LENGTH), a_pProgress, &pNewKey);
            // Taken over even when the creation failed, so that a key left behind is freed as
            // well.
            pKey.reset(pNewKey);
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = Crypt()->X509_set_pubkey(pX509, pKey.get()) == 1 ? CERT_OK : HRLN_CERT_MapOpenSSLError("X509_set_pubkey", HRLN_LVL_WARNING);
    }
    X509* pSigner = pIssuer != nullptr ? pIssuer : pX509;
    // The public key has to be in place before the subject key identifier, which is a hash of it.
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_CERT_AddExt(pX509, pSigner, NID_subject_key_identifier, "hash", false);
    }
    if (!HRLN_IS_ERROR(result)) {
        // Built from the signer's subject key identifier. A self-signed certificate is its own
        // signer, so the step above must come first; "issuer:always" adds the issuer's name and
        // serial number as well.
        result = HRLN_CERT_AddExt(pX509, pSigner, NID_authority_key_identifier, "keyid,issuer:always", false);
    }
    if (!HRLN_IS_ERROR(result)) {
        // The signature covers all that was set above, so nothing in the certificate may change
        // after this point. The issuer's key signs when there is one, otherwise the new key.
        EVP_PKEY* pSigningKey = a_hIssuerCert != nullptr ? a_hIssuerCert->pEVPKey : pKey.get();
        result = Crypt()->X509_sign(pX509, pSigningKey, pEVPDigest) > 0 ? CERT_OK : HRLN_CERT_MapOpenSSLError("X509_sign", HRLN_LVL_WARNING);
    }
    CertHandle hCert = nullptr;
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_CERT_CreateCertObj(&hCert);
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Ownership passes to the handle only now, when the handle exists. From here on a failure has
    // to free the handle, as the owning pointers are empty.
    hCert->pX509Cert = pX509Cert.release();
    hCert->pEVPKey = pKey.release();
    result = HRLN_CERT_Announce(hCert, a_hIssuerCert, pIssuer == nullptr);
    if (HRLN_IS_ERROR(result)) {
        HRLN_CERT_FreeCert(&hCert);
        return result;
    }
    *a_phCertificate = hCert;
    return CERT_OK;
}

// Appends an entry; the list is made on the first addition.
HRESULT32 HRLN_CERT_SetExtension(CertExtensionList** a_phExtParam, const CertExtensionEntry& a_entry)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_phExtParam);
    CertExtensionList* pExtParam = *a_phExtParam;
    if (pExtParam == nullptr) {
        pExtParam = static_cast<CertExtensionList*>(HRLN_CERT_Mem()->NewZeroed(sizeof(CertExtensionList)));
        if (pExtParam == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_CERT, "pExtParam");
        }
        *a_phExtParam = pExtParam;
    }
    // The array in the list has a fixed size. A refused entry leaves the list and the entries
    // already in it as they were.
    if (pExtParam->unExtCount >= HRLN_CERT_MAX_EXTENSIONS) {
        HRLN_FAIL(HRLN_LVL_WARNING, CERT_NOT_AVAILABLE, "pExtParam->unExtCount < HRLN_CERT_MAX_EXTENSIONS was FALSE:\n    too many extensions\n");
    }
    // The entry is copied, but its pValues still points to the caller's array, which has to stay
    // unchanged until the certificate has been created.
    pExtParam->aEntries[pExtParam->unExtCount++] = a_entry;
    return CERT_OK;
}

}  // namespace

// The stages are those of OpenSSL's prime search: 0 for a new candidate, 1 for a passed test, 3
// for a prime that was found. Stage 2, a rejected candidate, falls under the default.
char HRLN_CERT_ProgressChar(int a_nStage)
{
    switch (a_nStage) {
    case 0:
        return '.';
    case 1:
        return '+';
    case 3:
        return '\n';
    default:
        return '*';
    }
}

HRESULT32 HRLN_CERT_CreateCert(CertHandle a_hIssuer, uint32_t a_unParamCount, const CertParamEntry* a_pParam,
                               CertExtensionList* a_pExtensions, CertKeyGenProgressCallback a_pfnProgress, void* a_pvCookie,
                               CertHandle* a_phCertificate)
{
    // Lives on the stack for the length of the call, which is enough because the key is generated
    // before the call returns.
    CertProgress progress{a_pfnProgress, a_pvCookie};
    return HRLN_CERT_InternalCreateCert(a_hIssuer, a_unParamCount, a_pParam, a_pExtensions, nullptr, &progress, a_phCertificate,
                                        __func__);
}

// Issues a certificate for the key pair of an existing handle instead of a new one. That handle
// keeps its own reference and need not outlive the result.
HRESULT32 HRLN_CERT_CreateTmpCert(CertHandle a_hIssuer, uint32_t a_unParamCount, const CertParamEntry* a_pParam,
                                  CertExtensionList* a_pExtensions, CertHandle a_hKey, CertHandle* a_phCertificate)
{
    HRLN_GUARD_PTR(MODULE_CERT, a_phCertificate);
    *a_phCertificate = nullptr;
    HRLN_GUARD_PTR(MODULE_CERT, a_hKey);
    HRLN_GUARD_PTR(MODULE_CERT, a_hKey->pEVPKey);
    // No key is generated on this path, so there is no progress to report.
    CertProgress progress{nullptr, nullptr};
    return HRLN_CERT_InternalCreateCert(a_hIssuer, a_unParamCount, a_pParam, a_pExtensions, a_hKey->pEVPKey, &progress, a_phCertificate,
                                        __func__);
}

HRESULT32 HRLN_CERT_CreateExtension(CertExtensionList** a_ppExtensions, uint32_t a_unFieldId, uint32_t a_unMask, uint32_t a_bCritical)
{
    // The mask form: a count of 0 with no values sends the entry through OptionText, where the
    // mask picks the names.
    return HRLN_CERT_SetExtension(a_ppExtensions, CertExtensionEntry{a_unFieldId, a_bCritical != 0 ? 1u : 0u, 0, a_unMask, nullptr});
}

HRESULT32 HRLN_CERT_CreateExtensionEx(CertExtensionList** a_ppExtensions, uint32_t a_unFieldId, uint32_t a_unValueCount,
                                      const CertSubfieldValue* a_pSubfields, uint32_t a_bCritical)
{
    // The values are required here even when the count is 0; an extension without values is made
    // with HRLN_CERT_CreateExtension.
    HRLN_GUARD_PTR(MODULE_CERT, a_pSubfields);
    return HRLN_CERT_SetExtension(a_ppExtensions,
                                  CertExtensionEntry{a_unFieldId, a_bCritical != 0 ? 1u : 0u, a_unValueCount, 0, a_pSubfields});
}

HRESULT32 HRLN_CERT_FreeExtensions(CertExtensionList** a_ppExtensions)
{
    if (a_ppExtensions != nullptr) {
        // Delete works on a void pointer, so it gets a copy and the caller's own pointer is
        // cleared separately. The value arrays the entries point to belong to the caller and are
        // not freed.
        void* pvList = *a_ppExtensions;
        HRLN_CERT_Mem()->Delete(&pvList);
        *a_ppExtensions = nullptr;
    }
    return CERT_OK;
}
