// libFuzzer target of the HPACK decoder (with the encoder checked against it).
#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzRun.h"
#include "fuzz/H2FuzzInput.h"
#include "harlune/Core/Services/XML/tool/XmlToolCore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_unSize)
{
    static XmlToolCore s_core{HRLN_LVL_FATAL};
    static const bool s_bUp = s_core.Up() && H2FuzzSetUp();
    static const bool s_bStarted = (FuzzRunStart("hpack"), true);
    if (!s_bStarted || !s_bUp) {
        std::fprintf(stderr, "hpack: the core did not start\n");
        std::abort();
    }
    FuzzRunTimed(a_pData, a_unSize, [&] {
        if (const char* strBroken = HpackFuzzOneInput(a_pData, a_unSize)) {
            std::fprintf(stderr, "hpack: broken rule: %s\n", strBroken);
            std::abort();
        }
    });
    return 0;
}
