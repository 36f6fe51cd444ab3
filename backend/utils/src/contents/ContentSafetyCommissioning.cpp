#include "backend/utils/src/contents/ContentSafetyCommissioning.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/runtime/src/WebsrvHelp.h"
#include "backend/cci/src/CciInterpreter.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"

namespace {

using namespace page;

constexpr uint16_t kDo = 1;
constexpr uint16_t kDoSources = 2;
constexpr uint32_t kTraceMask = 0x400000;
constexpr uint32_t kResultOutOfRange = 20;
constexpr uint32_t kResultWrongKind = 5;

constexpr uint16_t kParamControl = 9603;
constexpr uint16_t kParamFunctions = 9604;
constexpr uint16_t kParamStatus = 9722;
constexpr uint16_t kParamDriveStatus = 899;
constexpr uint16_t kParamWarmStart = 9776;
constexpr uint16_t kParamVariant = 9606;
constexpr uint16_t kParamAxisType = 9502;
constexpr uint16_t kParamFdiSelection = 10000;
constexpr uint16_t kParamFdiSto = 10022;
constexpr uint16_t kParamFdiSs1 = 10023;
constexpr uint32_t kBitFdi = 1u << 0;
constexpr uint32_t kBitProfisafe = 1u << 1;
constexpr uint32_t kBitBrakeOpen = 1u << 12;  // of r899
constexpr uint32_t kBitNoInternalEvent = 1u << 7;
constexpr uint32_t kBitSmt = 1u << 22;
constexpr uint32_t kFdiStoOn = 0x27570400;
constexpr uint32_t kFdiOff = 0x10000;
constexpr uint32_t kMaskFunctionBit30 = 0x40000000;
constexpr uint32_t kMaxSafetyStart = 7;

enum : uint32_t {
    FUNCTIONS = 1,
    WARM_START,
    FDI,
    PROFISAFE,
    CONTROL_WORD,
    SS1,
    SBC_ACTIVE,
    DIAGNOSTICS,
    CCI_FINISHED,
    LEADSCREW,      // p9520 on a linear axis (p9502 = 0)
    ENCODER_CONFIG  // p9516.1 on devices other than V515_3
};

struct Function {
    const char* strName;
    uint32_t unSelection;  // bit of p9604
    uint32_t unStatus;     // mask of p9722
};
constexpr Function kSto{"sto", 0x1, 0x1};
constexpr Function kSs1{"ss1", 0x4, 0x2};
constexpr Function kSbc{"sbc", 0x2, 0x1};
constexpr Function kSdi{"sdi", 0x800, 0x3000};
constexpr Function kSls{"sls", 0x100, 0x10};
constexpr Function kSsm{"ssm", 0x1000, 0x8000};
constexpr Function kSmt{"smt", 0x400000, 0};
// The order of the "functions" array and of the selection by name.
constexpr Function kSelectionOrder[] = {kSdi, kSsm, kSls, kSmt, kSs1, kSbc, kSto};
constexpr Function kStatusOrder[] = {kSto, kSs1, kSbc, kSdi, kSls, kSsm};

constexpr PageMember kIntro[] = {value(9502), special(FUNCTIONS)};
constexpr PageMember kFunction[] = {value(9500), value(9511), value(9603), value(9502), special(FUNCTIONS)};
constexpr PageMember kCompletion[] = {special(WARM_START), value(9558)};
constexpr PageMember kControl[] = {value(9611),       value(9610),   value(9612),           value(10002),
                                   index(10017, 0),   index(10017, 1), index(10017, 2),     special(FDI),
                                   special(PROFISAFE), special(CONTROL_WORD)};
constexpr PageMember kOnlineTest[] = {value(10018), value(10019), all(10017), all(10041)};
constexpr PageMember kParameter[] = {bits32(9604, bit(1)), bits32(9722, bit(0))};
constexpr PageMember kSs1Step[] = {special(SS1)};
constexpr PageMember kStoStep[] = {bits32(9722, bit(0)), special(SBC_ACTIVE)};
constexpr PageMember kSdiStep[] = {value(9564), value(9565), value(9566), bits32(9722, bit(12) | bit(13))};
constexpr PageMember kSsmStep[] = {value(9545), value(9546), value(9547), index(9714, 0), bits32(9722, bit(15))};
constexpr PageMember kSmtStep[] = {value(9603), bits32(9604, bit(22))};
constexpr PageMember kSlsStep[] = {bits32(9604, bit(9)),  bits32(9722, bit(4) | bit(9) | bit(10)),
                                   value(9551),           index(9531, 0),
                                   index(9531, 1),        index(9531, 2),
                                   index(9531, 3),        index(9563, 0),
                                   index(9563, 1),        index(9563, 2),
                                   index(9563, 3),        index(9714, 2),
                                   index(9733, 0),        index(9733, 1),
                                   index(9733, 2)};
constexpr PageMember kMechanic[] = {index(9521, 0), index(9522, 0),   value(9730),             value(9731),
                                    special(LEADSCREW), value(408),   index(9539, 0),          special(ENCODER_CONFIG),
                                    value(9630),    value(9631)};
constexpr PageMember kFdo[] = {value(10047), value(10038), value(10020), value(9722)};
constexpr PageMember kSafeState[] = {value(10039), special(FUNCTIONS)};
constexpr PageMember kDiagnostics[] = {special(DIAGNOSTICS)};
constexpr PageMember kFinished[] = {special(CCI_FINISHED)};

constexpr PageTable kSteps[] = {
    {"s_intro", kIntro},           {"s_function", kFunction}, {"s_completion", kCompletion},
    {"s_control", kControl},       {"s_onlinetest", kOnlineTest}, {"s_parameter", kParameter},
    {"s_ss1", kSs1Step},           {"s_sto", kStoStep},       {"s_sdi", kSdiStep},
    {"s_ssm", kSsmStep},           {"s_smt", kSmtStep},       {"s_sls", kSlsStep},
    {"s_mechanic", kMechanic},     {"s_fdo", kFdo},           {"s_safestate", kSafeState},
    {"s_diagnostics", kDiagnostics}, {"s_finished", kFinished},
};

// SS1 members by variant.
constexpr PageMember kSs1Variant0[] = {value(9606), value(9556), bits32(9722, bit(0)), value(9555), value(9568)};
constexpr PageMember kSs1Variant1[] = {value(9555), value(9560), value(9582), value(9606), bits32(9722, bit(0)),
                                       value(1082), value(1135), value(9548), value(9556), value(9568)};
constexpr PageMember kSs1Variant2[] = {value(9555), value(9560), value(9582), value(9606),
                                       bits32(9722, bit(0)), value(1082), value(1135), value(9581),
                                       value(9583), value(9520), value(9521), value(9522)};

// The control-word block: F-DI without PROFIsafe, F-DI, PROFIsafe.
constexpr PageMember kFdiOnly[] = {value(10002)};
constexpr PageMember kFdiOnlyW333[] = {value(10006), value(10030), value(10031), value(10035)};
constexpr PageMember kFdiInversion[] = {bits32(10040, bit(0) | bit(1) | bit(2))};
constexpr PageMember kFdiInputs[] = {value(10022), value(10023), bits32(10000, bit(0) | bit(1) | bit(2))};
constexpr PageMember kProfisafe[] = {bits32(10040, bit(0) | bit(1) | bit(2)), all(10050), value(9612), value(9613),
                                     value(9614), value(10002), value(60022)};

// The control parameters the reset puts back to their defaults.
constexpr uint16_t kResetW333[] = {10006, 10022, 10023, 10026, 10027, 10028, 10030, 10031, 10035, 10050};
constexpr uint16_t kResetOther[] = {10022, 10023, 10050};

}  // namespace

