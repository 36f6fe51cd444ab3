// hrslc: the template compiler on real files, without the server.
//
//   hrslc [--level LEVEL] [--root DIR] [--framed] FILE
//        compiles FILE into FILE.cms and prints the compiler's output; LEVEL is
//        Compiler (the default: the whole listing), Info, Warning, Error, Fatal
//        or Silent; web paths of includes ("/...") lie below DIR; --framed
//        compiles only the text between the include guards. Each message of
//        the compiler goes to stderr (once, before the listing) as
//        "FILE:LINE:COLUMN: SEVERITY: text" with the line quoted under it, FILE
//        the page or the include the message is about, LINE and COLUMN (from
//        1) the file's own.
//   hrslc --dump FILE.cms
//        prints the compiled file's records
//   hrslc --run [--level LEVEL] [--root DIR] FILE
//        compiles FILE and runs it as a page without a request, printing what
//        it writes (run-time messages included); the compiler's messages (at
//        level Error unless told otherwise), an include it cannot find among
//        them, go to stderr, and so does the name of each compiled file left
//        beside its source (a template the page processes)
//
// Exit status: 0 done, 1 the compiler or the loader refused, 2 usage or file
// error. The trace of the library goes to stderr.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "harlune/Core/HarluneCore/tool/ToolText.h"
#include "harlune/Core/Services/FileSys/tool/LocalFileSys.h"
#include "harlune/Packages/HRSL2/tool/HrslToolCore.h"

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: hrslc [--level LEVEL] [--root DIR] [--framed] FILE | hrslc --dump FILE.cms | "
                         "hrslc --run [--root DIR] FILE\n");
    return 2;
}

int Failed(const char* a_strWhat, HRESULT32 a_r)
{
    std::fprintf(stderr, "%s failed: %08X\n", a_strWhat, a_r);
    return 1;
}

std::string Text(const STRM& a_strm)
{
    return a_strm.unStreamSize > 0 ? std::string(a_strm.strStream, a_strm.unStreamSize) : std::string();
}

// "In line N at position P[ of INCLUDE]:\r\n'TEXT'\r\n ...^-- here\r\nSEVERITY: MESSAGE\n"
// or "SEVERITY in line N[ of INCLUDE]:\r\nMESSAGE\n" (a column beyond 80); the
// compiler counts the file's own lines and columns.
const std::regex& CompilerMessage()
{
    static const std::regex kMessage(
        "In line (\\d+) at position (\\d+)(?: of ([^\r\n]*?))?:\r\n'([^\r\n]*)'\r\n( *)\\^-- here\r\n([A-Z]+) *: ([^\r\n]*)\n?|"
        "([A-Z]+) *in line (\\d+)(?: of ([^\r\n]*?))?:\r\n([^\r\n]*)\n?");
    return kMessage;
}

// The file a message is about: the page, or an include (a web path below a_strRoot).
std::string MessageFile(const std::string& a_strFile, const std::string& a_strRoot, const std::string& a_strInclude)
{
    if (a_strInclude.empty()) {
        return a_strFile;
    }
    return a_strRoot.empty() ? a_strInclude : a_strRoot + (a_strRoot.back() == '/' ? a_strInclude.substr(1) : a_strInclude);
}

// The compiler's messages as compilers write them: "FILE:LINE:COLUMN: SEVERITY:
// text" (columns from 1), then the line quoted with a mark under the column.
std::string Messages(const std::string& a_strFile, const std::string& a_strRoot, const std::string& a_strMessages)
{
    std::string strOut;
    for (std::sregex_iterator it(a_strMessages.begin(), a_strMessages.end(), CompilerMessage()), end; it != end; ++it) {
        const std::smatch& m = *it;
        if (m[1].matched) {
            strOut += MessageFile(a_strFile, a_strRoot, m[3]) + ":" + m[1].str() + ":" + std::to_string(std::stoul(m[2]) + 1) + ": " +
                      m[6].str() + ": " + m[7].str() + "\n    " + m[4].str() + "\n    " + m[5].str().substr(1) + "^\n";
        } else {
            strOut += MessageFile(a_strFile, a_strRoot, m[10]) + ":" + m[9].str() + ": " + m[8].str() + ": " + m[11].str() + "\n";
        }
    }
    return strOut;
}

// The compiler's listing without its messages, which went to stderr.
std::string Listing(const std::string& a_strMessages)
{
    return std::regex_replace(a_strMessages, CompilerMessage(), "");
}

