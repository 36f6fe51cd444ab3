// The JSON text parser: one copy of the input, names and values as views into
// it unless the text holds escapes, strict structure, numbers and escapes, and
// a nesting limit.
#include <cstring>

#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Packages/Base64/Utf8.h"
#include "harlune/Packages/JSON/Service/JsonInternal.h"

namespace {

// Holds 'u' as well as the single-letter escapes. JSON_CheckEscapes branches on 'u' before it
// searches here, so for that letter the string only completes the list.
constexpr const char* HRLN_JSON_g_strKnownEscapes = "\"\\/bfnrtu";

// The remaining text, shortened from the front as it is consumed. Blanks are
// space, CR, LF and tab.
struct JSON_PARSER {
    // Never runs past pEnd: a read through p follows an AtEnd() test or a check that already found
    // a character there.
    const char* p;
    const char* pEnd;
    bool bDecode;  // the text holds a backslash: names and values are decoded
    // Counts down across the whole parse. The parser is passed by reference, so nested containers
    // draw on the same budget as the root.
    uint32_t unNodesLeft = HRLN_JSON_MAX_PARSED_NODES;
    // Takes its value from p, which is declared earlier and so already set. It stays put while p
    // moves, and offsets of refusals are measured from it.
    const char* pStart = p;

    bool AtEnd() const { return p == pEnd; }
    uint32_t Left() const { return static_cast<uint32_t>(pEnd - p); }
    void SkipBlanks()
    {
        while (p != pEnd && HRLN_IsSpace(*p)) {
            ++p;
        }
    }
};

// The innermost refusal of the last parse: where in the text (an offset) and
// why, for a tool that shows it to a person; the outer levels that pass the
// failure on do not overwrite it.
struct JSON_REFUSAL {
    // In bytes from the start of the parsed text, escapes counted as written and not as decoded.
    uint32_t unOffset;
    // Null means nothing was refused. The reasons are string literals, so the pointer stays valid
    // after the parse ends.
    const char* strWhy;
};
// A single record for every parse, reset when HRLN_JSON_ParseText starts. A call that fails before
// reaching that point leaves the earlier record standing.
JSON_REFUSAL HRLN_JSON_g_refusal = {0, nullptr};

// Callers may note a general reason after a precise one: the first note wins, so the function
// closest to the fault must note before it returns.
void JSON_NoteRefusal(const char* a_pStart, const char* a_pAt, const char* a_strWhy)
{
    if (HRLN_JSON_g_refusal.strWhy == nullptr) {
        HRLN_JSON_g_refusal = {static_cast<uint32_t>(a_pAt - a_pStart), a_strWhy};
    }
}

constexpr const char* NOT_A_VALUE = "not a JSON value (true, false, null, a number, a string, an object or an array)";

// Every escape of the text, inside and outside strings, before anything is built.
HRESULT32 JSON_CheckEscapes(const char* a_str, uint32_t a_unLength)
{
    const char* const pEnd = a_str + a_unLength;
    // memchr jumps straight from one backslash to the next. With p at pEnd the remaining length is
    // zero, the search answers null and the loop ends.
    for (const char* p = static_cast<const char*>(std::memchr(a_str, '\\', a_unLength)); p != nullptr;
         p = static_cast<const char*>(std::memchr(p, '\\', static_cast<size_t>(pEnd - p)))) {
        const char* strBuffer = p + 1;
        const uint32_t unLength = static_cast<uint32_t>(pEnd - strBuffer);
        // Noted before the checks so that each failure below already has its reason and the offset
        // of the backslash. An escape that passes takes the note back at the end of the turn.
        JSON_NoteRefusal(a_str, p, "an escape JSON does not know (\\\" \\\\ \\/ \\b \\f \\n \\r \\t or \\u and four hex digits)");
        if (unLength == 0) {
            HRLN_FAIL(HRLN_LVL_PARAM, JSON_BAD_PARAM, "unLength == 0 was TRUE:\n    Empty escape sequence\n");
        }
        if (*strBuffer == 'u') {
            // The length counts the 'u' and its four digits, hence 5. Testing it first keeps the
            // reads of strBuffer[1] to strBuffer[4] inside the text.
            if (unLength < 5) {
                HRLN_FAIL(HRLN_LVL_PARAM, JSON_BAD_PARAM, "MSTR_Len(&mstrFound) < 5 was TRUE:\n    incomplete hex value\n");
            }
            if (!(HRLN_IsHexDigit(strBuffer[1]) && HRLN_IsHexDigit(strBuffer[2]) && HRLN_IsHexDigit(strBuffer[3]) && HRLN_IsHexDigit(strBuffer[4]))) {
                HRLN_FAIL(HRLN_LVL_PARAM, JSON_BAD_PARAM,
                          "HRLN_ishex( strBuffer[1] ) && HRLN_ishex( strBuffer[2] ) && HRLN_ishex( strBuffer[3] ) && "
                          "HRLN_ishex( strBuffer[4] ) was FALSE:\n    invalid hex value\n");
            }
        } else if (std::strchr(HRLN_JSON_g_strKnownEscapes, *strBuffer) == nullptr || *strBuffer == '\0') {
            // strchr also finds the terminating NUL of the list, so a backslash in front of a NUL
            // byte needs the separate test to be refused.
            HRLN_FAIL(HRLN_LVL_PARAM, JSON_BAD_PARAM, "HRLN_strchr( HRLN_JSON_g_strKnownEscapes, *strBuffer ) was HRLN_NULL Invalid escape sequence\n");
        }
        // Steps over the escaped character too. In the text \\q the first backslash takes the
        // second with it and q is plain text; moving on by one byte would read \q and refuse it.
        p = strBuffer + 1;  // a doubled backslash is one escape
        // Withdraws the tentative note. Left in place, it would block each later note, since only
        // the first one is kept.
        HRLN_JSON_g_refusal = {0, nullptr};
    }
    return JSON_OK;
}

// The number rules: the JSON number grammar, with the messages of the checks
// that catch each kind of fault.
HRESULT32 JSON_CheckNumber(const char* a_strRaw, uint32_t a_unLen)
{
    // The length must be at least 1; JSON_ParseValue calls this only for a non-empty, trimmed
    // text. Lengths of 2 and more go on below, which is why strRaw[1] can be read without a
    // further test.
    const char* strRaw = a_strRaw;
    if (a_unLen == 1) {
        if (!HRLN_IsDigit(strRaw[0])) {
            HRLN_FAIL(HRLN_LVL_PARAM, JSON_MALFORMED, "Number carries illegal char: 0x%x\n", static_cast<unsigned char>(strRaw[0]));
        }
        return JSON_OK;
    }
    if (strRaw[0] == '-') {
        // "-" must be followed by a digit: "-.5" and "-e5" are no numbers.
        if (!HRLN_IsDigit(strRaw[1])) {
            HRLN_FAIL(HRLN_LVL_PARAM, JSON_MALFORMED, "(strRaw[1] == '.') was TRUE:\n    Unexpected token 2.\n");
        }
        // A lone "-0" has length 2 and passes, "-0.5" passes by its dot, and "-01" is refused as a
        // leading zero.
        if (strRaw[1] == '0' && a_unLen > 2 && strRaw[2] != '.') {
            HRLN_FAIL(HRLN_LVL_PARAM, JSON_MALFORMED, "((strRaw[1] == '0') && (unLen > 2) && (strRaw[2] != '.')) was TRUE:\n    Unexpected token 3.\n");
        }
    } else {
        if (!HRLN_IsDigit(strRaw[0])) {
            HRLN_FAIL(HRLN_LVL_PARAM, JSON_MALFORMED, "((strRaw[0] < '0') || (strRaw[0] > '9')) was TRUE:\n    Unexpected token 1.\n");
        }
        if (strRaw[0] == '0') {
            const char ch = strRaw[1];
            // "0e" gets its refusal here; a longer text such as "0e5" goes on to the loop.
            if ((ch == 'e' || ch == 'E') && a_unLen == 2) {
                HRLN_FAIL(HRLN_LVL_PARAM, JSON_MALFORMED, "Unexpected token.\n");
            }
            // 'x' is let through only to reach the loop, where "0x10" fails at index 1 with the
            // illegal character message instead of the one about leading zeroes.
            if (ch != '.' && ch != 'x' && ch != 'e' && ch != 'E') {
                HRLN_FAIL(HRLN_LVL_PARAM, JSON_MALFORMED, "Numbers mustn't have leading zeroes\n");
            }
        }
    }
    bool bHasDot = false;
    bool bHasExp = false;
    bool bHasSig = false;
    // Starts at 1 because the first character was settled above. For "1e+5": 'e' sets bHasExp, '+'
    // finds the 'e' before it and a digit behind it, and '5' is skipped as a digit.
    for (uint32_t i = 1; i < a_unLen; ++i) {
        const char ch = strRaw[i];
        const bool bLast = i + 1 == a_unLen;
        if (HRLN_IsDigit(ch)) {
            continue;
        }
        if (ch == '.') {
            if (bHasDot) {
                HRLN_FAIL(HRLN_LVL_PARAM, JSON_MALFORMED, "bHasDot was TRUE:\n    Duplicate dot\n");
            }
            // A fraction belongs before the exponent: "1e5.3" is no number.
            if (bHasExp) {
                HRLN_FAIL(HRLN_LVL_PARAM, JSON_MALFORMED, "bHasExp was TRUE:\n    Dot after exponent\n");
            }
            // bLast is tested first so that strRaw[i + 1] is never read beyond the number. This
            // refuses both "1." and "1.e5".
            if (bLast || !HRLN_IsDigit(strRaw[i + 1])) {
                HRLN_FAIL(HRLN_LVL_PARAM, JSON_MALFORMED, "Missing decimal place: 0x%x\n", static_cast<unsigned>('.'));
            }
            bHasDot = true;
        } else if (ch == 'e' || ch == 'E') {
            if (bHasExp) {
                HRLN_FAIL(HRLN_LVL_PARAM, JSON_MALFORMED, "bHasExp was TRUE:\n    Duplicate Exp\n");
            }
            // Only the end is tested here. What follows the letter is judged in the next turn,
            // which accepts a digit or a sign and refuses anything else, as in "1e.5" or "1ee5".
            if (bLast) {
                HRLN_FAIL(HRLN_LVL_PARAM, JSON_MALFORMED, "Missing exponent: 0x%x\n", static_cast<unsigned char>(ch));
            }
            bHasExp = true;
        } else if (ch == '+' || ch == '-') {
            if (!bHasExp) {
                HRLN_FAIL(HRLN_LVL_PARAM, JSON_MALFORMED, "bHasExp was FALSE:\n    Sig without exp\n");
            }
            // Reached by a second sign after a complete exponent, such as "1e+5-3". In "1e+-5" the
            // first sign already fails, because no digit follows it.
            if (bHasSig) {
                HRLN_FAIL(HRLN_LVL_PARAM, JSON_MALFORMED, "bHasSig was TRUE:\n    Duplicate Sig\n");
            }
            // The sign belongs right behind the exponent letter ("1e+5", not "1e5+3").
            if (strRaw[i - 1] != 'e' && strRaw[i - 1] != 'E') {
                HRLN_FAIL(HRLN_LVL_PARAM, JSON_MALFORMED, "Sign inside the exponent\n");
            }
            if (bLast) {
                HRLN_FAIL(HRLN_LVL_PARAM, JSON_MALFORMED, "Missing exponent: 0x%x\n", static_cast<unsigned char>(ch));
            }
            if (!HRLN_IsDigit(strRaw[i + 1])) {
                HRLN_FAIL(HRLN_LVL_PARAM, JSON_MALFORMED, "Missing decimal place: 0x%x\n", static_cast<unsigned char>(ch));
            }
            bHasSig = true;
        } else {
            HRLN_FAIL(HRLN_LVL_PARAM, JSON_MALFORMED, "Number carries illegal char: 0x%x\n", static_cast<unsigned char>(ch));
        }
    }
    return JSON_OK;
}

// The raw text of a string or name: no control characters, valid UTF-8.
HRESULT32 JSON_CheckRawString(const char* a_str, uint32_t a_unLength)
{
    // An empty string or name is valid and does not go to the validator.
    if (a_unLength == 0) {
        return JSON_OK;
    }
    const MSTR mstrRaw = MSTR_View(a_str, a_unLength);
    // Works on the text as written, before decoding: an escaped line feed is still a backslash and
    // an 'n' here, while a raw one is a control character.
    const HRESULT32 result = HRLN_JSON_g_pEscaper->Validate(&mstrRaw, "JSON-String", nullptr);
    if (HRLN_IS_ERROR(result)) {
        // A result with status ST_MALFORMED is kept apart from its tag; each other failure is
        // turned into JSON_MALFORMED.
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_Retag(HRLN_HAS_STATUS(result, ST_MALFORMED) ? result : JSON_MALFORMED),
                  " Failed: JSON string contains illegal characters\n");
    }
    return JSON_OK;
}

