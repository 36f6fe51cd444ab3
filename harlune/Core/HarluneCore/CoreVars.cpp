// The core variable provider: its fourteen rows, the start that registers
// them with "VarIF" and writes their values through its own write path, the
// access and info callbacks, the refresh of the time rows and the health answer.
#include "harlune/Core/HarluneCore/CoreVars.h"

#include <cstdio>
#include <cstring>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Core/Services/VarIF/VarIF.h"
#include "harlune/Packages/JSON/Service/Json.h"
#include "harlune/Packages/Hook/Hook.h"

namespace {

constexpr HRESULT32 CVP_OK = HRLN_RESULT(ST_OK, MODULE_CORE);
constexpr HRESULT32 CVP_NULL_PARAM = HRLN_RESULT(ST_NULL_PARAM, MODULE_CORE);
// Per-property results of the access callback.
constexpr HRESULT32 CVP_NO_SUCH_PROPERTY = HRLN_RESULT(ST_ITEM_NO_PROPERTY, MODULE_NONE);
constexpr HRESULT32 CVP_READ_ONLY_PROPERTY = HRLN_RESULT(ST_ITEM_READ_ONLY, MODULE_NONE);
constexpr HRESULT32 CVP_ROW_ALREADY_SET = HRLN_RESULT(ST_DOC_READ_ONLY, MODULE_NONE);

// Every row keeps its value as text, whatever unType says. The type is only reported as the
// DATATYPE property and decides whether the health answer writes the row as a string or as a
// number.
struct ROW {
    const char* strName;
    uint32_t unType;
    const char* strDescription;
};

// These indexes must match the order of HRLN_CVP_g_aRows, and no check here ties the two together:
// ROW_HTTP_PORT is 6 and the seventh table row is "HTTP_PORT". A new row needs an entry here, in
// the table and in HRLN_CVP_g_astrNames, and a larger HRLN_CVP_VARIABLE_COUNT.
enum : uint32_t {
    ROW_SYSTEM_ROOT, ROW_WWW_ROOT, ROW_BUILD, ROW_PLATFORM, ROW_SYSTEM_TIME, ROW_UP_TIME, ROW_HTTP_PORT,
    ROW_ALT_HTTP_PORT, ROW_SSL_PORT, ROW_ALT_SSL_PORT, ROW_VERSION, ROW_TIMEZONE, ROW_TIME, ROW_DATE,
};

// Templates and VarIF clients name these; the order is the rows' index everywhere.
constexpr ROW HRLN_CVP_g_aRows[HRLN_CVP_VARIABLE_COUNT] = {
    {"SystemRoot", HRLN_VT_LPSTR, "System Directory of the Harlune Server"},
    {"WWWRoot", HRLN_VT_LPSTR, "Root Directory of the Harlune Server"},
    {"Harlune_Build", HRLN_VT_LPSTR, "Build and version information"},
    {"Plattform", HRLN_VT_LPSTR, "Harlune hosting platform"},
    {"SystemTime", HRLN_VT_LPSTR, "System Time of the Harlune Server"},
    {"UpTime", HRLN_VT_LPSTR, "Up Time of the Harlune Server"},
    {"HTTP_PORT", HRLN_VT_UI4, "HTTP Port number."},
    {"ALTERNATIVE_HTTP_PORT", HRLN_VT_UI4, "Alternative HTTP Port number. (e.g. for WebDAV)"},
    {"SSL_PORT", HRLN_VT_UI4, "SSL Port number."},
    {"ALTERNATIVE_SSL_PORT", HRLN_VT_UI4, "Alternative SSL Port number."},
    {"Harlune_Version", HRLN_VT_UI4, "Harlune Version as a DWORD"},
    {"TIMEZONE", HRLN_VT_UI2, "Timezone, in +/- Minutes from UTC."},
    {"Time", HRLN_VT_LPSTR, "Current time in format HH:MM:SS"},
    {"Date", HRLN_VT_LPSTR, "Current date in format dd.mm.yyyy"},
};
// The names alone, in row order, because VarIF takes a plain array of strings for the patterns,
// the name filter and the cookie look-up. The position found in this array is used directly as the
// row index, so a swapped entry would answer one variable with another's value.
const char* const HRLN_CVP_g_astrNames[HRLN_CVP_VARIABLE_COUNT] = {
    HRLN_CVP_g_aRows[0].strName,  HRLN_CVP_g_aRows[1].strName,  HRLN_CVP_g_aRows[2].strName,
    HRLN_CVP_g_aRows[3].strName,  HRLN_CVP_g_aRows[4].strName,  HRLN_CVP_g_aRows[5].strName,
    HRLN_CVP_g_aRows[6].strName,  HRLN_CVP_g_aRows[7].strName,  HRLN_CVP_g_aRows[8].strName,
    HRLN_CVP_g_aRows[9].strName,  HRLN_CVP_g_aRows[10].strName, HRLN_CVP_g_aRows[11].strName,
    HRLN_CVP_g_aRows[12].strName, HRLN_CVP_g_aRows[13].strName,
};

// Option codes of the rows taken from the configuration (after the platform's overrides).
struct OPTION_ROW {
    uint32_t unRow;
    uint32_t unOption;
};
constexpr OPTION_ROW HRLN_CVP_g_aOptionRows[] = {
    {ROW_HTTP_PORT, 0x0001000D}, {ROW_ALT_HTTP_PORT, 0x0002000D}, {ROW_SSL_PORT, 0x0003000D},
    {ROW_ALT_SSL_PORT, 0x0004000D}, {ROW_TIMEZONE, 0x00060001},
};
// The rows that HRLN_CVP_UpdateTimeVariables rewrites. PublishRows uses this list to give them a
// record in the first write like the other rows.
constexpr uint32_t TIME_ROWS[] = {ROW_SYSTEM_TIME, ROW_UP_TIME, ROW_TIME, ROW_DATE};

// The properties a read without a property list is answered with, in order.
constexpr uint32_t DEFAULT_PROPERTIES[] = {HRLN_OMU_PROP_VALUE, HRLN_OMU_PROP_QUALITY, HRLN_OMU_PROP_TIMESTAMP,
                                           HRLN_OMU_PROP_ACCESSRIGHTS, HRLN_OMU_PROP_DESCRIPTION,
                                           HRLN_OMU_PROP_DATATYPE, HRLN_OMU_PROP_SCANRATE};

const HRLN_VARIF_IF* HRLN_CVP_g_pVarIF = nullptr;
const HRLN_TIMER_IF* HRLN_CVP_g_pTimer = nullptr;
const HRLN_HOOK_IF* HRLN_CVP_g_pHook = nullptr;
HRLN_HOOK_CALL_HANDLE HRLN_CVP_g_hHealth = nullptr;
// The health subscription follows the Hook service whenever it registers.
const HRLN_SERVICE_DEP HRLN_CVP_g_aServices[] = {
    HRLN_Dep("Timer", &HRLN_CVP_g_pTimer),
    HRLN_Dep("VarIF", &HRLN_CVP_g_pVarIF),
    HRLN_Dep("Hook", &HRLN_CVP_g_pHook, HRLN_DEP_WHEN_REGISTERED),
};
// Null while the provider is not registered. The access callback passes it to GetCookieValue to
// find its own records, and HRLN_CVP_Shutdown tests it before deleting the provider.
HRLN_VARIF_HANDLE HRLN_CVP_g_hProvider = nullptr;
// The zero point of UpTime, taken once in HRLN_InitHarluneBasicVars before the rows are published.
HRLN_TIME HRLN_CVP_g_tStart = {};
// The value store behind the read, write and health paths. An empty text means "not set yet" and
// is what lets WriteProperty accept a value.
char HRLN_CVP_g_aachText[HRLN_CVP_VARIABLE_COUNT][HRLN_CVP_TEXT_SIZE];
// Changed only by a written TIMESTAMP property after the start has initialised them. The refresh
// of the time rows leaves them alone, so a new Time text does not bring a new stamp.
HRLN_TIME_PACKED HRLN_CVP_g_aStamps[HRLN_CVP_VARIABLE_COUNT];
uint8_t HRLN_CVP_g_abyBrowse[HRLN_CVP_VARIABLE_COUNT];
// The one-byte ACCESSRIGHTS answer of each row, set to 1 for all rows at start.
uint8_t HRLN_CVP_g_abyProperty5[HRLN_CVP_VARIABLE_COUNT];

// Cuts a text that is too long to HRLN_CVP_TEXT_SIZE - 1 bytes and adds the terminator itself, so
// the source need not be terminated. The source must not overlap the row's own buffer, because
// memcpy does not allow that.
void SetText(uint32_t a_unRow, const char* a_str, size_t a_unLength)
{
    const size_t unCopy = a_unLength < HRLN_CVP_TEXT_SIZE - 1 ? a_unLength : HRLN_CVP_TEXT_SIZE - 1;
    std::memcpy(HRLN_CVP_g_aachText[a_unRow], a_str, unCopy);
    HRLN_CVP_g_aachText[a_unRow][unCopy] = '\0';
}

// Emptying the texts also reopens the rows for writing. Without this at start, values left from an
// earlier run in the same process would make WriteProperty refuse the new ones.
void ClearTexts()
{
    std::memset(HRLN_CVP_g_aachText, 0, sizeof(HRLN_CVP_g_aachText));
}

// Rows 4, 5, 12 and 13 from the clock: system time, up time, local time and date.
void HRLN_CVP_UpdateTimeVariables()
{
    // Needs the Timer table bound and HRLN_CVP_g_tStart set. The texts are written straight into
    // the store, past WriteProperty, which would refuse a row that already holds text.
    const HRLN_TIMER_IF* pTimer = HRLN_CVP_g_pTimer;
    HRLN_TIME now = {};
    pTimer->GetSystemTime(&now);
    int32_t nUpMs = 0;
    pTimer->DiffTicks(&now, &HRLN_CVP_g_tStart, 1, &nUpMs);
    uint32_t unRest = static_cast<uint32_t>(nUpMs);
    char achUp[101];
    size_t unUsed = 0;
    // Each step divides by the unit and passes the remainder on. For example, 93784000 ms gives 1
    // day with 7384000 left, 2 hours with 184000 left, 3 minutes with 4000 left, then 4 seconds:
    // "1 D, 2 H, 3 M, 4 S". Milliseconds below a full second are dropped.
    static constexpr uint32_t UNITS_MS[] = {86400000, 3600000, 60000, 1000};
    static constexpr const char* UNIT_TEXTS[] = {" D, ", " H, ", " M, ", " S"};
    for (uint32_t i = 0; i < 4; ++i) {
        // The return value of snprintf moves the write position. It can be added unchecked because
        // even the largest 32-bit count gives only "49 D, " and three two-digit parts, far below
        // the 101 bytes.
        unUsed += static_cast<size_t>(std::snprintf(achUp + unUsed, sizeof(achUp) - unUsed, "%u%s",
                                                    static_cast<unsigned>(unRest / UNITS_MS[i]), UNIT_TEXTS[i]));
        unRest %= UNITS_MS[i];
    }
    SetText(ROW_UP_TIME, achUp, std::strlen(achUp));
    uint32_t unSize = HRLN_CVP_TEXT_SIZE;
    // SystemTime is formed from the unconverted clock value, while Time and Date below use the
    // local one, so the rows can differ by the zone offset.
    pTimer->CTime(&now, HRLN_CVP_g_aachText[ROW_SYSTEM_TIME], &unSize);
    // Without a configured zone the local time is UTC.
    int32_t nZone = 0, nIsDst = 0, nDstMinutes = 0;
    HRLN_TIME local = now;
    if (HRLN_IS_SUCCESS(pTimer->GetTimeZone(&nZone, &nIsDst, &nDstMinutes, nullptr))) {
        pTimer->UTCtoLocalTime(&now, nZone, nIsDst, nDstMinutes, &local);
    }
    std::snprintf(HRLN_CVP_g_aachText[ROW_TIME], HRLN_CVP_TEXT_SIZE, "%02d:%02d:%02d", local.nHour, local.nMinute,
                  local.nSecond);
    // Day and month count from zero and the year from HRLN_TIME_BASE_YEAR. A stored day 0 and
    // month 11 therefore print as "01.12.".
    std::snprintf(HRLN_CVP_g_aachText[ROW_DATE], HRLN_CVP_TEXT_SIZE, "%02d.%02d.%04d", local.nDay + 1, local.nMonth + 1,
                  local.nYear + HRLN_TIME_BASE_YEAR);
}

// The configured value of an option row, in decimal; the time zone keeps its sign.
void OptionText(uint32_t a_unOption, char* a_strBuffer, uint32_t a_unSize)
{
    // Scalars are answered in the option word (a wider word is zero- or sign-extended).
    uint64_t unOption = 0;
    if (HRLN_g_pMCB->GetConfigOption == nullptr ||
        HRLN_IS_ERROR(HRLN_g_pMCB->GetConfigOption(a_unOption, &unOption, nullptr))) {
        // A failed call may have touched the word, so it is set back to zero. The row then gets
        // the text "0", which is not empty and so counts as set.
        unOption = 0;
    }
    // Only the low 32 bits are kept and read as signed, which makes zero- and sign-extended words
    // agree: both 0x00000000FFFFFFC4 and 0xFFFFFFFFFFFFFFC4 become "-60".
    HRLN_itoa(static_cast<int32_t>(static_cast<uint32_t>(unOption)), a_strBuffer, a_unSize, 10);
}

// ---- the access callback ------------------------------------------------------------------------

// A read of one property of a row.
void ReadProperty(HRLN_OMU_PROPERTY* a_pProperty, uint32_t a_unRow)
{
    const HRLN_VARIF_IF* varif = HRLN_CVP_g_pVarIF;
    const ROW& row = HRLN_CVP_g_aRows[a_unRow];
    const uint32_t unZero = 0;
    const uint32_t unScanRate = 1000;
    const uint32_t unId = a_pProperty->unPropId;
    switch (unId) {
    case HRLN_OMU_PROP_DATATYPE: varif->InitProperty(a_pProperty, unId, &row.unType, 4, HRLN_VT_I4, 0); break;
    case HRLN_OMU_PROP_VALUE: {
        const char* strText = HRLN_CVP_g_aachText[a_unRow];
        // The value goes out as text for numeric rows too, and a client learns the declared type
        // from DATATYPE. The length leaves out the terminator, unlike the one HRLN_SetCoreVariable
        // passes.
        varif->InitProperty(a_pProperty, unId, strText, static_cast<uint32_t>(std::strlen(strText)), HRLN_VT_LPSTR, 1);
        break;
    }
    case HRLN_OMU_PROP_QUALITY: varif->InitProperty(a_pProperty, unId, &unZero, 4, HRLN_VT_I4, 0); break;
    case HRLN_OMU_PROP_TIMESTAMP:
        varif->InitProperty(a_pProperty, unId, &HRLN_CVP_g_aStamps[a_unRow], sizeof(HRLN_TIME_PACKED), HRLN_VT_DATETIME, 1);
        break;
    case HRLN_OMU_PROP_ACCESSRIGHTS:
        varif->InitProperty(a_pProperty, unId, &HRLN_CVP_g_abyProperty5[a_unRow], 1, HRLN_VT_I1, 0);
        break;
    case HRLN_OMU_PROP_SCANRATE: varif->InitProperty(a_pProperty, unId, &unScanRate, 4, HRLN_VT_I4, 0); break;
    case HRLN_OMU_PROP_DESCRIPTION:
        varif->InitProperty(a_pProperty, unId, row.strDescription, static_cast<uint32_t>(std::strlen(row.strDescription)),
                            HRLN_VT_LPSTR, 1);
        break;
    // Left untouched with the status 0 that the callback has just set, instead of falling into the
    // error below.
    case HRLN_OMU_PROP_FREE: break;
    default: a_pProperty->hrStatus = CVP_NO_SUCH_PROPERTY; break;
    }
}

// A write: a row's text only while it is empty, its time stamp always.
void WriteProperty(HRLN_VARIF_TRANSPORT* a_pTransport, uint32_t a_unItem, HRLN_OMU_PROPERTY* a_pProperty, uint32_t a_unRow)
{
    const HRLN_VARIF_IF* varif = HRLN_CVP_g_pVarIF;
    void* pRaw = nullptr;
    uint32_t unLength = 0;
    switch (a_pProperty->unPropId) {
    case HRLN_OMU_PROP_VALUE:
        // The first non-empty text wins. Only this property is refused, so a TIMESTAMP in the same
        // record is still stored. Writing an empty text leaves the row open for a later write.
        if (HRLN_CVP_g_aachText[a_unRow][0] != '\0') {
            a_pProperty->hrStatus = CVP_ROW_ALREADY_SET;
            a_pTransport->phrItemErrors[a_unItem] = CVP_ROW_ALREADY_SET;
            return;
        }
        varif->ConvertValue(&a_pProperty->value, HRLN_VT_LPSTR);
        if (HRLN_IS_SUCCESS(varif->GetRawValue(&a_pProperty->value, &pRaw, &unLength)) && pRaw != nullptr) {
            // The raw length may include the terminator, as it does for values from
            // HRLN_SetCoreVariable. SetText copies it as an ordinary byte and the stored text
            // still ends in the same place.
            SetText(a_unRow, static_cast<const char*>(pRaw), unLength);
        }
        return;
    case HRLN_OMU_PROP_TIMESTAMP:
        varif->ConvertValue(&a_pProperty->value, HRLN_VT_DATETIME);
        // The size is checked because the copy below has a fixed length: a shorter value would be
        // read past its end. A value that fails the test leaves the old stamp in place.
        if (HRLN_IS_SUCCESS(varif->GetRawValue(&a_pProperty->value, &pRaw, &unLength)) && pRaw != nullptr &&
            unLength == sizeof(HRLN_TIME_PACKED)) {
            std::memcpy(&HRLN_CVP_g_aStamps[a_unRow], pRaw, sizeof(HRLN_TIME_PACKED));
        }
        return;
    default: a_pProperty->hrStatus = CVP_READ_ONLY_PROPERTY; return;
    }
}

// Handles a whole transport in one call: it refreshes the time rows, picks out the records that
// belong to this provider, and sends each property to ReadProperty or WriteProperty. Results are
// left in the properties and, for a refused text, in phrItemErrors. The return value is CVP_OK
// even when single properties failed, so callers must look at those.
HRESULT32 HRLN_AccessSystemVariables(void* /*a_pCookie*/, HRLN_VARIF_TRANSPORT* a_pTransport)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pTransport);
    const uint32_t unMode = a_pTransport->unMode & HRLN_VARIF_MODE_ACCESS_MASK;
    if (unMode == HRLN_VARIF_MODE_RELEASE) {
        return CVP_OK;  // nothing is kept per record
    }
    // Done before writes as well, so the time rows already hold text when a write reaches them and
    // only their stamps can be changed from outside.
    HRLN_CVP_UpdateTimeVariables();
    // Modes 1 and 3 read; every other mode writes.
    const bool bRead = (unMode & 0x0D) == 0x01;
    const HRLN_VARIF_IF* varif = HRLN_CVP_g_pVarIF;
    for (uint32_t i = 0; i < a_pTransport->unCount; ++i) {
        uint32_t unRow = 0;
        if (HRLN_IS_ERROR(varif->GetCookieValue(a_pTransport, i, HRLN_CVP_g_hProvider, HRLN_CVP_g_astrNames,
                                                HRLN_CVP_VARIABLE_COUNT, &unRow))) {
            continue;  // another provider's, or answered already
        }
        HRLN_OMU_PROPERTIES& list = a_pTransport->parrProperties[i];
        // Only a plain read without a list gets the default properties. If the list cannot be
        // created it stays null, which the loop below tests, so the record is passed over.
        if (unMode == HRLN_VARIF_MODE_READ && list.parr_Property == nullptr &&
            HRLN_IS_SUCCESS(varif->CreateResponseProperties(&list, sizeof(DEFAULT_PROPERTIES) / sizeof(uint32_t)))) {
            for (uint32_t k = 0; k < list.unCount; ++k) {
                varif->SetPropertyType(&list.parr_Property[k], DEFAULT_PROPERTIES[k]);
            }
        }
        for (uint32_t k = 0; list.parr_Property != nullptr && k < list.unCount; ++k) {
            HRLN_OMU_PROPERTY* pProperty = &list.parr_Property[k];
            // Cleared first, because the branches below set a status only when they refuse
            // something.
            pProperty->hrStatus = 0;
            if (!bRead) {
                WriteProperty(a_pTransport, i, pProperty, unRow);
            } else if (pProperty->unPropId == HRLN_OMU_PROP_NONE) {
                pProperty->hrStatus = CVP_NO_SUCH_PROPERTY;
            } else if (list.bOwned != 0) {
                // Reached only for a list marked as owned. In other lists a property with a real
                // id keeps its content and the status 0.
                ReadProperty(pProperty, unRow);
            }
        }
    }
    // Called once after the loop, on the caller's thread, even when no record belonged to this
    // provider. A release returns earlier and does not get here.
    if (a_pTransport->fpCompletionCB != nullptr) {
        a_pTransport->fpCompletionCB(a_pTransport->pCompletionCookie, a_pTransport);
    }
    return CVP_OK;
}

