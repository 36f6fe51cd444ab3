// What a loadable module exports for the runtime's loader: three records, each
// opening with its own size in bytes, and init_module.
#pragma once

#include <cstdint>

// Versions are coded as one decimal number of two, two, three and three
// digits: 06.01.038.003 is 601038003.
struct HostSystemInfo {
    uint32_t unSize;     // 8
    uint32_t unVersion;  // runtime version the module was built for
};

struct HostModuleInfo {
    uint32_t unSize;     // 12
    uint32_t unVersion;  // module version
    uint32_t unCount;    // 1
};

struct HostExtInfo {
    uint32_t unSize;  // 20
    uint8_t abyId[16];
};

static_assert(sizeof(HostSystemInfo) == 8 && sizeof(HostModuleInfo) == 12 && sizeof(HostExtInfo) == 20);

// Returns its argument unchanged.
using HostInitModuleFn = void* (*)(void* a_pArg);

inline constexpr const char* HOST_SYM_SYSTEM_INFO = "SYSTEM_INFO";
inline constexpr const char* HOST_SYM_MODULE_INFO = "MODULE_INFO";
inline constexpr const char* HOST_SYM_EXT_INFO = "EXT_INFO";
inline constexpr const char* HOST_SYM_INIT_MODULE = "init_module";
