/*
 * Acknowledges the safety data and leaves commissioning mode, then takes one of two branches
 * chosen by the stored bits. One releases commissioning control; the other passes through warm
 * start, restart and a new safety start. Both meet in FINISHING. Each step() call handles one
 * state, and waiting means leaving the state unchanged until the next call.
 */
#include "backend/cci/src/CciSafetySequence.h"

#include "app/runtime/src/WebsrvHelp.h"
#include "backend/cci/src/CciCmdArg.h"
#include "backend/cci/src/CciInterpreter.h"

void CciSafetySequence::enqueueStart(uint32_t a_unBits, std::string_view a_uid)
{
    // Only the low byte is kept: 0x104 becomes 0x04, which still asks for the warm start.
    m_unBits = a_unBits & 0xFF;
    start(a_uid, ACK_DATA);
}

void CciSafetySequence::step()
{
    CciCmdArg block;
    switch (m_unState) {
    case ACK_DATA:
        logState("CCI_SAFETY_ENQUEUED - SF_ACK_DATA");
        timeStamp();
        // A refused acknowledgement ends the sequence without marking the session.
        m_unState = run(CCI_OP_SF_ACK_DATA) == CCI_ACCEPTED ? uint32_t{LEAVE_COMMISSIONING} : uint32_t{STATE_FAILED};
        break;
    case START_SAFETY:
        logState("CCI_SAFETY_START_ENQUEUED");
        if (run(CCI_OP_CMI_DRV_START, "95") == CCI_ACCEPTED) {
            m_unState = FINISHING;
        } else {
            log("Could not start safety");
            fail();
        }
        break;
    case LEAVE_COMMISSIONING:
        logState("CMI_DRV_START with argument 0 will be called");
        read(block);
        timeStamp();
        // The acknowledgement must have ended before the next command is started.
        if (block.isBusy()) {
            break;
        }
        if (run(CCI_OP_CMI_DRV_START, "0") == CCI_ACCEPTED) {
            hostTrace(TRACE_MASK_CCI, 4, "Safetybits = %x", m_unBits);
            // Bits 0x6 & 0x4 give 4 and take the warm start; 0x3 & 0x4 give 0 and take the
            // release.
            if ((m_unBits & BIT_WARM_START) != 0) {
                log("Warmstart will be started");
                m_unState = WARM_START;
            } else {
                log("Skipping warmstart");
                m_unState = RELEASE_CONTROL;
            }
        } else {
            log("Could not finish safety");
            fail();
        }
        break;
    case RELEASE_CONTROL: {
        logState("COMMAND2");
        if (!deviceReady()) {
            break;
        }
        log(":Release commissioning control!");
        const uint32_t unResult = run(CCI_OP_RELEASE_CMS_CTRL);
        // This runs after every attempt, whatever the result, so a retry repeats it.
        m_interpreter.releaseOff(m_uid, 0);
        // A failed parameter access keeps the state, so the next step tries again; other refusals
        // end the sequence.
        if (unResult == CCI_PARAM_FAILED) {
            log("cannot write CCI param, try again..");
        } else if (unResult == CCI_ACCEPTED) {
            m_unState = FINISHING;
        } else {
            log("Could not start release commissioning control");
            fail();
        }
        break;
    }
    case WARM_START:
        logState("COMMAND3");
        // The fatal state has to be tested before readiness: its value 1 is below 800, so
        // deviceReady() alone would keep the sequence waiting here.
        if (deviceState() == DEVICE_FATAL) {
            log("Fatal error!");
            fail();
            break;
        }
        if (!deviceReady()) {
            break;
        }
        read(block);
        timeStamp();
        if (block.isBusy()) {
            break;
        }
        log(":Warmstart");
        if (run(CCI_OP_WARM_START) == CCI_ACCEPTED) {
            m_unState = WAIT_RESTART;
        } else {
            log("Could not initiate warmstart");
            fail();
        }
        break;
    case WAIT_RESTART:
        logState("waiting for restarting safety");
        // The answer is not read until the device state is back at 800 or more; at 799 the step
        // still waits.
        if (!deviceReady()) {
            break;
        }
        log("drive state is READY!");
        read(block);
        if (block.isError()) {
            fail();
        } else if (!block.isBusy()) {
            log("..restart safety");
            m_unState = START_SAFETY;
        }
        break;
    case FINISHING:
        logState("FINISHING");
        read(block);
        if (block.isBusy()) {
            log("..waiting for finishing Safety");
        } else {
            log("..finished, go to idle");
            done();
        }
        break;
    // STATE_FAILED also falls through to here, so one more step replaces it with idle.
    default:
        logState("IDLE");
        m_unState = STATE_IDLE;
        break;
    }
}
