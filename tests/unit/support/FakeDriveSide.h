// A drive side for tests of the drive applications without the application
// object: parameters answer from a table (anything else: the runtime's "no
// service" 0), the facade records what it is told.
#pragma once

#include <map>
#include <tuple>
#include <vector>

#include "app/websrv2/src/DriveSideIf.h"

class FakeDriveParams final : public DriveParamsIf {
public:
    // (drive object, parameter, index) -> (runtime result, value)
    using Key = std::tuple<uint16_t, uint16_t, uint16_t>;
    std::map<Key, std::pair<uint32_t, int64_t>> values;

#define FAKE_DRIVE_PARAMS_TYPED(T)                                                                                     \
    uint32_t getValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T& a_value, uint32_t) override           \
    {                                                                                                                  \
        return lookUp(a_unDo, a_unParam, a_unIndex, a_value);                                                          \
    }                                                                                                                  \
    uint32_t setValue(uint16_t, uint16_t, uint16_t, T, uint32_t) override { return 0; }                               \
    uint32_t readValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T& a_value) override                   \
    {                                                                                                                  \
        return lookUp(a_unDo, a_unParam, a_unIndex, a_value);                                                          \
    }                                                                                                                  \
    uint32_t writeValue(uint16_t, uint16_t, uint16_t, T) override { return 0; }                                       \
    uint32_t getConnectorValue(uint16_t, uint16_t, uint16_t, T&) override { return 0; }                               \
    uint32_t getValueArray(uint16_t, uint16_t, uint16_t, uint16_t, webstl::vector<T>&, uint32_t) override { return 0; } \
    uint32_t getValueArray(uint16_t, uint16_t, uint16_t, uint16_t, webstl::vector<T>&, webstl::vector<uint32_t>*)      \
        override                                                                                                       \
    {                                                                                                                  \
        return 0;                                                                                                      \
    }                                                                                                                  \
    uint32_t setValueArray(uint16_t, uint16_t, uint16_t, const webstl::vector<T>&, uint32_t) override { return 0; }    \
    uint32_t setValueArray(uint16_t, uint16_t, uint16_t, const webstl::vector<T>&, webstl::vector<uint32_t>*) override \
    {                                                                                                                  \
        return 0;                                                                                                      \
    }
    HOST_PARAM_FAMILY(FAKE_DRIVE_PARAMS_TYPED)
#undef FAKE_DRIVE_PARAMS_TYPED

    uint32_t setValueArrayEx(uint16_t, uint16_t, uint16_t, const webstl::vector<uint32_t>&, uint32_t) override
    {
        return 0;
    }
    uint32_t getBicoSource(uint16_t, uint16_t&, uint16_t&) override { return 0; }
    uint32_t getParamDescriptionHost(uint16_t, uint16_t, HostParamDescription&) override { return 0; }
    uint32_t getParamDescriptionADO(uint16_t, uint16_t, ParamDescription&, uint32_t) override { return 0; }
    uint32_t getParamDescriptionKind(uint16_t, uint32_t) override { return 0; }
    uint32_t getDefaultValue(uint16_t, uint32_t, DefaultBicoSource&) override { return 0; }
    uint32_t getParamValue(uint16_t, const char*, uint32_t, uint16_t&, webstl::string&, uint32_t, bool) override
    {
        return 0;
    }
    uint32_t setParamValue(uint16_t, const char*, const char*, uint32_t, const char*, webstl::string&,
                           uint32_t) override
    {
        return 0;
    }
    uint32_t getValueSysDOString(uint16_t, uint16_t, webstl::string&) override { return 0; }

private:
    template <class T>
    uint32_t lookUp(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T& a_value)
    {
        const auto it = values.find(Key{a_unDo, a_unParam, a_unIndex});
        if (it == values.end()) {
            return 0;
        }
        a_value = static_cast<T>(it->second.second);
        return it->second.first;
    }
};

class FakeDriveFacade final : public DriveFacadeIf {
public:
    std::vector<uint32_t> languages;  // every setLanguage, in order
    std::vector<uint32_t> timerPoints;

    DrivePackageIf* package() const override { return nullptr; }
    void timerStart(uint32_t a_unPoint) override { timerPoints.push_back(a_unPoint); }
    void timerStop(uint32_t) override {}
    CWebserverPrivilegeHandler* getPrivilegeHandler() override { return nullptr; }
    HostJobRecord* addMdpJob(const HostJobRecord*) override { return nullptr; }
    uint32_t setLanguage(uint32_t a_unLanguage) override
    {
        languages.push_back(a_unLanguage);
        return 0;
    }
};

class FakeDriveSide final : public DriveSideIf {
public:
    FakeDriveParams parameters;
    FakeDriveFacade facadeObject;
    bool bFacade = true;  // false: the module has no facade (yet)
    JsonFileCache cache;

    FakeDriveSide() { setDriveSide(this); }
    ~FakeDriveSide() override { setDriveSide(nullptr); }
    FakeDriveSide(const FakeDriveSide&) = delete;
    FakeDriveSide& operator=(const FakeDriveSide&) = delete;

    CciInterpreter* getDoInstance() override { return nullptr; }
    DriveParamsIf& params() override { return parameters; }
    DriveFacadeIf* facade() override { return bFacade ? &facadeObject : nullptr; }
    ConnectionList* getConnectionList() override { return nullptr; }
    JsonFileCache& jsonFileCache() override { return cache; }
    uint32_t getSmgState() override { return 0; }
    uint16_t getAdoNumber() const override { return 0; }
    ExtOpiWebIf* getExtOpiWebIf() const override { return nullptr; }
    void setCyclicWork(void (*)()) override {}
    bool isRamToRomPossible() override { return false; }
    void setRamToRomPossible(bool) override {}
    uint32_t getUserLists(webstl::vector<uint16_t>&, webstl::vector<webstl::vector<uint16_t>>&) override { return 0; }
    bool readWebAppSettings(WebAppSettingsPatch&) override { return false; }
    uint32_t writeWebAppSettings(const WebAppSettingsPatch&) override { return 2; }
};
