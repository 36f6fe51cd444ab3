/*
 * Reads and writes drive files through zlib's gz streams, which also pass uncompressed files
 * through when reading. For reading, openFile first peeks at the raw file for its compression and
 * size, closes it, and opens it again as a stream. Both findings are stored in the handle and
 * later answered by isCompressed and fileSize. Every other operation fetches its stream through
 * stream(), which turns away foreign and closed handles.
 */
#include "acxlib/filesys/src/CAcxZFileSystem.h"

#include <unistd.h>

#include <climits>
#include <cstring>

#include "app/runtime/src/CFsApi.h"
#include "app/runtime/src/WebsrvHelp.h"

namespace {

constexpr uint8_t kGzipMagic[2] = {0x1F, 0x8B};

// Looks at the first two characters only, and at the second only when the first is not the end of
// the string.
bool modeLetter(const char* a_strMode, char a_ch)
{
    return a_strMode[0] == a_ch || (a_strMode[0] != '\0' && a_strMode[1] == a_ch);
}

// The defaults mean an unknown size and no compression, and they stand when the file cannot be
// opened or read.
struct Peek {
    int64_t llSize = -1;
    uint8_t byCompressed = 0;
};

// Whether a file is gzip-compressed and its uncompressed size: a gzip file
// names that size in its last 4 bytes.
Peek peekFile(const char* a_strPath)
{
    Peek peek;
    const WEBFSHANDLE h = CFsApi::fsFopen(a_strPath, "rb");
    if (h == WEBFS_INVALID_HANDLE) {
        return peek;
    }
    uint8_t abyHead[2] = {};
    const int32_t nHead = CFsApi::fsRead(h, abyHead, sizeof(abyHead));
    // Too short to hold the two signature bytes, so it is a plain file and the count read is its
    // whole size.
    if (nHead >= 0 && nHead < 2) {
        peek.llSize = nHead;
    } else if (nHead == 2 && std::memcmp(abyHead, kGzipMagic, 2) == 0) {
        peek.byCompressed = 1;
        uint8_t abyTrailer[4] = {};
        if (CFsApi::fsSeek(h, -4, 2) == WEBFSRESULT::WEBFS_OK && CFsApi::fsRead(h, abyTrailer, 4) == 4) {
            // Little-endian: 00 28 00 00 means 10240. The top byte is widened first so that sizes
            // from 2 GiB up do not turn negative.
            peek.llSize = abyTrailer[0] | (abyTrailer[1] << 8) | (abyTrailer[2] << 16) | (int64_t{abyTrailer[3]} << 24);
        }
    } else if (nHead == 2 && CFsApi::fsSeek(h, 0, 2) == WEBFSRESULT::WEBFS_OK) {
        peek.llSize = CFsApi::fsTell(h);
    }
    CFsApi::fsClose(h);
    return peek;
}

// zlib's gzopen over a drive file: the runtime lends the file's descriptor.
gzFile gzOpenDriveFile(const char* a_strPath, const char* a_strMode)
{
    const WEBFSHANDLE h = CFsApi::fsFopen(a_strPath, a_strMode);
    if (h == WEBFS_INVALID_HANDLE) {
        return nullptr;
    }
    const int32_t nFd = CFsApi::fsDupDescriptor(h);
    // The handle is closed whether or not a descriptor came back; from here on only nFd keeps the
    // file open.
    CFsApi::fsClose(h);
    if (nFd < 0) {
        return nullptr;
    }
    gzFile pStream = gzdopen(nFd, a_strMode);
    // zlib takes over the descriptor only on success, and gzclose then closes it. On failure it is
    // still ours to close.
    if (pStream == nullptr) {
        ::close(nFd);
    }
    return pStream;
}

}  // namespace

// The static cast rests on the kind mark, so KIND_GZIP must be carried by CAcxZFileHandle objects
// alone.
CAcxZFileHandle* CAcxZFileSystem::stream(CAcxFileHandleBase* a_pFile)
{
    auto* h = (a_pFile != nullptr && a_pFile->kind() == CAcxFileHandleBase::KIND_GZIP)
                  ? static_cast<CAcxZFileHandle*>(a_pFile)
                  : nullptr;
    return (h != nullptr && h->m_pStream != nullptr) ? h : nullptr;
}

