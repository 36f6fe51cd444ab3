// Shared by the Stream service's own files only.
#pragma once

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Stream.h"

constexpr HRESULT32 STRM_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_STREAM); }
constexpr HRESULT32 STRM_OK = HRLN_RESULT(ST_OK, MODULE_STREAM);

// The MCB the service was started with (the core's while it is up).
MCB* HRLN_STRM_GetMCB();
// Copies a number between memory and a stream's bytes, reversed when the orders differ.
void HRLN_STRM_CopyNumber(const STRM* a_pStream, void* a_pvDst, const void* a_pvSrc, uint32_t a_unSize);
// Buffers of the Mem service.
void* HRLN_STRM_MemNew(uint32_t a_unSize);
void HRLN_STRM_MemFree(void* a_pvBlock);

// Writes are refused on read-only streams and while a NUL stands behind the data.
#define HRLN_STRM_GUARD_WRITABLE(pStream)                                                   \
    do {                                                                                    \
        if (((pStream)->byFlags & (HRLN_STRM_FLAG_READ_ONLY | HRLN_STRM_FLAG_CSTRING)) != 0) { \
            HRLN_BAILOUT(HRLN_LVL_WARNING, STRM_RESULT(ST_READ_ONLY), "Write access to read-only stream.\n"); \
            return STRM_RESULT(ST_READ_ONLY);                                               \
        }                                                                                   \
    } while (0)

// Numbers and byte formats need both byte orders set.
#define HRLN_STRM_GUARD_ENDIAN(pStream, what)                                               \
    do {                                                                                    \
        if ((pStream)->byStreamEndian == HRLN_ENDIAN_NO_ENDIAN) {                           \
            HRLN_BAILOUT(HRLN_LVL_WARNING, STRM_RESULT(ST_NOT_INITIALIZED),                 \
                         "( pStream->byStreamEndian == HRLN_ENDIAN_NO_ENDIAN ) was TRUE:\n    " what "\n"); \
            return STRM_RESULT(ST_NOT_INITIALIZED);                                         \
        }                                                                                   \
    } while (0)
