// The HTTP/1 request head parser: a complete head, in place in the receive
// buffer, into the fields of the request block. Every line is scanned as
// counted text; names and values stay where they lie (counted views), so the
// header lines remain as received. Only the method and the target get a NUL
// behind them, since the request block hands them out as C strings.
#include <cstring>

#include "harlune/Core/HTTPCore/HttpInternal.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"

namespace {

constexpr HRESULT32 MALFORMED = ECB_RESULT(ST_MALFORMED);
constexpr HRESULT32 BAD_REQUEST = ECB_RESULT(ST_MALFORMED_REQUEST);

constexpr char HOST_CHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789[].:-_~";

constexpr std::array<bool, 256> MakeHostChars()
{
    std::array<bool, 256> a{};
    for (const char* p = HOST_CHARS; *p != '\0'; ++p) {
        a[static_cast<unsigned char>(*p)] = true;
    }
    return a;
}
constexpr std::array<bool, 256> HOST_CHAR = MakeHostChars();

bool NameIs(const MSTR& a_mstrName, const char* a_strName, uint32_t a_unLength)
{
    return a_mstrName.unLength == a_unLength && HRLN_strnicmp(a_mstrName.strContent, a_strName, a_unLength) == 0;
}

bool ValueIs(const HRLN_HTTP_HEADER* a_pHeader, const char* a_strValue)
{
    const uint32_t unLength = static_cast<uint32_t>(std::strlen(a_strValue));
    return a_pHeader != nullptr && a_pHeader->mstrValue.unLength == unLength &&
           HRLN_strnicmp(a_pHeader->mstrValue.strContent, a_strValue, unLength) == 0;
}

bool ValueContains(const HRLN_HTTP_HEADER* a_pHeader, const char* a_strWord)
{
    return a_pHeader != nullptr &&
           HRLN_strnistr(a_pHeader->mstrValue.strContent, a_strWord, a_pHeader->mstrValue.unLength) != nullptr;
}

const HRLN_HTTP_HEADER* Known(const ECB* a_pECB, HRLN_HTTP_HEADER_ID a_eId)
{
    const uint32_t unIndex = a_pECB->aunKnownHeaders[a_eId];
    return unIndex != 0 && unIndex <= a_pECB->unHeaderCount && a_pECB->pHeaderList != nullptr ? &a_pECB->pHeaderList[unIndex - 1]
                                                                                            : nullptr;
}

// A view of the text between two positions, " \t\n\r" taken off both sides.
MSTR TrimmedView(const char* a_pStart, const char* a_pEnd)
{
    while (a_pStart < a_pEnd && HRLN_IsSpace(*a_pStart)) {
        ++a_pStart;
    }
    while (a_pEnd > a_pStart && HRLN_IsSpace(a_pEnd[-1])) {
        --a_pEnd;
    }
    return MSTR_View(a_pStart, static_cast<uint32_t>(a_pEnd - a_pStart));
}

// The version text of the request line (between the target's blank and the line's end).
HRESULT32 ParseVersion(const char* a_p, const char* a_pEnd, ECB* a_pECB)
{
    constexpr const char* FN = "HRLN_HTTP_ParseVersion";
    if (a_p == a_pEnd) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "(*strLine == '\\0') was TRUE:\n    Header not found.\n");
    }
    if (a_pEnd - a_p < 5 || std::memcmp(a_p, "HTTP/", 5) != 0) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED,
                     "(HRLN_strncmp(strBuffer, HRLN_HTTP_VERSION, HRLN_HTTP_VERSION_LEN)!=0) was TRUE:\n    HTTP Version failure.\n");
    }
    const char* p = a_p + 5;
    if (p == a_pEnd) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "( *strBuffer == '\\0' ) was TRUE:\n    Request line contains no version at all\n");
    }
    const char* pMajor = p;
    while (p < a_pEnd && HRLN_IsDigit(*p)) {
        ++p;
    }
    const long nMajorDigits = p - pMajor;
    uint32_t unVersion = 0;
    if (nMajorDigits == 1 && *pMajor <= '1') {
        if (p == a_pEnd || *p != '.') {
            HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "( *strBuffer != '.' ) was TRUE:\n    HTTP version provides no dot!\n");
        }
        ++p;
        if (p == a_pEnd || !HRLN_IsDigit(*p)) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "( *strBuffer == '\\0' ) was TRUE:\n    HTTP version provides no minor version!\n");
        }
        const char chMinor = *p;
        if (*pMajor == '1' && (chMinor == '0' || chMinor == '1') && (p + 1 == a_pEnd || !HRLN_IsDigit(p[1]))) {
            unVersion = chMinor == '0' ? HRLN_HTTP_VERSION_1_0 : HRLN_HTTP_VERSION_1_1;
            ++p;
        }
    } else if (nMajorDigits == 1 && *pMajor == '2' && p == a_pEnd) {
        if (a_pECB->ConnId == nullptr || a_pECB->ConnId->pH2Conn == nullptr) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, FN, BAD_REQUEST, "a_pECB->ConnId->pH2Conn was HRLN_NULL h2 version found on http/1 connection\n");
        }
        unVersion = HRLN_HTTP_VERSION_2;
    }
    if (unVersion == 0) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, ECB_RESULT(ST_UNSUPPORTED_VERSION), "Unsupported HTTP version\n");
    }
    if (p != a_pEnd) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_ParseRequestLine", MALFORMED,
                     "( *strLine != '\\r' ) was TRUE:\n    Version information is not followed by CR\n");
    }
    a_pECB->unVersion = unVersion;
    return ECB_OK;
}

