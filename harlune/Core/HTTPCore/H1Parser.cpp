// The HTTP/1 request head parser: a complete head, in place in the receive
// buffer, into the fields of the request block. Names and values stay where
// they lie (counted views), so the header lines remain as received.
#include <cstring>

#include "harlune/Core/HTTPCore/HttpInternal.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"

namespace {

constexpr HRESULT32 MALFORMED = ECB_RESULT(ST_MALFORMED);
constexpr HRESULT32 BAD_REQUEST = ECB_RESULT(ST_MALFORMED_REQUEST);

// Names a request may repeat; their values are joined with ", ".
constexpr const char* LIST_HEADERS[] = {
    "accept", "accept-charset", "accept-encoding", "accept-language", "accept-ranges", "cache-control",
    "connection", "content-encoding", "content-language", "expect", "if-match", "if-none-match",
    "pragma", "proxy-authenticate", "set-cookie", "te", "trailer", "transfer-encoding",
    "upgrade", "vary", "via", "warning", "www-authenticate",
};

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

bool IsListHeader(const MSTR& a_mstrName)
{
    for (const char* strName : LIST_HEADERS) {
        if (NameIs(a_mstrName, strName, static_cast<uint32_t>(std::strlen(strName)))) {
            return true;
        }
    }
    return false;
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

HRESULT32 ParseVersion(char** a_pstrLine, ECB* a_pECB)
{
    char* strBuffer = *a_pstrLine;
    if (*strBuffer == '\0') {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HTTP_ParseVersion", MALFORMED, "(*strLine == '\\0') was TRUE:\n    Header not found.\n");
    }
    if (std::strncmp(strBuffer, "HTTP/", 5) != 0) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HTTP_ParseVersion", MALFORMED,
                     "(HRLN_strncmp(strBuffer, HRLN_HTTP_VERSION, HRLN_HTTP_VERSION_LEN)!=0) was TRUE:\n    HTTP Version failure.\n");
    }
    strBuffer += 5;
    if (*strBuffer == '\0') {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HTTP_ParseVersion", MALFORMED,
                     "( *strBuffer == '\\0' ) was TRUE:\n    Request line contains no version at all\n");
    }
    uint32_t unMajor = 0;
    uint32_t unDigits = 0;
    for (; HRLN_IsDigit(*strBuffer) && unDigits < 9; ++strBuffer, ++unDigits) {
        unMajor = unMajor * 10 + static_cast<uint32_t>(*strBuffer - '0');
    }
    uint32_t unVersion = 0;
    if (unDigits != 0 && unMajor < 2) {
        if (unDigits != 1 || *strBuffer != '.') {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HTTP_ParseVersion", MALFORMED, "( *strBuffer != '.' ) was TRUE:\n    HTTP version provides no dot!\n");
        }
        ++strBuffer;
        if (!HRLN_IsDigit(*strBuffer)) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HTTP_ParseVersion", MALFORMED,
                         "( *strBuffer == '\\0' ) was TRUE:\n    HTTP version provides no minor version!\n");
        }
        uint32_t unMinor = 0;
        for (uint32_t i = 0; HRLN_IsDigit(*strBuffer) && i < 9; ++strBuffer, ++i) {
            unMinor = unMinor * 10 + static_cast<uint32_t>(*strBuffer - '0');
        }
        if (unMajor == 1 && unMinor <= 1 && !HRLN_IsDigit(*strBuffer)) {
            unVersion = unMinor == 0 ? HRLN_HTTP_VERSION_1_0 : HRLN_HTTP_VERSION_1_1;
        }
    } else if (unDigits == 1 && unMajor == 2 && *strBuffer == '\r') {
        if (a_pECB->ConnId == nullptr || a_pECB->ConnId->pH2Conn == nullptr) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HTTP_ParseVersion", BAD_REQUEST,
                         "a_pECB->ConnId->pH2Conn was HRLN_NULL h2 version found on http/1 connection\n");
        }
        unVersion = HRLN_HTTP_VERSION_2;
    }
    if (unVersion == 0) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HTTP_ParseVersion", ECB_RESULT(ST_UNSUPPORTED_VERSION), "Unsupported HTTP version\n");
    }
    a_pECB->unVersion = unVersion;
    *a_pstrLine = strBuffer;
    return ECB_OK;
}

