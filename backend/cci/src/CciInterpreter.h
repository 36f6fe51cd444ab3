// The web server's one entry to the drive's command channel, and the
// drive-object instance object of the web applications: turns command names
// into opcodes, picks the calling client's session, starts commands, hands out
// answers as JSON and owns the sequencer of multi-step commissioning work.
//
// A session that holds a slot belongs to the client (uid) that allocated it:
// other clients never send on it or read its live answers.
//
// No exception leaves an operation: a refused allocation is answered like a
// failed parameter access (6).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "app/runtime/api/HostApplication.h"
#include "app/runtime/src/ModuleAllocator.h"
#include "app/runtime/src/WebsrvHelp.h"
#include "backend/cci/src/CciTypes.h"
#include "backend/cci/src/WebCciSession.h"

class WebCciSequencer;

// Called when a user logs out or a session is released: (user ident, client uid).
using CciLogoutCallback = void (*)(uint32_t a_unUserIdent, std::string_view a_uid);
// Called when an asynchronously started command has ended: (client uid).
using CciResponseCallback = void (*)(std::string_view a_uid);
// The partial download's completion callback: (event, value) -> answer.
using CciPartialDownloadCallback = uint32_t (*)(uint32_t a_unEvent, uint32_t a_unValue);

class CciInterpreter : public CAppDefaultPkg {
public:
    static constexpr uint32_t SESSIONS = 2;
    static constexpr uint32_t CYCLE_MS = 100;

    CciInterpreter();
    ~CciInterpreter() override;
    CciInterpreter(const CciInterpreter&) = delete;
    CciInterpreter& operator=(const CciInterpreter&) = delete;

    virtual uint32_t lookupCommand(const char* a_strName, size_t a_unLength, uint16_t* a_punFlags);
    virtual void setIdleFileState(std::string_view a_uid);
    virtual void setBackupFileState(std::string_view a_uid);
    virtual void setLoadingFileState(std::string_view a_uid);
    virtual void setFinishedFileState(std::string_view a_uid);
    virtual void addNameToPath(const char* a_strName, uint32_t a_unKind, std::string_view a_uid);
    virtual void getUploadPath(webstl::string& a_out, std::string_view a_uid);
    virtual void timeStamp(std::string_view a_uid);
    virtual uint32_t isRestartDone(std::string_view a_uid);
    virtual void setInfoSelector(uint32_t a_unSelector, std::string_view a_uid);
    virtual void setNavigationGuard(uint8_t a_byMask, std::string_view a_uid);
    virtual void setAsyncRunning(std::string_view a_uid);
    virtual uint32_t getLastCmdHandler(std::string_view a_uid);
    virtual bool isInfoResult(uint32_t a_unCmdHandler, std::string_view a_uid);
    virtual void startPartialDownloadBackground(std::string_view a_uid);
    virtual void setPartialDownloadParam(CciPartialDownloadCallback a_pfnCallback);
    virtual void registerLogoutCallbackFunction(CciLogoutCallback a_pfnCallback);
    virtual void holdSession(std::string_view a_uid);
    virtual void releaseOff(std::string_view a_uid, uint16_t a_unDelay);
    virtual void updateSseTimers(std::string_view a_uid, std::string_view a_boundUid, uint32_t a_unEvent);
    virtual void assignUid(std::string_view a_uid, std::string_view a_boundUid, uint32_t a_unUserIdent);
    virtual uint32_t getOpcodeOfHandler(uint32_t a_unCmdHandler, std::string_view a_uid);
    virtual const CciFileInfo& getFileInfo() const { return m_fileInfo; }
    // The channel result; with a_pResponse the JSON answer.
    virtual uint32_t runCommand(const CciCommand& a_command, webstl::string* a_pResponse, bool a_bForce);
    // The answer of a poll: live from the client's own session, else stored.
    virtual uint32_t getResponse(uint32_t a_unCmdHandler, webstl::string& a_response, std::string_view a_uid,
                                 const uint16_t* a_punFilter);

    // The host's cyclic step; does its work at most every 100 ms.
    void cyclicUpdate();
    // Whether cyclicUpdate has work: the background task then calls it every
    // CYCLE_MS, else it sleeps until a client or a timer wakes it.
    bool needsCycles() const;
    void triggerRam2Rom();
    void enqueueRam2Rom(std::string_view a_uid);
    void startRtpUpload();
    void onConnectionClosed(uint32_t a_unUserIdent);
    void enqueueSafetyStart(uint32_t a_unBits, std::string_view a_uid);
    uint32_t getSafetyState();
    uint32_t getOptimizationState();
    void enqueueOptimizationStart(std::string_view a_uid);
    void enqueueOptimizationStop(std::string_view a_uid);
    static uint32_t now();
    void logTiming(const char* a_strText);
    bool isBusy() const;
    void setFileKind(uint32_t a_unKind, std::string_view a_uid);
    // Whether the session's upload path is a folder to write a file into.
    bool hasUploadFolder(std::string_view a_uid);
    uint32_t readResponse(CciCmdArg& a_block, std::string_view a_uid);
    void markFailed(std::string_view a_uid);
    void markDone(std::string_view a_uid);
    void handlePathInfo(const CciCmdArg& a_block, std::string_view a_uid);
    // The client's own session, else a free one; null when every session
    // belongs to another client.
    WebCciSession* getSession(std::string_view a_uid);
    WebCciSession& session(uint32_t a_unIndex) { return m_aSessions[a_unIndex % SESSIONS]; }
    WebCciSequencer* sequencer() { return m_pSequencer.get(); }

    // The command gateway learns of ended asynchronous commands here.
    static void registerResponseCallbackFunction(CciResponseCallback a_pfnCallback);
    static void callLogoutCallback(uint32_t a_unUserIdent, std::string_view a_uid);
    static void callResponseCallback(std::string_view a_uid);

private:
    uint32_t writeStoredAnswer(uint32_t a_unCmdHandler, webstl::string& a_response, std::string_view a_uid);

    std::shared_ptr<WebCciSequencer> m_pSequencer;
    uint32_t m_unCommandStart = 0;
    WebCciSession m_aSessions[SESSIONS];
    CciFileInfo m_fileInfo;
};

// The interpreter of the module's application object (null before it is built).
CciInterpreter* getCciInterpreter();

// A module-heap object in a shared pointer, or null (reported to the host)
// when the heap refuses it.
template <class T, class... Args>
std::shared_ptr<T> cciMakeShared(const char* a_strFile, uint32_t a_unLine, Args&&... a_args)
{
    return makePooledShared<T>(a_strFile, a_unLine, std::forward<Args>(a_args)...);
}