std::span<const PageTable> ContentSafetyCommissioning::steps()
{
    return kSteps;
}

char* ContentSafetyCommissioning::createContent(const char* a_pPageKey, uint32_t a_unKeyLength, uint32_t& a_unFound)
{
    setKey(a_pPageKey, a_unKeyLength);
    a_unFound = 0;
    return objectContent([&](ContentJsonWriter& writer) {
        const size_t unLength = a_pPageKey != nullptr ? strnlen(a_pPageKey, a_unKeyLength) : 0;
        if (unLength >= 3 && a_pPageKey[0] == 's' && a_pPageKey[1] == '_') {
            if (const PageTable* pStep = findPage(kSteps)) {
                writePageMembers(pStep->members, writer);
                a_unFound = 1;
            }
        }
    });
}

bool ContentSafetyCommissioning::writeSpecialMember(uint32_t a_unCode, ContentJsonWriter& a_writer)
{
    switch (a_unCode) {
    case FUNCTIONS: writeFunctionsArray(a_writer); break;
    case WARM_START: writeFlag("warmstart_needed", kParamWarmStart, 0, "warmstart_needed", a_writer); break;
    case FDI: writeFdi(a_writer); break;
    case PROFISAFE: writeFlag("profisafe", kParamControl, 1, "profisafe", a_writer); break;
    case CONTROL_WORD: writeControlWordBlock(a_writer); break;
    case SS1: writeSs1Block(a_writer); break;
    case SBC_ACTIVE: writeSbcActive(a_writer); break;
    case DIAGNOSTICS: writeDiagnostics(a_writer); break;
    case CCI_FINISHED: {
        CciInterpreter* pCci = getCciInterpreter();
        a_writer.writeStringMember("cciFinished", a_writer.formatUInt(pCci != nullptr ? pCci->getSafetyState() : 0));
        break;
    }
    case LEADSCREW: {
        int16_t nAxis = 0;
        m_lastResult = m_paramManager->getValue(kDo, kParamAxisType, 0, nAxis, m_unAccess);
        if (m_lastResult != WEB_ACC_OK) {
            char szKey[KEY_MAX];
            makeParamKey(szKey, sizeof(szKey), kParamAxisType, nullptr);
            writeErrorMember(szKey, m_lastResult, a_writer);
        } else if (nAxis == 0) {
            writeParamValue(9520, a_writer);
        }
        break;
    }
    case ENCODER_CONFIG:
        if (!contentDevice().bV515_3) {
            static constexpr PageMember kEncoderBit[] = {bits16(9516, bit(1))};
            writePageMembers(kEncoderBit, a_writer);
        }
        break;
    default: break;
    }
    return true;
}

