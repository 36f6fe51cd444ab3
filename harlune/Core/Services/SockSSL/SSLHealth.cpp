// The service's part of the health information: warnings about versions,
// suites and key lengths, the library version, the configuration and the
// state of connections, sessions and certificates.
#include <cstdio>
#include <cstdlib>

#include <string>

#include "harlune/Core/Services/SockSSL/SSLInternal.h"
#include "harlune/Packages/Hook/Hook.h"
#include "harlune/Packages/JSON/Service/Json.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

// Both keys go to HRLN_SSL_GetFieldValue in Warnings, which takes the answer as text and parses it
// as a decimal bit count.
constexpr uint32_t SSL_FIELD_KEY = 7;
constexpr uint32_t SSL_SUBFIELD_KEY_SIZE = 2;
// A length equal to the minimum passes, as the tests use "less than": an RSA key of 2048 bits is
// reported, one of 3072 is not.
constexpr size_t SSL_MIN_RSA_BITS = 3000;
// Compared with the configured ECDH key length: 224 is reported, 256 is not.
constexpr size_t SSL_MIN_ECDH_BITS = 250;
constexpr const char* SSL_GRADES_FILE = "/internal_tests/cipherSuiteGrades.json";
constexpr const char* SSL_GRADES_MEMBER = "cipherSuiteGrades";
// Grades from this one up count as unproblematic.
constexpr uint32_t SSL_GOOD_GRADE = 5;
// The adjacent literals join into one string without line breaks, so the runs of blanks are part
// of the reported text.
constexpr const char* SSL_NO_STANDARD_NAMES =
    "This OpenSSL-Version does not provide standard"
    "                                                                    "
    "names for checking Security Grades of CipherSuites"
    "                                                                    "
    "(requires OpenSSL-build with 'enable-ssl-trace')";

// Collects texts in up to three JSON arrays, one for each severity. A null handle means nothing
// was noted there, so an empty section is never handed over. pJson is used unchecked and must stay
// valid for the object's whole life.
struct Notes {
    const HRLN_JSON_IF* pJson;
    HRLN_JSON_WRITER* hWarnings = nullptr;
    HRLN_JSON_WRITER* hNotes = nullptr;
    HRLN_JSON_WRITER* hErrors = nullptr;

    // The caller picks the severity by passing the address of one of the handles. The first text
    // creates the writer and opens its array, later ones just append.
    void Add(HRLN_JSON_WRITER** a_phWriter, const char* a_strText)
    {
        if (*a_phWriter == nullptr) {
            if (HRLN_IS_ERROR(pJson->Writer_Create(a_phWriter, nullptr, nullptr, 0))) {
                *a_phWriter = nullptr;
                // The text is dropped, but with the handle back at null the next Add tries to
                // create the writer again.
                return;
            }
            pJson->Writer_BeginNode(*a_phWriter, nullptr, HRLN_JSON_E_Type_Array);
        }
        pJson->Writer_WriteStringNode(*a_phWriter, nullptr, a_strText);
    }
    // Closes the array that Add opened, so it must run once per writer and after the last Add. The
    // writer is not touched here after AddWriter.
    void Hand(HRLN_HEALTH_INFO_REQUEST* a_pRequest, const char* a_strKey, HRLN_JSON_WRITER* a_hWriter)
    {
        if (a_hWriter != nullptr) {
            pJson->Writer_EndNode(a_hWriter, HRLN_JSON_E_Type_Array);
            a_pRequest->AddWriter(a_pRequest, a_strKey, a_hWriter);
        }
    }
};

// Builds for example "RSA-Keylength 2048 is of problematic security ( < '3000')!". snprintf cuts
// the text at 127 characters if a longer label is passed.
void KeyLengthWarning(Notes& a_notes, const char* a_strWhat, size_t a_unBits, size_t a_unMinimum)
{
    char strText[128];
    std::snprintf(strText, sizeof(strText), "%s %zu is of problematic security ( < '%zu')!", a_strWhat, a_unBits, a_unMinimum);
    a_notes.Add(&a_notes.hWarnings, strText);
}

