// The module's face to the runtime's loader, and what must bind only inside
// the module: its allocation operators over the runtime's memory service and
// its own exit list. These live only in the shared library.
#include <cstddef>
#include <new>

#include "app/runtime/api/HostModule.h"
#include "app/runtime/src/ModuleExitList.h"
#include "app/runtime/src/WebsrvHelp.h"

#define WEBSRV_HIDDEN __attribute__((visibility("hidden")))
#define WEBSRV_EXPORT __attribute__((visibility("default")))

extern "C" {

WEBSRV_EXPORT extern const HostSystemInfo SYSTEM_INFO;
WEBSRV_EXPORT extern const HostModuleInfo MODULE_INFO;
WEBSRV_EXPORT extern const HostExtInfo EXT_INFO;

const HostSystemInfo SYSTEM_INFO = {sizeof(HostSystemInfo), 601114000u};
const HostModuleInfo MODULE_INFO = {sizeof(HostModuleInfo), 601038003u, 1u};
const HostExtInfo EXT_INFO = {
    sizeof(HostExtInfo), {'W', 'E', 'B', 'S', 'R', 'V', '2', 0, 'V', '6', '.', '1', 0, 0, 0, 1}};

WEBSRV_EXPORT void* init_module(void* a_pArg)
{
    return a_pArg;
}

WEBSRV_HIDDEN int __cxa_atexit(void (*a_pfnDestructor)(void*), void* a_pObject, void*)
{
    ModuleExitList::instance().add(a_pObject, a_pfnDestructor);
    return 1;
}

WEBSRV_HIDDEN void __cxa_finalize(void*)
{
    ModuleExitList::instance().finalize();
}

}  // extern "C"

// The C++ library declares these with default visibility; the module's
// version script keeps them local all the same, so they bind only the
// module's own references.
//
// The runtime answers null when its memory is exhausted (and before system
// ready). The throwing forms turn that into std::bad_alloc, since the C++
// library (std::make_shared, std::string) never checks their result: see
// ModuleMemory.h for where it is caught. The nothrow forms answer null.

namespace {

void* hostAllocOrThrow(std::size_t a_unSize)
{
    void* p = hostAlloc(a_unSize);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

}  // namespace

void* operator new(std::size_t a_unSize)
{
    return hostAllocOrThrow(a_unSize);
}

void* operator new[](std::size_t a_unSize)
{
    return hostAllocOrThrow(a_unSize);
}

void* operator new(std::size_t a_unSize, const std::nothrow_t&) noexcept
{
    return hostAlloc(a_unSize);
}

void* operator new[](std::size_t a_unSize, const std::nothrow_t&) noexcept
{
    return hostAlloc(a_unSize);
}

void operator delete(void* a_p) noexcept
{
    hostFree(a_p);
}

void operator delete[](void* a_p) noexcept
{
    hostFree(a_p);
}

void operator delete(void* a_p, std::size_t) noexcept
{
    if (a_p != nullptr) {
        hostFree(a_p);
    }
}

void operator delete[](void* a_p, std::size_t) noexcept
{
    if (a_p != nullptr) {
        hostFree(a_p);
    }
}

void operator delete(void* a_p, const std::nothrow_t&) noexcept
{
    if (a_p != nullptr) {
        hostFree(a_p);
    }
}

void operator delete[](void* a_p, const std::nothrow_t&) noexcept
{
    if (a_p != nullptr) {
        hostFree(a_p);
    }
}
