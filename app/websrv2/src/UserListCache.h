// A copy of the user-defined parameter lists the runtime publishes in p7878
// (the list words; word 1 the number of lists) and p7879 (one entry vector per
// list, read with the list number in place of the drive object), refreshed at
// most once a second from the background task. A change of the list words
// goes to RamToRomState, so the pages can offer a permanent save.
#pragma once

#include <cstdint>

#include "app/runtime/src/HostTickIf.h"
#include "app/runtime/src/ModuleAllocator.h"

class CWebServerParamManager;
class RamToRomState;

class UserListCache {
public:
    static constexpr uint16_t PARAM_LISTS = 7878;
    static constexpr uint16_t PARAM_ENTRIES = 7879;
    static constexpr uint32_t REFRESH_MS = 1000;

    UserListCache(ExtOpiTickIf* a_pTick, CWebServerParamManager* a_pParams, RamToRomState* a_pRamToRom);

    // The background task's step: a refresh when the last one is more than a
    // second ago.
    void refreshGated();
    // Reads both parameters now (a refused allocation leaves the cache as it was).
    void refresh();

    // The result of the last read of p7878 (255 ok); the vectors copied out.
    uint32_t getList(webstl::vector<uint16_t>& a_target) const;
    uint32_t getEntries(webstl::vector<webstl::vector<uint16_t>>& a_target) const;

private:
    // All indices of the parameter on a drive object; 255 and the words.
    uint32_t readWords(uint16_t a_unDo, uint16_t a_unParam, webstl::vector<uint16_t>& a_words);
    // Whether a word from index 2 on differs (over the common length).
    static bool anyChanged(const webstl::vector<uint16_t>& a_cached, const webstl::vector<uint16_t>& a_read);

    HostTickIf m_tick;
    CWebServerParamManager* m_pParams;
    RamToRomState* m_pRamToRom;
    uint32_t m_unResult = 0;
    uint16_t m_unListCount = 0;
    webstl::vector<uint16_t> m_list;
    webstl::vector<webstl::vector<uint16_t>> m_entries;
};
