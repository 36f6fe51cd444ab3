// Service "CciParserSrv": the request format of the command gateway. Which
// JSON members and query keys carry the arguments of which command and how
// they become the texts and the data block of a CciCommand; the response
// filter, the optional client "Uid", the names a download may use, the Info
// answer's variant; the privilege each command needs; the fixed BICO group
// file. Results carry module id 0x0115 (ParseFilter, CheckFileName and
// CheckOptionalUid 0x0051).
#pragma once

#include <cstddef>
#include <string_view>

#include "app/runtime/src/ModuleAllocator.h"
#include "app/runtime/src/WebsrvHelp.h"
#include "backend/cci/src/CciTypes.h"
#include "harlune/Core/HTTPService/HTTPService.h"
#include "harlune/Packages/JSON/Service/Json.h"

constexpr uint32_t CCI_MAX_UID_LEN = 40;
constexpr uint32_t CCI_MAX_FILE_NAME = 76;

// What a request's command points to while it runs: the decoded argument
// texts and the command's data block (freed with the request, also when a
// later step fails).
struct CciRequestTexts {
    webstl::string decoded[CCI_TEXT_COUNT];
    CciArgText texts[CCI_TEXT_COUNT];
    webstl::vector<uint8_t> data;
};

// A BICO reference object {"ParamId", ["Index"], ["Bit"]} of member a_strName
// into bytes 4-11 of a 12-byte area: 00 01, then number, index, bit big-endian.
HRESULT32 parseBicoParameter(uint8_t* a_pArea, HRLN_JSON_PARAM* a_pNode, const char* a_strName, uint16_t* a_punParam,
                             uint16_t* a_punIndex);
// The argument texts the command's flags name, from JSON members (text 2, 1, 0).
HRESULT32 processKeys(uint16_t a_unFlags, HRLN_JSON_PARAM* a_pNode, CciCommand* a_pCommand, CciRequestTexts* a_pTexts);
// The arguments of RtcSetDateTime, SetBico, CmiDrvStart and CmiDrvSet; *a_punHandled 0 asks for processKeys.
HRESULT32 processMainCommand(uint32_t a_unOpcode, HRLN_JSON_PARAM* a_pNode, CciCommand* a_pCommand, CciRequestTexts* a_pTexts,
                             std::string_view a_token, uint32_t* a_punHandled);
// The URL-encoded form: opcode, "Async", the navigation guard and the argument texts.
HRESULT32 processMainCommandUrl(ECB* a_pECB, CciCommand* a_pCommand, std::string_view a_name, std::string_view a_body,
                                CciRequestTexts* a_pTexts, int32_t* a_pnAsync, std::string_view a_token);
// The access check: the session of the request holds the privilege the command needs (0xD4510115 otherwise).
HRESULT32 CciParser_CheckAccess(ECB* a_pECB, uint32_t a_unOpcode);
// "ParamFilter" of a JSON body as parameter numbers ended by 0; untouched when the body has none.
HRESULT32 HRLN_CciApp_ParseFilter(std::string_view a_body, webstl::vector<uint16_t>* a_pFilter);
// Dashboard 3, DriveInfo 2, QRCODE 1 or 0 as the Info selector of the client's session.
HRESULT32 handleInfoCommand(ECB* a_pECB, std::string_view a_text);
// 1 to 76 characters of the download name set.
HRESULT32 HRLN_CciApp_CheckFileName(std::string_view a_name);
// "Uid" absent or at most 40 characters.
HRESULT32 HRLN_CheckOptionalUid(std::string_view a_body);
HRESULT32 CciParser_GetUid(std::string_view a_body, webstl::string* a_pUid);
// The group "BICO" with the three connections of the mask bits 0, 1 and 3.
HRESULT32 CreateBicoCdGroup(ECB* a_pECB, uint32_t a_unMask);

// The privilege a command needs of the session that starts it; no command
// needs less than CCI_LEAST_PRIVILEGE (Info and the commands that only read).
constexpr uint32_t CCI_LEAST_PRIVILEGE = 1;
uint32_t CciParser_Privilege(uint32_t a_unOpcode);
// The Info selector of the three request values.
uint32_t CciParser_InfoSelector(int32_t a_nDashboard, int32_t a_nDriveInfo, int32_t a_nQrCode);
// The navigation guard mask of a "Guard" text: bit 0 "motor", bit 1 "safety"; 255 without one.
uint8_t CciParser_GuardMask(const std::string_view* a_pGuard);
// A URL-encoded body for the trace: every value but the command's, "Async"'s and
// "Uid"'s masked, cut where the runtime's trace text ends, so a body of any
// size costs the same and takes no memory.
struct CciTraceText {
    char str[HOST_TRACE_MAX_TEXT + 1];
    size_t unLength;
};
CciTraceText CciParser_TraceText(std::string_view a_body);

// The bare table (no size or version words): slot k is word k.
struct CCIPARSER_IF {
    decltype(&parseBicoParameter) ParseBicoParameter;         // 0
    decltype(&processKeys) ProcessKeys;                       // 1
    decltype(&processMainCommand) ProcessMainCommand;         // 2
    decltype(&processMainCommandUrl) ProcessMainCommandUrl;  // 3
    decltype(&CciParser_CheckAccess) CheckAccess;             // 4
    decltype(&HRLN_CciApp_ParseFilter) ParseFilter;           // 5
    decltype(&handleInfoCommand) HandleInfoCommand;           // 6
    decltype(&HRLN_CciApp_CheckFileName) CheckFileName;       // 7
    decltype(&HRLN_CheckOptionalUid) CheckOptionalUid;        // 8
    decltype(&CciParser_GetUid) GetUid;                       // 9
    decltype(&::CreateBicoCdGroup) CreateBicoCdGroup;         // 10
};
static_assert(offsetof(CCIPARSER_IF, CreateBicoCdGroup) == 10 * sizeof(void*), "a bare table of 11 slots");

HRESULT32 HRLN_InitializeCciParserSrv(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* a_pRecord);
