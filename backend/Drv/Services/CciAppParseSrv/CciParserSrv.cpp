/*
 * Turns CCI commands, sent as JSON or as URL text, into the CciCommand the interpreter runs, and
 * holds the checks around them: privilege, uid, file name and parameter filter. For JSON,
 * processKeys collects the argument texts and processMainCommand builds the binary data block; for
 * URL text, processMainCommandUrl looks up the command and collects its texts in one go. The
 * command merely points into the caller's CciRequestTexts, which therefore has to outlive it and
 * stay unchanged. Other modules reach the functions through g_Interface, which is registered at
 * the start after the services in g_aServices have been looked up.
 */
#include "backend/Drv/Services/CciAppParseSrv/CciParserSrv.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

#include "app/runtime/src/WebsrvHelp.h"
#include "app/websrv2/src/DriveSideIf.h"
#include "backend/Drv/Apps/AppFrame/DrvAppFrame.h"
#include "backend/cci/src/CciArguments.h"
#include "backend/cci/src/CciCommandTable.h"
#include "backend/cci/src/CciInterpreter.h"
#include "backend/utils/src/base/CdBuilder.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

constexpr HRESULT32 PARSER_OK = HRLN_RESULT(ST_OK, MODULE_DRIVE);
constexpr HRESULT32 BAD_VALUE = HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE);
// Besides a missing opcode, this also answers a sink whose kind has no spare type and a connection
// that gives neither source nor spare.
constexpr HRESULT32 NO_OPCODE = HRLN_RESULT(ST_NOT_FOUND, MODULE_DRIVE);
constexpr uint32_t TRACE_MASK_REQUEST = 0x4000000;

// These pointers are filled through g_aServices when the service starts; the functions below rely
// on them, so the start has to come first.
const QUOR_HTTPSRV_IF* g_pRest = nullptr;
const HRLN_HTTPSERVICE_IF* g_pHttp = nullptr;
const HRLN_JSON_IF* g_pJson = nullptr;
const HRLN_ESCAPER_IF* g_pEscaper = nullptr;
const HRLN_XML_IF* g_pXml = nullptr;
// Set back at each start, so that a stopped service can be started again.
bool g_bStopped = false;

const HRLN_SERVICE_DEP g_aServices[] = {
    HRLN_Dep("QuorvantHTTPSrv", &g_pRest),
    HRLN_Dep("HTTPService", &g_pHttp),
    HRLN_Dep("Escaper", &g_pEscaper),
    HRLN_Dep("HRLN_JSON", &g_pJson),
    HRLN_Dep("XML", &g_pXml),
};

// The keys of the three argument texts and the flag that asks for each.
struct TextKey {
    uint16_t unFlag;
    const char* strKey;
    const char* strAlternative;
};
// The row's position is also the index in texts and decoded: a command with CCI_FLAG_SINK gets its
// text in texts[0], read from "sink" or, where that key is absent, from "CURRENT".
constexpr TextKey kTextKeys[CCI_TEXT_COUNT] = {
    {CCI_FLAG_SINK, "sink", "CURRENT"},
    {CCI_FLAG_SOURCE, "source", "NEW"},
    {CCI_FLAG_MODE, "mode", "CONFIRM"},
};

// Spare value kinds of a sink's description and their type codes in the SetBico block.
struct SpareKind {
    // Compared with the description kind the drive side reports for the sink parameter.
    uint32_t unKind;
    uint32_t unJsonType;
    // Goes into bytes 0 and 12 of the block, for the sink and the source half.
    uint8_t byCode;
    // How much of the four-byte read buffer is copied; it has to match the size of unJsonType and
    // must not exceed four.
    uint32_t unBytes;
};
// Kind 7, for example, reads "Spare" as a float, copies 4 bytes and marks the block with code 6. A
// kind without a row makes the command fail.
constexpr SpareKind kSpareKinds[] = {
    {1, HRLN_VT_UI1, 1, 1},
    {3, HRLN_VT_UI2, 3, 2},
    {5, HRLN_VT_UI4, 4, 4},
    {7, HRLN_VT_R4, 6, 4},
};

// Byte 0 holds the sink's type code and bytes 4 to 11 its address, byte 12 and bytes 16 to 23 the
// same for the source, bytes 24 to 31 the spare value. The bytes between stay zero.
constexpr uint32_t SET_BICO_BYTES = 32;
// Six 16-bit values, one for each key in ParseRtcSetDateTime; the copy there relies on this size.
constexpr uint32_t RTC_BYTES = 12;
// Two 16-bit values, then four bytes for a float and four for an unsigned number, of which
// ParseCmiSetData fills one.
constexpr uint32_t CMI_BYTES = 12;
constexpr uint16_t CMI_SELECT_U32 = 3935;

// Writes the high byte first whatever the machine's byte order: 300 becomes 1 and 44.
void PutBigEndian(uint8_t* a_p, uint16_t a_unValue)
{
    a_p[0] = static_cast<uint8_t>(a_unValue >> 8);
    a_p[1] = static_cast<uint8_t>(a_unValue);
}

MSTR View(std::string_view a_text)
{
    return MSTR_View(a_text.data(), static_cast<uint32_t>(a_text.size()));
}

// The query key's value as received; false when the text has none.
bool QueryValue(std::string_view a_text, const char* a_strKey, std::string_view* a_pValue)
{
    const MSTR mstrText = View(a_text);
    MSTR mstrValue = MSTR_EMPTY_VIEW();
    // While the HTTP service is not there, each key counts as absent.
    if (g_pHttp == nullptr || HRLN_IS_ERROR(g_pHttp->GetURLParam(&mstrText, a_strKey, &mstrValue))) {
        return false;
    }
    *a_pValue = std::string_view(mstrValue.strContent != nullptr ? mstrValue.strContent : "", mstrValue.unLength);
    return true;
}

