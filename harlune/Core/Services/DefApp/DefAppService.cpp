// The service "DefAppService": error documents, configured documents, template
// filling, the configured content type of a path and the if-modified-since test.
#include <cstdio>
#include <cstring>

#include "harlune/Core/HTTPCore/Cib.h"
#include "harlune/Core/HTTPCore/HttpCore.h"
#include "harlune/Core/HarluneCore/HrlnConfig.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/DefApp/DefAppInternal.h"
#include "harlune/Core/Services/FileSys/FileSys.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Convert/Convert.h"

HRLN_DEFAPP_STATE HRLN_DEFAPP_g{};

namespace {

constexpr HRESULT32 NULL_PARAM = DEFAPP_RESULT(ST_NULL_PARAM);
constexpr HRESULT32 SHUTTING_DOWN = DEFAPP_RESULT(ST_SHUTTING_DOWN);
constexpr uint32_t PATH_BUFFER = 512;
constexpr uint32_t MIME_HEADERS = 80;

const HRLN_SERVICE_DEP AUTH_DEP = HRLN_Dep("Authentication", &HRLN_DEFAPP_g.pAuth, HRLN_DEP_ON_USE);

const HRLN_XML_IF& Xml()
{
    return *HRLN_DEFAPP_g.pXML;
}

// The content of the element's first CDATA child (a view of the document).
void FirstCData(HRLN_XML_NODE a_node, const char** a_pstrDocument, uint32_t* a_punLength)
{
    HRLN_XML_NODE ndeData = nullptr;
    MSTR mstrContent = MSTR_EMPTY_VIEW();
    if (HRLN_IS_SUCCESS(Xml().GetNode(a_node, HRLN_XML_NAV_FIRST_CHILD, HRLN_XML_KIND_CDATA, &ndeData)) && ndeData != nullptr) {
        Xml().GetContent(ndeData, &mstrContent);
    }
    *a_pstrDocument = mstrContent.strContent;
    *a_punLength = mstrContent.unLength;
}

// A whole file into one Mem block (length + 1, terminated); a short read is a failure.
HRESULT32 ReadWholeFile(const char* a_strPath, HRLN_USER_HANDLE a_hUser, const char* a_strCaller, const char** a_pstrDocument,
                        uint32_t* a_punLength)
{
    const HRLN_FILESYS_IF* pFileSys = HRLN_DEFAPP_g.pFileSys;
    HRLN_FILESYS_FILE* pFile = nullptr;
    HRESULT32 result = pFileSys->FileOpen(a_strPath, "rb", a_hUser, &pFile);
    if (HRLN_IS_ERROR(result)) {
        return HRLN_RETAG(result, MODULE_DEFAPP);
    }
    uint32_t unLength = 0;
    pFileSys->GetFileLength(pFile, &unLength);
    auto* pData = static_cast<char*>(HRLN_DEFAPP_g.pMem->New(unLength + 1));
    if (pData == nullptr) {
        pFileSys->fclose(pFile);
        HRLN_FAIL_AS(HRLN_LVL_PARAM, a_strCaller, DEFAPP_RESULT(ST_NO_MEMORY), " Memory Error:pbyResponseData\n");
    }
    const int32_t nRead = unLength != 0 ? pFileSys->fread(pData, 1, unLength, pFile) : 0;
    pFileSys->fclose(pFile);
    if (unLength != 0 && (nRead <= 0 || static_cast<uint32_t>(nRead) < unLength)) {
        // Never hand out bytes that were not read.
        HRLN_DEFAPP_g.pMem->Free(pData);
        HRLN_FAIL_AS(HRLN_LVL_INFO, a_strCaller, DEFAPP_RESULT(ST_MISSING), "unReadCount < unFileLength was TRUE:\n    Cannot Read Error Page (3).\n");
    }
    pData[unLength] = '\0';
    *a_pstrDocument = pData;
    *a_punLength = unLength;
    return DEFAPP_OK;
}

HRESULT32 GetErrorFile(HRLN_STRARG a_strLanguage, const MSTR& a_mstrLink, const char** a_pstrDocument, uint32_t* a_punLength)
{
    MCB* pMCB = HRLN_DEFAPP_g.pMCB;
    char strLanguage[HRLN_CFG_LANGUAGE_SIZE] = {};
    if (!a_strLanguage.IsMissing()) {
        HRLN_strncpy(strLanguage, MSTR_Raw(a_strLanguage), sizeof(strLanguage), MSTR_Len(a_strLanguage));
    } else if (pMCB->GetLanguage != nullptr) {
        pMCB->GetLanguage(strLanguage);
    }
    MSTR mstrPrefix = MSTR_EMPTY_VIEW();
    if (pMCB->GetWebsitePrefix != nullptr) {
        pMCB->GetWebsitePrefix(&mstrPrefix);
    }
    char strPath[PATH_BUFFER];
    const int nLink = static_cast<int>(a_mstrLink.unLength);
    if (mstrPrefix.unLength != 0) {
        std::snprintf(strPath, sizeof(strPath), "%.*s/%s/%.*s", static_cast<int>(mstrPrefix.unLength - 1), mstrPrefix.strContent,
                      strLanguage, nLink, a_mstrLink.strContent);
    } else {
        std::snprintf(strPath, sizeof(strPath), "/%s%.*s", strLanguage, nLink, a_mstrLink.strContent);
    }
    return ReadWholeFile(strPath, HRLN_DEFAPP_SystemUser(), "HRLN_DEFSRVC_GetErrorFile", a_pstrDocument, a_punLength);
}

// HTML-escapes a text in place within its buffer; false when it does not fit.
bool EscapeHtml(char* a_strText, uint32_t a_unSize)
{
    char strOut[sizeof(HRLN_DEFSRVC_FilterEntry::strValue)];
    uint32_t unOut = 0;
    for (const char* p = a_strText; *p != '\0'; ++p) {
        const char* strEntity = nullptr;
        switch (*p) {
        case '&': strEntity = "&amp;"; break;
        case '<': strEntity = "&lt;"; break;
        case '>': strEntity = "&gt;"; break;
        case '"': strEntity = "&quot;"; break;
        case '\'': strEntity = "&#39;"; break;
        default: break;
        }
        const uint32_t unAdd = strEntity != nullptr ? static_cast<uint32_t>(std::strlen(strEntity)) : 1;
        if (unOut + unAdd >= sizeof(strOut) || unOut + unAdd >= a_unSize) {
            return false;
        }
        std::memcpy(strOut + unOut, strEntity != nullptr ? strEntity : p, unAdd);
        unOut += unAdd;
    }
    std::memcpy(a_strText, strOut, unOut);
    a_strText[unOut] = '\0';
    return true;
}

HRESULT32 ServiceCleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    HRLN_DEFAPP_g.bServiceShuttingDown = true;
    HRLN_DEFAPP_Cleanup(a_unLoadCount, a_unForce);
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_DEFAPP_g.bServiceUnloaded, a_unLoadCount, a_unForce, MODULE_DEFAPP);
    return step.hrAnswer;
}

