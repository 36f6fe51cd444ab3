// Files of the controller's drives through CFsApi, as an ACX file system and
// as the file functions of the ZIP archive code. Paths go to the runtime
// unchanged (not placed on a drive): callers give full drive-letter paths.
#pragma once

#include "acxlib/filesys/src/CAcxFileSystemBase.h"
#include "app/runtime/src/CFsApi.h"

class ZipFileHandle : public CAcxFileHandleBase {
public:
    explicit ZipFileHandle(WEBFSHANDLE a_hFile) : m_hFile(a_hFile) {}
    WEBFSHANDLE file() const { return m_hFile; }

private:
    WEBFSHANDLE m_hFile;
};

class ZipFileIo : public CAcxFileSystemBase {
public:
    AcxFilePtr openFile(const char* a_strPath, const char* a_strMode) override;
    int32_t closeFile(AcxFilePtr a_file) override;
    // Byte counts (every user reads and writes items of 1 byte).
    size_t readFile(void* a_pBuffer, size_t a_unSize, size_t a_unCount, CAcxFileHandleBase* a_pFile) override;
    size_t writeFile(const void* a_pBuffer, size_t a_unSize, size_t a_unCount, CAcxFileHandleBase* a_pFile) override;
    int32_t seekFilePos(CAcxFileHandleBase* a_pFile, int64_t a_llOffset, int32_t a_nOrigin) override;
    int64_t tellFilePos(CAcxFileHandleBase* a_pFile) override;
    // The file's error state: no user asks this file system for a size.
    int64_t fileSize(CAcxFileHandleBase* a_pFile) override;
    int32_t isCompressed(CAcxFileHandleBase*) override { return 0; }
    int32_t errorState(CAcxFileHandleBase* a_pFile);

private:
    static WEBFSHANDLE hostFile(CAcxFileHandleBase* a_pFile);
};
