// libFuzzer target of the template compiler: fragmenter, lexer, grammar and
// compiler on arbitrary page sources, and the compiled-file loader on
// arbitrary bytes; a page that compiles must load again.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzRun.h"
#include "fuzz/HrslFuzzInput.h"
#include "harlune/Packages/HRSL2/tool/HrslToolCore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_unSize)
{
    // Up for the whole run; every input frees what it made.
    static HrslToolCore s_core(HRLN_LVL_FATAL);
    static const bool s_bStarted = (FuzzRunStart("hrsl"), true);
    if (s_bStarted && s_core.Up()) {
        FuzzRunTimed(a_pData, a_unSize, [&] {
            if (!HrslFuzzOneInput(a_pData, a_unSize)) {
                __builtin_trap();  // the writer wrote what the reader refuses
            }
        });
    }
    return 0;
}
