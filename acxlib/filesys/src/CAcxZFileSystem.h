// ACX files through zlib's gzip functions: gzip-compressed and plain files
// read alike, and writing produces gzip output. Files are the controller's
// drive files, opened through the runtime's C library.
#pragma once

#include <zlib.h>

#include "acxlib/filesys/src/CAcxFileSystemBase.h"

class CAcxZFileHandle : public CAcxFileHandleBase {
public:
    CAcxZFileHandle() : CAcxFileHandleBase(KIND_GZIP) {}

private:
    friend class CAcxZFileSystem;

    gzFile m_pStream = nullptr;
    uint8_t m_byCompressed = 0;
    int64_t m_llSize = -1;  // uncompressed size, -1 unknown
};

class CAcxZFileSystem : public CAcxFileSystemBase {
public:
    AcxFilePtr openFile(const char* a_strPath, const char* a_strMode) override;
    int32_t closeFile(AcxFilePtr a_file) override;
    size_t readFile(void* a_pBuffer, size_t a_unSize, size_t a_unCount, CAcxFileHandleBase* a_pFile) override;
    size_t writeFile(const void* a_pBuffer, size_t a_unSize, size_t a_unCount, CAcxFileHandleBase* a_pFile) override;
    // From the start or the current position only: gzip streams have no seek from the end.
    int32_t seekFilePos(CAcxFileHandleBase* a_pFile, int64_t a_llOffset, int32_t a_nOrigin) override;
    int64_t tellFilePos(CAcxFileHandleBase* a_pFile) override;
    int64_t fileSize(CAcxFileHandleBase* a_pFile) override;
    int32_t isCompressed(CAcxFileHandleBase* a_pFile) override;

private:
    static CAcxZFileHandle* stream(CAcxFileHandleBase* a_pFile);
};
