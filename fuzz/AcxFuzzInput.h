// One fuzz input through the ACX reader: the event dump with skips and stops
// chosen by the tags, and the parameter-description handler through a
// one-block window. Shared by the fuzz target and the corpus test.
#pragma once

#include <cstddef>
#include <cstdint>

void AcxFuzzOneInput(const uint8_t* a_pData, size_t a_unSize);
