#include "backend/utils/src/contents/ContentBase.h"

#include <cstring>

#include "app/runtime/src/HostDeviceIdentityIf.h"
#include "app/runtime/src/WebsrvHelp.h"
#include "backend/utils/src/contents/ContentIf.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"

namespace {

constexpr uint16_t kDo = 1;
constexpr uint16_t kParamCommissioningState = 10;
constexpr uint16_t kStateSafety = 95;
constexpr uint16_t kStateMotor = 1;

}  // namespace

ContentBase::ContentBase() : m_paramManager(&driveSide()->params())
{
    hostTrace(TRACE_MASK_CONTENT, 4, "ContentBase::ContentBase()");
}

void ContentBase::readTextParameter(uint16_t a_unParam, bool a_bLocalDescription, webstl::string& a_out,
                                    std::string_view a_token)
{
    const uint32_t unAccess = DriveParamsIf::accessWord(a_token);
    uint32_t unIndices = 0;
    if (a_bLocalDescription) {
        ParamDescription desc;
        if (m_paramManager->getParamDescriptionADO(kDo, a_unParam, desc, unAccess) != WEB_ACC_OK) {
            return;
        }
        unIndices = desc.unNumberOfIndices;
    } else {
        HostParamDescription desc{};
        if (m_paramManager->getParamDescriptionHost(kDo, a_unParam, desc) != WEB_ACC_OK) {
            return;
        }
        unIndices = desc.unElementCount;
    }
    for (uint32_t i = 0; i < unIndices && i <= 0xFFFF; ++i) {
        uint16_t unValue = 0;
        if (m_paramManager->getValue(kDo, a_unParam, static_cast<uint16_t>(i), unValue, unAccess) != WEB_ACC_OK) {
            continue;
        }
        if (unValue == 0) {
            break;
        }
        a_out.push_back(static_cast<char>(unValue & 0xFF));
        a_out.push_back(static_cast<char>(unValue >> 8));
    }
}

char* ContentBase::createNavigationContent(const char* a_strPages, std::string_view a_token)
{
    return objectContent([&](ContentJsonWriter& writer) {
        const char* strPage = "";
        uint16_t unState = 0;
        if (a_strPages != nullptr &&
            m_paramManager->getValue(kDo, kParamCommissioningState, 0, unState,
                                     DriveParamsIf::accessWord(a_token)) == WEB_ACC_OK) {
            if (unState == kStateSafety && std::strstr(a_strPages, "safety") != nullptr) {
                strPage = "safety";
            } else if (unState == kStateMotor && std::strstr(a_strPages, "motor") != nullptr) {
                strPage = "motor";
            }
        }
        writer.writeStringMember("navigate", strPage);
    });
}

ContentDevice contentDevice()
{
    HostDeviceIdentityIf identity;
    if (!identity.isAvailable()) {
        return {};
    }
    return {identity.isW333() != 0, identity.isV515_3() != 0};
}

bool textEquals(const char* a_strText, const char* a_pBytes, size_t a_unLength)
{
    const char* strText = a_strText != nullptr ? a_strText : "";
    return std::strlen(strText) == a_unLength && (a_unLength == 0 || std::memcmp(strText, a_pBytes, a_unLength) == 0);
}
