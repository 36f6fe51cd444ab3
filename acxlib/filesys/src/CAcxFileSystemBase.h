// The stdio-like operations an ACX reader or writer calls on a file system,
// over handles the file system makes and destroys. No file system reports
// errors itself: null handles, -1 and short counts go back to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

class CAcxFileHandleBase {
public:
    enum Kind : int32_t {
        KIND_PLAIN = 0,
        KIND_GZIP = 1,
    };

    explicit CAcxFileHandleBase(int32_t a_nKind = KIND_PLAIN) : m_nKind(a_nKind) {}
    virtual ~CAcxFileHandleBase() = default;
    CAcxFileHandleBase(const CAcxFileHandleBase&) = delete;
    CAcxFileHandleBase& operator=(const CAcxFileHandleBase&) = delete;

    int32_t kind() const { return m_nKind; }

private:
    int32_t m_nKind;
};

using AcxFilePtr = std::unique_ptr<CAcxFileHandleBase>;

// A handle (or any small object of the file systems) from the module's heap;
// null when none is free.
template <class T, class... Args>
std::unique_ptr<T> acxMake(Args&&... a_args)
{
    return std::unique_ptr<T>(new (std::nothrow) T(std::forward<Args>(a_args)...));
}

// A scratch buffer of a_unSize bytes from the module's heap; null when none is free.
inline std::unique_ptr<uint8_t[]> acxMakeBuffer(size_t a_unSize)
{
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[a_unSize]);
}

class CAcxFileSystemBase {
public:
    enum Origin : int32_t {
        ORIGIN_START = 0,
        ORIGIN_CURRENT = 1,
        ORIGIN_END = 2,
    };

    virtual ~CAcxFileSystemBase() = default;

    virtual AcxFilePtr openFile(const char* a_strPath, const char* a_strMode) = 0;
    // 0 or -1; the handle is destroyed either way.
    virtual int32_t closeFile(AcxFilePtr a_file) = 0;
    // Whole items read or written.
    virtual size_t readFile(void* a_pBuffer, size_t a_unSize, size_t a_unCount, CAcxFileHandleBase* a_pFile) = 0;
    virtual size_t writeFile(const void* a_pBuffer, size_t a_unSize, size_t a_unCount, CAcxFileHandleBase* a_pFile) = 0;
    // 0 or an error.
    virtual int32_t seekFilePos(CAcxFileHandleBase* a_pFile, int64_t a_llOffset, int32_t a_nOrigin) = 0;
    // Position or -1.
    virtual int64_t tellFilePos(CAcxFileHandleBase* a_pFile) = 0;
    // Size or -1.
    virtual int64_t fileSize(CAcxFileHandleBase* a_pFile) = 0;
    // 1 when the open file is gzip-compressed.
    virtual int32_t isCompressed(CAcxFileHandleBase* a_pFile) = 0;
};
