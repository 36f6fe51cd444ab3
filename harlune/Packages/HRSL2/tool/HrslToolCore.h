// The library core with the template compiler and the services it uses, for
// the command-line driver, the fuzz target and the unit tests; and what the
// driver does with it.
#pragma once

#include <string>

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Packages/HRSL2/CMS-Patcher/CmsPatcher.h"
#include "harlune/Packages/HRSL2/Service/HRSL2.h"

// On a running core: registers every package the compiler uses by name, to be
// started on its first lookup as core start does, with a file service over the
// host's own files (the driver works on files named on its command line).
HRESULT32 HrslTool_RegisterServices(MCB* a_pMCB);

class HrslToolCore {
public:
    // a_unTraceLevel: records up to this level go to stderr.
    explicit HrslToolCore(uint32_t a_unTraceLevel);
    ~HrslToolCore();
    HrslToolCore(const HrslToolCore&) = delete;
    HrslToolCore& operator=(const HrslToolCore&) = delete;

    bool Up() const { return m_pHrsl != nullptr && m_pPatcher != nullptr; }
    const HRLN_HRSL2_IF* Hrsl() const { return m_pHrsl; }
    const HRLN_CMSP_IF* Patcher() const { return m_pPatcher; }

private:
    MCB* m_pMCB = nullptr;
    const HRLN_HRSL2_IF* m_pHrsl = nullptr;
    const HRLN_CMSP_IF* m_pPatcher = nullptr;
};

// Compiles a page file into its compiled file, whether that is current or not;
// the compiler's output goes to a_pMessages.
HRESULT32 HrslTool_CompileFile(const char* a_strPath, uint32_t a_bFramed, STRM* a_pMessages);

// Compiles a page text and runs it without a request; its output, run-time
// messages of a failing run included, is appended to *a_pstrOutput as it comes;
// the compiler's messages go to a_pMessages.
HRESULT32 HrslTool_RunPage(const std::string& a_strSource, std::string* a_pstrOutput, STRM* a_pMessages = nullptr);

// The records of a compiled file, one a line: version, constants, instructions,
// functions, symbols, source lines, fragments with their kinds, scopes and code
// addresses. A file the loader refuses gives its result and no text.
HRESULT32 HrslTool_DumpFile(const char* a_strPath, std::string* a_pstrOut);
// The same for a page in memory.
std::string HrslTool_DumpPage(const HRLN_HRSL2_PAGE& a_page);
