/*
 * Builds and reads command channel blocks of 60 words. A command starts with clear, takes opcode
 * and arguments while the count in word 1 grows with them, gets its session id and job counter,
 * and ends with finalise, which writes the trailer. A response is stored word by word, and word 1
 * has to come before the trailer so that its position is known; the CRC check and the reader views
 * follow. One byte serves both directions: job counter while building, trailer index while
 * reading.
 */
#include "backend/cci/src/CciCmdArg.h"

#include <algorithm>
#include <cstring>

#include "app/runtime/src/WebsrvHelp.h"
#include "backend/cci/src/CciCrc.h"

namespace {

constexpr uint32_t kArgWordOffset = 2;

}  // namespace

void CciCmdArg::clear()
{
    std::memset(m_aunWords, 0, sizeof(m_aunWords));
    m_byJobOrLast = 0;
    m_bySessionId = 0;
}

// Argument k is word k + 2 and the trailer needs one more word behind it, so the count becomes at
// least k + 4. Argument 0 gives 4 and argument 56 gives 60, the last that fits; argument 57 would
// need 61, which setMinCount refuses, leaving the count as it was.
void CciCmdArg::coverArg(int32_t a_nArg)
{
    setMinCount(static_cast<uint32_t>(a_nArg) + kArgWordOffset + 2);
}

uint32_t CciCmdArg::setArg(int32_t a_nArg, uint32_t a_unValue)
{
    if (a_nArg < ARG_FIRST || a_nArg > ARG_LAST) {
        return 0;
    }
    m_aunWords[a_nArg + static_cast<int32_t>(kArgWordOffset)] = a_unValue;
    if (a_nArg >= 0) {
        coverArg(a_nArg);
    }
    return 1;
}

uint32_t CciCmdArg::getArg(int32_t a_nArg) const
{
    return a_nArg < ARG_FIRST || a_nArg > ARG_LAST ? 0 : m_aunWords[a_nArg + static_cast<int32_t>(kArgWordOffset)];
}

uint32_t CciCmdArg::getArgClamped(int32_t a_nArg) const
{
    return std::min<uint32_t>(getArg(a_nArg), 0xFFFF);
}

void CciCmdArg::setArg16(uint32_t a_unHalf, uint16_t a_unValue)
{
    const int32_t nArg = static_cast<int32_t>(a_unHalf / 2);
    if (nArg > ARG_LAST) {
        return;
    }
    const uint32_t unOld = getArg(nArg);
    const uint32_t unNew = (a_unHalf % 2 == 0) ? (unOld & 0xFFFF0000u) | a_unValue
                                               : (unOld & 0x0000FFFFu) | (static_cast<uint32_t>(a_unValue) << 16);
    setArg(nArg, unNew);
}

uint32_t CciCmdArg::getCount() const
{
    return m_aunWords[1] <= CAPACITY ? m_aunWords[1] : 0;
}

uint32_t CciCmdArg::getArgCount() const
{
    const uint32_t unCount = getCount();
    return unCount >= MIN_COUNT + 1 ? unCount - MIN_COUNT : 0;
}

void CciCmdArg::setMinCount(uint32_t a_unCount)
{
    const uint32_t unCount = std::max(m_aunWords[1], a_unCount);
    if (unCount <= CAPACITY) {
        m_aunWords[1] = unCount;
    }
}

void CciCmdArg::writeBytes(const uint8_t* a_pData, uint32_t a_unLength, uint32_t a_unPos)
{
    if (a_pData == nullptr || a_unPos > BYTE_POS_MAX) {
        return;
    }
    for (uint32_t i = 0; i < a_unLength; ++i) {
        const uint32_t unPos = a_unPos + i;
        const int32_t nArg = static_cast<int32_t>(unPos / 4);
        if (nArg > TEXT_ARG_LAST) {
            setMinCount(CAPACITY);
            return;
        }
        // Byte position 6 lands in argument 1 at shift 16; clearing that byte first lets new text
        // replace old content without touching its neighbours.
        const uint32_t unShift = 8 * (unPos % 4);
        uint32_t& word = m_aunWords[nArg + static_cast<int32_t>(kArgWordOffset)];
        word = (word & ~(0xFFu << unShift)) | (static_cast<uint32_t>(a_pData[i]) << unShift);
        coverArg(nArg);
    }
}

void CciCmdArg::writeText(const char* a_strText, uint32_t a_unPos)
{
    if (a_strText != nullptr) {
        writeBytes(reinterpret_cast<const uint8_t*>(a_strText), static_cast<uint32_t>(std::strlen(a_strText)), a_unPos);
    }
}

// Index 0 doubles as "no trailer", since a trailer cannot come before word 2. The result has a
// meaning only for a response, as in a command the same byte is the job counter.
uint32_t CciCmdArg::trailerIndex() const
{
    return m_byJobOrLast >= 2 && m_byJobOrLast < CAPACITY ? m_byJobOrLast : 0;
}

uint32_t CciCmdArg::responseJob() const
{
    const uint32_t unLast = trailerIndex();
    return unLast != 0 ? (m_aunWords[unLast] >> 16) & 0xFF : 0;
}

