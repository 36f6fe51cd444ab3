// The slow part of the background work: making the server certificates anew
// after an interface address changed, on the runtime's long background task.
#pragma once

#include <atomic>

#include "app/runtime/api/HostApplication.h"

class CWebSrvLongBackground : public CAppDefaultTimeSlice {
public:
    explicit CWebSrvLongBackground(HostRequestIf* a_pBackgroundIf) : m_pBackgroundIf(a_pBackgroundIf) {}

    // The registered kind-2 method.
    uint32_t eventBackgroundMethod() override;

    void requestRegeneration() { m_bRegenerationRequested.store(true); }
    bool isRegenerationRequested() const { return m_bRegenerationRequested.load(); }

    HostRequestIf* backgroundIf() const { return m_pBackgroundIf; }
    bool isRegistered() const { return m_bRegistered.load(); }
    void setRegistered(bool a_bRegistered) { m_bRegistered.store(a_bRegistered); }

private:
    std::atomic<bool> m_bRegistered{false};
    std::atomic<bool> m_bRegenerationRequested{false};
    HostRequestIf* m_pBackgroundIf;
};
