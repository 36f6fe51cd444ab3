/*
 * Plays the drive's side of a command protocol that a client runs through parameter writes and
 * reads. The client writes 1 to the allocate parameter to get a slot and a session id, writes a
 * command block for that slot, then reads its answer block until the status is done or error. No
 * timer drives this: write() and beforeRead() call advance(), which ends the commands whose time
 * is up, so a command completes on the first such access after its duration. Slots, log, set
 * durations and planned failures share m_mutex, which write() holds through all the steps it
 * calls.
 */
#include "host/sim/SimCciEngine.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <random>

#include "backend/cci/src/CciCrc.h"
#include "backend/cci/src/CciTypes.h"
#include "host/sim/SimRuntime.h"

namespace {

// Bits in the low half of an answer's first word. While a command runs, advance() puts its
// progress in percent into the high half.
constexpr uint32_t kStatusError = 0x1;
constexpr uint32_t kStatusBusy = 0x2;
constexpr uint32_t kStatusDone = 0x4;
// The words no block can do without: opcode or status, word count, trailer. Arguments sit between
// the count and the trailer, so a block holds at most CAPACITY - 3 of them.
constexpr uint32_t kMinCount = 3;

struct OpcodeInfo {
    uint32_t unOpcode;
    const char* strName;
    uint32_t unMs;  // how long the drive is busy with it
};

// Simulated run times in milliseconds; setDuration() overrides them per opcode.
constexpr uint32_t kQuick = 100;
constexpr uint32_t kFile = 300;
constexpr uint32_t kSave = 500;
constexpr uint32_t kRestart = 1000;

// Release needs its entry for the name alone: command() answers it before any duration is looked
// up.
const OpcodeInfo kOpcodes[] = {
    {CCI_OP_RELEASE, "Release", 0},
    {CCI_OP_RESTART_FROM_FILE, "RestartFromFile", kRestart},
    {CCI_OP_UPLOAD, "Upload", kFile},
    {CCI_OP_PATH_INFO, "PathInfo", kQuick},
    {CCI_OP_RESET_TO_DEFAULTS, "ResetToDefaults", kRestart},
    {CCI_OP_T_GET_CONF, "TGetConf", kFile},
    {CCI_OP_T_GET_PATH, "TGetPath", kQuick},
    {CCI_OP_T_SET_CONF, "TSetConf", kFile},
    {CCI_OP_T_GET_STATE, "TGetState", kQuick},
    {CCI_OP_T_START, "TStart", kQuick},
    {CCI_OP_T_STOP, "TStop", kQuick},
    {CCI_OP_T_GET_DATA, "TGetData", kFile},
    {CCI_OP_T_RESET, "TReset", kQuick},
    {CCI_OP_T_GET_HANDLES, "TGetHandles", kQuick},
    {CCI_OP_INFO, "Info", kFile},
    {CCI_OP_ACK_FAULTS, "AckFaults", kQuick},
    {CCI_OP_RELEASE_CONTROL, "ReleaseControl", kQuick},
    {CCI_OP_FW_UPDATE_PATH, "FWUpdatePath", kQuick},
    {CCI_OP_CHECK_FW_FILE, "CheckFWFile", kFile},
    {CCI_OP_START_UPDATE, "StartUpdate", kQuick},
    {CCI_OP_GET_CONTROL, "GetControl", kQuick},
    {CCI_OP_GET_CMS_CTRL, "GetCmsCtrl", kQuick},
    {CCI_OP_RELEASE_CMS_CTRL, "ReleaseCmsCtrl", kQuick},
    {CCI_OP_ABORT_CMS_CTRL, "AbortCmsCtrl", kQuick},
    {CCI_OP_SET_BICO, "SetBico", kQuick},
    {CCI_OP_GET_BICO, "GetBico", kQuick},
    {CCI_OP_RESTART_FROM_PS, "RestartFromPs", kRestart},
    {CCI_OP_CHECK_FW_FILE_PART, "CheckFWFilePart", kFile},
    {CCI_OP_PARTIAL_UPLOAD, "PartialUpload", kFile},
    {CCI_OP_VERSIONS_UPLOAD, "VersionsUpload", kFile},
    {CCI_OP_PARTIAL_DOWNLOAD, "PartialDownload", kFile},
    {CCI_OP_MACRO_EXE, "MacroExe", kQuick},
    {CCI_OP_MACRO_EXIST, "MacroExist", kQuick},
    {CCI_OP_MACRO_LAST_EXEC, "MacroLastExec", kQuick},
    {CCI_OP_CMI_DRV_START, "CmiDrvStart", kQuick},
    {CCI_OP_CMI_DRV_CALC_MOT, "CmiDrvCalcMot", kQuick},
    {CCI_OP_CMI_DRV_CHECK, "CmiDrvCheck", kQuick},
    {CCI_OP_CMI_DRV_SET, "CmiDrvSet", kQuick},
    {CCI_OP_WARM_START, "WarmStart", kRestart},
    {CCI_OP_SAVE_ALL_PARAMETERS, "SaveAllParameters", kSave},
    {CCI_OP_SF_COPY_PARAMETER, "SfCopyParameter", kQuick},
    {CCI_OP_SF_ACK_DATA, "SfAckData", kQuick},
    {CCI_OP_RESET_SAFETY_TO_DEFAULT, "ResetSafetyToDefault", kQuick},
    {CCI_OP_RTC_SET_DATE_TIME, "RtcSetDateTime", kQuick},
    {CCI_OP_SET_DMS, "SetDMS", kQuick},
    {CCI_OP_CHANGE_DMS, "ChangeDMS", kQuick},
    {CCI_OP_STATUS_DMS, "StatusDMS", kQuick},
    {CCI_OP_DEACTIVATE_DMS, "DeactivateDMS", kQuick},
    {CCI_OP_GET_SALT_DMS, "GetSaltDMS", kQuick},
    {CCI_OP_CHECK_DMS, "CheckDMS", kQuick},
    {CCI_OP_EXPORT_ISSUING_CERT, "ExportIssuingCert", kFile},
};

// Returns nullptr for an opcode that is not in the table. Callers must handle that: opcodeName()
// then gives "?" and durationOf() gives kQuick.
const OpcodeInfo* infoOf(uint32_t a_unOpcode)
{
    for (const OpcodeInfo& info : kOpcodes) {
        if (info.unOpcode == a_unOpcode) {
            return &info;
        }
    }
    return nullptr;
}

std::string hex(uint32_t a_un)
{
    char sz[16];
    std::snprintf(sz, sizeof(sz), "0x%" PRIx32, a_un);
    return sz;
}

}  // namespace

