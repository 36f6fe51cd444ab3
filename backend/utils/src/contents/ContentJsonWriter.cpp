#include "backend/utils/src/contents/ContentJsonWriter.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/runtime/src/WebsrvHelp.h"
#include "harlune/Core/HarluneCore/HrlnChars.h"

namespace {

constexpr char kQuotEntity[] = "&quot;";
constexpr size_t kQuotEntityLength = sizeof(kQuotEntity) - 1;

// Length of the UTF-8 sequence at a_s (1 to 4), 0 when the bytes there are
// none (a stray continuation byte, an overlong form, a surrogate, a cut).
size_t utf8Length(const unsigned char* a_s)
{
    const unsigned char b0 = a_s[0];
    if (b0 < 0x80) {
        return 1;
    }
    size_t n = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        lo = b0 == 0xE0 ? 0xA0 : 0x80;
        hi = b0 == 0xED ? 0x9F : 0xBF;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        lo = b0 == 0xF0 ? 0x90 : 0x80;
        hi = b0 == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (a_s[1] < lo || a_s[1] > hi) {
        return 0;
    }
    for (size_t i = 2; i < n; ++i) {
        if (a_s[i] < 0x80 || a_s[i] > 0xBF) {
            return 0;
        }
    }
    return n;
}

// Escapes a_strText for a JSON string, handing each output character to
// a_put; stops before an escape or a character that would pass a_unMax
// characters. Control characters and DEL are dropped; UTF-8 sequences pass
// unchanged, bytes that form none are dropped (a page is UTF-8 text).
template <class Put>
void escapeText(const char* a_strText, bool a_bDecodeQuot, size_t a_unMax, Put a_put)
{
    size_t p = 0;
    for (const char* s = a_strText; s != nullptr && *s != '\0' && p < a_unMax; ++s) {
        const unsigned char ch = static_cast<unsigned char>(*s);
        char chEscaped = 0;
        if (ch >= 0x80) {
            const size_t n = utf8Length(reinterpret_cast<const unsigned char*>(s));
            if (n == 0) {
                continue;
            }
            if (p + n > a_unMax) {
                break;
            }
            for (size_t i = 0; i < n; ++i) {
                a_put(s[i]);
            }
            p += n;
            s += n - 1;
            continue;
        }
        if (ch == '"' || ch == '\\') {
            chEscaped = static_cast<char>(ch);
        } else if (ch == '\t') {
            chEscaped = 't';
        } else if (a_bDecodeQuot && ch == '&' && std::strncmp(s, kQuotEntity, kQuotEntityLength) == 0) {
            chEscaped = '"';
            s += kQuotEntityLength - 1;
        } else if (HRLN_IsControl(static_cast<char>(ch))) {
            continue;
        }
        if (chEscaped != 0) {
            if (p + 2 > a_unMax) {
                break;
            }
            a_put('\\');
            a_put(chEscaped);
            p += 2;
        } else {
            a_put(static_cast<char>(ch));
            ++p;
        }
    }
}

// A JSON number or one of the three literals: what may stand bare as a value.
bool isBareJsonValue(const char* a_str)
{
    if (std::strcmp(a_str, "true") == 0 || std::strcmp(a_str, "false") == 0 || std::strcmp(a_str, "null") == 0) {
        return true;
    }
    const char* p = a_str;
    auto digits = [&p]() {
        const char* start = p;
        while (*p >= '0' && *p <= '9') {
            ++p;
        }
        return p != start;
    };
    if (*p == '-') {
        ++p;
    }
    if (*p == '0') {
        ++p;
    } else if (!digits()) {
        return false;
    }
    if (*p == '.') {
        ++p;
        if (!digits()) {
            return false;
        }
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') {
            ++p;
        }
        if (!digits()) {
            return false;
        }
    }
    return *p == '\0';
}

}  // namespace

ContentJsonWriter::ContentJsonWriter(size_t a_unReserve)
{
    m_text.reserve(a_unReserve);
}

bool ContentJsonWriter::insideObject() const
{
    return m_nDepth >= 0 && m_nDepth < MAX_LEVELS && m_levels[m_nDepth].chBracket == '{';
}

void ContentJsonWriter::appendEscaped(const char* a_strText)
{
    escapeText(a_strText, m_bDecodeQuotEntities, SCRATCH_MAX, [this](char a_ch) { m_text.push_back(a_ch); });
}

