// What the commissioning sequences share: the client uid they run for, their
// state, and one command or one response read per step through the
// interpreter (always forced, without answer text).
#pragma once

#include <cstdint>
#include <string_view>

#include "app/runtime/src/ModuleAllocator.h"

class CciCmdArg;
class CciInterpreter;

class CciSequenceBase {
public:
    enum : uint32_t { STATE_IDLE = 0, STATE_FAILED = 1 };
    // The state codes the contents read.
    enum : uint32_t { CODE_RUNNING = 0, CODE_FAILED = 1, CODE_IDLE = 2 };
    static constexpr uint32_t DEVICE_READY = 800;
    static constexpr uint32_t DEVICE_FATAL = 1;

    CciSequenceBase(CciInterpreter& a_interpreter, const char* a_strPrefix)
        : m_interpreter(a_interpreter), m_strPrefix(a_strPrefix)
    {
    }
    virtual ~CciSequenceBase() = default;

    uint32_t state() const { return m_unState; }
    uint32_t stateCode() const;
    std::string_view uid() const { return m_uid; }

protected:
    void start(std::string_view a_uid, uint32_t a_unState);
    // One command of the sequence; the channel result.
    uint32_t run(uint32_t a_unOpcode, const char* a_strMode = nullptr, const char* a_strText0 = nullptr);
    uint32_t read(CciCmdArg& a_block);
    void timeStamp();
    // The state becomes 1 and the client's session reports the failure.
    void fail();
    void done();
    static uint32_t deviceState();
    static bool deviceReady() { return deviceState() >= DEVICE_READY; }
    // "<prefix><state name>"
    void logState(const char* a_strName) const;
    void log(const char* a_strText) const;

    CciInterpreter& m_interpreter;
    const char* m_strPrefix;
    uint32_t m_unState = STATE_IDLE;
    webstl::string m_uid;
};
