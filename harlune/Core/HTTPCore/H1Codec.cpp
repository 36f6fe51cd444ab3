// Head scanner, chunk-size decoder and method table (see H1Codec.h).
#include "harlune/Core/HTTPCore/H1Codec.h"

#include <array>
#include <cstring>
#include <iterator>

#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"

namespace {

constexpr char END_OF_HEAD[] = "\r\n\r\n";

struct METHOD_ROW {
    const char* strName;
    uint32_t unLength;
    uint32_t unCode;
};

// Searched in this order.
constexpr METHOD_ROW METHODS[] = {
    {"GET", 3, HRLN_HTTP_METHOD_GET},
    {"HEAD", 4, HRLN_HTTP_METHOD_HEAD},
    {"POST", 4, HRLN_HTTP_METHOD_POST},
    {"PUT", 3, HRLN_HTTP_METHOD_PUT},
    {"DELETE", 6, HRLN_HTTP_METHOD_DELETE},
    {"OPTIONS", 7, HRLN_HTTP_METHOD_OPTIONS},
    {"PROPFIND", 8, HRLN_HTTP_METHOD_PROPFIND},
    {"PROPPATCH", 9, HRLN_HTTP_METHOD_PROPPATCH},
    {"MKCOL", 5, HRLN_HTTP_METHOD_MKCOL},
    {"COPY", 4, HRLN_HTTP_METHOD_COPY},
    {"MOVE", 4, HRLN_HTTP_METHOD_MOVE},
    {"LOCK", 4, HRLN_HTTP_METHOD_LOCK},
    {"UNLOCK", 6, HRLN_HTTP_METHOD_UNLOCK},
    {"PATCH", 5, HRLN_HTTP_METHOD_PATCH},
    {"INDIRECT_ACCESS", 15, HRLN_HTTP_METHOD_INDIRECT_ACCESS},
};

struct HEADER_ROW {
    const char* strName;  // lower case
    uint32_t unLength;
    HRLN_HTTP_HEADER_ID eId;
};

// Sorted by length, so a name is compared only with the rows of its length.
constexpr HEADER_ROW KNOWN_HEADERS[] = {
    {"te", 2, HRLN_HDR_TE},
    {"via", 3, HRLN_HDR_VIA},
    {"host", 4, HRLN_HDR_HOST},
    {"vary", 4, HRLN_HDR_VARY},
    {"accept", 6, HRLN_HDR_ACCEPT},
    {"cookie", 6, HRLN_HDR_COOKIE},
    {"expect", 6, HRLN_HDR_EXPECT},
    {"origin", 6, HRLN_HDR_ORIGIN},
    {"pragma", 6, HRLN_HDR_PRAGMA},
    {"referer", 7, HRLN_HDR_REFERER},
    {"trailer", 7, HRLN_HDR_TRAILER},
    {"upgrade", 7, HRLN_HDR_UPGRADE},
    {"warning", 7, HRLN_HDR_WARNING},
    {"if-match", 8, HRLN_HDR_IF_MATCH},
    {"set-cookie", 10, HRLN_HDR_SET_COOKIE},
    {"connection", 10, HRLN_HDR_CONNECTION},
    {"content-type", 12, HRLN_HDR_CONTENT_TYPE},
    {"accept-ranges", 13, HRLN_HDR_ACCEPT_RANGES},
    {"cache-control", 13, HRLN_HDR_CACHE_CONTROL},
    {"if-none-match", 13, HRLN_HDR_IF_NONE_MATCH},
    {"content-length", 14, HRLN_HDR_CONTENT_LENGTH},
    {"accept-charset", 14, HRLN_HDR_ACCEPT_CHARSET},
    {"sec-fetch-site", 14, HRLN_HDR_SEC_FETCH_SITE},
    {"accept-encoding", 15, HRLN_HDR_ACCEPT_ENCODING},
    {"accept-language", 15, HRLN_HDR_ACCEPT_LANGUAGE},
    {"content-encoding", 16, HRLN_HDR_CONTENT_ENCODING},
    {"content-language", 16, HRLN_HDR_CONTENT_LANGUAGE},
    {"www-authenticate", 16, HRLN_HDR_WWW_AUTHENTICATE},
    {"transfer-encoding", 17, HRLN_HDR_TRANSFER_ENCODING},
    {"proxy-authenticate", 18, HRLN_HDR_PROXY_AUTHENTICATE},
};
static_assert(std::size(KNOWN_HEADERS) == HRLN_HDR_KNOWN_COUNT, "every known header has its row");
constexpr uint32_t LONGEST_KNOWN_HEADER = 18;

// Per name length, the first row of that length (rows of a length end where the next length's begin).
constexpr std::array<uint8_t, LONGEST_KNOWN_HEADER + 2> MakeHeaderRowsByLength()
{
    std::array<uint8_t, LONGEST_KNOWN_HEADER + 2> a{};
    for (uint32_t unLength = 0; unLength <= LONGEST_KNOWN_HEADER + 1; ++unLength) {
        uint8_t unRow = 0;
        while (unRow < std::size(KNOWN_HEADERS) && KNOWN_HEADERS[unRow].unLength < unLength) {
            ++unRow;
        }
        a[unLength] = unRow;
    }
    return a;
}
constexpr std::array<uint8_t, LONGEST_KNOWN_HEADER + 2> HEADER_ROWS_BY_LENGTH = MakeHeaderRowsByLength();

// A size line's text (CRLF in front and behind taken off) as a 32-bit size.
bool ChunkSize(const char* a_pText, uint32_t a_unLength, uint32_t* a_punSize)
{
    if (a_unLength == 0) {
        return false;
    }
    uint64_t ullSize = 0;
    for (uint32_t i = 0; i < a_unLength; ++i) {
        const int8_t nDigit = HRLN_g_aHexValue[static_cast<unsigned char>(a_pText[i])];
        if (nDigit < 0) {
            return false;
        }
        ullSize = ullSize * 16 + static_cast<uint64_t>(nDigit);
        if (ullSize > 0xFFFFFFFFu) {
            return false;  // no wrap into a smaller size that would desynchronise the body
        }
    }
    *a_punSize = static_cast<uint32_t>(ullSize);
    return true;
}

// Where a trailer line's bytes so far end.
enum H1_TRAILER_STATE : uint8_t {
    TRAILER_LINE_START,  // the first byte of a line: a name, or the CR of the empty line
    TRAILER_NAME,
    TRAILER_VALUE,
    TRAILER_CR,          // behind the CR of a field line
    TRAILER_EMPTY_CR,    // behind the CR of the empty line that ends the body
};

// One byte of the trailer section behind the final chunk: field lines
// ("token:value" CRLF, a value of the bytes a head's value may hold) up to
// the empty line.
// The fields are dropped: no application reads them.
HRLN_H1_CHUNK_RESULT TrailerStep(HRLN_H1_CHUNK* a_pChunk, char a_ch)
{
    if (++a_pChunk->unTrailerBytes > HRLN_H1_MAX_TRAILERS) {
        return HRLN_H1_CHUNK_BAD_TRAILER;
    }
    uint8_t& byState = a_pChunk->byTrailerState;
    switch (byState) {
    case TRAILER_LINE_START:
        if (a_ch == '\r') {
            byState = TRAILER_EMPTY_CR;
            return HRLN_H1_CHUNK_MORE;
        }
        if (a_ch == '\n') {
            return HRLN_H1_CHUNK_INVALID_FINAL;
        }
        byState = TRAILER_NAME;
        return HRLN_IsTokenChar(a_ch) ? HRLN_H1_CHUNK_MORE : HRLN_H1_CHUNK_BAD_TRAILER;
    case TRAILER_NAME:
        if (a_ch == ':') {
            byState = TRAILER_VALUE;
            return HRLN_H1_CHUNK_MORE;
        }
        return HRLN_IsTokenChar(a_ch) ? HRLN_H1_CHUNK_MORE : HRLN_H1_CHUNK_BAD_TRAILER;
    case TRAILER_VALUE:
        if (a_ch == '\r') {
            byState = TRAILER_CR;
            return HRLN_H1_CHUNK_MORE;
        }
        return HRLN_IsFieldValueChar(a_ch) ? HRLN_H1_CHUNK_MORE : HRLN_H1_CHUNK_BAD_TRAILER;
    case TRAILER_CR:
        byState = TRAILER_LINE_START;
        return a_ch == '\n' ? HRLN_H1_CHUNK_MORE : HRLN_H1_CHUNK_BAD_TRAILER;
    default:
        if (a_ch != '\n') {
            return HRLN_H1_CHUNK_INVALID_FINAL;
        }
        a_pChunk->bDone = 1;
        return HRLN_H1_CHUNK_END;
    }
}

}  // namespace

