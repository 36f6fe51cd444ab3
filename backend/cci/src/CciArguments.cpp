/*
 * Translates between web commands and the argument block of the drive, in both directions. On the
 * way out, prepareCommandArguments and prepareArgumentsW333 choose by opcode what goes into the
 * block; the second passes opcodes it does not know to prepareBicoArguments. On the way back,
 * createJsonCommon turns the answer block into JSON members or into state for later commands, such
 * as the session's upload path and the trace handle. The handle is one value for the whole
 * process, not one per session. repairPathBackup converts paths between the drive's form and the
 * local form.
 */
#include "backend/cci/src/CciArguments.h"

#include <cstring>
#include <string_view>

#include "app/runtime/src/WebsrvHelp.h"
#include "app/websrv2/src/DriveSideIf.h"
#include "backend/cci/src/CciBico.h"
#include "backend/cci/src/CciCmdArg.h"
#include "backend/cci/src/WebCciSession.h"
#include "backend/utils/src/base/WebAcxFile.h"
#include "backend/utils/src/base/ZipArchive.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"
#include "harlune/Packages/Base64/Base64.h"

namespace {

constexpr uint32_t kLevel = 4;

struct PathPair {
    const char* strDrive;
    const char* strLocal;
};
// Used in both directions. The order counts, since repairPathBackup takes the first pair whose
// text occurs in the path.
constexpr PathPair kPathPairs[] = {{"/RAMDISK", "A:"}, {"/TEMP", "G:"}};

// DMS texts are packed at fixed byte positions; each field holds 99
// characters and the terminator.
constexpr uint32_t kDmsTextMax = 99;
constexpr uint32_t kBlockBytes = 4 * (CciCmdArg::TEXT_ARG_LAST + 1);  // bytes 0 to 223
constexpr uint32_t kDmsCountOneText = 28;
constexpr uint32_t kDmsCountTwoTexts = 56;
// Shared by two commands that read the data differently: as three 32-bit words or as six 16-bit
// words.
constexpr uint32_t kTwelveBytes = 12;
constexpr uint32_t kSaltBytes = 20;

// Control commands of the web take the panel from the drive's own control.
constexpr uint16_t kParamControlCode = 3982;
constexpr uint16_t kParamControlOwner = 3980;
constexpr uint16_t kPanelControl = 1150;

void writeText(CciCmdArg& a_block, const CciArgText& a_text, uint32_t a_unPos)
{
    // Passes exactly unLength bytes and adds no terminator, so the caller has to check the length
    // against the field first.
    a_block.writeBytes(reinterpret_cast<const uint8_t*>(a_text.pText), a_text.unLength, a_unPos);
}

// A DMS text or data field must fit before the next field begins.
bool fits(uint32_t a_unLength, uint32_t a_unMax, uint32_t& a_unResult)
{
    if (a_unLength > a_unMax) {
        a_unResult = CCI_BAD_LENGTH;
        return false;
    }
    return true;
}

// CHANGE_DMS puts the sink text at byte 0, the source text at 100 and the data at 200; SET_DMS
// puts the source text at 0 and the data at 100. A refusal is reported through a_unResult alone.
// Data that is too long is found after the texts have been written, so a refused block can be
// partly filled.
void prepareDms(uint32_t a_unOpcode, CciCmdArg& a_block, const CciCommand& a_command, uint32_t& a_unResult)
{
    const CciArgText text0 = a_command.text(CCI_TEXT_SINK);
    const CciArgText text1 = a_command.text(CCI_TEXT_SOURCE);
    switch (a_unOpcode) {
    case CCI_OP_CHANGE_DMS:
        // Both texts or neither: one alone is skipped without an error, while the data below is
        // still written. Both lengths are tested before the first write.
        if (text0.present() && text1.present()) {
            if (!fits(text0.unLength, kDmsTextMax, a_unResult) || !fits(text1.unLength, kDmsTextMax, a_unResult)) {
                return;
            }
            writeText(a_block, text0, 0);
            writeText(a_block, text1, 100);
            a_block.setMinCount(kDmsCountTwoTexts);
        }
        if (a_command.hasData()) {
            // 224 - 200 leaves 24 bytes for the data.
            if (!fits(a_command.unDataLength, kBlockBytes - 200, a_unResult)) {
                return;
            }
            a_block.writeBytes(a_command.pData, a_command.unDataLength, 200);
        }
        break;
    case CCI_OP_SET_DMS:
        if (text1.present()) {
            if (!fits(text1.unLength, kDmsTextMax, a_unResult)) {
                return;
            }
            writeText(a_block, text1, 0);
            a_block.setMinCount(kDmsCountOneText);
        }
        if (a_command.hasData()) {
            // With one text field in front, 224 - 100 leaves 124 bytes for the data.
            if (!fits(a_command.unDataLength, kBlockBytes - 100, a_unResult)) {
                return;
            }
            a_block.writeBytes(a_command.pData, a_command.unDataLength, 100);
        }
        break;
    default:  // DeactivateDMS, CheckDMS
        if (text0.present()) {
            if (!fits(text0.unLength, kDmsTextMax, a_unResult)) {
                return;
            }
            writeText(a_block, text0, 0);
            a_block.setMinCount(kDmsCountOneText);
        }
        break;
    }
}

// The upload path in the drive's form, from byte 4 after argument 0 = 1.
void writeUploadPath(WebCciSession& a_session, CciCmdArg& a_block)
{
    // Zeroed because repairPathBackup leaves the buffer alone when no pair fits; the drive then
    // gets an empty path instead of stray bytes.
    char szDrivePath[WebCciSession::UPLOAD_PATH_MAX + 1] = {};
    repairPathBackup(a_session.getUploadPath(), szDrivePath, sizeof(szDrivePath), CCI_PATH_TO_DRIVE);
    a_block.setArg(0, 1);
    a_block.writeText(szDrivePath, 4);
}

void backslashesToSlashes(char* a_pPath)
{
    for (char* p = a_pPath; *p != '\0'; ++p) {
        if (*p == '\\') {
            *p = '/';
        }
    }
}

// Set through setTraceArchiveLimits and used when createJsonCommon unpacks a trace archive. Until
// then the default-constructed limits apply.
ZipUnpackLimits g_traceLimits;

// The archive's messages after a failed export (TSetConf) or import (TGetConf).
void logZipMessages(const ZipMessageList& a_messages, bool a_bImport, const char* a_strArchive)
{
    if (a_bImport) {
        hostTrace(TRACE_MASK_CCI, 1, "UserPagesArchiver::importFiles(): unzip(%s) failed", a_strArchive);
    } else {
        hostTrace(TRACE_MASK_CCI, 1, "UserPagesArchiver::exportFiles(): Exporting failed: %s", a_strArchive);
    }
    for (uint32_t i = 0; i < a_messages.count(); ++i) {
        if (a_bImport) {
            hostTrace(TRACE_MASK_CCI, 1, "UserPagesArchiver::importFiles(): unzip(%s): ret = %s", a_strArchive,
                      a_messages.message(i));
        } else {
            hostTrace(TRACE_MASK_CCI, 1, "UserPagesArchiver():exportFiles(): Exporting failed: %s",
                      a_messages.message(i));
        }
    }
}

// The same archive is named in two forms: the block carries the drive's path, while zipFolder
// writes to the local one. The archive is packed here, while the arguments are being prepared, so
// it is there before the command goes out.
void prepareTSetConf(WebCciSession& a_session, CciCmdArg& a_block)
{
    a_session.addNameToPath(CCI_TRACE_ARCHIVE, WebCciSession::KIND_PATH_INFO);
    char szLocal[WebCciSession::UPLOAD_PATH_MAX + 1] = {};
    // The copy stops one byte short of the zeroed buffer, which keeps the terminator that strncpy
    // leaves out for a long path.
    std::strncpy(szLocal, a_session.getUploadPath(), sizeof(szLocal) - 1);
    backslashesToSlashes(szLocal);
    char szDrive[WebCciSession::UPLOAD_PATH_MAX + 1] = {};
    repairPathBackup(szLocal, szDrive, sizeof(szDrive), CCI_PATH_TO_DRIVE);
    a_block.writeText(szDrive, 0);
    ZipMessageList messages;
    WebAcxTraceFileBase controller(static_cast<uint32_t>(std::strlen(CCI_TRACE_FOLDER)));
    const ResultMessageSet result = zipFolder(messages, CCI_TRACE_FOLDER, szLocal, true, false, &controller);
    if (result.hasError()) {
        // Sent all the same: the drive reports what it makes of it.
        logZipMessages(messages, false, szLocal);
    }
}

void writeControlParams(std::string_view a_uid)
{
    DriveParamsIf& params = driveSide()->params();
    // The two writes are independent: a failed one is traced, the other is still tried, and the
    // caller's command goes on in either case.
    if (params.setValue(1, kParamControlCode, 0, kPanelControl, DriveParamsIf::accessWord(a_uid)) !=
        WEB_ACC_OK) {
        hostTrace(TRACE_MASK_CCI, 1, "Cannot set parameter [%lu]", static_cast<unsigned long>(kParamControlCode));
    }
    if (params.setValue(1, kParamControlOwner, 0, uint16_t{0}, DriveParamsIf::accessWord(a_uid)) !=
        WEB_ACC_OK) {
        hostTrace(TRACE_MASK_CCI, 1, "Cannot set parameter [%lu]", static_cast<unsigned long>(kParamControlOwner));
    }
}

// Twelve bytes of data are required; shorter data is refused, never read past.
bool hasTwelveBytes(const CciCommand& a_command, uint32_t& a_unResult)
{
    if (a_command.unDataLength < kTwelveBytes) {
        hostTrace(TRACE_MASK_CCI, 1, "data of %u bytes refused", a_command.unDataLength);
        a_unResult = CCI_BAD_LENGTH;
        return false;
    }
    return true;
}

}  // namespace

