// Request blocks: how the module reaches the runtime's basic services (memory,
// trace, console, assertions, error reports, background methods, console
// commands, interface queries).
//
// A request interface is a table of operations; every operation takes a block
// of words whose word 0 is (operation code << 16) | 1, followed by the
// operation's arguments. An operation that answers fills a separate answer
// block. Every operation returns 0 for success.
#pragma once

#include <cstddef>
#include <cstdint>

// One word of a request block. Pointer-wide so that pointers travel in it.
using HostWord = uintptr_t;

constexpr HostWord HostOpWord(uint32_t a_unCode)
{
    return (static_cast<HostWord>(a_unCode) << 16) | 1u;
}
constexpr uint32_t HostOpCode(HostWord a_uwWord)
{
    return static_cast<uint32_t>(a_uwWord >> 16);
}

// Answer block: the caller sets unTag to 1; the runtime writes the answer into
// uwValue (and, for memory, the pool id into uwExtra).
struct HostAnswer {
    uint16_t unTag;
    HostWord uwValue;
    HostWord uwExtra;
};

struct HostRequestIf;
using HostRequestFn = uint32_t (*)(HostRequestIf* a_pIf, const HostWord* a_pBlock, HostAnswer* a_pAnswer);

// A runtime interface reached by request blocks: a table of operations.
struct HostRequestIf {
    const HostRequestFn* pSlots;
    uint32_t unSlotCount;
};

// Result of a request to a slot the interface does not have.
constexpr uint32_t HOST_REQ_NO_SLOT = 0xFFFFFFFFu;

inline uint32_t HostRequest(HostRequestIf* a_pIf, uint32_t a_unSlot, const HostWord* a_pBlock, HostAnswer* a_pAnswer)
{
    if (a_pIf == nullptr || a_unSlot >= a_pIf->unSlotCount || a_pIf->pSlots[a_unSlot] == nullptr) {
        return HOST_REQ_NO_SLOT;
    }
    return a_pIf->pSlots[a_unSlot](a_pIf, a_pBlock, a_pAnswer);
}

// Operation codes.
enum : uint32_t {
    HOST_OP_ANNOUNCE_PACKAGE = 1,
    HOST_OP_QUERY_IF2 = 2,
    HOST_OP_QUERY_ERROR_IF = 3,
    HOST_OP_QUERY_MEMORY_IF = 4,
    HOST_OP_QUERY_TRACE_IF = 5,
    HOST_OP_QUERY_IF6 = 6,
    HOST_OP_QUERY_IF7 = 7,
    HOST_OP_REGISTER_COMPONENT = 8,
    HOST_OP_QUERY_IF18 = 18,
    HOST_OP_QUERY_LOCATOR = 36,
    HOST_OP_ERROR_REPORT = 209,
    HOST_OP_ALLOC = 301,
    HOST_OP_FREE = 302,
    HOST_OP_REGISTER_BG = 305,
    HOST_OP_UNREGISTER_BG = 306,
    HOST_OP_ASSERT = 401,
    HOST_OP_CONSOLE = 402,
    HOST_OP_TRACE_WANTED = 403,  // whether a trace of this mask and level would be kept; answer 1 or 0
    HOST_OP_TRACE = 404,
    HOST_OP_ADD_COMMAND = 407,
    HOST_OP_REMOVE_COMMAND = 408,
};

// The runtime interfaces request blocks go through.
enum class HostIfKind : uint32_t { Application, Memory, Trace, Error, None };

struct HostOpSlot {
    HostIfKind eIf;
    uint32_t unSlot;
};

// The one map of operations to the interface and slot they go through, used by
// the module and the simulated controller alike. Unknown codes: no interface,
// no slot.
constexpr HostOpSlot HostSlotOf(uint32_t a_unCode)
{
    switch (a_unCode) {
    case HOST_OP_ANNOUNCE_PACKAGE: return {HostIfKind::Application, 0};
    case HOST_OP_QUERY_IF2:
    case HOST_OP_QUERY_ERROR_IF:
    case HOST_OP_QUERY_MEMORY_IF:
    case HOST_OP_QUERY_TRACE_IF:
    case HOST_OP_QUERY_IF6:
    case HOST_OP_QUERY_IF7: return {HostIfKind::Application, a_unCode - 1};
    case HOST_OP_REGISTER_COMPONENT: return {HostIfKind::Application, 7};
    case HOST_OP_QUERY_IF18: return {HostIfKind::Application, 13};
    case HOST_OP_QUERY_LOCATOR: return {HostIfKind::Application, 31};
    case HOST_OP_ERROR_REPORT: return {HostIfKind::Error, 8};
    case HOST_OP_ALLOC: return {HostIfKind::Memory, 0};
    case HOST_OP_FREE: return {HostIfKind::Memory, 1};
    case HOST_OP_REGISTER_BG: return {HostIfKind::Memory, 4};
    case HOST_OP_UNREGISTER_BG: return {HostIfKind::Memory, 5};
    case HOST_OP_ASSERT: return {HostIfKind::Trace, 0};
    case HOST_OP_CONSOLE: return {HostIfKind::Trace, 1};
    case HOST_OP_TRACE_WANTED: return {HostIfKind::Trace, 2};
    case HOST_OP_TRACE: return {HostIfKind::Trace, 3};
    case HOST_OP_ADD_COMMAND: return {HostIfKind::Trace, 6};
    case HOST_OP_REMOVE_COMMAND: return {HostIfKind::Trace, 7};
    default: return {HostIfKind::None, HOST_REQ_NO_SLOT};
    }
}

// How many slots an interface has: one past the last slot any operation uses.
constexpr uint32_t HostSlotCount(HostIfKind a_eIf)
{
    uint32_t unCount = 0;
    for (uint32_t unCode = 0; unCode <= HOST_OP_REMOVE_COMMAND; ++unCode) {
        const HostOpSlot slot = HostSlotOf(unCode);
        if (slot.eIf == a_eIf && slot.unSlot >= unCount) {
            unCount = slot.unSlot + 1;
        }
    }
    return unCount;
}

// Sends a block through the slot its operation code belongs to.
inline uint32_t HostSend(HostRequestIf* a_pIf, const HostWord* a_pBlock, HostAnswer* a_pAnswer)
{
    return HostRequest(a_pIf, HostSlotOf(HostOpCode(a_pBlock[0])).unSlot, a_pBlock, a_pAnswer);
}

// The runtime's default memory pool.
constexpr HostWord HOST_POOL_DEFAULT = 255;

// Background method kinds of request 305.
enum : uint32_t {
    HOST_BG_CYCLIC = 1,
    HOST_BG_LONG = 2,
};

// The largest block any operation takes (announce: word 0 plus 14 words).
constexpr size_t HOST_REQ_MAX_WORDS = 16;
