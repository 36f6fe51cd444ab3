// Whether the working copies changed since the last save to permanent
// storage: twelve words of the user lists and the flag the web applications
// read as "isRamToRomPossible".
#pragma once

#include <cstdint>

#include "app/runtime/src/ModuleAllocator.h"

class RamToRomState {
public:
    static constexpr size_t WORDS = 12;

    RamToRomState();

    bool isRamToRomPossible() const { return m_bRamToRomPossible != 0; }
    void setRamToRomPossible(bool a_bPossible) { m_bRamToRomPossible = a_bPossible ? 1 : 0; }

    // Takes the words at positions 3 to 6 and 10 to 17 of a_words (as far as
    // it reaches); any word that differs from the stored one sets the flag.
    void update(const webstl::vector<uint16_t>& a_words);
    const webstl::vector<uint16_t>& words() const { return m_words; }

private:
    webstl::vector<uint16_t> m_words;
    uint8_t m_bRamToRomPossible = 0;
};