// The decoded text must be UTF-8, code point by code point (escaped lone
// surrogates come out as invalid sequences).
HRESULT32 JSON_CheckUtf8(const char* a_str, uint32_t a_unLength)
{
    const char* p = a_str;
    const char* const pEnd = a_str + a_unLength;
    while (p < pEnd) {
        uint32_t unCodepoint = 0;
        // The call moves p past the code point it read, and the loop relies on that to reach pEnd.
        const HRESULT32 result = HRLN_UTF8_ToCodepoint(&p, static_cast<size_t>(pEnd - p), &unCodepoint);
        if (HRLN_IS_ERROR(result)) {
            return JSON_Retag(result);
        }
    }
    return JSON_OK;
}

// The value of a "\\uXXXX" escape at a_str[i], or -1 when it is not one.
int32_t JSON_EscapedUnit(const char* a_str, uint32_t a_unLength, uint32_t i)
{
    // Six bytes must remain from i on: the backslash, the 'u' and four digits. The length test
    // comes first, so the caller may ask at the very end of the text.
    if (i + 6 > a_unLength || a_str[i] != '\\' || a_str[i + 1] != 'u') {
        return -1;
    }
    int32_t nUnit = 0;
    for (uint32_t k = 2; k < 6; ++k) {
        const int nDigit = HRLN_HexDigitValue(a_str[i + k]);
        if (nDigit < 0) {
            return -1;
        }
        // Each digit shifts the earlier ones up by four bits: 00e9 runs through 0, 0, 14 and 14 *
        // 16 + 9 = 233. Four digits reach 0xFFFF at most, so -1 cannot be mistaken for a unit.
        nUnit = nUnit * 16 + nDigit;
    }
    return nUnit;
}

