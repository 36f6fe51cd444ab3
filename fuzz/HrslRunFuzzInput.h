// One input of the template interpreter's fuzz target, shared with the unit
// test that replays the corpus. The first byte chooses: bit 0 set, the rest is
// a compiled stream, loaded and run when the loader takes it; else the rest is
// a page source, compiled and run as a scriptlet. Bits 1-2 choose the run-time
// message level. Every run has a small instruction budget, so loops end.
#pragma once

#include <cstddef>
#include <cstdint>

void HrslRunFuzzOneInput(const uint8_t* a_pData, size_t a_unSize);