// The absolute form of the connection's own scheme becomes the path behind
// the host; leading slashes become one.
HRESULT32 NormalizeTarget(ECB* a_pECB, uint32_t a_unLength)
{
    char* strTarget = a_pECB->strQueryString;
    char* pEnd = strTarget + a_unLength;
    const bool bTls = (a_pECB->unFlags & HRLN_FLAG_TLS) != 0;
    const char* strScheme = bTls ? "https://" : "http://";
    const uint32_t unScheme = bTls ? 8 : 7;
    if (a_unLength > unScheme && HRLN_strnicmp(strTarget, strScheme, unScheme) == 0) {
        auto* pSlash = static_cast<char*>(std::memchr(strTarget + unScheme, '/', a_unLength - unScheme));
        if (pSlash == nullptr) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_ParseRequestLine", BAD_REQUEST, "chPos was HRLN_NULL Invalid URL (no slash separator)\n");
        }
        strTarget = pSlash;
    }
    while (pEnd - strTarget >= 2 && strTarget[0] == '/' && strTarget[1] == '/') {
        ++strTarget;
    }
    a_pECB->strQueryString = strTarget;
    return ECB_OK;
}

// The forms of a target the server answers (RFC 9112 3.2): a path, an
// absolute URL ("scheme://"), and "*" for OPTIONS.
// Anything else ("GET index.html", an authority without CONNECT) names no
// resource a peer would agree on.
bool IsTargetForm(const char* a_pTarget, uint32_t a_unLength, uint32_t a_unMethod)
{
    if (a_pTarget[0] == '/') {
        return true;
    }
    if (a_unLength == 1 && a_pTarget[0] == '*') {
        return a_unMethod == HRLN_HTTP_METHOD_OPTIONS;
    }
    if (!HRLN_IsAlpha(a_pTarget[0])) {
        return false;
    }
    for (uint32_t i = 1; i < a_unLength; ++i) {
        const char ch = a_pTarget[i];
        if (ch == ':') {
            return a_unLength - i > 2 && a_pTarget[i + 1] == '/' && a_pTarget[i + 2] == '/';
        }
        if (!HRLN_IsAlnum(ch) && ch != '+' && ch != '-' && ch != '.') {
            return false;
        }
    }
    return false;
}

// The request line: method, target and version as counted pieces of the line;
// *a_ppLines moves to the first header line.
HRESULT32 ParseRequestLine(char* a_pHead, const char* a_pEnd, ECB* a_pECB, char** a_ppLines)
{
    constexpr const char* FN = "HRLN_ParseRequestLine";
    char* pLineEnd = a_pHead;
    while (pLineEnd < a_pEnd && *pLineEnd != '\r' && *pLineEnd != '\n') {
        ++pLineEnd;
    }
    // A NUL would cut the method or the target short where they are handed out as C strings.
    if (std::memchr(a_pHead, '\0', static_cast<size_t>(pLineEnd - a_pHead)) != nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "Request line contains a NUL.\n");
    }
    char* pSpace = static_cast<char*>(std::memchr(a_pHead, ' ', static_cast<size_t>(pLineEnd - a_pHead)));
    const uint32_t unMethod = pSpace != nullptr ? static_cast<uint32_t>(pSpace - a_pHead) : 0;
    if (unMethod == 0 || unMethod > 9) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "Invalid Method name: %.*s.\n", static_cast<int>(unMethod > 16 ? 16 : unMethod),
                     a_pHead);
    }
    const uint32_t unCode = HRLN_HTTP_LookupMethod(a_pHead, unMethod);
    *pSpace = '\0';
    a_pECB->strVerb = a_pHead;
    HRLN_ECB_SetMethod(a_pECB, unCode);
    if (unCode == HRLN_HTTP_METHOD_NONE) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, ECB_RESULT(ST_UNKNOWN_METHOD), "Unknown method: %s\n", a_pHead);
    }
    char* pTarget = pSpace + 1;
    if (pTarget >= pLineEnd) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "( *strLine == '\\0' ) was TRUE:\n    Header not found.\n");
    }
    char* pTargetEnd = static_cast<char*>(std::memchr(pTarget, ' ', static_cast<size_t>(pLineEnd - pTarget)));
    if (pTargetEnd == nullptr) {
        pTargetEnd = pLineEnd;
    }
    const uint32_t unLen = static_cast<uint32_t>(pTargetEnd - pTarget);
    if (unLen == 0) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "(unLen==0) was TRUE:\n    Header not found.\n");
    }
    if (unLen >= HRLN_MAX_URL_LEN) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "(unLen >= HRLN_MAX_URL_LEN) was TRUE:\n    Url is too long.\n");
    }
    // No URI holds a backslash (RFC 3986): a peer that reads it as a slash,
    // and one that does not, would name different resources.
    if (std::memchr(pTarget, '\\', unLen) != nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, BAD_REQUEST, "Request target contains a backslash.\n");
    }
    if (!IsTargetForm(pTarget, unLen, unCode)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "Request target is neither a path nor an absolute URL.\n");
    }
    const char* pVersion = pTargetEnd < pLineEnd ? pTargetEnd + 1 : pLineEnd;
    // Over the blank behind the target, or over the CR of a line without version.
    *pTargetEnd = '\0';
    a_pECB->strQueryString = pTarget;
    HRESULT32 result = NormalizeTarget(a_pECB, unLen);
    if (HRLN_IS_SUCCESS(result)) {
        result = HRLN_HTTP_UpdatePathInfo(a_pECB->ConnId);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT_AS(HRLN_LVL_INFO, FN, result, " Failed: Updating path info failed\n");
        }
    }
    if (HRLN_IS_SUCCESS(result)) {
        result = ParseVersion(pVersion, pLineEnd, a_pECB);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT_AS(HRLN_LVL_INFO, FN, result, " Failed: Parsing HTTP version failed\n");
        }
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    if (pLineEnd == a_pEnd || *pLineEnd != '\r') {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "( *strLine != '\\r' ) was TRUE:\n    Version information is not followed by CR\n");
    }
    if (pLineEnd + 1 == a_pEnd || pLineEnd[1] != '\n') {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED,
                     "( *strLine != '\\n' ) was TRUE:\n    Version information is followed by CR but not CRLF\n");
    }
    char* pLines = pLineEnd + 2;
    if (pLines < a_pEnd && (*pLines == ' ' || *pLines == '\t')) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "First header line begins with white space.\n");
    }
    for (const char* p = a_pECB->strPath; *p != '\0'; ++p) {
        if (static_cast<unsigned char>(*p) < 32) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, FN, ECB_RESULT(ST_NOT_FOUND), "Control character in path.\n");
        }
    }
    *a_ppLines = pLines;
    return ECB_OK;
}

