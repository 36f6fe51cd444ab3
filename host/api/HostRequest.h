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

// Operation codes and the slot of their interface.
enum : uint32_t {
    HOST_OP_ANNOUNCE_PACKAGE = 1,    // application slot 0
    HOST_OP_QUERY_IF2 = 2,           // application slot code - 1 (codes 2..7)
    HOST_OP_QUERY_ERROR_IF = 3,
    HOST_OP_QUERY_MEMORY_IF = 4,
    HOST_OP_QUERY_TRACE_IF = 5,
    HOST_OP_QUERY_IF6 = 6,
    HOST_OP_QUERY_IF7 = 7,
    HOST_OP_REGISTER_COMPONENT = 8,  // application slot 7
    HOST_OP_QUERY_IF18 = 18,         // application slot 13
    HOST_OP_QUERY_LOCATOR = 36,      // application slot 31
    HOST_OP_ERROR_REPORT = 209,      // error-report slot 8
    HOST_OP_ALLOC = 301,             // memory slot 0
    HOST_OP_FREE = 302,              // memory slot 1
    HOST_OP_REGISTER_BG = 305,       // memory slot 4
    HOST_OP_UNREGISTER_BG = 306,     // memory slot 5
    HOST_OP_ASSERT = 401,            // trace slot 0
    HOST_OP_CONSOLE = 402,           // trace slot 1
    HOST_OP_TRACE = 404,             // trace slot 3
    HOST_OP_ADD_COMMAND = 407,       // trace slot 6
    HOST_OP_REMOVE_COMMAND = 408,    // trace slot 7
};

// The runtime's default memory pool.
constexpr HostWord HOST_POOL_DEFAULT = 255;

// Background method kinds of request 305.
enum : uint32_t {
    HOST_BG_CYCLIC = 1,
    HOST_BG_LONG = 2,
};

// The largest block any operation takes (announce: word 0 plus 14 words).
constexpr size_t HOST_REQ_MAX_WORDS = 16;
