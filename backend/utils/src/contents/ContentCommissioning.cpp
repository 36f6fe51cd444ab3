#include "backend/utils/src/contents/ContentCommissioning.h"

#include "backend/cci/src/CciInterpreter.h"
#include "backend/utils/src/base/ParamValueFormatter.h"
#include "backend/utils/src/contents/ContentIo.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"

namespace {

using namespace page;

constexpr uint16_t kDo = 1;
enum : uint32_t { RATED_PAIR = 1, MOTOR_DATA, CCI_STATUS, ANALOG_INPUTS, TORQUE_LIMITS, INVERTING };

constexpr PageMember kLimits[] = {value(1080), value(1082), value(1120), value(1121),
                                  value(1135), value(640),  value(210)};
constexpr PageMember kMotor[] = {value(100),  value(300), value(301),  value(304),  value(305),  value(307),
                                 value(308),  value(309), value(310),  value(311),  value(314),  value(306),
                                 value(322),  value(504), value(1300), value(1900), value(335),  value(600),
                                 value(601),  bits16(133, bit(0) | bit(1)), bits16(3987, bit(2)), all(1821)};
constexpr PageMember kSetup[] = {value(3935), bits32(3925, bit(0) | bit(14))};
constexpr PageMember kDriveInfo[] = {special(RATED_PAIR)};
constexpr PageMember kControl[] = {value(504), value(1300), value(300)};
constexpr PageMember kOptimization[] = {value(1900), value(504), special(MOTOR_DATA), value(1300),
                                        value(3925), value(300), value(1990),         bits16(3987, bit(3))};
constexpr PageMember kOptStatus[] = {special(CCI_STATUS)};
constexpr PageMember kAnalogInputs[] = {special(ANALOG_INPUTS)};
constexpr PageMember kAnalogOutputs[] = {all(773), all(776), all(777), all(778), all(779), all(780), value(2000)};
constexpr PageMember kLineDrive[] = {value(215),    ifDescribed(216), ifDescribed(218), index(219, 0), index(219, 1),
                                     value(230),    value(233),       value(234),       value(235)};
constexpr PageMember kVoltage[] = {value(1310), value(1311), value(1312)};
constexpr PageMember kAutoRestart[] = {value(1210), value(1211), value(1212), index(1206, 0), index(1213, 0)};
constexpr PageMember kEncoder[] = {value(400), bits16(404, bit(0) | bit(1) | bit(2)), value(408), value(421),
                                   value(423)};
constexpr PageMember kFlyingRestart[] = {index(1200, 0), index(1202, 0), index(1203, 0)};
constexpr PageMember kJogging[] = {index(1058, 0), index(1059, 0)};

constexpr PageTable kW333Pages[] = {
    {"c_limits", kLimits},         {"c_motor", kMotor},           {"c_setup", kSetup},
    {"c_driveinfo", kDriveInfo},   {"c_control", kControl},       {"c_optimization", kOptimization},
    {"c_optstatus", kOptStatus},   {"c_ai", kAnalogInputs},       {"c_ao", kAnalogOutputs},
    {"c_linedrive", kLineDrive},   {"c_voltage", kVoltage},       {"c_autorestart", kAutoRestart},
    {"c_encoder", kEncoder},       {"c_flyingrestart", kFlyingRestart}, {"c_jogging", kJogging},
};

constexpr PageMember kV515DeviceInfos[] = {value(7600), value(1821), special(RATED_PAIR)};
constexpr PageMember kV515Brake[] = {value(1216), value(1217), value(1226), value(1227), value(1228)};
constexpr PageMember kV515Motor[] = {value(300), value(304), value(305), value(307), value(311), value(312), value(318),
                                     value(319), value(322), value(323), value(341), value(1215), all(1821)};
constexpr PageMember kV515Limits[] = {special(RATED_PAIR), value(1083), value(1086),           value(1135),
                                      value(1520),         value(1521), special(TORQUE_LIMITS)};
constexpr PageMember kV515Inputs[] = {value(488), value(489), value(494), special(INVERTING)};

constexpr PageTable kV515Pages[] = {
    {"c_deviceinfos", kV515DeviceInfos}, {"c_brakecontrol", kV515Brake}, {"c_setup", kSetup},
    {"c_motor", kV515Motor},             {"c_limits", kV515Limits},      {"c_voltage", kVoltage},
    {"c_autorestart", kAutoRestart},     {"c_encoder", kEncoder},        {"c_inputs", kV515Inputs},
};

constexpr uint16_t kParamRatedVoltage = 208;
constexpr uint16_t kParamSupplyVoltage = 210;
constexpr float kRatedVoltage = 400.0f;
constexpr uint16_t kParamMotorData = 504;
constexpr uint16_t kParamMotorDataFirst = 500;
constexpr uint32_t kResultOutOfRange = 20;
constexpr uint16_t kParamReferenceSpeed = 2000;
constexpr uint16_t kParamInputType = 756;
constexpr uint16_t kInputParams[] = {756, 757, 758, 759, 760, 753};
constexpr uint16_t kCurrentInputParams[] = {761, 762};
constexpr uint16_t kDoTorqueConstant = 0;
constexpr uint16_t kParamTorqueConstant = 316;
constexpr uint16_t kParamMaximumCurrent = 323;

}  // namespace

