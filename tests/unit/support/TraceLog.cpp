#include "TraceLog.h"

#include <cstring>

void TraceLog::Output(const char* a_strText, int32_t a_nLength, void* a_pCookie)
{
    auto* pSelf = static_cast<TraceLog*>(a_pCookie);
    const size_t length = a_nLength < 0 ? std::strlen(a_strText) : static_cast<size_t>(a_nLength);
    pSelf->m_lines.emplace_back(a_strText, length);
}

size_t TraceLog::TraceCount(std::string_view a_text) const
{
    size_t n = 0;
    for (const std::string& line : m_lines) {
        if (line.find(a_text) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

std::string TraceLog::TraceText() const
{
    std::string text;
    for (const std::string& line : m_lines) {
        text += line;
        if (text.empty() || text.back() != '\n') {
            text += '\n';
        }
    }
    return text;
}
