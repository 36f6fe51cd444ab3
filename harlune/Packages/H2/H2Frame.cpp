// Frame headers and the layout rules of each frame type.
#include "harlune/Packages/H2/H2Frame.h"

#include "harlune/Core/HarluneCore/HrlnLog.h"

namespace {

constexpr const char* HRLN_H2_g_astrErrorNames[] = {
    "NO_ERROR",      "PROTOCOL_ERROR", "INTERNAL_ERROR",    "FLOW_CONTROL_ERROR", "SETTINGS_TIMEOUT",
    "STREAM_CLOSED", "FRAME_SIZE_ERROR", "REFUSED_STREAM",  "CANCEL",             "COMPRESSION_ERROR",
    "CONNECT_ERROR", "ENHANCE_YOUR_CALM", "INADEQUATE_SECURITY", "HTTP_1_1_REQUIRED",
};

constexpr HRESULT32 H2_OK = HRLN_RESULT(ST_OK, MODULE_H2);

#define H2_FRAME_FAIL(code, ...) HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_H2_ParseFrame", HRLN_H2_ErrorResult(code), __VA_ARGS__)

// Padding (PADDED flag): the pad length byte leads, the padding trails.
HRESULT32 HRLN_H2_CutPadding(const HRLN_H2_FrameHeader& a_header, HRLN_H2_FrameView* a_pView)
{
    if ((a_header.unFlags & HRLN_H2_FLAG_PADDED) == 0) {
        return H2_OK;
    }
    if (a_pView->unDataLength == 0) {
        H2_FRAME_FAIL(HRLN_H2_PROTOCOL_ERROR, "unLength == 0 was TRUE:\n    Padding specified but no header data left\n");
    }
    const uint32_t unPad = a_pView->pbyData[0];
    if (unPad >= a_pView->unDataLength) {
        H2_FRAME_FAIL(HRLN_H2_PROTOCOL_ERROR,
                      "byPadLen >= unLength was TRUE:\n    Padding larger than remaining frame size: PROTOCOL ERROR\n");
    }
    a_pView->pbyData += 1;
    a_pView->unDataLength -= 1 + unPad;
    a_pView->unPadLength = 1 + unPad;
    return H2_OK;
}

}  // namespace

const char* HRLN_H2_ErrorName(uint32_t a_unCode)
{
    return a_unCode < std::size(HRLN_H2_g_astrErrorNames) ? HRLN_H2_g_astrErrorNames[a_unCode] : nullptr;
}

void HRLN_H2_ReadFrameHeader(const uint8_t* a_pbyHeader, HRLN_H2_FrameHeader* a_pHeader)
{
    a_pHeader->unLength = (uint32_t{a_pbyHeader[0]} << 16) | (uint32_t{a_pbyHeader[1]} << 8) | a_pbyHeader[2];
    a_pHeader->unType = a_pbyHeader[3];
    a_pHeader->unFlags = a_pbyHeader[4];
    a_pHeader->unSID = HRLN_H2_ReadU32(a_pbyHeader + 5) & 0x7FFFFFFFu;
}

void HRLN_H2_WriteFrameHeader(uint8_t* a_pbyHeader, uint32_t a_unLength, uint8_t a_byType, uint8_t a_byFlags,
                              uint32_t a_unSID)
{
    a_pbyHeader[0] = static_cast<uint8_t>(a_unLength >> 16);
    a_pbyHeader[1] = static_cast<uint8_t>(a_unLength >> 8);
    a_pbyHeader[2] = static_cast<uint8_t>(a_unLength);
    a_pbyHeader[3] = a_byType;
    a_pbyHeader[4] = a_byFlags;
    HRLN_H2_WriteU32(a_pbyHeader + 5, a_unSID & 0x7FFFFFFFu);
}

