/*
 * Provides the Mem service as a thin layer over the process's WebHeap, offered as a table of
 * functions. Plain blocks, strings, growing buffers and fixed-size elements all come from that one
 * heap, so a block from any of them can go back through the same free call. The fixed pools hold
 * no memory of their own: a pool handle is simply the element size. Lengths are 32 bits wide, and
 * sums are checked before they are narrowed.
 */
#include "harlune/Core/HarluneCore/Mem.h"

#include <algorithm>
#include <cstring>

#include "app/runtime/src/WebHeap.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"

namespace {

// Besides 0xFFFFFFFF, this length also means: measure the text.
constexpr uint32_t kLenMeasured = 0xFFFFFFFEu;

// Every block size of the pools is a multiple of 8, so a block always holds
// the request raised to a multiple of 8. The pools are told the request itself:
// sanitizer builds then see an overrun into the rounded tail too.
void* Allocate(uint32_t a_unSize)
{
    // A request for 0 bytes yields null without asking the heap, so to a caller it looks like a
    // failed allocation.
    return a_unSize != 0 ? WebHeap::get()->allocate(a_unSize) : nullptr;
}

// Filled by position, so the order must follow the declaration of HRLN_MEM_IF. HRLN_MEM_New and
// HRLN_MEM_NewZeroed have the same signature; swapping them would still compile.
const HRLN_MEM_IF HRLN_MEM_g_IF = {
    sizeof(HRLN_MEM_IF),
    nullptr,
    HRLN_MEM_AddMemBlock,
    HRLN_MEM_New,
    HRLN_MEM_Free,
    HRLN_MEM_ReAlloc,
    HRLN_MEM_Delete,
    HRLN_MEM_NewString,
    HRLN_MEM_NewStringFromBuffer,
    HRLN_MEM_MemPoolFixConstruct,
    HRLN_MEM_MemPoolFixDestruct,
    HRLN_MEM_MemPoolFixAlloc,
    HRLN_MEM_MemPoolFixFree,
    HRLN_MEM_SecureReAlloc,
    HRLN_MEM_SecureMemset,
    HRLN_MEM_NewZeroed,
};

}  // namespace

const HRLN_MEM_IF* HRLN_MEM_GetInterface()
{
    return &HRLN_MEM_g_IF;
}

HRESULT32 HRLN_MEM_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    WebHeap::get();
    // Without a service name nothing is registered, and a_pMCB may then be null; that is why its
    // guard comes only after this.
    if (a_strServiceName.IsMissing()) {
        return HRLN_RESULT(ST_OK, MODULE_MEM);
    }
    HRLN_GUARD_PTR(MODULE_MEM, a_pMCB);
    return HRLN_RETAG(a_pMCB->RegisterService(a_strServiceName, &HRLN_MEM_g_IF, nullptr, a_hModule), MODULE_MEM);
}

// Releases nothing: blocks still in use stay valid after it.
HRESULT32 HRLN_MEM_Shutdown()
{
    return HRLN_RESULT(ST_ALREADY_DONE, MODULE_MEM);
}

void* HRLN_MEM_New(uint32_t a_unSize)
{
    if (a_unSize == 0) {
        return nullptr;
    }
    return Allocate(a_unSize);
}

void* HRLN_MEM_NewZeroed(uint32_t a_unSize)
{
    void* p = HRLN_MEM_New(a_unSize);
    if (p != nullptr) {
        // Clears the requested size only, not the tail that the heap's rounding may add.
        std::memset(p, 0, a_unSize);
    }
    return p;
}

HRESULT32 HRLN_MEM_Free(void* a_pvBlock)
{
    if (a_pvBlock != nullptr) {
        WebHeap::get()->free(0, a_pvBlock);
    }
    return HRLN_RESULT(ST_OK, MODULE_MEM);
}

void* HRLN_MEM_ReAlloc(void* a_pvBlock, uint32_t a_unNewSize)
{
    // Size 0 neither frees nor shrinks: the same block comes back and still belongs to the caller.
    if (a_unNewSize == 0) {
        return a_pvBlock;
    }
    return WebHeap::get()->reallocate(a_unNewSize, a_pvBlock);
}

uint32_t HRLN_MEM_BlockSizeAt(const void* a_pv)
{
    return static_cast<uint32_t>(WebHeap::get()->blockSizeAt(a_pv));
}

