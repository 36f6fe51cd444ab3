// The simulated drive's command engine on drive object 1: nine channel slots
// made of parameters (p5750 allocation, p5751 status with the session id in
// bits 24-31, p5752 + 2i command block, p5753 + 2i response block). A command
// block is checked (count, session id, CRC), answered busy with progress for
// as long as the command takes on the simulated clock, then done (with its
// answer words) or error (with a code), each answer with a trailer that
// echoes the job counter and session id under a correct CRC. Time moves on
// whenever the module reads a channel parameter or the device state.
//
// Every command is logged (slot, opcode, name, device state, outcome); the
// console command "cci log" shows the log.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "host/sim/SimParams.h"

class SimRuntime;

class SimCciEngine : public SimDriveSide {
public:
    static constexpr uint16_t DRIVE_OBJECT = 1;
    static constexpr uint32_t SLOTS = 9;
    static constexpr uint32_t CAPACITY = 60;
    static constexpr uint16_t PARAM_ALLOCATE = 5750;
    static constexpr uint16_t PARAM_STATUS = 5751;
    static constexpr uint16_t PARAM_FIRST_BLOCK = 5752;
    static constexpr uint16_t PARAM_LAST_BLOCK = 5769;
    // The real-time clock (year, month, day; hour, minute, second), read from
    // the controller's date that RtcSetDateTime sets.
    static constexpr uint16_t PARAM_RTC_DATE = 8400;
    static constexpr uint16_t PARAM_RTC_TIME = 8401;
    static constexpr uint32_t DEVICE_READY = 800;
    static constexpr uint32_t DEVICE_RESTARTING = 650;
    // Where SaveAllParameters keeps the values (read again at the next start).
    static constexpr const char* SAVED_VALUES = "C:/SIMDRIVE/PARAMS.SAV";

    // Error codes of the simulated drive (argument 0 of an error answer).
    enum Error : uint32_t {
        ERR_CRC = 0x10,
        ERR_LENGTH = 0x11,
        ERR_SESSION = 0x12,
        ERR_BUSY = 0x13,
        ERR_ARGUMENT = 0x14,
        ERR_FILE = 0x15,
        ERR_NOT_READY = 0x16,
        ERR_DMS = 0x17,
    };

    struct LogEntry {
        uint32_t unTick;
        uint32_t unSlot;
        uint32_t unOpcode;
        uint32_t unDeviceState;      // when the command arrived
        std::string strOutcome;      // "received", "done", "error 0x..", ...
        std::vector<uint32_t> args;  // of a received command
    };

    explicit SimCciEngine(SimRuntime& a_runtime);
    ~SimCciEngine() override;

    // ---- SimDriveSide ----
    bool owns(uint16_t a_unDo, uint16_t a_unParam) override;
    uint32_t write(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst, const double* a_pValues,
                   uint32_t a_unCount) override;
    void beforeRead(uint16_t a_unDo, uint16_t a_unParam) override;

    // Finishes what is due at the current tick (restarts, busy commands).
    void advance();

    // The opcodes the drive received, oldest first (the release too).
    std::vector<uint32_t> opcodes();
    // The commands received (opcode and argument words), oldest first.
    std::vector<LogEntry> received();
    std::vector<LogEntry> log();
    void clearLog();
    // One line per log entry, and one per allocated slot.
    std::string logText();
    std::string slotText();
    static const char* opcodeName(uint32_t a_unOpcode);

    // How long a command stays busy (ms) before its answer; 0: answered at once.
    void setDuration(uint32_t a_unOpcode, uint32_t a_unMs);
    // The next command of this opcode ends with the error code (0: none).
    void failNext(uint32_t a_unOpcode, uint32_t a_unCode);

    // What the drive keeps about its data security (DMS).
    struct Dms {
        bool bSet = false;
        uint32_t unSecretHash = 0;  // of the salt and the secret, never the secret
        uint8_t abySalt[20] = {};
    };
    Dms dms()
    {
        std::lock_guard lock(m_mutex);
        return m_dms;
    }

