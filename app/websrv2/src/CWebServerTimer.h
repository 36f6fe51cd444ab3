// Run-time measurement: the time between start and stop of the selected
// measurement point, in microseconds, for up to 100 samples. Only point 0 is
// ever selected, so the points the drive applications pass record nothing.
#pragma once

#include <cstdint>

class CWebServerTimer {
public:
    static constexpr uint32_t MAX_SAMPLES = 100;

    CWebServerTimer();
    virtual ~CWebServerTimer();
    CWebServerTimer(const CWebServerTimer&) = delete;
    CWebServerTimer& operator=(const CWebServerTimer&) = delete;

    virtual void start(uint32_t a_unPoint);
    virtual void stop(uint32_t a_unPoint);

    uint32_t sampleCount() const { return m_unSampleCount; }
    uint32_t sample(uint32_t a_unIndex) const { return a_unIndex < m_unSampleCount ? m_aunSamples[a_unIndex] : 0; }

private:
    uint32_t m_unSelectedPoint = 0;
    uint64_t m_ullStartUs = 0;
    uint32_t m_aunSamples[MAX_SAMPLES] = {};
    uint32_t m_unSampleCount = 0;
};