std::span<const PageTable> ContentCommissioning::pages(bool a_bW333)
{
    return a_bW333 ? std::span<const PageTable>(kW333Pages) : std::span<const PageTable>(kV515Pages);
}

char* ContentCommissioning::createContent(const char* a_pPageKey, uint32_t a_unKeyLength, uint32_t& a_unFound)
{
    setKey(a_pPageKey, a_unKeyLength);
    a_unFound = 1;
    return objectContent([&](ContentJsonWriter& writer) {
        const ContentDevice device = contentDevice();
        if (device.bW333 || device.bV515_3) {
            const PageTable* pPage = findPage(pages(device.bW333));
            if (pPage != nullptr) {
                writePageMembers(pPage->members, writer);
            } else {
                a_unFound = 0;
            }
        }
    });
}

bool ContentCommissioning::writeSpecialMember(uint32_t a_unCode, ContentJsonWriter& a_writer)
{
    switch (a_unCode) {
    case RATED_PAIR: {
        float fVoltage = 0;
        if (m_paramManager->getValue(kDo, kParamRatedVoltage, 0, fVoltage, m_unAccess) == WEB_ACC_OK &&
            fVoltage == kRatedVoltage) {
            writeParamValue(kParamRatedVoltage, a_writer);
            writeParamValue(kParamSupplyVoltage, a_writer);
        }
        break;
    }
    case MOTOR_DATA: {
        uint16_t unSelection = 0;
        m_lastResult = m_paramManager->getValue(kDo, kParamMotorData, 0, unSelection, m_unAccess);
        if (m_lastResult != WEB_ACC_OK) {
            writeErrorMember("p500", m_lastResult, a_writer);
        } else if (unSelection <= 2) {
            writeParamValue(kParamMotorDataFirst + unSelection, a_writer);
        } else {
            writeErrorMember("p50x", kResultOutOfRange, a_writer);
        }
        break;
    }
    case CCI_STATUS: {
        CciInterpreter* pCci = getCciInterpreter();
        a_writer.writeNumberMember("cciStatus", a_writer.formatUInt(pCci != nullptr ? pCci->getOptimizationState() : 0));
        break;
    }
    case ANALOG_INPUTS: writeAnalogInputs(a_writer); return false;
    case TORQUE_LIMITS: writeTorqueLimits(a_writer); break;
    case INVERTING: ContentParameter(m_token).addInverting(a_writer); break;
    default: break;
    }
    return true;
}

void ContentCommissioning::writeAnalogInputs(ContentJsonWriter& a_writer)
{
    writeParamValue(kParamReferenceSpeed, a_writer);
    char szKey[KEY_MAX];
    makeParamKey(szKey, sizeof(szKey), kParamInputType, nullptr);
    ParamDescription desc;
    m_lastResult = m_paramManager->getParamDescriptionADO(kDo, kParamInputType, desc, m_unAccess);
    if (m_lastResult != WEB_ACC_OK) {
        writeErrorMember(szKey, m_lastResult, a_writer);
        return;
    }
    for (uint32_t i = 0; i < desc.unNumberOfIndices; ++i) {
        uint16_t unType = 0;
        m_lastResult = m_paramManager->getValue(kDo, kParamInputType, 0, unType, m_unAccess);
        if (m_lastResult != WEB_ACC_OK) {
            writeErrorMember(szKey, m_lastResult, a_writer);
            return;
        }
        for (uint16_t unParam : kInputParams) {
            writeParamIndexMember(unParam, static_cast<int32_t>(i), a_writer, nullptr);
        }
        // Current inputs (types 1 and 3) have a wire break monitoring.
        if ((unType & ~2u) == 1) {
            for (uint16_t unParam : kCurrentInputParams) {
                writeParamIndexMember(unParam, static_cast<int32_t>(i), a_writer, nullptr);
            }
        }
    }
}

void ContentCommissioning::writeTorqueLimits(ContentJsonWriter& a_writer)
{
    float fConstant = 0;
    float fCurrent = 0;
    if (m_paramManager->getValue(kDoTorqueConstant, kParamTorqueConstant, 0, fConstant, m_unAccess) != WEB_ACC_OK ||
        m_paramManager->getValue(kDo, kParamMaximumCurrent, 0, fCurrent, m_unAccess) != WEB_ACC_OK) {
        return;
    }
    const float fTorque = fConstant * fCurrent;
    webstl::string text;
    ParamValueFormatter::formatNumber(fTorque, 2, text);
    a_writer.writeStringMember("lim_trqlim1_max", text.c_str());
    text.clear();
    ParamValueFormatter::formatNumber(-fTorque, 2, text);
    a_writer.writeStringMember("lim_trqlim2_min", text.c_str());
}
