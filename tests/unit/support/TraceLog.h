// The library's trace records as a test sees them: hand Output and the log
// itself to the core as its trace output and cookie.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TraceLog {
public:
    static void Output(const char* a_strText, int32_t a_nLength, void* a_pCookie);

    // One entry per trace record, as the library wrote it.
    const std::vector<std::string>& TraceLines() const { return m_lines; }
    bool TraceContains(std::string_view a_text) const { return TraceCount(a_text) > 0; }
    size_t TraceCount(std::string_view a_text) const;
    void ClearTrace() { m_lines.clear(); }
    // The whole trace, for failure messages.
    std::string TraceText() const;

private:
    std::vector<std::string> m_lines;
};
