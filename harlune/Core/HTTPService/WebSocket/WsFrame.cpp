// The WebSocket wire format: frame heads, masking, key and accept value.
#include "harlune/Core/HTTPService/WebSocket/WsFrame.h"

#include <cstring>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Packages/Base64/Base64.h"

namespace {

constexpr const char WS_TOKEN_PREFIX[] = "cswshs-";
// The array size counts the closing NUL, so one is taken off: 7 characters for this prefix.
constexpr uint32_t WS_TOKEN_PREFIX_LENGTH = sizeof(WS_TOKEN_PREFIX) - 1;

bool IsBase64Char(char a_ch)
{
    return HRLN_IsAlnum(a_ch) || a_ch == '+' || a_ch == '/';
}

bool EqualsNoCase(const char* a_strA, const char* a_strB, uint32_t a_unLength)
{
    return HRLN_strnicmp(a_strA, a_strB, a_unLength) == 0;
}

// The answer is a view into the caller's text: nothing is copied, and it lasts no longer than that
// text. Text made up of spaces gives length 0.
HRLN_WS_TEXT Trimmed(const char* a_str, uint32_t a_unLength)
{
    while (a_unLength > 0 && HRLN_IsSpace(*a_str)) {
        ++a_str;
        --a_unLength;
    }
    while (a_unLength > 0 && HRLN_IsSpace(a_str[a_unLength - 1])) {
        --a_unLength;
    }
    return HRLN_WS_TEXT{a_str, a_unLength};
}

}  // namespace

uint32_t HRLN_WS_HeadLength(const uint8_t* a_pbyHead, size_t a_unBytes)
{
    if (a_unBytes < 2) {
        return 2;
    }
    // The low seven bits hold the length itself up to 125; 126 and 127 announce 2 or 8 further
    // length bytes. A second byte of 0xFE, masked with 126, gives 2 + 2 + 4 = 8.
    const uint8_t unLength7 = a_pbyHead[1] & 0x7F;
    const uint32_t unExtended = unLength7 == 126 ? 2 : unLength7 == 127 ? 8 : 0;
    return 2 + unExtended + ((a_pbyHead[1] & 0x80) != 0 ? 4 : 0);
}

// The output head is written only with HRLN_WS_PARSE_DONE; every other answer leaves it as it was.
// On HRLN_WS_PARSE_MORE the caller can ask HRLN_WS_HeadLength how many bytes to gather before it
// tries again.
HRLN_WS_PARSE HRLN_WS_ParseHead(const uint8_t* a_pbyHead, size_t a_unBytes, uint64_t a_unMaxPayload, HRLN_WS_FRAME_HEAD* a_pHead)
{
    if (a_unBytes < 2) {
        return HRLN_WS_PARSE_MORE;
    }
    HRLN_WS_FRAME_HEAD head{};
    head.bFin = (a_pbyHead[0] & 0x80) != 0;
    head.unReserved = static_cast<uint8_t>((a_pbyHead[0] >> 4) & 0x07);
    head.unOpcode = a_pbyHead[0] & 0x0F;
    head.bMasked = (a_pbyHead[1] & 0x80) != 0;
    // A final, masked text frame of 5 bytes starts with 0x81 0x85 and gives the word 0x8185.
    head.unHeaderWord = (a_pbyHead[1] & 0xFFu) | (static_cast<uint32_t>(head.unOpcode) << 8) |
                        (static_cast<uint32_t>(head.unReserved) << 12) | (head.bFin ? 0x8000u : 0);
    // Reserved bits and opcodes are judged from the first byte alone, so a bad frame is refused
    // before the rest of its head has arrived.
    if (head.unReserved != 0) {
        return HRLN_WS_PARSE_RESERVED;
    }
    if (head.unOpcode >= 3 && head.unOpcode <= 7) {
        return HRLN_WS_PARSE_DATA_OPCODE;
    }
    if (head.unOpcode >= 11) {
        return HRLN_WS_PARSE_CONTROL_OPCODE;
    }
    head.unHeadLength = HRLN_WS_HeadLength(a_pbyHead, a_unBytes);
    if (a_unBytes < head.unHeadLength) {
        return HRLN_WS_PARSE_MORE;
    }
    const uint8_t unLength7 = a_pbyHead[1] & 0x7F;
    size_t unPos = 2;
    if (unLength7 < 126) {
        head.unLength = unLength7;
    } else {
        const size_t unBytes = unLength7 == 126 ? 2 : 8;
        // The length is in network byte order, highest byte first: 0x01 0x2C becomes 300.
        for (size_t i = 0; i < unBytes; ++i) {
            head.unLength = (head.unLength << 8) | a_pbyHead[unPos++];
        }
    }
    // Lengths beyond 32 bits are refused even when the caller's limit is higher.
    if (head.unLength > UINT32_MAX || head.unLength > a_unMaxPayload) {
        return HRLN_WS_PARSE_TOO_LONG;
    }
    // The loop above has moved unPos past the length bytes, which is where the four mask bytes
    // start.
    if (head.bMasked) {
        std::memcpy(head.abyMask, a_pbyHead + unPos, 4);
    }
    *a_pHead = head;
    return HRLN_WS_PARSE_DONE;
}