// One header line (CRLF taken off) into its entry: a name of no blanks before
// the colon, a value without NUL, CR or another control but the tab (RFC 9110
// 5.5: a peer behind us could read one as the end of the value).
HRESULT32 ParseHeaderLine(const char* a_pLine, const char* a_pCr, HRLN_HTTP_HEADER* a_pEntry)
{
    constexpr const char* FN = "HRLN_HTTP_ConvertHTTPBufferIntoList";
    if (a_pCr == a_pLine) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "( unLineLength == 0 ) was TRUE:\n    Header corrupt, rclf not found.\n");
    }
    if (*a_pLine == ' ' || *a_pLine == '\t') {
        // A folded continuation line.
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED,
                     "( ( (*strBufferPos) == '\\t' ) || ( (*strBufferPos) == ' ' ) ) was TRUE:\n    Parameter name is empty.\n");
    }
    const char* pColon = static_cast<const char*>(std::memchr(a_pLine, ':', static_cast<size_t>(a_pCr - a_pLine)));
    if (pColon == nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED,
                     "( unLineLength < unColonPos ) was TRUE:\n    Header corrupt, non multiline without ':' detected(2).\n");
    }
    if (pColon == a_pLine) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "(unColonPos == 0 ) was TRUE:\n    Parameter name is empty.\n");
    }
    if (pColon[-1] == ' ' || pColon[-1] == '\t') {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED,
                     "( ( (*(strBufferPos+unColonPos-1)) == ' ' ) || ( (*(strBufferPos+unColonPos-1)) == '\\t' ) ) was "
                     "TRUE:\n    Parameter name has white spaces before colon.\n");
    }
    // A name is a token (RFC 9110 5.1): a proxy may read "Bad Name" or "X(a)" as
    // another header than we do.
    for (const char* p = a_pLine; p < pColon; ++p) {
        if (!HRLN_IsTokenChar(*p)) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "Parameter name is no token.\n");
        }
    }
    for (const char* p = pColon + 1; p < a_pCr; ++p) {
        if (!HRLN_IsFieldValueChar(*p)) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "Header value contains a control character.\n");
        }
    }
    a_pEntry->mstrName = MSTR_View(a_pLine, static_cast<uint32_t>(pColon - a_pLine));
    a_pEntry->mstrValue = TrimmedView(pColon + 1, a_pCr);
    a_pEntry->bOwned = 0;
    a_pEntry->eId = HRLN_HTTP_ClassifyHeader(a_pLine, a_pEntry->mstrName.unLength);
    return ECB_OK;
}

constexpr const char* COMBINE_FN = "HRLN_HTTP_CombineSameHeaderFields";

HRESULT32 RefuseRepeat()
{
    HRLN_FAIL_AS(HRLN_LVL_INFO, COMBINE_FN, MALFORMED,
                 "HRLN_HTTP_IsTypeCommaSeparatedList(&pHeaderList[unOuterIndex].mstrName ) was FALSE:\n    Same header "
                 "field name occured more than one, type is not a list.\n");
}