uint32_t CciCmdArg::responseSessionId() const
{
    const uint32_t unLast = trailerIndex();
    return unLast != 0 ? m_aunWords[unLast] >> 24 : 0;
}

bool CciCmdArg::setResponseWord(uint32_t a_unIndex, uint32_t a_unValue)
{
    if (a_unIndex >= CAPACITY) {
        return false;
    }
    m_aunWords[a_unIndex] = a_unValue;
    // A count of 5 puts the trailer at word 4; a count outside 3 to 60 records 0, so no word is
    // then reported as the trailer.
    if (a_unIndex == 1) {
        m_byJobOrLast = static_cast<uint8_t>(a_unValue >= MIN_COUNT && a_unValue <= CAPACITY ? a_unValue - 1 : 0);
    }
    return trailerIndex() != 0 && a_unIndex == trailerIndex();
}

bool CciCmdArg::responseCrcOk() const
{
    const uint32_t unLast = trailerIndex();
    return unLast != 0 && cciCrcOfWords(m_aunWords, 4 * (unLast + 1)) == 0;
}

void CciCmdArg::finalise()
{
    uint32_t unCount = m_aunWords[1];
    if (unCount <= MIN_COUNT) {
        unCount = MIN_COUNT;
    } else if (unCount > CAPACITY) {
        unCount = CAPACITY;
    }
    m_aunWords[1] = unCount;
    uint32_t& trailer = m_aunWords[unCount - 1];
    // Session id and job counter go in before the CRC is taken because it covers them: with count
    // 5 it runs over 18 bytes, the four words before the trailer and the trailer's upper half. The
    // plain assignment also drops any argument that stood in this word.
    trailer = (static_cast<uint32_t>(m_bySessionId) << 24) | (static_cast<uint32_t>(m_byJobOrLast) << 16);
    trailer |= cciCrcOfWords(m_aunWords, 4 * unCount - 2);
}

void CciCmdArg::dump() const
{
    hostConsolePrintf("\r\nCciCmdArg::dump");
    for (uint32_t i = 0; i < CAPACITY; ++i) {
        hostConsolePrintf("\r\n%02d. %08lx", static_cast<int>(i), static_cast<unsigned long>(m_aunWords[i]));
    }
    // Room for 58 words of 4 characters plus one byte that the loop leaves zero as the terminator;
    // zero bytes print as dots so that the text does not end early.
    char szText[4 * (CAPACITY - kArgWordOffset) + 1] = {};
    for (uint32_t i = 0; i + 1 < sizeof(szText); ++i) {
        const char ch = static_cast<char>(m_aunWords[kArgWordOffset + i / 4] >> (8 * (i % 4)));
        szText[i] = ch != '\0' ? ch : '.';
    }
    hostConsolePrintf("\r\nAs string:%s", szText);
}

CciCmdArgReader::CciCmdArgReader(const CciCmdArg& a_block) : CciCmdArgReader(a_block, 0, CciCmdArg::CAPACITY) {}

// The bounds are fixed here, so a count that grows later is not seen, while the words are read
// through the reference at each access. With count 6 the last argument is 2, and a view of 5
// arguments from argument 1 is cut to arguments 1 and 2.
CciCmdArgReader::CciCmdArgReader(const CciCmdArg& a_block, uint32_t a_unFirst, uint32_t a_unCount) : m_block(a_block)
{
    const uint32_t unCount = a_block.getCount();
    if (unCount < CciCmdArg::MIN_COUNT + 1) {
        // No arguments: a view from the start still reads argument 0.
        m_bEmpty = a_unFirst != 0 || a_unCount == 0;
        return;
    }
    const uint32_t unLastArg = unCount - CciCmdArg::MIN_COUNT - 1;
    if (a_unCount == 0 || a_unFirst > unLastArg) {
        return;
    }
    m_unFirst = a_unFirst;
    m_unLast = std::min(unLastArg, a_unFirst + a_unCount - 1);
    m_bEmpty = false;
}

uint32_t CciCmdArgReader::word(uint32_t a_unIndex) const
{
    const uint32_t unArg = m_unFirst + a_unIndex;
    return inView(unArg) && unArg <= static_cast<uint32_t>(CciCmdArg::ARG_LAST)
               ? m_block.getArg(static_cast<int32_t>(unArg))
               : 0;
}

uint8_t CciCmdArgReader::byte(uint32_t a_unIndex) const
{
    return static_cast<uint8_t>(word(a_unIndex / 4) >> (8 * (a_unIndex % 4)));
}

uint16_t CciCmdArgReader::uint16(uint32_t a_unIndex) const
{
    return static_cast<uint16_t>(word(a_unIndex / 2) >> (16 * (a_unIndex % 2)));
}

uint32_t CciCmdArgReader::text(char* a_pOut, uint32_t a_unPos, uint32_t a_unMax) const
{
    uint32_t n = 0;
    const uint32_t unBytes = byteCount();
    while (n < a_unMax && a_unPos + n < unBytes) {
        const uint8_t b = byte(a_unPos + n);
        if (b == 0) {
            break;
        }
        a_pOut[n++] = static_cast<char>(b);
    }
    a_pOut[n] = '\0';
    return n;
}
