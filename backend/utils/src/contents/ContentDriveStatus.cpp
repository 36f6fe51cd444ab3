#include "backend/utils/src/contents/ContentDriveStatus.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "app/runtime/src/WebsrvHelp.h"
#include "app/websrv2/src/DriveSideIf.h"
#include "backend/utils/src/contents/ContentIf.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"

namespace {

constexpr uint16_t kDo = 1;
constexpr uint16_t kParamHours = 650;  // always read at index 0

struct KindRow {
    uint32_t unMaximum;
    uint32_t unSettings;
};
constexpr KindRow kKinds[] = {
    {4, SETTINGS_DASHBOARD}, {10, SETTINGS_DRIVE_STATUS}, {4, SETTINGS_DRIVE_STATUS}, {0, SETTINGS_DASHBOARD}};

bool isOneOf(uint16_t a_unParam, std::initializer_list<uint16_t> a_list)
{
    return std::find(a_list.begin(), a_list.end(), a_unParam) != a_list.end();
}

// Decimal digits without a leading zero (a lone "0" is one); the value kept
// modulo 65536. Moves a_p past them; false when there are none.
bool digits(const char*& a_p, uint32_t& a_unValue)
{
    if (*a_p < '0' || *a_p > '9' || (a_p[0] == '0' && a_p[1] >= '0' && a_p[1] <= '9')) {
        return false;
    }
    a_unValue = 0;
    for (; *a_p >= '0' && *a_p <= '9'; ++a_p) {
        a_unValue = (a_unValue * 10 + static_cast<uint32_t>(*a_p - '0')) % 65536;
    }
    return true;
}

}  // namespace

ContentDriveStatus::ContentDriveStatus(std::string_view a_secId) : m_secId(a_secId)
{
    init(DRIVE_STATUS);
}

void ContentDriveStatus::init(uint32_t a_unKind)
{
    m_unKind = a_unKind;
    m_selection.clear();
    if (a_unKind < std::size(kKinds)) {
        m_unMaximum = kKinds[a_unKind].unMaximum;
        m_strFilePath = settingsFilePath(kKinds[a_unKind].unSettings);
    } else {
        m_unMaximum = 0;
        m_strFilePath = "";
    }
}

size_t ContentDriveStatus::filePathLength() const
{
    return std::strlen(m_strFilePath);
}

bool ContentDriveStatus::parseParId(const char* a_strKey, ParIdEntry& a_entry)
{
    const char* p = a_strKey;
    uint32_t unParam = 0;
    if (p == nullptr || !digits(p, unParam)) {
        return false;
    }
    uint32_t unIndex = NO_INDEX;
    if (*p == '[') {
        ++p;
        if (!digits(p, unIndex) || *p != ']') {
            return false;
        }
        ++p;
    }
    if (*p != '\0') {
        return false;
    }
    a_entry = ParIdEntry{static_cast<uint16_t>(unParam), static_cast<uint8_t>(unIndex)};
    return true;
}

bool ContentDriveStatus::isAllowed(const ParIdEntry& a_entry, const ContentDevice& a_device)
{
    const uint16_t n = a_entry.unParam;
    const uint8_t i = a_entry.byIndex;
    const bool bNoIndex = i == NO_INDEX;
    if (isOneOf(n, {20, 21, 26, 27, 31, 32, 44})) {
        return bNoIndex;
    }
    if (n == 37) {
        return i == 0;
    }
    if (n == 39) {
        return i <= 2;
    }
    const bool bV515 = a_device.bV515_3 && isOneOf(n, {34, 62}) && bNoIndex;
    if (!a_device.bW333) {
        return bV515;
    }
    return isOneOf(n, {22, 24, 25, 29, 30, 35, 36, 50, 67, 650, 1024, 1050}) && bNoIndex;
}

uint32_t ContentDriveStatus::addParId(const char* a_strKey)
{
    ParIdEntry entry{};
    if (a_strKey == nullptr || *a_strKey == '\0' || m_selection.size() >= m_unMaximum ||
        !parseParId(a_strKey, entry) || !isAllowed(entry, contentDevice())) {
        return 0;
    }
    if (std::any_of(m_selection.begin(), m_selection.end(), [&entry](const ParIdEntry& a_e) {
            return a_e.unParam == entry.unParam && a_e.byIndex == entry.byIndex;
        })) {
        return 0;
    }
    return catchRefusedMemory(
        [&] {
            m_selection.push_back(entry);
            return 1u;
        },
        [] { return 0u; });
}

// "<param>" or "<param>[<index>]"; written for each value of every read, so without printf.
void ContentDriveStatus::keyOf(const ParIdEntry& a_entry, char* a_pBuffer, size_t a_unSize)
{
    if (a_unSize == 0) {
        return;
    }
    char* const pLast = a_pBuffer + a_unSize - 1;
    char* p = std::to_chars(a_pBuffer, pLast, a_entry.unParam).ptr;
    if (a_entry.byIndex != NO_INDEX && p < pLast) {
        *p++ = '[';
        p = std::to_chars(p, pLast, a_entry.byIndex).ptr;
        if (p < pLast) {
            *p++ = ']';
        }
    }
    *p = '\0';
}

void ContentDriveStatus::writeCopied(ContentJsonWriter& a_writer) const
{
    if (m_unKind == DASHBOARD_FROM_STATUS || m_unKind == COPIED) {
        a_writer.writeNumberMember("copied", "true");
    } else if (m_unKind == DASHBOARD) {
        a_writer.writeNumberMember("copied", "false");
    }
}

char* ContentDriveStatus::createValuesContent()
{
    return objectContent([&](ContentJsonWriter& writer) {
        const uint32_t unAccess = DriveParamsIf::accessWord(m_secId);
        writeCopied(writer);
        writer.openLevel('[', "parameters");
        for (size_t k = 0; k < m_selection.size() && k < m_unMaximum; ++k) {
            const ParIdEntry& entry = m_selection[k];
            char szKey[16];
            keyOf(entry, szKey, sizeof(szKey));
            char szIndex[8];
            const char* strIndex = nullptr;
            if (entry.unParam == kParamHours) {
                strIndex = "0";
            } else if (entry.byIndex != NO_INDEX) {
                *std::to_chars(szIndex, szIndex + sizeof(szIndex) - 1, entry.byIndex).ptr = '\0';
                strIndex = szIndex;
            }
            uint16_t unDisplayType = 0;
            webstl::string text;
            const uint32_t unResult =
                m_paramManager->getParamValue(entry.unParam, strIndex, kDo, unDisplayType, text, unAccess, true);
            if (unResult != WEB_ACC_OK) {
                hostTrace(TRACE_MASK_CONTENT, 1,
                          "error: ContentDriveStatus::createValuesContent - result of getParamValue: %u", unResult);
            }
            writer.openLevel('{', "");
            writer.writeStringMember("parid", szKey);
            writer.writeStringMember("value", text.c_str());
            writer.closeLevel();
        }
        writer.closeLevel();
    });
}

char* ContentDriveStatus::createListContent()
{
    return objectContent([&](ContentJsonWriter& writer) {
        writeCopied(writer);
        if (m_unKind != COPIED) {
            writer.openLevel('[', "parameters");
            for (const ParIdEntry& entry : m_selection) {
                char szKey[16];
                keyOf(entry, szKey, sizeof(szKey));
                writer.writeStringMember("", szKey);
            }
            writer.closeLevel();
        }
    });
}
