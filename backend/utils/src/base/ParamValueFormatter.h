// A drive parameter's value as the web pages show it, chosen by the
// parameter's format and display type, and texts typed by a user back into
// values of the parameter's width. Texts are at most 254 characters.
#pragma once

#include <cstdint>

#include "app/runtime/src/ModuleAllocator.h"

class ParamValueFormatter {
public:
    // Parameter formats of a description.
    enum Format : uint32_t {
        FMT_UNKNOWN = 0,
        FMT_UINT8 = 1,
        FMT_INT8 = 2,
        FMT_UINT16 = 3,
        FMT_INT16 = 4,
        FMT_DRVUWORD = 5,
        FMT_DRVWORD = 6,
        FMT_FLOAT = 7,
    };
    // Display types; 3 and 6 and above show decimals like DISPLAY_DEC.
    enum Display : uint32_t {
        DISPLAY_HEX = 0,
        DISPLAY_BIN = 1,
        DISPLAY_DEC = 2,
        DISPLAY_CHAR = 4,
        DISPLAY_HIDDEN = 5,
    };
    static constexpr size_t TEXT_MAX = 254;

    static void formatValueType1(uint8_t a_value, uint32_t a_unFormat, uint32_t a_unDisplay, webstl::string& a_out);
    static void formatValueType2(int8_t a_value, uint32_t a_unFormat, uint32_t a_unDisplay, webstl::string& a_out);
    static void formatValueType3(uint16_t a_value, uint32_t a_unFormat, uint32_t a_unDisplay, webstl::string& a_out);
    static void formatValueType4(uint32_t a_value, uint32_t a_unFormat, uint32_t a_unDisplay, webstl::string& a_out);
    static void formatValueType5(int32_t a_value, uint32_t a_unFormat, uint32_t a_unDisplay, webstl::string& a_out);
    static void formatValueType6(int16_t a_value, uint32_t a_unFormat, uint32_t a_unDisplay, webstl::string& a_out);
    // 0 decimals: rounded, halves away from zero, saturated to 32 bits; 1 to 6
    // decimals as "%.nf"; more as "%f".
    static void formatNumber(float a_value, uint32_t a_unDecimals, webstl::string& a_out);

    // strtol with a_nBase, clamped to [a_lMin, a_lMax]; a clamped result sets
    // errno to ERANGE (errno is cleared first).
    static long parseClamped(const char* a_strText, char** a_ppEnd, int a_nBase, long a_lMin, long a_lMax);
    static int8_t parseI8(const char* a_strText, char** a_ppEnd, int a_nBase);
    static uint8_t parseU8(const char* a_strText, char** a_ppEnd, int a_nBase);
    static int16_t parseI16(const char* a_strText, char** a_ppEnd, int a_nBase);
    static uint16_t parseU16(const char* a_strText, char** a_ppEnd, int a_nBase);

private:
    static void formatInteger(int64_t a_llValue, bool a_bSigned, uint32_t a_unFormat, uint32_t a_unDisplay,
                              webstl::string& a_out);
};
