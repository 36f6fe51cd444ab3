#include "backend/utils/src/contents/ContentControl.h"

#include <cmath>
#include <iterator>

#include "app/runtime/src/HostInterfaceSet.h"
#include "app/runtime/src/WebsrvHelp.h"
#include "backend/cci/src/CciInterpreter.h"
#include "backend/utils/src/contents/ContentIf.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"

namespace {

constexpr uint16_t kDo = 1;
constexpr uint16_t kParamCommissioningState = 10;
constexpr uint16_t kStateParameterWriter = 95;  // keeps the parameter writers' lock
constexpr uint16_t kParamControl = 3980;
constexpr uint16_t kParamControlCode = 3982;
constexpr uint16_t kParamSetpoint = 3983;
constexpr uint16_t kParamWatchdog = 3984;
constexpr uint16_t kParamPriority = 3985;
constexpr uint16_t kParamTuningConfig = 5271;
constexpr uint16_t kParamTuningMechanics = 5291;
constexpr uint16_t kParamTuningDynamic = 5292;
constexpr uint16_t kParamTuningRun = 5300;
constexpr uint16_t kParamTuningResult = 5306;
constexpr uint16_t kParamTuningLimit = 5308;
constexpr uint16_t kParamTuningDistance = 5309;
constexpr uint16_t kParamFault = 2131;
constexpr uint16_t kParamMissingEnables = 46;
constexpr uint16_t kBitDynamic = 1u << 4;
constexpr uint16_t kBitMechanical = 1u << 14;
constexpr int32_t kTuningDistance = 5000;
constexpr uint32_t kTuningSettleMs = 2000;
constexpr uint32_t kStateNotComputed = 4;
constexpr float kDynamicValues[] = {0.0f, 60.0f, 80.0f, 100.0f};

struct ListMember {
    const char* strKey;
    uint16_t unParam;
};
constexpr ListMember kTuningList[] = {
    {"p1460", 1460}, {"p1462", 1462}, {"p1498", 1498}, {"r5276", 5276}, {"r5277", 5277}};
constexpr ListMember kActualList[] = {{"actualSpeed", 21},
                                      {"actualTorque", 31},
                                      {"actualCurrent", 27},
                                      {"maximumSpeed", 1082},
                                      {"missingEnable", 46}};
constexpr ListMember kStatusList[] = {{"statusCode", 47}};

const char* const kObtStatusText[] = {"0", "1", "2", "3", "0", "UNKNOWN"};

// Module-wide: when the tuning was last started, when the watchdog was last triggered.
uint32_t g_unObtStartMs = 0;
uint32_t g_unWatchdogMs = 0;
bool g_bWatchdogTaken = false;

const char* commandName(uint32_t a_unCommand, bool a_bCarriedOut)
{
    if (!a_bCarriedOut) {
        return "default";
    }
    switch (a_unCommand) {
    case ContentControl::GET_PRIORITY: return "getpriority";
    case ContentControl::ROTATE: return "rotate";
    case ContentControl::RELEASE: return "release";
    case ContentControl::START: return "start";
    case ContentControl::STOP: return "stop";
    default: return "default";
    }
}

}  // namespace

template <class T>
bool ContentControl::writeValue(uint16_t a_unParam, T a_value, uint32_t a_unAccess)
{
    const uint32_t unResult = m_paramManager->setValue(kDo, a_unParam, 0, a_value, a_unAccess);
    hostTrace(TRACE_MASK_CONTENT, 3, "setVal(%u, %g), wrretVal = %u", unsigned{a_unParam}, static_cast<double>(a_value),
              unResult);
    return unResult == WEB_ACC_OK;
}

void ContentControl::setPcControl(uint16_t a_unCode, float a_fValue)
{
    hostTrace(TRACE_MASK_CONTENT, 3, "setPcControl(%d, %f)\n\r", a_unCode, static_cast<double>(a_fValue));
    ExtOpiControlIf* pControl = hostLocatorIf(&ExtOpiWebIf::getControlIf);
    if (pControl == nullptr) {
        return;
    }
    const HostControlRecord record{a_unCode};
    pControl->setControl(&record);
    if (a_unCode == HOST_CONTROL_PANEL_SETPOINT) {
        pControl->setSetpoint(a_fValue);
    }
}

