#include "app/websrv2/src/CWebServerParamManager.h"

#include "app/websrv2/src/HostInterfaceSet.h"
#include "app/websrv2/src/WebsrvHelp.h"

namespace {
// What a forwarder answers while no parameter service is known.
constexpr uint32_t kNoService = 0;
}

CWebServerParamManager& CWebServerParamManager::getInstance()
{
    static CWebServerParamManager s_manager;
    return s_manager;
}

CWebServerParamManager::CWebServerParamManager()
{
    hostTrace(TRACE_MASK_PARAM_READ, 4, "CWebServerParamManager::CWebServerParamManager()");
    service();
}

CWebServerParamManager::~CWebServerParamManager()
{
    hostTrace(TRACE_MASK_PARAM_READ, 4, "CWebServerParamManager::~CWebServerParamManager()");
}

ExtOpiParamIf* CWebServerParamManager::service()
{
    // Taken once per runtime the module is attached to.
    ExtOpiWebIf* pLocator = hostLocator();
    if (pLocator != m_pLocator) {
        m_pLocator = pLocator;
        m_pService = pLocator ? pLocator->getParamIf() : nullptr;
    }
    return m_pService;
}

#define WEBSRV_PARAM_FORWARDERS(T)                                                                                   \
    uint32_t CWebServerParamManager::getValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T& a_value,   \
                                              uint32_t a_unAccess)                                                   \
    {                                                                                                                \
        ExtOpiParamIf* p = service();                                                                                \
        return p ? p->getValue(a_unDo, a_unParam, a_unIndex, &a_value, a_unAccess) : kNoService;                     \
    }                                                                                                                \
    uint32_t CWebServerParamManager::setValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T a_value,    \
                                              uint32_t a_unAccess)                                                   \
    {                                                                                                                \
        ExtOpiParamIf* p = service();                                                                                \
        return p ? p->setValue(a_unDo, a_unParam, a_unIndex, a_value, a_unAccess) : kNoService;                      \
    }                                                                                                                \
    uint32_t CWebServerParamManager::readValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T& a_value)  \
    {                                                                                                                \
        ExtOpiParamIf* p = service();                                                                                \
        return p ? p->readValue(a_unDo, a_unParam, a_unIndex, &a_value) : kNoService;                                \
    }                                                                                                                \
    uint32_t CWebServerParamManager::writeValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T a_value)  \
    {                                                                                                                \
        ExtOpiParamIf* p = service();                                                                                \
        return p ? p->writeValue(a_unDo, a_unParam, a_unIndex, a_value) : kNoService;                                \
    }                                                                                                                \
    uint32_t CWebServerParamManager::getConnectorValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex,      \
                                                       T& a_value)                                                   \
    {                                                                                                                \
        ExtOpiParamIf* p = service();                                                                                \
        return p ? p->getConnectorValue(a_unDo, a_unParam, a_unIndex, &a_value) : kNoService;                        \
    }                                                                                                                \
    uint32_t CWebServerParamManager::getValueArray(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst,          \
                                                   uint16_t a_unLast, webstl::vector<T>& a_values,                   \
                                                   uint32_t a_unAccess)                                              \
    {                                                                                                                \
        ExtOpiParamIf* p = service();                                                                                \
        if (p == nullptr || a_unLast < a_unFirst) {                                                                  \
            return kNoService;                                                                                       \
        }                                                                                                            \
        a_values.assign(static_cast<size_t>(a_unLast - a_unFirst) + 1, T{});                                        \
        return p->readArray(a_unDo, a_unParam, a_unFirst, a_unLast, a_values.data(), a_unAccess);                    \
    }                                                                                                                \
    uint32_t CWebServerParamManager::getValueArray(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst,          \
                                                   uint16_t a_unLast, webstl::vector<T>& a_values,                   \
                                                   webstl::vector<uint32_t>* a_pResults)                             \
    {                                                                                                                \
        ExtOpiParamIf* p = service();                                                                                \
        if (p == nullptr || a_unLast < a_unFirst) {                                                                  \
            return kNoService;                                                                                       \
        }                                                                                                            \
        const size_t n = static_cast<size_t>(a_unLast - a_unFirst) + 1;                                             \
        a_values.assign(n, T{});                                                                                     \
        if (a_pResults != nullptr) {                                                                                 \
            a_pResults->assign(n, 0);                                                                                \
        }                                                                                                            \
        return p->readArrayResults(a_unDo, a_unParam, a_unFirst, a_unLast, a_values.data(),                          \
                                   a_pResults ? a_pResults->data() : nullptr);                                       \
    }                                                                                                                \
    uint32_t CWebServerParamManager::setValueArray(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst,          \
                                                   const webstl::vector<T>& a_values, uint32_t a_unAccess)           \
    {                                                                                                                \
        ExtOpiParamIf* p = service();                                                                                \
        return p ? p->writeArray(a_unDo, a_unParam, a_unFirst, a_values.data(),                                      \
                                 static_cast<uint32_t>(a_values.size()), a_unAccess)                                 \
                 : kNoService;                                                                                       \
    }                                                                                                                \
    uint32_t CWebServerParamManager::setValueArray(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst,          \
                                                   const webstl::vector<T>& a_values,                                \
                                                   webstl::vector<uint32_t>* a_pResults)                             \
    {                                                                                                                \
        ExtOpiParamIf* p = service();                                                                                \
        if (p == nullptr || a_values.empty() || a_values.size() > 0x10000u - a_unFirst) {                            \
            return kNoService;                                                                                       \
        }                                                                                                            \
        if (a_pResults != nullptr) {                                                                                 \
            a_pResults->assign(a_values.size(), 0);                                                                  \
        }                                                                                                            \
        return p->writeArrayResults(a_unDo, a_unParam, a_unFirst,                                                    \
                                    static_cast<uint16_t>(a_unFirst + a_values.size() - 1), a_values.data(),         \
                                    a_pResults ? a_pResults->data() : nullptr);                                      \
    }
HOST_PARAM_FAMILY(WEBSRV_PARAM_FORWARDERS)
#undef WEBSRV_PARAM_FORWARDERS

uint32_t CWebServerParamManager::getBicoSource(uint16_t a_unSinkParam, uint16_t& a_unDo, uint16_t& a_unParam)
{
    ExtOpiParamIf* p = service();
    return p ? p->getBicoSource(1, a_unSinkParam, &a_unDo, &a_unParam) : kNoService;
}

uint32_t CWebServerParamManager::getParamDescriptionHost(uint16_t a_unDo, uint16_t a_unParam,
                                                         HostParamDescription& a_desc)
{
    ExtOpiParamIf* p = service();
    return p ? p->getDescription(a_unDo, a_unParam, &a_desc) : kNoService;
}
