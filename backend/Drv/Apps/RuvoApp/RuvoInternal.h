// What the files of the user-management application share; nobody else includes it.
#pragma once

#include <string_view>

#include "backend/Drv/Apps/AppFrame/DrvAppFrame.h"
#include "backend/Drv/Services/CciAppParseSrv/CciParserSrv.h"
#include "backend/Drv/Services/ConnectionSrv/ConnectionSrv.h"
#include "harlune/Core/HTTPService/RestProblem.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/Services/Security/UserDatabase/XMLUserDatabase/UserDataBase.h"
#include "harlune/Packages/JSON/Service/Json.h"

class CWebserverPrivilegeHandler;

extern DrvApp g_ruvo;
extern const HRLN_JSON_IF* g_pRuvoJson;
extern const HRLN_USERDATABASE_IF* g_pRuvoUdb;
extern const CONNECTIONSRV_IF* g_pRuvoConnections;
extern const CCIPARSER_IF* g_pRuvoCciParser;

inline const HRLN_JSON_IF& RuvoJson()
{
    return *g_pRuvoJson;
}
inline const HRLN_USERDATABASE_IF& RuvoUdb()
{
    return *g_pRuvoUdb;
}
constexpr HRESULT32 RUVO_RESULT(uint16_t a_status)
{
    return HRLN_RESULT(a_status, MODULE_DRIVE);
}
constexpr HRESULT32 RUVO_OK = RUVO_RESULT(ST_OK);
constexpr HRESULT32 RUVO_CONFLICT = RUVO_RESULT(0xD571);

constexpr const char* RUVO_ANONYMOUS = "Anonymous";
constexpr const char* RUVO_ADMIN_ROLE = "Drive Administrator";
constexpr const char* RUVO_GUEST_ROLE = "Drive Guest";
constexpr const char* RUVO_LOGIN_REALM = "harlune";
constexpr const char* RUVO_FIRST_SETUP_DONE = "RUVO_FIRST_SETUP_DONE";

// The rows of the problem answers.
enum RUVO_PROBLEM : uint8_t {
    RP_MUST_HAVE_NOT_SUSPENDED,
    RP_BAD_REQUEST,
    RP_FORBIDDEN,
    RP_NOT_FOUND,
    RP_CONFLICT,
    RP_ALREADY_EXISTS,
    RP_POLICY_NOT_MATCHED,
    RP_MIN_LENGTH,     // errorcode 16
    RP_MIN_NUMBERS,    // 17
    RP_UPPER_LOWER,    // 18
    RP_MIN_SPECIALS,   // 19
    RP_PREWARNING,     // 20
    RP_MAX_AGE,        // 21
    RP_HISTORY_LEN,    // 22
    RP_RULE,           // 15
    RP_PW_MISSING,     // 23
    RP_PW_LENGTH,      // 24
    RP_MUST_HAVE_USER_MANAGER,
    RP_ANONYMOUS_DELETE,
    RP_USER_NOT_FOUND,
    RP_NO_READ_ACCESS,
    RP_STORAGE_FAILED,
};

// Both answer the request (*a_ppECB is null afterwards) and return success,
// or the sending failure.
HRESULT32 RUVOAPP_SendProblem(ECB** a_ppECB, RUVO_PROBLEM a_eRow, HRLN_STRARG a_strDetail, HRLN_STRARG a_strInstance);
HRESULT32 RuvoApp_MapError(ECB** a_ppECB, HRESULT32 a_unCode, HRLN_STRARG a_strDetail = nullptr);
// A status-only answer: no body, no content type.
HRESULT32 Ruvo_SendStatus(ECB** a_ppECB, const char* a_strStatus);

class RuvoAnswer : public RestJsonAnswer {
public:
    RuvoAnswer() : RestJsonAnswer(RuvoJson(), *g_ruvo.pHttp, MODULE_DRIVE) {}
};

// What a body callback is handed: the path block and the parsed body, both
// freed at the end however the request ends.
class RuvoBody {
public:
    RuvoBody(void* a_pvBlock, void* a_pvParsed)
        : m_pBlock(static_cast<RestPathParamBlock*>(a_pvBlock)), m_pRoot(static_cast<HRLN_JSON_PARAM*>(a_pvParsed))
    {
    }
    ~RuvoBody();
    RuvoBody(const RuvoBody&) = delete;
    RuvoBody& operator=(const RuvoBody&) = delete;

    // The common checks of a body callback; false when the request was answered (or was none).
    bool Begin(ECB*& a_pECB, HRESULT32 a_unReadStatus, const char* a_strCaller) const;
    HRLN_JSON_PARAM* Root() const { return m_pRoot; }
    const RestPathParamBlock* Block() const { return m_pBlock; }

private:
    RestPathParamBlock* m_pBlock;
    HRLN_JSON_PARAM* m_pRoot;
};

// A text held by the caller.
using RuvoText = webstl::string;
inline RuvoText Ruvo_Text(const MSTR* a_pmstr)
{
    return a_pmstr != nullptr && a_pmstr->strContent != nullptr ? RuvoText(a_pmstr->strContent, a_pmstr->unLength) : RuvoText();
}

