/*
 * Hands requests for generated files to the runtime and answers them later. HandOver turns a GET
 * into a job with a Ticket and returns without answering; the runtime reports through
 * MdpApp_FileReadyCB, which only queues the result; MdpApp_ProcessQueue, run as cyclic work, takes
 * reports from the queue and sends the files. If the client leaves in between, cbfExceptionFunc
 * empties the ticket and the report is dropped. Queue and tickets live in g_pState, which has to
 * exist before requests are accepted and is null again after clean-up.
 */
#include "backend/Drv/Apps/MdpApp/MdpApp.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>

#include "app/runtime/api/HostLocator.h"
#include "app/websrv2/src/DriveSideIf.h"
#include "backend/Drv/Apps/AppFrame/DrvAppFrame.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"

namespace {

constexpr HRESULT32 MDP_OK = HRLN_RESULT(ST_OK, MODULE_DRIVE);
constexpr uint32_t PRIVILEGE_READ = 1;
constexpr size_t NAME_MAX_CHARS = 254;

HRESULT32 MdpApp_DoGetRequest(ECB* a_pECB, REST_URL_PARAMS* a_pParams);

// All rows share one handler, which reads the type from the path itself. The bare MDPAPP row
// serves the form with a TYPE parameter; PZ and PM have no row of their own.
const REST_ENDPOINT kEndpoints[] = {
    {"MDPAPP/FD", 0, HRLN_HTTP_METHOD_GET, MdpApp_DoGetRequest, nullptr},
    {"MDPAPP/FN", 0, HRLN_HTTP_METHOD_GET, MdpApp_DoGetRequest, nullptr},
    {"MDPAPP/SD", 0, HRLN_HTTP_METHOD_GET, MdpApp_DoGetRequest, nullptr},
    {"MDPAPP/PD", 0, HRLN_HTTP_METHOD_GET, MdpApp_DoGetRequest, nullptr},
    {"MDPAPP/CN", 0, HRLN_HTTP_METHOD_GET, MdpApp_DoGetRequest, nullptr},
    {"MDPAPP/PN", 0, HRLN_HTTP_METHOD_GET, MdpApp_DoGetRequest, nullptr},
    {"MDPAPP/PH", 0, HRLN_HTTP_METHOD_GET, MdpApp_DoGetRequest, nullptr},
    {"MDPAPP/FH", 0, HRLN_HTTP_METHOD_GET, MdpApp_DoGetRequest, nullptr},
    {"MDPAPP/PG", 0, HRLN_HTTP_METHOD_GET, MdpApp_DoGetRequest, nullptr},
    {"MDPAPP/MT", 0, HRLN_HTTP_METHOD_GET, MdpApp_DoGetRequest, nullptr},
    {"MDPAPP", 0, HRLN_HTTP_METHOD_GET, MdpApp_DoGetRequest, nullptr},
};
REST_ENDPOINT_CONFIG* g_apConfigs[std::size(kEndpoints)] = {};

DrvApp g_mdp{"HRLN_MdpApp_Initialize", DRV_LOGIN_NONE, kEndpoints, g_apConfigs};
const HRLN_FILESYS_IF* g_pFileSys = nullptr;
const HRLN_SERVICE_DEP g_aServices[] = {
    HRLN_Dep("Mem", &g_mdp.pMem),
    HRLN_Dep("HTTPService", &g_mdp.pHttp),
    HRLN_Dep("Authentication", &g_mdp.pAuth),
    HRLN_Dep("FileSys", &g_pFileSys),
    HRLN_Dep("QuorvantHTTPSrv", &g_mdp.pRest),
};

// Maps the letters of a request to the type number passed to the runtime. bLanguage tells whether
// the LANG parameter is required.
struct FileType {
    const char* strLetters;
    uint32_t unType;
    bool bLanguage;
};
constexpr FileType kFileTypes[] = {
    {"SD", 17, false}, {"FD", 6, false}, {"PD", 1, false}, {"CN", 13, true}, {"PN", 2, true},  {"PH", 4, true},
    {"FN", 7, true},   {"FH", 9, true},  {"PG", 11, true}, {"MT", 15, true}, {"PZ", 19, true}, {"PM", 20, false},
};
// The position is the language number given to the runtime: ENG is 0, DEU 1, PRT 15. Reordering or
// inserting a name changes what later entries ask for.
constexpr const char* kLanguages[] = {"ENG", "DEU", "FRA", "ESP", "ITA", "CHS", "CZE", "POL",
                                      "TUR", "RUS", "NLD", "FIN", "BGR", "SWE", "HUN", "PRT"};

// What the runtime's job carries as its request: the request block while the
// client waits, none once its connection has gone. The runtime may report a
// job after that (even after the block serves another client), so it never
// carries the block itself.
struct Ticket {
    ECB* pECB;
};
// One report, held by value. The file name is copied, so the entry does not depend on the text
// passed to the callback.
struct Ready {
    Ticket* pTicket;
    char strName[NAME_MAX_CHARS + 1];
    uint8_t byStatus;
    uint8_t byCompressed;
};
// The runtime reports from its own task: the queue has a lock.
struct MdpState {
    // Guards both the queue and the ticket list.
    std::mutex mutex;
    webstl::deque<Ready> ready;
    // Tickets are allocated one by one because the runtime holds their bare addresses: these stay
    // valid when the vector grows or closes a gap.
    webstl::vector<std::unique_ptr<Ticket>> tickets;
};
std::unique_ptr<MdpState> g_pState;

bool EqualsNoCase(std::string_view a_text, std::string_view a_word)
{
    // The lengths are compared first, as std::equal would otherwise read past a shorter word. The
    // cast matters because toupper is undefined for negative char values.
    return a_text.size() == a_word.size() &&
           std::equal(a_text.begin(), a_text.end(), a_word.begin(), [](char a_a, char a_b) {
               return std::toupper(static_cast<unsigned char>(a_a)) == std::toupper(static_cast<unsigned char>(a_b));
           });
}

// False when there is no query string or the parameter cannot be read; the output is then left as
// it was. A null content with a good result counts as present but empty.
bool QueryValue(ECB* a_pECB, const char* a_strKey, std::string_view* a_pValue)
{
    MSTR mstrValue = MSTR_EMPTY_VIEW();
    if (a_pECB->strQueryString == nullptr ||
        HRLN_IS_ERROR(g_mdp.pHttp->GetURLParam(a_pECB->strQueryString, a_strKey, &mstrValue))) {
        return false;
    }
    *a_pValue = std::string_view(mstrValue.strContent != nullptr ? mstrValue.strContent : "", mstrValue.unLength);
    return true;
}

// The caller must hold the state's lock, which cannot be taken twice by one thread. Erasing
// destroys the ticket, so its address must not be used afterwards; a null or unknown address
// matches nothing.
void ForgetTicket(Ticket* a_pTicket)
{
    webstl::vector<std::unique_ptr<Ticket>>& tickets = g_pState->tickets;
    for (auto it = tickets.begin(); it != tickets.end(); ++it) {
        if (it->get() == a_pTicket) {
            tickets.erase(it);
            return;
        }
    }
}

// Runs when the connection of a waiting request fails. The ticket is emptied, not deleted, because
// the runtime still holds its address; it goes away when its report is taken from the queue.
HRESULT32 cbfExceptionFunc(ECB* a_pECB, void* a_pvTicket, HRESULT32)
{
    if (a_pvTicket == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_NULL_PARAM, MODULE_DRIVE), " Null Parameter: a_pContext\n");
    }
    // The runtime's later report, queued already or not, then answers no one.
    static_cast<Ticket*>(a_pvTicket)->pECB = nullptr;
    if (a_pECB != nullptr) {
        ECB* pECB = a_pECB;
        pECB->HTTP_CloseConnection(&pECB, HRLN_STRARG());
    }
    return MDP_OK;
}

