/*
 * Answers the module's calls for dates, diagnostics, semaphores, storage paths, description jobs
 * and user rights from state held in this process. The diagnostic ring and the job queue each have
 * their own mutex, and job callbacks run with it released. A semaphore has to be created and then
 * initialised before it can be taken or given. Jobs wait in a queue from addJob until runPending
 * writes their files and reports the result.
 */
#include "host/sim/SimServices.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iterator>
#include <thread>

#include "host/sim/SimKvtr.h"

uint32_t SimMedium::getYearSince2000()
{
    const HostDateTime now = m_clock.dateTime();
    // unDays counts from 1970, so 19723 days give 1 January 2024: tm_year is 124 and the result
    // 24. The time of day is left out because it cannot change the year.
    const time_t t = static_cast<time_t>(now.unDays) * 86400;
    struct tm tmUtc;
    gmtime_r(&t, &tmUtc);
    return static_cast<uint32_t>(tmUtc.tm_year + 1900 - 2000);
}

bool SimIdentity::setFlavour(const std::string& a_strName)
{
    // Unknown names are turned away before either flag is written, so a failed call leaves the
    // flavour as it was.
    if (a_strName != "w333" && a_strName != "v515_3" && a_strName != "none") {
        return false;
    }
    w333 = a_strName == "w333" ? 1 : 0;
    v515_3 = a_strName == "v515_3" ? 1 : 0;
    return true;
}

std::string SimIdentity::flavour() const
{
    // The flags can also be set directly; if both are, w333 wins.
    return w333 != 0 ? "w333" : v515_3 != 0 ? "v515_3" : "none";
}

void SimDiagnostics::stampOf(HostDateTime a_date, uint8_t* a_pabyStamp)
{
    const time_t t = static_cast<time_t>(a_date.unDays) * 86400 + a_date.unMs / 1000;
    struct tm tmUtc;
    gmtime_r(&t, &tmUtc);
    // Packs two decimal digits into one byte, tens in the high half: 47 becomes 0x47.
    auto bcd = [](int a_n) { return static_cast<uint8_t>(((a_n / 10) % 10) << 4 | (a_n % 10)); };
    // The last field is hundredths of a second. An unMs of 45296780 is 12:34:56.78 and gives the
    // bytes 0x12 0x34 0x56 0x78; stamp bytes after the seventh field are zero.
    const int fields[] = {tmUtc.tm_year % 100, tmUtc.tm_mon + 1, tmUtc.tm_mday, tmUtc.tm_hour,
                          tmUtc.tm_min,        tmUtc.tm_sec,     static_cast<int>(a_date.unMs % 1000 / 10)};
    for (size_t i = 0; i < HOST_DIAG_STAMP_BYTES; ++i) {
        a_pabyStamp[i] = i < std::size(fields) ? bcd(fields[i]) : 0;
    }
}

void SimDiagnostics::addEntry(uint32_t a_unA, uint16_t a_unB, uint32_t a_unC)
{
    const HostDateTime now = m_clock.dateTime();
    std::lock_guard lock(m_mutex);
    Entry& e = m_aRing[m_unNext];
    e = Entry{a_unA, a_unB, a_unC, {}};
    stampOf(now, e.abyStamp);
    m_unNext = (m_unNext + 1) % SLOTS;
    // The count stops at SLOTS; from then on each write replaces the oldest entry, as m_unNext
    // wraps from 49 to 0.
    m_unCount = std::min(m_unCount + 1, SLOTS);
}

void SimDiagnostics::clear(uint32_t a_unNext)
{
    std::lock_guard lock(m_mutex);
    // Only the two counters change. The old entries stay in the ring, and entries() no longer
    // reaches them because it goes by the count.
    m_unNext = a_unNext % SLOTS;
    m_unCount = 0;
}

std::vector<std::pair<uint32_t, SimDiagnostics::Entry>> SimDiagnostics::entries()
{
    std::lock_guard lock(m_mutex);
    std::vector<std::pair<uint32_t, Entry>> out;
    for (uint32_t k = 1; k <= m_unCount; ++k) {
        // Adding SLOTS first keeps the unsigned subtraction from going below zero: with m_unNext 0
        // and k 1 the position is 49.
        const uint32_t unPos = (m_unNext + SLOTS - k) % SLOTS;
        out.emplace_back(unPos, m_aRing[unPos]);
    }
    return out;
}

uint32_t SimDiagnostics::readEntries(uint32_t a_unHandle, uint32_t a_unSlots, uint32_t* a_punNewest,
                                     uint32_t* a_punCount)
{
    if (a_unHandle != HANDLE || !m_bAvailable || a_unSlots != SLOTS || a_punNewest == nullptr ||
        a_punCount == nullptr) {
        return 1;
    }
    // Newest is the position just before the next write. In an empty buffer it names no entry, so
    // the caller has to look at the count first.
    std::lock_guard lock(m_mutex);
    *a_punNewest = (m_unNext + SLOTS - 1) % SLOTS;
    *a_punCount = m_unCount;
    return 0;
}