// Why the loader refused a file given to --dump, in a reader's words.
const char* NotLoaded(HRESULT32 a_r)
{
    if (HRLN_STATUS(a_r) == HRLN_STATUS(HRSL_BAD_VERSION)) {
        return "a compiled page of another version of the compiler: compile its page again with 'hrslc PAGE'";
    }
    if (HRLN_STATUS(a_r) == HRLN_STATUS(HRSL_SYNTAX)) {
        return "a compiled page whose records do not fit together (damaged): compile its page again with 'hrslc PAGE'";
    }
    return "not a compiled page (cut short, damaged, or not made by the compiler): compile a page with 'hrslc PAGE' "
           "and dump PAGE.cms";
}

}  // namespace

int main(int argc, char** argv)
{
    std::string strLevel = "Compiler";
    bool bLevel = false;
    std::string strRoot;
    std::string strFile;
    bool bDump = false;
    bool bRun = false;
    uint32_t bFramed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        if (strArg == "--dump") {
            bDump = true;
        } else if (strArg == "--run") {
            bRun = true;
        } else if (strArg == "--framed") {
            bFramed = 1;
        } else if ((strArg == "--level" || strArg == "--root") && i + 1 < argc) {
            bLevel = bLevel || strArg == "--level";
            (strArg == "--level" ? strLevel : strRoot) = argv[++i];
        } else if (!strArg.empty() && strArg[0] != '-' && strFile.empty()) {
            strFile = strArg;
        } else if (strArg[0] == '-' && strArg != "--level" && strArg != "--root") {
            std::cerr << "hrslc: unknown option '" << strArg << "'\n";
            return Usage();
        } else {
            return Usage();
        }
    }
    if (strFile.empty()) {
        return Usage();
    }
    std::string strSource;
    if (!ToolReadFile(strFile.c_str(), &strSource)) {
        return 2;
    }
    HrslToolCore core(HRLN_LVL_ERROR);
    if (!core.Up()) {
        std::cerr << "the library core did not start\n";
        return 2;
    }
    if (bDump) {
        std::string strOut;
        const HRESULT32 r = HrslTool_DumpFile(strFile.c_str(), &strOut);
        std::cout << strOut;
        if (HRLN_IS_ERROR(r)) {
            std::cerr << strFile << ": " << NotLoaded(r) << "\n";
            return Failed("load", r);
        }
        return 0;
    }
    // A run wants its output, not the listing.
    if (bRun && !bLevel) {
        strLevel = "Error";
    }
    if (!HRLN_HRSL2_IsLevelName(strLevel.c_str())) {
        std::cerr << "--level " << strLevel << ": not a level (Compiler, Info, Warning, Error, Fatal or Silent)\n";
        return Usage();
    }
    HRLN_HRSL2_ParseOption("CompileLogLevel", strLevel.c_str());
    if (!strRoot.empty()) {
        LocalFileSys_SetRoot(strRoot.c_str());
    }
    if (bRun) {
        std::string strOutput;
        HRLN_HRSL2_ParseOption("RuntimeLogLevel", "Info");
        STRM messages{};
        HRLN_g_pMCB->pStream->InitStream(&messages);
        const HRESULT32 r = HrslTool_RunPage(strSource, &strOutput, &messages);
        const std::string strMessages = Text(messages);
        HRLN_g_pMCB->pStream->FreeStream(&messages);
        std::cerr << Messages(strFile, strRoot, strMessages);
        if (strRoot.empty() && strMessages.find("Cannot include file") != std::string::npos) {
            std::cerr << "hrslc: the web paths of includes lie below --root DIR, and none was given\n";
        }
        // A template the page processes is compiled beside its source, as the
        // server does it.
        for (const std::string& strWritten : LocalFileSys_Written()) {
            std::cerr << "hrslc: compiled into " << strWritten << "\n";
        }
        std::cout << strOutput;
        return HRLN_IS_ERROR(r) ? Failed("run", r) : 0;
    }
    STRM messages{};
    HRLN_g_pMCB->pStream->InitStream(&messages);
    // Below --root a path that begins with '/' is a web path: the page itself
    // is named relative to here.
    const std::string strOpened = strRoot.empty() || strFile[0] != '/' ? strFile : std::filesystem::relative(strFile).string();
    const HRESULT32 r = HrslTool_CompileFile(strOpened.c_str(), bFramed, &messages);
    const std::string strMessages = Text(messages);
    HRLN_g_pMCB->pStream->FreeStream(&messages);
    std::cerr << Messages(strFile, strRoot, strMessages);
    std::cerr.flush();
    std::cout << Listing(strMessages);
    return HRLN_IS_ERROR(r) ? Failed("compile", r) : 0;
}
