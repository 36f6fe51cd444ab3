// The lexer: tokens of one script piece, with line counting and one token of
// push-back. It reads the compiler context's source stream in place.
#include <algorithm>
#include <cstring>

#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Internal.h"

namespace {

// Cuts script source into tokens, each with a kind, a precedence, its text and its line. A piece
// is attached first. Each request then saves the current place, skips white space and comments,
// and tries words, numbers, quoted literals and the operator table in that order. All state lives
// in the compiler context: the stream position, a saved start for the single push-back, and a
// position and line pair from which line numbers are counted on. Token text points into the
// source, except for literals, which are decoded into a buffer of the context that the next
// literal overwrites.
struct OPERATOR {
    const char* strText;
    uint32_t unToken;
    // Larger numbers bind tighter: "*" has 800, "+" 700 and "=" 300. Operators of one level share
    // a number, as "*", "/" and "%" do.
    uint32_t unPrecedence;
};

// Longest first, so the first match is the longest one.
constexpr OPERATOR OPERATORS[] = {
    {">>>", HRLN_HRSL2_TOK_SHIFT_RIGHT_ZERO, 600},
    {"==", HRLN_HRSL2_TOK_EQUAL, 400},       {"!=", HRLN_HRSL2_TOK_NOT_EQUAL, 400},   {"<=", HRLN_HRSL2_TOK_LESS_EQUAL, 500},
    {">=", HRLN_HRSL2_TOK_GREATER_EQUAL, 500}, {">>", HRLN_HRSL2_TOK_SHIFT_RIGHT, 600}, {"<<", HRLN_HRSL2_TOK_SHIFT_LEFT, 600},
    {"+=", HRLN_HRSL2_TOK_ADD_ASSIGN, 300},  {"-=", HRLN_HRSL2_TOK_SUB_ASSIGN, 300},  {"*=", HRLN_HRSL2_TOK_MUL_ASSIGN, 300},
    {"/=", HRLN_HRSL2_TOK_DIV_ASSIGN, 300},  {"%=", HRLN_HRSL2_TOK_MOD_ASSIGN, 300},  {"^=", HRLN_HRSL2_TOK_XOR_ASSIGN, 300},
    {"|=", HRLN_HRSL2_TOK_OR_ASSIGN, 300},   {"&=", HRLN_HRSL2_TOK_AND_ASSIGN, 300},  {"||", HRLN_HRSL2_TOK_LOGICAL_OR, 350},
    {"&&", HRLN_HRSL2_TOK_LOGICAL_AND, 360}, {"++", HRLN_HRSL2_TOK_INCREMENT, 900},   {"--", HRLN_HRSL2_TOK_DECREMENT, 900},
    {"/*", HRLN_HRSL2_TOK_BLOCK_COMMENT, 100}, {"//", HRLN_HRSL2_TOK_LINE_COMMENT, 100},
    {"=", HRLN_HRSL2_TOK_ASSIGN, 300},       {"<", HRLN_HRSL2_TOK_LESS, 500},         {">", HRLN_HRSL2_TOK_GREATER, 500},
    {"+", HRLN_HRSL2_TOK_PLUS, 700},         {"-", HRLN_HRSL2_TOK_MINUS, 700},        {"*", HRLN_HRSL2_TOK_MULTIPLY, 800},
    {"/", HRLN_HRSL2_TOK_DIVIDE, 800},       {"%", HRLN_HRSL2_TOK_MODULO, 800},       {"!", HRLN_HRSL2_TOK_NOT, 900},
    {"^", HRLN_HRSL2_TOK_BIT_XOR, 380},      {"&", HRLN_HRSL2_TOK_BIT_AND, 390},      {"|", HRLN_HRSL2_TOK_BIT_OR, 370},
    {"~", HRLN_HRSL2_TOK_TILDE, 900},        {"{", HRLN_HRSL2_TOK_LBRACE, 10},        {"}", HRLN_HRSL2_TOK_RBRACE, 10},
    {"[", HRLN_HRSL2_TOK_LBRACKET, 1000},    {"]", HRLN_HRSL2_TOK_RBRACKET, 1000},    {"(", HRLN_HRSL2_TOK_LPAREN, 80},
    {")", HRLN_HRSL2_TOK_RPAREN, 1000},      {";", HRLN_HRSL2_TOK_SEMICOLON, 10},     {":", HRLN_HRSL2_TOK_COLON, 10},
    {".", HRLN_HRSL2_TOK_DOT, 1000},         {"?", HRLN_HRSL2_TOK_QUESTION, 10},      {"@", HRLN_HRSL2_TOK_AT, 10},
    {"\\", HRLN_HRSL2_TOK_BACKSLASH, 10},    {",", HRLN_HRSL2_TOK_COMMA, 200},
};

// No precedence field is needed, since a keyword keeps the one it was given as an identifier.
struct KEYWORD {
    const char* strText;
    uint32_t unToken;
};

// Order does not matter here, unlike in the operator table: the whole word is compared, so "do"
// cannot match the start of "double". Matching is case-sensitive.
constexpr KEYWORD KEYWORDS[] = {
    {"var", HRLN_HRSL2_TOK_VAR},           {"if", HRLN_HRSL2_TOK_IF},         {"else", HRLN_HRSL2_TOK_ELSE},
    {"switch", HRLN_HRSL2_TOK_SWITCH},     {"case", HRLN_HRSL2_TOK_CASE},     {"default", HRLN_HRSL2_TOK_DEFAULT},
    {"for", HRLN_HRSL2_TOK_FOR},           {"break", HRLN_HRSL2_TOK_BREAK},   {"continue", HRLN_HRSL2_TOK_CONTINUE},
    {"do", HRLN_HRSL2_TOK_DO},             {"while", HRLN_HRSL2_TOK_WHILE},   {"new", HRLN_HRSL2_TOK_NEW},
    {"delete", HRLN_HRSL2_TOK_DELETE},     {"function", HRLN_HRSL2_TOK_FUNCTION}, {"return", HRLN_HRSL2_TOK_RETURN},
};

constexpr uint32_t PRECEDENCE_OPERAND = 10;
// Equal to the precedence of "+" and "-": in "a -1" the sign becomes part of the number and no
// minus token appears between the two operands.
constexpr uint32_t PRECEDENCE_NUMBER = 700;

// Digits are accepted here, so the caller must test the first character itself: "x1" is one
// identifier, while "1x" is the number 1 followed by the identifier x.
bool HRSL_IsIdentifierChar(char a_ch)
{
    return HRLN_IsAlnum(a_ch) || a_ch == '_';
}

// Characters of a number at a_str: [sign] "0x" hex digits, or [sign] digits
// [. digits] [e [sign] digits]; 0 when no number starts there.
uint32_t HRSL_NumberLength(const char* a_str, const char* a_strEnd)
{
    const char* p = a_str;
    if (p < a_strEnd && (*p == '-' || *p == '+')) {
        ++p;
    }
    // At least one hex digit must follow the "x". A bare "0x" falls through to the decimal rule
    // and gives length 1, leaving the "x" for the next token.
    if (a_strEnd - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HRLN_IsHexDigit(p[2])) {
        p += 2;
        while (p < a_strEnd && HRLN_IsHexDigit(*p)) {
            ++p;
        }
        return static_cast<uint32_t>(p - a_str);
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" are both numbers of
    // length 2, while a lone "." or sign has none and gives 0.
    uint32_t unDigits = 0;
    for (; p < a_strEnd && HRLN_IsDigit(*p); ++p) {
        ++unDigits;
    }
    if (p < a_strEnd && *p == '.') {
        ++p;
        for (; p < a_strEnd && HRLN_IsDigit(*p); ++p) {
            ++unDigits;
        }
    }
    if (unDigits == 0) {
        return 0;
    }
    if (p < a_strEnd && (*p == 'e' || *p == 'E')) {
        // The exponent is tried with a second pointer and taken only when a digit follows: "2e-3"
        // has length 4, but "2e" and "2e+" have length 1 and the "e" is left in the stream.
        const char* q = p + 1;
        if (q < a_strEnd && (*q == '-' || *q == '+')) {
            ++q;
        }
        if (q < a_strEnd && HRLN_IsDigit(*q)) {
            while (q < a_strEnd && HRLN_IsDigit(*q)) {
                ++q;
            }
            p = q;
        }
    }
    return static_cast<uint32_t>(p - a_str);
}

// Decodes a literal into the context's buffer, starting behind the opening quote, which the caller
// has already passed. The result is measured by its length and gets no terminating zero; an empty
// literal has length 0. Line breaks inside it are ordinary characters.
HRESULT32 HRSL_ProcessLiteral(HRLN_HRSL2_CMPL_CTX* a_pCtx, char a_chQuote, HRLN_HRSL2_TOKEN_INFO* a_pToken)
{
    STRM& src = a_pCtx->strmSource;
    const char* p = src.strStream + src.unPosition;
    const char* strEnd = src.strStream + src.unStreamSize;
    uint32_t unLength = 0;
    for (;;) {
        if (p >= strEnd || *p == '\0') {
            // Moving to the end of the stream makes the next request return the end token instead
            // of reading the rest of an unclosed literal as code.
            src.unPosition = src.unStreamSize;
            HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "Unexpected error while parsing for literal.\n");
            return HRSL_SYNTAX;
        }
        char ch = *p++;
        if (ch == a_chQuote) {
            break;
        }
        // A backslash that is the last byte of the stream is taken as itself; the next round then
        // reports the unclosed literal.
        if (ch == '\\' && p < strEnd) {
            const char chEscaped = *p++;
            // Tells an escaped quote, which is content, from a quote character that a numeric
            // escape produced.
            bool bQuote = false;
            switch (chEscaped) {
            case '"':
            case '\'':
                ch = chEscaped;
                bQuote = true;
                break;
            case 'a': ch = 7; break;
            case 'b': ch = 8; break;
            case 'f': ch = 12; break;
            case 'n': ch = 10; break;
            case 'r': ch = 13; break;
            case 't': ch = 9; break;
            case 'v': ch = 11; break;
            case 'x':
                // "\x41" gives 4 * 16 + 1 = 65. Without two hex digits the escape stands for a
                // plain "x", and the characters behind it are read as usual.
                if (strEnd - p >= 2 && HRLN_IsHexDigit(p[0]) && HRLN_IsHexDigit(p[1])) {
                    ch = static_cast<char>(HRLN_HexDigitValue(p[0]) * 16 + HRLN_HexDigitValue(p[1]));
                    p += 2;
                } else {
                    ch = chEscaped;
                }
                break;
            default:
                // Octal-looking escapes take their second and third digit as hex digits.
                if (chEscaped >= '0' && chEscaped <= '7' && strEnd - p >= 2 && HRLN_IsHexDigit(p[0]) && HRLN_IsHexDigit(p[1])) {
                    // "\101" gives (1 * 8 + 0) * 8 + 1 = 65. Two digits must follow the first: in
                    // "\0" right before the closing quote they are missing, so the character "0"
                    // is stored, not a zero byte.
                    ch = static_cast<char>(((chEscaped - '0') * 8 + HRLN_HexDigitValue(p[0])) * 8 + HRLN_HexDigitValue(p[1]));
                    p += 2;
                } else {
                    ch = chEscaped;
                }
                break;
            }
            // A numeric escape that yields the opening quote character closes the literal: "\x22"
            // ends one opened with a double quote, but is content in one opened with a single
            // quote.
            if (!bQuote && ch == a_chQuote) {
                break;
            }
        }
        // Checked before storing, so a literal of exactly the maximum length passes and the first
        // character beyond it fails. The position is left behind that character, inside the
        // literal.
        if (unLength >= HRLN_HRSL2_MAX_LITERAL) {
            src.unPosition = static_cast<uint32_t>(p - src.strStream);
            HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_ERROR, "Literal too long.\n");
            return HRSL_NO_MEMORY;
        }
        a_pCtx->achLiteral[unLength++] = ch;
    }
    src.unPosition = static_cast<uint32_t>(p - src.strStream);
    a_pCtx->unLiteralLength = unLength;
    a_pToken->unToken = HRLN_HRSL2_TOK_STRING;
    a_pToken->unPrecedence = PRECEDENCE_OPERAND;
    a_pToken->strText = a_pCtx->achLiteral;
    a_pToken->unLength = unLength;
    return HRSL_OK;
}

