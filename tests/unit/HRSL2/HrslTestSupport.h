// Fixture of the template compiler tests: the core with the compiler's
// packages started by name as core start does, host files through the
// driver's file service in a fresh folder, and helpers that compile texts.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "TestCore.h"
#include "TestFiles.h"
#include "harlune/Packages/HRSL2/CMS-Patcher/CmsPatcher.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Compiler.h"

std::string Hex(HRESULT32 a_result);

// Waits until the files written so far changed before the clock the drive
// stamps files with: only a compile of such a source is stored.
inline void SourcesBehindTheClock()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

struct HrslRun {
    HRESULT32 result = 0;
    std::string strOutput;
};

struct HrslCompiled {
    HRESULT32 result = 0;
    std::string strMessages;  // the compiler's output
    std::string strCompiled;  // the compiled stream (a compiled file without its persisted-stream head)
};

class HrslTest : public ::testing::Test {
protected:
    explicit HrslTest(uint32_t a_unTraceLevel = HRLN_LVL_INFO);
    ~HrslTest() override;

    // Compiles a page text at a compile log level ("Compiler" ... "Silent");
    // a_strPath names the page for its includes.
    HrslCompiled Compile(const std::string& a_strSource, const char* a_strLevel = "Error",
                         uint32_t a_unFileType = HRLN_HRSL2_FILETYPE_HTML, const char* a_strPath = nullptr);
    // The assembler listing of one script block, without the instructions
    // that set null, false, true and undefined.
    std::string Listing(const std::string& a_strScript);
    // The compiled stream read into a page and printed; the loader's result.
    HRESULT32 Dump(const std::string& a_strCompiled, std::string* a_pstrDump);
    // The fragment records of a compiled page, one a line as the dump prints them.
    std::string Fragments(const std::string& a_strCompiled);
    std::string Path(const std::string& a_strName) const { return m_strDir + "/" + a_strName; }
    // Runs a page text as a scriptlet (for the given request, or none); what it wrote.
    HrslRun Run(const std::string& a_strPage, ECB* a_pECB = nullptr);
    // Runs a page text with its output pushed as it comes (messages of a
    // failed run included).
    HrslRun RunPushed(const std::string& a_strPage);
    // Runs one script block.
    HrslRun Script(const std::string& a_strScript) { return Run("<HRSL>\n" + a_strScript + "\n</HRSL>"); }
    // Web paths ("/...") name files below the test folder from now on.
    void UseWebRoot();

    TestCore m_core;
    const HRLN_HRSL2_IF* hrsl = nullptr;
    const HRLN_CMSP_IF* patcher = nullptr;

private:
    std::string m_strDir;
};

// The bytes of a stream from its start.
std::string StreamText(const STRM& a_stream);
