/*
 * Holds the last result, opcode, handler, file state and activity time of a command session and
 * answers questions from them. The result doubles as the slot marker: CCI_NO_SLOT means there is
 * no slot, and any other value means there is one. The time stamp is what isTimeOut measures from,
 * so whoever counts something as activity has to renew it.
 */
#include "backend/cci/src/WebCciSessionState.h"

#include "app/runtime/src/HostTickIf.h"
#include "app/runtime/src/WebsrvHelp.h"
#include "backend/cci/src/CciTypes.h"

namespace {

constexpr uint32_t kLevel = 4;

}  // namespace

uint32_t WebCciSessionState::isActive() const
{
    // A final result is not enough on its own: CCI_DONE with FILE_LOADING still returns 1, because
    // the transfer goes on after the command.
    const bool bFinal = m_unResult == CCI_ERROR || m_unResult == CCI_DONE || m_unResult == CCI_ACCEPTED ||
                        m_unResult == CCI_NO_SLOT || m_unResult == CCI_FILE;
    return bFinal && m_unFileState == FILE_IDLE ? 0 : 1;
}

void WebCciSessionState::resetResult()
{
    m_unResult = CCI_NO_SLOT;
    m_unFileState = FILE_IDLE;
}

uint32_t WebCciSessionState::now()
{
    return HostTickIf().getTickMs();
}

void WebCciSessionState::timeStamp()
{
    m_unTimeStamp = now();
    hostTrace(TRACE_MASK_CCI, kLevel, "timeStamp(%lu)", static_cast<unsigned long>(m_unTimeStamp));
}

uint32_t WebCciSessionState::getOpcodeOfHandler(uint32_t a_unCmdHandler) const
{
    // While an asynchronous command runs, any handler number gets the stored opcode; without a
    // slot even the matching one gets 0.
    return (a_unCmdHandler == m_unCmdHandler || m_bAsync) && hasSlot() ? m_unOpcode : 0;
}

void WebCciSessionState::changeFileState(uint32_t a_unState, const char* a_strTrace)
{
    hostTrace(TRACE_MASK_CCI, kLevel, "%s", a_strTrace);
    m_unFileState = a_unState;
    // Going idle also completes the command. The slot test matters, since writing CCI_DONE over
    // CCI_NO_SLOT would make hasSlot true for a session without one.
    if (a_unState == FILE_IDLE && hasSlot()) {
        m_unResult = CCI_DONE;
    }
    timeStamp();
}

void WebCciSessionState::setLoadingFileState()
{
    changeFileState(FILE_LOADING, "WEBCCI setLoadingFileState");
}

void WebCciSessionState::setIdleFileState()
{
    changeFileState(FILE_IDLE, "WEBCCI setIdleFileState");
}

void WebCciSessionState::setBackupFileState()
{
    changeFileState(FILE_BACKUP, "WEBCCI setBackupFileState");
}

void WebCciSessionState::setFinishedFileState()
{
    changeFileState(FILE_FINISHED, "WEBCCI setsetFinishedFileState");
}

void WebCciSessionState::setPathInfoFileState()
{
    hostTrace(TRACE_MASK_CCI, kLevel, "WEBCCI fileState = PATHINFO");
    // Set directly rather than through changeFileState, so neither the result nor the time stamp
    // changes.
    m_unFileState = FILE_PATH_INFO;
}

bool WebCciSessionState::hasSlot() const
{
    return m_unResult != CCI_NO_SLOT;
}

bool WebCciSessionState::isTimeOut(uint32_t a_unMs)
{
    // The unsigned difference stays right when the tick wraps: from 0xFFFFFF00 to 0x100 it is
    // 0x200, or 512 ms.
    const uint32_t unElapsed = now() - m_unTimeStamp;
    hostTrace(TRACE_MASK_CCI, kLevel, "isTimeOut( %lu )",
              static_cast<unsigned long>(unElapsed < a_unMs ? a_unMs - unElapsed : 0));
    // Renewing the stamp before the comparison below restarts the quiet time on each call while
    // the command runs.
    if (m_bAsync) {
        hostTrace(TRACE_MASK_CCI, kLevel, " - async command running");
        timeStamp();
    }
    // Strictly more: with a limit of 2000, an elapsed 2000 ms is no timeout yet and 2001 ms is.
    return now() - m_unTimeStamp > a_unMs;
}

void WebCciSessionState::storeCmdSettings(uint32_t a_unOpcode, uint32_t a_unCmdHandler)
{
    m_unOpcode = a_unOpcode;
    m_unCmdHandler = a_unCmdHandler;
}
