/*
 * Checks and applies writes to the module's own parameters and hands the two background objects to
 * the runtime. A before-write hook can refuse a port; the after-write hook dispatches to one
 * handler per parameter, which puts ports into the application object and leaves switching,
 * restarting and interface limits to the cyclic background object. The package reset sets a flag
 * that a later certificate report takes back to restart the server. Reads and writes of the drive
 * applications go on to the parameter manager, writes only after a check of their decimal places.
 */
#include "app/websrv2/src/CWebSrvPkg.h"

#include <cstring>

#include "app/runtime/src/WebsrvHelp.h"
#include "app/websrv2/src/CWebServerBgr.h"
#include "app/websrv2/src/CWebServerParamManager.h"
#include "app/websrv2/src/CWebSrvFacade.h"
#include "app/websrv2/src/CWebSrvLongBackground.h"
#include "app/websrv2/src/CWebsrvDeclare.h"
#include "backend/modules/src/CWebServerCertHandler.h"
#include "backend/utils/src/base/ParamValueFormatter.h"

namespace {

constexpr uint32_t TRACE_LEVEL = 4;
constexpr uint16_t HTTP_STANDARD_PORT = 80;
constexpr uint16_t HTTPS_STANDARD_PORT = 443;
// Below this bound a port is refused unless it is the standard port of its own index.
constexpr uint16_t FIRST_FREE_PORT = 1024;
constexpr uint32_t CONFIG_SERVER_ON = 1u << 0;
constexpr uint32_t CONFIG_HTTPS_ONLY = 1u << 1;
constexpr uint32_t ACCESS_RECOMPUTE = 1u << 0;
// Bits 1, 5 and 9, together 0x222: one of them without bit 0 passes the value on but asks for no
// new certificates.
constexpr uint32_t ACCESS_APPLY = (1u << 1) | (1u << 5) | (1u << 9);
// The one reset mode in which a package reset does not count as a factory reset.
constexpr uint32_t RESET_MODE_NONE = 3;
constexpr uint32_t MAX_CHECKED_DECIMALS = 6;
// The sum tells the caller the limit: 1.234 for a parameter showing 2 places is refused with 262.
constexpr uint32_t REFUSED_DECIMALS = 260;  // + the places the parameter shows
// Lies below the sums, so 260 to 266 stay free for the refusals that carry a number of places.
constexpr uint32_t REFUSED_MANY_DECIMALS = 259;

CWebServerBgr* background()
{
    return CWebsrvDeclare::getInstance()->getWebServerBgr();
}

// The 16-bit value of drive object 1; the numeric assertion when the read fails.
uint16_t readParam(uint16_t a_unParam, uint16_t a_unIndex, uint16_t a_unKept, uint32_t a_unLine)
{
    // Preloaded with the caller's fallback, which is the result after a failed read as long as
    // that read leaves its output alone.
    uint16_t unValue = a_unKept;
    if (CWebServerParamManager::getInstance().getValue(1, a_unParam, a_unIndex, unValue) != WEB_ACC_OK) {
        hostAssertId(WEBSRV_FILE_PKG, a_unLine);
    }
    return unValue;
}

}  // namespace

// Without a handle the package carries drive object number 0, which then also goes into its
// registration requests.
CWebSrvPkg::CWebSrvPkg(HostInterfaceSet* a_pHostIfs, CDoHandle* a_pDoHandle)
    : m_pHostIfs(a_pHostIfs), m_pDoHandle(a_pDoHandle), m_unDoNumber(a_pDoHandle != nullptr ? a_pDoHandle->getDoNumber() : 0)
{
}

CWebSrvPkg::~CWebSrvPkg()
{
    hostTrace(TRACE_MASK_PKG, TRACE_LEVEL, "CWebSrvPkg::~CWebSrvPkg()");
}

uint32_t CWebSrvPkg::eventPkgInit()
{
    hostTrace(TRACE_MASK_PKG, TRACE_LEVEL, "CWebSrvPkg::eventPkgInit()");
    return 0;
}

uint32_t CWebSrvPkg::eventStartCyclicOp()
{
    hostTrace(TRACE_MASK_PKG, TRACE_LEVEL, "CWebSrvPkg::eventStartCyclicOp()");
    return 0;
}

uint32_t CWebSrvPkg::eventRestartCyclicOp()
{
    return eventStartCyclicOp();
}

uint32_t CWebSrvPkg::eventStopCyclicOp()
{
    hostTrace(TRACE_MASK_PKG, TRACE_LEVEL, "CWebSrvPkg::eventStopCyclicOp(), doId = %u", m_unDoNumber);
    return 0;
}

