/*
 * Runs drive commands that arrive as POST bodies and hands out their results to later GETs. A POST
 * is read whole, parsed as JSON or as a form, checked for access and given to the CciInterpreter;
 * the answer goes out at once, or the request is parked in the one Gateway until responseCallback
 * reports the command's end. A body may name a prepare command that runs before the main one on
 * the same request, and byStage counts these steps down. A GET asks by CMDHANDLER for a result, or
 * for the file an upload command left. The Gateway must exist before the application is
 * registered, and one parked request blocks further POSTs of every session.
 */
#include "backend/Drv/Apps/CciApp/CciApp.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "app/runtime/src/WebsrvHelp.h"
#include "backend/Drv/Apps/AppFrame/DrvAppFrame.h"
#include "backend/Drv/Services/CciAppParseSrv/CciParserSrv.h"
#include "backend/cci/src/CciArguments.h"
#include "backend/cci/src/CciInterpreter.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Packages/JSON/Service/Json.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

constexpr HRESULT32 CCI_OK = HRLN_RESULT(ST_OK, MODULE_DRIVE);
constexpr uint32_t TRACE_MASK_CCIAPP = 0x1000;

// No login is asked by the prologue, because a GET for an Info result is open to everyone; the
// POST branch and CciApp_DoGetRequest call DrvApp_LoggedIn themselves. The endpoint spans are
// empty because CCIAPP_OnNewRequest dispatches by method and uses no route table.
DrvApp g_cci{"HRLN_CciApp_Initialize", DRV_LOGIN_NONE, {}, {}};
const HRLN_ESCAPER_IF* g_pEscaper = nullptr;
const HRLN_FILESYS_IF* g_pFileSys = nullptr;
const HRLN_JSON_IF* g_pJson = nullptr;
const CCIPARSER_IF* g_pParser = nullptr;
// The same table goes to DrvApp_Start and DrvApp_Stop, so the pointers below are usable only
// between those two calls.
const HRLN_SERVICE_DEP g_aServices[] = {
    HRLN_Dep("Mem", &g_cci.pMem),
    HRLN_Dep("HTTPService", &g_cci.pHttp),
    HRLN_Dep("Authentication", &g_cci.pAuth),
    HRLN_Dep("Escaper", &g_pEscaper),
    HRLN_Dep("FileSys", &g_pFileSys),
    HRLN_Dep("HRLN_JSON", &g_pJson),
    HRLN_Dep("QuorvantHTTPSrv", &g_cci.pRest),
    HRLN_Dep("CciParserSrv", &g_pParser),
};

// The one parked request of the module and what goes with it.
struct Gateway {
    // Null means that nothing is parked. A new POST is refused while this is set, so each way of
    // finishing the parked request has to end with it null.
    ECB* pStored = nullptr;
    webstl::string storedBody;  // the last accepted POST's body: its filter and "Uid"
    uint8_t byStage = 0;        // 0 nothing pending, 1 "Command" answers, 2 "CommandPrepare" runs first
    webstl::string fileOwner;   // the token that started the last asynchronous upload
};
std::unique_ptr<Gateway> g_pGateway;
// Dereferences without a test, so it may be called only between DrvApp_MakeState and the reset in
// cleanUpCciApp. CciAppExceptionFunc tests the pointer itself instead.
Gateway& gateway()
{
    return *g_pGateway;
}

// Called for a connection on which HRLN_StartCommand set the notifier. It acts only if that block
// is still the parked one; a block already answered or taken off the Gateway is left alone.
HRESULT32 CciAppExceptionFunc(ECB* a_pECB, void*, HRESULT32)
{
    if (g_pGateway != nullptr && a_pECB != nullptr && a_pECB == g_pGateway->pStored) {
        // Unparked before the close, so that responseCallback finds no request and does not answer
        // on a closed connection. The command itself is not stopped here, and byStage keeps its
        // value.
        g_pGateway->pStored = nullptr;
        ECB* pECB = a_pECB;
        pECB->HTTP_CloseConnection(&pECB, HRLN_STRARG());
    }
    return CCI_OK;
}