// A bit of a name (ASCII case ignored) in a 64-bit filter: a name whose bit is
// not set yet cannot have been seen, so repeats are looked for only on a hit.
uint64_t NameBit(const MSTR& a_mstrName)
{
    uint32_t unHash = 2166136261u;
    for (uint32_t i = 0; i < a_mstrName.unLength; ++i) {
        unHash = (unHash ^ static_cast<uint8_t>(HRLN_AsciiLower(a_mstrName.strContent[i]))) * 16777619u;
    }
    return uint64_t{1} << (unHash & 63);
}

// The repeats of list names and "cookie", joined into their first entries in
// list order; the repeats leave the list, whose known-header table is set again.
HRESULT32 JoinRepeats(ECB* a_pECB, const uint32_t* a_aunJoined)
{
    char* apJoined[HRLN_HDR_KNOWN_COUNT] = {};
    HRLN_HTTP_HEADER* pList = a_pECB->pHeaderList;
    HRESULT32 result = ECB_OK;
    for (uint32_t unId = HRLN_HDR_FIRST_LIST; unId < HRLN_HDR_KNOWN_COUNT && HRLN_IS_SUCCESS(result); ++unId) {
        if (a_aunJoined[unId] == 0) {
            continue;
        }
        HRLN_HTTP_HEADER& first = pList[a_pECB->aunKnownHeaders[unId] - 1];
        apJoined[unId] = static_cast<char*>(HRLN_HTTP_g.pMem->New(first.mstrValue.unLength + a_aunJoined[unId] + 1));
        if (apJoined[unId] == nullptr) {
            HRLN_BAILOUT(HRLN_LVL_INFO, ECB_RESULT(ST_NO_MEMORY), " Memory Error:pstrTemp\n");
            result = ECB_RESULT(ST_NO_MEMORY);
            break;
        }
        std::memcpy(apJoined[unId], first.mstrValue.strContent, first.mstrValue.unLength);
        first.mstrValue = MSTR_View(apJoined[unId], first.mstrValue.unLength);
        first.bOwned = 1;
    }
    uint32_t unKept = 0;
    for (uint32_t i = 0; i < a_pECB->unHeaderCount; ++i) {
        HRLN_HTTP_HEADER& entry = pList[i];
        const HRLN_HTTP_HEADER_ID eId = entry.eId;
        if (eId != HRLN_HDR_OTHER && a_pECB->aunKnownHeaders[eId] != i + 1) {
            // A repeat: onto its first entry, which has moved already.
            HRLN_HTTP_HEADER& first = pList[a_pECB->aunKnownHeaders[eId] - 1];
            if (apJoined[eId] != nullptr) {
                char* pAt = apJoined[eId] + first.mstrValue.unLength;
                std::memcpy(pAt, eId == HRLN_HDR_COOKIE ? "; " : ", ", 2);
                std::memcpy(pAt + 2, entry.mstrValue.strContent, entry.mstrValue.unLength);
                first.mstrValue.unLength += 2 + entry.mstrValue.unLength;
                apJoined[eId][first.mstrValue.unLength] = '\0';
            }
            continue;
        }
        pList[unKept] = entry;
        if (eId != HRLN_HDR_OTHER) {
            a_pECB->aunKnownHeaders[eId] = static_cast<uint16_t>(unKept + 1);
        }
        ++unKept;
    }
    a_pECB->unHeaderCount = unKept;
    return result;
}

