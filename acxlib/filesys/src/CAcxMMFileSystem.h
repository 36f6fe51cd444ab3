// A buffering layer over an inner ACX file system: it keeps one window of a
// file in a run of blocks from a small static pool and moves whole windows to
// and from the inner file, so the controller's file service sees few, large
// calls. A file is opened for reading ("r", "rb") or writing ("w", "wb").
#pragma once

#include <cstddef>
#include <cstdint>

#include "acxlib/filesys/src/CAcxFileSystemBase.h"

// The module's pool of window blocks: 10 blocks of 10240 bytes, handed out in
// runs of consecutive blocks. It has no lock: every user runs in the web
// server's single background task.
class AcxBlockPool {
public:
    static constexpr uint32_t BLOCKS = 10;
    static constexpr size_t BLOCK_SIZE = 10240;
    enum State : uint8_t {
        FREE = 1,
        RUN_HEAD = 2,
        RUN_TAIL = 3,
    };

    static AcxBlockPool& instance();

    // A run of up to a_runBlocks blocks (1 to 9), or null. When fewer are
    // free in a row the count is lowered in place, down to 1.
    uint8_t* take(uint32_t& a_runBlocks);
    void give(const uint8_t* a_pRun);
    State state(uint32_t a_unBlock) const { return static_cast<State>(m_state[a_unBlock]); }
    uint32_t freeBlocks() const;

private:
    alignas(16) uint8_t m_blocks[BLOCKS][BLOCK_SIZE];
    uint8_t m_state[BLOCKS] = {FREE, FREE, FREE, FREE, FREE, FREE, FREE, FREE, FREE, FREE};
};

class CAcxMMFileHandle : public CAcxFileHandleBase {
public:
    enum Mode : int32_t {
        READING = 1,
        WRITING = 2,
    };

private:
    friend class CAcxMMFileSystem;

    AcxFilePtr m_inner;
    CAcxFileSystemBase* m_pInnerSystem = nullptr;
    int32_t m_nMode = 0;
    uint8_t* m_pWindow = nullptr;  // first block of the run
    size_t m_unCapacity = 0;
    size_t m_unCurrent = 0;        // offset of the position in the window
    size_t m_unValid = 0;          // bytes valid in the window
    int64_t m_llWindowStart = 0;   // file position of the window's first byte
    int64_t m_llFileSize = 0;      // bytes of the file (reading: as far as they can be read)
    bool m_bDirty = false;
};

class CAcxMMFileSystem : public CAcxFileSystemBase {
public:
    CAcxMMFileSystem(uint32_t a_unBlocksPerWindow, CAcxFileSystemBase* a_pInner)
        : m_unBlocksPerWindow(a_unBlocksPerWindow), m_pInner(a_pInner)
    {
    }

    uint32_t blocksPerWindow() const { return m_unBlocksPerWindow; }

    AcxFilePtr openFile(const char* a_strPath, const char* a_strMode) override;
    int32_t closeFile(AcxFilePtr a_file) override;
    size_t readFile(void* a_pBuffer, size_t a_unSize, size_t a_unCount, CAcxFileHandleBase* a_pFile) override;
    size_t writeFile(const void* a_pBuffer, size_t a_unSize, size_t a_unCount, CAcxFileHandleBase* a_pFile) override;
    int32_t seekFilePos(CAcxFileHandleBase* a_pFile, int64_t a_llOffset, int32_t a_nOrigin) override;
    int64_t tellFilePos(CAcxFileHandleBase* a_pFile) override;
    int64_t fileSize(CAcxFileHandleBase* a_pFile) override;
    int32_t isCompressed(CAcxFileHandleBase* a_pFile) override;

private:
    CAcxMMFileHandle* handle(CAcxFileHandleBase* a_pFile) const;
    // Reads the window that starts at a_llStart from the inner file (which is there).
    void loadWindow(CAcxMMFileHandle& a_h, int64_t a_llStart);
    bool flushWindow(CAcxMMFileHandle& a_h);

    uint32_t m_unBlocksPerWindow;
    CAcxFileSystemBase* m_pInner;
};
