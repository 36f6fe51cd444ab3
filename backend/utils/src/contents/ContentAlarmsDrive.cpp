#include "backend/utils/src/contents/ContentAlarmsDrive.h"

#include <cstdint>

#include "app/runtime/src/WebsrvHelp.h"
#include "app/websrv2/src/DriveSideIf.h"
#include "backend/utils/src/contents/ContentBase.h"
#include "backend/utils/src/contents/ContentFactory.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"

namespace {

constexpr uint16_t kDo = 1;
constexpr uint16_t kPositions = 64;
constexpr uint16_t kCurrentCase = 8;
constexpr uint16_t kParamChangeCounter = 7878;
constexpr uint16_t kIndexChangeCounter = 7;
constexpr uint64_t kMsPerDay = 86400000;
constexpr uint32_t kTraceMask = 64;

enum BufferType { TYPE_F = 0, TYPE_C = 1, TYPE_W = 2 };
// The six value fields, in the order they are kept.
enum Field { WENT_MS, WENT_DAYS, CAME_MS, CAME_DAYS, COMPONENT, VALUE, FIELDS };

struct BufferParams {
    const char* strType;
    uint16_t unCode;
    uint16_t aunField[FIELDS];
};
constexpr BufferParams kBuffers[] = {
    {"F", 945, {2109, 2136, 948, 2130, 3120, 949}},
    {"C", 60045, {9755, 9756, 60048, 9754, 9745, 60049}},
    {"W", 2122, {2125, 2146, 2123, 2145, 3121, 2124}},
};

// The entries of one buffer while its part of the array is written.
class AlarmEntrySet {
public:
    AlarmEntrySet(BufferType a_type, bool a_bActiveOnly, uint32_t a_unAccess)
        : m_type(a_type), m_bActiveOnly(a_bActiveOnly), m_unAccess(a_unAccess),
          m_params(driveSide()->params())
    {
    }

    void write(ContentJsonWriter& a_writer, const char* a_strDeviceName);

private:
    const BufferParams& buffer() const { return kBuffers[m_type]; }
    // Whole index range of a parameter; zeros where the read fails.
    void readArray(uint16_t a_unParam, uint16_t a_unCount, webstl::vector<uint32_t>& a_values);
    uint32_t readOne(uint16_t a_unParam, uint16_t a_unIndex);
    void classify(size_t k);
    bool isWritten(size_t k) const
    {
        return (m_ullGone >> k & 1u) == 0 && (!m_bActiveOnly || (m_ullActive >> k & 1u) != 0);
    }

    BufferType m_type;
    bool m_bActiveOnly;
    uint32_t m_unAccess;
    DriveParamsIf& m_params;
    webstl::vector<uint16_t> m_positions;
    webstl::vector<uint32_t> m_codes;
    webstl::vector<uint32_t> m_fields[FIELDS];
    uint64_t m_ullGone = 0;
    uint64_t m_ullActive = 0;
    webstl::vector<uint32_t> m_scratch;
};

void AlarmEntrySet::readArray(uint16_t a_unParam, uint16_t a_unCount, webstl::vector<uint32_t>& a_values)
{
    a_values.assign(a_unCount, 0);
    if (m_params.getValueArray(kDo, a_unParam, 0, static_cast<uint16_t>(a_unCount - 1), a_values, m_unAccess) !=
        WEB_ACC_OK) {
        hostTrace(kTraceMask, 4, "ContentAlarmsDrive::readParamArray() - Could not read array of p%u",
                  unsigned{a_unParam});
        a_values.assign(a_unCount, 0);
    }
}

uint32_t AlarmEntrySet::readOne(uint16_t a_unParam, uint16_t a_unIndex)
{
    uint32_t unValue = 0;
    if (m_params.getValue(kDo, a_unParam, a_unIndex, unValue, m_unAccess) != WEB_ACC_OK) {
        hostTrace(kTraceMask, 4, "ContentAlarmsDrive::readParam() - Could not read index %u of p%u",
                  unsigned{a_unIndex}, unsigned{a_unParam});
        unValue = 0;
    }
    return unValue;
}

void AlarmEntrySet::classify(size_t k)
{
    if (k >= 64) {
        return;
    }
    const bool bWentZero = m_fields[WENT_MS][k] == 0;
    const bool bCurrent = m_positions[k] < kCurrentCase;
    if (m_type == TYPE_W ? bWentZero : bCurrent) {
        m_ullActive |= uint64_t{1} << k;
    }
    if (m_type != TYPE_W && !bCurrent && bWentZero) {
        m_ullGone |= uint64_t{1} << k;
    }
}

void AlarmEntrySet::write(ContentJsonWriter& a_writer, const char* a_strDeviceName)
{
    const uint16_t unCount = m_type == TYPE_W || !m_bActiveOnly ? kPositions : kCurrentCase;
    readArray(buffer().unCode, unCount, m_scratch);
    for (uint16_t i = 0; i < unCount; ++i) {
        if (m_scratch[i] != 0) {
            m_positions.push_back(i);
            m_codes.push_back(m_scratch[i]);
        }
    }
    const size_t unEntries = m_positions.size();
    for (webstl::vector<uint32_t>& field : m_fields) {
        field.assign(unEntries, 0);
    }
    if (unEntries < 3) {
        for (size_t k = 0; k < unEntries; ++k) {
            const uint16_t unPos = m_positions[k];
            m_fields[WENT_MS][k] = readOne(buffer().aunField[WENT_MS], unPos);
            m_fields[WENT_DAYS][k] = readOne(buffer().aunField[WENT_DAYS], unPos);
            classify(k);
            if (isWritten(k)) {
                for (Field f : {CAME_MS, CAME_DAYS, COMPONENT, VALUE}) {
                    m_fields[f][k] = readOne(buffer().aunField[f], unPos);
                }
            }
        }
    } else {
        for (int f = 0; f < FIELDS; ++f) {
            readArray(buffer().aunField[f], unCount, m_scratch);
            for (size_t k = 0; k < unEntries; ++k) {
                m_fields[f][k] = m_scratch[m_positions[k]];
            }
        }
        for (size_t k = 0; k < unEntries; ++k) {
            classify(k);
        }
    }
    for (size_t k = 0; k < unEntries; ++k) {
        if (k >= 64 || !isWritten(k)) {
            continue;
        }
        ContentJsonWriter message(100);
        message.openLevel('{', "");
        message.setQuoteValues(false);
        message.writeMember("came", message.formatULongLong(m_fields[CAME_MS][k] + kMsPerDay * m_fields[CAME_DAYS][k]));
        message.writeStringMember("type", buffer().strType);
        if (m_fields[WENT_MS][k] != 0) {
            message.writeMember("went",
                                message.formatULongLong(m_fields[WENT_MS][k] + kMsPerDay * m_fields[WENT_DAYS][k]));
        }
        message.writeMember("code", message.formatUInt(m_codes[k]));
        if (m_fields[COMPONENT][k] != 0) {
            message.writeMember("comp", message.formatUInt(m_fields[COMPONENT][k]));
        }
        if (m_fields[VALUE][k] != 0) {
            message.writeMember("value", message.formatUInt(m_fields[VALUE][k]));
        }
        message.writeMember("active", (m_ullActive >> k & 1u) != 0 ? "true" : "false");
        message.closeLevel();

        ContentJsonWriter driveObject(100);
        driveObject.openLevel('{', "");
        driveObject.writeStringMember("name", a_strDeviceName);
        driveObject.writeNumberMember("id", "1");
        driveObject.closeLevel();

        a_writer.openLevel('{', "");
        a_writer.writeJsonMember("message", message);
        a_writer.writeJsonMember("do", driveObject);
        a_writer.closeLevel();
    }
}

}  // namespace

