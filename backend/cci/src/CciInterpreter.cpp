/*
 * Routes calls to one of two client sessions, chosen by uid, and to one sequencer for work that
 * runs on between requests. A command goes through runCommand to its client's session; the answer
 * is fetched with getResponse, live while the session still knows the handler, otherwise from the
 * stored answers. Sessions and sequencer advance only when cyclicUpdate is called again and again.
 * Operations wrapped in guarded turn a failed allocation into a trace and a fallback result. The
 * cycle gate and the two callbacks are shared by the whole module.
 */
#include "backend/cci/src/CciInterpreter.h"

#include <new>

#include "app/runtime/src/HostTickIf.h"
#include "app/runtime/src/WebsrvHelp.h"
#include "app/websrv2/src/DriveSideIf.h"
#include "backend/cci/src/CciArguments.h"
#include "backend/cci/src/CciCommandTable.h"
#include "backend/cci/src/WebCciSequencer.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"

namespace {

constexpr uint32_t kLevel = 4;
constexpr const char* kFile = "/backend/cci/src/cciinterpreter";

// Module-wide: one gate for every interpreter, the gateway's callbacks.
uint32_t g_unLastCycle = 0;
CciLogoutCallback g_pfnLogout = nullptr;
CciResponseCallback g_pfnResponse = nullptr;

// Runs an operation; a refused allocation never leaves it: it is traced and
// answered with a_fallback.
template <class R, class F>
R guarded(const char* a_strWhat, R a_fallback, F&& a_f) noexcept
{
    // Only bad_alloc is caught; as the function is noexcept, any other exception ends the program.
    // The type of a_fallback fixes R, which is why callers spell out uint32_t{...}.
    try {
        return a_f();
    } catch (const std::bad_alloc&) {
        hostTrace(TRACE_MASK_CCI, 0, "WEBCCI %s: out of memory", a_strWhat);
        return a_fallback;
    }
}

template <class F>
void guarded(const char* a_strWhat, F&& a_f) noexcept
{
    guarded(a_strWhat, 0, [&a_f]() {
        a_f();
        return 0;
    });
}

// The answer of an operation that ran out of memory: a failed parameter access.
void answerOutOfMemory(webstl::string* a_pResponse) noexcept
{
    // Writing the answer can allocate as well, hence the guard; if that fails too, the caller has
    // just the result code to go by.
    if (a_pResponse != nullptr) {
        guarded("answer", [a_pResponse]() { cciWriteResultObject(*a_pResponse, "cciResult", CCI_PARAM_FAILED); });
    }
}

}  // namespace

CciInterpreter* getCciInterpreter()
{
    return driveSide()->getDoInstance();
}

// The uses of the sequencer below test it for null, so sessions are served even without one.
// Sequencer and sessions receive *this while the interpreter is still under construction, so their
// constructors cannot count on its other members.
CciInterpreter::CciInterpreter()
    : m_pSequencer(cciMakeShared<WebCciSequencer>(kFile, __LINE__, *this)),
      m_aSessions{WebCciSession(*this), WebCciSession(*this)}
{
}

CciInterpreter::~CciInterpreter() = default;

uint32_t CciInterpreter::now()
{
    return HostTickIf().getTickMs();
}

void CciInterpreter::logTiming(const char* a_strText)
{
    hostTrace(TRACE_MASK_TIMING, kLevel, "WEBCCI [%lu] ms : %s", static_cast<unsigned long>(now() - m_unCommandStart),
              a_strText);
}

// Looks first for the session whose channel already carries the uid, then for a free one, and
// returns null when there is neither. The uid is not written here, so a free session is not yet
// bound to the client when it is returned. An empty uid matches a channel without a uid.
WebCciSession* CciInterpreter::getSession(std::string_view a_uid)
{
    for (WebCciSession& s : m_aSessions) {
        if (s.channel().getUid() == a_uid) {
            return &s;
        }
    }
    // Another client's session is never handed out: only a free one.
    const uint32_t unFirst = m_aSessions[0].isHeld() && !m_aSessions[1].isHeld() ? 1 : 0;
    // With session 0 held and session 1 not, the order is 1, 0; in all other cases it is 0, 1. A
    // held session thus comes after one that is not held, but is still given out if isFree accepts
    // it.
    for (uint32_t i = 0; i < SESSIONS; ++i) {
        WebCciSession& s = m_aSessions[(unFirst + i) % SESSIONS];
        if (s.isFree()) {
            return &s;
        }
    }
    return nullptr;
}