// Decodes JSON's escapes in place, after JSON_CheckEscapes passed them (the
// text only shrinks: six bytes of an escape become at most three, twelve of a
// pair four). The escape table is not used for this: it leaves an escaped NUL
// as text, which would change the value, while a counted string holds a NUL
// like any other byte. Answers false for a surrogate that is not half a pair.
bool JSON_DecodeInPlace(char* a_str, uint32_t* a_punLength)
{
    // Paired by index with kMeant: the position of the letter here is the position of its meaning
    // there, so a change to one needs the same change to the other.
    static constexpr char kEscaped[] = "\"\\/bfnrt";
    static constexpr char kMeant[] = "\"\\/\b\f\n\r\t";
    const uint32_t unLength = *a_punLength;
    // The write position never overtakes the read position, since no escape grows when decoded.
    // That is what lets one buffer serve as source and target.
    uint32_t w = 0;
    for (uint32_t r = 0; r < unLength;) {
        if (a_str[r] != '\\') {
            a_str[w++] = a_str[r++];
            continue;
        }
        // The byte behind the backslash exists, because the text passed JSON_CheckEscapes and
        // JSON_FindStringEnd never ends a string between a backslash and its character.
        if (a_str[r + 1] != 'u') {
            a_str[w++] = kMeant[std::strchr(kEscaped, a_str[r + 1]) - kEscaped];
            r += 2;
            continue;
        }
        uint32_t unCodepoint = static_cast<uint32_t>(JSON_EscapedUnit(a_str, unLength, r));
        r += 6;
        // A low half is valid only behind a high half, and the branch below consumes it there. One
        // met here stands alone.
        if (unCodepoint >= 0xDC00 && unCodepoint <= 0xDFFF) {
            return false;
        }
        if (unCodepoint >= 0xD800 && unCodepoint <= 0xDBFF) {
            // r already points behind the high half, so the low half must follow at once. Plain
            // text, another escape or the end gives -1 or a value outside the range.
            const int32_t nLow = JSON_EscapedUnit(a_str, unLength, r);
            if (nLow < 0xDC00 || nLow > 0xDFFF) {
                return false;
            }
            unCodepoint = 0x10000 + ((unCodepoint - 0xD800) << 10) + (static_cast<uint32_t>(nLow) - 0xDC00);
            r += 6;
        }
        // r is already behind the escape, so the room is at least its six bytes and the write
        // covers consumed text only. The call replaces the room with the number of bytes written,
        // by which w advances.
        uint32_t unSpace = r - w;
        HRLN_UTF8_FromCodepoint(unCodepoint, &unSpace, reinterpret_cast<uint8_t*>(a_str + w));
        w += unSpace;
    }
    *a_punLength = w;
    return true;
}

