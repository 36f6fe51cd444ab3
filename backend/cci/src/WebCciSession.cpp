/*
 * Runs one client session on the drive's command channel, from taking the slot to giving it back.
 * runCommand sends a command and returns a handler, with which the client polls getLiveResponse
 * until the drive is done or reports an error. The outcome only sets flags: m_bReleaseRequested
 * asks for the end of the session, m_bHold forbids it. tick() counts the timers down, and
 * checkRelease() weighs flags, timers and quiet time before releaseSession() frees the slot. Both
 * have to be called regularly, or a finished session keeps its slot.
 */
#include "backend/cci/src/WebCciSession.h"

#include <cstdio>
#include <cstring>

#include "app/runtime/src/CFsApi.h"
#include "app/runtime/src/WebsrvHelp.h"
#include "backend/cci/src/CciArguments.h"
#include "backend/cci/src/CciInterpreter.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"

namespace {

constexpr uint32_t kLevel = 4;

// Commands whose result is a file on the drive: the finished block carries its path as text 0. The
// same list sets the file state at the start and picks the file branch when the answer comes.
bool isFileCommand(uint32_t a_unOpcode)
{
    return a_unOpcode == CCI_OP_UPLOAD || a_unOpcode == CCI_OP_VERSIONS_UPLOAD ||
           a_unOpcode == CCI_OP_EXPORT_ISSUING_CERT;
}

bool isRestartCommand(uint32_t a_unOpcode)
{
    return a_unOpcode == CCI_OP_RESET_SAFETY_TO_DEFAULT || a_unOpcode == CCI_OP_RESTART_FROM_PS ||
           a_unOpcode == CCI_OP_RESET_TO_DEFAULTS;
}

void writeHandlerAndResult(ContentJsonWriter& a_writer, uint32_t a_unCmdHandler, uint32_t a_unResult)
{
    a_writer.writeNumberMember("cmdHandler", a_writer.formatUInt(a_unCmdHandler));
    a_writer.writeNumberMember("cciResult", a_writer.formatUInt(a_unResult));
}

}  // namespace

void cciWriteResultObject(webstl::string& a_out, const char* a_strKey, uint32_t a_unValue)
{
    ContentJsonWriter writer(32);
    writer.openLevel('{', "");
    writer.writeNumberMember(a_strKey, writer.formatUInt(a_unValue));
    writer.closeLevel();
    a_out = writer.str();
}

// The longest text, "0xffffffff", takes 10 characters and the terminator, so 12 bytes hold any
// code; 31 becomes "0x1f". The returned pointer is the caller's own buffer.
const char* cciFormatError(char (&a_szOut)[12], uint32_t a_unCode)
{
    std::snprintf(a_szOut, sizeof(a_szOut), "0x%x", a_unCode);
    return a_szOut;
}

WebCciSession::WebCciSession(CciInterpreter& a_interpreter)
    : m_interpreter(a_interpreter),
      m_pDrive(std::allocate_shared<WebCciSessionDrv>(ModuleAllocator<WebCciSessionDrv>()))
{
}

// Takes one of three ways: without a slot it allocates one first; with a slot that was quiet for
// START_TIMEOUT_MS, or when forced, it goes through guardedStart; otherwise it sends at once. On
// success the response names the handler to poll with, otherwise the channel result.
uint32_t WebCciSession::runCommand(const CciCommand& a_command, webstl::string* a_pResponse, bool a_bForce)
{
    hostTrace(TRACE_MASK_CCI, kLevel, "WEBCCI runCommand(%lx), timestamp: %lu ms",
              static_cast<unsigned long>(a_command.unOpcode), static_cast<unsigned long>(WebCciSessionState::now()));
    // Kept beyond this call, because handleDone needs it when the answer arrives to decide whether
    // the session may close.
    m_bForced = a_bForce;
    uint32_t unCmdHandler = NO_HANDLER;
    // Stays in place for a client turned away below: while a release is pending, a uid other than
    // the channel's gets cciResult 6.
    uint32_t unResult = CCI_PARAM_FAILED;
    const bool bReleasePending = m_bReleaseRequested && !m_bHold;
    if (bReleasePending && a_command.uid != m_channel.getUid()) {
        // Waiting for release: only the owner may go on.
    } else {
        // A new command from the owner takes the pending release back, so the session is not
        // closed underneath it.
        if (bReleasePending) {
            m_bReleaseRequested = false;
        }
        if (!m_state.hasSlot()) {
            if (m_channel.allocate(a_command.uid) != 0) {
                m_unUserIdent = a_command.unUserIdent;
                m_state.setResult(runCommandInt(a_command, unCmdHandler));
            }
            m_state.timeStamp();
            unResult = m_state.result();
        } else if (m_state.isTimeOut(START_TIMEOUT_MS) || a_bForce) {
            unResult = guardedStart(a_command, a_bForce, unCmdHandler);
        } else {
            m_state.timeStamp();
            m_state.setResult(runCommandInt(a_command, unCmdHandler));
            unResult = m_state.result();
        }
    }
    if (a_pResponse != nullptr) {
        if (unResult == CCI_ACCEPTED) {
            cciWriteResultObject(*a_pResponse, "cmdHandler", unCmdHandler);
        } else {
            cciWriteResultObject(*a_pResponse, "cciResult", unResult);
        }
        hostTrace(TRACE_MASK_CCI, kLevel, "CCI RESPONSE = %s", a_pResponse->c_str());
    }
    hostTrace(TRACE_MASK_CCI, kLevel, "WEBCCI cmdHandler = %lu, response = %d",
              static_cast<unsigned long>(unCmdHandler), static_cast<int>(unResult));
    return unResult;
}

