#include "app/websrv2/src/CWebServerTimer.h"

#include "app/runtime/src/HostTickIf.h"
#include "app/runtime/src/WebsrvHelp.h"

CWebServerTimer::CWebServerTimer()
{
    hostTrace(TRACE_MASK_TIMING, 4, "CWebServerTimer::CWebServerTimer()");
}

CWebServerTimer::~CWebServerTimer()
{
    hostTrace(TRACE_MASK_TIMING, 4, "CWebServerTimer::~CWebServerTimer()");
}

void CWebServerTimer::start(uint32_t a_unPoint)
{
    HostTickIf tick;
    if (a_unPoint == m_unSelectedPoint && tick.isAvailable()) {
        m_ullStartUs = tick.getTickUs();
    }
}

void CWebServerTimer::stop(uint32_t a_unPoint)
{
    HostTickIf tick;
    if (a_unPoint == m_unSelectedPoint && m_unSampleCount < MAX_SAMPLES && tick.isAvailable()) {
        m_aunSamples[m_unSampleCount++] = static_cast<uint32_t>(tick.getTickUs() - m_ullStartUs);
    }
}