// Sets a name or a value from its raw text: a view, or the decoded text.
HRESULT32 JSON_SetText(const JSON_PARSER& a_parser, HRLN_JSON_PARAM* a_pParam, const char* a_str, uint32_t a_unLength,
                       bool a_bName)
{
    // bDecode speaks for the whole text, so each name or value is searched again for its own
    // backslash. A view points into the parsed text, which must therefore outlive the node.
    if (!a_parser.bDecode || std::memchr(a_str, '\\', a_unLength) == nullptr) {
        if (a_bName) {
            HRLN_JSON_SetNameView(a_pParam, a_str, a_unLength);
        } else {
            HRLN_JSON_SetValueView(a_pParam, a_str, a_unLength);
        }
        return JSON_OK;
    }
    MSTR* pmstr = nullptr;
    // Decoding rewrites its buffer, so it needs a copy; the parsed text itself is constant and
    // shared by the views.
    if (HRLN_IS_ERROR(HRLN_JSON_g_pString->CreateFromBuffer(a_str, a_unLength, &pmstr))) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_NO_MEMORY, " Failed: Decoding value string failed\n");
    }
    uint32_t unLength = pmstr->unLength;
    const bool bDecoded = JSON_DecodeInPlace(pmstr->strContent, &unLength);
    // Decoding shortens the text, so both the length and the terminator must move to the new end.
    pmstr->unLength = unLength;
    pmstr->strContent[unLength] = '\0';
    // The earlier check saw only the escapes as ASCII characters, so the characters they stand for
    // are checked here for the first time.
    HRESULT32 result = bDecoded ? JSON_CheckUtf8(pmstr->strContent, unLength) : JSON_BAD_PARAM;
    if (HRLN_IS_ERROR(result)) {
        // Until a node adopts it, the string belongs to this function, so the failure path frees
        // it.
        HRLN_JSON_g_pString->Free(&pmstr);
        if (a_bName) {
            HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: JSON name provides invalid UTF8 sequence\n");
        }
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: JSON string value provides invalid UTF8 sequence\n");
    }
    if (a_bName) {
        HRLN_JSON_AdoptName(a_pParam, pmstr);
    } else {
        HRLN_JSON_AdoptValue(a_pParam, pmstr);
    }
    return JSON_OK;
}

// The end of a string that starts at the opening quote: the next quote that is
// not escaped, or null.
const char* JSON_FindStringEnd(const char* a_pOpen, const char* a_pEnd)
{
    // The character behind a backslash is skipped unseen. In "a\"b" the quote at index 3 is passed
    // over and the one at index 5 is returned.
    for (const char* p = a_pOpen + 1; p < a_pEnd; ++p) {
        if (*p == '\\') {
            ++p;
        } else if (*p == '"') {
            return p;
        }
    }
    return nullptr;
}

// Declared ahead because items and containers call each other: JSON_ParseContainer parses its
// items through this, and an item may be a container again.
HRESULT32 JSON_ParseItem(JSON_PARSER& a_parser, HRLN_JSON_PARAM* a_pParent, const char* a_strName, uint32_t a_unNameLen,
                         bool a_bNamed, uint32_t a_unDepth, HRLN_JSON_PARAM** a_ppItem);

// A node of the tree being parsed, while the parse has some left.
HRESULT32 JSON_NewNode(JSON_PARSER& a_parser, uint32_t a_eType, HRLN_JSON_PARAM** a_ppParam)
{
    *a_ppParam = nullptr;
    // Each value costs one node, containers included: [1,[2]] uses four.
    if (a_parser.unNodesLeft == 0) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_TOO_MANY_VALUES, "More than %u values in one text\n",
                  static_cast<unsigned>(HRLN_JSON_MAX_PARSED_NODES));
    }
    --a_parser.unNodesLeft;
    return HRLN_JSON_NewParam(a_eType, a_ppParam);
}

// Shared by the value and container checks so that both report the same error. HRLN_FAIL itself
// returns the code, so cleanup has to stand before it wherever it is used.
HRESULT32 JSON_TooDeep()
{
    HRLN_FAIL(HRLN_LVL_PARAM, JSON_FAILED, "a_unStackDepth++ >= HRLN_JSON_MAX_DEPTH was TRUE:\n    Too deep\n");
}

