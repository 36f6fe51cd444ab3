/*
 * Serves ACX files through stdio streams, either from disk or, if a buffer was given, from memory
 * through fmemopen. Both kinds end up as a FILE inside an AcxHostFile, so the other operations
 * work on them alike. The handle does not close its stream by itself; closeFile has to be called.
 */
#include "acxlib/tool/AcxHostFileSystem.h"

#include <cstring>

// Gives null for a null handle or one of another file system, which the callers turn into their
// failure result.
FILE* AcxHostFileSystem::stream(CAcxFileHandleBase* a_pFile)
{
    const auto* h = dynamic_cast<const AcxHostFile*>(a_pFile);
    return h ? h->file() : nullptr;
}

AcxFilePtr AcxHostFileSystem::openFile(const char* a_strPath, const char* a_strMode)
{
    FILE* pFile = nullptr;
    if (m_pData != nullptr) {
        // fmemopen refuses an empty buffer: an empty file is one byte that is never reached.
        static const char kEmpty = 0;
        // The buffer is opened for reading only, which is why casting away const does no harm;
        // other modes yield no file.
        if (a_strMode[0] == 'r') {
            pFile = m_unSize == 0 ? fmemopen(const_cast<char*>(&kEmpty), 1, "rb")
                                  : fmemopen(const_cast<void*>(m_pData), m_unSize, "rb");
            if (pFile != nullptr && m_unSize == 0) {
                // Stands behind the single byte, so the first read already meets the end.
                std::fseek(pFile, 1, SEEK_SET);
            }
        }
    } else if (a_strPath != nullptr) {
        pFile = std::fopen(a_strPath, a_strMode);
    }
    if (pFile == nullptr) {
        return nullptr;
    }
    auto h = acxMake<AcxHostFile>(pFile);
    if (!h) {
        std::fclose(pFile);
    }
    return h;
}

int32_t AcxHostFileSystem::closeFile(AcxFilePtr a_file)
{
    FILE* pFile = stream(a_file.get());
    // A failed fclose counts as an error because buffered output may be written only at this
    // point.
    return pFile != nullptr && std::fclose(pFile) == 0 ? 0 : -1;
}

size_t AcxHostFileSystem::readFile(void* a_pBuffer, size_t a_unSize, size_t a_unCount, CAcxFileHandleBase* a_pFile)
{
    FILE* pFile = stream(a_pFile);
    return pFile && a_pBuffer ? std::fread(a_pBuffer, a_unSize, a_unCount, pFile) : 0;
}

size_t AcxHostFileSystem::writeFile(const void* a_pBuffer, size_t a_unSize, size_t a_unCount,
                                    CAcxFileHandleBase* a_pFile)
{
    FILE* pFile = stream(a_pFile);
    return pFile && a_pBuffer ? std::fwrite(a_pBuffer, a_unSize, a_unCount, pFile) : 0;
}

int32_t AcxHostFileSystem::seekFilePos(CAcxFileHandleBase* a_pFile, int64_t a_llOffset, int32_t a_nOrigin)
{
    FILE* pFile = stream(a_pFile);
    if (pFile == nullptr) {
        return -1;
    }
    // An origin that is neither current nor end is taken as the start.
    const int nWhence = a_nOrigin == ORIGIN_CURRENT ? SEEK_CUR : a_nOrigin == ORIGIN_END ? SEEK_END : SEEK_SET;
    return std::fseek(pFile, static_cast<long>(a_llOffset), nWhence) == 0 ? 0 : -1;
}

int64_t AcxHostFileSystem::tellFilePos(CAcxFileHandleBase* a_pFile)
{
    FILE* pFile = stream(a_pFile);
    return pFile ? std::ftell(pFile) : -1;
}

int64_t AcxHostFileSystem::fileSize(CAcxFileHandleBase* a_pFile)
{
    // Answered from the stored size, since an empty buffer is backed by a stream of one byte.
    if (m_pData != nullptr) {
        return static_cast<int64_t>(m_unSize);
    }
    FILE* pFile = stream(a_pFile);
    if (pFile == nullptr) {
        return -1;
    }
    // The position is put back afterwards, so the size can be asked for in the middle of reading.
    const long lPos = std::ftell(pFile);
    if (lPos < 0 || std::fseek(pFile, 0, SEEK_END) != 0) {
        return -1;
    }
    const long lSize = std::ftell(pFile);
    std::fseek(pFile, lPos, SEEK_SET);
    return lSize;
}
