#include "backend/utils/src/contents/ContentGeneralSysInfo.h"

#include <cstdio>

#include "app/websrv2/src/DriveSideIf.h"
#include "backend/cci/src/CciInterpreter.h"
#include "backend/utils/src/contents/ContentFacadeIf.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"

namespace {

constexpr uint16_t kDo = 1;
constexpr uint16_t kParamOpDisplay = 2;
constexpr uint16_t kParamFirstCommissioning = 3997;
constexpr uint16_t kDoControl = 2;
constexpr uint16_t kParamControl = 3980;
constexpr uint16_t kParamCommissioningLock = 9776;
constexpr uint16_t kParamFaults = 945;
constexpr uint16_t kParamSafetyFaults = 60045;
constexpr uint16_t kParamWarnings = 2122;
constexpr uint16_t kParamWarningWent = 2125;
constexpr uint16_t kCurrentFaults = 8;
constexpr uint16_t kWarnings = 64;
// Entry of the user-list words that changes with every change of the alarm buffers.
constexpr size_t kAlarmChangeIndex = 7;

// The counts of the module, recounted when the change marker moves.
struct AlarmCountCache {
    uint16_t unAlarmChangeMarker = 0;
    uint16_t unWarningCount = 0;
    uint16_t unFaultCount = 0;
};
AlarmCountCache g_alarmCounts;

// Bare members throughout; the quoting is switched on only for error texts.
char* writeSysInfo(DriveParamsIf& a_params, bool a_bFull, uint16_t a_unMotorState,
                   std::string_view a_secToken)
{
    const uint32_t unAccess = DriveParamsIf::accessWord(a_secToken);
    DriveSideIf* pApp = driveSide();
    ContentFacadeIf* pFacade = contentFacade();
    ContentJsonWriter writer(100);
    writer.openLevel('{', "");
    writer.setQuoteValues(false);

    uint16_t unOpDisplay = 0;
    if (a_params.getValue(kDo, kParamOpDisplay, 0, unOpDisplay, unAccess) == WEB_ACC_OK) {
        writer.writeMember("dvcOpstate", writer.formatUShort(unOpDisplay));
    }

    webstl::vector<uint16_t> list;
    webstl::vector<webstl::vector<uint16_t>> entries;
    const uint32_t unListResult = pApp->getUserLists(list, entries);
    writer.openLevel('[', "r7878");
    if (unListResult == WEB_ACC_OK) {
        for (uint16_t unWord : list) {
            writer.writeMember("", writer.formatUShort(unWord));
        }
    } else {
        char szError[16];
        std::snprintf(szError, sizeof(szError), "error%d", static_cast<int32_t>(unListResult));
        writer.writeStringMember("", szError);
    }
    writer.closeLevel();
    writer.openLevel('[', "r7879");
    for (const webstl::vector<uint16_t>& entry : entries) {
        writer.openLevel('[', "");
        for (uint16_t unWord : entry) {
            writer.writeMember("", writer.formatUShort(unWord));
        }
        writer.closeLevel();
    }
    writer.closeLevel();

    if (unListResult == WEB_ACC_OK && list.size() > kAlarmChangeIndex &&
        list[kAlarmChangeIndex] != g_alarmCounts.unAlarmChangeMarker) {
        g_alarmCounts.unAlarmChangeMarker = list[kAlarmChangeIndex];
        AlarmCounter counter(&a_params);
        g_alarmCounts.unWarningCount = counter.countWarnings(unAccess);
        g_alarmCounts.unFaultCount = counter.countFaults(unAccess);
    }
    writer.writeMember("warningCount", writer.formatUShort(g_alarmCounts.unWarningCount));
    writer.writeMember("faultCount", writer.formatUShort(g_alarmCounts.unFaultCount));

    uint16_t unFirst = 0;
    const bool bFirst = a_params.readValue(kDo, kParamFirstCommissioning, 0, unFirst) == WEB_ACC_OK && unFirst != 0;
    writer.writeMember("isFirstComissioning", bFirst ? "1" : "0");
    writer.writeMember("isRamToRomPossible", pApp->isRamToRomPossible() ? "1" : "0");

    if (a_bFull) {
        uint16_t unControl = 0;
        if (a_params.getValue(kDoControl, kParamControl, 0, unControl, unAccess) == WEB_ACC_OK) {
            writer.writeMember("control", writer.formatUShort(unControl));
        }
        uint32_t unLock = 0;
        if (a_params.getValue(kDo, kParamCommissioningLock, 0, unLock, unAccess) == WEB_ACC_OK) {
            writer.writeMember("commissioningLock", writer.formatUInt(unLock));
        }
        CciInterpreter* pCci = pApp->getDoInstance();
        writer.writeMember("cci", pCci != nullptr && pCci->isBusy() ? "1" : "0");
        writer.writeMember("motorState", writer.formatUShort(a_unMotorState));
    }
    if (pFacade != nullptr) {
        writer.writeMember("cert", writer.formatUInt(pFacade->getCertRegenerationCount()));
        if (a_bFull) {
            writer.writeMember("autoSave", pFacade->getAutoSave() != 0 ? "1" : "0");
        }
    }
    writer.closeLevel();
    return contentText(writer);
}

}  // namespace

uint16_t AlarmCounter::countFaults(uint32_t a_unAccess)
{
    uint32_t unCount = 0;
    for (uint16_t unParam : {kParamFaults, kParamSafetyFaults}) {
        webstl::vector<uint32_t> codes;
        if (m_pParams->getValueArray(kDo, unParam, 0, kCurrentFaults - 1, codes, a_unAccess) != WEB_ACC_OK) {
            continue;
        }
        for (uint32_t unCode : codes) {
            unCount += unCode != 0 ? 1 : 0;
        }
    }
    return static_cast<uint16_t>(unCount % 256);
}

uint16_t AlarmCounter::countWarnings(uint32_t a_unAccess)
{
    webstl::vector<uint32_t> codes;
    if (m_pParams->getValueArray(kDo, kParamWarnings, 0, kWarnings - 1, codes, a_unAccess) != WEB_ACC_OK) {
        return 0;
    }
    uint32_t unCount = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        uint32_t unWent = 1;
        if (codes[i] != 0 &&
            m_pParams->getValue(kDo, kParamWarningWent, static_cast<uint16_t>(i), unWent, a_unAccess) == WEB_ACC_OK &&
            unWent == 0) {
            ++unCount;
        }
    }
    return static_cast<uint16_t>(unCount % 256);
}

char* ContentGeneralSysInfo::createContent(std::string_view a_secToken)
{
    return contentOrNull([&] { return writeSysInfo(*m_paramManager, false, 0, a_secToken); });
}

char* createGeneralSysInfoJson(ContentBase& a_base, uint16_t a_unMotorState, std::string_view a_secToken)
{
    return contentOrNull([&] { return writeSysInfo(*a_base.paramManager(), true, a_unMotorState, a_secToken); });
}
