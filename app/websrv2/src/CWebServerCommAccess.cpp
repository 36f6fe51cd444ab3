/*
 * Keeps four enable flags, HTTP and HTTPS for each of two interfaces, and turns them into one bind
 * address per protocol. updateCommAccess merges new access bits into the flags, has bindAddress
 * work out both addresses, stores them in atomics and then marks the sockets for rebinding. The
 * socket port comes back through the function table registered by the constructor, which leads
 * over g_pActive to getAllowedIpAddress and getIfIpAddress. Interface addresses are read from the
 * parameters as four single bytes.
 */
#include "app/websrv2/src/CWebServerCommAccess.h"

#include <cstring>

#include "app/runtime/src/HostDeviceIdentityIf.h"
#include "app/runtime/src/WebsrvHelp.h"
#include "app/websrv2/src/CWebServerParamManager.h"
#include "harlune/Config/tqm/HrlnpSocket.h"

namespace {

constexpr uint16_t PARAM_COMMISSIONING_IP = 8911;
constexpr uint16_t PARAM_FIELDBUS_IP = 8931;
constexpr uint16_t PARAM_PORTS = 8987;
constexpr uint16_t HTTP_STANDARD_PORT = 80;
constexpr uint16_t HTTPS_STANDARD_PORT = 443;
constexpr uint32_t TRACE_LEVEL = 3;

// Bits of p8394.
enum : uint16_t {
    ACCESS_RECOMPUTE = 1u << 0,
    ACCESS_IBN_VALID = 1u << 1,
    ACCESS_IBN_HTTP = 1u << 2,
    ACCESS_IBN_HTTPS = 1u << 3,
    ACCESS_FB_VALID = 1u << 5,
    ACCESS_FB_HTTP = 1u << 6,
    ACCESS_FB_HTTPS = 1u << 7,
};

// The port reaches the one object through these.
CWebServerCommAccess* g_pActive = nullptr;
uint32_t AllowedIpAddress(uint16_t a_unPort)
{
    return g_pActive != nullptr ? g_pActive->getAllowedIpAddress(a_unPort) : 0;
}
// Answers how many entries of the array were filled: 0 without an active object or a readable
// commissioning address, 1 for that address alone, 2 when a PN device also has a readable fieldbus
// address. Entries beyond the count are not set.
uint32_t IfAddresses(uint32_t a_aunAddresses[2])
{
    if (g_pActive == nullptr || !g_pActive->getIfIpAddress(0, a_aunAddresses[0])) {
        return 0;
    }
    HostDeviceIdentityIf identity;
    if (!identity.isAvailable() || identity.isPnDevice() == 0) {
        return 1;
    }
    return g_pActive->getIfIpAddress(1, a_aunAddresses[1]) ? 2 : 1;
}
constexpr HRLNP_SOCK_HOST_ACCESS kHostAccess = {AllowedIpAddress, IfAddresses};

}  // namespace

CWebServerCommAccess::CWebServerCommAccess(uint32_t a_unDoNumber) : m_unDoNumber(a_unDoNumber)
{
    // The object built last becomes the active one; the destructor therefore withdraws the table
    // only if no later object has taken the place.
    g_pActive = this;
    SOCK_SetHostAccess(&kHostAccess);
}

CWebServerCommAccess::~CWebServerCommAccess()
{
    if (g_pActive == this) {
        SOCK_SetHostAccess(nullptr);
        g_pActive = nullptr;
    }
}

bool CWebServerCommAccess::isPnDevice()
{
    // -1 stands for not asked yet. The first answer is kept for the object's life, and an
    // unavailable identity counts as 0.
    if (m_nPnDevice < 0) {
        HostDeviceIdentityIf identity;
        m_nPnDevice = identity.isAvailable() && identity.isPnDevice() != 0 ? 1 : 0;
    }
    return m_nPnDevice == 1;
}

bool CWebServerCommAccess::getIfIpAddress(uint32_t a_unIfType, uint32_t& a_unAddress)
{
    // On failure a_unAddress keeps what the caller put in; checkIpChange relies on this by
    // presetting the last known address.
    const uint16_t unParam = a_unIfType == 0 ? PARAM_COMMISSIONING_IP : PARAM_FIELDBUS_IP;
    webstl::vector<uint8_t> bytes;
    // Indices 0 to 3 hold one address byte each. The cast of the last argument picks the overload
    // with the access word; a plain 0 would fit the result pointer of the other overload just as
    // well and be ambiguous.
    const uint32_t unResult = CWebServerParamManager::getInstance().getValueArray(
        static_cast<uint16_t>(m_unDoNumber), unParam, 0, 3, bytes, static_cast<uint32_t>(0));
    if (unResult != WEB_ACC_OK || bytes.size() != 4) {
        hostTrace(TRACE_MASK_BACKGROUND, 2, "getIfIpAddress - getValueArray FAILED : ifType=%u parId=%u prmRes=0x%X",
                  a_unIfType, unParam, unResult);
        hostAssert(__FILE__, __LINE__);
        return false;
    }
    std::memcpy(&a_unAddress, bytes.data(), 4);  // the bytes in order are network order
    hostTrace(TRACE_MASK_BACKGROUND, 4, "getIfIpAddress ifType=%u parId=%u ipAddress:%s", a_unIfType, unParam,
              HRLNP_IP4_TEXT(a_unAddress).sz);
    return true;
}

