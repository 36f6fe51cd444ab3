// One input of the HTTP/2 fuzz targets, shared with the unit test that replays
// their corpora. Each answers null when every rule held, else the rule broken.
//
// hpack: the first byte picks the arena size, then blocks of [length byte,
// block] are decoded in order on one decoder; every block that decodes whole
// is encoded again as a response and must decode to the same fields.
// h2frames: the bytes are read as frames as a connection reads them (size
// limit, layout rules, SETTINGS entries, header blocks collected over
// CONTINUATION and decoded).
#pragma once

#include <cstddef>
#include <cstdint>

// Builds the Huffman coder and starts HPACK with the default lists (once; the
// core must be up).
bool H2FuzzSetUp();
const char* HpackFuzzOneInput(const uint8_t* a_pData, size_t a_unSize);
const char* H2FrameFuzzOneInput(const uint8_t* a_pData, size_t a_unSize);
