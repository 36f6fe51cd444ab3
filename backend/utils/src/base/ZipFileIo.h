// Files of the controller's drives through CFsApi, as an ACX file system and
// as the file functions of the ZIP archive code. Paths go to the runtime
// unchanged (not placed on a drive): callers give full drive-letter paths.
#pragma once

#include "acxlib/filesys/src/CAcxFileSystemBase.h"
#include "app/runtime/src/CFsApi.h"

// A file opened for reading is read through a small buffer: minizip reads a
// header byte by byte, and a damaged archive makes it loop over thousands of
// one-byte reads at the file's end, each a call of the runtime otherwise.
class ZipFileHandle : public CAcxFileHandleBase {
public:
    static constexpr uint32_t READ_BUFFER = 1024;

    ZipFileHandle(WEBFSHANDLE a_hFile, bool a_bBuffered) : m_hFile(a_hFile), m_bBuffered(a_bBuffered) {}
    WEBFSHANDLE file() const { return m_hFile; }

    size_t read(void* a_pBuffer, uint32_t a_unBytes);
    int32_t seek(int64_t a_llOffset, int32_t a_nOrigin);
    int64_t tell() const;

private:
    // Refills the buffer at the file position; false at the file's end.
    bool fill();

    WEBFSHANDLE m_hFile;
    bool m_bBuffered;
    int64_t m_llBufferPos = 0;   // file position of m_abyBuffer[0]
    uint32_t m_unFilled = 0;
    uint32_t m_unNext = 0;
    int64_t m_llEnd = -1;        // the file's end once a read met it
    uint8_t m_abyBuffer[READ_BUFFER];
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
