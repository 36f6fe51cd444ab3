/*
 * Writes the answer members of a finished command into the JSON writer the caller passes in.
 * createJson chooses by opcode: the firmware checks read their numbers straight from the argument
 * block, while Info and partial upload take argument 0 as a drive path, map it to a local one and
 * load that file through a content handler that shares the writer. Opcodes without a case go to
 * writeBicoAnswer. The Info selector and the navigation guard stored in the object shape the Info
 * and CmiDrvStart answers, so they have to be set before createJson runs.
 */
#include "backend/cci/src/WebCciSessionDrv.h"

#include "app/runtime/src/WebsrvBuildInfo.h"
#include "app/runtime/src/WebsrvHelp.h"
#include "backend/cci/src/CciArguments.h"
#include "backend/cci/src/CciBico.h"
#include "backend/cci/src/CciCmdArg.h"
#include "backend/cci/src/CciTypes.h"
#include "backend/cci/src/WebCciSession.h"
#include "backend/utils/src/base/WebAcxFile.h"
#include "backend/utils/src/contents/CAcxContentHandlerCd.h"
#include "backend/utils/src/contents/CAcxContentHandlerHome.h"
#include "backend/utils/src/contents/ContentBase.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"

namespace {

constexpr uint32_t kLevel = 4;
// The ibnState values for which a navigation can be offered: 1 and 10 both lead to "motor", 95
// leads to "safety".
constexpr uint32_t kIbnMotor = 1;
constexpr uint32_t kIbnMotorCalculated = 10;
constexpr uint32_t kIbnSafety = 95;

// The drive's path at argument 0 as a local path; false when it maps to none.
bool localPathOf(const CciCmdArg& a_block, char (&a_szPath)[WebCciSession::UPLOAD_PATH_MAX + 1])
{
    char szDrive[WebCciSessionDrv::INFO_TEXT_MAX + 1];
    CciCmdArgReader(a_block).text(szDrive, 0, WebCciSessionDrv::INFO_TEXT_MAX);
    // Emptied first, so that the test for an empty path below reads defined content even if
    // repairPath leaves the buffer alone.
    a_szPath[0] = '\0';
    return repairPath(szDrive, a_szPath, sizeof(a_szPath)) && a_szPath[0] != '\0';
}

}  // namespace

void WebCciSessionDrv::createJson(uint32_t a_unOpcode, const CciCmdArg& a_block, ContentJsonWriter& a_writer,
                                  uint32_t /*a_unCmdHandler*/, std::string_view a_uid, const uint16_t* a_punFilter)
{
    hostTrace(TRACE_MASK_CCI, kLevel, "createJson(lastOpcode = %lu)", static_cast<unsigned long>(a_unOpcode));
    switch (a_unOpcode) {
    case CCI_OP_CHECK_FW_FILE:
    case CCI_OP_CHECK_FW_FILE_PART:
        a_writer.writeNumberMember("fwVer", a_writer.formatUInt(a_block.getArg(0)));
        a_writer.writeNumberMember("verCompare", a_writer.formatUInt(a_block.getArg(1)));
        break;
    case CCI_OP_INFO: createInfoJson(a_block, a_writer, a_uid); break;
    // Adds no member of its own here; it only switches the quoting of values on in the shared
    // writer.
    case CCI_OP_PARTIAL_DOWNLOAD: a_writer.setQuoteValues(true); break;
    case CCI_OP_CMI_DRV_START: createCmiDrvStartJson(a_block, a_writer); break;
    case CCI_OP_PARTIAL_UPLOAD: createCdJson(a_block, a_writer, a_uid, a_punFilter); break;
    default: writeBicoAnswer(a_unOpcode, a_block, a_writer); break;
    }
}

void WebCciSessionDrv::createInfoJson(const CciCmdArg& a_block, ContentJsonWriter& a_writer, std::string_view a_uid)
{
    // Done before the path is looked at, so the device name is in the answer even when the drive
    // gave no usable path.
    if (m_unInfoSelector == 0) {
        webstl::string name;
        ContentBase().readTextParameter(PARAM_DEVICE_NAME, false, name, a_uid);
        a_writer.writeStringMember("DeviceName", name.c_str());
    }
    hostTrace(TRACE_MASK_CCI, kLevel, "createInfoJson");
    char szPath[WebCciSession::UPLOAD_PATH_MAX + 1];
    // Without a local path the answer ends here, so the two webserver version members are missing
    // from it as well.
    if (!localPathOf(a_block, szPath)) {
        writeAcxPathEmpty(a_writer);
        hostTrace(TRACE_MASK_CCI, 1, "CCI error: empty info acx path");
        return;
    }
    CAcxContentHandlerHome handler(a_writer, m_unInfoSelector);
    // The handler writes to a_writer while the file loads, so the version members below come after
    // whatever the file contributed.
    WebAcxFile(szPath, true).load(handler);
    a_writer.writeStringMember("webserverExternalVersion", getVersionShort());
    a_writer.writeStringMember("webserverInternalVersion", getLibVersionText());
}

void WebCciSessionDrv::createCdJson(const CciCmdArg& a_block, ContentJsonWriter& a_writer, std::string_view a_uid,
                                    const uint16_t* a_punFilter)
{
    hostTrace(TRACE_MASK_CCI, kLevel, "createCdJson");
    char szPath[WebCciSession::UPLOAD_PATH_MAX + 1];
    if (!localPathOf(a_block, szPath)) {
        writeAcxPathEmpty(a_writer);
        hostTrace(TRACE_MASK_CCI, 1, "CCI error: empty partial upload acx path");
        return;
    }
    hostTrace(TRACE_MASK_CCI, kLevel, "createCdJson: %s", szPath);
    CAcxContentHandlerCd handler(a_writer, a_uid, a_punFilter);
    WebAcxFile(szPath, true).load(handler);
}

void WebCciSessionDrv::createCmiDrvStartJson(const CciCmdArg& a_block, ContentJsonWriter& a_writer)
{
    hostTrace(TRACE_MASK_CCI, kLevel, "CMI_DRV_START selected mode = %d", static_cast<int>(m_byNavigationGuard));
    // Just the low byte counts as the state: an argument of 0x10A gives 0x0A, which is 10 and so a
    // motor state.
    const uint32_t unIbnState = a_block.getArgClamped(0) & 0xFF;
    a_writer.writeNumberMember("ibnState", a_writer.formatUInt(unIbnState));
    // Has to come before the bit tests: GUARD_NONE is 255, so both the motor and the safety bit
    // are set in it and would otherwise offer a navigation.
    if (m_byNavigationGuard == GUARD_NONE) {
        return;
    }
    // Stays empty when the state and the guard do not match. State 95 with guard 1 has the motor
    // bit only, so "navigate" is written as an empty string rather than left out.
    const char* strNavigate = "";
    if ((unIbnState == kIbnMotor || unIbnState == kIbnMotorCalculated) && (m_byNavigationGuard & GUARD_MOTOR) != 0) {
        strNavigate = "motor";
    } else if (unIbnState == kIbnSafety && (m_byNavigationGuard & GUARD_SAFETY) != 0) {
        strNavigate = "safety";
    }
    a_writer.writeStringMember("navigate", strNavigate);
}