const HRLN_DEFAPP_IF HRLN_DEFAPP_g_Interface = {
    sizeof(HRLN_DEFAPP_IF),
    nullptr,
    HRLN_DEFSRVC_GetHTTPError,
    HRLN_DEFSRVC_GetErrorAttribute,
    HRLN_DEFSRVC_FreeBuffer,
    HRLN_DEFSRVC_AddTextUsingFilter,
    HRLN_DEFAPP_GetResponseDocument,
    HRLN_DEFSRVC_SendComplete,
    HRLN_DEFAPP_ResponseDocument,
    HRLN_DEFAPP_GetMimeTypeByRequestorUrl,
    HRLN_DEFAPP_CheckLastModified,
};

}  // namespace

const HRLN_AUTHENTICATION_IF* HRLN_DEFAPP_Auth()
{
    if (HRLN_DEFAPP_g.pAuth == nullptr && HRLN_DEFAPP_g.pMCB != nullptr) {
        HRLN_SVC_LookUpOne(HRLN_DEFAPP_g.pMCB, AUTH_DEP, nullptr);
    }
    return HRLN_DEFAPP_g.pAuth;
}

HRLN_USER_HANDLE HRLN_DEFAPP_SystemUser()
{
    HRLN_USER_HANDLE hUser = 0;
    if (const HRLN_AUTHENTICATION_IF* pAuth = HRLN_DEFAPP_Auth()) {
        pAuth->GetSystemUserHandle(&hUser);
    }
    return hUser;
}

