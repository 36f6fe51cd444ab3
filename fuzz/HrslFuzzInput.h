// One input of the template compiler's fuzz target, shared with the unit test
// that replays the corpus. The first byte chooses: bit 0 set, the rest is a
// compiled stream for the loader; else the rest is a page source, compiled at
// the log level of bits 1-3 with the file type of bits 4-5, and what compiles
// is loaded again.
#pragma once

#include <cstddef>
#include <cstdint>

// False when a page that compiled does not load: the writer wrote what the
// reader refuses.
bool HrslFuzzOneInput(const uint8_t* a_pData, size_t a_unSize);
