/*
 * Walks a flat stream of nodes and turns it into nested JSON, with an index into the component
 * table saying which node is expected next. process() reads the header nodes, takes the component
 * count from one of them and calls component() in a loop; component() passes control to
 * subBlocks() and groups(), which move the shared index back to repeat entries.
 * processNodeHeader() has to run before processData(), which relies on the position, size and id
 * it leaves behind. Once have() finds too few bytes, m_bEnd stays set and the loops stop, but the
 * open JSON levels are still closed.
 */
#include "backend/utils/src/contents/BinaryCdContentTopo.h"

#include <cstring>

#include "app/runtime/src/WebsrvHelp.h"
#include "backend/utils/src/contents/ContentJsonWriter.h"

namespace {

constexpr uint32_t kTraceMask = 8;
constexpr uint32_t kLevel = 3;

enum : uint8_t {
    KIND_END = 1,
    KIND_U16 = 2,
    KIND_U32 = 3,
    KIND_U64 = 4,
    KIND_SHORT_TEXT = 5,
    KIND_LONG_TEXT = 6,
};

enum : uint8_t {
    ID_SERIAL = 12,
    ID_SUB_BLOCKS = 17,
    ID_SUB_BLOCK = 18,
    ID_GROUPS = 19,
    ID_GROUP_END = 22,
    ID_GROUP = 33,         // '!'
    ID_COMPONENT_END = 99  // 'c'
};

// Positions in kComponentTable, not node ids, although the first two happen to equal the id found
// there. Adding or removing a table entry in front of them means changing them as well.
constexpr uint32_t kIndexSubBlock = 18;
constexpr uint32_t kIndexGroups = 19;
constexpr uint32_t kIndexFirstGroupNode = 20;

using Entry = BinaryCdContentTopo::Entry;

constexpr Entry kHeaderTable[] = {
    {2, KIND_U16, nullptr}, {1, KIND_U16, nullptr}, {3, KIND_U32, nullptr},
    {4, KIND_U16, nullptr}, {5, KIND_U16, nullptr}, {6, KIND_U16, nullptr},
};

constexpr Entry kComponentTable[] = {
    {7, KIND_LONG_TEXT, "Name"},
    {8, KIND_U16, "Type"},
    {9, KIND_U16, nullptr},
    {11, KIND_U16, nullptr},
    {ID_SERIAL, KIND_U64, "Serial"},
    {13, KIND_U16, nullptr},
    {24, KIND_SHORT_TEXT, "HW Serial"},
    {23, KIND_SHORT_TEXT, "Artn"},
    {25, KIND_SHORT_TEXT, "Chassis Artn"},
    {15, KIND_U16, nullptr},
    {26, KIND_U16, nullptr},
    {16, KIND_U16, "UID"},
    {28, KIND_U32, "FW-Version"},
    {29, KIND_U32, nullptr},
    {30, KIND_SHORT_TEXT, nullptr},
    {27, KIND_SHORT_TEXT, nullptr},
    {32, KIND_U64, nullptr},
    {ID_SUB_BLOCKS, KIND_U16, nullptr},
    {ID_SUB_BLOCK, KIND_U16, nullptr},
    {ID_GROUPS, KIND_U16, nullptr},
    {ID_GROUP, KIND_SHORT_TEXT, nullptr},
    {21, KIND_U16, nullptr},
    {ID_GROUP_END, KIND_U16, nullptr},
    {ID_COMPONENT_END, KIND_END, nullptr},
};
constexpr uint32_t kComponentEntries = sizeof(kComponentTable) / sizeof(kComponentTable[0]);

// The size byte counts 16-bit words, so the 8 bytes of a U64 node must be announced as 4. For
// texts the size is only an upper bound: 26 words are 52 bytes and 49 words are 98 bytes.
bool sizeFits(uint8_t a_byKind, uint8_t a_bySize)
{
    switch (a_byKind) {
    case KIND_END: return a_bySize == 0;
    case KIND_U16: return a_bySize == 1;
    case KIND_U32: return a_bySize == 2;
    case KIND_U64: return a_bySize == 4;
    case KIND_SHORT_TEXT: return a_bySize < 27;
    case KIND_LONG_TEXT: return a_bySize < 50;
    default: return false;
    }
}

}  // namespace

