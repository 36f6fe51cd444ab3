// The runtime's application framework as a module sees it: the application
// object it registers, the drive-object packages it announces, the background
// methods the runtime calls, the console commands it adds, and the records of
// the runtime events.
//
// Event methods answer 0 for success. The CAppDefault* classes give every
// event the runtime's default behaviour; a module overrides what it handles.
#pragma once

#include <cstdint>

#include "app/runtime/api/HostRequest.h"

// Result words of parameter access and parameter write checks.
constexpr uint32_t WEB_ACC_OK = 255;      // success / write accepted
constexpr uint32_t WEB_ACC_REFUSED = 20;  // write refused by a check

// Kind code every drive-object handle reports.
constexpr uint32_t HOST_DO_KIND = 301;

// A drive object as the runtime hands it out.
class CDoHandle {
public:
    virtual uint32_t getDoNumber() = 0;  // slot 0
    virtual uint32_t getKind() = 0;      // slot 1: HOST_DO_KIND

protected:
    ~CDoHandle() = default;
};

struct EvNewDoConfigIn {
    CDoHandle* pDoHandle;
    uint32_t aunConfig[4];
};

struct EvResetDoIn {
    uint32_t unDoNumber;
    uint32_t unKind;  // HOST_DO_KIND
};

// Kinds of the save and load events.
enum : uint32_t {
    HOST_STORE_RAM2ROM = 2,  // working copies to permanent storage
    HOST_STORE_DATA = 5,     // settings to or from the data path
};

struct EvParamStoreIn {
    uint32_t unKind;
    const char* strDataPath;  // may be null
};

struct EvParamStoreOut {
    uint32_t unResult;  // first word: the event result (prepare-save: bytes needed)
    uint32_t unSecond;
};

// Parameter access records of the package hooks. Values travel as 64-bit
// integers (floats as their value converted).
struct EvParamAccessInStruct {
    uint16_t unParam;
    uint16_t unIndex;
    uint64_t ullOldValue;
    uint64_t ullNewValue;
};

struct EvParamAccessOutStruct {
    uint32_t unResult;  // WEB_ACC_OK accepts, WEB_ACC_REFUSED refuses
};

// The application object registered with registerOaApplication. Slot order
// matters to the runtime: events 0 to 16, then the two destructors.
class CAppOpiDeclare {
public:
    virtual uint32_t eventSystemReady(HostRequestIf* a_pApplication) = 0;                         // 0
    virtual uint32_t eventNewDoInstance(CDoHandle* a_pDoHandle) = 0;                              // 1
    virtual uint32_t eventNewDoConfig(const EvNewDoConfigIn* a_pIn) = 0;                          // 2
    virtual uint32_t eventResetDo(const EvResetDoIn* a_pIn) = 0;                                  // 3
    virtual uint32_t eventSaveAllParam(const EvParamStoreIn* a_pIn, EvParamStoreOut* a_pOut) = 0;     // 4
    virtual uint32_t eventPrepLoadAllParam(const EvParamStoreIn* a_pIn, EvParamStoreOut* a_pOut) = 0; // 5
    virtual uint32_t eventLoadAllParam(const EvParamStoreIn* a_pIn, EvParamStoreOut* a_pOut) = 0;     // 6
    virtual uint32_t eventChangeDoNumber(const void* a_pIn) = 0;                                  // 7
    virtual uint32_t eventTopoInitReady(const void* a_pIn) = 0;                                   // 8
    virtual uint32_t eventCheckCmiData(const void* a_pIn) = 0;                                    // 9
    virtual uint32_t eventTpDownloadFinished(const void* a_pIn) = 0;                              // 10
    virtual uint32_t eventPrepSaveAllParam(const EvParamStoreIn* a_pIn, EvParamStoreOut* a_pOut) = 0; // 11
    virtual uint32_t eventTransferUserData(const void* a_pIn) = 0;                                // 12
    virtual uint32_t eventIppStateChanged(const void* a_pIn) = 0;                                 // 13
    virtual uint32_t eventLogLevel(const void* a_pIn) = 0;                                        // 14
    virtual uint32_t eventLogTrace(const void* a_pIn) = 0;                                        // 15
    virtual uint32_t eventSystemShutDown(const void* a_pIn) = 0;                                  // 16
    virtual ~CAppOpiDeclare() = default;                                                          // 17, 18
};

