// ACX files of this computer through stdio, for the tools that run beside the
// controller (acxtool, the description file generator, the fuzz target). A
// file system built over a buffer serves that buffer for every path.
#pragma once

#include <cstdio>

#include "acxlib/filesys/src/CAcxFileSystemBase.h"

class AcxHostFile : public CAcxFileHandleBase {
public:
    explicit AcxHostFile(FILE* a_pFile) : m_pFile(a_pFile) {}
    FILE* file() const { return m_pFile; }

private:
    FILE* m_pFile;
};

class AcxHostFileSystem : public CAcxFileSystemBase {
public:
    AcxHostFileSystem() = default;
    // a_nCompressed is what isCompressed answers (the buffer may have been unpacked).
    AcxHostFileSystem(const void* a_pData, size_t a_unSize, int32_t a_nCompressed = 0)
        : m_pData(a_pData), m_unSize(a_unSize), m_nCompressed(a_nCompressed)
    {
    }

    AcxFilePtr openFile(const char* a_strPath, const char* a_strMode) override;
    int32_t closeFile(AcxFilePtr a_file) override;
    size_t readFile(void* a_pBuffer, size_t a_unSize, size_t a_unCount, CAcxFileHandleBase* a_pFile) override;
    size_t writeFile(const void* a_pBuffer, size_t a_unSize, size_t a_unCount, CAcxFileHandleBase* a_pFile) override;
    int32_t seekFilePos(CAcxFileHandleBase* a_pFile, int64_t a_llOffset, int32_t a_nOrigin) override;
    int64_t tellFilePos(CAcxFileHandleBase* a_pFile) override;
    int64_t fileSize(CAcxFileHandleBase* a_pFile) override;
    int32_t isCompressed(CAcxFileHandleBase*) override { return m_nCompressed; }

private:
    static FILE* stream(CAcxFileHandleBase* a_pFile);

    const void* m_pData = nullptr;
    size_t m_unSize = 0;
    int32_t m_nCompressed = 0;
};
