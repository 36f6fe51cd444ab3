// Input of the library's random generator. The operating system seeds it. The
// runtime's microsecond clock and the drive's seed words (p9945 1 to 3) are
// mixed in on top without being counted as entropy: a clock reading and
// parameters that are often 0 are guessable, and every key, serial number and
// token comes from this generator.
#include <atomic>
#include <cstring>

#include "app/runtime/src/HostTickIf.h"
#include "harlune/Config/tqm/CryptLib/CryptLibInternal.h"

namespace {

constexpr char HRLNP_OSSL_g_strFiller[] =
    "Filler of the entropy block: constant text that follows the clock and seed words and counts for nothing. "
    "Filler of the entropy block: constant text that follows the clock and seed words and counts for nothing. "
    "Filler of the entropy block: constant text that follows the clock and seed words and counts for nothing. "
    "Filler of the entropy block: constant text that follows the clock and seed words and counts for nothing. "
    "Filler of the entropy bloc";
constexpr size_t ENTROPY_WORDS_SIZE = 4 * sizeof(uint32_t);
static_assert(ENTROPY_WORDS_SIZE + sizeof(HRLNP_OSSL_g_strFiller) - 1 == HRLNP_OSSL_MAX_ENTROPY_BLOCK,
              "the filler completes the largest block");

std::atomic<HRLNP_OSSL_PFN_SEED_WORD> HRLNP_OSSL_g_pfnSeedWord{nullptr};

uint32_t HRLNP_OSSL_GetSeedParameter(uint16_t a_unIndex)
{
    const HRLNP_OSSL_PFN_SEED_WORD pfnSeedWord = HRLNP_OSSL_g_pfnSeedWord.load();
    return pfnSeedWord != nullptr ? pfnSeedWord(a_unIndex) : 0;
}

uint64_t HRLNP_OSSL_HostTime()
{
    HostTickIf tick;
    return tick.isAvailable() ? tick.getTickUs() : 0;
}

}  // namespace

size_t HRLNP_OSSL_BuildEntropyBlock(uint32_t a_unTick, const uint32_t (&a_aunSeedWords)[3], uint8_t* a_pbyBlock,
                                    size_t a_unNeeded)
{
    if (a_unNeeded > HRLNP_OSSL_MAX_ENTROPY_BLOCK) {
        return 0;
    }
    const uint32_t aunWords[4] = {a_unTick, a_aunSeedWords[0], a_aunSeedWords[1], a_aunSeedWords[2]};
    size_t unPos = 0;
    for (const uint32_t unWord : aunWords) {
        if (unPos + sizeof(unWord) > a_unNeeded) {
            break;
        }
        std::memcpy(a_pbyBlock + unPos, &unWord, sizeof(unWord));
        unPos += sizeof(unWord);
    }
    std::memcpy(a_pbyBlock + unPos, HRLNP_OSSL_g_strFiller, a_unNeeded - unPos);
    return a_unNeeded;
}

void HRLNP_OSSL_SetSeedSource(HRLNP_OSSL_PFN_SEED_WORD a_pfnSeedWord)
{
    HRLNP_OSSL_g_pfnSeedWord.store(a_pfnSeedWord);
}

void HRLNP_OSSL_AddSeedInput()
{
    const uint32_t unTick = static_cast<uint32_t>(HRLNP_OSSL_HostTime());
    const uint32_t aunSeedWords[3] = {HRLNP_OSSL_GetSeedParameter(1), HRLNP_OSSL_GetSeedParameter(2),
                                      HRLNP_OSSL_GetSeedParameter(3)};
    uint8_t abyBlock[ENTROPY_WORDS_SIZE];
    const size_t unLength = HRLNP_OSSL_BuildEntropyBlock(unTick, aunSeedWords, abyBlock, sizeof(abyBlock));
    RAND_add(abyBlock, static_cast<int>(unLength), 0.0);
    OPENSSL_cleanse(abyBlock, sizeof(abyBlock));
}
