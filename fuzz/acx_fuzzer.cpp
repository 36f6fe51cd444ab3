// libFuzzer target of the ACX reader (see AcxFuzzInput.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/AcxFuzzInput.h"
#include "fuzz/FuzzRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_unSize)
{
    static const bool s_bStarted = (FuzzRunStart("acx"), true);
    if (s_bStarted) {
        FuzzRunTimed(a_pData, a_unSize, [&] { AcxFuzzOneInput(a_pData, a_unSize); });
    }
    return 0;
}
