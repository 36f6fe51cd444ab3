// The issuer of a certificate among the CA, Intermediate and Trusted stores,
// the trust chain as XML and JSON, and the verification state of a stored
// certificate.
#include <cstdio>
#include <cstring>

#include "harlune/Core/HarluneCore/HrlnMcb.h"
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/Services/CertStore/CertStoreInternal.h"

namespace {

// Follows a certificate up through its issuers to a self-issued root and writes what it meets as
// nested XML nodes, as JSON links or as just the root's name. The chain walk loads the first
// certificate, then asks the issuer search for one step at a time; the search hands over a loaded
// handle that becomes the current certificate of the next round. BuildChain_XML puts a stream, a
// declaration and an outer node around that walk and detaches the finished text. The state query
// is a separate path: load, verify, free. Loaded handles belong to the function that holds them
// and must be freed on each way out.
constexpr const char* XML_DECLARATION = "<?xml version='1.0' encoding='UTF-8'?>\n";
// Closes one XmlOpenNode. The nodes lie inside each other, so as many of these must follow as
// nodes were opened.
constexpr const char* XML_NODE_END = "</Node>\n";
// The marker of an issuer that was not found; written as it is.
constexpr const char* XML_UNDEFINED = "UNDEFINED";

// Writes the characters without their ending zero, so that pieces join up; BuildChain_XML adds the
// one zero at the end.
HRESULT32 XmlText(STRM* a_pXML, const char* a_strText)
{
    return HRLN_g_pMCB->pStream->Write(a_pXML, a_strText, static_cast<uint32_t>(std::strlen(a_strText)));
}

// Leaves the node open so that the next one nests inside it; the caller counts and closes. With
// a_bEncode false the title must hold no quote or markup character, as the fixed titles passed
// here do.
HRESULT32 XmlOpenNode(STRM* a_pXML, const char* a_strTitle, bool a_bEncode)
{
    // Six bytes for each character at most ("&apos;").
    char strTitle[6 * HRLN_CERTSTORE_MAX_CERTNAME_SIZE];
    // The comma expression yields CS_OK after the plain copy, so both ways end in a result that
    // can be checked before the tag is begun.
    HRESULT32 result = a_bEncode ? HRLN_CERTSTORE_Encode(HRLN_CERTSTORE_ENC_XML_ATTRIBUTE, a_strTitle, strTitle, sizeof(strTitle))
                                 : (std::snprintf(strTitle, sizeof(strTitle), "%s", a_strTitle), CS_OK);
    if (!HRLN_IS_ERROR(result)) {
        result = XmlText(a_pXML, "<Node titleNormal='");
    }
    if (!HRLN_IS_ERROR(result)) {
        result = XmlText(a_pXML, strTitle);
    }
    return HRLN_IS_ERROR(result) ? result : XmlText(a_pXML, "'>\n");
}

HRESULT32 XmlCloseNodes(STRM* a_pXML, uint32_t a_unCount)
{
    HRESULT32 result = CS_OK;
    for (uint32_t i = 0; i < a_unCount && !HRLN_IS_ERROR(result); ++i) {
        result = XmlText(a_pXML, XML_NODE_END);
    }
    return result;
}

}  // namespace

