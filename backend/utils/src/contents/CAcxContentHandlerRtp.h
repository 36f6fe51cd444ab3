// Reads the "RUVO_RTP" command-data group of a partial upload: its binary
// value is a role record, handed to the role table. A value that fills the
// whole buffer may have been cut: bufferFull() asks for a read with a larger
// buffer.
#pragma once

#include <cstdint>

#include "acxlib/reader/src/CAcxContentHandlerBase.h"
#include "app/runtime/src/ModuleAllocator.h"

class CAcxContentHandlerRtp : public CAcxContentHandlerBase {
public:
    // Takes a role record; true when the role table accepted it.
    using RoleInserter = bool (*)(const uint8_t* a_pData, uint32_t a_unLength);
    static constexpr uint32_t TAG_VALUE = 69;

    explicit CAcxContentHandlerRtp(uint32_t a_unBufferSize);
    // The role table that takes the records (none: every record is refused).
    static void setRoleInserter(RoleInserter a_pfnInserter);

    bool bufferFull() const { return m_bBufferFull; }

    void startDocument(int32_t, uint16_t, uint8_t, uint8_t) override {}
    void startTag(const AcxTagHeader&) override {}
    void handleData(uint32_t, const uint8_t*) override {}
    void startStringTag(const AcxTagHeader&, uint8_t*& a_pBuffer, uint32_t& a_unMaxLen) override
    {
        a_pBuffer = nullptr;
        a_unMaxLen = 0;
    }
    void handleStringData(const uint8_t*, uint32_t) override {}
    void startBinaryTag(const AcxTagHeader& a_header, uint8_t*& a_pBuffer, uint32_t& a_unMaxLen) override;
    void handleBinaryData(const uint8_t* a_pData, uint32_t a_unLength) override;
    void endTag(const AcxTagHeader&) override {}
    void endDocument() override {}

private:
    webstl::vector<uint8_t> m_buffer;
    bool m_bBufferFull = false;
};
