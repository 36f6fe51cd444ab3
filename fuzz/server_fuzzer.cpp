// libFuzzer targets that feed a client's bytes through the whole server as it
// runs (see ServerFuzzInput.h); built once per target with SERVER_FUZZ_TARGET
// and SERVER_FUZZ_NAME.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzRun.h"
#include "fuzz/ServerFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_unSize)
{
    // Up for the whole run; each input's connection ends before the next.
    static const bool s_bUp = ServerFuzzStart();
    static const bool s_bStarted = (FuzzRunStart(SERVER_FUZZ_NAME), true);
    if (s_bUp && s_bStarted) {
        FuzzRunTimed(a_pData, a_unSize, [&] { ServerFuzzOneInput(ServerFuzzTarget::SERVER_FUZZ_TARGET, a_pData, a_unSize); });
    }
    return 0;
}