// Returns the first match in registry order, then in search order. Both outputs are optional and
// are cleared before a_hCert is checked. A handle given through a_phIssuer belongs to the caller,
// who must free it.
HRESULT32 HRLN_CERTSTORE_FindIssuer(CertHandle a_hCert, HRLN_USER_HANDLE a_hUser, CertIssuerLocation* a_pLocation, CertHandle* a_phIssuer)
{
    HRLN_GUARD_RUNNING(MODULE_CERTSTORE, HRLN_CERTSTORE_g_bShuttingDown);
    if (a_pLocation != nullptr) {
        *a_pLocation = CertIssuerLocation{};
    }
    if (a_phIssuer != nullptr) {
        *a_phIssuer = nullptr;
    }
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_hCert);
    HRLN_LOG(HRLN_LVL_DEBUG, MODULE_CERTSTORE, "CERTSTORE_FindIssuer\n");
    for (uint32_t i = 0; i < HRLN_CERTSTORE_MGT_StoreCount(); ++i) {
        const CertStoreRecord* pStore = HRLN_CERTSTORE_MGT_StoreAt(i);
        if ((pStore->unBehavior & HRLN_CERTSTORE_ISSUER_MASK) == 0) {
            continue;
        }
        char strStore[HRLN_CERTSTORE_MAX_STORENAME_SIZE];
        std::snprintf(strStore, sizeof(strStore), "%s", pStore->strName);
        HRLNP_FINDDATA data{};
        CertStoreFind* pFind = nullptr;
        // Any error ends the search of this store, not just the end of its files; the loop over
        // the stores then goes on with the next one.
        for (HRESULT32 found = HRLN_CERTSTORE_FindFirstCert(strStore, a_hUser, "*", &data, &pFind); !HRLN_IS_ERROR(found);
             found = HRLN_CERTSTORE_FindNextCert(pFind, &data)) {
            CertHandle hCandidate = nullptr;
            // The cached certificate is tried first and the file is loaded only when that fails.
            // Either way hCandidate is released with the same FreeCert.
            if (HRLN_IS_ERROR(HRLN_CERTSTORE_MGT_GetCachedCert(strStore, data.strName, &hCandidate)) &&
                HRLN_IS_ERROR(HRLN_CERTSTORE_STORE_LoadCertEx(strStore, HRLN_CERTSTORE_ISSUER_MASK, data.strName, nullptr,
                                                              HRLN_CERTSTORE_KEY_NONE, a_hUser, &hCandidate))) {
                // One broken file never hides the issuers beside it.
                HRLN_LOG(HRLN_LVL_WARNING, MODULE_CERTSTORE, "CERTSTORE_FindIssuer: could not load %s/%s, skipped\n", strStore, data.strName);
                continue;
            }
            // Both tests must pass. An issuer that is not valid is passed over, so that another
            // valid one later in the search can still be found.
            if (HRLN_CERTSTORE_g_pCert->IsCertValid(hCandidate) == 0 || HRLN_CERTSTORE_g_pCert->IsIssuer(a_hCert, hCandidate) == 0) {
                HRLN_CERTSTORE_g_pCert->FreeCert(&hCandidate);
                continue;
            }
            HRLN_CERTSTORE_FindClose(&pFind);
            if (a_pLocation != nullptr) {
                // At most 64 characters of the file name are kept.
                std::snprintf(a_pLocation->strCertName, sizeof(a_pLocation->strCertName), "%.64s", data.strName);
                std::snprintf(a_pLocation->strStoreName, sizeof(a_pLocation->strStoreName), "%s", strStore);
            }
            if (a_phIssuer != nullptr) {
                *a_phIssuer = hCandidate;
            } else {
                HRLN_CERTSTORE_g_pCert->FreeCert(&hCandidate);
            }
            return CS_OK;
        }
        HRLN_CERTSTORE_FindClose(&pFind);
    }
    HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "CERTSTORE_FindIssuer: could not find a cert issuer\n");
    return HRLN_CERTSTORE_NOT_FOUND;
}

