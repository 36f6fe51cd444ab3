// The one object through which the application object, the background task
// and the drive applications reach the host-side services of the web
// server: the library services and hook callbacks, the run-time measurement
// and the certificate regeneration trigger.
#pragma once

#include <cstdint>
#include <memory>

#include "app/websrv2/src/CWebServerHRExtension.h"
#include "app/websrv2/src/CWebServerHRServices.h"
#include "app/websrv2/src/CWebServerTimer.h"

class CWebSrvPkg;

class CWebSrvFacade {
public:
    explicit CWebSrvFacade(CWebSrvPkg* a_pPackage);
    virtual ~CWebSrvFacade();
    CWebSrvFacade(const CWebSrvFacade&) = delete;
    CWebSrvFacade& operator=(const CWebSrvFacade&) = delete;

    // False when an owned object could not be made.
    bool initFacade();
    CWebSrvPkg* getPackage() const { return m_pPackage; }

    CWebServerHRServices* getServices() { return m_pServices.get(); }
    HRESULT32 initServices();
    void cleanUpServices();
    HRESULT32 subscribeToHooks();
    // Only while the Hook service is held.
    HRESULT32 unSubscribeToHooks();

    void timerStart(uint32_t a_unPoint);
    void timerStop(uint32_t a_unPoint);

    // The regeneration listener.
    void requestCertRegeneration();
    uint32_t getCertRegenerationCount() const;

private:
    CWebSrvPkg* m_pPackage;
    std::shared_ptr<CWebServerTimer> m_pTimer;
    std::shared_ptr<CWebServerHRExtension> m_pExtension;
    std::shared_ptr<CWebServerHRServices> m_pServices;
};
