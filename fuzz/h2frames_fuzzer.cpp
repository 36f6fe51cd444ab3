// libFuzzer target of the HTTP/2 frame reader (frames, their layout rules, header blocks).
#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzRun.h"
#include "fuzz/H2FuzzInput.h"
#include "harlune/Core/Services/XML/tool/XmlToolCore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_unSize)
{
    static XmlToolCore s_core{HRLN_LVL_FATAL};
    static const bool s_bUp = s_core.Up() && H2FuzzSetUp();
    static const bool s_bStarted = (FuzzRunStart("h2frames"), true);
    if (!s_bStarted || !s_bUp) {
        std::fprintf(stderr, "h2frames: the core did not start\n");
        std::abort();
    }
    FuzzRunTimed(a_pData, a_unSize, [&] {
        if (const char* strBroken = H2FrameFuzzOneInput(a_pData, a_unSize)) {
            std::fprintf(stderr, "h2frames: broken rule: %s\n", strBroken);
            std::abort();
        }
    });
    return 0;
}