// Running short is final: m_bEnd makes later calls fail even if they ask for fewer bytes, until
// process() starts a new block. A request that ends exactly at the block's end succeeds.
bool BinaryCdContentTopo::have(size_t a_unBytes)
{
    if (m_bEnd || m_unPos + a_unBytes > m_unLength) {
        m_bEnd = true;
        return false;
    }
    return true;
}

uint16_t BinaryCdContentTopo::word(size_t a_unAt) const
{
    return static_cast<uint16_t>(m_pData[a_unAt] | (m_pData[a_unAt + 1] << 8));
}

// Looks at the id, the second byte of a header, without moving the position. The 0 returned at the
// end matches no id in the tables.
uint8_t BinaryCdContentTopo::nextId() const
{
    return m_unPos + 1 < m_unLength ? m_pData[m_unPos + 1] : 0;
}

uint32_t BinaryCdContentTopo::processNodeHeader(const Entry& a_entry)
{
    if (!have(2)) {
        return 0;
    }
    // Both bytes are kept even if the node does not match, because the callers steer by m_byId. On
    // a mismatch only this header is consumed; the data behind it stays unread.
    m_bySize = m_pData[m_unPos];
    m_byId = m_pData[m_unPos + 1];
    m_unPos += 2;
    if (m_byId == a_entry.byId && sizeFits(a_entry.byKind, m_bySize)) {
        return a_entry.byKind;
    }
    hostTrace(kTraceMask, kLevel, "BinaryCdContentTopo::processNodeHeader() - Invalid data format");
    return 0;
}

bool BinaryCdContentTopo::processStringData(uint32_t a_unKind, const Entry& a_entry)
{
    if (!have(2)) {
        return false;
    }
    const uint16_t unLength = word(m_unPos);
    if (a_unKind == KIND_SHORT_TEXT && unLength > SHORT_TEXT_MAX) {
        hostTrace(kTraceMask, kLevel, "BinaryCdContentTopo::processStringData() - Invalid string length");
        return false;
    }
    // Together with the short limit this keeps the text and its terminator inside m_szText.
    if (a_unKind == KIND_LONG_TEXT && unLength > LONG_TEXT_MAX) {
        hostTrace(kTraceMask, kLevel, "BinaryCdContentTopo::processStringData() - Component name is too long");
        return false;
    }
    // The text (which the drive may let run past its node) and the node must
    // lie within the block.
    const size_t unNodeBytes = 2u * m_bySize;
    // An odd length still occupies a whole last word: 3 characters need 2 words, of which bytes 1,
    // 0 and 3 are read.
    const size_t unTextWords = (unLength + 1u) / 2u;
    if (!have(2 + 2 * unTextWords) || !have(unNodeBytes)) {
        return false;
    }
    // Two characters per word, the first in the word's high byte.
    const uint8_t* pText = m_pData + m_unPos + 2;
    for (size_t i = 0; i < unLength; ++i) {
        m_szText[i] = static_cast<char>(pText[i ^ 1]);
    }
    m_szText[unLength] = '\0';
    // The node's stated size, not the text length, decides where the next node begins, so padding
    // after a short text is skipped.
    m_unPos += unNodeBytes;
    if (a_entry.strKey != nullptr) {
        m_writer.writeStringMember(a_entry.strKey, m_szText);
    }
    return true;
}

uint64_t BinaryCdContentTopo::processData(uint32_t a_unKind, const Entry& a_entry)
{
    uint64_t ullValue = 0;
    switch (a_unKind) {
    case KIND_END: return 0;
    case KIND_U16:
        if (!have(2)) {
            return 0;
        }
        ullValue = word(m_unPos);
        m_unPos += 2;
        break;
    case KIND_U32:
        if (!have(4)) {
            return 0;
        }
        // Most significant word first.
        ullValue = (uint64_t{word(m_unPos)} << 16) | word(m_unPos + 2);
        m_unPos += 4;
        break;
    case KIND_U64: {
        if (!have(8)) {
            return 0;
        }
        uint64_t ullRaw = 0;
        for (size_t i = 0; i < 8; ++i) {
            ullRaw |= uint64_t{m_pData[m_unPos + i]} << (8 * i);
        }
        // The shift acts on all eight bytes as one little-endian number, before the words are
        // reordered, so bits cross from one word to the next. Raw bytes 10 00 00 00 00 00 00 00
        // (hex) give 0x10, then 1, and in the end 0x0001000000000000.
        if (m_byId == ID_SERIAL) {
            ullRaw >>= 4;
        }
        // Reverses the word order, so that the first word in the stream becomes the most
        // significant, as in the U32 case.
        for (size_t i = 0; i < 4; ++i) {
            ullValue = (ullValue << 16) | ((ullRaw >> (16 * i)) & 0xFFFF);
        }
        m_unPos += 8;
        break;
    }
    case KIND_SHORT_TEXT:
    case KIND_LONG_TEXT:
        // A refused text still gets its key, with an empty value, unless the block has ended.
        if (!processStringData(a_unKind, a_entry) && a_entry.strKey != nullptr && !m_bEnd) {
            m_writer.writeStringMember(a_entry.strKey, "");
        }
        return 0;
    default: hostTrace(kTraceMask, kLevel, "BinaryCdContentTopo::processDecimalData() - Invalid data format"); return 0;
    }
    if (a_entry.strKey != nullptr) {
        m_writer.writeNumberMember(a_entry.strKey, m_writer.formatULongLong(ullValue));
    }
    return ullValue;
}