bool ContentControl::resetWatchdog(uint32_t a_unAccess)
{
    const uint32_t unNow = CciInterpreter::now();
    if (!g_bWatchdogTaken) {
        g_unWatchdogMs = unNow;
        g_bWatchdogTaken = true;
    }
    hostTrace(TRACE_MASK_CONTENT, 3, "ContentControl::resetWatchdog previous call: [%lu] ms",
              static_cast<unsigned long>(unNow - g_unWatchdogMs));
    g_unWatchdogMs = unNow;
    return writeValue(kParamWatchdog, WATCHDOG_MS, a_unAccess);
}

bool ContentControl::execute(uint32_t a_unCommand, int32_t a_nValue, uint32_t a_unDynamic, uint32_t a_unAccess)
{
    bool bWritten = true;
    switch (a_unCommand) {
    case GET_PRIORITY:
        bWritten = resetWatchdog(a_unAccess);
        setPcControl(HOST_CONTROL_PANEL, 0.0f);
        bWritten = writeValue(kParamPriority, int16_t{1}, a_unAccess) && bWritten;
        break;
    case ROTATE: {
        bWritten = resetWatchdog(a_unAccess);
        uint16_t unCode = 0;
        const bool bDriving = m_paramManager->getValue(kDo, kParamControlCode, 0, unCode, a_unAccess) == WEB_ACC_OK &&
                              unCode == HOST_CONTROL_PANEL_SETPOINT;
        const float fSpeed = static_cast<float>(a_nValue) * 0.001f;
        if (!bDriving) {
            setPcControl(HOST_CONTROL_PANEL, fSpeed);
        }
        setPcControl(HOST_CONTROL_PANEL_SETPOINT, fSpeed);
        break;
    }
    case RELEASE:
        bWritten = resetWatchdog(a_unAccess);
        setPcControl(HOST_CONTROL_PANEL, 0.0f);
        break;
    case START: {
        bWritten = resetWatchdog(a_unAccess);
        bWritten = writeValue(kParamSetpoint, 0.0f, a_unAccess) && bWritten;
        uint16_t unCode = 0;
        if (m_paramManager->getValue(kDo, kParamControlCode, 0, unCode, a_unAccess) != WEB_ACC_OK ||
            unCode != HOST_CONTROL_PANEL_SETPOINT) {
            setPcControl(HOST_CONTROL_PANEL, 0.0f);
            const uint32_t unIndex = a_unDynamic & 0xFF;
            uint16_t unWord = 0;
            if (unIndex < std::size(kDynamicValues)) {
                bWritten = writeValue(kParamTuningDynamic, kDynamicValues[unIndex], a_unAccess) && bWritten;
                if (m_paramManager->getValue(kDo, kParamTuningConfig, 0, unWord, a_unAccess) == WEB_ACC_OK) {
                    unWord = static_cast<uint16_t>(unIndex == 1 ? unWord & ~kBitDynamic : unWord | kBitDynamic);
                    bWritten = writeValue(kParamTuningConfig, unWord, a_unAccess) && bWritten;
                } else {
                    bWritten = false;
                }
            }
            if (m_paramManager->getValue(kDo, kParamTuningMechanics, 0, unWord, a_unAccess) == WEB_ACC_OK) {
                const bool bMechanical = (a_unDynamic & DYNAMIC_MECHANICAL) != 0;
                unWord = static_cast<uint16_t>(bMechanical ? unWord | kBitMechanical : unWord & ~kBitMechanical);
                bWritten = writeValue(kParamTuningMechanics, unWord, a_unAccess) && bWritten;
            } else {
                bWritten = false;
            }
            bWritten = writeValue(kParamTuningDistance, kTuningDistance, a_unAccess) && bWritten;
            bWritten = writeValue(kParamTuningLimit, a_nValue, a_unAccess) && bWritten;
            int16_t nRunning = 0;
            if (m_paramManager->getValue(kDo, kParamTuningRun, 0, nRunning, a_unAccess) != WEB_ACC_OK) {
                hostTrace(TRACE_MASK_CONTENT, 1, "could not read p5300");
            }
            if (bWritten) {
                bWritten = writeValue(kParamTuningRun, int16_t{1}, a_unAccess);
                if (nRunning != 1) {
                    hostTrace(TRACE_MASK_CONTENT, 3, "OBT started!");
                    g_unObtStartMs = CciInterpreter::now();
                }
            }
        }
        setPcControl(HOST_CONTROL_PANEL_SETPOINT, 0.0f);
        break;
    }
    case STOP: bWritten = writeValue(kParamTuningRun, int16_t{0}, a_unAccess); break;
    default: break;
    }
    return bWritten;
}

