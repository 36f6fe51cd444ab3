// The drive's parameter descriptions (format, display type, decimals, indices,
// limits, default interconnections), read once from the description file
// "PD<drive object>.ACX" into a map by parameter number.
#pragma once

#include <cstdint>

#include "acxlib/reader/src/CAcxContentHandlerBase.h"
#include "app/runtime/src/ModuleAllocator.h"

// Tags of a description file.
enum ParamDescTag : uint32_t {
    PD_TAG_DEFAULT_RECORD = 65,     // the default record, inside PD_TAG_DEFAULT_BLOCK
    PD_TAG_LIST_ENTRY = 69,         // I16 entry of the list of numbers; also opens a source entry
    PD_TAG_DISPLAY_TYPE = 134,      // U16, translated when read
    PD_TAG_INDICES = 132,           // U16 number of indices
    PD_TAG_NUMBER = 136,            // U16 parameter number
    PD_TAG_FILE_TYPE = 137,         // file type code, translated to the format
    PD_TAG_MINIMUM = 138,           // I32 minimum word (the parameter's own type)
    PD_TAG_MAXIMUM = 139,           // I32 maximum word
    PD_TAG_SOURCE_ENTRY = 140,      // one default source
    PD_TAG_SOURCE_WORD2 = 144,      // I16
    PD_TAG_SOURCE_WORD3 = 151,      // I16, 65535 stored as 0
    PD_TAG_BLOCK = 1037,            // one parameter
    PD_TAG_SOURCE_PARAM = 2101,     // I16 source word 1: the source parameter
    PD_TAG_INDEX_COUNT_PARAM = 2113,// U16 parameter that holds the number of indices
    PD_TAG_LISTS = 2116,
    PD_TAG_NUMBER_LIST = 2118,
    PD_TAG_ATTRIBUTES = 2138,       // U32, bit 0 the attribute flag (read-only)
    PD_TAG_PROPERTIES = 2139,       // U32, decimals in bits 8-10, class in bits 16 and 24-26
    PD_TAG_DEFAULT_BLOCK = 2144,
    PD_TAG_SOURCES = 2155,
    PD_TAG_SPARE_VALUE = 2700,      // I8, I16, I32 or F32 value of a default source
    PD_TAG_SOURCE_WORD0 = 3108,     // I16
};

// Factory interconnection of one index of a sink parameter.
struct DefaultBicoSource {
    uint16_t aunSource[4] = {};  // word 1 is the source parameter
    uint32_t unSpareValue = 0;   // the value written when the default is applied
};

struct ParamDescription {
    uint8_t byReserved = 0;
    uint16_t unParamNumber = 0;
    uint16_t unIndexCountParam = 0;
    uint8_t byAttribute = 0;              // 1: read-only
    uint8_t byIndexCountFromParam = 0;    // the number of indices is unIndexCountParam's value
    uint8_t byDescribed = 0;
    uint32_t unClassCode = 0;
    uint8_t byDecimals = 0;
    uint16_t unNumberOfIndices = 0;
    uint16_t unDisplayType = 0;
    uint8_t unDecimals3 : 3 = 0;
    uint32_t unFormat = 0;                // ParamValueFormatter::Format, 8 to 10 for wider types
    uint32_t unMinimum = 0;               // bits of the limit in the parameter's own type
    uint32_t unMaximum = 0;
    webstl::vector<uint16_t> listOfNumbers;
    webstl::vector<DefaultBicoSource> defaultBicoSources;
};

class CAcxContentHandlerParamDesc : public CAcxContentHandlerBase {
public:
    using DescriptionMap = webstl::map<uint16_t, ParamDescription>;

    // Display type of a file's tag-134 value, a_unOld for values above 8.
    static uint16_t translateDisplayType(uint32_t a_unValue, uint16_t a_unOld);
    // Format of a file type code (FMT_UNKNOWN for unknown codes).
    static uint32_t translateFileType(uint32_t a_unCode);
    static uint32_t classCodeOf(uint32_t a_unProperties);

    void startDocument(int32_t, uint16_t, uint8_t, uint8_t) override {}
    void startTag(const AcxTagHeader& a_header) override;
    void handleData(uint32_t a_unValueTypeCode, const uint8_t* a_pValue) override;
    void startStringTag(const AcxTagHeader& a_header, uint8_t*& a_pBuffer, uint32_t& a_unMaxLen) override;
    void handleStringData(const uint8_t*, uint32_t) override {}
    // Skipped like strings, and counted on the tag stack so that its end matches.
    void startBinaryTag(const AcxTagHeader& a_header, uint8_t*& a_pBuffer, uint32_t& a_unMaxLen) override;
    void endTag(const AcxTagHeader& a_header) override;
    void endDocument() override {}

    const DescriptionMap& descriptions() const { return m_descriptions; }

private:
    struct Record {
        uint16_t unParamNumber = 0;
        uint32_t unAttributes = 0;
        uint32_t unProperties = 0;
        uint16_t unDisplayType = 0;
        uint16_t unFileType = 0;
        webstl::vector<uint16_t> listOfNumbers;
        uint16_t unNumberOfIndices = 0;
        uint16_t unIndexCountParam = 0;
        uint8_t byFromParam = 0;
        uint32_t unMinimum = 0;
        uint32_t unMaximum = 0;
        webstl::vector<DefaultBicoSource> sources;
    };

    void storeRecord();
    void takeSourceWord(uint32_t a_unTag, uint32_t a_unCode, const uint8_t* a_pValue);

    webstl::vector<uint32_t> m_tags;
    Record m_current;
    Record m_default;
    DefaultBicoSource m_source;
    bool m_bIn2116 = false;
    bool m_bIn2118 = false;
    bool m_bInBlock = false;
    bool m_bIn2155 = false;
    bool m_bInEntry = false;
    bool m_bEntriesPresent = false;
    DescriptionMap m_descriptions;
};

class ParamDescriptionFile {
public:
    static constexpr const char* ADDON_PATH = "B:/ADDON/QUORVANT/DATA/DESC/PD000000.ACX";
    static constexpr const char* STANDARD_PATH = "B:/KORVANE/QUORVANT/DATA/DESC/PD000000.ACX";
    // Drive object number of the file read for ADO numbers 0 and 65535.
    static constexpr uint16_t FALLBACK_DRIVE_OBJECT = 8;

    // Chooses and reads the file of the drive object a_unAdoNumber; a missing
    // or damaged file leaves the map empty or partial.
    explicit ParamDescriptionFile(uint32_t a_unAdoNumber);

    // 1 and the record, or 0 for a number that is not described.
    uint32_t getDescription(uint16_t a_unParamNumber, ParamDescription& a_out) const;
    // 255 and the default source of the index (entry 0 for an index beyond
    // the entries), 5 when the parameter has none, 0 when it is not described.
    uint32_t getDefaultBicoSource(uint16_t a_unParamNumber, uint32_t a_unIndex, DefaultBicoSource& a_out) const;

    const char* path() const { return m_strPath.c_str(); }
    size_t size() const { return m_handler.descriptions().size(); }

private:
    CAcxContentHandlerParamDesc m_handler;
    webstl::string m_strPath;
};
