// The web server's background task. The module owns no thread: the runtime
// calls eventBackgroundMethod cyclically and all web server work happens in
// that call. WebServerMainBSD starts the library (TurnON), stops it
// (TurnOFF), restarts its HTTP layer (Restart) or runs one cyclic step: the
// socket loop and the housekeeping of the drive side.
//
// The runtime's parameter task switches the server through enable and
// requestRestart; they only set flags that the next background call reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "app/runtime/api/HostApplication.h"
#include "app/runtime/src/HostDeviceIdentityIf.h"
#include "app/runtime/src/HostDeviceStateIf.h"
#include "app/runtime/src/HostTickIf.h"
#include "app/websrv2/src/CWebServerCommAccess.h"

class CWebServerBgr : public CAppDefaultTimeSlice {
public:
    enum Action : uint32_t { TURN_ON = 0, TURN_OFF = 1, IDLE = 2, RESTART = 3, CYCLIC_STEP = 4 };
    static constexpr int32_t SOCKET_LOOP_TIMEOUT_MS = 2000;

    CWebServerBgr(uint32_t a_unDoNumber, HostRequestIf* a_pBackgroundIf);
    ~CWebServerBgr() override;
    CWebServerBgr(const CWebServerBgr&) = delete;
    CWebServerBgr& operator=(const CWebServerBgr&) = delete;

    // The registered kind-1 method; a call while the previous one runs returns at once.
    uint32_t eventBackgroundMethod() override;
    void WebServerMainBSD();
    // The next action from the flags and the device state.
    Action decide();
    // What decide answers for these inputs.
    struct DecisionInputs {
        bool bEnabled;
        bool bStartFailed;
        bool bRunning;
        bool bRestartRequested;
        bool bDeviceStateKnown;
        bool bInitAllowed;
        bool bSystemRunning;
        uint32_t unDeviceState;
    };
    static Action nextAction(const DecisionInputs& a_in);

    // Server switched on (p8986 bit 0); clears a failed start. Switched off, a
    // restart that waits for the next call is dropped; switched on while one
    // waits, the restart enables the server once it has run.
    void enable(uint32_t a_unEnabled);
    // A configuration change: the HTTP layer restarts (only while enabled).
    void requestRestart();
    // Stops a running server at once (the module goes away).
    void stopServer();
    // A server switched off (or whose start failed) waits for the runtime's
    // next hand-over, at most one socket loop's time.
    void restWhileOff();

    // Interface access (p8394) and the addresses that follow from it.
    // A server that did not start (a listener its address refused) starts
    // again when the addresses change.
    void updateCommAccess(uint16_t a_unAccessSettings);
    bool getIfIpAddress(uint32_t a_unIfType, uint32_t& a_unAddress) { return m_commAccess.getIfIpAddress(a_unIfType, a_unAddress); }
    uint32_t getAllowedIpAddress(uint16_t a_unPort) { return m_commAccess.getAllowedIpAddress(a_unPort); }
    // A regeneration trigger is pending: compares the interface addresses with
    // those of the last check and has a new certificate made when they changed.
    void checkIpChange();

    // Work an application does once per cyclic step (the module descriptions'
    // ready answers); none with null.
    static void setCyclicWork(void (*a_pfnWork)());

    // The HTTP layer's shutdown notification: interrupts every socket loop; answers 80.
    static uint32_t httpInitCallback(void* a_pvCookie, uint32_t a_unSignal);

    HostRequestIf* backgroundIf() const { return m_pBackgroundIf; }
    uint32_t getDoNumber() const { return m_unDoNumber; }
    bool isRegistered() const { return m_bRegistered.load(); }
    void setRegistered(bool a_bRegistered) { m_bRegistered.store(a_bRegistered); }
    bool isEnabled() const { return m_unEnabled.load() != 0; }
    bool isRestartRequested() const { return m_unRestartRequested.load() != 0; }
    bool isRunning() const { return m_unRunning != 0; }
    bool isStartFailed() const { return m_unStartFailed.load() != 0; }

private:
    void turnOn();
    void turnOff();
    void restart();
    void cyclicStep();
    // Stops whatever of the library is up and leaves the task failed.
    void failStart(bool a_bReleaseServices);
    // Stops whatever of the library is up, in TurnOFF's order.
    void stopLibrary(bool a_bUnsubscribeHooks, bool a_bReleaseServices);
    uint32_t tickMs();

    uint32_t m_unDoNumber;
    uint32_t m_unLastIbnAddress = 0;  // network order, of the last certificate check
    uint32_t m_unLastFbAddress = 0;
    // The four enables of p8394 and the HTTP and HTTPS bind addresses.
    CWebServerCommAccess m_commAccess;
    std::atomic<bool> m_bRegistered{false};
    std::atomic<bool> m_bBusy{false};
    HostRequestIf* m_pBackgroundIf;
    // Written by the parameter task too; enabled and restart requested change
    // together under the mutex.
    std::mutex m_flagsMutex;
    std::atomic<uint32_t> m_unEnabled{0};
    std::atomic<uint32_t> m_unRestartRequested{0};
    uint32_t m_unRunning = 0;
    uint32_t m_unCoreInitialised = 0;
    uint32_t m_unHttpInitialised = 0;
    std::atomic<uint32_t> m_unStartFailed{0};
    HostDeviceStateIf m_deviceState;
    HostDeviceIdentityIf m_identity;
    HostTickIf m_tick;
};