// Parses anything that is not a container and leaves p behind a closing quote, or on the ',', ']'
// or '}' that ended a bare word. On failure the node is freed and *a_ppValue stays null.
HRESULT32 JSON_ParseValue(JSON_PARSER& a_parser, uint32_t a_unDepth, HRLN_JSON_PARAM** a_ppValue)
{
    *a_ppValue = nullptr;
    if (a_unDepth >= HRLN_JSON_MAX_DEPTH) {
        JSON_NoteRefusal(a_parser.pStart, a_parser.p, "nested too deep");
        return JSON_TooDeep();
    }
    HRLN_JSON_PARAM* pParam = nullptr;
    HRESULT32 result = JSON_NewNode(a_parser, HRLN_JSON_E_Type_None, &pParam);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Creating param failed\n");
    }
    if (!a_parser.AtEnd() && *a_parser.p == '"') {
        const char* pClose = JSON_FindStringEnd(a_parser.p, a_parser.pEnd);
        if (pClose == nullptr) {
            HRLN_JSON_FreeTree(pParam);
            JSON_NoteRefusal(a_parser.pStart, a_parser.p, "a string that is not closed with '\"'");
            // HRLN_BAILOUT does not leave the function; the HRLN_FAIL behind it does.
            HRLN_BAILOUT(HRLN_LVL_PARAM, JSON_MALFORMED, "Unterminated string value\n");
            HRLN_FAIL(HRLN_LVL_PARAM, JSON_MALFORMED, " Failed: Finding end of string value failed\n");
        }
        const char* str = a_parser.p + 1;
        const uint32_t unLength = static_cast<uint32_t>(pClose - str);
        pParam->eType = HRLN_JSON_E_Type_String;
        result = JSON_CheckRawString(str, unLength);
        // Decoding runs only on text that passed the raw check, so the first failure decides the
        // result.
        if (!HRLN_IS_ERROR(result)) {
            result = JSON_SetText(a_parser, pParam, str, unLength, false);
        }
        if (HRLN_IS_ERROR(result)) {
            JSON_NoteRefusal(a_parser.pStart, a_parser.p, "a string holding a control character or bytes that are not UTF-8");
            HRLN_JSON_FreeTree(pParam);
            return result;
        }
        a_parser.p = pClose + 1;
        *a_ppValue = pParam;
        return JSON_OK;
    }
    const char* pStop = a_parser.p;
    // Blanks do not end a bare word. "1 2" is therefore taken as one piece and fails the number
    // check on its inner space.
    while (pStop != a_parser.pEnd && *pStop != ',' && *pStop != ']' && *pStop != '}') {
        ++pStop;
    }
    // Covers "[1,,2]" and "{"a":}", where a separator or bracket stands in the place of the value.
    if (pStop == a_parser.p && !a_parser.AtEnd()) {
        JSON_NoteRefusal(a_parser.pStart, a_parser.p, "a value is missing");
        HRLN_JSON_FreeTree(pParam);
        HRLN_BAILOUT(HRLN_LVL_PARAM, JSON_MALFORMED, "unIdxParamEnd == 0 was TRUE:\n    Parsed empty value\n");
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_MALFORMED, " Failed: Finding end of non-string value failed\n");
    }
    const char* str = a_parser.p;
    const char* strEnd = pStop;
    while (str < strEnd && HRLN_IsSpace(*str)) {
        ++str;
    }
    while (strEnd > str && HRLN_IsSpace(strEnd[-1])) {
        --strEnd;
    }
    // The stopping character is left unread, because JSON_ParseSeparator or the container loop has
    // to see it.
    a_parser.p = pStop;
    const uint32_t unLength = static_cast<uint32_t>(strEnd - str);
    // The callers skip blanks first, so an empty piece occurs only at the end of the text. The
    // node then keeps HRLN_JSON_E_Type_None; inside a container the missing bracket is refused
    // afterwards.
    if (unLength != 0) {
        HRLN_JSON_SetValueView(pParam, str, unLength);
        if (HRLN_JSON_Equal(*pParam->pmstrValue, "true", 4)) {
            pParam->eType = HRLN_JSON_E_Type_True;
        } else if (HRLN_JSON_Equal(*pParam->pmstrValue, "false", 5)) {
            pParam->eType = HRLN_JSON_E_Type_False;
        } else if (HRLN_JSON_Equal(*pParam->pmstrValue, "null", 4)) {
            pParam->eType = HRLN_JSON_E_Type_Null;
        } else {
            // Whatever is not one of the three words must be a number, so a misspelt "tru" is
            // refused by the number check. The noted reason names all kinds of value for that
            // case.
            pParam->eType = HRLN_JSON_E_Type_Number;
            result = JSON_CheckNumber(str, unLength);
            if (HRLN_IS_ERROR(result)) {
                JSON_NoteRefusal(a_parser.pStart, str, NOT_A_VALUE);
                HRLN_JSON_FreeTree(pParam);
                HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Invalid value\n");
            }
        }
    }
    *a_ppValue = pParam;
    return JSON_OK;
}

