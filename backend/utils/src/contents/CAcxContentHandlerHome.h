// The drive's information result file (answer of an Info command) as JSON
// for the home page: "ComponentList", one object per component with its
// identifiers and the named values the selection mode picks.
#pragma once

#include <cstdint>

#include "acxlib/reader/src/CAcxContentHandlerBase.h"
#include "app/runtime/src/ModuleAllocator.h"

class ContentJsonWriter;

class CAcxContentHandlerHome : public CAcxContentHandlerBase {
public:
    enum : uint32_t {
        TAG_ITEM = 65,
        TAG_NAME = 66,
        TAG_VALUE = 69,
        TAG_KEPT = 131,
        TAG_DECIMALS = 159,
        TAG_COMPONENT_LIST = 2300,
        TAG_COMPONENT = 2301,
        TAG_ID = 3107,
        TAG_TYPE_ID = 3109,
    };
    static constexpr uint32_t TEXT_MAX = 100;

    // The writer has an object open; mode 0 writes every item, 1 to 3 a
    // selection, any other mode none.
    CAcxContentHandlerHome(ContentJsonWriter& a_writer, uint32_t a_unMode);

    // Sum of the name's bytes as signed 8-bit values, in 16 bits.
    static uint16_t fingerprint(const char* a_strName);
    bool selects(const char* a_strName) const;

    void startDocument(int32_t, uint16_t, uint8_t, uint8_t) override;
    void startTag(const AcxTagHeader& a_header) override;
    void handleData(uint32_t a_unValueTypeCode, const uint8_t* a_pValue) override;
    void startStringTag(const AcxTagHeader& a_header, uint8_t*& a_pBuffer, uint32_t& a_unMaxLen) override;
    void handleStringData(const uint8_t*, uint32_t) override {}
    void endTag(const AcxTagHeader& a_header) override;
    void endDocument() override {}

private:
    static constexpr uint32_t VALUE_NONE = 0;
    static constexpr uint32_t VALUE_TEXT = 0xFFFF;

    void writeItem();

    ContentJsonWriter& m_writer;
    uint32_t m_unMode;
    webstl::vector<uint32_t> m_history;
    // The item being read; one byte more than a text takes for its terminator.
    char m_szName[TEXT_MAX + 1] = {};
    char m_szText[TEXT_MAX + 1] = {};
    uint32_t m_unValueType = VALUE_NONE;
    uint8_t m_abyValue[8] = {};
    uint8_t m_byDecimals = 0;
    uint16_t m_unKept = 0;
};