void Warnings(Notes& a_notes)
{
    const HRLN_SSL_CONFIG& cfg = HRLN_SSL_g.cfg;
    // One text covers the three old protocol versions, however many of them are enabled.
    if (cfg.bSSLv3 != 0 || cfg.bTLSv1_0 != 0 || cfg.bTLSv1_1 != 0) {
        a_notes.Add(&a_notes.hWarnings, "Using outdated or problematic TLS/SSL Versions!");
    }
    if (cfg.bConsistent == 0) {
        a_notes.Add(&a_notes.hWarnings, "Configuration and defined cipher-suites are inconsistent!");
    }
    if (HRLN_SSL_g.hGenericCert != nullptr) {
        char strBits[26] = {};
        // Zero stands for "unknown": it results from a failed query and also from text that does
        // not start with a number, since strtoul then returns 0. The zero test below must
        // therefore come before the comparison with the minimum, or an unreadable length would be
        // reported as a short key.
        const size_t unBits = HRLN_IS_ERROR(HRLN_SSL_GetFieldValue(HRLN_SSL_g.hGenericCert, SSL_FIELD_KEY, SSL_SUBFIELD_KEY_SIZE,
                                                                  strBits, sizeof(strBits)))
                                  ? 0
                                  : std::strtoul(strBits, nullptr, 10);
        if (unBits == 0) {
            a_notes.Add(&a_notes.hWarnings, "cannot determine RSA key length");
        } else if (unBits < SSL_MIN_RSA_BITS) {
            KeyLengthWarning(a_notes, "RSA-Keylength", unBits, SSL_MIN_RSA_BITS);
        }
    } else {
        a_notes.Add(&a_notes.hNotes, "cannot check RSA key length since no generic certificate");
    }
    // The length counts only while ECDH is enabled, so a small or zero value left in a
    // configuration without ECDH gives no warning.
    if (cfg.bECDH != 0 && cfg.unECDHKeyLength < SSL_MIN_ECDH_BITS) {
        KeyLengthWarning(a_notes, "ECDH-Keylength", cfg.unECDHKeyLength, SSL_MIN_ECDH_BITS);
    }
}

// Looks up one suite by a dotted path such as "cipherSuiteGrades.TLS_AES_128_GCM_SHA256" and asks
// for the value as an unsigned 32-bit number. False means no usable grade, and the caller must
// then not rely on *a_punGrade.
bool GradeOf(const char* a_strName, uint32_t* a_punGrade)
{
    // OpenSSL returns null for a suite without a standard name, and appending null to a
    // std::string is undefined, so this test has to come first.
    if (a_strName == nullptr || a_strName[0] == '\0') {
        return false;
    }
    const std::string path = std::string(SSL_GRADES_MEMBER) + "." + a_strName;
    return !HRLN_IS_ERROR(HRLN_SSL_g.pJson->GetParamAs(HRLN_SSL_g.pGrades, path.c_str(), HRLN_VT_UI4, a_punGrade));
}