bool IsUploadCommand(uint32_t a_unOpcode)
{
    // These opcodes leave a file for a later GET. HRLN_StartCommand records the session that
    // started one of them, and SendFileResponse compares against that record.
    return a_unOpcode == CCI_OP_UPLOAD || a_unOpcode == CCI_OP_VERSIONS_UPLOAD || a_unOpcode == CCI_OP_EXPORT_ISSUING_CERT;
}

std::string_view QueryText(const ECB* a_pECB)
{
    // A request without a query may have a null pointer here, from which a string_view must not be
    // built; an empty view makes the key lookups fail in the ordinary way.
    return a_pECB->strQueryString != nullptr ? std::string_view(a_pECB->strQueryString) : std::string_view();
}

// The query key's value as received; false when there is none.
bool UrlValue(std::string_view a_text, const char* a_strKey, std::string_view* a_pValue)
{
    // The value is not URL-decoded, so a caller that needs plain text decodes it, as the FILE
    // branch of CciApp_DoGetRequest does. When the key is missing, *a_pValue keeps what it held.
    const MSTR mstrText = MSTR_View(a_text.data(), static_cast<uint32_t>(a_text.size()));
    MSTR mstrValue = MSTR_EMPTY_VIEW();
    if (HRLN_IS_ERROR(g_cci.pHttp->GetURLParam(&mstrText, a_strKey, &mstrValue))) {
        return false;
    }
    *a_pValue = std::string_view(mstrValue.strContent != nullptr ? mstrValue.strContent : "", mstrValue.unLength);
    return true;
}

// A JSON member that is a string.
bool JsonText(HRLN_JSON_PARAM* a_pRoot, const char* a_strKey, std::string_view* a_pValue)
{
    HRLN_JSON_PARAM* pMember = nullptr;
    MSTR mstrValue = MSTR_EMPTY_VIEW();
    // The type is tested before the value is fetched, so a member such as "Command": 5 counts as
    // absent instead of being converted to text.
    if (HRLN_IS_ERROR(g_pJson->GetParam(a_pRoot, a_strKey, &pMember)) || pMember == nullptr ||
        g_pJson->GetType(pMember) != HRLN_JSON_E_Type_String ||
        HRLN_IS_ERROR(g_pJson->GetParamAs(a_pRoot, a_strKey, HRLN_VT_BYTESTRING, &mstrValue))) {
        return false;
    }
    *a_pValue = std::string_view(mstrValue.strContent != nullptr ? mstrValue.strContent : "", mstrValue.unLength);
    return true;
}

// The command's name for this stage: the first call chooses the stage.
bool CommandName(bool a_bFirst, bool (*a_read)(void*, const char*, std::string_view*), void* a_pSource, std::string_view* a_pName)
{
    Gateway& gw = gateway();
    if (a_bFirst) {
        // For a body naming both commands, the first call takes CommandPrepare and sets stage 2.
        // When that command ends, responseCallback lowers the stage to 1 and calls again with
        // a_bFirst false, which takes Command. A body with Command alone starts at stage 1.
        gw.byStage = a_read(a_pSource, "CommandPrepare", a_pName) ? 2 : 1;
        return gw.byStage == 2 || a_read(a_pSource, "Command", a_pName);
    }
    // A later call leaves the stage as it is and reads just the key that belongs to it; at stage 0
    // it reads nothing and returns false.
    return (gw.byStage == 2 && a_read(a_pSource, "CommandPrepare", a_pName)) ||
           (gw.byStage == 1 && a_read(a_pSource, "Command", a_pName));
}