// Reads a string packed four characters to a word, lowest byte first, from byte position a_unPos
// of the arguments. It ends at a NUL, after a_unMax characters or at the last argument word,
// whichever comes first.
std::string SimCciEngine::Command::text(uint32_t a_unPos, uint32_t a_unMax) const
{
    std::string out;
    for (uint32_t p = a_unPos; p < a_unPos + a_unMax; ++p) {
        const char ch = static_cast<char>(arg(p / 4) >> (8 * (p % 4)));
        // Of unCount words three are not arguments, so argument p / 4 exists only while p / 4 + 3
        // < unCount. With unCount 5 there are two arguments, and position 8 stops the loop.
        if (ch == '\0' || p / 4 + 3 >= unCount) {
            break;
        }
        out.push_back(ch);
    }
    return out;
}

// Packs text in the layout text() reads, growing the answer as needed and cutting what exceeds its
// capacity. Bytes are ORed in, so the target bytes must still be zero; writing twice to one
// position would mix the characters.
void SimCciEngine::Command::answerText(uint32_t a_unPos, const std::string& a_text)
{
    for (size_t i = 0; i < a_text.size() && a_unPos + i < 4 * (CAPACITY - kMinCount); ++i) {
        const size_t p = a_unPos + i;
        if (answer.size() <= p / 4) {
            answer.resize(p / 4 + 1, 0);
        }
        answer[p / 4] |= static_cast<uint32_t>(static_cast<uint8_t>(a_text[i])) << (8 * (p % 4));
    }
    // The terminator: room for it in the answer.
    if (answer.size() <= (a_unPos + a_text.size()) / 4 && (a_unPos + a_text.size()) / 4 < CAPACITY - kMinCount) {
        // Needed when the text ends on a word boundary: four characters at position 0 fill word 0,
        // so a zero word 1 is added. With three characters the top byte of word 0 is already the
        // NUL.
        answer.resize((a_unPos + a_text.size()) / 4 + 1, 0);
    }
}

