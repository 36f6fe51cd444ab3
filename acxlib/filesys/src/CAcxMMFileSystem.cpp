/*
 * Buffers file access through one window per open file, held in blocks borrowed from a shared
 * static pool. openFile opens the inner file, takes a run of blocks and, for reading, fills the
 * first window; readFile and writeFile then copy to and from the window and touch the inner file
 * only at its edges. The logical position is the window start plus the offset in the window, and
 * usually differs from the inner file's own position. closeFile must end each open file, since it
 * writes out the last window and gives the blocks back.
 */
#include "acxlib/filesys/src/CAcxMMFileSystem.h"

#include <algorithm>
#include <cstring>

#include "app/runtime/src/WebsrvHelp.h"

namespace {

AcxBlockPool g_blockPool;

// Compares whole strings, so a mode such as "r+" matches neither spelling and is refused.
bool isMode(const char* a_strMode, const char* a_strA, const char* a_strB)
{
    return std::strcmp(a_strMode, a_strA) == 0 || std::strcmp(a_strMode, a_strB) == 0;
}

}  // namespace

AcxBlockPool& AcxBlockPool::instance()
{
    return g_blockPool;
}

// First fit, with the wish shrinking by one block after each failed pass. Asking for 4 when no
// more than 2 free blocks adjoin fails for 4 and 3, then succeeds for 2 and leaves 2 in
// a_runBlocks. A count outside 1 to 9 is refused and left as it was.
uint8_t* AcxBlockPool::take(uint32_t& a_runBlocks)
{
    if (a_runBlocks < 1 || a_runBlocks >= BLOCKS) {
        return nullptr;
    }
    for (uint32_t n = a_runBlocks; n > 0; --n) {
        a_runBlocks = n;
        for (uint32_t i = 0; i < BLOCKS; ++i) {
            if (m_state[i] != FREE) {
                continue;
            }
            if (i + n > BLOCKS) {
                break;  // no run of n fits from here on: try a shorter one
            }
            const bool bRunFree = std::all_of(&m_state[i + 1], &m_state[i + n], [](uint8_t s) { return s == FREE; });
            if (bRunFree) {
                // The distinct head mark keeps neighbouring runs apart: two runs of 2 read head,
                // tail, head, tail, and give stops at the second head.
                m_state[i] = RUN_HEAD;
                std::fill(&m_state[i + 1], &m_state[i + n], uint8_t{RUN_TAIL});
                return m_blocks[i];
            }
        }
    }
    // The count stays at 1: the file system can open again once blocks are back.
    return nullptr;
}

// Only a pointer to the first block of a run in use has an effect; any other pointer, null
// included, matches nothing and is ignored.
void AcxBlockPool::give(const uint8_t* a_pRun)
{
    for (uint32_t i = 0; i < BLOCKS; ++i) {
        if (m_blocks[i] == a_pRun && m_state[i] == RUN_HEAD) {
            m_state[i] = FREE;
            for (uint32_t j = i + 1; j < BLOCKS && m_state[j] == RUN_TAIL; ++j) {
                m_state[j] = FREE;
            }
            return;
        }
    }
}

uint32_t AcxBlockPool::freeBlocks() const
{
    return static_cast<uint32_t>(std::count(std::begin(m_state), std::end(m_state), uint8_t{FREE}));
}

// Null for a null handle and for one of another class, which the public methods turn into their
// own failure value. The inner system must match too, because the handle's inner file can only be
// served by the system that made it.
CAcxMMFileHandle* CAcxMMFileSystem::handle(CAcxFileHandleBase* a_pFile) const
{
    auto* h = dynamic_cast<CAcxMMFileHandle*>(a_pFile);
    if (h == nullptr) {
        return nullptr;
    }
    if (h->m_pInnerSystem != m_pInner) {
        hostAssert(__FILE__, __LINE__);  // a handle of another file system
        return nullptr;
    }
    return h;
}

// Does not seek: the inner file must already stand at a_llStart. Reading on from one window to the
// next keeps this true by itself, and seekFilePos moves the inner file first.
void CAcxMMFileSystem::loadWindow(CAcxMMFileHandle& a_h, int64_t a_llStart)
{
    // The last window is cut to what is left: with 25000 bytes and a capacity of 10240, windows
    // start at 0, 10240 and 20480, and the last asks for 4520. A start at or behind the end asks
    // for nothing.
    const size_t unWant = static_cast<size_t>(
        std::clamp<int64_t>(a_h.m_llFileSize - a_llStart, 0, static_cast<int64_t>(a_h.m_unCapacity)));
    const size_t unGot = unWant == 0 ? 0 : m_pInner->readFile(a_h.m_pWindow, 1, unWant, a_h.m_inner.get());
    a_h.m_llWindowStart = a_llStart;
    a_h.m_unCurrent = 0;
    a_h.m_unValid = unGot;
    if (unGot < unWant) {
        // The inner file ends before its announced size (a gzip trailer that
        // lies, a truncated file): the file ends here, so readers see a short
        // read instead of bytes that are not there.
        a_h.m_llFileSize = a_llStart + static_cast<int64_t>(unGot);
    }
}

