// What the files of the HTTP service share; nobody else includes it (its tests do).
#pragma once

#include "app/runtime/src/WebHeap.h"
#include "harlune/Core/HTTPService/HTTPService.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/ListMgmt.h"
#include "harlune/Core/HarluneCore/ServerOrigin.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"

struct HRLN_ESC_INSTANCE;
struct HRLN_ESCAPER_IF;
struct HRLN_FILESYS_IF;
struct HRLN_JSON_IF;
struct HRLN_JSONS_IF;
struct HRLN_XML_IF;
struct HRLN_USERDATABASE_IF;
struct HRLN_AUTHENTICATION_IF;
struct HRLN_HM_IF;
struct HRLN_HM_ARRAY;
struct HRLN_DEFAPP_IF;

constexpr HRESULT32 HTSRV_OK = HRLN_RESULT(ST_OK, MODULE_HTTPSERVICE);
constexpr HRESULT32 HTSRV_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_HTTPSERVICE); }
constexpr HRESULT32 HTSRV_END = HTSRV_RESULT(ST_IGNORED);            // 0x60630120: the text is used up
constexpr HRESULT32 HTSRV_NOT_FOUND = HTSRV_RESULT(ST_NOT_FOUND);
constexpr HRESULT32 HTSRV_NULL_PARAM = HTSRV_RESULT(ST_NULL_PARAM);
constexpr HRESULT32 HTSRV_NO_MEMORY = HTSRV_RESULT(ST_NO_MEMORY);
constexpr HRESULT32 HTSRV_NOT_AVAILABLE = HTSRV_RESULT(ST_NOT_INITIALIZED);
constexpr HRESULT32 HTSRV_CALL_AGAIN = HTSRV_RESULT(ST_CALL_AGAIN);
constexpr HRESULT32 HTSRV_DONE = HTSRV_RESULT(ST_HANDLED);
constexpr HRESULT32 HTSRV_MALFORMED = HTSRV_RESULT(ST_MALFORMED);
constexpr HRESULT32 HTSRV_FAILED = HTSRV_RESULT(ST_FAILED);
constexpr HRESULT32 HTSRV_BAD_REQUEST = HTSRV_RESULT(ST_MALFORMED_REQUEST);
// Global ids and redirects answer under the core's id.
constexpr HRESULT32 HTSRV_CORE_OK = HRLN_RESULT(ST_OK, MODULE_CORE);
constexpr HRESULT32 HTSRV_REDIRECT_REFUSED = HRLN_RESULT(ST_CREDENTIALS, MODULE_CORE);

// ---- state ----------------------------------------------------------------------------------
constexpr uint32_t HTSRV_MAX_WHITELISTS = 10;
constexpr uint32_t HTSRV_MAX_WHITELIST_URLS = 10;
struct HTSRV_WHITELIST {
    char* strName;  // null: the default whitelist
    uint32_t unCount;
    const char* astrUrls[HTSRV_MAX_WHITELIST_URLS];
    bool abStrict[HTSRV_MAX_WHITELIST_URLS];
    bool abOwned[HTSRV_MAX_WHITELIST_URLS];
};

// A body held whole in memory never grows beyond this, whatever MaxPostSize
// or a caller says (0 there means "no limit"): it is held in one block with
// its terminator and a parser (JSON) takes a copy with a header of its own,
// so both must fit in the heap's largest blocks. A longer body is answered 413.
constexpr uint32_t HTSRV_MEMORY_BODY_CAP = WebHeap::kMaxBlockSize / 2;
constexpr uint32_t HTSRV_UPLOAD_SLOTS = 30;
constexpr uint32_t HTSRV_RECEIVE_BUFFER = 0x4200;
constexpr uint32_t HTSRV_READ_MAX = 16384;

struct HTSRV_STATE {
    bool bShuttingDown;
    const HRLN_USERDATABASE_IF* pUserDB;
    const HRLN_JSON_IF* pJSON;
    const HRLN_JSONS_IF* pJSONS;
    const HRLN_FILESYS_IF* pFileSys;
    const HRLN_XML_IF* pXML;
    const HRLN_ESCAPER_IF* pEscaper;
    const HRLN_HM_IF* pHM;
    const HRLN_AUTHENTICATION_IF* pAuth;
    const HRLN_DEFAPP_IF* pDefApp;
    HRLN_ESC_INSTANCE* pURLDecoder;
    HTSRV_WHITELIST aWhitelists[HTSRV_MAX_WHITELISTS];
    uint32_t unWhitelists;
    HRLN_HM_ARRAY* pUploads;
    char strDefaultLanguage[101];
    bool bLanguageFetched;
    uint32_t unUploadTimeout;
    uint32_t unMaxPostSize;
    uint32_t unMaxUploadParams;
};
extern HTSRV_STATE HRLN_HTSRV_g;

