// Configured response headers: the HEADERS section of WebCfg.xml as a tree of
// scopes (each tests one property of the request, optionally negated) with the
// header entries they add. Read at every start of the core into two static
// tables; names and values are views of the configuration document, which
// lives as long as the core. The list a class of requests gets is kept for
// the tables it was made from.
#include <algorithm>
#include <bit>
#include <cstring>

#include "harlune/Core/HTTPCore/HttpInternal.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Core/Services/FileSys/FileSys.h"
#include "harlune/Core/Services/XML/XML.h"

namespace {

constexpr uint32_t MAX_SCOPES = 200;
constexpr uint32_t MAX_HEADERS = 200;
constexpr int16_t NONE = -1;

enum MATCHER : uint8_t { M_EXTENSION, M_PATH, M_PATTERN, M_FAMILY, M_SERVERID, M_REQUESTHEADER, M_METHOD };

struct MATCHER_ROW {
    const char* strName;
    MATCHER eMatcher;
};
constexpr MATCHER_ROW MATCHERS[] = {
    {"EXTENSION", M_EXTENSION}, {"PATH", M_PATH},         {"PATTERN", M_PATTERN},         {"FAMILY", M_FAMILY},
    {"SERVERID", M_SERVERID},   {"REQUESTHEADER", M_REQUESTHEADER}, {"METHOD", M_METHOD},
};

struct BEHAVIOR_ROW {
    const char* strName;
    uint32_t eBehavior;
};
constexpr BEHAVIOR_ROW BEHAVIORS[] = {
    {"Overwrite", HRLN_HTTP_E_AddHeader_Overwrite}, {"AddNew", HRLN_HTTP_E_AddHeader_AddNew},
    {"Append", HRLN_HTTP_E_AddHeader_Append},       {"IfNew", HRLN_HTTP_E_AddHeader_IfNew},
    {"Drop", HRLN_HTTP_E_AddHeader_Drop},
};

struct SCOPE {
    MSTR mstrName;
    MSTR mstrValue;
    MATCHER eMatcher;
    bool bNegate;
    int16_t nHeaders;
    int16_t nFirstChild;
    int16_t nNextSibling;
};

struct HEADER {
    HRLN_HTTP_LASTING_HEADER entry;
    int16_t nNext;
};

SCOPE g_aScopes[MAX_SCOPES];
HEADER g_aHeaders[MAX_HEADERS];
uint32_t g_unScopes = 0;
uint32_t g_unHeaders = 0;

// The top-level scopes a path can pass, one bit per scope: an extension scope
// (not negated) passes only a path that ends with its value's last character,
// so a request meets the few of its last character instead of every one.
// Built with the tables.
constexpr uint32_t SCOPE_WORDS = (MAX_SCOPES + 63) / 64;
struct SCOPE_SET {
    uint64_t aullBits[SCOPE_WORDS];
};
struct TOP_INDEX {
    SCOPE_SET always;             // every path meets these
    SCOPE_SET aByLastChar[256];   // extension scopes by their value's last character, folded to lower case
};
TOP_INDEX g_topIndex{};

// What the tables read of a request (found when they are read): requests
// alike in all of it get the same list, which is kept.
constexpr uint8_t READS_TAIL = 1;     // extension scopes: the path's last g_unTail characters
constexpr uint8_t READS_PATH = 2;     // path and pattern scopes: the whole path
constexpr uint8_t READS_SERVER = 4;   // family and server id scopes
constexpr uint8_t READS_METHOD = 8;
constexpr uint8_t READS_HEADERS = 16; // request header scopes: nothing is kept
uint8_t g_byReads = 0;
uint32_t g_unTail = 0;  // the longest extension value and its dot
// Grows with every read and release of the tables: a list kept is good only
// for the tables it was made from.
uint32_t g_unLoad = 0;

constexpr uint32_t KEPT_LISTS = 16;
constexpr uint32_t KEY_MAX = 112;
constexpr uint32_t LIST_MAX = 24;
struct KEPT_LIST {
    uint32_t unLoad;  // 0: empty
    const void* pServer;
    uint32_t unKey;
    uint32_t unCount;
    char strKey[KEY_MAX];
    const HRLN_HTTP_LASTING_HEADER* apHeaders[LIST_MAX];
};
KEPT_LIST g_aKept[KEPT_LISTS];

const HRLN_XML_IF& Xml()
{
    return *HRLN_HTTP_g.pXML;
}

MSTR Attribute(HRLN_XML_NODE a_node, const char* a_strName)
{
    MSTR mstrValue = MSTR_EMPTY_VIEW();
    Xml().QueryAttributeByName(a_node, a_strName, 1, &mstrValue);
    if (mstrValue.strContent == nullptr) {
        mstrValue = MSTR_View("", 0);
    }
    return mstrValue;
}

bool Equals(const MSTR& a_mstr, const char* a_strText)
{
    const size_t unLength = std::strlen(a_strText);
    return a_mstr.unLength == unLength && std::memcmp(a_mstr.strContent, a_strText, unLength) == 0;
}

HRLN_XML_NODE NextElement(HRLN_XML_NODE a_node, uint32_t a_unNavigation)
{
    HRLN_XML_NODE next = nullptr;
    Xml().GetNode(a_node, a_unNavigation, HRLN_XML_KIND_ELEMENT, &next);
    return next;
}

HRESULT32 ReadHeader(HRLN_XML_NODE a_node, SCOPE& a_scope)
{
    if (g_unHeaders >= MAX_HEADERS) {
        HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_CH_GetHeader", ECB_RESULT(ST_NO_MEMORY), "More than %u configured headers\n", MAX_HEADERS);
    }
    HRLN_HTTP_LASTING_HEADER& header = g_aHeaders[g_unHeaders].entry;
    header.mstrName = Attribute(a_node, "Name");
    if (header.mstrName.unLength == 0) {
        HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_CH_GetHeader", ECB_RESULT(ST_NULL_PARAM), " Failed: Reading header name failed\n");
    }
    header.mstrValue = Attribute(a_node, "Value");
    const MSTR mstrBehavior = Attribute(a_node, "Behavior");
    header.eBehavior = mstrBehavior.unLength == 0 ? HRLN_HTTP_E_AddHeader_IfNew : HRLN_HTTP_E_AddHeader_Invalid;
    for (const BEHAVIOR_ROW& row : BEHAVIORS) {
        if (Equals(mstrBehavior, row.strName)) {
            header.eBehavior = row.eBehavior;
        }
    }
    if (header.eBehavior == HRLN_HTTP_E_AddHeader_Invalid) {
        HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_CH_GetHeader", ECB_RESULT(ST_NULL_PARAM),
                     "a_pHeader->eBehavior == HRLN_HTTP_E_AddHeader_Invalid was TRUE:\n    Unrecognized behavior\n");
    }
    // One that fails them is still refused the same way on every request.
    header.bPlain = HRLN_HTTP_IsPlainHeader(&header.mstrName, &header.mstrValue);
    g_aHeaders[g_unHeaders].nNext = NONE;
    const int16_t nIndex = static_cast<int16_t>(g_unHeaders++);
    int16_t* pnLink = &a_scope.nHeaders;
    while (*pnLink != NONE) {
        pnLink = &g_aHeaders[*pnLink].nNext;
    }
    *pnLink = nIndex;
    return ECB_OK;
}