// After an item: blanks, then a separator or the terminator.
HRESULT32 JSON_ParseSeparator(JSON_PARSER& a_parser, char a_chTerminator)
{
    // Consumes a ',' but leaves the terminator for the loop in JSON_ParseContainer. The end of the
    // text is no error here, since that loop reports the unclosed container.
    a_parser.SkipBlanks();
    if (a_parser.AtEnd()) {
        return JSON_OK;
    }
    const char ch = *a_parser.p;
    if (ch != ',' && ch != a_chTerminator) {
        JSON_NoteRefusal(a_parser.pStart, a_parser.p, a_chTerminator == '}' ? "',' or '}' expected" : "',' or ']' expected");
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_MALFORMED, "Invalid object value separator: %c\n", ch);
    }
    if (ch == ',') {
        ++a_parser.p;
        a_parser.SkipBlanks();
        // Without this look ahead, "[1,]" would pass: the container loop would find the ']' and
        // close the array as if no ',' had come.
        if (!a_parser.AtEnd() && *a_parser.p == a_chTerminator) {
            JSON_NoteRefusal(a_parser.pStart, a_parser.p, "a value expected behind ',' (a ',' before the end is not allowed)");
            HRLN_FAIL(HRLN_LVL_PARAM, JSON_MALFORMED, "Item with trailing terminator\n");
        }
    }
    return JSON_OK;
}

// A member name from its opening quote through the colon behind it. Only blanks
// may stand between the closing quote and the colon.
HRESULT32 JSON_ParseName(JSON_PARSER& a_parser, const char** a_pstrName, uint32_t* a_punLength)
{
    // Only notes the reason. One of the two failures below always follows, and the note made here
    // is the one that stays.
    if (!a_parser.AtEnd() && *a_parser.p != '"') {
        JSON_NoteRefusal(a_parser.pStart, a_parser.p, "a member name in double quotes expected");
    }
    // Searches the whole remaining text, so a colon further on satisfies it too. Whether the colon
    // stands directly behind this name is decided after the closing quote is found.
    if (a_parser.AtEnd() || std::memchr(a_parser.p, ':', a_parser.Left()) == nullptr) {
        const char* pName = !a_parser.AtEnd() && *a_parser.p == '"' ? JSON_FindStringEnd(a_parser.p, a_parser.pEnd) : nullptr;
        JSON_NoteRefusal(a_parser.pStart, pName != nullptr ? pName + 1 : a_parser.p,
                         pName != nullptr ? "':' expected behind the member name" : "a member name and ':' expected");
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_NOT_FOUND, " Failed: Parsing name failed\n");
    }
    if (*a_parser.p != '"') {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_MALFORMED, "*strRaw != '\"' was TRUE:\n    Invalid characters before name. Expected \" not found!\n");
    }
    const char* pClose = JSON_FindStringEnd(a_parser.p, a_parser.pEnd);
    if (pClose == nullptr) {
        JSON_NoteRefusal(a_parser.pStart, a_parser.p, "a member name that is not closed with '\"'");
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_NOT_FOUND, " Failed: Parsing name failed\n");
    }
    // A scratch cursor, so that a_parser.p moves only once the colon is found. Its pStart lies
    // behind the name, so the offset below is measured from a_parser.pStart.
    JSON_PARSER after{pClose + 1, a_parser.pEnd, a_parser.bDecode};
    after.SkipBlanks();
    if (after.AtEnd() || *after.p != ':') {
        JSON_NoteRefusal(a_parser.pStart, after.p, "':' expected behind the member name");
        HRLN_BAILOUT(HRLN_LVL_PARAM, JSON_NOT_FOUND, "Name not followed by a colon\n");
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_NOT_FOUND, " Failed: Parsing name failed\n");
    }
    *a_pstrName = a_parser.p + 1;
    *a_punLength = static_cast<uint32_t>(pClose - *a_pstrName);
    a_parser.p = after.p + 1;
    a_parser.SkipBlanks();
    return JSON_CheckRawString(*a_pstrName, *a_punLength);
}

// An object or array from its opening bracket.
HRESULT32 JSON_ParseContainer(JSON_PARSER& a_parser, uint32_t a_eType, uint32_t a_unDepth, HRLN_JSON_PARAM** a_ppContainer)
{
    *a_ppContainer = nullptr;
    const bool bObject = a_eType == HRLN_JSON_E_Type_Object;
    const char chTerminator = bObject ? '}' : ']';
    // The root has depth 0 and each level adds one: in [[1]] the arrays have depths 0 and 1 and
    // the number 2. Testing before the recursion bounds the use of the call stack.
    if (a_unDepth > HRLN_JSON_MAX_DEPTH - 1) {
        JSON_NoteRefusal(a_parser.pStart, a_parser.p, "nested too deep");
        return JSON_TooDeep();
    }
    // The callers have seen the opening bracket at p, so stepping over it needs no end check.
    ++a_parser.p;
    a_parser.SkipBlanks();
    HRLN_JSON_PARAM* pContainer = nullptr;
    HRESULT32 result = JSON_NewNode(a_parser, a_eType, &pContainer);
    if (HRLN_IS_ERROR(result)) {
        if (bObject) {
            HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Creating object failed\n");
        }
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Creating array failed\n");
    }
    for (;;) {
        if (a_parser.AtEnd()) {
            JSON_NoteRefusal(a_parser.pStart, a_parser.p, bObject ? "the object is not closed with '}'" : "the array is not closed with ']'");
            HRLN_BAILOUT(HRLN_LVL_PARAM, JSON_MALFORMED, "%s", bObject ? "Object not properly terminated, end of string reached\n"
                                                                 : "Array not properly terminated, end of string reached\n");
            // Leaves through break, not a return, so that the container is freed below.
            result = JSON_MALFORMED;
            break;
        }
        // Met right after the opening bracket, for an empty container, or after an item. A ','
        // before it was already refused by JSON_ParseSeparator.
        if (*a_parser.p == chTerminator) {
            ++a_parser.p;
            a_parser.SkipBlanks();
            *a_ppContainer = pContainer;
            return JSON_OK;
        }
        const char* strName = nullptr;
        uint32_t unNameLen = 0;
        if (bObject) {
            a_parser.SkipBlanks();
            result = JSON_ParseName(a_parser, &strName, &unNameLen);
            if (HRLN_IS_ERROR(result)) {
                break;
            }
        }
        HRLN_JSON_PARAM* pItem = nullptr;
        // The item is appended to pContainer inside the call; pItem is not needed afterwards.
        result = JSON_ParseItem(a_parser, pContainer, strName, unNameLen, bObject, a_unDepth + 1, &pItem);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Failed: Parsing next item failed\n");
            break;
        }
        result = JSON_ParseSeparator(a_parser, chTerminator);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_PARAM, result, "%s", bObject ? " Failed: Trimming object end failed\n" : " Failed: Trimming array end failed\n");
            break;
        }
    }
    // A failed item has freed itself, so what remains is the container with the items attached so
    // far.
    HRLN_JSON_FreeTree(pContainer);
    return result;
}