uint32_t SimDiagnostics::readEntryText(uint32_t a_unPosition, uint16_t* a_punB, uint32_t* a_punC, uint32_t* a_punA,
                                       uint8_t* a_pabyStamp)
{
    // The position is checked against the ring's size, not the count; one never written yields
    // zeros.
    if (a_unPosition >= SLOTS || a_punB == nullptr || a_punC == nullptr || a_punA == nullptr ||
        a_pabyStamp == nullptr) {
        return 1;
    }
    std::lock_guard lock(m_mutex);
    const Entry& e = m_aRing[a_unPosition];
    *a_punB = e.unB;
    *a_punC = e.unC;
    *a_punA = e.unA;
    std::memcpy(a_pabyStamp, e.abyStamp, HOST_DIAG_STAMP_BYTES);
    return 0;
}

uint32_t SimDiagnostics::notifyCertificateChanged(uint32_t)
{
    ++m_unCertNotifications;
    return 0;
}

SimOsServices::Semaphore* SimOsServices::find(HostSemHandle a_hSem)
{
    // The module takes a semaphore for every pool allocation: the first
    // handles are found without the table's lock (semaphores are never deleted).
    if (a_hSem < kDirectHandles) {
        // The acquire pairs with the release in createSemaphore, so a pointer seen here leads to a
        // fully built semaphore. Handle 0 stays null, as handles start at 1.
        return m_direct[a_hSem].load(std::memory_order_acquire);
    }
    std::lock_guard lock(m_mutex);
    const auto it = m_sems.find(a_hSem);
    return it == m_sems.end() ? nullptr : it->second.get();
}

size_t SimOsServices::semaphoreCount()
{
    std::lock_guard lock(m_mutex);
    return m_sems.size();
}

int32_t SimOsServices::createSemaphore(uint32_t, uint32_t, HostSemHandle* a_phSem, uint32_t)
{
    if (a_phSem == nullptr) {
        return -1;
    }
    std::lock_guard lock(m_mutex);
    const HostSemHandle h = m_next++;
    // The map owns the semaphore through a pointer, so its address holds while the map grows and
    // find may hand it out after unlocking.
    m_sems[h] = std::make_unique<Semaphore>();
    if (h < kDirectHandles) {
        m_direct[h].store(m_sems[h].get(), std::memory_order_release);
    }
    *a_phSem = h;
    return 0;
}

int32_t SimOsServices::initSemaphore(HostSemHandle a_hSem, uint32_t a_unCount)
{
    Semaphore* s = find(a_hSem);
    if (s == nullptr) {
        return -1;
    }
    // Set before the semaphore is used: nobody waits on one that is not initialised.
    std::lock_guard lock(s->mutex);
    s->llCount.store(a_unCount, std::memory_order_relaxed);
    // Stored after the count with release order: a task that sees the flag in take or give also
    // sees the starting count.
    s->bInitialised.store(true, std::memory_order_release);
    return 0;
}

int32_t SimOsServices::takeSemaphore(HostSemHandle a_hSem, uint32_t)
{
    Semaphore* s = find(a_hSem);
    if (s == nullptr || !s->bInitialised.load(std::memory_order_acquire)) {
        return -1;
    }
    // fetch_sub returns the old count. From 1 the take succeeds at once; from 0 the count drops to
    // -1, which records this task as a waiter. The wait argument is not used, so the wait has no
    // time limit.
    if (s->llCount.fetch_sub(1, std::memory_order_acquire) > 0) {
        return 0;
    }
    std::unique_lock lock(s->mutex);
    // Waiting on the counter rather than on the notification alone means that a give arriving
    // before this wait is not lost, and a spurious wakeup does not pass.
    s->cv.wait(lock, [s] { return s->ullWakeups > 0; });
    --s->ullWakeups;
    return 0;
}

int32_t SimOsServices::giveSemaphore(HostSemHandle a_hSem)
{
    Semaphore* s = find(a_hSem);
    if (s == nullptr || !s->bInitialised.load(std::memory_order_acquire)) {
        return -1;
    }
    // An old count of zero or more means nobody waits. From -1 one task is waiting or about to,
    // and needs a wakeup handed to it.
    if (s->llCount.fetch_add(1, std::memory_order_release) >= 0) {
        return 0;
    }
    {
        std::lock_guard lock(s->mutex);
        ++s->ullWakeups;
    }
    s->cv.notify_one();
    return 0;
}

uint64_t SimOsServices::getClock64()
{
    return m_clock.clock64();
}

void SimOsServices::yieldTask()
{
    std::this_thread::yield();
}