uint32_t CWebSrvPkg::eventCyclicOpStarted()
{
    hostTrace(TRACE_MASK_PKG, TRACE_LEVEL, "CWebSrvPkg::eventCyclicOpStarted()");
    return 0;
}

uint32_t CWebSrvPkg::eventResetPkg()
{
    hostTrace(TRACE_MASK_PKG, TRACE_LEVEL, "CWebSrvPkg::eventResetPkg()");
    // A device state that cannot be asked counts as a factory reset too. The flag is not acted on
    // here; it waits for aw_p8395, so that the server restarts once certificates have been
    // reported.
    if (!m_deviceState.isAvailable() || m_deviceState.getResetMode() != RESET_MODE_NONE) {
        m_bFactoryReset.store(true);
    }
    return 0;
}

template <class T>
void CWebSrvPkg::setRegistration(T* a_pObject, bool a_bRegister, uint32_t a_unKind)
{
    // Background objects may not exist yet or may have been refused memory. Then nothing is sent
    // and the registered flag keeps its value.
    if (a_pObject == nullptr || m_pHostIfs == nullptr || m_pHostIfs->pMemory == nullptr) {
        return;
    }
    // The runtime gets the address as a bare word, so the cast to the base class has to come
    // first: the word must be the address of the CAppDefaultTimeSlice part.
    const HostWord block[] = {HostOpWord(a_bRegister ? HOST_OP_REGISTER_BG : HOST_OP_UNREGISTER_BG),
                              reinterpret_cast<HostWord>(static_cast<CAppDefaultTimeSlice*>(a_pObject)), m_unDoNumber,
                              CWebsrvDeclare::PACKAGE_TYPE, a_unKind};
    // Only answer 0 moves the flag, so an object whose removal was refused still counts as
    // registered.
    if (HostSend(m_pHostIfs->pMemory, block, nullptr) == 0) {
        a_pObject->setRegistered(a_bRegister);
    }
}

void CWebSrvPkg::registerMethod()
{
    hostTrace(TRACE_MASK_PKG, TRACE_LEVEL, "CWebSrvPkg::registerMethod(), doId = %u", m_unDoNumber);
    setRegistration(background(), true, HOST_BG_CYCLIC);
}

void CWebSrvPkg::registerBgLongMethod()
{
    hostTrace(TRACE_MASK_PKG, TRACE_LEVEL, "CWebSrvPkg::registerBgLongMethod(), doId = %u", m_unDoNumber);
    setRegistration(CWebsrvDeclare::getInstance()->getLongBackground(), true, HOST_BG_LONG);
}

void CWebSrvPkg::unregisterMethod()
{
    hostTrace(TRACE_MASK_PKG, TRACE_LEVEL, "CWebSrvPkg::unregisterMethod(), doId = %u", m_unDoNumber);
    // Object, drive object number and kind must be the same as in registerMethod; only the request
    // word differs.
    setRegistration(background(), false, HOST_BG_CYCLIC);
}

void CWebSrvPkg::unregisterBgLongMethod()
{
    hostTrace(TRACE_MASK_PKG, TRACE_LEVEL, "CWebSrvPkg::unregisterBgLongMethod(), doId = %u", m_unDoNumber);
    setRegistration(CWebsrvDeclare::getInstance()->getLongBackground(), false, HOST_BG_LONG);
}

uint32_t CWebSrvPkg::beforeWriteParam(const EvParamAccessInStruct* a_pIn, EvParamAccessOutStruct* a_pOut)
{
    if (a_pIn == nullptr || a_pOut == nullptr) {
        return 0;
    }
    // The verdict travels in unResult, not in the return value, which is 0 either way. Parameters
    // other than the ports are accepted without a check.
    a_pOut->unResult = a_pIn->unParam == PARAM_PORTS ? bw_p8987(a_pIn) : WEB_ACC_OK;
    return 0;
}

uint32_t CWebSrvPkg::bw_p8987(const EvParamAccessInStruct* a_pIn)
{
    const uint64_t ullPort = a_pIn->ullNewValue;
    // Free ports only have to differ from each other: with 8080 stored for HTTP, writing 8080 to
    // the HTTPS index is refused.
    if (ullPort >= FIRST_FREE_PORT) {
        const uint16_t unOther = a_pIn->unIndex == 0 ? 1 : 0;
        uint16_t unOtherPort = 0;
        if (CWebServerParamManager::getInstance().getValue(1, PARAM_PORTS, unOther, unOtherPort) == WEB_ACC_OK &&
            unOtherPort == ullPort) {
            hostTrace(TRACE_MASK_PKG, 1, "CWebSrvPkg::bw_p8987() Port number must be different for HTTP and HTTPS!");
            return WEB_ACC_REFUSED;
        }
        return WEB_ACC_OK;
    }
    // Below 1024 one value is left per index, 80 for index 0 and 443 otherwise. The two cannot
    // meet, so the other port need not be read here; 443 written to index 0 is refused.
    const uint16_t unStandard = a_pIn->unIndex == 0 ? HTTP_STANDARD_PORT : HTTPS_STANDARD_PORT;
    if (ullPort != unStandard) {
        hostTrace(TRACE_MASK_PKG, 1, "CWebSrvPkg::bw_p8987() Port number must be the default value or greater than 1023!");
        return WEB_ACC_REFUSED;
    }
    return WEB_ACC_OK;
}