// A decimal text with an optional sign, all of it within the signed 32-bit range.
bool ToInt32(std::string_view a_text, int32_t* a_pnValue)
{
    size_t i = 0;
    const bool bNegative = !a_text.empty() && a_text[0] == '-';
    if (!a_text.empty() && (a_text[0] == '-' || a_text[0] == '+')) {
        ++i;
    }
    // Catches the empty text as well as a sign without digits.
    if (i == a_text.size()) {
        return false;
    }
    int64_t nValue = 0;
    for (; i < a_text.size(); ++i) {
        if (a_text[i] < '0' || a_text[i] > '9') {
            return false;
        }
        nValue = nValue * 10 + (a_text[i] - '0');
        // The limit is one above INT32_MAX so that the digits of -2147483648 get through. Testing
        // after each digit keeps the 64-bit value from overflowing, however long the text is.
        if (nValue > int64_t{INT32_MAX} + 1) {
            return false;
        }
    }
    nValue = bNegative ? -nValue : nValue;
    // 2147483648 without a minus passes the loop and is refused here; with a minus it is the
    // smallest allowed value.
    if (nValue > INT32_MAX) {
        return false;
    }
    *a_pnValue = static_cast<int32_t>(nValue);
    return true;
}

// The argument texts the flags name, each read by a_read(key, &raw) under its
// key or else its alternative key, then URL-decoded.
template <typename Read>
HRESULT32 ReadTexts(uint16_t a_unFlags, Read&& a_read, CciCommand* a_pCommand, CciRequestTexts* a_pTexts, const char* a_strCaller)
{
    // The counter is tested before it is lowered, so the unsigned i visits 2, 1 and 0 and then
    // stops.
    for (uint32_t i = CCI_TEXT_COUNT; i-- > 0;) {
        const TextKey& key = kTextKeys[i];
        if ((a_unFlags & key.unFlag) == 0) {
            continue;
        }
        std::string_view raw;
        // A first key that is present but empty counts as found, so the alternative key is not
        // tried for it.
        if (!a_read(key.strKey, &raw) && !a_read(key.strAlternative, &raw)) {
            HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "processKey", BAD_VALUE, "Error on getUrlParam");
            HRLN_FAIL_AS(HRLN_LVL_PARAM, a_strCaller, BAD_VALUE, " Failed: cannot process key");
        }
        // Both readers end here, so values from JSON are URL-decoded just like those from a query.
        const HRESULT32 result = DrvApp_UrlDecode(g_pEscaper, raw, a_pTexts->decoded[i]);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        // Points into decoded[i]; that string must not change while the command is in use.
        a_pTexts->texts[i] = {a_pTexts->decoded[i].c_str(), static_cast<uint32_t>(a_pTexts->decoded[i].size())};
    }
    // Set after the asked texts have been read, so a failure leaves the command's pointer as it
    // was. A command that asks for no text gets the array too.
    a_pCommand->pTexts = a_pTexts->texts;
    return PARSER_OK;
}

// A member that is a JSON string, as a view into the tree.
bool StringMember(HRLN_JSON_PARAM* a_pNode, const char* a_strKey, std::string_view* a_pValue)
{
    HRLN_JSON_PARAM* pMember = nullptr;
    // The type is tested before the value is read, so that a number or an object is not taken for
    // a text. ParseBicoData depends on this to tell a "Source" text from a "Source" object.
    if (HRLN_IS_ERROR(g_pJson->GetParam(a_pNode, a_strKey, &pMember)) || pMember == nullptr ||
        g_pJson->GetType(pMember) != HRLN_JSON_E_Type_String) {
        return false;
    }
    MSTR mstrValue = MSTR_EMPTY_VIEW();
    if (HRLN_IS_ERROR(g_pJson->GetParamAs(a_pNode, a_strKey, HRLN_VT_BYTESTRING, &mstrValue))) {
        return false;
    }
    *a_pValue = std::string_view(mstrValue.strContent != nullptr ? mstrValue.strContent : "", mstrValue.unLength);
    return true;
}

bool HasMember(HRLN_JSON_PARAM* a_pNode, const char* a_strKey)
{
    HRLN_JSON_PARAM* pMember = nullptr;
    return !HRLN_IS_ERROR(g_pJson->GetParam(a_pNode, a_strKey, &pMember)) && pMember != nullptr;
}

// An optional unsigned 16-bit member: absent is 0 and not given; present it must fit.
HRESULT32 OptionalU16(HRLN_JSON_PARAM* a_pNode, const char* a_strKey, uint16_t* a_punValue, bool* a_pbGiven)
{
    *a_punValue = 0;
    *a_pbGiven = HasMember(a_pNode, a_strKey);
    if (*a_pbGiven && HRLN_IS_ERROR(g_pJson->GetParamAs(a_pNode, a_strKey, HRLN_VT_UI2, a_punValue))) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "parseBicoParameter", BAD_VALUE, "Cannot parse optional parameter");
    }
    return PARSER_OK;
}

// The values land in the order of the keys, and a_punValues needs room for a_unCount of them. The
// first member that is missing or does not fit ends the reading, and the log names its key.
HRESULT32 ReadU16s(HRLN_JSON_PARAM* a_pNode, const char* const* a_astrKeys, size_t a_unCount, uint16_t* a_punValues,
                   const char* a_strCaller)
{
    for (size_t i = 0; i < a_unCount; ++i) {
        if (HRLN_IS_ERROR(g_pJson->GetParamAs(a_pNode, a_astrKeys[i], HRLN_VT_UI2, &a_punValues[i]))) {
            HRLN_BAILOUT_AS(HRLN_LVL_PARAM, a_strCaller, BAD_VALUE, "JsonGetParamAs failed");
            HRLN_FAIL_AS(HRLN_LVL_PARAM, a_strCaller, BAD_VALUE, " Failed: Cannot parse %s", a_astrKeys[i]);
        }
    }
    return PARSER_OK;
}

