// The drive part of a web command session: the two per-client options of the
// answers (which Info variant, which navigation the CmiDrvStart answer may
// offer) and the answer members of Info, CheckFW, PartialUpload, CmiDrvStart
// and GetBico.
#pragma once

#include <cstdint>
#include <string_view>

class CciCmdArg;
class ContentJsonWriter;

class WebCciSessionDrv {
public:
    static constexpr uint32_t INFO_TEXT_MAX = 60;
    static constexpr uint8_t GUARD_NONE = 255;
    static constexpr uint8_t GUARD_MOTOR = 0x1;
    static constexpr uint8_t GUARD_SAFETY = 0x2;
    static constexpr uint16_t PARAM_DEVICE_NAME = 7600;

    virtual ~WebCciSessionDrv() = default;
    // The answer members of a done command (those createJsonCommon leaves).
    virtual void createJson(uint32_t a_unOpcode, const CciCmdArg& a_block, ContentJsonWriter& a_writer,
                            uint32_t a_unCmdHandler, std::string_view a_uid, const uint16_t* a_punFilter);
    virtual void setInfoSelector(uint32_t a_unSelector) { m_unInfoSelector = a_unSelector; }
    virtual void setNavigationGuard(uint8_t a_byGuard) { m_byNavigationGuard = a_byGuard; }
    uint32_t infoSelector() const { return m_unInfoSelector; }

private:
    void createInfoJson(const CciCmdArg& a_block, ContentJsonWriter& a_writer, std::string_view a_uid);
    void createCdJson(const CciCmdArg& a_block, ContentJsonWriter& a_writer, std::string_view a_uid,
                      const uint16_t* a_punFilter);
    void createCmiDrvStartJson(const CciCmdArg& a_block, ContentJsonWriter& a_writer);

    uint32_t m_unInfoSelector = 0;    // 0 also writes "DeviceName"
    uint8_t m_byNavigationGuard = 0;  // bit 0 "motor", bit 1 "safety"; GUARD_NONE: no "navigate"
};
