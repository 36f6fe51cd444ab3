/*
 * Answers a POST whose JSON body lists parameter values with a JSON array that holds one result
 * per entry, in body order. The application frame finds the endpoint through g_values and calls
 * UpdateValuesAppUploadCompleted with the parsed body; ValuesDocument then walks the entries and
 * AppendValue reads them one by one from the drive side. An entry that cannot be read as a request
 * fails the whole answer, whereas a value the drive does not deliver merely puts a result number
 * in its place. The service pointers in g_values and g_pJson are filled through g_aServices, so
 * the start has to come before the first request.
 */
#include "backend/Drv/Apps/UpdateValuesApp/UpdateValuesApp.h"

#include "app/websrv2/src/DriveSideIf.h"
#include "backend/Drv/Apps/AppFrame/DrvAppFrame.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Packages/JSON/Service/Json.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

// Measurement points of the run-time timer ("webtmr"): one request, one value read.
constexpr uint32_t TIMER_REQUEST = 1;
constexpr uint32_t TIMER_READ = 2;

// Declared ahead because kValues needs its address, while the body uses helpers that stand further
// down.
HRESULT32 UpdateValuesAppUploadCompleted(void* a_pvCookie, ECB* a_pECB, HRESULT32 a_resLastError, uint32_t a_unType,
                                         void* a_pvBody);

// The JSON request type goes together with the callback's cast of a_pvBody to a JSON tree; another
// type here would break that cast.
const REST_POST_CONFIG kValues = {UpdateValuesAppUploadCompleted, HRLN_HTSRV_E_RequestType_JSON, {0, "", nullptr, 0, nullptr}};
const REST_ENDPOINT kEndpoints[] = {
    {"/UPDATEVALUES/", 0, HRLN_HTTP_METHOD_POST, nullptr, &kValues},
};
// Sized from kEndpoints, so a new endpoint row gets its slot without a change here.
REST_ENDPOINT_CONFIG* g_apConfigs[std::size(kEndpoints)] = {};

DrvApp g_values{"HRLN_UpdateValuesApp_Initialize", DRV_LOGIN_USER, kEndpoints, g_apConfigs};
const HRLN_JSON_IF* g_pJson = nullptr;
// Start and stop get this same table, which holds the addresses of the pointers. A service added
// here is therefore looked up and given back without further code.
const HRLN_SERVICE_DEP g_aServices[] = {
    HRLN_Dep("Mem", &g_values.pMem),
    HRLN_Dep("HTTPService", &g_values.pHttp),
    HRLN_Dep("Authentication", &g_values.pAuth),
    HRLN_Dep("HRLN_JSON", &g_pJson),
    HRLN_Dep("QuorvantHTTPSrv", &g_values.pRest),
};

// The run-time timer's point, while the module's facade exists.
class TimerPoint {
public:
    explicit TimerPoint(uint32_t a_unPoint) : m_unPoint(a_unPoint)
    {
        // The facade is fetched once and kept, so that the stop goes to the object that got the
        // start. If there was none at this moment, the destructor sends no stop either.
        m_pFacade = DrvApp_Facade();
        if (m_pFacade != nullptr) {
            m_pFacade->timerStart(m_unPoint);
        }
    }
    ~TimerPoint()
    {
        if (m_pFacade != nullptr) {
            m_pFacade->timerStop(m_unPoint);
        }
    }
    // A copy would stop the same point a second time when it is destroyed.
    TimerPoint(const TimerPoint&) = delete;
    TimerPoint& operator=(const TimerPoint&) = delete;

private:
    uint32_t m_unPoint;
    DriveFacadeIf* m_pFacade = nullptr;
};

// What an entry of the body must hold, as a client is told when it does not.
struct EntryRule {
    const char* strMember;
    const char* strRule;
};
// The range in this and the next text is that of the 16-bit variables AppendValue reads into; text
// and type have to change together.
constexpr EntryRule kNumberRule{"number", "every entry needs a parameter number (a whole number from 0 to 65535)"};
constexpr EntryRule kDoRule{"do", "every entry needs a drive object number (a whole number from 0 to 65535)"};
constexpr EntryRule kIndexRule{"index", "every entry needs the parameter's index as text (0 for a single value)"};