HRESULT32 ParseRtcSetDateTime(HRLN_JSON_PARAM* a_pNode, CciRequestTexts* a_pTexts)
{
    // The order of the keys is the layout of the data block: the year takes bytes 0 and 1, the
    // second bytes 10 and 11.
    static constexpr const char* kKeys[] = {"Year", "Month", "Day", "Hour", "Minute", "Second"};
    uint16_t aunValues[std::size(kKeys)] = {};
    const HRESULT32 result = ReadU16s(a_pNode, kKeys, std::size(kKeys), aunValues, "parseRtcSetDateTime");
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "processMainCommand", result, " Failed: Cannot parse rtc data");
    }
    a_pTexts->data.assign(RTC_BYTES, 0);
    // Copied in the machine's own byte order, unlike the addresses in the SetBico block.
    std::memcpy(a_pTexts->data.data(), aunValues, RTC_BYTES);
    return PARSER_OK;
}

HRESULT32 ParseCmiSetData(HRLN_JSON_PARAM* a_pNode, CciRequestTexts* a_pTexts)
{
    static constexpr const char* kKeys[] = {"Select", "DSet"};
    uint16_t aunValues[2] = {};
    HRESULT32 result = ReadU16s(a_pNode, kKeys, std::size(kKeys), aunValues, "parseCmiSetData");
    // Select goes to bytes 0 and 1, DSet to bytes 2 and 3. Of the two value fields behind them,
    // the one not used stays zero.
    uint8_t abyBlock[CMI_BYTES] = {};
    std::memcpy(abyBlock, aunValues, sizeof(aunValues));
    if (!HRLN_IS_ERROR(result)) {
        // Select decides the type of "Value": 3935 reads an unsigned 32-bit number into bytes 8 to
        // 11, any other number reads a float into bytes 4 to 7.
        if (aunValues[0] == CMI_SELECT_U32) {
            uint32_t unValue = 0;
            result = g_pJson->GetParamAs(a_pNode, "Value", HRLN_VT_UI4, &unValue);
            std::memcpy(abyBlock + 8, &unValue, sizeof(unValue));
        } else {
            float fValue = 0;
            result = g_pJson->GetParamAs(a_pNode, "Value", HRLN_VT_R4, &fValue);
            std::memcpy(abyBlock + 4, &fValue, sizeof(fValue));
        }
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "parseCmiSetData", BAD_VALUE, " Failed: Cannot parse JSONKEY_VALUE");
            result = BAD_VALUE;
        }
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "processMainCommand", result, " Failed: Cannot parse cmi data");
    }
    a_pTexts->data.assign(std::begin(abyBlock), std::end(abyBlock));
    return PARSER_OK;
}

// A "Source" text: the sink's default interconnection, or "BICO_0" (no source).
HRESULT32 ProcessSourceString(std::string_view a_source, uint16_t a_unSinkParam, uint16_t a_unSinkIndex, uint8_t* a_pBlock)
{
    // The caller's block is still zero in the source bytes, and that is how a connection without a
    // source is expressed; nothing needs writing.
    if (a_source == "BICO_0") {
        return PARSER_OK;
    }
    if (a_source != "Default") {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "processSourceString", BAD_VALUE, "Only JSONKEY_BICO0 is accepted");
    }
    DefaultBicoSource source;
    if (driveSide()->params().getDefaultValue(a_unSinkParam, a_unSinkIndex, source) != WEB_ACC_OK) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "processSourceString", HRLN_RESULT(ST_READ_ONLY, MODULE_DRIVE),
                     "WEB_ACC_OK == driveSide()->params().getDefaultValue(sinkParamId, sinkParamIdx, "
                     "bicoSrc) was FALSE:\n    cannot get def.value");
    }
    // Fills the same bytes, 16 to 23, that parseBicoParameter fills when the source comes as an
    // object.
    a_pBlock[16] = 0;
    a_pBlock[17] = static_cast<uint8_t>(source.aunSource[0]);
    PutBigEndian(a_pBlock + 18, source.aunSource[1]);
    PutBigEndian(a_pBlock + 20, source.aunSource[2]);
    PutBigEndian(a_pBlock + 22, source.aunSource[3]);
    // Copied in the machine's byte order because ParseBicoData turns the whole spare field round
    // afterwards. Written big-endian here, it would end up reversed.
    std::memcpy(a_pBlock + 24, &source.unSpareValue, sizeof(source.unSpareValue));
    return PARSER_OK;
}

