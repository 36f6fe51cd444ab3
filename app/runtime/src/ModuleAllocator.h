// Allocator of the class-based parts' containers: every block comes from the
// WebHeap. The standard containers below stand in for the named containers of
// the controller's container library. An exhausted pool throws
// std::bad_alloc: see ModuleMemory.h for where it is caught.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/runtime/src/ModuleMemory.h"
#include "app/runtime/src/WebHeap.h"
#include "app/runtime/src/WebsrvHelp.h"

template <class T>
class ModuleAllocator {
public:
    using value_type = T;

    ModuleAllocator() noexcept : m_pHeap(WebHeap::get()) {}
    // The containers pass their name ("EASTL vector", ...); it is not kept.
    explicit ModuleAllocator(const char* /*a_strName*/) noexcept : ModuleAllocator() {}
    template <class U>
    ModuleAllocator(const ModuleAllocator<U>& a_other) noexcept : m_pHeap(a_other.heap())
    {
    }

    T* allocate(size_t a_n)
    {
        static_assert(alignof(T) <= 16, "WebHeap blocks are 16-byte aligned");
        if (a_n > std::numeric_limits<size_t>::max() / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        void* p = m_pHeap->allocate(a_n * sizeof(T));
        if (p == nullptr) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(p);
    }
    void deallocate(T* a_p, size_t a_n) noexcept { m_pHeap->free(a_n * sizeof(T), a_p); }

    WebHeap* heap() const noexcept { return m_pHeap; }

    template <class U>
    bool operator==(const ModuleAllocator<U>& a_other) const noexcept
    {
        return m_pHeap == a_other.heap();
    }

private:
    WebHeap* m_pHeap;
};

namespace webstl {
template <class T>
using vector = std::vector<T, ModuleAllocator<T>>;
template <class T>
using deque = std::deque<T, ModuleAllocator<T>>;
template <class K, class V, class Compare = std::less<K>>
using map = std::map<K, V, Compare, ModuleAllocator<std::pair<const K, V>>>;
template <class K, class Compare = std::less<K>>
using set = std::set<K, Compare, ModuleAllocator<K>>;
using string = std::basic_string<char, std::char_traits<char>, ModuleAllocator<char>>;
}  // namespace webstl

// An object in the WebHeap held by a shared pointer, or an empty pointer when
// the pools refuse it; the refusal is reported to the runtime as an error at
// the caller's file and line.
template <class T, class... Args>
std::shared_ptr<T> makePooledShared(const char* a_strFile, uint32_t a_unLine, Args&&... a_args)
{
    std::shared_ptr<T> p = catchRefusedMemory(
        [&] { return std::allocate_shared<T>(ModuleAllocator<T>(), std::forward<Args>(a_args)...); },
        [] { return std::shared_ptr<T>(); });
    if (!p) {
        hostErrorReport(a_strFile, a_unLine);
    }
    return p;
}
