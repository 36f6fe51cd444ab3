/*
 * Tests the file layer of the port against a simulated controller whose drives are folders on the
 * host. Each test builds its own FileCore, prepares files through Put, calls the port functions
 * with drive or alias paths, and then looks at the host folders directly through Read and Exists.
 * The tests run from path translation and name checks through opening, searching, renaming and
 * deleting up to the storage functions built on them. Status values are compared exactly, since
 * success is 0 for HRLNP_fopen but 0x40 for many other calls.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "HeapExhausted.h"
#include "TestCore.h"
#include "harlune/Config/tqm/HrlnpFile.h"
#include "harlune/Config/tqm/HrlnpSystemData.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "host/inproc/SimInProcess.h"
#include "host/sim/SimFiles.h"
#include "host/sim/SimRuntime.h"

namespace {

constexpr HRESULT32 kOk = 0x00000040;
// Prefix of the paths that go through the alias table, as in kRoot + "/RAMDISK/x.bin", which
// becomes "A:/USER/QUORVANT/x.bin".
const std::string kRoot = "KORVANE/QUORVANT/WEBAPP";

// A factory folder of the test's own, so that B:/ can be filled without
// touching the project's data.
struct FactoryDir {
    std::filesystem::path path;
    FactoryDir()
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/websrv2-factory-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    // The object owns the folder and everything put into it, so a copy of it would remove the
    // folder while the other one still used it.
    ~FactoryDir() { std::filesystem::remove_all(path); }
    SimOptions Options() const
    {
        SimOptions options;
        options.strFactoryDir = path.string();
        return options;
    }
};

// The library core on a simulated controller with real drive folders.
struct FileCore {
    // The member order matters: sim takes its options from factory, so factory must be built
    // first, and as the first member it is also destroyed last, after the simulation that uses its
    // folder.
    FactoryDir factory;
    SimInProcess sim{factory.Options()};
    TestCore core;

    // Bypasses the port layer, so it takes real drive paths and no aliases. A missing file reads
    // as an empty string; use Exists where the difference matters.
    std::string Read(const std::string& a_drivePath)
    {
        std::ifstream in(sim.hostPath(a_drivePath), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Creates missing parent folders and replaces an existing file. B:/ is filled through the
    // factory folder on the host, so "B:/USER/ro.txt" is written to USER/ro.txt below factory.path
    // even though the port refuses to write to that drive.
    void Put(const std::string& a_drivePath, const std::string& a_text)
    {
        // The prefix is cut off because the rest must be a relative path to be appended to the
        // factory folder.
        const std::filesystem::path p = a_drivePath.rfind("B:/", 0) == 0 ? factory.path / a_drivePath.substr(3)
                                                                         : sim.hostPath(a_drivePath);
        std::filesystem::create_directories(p.parent_path());
        // The temporary stream is closed at the end of the statement, so the content is complete
        // before the port opens the file.
        std::ofstream(p, std::ios::binary) << a_text;
    }
    bool Exists(const std::string& a_drivePath) { return std::filesystem::exists(sim.hostPath(a_drivePath)); }
};

// a_unSize is the size the port is told, and may be smaller than the real buffer to provoke a
// refusal, but must not exceed its 300 bytes.
std::string Translate(const std::string& a_path, HRESULT32* a_pResult = nullptr, uint32_t a_unSize = 300)
{
    char out[300] = "";
    const HRESULT32 hr = HRLNP_translatePath(a_path.c_str(), out, a_unSize);
    if (a_pResult != nullptr) {
        *a_pResult = hr;
    }
    return out;
}

TEST(FilePort, TranslationThroughTheAliasTable)
{
    FileCore fc;
    struct Case {
        std::string in;
        std::string out;
    };
    // An alias counts only as a whole path segment: USERFILESX stays as it is, and INSTALLTRACE is
    // not taken for INSTALL. Letter case is ignored, backslashes become slashes, and runs of
    // separators shrink to one. A path without an alias still gets its separators cleaned up.
    const Case cases[] = {
        {kRoot + "/USERFILES/a.txt", "OEM/QUORVANT/HMI/USERFILES/a.txt"},
        {kRoot + "/USERFILESX/a.txt", kRoot + "/USERFILESX/a.txt"},
        {kRoot + "/USERFILES", "OEM/QUORVANT/HMI/USERFILES"},
        {kRoot + "\\USERFILES\\\\sub//a.txt", "OEM/QUORVANT/HMI/USERFILES/sub/a.txt"},
        {kRoot + "/INSTALLTRACE/t", "INSTALL/QUORVANT/TRACE/t"},
        {kRoot + "/INSTALL/t", "INSTALL/QUORVANT/t"},
        {kRoot + "/RAMDISK/x.bin", "A:/USER/QUORVANT/x.bin"},
        {"korvane/quorvant/webapp/trace_tmp/t", "A:/TMP_WEBTRACE/t"},
        {"/FW_UPD/img", "A:/USER/FW_UPD/img"},
        {kRoot + "/index.html", kRoot + "/index.html"},
        {"A:\\dir\\\\f", "A:/dir/f"},
        {"\\\\x", "\\/x"},  // only from the second character on
    };
    for (const Case& c : cases) {
        // Starts at 0, which differs from kOk, so a status that was never stored cannot pass.
        HRESULT32 hr = 0;
        EXPECT_EQ(Translate(c.in, &hr), c.out) << c.in;
        EXPECT_EQ(hr, kOk) << c.in;
    }
    HRESULT32 hr = 0;
    // 256 characters are over the limit for the input path, whatever the size of the output
    // buffer.
    Translate(std::string(256, 'a'), &hr);
    EXPECT_EQ(hr, 0xE6830040u);
    EXPECT_TRUE(fc.core.TraceContains("file path too long.\n"));
    // The translated path has 22 characters and a terminator, so it cannot fit into 10 bytes.
    Translate(kRoot + "/RAMDISK/x.bin", &hr, 10);
    EXPECT_EQ(hr, 0xE6830040u) << "a result that does not fit is refused, not cut";
}

TEST(FilePort, NameChecks)
{
    FileCore fc;
    struct Case {
        std::string path;
        bool ok;
    };
    // A single name may have 80 characters but not 81. Two dots are refused only as a complete
    // segment, and a colon only where it is not part of a leading drive.
    const Case cases[] = {
        {"A:/USER/" + std::string(80, 'n'), true},
        {"A:/USER/" + std::string(81, 'n'), false},
        {"A:/USER/a%b.txt", false},
        {"A:/USER/name (1) [x] {y} ~$!@^`;=,+'-_.txt", true},
        {kRoot + "/dir/", true},
        {kRoot + "/a..b.txt", true},  // ".." inside a name is part of the name
        {kRoot + "/rel../x.txt", true},
        {kRoot + "/..", false},
        {kRoot + "/a/../b.txt", false},
        {kRoot + "/a/../", false},
        // ".." and drive letters in the middle lead elsewhere on every drive.
        {"A:/USER/QUORVANT/../../x.txt", false},
        {"C:/x/../y", false},
        {"USER/..\\etc", false},
        {"OEM/C:/x", false},
        {"A:/x:y/z", false},
        {"\\x.txt", false},
        {"a..b.txt", true},
    };
    for (const Case& c : cases) {
        // The name check answers a plain bool, unlike the character checks below, which answer a
        // status and leave a trace that tells the reason.
        EXPECT_EQ(HRLNP_FILE_CheckName(c.path.c_str()), c.ok) << c.path;
    }
    struct CharCase {
        const char* path;
        HRESULT32 hr;
        const char* trace;
    };
    // A null trace marks rows without a reason to look for. In "/.. /x" the segment ends in a
    // blank, so it is reported for its blank and not as a parent folder.
    const CharCase chars[] = {
        {"/a/b*.txt", kOk, nullptr},
        {"/a/b.", 0xD4810040, "Path passed in has trailing dots\n"},
        {"/a/b ", 0xD4810040, "Path passed in has trailing spaces\n"},
        {"/a/b?.txt", 0xD4810040, "Path contains illegal characters\n"},
        // The drives drop trailing dots and blanks of every name: "/a./b" would be "/a/b".
        {"/a./b", 0xD4810040, "Path passed in has trailing dots\n"},
        {"/.. /x", 0xD4810040, "Path passed in has trailing spaces\n"},
        {"/a/b. /c", 0xD4810040, "Path passed in has trailing spaces\n"},
        {"/a/.b/c.d/", kOk, nullptr},
    };
    for (const CharCase& c : chars) {
        EXPECT_EQ(HRLNP_FILE_CheckIllegalChars(c.path), c.hr) << c.path;
        if (c.trace != nullptr) {
            EXPECT_TRUE(fc.core.TraceContains(c.trace)) << c.path;
        }
    }
    // This check looks only at how names end, so the "?" that HRLNP_FILE_CheckIllegalChars refuses
    // passes here.
    EXPECT_EQ(HRLNP_FILE_CheckTrailingChars("/a/b?.txt"), kOk);
    EXPECT_EQ(HRLNP_FILE_CheckTrailingChars("C:\\a.\\b"), 0xD4810040u) << "a backslash ends a name too";
    // The overload for counted strings must find the last character through the length; the 5
    // covers "/a/b." including its dot.
    const MSTR counted = MSTR_View("/a/b.", 5);
    EXPECT_EQ(HRLNP_FILE_CheckTrailingChars(&counted), 0xD4810040u);
}

TEST(FilePort, FilesOnTheDrives)
{
    FileCore fc;
    HRLNP_FILE* f = nullptr;
    // Opening for writing does not create folders on the RAM drive, so the same call succeeds only
    // after the folder has been made.
    EXPECT_EQ(HRLNP_fopen((kRoot + "/RAMDISK/t.txt").c_str(), "wb", &f), 0xD4810000u) << "the RAM drive starts empty";
    std::filesystem::create_directories(fc.sim.hostPath("A:/USER/QUORVANT"));
    ASSERT_EQ(HRLNP_fopen((kRoot + "/RAMDISK/t.txt").c_str(), "wb", &f), 0u);
    EXPECT_EQ(HRLNP_fwrite("hello ", 1, 6, f), 6);
    // With this length the function measures the string itself. It answers 5 and does not write
    // the terminator, which is why the file later has 11 bytes.
    EXPECT_EQ(HRLNP_fwrite("world", 1, HRLN_LEN_NUL_TERMINATED, f), 5);
    EXPECT_EQ(HRLNP_fclose(f), kOk);
    EXPECT_EQ(fc.Read("A:/USER/QUORVANT/t.txt"), "hello world");

    ASSERT_EQ(HRLNP_fopen("A:/USER/QUORVANT/t.txt", "rb", &f), 0u);
    uint32_t unLength = 0;
    EXPECT_EQ(HRLNP_filelength(f, &unLength), kOk);
    EXPECT_EQ(unLength, 11u);
    // Skips "hello ", leaving 5 bytes. The read below asks for 16 and has to answer the 5 it got.
    EXPECT_EQ(HRLNP_fseek(f, 6, SEEK_SET), kOk);
    EXPECT_EQ(HRLNP_ftell(f), 6);
    char buf[16] = {};
    EXPECT_EQ(HRLNP_fread(buf, 1, sizeof(buf), f), 5);
    EXPECT_EQ(std::string(buf, 5), "world");
    // The read has run past the last byte by now, which is what makes this answer nonzero.
    EXPECT_NE(HRLNP_FileOp22(f), 0);
    EXPECT_TRUE(HRLN_IS_ERROR(HRLNP_fseek(f, -20, SEEK_SET))) << "a refused seek is no success";
    // The position stays at 11, where the read ended; the refused seek must not move it.
    EXPECT_EQ(HRLNP_ftell(f), 11);

    // Two files open through the same path buffer stay apart.
    HRLNP_FILE* g = nullptr;
    ASSERT_EQ(HRLNP_fopen("A:/USER/QUORVANT/t.txt", "rb", &g), 0u);
    EXPECT_NE(f, g);
    // The second handle starts at the beginning while the first stands at the end, so getting 5
    // bytes shows that each has its own position.
    EXPECT_EQ(HRLNP_fread(buf, 1, 5, g), 5);
    EXPECT_EQ(HRLNP_fclose(g), kOk);
    EXPECT_EQ(HRLNP_fclose(f), kOk);
    EXPECT_EQ(fc.sim.files().openFileCount(), 0u);

    // Relative paths: read from the factory drive, written to the writable one.
    fc.Put("B:/OEM/QUORVANT/HMI/USERFILES/f.txt", "factory");
    // The alias gives the relative path "OEM/QUORVANT/HMI/USERFILES/f.txt", which this test has
    // put on B:/ only.
    ASSERT_EQ(HRLNP_fopen((kRoot + "/USERFILES/f.txt").c_str(), "rb", &f), 0u);
    EXPECT_EQ(HRLNP_fread(buf, 1, 7, f), 7);
    HRLNP_fclose(f);
    ASSERT_EQ(HRLNP_fopen((kRoot + "/USERFILES/g.txt").c_str(), "w", &f), 0u);
    HRLNP_fwrite("copy", 1, 4, f);
    HRLNP_fclose(f);
    // The same relative folder, now on C:/, shows which drive the write was sent to.
    EXPECT_EQ(fc.Read("C:/OEM/QUORVANT/HMI/USERFILES/g.txt"), "copy");
}

TEST(FilePort, RefusalsAndTheErrorMap)
{
    FileCore fc;
    // Also creates the folder "dir", which the first case tries to open as if it were a file.
    fc.Put("A:/USER/QUORVANT/dir/x.txt", "x");
    fc.Put("B:/USER/ro.txt", "ro");
    struct Case {
        std::string path;
        const char* mode;
        HRESULT32 hr;
    };
    const Case cases[] = {
        {"A:/USER/QUORVANT/dir", "rb", 0xD4540000},        // a directory
        {"A:/USER/QUORVANT/missing.txt", "rb", 0xD4810000},  // host error 4
        {"B:/USER/ro.txt", "wb", 0xD4530000},                // host error 30: read-only drive
        // A name no file can have is not found (a refused name is no server fault).
        {"A:/USER/QUORVANT/../QUORVANT/dir/x.txt", "rb", 0xD4810000},
        {kRoot + "/RAMDISK/../../x.txt", "rb", 0xD4810000},
        {"A:/USER/QUORVANT/a%.txt", "rb", 0xD4810000},
        {std::string(256, 'a'), "rb", 0xE68D0000},
        {"A:/USER/QUORVANT/dir/x.txt", "q", 0xE68D0000},   // no such mode
    };
    for (const Case& c : cases) {
        // Starts as a non-null address that is never used as a file, so the null check below
        // proves that a failed open clears the handle.
        HRLNP_FILE* f = reinterpret_cast<HRLNP_FILE*>(&fc);
        EXPECT_EQ(HRLNP_fopen(c.path.c_str(), c.mode, &f), c.hr) << c.path;
        EXPECT_EQ(f, nullptr) << c.path;
    }
    EXPECT_EQ(fc.sim.files().openFileCount(), 0u);
    // The refused "wb" open must not have emptied the file before failing.
    EXPECT_EQ(fc.Read("B:/USER/ro.txt"), "ro");

    struct MapCase {
        int32_t nHostError;
        HRESULT32 hr;
    };
    // The codes have the form HRLNP_fopen answers: 4 gives the status of a missing file, 30 that
    // of the read-only drive. Errors 2, 138 and 139 end in the general 0xE68D0000, and so does 0,
    // so the map must be called only after a failure.
    const MapCase map[] = {{1, 0xD4540000}, {4, 0xD4810000}, {5, 0xE6890000}, {7, 0xE6830000}, {12, 0xE6870000},
                           {17, 0xD6340000}, {21, 0xD4540000}, {28, 0xD6320000}, {30, 0xD4530000}, {90, 0xD6010000},
                           {91, 0xE6830000}, {2, 0xE68D0000}, {138, 0xE68D0000}, {139, 0xE68D0000}, {0, 0xE68D0000}};
    for (const MapCase& m : map) {
        EXPECT_EQ(HRLNP_FILE_MapError(m.nHostError), m.hr) << m.nHostError;
    }
}

// The open-file records live in a pool-backed map: with the pools exhausted an
// open answers the memory status and leaves no runtime handle behind.
TEST(FilePort, OpenWithThePoolsExhausted)
{
    FileCore fc;
    fc.Put("A:/USER/QUORVANT/x.txt", "x");
    HRLNP_FILE* f = nullptr;
    HRLNP_FIND* pFind = nullptr;
    HRLNP_FINDDATA data{};
    {
        // Lives only in this block. The open after the block must succeed again, so nothing may
        // stay damaged by the shortage.
        HeapExhausted full;
        // The first few opens take records that need no memory; the first
        // that needs some is refused and leaves nothing open.
        std::vector<HRLNP_FILE*> files;
        uint32_t hr = 0;
        // The limit of 64 ends the loop if no open is ever refused; hr is then still 0 and the
        // check below fails instead of the test hanging.
        while (files.size() < 64 && (hr = HRLNP_fopen("A:/USER/QUORVANT/x.txt", "rb", &f)) == 0u) {
            files.push_back(f);
        }
        EXPECT_EQ(hr, 0xE6870000u);
        // The refusal must come without side effects: further down, the new file must not exist on
        // the drive.
        EXPECT_EQ(HRLNP_fopen("A:/USER/QUORVANT/new.txt", "wb", &f), 0xE6870000u);
        EXPECT_EQ(f, nullptr);
        EXPECT_EQ(HRLNP_FindFirst("A:/USER/QUORVANT/*", &pFind, &data), 0xE6870040u);
        // Compares with the handles really given out, so a runtime file left open by a refused
        // call would show as one too many.
        EXPECT_EQ(fc.sim.files().openFileCount(), files.size());
        EXPECT_FALSE(fc.Exists("A:/USER/QUORVANT/new.txt"));
        // Closing happens while the pools are still exhausted, so it must work without getting
        // memory.
        for (HRLNP_FILE* pFile : files) {
            EXPECT_EQ(HRLNP_fclose(pFile), kOk);
        }
    }
    ASSERT_EQ(HRLNP_fopen("A:/USER/QUORVANT/x.txt", "rb", &f), 0u);
    EXPECT_EQ(HRLNP_fclose(f), kOk);
    EXPECT_EQ(fc.sim.files().openFileCount(), 0u);
}

TEST(FilePort, DirectorySearch)
{
    FileCore fc;
    // Two names fit the pattern, one of them in lower case. TRC0000A has a letter in place of a
    // digit and TRC000001 has six digits, so both must be left out.
    for (const char* name : {"TRC00001.ACX", "trc00002.acx", "TRC0000A.ACX", "TRC000001.ACX", "other.txt"}) {
        fc.Put(std::string("A:/USER/QUORVANT/trace/") + name, "data");
    }
    // A folder whose name fits the pattern; the search has to report it, marked with the directory
    // flag.
    std::filesystem::create_directories(fc.sim.hostPath("A:/USER/QUORVANT/trace/TRC00003.ACX"));
    HRLNP_FIND* h = nullptr;
    HRLNP_FINDDATA data{};
    std::set<std::string> found;
    // Each # stands for exactly one digit. The path uses the alias, so the search translates it
    // just as an open does.
    ASSERT_EQ(HRLNP_FindFirst((kRoot + "/RAMDISK/trace/TRC#####.ACX").c_str(), &h, &data), 0u);
    ASSERT_NE(h, nullptr);
    // HRLNP_FindFirst has already stored the first entry in data, so it must be used before
    // HRLNP_FindNext overwrites it.
    do {
        found.insert(std::string(data.strName) + (data.unFlags & HRLNP_FIND_FLAG_DIRECTORY ? "/" : ""));
    } while (!HRLN_IS_ERROR(HRLNP_FindNext(h, &data)));
    // The loop ended on an error, and asking once more must give the end status again.
    EXPECT_EQ(HRLNP_FindNext(h, &data), 0xD4810000u) << "the end of the folder";
    EXPECT_EQ(HRLNP_FindClose(h), -1);
    EXPECT_EQ(found, (std::set<std::string>{"TRC00001.ACX", "trc00002.acx", "TRC00003.ACX/"}));

    // "*" meets ".." somewhere in the folder: the entries behind it are listed all the same.
    std::set<std::string> all;
    ASSERT_EQ(HRLNP_FindFirst("A:/USER/QUORVANT/trace/*", &h, &data), 0u);
    do {
        all.insert(data.strName);
    } while (!HRLN_IS_ERROR(HRLNP_FindNext(h, &data)));
    HRLNP_FindClose(h);
    // Looks for each expected name and does not compare whole sets, because "*" may also list the
    // entries for the folder itself and its parent.
    for (const char* name : {"TRC00001.ACX", "trc00002.acx", "TRC0000A.ACX", "TRC000001.ACX", "other.txt", "TRC00003.ACX"}) {
        EXPECT_EQ(all.count(name), 1u) << name;
    }

    // An existing file is described without a search handle.
    h = reinterpret_cast<HRLNP_FIND*>(&fc);
    EXPECT_EQ(HRLNP_FindFirst("A:/USER/QUORVANT/trace/other.txt", &h, &data), kOk);
    EXPECT_EQ(h, nullptr);
    EXPECT_STREQ(data.strName, "other.txt");
    EXPECT_EQ(data.unSize, 4u);
    EXPECT_GT(data.unWriteTime, 1600000000u) << "Unix seconds";

    // A search that matches nothing is an error and gives no handle, so callers need not close
    // anything.
    EXPECT_TRUE(HRLN_IS_ERROR(HRLNP_FindFirst("A:/USER/QUORVANT/trace/*.none", &h, &data)));
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(HRLN_IS_ERROR(HRLNP_FindFirst("A:/USER/QUORVANT/../../*", &h, &data)));

    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    };
    // Made for the last case: the pattern can lay its eight letters on 200 equal ones in about 5.5
    // * 10^13 ways and never finds the "b". A matcher that tried them all would practically never
    // return.
    const std::string longName(200, 'a');
    // Covers # for a digit, ? for one character, brackets for a set and * for any run, the empty
    // one included, all regardless of letter case. "abcabcx" passes "*abc*x" only if the star can
    // stretch over the second "abc".
    const Case cases[] = {
        {"TRC00001.ACX", "trc#####.acx", true}, {"TRC0000A.ACX", "TRC#####.ACX", false},
        {"a.txt", "*", true},                   {"a.txt", "?.TXT", true},
        {"ab.txt", "?.txt", false},             {"b.log", "[abc].log", true},
        {"d.log", "[abc].log", false},          {"abcabcx", "*abc*x", true},
        {"abcabc", "*abc*x", false},            {"", "*", true},
        {longName.c_str(), "*a*a*a*a*a*a*a*a*b", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HRLNP_MatchPattern(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
    }
}

TEST(FilePort, RenameMakeDirAndDelete)
{
    FileCore fc;
    fc.Put("A:/USER/QUORVANT/d/old.txt", "content");
    // Only the last segment of the new name is used, so the file becomes d/new.txt and the folders
    // in front of it have no effect.
    EXPECT_EQ(HRLNP_Rename("A:/USER/QUORVANT/d/old.txt", "ignored/folder/new.txt"), kOk);
    EXPECT_EQ(fc.Read("A:/USER/QUORVANT/d/new.txt"), "content") << "renamed within its folder";
    EXPECT_FALSE(fc.Exists("A:/USER/QUORVANT/d/old.txt"));
    // The last segment is "..", which the name check refuses, so the file stays where it is.
    EXPECT_EQ(HRLNP_Rename("A:/USER/QUORVANT/d/new.txt", "x/.."), 0xE6830040u);
    EXPECT_TRUE(fc.core.TraceContains("checkName(a_strNewName) was FALSE:\n    File doesn't exist\n"));
    // A missing source and the source path of 256 characters below give the same status, so
    // callers cannot tell them apart by it.
    EXPECT_EQ(HRLNP_Rename("A:/USER/QUORVANT/d/missing.txt", "m.txt"), 0xE68D0040u);
    EXPECT_EQ(HRLNP_Rename(std::string(256, 'a').c_str(), "m.txt"), 0xE68D0040u);

    EXPECT_EQ(HRLNP_MakeDir((kRoot + "/RAMDISK/made").c_str()), kOk);
    EXPECT_TRUE(std::filesystem::is_directory(fc.sim.hostPath("A:/USER/QUORVANT/made")));
    EXPECT_EQ(HRLNP_MakeDir("A:/USER/QUORVANT/made/../../up"), 0xD4810040u);

    // Gives the folder a subfolder with a file, to show that HRLNP_Delete removes a whole tree and
    // not just an empty folder.
    fc.Put("A:/USER/QUORVANT/made/inner/f.txt", "f");
    EXPECT_EQ(HRLNP_Delete("A:/USER/QUORVANT/made"), kOk);
    EXPECT_FALSE(fc.Exists("A:/USER/QUORVANT/made"));
    EXPECT_EQ(HRLNP_Delete("A:/USER/QUORVANT/d/new.txt"), kOk);
    EXPECT_FALSE(fc.Exists("A:/USER/QUORVANT/d/new.txt"));
    // Deleting something already gone is reported as an error, not as success.
    EXPECT_EQ(HRLNP_Delete("A:/USER/QUORVANT/d/new.txt"), 0xE68D0040u);
    EXPECT_TRUE(fc.core.TraceContains("File status error\n"));
    // Lies exactly where the path below would lead if its two parent steps were followed from
    // A:/USER/QUORVANT.
    fc.Put("A:/keep.txt", "k");
    EXPECT_EQ(HRLNP_Delete("A:/USER/QUORVANT/../../keep.txt"), 0xE6830040u);
    EXPECT_TRUE(fc.Exists("A:/keep.txt"));
}

TEST(FilePort, StoragePaths)
{
    FileCore fc;
    struct Case {
        const char* name;
        const char* kind;
        HRESULT32 hr;
        const char* path;
    };
    // The kind chooses the place: the user database goes to the RAM drive, the SERVERCERTS names
    // to C:/USER, and the others get a relative path below WEBCONF with the kind as folder. A
    // leading slash in the name is dropped. These calls use 0x06 as their low byte for success and
    // failure alike.
    const Case cases[] = {
        {"USERDATABASE.XML", "UserDataBase", 0x00000006, "A:/USER/QUORVANT/RUVO/USERDATABASE.XML"},
        {"/CACERTS/a.crt", "CERTSTORES", 0x00000006, "KORVANE/QUORVANT/WEBAPP/WEBCONF/CERTSTORES/CACERTS/a.crt"},
        {"ETAGCatalog", "FileSystem", 0x00000006, "KORVANE/QUORVANT/WEBAPP/WEBCONF/FileSystem/ETAGCatalog"},
        {"SERVERCERTS/QUORVANT.P12", "CERTSTORES", 0x00000006, "C:/USER/QUORVANT/CERTSTORES/SERVERCERTS/QUORVANT.P12"},
        // Its key and the copies of a replacement lie beside it, never on it.
        {"SERVERCERTS/QUORVANT.KEY", "CERTSTORES", 0x00000006, "C:/USER/QUORVANT/CERTSTORES/SERVERCERTS/QUORVANT.KEY"},
        {"SERVERCERTS/QUORVANT.P12.new", "CERTSTORES", 0x00000006, "C:/USER/QUORVANT/CERTSTORES/SERVERCERTS/QUORVANT.P12.new"},
        // Names and kinds that would lead out of the storage.
        {"../x.crt", "CERTSTORES", 0xD3C40006, ""},
        {"CACERTS/../../../x", "CERTSTORES", 0xD3C40006, ""},
        {"../../x", "UserDataBase", 0xD3C40006, ""},
        {"C:/x.crt", "CERTSTORES", 0xD3C40006, ""},
        {"a\\..\\b", "CERTSTORES", 0xD3C40006, ""},
        {"x", "..", 0xD3C40006, ""},
        {"x", "A:", 0xD3C40006, ""},
        {"a..b.crt", "CERTSTORES", 0x00000006, "KORVANE/QUORVANT/WEBAPP/WEBCONF/CERTSTORES/a..b.crt"},
    };
    for (const Case& c : cases) {
        char path[300] = "";
        EXPECT_EQ(HRLN_FILESYS_GetStoragePath(c.name, c.kind, sizeof(path), path), c.hr) << c.name;
        // For refused rows only the status is compared; their empty path is a filler.
        if (!HRLN_IS_ERROR(c.hr)) {
            EXPECT_STREQ(path, c.path) << c.name;
        }
    }
    char small[10];
    // The full path has 38 characters, far more than the 10 bytes offered, and is refused with a
    // status of its own.
    EXPECT_EQ(HRLN_FILESYS_GetStoragePath("USERDATABASE.XML", "UserDataBase", sizeof(small), small), 0xE68C0006u);
    EXPECT_EQ(HRLN_FILESYS_GetStoragePath(nullptr, "UserDataBase", sizeof(small), small), 0xE6830006u);
}

TEST(FilePort, SystemDataRoundTrip)
{
    FileCore fc;
    // The load functions get their memory through the New function passed in, and the caller has
    // to give it back through Free of the same interface.
    const HRLN_MEM_IF* mem = fc.core.Mcb()->pMem;
    EXPECT_EQ(HRLNP_SaveSystemData("CERTSTORES", "CACERTS/ca.crt", "-----PEM-----", HRLN_LEN_NUL_TERMINATED), kOk);
    EXPECT_EQ(fc.Read("C:/KORVANE/QUORVANT/WEBAPP/WEBCONF/CERTSTORES/CACERTS/ca.crt"), "-----PEM-----");
    void* buffer = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(HRLNP_LoadSystemData("CERTSTORES", "CACERTS/ca.crt", mem->New, &buffer, &size), kOk);
    // The size leaves out the terminator: 5 + 3 + 5 characters. The string comparison below relies
    // on a NUL stored behind the data all the same.
    EXPECT_EQ(size, 13u);
    EXPECT_STREQ(static_cast<char*>(buffer), "-----PEM-----");
    mem->Free(buffer);

    EXPECT_EQ(HRLNP_SaveSystemData("UserDataBase", "USERDATABASE.XML", "<x/>", 4), 0xD4810040u) << "no folder yet";
    // Saving does not create the folder on the RAM drive; once it exists, the identical call
    // succeeds.
    std::filesystem::create_directories(fc.sim.hostPath("A:/USER/QUORVANT/RUVO"));
    EXPECT_EQ(HRLNP_SaveSystemData("UserDataBase", "USERDATABASE.XML", "<x/>", 4), kOk);
    EXPECT_EQ(fc.Read("A:/USER/QUORVANT/RUVO/USERDATABASE.XML"), "<x/>");

    // Given the name of a folder, the call removes it together with the certificate saved above.
    EXPECT_EQ(HRLNP_DeleteSystemData("CERTSTORES", "CACERTS"), kOk);
    EXPECT_FALSE(fc.Exists("C:/KORVANE/QUORVANT/WEBAPP/WEBCONF/CERTSTORES/CACERTS"));
    EXPECT_EQ(HRLNP_LoadSystemData("CERTSTORES", "CACERTS/ca.crt", mem->New, &buffer, &size), 0xD4810040u);
    // The buffer still held the address freed earlier, so a failed load has to set it to null, or
    // a caller might free it twice.
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(HRLNP_DeleteSystemData("CERTSTORES", "CACERTS/missing"), 0xE6840040u);

    // A name that climbs out is refused before anything is touched.
    fc.Put("C:/KORVANE/QUORVANT/WEBAPP/keep.txt", "k");
    // From WEBCONF/CERTSTORES two steps up lead to WEBAPP, exactly where keep.txt lies. It must
    // survive both the delete and the save.
    EXPECT_TRUE(HRLN_IS_ERROR(HRLNP_DeleteSystemData("CERTSTORES", "../../keep.txt")));
    EXPECT_TRUE(HRLN_IS_ERROR(HRLNP_SaveSystemData("CERTSTORES", "../../keep.txt", "x", 1)));
    EXPECT_EQ(fc.Read("C:/KORVANE/QUORVANT/WEBAPP/keep.txt"), "k");
}

TEST(FilePort, ReplacingAFileKeepsTheOldOneWhenTheDriveIsFull)
{
    FileCore fc;
    const HRLN_MEM_IF* mem = fc.core.Mcb()->pMem;
    // A relative path is written to the writable drive, read from there first.
    const char* strPath = "USER/QUORVANT/ES_DATA/WEB/SETTINGS/KPVSETTINGS.JSON";
    const std::string hostCopy = "C:/USER/QUORVANT/ES_DATA/WEB/SETTINGS/KPVSETTINGS.JSON";
    EXPECT_EQ(HRLNP_ReplaceFileData(strPath, "first", 5), kOk);
    EXPECT_EQ(fc.Read(hostCopy), "first");

    // Lets 3 bytes through, so writing the 6 bytes of "second" breaks off halfway; the budget of 0
    // below fails at the first byte.
    fc.sim.runtime().files().setWriteBudget(3);
    EXPECT_EQ(HRLNP_ReplaceFileData(strPath, "second", 6), 0xE6820040u) << "a short write is a failure of storage";
    fc.sim.runtime().files().setWriteBudget(0);
    EXPECT_EQ(HRLNP_ReplaceFileData(strPath, "second", 6), 0xE6820040u);
    // After both failures the old content must be complete, and no half-written ".new" file may
    // remain beside it.
    EXPECT_EQ(fc.Read(hostCopy), "first");
    EXPECT_FALSE(fc.Exists(hostCopy + ".new"));

    // Lifts the limit again so that the next replacement can succeed.
    fc.sim.runtime().files().setWriteBudget(-1);
    // Bytes as they are, the counted-string marker and NULs included.
    const std::string bytes("\xFC\x7A{\0}", 5);
    // Passes the size explicitly, because the data contains a NUL and measuring it as a string
    // would stop after 3 of its 5 bytes.
    EXPECT_EQ(HRLNP_ReplaceFileData(strPath, bytes.data(), uint32_t(bytes.size())), kOk);
    void* buffer = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(HRLNP_LoadFile(strPath, mem->New, &buffer, &size), kOk);
    EXPECT_EQ(std::string(static_cast<char*>(buffer), size), bytes);
    mem->Free(buffer);
    EXPECT_EQ(HRLNP_LoadFile("USER/QUORVANT/ES_DATA/WEB/SETTINGS/NONE.JSON", mem->New, &buffer, &size), 0xD4810040u);
}

}  // namespace
