// HTTP/2 frames (RFC 7540 section 4 and 6) over plain buffers: the 9-byte
// header, the layout rules of each frame type and the parts of its payload,
// and the writing of the frames the server sends. No connection state here.
#pragma once

#include "harlune/Core/HarluneCore/HrlnResult.h"

#include <cstdint>

enum : uint8_t {
    HRLN_H2_FRAME_DATA = 0,
    HRLN_H2_FRAME_HEADERS = 1,
    HRLN_H2_FRAME_PRIORITY = 2,
    HRLN_H2_FRAME_RST_STREAM = 3,
    HRLN_H2_FRAME_SETTINGS = 4,
    HRLN_H2_FRAME_PUSH_PROMISE = 5,
    HRLN_H2_FRAME_PING = 6,
    HRLN_H2_FRAME_GOAWAY = 7,
    HRLN_H2_FRAME_WINDOW_UPDATE = 8,
    HRLN_H2_FRAME_CONTINUATION = 9,
};

enum : uint8_t {
    HRLN_H2_FLAG_END_STREAM = 0x1,
    HRLN_H2_FLAG_ACK = 0x1,
    HRLN_H2_FLAG_END_HEADERS = 0x4,
    HRLN_H2_FLAG_PADDED = 0x8,
    HRLN_H2_FLAG_PRIORITY = 0x20,
};

// Error codes of RFC 7540 section 7.
enum : uint32_t {
    HRLN_H2_NO_ERROR = 0,
    HRLN_H2_PROTOCOL_ERROR = 1,
    HRLN_H2_INTERNAL_ERROR = 2,
    HRLN_H2_FLOW_CONTROL_ERROR = 3,
    HRLN_H2_SETTINGS_TIMEOUT = 4,
    HRLN_H2_STREAM_CLOSED = 5,
    HRLN_H2_FRAME_SIZE_ERROR = 6,
    HRLN_H2_REFUSED_STREAM = 7,
    HRLN_H2_CANCEL = 8,
    HRLN_H2_COMPRESSION_ERROR = 9,
    HRLN_H2_ENHANCE_YOUR_CALM = 11,
};

enum : uint16_t {
    HRLN_H2_SETTINGS_HEADER_TABLE_SIZE = 1,
    HRLN_H2_SETTINGS_ENABLE_PUSH = 2,
    HRLN_H2_SETTINGS_MAX_CONCURRENT_STREAMS = 3,
    HRLN_H2_SETTINGS_INITIAL_WINDOW_SIZE = 4,
    HRLN_H2_SETTINGS_MAX_FRAME_SIZE = 5,
    HRLN_H2_SETTINGS_MAX_HEADER_LIST_SIZE = 6,
};

constexpr uint32_t HRLN_H2_FRAME_HEADER_SIZE = 9;
constexpr uint32_t HRLN_H2_MAX_FRAME_SIZE = 16385;       // largest frame read, and the size announced
constexpr uint32_t HRLN_H2_DEFAULT_FRAME_SIZE = 16384;   // the initial SETTINGS_MAX_FRAME_SIZE, the least a peer may set
constexpr uint32_t HRLN_H2_LARGEST_FRAME_SIZE = 16777215; // largest MAX_FRAME_SIZE a peer may announce
constexpr uint32_t HRLN_H2_MAX_WINDOW_SIZE = 2147483647;
constexpr uint32_t HRLN_H2_DEFAULT_WINDOW_SIZE = 65535;
constexpr uint32_t HRLN_H2_PING_WIRE_SIZE = 8;
constexpr uint32_t HRLN_H2_RST_STREAM_WIRE_SIZE = 4;
constexpr uint32_t HRLN_H2_SETTING_WIRE_SIZE = 6;
constexpr uint32_t HRLN_H2_WINDOW_UPDATE_WIRE_SIZE = 4;
constexpr uint32_t HRLN_H2_GOAWAY_WIRE_SIZE = 8;
constexpr uint32_t HRLN_H2_PRIORITY_WIRE_SIZE = 5;