// One answer entry: the display text, or the read's result where it failed.
// *a_ppBroken: the rule an entry that cannot be read breaks.
HRESULT32 AppendValue(HRLN_JSON_PARAM* a_pElement, uint32_t a_unAccess, ContentJsonWriter& a_writer,
                      const EntryRule** a_ppBroken)
{
    uint16_t unParam = 0;
    uint16_t unDo = 0;
    MSTR mstrIndex = MSTR_EMPTY_VIEW();
    // The members are read in a fixed order and the first failure ends the entry. An entry that
    // lacks both "do" and "index" is thus reported for "do".
    HRESULT32 result = g_pJson->GetParamAs(a_pElement, "number", HRLN_VT_UI2, &unParam);
    if (HRLN_IS_ERROR(result)) {
        *a_ppBroken = &kNumberRule;
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "UpdateValuesAppUploadCompleted", DrvApp_ClientFault(result),
                     " Failed: Reading paramNum failed");
    }
    result = g_pJson->GetParamAs(a_pElement, "do", HRLN_VT_UI2, &unDo);
    if (HRLN_IS_ERROR(result)) {
        *a_ppBroken = &kDoRule;
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "UpdateValuesAppUploadCompleted", DrvApp_ClientFault(result),
                     " Failed: reading doNum failed");
    }
    result = g_pJson->GetParamAs(a_pElement, "index", HRLN_VT_BYTESTRING, &mstrIndex);
    if (HRLN_IS_ERROR(result)) {
        *a_ppBroken = &kIndexRule;
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "UpdateValuesAppUploadCompleted", DrvApp_ClientFault(result),
                     " Failed: reading index failed");
    }
    // A copy ends the index text; the body's tree stays as it came.
    const webstl::string index(mstrIndex.strContent != nullptr ? mstrIndex.strContent : "", mstrIndex.unLength);
    // Demanded by getParamValue, but not part of the answer.
    uint16_t unDisplayType = 0;
    webstl::string text;
    uint32_t unResult = 0;
    {
        // The inner block ends the timer right after the read, which keeps the writing of the
        // answer out of the measured time.
        const TimerPoint timer(TIMER_READ);
        unResult = driveSide()->params().getParamValue(unParam, index.c_str(), unDo, unDisplayType, text,
                                                                       a_unAccess, false);
    }
    // Texts go out as strings and failed reads as numbers, so a client can tell a display text "7"
    // from result 7. The member name is empty because array elements have none.
    if (unResult == WEB_ACC_OK) {
        a_writer.writeStringMember("", text.c_str());
    } else {
        a_writer.writeNumberMember("", a_writer.formatUShort(static_cast<uint16_t>(unResult)));
    }
    // Also reached after a failed read: that result is already in the array and the next entry can
    // follow.
    return HRLN_RESULT(ST_OK, MODULE_DRIVE);
}

