/*
 * Checks how command blocks are laid out and filled. A block is an array of 32-bit words: opcode,
 * count, arguments from word 2 on, and a trailer in which finalise puts session id, job counter
 * and CRC. The tests write arguments as words, half words and text, and read them back directly or
 * through reader views limited to a range of arguments. Further tests cover the lookup of command
 * names, the mapping between drive paths and local paths, and the arguments built for the two Bico
 * commands.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <vector>

#include "backend/cci/src/CciArguments.h"
#include "backend/cci/src/CciBico.h"
#include "backend/cci/src/CciCmdArg.h"
#include "backend/cci/src/CciCommandTable.h"
#include "backend/cci/src/CciCrc.h"
#include "backend/cci/src/CciTypes.h"

namespace {

TEST(CciBlock, CrcCheckValueAndTrailer)
{
    const char* check = "123456789";
    EXPECT_EQ(cciCrc16(reinterpret_cast<const uint8_t*>(check), std::strlen(check)), 0x31C3);

    CciCmdArg block;
    block.setOpcode(CCI_OP_INFO);
    block.setArg(0, 0xDEADBEEF);
    block.setJobCounter(0x42);
    block.setSessionId(0x17);
    block.finalise();
    EXPECT_EQ(block.getCount(), 4u);
    // One argument makes four words, so the trailer is word 3: session id in the top byte, job
    // counter in the next, CRC in the low half.
    const uint32_t unTrailer = block.getWord(3);
    EXPECT_EQ(unTrailer >> 16, 0x1742u);
    // The CRC over the words before the trailer, then session id and job counter, big-endian.
    const uint8_t bytes[] = {0x01, 0x00, 0x00, 0x10, 0, 0, 0, 4, 0xDE, 0xAD, 0xBE, 0xEF, 0x17, 0x42};
    EXPECT_EQ(unTrailer & 0xFFFF, cciCrc16(bytes, sizeof(bytes)));
    // Over the whole block, trailer included, it is 0.
    EXPECT_EQ(cciCrcOfWords(block.words(), 16), 0);
    CciCmdArg read;
    for (uint32_t i = 0; i < 4; ++i) {
        read.setResponseWord(i, block.getWord(i));
    }
    EXPECT_TRUE(read.responseCrcOk());
    EXPECT_EQ(read.responseJob(), 0x42u);
    EXPECT_EQ(read.responseSessionId(), 0x17u);
    read.setResponseWord(2, 0xDEADBEEE);
    EXPECT_FALSE(read.responseCrcOk());
}

TEST(CciBlock, CountAndArgumentPacking)
{
    CciCmdArg b;
    b.finalise();
    EXPECT_EQ(b.getCount(), 3u);  // opcode, count, trailer
    EXPECT_EQ(b.getArgCount(), 0u);

    b.clear();
    // Argument n sits in word n + 2, and a block that ends with it counts n + 4 words. 57 still
    // has a word but would count 61, so the count stays 0; 56 counts 60 and can be sent.
    EXPECT_EQ(b.setArg(57, 7), 1u);
    EXPECT_EQ(b.getCount(), 0u);  // would need 61 words: written, not sent
    EXPECT_EQ(b.setArg(58, 7), 0u);
    EXPECT_EQ(b.setArg(56, 9), 1u);
    EXPECT_EQ(b.getCount(), 60u);
    b.finalise();
    EXPECT_EQ(b.getWord(59) & 0xFFFF0000u, 0u);  // the trailer holds what argument 57 had

    // Byte position p belongs to argument p / 4, lowest byte first: position 223 is the top byte
    // of argument 55. 'B' then falls to argument 56, hence the count of 60 instead of 59.
    const struct {
        uint32_t pos;
        int32_t arg;
        uint32_t count;
    } positions[] = {{0, 0, 4}, {4, 1, 5}, {100, 25, 29}, {200, 50, 54}, {223, 55, 59}};
    for (const auto& p : positions) {
        CciCmdArg t;
        t.writeText("AB", p.pos);
        EXPECT_EQ(t.getArg(p.arg) >> (8 * (p.pos % 4)) & 0xFF, uint32_t{'A'}) << p.pos;
        EXPECT_EQ(t.getCount(), p.pos == 223 ? 60u : p.count) << p.pos;  // 'B' would go past argument 55
    }
    CciCmdArg t;
    t.writeText("x", 224);  // past the last byte position
    EXPECT_EQ(t.getCount(), 0u);

    CciCmdArg h;
    // Half word n is in argument n / 2, an odd n in the upper half: 2 replaces the low half of
    // argument 1 and keeps the AAAA above it, 5 fills the upper half of argument 2.
    h.setArg(1, 0xAAAAAAAA);
    h.setArg16(2, 0x1234);
    h.setArg16(5, 0x5678);
    EXPECT_EQ(h.getArg(1), 0xAAAA1234u);
    EXPECT_EQ(h.getArg(2), 0x56780000u);
    EXPECT_EQ(h.getCount(), 6u);
    EXPECT_EQ(h.getArgClamped(1), 0xFFFFu);
    // Negative indexes reach the header: -2 is the opcode, not set here, and -1 the count.
    EXPECT_EQ(h.getArg(-2), 0u);
    EXPECT_EQ(h.getArg(-1), 6u);
}

TEST(CciBlock, ReaderViews)
{
    CciCmdArg b;
    for (uint32_t i = 0; i < 7; ++i) {
        // Argument 0 becomes 0x44434243, which reads from its lowest byte as "CBCD"; the arguments
        // after it differ in that first letter. Fifteen characters leave room for the terminator
        // in text.
        b.setResponseWord(i, i == 1 ? 7 : 0x44434241 + i);  // count 7: arguments 0 to 3
    }
    char text[16];
    EXPECT_EQ(CciCmdArgReader(b).text(text, 0, 15), 15u);
    EXPECT_STREQ(text, "CBCDDBCDEBCDFBC");
    EXPECT_EQ(CciCmdArgReader(b, 1, 2).word(0), 0x44434244u);
    EXPECT_EQ(CciCmdArgReader(b, 1, 2).word(2), 0u);  // outside the view
    EXPECT_EQ(CciCmdArgReader(b, 3, 9).byteCount(), 4u);
    EXPECT_EQ(CciCmdArgReader(b).uint16(1), 0x4443u);
    EXPECT_EQ(CciCmdArgReader(b).int8(3), 0x44);

    CciCmdArg statusOnly;
    statusOnly.setResponseWord(0, 4);
    EXPECT_EQ(CciCmdArgReader(statusOnly).byteCount(), 4u);  // argument 0 alone
    EXPECT_EQ(CciCmdArgReader(statusOnly, 1, 1).byteCount(), 0u);
}

TEST(CciCommandTable, LookupRules)
{
    const struct {
        const char* name;
        uint32_t opcode;
        uint16_t flags;
    } cases[] = {
        {"GetBico", CCI_OP_GET_BICO, CCI_FLAG_SINK},  // the later row of table A, with the sink
        {"SetBico", CCI_OP_SET_BICO, 0x04 | CCI_FLAG_SINK},
        {"PathInfo", CCI_OP_PATH_INFO, 0x01},
        {"ResetToDefaults", CCI_OP_RESET_TO_DEFAULTS, 0x41},
        {"WarmStart", CCI_OP_WARM_START, 0x01},
        {"CheckDMS", CCI_OP_CHECK_DMS, 0x02},
        {"Get", 0, 0xFFFF},  // lengths must be equal
        {"Infos", 0, 0xFFFF},
        {"", 0, 0xFFFF},
    };
    for (const auto& c : cases) {
        // A failed lookup returns 0 and leaves the flags alone, so 0xFFFF in the table means "not
        // written".
        uint16_t unFlags = 0xFFFF;
        EXPECT_EQ(cciLookupCommand(c.name, std::strlen(c.name), &unFlags), c.opcode) << c.name;
        EXPECT_EQ(unFlags, c.flags) << c.name;
    }
    // The length decides, not the terminator: the first seven characters of "GetBicoX" are
    // "GetBico". The flags pointer may be null.
    EXPECT_EQ(cciLookupCommand("GetBicoX", 7, nullptr), uint32_t{CCI_OP_GET_BICO});
    EXPECT_EQ(cciLookupCommand(nullptr, 0, nullptr), 0u);
}

}  // namespace

namespace {

TEST(CciArguments, PathRules)
{
    const struct {
        const char* in;
        uint32_t direction;
        const char* out;  // null: no rule maps it
    } cases[] = {
        {"/TEMP/TRC.ACX", CCI_PATH_TO_LOCAL, "G:/TRC.ACX"},
        {"/RAMDISK/USER/X.ACX", CCI_PATH_TO_LOCAL, "A:/USER/X.ACX"},
        {"x/RAMDISK/Y", CCI_PATH_TO_LOCAL, "A:/Y"},  // found anywhere in the path
        {"A:/X/U.ZIP", CCI_PATH_TO_DRIVE, "/RAMDISK/X/U.ZIP"},
        {"G:/T", CCI_PATH_TO_DRIVE, "/TEMP/T"},
        {"/USER/X.ACX", CCI_PATH_TO_LOCAL, nullptr},
        {"C:/X", CCI_PATH_TO_DRIVE, nullptr},
    };
    for (const auto& c : cases) {
        // A path without a rule leaves the buffer as it was. What stands before a matched prefix
        // is dropped: "x/RAMDISK/Y" gives "A:/Y".
        char out[32] = "kept";
        EXPECT_EQ(repairPathBackup(c.in, out, sizeof(out), c.direction), c.out != nullptr) << c.in;
        EXPECT_STREQ(out, c.out != nullptr ? c.out : "kept") << c.in;
    }
    char small[8];
    EXPECT_TRUE(repairPath("/RAMDISK/LONGNAME.ACX", small, sizeof(small)));
    EXPECT_STREQ(small, "A:/LONG");  // cut to the buffer

    char path[32] = "A:/UPLOAD/";
    addNameToPath(path, sizeof(path), "TRACE.ZIP", 1);
    EXPECT_STREQ(path, "A:/UPLOAD/TRACE.ZIP");
    char other[32] = "A:/UPLOAD";
    // With 2 the name passed in is not used, and the missing slash is added.
    addNameToPath(other, sizeof(other), "TRACE.ZIP", 2);
    EXPECT_STREQ(other, "A:/UPLOAD/U.ZIP");
}

TEST(CciBico, Arguments)
{
    auto texts = [](const char* a_strSink, const char* a_strSource) {
        std::vector<CciArgText> t(CCI_TEXT_COUNT);
        if (a_strSink != nullptr) {
            t[0] = {a_strSink, static_cast<uint32_t>(std::strlen(a_strSink))};
        }
        if (a_strSource != nullptr) {
            t[1] = {a_strSource, static_cast<uint32_t>(std::strlen(a_strSource))};
        }
        return t;
    };
    std::vector<uint8_t> data(32);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i);
    }
    // An empty args list means that nothing is written to the block, though the result stays
    // CCI_ACCEPTED. The last argument works in opposite ways for the two sinks: for "extFault" it
    // is 1 when switching off, since switching on names r722.4 as the source instead; for "x150"
    // it is 1 when switching on.
    const struct {
        uint32_t opcode;
        const char* sink;
        const char* source;
        bool withData;
        std::vector<uint32_t> args;
    } cases[] = {
        {CCI_OP_SET_BICO, "extFault", "1", false, {0, CCI_BICO_P2106, 0, 0, CCI_BICO_R722, 4, 0, 0}},
        {CCI_OP_SET_BICO, "extFault", "0", false, {0, CCI_BICO_P2106, 0, 0, 0, 0, 0, 1}},
        {CCI_OP_SET_BICO, "x150", "0", false, {0, CCI_BICO_P8984, 0x10000, 0, 0, 0, 0, 0}},
        {CCI_OP_SET_BICO, "x150", "1", false, {0, CCI_BICO_P8984, 0x10000, 0, 0, 0, 0, 1}},
        {CCI_OP_SET_BICO, "x150", nullptr, false, {}},
        {CCI_OP_SET_BICO, "other", "1", false, {}},
        // Data: eight big-endian words; the texts are ignored.
        {CCI_OP_SET_BICO,
         "extFault",
         "1",
         true,
         {0x00010203, 0x04050607, 0x08090A0B, 0x0C0D0E0F, 0x10111213, 0x14151617, 0x18191A1B, 0x1C1D1E1F}},
        {CCI_OP_GET_BICO, "x150", nullptr, false, {0x01000000, CCI_BICO_P8984, 0x10000}},
        {CCI_OP_GET_BICO, "extFault", nullptr, false, {0x01000000, CCI_BICO_P2106, 0}},
        {CCI_OP_GET_BICO, "other", nullptr, false, {0x01000000}},
        {CCI_OP_GET_BICO, nullptr, nullptr, false, {}},
    };
    for (const auto& c : cases) {
        // The command holds a pointer into this vector, so the vector has to live until the
        // arguments are built.
        const std::vector<CciArgText> t = texts(c.sink, c.source);
        CciCommand command;
        command.unOpcode = c.opcode;
        command.pTexts = t.data();
        if (c.withData) {
            command.pData = data.data();
            command.unDataLength = static_cast<uint32_t>(data.size());
        }
        CciCmdArg block;
        uint32_t unResult = CCI_ACCEPTED;
        prepareBicoArguments(c.opcode, block, command, unResult);
        EXPECT_EQ(unResult, uint32_t{CCI_ACCEPTED});
        std::vector<uint32_t> args;
        for (uint32_t i = 0; i < block.getArgCount(); ++i) {
            args.push_back(block.getArg(static_cast<int32_t>(i)));
        }
        EXPECT_EQ(args, c.args) << (c.sink ? c.sink : "-") << " " << (c.source ? c.source : "-");
    }
}

}  // namespace
