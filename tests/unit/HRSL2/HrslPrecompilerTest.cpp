// The precompiler's walk over the include paths, its log and its limits.
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>

#include "HrslTestSupport.h"

namespace {

// Fixture with a small source tree under web: two pages to compile, an excluded directory, a
// directory whose name merely begins like the excluded one, a file with another extension and a
// link back to the top. The options point the walk at this tree, and a test may add files to it
// before it calls Run.
class HrslPrecompilerTest : public HrslTest {
protected:
    HrslPrecompilerTest()
    {
        std::filesystem::create_directories(Path("web/sub"));
        std::filesystem::create_directories(Path("web/skip"));
        std::filesystem::create_directories(Path("web/skipped"));
        WriteFile(Path("web/a.html"), "<HRSL>\nx = 1\n</HRSL>a");
        WriteFile(Path("web/sub/b.html"), "b:=y:");
        WriteFile(Path("web/skip/c.html"), "c");
        WriteFile(Path("web/skipped/d.html"), "d");
        WriteFile(Path("web/notes.txt"), "n");
        // A link back up would make the walk endless if it were followed.
        std::filesystem::create_directory_symlink(Path("web"), Path("web/loop"));
        SourcesBehindTheClock();
        HRLN_HRSL2_ResetConfig();
        // The values are spelled as std::string because the elements of a braced list must share
        // one type for the loop to deduce it. A bare literal would make a pair of two pointers
        // beside the pair that Path gives.
        for (const auto& [strName, strValue] : {std::pair{"IncludePath", Path("web")}, std::pair{"ExcludePath", Path("web/skip")},
                                                 std::pair{"CompileExtensions", std::string("|.html|")},
                                                 std::pair{"DoPatchVersion", std::string("False")},
                                                 std::pair{"CompileLogLevel", std::string("Error")}}) {
            HRLN_HRSL2_ParseOption(strName, strValue.c_str());
        }
    }

    // Expects the same success code on every call, so a page that does not compile or a directory
    // that is given up must show in the log and not in the result. The text is copied before the
    // stream is freed.
    std::string Run()
    {
        const HRLN_STREAM_IF& strm = *m_core.Mcb()->pStream;
        STRM log{};
        strm.InitStream(&log);
        EXPECT_EQ(HRLN_HRSL2_PREC_Run(&log), 0x00000013u);
        const std::string strLog = StreamText(log);
        strm.FreeStream(&log);
        return strLog;
    }
};

bool Exists(const std::string& a_strPath)
{
    return std::filesystem::exists(a_strPath);
}

TEST_F(HrslPrecompilerTest, CompilesWhatChangedAndLogsIt)
{
    const std::string strLog = Run();
    // Each entry is searched for on its own, so the order in which directories are visited is left
    // open. Only the lines joined within one entry must follow each other. The skipped directory
    // is logged as excluded too, although ExcludePath names only web/skip: the path matches as a
    // prefix.
    for (const std::string& strLine : std::initializer_list<std::string>{"$ Working on Directory  : " + Path("web") + "\r\n", "+ Compile File          : a.html.\n",
                                       "+ compile completed.\r\n- Ignoring File         : a.html.\r\n",
                                       "$ Working on Directory  : " + Path("web/sub") + "\r\n", "+ Compile File          : b.html.\n",
                                       "- Excluding             : " + Path("web/skip") + ".\n",
                                       "- Excluding             : " + Path("web/skipped") + ".\n",
                                       "- Ignoring File         : notes.txt.\r\n", "- Ignoring File         : loop.\r\n"}) {
        EXPECT_NE(strLog.find(strLine), std::string::npos) << strLine << "\n" << strLog;
    }
    EXPECT_TRUE(Exists(Path("web/a.html.cms")));
    EXPECT_TRUE(Exists(Path("web/sub/b.html.cms")));
    EXPECT_FALSE(Exists(Path("web/skip/c.html.cms")));
    // The link itself is logged as an ignored file; a path below it would mean that the walk had
    // entered it.
    EXPECT_EQ(strLog.find(Path("web/loop/")), std::string::npos);

    // Current compiled files are left; a newer source is compiled again.
    const std::string strAgain = Run();
    EXPECT_NE(strAgain.find("- Skipping compile      : a.html.\n"), std::string::npos) << strAgain;
    EXPECT_EQ(strAgain.find("+ Compile File"), std::string::npos) << strAgain;
    // Ten seconds ahead puts the source's time clearly after that of the compiled file the first
    // run wrote, however coarse the file times are.
    const time_t tLater = time(nullptr) + 10;
    const utimbuf times{tLater, tLater};
    ASSERT_EQ(utime(Path("web/sub/b.html").c_str(), &times), 0);
    const std::string strThird = Run();
    EXPECT_NE(strThird.find("+ Compile File          : b.html.\n+ compile completed.\r\n"), std::string::npos) << strThird;
    EXPECT_NE(strThird.find("- Skipping compile      : a.html.\n"), std::string::npos) << strThird;
}

TEST_F(HrslPrecompilerTest, CompilerMessagesAndFailuresGoToTheLog)
{
    WriteFile(Path("web/bad.html"), "<HRSL>\nvar 5\n</HRSL>");
    const std::string strLog = Run();
    EXPECT_NE(strLog.find("+ Compile File          : bad.html.\n"
                          "! === Compiler Results ====== Compiler Results ====== Compiler Results ===\r\n"),
              std::string::npos)
        << strLog;
    // Searched apart from the opening banner, so that whatever the compiler prints between the
    // banner and its error is not fixed by the test.
    EXPECT_NE(strLog.find("ERROR  : Identifier expected, got: 5\n"
                          "! === End Compiler Results ====================== End Compiler Results ===\r\n"
                          "! compile failed.\r\n"),
              std::string::npos)
        << strLog;
}

TEST_F(HrslPrecompilerTest, DeepTreesEndTheWalk)
{
    // Forty nested directories add 80 characters to the path. The walk must give up on a directory
    // and log it, while Run still sees the success code.
    std::string strDeep = Path("web/deep");
    for (int i = 0; i < 40; ++i) {
        strDeep += "/d";
    }
    std::filesystem::create_directories(strDeep);
    const std::string strLog = Run();
    EXPECT_NE(strLog.find("$ Error on Directory    : "), std::string::npos);
    EXPECT_TRUE(m_core.TraceContains("Directory too deep or its path too long"));
}

TEST_F(HrslPrecompilerTest, StartRunWritesTheLogFile)
{
    // The log lies beside web and not in it, so the walk does not come across its own output.
    HRLN_HRSL2_ParseOption("LogFilePathName", Path("prec.log").c_str());
    HRLN_HRSL2_ParseOption("DoPrecompile", "false");
    // With precompiling turned off the call answers another code and does not even create the log
    // file.
    EXPECT_EQ(HRLN_HRSL2_PREC_DoPrecompilation(), 0x60630013u);
    EXPECT_FALSE(Exists(Path("prec.log")));
    HRLN_HRSL2_ParseOption("DoPrecompile", "true");
    EXPECT_EQ(HRLN_HRSL2_PREC_DoPrecompilation(), 0x00000013u);
    EXPECT_NE(ReadFile(Path("prec.log")).find("+ Compile File          : a.html.\n"), std::string::npos);
}

}  // namespace
