// What the module does when memory is refused. The pools (containers over
// ModuleAllocator) and the runtime (the throwing `new`, and with it
// std::make_shared and std::string) refuse by throwing std::bad_alloc; a
// container asked for more than it can ever hold throws std::length_error.
// Neither may leave a service operation, a runtime event or a background call:
//
//   - single objects are made in a form that answers null (new (std::nothrow),
//     makeSharedOrNull, the Mem service) and the null is checked;
//   - code that uses containers or std::string runs inside a boundary that
//     turns the refusal into the caller's memory status: a function-try-block
//     closed by HRLN_CATCH_MEMORY (library, HrlnLog.h) or WEBSRV_CATCH_MEMORY
//     (class-based side, WebsrvHelp.h), or catchRefusedMemory around a part;
//   - what was acquired before the refusal is owned by an object whose
//     destructor gives it back, or acquired only after the allocations that
//     can fail (runtime handles last).
#pragma once

#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

// The handlers of a boundary: every way a refused allocation shows.
#define WEBSRV_ON_REFUSED_MEMORY(...)      \
    catch (const std::bad_alloc&)          \
    {                                      \
        __VA_ARGS__                        \
    }                                      \
    catch (const std::length_error&)       \
    {                                      \
        __VA_ARGS__                        \
    }

// Answers a_body(), or a_onRefused() when an allocation inside it is refused.
template <class Body, class OnRefused>
auto catchRefusedMemory(Body&& a_body, OnRefused&& a_onRefused) noexcept -> decltype(a_body())
{
    try {
        return std::forward<Body>(a_body)();
    }
    WEBSRV_ON_REFUSED_MEMORY(return std::forward<OnRefused>(a_onRefused)();)
}

// std::make_shared, or an empty pointer when the memory is refused.
template <class T, class... Args>
std::shared_ptr<T> makeSharedOrNull(Args&&... a_args) noexcept
{
    return catchRefusedMemory([&] { return std::make_shared<T>(std::forward<Args>(a_args)...); },
                              [] { return std::shared_ptr<T>(); });
}
