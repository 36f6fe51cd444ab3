// libFuzzer target of the HTTP/1 request head: the end-of-head scanner, the
// head parser and the chunk-size decoder on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzRun.h"
#include "fuzz/H1FuzzInput.h"
#include "harlune/Core/HarluneCore/CoreServices.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/McbCore.h"

namespace {

void Silent(const char*, int32_t, void*) {}

bool StartCore()
{
    HRLN_MCB_InitFirstPart(Silent, nullptr, HRLN_LVL_FATAL);
    MCB* pMCB = HRLN_MCB_Build();
    if (pMCB == nullptr || HRLN_IS_ERROR(HRLN_CORE_StartCoreServices(pMCB))) {
        return false;
    }
    H1FuzzUseCore(pMCB);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_unSize)
{
    // Up for the whole run; every input frees what it made.
    static const bool s_bUp = StartCore();
    static const bool s_bStarted = (FuzzRunStart("h1"), true);
    if (s_bUp && s_bStarted) {
        FuzzRunTimed(a_pData, a_unSize, [&] { H1FuzzOneInput(a_pData, a_unSize); });
    }
    return 0;
}
