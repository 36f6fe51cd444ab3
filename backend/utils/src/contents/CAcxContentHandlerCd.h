// A command-data file (the drive's answer to a partial upload) streamed into
// an open JSON writer: named values and arrays, texts, the BICO
// interconnection list ("DATA"), the binary topology block ("BINARY_TOPO"),
// other binary values as byte arrays, and the trace-data variant of the file.
#pragma once

#include <cstdint>
#include <string_view>

#include "acxlib/reader/src/CAcxContentHandlerBase.h"
#include "app/runtime/src/ModuleAllocator.h"

class ContentJsonWriter;

class CAcxContentHandlerCd : public CAcxContentHandlerBase {
public:
    enum : uint32_t {
        TAG_NAME = 66,
        TAG_VALUE = 69,
        TAG_COUNT = 159,
        TAG_CD = 2199,
        TAG_ELEMENT = 2282,
        TAG_TRACE_DATA = 2580,
        TAG_RECORD = 3362,
    };
    static constexpr uint32_t TEXT_MAX = 100;
    static constexpr uint32_t DATA_MAX = 16000;
    static constexpr uint32_t BICO_RECORD = 32;

    // a_strSecId is the caller's access context for description reads;
    // a_punFilter a zero-terminated list of parameter numbers whose BICO
    // records are written (none: all; empty: none).
    CAcxContentHandlerCd(ContentJsonWriter& a_writer, std::string_view a_secId, const uint16_t* a_punFilter);

    void startDocument(int32_t, uint16_t, uint8_t, uint8_t) override;
    void startTag(const AcxTagHeader& a_header) override;
    void handleData(uint32_t a_unValueTypeCode, const uint8_t* a_pValue) override;
    void startStringTag(const AcxTagHeader& a_header, uint8_t*& a_pBuffer, uint32_t& a_unMaxLen) override;
    void handleStringData(const uint8_t* a_pData, uint32_t a_unLength) override;
    void startBinaryTag(const AcxTagHeader& a_header, uint8_t*& a_pBuffer, uint32_t& a_unMaxLen) override;
    void handleBinaryData(const uint8_t* a_pData, uint32_t a_unLength) override;
    void endTag(const AcxTagHeader& a_header) override;
    void endDocument() override;

private:
    uint32_t innermost() const { return m_history.empty() ? 0 : m_history.back(); }
    void writeBicoRecords(const uint8_t* a_pData, uint32_t a_unLength);
    bool filtered(uint16_t a_unSink, uint16_t a_unSource) const;

    webstl::vector<uint32_t> m_history;
    ContentJsonWriter& m_writer;
    webstl::string m_secId;
    bool m_bInRecord = false;
    bool m_bInElement = false;
    bool m_bArrayOpen = false;
    bool m_bPendingText = false;
    bool m_bTraceDataOpen = false;
    // One byte more than a text takes, for its terminator.
    char m_szValue[TEXT_MAX + 1] = {};
    char m_szName[TEXT_MAX + 1] = {};
    webstl::vector<uint8_t> m_data;
    uint16_t m_unCount = 0;
    const uint16_t* m_punFilter;
};
