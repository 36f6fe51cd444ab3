// The control panel: one web client at a time takes the control priority of
// the drive (p3980 = 88), turns the motor at a speed, starts and stops the
// one-button tuning (OBT) and gives control back. Each command is one
// createContent call, which decides whether the caller owns the control,
// carries the command out and answers live values, the tuning state and the
// ownership. Parameters are on drive object 1, index 0.
#pragma once

#include <cstdint>
#include <string_view>

#include "backend/utils/src/contents/ContentBase.h"
#include "backend/utils/src/contents/ContentMultiUser.h"

class ContentJsonWriter;

class ContentControl : public ContentBase, public ContentMultiUser {
public:
    static constexpr uint32_t CONTENT_ID = 1;
    enum Command : uint32_t { STAND = 1, GET_PRIORITY = 2, ROTATE = 3, RELEASE = 4, START = 5, STOP = 6 };
    // Feature bits of a request.
    enum : uint32_t { FEATURE_TUNING = 1, FEATURE_ACTUAL_VALUES = 2, FEATURE_STATUS_CODE = 4 };
    // Dynamic settings: 0 none, 1 conservative, 2 standard, 3 dynamic; +256 the mechanical flag.
    static constexpr uint32_t DYNAMIC_MECHANICAL = 256;
    static constexpr int16_t PANEL_HOLDS_CONTROL = 88;
    static constexpr uint32_t WATCHDOG_MS = 8000;

    ContentControl() : ContentMultiUser(CONTENT_ID) {}

    // a_nValue: the speed of Rotate (x 0.001) or the tuning limit of Start.
    // a_pUid/a_unUidLength: the client's "Uid" text. Caller-owned text, null
    // when memory is refused.
    char* createContent(uint32_t a_unCommand, int32_t a_nValue, uint32_t a_unUserHandle, const char* a_pUid,
                        uint32_t a_unUidLength, uint32_t a_unFeatures, std::string_view a_secId,
                        uint32_t a_unDynamic);
    // The owner logged out: the control goes back (p3980 = 0).
    void logoutEvent(uint32_t a_unUserKey, std::string_view a_secId);
    // 0 to 3 from p5292 (0, 60, 80, 100 within 0.1); 0 when none fits.
    uint32_t getDynamicSettingIndex(std::string_view a_secId);
    bool isP5291Bit14Set(std::string_view a_secId);
    // Hands a control code (1150, 1151 with the set point) to the runtime.
    static void setPcControl(uint16_t a_unCode, float a_fValue);
    // 0 idle or running, 1 done or enables missing, 2 failed, 3 a fault, 4
    // undecided, 5 the result cannot be read.
    uint32_t getObtState(uint32_t a_unAccess);

private:
    // Carries out a command of the owner; false when a write failed.
    bool execute(uint32_t a_unCommand, int32_t a_nValue, uint32_t a_unDynamic, uint32_t a_unAccess);
    bool resetWatchdog(uint32_t a_unAccess);
    template <class T>
    bool writeValue(uint16_t a_unParam, T a_value, uint32_t a_unAccess);
    void writeMembers(ContentJsonWriter& a_writer, uint32_t a_unFeatures, uint32_t a_unAccess, uint32_t& a_unObtState);
};