// Table entries 20 to 22 describe one group. After a group's end node the index goes from 22 back
// to 20 if another group follows; otherwise it stays at 22, and the increment in component() then
// leads to the component's end entry.
void BinaryCdContentTopo::groups(uint32_t a_unCount)
{
    uint32_t unDone = 0;
    m_unIndex = kIndexFirstGroupNode;
    while (unDone < a_unCount && m_unIndex < kComponentEntries && !m_bEnd) {
        const Entry& entry = kComponentTable[m_unIndex];
        processData(processNodeHeader(entry), entry);
        if (m_byId != ID_GROUP_END) {
            ++m_unIndex;
            continue;
        }
        ++unDone;
        if (nextId() == ID_GROUP) {
            m_unIndex -= 2;
        }
    }
}

void BinaryCdContentTopo::subBlocks(uint32_t a_unCount)
{
    // The index also signals whether to go on: it returns to the sub-block entry unless a
    // component end comes next, and with any other value the loop stops before the count is used
    // up.
    for (uint32_t n = 0; n < a_unCount && !m_bEnd && m_unIndex == kIndexSubBlock; ++n) {
        const Entry& subBlock = kComponentTable[kIndexSubBlock];
        processData(processNodeHeader(subBlock), subBlock);
        m_unIndex = kIndexGroups;
        const Entry& groupCount = kComponentTable[kIndexGroups];
        const uint32_t unKind = processNodeHeader(groupCount);
        if (m_byId == ID_GROUPS) {
            const uint64_t ullGroups = processData(unKind, groupCount);
            groups(static_cast<uint32_t>(ullGroups & 0xFF));
        }
        if (nextId() != ID_COMPONENT_END) {
            m_unIndex = kIndexSubBlock;
        }
    }
}

void BinaryCdContentTopo::component()
{
    m_writer.openLevel('{', "");
    m_unIndex = 0;
    while (m_unIndex < kComponentEntries && !m_bEnd) {
        const Entry& entry = kComponentTable[m_unIndex];
        const uint32_t unKind = processNodeHeader(entry);
        // The end is recognised by its id alone, so a component may finish before the table does.
        // Its header is already consumed, which leaves the position at the next component.
        if (m_byId == ID_COMPONENT_END) {
            break;
        }
        const uint64_t ullValue = processData(unKind, entry);
        if (m_byId == ID_SUB_BLOCKS) {
            // Steps to the sub-block entry first, since subBlocks() does nothing at any other
            // index.
            ++m_unIndex;
            subBlocks(static_cast<uint32_t>(ullValue & 0xFF));
        }
        ++m_unIndex;
    }
    m_writer.closeLevel();
}

void BinaryCdContentTopo::process(const uint8_t* a_pData, size_t a_unLength)
{
    m_pData = a_pData;
    // Null data counts as an empty block: the first have() fails and an empty "Components" array
    // is written.
    m_unLength = a_pData != nullptr ? a_unLength : 0;
    m_unPos = 0;
    m_bEnd = false;
    m_writer.setQuoteValues(false);
    uint64_t ullCount = 0;
    for (const Entry& entry : kHeaderTable) {
        const uint64_t ullValue = processData(processNodeHeader(entry), entry);
        if (entry.byId == 6) {
            ullCount = ullValue;
        }
    }
    m_writer.openLevel('[', "Components");
    // Only the low byte of the count is used, so 0x0103 stands for 3 components.
    for (uint64_t c = 0; c < (ullCount & 0xFF) && !m_bEnd; ++c) {
        component();
    }
    m_writer.closeLevel();
}