// Builds the block in the order sink, source, spare. The sink has to come first, as its parameter
// number leads to both the default source and the type of the spare value. The finished block
// reaches a_pTexts in the last step, so a failure hands over nothing.
HRESULT32 ParseBicoData(HRLN_JSON_PARAM* a_pNode, CciRequestTexts* a_pTexts, std::string_view a_token)
{
    uint8_t abyBlock[SET_BICO_BYTES] = {};
    HRLN_JSON_PARAM* pBico = nullptr;
    if (HRLN_IS_ERROR(g_pJson->GetParam(a_pNode, "Bico", &pBico)) || pBico == nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "parseBicoData", BAD_VALUE, "Cannot get BICO part");
    }
    uint16_t unSink = 0;
    uint16_t unSinkIndex = 0;
    HRESULT32 result = parseBicoParameter(abyBlock, pBico, "Sink", &unSink, &unSinkIndex);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "parseBicoData", result, " Failed: Cannot parse sink");
    }
    bool bGiven = false;
    std::string_view source;
    if (StringMember(pBico, "Source", &source)) {
        result = ProcessSourceString(source, unSink, unSinkIndex, abyBlock);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "parseBicoData", result, " Failed: Cannot parse source string");
        }
        bGiven = true;
    } else if (HasMember(pBico, "Source")) {
        // The source has the same layout as the sink, 12 bytes further on. Its number and index
        // are not needed here, hence the null pointers.
        bGiven = !HRLN_IS_ERROR(parseBicoParameter(abyBlock + 12, pBico, "Source", nullptr, nullptr));
    }
    const uint32_t unKind =
        driveSide()->params().getParamDescriptionKind(unSink, DriveParamsIf::accessWord(a_token));
    const SpareKind* pKind = std::find_if(std::begin(kSpareKinds), std::end(kSpareKinds),
                                          [unKind](const SpareKind& a_kind) { return a_kind.unKind == unKind; });
    // Refused even when no "Spare" was sent, because the type code goes into the block in either
    // case.
    if (pKind == std::end(kSpareKinds)) {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "processSpareValue", NO_OPCODE, "Unknown spare value type");
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "parseBicoData", NO_OPCODE, " Failed: Cannot process spare value");
    }
    if (HasMember(pBico, "Spare")) {
        // Four bytes hold the largest type in kSpareKinds; a wider one would need a larger buffer.
        uint8_t abyValue[4] = {};
        if (HRLN_IS_ERROR(g_pJson->GetParamAs(pBico, "Spare", pKind->unJsonType, abyValue))) {
            HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "parseSpareValue", BAD_VALUE, "Cannot parse spare value");
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "parseBicoData", BAD_VALUE, " Failed: Cannot parse spare value");
        }
        // On a little-endian machine a 16-bit spare of 300 puts 44 and 1 into bytes 24 and 25. The
        // reversal below moves them to bytes 31 and 30, so the field ends with 1, 44.
        std::memcpy(abyBlock + 24, abyValue, pKind->unBytes);
        bGiven = true;
    }
    // The sink's kind decides the code for both halves.
    abyBlock[0] = pKind->byCode;
    abyBlock[12] = pKind->byCode;
    // The spare ends big-endian at the end of its 8-byte field.
    std::reverse(abyBlock + 24, abyBlock + 32);
    // A sink alone asks for nothing: at least a source or a spare value has to come with it.
    // "BICO_0" counts as a source here.
    if (!bGiven) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "parseBicoData", NO_OPCODE, "settingDone was FALSE:\n    Missing input");
    }
    a_pTexts->data.assign(std::begin(abyBlock), std::end(abyBlock));
    return PARSER_OK;
}

bool ContainsNoCase(std::string_view a_text, std::string_view a_word)
{
    return std::search(a_text.begin(), a_text.end(), a_word.begin(), a_word.end(), [](char a_a, char a_b) {
               // The cast to unsigned char is needed because std::tolower is undefined for
               // negative values, which a plain char above 127 may have.
               return std::tolower(static_cast<unsigned char>(a_a)) == std::tolower(static_cast<unsigned char>(a_b));
           }) != a_text.end();
}

void SetNavigationGuard(uint8_t a_byMask, std::string_view a_token)
{
    // While there is no interpreter, the guard is dropped without an error.
    if (CciInterpreter* pCci = getCciInterpreter()) {
        pCci->setNavigationGuard(a_byMask, a_token);
    }
}

HRESULT32 cleanUpCciParserSrv(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    // The step decides from the load count and the force flag whether the services are given back
    // in this call; the answer is returned either way.
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&g_bStopped, a_unLoadCount, a_unForce, MODULE_DRIVE);
    if (step.bReleaseNow) {
        HRLN_SVC_FreeAll(HRLN_g_pMCB, g_aServices);
    }
    return step.hrAnswer;
}

// The entries are matched to the members of CCIPARSER_IF by position, so their order has to follow
// that type.
const CCIPARSER_IF g_Interface = {
    parseBicoParameter, processKeys,       processMainCommand,        processMainCommandUrl,
    CciParser_CheckAccess, HRLN_CciApp_ParseFilter, handleInfoCommand, HRLN_CciApp_CheckFileName,
    HRLN_CheckOptionalUid, CciParser_GetUid, CreateBicoCdGroup,
};

}  // namespace

// Writes one end of a connection to bytes 4 to 11 of a_pArea, which needs room for 12. {"ParamId":
// 300, "Index": 2} gives 0, 1, 1, 44, 0, 2 and leaves the last two bytes alone. The writing starts
// after the three members have been read, so a failed call changes neither the area nor the
// outputs.
HRESULT32 parseBicoParameter(uint8_t* a_pArea, HRLN_JSON_PARAM* a_pNode, const char* a_strName, uint16_t* a_punParam,
                             uint16_t* a_punIndex)
{
    if (a_pArea == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_DRIVE, "a_pRawData");
        return HRLN_RESULT(ST_NO_MEMORY, MODULE_DRIVE);
    }
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pNode);
    HRLN_GUARD_PTR(MODULE_DRIVE, a_strName);
    HRLN_JSON_PARAM* pMember = nullptr;
    if (HRLN_IS_ERROR(g_pJson->GetParam(a_pNode, a_strName, &pMember)) || pMember == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, BAD_VALUE, "Cannot get BICO parameter");
    }
    uint16_t unParam = 0;
    if (HRLN_IS_ERROR(g_pJson->GetParamAs(pMember, "ParamId", HRLN_VT_UI2, &unParam))) {
        HRLN_FAIL(HRLN_LVL_PARAM, BAD_VALUE, "Cannot get JSONKEY_PARAMID");
    }
    uint16_t unIndex = 0;
    uint16_t unBit = 0;
    bool bIndex = false;
    bool bBit = false;
    if (HRLN_IS_ERROR(OptionalU16(pMember, "Index", &unIndex, &bIndex))) {
        HRLN_FAIL(HRLN_LVL_PARAM, BAD_VALUE, " Failed: Cannot parse optional index parameter");
    }
    if (HRLN_IS_ERROR(OptionalU16(pMember, "Bit", &unBit, &bBit))) {
        HRLN_FAIL(HRLN_LVL_PARAM, BAD_VALUE, " Failed: Cannot parse optional bit parameter");
    }
    a_pArea[4] = 0;
    a_pArea[5] = 1;
    PutBigEndian(a_pArea + 6, unParam);
    // An index or bit that is not given leaves its bytes as the caller set them; ParseBicoData
    // therefore starts from a zeroed block.
    if (bIndex) {
        PutBigEndian(a_pArea + 8, unIndex);
    }
    if (bBit) {
        PutBigEndian(a_pArea + 10, unBit);
    }
    if (a_punParam != nullptr) {
        *a_punParam = unParam;
    }
    if (a_punIndex != nullptr) {
        *a_punIndex = unIndex;
    }
    return PARSER_OK;
}

