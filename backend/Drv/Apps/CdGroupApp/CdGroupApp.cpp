#include "backend/Drv/Apps/CdGroupApp/CdGroupApp.h"

#include <cstdio>
#include <cstring>

#include "backend/Drv/Apps/AppFrame/DrvAppFrame.h"
#include "backend/cci/src/CciInterpreter.h"
#include "backend/utils/src/base/CdBuilder.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Packages/JSON/Service/Json.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

constexpr HRESULT32 CD_OK = HRLN_RESULT(ST_OK, MODULE_DRIVE);
constexpr HRESULT32 UNRESOLVED = HRLN_RESULT(ST_MALFORMED, MODULE_DRIVE);
constexpr HRESULT32 NOT_WRITTEN = HRLN_RESULT(ST_OPEN_FAILED, MODULE_DRIVE);
constexpr uint32_t REFERENCE_WORDS = 4;

DrvApp g_cd{"HRLN_CdGroupApp_Initialize", DRV_LOGIN_ADMIN, {}, {}};
const HRLN_JSON_IF* g_pJson = nullptr;
const HRLN_SERVICE_DEP g_aServices[] = {
    HRLN_Dep("Mem", &g_cd.pMem),
    HRLN_Dep("HTTPService", &g_cd.pHttp),
    HRLN_Dep("HRLN_JSON", &g_pJson),
    HRLN_Dep("Authentication", &g_cd.pAuth),
    HRLN_Dep("QuorvantHTTPSrv", &g_cd.pRest),
};

// The one request that waits for its download, and the document it gave.
struct CdState {
    ECB* pStored = nullptr;
    HRLN_JSON_PARAM* pDoc = nullptr;
    webstl::string token;
};
std::unique_ptr<CdState> g_pState;

void FreeDocument()
{
    if (g_pState->pDoc != nullptr) {
        g_pJson->DeleteParam(&g_pState->pDoc);
    }
}

// The element type of a numeric value type code.
uint32_t JsonTypeOf(int32_t a_nCode, uint32_t* a_punBytes)
{
    struct Map {
        int32_t nCode;
        uint32_t unJsonType;
        uint32_t unBytes;
    };
    static constexpr Map kMap[] = {
        {ACX_VT_I8, HRLN_VT_I1, 1},  {ACX_VT_I16, HRLN_VT_I2, 2},  {ACX_VT_I32, HRLN_VT_I4, 4}, {ACX_VT_U8, HRLN_VT_UI1, 1},
        {ACX_VT_U16, HRLN_VT_UI2, 2}, {ACX_VT_U32, HRLN_VT_UI4, 4}, {ACX_VT_F32, HRLN_VT_R4, 4},
    };
    for (const Map& m : kMap) {
        if (m.nCode == a_nCode) {
            *a_punBytes = m.unBytes;
            return m.unJsonType;
        }
    }
    return HRLN_VT_EMPTY;
}

// Four unsigned 16-bit words: the node itself, or its member a_strName.
HRESULT32 ParseBicoParameterJson(HRLN_JSON_PARAM* a_pNode, const char* a_strName, uint16_t (&a_aunWords)[REFERENCE_WORDS])
{
    HRLN_JSON_PARAM* pArray = a_pNode;
    if (a_strName != nullptr && (HRLN_IS_ERROR(g_pJson->GetParam(a_pNode, a_strName, &pArray)) || pArray == nullptr)) {
        HRLN_FAIL(HRLN_LVL_PARAM, UNRESOLVED, " Failed: cannot get array of param data");
    }
    uint32_t unCount = 0;
    if (g_pJson->GetType(pArray) != HRLN_JSON_E_Type_Array || HRLN_IS_ERROR(g_pJson->GetArrayLength(pArray, &unCount))) {
        HRLN_FAIL(HRLN_LVL_PARAM, UNRESOLVED, " Failed: cannot get array of param data");
    }
    if (unCount != REFERENCE_WORDS) {
        HRLN_FAIL(HRLN_LVL_PARAM, UNRESOLVED,
                  "NUM_OF_PARAMETER_ELEMENTS == unCount was FALSE:\n    number of elements is not correct");
    }
    for (uint32_t i = 0; i < REFERENCE_WORDS; ++i) {
        HRLN_JSON_PARAM* pWord = nullptr;
        if (HRLN_IS_ERROR(g_pJson->GetArrayElement(pArray, i, &pWord)) || pWord == nullptr ||
            HRLN_IS_ERROR(g_pJson->GetRawParam(pWord, HRLN_VT_UI2, &a_aunWords[i]))) {
            HRLN_FAIL(HRLN_LVL_PARAM, UNRESOLVED, " Failed: cannot get array of param data");
        }
    }
    return CD_OK;
}

