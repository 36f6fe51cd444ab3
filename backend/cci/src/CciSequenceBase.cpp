/*
 * Gives the sequences their common link to the interpreter: commands, answers, time stamps and end
 * marks all go out under the uid stored by start(). A derived step() moves m_unState itself and
 * ends through fail() or done().
 */
#include "backend/cci/src/CciSequenceBase.h"

#include <cstring>

#include "app/runtime/src/WebsrvHelp.h"
#include "app/websrv2/src/DriveSideIf.h"
#include "backend/cci/src/CciInterpreter.h"

namespace {

constexpr uint32_t kLevel = 4;

CciArgText textOf(const char* a_str)
{
    // The null test keeps strlen from being called on a missing text.
    return a_str != nullptr ? CciArgText{a_str, static_cast<uint32_t>(std::strlen(a_str))} : CciArgText{};
}

}  // namespace

uint32_t CciSequenceBase::stateCode() const
{
    // The codes are not the state numbers: state 0 gives 2, state 1 gives 1 and state 5 gives 0.
    return m_unState == STATE_IDLE ? CODE_IDLE : m_unState == STATE_FAILED ? CODE_FAILED : CODE_RUNNING;
}

void CciSequenceBase::start(std::string_view a_uid, uint32_t a_unState)
{
    m_uid.assign(a_uid.data(), a_uid.size());
    m_unState = a_unState;
}

uint32_t CciSequenceBase::run(uint32_t a_unOpcode, const char* a_strMode, const char* a_strText0)
{
    // The mode travels in slot 2 and the other text in slot 0; slot 1 stays empty.
    const CciArgText texts[CCI_TEXT_COUNT] = {textOf(a_strText0), {}, textOf(a_strMode)};
    CciCommand command;
    command.unOpcode = a_unOpcode;
    command.pTexts = a_strMode != nullptr || a_strText0 != nullptr ? texts : nullptr;
    command.uid = m_uid;
    return m_interpreter.runCommand(command, nullptr, true);
}

uint32_t CciSequenceBase::read(CciCmdArg& a_block)
{
    return m_interpreter.readResponse(a_block, m_uid);
}

void CciSequenceBase::timeStamp()
{
    m_interpreter.timeStamp(m_uid);
}

void CciSequenceBase::fail()
{
    m_unState = STATE_FAILED;
    m_interpreter.markFailed(m_uid);
}

void CciSequenceBase::done()
{
    // A caller that wants another end state must set it after this call.
    m_unState = STATE_IDLE;
    m_interpreter.markDone(m_uid);
}

uint32_t CciSequenceBase::deviceState()
{
    return driveSide()->getSmgState();
}

void CciSequenceBase::logState(const char* a_strName) const
{
    hostTrace(TRACE_MASK_CCI, kLevel, "%s%s", m_strPrefix, a_strName);
}

void CciSequenceBase::log(const char* a_strText) const
{
    hostTrace(TRACE_MASK_CCI, kLevel, "%s", a_strText);
}