// Takes JSON strings alone: a number under "sink" counts as absent, and the alternative key is
// tried next.
HRESULT32 processKeys(uint16_t a_unFlags, HRLN_JSON_PARAM* a_pNode, CciCommand* a_pCommand, CciRequestTexts* a_pTexts)
{
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pNode);
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pCommand);
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pTexts);
    return ReadTexts(
        a_unFlags, [a_pNode](const char* a_strKey, std::string_view* a_pRaw) { return StringMember(a_pNode, a_strKey, a_pRaw); },
        a_pCommand, a_pTexts, "processKeys");
}

// *a_punHandled ends as 0 for the date and time command and for any opcode without a case of its
// own. For the other three it is 1, also when their data cannot be read. The caller has to look at
// it together with the result.
HRESULT32 processMainCommand(uint32_t a_unOpcode, HRLN_JSON_PARAM* a_pNode, CciCommand* a_pCommand, CciRequestTexts* a_pTexts,
                             std::string_view a_token, uint32_t* a_punHandled)
{
    HRLN_GUARD_PTR(MODULE_DRIVE, a_punHandled);
    *a_punHandled = 1;
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pNode);
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pCommand);
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pTexts);
    HRESULT32 result = PARSER_OK;
    switch (a_unOpcode) {
    case CCI_OP_RTC_SET_DATE_TIME:
        result = ParseRtcSetDateTime(a_pNode, a_pTexts);
        *a_punHandled = 0;
        break;
    case CCI_OP_SET_BICO:
        result = ParseBicoData(a_pNode, a_pTexts, a_token);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Failed: Cannot parse bico data");
        }
        break;
    case CCI_OP_CMI_DRV_START: {
        uint8_t byGuard = 0;
        // A "Guard" that is absent or does not fit 8 bits leaves the guard as it is. The URL form
        // differs: there a missing key sets the mask to 255.
        if (!HRLN_IS_ERROR(g_pJson->GetParamAs(a_pNode, "Guard", HRLN_VT_UI1, &byGuard))) {
            SetNavigationGuard(byGuard, a_token);
        }
        break;
    }
    case CCI_OP_CMI_DRV_SET: result = ParseCmiSetData(a_pNode, a_pTexts); break;
    default: *a_punHandled = 0; break;
    }
    if (HRLN_IS_ERROR(result)) {
        // Drops a block that an earlier command may have left in the texts, so that it does not
        // pass for the data of this one.
        a_pTexts->data.clear();
        return result;
    }
    // The command points into the vector, which must not be changed until the command has run.
    // Without data the command's pointer and length keep the caller's values.
    if (!a_pTexts->data.empty()) {
        a_pCommand->pData = a_pTexts->data.data();
        a_pCommand->unDataLength = static_cast<uint32_t>(a_pTexts->data.size());
    }
    return PARSER_OK;
}

HRESULT32 processMainCommandUrl(ECB*, CciCommand* a_pCommand, std::string_view a_name, std::string_view a_body,
                                CciRequestTexts* a_pTexts, int32_t* a_pnAsync, std::string_view a_token)
{
    if (a_pnAsync == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_NULL_PARAM, MODULE_DRIVE), " Null Parameter: a_pIsAsyncTransfer\n");
    }
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pCommand);
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pTexts);
    uint16_t unFlags = 0;
    // Looked up first because the flags decide how "Async" and the argument texts are read;
    // whether the command exists at all is tested further down.
    const uint32_t unOpcode = cciLookupCommand(a_name.data(), a_name.size(), &unFlags);
    // The arguments of the DMS commands are secrets: the trace shows their keys only.
    const CciTraceText trace = CciParser_TraceText(a_body);
    hostTraceText(TRACE_MASK_REQUEST, 4, "\n\rCCI request: ", trace.str, trace.unLength);
    std::string_view value;
    // A command with CCI_FLAG_ASYNC never looks at the key. For the others a missing "Async"
    // leaves *a_pnAsync as the caller set it, while one that is no number fails the request.
    if ((unFlags & CCI_FLAG_ASYNC) == 0 && QueryValue(a_body, "Async", &value) && !ToInt32(value, a_pnAsync)) {
        HRLN_FAIL(HRLN_LVL_PARAM, BAD_VALUE, " Failed: Converting mstrIsAsyncTransferValue to long failed!");
    }
    if (unOpcode == CCI_OP_CMI_DRV_START) {
        // Null and empty differ for CciParser_GuardMask: a missing key gives 255, an empty value
        // gives 0.
        const bool bGuard = QueryValue(a_body, "Guard", &value);
        SetNavigationGuard(CciParser_GuardMask(bGuard ? &value : nullptr), a_token);
    }
    // Tested this late, an unknown command still shows up in the trace, and a malformed "Async" is
    // reported before the missing opcode.
    if (unOpcode == CCI_OP_NONE) {
        HRLN_FAIL(HRLN_LVL_PARAM, NO_OPCODE, "Missing opcode.\n");
    }
    const HRESULT32 result = ReadTexts(
        unFlags, [a_body](const char* a_strKey, std::string_view* a_pRaw) { return QueryValue(a_body, a_strKey, a_pRaw); },
        a_pCommand, a_pTexts, "processUrlKeys");
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Cannot process url keys");
    }
    // Set last, so a failed call does not leave an opcode with incomplete texts.
    a_pCommand->unOpcode = unOpcode;
    return PARSER_OK;
}