HRLN_WS_PARSE HRLN_WS_CheckClientFrame(const HRLN_WS_FRAME_HEAD& a_head, bool a_bMessageOpen)
{
    if (!a_head.bMasked) {
        return HRLN_WS_PARSE_UNMASKED;
    }
    // Control frames may come between the fragments of a message, so whether one is open plays no
    // part here.
    if (a_head.unOpcode >= HRLN_WS_OP_CLOSE) {
        return a_head.unLength > HRLN_WS_MAX_CONTROL || !a_head.bFin ? HRLN_WS_PARSE_BAD_CONTROL : HRLN_WS_PARSE_DONE;
    }
    if (a_head.unOpcode == HRLN_WS_OP_CONTINUATION) {
        return a_bMessageOpen ? HRLN_WS_PARSE_DONE : HRLN_WS_PARSE_NO_MESSAGE;
    }
    return a_bMessageOpen ? HRLN_WS_PARSE_MESSAGE_OPEN : HRLN_WS_PARSE_DONE;
}

bool HRLN_WS_Utf8Feed(HRLN_WS_UTF8* a_pState, const uint8_t* a_pbyText, size_t a_unBytes)
{
    // The check runs on a copy, so a refused piece leaves the caller's state unchanged.
    HRLN_WS_UTF8 state = *a_pState;
    for (size_t i = 0; i < a_unBytes; ++i) {
        const uint8_t by = a_pbyText[i];
        if (state.unNeed != 0) {
            if (by < state.byLow || by > state.byHigh) {
                return false;
            }
            // Only the first byte after the lead can have a narrowed range; the bytes after it
            // take the full 0x80 to 0xBF. If a frame ends after 0xE2 0x82, unNeed stays 1 and the
            // next frame may start with 0xAC.
            --state.unNeed;
            state.byLow = 0x80;
            state.byHigh = 0xBF;
            continue;
        }
        if (by < 0x80) {
            continue;
        }
        // The lead byte: how many follow, and the range of the first of them.
        if (by >= 0xC2 && by <= 0xDF) {
            state = HRLN_WS_UTF8{1, 0x80, 0xBF};
        } else if (by >= 0xE0 && by <= 0xEF) {
            state = HRLN_WS_UTF8{2, static_cast<uint8_t>(by == 0xE0 ? 0xA0 : 0x80), static_cast<uint8_t>(by == 0xED ? 0x9F : 0xBF)};
        } else if (by >= 0xF0 && by <= 0xF4) {
            state = HRLN_WS_UTF8{3, static_cast<uint8_t>(by == 0xF0 ? 0x90 : 0x80), static_cast<uint8_t>(by == 0xF4 ? 0x8F : 0xBF)};
        } else {
            return false;
        }
    }
    *a_pState = state;
    return true;
}

// A length of 300 is written as 126, 0x01, 0x2C, and the head takes 4 bytes.
uint32_t HRLN_WS_BuildHead(uint8_t a_unOpcode, bool a_bFin, uint64_t a_unLength, uint8_t (&a_abyHead)[HRLN_WS_MAX_HEAD])
{
    a_abyHead[0] = static_cast<uint8_t>((a_bFin ? 0x80 : 0) | (a_unOpcode & 0x0F));
    if (a_unLength <= 125) {
        a_abyHead[1] = static_cast<uint8_t>(a_unLength);
        return 2;
    }
    const uint32_t unBytes = a_unLength < 65536 ? 2 : 8;
    a_abyHead[1] = unBytes == 2 ? 126 : 127;
    for (uint32_t i = 0; i < unBytes; ++i) {
        a_abyHead[2 + i] = static_cast<uint8_t>(a_unLength >> (8 * (unBytes - 1 - i)));
    }
    return 2 + unBytes;
}

