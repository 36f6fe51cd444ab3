// hrslc: the template compiler on real files, without the server.
//
//   hrslc [--level LEVEL] [--root DIR] [--framed] FILE
//        compiles FILE into FILE.cms and prints the compiler's output; LEVEL is
//        Compiler (the default: the whole listing), Info, Warning, Error, Fatal
//        or Silent; web paths of includes ("/...") lie below DIR; --framed
//        compiles only the text between the include guards. Each message of
//        the compiler comes first on stderr as "FILE:LINE: SEVERITY: text", LINE
//        the file's line.
//   hrslc --dump FILE.cms
//        prints the compiled file's records
//   hrslc --run [--level LEVEL] [--root DIR] FILE
//        compiles FILE and runs it as a page without a request, printing what
//        it writes (run-time messages included); the compiler's messages (at
//        level Error unless told otherwise), an include it cannot find among
//        them, go to stderr
//
// Exit status: 0 done, 1 the compiler or the loader refused, 2 usage or file
// error. The trace of the library goes to stderr.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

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

// The line of the file a compiler message is about. The compiler counts the
// lines of the scripts it was given (a run of blank lines as one), so the
// file's line is the first at or after that count holding the quoted text.
uint32_t FileLine(const std::vector<std::string>& a_lines, uint32_t a_unLine, const std::string& a_strQuoted)
{
    for (size_t i = a_unLine > 0 ? a_unLine - 1 : 0; i < a_lines.size() && !a_strQuoted.empty(); ++i) {
        if (a_lines[i].compare(0, a_strQuoted.size(), a_strQuoted) == 0) {
            return static_cast<uint32_t>(i + 1);
        }
    }
    return a_unLine;
}

std::vector<std::string> FileLines(const std::string& a_strFile)
{
    std::vector<std::string> lines;
    std::ifstream in(a_strFile, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(!line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line);
    }
    return lines;
}

// "In line N at position P:\r\n'TEXT'\r\n ...^-- here\r\nSEVERITY: MESSAGE" or
// "SEVERITY in line N:\r\nMESSAGE".
const std::regex& QuotedMessage()
{
    static const std::regex kQuoted("In line (\\d+) at position (\\d+):\r\n'([^\r\n]*)'\r\n[^\r\n]*\r\n([A-Z]+) *: ([^\r\n]*)");
    return kQuoted;
}

// The compiler's messages as "FILE:LINE: SEVERITY: text", one a line.
std::string Messages(const std::string& a_strFile, const std::string& a_strMessages)
{
    const std::vector<std::string> lines = FileLines(a_strFile);
    static const std::regex kPlain("([A-Z]+) *in line (\\d+):\r\n([^\r\n]*)");
    std::string strOut;
    for (std::sregex_iterator it(a_strMessages.begin(), a_strMessages.end(), QuotedMessage()), end; it != end; ++it) {
        const uint32_t unLine = FileLine(lines, static_cast<uint32_t>(std::stoul((*it)[1])), (*it)[3]);
        strOut += a_strFile + ":" + std::to_string(unLine) + ": " + (*it)[4].str() + ": " + (*it)[5].str() + "\n";
    }
    for (std::sregex_iterator it(a_strMessages.begin(), a_strMessages.end(), kPlain), end; it != end; ++it) {
        strOut += a_strFile + ":" + std::to_string(std::stoul((*it)[2])) + ": " + (*it)[1].str() + ": " + (*it)[3].str() + "\n";
    }
    return strOut;
}

// The compiler's listing with the file's line in every quoted message: the
// compiler counts the lines of its scripts, a reader those of the file.
std::string Listing(const std::string& a_strFile, const std::string& a_strMessages)
{
    const std::vector<std::string> lines = FileLines(a_strFile);
    std::string strOut;
    auto last = a_strMessages.cbegin();
    for (std::sregex_iterator it(a_strMessages.begin(), a_strMessages.end(), QuotedMessage()), end; it != end; ++it) {
        const uint32_t unLine = FileLine(lines, static_cast<uint32_t>(std::stoul((*it)[1])), (*it)[3]);
        strOut.append(last, (*it)[1].first);
        strOut += std::to_string(unLine);
        last = (*it)[1].second;
    }
    strOut.append(last, a_strMessages.cend());
    return strOut;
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
        } else {
            return Usage();
        }
    }
    if (strFile.empty()) {
        return Usage();
    }
    if (FILE* f = std::fopen(strFile.c_str(), "rb")) {
        std::fclose(f);
    } else {
        std::cerr << "cannot read " << strFile << "\n";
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
        std::ifstream in(strFile, std::ios::binary);
        const std::string strSource((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string strOutput;
        HRLN_HRSL2_ParseOption("RuntimeLogLevel", "Info");
        STRM messages{};
        HRLN_g_pMCB->pStream->InitStream(&messages);
        const HRESULT32 r = HrslTool_RunPage(strSource, &strOutput, &messages);
        const std::string strMessages = Text(messages);
        HRLN_g_pMCB->pStream->FreeStream(&messages);
        std::cerr << Messages(strFile, strMessages);
        if (strRoot.empty() && strMessages.find("Cannot include file") != std::string::npos) {
            std::cerr << "hrslc: the web paths of includes lie below --root DIR, and none was given\n";
        }
        std::cout << strOutput;
        return HRLN_IS_ERROR(r) ? Failed("run", r) : 0;
    }
    STRM messages{};
    HRLN_g_pMCB->pStream->InitStream(&messages);
    const HRESULT32 r = HrslTool_CompileFile(strFile.c_str(), bFramed, &messages);
    const std::string strMessages = Text(messages);
    HRLN_g_pMCB->pStream->FreeStream(&messages);
    std::cerr << Messages(strFile, strMessages);
    std::cerr.flush();
    std::cout << Listing(strFile, strMessages);
    return HRLN_IS_ERROR(r) ? Failed("compile", r) : 0;
}