void setTraceArchiveLimits(const ZipUnpackLimits& a_limits)
{
    g_traceLimits = a_limits;
}

uint32_t& cciTraceHandle()
{
    // Starts at 0 and is replaced by each CCI_OP_T_GET_HANDLES answer. The reference lets
    // createJsonCommon assign to it directly.
    static uint32_t s_unTraceHandle = 0;
    return s_unTraceHandle;
}

// Reads an optional sign and the digits after it, and stops at the first other character: "12ab"
// gives 12, while "" and "abc" give 0. Large values stop at 2147483647 in either direction, so
// "-2147483648" gives -2147483647.
int32_t cciTextToInt(const CciArgText& a_text)
{
    const std::string_view text = a_text.view();
    size_t i = 0;
    const bool bNegative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        i = 1;
    }
    int64_t llValue = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        llValue = llValue * 10 + (text[i] - '0');
        // Limited after each digit, so the next multiplication by ten stays far inside 64 bits
        // however long the text is.
        if (llValue > INT32_MAX) {
            llValue = INT32_MAX;
        }
    }
    return static_cast<int32_t>(bNegative ? -llValue : llValue);
}

// Returns false and leaves a_pOut untouched when no pair occurs in the path, so a caller that
// ignores the result must clear the buffer beforehand. A direction other than CCI_PATH_TO_LOCAL
// means towards the drive.
bool repairPathBackup(const char* a_strIn, char* a_pOut, size_t a_unOutSize, uint32_t a_unDirection)
{
    if (a_strIn == nullptr || a_pOut == nullptr || a_unOutSize == 0) {
        return false;
    }
    for (const PathPair& pair : kPathPairs) {
        const char* strFrom = a_unDirection == CCI_PATH_TO_LOCAL ? pair.strDrive : pair.strLocal;
        const char* strTo = a_unDirection == CCI_PATH_TO_LOCAL ? pair.strLocal : pair.strDrive;
        // The text is found anywhere in the path, and what stands before it is dropped: to local,
        // "/RAMDISK/a/b" becomes "A:/a/b" and "x/TEMP/y" becomes "G:/y". A result too long for the
        // buffer is cut and still counts as mapped.
        const char* pHit = std::strstr(a_strIn, strFrom);
        if (pHit != nullptr) {
            std::snprintf(a_pOut, a_unOutSize, "%s%s", strTo, pHit + std::strlen(strFrom));
            hostTrace(TRACE_MASK_CCI, kLevel, "repairPathBackup %s -> %s", a_strIn, a_pOut);
            return true;
        }
    }
    return false;
}