HRESULT32 HRLN_CERTSTORE_GetState(HRLN_STRARG a_strStore, HRLN_STRARG a_strCertName, uintptr_t a_unPassedOn, const char** a_pstrError,
                                  uint32_t* a_punState)
{
    HRLN_GUARD_RUNNING(MODULE_CERTSTORE, HRLN_CERTSTORE_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_CERTSTORE, a_punState);
    HRLN_LOG(HRLN_LVL_INFO, MODULE_CERTSTORE, "CERTSTORE_GetState '%.*s'\n", static_cast<int>(MSTR_Len(a_strStore)),
             MSTR_Raw(a_strStore) != nullptr ? MSTR_Raw(a_strStore) : "");
    CertHandle hCert = nullptr;
    HRESULT32 result = HRLN_CERTSTORE_STORE_LoadCertFromStore(a_strStore, a_strCertName, &hCert);
    if (HRLN_IS_ERROR(result)) {
        // A failed load may still have set the handle, so it is checked and freed here too.
        if (hCert != nullptr) {
            HRLN_CERTSTORE_g_pCert->FreeCert(&hCert);
        }
        return result;
    }
    result = HRLN_CERTSTORE_g_pCert->VerifyCert(hCert, 0, nullptr, 0, a_unPassedOn, HRLN_CERT_VERIFY_NONE, a_pstrError, a_punState);
    HRLN_CERTSTORE_g_pCert->FreeCert(&hCert);
    return HRLN_RETAG(result, MODULE_CERTSTORE);
}

// Each of the three outputs may be null. a_strRoot needs HRLN_CERTSTORE_MAX_CERTNAME_SIZE bytes
// and is written only when a self-issued certificate is reached; a missing issuer is no error in
// itself, so the result alone does not tell that a root was found.
HRESULT32 HRLN_CERTSTORE_STORE_GenXMTrustChain(HRLN_STRARG a_strStore, HRLN_STRARG a_strCertName, uint32_t a_unMask, HRLN_USER_HANDLE a_hUser,
                                               STRM* a_pXML, HRLN_JSON_WRITER* a_pWriter, char* a_strRoot)
{
    HRLN_GUARD_RUNNING(MODULE_CERTSTORE, HRLN_CERTSTORE_g_bShuttingDown);
    CertHandle hCert = nullptr;
    HRESULT32 result = HRLN_CERTSTORE_STORE_LoadCertEx(a_strStore, a_unMask, a_strCertName, "CRT", HRLN_CERTSTORE_KEY_NONE, a_hUser, &hCert);
    if (HRLN_IS_ERROR(result)) {
        if (hCert != nullptr) {
            HRLN_CERTSTORE_g_pCert->FreeCert(&hCert);
        }
        return result;
    }
    char strName[HRLN_CERTSTORE_MAX_CERTNAME_SIZE];
    std::snprintf(strName, sizeof(strName), "%.*s", static_cast<int>(MSTR_Len(a_strCertName)), MSTR_Raw(a_strCertName));
    // Where the current certificate was found; the one asked about has no address.
    CertIssuerLocation here{};
    // The limit also ends a ring of certificates that issue each other.
    for (uint32_t unDepth = 0; unDepth < HRLN_CERTSTORE_MAX_CHAIN; ++unDepth) {
        if (a_pXML != nullptr) {
            result = XmlOpenNode(a_pXML, strName, true);
        }
        if (!HRLN_IS_ERROR(result) && a_pWriter != nullptr) {
            result = HRLN_CERTSTORE_PrintChainLink(a_pWriter, strName, here.strCertName[0] != '\0' ? &here : nullptr);
        }
        if (HRLN_IS_ERROR(result)) {
            break;
        }
        // Tested before the issuer search, because a valid root lying in a searched store would be
        // found as its own issuer again and again.
        if (HRLN_CERTSTORE_g_pCert->IsIssuer(hCert, hCert) != 0) {
            HRLN_CERTSTORE_g_pCert->FreeCert(&hCert);
            if (a_strRoot != nullptr) {
                std::snprintf(a_strRoot, HRLN_CERTSTORE_MAX_CERTNAME_SIZE, "%s", strName);
            }
            // One node was opened per round: a leaf, its CA and the root end at unDepth 2, so 3
            // nodes are closed.
            return a_pXML != nullptr ? XmlCloseNodes(a_pXML, unDepth + 1) : CS_OK;
        }
        CertIssuerLocation location{};
        CertHandle hIssuer = nullptr;
        if (HRLN_IS_ERROR(HRLN_CERTSTORE_FindIssuer(hCert, a_hUser, &location, &hIssuer))) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_CERTSTORE, "no issuer found for %s!\n", strName);
            HRLN_CERTSTORE_g_pCert->FreeCert(&hCert);
            if (a_pXML != nullptr) {
                result = XmlOpenNode(a_pXML, XML_UNDEFINED, false);
                if (!HRLN_IS_ERROR(result)) {
                    // One more than for a root, for the UNDEFINED node: a first certificate
                    // without an issuer has unDepth 0 and closes 2 nodes.
                    result = XmlCloseNodes(a_pXML, unDepth + 2);
                }
            } else if (a_pWriter != nullptr) {
                result = HRLN_CERTSTORE_PrintIncompleteChain(a_pWriter);
            }
            return result;
        }
        // Freed only after the search has compared against it. The issuer's handle then takes its
        // place, so one handle is held per round.
        HRLN_CERTSTORE_g_pCert->FreeCert(&hCert);
        hCert = hIssuer;
        here = location;
        std::snprintf(strName, sizeof(strName), "%s", location.strCertName);
        HRLN_LOG(HRLN_LVL_FILE, MODULE_CERTSTORE, "found issuer: %s!\n", strName);
    }
    // Reached after a write error or when the depth limit is used up; result tells the two apart.
    // The XML nodes are still open here, so the text is of no use to the caller.
    HRLN_CERTSTORE_g_pCert->FreeCert(&hCert);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HRLN_FAIL(HRLN_LVL_WARNING, CS_MISSING, "chain too long!\n");
}

