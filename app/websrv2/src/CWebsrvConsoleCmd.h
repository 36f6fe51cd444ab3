// The console command "websrv": "websrv hr_tracelevel <0..12>" sets the
// library's log threshold.
#pragma once

#include <cstdint>

#include "app/runtime/api/HostApplication.h"

class CWebsrvConsoleCmd : public CHostConsoleCommand {
public:
    static constexpr const char* NAME = "websrv";
    // Log thresholds of the levels 0 to 12.
    static constexpr uint32_t TraceLevelTable[13] = {0, 100, 300, 500, 550, 600, 700, 800, 900, 950, 1000, 1100, 2048};

    uint32_t execute(const HostConsoleArgs* a_pArgs) override;
};
