// The motor optimisation: leave commissioning or calculate the motor data,
// take master control, and on stop release it and restart commissioning.
// Nothing starts or steps it in this system (kept dormant, as the
// sequencer's order leaves it).
#pragma once

#include "backend/cci/src/CciSequenceBase.h"

class CciOptimization : public CciSequenceBase {
public:
    static constexpr uint16_t PARAM_IDENTIFICATION = 3925;

    explicit CciOptimization(CciInterpreter& a_interpreter)
        : CciSequenceBase(a_interpreter, "WEBCCI Optimization state: ")
    {
    }

    void enqueueStart(std::string_view a_uid);
    void enqueueStop(std::string_view a_uid);
    void step();

private:
    enum : uint32_t {
        FINISH_COMMISSIONING = 2,
        GET_CONTROL = 3,
        START_FINISHING = 4,
        RELEASE_CONTROL = 5,
        START_COMMISSIONING = 6,
        CHECK_COMMISSIONING = 7,
        FINISHING = 8,
    };
    void startOrFail(uint32_t a_unOpcode, const char* a_strMode, uint32_t a_unNext, const char* a_strFailure);

    bool m_bError = false;
};