// While the window is dirty the inner file stands at m_llWindowStart, so the write lands in the
// right place without a seek.
bool CAcxMMFileSystem::flushWindow(CAcxMMFileHandle& a_h)
{
    if (!a_h.m_bDirty) {
        return true;
    }
    a_h.m_bDirty = false;
    return m_pInner->writeFile(a_h.m_pWindow, 1, a_h.m_unValid, a_h.m_inner.get()) == a_h.m_unValid;
}

AcxFilePtr CAcxMMFileSystem::openFile(const char* a_strPath, const char* a_strMode)
{
    if (m_pInner == nullptr || a_strPath == nullptr || a_strMode == nullptr) {
        return nullptr;
    }
    int32_t nMode = 0;
    if (isMode(a_strMode, "r", "rb")) {
        nMode = CAcxMMFileHandle::READING;
    } else if (isMode(a_strMode, "w", "wb")) {
        nMode = CAcxMMFileHandle::WRITING;
    } else {
        hostAssert(__FILE__, __LINE__);  // appending and updating are not offered
        return nullptr;
    }
    AcxFilePtr inner = m_pInner->openFile(a_strPath, a_strMode);
    if (!inner) {
        return nullptr;
    }
    auto h = acxMake<CAcxMMFileHandle>();
    int64_t llSize = 0;
    // Only reading needs the size, as it tells loadWindow where to stop. An inner size of -1 makes
    // the open fail below.
    if (h && nMode == CAcxMMFileHandle::READING) {
        llSize = m_pInner->fileSize(inner.get());
    }
    // take lowers m_unBlocksPerWindow itself when the pool is short, so later files of this file
    // system start from the smaller count as well.
    uint8_t* pRun = (h && llSize >= 0) ? AcxBlockPool::instance().take(m_unBlocksPerWindow) : nullptr;
    // Three failures meet here: no handle, no known size, no free run. The inner file is open in
    // each case and has to be closed.
    if (pRun == nullptr) {
        m_pInner->closeFile(std::move(inner));
        return nullptr;
    }
    h->m_inner = std::move(inner);
    h->m_pInnerSystem = m_pInner;
    h->m_nMode = nMode;
    h->m_pWindow = pRun;
    // Must follow take, which may have lowered the count: a wish for 4 blocks cut to 2 gives 20480
    // bytes, not 40960.
    h->m_unCapacity = static_cast<size_t>(m_unBlocksPerWindow) * AcxBlockPool::BLOCK_SIZE;
    h->m_llFileSize = llSize;
    if (nMode == CAcxMMFileHandle::READING) {
        loadWindow(*h, 0);
    }
    return h;
}

int32_t CAcxMMFileSystem::closeFile(AcxFilePtr a_file)
{
    CAcxMMFileHandle* h = handle(a_file.get());
    if (h == nullptr) {
        return -1;
    }
    int32_t nResult = 0;
    // The last window has to go out while the inner file is still open. A failure here or in the
    // inner close changes only the result; the blocks are returned regardless.
    if (h->m_nMode == CAcxMMFileHandle::WRITING && !flushWindow(*h)) {
        nResult = -1;
    }
    if (m_pInner->closeFile(std::move(h->m_inner)) != 0) {
        nResult = -1;
    }
    AcxBlockPool::instance().give(h->m_pWindow);
    return nResult;
}

// Alternates between copying from the window and loading the next. With 240 bytes left in the
// window, a read of 500 copies 240, loads, and copies 260.
size_t CAcxMMFileSystem::readFile(void* a_pBuffer, size_t a_unSize, size_t a_unCount, CAcxFileHandleBase* a_pFile)
{
    CAcxMMFileHandle* h = handle(a_pFile);
    if (h == nullptr || h->m_nMode != CAcxMMFileHandle::READING || a_pBuffer == nullptr || a_unSize == 0 ||
        a_unCount == 0 || a_unCount > SIZE_MAX / a_unSize) {
        return 0;
    }
    auto* pOut = static_cast<uint8_t*>(a_pBuffer);
    size_t unWanted = a_unSize * a_unCount;
    size_t unDone = 0;
    for (;;) {
        const size_t unTake = std::min(unWanted, h->m_unValid - h->m_unCurrent);
        std::memcpy(pOut + unDone, h->m_pWindow + h->m_unCurrent, unTake);
        h->m_unCurrent += unTake;
        unDone += unTake;
        unWanted -= unTake;
        const int64_t llNext = h->m_llWindowStart + static_cast<int64_t>(h->m_unValid);
        if (unWanted == 0 || llNext >= h->m_llFileSize) {
            break;
        }
        loadWindow(*h, llNext);
        if (h->m_unValid == 0) {
            break;
        }
    }
    // Counts whole items only, yet the position has moved past all bytes copied: 10 remaining
    // bytes read as 4-byte items answer 2 and leave the position at the end.
    return unDone / a_unSize;
}

