#include "host/sim/SimServices.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

uint32_t SimMedium::getYearSince2000()
{
    const HostDateTime now = m_clock.dateTime();
    const time_t t = static_cast<time_t>(now.unDays) * 86400;
    struct tm tmUtc;
    gmtime_r(&t, &tmUtc);
    return static_cast<uint32_t>(tmUtc.tm_year + 1900 - 2000);
}

void SimDiagnostics::addEntry(uint32_t a_unDoNumber, uint32_t a_unCode, uint32_t a_unValue, const std::string& a_strText)
{
    std::lock_guard lock(m_mutex);
    HostDiagEntry e{static_cast<uint32_t>(m_entries.size() + 1), a_unDoNumber, a_unCode, a_unValue, m_clock.dateTime()};
    m_entries.emplace_back(e, a_strText);
}

uint32_t SimDiagnostics::getEntryCount()
{
    std::lock_guard lock(m_mutex);
    return static_cast<uint32_t>(m_entries.size());
}

uint32_t SimDiagnostics::getFirstEntry(HostDiagEntry* a_pEntry)
{
    std::lock_guard lock(m_mutex);
    if (a_pEntry == nullptr || m_entries.empty()) {
        return 1;
    }
    *a_pEntry = m_entries.front().first;
    return 0;
}

uint32_t SimDiagnostics::readEntries(uint32_t a_unFirst, uint32_t a_unCount, HostDiagEntry* a_pEntries)
{
    std::lock_guard lock(m_mutex);
    if (a_pEntries == nullptr) {
        return 0;
    }
    uint32_t n = 0;
    for (uint32_t i = a_unFirst; i < m_entries.size() && n < a_unCount; ++i, ++n) {
        a_pEntries[n] = m_entries[i].first;
    }
    return n;
}

uint32_t SimDiagnostics::readEntryText(uint32_t a_unId, char* a_pBuf, uint32_t a_unSize)
{
    std::lock_guard lock(m_mutex);
    if (a_pBuf == nullptr || a_unSize == 0) {
        return 1;
    }
    for (const auto& [e, text] : m_entries) {
        if (e.unId == a_unId) {
            std::strncpy(a_pBuf, text.c_str(), a_unSize - 1);
            a_pBuf[a_unSize - 1] = '\0';
            return 0;
        }
    }
    return 1;
}

uint32_t SimDiagnostics::notifyCertificateChanged(uint32_t)
{
    ++m_unCertNotifications;
    return 0;
}

SimOsServices::Semaphore* SimOsServices::find(HostSemHandle a_hSem)
{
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
    m_sems[h] = std::make_unique<Semaphore>();
    *a_phSem = h;
    return 0;
}

int32_t SimOsServices::initSemaphore(HostSemHandle a_hSem, uint32_t a_unCount)
{
    Semaphore* s = find(a_hSem);
    if (s == nullptr) {
        return -1;
    }
    std::lock_guard lock(s->mutex);
    s->unCount = a_unCount;
    s->bInitialised = true;
    return 0;
}

int32_t SimOsServices::takeSemaphore(HostSemHandle a_hSem, uint32_t)
{
    Semaphore* s = find(a_hSem);
    if (s == nullptr) {
        return -1;
    }
    std::unique_lock lock(s->mutex);
    if (!s->bInitialised) {
        return -1;
    }
    s->cv.wait(lock, [s] { return s->unCount > 0; });
    --s->unCount;
    return 0;
}

int32_t SimOsServices::giveSemaphore(HostSemHandle a_hSem)
{
    Semaphore* s = find(a_hSem);
    if (s == nullptr) {
        return -1;
    }
    {
        std::lock_guard lock(s->mutex);
        if (!s->bInitialised) {
            return -1;
        }
        ++s->unCount;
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
    stored->record.punFilter = stored->filter.data();
    HostJobRecord* pHandle = &stored->record;
    std::lock_guard lock(m_mutex);
    m_pending.push_back(std::move(stored));
    return pHandle;
}

size_t SimJobs::runPending()
{
    std::deque<std::unique_ptr<Stored>> jobs;
    {
        std::lock_guard lock(m_mutex);
        jobs.swap(m_pending);
    }
    for (const std::unique_ptr<Stored>& job : jobs) {
        const HostJobRecord& r = job->record;
        const std::string name = "G:/MDP/MDP" + std::to_string(r.unFileType) + "_" + std::to_string(r.unLanguage) +
                                 "_" + std::to_string(++m_unProduced) + ".JSON";
        const std::string content = m_describe(r);
        m_files.mkdirHier("G:/MDP", 0);
        uint32_t unStatus = 1;
        const int64_t h = m_files.open(name.c_str(), HOST_FS_O_CREAT | HOST_FS_O_TRUNC | HOST_FS_O_WRONLY, 0, 0);
        if (h != HOST_FS_INVALID_HANDLE) {
            const bool bWritten = m_files.write(h, content.data(), static_cast<uint32_t>(content.size())) ==
                                  static_cast<int32_t>(content.size());
            unStatus = m_files.close(h) == 0 && bWritten ? 0 : 1;
        }
        // Produced uncompressed, whatever was asked.
        r.pfnDone(r.pRequest, name.c_str(), unStatus, 0);
    }
    return jobs.size();
}

size_t SimJobs::pendingCount()
{
    std::lock_guard lock(m_mutex);
    return m_pending.size();
}

uint32_t SimWebRuvo::IsUserAuthorized(const char*, uint32_t a_unPrivilegeId)
{
    return a_unPrivilegeId == 0 ? 1 : 0;
}

int32_t SimWebRuvo::getCurrentUser(char* a_pBuf, uint32_t a_unSize)
{
    if (a_pBuf != nullptr && a_unSize > 0) {
        a_pBuf[0] = '\0';
    }
    return -1;
}