void ContentSafetyCommissioning::writeFlag(const char* a_strKey, uint16_t a_unParam, uint32_t a_unBit,
                                           const char* a_strErrorKey, ContentJsonWriter& a_writer)
{
    uint32_t unValue = 0;
    m_lastResult = m_paramManager->getValue(kDo, a_unParam, 0, unValue, m_unAccess);
    if (m_lastResult != WEB_ACC_OK) {
        writeErrorMember(a_strErrorKey, m_lastResult, a_writer);
        return;
    }
    a_writer.writeNumberMember(a_strKey, (unValue >> a_unBit & 1u) != 0 ? "1" : "0");
}

void ContentSafetyCommissioning::writeFunctionsArray(ContentJsonWriter& a_writer)
{
    uint32_t unSelected = 0;
    m_lastResult = m_paramManager->getValue(kDo, kParamFunctions, 0, unSelected, m_unAccess);
    a_writer.openLevel('[', "functions");
    if (m_lastResult != WEB_ACC_OK) {
        char szError[24];
        std::snprintf(szError, sizeof(szError), "%c9604.error", keyPrefix(kParamFunctions));
        a_writer.writeStringMember("", szError);
    } else {
        for (const Function& f : kSelectionOrder) {
            if ((unSelected & f.unSelection) != 0) {
                a_writer.writeStringMember("", f.strName);
            }
        }
    }
    a_writer.closeLevel();
}