// Picks the parser by the first character, then names the node and hangs it under the parent. The
// name comes last because the node exists only once its value is parsed.
HRESULT32 JSON_ParseItem(JSON_PARSER& a_parser, HRLN_JSON_PARAM* a_pParent, const char* a_strName, uint32_t a_unNameLen,
                         bool a_bNamed, uint32_t a_unDepth, HRLN_JSON_PARAM** a_ppItem)
{
    *a_ppItem = nullptr;
    HRLN_JSON_PARAM* pItem = nullptr;
    HRESULT32 result = JSON_OK;
    // The end of the text yields a NUL, which matches neither bracket and so goes to
    // JSON_ParseValue.
    const char ch = a_parser.AtEnd() ? '\0' : *a_parser.p;
    if (ch == '[') {
        result = JSON_ParseContainer(a_parser, HRLN_JSON_E_Type_Array, a_unDepth, &pItem);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Error parsing JSON array.\n");
        }
    } else if (ch == '{') {
        result = JSON_ParseContainer(a_parser, HRLN_JSON_E_Type_Object, a_unDepth, &pItem);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Error parsing JSON object.\n");
        }
    } else {
        result = JSON_ParseValue(a_parser, a_unDepth, &pItem);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Error parsing parameter value.\n");
        }
    }
    if (a_bNamed) {
        result = JSON_SetText(a_parser, pItem, a_strName, a_unNameLen, true);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_JSON_AppendChild(a_pParent, pItem);
    }
    if (HRLN_IS_ERROR(result)) {
        // The node is not yet part of the parent's tree when naming or appending fails, so freeing
        // the parent would not reach it.
        HRLN_JSON_FreeTree(pItem);
        return result;
    }
    *a_ppItem = pItem;
    return JSON_OK;
}

}  // namespace

// Does not copy the text: names and values without escapes point into a_mstrText, so the caller
// must keep it alive as long as the tree.
HRESULT32 HRLN_JSON_ParseText(const MSTR& a_mstrText, HRLN_JSON_PARAM** a_ppRoot)
{
    *a_ppRoot = nullptr;
    // Must be cleared first, or a reason from an earlier parse would keep the new one out.
    HRLN_JSON_g_refusal = {0, nullptr};
    // The members not listed take their defaults: the full node budget, and pStart at the first
    // byte.
    JSON_PARSER parser{a_mstrText.strContent, a_mstrText.strContent + a_mstrText.unLength, false};
    if (std::memchr(a_mstrText.strContent, '\\', a_mstrText.unLength) != nullptr) {
        // Runs over the whole text before any node exists, so a bad escape needs no cleanup, and
        // decoding can later rely on complete escapes.
        const HRESULT32 result = JSON_CheckEscapes(a_mstrText.strContent, a_mstrText.unLength);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        parser.bDecode = true;
    }
    parser.SkipBlanks();
    HRLN_JSON_PARAM* pRoot = nullptr;
    HRESULT32 result = JSON_OK;
    if (!parser.AtEnd() && *parser.p == '[') {
        result = JSON_ParseContainer(parser, HRLN_JSON_E_Type_Array, 0, &pRoot);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Parsing array failed\n");
        }
    } else if (!parser.AtEnd() && *parser.p == '{') {
        result = JSON_ParseContainer(parser, HRLN_JSON_E_Type_Object, 0, &pRoot);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Parsing object failed\n");
        }
    } else {
        result = JSON_ParseValue(parser, 0, &pRoot);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Parsing value failed\n");
        }
    }
    parser.SkipBlanks();  // white space may follow any value, a string's closing quote too
    // One text holds one value. "1,2" stops at the ',' and "[1] x" at the 'x', and both end here.
    if (!parser.AtEnd()) {
        JSON_NoteRefusal(parser.pStart, parser.p, "text behind the value");
        HRLN_JSON_FreeTree(pRoot);
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_MALFORMED, "MSTR_Len(&tParser.mstrBuffer) != 0 was TRUE:\n    Trailing data in JSON string\n");
    }
    *a_ppRoot = pRoot;
    return JSON_OK;
}

