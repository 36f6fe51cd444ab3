/*
 * Takes off or copies the innermost open tag's entry; on an empty stack both answer false and
 * leave a_entry untouched.
 */
#include "acxlib/writer/src/CAcxNLTagStack.h"

bool CAcxNLTagStack::pop(CAcxNLTagEntry& a_entry)
{
    if (m_entries.empty()) {
        return false;
    }
    a_entry = m_entries.back();
    m_entries.pop_back();
    return true;
}

bool CAcxNLTagStack::top(CAcxNLTagEntry& a_entry) const
{
    if (m_entries.empty()) {
        return false;
    }
    a_entry = m_entries.back();
    return true;
}
