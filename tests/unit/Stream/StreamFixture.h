// Helpers shared by the stream tests.
#pragma once

#include <string>

#include "harlune/Core/HarluneCore/Stream.h"

inline std::string Bytes(const STRM& a_s)
{
    return std::string(a_s.strStream ? a_s.strStream : "", a_s.unStreamSize);
}

// A stream in the given orders, freed at the end of the test.
struct Strm : STRM {
    explicit Strm(uint8_t a_byStream = HRLN_ENDIAN_HOST, uint8_t a_byHost = HRLN_ENDIAN_HOST)
    {
        HRLN_STRM_InitStreamEx(this, a_byStream, a_byHost);
    }
    ~Strm() { HRLN_STRM_FreeStream(this); }
    Strm(const Strm&) = delete;
    Strm& operator=(const Strm&) = delete;
};