HRESULT32 HRLN_CVP_InfoCB(void* /*a_pCookie*/, HRLN_STRARG a_mstrPattern, uint32_t a_unMode, uint32_t a_unOffset,
                          uint32_t a_unMaximum, MSTR** a_pamstrOutVarNames, MSTR*** a_pamstrOutVarPathNames,
                          uint8_t** a_ppbyOutBrowseInfos, uint32_t* a_punVarNameCount)
{
    // The filter works on the static names and browse flags alone, so listing variables neither
    // refreshes the time rows nor reads any value.
    const HRESULT32 hr = HRLN_CVP_g_pVarIF->FilterVarnames(
        HRLN_CVP_g_astrNames, HRLN_CVP_VARIABLE_COUNT, a_mstrPattern, a_unMode, HRLN_CVP_g_abyBrowse, "/", a_unOffset,
        a_unMaximum, a_pamstrOutVarNames, a_pamstrOutVarPathNames, a_ppbyOutBrowseInfos, a_punVarNameCount);
    return HRLN_RETAG(hr, MODULE_CORE);
}

// ---- the health answer ------------------------------------------------------------------------------

HRESULT32 HRLN_CVP_HealthCB(HRLN_HOOK_CALL_HANDLE, uint32_t a_unReason, void*, void* a_pvData)
{
    // Tested before a_pvData is cast, since only a raised hook is taken to carry a health request.
    if (a_unReason != HRLN_HOOK_REASON_RAISED) {
        return CVP_OK;
    }
    HRLN_HEALTH_INFO_REQUEST* pRequest = static_cast<HRLN_HEALTH_INFO_REQUEST*>(a_pvData);
    HRLN_GUARD_PTR(MODULE_CORE, pRequest);
    HRLN_GUARD_PTR(MODULE_CORE, pRequest->pJson);
    const HRLN_JSON_IF* json = pRequest->pJson;
    HRLN_JSON_WRITER* hWriter = nullptr;
    const HRESULT32 hrCreate = json->Writer_Create(&hWriter, nullptr, nullptr, 0);
    if (HRLN_IS_ERROR(hrCreate)) {
        return hrCreate;
    }
    HRLN_CVP_UpdateTimeVariables();
    json->Writer_BeginNode(hWriter, nullptr, HRLN_JSON_E_Type_Object);
    for (uint32_t i = 0; i < HRLN_CVP_VARIABLE_COUNT; ++i) {
        const ROW& row = HRLN_CVP_g_aRows[i];
        if (row.unType == HRLN_VT_LPSTR) {
            json->Writer_WriteStringNode(hWriter, row.strName, HRLN_CVP_g_aachText[i]);
        } else {
            // Ports, version and time zone go out as numbers.
            int32_t nValue = 0;
            // The stored decimal text is parsed back. The preset 0 is what goes out if the row is
            // still empty and the conversion writes nothing.
            HRLN_g_pMCB->pString->ToLong(HRLN_CVP_g_aachText[i], &nValue, nullptr);
            json->Writer_WriteLongNode(hWriter, row.strName, nValue);
        }
    }
    json->Writer_EndNode(hWriter, HRLN_JSON_E_Type_Object);
    pRequest->NameSection(pRequest, "harlune", nullptr);
    // The finished writer is handed to the request and is not released here, so it must not be
    // used after this call.
    pRequest->AddWriter(pRequest, "info", hWriter);
    return HRLN_RETAG(hrCreate, MODULE_CORE);
}