// The absolute form of the connection's own scheme becomes the path behind
// the host; backslashes become slashes, leading slashes one.
HRESULT32 NormalizeTarget(ECB* a_pECB)
{
    char* strTarget = a_pECB->strQueryString;
    const size_t unLength = std::strlen(strTarget);
    const bool bTls = (a_pECB->unFlags & HRLN_FLAG_TLS) != 0;
    const char* strScheme = bTls ? "https://" : "http://";
    const size_t unScheme = bTls ? 8 : 7;
    if (unLength > unScheme && HRLN_strnicmp(strTarget, strScheme, unScheme) == 0) {
        char* pSlash = std::strchr(strTarget + unScheme, '/');
        if (pSlash == nullptr) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_ParseRequestLine", BAD_REQUEST, "chPos was HRLN_NULL Invalid URL (no slash separator)\n");
        }
        strTarget = pSlash;
    }
    for (char* p = strTarget; *p != '\0'; ++p) {
        if (*p == '\\') {
            *p = '/';
        }
    }
    while (strTarget[0] == '/' && strTarget[1] == '/') {
        ++strTarget;
    }
    a_pECB->strQueryString = strTarget;
    return ECB_OK;
}

HRESULT32 ParseRequestLine(char** a_pstrLine, ECB* a_pECB)
{
    char* strLine = *a_pstrLine;
    char* pSpace = std::strchr(strLine, ' ');
    const uint32_t unMethod = pSpace != nullptr ? static_cast<uint32_t>(pSpace - strLine) : 0;
    if (unMethod == 0 || unMethod > 9) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_ParseRequestLine", MALFORMED, "Invalid Method name: %.*s.\n",
                     static_cast<int>(unMethod > 16 ? 16 : unMethod), strLine);
    }
    *pSpace = '\0';
    a_pECB->strVerb = strLine;
    const uint32_t unCode = HRLN_HTTP_LookupMethod(strLine, unMethod);
    HRLN_ECB_SetMethod(a_pECB, unCode);
    if (unCode == HRLN_HTTP_METHOD_NONE) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_ParseRequestLine", ECB_RESULT(ST_UNKNOWN_METHOD), "Unknown method: %s\n", strLine);
    }
    strLine = pSpace + 1;
    if (*strLine == '\0') {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_ParseRequestLine", MALFORMED, "( *strLine == '\\0' ) was TRUE:\n    Header not found.\n");
    }
    char* pEnd = strLine;
    while (*pEnd != '\0' && *pEnd != ' ' && *pEnd != '\r' && *pEnd != '\n') {
        ++pEnd;
    }
    const uint32_t unLen = static_cast<uint32_t>(pEnd - strLine);
    if (unLen == 0) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_ParseRequestLine", MALFORMED, "(unLen==0) was TRUE:\n    Header not found.\n");
    }
    if (unLen >= HRLN_MAX_URL_LEN) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_ParseRequestLine", MALFORMED, "(unLen >= HRLN_MAX_URL_LEN) was TRUE:\n    Url is too long.\n");
    }
    const char chBehind = *pEnd;
    *pEnd = '\0';
    a_pECB->strQueryString = strLine;
    strLine = chBehind == ' ' ? pEnd + 1 : pEnd;
    if (chBehind != ' ') {
        *pEnd = chBehind;  // no version follows: the line keeps its CRLF for the check below
    }
    HRESULT32 result = NormalizeTarget(a_pECB);
    if (HRLN_IS_SUCCESS(result)) {
        result = HRLN_HTTP_UpdatePathInfo(a_pECB->ConnId);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT_AS(HRLN_LVL_INFO, "HRLN_ParseRequestLine", result, " Failed: Updating path info failed\n");
        }
    }
    if (HRLN_IS_SUCCESS(result)) {
        result = ParseVersion(&strLine, a_pECB);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT_AS(HRLN_LVL_INFO, "HRLN_ParseRequestLine", result, " Failed: Parsing HTTP version failed\n");
        }
    }
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    if (*strLine != '\r') {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_ParseRequestLine", MALFORMED,
                     "( *strLine != '\\r' ) was TRUE:\n    Version information is not followed by CR\n");
    }
    if (strLine[1] != '\n') {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_ParseRequestLine", MALFORMED,
                     "( *strLine != '\\n' ) was TRUE:\n    Version information is followed by CR but not CRLF\n");
    }
    strLine += 2;
    if (*strLine == ' ' || *strLine == '\t') {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_ParseRequestLine", MALFORMED, "First header line begins with white space.\n");
    }
    for (const char* p = a_pECB->strPath; *p != '\0'; ++p) {
        if (static_cast<unsigned char>(*p) < 32) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_ParseRequestLine", ECB_RESULT(ST_NOT_FOUND), "Control character in path.\n");
        }
    }
    *a_pstrLine = strLine;
    return ECB_OK;
}

