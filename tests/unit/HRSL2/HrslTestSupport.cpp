/*
 * Runs HRSL2 pages for the tests and hands back what came out as plain strings. The fixture
 * registers the services, looks up the script engine and the patcher, and releases them when it
 * ends. Compile turns source into messages and compiled bytes; Dump loads such bytes again, and
 * Fragments cuts its part out of that dump, while Listing takes the assembler text from the
 * messages. Run and RunPushed execute a page instead. Streams live only within a method, and their
 * content is copied before they are freed.
 */
#include "HrslTestSupport.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "harlune/Core/Services/FileSys/tool/LocalFileSys.h"
#include "harlune/Packages/HRSL2/tool/HrslToolCore.h"

std::string Hex(HRESULT32 a_result)
{
    char ach[16];
    std::snprintf(ach, sizeof(ach), "%08X", a_result);
    return ach;
}

// A stream without a buffer gives an empty string, as a std::string must not be built from a null
// pointer. The size is passed along because compiled pages contain zero bytes.
std::string StreamText(const STRM& a_stream)
{
    return a_stream.strStream != nullptr ? std::string(a_stream.strStream, a_stream.unStreamSize) : std::string();
}

HrslTest::HrslTest(uint32_t a_unTraceLevel) : m_core(a_unTraceLevel)
{
    // mkdtemp writes the chosen name over the six X, so this has to be a writable array and not a
    // pointer to a literal.
    char achDir[] = "/tmp/hrsltest.XXXXXX";
    m_strDir = mkdtemp(achDir) ? achDir : "/tmp";
    MCB* pMCB = m_core.Mcb();
    EXPECT_FALSE(HRLN_IS_ERROR(HrslTool_RegisterServices(pMCB)));
    EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "HRSL2", &hrsl))) << m_core.TraceText();
    EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "CmsPatcher", &patcher))) << m_core.TraceText();
}

void HrslTest::UseWebRoot()
{
    LocalFileSys_SetRoot(m_strDir.c_str());
}

HrslTest::~HrslTest()
{
    MCB* pMCB = m_core.Mcb();
    if (pMCB != nullptr) {
        HRLN_Free(pMCB, "CmsPatcher", &patcher);
        HRLN_Free(pMCB, "HRSL2", &hrsl);
    }
    // The root is set through a free function and not kept in the fixture, so it would otherwise
    // outlast the directory and reach the next test.
    LocalFileSys_SetRoot(nullptr);
    std::filesystem::remove_all(m_strDir);
}

// Answers the messages whether or not the compile succeeds; strCompiled stays empty after a
// failure, because only a good page is written out. The page is initialised before the compile so
// that it can be freed in both cases.
HrslCompiled HrslTest::Compile(const std::string& a_strSource, const char* a_strLevel, uint32_t a_unFileType, const char* a_strPath)
{
    const HRLN_STREAM_IF& strm = *m_core.Mcb()->pStream;
    HRLN_HRSL2_ParseOption("CompileLogLevel", a_strLevel);
    STRM source{};
    STRM messages{};
    STRM compiled{};
    strm.InitStream(&source);
    strm.InitStream(&messages);
    strm.InitStream(&compiled);
    strm.Write(&source, a_strSource.data(), static_cast<uint32_t>(a_strSource.size()));
    strm.RESET(&source);
    HrslCompiled out;
    HRLN_HRSL2_PAGE page;
    HRLN_HRSL2_InitPage(&page);
    out.result = HRLN_HRSL2_STRM_CompileStream(&source, a_unFileType, &page, &messages, a_strPath);
    if (!HRLN_IS_ERROR(out.result)) {
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_HRSL2_STRM_Page2CmplStrm(&page, &compiled)));
    }
    out.strMessages = StreamText(messages);
    out.strCompiled = StreamText(compiled);
    HRLN_HRSL2_FreePage(&page);
    for (STRM* p : {&source, &messages, &compiled}) {
        strm.FreeStream(p);
    }
    return out;
}

