// The default application "/DefApp" and its service "DefAppService".
//
// The service builds HTTP error answers from the HTTP_RESULT_CODES section of
// WebCfg.xml, fills small HTML templates ("%=name%" placeholders), fetches
// documents kept in the configuration, sends an open file as the answer of a
// request, tells the configured content type of a path and compares a time with
// the request's "if-modified-since". The application gets every request whose
// path no other application takes: it serves the files of the web root for GET
// and HEAD, turns a directory into its default document, answers OPTIONS and
// refuses every other method with 405. Results carry the module id 0x0004.
#pragma once

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/HarluneCore/HrlnMcb.h"
#include "harlune/Core/HarluneCore/Timer.h"

struct HRLN_FILESYS_FILE;

// An entry of a template filter: "%=<name>%" is replaced by the value.
struct HRLN_DEFSRVC_FilterEntry {
    char strName[101];
    char strValue[512];
};

HRESULT32 HRLN_DEFSRVC_GetHTTPError(HRLN_CONNID a_pConnId, uint32_t a_unStatus, uint32_t a_unSubCode, uint32_t a_bCustom,
                                    HRLN_STRARG a_strLanguage, const char** a_pstrErrorCode, uint32_t* a_punErrorCodeLen,
                                    const char** a_pstrErrorContent, uint32_t* a_punErrorContentLen,
                                    uint32_t* a_pbFreeErrorContent);
HRESULT32 HRLN_DEFSRVC_GetErrorAttribute(HRESULT32 a_unResult, HRLN_STRARG a_strLanguage, HRLN_STRARG a_strAttribName,
                                         MSTR* a_pmstrAttribValue, uint32_t* a_pbDefaultLang);
HRESULT32 HRLN_DEFSRVC_FreeBuffer(void** a_ppvBuffer);
HRESULT32 HRLN_DEFSRVC_AddTextUsingFilter(STRM* a_strmOutputBuffer, const char* a_strActualFragment, uint32_t a_unLength,
                                          const HRLN_DEFSRVC_FilterEntry* a_aFilter, uint32_t a_unEntries);
HRESULT32 HRLN_DEFAPP_GetResponseDocument(HRLN_CONNID a_pConnId, HRLN_STRARG a_strConfigNodeTag,
                                          const char** a_pstrResponseDocument, uint32_t* a_punResponseLen,
                                          uint32_t* a_pfFreeDocument);
HRESULT32 HRLN_DEFSRVC_SendComplete(ECB** a_ppECB, HRLN_STRARG a_strTemplateName, const char* a_strNextUrl, uint32_t a_unLength);
HRESULT32 HRLN_DEFAPP_ResponseDocument(HRLN_FILESYS_FILE** a_phFile, ECB** a_ppECB);
HRESULT32 HRLN_DEFAPP_GetMimeTypeByRequestorUrl(HRLN_STRARG a_strUrl, MSTR** a_pmstrMimeType);
HRESULT32 HRLN_DEFAPP_CheckLastModified(HRLN_CONNID a_pConnId, const HRLN_TIME_PACKED* a_pTime, char* a_strBuffer,
                                        uint32_t a_unBufferSize, uint32_t* a_pbEqual);

struct HRLN_DEFAPP_IF {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
    decltype(&HRLN_DEFSRVC_GetHTTPError) GetHTTPError;                            // 0
    decltype(&HRLN_DEFSRVC_GetErrorAttribute) GetErrorAttribute;                  // 1
    decltype(&HRLN_DEFSRVC_FreeBuffer) FreeBuffer;                                // 2
    decltype(&HRLN_DEFSRVC_AddTextUsingFilter) AddTextUsingFilter;                // 3
    decltype(&HRLN_DEFAPP_GetResponseDocument) GetResponseDocument;               // 4
    decltype(&HRLN_DEFSRVC_SendComplete) SendComplete;                            // 5
    decltype(&HRLN_DEFAPP_ResponseDocument) ResponseDocument;                     // 6
    decltype(&HRLN_DEFAPP_GetMimeTypeByRequestorUrl) GetMimeTypeByRequestorUrl;   // 7
    decltype(&HRLN_DEFAPP_CheckLastModified) CheckLastModified;                   // 8
};
HRLN_SLOT_CHECK(HRLN_DEFAPP_IF, GetHTTPError, 0);
HRLN_SLOT_CHECK(HRLN_DEFAPP_IF, CheckLastModified, 8);

// Package start of the service (core start: "DefAppService").
HRESULT32 InitializeDefAppService(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
// Package start of the application (core start: "/DefApp").
HRESULT32 InitializeDefApp(const char* a_strApplicationName, const char* a_strApplicationPath, MCB* a_pMCB, uintptr_t a_unParam);