HRESULT32 SendFile(ECB* a_pECB, const Ready& a_entry)
{
    // MdpApp_ProcessQueue has already destroyed the ticket, so the notifier that carries its
    // address has to be removed before anything is sent.
    a_pECB->HTTP_SetExceptionNotifier(a_pECB->ConnId, nullptr, nullptr);
    // A file is sent only for status 0 with a name. Status 0 without a name is still a 500, with
    // the body {"status": 0}.
    if (a_entry.byStatus != 0 || a_entry.strName[0] == '\0') {
        char strBody[64];
        std::snprintf(strBody, sizeof(strBody), "{\"status\": %hhu}", a_entry.byStatus);
        return DrvApp_Send(a_pECB, strBody, "application/json", "500 INTERNAL SERVER ERROR");
    }
    // A null header name stands for an uncompressed file; the "gzip" value is passed in both
    // cases.
    return DrvApp_SendFile(g_mdp, g_pFileSys, a_pECB, a_entry.strName, "application/json",
                           a_entry.byCompressed != 0 ? "Content-encoding" : nullptr, "gzip");
}

// The job of one GET: type, language, flags and filter to the runtime.
HRESULT32 HandOver(ECB* a_pECB)
{
    std::string_view value;
    // The two flags have opposite defaults: FORCED is 0 unless it says "true", COMPRESSED is 1
    // unless it says "false". COMPRESSED=0 therefore still asks for a compressed file.
    const uint8_t byForced = QueryValue(a_pECB, "FORCED", &value) && EqualsNoCase(value, "true") ? 1 : 0;
    const uint8_t byCompressed = QueryValue(a_pECB, "COMPRESSED", &value) && EqualsNoCase(value, "false") ? 0 : 1;
    webstl::vector<uint16_t> filter;
    // Without FILTER the list stays empty and the job carries a count of 0.
    if (QueryValue(a_pECB, "FILTER", &value)) {
        const MSTR mstrFilter = MSTR_View(value.data(), static_cast<uint32_t>(value.size()));
        const HRESULT32 result = g_mdp.pRest->GetUrlParamNumberArray(mstrFilter, &filter);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "DoGetRequest", HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE),
                         " Failed: Evaluating filter data failed!\n");
        }
    }
    std::string_view type = a_pECB->strPathInfo != nullptr ? std::string_view(a_pECB->strPathInfo) : std::string_view();
    // Path information of "/PN" becomes "PN". The TYPE parameter is looked at only if nothing is
    // left after this.
    if (!type.empty() && type.front() == '/') {
        type.remove_prefix(1);
    }
    if (type.empty() && !QueryValue(a_pECB, "TYPE", &type)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "DoGetRequest", HRLN_RESULT(ST_NOT_FOUND, MODULE_DRIVE),
                     " Failed: Reading URL Parameter GETREQUESTKEY_TYPE failed!\n");
    }
    const FileType* pType = std::find_if(std::begin(kFileTypes), std::end(kFileTypes),
                                         [type](const FileType& a_type) { return EqualsNoCase(type, a_type.strLetters); });
    if (pType == std::end(kFileTypes)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "GetType", HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE), "Invalid filetype given!");
    }
    uint32_t unLanguage = 0;
    // Types without a language pass 0 and ignore LANG. For the others a missing LANG is an error,
    // but an unknown one falls back to 0, the number of ENG; "fra" gives 2.
    if (pType->bLanguage) {
        if (!QueryValue(a_pECB, "LANG", &value)) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "DoGetRequest", HRLN_RESULT(ST_NOT_FOUND, MODULE_DRIVE),
                         " Failed: Reading URL Parameter GETREQUESTKEY_LANG failed!\n");
        }
        const auto* pLanguage = std::find_if(std::begin(kLanguages), std::end(kLanguages),
                                             [value](const char* a_strName) { return EqualsNoCase(value, a_strName); });
        unLanguage = pLanguage == std::end(kLanguages) ? 0 : static_cast<uint32_t>(pLanguage - std::begin(kLanguages));
    }
    DriveFacadeIf* pFacade = DrvApp_Facade();
    Ticket* pTicket = nullptr;
    {
        // The ticket is listed before the job is handed over, since the report may come from the
        // runtime's task at once. The lock ends with this block: the callback takes the same one,
        // so holding it across addMdpJob could block both.
        std::lock_guard lock(g_pState->mutex);
        g_pState->tickets.push_back(std::make_unique<Ticket>(Ticket{a_pECB}));
        pTicket = g_pState->tickets.back().get();
    }
    // For type PN with LANG=DEU and no other parameters this holds language 1, type 2, forced 0,
    // compressed 1 and an empty filter. The record and the filter it points at are locals, valid
    // until this method returns.
    const HostJobRecord job{MdpApp_FileReadyCB, pTicket, unLanguage, pType->unType, 1, byForced, byCompressed,
                            filter.data(), static_cast<uint32_t>(filter.size())};
    HostJobRecord* pHandle = pFacade != nullptr ? pFacade->addMdpJob(&job) : nullptr;
    // A missing facade and a refused job end alike. The ticket is withdrawn, and as the notifier
    // is set only further down, none is left pointing at it.
    if (pHandle == nullptr) {
        std::lock_guard lock(g_pState->mutex);
        ForgetTicket(pTicket);
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "DoGetRequest", HRLN_RESULT(ST_OPEN_FAILED, MODULE_DRIVE),
                     "pAddedElement == HRLN_NULL was TRUE:\n    MdpApp adding entry failed.\n");
    }
    a_pECB->HTTP_SetExceptionNotifier(a_pECB->ConnId, cbfExceptionFunc, pTicket);
    return MDP_OK;
}

