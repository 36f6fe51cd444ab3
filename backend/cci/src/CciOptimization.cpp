/*
 * Walks one client's drive commands through a state machine in which each step() call handles a
 * single state. One state starts a command, and the state after it reads the answer and stays put
 * while that is busy. Start and stop enter the same machine at different states, and an error
 * after Get Master Control leads the start path into the tail of the stop path. m_bError carries
 * that error to the last state.
 */
#include "backend/cci/src/CciOptimization.h"

#include "app/runtime/src/WebsrvHelp.h"
#include "app/websrv2/src/DriveSideIf.h"
#include "backend/cci/src/CciCmdArg.h"
#include "backend/cci/src/CciInterpreter.h"

void CciOptimization::enqueueStart(std::string_view a_uid)
{
    log("CciOptimization::enqueueStart()");
    start(a_uid, FINISH_COMMISSIONING);
    // Clearing the flag keeps an earlier run's error from turning this run into a failure in
    // FINISHING.
    m_bError = false;
}

void CciOptimization::enqueueStop(std::string_view a_uid)
{
    log("CciOptimization::enqueueStop()");
    start(a_uid, RELEASE_CONTROL);
    m_bError = false;
}

void CciOptimization::startOrFail(uint32_t a_unOpcode, const char* a_strMode, uint32_t a_unNext,
                                  const char* a_strFailure)
{
    // Accepted means only that the command was started; its outcome is read in the state a_unNext.
    if (run(a_unOpcode, a_strMode) == CCI_ACCEPTED) {
        m_unState = a_unNext;
    } else {
        if (a_strFailure != nullptr) {
            log(a_strFailure);
        }
        fail();
    }
}

void CciOptimization::step()
{
    CciCmdArg block;
    switch (m_unState) {
    case FINISH_COMMISSIONING: {
        logState("FINISHING ENQUEUED");
        uint32_t unIdentified = 0;
        // Bit 0 of the value picks the command: 3 & 1 is 1 and leads to CMI_DRV_START, 2 & 1 is 0
        // and leads to CMI_DRV_CALC_MOT. A failed read must end the sequence, or the preset 0
        // would pick the calculation.
        if (driveSide()->params().getValue(1, PARAM_IDENTIFICATION, 0, unIdentified,
                                                           DriveParamsIf::accessWord(m_uid)) != WEB_ACC_OK) {
            fail();
        } else if ((unIdentified & 0x1) != 0) {
            log("CMI_DRV_START with argument 0 will be called");
            startOrFail(CCI_OP_CMI_DRV_START, "0", GET_CONTROL, "Could not finish optimization");
        } else {
            log("CMI_DRV_CALC_MOT with argument 11 will be called");
            startOrFail(CCI_OP_CMI_DRV_CALC_MOT, "11", GET_CONTROL, "Could not finish optimization");
        }
        break;
    }
    case GET_CONTROL:
        logState("COMMAND1");
        read(block);
        timeStamp();
        if (block.isBusy()) {
            log("waiting for CCI to finish");
            break;
        }
        log(":Get Master Control will be called");
        if (run(CCI_OP_GET_CONTROL) == CCI_ACCEPTED) {
            m_interpreter.holdSession(m_uid);
            m_unState = START_FINISHING;
        } else {
            log("Could not start Get Master Control");
            fail();
        }
        break;
    case START_FINISHING:
        logState("OPT_START_FINISHING");
        read(block);
        if (block.isBusy()) {
            log("..waiting for finishing second command");
        } else if (block.isError()) {
            log("internal error at GET_MASTER_CONTROL -> go back to commissioning mode");
            // The commands that follow may all succeed, so the flag has to keep this error until
            // FINISHING.
            m_bError = true;
            m_unState = START_COMMISSIONING;
        } else {
            log("..finished, go to idle");
            done();
        }
        break;
    case RELEASE_CONTROL:
        logState("FINISHING ENQUEUED");
        log("RELEASE_CONTROL will be called");
        startOrFail(CCI_OP_RELEASE_CONTROL, nullptr, START_COMMISSIONING, "Could start RELEASE_CONTROL");
        break;
    case START_COMMISSIONING:
        logState("COMMAND2");
        read(block);
        timeStamp();
        if (block.isBusy()) {
            log("waiting for CCI to finish");
            break;
        }
        log(":CMI_DRV_START will be called");
        startOrFail(CCI_OP_CMI_DRV_START, "1", CHECK_COMMISSIONING, nullptr);
        break;
    case CHECK_COMMISSIONING:
        logState("COMMAND3");
        read(block);
        timeStamp();
        // Mode 1 gets one fallback, mode 10, whose answer is judged in FINISHING. If mode 1
        // succeeded, FINISHING reads the answer of mode 1 again.
        if (block.isError()) {
            log(":CMI_DRV_START(1) failed, call it with 10");
            startOrFail(CCI_OP_CMI_DRV_START, "10", FINISHING, "Could not start CMI_DRV_START(10)");
        } else if (!block.isBusy()) {
            log("CMI_DRV_START(1) finished");
            m_unState = FINISHING;
        } else {
            log("waiting for CMI_DRV_START(1) to finish");
        }
        break;
    case FINISHING:
        logState("FINISHING");
        read(block);
        if (block.isBusy()) {
            log("..waiting for finishing second command");
            break;
        }
        log("..finished, go to idle");
        // done() has to come first because it sets the state to idle, which the two checks below
        // may overwrite. An earlier error changes only the state; an error in this last answer
        // also marks the session failed.
        done();
        if (m_bError) {
            m_unState = STATE_FAILED;
        }
        if (block.isError()) {
            fail();
        }
        break;
    // A step in STATE_FAILED lands here too and turns it into STATE_IDLE, after which stateCode()
    // no longer tells of the failure.
    default:
        logState("IDLE");
        m_unState = STATE_IDLE;
        break;
    }
}
