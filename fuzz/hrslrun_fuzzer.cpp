// libFuzzer target of the template interpreter: arbitrary pages compiled and
// run, and arbitrary compiled streams loaded and run, each under a small
// instruction budget.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzRun.h"
#include "fuzz/HrslRunFuzzInput.h"
#include "harlune/Packages/HRSL2/tool/HrslToolCore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_unSize)
{
    // Up for the whole run; every input frees what it made.
    static HrslToolCore s_core(HRLN_LVL_FATAL);
    static const bool s_bStarted = (FuzzRunStart("hrslrun"), true);
    if (s_bStarted && s_core.Up()) {
        FuzzRunTimed(a_pData, a_unSize, [&] { HrslRunFuzzOneInput(a_pData, a_unSize); });
    }
    return 0;
}