HRESULT32 MdpApp_DoGetRequest(ECB* a_pECB, REST_URL_PARAMS*)
{
    // Every path form asks the privilege itself: the route guard knows only the query form.
    if (!DrvApp_Authorized(g_mdp, a_pECB, PRIVILEGE_READ)) {
        return MDP_OK;
    }
    const HRESULT32 result = DrvApp_Guarded(a_pECB, [&] { return HandOver(a_pECB); });
    // On success nothing is sent here; the connection stays open until the report arrives. An
    // error is answered at once, and MDP_OK is returned in both cases because the request has been
    // dealt with.
    if (HRLN_IS_ERROR(result)) {
        DrvApp_Fail(a_pECB, result);
    }
    return MDP_OK;
}

HRESULT32 MDPAPP_OnNewRequest(ECB* a_pECB)
{
    return DrvApp_OnRequest(g_mdp, a_pECB);
}

HRESULT32 cleanUpMdpApp(uint32_t a_unArg1, uint32_t a_unArg2, const char*)
{
    // The cyclic call is taken away before the state it works on, and the services go last.
    driveSide()->setCyclicWork(nullptr);
    g_pState.reset();
    return DrvApp_Stop(g_mdp, g_aServices, a_unArg1, a_unArg2);
}

}  // namespace