char* ContentAlarmsDrive::createContent(std::string_view a_secId)
{
    m_secId = a_secId;
    return contentOrNull([&] {
        const ContentDevice device = contentDevice();
        const char* strName = device.bV515_3 ? "V515" : device.bW333 ? "W333" : "UNKNOWN";
        const uint32_t unAccess = DriveParamsIf::accessWord(m_secId);
        ContentJsonWriter writer(100);
        writer.openLevel('[', "");
        for (BufferType type : {TYPE_F, TYPE_C, TYPE_W}) {
            AlarmEntrySet(type, m_bActiveOnly, unAccess).write(writer, strName);
        }
        writer.closeLevel();
        return contentText(writer);
    });
}

AlarmsCache& AlarmsCache::instance()
{
    // The pools first, so that they outlive the cache's texts at unload.
    WebHeap::get();
    static AlarmsCache s_cache;
    return s_cache;
}

void AlarmsCache::reset()
{
    freeContentText(m_pAllText);
    freeContentText(m_pActiveText);
    m_pAllText = nullptr;
    m_pActiveText = nullptr;
    m_unChangeCounter = 0;
    m_bAllValid = false;
    m_bActiveValid = false;
}

const char* getAlarmsContent(AlarmsCache& a_cache, bool a_bActiveOnly, std::string_view a_secId)
{
    char*& pText = a_bActiveOnly ? a_cache.m_pActiveText : a_cache.m_pAllText;
    bool& bValid = a_bActiveOnly ? a_cache.m_bActiveValid : a_cache.m_bAllValid;
    uint32_t unCounter = 0;
    if (driveSide()->params().getValue(kDo, kParamChangeCounter, kIndexChangeCounter, unCounter,
                                                       DriveParamsIf::accessWord(a_secId)) != WEB_ACC_OK) {
        return pText;
    }
    if (unCounter != a_cache.m_unChangeCounter) {
        a_cache.m_unChangeCounter = unCounter;
        a_cache.m_bAllValid = false;
        a_cache.m_bActiveValid = false;
    } else if (bValid) {
        return pText;
    }
    // A content or text that could not be made leaves the last text, and the
    // kind is built again on the next request.
    ContentHolder content;
    createContent(a_bActiveOnly ? CONTENT_ALARMS_ACTIVE : CONTENT_ALARMS_ALL, content);
    if (!content) {
        return pText;
    }
    char* pNew = content->createContent(a_secId);
    if (pNew != nullptr && pNew != pText) {
        freeContentText(pText);
        pText = pNew;
        bValid = true;
    }
    return pText;
}
