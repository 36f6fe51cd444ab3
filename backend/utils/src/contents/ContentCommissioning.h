// The commissioning settings pages "c_*": per page key the display values of
// a fixed list of parameters, single bits of status words and a few computed
// members, one set of pages for W333 devices and one for V515_3 devices;
// another device gets "{}".
#pragma once

#include <cstdint>

#include "backend/utils/src/contents/ContentParamPage.h"

class ContentCommissioning : public ContentParamPage {
public:
    using ContentParamPage::ContentParamPage;

    char* createContent(const char* a_pPageKey, uint32_t a_unKeyLength, uint32_t& a_unFound) override;

    // The page keys of a device, in table order (for tests and the pages' lists).
    static std::span<const PageTable> pages(bool a_bW333);

private:
    bool writeSpecialMember(uint32_t a_unCode, ContentJsonWriter& a_writer) override;
    void writeAnalogInputs(ContentJsonWriter& a_writer);
    void writeTorqueLimits(ContentJsonWriter& a_writer);
};
