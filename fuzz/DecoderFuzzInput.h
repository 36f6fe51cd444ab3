// One input of the decoders fuzz target, shared with the unit test that replays
// its corpus. The first byte picks the decoder, the rest is its text:
//   'd' HTTP dates          'i' ISO 8601 texts     'p' durations ("10m")
//   'u' URL paths           'e' entities           't' every Escaper table
//   'b' Base64              '8' UTF-8              'x' location paths
//   'f' bracket matching    'g' GUID and hex texts
// (any other first byte picks one of them by its value). Besides running clean,
// each decoder keeps a rule that later code relies on, such as "a decoded text
// is valid UTF-8 without NUL" or "encoding then decoding gives the text back".
#pragma once

#include <cstddef>
#include <cstdint>

struct HRLN_XML_IF;
struct HRLN_CONVSRVC_IF;
struct HRLN_TIMER_IF;
struct HRLN_OMUTILS_IF;

struct DecoderFuzzServices {
    const HRLN_XML_IF* pXml;
    const HRLN_CONVSRVC_IF* pConv;
    const HRLN_TIMER_IF* pTimer;
    const HRLN_OMUTILS_IF* pOm;
};

// Null, or the rule the input broke.
const char* DecoderFuzzOneInput(const DecoderFuzzServices& a_services, const uint8_t* a_pData, size_t a_unSize);
