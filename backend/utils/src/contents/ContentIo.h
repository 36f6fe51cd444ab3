// The I/O page "m_io" (digital and analog inputs and outputs), and the two
// inversion bits of the probe inputs (p490.0, p490.1) that it and the
// commissioning page "c_inputs" show.
#pragma once

#include <cstdint>

#include "backend/utils/src/contents/ContentParamPage.h"

class ContentParameter : public ContentParamPage {
public:
    using ContentParamPage::ContentParamPage;

    char* createContent(const char*, uint32_t, uint32_t& a_unFound) override;
    void addInverting(ContentJsonWriter& a_writer);
};

class ContentIo : public ContentParamPage {
public:
    using ContentParamPage::ContentParamPage;

    char* createContent(const char* a_pPageKey, uint32_t a_unKeyLength, uint32_t& a_unFound) override;

private:
    bool writeSpecialMember(uint32_t a_unCode, ContentJsonWriter& a_writer) override;
};
