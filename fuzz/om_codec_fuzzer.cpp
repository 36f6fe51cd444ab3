// libFuzzer target of the object model's decoder: values, arrays, identifiers
// and the chunked stream source on arbitrary bytes; what decodes must encode
// and decode again.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzRun.h"
#include "fuzz/OmCodecFuzzInput.h"
#include "harlune/Core/Services/XML/tool/XmlToolCore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_unSize)
{
    // The XML tool's core brings the object model up; it stays for the whole run.
    static XmlToolCore s_core(HRLN_LVL_FATAL);
    static const bool s_bStarted = (FuzzRunStart("omcodec"), true);
    static const HRLN_OMUTILS_IF* s_om = nullptr;
    if (s_om == nullptr && s_bStarted && s_core.Up()) {
        HRLN_LookUp(HRLN_g_pMCB, "OMUtils", &s_om);
    }
    if (s_om != nullptr) {
        FuzzRunTimed(a_pData, a_unSize, [&] {
            if (!OmCodecFuzzOneInput(s_om, HRLN_g_pMCB->pStream, a_pData, a_unSize)) {
                __builtin_trap();  // the writer wrote what the reader refuses
            }
        });
    }
    return 0;
}
