// Loading a command-data file into the drive: ask the drive for its upload
// path, let the caller put the file there, start the partial download, and
// report each stage to the caller's completion callback.
#pragma once

#include "backend/cci/src/CciInterpreter.h"
#include "backend/cci/src/CciSequenceBase.h"

class CciPartialDownload : public CciSequenceBase {
public:
    // Events of the completion callback.
    enum : uint32_t {
        EVENT_FINISHED = 0,     // answer 2 to be asked again with EVENT_FINAL_POLL
        EVENT_PATH_READY = 1,   // answer 0 to go on (the file is at the upload path)
        EVENT_PATH_FAILED = 2,  // value: the drive's error code or 0
        EVENT_STOPPED = 3,      // the callback stopped it at EVENT_PATH_READY
        EVENT_FAILED = 4,       // value: the drive's error code or 0
        EVENT_FINAL_POLL = 5,   // answer 0 to end
    };
    static constexpr uint32_t ASK_AGAIN = 2;

    explicit CciPartialDownload(CciInterpreter& a_interpreter)
        : CciSequenceBase(a_interpreter, "\n\rWEBCCI Partial Download state: ")
    {
    }

    void enqueueStart(std::string_view a_uid);
    void setCallback(CciPartialDownloadCallback a_pfnCallback) { m_pfnCallback = a_pfnCallback; }
    void step();

private:
    enum : uint32_t { PATH_INFO = 1, PROCESS_PATH = 2, WAIT_DOWNLOAD = 3, FINAL_POLL = 4 };
    // State 0 and the callback told.
    void stop(uint32_t a_unEvent, uint32_t a_unValue);

    uint32_t m_unStart = 0;
    CciPartialDownloadCallback m_pfnCallback = nullptr;
};
