/*
 * Walks a parsed JSON document and writes its group and data points through a CdBuilder.
 * CdGroup_WriteFile makes one CdGroupWriter per call, whose ParseJson opens the file, adds the
 * group, lets WalkDataPoints visit the points and closes the file. ParseDataPoint picks the form
 * by the type: an array of numbers, a list of BICO connections, a text or a single number.
 * Failures travel back up as results, and the first one ends the walk.
 */
#include "backend/Drv/Apps/CdGroupApp/CdGroupFile.h"

#include <cstring>

#include "backend/utils/src/base/CdBuilder.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

constexpr HRESULT32 CD_OK = HRLN_RESULT(ST_OK, MODULE_DRIVE);
// UNRESOLVED stands for a data point or its content that cannot be used, NOT_WRITTEN for a file
// that could not be prepared, given its group or closed.
constexpr HRESULT32 UNRESOLVED = HRLN_RESULT(ST_MALFORMED, MODULE_DRIVE);
constexpr HRESULT32 NOT_WRITTEN = HRLN_RESULT(ST_OPEN_FAILED, MODULE_DRIVE);
constexpr uint32_t REFERENCE_WORDS = 4;

// Copies by length, so the result has the terminator that the c_str() calls below rely on, whether
// or not the source text had one.
webstl::string TextOf(const MSTR& a_mstr)
{
    return webstl::string(a_mstr.strContent != nullptr ? a_mstr.strContent : "", a_mstr.unLength);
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
    // Texts and BICO connections end here too, as they are not in the table; a_punBytes is then
    // left as it was. ACX_VT_I16, by contrast, gives HRLN_VT_I2 and 2 bytes.
    return HRLN_VT_EMPTY;
}

// One walk of a document into one file.
class CdGroupWriter {
public:
    explicit CdGroupWriter(const HRLN_JSON_IF& a_json) : m_json(a_json) {}

    // The order is fixed: prepare the file, add the group, then write the points into it. Once the
    // file has been prepared, every way out passes finishFile, also when the group's name is
    // missing.
    HRESULT32 ParseJson(HRLN_JSON_PARAM* a_pRoot, std::string_view a_token, bool a_bNeedPath)
    {
        if (!m_cd.prepareFile(a_token, a_bNeedPath)) {
            if (a_bNeedPath && m_cd.lacksPath()) {
                return CDGROUP_NO_PATH;  // nothing opened
            }
            m_cd.finishFile();
            HRLN_FAIL(HRLN_LVL_PARAM, NOT_WRITTEN, "result was FALSE:\n    Cannot prepare File\n");
        }
        MSTR mstrGroup = MSTR_EMPTY_VIEW();
        if (HRLN_IS_ERROR(m_json.GetParamAs(a_pRoot, "GroupName", HRLN_VT_BYTESTRING, &mstrGroup))) {
            m_cd.finishFile();
            HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_DRIVE), " Failed: No groupname given");
        }
        if (!m_cd.addGroup(TextOf(mstrGroup).c_str())) {
            m_cd.finishFile();
            HRLN_FAIL(HRLN_LVL_PARAM, NOT_WRITTEN, "result was FALSE:\n    Cannot create group\n");
        }
        const HRESULT32 result = WalkDataPoints(a_pRoot);
        // Closed before the walk's result is looked at, so a failed walk closes the file as well.
        // If both fail, the walk's failure is the one reported, as it tells more about the
        // document.
        const bool bFinished = m_cd.finishFile();
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        if (!bFinished) {
            HRLN_FAIL(HRLN_LVL_PARAM, NOT_WRITTEN, "result was FALSE:\n    Cannot write cd data file");
        }
        return CD_OK;
    }