// The header lines ("name: value" CRLF each) into the list of views.
HRESULT32 ConvertHTTPBufferIntoList(char* a_strText, uint32_t a_unLength, HRLN_HTTP_HEADER** a_ppList, uint32_t* a_punCount)
{
    *a_ppList = nullptr;
    *a_punCount = 0;
    if (a_unLength == 0) {
        return ECB_RESULT(ST_IGNORED);
    }
    constexpr const char* FN = "HRLN_HTTP_ConvertHTTPBufferIntoList";
    // Each line ends with CRLF, so the line count is the count of line feeds.
    uint32_t unLines = 0;
    for (const char* p = a_strText; (p = static_cast<const char*>(std::memchr(p, '\n', a_strText + a_unLength - p))) != nullptr;
         ++p) {
        ++unLines;
    }
    if (unLines == 0) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "strCursor was HRLN_NULL Header corrupt, crlf not found.\n");
    }
    auto* pList = static_cast<HRLN_HTTP_HEADER*>(HRLN_HTTP_g.pMem->NewZeroed(unLines * sizeof(HRLN_HTTP_HEADER)));
    if (pList == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HTTPCORE, "pHeaderList");
    }
    const char* pEnd = a_strText + a_unLength;
    const char* pLine = a_strText;
    uint32_t unCount = 0;
    HRESULT32 result = ECB_OK;
    while (pLine < pEnd) {
        const char* pLf = static_cast<const char*>(std::memchr(pLine, '\n', static_cast<size_t>(pEnd - pLine)));
        if (pLf == nullptr || pLf == pLine || pLf[-1] != '\r') {
            HRLN_BAILOUT_AS(HRLN_LVL_INFO, FN, MALFORMED, "strCursor was HRLN_NULL Header corrupt, crlf not found.\n");
            result = MALFORMED;
            break;
        }
        const char* pCr = pLf - 1;
        if (pCr == pLine) {
            HRLN_BAILOUT_AS(HRLN_LVL_INFO, FN, MALFORMED, "( unLineLength == 0 ) was TRUE:\n    Header corrupt, rclf not found.\n");
            result = MALFORMED;
            break;
        }
        if (*pLine == ' ' || *pLine == '\t') {
            // A folded continuation line.
            HRLN_BAILOUT_AS(HRLN_LVL_INFO, FN, MALFORMED,
                            "( ( (*strBufferPos) == '\\t' ) || ( (*strBufferPos) == ' ' ) ) was TRUE:\n    Parameter name is empty.\n");
            result = MALFORMED;
            break;
        }
        const char* pColon = static_cast<const char*>(std::memchr(pLine, ':', static_cast<size_t>(pCr - pLine)));
        if (pColon == nullptr) {
            HRLN_BAILOUT_AS(HRLN_LVL_INFO, FN, MALFORMED,
                            "( unLineLength < unColonPos ) was TRUE:\n    Header corrupt, non multiline without ':' detected(2).\n");
            result = MALFORMED;
            break;
        }
        if (pColon == pLine) {
            HRLN_BAILOUT_AS(HRLN_LVL_INFO, FN, MALFORMED, "(unColonPos == 0 ) was TRUE:\n    Parameter name is empty.\n");
            result = MALFORMED;
            break;
        }
        if (pColon[-1] == ' ' || pColon[-1] == '\t') {
            HRLN_BAILOUT_AS(HRLN_LVL_INFO, FN, MALFORMED,
                            "( ( (*(strBufferPos+unColonPos-1)) == ' ' ) || ( (*(strBufferPos+unColonPos-1)) == '\\t' ) ) was "
                            "TRUE:\n    Parameter name has white spaces before colon.\n");
            result = MALFORMED;
            break;
        }
        HRLN_HTTP_HEADER& entry = pList[unCount++];
        entry.mstrName = MSTR_View(pLine, static_cast<uint32_t>(pColon - pLine));
        entry.mstrValue = TrimmedView(pColon + 1, pCr);
        pLine = pLf + 1;
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_HTTP_g.pMem->Free(pList);
        return result;
    }
    *a_ppList = pList;
    *a_punCount = unCount;
    return ECB_OK;
}

