// The server certificate follows the interface addresses: the after-write of
// p8394 with its trigger bit asks for a check, the background task compares
// the addresses, and a changed address has the long background task make a
// new certificate. This is the module-wide state of that regeneration: the
// trigger, the count of regenerations, and the end of one, which clears
// p8394 again.
#pragma once

#include <cstdint>

class CWebServerCertHandler {
public:
    // How a regeneration ended (sslCertGenFinished).
    enum : uint32_t {
        STATE_NO_ADDRESS = 0,    // the commissioning interface has no address
        STATE_IP_UNCHANGED = 1,  // the addresses are those of the last check
        STATE_IP_CHANGED = 2,    // a new certificate was made
    };

    // The regeneration listener: a check is due at the next cyclic step.
    static void setRegenerationTrigger();
    static bool isRegenerationTriggered();
    static uint32_t getRegenerationCount();

    // Writes p8394 = 0 and clears the trigger.
    static void setSSLCertGenInactive();
    static void sslCertGenFinished(uint32_t a_unState);
};