// A scope, its headers and (recursively) its nested scopes; its index in *a_pnIndex.
HRESULT32 ReadScope(HRLN_XML_NODE a_node, int16_t* a_pnIndex)
{
    if (g_unScopes >= MAX_SCOPES) {
        HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_CH_GetMatcher", ECB_RESULT(ST_NO_MEMORY), "More than %u configured header scopes\n", MAX_SCOPES);
    }
    MSTR mstrTag = MSTR_EMPTY_VIEW();
    Xml().GetTagName(a_node, &mstrTag);
    const MATCHER_ROW* pRow = nullptr;
    for (const MATCHER_ROW& row : MATCHERS) {
        if (Equals(mstrTag, row.strName)) {
            pRow = &row;
        }
    }
    if (pRow == nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_ERROR, "HRLN_CH_GetMatcher", ECB_RESULT(ST_NULL_PARAM), "Unknown scope name: %.*s, ignored\n",
                     static_cast<int>(mstrTag.unLength), mstrTag.strContent != nullptr ? mstrTag.strContent : "");
    }
    const int16_t nIndex = static_cast<int16_t>(g_unScopes++);
    SCOPE& scope = g_aScopes[nIndex];
    scope = SCOPE{Attribute(a_node, "Name"), Attribute(a_node, "Value"), pRow->eMatcher, false, NONE, NONE, NONE};
    const MSTR mstrNot = Attribute(a_node, "Not");
    scope.bNegate = (mstrNot.unLength == 4 && HRLN_strnicmp(mstrNot.strContent, "true", 4) == 0) ||
                    (mstrNot.unLength == 3 && HRLN_strnicmp(mstrNot.strContent, "not", 3) == 0);
    switch (scope.eMatcher) {
    case M_EXTENSION:
        g_byReads |= READS_TAIL;
        g_unTail = scope.mstrValue.unLength + 1 > g_unTail ? scope.mstrValue.unLength + 1 : g_unTail;
        break;
    case M_PATH:
        if (!Equals(scope.mstrValue, "*")) {
            g_byReads |= READS_PATH;
        }
        break;
    case M_PATTERN:
        g_byReads |= READS_PATH;
        break;
    case M_FAMILY:
    case M_SERVERID:
        g_byReads |= READS_SERVER;
        break;
    case M_METHOD:
        g_byReads |= READS_METHOD;
        break;
    case M_REQUESTHEADER:
        g_byReads |= READS_HEADERS;
        break;
    }
    *a_pnIndex = nIndex;
    int16_t* pnChildLink = &scope.nFirstChild;
    for (HRLN_XML_NODE child = NextElement(a_node, HRLN_XML_NAV_FIRST_CHILD); child != nullptr;
         child = NextElement(child, HRLN_XML_NAV_NEXT_SIBLING)) {
        MSTR mstrChildTag = MSTR_EMPTY_VIEW();
        Xml().GetTagName(child, &mstrChildTag);
        HRESULT32 result = ECB_OK;
        if (Equals(mstrChildTag, "HEADER")) {
            result = ReadHeader(child, g_aScopes[nIndex]);
        } else {
            int16_t nChild = NONE;
            result = ReadScope(child, &nChild);
            if (HRLN_IS_SUCCESS(result)) {
                *pnChildLink = nChild;
                pnChildLink = &g_aScopes[nChild].nNextSibling;
            }
        }
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    return ECB_OK;
}

