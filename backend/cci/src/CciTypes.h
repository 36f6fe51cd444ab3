// What every part of the command channel shares: the channel result codes
// (cciResult of the web answers), the opcodes, the command record the request
// parser builds, and how a client uid becomes the access word of the drive's
// parameter service.
#pragma once

#include <cstdint>
#include <string_view>

// Channel results.
enum CciResult : uint32_t {
    CCI_BUSY = 0,   // busy (or the response could not be read: keep polling)
    CCI_ERROR = 1,  // the drive reports an error code
    CCI_DONE = 2,
    CCI_ACCEPTED = 3,         // command written, or response read
    CCI_NO_ANSWER = 4,        // no answer for this command handler
    CCI_NO_SLOT = 5,          // no channel slot: the session is closed
    CCI_PARAM_FAILED = 6,     // a parameter access failed, or the session belongs to another client
    CCI_BAD_LENGTH = 7,       // block length out of range, or argument data that does not fit
    CCI_EMPTY = 11,           // empty response
    CCI_FILE = 12,            // the command produced a file
    CCI_NO_STORED = 14,       // no stored response for the command handler
    CCI_PARTIAL_UPLOAD = 15,  // refused while a partial upload runs
};

// Opcodes of the drive's commands.
enum CciOpcode : uint32_t {
    CCI_OP_NONE = 0x00000000,
    CCI_OP_RELEASE = 0xFFFF0000,  // gives the channel slot back
    CCI_OP_RESTART_FROM_FILE = 0x01000000,
    CCI_OP_UPLOAD = 0x01000001,
    CCI_OP_PATH_INFO = 0x01000002,
    CCI_OP_RESET_TO_DEFAULTS = 0x01000003,
    CCI_OP_T_GET_CONF = 0x01000004,
    CCI_OP_T_GET_PATH = 0x01000005,
    CCI_OP_T_SET_CONF = 0x01000006,
    CCI_OP_T_GET_STATE = 0x01000007,
    CCI_OP_T_START = 0x01000008,
    CCI_OP_T_STOP = 0x01000009,
    CCI_OP_T_GET_DATA = 0x0100000A,
    CCI_OP_T_RESET = 0x0100000B,
    CCI_OP_T_GET_HANDLES = 0x0100000C,
    CCI_OP_INFO = 0x01000010,
    CCI_OP_ACK_FAULTS = 0x01000011,
    CCI_OP_RELEASE_CONTROL = 0x01000013,
    CCI_OP_FW_UPDATE_PATH = 0x01000014,
    CCI_OP_CHECK_FW_FILE = 0x01000015,
    CCI_OP_START_UPDATE = 0x01000016,
    CCI_OP_GET_CONTROL = 0x01000017,
    CCI_OP_GET_CMS_CTRL = 0x0100002F,
    CCI_OP_RELEASE_CMS_CTRL = 0x01000030,
    CCI_OP_ABORT_CMS_CTRL = 0x01000031,
    CCI_OP_SET_BICO = 0x01000039,
    CCI_OP_GET_BICO = 0x0100003A,
    CCI_OP_RESTART_FROM_PS = 0x0100003D,
    CCI_OP_CHECK_FW_FILE_PART = 0x0100003E,
    CCI_OP_PARTIAL_UPLOAD = 0x01000042,
    CCI_OP_VERSIONS_UPLOAD = 0x01000043,
    CCI_OP_PARTIAL_DOWNLOAD = 0x01000044,
    CCI_OP_MACRO_EXE = 0x01000046,
    CCI_OP_MACRO_EXIST = 0x01000047,
    CCI_OP_MACRO_LAST_EXEC = 0x01000048,
    CCI_OP_CMI_DRV_START = 0x01000100,
    CCI_OP_CMI_DRV_CALC_MOT = 0x01000101,
    CCI_OP_CMI_DRV_CHECK = 0x01000102,
    CCI_OP_CMI_DRV_SET = 0x01000103,
    CCI_OP_WARM_START = 0x01FF0016,
    CCI_OP_SAVE_ALL_PARAMETERS = 0x02FF0017,
    CCI_OP_SF_COPY_PARAMETER = 0x0300000D,
    CCI_OP_SF_ACK_DATA = 0x0300000E,
    CCI_OP_RESET_SAFETY_TO_DEFAULT = 0x03000011,
    CCI_OP_RTC_SET_DATE_TIME = 0x07000001,
    CCI_OP_SET_DMS = 0x080001F4,
    CCI_OP_CHANGE_DMS = 0x080001F5,
    CCI_OP_STATUS_DMS = 0x080001F6,
    CCI_OP_DEACTIVATE_DMS = 0x080001F7,
    CCI_OP_GET_SALT_DMS = 0x080001F8,
    CCI_OP_CHECK_DMS = 0x080001F9,
    CCI_OP_EXPORT_ISSUING_CERT = 0x08000208,
};

// Flags of a command table row: which request values the parser hands over.
enum : uint16_t {
    CCI_FLAG_SINK = 0x02,    // "sink" or "CURRENT" as argument text 0
    CCI_FLAG_SOURCE = 0x04,  // "source" or "NEW" as argument text 1
    CCI_FLAG_MODE = 0x08,    // "mode" or "CONFIRM" as argument text 2
    CCI_FLAG_ASYNC = 0x40,   // the request key "Async" is allowed
};

// A counted argument text; a null pointer means the request did not give it.
struct CciArgText {
    const char* pText = nullptr;
    uint32_t unLength = 0;

    bool present() const { return pText != nullptr; }
    std::string_view view() const { return pText != nullptr ? std::string_view(pText, unLength) : std::string_view(); }
};

enum : uint32_t { CCI_TEXT_SINK = 0, CCI_TEXT_SOURCE = 1, CCI_TEXT_MODE = 2, CCI_TEXT_COUNT = 3 };

// One command as the request parser hands it to the interpreter.
struct CciCommand {
    uint32_t unOpcode = CCI_OP_NONE;
    const CciArgText* pTexts = nullptr;  // CCI_TEXT_COUNT texts, or none
    void* pReserved = nullptr;           // not used by the channel
    uint32_t unUserIdent = 0;            // user handle of the request
    std::string_view uid;                // the client's security token
    const uint8_t* pData = nullptr;      // binary argument data, or none
    uint32_t unDataLength = 0;

    CciArgText text(uint32_t a_unIndex) const
    {
        return pTexts != nullptr && a_unIndex < CCI_TEXT_COUNT ? pTexts[a_unIndex] : CciArgText{};
    }
    bool hasData() const { return pData != nullptr; }
};