// Each engine starts with its own random salt, so salts differ between runs and tests cannot rely
// on a fixed value.
SimCciEngine::SimCciEngine(SimRuntime& a_runtime) : m_runtime(a_runtime)
{
    std::random_device random;
    for (uint8_t& b : m_dms.abySalt) {
        b = static_cast<uint8_t>(random());
    }
}

SimCciEngine::~SimCciEngine() = default;

const char* SimCciEngine::opcodeName(uint32_t a_unOpcode)
{
    const OpcodeInfo* pInfo = infoOf(a_unOpcode);
    return pInfo != nullptr ? pInfo->strName : "?";
}

// A duration set by setDuration() wins over the table. Takes no lock itself; command() calls it
// while write() holds m_mutex.
uint32_t SimCciEngine::durationOf(uint32_t a_unOpcode) const
{
    for (const auto& [unOpcode, unMs] : m_durations) {
        if (unOpcode == a_unOpcode) {
            return unMs;
        }
    }
    const OpcodeInfo* pInfo = infoOf(a_unOpcode);
    return pInfo != nullptr ? pInfo->unMs : kQuick;
}

// Affects commands that start later. A running one keeps the duration that command() copied into
// its slot. With 0 a command can finish within the write that sent it.
void SimCciEngine::setDuration(uint32_t a_unOpcode, uint32_t a_unMs)
{
    std::lock_guard lock(m_mutex);
    // The last setting of an opcode holds.
    std::erase_if(m_durations, [&](const auto& d) { return d.first == a_unOpcode; });
    m_durations.emplace_back(a_unOpcode, a_unMs);
}

// Plans one failure: the next command with this opcode that passes the block checks skips start()
// and is answered with a_unCode at once. Several entries for one opcode are used up in the order
// they were added. Release is handled before this list and is not affected.
void SimCciEngine::failNext(uint32_t a_unOpcode, uint32_t a_unCode)
{
    std::lock_guard lock(m_mutex);
    m_failures.emplace_back(a_unOpcode, a_unCode);
}

bool SimCciEngine::owns(uint16_t a_unDo, uint16_t a_unParam)
{
    return a_unDo == DRIVE_OBJECT && ((a_unParam >= PARAM_ALLOCATE && a_unParam <= PARAM_LAST_BLOCK) ||
                                      a_unParam == PARAM_RTC_DATE || a_unParam == PARAM_RTC_TIME);
}

// Brings the stored values up to date just before a client reads them: date and time come fresh
// from the host clock, for other parameters the running commands are moved on.
void SimCciEngine::beforeRead(uint16_t, uint16_t a_unParam)
{
    if (a_unParam == PARAM_RTC_DATE || a_unParam == PARAM_RTC_TIME) {
        using namespace std::chrono;
        const HostDateTime now = m_runtime.clock().dateTime();
        // unDays counts from 1970-01-01, the epoch of sys_days.
        const year_month_day date{sys_days{days{now.unDays}}};
        const uint32_t unSeconds = now.unMs / 1000;
        const double adDate[] = {double(int(date.year())), double(unsigned(date.month())), double(unsigned(date.day()))};
        // Hours, minutes and seconds of the day: 45296000 ms are 45296 s, which gives 12, 34, 56.
        const double adTime[] = {double(unSeconds / 3600), double(unSeconds / 60 % 60), double(unSeconds % 60)};
        m_runtime.params()->store(DRIVE_OBJECT, a_unParam, 0, a_unParam == PARAM_RTC_DATE ? adDate : adTime, 3);
        return;
    }
    advance();
}