// What a scope tests, for one evaluation: the path and, with a request, its connection.
struct SUBJECT {
    const char* strPath;
    uint32_t unPath;
    HRLN_CONNID pConnId;  // null: a path alone
    char strNormalized[HRLN_ECB_TEXT_BUFFER];
    int8_t nNormalized;   // 0 not yet, 1 done, -1 failed
};

bool EndsWithExtension(const SUBJECT& a_subject, const MSTR& a_mstrValue)
{
    const uint32_t unValue = a_mstrValue.unLength;
    if (a_subject.unPath <= unValue) {
        return false;
    }
    // Every extension scope meets every request: the last character decides most.
    if (unValue > 0 && HRLN_AsciiLower(a_subject.strPath[a_subject.unPath - 1]) !=
                           HRLN_AsciiLower(a_mstrValue.strContent[unValue - 1])) {
        return false;
    }
    const char* pDot = a_subject.strPath + a_subject.unPath - unValue - 1;
    return *pDot == '.' && HRLN_strnicmp(pDot + 1, a_mstrValue.strContent, unValue) == 0;
}

bool PathMatches(SUBJECT& a_subject, const MSTR& a_mstrValue)
{
    if (Equals(a_mstrValue, "*")) {
        return true;
    }
    if (a_subject.nNormalized == 0) {
        const uint32_t unCopy = a_subject.unPath < sizeof(a_subject.strNormalized) - 1 ? a_subject.unPath : sizeof(a_subject.strNormalized) - 1;
        std::memcpy(a_subject.strNormalized, a_subject.strPath, unCopy);
        a_subject.strNormalized[unCopy] = '\0';
        const bool bOk = HRLN_HTTP_g.pFileSys != nullptr && HRLN_IS_SUCCESS(HRLN_HTTP_g.pFileSys->NormalizePath(a_subject.strNormalized));
        if (!bOk) {
            HRLN_BAILOUT_AS(HRLN_LVL_INFO, "HRLN_CH_Evaluate", ECB_RESULT(ST_FAILED), " Failed: Normalizing path failed\n");
        }
        a_subject.nNormalized = bOk ? 1 : -1;
    }
    if (a_subject.nNormalized < 0) {
        return false;
    }
    const char* strPath = a_subject.strNormalized;
    const uint32_t unPath = static_cast<uint32_t>(std::strlen(strPath));
    const uint32_t unValue = a_mstrValue.unLength;
    if (unValue == 0 || unValue > unPath) {
        return false;
    }
    for (uint32_t unAt = 0; unAt + unValue <= unPath; ++unAt) {
        if (HRLN_strnicmp(strPath + unAt, a_mstrValue.strContent, unValue) != 0) {
            continue;
        }
        // Anywhere but as the path's extension.
        const bool bExtension = unAt > 0 && strPath[unAt - 1] == '.' && unAt + unValue == unPath;
        if (unAt == 0 || !bExtension) {
            return true;
        }
    }
    return false;
}

