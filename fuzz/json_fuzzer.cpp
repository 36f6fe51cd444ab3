// libFuzzer target of the JSON services: parser, serialiser, typed access,
// relative pointers, the streaming writer and schema compilation and
// validation on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzRun.h"
#include "fuzz/JsonFuzzInput.h"
#include "harlune/Packages/JSON/tool/JsonToolCore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_unSize)
{
    // Up for the whole run; every input frees what it made.
    static JsonToolCore s_core(HRLN_LVL_FATAL);
    static const bool s_bStarted = (FuzzRunStart("json"), true);
    if (s_bStarted && s_core.Up()) {
        FuzzRunTimed(a_pData, a_unSize, [&] { JsonFuzzOneInput(s_core.Json(), s_core.Schema(), a_pData, a_unSize); });
    }
    return 0;
}