uint32_t CciInterpreter::lookupCommand(const char* a_strName, size_t a_unLength, uint16_t* a_punFlags)
{
    return cciLookupCommand(a_strName, a_unLength, a_punFlags);
}

// Like the other calls that just forward by uid, this does nothing when getSession returns null.
// For a uid without a session of its own it acts on the free session that getSession picks.
void CciInterpreter::setIdleFileState(std::string_view a_uid)
{
    if (WebCciSession* s = getSession(a_uid)) {
        s->state().setIdleFileState();
    }
}

void CciInterpreter::setBackupFileState(std::string_view a_uid)
{
    if (WebCciSession* s = getSession(a_uid)) {
        s->state().setBackupFileState();
    }
}

void CciInterpreter::setLoadingFileState(std::string_view a_uid)
{
    if (WebCciSession* s = getSession(a_uid)) {
        s->state().setLoadingFileState();
    }
}

void CciInterpreter::setFinishedFileState(std::string_view a_uid)
{
    if (WebCciSession* s = getSession(a_uid)) {
        s->state().setFinishedFileState();
    }
}

void CciInterpreter::addNameToPath(const char* a_strName, uint32_t a_unKind, std::string_view a_uid)
{
    if (WebCciSession* s = getSession(a_uid)) {
        s->addNameToPath(a_strName, a_unKind);
    }
}

void CciInterpreter::getUploadPath(webstl::string& a_out, std::string_view a_uid)
{
    // Without a session the path is empty. A failed allocation is only traced, and the caller gets
    // no sign of it.
    guarded("getUploadPath", [&]() {
        WebCciSession* s = getSession(a_uid);
        a_out = s != nullptr ? s->getUploadPath() : "";
    });
}

void CciInterpreter::timeStamp(std::string_view a_uid)
{
    if (WebCciSession* s = getSession(a_uid)) {
        s->state().timeStamp();
    }
}

uint32_t CciInterpreter::isRestartDone(std::string_view a_uid)
{
    // Out of memory, no session and a restart not yet done all read 0, so a polling caller simply
    // asks again.
    return guarded("isRestartDone", 0u, [&]() -> uint32_t {
        WebCciSession* s = getSession(a_uid);
        return s != nullptr && s->isRestartDone() ? 1 : 0;
    });
}

void CciInterpreter::setInfoSelector(uint32_t a_unSelector, std::string_view a_uid)
{
    if (WebCciSession* s = getSession(a_uid)) {
        s->drive().setInfoSelector(a_unSelector);
    }
}

void CciInterpreter::setNavigationGuard(uint8_t a_byMask, std::string_view a_uid)
{
    if (WebCciSession* s = getSession(a_uid)) {
        s->drive().setNavigationGuard(a_byMask);
    }
}

void CciInterpreter::setAsyncRunning(std::string_view a_uid)
{
    if (WebCciSession* s = getSession(a_uid)) {
        s->state().setAsyncRunning();
    }
}

uint32_t CciInterpreter::getLastCmdHandler(std::string_view a_uid)
{
    WebCciSession* s = getSession(a_uid);
    return s != nullptr ? s->state().getLastCmdHandler() : 0;
}

bool CciInterpreter::isInfoResult(uint32_t a_unCmdHandler, std::string_view a_uid)
{
    return getOpcodeOfHandler(a_unCmdHandler, a_uid) == CCI_OP_INFO;
}

void CciInterpreter::startPartialDownloadBackground(std::string_view a_uid)
{
    guarded("startPartialDownloadBackground", [&]() {
        if (m_pSequencer != nullptr) {
            m_pSequencer->startPartialDownloadBackground(a_uid);
        }
    });
}

