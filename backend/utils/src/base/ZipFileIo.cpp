#include "backend/utils/src/base/ZipFileIo.h"

#include <climits>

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
    if (a_hFile == WEBFS_INVALID_HANDLE || a_pBuffer == nullptr || a_unSize == 0 || a_unCount > INT32_MAX / a_unSize) {
        return 0;
    }
    return static_cast<uint32_t>(a_unSize * a_unCount);
}

}  // namespace

AcxFilePtr ZipFileIo::openFile(const char* a_strPath, const char* a_strMode)
{
    const WEBFSHANDLE hFile = CFsApi::fsFopen(a_strPath, a_strMode);
    if (hFile == WEBFS_INVALID_HANDLE) {
        return nullptr;
    }
    auto h = acxMake<ZipFileHandle>(hFile);
    if (!h) {
        CFsApi::fsClose(hFile);
    }
    return h;
}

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
    const WEBFSHANDLE hFile = hostFile(a_pFile);
    const uint32_t unBytes = transferBytes(hFile, a_pBuffer, a_unSize, a_unCount);
    const int32_t n = unBytes == 0 ? 0 : CFsApi::fsRead(hFile, a_pBuffer, unBytes);
    return n < 0 ? 0 : static_cast<size_t>(n);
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
    const WEBFSHANDLE hFile = hostFile(a_pFile);
    if (hFile == WEBFS_INVALID_HANDLE) {
        return -1;
    }
    return static_cast<int32_t>(CFsApi::fsSeek(hFile, a_llOffset, a_nOrigin)) >= 0 ? 0 : -1;
}

int64_t ZipFileIo::tellFilePos(CAcxFileHandleBase* a_pFile)
{
    const WEBFSHANDLE hFile = hostFile(a_pFile);
    return hFile == WEBFS_INVALID_HANDLE ? -1 : CFsApi::fsTell(hFile);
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
