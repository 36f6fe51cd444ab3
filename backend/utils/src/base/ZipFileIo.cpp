/*
 * Gives the ZIP code file access over the runtime's handles, wrapped in ZipFileHandle objects.
 * ZipFileIo checks the handle and the size of a transfer, then passes reads, seeks and position
 * queries to the ZipFileHandle, while writes go straight to the runtime. Files opened for reading
 * only are buffered, so many small reads and seeks cost no call of the runtime. For them the
 * logical position is m_llBufferPos + m_unNext, which may lag behind the runtime's own.
 */
#include "backend/utils/src/base/ZipFileIo.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

// The cast gives null for a null pointer or another handle type, and both become
// WEBFS_INVALID_HANDLE, the one value the callers test.
WEBFSHANDLE ZipFileIo::hostFile(CAcxFileHandleBase* a_pFile)
{
    const auto* h = dynamic_cast<const ZipFileHandle*>(a_pFile);
    return h ? h->file() : WEBFS_INVALID_HANDLE;
}

namespace {

// Bytes of a read or write of a_unCount items, 0 when there is nothing to do
// or more than one call of the runtime takes.
uint32_t transferBytes(WEBFSHANDLE a_hFile, const void* a_pBuffer, size_t a_unSize, size_t a_unCount)
{
    // Dividing avoids an overflow in the product, and the zero size is ruled out before it. The
    // bound is that of the int32_t counts the runtime returns.
    if (a_hFile == WEBFS_INVALID_HANDLE || a_pBuffer == nullptr || a_unSize == 0 || a_unCount > INT32_MAX / a_unSize) {
        return 0;
    }
    return static_cast<uint32_t>(a_unSize * a_unCount);
}

ZipFileHandle* zipHandle(CAcxFileHandleBase* a_pFile)
{
    return dynamic_cast<ZipFileHandle*>(a_pFile);
}

}  // namespace

bool ZipFileHandle::fill()
{
    // The runtime's position is at the end of the old buffer, so the new one begins there. read()
    // calls this only when the buffer is used up.
    m_llBufferPos += m_unFilled;
    m_unFilled = 0;
    m_unNext = 0;
    if (m_llEnd >= 0 && m_llBufferPos >= m_llEnd) {
        return false;
    }
    const int32_t n = CFsApi::fsRead(m_hFile, m_abyBuffer, READ_BUFFER);
    if (n <= 0) {
        m_llEnd = m_llBufferPos;
        return false;
    }
    m_unFilled = static_cast<uint32_t>(n);
    if (m_unFilled < READ_BUFFER) {
        // A short read marks the end: 300 bytes from position 1000 set it to 1300, and the next
        // fill there returns false without asking the runtime.
        m_llEnd = m_llBufferPos + m_unFilled;
    }
    return true;
}

// Returns the bytes delivered, fewer than asked at the end of the file.
size_t ZipFileHandle::read(void* a_pBuffer, uint32_t a_unBytes)
{
    if (!m_bBuffered) {
        const int32_t n = CFsApi::fsRead(m_hFile, a_pBuffer, a_unBytes);
        return n < 0 ? 0 : static_cast<size_t>(n);
    }
    auto* pOut = static_cast<uint8_t*>(a_pBuffer);
    uint32_t unDone = 0;
    while (unDone < a_unBytes && (m_unNext < m_unFilled || fill())) {
        const uint32_t unTake = std::min(a_unBytes - unDone, m_unFilled - m_unNext);
        std::memcpy(pOut + unDone, m_abyBuffer + m_unNext, unTake);
        m_unNext += unTake;
        unDone += unTake;
    }
    return unDone;
}