// The opcode of the name; unknown names and commands the session may not run are refused.
HRESULT32 CheckedOpcode(ECB* a_pECB, std::string_view a_name, uint16_t* a_punFlags, uint32_t* a_punOpcode)
{
    // Not tested for null here: HRLN_StartCommand, through which both parse paths come, has done
    // so. The name is passed with its length because a view need not end in a NUL.
    CciInterpreter* pCci = getCciInterpreter();
    *a_punOpcode = pCci->lookupCommand(a_name.data(), a_name.size(), a_punFlags);
    if (*a_punOpcode == CCI_OP_NONE) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "processJson", HRLN_RESULT(ST_NOT_FOUND, MODULE_DRIVE), "Missing opcode.\n");
    }
    // Both parse paths pass through this check before the command's arguments are processed, so a
    // refused session gets no further than the name. The head of the POST has tested just the
    // least privilege; this one is for the opcode at hand.
    const HRESULT32 result = g_pParser->CheckAccess(a_pECB, *a_punOpcode);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "HRLN_StartCommand", result, " Failed: checkAccess failed\n");
    }
    return CCI_OK;
}

HRESULT32 ProcessJson(ECB* a_pECB, HRLN_JSON_PARAM* a_pRoot, bool a_bFirst, CciCommand& a_command, CciRequestTexts& a_texts,
                      int32_t* a_pnAsync)
{
    std::string_view name;
    CommandName(
        a_bFirst, [](void* a_p, const char* a_strKey, std::string_view* a_pValue) {
            return JsonText(static_cast<HRLN_JSON_PARAM*>(a_p), a_strKey, a_pValue);
        },
        a_pRoot, &name);
    uint16_t unFlags = 0;
    uint32_t unOpcode = CCI_OP_NONE;
    HRESULT32 result = CheckedOpcode(a_pECB, name, &unFlags, &unOpcode);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // A missing Async, or one that does not convert to an integer, means a synchronous command, so
    // the failure is not reported.
    if (HRLN_IS_ERROR(g_pJson->GetParamAs(a_pRoot, "Async", HRLN_VT_I4, a_pnAsync))) {
        *a_pnAsync = 0;
    }
    // The prepare command runs without arguments.
    if (gateway().byStage == 1) {
        uint32_t unHandled = 0;
        result = g_pParser->ProcessMainCommand(unOpcode, a_pRoot, &a_command, &a_texts, a_command.uid, &unHandled);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "processJson", result, " Failed: cannot process main command");
        }
        // A non-zero unHandled says that ProcessMainCommand has already dealt with the body, and
        // the general key processing is skipped.
        if (unHandled == 0) {
            result = g_pParser->ProcessKeys(unFlags, a_pRoot, &a_command, &a_texts);
            if (HRLN_IS_ERROR(result)) {
                HRLN_FAIL_AS(HRLN_LVL_PARAM, "processJson", result, " Failed: cannot process keys");
            }
        }
    }
    // Set outside the block above because a prepare command at stage 2 skips that block and still
    // needs its opcode.
    a_command.unOpcode = unOpcode;
    return CCI_OK;
}

HRESULT32 ProcessUrlQuery(ECB* a_pECB, std::string_view a_body, bool a_bFirst, CciCommand& a_command, CciRequestTexts& a_texts,
                          int32_t* a_pnAsync)
{
    std::string_view name;
    if (!CommandName(
            a_bFirst, [](void* a_p, const char* a_strKey, std::string_view* a_pValue) {
                return UrlValue(*static_cast<std::string_view*>(a_p), a_strKey, a_pValue);
            },
            &a_body, &name)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "processUrlQuery", HRLN_RESULT(ST_NOT_FOUND, MODULE_DRIVE),
                     " Failed: Can't read POSTREQUESTKEY_COMMAND parameter.\n\r");
    }
    // The Uid is tested before the name is looked up, so a form with an unacceptable Uid is
    // refused whatever command it names.
    HRESULT32 result = g_pParser->CheckOptionalUid(a_body);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "processUrlQuery", HRLN_RETAG(result, MODULE_DRIVE), " Failed: Optional Uid is not acceptable");
    }
    uint16_t unFlags = 0;
    uint32_t unOpcode = CCI_OP_NONE;
    result = CheckedOpcode(a_pECB, name, &unFlags, &unOpcode);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Unlike the JSON path, the parser gets the command's name rather than the opcode, and it also
    // fills in a_pnAsync. The opcode looked up above serves the access check alone.
    result = g_pParser->ProcessMainCommandUrl(a_pECB, &a_command, name, a_body, &a_texts, a_pnAsync, a_command.uid);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "processUrlQuery", result, " Failed: cannot process main command url");
    }
    return CCI_OK;
}