HRLN_H1_SCAN_RESULT HRLN_H1_ScanHead(HRLN_H1_SCAN* a_pScan, const char* a_pBytes, uint32_t a_unHeld, bool a_bCheckMethod)
{
    // The state in locals while scanning: stores through the record would have
    // to be read back after every byte (the bytes may alias it).
    uint32_t i = a_pScan->unScanned;
    uint8_t byMatched = a_pScan->byMatched;
    if (!a_pScan->bMethodEnded && byMatched < 4) {
        for (; i < a_unHeld; ++i) {
            const char ch = a_pBytes[i];
            if (ch == ' ') {
                a_pScan->bMethodEnded = 1;
                break;
            }
            ++a_pScan->unMethodLen;
            if (ch < 'A' || ch > 'Z') {
                a_pScan->bMethodBadChar = 1;
            }
            byMatched = ch == END_OF_HEAD[byMatched] ? static_cast<uint8_t>(byMatched + 1) : (ch == '\r' ? 1 : 0);
            if (byMatched == 4) {
                ++i;
                break;
            }
        }
    }
    for (; i < a_unHeld && byMatched < 4; ++i) {
        const char ch = a_pBytes[i];
        byMatched = ch == END_OF_HEAD[byMatched] ? static_cast<uint8_t>(byMatched + 1) : (ch == '\r' ? 1 : 0);
    }
    a_pScan->byMatched = byMatched;
    a_pScan->unScanned = i;
    if (a_bCheckMethod && a_unHeld > 3) {
        if (a_pScan->unMethodLen > HRLN_H1_MAX_METHOD_SHAPE) {
            return HRLN_H1_SCAN_METHOD_LONG;
        }
        if (a_pScan->bMethodBadChar) {
            return HRLN_H1_SCAN_METHOD_CHARS;
        }
    }
    const uint32_t unLength = a_pScan->byMatched == 4 ? i : a_unHeld;
    if (unLength > HRLN_H1_MAX_HEAD) {
        return HRLN_H1_SCAN_TOO_LONG;
    }
    if (a_pScan->byMatched < 4) {
        return HRLN_H1_SCAN_MORE;
    }
    a_pScan->unHeadLength = unLength;
    return HRLN_H1_SCAN_DONE;
}