// Start on a slot whose previous command may still occupy the drive. Returns CCI_BUSY without
// sending if the drive is still working on it.
uint32_t WebCciSession::guardedStart(const CciCommand& a_command, bool a_bForce, uint32_t& a_unCmdHandler)
{
    // A forced start does not wait for the previous client to fetch its answer, so the answer is
    // stored before the new command takes its place in the channel.
    if (a_bForce) {
        m_channel.storeResponse(a_command.uid);
    }
    if (m_state.result() == CCI_BUSY) {
        // The previous command was last seen busy: nothing goes out while it is.
        CciCmdArg block;
        const uint32_t unRead = m_channel.readResponse(block, a_command.uid);
        // These two read failures end the start and become the session's result. Any other outcome
        // that does not show a busy block lets the new command go out.
        if (unRead == CCI_PARAM_FAILED || unRead == CCI_BAD_LENGTH) {
            m_state.setResult(unRead);
            return unRead;
        }
        if (unRead == CCI_ACCEPTED && block.isBusy()) {
            // Leaves result and time stamp alone: the stored result is still busy, so the next
            // guarded start asks the drive again.
            return CCI_BUSY;
        }
    }
    m_state.timeStamp();
    m_state.setResult(runCommandInt(a_command, a_unCmdHandler));
    return m_state.result();
}

// Builds the block in a fixed order: opcode, arguments, finalise, send. On a refusal at any point
// a_unCmdHandler stays NO_HANDLER and the command settings of the previous command remain.
uint32_t WebCciSession::runCommandInt(const CciCommand& a_command, uint32_t& a_unCmdHandler)
{
    a_unCmdHandler = NO_HANDLER;
    CciCmdArg block;
    m_channel.beginCommand(block, a_command.unOpcode);
    uint32_t unResult = CCI_ACCEPTED;
    // A return of 0 passes the command on to the W333 preparation. Both can change unResult, and
    // anything but CCI_ACCEPTED means that nothing is sent.
    if (prepareCommandArguments(*this, block, unResult, a_command) == 0) {
        prepareArgumentsW333(*this, a_command.unOpcode, block, a_command, unResult);
    }
    if (unResult == CCI_ACCEPTED) {
        block.finalise();
        unResult = m_channel.send(block, a_command.uid);
    }
    hostTrace(TRACE_MASK_CCI, kLevel, "runCommandInt(jobCounter = %d, result = %lu)",
              static_cast<int>(block.jobCounter()), static_cast<unsigned long>(unResult));
    if (unResult == CCI_ACCEPTED) {
        m_unCommandStart = WebCciSessionState::now();
        // Combines session and job counter, so it can only be formed after the send. The client
        // hands it back with each poll.
        a_unCmdHandler = CciChannel::cmdHandlerOf(m_channel.sessionId(), m_channel.jobCounter());
        hostTrace(TRACE_MASK_CCI, kLevel, "resp OK -> cmdHandler = %lu", static_cast<unsigned long>(a_unCmdHandler));
        prepareCommandsCommon(a_command.unOpcode, a_unCmdHandler);
    } else {
        hostTrace(TRACE_MASK_CCI, kLevel, "WEBCCI Could not start CCI command (handler = %lu)",
                  static_cast<unsigned long>(a_unCmdHandler));
    }
    return unResult;
}

