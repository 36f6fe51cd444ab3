// The channel state of one web session on the drive's command channel: the
// slot it holds, the session id the drive gave it, the job counter of its
// commands, the uid of the client that owns it, and a ring of the last ten
// answers kept for later readers. Everything goes through drive parameters
// of drive object 1; the drive may change them at any time, so every decision
// reads them fresh.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/runtime/src/ModuleAllocator.h"
#include "backend/cci/src/CciCmdArg.h"

class CciChannel {
public:
    static constexpr uint32_t SLOTS = 9;
    static constexpr uint32_t RING_SIZE = 10;
    static constexpr uint16_t DRIVE_OBJECT = 1;
    static constexpr uint16_t PARAM_ALLOCATE = 5750;
    static constexpr uint16_t PARAM_STATUS = 5751;
    static constexpr uint16_t PARAM_COMMAND = 5752;   // + 2 * slot
    static constexpr uint16_t PARAM_RESPONSE = 5753;  // + 2 * slot
    static constexpr uint32_t SLOT_GRANTED = 255;

    struct StoredResponse {
        uint32_t unCmdHandler = 0;
        uint32_t unErrorCode = 0;
        uint32_t unResult = 11;  // CCI_EMPTY
        webstl::string uid;
    };

    // The parameter of a slot, 0 for a slot outside 0 to 8.
    static uint16_t commandParam(uint32_t a_unSlot);
    static uint16_t responseParam(uint32_t a_unSlot);
    static uint32_t cmdHandlerOf(uint32_t a_unSessionId, uint32_t a_unJob) { return (a_unSessionId << 8) | a_unJob; }

    // Claims the first slot the drive grants; 1 when one was granted and its
    // status read. The uid is kept whether or not a slot was found.
    uint32_t allocate(std::string_view a_uid);
    // Reads the session id of the slot; a slot the drive no longer reports
    // loses its job counter. 1 when the read succeeded.
    uint32_t refreshStatus(std::string_view a_uid);

    // Clears the block for a new command: opcode, session id and the next
    // job counter (1 to 255, never 0).
    void beginCommand(CciCmdArg& a_block, uint32_t a_unOpcode) const;
    // Writes a finalised block: 3, 6 (parameter write failed; the job
    // counter stays as it was) or 7 (empty block).
    uint32_t send(const CciCmdArg& a_block, std::string_view a_uid);
    // Reads the slot's response into a cleared block: 3, 6, 7 or 11.
    uint32_t readResponse(CciCmdArg& a_block, std::string_view a_uid);
    // Judges the response for a command handler: 0 busy (the progress in
    // a_unCode), 1 error (its code), 2 done, 4 no answer, or the result of the
    // stored answer (a_bStored set).
    uint32_t evaluate(CciCmdArg& a_block, uint32_t a_unCmdHandler, std::string_view a_uid, uint32_t& a_unCode,
                      bool& a_bStored);
    // Keeps the outcome of the current response in the ring.
    void storeResponse(std::string_view a_uid);
    // 1 with the stored result and code when the ring holds the handler for
    // this uid; else 0 with 14 and 0.
    uint32_t recoverStored(uint32_t a_unCmdHandler, std::string_view a_uid, uint32_t& a_unResult,
                           uint32_t& a_unCode) const;
    // The status word of the slot's response alone: false when it could not be read.
    bool readStatus(std::string_view a_uid, uint32_t& a_unStatus);
    // The asynchronous completion poll: true when the response reads not busy.
    bool isAsyncFinished(std::string_view a_uid);

    std::string_view getUid() const { return m_uid; }
    void setUid(std::string_view a_uid) { m_uid.assign(a_uid.data(), a_uid.size()); }
    void clearUid() { m_uid.clear(); }
    uint32_t slot() const { return m_unSlot; }
    uint32_t sessionId() const { return m_unSessionId; }
    uint32_t jobCounter() const { return m_unJobCounter; }
    const StoredResponse& stored(uint32_t a_unIndex) const { return m_ring[a_unIndex % RING_SIZE]; }

private:
    const StoredResponse* findStored(uint32_t a_unCmdHandler, std::string_view a_uid) const;

    uint32_t m_unSlot = 0;
    uint32_t m_unSessionId = 0;
    uint32_t m_unJobCounter = 0;
    webstl::string m_uid;
    StoredResponse m_ring[RING_SIZE];
    uint32_t m_unRingIndex = 0;
};