HRLN_H1_CHUNK_RESULT HRLN_H1_ChunkFeed(HRLN_H1_CHUNK* a_pChunk, const char* a_pBytes, uint32_t a_unLength,
                                       uint32_t* a_punTaken)
{
    *a_punTaken = 0;
    if (a_pChunk->bDone) {
        return HRLN_H1_CHUNK_END;
    }
    for (uint32_t i = 0; i < a_unLength; ++i) {
        const char ch = a_pBytes[i];
        *a_punTaken = i + 1;
        if (a_pChunk->bFinal) {
            const HRLN_H1_CHUNK_RESULT step = TrailerStep(a_pChunk, ch);
            if (step != HRLN_H1_CHUNK_MORE) {
                return step;
            }
            continue;
        }
        if (a_pChunk->unLineLength == 0) {
            a_pChunk->unExtension = 0;  // the last chunk's extension is read by now
        }
        if (a_pChunk->unLineLength >= HRLN_H1_CHUNK_LINE_MAX - 1) {
            return HRLN_H1_CHUNK_INVALID;
        }
        char* strLine = a_pChunk->strLine;
        const bool bAfterCr = a_pChunk->unLineLength > 0 && strLine[a_pChunk->unLineLength - 1] == '\r';
        if ((ch == '\n') != bAfterCr) {
            return HRLN_H1_CHUNK_INVALID;  // a lone CR or LF
        }
        const bool bInExtension = a_pChunk->unExtension != 0;
        if (!bInExtension && ch == ';') {
            a_pChunk->unExtension = a_pChunk->unLineLength + 1;
        } else if (!bInExtension && ch != '\r' && ch != '\n' && !HRLN_IsHexDigit(ch)) {
            return HRLN_H1_CHUNK_INVALID;
        }
        strLine[a_pChunk->unLineLength++] = ch;
        strLine[a_pChunk->unLineLength] = '\0';
        const uint32_t unLen = a_pChunk->unLineLength;
        if (ch != '\n' || unLen < 2 || strLine[unLen - 2] != '\r') {
            continue;
        }
        // A CRLF: the one that ends the previous chunk's data, or the end of the size line.
        const bool bLeadingCrlf = strLine[0] == '\r' && strLine[1] == '\n';
        if (unLen == 2) {
            if (!a_pChunk->bSeen) {
                return HRLN_H1_CHUNK_EXTRA_CRLF;
            }
            continue;
        }
        if (a_pChunk->bSeen != (bLeadingCrlf ? 1 : 0)) {
            return a_pChunk->bSeen ? HRLN_H1_CHUNK_MISSED_CRLF : HRLN_H1_CHUNK_EXTRA_CRLF;
        }
        const uint32_t unStart = bLeadingCrlf ? 2 : 0;
        const uint32_t unSizeEnd = a_pChunk->unExtension != 0 ? a_pChunk->unExtension - 1 : unLen - 2;
        if (a_pChunk->unExtension != 0) {
            strLine[unLen - 2] = '\0';  // the extension ends before the CRLF
        }
        if (unSizeEnd < unStart || !ChunkSize(strLine + unStart, unSizeEnd - unStart, &a_pChunk->unSize)) {
            return HRLN_H1_CHUNK_UNDECODABLE;
        }
        a_pChunk->unLineLength = 0;
        a_pChunk->bSeen = 1;
        if (a_pChunk->unSize == 0) {
            a_pChunk->bFinal = 1;
            continue;
        }
        return HRLN_H1_CHUNK_SIZE;
    }
    return HRLN_H1_CHUNK_MORE;
}

