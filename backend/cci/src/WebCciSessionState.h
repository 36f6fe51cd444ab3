// What a web command session remembers of its last command: the channel
// result, when it was last active, the opcode and command handler it
// started, whether an asynchronous command runs, and where a file transfer
// stands.
#pragma once

#include <cstdint>

class WebCciSessionState {
public:
    enum FileState : uint32_t {
        FILE_IDLE = 0,
        FILE_PATH_INFO = 1,
        FILE_LOADING = 2,
        FILE_FINISHED = 3,
        FILE_BACKUP = 4,
    };

    // 0 when the last result is final (1, 2, 3, 5 or 12) and no file
    // transfer runs, else 1.
    uint32_t isActive() const;
    // Back to "no slot" with no file transfer.
    void resetResult();
    static uint32_t now();
    void timeStamp();
    // The stored opcode when the handler is the stored one (or an
    // asynchronous command runs) and the session holds a slot, else 0.
    uint32_t getOpcodeOfHandler(uint32_t a_unCmdHandler) const;
    void setLoadingFileState();
    void setIdleFileState();
    void setBackupFileState();
    void setFinishedFileState();
    void setPathInfoFileState();
    bool isFileFinished() const { return m_unFileState == FILE_FINISHED; }
    void setAsyncRunning() { m_bAsync = true; }
    void clearAsync() { m_bAsync = false; }
    bool isAsync() const { return m_bAsync; }
    uint32_t getLastCmdHandler() const { return m_unCmdHandler; }
    bool hasSlot() const;
    // More than a_unMs since the last activity; an asynchronous command keeps
    // the session active.
    bool isTimeOut(uint32_t a_unMs);

    // The command just started.
    void storeCmdSettings(uint32_t a_unOpcode, uint32_t a_unCmdHandler);
    void clearCmdSettings() { storeCmdSettings(0, 0); }
    uint32_t opcode() const { return m_unOpcode; }
    uint32_t result() const { return m_unResult; }
    void setResult(uint32_t a_unResult) { m_unResult = a_unResult; }
    uint32_t fileState() const { return m_unFileState; }

private:
    // Every file-state change is traced and counts as activity.
    void changeFileState(uint32_t a_unState, const char* a_strTrace);

    uint32_t m_unResult = 5;  // CCI_NO_SLOT
    uint32_t m_unTimeStamp = 0;
    uint32_t m_unOpcode = 0;
    uint32_t m_unCmdHandler = 0;
    bool m_bAsync = false;
    uint32_t m_unFileState = FILE_IDLE;
};
