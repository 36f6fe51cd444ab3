// The web server library started the way the host's background task starts it
// (core, then HTTP layer, then the socket loop in turns), on a simulated
// controller inside this process: websrv2-inproc serves with it, and the fuzz
// targets that feed a connection's bytes through the whole server use it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "harlune/Core/HarluneCore/HrlnResult.h"
#include "host/inproc/SimInProcess.h"

struct MCB;
struct HRLN_SOCKIF_IF;

struct InprocConfig {
    std::string strFactory;
    std::string strState;   // empty: a temporary folder, removed at the end
    uint16_t unHttpPort = 8080;
    uint16_t unHttpsPort = 0;
    uint32_t unTraceLevel = 0;
    void (*pfnOutput)(const char*, int32_t, void*) = nullptr;  // the library's trace; null: none
    bool bKeepRuntimeTrace = false;
    // Registers (a_bStart) and removes applications of the caller's own; null: none.
    void (*pfnApps)(MCB* a_pMCB, bool a_bStart) = nullptr;
};

class InprocServer {
public:
    explicit InprocServer(const InprocConfig& a_config);
    ~InprocServer();
    InprocServer(const InprocServer&) = delete;
    InprocServer& operator=(const InprocServer&) = delete;

    // The start's result; the server serves only when it is a success.
    HRESULT32 result() const { return m_result; }
    MCB* mcb() const { return m_pMCB; }
    // One turn of the socket loop, waiting at most a_nTimeoutMs for an event.
    void turn(int32_t a_nTimeoutMs) const;
    // Set by the library's request to stop (a web server exit).
    bool stopRequested() const;

private:
    std::unique_ptr<SimInProcess> m_pSim;
    MCB* m_pMCB = nullptr;
    const HRLN_SOCKIF_IF* m_pSockIF = nullptr;
    HRESULT32 m_result = 0;
    void (*m_pfnApps)(MCB*, bool) = nullptr;
};
