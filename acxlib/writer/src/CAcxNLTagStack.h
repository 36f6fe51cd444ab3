// The no-length tags a writer has open: where each placeholder header sits,
// its type and its form, so the size can be patched when the tag closes.
#pragma once

#include <cstdint>

#include "app/runtime/src/ModuleAllocator.h"

struct CAcxNLTagEntry {
    uint32_t position = 0;  // file position of the placeholder header
    int32_t type = -1;
    bool extended = false;
};

class CAcxNLTagStack {
public:
    // More open no-length tags than this are refused.
    static constexpr uint32_t LIMIT = 20;

    virtual ~CAcxNLTagStack() = default;
    virtual void push(const CAcxNLTagEntry& a_entry) { m_entries.push_back(a_entry); }
    virtual bool pop(CAcxNLTagEntry& a_entry);
    virtual bool top(CAcxNLTagEntry& a_entry) const;
    virtual bool isEmpty() const { return m_entries.empty(); }
    virtual bool isOverLimit() const { return m_entries.size() > LIMIT; }
    virtual uint32_t depth() const { return static_cast<uint32_t>(m_entries.size()); }

private:
    webstl::vector<CAcxNLTagEntry> m_entries;
};