// Called once the drive has taken the command. The file state tells getLiveResponse what to do
// with a finished file command, and the stored opcode lets it find out which command a handler
// belongs to. Opcodes not named here keep the previous file state.
void WebCciSession::prepareCommandsCommon(uint32_t a_unOpcode, uint32_t a_unCmdHandler)
{
    hostTrace(TRACE_MASK_CCI, kLevel, "prepareCommandsCommon(opcode = %lx, cmdHandler = %lu)",
              static_cast<unsigned long>(a_unOpcode), static_cast<unsigned long>(a_unCmdHandler));
    if (a_unOpcode == CCI_OP_FW_UPDATE_PATH || a_unOpcode == CCI_OP_PATH_INFO) {
        m_state.setPathInfoFileState();
    } else if (isFileCommand(a_unOpcode)) {
        m_state.setBackupFileState();
    } else if (a_unOpcode == CCI_OP_RESTART_FROM_FILE) {
        m_state.setIdleFileState();
    }
    hostTrace(TRACE_MASK_CCI, kLevel, "storeCmdSettings(%lx, %d)", static_cast<unsigned long>(a_unOpcode),
              static_cast<int>(a_unCmdHandler));
    m_state.storeCmdSettings(a_unOpcode, a_unCmdHandler);
}

// Answers one poll. Polling renews the time stamp, so a client that keeps asking does not run into
// the release timeout. A closed session returns 0, the same number as CCI_BUSY, and the text says
// "closed"; the state itself keeps CCI_NO_SLOT.
uint32_t WebCciSession::getLiveResponse(uint32_t a_unCmdHandler, webstl::string& a_response, std::string_view a_uid,
                                        const uint16_t* a_punFilter, CciFileInfo& a_fileInfo)
{
    m_state.timeStamp();
    ContentJsonWriter writer;
    writer.openLevel('{', "");
    uint32_t unState = CCI_NO_SLOT;
    if (!m_state.hasSlot()) {
        writer.writeStringMember("session", "closed");
    } else {
        hostTrace(TRACE_MASK_CCI, kLevel, "WEBCCI getResponseInt(cmdHandler = %lu)",
                  static_cast<unsigned long>(a_unCmdHandler));
        // Handler 0 names no command: the channel is not read and the client gets an empty object
        // with CCI_ACCEPTED.
        if (a_unCmdHandler == 0) {
            unState = CCI_ACCEPTED;
        } else {
            CciCmdArg block;
            uint32_t unCode = 0;
            bool bStored = false;
            unState = m_channel.evaluate(block, a_unCmdHandler, a_uid, unCode, bStored);
            // Looked up before writeAnswer, which clears the command settings once the command is
            // done.
            const uint32_t unOpcode = m_state.getOpcodeOfHandler(a_unCmdHandler);
            // A stored answer is left out, since only a live block still carries the path. The
            // first poll that sees the file finished turns CCI_DONE into CCI_FILE and sets the
            // file state to idle. A later poll that finds CCI_DONE again keeps it and so reaches
            // handleDone.
            if (unState == CCI_DONE && !bStored && isFileCommand(unOpcode)) {
                if (m_state.fileState() == WebCciSessionState::FILE_BACKUP) {
                    hostTrace(TRACE_MASK_CCI, kLevel, "WEBCCI File response");
                    char szPath[CCI_PATH_TEXT_MAX + 1];
                    CciCmdArgReader(block).text(szPath, 0, CCI_PATH_TEXT_MAX);
                    setUploadPath(szPath);
                    // The path is now the command's own file, no folder the drive gave for uploads.
                    m_unFileKind = KIND_NONE;
                    unState = CCI_FILE;
                }
                copyBackup(a_fileInfo);
                m_state.setIdleFileState();
            }
            writeAnswer(writer, unState, a_unCmdHandler, unCode, unOpcode, block, a_uid, a_punFilter);
        }
    }
    writer.closeLevel();
    a_response = writer.str();
    // guardedStart relies on this value: only after a poll that ended in CCI_BUSY does it check
    // the drive before sending.
    m_state.setResult(unState);
    hostTrace(TRACE_MASK_CCI, kLevel, "CCI RESPONSE: %s", a_response.c_str());
    return unState == CCI_NO_SLOT ? 0 : unState;
}