bool Glob(const MSTR& a_mstrData, const MSTR& a_mstrPattern)
{
    return HRLN_IS_SUCCESS(HRLN_HTTP_g.pString->Glob(&a_mstrData, &a_mstrPattern));
}

bool Test(const SCOPE& a_scope, SUBJECT& a_subject)
{
    const HRLN_CONNID pConnId = a_subject.pConnId;
    const auto* pServer = pConnId != nullptr ? static_cast<const HRLN_CORE_SERVER_ENTRY*>(pConnId->pServer) : nullptr;
    switch (a_scope.eMatcher) {
    case M_EXTENSION:
        return EndsWithExtension(a_subject, a_scope.mstrValue);
    case M_PATH:
        return PathMatches(a_subject, a_scope.mstrValue);
    case M_PATTERN:
        return Glob(MSTR_View(a_subject.strPath, a_subject.unPath), a_scope.mstrValue);
    case M_FAMILY:
        return pServer != nullptr && pServer->pmstrFamily != nullptr && pServer->pmstrFamily->unLength == a_scope.mstrValue.unLength &&
               std::memcmp(pServer->pmstrFamily->strContent, a_scope.mstrValue.strContent, a_scope.mstrValue.unLength) == 0;
    case M_SERVERID:
        return pServer != nullptr && pServer->pmstrId != nullptr && Glob(*pServer->pmstrId, a_scope.mstrValue);
    case M_REQUESTHEADER: {
        if (pConnId == nullptr || pConnId->pECB == nullptr) {
            return false;
        }
        const HRLN_HTTP_HEADER* pHeader = HRLN_HTTP_FindHeader(pConnId->pECB, a_scope.mstrName.strContent, a_scope.mstrName.unLength);
        return pHeader != nullptr && (a_scope.mstrValue.unLength == 0 || Glob(pHeader->mstrValue, a_scope.mstrValue));
    }
    case M_METHOD: {
        const char* strVerb = pConnId != nullptr && pConnId->pECB != nullptr ? pConnId->pECB->strVerb : nullptr;
        return strVerb != nullptr && std::strlen(strVerb) == a_scope.mstrValue.unLength &&
               std::memcmp(strVerb, a_scope.mstrValue.strContent, a_scope.mstrValue.unLength) == 0;
    }
    }
    return false;
}