// Skips a comment behind its opening. A line comment ends before its line
// break, so the break still ends the statement.
void HRSL_OverreadComment(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint32_t a_unToken)
{
    STRM& src = a_pCtx->strmSource;
    const char* p = src.strStream + src.unPosition;
    const char* strEnd = src.strStream + src.unStreamSize;
    if (a_unToken == HRLN_HRSL2_TOK_LINE_COMMENT) {
        while (p < strEnd && *p != '\n' && *p != '\r' && *p != '\0') {
            ++p;
        }
    } else {
        while (p < strEnd && !(*p == '*' && p + 1 < strEnd && p[1] == '/')) {
            ++p;
        }
        // An unclosed block comment silently takes the rest of the stream; no error is raised.
        p = p < strEnd ? p + 2 : strEnd;
    }
    src.unPosition = static_cast<uint32_t>(p - src.strStream);
}

}  // namespace

HRESULT32 HRLN_HRSL2_LEX_Attach(HRLN_HRSL2_CMPL_CTX* a_pCtx, const char* a_strText, uint32_t a_unLength)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRLN_GUARD_PTR(MODULE_HRSL, a_strText);
    // The text is not copied, so it must outlive the lexing of the piece. The cast only fits the
    // stream's pointer type; the lexer itself writes nothing to the text.
    const HRESULT32 result = HRSL_Strm().Attach(&a_pCtx->strmSource, const_cast<char*>(a_strText), a_unLength,
                                                HRLN_ENDIAN_LITTLE_ENDIAN, 0);
    a_pCtx->strLineStart = a_strText;
    a_pCtx->unTokenStart = 0;
    a_pCtx->unErrorPosition = 0;
    a_pCtx->unCountedPosition = 0;
    // Counting starts at the line where the piece begins, so token lines are lines of the whole
    // source rather than of the piece. The position and this line must be reset together, as later
    // counts are made relative to the pair.
    a_pCtx->unCountedLine = a_pCtx->unPieceLine;
    a_pCtx->unLine = a_pCtx->unPieceLine;
    a_pCtx->unErrorLine = a_pCtx->unLine;
    return HRLN_RETAG(result, MODULE_HRSL);
}

