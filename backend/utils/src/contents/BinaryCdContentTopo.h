// The drive's component topology carried in a command-data file as the
// binary value "BINARY_TOPO": a stream of nodes (a size byte, an id byte,
// 16-bit little-endian data words) checked against fixed node tables and
// written as "Components", one object per component. No read ever leaves the
// block: a block that ends early ends the walk.
#pragma once

#include <cstddef>
#include <cstdint>

class ContentJsonWriter;

class BinaryCdContentTopo {
public:
    static constexpr uint32_t SHORT_TEXT_MAX = 52;
    static constexpr uint32_t LONG_TEXT_MAX = 98;

    explicit BinaryCdContentTopo(ContentJsonWriter& a_writer) : m_writer(a_writer) {}

    // The caller has an object open in the writer.
    void process(const uint8_t* a_pData, size_t a_unLength);

    struct Entry {
        uint8_t byId;
        uint8_t byKind;
        const char* strKey;  // null: read, not written
    };

private:
    // The node's kind when it matches the entry, else 0.
    uint32_t processNodeHeader(const Entry& a_entry);
    // Reads the data of the last node by kind; writes it under the entry's
    // key. The value of a number node (0 for others).
    uint64_t processData(uint32_t a_unKind, const Entry& a_entry);
    bool processStringData(uint32_t a_unKind, const Entry& a_entry);
    bool have(size_t a_unBytes);
    uint16_t word(size_t a_unAt) const;
    // The id byte of the node that follows, 0 at the end of the block.
    uint8_t nextId() const;
    void component();
    void subBlocks(uint32_t a_unCount);
    void groups(uint32_t a_unCount);

    ContentJsonWriter& m_writer;
    const uint8_t* m_pData = nullptr;
    size_t m_unLength = 0;
    size_t m_unPos = 0;
    uint32_t m_unIndex = 0;
    uint8_t m_bySize = 0;
    uint8_t m_byId = 0;
    bool m_bEnd = false;
    char m_szText[LONG_TEXT_MAX + 1] = {};
};
