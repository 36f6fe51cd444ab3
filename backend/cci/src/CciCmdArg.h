// One block of the command channel: a command being built or a response
// being read. Word 0 is the opcode (command) or the status word (response),
// word 1 the count of words including the trailer, then the arguments
// (argument k is word k + 2), then the trailer: CRC in bits 0-15, job counter
// in bits 16-23, session id in bits 24-31. Every access is bounds-checked:
// out of range reads 0 and writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

class CciCmdArg {
public:
    static constexpr uint32_t CAPACITY = 60;
    static constexpr int32_t ARG_FIRST = -2;  // arguments -2 and -1 are words 0 and 1
    static constexpr int32_t ARG_LAST = 57;
    static constexpr uint32_t BYTE_POS_MAX = 223;
    static constexpr int32_t TEXT_ARG_LAST = 55;  // text and byte packing stops here
    static constexpr uint32_t MIN_COUNT = 3;      // opcode, count, trailer

    // Status word bits of a response.
    static constexpr uint32_t STATUS_ERROR = 0x1;
    static constexpr uint32_t STATUS_BUSY = 0x2;
    static constexpr uint32_t STATUS_DONE = 0x4;

    void clear();
    void setOpcode(uint32_t a_unOpcode) { m_aunWords[0] = a_unOpcode; }
    uint32_t getOpcode() const { return m_aunWords[0]; }

    // Word k + 2; the count grows to cover it when that stays within the
    // capacity. 1, or 0 when k is out of range.
    uint32_t setArg(int32_t a_nArg, uint32_t a_unValue);
    uint32_t getArg(int32_t a_nArg) const;
    // The argument clamped to 65535.
    uint32_t getArgClamped(int32_t a_nArg) const;
    // 16-bit half h: argument h / 2, the low half for even h.
    void setArg16(uint32_t a_unHalf, uint16_t a_unValue);
    uint32_t getWord(uint32_t a_unIndex) const { return a_unIndex < CAPACITY ? m_aunWords[a_unIndex] : 0; }

    // Word 1 when it is at most CAPACITY, else 0.
    uint32_t getCount() const;
    // Count - 3 when the count is 4 to CAPACITY, else 0.
    uint32_t getArgCount() const;
    void setMinCount(uint32_t a_unCount);

    // Packs the text's bytes little-endian into the arguments from byte
    // position p (at most BYTE_POS_MAX), without its terminating zero; stops
    // at the zero or when argument TEXT_ARG_LAST is full (count CAPACITY then).
    void writeText(const char* a_strText, uint32_t a_unPos);
    void writeBytes(const uint8_t* a_pData, uint32_t a_unLength, uint32_t a_unPos);

    bool isError() const { return testBits(STATUS_ERROR); }
    bool isBusy() const { return testBits(STATUS_BUSY); }
    bool isDone() const { return testBits(STATUS_DONE); }
    uint32_t progress() const { return m_aunWords[0] >> 16; }
    bool testBits(uint32_t a_unMask) const { return (m_aunWords[0] & a_unMask) != 0; }

    // Job counter of a read response's trailer (0 when no trailer was read).
    uint32_t responseJob() const;
    // Session id of a read response's trailer (0 when no trailer was read).
    uint32_t responseSessionId() const;
    // Stores word i of a response being read; word 1 records where the
    // trailer is. True when i is the trailer.
    bool setResponseWord(uint32_t a_unIndex, uint32_t a_unValue);
    // True when the read block has a trailer and its CRC checks.
    bool responseCrcOk() const;

    // The counters of a command being built.
    void setJobCounter(uint8_t a_byJob) { m_byJobOrLast = a_byJob; }
    uint8_t jobCounter() const { return m_byJobOrLast; }
    void setSessionId(uint8_t a_bySession) { m_bySessionId = a_bySession; }
    uint8_t sessionId() const { return m_bySessionId; }

    // Puts the count in range and writes the trailer with its CRC.
    void finalise();

    // The words on the console.
    void dump() const;

    const uint32_t* words() const { return m_aunWords; }

private:
    void coverArg(int32_t a_nArg);
    uint32_t trailerIndex() const;

    uint32_t m_aunWords[CAPACITY] = {};
    // Job counter of a command being built, or the trailer's index of a response.
    uint8_t m_byJobOrLast = 0;
    uint8_t m_bySessionId = 0;
};

// The arguments of a block as a view: from a first to a last argument. Reads
// outside the view (or beyond argument 57) give 0.
class CciCmdArgReader {
public:
    // The whole block: arguments 0 to count - 4.
    explicit CciCmdArgReader(const CciCmdArg& a_block);
    // a_unCount arguments from a_unFirst on, cut to the block's arguments.
    CciCmdArgReader(const CciCmdArg& a_block, uint32_t a_unFirst, uint32_t a_unCount);

    uint8_t byte(uint32_t a_unIndex) const;
    int8_t int8(uint32_t a_unIndex) const { return static_cast<int8_t>(byte(a_unIndex)); }
    uint16_t uint16(uint32_t a_unIndex) const;
    int16_t int16(uint32_t a_unIndex) const { return static_cast<int16_t>(uint16(a_unIndex)); }
    uint32_t word(uint32_t a_unIndex) const;
    int32_t int32(uint32_t a_unIndex) const { return static_cast<int32_t>(word(a_unIndex)); }

    // Bytes from position p until a zero byte, the end of the view or
    // a_unMax bytes; a_pOut (room for a_unMax + 1) is always terminated. The
    // number of characters.
    uint32_t text(char* a_pOut, uint32_t a_unPos, uint32_t a_unMax) const;
    uint32_t byteCount() const { return m_bEmpty ? 0 : 4 * (m_unLast - m_unFirst + 1); }

private:
    bool inView(uint32_t a_unArg) const { return !m_bEmpty && a_unArg >= m_unFirst && a_unArg <= m_unLast; }

    const CciCmdArg& m_block;
    uint32_t m_unFirst = 0;
    uint32_t m_unLast = 0;
    bool m_bEmpty = true;
};