// Adds the line breaks between two positions to the given line and carries the given column on,
// setting it to 0 behind each break. Walking "ab\ncd" from column 0 adds one line and leaves
// column 2.
uint32_t HRLN_HRSL2_LEX_Walk(const char* a_strFrom, const char* a_strTo, const char* a_strEnd, uint32_t* a_punLine, uint32_t* a_punColumn)
{
    uint32_t unLines = 0;
    for (const char* p = a_strFrom; p < a_strTo; ++p) {
        // A CR LF pair counts once, at its LF. The look-ahead goes by the end of the text, not the
        // end of the walk, so a walk that stops between the two does not count the CR, and the
        // next one counts the LF. Walks split anywhere therefore add up to the same total.
        if (*p == '\n' || (*p == '\r' && (p + 1 >= a_strEnd || p[1] != '\n'))) {
            ++unLines;
            *a_punColumn = 0;
        } else {
            ++*a_punColumn;
        }
    }
    *a_punLine += unLines;
    return unLines;
}

// Moves the counted position as a side effect, so the cost of a call depends on the distance from
// the previous one.
uint32_t HRLN_HRSL2_LEX_LineAt(HRLN_HRSL2_CMPL_CTX* a_pCtx, uint32_t a_unPosition)
{
    const STRM& src = a_pCtx->strmSource;
    if (src.strStream == nullptr) {
        return a_pCtx->unPieceLine;
    }
    const uint32_t unTo = std::min(a_unPosition, src.unStreamSize);
    const uint32_t unFrom = a_pCtx->unCountedPosition;
    const char* strEnd = src.strStream + src.unStreamSize;
    // From the last position counted, forward or back: the parser moves
    // through a piece once (a loop's step is read again), so this stays linear.
    uint32_t unLine = 0;
    uint32_t unColumn = 0;
    if (unTo >= unFrom) {
        a_pCtx->unCountedLine += HRLN_HRSL2_LEX_Walk(src.strStream + unFrom, src.strStream + unTo, strEnd, &unLine, &unColumn);
    } else {
        a_pCtx->unCountedLine -= HRLN_HRSL2_LEX_Walk(src.strStream + unTo, src.strStream + unFrom, strEnd, &unLine, &unColumn);
    }
    a_pCtx->unCountedPosition = unTo;
    return a_pCtx->unCountedLine;
}