uint32_t SimCciEngine::write(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst, const double* a_pValues,
                             uint32_t a_unCount)
{
    if (a_unParam == PARAM_RTC_DATE || a_unParam == PARAM_RTC_TIME) {
        return SIM_PARAM_READ_ONLY;  // set through RtcSetDateTime
    }
    std::lock_guard lock(m_mutex);
    // Must come before the command is looked at: one whose time is up is finished here, so its
    // slot no longer counts as busy for the new command. advance() locks m_mutex again, which
    // requires a recursive mutex.
    advance();
    if (a_unDo != DRIVE_OBJECT || a_unCount == 0) {
        return SIM_PARAM_BAD_INDEX;
    }
    if (a_unParam == PARAM_ALLOCATE) {
        // Every slot in the write is tried even after a failure; the first error is the one
        // returned.
        uint32_t unResult = WEB_ACC_OK;
        for (uint32_t i = 0; i < a_unCount; ++i) {
            const uint32_t r = allocate(a_unFirst + i, a_pValues[i]);
            unResult = unResult == WEB_ACC_OK ? r : unResult;
        }
        return unResult;
    }
    // Each slot has two neighbouring blocks, the command at the even offset and the answer at the
    // odd one. Offset 4 is the command block of slot 2, offset 5 its answer block.
    const uint32_t unOffset = a_unParam - PARAM_FIRST_BLOCK;
    if (a_unParam == PARAM_STATUS || unOffset % 2 != 0) {
        return SIM_PARAM_READ_ONLY;  // status and answers are the drive's
    }
    if (a_unFirst != 0) {
        return SIM_PARAM_BAD_INDEX;  // a command block is written whole
    }
    return command(unOffset / 2, a_pValues, a_unCount);
}

// Only a 1 written to a free slot succeeds. Slots are not freed by writing 0 but by the release
// command.
uint32_t SimCciEngine::allocate(uint32_t a_unSlot, double a_dValue)
{
    if (a_unSlot >= SLOTS) {
        return SIM_PARAM_BAD_INDEX;
    }
    Slot& slot = m_aSlots[a_unSlot];
    if (a_dValue != 1 || slot.bAllocated) {
        return WEB_ACC_REFUSED;
    }
    // Runs through 1 to 255 and then back to 1, so the id is never 0 and fits the eight bits it
    // has in the trailer. Refused attempts use up no id.
    m_unNextSessionId = m_unNextSessionId % 255 + 1;
    slot = Slot{};
    slot.bAllocated = true;
    slot.unSessionId = m_unNextSessionId;
    writeStatus(a_unSlot);
    addLog(a_unSlot, 0, "slot allocated, session id " + std::to_string(slot.unSessionId));
    return WEB_ACC_OK;
}

// Publishes the slot's allocation and its session id, from which the client learns what to put
// into its trailers. Must follow each change of either one.
void SimCciEngine::writeStatus(uint32_t a_unSlot)
{
    const Slot& slot = m_aSlots[a_unSlot];
    const double dAllocated = slot.bAllocated ? 1 : 0;
    // The id goes into the top byte: 5 becomes 0x05000000. A double holds any 32-bit value
    // exactly.
    const double dStatus = static_cast<double>(slot.unSessionId << 24);
    m_runtime.params()->store(DRIVE_OBJECT, PARAM_ALLOCATE, static_cast<uint16_t>(a_unSlot), &dAllocated, 1);
    m_runtime.params()->store(DRIVE_OBJECT, PARAM_STATUS, static_cast<uint16_t>(a_unSlot), &dStatus, 1);
}