// The header lines ("name: value" CRLF each) into the list of views: each
// name classified as it comes, repeats of list names joined into their first
// entry, any other repeat refused.
HRESULT32 BuildHeaderList(ECB* a_pECB, const char* a_strText, uint32_t a_unLength)
{
    constexpr const char* FN = "HRLN_HTTP_ConvertHTTPBufferIntoList";
    a_pECB->pHeaderList = nullptr;
    a_pECB->unHeaderCount = 0;
    std::memset(a_pECB->aunKnownHeaders, 0, sizeof(a_pECB->aunKnownHeaders));
    if (a_unLength == 0) {
        return ECB_RESULT(ST_IGNORED);
    }
    const char* pEnd = a_strText + a_unLength;
    // Each line ends with CRLF, so the line count is the count of line feeds.
    uint32_t unLines = 0;
    for (const char* p = a_strText; (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(pEnd - p)))) != nullptr;
         ++p) {
        ++unLines;
    }
    if (unLines == 0) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "strCursor was HRLN_NULL Header corrupt, crlf not found.\n");
    }
    // Counted before any line is read: too many fields is the cause, whatever a repeat among them says.
    if (unLines > HRLN_HTTP_MAX_FIELDS) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, ECB_RESULT(ST_HEAD_TOO_LARGE), "Request has more than %u header fields.\n",
                     static_cast<unsigned>(HRLN_HTTP_MAX_FIELDS));
    }
    HRLN_HTTP_HEADER* pList = a_pECB->aInlineHeaders;
    if (unLines <= HRLN_ECB_INLINE_HEADERS) {
        std::memset(pList, 0, unLines * sizeof(HRLN_HTTP_HEADER));
    } else {
        pList = static_cast<HRLN_HTTP_HEADER*>(HRLN_HTTP_g.pMem->NewZeroed(unLines * sizeof(HRLN_HTTP_HEADER)));
        if (pList == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_HTTPCORE, "pHeaderList");
        }
    }
    a_pECB->pHeaderList = pList;
    uint32_t aunJoined[HRLN_HDR_KNOWN_COUNT] = {};  // bytes the repeats add to their first entry
    bool bRepeats = false;
    uint64_t ullSeen = 0;
    HRESULT32 result = ECB_OK;
    for (const char* pLine = a_strText; pLine < pEnd && HRLN_IS_SUCCESS(result);) {
        const char* pLf = static_cast<const char*>(std::memchr(pLine, '\n', static_cast<size_t>(pEnd - pLine)));
        if (pLf == nullptr || pLf == pLine || pLf[-1] != '\r') {
            HRLN_BAILOUT_AS(HRLN_LVL_INFO, FN, MALFORMED, "strCursor was HRLN_NULL Header corrupt, crlf not found.\n");
            result = MALFORMED;
            break;
        }
        const uint32_t unIndex = a_pECB->unHeaderCount;
        HRLN_HTTP_HEADER& entry = pList[unIndex];
        result = ParseHeaderLine(pLine, pLf - 1, &entry);
        if (HRLN_IS_ERROR(result)) {
            break;
        }
        a_pECB->unHeaderCount = unIndex + 1;
        pLine = pLf + 1;
        if (entry.eId != HRLN_HDR_OTHER) {
            uint16_t& unFirst = a_pECB->aunKnownHeaders[entry.eId];
            if (unFirst == 0) {
                unFirst = static_cast<uint16_t>(unIndex + 1);
            } else if (entry.eId >= HRLN_HDR_FIRST_LIST) {
                aunJoined[entry.eId] += 2 + entry.mstrValue.unLength;
                bRepeats = true;
            } else {
                result = RefuseRepeat();
            }
            continue;
        }
        const uint64_t ullBit = NameBit(entry.mstrName);
        if ((ullSeen & ullBit) != 0) {
            for (uint32_t i = 0; i < unIndex; ++i) {
                if (pList[i].eId == HRLN_HDR_OTHER && NameIs(pList[i].mstrName, entry.mstrName.strContent, entry.mstrName.unLength)) {
                    result = RefuseRepeat();
                    break;
                }
            }
        }
        ullSeen |= ullBit;
    }
    if (HRLN_IS_SUCCESS(result) && bRepeats) {
        result = JoinRepeats(a_pECB, aunJoined);
    }
    return result;
}

// A content-length of decimal digits only that fits 32 bits; anything else is refused.
HRESULT32 ParseContentLength(const MSTR& a_mstrValue, uint32_t* a_punLength)
{
    constexpr const char* FN = "GetContentLength";
    if (a_mstrValue.unLength == 0) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, BAD_REQUEST, "unValueLen == 0 was TRUE:\n    Client sent EMPTY content length\n");
    }
    if (std::memchr(a_mstrValue.strContent, '-', a_mstrValue.unLength) != nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, BAD_REQUEST,
                     "HRE_SUCCEEDED( HRLN_HTTP_g_pString->Strchr(&mstrValue, '-', HRLN_NULL) ) was TRUE:\n    Client sent NEGATIVE "
                     "content length\n");
    }
    uint64_t ullLength = 0;
    uint32_t unParsed = 0;
    for (; unParsed < a_mstrValue.unLength && HRLN_IsDigit(a_mstrValue.strContent[unParsed]); ++unParsed) {
        ullLength = ullLength * 10 + static_cast<uint64_t>(a_mstrValue.strContent[unParsed] - '0');
        if (ullLength > UINT32_MAX) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, " Failed: Parsing content length failed\n");
        }
    }
    if (unParsed == 0) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "unParsed == 0 was TRUE:\n    Cannot parse content length\n");
    }
    if (unParsed != a_mstrValue.unLength) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED,
                     "unParsed != unValueLen was TRUE:\n    Content-Length header has trailing characters\n");
    }
    *a_punLength = static_cast<uint32_t>(ullLength);
    return ECB_OK;
}

HRESULT32 VerifyHostHeader(ECB* a_pECB)
{
    constexpr const char* FN = "HRLN_HTTP_VerifyHostHeader";
    const HRLN_HTTP_HEADER* pHost = Known(a_pECB, HRLN_HDR_HOST);
    if (pHost == nullptr && (a_pECB->unVersion & 0xFFFF) == 0) {
        return ECB_OK;  // HTTP/1.0 has no Host of its own (RFC 9112 3.2 asks it of 1.1)
    }
    if (pHost == nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, BAD_REQUEST, "No host header present\n");
    }
    const MSTR& mstrHost = pHost->mstrValue;
    if (std::memchr(mstrHost.strContent, ',', mstrHost.unLength) != nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, BAD_REQUEST, "Host header present more than once\n");
    }
    if (HRLN_IS_ERROR(HRLN_HTTP_CheckIllegalChars(mstrHost.strContent, mstrHost.unLength))) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, BAD_REQUEST, "host name contains illegal chars\n");
    }
    const HRLN_CONNID pConnId = a_pECB->ConnId;
    const auto* pServer = pConnId != nullptr ? static_cast<const HRLN_CORE_SERVER_ENTRY*>(pConnId->pServer) : nullptr;
    if (pServer == nullptr || pServer->unHostnameCount == 0) {
        return ECB_OK;
    }
    const char* pColon = static_cast<const char*>(std::memchr(mstrHost.strContent, ':', mstrHost.unLength));
    const uint32_t unName = pColon != nullptr ? static_cast<uint32_t>(pColon - mstrHost.strContent) : mstrHost.unLength;
    if (HRLN_HTTP_IsConfiguredHostname(pConnId, std::string_view(mstrHost.strContent, unName))) {
        return ECB_OK;
    }
    HRLN_FAIL_AS(HRLN_LVL_INFO, FN, BAD_REQUEST, "Host header not in whitelist\n");
}

