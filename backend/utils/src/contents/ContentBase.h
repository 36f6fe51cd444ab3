// The base of the drive contents that read drive parameters: the parameter
// manager, and the text parameters that store two characters per index.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/websrv2/src/CWebServerParamManager.h"
#include "app/websrv2/src/ModuleAllocator.h"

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

protected:
    CWebServerParamManager* m_paramManager;
};