void ContentSafetyCommissioning::writeFdi(ContentJsonWriter& a_writer)
{
    uint32_t unControl = 0;
    uint32_t unSto = 0;
    uint32_t unSs1 = 0;
    m_lastResult = m_paramManager->getValue(kDo, kParamControl, 0, unControl, m_unAccess);
    if (m_lastResult == WEB_ACC_OK) {
        m_lastResult = m_paramManager->readValue(kDoSources, kParamFdiSto, 0, unSto);
    }
    if (m_lastResult == WEB_ACC_OK) {
        m_lastResult = m_paramManager->readValue(kDoSources, kParamFdiSs1, 0, unSs1);
    }
    if (m_lastResult != WEB_ACC_OK) {
        writeErrorMember("fdi", m_lastResult, a_writer);
        return;
    }
    int32_t nFdi = -1;
    if ((unControl & kBitFdi) != 0) {
        nFdi = unSto == kFdiStoOn && unSs1 == kFdiOff ? 1 : -1;
    } else {
        nFdi = unSto == kFdiOff && unSs1 == kFdiOff ? 0 : -1;
    }
    a_writer.writeNumberMember("fdi", a_writer.formatInt(nFdi));
}

void ContentSafetyCommissioning::writeControlWordBlock(ContentJsonWriter& a_writer)
{
    uint32_t unControl = 0;
    m_lastResult = m_paramManager->getValue(kDo, kParamControl, 0, unControl, m_unAccess);
    if (m_lastResult != WEB_ACC_OK) {
        writeErrorMember("p9603", m_lastResult, a_writer);
        return;
    }
    char szKey[KEY_MAX];
    makeParamKey(szKey, sizeof(szKey), kParamControl, nullptr);
    a_writer.writeNumberMember(szKey, a_writer.formatUInt(unControl));
    if ((unControl & kBitFdi) != 0) {
        if ((unControl & kBitProfisafe) == 0) {
            writePageMembers(kFdiOnly, a_writer);
            if (contentDevice().bW333) {
                writePageMembers(kFdiOnlyW333, a_writer);
            }
            writePageMembers(kFdiInversion, a_writer);
        }
        writePageMembers(kFdiInputs, a_writer);
    }
    if ((unControl & kBitProfisafe) != 0) {
        writePageMembers(kProfisafe, a_writer);
    }
}

void ContentSafetyCommissioning::writeSs1Block(ContentJsonWriter& a_writer)
{
    int16_t nVariant = 0;
    m_lastResult = m_paramManager->getValue(kDo, kParamVariant, 0, nVariant, m_unAccess);
    if (m_lastResult != WEB_ACC_OK) {
        char szKey[KEY_MAX];
        makeParamKey(szKey, sizeof(szKey), kParamVariant, nullptr);
        writeErrorMember(szKey, m_lastResult, a_writer);
    } else if (nVariant == 0) {
        writePageMembers(kSs1Variant0, a_writer);
    } else if (nVariant == 1) {
        writePageMembers(kSs1Variant1, a_writer);
    } else if (nVariant == 2) {
        writePageMembers(kSs1Variant2, a_writer);
    }
    writeSbcActive(a_writer);
    writeParamValue(kParamAxisType, a_writer);
}

void ContentSafetyCommissioning::writeSbcActive(ContentJsonWriter& a_writer)
{
    uint32_t unStatus = 0;
    uint16_t unDrive = 0;
    char szKey[KEY_MAX];
    m_lastResult = m_paramManager->getValue(kDo, kParamStatus, 0, unStatus, m_unAccess);
    if (m_lastResult != WEB_ACC_OK) {
        makeParamKey(szKey, sizeof(szKey), kParamStatus, nullptr);
        writeErrorMember(szKey, m_lastResult, a_writer);
        return;
    }
    m_lastResult = m_paramManager->getValue(kDo, kParamDriveStatus, 0, unDrive, m_unAccess);
    if (m_lastResult != WEB_ACC_OK) {
        makeParamKey(szKey, sizeof(szKey), kParamDriveStatus, nullptr);
        writeErrorMember(szKey, m_lastResult, a_writer);
        return;
    }
    const bool bActive = (unStatus & kSbc.unStatus) != 0 && (unDrive & kBitBrakeOpen) == 0;
    a_writer.writeNumberMember("sbc_active", bActive ? "true" : "false");
}