HRESULT32 InitializeDefAppService(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void*)
{
    if (a_pMCB == nullptr) {
        return HRLN_RESULT(ST_NULL_PARAM, MODULE_NONE);
    }
    HRLN_DEFAPP_g.pMCB = a_pMCB;
    HRLN_DEFAPP_g.bServiceShuttingDown = false;
    HRLN_DEFAPP_g.bServiceUnloaded = false;
    const HRESULT32 result = HRLN_FINISH_START(DEFAPP_OK, a_pMCB, a_strServiceName, &HRLN_DEFAPP_g_Interface, ServiceCleanup, a_hModule,
                                               HRLN_LVL_ERROR, " Failed: Register service Failed.\n");
    return HRLN_RETAG(result, MODULE_DEFAPP);
}

HRESULT32 HRLN_DEFSRVC_GetHTTPError(HRLN_CONNID, uint32_t a_unStatus, uint32_t a_unSubCode, uint32_t a_bCustom,
                                    HRLN_STRARG a_strLanguage, const char** a_pstrErrorCode, uint32_t* a_punErrorCodeLen,
                                    const char** a_pstrErrorContent, uint32_t* a_punErrorContentLen,
                                    uint32_t* a_pbFreeErrorContent)
{
    HRLN_GUARD_PTR(MODULE_DEFAPP, a_pstrErrorCode);
    HRLN_GUARD_PTR(MODULE_DEFAPP, a_pbFreeErrorContent);
    HRLN_GUARD_RUNNING(MODULE_DEFAPP, HRLN_DEFAPP_g.bServiceShuttingDown);
    MCB* pMCB = HRLN_DEFAPP_g.pMCB;
    if (pMCB == nullptr || HRLN_DEFAPP_g.pXML == nullptr) {
        return DEFAPP_RESULT(ST_NOT_INITIALIZED);
    }
    *a_pbFreeErrorContent = 0;
    HRLN_XML_NODE ndeError = nullptr;
    uint32_t unCodeLen = 0;
    HRESULT32 result = pMCB->FindErrorNode(a_unStatus, a_unSubCode, a_bCustom, a_strLanguage, &ndeError, nullptr, nullptr,
                                           a_pstrErrorCode, a_punErrorCodeLen != nullptr ? a_punErrorCodeLen : &unCodeLen);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_DEFAPP), " Failed: Cannot find Error Node.\n");
    }
    if (a_pstrErrorContent == nullptr) {
        return DEFAPP_OK;
    }
    uint32_t unLength = 0;
    MSTR mstrLink = MSTR_EMPTY_VIEW();
    Xml().QueryAttributeByName(ndeError, "LOCALLINK", 1, &mstrLink);
    if (mstrLink.unLength == 0) {
        FirstCData(ndeError, a_pstrErrorContent, &unLength);
    } else {
        result = GetErrorFile(a_strLanguage, mstrLink, a_pstrErrorContent, &unLength);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Cannot get error code file.\n");
        }
        *a_pbFreeErrorContent = 1;
    }
    if (a_punErrorContentLen != nullptr) {
        *a_punErrorContentLen = unLength;
    }
    return DEFAPP_OK;
}

