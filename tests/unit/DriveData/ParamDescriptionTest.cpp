/*
 * Tests the binary parameter description file: that the checked-in copy equals what the generator
 * writes from the simulated table, that its entries come back from the reader with the table's
 * values, and which path is read for a drive object. simulatedTable() feeds both the generation
 * and the field comparison, so those two tests rest on the same source. FactoryFixture puts copies
 * of the shipped file below a temporary folder before a simulator is started on it. parse()
 * instead sends hand-built bytes through the content handler, without a simulator.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "acxlib/tool/AcxHostFileSystem.h"
#include "backend/utils/src/base/ParamDescriptionFile.h"
#include "backend/utils/src/base/WebAcxFile.h"
#include "host/inproc/SimInProcess.h"
#include "host/tools/PdWriter.h"
#include "tests/unit/Acx/AcxTestSupport.h"

namespace fs = std::filesystem;

namespace {

const std::string kDataDir = WEBSRV2_SOURCE_DIR "/data";

// A fatal assertion is not possible in a function that returns a value, so a failed load is only
// recorded and the table is returned as it then stands.
std::vector<SimParamInfo> simulatedTable()
{
    SimParams params(nullptr);
    std::string error;
    EXPECT_TRUE(params.load(kDataDir + "/host/parameters.txt", error)) << error;
    return params.table();
}

// A file that cannot be opened gives no bytes, so a missing description file shows up as a
// difference in the comparison.
Bytes readBytes(const fs::path& a_path)
{
    std::ifstream in(a_path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(ParamDescriptionFile, ShippedFileIsCurrent)
{
    // mkstemp writes the final name over the X's, so this has to be a writable array. It also
    // creates the file; the descriptor is closed at once because the writer is given the name.
    char name[] = "/tmp/websrv2-pd-XXXXXX";
    ::close(::mkstemp(name));
    AcxHostFileSystem files;
    std::string error;
    ASSERT_TRUE(writeDescriptionFile(simulatedTable(), files, name, error)) << error;
    const Bytes generated = readBytes(name);
    // The bytes are already in memory, so the file can go before the comparison and a mismatch
    // leaves nothing behind in /tmp.
    fs::remove(name);
    EXPECT_EQ(generated, readBytes(kDataDir + "/" + PD_SIM_FILE))
        << "data/host/parameters.txt changed: run 'ninja pdfile' and check in the description file";
}

TEST(ParamDescriptionFile, EveryParameterOfTheSimulatedDriveRoundTrips)
{
    // Has to be constructed before the descriptions, which are read from the simulator's B: drive.
    SimInProcess sim;
    const ParamDescriptionFile descriptions(PD_SIM_DRIVE_OBJECT);
    EXPECT_STREQ(descriptions.path(), "B:/KORVANE/QUORVANT/DATA/DESC/PD000003.ACX");
    std::vector<SimParamInfo> table = simulatedTable();
    // Moves the entries of drive object 1 to the front and keeps the order otherwise. With the set
    // below, a number that several drive objects have is compared with its entry in object 1, and
    // a number missing there with its first entry elsewhere.
    std::stable_partition(table.begin(), table.end(), [](const SimParamInfo& p) { return p.unDo == 1; });
    std::set<uint16_t> seen;
    for (const SimParamInfo& p : table) {
        if (!seen.insert(p.unNumber).second) {
            continue;  // described once, by drive object 1
        }
        SCOPED_TRACE(p.unNumber);
        ParamDescription d;
        ASSERT_EQ(descriptions.getDescription(p.unNumber, d), 1u);
        EXPECT_EQ(d.unParamNumber, p.unNumber);
        EXPECT_EQ(d.byDescribed, 1);
        EXPECT_EQ(d.unFormat, CAcxContentHandlerParamDesc::translateFileType(pdFileTypeOf(p.unType)));
        EXPECT_EQ(d.unDisplayType, p.unDisplay);
        EXPECT_EQ(d.byDecimals, p.unDecimals);
        EXPECT_EQ(d.unDecimals3, p.unDecimals);
        // The sense is reversed: attribute 1 marks a parameter that cannot be written.
        EXPECT_EQ(d.byAttribute, p.bWritable ? 0 : 1);
        EXPECT_EQ(d.byIndexCountFromParam, p.unIndexCountParam != 0 ? 1 : 0);
        // The number of indices is either fixed or taken from another parameter, and only the
        // field that applies is compared.
        if (p.unIndexCountParam != 0) {
            EXPECT_EQ(d.unIndexCountParam, p.unIndexCountParam);
        } else {
            EXPECT_EQ(d.unNumberOfIndices, p.unIndices);
        }
        EXPECT_EQ(d.unMinimum, pdLimitWord(p.unType, p.dMin));
        EXPECT_EQ(d.unMaximum, pdLimitWord(p.unType, p.dMax));
        // Fatal on purpose: with differing sizes the loop would index past the end of the shorter
        // list.
        ASSERT_EQ(d.defaultBicoSources.size(), p.defaults.size());
        for (size_t i = 0; i < p.defaults.size(); ++i) {
            for (size_t w = 0; w < 4; ++w) {
                EXPECT_EQ(d.defaultBicoSources[i].aunSource[w], p.defaults[i].aunSource[w]);
            }
            EXPECT_EQ(d.defaultBicoSources[i].unSpareValue, p.defaults[i].unSpare);
        }
    }
    // The loop only proves that the table's parameters are in the file; equal counts also rule out
    // descriptions that the table does not have.
    EXPECT_EQ(descriptions.size(), seen.size());
    DefaultBicoSource source;
    EXPECT_EQ(descriptions.getDefaultBicoSource(8984, 1, source), 255u);
    EXPECT_EQ(source.aunSource[1], 722);
    EXPECT_EQ(descriptions.getDefaultBicoSource(8984, 9, source), 255u);  // beyond the entries: entry 0
    EXPECT_EQ(source.aunSource[1], 0);
    // Two different refusals: 5 for parameter 8987, which has a description, and 0 for parameter
    // 1, which has none.
    EXPECT_EQ(descriptions.getDefaultBicoSource(8987, 0, source), 5u);
    EXPECT_EQ(descriptions.getDefaultBicoSource(1, 0, source), 0u);
}

// A factory folder of our own for B:/.
struct FactoryFixture : ::testing::Test {
    fs::path factory;
    std::unique_ptr<SimInProcess> sim;

    void SetUp() override
    {
        // mkdtemp fills in the name within this array and returns a pointer to it; the path takes
        // its own copy before the array goes out of scope.
        char name[] = "/tmp/websrv2-factory-XXXXXX";
        factory = ::mkdtemp(name);
    }
    void TearDown() override
    {
        // The simulator goes first, so that it does not lose its factory folder while it still
        // exists.
        sim.reset();
        fs::remove_all(factory);
    }
    // Puts the same shipped file under whatever name is asked for, so tests tell the copies apart
    // by path and not by content. The parent folders are made first because copy_file does not
    // create them, and it refuses a target that already exists, so a path can be placed once per
    // test.
    void place(const std::string& a_strRelative)
    {
        fs::create_directories((factory / a_strRelative).parent_path());
        fs::copy_file(kDataDir + "/" + PD_SIM_FILE, factory / a_strRelative);
    }
    // Called after the place() calls, so the files are there when the simulator starts. The folder
    // must be set in the options before construction.
    void start()
    {
        SimOptions options;
        options.strFactoryDir = factory.string();
        sim = std::make_unique<SimInProcess>(options);
    }
};

TEST_F(FactoryFixture, AdoZeroReadsFileEight)
{
    place("KORVANE/QUORVANT/DATA/DESC/PD000008.ACX");
    place("ADDON/QUORVANT/DATA/DESC/PD000003.ACX");
    start();
    // Both 0 and 65535 lead to file number 8. Number 3 further down keeps its own path although no
    // file was placed there, and ends up with no descriptions.
    for (uint32_t unAdo : {0u, 65535u}) {
        const ParamDescriptionFile d(unAdo);
        EXPECT_STREQ(d.path(), "B:/KORVANE/QUORVANT/DATA/DESC/PD000008.ACX");
        EXPECT_GT(d.size(), 10u);
    }
    // The add-on folder counts only with its unnumbered file.
    EXPECT_STREQ(ParamDescriptionFile(3).path(), "B:/KORVANE/QUORVANT/DATA/DESC/PD000003.ACX");
    EXPECT_EQ(ParamDescriptionFile(3).size(), 0u);
}

TEST_F(FactoryFixture, AddOnFolderWins)
{
    // This unnumbered file is what makes the add-on folder count; the descriptions still come from
    // the numbered file beside it. With PD000003.ACX in both folders, the path shows which one was
    // chosen.
    place("ADDON/QUORVANT/DATA/DESC/PD000000.ACX");
    place("ADDON/QUORVANT/DATA/DESC/PD000003.ACX");
    place("KORVANE/QUORVANT/DATA/DESC/PD000003.ACX");
    start();
    const ParamDescriptionFile d(3);
    EXPECT_STREQ(d.path(), "B:/ADDON/QUORVANT/DATA/DESC/PD000003.ACX");
    EXPECT_GT(d.size(), 10u);
}

std::map<uint16_t, ParamDescription> parse(const Bytes& a_file)
{
    // Works on the caller's bytes, which stay valid for the whole call. The result is copied into
    // a map of its own because the handler ends with this function. No error may be recorded, so
    // tags the handler does not use have to be passed over silently.
    AcxHostFileSystem memory(a_file.data(), a_file.size());
    CAcxContentHandlerParamDesc handler;
    AcxErrorRecorder errors;
    CAcxReader reader;
    reader.setErrorHandler(&errors);
    reader.setFileSystem(&memory);
    reader.setContentHandler(&handler);
    reader.parse("memory");
    EXPECT_EQ(errors.lastCode(), 0u);
    return {handler.descriptions().begin(), handler.descriptions().end()};
}

// Low byte first: 9402 is 0x24BA and becomes BA 24. u32() builds on this with the low half first,
// so 0x0200 becomes 00 02 00 00.
Bytes u16(uint16_t a_un)
{
    return Bytes{static_cast<uint8_t>(a_un), static_cast<uint8_t>(a_un >> 8)};
}

Bytes u32(uint32_t a_un)
{
    return cat({u16(static_cast<uint16_t>(a_un)), u16(static_cast<uint16_t>(a_un >> 16))});
}

TEST(ParamDescriptionHandler, DefaultsDuplicatesAndOddTags)
{
    // One default block (2144) and four parameter blocks (1037) give three descriptions. The
    // second block of 100 is dropped. In the third block the signed 136 with 101 is ignored and
    // the unsigned one counts, so it describes 102. The last block has nothing but its number, so
    // what it shows beyond that comes from defaults.
    const Bytes file = acxFile(compound(
        0,
        {compound(2144, {compound(65, {tag(134, ACX_TYPE_UNSIGNED, u16(2)), tag(2139, ACX_TYPE_UNSIGNED, u32(0x0200))})}),
         compound(1037, {tag(136, ACX_TYPE_UNSIGNED, u16(100)), tag(134, ACX_TYPE_UNSIGNED, u16(9)),
                         tag(137, ACX_TYPE_UNSIGNED, u16(6)), tag(66, ACX_TYPE_BINARY, {1, 2, 3}),
                         tag(142, ACX_TYPE_STRING, text("name")),
                         compound(2116, {compound(2118, {tag(69, ACX_TYPE_SIGNED, u16(7)), tag(69, ACX_TYPE_SIGNED, u16(8))})})}),
         compound(1037, {tag(136, ACX_TYPE_UNSIGNED, u16(100)), tag(137, ACX_TYPE_UNSIGNED, u16(5))}),
         compound(1037, {tag(136, ACX_TYPE_SIGNED, u16(101)), tag(136, ACX_TYPE_UNSIGNED, u16(102)),
                         tag(2113, ACX_TYPE_UNSIGNED, u16(9402)), tag(2139, ACX_TYPE_UNSIGNED, u32(1u << 26 | 1u << 24)),
                         tag(134, ACX_TYPE_UNSIGNED, u16(3)), tag(137, ACX_TYPE_UNSIGNED, u16(9)),
                         compound(2116, {compound(2155, {compound(140, {tag(3108, ACX_TYPE_SIGNED, u16(1)),
                                                                        tag(2101, ACX_TYPE_UNSIGNED, u16(722)),
                                                                        tag(151, ACX_TYPE_SIGNED, u16(65535)),
                                                                        tag(2700, ACX_TYPE_SIGNED, {0xFE})})})})}),
         compound(1037, {tag(136, ACX_TYPE_UNSIGNED, u16(103))})}));
    const auto descriptions = parse(file);
    ASSERT_EQ(descriptions.size(), 3u);
    const ParamDescription& first = descriptions.at(100);
    EXPECT_EQ(first.unDisplayType, 0u);  // 9 leaves the default block's value (2 → hex)
    // File type 6 translates to format 3; type 5 of the second block would have given 1.
    EXPECT_EQ(first.unFormat, 3u);       // the first block of 100 wins
    EXPECT_EQ(first.byDecimals, 2);
    EXPECT_EQ(first.unNumberOfIndices, 1u);
    EXPECT_EQ(first.listOfNumbers, (webstl::vector<uint16_t>{7, 8}));
    EXPECT_EQ(descriptions.count(101), 0u);  // a number of the wrong value type changes nothing
    const ParamDescription& sink = descriptions.at(102);
    EXPECT_EQ(sink.byIndexCountFromParam, 1);
    EXPECT_EQ(sink.unIndexCountParam, 9402);
    // Bit 26 decides, although bit 24 is set as well.
    EXPECT_EQ(sink.unClassCode, 4u);
    EXPECT_EQ(sink.unDisplayType, 1u);
    EXPECT_EQ(sink.unFormat, 7u);
    ASSERT_EQ(sink.defaultBicoSources.size(), 1u);
    EXPECT_EQ(sink.defaultBicoSources[0].aunSource[0], 1);
    EXPECT_EQ(sink.defaultBicoSources[0].aunSource[1], 722);
    EXPECT_EQ(sink.defaultBicoSources[0].aunSource[3], 0);  // 65535 is stored as 0
    // The signed byte 0xFE is kept as it is, not extended to a negative 32-bit value.
    EXPECT_EQ(sink.defaultBicoSources[0].unSpareValue, 0xFEu);
    const ParamDescription& plain = descriptions.at(103);
    EXPECT_EQ(plain.unDisplayType, 0u);  // from the default block
    EXPECT_TRUE(plain.defaultBicoSources.empty());
    EXPECT_TRUE(plain.listOfNumbers.empty());
}

TEST(ParamDescriptionHandler, Translations)
{
    // The position is the value in the file, the entry the display type made of it. Several values
    // may share a type: 0 and 1 both give 2, 4 and 8 both give 4.
    const uint16_t displays[] = {2, 2, 0, 1, 4, 3, 5, 6, 4};
    for (uint32_t v = 0; v < 9; ++v) {
        EXPECT_EQ(CAcxContentHandlerParamDesc::translateDisplayType(v, 77), displays[v]) << v;
    }
    // A value outside the table returns the second argument, which is how the 9 in the block of
    // parameter 100 leaves the default in place.
    EXPECT_EQ(CAcxContentHandlerParamDesc::translateDisplayType(9, 77), 77);
    const uint32_t formats[] = {0, 2, 4, 6, 9, 1, 3, 5, 8, 7, 10, 0};
    for (uint32_t t = 0; t < 12; ++t) {
        EXPECT_EQ(CAcxContentHandlerParamDesc::translateFileType(t), formats[t]) << t;
    }
    // Bit 25 outranks bit 16: together they give 3, bit 16 alone gives 1.
    EXPECT_EQ(CAcxContentHandlerParamDesc::classCodeOf(1u << 25 | 1u << 16), 3u);
    EXPECT_EQ(CAcxContentHandlerParamDesc::classCodeOf(1u << 16), 1u);
    EXPECT_EQ(CAcxContentHandlerParamDesc::classCodeOf(0), 0u);
}

}  // namespace