void ContentJsonWriter::openLevel(char a_chBracket, const char* a_strKey)
{
    const int16_t d = m_nDepth;
    if (d + 1 >= MAX_LEVELS) {
        // A deeper level has no entry: refused, and so is its close.
        ++m_unRefusedLevels;
        hostTrace(TRACE_MASK_CONTENT, 1, "ContentJsonWriter: more than %d levels refused", MAX_LEVELS);
        return;
    }
    Level& parent = m_levels[d + 1];
    if (!(m_bSuppressComma && parent.bNoChildYet)) {
        m_text.push_back(',');
    }
    parent.bNoChildYet = false;
    m_bSuppressComma = true;
    if (insideObject()) {
        m_text.push_back('"');
        appendEscaped(a_strKey);
        m_text.append("\": ");
    }
    m_text.push_back(a_chBracket);
    m_nDepth = static_cast<int16_t>(d + 1);
    m_levels[m_nDepth].chBracket = a_chBracket;
}

void ContentJsonWriter::closeLevel()
{
    if (m_unRefusedLevels > 0) {
        --m_unRefusedLevels;
        return;
    }
    const int16_t d = m_nDepth;
    if (d < 0) {
        return;
    }
    // The next level opened at this depth starts fresh (the innermost level has no flag).
    if (d + 1 < MAX_LEVELS) {
        m_levels[d + 1].bNoChildYet = true;
    }
    m_text.push_back(m_levels[d].chBracket == '{' ? '}' : ']');
    m_nDepth = static_cast<int16_t>(d - 1);
    m_bSuppressComma = false;
}

void ContentJsonWriter::writeMemberKey(const char* a_strKey)
{
    if (m_bSuppressComma) {
        m_bSuppressComma = false;
    } else {
        m_text.push_back(',');
    }
    if (insideObject()) {
        m_text.push_back('"');
        appendEscaped(a_strKey);
        m_text.append("\":");
    }
}

void ContentJsonWriter::writeMember(const char* a_strKey, const char* a_strValue)
{
    writeMemberKey(a_strKey);
    const char* strValue = a_strValue != nullptr ? a_strValue : "";
    if (m_bQuoteValues) {
        m_text.push_back('"');
        m_text.append(strValue);
        m_text.push_back('"');
    } else if (*strValue == '\0') {
        m_text.append("null");
    } else if (isBareJsonValue(strValue)) {
        m_text.append(strValue);
    } else {
        m_text.push_back('"');
        appendEscaped(strValue);
        m_text.push_back('"');
    }
}

void ContentJsonWriter::writeNumberMember(const char* a_strKey, const char* a_strNumber)
{
    const bool bQuoted = m_bQuoteValues;
    m_bQuoteValues = false;
    writeMember(a_strKey, a_strNumber);
    m_bQuoteValues = bQuoted;
}

void ContentJsonWriter::writeStringMember(const char* a_strKey, const char* a_strText)
{
    // Escaped straight into the text, not through the scratch buffer and a second copy.
    writeMemberKey(a_strKey);
    m_text.push_back('"');
    appendEscaped(a_strText);
    m_text.push_back('"');
}

void ContentJsonWriter::writeJsonMember(const char* a_strKey, const ContentJsonWriter& a_value)
{
    if (a_value.m_text.empty() || a_value.m_nDepth >= 0) {
        // An empty or unfinished text is no value.
        writeNumberMember(a_strKey, "");
        return;
    }
    writeMemberKey(a_strKey);
    m_text.append(a_value.m_text);
}

const char* ContentJsonWriter::escapeValue(const char* a_strText)
{
    size_t p = 0;
    escapeText(a_strText, m_bDecodeQuotEntities, SCRATCH_MAX, [this, &p](char a_ch) { m_szScratch[p++] = a_ch; });
    m_szScratch[p] = '\0';
    return m_szScratch;
}

const char* ContentJsonWriter::format(const char* a_strFormat, ...)
{
    va_list args;
    va_start(args, a_strFormat);
    std::vsnprintf(m_szScratch, SCRATCH_MAX, a_strFormat, args);
    va_end(args);
    return m_szScratch;
}

const char* ContentJsonWriter::formatShort(int16_t a_value)
{
    return format("%hd", a_value);
}

const char* ContentJsonWriter::formatUShort(uint16_t a_value)
{
    return format("%hu", a_value);
}

const char* ContentJsonWriter::formatInt(int32_t a_value)
{
    return format("%d", a_value);
}

const char* ContentJsonWriter::formatUInt(uint32_t a_value)
{
    return format("%u", a_value);
}

const char* ContentJsonWriter::formatULongLong(uint64_t a_value)
{
    return format("%llu", static_cast<unsigned long long>(a_value));
}

const char* ContentJsonWriter::formatFloat(float a_value)
{
    return format("%f", static_cast<double>(a_value));
}
