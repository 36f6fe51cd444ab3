// The home information page "i_home": motor data, whether a memory card is
// plugged and its serial number, and the device name.
#pragma once

#include <cstdint>

#include "backend/utils/src/contents/ContentParamPage.h"

class ContentInfoHome : public ContentParamPage {
public:
    using ContentParamPage::ContentParamPage;

    char* createContent(const char* a_pPageKey, uint32_t a_unKeyLength, uint32_t& a_unFound) override;

private:
    bool writeSpecialMember(uint32_t a_unCode, ContentJsonWriter& a_writer) override;
    // Indices 0 to a_unLength-1 read one character each (the low byte), the
    // text ending at the first zero; an index that cannot be read gives the
    // error member a_strErrorKey and the rest are still read.
    void writeCharText(const char* a_strKey, uint16_t a_unParam, uint16_t a_unLength, const char* a_strErrorKey,
                       ContentJsonWriter& a_writer);
};
