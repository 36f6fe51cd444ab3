#include "backend/utils/src/contents/DriveAccessModeCache.h"

#include "app/websrv2/src/DriveSideIf.h"

namespace {

constexpr uint16_t kParamDeviceState = 3989;
constexpr uint16_t kDeviceReady = 800;
constexpr uint16_t kDoModule = 2;
constexpr uint16_t kParamModule = 302;

}  // namespace

uint16_t& DriveAccessModeCache::instance()
{
    static uint16_t s_unMode = MODE_READ_NOW;
    return s_unMode;
}

uint16_t DriveAccessModeCache::get()
{
    const uint16_t unMode = instance();
    return unMode == MODE_READ_NOW ? readMode() : unMode;
}

uint16_t DriveAccessModeCache::readMode()
{
    DriveParamsIf& params = driveSide()->params();
    uint16_t unState = 0;
    const uint32_t unResult = params.getValue(1, kParamDeviceState, 0, unState);
    if (unResult != WEB_ACC_OK) {
        return unResult == 0 ? 0 : 3;
    }
    if (unState != kDeviceReady) {
        return 2;
    }
    int16_t nModule = 0;
    if (params.getValue(kDoModule, kParamModule, 0, nModule) != WEB_ACC_OK) {
        return 0;
    }
    return nModule != 0 ? 1 : 4;
}