uint32_t ContentControl::getObtState(uint32_t a_unAccess)
{
    uint32_t unState = 0;
    uint16_t unResultBits = 0;
    if (m_paramManager->getValue(kDo, kParamTuningResult, 0, unResultBits, a_unAccess) != WEB_ACC_OK) {
        unState = 5;
    } else if ((unResultBits & (1u << 14)) != 0) {
        unState = 1;
    } else if ((unResultBits & (1u << 13)) != 0) {
        unState = 2;
    } else {
        hostTrace(TRACE_MASK_CONTENT, 3, "no obt error or success info");
        uint16_t unFault = 0;
        uint32_t unEnables = 0;
        if (m_paramManager->getValue(kDo, kParamFault, 0, unFault, a_unAccess) != WEB_ACC_OK) {
            unState = 4;
        } else if (unFault != 0) {
            hostTrace(TRACE_MASK_CONTENT, 3, "\tfault happened, cant start obt -> error");
            unState = 3;
        } else if (CciInterpreter::now() - g_unObtStartMs <= kTuningSettleMs) {
            unState = 0;
        } else if (m_paramManager->getValue(kDo, kParamMissingEnables, 0, unEnables, a_unAccess) != WEB_ACC_OK) {
            unState = 4;
        } else if (unEnables != 0) {
            hostTrace(TRACE_MASK_CONTENT, 3, "\tmissing enables still active -> error!");
            unState = 1;
        }
    }
    hostTrace(TRACE_MASK_CONTENT, 3, "Obt state from parameter : %u", unState);
    return unState;
}

void ContentControl::writeMembers(ContentJsonWriter& a_writer, uint32_t a_unFeatures, uint32_t a_unAccess,
                                  uint32_t& a_unObtState)
{
    // Values as the pages show them: quoted in the first list, bare in the others.
    auto writeList = [&](const auto& a_list, bool a_bQuoted) {
        a_writer.setQuoteValues(a_bQuoted);
        for (const ListMember& m : a_list) {
            uint16_t unDisplayType = 0;
            webstl::string text;
            const bool bRead = m_paramManager->getParamValue(m.unParam, "0", kDo, unDisplayType, text, a_unAccess,
                                                             true) == WEB_ACC_OK;
            const char* strValue = bRead ? text.c_str() : "UNKNOWN";
            a_writer.writeMember(m.strKey, a_bQuoted ? a_writer.escapeValue(strValue) : strValue);
        }
        a_writer.setQuoteValues(true);
    };
    if ((a_unFeatures & FEATURE_TUNING) != 0) {
        writeList(kTuningList, true);
    }
    if ((a_unFeatures & FEATURE_ACTUAL_VALUES) != 0) {
        writeList(kActualList, false);
    }
    if ((a_unFeatures & FEATURE_STATUS_CODE) != 0) {
        writeList(kStatusList, false);
    }
    if ((a_unFeatures & FEATURE_TUNING) != 0) {
        a_unObtState = getObtState(a_unAccess);
        a_writer.writeStringMember("ObtStatus", kObtStatusText[a_unObtState]);
        ParamDescription desc;
        if (m_paramManager->getParamDescriptionADO(kDo, kParamTuningLimit, desc, a_unAccess) == WEB_ACC_OK) {
            a_writer.writeStringMember("obtLimitPositive", a_writer.formatInt(static_cast<int32_t>(desc.unMaximum)));
            a_writer.writeStringMember("obtLimitNegative", a_writer.formatInt(static_cast<int32_t>(desc.unMinimum)));
        }
    }
}