// Steps behind the request line; the first failure refuses the head.
HRESULT32 ParseHeaderLines(ECB* a_pECB, char* a_strLines, uint32_t a_unLength)
{
    constexpr const char* FN = "HRLN_ParseHeader";
    if (a_unLength > HRLN_MAX_HEADER_LEN) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "unHeaderLen > HRLN_MAX_HEADER_LEN was TRUE:\n    Header of the HTTP Request is too long.\n");
    }
    a_pECB->strRawHeaders = a_strLines;
    HRESULT32 result = BuildHeaderList(a_pECB, a_strLines, a_unLength);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HRLN_CONNID pConnId = a_pECB->ConnId;
    const bool bMinorZero = (a_pECB->unVersion & 0xFFFF) == 0;
    if (a_pECB->unHeaderCount == 0) {
        if (bMinorZero) {
            return ECB_OK;
        }
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, BAD_REQUEST, "Client sends no headers for HTTP/1.1 connection.\n");
    }
    const HRLN_HTTP_HEADER* pLength = Known(a_pECB, HRLN_HDR_CONTENT_LENGTH);
    if (pLength != nullptr) {
        // An unreadable length would leave the body to be read as the next request.
        result = ParseContentLength(pLength->mstrValue, &a_pECB->unContentLength);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        if (a_pECB->unContentLength != 0) {
            HRLN_HTTP_SetFlag(pConnId, HRLN_FLAG_HAS_BODY);
        }
    }
    a_pECB->unFlags |= HRLN_FLAG_KEEP_ALIVE;
    const HRLN_HTTP_HEADER* pConnection = Known(a_pECB, HRLN_HDR_CONNECTION);
    const bool bClose = ValueIs(pConnection, "close");
    if (bClose) {
        a_pECB->unFlags &= ~HRLN_FLAG_KEEP_ALIVE;
    }
    if (bClose || (bMinorZero && !ValueIs(pConnection, "keep-alive"))) {
        a_pECB->unFlags |= HRLN_FLAG_PEER_ENDS;  // the client sends nothing after this request
    }
    if (bMinorZero) {
        a_pECB->unFlags &= ~(HRLN_FLAG_KEEP_ALIVE | HRLN_FLAG_CHUNKED_REQUEST);
    } else if (const HRLN_HTTP_HEADER* pCoding = Known(a_pECB, HRLN_HDR_TRANSFER_ENCODING)) {
        if (pLength != nullptr) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, FN, BAD_REQUEST,
                         "bHasContentLen was TRUE:\n    Not allowed to have transfer-encoding and content-length in one message.\n");
        }
        if (!ValueIs(pCoding, "chunked")) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, FN, ECB_RESULT(ST_NOT_IMPLEMENTED), "Only chunked data transfer coding is allowed.\n");
        }
        a_pECB->unFlags |= HRLN_FLAG_CHUNKED_REQUEST | HRLN_FLAG_HAS_BODY;
    }
    if (const HRLN_HTTP_HEADER* pTe = Known(a_pECB, HRLN_HDR_TE)) {
        if (ValueContains(pTe, "chunked")) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, FN, BAD_REQUEST,
                         "HRE_SUCCEEDED( HRLN_HTTP_g_pString->Strstr(&mstrValue, MSTR_STATIC_C(HRLN_HTTP_HEADER_VALUE_CHUNKED), "
                         "HRLN_E_StringCompareMode_IgnoreCase, HRLN_NULL ) ) was TRUE:\n    Client sent 'chunked' as TE value\n");
        }
        if (ValueContains(pTe, "trailers")) {
            a_pECB->unFlags |= HRLN_FLAG_TRAILERS;
        }
    }
    result = VerifyHostHeader(a_pECB);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT_AS(HRLN_LVL_INFO, FN, result, " Failed: Host header verification failed\n");
    }
    return result;
}

}  // namespace

bool HRLN_HTTP_IsConfiguredHostname(HRLN_CONNID a_pConnId, std::string_view a_name)
{
    const auto* pServer = a_pConnId != nullptr ? static_cast<const HRLN_CORE_SERVER_ENTRY*>(a_pConnId->pServer) : nullptr;
    return pServer != nullptr && HRLN_CORE_IsServerHostname(*pServer, a_name);
}