// The answer array in body order; any element that cannot be read fails the whole request.
HRESULT32 ValuesDocument(HRLN_JSON_PARAM* a_pRoot, uint32_t a_unAccess, webstl::string& a_out, const EntryRule** a_ppBroken)
{
    HRLN_JSON_CURSOR* pCursor = nullptr;
    HRESULT32 result = g_pJson->StartIteration(a_pRoot, &pCursor);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "UpdateValuesAppUploadCompleted", HRLN_RETAG(result, MODULE_DRIVE),
                     " Failed: Starting the iteraion failed");
    }
    // The guard ends the iteration on each return below. It holds the address of pCursor because
    // EndIteration takes the pointer's address, and it is made after the successful start, so a
    // failed start is not ended.
    const std::unique_ptr<HRLN_JSON_CURSOR*, void (*)(HRLN_JSON_CURSOR**)> cursor(
        &pCursor, [](HRLN_JSON_CURSOR** a_pp) { g_pJson->EndIteration(a_pp); });
    HRLN_JSON_PARAM* pElement = nullptr;
    // An empty array answers the not-found status.
    result = g_pJson->GetNextParam(pCursor, nullptr, &pElement);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "UpdateValuesAppUploadCompleted", HRLN_RETAG(result, MODULE_DRIVE),
                     " Failed: Reading the first child failed");
    }
    ContentJsonWriter writer(200);
    writer.openLevel('[', "");
    // An error of the first GetNextParam was handled above; one from a later call counts as the
    // end of the array. With two entries, the first is fetched before the loop, the second at the
    // end of the first pass, and the third call ends the loop.
    while (!HRLN_IS_ERROR(result) && pElement != nullptr) {
        const HRESULT32 appended = AppendValue(pElement, a_unAccess, writer, a_ppBroken);
        if (HRLN_IS_ERROR(appended)) {
            // a_out is assigned after the loop, so a broken entry leaves the caller without half
            // an array.
            return appended;
        }
        // Cleared first, so that a call which leaves the pointer alone ends the loop instead of
        // repeating the last element.
        pElement = nullptr;
        result = g_pJson->GetNextParam(pCursor, nullptr, &pElement);
    }
    writer.closeLevel();
    a_out = writer.str();
    return HRLN_RESULT(ST_OK, MODULE_DRIVE);
}

HRESULT32 UpdateValuesAppUploadCompleted(void*, ECB* a_pECB, HRESULT32 a_resLastError, uint32_t, void* a_pvBody)
{
    HRLN_JSON_PARAM* pRoot = static_cast<HRLN_JSON_PARAM*>(a_pvBody);
    // Set up ahead of the check below so that the early return is covered too. The tree has to
    // last until ValuesDocument is done, since the index texts are views into it.
    const DrvAppJson root(g_pJson, pRoot);
    if (HRLN_IS_ERROR(a_resLastError) || pRoot == nullptr) {
        return DrvApp_FailBody(a_pECB, a_resLastError, "UpdateValuesAppUploadCompleted");
    }
    // The lambda takes the locals by reference and so has to run before this method returns.
    return DrvApp_Guarded(a_pECB,
        [&] {
            const webstl::string token = DrvApp_Token(g_values, a_pECB);
            const TimerPoint timer(TIMER_REQUEST);
            webstl::string document;
            const EntryRule* pBroken = nullptr;
            // The access word is derived once from the token and applies to each entry of the
            // request.
            const HRESULT32 result = ValuesDocument(pRoot, DriveParamsIf::accessWord(token), document, &pBroken);
            // A broken entry also makes result an error. Testing the rule first gives the client
            // the member's name and its rule instead of a bare status.
            if (pBroken != nullptr) {
                return DrvApp_BadMember(a_pECB, pBroken->strMember, pBroken->strRule);
            }
            if (HRLN_IS_ERROR(result)) {
                return DrvApp_Fail(a_pECB, result);
            }
            return DrvApp_Send(a_pECB, document.c_str(), "application/json");
        });
}

HRESULT32 UPDATEVALUES_OnNewRequest(ECB* a_pECB)
{
    return DrvApp_OnRequest(g_values, a_pECB);
}

HRESULT32 cleanUpUpdateValuesApp(uint32_t a_unArg1, uint32_t a_unArg2, const char*)
{
    return DrvApp_Stop(g_values, g_aServices, a_unArg1, a_unArg2);
}

}  // namespace

HRESULT32 HRLN_UpdateValuesApp_Initialize(const char*, const char* a_strApplicationPath, MCB* a_pMCB, uintptr_t a_unParam)
{
    return DrvApp_Start(g_values, g_aServices, a_strApplicationPath, a_pMCB, a_unParam, UPDATEVALUES_OnNewRequest,
                        cleanUpUpdateValuesApp);
}
