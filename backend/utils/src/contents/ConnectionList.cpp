#include "backend/utils/src/contents/ConnectionList.h"

#include <algorithm>
#include <cstring>

#include "backend/utils/src/contents/ContentJsonWriter.h"

namespace {

constexpr const char* kLoopback = "127.0.0.1";

}  // namespace

bool ConnectionList::add(const char* a_strAddress, uint32_t a_unKey) noexcept
{
    if (a_unKey == 0 || std::any_of(m_entries.begin(), m_entries.end(),
                                    [a_unKey](const Entry& a_e) { return a_e.unKey == a_unKey; })) {
        return true;
    }
    return catchRefusedMemory(
        [&] {
            m_entries.push_back(Entry{a_unKey, webstl::string(a_strAddress != nullptr ? a_strAddress : "")});
            return true;
        },
        [] { return false; });
}

void ConnectionList::remove(uint32_t a_unKey) noexcept
{
    const auto it =
        std::find_if(m_entries.begin(), m_entries.end(), [a_unKey](const Entry& a_e) { return a_e.unKey == a_unKey; });
    if (it != m_entries.end()) {
        m_entries.erase(it);
    }
}

void ConnectionList::createContent(ContentJsonWriter& a_writer, const char* a_strClientAddress, uint32_t a_unKey) const
{
    a_writer.openLevel('[', "connections");
    if (a_unKey == 0) {
        a_writer.writeMember("", a_writer.escapeValue(a_strClientAddress));
    }
    const auto own =
        std::find_if(m_entries.begin(), m_entries.end(), [a_unKey](const Entry& a_e) { return a_e.unKey == a_unKey; });
    if (own != m_entries.end()) {
        a_writer.writeMember("", a_writer.escapeValue(own->ipAddress.c_str()));
    }
    for (const Entry& e : m_entries) {
        if (e.unKey != a_unKey && e.ipAddress != kLoopback) {
            a_writer.writeMember("", a_writer.escapeValue(e.ipAddress.c_str()));
        }
    }
    a_writer.closeLevel();
}
