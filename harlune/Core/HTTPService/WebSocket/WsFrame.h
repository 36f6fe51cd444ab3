// The WebSocket wire format (version 13) as pure functions over buffers:
// frame heads read and written, payload masking, the handshake key and its
// accept value, the security token in front of the sub-protocol list.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char* HRLN_WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr uint32_t HRLN_WS_KEY_LENGTH = 24;     // Base64 of the client's 16 random bytes
constexpr uint32_t HRLN_WS_ACCEPT_LENGTH = 28;  // Base64 of a SHA-1 digest
constexpr uint32_t HRLN_WS_MAX_HEAD = 14;       // 2 + 8 length bytes + 4 mask bytes
constexpr uint32_t HRLN_WS_MAX_CONTROL = 125;

enum : uint8_t {
    HRLN_WS_OP_CONTINUATION = 0,
    HRLN_WS_OP_TEXT = 1,
    HRLN_WS_OP_BINARY = 2,
    HRLN_WS_OP_CLOSE = 8,
    HRLN_WS_OP_PING = 9,
    HRLN_WS_OP_PONG = 10,
};

struct HRLN_WS_FRAME_HEAD {
    bool bFin;
    uint8_t unReserved;  // RSV1 to RSV3
    uint8_t unOpcode;
    bool bMasked;
    uint8_t abyMask[4];
    uint64_t unLength;
    uint32_t unHeadLength;
    uint32_t unHeaderWord;  // 7-bit length, MASK bit 7, opcode bits 8-11, RSV bits 12-14, FIN bit 15
};

enum HRLN_WS_PARSE : uint32_t {
    HRLN_WS_PARSE_DONE,
    HRLN_WS_PARSE_MORE,             // the head is longer than the bytes given
    HRLN_WS_PARSE_RESERVED,         // RSV bits without an extension that defines them
    HRLN_WS_PARSE_DATA_OPCODE,      // opcodes 3 to 7
    HRLN_WS_PARSE_CONTROL_OPCODE,   // opcodes 11 to 15
    HRLN_WS_PARSE_TOO_LONG,         // above the caller's limit (or beyond 32 bits)
    // Frames a client must not send (RFC 6455 sections 5.1, 5.4, 5.5):
    HRLN_WS_PARSE_UNMASKED,         // a client frame without a mask
    HRLN_WS_PARSE_BAD_CONTROL,      // a control frame above 125 bytes, or fragmented
    HRLN_WS_PARSE_NO_MESSAGE,       // a continuation with no message to continue
    HRLN_WS_PARSE_MESSAGE_OPEN,     // a new message before the last one ended
};

// The head's length in bytes as far as the first two bytes tell (2 when fewer are given).
uint32_t HRLN_WS_HeadLength(const uint8_t* a_pbyHead, size_t a_unBytes);
// Reads a frame head from the start of the buffer.
HRLN_WS_PARSE HRLN_WS_ParseHead(const uint8_t* a_pbyHead, size_t a_unBytes, uint64_t a_unMaxPayload, HRLN_WS_FRAME_HEAD* a_pHead);
// The rules a client's frame head must keep, given whether a fragmented
// message is still open; HRLN_WS_PARSE_DONE when it keeps them.
HRLN_WS_PARSE HRLN_WS_CheckClientFrame(const HRLN_WS_FRAME_HEAD& a_head, bool a_bMessageOpen);

// The UTF-8 check of a text message, fed frame by frame: a character may be
// split across frames. Starts zeroed.
struct HRLN_WS_UTF8 {
    uint8_t unNeed;  // continuation bytes still owed
    uint8_t byLow;   // the range of the next one (overlong forms, surrogates and
    uint8_t byHigh;  // values past U+10FFFF show in the byte after the lead)
};
// False at the first byte well-formed UTF-8 cannot have there.
bool HRLN_WS_Utf8Feed(HRLN_WS_UTF8* a_pState, const uint8_t* a_pbyText, size_t a_unBytes);
// The text fed so far ends on a character boundary.
inline bool HRLN_WS_Utf8Complete(const HRLN_WS_UTF8& a_state)
{
    return a_state.unNeed == 0;
}

// Writes an unmasked frame head; answers its length (2, 4 or 10).
uint32_t HRLN_WS_BuildHead(uint8_t a_unOpcode, bool a_bFin, uint64_t a_unLength, uint8_t (&a_abyHead)[HRLN_WS_MAX_HEAD]);
// XORs the bytes with the key, starting at key position a_unOffset.
void HRLN_WS_Mask(uint8_t* a_pbyData, size_t a_unBytes, const uint8_t (&a_abyMask)[4], size_t a_unOffset);
// The key must be 24 Base64 characters standing for 16 bytes.
bool HRLN_WS_KeyIsValid(const char* a_strKey, uint32_t a_unLength);
// The accept value of a SHA-1 digest of key and GUID (28 characters and a terminator).
void HRLN_WS_AcceptFromDigest(const uint8_t (&a_abyDigest)[20], char (&a_strAccept)[HRLN_WS_ACCEPT_LENGTH + 1]);

// "cswshs-<token>,<protocols>": the token and the protocol list (trimmed);
// any other value is the protocol list whole with an empty token.
enum HRLN_WS_SPLIT : uint32_t {
    HRLN_WS_SPLIT_DONE,
    HRLN_WS_SPLIT_NO_SEPARATOR,  // a token without the comma behind it
};
struct HRLN_WS_TEXT {
    const char* str;
    uint32_t unLength;
};
HRLN_WS_SPLIT HRLN_WS_SplitSubProtocols(const char* a_strValue, uint32_t a_unLength, HRLN_WS_TEXT* a_pToken,
                                        HRLN_WS_TEXT* a_pProtocols);
// Case-insensitive substring test.
bool HRLN_WS_ContainsNoCase(const char* a_strText, uint32_t a_unLength, const char* a_strPart, uint32_t a_unPartLength);