// Parses the body and runs the command of the stage: answered at once, or parked
// until the command channel reports its end.
// A body meant as JSON: its first character that is not white space opens an object or array.
bool LooksLikeJson(std::string_view a_body)
{
    // A body that is empty or all white space gives npos and counts as no JSON, so it goes on to
    // the form parser.
    const size_t unFirst = a_body.find_first_not_of(" \t\r\n");
    return unFirst != std::string_view::npos && (a_body[unFirst] == '{' || a_body[unFirst] == '[');
}

// *a_pstrDetail: what the client is told beside a refusal that is its own (null: the status alone).
HRESULT32 HRLN_StartCommand(ECB* a_pECB, std::string_view a_body, bool a_bFirst, const char** a_pstrDetail)
{
    *a_pstrDetail = nullptr;
    Gateway& gw = gateway();
    CciInterpreter* pCci = getCciInterpreter();
    if (pCci == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_NULL_PARAM, MODULE_DRIVE), " Null Parameter: cci\n");
    }
    // This token is the key for the whole life of the command: it goes into command.uid and
    // setAsyncRunning here, and a later GET passes it to isInfoResult and getResponse.
    const webstl::string token = DrvApp_Token(g_cci, a_pECB);
    CciCommand command;
    command.unUserIdent = static_cast<uint32_t>(a_pECB->hUser);
    command.uid = token;
    CciRequestTexts texts;
    int32_t nAsync = 0;
    HRLN_JSON_PARAM* pRoot = nullptr;
    const MSTR mstrBody = MSTR_View(a_body.data(), static_cast<uint32_t>(a_body.size()));
    HRESULT32 result = CCI_OK;
    // JSON is tried first, and a body that fails to parse becomes a form only if it does not open
    // like JSON. So {"Command": is answered 400 with a detail, while Command=X reaches
    // ProcessUrlQuery.
    if (!HRLN_IS_ERROR(g_pJson->Parse(&mstrBody, &pRoot)) && pRoot != nullptr) {
        result = ProcessJson(a_pECB, pRoot, a_bFirst, command, texts, &nAsync);
        g_pJson->DeleteParam(&pRoot);
    } else if (LooksLikeJson(a_body)) {
        // Not a form either: read as one it would only name no command, a 404 that misleads.
        *a_pstrDetail = "The body is not valid JSON (nor a form that names a Command)";
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE), " Failed: The body is no JSON");
    } else {
        result = ProcessUrlQuery(a_pECB, a_body, a_bFirst, command, texts, &nAsync);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Cannot parse data");
    }
    webstl::string response;
    // The JSON tree is already deleted at this point, so nothing in command or texts may still
    // point into it.
    const uint32_t unResult = pCci->runCommand(command, &response, false);
    // Parking needs both the client's wish and the interpreter's CCI_ACCEPTED. A command that
    // ended at once, or was not accepted, is answered below from response even if Async was set.
    if (nAsync != 0 && unResult == CCI_ACCEPTED) {
        if (IsUploadCommand(command.unOpcode)) {
            gw.fileOwner = token;
        }
        result = g_pParser->HandleInfoCommand(a_pECB, a_body);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: handleInfoCommand FAILED");
        }
        // The block is stored before the notifier is set, because CciAppExceptionFunc recognises a
        // parked request by comparing with pStored. CCI_OK then means only that the command was
        // started: the client's answer comes from responseCallback.
        gw.pStored = a_pECB;
        a_pECB->HTTP_SetExceptionNotifier(a_pECB->ConnId, CciAppExceptionFunc, nullptr);
        pCci->setAsyncRunning(token);
        return CCI_OK;
    }
    // The answer goes out now, so no stage is pending. When this was the second command of a body,
    // the zero also lets the end of responseCallback drop the stored body.
    gw.byStage = 0;
    return DrvApp_Send(a_pECB, response.c_str(), "application/json");
}

