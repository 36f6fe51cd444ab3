/*
 * Packs and unpacks archives through zipFolder and unzipArchive on a simulated drive and checks
 * the results from outside. Tests put files or crafted bytes on drive A: through the fixture, call
 * one of the two functions, then compare the returned result set, the collected message text and
 * the files on the host disk. Python's zipfile serves as an independent reader and writer of
 * archives, run through a shell. Further tests drive the layers below directly: buffered file
 * access, the bounded message list and the path comparison.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "backend/utils/src/base/WebAcxFile.h"
#include "backend/utils/src/base/ZipArchive.h"
#include "backend/utils/src/base/ZipFileIo.h"
#include "host/inproc/SimInProcess.h"

namespace fs = std::filesystem;

namespace {

// Collects what the command writes to standard output; standard error is not captured. A failure
// shows in the returned text, because the raw status of pclose is appended: on Linux a script
// ending with code 1 yields "exit 256". Callers comparing with "" thus check for silence and
// success at once.
std::string run(const std::string& a_command)
{
    std::string out;
    FILE* p = ::popen(a_command.c_str(), "r");
    if (p == nullptr) {
        return "popen failed";
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), p) != nullptr) {
        out += buffer;
    }
    const int status = ::pclose(p);
    return status == 0 ? out : out + "exit " + std::to_string(status);
}

// One simulated drive and one message list per test. The list is shared by the calls within a
// test, so what an earlier call left in it matters to the expected texts.
struct ZipFixture : ::testing::Test {
    SimInProcess sim;
    ZipMessageList messages;

    void write(const std::string& a_strDrivePath, const std::string& a_content)
    {
        const fs::path path = sim.hostPath(a_strDrivePath);
        fs::create_directories(path.parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the code under test opens it.
        std::ofstream(path, std::ios::binary) << a_content;
    }
    std::string read(const std::string& a_strDrivePath)
    {
        // A file that cannot be opened reads as an empty string, so a missing file and an empty
        // one look alike here. Absence is tested with fs::exists instead.
        std::ifstream in(sim.hostPath(a_strDrivePath), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string messageText() const
    {
        std::string text;
        for (uint32_t i = 0; i < messages.count(); ++i) {
            text += messages.message(i);
            text += '\n';
        }
        return text;
    }
};

TEST_F(ZipFixture, TraceFolderHoldsOnlyTheTraceFiles)
{
    // Of these five files two are expected in the archive: TRC00000.ACX at the top and the one in
    // SUB. The second trace number, the text file and the folder with a leading dot are left out.
    write("A:/TMP_WEBTRACE/TRC00000.ACX", std::string(50000, 't'));
    write("A:/TMP_WEBTRACE/TRC00001.ACX", "other");
    write("A:/TMP_WEBTRACE/NOTES.TXT", "notes");
    write("A:/TMP_WEBTRACE/SUB/TRC00000.ACX", "sub");
    write("A:/TMP_WEBTRACE/.CACHE/TRC00000.ACX", "hidden");
    // 15 is the length of "A:/TMP_WEBTRACE". Entry names begin after it and the separator, hence
    // "SUB/TRC00000.ACX" in the listing.
    WebAcxTraceFile trace(15);
    const ResultMessageSet result = zipFolder(messages, "A:/TMP_WEBTRACE", "A:/TRACE.ZIP", true, true, &trace);
    EXPECT_FALSE(result.hasError()) << messageText();
    // The controller is a local object of the caller, so the list must not keep pointing at it
    // once the call is over.
    EXPECT_EQ(messages.controller(), nullptr);
    // testzip reads the entries and checks their CRCs. Each line then gives name, stored size,
    // compression method (8 is deflate) and the length really unpacked; sorting by name makes the
    // order independent of how the folder was walked.
    const std::string listing = run("python3 -c \"import zipfile,sys\n"
                                    "z = zipfile.ZipFile(sys.argv[1])\n"
                                    "assert z.testzip() is None\n"
                                    "for i in sorted(z.infolist(), key=lambda i: i.filename):\n"
                                    "    print(i.filename, i.file_size, i.compress_type, len(z.read(i)))\n\" '" +
                                    sim.hostPath("A:/TRACE.ZIP").string() + "'");
    EXPECT_EQ(listing, "SUB/TRC00000.ACX 3 8 3\nTRC00000.ACX 50000 8 50000\n");
}

TEST_F(ZipFixture, PackedFolderUnpacksTheSame)
{
    write("A:/SRC/A.TXT", "alpha");
    write("A:/SRC/DEEP/B.TXT", std::string(300000, 'b'));
    WebAcxTraceFileBase all(6);  // "A:/SRC" and its separator go
    // The source is given with a trailing separator here and without one in the test above; the
    // entry names come out the same way.
    ASSERT_FALSE(zipFolder(messages, "A:/SRC/", "A:/ALL.ZIP", true, true, &all).hasError()) << messageText();
    ASSERT_FALSE(unzipArchive(messages, "A:/ALL.ZIP", "A:/DST").hasError()) << messageText();
    EXPECT_EQ(read("A:/DST/A.TXT"), "alpha");
    // Compared inside EXPECT_TRUE so that a failure does not print two texts of 300000 characters.
    EXPECT_TRUE(read("A:/DST/DEEP/B.TXT") == std::string(300000, 'b'));

    // Adding to an existing archive.
    write("A:/MORE.TXT", "more");
    // Two characters cover "A:", and the separator goes with them, so the entry is named
    // "MORE.TXT". The source is a single file this time.
    WebAcxTraceFileBase root(2);
    ASSERT_FALSE(zipFolder(messages, "A:/MORE.TXT", "A:/ALL.ZIP", false, false, &root).hasError()) << messageText();
    ASSERT_FALSE(unzipArchive(messages, "A:/ALL.ZIP", "A:/DST2/").hasError()) << messageText();
    EXPECT_EQ(read("A:/DST2/MORE.TXT"), "more");
    // A.TXT comes from the first packing; finding it shows that the second call extended the
    // archive and did not replace it.
    EXPECT_EQ(read("A:/DST2/A.TXT"), "alpha");
}

TEST_F(ZipFixture, EntriesOutsideTheDestinationAreRefused)
{
    // zipfile stores names as they are given, which zipFolder would not produce. Seen from A:/DIR,
    // "../x" would land at A:/x, and "SUB/../../y" goes down one level and up two, to A:/y. The
    // ordinary ok.txt stands last to show that unpacking goes on after a refused entry.
    const std::string script = "python3 -c \"import zipfile,sys\n"
                               "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                               "z.writestr('SUB/', '')\n"
                               "z.writestr('SUB/A.TXT', 'a')\n"
                               "z.writestr('../x', 'escaped')\n"
                               "z.writestr('SUB/../../y', 'escaped')\n"
                               "z.writestr('/abs', 'escaped')\n"
                               "z.writestr('C:/drive.txt', 'escaped')\n"
                               "z.writestr('ok.txt', 'ok')\n"
                               "z.close()\n\" '" +
                               sim.hostPath("A:/CRAFTED.ZIP").string() + "'";
    ASSERT_EQ(run(script), "");
    const ResultMessageSet result = unzipArchive(messages, "A:/CRAFTED.ZIP", "A:/DIR");
    EXPECT_TRUE(result.hasError());
    // The result is an error although three good entries were unpacked, and the final message
    // names the archive itself after the lines for its refused entries.
    EXPECT_EQ(result.slot(0), ResultMessageSet::ZIP_CORRUPTED | ResultMessageSet::ERROR_BIT);
    EXPECT_TRUE(fs::is_directory(sim.hostPath("A:/DIR/SUB")));
    EXPECT_EQ(read("A:/DIR/SUB/A.TXT"), "a");
    EXPECT_EQ(read("A:/DIR/ok.txt"), "ok");
    EXPECT_FALSE(fs::exists(sim.hostPath("A:/x")));
    EXPECT_FALSE(fs::exists(sim.hostPath("A:/y")));
    EXPECT_EQ(messageText(), "Cannot extract: ../x\nCannot extract: SUB/../../y\nCannot extract: /abs\n"
                             "Cannot extract: C:/drive.txt\nCannot extract: A:/CRAFTED.ZIP\n");
}

// Archives written by Python's zipfile: a list of (name, size of 'z's) pairs.
std::string pythonZip(const fs::path& a_path, const std::string& a_entries)
{
    // a_entries is pasted in as Python source, so a list comprehension works as well as a literal
    // list. It stands inside a double-quoted shell argument and may therefore use single quotes
    // only.
    return run("python3 -c \"import zipfile,sys\n"
               "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
               "    for name, size in " + a_entries + ":\n"
               "        z.writestr(name, 'z' * size)\n\" '" + a_path.string() + "'");
}

TEST_F(ZipFixture, NamesEntriesAndBytesAreBounded)
{
    const std::string name255(255, 'n');
    const std::string name256(256, 'm');
    const struct Case {
        const char* strWhat;
        std::string entries;
        // The two numbers are the most entries and the most unpacked bytes; {} takes the defaults.
        // With {8, 1000}, A and B make 900 bytes, C would make 1100 and ends the unpacking, so D
        // is not written although its one byte would fit. Nine entries exceed eight, and then not
        // even the first is written. A name that is too long costs just its own entry: "ok" behind
        // it is still unpacked.
        ZipUnpackLimits limits;
        std::vector<std::string> written;
        std::vector<std::string> absent;
        // The complete message text of the case. A message is cut at 255 characters: "Cannot
        // extract: " takes 16 of them, which leaves 239 for an overlong name.
        std::string messages;
    } cases[] = {
        {"a name of 255 characters is the longest unpacked",
         "[('" + name255.substr(0, 200) + "', 1), ('" + name256 + "', 2), ('" + std::string(300, 'l') + "', 3), ('ok', 4)]",
         {}, {name255.substr(0, 200), "ok"}, {},
         "Cannot extract: " + name256.substr(0, 255 - 16) + "\nCannot extract: " + std::string(300, 'l').substr(0, 255 - 16) +
             "\nCannot extract: A:/IN.ZIP\n"},
        {"files within the byte limit are written, the first beyond it and all after it are not",
         "[('A', 600), ('B', 300), ('C', 200), ('D', 1)]", {8, 1000}, {"A", "B"}, {"C", "D"},
         "Cannot extract: C\nCannot extract: A:/IN.ZIP\n"},
        {"an archive of more entries than the limit is refused whole",
         "[('E%d' % i, 1) for i in range(9)]", {8, 1000}, {}, {"E0", "E8"},
         "Error in zipfile: <current zip file>\nCannot extract: A:/IN.ZIP\n"},
        {"a small archive of a large file: the default limit holds",
         "[('BIG', 20 << 20), ('after', 1)]", {}, {}, {"BIG", "after"},
         "Cannot extract: BIG\nCannot extract: A:/IN.ZIP\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strWhat);
        // A file left by an earlier case could otherwise pass for one that this case wrote.
        fs::remove_all(sim.hostPath("A:/OUT"));
        ASSERT_EQ(pythonZip(sim.hostPath("A:/IN.ZIP"), c.entries), "");
        const ResultMessageSet result = unzipArchive(messages, "A:/IN.ZIP", "A:/OUT", {}, c.limits);
        EXPECT_TRUE(result.hasError());
        // The list is not cleared here, yet the text must hold this call's messages alone:
        // unzipArchive starts it afresh.
        EXPECT_EQ(messageText(), c.messages);
        for (const std::string& name : c.written) {
            EXPECT_TRUE(fs::is_regular_file(sim.hostPath("A:/OUT/" + name))) << name;
        }
        for (const std::string& name : c.absent) {
            EXPECT_FALSE(fs::exists(sim.hostPath("A:/OUT/" + name))) << name;
        }
    }
}

TEST_F(ZipFixture, UnpackingStaysWithinTheDrivesFreeSpace)
{
    ASSERT_EQ(pythonZip(sim.hostPath("A:/IN.ZIP"), "[('A', 3000), ('B', 3000)]"), "");
    // Set after Python has written the archive, so the 4000 bytes are for the unpacked files: A
    // takes 3000, and the 1000 left are too few for B.
    sim.files().setWriteBudget(4000);
    EXPECT_TRUE(unzipArchive(messages, "A:/IN.ZIP", "A:/OUT").hasError());
    sim.files().setWriteBudget(-1);
    EXPECT_EQ(read("A:/OUT/A"), std::string(3000, 'z'));
    // B must be gone altogether; a partly written file would fail here.
    EXPECT_FALSE(fs::exists(sim.hostPath("A:/OUT/B")));
    EXPECT_EQ(messageText(), "Cannot extract: B\nCannot extract: A:/IN.ZIP\n");
}

// A central directory whose one entry announces 65535 bytes of extra fields
// that the file does not have: minizip reads them two bytes at a time to the end.
TEST_F(ZipFixture, ADamagedArchiveIsReadThroughABuffer)
{
    // The fixed part of a directory entry is 46 bytes: 4 of signature, 24 zero, 4 for the name and
    // extra lengths, 14 zero. With the name "a" the entry has 47. The lengths passed to
    // std::string are needed because the literals contain NUL bytes.
    std::string entry("PK\x01\x02", 4);
    entry += std::string(24, '\0');
    entry += std::string("\x01\x00\xff\xff", 4);  // name length 1, extra length 65535
    entry += std::string(14, '\0');
    entry += "a";
    // The end record has 22 bytes: signature, two disk numbers, two entry counts of 1, directory
    // size, directory offset and comment length.
    std::string end("PK\x05\x06", 4);
    end += std::string("\0\0\0\0\x01\x00\x01\x00", 8);
    end += std::string(1, static_cast<char>(entry.size())) + std::string(3, '\0');  // directory size
    end += std::string(4, '\0');                                                       // at offset 0
    end += std::string(2, '\0');
    write("A:/DAMAGED.ZIP", entry + end);
    // Only the difference counts, since the counter belongs to the whole simulated file system.
    // Fetching 65535 bytes in pairs would need more than 32000 calls; the bound of 100 tells
    // buffered reading from that.
    const uint64_t ullBefore = sim.files().readCalls();
    EXPECT_TRUE(unzipArchive(messages, "A:/DAMAGED.ZIP", "A:/OUT").hasError());
    EXPECT_LT(sim.files().readCalls() - ullBefore, 100u);
}

// The damaged archive of the fuzz corpus and its kin: a central directory whose
// lengths point past itself or the file is refused whole as the archive is
// opened, before minizip walks it; sound ones, with data in front of the
// archive or zip64 records, unpack.
TEST_F(ZipFixture, DamagedCentralDirectoriesAreRefusedAtOpening)
{
    std::ifstream seed(WEBSRV2_SOURCE_DIR "/fuzz/corpus/zip/seed-damaged.zip", std::ios::binary);
    const std::string damaged((std::istreambuf_iterator<char>(seed)), std::istreambuf_iterator<char>());
    // 46 + 1 + 22 bytes. The offsets below rely on this layout, with the end record starting at
    // 47; a seed file that cannot be found also stops the test here.
    ASSERT_EQ(damaged.size(), 69u);
    // The seed's one entry (46 bytes, name "a") and end record, with one field changed.
    const auto with = [&damaged](size_t a_unAt, const std::string& a_bytes) {
        // Works on a copy and overwrites as many bytes as it is given, so the length stays 69 and
        // further replacements can be chained with the same offsets.
        std::string bytes = damaged;
        return bytes.replace(a_unAt, a_bytes.size(), a_bytes);
    };
    const std::string sound = with(30, std::string(2, '\0'));  // no extra field
    // In the entry, offset 28 holds the name length, 30 the extra length and 32 the comment
    // length. From 47 on, +8 holds the two entry counts, +12 the directory size and +16 its
    // offset. A name of 2 makes the entry 48 bytes in a directory of 47; a size of 0x40 claims 64
    // bytes where 47 precede the end record. With "preamble" in front, the directory starts at 55
    // - 47 = 8 instead of the recorded 0, which is accepted, whereas a recorded 1 with a start of
    // 0 is not.
    const struct Case {
        const char* strWhat;
        std::string bytes;
        bool bOpens;
    } cases[] = {
        {"the seed: 65535 bytes of extra field the file lacks", damaged, false},
        {"without the extra field the entry is sound", sound, true},
        {"a name past the directory", with(30, std::string(2, '\0')).replace(28, 2, std::string("\x02\x00", 2)), false},
        {"a comment past the directory", with(30, std::string("\0\0\x05\0", 4)), false},
        {"a directory larger than what lies before the end record", with(47 + 12, std::string("\x40", 1)), false},
        {"a directory offset past its start", with(30, std::string(2, '\0')).replace(47 + 16, 1, "\x01"), false},
        {"more entries than the directory holds", with(30, std::string(2, '\0')).replace(47 + 8, 4, std::string("\x02\0\x02\0", 4)),
         false},
        {"an entry without its signature", with(30, std::string(2, '\0')).replace(3, 1, "\x09"), false},
        {"data in front of the archive", "preamble" + sound, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strWhat);
        write("A:/IN.ZIP", c.bytes);
        // The result is ignored on purpose: these bytes have no local file header, so even a
        // directory that opens cannot deliver its entry. What counts is whether "Cannot open" was
        // reported.
        unzipArchive(messages, "A:/IN.ZIP", "A:/OUT");
        EXPECT_EQ(messageText().find("Cannot open: A:/IN.ZIP") == std::string::npos, c.bOpens) << messageText();
    }
    // Written by Python with zip64 end records, or with an archive comment: read as any other archive.
    for (const char* strVariant : {"zipfile.ZIP_FILECOUNT_LIMIT = 0", "z.comment = b'c' * 3000"}) {
        SCOPED_TRACE(strVariant);
        fs::remove_all(sim.hostPath("A:/OUT64"));
        // The limit must be set before the archive is written, so that its single entry already
        // calls for zip64 records; the comment needs the open z and goes into the with block. The
        // 3000 bytes of comment push the end record away from the end of the file.
        const bool bBefore = std::string(strVariant).rfind("zipfile", 0) == 0;
        ASSERT_EQ(run(std::string("python3 -c \"import zipfile,sys\n") + (bBefore ? strVariant : "") +
                      "\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                      "    z.writestr('A.TXT', 'zip64')\n    " + (bBefore ? "pass" : strVariant) + "\n\" '" +
                      sim.hostPath("A:/Z64.ZIP").string() + "'"),
                  "");
        EXPECT_FALSE(unzipArchive(messages, "A:/Z64.ZIP", "A:/OUT64").hasError()) << messageText();
        EXPECT_EQ(read("A:/OUT64/A.TXT"), "zip64");
    }
}

TEST_F(ZipFixture, BufferedReadsSeeTheFileAsItIs)
{
    std::string content;
    for (int i = 0; i < 5000; ++i) {
        // Stepping by 7 runs through all 256 byte values before repeating, so a read that is off
        // by a few bytes gives different content.
        content += static_cast<char>(i * 7);
    }
    write("A:/DATA.BIN", content);
    ZipFileIo io;
    AcxFilePtr file = io.openFile("A:/DATA.BIN", "rb");
    ASSERT_TRUE(file);
    // The steps share one open file, so the relative seeks build on the read before. After 10
    // bytes from 1 the position is 11, and -5 leads to 6. Of the 20 bytes asked for at 4990 only
    // 10 exist, and at 6000, past the end, none.
    const struct {
        int64_t llSeek;
        int32_t nOrigin;
        size_t unRead;
        int64_t llAt;  // where the read starts
    } steps[] = {
        {0, SEEK_SET, 1, 0},     {0, SEEK_CUR, 10, 1},       {-5, SEEK_CUR, 3, 6},     {1020, SEEK_SET, 10, 1020},
        {2000, SEEK_SET, 3000, 2000}, {-10, SEEK_END, 20, 4990}, {100, SEEK_SET, 1, 100}, {6000, SEEK_SET, 5, 6000},
    };
    for (const auto& step : steps) {
        ASSERT_EQ(io.seekFilePos(file.get(), step.llSeek, step.nOrigin), 0) << step.llAt;
        EXPECT_EQ(io.tellFilePos(file.get()), step.llAt);
        std::string got(step.unRead, '\0');
        const size_t unGot = io.readFile(got.data(), 1, step.unRead, file.get());
        // substr throws for a start beyond the size, hence the separate empty text for the step at
        // 6000.
        const std::string want = step.llAt < static_cast<int64_t>(content.size())
                                     ? content.substr(static_cast<size_t>(step.llAt), step.unRead)
                                     : std::string();
        // A read that comes up short fails here too, because want has the full length available.
        EXPECT_EQ(got.substr(0, unGot), want) << step.llAt;
        EXPECT_EQ(io.tellFilePos(file.get()), step.llAt + static_cast<int64_t>(unGot));
    }
    EXPECT_EQ(io.closeFile(std::move(file)), 0);
}

TEST_F(ZipFixture, MissingArgumentsAndBrokenArchives)
{
    WebAcxTraceFile trace(15);
    ResultMessageSet result = zipFolder(messages, "", "A:/T.ZIP", true, true, &trace);
    EXPECT_EQ(result.slot(0), ResultMessageSet::NULL_REFERENCE | ResultMessageSet::ERROR_BIT);
    result = zipFolder(messages, "A:/X", "A:/T.ZIP", true, true, nullptr);
    EXPECT_TRUE(result.hasError());
    result = unzipArchive(messages, "A:/T.ZIP", "");
    EXPECT_TRUE(result.hasError());
    // Calls that fail on their arguments add to the list without clearing it, so the three lines
    // stand together. The next call has its arguments and starts the list anew.
    EXPECT_EQ(messageText(), "Missing zip argument: source path\nMissing zip argument: zip controller\n"
                             "Missing zip argument: unzipDestination\n");

    write("A:/BROKEN.ZIP", "PK not really");
    result = unzipArchive(messages, "A:/BROKEN.ZIP", "A:/OUT");
    EXPECT_EQ(result.slot(0), ResultMessageSet::ZIP_CORRUPTED | ResultMessageSet::ERROR_BIT);
    EXPECT_EQ(messageText(), "Cannot open: A:/BROKEN.ZIP\n");
    result = zipFolder(messages, "A:/NOTHERE", "A:/T.ZIP", true, true, &trace);
    EXPECT_TRUE(result.hasError());
    result = zipFolder(messages, "A:/X", "B:/READONLY.ZIP", true, true, &trace);
    // A:/X does not exist either, yet the failure to create the archive is what gets reported.
    EXPECT_EQ(result.slot(0), ResultMessageSet::CANNOT_CREATE_FILE | ResultMessageSet::ERROR_BIT);
}

TEST_F(ZipFixture, MessagesStopAt31)
{
    for (int i = 0; i < 40; ++i) {
        messages.add(ZipMessageList::ERROR_IN_FILE, std::to_string(i).c_str());
    }
    // The first 31 messages are kept and the later ones dropped, so index 30 holds the text for
    // 30.
    EXPECT_EQ(messages.count(), 31u);
    EXPECT_STREQ(messages.message(30), "Error in file: 30");
    // The list is still full and this text finds no place. After clear the same text is taken, cut
    // to TEXT_MAX.
    messages.add(ZipMessageList::CANNOT_FIND, std::string(400, 'n').c_str());
    messages.clear();
    messages.add(ZipMessageList::CANNOT_FIND, std::string(400, 'n').c_str());
    EXPECT_EQ(std::string(messages.message(0)).size(), ZipMessageList::TEXT_MAX);
}

TEST(ZipPaths, SeparatorsAndDrivePrefixes)
{
    // Separators of both kinds are equal and a drive prefix is ignored, even when the letters
    // differ; upper and lower case are distinct. For startsWith, a is the beginning looked for in
    // b: "A:/TMP" matches "/TMP/X.ACX", but not the other way round.
    const struct {
        const char *a, *b;
        int32_t equals, startsWith;
    } cases[] = {
        {"A:/TMP/X.ACX", "\\TMP\\X.ACX", 1, 1},
        {"A:/TMP", "/TMP/X.ACX", 0, 1},
        {"A:/TMP", "A:\\TMP", 1, 1},
        {"A:/TMP", "B:/TMP", 1, 1},
        {"A:/TMP/X", "A:/TMP", 0, 0},
        {"TMP", "tmp", 0, 0},
        {"", "", 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zipPathEquals(c.a, c.b), c.equals) << c.a << " " << c.b;
        EXPECT_EQ(zipPathStartsWith(c.a, c.b), c.startsWith) << c.a << " " << c.b;
    }
}

}  // namespace