// Copies the drive's file to the fixed backup path and reports its name. If the copy fails,
// a_fileInfo stays untouched, which is how the caller can tell.
void WebCciSession::copyBackup(CciFileInfo& a_fileInfo)
{
    if (CFsApi::fsCopy(m_szUploadPath, CCI_BACKUP_PATH) != WEBFSRESULT::WEBFS_OK) {
        hostTrace(TRACE_MASK_CCI, 1, "Could not copy Backup file");
        return;
    }
    const char* strName = m_szUploadPath;
    // Both separators count, and the last one wins: "/a/b\c.zip" gives "c.zip". A path without a
    // separator is used whole as the name.
    for (const char* p = m_szUploadPath; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') {
            strName = p + 1;
        }
    }
    a_fileInfo.name = strName;
    a_fileInfo.unOpcode = m_state.opcode();
    hostTrace(TRACE_MASK_CCI, kLevel, "Backup file copied with fsCopy");
}

// Writes the members for one channel state into the object the caller has opened and will close.
// The cciResult written is not always the state: CCI_FILE appears as 2, and states without a case
// of their own appear as 1 with the code as text.
void WebCciSession::writeAnswer(ContentJsonWriter& a_writer, uint32_t a_unState, uint32_t a_unCmdHandler,
                                uint32_t a_unCode, uint32_t a_unOpcode, const CciCmdArg& a_block,
                                std::string_view a_uid, const uint16_t* a_punFilter)
{
    char szError[12];
    switch (a_unState) {
    case CCI_BUSY:
        writeHandlerAndResult(a_writer, a_unCmdHandler, CCI_BUSY);
        a_writer.writeNumberMember("progress", a_writer.formatUInt(a_unCode));
        break;
    case CCI_DONE:
        writeHandlerAndResult(a_writer, a_unCmdHandler, CCI_DONE);
        // A return of 0 means the common part wrote nothing for this opcode, and the
        // drive-specific writer takes over.
        if (createJsonCommon(*this, a_unOpcode, a_unCmdHandler, a_block, a_writer) == 0) {
            m_pDrive->createJson(a_unOpcode, a_block, a_writer, a_unCmdHandler, a_uid, a_punFilter);
        }
        // Comes after the JSON, so the writers still find the session and its command settings as
        // they were while the command ran.
        handleDone(a_unOpcode);
        m_state.clearCmdSettings();
        break;
    case CCI_FILE: writeHandlerAndResult(a_writer, a_unCmdHandler, CCI_DONE); break;
    default:
        writeHandlerAndResult(a_writer, a_unCmdHandler, CCI_ERROR);
        a_writer.writeStringMember("error", cciFormatError(szError, a_unCode));
        hostTrace(TRACE_MASK_CCI, kLevel, "RESPONSE ERROR: %s", szError);
        // Only an error reported by the drive ends the command. After a failed access or a missing
        // answer the settings stay, so the same handler can be polled again.
        if (a_unState == CCI_ERROR) {
            m_bReleaseRequested = true;
            m_state.clearCmdSettings();
        }
        break;
    }
}

bool WebCciSession::recoverStored(uint32_t a_unCmdHandler, std::string_view a_uid, uint32_t& a_unResult,
                                  uint32_t& a_unCode) const
{
    if (m_channel.recoverStored(a_unCmdHandler, a_uid, a_unResult, a_unCode) == 0) {
        return false;
    }
    hostTrace(TRACE_MASK_CCI, kLevel, "Stored response recovered: result = %d, error = %x",
              static_cast<int>(a_unResult), a_unCode);
    return true;
}

