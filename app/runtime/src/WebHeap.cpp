#include "app/runtime/src/WebHeap.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#if WEBHEAP_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
// Blocks carved from one buffer are invisible to the address sanitizer:
// unused and freed blocks are poisoned so that overruns past a request and
// use after free are still reported in sanitizer builds.
#define WEBHEAP_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define WEBHEAP_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
// A block in use keeps its first byte addressable, even for an empty request:
// free tells a block that is not in use by it.
#define WEBHEAP_UNPOISON_REQUEST(p, n) ASAN_UNPOISON_MEMORY_REGION(p, (n) != 0 ? (n) : 1)
#else
#define WEBHEAP_UNPOISON_REQUEST(p, n) ((void)(p), (void)(n))
#define WEBHEAP_POISON(p, n) ((void)(p), (void)(n))
#define WEBHEAP_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

const WebHeapClass WebHeap::kClasses[kClassCount] = {
    {16, 6200},   {32, 3500},   {48, 6900},   {64, 1000},    {128, 2800},   {192, 2600},  {256, 1150},
    {384, 600},   {512, 700},   {1024, 150},  {2048, 100},   {4096, 15},    {8192, 25},   {16384, 41},
    {32768, 7},   {65536, 4},   {131072, 4},  {262144, 5},   {524288, 3},
};

namespace {
WebHeap* g_pWebHeap = nullptr;
}

