// The partial upload of the "RUVO_RTP" group after the first remote request:
// once the drive's state can be read, the drive writes the group's
// command-data file and its role records go to the role table. While it runs
// every other command is refused.
#pragma once

#include "backend/cci/src/CciSequenceBase.h"

class CciPartialUpload : public CciSequenceBase {
public:
    static constexpr uint16_t PARAM_DEVICE_STATE = 3989;
    static constexpr const char* GROUP = "RUVO_RTP";

    explicit CciPartialUpload(CciInterpreter& a_interpreter) : CciSequenceBase(a_interpreter, "WEBCCI ") {}

    void startRtpUpload() { m_unState = WAIT_DRIVE; }
    bool isRunning() const { return m_unState == STARTED || m_unState == WAIT_UPLOAD; }
    void step();

private:
    enum : uint32_t { WAIT_DRIVE = 1, STARTED = 2, WAIT_UPLOAD = 3 };
    void readRoles(const CciCmdArg& a_block);

    uint32_t m_unReadCount = 0;
};
