// The drive at a glance, as the status pages poll it and the status events
// push it: operating display, user lists (r7878, r7879), alarm counts, first
// commissioning, RAM-to-ROM save, and in the full form the control and
// commissioning locks, a running drive command, the motor state and the
// automatic save. Every member is bare; a member whose read fails is left out.
#pragma once

#include <cstdint>
#include <string_view>

#include "backend/utils/src/contents/ContentBase.h"
#include "backend/utils/src/contents/ContentIf.h"

// Counts the drive's faults (p945 and p60045, indices 0 to 7) and warnings
// (p2122 entries whose time removed, p2125, is 0), each modulo 256.
class AlarmCounter {
public:
    explicit AlarmCounter(DriveParamsIf* a_pParams) : m_pParams(a_pParams) {}
    uint16_t countFaults(uint32_t a_unAccess);
    uint16_t countWarnings(uint32_t a_unAccess);

private:
    DriveParamsIf* m_pParams;
};

// The short form: dvcOpstate, r7878, r7879, warningCount, faultCount,
// isFirstComissioning, isRamToRomPossible, cert.
class ContentGeneralSysInfo : public ContentBase, public ContentIf {
public:
    char* createContent(std::string_view a_secToken) override;
};

// The full form: dvcOpstate, r7878, r7879, warningCount, faultCount,
// isFirstComissioning, isRamToRomPossible, control, commissioningLock, cci,
// motorState, cert, autoSave. a_base supplies the parameter manager.
char* createGeneralSysInfoJson(ContentBase& a_base, uint16_t a_unMotorState, std::string_view a_secToken);
