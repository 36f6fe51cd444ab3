// The module's drive-object package: the runtime calls its hooks before and
// after every write of the module's own parameters and its package events.
// Through these parameters the operator switches the web server on and off
// (p8986), chooses HTTPS-only operation and the two ports (p8987), restricts
// HTTP and HTTPS to an interface (p8394) and reports certificate generation
// (p8395). The hooks run on the runtime's parameter task: they only set what
// the next background call reads. The package also registers the two
// background methods and offers the drive applications a checked write.
#pragma once

#include <atomic>
#include <cstdint>

#include "app/runtime/api/HostApplication.h"
#include "app/runtime/src/HostDeviceStateIf.h"
#include "app/runtime/src/HostInterfaceSet.h"
#include "app/runtime/src/ModuleAllocator.h"
#include "app/websrv2/src/DriveSideIf.h"

class CWebServerBgr;
class CWebSrvLongBackground;

class CWebSrvPkg : public CAppDefaultPkg, public DrivePackageIf {
public:
    static constexpr uint16_t PARAM_ACCESS = 8394;    // interface access and the address-change trigger
    static constexpr uint16_t PARAM_CERT_GEN = 8395;  // 1: a certificate generation finished
    static constexpr uint16_t PARAM_CONFIG = 8986;    // bit 0 server on, bit 1 HTTPS only
    static constexpr uint16_t PARAM_PORTS = 8987;     // HTTP port, HTTPS port
    static constexpr uint16_t PARAMETERS[4] = {PARAM_ACCESS, PARAM_CERT_GEN, PARAM_CONFIG, PARAM_PORTS};

    CWebSrvPkg(HostInterfaceSet* a_pHostIfs, CDoHandle* a_pDoHandle);
    ~CWebSrvPkg() override;
    CWebSrvPkg(const CWebSrvPkg&) = delete;
    CWebSrvPkg& operator=(const CWebSrvPkg&) = delete;

    uint32_t eventPkgInit() override;
    uint32_t eventStartCyclicOp() override;
    uint32_t eventStopCyclicOp() override;
    uint32_t eventResetPkg() override;
    uint32_t beforeWriteParam(const EvParamAccessInStruct* a_pIn, EvParamAccessOutStruct* a_pOut) override;
    uint32_t afterWriteParam(const EvParamAccessInStruct* a_pIn, EvParamAccessOutStruct* a_pOut) override;
    uint32_t eventRestartCyclicOp() override;
    uint32_t eventCyclicOpStarted() override;

    // Requests 305 and 306 for the background objects of the application object.
    void registerMethod();
    void registerBgLongMethod();
    void unregisterMethod();
    void unregisterBgLongMethod();

    uint32_t getParamValue(uint16_t a_unParam, const char* a_strIndex, uint32_t a_unDo, uint16_t& a_unDisplayType,
                           webstl::string& a_text, uint32_t a_unAccess, bool a_bNoBinary) override;
    // A write as the parameter manager makes it, but a float value with more
    // decimal places than the parameter shows is refused (260 + places, 259
    // beyond 6).
    uint32_t setParamValue(uint16_t a_unParam, const char* a_strIndex, const char* a_strBit, uint32_t a_unDo,
                           const char* a_strValue, webstl::string& a_returnText, uint32_t a_unAccess) override;

    uint32_t getDoNumber() const { return m_unDoNumber; }
    bool isFactoryResetPending() const { return m_bFactoryReset.load(); }

private:
    uint32_t bw_p8987(const EvParamAccessInStruct* a_pIn);
    void aw_p8986(const EvParamAccessInStruct* a_pIn);
    void aw_p8987(const EvParamAccessInStruct* a_pIn);
    void aw_p8394(const EvParamAccessInStruct* a_pIn);
    void aw_p8395(const EvParamAccessInStruct* a_pIn);
    // Request 305 (register) or 306 for one background object; its flag follows the answer.
    template <class T>
    void setRegistration(T* a_pObject, bool a_bRegister, uint32_t a_unKind);

    HostInterfaceSet* m_pHostIfs;
    CDoHandle* m_pDoHandle;
    uint32_t m_unDoNumber;
    std::atomic<bool> m_bFactoryReset{false};
    HostDeviceStateIf m_deviceState;
};
