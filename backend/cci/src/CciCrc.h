// The trailer checksum of command channel blocks: CRC-16 with polynomial
// 0x1021, initial value 0, no reflection and no final XOR, over the block's
// words taken most significant byte first. Shared by the module and the
// simulated drive, which must agree on it bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint16_t cciCrc16(const uint8_t* a_pData, size_t a_unLength, uint16_t a_unCrc = 0)
{
    for (size_t i = 0; i < a_unLength; ++i) {
        a_unCrc = static_cast<uint16_t>(a_unCrc ^ (a_pData[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            a_unCrc = static_cast<uint16_t>((a_unCrc & 0x8000) != 0 ? (a_unCrc << 1) ^ 0x1021 : a_unCrc << 1);
        }
    }
    return a_unCrc;
}

// The CRC of the first a_unBytes bytes of the words in big-endian order. Over
// a whole block whose trailer holds the CRC of the rest (4 * count - 2 bytes)
// it is 0.
inline uint16_t cciCrcOfWords(const uint32_t* a_punWords, size_t a_unBytes)
{
    uint16_t unCrc = 0;
    for (size_t i = 0; i < a_unBytes; ++i) {
        const uint8_t byte = static_cast<uint8_t>(a_punWords[i / 4] >> (8 * (3 - i % 4)));
        unCrc = cciCrc16(&byte, 1, unCrc);
    }
    return unCrc;
}