// Checks a command block and starts it. Without an allocated slot or with too many words the write
// itself fails; every later error is reported through the answer block, and the write returns
// WEB_ACC_OK.
uint32_t SimCciEngine::command(uint32_t a_unSlot, const double* a_pValues, uint32_t a_unCount)
{
    if (a_unSlot >= SLOTS || !m_aSlots[a_unSlot].bAllocated) {
        return WEB_ACC_REFUSED;  // not the writer's slot
    }
    if (a_unCount > CAPACITY) {
        return SIM_PARAM_BAD_INDEX;
    }
    Slot& slot = m_aSlots[a_unSlot];
    Command cmd;
    cmd.unSlot = a_unSlot;
    for (uint32_t i = 0; i < a_unCount; ++i) {
        cmd.aunWords[i] = static_cast<uint32_t>(a_pValues[i]);
    }
    cmd.unOpcode = cmd.aunWords[0];
    cmd.unCount = cmd.aunWords[1];
    // The last word written, not the one the count field names, is taken as trailer: session id in
    // bits 24 to 31, job number in bits 16 to 23, CRC in the low half.
    const uint32_t unTrailer = a_unCount >= kMinCount ? cmd.aunWords[a_unCount - 1] : 0;
    const uint32_t unJob = (unTrailer >> 16) & 0xFF;
    std::vector<uint32_t> args;
    for (uint32_t i = 2; i + 1 < a_unCount; ++i) {
        args.push_back(cmd.aunWords[i]);
    }
    // Logged ahead of the checks, so opcodes() and received() also list commands that are then
    // refused with an error answer.
    addLog(a_unSlot, cmd.unOpcode, "received", std::move(args));
    uint32_t unError = 0;
    if (a_unCount < kMinCount || cmd.unCount != a_unCount) {
        unError = ERR_LENGTH;
    } else if ((unTrailer >> 24) != slot.unSessionId) {
        unError = ERR_SESSION;
    } else if (cciCrcOfWords(cmd.aunWords, 4 * a_unCount) != 0) {
        unError = ERR_CRC;
    } else if (slot.bBusy && cmd.unOpcode != CCI_OP_RELEASE) {
        // A release is taken on a busy slot too: the drive drops the running
        // command, or a client that left would hold the slot for good.
        unError = ERR_BUSY;
    }
    // A refusal leaves a running command untouched; just the answer block changes.
    if (unError != 0) {
        // The answer belongs to the job that was refused.
        const uint32_t unRunningJob = slot.unJob;
        // respond() takes the job number from the slot, so the refused job is lent to it for this
        // one answer. The running job must be put back, or the later answers would carry the wrong
        // number.
        slot.unJob = unJob;
        respond(a_unSlot, kStatusError, {unError});
        slot.unJob = unRunningJob;
        // Keeps advance() from overwriting the refusal with progress before the client has read
        // it. The flag stays until the running command finishes; on an idle slot nothing would
        // overwrite it.
        slot.bRefusalShown = slot.bBusy;
        addLog(a_unSlot, cmd.unOpcode, "error " + hex(unError));
        return WEB_ACC_OK;
    }
    slot.unJob = unJob;
    if (cmd.unOpcode == CCI_OP_RELEASE) {
        if (slot.bBusy) {
            addLog(a_unSlot, slot.command.unOpcode, "dropped");
        }
        // Has to precede release(), which wipes the session id and job number that this answer
        // carries. A dropped command never reaches complete().
        respond(a_unSlot, kStatusDone, {});
        release(a_unSlot);
        return WEB_ACC_OK;
    }
    const auto failure =
        std::find_if(m_failures.begin(), m_failures.end(), [&](const auto& f) { return f.first == cmd.unOpcode; });
    if (failure != m_failures.end()) {
        cmd.unError = failure->second;
        m_failures.erase(failure);
    } else {
        start(cmd);
    }
    // Copied after start(), so that what start() leaves in cmd reaches finish().
    slot.command = cmd;
    slot.unStart = m_runtime.clock().tickMs();
    // A command that has already failed gets no run time and is answered in this same write.
    slot.unDuration = cmd.unError != 0 ? 0 : durationOf(cmd.unOpcode);
    // The save is real work in the background. The slot stays busy until both the duration has
    // passed and this future is ready; other commands hold an empty future.
    slot.save = cmd.unError == 0 && cmd.unOpcode == CCI_OP_SAVE_ALL_PARAMETERS ? m_runtime.startSaveAllParameters()
                                                                               : std::shared_future<bool>();
    slot.bBusy = true;
    if (slot.unDuration == 0 && workDone(slot)) {
        finish(a_unSlot);
    } else {
        respond(a_unSlot, kStatusBusy, {});
    }
    return WEB_ACC_OK;
}