int32_t SimStoragePath::getStoragePath(uint32_t a_unKind, char* a_pBuf, uint32_t* a_punLength)
{
    static const char* const kServerCerts = "C:/USER/QUORVANT/CERTSTORES/SERVERCERTS/QUORVANT.P12";
    if (a_pBuf == nullptr || a_punLength == nullptr || a_unKind != HOST_STORAGE_SERVER_CERTS) {
        return -1;
    }
    const uint32_t unLen = static_cast<uint32_t>(std::strlen(kServerCerts));
    // On entry the length is the buffer's size, on return the text's length without its
    // terminator. The path has 52 characters, so 53 bytes are the least that will do.
    if (*a_punLength <= unLen) {
        return -1;
    }
    std::memcpy(a_pBuf, kServerCerts, unLen + 1);
    *a_punLength = unLen;
    return 0;
}

HostJobRecord* SimJobs::addJob(const HostJobRecord* a_pJob)
{
    if (a_pJob == nullptr || a_pJob->pfnDone == nullptr || (a_pJob->punFilter == nullptr && a_pJob->unFilterCount != 0)) {
        return nullptr;
    }
    auto stored = std::make_unique<Stored>();
    stored->record = *a_pJob;
    stored->filter.assign(a_pJob->punFilter, a_pJob->punFilter + a_pJob->unFilterCount);
    // The record must point to its own copy of the filter, since the caller's array may be gone
    // when the job runs.
    stored->record.punFilter = stored->filter.data();
    // Moving the unique_ptr does not move the record, so this handle stays valid until the
    // runPending call that handles the job ends.
    HostJobRecord* pHandle = &stored->record;
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(std::move(stored));
    }
    if (m_onAdded) {
        m_onAdded();
    }
    return pHandle;
}

size_t SimJobs::runPending()
{
    std::deque<std::unique_ptr<Stored>> jobs;
    {
        std::lock_guard lock(m_mutex);
        // Taking the whole queue at once lets callbacks add jobs without a deadlock; those wait
        // for the next call.
        jobs.swap(m_pending);
    }
    for (const std::unique_ptr<Stored>& job : jobs) {
        const HostJobRecord& r = job->record;
        const std::string name = "G:/MDP/MDP" + std::to_string(r.unFileType) + "_" + std::to_string(r.unLanguage) +
                                 "_" + std::to_string(++m_unProduced) + ".JSON";
        const bool bCompressed = r.byCompressed != 0;
        const std::string content = bCompressed ? gzip(m_describe(r)) : m_describe(r);
        m_files.mkdirHier("G:/MDP", 0);
        uint32_t unStatus = 1;
        const int64_t h = m_files.open(name.c_str(), HOST_FS_O_CREAT | HOST_FS_O_TRUNC | HOST_FS_O_WRONLY, 0, 0);
        if (h != HOST_FS_INVALID_HANDLE) {
            // A short write counts as a failure. The close comes first in the condition below, so
            // the file is closed even then.
            const bool bWritten = m_files.write(h, content.data(), static_cast<uint32_t>(content.size())) ==
                                  static_cast<int32_t>(content.size());
            unStatus = m_files.close(h) == 0 && bWritten ? 0 : 1;
        }
        // The exchange uses up the status set by failNext, so it affects one job; that job's file
        // is still written.
        const uint32_t unFail = m_unFailStatus.exchange(0);
        r.pfnDone(r.pRequest, name.c_str(), unFail != 0 ? unFail : unStatus, bCompressed ? 1 : 0);
    }
    return jobs.size();
}

std::string SimJobs::gzip(const std::string& a_text)
{
    z_stream zs{};
    std::string out;
    // Window bits 15 + 16: a gzip member, as a browser takes with "Content-Encoding: gzip".
    if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return out;
    }
    // The room covers the worst case, so a single deflate call with Z_FINISH can complete the
    // stream. Any other outcome gives an empty string.
    out.resize(deflateBound(&zs, a_text.size()) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(a_text.data()));
    zs.avail_in = static_cast<uInt>(a_text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int nResult = deflate(&zs, Z_FINISH);
    out.resize(nResult == Z_STREAM_END ? zs.total_out : 0);
    deflateEnd(&zs);
    return out;
}

size_t SimJobs::pendingCount()
{
    std::lock_guard lock(m_mutex);
    return m_pending.size();
}

uint32_t SimWebRuvo::IsUserAuthorized(const char* a_strSecId, uint32_t a_unPrivilegeId)
{
    return SimKvtr::sessionHoldsPrivilege(a_strSecId, a_unPrivilegeId) ? 1 : 0;
}

int32_t SimWebRuvo::getCurrentUser(char* a_pBuf, uint32_t a_unSize)
{
    // There is no current user to name; the buffer still gets an empty string so that a caller
    // ignoring the result reads no stale bytes.
    if (a_pBuf != nullptr && a_unSize > 0) {
        a_pBuf[0] = '\0';
    }
    return -1;
}