HRESULT32 HRLN_H2_ParseFrame(const HRLN_H2_FrameHeader& a_header, const uint8_t* a_pbyPayload, HRLN_H2_FrameView* a_pView)
{
    *a_pView = HRLN_H2_FrameView{a_pbyPayload, a_header.unLength, 0, 0, 0};
    const uint32_t unLength = a_header.unLength;
    const bool bStreamZero = a_header.unSID == 0;
    switch (a_header.unType) {
    case HRLN_H2_FRAME_DATA:
        if (bStreamZero) {
            H2_FRAME_FAIL(HRLN_H2_PROTOCOL_ERROR, "DATA frame without stream ID received: PROTOCOL ERROR\n");
        }
        return HRLN_H2_CutPadding(a_header, a_pView);
    case HRLN_H2_FRAME_HEADERS: {
        if (bStreamZero) {
            H2_FRAME_FAIL(HRLN_H2_PROTOCOL_ERROR, "HEADERS frame without stream ID received: PROTOCOL ERROR\n");
        }
        const HRESULT32 result = HRLN_H2_CutPadding(a_header, a_pView);
        if (HRLN_IS_ERROR(result) || (a_header.unFlags & HRLN_H2_FLAG_PRIORITY) == 0) {
            return result;
        }
        if (a_pView->unDataLength < HRLN_H2_PRIORITY_WIRE_SIZE) {
            H2_FRAME_FAIL(HRLN_H2_PROTOCOL_ERROR,
                          "unLength < 5 was TRUE:\n    PRIO specified but not enough information given: PROTOCOL ERROR\n");
        }
        a_pView->unDependency = HRLN_H2_ReadU32(a_pView->pbyData) & 0x7FFFFFFFu;
        a_pView->pbyData += HRLN_H2_PRIORITY_WIRE_SIZE;
        a_pView->unDataLength -= HRLN_H2_PRIORITY_WIRE_SIZE;
        if (a_pView->unDependency == a_header.unSID) {
            H2_FRAME_FAIL(HRLN_H2_PROTOCOL_ERROR, "HEADERS frame depending on itself: PROTOCOL ERROR!\n");
        }
        return H2_OK;
    }
    case HRLN_H2_FRAME_PRIORITY:
        if (bStreamZero) {
            H2_FRAME_FAIL(HRLN_H2_PROTOCOL_ERROR, "PRIORITY frame without stream ID received: PROTOCOL ERROR\n");
        }
        if (unLength != HRLN_H2_PRIORITY_WIRE_SIZE) {
            H2_FRAME_FAIL(HRLN_H2_FRAME_SIZE_ERROR, "PRIORITY frame with invalid size received\n");
        }
        a_pView->unDependency = HRLN_H2_ReadU32(a_pbyPayload) & 0x7FFFFFFFu;
        if (a_pView->unDependency == a_header.unSID) {
            H2_FRAME_FAIL(HRLN_H2_PROTOCOL_ERROR, "PRIORITY frame depending on itself: PROTOCOL ERROR!\n");
        }
        return H2_OK;
    case HRLN_H2_FRAME_RST_STREAM:
        if (bStreamZero) {
            H2_FRAME_FAIL(HRLN_H2_PROTOCOL_ERROR, "RST_STREAM frame without stream ID received: PROTOCOL ERROR\n");
        }
        if (unLength != HRLN_H2_RST_STREAM_WIRE_SIZE) {
            H2_FRAME_FAIL(HRLN_H2_FRAME_SIZE_ERROR, "RST_STREAM frame with invalid size received\n");
        }
        a_pView->unValue = HRLN_H2_ReadU32(a_pbyPayload);
        return H2_OK;
    case HRLN_H2_FRAME_SETTINGS:
        if (!bStreamZero) {
            H2_FRAME_FAIL(HRLN_H2_PROTOCOL_ERROR, "SETTINGS frame with stream ID received\n");
        }
        if ((a_header.unFlags & HRLN_H2_FLAG_ACK) != 0 && unLength != 0) {
            H2_FRAME_FAIL(HRLN_H2_FRAME_SIZE_ERROR, "SETTINGS ACK frame with encoded size received\n");
        }
        if (unLength % HRLN_H2_SETTING_WIRE_SIZE != 0) {
            H2_FRAME_FAIL(HRLN_H2_FRAME_SIZE_ERROR, "SETTINGS frame with invalid size received\n");
        }
        return H2_OK;
    case HRLN_H2_FRAME_PUSH_PROMISE:
        H2_FRAME_FAIL(HRLN_H2_PROTOCOL_ERROR, "Client sent PUSH PROMISE: PROTOCOL ERROR!\n");
    case HRLN_H2_FRAME_PING:
        if (!bStreamZero) {
            H2_FRAME_FAIL(HRLN_H2_PROTOCOL_ERROR, "PING frame with stream ID received\n");
        }
        if (unLength != HRLN_H2_PING_WIRE_SIZE) {
            H2_FRAME_FAIL(HRLN_H2_FRAME_SIZE_ERROR, "PING frame with invalid size received\n");
        }
        return H2_OK;
    case HRLN_H2_FRAME_GOAWAY:
        if (!bStreamZero) {
            H2_FRAME_FAIL(HRLN_H2_PROTOCOL_ERROR, "GOAWAY frame with stream ID received\n");
        }
        if (unLength < HRLN_H2_GOAWAY_WIRE_SIZE) {
            H2_FRAME_FAIL(HRLN_H2_FRAME_SIZE_ERROR, "GOAWAY frame with invalid size received\n");
        }
        a_pView->unDependency = HRLN_H2_ReadU32(a_pbyPayload) & 0x7FFFFFFFu;
        a_pView->unValue = HRLN_H2_ReadU32(a_pbyPayload + 4);
        a_pView->pbyData = a_pbyPayload + HRLN_H2_GOAWAY_WIRE_SIZE;
        a_pView->unDataLength = unLength - HRLN_H2_GOAWAY_WIRE_SIZE;
        return H2_OK;
    case HRLN_H2_FRAME_WINDOW_UPDATE:
        if (unLength != HRLN_H2_WINDOW_UPDATE_WIRE_SIZE) {
            H2_FRAME_FAIL(HRLN_H2_FRAME_SIZE_ERROR, "WINDOW_UPDATE frame with invalid size received\n");
        }
        a_pView->unValue = HRLN_H2_ReadU32(a_pbyPayload) & 0x7FFFFFFFu;
        if (a_pView->unValue == 0) {
            H2_FRAME_FAIL(HRLN_H2_PROTOCOL_ERROR, "WINDOW UPDATE frame with ZERO increment received\n");
        }
        return H2_OK;
    case HRLN_H2_FRAME_CONTINUATION:
        if (bStreamZero) {
            H2_FRAME_FAIL(HRLN_H2_PROTOCOL_ERROR, "CONTINUATION frame without stream ID received: PROTOCOL ERROR\n");
        }
        return H2_OK;
    default:
        return H2_OK;
    }
}

#undef H2_FRAME_FAIL