// The connections of a "B" data point, one 32-byte record each.
HRESULT32 ParseBicoJson(CdBuilder& a_cd, HRLN_JSON_PARAM* a_pPoint, const char* a_strName)
{
    HRLN_JSON_PARAM* pValue = nullptr;
    if (HRLN_IS_ERROR(g_pJson->GetParam(a_pPoint, "Value", &pValue)) || pValue == nullptr) {
        a_cd.addNumberOfConnections(a_strName, nullptr, 0);
        return CD_OK;
    }
    uint32_t unCount = 0;
    if (HRLN_IS_ERROR(g_pJson->GetArrayLength(pValue, &unCount))) {
        HRLN_FAIL(HRLN_LVL_PARAM, UNRESOLVED, " Failed: cannot get length");
    }
    webstl::vector<uint8_t> records(static_cast<size_t>(unCount) * CdBuilder::BICO_RECORD, 0);
    for (uint32_t i = 0; i < unCount; ++i) {
        HRLN_JSON_PARAM* pElement = nullptr;
        g_pJson->GetArrayElement(pValue, i, &pElement);
        uint16_t aunSink[REFERENCE_WORDS] = {};
        uint16_t aunSource[REFERENCE_WORDS] = {};
        uint8_t bySpare = 0;
        if (pElement == nullptr || HRLN_IS_ERROR(ParseBicoParameterJson(pElement, nullptr, aunSink))) {
            if (pElement == nullptr || HRLN_IS_ERROR(ParseBicoParameterJson(pElement, "sink", aunSink))) {
                HRLN_FAIL(HRLN_LVL_PARAM, UNRESOLVED, " Failed: cannot parse bico sink");
            }
            if (HRLN_IS_ERROR(ParseBicoParameterJson(pElement, "source", aunSource))) {
                std::memset(aunSource, 0, sizeof(aunSource));
            }
            HRLN_JSON_PARAM* pSpare = nullptr;
            if (!HRLN_IS_ERROR(g_pJson->GetParam(pElement, "spare", &pSpare)) && pSpare != nullptr &&
                HRLN_IS_ERROR(g_pJson->GetRawParam(pSpare, HRLN_VT_UI1, &bySpare))) {
                HRLN_FAIL(HRLN_LVL_PARAM, UNRESOLVED, " Failed: invalid spare value");
            }
        }
        CdBuilder::makeBicoRecord(records.data() + static_cast<size_t>(i) * CdBuilder::BICO_RECORD, aunSink, aunSource,
                                  bySpare);
    }
    a_cd.addNumberOfConnections(a_strName, records.data(), static_cast<uint32_t>(records.size()));
    return CD_OK;
}

// The "Values" array of a numeric data point; false when the member is not
// an array of values that fit the type.
bool ParseArray(CdBuilder& a_cd, HRLN_JSON_PARAM* a_pPoint, const char* a_strName, int32_t a_nCode, bool* a_pbWritten)
{
    uint32_t unBytes = 0;
    const uint32_t unJsonType = JsonTypeOf(a_nCode, &unBytes);
    HRLN_JSON_PARAM* pValues = nullptr;
    uint32_t unCount = 0;
    if (unJsonType == HRLN_VT_EMPTY || HRLN_IS_ERROR(g_pJson->GetParam(a_pPoint, "Values", &pValues)) || pValues == nullptr ||
        HRLN_IS_ERROR(g_pJson->GetArrayLength(pValues, &unCount))) {
        return false;
    }
    webstl::vector<uint8_t> values(static_cast<size_t>(unCount) * unBytes, 0);
    for (uint32_t i = 0; i < unCount; ++i) {
        HRLN_JSON_PARAM* pElement = nullptr;
        if (HRLN_IS_ERROR(g_pJson->GetArrayElement(pValues, i, &pElement)) || pElement == nullptr ||
            HRLN_IS_ERROR(g_pJson->GetRawParam(pElement, unJsonType, values.data() + static_cast<size_t>(i) * unBytes))) {
            HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "ParseArray", UNRESOLVED, " Failed: Cannot parse array.");
            return false;
        }
    }
    *a_pbWritten = a_cd.addDataArrayTag(a_strName, a_nCode, values.data(), unCount);
    if (!*a_pbWritten) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "ParseArray", HRLN_RESULT(ST_NULL_PARAM, MODULE_DRIVE),
                        "cdBuilder.addDataArrayTag(pName, acxDataType, pahValues, unCount) was FALSE:\n    Cannot add array to json.");
    }
    return *a_pbWritten;
}