// Answers false, with offset 0 and a null reason, when no refusal is on record. Both pointers are
// written without a check.
bool HRLN_JSON_LastRefusal(uint32_t* a_punOffset, const char** a_pstrWhy)
{
    *a_punOffset = HRLN_JSON_g_refusal.unOffset;
    *a_pstrWhy = HRLN_JSON_g_refusal.strWhy;
    return HRLN_JSON_g_refusal.strWhy != nullptr;
}

// Parses a private copy, so the caller's text may change or go away afterwards. The offset of a
// refusal fits the caller's text as well, since the copy has the same bytes.
HRESULT32 HRLN_JSON_Parse(HRLN_STRARG a_mstrObject, HRLN_JSON_PARAM** a_ppRoot)
{
    JSON_GUARD_RUNNING();
    JSON_GUARD_PTR(a_ppRoot);
    *a_ppRoot = nullptr;
    // Tested after the result was cleared, so a null text still leaves the caller with a null
    // root.
    JSON_GUARD_PTR(a_mstrObject);
    const char* str = MSTR_Raw(a_mstrObject);
    const uint32_t unLength = MSTR_Len(a_mstrObject);
    MSTR* pmstrCopy = nullptr;
    HRESULT32 result = HRLN_JSON_g_pString->CreateFromBuffer(str != nullptr ? str : "", unLength, &pmstrCopy);
    if (HRLN_IS_ERROR(result) || pmstrCopy == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_NO_MEMORY, " Memory Error:pmstrCopy\n");
    }
    HRLN_JSON_PARAM* pRoot = nullptr;
    result = HRLN_JSON_ParseText(*pmstrCopy, &pRoot);
    if (!HRLN_IS_ERROR(result)) {
        // The views in the tree point into the copy, so the two must live equally long. On success
        // the copy goes with the root and is no longer freed here.
        result = HRLN_JSON_KeepParsedText(pRoot, pmstrCopy);
        if (HRLN_IS_ERROR(result)) {
            // The tree goes before the copy, which is freed below, because its nodes may still
            // refer to that text.
            HRLN_JSON_FreeTree(pRoot);
        }
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_JSON_g_pString->Free(&pmstrCopy);
        return result;
    }
    *a_ppRoot = pRoot;
    return JSON_OK;
}

// Reads the whole file into a stream and hands its text to HRLN_JSON_Parse, which makes its own
// copy.
HRESULT32 HRLN_JSON_ParseFile(HRLN_STRARG a_pmstrPath, HRLN_JSON_USER a_hUser, HRLN_JSON_PARAM** a_ppRoot)
{
    JSON_GUARD_RUNNING();
    JSON_GUARD_PTR(a_ppRoot);
    *a_ppRoot = nullptr;
    JSON_GUARD_PTR(a_pmstrPath);
    HRLN_FILESYS_FILE* hFile = nullptr;
    HRESULT32 result = HRLN_JSON_g_pFileSys->FileOpenEx(a_pmstrPath, "rb", 0, a_hUser, &hFile);
    if (HRLN_IS_ERROR(result) || hFile == nullptr) {
        // A null handle without an error is reported as JSON_NOT_FOUND.
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_Retag(HRLN_IS_ERROR(result) ? result : JSON_NOT_FOUND), " Failed: Opening JSON file failed\n");
    }
    STRM tStream{};
    HRLN_JSON_g_pStream->InitStream(&tStream);
    char achBuffer[4096];
    for (;;) {
        // With an element size of 1 the count is in bytes. A negative count is a read error, zero
        // ends the file, and a short read simply leads to another turn.
        const int32_t nRead = HRLN_JSON_g_pFileSys->fread(achBuffer, 1, sizeof(achBuffer), hFile);
        if (nRead < 0) {
            result = HRLN_RESULT(ST_MISSING, MODULE_JSON);
            break;
        }
        if (nRead == 0) {
            break;
        }
        result = HRLN_JSON_g_pStream->Write(&tStream, achBuffer, static_cast<uint32_t>(nRead));
        if (HRLN_IS_ERROR(result)) {
            break;
        }
    }
    // Every way out of the loop passes here, so the file is closed before the result is looked at.
    HRLN_JSON_g_pFileSys->fclose(hFile);
    if (HRLN_IS_ERROR(result)) {
        HRLN_JSON_g_pStream->FreeStream(&tStream);
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_Retag(result), " Failed: Reading schema file failed\n");
    }
    // The file's text up to its first NUL, as any terminated text; a file that
    // opens with the counted-string marker is refused as a null text.
    const char* str = tStream.strStream != nullptr ? tStream.strStream : "";
    // strnlen is bounded by the stream's size, so the search for a NUL does not depend on the
    // stream being terminated.
    const uint32_t unLength = static_cast<uint32_t>(strnlen(str, tStream.unStreamSize));
    // The size test comes first because the marker needs two bytes; a shorter file cannot carry
    // it.
    const bool bMarker = tStream.unStreamSize >= 2 && HRLN_HasMstrMarker(str);
    const MSTR mstrText = MSTR_View(str, unLength);
    // Passing null lets HRLN_JSON_Parse refuse the file through its own pointer check, with the
    // same result as any null text.
    result = bMarker ? HRLN_JSON_Parse(nullptr, a_ppRoot) : HRLN_JSON_Parse(&mstrText, a_ppRoot);
    // Can go whatever the result was, as the tree refers to the copy made by HRLN_JSON_Parse and
    // not to the stream.
    HRLN_JSON_g_pStream->FreeStream(&tStream);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Parsing JSON file failed\n");
    }
    return JSON_OK;
}
