#include "backend/utils/src/contents/ContentInfoHome.h"

#include "backend/utils/src/contents/ContentJsonWriter.h"

namespace {

using namespace page;

constexpr uint16_t kDo = 1;
enum : uint32_t { CARD_PLUGGED = 1, CARD_SERIAL, DEVICE_NAME };
constexpr uint16_t kParamCardPlugged = 9401;
constexpr uint16_t kParamCardSerial = 7843;
constexpr uint16_t kCardSerialLength = 22;
constexpr uint16_t kParamDeviceName = 7694;
constexpr uint16_t kDeviceNameLength = 51;

constexpr PageMember kHome[] = {value(300),  value(304),  value(305),           value(307),
                                value(311),  value(312),  value(400),           value(1215),
                                special(CARD_PLUGGED), special(CARD_SERIAL), special(DEVICE_NAME)};

}  // namespace

char* ContentInfoHome::createContent(const char* a_pPageKey, uint32_t a_unKeyLength, uint32_t& a_unFound)
{
    setKey(a_pPageKey, a_unKeyLength);
    a_unFound = 1;
    return objectContent([&](ContentJsonWriter& writer) {
        const ContentDevice device = contentDevice();
        if (device.bW333 || device.bV515_3) {
            if (keyEquals("i_home")) {
                writePageMembers(kHome, writer);
            } else {
                a_unFound = 0;
            }
        }
    });
}

bool ContentInfoHome::writeSpecialMember(uint32_t a_unCode, ContentJsonWriter& a_writer)
{
    switch (a_unCode) {
    case CARD_PLUGGED: {
        uint16_t unPlugged = 0;
        const uint32_t unResult = m_paramManager->readValue(kDo, kParamCardPlugged, 0, unPlugged);
        if (unResult == WEB_ACC_OK) {
            a_writer.writeNumberMember("MemoryCardPlugged", a_writer.formatUShort(unPlugged));
        } else {
            writeErrorMember("p9401", unResult, a_writer);
        }
        break;
    }
    case CARD_SERIAL: writeCharText("MemoryCardSerial", kParamCardSerial, kCardSerialLength, "p7843", a_writer); break;
    case DEVICE_NAME: writeCharText("name", kParamDeviceName, kDeviceNameLength, "p7694", a_writer); break;
    default: break;
    }
    return true;
}

void ContentInfoHome::writeCharText(const char* a_strKey, uint16_t a_unParam, uint16_t a_unLength,
                                    const char* a_strErrorKey, ContentJsonWriter& a_writer)
{
    webstl::string text;
    bool bEnded = false;
    for (uint16_t i = 0; i < a_unLength; ++i) {
        uint16_t unValue = 0;
        const uint32_t unResult = m_paramManager->readValue(kDo, a_unParam, i, unValue);
        if (unResult != WEB_ACC_OK) {
            writeErrorMember(a_strErrorKey, unResult, a_writer);
            continue;
        }
        const auto ch = static_cast<char>(unValue & 0xFF);
        bEnded = bEnded || ch == '\0';
        if (!bEnded) {
            text.push_back(ch);
        }
    }
    a_writer.writeStringMember(a_strKey, text.c_str());
}
