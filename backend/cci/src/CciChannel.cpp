/*
 * Runs the web server's command slot on the drive through drive parameters. A slot is allocated, a
 * block is prepared and written, and its response is polled until it is done or failed. The slot,
 * session id and job counter are shared by these steps: session id and job together form the
 * handler by which an answer is matched to its command. Finished answers can be copied into a
 * small ring, from which a client can still get its result once the slot answers for another job.
 */
#include "backend/cci/src/CciChannel.h"

#include "app/runtime/src/WebsrvHelp.h"
#include "app/websrv2/src/DriveSideIf.h"
#include "backend/cci/src/CciTypes.h"

namespace {

constexpr uint32_t kLevel = 4;

DriveParamsIf& params()
{
    return driveSide()->params();
}

uint32_t sessionIdOf(uint32_t a_unStatus)
{
    // The session id is the top byte: a status of 0x2A000000 gives 0x2A.
    return a_unStatus >> 24;
}

}  // namespace

uint16_t CciChannel::commandParam(uint32_t a_unSlot)
{
    // Each slot takes a step of two parameter numbers, so slot 1 uses PARAM_COMMAND + 2. A slot
    // out of range gives 0.
    return a_unSlot < SLOTS ? static_cast<uint16_t>(PARAM_COMMAND + 2 * a_unSlot) : 0;
}

uint16_t CciChannel::responseParam(uint32_t a_unSlot)
{
    return a_unSlot < SLOTS ? static_cast<uint16_t>(PARAM_RESPONSE + 2 * a_unSlot) : 0;
}

// Tries the slots in order and stops at the first one granted, so one call takes at most one.
// Returns 0 when none was granted, and also when one was granted but its status could not be read.
// The uid is taken over in either case.
uint32_t CciChannel::allocate(std::string_view a_uid)
{
    uint32_t unResult = 0;
    m_unSlot = 0;
    for (uint32_t i = 0; i < SLOTS; ++i) {
        hostTrace(TRACE_MASK_CCI, kLevel, "WEBCCI Try to allocate %d..", static_cast<int>(i));
        const uint32_t unPrm = params().setValue(DRIVE_OBJECT, PARAM_ALLOCATE, static_cast<uint16_t>(i), uint32_t{1},
                                                 DriveParamsIf::accessWord(a_uid));
        if (unPrm == SLOT_GRANTED) {
            hostTrace(TRACE_MASK_CCI, kLevel, "Clearing jobCounter at allocating session");
            // The first command of the new session thus goes out as job 1.
            m_unJobCounter = 0;
            m_unSlot = i;
            unResult = refreshStatus(a_uid);
            hostTrace(TRACE_MASK_CCI, kLevel, "allocated session for webserver! index = %d", static_cast<int>(i));
            break;
        }
        hostTrace(TRACE_MASK_CCI, kLevel, "[WEB] Cannot allocate session, prmRes = %d", static_cast<int>(unPrm));
    }
    setUid(a_uid);
    return unResult;
}

// The result tells whether the status was read, not whether a session exists: a status of
// 0x00000005 returns 1 with session id 0.
uint32_t CciChannel::refreshStatus(std::string_view a_uid)
{
    uint32_t unStatus = 0;
    const uint32_t unPrm = params().getValue(DRIVE_OBJECT, PARAM_STATUS, static_cast<uint16_t>(m_unSlot), unStatus,
                                             DriveParamsIf::accessWord(a_uid));
    const bool bRead = unPrm == WEB_ACC_OK && m_unSlot < SLOTS;
    m_unSessionId = bRead ? sessionIdOf(unStatus) : 0;
    if (m_unSessionId == 0) {
        hostTrace(TRACE_MASK_CCI, kLevel, "Clearing jobCounter!");
        m_unJobCounter = 0;
    }
    return bRead ? 1 : 0;
}

// Only proposes the next job number. The channel's counter moves in send(), once the drive has
// taken the block.
void CciChannel::beginCommand(CciCmdArg& a_block, uint32_t a_unOpcode) const
{
    a_block.clear();
    a_block.setOpcode(a_unOpcode);
    a_block.setSessionId(static_cast<uint8_t>(m_unSessionId));
    // The number is one byte and skips 0: after 255 the sum wraps to 0 and job 1 is used.
    const uint8_t byNext = static_cast<uint8_t>(m_unJobCounter + 1);
    a_block.setJobCounter(byNext != 0 ? byNext : 1);
}