HRESULT32 HRLN_ParseHeader(ECB* a_pECB, char* a_strHead, uint32_t a_unLength)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pECB);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_strHead);
    // Keep-alive follows from this head alone.
    a_pECB->unFlags &= ~(HRLN_FLAG_KEEP_ALIVE | HRLN_FLAG_PEER_ENDS);
    const char* pEnd = a_strHead + a_unLength;
    char* strLines = a_strHead;
    HRESULT32 result = ParseRequestLine(a_strHead, pEnd, a_pECB, &strLines);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Cannot Parse Request Line from Client.\n");
    } else {
        // The header lines keep their CRLFs; the empty line that ends the head does not belong to them.
        const uint32_t unLines = pEnd - strLines >= 2 ? static_cast<uint32_t>(pEnd - strLines) - 2 : 0;
        result = ParseHeaderLines(a_pECB, strLines, unLines);
    }
    if (HRLN_IS_SUCCESS(result)) {
        return ECB_OK;
    }
    a_pECB->unFlags &= ~HRLN_FLAG_KEEP_ALIVE;
    if (HRLN_HAS_STATUS(result, ST_HEAD_TOO_LARGE) && (a_pECB->ConnId == nullptr || a_pECB->ConnId->pH2Stream == nullptr)) {
        return result;  // the connection answers the fixed 431 text, as for a head above its bytes
    }
    ECB* pECB = a_pECB;
    HRLN_HTTP_ErrorResponse(&pECB, HRLN_RESULT(ST_MALFORMED_REQUEST, MODULE_NONE), 0);
    return result;
}

HRESULT32 HRLN_HTTP_UpdatePathInfo(HRLN_CONNID a_pConnId)
{
    ECB* pECB = HRLN_ECB(a_pConnId);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, pECB);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, pECB->strQueryString);
    const char* strTarget = pECB->strQueryString;
    const uint32_t unPath = static_cast<uint32_t>(std::strcspn(strTarget, "?"));  // up to the query or the end
    if (unPath + 1 > HRLN_MAX_URL_LEN) {
        HRLN_FAIL(HRLN_LVL_INFO, MALFORMED,
                  "((strPos - a_pConnId->pECB->strQueryString + 1)> HRLN_MAX_URL_LEN) was TRUE:\n    Invalid URL (length) \n");
    }
    HRLN_HTTP_FreePathSegments(pECB);
    std::memcpy(pECB->strPath, strTarget, unPath);
    pECB->strPath[unPath] = '\0';
    uint32_t unSlashes = 0;
    for (uint32_t i = 0; i < unPath; ++i) {
        unSlashes += pECB->strPath[i] == '/' ? 1 : 0;
    }
    if (unSlashes >= 1 && unSlashes <= HRLN_HTTP_MAX_SLASHES) {
        // Segments between the slashes, empty ones left out, as copies.
        char* pOut = pECB->aPathSegmentText;
        uint32_t unStart = 0;
        for (uint32_t i = 0; i <= unPath; ++i) {
            if (i != unPath && pECB->strPath[i] != '/') {
                continue;
            }
            if (i > unStart) {
                std::memcpy(pOut, pECB->strPath + unStart, i - unStart);
                pOut[i - unStart] = '\0';
                pECB->apPathSegments[pECB->unPathSegments++] = pOut;
                pOut += i - unStart + 1;
            }
            unStart = i + 1;
        }
        pECB->pPathSegments = pECB->apPathSegments;
    }
    const HRLN_CONVSRVC_IF* pConv = HRLN_HTTP_g.pConv;
    if (pConv != nullptr) {
        for (uint32_t i = 0; i < pECB->unPathSegments; ++i) {
            const HRESULT32 result = pConv->Decode_URL(pECB->apPathSegments[i]);
            if (HRLN_IS_ERROR(result)) {
                return HRLN_RETAG(result, MODULE_HTTPCORE);
            }
        }
        const HRESULT32 result = pConv->Decode_URL(pECB->strPath);
        if (HRLN_IS_ERROR(result)) {
            return HRLN_RETAG(result, MODULE_HTTPCORE);
        }
    }
    pECB->strPathInfo = pECB->strPath;
    return ECB_OK;
}

HRESULT32 HRLN_HTTP_FreeHeaderList(ECB* a_pECB)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pECB);
    HRLN_HTTP_HEADER* pList = a_pECB->pHeaderList;
    if (pList != nullptr) {
        for (uint32_t i = 0; i < a_pECB->unHeaderCount; ++i) {
            if (pList[i].bOwned != 0) {
                HRLN_HTTP_g.pMem->Free(pList[i].mstrValue.strContent);
            }
        }
        if (pList != a_pECB->aInlineHeaders) {
            HRLN_HTTP_g.pMem->Free(pList);
        }
    }
    a_pECB->pHeaderList = nullptr;
    a_pECB->unHeaderCount = 0;
    return ECB_OK;
}

HRESULT32 HRLN_HTTP_FreePathSegments(ECB* a_pECB)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pECB);
    a_pECB->unPathSegments = 0;
    a_pECB->pPathSegments = nullptr;
    return ECB_OK;
}

HRESULT32 HRLN_HTTP_CheckIllegalChars(const char* a_strText, uint32_t a_unLength)
{
    for (uint32_t i = 0; i < a_unLength; ++i) {
        if (!HOST_CHAR[static_cast<unsigned char>(a_strText[i])]) {
            HRLN_LOG(HRLN_LVL_INFO, MODULE_HTTPCORE, "Path contains illegal characters\n");
            return ECB_RESULT(ST_NULL_PARAM);
        }
    }
    return ECB_OK;
}