// One data point; a value that is missing or does not fit writes nothing. False ends the walk.
HRESULT32 ParseDataPoint(CdBuilder& a_cd, HRLN_JSON_PARAM* a_pPoint, const char* a_strName)
{
    MSTR mstrType = MSTR_EMPTY_VIEW();
    if (HRLN_IS_ERROR(g_pJson->GetParamAs(a_pPoint, "Type", HRLN_VT_BYTESTRING, &mstrType))) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "ParseJson", UNRESOLVED, " Failed: Cannot parse type\n");
    }
    const webstl::string type(mstrType.strContent != nullptr ? mstrType.strContent : "", mstrType.unLength);
    const int32_t nCode = CdBuilder::getAcxDataType(type.c_str());
    bool bWritten = false;
    if (ParseArray(a_cd, a_pPoint, a_strName, nCode, &bWritten)) {
        return CD_OK;
    }
    if (nCode == ACX_VT_BINARY) {
        const HRESULT32 result = ParseBicoJson(a_cd, a_pPoint, a_strName);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "ParseJson", result, " Failed: Cannot parse BICO json");
        }
        return CD_OK;
    }
    if (nCode == ACX_VT_STRING) {
        MSTR mstrValue = MSTR_EMPTY_VIEW();
        if (HRLN_IS_ERROR(g_pJson->GetParamAs(a_pPoint, "Value", HRLN_VT_BYTESTRING, &mstrValue))) {
            return CD_OK;
        }
        const webstl::string text(mstrValue.strContent != nullptr ? mstrValue.strContent : "", mstrValue.unLength);
        return a_cd.addDataTag(a_strName, ACX_VT_STRING, text.c_str()) ? CD_OK : UNRESOLVED;
    }
    uint32_t unBytes = 0;
    const uint32_t unJsonType = JsonTypeOf(nCode, &unBytes);
    if (unJsonType == HRLN_VT_EMPTY) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "ParseJson", UNRESOLVED, "result was FALSE:\n    Cannot resolve data\n");
    }
    uint8_t abyValue[4] = {};
    if (HRLN_IS_ERROR(g_pJson->GetParamAs(a_pPoint, "Value", unJsonType, abyValue))) {
        return CD_OK;
    }
    if (!a_cd.addDataTag(a_strName, nCode, abyValue)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "ParseJson", UNRESOLVED, "result was FALSE:\n    Cannot resolve data\n");
    }
    return CD_OK;
}

HRESULT32 WalkDataPoints(CdBuilder& a_cd, HRLN_JSON_PARAM* a_pRoot)
{
    HRLN_JSON_PARAM* pPoints = nullptr;
    if (HRLN_IS_ERROR(g_pJson->GetParam(a_pRoot, "DataPoints", &pPoints)) || pPoints == nullptr) {
        return CD_OK;
    }
    HRLN_JSON_CURSOR* pCursor = nullptr;
    if (HRLN_IS_ERROR(g_pJson->StartIteration(pPoints, &pCursor))) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "ParseJson", UNRESOLVED, " Failed: JSON service StartIteration failed.\n");
    }
    HRESULT32 result = CD_OK;
    MSTR mstrName = MSTR_EMPTY_VIEW();
    HRLN_JSON_PARAM* pPoint = nullptr;
    while (!HRLN_IS_ERROR(result) && !HRLN_IS_ERROR(g_pJson->GetNextParam(pCursor, &mstrName, &pPoint)) && pPoint != nullptr) {
        const webstl::string name(mstrName.strContent != nullptr ? mstrName.strContent : "", mstrName.unLength);
        result = ParseDataPoint(a_cd, pPoint, name.c_str());
        pPoint = nullptr;
    }
    g_pJson->EndIteration(&pCursor);
    return result;
}