uint32_t CciChannel::send(const CciCmdArg& a_block, std::string_view a_uid)
{
    const uint32_t unCount = a_block.getCount();
    if (unCount == 0) {
        return CCI_BAD_LENGTH;
    }
    const uint16_t unParam = commandParam(m_unSlot);
    const webstl::vector<uint32_t> words(a_block.words(), a_block.words() + unCount);
    const uint32_t unPrm =
        params().setValueArrayEx(DRIVE_OBJECT, unParam, 0, words, DriveParamsIf::accessWord(a_uid));
    hostTrace(TRACE_MASK_CCI, kLevel, "WEBCCI: writing of parameter %d, res = %d", static_cast<int>(unParam),
              static_cast<int>(unPrm));
    uint32_t unResult = CCI_PARAM_FAILED;
    if (unPrm == WEB_ACC_OK) {
        unResult = CCI_ACCEPTED;
        setUid(a_uid);
    }
    // The uid is the client's session secret: only its hash is traced.
    hostTrace(TRACE_MASK_CCI, kLevel, "runcommand(%d, uid#%08x) with result = %d\n\r", static_cast<int>(m_unSlot),
              DriveParamsIf::accessWord(a_uid), static_cast<int>(unResult));
    if (unResult != CCI_PARAM_FAILED) {
        // Taken from the block only after a successful write, so the next command after a failed
        // one gets the same number again.
        m_unJobCounter = a_block.jobCounter();
    }
    return unResult;
}

// Element 0 of the response parameter is the status word and element 1 the number of words. The
// count is read first, then the block as a whole.
uint32_t CciChannel::readResponse(CciCmdArg& a_block, std::string_view a_uid)
{
    const uint16_t unParam = responseParam(m_unSlot);
    const uint32_t unAccess = DriveParamsIf::accessWord(a_uid);
    uint32_t unCount = 0;
    if (params().getValue(DRIVE_OBJECT, unParam, 1, unCount, unAccess) != WEB_ACC_OK) {
        return CCI_PARAM_FAILED;
    }
    // Without a counted block the status word alone can still report progress, so it becomes word
    // 0 of the block. A status of 0 means there is nothing to report.
    if (unCount == 0) {
        uint32_t unStatus = 0;
        if (!readStatus(a_uid, unStatus)) {
            return CCI_PARAM_FAILED;
        }
        if (unStatus == 0) {
            return CCI_EMPTY;
        }
        a_block.setResponseWord(0, unStatus);
        return CCI_ACCEPTED;
    }
    // Bounds the words copied into the block, and must come before the count is narrowed to 16
    // bits below.
    if (unCount > CciCmdArg::CAPACITY) {
        return CCI_BAD_LENGTH;
    }
    webstl::vector<uint32_t> words;
    // The last index is inclusive: a count of 12 reads elements 0 to 11. A shorter result than
    // announced counts as a failed read.
    if (params().getValueArray(DRIVE_OBJECT, unParam, 0, static_cast<uint16_t>(unCount - 1), words, unAccess) !=
            WEB_ACC_OK ||
        words.size() != unCount) {
        return CCI_PARAM_FAILED;
    }
    for (uint32_t i = 0; i < unCount; ++i) {
        a_block.setResponseWord(i, words[i]);
    }
    // A damaged block is no answer: the poll goes on.
    if (unCount >= CciCmdArg::MIN_COUNT && !a_block.responseCrcOk()) {
        hostTrace(TRACE_MASK_CCI, 1, "WEBCCI response of slot %d fails its CRC", static_cast<int>(m_unSlot));
        // evaluate() looks at the block's done and error bits, so the damaged words must not stay
        // in it.
        a_block.clear();
        return CCI_PARAM_FAILED;
    }
    return CCI_ACCEPTED;
}

// Handler and uid must both match, so a client finds only results stored under its own uid. The
// pointer refers into the ring, and a later storeResponse() may overwrite that entry.
const CciChannel::StoredResponse* CciChannel::findStored(uint32_t a_unCmdHandler, std::string_view a_uid) const
{
    hostTrace(TRACE_MASK_CCI, kLevel, "Listing stored responses...");
    for (const StoredResponse& entry : m_ring) {
        hostTrace(TRACE_MASK_CCI, kLevel, "cmdHandler = %d", static_cast<int>(entry.unCmdHandler));
        if (entry.unCmdHandler == a_unCmdHandler && std::string_view(entry.uid) == a_uid) {
            hostTrace(TRACE_MASK_CCI, kLevel, "FOUND!");
            return &entry;
        }
    }
    return nullptr;
}

