#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "backend/utils/src/base/WebAcxFile.h"
#include "backend/utils/src/base/ZipArchive.h"
#include "host/inproc/SimInProcess.h"

namespace fs = std::filesystem;

namespace {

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

struct ZipFixture : ::testing::Test {
    SimInProcess sim;
    ZipMessageList messages;

    void write(const std::string& a_strDrivePath, const std::string& a_content)
    {
        const fs::path path = sim.hostPath(a_strDrivePath);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << a_content;
    }
    std::string read(const std::string& a_strDrivePath)
    {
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
    write("A:/TMP_WEBTRACE/TRC00000.ACX", std::string(50000, 't'));
    write("A:/TMP_WEBTRACE/TRC00001.ACX", "other");
    write("A:/TMP_WEBTRACE/NOTES.TXT", "notes");
    write("A:/TMP_WEBTRACE/SUB/TRC00000.ACX", "sub");
    write("A:/TMP_WEBTRACE/.CACHE/TRC00000.ACX", "hidden");
    WebAcxTraceFile trace(15);
    const ResultMessageSet result = zipFolder(messages, "A:/TMP_WEBTRACE", "A:/TRACE.ZIP", true, true, &trace);
    EXPECT_FALSE(result.hasError()) << messageText();
    EXPECT_EQ(messages.controller(), nullptr);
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
    ASSERT_FALSE(zipFolder(messages, "A:/SRC/", "A:/ALL.ZIP", true, true, &all).hasError()) << messageText();
    ASSERT_FALSE(unzipArchive(messages, "A:/ALL.ZIP", "A:/DST").hasError()) << messageText();
    EXPECT_EQ(read("A:/DST/A.TXT"), "alpha");
    EXPECT_TRUE(read("A:/DST/DEEP/B.TXT") == std::string(300000, 'b'));

    // Adding to an existing archive.
    write("A:/MORE.TXT", "more");
    WebAcxTraceFileBase root(2);
    ASSERT_FALSE(zipFolder(messages, "A:/MORE.TXT", "A:/ALL.ZIP", false, false, &root).hasError()) << messageText();
    ASSERT_FALSE(unzipArchive(messages, "A:/ALL.ZIP", "A:/DST2/").hasError()) << messageText();
    EXPECT_EQ(read("A:/DST2/MORE.TXT"), "more");
    EXPECT_EQ(read("A:/DST2/A.TXT"), "alpha");
}

TEST_F(ZipFixture, EntriesOutsideTheDestinationAreRefused)
{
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
    EXPECT_EQ(result.slot(0), ResultMessageSet::ZIP_CORRUPTED | ResultMessageSet::ERROR_BIT);
    EXPECT_TRUE(fs::is_directory(sim.hostPath("A:/DIR/SUB")));
    EXPECT_EQ(read("A:/DIR/SUB/A.TXT"), "a");
    EXPECT_EQ(read("A:/DIR/ok.txt"), "ok");
    EXPECT_FALSE(fs::exists(sim.hostPath("A:/x")));
    EXPECT_FALSE(fs::exists(sim.hostPath("A:/y")));
    EXPECT_EQ(messageText(), "Cannot extract: ../x\nCannot extract: SUB/../../y\nCannot extract: /abs\n"
                             "Cannot extract: C:/drive.txt\nCannot extract: A:/CRAFTED.ZIP\n");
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
    EXPECT_EQ(messageText(), "Missing zip argument: source path\nMissing zip argument: zip controller\n"
                             "Missing zip argument: unzipDestination\n");

    write("A:/BROKEN.ZIP", "PK not really");
    result = unzipArchive(messages, "A:/BROKEN.ZIP", "A:/OUT");
    EXPECT_EQ(result.slot(0), ResultMessageSet::ZIP_CORRUPTED | ResultMessageSet::ERROR_BIT);
    EXPECT_EQ(messageText(), "Cannot open: A:/BROKEN.ZIP\n");
    result = zipFolder(messages, "A:/NOTHERE", "A:/T.ZIP", true, true, &trace);
    EXPECT_TRUE(result.hasError());
    result = zipFolder(messages, "A:/X", "B:/READONLY.ZIP", true, true, &trace);
    EXPECT_EQ(result.slot(0), ResultMessageSet::CANNOT_CREATE_FILE | ResultMessageSet::ERROR_BIT);
}

TEST_F(ZipFixture, MessagesStopAt31)
{
    for (int i = 0; i < 40; ++i) {
        messages.add(ZipMessageList::ERROR_IN_FILE, std::to_string(i).c_str());
    }
    EXPECT_EQ(messages.count(), 31u);
    EXPECT_STREQ(messages.message(30), "Error in file: 30");
    messages.add(ZipMessageList::CANNOT_FIND, std::string(400, 'n').c_str());
    messages.clear();
    messages.add(ZipMessageList::CANNOT_FIND, std::string(400, 'n').c_str());
    EXPECT_EQ(std::string(messages.message(0)).size(), ZipMessageList::TEXT_MAX);
}

TEST(ZipPaths, SeparatorsAndDrivePrefixes)
{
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