// Both interfaces give 0 (any address), none gives loopback, a single one its own address on a PN
// device. On other devices commissioning alone gives 0 and fieldbus alone stays on loopback.
// UINT32_MAX reports a failed read.
uint32_t CWebServerCommAccess::bindAddress(bool a_bCommissioning, bool a_bFieldbus)
{
    uint32_t unAddress = HRLNP_htonl(HRLNP_LOOPBACK_ADDR);
    if (a_bCommissioning && a_bFieldbus) {
        unAddress = 0;
    } else if (a_bCommissioning) {
        // A failed read keeps the address bound so far.
        unAddress = 0;
        if (isPnDevice() && !getIfIpAddress(0, unAddress)) {
            return UINT32_MAX;
        }
    } else if (a_bFieldbus && isPnDevice() && !getIfIpAddress(1, unAddress)) {
        return UINT32_MAX;
    }
    return unAddress;
}

bool CWebServerCommAccess::updateCommAccess(uint16_t a_unAccessSettings)
{
    hostTrace(TRACE_MASK_BACKGROUND, TRACE_LEVEL, "CWebServerBgr::updateCommAccess() accessSettings=0x%04X", a_unAccessSettings);
    bool bHttpIBN = m_bHttpIBNEn;
    bool bHttpsIBN = m_bHttpsIBNEn;
    bool bHttpFB = m_bHttpFBEn;
    bool bHttpsFB = m_bHttpsFBEn;
    // A group's enables count only with its valid bit set. From the initial state, 0x0006 turns
    // commissioning HTTPS off and leaves the fieldbus flags on: HTTP gets 0, HTTPS on a PN device
    // the address of p8931.
    if ((a_unAccessSettings & ACCESS_IBN_VALID) != 0) {
        bHttpIBN = (a_unAccessSettings & ACCESS_IBN_HTTP) != 0;
        bHttpsIBN = (a_unAccessSettings & ACCESS_IBN_HTTPS) != 0;
    }
    if ((a_unAccessSettings & ACCESS_FB_VALID) != 0) {
        bHttpFB = (a_unAccessSettings & ACCESS_FB_HTTP) != 0;
        bHttpsFB = (a_unAccessSettings & ACCESS_FB_HTTPS) != 0;
    }
    const bool bUnchanged = bHttpIBN == m_bHttpIBNEn && bHttpFB == m_bHttpFBEn && bHttpsIBN == m_bHttpsIBNEn &&
                            bHttpsFB == m_bHttpsFBEn;
    // Recompute passes even with equal flags, because an interface address may have changed
    // beneath them.
    if ((a_unAccessSettings & ACCESS_RECOMPUTE) == 0 && bUnchanged) {
        return false;
    }
    hostTrace(TRACE_MASK_BACKGROUND, TRACE_LEVEL,
              "CWebServerBgr::updateCommAccess() HttpIBNEn=%d HttpFBEn=%d HttpsIBNEn=%d HttpsFBEn=%d", bHttpIBN, bHttpFB,
              bHttpsIBN, bHttpsFB);
    m_bHttpIBNEn = bHttpIBN;
    m_bHttpFBEn = bHttpFB;
    m_bHttpsIBNEn = bHttpsIBN;
    m_bHttpsFBEn = bHttpsFB;
    const uint32_t unHttp = bindAddress(bHttpIBN, bHttpFB);
    const uint32_t unHttps = bindAddress(bHttpsIBN, bHttpsFB);
    if (unHttp != UINT32_MAX) {
        m_unHttpBindAddress.store(unHttp);
    }
    if (unHttps != UINT32_MAX) {
        m_unHttpsBindAddress.store(unHttps);
    }
    hostTrace(TRACE_MASK_BACKGROUND, TRACE_LEVEL, "CWebServerBgr::updateCommAccess() HttpIPAddress:%s HttpsIPAddress=%s",
              HRLNP_IP4_TEXT(m_unHttpBindAddress.load()).sz, HRLNP_IP4_TEXT(m_unHttpsBindAddress.load()).sz);
    if ((a_unAccessSettings & (ACCESS_FB_VALID | ACCESS_IBN_VALID | ACCESS_RECOMPUTE)) == 0) {
        return false;
    }
    // Marked only after both addresses are stored, so that a rebind finds the new ones.
    SOCK_SocketMarkRebind();
    return true;
}

uint32_t CWebServerCommAccess::getAllowedIpAddress(uint16_t a_unPort)
{
    // The configured ports are restricted, not only the standard ones: a server
    // on 8080 must not be reachable from an interface that was shut out.
    uint16_t aunPorts[2] = {0, 0};
    CWebServerParamManager& params = CWebServerParamManager::getInstance();
    for (uint16_t i = 0; i < 2; ++i) {
        if (params.getValue(static_cast<uint16_t>(m_unDoNumber), PARAM_PORTS, i, aunPorts[i]) != WEB_ACC_OK) {
            // 0 stands for no configured port, and the comparisons below skip it.
            aunPorts[i] = 0;
        }
    }
    // A port that is neither HTTP nor HTTPS stays at 0, unrestricted. HTTP is compared first and
    // wins if both protocols are configured to the same port.
    uint32_t unAddress = 0;
    if (a_unPort == HTTP_STANDARD_PORT || (aunPorts[0] != 0 && a_unPort == aunPorts[0])) {
        unAddress = m_unHttpBindAddress.load();
    } else if (a_unPort == HTTPS_STANDARD_PORT || (aunPorts[1] != 0 && a_unPort == aunPorts[1])) {
        unAddress = m_unHttpsBindAddress.load();
    }
    hostTrace(TRACE_MASK_BACKGROUND, TRACE_LEVEL, "getAllowedIpAddress portNumber=%d ipAddress=%s", a_unPort, HRLNP_IP4_TEXT(unAddress).sz);
    return unAddress;
}