// Decides what a poll for one handler reports. a_unCode is the progress while busy and the drive's
// code on error; for a plain done answer it is left as the caller set it.
uint32_t CciChannel::evaluate(CciCmdArg& a_block, uint32_t a_unCmdHandler, std::string_view a_uid, uint32_t& a_unCode,
                              bool& a_bStored)
{
    a_bStored = false;
    // Falls back on the ring: the slot answers for another job.
    auto fromRing = [&]() -> uint32_t {
        const StoredResponse* pEntry = findStored(a_unCmdHandler, a_uid);
        if (pEntry == nullptr) {
            hostTrace(TRACE_MASK_CCI, kLevel, "cmdHandler not found (requested %lu)-> error",
                      static_cast<unsigned long>(a_unCmdHandler));
            return CCI_NO_ANSWER;
        }
        hostTrace(TRACE_MASK_CCI, kLevel, "Fall back to stored response, cmdHandler = %d",
                  static_cast<int>(a_unCmdHandler));
        a_bStored = true;
        a_unCode = pEntry->unErrorCode;
        return pEntry->unResult;
    };

    a_block.clear();
    uint32_t unResult = readResponse(a_block, a_uid);
    if (unResult == CCI_PARAM_FAILED) {
        hostTrace(TRACE_MASK_CCI, kLevel, "Prm. err");
        return CCI_BUSY;  // the block is empty: the client keeps polling
    }
    if (unResult == CCI_ACCEPTED && a_block.isBusy()) {
        // The slot is busy with the last job sent. If that is not the job asked for, its progress
        // would mislead the client, so the ring is searched instead.
        if (cmdHandlerOf(m_unSessionId, m_unJobCounter) == a_unCmdHandler) {
            a_unCode = a_block.progress();
            hostTrace(TRACE_MASK_CCI, kLevel, "WEBCCI    Cci busy, progress = %lu",
                      static_cast<unsigned long>(a_unCode));
            unResult = CCI_BUSY;
        } else {
            unResult = fromRing();
        }
    } else {
        // Provisional: a finished answer replaces it below. It stands for an empty slot or a block
        // of unacceptable length.
        unResult = CCI_NO_ANSWER;
    }
    if (a_block.isError() || a_block.isDone()) {
        // A finished answer with a trailer belongs to the job it names; for
        // another handler the ring answers.
        if (a_block.getCount() >= CciCmdArg::MIN_COUNT &&
            cmdHandlerOf(a_block.responseSessionId(), a_block.responseJob()) != a_unCmdHandler) {
            a_bStored = false;
            return fromRing();
        }
        a_bStored = false;
        if (a_block.isError()) {
            a_unCode = a_block.getArg(0);
            hostTrace(TRACE_MASK_CCI, kLevel, "WEBCCI    Cci error, code = %lx", static_cast<unsigned long>(a_unCode));
            return CCI_ERROR;
        }
        hostTrace(TRACE_MASK_CCI, kLevel, "WEBCCI    Cci done");
        return CCI_DONE;
    }
    return unResult;
}

// Reads the slot anew, so it has to run before another command replaces the response. If the read
// fails, the ring stays as it was.
void CciChannel::storeResponse(std::string_view a_uid)
{
    hostTrace(TRACE_MASK_CCI, kLevel, "Response will be stored");
    CciCmdArg block;
    if (readResponse(block, a_uid) != CCI_ACCEPTED) {
        hostTrace(TRACE_MASK_CCI, kLevel, ".. could not read it");
        return;
    }
    StoredResponse& entry = m_ring[m_unRingIndex];
    // The job comes from the response rather than the channel's counter, so the entry is filed
    // under the job that answered.
    entry.unCmdHandler = cmdHandlerOf(m_unSessionId, block.responseJob());
    entry.unErrorCode = 0;
    if (block.isDone()) {
        entry.unResult = CCI_DONE;
    } else if (block.isError()) {
        entry.unResult = CCI_ERROR;
        entry.unErrorCode = block.getArg(0);
    } else {
        // Neither done nor failed yet: the entry is kept, but without a final result.
        entry.unResult = CCI_EMPTY;
    }
    entry.uid.assign(a_uid.data(), a_uid.size());
    hostTrace(TRACE_MASK_CCI, kLevel, "Stored result is m_response = %lu, m_cmdHandler = %lu, m_errorCode = %lx",
              static_cast<unsigned long>(entry.unResult), static_cast<unsigned long>(entry.unCmdHandler),
              static_cast<unsigned long>(entry.unErrorCode));
    // After the last place the index returns to 0, so a full ring loses its oldest entry.
    m_unRingIndex = (m_unRingIndex + 1) % RING_SIZE;
}

// Answers from the ring alone, without asking the drive. The entry stays, so the same result can
// be fetched again until it is overwritten.
uint32_t CciChannel::recoverStored(uint32_t a_unCmdHandler, std::string_view a_uid, uint32_t& a_unResult,
                                   uint32_t& a_unCode) const
{
    const StoredResponse* pEntry = findStored(a_unCmdHandler, a_uid);
    if (pEntry == nullptr) {
        a_unResult = CCI_NO_STORED;
        a_unCode = 0;
        return 0;
    }
    a_unResult = pEntry->unResult;
    a_unCode = pEntry->unErrorCode;
    return 1;
}

bool CciChannel::readStatus(std::string_view a_uid, uint32_t& a_unStatus)
{
    return params().getValue(DRIVE_OBJECT, responseParam(m_unSlot), 0, a_unStatus, DriveParamsIf::accessWord(a_uid)) ==
           WEB_ACC_OK;
}

bool CciChannel::isAsyncFinished(std::string_view a_uid)
{
    uint32_t unStatus = 0;
    // A failed read counts as not finished. An idle slot with status 0 counts as finished, as its
    // busy bit is clear.
    return readStatus(a_uid, unStatus) && (unStatus & CciCmdArg::STATUS_BUSY) == 0;
}
