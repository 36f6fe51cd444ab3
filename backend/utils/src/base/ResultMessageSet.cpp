/*
 * Keeps up to four result messages in a fixed array, filling the first slot whose code bits are
 * zero. Errors outrank warnings when space runs out: a new error may overwrite a warning, while a
 * new warning never displaces anything. Merging goes through the same two add methods, so it
 * follows the same rule.
 */
#include "backend/utils/src/base/ResultMessageSet.h"

#include <cstring>

namespace {

uint8_t mergedCode(uint8_t a_bySlot)
{
    // The mask drops the error mark, which addError sets again; a code of 40 becomes 29.
    const uint8_t byCode = a_bySlot & ResultMessageSet::CODE_MASK;
    return byCode > ResultMessageSet::UNZIP_CANNOT_RELEASE_FILE ? uint8_t{ResultMessageSet::UNKNOWN} : byCode;
}

}  // namespace

void ResultMessageSet::clear()
{
    std::memset(m_abySlots, 0, sizeof(m_abySlots));
}

void ResultMessageSet::assign(const ResultMessageSet& a_other)
{
    if (&a_other != this) {
        std::memcpy(m_abySlots, a_other.m_abySlots, sizeof(m_abySlots));
    }
}

void ResultMessageSet::store(uint8_t a_bySlot)
{
    // With no free slot the loop ends and the warning is dropped without notice.
    for (uint8_t& bySlot : m_abySlots) {
        if ((bySlot & CODE_MASK) == 0) {
            bySlot = a_bySlot;
            return;
        }
    }
}

void ResultMessageSet::addWarning(uint8_t a_byCode)
{
    store(a_byCode & CODE_MASK);
}

void ResultMessageSet::addError(uint8_t a_byCode)
{
    const uint8_t bySlot = static_cast<uint8_t>((a_byCode & CODE_MASK) | ERROR_BIT);
    for (uint8_t& by : m_abySlots) {
        if ((by & CODE_MASK) == 0) {
            by = bySlot;
            return;
        }
    }
    // Reached only when the set is full.
    for (uint8_t& by : m_abySlots) {
        if ((by & ERROR_BIT) == 0) {
            by = bySlot;
            return;
        }
    }
}

void ResultMessageSet::merge(const ResultMessageSet& a_other)
{
    const ResultMessageSet other = a_other;  // the other may be this set
    // Warnings go first while slots may still be free; errors can then push them out.
    for (uint8_t bySlot : other.m_abySlots) {
        if ((bySlot & CODE_MASK) != 0 && (bySlot & ERROR_BIT) == 0) {
            addWarning(mergedCode(bySlot));
        }
    }
    for (uint8_t bySlot : other.m_abySlots) {
        if (isError(bySlot)) {
            addError(mergedCode(bySlot));
        }
    }
}

int32_t ResultMessageSet::findIndex(SlotPredicate a_pfnPredicate, int32_t a_nFirst) const
{
    if (a_pfnPredicate == nullptr || a_nFirst < 0) {
        return -1;
    }
    // The predicate also sees empty slots, and a start of 4 or more finds nothing.
    for (int32_t i = a_nFirst; i < static_cast<int32_t>(SLOTS); ++i) {
        if (a_pfnPredicate(m_abySlots[i])) {
            return i;
        }
    }
    return -1;
}