// Builds the answer block and stores it for the client. An error with one code has four words:
// status, count 4, code, trailer. Arguments beyond the capacity are cut.
void SimCciEngine::respond(uint32_t a_unSlot, uint32_t a_unStatus, const std::vector<uint32_t>& a_args)
{
    const Slot& slot = m_aSlots[a_unSlot];
    const size_t unArgs = std::min<size_t>(a_args.size(), CAPACITY - kMinCount);
    const uint32_t unCount = static_cast<uint32_t>(unArgs) + kMinCount;
    uint32_t aunWords[CAPACITY] = {};
    aunWords[0] = a_unStatus;
    aunWords[1] = unCount;
    std::copy(a_args.begin(), a_args.begin() + static_cast<ptrdiff_t>(unArgs), aunWords + 2);
    uint32_t& trailer = aunWords[unCount - 1];
    trailer = (slot.unSessionId << 24) | (slot.unJob << 16);
    // The length leaves out the last two bytes, where the CRC itself goes. Session id and job must
    // already be in the trailer, since the CRC covers them.
    trailer |= cciCrcOfWords(aunWords, 4 * unCount - 2);
    double adValues[CAPACITY];
    for (uint32_t i = 0; i < unCount; ++i) {
        adValues[i] = aunWords[i];
    }
    const uint16_t unParam = static_cast<uint16_t>(PARAM_FIRST_BLOCK + 2 * a_unSlot + 1);
    m_runtime.params()->store(DRIVE_OBJECT, unParam, 0, adValues, unCount);
}

// Ends the slot's command with its final answer, which also replaces a refusal still on show. The
// slot stays allocated for the next command.
void SimCciEngine::finish(uint32_t a_unSlot)
{
    Slot& slot = m_aSlots[a_unSlot];
    Command& cmd = slot.command;
    if (cmd.unError == 0) {
        complete(cmd);
    }
    slot.bBusy = false;
    slot.bRefusalShown = false;
    // Tested again because complete() can fail too; its error is then reported like one from the
    // start.
    if (cmd.unError != 0) {
        respond(a_unSlot, kStatusError, {cmd.unError});
        addLog(a_unSlot, cmd.unOpcode, "error " + hex(cmd.unError));
    } else {
        respond(a_unSlot, kStatusDone, cmd.answer);
        addLog(a_unSlot, cmd.unOpcode, "done");
    }
}