char* ContentControl::createContent(uint32_t a_unCommand, int32_t a_nValue, uint32_t a_unUserHandle,
                                    const char* a_pUid, uint32_t a_unUidLength, uint32_t a_unFeatures,
                                    std::string_view a_secId, uint32_t a_unDynamic)
{
    hostTrace(TRACE_MASK_CONTENT, 3, "ContentControl::createContent");
    const uint32_t unAccess = DriveParamsIf::accessWord(a_secId);
    return objectContent([&](ContentJsonWriter& writer) {
        bool bWritten = true;
        bool bCarriedOut = false;
        uint32_t unOwned = 0;
        if (isLockedByOther()) {
            hostTrace(TRACE_MASK_CONTENT, 3, "Control locked! (write prevented)");
            uint16_t unState = 0;
            if (m_paramManager->getValue(kDo, kParamCommissioningState, 0, unState, unAccess) == WEB_ACC_OK &&
                unState != kStateParameterWriter) {
                releaseOwnership();
                clearOwnerName();
            }
        } else {
            int16_t nControl = -1;
            m_paramManager->getValue(kDo, kParamControl, 0, nControl, unAccess);
            const bool bOwner = isFreeOrOwnedBy(a_unUserHandle) && ownerNameEquals(a_pUid, a_unUidLength);
            if (nControl == PANEL_HOLDS_CONTROL) {
                if (bOwner) {
                    if (CciInterpreter* pCci = getCciInterpreter()) {
                        pCci->timeStamp(a_secId);
                    }
                    bWritten = execute(a_unCommand, a_nValue, a_unDynamic, unAccess);
                    bCarriedOut = true;
                    unOwned = 1;
                }
            } else if (nControl == 0 || nControl == 1) {
                if (a_unCommand == GET_PRIORITY) {
                    bWritten = resetWatchdog(unAccess);
                    setPcControl(HOST_CONTROL_PANEL, 0.0f);
                    bWritten = writeValue(kParamControl, PANEL_HOLDS_CONTROL, unAccess) && bWritten;
                    takeOwnership(a_unUserHandle);
                    setOwnerName(a_pUid, a_unUidLength);
                    bCarriedOut = true;
                } else {
                    releaseOwnership();
                    clearOwnerName();
                }
                unOwned = 1;
            } else if (bOwner) {
                // Another master took the drive.
                releaseOwnership();
                clearOwnerName();
            }
        }
        uint32_t unObtState = kStateNotComputed;
        writeMembers(writer, a_unFeatures, unAccess, unObtState);
        int16_t nControl = 0;
        const bool bPriority = m_paramManager->getValue(kDo, kParamControl, 0, nControl, unAccess) == WEB_ACC_OK &&
                               nControl == PANEL_HOLDS_CONTROL;
        writer.writeNumberMember("controlOwned", writer.formatUInt(unOwned));
        writer.writeNumberMember("controlPriority", bPriority ? "2" : "0");
        writer.writeStringMember("WriteRes", bWritten ? "1" : "0");
        hostTrace(TRACE_MASK_CONTENT, 3, "\tcmd = %s, obtState = %u", commandName(a_unCommand, bCarriedOut),
                  unObtState);
    });
}

void ContentControl::logoutEvent(uint32_t a_unUserKey, std::string_view a_secId)
{
    if (!isOwnerKey(a_unUserKey)) {
        return;
    }
    const uint32_t unResult =
        m_paramManager->setValue(kDo, kParamControl, 0, int16_t{0}, DriveParamsIf::accessWord(a_secId));
    releaseOwnership();
    clearOwnerName();
    hostTrace(TRACE_MASK_CONTENT, 3, "ContentControl::logoutEvent, p3980=0 writeres = %u", unResult);
}

uint32_t ContentControl::getDynamicSettingIndex(std::string_view a_secId)
{
    float fValue = 0;
    if (m_paramManager->getValue(kDo, kParamTuningDynamic, 0, fValue, DriveParamsIf::accessWord(a_secId)) !=
        WEB_ACC_OK) {
        return 0;
    }
    for (uint32_t i = 0; i < std::size(kDynamicValues); ++i) {
        if (std::fabs(fValue - kDynamicValues[i]) < 0.1f) {
            return i;
        }
    }
    return 0;
}

bool ContentControl::isP5291Bit14Set(std::string_view a_secId)
{
    int32_t nValue = 0;
    return m_paramManager->getValue(kDo, kParamTuningMechanics, 0, nValue, DriveParamsIf::accessWord(a_secId)) ==
               WEB_ACC_OK &&
           (nValue & kBitMechanical) != 0;
}