// Runs the scope's test; on a match the action gets each header entry, then
// the nested scopes are evaluated.
template <class ACTION>
HRESULT32 Evaluate(int16_t a_nScope, SUBJECT& a_subject, ACTION& a_action)
{
    const SCOPE& scope = g_aScopes[a_nScope];
    if (Test(scope, a_subject) == scope.bNegate) {
        return ECB_RESULT(ST_NOT_FOUND);
    }
    for (int16_t n = scope.nHeaders; n != NONE; n = g_aHeaders[n].nNext) {
        const HRESULT32 result = a_action(g_aHeaders[n].entry);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    for (int16_t n = scope.nFirstChild; n != NONE; n = g_aScopes[n].nNextSibling) {
        const HRESULT32 result = Evaluate(n, a_subject, a_action);
        if (HRLN_IS_ERROR(result) && !HRLN_HAS_STATUS(result, ST_NOT_FOUND)) {
            return result;
        }
    }
    return ECB_OK;
}

uint32_t FoldedLast(const char* a_strText, uint32_t a_unLength)
{
    return static_cast<unsigned char>(HRLN_AsciiLower(a_strText[a_unLength - 1]));
}

// The top-level scopes are the first entry and its siblings, in the order of
// their indices.
void BuildTopIndex()
{
    g_topIndex = TOP_INDEX{};
    if (g_unScopes == 0) {
        return;
    }
    for (int16_t n = 0; n != NONE; n = g_aScopes[n].nNextSibling) {
        const SCOPE& scope = g_aScopes[n];
        const bool bByLastChar = scope.eMatcher == M_EXTENSION && !scope.bNegate && scope.mstrValue.unLength > 0;
        SCOPE_SET& set = bByLastChar ? g_topIndex.aByLastChar[FoldedLast(scope.mstrValue.strContent, scope.mstrValue.unLength)]
                                     : g_topIndex.always;
        set.aullBits[n / 64] |= uint64_t{1} << (n % 64);
    }
}

template <class ACTION>
HRESULT32 EvaluateAll(SUBJECT& a_subject, ACTION a_action)
{
    if (g_unScopes == 0) {
        return ECB_RESULT(ST_IGNORED);
    }
    const SCOPE_SET* pByLastChar =
        a_subject.unPath > 0 ? &g_topIndex.aByLastChar[FoldedLast(a_subject.strPath, a_subject.unPath)] : nullptr;
    for (uint32_t w = 0; w < SCOPE_WORDS; ++w) {
        uint64_t ullLeft = g_topIndex.always.aullBits[w] | (pByLastChar != nullptr ? pByLastChar->aullBits[w] : 0);
        for (; ullLeft != 0; ullLeft &= ullLeft - 1) {
            const auto n = static_cast<int16_t>(w * 64 + static_cast<uint32_t>(std::countr_zero(ullLeft)));
            const HRESULT32 result = Evaluate(n, a_subject, a_action);
            if (HRLN_IS_ERROR(result) && !HRLN_HAS_STATUS(result, ST_NOT_FOUND)) {
                return result;
            }
        }
    }
    return ECB_OK;
}

// Empties the tables; every kept list goes with them.
void ClearTables()
{
    g_unScopes = 0;
    g_unHeaders = 0;
    g_byReads = 0;
    g_unTail = 0;
    g_unLoad = g_unLoad + 1 != 0 ? g_unLoad + 1 : 1;
}

// The class of a request: what the tables read of it; false when its list is not kept.
bool KeyOf(const SUBJECT& a_subject, char* a_strKey, uint32_t* a_punKey, const void** a_ppServer)
{
    if ((g_byReads & READS_HEADERS) != 0) {
        return false;
    }
    uint32_t unAt = 0;
    if ((g_byReads & READS_METHOD) != 0) {
        const char* strVerb = a_subject.pConnId->pECB->strVerb;
        const size_t unVerb = strVerb != nullptr ? std::strlen(strVerb) : 0;
        if (unVerb + 2 > KEY_MAX) {
            return false;
        }
        // A missing verb and an empty one differ for the test.
        a_strKey[unAt++] = strVerb != nullptr ? 'v' : 'n';
        std::memcpy(a_strKey + unAt, strVerb, unVerb);
        unAt += static_cast<uint32_t>(unVerb);
        a_strKey[unAt++] = ' ';
    }
    uint32_t unPath = 0;
    if ((g_byReads & READS_PATH) != 0) {
        unPath = a_subject.unPath;
    } else if ((g_byReads & READS_TAIL) != 0) {
        // An extension test reads no further back than its value and the dot
        // before it, and it fails when the path is not that long.
        unPath = a_subject.unPath < g_unTail ? a_subject.unPath : g_unTail;
    }
    if (unPath > KEY_MAX - unAt) {
        return false;
    }
    std::memcpy(a_strKey + unAt, a_subject.strPath + a_subject.unPath - unPath, unPath);
    *a_punKey = unAt + unPath;
    *a_ppServer = (g_byReads & READS_SERVER) != 0 ? a_subject.pConnId->pServer : nullptr;
    return true;
}

KEPT_LIST& KeptPlace(const char* a_strKey, uint32_t a_unKey, const void* a_pServer)
{
    uint32_t unHash = 2166136261u ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a_pServer) >> 4);
    for (uint32_t i = 0; i < a_unKey; ++i) {
        unHash = (unHash ^ static_cast<unsigned char>(a_strKey[i])) * 16777619u;
    }
    return g_aKept[(unHash ^ (unHash >> 16)) % KEPT_LISTS];
}

}  // namespace