void CciInterpreter::setPartialDownloadParam(CciPartialDownloadCallback a_pfnCallback)
{
    if (m_pSequencer != nullptr) {
        m_pSequencer->setPartialDownloadParam(a_pfnCallback);
    }
}

void CciInterpreter::registerLogoutCallbackFunction(CciLogoutCallback a_pfnCallback)
{
    hostTrace(TRACE_MASK_CCI, kLevel, "CciInterpreter::registerLogoutCallbackFunction");
    g_pfnLogout = a_pfnCallback;
}

void CciInterpreter::registerResponseCallbackFunction(CciResponseCallback a_pfnCallback)
{
    g_pfnResponse = a_pfnCallback;
}

void CciInterpreter::callLogoutCallback(uint32_t a_unUserIdent, std::string_view a_uid)
{
    if (g_pfnLogout != nullptr) {
        g_pfnLogout(a_unUserIdent, a_uid);
    }
}

void CciInterpreter::callResponseCallback(std::string_view a_uid)
{
    if (g_pfnResponse != nullptr) {
        g_pfnResponse(a_uid);
    }
}

void CciInterpreter::holdSession(std::string_view a_uid)
{
    if (WebCciSession* s = getSession(a_uid)) {
        s->holdSession();
    }
}

void CciInterpreter::releaseOff(std::string_view a_uid, uint16_t a_unDelay)
{
    if (WebCciSession* s = getSession(a_uid)) {
        s->releaseOff(a_unDelay);
    }
}

void CciInterpreter::updateSseTimers(std::string_view a_uid, std::string_view a_boundUid, uint32_t a_unEvent)
{
    if (WebCciSession* s = getSession(a_uid)) {
        s->updateSseTimers(a_boundUid, a_unEvent);
    }
}

void CciInterpreter::assignUid(std::string_view a_uid, std::string_view a_boundUid, uint32_t a_unUserIdent)
{
    guarded("assignUid", [&]() {
        if (WebCciSession* s = getSession(a_uid)) {
            s->assignUid(a_boundUid, a_unUserIdent);
        }
    });
}

// A handler is the session id shifted left by 8 with the job counter below it, as
// CciChannel::cmdHandlerOf builds it: session 0x12 and job 3 give 0x1203. Without a session the
// opcode is 0.
uint32_t CciInterpreter::getOpcodeOfHandler(uint32_t a_unCmdHandler, std::string_view a_uid)
{
    WebCciSession* s = getSession(a_uid);
    return s != nullptr ? s->state().getOpcodeOfHandler(a_unCmdHandler) : 0;
}

uint32_t CciInterpreter::runCommand(const CciCommand& a_command, webstl::string* a_pResponse, bool a_bForce)
{
    const uint32_t unResult = guarded("runCommand", uint32_t{CCI_PARAM_FAILED}, [&]() -> uint32_t {
        m_unCommandStart = now();
        // Tested before a session is looked up, so a running partial upload turns away the
        // commands of every client, forced ones included.
        if (m_pSequencer != nullptr && m_pSequencer->isPartialUploadRunning()) {
            if (a_pResponse != nullptr) {
                cciWriteResultObject(*a_pResponse, "cciResult", CCI_PARTIAL_UPLOAD);
            }
            return CCI_PARTIAL_UPLOAD;
        }
        logTiming("command started");
        WebCciSession* s = getSession(a_command.uid);
        if (s == nullptr) {
            // Both sessions belong to other clients.
            if (a_pResponse != nullptr) {
                cciWriteResultObject(*a_pResponse, "cciResult", CCI_NO_SLOT);
            }
            return CCI_NO_SLOT;
        }
        const uint32_t r = s->runCommand(a_command, a_pResponse, a_bForce);
        if (r == CCI_ACCEPTED && m_pSequencer != nullptr) {
            m_pSequencer->armRam2Rom(a_command);
        }
        return r;
    });
    // CCI_PARAM_FAILED is either the fallback after a failed allocation or the session's own
    // result. The test for an empty response keeps an answer that has already been written.
    if (unResult == CCI_PARAM_FAILED && a_pResponse != nullptr && a_pResponse->empty()) {
        answerOutOfMemory(a_pResponse);
    }
    return unResult;
}

