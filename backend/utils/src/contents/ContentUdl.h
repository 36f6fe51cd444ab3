// The user-defined parameter list of the parameter page: whether a list
// exists with the motor settings, and the values of arbitrary parameters,
// single bits included.
#pragma once

#include <cstdint>

#include "backend/utils/src/contents/ContentParamPage.h"

// One parameter of a list: with flag bit 0 its index, with bit 1 one bit.
struct UdlElement {
    uint16_t unDoNumber;
    uint16_t unParameterNumber;
    uint16_t unParameterIndex;
    uint16_t unParameterBit;
    uint8_t byFlags;
};

class ContentUdl : public ContentParamPage {
public:
    static constexpr uint8_t FLAG_INDEX = 1;
    static constexpr uint8_t FLAG_BIT = 2;

    using ContentParamPage::ContentParamPage;

    // Answers no text.
    char* createContent(const char*, uint32_t, uint32_t& a_unFound) override
    {
        a_unFound = 0;
        return nullptr;
    }
    // {"udl":true|false, p504, p1300, p300}
    char* createFunctionsContent(bool a_bListFound);
    // One member per element ("p722[1].3" for a bit); "{}" without elements.
    char* createListContent(const UdlElement* a_pElements, uint32_t a_unCount);

private:
    void writeBitElement(const UdlElement& a_element, ContentJsonWriter& a_writer);
};