void ContentSafetyCommissioning::writeChecksumBlock(const char* a_strKey, uint32_t a_unIndex,
                                                    ContentJsonWriter& a_writer)
{
    char szIndex[4];
    std::snprintf(szIndex, sizeof(szIndex), "%u", a_unIndex);
    a_writer.openLevel('{', a_strKey);
    a_writer.setQuoteValues(true);
    writeParamTextMember("checksum", 9780, szIndex, a_writer);
    writeParamMember(9781, szIndex, a_writer, "timestamp_day");
    writeParamMember(9782, szIndex, a_writer, "timestamp_msec");
    a_writer.closeLevel();
}

void ContentSafetyCommissioning::writeDiagnostics(ContentJsonWriter& a_writer)
{
    uint32_t unStatus = 0;
    m_lastResult = m_paramManager->getValue(kDo, kParamStatus, 0, unStatus, m_unAccess);
    if (m_lastResult != WEB_ACC_OK) {
        writeErrorMember("diagnostics", m_lastResult, a_writer);
        return;
    }
    writeFunctionsStatus(unStatus, a_writer);
    writeChecksumBlock("functional", 0, a_writer);
    writeChecksumBlock("hw_specific", 1, a_writer);
    a_writer.writeNumberMember("no_int_event", (unStatus & kBitNoInternalEvent) != 0 ? "true" : "false");
    a_writer.setQuoteValues(true);
    writeParamTextMember("functionsOnline", 9798, "0", a_writer);
    writeParamTextMember("profisafeOnline", 9796, "0", a_writer);
}

void ContentSafetyCommissioning::writeFunctionsStatus(uint32_t a_unStatus, ContentJsonWriter& a_writer)
{
    uint32_t unControl = 0;
    if (m_paramManager->getValue(kDo, kParamControl, 0, unControl, m_unAccess) != WEB_ACC_OK || unControl == 0) {
        return;
    }
    uint32_t unSelected = 0;
    m_lastResult = m_paramManager->getValue(kDo, kParamFunctions, 0, unSelected, m_unAccess);
    if (m_lastResult != WEB_ACC_OK) {
        writeErrorMember("functions", m_lastResult, a_writer);
        return;
    }
    auto flag = [&a_writer](const char* a_strKey, bool a_bSet) {
        a_writer.writeNumberMember(a_strKey, a_bSet ? "true" : "false");
    };
    a_writer.openLevel('{', "functions");
    for (const Function& f : kStatusOrder) {
        if ((unSelected & f.unSelection) == 0) {
            continue;
        }
        a_writer.openLevel('{', f.strName);
        if (std::strcmp(f.strName, kSbc.strName) == 0) {
            uint16_t unDrive = 0;
            m_lastResult = m_paramManager->getValue(kDo, kParamDriveStatus, 0, unDrive, m_unAccess);
            if (m_lastResult != WEB_ACC_OK) {
                char szKey[KEY_MAX];
                makeParamKey(szKey, sizeof(szKey), kParamDriveStatus, nullptr);
                writeErrorMember(szKey, m_lastResult, a_writer);
            } else {
                flag("active", (a_unStatus & f.unStatus) != 0 && (unDrive & kBitBrakeOpen) == 0);
            }
        } else {
            flag("active", (a_unStatus & f.unStatus) != 0);
        }
        if (std::strcmp(f.strName, kSdi.strName) == 0) {
            flag("sdi_positive", (a_unStatus & (1u << 12)) != 0);
            flag("sdi_negative", (a_unStatus & (1u << 13)) != 0);
        } else if (std::strcmp(f.strName, kSls.strName) == 0) {
            a_writer.writeNumberMember("active_level", a_writer.formatUInt(1 + (a_unStatus >> 9 & 3u)));
            writeParamMember(9714, "0", a_writer, "rotation_speed");
            writeParamMember(9714, "2", a_writer, "act_diag_sls");
        }
        a_writer.closeLevel();
    }
    if ((unSelected & kBitSmt) != 0) {
        a_writer.openLevel('{', kSmt.strName);
        flag("active", true);
        a_writer.closeLevel();
    }
    a_writer.closeLevel();
}