// Answers the parked request (its notifier goes first: the block serves the next request after this).
void AnswerStored(HRESULT32 a_unError, const webstl::string& a_answer)
{
    // Needs a parked request and leaves pStored set. The caller must bring byStage to 0 so that
    // the end of responseCallback clears the pointer; otherwise it would go on refusing new POSTs.
    Gateway& gw = gateway();
    ECB* pECB = gw.pStored;
    pECB->HTTP_SetExceptionNotifier(pECB->ConnId, nullptr, nullptr);
    if (HRLN_IS_ERROR(a_unError)) {
        DrvApp_Fail(pECB, a_unError);
    } else {
        DrvApp_Send(pECB, a_answer.c_str(), "application/json");
    }
}

// An asynchronously started command of a session has ended.
void responseCallback(std::string_view a_uid)
{
    Gateway& gw = gateway();
    // The stage may already be 0, and lowering an unsigned 0 would give 255, which would read as a
    // stage still pending.
    if (gw.byStage != 0) {
        --gw.byStage;
    }
    if (gw.pStored != nullptr) {
        catchRefusedMemory(
            [&] {
                webstl::vector<uint16_t> filter;
                // The filter is parsed again from the stored body, since the POST callback that
                // received it has long returned. If it cannot be parsed, the client gets the error
                // and no second command is started.
                HRESULT32 result = g_pParser->ParseFilter(gw.storedBody, &filter);
                if (HRLN_IS_ERROR(result)) {
                    AnswerStored(HRLN_RETAG(result, MODULE_DRIVE), {});
                    gw.byStage = 0;
                    return result;
                }
                webstl::string bodyUid;
                g_pParser->GetUid(gw.storedBody, &bodyUid);
                CciInterpreter* pCci = getCciInterpreter();
                const uint32_t unHandler = pCci->getLastCmdHandler(a_uid);
                const uint32_t unOpcode = pCci->getOpcodeOfHandler(unHandler, a_uid);
                webstl::string answer;
                // An empty filter is passed as null, because data() of an empty vector need not be
                // null.
                const uint32_t unResult = pCci->getResponse(unHandler, answer, a_uid, filter.empty() ? nullptr : filter.data());
                // Ties the Uid sent in the body to this session and user. This has to come before
                // AnswerStored, because hUser is read from the parked block, which may serve
                // another request once answered.
                if (unResult == CCI_DONE && unOpcode == CCI_OP_GET_CMS_CTRL) {
                    pCci->assignUid(a_uid, bodyUid, static_cast<uint32_t>(gw.pStored->hUser));
                }
                hostTrace(TRACE_MASK_CCIAPP, 4, "error: CciApp.c responseCallback - cci->getResponse result = %d",
                          static_cast<int>(unResult));
                // Stage 0 means the command just ended was the last, so its answer goes to the
                // client. At stage 1 it was the prepare command, and its answer is not sent.
                if (gw.byStage == 0) {
                    AnswerStored(CCI_OK, answer);
                    return CCI_OK;
                }
                // The prepare command has ended: the command itself runs on the same request.
                ECB* pECB = gw.pStored;
                // Taken off the Gateway first, because HRLN_StartCommand parks the block again if
                // the second command runs asynchronously. If that command is answered at once, the
                // pointer stays null and the block is not answered twice.
                gw.pStored = nullptr;
                const char* strDetail = nullptr;
                result = HRLN_StartCommand(pECB, gw.storedBody, false, &strDetail);
                if (HRLN_IS_ERROR(result)) {
                    // Answered through the local pECB, since pStored is already null here and
                    // AnswerStored could not be used.
                    DrvApp_Problem(pECB, result, strDetail);
                    gw.byStage = 0;
                }
                return result;
            },
            [&] {
                AnswerStored(HRLN_RESULT(ST_NO_MEMORY, MODULE_DRIVE), {});
                gw.byStage = 0;
                return HRLN_RESULT(ST_NO_MEMORY, MODULE_DRIVE);
            });
    }
    // With a second command still running the stage is 1, and the parked block and body stay for
    // its end. At 0 both go, and a GET that follows finds no stored body and so applies no filter.
    if (gw.byStage == 0) {
        gw.pStored = nullptr;
        gw.storedBody.clear();
        gw.storedBody.shrink_to_fit();
    }
}