HRESULT32 CciParser_CheckAccess(ECB* a_pECB, uint32_t a_unOpcode)
{
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pECB);
    const uint32_t unPrivilege = CciParser_Privilege(a_unOpcode);
    webstl::string token;
    if (g_pRest != nullptr) {
        g_pRest->GetSecurityToken(a_pECB, &token);
    }
    // Without the REST service there is nobody to confirm the privilege, so the answer is
    // forbidden as well.
    if (g_pRest == nullptr || HRLN_IS_ERROR(g_pRest->IsUserAuthorized(token.c_str(), unPrivilege))) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_FORBIDDEN, MODULE_DRIVE), " Failed: Privilege %u needed for command %08X\n",
                  static_cast<unsigned>(unPrivilege), static_cast<unsigned>(a_unOpcode));
    }
    return PARSER_OK;
}

HRESULT32 HRLN_CciApp_ParseFilter(std::string_view a_body, webstl::vector<uint16_t>* a_pFilter)
{
    if (a_pFilter == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_VARPROVIDER, "retArray");
        return HRLN_RESULT(ST_NO_MEMORY, MODULE_VARPROVIDER);
    }
    const MSTR mstrBody = View(a_body);
    HRLN_JSON_PARAM* pRoot = nullptr;
    // A body that is no JSON is not an error: the answer is OK and *a_pFilter stays as the caller
    // passed it. The same holds below for a body without "ParamFilter".
    if (HRLN_IS_ERROR(g_pJson->Parse(&mstrBody, &pRoot)) || pRoot == nullptr) {
        return HRLN_RESULT(ST_OK, MODULE_VARPROVIDER);
    }
    const DrvAppJson root(g_pJson, pRoot);
    HRLN_JSON_PARAM* pFilter = nullptr;
    if (g_pJson->GetType(pRoot) != HRLN_JSON_E_Type_Object || HRLN_IS_ERROR(g_pJson->GetParam(pRoot, "ParamFilter", &pFilter)) ||
        pFilter == nullptr) {
        return HRLN_RESULT(ST_OK, MODULE_VARPROVIDER);
    }
    uint32_t unCount = 0;
    if (HRLN_IS_ERROR(g_pJson->GetArrayLength(pFilter, &unCount))) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_VARPROVIDER), " Failed: Error getarraylength");
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_VARPROVIDER), " Failed: Cannot Parse internal!\n");
    }
    // One element more than the array has, so the list ends with a zero: [300, 301] becomes 300,
    // 301, 0, and an empty array becomes a single 0.
    webstl::vector<uint16_t> filter(unCount + 1, 0);
    for (uint32_t i = 0; i < unCount; ++i) {
        HRLN_JSON_PARAM* pElement = nullptr;
        // One element that does not fit 16 bits refuses the whole filter. The caller's vector is
        // replaced after the loop, so it keeps its old content then.
        if (HRLN_IS_ERROR(g_pJson->GetArrayElement(pFilter, i, &pElement)) || pElement == nullptr ||
            HRLN_IS_ERROR(g_pJson->GetRawParam(pElement, HRLN_VT_UI2, &filter[i]))) {
            HRLN_BAILOUT(HRLN_LVL_PARAM, HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_VARPROVIDER), "cannot get next param");
            HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_VARPROVIDER), " Failed: Cannot Parse internal!\n");
        }
    }
    *a_pFilter = std::move(filter);
    return HRLN_RESULT(ST_OK, MODULE_VARPROVIDER);
}

HRESULT32 handleInfoCommand(ECB* a_pECB, std::string_view a_text)
{
    CciInterpreter* pCci = getCciInterpreter();
    if (a_pECB == nullptr || pCci == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_NO_MEMORY, MODULE_DRIVE), " Memory Error:%s\n", a_pECB == nullptr ? "a_pECB" : "cci");
    }
    static constexpr const char* kKeys[] = {"Dashboard", "DriveInfo", "QRCODE"};
    // A key that is absent keeps its 0, which CciParser_InfoSelector reads as not asked for.
    int32_t anValues[std::size(kKeys)] = {};
    for (size_t i = 0; i < std::size(kKeys); ++i) {
        std::string_view value;
        // A value that is no number ends the request before the interpreter's selector is touched.
        if (QueryValue(a_text, kKeys[i], &value) && !ToInt32(value, &anValues[i])) {
            HRLN_FAIL(HRLN_LVL_INFO, BAD_VALUE, "Converting REQUESTKEY_%s failed!", kKeys[i]);
        }
    }
    webstl::string token;
    g_pRest->GetSecurityToken(a_pECB, &token);
    pCci->setInfoSelector(CciParser_InfoSelector(anValues[0], anValues[1], anValues[2]), token);
    return PARSER_OK;
}