const char* HRLN_H1_ChunkExtension(const HRLN_H1_CHUNK* a_pChunk)
{
    return a_pChunk->unExtension != 0 ? a_pChunk->strLine + a_pChunk->unExtension : "";
}

HRLN_HTTP_HEADER_ID HRLN_HTTP_ClassifyHeader(const char* a_pName, uint32_t a_unLength)
{
    if (a_unLength > LONGEST_KNOWN_HEADER) {
        return HRLN_HDR_OTHER;
    }
    for (uint32_t unRow = HEADER_ROWS_BY_LENGTH[a_unLength]; unRow < HEADER_ROWS_BY_LENGTH[a_unLength + 1]; ++unRow) {
        const char* strName = KNOWN_HEADERS[unRow].strName;
        uint32_t i = 0;
        while (i < a_unLength && HRLN_AsciiLower(a_pName[i]) == strName[i]) {
            ++i;
        }
        if (i == a_unLength) {
            return KNOWN_HEADERS[unRow].eId;
        }
    }
    return HRLN_HDR_OTHER;
}

uint32_t HRLN_HTTP_LookupMethod(const char* a_strName, uint32_t a_unLength)
{
    if (a_strName == nullptr) {
        return HRLN_HTTP_METHOD_NONE;
    }
    for (const METHOD_ROW& row : METHODS) {
        if (row.unLength == a_unLength && std::memcmp(row.strName, a_strName, a_unLength) == 0) {
            return row.unCode;
        }
    }
    return HRLN_HTTP_METHOD_NONE;
}

const char* HRLN_HTTP_MethodName(uint32_t a_unMethod)
{
    for (const METHOD_ROW& row : METHODS) {
        if (row.unCode == a_unMethod) {
            return row.strName;
        }
    }
    return nullptr;
}