// ---- operations ----

char* ContentSafetyCommissioning::answer()
{
    return objectContent([&](ContentJsonWriter& writer) {
        writer.writeNumberMember("prmObjRes", writer.formatUInt(m_lastResult & 0xFF));
    });
}

bool ContentSafetyCommissioning::initSFunctions()
{
    uint32_t unSelected = 0;
    m_lastResult = m_paramManager->getValue(kDo, kParamFunctions, 0, unSelected, m_unAccess);
    m_sFunctionBitfield = m_lastResult == WEB_ACC_OK ? unSelected & ~FUNCTION_MASK : 0;
    return m_lastResult == WEB_ACC_OK;
}

bool ContentSafetyCommissioning::setSFunction(const char* a_strName)
{
    if (a_strName == nullptr) {
        return false;
    }
    for (const Function& f : kSelectionOrder) {
        if (std::strcmp(a_strName, f.strName) == 0) {
            m_sFunctionBitfield |= f.unSelection;
            return true;
        }
    }
    return false;
}

char* ContentSafetyCommissioning::finalizeSFunction()
{
    hostTrace(kTraceMask, 3, "finalizeSFunction - m_sFunctionBitfield = %lu",
              static_cast<unsigned long>(m_sFunctionBitfield));
    if (m_lastResult == WEB_ACC_OK) {
        m_lastResult = m_paramManager->setValue(kDo, kParamFunctions, 0, m_sFunctionBitfield, m_unAccess);
    }
    return answer();
}

char* ContentSafetyCommissioning::refuseRequest()
{
    m_lastResult = kResultOutOfRange;
    return answer();
}

uint32_t ContentSafetyCommissioning::writeFdiValue(uint32_t a_unValue)
{
    hostTrace(kTraceMask, 3, "writeFdi");
    if (a_unValue >= 2) {
        return kResultOutOfRange;
    }
    const bool bOn = a_unValue == 1;
    uint32_t unResult = setParamBit(kParamControl, kBitFdi, a_unValue);
    hostTrace(kTraceMask, 3, "write p9603.0 = %u res = %u", a_unValue, unResult);
    if (unResult == WEB_ACC_OK) {
        unResult = m_paramManager->setValue(kDo, kParamFdiSelection, 0, static_cast<uint8_t>(a_unValue), m_unAccess);
    }
    if (unResult == WEB_ACC_OK) {
        unResult = m_paramManager->writeValue(kDoSources, kParamFdiSto, 0, bOn ? kFdiStoOn : kFdiOff);
        hostTrace(kTraceMask, 3, "SET p10022Tmp res = %u", unResult);
    }
    if (unResult == WEB_ACC_OK) {
        unResult = m_paramManager->writeValue(kDoSources, kParamFdiSs1, 0, kFdiOff);
        hostTrace(kTraceMask, 3, "SET p10023Tmp res = %u", unResult);
    }
    return unResult;
}