HRESULT32 HRLN_HTTP_ReadHeaderConfig()
{
    ClearTables();
    MCB* pMCB = HRLN_HTTP_g.pMCB;
    HRLN_XML_NODE ndeSection = pMCB != nullptr && pMCB->GetSystemSection != nullptr ? pMCB->GetSystemSection("HEADERS") : nullptr;
    if (ndeSection == nullptr || HRLN_HTTP_g.pXML == nullptr) {
        return ECB_RESULT(ST_IGNORED);
    }
    int16_t nPrevious = NONE;
    for (HRLN_XML_NODE child = NextElement(ndeSection, HRLN_XML_NAV_FIRST_CHILD); child != nullptr;
         child = NextElement(child, HRLN_XML_NAV_NEXT_SIBLING)) {
        int16_t nScope = NONE;
        const HRESULT32 result = ReadScope(child, &nScope);
        if (HRLN_IS_ERROR(result)) {
            ClearTables();
            HRLN_FAIL(HRLN_LVL_ERROR, result, " Failed: Reading configured headers failed\n");
        }
        if (nPrevious != NONE) {
            g_aScopes[nPrevious].nNextSibling = nScope;
        }
        nPrevious = nScope;
    }
    BuildTopIndex();
    return ECB_OK;
}

void HRLN_HTTP_FreeHeaderConfig()
{
    // The views belong to the configuration document, which goes now.
    ClearTables();
}

HRESULT32 HRLN_HTTP_AddPathHeaders(HRLN_CONNID a_pConnId)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_pConnId);
    if (g_unScopes == 0) {
        return ECB_RESULT(ST_IGNORED);
    }
    SUBJECT subject{};
    subject.strPath = a_pConnId->pECB->strPath;
    subject.unPath = static_cast<uint32_t>(std::strlen(subject.strPath));
    subject.pConnId = a_pConnId;
    char strKey[KEY_MAX];
    uint32_t unKey = 0;
    const void* pServer = nullptr;
    const bool bKeep = KeyOf(subject, strKey, &unKey, &pServer);
    KEPT_LIST* pKept = bKeep ? &KeptPlace(strKey, unKey, pServer) : nullptr;
    if (pKept != nullptr && pKept->unLoad == g_unLoad && pKept->pServer == pServer && pKept->unKey == unKey &&
        std::memcmp(pKept->strKey, strKey, unKey) == 0) {
        return HRLN_HTTP_AddLastingHeaders(a_pConnId, pKept->apHeaders, pKept->unCount);
    }
    // Each scope is tested at most once, so each header is listed at most once.
    const HRLN_HTTP_LASTING_HEADER* apHeaders[MAX_HEADERS];
    uint32_t unCount = 0;
    const HRESULT32 result = EvaluateAll(subject, [&](const HRLN_HTTP_LASTING_HEADER& a_header) {
        apHeaders[unCount++] = &a_header;
        return ECB_OK;
    });
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // A path the file system cannot normalise is refused with a record on every request.
    if (pKept != nullptr && unCount <= LIST_MAX && subject.nNormalized >= 0) {
        pKept->unLoad = g_unLoad;
        pKept->pServer = pServer;
        pKept->unKey = unKey;
        std::memcpy(pKept->strKey, strKey, unKey);
        pKept->unCount = unCount;
        std::copy(apHeaders, apHeaders + unCount, pKept->apHeaders);
    }
    return HRLN_HTTP_AddLastingHeaders(a_pConnId, apHeaders, unCount);
}

HRESULT32 HRLN_HTTP_GetPathHeaders(HRLN_STRARG a_strPath, uint32_t* a_punCount, MSTR** a_apmstrNames, MSTR** a_apmstrValues)
{
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_strPath);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_punCount);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_apmstrNames);
    HRLN_GUARD_PTR(MODULE_HTTPCORE, a_apmstrValues);
    const uint32_t unCapacity = *a_punCount;
    *a_punCount = 0;
    for (uint32_t i = 0; i < unCapacity; ++i) {
        a_apmstrNames[i] = nullptr;
        a_apmstrValues[i] = nullptr;
    }
    SUBJECT subject{};
    subject.strPath = MSTR_Raw(a_strPath);
    subject.unPath = MSTR_Len(a_strPath);
    return EvaluateAll(subject, [&](const HRLN_HTTP_LASTING_HEADER& a_header) {
        const HRESULT32 result = HRLN_HTTP_AddHeaderToArray(a_header.eBehavior, &a_header.mstrName, &a_header.mstrValue, unCapacity,
                                                            a_apmstrNames, a_apmstrValues, a_punCount);
        return HRLN_HAS_STATUS(result, ST_IGNORED) ? ECB_OK : result;
    });
}
