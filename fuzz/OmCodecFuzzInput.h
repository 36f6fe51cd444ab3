// One input of the object-model decoder's fuzz target, shared with the unit
// tests (which also feed their own byte vectors through OmDecodeBytes): the
// first byte chooses the type mode, the length prefix, the named type and
// how the bytes are cut into stream chunks; the rest is decoded, and what
// decodes is encoded and decoded again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

// Decodes the bytes from a stream source: with a_unChunk 0 the stream holds
// them from the start (one chunk), otherwise its producer hands them over
// a_unChunk bytes at a time.
HRESULT32 OmDecodeBytes(const HRLN_OMUTILS_IF* a_om, const HRLN_STREAM_IF* a_strm, const uint8_t* a_pData, size_t a_unSize,
                        uint32_t a_unMode, uint32_t a_unFlags, uint32_t a_unDataType, uint32_t a_unChunk,
                        HRLN_OMU_VALUE* a_pValue);

// False when a value that decoded and encoded again does not decode again:
// the writer wrote what the reader refuses.
bool OmCodecFuzzOneInput(const HRLN_OMUTILS_IF* a_om, const HRLN_STREAM_IF* a_strm, const uint8_t* a_pData, size_t a_unSize);