// On success the caller owns the text; on failure *a_pstrXML stays null. Each step runs only if
// those before it succeeded, and all ways past InitStream meet at FreeStream.
HRESULT32 HRLN_CERTSTORE_STORE_BuildChain_XML(HRLN_STRARG a_strStore, HRLN_STRARG a_strCertName, HRLN_USER_HANDLE a_hUser, char** a_pstrXML)
{
    if (a_pstrXML == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, CS_INVALID, " Null Parameter: a_pstrXML\n");
    }
    *a_pstrXML = nullptr;
    const HRLN_STREAM_IF& stream = *HRLN_g_pMCB->pStream;
    STRM tXML{};
    HRESULT32 result = stream.InitStream(&tXML);
    if (!HRLN_IS_ERROR(result)) {
        result = XmlText(&tXML, XML_DECLARATION);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = XmlOpenNode(&tXML, "X509 trust chain", false);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_CERTSTORE_STORE_GenXMTrustChain(a_strStore, a_strCertName, HRLN_CERTSTORE_ANY, a_hUser, &tXML, nullptr, nullptr);
    }
    if (!HRLN_IS_ERROR(result)) {
        // Closes the outer "X509 trust chain" node; the chain walk closes only the nodes it opened
        // itself.
        result = XmlText(&tXML, XML_NODE_END);
    }
    if (!HRLN_IS_ERROR(result)) {
        // Writes the single zero byte of the empty literal, which ends the text as a C string.
        result = stream.Write(&tXML, "", 1);
    }
    char* strText = nullptr;
    uint32_t bOwned = 0;
    if (!HRLN_IS_ERROR(result)) {
        result = stream.Detach(&tXML, &strText, nullptr, &bOwned);
    }
    // The stream is freed below, so text that was not handed over with its ownership cannot be
    // returned and counts as a failure.
    if (!HRLN_IS_ERROR(result) && bOwned != 0) {
        *a_pstrXML = strText;
    } else if (!HRLN_IS_ERROR(result)) {
        result = CS_FAILED;
    }
    stream.FreeStream(&tXML);
    return HRLN_RETAG(result, MODULE_CERTSTORE);
}