// Every suite the library context offers against the grades document.
void SecurityGrades(Notes& a_notes)
{
    HRLN_JSON_PARAM* pMember = nullptr;
    // Without a grades document, or without the expected member in it, the check ends silently,
    // because the grades are optional. pMember serves just to prove that the member exists;
    // GradeOf reads the values by path.
    if (HRLN_SSL_g.pGrades == nullptr || HRLN_SSL_g.pJson == nullptr ||
        HRLN_IS_ERROR(HRLN_SSL_g.pJson->GetParam(HRLN_SSL_g.pGrades, SSL_GRADES_MEMBER, &pMember))) {
        return;
    }
    // Tested after the document, so this note appears only where grades are loaded and could have
    // been applied.
    if (HRLN_SSL_g.pCtx == nullptr) {
        a_notes.Add(&a_notes.hNotes, "CipherSuiteGrade not possible, SSL NOT yet initialized!");
        return;
    }
    const HRLN_PORTTLSLIB_IF& tls = *HRLN_SSL_g.pTLSLib;
    // The cast lets the generic stack functions walk OpenSSL's typed cipher list. The list belongs
    // to the context and must not be freed here.
    const auto* pStack = reinterpret_cast<const OPENSSL_STACK*>(tls.SSL_CTX_get_ciphers(HRLN_SSL_g.pCtx));
    // OpenSSL gives -1 for a null stack, in which case the loop does not run.
    const int nCount = HRLN_SSL_g.pCrypt->OPENSSL_sk_num(0, pStack);
    // One slot for each grade from 0 to 4, plus a last slot shared by the grades from 5 up.
    size_t aunBuckets[SSL_GOOD_GRADE + 1] = {};
    bool bNamesMissingReported = false;
    for (int i = 0; i < nCount; ++i) {
        const auto* pCipher = static_cast<const SSL_CIPHER*>(HRLN_SSL_g.pCrypt->OPENSSL_sk_value(0, pStack, i));
        const char* strStandard = tls.SSL_CIPHER_standard_name(pCipher);
        const char* strName = strStandard;
        uint32_t unGrade = 0;
        // The standard name is tried first, then OpenSSL's own, so the document may use either:
        // TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256 or ECDHE-RSA-AES128-GCM-SHA256. strName ends up as
        // the name that matched and is the one logged below.
        if (!GradeOf(strStandard, &unGrade)) {
            strName = tls.SSL_CIPHER_get_name(pCipher);
            if (!GradeOf(strName, &unGrade)) {
                HRLN_BAILOUT(HRLN_LVL_FILE, SSL_NOT_READY, "SSL-Health: NO GRADE found for cipher '%s'!\n",
                             strName != nullptr ? strName : "");
                // Each ungraded suite is logged, but the hint about missing standard names enters
                // the health warnings once, not once per suite.
                if (strStandard == nullptr && !bNamesMissingReported) {
                    a_notes.Add(&a_notes.hWarnings, SSL_NO_STANDARD_NAMES);
                    bNamesMissingReported = true;
                }
                // A suite without a grade lands in no bucket, so it does not add to the
                // problematic count.
                continue;
            }
        }
        // Clamping keeps the index inside the array: grade 3 goes to slot 3, grade 9 to slot 5.
        const size_t unBucket = unGrade < SSL_GOOD_GRADE ? unGrade : SSL_GOOD_GRADE;
        ++aunBuckets[unBucket];
        if (unGrade < SSL_GOOD_GRADE) {
            // The number is the running count within this grade, not a total: the second suite of
            // grade 3 logs "Using 2.".
            HRLN_LOG(HRLN_LVL_FILE, MODULE_TLS, "SSL: Using %zu. Cipher %s with problematic security grade %zu!\n",
                     aunBuckets[unBucket], strName, static_cast<size_t>(unGrade));
        }
    }
    size_t unProblematic = 0;
    // The loop stops before the last slot, leaving out the good suites. With grades 3, 3, 4 and 9
    // the sum is 3.
    for (size_t i = 0; i < SSL_GOOD_GRADE; ++i) {
        unProblematic += aunBuckets[i];
    }
    if (unProblematic != 0) {
        // The text needs at most 73 bytes: 61 fixed characters, up to 10 digits for the count, one
        // for the grade and the terminator.
        char strText[80];
        std::snprintf(strText, sizeof(strText), "Using %u problematic CipherSuite(s) with only Security Grade < %u",
                      static_cast<unsigned>(unProblematic), static_cast<unsigned>(SSL_GOOD_GRADE));
        a_notes.Add(&a_notes.hWarnings, strText);
    }
}

// The caller must already have opened the object in a_hConfig, because on a difference both
// strings are written as named members of it.
void Version(Notes& a_notes, HRLN_JSON_WRITER* a_hConfig)
{
    const char* strLibrary = HRLN_SSL_g.pCrypt->OpenSSL_version(1);
    const char* strHeader = HRLN_SSL_g.pCrypt->OpenSSL_version(0);
    if (std::strcmp(strLibrary, strHeader) == 0) {
        a_notes.Add(&a_notes.hNotes, strLibrary);
        return;
    }
    a_notes.Add(&a_notes.hErrors, "OpenSSL Version of library and header DIFFERS!");
    a_notes.pJson->Writer_WriteStringNode(a_hConfig, "OpenSSL Version of header", strHeader);
    a_notes.pJson->Writer_WriteStringNode(a_hConfig, "OpenSSL Version of library", strLibrary);
}

