/*
 * Carries the certificate regeneration state between tasks in two atomics, a trigger and a
 * counter, so neither needs a lock. setRegenerationTrigger raises the trigger, and
 * sslCertGenFinished takes the outcome of a check: without an address or without a change it
 * withdraws the request through setSSLCertGenInactive, and with a change it counts one
 * regeneration.
 */
#include "backend/modules/src/CWebServerCertHandler.h"

#include <atomic>

#include "app/runtime/src/WebsrvHelp.h"
#include "app/websrv2/src/DriveSideIf.h"

namespace {

constexpr uint16_t PARAM_ACCESS = 8394;
constexpr uint32_t TRACE_LEVEL = 4;

// Set by the runtime's parameter task, read and cleared by the background task.
std::atomic<bool> g_bRegenerationTrigger{false};
std::atomic<uint32_t> g_unRegenerationCount{0};

}  // namespace

void CWebServerCertHandler::setRegenerationTrigger()
{
    g_bRegenerationTrigger.store(true);
}

bool CWebServerCertHandler::isRegenerationTriggered()
{
    return g_bRegenerationTrigger.load();
}

uint32_t CWebServerCertHandler::getRegenerationCount()
{
    return g_unRegenerationCount.load();
}

void CWebServerCertHandler::setSSLCertGenInactive()
{
    const uint16_t unInactive = 0;
    // A failed write is only traced; the trigger below is cleared all the same, so
    // isRegenerationTriggered does not stay true because of the parameter.
    if (driveSide()->params().setValue(1, PARAM_ACCESS, 0, unInactive) != WEB_ACC_OK) {
        hostTrace(TRACE_MASK_CERT, TRACE_LEVEL,
                  "CWebServerCertHandler::setSSLCertGenInactive() clearing ip changed trigger (p8394) - FAILED");
    }
    g_bRegenerationTrigger.store(false);
}

void CWebServerCertHandler::sslCertGenFinished(uint32_t a_unState)
{
    switch (a_unState) {
    case STATE_NO_ADDRESS:
    case STATE_IP_UNCHANGED:
        setSSLCertGenInactive();
        hostTrace(TRACE_MASK_CERT, TRACE_LEVEL, "CWebServerCertHandler::sslCertGenFinished() - ipUnchanged state!");
        break;
    case STATE_IP_CHANGED:
        // Only counted here: p8394 and the trigger are left as they stand in this case.
        g_unRegenerationCount.fetch_add(1);
        hostTrace(TRACE_MASK_CERT, TRACE_LEVEL, "CWebServerCertHandler::sslCertGenFinished() - ipChanged state!");
        break;
    default:
        hostTrace(TRACE_MASK_CERT, TRACE_LEVEL, "CWebServerCertHandler::sslCertGenFinished() - unknown state!");
        break;
    }
}
