// The drive side's own streaming JSON text writer: objects and arrays opened
// and closed one level at a time, members written one by one into one growing
// text. Escapes and number formats go through one shared scratch buffer, so a
// caller formats one value, writes it, and only then formats the next.
//
// Whatever the callers pass, the text stays JSON: an eleventh level is refused
// (its close is swallowed too), keys and bare values that are no JSON number
// or literal are quoted and escaped, an empty bare value is null, and bytes
// that form no UTF-8 sequence are left out of escaped texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/runtime/src/ModuleAllocator.h"

class ContentJsonWriter {
public:
    static constexpr int16_t MAX_LEVELS = 10;
    static constexpr size_t SCRATCH_MAX = 4096;

    explicit ContentJsonWriter(size_t a_unReserve = 100);

    // A separator, the key when inside an object ("key": ), then the bracket.
    void openLevel(char a_chBracket, const char* a_strKey);
    void closeLevel();
    // A separator, the key when inside an object ("key":), then the value,
    // quoted or bare as setQuoteValues says.
    void writeMember(const char* a_strKey, const char* a_strValue);
    // A bare member (a formatted number) or a quoted one (the text escaped
    // here), whatever setQuoteValues says; the setting stays as it was.
    void writeNumberMember(const char* a_strKey, const char* a_strNumber);
    void writeStringMember(const char* a_strKey, const char* a_strText);
    // A member whose value is the complete text of another writer (a nested
    // object built apart), inserted as it is.
    void writeJsonMember(const char* a_strKey, const ContentJsonWriter& a_value);

    // The text escaped for a JSON string, cut to SCRATCH_MAX characters
    // (never inside an escape or a UTF-8 sequence). Returns the scratch buffer.
    const char* escapeValue(const char* a_strText);
    const char* formatShort(int16_t a_value);
    const char* formatUShort(uint16_t a_value);
    const char* formatInt(int32_t a_value);
    const char* formatUInt(uint32_t a_value);
    const char* formatULongLong(uint64_t a_value);
    const char* formatFloat(float a_value);

    void setQuoteValues(bool a_bQuote) { m_bQuoteValues = a_bQuote; }
    bool quoteValues() const { return m_bQuoteValues; }
    void setDecodeQuotEntities(bool a_bDecode) { m_bDecodeQuotEntities = a_bDecode; }

    const char* text() const { return m_text.c_str(); }
    const webstl::string& str() const { return m_text; }
    int16_t depth() const { return m_nDepth; }

private:
    struct Level {
        char chBracket = 0;
        bool bNoChildYet = true;
    };

    // The separator and, inside an object, the key with its colon.
    void writeMemberKey(const char* a_strKey);
    const char* format(const char* a_strFormat, ...) __attribute__((format(printf, 2, 3)));
    // Appends the escaped text to the output; at most SCRATCH_MAX characters.
    void appendEscaped(const char* a_strText);
    bool insideObject() const;

    webstl::string m_text;
    bool m_bSuppressComma = true;
    char m_szScratch[SCRATCH_MAX + 1] = {};
    // Entry k holds the bracket of the level at depth k and the flag of the
    // level at depth k - 1 (entry 0's flag belongs to the top level).
    Level m_levels[MAX_LEVELS];
    int16_t m_nDepth = -1;
    uint16_t m_unRefusedLevels = 0;  // opens refused at the limit, whose closes write nothing
    bool m_bQuoteValues = true;
    bool m_bDecodeQuotEntities = false;
};