// Success does not mean a usable token: the end of input and illegal characters are also returned
// with HRSL_OK, so callers must look at the token kind.
HRESULT32 HRLN_HRSL2_LEX_GetNextToken(HRLN_HRSL2_CMPL_CTX* a_pCtx, HRLN_HRSL2_TOKEN_INFO* a_pToken)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pToken);
    STRM& src = a_pCtx->strmSource;
    if (src.strStream == nullptr && src.unStreamSize != 0) {
        HRLN_HRSL2_COMPILER_Error(a_pCtx, HRLN_HRSL2_SEV_FATAL, "Cannot read identifier, stream corrupt.\n");
        return HRSL_SYNTAX;
    }
    // The place is saved before white space is skipped. After a push-back the same breaks are read
    // again and the token gets its line break flag once more.
    a_pCtx->unTokenStart = src.unPosition;
    a_pCtx->unTokenLine = a_pCtx->unLine;
    a_pCtx->strTokenLineStart = a_pCtx->strLineStart;
    a_pCtx->strTokenCurrentLine = a_pCtx->strCurrentLine;
    a_pCtx->bLineCounted = 0;
    *a_pToken = HRLN_HRSL2_TOKEN_INFO{};
    const char* strEnd = src.strStream + src.unStreamSize;
    // Repeats only after a comment. The token is not reset in between, so a break before the
    // comment still marks the token behind it; a break inside a block comment does not.
    for (;;) {
        const char* p = src.strStream + src.unPosition;
        // White space; a run of it counts one line at most.
        for (; p < strEnd; ++p) {
            if (*p == '\n' || *p == '\r') {
                a_pToken->bLineBreak = true;
                // For CR LF this is set twice and ends up behind the LF.
                a_pCtx->strLineStart = p + 1;
                a_pCtx->strCurrentLine = p + 1;
                a_pCtx->bLineCounted = 1;
            } else if (*p != ' ' && *p != '\t' && *p != '\b') {
                break;
            }
        }
        src.unPosition = static_cast<uint32_t>(p - src.strStream);
        // Every line break counts, in white space, comments and literals alike.
        a_pCtx->unLine = HRLN_HRSL2_LEX_LineAt(a_pCtx, src.unPosition);
        // Set again on each round, so after a comment the error place is the token itself and not
        // the comment.
        a_pCtx->unErrorPosition = src.unPosition;
        a_pCtx->unErrorLine = a_pCtx->unLine;
        a_pToken->unPosition = src.unPosition;
        a_pToken->unLine = a_pCtx->unLine;
        // A zero byte ends the input even before the end of the stream. The position stays on it,
        // so further requests return the end token again.
        if (p >= strEnd || *p == '\0') {
            a_pToken->unToken = HRLN_HRSL2_TOK_EOS;
            a_pToken->strText = "";
            a_pToken->unLength = 1;
            return HRSL_OK;
        }
        const char ch = *p;
        a_pToken->strText = p;
        if (HRLN_IsAlpha(ch) || ch == '_') {
            const char* q = p;
            while (q < strEnd && HRSL_IsIdentifierChar(*q)) {
                ++q;
            }
            a_pToken->unLength = static_cast<uint32_t>(q - p);
            a_pToken->unToken = HRLN_HRSL2_TOK_IDENTIFIER;
            a_pToken->unPrecedence = PRECEDENCE_OPERAND;
            for (const KEYWORD& keyword : KEYWORDS) {
                if (std::strlen(keyword.strText) == a_pToken->unLength && std::memcmp(keyword.strText, p, a_pToken->unLength) == 0) {
                    a_pToken->unToken = keyword.unToken;
                    break;
                }
            }
            src.unPosition += a_pToken->unLength;
            return HRSL_OK;
        }
        if (HRLN_IsDigit(ch)) {
            a_pToken->unToken = HRLN_HRSL2_TOK_NUMBER;
            a_pToken->unPrecedence = PRECEDENCE_NUMBER;
            // At least 1, as a digit stands here, so the position moves on. A number cannot start
            // with a point here: ".5" gives a dot and then the number 5.
            a_pToken->unLength = HRSL_NumberLength(p, strEnd);
            src.unPosition += a_pToken->unLength;
            return HRSL_OK;
        }
        if (ch == '"' || ch == '\'') {
            // Steps over the opening quote, which would otherwise be read as the closing one.
            ++src.unPosition;
            return HRSL_ProcessLiteral(a_pCtx, ch, a_pToken);
        }
        const OPERATOR* pOperator = nullptr;
        for (const OPERATOR& op : OPERATORS) {
            const size_t unOp = std::strlen(op.strText);
            // The remaining length is tested first, so the comparison does not read past the end
            // of the stream.
            if (static_cast<size_t>(strEnd - p) >= unOp && std::memcmp(op.strText, p, unOp) == 0) {
                pOperator = &op;
                break;
            }
        }
        if (pOperator == nullptr) {
            // Bytes 128 and above, and characters no token uses.
            a_pToken->unToken = HRLN_HRSL2_TOK_ILLEGAL;
            a_pToken->unLength = 1;
            // The character is consumed, or the next request would return it for ever.
            ++src.unPosition;
            return HRSL_OK;
        }
        a_pToken->unToken = pOperator->unToken;
        a_pToken->unPrecedence = pOperator->unPrecedence;
        a_pToken->unLength = static_cast<uint32_t>(std::strlen(pOperator->strText));
        src.unPosition += a_pToken->unLength;
        if (a_pToken->unToken == HRLN_HRSL2_TOK_BLOCK_COMMENT || a_pToken->unToken == HRLN_HRSL2_TOK_LINE_COMMENT) {
            HRSL_OverreadComment(a_pCtx, a_pToken->unToken);
            continue;
        }
        if (a_pToken->unToken == HRLN_HRSL2_TOK_MINUS) {
            // "-" right before a number is a negative number literal.
            const uint32_t unNumber = HRSL_NumberLength(p, strEnd);
            // A sign without digits gives 0, so a lone "-" stays an operator, while "-5" gives 2
            // and "-.5" gives 3. In "--5" the longer "--" has already matched and the number is 5.
            if (unNumber > 1) {
                a_pToken->unToken = HRLN_HRSL2_TOK_NUMBER;
                a_pToken->unLength = unNumber;
                src.unPosition = static_cast<uint32_t>(p - src.strStream) + unNumber;
            }
            a_pToken->unPrecedence = PRECEDENCE_NUMBER;
        }
        return HRSL_OK;
    }
}

// Takes back the last token read, along with the white space and comments before it. There is one
// saved place only, so a second call without a read in between goes no further back.
HRESULT32 HRLN_HRSL2_LEX_UngetToken(HRLN_HRSL2_CMPL_CTX* a_pCtx)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    // The counted position and line are left alone: they still belong together, and the next line
    // lookup walks from there in either direction.
    a_pCtx->strmSource.unPosition = a_pCtx->unTokenStart;
    // A comment read with the token may have moved the line without a break
    // in the white space: the line is always taken back.
    a_pCtx->unLine = a_pCtx->unTokenLine;
    // The line start pointers move only at breaks in white space, so they need restoring only when
    // the last read met one.
    if (a_pCtx->bLineCounted) {
        a_pCtx->strLineStart = a_pCtx->strTokenLineStart;
        a_pCtx->strCurrentLine = a_pCtx->strTokenCurrentLine;
        a_pCtx->bLineCounted = 0;
    }
    return HRSL_OK;
}