int32_t ZipFileHandle::seek(int64_t a_llOffset, int32_t a_nOrigin)
{
    if (m_bBuffered && a_nOrigin != SEEK_END) {
        // Made absolute, because the runtime's position lies ahead of the logical one. With 300
        // bytes buffered from 1000 and m_unNext 50, a step of 20 leads to 1070 and m_unNext
        // becomes 70.
        const int64_t llTarget = a_nOrigin == SEEK_CUR ? tell() + a_llOffset : a_llOffset;
        if (llTarget < 0) {
            return -1;
        }
        // Within what the buffer holds: no call of the runtime.
        if (llTarget >= m_llBufferPos && llTarget <= m_llBufferPos + m_unFilled) {
            m_unNext = static_cast<uint32_t>(llTarget - m_llBufferPos);
            return 0;
        }
        if (static_cast<int32_t>(CFsApi::fsSeek(m_hFile, llTarget, SEEK_SET)) < 0) {
            return -1;
        }
        // The emptied buffer makes the next read fill from the new place.
        m_llBufferPos = llTarget;
        m_unFilled = 0;
        m_unNext = 0;
        return 0;
    }
    if (static_cast<int32_t>(CFsApi::fsSeek(m_hFile, a_llOffset, a_nOrigin)) < 0) {
        return -1;
    }
    // The target of SEEK_END is known only to the runtime, so the position is asked for
    // afterwards.
    m_llBufferPos = CFsApi::fsTell(m_hFile);
    m_unFilled = 0;
    m_unNext = 0;
    return 0;
}

int64_t ZipFileHandle::tell() const
{
    return m_bBuffered ? m_llBufferPos + m_unNext : CFsApi::fsTell(m_hFile);
}

AcxFilePtr ZipFileIo::openFile(const char* a_strPath, const char* a_strMode)
{
    const WEBFSHANDLE hFile = CFsApi::fsFopen(a_strPath, a_strMode);
    if (hFile == WEBFS_INVALID_HANDLE) {
        return nullptr;
    }
    // Only pure reading is buffered: writeFile bypasses the buffer, which would go stale in a mode
    // that also writes.
    auto h = acxMake<ZipFileHandle>(hFile, std::strcmp(a_strMode, "rb") == 0 || std::strcmp(a_strMode, "r") == 0);
    if (!h) {
        CFsApi::fsClose(hFile);
    }
    return h;
}

// Takes the handle object over, so it is gone after the call even when -1 is returned.
int32_t ZipFileIo::closeFile(AcxFilePtr a_file)
{
    const WEBFSHANDLE hFile = hostFile(a_file.get());
    if (hFile == WEBFS_INVALID_HANDLE) {
        return -1;
    }
    CFsApi::fsClose(hFile);
    return 0;
}

size_t ZipFileIo::readFile(void* a_pBuffer, size_t a_unSize, size_t a_unCount, CAcxFileHandleBase* a_pFile)
{
    ZipFileHandle* h = zipHandle(a_pFile);
    const uint32_t unBytes = transferBytes(hostFile(a_pFile), a_pBuffer, a_unSize, a_unCount);
    // The result counts bytes, which equals items at the item size of 1 that zipRead uses.
    return unBytes == 0 ? 0 : h->read(a_pBuffer, unBytes);
}

size_t ZipFileIo::writeFile(const void* a_pBuffer, size_t a_unSize, size_t a_unCount, CAcxFileHandleBase* a_pFile)
{
    const WEBFSHANDLE hFile = hostFile(a_pFile);
    const uint32_t unBytes = transferBytes(hFile, a_pBuffer, a_unSize, a_unCount);
    const int32_t n = unBytes == 0 ? 0 : CFsApi::fsWrite(hFile, a_pBuffer, unBytes);
    return n < 0 ? 0 : static_cast<size_t>(n);
}

int32_t ZipFileIo::seekFilePos(CAcxFileHandleBase* a_pFile, int64_t a_llOffset, int32_t a_nOrigin)
{
    // A valid host handle proves that the cast in zipHandle succeeds, so its result needs no test
    // of its own.
    return hostFile(a_pFile) == WEBFS_INVALID_HANDLE ? -1 : zipHandle(a_pFile)->seek(a_llOffset, a_nOrigin);
}

int64_t ZipFileIo::tellFilePos(CAcxFileHandleBase* a_pFile)
{
    return hostFile(a_pFile) == WEBFS_INVALID_HANDLE ? -1 : zipHandle(a_pFile)->tell();
}

int64_t ZipFileIo::fileSize(CAcxFileHandleBase* a_pFile)
{
    return errorState(a_pFile);
}

int32_t ZipFileIo::errorState(CAcxFileHandleBase* a_pFile)
{
    const WEBFSHANDLE hFile = hostFile(a_pFile);
    return hFile == WEBFS_INVALID_HANDLE ? -1 : CFsApi::fsError(hFile);
}
