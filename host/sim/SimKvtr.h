// The runtime's side of the module's user-management table: it keeps the
// table the module hands over and calls its operations for console commands
// ("kvtr ..."), on the console's task or on a task of its own, as the
// runtime's components would.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime/api/HostKvtr.h"

class SimKvtr {
public:
    // The table the module registered, null when none is registered (process-wide).
    static kvtr_s_vtable* table();

    // One console command without its leading "kvtr"; the answer text.
    std::string command(const std::vector<std::string>& a_args);
    static std::string usage();

    // Whether the session behind a token holds a numbered privilege: its
    // session variable "privileges" has '1' at that position (0 always holds).
    static bool sessionHoldsPrivilege(const char* a_strToken, uint32_t a_unPrivilege);

    ~SimKvtr();

private:
    static std::string call(const std::vector<std::string>& a_args);
    void stressLoop(std::string a_strUser, std::string a_strPassword, uint32_t a_unRounds);

    std::thread m_stress;
    std::atomic<uint32_t> m_unRounds{0};
    std::atomic<uint32_t> m_unFailures{0};
};