uint32_t CWebSrvPkg::afterWriteParam(const EvParamAccessInStruct* a_pIn, EvParamAccessOutStruct* a_pOut)
{
    if (a_pIn == nullptr) {
        return 0;
    }
    switch (a_pIn->unParam) {
    case PARAM_CONFIG:
        aw_p8986(a_pIn);
        break;
    case PARAM_PORTS:
        aw_p8987(a_pIn);
        break;
    case PARAM_ACCESS:
        aw_p8394(a_pIn);
        break;
    case PARAM_CERT_GEN:
        aw_p8395(a_pIn);
        break;
    default:
        return 0;  // the result stays as the runtime set it
    }
    // Reached by the four handled parameters only. The handlers have done their work by now, so a
    // missing output structure costs nothing but the answer.
    if (a_pOut != nullptr) {
        a_pOut->unResult = WEB_ACC_OK;
    }
    return 0;
}

void CWebSrvPkg::aw_p8986(const EvParamAccessInStruct* a_pIn)
{
    hostTrace(TRACE_MASK_PKG, TRACE_LEVEL, "CWebSrvPkg::aw_p8986() test webserver config param trigger!");
    const bool bOn = (a_pIn->ullNewValue & CONFIG_SERVER_ON) != 0;
    hostTrace(TRACE_MASK_PKG, TRACE_LEVEL, bOn ? "WEBSERVER ON..." : "WEBSERVER OFF...");
    CWebServerBgr* pBgr = background();
    if (pBgr != nullptr) {
        pBgr->enable(bOn ? 1 : 0);
    }
    CWebsrvDeclare* pDeclare = CWebsrvDeclare::getInstance();
    // HTTPS-only operation is expressed as HTTP port 0 in the application object; p8987 itself
    // keeps the configured port.
    if ((a_pIn->ullNewValue & CONFIG_HTTPS_ONLY) != 0) {
        pDeclare->setHttpPort(0);
    } else {
        // The stored port may be 0 from an earlier HTTPS-only setting, so the configured one is
        // fetched again from p8987.
        pDeclare->setHttpPort(readParam(PARAM_PORTS, 0, pDeclare->getHttpPort(), 171));
    }
    // The exclusive or leaves only changed bits: from 1 to 3 bit 1 changed and a restart is
    // requested, from 1 to 0 only bit 0 changed and enable() above is enough.
    if (((a_pIn->ullOldValue ^ a_pIn->ullNewValue) & CONFIG_HTTPS_ONLY) != 0 && pBgr != nullptr) {
        pBgr->requestRestart();
    }
}

void CWebSrvPkg::aw_p8987(const EvParamAccessInStruct* a_pIn)
{
    hostTrace(TRACE_MASK_PKG, 3, "CWebSrvPkg::aw_setPort()");
    CWebsrvDeclare* pDeclare = CWebsrvDeclare::getInstance();
    const auto unNew = static_cast<uint16_t>(a_pIn->ullNewValue);
    const auto unOld = static_cast<uint16_t>(a_pIn->ullOldValue);
    const uint16_t unStored = a_pIn->unIndex == 0 ? pDeclare->getHttpPort() : pDeclare->getHttpsPort();
    // A value that did not change, or that the application object already holds, must not cost a
    // running server a restart.
    if (unNew == unOld || unNew == unStored) {
        return;
    }
    // With the fallback 0 both bits are clear: the port is stored as given, but no restart is
    // requested.
    const uint16_t unConfig = readParam(PARAM_CONFIG, 0, 0, 214);
    if (a_pIn->unIndex == 0) {
        if ((unConfig & CONFIG_HTTPS_ONLY) != 0) {
            hostTrace(TRACE_MASK_PKG, 3, "CWebSrvPkg::aw_p8987(): only https enabled!");
            // The new port is not lost: aw_p8986 reads it from p8987 when HTTPS-only operation
            // ends.
            pDeclare->setHttpPort(0);
        } else {
            pDeclare->setHttpPort(unNew);
            hostTrace(TRACE_MASK_PKG, 3, "CWebSrvPkg::aw_p8987(): HTTP port = %d (oldValue = %d)", unNew, unOld);
        }
    } else {
        pDeclare->setHttpsPort(unNew);
        hostTrace(TRACE_MASK_PKG, 3, "CWebSrvPkg::aw_p8987(): HTTPS port = %d (oldValue = %d)", unNew, unOld);
    }
    if ((unConfig & CONFIG_SERVER_ON) != 0) {
        hostTrace(TRACE_MASK_PKG, 3, "CWebSrvPkg::aw_p8987() WebServer Task will be started now!");
        if (CWebServerBgr* pBgr = background()) {
            pBgr->requestRestart();
        }
    } else {
        hostTrace(TRACE_MASK_PKG, 3, "CWebSrvPkg::aw_p8987() WebServer is deactivated!");
    }
}

