// hrslc: the template compiler on real files, without the server.
//
//   hrslc [--level LEVEL] [--root DIR] [--framed] FILE
//        compiles FILE into FILE.cms and prints the compiler's output; LEVEL is
//        Compiler (the default: the whole listing), Info, Warning, Error, Fatal
//        or Silent; web paths of includes ("/...") lie below DIR; --framed
//        compiles only the text between the include guards
//   hrslc --dump FILE.cms
//        prints the compiled file's records
//   hrslc --run [--root DIR] FILE
//        compiles FILE and runs it as a page without a request, printing what
//        it writes (run-time messages included)
//
// Exit status: 0 done, 1 the compiler or the loader refused, 2 usage or file
// error. The trace of the library goes to stderr.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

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

}  // namespace

int main(int argc, char** argv)
{
    std::string strLevel = "Compiler";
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
        return HRLN_IS_ERROR(r) ? Failed("load", r) : 0;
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
        const HRESULT32 r = HrslTool_RunPage(strSource, &strOutput);
        std::cout << strOutput;
        return HRLN_IS_ERROR(r) ? Failed("run", r) : 0;
    }
    STRM messages{};
    HRLN_g_pMCB->pStream->InitStream(&messages);
    const HRESULT32 r = HrslTool_CompileFile(strFile.c_str(), bFramed, &messages);
    if (messages.unStreamSize > 0) {
        std::fwrite(messages.strStream, 1, messages.unStreamSize, stdout);
    }
    HRLN_g_pMCB->pStream->FreeStream(&messages);
    return HRLN_IS_ERROR(r) ? Failed("compile", r) : 0;
}