// The status that carries HTTP/2 error code n, and back.
constexpr HRESULT32 HRLN_H2_ErrorResult(uint32_t a_unCode)
{
    return HRLN_RESULT(static_cast<uint16_t>(ST_H2_NO_ERROR + a_unCode), MODULE_H2);
}
// The error code a result stands for: its own for 0xE651 + n (n up to 47),
// INTERNAL_ERROR for any other.
constexpr uint32_t HRLN_H2_ErrorCode(HRESULT32 a_result)
{
    const uint16_t usStatus = HRLN_STATUS(a_result);
    return usStatus >= ST_H2_NO_ERROR && usStatus <= ST_H2_NO_ERROR + 47 ? uint32_t{usStatus} - ST_H2_NO_ERROR
                                                                          : HRLN_H2_INTERNAL_ERROR;
}
// "PROTOCOL_ERROR" and the others up to 13, or null.
const char* HRLN_H2_ErrorName(uint32_t a_unCode);

struct HRLN_H2_FrameHeader {
    uint32_t unLength;
    uint32_t unType;
    uint32_t unFlags;
    uint32_t unSID;  // reserved bit cleared
};

inline uint32_t HRLN_H2_ReadU32(const uint8_t* a_pby)
{
    return (uint32_t{a_pby[0]} << 24) | (uint32_t{a_pby[1]} << 16) | (uint32_t{a_pby[2]} << 8) | a_pby[3];
}
inline void HRLN_H2_WriteU32(uint8_t* a_pby, uint32_t a_unValue)
{
    a_pby[0] = static_cast<uint8_t>(a_unValue >> 24);
    a_pby[1] = static_cast<uint8_t>(a_unValue >> 16);
    a_pby[2] = static_cast<uint8_t>(a_unValue >> 8);
    a_pby[3] = static_cast<uint8_t>(a_unValue);
}

void HRLN_H2_ReadFrameHeader(const uint8_t* a_pbyHeader, HRLN_H2_FrameHeader* a_pHeader);
// Writes 9 bytes (reserved bit 0).
void HRLN_H2_WriteFrameHeader(uint8_t* a_pbyHeader, uint32_t a_unLength, uint8_t a_byType, uint8_t a_byFlags,
                              uint32_t a_unSID);

// The parts of one complete frame's payload.
struct HRLN_H2_FrameView {
    const uint8_t* pbyData;  // DATA data, header block fragment, PING payload, GOAWAY debug data, SETTINGS entries
    uint32_t unDataLength;
    uint32_t unPadLength;    // DATA and HEADERS: padding after the data (counted in flow control)
    uint32_t unDependency;   // HEADERS with PRIORITY, PRIORITY: stream dependency (exclusive bit cleared)
    uint32_t unValue;        // RST_STREAM and GOAWAY: error code; WINDOW_UPDATE: increment; GOAWAY: last stream id in unDependency
};

// Checks the rules every frame of its type must meet, whatever the state of the
// connection (stream id 0 or not, fixed sizes, padding, self-dependency, zero
// window increment, PUSH_PROMISE from a client) and cuts the payload into its
// parts. 0x013B, or the HTTP/2 error as its result (0xE652013B PROTOCOL_ERROR,
// 0xE657013B FRAME_SIZE_ERROR). Frames of unknown types pass (to be ignored).
HRESULT32 HRLN_H2_ParseFrame(const HRLN_H2_FrameHeader& a_header, const uint8_t* a_pbyPayload,
                             HRLN_H2_FrameView* a_pView);

// One SETTINGS entry at a_pby (6 bytes).
inline void HRLN_H2_ReadSetting(const uint8_t* a_pby, uint16_t* a_pusId, uint32_t* a_punValue)
{
    *a_pusId = static_cast<uint16_t>((a_pby[0] << 8) | a_pby[1]);
    *a_punValue = HRLN_H2_ReadU32(a_pby + 2);
}
inline void HRLN_H2_WriteSetting(uint8_t* a_pby, uint16_t a_usId, uint32_t a_unValue)
{
    a_pby[0] = static_cast<uint8_t>(a_usId >> 8);
    a_pby[1] = static_cast<uint8_t>(a_usId);
    HRLN_H2_WriteU32(a_pby + 2, a_unValue);
}