HRESULT32 HRLN_DEFSRVC_GetErrorAttribute(HRESULT32 a_unResult, HRLN_STRARG a_strLanguage, HRLN_STRARG a_strAttribName,
                                         MSTR* a_pmstrAttribValue, uint32_t* a_pbDefaultLang)
{
    HRLN_GUARD_PTR(MODULE_DEFAPP, a_pmstrAttribValue);
    *a_pmstrAttribValue = MSTR_NULL_STRING();
    HRLN_GUARD_PTR(MODULE_DEFAPP, a_strAttribName);
    HRLN_GUARD_PTR(MODULE_DEFAPP, a_pbDefaultLang);
    MCB* pMCB = HRLN_DEFAPP_g.pMCB;
    if (pMCB == nullptr || HRLN_DEFAPP_g.pXML == nullptr) {
        return DEFAPP_RESULT(ST_NOT_INITIALIZED);
    }
    const HRLN_HTTP_STATUS status = HRLN_StatusToHttp(HRLN_STATUS(a_unResult));
    const uint32_t bCustom = (a_unResult & 0x40000000u) == 0 ? 1 : 0;
    for (int nPass = 0; nPass < 2; ++nPass) {
        HRLN_XML_NODE ndeError = nullptr;
        const HRESULT32 result = pMCB->FindErrorNode(status.unCode, status.unSubCode, bCustom, nPass == 0 ? a_strLanguage : nullptr,
                                                     &ndeError, nPass == 0 ? a_pbDefaultLang : nullptr, nullptr, nullptr, nullptr);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_DEFAPP), " Failed: Error finding error node.\n");
        }
        MSTR mstrValue = MSTR_EMPTY_VIEW();
        Xml().QueryAttributeByName(ndeError, a_strAttribName, 1, &mstrValue);
        if (mstrValue.unLength != 0) {
            *a_pmstrAttribValue = mstrValue;
            if (nPass == 1) {
                *a_pbDefaultLang = 1;
            }
            return DEFAPP_OK;
        }
    }
    return DEFAPP_RESULT(ST_NOT_FOUND);
}

HRESULT32 HRLN_DEFSRVC_FreeBuffer(void** a_ppvBuffer)
{
    if (a_ppvBuffer != nullptr && *a_ppvBuffer != nullptr && HRLN_DEFAPP_g.pMCB != nullptr) {
        HRLN_DEFAPP_g.pMCB->pMem->Delete(a_ppvBuffer);
    }
    return DEFAPP_OK;
}

