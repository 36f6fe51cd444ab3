#include <gtest/gtest.h>

#include "HpackTestSupport.h"
#include "harlune/Packages/H2/H2Frame.h"

namespace {

constexpr HRESULT32 OK = 0x0000013B;
constexpr HRESULT32 PROTOCOL = 0xE652013B;
constexpr HRESULT32 FRAME_SIZE = 0xE657013B;

TEST(H2Frame, Header)
{
    const std::vector<uint8_t> bytes = FromHex("00400001258000000b");
    HRLN_H2_FrameHeader header{};
    HRLN_H2_ReadFrameHeader(bytes.data(), &header);
    EXPECT_EQ(header.unLength, 0x4000u);
    EXPECT_EQ(header.unType, 1u);
    EXPECT_EQ(header.unFlags, 0x25u);
    EXPECT_EQ(header.unSID, 11u);  // reserved bit dropped
    uint8_t aby[9] = {};
    HRLN_H2_WriteFrameHeader(aby, 0x4000, 1, 0x25, 0x8000000bu);
    EXPECT_EQ(ToHex(aby, 9), "00400001250000000b");  // reserved bit written as 0
    EXPECT_EQ(HRLN_H2_ErrorCode(0xE652013B), 1u);
    EXPECT_EQ(HRLN_H2_ErrorCode(0xE687013B), 2u);
    EXPECT_EQ(HRLN_H2_ErrorResult(9), 0xE65A013Bu);
    EXPECT_STREQ(HRLN_H2_ErrorName(13), "HTTP_1_1_REQUIRED");
    EXPECT_EQ(HRLN_H2_ErrorName(14), nullptr);
}

// Each type's layout rules: a frame as hex (header and payload) and the
// result, with the data part it cuts out.
TEST(H2Frame, LayoutRules)
{
    const struct {
        const char* strName;
        const char* strHex;
        HRESULT32 expected;
        const char* strData;
    } cases[] = {
        {"DATA", "000003000100000001616263", OK, "616263"},
        {"DATA on stream 0", "000003000000000000616263", PROTOCOL, nullptr},
        {"DATA padded", "0000050008000000010261620000", OK, "6162"},
        {"DATA padding fills it", "000003000800000001036162", PROTOCOL, nullptr},
        {"DATA padding leaves nothing", "000003000800000001026162", OK, ""},
        {"DATA padded, empty", "000000000800000001", PROTOCOL, nullptr},
        {"DATA padding only", "00000100080000000100", OK, ""},
        {"HEADERS priority", "000006012400000003000000011084", OK, "84"},
        {"HEADERS on itself", "000006012400000003000000031084", PROTOCOL, nullptr},
        {"HEADERS priority short", "00000401240000000300000001", PROTOCOL, nullptr},
        {"HEADERS padded and priority", "000006012c00000003010000000110", PROTOCOL, nullptr},
        {"HEADERS padded and priority ok", "000009012c0000000301000000011084ff00", OK, "84ff"},
        {"PRIORITY", "0000050200000000030000000110", OK, nullptr},
        {"PRIORITY on itself", "0000050200000000038000000310", PROTOCOL, nullptr},
        {"PRIORITY size", "000004020000000003000000ff", FRAME_SIZE, nullptr},
        {"PRIORITY on stream 0", "0000050200000000000000000110", PROTOCOL, nullptr},
        {"RST_STREAM size", "00000303000000000100000a", FRAME_SIZE, nullptr},
        {"SETTINGS with stream", "000000040000000001", PROTOCOL, nullptr},
        {"SETTINGS size", "000003040000000000000100", FRAME_SIZE, nullptr},
        {"SETTINGS ACK with payload", "000006040100000000000100001000", FRAME_SIZE, nullptr},
        {"SETTINGS", "000006040000000000000100001000", OK, "000100001000"},
        {"PUSH_PROMISE", "00000405040000000100000003", PROTOCOL, nullptr},
        {"PING", "0000080600000000003132333435363738", OK, "3132333435363738"},
        {"PING size", "00000706000000000031323334353637", FRAME_SIZE, nullptr},
        {"PING on a stream", "0000080600000000013132333435363738", PROTOCOL, nullptr},
        {"GOAWAY with debug data", "00000907000000000000000003000000016" "1", OK, "61"},
        {"GOAWAY short", "00000407000000000000000000", FRAME_SIZE, nullptr},
        {"WINDOW_UPDATE zero", "00000408000000000080000000", PROTOCOL, nullptr},
        {"WINDOW_UPDATE size", "000003080000000000000001", FRAME_SIZE, nullptr},
        {"CONTINUATION on stream 0", "00000109040000000008", PROTOCOL, nullptr},
        {"unknown type", "0000026300000000006162", OK, nullptr},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = FromHex(c.strHex);
        ASSERT_GE(bytes.size(), 9u) << c.strName;
        HRLN_H2_FrameHeader header{};
        HRLN_H2_ReadFrameHeader(bytes.data(), &header);
        ASSERT_EQ(header.unLength, bytes.size() - 9) << c.strName;
        HRLN_H2_FrameView view{};
        EXPECT_EQ(HRLN_H2_ParseFrame(header, bytes.data() + 9, &view), c.expected) << c.strName;
        if (c.expected == OK && c.strData != nullptr) {
            EXPECT_EQ(ToHex(view.pbyData, view.unDataLength), c.strData) << c.strName;
        }
    }
}

}  // namespace
