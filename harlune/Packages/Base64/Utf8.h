// UTF-8 codec of the library: single code points and whole strings of 16-bit
// characters. Plain functions, no service table; results carry module id 0x0003.
#pragma once

#include <cstddef>

#include "harlune/Core/HarluneCore/HrlnTypes.h"

// Writes the UTF-8 sequence of one code point (surrogates included) into the
// buffer; *a_punBufferSize is its size in and the sequence length out.
HRESULT32 HRLN_UTF8_FromCodepoint(uint32_t a_unCodepoint, uint32_t* a_punBufferSize, uint8_t* a_pbyBuffer);
// Decodes one well-formed sequence (RFC 3629) of at most a_unLength bytes and
// advances *a_ppstrUtf8Text past it; a malformed one leaves the pointer.
HRESULT32 HRLN_UTF8_ToCodepoint(const char** a_ppstrUtf8Text, size_t a_unLength, uint32_t* a_punCP);
// As HRLN_UTF8_ToCodepoint, for code points below 0x10000 only.
HRESULT32 HRLN_UTF8_ToWidechar(const char** a_ppstrUtf8Text, size_t a_unLength, uint16_t* a_pwChar);
// Decodes a whole text into at most a_unCharacters 16-bit characters plus a
// terminator (the buffer holds a_unCharacters + 1 units). 0, or -1 with an
// empty buffer when the text is malformed or does not fit.
int32_t HRLN_UTF8_ToWidecharString(HRLN_STRARG a_strUtf8Text, uint32_t a_unCharacters, uint16_t* a_pwBuffer);
// Encodes a NUL-terminated 16-bit text unit by unit into NUL-terminated UTF-8;
// 0x604C0003 when the buffer ran out with units left.
HRESULT32 HRLN_UTF8_FromWidecharString(const uint16_t* a_wstrUnicodeText, uint32_t a_unBufferSize, char* a_strUTF8CodeText);
