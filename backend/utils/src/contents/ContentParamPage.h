// The base of the drive's parameter pages: the key a page was asked for, the
// keys its parameters are named by in JSON ('r' read-only, 'p' writable, '?'
// not described; "p1234[3]", a bit "p3925.14") and one member per value read:
// the display text bare, or "error<host result>" when the read failed.
// Parameters are on drive object 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "backend/utils/src/contents/ContentBase.h"
#include "backend/utils/src/contents/ContentIf.h"

class ContentJsonWriter;

// One member of a page table.
struct PageMember {
    enum Kind : uint8_t {
        VALUE,         // pN: the value of index 0
        INDEX,         // pN[i]: a_unArg the index
        ALL_INDICES,   // pN[0], pN[1], ... as the description counts them
        BITS16,        // pN.b for each bit of the mask a_unArg, index 0 read as 16 bits
        BITS32,        // the same, read as 32 bits
        IF_DESCRIBED,  // pN only when the parameter has a description
        SPECIAL,       // a member the page computes: a_unArg its code
    };
    Kind kind;
    uint16_t unParam;
    uint32_t unArg;
};
// Table notation: pN, pN[i], pN[*], pN.b (16 or 32 bits), pN when described,
// and a computed member.
namespace page {
constexpr PageMember value(uint16_t a_unParam) { return {PageMember::VALUE, a_unParam, 0}; }
constexpr PageMember index(uint16_t a_unParam, uint32_t a_unIndex) { return {PageMember::INDEX, a_unParam, a_unIndex}; }
constexpr PageMember all(uint16_t a_unParam) { return {PageMember::ALL_INDICES, a_unParam, 0}; }
constexpr PageMember bits16(uint16_t a_unParam, uint32_t a_unMask) { return {PageMember::BITS16, a_unParam, a_unMask}; }
constexpr PageMember bits32(uint16_t a_unParam, uint32_t a_unMask) { return {PageMember::BITS32, a_unParam, a_unMask}; }
constexpr PageMember ifDescribed(uint16_t a_unParam) { return {PageMember::IF_DESCRIBED, a_unParam, 0}; }
constexpr PageMember special(uint32_t a_unCode) { return {PageMember::SPECIAL, 0, a_unCode}; }
constexpr uint32_t bit(uint32_t a_unBit) { return 1u << a_unBit; }
}  // namespace page

// A page key and its members in writing order.
struct PageTable {
    const char* strKey;
    std::span<const PageMember> members;
};

class ContentParamPage : public ContentBase {
public:
    static constexpr size_t KEY_MAX = 50;

    explicit ContentParamPage(std::string_view a_token);

    // The page's JSON text (caller-owned, null when memory is refused);
    // a_unFound says whether the page knows the key.
    virtual char* createContent(const char* a_pPageKey, uint32_t a_unKeyLength, uint32_t& a_unFound) = 0;

    void setKey(const char* a_pKey, uint32_t a_unLength)
    {
        m_key = a_pKey;
        m_keyLength = a_unLength;
    }
    void setKeyName(const char* a_strKeyName) { m_keyName = a_strKeyName; }
    uint32_t lastResult() const { return m_lastResult; }

    // The number in the key name after the first a_chSeparator (the whole name
    // for 0), atoi-converted; false, a_lValue unchanged, when there is none.
    bool parseKey(char a_chSeparator, int32_t& a_lValue) const;
    // parseKey as text: "%d" for the separator 'p', else its low 16 bits.
    bool parseKeyText(char a_chSeparator, webstl::string& a_out) const;
    bool keyEquals(const char* a_strText) const;
    bool keyNameEquals(const char* a_strText) const;

    // 'r' (read-only), 'p' (writable) or '?' (no description).
    char keyPrefix(uint32_t a_unParam);
    // "<prefix><number>[<index>]" (no brackets without an index text).
    void makeParamKey(char* a_pBuffer, size_t a_unSize, uint32_t a_unParam, const char* a_strIndex);
    // "p<number>[<index>].<bit>", the parts in brackets only when not empty.
    static void buildParamKey(webstl::string& a_out, int32_t a_lParam, std::string_view a_index,
                              std::string_view a_bit);

    void writeParamMember(uint32_t a_unParam, const char* a_strIndex, ContentJsonWriter& a_writer,
                          const char* a_strKey);
    void writeParamIndexMember(uint32_t a_unParam, int32_t a_nIndex, ContentJsonWriter& a_writer,
                               const char* a_strKey);
    void writeParamValue(uint32_t a_unParam, ContentJsonWriter& a_writer);
    void writeParamAllIndices(uint32_t a_unParam, ContentJsonWriter& a_writer);
    // The value under a_strKey with the writer's quoting, its display type kept.
    void writeParamTextMember(const char* a_strKey, uint32_t a_unParam, const char* a_strIndex,
                              ContentJsonWriter& a_writer);
    // One bit of a value read before (m_lastResult tells whether it was).
    void writeBitMember(const char* a_strBaseKey, uint32_t a_unValue, uint32_t a_unBit, ContentJsonWriter& a_writer);
    void writeErrorMember(const char* a_strKey, uint32_t a_unResult, ContentJsonWriter& a_writer);
    // Reads index 0 (16 or 32 bits wide) once and writes its bits "<key>.<bit>",
    // or the error member under the parameter's key.
    void writeBitMembers(uint32_t a_unParam, bool a_bWide, std::span<const uint32_t> a_bits,
                         ContentJsonWriter& a_writer);
    // Sets (on 1) or clears (on 0) the mask bits of index 0; on above 1 answers 20.
    uint32_t setParamBit(uint32_t a_unParam, uint32_t a_unMask, uint32_t a_unOn);
    // Indices 0 to 3 as bytes, "192.168.0.10", under the parameter's key.
    void writeParamAsDottedBytes(uint32_t a_unParam, ContentJsonWriter& a_writer);

protected:
    // The page of the key in the table, null when the table has none.
    const PageTable* findPage(std::span<const PageTable> a_pages) const;
    // Writes the members in order; stops when a special member says so.
    void writePageMembers(std::span<const PageMember> a_members, ContentJsonWriter& a_writer);
    // A member the page computes; false ends the page.
    virtual bool writeSpecialMember(uint32_t a_unCode, ContentJsonWriter& a_writer);

    const char* m_key = nullptr;
    uint32_t m_keyLength = 0;
    const char* m_keyName = nullptr;
    uint32_t m_lastResult = 0;
    std::string_view m_token;
    uint32_t m_unAccess;  // the token's access word
};