void CWebSrvPkg::aw_p8394(const EvParamAccessInStruct* a_pIn)
{
    const auto unValue = static_cast<uint16_t>(a_pIn->ullNewValue);
    CWebServerBgr* pBgr = background();
    // Bit 0 is tested first, because it asks for certificates on top of passing the value on: 3
    // does both, 2 only passes the value on, and 4 does nothing.
    if ((unValue & ACCESS_RECOMPUTE) != 0) {
        if (pBgr != nullptr) {
            pBgr->updateCommAccess(unValue);
        }
        // The facade is gone between a reset and the next drive object; the request is dropped
        // then.
        if (CWebSrvFacade* pFacade = CWebsrvDeclare::getInstance()->getFacade()) {
            pFacade->requestCertRegeneration();
        }
    } else if ((unValue & ACCESS_APPLY) != 0 && pBgr != nullptr) {
        pBgr->updateCommAccess(unValue);
    }
}

void CWebSrvPkg::aw_p8395(const EvParamAccessInStruct* a_pIn)
{
    hostTrace(TRACE_MASK_PKG, TRACE_LEVEL, "aw_p8395");
    if (a_pIn->ullNewValue != 1) {
        return;
    }
    hostTrace(TRACE_MASK_PKG, TRACE_LEVEL, "incrementing certgenInfo, p8395");
    CWebServerCertHandler::sslCertGenFinished(CWebServerCertHandler::STATE_IP_CHANGED);
    // Reading and clearing are one atomic step, so one reset leads to one restart, and later
    // certificate reports leave the server running.
    if (m_bFactoryReset.exchange(false)) {
        hostTrace(TRACE_MASK_PKG, TRACE_LEVEL, "Factory reset, restarting webserver");
        if (CWebServerBgr* pBgr = background()) {
            pBgr->requestRestart();
        }
    }
}

uint32_t CWebSrvPkg::getParamValue(uint16_t a_unParam, const char* a_strIndex, uint32_t a_unDo, uint16_t& a_unDisplayType,
                                   webstl::string& a_text, uint32_t a_unAccess, bool a_bNoBinary)
{
    return CWebServerParamManager::getInstance().getParamValue(a_unParam, a_strIndex, a_unDo, a_unDisplayType, a_text,
                                                               a_unAccess, a_bNoBinary);
}

uint32_t CWebSrvPkg::setParamValue(uint16_t a_unParam, const char* a_strIndex, const char* a_strBit, uint32_t a_unDo,
                                   const char* a_strValue, webstl::string& a_returnText, uint32_t a_unAccess)
{
    CWebServerParamManager& params = CWebServerParamManager::getInstance();
    ParamDescription desc;
    // The description comes first, as the format and the permitted places are taken from it. Its
    // error code goes back unchanged and nothing is written.
    const uint32_t unDesc = params.getParamDescriptionADO(static_cast<uint16_t>(a_unDo), a_unParam, desc, a_unAccess);
    if (unDesc != WEB_ACC_OK) {
        hostTrace(TRACE_MASK_PARAM_DESC, TRACE_LEVEL, "error: CWebSrvPkg::setParamValue - result of getParamDescriptionADO: %d",
                  static_cast<int>(unDesc));
        return unDesc;
    }
    const char* strPoint = a_strValue != nullptr ? std::strchr(a_strValue, '.') : nullptr;
    if (desc.unFormat == ParamValueFormatter::FMT_FLOAT && strPoint != nullptr) {
        // Counts every character behind the first point, trailing zeros included: 1.50 has two
        // places and is refused with 261 if the parameter shows one.
        const size_t unPlaces = std::strlen(strPoint + 1);
        if (unPlaces > desc.byDecimals) {
            return desc.byDecimals <= MAX_CHECKED_DECIMALS ? REFUSED_DECIMALS + desc.byDecimals : REFUSED_MANY_DECIMALS;
        }
    }
    return params.setParamValue(a_unParam, a_strIndex, a_strBit, a_unDo, a_strValue, a_returnText, a_unAccess);
}