size_t CAcxMMFileSystem::writeFile(const void* a_pBuffer, size_t a_unSize, size_t a_unCount,
                                   CAcxFileHandleBase* a_pFile)
{
    CAcxMMFileHandle* h = handle(a_pFile);
    if (h == nullptr || h->m_nMode != CAcxMMFileHandle::WRITING || a_pBuffer == nullptr || a_unSize == 0 ||
        a_unCount == 0 || a_unCount > SIZE_MAX / a_unSize) {
        return 0;
    }
    const auto* pIn = static_cast<const uint8_t*>(a_pBuffer);
    size_t unLeft = a_unSize * a_unCount;
    while (unLeft > 0) {
        // A full window is written out only when more bytes arrive, so data that exactly fills it
        // stays until the next write, seek or close.
        if (h->m_unCurrent == h->m_unCapacity) {
            // The window is full: it goes to the inner file and a new one starts behind it.
            if (!flushWindow(*h)) {
                return 0;
            }
            h->m_llWindowStart += static_cast<int64_t>(h->m_unValid);
            h->m_unCurrent = 0;
            h->m_unValid = 0;
        }
        const size_t unTake = std::min(unLeft, h->m_unCapacity - h->m_unCurrent);
        std::memcpy(h->m_pWindow + h->m_unCurrent, pIn, unTake);
        h->m_unCurrent += unTake;
        h->m_unValid = std::max(h->m_unValid, h->m_unCurrent);
        h->m_bDirty = true;
        // Grows only when writing passes the old end; overwriting 8 bytes at the start of a
        // 100-byte file leaves 100.
        h->m_llFileSize = std::max(h->m_llFileSize, h->m_llWindowStart + static_cast<int64_t>(h->m_unCurrent));
        pIn += unTake;
        unLeft -= unTake;
    }
    return a_unCount;
}

int32_t CAcxMMFileSystem::seekFilePos(CAcxFileHandleBase* a_pFile, int64_t a_llOffset, int32_t a_nOrigin)
{
    CAcxMMFileHandle* h = handle(a_pFile);
    if (h == nullptr) {
        return -1;
    }
    const int64_t llPosition = h->m_llWindowStart + static_cast<int64_t>(h->m_unCurrent);
    int64_t llTarget = a_llOffset;
    if (a_nOrigin == ORIGIN_CURRENT) {
        llTarget = llPosition + a_llOffset;
    } else if (a_nOrigin == ORIGIN_END) {
        llTarget = h->m_llFileSize + a_llOffset;
    } else if (a_nOrigin != ORIGIN_START) {
        // An unknown origin is not an error: it goes to the start, whatever the offset.
        llTarget = 0;
    }
    if (llTarget < 0) {
        return -1;
    }
    if (h->m_nMode == CAcxMMFileHandle::READING && llTarget > h->m_llFileSize) {
        return -1;  // past the end of a file being read: it is shorter than its reader expects
    }
    // Has an effect only when writing: with 100 bytes written, a seek to 150 lands on 100 and
    // succeeds, so no gap arises.
    llTarget = std::min(llTarget, h->m_llFileSize);
    if (h->m_nMode == CAcxMMFileHandle::READING) {
        // Inside the loaded window only the offset changes. The end of the valid bytes does not
        // count as inside, so a seek to the end of the file loads an empty window there.
        if (llTarget >= h->m_llWindowStart && llTarget < h->m_llWindowStart + static_cast<int64_t>(h->m_unValid)) {
            h->m_unCurrent = static_cast<size_t>(llTarget - h->m_llWindowStart);
            return 0;
        }
        const int32_t nResult = m_pInner->seekFilePos(h->m_inner.get(), llTarget, ORIGIN_START);
        if (nResult != 0) {
            return nResult;
        }
        loadWindow(*h, llTarget);
        return 0;
    }
    // The pending bytes belong at the old window start, so they must be written before the inner
    // file moves.
    if (!flushWindow(*h)) {
        return -1;
    }
    const int32_t nResult = m_pInner->seekFilePos(h->m_inner.get(), llTarget, ORIGIN_START);
    if (nResult != 0) {
        return nResult;
    }
    // The new window starts empty and nothing is read into it, so a later flush writes just the
    // bytes put in after the seek.
    h->m_llWindowStart = llTarget;
    h->m_unCurrent = 0;
    h->m_unValid = 0;
    return 0;
}

int64_t CAcxMMFileSystem::tellFilePos(CAcxFileHandleBase* a_pFile)
{
    CAcxMMFileHandle* h = handle(a_pFile);
    return h ? h->m_llWindowStart + static_cast<int64_t>(h->m_unCurrent) : -1;
}

// For a file being written this includes bytes still waiting in the window.
int64_t CAcxMMFileSystem::fileSize(CAcxFileHandleBase* a_pFile)
{
    CAcxMMFileHandle* h = handle(a_pFile);
    return h ? h->m_llFileSize : -1;
}

int32_t CAcxMMFileSystem::isCompressed(CAcxFileHandleBase* a_pFile)
{
    CAcxMMFileHandle* h = handle(a_pFile);
    return (h != nullptr && m_pInner != nullptr) ? m_pInner->isCompressed(h->m_inner.get()) : 0;
}