private:
    // Four unsigned 16-bit words: the node itself, or its member a_strName.
    HRESULT32 ParseBicoParameterJson(HRLN_JSON_PARAM* a_pNode, const char* a_strName, uint16_t (&a_aunWords)[REFERENCE_WORDS])
    {
        // With a null a_strName this stays the node itself, which is how a bare array of four
        // words is read.
        HRLN_JSON_PARAM* pArray = a_pNode;
        if (a_strName != nullptr && (HRLN_IS_ERROR(m_json.GetParam(a_pNode, a_strName, &pArray)) || pArray == nullptr)) {
            HRLN_FAIL(HRLN_LVL_PARAM, UNRESOLVED, " Failed: cannot get array of param data");
        }
        uint32_t unCount = 0;
        if (m_json.GetType(pArray) != HRLN_JSON_E_Type_Array || HRLN_IS_ERROR(m_json.GetArrayLength(pArray, &unCount))) {
            HRLN_FAIL(HRLN_LVL_PARAM, UNRESOLVED, " Failed: cannot get array of param data");
        }
        // The count must match exactly, because the loop fills a fixed array of four: [1, 2, 3] is
        // refused, and so is an array of five.
        if (unCount != REFERENCE_WORDS) {
            HRLN_FAIL(HRLN_LVL_PARAM, UNRESOLVED,
                      "NUM_OF_PARAMETER_ELEMENTS == unCount was FALSE:\n    number of elements is not correct");
        }
        for (uint32_t i = 0; i < REFERENCE_WORDS; ++i) {
            HRLN_JSON_PARAM* pWord = nullptr;
            // Words are stored as they are read, so a failure at the third leaves the first two
            // changed in the caller's array.
            if (HRLN_IS_ERROR(m_json.GetArrayElement(pArray, i, &pWord)) || pWord == nullptr ||
                HRLN_IS_ERROR(m_json.GetRawParam(pWord, HRLN_VT_UI2, &a_aunWords[i]))) {
                HRLN_FAIL(HRLN_LVL_PARAM, UNRESOLVED, " Failed: cannot get array of param data");
            }
        }
        return CD_OK;
    }

    // The connections of a "B" data point, one 32-byte record each.
    HRESULT32 ParseBicoJson(HRLN_JSON_PARAM* a_pPoint, const char* a_strName)
    {
        HRLN_JSON_PARAM* pValue = nullptr;
        if (HRLN_IS_ERROR(m_json.GetParam(a_pPoint, "Value", &pValue)) || pValue == nullptr) {
            // Without a "Value" the point is still written, with zero connections, unlike a text
            // or number, which is left out.
            m_cd.addNumberOfConnections(a_strName, nullptr, 0);
            return CD_OK;
        }
        uint32_t unCount = 0;
        if (HRLN_IS_ERROR(m_json.GetArrayLength(pValue, &unCount))) {
            HRLN_FAIL(HRLN_LVL_PARAM, UNRESOLVED, " Failed: cannot get length");
        }
        // One zeroed block holds all records back to back: three connections take 96 bytes, and
        // the record with index 2 begins at byte 64.
        webstl::vector<uint8_t> records(static_cast<size_t>(unCount) * CdBuilder::BICO_RECORD, 0);
        for (uint32_t i = 0; i < unCount; ++i) {
            HRLN_JSON_PARAM* pElement = nullptr;
            // The result is not looked at; a pointer still null afterwards is caught below and
            // ends the walk.
            m_json.GetArrayElement(pValue, i, &pElement);
            uint16_t aunSink[REFERENCE_WORDS] = {};
            uint16_t aunSource[REFERENCE_WORDS] = {};
            uint8_t bySpare = 0;
            // An element has two forms. A bare array of four words is the sink alone, with source
            // and spare left at zero. Otherwise it must be an object with "sink" and, if wanted,
            // "source" and "spare". Trying the bare form first does no harm, since a good "sink"
            // overwrites all four words.
            if (pElement == nullptr || HRLN_IS_ERROR(ParseBicoParameterJson(pElement, nullptr, aunSink))) {
                if (pElement == nullptr || HRLN_IS_ERROR(ParseBicoParameterJson(pElement, "sink", aunSink))) {
                    HRLN_FAIL(HRLN_LVL_PARAM, UNRESOLVED, " Failed: cannot parse bico sink");
                }
                if (HRLN_IS_ERROR(ParseBicoParameterJson(pElement, "source", aunSource))) {
                    // A missing or unusable source is no error and becomes four zeros. The
                    // clearing is needed because a failed read may have stored some of the words.
                    std::memset(aunSource, 0, sizeof(aunSource));
                }
                // An absent spare stays 0, but one that is there and cannot be read as an unsigned
                // byte ends the walk.
                HRLN_JSON_PARAM* pSpare = nullptr;
                if (!HRLN_IS_ERROR(m_json.GetParam(pElement, "spare", &pSpare)) && pSpare != nullptr &&
                    HRLN_IS_ERROR(m_json.GetRawParam(pSpare, HRLN_VT_UI1, &bySpare))) {
                    HRLN_FAIL(HRLN_LVL_PARAM, UNRESOLVED, " Failed: invalid spare value");
                }
            }
            CdBuilder::makeBicoRecord(records.data() + static_cast<size_t>(i) * CdBuilder::BICO_RECORD, aunSink, aunSource,
                                      bySpare);
        }
        m_cd.addNumberOfConnections(a_strName, records.data(), static_cast<uint32_t>(records.size()));
        return CD_OK;
    }

    // The "Values" array of a numeric data point; false when the member is not
    // an array of values that fit the type.
    bool ParseArray(HRLN_JSON_PARAM* a_pPoint, const char* a_strName, int32_t a_nCode)
    {
        uint32_t unBytes = 0;
        const uint32_t unJsonType = JsonTypeOf(a_nCode, &unBytes);
        HRLN_JSON_PARAM* pValues = nullptr;
        uint32_t unCount = 0;
        // Also false for a type that is not numeric or a point without "Values". Nothing is logged
        // then, because the caller goes on to the other forms.
        if (unJsonType == HRLN_VT_EMPTY || HRLN_IS_ERROR(m_json.GetParam(a_pPoint, "Values", &pValues)) || pValues == nullptr ||
            HRLN_IS_ERROR(m_json.GetArrayLength(pValues, &unCount))) {
            return false;
        }
        // Elements are read straight into their place: for three ACX_VT_U16 values the block has 6
        // bytes and the last one starts at byte 4.
        webstl::vector<uint8_t> values(static_cast<size_t>(unCount) * unBytes, 0);
        for (uint32_t i = 0; i < unCount; ++i) {
            HRLN_JSON_PARAM* pElement = nullptr;
            if (HRLN_IS_ERROR(m_json.GetArrayElement(pValues, i, &pElement)) || pElement == nullptr ||
                HRLN_IS_ERROR(m_json.GetRawParam(pElement, unJsonType, values.data() + static_cast<size_t>(i) * unBytes))) {
                HRLN_BAILOUT(HRLN_LVL_PARAM, UNRESOLVED, " Failed: Cannot parse array.");
                return false;
            }
        }
        // Reached only when every element was read, so one bad element keeps the whole array out
        // of the file.
        if (!m_cd.addDataArrayTag(a_strName, a_nCode, values.data(), unCount)) {
            HRLN_BAILOUT(HRLN_LVL_PARAM, HRLN_RESULT(ST_NULL_PARAM, MODULE_DRIVE),
                         "cdBuilder.addDataArrayTag(pName, acxDataType, pahValues, unCount) was FALSE:\n    Cannot add array to json.");
            return false;
        }
        return true;
    }

    // One data point; a value that is missing or does not fit writes nothing. An error ends the walk.
    HRESULT32 ParseDataPoint(HRLN_JSON_PARAM* a_pPoint, const char* a_strName)
    {
        MSTR mstrType = MSTR_EMPTY_VIEW();
        if (HRLN_IS_ERROR(m_json.GetParamAs(a_pPoint, "Type", HRLN_VT_BYTESTRING, &mstrType))) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "ParseJson", UNRESOLVED, " Failed: Cannot parse type\n");
        }
        const int32_t nCode = CdBuilder::getAcxDataType(TextOf(mstrType).c_str());
        // "Values" comes first and wins over "Value". If the array fails, the walk does not end:
        // the point is tried again as a single number below.
        if (ParseArray(a_pPoint, a_strName, nCode)) {
            return CD_OK;
        }
        if (nCode == ACX_VT_BINARY) {
            const HRESULT32 result = ParseBicoJson(a_pPoint, a_strName);
            if (HRLN_IS_ERROR(result)) {
                HRLN_FAIL_AS(HRLN_LVL_PARAM, "ParseJson", result, " Failed: Cannot parse BICO json");
            }
            return CD_OK;
        }
        if (nCode == ACX_VT_STRING) {
            MSTR mstrValue = MSTR_EMPTY_VIEW();
            if (HRLN_IS_ERROR(m_json.GetParamAs(a_pPoint, "Value", HRLN_VT_BYTESTRING, &mstrValue))) {
                return CD_OK;
            }
            // A text the builder refuses ends the walk, whereas a missing one was passed over just
            // above.
            return m_cd.addDataTag(a_strName, ACX_VT_STRING, TextOf(mstrValue).c_str()) ? CD_OK : UNRESOLVED;
        }
        uint32_t unBytes = 0;
        const uint32_t unJsonType = JsonTypeOf(nCode, &unBytes);
        // Whatever is neither connections, text nor a known number type ends the walk here.
        if (unJsonType == HRLN_VT_EMPTY) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "ParseJson", UNRESOLVED, "result was FALSE:\n    Cannot resolve data\n");
        }
        // Four bytes hold the widest type JsonTypeOf knows; a wider one added there would need
        // more room here.
        uint8_t abyValue[4] = {};
        if (HRLN_IS_ERROR(m_json.GetParamAs(a_pPoint, "Value", unJsonType, abyValue))) {
            return CD_OK;
        }
        if (!m_cd.addDataTag(a_strName, nCode, abyValue)) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "ParseJson", UNRESOLVED, "result was FALSE:\n    Cannot resolve data\n");
        }
        return CD_OK;
    }

    // The member names under "DataPoints" become the names of the tags. Without "DataPoints" the
    // file holds just its group, and that counts as success.
    HRESULT32 WalkDataPoints(HRLN_JSON_PARAM* a_pRoot)
    {
        HRLN_JSON_PARAM* pPoints = nullptr;
        if (HRLN_IS_ERROR(m_json.GetParam(a_pRoot, "DataPoints", &pPoints)) || pPoints == nullptr) {
            return CD_OK;
        }
        HRLN_JSON_CURSOR* pCursor = nullptr;
        if (HRLN_IS_ERROR(m_json.StartIteration(pPoints, &pCursor))) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "ParseJson", UNRESOLVED, " Failed: JSON service StartIteration failed.\n");
        }
        HRESULT32 result = CD_OK;
        MSTR mstrName = MSTR_EMPTY_VIEW();
        HRLN_JSON_PARAM* pPoint = nullptr;
        while (!HRLN_IS_ERROR(result) && !HRLN_IS_ERROR(m_json.GetNextParam(pCursor, &mstrName, &pPoint)) && pPoint != nullptr) {
            result = ParseDataPoint(pPoint, TextOf(mstrName).c_str());
            // Reset so that a step which delivers no point ends the loop instead of writing the
            // previous one again.
            pPoint = nullptr;
        }
        // Runs after a failed point too, so each iteration that was started is ended.
        m_json.EndIteration(&pCursor);
        return result;
    }

    // Held by reference, so the JSON service must outlive the writer.
    const HRLN_JSON_IF& m_json;
    CdBuilder m_cd;
};

}  // namespace

// The document stays the caller's: it is only read here, and the caller deletes it afterwards.
HRESULT32 CdGroup_WriteFile(const HRLN_JSON_IF& a_json, HRLN_JSON_PARAM* a_pRoot, std::string_view a_token, bool a_bNeedPath)
{
    CdGroupWriter writer(a_json);
    return writer.ParseJson(a_pRoot, a_token, a_bNeedPath);
}