HRESULT32 CciAppUploadCompleted(void*, ECB* a_pECB, HRESULT32 a_resLastError, uint32_t, void* a_pvBody)
{
    // Taken over before the first return, so that the received body is given back on each path,
    // the refusals included.
    const DrvAppBody body = DrvApp_TakeBody(g_cci, a_pvBody);
    if (HRLN_IS_ERROR(a_resLastError) || a_pvBody == nullptr) {
        return DrvApp_FailBody(a_pECB, a_resLastError, "CciAppUploadCompleted");
    }
    Gateway& gw = gateway();
    // A refused request leaves the parked one's body as it was.
    if (gw.pStored != nullptr) {
        // There is one parking place for the module, so a POST is refused even when the waiting
        // request belongs to another session.
        const HRESULT32 result = HRLN_RESULT(ST_REFCOUNT, MODULE_DRIVE);
        HRLN_BAILOUT(HRLN_LVL_PARAM, result,
                     "HRLN_NULL == storedECB was FALSE:\n    Cci command is still running, cannot start new one.");
        return DrvApp_Fail(a_pECB, result);
    }
    return DrvApp_Guarded(a_pECB, [&] {
        gw.storedBody.assign(body.get(), std::strlen(body.get()));
        // The command works on a view of this copy, because responseCallback clears and shrinks
        // gw.storedBody when a command ends.
        const webstl::string copy = gw.storedBody;
        const char* strDetail = nullptr;
        const HRESULT32 result = HRLN_StartCommand(a_pECB, copy, true, &strDetail);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Failed: Cannot start CCI command");
            return DrvApp_Problem(a_pECB, result, strDetail);
        }
        return CCI_OK;
    });
}

// The archive an upload command left, for the client that started it.
HRESULT32 SendFileResponse(ECB* a_pECB, const webstl::string& a_token, bool a_bOriginal, const webstl::string& a_name)
{
    CciInterpreter* pCci = getCciInterpreter();
    pCci->setIdleFileState(a_token);
    const webstl::string& owner = gateway().fileOwner;
    // No token (no session) is nobody's: it never matches.
    if (owner.empty() || a_token != owner) {
        const HRESULT32 result = HRLN_RESULT(ST_CREDENTIALS, MODULE_DRIVE);
        HRLN_BAILOUT(HRLN_LVL_ERROR, result, "File access is not allowed with this SecID");
        return DrvApp_Fail(a_pECB, result);
    }
    const CciFileInfo& info = pCci->getFileInfo();
    // A name that came from the client must have passed CheckFileName before it is put between the
    // quotes. With a_bOriginal the interpreter's own name is used and a_name is ignored.
    const webstl::string disposition = "attachment; filename=\"" + (a_bOriginal ? info.name : a_name) + "\"";
    const char* strType = info.unOpcode == CCI_OP_EXPORT_ISSUING_CERT ? "application/pkix-cert" : "application/zip";
    // The path is the fixed CCI_BACKUP_PATH; the requested name goes into the header alone and
    // does not choose a file.
    return DrvApp_SendFile(g_cci, g_pFileSys, a_pECB, CCI_BACKUP_PATH, strType, "Content-Disposition", disposition.c_str());
}

