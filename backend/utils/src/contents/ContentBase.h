// The base of the drive contents that read drive parameters: the parameter
// manager, the text parameters that store two characters per index, and the
// navigation content of the commissioning pages.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/runtime/src/ModuleAllocator.h"
#include "app/websrv2/src/DriveSideIf.h"

class ContentBase {
public:
    ContentBase();
    virtual ~ContentBase() = default;

    // Appends the text of a parameter of drive object 1 (low byte, then high
    // byte of each index, up to an index holding 0); with a_bLocalDescription
    // its number of indices comes from the description file, else from the
    // runtime. Nothing is appended when the description cannot be read.
    void readTextParameter(uint16_t a_unParam, bool a_bLocalDescription, webstl::string& a_out,
                           std::string_view a_token);

    // {"navigate":"safety"|"motor"|""}: the page the commissioning state (p10)
    // asks for, when a_strPages (the pages the caller offers, e.g.
    // "motor,safety"; null: none) names it. Null only when memory is refused.
    char* createNavigationContent(const char* a_strPages, std::string_view a_token);

    DriveParamsIf* paramManager() const { return m_paramManager; }

protected:
    DriveParamsIf* m_paramManager;
};

// The device flavour flags of the runtime (both clear without one).
struct ContentDevice {
    bool bW333 = false;
    bool bV515_3 = false;
};
ContentDevice contentDevice();

// The NUL-terminated text (null counts as empty) has exactly these bytes.
bool textEquals(const char* a_strText, const char* a_pBytes, size_t a_unLength);
