// The smaller runtime services of the simulated controller: device identity
// and state, storage medium, diagnostics, OS services, storage paths, jobs and
// web user management. Values a test or the console may change are plain
// atomics.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/runtime/api/HostLocator.h"
#include "host/sim/SimClock.h"

class SimIdentity : public ExtOpiIdentityIf {
public:
    std::atomic<uint32_t> identityFlag{0};
    std::atomic<uint32_t> v515_3{0};
    std::atomic<uint32_t> px41{0};
    std::atomic<uint32_t> px41_2{0};
    std::atomic<uint32_t> px42{0};
    std::atomic<uint32_t> w333{0};
    std::atomic<uint32_t> fastMem4{0};
    std::atomic<uint32_t> pnDevice{1};
    std::atomic<uint32_t> hasAdo{1};
    std::atomic<uint32_t> adoNumber{3};

    uint32_t getIdentityFlag() override { return identityFlag; }
    uint32_t isV515_3() override { return v515_3; }
    uint32_t isPX41(uint32_t) override { return px41; }
    uint32_t isPX41_2(uint32_t) override { return px41_2; }
    uint32_t isPX42() override { return px42; }
    uint32_t isW333() override { return w333; }
    uint32_t usesFastMem4(uint32_t) override { return fastMem4; }
    uint32_t isPnDevice() override { return pnDevice; }
    uint32_t hasAdoNumber() override { return hasAdo; }
    uint32_t getAdoClassNum(uint32_t) override { return adoNumber; }

    // The device flavours the simulated controller offers: "w333", "v515_3"
    // or "none" (neither flag). False for another name.
    bool setFlavour(const std::string& a_strName);
    std::string flavour() const;
};

class SimDeviceState : public ExtOpiDeviceStateIf {
public:
    std::atomic<uint32_t> smgState{800};   // running and ready, as after its own restart
    std::atomic<uint32_t> resetMode{1};    // 1 factory reset of the settings, 3 none
    std::atomic<uint32_t> initAllowed{1};
    std::atomic<uint32_t> systemRunning{1};

    // Brings the state up to date before the module reads it (a restart of
    // the drive ends in its own time). Set once, before the module runs.
    void setBeforeRead(std::function<void()> a_fn) { m_beforeRead = std::move(a_fn); }

    uint32_t getSmgState() override
    {
        if (m_beforeRead) {
            m_beforeRead();
        }
        return smgState;
    }
    uint32_t getResetMode() override { return resetMode; }
    uint32_t isInitAllowed() override { return initAllowed; }
    uint32_t isSystemRunning() override { return systemRunning; }

private:
    std::function<void()> m_beforeRead;
};

class SimMedium : public ExtOpiMediumIf {
public:
    explicit SimMedium(SimClock& a_clock) : m_clock(a_clock) {}
    std::atomic<uint32_t> ready{1};
    std::atomic<uint32_t> stamp{1};

    uint32_t isMediumReady() override { return ready; }
    uint32_t getStampValue() override { return stamp; }
    uint32_t getYearSince2000() override;

private:
    SimClock& m_clock;
};

// The drive's diagnostic buffer: a ring of SLOTS positions, written from
// position 0 on (or from where clear put the next write), each entry stamped
// with the clock's date in BCD.
class SimDiagnostics : public ExtOpiDiagIf {
public:
    static constexpr uint32_t SLOTS = 50;
    static constexpr uint32_t HANDLE = 0xD1A6;

    struct Entry {
        uint32_t unA = 0;
        uint16_t unB = 0;
        uint32_t unC = 0;
        uint8_t abyStamp[HOST_DIAG_STAMP_BYTES] = {};
    };

    explicit SimDiagnostics(SimClock& a_clock) : m_clock(a_clock) {}
    void addEntry(uint32_t a_unA, uint16_t a_unB, uint32_t a_unC);
    // No entries; the next one goes to position a_unNext.
    void clear(uint32_t a_unNext = 0);
    // A controller without a diagnostic buffer answers handle 0.
    void setAvailable(bool a_bAvailable) { m_bAvailable = a_bAvailable; }
    // The entries, newest first, with their ring positions.
    std::vector<std::pair<uint32_t, Entry>> entries();
    uint32_t certificateNotifications() const { return m_unCertNotifications; }
    // The clock's date as the buffer stamps it.
    static void stampOf(HostDateTime a_date, uint8_t* a_pabyStamp);

