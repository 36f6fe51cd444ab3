// The client addresses of the web users the connection hook reports, one
// entry per user handle in the order they came, and their "connections" array
// of the connections answer (the requester's own address first).
#pragma once

#include <cstdint>

#include "app/runtime/src/ModuleAllocator.h"

class ContentJsonWriter;

class ConnectionList {
public:
    struct Entry {
        uint32_t unKey;  // the user handle, never 0
        webstl::string ipAddress;
    };

    // Nothing for key 0 or a key already listed; false when memory is refused.
    bool add(const char* a_strAddress, uint32_t a_unKey) noexcept;
    // The first entry with the key, if any.
    void remove(uint32_t a_unKey) noexcept;
    // The array "connections": an anonymous requester (key 0) first, then the
    // requester's own entry, then the others; never "127.0.0.1" among the others.
    void createContent(ContentJsonWriter& a_writer, const char* a_strClientAddress, uint32_t a_unKey) const;
    const webstl::vector<Entry>& entries() const { return m_entries; }

private:
    webstl::vector<Entry> m_entries;
};