// An empty future counts as done. The zero timeout only polls, so m_mutex is not held while a save
// runs. Whether the save succeeded is not looked at here.
bool SimCciEngine::workDone(const Slot& a_slot)
{
    return !a_slot.save.valid() || a_slot.save.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void SimCciEngine::release(uint32_t a_unSlot)
{
    m_aSlots[a_unSlot] = Slot{};
    if (m_unControlSlot == a_unSlot) {
        // SLOTS is one past the last index and means that no slot has control. Without this the
        // next client to get the slot would inherit control.
        m_unControlSlot = SLOTS;
    }
    writeStatus(a_unSlot);
    addLog(a_unSlot, CCI_OP_RELEASE, "slot released");
}

void SimCciEngine::advance()
{
    std::lock_guard lock(m_mutex);
    const uint32_t unNow = m_runtime.clock().tickMs();
    for (uint32_t i = 0; i < SLOTS; ++i) {
        Slot& slot = m_aSlots[i];
        if (!slot.bBusy) {
            continue;
        }
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms.
        const uint32_t unElapsed = unNow - slot.unStart;
        if (unElapsed >= slot.unDuration && workDone(slot)) {
            finish(i);
        } else if (!slot.bRefusalShown) {
            // At 150 of 300 ms this is 50 and the status word 0x00320002. The cap at 99 covers a
            // save that outlasts its duration, and the minimum of 1 avoids dividing by zero when
            // the duration is set to 0.
            const uint32_t unProgress = std::min<uint32_t>(unElapsed * 100 / std::max<uint32_t>(slot.unDuration, 1), 99);
            respond(i, kStatusBusy | (unProgress << 16), {});
        }
    }
}

// Sets the runtime's state and the parameter clients read together, so the two do not drift apart.
void SimCciEngine::setDeviceState(uint32_t a_unState)
{
    m_runtime.deviceState().smgState = a_unState;
    const double d = a_unState;
    m_runtime.params()->store(DRIVE_OBJECT, 3989, 0, &d, 1);
}

// Records the tick and device state of this moment. Opcode 0 marks an entry without a command,
// such as an allocation. The line for the runtime log leaves the arguments out.
void SimCciEngine::addLog(uint32_t a_unSlot, uint32_t a_unOpcode, const std::string& a_strOutcome,
                          std::vector<uint32_t> a_args)
{
    LogEntry entry{
        m_runtime.clock().tickMs(), a_unSlot, a_unOpcode, m_runtime.deviceState().smgState.load(), a_strOutcome,
        std::move(a_args)};
    m_log.push_back(entry);
    m_runtime.log().host(entry.unTick,
                         "cci slot " + std::to_string(a_unSlot) + ": " +
                             (a_unOpcode != 0 ? hex(a_unOpcode) + " " + opcodeName(a_unOpcode) + " " : std::string()) +
                             a_strOutcome);
}

std::vector<uint32_t> SimCciEngine::opcodes()
{
    std::lock_guard lock(m_mutex);
    std::vector<uint32_t> out;
    for (const LogEntry& e : m_log) {
        // Must match the outcome text that command() logs on arrival; received() relies on the
        // same word.
        if (e.strOutcome == "received") {
            out.push_back(e.unOpcode);
        }
    }
    return out;
}

std::vector<SimCciEngine::LogEntry> SimCciEngine::received()
{
    std::lock_guard lock(m_mutex);
    std::vector<LogEntry> out;
    for (const LogEntry& e : m_log) {
        if (e.strOutcome == "received") {
            out.push_back(e);
        }
    }
    return out;
}

std::vector<SimCciEngine::LogEntry> SimCciEngine::log()
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

void SimCciEngine::clearLog()
{
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

std::string SimCciEngine::logText()
{
    std::lock_guard lock(m_mutex);
    std::string out;
    for (const LogEntry& e : m_log) {
        char szHead[64];
        std::snprintf(szHead, sizeof(szHead), "%10" PRIu32 " slot %" PRIu32 " state %4" PRIu32 " ", e.unTick, e.unSlot,
                      e.unDeviceState);
        out += szHead;
        if (e.unOpcode != 0) {
            out += hex(e.unOpcode) + " " + opcodeName(e.unOpcode) + " ";
        }
        out += e.strOutcome;
        // The data security commands carry secrets: their arguments stay out of the log.
        const bool bSecret = e.unOpcode >= CCI_OP_SET_DMS && e.unOpcode <= CCI_OP_CHECK_DMS;
        if (bSecret && !e.args.empty()) {
            out += " args hidden";
        }
        // At most the first eight arguments are printed; the entry itself keeps all of them.
        for (size_t i = 0; i < e.args.size() && i < 8 && !bSecret; ++i) {
            out += i == 0 ? " args " : " ";
            out += hex(e.args[i]);
        }
        out += "\n";
    }
    return out.empty() ? "no commands" : out.substr(0, out.size() - 1);
}

// Shows the state as of the last advance(): a command whose time is up still reads as busy until
// the next access moves it on.
std::string SimCciEngine::slotText()
{
    std::lock_guard lock(m_mutex);
    std::string out;
    for (uint32_t i = 0; i < SLOTS; ++i) {
        const Slot& slot = m_aSlots[i];
        if (slot.bAllocated) {
            out += "slot " + std::to_string(i) + ": session id " + std::to_string(slot.unSessionId) + ", job " +
                   std::to_string(slot.unJob) +
                   (slot.bBusy ? std::string(", busy with ") + opcodeName(slot.command.unOpcode) : ", idle") + "\n";
        }
    }
    return out.empty() ? "no slot allocated" : out.substr(0, out.size() - 1);
}