HRESULT32 HRLN_CVP_HookLoaded(HRLN_STRARG a_strServiceName, const void* a_pTable, void*, uintptr_t)
{
    // HRLN_SVC_Bind has to store the table first, because the subscription below goes through
    // HRLN_CVP_g_pHook. A null table, or a name that is not in the dependency list, is ignored
    // without an error.
    if (a_pTable == nullptr || HRLN_SVC_Bind(HRLN_CVP_g_aServices, a_strServiceName, a_pTable) == nullptr) {
        return CVP_OK;
    }
    HRLN_CVP_g_pHook->SubscribeByName("GetHealthInfo", HRLN_CVP_HealthCB, nullptr, &HRLN_CVP_g_hHealth);
    return CVP_OK;
}

// Registration, then the values, written through the provider's own write path.
HRESULT32 PublishRows(HRLN_STRARG a_strSystemRoot, HRLN_STRARG a_strWWWRoot)
{
    const HRLN_VARIF_IF* varif = HRLN_CVP_g_pVarIF;
    HRLN_VARIF_PROVIDER_INFO info = {};
    info.mstrProviderName = MSTR_View("Harlune");
    info.unPatternCount = HRLN_CVP_VARIABLE_COUNT;
    info.astrPatterns = HRLN_CVP_g_astrNames;
    info.fpAccessCB = HRLN_AccessSystemVariables;
    info.fpInfoCB = HRLN_CVP_InfoCB;
    // Registration comes first because the handle it returns is needed to direct the write below.
    // On failure the handle is reset to null so that the shutdown does not try to delete a
    // provider.
    HRESULT32 hr = varif->AddVarProvider(&info, &HRLN_CVP_g_hProvider);
    if (HRLN_IS_ERROR(hr)) {
        HRLN_CVP_g_hProvider = nullptr;
        HRLN_FAIL(HRLN_LVL_ERROR, hr, " Failed: Cannot register the core variables.\n");
    }
    HRLN_VARIF_TRANSPORT* pTransport = nullptr;
    // One record for each row, so record index and row index are the same, with two properties
    // each for the time stamp and the value that HRLN_SetCoreVariable fills in.
    hr = varif->InitTransport(&pTransport, nullptr, HRLN_CVP_VARIABLE_COUNT, 2, HRLN_VARIF_MODE_WRITE);
    if (HRLN_IS_ERROR(hr)) {
        HRLN_BAILOUT(HRLN_LVL_ERROR, hr, " Failed: Cannot initialize transport struct.\n");
        if (pTransport != nullptr) {
            varif->CleanupTransport(&pTransport);
        }
        return hr;
    }
    // A root of either kind becomes a terminated text first.
    char achRoot[HRLN_CVP_TEXT_SIZE];
    const HRLN_STRARG astrRoots[] = {a_strSystemRoot, a_strWWWRoot};
    for (uint32_t i = 0; i < 2; ++i) {
        // The length is capped one below the buffer size to leave room for the terminator. The
        // copy is skipped for length 0, when there may be no source pointer to read from.
        const uint32_t unLength = MSTR_Len(astrRoots[i]) < sizeof(achRoot) - 1 ? MSTR_Len(astrRoots[i]) : sizeof(achRoot) - 1;
        if (unLength != 0) {
            std::memcpy(achRoot, MSTR_Raw(astrRoots[i]), unLength);
        }
        achRoot[unLength] = '\0';
        HRLN_SetCoreVariable(pTransport, i == 0 ? ROW_SYSTEM_ROOT : ROW_WWW_ROOT, achRoot);
    }
    HRLN_SetCoreVariable(pTransport, ROW_BUILD, HRLN_BUILD_TEXT);
    HRLN_SetCoreVariable(pTransport, ROW_PLATFORM, "PC Based");
    HRLN_CVP_UpdateTimeVariables();
    // These texts are already in the store, so WriteProperty refuses the values and the write
    // brings these rows only their time stamps.
    for (const uint32_t unRow : TIME_ROWS) {
        HRLN_SetCoreVariable(pTransport, unRow, HRLN_CVP_g_aachText[unRow]);
    }
    // Room for the longest 32-bit decimal: a sign, ten digits and the terminator, as in
    // "-2147483648".
    char achNumber[12];
    for (const OPTION_ROW& option : HRLN_CVP_g_aOptionRows) {
        OptionText(option.unOption, achNumber, sizeof(achNumber));
        HRLN_SetCoreVariable(pTransport, option.unRow, achNumber);
    }
    HRLN_itoa(static_cast<int32_t>(HRLN_VERSION_DWORD), achNumber, sizeof(achNumber), 10);
    HRLN_SetCoreVariable(pTransport, ROW_VERSION, achNumber);
    varif->SetProviderHandle(pTransport, HRLN_CVP_g_hProvider);
    // The result is not evaluated, since the refused time texts are an expected part of this
    // write. The start counts as successful once the write has been sent.
    varif->AccessVars(pTransport);
    varif->CleanupTransport(&pTransport);
    return CVP_OK;
}

}  // namespace

