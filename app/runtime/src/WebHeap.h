// The module's one pool set: 19 fixed-block size classes carved once from one
// buffer each. It never grows; a request that no fitting class can serve gets
// null and the caller reports its own memory error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Address sanitizing as either compiler announces it: GCC defines a macro,
// clang answers a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define WEBHEAP_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WEBHEAP_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef WEBHEAP_ADDRESS_SANITIZER
#define WEBHEAP_ADDRESS_SANITIZER 0
#endif

#ifndef WEBSRV2_HEAP_SCALE
#define WEBSRV2_HEAP_SCALE 2
#endif

struct WebHeapClass {
    uint32_t unBlockSize;
    uint32_t unBlocks;
};

// The runtime semaphore that guards the pool set, reached through these hooks so
// that the pools do not depend on the host integration. create and init answer
// 0 on success.
struct WebHeapSemaphore {
    void* pContext;
    int32_t (*createSemaphore)(void* a_pContext, uintptr_t* a_phSemaphore);
    int32_t (*initSemaphore)(void* a_pContext, uintptr_t a_hSemaphore, uint32_t a_unCount);
    void (*takeSemaphore)(void* a_pContext, uintptr_t a_hSemaphore);
    void (*giveSemaphore)(void* a_pContext, uintptr_t a_hSemaphore);
};

class WebHeap {
public:
    static constexpr size_t kClassCount = 19;
    static constexpr uint32_t kMaxBlockSize = 524288;
    // Block counts of the 32-bit controller; the build multiplies them by
    // WEBSRV2_HEAP_SCALE because pointer-bearing records are larger here.
    static const WebHeapClass kClasses[kClassCount];

    // The pool set of the module, built on first use; its destructor runs from
    // the module's exit list.
    static WebHeap& getInstance();
    static WebHeap* get();

    explicit WebHeap(const WebHeapClass* a_pClasses = kClasses, size_t a_nClasses = kClassCount,
                     uint32_t a_unScale = WEBSRV2_HEAP_SCALE);
    ~WebHeap();
    WebHeap(const WebHeap&) = delete;
    WebHeap& operator=(const WebHeap&) = delete;

    // Creates and initialises the semaphore (count 1). Until both steps have
    // succeeded the pools run without locking. Answers whether it is valid.
    bool initSemaphore(const WebHeapSemaphore& a_semaphore);
    bool semaphoreValid() const { return m_bSemaphoreValid; }

    // Sanitizer builds leave exactly a_size bytes of the block addressable.
    void* allocate(size_t a_size);
    // The size is not needed: the block is found from the pointer. Sanitizer
    // builds report a block freed twice and stop.
    void free(size_t a_size, void* a_p);
    void* reallocate(size_t a_size, void* a_p);
    // Block size of the pool that holds the pointer, 0 for any other pointer.
    size_t blockSize(const void* a_p) const;
    // Block size when the pointer is the start of a block, 0 otherwise; from the
    // address alone, nothing is read.
    size_t blockSizeAt(const void* a_p) const;

    const char* name() const { return "WEB heap"; }
    size_t totalBytes() const { return m_totalBytes; }
    size_t classCount() const { return m_pools.size(); }
    size_t classBlockSize(size_t a_class) const { return m_pools[a_class].unBlockSize; }
    size_t classBlocks(size_t a_class) const { return m_pools[a_class].unBlocks; }
    // Blocks handed out and not returned, over all classes: leak checks use it.
    size_t blocksInUse() const;

private:
    struct Pool {
        void* pFreeList;       // returned blocks; a block's first word links the next
        uint8_t* pNextUnused;  // next never-used block
        uint8_t* pMapped;      // never-used blocks below it have their pages already
        uint8_t* pEnd;
        uint32_t unBlockSize;
        uint32_t unBlocks;
        uint8_t* pBuffer;
        size_t bufferSize;
        size_t inUse;
    };
    class Lock;

    static void mapAhead(Pool& a_pool, const uint8_t* a_pBlockEnd);
    Pool* findPool(const void* a_p);
    const Pool* findPool(const void* a_p) const;

    // Fixed storage: building the pool set takes nothing but the pool buffers,
    // so it cannot fail halfway through the runtime's refused memory.
    Pool m_aPools[kClassCount] = {};
    std::span<Pool> m_pools;  // the classes in use
    // One buffer carved into the classes' buffers; null when each class has
    // its own because the one could not be had.
    uint8_t* m_pArena = nullptr;
    size_t m_arenaSize = 0;
    size_t m_totalBytes = 0;
    WebHeapSemaphore m_semaphore{};
    uintptr_t m_hSemaphore = 0;
    bool m_bSemaphoreValid = false;
};
