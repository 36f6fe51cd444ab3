// Parameter access of the drive side: typed reads and writes by drive object,
// parameter number and index, answered with the runtime's result (WEB_ACC_OK =
// 255 for success), and values as the pages show them, converted with the
// parameter's description from the drive's description file. The application
// object's parameter manager is the one implementation in the module.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/runtime/api/HostApplication.h"
#include "app/runtime/api/HostLocator.h"
#include "app/runtime/src/ModuleAllocator.h"
#include "backend/utils/src/base/ParamDescriptionFile.h"

class DriveParamsIf {
public:
    // The answer of an array access whose vectors could not be had (the pools
    // are exhausted): the library's memory status, which no runtime answer takes.
    static constexpr uint32_t RESULT_NO_MEMORY = 0xE687;

    // Results of the manager's own besides the runtime's.
    enum : uint32_t {
        PM_NO_DESCRIPTION = 0,    // no description file, or the parameter is not in it
        PM_NOT_CONVERTIBLE = 2,   // the text is no number of the parameter's type
        PM_BIT_TOO_HIGH = 3,      // the bit lies outside the parameter's width
        PM_UNKNOWN_FORMAT = 5,    // a format that cannot be shown or written (or not bitwise)
        PM_NO_DESCRIPTIONS = 9,   // no description file loaded
        PM_NOT_BINARY = 20,       // a bit value other than 0 or 1
    };
    // Bits of this parameter may be written whatever its display type.
    static constexpr uint16_t BIT_WRITABLE_PARAM = 490;

    // The access word of the runtime's parameter service for a client's
    // security token (or command channel uid). The token is a session secret:
    // it enters the word, and any trace, only as this hash.
    static constexpr uint32_t accessWord(std::string_view a_token)
    {
        uint32_t unHash = 2166136261u;  // FNV-1a
        for (char ch : a_token) {
            unHash = (unHash ^ static_cast<uint8_t>(ch)) * 16777619u;
        }
        return unHash;
    }

    virtual ~DriveParamsIf() = default;

#define DRIVE_PARAMS_TYPED(T)                                                                                          \
    virtual uint32_t getValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T& a_value,                     \
                              uint32_t a_unAccess = 0) = 0;                                                            \
    virtual uint32_t setValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T a_value,                      \
                              uint32_t a_unAccess = 0) = 0;                                                            \
    virtual uint32_t readValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T& a_value) = 0;               \
    virtual uint32_t writeValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T a_value) = 0;               \
    virtual uint32_t getConnectorValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T& a_value) = 0;       \
    virtual uint32_t getValueArray(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst, uint16_t a_unLast,         \
                                   webstl::vector<T>& a_values, uint32_t a_unAccess) = 0;                              \
    virtual uint32_t getValueArray(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst, uint16_t a_unLast,         \
                                   webstl::vector<T>& a_values, webstl::vector<uint32_t>* a_pResults) = 0;             \
    virtual uint32_t setValueArray(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst,                            \
                                   const webstl::vector<T>& a_values, uint32_t a_unAccess) = 0;                        \
    virtual uint32_t setValueArray(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst,                            \
                                   const webstl::vector<T>& a_values, webstl::vector<uint32_t>* a_pResults) = 0;
    HOST_PARAM_FAMILY(DRIVE_PARAMS_TYPED)
#undef DRIVE_PARAMS_TYPED

    // All values written, from a_unFirst on.
    virtual uint32_t setValueArrayEx(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst,
                                     const webstl::vector<uint32_t>& a_values, uint32_t a_unAccess) = 0;
    virtual uint32_t getBicoSource(uint16_t a_unSinkParam, uint16_t& a_unDo, uint16_t& a_unParam) = 0;
    virtual uint32_t getParamDescriptionHost(uint16_t a_unDo, uint16_t a_unParam, HostParamDescription& a_desc) = 0;

    // The description of the drive's description file; when its number of
    // indices is held by a parameter, that parameter's value.
    virtual uint32_t getParamDescriptionADO(uint16_t a_unDo, uint16_t a_unParam, ParamDescription& a_desc,
                                            uint32_t a_unAccess = 0) = 0;
    // The format of a parameter of drive object 1, 0 when it is not described.
    virtual uint32_t getParamDescriptionKind(uint16_t a_unParam, uint32_t a_unAccess = 0) = 0;
    // The factory interconnection of a sink index.
    virtual uint32_t getDefaultValue(uint16_t a_unSinkParam, uint32_t a_unSinkIndex, DefaultBicoSource& a_source) = 0;

    // The value as display text. An index text that is missing or a part of
    // "undefined" reads index 0; a_bNoBinary shows hex and binary parameters
    // in decimal.
    virtual uint32_t getParamValue(uint16_t a_unParam, const char* a_strIndex, uint32_t a_unDo,
                                   uint16_t& a_unDisplayType, webstl::string& a_text, uint32_t a_unAccess,
                                   bool a_bNoBinary) = 0;
    // Writes a value given as text, or one bit of it. An index or bit text
    // that is missing or a part of "null" means index 0 or no bit. On success
    // a_returnText is "OK".
    virtual uint32_t setParamValue(uint16_t a_unParam, const char* a_strIndex, const char* a_strBit, uint32_t a_unDo,
                                   const char* a_strValue, webstl::string& a_returnText, uint32_t a_unAccess) = 0;
    // A text parameter (one character per index) up to its first zero.
    virtual uint32_t getValueSysDOString(uint16_t a_unDo, uint16_t a_unParam, webstl::string& a_text) = 0;
};
