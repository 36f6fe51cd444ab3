// The one ACX file the web server writes itself: the generated command-data
// group "WEBCDGROUP.ACX" in the client's upload path, a named set of data
// points (values, arrays, BICO connections) the drive takes over when the
// file is downloaded to it. Written front to back in one pass: every compound
// is a no-length compound whose size is patched as it closes.
//
//   CdBuilder cd;
//   cd.prepareFile(token);              // header record, group list opened
//   cd.addGroup("MY/GROUP");            // base "MY", extension "GROUP"
//   uint16_t speed = 500;
//   cd.addDataTag("p1082", CdBuilder::getAcxDataType("U16"), &speed);
//   if (!cd.finishFile()) { /* "Cannot write cd data file" */ }
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "acxlib/filesys/src/CAcxMMFileSystem.h"
#include "acxlib/writer/src/CAcxNLTagStack.h"
#include "acxlib/writer/src/CAcxWriter.h"
#include "acxlib/writer/src/WebAcxTags.h"
#include "backend/utils/src/base/WebAcxFile.h"
#include "backend/utils/src/base/ZipFileIo.h"

class CdBuilder : public CAcxWriter {
public:
    static constexpr const char* FILE_NAME = "WEBCDGROUP.ACX";
    static constexpr uint32_t TIME_TEXT = 201;
    static constexpr uint32_t PATH_TEXT_MAX = 255;
    static constexpr uint32_t BICO_RECORD = 32;
    enum Tag : uint32_t {
        TAG_XML_DECLARATION = 1,
        TAG_HEADER = 146,
        TAG_DOCUMENT = 2199,
        TAG_GROUP_LIST = 2282,
        TAG_GROUP_START = 17,
        TAG_NAME = 66,
        TAG_EXTENSION = 172,
        TAG_GROUP_KIND = 3107,
        TAG_DATA_POINT = 3362,
        TAG_VALUE = 69,
        TAG_COUNT = 159,
    };

    CdBuilder();
    ~CdBuilder() override;

    // Opens the client's file and writes everything up to the group list;
    // false when the writer refuses to start or a compound has no size (a file
    // that cannot be opened shows at finishFile). A session without an upload
    // path gets FILE_NAME, or with a_bNeedPath nothing at all: false, and
    // lacksPath() true.
    bool prepareFile(std::string_view a_token, bool a_bNeedPath = false);
    bool lacksPath() const { return m_bNoPath; }
    bool addGroup(const char* a_strName);
    // The value type code of type letters ("U16", "F", "S", "B", ...), -1 for none.
    static int32_t getAcxDataType(const char* a_strLetters);
    // One value (codes 1, 2, 3, 5, 6, 7, 9) or a text (12) under a name (none: no name tag).
    bool addDataTag(const char* a_strName, int32_t a_nCode, const void* a_pValue);
    // A count and one value per element; false for a code that is no number.
    bool addDataArrayTag(const char* a_strName, int32_t a_nCode, const void* a_pValues, uint32_t a_unCount);
    // The number of 32-byte BICO records, then the records as one binary value.
    bool addNumberOfConnections(const char* a_strName, const uint8_t* a_pRecords, uint32_t a_unBytes);
    // Closes the compounds and the file; false when the writer reported an error.
    bool finishFile();

    const char* filePath() const { return m_szPath; }
    // A BICO connection record: sink and source words w0..w3 (stored w3
    // first), the spare value at byte 16, 1 at byte 24.
    static void makeBicoRecord(uint8_t* a_pRecord, const uint16_t a_aunSink[4], const uint16_t a_aunSource[4],
                               uint8_t a_bySpare);

private:
    void writeHeader();
    void getTimeText();
    bool writeText(uint32_t a_unTagId, const char* a_strText);
    bool writeValue(uint32_t a_unTagId, int32_t a_nCode, const void* a_pValue);
    // Starts a data point compound with its name tag.
    bool startDataPoint(const char* a_strName);

    CdFileErrorHandler m_errors;
    WebAcxTag0 m_root;
    WebAcxCompoundTag<TAG_DOCUMENT> m_document;
    WebAcxCompoundTag<TAG_GROUP_LIST> m_groupList;
    char m_szTime[TIME_TEXT] = {};
    char m_szPath[PATH_TEXT_MAX + 1] = {};
    bool m_bNoPath = false;
    CAcxNLTagStack m_stack;
    ZipFileIo m_zipIo;
    std::unique_ptr<CAcxMMFileSystem> m_pFiles;
};