// Fills one record of a transport and stores nothing itself: the row changes only when the
// transport is passed to AccessVars. The index selects both the row name and the record, so the
// records must be in row order with at least two properties each; otherwise CVP_NULL_PARAM is
// returned.
HRESULT32 HRLN_SetCoreVariable(HRLN_VARIF_TRANSPORT* a_pTransport, uint32_t a_unIndex, const char* a_strValue)
{
    HRLN_GUARD_PTR(MODULE_CORE, a_pTransport);
    HRLN_GUARD_PTR(MODULE_CORE, a_strValue);
    if (a_unIndex >= HRLN_CVP_VARIABLE_COUNT || a_unIndex >= a_pTransport->unCount ||
        a_pTransport->parrProperties[a_unIndex].unCount < 2) {
        return CVP_NULL_PARAM;
    }
    const HRLN_VARIF_IF* varif = HRLN_CVP_g_pVarIF;
    HRLN_TIME_PACKED now = {};
    HRLN_CVP_g_pTimer->InitP(&now);
    HRLN_CVP_g_pTimer->GetSystemTimeP(&now);
    HRLN_OMU_PROPERTY* aProperties = a_pTransport->parrProperties[a_unIndex].parr_Property;
    varif->InitProperty(&aProperties[0], HRLN_OMU_PROP_TIMESTAMP, &now, sizeof(now), HRLN_VT_DATETIME, 0);
    varif->InitProperty(&aProperties[1], HRLN_OMU_PROP_VALUE, a_strValue, static_cast<uint32_t>(std::strlen(a_strValue) + 1),
                        HRLN_VT_LPSTR, 0);
    // The old name is freed before the copy replaces the pointer, so a second call for the same
    // record does not lose a string.
    HRLN_g_pMCB->pString->Free(&a_pTransport->amstrVarNames[a_unIndex]);
    return HRLN_RETAG(HRLN_g_pMCB->pString->Copy(HRLN_CVP_g_aRows[a_unIndex].strName, &a_pTransport->amstrVarNames[a_unIndex]),
                      MODULE_CORE);
}

