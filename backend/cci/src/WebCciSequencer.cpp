/*
 * Carries out follow-up work for the drive in small portions, so that a cycle never has to wait
 * for a whole sequence. Callers queue a start or a save through the enqueue and trigger methods,
 * and step() then moves the pending work on. The save keeps its own state in m_ram2Rom: a reset or
 * restart command arms it, triggerRam2Rom turns that into a request, and stepRam2Rom sends it. The
 * sequences keep their state themselves and are asked for it before each step.
 */
#include "backend/cci/src/WebCciSequencer.h"

#include "app/runtime/src/HostDeviceIdentityIf.h"
#include "app/runtime/src/HostDeviceStateIf.h"
#include "app/runtime/src/WebsrvHelp.h"
#include "backend/cci/src/CciOptimization.h"
#include "backend/cci/src/CciPartialDownload.h"
#include "backend/cci/src/CciPartialUpload.h"
#include "backend/cci/src/CciSafetySequence.h"

namespace {

constexpr const char* kFile = "/backend/cci/src/webccisequencer";

}  // namespace

WebCciSequencer::WebCciSequencer(CciInterpreter& a_interpreter)
    : m_interpreter(a_interpreter),
      m_pSafety(cciMakeShared<CciSafetySequence>(kFile, __LINE__, a_interpreter)),
      m_pOptimization(cciMakeShared<CciOptimization>(kFile, __LINE__, a_interpreter)),
      m_pPartialDownload(cciMakeShared<CciPartialDownload>(kFile, __LINE__, a_interpreter)),
      m_pPartialUpload(cciMakeShared<CciPartialUpload>(kFile, __LINE__, a_interpreter))
{
}

WebCciSequencer::~WebCciSequencer() = default;

// The model is asked for at each call; as long as the identity is unavailable the answer is 0, as
// on another model.
uint32_t WebCciSequencer::getOptimizationState()
{
    HostDeviceIdentityIf identity;
    if (m_pOptimization == nullptr || !identity.isAvailable() || identity.isW333() == 0) {
        return 0;
    }
    return m_pOptimization->stateCode();
}

uint32_t WebCciSequencer::getSafetyState()
{
    return m_pSafety != nullptr ? m_pSafety->stateCode() : 0;
}

void WebCciSequencer::enqueueSafetyStart(uint32_t a_unBits, std::string_view a_uid)
{
    if (m_pSafety != nullptr) {
        m_pSafety->enqueueStart(a_unBits, a_uid);
    }
}

void WebCciSequencer::enqueueOptimizationStart(std::string_view a_uid)
{
    if (m_pOptimization != nullptr) {
        m_pOptimization->enqueueStart(a_uid);
    }
}

void WebCciSequencer::enqueueOptimizationStop(std::string_view a_uid)
{
    if (m_pOptimization != nullptr) {
        m_pOptimization->enqueueStop(a_uid);
    }
}

void WebCciSequencer::startPartialDownloadBackground(std::string_view a_uid)
{
    if (m_pPartialDownload != nullptr) {
        m_pPartialDownload->enqueueStart(a_uid);
    }
}

void WebCciSequencer::setPartialDownloadParam(CciPartialDownloadCallback a_pfnCallback)
{
    if (m_pPartialDownload != nullptr) {
        m_pPartialDownload->setCallback(a_pfnCallback);
    }
}

// Has an effect only after armRam2Rom: with no save armed, or one already requested or started,
// the state stays as it is.
void WebCciSequencer::triggerRam2Rom()
{
    if (m_ram2Rom.unState == CciRam2Rom::ARMED) {
        m_ram2Rom.unState = CciRam2Rom::REQUESTED;
    }
}

// Other opcodes leave an earlier armed save untouched. The uid is copied because the save goes out
// in a later cycle, when the request's text may be gone.
void WebCciSequencer::armRam2Rom(const CciCommand& a_command)
{
    switch (a_command.unOpcode) {
    case CCI_OP_RESET_TO_DEFAULTS:
    case CCI_OP_RESTART_FROM_FILE:
    case CCI_OP_RESTART_FROM_PS:
    case CCI_OP_RESET_SAFETY_TO_DEFAULT:
        m_ram2Rom.uid.assign(a_command.uid.data(), a_command.uid.size());
        m_ram2Rom.unState = CciRam2Rom::ARMED;
        break;
    default: break;
    }
}

// Skips the arming. There is room for one save, so a second call before the next step replaces the
// uid of the first.
void WebCciSequencer::enqueueRam2Rom(std::string_view a_uid)
{
    m_ram2Rom.uid.assign(a_uid.data(), a_uid.size());
    m_ram2Rom.unState = CciRam2Rom::REQUESTED;
}

void WebCciSequencer::startRtpUpload()
{
    if (m_pPartialUpload != nullptr) {
        m_pPartialUpload->startRtpUpload();
    }
}

bool WebCciSequencer::isPartialUploadRunning()
{
    return m_pPartialUpload != nullptr && m_pPartialUpload->isRunning();
}

void WebCciSequencer::stepRam2Rom()
{
    if (m_ram2Rom.unState != CciRam2Rom::REQUESTED) {
        return;
    }
    hostTrace(TRACE_MASK_CCI, 4, "WEBCCI Starting RAM2ROM.. ");
    CciCommand command;
    command.unOpcode = CCI_OP_SAVE_ALL_PARAMETERS;
    // The command only views the stored uid, so m_ram2Rom.uid must not change until runCommand
    // returns.
    command.uid = m_ram2Rom.uid;
    // Refused (no slot, parameter error): tried again at the next step.
    if (m_interpreter.runCommand(command, nullptr, true) == CCI_ACCEPTED) {
        hostTrace(TRACE_MASK_CCI, 4, "OK");
        m_ram2Rom.unState = CciRam2Rom::STARTED;
    }
}

// Has to follow the conditions in step(): work missing here could be left without cycles. An armed
// save does not count, since it still waits for its trigger.
bool WebCciSequencer::busy() const
{
    return m_ram2Rom.unState == CciRam2Rom::REQUESTED ||
           (m_pSafety != nullptr && m_pSafety->state() > CciSequenceBase::STATE_FAILED) ||
           (m_pPartialDownload != nullptr && m_pPartialDownload->state() != CciSequenceBase::STATE_IDLE) ||
           (m_pPartialUpload != nullptr && m_pPartialUpload->state() != CciSequenceBase::STATE_IDLE);
}

void WebCciSequencer::step()
{
    HostDeviceStateIf deviceState;
    // Only the save waits for the device; a request made earlier stays pending, and busy() stays
    // true meanwhile.
    if (deviceState.isAvailable() && deviceState.getSmgState() >= DEVICE_READY) {
        stepRam2Rom();
    }
    if (m_pSafety != nullptr && m_pSafety->state() > CciSequenceBase::STATE_FAILED) {
        m_pSafety->step();
    }
    if (m_pPartialDownload != nullptr && m_pPartialDownload->state() != CciSequenceBase::STATE_IDLE) {
        m_pPartialDownload->step();
    }
    // Checked after the safety sequence had its step, so the upload can go on in the same cycle in
    // which that sequence ends.
    if (getSafetyState() != CciSequenceBase::CODE_RUNNING && m_pPartialUpload != nullptr &&
        m_pPartialUpload->state() != CciSequenceBase::STATE_IDLE) {
        m_pPartialUpload->step();
    }
}