uint32_t CciInterpreter::getResponse(uint32_t a_unCmdHandler, webstl::string& a_response, std::string_view a_uid,
                                     const uint16_t* a_punFilter)
{
    return guarded("getResponse", uint32_t{CCI_PARAM_FAILED}, [&]() -> uint32_t {
        logTiming("response sent");
        WebCciSession* s = getSession(a_uid);
        // A nonzero opcode means the session's state still knows the handler. Otherwise, or with
        // no session at all, the stored answers are searched.
        if (s != nullptr && s->state().getOpcodeOfHandler(a_unCmdHandler) != 0) {
            return s->getLiveResponse(a_unCmdHandler, a_response, a_uid, a_punFilter, m_fileInfo);
        }
        return writeStoredAnswer(a_unCmdHandler, a_response, a_uid);
    });
}

// Searches both sessions, not just the one getSession would pick, and passes the uid along so that
// a client gets only its own answers. A miss is also written with stored set to true, so cciResult
// is what tells a hit from a miss.
uint32_t CciInterpreter::writeStoredAnswer(uint32_t a_unCmdHandler, webstl::string& a_response, std::string_view a_uid)
{
    hostTrace(TRACE_MASK_CCI, kLevel, "writing stored response...");
    uint32_t unResult = CCI_NO_STORED;
    uint32_t unCode = 0;
    bool bFound = false;
    for (WebCciSession& s : m_aSessions) {
        if (s.recoverStored(a_unCmdHandler, a_uid, unResult, unCode)) {
            hostTrace(TRACE_MASK_CCI, kLevel, "successful!");
            bFound = true;
            break;
        }
    }
    // Reached only when neither session had a stored answer for this uid: a handler that is live
    // under another uid then gets the failure result instead of the not-stored one.
    if (!bFound) {
        for (WebCciSession& s : m_aSessions) {
            // The live answer of another client's command is not this client's to read.
            if (s.channel().getUid() != a_uid && s.state().getOpcodeOfHandler(a_unCmdHandler) != 0) {
                cciWriteResultObject(a_response, "cciResult", CCI_PARAM_FAILED);
                return CCI_PARAM_FAILED;
            }
        }
    }
    ContentJsonWriter writer;
    writer.openLevel('{', "");
    writer.writeNumberMember("cmdHandler", writer.formatUInt(a_unCmdHandler));
    writer.writeNumberMember("cciResult", writer.formatUInt(unResult));
    if (unResult == CCI_ERROR) {
        char szError[12];
        writer.writeStringMember("error", cciFormatError(szError, unCode));
    }
    writer.writeNumberMember("stored", "true");
    writer.closeLevel();
    a_response = writer.str();
    return unResult;
}

void CciInterpreter::cyclicUpdate()
{
    const uint32_t unNow = now();
    // Passes only when more than CYCLE_MS have gone by. The unsigned subtraction stays right when
    // the tick wraps: from 0xFFFFFFF0 to 0x10 it gives 32.
    if (unNow - g_unLastCycle <= CYCLE_MS) {
        return;
    }
    // Set before the work, so a cycle cut short by a failed allocation is not repeated at once;
    // what it left undone waits for the next period.
    g_unLastCycle = unNow;
    guarded("cyclicUpdate", [&]() {
        for (WebCciSession& s : m_aSessions) {
            s.tick();
            if (getSafetyState() != 0) {
                s.checkRelease();
            }
        }
        if (m_pSequencer != nullptr) {
            m_pSequencer->step();
        }
    });
}

bool CciInterpreter::needsCycles() const
{
    for (const WebCciSession& s : m_aSessions) {
        if (s.needsTicks()) {
            return true;
        }
    }
    return m_pSequencer != nullptr && m_pSequencer->busy();
}