inline const HRLN_MEM_IF& HTSRV_Mem() { return *HRLN_g_pMCB->pMem; }
inline const HRLN_STRING_IF& HTSRV_Str() { return *HRLN_g_pMCB->pString; }
inline const HRLN_LISTMGMT_IF& HTSRV_List() { return *HRLN_g_pMCB->pListMgmt; }

// ---- parameters (HTTPServiceParams.cpp) -----------------------------------------------------------
// One field rule: kind 1 ends at any delimiter character, kind 2 at the whole delimiter text.
struct HTSRV_FIELD_RULE {
    uint32_t unKind;
    const char* strDelimiters;
    const char* strTrim;
};
struct HTSRV_DELIMITERS {
    HTSRV_FIELD_RULE tName;
    HTSRV_FIELD_RULE tValue;
};
extern const HTSRV_DELIMITERS HTSRV_COOKIE_SET;
extern const HTSRV_DELIMITERS HTSRV_QUERY_SET;
extern const HTSRV_DELIMITERS HTSRV_HEADER_SET;
extern const HTSRV_DELIMITERS HTSRV_LINE_BODY_SET;

// A cursor over a text: the rest still to read.
struct HTSRV_CURSOR {
    const char* p;
    const char* pEnd;
};
// One field as a view; 0x120, or 0x60630120 when the text is used up.
HRESULT32 HRLN_HTSRV_ParseValue(HTSRV_CURSOR* a_pCursor, const HTSRV_FIELD_RULE& a_rule, MSTR* a_pmstrField);
// Name and value of one parameter (a name without delimiter has an empty value);
// an empty name before its delimiter gives 0xD4810120, no parameter left 0x60630120.
HRESULT32 HRLN_HTSRV_GetParamFromString(HTSRV_CURSOR* a_pCursor, const HTSRV_DELIMITERS& a_set, MSTR* a_pmstrName,
                                        MSTR* a_pmstrValue);
// A parameter found by its whole name; the value is a view into the text.
HRESULT32 HRLN_HTSRV_SearchParameter(const char* a_pText, uint32_t a_unLength, HRLN_STRARG a_strName,
                                     const HTSRV_DELIMITERS& a_set, MSTR* a_pmstrValue);
// Decodes through the service's URL decoder into a new string of the String service.
HRESULT32 HRLN_HTSRV_NewDecodedString(const char* a_pText, uint32_t a_unLength, bool a_bDecode, MSTR** a_ppmstr);

// ---- redirects (HTTPServiceRedirect.cpp) --------------------------------------------------------------
// The check itself; "[HOSTHEADER]" allows the URLs of the servers a_own names.
HRESULT32 HRLN_HTSRV_internal_VerifyRedirect(const HRLN_CORE_OWN_SERVERS& a_own, HRLN_STRARG a_strRedirect,
                                             const char* const* a_astrUrls, const bool* a_abStrict, uint32_t a_unCount);
HRESULT32 HRLN_HTSRV_FindWhitelist(const char* a_strName, uint32_t a_unNameLen, const HTSRV_WHITELIST** a_ppList);

// ---- body reception (HTTPServiceUpload.cpp) ---------------------------------------------------------------
// Expiry of an upload slot: the upload ends with 0xD5410000.
HRESULT32 HRLN_HTSRV_DeleteUploadCtxtCB(HRLN_HM_ARRAY* a_hArray, uint32_t a_hHandle, void* a_pvPayload, uint32_t, void*);
HRESULT32 HRLN_HTSRV_CreateParamStruct(uint32_t a_unCount, HRLN_HTSRV_PARAM** a_paParameters);
void HRLN_HTSRV_FreeParamStruct(HRLN_HTSRV_PARAM** a_paParameters);
// The user's token check (Authentication service); a missing service refuses.
HRESULT32 HRLN_HTSRV_CheckToken(ECB* a_pECB, HRLN_USER_HANDLE a_hUser, const MSTR* a_pmstrToken);
// Security event 22, severity 2 (a request that breaks the body rules).
void HRLN_HTSRV_RaiseBadRequestEvent(ECB* a_pECB);