void ContentSafetyCommissioning::controlParamReset()
{
    uint32_t unMode = 0;
    m_lastResult = m_paramManager->getValue(kDo, kParamControl, 0, unMode, m_unAccess);
    if (m_lastResult != WEB_ACC_OK) {
        return;
    }
    const bool bProfisafeOnly = unMode == 2;
    const std::span<const uint16_t> resetList = contentDevice().bW333 ? std::span<const uint16_t>(kResetW333)
                                                                      : std::span<const uint16_t>(kResetOther);
    for (uint16_t unParam : resetList) {
        ParamDescription desc;
        m_lastResult = m_paramManager->getParamDescriptionADO(kDo, unParam, desc, m_unAccess);
        if (m_lastResult != WEB_ACC_OK) {
            return;
        }
        uint16_t unSourceDo = 0;
        uint16_t unSource = 0;
        m_lastResult = m_paramManager->getBicoSource(unParam, unSourceDo, unSource);
        if (m_lastResult != WEB_ACC_OK) {
            return;
        }
        for (uint32_t i = 0; i < desc.unNumberOfIndices; ++i) {
            uint32_t unValue = kFdiOff;
            if (unParam != kParamFdiSto || !bProfisafeOnly) {
                if (desc.unFormat != 1) {
                    m_lastResult = kResultWrongKind;
                    return;
                }
                DefaultBicoSource source;
                m_lastResult = m_paramManager->getDefaultValue(unParam, 0, source);
                if (m_lastResult != WEB_ACC_OK) {
                    return;
                }
                unValue = source.unSpareValue != 0 ? kFdiOff : 0;
            }
            m_lastResult = m_paramManager->writeValue(unSourceDo, unSource, static_cast<uint16_t>(i), unValue);
            if (m_lastResult != WEB_ACC_OK) {
                return;
            }
        }
    }
    uint16_t unSourceDo = 0;
    uint16_t unSource = 0;
    m_lastResult = m_paramManager->getBicoSource(kParamFdiSelection, unSourceDo, unSource);
    if (m_lastResult != WEB_ACC_OK) {
        return;
    }
    uint8_t bySelection = 0;
    if (!bProfisafeOnly) {
        m_lastResult = m_paramManager->getConnectorValue(unSourceDo, unSource, 0, bySelection);
        if (m_lastResult != WEB_ACC_OK) {
            return;
        }
    }
    m_lastResult = m_paramManager->setValue(kDo, kParamFdiSelection, 0, bySelection, m_unAccess);
    if (m_lastResult != WEB_ACC_OK) {
        return;
    }
    m_lastResult = m_paramManager->getBicoSource(kParamFunctions, unSourceDo, unSource);
    if (m_lastResult != WEB_ACC_OK) {
        return;
    }
    uint32_t unWord = 0;
    m_lastResult = m_paramManager->getConnectorValue(unSourceDo, unSource, 0, unWord);
    if (m_lastResult != WEB_ACC_OK) {
        return;
    }
    m_lastResult = setParamBit(kParamFunctions, kMaskFunctionBit30, (unWord & kMaskFunctionBit30) != 0 ? 1 : 0);
}

bool ContentSafetyCommissioning::parseParamKey(const char* a_strKey, ParsedKey& a_key) const
{
    if (a_strKey == nullptr) {
        return false;
    }
    const bool bPrefix = *a_strKey == 'p';
    const char* p = a_strKey + (bPrefix ? 1 : 0);
    const char* pDigits = p;
    while (*p >= '0' && *p <= '9') {
        ++p;
    }
    if (p == pDigits) {
        return false;
    }
    a_key.lParam = std::atoi(pDigits);
    if (*p == '[') {
        const char* pClose = std::strchr(p, ']');
        if (pClose == nullptr) {
            return false;
        }
        a_key.index.assign(p + 1, pClose);
        p = pClose + 1;
    }
    if (*p == '.') {
        a_key.bit.assign(p + 1);
    }
    webstl::string rebuilt;
    buildParamKey(rebuilt, a_key.lParam, a_key.index, a_key.bit);
    return std::strcmp(rebuilt.c_str() + (bPrefix ? 0 : 1), a_strKey) == 0;
}

