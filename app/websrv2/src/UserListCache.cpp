#include "app/websrv2/src/UserListCache.h"

#include <algorithm>

#include "app/runtime/src/WebsrvHelp.h"
#include "app/websrv2/src/CWebServerParamManager.h"
#include "app/websrv2/src/RamToRomState.h"

namespace {

constexpr uint16_t kDo = 1;
// The words before this index do not count as a change of the lists.
constexpr size_t kFirstCompared = 2;
// Time of the last refresh, for the whole module.
uint32_t g_unLastRefreshMs = 0;

}  // namespace

UserListCache::UserListCache(ExtOpiTickIf* a_pTick, CWebServerParamManager* a_pParams, RamToRomState* a_pRamToRom)
    : m_tick(a_pTick), m_pParams(a_pParams), m_pRamToRom(a_pRamToRom)
{
}

void UserListCache::refreshGated()
{
    const uint32_t unNow = m_tick.isAvailable() ? m_tick.getTickMs() : 0;
    if (unNow - g_unLastRefreshMs <= REFRESH_MS) {
        return;
    }
    g_unLastRefreshMs = unNow;
    refresh();
}

uint32_t UserListCache::readWords(uint16_t a_unDo, uint16_t a_unParam, webstl::vector<uint16_t>& a_words)
{
    ParamDescription desc;
    const uint32_t unResult = m_pParams->getParamDescriptionADO(kDo, a_unParam, desc);
    if (unResult != WEB_ACC_OK) {
        return unResult;
    }
    if (desc.unNumberOfIndices == 0) {
        a_words.clear();
        return WEB_ACC_OK;
    }
    return m_pParams->getValueArray(a_unDo, a_unParam, 0, static_cast<uint16_t>(desc.unNumberOfIndices - 1), a_words,
                                    0u);
}

bool UserListCache::anyChanged(const webstl::vector<uint16_t>& a_cached, const webstl::vector<uint16_t>& a_read)
{
    for (size_t i = kFirstCompared; i < std::min(a_cached.size(), a_read.size()); ++i) {
        if (a_cached[i] != a_read[i]) {
            return true;
        }
    }
    return false;
}

void UserListCache::refresh()
{
    catchRefusedMemory(
        [this] {
            webstl::vector<uint16_t> list;
            m_unResult = readWords(kDo, PARAM_LISTS, list);
            if (m_unResult != WEB_ACC_OK) {
                return;
            }
            m_unListCount = list.size() > 1 ? list[1] : 0;
            webstl::vector<webstl::vector<uint16_t>> entries;
            for (uint16_t n = 1; n <= m_unListCount && n != 0; ++n) {
                webstl::vector<uint16_t> words;
                if (readWords(n, PARAM_ENTRIES, words) == WEB_ACC_OK) {
                    entries.push_back(std::move(words));
                }
            }
            // The whole new vectors are taken: the count in word 1 and lists
            // that grew must show too. Only the words from index 2 on tell
            // whether the lists changed since the first refresh.
            const bool bListChanged = !(m_list.empty() && m_entries.empty()) && anyChanged(m_list, list);
            m_list = std::move(list);
            m_entries = std::move(entries);
            if (bListChanged && m_pRamToRom != nullptr) {
                m_pRamToRom->update(m_list);
            }
        },
        [] { hostTrace(TRACE_MASK_APP, 0, "UserListCache: refresh refused memory"); });
}

uint32_t UserListCache::getList(webstl::vector<uint16_t>& a_target) const
{
    if (&a_target != &m_list) {
        a_target = m_list;
    }
    return m_unResult;
}

uint32_t UserListCache::getEntries(webstl::vector<webstl::vector<uint16_t>>& a_target) const
{
    if (&a_target != &m_entries) {
        a_target = m_entries;
    }
    return m_unResult;
}