// Takes the semaphore around one pool operation once it is valid.
class WebHeap::Lock {
public:
    explicit Lock(const WebHeap& a_heap) : m_heap(a_heap)
    {
        if (m_heap.m_bSemaphoreValid) {
            m_heap.m_semaphore.takeSemaphore(m_heap.m_semaphore.pContext, m_heap.m_hSemaphore);
        }
    }
    ~Lock()
    {
        if (m_heap.m_bSemaphoreValid) {
            m_heap.m_semaphore.giveSemaphore(m_heap.m_semaphore.pContext, m_heap.m_hSemaphore);
        }
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    const WebHeap& m_heap;
};

WebHeap& WebHeap::getInstance()
{
    static WebHeap s_heap;
    g_pWebHeap = &s_heap;
    return s_heap;
}

WebHeap* WebHeap::get()
{
    return g_pWebHeap != nullptr ? g_pWebHeap : &getInstance();
}

namespace {
// Between two classes' buffers in the one buffer: poisoned in sanitizer
// builds, so an overrun past a class's last block is still reported.
constexpr size_t kArenaGap = 16;

// A class's share of the one buffer: its buffer and the gap, keeping the next
// class's buffer 16-byte aligned as malloc's would be.
constexpr size_t ArenaShare(size_t a_bufferSize)
{
    return (a_bufferSize + kArenaGap + 15) / 16 * 16;
}
}  // namespace

WebHeap::WebHeap(const WebHeapClass* a_pClasses, size_t a_nClasses, uint32_t a_unScale)
{
    m_pools = std::span<Pool>(m_aPools, std::min(a_nClasses, kClassCount));
    for (size_t i = 0; i < m_pools.size(); ++i) {
        Pool& pool = m_pools[i];
        pool.unBlockSize = a_pClasses[i].unBlockSize;
        pool.unBlocks = a_pClasses[i].unBlocks * a_unScale;
        pool.bufferSize = static_cast<size_t>(pool.unBlockSize) * pool.unBlocks;
        m_arenaSize += ArenaShare(pool.bufferSize);
    }
    // One allocation for all classes: the start maps and touches one buffer
    // instead of one per class (their pages are backed only as blocks are
    // used either way).
    m_pArena = static_cast<uint8_t*>(std::malloc(m_arenaSize));
    m_arenaSize = m_pArena != nullptr ? m_arenaSize : 0;
    WEBHEAP_POISON(m_pArena, m_arenaSize);
    uint8_t* pCarve = m_pArena;
    for (Pool& pool : m_pools) {
        if (m_pArena != nullptr) {
            pool.pBuffer = pCarve;
            pCarve += ArenaShare(pool.bufferSize);
        } else {
            pool.pBuffer = static_cast<uint8_t*>(std::malloc(pool.bufferSize));
        }
        if (pool.pBuffer == nullptr) {
            // A class without its buffer serves nothing; the others still work.
            pool.unBlocks = 0;
            pool.bufferSize = 0;
        }
        pool.pNextUnused = pool.pBuffer;
        pool.pMapped = pool.pBuffer;
        pool.pEnd = pool.pBuffer + pool.bufferSize;
        WEBHEAP_POISON(pool.pBuffer, pool.bufferSize);
        m_totalBytes += pool.bufferSize;
    }
}

WebHeap::~WebHeap()
{
    if (g_pWebHeap == this) {
        g_pWebHeap = nullptr;
    }
    if (m_pArena != nullptr) {
        WEBHEAP_UNPOISON(m_pArena, m_arenaSize);
        std::free(m_pArena);
        return;
    }
    for (Pool& pool : m_pools) {
        WEBHEAP_UNPOISON(pool.pBuffer, pool.bufferSize);
        std::free(pool.pBuffer);
    }
}

bool WebHeap::initSemaphore(const WebHeapSemaphore& a_semaphore)
{
    if (m_bSemaphoreValid) {
        return true;
    }
    if (a_semaphore.createSemaphore == nullptr || a_semaphore.initSemaphore == nullptr ||
        a_semaphore.takeSemaphore == nullptr || a_semaphore.giveSemaphore == nullptr) {
        return false;
    }
    uintptr_t hSemaphore = 0;
    if (a_semaphore.createSemaphore(a_semaphore.pContext, &hSemaphore) != 0) {
        return false;
    }
    if (a_semaphore.initSemaphore(a_semaphore.pContext, hSemaphore, 1) != 0) {
        return false;
    }
    m_semaphore = a_semaphore;
    m_hSemaphore = hSemaphore;
    m_bSemaphoreValid = true;
    return true;
}

void* WebHeap::allocate(size_t a_size)
{
    if (a_size > kMaxBlockSize) {
        return nullptr;
    }
    Lock lock(*this);
    for (Pool& pool : m_pools) {
        if (pool.unBlockSize < a_size) {
            continue;
        }
        if (pool.pFreeList != nullptr) {
            void* pBlock = pool.pFreeList;
            WEBHEAP_UNPOISON(pBlock, sizeof(void*));
            std::memcpy(&pool.pFreeList, pBlock, sizeof(void*));
            WEBHEAP_POISON(pBlock, pool.unBlockSize);
            WEBHEAP_UNPOISON_REQUEST(pBlock, a_size);
            ++pool.inUse;
            return pBlock;
        }
        if (pool.pNextUnused < pool.pEnd) {
            void* pBlock = pool.pNextUnused;
            pool.pNextUnused += pool.unBlockSize;
            if (pool.pNextUnused > pool.pMapped) {
                mapAhead(pool, pool.pNextUnused);
            }
            WEBHEAP_UNPOISON_REQUEST(pBlock, a_size);
            ++pool.inUse;
            return pBlock;
        }
    }
    return nullptr;
}

namespace {
// Small blocks are carved in runs: a run's pages are had in one call. A page
// touched first is a fault of its own, which in a virtual machine costs about
// ten times what it costs inside one call with others.
constexpr size_t kMapAheadBytes = 16 * 1024;
}  // namespace

void WebHeap::mapAhead(Pool& a_pool, const uint8_t* a_pBlockEnd)
{
    if (a_pool.unBlockSize > kMapAheadBytes / 4) {
        a_pool.pMapped = a_pool.pEnd;  // large blocks are seldom filled: their pages come as they are written
        return;
    }
    static const uintptr_t s_page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<uintptr_t>(a_pool.pMapped) & ~(s_page - 1);
    const uintptr_t to = std::min((reinterpret_cast<uintptr_t>(a_pBlockEnd) + kMapAheadBytes - 1) & ~(kMapAheadBytes - 1),
                                  reinterpret_cast<uintptr_t>(a_pool.pEnd) & ~(s_page - 1));
    // Without the call (older system headers or kernel) the pages come one fault each, as before.
#ifdef MADV_POPULATE_WRITE
    if (to > from) {
        (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    }
#endif
    a_pool.pMapped = std::max(reinterpret_cast<uint8_t*>(to), a_pool.pNextUnused);
}

WebHeap::Pool* WebHeap::findPool(const void* a_p)
{
    return const_cast<Pool*>(static_cast<const WebHeap*>(this)->findPool(a_p));
}

const WebHeap::Pool* WebHeap::findPool(const void* a_p) const
{
    const auto address = reinterpret_cast<uintptr_t>(a_p);
    for (const Pool& pool : m_pools) {
        const auto begin = reinterpret_cast<uintptr_t>(pool.pBuffer);
        if (pool.pBuffer != nullptr && address >= begin && address < begin + pool.bufferSize) {
            return &pool;
        }
    }
    return nullptr;
}

void WebHeap::free(size_t /*a_size*/, void* a_p)
{
    if (a_p == nullptr) {
        return;
    }
    Lock lock(*this);
    Pool* pPool = findPool(a_p);
    if (pPool == nullptr) {
        return;
    }
    const size_t offset = static_cast<size_t>(static_cast<uint8_t*>(a_p) - pPool->pBuffer);
    uint8_t* pBlock = pPool->pBuffer + offset / pPool->unBlockSize * pPool->unBlockSize;
#if WEBHEAP_ADDRESS_SANITIZER
    if (__asan_address_is_poisoned(pBlock)) {
        // On the free list twice, the block would later serve two owners.
        std::fprintf(stderr, "WebHeap: double free of the %u-byte block at %p\n", pPool->unBlockSize,
                     static_cast<void*>(pBlock));
        __sanitizer_print_stack_trace();
        std::abort();
    }
#endif
    WEBHEAP_UNPOISON(pBlock, sizeof(void*));
    std::memcpy(pBlock, &pPool->pFreeList, sizeof(void*));
    WEBHEAP_POISON(pBlock, pPool->unBlockSize);
    pPool->pFreeList = pBlock;
    --pPool->inUse;
}

void* WebHeap::reallocate(size_t a_size, void* a_p)
{
    if (a_size == 0) {
        free(0, a_p);
        return nullptr;
    }
    void* pNew = allocate(a_size);
    if (pNew != nullptr && a_p != nullptr) {
        // The old request's size is not known: the copy may take the whole block.
        WEBHEAP_UNPOISON(a_p, blockSize(a_p));
        std::memcpy(pNew, a_p, std::min(a_size, blockSize(a_p)));
        free(0, a_p);
    }
    return pNew;
}

size_t WebHeap::blockSize(const void* a_p) const
{
    const Pool* pPool = findPool(a_p);
    return pPool != nullptr ? pPool->unBlockSize : 0;
}

size_t WebHeap::blockSizeAt(const void* a_p) const
{
    const Pool* pPool = findPool(a_p);
    if (pPool == nullptr || (static_cast<const uint8_t*>(a_p) - pPool->pBuffer) % pPool->unBlockSize != 0) {
        return 0;
    }
    return pPool->unBlockSize;
}

size_t WebHeap::blocksInUse() const
{
    Lock lock(*this);
    size_t n = 0;
    for (const Pool& pool : m_pools) {
        n += pool.inUse;
    }
    return n;
}
