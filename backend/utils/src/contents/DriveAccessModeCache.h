// The drive access mode the status answers and the language cookie consult:
// 0 the device state cannot be read (answer 0) or the drive object 2 module
// selection cannot, 1 a module is selected, 2 the drive is not ready (p3989
// not 800), 3 the device state read failed otherwise, 4 ready without module.
// The kept value never leaves 4, so the mode is read anew on every ask.
#pragma once

#include <cstdint>

class DriveAccessModeCache {
public:
    static constexpr uint16_t MODE_READ_NOW = 4;

    static uint16_t& instance();
    static uint16_t get();
    static bool isMode1() { return get() == 1; }

private:
    static uint16_t readMode();
};