bool repairPath(const char* a_strIn, char* a_pOut, size_t a_unOutSize)
{
    const bool bMapped = repairPathBackup(a_strIn, a_pOut, a_unOutSize, CCI_PATH_TO_LOCAL);
    // The output is traced only after a successful mapping, because otherwise nothing was written
    // to it.
    hostTrace(TRACE_MASK_CCI, kLevel, "repairPath %s -> %s", a_strIn ? a_strIn : "", bMapped ? a_pOut : "");
    return bMapped;
}

void addNameToPath(char* a_pPath, size_t a_unSize, const char* a_strName, uint32_t a_unKind)
{
    // The given name counts for KIND_PATH_INFO alone; other kinds, and a null name, get the fixed
    // upload name.
    const char* strName =
        a_unKind == WebCciSession::KIND_PATH_INFO && a_strName != nullptr ? a_strName : CCI_UPLOAD_NAME;
    hostTrace(TRACE_MASK_CCI, kLevel, "addNameToPath(%s)", strName);
    const size_t unLength = std::strlen(a_pPath);
    // An empty path gets no separator, so the name does not turn into an absolute path. Both kinds
    // of slash count as an existing separator.
    const bool bSeparator = unLength > 0 && a_pPath[unLength - 1] != '/' && a_pPath[unLength - 1] != '\\';
    // a_unSize is the size of the whole buffer, not the space left. The path must already end
    // inside it, or the subtraction would wrap.
    std::snprintf(a_pPath + unLength, a_unSize - unLength, "%s%s", bSeparator ? "/" : "", strName);
}