// The order matters: services first, then flags, stamps, start time and empty texts, and
// PublishRows last, because its write runs through the access callback, which uses all of them.
HRESULT32 HRLN_InitHarluneBasicVars(HRLN_STRARG a_strSystemRoot, HRLN_STRARG a_strWWWRoot)
{
    if (HRLN_g_pMCB == nullptr) {
        return HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_NONE);
    }
    // Cleared before the look-up, because HRLN_CVP_HookLoaded stores the subscription here as soon
    // as Hook is bound. Clearing it afterwards could lose a live handle.
    HRLN_CVP_g_hHealth = nullptr;
    HRLN_CVP_g_hProvider = nullptr;
    // Timer and VarIF now; the Hook service whenever it registers.
    const HRESULT32 hrLookUp = HRLN_SVC_LookUp(HRLN_g_pMCB, HRLN_CVP_g_aServices, __func__, HRLN_CVP_HookLoaded);
    if (HRLN_IS_ERROR(hrLookUp)) {
        return hrLookUp;
    }
    std::memset(HRLN_CVP_g_abyBrowse, HRLN_VARIF_BROWSE_2, sizeof(HRLN_CVP_g_abyBrowse));
    std::memset(HRLN_CVP_g_abyProperty5, 1, sizeof(HRLN_CVP_g_abyProperty5));
    for (HRLN_TIME_PACKED& stamp : HRLN_CVP_g_aStamps) {
        HRLN_CVP_g_pTimer->InitP(&stamp);
    }
    HRLN_CVP_g_tStart = HRLN_TIME{};
    ClearTexts();
    HRLN_CVP_g_pTimer->GetSystemTime(&HRLN_CVP_g_tStart);
    const HRESULT32 hr = PublishRows(a_strSystemRoot, a_strWWWRoot);
    // On success the code of the look-up is returned rather than a plain CVP_OK, so anything it
    // reports beyond success reaches the caller.
    return HRLN_IS_ERROR(hr) ? hr : hrLookUp;
}

// Undoes the start in reverse: the health subscription and the provider go first, because both
// calls need the service tables that HRLN_SVC_FreeAll gives back. The null tests also let it run
// after a start that stopped halfway.
HRESULT32 HRLN_CVP_Shutdown()
{
    if (HRLN_CVP_g_hHealth != nullptr && HRLN_CVP_g_pHook != nullptr) {
        HRLN_CVP_g_pHook->Unsubscribe(&HRLN_CVP_g_hHealth);
    }
    HRLN_CVP_g_hHealth = nullptr;
    if (HRLN_CVP_g_hProvider != nullptr && HRLN_CVP_g_pVarIF != nullptr) {
        HRLN_CVP_g_pVarIF->DeleteVarProvider(HRLN_CVP_g_hProvider);
    }
    HRLN_CVP_g_hProvider = nullptr;
    HRLN_SVC_FreeAll(HRLN_g_pMCB, HRLN_CVP_g_aServices);
    // Emptied last, after the callbacks that read the texts have been withdrawn.
    ClearTexts();
    return CVP_OK;
}