// Repeated names join into their first entry: "cookie" with "; ", list names
// with ", "; any other repeat refuses the request.
HRESULT32 CombineSameHeaderFields(ECB* a_pECB)
{
    constexpr const char* FN = "HRLN_HTTP_CombineSameHeaderFields";
    HRLN_HTTP_HEADER* pList = a_pECB->pHeaderList;
    for (uint32_t i = 0; i < a_pECB->unHeaderCount; ++i) {
        HRLN_HTTP_HEADER& first = pList[i];
        uint32_t unRepeats = 0;
        uint32_t unJoined = first.mstrValue.unLength;
        for (uint32_t k = i + 1; k < a_pECB->unHeaderCount; ++k) {
            if (NameIs(pList[k].mstrName, first.mstrName.strContent, first.mstrName.unLength)) {
                ++unRepeats;
                unJoined += 2 + pList[k].mstrValue.unLength;
            }
        }
        if (unRepeats == 0) {
            continue;
        }
        const bool bCookie = NameIs(first.mstrName, "cookie", 6);
        if (!bCookie && !IsListHeader(first.mstrName)) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED,
                         "HRLN_HTTP_IsTypeCommaSeparatedList(&pHeaderList[unOuterIndex].mstrName ) was FALSE:\n    Same header "
                         "field name occured more than one, type is not a list.\n");
        }
        auto* strJoined = static_cast<char*>(HRLN_HTTP_g.pMem->New(unJoined + 1));
        if (strJoined == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_HTTPCORE, "pstrTemp");
        }
        std::memcpy(strJoined, first.mstrValue.strContent, first.mstrValue.unLength);
        uint32_t unAt = first.mstrValue.unLength;
        uint32_t unKept = i + 1;
        for (uint32_t k = i + 1; k < a_pECB->unHeaderCount; ++k) {
            HRLN_HTTP_HEADER& other = pList[k];
            if (!NameIs(other.mstrName, first.mstrName.strContent, first.mstrName.unLength)) {
                pList[unKept++] = other;
                continue;
            }
            std::memcpy(strJoined + unAt, bCookie ? "; " : ", ", 2);
            std::memcpy(strJoined + unAt + 2, other.mstrValue.strContent, other.mstrValue.unLength);
            unAt += 2 + other.mstrValue.unLength;
            if (other.bOwned != 0) {
                HRLN_HTTP_g.pMem->Free(other.mstrValue.strContent);
            }
        }
        strJoined[unAt] = '\0';
        if (first.bOwned != 0) {
            HRLN_HTTP_g.pMem->Free(first.mstrValue.strContent);
        }
        first.mstrValue = MSTR_View(strJoined, unAt);
        first.bOwned = 1;
        a_pECB->unHeaderCount = unKept;
    }
    return ECB_OK;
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
    const HRLN_HTTP_HEADER* pHost = HRLN_HTTP_FindHeader(a_pECB, "host", 4);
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
    for (uint32_t i = 0; i < pServer->unHostnameCount; ++i) {
        const HRLN_CORE_HOSTNAME& entry = pServer->aHostnames[i];
        const MSTR* pmstrEntry = entry.pmstrHostname;
        if (pmstrEntry == nullptr || pmstrEntry->unLength != unName) {
            continue;
        }
        const bool bEqual = entry.bIgnoreCase != 0 ? HRLN_strnicmp(pmstrEntry->strContent, mstrHost.strContent, unName) == 0
                                                   : std::memcmp(pmstrEntry->strContent, mstrHost.strContent, unName) == 0;
        if (bEqual) {
            return ECB_OK;
        }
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
    HRESULT32 result = ConvertHTTPBufferIntoList(a_strLines, a_unLength, &a_pECB->pHeaderList, &a_pECB->unHeaderCount);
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
    if (a_pECB->unHeaderCount > 1) {
        result = CombineSameHeaderFields(a_pECB);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    const HRLN_HTTP_HEADER* pLength = HRLN_HTTP_FindHeader(a_pECB, "content-length", 14);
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
    if (ValueIs(HRLN_HTTP_FindHeader(a_pECB, "connection", 10), "close")) {
        a_pECB->unFlags &= ~HRLN_FLAG_KEEP_ALIVE;
    }
    if (bMinorZero) {
        a_pECB->unFlags &= ~(HRLN_FLAG_KEEP_ALIVE | HRLN_FLAG_CHUNKED_REQUEST);
    } else if (const HRLN_HTTP_HEADER* pCoding = HRLN_HTTP_FindHeader(a_pECB, "transfer-encoding", 17)) {
        if (pLength != nullptr) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, FN, BAD_REQUEST,
                         "bHasContentLen was TRUE:\n    Not allowed to have transfer-encoding and content-length in one message.\n");
        }
        if (!ValueIs(pCoding, "chunked")) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, FN, ECB_RESULT(ST_NOT_IMPLEMENTED), "Only chunked data transfer coding is allowed.\n");
        }
        a_pECB->unFlags |= HRLN_FLAG_CHUNKED_REQUEST | HRLN_FLAG_HAS_BODY;
    }
    if (const HRLN_HTTP_HEADER* pTe = HRLN_HTTP_FindHeader(a_pECB, "te", 2)) {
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

HRESULT32 HRLN_ParseHeader(ECB* a_pECB, const char* a_strHead, uint32_t a_unLength)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pECB);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_strHead);
    // The head lies in the receive buffer, which the parser may write (NUL behind
    // method and target); the read path put a NUL behind the head.
    char* strHead = const_cast<char*>(a_strHead);
    // Keep-alive follows from this head alone.
    a_pECB->unFlags &= ~HRLN_FLAG_KEEP_ALIVE;
    char* strLines = strHead;
    HRESULT32 result = ParseRequestLine(&strLines, a_pECB);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Cannot Parse Request Line from Client.\n");
    } else {
        // The header lines keep their CRLFs; the empty line that ends the head does not belong to them.
        const uint32_t unLines = a_unLength >= 2 + static_cast<uint32_t>(strLines - strHead)
                                     ? a_unLength - 2 - static_cast<uint32_t>(strLines - strHead)
                                     : 0;
        result = ParseHeaderLines(a_pECB, strLines, unLines);
    }
    if (HRLN_IS_SUCCESS(result)) {
        return ECB_OK;
    }
    a_pECB->unFlags &= ~HRLN_FLAG_KEEP_ALIVE;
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
    const char* pQuery = std::strchr(strTarget, '?');
    const uint32_t unPath = pQuery != nullptr ? static_cast<uint32_t>(pQuery - strTarget) : static_cast<uint32_t>(std::strlen(strTarget));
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

