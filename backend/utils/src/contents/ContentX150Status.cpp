#include "backend/utils/src/contents/ContentX150Status.h"

#include "backend/utils/src/contents/ContentJsonWriter.h"

namespace {

constexpr uint16_t kDo = 1;
constexpr uint16_t kParamX150 = 8984;
constexpr uint16_t kIndexX150 = 1;
constexpr uint16_t kParamServer = 8986;
constexpr uint32_t kBitHttpsOnly = 1u << 1;

}  // namespace

char* ContentX150Status::createContent(std::string_view a_secToken)
{
    return contentOrNull([&]() -> char* {
        uint32_t unX150 = 0;
        uint32_t unServer = 0;
        if (m_paramManager->getValue(kDo, kParamX150, kIndexX150, unX150,
                                     DriveParamsIf::accessWord(a_secToken)) != WEB_ACC_OK ||
            m_paramManager->readValue(kDo, kParamServer, 0, unServer) != WEB_ACC_OK) {
            return nullptr;
        }
        ContentJsonWriter writer(100);
        writer.openLevel('{', "");
        writer.writeMember("X150Status", writer.formatUInt(unX150));
        writer.writeMember("isHttpsOnly", (unServer & kBitHttpsOnly) != 0 ? "1" : "0");
        writer.closeLevel();
        return contentText(writer);
    });
}