// Decides what a finished command means for the session. The first part changes the hold, the
// second the release request, and an opcode can pass through both: after GetControl the release is
// requested but held back, and ReleaseControl later drops the hold so that the request takes
// effect.
void WebCciSession::handleDone(uint32_t a_unOpcode)
{
    hostTrace(TRACE_MASK_CCI, kLevel, "handleDone( %lx ", static_cast<unsigned long>(a_unOpcode));
    if (a_unOpcode == CCI_OP_RELEASE_CONTROL || a_unOpcode == CCI_OP_RELEASE_CMS_CTRL ||
        a_unOpcode == CCI_OP_ABORT_CMS_CTRL) {
        releaseOff(0);
    } else if (a_unOpcode == CCI_OP_GET_CONTROL || a_unOpcode == CCI_OP_GET_CMS_CTRL) {
        holdSession();
    }
    switch (a_unOpcode) {
    // These leave the release request as it is; if none is pending, the session stays open until
    // another command or the timeout ends it.
    case CCI_OP_T_GET_DATA:
    case CCI_OP_PATH_INFO:
    case CCI_OP_RESET_TO_DEFAULTS:
    case CCI_OP_T_GET_PATH:
    case CCI_OP_RESTART_FROM_FILE:
    case CCI_OP_FW_UPDATE_PATH:
    case CCI_OP_RESET_SAFETY_TO_DEFAULT: break;
    case CCI_OP_PARTIAL_UPLOAD:
    case CCI_OP_SAVE_ALL_PARAMETERS:
        hostTrace(TRACE_MASK_CCI, kLevel, m_bForced ? "forced, so no releasing" : "not forced, releasing");
        // A request that is already set survives; a forced command merely adds none.
        m_bReleaseRequested = m_bReleaseRequested || !m_bForced;
        break;
    case CCI_OP_NONE:
        if (m_bForced) {
            hostTrace(TRACE_MASK_CCI, kLevel, "stored cmd done, releasing");
            m_bReleaseRequested = true;
        }
        break;
    default:
        hostTrace(TRACE_MASK_CCI, kLevel, "releaseEnqueued is set");
        m_bReleaseRequested = true;
        break;
    }
}

// The bound uid is kept apart from the channel's uid: it serves to match stream events to this
// session, while the channel's uid owns the slot.
void WebCciSession::assignUid(std::string_view a_boundUid, uint32_t a_unUserIdent)
{
    m_boundUid.assign(a_boundUid.data(), a_boundUid.size());
    m_unUserIdent = a_unUserIdent;
    hostTrace(TRACE_MASK_CCI, kLevel, "WebCciSession::assignUid = %s, userIdent = %x", m_boundUid.c_str(),
              a_unUserIdent);
}

// The callback runs for every logout, also that of another user. Only the user of this session
// drops the hold; 0 is excluded because it stands for a session without a user. The slot itself is
// freed later by checkRelease.
void WebCciSession::logout(uint32_t a_unUserIdent)
{
    hostTrace(TRACE_MASK_CCI, kLevel, "WebCciSession::logout, userIdent = %x", a_unUserIdent);
    CciInterpreter::callLogoutCallback(a_unUserIdent, m_channel.getUid());
    if (a_unUserIdent != 0 && a_unUserIdent == m_unUserIdent) {
        releaseOff(0);
    }
}

void WebCciSession::holdSession()
{
    m_unReleaseDelay = 0;
    m_bHold = true;
}

// Drops the hold but requests no release. The delay counts in calls of tick(), and checkRelease
// does nothing until it has reached 0.
void WebCciSession::releaseOff(uint16_t a_unDelay)
{
    hostTrace(TRACE_MASK_CCI, kLevel, "releaseOff called");
    m_unReleaseDelay = a_unDelay;
    m_bHold = false;
}

// Tells a client that switches streams from one that is gone. A new stream may open before the old
// one ends, or shortly after: in the first case the insert timer cancels the end, in the second
// the opening stops the loss timer.
void WebCciSession::updateSseTimers(std::string_view a_boundUid, uint32_t a_unEvent)
{
    if (a_boundUid != std::string_view(m_boundUid)) {
        return;
    }
    switch (a_unEvent) {
    case STREAM_OPENED:
        m_bStreamAlive = true;
        m_unStreamTimer = 0;
        m_unStreamInsertTimer = STREAM_INSERT_TICKS;
        hostTrace(TRACE_MASK_CCI, kLevel, "sseInsertTimer renew to %d", static_cast<int>(m_unStreamInsertTimer));
        break;
    case STREAM_ENDED:
        if (!m_bHold) {
            break;
        }
        // The insert timer excuses a single end. It is cleared here, so the next end starts the
        // loss countdown.
        if (m_unStreamInsertTimer != 0) {
            m_unStreamInsertTimer = 0;
            hostTrace(TRACE_MASK_CCI, kLevel, "no abort needed (switched events)");
        } else {
            m_unStreamTimer = STREAM_LOSS_TICKS;
            hostTrace(TRACE_MASK_CCI, kLevel, "sseTimer renew to %d", static_cast<int>(m_unStreamTimer));
        }
        break;
    case STREAM_SENT:
        if (!m_bHold) {
            m_unStreamTimer = 0;
            m_unStreamInsertTimer = 0;
            m_bStreamAlive = true;
        }
        break;
    default: break;
    }
}