HRESULT32 HRLN_HTTP_FreeHeaderList(HRLN_HTTP_HEADER** a_ppList, uint32_t* a_punCount)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_ppList);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_punCount);
    if (*a_ppList != nullptr) {
        for (uint32_t i = 0; i < *a_punCount; ++i) {
            if ((*a_ppList)[i].bOwned != 0) {
                HRLN_HTTP_g.pMem->Free((*a_ppList)[i].mstrValue.strContent);
            }
        }
        HRLN_HTTP_g.pMem->Free(*a_ppList);
    }
    *a_ppList = nullptr;
    *a_punCount = 0;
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
    for (uint32_t i = 0; i < a_pECB->unHeaderCount; ++i) {
        if (NameIs(a_pECB->pHeaderList[i].mstrName, a_strName, a_unNameLength)) {
            return &a_pECB->pHeaderList[i];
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
    const HRLN_HTTP_HEADER* pLength = HRLN_HTTP_FindHeader(pECB, "content-length", 14);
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
            pECB->strChunkExtension = const_cast<char*>(HRLN_H1_ChunkExtension(&chunk));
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
        case HRLN_H1_CHUNK_NO_LAST_CRLF:
            HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "Read chunk failed (missing last CRLF).\n");
        case HRLN_H1_CHUNK_INVALID:
        default:
            HRLN_FAIL_AS(HRLN_LVL_INFO, FN, MALFORMED, "Invalid chunk encoding.\n");
        }
    }
}
