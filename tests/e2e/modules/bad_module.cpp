// A module with one fault in what the loader reads; the define names it.
#include <cstdint>

#include "app/runtime/api/HostModule.h"

extern "C" {

#ifdef BAD_SYSTEM_INFO_SIZE
// A const at namespace scope has internal linkage in C++, even inside the extern "C" braces, so
// this extern declaration comes first; without it the loader would find no such symbol.
extern const HostSystemInfo SYSTEM_INFO;
const HostSystemInfo SYSTEM_INFO = {12, 601114000u};
#elif defined(BAD_NEWER_RUNTIME)
extern const HostSystemInfo SYSTEM_INFO;
// 601115000 lies above the 601114000 used in the other branches, and the size stays right, so the
// number alone is at fault.
const HostSystemInfo SYSTEM_INFO = {sizeof(HostSystemInfo), 601115000u};
#else
extern const HostSystemInfo SYSTEM_INFO;
const HostSystemInfo SYSTEM_INFO = {sizeof(HostSystemInfo), 601114000u};
#endif

#ifndef BAD_NO_MODULE_INFO
extern const HostModuleInfo MODULE_INFO;
const HostModuleInfo MODULE_INFO = {sizeof(HostModuleInfo), 601038003u, 1u};
#endif

#ifdef BAD_EXT_INFO_SHORT
// Claims 20 bytes, holds 4.
extern const uint32_t EXT_INFO;
const uint32_t EXT_INFO = 20;
#else
extern const HostExtInfo EXT_INFO;
const HostExtInfo EXT_INFO = {sizeof(HostExtInfo), {'B', 'A', 'D'}};
#endif

#ifndef BAD_NO_INIT_MODULE
void* init_module(void* a_pArg)
{
#ifdef BAD_INIT_RESULT
    (void)a_pArg;
    return nullptr;
#else
    return a_pArg;
#endif
}
#endif

}  // extern "C"