HRESULT32 HRLN_DEFSRVC_AddTextUsingFilter(STRM* a_strmOutputBuffer, const char* a_strActualFragment, uint32_t a_unLength,
                                          const HRLN_DEFSRVC_FilterEntry* a_aFilter, uint32_t a_unEntries)
{
    HRLN_GUARD_RUNNING(MODULE_DEFAPP, HRLN_DEFAPP_g.bServiceShuttingDown);
    HRLN_GUARD_PTR(MODULE_DEFAPP, a_strmOutputBuffer);
    HRLN_GUARD_PTR(MODULE_DEFAPP, a_strActualFragment);
    const HRLN_STREAM_IF* pStream = HRLN_DEFAPP_g.pMCB->pStream;
    const char* p = a_strActualFragment;
    const char* pEnd = a_strActualFragment + a_unLength;
    while (p < pEnd) {
        const char* pOpen = HRLN_strnstr(p, "%=", static_cast<size_t>(pEnd - p));
        if (pOpen == nullptr) {
            break;
        }
        const char* pClose = static_cast<const char*>(std::memchr(pOpen + 2, '%', static_cast<size_t>(pEnd - pOpen - 2)));
        if (pClose == nullptr) {
            pStream->Write(a_strmOutputBuffer, p, static_cast<uint32_t>(pEnd - p));
            HRLN_LOG(HRLN_LVL_INFO, MODULE_DEFAPP, "Parse Error.\n");
            return DEFAPP_RESULT(ST_NOT_INITIALIZED);
        }
        const uint32_t unName = static_cast<uint32_t>(pClose - pOpen - 2);
        const HRLN_DEFSRVC_FilterEntry* pEntry = nullptr;
        for (uint32_t i = 0; i < a_unEntries && a_aFilter != nullptr && pEntry == nullptr; ++i) {
            if (std::strlen(a_aFilter[i].strName) == unName && std::memcmp(a_aFilter[i].strName, pOpen + 2, unName) == 0) {
                pEntry = &a_aFilter[i];
            }
        }
        if (pEntry != nullptr) {
            pStream->Write(a_strmOutputBuffer, p, static_cast<uint32_t>(pOpen - p));
            pStream->Write(a_strmOutputBuffer, pEntry->strValue, static_cast<uint32_t>(std::strlen(pEntry->strValue)));
        } else {
            pStream->Write(a_strmOutputBuffer, p, static_cast<uint32_t>(pClose + 1 - p));
        }
        p = pClose + 1;
    }
    if (p < pEnd) {
        pStream->Write(a_strmOutputBuffer, p, static_cast<uint32_t>(pEnd - p));
    }
    return DEFAPP_OK;
}

HRESULT32 HRLN_DEFAPP_GetResponseDocument(HRLN_CONNID, HRLN_STRARG a_strConfigNodeTag, const char** a_pstrResponseDocument,
                                          uint32_t* a_punResponseLen, uint32_t* a_pfFreeDocument)
{
    HRLN_GUARD_PTR(MODULE_DEFAPP, a_pstrResponseDocument);
    *a_pstrResponseDocument = nullptr;
    HRLN_GUARD_PTR(MODULE_DEFAPP, a_punResponseLen);
    *a_punResponseLen = 0;
    HRLN_GUARD_PTR(MODULE_DEFAPP, a_pfFreeDocument);
    *a_pfFreeDocument = 0;
    HRLN_GUARD_PTR(MODULE_DEFAPP, a_strConfigNodeTag);
    MCB* pMCB = HRLN_DEFAPP_g.pMCB;
    if (pMCB == nullptr || HRLN_DEFAPP_g.pXML == nullptr) {
        return DEFAPP_RESULT(ST_NOT_INITIALIZED);
    }
    // "SECTION/NAME" names an element of another package section; "NAME" one of DEFAPP.
    char strSection[PATH_BUFFER] = "DEFAPP";
    const char* strTag = MSTR_Raw(a_strConfigNodeTag);
    uint32_t unTag = MSTR_Len(a_strConfigNodeTag);
    if (const char* pSlash = static_cast<const char*>(std::memchr(strTag, '/', unTag))) {
        HRLN_strncpy(strSection, strTag, sizeof(strSection), static_cast<uint32_t>(pSlash - strTag));
        unTag -= static_cast<uint32_t>(pSlash + 1 - strTag);
        strTag = pSlash + 1;
    }
    HRLN_XML_NODE ndeBase = nullptr;
    if (HRLN_IS_ERROR(pMCB->GetConfigBase(strSection, &ndeBase)) || ndeBase == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, DEFAPP_RESULT(ST_NOT_FOUND), "ndeConfigBase was HRLN_NULL Application section not found.\n");
    }
    HRLN_XML_NODE ndeDocument = nullptr;
    const MSTR mstrTag = MSTR_View(strTag, unTag);
    Xml().FindNodeByTagname(ndeBase, HRLN_XML_NAV_FIRST_CHILD, &mstrTag, &ndeDocument);
    HRESULT32 result = DEFAPP_OK;
    if (ndeDocument != nullptr) {
        MSTR mstrExternal = MSTR_EMPTY_VIEW();
        Xml().QueryAttributeByName(ndeDocument, "EXTERNAL", 1, &mstrExternal);
        if (mstrExternal.unLength != 0) {
            char strPath[PATH_BUFFER];
            HRLN_strncpy(strPath, mstrExternal.strContent, sizeof(strPath), mstrExternal.unLength);
            result = ReadWholeFile(strPath, HRLN_DEFAPP_SystemUser(), "HRLN_DEFAPP_GetResponseDocument", a_pstrResponseDocument,
                                   a_punResponseLen);
            if (HRLN_IS_ERROR(result)) {
                HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error opening external reference.\n");
            } else {
                *a_pfFreeDocument = 1;
            }
        } else {
            FirstCData(ndeDocument, a_pstrResponseDocument, a_punResponseLen);
        }
    }
    pMCB->FreeConfigBase(&ndeBase, 0);
    return result;
}