// Takes the address of the caller's pointer and clears it, so a second call on the same pointer
// does nothing.
HRESULT32 HRLN_MEM_Delete(void** a_ppvBlock)
{
    HRLN_GUARD_PTR(MODULE_MEM, a_ppvBlock);
    if (*a_ppvBlock != nullptr) {
        WebHeap::get()->free(0, *a_ppvBlock);
        *a_ppvBlock = nullptr;
    }
    return HRLN_RESULT(ST_OK, MODULE_MEM);
}

// With an explicit length the source needs no terminator and may contain zero bytes. Length 0
// gives a one-byte block holding an empty string, not null.
char* HRLN_MEM_NewStringFromBuffer(const char* a_strToCopy, uint32_t a_unLength)
{
    HRLN_GUARD_PTR_RET(MODULE_MEM, a_strToCopy, nullptr);
    const size_t length = a_unLength == HRLN_LEN_NUL_TERMINATED ? std::strlen(a_strToCopy) : a_unLength;
    char* strReturn = nullptr;
    // Keeps length + 1 within 32 bits. A measured text of 0xFFFFFFFF characters would otherwise
    // narrow to a request for 0 bytes.
    if (length < HRLN_LEN_NUL_TERMINATED) {
        strReturn = static_cast<char*>(Allocate(static_cast<uint32_t>(length + 1)));
    }
    if (strReturn == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_MEM, "strReturn");
        return nullptr;
    }
    std::memcpy(strReturn, a_strToCopy, length);
    strReturn[length] = '\0';
    return strReturn;
}

char* HRLN_MEM_NewString(const char* a_strToCopy)
{
    return HRLN_MEM_NewStringFromBuffer(a_strToCopy, HRLN_LEN_NUL_TERMINATED);
}

// Appends data to a block by building a new one, so earlier pointers into the old block become
// invalid. Each result ends in a zero byte that is not counted: 5 old and 3 new bytes allocate 9
// and report 8. On failure the old block and its length are unchanged.
void* HRLN_MEM_AddMemBlock(void** a_ppvBlock, uint32_t* a_punLength, const void* a_pvData, uint32_t a_unDataLength)
{
    HRLN_GUARD_PTR_RET(MODULE_MEM, a_ppvBlock, nullptr);
    HRLN_GUARD_PTR_RET(MODULE_MEM, a_punLength, nullptr);
    if (a_unDataLength != 0) {
        HRLN_GUARD_PTR_RET(MODULE_MEM, a_pvData, nullptr);
    }
    // A null block counts as empty, whatever the length variable still holds.
    const uint32_t unOldLength = *a_ppvBlock != nullptr ? *a_punLength : 0;
    // Done in 64 bits: the sum must not wrap into a small block that the copies
    // below would overrun.
    const uint64_t newSize = static_cast<uint64_t>(unOldLength) + a_unDataLength + 1;
    uint8_t* pbyTempBuff = nullptr;
    if (newSize < HRLN_LEN_NUL_TERMINATED) {
        pbyTempBuff = static_cast<uint8_t*>(Allocate(static_cast<uint32_t>(newSize)));
    }
    if (pbyTempBuff == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_MEM, "pbyTempBuff");
        return nullptr;
    }
    if (*a_ppvBlock != nullptr) {
        std::memcpy(pbyTempBuff, *a_ppvBlock, unOldLength);
        // The old block goes before the new data is copied, so a_pvData must not point into it.
        WebHeap::get()->free(0, *a_ppvBlock);
    }
    if (a_unDataLength != 0) {
        std::memcpy(pbyTempBuff + unOldLength, a_pvData, a_unDataLength);
    }
    pbyTempBuff[unOldLength + a_unDataLength] = 0;
    *a_punLength = unOldLength + a_unDataLength;
    *a_ppvBlock = pbyTempBuff;
    return pbyTempBuff;
}

void* HRLN_MEM_SecureMemset(void* a_pMemoryBlock, uint8_t a_byValue, uint32_t a_unLength)
{
    HRLN_GUARD_PTR_RET(MODULE_MEM, a_pMemoryBlock, nullptr);
    size_t length = a_unLength;
    if (a_unLength == kLenMeasured || a_unLength == HRLN_LEN_NUL_TERMINATED) {
        // The measured length excludes the terminator and ends at the first zero byte, so binary
        // data needs its real length.
        length = std::strlen(static_cast<const char*>(a_pMemoryBlock));
    }
    // The barrier tells the compiler the bytes are read afterwards, so the wipe
    // of a secret that is freed right after is not optimised away.
    std::memset(a_pMemoryBlock, a_byValue, length);
    __asm__ __volatile__("" : : "r"(a_pMemoryBlock) : "memory");
    return a_pMemoryBlock;
}

