// Finishing the safety commissioning: acknowledge the safety data, leave the
// safety commissioning mode, then either release commissioning control or
// (safety bit 2) warm-start the drive and, once it is ready again, enter the
// safety commissioning mode anew.
#pragma once

#include "backend/cci/src/CciSequenceBase.h"

class CciSafetySequence : public CciSequenceBase {
public:
    static constexpr uint32_t BIT_WARM_START = 0x4;

    explicit CciSafetySequence(CciInterpreter& a_interpreter) : CciSequenceBase(a_interpreter, "WEBCCI Safety state: ")
    {
    }

    void enqueueStart(uint32_t a_unBits, std::string_view a_uid);
    // One step while the state is above 1.
    void step();

private:
    enum : uint32_t {
        ACK_DATA = 2,
        START_SAFETY = 3,
        LEAVE_COMMISSIONING = 4,
        RELEASE_CONTROL = 5,
        WARM_START = 6,
        WAIT_RESTART = 7,
        FINISHING = 8,
    };

    uint32_t m_unBits = 0;
};
