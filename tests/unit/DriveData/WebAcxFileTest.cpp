/*
 * Checks how file paths are rewritten for a number or a language, what loading a missing file
 * reports, and which files a trace archive takes in. The path rules need no drive, whereas the
 * tests that look for files start a simulator first. The last test covers the two error recorders,
 * which differ in what they remember.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "acxlib/tool/AcxDump.h"
#include "backend/utils/src/base/WebAcxFile.h"
#include "host/inproc/SimInProcess.h"

namespace {

TEST(WebAcxFile, NumberedNamesAndLanguageFolders)
{
    // The number replaces the six digits before the extension, padded with zeros: 3 becomes
    // 000003. 1000000 would need seven digits and leaves the path alone. Backslashes come out as
    // slashes.
    const struct {
        const char* path;
        uint32_t number;
        const char* numbered;
    } cases[] = {
        {"B:\\KORVANE\\QUORVANT\\DATA\\DESC\\PD000000.ACX", 123456, "B:/KORVANE/QUORVANT/DATA/DESC/PD123456.ACX"},
        {"B:/DESC/PD000000.ACX", 3, "B:/DESC/PD000003.ACX"},
        {"B:/DESC/PD000000.ACX", 0, "B:/DESC/PD000000.ACX"},
        {"PD000000.ACX", 42, "PD000042.ACX"},
        {"B:/X/PD0000", 42, "B:/X/PD0000"},      // shorter than a numbered name: unchanged
        {"B:/LONGER/PD0", 42, "B:/LONGER/PD0"},  // the digits that fit
        {"B:/DESC/PD000000.ACX", 1000000, "B:/DESC/PD000000.ACX"},
    };
    for (const auto& c : cases) {
        WebAcxBase file(c.path, true);
        file.setFileNumber(c.number);
        EXPECT_STREQ(file.path(), c.numbered) << c.path;
    }
    WebAcxBase texts("B:/DOC/XXX/HANDBOOK.ACX", true);
    EXPECT_EQ(texts.language(), 2u);
    texts.applyLanguageFolder();
    EXPECT_STREQ(texts.path(), "B:/DOC/ENG/HANDBOOK.ACX");
    WebAcxBase shortPath("A/B/X.ACX", true);
    shortPath.applyLanguageFolder();
    EXPECT_STREQ(shortPath.path(), "A/B/X.ACX");  // the last '/' is before position 4
    EXPECT_STREQ(WebAcxBase::languageFolder(6), "CHS");
}

TEST(WebAcxFile, LanguageFallsBackToEnglish)
{
    SimInProcess sim;
    const auto ita = sim.hostPath("A:/DOC/ITA/TEXT.ACX");
    std::filesystem::create_directories(ita.parent_path());
    // The temporary stream is closed at the end of the statement, so the file exists before a
    // language is chosen. The test creates only this Italian file.
    std::ofstream(ita) << "x";
    WebAcxBase file("A:/DOC/ENG/TEXT.ACX", true);
    // The result tells whether the path changed, not whether the language is available: falling
    // back to English below also gives true.
    EXPECT_FALSE(file.setLanguage(2));   // unchanged
    EXPECT_FALSE(file.setLanguage(7));   // unknown
    EXPECT_TRUE(file.setLanguage(3));
    EXPECT_STREQ(file.path(), "A:/DOC/ITA/TEXT.ACX");
    EXPECT_TRUE(file.setLanguage(0));    // no German file: English, which differs from Italian
    EXPECT_STREQ(file.path(), "A:/DOC/ENG/TEXT.ACX");
    EXPECT_EQ(file.language(), 1u);
}

TEST(WebAcxFile, MissingFileGivesErrorOneAndNoEvents)
{
    SimInProcess sim;
    AcxDump dump;
    WebAcxFile file("A:\\NOWHERE\\PD000000.ACX", true);
    EXPECT_STREQ(file.path(), "A:/NOWHERE/PD000000.ACX");
    // The true returned here comes with error 1 and a handler that received nothing, so it is no
    // sign that content was read.
    EXPECT_TRUE(file.load(dump));
    EXPECT_EQ(file.loadError(), 1u);
    EXPECT_TRUE(dump.lines().empty());
}

TEST(WebAcxFile, TraceArchiveController)
{
    WebAcxTraceFile trace(15);  // "A:/TMP_WEBTRACE"
    const struct {
        // The name must match exactly, in upper case, with number 0 and nothing after the
        // extension.
        const char* name;
        bool included;
    } names[] = {{"TRC00000.ACX", true}, {"trc00000.acx", false}, {"TRC00001.ACX", false}, {"TRC00000.ACX.BAK", false}};
    for (const auto& n : names) {
        EXPECT_EQ(trace.include(n.name), n.included) << n.name;
    }
    // Shortened in place, so a writable buffer is needed. The trace folder is cut off the front; a
    // path too short to contain it stays as it is.
    char szPath[64] = "A:/TMP_WEBTRACE/TRC00000.ACX";
    trace.entryName(szPath);
    EXPECT_STREQ(szPath, "TRC00000.ACX");
    char szShort[64] = "A:/TMP";
    trace.entryName(szShort);
    EXPECT_STREQ(szShort, "A:/TMP");
    WebAcxTraceFileBase all(15);
    EXPECT_TRUE(all.include("ANY.TXT"));
    EXPECT_EQ(all.compressionLevel(), -1);
    EXPECT_EQ(all.compressionMethod(), 8);
    EXPECT_EQ(all.compressionStrategy(), 0);
}

TEST(WebAcxFile, ErrorRecorderKeepsFirstAndLast)
{
    AcxErrorRecorder errors;
    // Of the three codes the middle one is lost. A fatal error counts as the last code just like
    // an ordinary one.
    errors.error(46);
    errors.error(41);
    errors.fatalError(2);
    EXPECT_EQ(errors.firstCode(), 46u);
    EXPECT_EQ(errors.lastCode(), 2u);
    // This handler keeps errors and fatal errors apart, and the warning changes neither.
    CdFileErrorHandler cd;
    cd.error(30);
    cd.fatalError(24);
    cd.warning(1);
    EXPECT_EQ(cd.lastError(), 30u);
    EXPECT_EQ(cd.lastFatal(), 24u);
}

}  // namespace