bool HRLN_MEM_IsZero(const void* a_p, size_t a_size)
{
    const auto* p = static_cast<const uint8_t*>(a_p);
    // Comparing the block with itself shifted by one byte shows that each byte equals the next;
    // with the first one 0, all are. For 4 bytes, bytes 0 to 2 are compared with 1 to 3. Size 0 is
    // true without reading memory.
    return a_size == 0 || (p[0] == 0 && std::memcmp(p, p + 1, a_size - 1) == 0);
}

// Expects a table that is zero before its first use: that call only sets the flag. Later calls
// clear it page by page and write only to pages that hold something.
void HRLN_MEM_ClearTable(void* a_pTable, size_t a_size, bool* a_pbUsed)
{
    const bool bUsed = *a_pbUsed;
    *a_pbUsed = true;
    if (!bUsed) {
        return;
    }
    constexpr size_t kPage = 4096;
    auto* p = static_cast<uint8_t*>(a_pTable);
    while (a_size > 0) {
        // The first piece ends at the next page boundary: a table starting 3840 bytes into a page
        // gives 256 bytes, then whole pages up to the rest.
        const size_t chunk = std::min(a_size, kPage - reinterpret_cast<uintptr_t>(p) % kPage);
        if (!HRLN_MEM_IsZero(p, chunk)) {
            std::memset(p, 0, chunk);
        }
        p += chunk;
        a_size -= chunk;
    }
}

void* HRLN_MEM_SecureReAlloc(void* a_pvBlock, uint32_t a_unOldLength, uint32_t a_unNewSize)
{
    // Obtained before the old block is touched, so on failure, and also for a new size of 0, the
    // caller keeps the old block intact.
    void* pvNewBuffer = HRLN_MEM_New(a_unNewSize);
    if (pvNewBuffer == nullptr) {
        HRLN_MEMORY_ERROR(MODULE_MEM, "pvNewBuffer");
        return nullptr;
    }
    if (a_pvBlock != nullptr) {
        // Never copy more than the new block holds, whatever the caller claims.
        const uint32_t unCopy = a_unOldLength < a_unNewSize ? a_unOldLength : a_unNewSize;
        std::memcpy(pvNewBuffer, a_pvBlock, unCopy);
        // Wipes the full old length, not just the part copied: shrinking from 100 to 64 bytes
        // copies 64 and wipes 100.
        HRLN_MEM_SecureMemset(a_pvBlock, 0, a_unOldLength);
        WebHeap::get()->free(0, a_pvBlock);
    }
    return pvNewBuffer;
}

// Reserves nothing. The number of elements must not be 0 but is not kept, so it sets no limit on
// later allocations.
HRESULT32 HRLN_MEM_MemPoolFixConstruct(const char* /*a_strName*/, uint32_t a_unNumberOfElements,
                                       uint32_t a_unSizeOfElement, HRLN_MEM_POOL* a_phPool)
{
    HRLN_GUARD_PTR(MODULE_MEMPOOL, a_phPool);
    HRLN_GUARD_SCALAR(MODULE_MEMPOOL, a_unNumberOfElements);
    HRLN_GUARD_SCALAR(MODULE_MEMPOOL, a_unSizeOfElement);
    *a_phPool = a_unSizeOfElement;
    return HRLN_RESULT(ST_OK, MODULE_MEMPOOL);
}

// There is nothing to release; elements still handed out stay valid and must be freed one by one.
HRESULT32 HRLN_MEM_MemPoolFixDestruct(HRLN_MEM_POOL* /*a_phPool*/)
{
    return 0;
}

void* HRLN_MEM_MemPoolFixAlloc(HRLN_MEM_POOL a_hPool)
{
    // A handle above 32 bits cannot come from the constructor. Narrowing it would turn 0x100000040
    // into a request for 64 bytes, so it yields null.
    return a_hPool > UINT32_MAX ? nullptr : HRLN_MEM_New(static_cast<uint32_t>(a_hPool));
}

HRESULT32 HRLN_MEM_MemPoolFixFree(HRLN_MEM_POOL /*a_hPool*/, void* a_pvBlock)
{
    // Null is an error here, unlike in HRLN_MEM_Free.
    HRLN_GUARD_PTR(MODULE_MEMPOOL, a_pvBlock);
    WebHeap::get()->free(0, a_pvBlock);
    return HRLN_RESULT(ST_OK, MODULE_MEMPOOL);
}