char* ContentSafetyCommissioning::setSafetyParameter(const char* a_strKey, const char* a_strValue,
                                                     uint32_t& a_unStatus)
{
    a_unStatus = 0;
    const char* strKey = a_strKey != nullptr ? a_strKey : "";
    const uint32_t unValue = a_strValue != nullptr ? static_cast<uint32_t>(std::atoi(a_strValue)) & 0xFF : 0;
    if (std::strcmp(strKey, "start") == 0) {
        if (a_strValue != nullptr) {
            if (unValue > kMaxSafetyStart) {
                m_lastResult = kResultOutOfRange;
            } else {
                if (CciInterpreter* pCci = getCciInterpreter()) {
                    pCci->enqueueSafetyStart(unValue, m_token);
                }
                m_lastResult = WEB_ACC_OK;
            }
        }
    } else if (std::strcmp(strKey, "controlparamreset") == 0) {
        controlParamReset();
    } else if (std::strcmp(strKey, "fdi") == 0) {
        m_lastResult = writeFdiValue(unValue);
    } else if (std::strcmp(strKey, "profisafe") == 0) {
        hostTrace(kTraceMask, 3, "writeProfisafe");
        m_lastResult = setParamBit(kParamControl, kBitProfisafe, unValue);
    } else {
        ParsedKey key;
        const bool bParsed = catchRefusedMemory([&] { return parseParamKey(strKey, key); }, [] { return false; });
        if (!bParsed) {
            a_unStatus = 1;
        } else {
            webstl::string returnText;
            m_lastResult = catchRefusedMemory(
                [&] {
                    return m_paramManager->setParamValue(static_cast<uint16_t>(key.lParam),
                                                         key.index.empty() ? nullptr : key.index.c_str(),
                                                         key.bit.empty() ? nullptr : key.bit.c_str(), kDo, a_strValue,
                                                         returnText, m_unAccess);
                },
                [] { return DriveParamsIf::RESULT_NO_MEMORY; });
            if (m_lastResult == WEB_ACC_OK && key.lParam == kParamControl) {
                controlParamReset();
            }
        }
    }
    if (a_unStatus == 0 && m_lastResult != WEB_ACC_OK) {
        a_unStatus = 2;
    }
    return answer();
}

uint32_t ContentSafetyCommissioning::getKeyKind(const char* a_strKey)
{
    if (a_strKey == nullptr) {
        return 0;
    }
    for (const char* strCommand : {"start", "fdi", "profisafe", "controlparamreset", "optimization"}) {
        if (std::strcmp(a_strKey, strCommand) == 0) {
            return 1;
        }
    }
    if (std::strcmp(a_strKey, "devicename") == 0) {
        return 11;
    }
    if (std::strcmp(a_strKey, "macro") == 0) {
        return 5;
    }
    ParsedKey key;
    if (!catchRefusedMemory([&] { return parseParamKey(a_strKey, key); }, [] { return false; })) {
        return 0;
    }
    return m_paramManager->getParamDescriptionKind(static_cast<uint16_t>(key.lParam), m_unAccess);
}

char* ContentSafetyCommissioning::setBicoParameter(const char* a_strKey, uint32_t& a_unStatus)
{
    a_unStatus = 0;
    ParsedKey key;
    if (!catchRefusedMemory([&] { return parseParamKey(a_strKey, key); }, [] { return false; }) ||
        !key.bit.empty()) {
        a_unStatus = 1;
        return answer();
    }
    uint16_t unSourceDo = 0;
    uint16_t unSource = 0;
    m_lastResult = m_paramManager->getBicoSource(static_cast<uint16_t>(key.lParam), unSourceDo, unSource);
    if (m_lastResult == WEB_ACC_OK) {
        const auto unIndex = static_cast<uint16_t>(key.index.empty() ? 0 : std::atoi(key.index.c_str()));
        uint32_t unValue = 0;
        m_lastResult = m_paramManager->getConnectorValue(unSourceDo, unSource, unIndex, unValue);
        if (m_lastResult == WEB_ACC_OK) {
            m_lastResult = m_paramManager->writeValue(unSourceDo, unSource, unIndex, unValue);
        }
    }
    if (m_lastResult != WEB_ACC_OK) {
        a_unStatus = 2;
    }
    return answer();
}

char* ContentStatusWords::createContent(const char* a_pPageKey, uint32_t a_unKeyLength, uint32_t& a_unFound)
{
    setKey(a_pPageKey, a_unKeyLength);
    a_unFound = 1;
    return objectContent([&](ContentJsonWriter& writer) {
        static constexpr PageMember kStatusWords[] = {value(898), value(899)};
        if (keyEquals("d_statuswords")) {
            writePageMembers(kStatusWords, writer);
        } else {
            a_unFound = 0;
        }
    });
}