HRESULT32 HRLN_CciApp_CheckFileName(std::string_view a_name)
{
    // Slash, backslash and colon are not in the set, so a name with a folder or drive part is
    // refused; "log 1.txt" passes. The percent sign is missing too, so an encoded name has to be
    // decoded before this check.
    static constexpr std::string_view kAllowed =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789- .!$(),=^_`{}~[]'";
    const HRESULT32 bad = HRLN_RESULT(ST_MALFORMED, MODULE_VARPROVIDER);
    if (a_name.empty() || a_name.size() > CCI_MAX_FILE_NAME) {
        HRLN_FAIL(HRLN_LVL_ERROR, bad, "Maximum length of file name is %d characters and file name must not be empty!\n",
                  static_cast<int>(CCI_MAX_FILE_NAME));
    }
    if (a_name.find_first_not_of(kAllowed) != std::string_view::npos) {
        HRLN_FAIL(HRLN_LVL_ERROR, bad, "Only whitelist of characters are allowed\n");
    }
    return HRLN_RESULT(ST_OK, MODULE_VARPROVIDER);
}

HRESULT32 HRLN_CheckOptionalUid(std::string_view a_body)
{
    std::string_view uid;
    // A request without a "Uid" passes, and so does one of exactly CCI_MAX_UID_LEN characters. The
    // length is that of the text as received.
    if (QueryValue(a_body, "Uid", &uid) && uid.size() > CCI_MAX_UID_LEN) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_VARPROVIDER),
                  "CCI_MAX_UID_LEN < MSTR_Len(&mstrUidValue) was TRUE:\n    Uid exceeds CCI_MAX_UID_LEN");
    }
    return HRLN_RESULT(ST_OK, MODULE_VARPROVIDER);
}

HRESULT32 CciParser_GetUid(std::string_view a_body, webstl::string* a_pUid)
{
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pUid);
    std::string_view uid;
    // An absent key answers ST_NOT_FOUND, whereas "Uid=" succeeds with an empty text. The length
    // limit is the business of HRLN_CheckOptionalUid.
    if (!QueryValue(a_body, "Uid", &uid)) {
        return HRLN_RESULT(ST_NOT_FOUND, MODULE_DRIVE);
    }
    a_pUid->assign(uid);
    return PARSER_OK;
}

HRESULT32 CreateBicoCdGroup(ECB* a_pECB, uint32_t a_unMask)
{
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pECB);
    const HRESULT32 failed = HRLN_RESULT(ST_OPEN_FAILED, MODULE_DRIVE);
    webstl::string token;
    g_pRest->GetSecurityToken(a_pECB, &token);
    CdBuilder cd;
    // The failing paths also go through finishFile before they return, so the builder is closed
    // whether or not the group was written.
    if (!cd.prepareFile(token)) {
        cd.finishFile();
        HRLN_FAIL(HRLN_LVL_PARAM, failed, "result was FALSE:\n    Cannot prepare File\n");
    }
    if (!cd.addGroup("BICO")) {
        cd.finishFile();
        HRLN_FAIL(HRLN_LVL_PARAM, failed, "result was FALSE:\n    Cannot create group\n");
    }
    // The three connections the mask switches, bit 2 is not used.
    struct Connection {
        uint32_t unBit;
        uint16_t aunSink[4];
    };
    // unBit is the position in a_unMask: a mask of 9 sets the flag in the first and third records
    // and clears it in the second.
    static constexpr Connection kConnections[] = {
        {0, {1, 8995, 3, 11}},
        {1, {1, 8995, 1, 11}},
        {3, {1, 8997, 1, 11}},
    };
    // The source is zero in each record; whether a connection is on shows in the flag alone.
    static constexpr uint16_t kNoSource[4] = {};
    // The records lie back to back, and the size follows the table, so a new row needs no change
    // here.
    uint8_t abyRecords[std::size(kConnections) * CdBuilder::BICO_RECORD] = {};
    for (size_t i = 0; i < std::size(kConnections); ++i) {
        CdBuilder::makeBicoRecord(abyRecords + i * CdBuilder::BICO_RECORD, kConnections[i].aunSink, kNoSource,
                                  static_cast<uint8_t>((a_unMask >> kConnections[i].unBit) & 1));
    }
    cd.addNumberOfConnections("DATA", abyRecords, sizeof(abyRecords));
    // The success of the whole group hangs on this call too: the data counts as written once the
    // file has been finished.
    if (!cd.finishFile()) {
        HRLN_FAIL(HRLN_LVL_PARAM, failed, "result was FALSE:\n    Cannot write cd data file\n");
    }
    return PARSER_OK;
}

// Gives the privilege that CciParser_CheckAccess asks for. An opcode without a case falls under 6,
// so a new command that needs another privilege has to be added here.
uint32_t CciParser_Privilege(uint32_t a_unOpcode)
{
    switch (a_unOpcode) {
    case CCI_OP_INFO:
    case CCI_OP_PATH_INFO:
    case CCI_OP_T_GET_CONF:
    case CCI_OP_T_GET_PATH:
    case CCI_OP_T_GET_STATE:
    case CCI_OP_T_GET_DATA:
    case CCI_OP_T_GET_HANDLES:
    case CCI_OP_GET_BICO:
    case CCI_OP_STATUS_DMS:
    case CCI_OP_GET_SALT_DMS:
    case CCI_OP_MACRO_EXIST:
    case CCI_OP_MACRO_LAST_EXEC: return CCI_LEAST_PRIVILEGE;
    case CCI_OP_GET_CONTROL:
    case CCI_OP_RELEASE_CONTROL:
    case CCI_OP_GET_CMS_CTRL:
    case CCI_OP_RELEASE_CMS_CTRL:
    case CCI_OP_ABORT_CMS_CTRL: return 2;
    case CCI_OP_SET_BICO:
    case CCI_OP_CMI_DRV_START:
    case CCI_OP_CMI_DRV_CALC_MOT:
    case CCI_OP_CMI_DRV_CHECK:
    case CCI_OP_CMI_DRV_SET:
    case CCI_OP_MACRO_EXE:
    case CCI_OP_T_SET_CONF:
    case CCI_OP_T_START:
    case CCI_OP_T_STOP:
    case CCI_OP_T_RESET:
    case CCI_OP_ACK_FAULTS:
    case CCI_OP_SAVE_ALL_PARAMETERS:
    case CCI_OP_RTC_SET_DATE_TIME: return 3;
    case CCI_OP_SF_COPY_PARAMETER:
    case CCI_OP_SF_ACK_DATA:
    case CCI_OP_RESET_SAFETY_TO_DEFAULT:
    case CCI_OP_SET_DMS:
    case CCI_OP_CHANGE_DMS:
    case CCI_OP_DEACTIVATE_DMS:
    case CCI_OP_CHECK_DMS: return 7;
    default: return 6;  // archives, restarts, resets, firmware and certificates
    }
}

uint32_t CciParser_InfoSelector(int32_t a_nDashboard, int32_t a_nDriveInfo, int32_t a_nQrCode)
{
    // The first value that is not zero wins, in the order dashboard, drive info, QR code: 0, 1, 1
    // gives 2. Negative numbers count as set.
    return a_nDashboard != 0 ? 3 : a_nDriveInfo != 0 ? 2 : a_nQrCode != 0 ? 1 : 0;
}

uint8_t CciParser_GuardMask(const std::string_view* a_pGuard)
{
    if (a_pGuard == nullptr) {
        return 255;
    }
    // Each word sets its own bit wherever it stands in the text: "Motor,Safety" gives 3, a text
    // with neither word gives 0.
    return static_cast<uint8_t>((ContainsNoCase(*a_pGuard, "motor") ? 1 : 0) | (ContainsNoCase(*a_pGuard, "safety") ? 2 : 0));
}

CciTraceText CciParser_TraceText(std::string_view a_body)
{
    // The keys whose values are traced; the comparison is exact, including upper and lower case.
    // "Uid=5&NEW=abc" comes out as "Uid=5&NEW=***".
    static constexpr std::string_view kShown[] = {"Command", "CommandPrepare", "Async", "Uid"};
    CciTraceText text{};
    const auto append = [&text](std::string_view a_part) {
        // Cuts the part to the space left. As unLength thus never passes HOST_TRACE_MAX_TEXT, the
        // subtraction cannot wrap.
        const size_t unTake = std::min(a_part.size(), HOST_TRACE_MAX_TEXT - text.unLength);
        std::memcpy(text.str + text.unLength, a_part.data(), unTake);
        text.unLength += unTake;
    };
    // The position may equal the size, so the empty field after a trailing "&" is still handled:
    // "a=1&" gives "a=***&". After the last field unPos is one past the size, which ends the loop.
    for (size_t unPos = 0; unPos <= a_body.size() && text.unLength < HOST_TRACE_MAX_TEXT;) {
        // Without a further "&", find returns npos and the minimum makes it the end of the body.
        const size_t unEnd = std::min(a_body.find('&', unPos), a_body.size());
        const std::string_view field = a_body.substr(unPos, unEnd - unPos);
        const size_t unEqual = field.find('=');
        const std::string_view key = field.substr(0, unEqual);
        append(unPos == 0 ? "" : "&");
        append(key);
        if (unEqual != std::string_view::npos) {
            const bool bShown = std::find(std::begin(kShown), std::end(kShown), key) != std::end(kShown);
            append("=");
            append(bShown ? field.substr(unEqual + 1) : std::string_view("***"));
        }
        unPos = unEnd + 1;
    }
    // The length can reach HOST_TRACE_MAX_TEXT, so str needs one more byte than that for the end
    // mark.
    text.str[text.unLength] = '\0';
    return text;
}

namespace {

// The section's TraceArchiveMaxBytes and TraceArchiveMaxEntries bound what
// the drive's trace configuration unpacks into; without them the defaults hold.
void ReadTraceArchiveLimits(HRLN_STRARG a_strServiceName, MCB* a_pMCB)
{
    // Starts out with the type's defaults, and each setting that can be read replaces just its own
    // limit.
    ZipUnpackLimits limits;
    HRLN_XML_NODE section = nullptr;
    if (g_pXml != nullptr && !HRLN_IS_ERROR(a_pMCB->GetConfigBase(a_strServiceName, &section)) && section != nullptr) {
        uint32_t unValue = 0;
        if (!HRLN_IS_ERROR(g_pXml->GetValueAsNumber(section, "TraceArchiveMaxBytes", &unValue))) {
            limits.ullBytes = unValue;
        }
        if (!HRLN_IS_ERROR(g_pXml->GetValueAsNumber(section, "TraceArchiveMaxEntries", &unValue))) {
            limits.unEntries = unValue;
        }
        // The section is given back once its values have been copied, and only where it was
        // obtained.
        a_pMCB->FreeConfigBase(&section, 0);
    }
    // Called without a section too, so the defaults are then set explicitly.
    setTraceArchiveLimits(limits);
}

}  // namespace

HRESULT32 HRLN_InitializeCciParserSrv(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void*)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    g_bStopped = false;
    // The limits are read after this lookup because they need the XML service; when the lookup
    // fails they are left alone.
    const HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, g_aServices);
    if (!HRLN_IS_ERROR(result)) {
        ReadTraceArchiveLimits(a_strServiceName, a_pMCB);
    }
    // The lookup's result is passed on even when it is an error, so success and failure leave
    // through the same call. The module in the status is then replaced by MODULE_DRIVE.
    return HRLN_RETAG(HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &g_Interface, cleanUpCciParserSrv, a_hModule,
                                        HRLN_LVL_ERROR, " Failed: Registerservice Failed.\n"),
                      MODULE_DRIVE);
}
