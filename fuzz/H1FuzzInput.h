// One input of the request-head fuzz target, shared with the unit test that
// replays the corpus: the bytes are scanned for the end of a head whole, split
// in two and byte by byte (the outcomes must agree); a complete head is parsed
// into a request block, which is then reset (nothing may be left allocated);
// the bytes are also decoded as a chunked body, whole and byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>

struct MCB;

// The HTTP core's tables for parsing without a running HTTP layer.
void H1FuzzUseCore(MCB* a_pMCB);
void H1FuzzOneInput(const uint8_t* a_pData, size_t a_unSize);