void handlePathInfo(WebCciSession& a_session, const CciCmdArg& a_block)
{
    hostTrace(TRACE_MASK_CCI, kLevel, "handlePathInfo");
    char szPath[CCI_PATH_TEXT_MAX + 1];
    CciCmdArgReader(a_block).text(szPath, 0, CCI_PATH_TEXT_MAX);
    a_session.setUploadPath(szPath);
}

void writeAcxPathEmpty(ContentJsonWriter& a_writer)
{
    a_writer.writeStringMember("error", "acxpath_empty");
}

// Returns 1 for an opcode handled here and 0 for one that leaves the block untouched. The 1 does
// not mean success: a refusal is put in a_unResult, so the caller has to look at both.
uint32_t prepareCommandArguments(WebCciSession& a_session, CciCmdArg& a_block, uint32_t& a_unResult,
                                 const CciCommand& a_command)
{
    switch (a_command.unOpcode) {
    case CCI_OP_PARTIAL_DOWNLOAD:
        hostTrace(TRACE_MASK_CCI, kLevel, "add filename to argument");
        writeUploadPath(a_session, a_block);
        return 1;
    case CCI_OP_CHANGE_DMS:
    case CCI_OP_SET_DMS:
    case CCI_OP_DEACTIVATE_DMS:
    case CCI_OP_CHECK_DMS: prepareDms(a_command.unOpcode, a_block, a_command, a_unResult); return 1;
    case CCI_OP_CHECK_FW_FILE_PART:
    case CCI_OP_CHECK_FW_FILE: a_block.writeText(CCI_UPLOAD_NAME, 0); return 1;
    case CCI_OP_PARTIAL_UPLOAD: {
        const CciArgText group = a_command.text(CCI_TEXT_SINK);
        // The group is optional; without it argument 0 is not set either.
        if (group.present()) {
            a_block.setArg(0, 1);
            writeText(a_block, group, 4);
        }
        return 1;
    }
    case CCI_OP_GET_CMS_CTRL:
    case CCI_OP_RELEASE_CMS_CTRL:
    case CCI_OP_ABORT_CMS_CTRL: a_block.setArg(0, 1); return 1;
    case CCI_OP_T_SET_CONF: prepareTSetConf(a_session, a_block); return 1;
    // These commands act on the handle from the last CCI_OP_T_GET_HANDLES answer, so that command
    // has to come first; before it, argument 0 is 0.
    case CCI_OP_T_GET_CONF:
    case CCI_OP_T_GET_STATE:
    case CCI_OP_T_START:
    case CCI_OP_T_STOP:
    case CCI_OP_T_GET_DATA:
    case CCI_OP_T_RESET: a_block.setArg(0, cciTraceHandle()); return 1;
    case CCI_OP_UPLOAD:
        a_session.state().setBackupFileState();
        a_block.setArg(0, 2);
        return 1;
    case CCI_OP_RESTART_FROM_FILE:
        // Restarting needs a complete file. Until the session reports it finished, the path is not
        // written and a_unResult becomes CCI_NO_ANSWER.
        if (a_session.state().isFileFinished()) {
            writeUploadPath(a_session, a_block);
        } else {
            a_unResult = CCI_NO_ANSWER;
        }
        return 1;
    default: return 0;
    }
}