// Writes members into an object the caller has opened and will close. Each nested BeginNode needs
// its EndNode before the next outer member, otherwise that member would end up inside the nested
// object.
void Configuration(const HRLN_JSON_IF& a_json, HRLN_JSON_WRITER* a_hWriter)
{
    const HRLN_SSL_CONFIG& cfg = HRLN_SSL_g.cfg;
    a_json.Writer_WriteBoolNode(a_hWriter, "Use_SSLv3_0", cfg.bSSLv3);
    a_json.Writer_WriteBoolNode(a_hWriter, "Use_TLSv1_0", cfg.bTLSv1_0);
    a_json.Writer_WriteBoolNode(a_hWriter, "Use_TLSv1_1", cfg.bTLSv1_1);
    a_json.Writer_WriteBoolNode(a_hWriter, "Use_TLSv1_2", cfg.bTLSv1_2);
    a_json.Writer_WriteBoolNode(a_hWriter, "Use_TLSv1_3", cfg.bTLSv1_3);
    a_json.Writer_WriteBoolNode(a_hWriter, "ServerFailsIfNoTrustedClientCerts", cfg.bFailIfNoTrustedClientCerts);
    a_json.Writer_WriteULongNode(a_hWriter, "ServerPortsWithCertReqCount", HRLN_SSL_g.unCertReqPortCount);
    a_json.Writer_WriteBoolNode(a_hWriter, "CipherSuites-ServerPrio", cfg.bServerPrio);
    a_json.Writer_WriteULongNode(a_hWriter, "CipherSuites-Count", HRLN_SSL_g.unCipherSuiteCount);
    a_json.Writer_WriteBoolNode(a_hWriter, "CipherSuites-CheckConfig", cfg.bCheckConfig);
    a_json.Writer_BeginNode(a_hWriter, "Caching", HRLN_JSON_E_Type_Object);
    a_json.Writer_WriteBoolNode(a_hWriter, "SSLCacheServer", cfg.bServerCache);
    // A fixed value, not read from the configuration, like HasCertnameSuffix, DHEnabled,
    // EnablePartialWrite and AcceptMovingWriteBuffer below. Such a line must be changed by hand if
    // the behaviour it reports changes.
    a_json.Writer_WriteBoolNode(a_hWriter, "TLSCaching", 0);
    a_json.Writer_EndNode(a_hWriter, HRLN_JSON_E_Type_Object);
    a_json.Writer_BeginNode(a_hWriter, "Server-Certificates", HRLN_JSON_E_Type_Object);
    a_json.Writer_WriteBoolNode(a_hWriter, "GenericServerCert", HRLN_SSL_g.bHasGenericCert ? 1 : 0);
    a_json.Writer_WriteBoolNode(a_hWriter, "ValidateTime", cfg.certs.bValidateTime);
    a_json.Writer_WriteBoolNode(a_hWriter, "ValidateAlways", cfg.certs.bValidateAlways);
    a_json.Writer_WriteBoolNode(a_hWriter, "ValidateConfig", cfg.certs.bValidateConfig);
    a_json.Writer_WriteBoolNode(a_hWriter, "AutoCreate", cfg.certs.bAutoCreate);
    a_json.Writer_WriteBoolNode(a_hWriter, "AutoCreateCACert", cfg.certs.bAutoCreateCACert);
    a_json.Writer_WriteBoolNode(a_hWriter, "CreateForIPAddr", cfg.bCreateForIPAddr);
    a_json.Writer_WriteBoolNode(a_hWriter, "HasCertnameSuffix", 0);
    a_json.Writer_WriteBoolNode(a_hWriter, "IgnoreForeignCerts", cfg.certs.bIgnoreForeignCerts);
    a_json.Writer_EndNode(a_hWriter, HRLN_JSON_E_Type_Object);
    a_json.Writer_BeginNode(a_hWriter, "ClientCert-Authentication", HRLN_JSON_E_Type_Object);
    // The key itself carries the state, so a reader has to look for the member "By Alternative
    // Port" or "NONE" rather than for a value.
    a_json.Writer_WriteStringNode(a_hWriter, HRLN_SSL_g.unCertReqPortCount != 0 ? "By Alternative Port" : "NONE", "");
    a_json.Writer_EndNode(a_hWriter, HRLN_JSON_E_Type_Object);
    a_json.Writer_WriteBoolNode(a_hWriter, "DHEnabled", 0);
    a_json.Writer_BeginNode(a_hWriter, "ECDH", HRLN_JSON_E_Type_Object);
    a_json.Writer_WriteBoolNode(a_hWriter, "ECDHEnabled", cfg.bECDH);
    a_json.Writer_WriteULongNode(a_hWriter, "KeyLength", cfg.unECDHKeyLength);
    a_json.Writer_EndNode(a_hWriter, HRLN_JSON_E_Type_Object);
    a_json.Writer_WriteBoolNode(a_hWriter, "EnablePartialWrite", 0);
    a_json.Writer_WriteBoolNode(a_hWriter, "AcceptMovingWriteBuffer", 1);
    a_json.Writer_WriteULongNode(a_hWriter, "MaxReadBufferSize", SSL_RECORD_SIZE);
    a_json.Writer_WriteBoolNode(a_hWriter, "ConfigurationConsistent", cfg.bConsistent);
}

