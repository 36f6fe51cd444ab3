// One web client on one slot of the drive's command channel: allocates the
// slot with its first command, starts commands, turns the drive's answers
// into the JSON of the command gateway, keeps answers a later poll may still
// ask for, follows the file transfers of file-producing commands, and gives
// the slot back when the work is done, the client went quiet or its event
// stream broke.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "app/runtime/src/ModuleAllocator.h"
#include "backend/cci/src/CciChannel.h"
#include "backend/cci/src/CciTypes.h"
#include "backend/cci/src/WebCciSessionDrv.h"
#include "backend/cci/src/WebCciSessionState.h"

class CciInterpreter;
class ContentJsonWriter;

// The last file a file-producing command left in the backup archive.
struct CciFileInfo {
    webstl::string name;
    uint32_t unOpcode = 0;
};

class WebCciSession {
public:
    static constexpr size_t UPLOAD_PATH_MAX = 255;
    static constexpr uint32_t START_TIMEOUT_MS = 2000;    // a guarded start after this much quiet
    static constexpr uint32_t RELEASE_TIMEOUT_MS = 3000;  // released after this much quiet
    static constexpr uint16_t STREAM_LOSS_TICKS = 20;     // about 2 s without a new event stream
    static constexpr uint16_t STREAM_INSERT_TICKS = 3;    // a new stream within this replaces the old one
    static constexpr uint32_t NO_HANDLER = 100;           // the handler of a command that did not start
    // A command the drive keeps busy longer than this no longer keeps its
    // session from being released.
    static constexpr uint32_t COMMAND_TIMEOUT_MS = 300000;

    enum FileKind : uint32_t { KIND_NONE = 0, KIND_PATH_INFO = 1, KIND_FW_UPDATE = 2, KIND_TRACE = 4 };
    enum StreamEvent : uint32_t { STREAM_OPENED = 0, STREAM_ENDED = 1, STREAM_SENT = 2 };

    explicit WebCciSession(CciInterpreter& a_interpreter);

    // Starts a command; the channel result. With a_pResponse the JSON answer
    // ({"cmdHandler":h} when accepted, else {"cciResult":r}).
    uint32_t runCommand(const CciCommand& a_command, webstl::string* a_pResponse, bool a_bForce);
    // The answer of a poll; the state it reports (0 for a closed session).
    uint32_t getLiveResponse(uint32_t a_unCmdHandler, webstl::string& a_response, std::string_view a_uid,
                             const uint16_t* a_punFilter, CciFileInfo& a_fileInfo);
    // The stored outcome of a handler; false when the ring does not hold it.
    bool recoverStored(uint32_t a_unCmdHandler, std::string_view a_uid, uint32_t& a_unResult, uint32_t& a_unCode) const;

    void assignUid(std::string_view a_boundUid, uint32_t a_unUserIdent);
    void logout(uint32_t a_unUserIdent);
    void holdSession();
    void releaseOff(uint16_t a_unDelay);
    void updateSseTimers(std::string_view a_boundUid, uint32_t a_unEvent);
    void tick();
    void checkRelease();
    void releaseSession();
    bool isRestartDone();

    void setUploadPath(const char* a_strDrivePath);
    void addNameToPath(const char* a_strName, uint32_t a_unKind);
    const char* getUploadPath() const;
    void setFileKind(uint32_t a_unKind) { m_unFileKind = a_unKind; }
    uint32_t fileKind() const { return m_unFileKind; }
    // Whether the upload path is a folder the drive gave for uploads (PathInfo,
    // or the firmware folder). After a backup it names the backup's own file:
    // a file appended to it would land inside a file.
    bool hasUploadFolder() const
    {
        return m_szUploadPath[0] != '\0' && (m_unFileKind == KIND_PATH_INFO || m_unFileKind == KIND_FW_UPDATE);
    }

    // A session no client owns: it has no slot.
    bool isFree() const { return !m_state.hasSlot(); }
    // Whether tick or checkRelease has anything to count down or look at.
    bool needsTicks() const
    {
        return m_state.hasSlot() || m_state.isAsync() || m_unReleaseDelay != 0 || m_unStreamTimer != 0 ||
               m_unStreamInsertTimer != 0;
    }
    bool isHeld() const { return m_bHold; }
    bool isReleaseRequested() const { return m_bReleaseRequested; }
    void markResult(uint32_t a_unResult);

    CciChannel& channel() { return m_channel; }
    const CciChannel& channel() const { return m_channel; }
    WebCciSessionState& state() { return m_state; }
    const WebCciSessionState& state() const { return m_state; }
    WebCciSessionDrv& drive() { return *m_pDrive; }
    CciInterpreter& interpreter() { return m_interpreter; }
    std::string_view boundUid() const { return m_boundUid; }
    uint32_t userIdent() const { return m_unUserIdent; }

private:
    uint32_t runCommandInt(const CciCommand& a_command, uint32_t& a_unCmdHandler);
    uint32_t guardedStart(const CciCommand& a_command, bool a_bForce, uint32_t& a_unCmdHandler);
    void prepareCommandsCommon(uint32_t a_unOpcode, uint32_t a_unCmdHandler);
    void writeAnswer(ContentJsonWriter& a_writer, uint32_t a_unState, uint32_t a_unCmdHandler, uint32_t a_unCode,
                     uint32_t a_unOpcode, const CciCmdArg& a_block, std::string_view a_uid,
                     const uint16_t* a_punFilter);
    void copyBackup(CciFileInfo& a_fileInfo);
    void handleDone(uint32_t a_unOpcode);
    bool isCommandRunning();

    CciInterpreter& m_interpreter;
    CciChannel m_channel;
    std::shared_ptr<WebCciSessionDrv> m_pDrive;
    WebCciSessionState m_state;
    char m_szUploadPath[UPLOAD_PATH_MAX + 1] = {};
    webstl::string m_boundUid;
    uint32_t m_unUserIdent = 0;
    uint16_t m_unReleaseDelay = 0;
    bool m_bHold = false;
    bool m_bReleaseRequested = false;
    bool m_bForced = false;
    bool m_bStreamAlive = false;
    bool m_bNameAdded = false;
    uint32_t m_unFileKind = KIND_NONE;
    uint16_t m_unStreamTimer = 0;
    uint16_t m_unStreamInsertTimer = 0;
    uint32_t m_unCommandStart = 0;  // ms tick when the last command was accepted
};

// Writes a JSON object with one numeric member ({"cciResult":r}).
void cciWriteResultObject(webstl::string& a_out, const char* a_strKey, uint32_t a_unValue);
// The error code as the answers show it: "0x" and lower-case hexadecimal.
const char* cciFormatError(char (&a_szOut)[12], uint32_t a_unCode);