// One time unit for all counters of the session. With the stream timer at 3, the third call brings
// it to 0 and gives up the hold of a client whose stream did not return.
void WebCciSession::tick()
{
    if (m_unReleaseDelay != 0) {
        --m_unReleaseDelay;
    }
    if (m_unStreamInsertTimer != 0) {
        --m_unStreamInsertTimer;
    }
    if (m_unStreamTimer != 0) {
        hostTrace(TRACE_MASK_CCI, kLevel, "sseTimer = %d", static_cast<int>(m_unStreamTimer));
        if (--m_unStreamTimer == 0) {
            hostTrace(TRACE_MASK_CCI, kLevel, "Timeout, abort needed");
            m_bHold = false;
            m_bReleaseRequested = true;
            m_bStreamAlive = false;
        }
    }
    if (m_state.isAsync() && m_channel.isAsyncFinished(m_channel.getUid())) {
        // Cleared before the callback, so that one finished command is reported once.
        m_state.clearAsync();
        CciInterpreter::callResponseCallback(m_channel.getUid());
    }
}

// After COMMAND_TIMEOUT_MS the command counts as ended without asking the drive, so a busy bit
// that never clears cannot block the release for good. A status that cannot be read also counts as
// not running.
bool WebCciSession::isCommandRunning()
{
    if (WebCciSessionState::now() - m_unCommandStart > COMMAND_TIMEOUT_MS) {
        return false;
    }
    // The busy bit is in the status word: the rest of the answer is not read.
    uint32_t unStatus = 0;
    return m_channel.readStatus(m_channel.getUid(), unStatus) && (unStatus & CciCmdArg::STATUS_BUSY) != 0;
}

// Two ways lead to a release: a request without a hold, or a slot left quiet for
// RELEASE_TIMEOUT_MS. The timeout spares a held session only while its stream is alive; with the
// stream gone the hold is dropped.
void WebCciSession::checkRelease()
{
    if (m_unReleaseDelay != 0) {
        hostTrace(TRACE_MASK_CCI, kLevel, "Delaying release: %u", static_cast<unsigned>(m_unReleaseDelay));
        return;
    }
    const bool bFinished = m_bReleaseRequested && !m_bHold;
    if (!bFinished) {
        if (!m_state.hasSlot() || !m_state.isTimeOut(RELEASE_TIMEOUT_MS)) {
            return;
        }
        hostTrace(TRACE_MASK_CCI, kLevel, "WEBCCI Release session (timeout)");
        if (m_bStreamAlive) {
            // A held session stays; releaseSession passes it by.
            hostTrace(TRACE_MASK_CCI, kLevel, "SSE Connection is alive, cci session remains open");
            if (m_bHold) {
                return;
            }
        }
    }
    // A release while the drive works would leave the command's client
    // without its result: the quiet time counts from the command's end, so
    // the client still reads the live answer, later the stored one.
    if (m_state.hasSlot() && isCommandRunning()) {
        hostTrace(TRACE_MASK_CCI, kLevel, "WEBCCI command still busy, release waits");
        m_state.timeStamp();
        return;
    }
    if (bFinished) {
        hostTrace(TRACE_MASK_CCI, kLevel, "WEBCCI Release session (finished)");
    } else if (!m_bStreamAlive) {
        hostTrace(TRACE_MASK_CCI, kLevel, "SSE Connection is broken, release session");
        m_bHold = false;
    }
    releaseSession();
}

