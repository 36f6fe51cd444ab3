// The fieldbus communication page "p_comm" (telegram selection, supplementary
// telegrams, the process data words exchanged in both directions as
// hexadecimal text laid out by the telegram tables, the index arrays of some
// supplementary telegrams) and, on W333 devices, the home page "p_home" (two
// bits of p3925; V515_3 devices show "motorconn" instead). The connections
// answer of the drive status page is built on it too.
#pragma once

#include <cstdint>
#include <string_view>

#include "backend/utils/src/contents/ContentIf.h"
#include "backend/utils/src/contents/ContentParamPage.h"

class ContentCommunication : public ContentParamPage {
public:
    using ContentParamPage::ContentParamPage;

    char* createContent(const char* a_pPageKey, uint32_t a_unKeyLength, uint32_t& a_unFound) override;
    // The members of the communication and/or the home section, into an open object.
    void writeCommunicationSections(bool a_bCommunication, bool a_bHome, ContentJsonWriter& a_writer);

    // A telegram's process data layout for one direction: entries and a
    // mask whose bit k marks entry k as a double word.
    struct Layout {
        uint8_t unCount = 0;
        uint32_t unMask = 0;
    };

private:
    void writeTelegramWords(uint16_t a_unTelegram, const webstl::vector<uint16_t>& a_supplementary, bool a_bW333,
                            ContentJsonWriter& a_writer);
    void writeDirection(const char* a_strName, Layout a_layout, uint16_t a_unWordParam, uint16_t a_unDoubleParam,
                        ContentJsonWriter& a_writer);
    void writeSupplementaryArrays(uint16_t a_unTelegram, ContentJsonWriter& a_writer);
    void writeIndexArray(uint16_t a_unParam, uint32_t a_unCount, ContentJsonWriter& a_writer);
    void writeHomeStatusBits(ContentJsonWriter& a_writer);
    void writeMotorConnected(ContentJsonWriter& a_writer);
};

// The connections answer: p302, p922, p8937 and the home section, p8961 as
// dotted bytes, p300 (W333), "sseConnectionNum" and the "connections" array of
// the module's connection list for the requester (address and key, 0 when
// anonymous). Caller-owned text, null when memory is refused.
char* createSseConnectionNumContent(ContentCommunication& a_content, const char* a_strClientAddress, uint32_t a_unKey,
                                    uint32_t a_unStreams);