    uint32_t getBufferHandle() override { return m_bAvailable ? HANDLE : 0; }
    uint32_t getSlotCount() override { return SLOTS; }
    uint32_t readEntries(uint32_t a_unHandle, uint32_t a_unSlots, uint32_t* a_punNewest, uint32_t* a_punCount) override;
    uint32_t readEntryText(uint32_t a_unPosition, uint16_t* a_punB, uint32_t* a_punC, uint32_t* a_punA,
                           uint8_t* a_pabyStamp) override;
    uint32_t notifyCertificateChanged(uint32_t a_unArg) override;

private:
    SimClock& m_clock;
    std::mutex m_mutex;
    Entry m_aRing[SLOTS];
    uint32_t m_unNext = 0;   // position of the next write
    uint32_t m_unCount = 0;  // positions holding entries
    std::atomic<bool> m_bAvailable{true};
    std::atomic<uint32_t> m_unCertNotifications{0};
};

// Counting semaphores, a yield and the 64-bit clock.
class SimOsServices : public ExtOpiOsIf {
public:
    explicit SimOsServices(SimClock& a_clock) : m_clock(a_clock) {}
    size_t semaphoreCount();

    int32_t createSemaphore(uint32_t a_unArg, uint32_t a_unZero, HostSemHandle* a_phSem, uint32_t a_unZero2) override;
    int32_t initSemaphore(HostSemHandle a_hSem, uint32_t a_unCount) override;
    int32_t takeSemaphore(HostSemHandle a_hSem, uint32_t a_unWait) override;
    int32_t giveSemaphore(HostSemHandle a_hSem) override;
    uint64_t getClock64() override;
    void yieldTask() override;

private:
    // The count lives in one atomic: a take or give meets the mutex only
    // when a task waits (the module's pools take one for every allocation,
    // nearly always uncontended). Below zero: the number of waiting tasks.
    struct Semaphore {
        std::atomic<int64_t> llCount{0};
        std::atomic<bool> bInitialised{false};
        std::mutex mutex;  // the waiters' side: wakeups handed out by give
        std::condition_variable cv;
        uint64_t ullWakeups = 0;
    };
    Semaphore* find(HostSemHandle a_hSem);

    SimClock& m_clock;
    std::mutex m_mutex;
    std::map<HostSemHandle, std::unique_ptr<Semaphore>> m_sems;
    static constexpr HostSemHandle kDirectHandles = 256;
    std::array<std::atomic<Semaphore*>, kDirectHandles> m_direct{};
    HostSemHandle m_next = 1;
};

class SimStoragePath : public ExtOpiStoragePathIf {
public:
    static constexpr const char* SERVER_CERTS_FOLDER = "C:/USER/QUORVANT/CERTSTORES/SERVERCERTS";
    int32_t getStoragePath(uint32_t a_unKind, char* a_pBuf, uint32_t* a_punLength) override;
};

// Description-file jobs: kept (their copy is the handle) and finished on the
// runtime's task by runPending, which writes the file to G:/MDP and calls the
// completion callback.
class SimJobs : public ExtOpiJobIf {
public:
    // a_describe makes the file's content for a job.
    SimJobs(ExtOpiFileIf& a_files, std::function<std::string(const HostJobRecord&)> a_describe)
        : m_files(a_files), m_describe(std::move(a_describe))
    {
    }
    HostJobRecord* addJob(const HostJobRecord* a_pJob) override;
    // Called after a job is added, so that the runtime's task need not poll; set before jobs come.
    void onAdded(std::function<void()> a_fn) { m_onAdded = std::move(a_fn); }
    // Produces the files of every pending job; answers how many.
    size_t runPending();
    size_t pendingCount();
    // The next job reports this status instead of its own (a test hook).
    void failNext(uint32_t a_unStatus) { m_unFailStatus = a_unStatus; }
    static std::string gzip(const std::string& a_text);

private:
    struct Stored {
        HostJobRecord record;
        std::vector<uint16_t> filter;
    };
    ExtOpiFileIf& m_files;
    std::function<std::string(const HostJobRecord&)> m_describe;
    std::function<void()> m_onAdded;
    std::mutex m_mutex;
    std::deque<std::unique_ptr<Stored>> m_pending;
    uint32_t m_unProduced = 0;
    std::atomic<uint32_t> m_unFailStatus{0};
};

// A session holds the privileges its session variable "privileges" names,
// read through the module's user-management table; privilege 0 is public.
class SimWebRuvo : public ExtOpiWebRuvoIF {
public:
    uint32_t IsUserAuthorized(const char* a_strSecId, uint32_t a_unPrivilegeId) override;
    int32_t getCurrentUser(char* a_pBuf, uint32_t a_unSize) override;
};