// Gives the slot back and clears the session for the next client. A hold stops it before anything
// is touched. If the drive does not confirm, the flags and the owner stay, and the next attempt
// runs from the top, including the logout callback.
void WebCciSession::releaseSession()
{
    hostTrace(TRACE_MASK_CCI, kLevel, "releaseSession");
    if (m_bHold) {
        return;
    }
    // A copy, because the uid is needed until the end, where the channel's own is cleared.
    const webstl::string uid(m_channel.getUid());
    // Has to come before the release command, which takes the place of the last answer in the
    // channel.
    m_channel.storeResponse(uid);
    CciInterpreter::callLogoutCallback(m_unUserIdent, uid);
    hostTrace(TRACE_MASK_CCI, kLevel, "Release session will be called");
    // The write alone is no give-back: the slot is free once the drive no
    // longer names our session in a status it could read; until then a later
    // check tries again.
    bool bFreed = m_channel.refreshStatus(uid) != 0;
    // If the drive already names no session, there is nothing to send and only the local state is
    // reset.
    if (bFreed && m_channel.sessionId() != 0) {
        CciCmdArg block;
        m_channel.beginCommand(block, CCI_OP_RELEASE);
        block.finalise();
        const bool bSent = m_channel.send(block, uid) == CCI_ACCEPTED;
        // refreshStatus stands first so that it runs even after a failed send; sessionId() is then
        // judged by the fresh status.
        bFreed = m_channel.refreshStatus(uid) != 0 && bSent && m_channel.sessionId() == 0;
        if (bFreed) {
            hostTrace(TRACE_MASK_CCI, kLevel, "Release response OK");
        }
    }
    if (!bFreed) {
        m_state.timeStamp();
        hostTrace(TRACE_MASK_CCI, kLevel, "WEBCCI Could not release session, wait.. ");
        hostTrace(TRACE_MASK_CCI, kLevel, "refreshed sessionId ");
        return;
    }
    hostTrace(TRACE_MASK_CCI, kLevel, "forced deleted ");
    m_bForced = false;
    m_boundUid.clear();
    m_unUserIdent = 0;
    // The next client of the session starts without this one's file path.
    m_szUploadPath[0] = '\0';
    m_bNameAdded = false;
    m_unFileKind = KIND_NONE;
    m_state.resetResult();
    hostTrace(TRACE_MASK_CCI, kLevel, "Releasing session successful, reset state, timestamp: %lu ms",
              static_cast<unsigned long>(WebCciSessionState::now()));
    m_bHold = false;
    m_bReleaseRequested = false;
    m_channel.clearUid();
}

// Reports a finished restart once: done or error replaces the stored opcode by 0, so the next call
// returns false at the first check. An error also ends the wait but returns false. While the drive
// is busy or unreadable nothing changes and a later call looks again.
bool WebCciSession::isRestartDone()
{
    if (!isRestartCommand(m_state.opcode())) {
        return false;
    }
    CciCmdArg block;
    if (m_channel.readResponse(block, m_channel.getUid()) != CCI_ACCEPTED) {
        return false;
    }
    if (block.isDone() || block.isError()) {
        m_state.storeCmdSettings(0, m_state.getLastCmdHandler());
        return block.isDone();
    }
    return false;
}

void WebCciSession::setUploadPath(const char* a_strDrivePath)
{
    hostTrace(TRACE_MASK_CCI, kLevel, "setUploadPath(%s)", a_strDrivePath != nullptr ? a_strDrivePath : "");
    // A path the rules cannot map leaves no path rather than the last client's.
    m_szUploadPath[0] = '\0';
    repairPath(a_strDrivePath, m_szUploadPath, sizeof(m_szUploadPath));
    // A new path may take a name again, see addNameToPath.
    m_bNameAdded = false;
}

// Appends at most one name per path: repeated calls for the same upload leave it unchanged until
// setUploadPath sets a new one.
void WebCciSession::addNameToPath(const char* a_strName, uint32_t a_unKind)
{
    // Without a path from the drive a bare name would stay as the session's
    // path for its next clients: the path stays empty.
    if (!m_bNameAdded && m_szUploadPath[0] != '\0') {
        ::addNameToPath(m_szUploadPath, sizeof(m_szUploadPath), a_strName, a_unKind);
        m_bNameAdded = true;
    }
}

// Points into the session's own buffer, so the text changes with the next setUploadPath or
// addNameToPath and is empty after a release.
const char* WebCciSession::getUploadPath() const
{
    hostTrace(TRACE_MASK_CCI, kLevel, "getUploadPath = %s", m_szUploadPath);
    return m_szUploadPath;
}

// Lets a caller outside the command flow set the outcome. The release is only requested and still
// waits for a hold, a delay or a running command.
void WebCciSession::markResult(uint32_t a_unResult)
{
    if (!m_state.hasSlot()) {
        return;  // nothing runs on a free session
    }
    m_state.setResult(a_unResult);
    m_bReleaseRequested = true;
}
