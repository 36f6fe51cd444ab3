// Streaming fragment scanner: text fed in pieces is cut into tag names,
// attributes, character data, comments, CDATA sections and the declaration,
// without building a document. A fragment cut by the end of a piece is kept in
// the context's carry buffer and delivered whole after the next piece; one too
// long for the buffer is delivered in parts, all but the last marked incomplete.
#include "harlune/Core/Services/XML/XmlInternal.h"

#include <algorithm>

namespace {

constexpr uint32_t XML_SX_CARRY = 512;

// Scan states: between tags, behind a start tag, inside a start tag, and the
// continuation of a fragment that is delivered in parts (or passed over).
enum : uint32_t {
    SX_BETWEEN = 0,
    SX_BEHIND_START = 1,
    SX_IN_CDATA = 2,
    SX_IN_COMMENT = 3,
    SX_IN_START = 4,
    SX_IN_VALUE = 5,
    SX_IN_DECLARATION = 6,
    SX_IN_NAME = 7,        // start tag name
    SX_IN_END_TAG = 8,
    SX_IN_ATTR_NAME = 9,
    SX_IN_CHARDATA = 10,
    SX_SKIP_PI = 11,       // "<?...?>" other than the declaration
    SX_SKIP_DECL = 12,     // "<!...>" other than comments and CDATA
    SX_SKIP_QUOTED = 13,   // a single-quoted value, not delivered
    SX_EQUALS = 14,        // behind the '=' of an attribute
};

enum SX_RESULT { SX_FOUND, SX_MORE, SX_NONE };

struct SX_TOKEN {
    uint32_t unKind;          // of the fragment found or started (0: nothing to deliver)
    size_t unStart;           // fragment text
    size_t unEnd;
    size_t unNext;            // scan position behind it
    uint32_t unState;         // state behind it
    size_t unRestart;         // SX_MORE: where the scan resumes when the next piece comes
    uint32_t unRestartState;  // SX_MORE: state at that point
    uint32_t unContState;     // SX_MORE: continuation state when the fragment is delivered in parts
};

bool SX_IsBlank(char c) { return HRLN_IsSpace(c); }

size_t SX_Find(const char* a_b, size_t a_n, size_t a_i, const char* a_strPattern)
{
    const size_t unLen = std::strlen(a_strPattern);
    for (size_t i = a_i; i + unLen <= a_n; ++i) {
        if (std::memcmp(a_b + i, a_strPattern, unLen) == 0) {
            return i;
        }
    }
    return a_n;
}

// Whether the available text is a proper prefix of the pattern (so that the
// next piece decides).
bool SX_PrefixOf(const char* a_b, size_t a_unAvail, const char* a_strPattern)
{
    const size_t unLen = std::strlen(a_strPattern);
    return a_unAvail < unLen && std::memcmp(a_b, a_strPattern, a_unAvail) == 0;
}

// Whether the available text begins with the pattern.
bool SX_Is(const char* a_b, size_t a_unAvail, const char* a_strPattern)
{
    const size_t unLen = std::strlen(a_strPattern);
    return a_unAvail >= unLen && std::memcmp(a_b, a_strPattern, unLen) == 0;
}

// Terminator of a fragment delivered in parts and the state behind it.
struct SX_CONT {
    uint32_t unKind;
    const char* strTerminator;  // null: any of strStops
    const char* strStops;
    bool bConsume;              // the terminator belongs to the fragment's end
    bool bKeep;                 // the terminator is delivered with the last part
    uint32_t unNextState;
};

const SX_CONT* SX_Continuation(uint32_t a_unState)
{
    static const SX_CONT s_aCont[] = {
        {HRLN_XML_SX_CDATA, "]]>", nullptr, true, false, SX_BETWEEN},              // SX_IN_CDATA
        {HRLN_XML_SX_COMMENT, "-->", nullptr, true, false, SX_BETWEEN},            // SX_IN_COMMENT
        {HRLN_XML_SX_ATTR_VALUE, "\"", nullptr, true, false, SX_IN_START},         // SX_IN_VALUE
        {HRLN_XML_SX_DECLARATION, "?>", nullptr, true, true, SX_BETWEEN},          // SX_IN_DECLARATION
        {HRLN_XML_SX_START_TAG, nullptr, " \t\r\n>/", false, false, SX_IN_START},  // SX_IN_NAME
        {HRLN_XML_SX_END_TAG, ">", nullptr, true, false, SX_BETWEEN},             // SX_IN_END_TAG
        {HRLN_XML_SX_ATTR_NAME, nullptr, "= \t\r\n>/<", false, false, SX_IN_START}, // SX_IN_ATTR_NAME
        {HRLN_XML_SX_CHARDATA, "<", nullptr, false, false, SX_BETWEEN},            // SX_IN_CHARDATA
        {HRLN_XML_SX_NONE, "?>", nullptr, true, false, SX_BETWEEN},                // SX_SKIP_PI
        {HRLN_XML_SX_NONE, ">", nullptr, true, false, SX_BETWEEN},                 // SX_SKIP_DECL
        {HRLN_XML_SX_NONE, "'", nullptr, true, false, SX_IN_START},                // SX_SKIP_QUOTED
    };
    switch (a_unState) {
    case SX_IN_CDATA: return &s_aCont[0];
    case SX_IN_COMMENT: return &s_aCont[1];
    case SX_IN_VALUE: return &s_aCont[2];
    case SX_IN_DECLARATION: return &s_aCont[3];
    case SX_IN_NAME: return &s_aCont[4];
    case SX_IN_END_TAG: return &s_aCont[5];
    case SX_IN_ATTR_NAME: return &s_aCont[6];
    case SX_IN_CHARDATA: return &s_aCont[7];
    case SX_SKIP_PI: return &s_aCont[8];
    case SX_SKIP_DECL: return &s_aCont[9];
    case SX_SKIP_QUOTED: return &s_aCont[10];
    default: return nullptr;
    }
}

SX_RESULT SX_More(SX_TOKEN* a_pTok, uint32_t a_unKind, size_t a_unStart, size_t a_unRestart, uint32_t a_unRestartState,
                  uint32_t a_unContState)
{
    a_pTok->unKind = a_unKind;
    a_pTok->unStart = a_unStart;
    a_pTok->unRestart = a_unRestart;
    a_pTok->unRestartState = a_unRestartState;
    a_pTok->unContState = a_unContState;
    return SX_MORE;
}

SX_RESULT SX_Found(SX_TOKEN* a_pTok, uint32_t a_unKind, size_t a_unStart, size_t a_unEnd, size_t a_unNext, uint32_t a_unState)
{
    a_pTok->unKind = a_unKind;
    a_pTok->unStart = a_unStart;
    a_pTok->unEnd = a_unEnd;
    a_pTok->unNext = a_unNext;
    a_pTok->unState = a_unState;
    return SX_FOUND;
}

// Start of a comment's or CDATA section's text: behind the first blank after
// the opening when one comes before the first '>', else the whole markup.
size_t SX_SectionStart(const char* a_b, size_t a_unLt, size_t a_unOpenEnd, size_t a_unClose, bool* a_pbWhole)
{
    for (size_t i = a_unOpenEnd; i < a_unClose + 3; ++i) {
        if (a_b[i] == '>') {
            break;
        }
        if (a_b[i] == ' ') {
            *a_pbWhole = false;
            return i + 1;
        }
    }
    *a_pbWhole = true;
    return a_unLt;
}

// The next fragment of the window [a_b, a_b + a_n) from position a_i in state a_unState.
SX_RESULT SX_Scan(const char* a_b, size_t a_n, size_t a_i, uint32_t a_unState, SX_TOKEN* a_pTok)
{
    size_t i = a_i;
    uint32_t unState = a_unState;
    for (;;) {
        if (const SX_CONT* pCont = SX_Continuation(unState)) {
            size_t k = a_n;
            size_t unTermLen = 1;
            if (pCont->strTerminator != nullptr) {
                k = SX_Find(a_b, a_n, i, pCont->strTerminator);
                unTermLen = std::strlen(pCont->strTerminator);
            } else {
                for (k = i; k < a_n && std::strchr(pCont->strStops, a_b[k]) == nullptr; ++k) {
                }
            }
            if (k == a_n) {
                // Hold back what may be the start of a split terminator.
                const size_t unHold = std::min(unTermLen - 1, a_n - i);
                return SX_More(a_pTok, pCont->unKind, i, a_n - unHold, unState, unState);
            }
            const size_t unNext = k + (pCont->bConsume ? unTermLen : 0);
            const size_t unEnd = pCont->bKeep ? unNext : k;
            if (pCont->unKind == HRLN_XML_SX_NONE) {
                i = unNext;
                unState = pCont->unNextState;
                continue;
            }
            return SX_Found(a_pTok, pCont->unKind, i, unEnd, unNext, pCont->unNextState);
        }
        switch (unState) {
        case SX_BEHIND_START: {
            size_t k = i;
            while (k < a_n && a_b[k] != '<') {
                ++k;
            }
            const bool bBlank = std::all_of(a_b + i, a_b + k, SX_IsBlank);
            if (k == a_n) {
                // Blank text before the piece ended is no fragment yet; keep it only while it is short.
                if (bBlank && a_n - i >= XML_SX_CARRY) {
                    return SX_More(a_pTok, HRLN_XML_SX_NONE, i, a_n, SX_BEHIND_START, SX_BEHIND_START);
                }
                return SX_More(a_pTok, bBlank ? HRLN_XML_SX_NONE : HRLN_XML_SX_CHARDATA, i, i, SX_BEHIND_START, SX_IN_CHARDATA);
            }
            if (!bBlank) {
                return SX_Found(a_pTok, HRLN_XML_SX_CHARDATA, i, k, k, SX_BETWEEN);
            }
            i = k;
            unState = SX_BETWEEN;
            continue;
        }
        case SX_IN_START: {
            while (i < a_n && SX_IsBlank(a_b[i])) {
                ++i;
            }
            if (i == a_n) {
                return SX_More(a_pTok, HRLN_XML_SX_NONE, i, i, SX_IN_START, SX_IN_START);
            }
            const char c = a_b[i];
            if (c == '/') {
                if (i + 1 == a_n) {
                    return SX_More(a_pTok, HRLN_XML_SX_NONE, i, i, SX_IN_START, SX_IN_START);
                }
                if (a_b[i + 1] == '>') {
                    return SX_Found(a_pTok, HRLN_XML_SX_EMPTY_END, i, i, i + 2, SX_BETWEEN);
                }
                ++i;
                continue;
            }
            if (c == '>') {
                ++i;
                unState = SX_BEHIND_START;
                continue;
            }
            if (c == '<') {
                unState = SX_BEHIND_START;
                continue;
            }
            if (c == '=') {
                ++i;
                unState = SX_EQUALS;
                continue;
            }
            size_t k = i;
            while (k < a_n && std::strchr("= \t\r\n>/<", a_b[k]) == nullptr) {
                ++k;
            }
            if (k == a_n) {
                return SX_More(a_pTok, HRLN_XML_SX_ATTR_NAME, i, i, SX_IN_START, SX_IN_ATTR_NAME);
            }
            return SX_Found(a_pTok, HRLN_XML_SX_ATTR_NAME, i, k, k, SX_IN_START);
        }
        case SX_EQUALS: {
            while (i < a_n && SX_IsBlank(a_b[i])) {
                ++i;
            }
            if (i == a_n) {
                return SX_More(a_pTok, HRLN_XML_SX_NONE, i, i, SX_EQUALS, SX_EQUALS);
            }
            if (a_b[i] == '"') {
                const size_t k = SX_Find(a_b, a_n, i + 1, "\"");
                if (k == a_n) {
                    return SX_More(a_pTok, HRLN_XML_SX_ATTR_VALUE, i + 1, i, SX_EQUALS, SX_IN_VALUE);
                }
                return SX_Found(a_pTok, HRLN_XML_SX_ATTR_VALUE, i + 1, k, k + 1, SX_IN_START);
            }
            // A single-quoted value is not delivered; it is passed over whole.
            unState = SX_IN_START;
            if (a_b[i] == '\'') {
                ++i;
                unState = SX_SKIP_QUOTED;
            }
            continue;
        }
        default: {  // SX_BETWEEN
            while (i < a_n && a_b[i] != '<') {
                ++i;
            }
            if (i == a_n) {
                a_pTok->unState = SX_BETWEEN;
                return SX_NONE;
            }
            const size_t lt = i;
            const char* p = a_b + lt + 1;
            const size_t unAvail = a_n - lt - 1;
            if (unAvail == 0 || SX_PrefixOf(p, unAvail, "!--") || SX_PrefixOf(p, unAvail, "![CDATA[") ||
                SX_PrefixOf(p, unAvail, "?xml")) {
                return SX_More(a_pTok, HRLN_XML_SX_NONE, lt, lt, SX_BETWEEN, SX_BETWEEN);
            }
            if (*p == '/') {
                const size_t k = SX_Find(a_b, a_n, lt + 2, ">");
                if (k == a_n) {
                    return SX_More(a_pTok, HRLN_XML_SX_END_TAG, lt + 2, lt, SX_BETWEEN, SX_IN_END_TAG);
                }
                size_t e = k;
                while (e > lt + 2 && SX_IsBlank(a_b[e - 1])) {
                    --e;
                }
                return SX_Found(a_pTok, HRLN_XML_SX_END_TAG, lt + 2, e, k + 1, SX_BETWEEN);
            }
            const bool bComment = SX_Is(p, unAvail, "!--");
            const bool bCData = SX_Is(p, unAvail, "![CDATA[");
            if (bComment || bCData) {
                const size_t unOpenEnd = lt + (bComment ? 4 : 9);
                const size_t k = SX_Find(a_b, a_n, unOpenEnd, bComment ? "-->" : "]]>");
                const uint32_t unKind = bComment ? HRLN_XML_SX_COMMENT : HRLN_XML_SX_CDATA;
                if (k == a_n) {
                    return SX_More(a_pTok, unKind, unOpenEnd, lt, SX_BETWEEN, bComment ? SX_IN_COMMENT : SX_IN_CDATA);
                }
                bool bWhole = false;
                const size_t s = SX_SectionStart(a_b, lt, unOpenEnd, k, &bWhole);
                return SX_Found(a_pTok, unKind, s, bWhole ? k + 3 : k, k + 3, SX_BETWEEN);
            }
            if (SX_Is(p, unAvail, "?xml")) {
                const size_t k = SX_Find(a_b, a_n, lt + 5, "?>");
                if (k == a_n) {
                    return SX_More(a_pTok, HRLN_XML_SX_DECLARATION, lt, lt, SX_BETWEEN, SX_IN_DECLARATION);
                }
                return SX_Found(a_pTok, HRLN_XML_SX_DECLARATION, lt, k + 2, k + 2, SX_BETWEEN);
            }
            if (*p == '?' || *p == '!') {
                // Other processing instructions and declarations carry no fragment.
                i = lt + 2;
                unState = (*p == '?') ? SX_SKIP_PI : SX_SKIP_DECL;
                continue;
            }
            size_t k = lt + 1;
            while (k < a_n && std::strchr(" \t\r\n>/", a_b[k]) == nullptr) {
                ++k;
            }
            if (k == a_n) {
                return SX_More(a_pTok, HRLN_XML_SX_START_TAG, lt + 1, lt, SX_BETWEEN, SX_IN_NAME);
            }
            return SX_Found(a_pTok, HRLN_XML_SX_START_TAG, lt + 1, k, k, SX_IN_START);
        }
        }
    }
}

}  // namespace