void prepareArgumentsW333(WebCciSession& a_session, uint32_t a_unOpcode, CciCmdArg& a_block,
                          const CciCommand& a_command, uint32_t& a_unResult)
{
    hostTrace(TRACE_MASK_CCI, kLevel, "prepareArgumentsW333(opcode = %lx)", static_cast<unsigned long>(a_unOpcode));
    auto fixedPair = [&a_block](uint16_t a_unValue) {
        a_block.setArg(0, 0);
        a_block.setArg16(2, a_unValue);
    };
    switch (a_unOpcode) {
    case CCI_OP_CMI_DRV_START:
    case CCI_OP_CMI_DRV_CALC_MOT: {
        const CciArgText mode = a_command.text(CCI_TEXT_MODE);
        if (mode.present()) {
            const int32_t nMode = cciTextToInt(mode);
            hostTrace(TRACE_MASK_CCI, kLevel, "WEBCCI CCI_DRV_START mode=%d", nMode);
            // The cast keeps the low 16 bits, so a mode of -1 is written as 65535. Without a mode
            // text the block stays as it is.
            fixedPair(static_cast<uint16_t>(nMode));
        }
        break;
    }
    case CCI_OP_MACRO_EXE: {
        const CciArgText value = a_command.text(CCI_TEXT_SOURCE);
        if (value.present()) {
            a_block.setArg(0, static_cast<uint32_t>(cciTextToInt(value)));
        }
        break;
    }
    case CCI_OP_GET_CONTROL:
        a_block.setArg(1, 0);
        a_block.setArg(0, 1);
        // The parameters are written while the arguments are prepared, under the access word of
        // the calling user, and before the command itself goes out.
        writeControlParams(a_command.uid);
        break;
    case CCI_OP_RELEASE_CONTROL:
        a_block.setArg(0, 1);
        writeControlParams(a_command.uid);
        break;
    case CCI_OP_SF_COPY_PARAMETER: fixedPair(87); break;
    case CCI_OP_SF_ACK_DATA: fixedPair(172); break;
    case CCI_OP_CMI_DRV_CHECK: fixedPair(1); break;
    case CCI_OP_CMI_DRV_SET:
        // A command without data is passed over without an error; data that is present but shorter
        // than twelve bytes is refused through a_unResult.
        if (a_command.hasData() && hasTwelveBytes(a_command, a_unResult)) {
            a_block.setArg(0, 0);
            for (int32_t i = 0; i < 3; ++i) {
                uint32_t unWord = 0;
                // memcpy is used because the data need not be aligned for 32-bit reads. The word
                // keeps the byte order of the host, unlike the date and time below.
                std::memcpy(&unWord, a_command.pData + 4 * i, sizeof(unWord));
                a_block.setArg(1 + i, unWord);
            }
            a_block.setArg(4, 0);
        }
        break;
    case CCI_OP_RESET_SAFETY_TO_DEFAULT: a_block.setArg(0, 0); break;
    case CCI_OP_RTC_SET_DATE_TIME:
        if (a_command.hasData() && hasTwelveBytes(a_command, a_unResult)) {
            for (int32_t i = 0; i < 6; ++i) {
                const uint8_t* p = a_command.pData + 2 * i;
                // Each value is put together low byte first, whatever the host's byte order: the
                // bytes E8 07 give 0x07E8, which is 2024. Every 16-bit value gets a full argument
                // of its own.
                a_block.setArg(i, static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8));
            }
        }
        break;
    default: prepareBicoArguments(a_unOpcode, a_block, a_command, a_unResult); break;
    }
    (void)a_session;
}

