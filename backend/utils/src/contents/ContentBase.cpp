#include "backend/utils/src/contents/ContentBase.h"

#include "app/websrv2/src/WebsrvHelp.h"

ContentBase::ContentBase() : m_paramManager(&CWebServerParamManager::getInstance())
{
    hostTrace(TRACE_MASK_CONTENT, 4, "ContentBase::ContentBase()");
}

void ContentBase::readTextParameter(uint16_t a_unParam, bool a_bLocalDescription, webstl::string& a_out,
                                    std::string_view a_token)
{
    constexpr uint16_t kDo = 1;
    const uint32_t unAccess = CWebServerParamManager::accessWord(a_token);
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
