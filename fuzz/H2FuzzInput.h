// One input of the HTTP/2 fuzz targets, shared with the unit test that replays
// their corpora. Each answers null when every rule held, else the rule broken.
//
// hpack: the first byte picks the arena size, then blocks of [length byte,
// block] are decoded in order on one decoder; every block that decodes whole
// is encoded again as a response and must decode to the same fields.
// h2frames: the bytes go to a real connection (behind the client preface) as
// its socket's input, with a request layer that answers streams; at the end
// the connection is deleted and every stream must be back in the pool, and
// what the server wrote must be whole frames.
#pragma once

#include <cstddef>
#include <cstdint>

// Builds the Huffman coder and starts HPACK with the default lists (once; the
// core must be up).
bool H2FuzzSetUp();
const char* HpackFuzzOneInput(const uint8_t* a_pData, size_t a_unSize);
const char* H2FrameFuzzOneInput(const uint8_t* a_pData, size_t a_unSize);