// Writes WEBCDGROUP.ACX of the document into the client's upload path.
HRESULT32 ParseJson(HRLN_JSON_PARAM* a_pRoot, const webstl::string& a_token)
{
    CdBuilder cd;
    if (!cd.prepareFile(a_token)) {
        cd.finishFile();
        HRLN_FAIL(HRLN_LVL_PARAM, NOT_WRITTEN, "result was FALSE:\n    Cannot prepare File\n");
    }
    MSTR mstrGroup = MSTR_EMPTY_VIEW();
    if (HRLN_IS_ERROR(g_pJson->GetParamAs(a_pRoot, "GroupName", HRLN_VT_BYTESTRING, &mstrGroup))) {
        cd.finishFile();
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE), " Failed: No groupname given");
    }
    const webstl::string group(mstrGroup.strContent != nullptr ? mstrGroup.strContent : "", mstrGroup.unLength);
    if (!cd.addGroup(group.c_str())) {
        cd.finishFile();
        HRLN_FAIL(HRLN_LVL_PARAM, NOT_WRITTEN, "result was FALSE:\n    Cannot create group\n");
    }
    const HRESULT32 result = WalkDataPoints(cd, a_pRoot);
    const bool bFinished = cd.finishFile();
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    if (!bFinished) {
        HRLN_FAIL(HRLN_LVL_PARAM, NOT_WRITTEN, "result was FALSE:\n    Cannot write cd data file");
    }
    return CD_OK;
}

void AnswerStored(const char* a_strStatus, uint32_t a_unError, bool a_bError)
{
    ECB* pECB = g_pState->pStored;
    if (pECB == nullptr) {
        return;
    }
    g_pState->pStored = nullptr;
    char strBody[100];
    if (a_bError) {
        std::snprintf(strBody, sizeof(strBody), "{\"Status\":\"%s\",\"Error\":\"%x\"}", a_strStatus, a_unError);
    } else {
        std::snprintf(strBody, sizeof(strBody), "{\"Status\":\"%s\"}", a_strStatus);
    }
    pECB->HTTP_SetExceptionNotifier(pECB->ConnId, nullptr, nullptr);
    DrvApp_Send(pECB, strBody, "application/json");
}

uint32_t CdGroupApp_DownloadResultCB(uint32_t a_unEvent, uint32_t a_unValue)
{
    if (g_pState == nullptr) {
        return 1;
    }
    switch (a_unEvent) {
    case 1: {
        // A client gone before its file was written has nothing downloaded for it.
        const bool bWritten = g_pState->pStored != nullptr && g_pState->pDoc != nullptr &&
                              !HRLN_IS_ERROR(catchRefusedMemory([] { return ParseJson(g_pState->pDoc, g_pState->token); },
                                                                [] { return HRLN_RESULT(ST_NO_MEMORY, MODULE_DRIVE); }));
        FreeDocument();
        return bWritten ? 0 : 1;
    }
    case 2: AnswerStored("ERROR_PREPARE", 0, false); break;
    case 3: AnswerStored("ERROR_PARSE", 0, false); break;
    case 4: AnswerStored("ERROR_DOWNLOAD", a_unValue, true); break;
    default: AnswerStored("OK", 0, false); break;
    }
    FreeDocument();
    return 0;
}

HRESULT32 CdGroupAppExceptionFunc(ECB* a_pECB, void*, HRESULT32)
{
    if (g_pState != nullptr && a_pECB != nullptr && a_pECB == g_pState->pStored) {
        g_pState->pStored = nullptr;
        ECB* pECB = a_pECB;
        pECB->HTTP_CloseConnection(&pECB, HRLN_STRARG());
    }
    return CD_OK;
}

