// Which interface of the device may reach the web server: the access bits of
// p8394 allow HTTP and HTTPS on the commissioning and the fieldbus interface;
// from them follows the address each protocol's listener binds to and on
// which its connections must arrive. The platform port asks this object for
// the address allowed on a listening port. The background object owns it and
// hands the after-writes of p8394 to updateCommAccess.
#pragma once

#include <atomic>
#include <cstdint>

class CWebServerCommAccess {
public:
    explicit CWebServerCommAccess(uint32_t a_unDoNumber);
    ~CWebServerCommAccess();
    CWebServerCommAccess(const CWebServerCommAccess&) = delete;
    CWebServerCommAccess& operator=(const CWebServerCommAccess&) = delete;

    // Applies p8394 (bits 1-3 commissioning, 5-7 fieldbus, 0 recompute) and
    // marks the listeners for rebinding; true when it did.
    bool updateCommAccess(uint16_t a_unAccessSettings);
    // The interface address of p8911 (type 0) or p8931 (other types), network order.
    bool getIfIpAddress(uint32_t a_unIfType, uint32_t& a_unAddress);
    // The local address a connection to the port must arrive on (network order),
    // 0 for any: the HTTP address for port 80 and the configured HTTP port of
    // p8987, the HTTPS address for 443 and the configured HTTPS port.
    uint32_t getAllowedIpAddress(uint16_t a_unPort);

    uint32_t httpBindAddress() const { return m_unHttpBindAddress.load(); }
    uint32_t httpsBindAddress() const { return m_unHttpsBindAddress.load(); }
    // The device's identity flag, read once.
    bool isPnDevice();

private:
    uint32_t bindAddress(bool a_bCommissioning, bool a_bFieldbus);

    uint32_t m_unDoNumber;
    bool m_bHttpIBNEn = true;
    bool m_bHttpFBEn = true;
    bool m_bHttpsIBNEn = true;
    bool m_bHttpsFBEn = true;
    // Written by the runtime's parameter task, read by the background task.
    std::atomic<uint32_t> m_unHttpBindAddress{0};
    std::atomic<uint32_t> m_unHttpsBindAddress{0};
    int m_nPnDevice = -1;  // read once
};
