/*
 * Waits for a readable drive, starts the group upload and loads the resulting file once the drive
 * reports it done. The wait repeats with each step(), whereas an upload that has started gets one
 * attempt: success and error both end in idle. The file is loaded before the state changes.
 */
#include "backend/cci/src/CciPartialUpload.h"

#include "app/runtime/src/CFsApi.h"
#include "app/runtime/src/WebsrvHelp.h"
#include "app/websrv2/src/DriveSideIf.h"
#include "backend/cci/src/CciArguments.h"
#include "backend/cci/src/CciCmdArg.h"
#include "backend/cci/src/CciInterpreter.h"
#include "backend/cci/src/WebCciSessionDrv.h"
#include "backend/utils/src/base/WebAcxFile.h"
#include "backend/utils/src/contents/CAcxContentHandlerRtp.h"

void CciPartialUpload::step()
{
    CciCmdArg block;
    switch (m_unState) {
    case WAIT_DRIVE: {
        uint16_t unDeviceState = 0;
        // Only the success of the read counts; the device state itself is not evaluated.
        if (driveSide()->params().readValue(1, PARAM_DEVICE_STATE, 0, unDeviceState) == WEB_ACC_OK) {
            ++m_unReadCount;
        }
        if (m_unReadCount == 0) {
            break;
        }
        // A refused start leaves the state at WAIT_DRIVE, and with the count back at 0 the next
        // attempt needs another successful read.
        m_unReadCount = 0;
        log("Starting partial upload.. ");
        if (run(CCI_OP_PARTIAL_UPLOAD, nullptr, GROUP) == CCI_ACCEPTED) {
            log("OK");
            m_unState = WAIT_UPLOAD;
        }
        break;
    }
    case WAIT_UPLOAD:
        logState("Waiting for Partial upload finishing");
        read(block);
        if (block.isBusy()) {
            break;
        }
        log("..finished, go to idle");
        if (block.isDone()) {
            log("Partial upload OK");
            readRoles(block);
        } else if (block.isError()) {
            log("Internal error at Partial upload");
        }
        m_unState = STATE_IDLE;
        break;
    default: break;
    }
}

void CciPartialUpload::readRoles(const CciCmdArg& a_block)
{
    char szDrive[WebCciSessionDrv::INFO_TEXT_MAX + 1];
    CciCmdArgReader(a_block).text(szDrive, 0, WebCciSessionDrv::INFO_TEXT_MAX);
    char szPath[WebCciSession::UPLOAD_PATH_MAX + 1] = {};
    if (!repairPath(szDrive, szPath, sizeof(szPath))) {
        log("CCI error: empty partial upload acx path");
        return;
    }
    // The file is opened here just to learn its size, the first guess for the buffer.
    const WEBFSHANDLE hFile = CFsApi::fsFopen(szPath, "r");
    if (hFile == WEBFS_INVALID_HANDLE) {
        return;
    }
    CFsApi::fsSeek(hFile, 0, SEEK_END);
    const int64_t llSize = CFsApi::fsTell(hFile);
    CFsApi::fsClose(hFile);
    // The limit of 2147483647 lets the first doubling still fit in 32 bits.
    if (llSize <= 0 || llSize > UINT32_MAX / 2) {
        return;
    }
    // The payload is smaller than the file, so doubling ends.
    for (uint32_t unSize = static_cast<uint32_t>(llSize);; unSize *= 2) {
        // Each pass loads the whole file again into a new handler: a full buffer at 1000 leads to
        // 2000, then 4000. Past UINT32_MAX / 2 the loop ends, as another doubling would overflow.
        CAcxContentHandlerRtp handler(unSize);
        WebAcxFile file(szPath, true);
        file.load(handler);
        if (!handler.bufferFull() || unSize > UINT32_MAX / 2) {
            break;
        }
    }
}