HRESULT32 CdGroupApp_UploadCompletedCB(void*, ECB* a_pECB, HRESULT32 a_resLastError, uint32_t, void* a_pvBody)
{
    const DrvAppBody body = DrvApp_TakeBody(g_cd, a_pvBody);
    if (HRLN_IS_ERROR(a_resLastError) || a_pvBody == nullptr) {
        return DrvApp_FailBody(a_pECB, a_resLastError, "UploadCompletedCB");
    }
    if (g_pState->pStored != nullptr) {
        const HRESULT32 result = HRLN_RESULT(ST_REFCOUNT, MODULE_DRIVE);
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "UploadCompletedCB", result, "HRLN_NULL != s_storedECB was TRUE:\n    command is still running");
        return DrvApp_Fail(a_pECB, result);
    }
    return DrvApp_Guarded(a_pECB, [&] {
        const webstl::string token = DrvApp_Token(g_cd, a_pECB);
        HRLN_JSON_PARAM* pRoot = nullptr;
        if (HRESULT32 answer = 0; !DrvApp_ParseJson(g_pJson, a_pECB, body.get(), &pRoot, &answer)) {
            return answer;
        }
        FreeDocument();
        g_pState->pDoc = pRoot;
        int8_t chAsync = 0;
        if (HRLN_IS_ERROR(g_pJson->GetParamAs(pRoot, "Async", HRLN_VT_I1, &chAsync))) {
            chAsync = 0;
        }
        if (chAsync == 0) {
            const HRESULT32 result = ParseJson(pRoot, token);
            FreeDocument();
            if (HRLN_IS_ERROR(result)) {
                HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "UploadCompletedCB", result, " Failed: Cannot parse json");
                return DrvApp_Fail(a_pECB, result);
            }
            return DrvApp_Send(a_pECB, "{\"Status\":\"OK\"}", "application/json");
        }
        CciInterpreter* pCci = getCciInterpreter();
        if (pCci == nullptr) {
            FreeDocument();
            HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "UploadCompletedCB", HRLN_RESULT(ST_NO_MEMORY, MODULE_DRIVE), " Memory Error:cci\n");
            return DrvApp_Fail(a_pECB, HRLN_RESULT(ST_NO_MEMORY, MODULE_DRIVE));
        }
        g_pState->token = token;
        g_pState->pStored = a_pECB;
        a_pECB->HTTP_SetExceptionNotifier(a_pECB->ConnId, CdGroupAppExceptionFunc, nullptr);
        pCci->setPartialDownloadParam(CdGroupApp_DownloadResultCB);
        pCci->startPartialDownloadBackground(token);
        return CD_OK;
    });
}

HRESULT32 CDGROUPAPP_OnNewRequest(ECB* a_pECB)
{
    HRESULT32 result = 0;
    if (!DrvApp_Admit(g_cd, a_pECB, &result)) {
        return result;
    }
    if (HRLN_ECB_Method(a_pECB) != HRLN_HTTP_METHOD_POST) {
        HRLN_LOG(HRLN_LVL_ERROR, MODULE_DRIVE, "Only POST allowed!");
        DrvApp_Fail(a_pECB, HRLN_RESULT(ST_METHOD_NOT_ALLOWED, MODULE_DRIVE));
        return CD_OK;
    }
    DrvApp_ReadRawBody(g_cd, a_pECB, CdGroupApp_UploadCompletedCB);
    return CD_OK;
}

HRESULT32 cleanUpCdGroupApp(uint32_t a_unArg1, uint32_t a_unArg2, const char*)
{
    if (g_pState != nullptr) {
        FreeDocument();
        g_pState.reset();
    }
    return DrvApp_Stop(g_cd, g_aServices, a_unArg1, a_unArg2);
}

}  // namespace

HRESULT32 HRLN_CdGroupApp_Initialize(const char*, const char* a_strApplicationPath, MCB* a_pMCB, uintptr_t a_unParam)
{
    const HRESULT32 result = DrvApp_MakeState(g_pState);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    return DrvApp_Start(g_cd, g_aServices, a_strApplicationPath, a_pMCB, a_unParam, CDGROUPAPP_OnNewRequest, cleanUpCdGroupApp);
}