void Info(const HRLN_JSON_IF& a_json, HRLN_JSON_WRITER* a_hWriter)
{
    SSL_CTX* pCtx = HRLN_SSL_g.pCtx;
    // The session counters arrive as signed long; a negative one is reported as 0 instead of
    // wrapping to a huge unsigned number.
    const auto Count = [](long a_l) { return static_cast<uint32_t>(a_l < 0 ? 0 : a_l); };
    a_json.Writer_WriteULongNode(a_hWriter, "ConnectionCount", static_cast<uint32_t>(HRLN_SSL_g.unSessionCount));
    // Without a library context the cache figures are 0, so this section can be written before TLS
    // is set up.
    a_json.Writer_WriteULongNode(a_hWriter, "SessionsInCache", pCtx != nullptr ? Count(HRLN_SSL_g.pTLSLib->SSL_CTX_sess_number(pCtx)) : 0);
    a_json.Writer_WriteULongNode(a_hWriter, "SessionHitsInCache", pCtx != nullptr ? Count(HRLN_SSL_g.pTLSLib->SSL_CTX_sess_hits(pCtx)) : 0);
    a_json.Writer_WriteULongNode(a_hWriter, "SessionFlushCount", static_cast<uint32_t>(HRLN_SSL_g.unCreatedSinceFlush));
    a_json.Writer_WriteBoolNode(a_hWriter, "CertsMgtInitialized", HRLN_SSL_g.bCertMgtInitialized ? 1 : 0);
    a_json.Writer_WriteBoolNode(a_hWriter, "RequestedReInit", HRLN_SSL_g.bRequestReInit ? 1 : 0);
    a_json.Writer_WriteBoolNode(a_hWriter, "ReInitInProgress", HRLN_SSL_g.bReInitInProgress ? 1 : 0);
    a_json.Writer_WriteBoolNode(a_hWriter, "TrustedClientsAvailable", HRLN_SSL_g.bTrustedClientsAvailable ? 1 : 0);
    a_json.Writer_WriteBoolNode(a_hWriter, "NewOnLastReinit", HRLN_SSL_g.bNewOnLastReinit ? 1 : 0);
}

}  // namespace

