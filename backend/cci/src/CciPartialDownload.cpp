/*
 * Drives the path query and the partial download one state per step() call, with the caller's
 * callback deciding at the stage changes. Its answer can stop the sequence before the download or
 * keep it polling afterwards. Failures and stops go through stop(), which ends the sequence and
 * reports in one go.
 */
#include "backend/cci/src/CciPartialDownload.h"

#include "app/runtime/src/WebsrvHelp.h"
#include "backend/cci/src/CciCmdArg.h"

void CciPartialDownload::enqueueStart(std::string_view a_uid)
{
    log("\n\rCciPartialDownloadBackground::enqueueStart()");
    start(a_uid, PATH_INFO);
    m_unStart = CciInterpreter::now();
}

void CciPartialDownload::stop(uint32_t a_unEvent, uint32_t a_unValue)
{
    // Idle is set before the call, so a callback that enqueues a new start does not have its state
    // overwritten.
    m_unState = STATE_IDLE;
    m_pfnCallback(a_unEvent, a_unValue);
}

void CciPartialDownload::step()
{
    // Without a callback the state is kept, so a queued start waits until setCallback() has
    // supplied one.
    if (m_pfnCallback == nullptr || m_unState < PATH_INFO || m_unState > FINAL_POLL) {
        return;
    }
    CciCmdArg block;
    switch (m_unState) {
    case PATH_INFO:
        logState("Pathinfo ENQUEUED");
        if (run(CCI_OP_PATH_INFO) == CCI_ACCEPTED) {
            m_unState = PROCESS_PATH;
        } else {
            log("\n\rCould not start pathinfo");
            stop(EVENT_PATH_FAILED, 0);
        }
        break;
    case PROCESS_PATH:
        logState("COMMAND1");
        read(block);
        timeStamp();
        if (block.isDone()) {
            log("Path will be processed");
            // The path must be processed before the callback hears EVENT_PATH_READY, since the
            // file is to be at that path when it answers.
            m_interpreter.handlePathInfo(block, m_uid);
            if (m_pfnCallback(EVENT_PATH_READY, 0) != 0) {
                stop(EVENT_STOPPED, 0);
            } else {
                log("Partial download will be called");
                if (run(CCI_OP_PARTIAL_DOWNLOAD) == CCI_ACCEPTED) {
                    m_unState = WAIT_DOWNLOAD;
                } else {
                    log("\n\rCould not start partial download");
                    stop(EVENT_FAILED, 0);
                }
            }
        } else if (block.isError()) {
            stop(EVENT_PATH_FAILED, block.getArg(0));
        }
        break;
    case WAIT_DOWNLOAD:
        logState("waiting for Partial download finishing");
        read(block);
        if (block.isBusy()) {
            log("..waiting for finishing second command");
            break;
        }
        log("..finished, go to idle");
        if (block.isDone()) {
            m_unState = STATE_IDLE;
            // Only the answer 2 leads to FINAL_POLL; any other leaves the state idle.
            if (m_pfnCallback(EVENT_FINISHED, 0) == ASK_AGAIN) {
                m_unState = FINAL_POLL;
            }
            // The unsigned difference survives a counter wrap: from 0xFFFFFFF0 to 0x10 gives 32.
            hostTrace(TRACE_MASK_CCI, 4, "\n\rWEBCCI CciPartialDownload Total time: %lu",
                      static_cast<unsigned long>(CciInterpreter::now() - m_unStart));
        } else if (block.isError()) {
            log("\n\rinternal error at Partial download");
            stop(EVENT_FAILED, block.getArg(0));
        }
        break;
    case FINAL_POLL:
        if (m_pfnCallback(EVENT_FINAL_POLL, 0) == 0) {
            log("going idle");
            m_unState = STATE_IDLE;
        }
        break;
    default: break;
    }
}
