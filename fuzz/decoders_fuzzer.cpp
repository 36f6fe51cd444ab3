// libFuzzer target of the decoders that see request bytes: time texts, URL and
// entity decoding, the Escaper's tables, Base64 and UTF-8, location paths over a
// fixed document (see DecoderFuzzInput.h). A broken rule stops the run like a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/DecoderFuzzInput.h"
#include "fuzz/FuzzRun.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Core/Services/XML/tool/XmlToolCore.h"
#include "harlune/Packages/Base64/Base64.h"
#include "harlune/Packages/Convert/Convert.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

namespace {

// The XML tool's core with the conversion and Base64 services on top; up for
// the whole run.
struct DecoderCore {
    XmlToolCore core{HRLN_LVL_FATAL};
    DecoderFuzzServices services{};
    bool bUp = false;

    DecoderCore()
    {
        MCB* pMCB = HRLN_g_pMCB;
        bUp = core.Up() && !HRLN_IS_ERROR(InitializeConvSrvc("ConvSrvc", pMCB, 0, nullptr)) &&
              !HRLN_IS_ERROR(HRLN_Base64_Initialize("HRLN_Base64", pMCB, 0, nullptr)) &&
              !HRLN_IS_ERROR(HRLN_LookUp(pMCB, "ConvSrvc", &services.pConv)) &&
              !HRLN_IS_ERROR(HRLN_LookUp(pMCB, "OMUtils", &services.pOm));
        services.pXml = core.Xml();
        services.pTimer = pMCB != nullptr ? pMCB->pTimer : nullptr;
        bUp = bUp && services.pTimer != nullptr;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_unSize)
{
    static DecoderCore s_core;
    static const bool s_bStarted = (FuzzRunStart("decoders"), true);
    if (!s_bStarted || !s_core.bUp) {
        std::fprintf(stderr, "decoders: the core did not start\n");
        std::abort();
    }
    FuzzRunTimed(a_pData, a_unSize, [&] {
        if (const char* strBroken = DecoderFuzzOneInput(s_core.services, a_pData, a_unSize)) {
            std::fprintf(stderr, "decoders: broken rule: %s\n", strBroken);
            std::abort();
        }
    });
    return 0;
}