// Returns 1 when the opcode was handled here and 0 when the caller still has to deal with the
// answer. Several opcodes write no JSON member and just keep something for later commands.
uint32_t createJsonCommon(WebCciSession& a_session, uint32_t a_unOpcode, uint32_t a_unCmdHandler,
                          const CciCmdArg& a_block, ContentJsonWriter& a_writer)
{
    hostTrace(TRACE_MASK_CCI, kLevel, "createJsonCommon(opCode = %lx, cmdHandler = %lu)",
              static_cast<unsigned long>(a_unOpcode), static_cast<unsigned long>(a_unCmdHandler));
    switch (a_unOpcode) {
    case CCI_OP_T_GET_STATE:
    case CCI_OP_STATUS_DMS:
    case CCI_OP_CHECK_DMS: a_writer.writeNumberMember("status", a_writer.formatUInt(a_block.getArg(0))); return 1;
    case CCI_OP_GET_SALT_DMS: {
        uint8_t abySalt[kSaltBytes];
        CciCmdArgReader reader(a_block, 0, kSaltBytes / 4);
        for (uint32_t i = 0; i < kSaltBytes; ++i) {
            // Read byte by byte through the reader, so this code does not depend on how the block
            // stores its arguments.
            abySalt[i] = reader.byte(i);
        }
        // 20 bytes become 28 Base64 characters. The integer division gives 80 / 3 = 26, and the 5
        // on top make 31, enough for the padding and the terminator.
        char szSalt[4 * kSaltBytes / 3 + 5];
        HRLN_Base64_EncodeToBuffer(abySalt, kSaltBytes, szSalt, sizeof(szSalt));
        a_writer.writeStringMember("salt", szSalt);
        return 1;
    }
    // When argument 0 of the answer is 0, the stored handle is reset, so later trace commands do
    // not go on with an old one.
    case CCI_OP_T_GET_HANDLES: cciTraceHandle() = a_block.getArg(0) != 0 ? a_block.getArg(1) : 0; return 1;
    case CCI_OP_PATH_INFO:
    case CCI_OP_FW_UPDATE_PATH:
    case CCI_OP_T_GET_PATH:
    case CCI_OP_T_GET_DATA:
        // The kind is recorded together with the path, so the session knows what the file at that
        // path is for. Both trace opcodes share KIND_TRACE.
        a_session.setFileKind(a_unOpcode == CCI_OP_PATH_INFO        ? WebCciSession::KIND_PATH_INFO
                              : a_unOpcode == CCI_OP_FW_UPDATE_PATH ? WebCciSession::KIND_FW_UPDATE
                                                                    : WebCciSession::KIND_TRACE);
        handlePathInfo(a_session, a_block);
        return 1;
    case CCI_OP_T_GET_CONF: {
        char szDrive[WebCciSessionDrv::INFO_TEXT_MAX + 1];
        CciCmdArgReader(a_block).text(szDrive, 0, WebCciSessionDrv::INFO_TEXT_MAX);
        char szLocal[WebCciSession::UPLOAD_PATH_MAX + 1] = {};
        // The drive names the archive in its own form, which must be mapped before the local unzip
        // can find it. A path that fits no pair leaves szLocal empty.
        repairPath(szDrive, szLocal, sizeof(szLocal));
        backslashesToSlashes(szLocal);
        ZipMessageList messages;
        // A failed unpacking is traced but not passed on: the function still returns 1 and adds
        // nothing to the JSON.
        if (unzipArchive(messages, szLocal, CCI_TRACE_FOLDER, {}, g_traceLimits).hasError()) {
            logZipMessages(messages, true, szLocal);
        }
        return 1;
    }
    default: return 0;
    }
}
