// The byte-level codecs of HTTP/1 requests, apart from any connection state:
// the scanner that finds the end of a request head while its bytes arrive
// (and checks the method's shape on the way), the decoder of the chunk-size
// lines of a chunked request body, and the method table. Both state machines
// resume where the last call stopped, so the bytes may come in any pieces.
#pragma once

#include <cstdint>

#include "harlune/Core/HarluneCore/HrlnTypes.h"

// ---- request head ----------------------------------------------------------------
constexpr uint32_t HRLN_H1_MAX_HEAD = 8192;    // head with its final empty line
constexpr uint32_t HRLN_H1_MAX_METHOD_SHAPE = 10;  // longest method the read path lets through

enum HRLN_H1_SCAN_RESULT : uint32_t {
    HRLN_H1_SCAN_MORE,          // the end of the head has not arrived
    HRLN_H1_SCAN_DONE,          // unHeadLength holds the head's length
    HRLN_H1_SCAN_METHOD_LONG,   // a method longer than 10 characters
    HRLN_H1_SCAN_METHOD_CHARS,  // a method with characters other than A-Z
    HRLN_H1_SCAN_TOO_LONG,      // a head above 8192 bytes
};

struct HRLN_H1_SCAN {
    uint32_t unScanned;     // bytes looked at so far
    uint32_t unMethodLen;   // characters of the method so far
    uint32_t unHeadLength;  // when done
    uint8_t byMatched;      // bytes of "\r\n\r\n" matched at the end of the scanned bytes
    uint8_t bMethodEnded;   // the space behind the method was seen
    uint8_t bMethodBadChar;
};

// Looks at the held bytes (the first a_unHeld bytes of the head so far, of
// which the first unScanned were seen before). The method's shape is checked
// while a_bCheckMethod is set, once more than 3 bytes are held. A scan that
// needs more keeps its place: call again when more bytes are held.
HRLN_H1_SCAN_RESULT HRLN_H1_ScanHead(HRLN_H1_SCAN* a_pScan, const char* a_pBytes, uint32_t a_unHeld, bool a_bCheckMethod);

// ---- chunked request body ----------------------------------------------------------
constexpr uint32_t HRLN_H1_CHUNK_LINE_MAX = 100;

enum HRLN_H1_CHUNK_RESULT : uint32_t {
    HRLN_H1_CHUNK_MORE,           // the line is not complete: feed more bytes
    HRLN_H1_CHUNK_SIZE,           // a chunk of unSize bytes follows
    HRLN_H1_CHUNK_END,            // the final chunk and its empty line: the body is complete
    HRLN_H1_CHUNK_INVALID,        // "Invalid chunk encoding."
    HRLN_H1_CHUNK_INVALID_FINAL,  // "Invalid final chunk encoding."
    HRLN_H1_CHUNK_MISSED_CRLF,    // a chunk's data not followed by CRLF
    HRLN_H1_CHUNK_EXTRA_CRLF,     // a CRLF before the first chunk
    HRLN_H1_CHUNK_UNDECODABLE,    // no size, or one above 32 bits
    HRLN_H1_CHUNK_BAD_TRAILER,    // a trailer section that is no list of field lines, or too long
};

// The trailer fields behind the final chunk are read and dropped; their
// section is bounded as a head is.
constexpr uint32_t HRLN_H1_MAX_TRAILERS = HRLN_H1_MAX_HEAD;

struct HRLN_H1_CHUNK {
    char strLine[HRLN_H1_CHUNK_LINE_MAX];
    uint32_t unLineLength;
    uint32_t unSize;            // of the chunk just announced
    uint32_t unExtension;       // offset of the extension in strLine (behind ';'), 0 when none
    uint8_t bSeen;              // a chunk was announced: the next line begins with CRLF
    uint8_t bFinal;             // the final chunk was announced: trailer lines and an empty line follow
    uint8_t byTrailerState;     // where in a trailer line the bytes so far end
    uint8_t bDone;
    uint32_t unTrailerBytes;
};

// Feeds bytes of the body behind the last chunk's data; takes at most what the
// current line needs (*a_punTaken), so the data after a size line stays unread.
// Every line ends with CRLF: a lone CR or LF, in a size line, its extension or
// a trailer line, is refused (a peer that ends lines at either would read
// another body than we do).
HRLN_H1_CHUNK_RESULT HRLN_H1_ChunkFeed(HRLN_H1_CHUNK* a_pChunk, const char* a_pBytes, uint32_t a_unLength,
                                       uint32_t* a_punTaken);
// The extension of the chunk just announced, empty when it has none.
const char* HRLN_H1_ChunkExtension(const HRLN_H1_CHUNK* a_pChunk);

// ---- request header names -------------------------------------------------------------
enum HRLN_HTTP_HEADER_ID : uint8_t;
// The id of a known request header name (ASCII case ignored), HRLN_HDR_OTHER
// for any other name.
HRLN_HTTP_HEADER_ID HRLN_HTTP_ClassifyHeader(const char* a_pName, uint32_t a_unLength);

// ---- methods -----------------------------------------------------------------------
// The code of a method name (HRLN_HTTP_Method), 0 when it is not in the table.
uint32_t HRLN_HTTP_LookupMethod(const char* a_strName, uint32_t a_unLength);
// The method name of a code, null for none.
const char* HRLN_HTTP_MethodName(uint32_t a_unMethod);
