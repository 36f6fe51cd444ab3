#include "app/websrv2/src/RamToRomState.h"

RamToRomState::RamToRomState() : m_words(WORDS, 0) {}

void RamToRomState::update(const webstl::vector<uint16_t>& a_words)
{
    static constexpr size_t kPositions[WORDS] = {3, 4, 5, 6, 10, 11, 12, 13, 14, 15, 16, 17};
    for (size_t i = 0; i < WORDS; ++i) {
        const size_t pos = kPositions[i];
        if (pos >= a_words.size()) {
            break;
        }
        if (m_words[i] != a_words[pos]) {
            m_words[i] = a_words[pos];
            m_bRamToRomPossible = 1;
        }
    }
}