const HRLN_HTTP_HEADER* HRLN_HTTP_FindHeader(const ECB* a_pECB, const char* a_strName, uint32_t a_unNameLength)
{
    const HRLN_HTTP_HEADER_ID eId = HRLN_HTTP_ClassifyHeader(a_strName, a_unNameLength);
    if (eId != HRLN_HDR_OTHER) {
        return Known(a_pECB, eId);
    }
    for (uint32_t i = 0; i < a_pECB->unHeaderCount; ++i) {
        const HRLN_HTTP_HEADER& entry = a_pECB->pHeaderList[i];
        if (entry.eId == HRLN_HDR_OTHER && NameIs(entry.mstrName, a_strName, a_unNameLength)) {
            return &entry;
        }
    }
    return nullptr;
}

HRESULT32 HRLN_HTTP_GetContentLength(HRLN_CONNID a_pConnId, uint32_t* a_punLength)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_punLength);
    *a_punLength = 0;
    ECB* pECB = HRLN_ECB(a_pConnId);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, pECB);
    if (pECB->unContentLength != 0) {
        *a_punLength = pECB->unContentLength;
        return ECB_OK;
    }
    const HRLN_HTTP_HEADER* pLength = Known(pECB, HRLN_HDR_CONTENT_LENGTH);
    if (pLength == nullptr) {
        return ECB_RESULT(ST_NOT_FOUND);
    }
    return ParseContentLength(pLength->mstrValue, a_punLength);
}

HRESULT32 HRLN_CORE_ReadChunk(HRLN_CONNID a_pConnId)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    ECB* pECB = a_pConnId->pECB;
    if (a_pConnId->unChunkBytes != 0 || (pECB->unStateBits & HRLN_ECB_FINAL_CHUNK) != 0) {
        return ECB_OK;
    }
    constexpr const char* FN = "HRLN_CORE_ReadChunk";
    HRLN_H1_CHUNK& chunk = a_pConnId->tChunk;
    char aBytes[HRLN_H1_CHUNK_LINE_MAX + 2];
    for (;;) {
        // Look at what waits and take only the bytes of the line: the chunk's data stays in the socket.
        uint32_t unPeeked = sizeof(aBytes);
        HRESULT32 result = HRLN_HTTP_internal_ReadConnData(a_pConnId, aBytes, &unPeeked, 1);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, FN, HRLN_RETAG(result, MODULE_HTTPCORE), " Failed: Read chunk failed.\n");
        }
        if (unPeeked == 0) {
            pECB->unStateBits |= HRLN_ECB_CHUNK_LINE_PENDING;
            return ECB_RESULT(ST_CALL_AGAIN);
        }
        uint32_t unTaken = 0;
        const HRLN_H1_CHUNK_RESULT step = HRLN_H1_ChunkFeed(&chunk, aBytes, unPeeked, &unTaken);
        uint32_t unConsumed = unTaken;
        result = HRLN_HTTP_internal_ReadConnData(a_pConnId, aBytes, &unConsumed, 0);
        if (HRLN_IS_ERROR(result) || unConsumed != unTaken) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, FN, ECB_RESULT(ST_FAILED), " Failed: Read chunk failed.\n");
        }
        switch (step) {
        case HRLN_H1_CHUNK_MORE:
            if (unPeeked < sizeof(aBytes)) {
                pECB->unStateBits |= HRLN_ECB_CHUNK_LINE_PENDING;
                return ECB_RESULT(ST_CALL_AGAIN);
            }
            continue;
        case HRLN_H1_CHUNK_SIZE:
            pECB->unStateBits = static_cast<uint16_t>((pECB->unStateBits & ~HRLN_ECB_CHUNK_LINE_PENDING) | HRLN_ECB_CHUNK_SEEN);
            a_pConnId->unChunkBytes = chunk.unSize;
            pECB->strChunkExtension = HRLN_H1_ChunkExtension(&chunk);
            return ECB_OK;
        case HRLN_H1_CHUNK_END:
            pECB->unStateBits = static_cast<uint16_t>((pECB->unStateBits & ~HRLN_ECB_CHUNK_LINE_PENDING) | HRLN_ECB_FINAL_CHUNK);
            return ECB_OK;
        case HRLN_H1_CHUNK_INVALID_FINAL:
            HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "Invalid final chunk encoding.\n");
        case HRLN_H1_CHUNK_MISSED_CRLF:
            HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "Missed CRLF at end of chunk\n");
        case HRLN_H1_CHUNK_EXTRA_CRLF:
            HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "Too many CRLFs at end of chunk\n");
        case HRLN_H1_CHUNK_UNDECODABLE:
            HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "Read chunk failed (cannot decode).\n");
        case HRLN_H1_CHUNK_BAD_TRAILER:
            HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "Read chunk failed (malformed trailer).\n");
        case HRLN_H1_CHUNK_INVALID:
        default:
            HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "Invalid chunk encoding.\n");
        }
    }
}