void CciInterpreter::triggerRam2Rom()
{
    if (m_pSequencer != nullptr) {
        m_pSequencer->triggerRam2Rom();
    }
}

void CciInterpreter::enqueueRam2Rom(std::string_view a_uid)
{
    guarded("enqueueRam2Rom", [&]() {
        if (m_pSequencer != nullptr) {
            m_pSequencer->enqueueRam2Rom(a_uid);
        }
    });
}

void CciInterpreter::startRtpUpload()
{
    if (m_pSequencer != nullptr) {
        m_pSequencer->startRtpUpload();
    }
}

// The caller gives a user ident, not a uid, so getSession cannot pick the session; both get the
// ident, and logout has to judge whether it applies.
void CciInterpreter::onConnectionClosed(uint32_t a_unUserIdent)
{
    for (WebCciSession& s : m_aSessions) {
        s.logout(a_unUserIdent);
    }
}

void CciInterpreter::enqueueSafetyStart(uint32_t a_unBits, std::string_view a_uid)
{
    guarded("enqueueSafetyStart", [&]() {
        if (m_pSequencer != nullptr) {
            m_pSequencer->enqueueSafetyStart(a_unBits, a_uid);
        }
    });
}

// Reads 0 without a sequencer, which also keeps cyclicUpdate from calling checkRelease.
uint32_t CciInterpreter::getSafetyState()
{
    return m_pSequencer != nullptr ? m_pSequencer->getSafetyState() : 0;
}

uint32_t CciInterpreter::getOptimizationState()
{
    return m_pSequencer != nullptr ? m_pSequencer->getOptimizationState() : 0;
}

void CciInterpreter::enqueueOptimizationStart(std::string_view a_uid)
{
    guarded("enqueueOptimizationStart", [&]() {
        if (m_pSequencer != nullptr) {
            m_pSequencer->enqueueOptimizationStart(a_uid);
        }
    });
}

void CciInterpreter::enqueueOptimizationStop(std::string_view a_uid)
{
    guarded("enqueueOptimizationStop", [&]() {
        if (m_pSequencer != nullptr) {
            m_pSequencer->enqueueOptimizationStop(a_uid);
        }
    });
}

// Looks at the sessions alone; a busy sequencer counts in needsCycles but not here.
bool CciInterpreter::isBusy() const
{
    for (const WebCciSession& s : m_aSessions) {
        if (s.state().isActive() != 0) {
            return true;
        }
    }
    return false;
}

void CciInterpreter::setFileKind(uint32_t a_unKind, std::string_view a_uid)
{
    if (WebCciSession* s = getSession(a_uid)) {
        s->setFileKind(a_unKind);
    }
}

bool CciInterpreter::hasUploadFolder(std::string_view a_uid)
{
    return guarded("hasUploadFolder", false, [&]() {
        const WebCciSession* s = getSession(a_uid);
        return s != nullptr && s->hasUploadFolder();
    });
}

uint32_t CciInterpreter::readResponse(CciCmdArg& a_block, std::string_view a_uid)
{
    // Without a session the block is left untouched, so the result has to be tested before the
    // block is used.
    return guarded("readResponse", uint32_t{CCI_PARAM_FAILED}, [&]() -> uint32_t {
        WebCciSession* s = getSession(a_uid);
        return s != nullptr ? s->channel().readResponse(a_block, a_uid) : uint32_t{CCI_PARAM_FAILED};
    });
}

void CciInterpreter::markFailed(std::string_view a_uid)
{
    if (WebCciSession* s = getSession(a_uid)) {
        s->markResult(CCI_ERROR);
    }
}

void CciInterpreter::markDone(std::string_view a_uid)
{
    if (WebCciSession* s = getSession(a_uid)) {
        s->markResult(CCI_DONE);
    }
}

void CciInterpreter::handlePathInfo(const CciCmdArg& a_block, std::string_view a_uid)
{
    // The leading :: selects the free function; without it the name would find this member, whose
    // parameters differ.
    if (WebCciSession* s = getSession(a_uid)) {
        ::handlePathInfo(*s, a_block);
    }
}
