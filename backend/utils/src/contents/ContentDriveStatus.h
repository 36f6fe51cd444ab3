// A user's selection of drive parameters for the drive status page (up to 10)
// and the dashboard (up to 4), kept in a settings file, and its JSON: the
// current display values or the selection itself. Keys are "<number>" or
// "<number>[<index>]" exactly (no sign, leading zero or blank), and only the
// parameters the device shows on these pages are taken.
#pragma once

#include <cstdint>
#include <string_view>

#include "backend/utils/src/contents/ContentBase.h"

class ContentJsonWriter;

class ContentDriveStatus : public ContentBase {
public:
    // List kinds: the dashboard's own selection, the drive status page, the
    // dashboard showing the first drive status entries, the dashboard file
    // marked "copied".
    enum Kind : uint32_t { DASHBOARD = 0, DRIVE_STATUS = 1, DASHBOARD_FROM_STATUS = 2, COPIED = 3 };
    static constexpr uint8_t NO_INDEX = 255;

    struct ParIdEntry {
        uint16_t unParam;
        uint8_t byIndex;  // NO_INDEX: the key has none
    };

    explicit ContentDriveStatus(std::string_view a_secId);

    // Kind, maximum and settings file; an empty selection.
    void init(uint32_t a_unKind);
    // 1 when the key was added, else 0 (not a key, not allowed, already
    // selected, the selection full).
    uint32_t addParId(const char* a_strKey);
    uint32_t getNumOfElementsAdded() const { return static_cast<uint32_t>(m_selection.size()); }
    const char* filePath() const { return m_strFilePath; }
    size_t filePathLength() const;
    uint32_t kind() const { return m_unKind; }

    // {"copied":..,"parameters": [{"parid":"37[0]","value":"38.4"},..]}; caller-owned, null when refused.
    char* createValuesContent();
    // {"copied":..,"parameters": ["21",..]}.
    char* createListContent();

    static bool parseParId(const char* a_strKey, ParIdEntry& a_entry);
    // Whether the device shows the parameter on these pages.
    static bool isAllowed(const ParIdEntry& a_entry, const ContentDevice& a_device);

private:
    void writeCopied(ContentJsonWriter& a_writer) const;
    static void keyOf(const ParIdEntry& a_entry, char* a_pBuffer, size_t a_unSize);

    const char* m_strFilePath = "";
    webstl::vector<ParIdEntry> m_selection;
    uint32_t m_unMaximum = 0;
    uint32_t m_unKind = 0;
    std::string_view m_secId;
};