class CAppDefaultDeclare : public CAppOpiDeclare {
public:
    uint32_t eventSystemReady(HostRequestIf*) override { return 0; }
    uint32_t eventNewDoInstance(CDoHandle*) override { return 0; }
    uint32_t eventNewDoConfig(const EvNewDoConfigIn*) override { return 0; }
    uint32_t eventResetDo(const EvResetDoIn*) override { return 0; }
    uint32_t eventSaveAllParam(const EvParamStoreIn*, EvParamStoreOut* a_pOut) override { return clear(a_pOut); }
    uint32_t eventPrepLoadAllParam(const EvParamStoreIn*, EvParamStoreOut* a_pOut) override { return clear(a_pOut); }
    uint32_t eventLoadAllParam(const EvParamStoreIn*, EvParamStoreOut* a_pOut) override { return clear(a_pOut); }
    uint32_t eventChangeDoNumber(const void*) override { return 0; }
    uint32_t eventTopoInitReady(const void*) override { return 0; }
    uint32_t eventCheckCmiData(const void*) override { return 0; }
    uint32_t eventTpDownloadFinished(const void*) override { return 0; }
    uint32_t eventPrepSaveAllParam(const EvParamStoreIn*, EvParamStoreOut* a_pOut) override { return clear(a_pOut); }
    uint32_t eventTransferUserData(const void*) override { return 0; }
    uint32_t eventIppStateChanged(const void*) override { return 0; }
    uint32_t eventLogLevel(const void*) override { return 0; }
    uint32_t eventLogTrace(const void*) override { return 0; }
    uint32_t eventSystemShutDown(const void*) override { return 0; }

private:
    static uint32_t clear(EvParamStoreOut* a_pOut)
    {
        if (a_pOut != nullptr) {
            *a_pOut = EvParamStoreOut{0, 0};
        }
        return 0;
    }
};

// A drive-object package: package events and the hooks around every write of
// the parameters announced with it.
class CAppDefaultPkg {
public:
    virtual uint32_t eventPkgInit() { return 0; }                                   // 0
    virtual uint32_t eventSetInternalData(const void*) { return 0; }                // 1
    virtual uint32_t eventBeforeRecalc() { return 0; }                              // 2
    virtual uint32_t eventStartCyclicOp() { return 0; }                             // 3
    virtual uint32_t eventStopCyclicOp() { return 0; }                              // 4
    virtual uint32_t eventResetPkg() { return 0; }                                  // 5
    virtual uint32_t eventBeforeReadParam(const EvParamAccessInStruct*, EvParamAccessOutStruct*) { return 0; } // 6
    virtual uint32_t beforeWriteParam(const EvParamAccessInStruct*, EvParamAccessOutStruct*) { return 0; }     // 7
    virtual uint32_t afterWriteParam(const EvParamAccessInStruct*, EvParamAccessOutStruct*) { return 0; }      // 8
    virtual uint32_t eventAfterWriteBicoParam(const void*) { return 0; }            // 9
    virtual void* eventGetPtrOfInternalSignal(uint32_t) { return nullptr; }         // 10
    virtual uint32_t eventNumOfCdsChanged(uint32_t) { return 0; }                   // 11
    virtual uint32_t eventResetCdsBicoArray() { return 0; }                         // 12
    virtual uint32_t eventRestartCyclicOp() { return 0; }                           // 13
    virtual float* eventGetPtrOfInternalSignalAsFloat(uint32_t) { return nullptr; } // 14
    virtual uint32_t eventDQComponentsRegistered() { return 0; }                    // 15
    virtual uint32_t eventCyclicOpStarted() { return 0; }                           // 16
    virtual ~CAppDefaultPkg() = default;                                            // 17, 18
};

// An object whose methods the runtime calls in the background once registered
// with request 305 (kind 1 cyclic background, kind 2 long background).
class CAppDefaultTimeSlice {
public:
    virtual uint32_t eventCyclicMethod() { return 0; }
    virtual uint32_t eventBackgroundMethod() { return 0; }
    virtual ~CAppDefaultTimeSlice() = default;
};

// Arguments of a console command: the texts after the command name in the
// first words, their number in the sixth.
constexpr uint32_t HOST_CONSOLE_MAX_ARGS = 5;
struct HostConsoleArgs {
    const char* astrArg[HOST_CONSOLE_MAX_ARGS];
    uintptr_t unCount;
};

// A console command added with request 407.
class CHostConsoleCommand {
public:
    virtual uint32_t execute(const HostConsoleArgs* a_pArgs) = 0;

protected:
    ~CHostConsoleCommand() = default;
};

// Imported from the runtime: hands the module's application object over.
extern "C" void registerOaApplication(CAppOpiDeclare* a_pApplication);