// Does not check the result, so tests can also run pages that are meant to fail and look at the
// output up to that point.
HrslRun HrslTest::Run(const std::string& a_strPage, ECB* a_pECB)
{
    const HRLN_STREAM_IF& strm = *m_core.Mcb()->pStream;
    STRM source{};
    STRM output{};
    strm.InitStream(&source);
    strm.InitStream(&output);
    strm.Write(&source, a_strPage.data(), static_cast<uint32_t>(a_strPage.size()));
    strm.RESET(&source);
    HrslRun run;
    run.result = hrsl->RunScriptlet(a_pECB, &source, &output, nullptr, nullptr);
    run.strOutput = StreamText(output);
    strm.FreeStream(&source);
    strm.FreeStream(&output);
    return run;
}

HrslRun HrslTest::RunPushed(const std::string& a_strPage)
{
    HrslRun run;
    run.result = HrslTool_RunPage(a_strPage, &run.strOutput);
    return run;
}

std::string HrslTest::Listing(const std::string& a_strScript)
{
    // The script starts on the tag's line, the page's first: its lines are the page's.
    const HrslCompiled compiled = Compile("<HRSL>" + a_strScript + "\n</HRSL>", "Compiler");
    const std::string strHead = "Assembler Listing\n----------------------------------------\n";
    size_t unStart = compiled.strMessages.find(strHead);
    // The messages are returned in place of the listing, so a failed comparison shows what the
    // compiler said.
    if (unStart == std::string::npos) {
        return "<no listing> " + compiled.strMessages;
    }
    unStart += strHead.size();
    const size_t unEnd = compiled.strMessages.find("========================================", unStart);
    std::string strListing;
    size_t unAt = unStart;
    while (unAt < unEnd) {
        const size_t unLineEnd = compiled.strMessages.find('\n', unAt);
        const std::string strLine = compiled.strMessages.substr(unAt, unLineEnd - unAt + 1);
        unAt = unLineEnd + 1;
        // The special constants are the same in every page.
        if (strLine.rfind("0000 [000", 0) != 0 || strLine[9] > '7') {
            // The prefix is nine characters long, so index 9 is the digit after it: "0000 [0007"
            // is dropped and "0000 [0008" is kept.
            strListing += strLine;
        }
    }
    if (HRLN_IS_ERROR(compiled.result)) {
        strListing += "<failed " + Hex(compiled.result) + ">\n";
    }
    return strListing;
}

// Hands the loader's result back unchecked, for bytes that should be refused. The dump is optional
// and is left untouched on failure.
HRESULT32 HrslTest::Dump(const std::string& a_strCompiled, std::string* a_pstrDump)
{
    const HRLN_STREAM_IF& strm = *m_core.Mcb()->pStream;
    STRM stream{};
    strm.InitStream(&stream);
    strm.Write(&stream, a_strCompiled.data(), static_cast<uint32_t>(a_strCompiled.size()));
    HRLN_HRSL2_PAGE page;
    HRLN_HRSL2_InitPage(&page);
    const HRESULT32 result = HRLN_HRSL2_STRM_CmplStrm2Page(&stream, &page);
    if (!HRLN_IS_ERROR(result) && a_pstrDump != nullptr) {
        *a_pstrDump = HrslTool_DumpPage(page);
    }
    HRLN_HRSL2_FreePage(&page);
    strm.FreeStream(&stream);
    return result;
}

std::string HrslTest::Fragments(const std::string& a_strCompiled)
{
    std::string strDump;
    const HRESULT32 result = Dump(a_strCompiled, &strDump);
    if (HRLN_IS_ERROR(result)) {
        return "<refused " + Hex(result) + ">";
    }
    const size_t unAt = strDump.find("fragments:\n");
    // 11 is the length of the heading with its colon and line break. Without the heading the whole
    // dump is returned.
    return unAt == std::string::npos ? strDump : strDump.substr(unAt + 11);
}
