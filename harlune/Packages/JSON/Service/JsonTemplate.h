// The tokenizer of print and scan templates: bare or quoted tokens (no
// escapes), the characters { [ } ] : , and percent directives. Print and scan
// give the events their own meaning.
#pragma once

#include "harlune/Core/HarluneCore/HrlnChars.h"
#include "harlune/Packages/JSON/Service/JsonInternal.h"

// Handler events, each answering a result (a failure ends the template):
//   Token(text, terminator)  a bare token and the character that ended it
//                            (' ' for any blank, '\0' for the end of the template)
//   Quoted(text)             the text between two double quotes
//   Char(ch)                 one of { [ } ] : ,
//   Directive(letter)        the letter after a '%'
//   End()                    the end of the template
template <class HANDLER>
HRESULT32 HRLN_JSON_ReadTemplate(const char* a_strFormat, HANDLER& a_handler)
{
    const char* pToken = nullptr;
    const auto EndToken = [&](const char* a_pEnd, char a_chTerminator) {
        if (pToken == nullptr) {
            return HRLN_RESULT(ST_OK, MODULE_JSON);
        }
        const MSTR mstrToken = MSTR_View(pToken, static_cast<uint32_t>(a_pEnd - pToken));
        pToken = nullptr;
        return a_handler.Token(mstrToken, a_chTerminator);
    };
    HRESULT32 result = HRLN_RESULT(ST_OK, MODULE_JSON);
    const char* p = a_strFormat;
    while (!HRLN_IS_ERROR(result) && *p != '\0') {
        const char ch = *p;
        if (ch == '"') {
            result = EndToken(p, '"');
            const char* pClose = p + 1;
            while (*pClose != '\0' && *pClose != '"') {
                ++pClose;
            }
            if (!HRLN_IS_ERROR(result)) {
                result = a_handler.Quoted(MSTR_View(p + 1, static_cast<uint32_t>(pClose - p - 1)));
            }
            p = *pClose != '\0' ? pClose + 1 : pClose;
        } else if (HRLN_IsSpace(ch)) {
            result = EndToken(p++, ' ');
        } else if (ch == '{' || ch == '[' || ch == '}' || ch == ']' || ch == ':' || ch == ',') {
            result = EndToken(p++, ch);
            if (!HRLN_IS_ERROR(result)) {
                result = a_handler.Char(ch);
            }
        } else if (ch == '%') {
            result = EndToken(p++, '%');
            if (!HRLN_IS_ERROR(result) && *p != '\0') {
                result = a_handler.Directive(*p++);
            }
        } else {
            if (pToken == nullptr) {
                pToken = p;
            }
            ++p;
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        result = EndToken(p, '\0');
    }
    return HRLN_IS_ERROR(result) ? result : a_handler.End();
}

// The body of a variadic form: its arguments go to the engine's call, whose
// result comes back under the JSON id.
#define JSON_VARIADIC(call, last)    \
    va_list args;                    \
    va_start(args, last);            \
    const HRESULT32 result = (call); \
    va_end(args);                    \
    return JSON_Retag(result)

// A key of a directive loses blanks and quotes at both ends.
inline MSTR HRLN_JSON_TrimKey(const MSTR& a_mstrKey)
{
    const auto Trimmed = [](char a_ch) { return HRLN_IsSpace(a_ch) || a_ch == '"'; };
    const char* p = a_mstrKey.strContent;
    const char* pEnd = p + a_mstrKey.unLength;
    while (p < pEnd && Trimmed(*p)) {
        ++p;
    }
    while (pEnd > p && Trimmed(pEnd[-1])) {
        --pEnd;
    }
    return MSTR_View(p, static_cast<uint32_t>(pEnd - p));
}