struct HRLN_XML_SXContext {
    uint32_t unLastKind;
    uint32_t unLastLen;
    uint32_t unState;
    uint32_t unComplete;
    const char* strPos;
    const char* strFragEnd;
    const char* strFragStart;
    char achCarry[XML_SX_CARRY];
    const char* strEnd;        // end of the fed text
    uint32_t unCarryLen;       // raw text of a fragment the last piece cut off
    uint32_t unCarryShift;     // carry bytes to drop before the next scan
};

namespace {

void SX_Deliver(HRLN_XML_SXContext* a_pCtx, uint32_t a_unKind, const char* a_str, size_t a_unLen, uint32_t a_unComplete,
                uint32_t* a_punKind, const char** a_pstrFragment, uint32_t* a_punLength, uint32_t* a_punComplete)
{
    a_pCtx->unLastKind = a_unKind;
    a_pCtx->unLastLen = static_cast<uint32_t>(a_unLen);
    a_pCtx->unComplete = a_unComplete;
    a_pCtx->strFragStart = a_str;
    a_pCtx->strFragEnd = a_str ? a_str + a_unLen : nullptr;
    *a_punKind = a_unKind;
    *a_pstrFragment = (a_unKind == HRLN_XML_SX_EMPTY_END) ? nullptr : a_str;
    *a_punLength = static_cast<uint32_t>(a_unLen);
    *a_punComplete = a_unComplete;
}

}  // namespace