    // A command as the drive executes it: its words, and the answer words
    // (arguments) or an error code.
    struct Command {
        uint32_t unSlot = 0;
        uint32_t unOpcode = 0;
        uint32_t aunWords[CAPACITY] = {};
        uint32_t unCount = 0;
        std::vector<uint32_t> answer;
        uint32_t unError = 0;

        uint32_t arg(uint32_t a_unIndex) const { return a_unIndex + 3 < unCount ? aunWords[a_unIndex + 2] : 0; }
        uint16_t arg16(uint32_t a_unHalf) const
        {
            return static_cast<uint16_t>(arg(a_unHalf / 2) >> (16 * (a_unHalf % 2)));
        }
        // Text packed little-endian from byte position p of the arguments.
        std::string text(uint32_t a_unPos, uint32_t a_unMax = 224) const;
        void answerText(uint32_t a_unPos, const std::string& a_text);
    };

private:
    struct Slot {
        bool bAllocated = false;
        uint32_t unSessionId = 0;
        uint32_t unJob = 0;
        bool bBusy = false;
        bool bRefusalShown = false;  // a refused second command's answer stands until the first ends
        uint32_t unStart = 0;
        uint32_t unDuration = 0;
        Command command;
        std::shared_future<bool> save;  // SaveAllParameters: the drive's save, ended when ready
    };
    // Whether the slot's command has done its work on the drive's own tasks.
    static bool workDone(const Slot& a_slot);

    uint32_t allocate(uint32_t a_unSlot, double a_dValue);
    uint32_t command(uint32_t a_unSlot, const double* a_pValues, uint32_t a_unCount);
    // Starts the command's work; false when it failed at once (unError set).
    bool start(Command& a_command);
    // Completes the command's work (answer words or an error code).
    void complete(Command& a_command);
    void respond(uint32_t a_unSlot, uint32_t a_unStatus, const std::vector<uint32_t>& a_args);
    void finish(uint32_t a_unSlot);
    void release(uint32_t a_unSlot);
    void writeStatus(uint32_t a_unSlot);
    void setDeviceState(uint32_t a_unState);
    void addLog(uint32_t a_unSlot, uint32_t a_unOpcode, const std::string& a_strOutcome,
                std::vector<uint32_t> a_args = {});
    uint32_t durationOf(uint32_t a_unOpcode) const;

    // Opcode behaviours (SimCciCommands.cpp).
    void runInfo(Command& a_command);
    void runPathInfo(Command& a_command, const char* a_strDrivePath);
    void runPartialUpload(Command& a_command);
    void runPartialDownload(Command& a_command);
    void runUpload(Command& a_command, const char* a_strName);
    void runSave(Command& a_command);
    void runAckFaults(Command& a_command);
    void runTrace(Command& a_command);
    void runDms(Command& a_command);
    void runRtc(Command& a_command);
    void runCheckFw(Command& a_command);
    void runCommissioning(Command& a_command);
    void runBico(Command& a_command);
    void runRestartFromFile(Command& a_command);
    // The answer of a command that produced a file: its path in the drive's
    // form, or ERR_FILE when it could not be written.
    static void answerPath(Command& a_command, bool a_bWritten, const std::string& a_strDrivePath);
    // The host path of a drive path, its folders made; empty when refused.
    std::string hostFile(const std::string& a_strDrivePath);
    // A drive form path (/RAMDISK/..., /TEMP/...) as a drive-letter path.
    static std::string localPath(const std::string& a_strDrivePath);

    SimRuntime& m_runtime;
    std::recursive_mutex m_mutex;
    Slot m_aSlots[SLOTS];
    uint32_t m_unNextSessionId = 0;
    std::vector<LogEntry> m_log;
    std::vector<std::pair<uint32_t, uint32_t>> m_durations;  // overrides
    std::vector<std::pair<uint32_t, uint32_t>> m_failures;   // opcode, code
    uint32_t m_unTraceHandle = 0x5A17;
    uint32_t m_unTraceState = 0;
    uint32_t m_unControlSlot = SLOTS;  // the slot holding commissioning control, SLOTS: none
    Dms m_dms;
};