// Answers a raised health request. It names the section, creates the two main writers, lets the
// helpers fill them and the notes, and then hands everything to the request. The helpers read the
// shared state in HRLN_SSL_g, and a problem they find becomes a text in the report, not an error
// code.
HRESULT32 HRLN_SSL_HealthCB(HRLN_HOOK_CALL_HANDLE, uint32_t a_unReason, void*, void* a_pvData)
{
    // For other hook reasons a_pvData is not looked at, so it need not be a request there.
    if (a_unReason != HRLN_HOOK_REASON_RAISED) {
        return SSL_OK;
    }
    auto* pRequest = static_cast<HRLN_HEALTH_INFO_REQUEST*>(a_pvData);
    HRLN_GUARD_PTR(MODULE_TLS, pRequest);
    HRLN_GUARD_PTR(MODULE_TLS, pRequest->pJson);
    // Version, SecurityGrades and Info call through these two tables without testing them. Leaving
    // before NameSection also avoids a named section without content.
    if (HRLN_SSL_g.pCrypt == nullptr || HRLN_SSL_g.pTLSLib == nullptr) {
        return SSL_NOT_READY;
    }
    const HRLN_JSON_IF& json = *pRequest->pJson;
    pRequest->NameSection(pRequest, "SSL", nullptr);
    HRLN_JSON_WRITER* hConfig = nullptr;
    HRLN_JSON_WRITER* hInfo = nullptr;
    HRESULT32 result = HRLN_RETAG(json.Writer_Create(&hConfig, nullptr, nullptr, 0), MODULE_TLS);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_RETAG(json.Writer_Create(&hInfo, nullptr, nullptr, 0), MODULE_TLS);
    }
    // Both writers are created before any note is collected, so on failure hConfig is the only one
    // that can need deleting.
    if (HRLN_IS_ERROR(result)) {
        if (hConfig != nullptr) {
            json.Writer_Delete(&hConfig);
        }
        return result;
    }
    // Sets pJson alone; the three handles start as null through their member initialisers.
    Notes notes{&json};
    Warnings(notes);
    SecurityGrades(notes);
    json.Writer_BeginNode(hConfig, nullptr, HRLN_JSON_E_Type_Object);
    // Runs inside the open configuration object and before the Hand calls, as it may add to both
    // the notes and the errors.
    Version(notes, hConfig);
    Configuration(json, hConfig);
    json.Writer_EndNode(hConfig, HRLN_JSON_E_Type_Object);
    json.Writer_BeginNode(hInfo, nullptr, HRLN_JSON_E_Type_Object);
    Info(json, hInfo);
    json.Writer_EndNode(hInfo, HRLN_JSON_E_Type_Object);
    // The arrays are closed here, so a check that adds texts must run above this point.
    notes.Hand(pRequest, "errors", notes.hErrors);
    notes.Hand(pRequest, "warnings", notes.hWarnings);
    notes.Hand(pRequest, "notes", notes.hNotes);
    pRequest->AddWriter(pRequest, "configuration", hConfig);
    pRequest->AddWriter(pRequest, "info", hInfo);
    return SSL_OK;
}

// Can be called again to reload. If no document results, pGrades stays null and SecurityGrades
// skips its check.
void HRLN_SSL_LoadCipherSuiteGrades()
{
    // Releases the previous document first, as ParseFile below writes to the same pointer and the
    // old one would be lost.
    HRLN_SSL_FreeCipherSuiteGrades();
    // The grades are optional (the factory content has none): a missing file is
    // information; what became of one that is there is worth a warning.
    const char* strOutcome = "Could not load";
    uint32_t unLevel = HRLN_LVL_INFO;
    // The service is looked up once and then kept. After a failed lookup the pointer is set back
    // to null, so the null tests elsewhere hold and the next load tries again.
    if (HRLN_SSL_g.pJson == nullptr && HRLN_IS_ERROR(HRLN_LookUp(HRLN_g_pMCB, "HRLN_JSON", &HRLN_SSL_g.pJson))) {
        HRLN_SSL_g.pJson = nullptr;
        HRLN_BAILOUT(HRLN_LVL_WARNING, SSL_NOT_READY, "Service '%s' not found.\n", "HRLN_JSON");
    } else {
        const HRESULT32 result = HRLN_SSL_g.pJson->ParseFile(SSL_GRADES_FILE, HRLN_SSL_SystemUser(), &HRLN_SSL_g.pGrades);
        // Success needs a document as well as a good result code. Errors other than the two tested
        // below keep "Could not load" at information level.
        if (!HRLN_IS_ERROR(result) && HRLN_SSL_g.pGrades != nullptr) {
            strOutcome = "Successfully parsed";
            unLevel = HRLN_LVL_WARNING;
        } else if (HRLN_HAS_STATUS(result, ST_MALFORMED) || HRLN_HAS_STATUS(result, ST_NULL_PARAM)) {
            // The file was read but is no JSON document (an empty one included).
            strOutcome = "Could not parse";
            unLevel = HRLN_LVL_WARNING;
        }
    }
    HRLN_LOG(unLevel, MODULE_TLS, "SSL: %s %s\n", strOutcome, SSL_GRADES_FILE);
}

// Deletion goes through the JSON service, so this must run while HRLN_SSL_g.pJson is still set.
// Clearing the pointer makes a second call harmless and tells SecurityGrades that there are no
// grades.
void HRLN_SSL_FreeCipherSuiteGrades()
{
    if (HRLN_SSL_g.pJson == nullptr) {
        return;
    }
    if (HRLN_SSL_g.pGrades != nullptr) {
        HRLN_SSL_g.pJson->DeleteParam(&HRLN_SSL_g.pGrades);
        HRLN_SSL_g.pGrades = nullptr;
    }
}