HRESULT32 SXFeedParser(HRLN_XML_SXContext** a_ppContext, const char* a_szXMLString)
{
    XML_GUARD_RUNNING();
    XML_GUARD_PTR(a_ppContext);
    XML_GUARD_PTR(a_szXMLString);
    if (*a_ppContext == nullptr) {
        auto* psxCtx = static_cast<HRLN_XML_SXContext*>(XML_MemNewZeroed(sizeof(HRLN_XML_SXContext)));
        if (psxCtx == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_XML, "psxCtx");
        }
        psxCtx->unComplete = 1;
        *a_ppContext = psxCtx;
    }
    (*a_ppContext)->strPos = a_szXMLString;
    (*a_ppContext)->strEnd = a_szXMLString + std::strlen(a_szXMLString);
    return XML_OK;
}

HRESULT32 SXQuitParser(HRLN_XML_SXContext** a_ppContext)
{
    XML_GUARD_RUNNING();
    XML_GUARD_PTR(a_ppContext);
    XML_MemFree(*a_ppContext);
    *a_ppContext = nullptr;
    return XML_OK;
}

HRESULT32 HRLN_XML_SXGetNextFrag(HRLN_XML_SXContext* a_pContext, uint32_t* a_punKind, const char** a_pstrFragment,
                                 uint32_t* a_punLength, uint32_t* a_punComplete)
{
    XML_GUARD_RUNNING();
    XML_GUARD_PTR(a_punKind);
    XML_GUARD_PTR(a_pstrFragment);
    XML_GUARD_PTR(a_punLength);
    XML_GUARD_PTR(a_punComplete);
    if (a_pContext == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_FAILED), "a_pContext was HRLN_NULL SXContext not valid");
    }
    HRLN_XML_SXContext* pCtx = a_pContext;
    const uint32_t unWanted = *a_punKind;
    SX_Deliver(pCtx, HRLN_XML_SX_NONE, nullptr, 0, 1, a_punKind, a_pstrFragment, a_punLength, a_punComplete);
    const char* strLastPos = nullptr;
    uint32_t unLastCarry = 0;
    uint32_t unLastState = 0xFFFFFFFF;
    for (;;) {
        if (pCtx->unCarryShift > 0) {
            std::memmove(pCtx->achCarry, pCtx->achCarry + pCtx->unCarryShift, pCtx->unCarryLen);
            pCtx->unCarryShift = 0;
        }
        // A round that moved nothing must not repeat: the byte in the way is dropped.
        if (pCtx->strPos == strLastPos && pCtx->unCarryLen == unLastCarry && pCtx->unState == unLastState) {
            if (pCtx->unCarryLen > 0) {
                std::memmove(pCtx->achCarry, pCtx->achCarry + 1, --pCtx->unCarryLen);
            } else if (pCtx->strPos < pCtx->strEnd) {
                ++pCtx->strPos;
            }
            pCtx->unState = SX_BETWEEN;
        }
        strLastPos = pCtx->strPos;
        unLastCarry = pCtx->unCarryLen;
        unLastState = pCtx->unState;
        // The window is the fed text, or the carried text followed by as much
        // of the fed text as the carry buffer holds.
        const char* strWindow = pCtx->strPos;
        size_t unWindow = static_cast<size_t>(pCtx->strEnd - pCtx->strPos);
        const size_t unOldCarry = pCtx->unCarryLen;
        const bool bInCarry = unOldCarry > 0;
        bool bAllFed = true;
        if (bInCarry) {
            const size_t unTake = std::min(unWindow, XML_SX_CARRY - 1 - unOldCarry);
            std::memcpy(pCtx->achCarry + unOldCarry, pCtx->strPos, unTake);
            bAllFed = unTake == unWindow;
            strWindow = pCtx->achCarry;
            unWindow = unOldCarry + unTake;
        }
        // Moves the scan to window position a_unTo; carried text behind it is
        // kept and moved to the front before the next scan.
        auto consume = [&](size_t a_unTo) {
            if (!bInCarry) {
                pCtx->strPos += a_unTo;
            } else if (a_unTo >= unOldCarry) {
                pCtx->strPos += a_unTo - unOldCarry;
                pCtx->unCarryLen = 0;
            } else {
                pCtx->unCarryLen = static_cast<uint32_t>(unOldCarry - a_unTo);
                pCtx->unCarryShift = static_cast<uint32_t>(a_unTo);
            }
        };
        SX_TOKEN tok = {};
        const SX_RESULT res = SX_Scan(strWindow, unWindow, 0, pCtx->unState, &tok);
        if (res == SX_NONE) {
            consume(unWindow);
            pCtx->unState = tok.unState;
            if (bAllFed) {
                return XML_OK;
            }
            continue;
        }
        if (res == SX_FOUND) {
            consume(tok.unNext);
            pCtx->unState = tok.unState;
            if (tok.unKind & unWanted) {
                SX_Deliver(pCtx, tok.unKind, strWindow + tok.unStart, tok.unEnd - tok.unStart, 1, a_punKind, a_pstrFragment,
                           a_punLength, a_punComplete);
                return XML_OK;
            }
            continue;
        }
        // The window ends inside a fragment, or before it is known what comes.
        const size_t unPending = unWindow - tok.unRestart;
        const SX_CONT* pCont = SX_Continuation(tok.unContState);
        if (bAllFed && unPending < XML_SX_CARRY - 1) {
            consume(unWindow);
            pCtx->unCarryShift = 0;
            std::memmove(pCtx->achCarry, strWindow + tok.unRestart, unPending);
            pCtx->unCarryLen = static_cast<uint32_t>(unPending);
            pCtx->unState = tok.unRestartState;
            pCtx->unComplete = 0;
            *a_punComplete = 0;
            return XML_OK;
        }
        if (pCont == nullptr) {
            // Nothing begun yet (blanks, a tag still being opened): drop what lies before.
            consume(bAllFed ? unWindow : tok.unRestart);
            pCtx->unState = tok.unRestartState;
            if (bAllFed) {
                return XML_OK;
            }
            continue;
        }
        // Too long for the carry buffer: what is here is delivered as an incomplete
        // part and the fragment goes on in its continuation state. The last bytes
        // stay behind when they may start a split terminator.
        const size_t unHold = pCont->strTerminator != nullptr ? std::strlen(pCont->strTerminator) - 1 : 0;
        const size_t unPartEnd = std::max(tok.unStart, unWindow - std::min(unHold, unWindow));
        consume(unPartEnd);
        pCtx->unState = tok.unContState;
        if ((tok.unKind & unWanted) && unPartEnd > tok.unStart) {
            SX_Deliver(pCtx, tok.unKind, strWindow + tok.unStart, unPartEnd - tok.unStart, 0, a_punKind, a_pstrFragment,
                       a_punLength, a_punComplete);
            return XML_OK;
        }
    }
}