HRESULT32 HRLN_DEFSRVC_SendComplete(ECB** a_ppECB, HRLN_STRARG a_strTemplateName, const char* a_strNextUrl, uint32_t a_unLength)
{
    HRLN_GUARD_PTR(MODULE_DEFAPP, a_ppECB);
    HRLN_GUARD_PTR(MODULE_DEFAPP, *a_ppECB);
    HRLN_GUARD_PTR(MODULE_DEFAPP, a_strTemplateName);
    HRLN_GUARD_PTR(MODULE_DEFAPP, a_strNextUrl);
    HRLN_DEFSRVC_FilterEntry filter{};
    std::strcpy(filter.strName, "FORWARDURL");
    const uint32_t unUrl = a_unLength != 0 ? a_unLength : static_cast<uint32_t>(std::strlen(a_strNextUrl));
    HRLN_strncpy(filter.strValue, a_strNextUrl, sizeof(filter.strValue), unUrl);
    if (HRLN_DEFAPP_g.pConv != nullptr) {
        HRLN_DEFAPP_g.pConv->MapCharInString(filter.strValue, '\\', '/');
        HRLN_DEFAPP_g.pConv->Encode_URL(filter.strValue, sizeof(filter.strValue));
    }
    HRESULT32 result = DEFAPP_OK;
    // The URL lands in an HTML page: it is escaped for HTML whatever the URL table did.
    if (!EscapeHtml(filter.strValue, sizeof(filter.strValue))) {
        result = DEFAPP_RESULT(ST_TOO_SMALL);
    }
    const char* strTemplate = nullptr;
    uint32_t unTemplate = 0;
    uint32_t bFree = 0;
    if (HRLN_IS_SUCCESS(result)) {
        result = HRLN_DEFAPP_GetResponseDocument((*a_ppECB)->ConnId, a_strTemplateName, &strTemplate, &unTemplate, &bFree);
    }
    if (HRLN_IS_SUCCESS(result) && strTemplate == nullptr) {
        HRLN_BAILOUT(HRLN_LVL_INFO, DEFAPP_RESULT(ST_NOT_FOUND), "strTemp was HRLN_NULL Cannot read User change response template.\n");
        result = DEFAPP_RESULT(ST_NOT_FOUND);
    }
    STRM page{};
    const HRLN_STREAM_IF* pStream = HRLN_DEFAPP_g.pMCB->pStream;
    pStream->InitStream(&page);
    if (HRLN_IS_SUCCESS(result)) {
        result = HRLN_DEFSRVC_AddTextUsingFilter(&page, strTemplate, unTemplate, &filter, 1);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Cannot Generate Page.\n");
        }
    }
    if (HRLN_IS_SUCCESS(result)) {
        const MSTR mstrPage = MSTR_View(page.strStream != nullptr ? page.strStream : "", pStream->GetLength(&page));
        result = (*a_ppECB)->HTTP_SendResponse(a_ppECB, &mstrPage, "200 OK", "text/html", nullptr, nullptr);
    }
    pStream->FreeStream(&page);
    if (bFree != 0) {
        void* pvTemplate = const_cast<char*>(strTemplate);
        HRLN_DEFSRVC_FreeBuffer(&pvTemplate);
    }
    if (*a_ppECB != nullptr) {
        HRLN_DEFAPP_ErrorAnswer(a_ppECB, result);
    }
    return result;
}