bool EqualsNoCase(std::string_view a_text, std::string_view a_word)
{
    // Only a_text is lowered, so a_word must be given in lower case. The sizes are compared first
    // because std::equal reads as many characters of a_word as a_text has. The cast is needed
    // because tolower is undefined for negative char values.
    return a_text.size() == a_word.size() &&
           std::equal(a_text.begin(), a_text.end(), a_word.begin(),
                      [](char a_a, char a_b) { return std::tolower(static_cast<unsigned char>(a_a)) == a_b; });
}

HRESULT32 CciApp_DoGetRequest(ECB* a_pECB)
{
    CciInterpreter* pCci = getCciInterpreter();
    if (pCci == nullptr) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, HRLN_RESULT(ST_NULL_PARAM, MODULE_DRIVE), " Null Parameter: cci\n");
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_NULL_PARAM, MODULE_DRIVE));
    }
    const webstl::string token = DrvApp_Token(g_cci, a_pECB);
    const std::string_view query = QueryText(a_pECB);
    webstl::vector<uint16_t> filter;
    // The filter comes from the last accepted POST, not from this query. With no stored body it
    // stays empty and the result is fetched unfiltered.
    if (!gateway().storedBody.empty() && HRLN_IS_ERROR(g_pParser->ParseFilter(gateway().storedBody, &filter))) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE), " Failed: Cannot parse BICO parameter list");
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE));
    }
    std::string_view value;
    if (!UrlValue(query, "CMDHANDLER", &value)) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, HRLN_RESULT(ST_NOT_FOUND, MODULE_DRIVE),
                     " Failed: Getting GETREQUESTKEY_CMDHANDLER parameter failed!\n");
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_NOT_FOUND, MODULE_DRIVE));
    }
    uint32_t unHandler = 0;
    // Ten digits are enough for the largest 32-bit value, 4294967295, and bound the sum well
    // inside 64 bits. So 4294967296 passes the digit test and fails the range test, while an
    // eleven-digit value is refused for its length even if it is all leading zeros.
    bool bNumber = !value.empty() && value.size() <= 10;
    uint64_t ullHandler = 0;
    for (char ch : value) {
        bNumber = bNumber && ch >= '0' && ch <= '9';
        ullHandler = ullHandler * 10 + static_cast<uint64_t>(ch - '0');
    }
    if (!bNumber || ullHandler > UINT32_MAX) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE),
                     " Failed: Converting GETREQUESTKEY_CMDHANDLER to ULONG failed!\n");
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE));
    }
    unHandler = static_cast<uint32_t>(ullHandler);
    // An Info answer is for everyone; any other answer for a logged-in user.
    if (!pCci->isInfoResult(unHandler, token)) {
        // DrvApp_LoggedIn has already sent the 401, so CCI_OK here keeps the request from being
        // answered a second time.
        if (!DrvApp_LoggedIn(g_cci, a_pECB)) {
            return CCI_OK;
        }
    } else if (HRLN_IS_ERROR(g_pParser->HandleInfoCommand(a_pECB, query))) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE), " Failed: handleInfoCommand FAILED");
        return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE));
    }
    webstl::string answer;
    // Fetched before the file parameters are looked at; when a file is sent, the text is dropped.
    const uint32_t unResult = pCci->getResponse(unHandler, answer, token, filter.empty() ? nullptr : filter.data());
    hostTrace(TRACE_MASK_CCIAPP, 3, "CciApp.c DoGetRequest - cci->getResponse cmdhandler = %d result = %d",
              static_cast<int>(unHandler), static_cast<int>(unResult));
    // ORIGINALFILE takes precedence: when it is present, FILE is not read. With the value "false"
    // the request falls through to the JSON answer.
    if (UrlValue(query, "ORIGINALFILE", &value)) {
        if (EqualsNoCase(value, "true")) {
            return SendFileResponse(a_pECB, token, true, {});
        }
        if (!EqualsNoCase(value, "false")) {
            HRLN_BAILOUT(HRLN_LVL_ERROR, HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE), "Only true or false is accepted");
            return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE));
        }
    } else if (UrlValue(query, "FILE", &value)) {
        webstl::string name;
        HRESULT32 result = DrvApp_UrlDecode(g_pEscaper, value, name);
        // The name is checked after decoding, so CheckFileName sees the characters that will stand
        // in the header. A FILE that decodes to nothing is no error and gets the JSON answer.
        if (!HRLN_IS_ERROR(result) && !name.empty()) {
            result = g_pParser->CheckFileName(name);
            if (!HRLN_IS_ERROR(result)) {
                return SendFileResponse(a_pECB, token, false, name);
            }
            HRLN_BAILOUT(HRLN_LVL_ERROR, result, " Failed: Checking file name failed\n");
        }
        if (HRLN_IS_ERROR(result)) {
            return DrvApp_Fail(a_pECB, HRLN_RETAG(result, MODULE_DRIVE));
        }
    }
    return DrvApp_Send(a_pECB, answer.c_str(), "application/json");
}

