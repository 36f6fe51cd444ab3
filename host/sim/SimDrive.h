// The simulated drive's own behaviour besides its parameter table and command
// channel:
//   - the panel control interface (locator slot 4): control code 1150 holds the
//     panel's control without a set point (the motor stands), 1151 drives the
//     motor at the set point (the actual speed p21 follows it); the active code
//     stands in p3982;
//   - the message buffers of faults (F), safety messages (C) and alarms (W):
//     64 positions each over seven parameters (code, time received and removed
//     in milliseconds and days, component, value). Faults and safety messages
//     come into the current case (positions 0-7) and go to the history
//     (positions 8-63) with their time removed; alarms stay where they came
//     and get their time removed when they go. Every change counts p7878
//     index 7 up, as the drive tells its observers;
//   - the trace files it has recorded: sample files in the three trace folders
//     of the writable drive, written at start when none are there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/runtime/api/HostLocator.h"

class SimRuntime;

class SimDrive : public ExtOpiControlIf {
public:
    enum class Buffer { Fault, Safety, Alarm };
    static constexpr uint16_t POSITIONS = 64;
    static constexpr uint16_t CURRENT_CASE = 8;  // faults and safety messages: positions 0-7
    static constexpr uint16_t PARAM_CONTROL_CODE = 3982;
    static constexpr uint16_t PARAM_ACTUAL_SPEED = 21;
    // The trace folders the drive records into, below the writable drive.
    static constexpr const char* TRACE_FOLDERS[] = {"C:/USER/QUORVANT/DATA/TRACE", "C:/USER/QUORVANT/DATA/TRACE/RESM",
                                                    "C:/INSTALL/QUORVANT/TRACE"};

    explicit SimDrive(SimRuntime& a_runtime) : m_runtime(a_runtime) {}

    // A message comes: stored with the time now at the first free position of
    // its buffer (faults and safety messages in the current case). False when
    // there is none free.
    bool addMessage(Buffer a_buffer, uint32_t a_unCode, uint32_t a_unValue, uint32_t a_unComponent);
    // The message with this code goes (the first one still there, in the
    // order F, C, W). False when there is none.
    bool removeMessage(uint32_t a_unCode);
    // Every buffer emptied (an acknowledgement of all faults).
    void acknowledge();
    // "F 3 code 7850 value 2 component 1 came <ms> went <ms>" lines, by buffer and position.
    std::vector<std::string> listMessages();
    static bool bufferOf(const std::string& a_strName, Buffer& a_buffer);

    // Writes the sample trace files of a folder that holds none.
    void writeSampleTraces();

    // ---- ExtOpiControlIf ----
    uint32_t setControl(const HostControlRecord* a_pRecord) override;
    uint32_t setSetpoint(float a_fSetpoint) override;

private:
    double read(uint16_t a_unParam, uint16_t a_unIndex);
    void store(uint16_t a_unParam, uint16_t a_unIndex, double a_dValue);
    void bumpChangeIndicator();
    // The first position from a_unFirst on whose code is 0, POSITIONS when none.
    uint16_t freePosition(Buffer a_buffer, uint16_t a_unFirst);

    SimRuntime& m_runtime;
    float m_fSetpoint = 0;
};
