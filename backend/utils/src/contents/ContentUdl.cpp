#include "backend/utils/src/contents/ContentUdl.h"

#include <cstdio>

#include "backend/utils/src/contents/ContentJsonWriter.h"

namespace {

using namespace page;

constexpr PageMember kFunctions[] = {value(504), value(1300), value(300)};
constexpr uint32_t kFormatU8 = 1;
constexpr uint32_t kFormatU16 = 3;
constexpr uint32_t kFormatU32 = 5;
constexpr uint32_t kResultUnknownFormat = 5;

}  // namespace

char* ContentUdl::createFunctionsContent(bool a_bListFound)
{
    return objectContent([&](ContentJsonWriter& writer) {
        writer.writeNumberMember("udl", a_bListFound ? "true" : "false");
        writePageMembers(kFunctions, writer);
    });
}

char* ContentUdl::createListContent(const UdlElement* a_pElements, uint32_t a_unCount)
{
    return objectContent([&](ContentJsonWriter& writer) {
        for (uint32_t k = 0; a_pElements != nullptr && k < a_unCount; ++k) {
            const UdlElement& e = a_pElements[k];
            if ((e.byFlags & FLAG_BIT) != 0) {
                writeBitElement(e, writer);
            } else if ((e.byFlags & FLAG_INDEX) != 0) {
                writeParamIndexMember(e.unParameterNumber, e.unParameterIndex, writer, nullptr);
            } else {
                writeParamValue(e.unParameterNumber, writer);
            }
        }
    });
}

void ContentUdl::writeBitElement(const UdlElement& a_element, ContentJsonWriter& a_writer)
{
    char szKey[KEY_MAX];
    const char chPrefix = keyPrefix(a_element.unParameterNumber);
    if ((a_element.byFlags & FLAG_INDEX) != 0) {
        std::snprintf(szKey, sizeof(szKey), "%c%u[%u].%u", chPrefix, unsigned{a_element.unParameterNumber},
                      unsigned{a_element.unParameterIndex}, unsigned{a_element.unParameterBit});
    } else {
        std::snprintf(szKey, sizeof(szKey), "%c%u.%u", chPrefix, unsigned{a_element.unParameterNumber},
                      unsigned{a_element.unParameterBit});
    }
    const uint16_t unDo = a_element.unDoNumber;
    const uint16_t unParam = a_element.unParameterNumber;
    const uint16_t unIndex = a_element.unParameterIndex;
    uint32_t unValue = 0;
    uint32_t unResult = kResultUnknownFormat;
    switch (m_paramManager->getParamDescriptionKind(unParam, m_unAccess)) {
    case kFormatU16: {
        uint16_t unWord = 0;
        unResult = m_paramManager->getValue(unDo, unParam, unIndex, unWord, m_unAccess);
        unValue = unWord;
        break;
    }
    case kFormatU32: unResult = m_paramManager->getValue(unDo, unParam, unIndex, unValue, m_unAccess); break;
    case kFormatU8: {
        uint8_t byValue = 0;
        unResult = m_paramManager->getValue(unDo, unParam, unIndex, byValue, m_unAccess);
        unValue = byValue;
        break;
    }
    default: break;
    }
    if (unResult != WEB_ACC_OK) {
        writeErrorMember(szKey, unResult, a_writer);
        return;
    }
    const uint32_t unBit = a_element.unParameterBit;
    const bool bSet = unBit < 32 && (unValue >> unBit & 1u) != 0;
    a_writer.writeNumberMember(szKey, bSet ? "1" : "0");
}
