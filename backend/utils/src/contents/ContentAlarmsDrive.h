// The drive's faults (F), safety messages (C) and alarms (W) as one JSON
// array for the diagnostics page, and the cache that keeps the last texts
// until the drive reports a change (p7878 index 7). Each buffer holds 64
// entries over seven parameters; F and C positions 0-7 are the current case,
// later ones history.
#pragma once

#include <cstdint>
#include <string_view>

#include "backend/utils/src/contents/ContentIf.h"

class ContentAlarmsDrive : public ContentIf {
public:
    // Active only: the current case of F and C and the alarms not yet gone.
    explicit ContentAlarmsDrive(bool a_bActiveOnly) : m_bActiveOnly(a_bActiveOnly) {}

    // [{"message": {"came":..,"type":"W","went":..,"code":..,"comp":..,"value":..,"active":true},
    //   "do": {"name":"W333","id":1}},..]
    char* createContent(std::string_view a_secId) override;

private:
    bool m_bActiveOnly;
    std::string_view m_secId;
};

// The last text of each kind and the change counter they belong to.
class AlarmsCache {
public:
    static AlarmsCache& instance();
    AlarmsCache() = default;
    ~AlarmsCache() { reset(); }
    AlarmsCache(const AlarmsCache&) = delete;
    AlarmsCache& operator=(const AlarmsCache&) = delete;
    void reset();

private:
    friend const char* getAlarmsContent(AlarmsCache& a_cache, bool a_bActiveOnly, std::string_view a_secId);
    char* m_pAllText = nullptr;
    char* m_pActiveText = nullptr;
    uint32_t m_unChangeCounter = 0;
    bool m_bAllValid = false;
    bool m_bActiveValid = false;
};

// The cached text of the kind, rebuilt when p7878 index 7 changed; owned by
// the cache (valid until the next rebuild of the kind), null when there is
// none. A rebuild that fails keeps the last text.
const char* getAlarmsContent(AlarmsCache& a_cache, bool a_bActiveOnly, std::string_view a_secId);