HRESULT32 CCIAPP_OnNewRequest(ECB* a_pECB)
{
    HRESULT32 result = 0;
    if (!DrvApp_Admit(g_cci, a_pECB, &result)) {
        return result;
    }
    switch (HRLN_ECB_Method(a_pECB)) {
    // The handler's code is dropped because the handler has already answered the request, errors
    // included; the core just gets CCI_OK.
    case HRLN_HTTP_METHOD_GET: DrvApp_Guarded(a_pECB, [&] { return CciApp_DoGetRequest(a_pECB); }); break;
    case HRLN_HTTP_METHOD_POST: {
        // Commands change the drive: only a logged-in user starts one. A client
        // without even the least privilege of a command is refused at the head,
        // before its body is read; the command's own privilege is checked once
        // the body names it.
        if (!DrvApp_LoggedIn(g_cci, a_pECB) || !DrvApp_Authorized(g_cci, a_pECB, CCI_LEAST_PRIVILEGE)) {
            break;
        }
        // Returns without the command's outcome: CciAppUploadCompleted gets the body and gives the
        // answer.
        DrvApp_ReadRawBody(g_cci, a_pECB, CciAppUploadCompleted);
        break;
    }
    default:
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_DRIVE, "Only GET and POST allowed!");
        DrvApp_Fail(a_pECB, HRLN_RESULT(ST_METHOD_NOT_ALLOWED, MODULE_DRIVE));
        break;
    }
    return CCI_OK;
}

// DrvApp_Start runs this too when it fails, so it must work after a start that was only partly
// done; resetting a null Gateway does nothing.
HRESULT32 cleanUpCciApp(uint32_t a_unArg1, uint32_t a_unArg2, const char*)
{
    g_pGateway.reset();
    CciInterpreter::registerResponseCallbackFunction(nullptr);
    return DrvApp_Stop(g_cci, g_aServices, a_unArg1, a_unArg2);
}

}  // namespace

HRESULT32 HRLN_CciApp_Initialize(const char*, const char* a_strApplicationPath, MCB* a_pMCB, uintptr_t a_unParam)
{
    // Made before DrvApp_Start, because requests can come in once the application is registered
    // and the handlers use the Gateway without a test.
    HRESULT32 result = DrvApp_MakeState(g_pGateway);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    result = DrvApp_Start(g_cci, g_aServices, a_strApplicationPath, a_pMCB, a_unParam, CCIAPP_OnNewRequest, cleanUpCciApp);
    if (!HRLN_IS_ERROR(result)) {
        // Registered only after a successful start, since responseCallback uses both the Gateway
        // and the parser service.
        CciInterpreter::registerResponseCallbackFunction(responseCallback);
    }
    return result;
}
