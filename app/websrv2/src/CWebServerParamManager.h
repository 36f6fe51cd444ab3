// The one way of the module to the drive's parameters: typed reads and writes
// by drive object, parameter number and index, answered with the runtime's
// result (WEB_ACC_OK = 255 for success).
#pragma once

#include <cstdint>

#include "app/websrv2/src/ModuleAllocator.h"
#include "host/api/HostApplication.h"
#include "host/api/HostLocator.h"

class CWebServerParamManager {
public:
    static CWebServerParamManager& getInstance();
    ~CWebServerParamManager();

#define WEBSRV_PARAM_FORWARDERS(T)                                                                              \
    uint32_t getValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T& a_value, uint32_t a_unAccess = 0); \
    uint32_t setValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T a_value, uint32_t a_unAccess = 0);  \
    uint32_t readValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T& a_value);                    \
    uint32_t writeValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T a_value);                    \
    uint32_t getConnectorValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T& a_value);            \
    uint32_t getValueArray(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst, uint16_t a_unLast,          \
                           webstl::vector<T>& a_values, uint32_t a_unAccess);                                   \
    uint32_t getValueArray(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst, uint16_t a_unLast,          \
                           webstl::vector<T>& a_values, webstl::vector<uint32_t>* a_pResults);                  \
    uint32_t setValueArray(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst,                             \
                           const webstl::vector<T>& a_values, uint32_t a_unAccess);                             \
    uint32_t setValueArray(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst,                             \
                           const webstl::vector<T>& a_values, webstl::vector<uint32_t>* a_pResults);
    HOST_PARAM_FAMILY(WEBSRV_PARAM_FORWARDERS)
#undef WEBSRV_PARAM_FORWARDERS

    uint32_t getBicoSource(uint16_t a_unSinkParam, uint16_t& a_unDo, uint16_t& a_unParam);
    uint32_t getParamDescriptionHost(uint16_t a_unDo, uint16_t a_unParam, HostParamDescription& a_desc);

private:
    CWebServerParamManager();
    ExtOpiParamIf* service();

    ExtOpiWebIf* m_pLocator = nullptr;  // the locator m_pService was taken from
    ExtOpiParamIf* m_pService = nullptr;
};