void HRLN_WS_Mask(uint8_t* a_pbyData, size_t a_unBytes, const uint8_t (&a_abyMask)[4], size_t a_unOffset)
{
    for (size_t i = 0; i < a_unBytes; ++i) {
        // The offset lets a payload be treated in pieces: after a first piece of 5 bytes, the next
        // call passes 5 and goes on with key byte 1. A second pass with the same key restores the
        // data.
        a_pbyData[i] ^= a_abyMask[(a_unOffset + i) & 3];
    }
}

bool HRLN_WS_KeyIsValid(const char* a_strKey, uint32_t a_unLength)
{
    // 16 bytes: 21 characters, a last one whose low four bits are zero, "==".
    if (a_strKey == nullptr || a_unLength != HRLN_WS_KEY_LENGTH || a_strKey[22] != '=' || a_strKey[23] != '=') {
        return false;
    }
    for (uint32_t i = 0; i < 22; ++i) {
        if (!IsBase64Char(a_strKey[i])) {
            return false;
        }
    }
    // 21 characters carry 126 of the 128 bits, so the last one carries two bits and its value must
    // be a multiple of 16: A is 0, Q 16, g 32 and w 48.
    return std::strchr("AQgw", a_strKey[21]) != nullptr;
}

void HRLN_WS_AcceptFromDigest(const uint8_t (&a_abyDigest)[20], char (&a_strAccept)[HRLN_WS_ACCEPT_LENGTH + 1])
{
    const uint32_t unLength = HRLN_Base64_EncodeToBuffer(a_abyDigest, sizeof(a_abyDigest), a_strAccept, sizeof(a_strAccept));
    // A length that does not fit the array puts the terminator in its last place instead of behind
    // it.
    a_strAccept[unLength < sizeof(a_strAccept) ? unLength : HRLN_WS_ACCEPT_LENGTH] = '\0';
}

HRLN_WS_SPLIT HRLN_WS_SplitSubProtocols(const char* a_strValue, uint32_t a_unLength, HRLN_WS_TEXT* a_pToken,
                                        HRLN_WS_TEXT* a_pProtocols)
{
    *a_pToken = HRLN_WS_TEXT{a_strValue, 0};
    *a_pProtocols = Trimmed(a_strValue, a_unLength);
    // The prefix is looked for in the untrimmed value, at its very start. "cswshs-abc, chat"
    // splits into the token "abc" and the list "chat".
    if (a_unLength < WS_TOKEN_PREFIX_LENGTH || !EqualsNoCase(a_strValue, WS_TOKEN_PREFIX, WS_TOKEN_PREFIX_LENGTH)) {
        return HRLN_WS_SPLIT_DONE;
    }
    const auto* pComma = static_cast<const char*>(std::memchr(a_strValue, ',', a_unLength));
    if (pComma == nullptr) {
        *a_pProtocols = HRLN_WS_TEXT{a_strValue, 0};
        return HRLN_WS_SPLIT_NO_SEPARATOR;
    }
    // The prefix has no comma in it, so the comma found lies at 7 or later and the token length
    // cannot wrap below zero.
    const auto unTokenEnd = static_cast<uint32_t>(pComma - a_strValue);
    *a_pToken = HRLN_WS_TEXT{a_strValue + WS_TOKEN_PREFIX_LENGTH, unTokenEnd - WS_TOKEN_PREFIX_LENGTH};
    *a_pProtocols = Trimmed(pComma + 1, a_unLength - unTokenEnd - 1);
    return HRLN_WS_SPLIT_DONE;
}

bool HRLN_WS_ContainsNoCase(const char* a_strText, uint32_t a_unLength, const char* a_strPart, uint32_t a_unPartLength)
{
    if (a_unPartLength == 0) {
        return true;
    }
    // The sum, rather than a difference, keeps the unsigned comparison right when the part is
    // longer than the text: the loop then does not run.
    for (uint32_t i = 0; i + a_unPartLength <= a_unLength; ++i) {
        if (EqualsNoCase(a_strText + i, a_strPart, a_unPartLength)) {
            return true;
        }
    }
    return false;
}