AcxFilePtr CAcxZFileSystem::openFile(const char* a_strPath, const char* a_strMode)
{
    if (a_strPath == nullptr || a_strMode == nullptr) {
        return nullptr;
    }
    Peek peek;
    if (modeLetter(a_strMode, 'r')) {
        peek = peekFile(a_strPath);
    } else if (modeLetter(a_strMode, 'w')) {
        // Writing starts from an empty file. A mode with neither letter leaves the size at -1.
        peek.llSize = 0;
    }
    auto h = acxMake<CAcxZFileHandle>();
    // Allocating before opening means a lack of memory leaves no stream behind to close.
    if (!h) {
        return nullptr;
    }
    h->m_pStream = gzOpenDriveFile(a_strPath, a_strMode);
    if (h->m_pStream == nullptr) {
        return nullptr;
    }
    h->m_byCompressed = peek.byCompressed;
    h->m_llSize = peek.llSize;
    return h;
}

int32_t CAcxZFileSystem::closeFile(AcxFilePtr a_file)
{
    CAcxZFileHandle* h = stream(a_file.get());
    if (h == nullptr) {
        return -1;
    }
    const int nResult = gzclose(h->m_pStream);
    // gzclose frees the stream even when it reports an error, so the pointer must not be used
    // again.
    h->m_pStream = nullptr;
    return nResult == Z_OK ? 0 : -1;
}

size_t CAcxZFileSystem::readFile(void* a_pBuffer, size_t a_unSize, size_t a_unCount, CAcxFileHandleBase* a_pFile)
{
    CAcxZFileHandle* h = stream(a_pFile);
    // zlib takes the length as an unsigned int, hence the limit of UINT_MAX on the product;
    // dividing tests it without overflowing.
    if (h == nullptr || a_pBuffer == nullptr || a_unSize == 0 || a_unCount == 0 || a_unCount > UINT_MAX / a_unSize) {
        return 0;
    }
    const int nRead = gzread(h->m_pStream, a_pBuffer, static_cast<unsigned>(a_unSize * a_unCount));
    return nRead < 0 ? 0 : static_cast<size_t>(nRead) / a_unSize;
}

size_t CAcxZFileSystem::writeFile(const void* a_pBuffer, size_t a_unSize, size_t a_unCount,
                                  CAcxFileHandleBase* a_pFile)
{
    CAcxZFileHandle* h = stream(a_pFile);
    if (h == nullptr || a_pBuffer == nullptr || a_unSize == 0 || a_unCount == 0 || a_unCount > UINT_MAX / a_unSize) {
        return 0;
    }
    const int nWritten = gzwrite(h->m_pStream, a_pBuffer, static_cast<unsigned>(a_unSize * a_unCount));
    // gzwrite reports failure as 0, which thus becomes no items written.
    return nWritten <= 0 ? 0 : static_cast<size_t>(nWritten) / a_unSize;
}

int32_t CAcxZFileSystem::seekFilePos(CAcxFileHandleBase* a_pFile, int64_t a_llOffset, int32_t a_nOrigin)
{
    CAcxZFileHandle* h = stream(a_pFile);
    if (h == nullptr) {
        return -1;
    }
    // gzseek does not support seeking from the end.
    if (a_nOrigin == ORIGIN_END) {
        hostAssert(__FILE__, __LINE__);
        return -1;
    }
    // gzseek answers the new position, reduced here to 0 or -1. Offsets count uncompressed bytes,
    // and a stream being written can only move forward, so going back gives -1.
    return gzseek(h->m_pStream, static_cast<z_off_t>(a_llOffset), a_nOrigin == ORIGIN_CURRENT ? SEEK_CUR : SEEK_SET) <
                   0
               ? -1
               : 0;
}

int64_t CAcxZFileSystem::tellFilePos(CAcxFileHandleBase* a_pFile)
{
    CAcxZFileHandle* h = stream(a_pFile);
    return h ? static_cast<int64_t>(gztell(h->m_pStream)) : -1;
}

// The size found at opening; for a compressed file it is the uncompressed size from the trailer.
int64_t CAcxZFileSystem::fileSize(CAcxFileHandleBase* a_pFile)
{
    CAcxZFileHandle* h = stream(a_pFile);
    return h ? h->m_llSize : -1;
}

int32_t CAcxZFileSystem::isCompressed(CAcxFileHandleBase* a_pFile)
{
    CAcxZFileHandle* h = stream(a_pFile);
    return h ? h->m_byCompressed : 0;
}