HRESULT32 HRLN_DEFAPP_GetMimeTypeByRequestorUrl(HRLN_STRARG a_strUrl, MSTR** a_pmstrMimeType)
{
    HRLN_GUARD_PTR(MODULE_DEFAPP, a_pmstrMimeType);
    *a_pmstrMimeType = nullptr;
    HRLN_GUARD_PTR(MODULE_DEFAPP, a_strUrl);
    const char* strUrl = MSTR_Raw(a_strUrl);
    const char* pQuery = static_cast<const char*>(std::memchr(strUrl, '?', MSTR_Len(a_strUrl)));
    const MSTR mstrPath = MSTR_View(strUrl, pQuery != nullptr ? static_cast<uint32_t>(pQuery - strUrl) : MSTR_Len(a_strUrl));
    MSTR* apmstrNames[MIME_HEADERS] = {};
    MSTR* apmstrValues[MIME_HEADERS] = {};
    uint32_t unCount = MIME_HEADERS;
    const HRESULT32 result = HRLN_HTTP_GetPathHeaders(&mstrPath, &unCount, apmstrNames, apmstrValues);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Fetching path headers failed\n");
    }
    const HRLN_STRING_IF* pString = HRLN_DEFAPP_g.pMCB->pString;
    for (uint32_t i = 0; i < MIME_HEADERS; ++i) {
        if (apmstrNames[i] == nullptr) {
            continue;
        }
        if (*a_pmstrMimeType == nullptr && pString->Strcmp(apmstrNames[i], "content-type", HRLN_E_StringCompareMode_IgnoreCase) == 0) {
            *a_pmstrMimeType = apmstrValues[i];
            apmstrValues[i] = nullptr;
        }
        pString->Free(&apmstrNames[i]);
        if (apmstrValues[i] != nullptr) {
            pString->Free(&apmstrValues[i]);
        }
    }
    return *a_pmstrMimeType != nullptr ? DEFAPP_OK : DEFAPP_RESULT(ST_NOT_FOUND);
}

HRESULT32 HRLN_DEFAPP_CheckLastModified(HRLN_CONNID a_pConnId, const HRLN_TIME_PACKED* a_pTime, char* a_strBuffer,
                                        uint32_t a_unBufferSize, uint32_t* a_pbEqual)
{
    HRLN_GUARD_PTR(MODULE_DEFAPP, a_strBuffer);
    HRLN_GUARD_SCALAR(MODULE_DEFAPP, a_unBufferSize);
    HRLN_GUARD_PTR(MODULE_DEFAPP, a_pbEqual);
    HRLN_GUARD_PTR(MODULE_DEFAPP, a_pConnId);
    *a_pbEqual = 0;
    uint32_t unSize = a_unBufferSize;
    const HRESULT32 result = HRLN_DEFAPP_g.pMCB->pTimer->ToStringBufferP(a_pTime, a_strBuffer, &unSize);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_DEFAPP), " Failed: Converting time to string buffer failed\n");
    }
    const ECB* pECB = a_pConnId->pECB;
    *a_pbEqual = pECB->HeaderValueEquals(a_pConnId, "if-modified-since", a_strBuffer);
    return DEFAPP_OK;
}

void HRLN_DEFAPP_ErrorAnswer(ECB** a_ppECB, HRESULT32 a_unCode)
{
    if (a_ppECB != nullptr && *a_ppECB != nullptr) {
        (*a_ppECB)->HTTP_ErrorResponse(a_ppECB, a_unCode, 0);
    }
}