// Called from the runtime's task, so it just records the report and leaves all sending to
// MdpApp_ProcessQueue. Reports that find no state are ignored.
void MdpApp_FileReadyCB(void* a_pRequest, const char* a_strFileName, uint32_t a_unStatus, uint32_t a_unCompressed)
{
    if (g_pState == nullptr) {
        return;
    }
    catchRefusedMemory(
        [&] {
            Ready entry{static_cast<Ticket*>(a_pRequest), {}, static_cast<uint8_t>(a_unStatus),
                        static_cast<uint8_t>(a_unCompressed != 0 ? 1 : 0)};
            // A null name becomes an empty one, which SendFile answers as an error. The entry is
            // filled before the lock is taken, to hold it only for the push.
            std::snprintf(entry.strName, sizeof(entry.strName), "%s", a_strFileName != nullptr ? a_strFileName : "");
            std::lock_guard lock(g_pState->mutex);
            g_pState->ready.push_back(entry);
            return MDP_OK;
        },
        [] {
            HRLN_LOG(HRLN_LVL_PARAM, MODULE_DRIVE, " Memory Error:ready queue\n");
            return HRLN_RESULT(ST_NO_MEMORY, MODULE_DRIVE);
        });
}

// Every file ready so far: the background task's next call may be seconds
// away when no client is busy.
void MdpApp_ProcessQueue()
{
    // Takes one report per turn and releases the lock before sending, so a slow client does not
    // keep the runtime from queueing its next report.
    while (g_pState != nullptr) {
        Ready entry{};
        ECB* pECB = nullptr;
        {
            std::lock_guard lock(g_pState->mutex);
            if (g_pState->ready.empty()) {
                return;
            }
            entry = g_pState->ready.front();
            g_pState->ready.pop_front();
            // Read before ForgetTicket destroys the ticket. Null means that the client has gone:
            // the report is used up without an answer.
            pECB = entry.pTicket != nullptr ? entry.pTicket->pECB : nullptr;
            ForgetTicket(entry.pTicket);
        }
        if (pECB != nullptr) {
            SendFile(pECB, entry);
        }
    }
}

HRESULT32 HRLN_MdpApp_Initialize(const char*, const char* a_strApplicationPath, MCB* a_pMCB, uintptr_t a_unParam)
{
    // The state comes first, because a request may arrive as soon as DrvApp_Start has registered
    // the handler.
    const HRESULT32 result = DrvApp_MakeState(g_pState);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    const HRESULT32 started = DrvApp_Start(g_mdp, g_aServices, a_strApplicationPath, a_pMCB, a_unParam, MDPAPP_OnNewRequest,
                                           cleanUpMdpApp);
    // The cyclic work is set only after a successful start, so a failed one leaves no call to
    // MdpApp_ProcessQueue behind.
    if (!HRLN_IS_ERROR(started)) {
        driveSide()->setCyclicWork(MdpApp_ProcessQueue);
    }
    return started;
}
