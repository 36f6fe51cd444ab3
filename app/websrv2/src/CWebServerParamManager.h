// The parameter manager: the module's implementation of the drive side's
// parameter access over the runtime's parameter service and the drive's
// description file, one for the module.
#pragma once

#include <cstdint>
#include <memory>

#include "app/websrv2/src/DriveParamsIf.h"

class CWebServerParamManager final : public DriveParamsIf {
public:
    static CWebServerParamManager& getInstance();
    ~CWebServerParamManager() override;

#define WEBSRV_PARAM_FORWARDERS(T)                                                                                   \
    uint32_t getValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T& a_value,                           \
                      uint32_t a_unAccess = 0) override;                                                             \
    uint32_t setValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T a_value,                            \
                      uint32_t a_unAccess = 0) override;                                                             \
    uint32_t readValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T& a_value) override;                \
    uint32_t writeValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T a_value) override;                \
    uint32_t getConnectorValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T& a_value) override;        \
    uint32_t getValueArray(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst, uint16_t a_unLast,               \
                           webstl::vector<T>& a_values, uint32_t a_unAccess) override;                               \
    uint32_t getValueArray(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst, uint16_t a_unLast,               \
                           webstl::vector<T>& a_values, webstl::vector<uint32_t>* a_pResults) override;              \
    uint32_t setValueArray(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst,                                  \
                           const webstl::vector<T>& a_values, uint32_t a_unAccess) override;                         \
    uint32_t setValueArray(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst,                                  \
                           const webstl::vector<T>& a_values, webstl::vector<uint32_t>* a_pResults) override;
    HOST_PARAM_FAMILY(WEBSRV_PARAM_FORWARDERS)
#undef WEBSRV_PARAM_FORWARDERS

    uint32_t setValueArrayEx(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst,
                             const webstl::vector<uint32_t>& a_values, uint32_t a_unAccess) override;
    uint32_t getBicoSource(uint16_t a_unSinkParam, uint16_t& a_unDo, uint16_t& a_unParam) override;
    uint32_t getParamDescriptionHost(uint16_t a_unDo, uint16_t a_unParam, HostParamDescription& a_desc) override;
    uint32_t getParamDescriptionADO(uint16_t a_unDo, uint16_t a_unParam, ParamDescription& a_desc,
                                    uint32_t a_unAccess = 0) override;
    uint32_t getParamDescriptionKind(uint16_t a_unParam, uint32_t a_unAccess = 0) override;
    uint32_t getDefaultValue(uint16_t a_unSinkParam, uint32_t a_unSinkIndex, DefaultBicoSource& a_source) override;
    uint32_t getParamValue(uint16_t a_unParam, const char* a_strIndex, uint32_t a_unDo, uint16_t& a_unDisplayType,
                           webstl::string& a_text, uint32_t a_unAccess, bool a_bNoBinary) override;
    uint32_t setParamValue(uint16_t a_unParam, const char* a_strIndex, const char* a_strBit, uint32_t a_unDo,
                           const char* a_strValue, webstl::string& a_returnText, uint32_t a_unAccess) override;
    uint32_t getValueSysDOString(uint16_t a_unDo, uint16_t a_unParam, webstl::string& a_text) override;
    // Reads the description file of the web applications' drive object anew.
    void reloadDescriptions(uint32_t a_unAdoNumber);
    bool hasDescriptions() const { return m_pDescriptions != nullptr; }

private:
    CWebServerParamManager();
    ExtOpiParamIf* service();
    template <class T>
    uint32_t writeParsed(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T a_value, bool a_bConverted,
                         uint32_t a_unAccess);
    template <class T>
    uint32_t writeBit(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, uint32_t a_unBit,
                      const char* a_strValue, uint32_t a_unAccess);

    ExtOpiWebIf* m_pLocator = nullptr;  // the locator m_pService was taken from
    ExtOpiParamIf* m_pService = nullptr;
    std::shared_ptr<ParamDescriptionFile> m_pDescriptions;
};
