// Multi-step commissioning work, one step per interpreter cycle: the
// RAM-to-ROM save (SaveAllParameters once the device is ready), the safety
// sequence, the partial download and the partial upload of the restore point
// group. A sequence that could not be allocated stays missing and every
// operation on it does nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "app/runtime/src/ModuleAllocator.h"
#include "backend/cci/src/CciInterpreter.h"

class CciSafetySequence;
class CciOptimization;
class CciPartialDownload;
class CciPartialUpload;

struct CciRam2Rom {
    enum : uint32_t { NONE = 0, ARMED = 1, REQUESTED = 2, STARTED = 3 };
    uint32_t unState = NONE;
    webstl::string uid;
};

class WebCciSequencer {
public:
    static constexpr uint32_t DEVICE_READY = 800;

    explicit WebCciSequencer(CciInterpreter& a_interpreter);
    virtual ~WebCciSequencer();

    // 0 unless the device is the W333 model; then the optimisation's state code.
    virtual uint32_t getOptimizationState();
    // 2 idle, 1 ended with an error, 0 running.
    virtual uint32_t getSafetyState();
    virtual void enqueueSafetyStart(uint32_t a_unBits, std::string_view a_uid);
    virtual void step();
    // Whether step has work: a requested save or a sequence that runs.
    bool busy() const;
    virtual void enqueueOptimizationStart(std::string_view a_uid);
    virtual void enqueueOptimizationStop(std::string_view a_uid);
    virtual void startPartialDownloadBackground(std::string_view a_uid);
    virtual void setPartialDownloadParam(CciPartialDownloadCallback a_pfnCallback);
    // An armed save (1) becomes requested (2).
    virtual void triggerRam2Rom();
    // After ResetToDefaults, RestartFromFile, RestartFromPs or
    // ResetSafetyToDefault: the save is armed for that client.
    virtual void armRam2Rom(const CciCommand& a_command);
    virtual void enqueueRam2Rom(std::string_view a_uid);
    virtual void startRtpUpload();
    virtual bool isPartialUploadRunning();

    const CciRam2Rom& ram2Rom() const { return m_ram2Rom; }

private:
    void stepRam2Rom();

    CciInterpreter& m_interpreter;
    std::shared_ptr<CciSafetySequence> m_pSafety;
    std::shared_ptr<CciOptimization> m_pOptimization;
    std::shared_ptr<CciPartialDownload> m_pPartialDownload;
    std::shared_ptr<CciPartialUpload> m_pPartialUpload;
    CciRam2Rom m_ram2Rom;
};
