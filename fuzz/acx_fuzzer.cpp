// libFuzzer target of the ACX reader (see AcxFuzzInput.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/AcxFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_unSize)
{
    AcxFuzzOneInput(a_pData, a_unSize);
    return 0;
}