HRLN_USER_HANDLE Ruvo_System();
// The request's own user name; "Anonymous" without a login.
RuvoText Ruvo_OwnName(ECB* a_pECB);
// The user a request is about: query "name", else the body's "name", else the caller.
RuvoText RUVOAPP_GetAccessedUser(ECB* a_pECB, HRLN_JSON_PARAM* a_pBody);
// The user the query or the body names, without the caller's own as the
// fallback (*a_pbNamed false: neither names one).
RuvoText RUVOAPP_GetNamedUser(ECB* a_pECB, HRLN_JSON_PARAM* a_pBody, bool* a_pbNamed);
// A global attribute as a number, the default when it is absent or no number.
size_t RUVOAPP_GetGlobalAttrNumber(HRLN_USER_HANDLE a_hUser, const char* a_strName, size_t a_unDefault);
bool RUVOAPP_IsTrue(std::string_view a_text);
// Whether a user other than the excluded one and "Anonymous" is an administrator who is not suspended.
bool RUVOAPP_ActiveAdminExists(HRLN_USER_HANDLE a_hUser, std::string_view a_excluded);
// A user attribute's text; *a_pbFound false when it is absent.
RuvoText Ruvo_UserAttribute(std::string_view a_user, const char* a_strName, bool* a_pbFound = nullptr);
// Whether the user is suspended (DEACTIVATED, read as the login reads it).
bool Ruvo_Suspended(std::string_view a_user);
// Whether the user is in the database ("Anonymous" always is; the database does not list it).
bool Ruvo_UserExists(std::string_view a_name);
// Whether the first setup is done ("RUVO_FIRST_SETUP_DONE" exactly "TRUE").
bool Ruvo_FirstSetupDone();
// A number of the whole text (no sign, no trailing characters).
bool Ruvo_ToSize(std::string_view a_text, size_t* a_punValue);

// One role object {name, protected, privileges}; false when the privileges
// could not be inserted (the object is closed all the same).
HRESULT32 Ruvo_WriteRole(HRLN_JSON_WRITER* a_pWriter, std::string_view a_name, HRLN_USER_HANDLE a_hUser, bool* a_pbInserted);
HRESULT32 RUVOAPP_GetUser(std::string_view a_name, HRLN_USER_HANDLE a_hToken, HRLN_JSON_WRITER* a_pWriter, bool a_bLong);

// Handlers (GET, DELETE): they answer, or return an error that the dispatcher answers.
HRESULT32 RUVOAPP_Endpoint_GetMe(ECB* a_pECB, REST_URL_PARAMS* a_pParams);
HRESULT32 RUVOAPP_Endpoint_ListUsers(ECB* a_pECB, REST_URL_PARAMS* a_pParams);
HRESULT32 RUVOAPP_Endpoint_GetUserWrapper(ECB* a_pECB, REST_URL_PARAMS* a_pParams);
HRESULT32 RUVOAPP_Endpoint_DeleteUser(ECB* a_pECB, REST_URL_PARAMS* a_pParams);
HRESULT32 RUVOAPP_Endpoint_GetGroups(ECB* a_pECB, REST_URL_PARAMS* a_pParams);
HRESULT32 RUVOAPP_Endpoint_DeleteGroup(ECB* a_pECB, REST_URL_PARAMS* a_pParams);
HRESULT32 RUVOAPP_Endpoint_GetPwRules(ECB* a_pECB, REST_URL_PARAMS* a_pParams);
HRESULT32 RUVOAPP_Endpoint_GetAnonInfo(ECB* a_pECB, REST_URL_PARAMS* a_pParams);
// Body callbacks: they always answer.
HRESULT32 RUVOAPP_Endpoint_AddUser(void* a_pvBlock, ECB* a_pECB, HRESULT32 a_unRead, uint32_t a_unType, void* a_pvParsed);
HRESULT32 RUVOAPP_Endpoint_ChangeUser(void* a_pvBlock, ECB* a_pECB, HRESULT32 a_unRead, uint32_t a_unType, void* a_pvParsed);
HRESULT32 RUVOAPP_Endpoint_ChangePassword(void* a_pvBlock, ECB* a_pECB, HRESULT32 a_unRead, uint32_t a_unType, void* a_pvParsed);
HRESULT32 RUVOAPP_Endpoint_AddGroups(void* a_pvBlock, ECB* a_pECB, HRESULT32 a_unRead, uint32_t a_unType, void* a_pvParsed);
HRESULT32 RUVOAPP_Endpoint_ChangePwRules(void* a_pvBlock, ECB* a_pECB, HRESULT32 a_unRead, uint32_t a_unType, void* a_pvParsed);
HRESULT32 RUVOAPP_Endpoint_SetFirstSetupDone(void* a_pvBlock, ECB* a_pECB, HRESULT32 a_unRead, uint32_t a_unType, void* a_pvParsed);
HRESULT32 RUVOAPP_Endpoint_DisableAnon(void* a_pvBlock, ECB* a_pECB, HRESULT32 a_unRead, uint32_t a_unType, void* a_pvParsed);
HRESULT32 RUVOAPP_Endpoint_SecWizSetup(void* a_pvBlock, ECB* a_pECB, HRESULT32 a_unRead, uint32_t a_unType, void* a_pvParsed);
// The wizard's state is given up when the application stops.
void Ruvo_StopWizard();
// The roles and their privileges of the module's facade; null without one.
CWebserverPrivilegeHandler* Ruvo_Roles();
