/*
 * Runs the one subcommand, which turns a level into a log threshold and hands it to the library;
 * wrong arguments, a missing library or an unknown level only print a text, and the result is 0 in
 * each case.
 */
#include "app/websrv2/src/CWebsrvConsoleCmd.h"

#include <cstdlib>
#include <cstring>

#include "app/runtime/src/WebsrvHelp.h"
#include "harlune/Core/HarluneCore/HrlnMcb.h"

uint32_t CWebsrvConsoleCmd::execute(const HostConsoleArgs* a_pArgs)
{
    const char* strSub = a_pArgs != nullptr && a_pArgs->unCount > 0 ? a_pArgs->astrArg[0] : nullptr;
    if (a_pArgs == nullptr || a_pArgs->unCount != 2 || strSub == nullptr || std::strlen(strSub) <= 2 ||
        std::strncmp(strSub, "hr_", 3) != 0 || std::strcmp(strSub, "hr_tracelevel") != 0) {
        hostConsolePrintf("Usage\n\r  %s hr_tracelevel <tracelevel>\n\r", NAME);
        return 0;
    }
    MCB* pMcb = HRLN_g_pMCB;
    if (pMcb == nullptr || pMcb->SetTraceLevel == nullptr) {
        hostConsolePrintf("harlune not available!");
        return 0;
    }
    // Text that is no number counts as 0.
    const char* strLevel = a_pArgs->astrArg[1] != nullptr ? a_pArgs->astrArg[1] : "";
    const long lLevel = std::strtol(strLevel, nullptr, 10);
    // Keeps the index within the 13 entries of the table: level 3 gives threshold 500, level 12
    // gives 2048.
    if (lLevel < 0 || lLevel > 12) {
        hostConsolePrintf("unknown tracelevel, possible choices: 0..12");
        return 0;
    }
    pMcb->SetTraceLevel(0, 0, 0, 0, 0, 0, TraceLevelTable[lLevel]);
    hostConsolePrintf("harlune tracelevel set successfully");
    return 0;
}
